#!/usr/bin/env bash
# Connecting with TLS from the main window (the click on "Verbinden" until the remote listing is
# shown) against curl's TLS login and the same listing, on one local vsftpd in the same run;
# prints the medians and their ratio. The window is shown as a user has it: on an X server of its
# own (Xvfb), with the accessibility bus running and a keyring for the password, in a private
# session (tests/settings/with-keyring.sh) that never touches the user's own. Needs root (vsftpd
# locks its anonymous user into the test directory), curl, Xvfb, dbus, gnome-keyring and
# at-spi2-core.
#
#   bench/connect/run.sh [runs, default 7] [entries of the listing, default 50]
#
# BUILD_DIR chooses the build directory (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
. "$root/bench/window.sh"
window_bench connect bench_connect curl gnome-keyring-daemon

"$root/tests/settings/with-keyring.sh" keyring bash -c '
  export DISPLAY=:'$display' QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
  '$bus' --launch-immediately >/dev/null 2>&1 &
  sleep 1
  exec "$@"' bench "$bench" --runs "${1:-7}" --files "${2:-50}" \
  2> >(grep -v "fd limit\|XDG_RUNTIME_DIR" >&2)
