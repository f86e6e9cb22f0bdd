#!/usr/bin/env bash
# Builds Quarn and starts it, as the user who runs this script. Only installing missing Debian
# packages needs root: without it, the script names them and stops.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" run
if [ -e "$root/build" ] && ! [ -w "$root/build" ]; then
  echo "$root/build belongs to another user (an earlier run as root?); remove it or take it over:" >&2
  echo "  sudo chown -R $(id -un): $root/build" >&2
  exit 1
fi
"$root/scripts/build.sh" "$root/build" -DQUARN_TESTS=OFF -DQUARN_BENCH=OFF
exec "$root/build/app/quarn"
