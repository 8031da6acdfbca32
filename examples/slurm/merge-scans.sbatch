#!/bin/bash
# Merges the histograms of every task of scan-plate.sbatch into the plate's
# ranges, written to REPORTS/ranges.txt as the options to pass
# (--range-t LO:HI --range-f LO:HI); compose-plate.sbatch reads them as RANGES_FILE.
#SBATCH --job-name=merge-scans
#SBATCH --cpus-per-task=1
#SBATCH --mem-per-cpu=1G
#SBATCH --time=00:10:00
#SBATCH --output=merge-scans-%j.out

PLATE=${PLATE:-/data/plate7}
SHARDS=${SHARDS:-4}
REPORTS=${REPORTS:-$PLATE/reports}
MIRVANE_BATCH=${MIRVANE_BATCH:-mirvane-batch}

set -euo pipefail
# Every share, or the ranges would pass for the whole plate's.
files=()
for ((k = 1; k <= SHARDS; k++)); do
  [ -f "$REPORTS/scan-task$k.hist" ] || { echo "$REPORTS/scan-task$k.hist is missing: scan task $k did not finish" >&2; exit 1; }
  files+=("$REPORTS/scan-task$k.hist")
done
"$MIRVANE_BATCH" --scan --overwrite --scan-out "$REPORTS/plate.hist" "${files[@]}" > "$REPORTS/ranges.txt.part"
mv "$REPORTS/ranges.txt.part" "$REPORTS/ranges.txt"
cat "$REPORTS/ranges.txt"
