#!/usr/bin/env bash
# "Upload Dir", "alles kopieren" and "alles löschen" of a tree of small files against lftp's
# mirror -R, mirror and rm -r and against the floor (the same commands sent by the FTP client
# alone), on one local vsftpd in the same run; prints the times, their ratios, the time per file
# and where Quarn's time goes, with "Protokoll" ticked and unticked, in passive and active mode.
# The window is shown as a user has it: on an X server of its own (Xvfb) with the accessibility
# bridge on and an AT-SPI bus running, as on a desktop with a screen reader. Needs root (vsftpd
# locks its anonymous user into the test directory), lftp, Xvfb, dbus and at-spi2-core.
#
#   bench/walks/run.sh [files, default 1000] [directories, default 20] [runs, default 3] [bench_walks options]
#   bench/walks/run.sh flat      # time per file with 300 and 3,000 files ("Protokoll" ticked, passive)
#
# BUILD_DIR chooses the build directory (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
for tool in lftp Xvfb dbus-run-session; do
  command -v $tool >/dev/null || { echo "bench/walks: $tool is not installed (scripts/deps.sh)" >&2; exit 1; }
done
bus=/usr/libexec/at-spi-bus-launcher
[ -x $bus ] || { echo "bench/walks: $bus is missing (at-spi2-core)" >&2; exit 1; }
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target bench_walks -- -j2 >/dev/null
bench="$build/bench/walks/bench_walks"

# A display of its own: the first free one from :90 on.
display=90
while [ -e /tmp/.X11-unix/X$display ] || [ -e /tmp/.X$display-lock ]; do display=$((display + 1)); done
Xvfb :$display -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$display ] && break; sleep 0.1; done
export DISPLAY=:$display QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1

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
