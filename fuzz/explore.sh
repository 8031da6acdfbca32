#!/usr/bin/env bash
# Exploratory fuzzing: every target from a random seed (libFuzzer prints it),
# for as long as the developer chooses, on a copy of its checked-in seeds.
# A crash leaves its input in fuzz-finds/; put that file into fuzz/corpus/NAME/
# and make test replays it from then on.
# Usage: explore.sh FUZZ_BUILD_DIR SECONDS_PER_TARGET
set -euo pipefail
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
finds="$here/../fuzz-finds"
mkdir -p "$finds"
export LSAN_OPTIONS="suppressions=$here/lsan.supp" QT_QPA_PLATFORM=offscreen
status=0
for name in bmp jpeg picture tiff description; do
  work=$(mktemp -d)
  cp "$here/corpus/$name/"* "$work/"
  echo "== $name: $seconds s"
  "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -rss_limit_mb=4096 -malloc_limit_mb=2048 \
    -artifact_prefix="$finds/$name-" "$work" || status=1
  rm -rf "$work"
done
[ "$status" -eq 0 ] || echo "Inputs that failed are in $finds; add each to fuzz/corpus/NAME/ with a test." >&2
exit "$status"
