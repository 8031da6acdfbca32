#!/usr/bin/env bash
# 16-bit grey TIFF pairs as a camera writes them (12 bits used, a smooth
# background with cells and noise), at 25 and 100 MP, composed to BMP by
# mirvane-batch: uncompressed against the floor (cat of both inputs into the
# output) and LZW against its floor (tiffcp -c none of both inputs), with a
# tifffile + numpy script doing the same mapping as the peer users would
# write (uncompressed only: Debian's tifffile reads no LZW without
# imagecodecs). Wall time (best of 3) and peak resident size of the run;
# then the ratios against the floors in turns (each command after the
# other, run by run, the medians compared), and --scan of 200 pictures
# against cat of them.
# Usage: tiff_bench.sh PATH_TO_MIRVANE_BATCH
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
batch=$(realpath "$1")
bash "$here/../scripts/install-deps.sh" --bench
work=$(mktemp -d /var/tmp/mirvane-tiff-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

. "$here/camera.sh"

cat >peer.py <<'PY'
import struct, sys
import numpy as np, tifffile

def auto_range(samples):  # 0.35 % saturated, as mirvane-batch's auto
    counts = np.bincount(samples.ravel(), minlength=65536)
    bound = samples.size * 0.0035 / 2
    lo = int(np.argmax(np.cumsum(counts) > bound))
    hi = 65535 - int(np.argmax(np.cumsum(counts[::-1]) > bound))
    return (lo, hi) if hi > lo else (int(samples.min()), int(samples.max()) + (samples.min() == samples.max()))

def to8(samples):
    lo, hi = auto_range(samples)
    v = np.arange(65536, dtype=np.int64)
    table = np.clip((2 * (v - lo) * 255 + (hi - lo)) // (2 * (hi - lo)), 0, 255).astype(np.uint8)
    return table[samples]

t, f = to8(tifffile.imread(sys.argv[1])), to8(tifffile.imread(sys.argv[2]))
h, w = t.shape
bgr = np.empty((h, (w * 3 + 3) // 4 * 4), np.uint8)
bgr[:, w * 3:] = 0
pixels = bgr[:, :w * 3].reshape(h, w, 3)
pixels[:, :, 0] = t
pixels[:, :, 1] = t
np.minimum(t.astype(np.uint16) + f, 255, out=pixels[:, :, 2], casting="unsafe")
with open(sys.argv[3], "wb") as out:
    out.write(b"BM" + struct.pack("<IHHI", 54 + bgr.size, 0, 0, 54))
    out.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, bgr.size, 0, 0, 0, 0))
    out.write(bgr[::-1].tobytes())
PY

. "$here/measure.sh"
width=22 prep="rm -f T.raw.tif F.raw.tif"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

echo "$(nproc) CPUs, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo); $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2)"
for side in 5000 10000; do
  camera_tiff T.tif $side 1
  camera_tiff F.tif $side 2
  tiffcp -c lzw T.tif T.lzw.tif
  tiffcp -c lzw F.tif F.lzw.tif
  decoded=$((2 * side * side * 2))
  echo "$((side * side / 1000000)) MP 16-bit grey pair: $(($(stat -c %s T.tif) / 1048576)) MiB each, LZW $(($(stat -c %s T.lzw.tif) / 1048576)) MiB;" \
       "both decoded $((decoded / 1048576)) MiB"
  label="floor: cat" key=cat measure sh -c "cat T.tif F.tif >out.bmp"
  label="mirvane uncompressed" key=plain measure "$batch" T.tif F.tif out.bmp
  label="tifffile + numpy" key=peer measure /usr/bin/python3 peer.py T.tif F.tif out.bmp
  label="floor: tiffcp -c none" key=tiffcp measure sh -c "tiffcp -c none T.lzw.tif T.raw.tif && tiffcp -c none F.lzw.tif F.raw.tif"
  label="mirvane LZW" key=lzw measure "$batch" T.lzw.tif F.lzw.tif out.bmp
  echo "  uncompressed: $(ratio "$time_plain" "$time_cat")x the cat floor (target 1.5), tifffile + numpy $(ratio "$time_peer" "$time_plain")x mirvane;" \
       "LZW: $(ratio "$time_lzw" "$time_tiffcp")x the tiffcp floor (target 1.3)"
  if [ "$side" = 5000 ]; then
    echo "  in turns:"
    prep="rm -f out.bmp T.raw.tif F.raw.tif"
    turns 9 "mirvane uncompressed" "$batch T.tif F.tif out.bmp" "cat" "cat T.tif F.tif >out.bmp"
    turns 5 "mirvane LZW" "$batch T.lzw.tif F.lzw.tif out.bmp" "tiffcp -c none" \
      "tiffcp -c none T.lzw.tif T.raw.tif && tiffcp -c none F.lzw.tif F.raw.tif"
    prep="rm -f T.raw.tif F.raw.tif"
  fi
done

# A plate of 100 pairs of 1 MP pictures: the scan reads all 200.
mkdir plate
camera_tiff plate/p.ch0.tif 1000 3
camera_tiff plate/p.ch1.tif 1000 4
for i in $(seq 1 99); do cp plate/p.ch0.tif "plate/p$i.ch0.tif"; cp plate/p.ch1.tif "plate/p$i.ch1.tif"; done
echo "--scan of 200 pictures of 1 MP, 16-bit ($(du -sm plate | cut -f1) MiB):"
prep=""
turns 9 "mirvane-batch --scan" "$batch --scan --pair .ch0.tif .ch1.tif plate" "cat" "cat plate/*.tif >/dev/null"
