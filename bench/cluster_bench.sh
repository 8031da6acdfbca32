#!/usr/bin/env bash
# A plate of 2,000 small pairs composed through a one-node Slurm cluster as
# a 4-task job array (the example job script) against one mirvane-batch
# --pair run over the same plate on the same machine, in one run. Prints both
# wall times and the scheduler's cost per task: the difference over the tasks.
# Root only (it starts the cluster). Usage: bench/cluster_bench.sh MIRVANE_BATCH
set -euo pipefail
batch=$(realpath "$1")
src=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" = 0 ] || { echo "the cluster needs root" >&2; exit 1; }
bash "$src/scripts/install-deps.sh" --test
work=$(mktemp -d)
. "$src/tests/batch/slurm_cluster.sh"
start_slurm "$work" || { echo "the node did not come up" >&2; exit 1; }

plate=$work/plate
mkdir -p "$plate"
python3 - "$plate" <<'PY'
import os, struct, sys
w, h = 320, 240
stride = (w * 3 + 3) // 4 * 4
head = b"BM" + struct.pack("<IHHI", 54 + stride * h, 0, 0, 54) + struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, stride * h, 0, 0, 0, 0)
for i in range(2000):
    for channel in ("ch0", "ch1"):
        with open(f"{sys.argv[1]}/cell{i:04d}.{channel}.bmp", "wb") as f:
            f.write(head + os.urandom(stride * h))
PY
clear_outputs() { find "$plate" -name '*-Add.bmp' -delete; sync; }
now() { date +%s.%N; }

clear_outputs
start=$(now)
"$batch" --pair .ch0.bmp .ch1.bmp "$plate" >/dev/null
one=$(awk -v a="$(now)" -v b="$start" 'BEGIN {print a - b}')

clear_outputs
start=$(now)
job=$(PLATE=$plate REPORTS=$work/reports MIRVANE_BATCH=$batch \
  sbatch --parsable --array=1-4 --export=ALL --output="$work/task-%A_%a.out" "$src/examples/slurm/compose-plate.sbatch")
while squeue -h -j "$job" 2>/dev/null | grep -q .; do sleep 0.05; done
array=$(awk -v a="$(now)" -v b="$start" 'BEGIN {print a - b}')
composed=$(cat "$work"/reports/*.tsv | grep -c '^composed')

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
printf 'one mirvane-batch --pair run:       %6.2f s (2000 pairs)\n' "$one"
printf 'Slurm array of 4 tasks (2 CPUs each): %6.2f s (%s pairs composed)\n' "$array" "$composed"
printf 'scheduler cost per task:             %6.2f s\n' "$(awk -v a="$array" -v o="$one" 'BEGIN {print (a - o) / 4}')"
