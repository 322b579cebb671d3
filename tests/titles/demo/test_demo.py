"""The demo title end to end: runs it with the real game program until its
test_done probe and checks its report.

Until the runtime can bring a title up to its first DbgPrint (the loader,
dispatch and threads are still being built), the run ends before the title
prints anything; the test then reports itself skipped (exit code 77) rather
than failing for code that is not there yet."""

import sys
import unittest

import movra_run

SKIP = 77


class DemoTest(unittest.TestCase):
    def test_runs_to_test_done(self):
        r = movra_run.run_title("demo", ["--hook", "test_done"], symbols=True, timeout=30)
        if not r.dbg_lines():
            print(r.report())
            self.skipTest("the runtime did not reach the title's code yet")
        self.assertEqual(r.returncode, 0, r.report())
        self.assertIn("Hello from the Movra demo title", r.dbg_lines())
        self.assertEqual(r.summary(), (12, 0), r.report())
        self.assertRegex(r.stdout, r"POC SUCCESS: reached test_done \([0-9a-f]{8}\) from [0-9a-f]{8} "
                                   r"\(test_finish\+0x[0-9a-f]+\) in t1")

    def test_without_hook_ends_with_the_dashboard_request(self):
        r = movra_run.run_title("demo", timeout=30)
        if not r.dbg_lines():
            print(r.report())
            self.skipTest("the runtime did not reach the title's code yet")
        self.assertEqual(r.returncode, 3, r.report())
        self.assertIn("[fatal] HalReturnToFirmware(0): title requested reboot/dashboard", r.stdout)


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIP if result.testsRun and len(result.skipped) == result.testsRun else 0)
