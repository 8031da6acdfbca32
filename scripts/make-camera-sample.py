#!/usr/bin/env python3
"""Makes a two-channel 16-bit OME-TIFF of the sample pair, as a microscope's
camera would write it (12 bits used, an offset and noise): channel 0 "DIC"
from the transparent picture's green, channel 1 "mCherry" from the
fluorescence picture's red. The same file every time (a fixed seed).
Usage: make-camera-sample.py SAMPLE_FOLDER OUTPUT.ome.tif"""
import struct
import sys

import numpy as np
import tifffile


def read_bmp(path):
    """A 24-bit bottom-up BMP file as rows top to bottom of (r, g, b)."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    stride = (width * 3 + 3) // 4 * 4
    rows = np.frombuffer(data, np.uint8, stride * height, offset).reshape(height, stride)[:, :width * 3]
    return rows.reshape(height, width, 3)[::-1, :, ::-1]


def main(folder, out):
    rng = np.random.default_rng(7)
    transparent = read_bmp(f"{folder}/cells-transparent.bmp")[:, :, 1].astype(np.float64)
    fluorescence = read_bmp(f"{folder}/cells-fluorescence.bmp")[:, :, 0].astype(np.float64)
    dic = 400 + transparent * 12 + rng.normal(0, 25, transparent.shape)
    mcherry = 180 + fluorescence * 9 + rng.normal(0, 20, fluorescence.shape)
    planes = np.clip(np.stack([dic, mcherry]), 0, 4095).astype(np.uint16)
    tifffile.imwrite(out, planes, ome=True, metadata={"axes": "CYX", "Channel": {"Name": ["DIC", "mCherry"]}})


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
