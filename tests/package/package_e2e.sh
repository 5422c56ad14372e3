#!/usr/bin/env bash
# The Debian package, built, checked, installed and used as a user would:
#
#   package_e2e.sh BUILD ARTIFACTS
#
# packs the build tree BUILD with CPack, requires lintian to find no errors and no binary
# built without Debian's hardening flags, installs the package with apt-get, starts
# /usr/bin/murmova as an ordinary user (nobody, with a home of its own, when run as root),
# types a volume, closes the window, and requires the setting in that user's
# ~/.config/murmova/Murmova.ini; the package is removed again however the test ends. Needs root or sudo without a password. Run it under scripts/with-virtual-audio and
# scripts/with-display. The lintian report and a screenshot go to ARTIFACTS.
set -euo pipefail
source "$(dirname "$0")/../../scripts/e2e-window.sh"

[ $# -eq 2 ] || {
    echo "usage: $0 BUILD ARTIFACTS" >&2
    exit 2
}
build="$1"
artifacts="$2"
mkdir -p "$artifacts"

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo -n true 2>/dev/null || {
        echo "FAIL: installing the package needs root or sudo without a password" >&2
        exit 1
    }
    sudo=(sudo -n)
fi
apt_get=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300)

if dpkg-query -W -f='${Status}' murmova 2>/dev/null | grep -q "install ok installed"; then
    echo "FAIL: murmova is installed already; this test installs and removes it" >&2
    exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/murmova-package.XXXXXX")"
chmod 755 "$work"
pid=""
installed=0
cleanup() {
    stop_pid "$pid"
    if [ "$installed" -eq 1 ]; then
        "${apt_get[@]}" remove murmova >"$work/remove.log" 2>&1 || cat "$work/remove.log" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if [ -f "$work/murmova.log" ]; then
        echo "--- program output (without the sound library's probing):" >&2
        grep -v -i -e '^ALSA lib' -e jack -e '^Cannot connect' "$work/murmova.log" >&2 || true
    fi
    exit 1
}

(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack did not build the package"; }
debs=("$work"/deb/murmova_*.deb)
deb="${debs[0]}"
[ -f "$deb" ] || fail "cpack made no murmova_*.deb"
echo "built $(basename "$deb")"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' ||
    fail "the dependencies were not computed from the binaries: $(dpkg-deb -f "$deb" Depends)"
for recommended in pavucontrol qt6-wayland; do
    dpkg-deb -f "$deb" Recommends | grep -qw "$recommended" ||
        fail "the package does not recommend $recommended: $(dpkg-deb -f "$deb" Recommends)"
done

# -I: the informational tags too, among which lintian reports a missing hardening flag
# (bind now, fortified functions).
lintian -I --fail-on error "$deb" >"$artifacts/lintian.txt" 2>&1 || {
    cat "$artifacts/lintian.txt" >&2
    fail "lintian reports errors"
}
echo "lintian: $(grep -c '^E:' "$artifacts/lintian.txt" || true) errors, $(grep -c '^W:' "$artifacts/lintian.txt" || true) warnings, $(grep -c '^I:' "$artifacts/lintian.txt" || true) informational"
! grep ' hardening-' "$artifacts/lintian.txt" >&2 || fail "lintian finds binaries built without Debian's hardening flags"

installed=1
(cd "$(dirname "$deb")" && "${apt_get[@]}" install "./$(basename "$deb")") >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "apt-get could not install the package"; }
for file in /usr/bin/murmova /usr/bin/murmova-render /usr/share/applications/murmova.desktop \
    /usr/share/icons/hicolor/48x48/apps/murmova.png /usr/share/man/man1/murmova.1.gz; do
    dpkg -S "$file" >/dev/null 2>&1 || fail "the package did not install $file"
done
/usr/bin/murmova-render --help >/dev/null || fail "the installed murmova-render does not run"

# The ordinary user: nobody with a home and a runtime folder of its own, reaching the display
# and the sound server of this test.
home="$work/home"
runtime="$work/runtime"
mkdir -p "$home" "$runtime"
chmod 700 "$runtime"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    chown nobody:nogroup "$home" "$runtime"
    chmod o+x "$VIRTUAL_AUDIO_DIR" "$(dirname "${PULSE_SERVER#unix:}")" \
        "$(dirname "$(dirname "${PULSE_SERVER#unix:}")")"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
"${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$runtime" \
    DISPLAY="$DISPLAY" PULSE_SERVER="$PULSE_SERVER" LANG=C.UTF-8 QT_QPA_PLATFORM=xcb \
    /usr/bin/murmova >"$work/murmova.log" 2>&1 &
pid=$!
window="$(wait_for_window '^Murmova')" || fail "the installed program's window did not appear"
client_geometry "$window"
[ "$WIDTH" -eq 522 ] && [ "$HEIGHT" -eq 414 ] ||
    fail "the client area is ${WIDTH}x${HEIGHT}, not 522x414"
sleep 1
# The volume edit is at 450, 210 (42 x 20): a first click selects its whole text.
xdotool mousemove --window "$window" 471 220 click 1
sleep 0.3
xdotool type --delay 60 "150"
sleep 0.3
import -window "$window" "$artifacts/package-installed.png"
xdotool key --clearmodifiers alt+F4
wait_for_exit "$pid" 20 || fail "the program did not end after its window was closed"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "the program ended with status $status"
settings="$home/.config/murmova/Murmova.ini"
[ -f "$settings" ] || fail "no settings file in the user's configuration: $settings"
grep -qx 'volume=150' "$settings" ||
    fail "the user's settings file does not hold the typed volume: $(cat "$settings")"
echo "PASS"
