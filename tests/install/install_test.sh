#!/usr/bin/env bash
# Installs the build into a temporary root (DESTDIR) and checks what a Linux
# desktop needs: both programs in bin, a valid menu entry that starts the
# installed window program, and its icon in the hicolor theme. Nothing else
# is installed. Runs no installed program.
#
#   install_test.sh CMAKE BUILD_DIR
set -euo pipefail

cmake=$1
build=$2
root=$(mktemp -d /tmp/locator-install.XXXXXX)
trap 'rm -rf "$root"' EXIT
fail() {
    echo "install_test: $*" >&2
    exit 1
}

DESTDIR=$root "$cmake" --install "$build" --prefix /usr >/dev/null

prefix=$root/usr
entry=$prefix/share/applications/wemp-locator.desktop
icon=$prefix/share/icons/hicolor/256x256/apps/wemp-locator.png
for program in wemp-locator locator-console; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program missing or not executable"
done
[ -f "$entry" ] || fail "menu entry missing"
[ -f "$icon" ] || fail "icon missing"

expected=$(printf '%s\n' "$prefix/bin/locator-console" "$prefix/bin/wemp-locator" "$entry" "$icon" |
    sort)
installed=$(find "$root" -type f | sort)
[ "$installed" = "$expected" ] || fail "installed files differ:"$'\n'"$installed"

# Hints count too: the entry is kept free of every remark the checker makes.
remarks=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $remarks"
[ -z "$remarks" ] || fail "desktop-file-validate: $remarks"

value() { sed -n "s/^$1=//p" "$entry"; }
[ "$(value Type)" = Application ] || fail "Type is not Application"
[ "$(value Name)" = "Wemp Locator Tool" ] || fail "Name is not the window's title"
exec_program=$(value Exec | cut -d' ' -f1)
[ -x "$prefix/bin/$exec_program" ] || fail "Exec names $exec_program, which is not installed"
[ "$(value Icon)" = "$(basename "$icon" .png)" ] || fail "Icon does not name the installed icon"

# A PNG of 256 by 256 pixels, as its directory says.
/usr/bin/python3 - "$icon" <<'PY' || fail "icon is no 256x256 PNG"
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
assert struct.unpack(">II", data[16:24]) == (256, 256)
PY
echo "install_test: $(echo "$installed" | wc -l) files installed and checked"
