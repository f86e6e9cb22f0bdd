# Sourced by the benchmarks that show the main window as a user has it: on an X server of its
# own (Xvfb), with the accessibility bridge on, as on a desktop with a screen reader.
#
#   window_bench NAME TARGET [TOOLS...]
#
# checks that Xvfb, dbus-run-session, the AT-SPI bus launcher and TOOLS are there, builds TARGET
# into $build (configuring it first when needed) and sets `bench` to the program, starts a display
# of its own (the first free one from :90 on, stopped when the script exits) and exports the
# window's environment. `bus` names the AT-SPI bus launcher, to be started in the session the
# caller runs the bench in. Needs `root` and `build` set.
window_bench() {
  local name=$1 target=$2 tool
  shift 2
  for tool in Xvfb dbus-run-session "$@"; do
    command -v "$tool" >/dev/null || { echo "bench/$name: $tool is not installed (scripts/deps.sh)" >&2; exit 1; }
  done
  bus=/usr/libexec/at-spi-bus-launcher
  [ -x $bus ] || { echo "bench/$name: $bus is missing (at-spi2-core)" >&2; exit 1; }
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build" --target "$target" -- -j2 >/dev/null
  bench="$build/bench/$name/$target"

  display=90
  while [ -e /tmp/.X11-unix/X$display ] || [ -e /tmp/.X$display-lock ]; do display=$((display + 1)); done
  Xvfb :$display -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$display ] && break; sleep 0.1; done
  export DISPLAY=:$display QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
}
