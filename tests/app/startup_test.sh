#!/usr/bin/env bash
# The window program where no display can be reached: a clear message and
# exit code 1, not Qt's abort. Usage: startup_test.sh MIRVANE
set -uo pipefail
app=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
err=$(DISPLAY=:97 QT_QPA_PLATFORM=xcb timeout 30 "$app" 2>&1 >/dev/null)
code=$?
[ "$code" = 1 ] || fail "exit code $code: $err"
grep -qx "Application Error: the program cannot start: could not connect to display :97" <<<"$err" ||
  fail "no clear message: $err"
echo "1 passed, 0 failed"
