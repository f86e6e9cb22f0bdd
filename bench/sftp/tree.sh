#!/usr/bin/env bash
# "syncron" (publishing 1,000 files of 2 KB in 20 directories, 4 connections) and "Upload Dir" of
# the same tree over SFTP from the main window, against `lftp mirror -R --parallel=4` over
# sftp:// and `sftp -b` with `put -r`, on one local sshd in the same run; prints the times
# (medians), their ratios and the spread of the ratios over the runs. The window is shown as a
# user has it: on an X server of its own (Xvfb) with the accessibility bridge on and an AT-SPI bus
# running. Needs root (the sshd fixture makes its test users), lftp, Xvfb, dbus and at-spi2-core.
#
#   bench/sftp/tree.sh [sync|upload|all, default all] [runs, default 3] [bench_sftptree options]
#   bench/sftp/tree.sh all 3 --rtt 30 --mbit 100   # over the relay at 30 ms round trip, 100 Mbit/s
#
# BUILD_DIR chooses the build directory (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
. "$root/bench/window.sh"
window_bench sftp bench_sftptree lftp

case=${1:-all}
runs=${2:-3}
shift $(( $# < 2 ? $# : 2 ))
dbus-run-session -- bash -c "$bus --launch-immediately >/dev/null 2>&1 & sleep 1; exec \"\$@\"" bench \
  "$bench" --case "$case" --runs "$runs" "$@" 2> >(grep -v 'fd limit\|XDG_RUNTIME_DIR' >&2)
