#!/usr/bin/env bash
# How long the learner waits for the answer: from the moment the utterance detector ends
# an utterance to the first sound of its playback, on private virtual sound devices and a
# virtual display:
#
#   bench/answer/answer_time.sh [MURMOVA] [RUNS]
#
# MURMOVA defaults to build/bin/murmova (murmova-render is taken from beside it), RUNS to 5.
# One spoken phrase is played RUNS times, 12 s apart, through a combined sink into both the
# microphone's feed and the loudspeaker, so that one recording of the loudspeaker holds the
# phrase as the program hears it and the program's playback on one clock. The detector's
# end comes from murmova-render on the same phrase (its JSON: the utterance's last loud
# frame plus the closing silence of the default interval), placed in the recording by the
# phrase's first sound. Prints each run and the median in seconds. The sound server is the
# one the environment names (scripts/with-virtual-audio when none is set up yet).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
program="$(realpath "${1:-$root/build/bin/murmova}")"
runs="${2:-5}"

if [ -z "${VIRTUAL_AUDIO_DIR:-}" ]; then
    exec "$root/scripts/with-virtual-audio" "$0" "$program" "$runs"
fi
if [ -z "${DISPLAY:-}" ]; then
    exec "$root/scripts/with-display" "$0" "$program" "$runs"
fi
export QT_QPA_PLATFORM=xcb

rate=44100
# The default interval, 0.3 s: the quiet after the last loud frame that ends an utterance.
end_silence=$((rate * 3 / 10))
# A sample this far from zero is sound (about -30 dB of full scale).
level=1000
spacing=12

work="$(mktemp -d "${TMPDIR:-/tmp}/murmova-answer.XXXXXX")"
pid=""
recorder=""
combined=""
cleanup() {
    for p in $recorder $pid; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    if [ -n "$combined" ]; then
        timeout 2 pactl unload-module "$combined" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

cp "$program" "$work/murmova"
"$root/scripts/speech" --pad 0.5 0 "$work/phrase.wav" "Good morning, how are you today?"

# Index of the first sample at or after FROM whose magnitude reaches the level, in a raw
# 16-bit mono file; -1 if none.
first_sound() {
    # od ends on a broken pipe once awk has found the sound.
    { od -An -v -td2 -w2 "$1" 2>/dev/null || true; } | awk -v from="$2" -v level="$level" \
        'NR > from && ($1 >= level || -$1 >= level) { print NR - 1; found = 1; exit }
         END { if (!found) print -1 }'
}

"$(dirname "$program")/murmova-render" --json "$work/phrase.json" "$work/phrase.wav" \
    "$work/render.wav"
end_frame="$(tr -d ' \n' <"$work/phrase.json" | grep -o '"end_frame":[0-9]*' | head -1 | cut -d: -f2)"
detector_end=$((end_frame + end_silence))
sox "$work/phrase.wav" -t raw -e signed -b 16 -c 1 -r "$rate" "$work/phrase.raw"
phrase_onset="$(first_sound "$work/phrase.raw" 0)"

combined="$(timeout 2 pactl load-module module-combine-sink sink_name=answer_feed \
    slaves=micfeed,spk channels=1 rate=$rate)"

"$work/murmova" >"$work/murmova.log" 2>&1 &
pid=$!
timeout 30 xdotool search --sync --onlyvisible --name '^Murmova' >/dev/null || {
    echo "the window did not appear" >&2
    cat "$work/murmova.log" >&2
    exit 1
}
sleep 2
parec -d spk.monitor --latency-msec=20 --format=s16le --rate="$rate" --channels=1 \
    --file-format=wav "$work/spk.wav" &
recorder=$!
sleep 1
for _ in $(seq "$runs"); do
    paplay -d answer_feed --latency-msec=200 "$work/phrase.wav"
    sleep "$spacing"
done
kill "$recorder"
wait "$recorder" || true
recorder=""
kill -0 "$pid" 2>/dev/null || {
    echo "the program ended during the measurement" >&2
    exit 1
}
sox "$work/spk.wav" -t raw -e signed -b 16 -c 1 -r "$rate" "$work/spk.raw"

# Each run: the phrase's first sound in the recording, the detector's end after it, the
# first sound after that; the next search starts past that run's playback.
from=0
answers=()
for run in $(seq "$runs"); do
    onset="$(first_sound "$work/spk.raw" "$from")"
    if [ "$onset" -lt 0 ]; then
        echo "run $run: the phrase was not found in the recording" >&2
        exit 1
    fi
    ended=$((onset - phrase_onset + detector_end))
    answer="$(first_sound "$work/spk.raw" "$ended")"
    if [ "$answer" -lt 0 ]; then
        echo "run $run: no playback after the phrase" >&2
        exit 1
    fi
    seconds="$(awk -v d="$((answer - ended))" -v r="$rate" 'BEGIN { printf "%.3f", d / r }')"
    echo "run $run: answer after $seconds s"
    answers+=("$seconds")
    from=$((onset + spacing * rate))
done
printf '%s\n' "${answers[@]}" | sort -n |
    awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
          printf "median answer time %.3f s over %d runs (min %.3f, max %.3f)\n", m, NR, v[1], v[NR] }'
