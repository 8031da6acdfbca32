#!/usr/bin/env bash
# A 25 MP composition (a 16-bit grey pair as a camera writes it) written by
# mirvane-batch as BMP, TIFF and PNG: wall time (best of 3) and peak resident
# size of each, then in turns TIFF and PNG against BMP (the floor: the same
# composition, stored as it is), and PNG with a scale bar against PNG without.
# Usage: output_bench.sh PATH_TO_MIRVANE_BATCH
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
batch=$(realpath "$1")
bash "$here/../scripts/install-deps.sh" --bench
work=$(mktemp -d /var/tmp/mirvane-output-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$here/camera.sh"
. "$here/measure.sh"
width=22

echo "$(nproc) CPUs, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo); $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2)"
camera_tiff T.tif 5000 1
camera_tiff F.tif 5000 2
options="--overwrite --pixel-size 0.65um"
echo "25 MP pair composed and written:"
for kind in bmp tif png; do
  label="$kind" key=$kind measure "$batch" $options T.tif F.tif out.$kind
  echo "    $(stat -c %s out.$kind) bytes"
done
label="png, 500 um scale bar" key=bar measure "$batch" $options --scale-bar 500um T.tif F.tif out.png
echo "  in turns:"
prep=""
turns 9 "TIFF" "$batch $options T.tif F.tif out.tif" "BMP" "$batch $options T.tif F.tif out.bmp"
turns 9 "PNG" "$batch $options T.tif F.tif out.png" "BMP" "$batch $options T.tif F.tif out.bmp"
turns 9 "PNG with a scale bar" "$batch $options --scale-bar 500um T.tif F.tif out.png" "PNG" "$batch $options T.tif F.tif out.png"
