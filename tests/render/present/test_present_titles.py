"""The present step through the real game program and a title that clears,
draws a quad and swaps 640x480 frames (titles/frames.c): bring-up, the
clear-parity check, the frame dumps read back with PIL and file(1), the CPU
path, --stats, and windows under a private Xvfb (read-back and swapchain)
looked at with screenshots.

    test_present_titles.py CASE [SHOTS_DIR]

CASE is one of the test classes' names (Headless, Dumps, Stats, Xvfb)."""

import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import movra_run  # noqa: E402
import run_checked  # noqa: E402
import with_xvfb  # noqa: E402

TITLE = "present_frames"
CLEAR = (0x20, 0x30, 0x40)
QUAD = (0xC0, 0x80, 0x20)
SHOTS = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="present-shots-")


def expected(frame, quad=True):
    """The title's picture of frame n as RGB rows: the clear colour and, from
    frame 2 on, the quad (which only the renderer draws)."""
    img = np.zeros((480, 640, 3), np.uint8)
    img[:, :] = CLEAR
    if quad and frame > 1:
        x0 = 160 + 8 * min(frame, 31)
        img[120:360, x0:x0 + 64] = QUAD
    return img


def read_bmp(path):
    return np.asarray(Image.open(path).convert("RGB"))


def file_says(path):
    return subprocess.run(["file", "-b", path], stdout=subprocess.PIPE, text=True, check=True).stdout


# What the Vulkan validation layer writes (the .validation cases run with it).
def assert_no_validation_messages(text):
    found = run_checked.validation_messages(text)
    assert not found, "%d validation message(s), first: %s" % (len(found), found[0][:300])


def run(args, env=None, **kw):
    full = dict(movra_run.LAVAPIPE)
    full.update(env or {})
    r = movra_run.run_title(TITLE, list(args), env=full, **kw)
    assert_no_validation_messages(r.stdout + r.stderr)
    return r


def lines(r, *prefixes):
    return [l for l in r.log.splitlines() if l.startswith(prefixes)]


def before_report(text):
    """The log's lines before the Direct3D summary that ends every run."""
    ls = text.rstrip().splitlines()
    if len(ls) < 2 or not re.match(r"^\[d3d\] \d+ swaps \(", ls[-2]) or \
            not ls[-1].startswith("[d3d] stage-0 texture formats of recorded draws:"):
        return ls + ["(no Direct3D summary at the end)"]
    return ls[:-2]


def keep_png(name, path):
    os.makedirs(SHOTS, exist_ok=True)
    out = os.path.join(SHOTS, name + ".png")
    subprocess.run(["/usr/bin/convert", path, out], check=True)
    return out


class Headless(unittest.TestCase):
    def test_null_frames_dump(self):
        with tempfile.TemporaryDirectory() as d:
            r = run(["--video", "null", "--frames", "3", "--dump-frame", "o.bmp"], cwd=d)
            self.assertEqual(r.returncode, 0, r.report())
            self.assertEqual(lines(r, "[video]", "[hud]", "[renderer]", "[d3d] exit", "[d3d] frame 3 written"), [
                "[video] backend null, 640x480",
                "[hud] options: hd off, glass off",
                lines(r, "[renderer] Vulkan on ")[0],
                "[video] present: readback through the null backend",
                # The first frame holds only its clear.
                "[renderer] clear parity: 307200 of 307200 pixels match the CPU clear (1 ops)",
                "[d3d] exit: frame limit reached",
                "[d3d] frame 3 written to o.bmp (640x480)",
            ], r.report())
            self.assertRegex(lines(r, "[renderer]")[0],
                             r"^\[renderer\] Vulkan on .*, 640x480 \(back buffer 640x480\), 1 samples, anisotropy 1$")
            self.assertEqual(before_report(r.log)[-1], "[d3d] frame 3 written to o.bmp (640x480)", r.report())
            path = os.path.join(d, "o.bmp")
            self.assertIn("PC bitmap, Windows 3.x format, 640 x 480 x 24", file_says(path))
            self.assertEqual(os.path.getsize(path), 54 + 640 * 3 * 480)
            keep_png("null-frame3", path)
            np.testing.assert_array_equal(read_bmp(path), expected(3))

    def test_renderer_none(self):
        with tempfile.TemporaryDirectory() as d:
            r = run(["--video", "null", "--renderer", "none", "--frames", "2", "--dump-frame", "o.bmp"], cwd=d)
            self.assertEqual(r.returncode, 0, r.report())
            self.assertEqual(lines(r, "[renderer]", "[video] present"), ["[renderer] none (CPU path only)"],
                             r.report())
            keep_png("renderer-none", os.path.join(d, "o.bmp"))
            # The back buffer as the CPU left it: the clear without the quad.
            np.testing.assert_array_equal(read_bmp(os.path.join(d, "o.bmp")), expected(2, quad=False))


    def test_no_window_is_a_failure(self):
        # The Vulkan window gets no surface, so the renderer comes up
        # without a swapchain, and the plain window that would show its
        # read-back cannot be made.
        r = run(["--video", "sdl", "--audio", "null", "--frames", "3"],
                env={"LD_LIBRARY_PATH": os.environ["PRESENT_FAKE_SDL_DIR"], "DISPLAY": ":0"})
        self.assertEqual(r.returncode, 1, r.report())
        self.assertEqual(lines(r, "[video]", "[renderer]", "[d3d] exit"), [
            "[video] backend sdl, 640x480",
            "[video] SDL_Vulkan_CreateSurface: fake",
            "[video] SDL window/renderer: fake",
            "[d3d] exit: no window",
        ], r.report())
        self.assertEqual(before_report(r.log)[-1], "[d3d] exit: no window", r.report())


class Dumps(unittest.TestCase):
    def numbered(self, d):
        return sorted(int(n[6:11]) for n in os.listdir(d) if n.startswith("o.bmp.") and n.endswith(".bmp"))

    def test_dump_every(self):
        # The renderer's bring-up at the first frame outlasts the swap's
        # 100 ms wait, so a frame or two after the first may be dropped
        # there; every frame shown is dumped under its own number.
        with tempfile.TemporaryDirectory() as d:
            r = run(["--video", "null", "--frames", "8", "--dump-frame", "o.bmp", "--dump-every", "1"], cwd=d)
            self.assertEqual(r.returncode, 0, r.report())
            numbers = self.numbered(d)
            self.assertEqual(numbers[0], 1, r.report())
            self.assertEqual(numbers[-1], 8, r.report())
            # Every frame shown is dumped, and only those.
            presented = re.search(r"^\[d3d\] 8 swaps \((\d+) presented, ", r.log, re.M)
            self.assertTrue(presented, r.report())
            self.assertEqual(len(numbers), int(presented.group(1)), r.report())
            for n in numbers:
                path = os.path.join(d, "o.bmp.%05d.bmp" % n)
                self.assertIn("640 x 480 x 24", file_says(path))
                np.testing.assert_array_equal(read_bmp(path), expected(n), "frame %d" % n)
            keep_png("dump-every-7", os.path.join(d, "o.bmp.00007.bmp"))
            np.testing.assert_array_equal(read_bmp(os.path.join(d, "o.bmp")), expected(8))

    def test_dump_every_on_the_cpu_path(self):
        # Without the renderer nothing holds the main thread up: every frame.
        with tempfile.TemporaryDirectory() as d:
            r = run(["--video", "null", "--renderer", "none", "--frames", "4", "--dump-frame", "o.bmp",
                     "--dump-every", "1"], cwd=d)
            self.assertEqual(r.returncode, 0, r.report())
            self.assertEqual(self.numbered(d), [1, 2, 3, 4], r.report())
            for n in range(1, 5):
                path = os.path.join(d, "o.bmp.%05d.bmp" % n)
                np.testing.assert_array_equal(read_bmp(path), expected(n, quad=False))

    def test_dump_every_two(self):
        with tempfile.TemporaryDirectory() as d:
            r = run(["--video", "null", "--renderer", "none", "--frames", "5", "--dump-frame", "o.bmp",
                     "--dump-every", "2"], cwd=d)
            self.assertEqual(r.returncode, 0, r.report())
            self.assertEqual(sorted(n for n in os.listdir(d) if n.endswith(".bmp")),
                             ["o.bmp", "o.bmp.00002.bmp", "o.bmp.00004.bmp"], r.report())

    def test_dump_name_that_would_be_cut(self):
        # "<path>.00001.bmp" would pass 1023 characters: no numbered file is
        # written (a cut name could land on another file), the exit dump is.
        with tempfile.TemporaryDirectory() as d:
            folder = d
            while len(folder) < 1023 - 10 - 60:
                folder = os.path.join(folder, "f" * 50)
            os.makedirs(folder)
            path = os.path.join(folder, "x" * (1023 - 10 - len(folder)))
            self.assertEqual(len(path) + len(".00001.bmp"), 1024)
            r = run(["--video", "null", "--frames", "2", "--dump-frame", path, "--dump-every", "1"], cwd=d)
            self.assertEqual(r.returncode, 0, r.report())
            self.assertEqual(os.listdir(folder), [os.path.basename(path)], r.report())
            self.assertEqual(lines(r, "[d3d] --dump-every"),
                             ["[d3d] --dump-every: names after %s are too long; no frames are dumped" % path])
            np.testing.assert_array_equal(read_bmp(path), expected(2))

    def test_dump_that_cannot_be_written(self):
        with tempfile.TemporaryDirectory() as d:
            # No such folder.
            r = run(["--video", "null", "--frames", "1", "--dump-frame", "none/o.bmp"], cwd=d)
            self.assertEqual(r.returncode, 0, r.report())
            self.assertIn("[d3d] no frame written to none/o.bmp", r.log.splitlines(), r.report())
            # The disk fills up part way (a file size limit): no partial file stays.
            limit = 200000

            def small_files():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            xbe = movra_run.title_paths(TITLE)[1]
            folder = os.path.dirname(xbe)
            proc = subprocess.run([movra_run.place_program(d), xbe, folder, "--video", "null",
                                   "--frames", "1", "--dump-frame", os.path.join(d, "big.bmp"), "--dump-every", "1",
                                   "--hdd", os.path.join(d, "hdd")],
                                  env=dict(os.environ, SDL_AUDIODRIVER="dummy", **movra_run.LAVAPIPE), cwd=d,
                                  preexec_fn=small_files, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  timeout=30)
            self.assertEqual(proc.returncode, 0, proc.stdout)
            self.assertIn("[d3d] no frame written to %s" % os.path.join(d, "big.bmp"), proc.stdout.splitlines())
            self.assertFalse(os.path.exists(os.path.join(d, "big.bmp")))
            self.assertFalse(os.path.exists(os.path.join(d, "big.bmp.00001.bmp")))


class Stats(unittest.TestCase):
    def test_presented_rate(self):
        r = run(["--video", "null", "--stats", "--frames", "120"], timeout=60)
        self.assertEqual(r.returncode, 0, r.report())
        # Frames dropped while the renderer comes up are not presented: one
        # or two windows of 60 presented frames, each with its line of the
        # draws' recording.
        stats = [l for l in lines(r, "[stats] swap") if " presented/s, " in l]
        recording = [l for l in lines(r, "[stats] swap") if ": recording " in l]
        self.assertIn(len(stats), (1, 2), r.report())
        self.assertEqual(len(recording), len(stats), r.report())
        for line in recording:
            self.assertRegex(line, r": recording \d+\.\d\d us/draw over 1 draws/frame, 4\.0 vertices/draw: setup "
                                   r"\d+\.\d\d, state \d+\.\d\d, pixel shader \d+\.\d\d, textures \d+\.\d\d, "
                                   r"vertices \d+\.\d\d, vertex programs 0\.00, tail \d+\.\d\d; memory checks "
                                   r"\d+\.\d/draw, \d+\.\d\d us/draw$")
        rates = []
        for line in stats:
            head, rest = line.split(": ", 1)
            rates.append(float(rest.split(" presented/s")[0]))
            self.assertRegex(rest, r"^\d+\.\d presented/s, 1 draws/frame, \d+ dropped so far \| guest \d+\.\d "
                                   r"ms/frame \(recording draws \d+\.\d, 4 vertices\), waited for host \d+\.\d \| host "
                                   r"render \d+\.\d ms/frame \(command recording \d+\.\d, GPU wait \d+\.\d, readback "
                                   r"\d+\.\d, swapchain 0\.0\), present \d+\.\d$")
        # 60 frames a window at the swap's 60 Hz pacing.
        for rate in rates:
            self.assertGreater(rate, 55, r.report())
            self.assertLess(rate, 65, r.report())


def start_title(xs, folder, args):
    xbe = movra_run.title_paths(TITLE)[1]
    env = dict(xs.env, SDL_AUDIODRIVER="dummy", **movra_run.LAVAPIPE)
    log = open(os.path.join(folder, "out.txt"), "w")
    proc = subprocess.Popen([movra_run.place_program(folder), xbe, os.path.dirname(xbe),
                             "--hdd", os.path.join(folder, "hdd")] + args, env=env, cwd=folder,
                            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    return proc, log


def output(folder):
    with open(os.path.join(folder, "out.txt")) as f:
        return f.read()


class Xvfb(unittest.TestCase):
    def setUp(self):
        self.xs = with_xvfb.XServer()
        self.dir = tempfile.mkdtemp(prefix="present-xvfb-")
        self.proc = self.log = None

    def tearDown(self):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        if self.log:
            self.log.close()
            assert_no_validation_messages(output(self.dir))
        self.xs.close()

    def test_readback_window_equals_dump(self):
        # Every frame after the 31st is alike, so the window shows what the
        # dump at exit holds: the last image shown, the renderer's quad in it
        # (the game has copied newer back buffers by then, which hold the
        # clear alone).
        self.proc, self.log = start_title(self.xs, self.dir, ["--video", "sdl", "--present", "readback",
                                                              "--dump-frame", "o.bmp"])
        win = with_xvfb.wait_for("window", self.xs.window)
        self.assertEqual(win[3:], (640, 480))
        shot = os.path.join(self.dir, "shot.png")

        def window_shows_the_frame():
            area = self.xs.window_picture(shot)
            return (area,) if area is not None and np.array_equal(area, expected(31)) else None
        area, = with_xvfb.wait_for("the title's picture in the window", window_shows_the_frame)
        keep_png("xvfb-readback-window", shot)
        self.xs.escape()
        self.assertEqual(self.proc.wait(timeout=30), 0, output(self.dir))
        log = output(self.dir)
        self.assertIn("[video] backend sdl, 640x480", log.splitlines())
        self.assertIn("[video] present: readback through the sdl backend", log.splitlines())
        self.assertIn("[d3d] exit: window closed", log.splitlines())
        self.assertRegex(log, r"\n\[d3d\] frame \d+ written to o\.bmp \(640x480\)\n")
        np.testing.assert_array_equal(read_bmp(os.path.join(self.dir, "o.bmp")), area)

    def test_swapchain_window(self):
        self.proc, self.log = start_title(self.xs, self.dir, ["--video", "sdl"])
        with_xvfb.wait_for("window", self.xs.window)
        with_xvfb.wait_for("present line", lambda: "[video] present:" in output(self.dir))
        log = output(self.dir)
        present = [l for l in log.splitlines() if l.startswith("[video] present:")]
        self.assertRegex(present[0], r"^\[video\] present: Vulkan swapchain 640x480 \S+ \S+, \d+ images "
                                     r"\(no readback\), 2 frames in flight$", log)
        shot = os.path.join(self.dir, "shot.png")

        def window_shows_the_frame():
            area = self.xs.window_picture(shot)
            return (area,) if area is not None and np.array_equal(area, expected(31)) else None
        with_xvfb.wait_for("the title's picture in the swapchain window", window_shows_the_frame)
        keep_png("xvfb-swapchain-window", shot)
        self.xs.escape()
        self.assertEqual(self.proc.wait(timeout=20), 0, output(self.dir))
        self.assertEqual(before_report(output(self.dir))[-1], "[d3d] exit: window closed", output(self.dir))


if __name__ == "__main__":
    case = sys.argv[1]
    sys.argv = sys.argv[:1] + [case]
    unittest.main()
