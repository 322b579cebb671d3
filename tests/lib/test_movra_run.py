"""Tests of movra_run against a stand-in game program (a shell script that
behaves as told by its options), so that they do not depend on the runtime."""

import os
import stat
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import movra_run  # noqa: E402

FAKE = r"""#!/bin/sh
d=$(dirname "$0")
[ -L "$d/libmovra-core.so" ] || { echo "no library link" >&2; exit 90; }
[ -f "$d/TheVantrels" ] && [ ! -L "$d/TheVantrels" ] || { echo "program is a link" >&2; exit 91; }
xbe=$1; disc=$2; shift 2
printf '[loader] start\r\n' > "$d/movra.log"
echo "xbe $xbe" >> "$d/movra.log"
echo "disc $disc" >> "$d/movra.log"
echo "cwd $(pwd)" >> "$d/movra.log"
echo "env ${MOVRA_TEST_VALUE:-unset} ${MOVRA_LOG_APPEND:-unset}" >> "$d/movra.log"
for a; do echo "arg $a" >> "$d/movra.log"; done
case "$1" in
  --sleep) sleep "$2" ;;
  --exit) echo "to stdout"; echo "to stderr" >&2; exit "$2" ;;
  --title) printf '[dbg] Hello\n[dbg] FAIL t.c:3: x\n[dbg] 3 passed, 1 failed\n[krnl] x\n' >> "$d/movra.log" ;;
esac
exit 0
"""


class MovraRunTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = self.tmp.name
        self.bin = os.path.join(root, "bin")
        self.titles = os.path.join(root, "titles")
        os.makedirs(self.bin)
        os.makedirs(os.path.join(self.titles, "t1"))
        prog = os.path.join(self.bin, "TheVantrels")
        with open(prog, "w") as f:
            f.write(FAKE)
        os.chmod(prog, stat.S_IRWXU)
        open(os.path.join(self.bin, "libmovra-core.so"), "w").close()
        self.xbe = os.path.join(self.titles, "t1", "default.xbe")
        open(self.xbe, "w").close()
        self.sym = os.path.join(self.titles, "t1", "t1.sym")
        open(self.sym, "w").close()
        self.old = {k: os.environ.get(k) for k in ("MOVRA_BIN_DIR", "MOVRA_TITLES_DIR", "MOVRA_LOG_APPEND")}
        os.environ["MOVRA_BIN_DIR"] = self.bin
        os.environ["MOVRA_TITLES_DIR"] = self.titles
        os.environ["MOVRA_LOG_APPEND"] = "1"  # must not leak into the run

    def tearDown(self):
        for k, v in self.old.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
        self.tmp.cleanup()

    def test_named_title_with_symbols(self):
        r = movra_run.run_title("t1", ["--hook", "test_done"], symbols=True, env={"MOVRA_TEST_VALUE": "v"})
        self.assertEqual(r.returncode, 0, r.report())
        lines = r.log.splitlines()
        self.assertTrue(r.log.startswith("[loader] start\r\n"))  # read as written
        self.assertIn("xbe %s" % self.xbe, lines)
        self.assertIn("disc %s" % os.path.dirname(self.xbe), lines)
        self.assertIn("env v unset", lines)
        self.assertEqual([l for l in lines if l.startswith("arg ")],
                         ["arg --symbols", "arg " + self.sym, "arg --hook", "arg test_done"])
        self.assertIn("cwd " + os.path.realpath(r.dir), [l.replace(r.dir, os.path.realpath(r.dir)) for l in lines])
        self.assertFalse(os.path.exists(r.dir))

    def test_paths_exit_code_and_output(self):
        for target in (self.xbe, os.path.dirname(self.xbe)):
            r = movra_run.run_title(target, ["--exit", "3"], disc=self.titles)
            self.assertEqual(r.returncode, 3)
            self.assertEqual(r.stdout, "to stdout\n")
            self.assertEqual(r.stderr, "to stderr\n")
            self.assertIn("disc %s" % os.path.abspath(self.titles), r.log.splitlines())
        with self.assertRaises(ValueError):
            movra_run.run_title(self.xbe, symbols=True)
        with self.assertRaises(FileNotFoundError):
            movra_run.run_title("no-such-title")

    def test_timeout_kills(self):
        t0 = time.monotonic()
        r = movra_run.run_title("t1", ["--sleep", "30"], timeout=0.5)
        self.assertTrue(r.timed_out)
        self.assertIsNone(r.returncode)
        self.assertLess(time.monotonic() - t0, 10)
        self.assertIn("timed out", r.report())

    def test_parallel_runs_have_their_own_log(self):
        results = {}

        def one(i):
            results[i] = movra_run.run_title("t1", ["--sleep", "0.2", "run%d" % i], keep=True)

        threads = [threading.Thread(target=one, args=(i,)) for i in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(len({r.dir for r in results.values()}), 6)
        for i, r in results.items():
            self.assertIn("arg run%d" % i, r.log.splitlines())
            self.assertEqual(sum(1 for l in r.log.splitlines() if l.startswith("arg run")), 1)
            self.assertTrue(os.path.isdir(r.dir))
            movra_run.shutil.rmtree(r.dir)

    def test_title_output_helpers(self):
        r = movra_run.run_title("t1", ["--title"])
        self.assertEqual(r.dbg_lines(), ["Hello", "FAIL t.c:3: x", "3 passed, 1 failed"])
        self.assertEqual(r.summary(), (3, 1))
        self.assertIsNone(movra_run.run_title("t1").summary())

    def test_missing_program(self):
        os.remove(os.path.join(self.bin, "TheVantrels"))
        with self.assertRaisesRegex(FileNotFoundError, "not built"):
            movra_run.run_title("t1")


if __name__ == "__main__":
    unittest.main()
