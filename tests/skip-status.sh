#!/usr/bin/env bash
# Runs one Qt Test program (after any wrapper of its own) and passes its output through. Qt Test
# ends with 0 also when functions were skipped; CTest is told of that by exit status 77 (the
# tests' SKIP_RETURN_CODE) when the program skipped any function and none failed, so that a test
# that could not run reads "skipped" and never "passed".
# Usage: skip-status.sh COMMAND [ARGUMENTS...]
set -uo pipefail
out=$(mktemp "${TMPDIR:-/tmp}/quarn-test-output.XXXXXX")
trap 'rm -f "$out"' EXIT
"$@" 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
if [ "$rc" -eq 0 ] && grep -qE '^Totals: [0-9]+ passed, 0 failed, [1-9][0-9]* skipped' "$out"; then
  echo "skip-status.sh: skipped: $(grep -cE '^SKIP ' "$out") test function(s) or rows did not run" >&2
  # Named for scripts/test.sh, which on CI lets no test skip that must run.
  if [ -n "${QUARN_SKIPPED_LOG:-}" ]; then echo "$(basename "${!#}")" >>"$QUARN_SKIPPED_LOG"; fi
  exit 77
fi
exit "$rc"
