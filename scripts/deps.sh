#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Quarn need (as root).
set -euo pipefail
packages=(
  build-essential cmake ninja-build
  qt6-base-dev qt6-base-dev-tools qtkeychain-qt6-dev qt6-translations-l10n
  python3 python3-pyftpdlib python3-openssl vsftpd openssl
  gnome-keyring dbus dbus-x11 libsecret-tools
  xvfb xauth openbox wmctrl imagemagick fontconfig fonts-dejavu-core
  attr curl lftp
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi
