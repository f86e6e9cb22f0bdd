#!/usr/bin/env bash
# "Upload Dir", "alles kopieren" and "alles löschen" of a tree of small files against lftp's
# mirror -R, mirror and rm -r and against the floor (the same commands sent by the FTP client
# alone), on one local vsftpd in the same run; prints the times, their ratios, the time per file
# and the CPU time per file, with "Protokoll" ticked and unticked, in passive and active mode.
# The window is shown as a user has it: on an X server of its own (Xvfb) with the accessibility
# bridge on and an AT-SPI bus running, as on a desktop with a screen reader. Needs root (vsftpd
# locks its anonymous user into the test directory), lftp, Xvfb, dbus and at-spi2-core.
#
#   bench/walks/run.sh [files, default 1000] [directories, default 20] [runs, default 3] [bench_walks options]
#   bench/walks/run.sh flat      # time per file with 300 and 3,000 files ("Protokoll" ticked, passive)
#   bench/walks/run.sh 100 5 3 --rtt 30 --size 2048   # over the relay at 30 ms round trip (passive)
#
# BUILD_DIR chooses the build directory (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
. "$root/bench/window.sh"
window_bench walks bench_walks lftp

run() {
  dbus-run-session -- bash -c "$bus --launch-immediately >/dev/null 2>&1 & sleep 1; exec \"\$@\"" bench "$bench" "$@" \
    2> >(grep -v 'fd limit\|XDG_RUNTIME_DIR' >&2)
}

if [ "${1:-}" = flat ]; then
  for files in 300 3000; do
    run --files $files --dirs 10 --runs 3 --log on --mode passive
  done
  exit 0
fi
files=${1:-1000}
dirs=${2:-20}
runs=${3:-3}
shift $(( $# < 3 ? $# : 3 ))
run --files "$files" --dirs "$dirs" --runs "$runs" "$@"
