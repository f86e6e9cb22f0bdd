#!/usr/bin/env bash
# Builds the Debian package from the build directory, installs it with apt-get, starts the
# installed program offscreen as an unprivileged user until it has set up that user's
# configuration directory, closes it with SIGTERM as a session's end would, checks that it wrote
# its settings there, and purges the package again, checking that every file it installed is gone.
# Needs root; skipped (exit 77) without it, and on a machine where a quarn package is already
# installed, which it leaves alone. One run at a time on a machine, whatever the build directory.
# Usage: deb-check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2

skip() {
  echo "SKIP: $*"
  if [ -n "${QUARN_SKIPPED_LOG:-}" ]; then echo deb_package >>"$QUARN_SKIPPED_LOG"; fi
  exit 77
}
if [ "$(id -u)" -ne 0 ]; then
  skip "installing a package needs root"
fi
exec 9>/run/lock/quarn-deb-check.lock
flock 9
if dpkg-query -W -f='${Status}' quarn 2>/dev/null | grep -q "install ok installed"; then
  skip "a quarn package is installed on this machine; it is left alone"
fi

work=$(mktemp -d /tmp/quarn-deb-check.XXXXXX)
chmod 755 "$work"
pid=
installed=
apt_options=(-y -q -o DPkg::Lock::Timeout=300)
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  if [ -n "$installed" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge "${apt_options[@]}" quarn >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# A build of its own beside the tests' build, with the package's hardening flags.
deb=$("$src/scripts/build-deb.sh" "$build/deb-package" | tail -n 1)
[ -f "$deb" ] || { echo "FAIL: no package built" >&2; exit 1; }
cp "$deb" "$work/"
deb=$work/$(basename "$deb")

# Debian's own check of the package: no error and no warning.
if ! command -v lintian >/dev/null; then
  fail "lintian is not installed (scripts/deps.sh test installs it)"
else
  lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian reports problems"; }
  grep -E '^[EW]: ' "$work/lintian.log" >&2 && fail "lintian reports errors or warnings"
fi

# The libraries the program links, the window system plugins and Qt's German texts.
depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6keychain1 qt6-qpa-plugins qt6-translations-l10n \
  libqt6sql6-sqlite; do
  grep -qE "(^|, )$p( |,|$)" <<<"$depends" || fail "the package does not depend on $p: $depends"
done

installed=yes
DEBIAN_FRONTEND=noninteractive apt-get install "${apt_options[@]}" "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; echo "FAIL: the package does not install" >&2; exit 1; }
# What the package put on the machine: its files, not the directories it shares with others.
dpkg -L quarn | while read -r path; do
  if [ -f "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done >"$work/files"
for path in /usr/bin/quarn /usr/share/quarn/Hilfe.txt /usr/share/applications/de.quarn.Quarn.desktop \
  /usr/share/metainfo/de.quarn.Quarn.metainfo.xml /usr/share/icons/hicolor/scalable/apps/quarn.svg \
  /usr/share/icons/hicolor/48x48/apps/quarn.png /usr/share/man/man1/quarn.1.gz /usr/share/doc/quarn/copyright \
  /usr/share/doc/quarn/changelog.gz; do
  grep -qxF "$path" "$work/files" || fail "the package does not install $path"
done

# A normal user with a home of their own, no display and no session bus.
home=$work/home
mkdir "$home"
chown nobody:nogroup "$home"
# setpriv and env replace themselves, so that a background start's $! is the program itself.
as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env --
  env HOME="$home" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent)
"${as_user[@]}" /usr/bin/quarn --version | grep -qxF "Quarn 1.0" || fail "the installed program does not answer --version"

config=$home/.config/Quarn
"${as_user[@]}" /usr/bin/quarn >"$work/quarn.log" 2>&1 9>&- &
pid=$!
# The program copies the help text into the configuration directory as it starts; from then on
# a SIGTERM closes its window. Wait for that, or for the program's end.
for _ in $(seq 600); do
  [ -f "$config/Hilfe.txt" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -f "$config/Hilfe.txt" ]; then
  kill -TERM "$pid"
  rc=0
  wait "$pid" || rc=$?
  pid=
  [ "$rc" -eq 0 ] || fail "the program ended with $rc after SIGTERM"
  [ -f "$config/Quarn.ini" ] || fail "no Quarn.ini in the user's configuration directory"
  grep -q '^\[FORM\]' "$config/Quarn.ini" 2>/dev/null || fail "the layout was not saved on SIGTERM"
  cmp -s "$config/Hilfe.txt" /usr/share/quarn/Hilfe.txt || fail "the help text was not copied as shipped"
  [ "$(stat -c %U "$config/Quarn.ini" 2>/dev/null)" = nobody ] || fail "Quarn.ini does not belong to the user"
  [ ! -e /usr/bin/Quarn.ini ] || fail "the program wrote beside itself"
else
  fail "the installed program did not set up the configuration directory"
  cat "$work/quarn.log" >&2
fi

DEBIAN_FRONTEND=noninteractive apt-get purge "${apt_options[@]}" quarn >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "the package does not purge"; }
installed=
while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then fail "$path is left after purging"; fi
done <"$work/files"
[ ! -e /usr/share/quarn ] || fail "/usr/share/quarn is left after purging"

exit $status
