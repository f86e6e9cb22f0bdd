#!/usr/bin/env bash
# Installs the Debian packages that Quarn needs (as root):
#   deps.sh run    what building and running the program need
#   deps.sh test   that and what the tests, the benchmarks, the screenshot, the demo server and
#                  the Debian package's checks need
# Without root, names the missing packages and fails.
set -euo pipefail
run=(
  build-essential cmake ninja-build
  qt6-base-dev qt6-base-dev-tools qtkeychain-qt6-dev qt6-translations-l10n qt6-qpa-plugins
  libqt6sql6-sqlite # the sync record
  libssh2-1-dev # SFTP
)
test=(
  python3 python3-pyftpdlib python3-openssl vsftpd openssl
  gnome-keyring dbus dbus-x11 libsecret-tools
  xvfb xauth openbox wmctrl imagemagick fontconfig fonts-dejavu-core
  attr curl lftp
  openssh-server openssh-client # the SFTP tests' server and the benchmarks' peer
  clang libfuzzer-14-dev # the fuzz targets (scripts/fuzz.sh)
  libsodium23 # for the pure-ftpd the tests unpack beside vsftpd (its package conflicts)
  libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3 # for the unpacked proftpd, likewise
  desktop-file-utils appstream dpkg-dev fakeroot util-linux
  lintian # the Debian package's check
  at-spi2-core python3-gi gir1.2-atspi-2.0 # a screen reader's walk over the remote list (tests/app)
)
case "${1:-}" in
run) packages=("${run[@]}") ;;
test) packages=("${run[@]}" "${test[@]}") ;;
*)
  echo "usage: $0 run|test" >&2
  exit 2
  ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them as root: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi
