#!/usr/bin/env bash
# mirvane-batch against the floor (reading both inputs, writing the output's
# bytes), ImageMagick 6 and OpenCV, for 25 and 100 MP 24-bit pairs of noise:
# wall time and peak memory of the whole process. Then a 100 MP pair into a
# JPEG file against cjpeg compressing the transparent picture alone; a list of
# 100 one-MP pairs on one core against two, new and replaced; and a folder of
# 300 pairs by --pair against the same pairs by --list.
# Usage: batch_bench.sh PATH_TO_MIRVANE_BATCH
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
batch=$(realpath "$1")
bash "$here/../scripts/install-deps.sh" --bench
work=$(mktemp -d /var/tmp/mirvane-batch-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

noise_bmp() {  # path side: a 24-bit BMP of random pixels
  python3 - "$1" "$2" <<'PY'
import os, struct, sys
path, side = sys.argv[1], int(sys.argv[2])
row = (side * 3 + 3) // 4 * 4
with open(path, "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 54 + row * side, 0, 0, 54))
    f.write(struct.pack("<IiiHHIIiiII", 40, side, side, 1, 24, 0, row * side, 0, 0, 0, 0))
    for _ in range(side):
        f.write(os.urandom(row))
PY
}

cat >opencv_add.py <<'PY'
import sys, cv2
t = cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED)
f = cv2.imread(sys.argv[2], cv2.IMREAD_UNCHANGED)
f[:, :, 0:2] = 0          # keep the red channel only (BGR order)
cv2.imwrite(sys.argv[3], cv2.add(t, f))
PY

. "$here/measure.sh"

for side in 5000 10000; do
  noise_bmp T.bmp $side
  noise_bmp F.bmp $side
  bytes=$(stat -c %s T.bmp)
  echo "$((side * side / 1000000)) MP pair ($((bytes / 1048576)) MiB each):"
  label="floor" key=floor measure sh -c "cat T.bmp F.bmp >/dev/null && head -c $bytes /dev/zero >out.bmp"
  label="mirvane" key=mirvane measure "$batch" --overwrite T.bmp F.bmp out.bmp
  label="ImageMagick" key=magick measure convert T.bmp F.bmp -channel R -compose Plus -composite +channel out.bmp
  label="OpenCV" key=opencv measure /usr/bin/python3 opencv_add.py T.bmp F.bmp out.bmp
  awk -v m="$time_mirvane" -v f="$time_floor" -v i="$time_magick" -v o="$time_opencv" 'BEGIN {
    printf "  mirvane / floor %.2f, ImageMagick / mirvane %.1f, OpenCV / mirvane %.1f (0: that tool failed)\n",
           m / f, i / m, o / m }'
done

echo "100 MP pair into JPEG (the transparent picture as the window's JPEG save reads it):"
label="cjpeg" key=cjpeg measure sh -c "cjpeg -quality 90 -baseline T.bmp >out.jpg"
label="mirvane" key=mirvane measure "$batch" --overwrite T.bmp F.bmp out.jpg
awk -v m="$time_mirvane" -v c="$time_cjpeg" 'BEGIN { printf "  mirvane / cjpeg %.2f\n", m / c }'

echo "100 pairs of 1 MP:"
rm -f T.bmp F.bmp out.jpg
for i in $(seq 100); do
  noise_bmp "t$i.bmp" 1000
  noise_bmp "f$i.bmp" 1000
  printf 't%s.bmp\tf%s.bmp\to%s.bmp\n' "$i" "$i" "$i"
done >list.tsv
# New outputs each run, as a new plate gives; then the same runs replacing them.
prep="rm -f o*.bmp" label="1 core" key=one measure "$batch" --jobs 1 --list list.tsv
prep="rm -f o*.bmp" label="2 cores" key=two measure "$batch" --jobs 2 --list list.tsv
awk -v a="$time_one" -v b="$time_two" 'BEGIN { printf "  speed-up on 2 cores %.2f (new outputs)\n", a / b }'
label="1 core" key=one measure "$batch" --overwrite --jobs 1 --list list.tsv
label="2 cores" key=two measure "$batch" --overwrite --jobs 2 --list list.tsv
awk -v a="$time_one" -v b="$time_two" 'BEGIN { printf "  speed-up on 2 cores %.2f (--overwrite, replacing them)\n", a / b }'

echo "300 pairs of 2000 x 1500 in a folder:"
rm -f ./*.bmp list.tsv
mkdir -p plate
python3 - <<'PY'
import os, struct
w, h = 2000, 1500
row = (w * 3 + 3) // 4 * 4
header = b"BM" + struct.pack("<IHHI", 54 + row * h, 0, 0, 54) + struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, row * h, 0, 0, 0, 0)
data = os.urandom(row * h)
for i in range(300):
    for suffix in ("ch0", "ch1"):
        with open(f"plate/cell{i:03}.{suffix}.bmp", "wb") as f:
            f.write(header + data)
with open("plate.tsv", "w") as f:
    for i in range(300):
        f.write(f"plate/cell{i:03}.ch0.bmp\tplate/cell{i:03}.ch1.bmp\tplate/cell{i:03}-Add.bmp\n")
PY
# New outputs each run, so that neither run waits for the disk to replace the other's.
prep="rm -f plate/*-Add.bmp" label="--pair" key=pair measure "$batch" --pair .ch0.bmp .ch1.bmp plate
prep="rm -f plate/*-Add.bmp" label="--list" key=list measure "$batch" --list plate.tsv
awk -v p="$time_pair" -v l="$time_list" 'BEGIN { printf "  --pair / --list %.2f\n", p / l }'
