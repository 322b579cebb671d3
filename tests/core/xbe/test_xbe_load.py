"""The loader's cases run by the real program: each title is started from a
private copy of TheVantrels and libmovra-core.so (so runs in parallel never
share movra.log), its output is checked against an independent reading of
the XBE file, and the mapped image is read back through /proc/PID/mem while
the process is stopped."""

import os
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import movra_run

BIN = movra_run.bin_dir()
TITLES = movra_run.titles_dir()
KEYS = [("retail", 0xA8FC57AB, 0x5B6D40B6), ("debug", 0x94859D4B, 0xEFB1F152), ("sega", 0x40B5C16E, 0x2290059D)]


def u32(b, off):
    return struct.unpack_from("<I", b, off)[0]


class XbeFile:
    """The fields the loader reads, read here on their own."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        self.base, self.soh, self.soi = u32(d, 0x104), u32(d, 0x108), u32(d, 0x10C)
        self.count, table = u32(d, 0x11C), u32(d, 0x120)
        self.sections = []
        for i in range(min(self.count, 64)):
            h = table - self.base + 56 * i
            flags, va, vs, raw, rs, name_at = struct.unpack_from("<6I", d, h)
            n = name_at - self.base
            name = d[n:d.index(b"\0", n)].decode() if 0 <= n < len(d) else ""
            self.sections.append(dict(name=name, va=va, vs=vs, raw=raw, rs=rs))
        self.key = None
        for name, ek, tk in KEYS:
            e, t = u32(d, 0x128) ^ ek, u32(d, 0x158) ^ tk
            if self.base <= e < self.base + self.soi and self.base <= t < self.base + self.soi:
                self.key, self.entry, self.thunks = name, e, t
                break

    def section(self, name):
        return next(s for s in self.sections if s["name"] == name)

    def mapped_end(self):
        end = max([self.base + self.soi] + [s["va"] + s["vs"] for s in self.sections])
        return self.base + ((end - self.base + 0xFFF) & ~0xFFF)

    def image_line(self):
        return "[load] image %08x-%08x, %u sections, entry %08x (%s key), thunks at %08x" % (
            self.base, self.mapped_end(), self.count, self.entry, self.key, self.thunks)


def title(name):
    return os.path.join(TITLES, name, "default.xbe")


class Run:
    """Runs TheVantrels on an XBE until it exits or has started the title;
    a started process is stopped, offered to `inspect`, then killed."""

    def __init__(self, xbe, inspect=None, timeout=20):
        self.dir = tempfile.mkdtemp(prefix="xbe_load_")
        try:
            for f in ("TheVantrels", "libmovra-core.so"):
                shutil.copy2(os.path.join(BIN, f), self.dir)
            disc = os.path.join(self.dir, "disc")
            os.mkdir(disc)
            err_path = os.path.join(self.dir, "stderr")
            with open(err_path, "wb") as err:
                p = subprocess.Popen([os.path.join(self.dir, "TheVantrels"), xbe, disc, "--no-hle-d3d", "--no-hle-audio"],
                                     stdout=subprocess.PIPE, stderr=err, cwd=self.dir)
            out = b""
            started = False
            deadline = time.monotonic() + timeout
            while not started and time.monotonic() < deadline:
                ready, _, _ = select.select([p.stdout], [], [], 0.2)
                if ready:
                    chunk = os.read(p.stdout.fileno(), 65536)
                    if not chunk:
                        break
                    out += chunk
                    started = b"starting the title's entry thread" in out
            self.started = started
            self.memory = None
            if p.poll() is None:
                if started and inspect:
                    os.kill(p.pid, signal.SIGSTOP)
                    with open("/proc/%d/maps" % p.pid) as f:
                        self.maps = f.read()
                    with open("/proc/%d/mem" % p.pid, "rb", buffering=0) as mem:
                        self.memory = inspect(lambda a, n: Run.read(mem, a, n))
                p.kill()
            self.code = p.wait()
            out += p.stdout.read()
            p.stdout.close()
            self.out = out.decode(errors="replace")
            with open(err_path, "rb") as f:
                self.err = f.read().decode(errors="replace")
            with open(os.path.join(self.dir, "movra.log"), "rb") as f:
                self.log = f.read().decode(errors="replace")
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)

    @staticmethod
    def read(mem, address, n):
        """The bytes, or None when the range cannot be read."""
        try:
            mem.seek(address)
            return mem.read(n)
        except OSError:
            return None

    def lines(self):
        return self.out.splitlines()

    def perms(self, address):
        """The permissions of the mapping holding the address ("" when free)."""
        for line in self.maps.splitlines():
            lo, hi = (int(v, 16) for v in line.split()[0].split("-"))
            if lo <= address < hi:
                return line.split()[1]
        return ""


class KeysTest(unittest.TestCase):
    def test_each_key_pair_names_itself(self):
        for key in ("retail", "debug", "sega"):
            x = XbeFile(title("xbe_" + key))
            self.assertEqual(x.key, key)
            r = Run(title("xbe_" + key))
            self.assertTrue(r.started, r.out + r.err)
            self.assertIn(x.image_line(), r.lines())
            self.assertIn(x.image_line() + "\n", r.log)
            self.assertIn("[start] loader header not restored (exe base 08048000, XBE %08x-%08x)" % (x.base, x.base + x.soi),
                          r.lines())


class SectionsTest(unittest.TestCase):
    def test_64_sections_are_accepted(self):
        x = XbeFile(title("xbe_sections64"))
        self.assertEqual(x.count, 64)
        r = Run(title("xbe_sections64"))
        self.assertTrue(r.started, r.out + r.err)
        self.assertIn(x.image_line(), r.lines())

    def test_65_sections_are_too_many(self):
        path = title("xbe_sections65")
        self.assertEqual(u32(open(path, "rb").read(), 0x11C), 65)
        r = Run(path)
        self.assertEqual(r.code, 1)
        self.assertIn("%s: too many sections\n" % path, r.err)
        self.assertNotIn("[load] image", r.out)


class RefusalsTest(unittest.TestCase):
    def test_375_bytes_is_not_an_xbe(self):
        path = title("xbe_short")
        self.assertEqual(os.path.getsize(path), 375)
        r = Run(path)
        self.assertEqual(r.code, 1)
        self.assertIn("%s: not an XBE\n" % path, r.err)

    def test_raw_data_past_the_end_is_refused(self):
        path = title("xbe_raw_past_end")
        x = XbeFile(path)
        i, s = next((i, s) for i, s in enumerate(x.sections) if s["name"] == ".data")
        self.assertGreater(s["raw"] + s["rs"], len(x.data))
        r = Run(path)
        self.assertEqual(r.code, 1)
        self.assertIn("%s: section %d raw data out of file\n" % (path, i), r.err)
        self.assertNotIn("[load] image", r.out)


    def test_image_in_the_arena_or_the_window_is_refused(self):
        # Thread stacks and contiguous memory would later be placed over it.
        for name, base, what, lo, hi in [("xbe_in_arena", 0x10000000, "guest arena", 0x10000000, 0x70000000),
                                         ("xbe_in_window", 0x80010000, "contiguous window", 0x80000000, 0x88000000)]:
            x = XbeFile(title(name))
            self.assertEqual(x.base, base)
            r = Run(title(name))
            self.assertEqual(r.code, 1, r.out + r.err)
            line = "cannot map XBE image at %08x (+%x): it overlaps the %s (%08x-%08x)\n" % (
                base, x.mapped_end() - base, what, lo, hi)
            self.assertIn(line, r.err)
            self.assertIn(line, r.log)
            self.assertNotIn("[load] image", r.out)

    def test_large_file_that_is_no_xbe(self):
        # A disc image given by mistake: refused from its first bytes, at
        # once and without reading it in, also with little memory to spare.
        folder = tempfile.mkdtemp(prefix="xbe_load_")
        try:
            for f in ("TheVantrels", "libmovra-core.so"):
                shutil.copy2(os.path.join(BIN, f), folder)
            image = os.path.join(folder, "game.iso")
            with open(image, "wb") as f:
                f.write(b"MICROSOFT*XBOX*MEDIA")
                f.truncate(1536 << 20)

            def small_memory():
                resource.setrlimit(resource.RLIMIT_DATA, (256 << 20, 256 << 20))

            err_path = os.path.join(folder, "stderr")
            start = time.monotonic()
            with open(err_path, "wb") as err:
                p = subprocess.Popen([os.path.join(folder, "TheVantrels"), image, folder], cwd=folder,
                                     stdout=subprocess.DEVNULL, stderr=err, preexec_fn=small_memory)
                # Reaped here, for this one process's peak memory.
                _, status, usage = os.wait4(p.pid, 0)
            elapsed = time.monotonic() - start
            with open(err_path, "rb") as f:
                text = f.read()
            self.assertEqual(os.waitstatus_to_exitcode(status), 1, text)
            self.assertIn(("%s: not an XBE\n" % image).encode(), text)
            self.assertLess(elapsed, 0.5)
            self.assertLess(usage.ru_maxrss, 128 << 10, "peak resident KB")
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def snapshot(x):
    """Reads the headers and every section's virtual range, and the page
    after the image end."""
    def inspect(read):
        got = {"headers": read(x.base, x.soh)}
        for s in x.sections:
            got[s["name"]] = read(s["va"], (s["vs"] + 0xFFF) & ~0xFFF if s["vs"] else 0)
        return got
    return inspect


class ContentsTest(unittest.TestCase):
    def check_image(self, x, mem, skip=(".kthunk",)):
        self.assertEqual(mem["headers"], x.data[:x.soh])
        for s in x.sections:
            if s["name"] in skip or not s["vs"]:
                continue
            got = mem[s["name"]]
            self.assertIsNotNone(got, s["name"])
            n = min(s["rs"], s["vs"])
            self.assertEqual(got[:n], x.data[s["raw"]:s["raw"] + n], s["name"])
            self.assertEqual(got[n:], bytes(len(got) - n), s["name"] + " beyond its raw data")

    def test_sections_in_place(self):
        x = XbeFile(title("xbe_retail"))
        r = Run(title("xbe_retail"), snapshot(x))
        self.assertIsNotNone(r.memory, r.out + r.err)
        self.check_image(x, r.memory)
        # The XBE magic in code stays as it is in the file.
        text = x.section(".text")
        self.assertIn(b"XBEH", x.data[text["raw"]:text["raw"] + text["rs"]])
        self.assertIn(b"XBEH", r.memory[".text"])
        self.assertEqual(r.perms(x.base), "rwxp")
        self.assertEqual(r.perms(x.mapped_end() - 1), "rwxp")
        self.assertEqual(r.perms(x.mapped_end()), "---p", "the page after the image is committed")
        self.assertNotEqual(r.memory[".data"][:0x140], bytes(0x140))

    def test_raw_size_larger_than_virtual_size(self):
        x = XbeFile(title("xbe_raw_larger"))
        s = x.section(".data")
        self.assertEqual(s["rs"], s["vs"] + 0x100)
        self.assertEqual(x.data[s["raw"] + s["vs"]:s["raw"] + s["rs"]], b"\xcc" * 0x100)
        self.assertLessEqual((s["vs"] & 0xFFF) + 0x100, 0x1000, "the check needs room in the page")
        r = Run(title("xbe_raw_larger"), snapshot(x))
        self.assertIsNotNone(r.memory, r.out + r.err)
        self.check_image(x, r.memory)
        page = r.memory[".data"]
        self.assertEqual(page[s["vs"]:s["vs"] + 0x100], bytes(0x100))

    def test_raw_size_zero(self):
        x = XbeFile(title("xbe_raw_zero"))
        s = x.section(".data")
        self.assertEqual(s["rs"], 0)
        r = Run(title("xbe_raw_zero"), snapshot(x))
        self.assertIsNotNone(r.memory, r.out + r.err)
        self.check_image(x, r.memory)
        self.assertEqual(r.memory[".data"], bytes(len(r.memory[".data"])))


class BaseTest(unittest.TestCase):
    def test_based_at_0x20000(self):
        x = XbeFile(title("xbe_base20"))
        self.assertEqual(x.base, 0x20000)
        r = Run(title("xbe_base20"), snapshot(x))
        self.assertTrue(r.started, r.out + r.err)
        self.assertIn(x.image_line(), r.lines())
        self.assertTrue(x.image_line().startswith("[load] image 00020000-"))
        self.assertIsNotNone(r.memory)
        self.assertEqual(r.memory["headers"][:4], b"XBEH")
        ContentsTest.check_image(self, x, r.memory)
        self.assertEqual(r.perms(x.base), "rwxp")
        self.assertEqual(r.perms(0x10000), "---p", "something was committed below the base")
        self.assertEqual(r.perms(x.base - 1), "---p", "something was committed below the base")

    def test_reaching_past_the_reserved_range(self):
        # The game program reserves 0x10000-0x715000; the rest is claimed on the way.
        x = XbeFile(title("xbe_high"))
        self.assertGreater(x.mapped_end(), 0x720000)
        r = Run(title("xbe_high"), snapshot(x))
        self.assertTrue(r.started, r.out + r.err)
        self.assertIn(x.image_line(), r.lines())
        self.assertIsNotNone(r.memory)
        ContentsTest.check_image(self, x, r.memory)
        for a in (x.base, 0x714000, 0x715000, 0x720000, x.mapped_end() - 1):
            self.assertEqual(r.perms(a), "rwxp", hex(a))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
