#!/usr/bin/env bash
# Takes docs/screenshot.png: the main window as it opens on a first start, under a virtual X
# server with a small window manager. The local pane shows the project's own directory.
# Then docs/abgleich.png and docs/hostkey.png: the plan of an "Abgleich" with conflicts and the
# question about an unknown SSH host key, against servers on loopback (as root: sshd's test
# users are made for the run).
# Usage: scripts/screenshot.sh [build directory]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
"$root/scripts/deps.sh" test

if [ ! -x "$build/app/quarn" ] || [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target quarn docshots

work=$(mktemp -d /tmp/quarn-screenshot.XXXXXX)
pids=()
cleanup() {
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[$i]}
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A program directory of its own: the program's files without anyone's settings or profiles.
mkdir "$work/program"
cp "$build/app/quarn" "$work/program/"
for f in Quarn.dat Hilfe.txt; do
  if [ -f "$build/app/$f" ]; then cp "$build/app/$f" "$work/program/"; fi
done

# The X server picks a free display and reports its number.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  wmctrl -m >/dev/null 2>&1 && break
  sleep 0.1
done

(cd "$root" && exec "$work/program/quarn") >"$work/quarn.log" 2>&1 &
pids+=($!)
window=
for _ in $(seq 200); do
  window=$(wmctrl -l | awk '/Quarn Version 1\.0/ { print $1; exit }')
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the main window did not appear" >&2; cat "$work/quarn.log" >&2; exit 1; }
# Let the window manager place it and the window paint itself.
sleep 1.5

# The window with its frame, as it stands on the screen.
mkdir -p "$root/docs"
import -window "$window" -frame "$work/window.png"
mv "$work/window.png" "$root/docs/screenshot.png"
echo "wrote $root/docs/screenshot.png ($(identify -format '%wx%h' "$root/docs/screenshot.png"))"

"$build/tests/shots/docshots" "$root/docs"
