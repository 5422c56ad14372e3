#!/usr/bin/env bash
# The program on a screen of two device pixels per logical pixel (QT_SCALE_FACTOR=2):
#
#   high_density_e2e.sh MURMOVA PICTURES ARTIFACTS
#
# The window covers twice its logical size in screen pixels, and the background and the
# recording indicator show their twice-size pictures (PICTURES/<id>@2x.png) pixel for pixel,
# not the plain ones enlarged. Run it under scripts/with-virtual-audio and scripts/with-display
# on a screen larger than 1044 x 828 (WITH_DISPLAY_SCREEN). The screenshot goes to
# ARTIFACTS/high-density.png.
set -euo pipefail
source "$(dirname "$0")/../../scripts/e2e-window.sh"

[ $# -eq 3 ] || {
    echo "usage: $0 MURMOVA PICTURES ARTIFACTS" >&2
    exit 2
}
program="$1"
pictures="$2"
artifacts="$3"
mkdir -p "$artifacts"

work="$(mktemp -d "${TMPDIR:-/tmp}/murmova-hidpi.XXXXXX")"
pid=""
cleanup() {
    stop_pid "$pid"
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    grep -v -i -e '^ALSA lib' -e jack "$work/murmova.log" >&2 || true
    exit 1
}

# The settings file is written beside the executable: a copy keeps this run apart.
cp "$program" "$work/murmova"
# In Japanese, whose pictures PICTURES holds, whatever the desktop's language.
QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 "$work/murmova" --language ja >"$work/murmova.log" 2>&1 &
pid=$!
window="$(wait_for_window '^Murmova')" || fail "the main window did not appear"
client_geometry "$window"
[ "$WIDTH" -eq 1044 ] && [ "$HEIGHT" -eq 828 ] ||
    fail "the client area is ${WIDTH}x${HEIGHT}, not twice 522x414"
sleep 1
# The window's own contents: its corner is the client area's, whatever the frame adds.
import -window "$window" "$work/shot.png"
cp "$work/shot.png" "$artifacts/high-density.png"

# Areas in logical pixels: the background around the label 音量, between the recording
# indicator and the volume slider, and the whole recording indicator (button 1020 at 77, 81;
# its picture 130 fills it from the top).
while read -r name id x y px py w h; do
    differing="$(differing_pixels "$work/shot.png" $((2 * x)) $((2 * y)) \
        "$pictures/$id@2x.png" $((2 * px)) $((2 * py)) $((2 * w)) $((2 * h)))"
    echo "$name: $differing of $((4 * w * h)) pixels differ from the twice-size picture"
    [ "$differing" -lt $((w * h / 25)) ] ||
        fail "$name does not show its twice-size picture ($differing pixels differ)"
done <<'AREAS'
background 129 205 205 205 205 60 25
recording-indicator 130 77 81 0 0 124 142
AREAS
echo "PASS"
