# Shared by the end-to-end test scripts that drive a program's window on a virtual display
# (scripts/with-display); sourced, it defines functions only.

# fail MESSAGE: says why the test failed, with what the program under test wrote to
# $work/murmova.log (the sound library's start-up noise left out), and ends the script.
fail() {
    echo "FAIL: $*" >&2
    if [ -f "$work/murmova.log" ]; then
        echo "--- program output (without the sound library's start-up noise):" >&2
        grep -v -e '^ALSA lib' -e 'jack' -e 'Jack' -e '^Cannot connect' "$work/murmova.log" >&2 || true
    fi
    exit 1
}

# Stops a process by its PID: TERM, then KILL after 10 s.
stop_pid() {
    local pid="$1"
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# wait_for_exit PID SECONDS: whether the process ended within that time.
wait_for_exit() {
    local pid="$1" seconds="$2"
    for _ in $(seq $((seconds * 10))); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}

# Prints the id of the first visible window whose title matches, once it is on the screen
# (30 s at most).
wait_for_window() {
    local id
    id="$(timeout 30 xdotool search --sync --onlyvisible --name "$1" | head -n 1)" || return 1
    [ -n "$id" ] && echo "$id"
}

# Sets X, Y, WIDTH and HEIGHT to the window's client area on the screen.
client_geometry() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
}

# differing_pixels SHOT X Y PICTURE PX PY W H: how many pixels of the W x H area at X, Y of the
# screenshot differ by more than 3 % from the area at PX, PY of the picture file.
differing_pixels() {
    local shot="$1" x="$2" y="$3" picture="$4" px="$5" py="$6" w="$7" h="$8"
    compare -metric AE -fuzz 3% \
        \( "$shot" -crop "${w}x${h}+${x}+${y}" +repage \) \
        \( "$picture" -crop "${w}x${h}+${px}+${py}" +repage \) null: 2>&1 || true
}
