"""The synchronisation titles run by the real game program: the exports'
edge cases, the watchdog's report on a spinning title, a semaphore handed
over between eight threads, and the benchmarks with tiny counts."""

import re
import sys
import time
import unittest

import movra_run

HOOK = ["--no-default-skips", "--hook", "test_done"]


def symbols(name):
    table = {}
    with open(movra_run.title_paths(name)[2]) as f:
        for line in f:
            m = re.match(r"^(\S+) = ([0-9a-fA-F]+)$", line.strip())
            if m:
                table[m.group(1)] = int(m.group(2), 16)
    return table


class EdgesTest(unittest.TestCase):
    def run_edges(self, extra):
        r = movra_run.run_title("sync_edges", HOOK + extra, symbols=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.report())
        passed, failed = r.summary()
        self.assertEqual(failed, 0, r.report())
        self.assertGreater(passed, 100, r.report())

    def test_edge_cases(self):
        self.run_edges([])

    def test_edge_cases_with_rewritten_fs_accesses(self):
        # The DPC checks reach their KPCR through fs: rewritten into stubs.
        self.run_edges(["--patch-fs"])


class SignalThreadTest(unittest.TestCase):
    def test_signalling_a_thread_handle_is_a_fatal_stop(self):
        r = movra_run.run_title("sync_signal_thread", HOOK, symbols=True, timeout=30)
        self.assertEqual(r.returncode, 3, r.report())
        self.assertRegex(r.stdout, r"\[fatal\] NtSignalAndWait on handle type 5 \(caller [0-9a-f]{8} title_main\+0x")
        self.assertNotIn("still running", r.log)


class WatchdogTest(unittest.TestCase):
    def test_watchdog_samples_the_spinning_thread(self):
        start = time.monotonic()
        r = movra_run.run_title("sync_spin", ["--no-default-skips", "--watchdog", "2"], symbols=True, timeout=30)
        elapsed = time.monotonic() - start
        self.assertEqual(r.returncode, 4, r.report())
        self.assertGreaterEqual(elapsed, 2.0, r.report())
        self.assertLess(elapsed, 5.0, r.report())
        self.assertIn("[watchdog] 2 s elapsed without exit; sampling guest threads\n", r.stdout)
        self.assertIn("[watchdog] 2 s elapsed without exit; sampling guest threads\n", r.log)
        # t1 spins inside spin_loop; t3 waits in the kernel; both are sampled.
        self.assertEqual(r.stdout.count("--- sample t"), 2, r.report())
        m = re.search(r"^--- sample t1 ---\nEIP   ([0-9a-f]{8})  ", r.stdout, re.M)
        self.assertTrue(m, r.report())
        eip = int(m.group(1), 16)
        sym = symbols("sync_spin")
        self.assertTrue(sym["spin_loop"] <= eip < sym["spin_loop_end"],
                        "EIP %08x outside spin_loop %08x-%08x\n%s" % (eip, sym["spin_loop"], sym["spin_loop_end"],
                                                                       r.report()))
        self.assertIn("--- sample t3 ---\n", r.stdout)
        self.assertNotIn("--- sample t4 ---", r.stdout)   # ended: not sampled
        self.assertNotIn("--- sample t2 ---", r.stdout)   # the DPC record has no host thread of its own
        self.assertRegex(r.stdout, r"eax=[0-9a-f]{8} ecx=[0-9a-f]{8} edx=[0-9a-f]{8} esi=[0-9a-f]{8} edi=[0-9a-f]{8}")
        # Newest first: t3 before t1.
        self.assertLess(r.stdout.index("--- sample t3 ---"), r.stdout.index("--- sample t1 ---"))
        # t1's EIP lies in the title: its stack words that point into the
        # title's code follow, the first the return address into title_main.
        # t3 waits inside the host's C library: no stack values.
        t3 = r.stdout[r.stdout.index("--- sample t3 ---"):r.stdout.index("--- sample t1 ---")]
        t1 = r.stdout[r.stdout.index("--- sample t1 ---"):]
        self.assertIn("ebp backtrace:\n", t3)
        self.assertNotIn("code-like stack values:", t3)
        m = re.search(r"^code-like stack values:\n  \[esp\+000\] ([0-9a-f]{8})  title_main\+0x([0-9a-f]+)\n", t1, re.M)
        self.assertTrue(m, r.report())
        self.assertEqual(int(m.group(1), 16) - sym["title_main"], int(m.group(2), 16), r.report())
        for line in t1[m.start():].splitlines()[1:]:
            if not line.startswith("  [esp+"):
                break
            self.assertRegex(line, r"^  \[esp\+[0-9a-f]{3}\] [0-9a-f]{8}  \S+\+0x[0-9a-f]+$")
            value = int(line.split()[1], 16)
            self.assertTrue(0x11000 <= value <= 0x40CFFF, line)


class StressTest(unittest.TestCase):
    def test_semaphore_handed_over_a_million_times(self):
        r = movra_run.run_title("sync_stress", HOOK, symbols=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(r.summary()[1], 0, r.report())
        line = [l for l in r.dbg_lines() if "handovers" in l]
        self.assertTrue(line and line[0].startswith("1000000 handovers by 8 threads"), r.report())
        print(line[0])


class BenchSmokeTest(unittest.TestCase):
    def test_benchmarks_print_their_figures(self):
        r = movra_run.run_title("sync_bench_smoke", HOOK, symbols=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.report())
        text = "\n".join(r.dbg_lines())
        self.assertRegex(text, r"timer lateness over 20 timers of 2 ms: median \d+ us, p99 \d+ us, max \d+ us")
        self.assertRegex(text, r"event ping-pong: 200 round trips, \d+ ns per round trip")


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(0)
