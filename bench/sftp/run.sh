#!/usr/bin/env bash
# Downloads and uploads a large file over loopback from OpenSSH's sshd with Quarn's SFTP client
# component and with OpenSSH's sftp (batch mode) in the same run, and prints the time ratios and
# peak memory. Needs root (the sshd fixture makes its test users).
#
#   bench/sftp/run.sh [size in MiB, default 512] [rounds, default 3]
#
# BUILD_DIR chooses the build directory (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
size=${1:-512}
rounds=${2:-3}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target bench_sftp >/dev/null
exec "$build/bench/sftp/bench_sftp" run --size-mib "$size" --rounds "$rounds"
