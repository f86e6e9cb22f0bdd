#!/usr/bin/env bash
# Downloads and uploads a large file over loopback from vsftpd (passive mode) with Quarn's FTP
# client component and with curl in the same run, and prints the time ratios and peak memory.
# Needs root (vsftpd locks its anonymous user into the test directory).
#
#   bench/ftp/run.sh [size in MiB, default 512] [rounds, default 5] [tls]
#
# With "tls" both peers use explicit FTP over TLS (curl with --ssl-reqd).
#
# BUILD_DIR chooses the build directory (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
size=${1:-512}
rounds=${2:-5}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target bench_ftp >/dev/null
tls=()
if [ "${3:-}" = tls ]; then tls=(--tls); fi
exec "$build/bench/ftp/bench_ftp" run --size-mib "$size" --rounds "$rounds" "${tls[@]}"
