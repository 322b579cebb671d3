"""A running runtime: signals from outside, and start steps seen from a title."""
import os, re, shutil, signal, subprocess, tempfile, time, unittest

import movra_run


class SpinningRuntime:
    """The spinning title run by a private copy of the programs, started
    through argv_prefix (for example a shell that changes a limit first);
    entering waits until the title's code runs."""

    def __init__(self, argv_prefix=()):
        self.argv_prefix = list(argv_prefix)

    def __enter__(self):
        folder, xbe, _ = movra_run.title_paths("start_spin")
        self.tmp = tempfile.mkdtemp(prefix="movra-spin-")
        exe = os.path.join(self.tmp, "TheVantrels")
        shutil.copy(os.path.join(movra_run.bin_dir(), "TheVantrels"), exe)
        os.symlink(os.path.join(movra_run.bin_dir(), "libmovra-core.so"), os.path.join(self.tmp, "libmovra-core.so"))
        self.log = os.path.join(self.tmp, "movra.log")
        self.p = subprocess.Popen(self.argv_prefix + [exe, xbe, folder], cwd=self.tmp, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, env=dict(os.environ, SDL_AUDIODRIVER="dummy"))
        deadline = time.time() + 20
        while time.time() < deadline and self.p.poll() is None and b"spinning" not in self.log_bytes():
            time.sleep(0.05)
        if self.p.poll() is not None:
            raise AssertionError("the runtime ended: " + self.p.stdout.read().decode(errors="replace"))
        return self

    def log_bytes(self):
        try:
            with open(self.log, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def __exit__(self, *exc):
        if self.p.poll() is None:
            self.p.kill()
        self.p.communicate()
        shutil.rmtree(self.tmp, ignore_errors=True)
        return False


class SignalTests(unittest.TestCase):
    def test_abort_is_reported_and_exits_134(self):
        with SpinningRuntime() as run:
            os.kill(run.p.pid, signal.SIGABRT)
            out, _ = run.p.communicate(timeout=20)
            self.assertEqual(run.p.returncode, 134, out.decode(errors="replace"))
            text = run.log_bytes().decode(errors="replace")
            # the header, then only the caller scan, to the end of the log
            self.assertRegex(text, r"\n=== abort\(\) \(signal 6, thread \d+\) ===\n"
                                   r"(  \[esp\+[0-9a-f]{3}\] [0-9a-f]{8}  \S+\+0x[0-9a-f]+\n)*\Z")

    def test_unlimited_stack_limit_is_lowered_before_the_libraries_load(self):
        with SpinningRuntime(["/bin/sh", "-c", 'ulimit -s unlimited && exec "$@"', "sh"]) as run:
            with open("/proc/%d/limits" % run.p.pid) as f:
                limits = f.read()
            with open("/proc/%d/maps" % run.p.pid) as f:
                maps = f.read()
        self.assertRegex(limits, r"Max stack size\s+8388608\s")
        starts = [int(l.split("-")[0], 16) for l in maps.splitlines() if l.endswith("libmovra-core.so")]
        self.assertTrue(starts, maps)
        # nothing of the runtime library inside the guest arena
        self.assertTrue(all(not 0x10000000 <= a < 0x70000000 for a in starts), maps)


class StartStepTests(unittest.TestCase):
    def test_fake_mmio_and_no_rumble(self):
        r = movra_run.run_title("hello", ["--hook", "test_done", "--fake-mmio", "--no-rumble"], symbols=True)
        self.assertEqual(r.returncode, 0, r.report())
        lines = [l for l in r.stdout.splitlines()
                 if l.startswith("[load] fake MMIO") or l.startswith("[input]") and not l.startswith("[input] skip ")]
        self.assertEqual(lines, ["[input] controller vibration off",
                                 "[input] 0 of 10 XAPI input entry points replaced "
                                 "(gamepads in ports 0-3; port 0 always connected)",
                                 "[load] fake MMIO RAM fe800000+80000: ok",
                                 "[load] fake MMIO RAM fec00000+1000: ok",
                                 "[load] fake MMIO RAM fed00000+10000: ok"])

    def test_start_lines_in_order(self):
        # --no-hle-input leaves the QueryPerformanceCounter replacement in place.
        folder, xbe, sym = movra_run.title_paths("hello")
        r = movra_run.run_title("hello", ["--hook", "test_done", "--win-thread-probe", "--no-hle-input"], symbols=True)
        self.assertEqual(r.returncode, 0, r.report())
        probe = lambda stage: re.escape("[probe] %s: CreateThread ok (error 0)" % stage)
        want = [
            r"\[start\] movra: output also in .*/movra\.log",
            r"\[start\] stdout handle \S+ type \d+ console [01]",
            re.escape("[start] movra 0.1.0"),
            re.escape("[start] language: English (XC_LANGUAGE 1)"),
            re.escape("[start] reading %s (disc %s)" % (xbe, folder)),
            r"\[load\] \d+ symbols from " + re.escape(sym),
            re.escape("[start] mapping memory and the XBE image"),
            probe("before mapping the XBE"),
            r"\[load\] image 00010000-[0-9a-f]{8}, \d+ sections, entry [0-9a-f]{8} \(retail key\), thunks at [0-9a-f]{8}",
            probe("XBE mapped (XBE header at the image base)"),
            r"\[start\] loader header not restored \(exe base 08048000, XBE 00010000-[0-9a-f]{8}\)",
            probe("process image header restored"),
            re.escape("[start] kernel imports and HLE patches"),
            r"\[load\] \d+ kernel imports, \d+ implemented, \d+ fail-loud stubs:.*",
            r"\[load\] hook test_done at [0-9a-f]{8}",
            r"\[xapi\] .*QueryPerformanceCounter.*",
            r"\[ratefix\] .*",
            r"\[load\] skip XAPILIB__XInitDevices at [0-9a-f]{8} \(returns 0, pops 8 bytes\)",
            probe("HLE patches installed"),
            r"\[load\] fs: .*",
            probe("fs patched, before the entry thread"),
            re.escape("[start] files: disc %s, hdd %s; starting the title's entry thread" % (folder, "hdd")),
        ]
        seen = [l for l in r.log.splitlines()
                if l.startswith(("[start]", "[probe]", "[load]", "[xapi]", "[ratefix]"))]
        self.assertEqual(len(seen), len(want), "\n".join(seen))
        for line, pattern in zip(seen, want):
            self.assertRegex(line, "^" + pattern + "$")

    def test_a_thread_created_at_once_is_t3(self):
        for _ in range(8):
            r = movra_run.run_title("start_first_thread", ["--hook", "test_done"], symbols=True)
            self.assertEqual(r.returncode, 0, r.report())
            self.assertEqual(r.summary(), (3, 0), r.report())


if __name__ == "__main__":
    unittest.main(verbosity=2)
