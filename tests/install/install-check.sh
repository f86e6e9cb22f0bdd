#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that every file a desktop needs is in
# its standard place and valid: the program, the shipped help text, the menu entry (which must
# pass desktop-file-validate), the icon in every size and the metainfo.
# Usage: install-check.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quarn-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

status=0
fail() { echo "FAIL: $*" >&2; status=1; }

[ -x "$prefix/bin/quarn" ] || fail "bin/quarn is missing or not executable"
[ -s "$prefix/share/quarn/Hilfe.txt" ] || fail "share/quarn/Hilfe.txt is missing"

desktop=$prefix/share/applications/de.quarn.Quarn.desktop
if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the menu entry"
  for line in "Name=Quarn" "Exec=quarn" "Icon=quarn" "Categories=Network;FileTransfer;"; do
    grep -qxF "$line" "$desktop" || fail "the menu entry lacks $line"
  done
  grep -qE '^Comment=.+' "$desktop" || fail "the menu entry has no comment"
else
  fail "share/applications/de.quarn.Quarn.desktop is missing"
fi

[ -s "$prefix/share/icons/hicolor/scalable/apps/quarn.svg" ] || fail "the scalable icon is missing"
for size in 16 22 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/quarn.png
  if [ -f "$png" ]; then
    # The PNG header's width and height, big-endian, at bytes 16 to 23.
    read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
      awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
    [ "$width x $height" = "$size x $size" ] || fail "the ${size}x${size} icon is ${width}x${height}"
  else
    fail "the ${size}x${size} icon is missing"
  fi
done

metainfo=$prefix/share/metainfo/de.quarn.Quarn.metainfo.xml
if [ -f "$metainfo" ]; then
  grep -q '<launchable type="desktop-id">de.quarn.Quarn.desktop</launchable>' "$metainfo" ||
    fail "the metainfo does not name the menu entry"
  grep -q '<screenshot' "$metainfo" || fail "the metainfo shows no screenshot"
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$metainfo" >/dev/null || fail "appstreamcli rejects the metainfo"
  fi
else
  fail "share/metainfo/de.quarn.Quarn.metainfo.xml is missing"
fi

exit $status
