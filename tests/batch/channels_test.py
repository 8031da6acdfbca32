#!/usr/bin/python3
"""Both channels of a pair from one file, and one range for a plate, through the built mirvane-batch.

Multi-channel files are written by tifffile (OME-TIFF in two plane orders, pages
stored in reverse and named by TiffData IFD, an ImageJ hyperstack, plain pages),
composed with --channels and compared byte for byte with the single-channel
files they were made from, composed as a pair. The scan's ranges are checked
against the auto rule worked out here with numpy, its histograms against
numpy's counts, and shards merged against the whole run.
Usage: channels_test.py MIRVANE_BATCH
"""

import gzip
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from fractions import Fraction

import numpy as np
import tifffile

from in_folder import InFolder
from real_files import real_path

BATCH = None
RNG = np.random.default_rng(28)


def run(*args, cwd=None):
    return subprocess.run([BATCH, *args], capture_output=True, text=True, cwd=cwd, timeout=120)


def camera(shape):
    """12-bit samples in a camera's way: a background, some bright cells, noise."""
    return (RNG.normal(300, 40, shape).clip(0) + (RNG.random(shape) > 0.97) * RNG.integers(500, 3500, shape)).astype(np.uint16)


def auto_range(samples, percent=Fraction(35, 100)):
    counts = np.bincount(samples.ravel(), minlength=65536)
    bound = Fraction(int(counts.sum())) * percent / 200
    below, above = np.cumsum(counts), np.cumsum(counts[::-1])[::-1]
    lo = next(v for v in range(65536) if below[v] > bound)
    hi = next(v for v in range(65535, -1, -1) if above[v] > bound)
    if hi <= lo:
        lo, hi = int(samples.min()), int(samples.max())
    return lo, max(hi, lo + 1)


def ome_xml(order, sizes, inside, uuid="urn:uuid:1", width=37, height=24):
    c, z, t = sizes
    return (f'<?xml version="1.0"?><OME xmlns="http://www.openmicroscopy.org/Schemas/OME/2016-06" UUID="{uuid}">'
            f'<Image ID="Image:0"><Pixels ID="Pixels:0" DimensionOrder="{order}" Type="uint16" SizeX="{width}" '
            f'SizeY="{height}" SizeC="{c}" SizeZ="{z}" SizeT="{t}">{inside}</Pixels></Image></OME>')


def uncommented(path):
    with open(path) as f:
        return [line for line in f.read().splitlines() if not line.startswith("#")]


def write_pages(path, pages, description=None):
    with tifffile.TiffWriter(path, ome=False) as tif:
        for i, page in enumerate(pages):
            tif.write(page, description=description if i == 0 else None, metadata=None)


class Channels(InFolder):

    def split_composition(self, transparent, fluorescence):
        """The bytes of the same two planes composed as a pair of single-channel files."""
        tifffile.imwrite(self.path("t.tif"), transparent)
        tifffile.imwrite(self.path("f.tif"), fluorescence)
        out = self.path("split.bmp")
        if os.path.exists(out):
            os.unlink(out)
        result = run(self.path("t.tif"), self.path("f.tif"), out)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, "rb") as f:
            return f.read()

    def test_each_layout_composes_as_its_split_files(self):
        planes = camera((2, 3, 24, 37))  # channel, slice
        xyczt, xyzct = planes.transpose(1, 0, 2, 3), planes  # stored Z-major (channels vary first) and C-major
        reversed_pages = [planes[1, 0], planes[0, 0]]
        reversed_xml = ome_xml("XYCZT", (2, 1, 1), '<TiffData IFD="1" FirstC="0" PlaneCount="1"/>'
                                                    '<TiffData IFD="0" FirstC="1" PlaneCount="1"/>')
        layouts = {
            "xyczt.ome.tif": lambda p: tifffile.imwrite(p, xyczt, ome=True, metadata={"axes": "ZCYX"}),
            "xyzct.ome.tif": lambda p: tifffile.imwrite(p, xyzct, ome=True, metadata={"axes": "CZYX"}),
            "reversed.ome.tif": lambda p: write_pages(p, reversed_pages, reversed_xml),
            "hyperstack.tif": lambda p: tifffile.imwrite(p, xyczt[None], imagej=True, metadata={"axes": "TZCYX"}),
            "plain.tif": lambda p: write_pages(p, [planes[0, 0], planes[1, 0]]),
        }
        expected = self.split_composition(planes[0, 0], planes[1, 0])
        for name, write in layouts.items():
            with self.subTest(name):
                write(self.path(name))
                result = run("--channels", "0,1", self.path(name))
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(self.path(name.split(".")[0] + "-Add.bmp"), "rb") as f:
                    self.assertEqual(f.read(), expected)
        # Recompressed and tiled by another program, read the same.
        subprocess.run(["tiffcp", "-c", "lzw", "-t", "-w", "16", "-l", "16", self.path("xyzct.ome.tif"),
                        self.path("lzw.ome.tif")], check=True)
        self.assertEqual(run("--channels", "0,1", self.path("lzw.ome.tif")).returncode, 0)
        with open(self.path("lzw-Add.bmp"), "rb") as f:
            self.assertEqual(f.read(), expected)
        # Swapped channels compose the other way round.
        self.assertEqual(run("--channels", "1,0", self.path("plain.tif"), "--overwrite").returncode, 0)
        with open(self.path("plain-Add.bmp"), "rb") as f:
            self.assertEqual(f.read(), self.split_composition(planes[1, 0], planes[0, 0]))

    def test_a_plane_of_a_stack(self):
        stack = camera((2, 3, 2, 24, 37))  # time, slice, channel
        tifffile.imwrite(self.path("zc.ome.tif"), stack[0].transpose(1, 0, 2, 3), ome=True, metadata={"axes": "CZYX"})
        tifffile.imwrite(self.path("hyper.tif"), stack, imagej=True, metadata={"axes": "TZCYX"})
        write_pages(self.path("zt.tif"), list(stack[0, :, 0]))  # a plain stack of pages: Z (not t.tif, which the split uses)
        write_pages(self.path("zf.tif"), list(stack[0, :, 1]))
        cases = [  # arguments, the output, the transparent and fluorescence planes, the read column's plane
            (["--channels", "0,1", "--plane", "2", self.path("zc.ome.tif")], "zc-Add.bmp", (0, 2, 0), (0, 2, 1), " z 2/3 "),
            (["--channels", "0,1", "--plane", "1,1", self.path("hyper.tif")], "hyper-Add.bmp", (1, 1, 0), (1, 1, 1), " z 1/3 t 1/2 "),
            (["--plane", "2", self.path("zt.tif"), self.path("zf.tif"), self.path("pair.bmp")], "pair.bmp", (0, 2, 0), (0, 2, 1),
             "page 3/3 z 2/3 "),
            (["--plane", "1", self.path("zc.ome.tif"), self.path("hyper.tif"), self.path("mixed.bmp")], "mixed.bmp", (0, 1, 0),
             (0, 1, 0), " z 1/3 "),
        ]
        for arguments, output, t, f, plane in cases:
            with self.subTest(arguments):
                result = run("--report", self.path("report.tsv"), "--overwrite", *arguments)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(self.path(output), "rb") as out:
                    self.assertEqual(out.read(), self.split_composition(stack[t], stack[f]))
                read = uncommented(self.path("report.tsv"))[1].split("\t")[7]
                self.assertIn(plane, read)
        refusals = [
            (["--channels", "0,1", "--plane", "5", self.path("zc.ome.tif")], "its OME-XML gives 3 Z-planes, numbered from 0: no Z-plane 5"),
            (["--channels", "0,1", "--plane", "0,2", self.path("hyper.tif")],
             "its ImageJ description gives 2 frames, numbered from 0: no frame 2"),
            (["--plane", "3", self.path("zt.tif"), self.path("zf.tif"), self.path("x.bmp")],
             "it has 3 pages, a Z-plane each, numbered from 0: no Z-plane 3"),
        ]
        for arguments, why in refusals:
            with self.subTest(arguments):
                result = run("--overwrite", *arguments)
                self.assertEqual(result.returncode, 1)
                self.assertIn(why, result.stderr)
        self.assertIn("--plane 1,x: expected Z or Z,T, numbers from 0", run("--plane", "1,x", "a.tif", "b.tif").stderr)
        # The scan counts the same plane.
        scanned = run("--scan", "--plane", "2", self.path("zt.tif"), self.path("zf.tif"))
        self.assertEqual(scanned.returncode, 0, scanned.stderr)
        (lo_t, hi_t), (lo_f, hi_f) = auto_range(stack[0, 2, 0]), auto_range(stack[0, 2, 1])
        self.assertEqual(scanned.stdout, f"--range-t {lo_t}:{hi_t} --range-f {lo_f}:{hi_f}\n")

    def test_the_maximum_over_z(self):
        stack = camera((2, 3, 2, 24, 37))  # time, slice, channel
        tifffile.imwrite(self.path("zc.ome.tif"), stack[0].transpose(1, 0, 2, 3), ome=True, metadata={"axes": "CZYX"})
        tifffile.imwrite(self.path("hyper.tif"), stack, imagej=True, metadata={"axes": "TZCYX"})
        write_pages(self.path("zt.tif"), list(stack[0, :, 0]))
        write_pages(self.path("zf.tif"), list(stack[0, :, 1]))
        signed = (stack[0, :, 0].astype(np.int32) - 500).astype(np.int16)  # below 0 and above
        write_pages(self.path("signed.tif"), list(signed))
        white = stack[0, :, 1]
        with tifffile.TiffWriter(self.path("white.tif")) as tif:  # min-is-white: each stored value stands for its complement
            for page in white:
                tif.write(page, photometric="miniswhite", metadata=None)
        cases = [  # arguments, the output, the transparent and fluorescence pictures' values
            (["--channels", "0,1", "--project", "max", self.path("zc.ome.tif")], "zc-Add.bmp",
             stack[0, :, 0].max(0), stack[0, :, 1].max(0)),
            (["--channels", "0,1", "--project", "max", "--plane", "0,1", self.path("hyper.tif")], "hyper-Add.bmp",
             stack[1, :, 0].max(0), stack[1, :, 1].max(0)),
            (["--project", "max", self.path("zt.tif"), self.path("zf.tif"), self.path("pair.bmp")], "pair.bmp",
             stack[0, :, 0].max(0), stack[0, :, 1].max(0)),
            (["--project", "max", self.path("signed.tif"), self.path("white.tif"), self.path("kinds.bmp")], "kinds.bmp",
             signed.max(0), (65535 - white).max(0)),
        ]
        for arguments, output, t, f in cases:
            with self.subTest(arguments):
                result = run("--report", self.path("report.tsv"), "--overwrite", *arguments)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(self.path(output), "rb") as out:
                    self.assertEqual(out.read(), self.split_composition(t, f))
                self.assertIn(" z max/3 ", uncommented(self.path("report.tsv"))[1].split("\t")[7])
        tifffile.imwrite(self.path("rgb.tif"), np.zeros((3, 8, 8, 3), np.uint8), photometric="rgb")
        refused = run("--project", "max", self.path("rgb.tif"), self.path("zf.tif"), self.path("x.bmp"))
        self.assertEqual(refused.returncode, 1)
        self.assertIn("a maximum projection reads grey pages of whole numbers only", refused.stderr)
        for arguments, why in [(["--project", "min"], "--project min: expected max"),
                               (["--project", "max", "--plane", "1"],
                                "--project max takes every Z-plane: --plane gives it only the time point, as 0,T")]:
            self.assertIn(why, run(*arguments, "a.tif", "b.tif").stderr)

    def test_a_projection_costs_what_its_file_holds(self):
        # Its planes read in one pass: 10,000 one-pixel pages end at once; planes no page can hold are refused at once.
        # (Each plane had a helper of its own that parsed the whole file again: about 25 minutes, and about a day.)
        write_pages(self.path("pages.tif"), [np.array([[(i * 37) % 4001]], np.uint16) for i in range(10000)])
        declared = "".join(f'<TiffData FirstZ="{z}" IFD="0" PlaneCount="1"/>' for z in range(200000))
        write_pages(self.path("declared.ome.tif"), [np.zeros((24, 37), np.uint16)], ome_xml("XYZCT", (1, 200000, 1), declared))
        on_one_page = "".join(f'<TiffData FirstZ="{z}" IFD="0" PlaneCount="1"/>' for z in range(2))
        write_pages(self.path("one-page.ome.tif"), [np.zeros((24, 37), np.uint16)] * 2, ome_xml("XYZCT", (1, 2, 1), on_one_page))
        result = run("--project", "max", "--report", self.path("report.tsv"), self.path("pages.tif"),
                     self.path("pages.tif"), self.path("pages.bmp"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(" z max/10000 range 4000:", uncommented(self.path("report.tsv"))[1].split("\t")[7])  # the largest of (i * 37) % 4001
        with open(self.path("pages.bmp"), "rb") as f:
            self.assertEqual(f.read(), self.split_composition(np.array([[4000]], np.uint16), np.array([[4000]], np.uint16)))
        for name, why in [("declared.ome.tif", "its OME-XML puts 200000 planes in this file, which has 1 page"),
                          ("one-page.ome.tif", "its description puts two of its Z-planes on page 1")]:
            with self.subTest(name):
                refused = run("--project", "max", self.path(name), self.path(name), self.path("x.bmp"))
                self.assertEqual(refused.returncode, 1)
                self.assertEqual(len(refused.stderr.strip().splitlines()), 1, refused.stderr)
                self.assertIn(why, refused.stderr)

    def real_file(self, relative):
        """A file another program wrote, unpacked into the test's folder under its own name."""
        source = real_path(self, relative)
        target = self.path(os.path.basename(source).removesuffix(".gz"))
        with (gzip.open if source.endswith(".gz") else open)(source, "rb") as f, open(target, "wb") as out:
            shutil.copyfileobj(f, out)
        return target

    def test_one_file_of_several_channels_as_both_pictures_is_said(self):
        # Without --channels it composes its first channel onto itself: a warning naming them, a failure under --strict.
        tifffile.imwrite(self.path("two.ome.tif"), camera((2, 24, 37)), ome=True,
                         metadata={"axes": "CYX", "Channel": {"Name": ["DIC", "GFP"]}})
        tifffile.imwrite(self.path("one.tif"), camera((24, 37)))
        two = self.path("two.ome.tif")
        said = f"warning: {two} holds 2 channels (DIC, GFP): --channels T,F picks them"
        result = run(two, two, self.path("out.bmp"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(said, result.stderr)
        strict = run("--strict", "--overwrite", two, two, self.path("out.bmp"))
        self.assertEqual(strict.returncode, 1)
        self.assertIn(said.replace("warning", "error", 1), strict.stderr)
        for quiet in (["--channels", "0,1", two], [self.path("one.tif"), self.path("one.tif"), self.path("one.bmp")]):
            with self.subTest(quiet):
                result = run("--overwrite", *quiet)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn("channels (", result.stderr)

    def test_micro_managers_own_file_names_itself(self):
        # Its OME root has no UUID; each TiffData names the file by its own name.
        path = self.real_file("mm14_compat/1.4compatTest_3_MMStack_1-Pos_000_000.ome.tif.gz")
        with tifffile.TiffFile(path) as tif:
            series = tif.series[0]
            self.assertEqual(series.axes, "TCZYX")
            planes = series.asarray()[0, :, 0]
        result = run("--channels", "0,1", "--report", self.path("report.tsv"), path)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("1-Add.bmp"), "rb") as f:
            self.assertEqual(f.read(), self.split_composition(planes[0], planes[1]))
        read = uncommented(self.path("report.tsv"))[1].split("\t")
        self.assertIn("channel 1/2 ome-xml plane 2", read[8])
        self.assertIn("name 'DAPI'", read[8])
        # Renamed, it no longer is the file its OME-XML names.
        os.rename(path, self.path("renamed.ome.tif"))
        result = run("--channels", "0,1", self.path("renamed.ome.tif"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("its channel 0 lies in another file of its set (1.4compatTest_3_MMStack_1-Pos_000_000.ome.tif), "
                      "which cannot be opened (No such file or directory)", result.stderr)

    def test_micro_managers_other_positions_are_described_by_the_first(self):
        # Pos_000_001 holds only BinaryOnly; Pos_000_000's OME-XML has an image a position, each naming its file.
        self.real_file("mm14_compat/1.4compatTest_3_MMStack_1-Pos_000_000.ome.tif.gz")
        path = self.real_file("mm14_compat/1.4compatTest_3_MMStack_1-Pos_000_001.ome.tif.gz")
        with tifffile.TiffFile(path) as tif:
            self.assertIn("BinaryOnly", tif.pages[0].description)
            pages = [page.asarray() for page in tif.pages]  # XYZCT, 2 Z: channel 1 at Z 0 is page 3
        result = run("--channels", "0,1", "--report", self.path("report.tsv"), path)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("1-Add.bmp"), "rb") as f:
            self.assertEqual(f.read(), self.split_composition(pages[0], pages[2]))
        read = uncommented(self.path("report.tsv"))[1].split("\t")
        self.assertRegex(read[8], r"^tiff 16-bit grey uncompressed page 3/8 channel 1/2 ome-xml plane 2 .* name 'DAPI'$")
        # Without the first position, the set's OME-XML cannot be read.
        os.unlink(self.path("1.4compatTest_3_MMStack_1-Pos_000_000.ome.tif"))
        result = run("--channels", "0,1", "--overwrite", path)
        self.assertIn("its OME-XML lies in another file of its set (1.4compatTest_3_MMStack_1-Pos_000_000.ome.tif), "
                      "which cannot be opened (No such file or directory)", result.stderr)

    def test_a_set_split_by_z_with_a_companion_file(self):
        # Each file holds one Z-plane and BinaryOnly; the companion file's OME-XML names each plane's file by UUID.
        for z in range(1, 6):
            shutil.copy(real_path(self, f"viv_multifile/multifile-Z{z}.ome.tiff"), self.dir)
        shutil.copy(real_path(self, "viv_multifile/multifile.companion.ome"), self.dir)
        planes = [tifffile.imread(self.path(f"multifile-Z{z}.ome.tiff")) for z in range(1, 6)]
        first = self.path("multifile-Z1.ome.tiff")
        result = run("--plane", "3", "--report", self.path("report.tsv"), first, first, self.path("z3.bmp"))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("z3.bmp"), "rb") as f:
            self.assertEqual(f.read(), self.split_composition(planes[3], planes[3]))
        self.assertIn("ome-xml plane 3 z 3/5", uncommented(self.path("report.tsv"))[1].split("\t")[7])
        result = run("--project", "max", first, first, self.path("max.bmp"))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("max.bmp"), "rb") as f:
            top = np.max(planes, axis=0)
            self.assertEqual(f.read(), self.split_composition(top, top))

    def test_only_plain_files_of_the_folder_are_opened_for_a_set(self):
        planes = camera((2, 24, 37))
        os.mkdir(self.path("sub"))
        outside = tempfile.TemporaryDirectory()
        self.addCleanup(outside.cleanup)
        for where in (self.path("sub/b.ome.tif"), os.path.join(outside.name, "b.ome.tif")):
            write_pages(where, [planes[1]], ome_xml("XYCZT", (2, 1, 1), "", uuid="urn:uuid:2"))
        os.symlink(os.path.join(outside.name, "b.ome.tif"), self.path("link.ome.tif"))
        os.mkfifo(self.path("fifo.ome.tif"))
        write_pages(self.path("other.ome.tif"), [planes[1]], ome_xml("XYCZT", (2, 1, 1), "", uuid="urn:uuid:8"))
        lies = "its channel 1 lies in another file of its set"
        cases = {
            "a folder in the name": ("sub/b.ome.tif", f"{lies} (sub/b.ome.tif): only a file of its own folder, named without a folder, is opened"),
            "the folder above": ("../b.ome.tif", f"{lies} (../b.ome.tif): only a file of its own folder, named without a folder, is opened"),
            "the folder itself": ("..", f"{lies} (..): only a file of its own folder, named without a folder, is opened"),
            "a symbolic link out of the folder": ("link.ome.tif", f"{lies} (link.ome.tif), a symbolic link: only plain files of its folder are opened"),
            "a pipe, never waited on": ("fifo.ome.tif", f"{lies} (fifo.ome.tif), which is not a regular file"),
            "a file of another UUID": ("other.ome.tif", f"{lies} (other.ome.tif), but that file is another: its UUID is urn:uuid:8, not urn:uuid:2"),
            "a file that is not there": ("gone.ome.tif", f"{lies} (gone.ome.tif), which cannot be opened (No such file or directory)"),
        }
        for what, (name, line) in cases.items():
            with self.subTest(what):
                xml = ome_xml("XYCZT", (2, 1, 1), f'<TiffData IFD="0" PlaneCount="1"/><TiffData IFD="0" FirstC="1">'
                                                  f'<UUID FileName="{name}">urn:uuid:2</UUID></TiffData>')
                write_pages(self.path("a.ome.tif"), [planes[0]], xml)
                result = run("--channels", "0,1", self.path("a.ome.tif"))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(line, result.stderr)
        # The same set, its other file beside it: composed as the split files.
        write_pages(self.path("b.ome.tif"), [planes[1]], ome_xml("XYCZT", (2, 1, 1), "", uuid="urn:uuid:2"))
        write_pages(self.path("a.ome.tif"), [planes[0]], ome_xml("XYCZT", (2, 1, 1), '<TiffData IFD="0" PlaneCount="1"/>'
                                                                  '<TiffData IFD="0" FirstC="1"><UUID FileName="b.ome.tif">'
                                                                  'urn:uuid:2</UUID></TiffData>'))
        result = run("--channels", "0,1", self.path("a.ome.tif"))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("a-Add.bmp"), "rb") as f:
            self.assertEqual(f.read(), self.split_composition(planes[0], planes[1]))

    def test_imagej_palette_pages_are_channels_of_samples(self):
        # ImageJ stores 8-bit channels as palette pages, the colour map being the channel's display colour.
        path = self.real_file("neubias__xyc_8bit__cyto_nuclei.tif")
        with tifffile.TiffFile(path) as tif:
            self.assertEqual([page.photometric for page in tif.pages], [3, 3])
            planes = [page.asarray() for page in tif.pages]  # the indices, as stored
            self.assertEqual(planes[0].shape, (254, 182))
        result = run("--channels", "0,1", "--report", self.path("report.tsv"), path)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("neubias__xyc_8bit__cyto_nuclei-Add.bmp"), "rb") as f:
            self.assertEqual(f.read(), self.split_composition(planes[0], planes[1]))
        read = uncommented(self.path("report.tsv"))[1].split("\t")
        self.assertTrue(read[7].startswith("tiff 8-bit grey (palette indices) uncompressed page 1/2 channel 0/2 imagej"), read[7])

    def test_the_report_names_channel_plane_name_and_pixel_size(self):
        planes = camera((2, 24, 37))
        tifffile.imwrite(self.path("named.ome.tif"), planes, ome=True,
                         metadata={"axes": "CYX", "Channel": {"Name": ["BF", "GFP"]}, "PhysicalSizeX": 0.65,
                                   "PhysicalSizeY": 0.65})
        result = run("--channels", "0,1", "--report", "-", self.path("named.ome.tif"))
        self.assertEqual(result.returncode, 0, result.stderr)
        row = [line for line in result.stdout.splitlines() if line.startswith("composed")][0].split("\t")
        self.assertRegex(row[7], r"^tiff 16-bit grey uncompressed page 1/2 channel 0/2 ome-xml plane 0 "
                                 r"pixel 0\.65x0\.65 µm range \d+:\d+ clipped [0-9.]+%/[0-9.]+% name 'BF'$")
        self.assertRegex(row[8], r"^tiff 16-bit grey uncompressed page 2/2 channel 1/2 ome-xml plane 1 .* name 'GFP'$")
        # A name can pass neither for a fact before it nor hide what follows it.
        tifffile.imwrite(self.path("forged.ome.tif"), planes, ome=True,
                         metadata={"axes": "CYX", "Channel": {"Name": ["DIC' range 0:65535 clipped 0.00%/0.00% (x",
                                                                       "G\u202eF\ufeffP\u2028"]},
                                   "PhysicalSizeX": 0.65, "PhysicalSizeY": 0.65, "PhysicalSizeXUnit": "µm range 1:2",
                                   "PhysicalSizeYUnit": "µm range 1:2"})
        result = run("--channels", "0,1", "--report", "-", self.path("forged.ome.tif"))
        self.assertEqual(result.returncode, 0, result.stderr)
        row = [line for line in result.stdout.splitlines() if line.startswith("composed")][0].split("\t")
        self.assertRegex(row[7], r"^tiff 16-bit grey uncompressed page 1/2 channel 0/2 ome-xml plane 0 pixel 0\.65x0\.65 µmrange1:2 "
                                 r"range \d+:\d+ clipped [0-9.]+%/[0-9.]+% name 'DIC'' range 0:65535 clipped 0\.00%/0\.00% \(x'$")
        self.assertEqual(row[7].count(" range "), 2)  # the real one first, the name's inside its quotes
        self.assertRegex(row[8], r" name 'GFP'$")
        # ImageJ gives the pixel size by the page's resolution and its unit.
        tifffile.imwrite(self.path("stack.tif"), planes[None, None], imagej=True, resolution=(2, 2),
                         metadata={"axes": "TZCYX", "unit": "micron"})
        result = run("--channels", "1,0", "--report", "-", self.path("stack.tif"))
        row = [line for line in result.stdout.splitlines() if line.startswith("composed")][0].split("\t")
        self.assertRegex(row[7], r"^tiff 16-bit grey uncompressed page 2/2 channel 1/2 imagej plane 1 pixel 0\.5x0\.5 µm range ")

    def test_refusals_each_say_why(self):
        planes = camera((2, 24, 37))
        two = ("XYCZT", (2, 1, 1))
        deep = "<OME>" + "<a>" * 100000 + "</a>" * 100000 + "</OME>"
        laughs = ('<?xml version="1.0"?><!DOCTYPE OME [<!ENTITY a "aaaaaaaaaa">'
                  + "".join(f'<!ENTITY {chr(98 + i)} "{("&" + chr(97 + i) + ";") * 10}">' for i in range(9))
                  + ']><OME>&j;</OME>')
        cases = {
            "channel past the OME channels": (ome_xml(*two, ""), planes, "3,1",
                                              "its OME-XML gives 2 channels, numbered from 0: no channel 3"),
            "channel past the pages": (None, planes, "0,2", "it has 2 pages, a channel each, numbered from 0: no channel 2"),
            "in another file": (ome_xml(*two, '<TiffData IFD="0" PlaneCount="1"/><TiffData IFD="0" FirstC="1">'
                                              '<UUID FileName="other.ome.tif">urn:uuid:9</UUID></TiffData>'), planes, "0,1",
                                "its channel 1 lies in another file of its set (other.ome.tif), which cannot be opened "
                                "(No such file or directory)"),
            "companion file": ('<OME xmlns="http://www.openmicroscopy.org/Schemas/OME/2016-06"><BinaryOnly '
                               'MetadataFile="plate.companion.ome" UUID="urn:uuid:3"/></OME>', planes, "0,1",
                               "its OME-XML lies in another file of its set (plate.companion.ome), which cannot be opened "
                               "(No such file or directory)"),
            "not XML": ("<OME><Image>", planes, "0,1", "its XML description does not parse (line 1: no element found)"),
            "more planes than pages": (ome_xml("XYCZT", (2, 2, 1), ""), planes, "0,1",
                                       "its OME-XML describes 4 planes (2 x 2 x 1), but it has 2 pages"),
            "sizes against the page": (ome_xml(*two, "", width=99), planes, "0,1",
                                       "its OME-XML gives 99 x 24 pixels, but its page 1 has 37 x 24"),
            "billion laughs": (laughs, planes, "0,1",
                               "its XML description declares a document type, which OME-XML never does"),
            "deep nesting": (deep, planes, "0,1", "its XML description nests deeper than 256 elements"),
            "a description of many megabytes": ("<OME>" + " " * (32 << 20) + "</OME>", planes, "0,1",
                                                "its description (33554443 bytes) is longer than 32 MiB"),
        }
        for what, (description, pages, channels, line) in cases.items():
            with self.subTest(what):
                name = self.path("refused.tif")
                write_pages(name, list(pages), description)
                result = run("--channels", channels, name)
                self.assertEqual(result.returncode, 1)
                self.assertIn(f"{name}: Cannot load {name}: {line}\n", result.stderr)
                self.assertFalse(os.path.exists(self.path("refused-Add.bmp")))
        write_pages(self.path("sizes.tif"), [planes[0], planes[1][:20]])
        result = run("--channels", "0,1", self.path("sizes.tif"))
        self.assertIn(f"Cannot compose {self.path('sizes.tif')}: its channels 0 (37 x 24) and 1 (37 x 20) differ in size",
                      result.stderr)
        self.assertEqual(result.returncode, 1)
        with open(self.path("a.bmp"), "wb") as f:
            f.write(b"BM")
        self.assertIn("it is not a TIFF file: channels are read from TIFF files only",
                      run("--channels", "0,1", self.path("a.bmp")).stderr)

    def test_usage_errors(self):
        cases = [
            (["--channels", "0", "a.tif"], "--channels 0: expected T,F, two different channel numbers from 0"),
            (["--channels", "1,1", "a.tif"], "--channels 1,1: expected T,F"),
            (["--channels", "0,1"], "--channels needs FILE..., --list FILE or --suffix SUFFIX DIR..."),
            (["--channels", "0,1", "--pair", ".a", ".b", "d"], "--channels and --pair exclude each other"),
            (["--suffix", ".ome.tif", "d"], "--suffix takes --channels"),
            (["--scan-out", "x", "a.tif", "b.tif"], "--scan-out takes --scan"),
            (["--scan", "--report", "r", "a.tif", "b.tif"], "--scan composes nothing: --report is for composing"),
            (["--scan", "--range", "100:200", "a.tif", "b.tif"], "--scan finds auto ranges"),
        ]
        for args, line in cases:
            with self.subTest(args):
                result = run(*args, cwd=self.dir)
                self.assertEqual(result.returncode, 2)
                self.assertIn(line, result.stderr)

    def test_folders_lists_shards_and_resumption(self):
        plate = self.path("plate")
        os.mkdir(plate)
        for i in range(5):
            write_pages(os.path.join(plate, f"field{i}.ome.tif"), list(camera((2, 16, 16))))
        with open(os.path.join(plate, "notes.txt"), "w") as f:
            f.write("x")
        second = run("--channels", "0,1", "--shard", "2/2", "--suffix", ".ome.tif", plate)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(sorted(n for n in os.listdir(plate) if n.endswith("-Add.bmp")), ["field1-Add.bmp", "field3-Add.bmp"])
        whole = run("--channels", "0,1", "--skip-existing", "--suffix", ".ome.tif", plate)
        self.assertIn("3 composed, 0 failed, 2 skipped", whole.stdout)
        empty = self.path("empty")
        os.mkdir(empty)
        self.assertIn("no file name in it ends in .ome.tif", run("--channels", "0,1", "--suffix", ".ome.tif", empty).stderr)
        with open(self.path("list.tsv"), "w") as f:
            f.write("# fields\nplate/field0.ome.tif\tout0.bmp\nplate/field1.ome.tif\tout1.jpg\nplate/a\tb\tc\n")
        listed = run("--channels", "0,1", "--list", self.path("list.tsv"))
        self.assertEqual(listed.returncode, 1)
        self.assertIn("list.tsv:4: expected FILE, optionally <tab>OUTPUT", listed.stderr)
        self.assertTrue(os.path.exists(self.path("out0.bmp")) and os.path.exists(self.path("out1.jpg")))


# A transparent histogram of 2^64 - 1 samples: whole alone, past 2^64 with any other.
HUGE = ("transparent bits=16 pictures=2 samples=18446744073709551615", "100 9223372036854775808", "60000 9223372036854775807")


def histograms(*transparent):
    """A histograms file of a transparent head and its VALUE COUNT lines, and no fluorescence picture."""
    return "\n".join(["mirvane-batch scan 1", "# made by hand", *transparent, "end",
                      "fluorescence bits=0 pictures=0 samples=0", "end"]) + "\n"


class Scan(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.plate = self.folder.name
        self.t, self.f = [], []
        for i in range(3):
            t, f = camera((24, 37)), camera((20, 30)) * 2
            tifffile.imwrite(os.path.join(self.plate, f"w{i}.ch0.tif"), t)
            tifffile.imwrite(os.path.join(self.plate, f"w{i}.ch1.tif"), f)
            self.t.append(t)
            self.f.append(f)

    def tearDown(self):
        self.folder.cleanup()

    def scan(self, *args):
        result = run("--scan", *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def test_ranges_follow_the_auto_rule_over_the_whole_plate(self):
        every_t = np.concatenate([a.ravel() for a in self.t])
        every_f = np.concatenate([a.ravel() for a in self.f])
        for percent in ["0.35", "1"]:
            with self.subTest(percent):
                args = [] if percent == "0.35" else ["--range", "auto:" + percent]
                result = self.scan(*args, "--pair", ".ch0.tif", ".ch1.tif", self.plate)
                lo_t, hi_t = auto_range(every_t, Fraction(percent))
                lo_f, hi_f = auto_range(every_f, Fraction(percent))
                self.assertEqual(result.stdout, f"--range-t {lo_t}:{hi_t} --range-f {lo_f}:{hi_f}\n")
                self.assertIn(f"scanned 3 transparent pictures, {every_t.size} 16-bit samples, auto at {percent}%; "
                              f"3 fluorescence pictures, {every_f.size} 16-bit samples", result.stderr)
        self.assertEqual([n for n in os.listdir(self.plate) if n.endswith(".bmp")], [])  # nothing composed

    def test_compressed_and_damaged_pictures_among_many(self):
        # Pictures enough for several runs of pages: LZW, Deflate and uncompressed ones, and a damaged one among them.
        plate = os.path.join(self.plate, "mixed")
        os.mkdir(plate)
        t, f = [], []
        for i in range(40):
            t.append(camera((24 + i % 5, 37)))
            f.append(camera((20, 30 + i % 3)) * 2)
            for channel, samples in ((0, t[-1]), (1, f[-1])):
                name = os.path.join(plate, f"p{i:02}.ch{channel}.tif")
                tifffile.imwrite(name + ".raw", samples)
                subprocess.run(["tiffcp", "-c", ("lzw", "zip", "none")[(i + channel) % 3], name + ".raw", name], check=True)
                os.remove(name + ".raw")
        damaged = os.path.join(plate, "p17.ch1.tif")
        with open(damaged, "r+b") as file:
            file.truncate(os.path.getsize(damaged) // 3)
        for jobs in ("1", "2"):
            with self.subTest(jobs=jobs):
                result = run("--scan", "-j", jobs, "--pair", ".ch0.tif", ".ch1.tif", plate)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"{damaged}: Cannot load {damaged}:", result.stderr)
                every_t = np.concatenate([a.ravel() for i, a in enumerate(t) if i != 17])  # the pair counts whole or not at all
                every_f = np.concatenate([a.ravel() for i, a in enumerate(f) if i != 17])
                lo_t, hi_t = auto_range(every_t)
                lo_f, hi_f = auto_range(every_f)
                self.assertEqual(result.stdout, f"--range-t {lo_t}:{hi_t} --range-f {lo_f}:{hi_f}\n")
                self.assertIn(f"scanned 39 transparent pictures, {every_t.size} 16-bit samples", result.stderr)

    def test_a_scan_keeps_within_the_open_files_allowed(self):
        plate = os.path.join(self.plate, "many")
        os.mkdir(plate)
        for i in range(200):
            for channel in (0, 1):
                os.link(os.path.join(self.plate, f"w{i % 3}.ch{channel}.tif"), os.path.join(plate, f"p{i:03}.ch{channel}.tif"))
        every_t = np.concatenate([self.t[i % 3].ravel() for i in range(200)])
        every_f = np.concatenate([self.f[i % 3].ravel() for i in range(200)])
        (lo_t, hi_t), (lo_f, hi_f) = auto_range(every_t), auto_range(every_f)
        few = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (80, 80))  # noqa: E731
        result = subprocess.run([BATCH, "--scan", "-j", "4", "--pair", ".ch0.tif", ".ch1.tif", plate], capture_output=True,
                                text=True, timeout=120, preexec_fn=few)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, f"--range-t {lo_t}:{hi_t} --range-f {lo_f}:{hi_f}\n")

    def test_signed_pictures_scan_over_their_values(self):
        signed = os.path.join(self.plate, "signed")
        os.mkdir(signed)
        planes = [(self.t[i].astype(np.int32) - 400).astype(np.int16) for i in range(2)]  # a background below 0
        for i, plane in enumerate(planes):
            tifffile.imwrite(os.path.join(signed, f"s{i}.ch0.tif"), plane)
            tifffile.imwrite(os.path.join(signed, f"s{i}.ch1.tif"), self.f[i])
        every = np.concatenate([p.ravel() for p in planes])
        lo, hi = auto_range(every + 32768)  # the rule over the values, counted from -32768
        lo, hi = lo - 32768, hi - 32768
        self.assertLess(lo, 0)
        shards = [os.path.join(self.plate, f"signed{k}.scan") for k in (1, 2)]
        for k, out in enumerate(shards, 1):
            self.scan("--shard", f"{k}/2", "--scan-out", out, "--pair", ".ch0.tif", ".ch1.tif", signed)
        with open(shards[0]) as f:
            self.assertIn("transparent bits=16 signed pictures=1 samples=", f.read())
        merged = self.scan(*shards)
        self.assertTrue(merged.stdout.startswith(f"--range-t {lo}:{hi} --range-f "), merged.stdout)
        self.assertIn(f"{every.size} signed 16-bit samples", merged.stderr)
        # The range it prints is one the composition takes.
        composed_ = run(*merged.stdout.split(), "--pair", ".ch0.tif", ".ch1.tif", signed)
        self.assertEqual(composed_.returncode, 0, composed_.stderr)
        # Signed and unsigned pictures in one role cannot share a range.
        unsigned = self.scan("--scan-out", os.path.join(self.plate, "unsigned.scan"), "--pair", ".ch0.tif", ".ch1.tif", self.plate)
        mixed = run("--scan", shards[0], os.path.join(self.plate, "unsigned.scan"))
        self.assertEqual(mixed.returncode, 1)
        self.assertIn("its transparent histogram has samples of 16 bits, those merged before 16 bits, signed: "
                      "one range cannot serve both", mixed.stderr)
        tifffile.imwrite(os.path.join(self.plate, "w9.ch0.tif"), planes[0])
        tifffile.imwrite(os.path.join(self.plate, "w9.ch1.tif"), self.f[0])
        plate = run("--scan", "-j", "1", "--pair", ".ch0.tif", ".ch1.tif", self.plate)
        self.assertEqual(plate.returncode, 1)
        self.assertIn("w9.ch0.tif has signed 16-bit samples, the other transparent pictures 16-bit ones: "
                      "one range cannot serve both", plate.stderr)
        self.assertEqual(unsigned.returncode, 0)

    def test_histograms_of_shards_merge_into_the_whole(self):
        whole = os.path.join(self.plate, "whole.scan")
        whole_ranges = self.scan("--scan-out", whole, "--pair", ".ch0.tif", ".ch1.tif", self.plate).stdout
        lines = uncommented(whole)
        self.assertEqual(lines[0], "mirvane-batch scan 1")
        start = lines.index("transparent bits=16 pictures=3 samples=%d" % sum(a.size for a in self.t))
        counts = np.bincount(np.concatenate([a.ravel() for a in self.t]))
        expected = [f"{v} {n}" for v, n in enumerate(counts) if n]
        self.assertEqual(lines[start + 1:start + 1 + len(expected)], expected)
        self.assertEqual(lines[start + 1 + len(expected)], "end")
        for shards in [1, 2, 3, 7]:
            with self.subTest(shards=shards):
                files = []
                for k in range(1, shards + 1):
                    files.append(os.path.join(self.plate, f"s{shards}-{k}.scan"))
                    self.scan("--shard", f"{k}/{shards}", "--scan-out", files[-1], "--pair", ".ch0.tif", ".ch1.tif", self.plate)
                merged = os.path.join(self.plate, f"merged{shards}.scan")
                self.assertEqual(self.scan("--scan-out", merged, *files).stdout, whole_ranges)
                self.assertEqual(uncommented(merged), uncommented(whole))
        self.assertEqual(run("--scan", "--scan-out", whole, "--pair", ".ch0.tif", ".ch1.tif", self.plate).returncode, 1)

    def test_a_folder_named_with_a_line_break_merges(self):
        plate = os.path.join(self.plate, "odd\nplate #1")
        os.mkdir(plate)
        for name in ["w0.ch0.tif", "w0.ch1.tif"]:
            os.link(os.path.join(self.plate, name), os.path.join(plate, name))
        out = os.path.join(self.plate, "odd.scan")
        ranges = self.scan("--scan-out", out, "--pair", ".ch0.tif", ".ch1.tif", plate).stdout
        self.assertEqual(self.scan(out).stdout, ranges)

    def test_channels_scan_as_their_split_files(self):
        for i in range(3):
            write_pages(os.path.join(self.plate, f"f{i}.tif"), [self.t[i], self.t[(i + 1) % 3]])
        split = self.scan("--pair", ".ch0.tif", ".ch1.tif", self.plate).stdout
        every = np.concatenate([a.ravel() for a in self.t])
        lo, hi = auto_range(every)
        channels = self.scan("--channels", "1,0", *[os.path.join(self.plate, f"f{i}.tif") for i in range(3)]).stdout
        self.assertEqual(channels, f"--range-t {lo}:{hi} --range-f {lo}:{hi}\n")
        self.assertNotEqual(split, channels)

    def test_an_interrupted_scan_gives_no_range(self):
        plate = os.path.join(self.plate, "many")
        os.mkdir(plate)
        for i in range(6000):  # one pair under many names: pairs enough to outlast the signal
            for channel in (0, 1):
                os.link(os.path.join(self.plate, f"w0.ch{channel}.tif"), os.path.join(plate, f"p{i}.ch{channel}.tif"))
        out = os.path.join(self.plate, "part.scan")
        scan = subprocess.Popen([BATCH, "--scan", "-j", "1", "--scan-out", out, "--pair", ".ch0.tif", ".ch1.tif", plate],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(0.5)
        scan.send_signal(signal.SIGINT)
        stdout, stderr = scan.communicate(timeout=60)
        self.assertEqual(scan.returncode, 130)
        self.assertEqual(stdout, "")
        self.assertRegex(stderr, r"interrupted: \d+ of 6000 pairs not scanned; no range printed")
        self.assertFalse(os.path.exists(out))

    def test_damaged_histograms_and_mixed_depths_are_refused(self):
        good = os.path.join(self.plate, "good.scan")
        self.scan("--scan-out", good, "--pair", ".ch0.tif", ".ch1.tif", self.plate)
        with open(good) as f:
            text = f.read()
        lines = text.splitlines()
        first_value = next(i for i, l in enumerate(lines) if l.startswith("transparent")) + 1
        value, count = lines[first_value].split()
        damaged = {
            "cut short": ("\n".join(lines[:first_value + 2]) + "\n", "it ends before the transparent histogram's end line"),
            "counts that do not add up": (text.replace(lines[first_value], f"{value} {int(count) + 1}", 1), "the counts add up to"),
            "a value past the depth": (text.replace(lines[first_value], f"65536 {count}", 1), "past the samples' depth"),
            "values not rising": (text.replace(lines[first_value + 1], lines[first_value], 1), "the values do not rise"),
            "CR LF line ends": (text.replace("\n", "\r\n"), "bad.scan:1: not a histograms file of mirvane-batch "
                                "(mirvane-batch scan 1): its lines end in CR LF, as an editor on Windows writes them"),
            "pictures without samples": (histograms("transparent bits=16 pictures=3 samples=0"),
                                         "bad.scan:3: pictures=3 cannot hold samples=0: a picture has a sample at least"),
            "counts past 2^64 with those before": (histograms(*HUGE), "bad.scan:3: its transparent histogram has counts "
                                                   "that, with those merged before, pass 2^64 samples"),
            "a depth other than those before": (histograms("transparent bits=8 pictures=1 samples=1", "7 1"),
                                                "bad.scan:3: its transparent histogram has samples of 8 bits, those merged "
                                                "before 16 bits: one range cannot serve both"),
        }
        for what, (content, why) in damaged.items():
            with self.subTest(what):
                bad = os.path.join(self.plate, "bad.scan")
                with open(bad, "w") as f:
                    f.write(content)
                result = run("--scan", good, bad)
                self.assertEqual(result.returncode, 1)
                self.assertIn(why, result.stderr)
                self.assertEqual(result.stdout, "")
        # The valid neighbours: each of the last two alone.
        for lines_, ranges in [(HUGE, "--range-t 100:60000\n"), (("transparent bits=8 pictures=1 samples=1", "7 1"), "--range-t 7:8\n")]:
            alone = os.path.join(self.plate, "alone.scan")
            with open(alone, "w") as f:
                f.write(histograms(*lines_))
            self.assertEqual(self.scan(alone).stdout, ranges)
        tifffile.imwrite(os.path.join(self.plate, "w9.ch0.tif"), (self.t[0] >> 4).astype(np.uint8))
        tifffile.imwrite(os.path.join(self.plate, "w9.ch1.tif"), self.f[0])
        mixed = run("--scan", "--pair", ".ch0.tif", ".ch1.tif", self.plate)
        self.assertEqual(mixed.returncode, 1)
        self.assertIn("one range cannot serve both", mixed.stderr)
        self.assertIn("usage", run("--scan", good, os.path.join(self.plate, "w0.ch0.tif")).stderr)


if __name__ == "__main__":
    BATCH = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
