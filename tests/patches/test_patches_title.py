"""The rate fixes and the QueryPerformanceCounter replacement on a title that
holds the supported build's bytes at their sites."""
import re
import unittest

import movra_run

SIM60_ONLY = "; sim60 only (30 Hz world, title bytes kept): graffiti cursor, graffiti off-path"
ORIGINAL_SITES = "0041b658 00410170 00410414 1e 0000001e 04"
FIXED_SITES = "0041bfec 00424de0 0040ffc8 1e 0000001e 04"


def run(title, *args):
    r = movra_run.run_title(title, ["--hook", "test_done", *args], symbols=True, timeout=30)
    assert r.returncode == 0, r.report()
    return r


def line(r, prefix):
    found = [l for l in r.stdout.splitlines() if l.startswith(prefix)]
    assert len(found) == 1, r.report()
    return found[0]


def dbg(r, prefix):
    found = [l for l in r.dbg_lines() if l.startswith(prefix)]
    assert len(found) == 1, r.report()
    return found[0][len(prefix):]


class RateFixTitle(unittest.TestCase):
    def test_default_report_and_bytes(self):
        r = run("ratefix")
        self.assertEqual(line(r, "[ratefix]"),
                         "[ratefix] applied: lockpick (000e0fd4), arrow fall (000e0372), arrow rise (000e0390), "
                         "spray time 110% (0045d57c); skipped: none" + SIM60_ONLY)
        self.assertEqual(dbg(r, "sites "), FIXED_SITES)
        self.assertEqual(dbg(r, "spray "), "14300 12100 10450")
        self.assertIn("[ratefix]", r.log)

    def test_spray_time_200(self):
        r = run("ratefix", "--spray-time", "200")
        self.assertIn("spray time 200% (0045d57c); skipped: none", line(r, "[ratefix]"))
        self.assertEqual(dbg(r, "spray "), "26000 22000 19000")

    def test_spray_time_100_keeps_the_times(self):
        r = run("ratefix", "--spray-time", "100")
        self.assertNotIn("spray", line(r, "[ratefix]"))
        self.assertEqual(dbg(r, "spray "), "13000 11000 9500")

    def test_no_rate_fixes(self):
        r = run("ratefix", "--no-rate-fixes")
        self.assertEqual(line(r, "[ratefix]"), "[ratefix] disabled (--no-rate-fixes): title runs its per-frame HUD steps "
                                               "and spray time unchanged")
        self.assertEqual(dbg(r, "sites "), ORIGINAL_SITES)
        self.assertEqual(dbg(r, "spray "), "13000 11000 9500")

    def test_one_changed_byte_skips_only_that_site(self):
        r = run("ratefix_other_build")
        self.assertEqual(line(r, "[ratefix]"),
                         "[ratefix] applied: lockpick (000e0fd4), arrow rise (000e0390), spray time 110% (0045d57c); "
                         "skipped: arrow fall (000e036e)" + SIM60_ONLY)
        self.assertEqual(dbg(r, "sites "), "0041bfec 01410170 0040ffc8 1e 0000001e 04")


class QpcTitle(unittest.TestCase):
    def ticks(self, r):
        return int(dbg(r, "qpc ticks "), 16)

    def test_replaced_counter_runs_at_xbox_rate(self):
        r = run("ratefix")
        self.assertEqual(line(r, "[xapi]"),
                         "[xapi] QueryPerformanceCounter replaced (733333333 Hz from the host monotonic clock; frame lock "
                         "on: one 60 Hz period per presented frame, whole periods to real time when half a period off)")
        # 100 ms at 733333333 Hz; the wait may overshoot a little, never undershoot.
        self.assertGreaterEqual(self.ticks(r), 73333333)
        self.assertLess(self.ticks(r), 73333333 * 2)  # generous: a loaded machine may wake late
        self.assertEqual(r.summary(), (4, 0), r.report())

    def test_no_frame_lock_is_real_time(self):
        r = run("ratefix", "--no-frame-lock")
        self.assertIn("frame lock off (--no-frame-lock): real time)", line(r, "[xapi]"))
        self.assertGreaterEqual(self.ticks(r), 73333333)


if __name__ == "__main__":
    unittest.main(verbosity=2)
