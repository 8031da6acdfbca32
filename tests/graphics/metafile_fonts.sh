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
# shellcheck source=../fixtures.sh
source "$(dirname "$0")/../fixtures.sh"
write_wmf "$work/cell.wmf"

# Loaded, then refused by the composition: a metafile is no bitmap.
got=$("$batch" "$work/cell.wmf" "$work/cell.wmf" "$work/out.bmp" 2>&1 || true)
grep -q "Can only modify an image if it contains a bitmap" <<<"$got" || fail "with the fonts: $got"

unshare -m true 2>/dev/null || { echo "SKIP: no private mount namespace here"; exit 77; }
got=$(unshare -m sh -c 'mount -t tmpfs none "$1" && "$2" "$3" "$3" "$4" 2>&1' sh \
  "$fonts" "$batch" "$work/cell.wmf" "$work/out.bmp" || true)
[ "$(grep -c . <<<"$got")" -ge 1 ] || fail "nothing said without the fonts"
grep -qx "mirvane-batch: $work/cell.wmf: Cannot load $work/cell.wmf: the fonts for Windows metafiles are missing (fonts-urw-base35)" <<<"$got" ||
  fail "without the fonts: $got"
echo "1 passed, 0 failed"
