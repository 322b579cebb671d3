"""The Direct3D hook table installed in real runs: titles that hold the
supported build's entry bytes (planted from the runtime's own table), a
decoy of other bytes, a symbol file that disagrees, the call log, the stubs
the game's code reaches, and the cost of a call."""

import os
import re
import tempfile
import unittest

import movra_run

SKIP_BYTES = "[d3d] skip %s at %08x: code does not match the expected entry bytes"
SUMMARY = re.compile(r"^\[d3d\] (\d+) of (\d+) D3D8 entry points replaced$", re.M)


def run(title, args=(), symbols=True, **kw):
    return movra_run.run_title(title, ["--hook", "test_done"] + list(args), symbols=symbols, **kw)


def d3d_lines(r):
    return [l for l in r.stdout.splitlines() if l.startswith("[d3d]")]


def summary(r):
    found = SUMMARY.findall(r.stdout)
    return tuple(int(v) for v in found[0]) if len(found) == 1 else None


def dbg(r, prefix):
    found = [l[len(prefix):] for l in r.dbg_lines() if l.startswith(prefix)]
    return found[0] if len(found) == 1 else None


class HookTitles(unittest.TestCase):
    def test_every_entry_planted_is_replaced(self):
        r = run("d3d_hook_calls")
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(d3d_lines(r), ["[d3d] 80 of 80 D3D8 entry points replaced"], r.report())
        self.assertEqual(r.summary(), (15, 0), r.report())
        self.assertIn("[d3d] 80 of 80 D3D8 entry points replaced\n", r.log)

    def test_decoy_is_skipped_and_keeps_returning_its_sentinel(self):
        r = run("d3d_hook_decoy")
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(d3d_lines(r), [SKIP_BYTES % ("D3DResource_IsBusy", 0x3649A0),
                                        "[d3d] 79 of 80 D3D8 entry points replaced"], r.report())
        self.assertEqual(dbg(r, "decoy returned "), "dec0de01", r.report())

    def test_no_hle_d3d_installs_nothing(self):
        r = run("d3d_hook_decoy", ["--no-hle-d3d"])
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(d3d_lines(r), [], r.report())
        self.assertEqual(dbg(r, "decoy returned "), "dec0de01", r.report())

    def test_symbol_elsewhere_skips_exactly_that_record(self):
        _, _, sym = movra_run.title_paths("d3d_hook_calls")
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "calls.sym")
            with open(sym) as f, open(path, "w") as out:
                out.write(f.read())
                out.write("D3D8__D3DDevice_SetTile = 401000\n")       # elsewhere: skipped
                out.write("D3D8__D3DDevice_Swap = 366050\n")          # where the table has it
                out.write("D3D8__D3DDevice_BlockUntilIdle? = 402000\n")   # "?": never looked up
                out.write("D3D8__D3DDevice_BlockUntilIdle = 402000\n")
            r = movra_run.run_title("d3d_hook_calls", ["--symbols", path, "--hook", "test_done"])
        self.assertEqual(d3d_lines(r), ["[d3d] skip D3DDevice_SetTile: symbol at 00401000, table expects 00363b00",
                                        "[d3d] 79 of 80 D3D8 entry points replaced"], r.report())
        # The game's own SetTile then runs: the planted traps end the title.
        self.assertNotEqual(r.returncode, 0, r.report())

    def test_a_title_without_the_library_skips_every_record(self):
        r = movra_run.run_title("hello", ["--no-default-skips"], symbols=True)
        lines = d3d_lines(r)
        self.assertEqual(len(lines), 81, r.report())
        self.assertEqual(lines[0], SKIP_BYTES % ("D3DDevice_SetRenderState_PSTextureModes", 0x35CF00))
        self.assertEqual(lines[-1], "[d3d] 0 of 80 D3D8 entry points replaced")

    def test_trace_shows_arguments_and_the_caller(self):
        r = run("d3d_hook_calls", ["--trace"])
        self.assertEqual(r.returncode, 0, r.report())
        ret = dbg(r, "traced call returns to ")
        self.assertTrue(ret, r.report())
        self.assertIn("[d3d] D3DDevice_SetTextureState_BumpEnv(abcdef01, 2, feedface) -> 0 [from %s]\n" % ret,
                      r.stdout)
        self.assertRegex(r.stdout, r"\[d3d\] D3DDevice_BlockUntilIdle\?\(ecx=c0ffee, edx=beef\) -> 0 "
                                   r"\[from [0-9a-f]{8}\]\n")
        # No swap happened: every call is logged, none marked.
        self.assertEqual(len(re.findall(r"^\[d3d\] D3DResource_IsBusy\(1234\) -> 0", r.stdout, re.M)), 1)
        self.assertNotIn("further calls", r.stdout)
        # Without --trace (or with --quiet after it) no call is logged.
        for args in ([], ["--trace", "--quiet"]):
            r = run("d3d_hook_calls", args)
            self.assertNotIn("D3DDevice_SetTextureState_BumpEnv(", r.stdout, r.report())

    def test_stubs_of_0_and_28_argument_bytes(self):
        r = run("d3d_hook_calls")
        self.assertEqual(r.returncode, 0, r.report())
        stubs = {}
        for l in r.dbg_lines():
            m = re.match(r"stub (\S+) at ([0-9a-f]{8}) calls ([0-9a-f]{8}): (.*)$", l)
            if m:
                stubs[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16), bytes.fromhex(m.group(4)))
        idle, texture = stubs["D3DDevice_BlockUntilIdle?"], stubs["D3DDevice_CreateTexture2"]
        # push index; call gate; add esp, 4; ret bytes.
        self.assertEqual(idle[2][:5], bytes([0x68, 47, 0, 0, 0]))
        self.assertEqual(texture[2][:5], bytes([0x68, 72, 0, 0, 0]))
        for stub in (idle, texture):
            self.assertEqual(stub[2][5], 0xE8)
            self.assertEqual(stub[2][10:13], bytes([0x83, 0xC4, 0x04]))
        self.assertEqual(idle[2][13:16], bytes([0xC2, 0, 0]))
        self.assertEqual(texture[2][13:16], bytes([0xC2, 28, 0]))
        # One gate for the family, one block of 16 bytes per record.
        self.assertEqual(idle[1], texture[1])
        self.assertEqual(texture[0] - idle[0], 16 * (72 - 47))


class HookBench(unittest.TestCase):
    def test_bench_prints_its_figures(self):
        r = run("d3d_hook_bench", timeout=60)
        self.assertEqual(r.returncode, 0, r.report())
        text = "\n".join(r.dbg_lines())
        print(text)
        self.assertRegex(text, r"bench: 1000000 calls of D3DResource_IsBusy \(ignore record\): \d+\.\d ns per call")
        self.assertRegex(text, r"bench: baseline, the same call of a guest function: \d+\.\d ns per call")
        self.assertRegex(text, r"bench: baseline, kernel import KfLowerIrql: \d+\.\d ns per call")
        self.assertRegex(text, r"bench: ratio to the kernel import: \d+\.\d")


if __name__ == "__main__":
    unittest.main()
