"""The memory exports end to end: the mem_title title calls them through its
kernel thunks and checks every status; the run ends at its test_done probe."""

import unittest

import movra_run


class MemTitleTest(unittest.TestCase):
    def test_exports_from_the_guest(self):
        args = ["--hook", "test_done", "--no-default-skips", "--no-hle-d3d", "--no-hle-audio"]
        r = movra_run.run_title("mem_title", args, symbols=True, timeout=30)
        summary = r.summary()
        self.assertIsNotNone(summary, r.report())
        self.assertEqual(summary[1], 0, r.report())
        self.assertEqual(summary[0], 84, r.report())
        self.assertEqual(r.returncode, 0, r.report())
        # The kernel summary counts every memory import as implemented.
        self.assertRegex(r.stdout, r"\[load\] (\d+) kernel imports, \1 implemented, 0 fail-loud stubs:\n")

    def test_gpu_instance_memory_is_a_fatal_stop(self):
        r = movra_run.run_title("mem_gpu_title", ["--no-default-skips", "--no-hle-d3d", "--no-hle-audio"], timeout=30)
        self.assertIn("claiming GPU instance memory", r.dbg_lines(), r.report())
        self.assertEqual(r.returncode, 3, r.report())
        self.assertRegex(r.stdout,
                         r"\[fatal\] MmClaimGpuInstanceMemory \(GPU instance memory\) reached \(caller [0-9a-f]{8} ")
        self.assertNotIn("passed,", r.stdout)


if __name__ == "__main__":
    unittest.main()
