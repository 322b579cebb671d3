"""The demo title (tests/titles/demo) through the real game program, as
scripts/run shows it and as CI plays it.

    test_demo.py CASE [SHOTS_DIR]

CASE is one of the classes below. Pictures are compared with the frames
that demo_reference.py computes apart from the renderer; the tolerances are
its TOLERANCE (0 for the 32-bit and 16-bit textures, the render target and
the clears, 1 for the blended quad, 2 for the lit cube, the vertex program
and the DXT textures), outside EDGE (0.75) pixels of the meshes' edges.
PNG copies of what was compared land in SHOTS_DIR."""
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import wave

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "render"))
import demo_reference as ref  # noqa: E402
import movra_run  # noqa: E402
import run_checked  # noqa: E402
import with_xvfb  # noqa: E402

SHOTS = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="demo-shots-")
SCRIPT = os.path.join(HERE, "..", "..", "..", "scripts", "run")
RATE = 48000


def run(args, env=None, **kw):
    full = dict(movra_run.LAVAPIPE)
    full.update(env or {})
    r = movra_run.run_title("demo", list(args), env=full, **kw)
    # What the Khronos validation layer prints (the validation twins run
    # every case under it).
    found = run_checked.validation_messages(r.stdout + r.stderr)
    assert not found, "%d validation messages, first: %s" % (len(found), found[0][:300])
    return r


def symbol(name):
    with open(movra_run.title_paths("demo")[2]) as f:
        for line in f:
            left, _, right = line.partition(" = ")
            if left == name:
                return int(right, 16)
    raise KeyError(name)


def read_bmp(path):
    return np.asarray(Image.open(path).convert("RGB")).astype(np.int64)


def keep_png(name, picture):
    os.makedirs(SHOTS, exist_ok=True)
    path = os.path.join(SHOTS, name + ".png")
    Image.fromarray(np.asarray(picture, np.uint8)).save(path)
    return path


def dbg(r, prefix):
    return [l for l in r.dbg_lines() if l.startswith(prefix)]


def compare(test, got, want, what):
    """Every certain pixel of the reference within its tolerance; a picture
    of the misses (magenta) beside both when not."""
    diff = np.abs(got - want.rgb).max(axis=-1)
    bad = want.care & (diff > want.tolerance)
    if bad.any():
        marks = np.where(bad[..., None], [255, 0, 255], got)
        path = keep_png(what.replace(" ", "-") + "-misses", np.concatenate([got, want.rgb, marks], axis=1))
        parts = ", ".join("%s %d" % (name, (bad & mask).sum()) for name, mask in want.parts.items() if
                          (bad & mask).any())
        test.fail("%s: %d pixels off (%s; worst %d), see %s" % (what, bad.sum(), parts or "elsewhere",
                                                                 diff[bad].max(), path))
    # Every part was there to be compared.
    for name, mask in want.parts.items():
        test.assertGreater((mask & want.care).sum(), 500, "%s: %s hardly shown" % (what, name))
    return int(want.care.sum())


def frame_number(img):
    """The frame number the floor band shows in binary."""
    n = 0
    for i in range(16):
        if img[452, 22 + 18 * i].min() > 200:
            n |= 1 << i
    return n


class Title(unittest.TestCase):
    def test_checks_pass_and_every_table_applies(self):
        r = run(["--hook", "0x%x" % symbol("test_done"), "--video", "null", "--audio", "null"])
        self.assertEqual(r.returncode, 0, r.report())
        passed, failed = r.summary()
        self.assertEqual(failed, 0, r.report())
        self.assertGreater(passed, 200, r.report())
        self.assertRegex(r.stdout, r"POC SUCCESS: reached 0x[0-9a-f]+ .* from [0-9a-f]{8} ")
        for line in ("[d3d] 80 of 80 D3D8 entry points replaced",
                     "[hle] audio: 51 of 51 XACT/DirectSound entry points replaced",
                     "[input] 10 of 10 XAPI input entry points replaced (gamepads in ports 0-3; "
                     "port 0 always connected)",
                     "[d3d] device 640x480, back buffer format 1e"):
            self.assertIn(line, r.stdout, r.report())
        self.assertEqual(r.dbg_lines()[0], "Movra demo: WASD or the left stick moves the scene, Space or A plays "
                                           "a sound", r.report())
        self.assertNotIn("FAIL", r.log)

    def test_with_the_symbol_file(self):
        # The guest library's own XAPILIB__XInitDevices makes the input
        # installer keep the game's XInitDevices; the title leaves it uncalled.
        r = run(["--hook", "test_done", "--video", "null", "--audio", "null"], symbols=True)
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(r.summary()[1], 0, r.report())
        self.assertIn("[input] 9 of 10 XAPI input entry points replaced", r.stdout)


class Dump(unittest.TestCase):
    """Frames read back on lavapipe against the reference."""

    def test_frames_equal_the_reference(self):
        with tempfile.TemporaryDirectory() as d:
            r = run(["--video", "null", "--audio", "null", "--frames", "90", "--dump-frame", "o.bmp",
                     "--dump-every", "5"], cwd=d, timeout=90)
            self.assertEqual(r.returncode, 0, r.report())
            self.assertIn("[d3d] frame 90 written to o.bmp (640x480)", r.log.splitlines(), r.report())
            # Frames dropped while the renderer comes up are not dumped.
            numbered = sorted(int(n[6:11]) for n in os.listdir(d) if n.startswith("o.bmp.") and n != "o.bmp")
            chosen = [min(numbered, key=lambda k: abs(k - want)) for want in (30, 60)]
            for n, path in [(n, os.path.join(d, "o.bmp.%05d.bmp" % n)) for n in chosen] + [(90, os.path.join(d,
                                                                                                      "o.bmp"))]:
                got = read_bmp(path)
                keep_png("frame-%d" % n, got)
                self.assertEqual(frame_number(got), n)
                compared = compare(self, got, ref.frame(n), "frame %d" % n)
                self.assertGreater(compared, 0.97 * ref.W * ref.H)
            self.assertRegex(r.log, r"\[d3d\] 90 swaps \(\d+ presented, \d+ dropped\), .* 900 draws recorded for "
                                    r"the renderer \(skipped: 0 other render target, 0 unsupported format/memory, "
                                    r"0 DrawVerticesUP not recorded\)")

    def test_the_readme_picture_is_frame_150(self):
        got = read_bmp(os.path.join(HERE, "..", "..", "..", "docs", "demo.png"))
        self.assertEqual(frame_number(got), 150)
        compare(self, got, ref.frame(150), "docs/demo.png")

    def test_renderer_none_shows_the_clears(self):
        with tempfile.TemporaryDirectory() as d:
            r = run(["--video", "null", "--audio", "null", "--renderer", "none", "--frames", "7", "--dump-frame",
                     "o.bmp"], cwd=d)
            self.assertEqual(r.returncode, 0, r.report())
            self.assertIn("[renderer] none (CPU path only)", r.log.splitlines())
            got = read_bmp(os.path.join(d, "o.bmp"))
            keep_png("renderer-none", got)
            np.testing.assert_array_equal(got, ref.clear_only(7).rgb)
            self.assertRegex(r.log, r"\[d3d\] 7 swaps \(7 presented, 0 dropped\), last clear color ff2850a0, "
                                    r"0 movie quads drawn; 0 draws recorded")


class Script(unittest.TestCase):
    """The left stick pushed by the input script moves the scene."""

    def test_stick_moves_the_scene(self):
        # Right for 10 frames and up for 5: 40 pixels right, 20 up.
        pictures = {}
        for name, args in (("still", []), ("moved", ["--input-script", "20:lsright:10,40:lsup:5"])):
            with tempfile.TemporaryDirectory() as d:
                r = run(["--video", "null", "--audio", "null", "--frames", "60", "--dump-frame", "o.bmp"] + args,
                        cwd=d, timeout=60)
                self.assertEqual(r.returncode, 0, r.report())
                pictures[name] = read_bmp(os.path.join(d, "o.bmp"))
                keep_png("stick-" + name, pictures[name])
                if args:
                    self.assertEqual(dbg(r, "frame "), ["frame 20: port 0: buttons none, sticks 32767 0 0 0",
                                                        "frame 30: port 0: buttons none, sticks 0 0 0 0",
                                                        "frame 40: port 0: buttons none, sticks 0 32767 0 0",
                                                        "frame 45: port 0: buttons none, sticks 0 0 0 0"])
        still, moved = pictures["still"], pictures["moved"]
        self.assertFalse(np.array_equal(still, moved))
        # Above the floor band the scene is the still one 40 right and 20 up
        # (what moves in from the edges is the background).
        dx, dy = 40, -20
        want = np.empty_like(still)
        want[:, :] = ref.rgb(ref.BACKGROUND)
        want[:ref.FLOOR_Y + dy, dx:] = still[-dy:ref.FLOOR_Y, :ref.W - dx]
        want[ref.FLOOR_Y:] = still[ref.FLOOR_Y:]
        diff = np.abs(moved - want).max(axis=-1)
        # Edges may fall a pixel either way on the other side of a vertex
        # position's rounding; within 2 everywhere else.
        self.assertLess((diff > 2).sum(), 200, "the moved scene differs in %d pixels" % (diff > 2).sum())
        compare(self, moved, ref.frame(60, (dx, dy)), "moved frame 60")


class Pad(unittest.TestCase):
    def test_scripted_changes_at_their_frames(self):
        r = run(["--video", "null", "--audio", "null", "--frames", "450", "--input-script",
                 "10:a+b:2,100:p1/plug,400:p1/unplug"], timeout=90)
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(dbg(r, "frame "), [
            "frame 10: port 0: buttons a+b, sticks 0 0 0 0",
            "frame 10: cue 0 plays",
            "frame 12: port 0: buttons none, sticks 0 0 0 0",
            "frame 100: ports inserted 2, removed 0",
            "frame 400: ports inserted 0, removed 2",
        ], r.report())
        self.assertEqual(r.summary()[1], 0)
        for line in ("[input] frame 10: script a+b", "[input] frame 12: script released",
                     "[input] frame 100: script p1/plug", "[input] frame 400: script p1/unplug"):
            self.assertIn(line, r.log.splitlines())


class Stats(unittest.TestCase):
    def test_draws_and_presented_rate(self):
        r = run(["--video", "null", "--audio", "null", "--stats", "--frames", "300"], timeout=90)
        self.assertEqual(r.returncode, 0, r.report())
        lines = [l for l in r.log.splitlines() if l.startswith("[stats] swap ")]
        rates = [l for l in lines if " presented/s, " in l]
        self.assertGreaterEqual(len(rates), 3, r.report())
        figures = []
        for line in rates:
            m = re.match(r"^\[stats\] swap \d+: (\d+\.\d) presented/s, (\d+) draws/frame, \d+ dropped so far \| ",
                         line)
            self.assertTrue(m, line)
            figures.append(float(m.group(1)))
            self.assertEqual(m.group(2), "10", line)
        recording = [l for l in lines if ": recording " in l]
        self.assertTrue(recording, r.report())
        for line in recording:
            self.assertRegex(line, r"us/draw over 10 draws/frame, ")
        print("presented/s:", figures)
        # The first window counts its 60 frames over 59 intervals (it starts
        # at its first frame's end) and takes the frames the game had ready
        # when the renderer came up.
        self.assertGreater(figures[0], 55, r.report())
        self.assertLess(figures[0], 70, r.report())
        for rate in figures[1:]:
            self.assertGreater(rate, 55, r.report())
            self.assertLess(rate, 65, r.report())


def hum(frames, hz):
    """The title's DirectSound buffer on one channel (3000 at its peak,
    rounded half away from zero), looped over frames."""
    phase = (np.arange(frames, dtype=np.int64) * hz) % RATE
    s = 3000 * np.sin(2 * np.pi * phase / RATE)
    return (np.sign(s) * np.floor(np.abs(s) + 0.5)).astype(np.int64)


def read_mix(path):
    with wave.open(path, "rb") as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.int64).reshape(-1, 2)


class Audio(unittest.TestCase):
    def test_scripted_run_is_its_reference_mix(self):
        # A pressed at frames 30 and 90: the cue twice over the looping hum.
        with tempfile.TemporaryDirectory() as d:
            wav = os.path.join(d, "mix.wav")
            r = run(["--video", "null", "--renderer", "none", "--audio", "null", "--audio-dump", wav, "--frames",
                     "150", "--input-script", "30:a:1,90:a:1"], timeout=60)
            self.assertEqual(r.returncode, 0, r.report())
            self.assertEqual([l for l in dbg(r, "frame ") if "cue" in l], ["frame 30: cue 0 plays",
                                                                           "frame 90: cue 0 plays"])
            mix = read_mix(wav)
        cue = np.fromfile(os.path.join(os.environ["DEMO_ASSETS"], "wave0.raw"), dtype="<i2").astype(np.int64)
        loud = np.flatnonzero(mix.any(axis=1))
        self.assertTrue(len(loud), "a silent mix")
        start = int(loud[0]) - 1   # the hum's first frame is 0 on both sides
        length = len(mix) - start
        reference = np.zeros_like(mix)
        reference[start:, 0] = hum(length, 220)
        reference[start:, 1] = hum(length, 330)
        rest = mix - reference
        onsets = []
        at = 0
        for _ in range(2):
            after = np.flatnonzero(np.abs(rest[at:, 0]) > 2)
            self.assertTrue(len(after), "cue %d is missing" % (len(onsets) + 1))
            onset = at + int(after[0])   # the wave starts away from 0
            onsets.append(onset)
            reference[onset:onset + len(cue)] += cue[:, None]
            at = onset + len(cue)
        worst = int(np.abs(mix - reference).max())
        print("hum from frame %d, cues at %s; worst difference %d" % (start, onsets, worst))
        self.assertLessEqual(worst, 2, "the dump differs from its reference mix by up to %d" % worst)
        # The cues were pressed 60 frames (1 s) apart.
        self.assertAlmostEqual(onsets[1] - onsets[0], RATE, delta=RATE * 0.15)

    def test_scripts_run_is_heard_through_sdl(self):
        base = tempfile.mkdtemp(prefix="demo-sdl-audio-")
        try:
            root = movra_run.script_tree(SCRIPT, base)
            raw = os.path.join(base, "audio.raw")
            env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw, **movra_run.LAVAPIPE)
            env.pop("MOVRA_LOG_APPEND", None)
            env.pop("DISPLAY", None)
            r = subprocess.run([os.path.join(root, "scripts", "run"), "--video", "null", "--frames", "120"],
                               cwd=base, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               errors="replace", timeout=60)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("[audio] SDL2 device open (driver disk, 48000 Hz stereo)", r.stdout)
            self.assertIn("[audio] backend: sdl", r.stdout)
            heard = np.fromfile(raw, dtype="<i2").astype(np.int64).reshape(-1, 2)
        finally:
            shutil.rmtree(base, ignore_errors=True)
        loud = np.flatnonzero(np.abs(heard).max(axis=1) > 100)
        self.assertGreater(len(loud), RATE // 2, "less than half a second heard")
        # Once it plays, the device never runs dry: no silence inside the hum
        # (whose channels are never near 0 together for more than a frame).
        gaps = np.diff(loud)
        self.assertLess(int(gaps.max()), 4, "a gap of %d frames in the hum" % gaps.max())
        # Sample for sample the title's buffer, looped, from its first frame
        # (0 on both sides) on.
        start = int(np.flatnonzero(heard.any(axis=1))[0]) - 1
        stretch = heard[start:loud[-1]]
        for channel, hz in ((0, 220), (1, 330)):
            worst = int(np.abs(stretch[:, channel] - hum(len(stretch), hz)).max())
            self.assertLessEqual(worst, 1, "channel %d differs from the buffer by up to %d" % (channel, worst))
        part = heard[loud[0]:loud[0] + RATE // 2]
        for channel, hz in ((0, 220), (1, 330)):
            x = part[:, channel]
            spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
            self.assertAlmostEqual(np.argmax(spectrum) * RATE / len(x), hz, delta=3)
            self.assertAlmostEqual(math.sqrt(2) * np.sqrt(np.mean(x.astype(float) ** 2)), 3000, delta=60)


class Xvfb(unittest.TestCase):
    """scripts/run with a window under a private Xvfb."""

    def setUp(self):
        self.xs = with_xvfb.XServer()
        self.base = tempfile.mkdtemp(prefix="demo-xvfb-")
        self.root = movra_run.script_tree(SCRIPT, self.base)
        self.proc = self.log = None

    def tearDown(self):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        if self.log:
            self.log.close()
        self.xs.close()
        shutil.rmtree(self.base, ignore_errors=True)

    def start(self, *args):
        env = dict(self.xs.env, SDL_AUDIODRIVER="dummy", **movra_run.LAVAPIPE)
        env.pop("MOVRA_LOG_APPEND", None)
        self.log = open(os.path.join(self.base, "out.txt"), "w")
        self.proc = subprocess.Popen([os.path.join(self.root, "scripts", "run")] + list(args), env=env,
                                     cwd=self.base, stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, start_new_session=True)

    def output(self):
        with open(os.path.join(self.base, "out.txt")) as f:
            return f.read()

    def shots(self, count, pause=0.25):
        """Window pictures with the frame each shows."""
        out = []
        for k in range(count):
            area = self.xs.window_picture(os.path.join(self.base, "shot.png"))
            if area is not None and area.shape[:2] == (ref.H, ref.W):
                out.append((frame_number(area), area))
            time.sleep(pause)
        return out

    def test_no_argument_opens_the_animated_scene_and_escape_ends_it(self):
        self.start()
        with_xvfb.wait_for("window", self.xs.window)
        with_xvfb.wait_for("present line", lambda: "[video] present:" in self.output())
        self.assertRegex(self.output(), r"\[video\] present: Vulkan swapchain 640x480 \S+ \S+, \d+ images "
                                        r"\(no readback\), 2 frames in flight\n")
        with_xvfb.wait_for("a frame in the window", lambda: [n for n, _ in self.shots(1, 0) if n > 0], 60)
        shots = self.shots(4)
        frames = [n for n, _ in shots]
        self.assertEqual(len(set(frames)), len(frames), "the scene does not move: %s" % frames)
        # The window shows frame n as a run to frame n dumps it (a picture
        # taken while the window was being updated is taken again).
        for attempt in range(3):
            n, area = shots[-1] if attempt == 0 else self.shots(1)[0]
            with tempfile.TemporaryDirectory() as d:
                r = run(["--video", "null", "--audio", "null", "--frames", str(n), "--dump-frame", "o.bmp"], cwd=d,
                        timeout=60)
                self.assertEqual(r.returncode, 0, r.report())
                dump = read_bmp(os.path.join(d, "o.bmp"))
            if np.array_equal(area, dump):
                break
        keep_png("window-swapchain-%d" % n, area)
        np.testing.assert_array_equal(area, dump, "frame %d" % n)
        self.xs.escape()
        self.assertEqual(self.proc.wait(timeout=20), 0, self.output())
        self.assertIn("[d3d] exit: window closed", self.output().splitlines(), self.output())

    def test_readback_window_equals_the_dumps(self):
        self.start("--present", "readback", "--frames", "240", "--dump-frame", "o.bmp", "--dump-every", "1")
        with_xvfb.wait_for("window", self.xs.window)
        with_xvfb.wait_for("a frame in the window", lambda: [n for n, _ in self.shots(1, 0) if n > 0], 60)
        shots = self.shots(8)
        self.assertEqual(self.proc.wait(timeout=60), 0, self.output())
        self.assertIn("[video] present: readback through the sdl backend\n", self.output())
        equal = set()
        for n, area in shots:
            path = os.path.join(self.base, "o.bmp.%05d.bmp" % n)
            if os.path.exists(path) and np.array_equal(area, read_bmp(path)):
                equal.add(n)
        keep_png("window-readback", shots[-1][1])
        self.assertGreaterEqual(len(equal), 3, "window pictures equal to their frames' dumps: %s of %s" %
                                (sorted(equal), [n for n, _ in shots]))


if __name__ == "__main__":
    case = sys.argv[1]
    sys.argv = sys.argv[:1] + [case]
    unittest.main(verbosity=2)
