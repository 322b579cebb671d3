"""Guest threads run by the real program: the threads title under the fs
segment and under --patch-fs, and NtSuspendThread's fatal stop. Each run has
its own copy of TheVantrels and libmovra-core.so, so parallel runs never share
movra.log."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import movra_run

BIN = movra_run.bin_dir()
TITLES = movra_run.titles_dir()


def run_title(name, *options, timeout=60):
    d = tempfile.mkdtemp(prefix="threads_title_")
    try:
        for f in ("TheVantrels", "libmovra-core.so"):
            shutil.copy2(os.path.join(BIN, f), d)
        disc = os.path.join(d, "disc")
        os.mkdir(disc)
        t = os.path.join(TITLES, name)
        cmd = [os.path.join(d, "TheVantrels"), os.path.join(t, "default.xbe"), disc,
               "--symbols", os.path.join(t, name + ".sym"), "--hook", "test_done",
               "--no-hle-d3d", "--no-hle-audio", "--no-default-skips", "--hdd", os.path.join(d, "hdd")] + list(options)
        p = subprocess.run(cmd, cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        with open(os.path.join(d, "movra.log"), "rb") as f:
            log = f.read().decode("latin-1")
        return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1"), log
    finally:
        shutil.rmtree(d, ignore_errors=True)


CREATING = re.compile(r"^\[krnl\] creating t(\d+): start ([0-9a-f]{8}) ctx ([0-9a-f]{8}) system ([0-9a-f]{8}) "
                      r"stack ([0-9a-f]+) tls ([0-9a-f]+)( \(suspended\))?$", re.M)


def symbols(name):
    out = {}
    with open(os.path.join(TITLES, name, name + ".sym")) as f:
        for line in f:
            k, _, v = line.partition(" = ")
            if v:
                out[k.strip()] = int(v, 16)
    return out


class ThreadsTitle(unittest.TestCase):
    def check_run(self, *options):
        code, out, err, log = run_title("threads", *options)
        self.assertEqual(code, 0, out + err)
        self.assertRegex(out, r"\b\d+ passed, 0 failed")
        sym = symbols("threads")
        lines = CREATING.findall(out)
        # a (tls 0x20), b (suspended), c (system routine), d; the fifth finds the table full.
        self.assertEqual(len(lines), 4, out)
        ids = [int(l[0]) for l in lines]
        self.assertEqual(ids, sorted(ids))
        self.assertTrue(all(i >= 3 for i in ids), ids)
        a, b, c, d = lines
        self.assertEqual(int(a[1], 16), sym["probe_start"])
        self.assertEqual((a[3], a[4], a[5], a[6]), ("00000000", "10000", "20", ""))
        self.assertEqual(b[6], " (suspended)")
        self.assertEqual(int(c[3], 16), sym["probe_system"])
        self.assertEqual(int(d[1], 16), sym["terminate_start"])
        self.assertIn("[krnl] creating t%s:" % a[0], log)
        return out

    def test_fs_segment(self):
        out = self.check_run()
        self.assertNotIn("KPCR accesses rewritten", out)
        self.assertRegex(out, r"(?m)^\[load\] fs: KPCR through the fs segment \(GDT entry \d+\); no rewrite$")
        self.assertNotIn("PsTerminateSystemThread(", out)  # its line is a trace line

    def test_patch_fs(self):
        out = self.check_run("--patch-fs", "--trace")
        m = re.search(r"^\[load\] fs: KPCR accesses rewritten: (\d+) \(KPCR pointer at fs:\[0x[0-9a-f]+\]\)$", out, re.M)
        self.assertTrue(m, out)
        self.assertGreaterEqual(int(m.group(1)), 5)
        # The thread that ends itself, from inside nested_terminate.
        terminated = CREATING.findall(out)[3][0]
        lines = re.findall(r"^\[krnl\] t(\d+) 258 PsTerminateSystemThread\(([0-9a-f]+)\)  \[from ([0-9a-f]{8})\]$", out, re.M)
        self.assertEqual(len(lines), 1, out)
        tid, status, caller = lines[0]
        self.assertEqual((tid, status), (terminated, "7"))
        sym = symbols("threads")
        below = max((a, n) for n, a in sym.items() if a <= int(caller, 16))
        self.assertEqual(below[1], "nested_terminate")

    def test_suspend_is_fatal(self):
        code, out, err, log = run_title("threads_suspend")
        self.assertEqual(code, 3, out + err)
        self.assertRegex(out, r"(?m)^\[fatal\] NtSuspendThread on a running thread is not supported")
        self.assertNotIn("NtSuspendThread returned", out)

    def test_terminate_in_a_dpc_is_fatal(self):
        # The main thread has no landing point: ending it would end the service loop.
        code, out, err, log = run_title("threads_dpc")
        self.assertEqual(code, 3, out + err)
        self.assertRegex(out, r"(?m)^\[fatal\] PsTerminateSystemThread outside a guest thread \(t2\)")
        self.assertNotIn("returned", out)


if __name__ == "__main__":
    unittest.main()
