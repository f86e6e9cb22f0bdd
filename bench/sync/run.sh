#!/usr/bin/env bash
# The synchronisation "Abgleich" against lftp's mirror -R on one local vsftpd in the same run:
# publishing 1,000 small files and 64 large ones to an empty server, fetching the small ones into
# an empty directory (`fetch`), comparing 10,000 unchanged files, and one changed file among them,
# comparing 1,000 unchanged files in 100 directories (`wide`, for --rtt 30), and the plan of a
# first publish of 3,000 files (`first`); prints the times (medians) and their ratios.
# The window is shown as a user has it: on an X server of its own (Xvfb) with the accessibility
# bridge on and an AT-SPI bus running, as on a desktop with a screen reader. Needs root (vsftpd
# locks its anonymous user into the test directory), lftp, Xvfb, dbus and at-spi2-core.
#
#   bench/sync/run.sh [small|fetch|large|compare|changed|wide|first|all, default all] [runs, default 3] [bench_sync options]
#   bench/sync/run.sh small 3 --rtt 30 --files 200 --dirs 10   # over the relay at 30 ms round trip
#   bench/sync/run.sh wide 3 --rtt 30
#   bench/sync/run.sh fetch 3 --rtt 30 --files 200 --dirs 10
#
# BUILD_DIR chooses the build directory (default: build). PERF=file records a profile of Quarn
# (perf record -g) into that file.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
. "$root/bench/window.sh"
window_bench sync bench_sync lftp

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
