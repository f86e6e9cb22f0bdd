#!/usr/bin/env bash
# Builds the Debian package quarn_<version>_<arch>.deb and prints its path.
# Usage: scripts/build-deb.sh [build directory]   (default: build-deb, a release build of its own;
# an existing build directory is used as it is configured)
# Install it with: sudo apt-get install ./build-deb/package/quarn_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$root/build-deb}")
"$root/scripts/deps.sh" run

if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTS=OFF -DQUARN_BENCH=OFF >/dev/null
fi
cmake --build "$dir" --target quarn
rm -rf "$dir/package"
(cd "$dir" && cpack -G DEB -B "$dir/package" >/dev/null)
deb=$(find "$dir/package" -maxdepth 1 -name 'quarn_*.deb' -print -quit)
[ -n "$deb" ] || { echo "cpack made no package" >&2; exit 1; }
echo "$deb"
