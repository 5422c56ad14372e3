#!/usr/bin/env bash
# How long the learner waits for the answer: from the moment the utterance detector ends
# an utterance to the first sound of its playback, on private virtual sound devices and a
# virtual display:
#
#   bench/answer/answer_time.sh [MURMOVA] [RUNS]
#
# MURMOVA defaults to build/bin/murmova (murmova-render is taken from beside it), RUNS to 5.
# One spoken phrase is played RUNS times, 12 s apart, into the microphone's feed, and one
# recording holds the feed and the loudspeaker on one clock: on PipeWire a stereo recorder
# linked to both monitors (left the feed, right the loudspeaker); on PulseAudio the phrase
# goes through a combined sink into both the feed and the loudspeaker, and the loudspeaker's
# monitor is recorded. The detector's end comes from murmova-render on the same phrase (its
# JSON: the utterance's last loud frame plus the closing silence of the default interval),
# placed in the recording by the phrase's first sound. Prints each run and the median in
# seconds. The sound server is the one the environment has; when none is set up, the run
# is made on PulseAudio and then on PipeWire (or on the one VIRTUAL_AUDIO_SERVER names)
# under scripts/with-virtual-audio.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
program="$(realpath "${1:-$root/build/bin/murmova}")"
runs="${2:-5}"

# shellcheck source=bench/on_each_server.sh
. "$root/bench/on_each_server.sh"
run_on_each_server "$0" "$program" "$runs"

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

if timeout 2 pactl info | grep -q '^Server Name:.*PipeWire'; then
    pipewire=1
    feed=micfeed
else
    pipewire=""
    feed=answer_feed
    combined="$(timeout 2 pactl load-module module-combine-sink sink_name=answer_feed \
        slaves=micfeed,spk channels=1 rate=$rate)"
fi

# The program is started afresh for every run: on the PipeWire scene the delay from the
# feed to what the program hears grew by about 0.3 s per run while it kept running (the
# program before these changes did the same), which is not what is measured here.
start_program() {
    "$work/murmova" >"$work/murmova.log" 2>&1 &
    pid=$!
    timeout 30 xdotool search --sync --onlyvisible --name '^Murmova' >/dev/null || {
        echo "the window did not appear" >&2
        cat "$work/murmova.log" >&2
        exit 1
    }
    sleep 2
}
stop_program() {
    kill -0 "$pid" 2>/dev/null || {
        echo "the program ended during the measurement" >&2
        exit 1
    }
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=""
}

if [ -n "$pipewire" ]; then
    pw-record --rate "$rate" --channels 2 --format s16 --target 0 \
        -P '{ node.name = answer_recorder node.autoconnect = false }' "$work/recorded.wav" &
    recorder=$!
    for _ in $(seq 50); do
        timeout 2 pw-link -i | grep -q '^answer_recorder:input_FR$' && break
        sleep 0.1
    done
    timeout 2 pw-link micfeed:monitor_MONO answer_recorder:input_FL
    timeout 2 pw-link spk:monitor_MONO answer_recorder:input_FR
else
    parec -d spk.monitor --latency-msec=20 --format=s16le --rate="$rate" --channels=1 \
        --file-format=wav "$work/recorded.wav" &
    recorder=$!
fi
for _ in $(seq "$runs"); do
    start_program
    paplay -d "$feed" --latency-msec=200 "$work/phrase.wav"
    sleep "$spacing"
    stop_program
done
kill "$recorder"
wait "$recorder" || true
recorder=""
# feed.raw: the phrase as the program hears it; spk.raw: the loudspeaker.
if [ -n "$pipewire" ]; then
    sox "$work/recorded.wav" -t raw -e signed -b 16 -r "$rate" "$work/feed.raw" remix 1
    sox "$work/recorded.wav" -t raw -e signed -b 16 -r "$rate" "$work/spk.raw" remix 2
else
    sox "$work/recorded.wav" -t raw -e signed -b 16 -c 1 -r "$rate" "$work/spk.raw"
    ln -s spk.raw "$work/feed.raw"
fi

# Each run: the phrase's first sound in the recording, the detector's end after it, the
# first sound after that; the next search starts past that run's playback.
from=0
answers=()
for run in $(seq "$runs"); do
    onset="$(first_sound "$work/feed.raw" "$from")"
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
