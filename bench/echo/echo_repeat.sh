#!/usr/bin/env bash
# How steady the echo tests are on live servers: runs the SoundEcho end-to-end tests RUNS
# times on each server, each run on freshly started virtual sound devices as in the suite,
# and prints each run's plays and the count of failed runs per server:
#
#   bench/echo/echo_repeat.sh [RUNS] [FILTER]
#
# RUNS defaults to 20, FILTER (a GoogleTest filter) to SoundEcho.*; the servers are
# PulseAudio and PipeWire, or the one VIRTUAL_AUDIO_SERVER names. Needs the build in
# build/ (engine_e2e_test). Not part of the suite: it takes about a minute per run.
set -uo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
runs="${1:-20}"
filter="${2:-SoundEcho.*}"
test="$root/build/bin/engine_e2e_test"
[ -x "$test" ] || {
    echo "echo_repeat: build $test first (cmake --build build --target engine_e2e_test)" >&2
    exit 2
}
log="$(mktemp -d "${TMPDIR:-/tmp}/murmova-echo-repeat.XXXXXX")"
echo "logs in $log"

for server in ${VIRTUAL_AUDIO_SERVER:-pulseaudio pipewire}; do
    failed=0
    for run in $(seq 1 "$runs"); do
        out="$log/$server-$run.txt"
        if VIRTUAL_AUDIO_SERVER="$server" MURMOVA_AUDIO=pulse \
            "$root/scripts/with-virtual-audio" "$test" --gtest_filter="$filter" >"$out" 2>&1; then
            verdict=passed
        else
            verdict=FAILED
            failed=$((failed + 1))
        fi
        echo "$server run $run: $verdict (load $(cut -d' ' -f1 /proc/loadavg))"
        grep -E '^(echo|voice over echo) ' "$out" | sed 's/^/    /'
    done
    echo "== $server: $failed of $runs runs failed"
done
