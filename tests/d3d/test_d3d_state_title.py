"""Device state set through the replaced functions in a real run: blend
state, the ignored indices, unreadable blocks, the fence, and the game's
Direct3D words (only Direct3D_SetPushBufferSize? writes any)."""

import re
import unittest

import movra_run


class StateTitle(unittest.TestCase):
    def test_state_calls_and_the_games_words(self):
        r = movra_run.run_title("d3d_state_calls", ["--hook", "test_done", "--trace"], symbols=True)
        self.assertEqual(r.returncode, 0, r.report())
        passed, failed = r.summary()
        self.assertEqual(failed, 0, r.report())
        self.assertGreater(passed, 30, r.report())
        self.assertNotIn("game word", r.log)
        calls = re.findall(r"^\[d3d\] (\w+\??)\(([^)]*)\) -> ([0-9a-f]+) \[from [0-9a-f]{8}\]$", r.stdout, re.M)
        simple = [a for n, a, _ in calls if n == "D3DDevice_SetRenderState_Simple"]
        self.assertEqual(simple[:3], ["ecx=304, edx=1", "ecx=344, edx=302", "ecx=348, edx=303"], r.report())
        fences = [v for n, _, v in calls if n == "D3DDevice_InsertFence"]
        self.assertEqual(fences, ["1", "2"], r.report())
        self.assertIn(("Direct3D_SetPushBufferSize?", "80000, 2000", "0"), calls)
        self.assertIn(("D3DDevice_SetTransform", "0, 2000", "0"), calls)


if __name__ == "__main__":
    unittest.main()
