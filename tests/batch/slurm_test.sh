#!/usr/bin/env bash
# mirvane-batch on a real one-node Slurm cluster started here: the example
# job script, submitted unchanged as an array of 4 tasks over a plate of 40
# pairs, two transparent pictures without their partner and one corrupt file;
# then one task resubmitted alone after outputs of two tasks were deleted,
# and the README's line that collects the reports.
# Root only (the daemons run as root); skipped (exit 77) with the reason elsewhere.
# Usage: slurm_test.sh SOURCE_DIR MIRVANE_BATCH
set -euo pipefail
src=$1 batch=$2
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; for log in "$work"/*.log; do echo "== $log" >&2; tail -20 "$log" >&2; done; exit 1; }
[ "$(id -u)" = 0 ] || skip "a Slurm cluster of our own needs root"
for command in munged slurmctld slurmd sbatch scontrol; do
  command -v "$command" >/dev/null || skip "$command is missing (scripts/install-deps.sh --test installs it)"
done

work=$(mktemp -d)
. "$src/tests/batch/slurm_cluster.sh"
start_slurm "$work" || fail "the node did not come up"

# The plate, made in one go.
plate=$work/plate
mkdir -p "$plate"
python3 - "$plate" <<'PY'
import struct, sys
def bmp(path, w, h, r, g, b):
    row = (bytes((b, g, r)) * w).ljust((w * 3 + 3) // 4 * 4, b"\0")
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + len(row) * h, 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(row) * h, 0, 0, 0, 0))
        f.write(row * h)
plate = sys.argv[1]
for i in range(10, 50):
    bmp(f"{plate}/cell{i}.ch0.bmp", 40, 30, i * 3, 64, 32)
    bmp(f"{plate}/cell{i}.ch1.bmp", 40, 30, i * 5, 0, 0)
for name in ("alone1", "alone2", "broken"):
    bmp(f"{plate}/{name}.ch0.bmp", 4, 4, 1, 2, 3)
open(f"{plate}/broken.ch1.bmp", "wb").write(b"BXnot a bitmap")
PY

# The example, unchanged: its parameters through the environment, the array
# and one CPU a task on the command line (so that both CPUs work at once).
cd "$work"
set +e
PLATE=$plate REPORTS=$work/reports MIRVANE_BATCH=$batch \
  timeout 120 sbatch --wait --array=1-4 --cpus-per-task=1 --export=ALL --output="$work/task-%A_%a.out" \
  "$src/examples/slurm/compose-plate.sbatch" >"$work/sbatch.out" 2>&1
submitted=$?
set -e
[ "$submitted" != 124 ] || fail "the array did not end within 120 s"
job=$(grep -o '[0-9]\+' "$work/sbatch.out" | head -1)
[ -n "$job" ] || fail "no job: $(cat "$work/sbatch.out")"

# Every good output is the bytes of a single-pair run of the same files.
mkdir "$work/single"
for i in $(seq 10 49); do
  "$batch" "$plate/cell$i.ch0.bmp" "$plate/cell$i.ch1.bmp" "$work/single/cell$i.bmp" >/dev/null
  cmp -s "$plate/cell$i-Add.bmp" "$work/single/cell$i.bmp" || fail "cell$i-Add.bmp differs from a single run"
done

# Each pair in exactly one report line across the four reports; the failures once.
reports=("$work"/reports/compose-plate-task*.tsv)
[ "${#reports[@]}" = 4 ] || fail "${#reports[@]} reports"
lines=$(cat "${reports[@]}" | grep -v -e '^#' -e '^status')
[ "$(echo "$lines" | wc -l)" = 43 ] || fail "$(echo "$lines" | wc -l) report lines, not 43"
[ "$(echo "$lines" | cut -f2 | sort | uniq -d)" = "" ] || fail "a pair in two lines"
[ "$(echo "$lines" | grep -c '^composed')" = 40 ] || fail "not 40 composed"
[ "$(echo "$lines" | grep -c '^failed')" = 3 ] || fail "not 3 failures"
for r in "${reports[@]}"; do sed -n 2p "$r" | grep -q "shard=[1-4]/4" || fail "$r: $(sed -n 2p "$r")"; done

# A task fails exactly when its report holds a failure: its exit code says so.
for task in 1 2 3 4; do
  code=$(scontrol show job "${job}_$task" | grep -o ' ExitCode=[0-9]*' | cut -d= -f2)
  expected=0
  grep -q '^failed' "$work/reports/compose-plate-task$task.tsv" && expected=1
  [ "$code" = "$expected" ] || fail "task $task ended with $code, not $expected"
done
echo "ok: 40 pairs over 4 array tasks, each once, byte-identical, 3 failures reported once"

# Task 3 resubmitted alone, two of its outputs and two of task 1's deleted:
# exactly its own two are composed again, nothing else is touched, and it
# repeats no other task's failure.
outputs_of() { grep '^composed' "$work/reports/compose-plate-task$1.tsv" | cut -f4 | head -2; }
mapfile -t own < <(outputs_of 3)
mapfile -t others < <(outputs_of 1)
rm -- "${own[@]}" "${others[@]}"
snapshot() { find "$plate" -name '*-Add.bmp' -printf '%p %T@\n' | sort; }
before=$(snapshot)
sleep 1
set +e
PLATE=$plate REPORTS=$work/reports MIRVANE_BATCH=$batch \
  timeout 120 sbatch --wait --array=3 --cpus-per-task=1 --export=ALL --output="$work/task-%A_%a.out" \
  "$src/examples/slurm/compose-plate.sbatch" >"$work/sbatch.out" 2>&1
resubmitted=$?
set -e
[ "$resubmitted" = 0 ] || fail "the resubmitted task ended with $resubmitted: $(cat "$work/sbatch.out")"
after=$(snapshot)
for output in "${own[@]}"; do
  name=$(basename "$output" -Add.bmp)
  cmp -s "$output" "$work/single/$name.bmp" || fail "$output was not composed again"
done
for output in "${others[@]}"; do [ ! -e "$output" ] || fail "$output, task 1's, was composed by task 3"; done
changed=$({ diff <(echo "$before") <(echo "$after") || true; } | grep '^[<>]' | sed 's/^[<>] //; s/ [0-9.]*$//' | sort -u)
[ "$changed" = "$(printf '%s\n' "${own[@]}" | sort)" ] || fail "changed: $changed"
tail -1 "$work/reports/compose-plate-task3.tsv" | grep -qx '# mirvane-batch: 2 composed, 0 failed, 8 skipped' ||
  fail "task 3's report ends: $(tail -1 "$work/reports/compose-plate-task3.tsv")"
[ "$(grep -c '^# mirvane-batch 0' "$work/reports/compose-plate-task3.tsv")" = 2 ] || fail "task 3's report holds not two runs"
echo "ok: a resubmitted task composed exactly its own two missing outputs and ended green"

# The README's collect line, as it stands there, on these reports.
collect=$(grep '# collect$' "$src/README.md" | sed 's/^ *//; s/ *# collect$//; s|/data/plate7/reports/|$work/reports/|')
[ -n "$collect" ] || fail "no collect line in the README"
counts=$(eval "$collect" | awk '{ print $2 "=" $1 }' | tr '\n' ' ')
[ "$counts" = "composed=40 failed=3 " ] || fail "collected: $counts"
echo "ok: the README's collect line gives each pair's latest status: $counts"

# One range for a plate of 16-bit TIFF pairs: plate-ranges.sh scans it as an
# array of 3, merges the histograms and composes it with the merged ranges.
tiffs=$work/tiffs
mkdir -p "$tiffs"
/usr/bin/python3 - "$tiffs" <<'PY'
import sys
import numpy as np, tifffile
rng = np.random.default_rng(29)
for i in range(12):
    for channel, scale in ((0, 1), (1, 3)):
        tifffile.imwrite(f"{sys.argv[1]}/well{i}.ch{channel}.tif", (rng.normal(300, 40, (16, 20)) * scale).clip(0).astype(np.uint16))
PY
set +e
PLATE=$tiffs SHARDS=3 REPORTS=$work/tiff-reports MIRVANE_BATCH=$batch TRANSPARENT_SUFFIX=.ch0.tif FLUORESCENCE_SUFFIX=.ch1.tif \
  SBATCH_OPTIONS="--wait --cpus-per-task=1 --output=$work/ranges-%j-%a.out" timeout 180 bash "$src/examples/slurm/plate-ranges.sh" \
  >"$work/plate-ranges.out" 2>&1
ranged=$?
set -e
[ "$ranged" = 0 ] || fail "plate-ranges.sh ended with $ranged: $(cat "$work/plate-ranges.out")"
whole=$("$batch" --scan --pair .ch0.tif .ch1.tif "$tiffs" 2>/dev/null)
[ "$(cat "$work/tiff-reports/ranges.txt")" = "$whole" ] || fail "merged ranges $(cat "$work/tiff-reports/ranges.txt"), one scan $whole"
mkdir "$work/tiff-single"
read -r -a ranges <<< "$whole"
for i in $(seq 0 11); do
  "$batch" "${ranges[@]}" "$tiffs/well$i.ch0.tif" "$tiffs/well$i.ch1.tif" "$work/tiff-single/well$i.bmp" >/dev/null
  cmp -s "$tiffs/well$i-Add.bmp" "$work/tiff-single/well$i.bmp" || fail "well$i-Add.bmp differs from a run with $whole"
done
echo "ok: a plate scanned in 3 shards has the ranges of one scan ($whole), and every output is composed with them"

# A plate of signed samples: its scan's ranges (negative LO) are taken by the compose step as they stand.
signed=$work/signed
mkdir -p "$signed"
/usr/bin/python3 - "$signed" <<'PY'
import sys
import numpy as np, tifffile
rng = np.random.default_rng(31)
for i in range(4):
    for channel in (0, 1):
        tifffile.imwrite(f"{sys.argv[1]}/well{i}.ch{channel}.tif", rng.integers(-400, 300, (12, 18)).astype(np.int16))
PY
"$batch" --scan --pair .ch0.tif .ch1.tif "$signed" >"$work/signed-ranges.txt" 2>/dev/null
grep -q -- '--range-t -' "$work/signed-ranges.txt" || fail "no negative range: $(cat "$work/signed-ranges.txt")"
set +e
PLATE=$signed SHARDS=2 REPORTS=$work/signed-reports MIRVANE_BATCH=$batch TRANSPARENT_SUFFIX=.ch0.tif FLUORESCENCE_SUFFIX=.ch1.tif \
  RANGES_FILE=$work/signed-ranges.txt timeout 120 sbatch --wait --array=1-2 --cpus-per-task=1 --export=ALL \
  --output="$work/signed-%A_%a.out" "$src/examples/slurm/compose-plate.sbatch" >"$work/sbatch.out" 2>&1
signed_status=$?
set -e
[ "$signed_status" = 0 ] || fail "the signed plate's array ended with $signed_status: $(cat "$work"/signed-*.out)"
read -r -a ranges < "$work/signed-ranges.txt"
for i in $(seq 0 3); do
  "$batch" "${ranges[@]}" "$signed/well$i.ch0.tif" "$signed/well$i.ch1.tif" "$work/signed-well$i.bmp" >/dev/null
  cmp -s "$signed/well$i-Add.bmp" "$work/signed-well$i.bmp" || fail "well$i-Add.bmp of the signed plate differs from a run with its ranges"
done
echo "ok: a signed plate is composed with its scan's ranges ($(cat "$work/signed-ranges.txt"))"
echo "1 passed, 0 failed"
