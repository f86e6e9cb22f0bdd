#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each one in turn.
#
#   fuzz.sh [runs] [target...]
#
# runs: inputs per target (default 10000000); targets: all of tests/fuzz by default. Each target
# keeps its corpus in build-fuzz/corpus/<target>, starting from tests/fuzz/seeds/<target>, and
# writes what breaks it to build-fuzz/crashes/<target>/. Exits non-zero when any target crashes,
# fails a check or hangs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
runs=${1:-10000000}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(fuzz_listing fuzz_hostport fuzz_ini fuzz_blocklist)
  for optional in fuzz_reply fuzz_passive; do
    [ -f "$root/tests/fuzz/$optional.cpp" ] && targets+=("$optional")
  done
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DQUARN_FUZZ=ON -DQUARN_TESTS=ON -DQUARN_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
nice -n 10 cmake --build "$build" --target "${targets[@]}" -j "${QUARN_FUZZ_JOBS:-2}"

# A smaller quarantine than ASan's 256 MB: over millions of inputs the freed blocks it holds
# and the allocator's caches otherwise grow past libFuzzer's memory limit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  crashes="$build/crashes/$target"
  mkdir -p "$corpus" "$crashes"
  echo "== $target: $runs inputs"
  options=()
  # A settings file of a few lines tells as much as a long one, and each input is read several
  # times over: kept short, the INI target gets through its inputs in reasonable time.
  [ "$target" = fuzz_ini ] && options+=(-max_len=1024)
  # A listing line is a name of at most 255 bytes behind some dozens of bytes of fields: past
  # 1 KiB only the name grows, and each input is read five ways over.
  [ "$target" = fuzz_listing ] && options+=(-max_len=1024)
  # The block list target checks each input against a table of every pattern prefix by every
  # name prefix; a pattern and a name of a few hundred characters (a file name has at most 255
  # bytes) reach every case and keep the table small.
  [ "$target" = fuzz_blocklist ] && options+=(-max_len=512)
  # New inputs go to the first directory; the seeds in the source tree are only read.
  # (libFuzzer gives up at once on a directory that is not there.)
  seeds=()
  [ -d "$root/tests/fuzz/seeds/$target" ] && seeds+=("$root/tests/fuzz/seeds/$target")
  if ! nice -n 10 "$build/tests/fuzz/$target" -runs="$runs" -timeout=30 -print_final_stats=1 "${options[@]}" \
    -artifact_prefix="$crashes/" "$corpus" "${seeds[@]}"; then
    echo "== $target FAILED: see $crashes" >&2
    status=1
  fi
done
exit $status
