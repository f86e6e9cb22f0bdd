#!/usr/bin/env bash
# Builds Quarn with its tests and runs the whole suite, then builds and runs it once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, the tests that start threads (label `threads`)
# under ThreadSanitizer, and builds the fuzz targets and runs each one briefly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" test

jobs=$(nproc)
status=0

# On CI (CI set, as .ci/run sets it) every test must run: one that skipped (the tests
# name themselves in Testing/skipped-tests.txt of their build directory) fails the run, unless
# it is listed here with the reason it may not run there. None is.
allowed_skips=()
skip_logs=("$root/build/Testing/skipped-tests.txt" "$root/build-asan/Testing/skipped-tests.txt"
  "$root/build-tsan/Testing/skipped-tests.txt")
rm -f "${skip_logs[@]}"
check_skips() {
  local rc=$? name allowed bad=()
  [ -n "${CI:-}" ] || return 0
  for log in "${skip_logs[@]}"; do
    [ -f "$log" ] || continue
    while read -r name; do
      allowed=no
      for a in "${allowed_skips[@]}"; do [ "$a" = "$name" ] && allowed=yes; done
      [ "$allowed" = yes ] || bad+=("$name ($(basename "$(dirname "$(dirname "$log")")"))")
    done <"$log"
  done
  if ((${#bad[@]})); then
    echo "== tests that skipped on CI, where they must run: ${bad[*]}" >&2
    exit 1
  fi
  exit "$rc"
}
trap check_skips EXIT

echo "== build"
"$root/scripts/build.sh" "$root/build" -DQUARN_TESTS=ON -DQUARN_BENCH=ON -DQUARN_SANITIZE=OFF
echo "== tests"
(cd "$root/build" && ctest --output-on-failure -j "$jobs") || status=1

echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer)"
"$root/scripts/build.sh" "$root/build-asan" -DQUARN_SANITIZE=ON -DQUARN_TESTS=ON -DQUARN_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The Debian package is checked once, from the normal build.
(cd "$root/build-asan" && ctest --output-on-failure -j "$jobs" -LE deb) || status=1

echo "== build (ThreadSanitizer, the tests labelled threads)"
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DQUARN_TSAN=ON -DQUARN_TESTS=ON -DQUARN_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Each test's executable bears its name; only those are built.
tsan_tests=$(cd "$root/build-tsan" && ctest -N -L threads 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: //p')
cmake --build "$root/build-tsan" --target $tsan_tests
echo "== tests (ThreadSanitizer)"
# die_after_fork=0: the tests start their servers through QProcess from a process that has
# threads; the child only sets itself up and execs. tests/tsan.supp says what of Qt is ignored.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$root/tests/tsan.supp"
(cd "$root/build-tsan" && ctest --output-on-failure -j "$jobs" -L threads) || status=1

echo "== fuzz targets (built, and a short run of each over its seeds)"
# Every target is built and fed some 100000 inputs, so that a target that no longer builds or breaks
# on the first inputs fails the suite; the long runs are scripts/fuzz.sh's own. fuzz.sh sets the
# sanitizers' options for fuzzing itself, and its output (every new input found) goes to a log.
mkdir -p "$root/build-fuzz"
fuzz_log="$root/build-fuzz/fuzz.log"
if (unset ASAN_OPTIONS UBSAN_OPTIONS; QUARN_FUZZ_JOBS=${QUARN_FUZZ_JOBS:-$jobs} "$root/scripts/fuzz.sh" 100000) \
    >"$fuzz_log" 2>&1; then
  grep -E '^(== |Done )' "$fuzz_log"
else
  tail -n 80 "$fuzz_log"
  echo "== fuzz targets FAILED: see $fuzz_log" >&2
  status=1
fi

exit $status
