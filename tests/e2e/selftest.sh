#!/usr/bin/env bash
# The program's smoke test: `quillance --selftest` on a fresh data folder loads the interface,
# makes one bridge round trip ("app.info"), checks that a print view has no bridge, and exits 0.
# Uses the X server in $DISPLAY, or starts one with xvfb-run.
set -euo pipefail
bin="${QUILLANCE_SELFTEST_BINARY:?}"
work="$(mktemp -d)"
# The web processes may still be writing their caches for a moment after the program exits.
trap 'rm -rf "$work" 2>/dev/null || true' EXIT
export XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/share"
run=("$bin" --selftest --data-dir "$work/data")
if [ -z "${DISPLAY:-}" ]; then
  run=(xvfb-run -a "${run[@]}")
fi
status=0
"${run[@]}" || status=$?
if [ "$status" -ne 0 ]; then
  echo "selftest.sh: quillance --selftest exited with $status" >&2
  exit "$status"
fi
# The data folder was created, owner-only.
mode="$(stat -c %a "$work/data")"
if [ "$mode" != 700 ]; then
  echo "selftest.sh: the data folder has mode $mode" >&2
  exit 1
fi
