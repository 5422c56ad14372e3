#!/usr/bin/env bash
# The program itself on a virtual display, against virtual sound devices:
#
#   program_e2e.sh MODE MURMOVA ARTIFACTS
#
# speech        speech played into the microphone lights the recording indicator while it is
#               spoken and the playback indicator while it is played back
# meter         a quiet voice moves the 感度 slider's level band without reaching the thumb and
#               starts no recording; a loud one reaches past it, in red, and starts one
# second-start  a second start ends at once and brings the minimised first window back
# second-start-startup-id
#               the same, the second start given a startup id as a launcher gives one: the
#               first asks the window manager for the focus with the id's time and tells the
#               launcher that the start is complete
# settings      a value typed into an edit is in the settings file after the window is closed
# command-line  --help and --version of both programs answer without a display (the render
#               tool is expected beside MURMOVA); an unknown option is one line and status 2,
#               Qt's own (-platform) still reach Qt
# no-display    without a display, or with one that does not answer, one line says so and the
#               program ends with a failure status
# sound-failure with no sound server the start-up message gives the cause, standard error
#               too, and after OK the program ends with a failure status, settings saved
# languages     a desktop in Japanese shows the Japanese window, one in English or in German the
#               English one, --language overrides the desktop's either way; the client areas
#               of the same language are equal pixel for pixel
# installed     an installed program (in a folder the user may not write, with starting values
#               beside it) run by an ordinary user keeps the settings in the user's
#               configuration folder
#
# Run it under scripts/with-virtual-audio and scripts/with-display. Screenshots go to
# ARTIFACTS as e2e-<mode>-*.png. Everything started here is stopped by its PID.
set -euo pipefail
source "$(dirname "$0")/../../scripts/e2e-window.sh"

[ $# -eq 3 ] || {
    echo "usage: $0 MODE MURMOVA ARTIFACTS" >&2
    exit 2
}
mode="$1"
program="$2"
artifacts="$3"
mkdir -p "$artifacts"
export QT_QPA_PLATFORM=xcb

work="$(mktemp -d "${TMPDIR:-/tmp}/murmova-e2e.XXXXXX")"
pid=""
feeder=""
listener=""

cleanup() {
    stop_pid "$listener"
    stop_pid "$feeder"
    stop_pid "$pid"
    chmod -R u+w "$work" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The settings file is written beside the executable: a copy in a folder of its own keeps
# every run apart.
cp "$program" "$work/murmova"

start_program() {
    "$work/murmova" >"$work/murmova.log" 2>&1 &
    pid=$!
}

# The main window's id, once it is on the screen.
main_window() {
    wait_for_window '^Murmova' || fail "the main window did not appear"
}

# Sets X and Y to the client area's top-left corner on the screen.
locate_client() {
    client_geometry "$1"
    [ "$WIDTH" -eq 522 ] && [ "$HEIGHT" -eq 414 ] ||
        fail "the client area is ${WIDTH}x${HEIGHT}, not 522x414"
}

screenshot() {
    import -window root "$1"
}

# Mean colour of a rectangle of the client area in a screenshot: "R G B", 0 to 255.
mean_colour() {
    local shot="$1" x="$2" y="$3" w="$4" h="$5"
    convert "$shot" -crop "${w}x${h}+$((X + x))+$((Y + y))" +repage \
        -format '%[fx:int(255*mean.r)] %[fx:int(255*mean.g)] %[fx:int(255*mean.b)]' info:
}

# The speaking figure of the recording indicator (button 1020 at 77, 81) is red when lit,
# pale grey when dark; the listening figure of the playback indicator (1021 at 303, 81) blue.
recording_lit() {
    local r g b
    read -r r g b <<<"$(mean_colour "$1" 87 106 40 60)"
    [ $((r - g)) -gt 50 ]
}
playback_lit() {
    local r g b
    read -r r g b <<<"$(mean_colour "$1" 360 96 40 50)"
    [ $((b - r)) -gt 35 ]
}

# Milliseconds since a `date +%s%N` time stamp, for the log (screenshots take their time too).
elapsed_ms() {
    echo $((($(date +%s%N) - $1) / 1000000))
}


check_speech() {
    # The virtual microphone runs at 44100 Hz, mono, 16 bits; half a second of silence ahead.
    "$(dirname "$0")/../../scripts/speech" --voice en-us --pad 0.5 0 "$work/speech.wav" \
        "Practice makes perfect, so say it again and again."

    start_program
    local window
    window="$(main_window)"
    locate_client "$window"
    sleep 1
    screenshot "$work/shot.png"
    cp "$work/shot.png" "$artifacts/e2e-speech-idle.png"
    ! recording_lit "$work/shot.png" || fail "the recording indicator is lit before any speech"
    ! playback_lit "$work/shot.png" || fail "the playback indicator is lit before any speech"

    paplay -d micfeed --latency-msec=200 "$work/speech.wav" &
    feeder=$!
    local fed_at
    fed_at="$(date +%s%N)"
    local recorded=0 recorded_while_spoken=0 played=0 played_after=0 ended=0
    for _ in $(seq 300); do
        screenshot "$work/shot.png"
        local speaking=0
        kill -0 "$feeder" 2>/dev/null && speaking=1
        if recording_lit "$work/shot.png"; then
            if [ "$recorded" -eq 0 ]; then
                cp "$work/shot.png" "$artifacts/e2e-speech-recording.png"
                echo "recording lit $(elapsed_ms "$fed_at") ms after the speech file started"
            fi
            recorded=1
            [ "$speaking" -eq 1 ] && recorded_while_spoken=1
        elif playback_lit "$work/shot.png"; then
            if [ "$played" -eq 0 ]; then
                cp "$work/shot.png" "$artifacts/e2e-speech-playback.png"
                echo "playback lit $(elapsed_ms "$fed_at") ms after the speech file started"
            fi
            played=1
            [ "$recorded" -eq 1 ] && played_after=1
        elif [ "$played" -eq 1 ] && [ "$speaking" -eq 0 ]; then
            cp "$work/shot.png" "$artifacts/e2e-speech-done.png"
            echo "both dark again $(elapsed_ms "$fed_at") ms after the speech file started"
            ended=1
            break
        fi
        sleep 0.1
    done
    [ "$recorded" -eq 1 ] || fail "the recording indicator never lit"
    [ "$recorded_while_spoken" -eq 1 ] || fail "the recording indicator did not light while speech played"
    [ "$played" -eq 1 ] || fail "the playback indicator never lit"
    [ "$played_after" -eq 1 ] || fail "the playback indicator lit before anything was recorded"
    [ "$ended" -eq 1 ] || fail "the indicators did not go dark after playback"
    kill -0 "$pid" 2>/dev/null || fail "the program ended by itself"
}

# The first column of the level band on the 感度 slider (client 254, 336, 177 x 17; its channel
# from 9 to 168, band in the skin's red or, past the thumb, the signal red) in a screenshot, and
# how many columns of it are red: "X RED"; X is 0 when no band shows. The client area's corner
# to the pixel: CLIENT_X, CLIENT_Y.
meter_band() {
    convert "$1" -crop "177x1+$((CLIENT_X + 254))+$((CLIENT_Y + 336 + 8))" +repage txt:- |
        awk -F'[,:() ]+' 'NR > 1 {
            colour = $3 "," $4 "," $5
            if (colour == "150,107,112" || colour == "255,31,31") {
                if (!first) first = $1
                if (colour == "255,31,31") red++
            }
        } END { printf "%d %d\n", first, red }'
}

check_meter() {
    # The thumb at its default 25 (start level -20 dB) has its centre at column 9 + 4 + 75.
    local thumb=88 quiet_end=163
    "$(dirname "$0")/../../scripts/speech" --voice en-us --pad 0.3 0.2 "$work/speech.wav" \
        "Practice makes perfect, so say it again and again, slowly and clearly."
    # The speech peaks at about -4 dB: the quiet voice at about -23 dB, the loud at -10 dB.
    sox "$work/speech.wav" "$work/quiet.wav" vol -19dB
    sox "$work/speech.wav" "$work/loud.wav" vol -6dB

    start_program
    local window
    window="$(main_window)"
    locate_client "$window"
    eval "$(xwininfo -id "$window" | awk '/Absolute upper-left X/ { print "CLIENT_X=" $4 }
                                          /Absolute upper-left Y/ { print "CLIENT_Y=" $4 }')"
    sleep 2
    local voice
    for voice in quiet loud; do
        paplay -d micfeed --latency-msec=200 "$work/$voice.wav" &
        feeder=$!
        local loudest=$quiet_end red_seen=0 lit_past=0 x red
        while kill -0 "$feeder" 2>/dev/null; do
            screenshot "$work/shot.png"
            read -r x red <<<"$(meter_band "$work/shot.png")"
            [ "$x" -gt 0 ] || fail "no level band on the slider"
            [ "$red" -eq 0 ] || red_seen=1
            if [ "$x" -lt "$loudest" ]; then
                loudest=$x
                cp "$work/shot.png" "$work/$voice-loudest.png"
                if [ "$x" -lt "$thumb" ] && recording_lit "$work/shot.png"; then
                    lit_past=1
                fi
            fi
        done
        wait "$feeder" || true
        feeder=""
        echo "$voice voice: the band reached column $loudest (thumb at $thumb), red: $red_seen"
        [ "$loudest" -lt "$quiet_end" ] || fail "the $voice voice did not move the band"
        convert "$work/$voice-loudest.png" -crop "522x414+$CLIENT_X+$CLIENT_Y" +repage \
            "$artifacts/e2e-meter-$voice.png"
        if [ "$voice" = quiet ]; then
            [ "$loudest" -gt "$thumb" ] && [ "$red_seen" -eq 0 ] ||
                fail "the quiet voice reached the thumb"
            ! recording_lit "$work/quiet-loudest.png" || fail "the quiet voice started a recording"
        else
            [ "$loudest" -lt "$thumb" ] && [ "$red_seen" -eq 1 ] ||
                fail "the loud voice did not reach past the thumb in red"
            [ "$lit_past" -eq 1 ] || fail "the loud voice past the thumb started no recording"
        fi
        sleep 4
    done
    convert "$artifacts/e2e-meter-quiet.png" "$artifacts/e2e-meter-loud.png" +append \
        "$artifacts/e2e-meter-both-sides.png"
    kill -0 "$pid" 2>/dev/null || fail "the program ended by itself"
}

# With STARTUP_ID, the second start is given that startup id as a launcher gives one; the
# messages the window manager and the launcher hear from the first instance are checked.
check_second_start() {
    local startup_id="${1:-}"
    start_program
    local window
    window="$(main_window)"
    locate_client "$window"
    sleep 1
    screenshot "$work/before.png"
    xdotool windowminimize --sync "$window"
    if xdotool search --onlyvisible --name '^Murmova' >/dev/null; then
        fail "the window did not minimise"
    fi
    if [ -n "$startup_id" ]; then
        "$(dirname "$0")/x11_messages.py" "$work/listening" >"$work/messages" 2>&1 &
        listener=$!
        for _ in $(seq 100); do
            [ -e "$work/listening" ] && break
            sleep 0.1
        done
        [ -e "$work/listening" ] || fail "the root window's listener did not start: $(cat "$work/messages")"
    fi

    local status=0 started
    started="$(date +%s%N)"
    DESKTOP_STARTUP_ID="$startup_id" timeout 20 "$work/murmova" >"$work/second.log" 2>&1 ||
        status=$?
    echo "the second start ended after $(elapsed_ms "$started") ms"
    [ "$status" -eq 0 ] || fail "the second start ended with status $status"
    if [ -n "$startup_id" ]; then
        local activation
        activation="activate $(printf '%#x' "$window") 1 ${startup_id##*_TIME}"
        for _ in $(seq 100); do
            grep -qx "startup remove: ID=$startup_id" "$work/messages" && break
            sleep 0.1
        done
        cat "$work/messages"
        grep -qx "$activation" "$work/messages" ||
            fail "no activation request with the startup id's time ($activation)"
        grep -qx "startup remove: ID=$startup_id" "$work/messages" ||
            fail "the launcher was not told that the start is complete"
        stop_pid "$listener"
        listener=""
    fi
    local back
    back="$(timeout 20 xdotool search --sync --onlyvisible --name '^Murmova' | head -n 1)" ||
        fail "the first window did not come back"
    [ "$back" = "$window" ] || fail "another window came up: $back, not $window"
    kill -0 "$pid" 2>/dev/null || fail "the first instance ended"
    sleep 1
    locate_client "$window"
    screenshot "$work/after.png"
    cp "$work/after.png" "$artifacts/e2e-second-start-restored.png"
    # The restored window shows its picture and its controls as before.
    convert "$work/before.png" -crop "522x414+$X+$Y" +repage "$work/before-client.png"
    convert "$work/after.png" -crop "522x414+$X+$Y" +repage "$work/after-client.png"
    local differing
    differing="$(compare -metric AE -fuzz 3% "$work/before-client.png" "$work/after-client.png" \
        null: 2>&1 || true)"
    awk -v n="$differing" 'BEGIN { exit !(n + 0 < 500) }' ||
        fail "the restored window differs from the one minimised in $differing pixels"
}

check_settings() {
    start_program
    local window
    window="$(main_window)"
    locate_client "$window"
    sleep 1
    # The volume edit is at 450, 210 (42 x 20): a first click selects its whole text.
    xdotool mousemove --window "$window" 471 220 click 1
    sleep 0.3
    xdotool type --delay 60 "150"
    sleep 0.3
    screenshot "$work/shot.png"
    cp "$work/shot.png" "$artifacts/e2e-settings-typed.png"
    # Closed through the window manager (Alt+F4), without pressing Enter.
    xdotool key --clearmodifiers alt+F4
    wait_for_exit "$pid" 20 || fail "the program did not end after its window was closed"
    local status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 0 ] || fail "the program ended with status $status"
    [ -f "$work/Murmova.ini" ] || fail "no settings file was written"
    grep -qx 'volume=150' "$work/Murmova.ini" ||
        fail "the settings file does not hold the typed volume: $(cat "$work/Murmova.ini")"
}

# Runs "$@" with its output in $work/out and $work/err; sets STATUS.
run_captured() {
    STATUS=0
    timeout 60 "$@" >"$work/out" 2>"$work/err" || STATUS=$?
}

# The project's one version number.
project_version() {
    sed -n 's/^project(Murmova VERSION \([0-9.]*\).*/\1/p' \
        "$(dirname "${BASH_SOURCE[0]}")/../../CMakeLists.txt"
}

check_command_line() {
    local version render
    version="$(project_version)"
    [ -n "$version" ] || fail "no version in CMakeLists.txt"
    render="$(dirname "$program")/murmova-render"
    local -a headless=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
    local -a answers=("$program" "murmova $version" "$render" "murmova-render $version")
    for ((i = 0; i < ${#answers[@]}; i += 2)); do
        local command="${answers[i]}" expected="${answers[i + 1]}"
        run_captured "${headless[@]}" "$command" --version
        [ "$STATUS" -eq 0 ] || fail "$command --version ended with status $STATUS: $(cat "$work/err")"
        [ "$(cat "$work/out")" = "$expected" ] ||
            fail "$command --version printed '$(cat "$work/out")', not '$expected'"
        [ ! -s "$work/err" ] || fail "$command --version wrote to standard error: $(cat "$work/err")"
    done
    for help in --help -h; do
        run_captured "${headless[@]}" "$program" "$help"
        [ "$STATUS" -eq 0 ] || fail "$help ended with status $STATUS: $(cat "$work/err")"
        head -n 1 "$work/out" | grep -q '^Usage: murmova' || fail "$help printed: $(cat "$work/out")"
        grep -q -- '--version' "$work/out" || fail "$help does not tell of --version"
        grep -q 'Murmova\.ini' "$work/out" || fail "$help does not say where the settings are"
        grep -q -- '--language ja|en' "$work/out" || fail "$help does not tell of --language"
        [ ! -s "$work/err" ] || fail "$help wrote to standard error: $(cat "$work/err")"
    done
}

check_bad_language() {
    local value
    for value in de "" JA; do
        run_captured env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --language "$value"
        [ "$STATUS" -eq 2 ] || fail "--language '$value' ended with status $STATUS, not 2"
        grep -q -- '--language takes ja (Japanese) or en (English)' "$work/err" ||
            fail "--language '$value' printed: $(cat "$work/err")"
    done
}

check_unknown_option() {
    local option
    for option in --bogus -x speech.wav; do
        run_captured env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$option"
        [ "$STATUS" -eq 2 ] || fail "'$option' ended with status $STATUS, not 2"
        [ "$(wc -l <"$work/err")" -eq 1 ] || fail "'$option': not one line: $(cat "$work/err")"
        grep -q -- "unknown option \"$option\"" "$work/err" || fail "'$option' printed: $(cat "$work/err")"
    done
    # Qt's own options still reach Qt: on the offscreen platform the window starts.
    run_captured env -u DISPLAY -u WAYLAND_DISPLAY timeout -s TERM 3 "$work/murmova" -platform offscreen
    [ "$STATUS" -eq 124 ] || fail "-platform offscreen: ended with status $STATUS, not by the time-out"
}

check_no_display() {
    local unused=4242
    while [ -e "/tmp/.X11-unix/X$unused" ]; do unused=$((unused + 1)); done
    local -a cases=(
        "no display|env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM|DISPLAY"
        "xcb asked for, no display|env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb|DISPLAY"
        "a display that does not answer|env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:$unused|:$unused"
    )
    for c in "${cases[@]}"; do
        local name="${c%%|*}" rest="${c#*|}"
        local -a environment
        read -r -a environment <<<"${rest%|*}"
        run_captured "${environment[@]}" "$work/murmova"
        echo "$name: status $STATUS, $(cat "$work/err")"
        [ "$STATUS" -eq 1 ] || fail "$name: status $STATUS, not 1"
        [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$name: not one line: $(cat "$work/err")"
        grep -q -- "${rest##*|}" "$work/err" || fail "$name: the line does not name ${rest##*|}"
        grep -q 'xvfb-run' "$work/err" || fail "$name: the line does not say how to run it"
        [ ! -s "$work/out" ] || fail "$name: wrote to standard output: $(cat "$work/out")"
    done
    # A virtual platform needs no display and still starts.
    run_captured env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
        timeout -s TERM 3 "$work/murmova"
    [ "$STATUS" -eq 124 ] || fail "offscreen: ended with status $STATUS, not by the time-out"
}

# Starts "$@" with a sound server that is not there, answers the start-up message with OK and
# checks that the program ends with status 1, the cause on standard error. SHOT names the
# screenshot of the message.
run_without_sound() {
    local shot="$1"
    shift
    PULSE_SERVER="unix:$work/no-server" "$@" >"$work/murmova.log" 2>&1 &
    pid=$!
    local box
    box="$(timeout 30 xdotool search --sync --onlyvisible --name '^murmova$' | head -n 1)" ||
        fail "no message box appeared"
    sleep 0.5
    screenshot "$work/shot.png"
    cp "$work/shot.png" "$artifacts/$shot"
    xdotool windowactivate --sync "$box" key --clearmodifiers Return
    wait_for_exit "$pid" 20 || fail "the program did not end after OK"
    local status=0
    wait "$pid" || status=$?
    pid=""
    echo "ended with status $status: $(grep 'could not be opened' "$work/murmova.log")"
    [ "$status" -eq 1 ] || fail "the program ended with status $status, not 1"
    grep -Eq '^murmova: the sound devices could not be opened: .+' "$work/murmova.log" ||
        fail "standard error does not give the cause"
}

check_sound_failure() {
    run_without_sound e2e-sound-failure.png "$work/murmova"
    [ -f "$work/Murmova.ini" ] || fail "no settings file was written"
}

# Runs the program with the desktop language LANG and the options after it, keeps its client
# area as $work/NAME.png and its caption in TITLE, and closes it.
run_in_language() {
    local name="$1" lang="$2"
    shift 2
    env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG="$lang" "$work/murmova" "$@" \
        >"$work/murmova.log" 2>&1 &
    pid=$!
    local window
    window="$(main_window)"
    locate_client "$window"
    # The pointer away from every control, so that nothing shows its hover state.
    xdotool mousemove 0 0
    sleep 1
    TITLE="$(xdotool getwindowname "$window")"
    # The window's own contents: its corner is the client area's, whatever the frame adds.
    import -window "$window" "$work/$name.png"
    xdotool key --clearmodifiers alt+F4
    wait_for_exit "$pid" 20 || fail "$name: the program did not end after its window was closed"
    wait "$pid" || fail "$name: the program ended with a failure status"
    pid=""
    echo "$name (LANG=$lang $*): the caption reads \"$TITLE\""
}

# Number of pixels that differ between two client-area pictures.
differing_pixels() {
    compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 || true
}

check_languages() {
    local run name lang options expected_title
    while IFS='|' read -r name lang options expected_title; do
        # shellcheck disable=SC2086 # the options are words
        run_in_language "$name" "$lang" $options
        [ "$TITLE" = "$expected_title" ] || fail "$name: the caption reads \"$TITLE\""
    done <<'RUNS'
ja|ja_JP.UTF-8||Murmova(ムルモヴァ)
ja-forced|en_US.UTF-8|--language ja|Murmova(ムルモヴァ)
en|en_US.UTF-8||Murmova
en-forced|ja_JP.UTF-8|--language=en|Murmova
de|de_DE.UTF-8||Murmova
RUNS
    cp "$work/ja.png" "$artifacts/e2e-language-ja.png"
    cp "$work/en.png" "$artifacts/e2e-language-en.png"
    cp "$work/de.png" "$artifacts/e2e-language-de.png"
    local same differ
    for pair in "ja ja-forced" "en en-forced" "en de"; do
        read -r same differ <<<"$pair"
        [ "$(differing_pixels "$same" "$differ")" = 0 ] ||
            fail "$same and $differ differ in $(differing_pixels "$same" "$differ") pixels"
    done
    local changed
    changed="$(differing_pixels ja en)"
    echo "the English window differs from the Japanese one in $changed pixels"
    [ "$changed" -gt 1000 ] || fail "the English window looks like the Japanese one"
}

check_installed() {
    # The user: nobody when the test runs as root, who may write anywhere.
    local -a as_user=()
    chmod 755 "$work"
    mkdir -p "$work/usr/bin" "$work/home/run"
    cp "$program" "$work/usr/bin/murmova"
    local shipped=$'[Parameters]\nvolume=150\n'
    printf '%s' "$shipped" >"$work/usr/bin/Murmova.ini"
    chmod 700 "$work/home/run"
    if [ "$(id -u)" -eq 0 ]; then
        chown -R 65534:65534 "$work/home"
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    else
        chmod 555 "$work/usr/bin"
    fi
    run_without_sound e2e-installed.png "${as_user[@]}" env -u XDG_CONFIG_HOME \
        HOME="$work/home" XDG_RUNTIME_DIR="$work/home/run" "$work/usr/bin/murmova"
    local saved="$work/home/.config/murmova/Murmova.ini"
    [ -f "$saved" ] || fail "no settings file in the user's configuration folder"
    [ "$(cat "$saved")" = $'[Parameters]\nspeed=2.000000\ninterval=0.300000\nrepeat=4\nthreshold=25\nvolume=150' ] ||
        fail "the saved settings did not start from the file beside the program: $(cat "$saved")"
    [ "$(stat -c %a "$work/home/.config/murmova")" = 700 ] ||
        fail "the settings folder is not private: $(stat -c %a "$work/home/.config/murmova")"
    [ "$(cat "$work/usr/bin/Murmova.ini")" = "${shipped%$'\n'}" ] ||
        fail "the file beside the program changed"
    [ "$(find "$work/usr/bin" -mindepth 1 | wc -l)" -eq 2 ] || fail "files appeared beside the program"
}

case "$mode" in
speech) check_speech ;;
meter) check_meter ;;
second-start) check_second_start ;;
second-start-startup-id) check_second_start "murmova-e2e-4321-host-murmova-0_TIME4242" ;;
settings) check_settings ;;
command-line)
    check_command_line
    check_bad_language
    check_unknown_option
    ;;
languages) check_languages ;;
no-display) check_no_display ;;
sound-failure) check_sound_failure ;;
installed) check_installed ;;
*)
    echo "unknown mode: $mode" >&2
    exit 2
    ;;
esac
echo "PASS: $mode"
