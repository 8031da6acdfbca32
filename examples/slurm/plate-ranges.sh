#!/bin/bash
# Composes a plate with one display range for all its pairs, in three Slurm
# jobs run one after the other: the scan as an array, the merge of its
# histograms, and the composition as an array with the merged ranges.
#   PLATE=/data/plate7 bash plate-ranges.sh
# The suffixes, SHARDS and REPORTS are read by the three scripts from the
# environment, as each documents; SBATCH_OPTIONS goes to every sbatch.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
PLATE=${PLATE:-/data/plate7}
SHARDS=${SHARDS:-4}
REPORTS=${REPORTS:-$PLATE/reports}
export PLATE SHARDS REPORTS
read -r -a extra <<< "${SBATCH_OPTIONS:-}"

scan=$(sbatch --parsable "${extra[@]}" --export=ALL --array="1-$SHARDS" "$here/scan-plate.sbatch")
merge=$(sbatch --parsable "${extra[@]}" --export=ALL --dependency="afterok:${scan%%;*}" "$here/merge-scans.sbatch")
compose=$(sbatch --parsable "${extra[@]}" --export="ALL,RANGES_FILE=$REPORTS/ranges.txt" --array="1-$SHARDS" \
  --dependency="afterok:${merge%%;*}" "$here/compose-plate.sbatch")
echo "scan ${scan%%;*}, merge ${merge%%;*}, compose ${compose%%;*}: the ranges in $REPORTS/ranges.txt"
