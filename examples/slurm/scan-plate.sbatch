#!/bin/bash
# Counts the samples of one plate as a Slurm job array, for one display range
# over the whole plate: each task scans its own share of the pairs
# (mirvane-batch --scan --shard slurm/N) and writes its histograms;
# merge-scans.sbatch merges them into the plate's ranges. plate-ranges.sh
# submits both and the composition, one after the other.
#SBATCH --job-name=scan-plate
#SBATCH --array=1-4
#SBATCH --cpus-per-task=2
#SBATCH --mem-per-cpu=1G
#SBATCH --time=01:00:00
#SBATCH --output=scan-plate-%A_%a.out

PLATE=${PLATE:-/data/plate7}
TRANSPARENT_SUFFIX=${TRANSPARENT_SUFFIX:-.ch0.tif}
FLUORESCENCE_SUFFIX=${FLUORESCENCE_SUFFIX:-.ch1.tif}
# The array's size, 1-SHARDS above.
SHARDS=${SHARDS:-4}
REPORTS=${REPORTS:-$PLATE/reports}
MIRVANE_BATCH=${MIRVANE_BATCH:-mirvane-batch}

set -euo pipefail
mkdir -p "$REPORTS"
# A task run again replaces its own histograms.
exec "$MIRVANE_BATCH" --scan --shard "slurm/$SHARDS" --overwrite \
  --scan-out "$REPORTS/scan-task$SLURM_ARRAY_TASK_ID.hist" \
  --pair "$TRANSPARENT_SUFFIX" "$FLUORESCENCE_SUFFIX" "$PLATE"
