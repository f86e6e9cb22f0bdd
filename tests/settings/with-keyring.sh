#!/bin/sh
# Runs a test program in a private session of its own, so that it never touches the user's
# keyring or home directory:
#   with-keyring.sh keyring PROGRAM...  a private D-Bus session with an unlocked gnome-keyring
#   with-keyring.sh no-bus PROGRAM...   no D-Bus session at all
#   with-keyring.sh bare-bus PROGRAM... a private D-Bus session that offers no secrets service
# HOME, the XDG directories and TMPDIR point into a fresh directory, which QUARN_TEST_HOME names
# and which is removed afterwards.
set -eu
mode=$1
shift

base=$(mktemp -d "${TMPDIR:-/tmp}/quarn-keyring.XXXXXX")
trap 'rm -rf "$base"' EXIT
mkdir -p "$base/home" "$base/run" "$base/tmp"
chmod 700 "$base/run"
export HOME="$base/home"
export XDG_RUNTIME_DIR="$base/run"
export XDG_CONFIG_HOME="$base/home/.config"
export XDG_DATA_HOME="$base/home/.local/share"
export XDG_CACHE_HOME="$base/home/.cache"
export TMPDIR="$base/tmp"
export QUARN_TEST_HOME="$base"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

case "$mode" in
keyring)
    # An empty password on stdin creates and unlocks the login keyring without a prompt.
    # The daemon registers on the bus a little after it forks; wait for its name, so that the
    # test does not start a second one through bus activation.
    dbus-run-session -- sh -c '
        echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
        i=0
        until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null \
                | grep -q "boolean true"; do
            i=$((i + 1))
            if [ "$i" -gt 100 ]; then echo "gnome-keyring did not start" >&2; exit 1; fi
            sleep 0.1
        done
        exec "$@"' sh "$@"
    ;;
no-bus)
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$@"
    ;;
bare-bus)
    # The standard session bus, minus the service files through which it would start a
    # keyring on demand.
    cat >"$base/session.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$base/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
    dbus-run-session --config-file="$base/session.conf" -- "$@"
    ;;
*)
    echo "usage: $0 keyring|no-bus|bare-bus PROGRAM..." >&2
    exit 2
    ;;
esac
