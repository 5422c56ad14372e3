#!/usr/bin/python3
"""The running program paused and resumed from the desktop's media controls (MPRIS), as the
play/pause key, a headset's button or the desktop's panel does it: through playerctl.

    media_controls_e2e.py MURMOVA ARTIFACTS

playerctl -p murmova pause: the status says Paused, the program's source output on the sound
server is corked (the desktop's microphone-in-use indicator goes off), the title in the
metadata (what the desktop's panel shows) says so, and a phrase said then is neither recorded
nor played. playerctl play-pause: Playing again, the source output
uncorked, and the next phrase plays five times. stop and play follow the same way, and a
follower of the status and of the title (playerctl --follow, through PropertiesChanged) sees
each change. Raise
brings the minimised window back; Quit ends the program as its exit button does, settings saved.

Run it under scripts/with-virtual-audio, scripts/with-display and dbus-run-session (a private
session bus). It stops everything it started by PID. What the server showed of the source
output before and after each step goes to ARTIFACTS/media-controls-SERVER.txt.
"""

import os
import shutil
import subprocess
import sys
import time

from program_run import ProgramRun

PROGRAM, ARTIFACTS = sys.argv[1:3]
HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "scripts")
SERVER = os.environ.get("VIRTUAL_AUDIO_SERVER", "pulseaudio")
RATE = 44100
TITLE = {"Playing": "Murmova — listening", "Paused": "Murmova — paused"}
TRACK_ID = "/org/murmova/Trainer"

session = ProgramRun("murmova-mpris.")
work, started = session.work, session.started
fail, stop_all, wait_for = session.fail, session.stop_all, session.wait_for
evidence = []


def output(*command):
    result = subprocess.run(command, capture_output=True, text=True, timeout=10)
    return result.stdout.strip() if result.returncode == 0 else None


def playerctl(*arguments):
    return output("playerctl", "-p", "murmova", *arguments)


def bus_call(method):
    if output("gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.murmova",
              "--object-path", "/org/mpris/MediaPlayer2",
              "--method", "org.mpris.MediaPlayer2." + method) is None:
        fail(f"{method} over the bus failed")


def source_outputs(pid):
    """The server's source outputs of the process: the blocks of `pactl list source-outputs`."""
    listing = output("pactl", "list", "source-outputs") or ""
    blocks = [b for b in listing.split("\n\n") if f'application.process.id = "{pid}"' in b]
    return blocks


def corked(pid):
    """Whether the process's one source output is corked (None: not exactly one there)."""
    blocks = source_outputs(pid)
    if len(blocks) != 1:
        return None
    for line in blocks[0].splitlines():
        if line.strip().startswith("Corked:"):
            return line.split(":", 1)[1].strip() == "yes"
    return None


def note(title, pid):
    lines = [f"== {title}: playerctl status: {playerctl('status')}"]
    for block in source_outputs(pid):
        lines += [l for l in block.splitlines()
                  if l.startswith("Source Output #") or l.strip().split(":")[0] in
                  ("State", "Corked", "Source")
                  or "application.name" in l or "media.name" in l]
    text = "\n".join(lines)
    evidence.append(text)
    print(text)


def press(command, status, is_corked, pid):
    """playerctl COMMAND, then the status and the source output's cork as they should be."""
    if playerctl(command) is None:
        fail(f"playerctl {command} failed")
    wait_for(f"after {command} the status is not {status}",
             lambda: playerctl("status") == status, 5)
    title = playerctl("metadata", "xesam:title")
    if title != TITLE[status]:
        fail(f"after {command} the title is '{title}', not '{TITLE[status]}'")
    wait_for(f"after {command} the source output is not corked={is_corked}",
             lambda: corked(pid) is is_corked, 5)
    note(f"after playerctl {command}", pid)


def record(path):
    # Raw samples, so that the file can be read while it grows.
    parec = subprocess.Popen(["parec", "-d", "spk.monitor", "--latency-msec=20", "--format=s16le",
                              "--rate=44100", "--channels=1", path])
    started.append(parec)
    return parec


def finish(parec):
    parec.terminate()
    parec.wait(10)


def say():
    feeder = subprocess.Popen(["paplay", "-d", "micfeed", "--latency-msec=200", speech])
    started.append(feeder)
    if feeder.wait(30) != 0:
        fail("paplay could not feed the microphone")


def sound_runs(path):
    """Stretches of sound at least 0.1 s long, apart by more than 0.2 s of near silence."""
    with open(path, "rb") as f:
        data = f.read()
    samples = memoryview(data[:len(data) // 2 * 2]).cast("h")
    runs, start, last = [], None, None
    for i in range(0, len(samples), 441):  # 10 ms steps
        loud = max(abs(s) for s in samples[i:i + 441]) > 300
        if loud:
            if start is None or i - last > RATE // 5:
                if start is not None:
                    runs.append((start, last))
                start = i
            last = i + 441
    if start is not None:
        runs.append((start, last))
    return [r for r in runs if r[1] - r[0] >= RATE // 10]


try:
    if shutil.which("playerctl") is None:
        fail("playerctl is missing; scripts/setup installs it")
    speech = os.path.join(work, "speech.wav")
    subprocess.run([os.path.join(SCRIPTS, "speech"), "--voice", "en-us", "--pad", "0.3", "0",
                    speech, "Practice makes perfect, so say it again."], check=True)

    # The settings file beside the program, with one value of the five: after Quit all five.
    program = os.path.join(work, "murmova")
    shutil.copy(PROGRAM, program)
    ini = os.path.join(work, "Murmova.ini")
    with open(ini, "w") as f:
        f.write("[Parameters]\nspeed=2.5\n")
    with open(os.path.join(work, "murmova.log"), "w") as log:
        murmova = subprocess.Popen([program, "--language", "en"],
                                   env=dict(os.environ, QT_QPA_PLATFORM="xcb"),
                                   stdout=log, stderr=subprocess.STDOUT)
    started.append(murmova)
    pid = murmova.pid

    wait_for("the program did not appear on the session bus as a media player",
             lambda: playerctl("status") == "Playing", 20)
    wait_for("the program's source output is not there, uncorked",
             lambda: corked(pid) is False, 10)
    # Follows the status as the desktop's panel does: from PropertiesChanged.
    follower = subprocess.Popen(["playerctl", "-p", "murmova", "--follow", "status"],
                                stdout=subprocess.PIPE, text=True)
    started.append(follower)
    title_follower = subprocess.Popen(["playerctl", "-p", "murmova", "--follow", "metadata",
                                       "--format", "{{xesam:title}}"],
                                      stdout=subprocess.PIPE, text=True)
    started.append(title_follower)
    # As the desktop's panel reads it: a valid track id, and the title.
    metadata = playerctl("metadata")
    print("metadata:\n" + (metadata or ""))
    # An object path, which the interface requires (a string is ignored by some panels).
    raw = output("gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.murmova",
                 "--object-path", "/org/mpris/MediaPlayer2", "--method",
                 "org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", "Metadata")
    if f"'mpris:trackid': <objectpath '{TRACK_ID}'>" not in (raw or ""):
        fail(f"the metadata's track id is not the object path {TRACK_ID}: {raw}")
    if playerctl("metadata", "xesam:title") != TITLE["Playing"]:
        fail(f"the metadata's title is not '{TITLE['Playing']}':\n{metadata}")
    identity = output("gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.murmova",
                      "--object-path", "/org/mpris/MediaPlayer2", "--method",
                      "org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2", "Identity")
    if identity != "(<'Murmova'>,)":
        fail(f"Identity is {identity}")
    note("listening", pid)

    # Paused: the server's source output is corked, and a phrase said meanwhile is not heard.
    press("pause", "Paused", True, pid)
    parec = record(os.path.join(work, "paused.raw"))
    time.sleep(0.5)
    say()
    time.sleep(4)
    finish(parec)
    played = sound_runs(os.path.join(work, "paused.raw"))
    if played:
        fail(f"a phrase said while paused was played back: {len(played)} times")
    print("paused: the phrase said was not played")

    # Resumed: uncorked, and the next phrase plays five times (the default "5").
    press("play-pause", "Playing", False, pid)
    parec = record(os.path.join(work, "resumed.raw"))
    time.sleep(0.5)
    say()
    resumed = os.path.join(work, "resumed.raw")
    deadline = time.monotonic() + 25
    while len(sound_runs(resumed)) < 5 and time.monotonic() < deadline:
        time.sleep(0.5)
    time.sleep(2)
    finish(parec)
    plays = sound_runs(resumed)
    print("resumed: played %d times, %s s each" %
          (len(plays), ", ".join("%.2f" % ((b - a) / RATE) for a, b in plays)))
    if len(plays) != 5:
        os.makedirs(ARTIFACTS, exist_ok=True)
        shutil.copy(resumed, os.path.join(ARTIFACTS, f"media-controls-{SERVER}-resumed.raw"))
        fail(f"the phrase said after resuming played {len(plays)} times, not 5 (the loudspeaker's "
             f"recording, raw s16le 44100 Hz mono, is in {ARTIFACTS})")

    # Stop pauses too, Play resumes.
    press("stop", "Paused", True, pid)
    press("play", "Playing", False, pid)

    follower.terminate()
    followed = [l for l in follower.communicate(timeout=10)[0].splitlines() if l]
    if followed != ["Playing", "Paused", "Playing", "Paused", "Playing"]:
        fail(f"the status followed through PropertiesChanged was {followed}")
    print("followed: " + " ".join(followed))
    title_follower.terminate()
    titles = [l for l in title_follower.communicate(timeout=10)[0].splitlines() if l]
    # Told once or more a change: each title as often as the follower hears of the metadata.
    changes = [t for i, t in enumerate(titles) if i == 0 or t != titles[i - 1]]
    if changes != [TITLE[s] for s in followed]:
        fail(f"the titles followed through PropertiesChanged were {titles}")
    print("titles followed: " + " / ".join(changes))

    # Raise brings the minimised window back.
    window = output("xdotool", "search", "--sync", "--onlyvisible", "--name", "^Murmova")
    if not window:
        fail("the window is not on the screen")
    window = window.splitlines()[0]
    subprocess.run(["xdotool", "windowminimize", "--sync", window], check=True, timeout=10)
    bus_call("Raise")
    wait_for("Raise did not bring the window back",
             lambda: window in (output("xdotool", "search", "--onlyvisible", "--name",
                                       "^Murmova") or "").splitlines(), 10)

    # Quit: the program ends as through its exit button, the settings saved.
    bus_call("Quit")
    session.expect_exit(murmova, "Quit", 15)
    with open(ini) as f:
        saved = f.read()
    for key in ("speed=2.5", "interval=", "repeat=", "threshold=", "volume="):
        if key not in saved:
            fail(f"the settings were not saved at Quit ({key} missing):\n{saved}")
    print("Quit: ended with status 0, settings saved")

    os.makedirs(ARTIFACTS, exist_ok=True)
    with open(os.path.join(ARTIFACTS, f"media-controls-{SERVER}.txt"), "w") as f:
        f.write("\n\n".join(evidence) + "\n")
    print("PASS")
finally:
    stop_all()
