"""An option given twice keeps its last value: --hdd a --hdd b uses b."""
import os
import unittest

import movra_run


class HddTest(unittest.TestCase):
    def test_second_hdd_wins(self):
        r = movra_run.run_title("hello", ["--hdd", "first-hdd", "--hdd", "second-hdd"], timeout=30)
        folder, _, _ = movra_run.title_paths("hello")
        line = "[start] files: disc %s, hdd second-hdd; starting the title's entry thread\n" % os.path.abspath(folder)
        self.assertIn(line, r.stdout, r.report())


if __name__ == "__main__":
    unittest.main()
