"""What the program's end-to-end scripts share: a work folder, the processes they started
(stopped by PID, last first), failing with the program's output, and waiting for a state."""

import os
import shutil
import subprocess
import sys
import tempfile
import time


class ProgramRun:
    def __init__(self, prefix):
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.started = []  # processes to stop, last first

    def fail(self, message):
        """Says why, with the program's output (its log in the work folder), and exits 1."""
        print("FAIL: " + message, file=sys.stderr)
        log = os.path.join(self.work, "murmova.log")
        if os.path.exists(log):
            print("--- program output:", file=sys.stderr)
            with open(log, encoding="utf-8", errors="replace") as f:
                print("".join(l for l in f if not l.startswith("ALSA lib")), file=sys.stderr)
        sys.exit(1)

    def stop_all(self):
        for process in reversed(self.started):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.work, ignore_errors=True)

    def wait_for(self, what, predicate, seconds=15):
        """predicate()'s first true result within the time, or fails saying what was awaited."""
        deadline = time.monotonic() + seconds
        while True:
            try:
                result = predicate()
            except Exception:  # an object that went away meanwhile: ask again
                result = None
            if result:
                return result
            if time.monotonic() > deadline:
                self.fail(what)
            time.sleep(0.1)

    def expect_exit(self, process, after, seconds):
        """The program ends, with status 0, within the time after `after` asked it to."""
        try:
            status = process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.fail(f"the program did not end after {after}")
        if status != 0:
            self.fail(f"the program ended with status {status} after {after}")
