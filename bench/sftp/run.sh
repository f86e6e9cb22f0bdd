#!/usr/bin/env bash
# Downloads and uploads a large file over loopback from OpenSSH's sshd with Quarn's SFTP client
# component and with OpenSSH's sftp (batch mode) in the same run, and prints the time ratios and
# peak memory. Needs root (the sshd fixture makes its test users).
#
#   bench/sftp/run.sh [size in MiB, default 512] [rounds, default 3] [--rtt MS] [--mbit N]
#   bench/sftp/run.sh 64 3 --rtt 30 --mbit 100   # a far server behind a 100 Mbit/s link
#
# With --rtt both peers go through the relay of the test fixtures, which holds each chunk back by
# half that time in each direction: how far the requests in flight carry over a long link. --mbit
# caps each direction of the relayed connection at that rate.
#
# BUILD_DIR chooses the build directory (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
size=512
rounds=3
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then size=$1; shift; fi
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then rounds=$1; shift; fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
nice -n 19 cmake --build "$build" --target bench_sftp -- -j2 >/dev/null
exec "$build/bench/sftp/bench_sftp" run --size-mib "$size" --rounds "$rounds" "$@"
