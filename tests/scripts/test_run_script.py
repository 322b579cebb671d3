"""scripts/run started from another folder: options alone run the demo, a
relative game path is taken from the caller's folder, and hard-disk folders
land in the caller's folder or under build/, never in the source tree.

The script runs from a tree of its own (its scripts/build does nothing; its
build/ holds a copy of the program, the runtime and the demo title), so the
suite's build is neither rebuilt nor written into."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import movra_run

SCRIPT = sys.argv.pop(1)


class RunScriptTest(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="movra-run-script-")
        self.root = movra_run.script_tree(SCRIPT, self.base)
        self.demo = os.path.join(self.root, "build", "titles", "demo")
        self.caller = os.path.join(self.base, "elsewhere")
        os.makedirs(self.caller)

    def tearDown(self):
        shutil.rmtree(self.base, ignore_errors=True)

    def run_script(self, *args):
        env = dict(os.environ)
        env.pop("MOVRA_LOG_APPEND", None)
        env["SDL_AUDIODRIVER"] = "dummy"
        script = os.path.relpath(os.path.join(self.root, "scripts", "run"), self.caller)
        return subprocess.run([script, *args], cwd=self.caller, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, errors="replace", timeout=60)

    def tree_entries(self):
        return sorted(os.listdir(self.root))

    def test_options_alone_run_the_demo(self):
        r = self.run_script("--video", "null", "--frames", "3", "--trace")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertRegex(r.stdout, r"\[dbg\] \d+ passed, 0 failed\n")
        self.assertIn("[d3d] exit: frame limit reached", r.stdout)
        self.assertIn("[krnl] t1 ", r.stdout)   # --trace reached the runtime
        # The demo's hard-disk folder is under build/, nothing in the caller's folder.
        self.assertTrue(os.path.isdir(os.path.join(self.root, "build", "demo-hdd")))
        self.assertEqual(os.listdir(self.caller), [])
        self.assertEqual(self.tree_entries(), ["build", "scripts"])

    def test_relative_game_paths_from_another_folder(self):
        shutil.copytree(self.demo, os.path.join(self.caller, "game"))
        for target in ("game", os.path.join("game", "default.xbe")):
            r = self.run_script(target, "--symbols", os.path.join("game", "demo.sym"), "--hook", "test_done")
            self.assertEqual(r.returncode, 0, target + "\n" + r.stdout + r.stderr)
            self.assertIn("POC SUCCESS: reached test_done", r.stdout)
            self.assertIn("[start] reading %s (disc game)" % (os.path.join("game", "default.xbe")), r.stdout)
            # The default hard-disk folder is the caller's "hdd".
            self.assertTrue(os.path.isdir(os.path.join(self.caller, "hdd")), target)
            self.assertEqual(self.tree_entries(), ["build", "scripts"])
            self.assertFalse(os.path.exists(os.path.join(self.root, "build", "demo-hdd")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
