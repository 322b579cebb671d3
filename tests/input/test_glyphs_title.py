"""The button icons through the real game program, on lavapipe: the glyph
atlas title (titles/glyph_atlas.c) draws an icon atlas that has the game's
atlas's content hash, on a game folder whose archive index and pack hold the
atlas's glyph-rect table (written by glyph_archive), with a key map that
leaves black and white unbound:

    Keyboard  --button-icons kbm: the start line with the table's 300 rects,
              the painting line (26 cells, Black and White kept), and the
              frame dump against the atlas painted by glyphs_reference.py
    Auto      --button-icons auto with no controller: the same picture
    Xbox      the default: no table read, the atlas as it is
    NoTable   --button-icons kbm on game folders without the index, without
              the pack, with the index cut short: the start line says so,
              the atlas as it is

Every run fails on a message of the Khronos validation layer (the twin of
Keyboard runs under it).

    test_glyphs_title.py CASE [SHOTS_DIR]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

import movra_run

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glyphs_reference as ref  # noqa: E402

LAVAPIPE = {"VK_ICD_FILENAMES": "/usr/share/vulkan/icd.d/lvp_icd.i686.json"}
SHOTS = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="glyph-shots-")
ASSETS = os.environ["GLYPH_ASSETS"]
X0, Y0, SIDE = 192, 112, 256
GREY = (0x40, 0x40, 0x40)
# The key map: black (lctrl) and white (tab) unbound, the rest the defaults.
KEY_MAP = "key.lctrl = none\nkey.tab = none\n"
VALIDATION_MARKS = ("Validation Error", "Validation Warning", "VUID-", "UNASSIGNED-")
PAINTED = ("[glyphs] keyboard/mouse icons: 26 cells painted on the game's atlas (256x256); "
           "unbound, Xbox glyph kept: Black, White")


def atlas_pixels():
    """The title's atlas as 0xAARRGGBB, rows top to bottom."""
    rgba = np.asarray(Image.open(os.path.join(ASSETS, "glyph_atlas.png")).convert("RGBA")).astype(np.uint32)
    return rgba[:, :, 3] << 24 | rgba[:, :, 0] << 16 | rgba[:, :, 1] << 8 | rgba[:, :, 2]


def key_codes():
    """The key of each pad control under KEY_MAP, as the key map answers:
    mouse buttons first, then the codes in order."""
    bindings = {ord("w"): 16, ord("a"): 18, ord("s"): 17, ord("d"): 19, ord("i"): 20, ord("j"): 22,
                ord("k"): 21, ord("l"): 23, 256: 0, 257: 1, 258: 2, 259: 3, 32: 8, 290: 8, ord("f"): 9,
                ord("r"): 10, 288: 10, ord("e"): 11, 13: 4, 8: 5, ord("q"): 14, 260: 15,
                ord("c"): 6, ord("v"): 7, 289: 7}
    order = list(range(288, 293)) + list(range(0, 288)) + list(range(293, 304))
    return [next((k for k in order if bindings.get(k) == c), -1) for c in range(24)]


def picture(atlas):
    """The frame: grey, the atlas's colours on their quad (alpha dropped)."""
    img = np.zeros((480, 640, 3), int)
    img[:, :] = GREY
    img[Y0:Y0 + SIDE, X0:X0 + SIDE] = np.stack([(atlas >> 16) & 255, (atlas >> 8) & 255, atlas & 255], -1)
    return img


def keep_png(name, image):
    os.makedirs(SHOTS, exist_ok=True)
    Image.fromarray(np.clip(image, 0, 255).astype(np.uint8)).save(os.path.join(SHOTS, name + ".png"))


class GlyphTitle(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="glyph-title-")
        self.game = os.path.join(self.dir, "game")
        os.mkdir(self.game)
        with open(os.path.join(self.dir, "keys.cfg"), "w") as f:
            f.write(KEY_MAP)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write_archive(self):
        subprocess.run([os.environ["GLYPH_ARCHIVE"], self.game, os.path.join(ASSETS, "glyph_rects.bin")], check=True)

    def run_title(self, args):
        r = movra_run.run_title("glyph_atlas", ["--video", "null", "--frames", "3", "--dump-frame",
                                                os.path.join(self.dir, "frame.bmp"),
                                                "--input-config", os.path.join(self.dir, "keys.cfg")] + args,
                                disc=self.game, env=LAVAPIPE, timeout=60)
        self.assertEqual(r.returncode, 0, r.report())
        self.assertIn("[dbg] glyph atlas: the icon atlas on a quad", r.log, r.report())
        found = [l for l in (r.stdout + r.stderr).splitlines() if any(m in l for m in VALIDATION_MARKS)]
        self.assertEqual(found, [], "validation messages")
        return r, np.asarray(Image.open(os.path.join(self.dir, "frame.bmp")).convert("RGB")).astype(int)

    def glyph_lines(self, r):
        return [l for l in r.log.splitlines() if l.startswith("[glyphs]")]

    def check_picture(self, name, got, atlas):
        want = picture(atlas)
        keep_png(name, got)
        keep_png(name + "-reference", want)
        diff = np.abs(got - want)
        self.assertLessEqual(int(diff.max()), 1, "%s: largest difference at %s" % (
            name, np.unravel_index(diff.argmax(), diff.shape)))

    def painted(self):
        atlas, cells = ref.paint(atlas_pixels(), np.fromfile(os.path.join(ASSETS, "glyph_rects.bin"),
                                                             np.float32).reshape(-1, 4), key_codes())
        self.assertEqual(cells, 26)
        return atlas

    def test_keyboard(self):
        self.write_archive()
        r, got = self.run_title(["--button-icons", "kbm"])
        self.assertEqual(self.glyph_lines(r), [
            "[glyphs] 300 glyph rects from paks\\global.pak; button icons: keyboard/mouse", PAINTED], r.report())
        atlas = self.painted()
        self.check_picture("keyboard", got, atlas)
        # The caps changed the picture: every bound icon's cell differs from the atlas as it came.
        self.assertGreater(int(np.abs(got - picture(atlas_pixels())).max()), 100)

    def test_auto(self):
        self.write_archive()
        r, got = self.run_title(["--button-icons", "auto"])
        self.assertEqual(self.glyph_lines(r), [
            "[glyphs] 300 glyph rects from paks\\global.pak; button icons: auto (last used device)", PAINTED],
            r.report())
        self.check_picture("auto", got, self.painted())

    def test_xbox(self):
        self.write_archive()
        r, got = self.run_title([])
        self.assertEqual(self.glyph_lines(r), [], r.report())
        self.check_picture("xbox", got, atlas_pixels())

    def test_no_table(self):
        # No index, an index whose pack is missing, an index cut short: the
        # start line says so, the title runs on and the atlas stays as it is.
        pack = os.path.join(self.game, "paks", "global.pak")
        index = os.path.join(self.game, "XBoxWad.idx")
        for case in ("no-index", "no-pack", "short-index"):
            with self.subTest(case):
                shutil.rmtree(self.game)
                os.mkdir(self.game)
                if case != "no-index":
                    self.write_archive()
                if case == "no-pack":
                    os.remove(pack)
                if case == "short-index":
                    os.truncate(index, 19)
                r, got = self.run_title(["--button-icons", "kbm"])
                self.assertEqual(self.glyph_lines(r), [
                    "[glyphs] no glyph table in %s/XBoxWad.idx (paks\\global.pak): Xbox button icons kept"
                    % self.game], r.report())
                self.check_picture(case, got, atlas_pixels())


if __name__ == "__main__":
    case = {"Keyboard": "test_keyboard", "Auto": "test_auto", "Xbox": "test_xbox", "NoTable": "test_no_table"}
    sys.argv = sys.argv[:1] + ["GlyphTitle." + case[sys.argv[1]]]
    unittest.main()
