"""The hello title end to end with the real game program: to its test_done
probe, and without the probe to the dashboard request that ends it."""

import unittest

import movra_run


class HelloTest(unittest.TestCase):
    def test_runs_to_test_done(self):
        r = movra_run.run_title("hello", ["--hook", "test_done"], symbols=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.report())
        dbg = r.dbg_lines()
        self.assertEqual(dbg[0], "Hello from the Movra hello title", r.report())
        self.assertRegex(dbg[1], r"^system time [0-9a-f]{16}, tick count \d+$")
        self.assertNotIn("FAIL", r.log)
        self.assertEqual(r.summary(), (12, 0), r.report())
        self.assertRegex(r.stdout, r"POC SUCCESS: reached test_done \([0-9a-f]{8}\) from [0-9a-f]{8} "
                                   r"\(test_finish\+0x[0-9a-f]+\) in t1")
        self.assertIn("[load] skip XAPILIB__XInitDevices at ", r.stdout)

    def test_without_hook_ends_with_the_dashboard_request(self):
        r = movra_run.run_title("hello", timeout=30)
        self.assertEqual(r.returncode, 3, r.report())
        self.assertEqual(r.summary(), (12, 0), r.report())
        self.assertIn("[fatal] HalReturnToFirmware(0): title requested reboot/dashboard", r.stdout)


if __name__ == "__main__":
    unittest.main()
