"""The memory exports end to end: the mem_title title calls them through its
kernel thunks and checks every status; the run ends at its test_done probe.

Until the runtime can bring a title up to its first DbgPrint, the test
reports itself skipped (exit code 77)."""

import sys
import unittest

import movra_run

SKIP = 77


class MemTitleTest(unittest.TestCase):
    def test_exports_from_the_guest(self):
        r = movra_run.run_title("mem_title", ["--hook", "test_done", "--no-default-skips", "--no-hle-d3d", "--no-hle-audio"], symbols=True,
                                timeout=30)
        if not r.dbg_lines():
            print(r.report())
            self.skipTest("the runtime did not reach the title's code yet")
        summary = r.summary()
        self.assertIsNotNone(summary, r.report())
        self.assertEqual(summary[1], 0, r.report())
        self.assertEqual(summary[0], 84, r.report())
        self.assertEqual(r.returncode, 0, r.report())
        # The kernel summary counts every memory import as implemented.
        self.assertRegex(r.stdout, r"\[load\] (\d+) kernel imports, \1 implemented, 0 fail-loud stubs:\n")


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIP if result.testsRun and len(result.skipped) == result.testsRun else 0)
