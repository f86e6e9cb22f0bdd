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
for tool in curl Xvfb dbus-run-session gnome-keyring-daemon; do
  command -v $tool >/dev/null || { echo "bench/connect: $tool is not installed (scripts/deps.sh)" >&2; exit 1; }
done
bus=/usr/libexec/at-spi-bus-launcher
[ -x $bus ] || { echo "bench/connect: $bus is missing (at-spi2-core)" >&2; exit 1; }
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target bench_connect -- -j2 >/dev/null
bench="$build/bench/connect/bench_connect"

# A display of its own: the first free one from :90 on.
display=90
while [ -e /tmp/.X11-unix/X$display ] || [ -e /tmp/.X$display-lock ]; do display=$((display + 1)); done
Xvfb :$display -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$display ] && break; sleep 0.1; done

"$root/tests/settings/with-keyring.sh" keyring bash -c '
  export DISPLAY=:'$display' QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
  '$bus' --launch-immediately >/dev/null 2>&1 &
  sleep 1
  exec "$@"' bench "$bench" --runs "${1:-7}" --files "${2:-50}" \
  2> >(grep -v "fd limit\|XDG_RUNTIME_DIR" >&2)
