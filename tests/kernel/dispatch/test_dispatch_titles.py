"""Kernel import dispatch seen from titles run by the real program: calls of
each convention, the import summary, the zero page, the trace limit, the
fatal stop of an unimplemented import, a bad ordinal, and the cost of a call."""

import re
import sys
import unittest

import movra_run

SUMMARY = re.compile(r"^\[load\] (\d+) kernel imports, (\d+) implemented, (\d+) fail-loud stubs:(.*)$", re.M)
TRACE = re.compile(r"^\[krnl\] t1 +(\d+) (\w+)\(([^)]*)\) -> ([0-9a-f]+)  \[from [0-9a-f]{8}\]$", re.M)


def run(title, args=(), **kw):
    """A title with its symbols (no default skip: titles have no XInitDevices)."""
    return movra_run.run_title(title, ["--no-default-skips"] + list(args), symbols=True, **kw)


def traced(r, name):
    return [(m.group(3), m.group(4)) for m in TRACE.finditer(r.stdout) if m.group(2) == name]


class CallsTest(unittest.TestCase):
    def test_every_convention_pops_right_and_keeps_registers(self):
        r = run("dispatch_calls", ["--hook", "test_done"])
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(r.summary(), (18, 0), r.report())
        # DbgPrint with a format and five arguments saw all six dwords.
        self.assertIn("six dwords: 11 22 33 44 55", r.dbg_lines(), r.report())

    def test_summary_names_the_fail_loud_imports_and_the_zero_page(self):
        r = run("dispatch_calls", ["--hook", "test_done"])
        m = SUMMARY.search(r.stdout)
        self.assertTrue(m, r.report())
        total, implemented, failing = int(m.group(1)), int(m.group(2)), int(m.group(3))
        names = m.group(4).split()
        # DbgPrint, HalReturnToFirmware and the title's eleven imports.
        self.assertEqual(total, 11, r.report())
        self.assertEqual(implemented + failing, total)
        self.assertEqual(sorted(names), ["DbgBreakPointWithStatus", "InterlockedCompareExchange", "KeSystemTime"])
        self.assertEqual(failing, 3)
        zero = "[krnl] data export 154 KeSystemTime not provided, using zero page\n"
        self.assertIn(zero, r.stderr)
        # The summary is one whole line, written before the zero page is made.
        self.assertLess(r.log.index(m.group(0)), r.log.index(zero), r.report())

    def test_trace_with_log_limit_2(self):
        r = run("dispatch_calls", ["--hook", "test_done", "--trace", "--log-limit", "2"])
        self.assertEqual(r.returncode, 0, r.report())
        # The third KfRaiseIrql is not traced; the other exports still are.
        self.assertEqual(traced(r, "KfRaiseIrql"), [("2", "0"), ("2", "2")], r.report())
        self.assertEqual(traced(r, "KfLowerIrql"), [("0", "0")], r.report())
        self.assertEqual(len(traced(r, "KeQueryInterruptTime")), 2, r.report())
        self.assertEqual([a.split(", ")[2] for a, _ in traced(r, "RtlCompareMemory")], ["8"], r.report())
        # Without a limit all three are.
        r = run("dispatch_calls", ["--hook", "test_done", "--trace"])
        self.assertEqual(len(traced(r, "KfRaiseIrql")), 3, r.report())
        # Without --trace none.
        r = run("dispatch_calls", ["--hook", "test_done"])
        self.assertEqual(traced(r, "KfRaiseIrql"), [], r.report())


class UnimplementedTest(unittest.TestCase):
    def test_fatal_line_recent_calls_and_exit_3(self):
        r = run("dispatch_unimplemented")
        self.assertEqual(r.returncode, 3, r.report())
        m = re.search(r"^\[fatal\] unimplemented kernel import 51 InterlockedCompareExchange \(fastcall, 3 arg dwords\) "
                      r"\(caller ([0-9a-f]{8}) call_unimplemented\+0x[0-9a-f]+\)$", r.stdout, re.M)
        self.assertTrue(m, r.report())
        caller = m.group(1)
        tail = r.stdout[r.stdout.index("--- last 3 kernel calls (oldest first) ---\n"):]
        lines = tail.splitlines()[1:4]
        self.assertTrue(lines[0].startswith("  t1 DbgPrint("), r.report())
        self.assertRegex(lines[1], r"^  t1 KfRaiseIrql\(0, 0, 0, 0\) from [0-9a-f]{8}$")
        self.assertRegex(lines[2], r"^  t1 InterlockedCompareExchange\([0-9a-f]+, 7, 2a, 0\) from %s$" % caller)
        self.assertIn("stack from ", r.stdout)
        self.assertIn("ebp backtrace:", r.stdout)
        self.assertNotIn("still running", r.stdout)
        self.assertIn("[fatal] unimplemented", r.log)


class BadOrdinalTest(unittest.TestCase):
    def test_ordinal_400_exits_1_before_any_entry(self):
        r = movra_run.run_title("dispatch_bad_ordinal")
        self.assertEqual(r.returncode, 1, r.report())
        self.assertIn("bad import ordinal 400\n", r.stderr)
        self.assertNotIn("kernel imports,", r.stdout)
        self.assertNotIn("zero page", r.stderr)
        self.assertEqual(r.dbg_lines(), [])


class GsTest(unittest.TestCase):
    """A title that loads GS with 0: every way into the runtime still works
    and the title keeps its own GS (the title checks what it sees)."""

    def test_zeroed_gs_reaches_the_runtime_and_gets_its_own_back(self):
        for extra in ([], ["--patch-fs"]):
            with self.subTest(extra=extra):
                r = run("dispatch_gs", ["--hook", "test_done"] + extra)
                self.assertEqual(r.returncode, 0, r.report())
                self.assertEqual(r.summary()[1], 0, r.report())
                self.assertIn("gs 0: DbgPrint reached", r.dbg_lines())
                self.assertIn("[xapi] QueryPerformanceCounter replaced", r.stdout)
                self.assertRegex(r.stdout, r"POC SUCCESS: reached test_done .* in t1\n")
                if extra:
                    self.assertRegex(r.stdout, r"\[load\] fs: KPCR accesses rewritten: [1-9]")

    def test_fault_with_gs_zero_gets_its_report(self):
        r = run("dispatch_gs", ["--skip", "gs_kind:0:1"])
        self.assertEqual(r.returncode, 132, r.report())
        self.assertIn("\n=== FAULT: exception -1073741795 (illegal instruction) code 0 in guest thread t1 ===\n", r.stdout)
        self.assertRegex(r.stdout, r"\nEIP   [0-9a-f]{8}  title_main\+0x[0-9a-f]+\n")
        self.assertIn("--- last ", r.stdout)

    def test_watchdog_samples_a_thread_with_gs_zero(self):
        r = run("dispatch_gs", ["--skip", "gs_kind:0:2", "--watchdog", "1"])
        self.assertEqual(r.returncode, 4, r.report())
        sample = r.stdout[r.stdout.index("--- sample t1 ---"):]
        self.assertRegex(sample, r"^--- sample t1 ---\nEIP   [0-9a-f]{8}  title_main\+0x[0-9a-f]+\n")


class BenchTest(unittest.TestCase):
    def test_figures_beside_their_baselines(self):
        r = run("dispatch_bench_smoke", ["--hook", "test_done"], timeout=60)
        self.assertEqual(r.returncode, 0, r.report())
        lines = [l for l in r.dbg_lines() if l.startswith("bench: ")]
        self.assertEqual(len(lines), 3, r.report())
        self.assertRegex(lines[0], r"^bench: 20000 calls, KfLowerIrql \d+\.\d ns per call \| plain guest call "
                                   r"\d+\.\d ns \| ratio \d+\.\d\dx$")
        for n, line in zip((2, 4), lines[1:]):
            self.assertRegex(line, r"^bench: KfLowerIrql from %d threads at once \d+\.\d ns per call \| one thread "
                                   r"\d+\.\d ns \| ratio \d+\.\d\dx$" % n)
        print("\n".join(lines))


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
