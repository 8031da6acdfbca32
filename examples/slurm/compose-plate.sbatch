#!/bin/bash
# Composes one plate as a Slurm job array: each array task takes its own share
# of the pairs by its number (mirvane-batch --shard slurm/N) and records them in
# a report of its own.
#   submit:  sbatch compose-plate.sbatch
#   watch:   squeue --me; the reports fill a line per pair as it ends
#   resume:  sbatch --array=3 compose-plate.sbatch  (task 3 alone: its own share,
#            composing what is missing, its report continued)
#   one range for the whole plate: plate-ranges.sh scans the plate first and
#            passes RANGES_FILE, the ranges merge-scans.sbatch wrote
#SBATCH --job-name=compose-plate
#SBATCH --array=1-4
#SBATCH --cpus-per-task=2
#SBATCH --mem-per-cpu=1G
#SBATCH --time=01:00:00
#SBATCH --output=compose-plate-%A_%a.out

# The plate and how its pictures pair up; each may also come from the
# environment (sbatch --export=ALL,PLATE=/data/plate7 compose-plate.sbatch).
PLATE=${PLATE:-/data/plate7}
TRANSPARENT_SUFFIX=${TRANSPARENT_SUFFIX:-.ch0.bmp}
FLUORESCENCE_SUFFIX=${FLUORESCENCE_SUFFIX:-.ch1.bmp}
# The number of shares the plate is split into: the array's size, 1-SHARDS above.
SHARDS=${SHARDS:-4}
REPORTS=${REPORTS:-$PLATE/reports}
MIRVANE_BATCH=${MIRVANE_BATCH:-mirvane-batch}
# The plate's ranges, as merge-scans.sbatch writes them; none: each pair its own auto ranges.
RANGES_FILE=${RANGES_FILE:-}

set -euo pipefail
mkdir -p "$REPORTS"
ranges=()
if [ -n "$RANGES_FILE" ]; then
  read -r -a ranges < "$RANGES_FILE"
  # Only the ranges the scan prints are passed on, never other options: LO:HI
  # of whole numbers (negative for signed samples) or of decimal ones.
  number='-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?'
  for word in "${ranges[@]}"; do
    [[ $word =~ ^(--range-t|--range-f|$number:$number)$ ]] || { echo "$RANGES_FILE: not a scan's ranges: $word" >&2; exit 2; }
  done
fi
# One report per task, continued when the task runs again.
exec "$MIRVANE_BATCH" --shard "slurm/$SHARDS" --skip-existing "${ranges[@]}" \
  --report "$REPORTS/compose-plate-task$SLURM_ARRAY_TASK_ID.tsv" \
  --pair "$TRANSPARENT_SUFFIX" "$FLUORESCENCE_SUFFIX" "$PLATE"
