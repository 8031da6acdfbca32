#!/usr/bin/env bash
# The example Snakemake workflow over a generated plate of 12 pairs, a
# transparent and a fluorescence picture without their partner and a corrupt
# file, and pairs named with what a shell line or Snakemake could take for
# its own ("$(...)", "," "=" "%"), and with what Snakemake cannot carry (an
# information separator, U+2028, a quote, a brace, bytes that are not UTF-8): locally (snakemake --cores 2), or with "slurm" on
# the one-node Slurm cluster of the batch tests through Snakemake's generic
# cluster submission (sbatch, the example's scontrol status script). The
# pairs are composed with the bytes of single runs, the failures (names the
# workflow cannot carry among them) reported once in the plate report, a
# second run does nothing, and a run with another colour composes every pair
# anew.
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
# Names Snakemake carries (composed) and cannot carry (failed lines).
separator=$(printf 'sep\034x') line=$(printf 'line\342\200\250sep') brace='{brace}' latin=$(printf 'caf\351')
wide='x=1,y=2 $(touch pwned) %41' quote="it's"
for name in "$wide" "$separator" "$line" "$quote" "$brace" "$latin"; do
  bmp "$plate/$name.ch0.bmp" 40 30 7 64 32
  bmp "$plate/$name.ch1.bmp" 40 30 9 0 0
done
bmp "$plate/alone.ch0.bmp" 4 4 1 2 3
bmp "$plate/orphan#1.ch1.bmp" 4 4 1 2 3  # a field the plate report escapes as the program does
bmp "$plate/broken.ch0.bmp" 4 4 1 2 3
printf 'BXnot a bitmap' >"$plate/broken.ch1.bmp"
single() {  # options...: each pair the workflow composes, as a single run composes it
  for name in $(seq -f 'cell%g' 10 21) "$wide"; do
    "$batch" --overwrite "$@" "$plate/$name.ch0.bmp" "$plate/$name.ch1.bmp" "$work/single/$name.bmp" >/dev/null
  done
}
same_as_single() {
  for name in $(seq -f 'cell%g' 10 21) "$wide"; do
    cmp -s "$plate/$name-Add.bmp" "$work/single/$name.bmp" || fail "$name-Add.bmp differs from a single run"
  done
}
single
ln -s "$(realpath "$batch")" "$work/bin/mirvane-batch"  # the workflow calls it from PATH
export PATH=$work/bin:$PATH

run() {  # config...
  local options=(--cores 2)
  if [ "$where" = slurm ]; then
    options=(--jobs 4 --latency-wait 10
             --cluster "sbatch --parsable --cpus-per-task=1 --output=/dev/null"
             --cluster-status "$src/examples/snakemake/slurm-status")
  fi
  (cd "$work" && timeout 300 snakemake --snakefile "$src/examples/snakemake/Snakefile" "${options[@]}" \
     --config plate="$plate" "$@" >"$work/snakemake.log" 2>&1)
}

run || fail "the first run failed"
same_as_single
report=$plate/reports/plate.tsv
[ "$(head -1 "$report" | cut -f1,9)" = "$(printf 'status\tfluorescence_read')" ] || fail "the plate report names no columns"
[ "$(LC_ALL=C grep -ac "^composed" "$report")" = 13 ] || fail "not 13 composed: $(cat "$report")"
[ "$(wc -l <"$report")" = 24 ] || fail "not 24 lines (columns, 2 comments, 21 pairs): $(cat -A "$report")"
[ -z "$(find "$work" -name pwned)" ] || fail "a name ran as a command"
way="rename the pair, or compose it with mirvane-batch --pair"
unpassable="holds a quote, a backslash or a character that is not printable, which Snakemake cannot pass to a cluster job"
failed=$(LC_ALL=C grep -a '^failed' "$report" | cut -f7 | sed "s|$plate/||g" | LC_ALL=C sort)
expected="alone.ch0.bmp: alone.ch0.bmp has no partner alone.ch1.bmp
broken.ch1.bmp: Bitmap image is not valid
$latin.ch0.bmp: its name is not UTF-8, which Snakemake cannot carry: $way
$quote.ch0.bmp: its name $unpassable: $way
$line.ch0.bmp: its name $unpassable: $way
orphan\x231.ch1.bmp: orphan\x231.ch1.bmp has no transparent partner orphan\x231.ch0.bmp
$separator.ch0.bmp: its name $unpassable: $way
$brace.ch0.bmp: its name holds a brace, which Snakemake reads as a wildcard: $way"
[ "$failed" = "$expected" ] || fail "failures: $failed"
grep -q "^failed	$plate/$brace.ch0.bmp	$plate/$brace.ch1.bmp	" "$report" || fail "the brace pair's line names both pictures"
tail -1 "$report" | grep -qx '# 13 composed, 8 failed, 0 skipped' || fail "the report ends: $(tail -1 "$report")"
if [ "$where" = slurm ]; then  # each job handed to sbatch, which named it
  submitted=$(grep -c "^Submitted job [0-9]* with external jobid '[0-9]*'" "$work/snakemake.log" || true)
  [ "$submitted" = 15 ] || fail "$submitted jobs through sbatch, not 15 (14 pairs and the plate report)"
fi
echo "ok ($where): 13 pairs composed as single runs are, 8 failures in the plate report"

files() { find "$plate" -type f -printf '%p %T@\n' | sort; }
before=$(files)
run || fail "the second run failed"
grep -q 'Nothing to be done' "$work/snakemake.log" || fail "the second run did something"
[ "$(files)" = "$before" ] || fail "the second run changed files of the plate"
echo "ok ($where): a second run does nothing"

# Where Snakemake runs a job again (here: the colour changed), the job composes anew.
single --colour green
run colour=green || fail "the run in green failed"
same_as_single
grep -q 'colour=green' "$plate/reports/pairs/cell10.tsv" || fail "the pair's report does not say green"
! grep -q 'colour=red' "$plate/reports/pairs/cell10.tsv" || fail "the pair's report kept the red run's lines"
tail -1 "$report" | grep -qx '# 13 composed, 8 failed, 0 skipped' || fail "the green run's report ends: $(tail -1 "$report")"
echo "ok ($where): a run in another colour composes every pair anew"

# Figures to publish: TIFF with a pixel size and a scale bar, as single runs write them.
run output_kind=tiff pixel_size=0.5um scale_bar=5um || fail "the run of TIFF figures failed"
for name in $(seq -f 'cell%g' 10 21) "$wide"; do
  "$batch" --overwrite --colour red --pixel-size 0.5um --scale-bar 5um "$plate/$name.ch0.bmp" "$plate/$name.ch1.bmp" \
    "$work/single/$name.tif" >/dev/null
  cmp -s "$plate/$name-Add.tif" "$work/single/$name.tif" || fail "$name-Add.tif differs from a single run"
done
grep -q 'scale-bar=5um' "$plate/reports/pairs/cell10.tsv" || fail "the pair's report does not name the scale bar"
echo "ok ($where): TIFF figures with a pixel size and a scale bar, as single runs write them"
echo "1 passed, 0 failed"
