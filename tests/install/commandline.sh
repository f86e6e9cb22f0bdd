#!/usr/bin/env bash
# The command line answers on the terminal without any window and without a display: --help and
# --version succeed, a wrong option or argument fails with a message naming it. None of them
# touches the program's files.
# Usage: commandline.sh PROGRAM
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/quarn-commandline.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$1" "$work/quarn"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

status=0
# arguments | exit code | text expected on stdout or stderr
while IFS='|' read -r args code expected; do
  set +e
  # shellcheck disable=SC2086 # the arguments are split on purpose
  output=$(timeout 30 "$work/quarn" $args 2>&1)
  rc=$?
  set -e
  if [ "$rc" -ne "$code" ] || ! grep -qF -- "$expected" <<<"$output"; then
    echo "FAIL: quarn $args: exit $rc (expected $code), output:" >&2
    echo "$output" >&2
    status=1
  fi
done <<'TABLE'
--help|0|--version
-h|0|Zeigt diese Hilfe an.
--version|0|Quarn 1.0
-v|0|Quarn 1.0
--gibtsnicht|1|gibtsnicht
-x|1|'x'
ueberzaehlig|1|ueberzaehlig
TABLE

leftover=$(find "$work" -mindepth 1 ! -name quarn)
[ -z "$leftover" ] || { echo "FAIL: the command line wrote files: $leftover" >&2; status=1; }
exit $status
