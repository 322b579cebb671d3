"""The start sequence's input steps with the real game program: the input
script's parse, the key map file (given, default, missing) and --no-rumble,
on the hello title run to its test_done probe."""

import os
import re
import shutil
import tempfile
import unittest

import movra_run

# The XAPI input installer's lines, which every run has (the hello title holds
# none of the game's XAPI functions).
XAPI_INSTALLER = re.compile(r"^\[input\] (skip |\d+ of 10 XAPI input entry points replaced)")


def run(args, cwd=None):
    return movra_run.run_title("hello", ["--hook", "test_done"] + args, symbols=True, timeout=30, cwd=cwd)


def input_lines(r):
    """The "[input]" lines of the key map, the script and vibration."""
    return [l for l in r.stdout.splitlines() if l.startswith("[input]") and not XAPI_INSTALLER.match(l)]


class InputStartTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="input-start-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_script_errors_stop_the_start_with_2(self):
        for spec, message in [("5:jump", "unknown control 'jump'"),
                              ("0:p0/plug", "port 0 is always connected (plug/unplug need p1-p3)"),
                              ("5:p4/a", "'p4/': port must be p0-p3"),
                              ("4294967296:a", "'4294967296:a': expected FRAME:[pN/]CONTROLS[:FRAMES]")]:
            r = run(["--input-script", spec, "--input-config", os.path.join(self.dir, "missing.cfg")])
            self.assertEqual(r.returncode, 2, r.report())
            self.assertEqual(r.stderr, "--input-script: %s\n" % message, r.report())
            self.assertIn("--input-script: %s\n" % message, r.log)
            self.assertNotIn("[dbg]", r.log, "stopped before the title ran")

    def test_a_good_script_lets_the_title_run(self):
        r = run(["--input-script", "10:a+b:2,100:p1/plug,400:p1/unplug"])
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(r.stderr, "")

    def test_a_given_key_map_that_cannot_be_loaded_stops_the_start_with_2(self):
        missing = os.path.join(self.dir, "missing.cfg")
        r = run(["--input-config", missing])
        self.assertEqual(r.returncode, 2, r.report())
        self.assertEqual(r.stderr, "%s: No such file or directory\n" % missing, r.report())
        r = run(["--input-config", self.dir])
        self.assertEqual(r.returncode, 2, r.report())
        self.assertEqual(r.stderr, "%s: Is a directory\n" % self.dir, r.report())

    def test_a_given_key_map_is_read_and_its_bad_lines_reported(self):
        path = self.write("keys.cfg", "key.w = a\r\nkey.escape = b\r\n# comment\r\nmouse.deadzone = 0.95\r\n")
        r = run(["--input-config", path])
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(input_lines(r), [
            "[input] %s:2: escape and f1 are reserved (mouse capture, quit) (line ignored)" % path,
            "[input] %s:4: mouse.deadzone must be a number from 0 to 0.9 (line ignored)" % path,
            "[input] key map %s loaded (2 invalid lines)" % path,
        ], r.report())

    def test_the_default_key_map_is_optional(self):
        r = run([], cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(input_lines(r), [], r.report())
        self.write("vantrels-input.cfg", "key.q = b\n")
        r = run([], cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.report())
        self.assertIn("[input] key map vantrels-input.cfg loaded (0 invalid lines)\n", r.stdout)
        # A default file that cannot be read is no error either.
        os.remove(os.path.join(self.dir, "vantrels-input.cfg"))
        os.mkdir(os.path.join(self.dir, "vantrels-input.cfg"))
        r = run([], cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(input_lines(r), [], r.report())

    def test_no_rumble_is_reported(self):
        r = run(["--no-rumble"])
        self.assertEqual(r.returncode, 0, r.report())
        self.assertIn("[input] controller vibration off\n", r.stdout)
        r = run([])
        self.assertNotIn("vibration", r.stdout)


if __name__ == "__main__":
    unittest.main()
