#!/usr/bin/env bash
# The program's smoke test: `quillance --selftest` on a fresh data folder loads the interface,
# makes one bridge round trip ("app.info"), checks that a print view has no bridge, and exits 0;
# on a data folder locked by another process it ends start-up with the lock's code instead.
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

# A data folder whose lock another process holds for longer than 5 s ends start-up with the
# lock's code in the error text, and the program does not run.
locked="$work/locked"
mkdir -m 700 "$locked"
(umask 077 && : >"$locked/financial-recovery.lock")
holder_ready="$work/holder-ready"
# The holder is the sleeping process itself, so ending it ends the lock.
(exec 9<"$locked/financial-recovery.lock" && flock -x 9 && : >"$holder_ready" && exec sleep 30) &
holder=$!
for _ in $(seq 100); do [ -e "$holder_ready" ] && break; sleep 0.05; done
run=("$bin" --selftest --data-dir "$locked")
if [ -z "${DISPLAY:-}" ]; then
  run=(xvfb-run -a "${run[@]}")
fi
status=0
started=$SECONDS
"${run[@]}" 2>"$work/locked.err" || status=$?
echo "selftest.sh: the locked start ended after $((SECONDS - started)) s"
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
if [ "$status" -eq 0 ] || ! grep -q "Quillance Vexa desktop failed.*RECOVERY_LOCK_TIMEOUT" "$work/locked.err"; then
  echo "selftest.sh: a locked data folder gave status $status and: $(cat "$work/locked.err")" >&2
  exit 1
fi
if [ -e "$locked/quillance.db" ]; then
  echo "selftest.sh: a locked data folder was opened" >&2
  exit 1
fi
