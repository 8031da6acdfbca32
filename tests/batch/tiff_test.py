#!/usr/bin/python3
"""TIFF pictures through the built mirvane-batch, checked against numpy.

Every kind of page the tool accepts is written by tifffile (and recompressed
or retiled by tiffcp), composed by the tool, and compared pixel by pixel with
the composition worked out here from the samples as tifffile wrote them; the
refused kinds and hostile files must each end in their one line.
Usage: tiff_test.py MIRVANE_BATCH
"""

import os
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib
from fractions import Fraction

import numpy as np
import tifffile

from real_files import real_path

BATCH = None
RNG = np.random.default_rng(27)
COLOURS = {"red": (255, 0, 0), "green": (0, 255, 0), "blue": (0, 0, 255), "magenta": (255, 0, 255),
           "cyan": (0, 255, 255), "yellow": (255, 255, 0), "white": (255, 255, 255)}


# --- the rules, written from their statement ---------------------------------

def auto_range(samples, percent=Fraction(35, 100)):
    """LO: the smallest value with more than N*S/200 samples at or below it;
    HI: the largest with more than N*S/200 at or above it."""
    flat = samples.ravel().astype(np.int64)
    n = flat.size
    counts = np.bincount(flat, minlength=65536)
    bound = Fraction(n) * percent / 200
    at_or_below = np.cumsum(counts)
    at_or_above = np.cumsum(counts[::-1])[::-1]
    lo = next(v for v in range(65536) if at_or_below[v] > bound)
    hi = next(v for v in range(65535, -1, -1) if at_or_above[v] > bound)
    if hi <= lo:
        lo, hi = int(flat.min()), int(flat.max())
    if hi == lo:
        hi = lo + 1
    return lo, hi


def signed_auto_range(samples, percent=Fraction(35, 100)):
    """The auto rule over any whole values, negative ones too, from their sorted distinct values."""
    values, counts = np.unique(samples.ravel().astype(np.int64), return_counts=True)
    bound = Fraction(int(counts.sum())) * percent / 200
    at_or_below, at_or_above = np.cumsum(counts), np.cumsum(counts[::-1])[::-1]
    lo = next(int(v) for v, n in zip(values, at_or_below) if n > bound)
    hi = next(int(v) for v, n in zip(values[::-1], at_or_above[::-1]) if n > bound)
    if hi <= lo:
        lo, hi = int(values[0]), int(values[-1])
    return lo, max(hi, lo + 1)


def float_auto_range(samples, percent=Fraction(35, 100)):
    """The auto rule on the exact order of the finite samples: LO the value of rank floor(N*S/200), HI from the top."""
    finite = np.sort(samples[np.isfinite(samples)].ravel())
    k = int(Fraction(finite.size) * percent / 200)
    lo, hi = float(finite[k]), float(finite[finite.size - 1 - k])
    if hi <= lo:
        lo, hi = float(finite[0]), float(finite[-1])
    return lo, hi if hi > lo else lo + 1


def mapped_float(values, lo, hi):
    """clamp(floor((v - LO) * 255 / (HI - LO) + 0.5), 0, 255) in double precision; NaN and -inf 0, +inf 255."""
    with np.errstate(invalid="ignore"):
        out = np.floor((values.astype(np.float64) - lo) * 255 / (hi - lo) + 0.5)
    return np.nan_to_num(np.clip(out, 0, 255), nan=0).astype(np.uint8)


def mapped(values, lo, hi):
    """clamp(floor((v - LO) * 255 / (HI - LO) + 0.5), 0, 255), exactly."""
    v = values.astype(np.int64)
    return np.clip(np.floor_divide(2 * (v - lo) * 255 + (hi - lo), 2 * (hi - lo)), 0, 255).astype(np.uint8)


def range_of(spec, samples, bits):
    if spec is None:
        return (0, 255) if bits == 8 else auto_range(samples)
    if spec == "full":
        return 0, (1 << bits) - 1
    if spec.startswith("bits:"):
        return 0, (1 << int(spec[5:])) - 1
    if spec.startswith("auto:"):
        return auto_range(samples, Fraction(spec[5:]))
    if spec == "auto":
        return auto_range(samples)
    lo, hi = spec.split(":")
    return int(lo), int(hi)


def as_rgb8(values, bits, spec):
    """(h, w, 3) 8-bit channels from (h, w) grey or (h, w, 3) values."""
    lo, hi = range_of(spec, values, bits)
    out = mapped(values, lo, hi) if (bits == 16 or spec is not None) else values.astype(np.uint8)
    return np.repeat(out[:, :, None], 3, axis=2) if out.ndim == 2 else out


def composed(t_rgb, f_rgb, colour=(255, 0, 0)):
    """Each channel c: min(255, T_c + floor((I * C_c + 127) / 255)), I the fluorescence's red, 255 where it does not reach."""
    h, w, _ = t_rgb.shape
    intensity = np.full((h, w), 255, np.int64)
    fh, fw = min(h, f_rgb.shape[0]), min(w, f_rgb.shape[1])
    intensity[:fh, :fw] = f_rgb[:fh, :fw, 0]
    added = np.stack([(intensity * c + 127) // 255 for c in colour], axis=2)
    return np.minimum(255, t_rgb.astype(np.int64) + added).astype(np.uint8)


def load(path, mode="rb"):
    with open(path, mode) as file:
        return file.read()


def read_bmp24(path):
    data = load(path)
    offset, = struct.unpack_from("<I", data, 10)
    width, height, planes, bpp, compression = struct.unpack_from("<iiHHI", data, 18)
    assert data[:2] == b"BM" and bpp == 24 and compression == 0, (path, bpp, compression)
    row = (width * 3 + 3) & ~3
    rows = np.frombuffer(data, np.uint8, row * abs(height), offset).reshape(abs(height), row)[:, :width * 3]
    bgr = rows.reshape(abs(height), width, 3)
    if height > 0:
        bgr = bgr[::-1]
    return bgr[:, :, ::-1]


def save(path, data):
    with open(path, "wb") as file:
        file.write(data)


def write_bmp24(path, rgb):
    h, w, _ = rgb.shape
    row = (w * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(h - 1, -1, -1):
        pixels += rgb[y, :, ::-1].tobytes() + b"\0" * (row - 3 * w)
    header = struct.pack("<2sIHHIIiiHHIIiiII", b"BM", 54 + len(pixels), 0, 0, 54, 40, w, h, 1, 24, 0, len(pixels),
                         2835, 2835, 0, 0)
    save(path, header + pixels)


# --- fixtures ----------------------------------------------------------------

def grey(h, w, bits, top=None):
    top = top or (4096 if bits == 16 else 256)
    return RNG.integers(0, top, (h, w), dtype=np.uint16 if bits == 16 else np.uint8)


def tiffcp(source, target, *options):
    subprocess.run(["tiffcp", *options, source, target], check=True)


def write(path, data, **kwargs):
    """Writes with tifffile; 'recompress' (tiffcp -c ...) and 'tiles' (tiffcp -t) afterwards."""
    recompress = kwargs.pop("recompress", None)
    tiles = kwargs.pop("tiles", None)
    if not recompress and not tiles:
        tifffile.imwrite(path, data, **kwargs)
        return
    plain = path + ".plain.tif"
    tifffile.imwrite(plain, data, **kwargs)
    options = ["-c", recompress or "none"]
    if tiles:
        options += ["-t", "-w", str(tiles), "-l", str(tiles)]
    tiffcp(plain, path, *options)
    os.remove(plain)


def run(*arguments):
    return subprocess.run([BATCH, *arguments], capture_output=True, text=True, timeout=120)


class Work(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def real_page(self, name):
        """A file another program wrote (read where it lies) and its first page's samples as tifffile reads them."""
        source = real_path(self, name)
        with tifffile.TiffFile(source) as tif:
            return source, tif.pages[0].asarray()

    def compose(self, t_path, f_path, *options, output="out.bmp"):
        out = self.path(output)
        if os.path.exists(out):
            os.remove(out)
        result = run(*options, t_path, f_path, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        return out


# --- every accepted kind -----------------------------------------------------

class AcceptedKinds(Work):
    # name, samples as written, the values they mean (h, w) or (h, w, 3), bits, tifffile's and tiffcp's arguments
    @staticmethod
    def kinds():
        g16, g8 = grey(23, 37, 16), grey(23, 37, 8)
        rgb16 = RNG.integers(0, 65536, (23, 37, 3), dtype=np.uint16)
        rgb8 = RNG.integers(0, 256, (23, 37, 3), dtype=np.uint8)
        rgba8 = RNG.integers(0, 256, (23, 37, 4), dtype=np.uint8)
        index = RNG.integers(0, 256, (23, 37), dtype=np.uint8)
        colormap = RNG.integers(0, 65536, (3, 256), dtype=np.uint16)
        return [
            ("16-bit grey, uncompressed, several strips", g16, g16, 16, dict(rowsperstrip=5)),
            ("16-bit grey, big-endian", g16, g16, 16, dict(byteorder=">", rowsperstrip=4)),
            ("16-bit grey, BigTIFF", g16, g16, 16, dict(bigtiff=True)),
            ("16-bit grey, big-endian BigTIFF", g16, g16, 16, dict(bigtiff=True, byteorder=">")),
            ("16-bit grey, LZW", g16, g16, 16, dict(rowsperstrip=6, recompress="lzw")),
            ("16-bit grey, LZW with predictor", g16, g16, 16, dict(recompress="lzw:2")),
            ("16-bit grey, Deflate with predictor", g16, g16, 16, dict(recompress="zip:2")),
            ("16-bit grey, big-endian Deflate", g16, g16, 16, dict(byteorder=">", recompress="zip")),
            ("16-bit grey, PackBits", g16, g16, 16, dict(recompress="packbits")),
            ("16-bit grey, tiles", g16, g16, 16, dict(tiles=16)),
            ("16-bit grey, Deflate tiles", g16, g16, 16, dict(tiles=16, recompress="zip")),
            ("16-bit grey, min-is-white", g16, 65535 - g16, 16, dict(photometric="miniswhite")),
            ("8-bit grey", g8, g8, 8, dict(rowsperstrip=7)),
            ("8-bit grey, min-is-white, LZW", g8, 255 - g8, 8, dict(photometric="miniswhite", recompress="lzw")),
            ("16-bit RGB, contiguous", rgb16, rgb16, 16, dict(photometric="rgb")),
            ("16-bit RGB, planar", np.moveaxis(rgb16, 2, 0), rgb16, 16, dict(photometric="rgb", planarconfig="separate", rowsperstrip=8)),
            ("16-bit RGB, planar, LZW", np.moveaxis(rgb16, 2, 0), rgb16, 16, dict(photometric="rgb", planarconfig="separate", recompress="lzw")),
            ("8-bit RGB, planar, Deflate tiles", np.moveaxis(rgb8, 2, 0), rgb8, 8,
             dict(photometric="rgb", planarconfig="separate", tiles=16, recompress="zip")),
            ("8-bit RGB with alpha", rgba8, rgba8[:, :, :3], 8, dict(photometric="rgb", extrasamples=["unassalpha"])),
            ("8-bit palette", index, np.moveaxis((colormap >> 8).astype(np.uint8), 0, 1)[index], 8,
             dict(photometric="palette", colormap=colormap)),
            ("8-bit palette, PackBits", index, np.moveaxis((colormap >> 8).astype(np.uint8), 0, 1)[index], 8,
             dict(photometric="palette", colormap=colormap, recompress="packbits")),
            # Where an ImageJ description or OME-XML describes the file, the colour map is only how it is shown.
            ("8-bit palette in an ImageJ file: the indices are the samples", index, index, 8,
             dict(photometric="palette", colormap=colormap, imagej=True)),
            ("8-bit palette in an OME file, LZW: the indices are the samples", index, index, 8,
             dict(photometric="palette", colormap=colormap, ome=True, recompress="lzw")),
        ]

    def test_each_kind_composes_as_worked_out_here(self):
        # The fluorescence picture is the same kind: both sides read it.
        for name, stored, values, bits, kwargs in self.kinds():
            with self.subTest(name):
                write(self.path("t.tif"), stored, **kwargs)
                write(self.path("f.tif"), stored, **kwargs)
                palette = kwargs.get("photometric") == "palette"
                expected_t = as_rgb8(values, 8 if palette else bits, None)
                want = composed(expected_t, expected_t)
                got = read_bmp24(self.compose(self.path("t.tif"), self.path("f.tif")))
                np.testing.assert_array_equal(got, want)

    def test_bits_stored_in_reverse_order_are_read_as_libtiff_reads_them(self):
        reverse = np.array([int(f"{i:08b}"[::-1], 2) for i in range(256)], np.uint8)
        g16 = grey(24, 32, 16, top=65536)
        for name, fill_order in [("fill order 1, the neighbour", 1), ("fill order 2", 2)]:
            with self.subTest(name):
                stored = g16 if fill_order == 1 else reverse[g16.view(np.uint8)].view(np.uint16)
                entries = ifd_entries(32, 24, 16, [8], [stored.nbytes])
                entries.insert(5, (266, 3, [fill_order]))  # FillOrder, among the tags in their order
                save(self.path("t.tif"), classic_tiff([(entries, None)], stored.astype("<u2").tobytes()))
                tiffcp(self.path("t.tif"), self.path("libtiff.tif"), "-f", "msb2lsb")  # libtiff's decoding, as plain bytes
                self.assertEqual(tifffile.imread(self.path("libtiff.tif")).tobytes(), g16.tobytes())
                want = composed(as_rgb8(g16, 16, None), as_rgb8(g16, 16, None))
                np.testing.assert_array_equal(read_bmp24(self.compose(self.path("t.tif"), self.path("libtiff.tif"))), want)

    def test_a_multi_page_file_gives_its_first_page(self):
        first, second = grey(20, 30, 16), grey(20, 30, 16, top=65536)
        with tifffile.TiffWriter(self.path("pages.tif")) as tif:
            tif.write(first)
            tif.write(second)
        f = grey(20, 30, 16)
        write(self.path("f.tif"), f)
        want = composed(as_rgb8(first, 16, None), as_rgb8(f, 16, None))
        np.testing.assert_array_equal(read_bmp24(self.compose(self.path("pages.tif"), self.path("f.tif"))), want)

    def test_8_bit_pages_compose_as_the_same_pixels_in_bmp_files(self):
        t, f = RNG.integers(0, 256, (31, 45, 3), dtype=np.uint8), grey(31, 45, 8)
        write(self.path("t.tif"), t, photometric="rgb")
        write(self.path("f.tif"), f, recompress="lzw")
        write_bmp24(self.path("t.bmp"), t)
        write_bmp24(self.path("f.bmp"), np.repeat(f[:, :, None], 3, axis=2))
        for colour in ["red", "cyan"]:
            with self.subTest(colour):
                from_tiff = load(self.compose(self.path("t.tif"), self.path("f.tif"), "--colour", colour, output="a.bmp"))
                from_bmp = load(self.compose(self.path("t.bmp"), self.path("f.bmp"), "--colour", colour, output="b.bmp"))
                self.assertEqual(from_tiff, from_bmp)

    def test_mixed_kinds_and_a_smaller_fluorescence_picture(self):
        t, f = grey(40, 50, 16), grey(30, 35, 16)
        write(self.path("t.tif"), t, recompress="zip")
        write_bmp24(self.path("t.bmp"), as_rgb8(t, 16, None))
        write(self.path("f.tif"), f)
        want = composed(as_rgb8(t, 16, None), as_rgb8(f, 16, None))
        for transparent in ["t.tif", "t.bmp"]:
            with self.subTest(transparent):
                result = run(self.path(transparent), self.path("f.tif"), self.path("out.bmp"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("does not cover", result.stderr)
                np.testing.assert_array_equal(read_bmp24(self.path("out.bmp")), want)
                os.remove(self.path("out.bmp"))

    def test_many_workers_under_a_low_soft_limit_of_open_files(self):
        # Each worker holds a pair's files and its helpers' sockets at once; the soft limit is raised to the hard one.
        t, f = grey(20, 30, 16), grey(20, 30, 16)
        os.mkdir(self.path("plate"))
        write(self.path("plate/p.ch0.tif"), t)
        write(self.path("plate/p.ch1.tif"), f)
        for i in range(99):
            for channel in (0, 1):
                os.link(self.path(f"plate/p.ch{channel}.tif"), self.path(f"plate/p{i}.ch{channel}.tif"))
        few = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (64, 4096))  # noqa: E731
        result = subprocess.run([BATCH, "-j", "64", "--pair", ".ch0.tif", ".ch1.tif", self.path("plate")], capture_output=True,
                                text=True, timeout=300, preexec_fn=few)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("100 composed, 0 failed", result.stdout)
        np.testing.assert_array_equal(read_bmp24(self.path("plate/p7-Add.bmp")), composed(as_rgb8(t, 16, None), as_rgb8(f, 16, None)))

    def test_too_few_open_files_for_the_decoder_say_so(self):
        # Under a limit below what a helper takes, every pair says why, a plate's (through the fork server) as a single pair's.
        write(self.path("t.tif"), grey(20, 30, 16))
        write(self.path("f.tif"), grey(20, 30, 16))
        os.mkdir(self.path("plate"))
        for i in range(3):
            for channel, name in enumerate(("t.tif", "f.tif")):
                os.link(self.path(name), self.path(f"plate/p{i}.ch{channel}.tif"))
        few = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (24, 24))  # noqa: E731
        for arguments in ([self.path("t.tif"), self.path("f.tif"), self.path("out.bmp")],
                          ["-j", "2", "--pair", ".ch0.tif", ".ch1.tif", self.path("plate")]):
            with self.subTest(arguments[-1]):
                result = subprocess.run([BATCH, *arguments], capture_output=True, text=True, timeout=60, preexec_fn=few)
                self.assertEqual(result.returncode, 1)
                lines = result.stderr.strip().splitlines()
                self.assertTrue(lines and all("cannot be started (Too many open files)" in line for line in lines), result.stderr)

    def test_a_stopped_fork_server_holds_no_run(self):
        # Stopped as the run starts, the server is killed after the reply limit and a new one reads on: every pair
        # composes from its own pictures, or fails saying why; the run ends.
        os.mkdir(self.path("plate"))
        pictures = {}
        for i in range(24):
            pictures[i] = (grey(300, 200, 16, top=1000 + 100 * i), grey(300, 200, 16, top=3000 + 50 * i))
            write(self.path(f"plate/p{i:02d}.ch0.tif"), pictures[i][0])
            write(self.path(f"plate/p{i:02d}.ch1.tif"), pictures[i][1])
        run_ = subprocess.Popen([BATCH, "-j", "2", "--pair", ".ch0.tif", ".ch1.tif", self.path("plate")], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        stopped = None
        deadline = time.monotonic() + 10
        while stopped is None and time.monotonic() < deadline and run_.poll() is None:
            for entry in os.listdir("/proc"):
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        parent = int(f.read().rsplit(")", 1)[1].split()[1])
                    with open(f"/proc/{entry}/cmdline", "rb") as f:
                        server = b"fork-server" in f.read()
                except (OSError, ValueError, IndexError):
                    continue
                if parent == run_.pid and server:
                    os.kill(int(entry), signal.SIGSTOP)
                    stopped = int(entry)
        try:
            out, err = run_.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            if stopped:
                os.kill(stopped, signal.SIGCONT)
            run_.kill()
            self.fail("the run waits on the stopped server")
        self.assertIsNotNone(stopped, "no fork server was seen: " + err)
        failed = [line for line in err.splitlines() if ": Cannot load " in line]
        self.assertLessEqual(len(failed), 2, err)
        for line in failed:
            self.assertRegex(line, r"fork server|took longer|cannot be started \(Connection timed out\)")
        for i, (t, f) in pictures.items():
            output = self.path(f"plate/p{i:02d}-Add.bmp")
            if any(f"p{i:02d}.ch" in line for line in failed):
                continue
            np.testing.assert_array_equal(read_bmp24(output), composed(as_rgb8(t, 16, None), as_rgb8(f, 16, None)), output)

    def test_a_jpeg_output_is_the_jpeg_of_the_bmp_output(self):
        t, f = grey(64, 48, 16), grey(64, 48, 16)
        write(self.path("t.tif"), t)
        write(self.path("f.tif"), f, recompress="lzw")
        bmp = self.compose(self.path("t.tif"), self.path("f.tif"), output="out.bmp")
        from_tiff = load(self.compose(self.path("t.tif"), self.path("f.tif"), output="out.jpg"))
        write_bmp24(self.path("t.bmp"), read_bmp24(bmp))
        write_bmp24(self.path("zero.bmp"), np.zeros((64, 48, 3), np.uint8))
        from_bmp = load(self.compose(self.path("t.bmp"), self.path("zero.bmp"), output="again.jpg"))
        self.assertEqual(from_tiff, from_bmp)


# --- ranges and colours ------------------------------------------------------

class RangesAndColours(Work):
    def test_ranges(self):
        t16 = grey(25, 33, 16, top=4096)
        t16[0, 0] = 65535  # one bright pixel: auto passes over it, full does not
        f16 = grey(25, 33, 16, top=1024)
        g8 = grey(25, 33, 8)
        write(self.path("t16.tif"), t16)
        write(self.path("f16.tif"), f16, recompress="lzw")
        write(self.path("g8.tif"), g8)
        cases = [  # options, transparent range, fluorescence range
            ([], None, None),
            (["--range", "auto"], "auto", "auto"),
            (["--range", "auto:2.5"], "auto:2.5", "auto:2.5"),
            (["--range", "full"], "full", "full"),
            (["--range", "bits:12"], "bits:12", "bits:12"),
            (["--range", "100:900"], "100:900", "100:900"),
            (["--range-t", "bits:12", "--range-f", "0:1023"], "bits:12", "0:1023"),
            (["--range-f", "auto:0.1", "--range", "200:3000"], "200:3000", "auto:0.1"),
        ]
        for options, t_spec, f_spec in cases:
            with self.subTest(options=options):
                want = composed(as_rgb8(t16, 16, t_spec), as_rgb8(f16, 16, f_spec))
                np.testing.assert_array_equal(read_bmp24(self.compose(self.path("t16.tif"), self.path("f16.tif"), *options)), want)
        for options, spec in [([], None), (["--range", "50:200"], "50:200"), (["--range-f", "auto"], "auto")]:
            with self.subTest(eight_bit=options):
                want = composed(as_rgb8(g8, 8, spec if "--range-f" not in options else None), as_rgb8(g8, 8, spec))
                np.testing.assert_array_equal(read_bmp24(self.compose(self.path("g8.tif"), self.path("g8.tif"), *options)), want)

    def test_signed_samples_are_mapped_over_their_values(self):
        s16 = RNG.normal(-150, 60, (27, 31)).round().clip(-32768, 32767).astype(np.int16)
        s16[0, 0], s16[0, 1] = -32768, 32767
        s8 = RNG.integers(-128, 128, (27, 31), dtype=np.int8)
        write(self.path("s16.tif"), s16)
        write(self.path("s16-be-lzw.tif"), s16, byteorder=">", recompress="lzw")
        write(self.path("s8.tif"), s8)
        cases = [  # picture, options, its range
            ("s16.tif", [], signed_auto_range(s16)),
            ("s16-be-lzw.tif", [], signed_auto_range(s16)),
            ("s16.tif", ["--range=-300:100"], (-300, 100)),
            ("s16.tif", ["--range", "full"], (-32768, 32767)),
            ("s8.tif", [], signed_auto_range(s8)),  # signed 8-bit samples are not left as they are
            ("s8.tif", ["--range", "full"], (-128, 127)),
            ("s8.tif", ["--range", "-100:-20"], (-100, -20)),
        ]
        for name, options, (lo, hi) in cases:
            with self.subTest(name=name, options=options):
                values = s8 if name == "s8.tif" else s16
                grey_ = np.repeat(mapped(values, lo, hi)[:, :, None], 3, axis=2)
                out = self.compose(self.path(name), self.path(name), *options, "--report", self.path("report.tsv"), "--overwrite")
                np.testing.assert_array_equal(read_bmp24(out), composed(grey_, grey_))
                with open(self.path("report.tsv")) as f:
                    read = [l for l in f.read().splitlines() if l.startswith("composed")][0].split("\t")[7]
                kind = "signed 8-bit" if name == "s8.tif" else "signed 16-bit"
                self.assertTrue(read.startswith(f"tiff {kind} grey"), read)
                self.assertIn(f"range {lo}:{hi} ", read)
        result = run("--range", "bits:12", self.path("s16.tif"), self.path("s16.tif"), self.path("refused.bmp"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("its samples are signed 16-bit: bits:N is for unsigned samples; give the range as LO:HI", result.stderr)

    def test_floating_point_samples(self):
        values = RNG.normal(1.5, 0.8, (27, 31)).astype(np.float32)
        values[0, :3] = [np.nan, np.inf, -np.inf]
        write(self.path("float.tif"), values)
        write(self.path("float-be-zip.tif"), values, byteorder=">", recompress="zip:3")  # the floating-point predictor
        cases = [  # picture, options, its range
            ("float.tif", [], float_auto_range(values)),
            ("float-be-zip.tif", [], float_auto_range(values)),
            ("float.tif", ["--range=-0.5:2.25"], (-0.5, 2.25)),
            ("float.tif", ["--range", "0:3"], (0.0, 3.0)),
        ]
        for name, options, (lo, hi) in cases:
            with self.subTest(name=name, options=options):
                grey_ = np.repeat(mapped_float(values, lo, hi)[:, :, None], 3, axis=2)
                out = self.compose(self.path(name), self.path(name), *options, "--report", self.path("report.tsv"), "--overwrite")
                np.testing.assert_array_equal(read_bmp24(out), composed(grey_, grey_))
                with open(self.path("report.tsv")) as f:
                    read = [l for l in f.read().splitlines() if l.startswith("composed")][0].split("\t")[7]
                self.assertTrue(read.startswith("tiff 32-bit float grey"), read)
                # The shortest text that reads back as the same float.
                self.assertEqual(np.float32(read.split(" range ")[1].split(":")[0]), np.float32(lo))
                self.assertIn(" not finite 3", read)
        nan = np.full((4, 4), np.nan, np.float32)
        write(self.path("nan.tif"), nan)
        write(self.path("double.tif"), values.astype(np.float64))
        write(self.path("u16.tif"), grey(4, 4, 16))
        for name, options, why in [
            ("float.tif", ["--range", "bits:12"], "its samples are floating-point numbers: bits:12 is for whole numbers; give the range as LO:HI"),
            ("float.tif", ["--range", "full"], "its samples are floating-point numbers: full is for whole numbers; give the range as LO:HI"),
            ("nan.tif", [], "it has no finite sample: NaN and infinities give no range"),
            ("double.tif", [], "its samples are 64-bit floating-point numbers: only 32-bit ones, and 8- and 16-bit whole numbers, are read"),
            ("u16.tif", ["--range", "0.5:2"],
             "its samples are 16-bit whole numbers: 0.5:2 is for floating-point samples; give LO:HI as whole numbers from -32768 to 65535"),
        ]:
            with self.subTest(why):
                result = run(*options, self.path(name), self.path(name), self.path("refused.bmp"))
                self.assertEqual(result.returncode, 1)
                self.assertIn(why, result.stderr)
        scanned = run("--scan", self.path("float.tif"), self.path("u16.tif"))
        self.assertEqual(scanned.returncode, 1)
        self.assertIn("float.tif has floating-point samples: --scan counts whole numbers; give their range as --range-t LO:HI",
                      scanned.stderr)

    def test_an_analysis_programs_float_picture(self):
        source, values = self.real_page("neubias__xy_float__h2b_bg_corr.tif")
        self.assertEqual(values.dtype, np.float32)
        grey_ = np.repeat(mapped_float(values, *float_auto_range(values))[:, :, None], 3, axis=2)
        np.testing.assert_array_equal(read_bmp24(self.compose(source, source)), composed(grey_, grey_))

    def test_scanimages_signed_bigtiff(self):
        # A two-photon microscope's file: signed 16-bit BigTIFF whose values are all below 0.
        source, values = self.real_page("imagetiff__ScanImageBigTIFFv57.tif")
        self.assertEqual(values.dtype, np.int16)
        self.assertLess(values.max(), 0)
        grey_ = np.repeat(mapped(values, *signed_auto_range(values))[:, :, None], 3, axis=2)
        np.testing.assert_array_equal(read_bmp24(self.compose(source, source)), composed(grey_, grey_))

    def test_colours(self):
        t, f = grey(21, 19, 16), grey(21, 19, 16)
        write(self.path("t.tif"), t)
        write(self.path("f.tif"), f)
        named = [(name, rgb) for name, rgb in COLOURS.items()]
        for name, rgb in named + [("#8040C0", (0x80, 0x40, 0xC0)), ("#ff0001", (255, 0, 1))]:
            with self.subTest(name):
                want = composed(as_rgb8(t, 16, None), as_rgb8(f, 16, None), rgb)
                np.testing.assert_array_equal(read_bmp24(self.compose(self.path("t.tif"), self.path("f.tif"), "--colour", name)), want)

    def test_bad_values_are_usage_errors_naming_the_option(self):
        for options, first_line in [
            (["--range", "9:9"], "mirvane-batch: --range 9:9: expected auto, auto:PERCENT (below 100), LO:HI (LO < HI: whole numbers from -32768 to 65535, or decimal ones for floating-point samples), bits:N (1 to 16) or full"),
            (["--range-t", "bits:17"], "mirvane-batch: --range-t bits:17: expected auto, auto:PERCENT (below 100), LO:HI (LO < HI: whole numbers from -32768 to 65535, or decimal ones for floating-point samples), bits:N (1 to 16) or full"),
            (["--range-f", "auto:100"], "mirvane-batch: --range-f auto:100: expected auto, auto:PERCENT (below 100), LO:HI (LO < HI: whole numbers from -32768 to 65535, or decimal ones for floating-point samples), bits:N (1 to 16) or full"),
            (["--colour", "pink"], "mirvane-batch: --colour pink: expected red, green, blue, magenta, cyan, yellow, white or #RRGGBB"),
            (["--colour", "#12345G"], "mirvane-batch: --colour #12345G: expected red, green, blue, magenta, cyan, yellow, white or #RRGGBB"),
        ]:
            with self.subTest(options):
                result = run(*options, "t.tif", "f.tif")
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.splitlines()[0], first_line)

    def test_the_report_records_what_was_read_and_the_ranges(self):
        written = {}  # what each file holds (tifffile reads no LZW here)
        for name in ["a", "b", "c"]:
            written[name + ".ch0.tif"], written[name + ".ch1.tif"] = grey(10, 20, 16), grey(10, 20, 8)
            write(self.path(name + ".ch1.tif"), written[name + ".ch1.tif"])
        for name in ["a", "b"]:
            write(self.path(name + ".ch0.tif"), written[name + ".ch0.tif"], recompress="lzw")
        with tifffile.TiffWriter(self.path("c.ch0.tif")) as tif:
            tif.write(written["c.ch0.tif"])
            tif.write(grey(10, 20, 16))
        result = run("--pair", ".ch0.tif", ".ch1.tif", "--report", self.path("r.tsv"), "--range-f", "0:127", "--colour", "#00FF80", self.dir.name)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("3 pairs were mapped by automatic ranges, which differ from pair to pair; --range LO:HI keeps a plate comparable (--scan finds one)", result.stderr)
        lines = load(self.path("r.tsv"), "r").splitlines()
        self.assertEqual(lines[0].split("\t")[7:], ["transparent_read", "fluorescence_read"])
        self.assertIn("range-t=default range-f=0:127 colour=#00FF80", lines[1])
        rows = sorted((line.split("\t") for line in lines[2:] if not line.startswith("#")), key=lambda row: row[1])  # as they ended
        self.assertEqual(len(rows), 3)
        for row, pages in zip(rows, ["1/1", "1/1", "1/2"]):
            lo, hi = auto_range(written[os.path.basename(row[1])])
            self.assertEqual(row[7].split(" clipped ")[0],
                             f"tiff 16-bit grey {'uncompressed' if pages == '1/2' else 'lzw'} page {pages} range {lo}:{hi}")
            self.assertEqual(row[8].split(" clipped ")[0], "tiff 8-bit grey uncompressed page 1/1 range 0:127")
            clipped_high = np.count_nonzero(written[os.path.basename(row[2])] > 127) / 200
            self.assertEqual(row[8].split(" clipped ")[1], f"0.00%/{100 * clipped_high:.2f}%")


# --- refusals and hostile files ----------------------------------------------

def ifd_entries(width, height, bits, offsets, counts, rows_per_strip=None):
    """Classic little-endian IFD entries of an uncompressed grey page: (tag, type, values)."""
    rows_per_strip = rows_per_strip or max(1, height // len(offsets))
    return [(256, 4, [width]), (257, 4, [height]), (258, 3, [bits]), (259, 3, [1]), (262, 3, [1]),
            (273, 4, offsets), (277, 3, [1]), (278, 4, [rows_per_strip]), (279, 4, counts)]


def planar_rgb(offsets, counts):
    """A 4 x 4 8-bit RGB page of a strip a plane, uncompressed."""
    return [(256, 4, [4]), (257, 4, [4]), (258, 3, [8, 8, 8]), (259, 3, [1]), (262, 3, [2]), (273, 4, offsets),
            (277, 3, [3]), (278, 4, [4]), (279, 4, counts), (284, 3, [2])]


def tiled(tile_width, tile_length, count):
    """A 16 x 16 16-bit grey page of one Deflate tile of the given size, `count` bytes at offset 8."""
    return [(256, 4, [16]), (257, 4, [16]), (258, 3, [16]), (259, 3, [8]), (262, 3, [1]), (277, 3, [1]),
            (322, 4, [tile_width]), (323, 4, [tile_length]), (324, 4, [8]), (325, 4, [count])]


def many_strips(samples, height):
    """A page 1 pixel wide of a strip a row in each of `samples` planes, every strip the same byte."""
    strips = samples * height
    return classic_tiff([([(256, 4, [1]), (257, 4, [height]), (258, 3, [8] * samples), (259, 3, [1]), (262, 3, [2]),
                           (273, 4, [8] * strips), (277, 3, [samples]), (278, 4, [1]), (279, 4, [1] * strips),
                           (284, 3, [2]), (338, 3, [2] * (samples - 3))], None)], b"\0")


def classic_tiff(ifds, data=b"", data_at=8):
    """A little-endian TIFF: `data` at `data_at`, then each IFD; ifd['next'] names the IFD it points at (an index)."""
    out = bytearray(b"II*\0" + struct.pack("<I", 0))
    out += b"\0" * (data_at - len(out)) + data
    places, blobs = [], []
    for entries, _ in ifds:
        places.append(len(out))
        size = 2 + 12 * len(entries) + 4
        out += b"\0" * size
    for (entries, nxt), place in zip(ifds, places):
        ifd = struct.pack("<H", len(entries))
        for tag, kind, values in entries:
            fmt = {3: "H", 4: "I"}[kind]
            packed = struct.pack("<%d%s" % (len(values), fmt), *values)
            if len(packed) <= 4:
                ifd += struct.pack("<HHI", tag, kind, len(values)) + packed.ljust(4, b"\0")
            else:
                ifd += struct.pack("<HHII", tag, kind, len(values), len(out))
                out += packed
        ifd += struct.pack("<I", places[nxt] if nxt is not None else 0)
        out[place:place + len(ifd)] = ifd
    struct.pack_into("<I", out, 4, places[0])
    return bytes(out)


class Refusals(Work):
    def refused(self, path, reason):
        out = self.path("out.bmp")
        if os.path.exists(out):
            os.remove(out)
        write_bmp24(self.path("f.bmp"), np.zeros((4, 4, 3), np.uint8))
        result = run(path, self.path("f.bmp"), out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertFalse(os.path.exists(out))
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith(f"mirvane-batch: {path}: Cannot load {path}: {reason}"), lines[0])

    def test_real_12_and_1_bit_pages_are_refused_with_what_converts_them(self):
        # Each refusal says what converts the page; ImageJ, doing so, makes files that compose.
        cases = [("pillow__12bit.cropped.tif", "its samples have 12 bits", "(16-bit samples)"),
                 ("libtiff__miniswhite-1c-1b.tiff", "its samples have 1 bit", "(8-bit samples)")]
        converted = []
        for name, found, saved in cases:
            with self.subTest(name):
                path = real_path(self, name)
                self.refused(path, f"{found}: only 8- and 16-bit whole numbers are read; ImageJ converts it: open it there and "
                                   f"save it as TIFF {saved}")
                converted.append((path, self.path(name + ".tif")))
        macro = self.path("convert.ijm")
        with open(macro, "w") as f:
            f.write('pairs = split(getArgument(), ",");\n'
                    'for (i = 0; i < pairs.length; i += 2) { open(pairs[i]); saveAs("Tiff", pairs[i + 1]); close(); }\n')
        subprocess.run(["xvfb-run", "-a", "imagej", "-b", macro, ",".join(p for pair in converted for p in pair)],
                       capture_output=True, timeout=180)
        for _, path in converted:
            with self.subTest(path):
                result = run(path, path, self.path("out.bmp"), "--overwrite")
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_kinds_not_read_are_refused_with_their_line(self):
        ramp = np.arange(64, dtype=np.uint8).reshape(8, 8)
        cases = [
            ("half.tif", lambda p: tifffile.imwrite(p, ramp.astype(np.float16)),
             "its samples are 16-bit floating-point numbers: only 32-bit ones, and 8- and 16-bit whole numbers, are read; "
             "convert them to 32-bit ones first"),
            ("float rgb.tif", lambda p: tifffile.imwrite(p, np.zeros((8, 8, 3), np.float32), photometric="rgb"),
             "its floating-point samples are not one grey channel: only grey ones are read"),
            ("bilevel.tif", lambda p: tifffile.imwrite(p, ramp > 10),
             "its samples have 1 bit: only 8- and 16-bit whole numbers are read; ImageJ converts it: open it there and save it as "
             "TIFF (8-bit samples)"),
            ("deep.tif", lambda p: tifffile.imwrite(p, ramp.astype(np.uint32)),
             "its samples have 32 bits: only 8- and 16-bit whole numbers are read; ImageJ converts it: open it there and save it as "
             "TIFF (32-bit floating-point samples, which are read)"),
            ("signed deep.tif", lambda p: tifffile.imwrite(p, ramp.astype(np.int32)),
             "its samples have 32 bits: only 8- and 16-bit whole numbers are read"),
            ("twelve.tif", lambda p: save(p, classic_tiff([(ifd_entries(8, 8, 12, [8], [96]), None)], bytes(96))),
             "its samples have 12 bits: only 8- and 16-bit whole numbers are read; ImageJ converts it: open it there and save it as "
             "TIFF (16-bit samples)"),
            ("jpeg.tif", lambda p: write(p, np.zeros((16, 16, 3), np.uint8), photometric="rgb", recompress="jpeg"),
             "its compression (JPEG) is not read: convert it with `tiffcp -c none`"),
            ("cmyk.tif", lambda p: tifffile.imwrite(p, np.zeros((8, 8, 4), np.uint8), photometric="separated"),
             "its colours (CMYK) are not read: only grey, RGB and palette pictures"),
            ("logluv.tif", lambda p: save(p, classic_tiff([([(t, k, [32845] if t == 262 else v) for t, k, v in ifd_entries(8, 8, 16, [8], [128])]
                                                            + [(339, 3, [2])], None)], bytes(128))),
             "its colours (LogLuv) are not read: only grey, RGB and palette pictures"),
            ("slide.svs", lambda p: save(p, b"II*\0"),
             "it is a SVS file, a microscope maker's own format: convert it to OME-TIFF first, for example with bfconvert"),
            ("plate.CZI", lambda p: save(p, b"ZISRAWFILE"),
             "it is a CZI file, a microscope maker's own format: convert it to OME-TIFF first, for example with bfconvert"),
            ("cell.nd2", lambda p: save(p, b"\xda\xce\xbe\x0a"),
             "it is a ND2 file, a microscope maker's own format: convert it to OME-TIFF first, for example with bfconvert"),
        ]
        for name, make, reason in cases:
            with self.subTest(name):
                make(self.path(name))
                self.refused(self.path(name), reason)

    def test_hostile_files_end_in_one_line(self):
        one_page = ifd_entries(4, 4, 8, [8], [16])
        zeros = zlib.compress(bytes(100 * 10000))  # a strip of 100 rows of 10000 blank pixels
        bomb = ifd_entries(10000, 10000, 8, [8] * 100, [len(zeros)] * 100)
        bomb = [(t, k, [8] if t == 259 else v) for t, k, v in bomb]  # Deflate, every strip the same few bytes
        big_tiff_past_end = b"II+\0" + struct.pack("<HHQ", 8, 0, 1 << 40)
        cases = [
            ("planar-offsets-short.tif", classic_tiff([(planar_rgb([8], [16] * 3), None)], bytes(48)),
             "its strip table does not cover its 3 planes of 1 strip: strip 2 has no place in the file"),
            ("strip-short.tif", classic_tiff([(ifd_entries(4, 4, 8, [8, 16], [8, 7]), None)], bytes(16)),
             "its strip 2 holds 7 bytes, not the 8 of its rows"),
            ("tiles-tall.tif", classic_tiff([(tiled(16, 1 << 24, 24), None)], zlib.compress(bytes(512)) + bytes(24)),
             "its tiles of 16 x 16777216 pixels do not fit its page of 16 x 16"),
            ("tiles-wide.tif", classic_tiff([(tiled(1 << 24, 16, 24), None)], zlib.compress(bytes(512)) + bytes(24)),
             "its tiles of 16777216 x 16 pixels do not fit its page of 16 x 16"),
            ("strips-many.tif", many_strips(4, 1 << 20), "its 4194304 strips are more than are read (at most 3145728)"),
            ("loop.tif", classic_tiff([(one_page, 1), (one_page, 0)], bytes(16)), "its chain of pages is broken"),
            ("strips-past-end.tif", classic_tiff([(ifd_entries(4, 4, 8, [1 << 30], [16]), None)], bytes(16)),
             "its strip 1 lies past the end of the file"),
            ("bomb.tif", classic_tiff([(bomb, None)], zeros),
             "its compressed data ("),  # the file's size follows
            ("huge.tif", classic_tiff([(ifd_entries(1 << 31, 1 << 31, 8, [8, 8], [16, 16], 1 << 30), None)], bytes(16)),
             "a page of 2147483648 x 2147483648 pixels is not read"),
            ("bigtiff-past-end.tif", big_tiff_past_end, "it is not a TIFF file that can be read"),
            ("truncated.tif", classic_tiff([(one_page, None)], bytes(16))[:20], "it is not a TIFF file that can be read"),
        ]
        for name, data, reason in cases:
            with self.subTest(name):
                save(self.path(name), data)
                self.refused(self.path(name), reason)

    def test_the_valid_neighbours_of_hostile_tables_compose(self):
        rgb = RNG.integers(0, 256, (4, 4, 3), dtype=np.uint8)
        planes = np.moveaxis(rgb, 2, 0).tobytes()
        save(self.path("planar.tif"), classic_tiff([(planar_rgb([8, 24, 40], [16] * 3), None)], planes))
        tile = np.arange(256, dtype=np.uint16).reshape(16, 16) * 7
        data = zlib.compress(tile.tobytes())
        save(self.path("tiles.tif"), classic_tiff([(tiled(16, 16, len(data)), None)], data))
        write_bmp24(self.path("f.bmp"), np.zeros((4, 4, 3), np.uint8))
        for name, values, bits in [("planar.tif", rgb, 8), ("tiles.tif", tile, 16)]:
            with self.subTest(name):
                got = read_bmp24(self.compose(self.path(name), self.path("f.bmp")))
                want = composed(as_rgb8(values, bits, None), np.zeros((4, 4, 3), np.uint8))
                np.testing.assert_array_equal(got, want)

    def test_a_file_of_100000_pages_gives_its_first(self):
        page = ifd_entries(4, 4, 8, [8], [16])
        pixels = bytes(range(16))
        save(self.path("pages.tif"), classic_tiff([(page, i + 1 if i < 99999 else None) for i in range(100000)], pixels))
        write_bmp24(self.path("f.bmp"), np.zeros((4, 4, 3), np.uint8))
        result = run("--report", self.path("r.tsv"), self.path("pages.tif"), self.path("f.bmp"), self.path("out.bmp"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("page 1/100000", load(self.path("r.tsv"), "r"))
        values = np.frombuffer(pixels, np.uint8).reshape(4, 4)
        np.testing.assert_array_equal(read_bmp24(self.path("out.bmp")), composed(as_rgb8(values, 8, None), np.zeros((4, 4, 3), np.uint8)))


if __name__ == "__main__":
    BATCH = sys.argv.pop(1)
    unittest.main(verbosity=2)
