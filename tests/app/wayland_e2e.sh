#!/usr/bin/env bash
# The program on a Wayland desktop: a private headless sway (scripts/with-sway), natively
# through Qt's Wayland platform and through XWayland, against virtual sound devices:
#
#   wayland_e2e.sh MODE MURMOVA ARTIFACTS
#
# second-start-wayland, second-start-xwayland
#               the user moves to another workspace; a launcher there starts the program again
#               with a startup token, as a desktop's launcher does (an xdg-activation token
#               natively, a startup id through XWayland): the second start ends and the first
#               window takes the focus, its workspace shown again. A start from a plain shell,
#               without a token, also ends at once; what the compositor then does is logged.
#               The window trees before and after go to ARTIFACTS.
# speech        the program natively on Wayland: speech played into the microphone is played
#               back five times, heard on the loudspeaker's monitor
# languages     the Japanese and the English window at the output's scale (WITH_SWAY_SCALE,
#               also fractional): the client area is 522 x 414 logical pixels, its screenshot
#               the scale's pixels, the languages differ; the buffer scale Qt drew at is logged
# keyboard      keys through the virtual keyboard: Tab, Tab, End sets the volume slider to its
#               largest value, which the settings file holds after the window is closed
# media-controls
#               media_controls_e2e.py natively on Wayland: pause, resume, five plays, Quit
#
# Run as root (as CI does), everything runs as the user nobody, since sway refuses root: the
# program and these scripts are copied to a folder that user can read. Screenshots and window
# trees go to ARTIFACTS as wayland-<mode>-*.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

[ $# -eq 3 ] || {
    echo "usage: $0 MODE MURMOVA ARTIFACTS" >&2
    exit 2
}
mode="$1"
program="$2"
artifacts="$3"

if [ -z "${WAYLAND_E2E_INSIDE:-}" ]; then
    # Outside: a copy of everything in a folder of the user who runs the compositor.
    work="$(mktemp -d "${TMPDIR:-/tmp}/murmova-wayland.XXXXXX")"
    trap 'rm -rf "$work"' EXIT
    chmod 755 "$work"
    mkdir -p "$work/home" "$work/artifacts" "$work/tests/app"
    cp -r "$here/../../scripts" "$work/scripts"
    cp "$here"/{wayland_e2e.sh,launcher.py,sway_tree.py,sound_runs.py,program_run.py} \
        "$here/media_controls_e2e.py" "$work/tests/app/"
    cp "$program" "$work/murmova"
    as_user=()
    if [ "$(id -u)" -eq 0 ]; then
        chown -R 65534:65534 "$work"
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    status=0
    "${as_user[@]}" env WAYLAND_E2E_INSIDE=1 HOME="$work/home" TMPDIR="$work" \
        "$work/scripts/with-virtual-audio" "$work/scripts/with-sway" \
        "$work/tests/app/wayland_e2e.sh" "$mode" "$work/murmova" "$work/artifacts" || status=$?
    mkdir -p "$artifacts"
    cp -r "$work/artifacts/." "$artifacts/"
    exit "$status"
fi

source "$here/../../scripts/e2e-window.sh"
tests="$here"
export QT_QPA_PLATFORM=wayland
work="$(dirname "$program")"
pid=""
launcher=""
recorder=""

cleanup() {
    stop_pid "$recorder"
    stop_pid "$launcher"
    stop_pid "$pid"
}
trap cleanup EXIT

# The compositor's window tree.
tree() {
    swaymsg -t get_tree
}

# Sets CURRENT (the focused workspace) and, for the window whose app_id or X11 class is NAME,
# WORKSPACE (empty when it is not there), FOCUSED, URGENT, WIDTH and HEIGHT.
read_facts() {
    eval "$(tree | "$tests/sway_tree.py" "$1")"
}

# wait_until SECONDS NAME CONDITION: reads the facts of NAME until CONDITION (bash) holds.
wait_until() {
    local seconds="$1" name="$2" condition="$3"
    for _ in $(seq $((seconds * 10))); do
        read_facts "$name"
        eval "$condition" && return 0
        sleep 0.1
    done
    return 1
}

start_program() {
    "$program" "$@" >"$work/murmova.log" 2>&1 &
    pid=$!
    wait_until 30 murmova '[ -n "$WORKSPACE" ]' || fail "the main window did not appear"
}

# Starts COMMAND... from the launcher on the focused workspace; sets TOKEN and STATUS.
launch() {
    rm -f "$work/launched"
    "$tests/launcher.py" "$work/launched" "$@" >"$work/launcher.log" 2>&1 &
    launcher=$!
    wait_until 30 murmova-launcher '[ "$FOCUSED" = 1 ]' ||
        fail "the launcher did not take the focus: $(cat "$work/launcher.log")"
    # The first key sent to a new window is sometimes lost: keys until the launcher answers.
    for _ in $(seq 100); do
        [ -e "$work/launched" ] && break
        kill -0 "$launcher" 2>/dev/null || break
        wtype x 2>/dev/null || true
        sleep 0.2
    done
    [ -e "$work/launched" ] || fail "the launcher started nothing: $(cat "$work/launcher.log")"
    wait_for_exit "$launcher" 20 || fail "the launcher did not end"
    launcher=""
    { read -r TOKEN; read -r STATUS; } <"$work/launched"
}

# Moves the user to workspace 2, away from the window.
move_away() {
    swaymsg -q workspace 2
    wait_until 10 "$1" '[ "$CURRENT" = 2 ] && [ "$FOCUSED" = 0 ]' ||
        fail "the user did not move to workspace 2"
}

# check_second_start PLATFORM NAME LAUNCHER_BACKEND: the program on Qt's PLATFORM, its window
# called NAME in the tree, started again by a launcher on GDK's LAUNCHER_BACKEND.
check_second_start() {
    local platform="$1" name="$2" backend="$3"
    export QT_QPA_PLATFORM="$platform"
    start_program
    wait_until 10 "$name" '[ "$FOCUSED" = 1 ]' || fail "the window did not take the focus"
    echo "the window: ${WIDTH}x${HEIGHT} on workspace $WORKSPACE"
    # shellcheck disable=SC2034 # read by the condition wait_until evaluates
    local window_workspace="$WORKSPACE"

    # From a plain shell, without a token: what the compositor does is its own choice.
    move_away "$name"
    local status=0
    timeout 20 "$program" >"$work/second.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "the second start without a token ended with status $status"
    sleep 1
    read_facts "$name"
    echo "without a token: workspace $CURRENT shown, the window focused=$FOCUSED urgent=$URGENT"

    move_away "$name"
    tree >"$artifacts/wayland-$mode-before.json"
    GDK_BACKEND="$backend" launch "$program"
    echo "the launcher's token: $TOKEN; the second start ended with status $STATUS"
    [ -n "$TOKEN" ] || fail "the launcher got no token"
    [ "$STATUS" = 0 ] || fail "the second start ended with status $STATUS"
    wait_until 10 "$name" '[ "$FOCUSED" = 1 ] && [ "$CURRENT" = "$window_workspace" ]' ||
        fail "the window did not come back: workspace $CURRENT shown, the window focused=$FOCUSED"
    tree >"$artifacts/wayland-$mode-after.json"
    grim "$artifacts/wayland-$mode-back.png"
    kill -0 "$pid" 2>/dev/null || fail "the first instance ended"
    echo "back: workspace $CURRENT shown, the window focused=$FOCUSED"
}

# The client area, 522 x 414 logical pixels as on X11, at X, Y (set by read_facts).
locate_client() {
    wait_until 30 murmova '[ -n "$WORKSPACE" ] && [ "$FOCUSED" = 1 ]' ||
        fail "the main window did not appear with the focus"
    [ "$WIDTH" -eq 522 ] && [ "$HEIGHT" -eq 414 ] ||
        fail "the client area is ${WIDTH}x${HEIGHT}, not 522x414"
}

# Screenshot of the client area into FILE, at the output's scale.
shoot_client() {
    grim -g "$X,$Y ${WIDTH}x${HEIGHT}" "$1"
}

# Ends the program through the compositor, as the window's close box does, and checks that it
# ended well.
close_program() {
    swaymsg -q "[pid=$pid] kill"
    wait_for_exit "$pid" 20 || fail "the program did not end after its window was closed"
    local status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 0 ] || fail "the program ended with status $status"
}

# Speech into the microphone is recorded and played back five times (the default), heard on
# the loudspeaker's monitor.
check_speech() {
    "$here/../../scripts/speech" --voice en-us --pad 0.3 0 "$work/speech.wav" \
        "Practice makes perfect, so say it again."
    start_program
    locate_client
    sleep 1
    parec -d spk.monitor --latency-msec=20 --format=s16le --rate=44100 --channels=1 \
        "$work/heard.raw" &
    recorder=$!
    paplay -d micfeed --latency-msec=200 "$work/speech.wav" || fail "paplay could not feed the microphone"
    local plays=0
    for _ in $(seq 250); do
        plays="$("$tests/sound_runs.py" "$work/heard.raw" | wc -l)"
        [ "$plays" -ge 5 ] && break
        sleep 0.1
    done
    shoot_client "$artifacts/wayland-speech-playing.png"
    sleep 2
    stop_pid "$recorder"
    recorder=""
    echo "heard: $("$tests/sound_runs.py" "$work/heard.raw" | tr '\n' ' ')(seconds each)"
    plays="$("$tests/sound_runs.py" "$work/heard.raw" | wc -l)"
    [ "$plays" -eq 5 ] || fail "the phrase played $plays times, not 5"
    close_program
}

# Both languages' windows at the output's scale: the client area has the logical size, the
# screenshot the scale's pixels, and the languages differ.
check_languages() {
    local scale="${WITH_SWAY_SCALE:-1}" language
    for language in ja en; do
        # The protocol's log tells at which scale Qt draws (a whole number on this Qt).
        WAYLAND_DEBUG=1 start_program --language "$language"
        locate_client
        sleep 1
        shoot_client "$work/$language.png"
        cp "$work/$language.png" "$artifacts/wayland-language-$language-scale-$scale.png"
        close_program
        echo "$language at scale $scale: Qt drew with $(grep -o 'set_buffer_scale([0-9]*)' \
            "$work/murmova.log" | sort -u | tr '\n' ' ')"
        local size expected
        size="$(identify -format '%wx%h' "$work/$language.png")"
        expected="$(awk -v s="$scale" 'BEGIN { printf "%dx%d", 522 * s + 0.5, 414 * s + 0.5 }')"
        echo "$language at scale $scale: the client area is 522x414, its picture ${size}"
        [ "$size" = "$expected" ] || fail "$language at scale $scale: a picture of $size, not $expected"
    done
    local changed
    changed="$(compare -metric AE "$work/ja.png" "$work/en.png" null: 2>&1 || true)"
    echo "the English window differs from the Japanese one in $changed pixels"
    [ "${changed%%.*}" -gt 1000 ] || fail "the English window looks like the Japanese one"
}

# Keys through the virtual keyboard: Tab twice from the first control reaches the volume
# slider, End sets it to its largest value, which the settings file holds after closing.
check_keyboard() {
    cp "$program" "$work/keyboard-murmova"
    program="$work/keyboard-murmova"
    start_program --language en
    locate_client
    sleep 1
    shoot_client "$artifacts/wayland-keyboard-start.png"
    # One virtual keyboard for all the keys, its keymap given time to arrive before the first:
    # a key sent at once with a new keyboard's keymap can be lost.
    wtype -s 500 -k Tab -s 200 -k Tab -s 200 -k End
    sleep 0.5
    shoot_client "$artifacts/wayland-keyboard-volume-end.png"
    close_program
    grep -qx 'volume=200' "$work/Murmova.ini" ||
        fail "the settings file does not hold the volume End set: $(cat "$work/Murmova.ini" 2>/dev/null)"
    echo "Tab, Tab, End: volume=200 in the settings file"
}

# The desktop's media controls on a private session bus, natively on Wayland.
check_media_controls() {
    dbus-run-session -- "$tests/media_controls_e2e.py" "$program" "$artifacts" ||
        fail "the media controls failed natively on Wayland"
}

case "$mode" in
second-start-wayland) check_second_start wayland murmova wayland ;;
second-start-xwayland) check_second_start xcb murmova x11 ;;
speech) check_speech ;;
languages) check_languages ;;
keyboard) check_keyboard ;;
media-controls) check_media_controls ;;
*)
    echo "unknown mode: $mode" >&2
    exit 2
    ;;
esac
echo "PASS: $mode"
