#!/usr/bin/env bash
# The synchronisation "Abgleich" against lftp's mirror -R on one local vsftpd in the same run:
# publishing 1,000 small files and 64 large ones to an empty server, comparing 10,000 unchanged
# files, and one changed file among them; prints the times (medians) and their ratios.
# The window is shown as a user has it: on an X server of its own (Xvfb) with the accessibility
# bridge on and an AT-SPI bus running, as on a desktop with a screen reader. Needs root (vsftpd
# locks its anonymous user into the test directory), lftp, Xvfb, dbus and at-spi2-core.
#
#   bench/sync/run.sh [small|large|compare|changed|all, default all] [runs, default 3] [bench_sync options]
#
# BUILD_DIR chooses the build directory (default: build). PERF=file records a profile of Quarn
# (perf record -g) into that file.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
for tool in lftp Xvfb dbus-run-session; do
  command -v $tool >/dev/null || { echo "bench/sync: $tool is not installed (scripts/deps.sh)" >&2; exit 1; }
done
bus=/usr/libexec/at-spi-bus-launcher
[ -x $bus ] || { echo "bench/sync: $bus is missing (at-spi2-core)" >&2; exit 1; }
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target bench_sync -- -j2 >/dev/null
bench="$build/bench/sync/bench_sync"

# A display of its own: the first free one from :90 on.
display=90
while [ -e /tmp/.X11-unix/X$display ] || [ -e /tmp/.X$display-lock ]; do display=$((display + 1)); done
Xvfb :$display -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$display ] && break; sleep 0.1; done
export DISPLAY=:$display QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1

profile=()
if [ -n "${PERF:-}" ]; then
  command -v perf >/dev/null || { echo "bench/sync: perf is not installed" >&2; exit 1; }
  profile=(perf record ${PERF_OPTIONS:--g} -o "$PERF" --)
fi
case=${1:-all}
runs=${2:-3}
shift $(( $# < 2 ? $# : 2 ))
dbus-run-session -- bash -c "$bus --launch-immediately >/dev/null 2>&1 & sleep 1; exec \"\$@\"" bench \
  "${profile[@]}" "$bench" --case "$case" --runs "$runs" "$@" 2> >(grep -v 'fd limit\|XDG_RUNTIME_DIR' >&2)
