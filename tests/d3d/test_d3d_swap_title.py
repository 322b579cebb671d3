"""D3DDevice_Swap in a real run: the frames are counted and logged, the
present step takes them (its bring-up sized to the first one), and the
game's own writes into the push buffer are reported once and put back every
time; frames cleared each to its own colour are dumped one by one, in
order, none dropped. A swap's wait for a take that does not come is the
unit tests' (d3d.swap.unit)."""

import os
import re
import tempfile
import unittest

import numpy as np
from PIL import Image

import movra_run


class SwapTitle(unittest.TestCase):
    def test_swaps_log_and_push_buffer(self):
        r = movra_run.run_title("d3d_swap_calls", ["--hook", "test_done", "--trace", "--video", "null",
                                                   "--renderer", "none"], symbols=True)
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(r.summary(), (19, 0), r.report())
        d3d = [l for l in r.log.splitlines() if l.startswith("[d3d] ") and "[from " not in l]
        self.assertTrue(d3d[1].startswith("[d3d] device 64x32, "), r.report())
        self.assertEqual(d3d[2:], [
            "[d3d] unreplaced D3D code wrote 64 push-buffer bytes before swap 1",
            "[d3d] frame 1 presented (64x32, clear color 00000000)",
            "[d3d] frame 2 presented (64x32, clear color 00000000)",
            "[d3d] calls during frame 2: D3DResource_GetType=2",
            "[d3d] frame 3 presented (64x32, clear color 00000000)",
        ], r.report())
        swaps = re.findall(r"^\[d3d\] D3DDevice_Swap\((\w+)\) -> (\w+) \[from [0-9a-f]{8}\](.*)$", r.log, re.M)
        # The first swap ends the forced lines; its later calls are past the limit.
        self.assertEqual(swaps, [("0", "1", "")], r.report())
        # The present step took the first frame and came up at its size.
        self.assertIn("[video] backend null, 64x32", r.log.splitlines(), r.report())
        self.assertIn("[renderer] none (CPU path only)", r.log.splitlines(), r.report())


class ClearFrames(unittest.TestCase):
    COLOURS = [(0xC0, 0x20, 0x10), (0x10, 0xA0, 0x40), (0x20, 0x40, 0xD0), (0xE0, 0xC0, 0x20), (0x80, 0x20, 0xA0)]

    def test_five_frames_of_their_own_colour(self):
        with tempfile.TemporaryDirectory() as d:
            r = movra_run.run_title("d3d_clear_frames", ["--frames", "5", "--dump-frame", "o.bmp", "--dump-every",
                                                         "1", "--renderer", "none", "--video", "null"], cwd=d)
            self.assertEqual(r.returncode, 0, r.report())
            self.assertEqual(sorted(n for n in os.listdir(d) if n.startswith("o.bmp")),
                             ["o.bmp"] + ["o.bmp.%05d.bmp" % n for n in range(1, 6)], r.report())
            for n, colour in enumerate(self.COLOURS, 1):
                img = np.asarray(Image.open(os.path.join(d, "o.bmp.%05d.bmp" % n)).convert("RGB"))
                self.assertEqual(img.shape, (48, 64, 3))
                self.assertTrue((img == colour).all(), "frame %d is not all %s" % (n, colour))
        self.assertRegex(r.log, r"\[d3d\] 5 swaps \(5 presented, 0 dropped\), last clear color ff8020a0, ")


if __name__ == "__main__":
    unittest.main()
