#!/bin/bash
# Composes one plate as a Slurm job array: each array task takes its share of
# the pairs (mirvane-batch --shard slurm) and writes a report of its own.
#   submit:  sbatch compose-plate.sbatch
#   watch:   squeue --me; the reports fill a line per pair as it ends
#   resume:  sbatch --array=3 compose-plate.sbatch  (after the array ended: a
#            task alone takes the whole plate and, with --skip-existing,
#            composes only what is missing)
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
REPORTS=${REPORTS:-$PLATE/reports}
MIRVANE_BATCH=${MIRVANE_BATCH:-mirvane-batch}

set -euo pipefail
mkdir -p "$REPORTS"
# One report per task, named after the job and the task, so that a resubmitted task writes its own.
exec "$MIRVANE_BATCH" --shard slurm --skip-existing \
  --report "$REPORTS/compose-plate-${SLURM_ARRAY_JOB_ID}_${SLURM_ARRAY_TASK_ID}.tsv" \
  --pair "$TRANSPARENT_SUFFIX" "$FLUORESCENCE_SUFFIX" "$PLATE"
