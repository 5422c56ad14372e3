#!/usr/bin/python3
"""The plays of a phrase in a recording of the loudspeaker's monitor (raw s16le, 44100 Hz,
mono), as the end-to-end tests count them.

    sound_runs.py FILE   prints each stretch of sound's length in seconds, one a line"""

import sys

RATE = 44100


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


if __name__ == "__main__":
    for first, end in sound_runs(sys.argv[1]):
        print("%.2f" % ((end - first) / RATE))
