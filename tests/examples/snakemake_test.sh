#!/usr/bin/env bash
# The example Snakemake workflow over a generated plate of 12 pairs, a
# transparent and a fluorescence picture without their partner and a corrupt
# file: locally (snakemake --cores 2), or with "slurm" on the one-node Slurm
# cluster of the batch tests through Snakemake's generic cluster submission
# (sbatch, the example's scontrol status script). The pairs are composed with
# the bytes of single runs, the failures reported once in the plate report,
# and a second run does nothing.
# Usage: snakemake_test.sh SOURCE_DIR MIRVANE_BATCH [slurm]
set -euo pipefail
src=$1 batch=$2 where=${3:-local}
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; tail -30 "$work/snakemake.log" >&2 || true; exit 1; }
command -v snakemake >/dev/null || fail "snakemake is missing (scripts/install-deps.sh --test installs it)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$where" = slurm ]; then
  [ "$(id -u)" = 0 ] || skip "a Slurm cluster of our own needs root"
  for command in munged slurmctld slurmd sbatch scontrol; do
    command -v "$command" >/dev/null || skip "$command is missing (scripts/install-deps.sh --test installs it)"
  done
  mkdir "$work/slurm"
  . "$src/tests/batch/slurm_cluster.sh"
  start_slurm "$work/slurm" || fail "the node did not come up"
  trap 'stop_slurm; rm -rf "$work"' EXIT
fi
. "$src/tests/fixtures.sh"

plate=$work/plate
mkdir -p "$plate" "$work/bin" "$work/single"
for i in $(seq 10 21); do
  bmp "$plate/cell$i.ch0.bmp" 40 30 $((i * 3)) 64 32
  bmp "$plate/cell$i.ch1.bmp" 40 30 $((i * 5)) 0 0
done
bmp "$plate/alone.ch0.bmp" 4 4 1 2 3
bmp "$plate/orphan.ch1.bmp" 4 4 1 2 3
bmp "$plate/broken.ch0.bmp" 4 4 1 2 3
printf 'BXnot a bitmap' >"$plate/broken.ch1.bmp"
for i in $(seq 10 21); do "$batch" "$plate/cell$i.ch0.bmp" "$plate/cell$i.ch1.bmp" "$work/single/cell$i.bmp" >/dev/null; done
ln -s "$(realpath "$batch")" "$work/bin/mirvane-batch"  # the workflow calls it from PATH
export PATH=$work/bin:$PATH

run() {
  local options=(--cores 2)
  if [ "$where" = slurm ]; then
    options=(--jobs 4 --latency-wait 10
             --cluster "sbatch --parsable --cpus-per-task=1 --output=/dev/null"
             --cluster-status "$src/examples/snakemake/slurm-status")
  fi
  (cd "$work" && timeout 300 snakemake --snakefile "$src/examples/snakemake/Snakefile" "${options[@]}" \
     --config plate="$plate" >"$work/snakemake.log" 2>&1)
}

run || fail "the first run failed"
for i in $(seq 10 21); do
  cmp -s "$plate/cell$i-Add.bmp" "$work/single/cell$i.bmp" || fail "cell$i-Add.bmp differs from a single run"
done
report=$plate/reports/plate.tsv
[ "$(head -1 "$report" | cut -f1,9)" = "$(printf 'status\tfluorescence_read')" ] || fail "the plate report names no columns"
[ "$(grep -c '^composed' "$report")" = 12 ] || fail "not 12 composed: $(cat "$report")"
failed=$(grep '^failed' "$report" | cut -f7 | sed "s|$plate/||g" | sort)
expected="alone.ch0.bmp: alone.ch0.bmp has no partner alone.ch1.bmp
broken.ch1.bmp: Bitmap image is not valid
orphan.ch1.bmp: orphan.ch1.bmp has no transparent partner orphan.ch0.bmp"
[ "$failed" = "$expected" ] || fail "failures: $failed"
tail -1 "$report" | grep -qx '# 12 composed, 3 failed, 0 skipped' || fail "the report ends: $(tail -1 "$report")"
if [ "$where" = slurm ]; then  # each job handed to sbatch, which named it
  submitted=$(grep -c "^Submitted job [0-9]* with external jobid '[0-9]*'" "$work/snakemake.log" || true)
  [ "$submitted" = 14 ] || fail "$submitted jobs through sbatch, not 14 (13 pairs and the plate report)"
fi
echo "ok ($where): 12 pairs composed as single runs are, 3 failures in the plate report"

files() { find "$plate" -type f -printf '%p %T@\n' | sort; }
before=$(files)
run || fail "the second run failed"
grep -q 'Nothing to be done' "$work/snakemake.log" || fail "the second run did something"
[ "$(files)" = "$before" ] || fail "the second run changed files of the plate"
echo "ok ($where): a second run does nothing"
echo "1 passed, 0 failed"
