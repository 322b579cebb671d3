"""Draws, clears and the movie quad through the real game program and its
present step, on lavapipe:

    DrawPicture   ten textured quads (titles/draw_frames.c): the frame dump
                  against the picture numpy computes from the title's
                  texels and colours
    ExitReport    the exit report of the same run: a scripted frame of 10
                  recorded draws, 1 unsupported and 3 that record nothing,
                  counted exactly, with every call by record
    StatsLines    the same title with --stats --frames 120: the "[stats]"
                  windows with 10 draws a frame, and the recorder's
                  per-phase line, which is the draw benchmark's figure
    DrawPages     draws of 80 pages of vertices each (titles/draw_pages.c)
                  under strace: the memory checks ask the host nothing
    MoviePicture  the movie quad (titles/movie_frames.c): the frame dump
                  against ffmpeg's yuv420p to bgra conversion of the same
                  planes (BT.601), at most 2 apart per channel

    test_d3d_draw_titles.py CASE [SHOTS_DIR]
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

import movra_run

SHOTS = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="d3d-shots-")


def run(title, args, **kw):
    return movra_run.run_title(title, list(args), env=movra_run.LAVAPIPE, **kw)


def read_bmp(path):
    return np.asarray(Image.open(path).convert("RGB")).astype(int)


def keep_png(name, image):
    os.makedirs(SHOTS, exist_ok=True)
    out = os.path.join(SHOTS, name + ".png")
    Image.fromarray(np.clip(image, 0, 255).astype(np.uint8)).save(out)
    return out


def lines(r, prefix):
    return [l for l in r.log.splitlines() if l.startswith(prefix)]


# ---- draw_frames.c, worked out again ----

COLOURS = [0xFFFFFFFF, 0xFF808080, 0xFFFF8040, 0xFF40FF80, 0xFF8040FF,
           0xFFFFFFFF, 0xFFC0C0C0, 0xFF20A0FF, 0xFFFF2060, 0xFF60FF20]
CLEAR = (0x20, 0x40, 0x60)
SIDE = 32


def texture(linear):
    y, x = np.mgrid[0:SIDE, 0:SIDE]
    if linear:
        return np.stack([255 - 8 * x, 4 * (x + y), 8 * y], axis=-1)
    return np.stack([8 * x, 8 * y, (8 * (x ^ y)) & 0xFF], axis=-1)


def draw_frames_picture():
    img = np.zeros((240, 320, 3), int)
    img[:, :] = CLEAR
    for q in range(10):
        x0, y0 = 16 + 64 * (q % 5), 40 + 96 * (q // 5)
        c = COLOURS[q]
        rgb = np.array([(c >> 16) & 255, (c >> 8) & 255, c & 255])
        # The default program: texture 0 times the diffuse colour.
        img[y0:y0 + SIDE, x0:x0 + SIDE] = np.rint(texture(q & 1) * rgb / 255.0)
    return img


def draw_frames(args, **kw):
    return run("d3d_draw_frames", ["--video", "null"] + list(args), **kw)


class DrawPicture(unittest.TestCase):
    def test_frame_dump(self):
        with tempfile.TemporaryDirectory() as d:
            r = draw_frames(["--frames", "3", "--dump-frame", "o.bmp"], cwd=d)
            self.assertEqual(r.returncode, 0, r.report())
            self.assertIn("[d3d] frame 3 written to o.bmp (320x240)", r.log.splitlines(), r.report())
            # The title's textures are all uncompressed; the line tells how DXT
            # textures would go up, and lavapipe takes BC blocks.
            self.assertEqual(lines(r, "[renderer] textures: "),
                             ["[renderer] textures: DXT uploaded as BC1-3 blocks"], r.report())
            got = read_bmp(os.path.join(d, "o.bmp"))
        want = draw_frames_picture()
        keep_png("draw-frames", got)
        keep_png("draw-frames-numpy", want)
        diff = np.abs(got - want)
        self.assertLessEqual(int(diff.max()), 1,
                             "largest difference at %s" % (np.unravel_index(diff.argmax(), diff.shape),))
        # Every quad is where numpy puts it: its corners are not the clear colour.
        for q in range(10):
            x0, y0 = 16 + 64 * (q % 5), 40 + 96 * (q // 5)
            self.assertNotEqual(tuple(got[y0 + 1, x0 + 1]), CLEAR)
            self.assertEqual(tuple(got[y0 - 1, x0 - 1]), CLEAR)


class ExitReport(unittest.TestCase):
    def test_scripted_frame(self):
        n = 4
        r = draw_frames(["--frames", str(n)])
        self.assertEqual(r.returncode, 0, r.report())
        report = lines(r, "[d3d] %d swaps " % n)
        self.assertEqual(len(report), 1, r.report())
        m = re.match(r"^\[d3d\] %d swaps \((\d+) presented, (\d+) dropped\), (.*)$" % n, report[0])
        self.assertIsNotNone(m, report[0])
        presented, dropped = int(m.group(1)), int(m.group(2))
        self.assertLessEqual(presented + dropped, n)
        self.assertGreaterEqual(presented, 1)
        # The swap that reaches the limit parks the game's thread inside the
        # handler: it is the one call not counted.
        self.assertEqual(
            m.group(3),
            "last clear color ff204060, 0 movie quads drawn; %d draws recorded for the renderer (skipped: 0 other "
            "render target, %d unsupported format/memory, %d DrawVerticesUP not recorded); D3D calls: %d total; "
            "D3DDevice_DrawVerticesUP=%d D3DDevice_SetVertexShader=1 D3DDevice_SetTexture=%d D3DDevice_Clear=%d "
            "D3DDevice_Swap=%d Direct3D_CreateDevice=1 D3DDevice_CreateTexture2=2"
            % (10 * n, n, 3 * n, 13 * n + 1 + 10 * n + n + (n - 1) + 1 + 2, 13 * n, 10 * n, n, n - 1),
            r.report())
        self.assertEqual(lines(r, "[d3d] stage-0 texture formats"),
                         ["[d3d] stage-0 texture formats of recorded draws: 06=%d 12=%d" % (5 * n, 5 * n)])


class StatsLines(unittest.TestCase):
    def test_ten_draws_a_frame(self):
        r = draw_frames(["--stats", "--frames", "120"], timeout=60)
        self.assertEqual(r.returncode, 0, r.report())
        stats = lines(r, "[stats] swap ")
        # Frames dropped while the renderer comes up are not presented: one
        # or two windows of 60 presented frames, two lines each (the title
        # never reads its pad: no latency line).
        self.assertIn(len(stats), (2, 4), r.report())
        for window, recording in zip(stats[0::2], stats[1::2]):
            self.assertRegex(window, r"^\[stats\] swap \d+: \d+\.\d presented/s, 10 draws/frame, \d+ dropped so far "
                                     r"\| guest \d+\.\d ms/frame \(recording draws \d+\.\d, 40 vertices\), ")
            self.assertRegex(recording, r"^\[stats\] swap \d+: recording \d+\.\d\d us/draw over 10 draws/frame, "
                                        r"4\.0 vertices/draw: setup [\d.]+, state [\d.]+, pixel shader [\d.]+, "
                                        r"textures [\d.]+, vertices [\d.]+, vertex programs 0\.00, tail [\d.]+; "
                                        r"memory checks [\d.]+/draw, [\d.]+ us/draw$")
            print(recording)
        # The unsupported draw's checks count too, so the checks of a
        # recorded draw (its stream, the game's words and its texture) and
        # the skipped one's share come to at least 3 a draw.
        checks = float(re.search(r"memory checks ([\d.]+)/draw", stats[1]).group(1))
        self.assertGreaterEqual(checks, 3.0)


class DrawPages(unittest.TestCase):
    def probes(self, frames):
        with tempfile.TemporaryDirectory() as d:
            trace = os.path.join(d, "trace.txt")
            r = run("d3d_draw_pages", ["--video", "null", "--renderer", "none", "--frames", str(frames)], timeout=120,
                    wrapper=["strace", "-f", "--seccomp-bpf", "-e", "trace=process_vm_readv", "-o", trace])
            self.assertEqual(r.returncode, 0, r.report())
            self.assertIn("draw pages: 3 draws of 20480 vertices a frame", r.log, r.report())
            self.assertIn("[d3d] %d swaps" % frames, r.log, r.report())
            with open(trace) as f:
                return [l for l in f if "process_vm_readv(" in l]

    def test_no_host_probe_per_page(self):
        if subprocess.run(["strace", "-o", "/dev/null", "true"], capture_output=True).returncode != 0:
            self.skipTest("strace cannot trace here (ptrace not permitted)")
        # 20 frames more are 60 draws of 80 pages each: 4800 probes more if
        # each page cost one. The pages the runtime mapped are known from its
        # map; what the start-up probes is the same in both runs.
        few, more = self.probes(5), self.probes(25)
        self.assertLess(len(more) - len(few), 10, "".join(more[len(few):][:20]))


# ---- movie_frames.c, worked out again ----

MW, MH = 256, 128


def movie_planes():
    y, x = np.mgrid[0:MH, 0:MW]
    Y = (16 + (7 * x + 3 * y) % 220).astype(np.uint8)
    y, x = np.mgrid[0:MH // 2, 0:MW // 2]
    U = (64 + (5 * x + 2 * y) % 128).astype(np.uint8)
    V = (64 + (3 * x + 7 * y) % 128).astype(np.uint8)
    return Y, U, V


class MoviePicture(unittest.TestCase):
    def test_against_ffmpeg(self):
        with tempfile.TemporaryDirectory() as d:
            r = run("d3d_movie_frames", ["--video", "null", "--frames", "2", "--dump-frame", "o.bmp"], cwd=d)
            self.assertEqual(r.returncode, 0, r.report())
            movie = lines(r, "[d3d] movie quad")
            self.assertEqual(len(movie), 1, r.report())
            self.assertRegex(movie[0], r"^\[d3d\] movie quad \(0,0\)-\(256,128\): planes 256x128 fmt 00 pitch 256 uv "
                                       r"-0\.5,-0\.5-255\.5,127\.5; 128x64 fmt 13 pitch 128 uv -0\.5,-0\.5-127\.5,63\.5; "
                                       r"128x64 fmt 13 pitch 128 uv -0\.5,-0\.5-127\.5,63\.5; shader [0-9a-f]{8}: off "
                                       r"0\.0627 0\.5020 0\.5020, R 1\.1608 0\.0000 1\.6000, G 1\.1686 -0\.3843 -0\.8078, "
                                       r"B 1\.1608 2\.0078 0\.0000$")
            self.assertIn("[d3d] 2 swaps", r.log)
            self.assertRegex(r.log, r"last clear color 00000000, 2 movie quads drawn; 0 draws recorded")
            got = read_bmp(os.path.join(d, "o.bmp"))
            Y, U, V = movie_planes()
            raw = os.path.join(d, "planes.yuv")
            with open(raw, "wb") as f:
                f.write(Y.tobytes() + U.tobytes() + V.tobytes())
            # Each chroma sample for its 2 x 2 pixels, as the shader samples the
            # planes, and exact rounding (ffmpeg's fast path is up to 3 off).
            out = os.path.join(d, "ffmpeg.bgra")
            subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                            "%dx%d" % (MW, MH), "-i", raw, "-sws_flags", "neighbor+accurate_rnd+full_chroma_int",
                            "-f", "rawvideo", "-pix_fmt", "bgra", "-y", out], check=True)
            bgra = np.fromfile(out, np.uint8).reshape(MH, MW, 4).astype(int)
            want = bgra[:, :, [2, 1, 0]]
        keep_png("movie-frame", got)
        keep_png("movie-ffmpeg", want)
        diff = np.abs(got - want)
        self.assertLessEqual(int(diff.max()), 2, "largest difference %d at %s" % (
            diff.max(), np.unravel_index(diff.argmax(), diff.shape)))
        self.assertGreater(len(np.unique(got.reshape(-1, 3), axis=0)), 1000, "a picture, not a flat fill")


if __name__ == "__main__":
    case = sys.argv[1]
    sys.argv = sys.argv[:1] + [case]
    unittest.main()
