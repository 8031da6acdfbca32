#!/usr/bin/env bash
# The report of a run, continued by a second run, read by R's read.delim and
# pandas' read_csv with no arguments beyond those its manual page names:
# the columns by name, a line per pair of both runs, names with "#", '"' and
# a tab kept whole. Usage: report_readers.sh MIRVANE_BATCH
set -euo pipefail
batch=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$(dirname "$0")/../fixtures.sh"
command -v Rscript >/dev/null || fail "Rscript is missing (scripts/install-deps.sh --test installs r-base-core)"

mkdir "$work/plate"
for name in 'cell#1' 'cell"2' "$(printf 'cell\t3')" cell4; do
  bmp "$work/plate/$name.ch0.bmp" 8 6 96 64 32
  bmp "$work/plate/$name.ch1.bmp" 8 6 48 0 0
done
printf 'BXbroken' >"$work/plate/cell5.ch1.bmp"
bmp "$work/plate/cell5.ch0.bmp" 8 6 96 64 32
report=$work/run.tsv
"$batch" --report "$report" --pair .ch0.bmp .ch1.bmp "$work/plate" >/dev/null 2>&1 && fail "a broken pair passed"
rm "$work/plate/cell4-Add.bmp"
"$batch" --skip-existing --report "$report" --pair .ch0.bmp .ch1.bmp "$work/plate" >/dev/null 2>&1 && fail "a broken pair passed"

# 10 lines of pairs: 4 composed and 1 failed, then 1 composed, 3 skipped and 1 failed.
expected='status transparent fluorescence output seconds bytes messages transparent_read fluorescence_read
10
composed composed composed composed composed failed failed skipped skipped skipped'
from_r=$(Rscript -e 'r <- read.delim(commandArgs(TRUE)[1], comment.char = "#")
cat(names(r), "\n", nrow(r), "\n", sort(r$status), "\n", sep = " ")
stopifnot(sum(grepl("cell\\\\x231", r$transparent)) == 2, sum(grepl("cell\\\\x222", r$transparent)) == 2,
          sum(grepl("cell\\\\t3", r$transparent)) == 2)' "$report" | sed 's/^ //; s/ $//')
[ "$from_r" = "$expected" ] || fail "R read: $from_r"
from_pandas=$(/usr/bin/python3 -c '
import sys, pandas
r = pandas.read_csv(sys.argv[1], sep="\t", comment="#")
print(" ".join(r.columns)); print(len(r)); print(" ".join(sorted(r.status)))
names = list(r.transparent)
assert sum("cell\\x231" in n for n in names) == 2 and sum("cell\\x222" in n for n in names) == 2, names
assert sum("cell\\t3" in n for n in names) == 2, names' "$report")
[ "$from_pandas" = "$expected" ] || fail "pandas read: $from_pandas"
echo "R and pandas read both runs' 10 lines by the column names"
