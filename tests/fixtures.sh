# Small picture files for the shell tests, built byte by byte. Sourced.

# A placeable Windows metafile of 100 x 50 pixels holding one rectangle.
write_wmf() {  # path
  local wmf='\xd7\xcd\xc6\x9a\x00\x00\x00\x00\x00\x00\x64\x00\x32\x00\x60\x00\x00\x00\x00\x00\x27\x57'
  wmf+='\x01\x00\x09\x00\x00\x03\x13\x00\x00\x00\x00\x00\x07\x00\x00\x00\x00\x00\x07\x00\x00\x00'
  wmf+='\x1b\x04\x28\x00\x5a\x00\x0a\x00\x0a\x00\x03\x00\x00\x00\x00\x00'
  printf "$wmf" >"$1"
}

# A 24-bit BMP of WIDTH x HEIGHT filled with one colour.
bmp() {  # path width height r g b
  python3 - "$@" <<'PY'
import struct, sys
path, w, h, r, g, b = sys.argv[1], *map(int, sys.argv[2:])
row = (bytes((b, g, r)) * w).ljust((w * 3 + 3) // 4 * 4, b"\0")
with open(path, "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 54 + len(row) * h, 0, 0, 54))
    f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(row) * h, 0, 0, 0, 0))
    f.write(row * h)
PY
}

# A 24-bit BMP of WIDTH x HEIGHT random pixels: large also as JPEG.
noise_bmp() {  # path width height
  python3 - "$@" <<'PY'
import os, struct, sys
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
stride = (w * 3 + 3) // 4 * 4
with open(path, "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 54 + stride * h, 0, 0, 54))
    f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, stride * h, 0, 0, 0, 0))
    f.write(os.urandom(stride * h))
PY
}
