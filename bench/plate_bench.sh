#!/usr/bin/env bash
# A plate's scan against composing it, and two channels of one file against
# the pair of files they were split into, by mirvane-batch. The plate: 200
# pairs of 4 MP 16-bit camera-like pictures (10 distinct pairs, each linked
# under 20 names, all in the page cache), floor `cat` of every file. The
# channels: a 25 MP two-channel OME-TIFF, uncompressed and LZW, beside its
# two single-channel files. Wall time (best of 3) and peak resident size.
# Usage: plate_bench.sh PATH_TO_MIRVANE_BATCH
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
batch=$(realpath "$1")
bash "$here/../scripts/install-deps.sh" --bench
work=$(mktemp -d /var/tmp/mirvane-plate-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
# shellcheck source=measure.sh
source "$here/measure.sh"
width=34

/usr/bin/python3 - "$work" <<'PY'
import os, sys
import numpy as np, tifffile
work = sys.argv[1]
rng = np.random.default_rng(30)

def camera(side):
    y, x = np.ogrid[:side, :side]
    picture = (300 + 200 * np.sin(x / side * 3) * np.cos(y / side * 2)).astype(np.float32)
    for cy, cx in rng.integers(0, side, (200, 2)):
        r = side // 60
        picture[max(0, cy - r):cy + r, max(0, cx - r):cx + r] += 1500
    picture += rng.normal(0, 40, (side, side)).astype(np.float32)
    return np.clip(picture, 0, 4095).astype(np.uint16)

os.mkdir(f"{work}/plate")
for i in range(10):
    for channel in (0, 1):
        first = f"{work}/plate/w{i}-0.ch{channel}.tif"
        tifffile.imwrite(first, camera(2048), rowsperstrip=64)
        for copy in range(1, 20):
            os.link(first, f"{work}/plate/w{i}-{copy}.ch{channel}.tif")
planes = np.stack([camera(5000), camera(5000)])
tifffile.imwrite(f"{work}/field.ome.tif", planes, ome=True, metadata={"axes": "CYX"}, rowsperstrip=64)
tifffile.imwrite(f"{work}/field.ch0.tif", planes[0], rowsperstrip=64)
tifffile.imwrite(f"{work}/field.ch1.tif", planes[1], rowsperstrip=64)
PY
for name in field.ome field.ch0 field.ch1; do tiffcp -c lzw "$name.tif" "lzw-$name.tif"; done
cat plate/* >/dev/null

echo "200 pairs of 4 MP 16-bit TIFF ($(du -shl plate | cut -f1) under their names):"
label="cat of every file (floor)" key=cat measure sh -c 'cat plate/* >/dev/null'
label="mirvane-batch --scan" key=scan measure "$batch" --scan --pair .ch0.tif .ch1.tif plate
prep='rm -f plate/*-Add.bmp' label="mirvane-batch composing" key=compose measure "$batch" --pair .ch0.tif .ch1.tif plate
prep=""
awk -v s="$time_scan" -v c="$time_compose" -v f="$time_cat" \
  'BEGIN { if (c > 0 && f > 0) printf "  scan: %.2fx composing, %.1fx the floor\n", s / c, s / f }'

echo "25 MP, two channels:"
for kind in "" lzw-; do
  prep='rm -f out.bmp field-Add.bmp lzw-field-Add.bmp'
  compression=${kind:-uncompressed}
  label="pair of files, ${compression%-}" key=pair measure "$batch" "${kind}field.ch0.tif" "${kind}field.ch1.tif" out.bmp
  label="--channels 0,1, ${compression%-}" key=channels measure "$batch" --channels 0,1 "${kind}field.ome.tif"
  awk -v a="$time_channels" -v b="$time_pair" 'BEGIN { if (b > 0) printf "  channels: %.2fx the pair\n", a / b }'
done
"$batch" field.ch0.tif field.ch1.tif pair.bmp >/dev/null
"$batch" --channels 0,1 field.ome.tif >/dev/null
cmp pair.bmp field-Add.bmp && echo "  the same bytes"
