#!/usr/bin/env bash
# Only the decoding helper parses SVG, only the TIFF helper reads TIFF (and
# links no Qt, to start at once), the batch tool links no Qt, and every
# program is built hardened.
# Usage: linked_libraries.sh MIRVANE MIRVANE_BATCH MIRVANE_DECODE MIRVANE_DECODE_TIFF
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
# Read whole first: grep -q closing a pipe early would fail the pipeline.
for program in "$1" "$2"; do
  [[ "$(ldd "$program")" != *Qt6Svg* ]] || fail "$program links Qt SVG"
done
[[ "$(ldd "$3")" == *Qt6Svg* ]] || fail "the helper does not draw SVG itself"
for program in "$1" "$2" "$3"; do
  [[ "$(ldd "$program")" != *libtiff* ]] || fail "$program links libtiff"
done
[[ "$(ldd "$4")" == *libtiff* ]] || fail "the TIFF helper does not read TIFF itself"
[[ "$(ldd "$4")" != *libQt6* ]] || fail "the TIFF helper links Qt"
# The batch tool starts as a plain program: no Qt, no window system.
[[ "$(ldd "$2")" != *libQt6* ]] || fail "mirvane-batch links Qt"
for program in "$@"; do
  [[ "$(readelf -hW "$program")" == *"DYN (Position-Independent"* ]] || fail "$program is not PIE"
  [[ "$(readelf -lW "$program")" == *GNU_RELRO* ]] || fail "$program has no RELRO"
  [[ "$(readelf -dW "$program")" =~ FLAGS.*NOW ]] || fail "$program binds lazily"
  symbols=$(readelf -sW "$program")
  [[ "$symbols" == *__stack_chk_fail* ]] || fail "$program has no stack protector"
  [[ "$symbols" =~ _chk@ ]] || fail "$program is not fortified"
done
echo "1 passed, 0 failed"
