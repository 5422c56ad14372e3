#!/usr/bin/env bash
# Every way of ending the program at every awkward moment ends it in order within seconds,
# with the settings file whole and holding the values set:
#
#   exit_paths_e2e.sh MOMENT MURMOVA
#
# MOMENT: recording (an utterance is being recorded), playing (a phrase plays), missing (the
# sound server is gone) or frozen (the sound server's daemons are stopped with SIGSTOP). At each, the
# program is ended four ways in turn: its window closed, SIGTERM, SIGINT and SIGHUP.
# Run it under scripts/with-virtual-audio and scripts/with-display.
set -euo pipefail

[ $# -eq 2 ] || {
    echo "usage: $0 recording|playing|missing|frozen MURMOVA" >&2
    exit 2
}
moment="$1"
program="$2"
here="$(cd "$(dirname "$0")" && pwd)"
virtual_audio="$here/../../scripts/virtual-audio"
export QT_QPA_PLATFORM=xcb

work="$(mktemp -d "${TMPDIR:-/tmp}/murmova-exit.XXXXXX")"
pid=""
feeder=""
daemon_stopped=0
daemon_frozen=0

stop_pid() {
    local p="$1"
    [ -n "$p" ] || return 0
    kill -CONT "$p" 2>/dev/null || true
    kill -9 "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
}

# The sound server as it was: running and answering.
restore_server() {
    if [ "$daemon_stopped" -eq 1 ]; then
        "$virtual_audio" start "$VIRTUAL_AUDIO_DIR" >/dev/null
        daemon_stopped=0
    fi
    if [ "$daemon_frozen" -eq 1 ]; then
        "$virtual_audio" thaw "$VIRTUAL_AUDIO_DIR"
        daemon_frozen=0
    fi
}

cleanup() {
    stop_pid "$feeder"
    stop_pid "$pid"
    restore_server
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL ($moment, $way): $*" >&2
    [ -f "$work/murmova.log" ] && cat "$work/murmova.log" >&2
    exit 1
}

"$here/../../scripts/speech" --voice en-us --pad 0.5 0 "$work/speech.wav" \
    "Practice makes perfect, so say it again."
cp "$program" "$work/murmova"

# Endless repetition keeps a phrase playing; the other values are away from the defaults.
write_settings() {
    printf '[Parameters]\nspeed=1.5\ninterval=0.5\nrepeat=10\nthreshold=30\nvolume=137\n' \
        >"$work/Murmova.ini"
}

check_settings() {
    local key
    for key in speed=1.500000 interval=0.500000 repeat=10 threshold=30 volume=137; do
        grep -qx "$key" "$work/Murmova.ini" ||
            fail "the settings file does not hold $key: $(cat "$work/Murmova.ini")"
    done
    [ "$(grep -c '=' "$work/Murmova.ini")" -eq 5 ] ||
        fail "the settings file is not whole: $(cat "$work/Murmova.ini")"
}

bring_about_moment() {
    case "$moment" in
    recording)
        paplay -d micfeed --latency-msec=200 "$work/speech.wav" &
        feeder=$!
        sleep 1.5
        ;;
    playing)
        paplay -d micfeed --latency-msec=200 "$work/speech.wav"
        sleep 3
        ;;
    missing)
        "$virtual_audio" stop "$VIRTUAL_AUDIO_DIR"
        daemon_stopped=1
        sleep 2
        ;;
    frozen)
        "$virtual_audio" freeze "$VIRTUAL_AUDIO_DIR"
        daemon_frozen=1
        sleep 1
        ;;
    *)
        echo "unknown moment: $moment" >&2
        exit 2
        ;;
    esac
}

for way in close TERM INT HUP; do
    write_settings
    "$work/murmova" >"$work/murmova.log" 2>&1 &
    pid=$!
    window="$(timeout 30 xdotool search --sync --onlyvisible --name '^Murmova' | head -n 1)" || {
        kill -0 "$pid" 2>/dev/null || fail "the program ended before its window appeared"
        fail "the main window did not appear"
    }
    sleep 1
    bring_about_moment
    started="$(date +%s%N)"
    if [ "$way" = close ]; then
        xdotool key --window "$window" --clearmodifiers alt+F4
    else
        kill -"$way" "$pid"
    fi
    ended=0
    for _ in $(seq 100); do
        if ! kill -0 "$pid" 2>/dev/null; then
            ended=1
            break
        fi
        sleep 0.1
    done
    [ "$ended" -eq 1 ] || fail "the program had not ended 10 s later"
    wait "$pid" || true
    pid=""
    echo "$moment, $way: ended after $((($(date +%s%N) - started) / 1000000)) ms"
    stop_pid "$feeder"
    feeder=""
    restore_server
    check_settings
done
echo "PASS: $moment"
