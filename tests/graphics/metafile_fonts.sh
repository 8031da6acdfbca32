#!/usr/bin/env bash
# A Windows metafile loads with libwmf's fonts in place; with their folder
# hidden (an empty file system mounted over it in a private mount namespace)
# the load names the missing package. Usage: metafile_fonts.sh MIRVANE_BATCH
set -euo pipefail
batch=$1
fonts=/usr/share/fonts/type1/urw-base35
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# A placeable metafile of 100 x 50 pixels holding one rectangle.
wmf='\xd7\xcd\xc6\x9a\x00\x00\x00\x00\x00\x00\x64\x00\x32\x00\x60\x00\x00\x00\x00\x00\x27\x57'
wmf+='\x01\x00\x09\x00\x00\x03\x13\x00\x00\x00\x00\x00\x07\x00\x00\x00\x00\x00\x07\x00\x00\x00'
wmf+='\x1b\x04\x28\x00\x5a\x00\x0a\x00\x0a\x00\x03\x00\x00\x00\x00\x00'
printf "$wmf" >"$work/cell.wmf"

# Loaded, then refused by the composition: a metafile is no bitmap.
got=$("$batch" "$work/cell.wmf" "$work/cell.wmf" "$work/out.bmp" 2>&1 || true)
grep -q "Can only modify an image if it contains a bitmap" <<<"$got" || fail "with the fonts: $got"

unshare -m true 2>/dev/null || { echo "SKIP: no private mount namespace here"; exit 77; }
got=$(unshare -m sh -c 'mount -t tmpfs none "$1" && "$2" "$3" "$3" "$4" 2>&1' sh \
  "$fonts" "$batch" "$work/cell.wmf" "$work/out.bmp" || true)
[ "$(grep -c . <<<"$got")" -ge 1 ] || fail "nothing said without the fonts"
grep -qx "mirvane-batch: Cannot load $work/cell.wmf: the fonts for Windows metafiles are missing (fonts-urw-base35)" <<<"$got" ||
  fail "without the fonts: $got"
echo "1 passed, 0 failed"
