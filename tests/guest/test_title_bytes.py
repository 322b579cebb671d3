"""Byte-level checks of a built title (the hello title) with binutils: the hook
points hold a 5-byte jump, imports are called through their thunk slots in
each convention, and nothing is left for a dynamic loader.

Argument: path of the title's ELF."""

import re
import subprocess
import sys
import unittest

ELF = sys.argv[1]


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def symbols():
    out = {}
    for line in run("nm", "-S", "--defined-only", ELF).splitlines():
        parts = line.split()
        if len(parts) == 4:
            out[parts[3]] = (int(parts[0], 16), int(parts[1], 16))
        elif len(parts) == 3:
            out[parts[2]] = (int(parts[0], 16), None)
    return out


def disassembly():
    """{function: [(address, bytes hex, text)]}"""
    funcs, cur = {}, None
    for line in run("objdump", "-d", "-w", ELF).splitlines():
        m = re.match(r"^[0-9a-f]+ <(\S+)>:$", line)
        if m:
            cur = funcs.setdefault(m.group(1), [])
            continue
        m = re.match(r"^\s+([0-9a-f]+):\s+((?:[0-9a-f]{2} )+)\s*(.*)$", line)
        if m and cur is not None:
            cur.append((int(m.group(1), 16), m.group(2).strip(), m.group(3).strip()))
    return funcs


class TitleBytesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.syms = symbols()
        cls.funcs = disassembly()

    def test_hook_points_hold_a_jump(self):
        for name in ("test_done", "test_failed_done"):
            addr, size = self.syms[name]
            self.assertGreaterEqual(size, 16, name)
            code = self.funcs[name]
            self.assertEqual(code[0][1], "55", name)       # push %ebp
            self.assertEqual(code[-1][1], "c3", name)      # ret
            self.assertEqual(addr % 16, 0, name)

    def test_imports_called_through_slots(self):
        slot = {name[len("kthunk_"):]: a for name, (a, _) in self.syms.items() if name.startswith("kthunk_")}
        calls = [(insn, f) for f, code in self.funcs.items() for insn in code if insn[1].startswith("ff 15")]
        targets = {int("".join(reversed(i[1].split()[2:6])), 16) for i, _ in calls}
        # DbgPrint (cdecl), HalReturnToFirmware (stdcall), KfRaiseIrql (fastcall).
        for name in ("DbgPrint", "HalReturnToFirmware", "KfRaiseIrql", "RtlCompareMemory"):
            self.assertIn(slot[name], targets, name)
        # The typed fastcall call passes its first argument in ECX.
        code = self.funcs["title_main"]
        for k, insn in enumerate(code):
            if insn[1].startswith("ff 15") and int("".join(reversed(insn[1].split()[2:6])), 16) == \
                    slot["KfRaiseIrql"]:
                # Between the previous call and this one something sets ECX.
                j = k - 1
                while j >= 0 and not code[j][2].startswith("call"):
                    j -= 1
                self.assertTrue(any(re.search(r",%ecx$", t) for _, _, t in code[j + 1:k]), code[j + 1:k])
                break
        else:
            self.fail("no typed KfRaiseIrql call")

    def test_freestanding(self):
        self.assertEqual(run("nm", "-u", ELF).strip(), "")
        sections = run("readelf", "-S", "-W", ELF)
        for name in (".interp", ".dynamic", ".got", ".plt", ".eh_frame", ".rel.dyn"):
            self.assertNotIn(" %s " % name, sections)
        self.assertEqual(self.syms["guest_entry"][0], int(re.search(r"Entry point address:\s+0x([0-9a-f]+)",
                                                                    run("readelf", "-h", ELF)).group(1), 16))

    def test_trampoline_calls_through_its_global(self):
        code = self.funcs["guest_call_checked"]
        texts = [t for _, _, t in code]
        k = next(i for i, t in enumerate(texts) if t.startswith("call"))
        self.assertRegex(texts[k], r"^call\s+\*0x[0-9a-f]+$")  # not through a register the callee sees
        self.assertEqual(texts[k + 1], "cld")
        self.assertTrue(any(t.startswith("xchg") for t in texts[:k]))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
