#!/usr/bin/env bash
# The manual pages format without a warning, carry the project's version, and
# mirvane-batch's page names every option its --help names, and no other.
# Usage: man_test.sh SOURCE_DIR MIRVANE_BATCH VERSION
set -euo pipefail
src=$1
batch=$2
version=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

for page in "$src"/doc/mirvane.1 "$src"/doc/mirvane-batch.1; do
  warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "$page: $warnings"
  grep -q "^\.TH [A-Z-]* 1 \"[0-9-]*\" \"mirvane $version\"" "$page" || fail "$page does not name version $version"
done

options() { grep -o -- '--[a-z][a-z-]*' | sort -u; }
help=$("$batch" --help | options)
man=$(LC_ALL=C.UTF-8 MANWIDTH=200 groff -man -Tascii -P-cbou "$src/doc/mirvane-batch.1" 2>/dev/null | options)
[ "$help" = "$man" ] || fail "--help names $(echo $help) but the manual page $(echo $man)"
echo "1 passed, 0 failed"
