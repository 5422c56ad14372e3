"""Orca, the screen reader, on the session's accessibility bus, and what it speaks.

Orca writes what it would say into its debug log, one line per utterance:
    HH:MM:SS.micro - SPEECH OUTPUT: 'text'{'established': False}
No sound card is needed. Into a file Orca writes in blocks of kilobytes, so the last things it
said stay unwritten while it is idle; into a terminal it writes each line at once. So its log
goes to a pseudo-terminal, whose lines a thread copies into a file as they come. A test marks
the time before it acts and waits for the lines spoken after that mark.
"""

import ast
import datetime
import fcntl
import os
import pty
import re
import subprocess
import tempfile
import threading
import time
import tty

SPEECH = re.compile(r"^(\d\d):(\d\d):(\d\d\.\d+) - SPEECH OUTPUT: ('(?:[^'\\]|\\.)*'|\"(?:[^\"\\]|\\.)*\")")
DAY = 24 * 3600


def now():
    """The time of day in seconds, as Orca's log gives it."""
    t = datetime.datetime.now()
    return t.hour * 3600 + t.minute * 60 + t.second + t.microsecond / 1e6


def in_order(wanted, spoken):
    """Whether the lines of `wanted` were spoken in that order (others between them)."""
    remaining = iter(spoken)
    return all(any(w == s for s in remaining) for w in wanted)


def copy_lines(terminal, log):
    """Copies what comes from the terminal into the log as it comes (a thread)."""
    while True:
        try:
            data = os.read(terminal, 65536)
        except OSError:
            return
        log.write(data)
        log.flush()


def accessibility_bus_up():
    """Whether the session bus knows the accessibility bus (at-spi-bus-launcher's name)."""
    reply = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                            "string:org.a11y.Bus"], capture_output=True, text=True)
    return reply.returncode == 0 and "boolean true" in reply.stdout


# Orca runs once per user on the machine: a second one refuses to start, and `orca --replace`
# would kill every other one (a user's own screen reader too). Tests take turns through this
# lock, held until the test's process ends.
LOCK = os.path.join(tempfile.gettempdir(), f"murmova-orca-{os.getuid()}.lock")


def other_orcas():
    found = subprocess.run(["pgrep", "-u", str(os.getuid()), "-x", "orca"], capture_output=True,
                           text=True)
    return found.stdout.split()


class OrcaSpeech:
    """Starts Orca with its own settings in the session's work folder, among the processes the
    session stops, and waits until it is on. The accessibility bus must be up."""

    def __init__(self, session, lock_seconds=600):
        self.session = session
        self.log = os.path.join(session.work, "orca-debug.log")
        self.process = None
        self._lock = open(LOCK, "w")
        deadline = time.monotonic() + lock_seconds
        while True:
            try:
                fcntl.flock(self._lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    session.fail(f"another test held Orca ({LOCK}) for {lock_seconds} s")
                time.sleep(0.5)
        session.wait_for("the accessibility bus did not come up", accessibility_bus_up, 30)
        if other_orcas():
            session.fail(f"Orca already runs for this user (process {' '.join(other_orcas())}); "
                         "Orca runs once per user, so the test cannot start its own")
        self.expect("starting", ["Screen reader on."], self._start, 60)

    def _start(self):
        terminal, orca_side = pty.openpty()
        tty.setraw(orca_side)  # lines as written, no carriage returns added
        log = open(self.log, "wb")
        threading.Thread(target=copy_lines, args=(terminal, log), daemon=True).start()
        with open(os.path.join(self.session.work, "orca.out"), "w") as out:
            self.process = subprocess.Popen(
                ["orca", "-u", os.path.join(self.session.work, "orca-settings"),
                 "--debug-file", os.ttyname(orca_side)], stdout=out, stderr=subprocess.STDOUT)
        self.session.started.append(self.process)

    def spoken_since(self, mark=None):
        """What Orca spoke from the time of day `mark` on (None: from its start), in order."""
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        spoken = []
        for line in lines:
            match = SPEECH.match(line)
            if match is None:
                continue
            hours, minutes, seconds, text = match.groups()
            when = int(hours) * 3600 + int(minutes) * 60 + float(seconds)
            # Seen from the mark: up to half a day later is after it, across midnight too.
            if mark is None or (when - mark) % DAY < DAY / 2:
                spoken.append(ast.literal_eval(text))
        return spoken

    def expect(self, what, wanted, action, seconds=30):
        """Does `action` and waits until Orca has spoken the lines of `wanted` in that order
        after it; fails saying what Orca spoke instead. Returns what it spoke."""
        mark = now()
        action()
        deadline = time.monotonic() + seconds
        while not in_order(wanted, spoken := self.spoken_since(mark)):
            if self.process is not None and self.process.poll() is not None:
                with open(os.path.join(self.session.work, "orca.out"), errors="replace") as f:
                    self.session.fail(f"{what}: Orca ended with status {self.process.returncode}:"
                                      f" {f.read().strip()}")
            if time.monotonic() > deadline:
                self.session.fail(f"{what}: Orca did not say {wanted}; it said {spoken}")
            time.sleep(0.1)
        return spoken
