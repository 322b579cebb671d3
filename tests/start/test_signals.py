"""A running runtime: signals from outside, and start steps seen from a title."""
import os, shutil, signal, subprocess, tempfile, time, unittest

import movra_run


class SignalTests(unittest.TestCase):
    def test_abort_is_reported_and_exits_134(self):
        folder, xbe, _ = movra_run.title_paths("start_spin")
        tmp = tempfile.mkdtemp(prefix="movra-abort-")
        try:
            exe = os.path.join(tmp, "TheVantrels")
            shutil.copy(os.path.join(movra_run.bin_dir(), "TheVantrels"), exe)
            os.symlink(os.path.join(movra_run.bin_dir(), "libmovra-core.so"), os.path.join(tmp, "libmovra-core.so"))
            p = subprocess.Popen([exe, xbe, folder], cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            log = os.path.join(tmp, "movra.log")
            deadline = time.time() + 20
            while time.time() < deadline and (not os.path.exists(log) or b"spinning" not in open(log, "rb").read()):
                if p.poll() is not None:
                    break
                time.sleep(0.05)
            if p.poll() is not None:
                self.fail(p.stdout.read().decode(errors="replace"))
            os.kill(p.pid, signal.SIGABRT)
            out, _ = p.communicate(timeout=20)
            self.assertEqual(p.returncode, 134, out.decode(errors="replace"))
            text = open(log, "rb").read().decode(errors="replace")
            self.assertRegex(text, r"\n=== abort\(\) \(signal 6, thread \d+\) ===\n")
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


class StartStepTests(unittest.TestCase):
    def test_fake_mmio_and_no_rumble(self):
        r = movra_run.run_title("demo", ["--hook", "test_done", "--fake-mmio", "--no-rumble"], symbols=True)
        self.assertEqual(r.returncode, 0, r.report())
        lines = [l for l in r.stdout.splitlines() if l.startswith("[load] fake MMIO") or l.startswith("[input]")]
        self.assertEqual(lines, ["[input] controller vibration off",
                                 "[load] fake MMIO RAM fe800000+80000: ok",
                                 "[load] fake MMIO RAM fec00000+1000: ok",
                                 "[load] fake MMIO RAM fed00000+10000: ok"])

    def test_a_thread_created_at_once_is_t3(self):
        for _ in range(8):
            r = movra_run.run_title("start_first_thread", ["--hook", "test_done"], symbols=True)
            self.assertEqual(r.returncode, 0, r.report())
            self.assertEqual(r.summary(), (3, 0), r.report())


if __name__ == "__main__":
    unittest.main(verbosity=2)
