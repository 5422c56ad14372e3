#!/usr/bin/env bash
# What `cmake --install` puts where, checked with the tools Debian checks with:
#
#   install_layout.sh BUILD VERSION
#
# installs the build tree BUILD into a scratch folder below /usr and checks the programs, the
# desktop entry (valid, one main category), the icons (hicolor sizes and scalable), the
# AppStream metadata (valid), the manual pages (compressed without a time stamp, formatted
# without warnings), that the changelog and the metadata name VERSION as the latest, and that
# the copyright file (machine-readable) and the metadata give the program the same licence.
set -euo pipefail

[ $# -eq 2 ] || {
    echo "usage: $0 BUILD VERSION" >&2
    exit 2
}
build="$1"
version="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/murmova-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

DESTDIR="$work/root" cmake --install "$build" --prefix /usr >"$work/install.log" ||
    { cat "$work/install.log" >&2; exit 1; }
usr="$work/root/usr"

for program in murmova murmova-render; do
    [ -x "$usr/bin/$program" ] || fail "bin/$program is not installed"
done

desktop="$usr/share/applications/murmova.desktop"
if [ -f "$desktop" ]; then
    desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
    # A menu lists an entry under each main category it names.
    main="$(sed -n 's/^Categories=//p' "$desktop" | tr ';' '\n' | grep -c -x -E \
        'AudioVideo|Audio|Video|Development|Education|Game|Graphics|Network|Office|Science|Settings|System|Utility' || true)"
    [ "$main" -eq 1 ] || fail "the desktop entry names $main main categories, not one"
    grep -qx 'Icon=murmova' "$desktop" || fail "the desktop entry does not name the icon murmova"
else
    fail "share/applications/murmova.desktop is not installed"
fi

hicolor="$usr/share/icons/hicolor"
for size in 16 32 48 64 128 256; do
    icon="$hicolor/${size}x${size}/apps/murmova.png"
    if [ -f "$icon" ]; then
        found="$(identify -format '%m %wx%h' "$icon")"
        [ "$found" = "PNG ${size}x${size}" ] || fail "${size}x${size}/apps/murmova.png is $found"
    else
        fail "the ${size}x${size} icon is not installed"
    fi
done
svg="$hicolor/scalable/apps/murmova.svg"
if [ -f "$svg" ]; then
    rsvg-convert --width=96 --height=96 --format=png --output="$work/svg.png" "$svg" ||
        fail "the scalable icon does not render"
    ! grep -q '@' "$svg" || fail "the scalable icon holds an unfilled template variable"
else
    fail "the scalable icon is not installed"
fi

metainfo=("$usr"/share/metainfo/*.metainfo.xml)
if [ -f "${metainfo[0]}" ]; then
    appstreamcli validate --no-net "${metainfo[0]}" || fail "the AppStream metadata is not valid"
    grep -q '<launchable type="desktop-id">murmova.desktop</launchable>' "${metainfo[0]}" ||
        fail "the AppStream metadata does not launch murmova.desktop"
    latest="$(grep -o -m 1 '<release version="[^"]*"' "${metainfo[0]}" | cut -d '"' -f 2)"
    [ "$latest" = "$version" ] || fail "the AppStream metadata's latest release is $latest, not $version"
else
    fail "no AppStream metadata is installed in share/metainfo"
fi

for program in murmova murmova-render; do
    page="$usr/share/man/man1/$program.1.gz"
    if [ -f "$page" ]; then
        gzip -t "$page" || fail "$program.1.gz is not a valid gzip file"
        # gzip -n: no name and a zero time stamp (bytes 4 to 7), so builds are reproducible.
        [ "$(od -An -tu4 -j4 -N4 "$page" | tr -d ' ')" = 0 ] || fail "$program.1.gz has a time stamp"
        warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
        [ -z "$warnings" ] || fail "$program.1 formats with warnings: $warnings"
        zcat "$page" | grep -q "^\.SH NAME" || fail "$program.1 has no NAME section"
    else
        fail "the manual page $program.1.gz is not installed"
    fi
done

doc="$usr/share/doc/murmova"
if [ -s "$doc/copyright" ]; then
    # Debian's machine-readable format, every paragraph well formed; its licence of the
    # program and the AppStream metadata's must be the same one.
    program_license="$(/usr/bin/python3 - "$doc/copyright" <<'PYTHON'
import sys
from debian.copyright import Copyright
with open(sys.argv[1], encoding="utf-8") as f:
    print(Copyright(f, strict=True).find_files_paragraph("murmova").license.synopsis)
PYTHON
)" || fail "share/doc/murmova/copyright is not in Debian's machine-readable format"
    [ "$program_license" = "GPL-3+" ] || fail "the copyright file licenses the program under '$program_license'"
    grep -q '<project_license>GPL-3.0-or-later</project_license>' "${metainfo[0]}" ||
        fail "the AppStream metadata does not name the project licence GPL-3.0-or-later"
else
    fail "share/doc/murmova/copyright is not installed"
fi
if [ -f "$doc/changelog.gz" ]; then
    latest="$(zcat "$doc/changelog.gz" | head -n 1 | sed -n 's/^murmova (\([^)]*\)).*/\1/p')"
    [ "$latest" = "$version" ] || fail "the changelog's latest entry is $latest, not $version"
else
    fail "share/doc/murmova/changelog.gz is not installed"
fi

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
