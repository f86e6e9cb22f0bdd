#!/usr/bin/env bash
# Reading a directory of 50,000 files into the file list ("archiv" set, every file tested for its
# archive mark) against `ls -la` on the same directory, in the same run. Target: ratio <= 3.
#
#   BUILD_DIR=<build dir> bench/files/run.sh
#
# COUNT (50000), RUNS (10) and MARKED_EVERY (0: no file marked, all listed) can be set.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:?set BUILD_DIR to a build directory of your own}
COUNT=${COUNT:-50000}
RUNS=${RUNS:-10}
MARKED_EVERY=${MARKED_EVERY:-0}

[ -f "$BUILD_DIR/build.ninja" ] || cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja >/dev/null
ninja -C "$BUILD_DIR" -j2 bench_filelist >/dev/null
BENCH="$BUILD_DIR/bench/files/bench_filelist"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
DIR="$WORK/files"
export QT_QPA_PLATFORM=offscreen
"$BENCH" --dir "$DIR" --create --count "$COUNT" --marked-every "$MARKED_EVERY" --runs 0

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ls -la "$DIR" >/dev/null # warm up
if command -v hyperfine >/dev/null; then
    hyperfine --warmup 2 --runs "$RUNS" --export-json "$WORK/ls.json" "ls -la '$DIR' > /dev/null" >/dev/null
    ls_ms=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][0]['median'] * 1000)" "$WORK/ls.json")
else
    ls_ms=$(for _ in $(seq "$RUNS"); do
        t0=$(date +%s%N); ls -la "$DIR" >/dev/null; t1=$(date +%s%N)
        awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", (b - a) / 1e6 }'
    done | median)
fi

result=$("$BENCH" --dir "$DIR" --runs "$RUNS")
list_ms=$(sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p' <<<"$result")

echo "files:            $COUNT, archive flag cleared on every k-th, k = $MARKED_EVERY (0: none)"
echo "file list:        $result"
echo "ls -la (median):  ${ls_ms} ms"
echo "file list/ls -la: $(awk -v a="$list_ms" -v b="$ls_ms" 'BEGIN { printf "%.2f", a / b }') (target <= 3)"
