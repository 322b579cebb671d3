"""Pokes and the rate-probe start, run with the real program on a title."""
import os
import re
import struct
import subprocess
import tempfile
import unittest

import movra_run

TITLE = "probe_title"


def symbol(name):
    _, _, sym = movra_run.title_paths(TITLE)
    for line in open(sym):
        n, _, addr = line.partition(" = ")
        if n == name:
            return int(addr, 16)
    raise KeyError(name)


def data_section():
    """(.data address, size) of the title, from objdump over its ELF."""
    folder, _, _ = movra_run.title_paths(TITLE)
    out = subprocess.run(["objdump", "-h", os.path.join(folder, TITLE + ".elf")], stdout=subprocess.PIPE,
                         check=True).stdout.decode()
    for line in out.splitlines():
        f = line.split()
        if len(f) >= 4 and f[1] == ".data":
            return int(f[3], 16), int(f[2], 16)
    return None


class PokeTest(unittest.TestCase):
    def run_title(self, *args):
        return movra_run.run_title(TITLE, ["--hook", "test_done", "--no-default-skips"] + list(args), symbols=True)

    def test_title_sees_the_poked_bytes(self):
        at = symbol("poke_target")
        r = self.run_title()
        self.assertEqual(r.returncode, 0, r.report())
        self.assertIn("poke_target 221105eb 66554433", r.dbg_lines())
        # Two pokes in order: the second expects what the first wrote.
        r = self.run_title("--poke", "0x%x:9090/EB05" % at, "--poke", "%d:aa/90" % (at + 1),
                           "--poke", "0x%x:0102" % (at + 6))
        self.assertEqual(r.returncode, 0, r.report())
        self.assertIn("[poke] %08x+2 applied\n[poke] %08x+1 applied\n[poke] %08x+2 applied\n" % (at, at + 1, at + 6),
                      r.stdout)
        self.assertIn("poke_target 2211aa90 02014433", r.dbg_lines())

    def test_expected_bytes_differ(self):
        at = symbol("poke_target")
        r = self.run_title("--poke", "0x%x:77" % (at + 4), "--poke", "0x%x:9090/EB06" % at)
        self.assertEqual(r.returncode, 2, r.report())
        self.assertIn("[poke] %08x+1 applied\n[poke] %08x+2 NOT applied: original bytes differ\n" % (at + 4, at),
                      r.stdout)
        self.assertEqual(r.dbg_lines(), [], "the title must not run")

    def test_outside_guest_memory(self):
        r = self.run_title("--poke", "0x30000000:90")
        self.assertEqual(r.returncode, 2, r.report())
        self.assertIn("[poke] 30000000+1 NOT applied: not in writable guest memory\n", r.stdout)
        self.assertEqual(r.dbg_lines(), [])


class RateProbeStartTest(unittest.TestCase):
    def test_header_and_summary(self):
        data = data_section()
        self.assertIsNotNone(data)
        folder = tempfile.mkdtemp(prefix="rprb-")
        path = os.path.join(folder, "out.rprb")
        r = movra_run.run_title(TITLE, ["--hook", "test_done", "--no-default-skips", "--rate-probe", path + ":250",
                                        "--rate-probe-range", "@0x4ACA1C+64:16", "--sim60"], symbols=True)
        self.assertEqual(r.returncode, 0, r.report())
        address, size = data[0], data[1] & ~3
        self.assertIn("[rateprobe] %s: every 250 ms of game time, 2 ranges: %08x+%x [004aca1c]+40+10\n"
                      % (path, address, size), r.stdout)
        f = open(path, "rb").read()
        self.assertEqual(f[:4], b"RPRB")
        # The header records whether the 60 Hz world is on: --sim60 asks for
        # it, but the title has none of the game's bytes, so it stays off.
        self.assertEqual(struct.unpack_from("<4I", f, 4), (1, 250, 0, 2))
        self.assertEqual(struct.unpack_from("<8I", f, 20), (address, size, 0, 0, 0x4ACA1C, 16, 1, 64))
        self.assertEqual(len(f), 20 + 32, "no snapshot without a presented frame")
        os.remove(path)
        os.rmdir(folder)

    def test_unwritable_file(self):
        r = movra_run.run_title(TITLE, ["--hook", "test_done", "--no-default-skips", "--rate-probe",
                                        "/nonexistent-dir/out.rprb"], symbols=True)
        self.assertEqual(r.returncode, 2, r.report())
        self.assertIn("/nonexistent-dir/out.rprb: No such file or directory\n", r.stderr)
        r = movra_run.run_title(TITLE, ["--hook", "test_done", "--no-default-skips", "--rate-probe", "/dev/full"],
                                symbols=True)
        self.assertEqual(r.returncode, 2, r.report())
        self.assertIn("--rate-probe: cannot write /dev/full\n", r.stderr)
        self.assertEqual(r.dbg_lines(), [])


if __name__ == "__main__":
    unittest.main()
