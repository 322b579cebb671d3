"""Tests of mkxbe: built titles read back by xbe_read (written apart from the
packer) and compared with the ELF, nm and the kernel export list.

Environment (set by CMakeLists.txt): MKXBE, FIXTURE_ELF, FIXTURE_XBE,
FIXTURE_SYM, FIXTURE_PLANT, BASE20_XBE, BASE20_ELF, CODE_AT_XBE, KERNEL_TSV.
Run one group with: test_mkxbe.py HeaderTest"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xbe_read  # noqa: E402

ENV = os.environ
MKXBE = ENV.get("MKXBE", "")


def load(path):
    with open(path, "rb") as f:
        return xbe_read.Xbe(f.read())


def exports():
    """{name: ordinal} from the kernel export list."""
    out = {}
    with open(ENV["KERNEL_TSV"]) as f:
        for line in f:
            if line.startswith("#") or line.startswith("ordinal"):
                continue
            ordinal, name, kind, _args = line.rstrip("\n").split("\t")
            if kind != "none":
                out[name] = int(ordinal)
    return out


def nm_symbols(elf):
    """Defined symbols of allocated sections from binutils' nm: {name: addr}."""
    text = subprocess.run(["nm", "--defined-only", elf], check=True, capture_output=True, text=True).stdout
    out = {}
    for line in text.splitlines():
        addr, kind, name = line.split(None, 2)
        if kind in "aA":  # absolute symbols such as __xbe_base
            continue
        out.setdefault(name, set()).add(int(addr, 16))
    return out


class Packer:
    """Runs mkxbe on the fixture ELF into a temporary folder."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def pack(self, *args, elf=None, expect_ok=True):
        out = self.path("t.xbe")
        if os.path.exists(out):
            os.remove(out)
        r = subprocess.run([MKXBE, *args, elf or ENV["FIXTURE_ELF"], out], capture_output=True, text=True)
        if expect_ok:
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(out, "rb") as f:
                return f.read()
        self.assertNotEqual(r.returncode, 0, "mkxbe accepted %s" % (args,))
        self.assertTrue(r.stderr.startswith("mkxbe: ") or r.returncode == 2, r.stderr)
        return r.stderr

    def write(self, name, text):
        p = self.path(name)
        with open(p, "w") as f:
            f.write(text)
        return p


class HeaderTest(Packer, unittest.TestCase):
    def test_fields(self):
        x = load(ENV["FIXTURE_XBE"])
        elf = xbe_read.read_elf(ENV["FIXTURE_ELF"])
        h = x.h
        self.assertEqual(x.data[:4], b"XBEH")
        self.assertEqual(struct.unpack_from("<I", x.data, 0)[0], 0x48454258)
        self.assertEqual(h["base"], 0x10000)
        self.assertEqual(h["size_of_image_header"], 0x178)
        # Headers: image header, certificate, section headers, all below the
        # first section and inside the file.
        self.assertEqual(h["certificate"], 0x10000 + 0x178)
        self.assertEqual(h["section_headers"], 0x10000 + 0x178 + 0x1D0)
        self.assertLessEqual(h["section_headers"] - 0x10000 + 56 * h["section_count"], h["size_of_headers"])
        self.assertLessEqual(0x10000 + h["size_of_headers"], min(s["vaddr"] for s in x.sections))
        # The image covers every section.
        end = max(s["vaddr"] + s["vsize"] for s in x.sections)
        self.assertGreaterEqual(0x10000 + h["size_of_image"], end)
        self.assertEqual(h["size_of_image"] % 0x1000, 0)
        # TLS directory: 24 zero bytes inside the headers.
        tls = h["tls"] - 0x10000
        self.assertLessEqual(tls + 24, h["size_of_headers"])
        self.assertEqual(x.data[tls:tls + 24], bytes(24))
        self.assertEqual((h["stack_commit"], h["heap_reserve"], h["heap_commit"]), (0x10000, 0x100000, 0x1000))
        self.assertEqual(h["init_flags"], 0)
        # Entry point and thunk table decode with the retail key.
        key, entry, thunks = x.decode()
        self.assertEqual(key, "retail")
        self.assertEqual(entry, elf["entry"])
        self.assertEqual(thunks, elf["sections"][".kthunk"][0])
        self.assertEqual(h["entry_encoded"], elf["entry"] ^ 0xA8FC57AB)
        self.assertEqual(h["thunk_encoded"], thunks ^ 0x5B6D40B6)

    def test_sizes_and_flags_options(self):
        x = xbe_read.Xbe(self.pack("--stack-commit", "0x40000", "--heap-reserve", "200000",
                                   "--heap-commit", "0x2000", "--init-flags", "5"))
        self.assertEqual((x.h["stack_commit"], x.h["heap_reserve"], x.h["heap_commit"], x.h["init_flags"]),
                         (0x40000, 0x200000, 0x2000, 5))

    def test_base_0x20000(self):
        x = load(ENV["BASE20_XBE"])
        elf = xbe_read.read_elf(ENV["BASE20_ELF"])
        self.assertEqual(x.h["base"], 0x20000)
        self.assertEqual(x.h["certificate"], 0x20178)
        self.assertLessEqual(0x20000 + x.h["size_of_headers"], min(s["vaddr"] for s in x.sections))
        key, entry, thunks = x.decode()
        self.assertEqual((key, entry, thunks), ("retail", elf["entry"], elf["sections"][".kthunk"][0]))
        self.assertGreaterEqual(entry, 0x22000)


class KeyTest(Packer, unittest.TestCase):
    def test_each_key(self):
        elf = xbe_read.read_elf(ENV["FIXTURE_ELF"])
        thunk_addr = elf["sections"][".kthunk"][0]
        for name, ek, tk in xbe_read.KEYS:
            with self.subTest(key=name):
                x = xbe_read.Xbe(self.pack("--key", name))
                self.assertEqual(x.h["entry_encoded"], elf["entry"] ^ ek)
                self.assertEqual(x.h["thunk_encoded"], thunk_addr ^ tk)
                self.assertEqual(x.decode(), (name, elf["entry"], thunk_addr))

    def test_no_key_decodes(self):
        x = xbe_read.Xbe(self.pack("--key", "none"))
        self.assertIsNone(x.decode())

    def test_unknown_key(self):
        self.assertIn("unknown key", self.pack("--key", "xyz", expect_ok=False))


class SectionTest(unittest.TestCase):
    def test_sections_match_elf(self):
        x = load(ENV["FIXTURE_XBE"])
        elf = xbe_read.read_elf(ENV["FIXTURE_ELF"])
        alloc = {n: s for n, s in elf["sections"].items() if s[3] & 2 and s[1]}
        own = [s for s in x.sections if s["name"] != ".plant"]
        self.assertEqual([s["name"] for s in own], sorted(alloc, key=lambda n: alloc[n][0]))
        self.assertEqual([s["name"] for s in own], [".text", ".rdata", ".data", ".bss", ".kthunk"])
        # Section headers in address order, no overlaps.
        va = [(s["vaddr"], s["vsize"]) for s in x.sections]
        self.assertEqual(va, sorted(va))
        for (a, n), (b, _) in zip(va, va[1:]):
            self.assertLessEqual(a + n, b)
        for s in own:
            addr, size, typ, flags, body = alloc[s["name"]]
            with self.subTest(section=s["name"]):
                self.assertEqual((s["vaddr"], s["vsize"]), (addr, size))
                want = 2 | (1 if flags & 1 else 0) | (4 if flags & 4 else 0)  # preload, writable, executable
                self.assertEqual(s["flags"], want)
                if typ == 8:  # zero-filled
                    self.assertEqual(s["raw_size"], 0)
                    continue
                self.assertEqual(s["raw_size"], size)
                self.assertEqual(s["raw_address"] % 0x1000, 0)
                self.assertGreaterEqual(s["raw_address"], x.h["size_of_headers"])
                raw = x.data[s["raw_address"]:s["raw_address"] + s["raw_size"]]
                if s["name"] != ".kthunk":
                    self.assertEqual(raw, body)
        self.assertEqual(x.section(".text")["flags"] & 4, 4)
        self.assertEqual(x.section(".data")["flags"] & 5, 1)
        # Names lie in the header area.
        for s in x.sections:
            self.assertLess(s["name_address"] - 0x10000, x.h["size_of_headers"])

    def test_loaded_data(self):
        x = load(ENV["FIXTURE_XBE"])
        syms = nm_symbols(ENV["FIXTURE_ELF"])
        img = x.image()
        (data_addr,) = syms["fixture_data"]
        self.assertEqual(struct.unpack("<4I", img.read(data_addr, 16)),
                         (0x11111111, 0x22222222, 0x33333333, 0x44444444))
        (rdata_addr,) = syms["fixture_rdata"]
        self.assertEqual(img.read(rdata_addr, 23), b"fixture read-only data\0")
        (bss_addr,) = syms["fixture_bss"]
        self.assertEqual(img.read(bss_addr, 0x3000), bytes(0x3000))


class CertificateTest(Packer, unittest.TestCase):
    def test_built_title(self):
        c = load(ENV["FIXTURE_XBE"]).certificate()
        self.assertEqual(c["size"], 0x1D0)
        self.assertEqual(c["title"], "mkxbe fixture")
        self.assertEqual(c["title_id"], 0x4D56F1F1)

    def test_unicode_titles(self):
        cases = ["The Vantrels", "Vantrels \u00fc\u00df \u2713", "\U0001F3AE pad", "x" * 40, ""]
        for title in cases:
            with self.subTest(title=title):
                c = xbe_read.Xbe(self.pack("--title", title, "--title-id", "0xABCD1234")).certificate()
                self.assertEqual(c["title"], title)
                self.assertEqual(c["title_id"], 0xABCD1234)
                n = len(title.encode("utf-16-le")) // 2
                self.assertEqual(c["units"][n:], (0,) * (40 - n))

    def test_title_too_long(self):
        self.assertIn("at most 40", self.pack("--title", "y" * 41, expect_ok=False))
        self.assertIn("at most 40", self.pack("--title", "\U0001F3AE" * 21, expect_ok=False))


class ThunkTest(Packer, unittest.TestCase):
    def test_table(self):
        x = load(ENV["FIXTURE_XBE"])
        names = exports()
        _, _, thunks = x.decode()
        img = x.image()
        syms = nm_symbols(ENV["FIXTURE_ELF"])
        slots = sorted((min(a), n[len("kthunk_"):]) for n, a in syms.items() if n.startswith("kthunk_"))
        self.assertEqual([n for _, n in slots],
                         ["DbgPrint", "HalReturnToFirmware", "InterlockedIncrement", "KeQuerySystemTime",
                          "KeTickCount", "RtlSprintf"])
        self.assertEqual(slots[0][0], thunks)
        for i, (addr, name) in enumerate(slots):
            self.assertEqual(addr, thunks + 4 * i)
            self.assertEqual(img.dword(addr), 0x80000000 | names[name], name)
        self.assertEqual(img.dword(thunks + 4 * len(slots)), 0)
        self.assertEqual(names["DbgPrint"], 8)
        self.assertEqual(img.dword(thunks), 0x80000008)

    def test_unknown_export(self):
        elf = self.path("bad.elf")
        subprocess.run(["objcopy", "--redefine-sym", "kthunk_KeTickCount=kthunk_NoSuchExport",
                        ENV["FIXTURE_ELF"], elf], check=True)
        self.assertIn("no kernel export named NoSuchExport", self.pack(elf=elf, expect_ok=False))

    def test_unlabelled_slot(self):
        elf = self.path("bad.elf")
        subprocess.run(["objcopy", "--strip-symbol", "kthunk_KeTickCount", ENV["FIXTURE_ELF"], elf], check=True)
        self.assertIn("has no kthunk_ label", self.pack(elf=elf, expect_ok=False))


class PlantTest(Packer, unittest.TestCase):
    def test_built_plants(self):
        x = load(ENV["FIXTURE_XBE"])
        img = x.image()
        want = {}
        with open(ENV["FIXTURE_PLANT"]) as f:
            for line in f:
                line = line.split("#", 1)[0].split()
                if line:
                    addr = int(line[0], 16)
                    for i, b in enumerate(bytes.fromhex("".join(line[1:]))):
                        want[addr + i] = b
        for addr, b in want.items():
            self.assertEqual(img.read(addr, 1)[0], b, "%08x" % addr)
        self.assertEqual(img.read(0x11A2B0, 21), bytes.fromhex("558BECCC") + bytes(12) + bytes.fromhex("8BFF558BEC"))
        plants = [s for s in x.sections if s["name"] == ".plant"]
        # Bytes less than a page apart share a section.
        self.assertEqual([(s["vaddr"], s["vsize"]) for s in plants],
                         [(0x11A2B0, 0x15), (0x2A0000, 0x802), (0x300000, 5)])
        for s in plants:
            self.assertEqual(s["flags"], 7)
        self.assertGreaterEqual(x.base + x.h["size_of_image"], 0x300005)

    def test_not_over_the_title(self):
        syms = nm_symbols(ENV["FIXTURE_ELF"])
        for name, section in (("fixture_plant_target", ".data"), ("title_main", ".text"),
                              ("fixture_bss", ".bss"), ("kthunk_DbgPrint", ".kthunk")):
            (addr,) = syms[name]
            with self.subTest(section=section):
                msg = self.pack("--plant", self.write("p.txt", "%x 5a5b\n" % (addr + 1)), expect_ok=False)
                self.assertIn("lies inside the title's section %s" % section, msg)

    def test_code_moved_out_of_the_way(self):
        x = load(ENV["CODE_AT_XBE"])
        self.assertEqual(x.section(".text")["vaddr"], 0x400000)
        self.assertEqual(x.decode()[1], 0x400000)
        img = x.image()
        self.assertEqual(img.read(0x12000, 4), bytes.fromhex("8BFF558B"))
        self.assertEqual(img.read(0x11A2B0, 4), bytes.fromhex("558BECCC"))
        self.assertEqual([s["vaddr"] for s in x.sections if s["name"] == ".plant"], [0x12000, 0x11A2B0])

    def test_many_sites_fit_in_64_sections(self):
        lines = ["0x%x cc\n" % (0x100000 + 0x10000 * i) for i in range(150)]
        x = xbe_read.Xbe(self.pack("--plant", self.write("p.txt", "".join(lines))))
        self.assertLessEqual(len(x.sections), 64)
        img = x.image()
        for i in range(150):
            self.assertEqual(img.read(0x100000 + 0x10000 * i, 1), b"\xcc")

    def test_bad_plant_files(self):
        cases = [
            ("0x200000 123\n", "odd number"),
            ("0x200000 12 zz\n", "not a hexadecimal digit"),
            ("0x200000\n", "no bytes"),
            ("0x200000 11\n0x200000 22\n", "two different bytes"),
            ("0x10010 90\n", "in the XBE headers"),
            ("0x8000 90\n", "in the XBE headers"),
            ("zz 90\n", "bad plant address"),
            ("0xFFFFEFFF 90 90\n", "bytes end above fffff000"),
        ]
        for text, msg in cases:
            with self.subTest(text=text):
                self.assertIn(msg, self.pack("--plant", self.write("p.txt", text), expect_ok=False))

    def test_same_byte_twice_is_fine(self):
        x = xbe_read.Xbe(self.pack("--plant", self.write("p.txt", "0x200000 11 22\n0x200001 22 33\n")))
        self.assertEqual(x.image().read(0x200000, 3), b"\x11\x22\x33")


class MalformedTest(Packer, unittest.TestCase):
    def test_truncated(self):
        full = self.pack()
        for n in (0, 375, 376, 0x348 + 20, len(full) - 1):
            with self.subTest(n=n):
                data = self.pack("--truncate", str(n))
                self.assertEqual(data, full[:n])
        self.assertIn("only", self.pack("--truncate", str(len(full) + 1), expect_ok=False))
        # Cut inside the section headers: the reader fails there.
        with self.assertRaisesRegex(ValueError, "section header out of file"):
            xbe_read.Xbe(self.pack("--truncate", str(0x348 + 56 + 10)))
        with self.assertRaisesRegex(ValueError, "not an XBE"):
            xbe_read.Xbe(self.pack("--truncate", "375"))

    def test_section_counts(self):
        x = xbe_read.Xbe(self.pack("--sections", "64"))
        self.assertEqual(x.h["section_count"], 64)
        self.assertEqual([s["name"] for s in x.sections[5:]], [".pad"] * 59)
        for s in x.sections[5:]:
            self.assertEqual((s["vsize"], s["raw_size"]), (0, 0))
        self.assertLessEqual(0x10000 + x.h["size_of_headers"], x.sections[0]["vaddr"])
        self.assertEqual(x.decode()[0], "retail")
        data = self.pack("--sections", "65")
        self.assertEqual(struct.unpack_from("<I", data, 0x11C)[0], 65)
        with self.assertRaisesRegex(ValueError, "too many sections"):
            xbe_read.Xbe(data)
        # All 65 headers are there all the same.
        self.assertLessEqual(0x348 + 65 * 56, struct.unpack_from("<I", data, 0x108)[0])
        self.assertIn("already has", self.pack("--sections", "3", expect_ok=False))

    def test_raw_past_end(self):
        data = self.pack("--raw-past-end", ".text")
        x = xbe_read.Xbe(data)
        t = x.section(".text")
        self.assertGreater(t["raw_address"] + min(t["raw_size"], t["vsize"]), len(data))
        self.assertLess(t["raw_address"], len(data))
        with self.assertRaisesRegex(ValueError, "past the end"):
            x.image()
        self.assertIn("no section .bss with raw data", self.pack("--raw-past-end", ".bss", expect_ok=False))

    def test_bad_ordinal(self):
        x = xbe_read.Xbe(self.pack("--bad-ordinal", "400"))
        _, _, thunks = x.decode()
        img = x.image()
        self.assertEqual(img.dword(thunks), 0x80000000 | 400)
        self.assertEqual(img.dword(thunks + 4), 0x80000000 | exports()["HalReturnToFirmware"])

    def test_no_thunk_terminator(self):
        x = xbe_read.Xbe(self.pack("--no-thunk-terminator"))
        _, _, thunks = x.decode()
        img = x.image()
        end = x.base + len(img.data)
        entries = [img.dword(a) for a in range(thunks, end, 4)]
        self.assertNotIn(0, entries)
        for e in entries:
            self.assertLessEqual(e & 0x7FFFFFFF, 378)
        self.assertEqual(entries[0], 0x80000008)
        self.assertEqual(end % 0x1000, 0)
        self.assertEqual(x.sections[-1]["name"], ".kthunk")

    def test_raw_larger_than_virtual(self):
        data = self.pack("--raw-larger", ".data:0x40")
        x = xbe_read.Xbe(data)
        d = x.section(".data")
        self.assertEqual(d["raw_size"], d["vsize"] + 0x40)
        extra = data[d["raw_address"] + d["vsize"]:d["raw_address"] + d["raw_size"]]
        self.assertEqual(extra, b"\xcc" * 0x40)
        # Default extra size.
        d = xbe_read.Xbe(self.pack("--raw-larger", ".data")).section(".data")
        self.assertEqual(d["raw_size"], d["vsize"] + 0x100)

    def test_raw_zero(self):
        x = xbe_read.Xbe(self.pack("--raw-zero", ".data"))
        d = x.section(".data")
        self.assertEqual(d["raw_size"], 0)
        (addr,) = nm_symbols(ENV["FIXTURE_ELF"])["fixture_data"]
        self.assertEqual(x.image().read(addr, 16), bytes(16))

    def test_other_base(self):
        x = xbe_read.Xbe(self.pack("--base", "0x1000"))
        self.assertEqual(x.h["base"], 0x1000)
        self.assertEqual(x.decode()[0], "retail")
        self.assertIn("overlap", self.pack("--base", "0x11000", "--sections", "64", expect_ok=False))
        self.assertIn("below the base", self.pack("--base", "0x20000", expect_ok=False))
        self.assertIn("page-aligned", self.pack("--base", "0x10010", expect_ok=False))


class CliTest(Packer, unittest.TestCase):
    def run_mkxbe(self, *args):
        return subprocess.run([MKXBE, *args], capture_output=True, text=True)

    def test_usage_and_bad_input(self):
        r = self.run_mkxbe()
        self.assertEqual(r.returncode, 2)
        self.assertIn("usage: mkxbe", r.stderr)
        self.assertEqual(self.run_mkxbe("--frobnicate", "a", "b").returncode, 2)
        self.assertEqual(self.run_mkxbe("--title").returncode, 2)
        out = self.path("o.xbe")
        r = self.run_mkxbe(self.path("missing.elf"), out)
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot open", r.stderr)
        r = self.run_mkxbe(self.write("x.elf", "not an elf at all, long enough to have a header...."), out)
        self.assertEqual(r.returncode, 1)
        self.assertIn("not an ELF file", r.stderr)
        self.assertFalse(os.path.exists(out))
        r = self.run_mkxbe("--title-id", "12g4", ENV["FIXTURE_ELF"], out)
        self.assertIn("bad title id", r.stderr)

    def test_host_elf_rejected(self):
        r = self.run_mkxbe("/bin/sh", self.path("o.xbe"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("not a little-endian 32-bit ELF", r.stderr)


class SymbolTest(Packer, unittest.TestCase):
    LINE = re.compile(r"^(\S{1,399}) = ([0-9a-f]+)$")

    def read_sym(self, path):
        out = {}
        with open(path) as f:
            for line in f:
                m = self.LINE.match(line.rstrip("\n"))
                self.assertIsNotNone(m, line)
                addr = int(m.group(2), 16)
                self.assertGreater(addr, 0xFFFF)
                out.setdefault(m.group(1), set()).add(addr)
        return out

    def test_built_symbol_file(self):
        got = self.read_sym(ENV["FIXTURE_SYM"])
        want = nm_symbols(ENV["FIXTURE_ELF"])
        self.assertEqual(got, want)
        for name in ["title_main", "test_done", "test_failed_done", "guest_entry", "fixture_function",
                     "fixture_asm_label", "fixture_local_label", "fixture_data", "fixture_bss",
                     "fixture_rdata", "kthunk_DbgPrint", "guest_call_checked"]:
            self.assertIn(name, got)
        # Sorted by address.
        with open(ENV["FIXTURE_SYM"]) as f:
            addrs = [int(line.split(" = ")[1], 16) for line in f]
        self.assertEqual(addrs, sorted(addrs))

    def test_entry_symbol(self):
        got = self.read_sym(ENV["FIXTURE_SYM"])
        self.assertEqual(got["guest_entry"], {xbe_read.read_elf(ENV["FIXTURE_ELF"])["entry"]})


if __name__ == "__main__":
    unittest.main()
