#!/usr/bin/env bash
# How much of a core the running program costs, read from /proc/<pid>/stat, on private
# virtual sound devices and a virtual display:
#
#   bench/cpu/program_cpu.sh [MURMOVA] [SECONDS]
#
# MURMOVA defaults to build/bin/murmova, SECONDS (each phase) to 30. Three phases: idle (the
# room quiet, the window shown), minimised (the same with the window minimised), then active
# (shown again, speech fed into the microphone every 8 s, so the program records and plays back
# at its default speed 2 most of the time). The microphone's feeder runs at 200 ms, a real
# capture device's period: the 20 ms feeders of the timing tests cut the recording into 2 ms
# pieces no device sends, each a wake-up of the program. Prints, per phase, the share of a
# core (time on a CPU over wall time) and the context switches per second of all its
# threads (a measure of wake-ups), then the same for each thread that woke. MURMOVA_AUDIO passes through to choose the backend.
# Runs on PulseAudio and then on PipeWire, or on the one VIRTUAL_AUDIO_SERVER names.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
program="$(realpath "${1:-$root/build/bin/murmova}")"
seconds="${2:-30}"

export VIRTUAL_AUDIO_MIC_FEED_MS=200
# shellcheck source=bench/on_each_server.sh
. "$root/bench/on_each_server.sh"
run_on_each_server "$0" "$program" "$seconds"
echo "microphone feeder at ${VIRTUAL_AUDIO_MIC_FEED_MS} ms (PulseAudio; PipeWire's graph has none)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

work="$(mktemp -d "${TMPDIR:-/tmp}/murmova-cpu.XXXXXX")"
pid=""
feeder=""
cleanup() {
    for p in $feeder $pid; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# A copy in a folder of its own: the settings file it writes stays there.
cp "$program" "$work/murmova"
"$root/scripts/speech" --voice en-us --pad 0.5 0 "$work/speech.wav" \
    "Practice makes perfect, so say it again and again."

"$work/murmova" >"$work/murmova.log" 2>&1 &
pid=$!
timeout 30 xdotool search --sync --onlyvisible --name '^Murmova' >/dev/null || {
    echo "the window did not appear" >&2
    cat "$work/murmova.log" >&2
    exit 1
}
sleep 3

# Nanoseconds on a CPU of all its threads: finer than the clock ticks of /proc/PID/stat, which
# at a few milliseconds a second would be a tenth of what is measured.
cpu_ns() {
    cat /proc/"$pid"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%d\n", n }'
}
switches() {
    cat /proc/"$pid"/task/*/status 2>/dev/null |
        awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 } END { print n }'
}

# Per thread: "TID NAME NANOSECONDS-ON-CPU SWITCHES WAITING-IN", a line each.
per_thread() {
    local task
    for task in /proc/"$pid"/task/*; do
        awk -v tid="${task##*/}" -v wchan="$(cat "$task/wchan" 2>/dev/null || echo -)" '
            FNR == NR { ns = $1; next }
            /^Name:/ { name = $2 }
            /^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 }
            END { print tid, name, ns, n, wchan }' "$task/schedstat" "$task/status" 2>/dev/null ||
            true
    done
}

measure() {
    local name="$1" t0 c0 s0 t1 c1 s1
    t0="$(date +%s%N)"
    c0="$(cpu_ns)"
    s0="$(switches)"
    per_thread >"$work/threads0"
    sleep "$seconds"
    t1="$(date +%s%N)"
    c1="$(cpu_ns)"
    s1="$(switches)"
    per_thread >"$work/threads1"
    awk -v name="$name" -v c="$((c1 - c0))" \
        -v ns="$((t1 - t0))" -v s="$((s1 - s0))" -v threads="$(ls /proc/"$pid"/task | wc -l)" \
        'BEGIN { w = ns / 1e9; printf "%-9s %5.2f %% of a core, %6.1f context switches/s, %d threads\n",
                 name, 100 * c / ns, s / w, threads }'
    # The threads that woke, busiest first.
    awk -v ns="$((t1 - t0))" '
        FNR == NR { cpu[$1] = $3; n[$1] = $4; next }
        ($1 in cpu) { printf "  thread %-8s %-16s %5.2f %% %6.1f switches/s, waits in %s\n", $1, $2,
                      100 * ($3 - cpu[$1]) / ns, ($4 - n[$1]) / (ns / 1e9), $5 }' \
        "$work/threads0" "$work/threads1" | sort -k6 -rn | awk '$6 > 0'
}

measure idle
window="$(xdotool search --onlyvisible --name '^Murmova' | head -n 1)"
xdotool windowminimize --sync "$window"
sleep 1
if xdotool search --onlyvisible --name '^Murmova' >/dev/null; then
    echo "the window did not minimise" >&2
    exit 1
fi
measure minimised
xdotool windowactivate --sync "$window"
timeout 10 xdotool search --sync --onlyvisible --name '^Murmova' >/dev/null || {
    echo "the window did not come back" >&2
    exit 1
}
sleep 1
(
    while :; do
        paplay -d micfeed --latency-msec=200 "$work/speech.wav" || true
        sleep 5
    done
) </dev/null >/dev/null 2>&1 &
feeder=$!
sleep 1
measure active
kill -0 "$pid" 2>/dev/null || {
    echo "the program ended during the measurement" >&2
    exit 1
}
echo "stderr lines of the program: $(wc -l <"$work/murmova.log")"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
