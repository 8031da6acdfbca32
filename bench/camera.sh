# A 16-bit grey TIFF page as a camera writes it (12 bits used, a smooth
# background with cells and noise): sourced by the benchmarks.
camera_tiff() {  # path side seed: an uncompressed 16-bit grey page
  /usr/bin/python3 - "$@" <<'PY'
import sys
import numpy as np, tifffile
path, side, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = np.random.default_rng(seed)
y, x = np.ogrid[:side, :side]
picture = (300 + 200 * np.sin(x / side * 3) * np.cos(y / side * 2)).astype(np.float32)
for cy, cx in rng.integers(0, side, (200, 2)):  # cells
    r = side // 60
    picture[max(0, cy - r):cy + r, max(0, cx - r):cx + r] += 1500
picture += rng.normal(0, 40, (side, side)).astype(np.float32)
tifffile.imwrite(path, np.clip(picture, 0, 4095).astype(np.uint16), rowsperstrip=64)
PY
}
