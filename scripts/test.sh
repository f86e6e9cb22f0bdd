#!/usr/bin/env bash
# Builds Quarn with its tests and runs the whole suite, then builds and runs it once more under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" test

jobs=$(nproc)
status=0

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

exit $status
