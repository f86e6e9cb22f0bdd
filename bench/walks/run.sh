#!/usr/bin/env bash
# "Upload Dir", "alles kopieren" and "alles löschen" of a tree of small files against lftp's
# mirror -R, mirror and rm -r, on one local vsftpd (passive mode) in the same run; prints the
# times, their ratios and where Quarn's time goes. Needs root (vsftpd locks its anonymous user
# into the test directory) and lftp.
#
#   bench/walks/run.sh [files, default 1000] [directories, default 20] [runs, default 3]
#
# BUILD_DIR chooses the build directory (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
files=${1:-1000}
dirs=${2:-20}
runs=${3:-3}
command -v lftp >/dev/null || { echo "bench/walks: lftp is not installed (scripts/deps.sh)" >&2; exit 1; }
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target bench_walks -- -j2 >/dev/null
exec "$build/bench/walks/bench_walks" --files "$files" --dirs "$dirs" --runs "$runs"
