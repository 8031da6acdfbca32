#!/usr/bin/env bash
# The window keeps a decoding helper ready (a spare), confined while it
# waits, and leaves none behind when it is ended by SIGTERM or SIGINT.
# Usage: helper_ready.sh MIRVANE
set -uo pipefail
app=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
for signal in TERM INT; do
  QT_QPA_PLATFORM=offscreen "$app" >/dev/null 2>&1 &
  pid=$!
  spare=""
  for _ in $(seq 200); do
    spare=$(pgrep -P "$pid" -f 'mirvane-decode spare$' || true)
    [ -n "$spare" ] && grep -q '^Seccomp:[[:space:]]*2' "/proc/$spare/status" 2>/dev/null && break
    sleep 0.05
  done
  [ -n "$spare" ] || { kill -9 "$pid"; fail "no spare helper beside the window"; }
  grep -q '^Seccomp:[[:space:]]*2' "/proc/$spare/status" || fail "the spare is not confined while it waits"
  kill -"$signal" "$pid"
  wait "$pid" 2>/dev/null
  for _ in $(seq 40); do kill -0 "$spare" 2>/dev/null || break; sleep 0.05; done
  ! kill -0 "$spare" 2>/dev/null || { kill -9 "$spare"; fail "the spare outlived the window's SIG$signal"; }
  echo "SIG$signal: the spare ended with the window"
done
echo "1 passed, 0 failed"
