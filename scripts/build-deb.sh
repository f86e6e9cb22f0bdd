#!/usr/bin/env bash
# Builds the Debian package quarn_<version>_<arch>.deb and prints its path.
# Usage: scripts/build-deb.sh [build directory]   (default: build-deb, a build of its own with
# Debian's hardening flags; an existing build directory is used as it is configured)
# Install it with: sudo apt-get install ./build-deb/package/quarn_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$root/build-deb}")
"$root/scripts/deps.sh" run

if [ ! -f "$dir/CMakeCache.txt" ]; then
  # Debian's hardening: the compiler's and linker's flags as dpkg-buildflags gives them for a
  # package, all hardening features on (stack protector, _FORTIFY_SOURCE with -O2, read-only
  # relocations bound at start).
  flags() { (cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DQUARN_TESTS=OFF -DQUARN_BENCH=OFF \
    -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" \
    -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
fi
cmake --build "$dir" --target quarn quarn_docs
rm -rf "$dir/package"
(cd "$dir" && cpack -G DEB -B "$dir/package" >/dev/null)
deb=$(find "$dir/package" -maxdepth 1 -name 'quarn_*.deb' -print -quit)
[ -n "$deb" ] || { echo "cpack made no package" >&2; exit 1; }
echo "$deb"
