#!/usr/bin/env bash
# Builds Quarn and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build" -DQUARN_TESTS=OFF -DQUARN_BENCH=OFF
exec "$root/build/app/quarn"
