#!/usr/bin/env bash
# Runs screenreaderlist.py against PROGRAM as on a desktop with a screen reader: on an X server
# of its own (Xvfb), with Qt's accessibility bridge on and an AT-SPI bus in a private D-Bus
# session. Exits 77 (skipped) when Xvfb, D-Bus, the bus launcher or the AT-SPI client library
# is missing.
# Usage: screenreaderlist.sh PROGRAM
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bus=/usr/libexec/at-spi-bus-launcher
skip() {
  echo "screenreaderlist.sh: skipped: $1 (scripts/deps.sh test)" >&2
  if [ -n "${QUARN_SKIPPED_LOG:-}" ]; then echo screenreaderlist >>"$QUARN_SKIPPED_LOG"; fi
  exit 77
}
command -v Xvfb >/dev/null || skip "Xvfb is not installed"
command -v dbus-run-session >/dev/null || skip "dbus-run-session is not installed"
[ -x $bus ] || skip "$bus is missing"
command -v dbus-send >/dev/null || skip "dbus-send is not installed"
/usr/bin/python3 -c "import gi; gi.require_version('Atspi', '2.0')" 2>/dev/null || skip "python3-gi with Atspi is missing"

display=90
while [ -e /tmp/.X11-unix/X$display ] || [ -e /tmp/.X$display-lock ]; do display=$((display + 1)); done
Xvfb :$display -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -e /tmp/.X11-unix/X$display ] && break; sleep 0.1; done
[ -e /tmp/.X11-unix/X$display ] || { echo "screenreaderlist.sh: Xvfb :$display did not start" >&2; exit 1; }
export DISPLAY=:$display QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
# Asking the launcher for the bus's address starts it (D-Bus activation) and waits until it runs.
dbus-run-session -- bash -c 'dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null &&
  exec /usr/bin/python3 "$@"' screenreaderlist "$here/screenreaderlist.py" "$1"
