"""The device created through the replaced functions in a real run: the
log line names the buffers whose addresses the game's Direct3D words hold,
and a linear texture locked and filled by the title reads back through the
texture's own data word."""

import re
import unittest

import movra_run


class DeviceTitle(unittest.TestCase):
    def test_device_words_log_line_and_filled_texture(self):
        r = movra_run.run_title("d3d_device_calls", ["--hook", "test_done"], symbols=True)
        self.assertEqual(r.returncode, 0, r.report())
        passed, failed = r.summary()
        self.assertEqual(failed, 0, r.report())
        self.assertGreater(passed, 40, r.report())
        words = {}
        for line in r.dbg_lines():
            if line.startswith("words "):
                words.update((int(k, 16), int(v, 16)) for k, v in re.findall(r"([0-9a-f]{6})=([0-9a-f]+)", line))
        self.assertEqual(len(words), 9, r.report())
        device = re.findall(r"^\[d3d\] device (\d+)x(\d+), back buffer format ([0-9a-f]{2}) \(([0-9a-f]{8})\), "
                            r"depth format ([0-9a-f]{2}) \(([0-9a-f]{8})\)$", r.log, re.M)
        self.assertEqual(len(device), 1, r.report())
        w, h, colour, back, depth, depth_surface = device[0]
        self.assertEqual((w, h, colour, depth), ("320", "240", "1e", "2e"))
        self.assertEqual(words[0x37F394], int(back, 16))
        self.assertEqual(words[0x37F384], int(back, 16), "the colour target is the back buffer")
        self.assertEqual(words[0x37F388], int(depth_surface, 16), "the depth target is the depth surface")
        self.assertEqual(len({words[0x37F394], words[0x37F398], words[0x37F39C], words[0x37F388]}), 4)
        self.assertEqual(words[0x37D978], 0x37D980)
        self.assertEqual(words[0x37D984], words[0x37D980] + 0xFF000)
        # Objects in the guest arena, pixels in the contiguous window.
        for a in (words[0x37F394], words[0x37D980]):
            self.assertTrue(0x10000000 <= a < 0x70000000, hex(a))
        texture = [l for l in r.dbg_lines() if l.startswith("texture ")]
        self.assertEqual(len(texture), 1, r.report())
        m = re.match(r"texture ([0-9a-f]{8}) data ([0-9a-f]{8}) pitch 256 first ff000000 last ff001f3f$", texture[0])
        self.assertIsNotNone(m, texture[0])
        self.assertTrue(0x80000000 <= int(m.group(2), 16) < 0x88000000, m.group(2))


if __name__ == "__main__":
    unittest.main()
