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
# --help and --version need no display; an unknown option is refused before any window.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb timeout 30 "$app" --help 2>&1)
[ $? = 0 ] && [[ "$out" == "usage: mirvane [OPTION]... [TRANSPARENT [FLUORESCENCE]]"* ]] || fail "--help: $out"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb timeout 30 "$app" --version 2>&1)
[ $? = 0 ] && [[ "$out" =~ ^mirvane\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version: $out"
err=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb timeout 30 "$app" --bogus 2>&1 >/dev/null)
code=$?
[ "$code" = 2 ] || fail "an unknown option gave exit code $code: $err"
[ "$(head -1 <<<"$err")" = "mirvane: unknown option --bogus (a file name starting with - needs -- before it)" ] ||
  fail "an unknown option said: $err"
err=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$app" -t.bmp 2>&1 >/dev/null)
[ "$(head -1 <<<"$err")" = "mirvane: unknown option -t.bmp (a file name starting with - needs -- before it)" ] ||
  fail "-t.bmp said: $err"
err=$(env -u DISPLAY timeout 30 "$app" a.bmp b.bmp c.bmp 2>&1 >/dev/null)
[ $? = 2 ] || fail "three pictures: $err"
# The batch tool's options, refused with its words before any window.
err=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb timeout 30 "$app" --colour pink a.tif 2>&1 >/dev/null)
[ $? = 2 ] && [ "$(head -1 <<<"$err")" = "mirvane: --colour pink: expected red, green, blue, magenta, cyan, yellow, white or #RRGGBB" ] ||
  fail "--colour pink said: $err"
echo "1 passed, 0 failed"
