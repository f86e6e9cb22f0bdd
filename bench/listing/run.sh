#!/usr/bin/env bash
# Opening a remote directory of 100,000 entries in the main window (from CWD to the sorted list
# painted) against curl fetching the same listing from the same server, in the same run.
# Target: ratio <= 1.5, both for opening it from a small directory and for opening it again
# while the list already holds it.
#
#   BUILD_DIR=<build dir> bench/listing/run.sh [--server vsftpd|pyftpdlib] [--runs N] [--count N]
#
# vsftpd (the default) needs root; pyftpdlib does not.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:?set BUILD_DIR to a build directory of your own}

[ -f "$BUILD_DIR/build.ninja" ] || cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja >/dev/null
ninja -C "$BUILD_DIR" -j2 bench_listing >/dev/null
export QT_QPA_PLATFORM=offscreen
exec "$BUILD_DIR/bench/listing/bench_listing" "$@"
