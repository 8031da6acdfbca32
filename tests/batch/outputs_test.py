#!/usr/bin/python3
"""Outputs to publish, through the built mirvane-batch: TIFF and PNG files read back by independent
readers (tifffile, libtiff and ImageJ itself; PNG by the format's own rules with zlib here) pixel for pixel equal to the BMP output,
their pixel size and how they were made read back as ImageJ and a PNG reader take them; --pixel-size and
--output-kind.
Usage: outputs_test.py MIRVANE_BATCH
"""

import os
import struct
import subprocess
import sys
import unittest
import zlib

import numpy as np
import tifffile

from in_folder import InFolder
from tiff_test import read_bmp24, write_bmp24

BATCH = None
RNG = np.random.default_rng(38)


def run(*args):
    return subprocess.run([BATCH, *args], capture_output=True, text=True, timeout=120)


def read_png(path):
    """The pixels and chunks of an 8-bit RGB PNG, every filter undone as the format says."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, chunks, idat = 8, [], b""
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        crc, = struct.unpack_from(">I", data, at + 8 + length)
        assert crc == zlib.crc32(kind + body), kind
        chunks.append((kind, body))
        idat += body if kind == b"IDAT" else b""
        at += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[0][1][:10])
    assert chunks[0][0] == b"IHDR" and depth == 8 and colour == 2 and chunks[-1][0] == b"IEND"
    raw = zlib.decompress(idat)
    stride = width * 3
    out = np.zeros((height, stride), np.int64)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], np.frombuffer(raw, np.uint8, stride, y * (stride + 1) + 1).astype(np.int64)
        up = out[y - 1] if y else np.zeros(stride, np.int64)
        if kind in (0, 1):  # none, sub: at numpy's pace
            out[y] = line if kind == 0 else np.cumsum(line.reshape(-1, 3), axis=0).ravel() & 255
            continue
        row = np.zeros(stride, np.int64)
        for x in range(stride):
            left = row[x - 3] if x >= 3 else 0
            upleft = up[x - 3] if x >= 3 else 0
            if kind == 4:
                p = left + up[x] - upleft
                pa, pb, pc = abs(p - left), abs(p - up[x]), abs(p - upleft)
                pred = left if pa <= pb and pa <= pc else up[x] if pb <= pc else upleft
            else:
                pred = [0, left, up[x], (left + up[x]) // 2][kind]
            row[x] = (line[x] + pred) & 255
        out[y] = row
    return out.astype(np.uint8).reshape(height, width, 3), chunks


def write_bmp8(path, indices, palette, rle=False):
    """An 8-bit BMP file of colour-table indices, stored as rows or run-length encoded (a pixel a run)."""
    height, width = indices.shape
    if rle:
        pixels = b"".join(b"".join(bytes([1, int(v)]) for v in row) + b"\0\0" for row in indices[::-1]) + b"\0\1"
    else:
        stride = (width + 3) & ~3
        pixels = b"".join(row.astype(np.uint8).tobytes() + b"\0" * (stride - width) for row in indices[::-1])
    table = b"".join(bytes([b, g, r, 0]) for r, g, b in palette)
    offset = 14 + 40 + len(table)
    header = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1 if rle else 0, len(pixels), 0, 0, len(palette), 0)
    with open(path, "wb") as f:
        f.write(header + info + table + pixels)


def read_bmp(path):
    """An uncompressed 8- or 24-bit BMP file's pixels as RGB."""
    with open(path, "rb") as f:
        data = f.read()
    bpp, = struct.unpack_from("<H", data, 28)
    if bpp == 24:
        return read_bmp24(path)
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, _, compression, _, _, _, used = struct.unpack_from("<iiHHIIiiI", data, 18)
    assert bpp == 8 and compression == 0
    palette = np.frombuffer(data, np.uint8, 4 * (used or 256), 54).reshape(-1, 4)[:, 2::-1]
    stride = (width + 3) & ~3
    rows = np.frombuffer(data, np.uint8, stride * height, offset).reshape(height, stride)[::-1, :width]
    return palette[rows]


def texts(chunks):
    """The iTXt chunks: keyword, flags, language, translated keyword, then the UTF-8 text."""
    found = {}
    for kind, body in chunks:
        if kind == b"iTXt":
            key, rest = body.split(b"\0", 1)
            flags, rest = rest[:2], rest[2:]
            assert flags == b"\0\0"
            _language, _translated, text = rest.split(b"\0", 2)
            found[key.decode("latin-1")] = text.decode("utf-8")
    return found


def imagej_pixel_width(page):
    """The pixel width ImageJ takes from a TIFF page, with its unit: 1/XResolution in the page's unit,
    micrometres where the description says unit=um over a page in centimetres."""
    description = dict(line.split("=", 1) for line in page.description.splitlines() if "=" in line)
    numerator, denominator = page.tags["XResolution"].value
    width = denominator / numerator
    unit = {1: "", 2: "inch", 3: "cm"}[page.tags["ResolutionUnit"].value]
    if unit == "cm" and description.get("unit") == "um":
        width, unit = width * 10000, "um"
    return width, unit, description


class Outputs(InFolder):

    def two_channels(self, name, width=37, height=24, **ome):
        planes = (RNG.normal(300, 40, (2, height, width)).clip(0) +
                  (RNG.random((2, height, width)) > 0.9) * 2000).astype(np.uint16)
        tifffile.imwrite(self.path(name), planes, ome=True, metadata={"axes": "CYX", **ome})
        return self.path(name)

    def compose(self, *args):
        result = run(*args)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_tiff_and_png_hold_the_bmps_pixels_and_the_scale(self):
        # Heights that end on a whole strip and within one; a wide picture of one row a strip.
        for width, height in [(37, 24), (2000, 301), (30000, 3)]:
            with self.subTest(size=(width, height)):
                source = self.two_channels(f"f{width}.ome.tif", width, height, PhysicalSizeX=0.65, PhysicalSizeY=0.7,
                                           PhysicalSizeXUnit="µm", PhysicalSizeYUnit="µm")
                for kind in ("bmp", "tiff", "png"):
                    self.compose("--channels", "0,1", "--overwrite", "--output-kind", kind, source)
                stem = self.path(f"f{width}-Add")
                expected = read_bmp24(stem + ".bmp")
                with tifffile.TiffFile(stem + ".tif") as tif:
                    page = tif.pages[0]
                    np.testing.assert_array_equal(page.asarray(), expected)
                    self.assertEqual((page.compression, page.predictor, page.photometric), (8, 1, 2))
                    pixel, unit, description = imagej_pixel_width(page)
                    self.assertAlmostEqual(pixel, 0.65, places=6)
                    self.assertEqual(unit, "um")
                    self.assertTrue(page.description.startswith("ImageJ="))
                    self.assertRegex(description["transparent_read"], r"channel 0/2 .*pixel 0\.65x0\.7 µm range ")
                    self.assertEqual(description["colour"], "red")
                    self.assertIsNotNone(tif.imagej_metadata)
                pixels, chunks = read_png(stem + ".png")
                np.testing.assert_array_equal(pixels, expected)
                physical = dict(chunks)[b"pHYs"]
                self.assertEqual(struct.unpack(">IIB", physical), (round(1e6 / 0.65), round(1e6 / 0.7), 1))
                made = texts(chunks)
                self.assertRegex(made["software"], r"^mirvane \d")
                self.assertEqual(made["transparent"], source)
                self.assertRegex(made["fluorescence_read"], r"channel 1/2 .*range ")

    def test_imagej_opens_the_figures_as_written(self):
        # ImageJ itself, headless: each figure opened, its scale said and its pixels saved as PNG, which must be the BMP's.
        source = self.two_channels("ij.ome.tif", 61, 43, PhysicalSizeX=0.65, PhysicalSizeY=0.65,
                                   PhysicalSizeXUnit="µm", PhysicalSizeYUnit="µm")
        for kind in ("bmp", "tiff", "png"):
            self.compose("--channels", "0,1", "--overwrite", "--output-kind", kind, source)
        stem = self.path("ij-Add")
        figures = [stem + ".tif", stem + ".png"]
        macro = self.path("open.ijm")
        with open(macro, "w") as f:
            f.write('files = split(getArgument(), ",");\n'
                    'for (i = 0; i < files.length; i++) {\n'
                    '  open(files[i]);\n'
                    '  getPixelSize(unit, width, height);\n'
                    '  File.append(files[i] + "\\t" + unit + "\\t" + width + "\\t" + bitDepth(), "' + self.path("scales.txt") + '");\n'
                    '  saveAs("PNG", files[i] + ".imagej.png");\n'
                    '  close();\n'
                    '}\n')
        opened = subprocess.run(["xvfb-run", "-a", "imagej", "-b", macro, ",".join(figures)], capture_output=True, text=True,
                                timeout=180)
        self.assertTrue(os.path.exists(self.path("scales.txt")), opened.stdout + opened.stderr)
        with open(self.path("scales.txt"), encoding="utf-8") as f:
            scales = {line.split("\t")[0]: line.rstrip("\n").split("\t")[1:] for line in f}
        expected = read_bmp24(stem + ".bmp")
        for figure in figures:
            with self.subTest(figure):
                np.testing.assert_array_equal(read_png(figure + ".imagej.png")[0], expected)
        # libtiff decodes it too: its own copy, uncompressed, holds the same pixels.
        copied = subprocess.run(["tiffcp", "-c", "none", stem + ".tif", self.path("libtiff.tif")], capture_output=True, text=True)
        self.assertEqual(copied.returncode, 0, copied.stderr)
        np.testing.assert_array_equal(tifffile.imread(self.path("libtiff.tif")), expected)
        unit, width, depth = scales[stem + ".tif"]
        self.assertIn(unit, ("µm", "micron"))
        self.assertAlmostEqual(float(width), 0.65, places=5)
        self.assertEqual(depth, "24")

    def test_colour_tables_and_pictures_read_whole_write_their_colours(self):
        # An 8-bit transparent picture composes into its own depth in a BMP file; a TIFF or PNG file is RGB.
        palette = [tuple(RNG.integers(0, 256, 3)) for _ in range(256)]
        indices = RNG.integers(0, 256, (19, 23))
        fluorescence = RNG.integers(0, 256, (19, 23, 3)).astype(np.uint8)
        write_bmp24(self.path("f.bmp"), fluorescence)
        for what, rle in [("rows", False), ("run-length encoded, read whole", True)]:
            with self.subTest(what):
                write_bmp8(self.path("t.bmp"), indices, palette, rle)
                for name in ("out.bmp", "out.tif", "out.png"):
                    self.compose("--overwrite", self.path("t.bmp"), self.path("f.bmp"), self.path(name))
                expected = read_bmp(self.path("out.bmp"))
                np.testing.assert_array_equal(tifffile.imread(self.path("out.tif")), expected)
                np.testing.assert_array_equal(read_png(self.path("out.png"))[0], expected)
                with tifffile.TiffFile(self.path("out.tif")) as tif:
                    self.assertNotIn("XResolution", tif.pages[0].tags)

    def test_the_scale_from_each_source_and_none_made_up(self):
        ome = self.two_channels("ome.ome.tif", PhysicalSizeX=250, PhysicalSizeY=250, PhysicalSizeXUnit="nm",
                                PhysicalSizeYUnit="nm")
        imagej = self.path("imagej.tif")
        tifffile.imwrite(imagej, np.zeros((2, 24, 37), np.uint16), imagej=True, resolution=(1 / 0.5, 1 / 0.5),
                         metadata={"axes": "CYX", "unit": "micron"})
        bare = self.path("bare.tif")
        tifffile.imwrite(bare, np.zeros((2, 24, 37), np.uint16))
        cases = [("OME in nanometres", [ome], 0.25), ("ImageJ's resolution and unit", [imagej], 0.5),
                 ("--pixel-size over the file's", ["--pixel-size", "2x3mm", ome], 2000),
                 ("--pixel-size for a file without", ["--pixel-size", "1.5um", bare], 1.5),
                 ("no scale in the file", [bare], None)]
        for what, args, microns in cases:
            with self.subTest(what):
                self.compose("--channels", "0,1", "--overwrite", "--output-kind", "tiff", *args)
                with tifffile.TiffFile(args[-1].rsplit(".", 2 if ".ome." in args[-1] else 1)[0] + "-Add.tif") as tif:
                    page = tif.pages[0]
                    if microns is None:
                        self.assertNotIn("XResolution", page.tags)
                        self.assertNotIn("unit=", page.description)
                    else:
                        self.assertAlmostEqual(imagej_pixel_width(page)[0], microns, places=6)
        self.compose("--channels", "0,1", "--overwrite", "--pixel-size", "2x3mm", "--output-kind", "png", ome)
        self.assertEqual(struct.unpack(">IIB", dict(read_png(self.path("ome-Add.png"))[1])[b"pHYs"]), (500, 333, 1))

    def test_a_pair_of_files_gives_its_scale_too(self):
        one = np.full((24, 37), 500, np.uint16)
        ome = self.path("pair.ome.tif")
        tifffile.imwrite(ome, one, ome=True, metadata={"PhysicalSizeX": 0.4, "PhysicalSizeY": 0.4})
        centimetres, inches, none = self.path("cm.tif"), self.path("inch.tif"), self.path("none.tif")
        tifffile.imwrite(centimetres, one, resolution=(1e4 / 0.8, 1e4 / 0.8), resolutionunit="CENTIMETER")
        tifffile.imwrite(inches, one, resolution=(25400 / 2, 25400 / 2), resolutionunit="INCH")
        tifffile.imwrite(none, one, resolution=(3, 3), resolutionunit="NONE")
        for what, picture, microns, read in [("OME-XML", ome, 0.4, "pixel 0.4x0.4 µm"), ("centimetres", centimetres, 0.8, "cm"),
                                             ("inches", inches, 2, "inch"), ("no unit", none, None, None)]:
            with self.subTest(what):
                self.compose("--overwrite", "--report", self.path("r.tsv"), picture, picture, self.path("p.tif"))
                with tifffile.TiffFile(self.path("p.tif")) as tif:
                    page = tif.pages[0]
                    if microns is None:
                        self.assertNotIn("XResolution", page.tags)
                    else:
                        self.assertAlmostEqual(imagej_pixel_width(page)[0], microns, places=5)
                with open(self.path("r.tsv")) as f:
                    row = [line for line in f.read().splitlines() if line.startswith("composed")][0].split("\t")
                if read:
                    self.assertIn(read, row[7])
                else:
                    self.assertNotIn(" pixel ", row[7])
        # An output read back as a picture keeps its scale.
        self.compose("--overwrite", "--pixel-size", "0.3um", ome, ome, self.path("first.tif"))
        self.compose("--overwrite", self.path("first.tif"), self.path("first.tif"), self.path("second.tif"))
        with tifffile.TiffFile(self.path("second.tif")) as tif:
            self.assertAlmostEqual(imagej_pixel_width(tif.pages[0])[0], 0.3, places=5)

    def test_names_made_for_each_kind(self):
        source = self.two_channels("field.ome.tif")
        for kind, name in [("tiff", "field-Add.tif"), ("png", "field-Add.png"), ("jpeg", "field-Add.jpg"), ("bmp", "field-Add.bmp")]:
            with self.subTest(kind):
                self.compose("--channels", "0,1", "--output-kind", kind, source)
                self.assertTrue(os.path.exists(self.path(name)), os.listdir(self.dir))
        with open(self.path("field-Add.jpg"), "rb") as f:
            self.assertEqual(f.read(2), b"\xff\xd8")
        # A name given decides its own kind; "jpg" anywhere in it comes first, as in the window.
        os.mkdir(self.path("jpg"))
        with open(self.path("list.txt"), "w") as f:
            f.write(f"{source}\tgiven.tif\n{source}\tjpg/x.tif\n{source}\tgiven.PNG\n")
        self.compose("--channels", "0,1", "--output-kind", "bmp", "--list", self.path("list.txt"))
        for name, start in [("given.tif", b"II*\0"), ("jpg/x.tif", b"\xff\xd8"), ("given.PNG", b"\x89PNG")]:
            with open(self.path(name), "rb") as f:
                self.assertEqual(f.read(len(start)), start, name)

    def test_dotted_names_by_their_stem(self):
        # Two fields of one day: cut at the first ".", both would be 2024-Add.bmp.
        os.mkdir(self.path("plate"))
        for field in ("2024.03.05_A1", "2024.03.05_A2"):
            for channel, value in ((0, 100), (1, 3000)):
                tifffile.imwrite(self.path(f"plate/{field}.ch{channel}.tif"), np.full((4, 5), value, np.uint16))
        pairs = ["--pair", ".ch0.tif", ".ch1.tif", self.path("plate")]
        shared = run("--dry-run", *pairs)
        self.assertEqual(shared.returncode, 1)
        self.assertIn(f"{self.path('plate/2024-Add.bmp')} is also the output of {self.path('plate/2024.03.05_A2.ch0.tif')}; "
                      "give each pair its own output (--name stem names each after its picture's whole name)", shared.stderr)
        stems = run("--dry-run", "--name", "stem", *pairs)
        self.assertEqual(stems.returncode, 0, stems.stderr)
        self.assertEqual([line.split("\t")[2] for line in stems.stdout.splitlines()],
                         [self.path("plate/2024.03.05_A1-Add.bmp"), self.path("plate/2024.03.05_A2-Add.bmp")])
        self.compose("--name", "stem", "--output-kind", "tiff", *pairs)
        self.assertEqual(sorted(n for n in os.listdir(self.path("plate")) if n.endswith("-Add.tif")),
                         ["2024.03.05_A1-Add.tif", "2024.03.05_A2-Add.tif"])

    def test_a_scale_bar_in_every_kind(self):
        # 0.65 µm a pixel: 50 µm is round(76.9) = 77 pixels; the picture's 400 x 300 give margins of 6, a bar 3 high.
        source = self.two_channels("bar.ome.tif", 400, 300, PhysicalSizeX=0.65, PhysicalSizeY=0.65)
        for kind in ("bmp", "tiff", "png"):
            self.compose("--channels", "0,1", "--overwrite", "--scale-bar", "50um", "--output-kind", kind, source)
        bmp = read_bmp(self.path("bar-Add.bmp"))
        np.testing.assert_array_equal(tifffile.imread(self.path("bar-Add.tif")), bmp)
        np.testing.assert_array_equal(read_png(self.path("bar-Add.png"))[0], bmp)
        right, bottom = 400 - 6, 300 - 6
        self.assertTrue((bmp[bottom - 3:bottom, right - 77:right] == 255).all())
        self.assertTrue((bmp[bottom, right - 77:right] == 0).all() and (bmp[bottom - 4, right - 77:right] == 0).all())
        self.assertTrue((bmp[bottom - 3:bottom, right - 78] == 0).all() and (bmp[bottom - 3:bottom, right] == 0).all())
        self.assertEqual(texts(read_png(self.path("bar-Add.png"))[1])["scale_bar"], "50 µm, 77 pixels")
        # Without a pixel size there is no true bar.
        bare = self.path("bare.tif")
        tifffile.imwrite(bare, np.zeros((2, 24, 37), np.uint16))
        result = run("--channels", "0,1", "--scale-bar", "10um", bare)
        self.assertEqual(result.returncode, 1)
        self.assertIn("a scale bar of 10 µm needs the picture's pixel size, which it does not give: give it with --pixel-size",
                      result.stderr)

    def test_a_pixel_size_the_output_cannot_carry_is_never_written_wrong(self):
        # Given with --pixel-size, the pair fails; a picture's own is a warning and the figure carries no scale.
        write_bmp24(self.path("t.bmp"), RNG.integers(0, 256, (40, 60, 3)).astype(np.uint8))
        write_bmp24(self.path("f.bmp"), RNG.integers(0, 256, (40, 60, 3)).astype(np.uint8))
        pair = [self.path("t.bmp"), self.path("f.bmp")]
        for size, name, why in [("1e-300um", "a.png", "a PNG file cannot carry a pixel of 1e-300 µm"),
                                ("1e-9um", "b.tif", "a TIFF file cannot carry a pixel of 1e-09 µm"),
                                ("5e6m", "c.tif", "a TIFF file cannot carry a pixel of 5e+12 µm"),
                                ("3e6um", "d.png", "a PNG file cannot carry a pixel of 3e+06 µm")]:
            with self.subTest(size):
                result = run("--pixel-size", size, *pair, self.path(name))
                self.assertEqual(result.returncode, 1)
                self.assertIn("--pixel-size: " + why, result.stderr)
                self.assertFalse(os.path.exists(self.path(name)))
        # Their neighbours are carried as given.
        self.compose("--pixel-size", "3e-6um", *pair, self.path("fine.tif"))
        self.compose("--pixel-size", "1mm", *pair, self.path("fine.png"))
        with tifffile.TiffFile(self.path("fine.tif")) as tif:
            self.assertAlmostEqual(imagej_pixel_width(tif.pages[0])[0] / 3e-6, 1, places=3)
        self.assertEqual(struct.unpack(">IIB", dict(read_png(self.path("fine.png"))[1])[b"pHYs"]), (1000, 1000, 1))
        # A file's own: composed without a scale, a warning saying why (--strict fails it); the bar measured by it.
        tiny = self.two_channels("tiny.ome.tif", PhysicalSizeX=1e-9, PhysicalSizeY=1e-9, PhysicalSizeXUnit="µm",
                                 PhysicalSizeYUnit="µm")
        result = run("--channels", "0,1", "--output-kind", "tiff", tiny)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("warning: " + tiny + " gives its pixel size, but a TIFF file cannot carry a pixel of 1e-09 µm", result.stderr)
        with tifffile.TiffFile(self.path("tiny-Add.tif")) as tif:
            self.assertNotIn("XResolution", tif.pages[0].tags)
            self.assertNotIn("unit=", tif.pages[0].description)
        self.assertEqual(run("--strict", "--overwrite", "--channels", "0,1", "--output-kind", "tiff", tiny).returncode, 1)
        result = run("--channels", "0,1", "--scale-bar", "10um", "--overwrite", "--output-kind", "tiff", tiny)
        self.assertEqual(result.returncode, 1)
        self.assertIn("a scale bar of 10 µm is 10000000000 pixels long at 1e-09 µm a pixel", result.stderr)
        result = run("--pixel-size", "1e-300um", "--scale-bar", "10um", *pair, self.path("bar.bmp"))
        self.assertIn("a scale bar of 10 µm is 9.999999999999999e+300 pixels long at 1e-300 µm a pixel", result.stderr)

    def test_a_screens_72_dots_an_inch_is_no_pixel_size(self):
        # As ImageJ takes a page's resolution: 72 pixels an inch across is none; any other in inches is.
        for resolution, microns in [((72, 72), None), ((72, 96), None), ((96, 72), 25400 / 96), ((300, 300), 25400 / 300)]:
            with self.subTest(resolution):
                tifffile.imwrite(self.path("dpi.tif"), RNG.integers(0, 4000, (24, 37)).astype(np.uint16), resolution=resolution,
                                 resolutionunit="INCH", metadata=None)
                result = run("--overwrite", self.path("dpi.tif"), self.path("dpi.tif"), self.path("dpi-out.tif"))
                self.assertEqual(result.returncode, 0, result.stderr)
                with tifffile.TiffFile(self.path("dpi-out.tif")) as tif:
                    if microns is None:
                        self.assertNotIn("XResolution", tif.pages[0].tags)
                    else:
                        self.assertAlmostEqual(imagej_pixel_width(tif.pages[0])[0], microns, places=2)
                if microns is None:
                    result = run("--overwrite", "--scale-bar", "10um", self.path("dpi.tif"), self.path("dpi.tif"), self.path("dpi-out.tif"))
                    self.assertIn("a scale bar of 10 µm needs the picture's pixel size, which it does not give: give it with --pixel-size",
                                  result.stderr)

    def test_usage_errors(self):
        for args, why in [(["--output-kind", "gif"], "--output-kind gif: expected bmp, jpeg, tiff or png"),
                          (["--pixel-size", "0um"], "--pixel-size 0um: expected X[xY]UNIT"),
                          (["--pixel-size", "1pixel"], "--pixel-size 1pixel: expected X[xY]UNIT"),
                          (["--name", "short"], "--name short: expected stem or cut"),
                          (["--scale-bar", "10cm"], "--scale-bar 10cm: expected LENGTH[UNIT]"),
                          (["--scan", "--output-kind", "tiff"], "--scan composes nothing: --output-kind is for composing")]:
            with self.subTest(args):
                result = run(*args, "a.tif", "b.tif")
                self.assertEqual(result.returncode, 2)
                self.assertIn(why, result.stderr)


if __name__ == "__main__":
    BATCH = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
