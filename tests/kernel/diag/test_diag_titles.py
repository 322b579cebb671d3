"""Faults, the cache-instruction patch, skips and probes, run from the
diag_faults title with the real game program.

The title picks its fault from what `fault_kind` returns, which a run sets
with --skip fault_kind:0:N. A checked call in the title reports its result
through the fault it then takes: ud2 (exit 132) when the callee popped and
returned what was expected, int3 (exit 133) otherwise."""

import re
import sys
import unittest

import movra_run

TITLE = "diag_faults"


def symbols():
    _, _, sym = movra_run.title_paths(TITLE)
    table = {}
    with open(sym) as f:
        for line in f:
            name, _, address = line.partition(" = ")
            table[name.strip()] = int(address, 16)
    return table


SYM = symbols()


def run(*args, default_skips=False):
    extra = [] if default_skips else ["--no-default-skips"]
    return movra_run.run_title(TITLE, extra + list(args), symbols=True, timeout=30)


def run_kind(kind, *args, **kw):
    return run("--skip", "fault_kind:0:%d" % kind, *args, **kw)


def signed(code):
    return code - (1 << 32) if code & 0x80000000 else code


class FaultReports(unittest.TestCase):
    def check_fault(self, r, exit_code, code, name, access, function):
        self.assertEqual(r.returncode, exit_code, r.report())
        head = "=== FAULT: exception %d (%s) code %d in guest thread t1 ===" % (signed(code), name, access)
        self.assertIn("\n" + head + "\n", r.stdout, r.report())
        m = re.search(re.escape(head) + r"\nEIP   ([0-9a-f]{8})  (\w+)\+0x([0-9a-f]+)\n", r.stdout)
        self.assertIsNotNone(m, r.report())
        eip, sym, off = int(m.group(1), 16), m.group(2), int(m.group(3), 16)
        self.assertEqual(sym, function, r.report())
        self.assertEqual(eip, SYM[function] + off)
        self.assertIn(head, r.log)   # the report reaches the log too
        for part in ("\nfault address ", "\nfault page: ", "\neax=", "\ncode at EIP:", "\nstack from ",
                     "\nebp backtrace:\n"):
            self.assertIn(part, r.stdout, r.report())
        return eip

    def test_each_kind(self):
        cases = [
            # kind, exit code, exception code, name, access kind, function
            (1, 136, 0xC0000094, "integer divide by zero", 0, "fault_divide"),
            (2, 133, 0x80000003, "breakpoint", 0, "fault_breakpoint"),
            (3, 132, 0xC000001D, "illegal instruction", 0, "fault_ud2"),
            (4, 139, 0xC0000005, "access violation", 1, "fault_null_write"),
            (6, 133, 0x80000004, "single step", 0, "fault_single_step"),
            (7, 139, 0xC0000096, "privileged instruction", 0, "fault_hlt"),
        ]
        for kind, exit_code, code, name, access, function in cases:
            with self.subTest(name=name):
                r = run_kind(kind)
                eip = self.check_fault(r, exit_code, code, name, access, function)
                if kind == 2:
                    # int3 is reported at its own address: the byte there is CC
                    self.assertRegex(r.stdout, r"code at EIP: cc 90")
                    self.assertEqual(eip, SYM["fault_breakpoint"] + 1)
                if kind == 4:
                    self.assertIn("\nfault address 00000000\n", r.stdout)
                    self.assertIn("\nfault page: free ", r.stdout)
                if kind == 1:
                    self.assertIn("code at EIP: f7 f1", r.stdout)
                    # the backtrace walks back into the title's own frames
                    self.assertRegex(r.stdout, r"ebp backtrace:\n  #0 [0-9a-f]{8}  guest_entry\+0x")
                    self.assertRegex(r.stdout, r"  \[esp\+00\] [0-9a-f]{8}  title_main\+0x")

    def test_stack_overflow(self):
        r = run_kind(5)
        self.assertEqual(r.returncode, 139, r.report())
        self.check_fault(r, 139, 0xC00000FD, "stack overflow", 1, "fault_recurse")

    def test_cache_instructions_are_patched_once(self):
        r = run_kind(8)
        lines = re.findall(r"^\[diag\] privileged WBINVD/INVD at ([0-9a-f]{8}) replaced by a nop \(site (\d+)\)$",
                           r.stdout, re.M)
        self.assertEqual(lines, [("%08x" % SYM["cache_site_a"], "1"), ("%08x" % SYM["cache_site_b"], "2")],
                         r.report())
        # both sites ran twice and execution went on to the end marker
        self.check_fault(r, 132, 0xC000001D, "illegal instruction", 0, "cache_sites_done")


    def test_threads_racing_on_cache_sites(self):
        r = run_kind(13, "--hook", "test_done")
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(r.summary(), (RACE_THREADS + 2, 0), r.report())
        lines = re.findall(r"^\[diag\] privileged WBINVD/INVD at ([0-9a-f]{8}) replaced by a nop \(site (\d+)\)$",
                           r.stdout, re.M)
        # each of the 20 sites once, whichever thread came first
        self.assertEqual(sorted(int(a, 16) for a, _ in lines), [SYM["race_sites"] + 16 * i for i in range(20)])
        self.assertEqual(sorted(int(n) for _, n in lines), list(range(1, 21)))
        self.assertNotIn("=== FAULT", r.stdout)


RACE_THREADS = 4


class Skips(unittest.TestCase):
    def test_skip_returns_and_pops(self):
        r = run_kind(9, "--skip", "skip_target:4:1")
        self.assertIn("[load] skip skip_target at %08x (returns 1, pops 4 bytes)" % SYM["skip_target"], r.stdout)
        self.assertEqual(r.returncode, 132, r.report())
        # the unskipped function returns 105 and pops 4: kind 9's check fails
        self.assertEqual(run_kind(9).returncode, 133)
        self.assertEqual(run_kind(10).returncode, 132)
        # popping the wrong count is seen by the checked call
        self.assertEqual(run_kind(9, "--skip", "skip_target:0:1").returncode, 133)

    def test_skip_by_address_and_return_value_rules(self):
        r = run_kind(9, "--skip", "0x%x:4:1" % SYM["skip_target"])
        self.assertEqual(r.returncode, 132, r.report())
        self.assertIn("[load] skip 0x%x at %08x (returns 1, pops 4 bytes)" % (SYM["skip_target"], SYM["skip_target"]),
                      r.stdout)
        for ret, shown in (("0x10", "10"), ("010", "8"), ("16", "10"), ("", "0")):
            r = run_kind(3, "--skip", "skip_target:4:" + ret)
            self.assertIn("[load] skip skip_target at %08x (returns %s, pops 4 bytes)" % (SYM["skip_target"], shown),
                          r.stdout, r.report())
        r = run_kind(3, "--skip", "skip_target")
        self.assertIn("(returns 0, pops 0 bytes)", r.stdout)

    def test_skip_errors(self):
        r = run_kind(3, "--skip", "no_such_function:4:1")
        self.assertEqual(r.returncode, 2, r.report())
        self.assertIn("skip 'no_such_function': symbol not found\n", r.stderr)
        # an address outside every guest mapping is refused, not written
        end = int(re.search(r"\[load\] image [0-9a-f]{8}-([0-9a-f]{8})", r.stdout).group(1), 16)
        # reserved but not mapped, below every mapping, and 8 bytes that run past the image's end
        for target in ("0x1A2B3C", "0x500", "0x%x" % (end - 4)):
            r = run_kind(3, "--skip", target + ":4:1")
            self.assertEqual(r.returncode, 2, r.report())
            self.assertIn("skip '%s': " % target, r.stderr)
            self.assertNotIn("=== FAULT", r.stdout)

    def test_default_skip(self):
        r = run_kind(11, default_skips=True)
        self.assertIn("[load] skip XAPILIB__XInitDevices at %08x (returns 0, pops 8 bytes)"
                      % SYM["XAPILIB__XInitDevices"], r.stdout)
        self.assertEqual(r.returncode, 132, r.report())
        r = run_kind(12)   # --no-default-skips: the function runs and returns 1
        self.assertNotIn("[load] skip XAPILIB__XInitDevices", r.stdout)
        self.assertEqual(r.returncode, 132, r.report())


class ReachProbes(unittest.TestCase):
    def test_hook_by_name_and_address(self):
        for target in ("fault_divide", "0x%x" % SYM["fault_divide"]):
            with self.subTest(target=target):
                r = run_kind(1, "--hook", target)
                self.assertEqual(r.returncode, 0, r.report())
                self.assertIn("[load] hook %s at %08x\n" % (target, SYM["fault_divide"]), r.stdout)
                m = re.search(r"^POC SUCCESS: reached (\S+) \(([0-9a-f]{8})\) from ([0-9a-f]{8}) "
                              r"\(title_main\+0x([0-9a-f]+)\) in t1$", r.stdout, re.M)
                self.assertIsNotNone(m, r.report())
                self.assertEqual(m.group(1), target)
                self.assertEqual(int(m.group(2), 16), SYM["fault_divide"])
                self.assertEqual(int(m.group(3), 16), SYM["title_main"] + int(m.group(4), 16))
                self.assertNotIn("=== FAULT", r.stdout)   # the probe ends the run before the fault

    def test_probe_not_reached(self):
        r = run_kind(3, "--hook", "fault_divide")
        self.assertEqual(r.returncode, 132, r.report())
        self.assertNotIn("POC SUCCESS", r.stdout)

    def test_hook_outside_guest_memory(self):
        r = run_kind(3, "--hook", "0x500")
        self.assertEqual(r.returncode, 2, r.report())
        self.assertIn("hook '0x500': ", r.stderr)


class StartLines(unittest.TestCase):
    def test_language(self):
        for code, line in (("de", "German (XC_LANGUAGE 3)"), ("it", "Italian (XC_LANGUAGE 6)"),
                           (None, "English (XC_LANGUAGE 1)")):
            args = ["--language", code] if code else []
            r = run_kind(3, *args)
            self.assertIn("[start] language: %s\n" % line, r.stdout, r.report())

    def test_hook_errors(self):
        r = run_kind(3, "--hook", "no_such_function")
        self.assertEqual(r.returncode, 2, r.report())
        self.assertIn("hook 'no_such_function': symbol not found (pass --symbols)\n", r.stderr)
        r = movra_run.run_title(TITLE, ["--hook", "fault_ud2"], timeout=30)   # no --symbols
        self.assertEqual(r.returncode, 2, r.report())
        self.assertIn("hook 'fault_ud2': symbol not found (pass --symbols)\n", r.stderr)

    def test_symbol_count_line(self):
        r = run_kind(3)
        self.assertRegex(r.stdout, r"\[load\] %d symbols from \S+diag_faults.sym\n" % len(SYM))
        r = movra_run.run_title(TITLE, ["--symbols", "/nonexistent.sym", "--no-default-skips"], timeout=30)
        self.assertIn("[load] -1 symbols from /nonexistent.sym\n", r.stdout, r.report())


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
