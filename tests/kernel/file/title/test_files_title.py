"""The files title end to end: the real game program maps the title's NT
paths to a prepared disc folder and hard-disk folder; the title checks what
the exports return and this script checks the host side. The escape run
traces every file system call with strace and shows that, while the title
tries its escape spellings, no path outside the two folders is touched.
Where ptrace is not permitted that one test reports itself skipped (exit
code 77 when nothing else ran)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import movra_run

SKIP = 77
STRINGS = b"Vantrels string table: 0123456789\n"
SAVE = b"Vantrels save, slot 1"
FLAGS = ["--hook", "test_done", "--no-default-skips"]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tree(root):
    """Every path below root with its kind and contents, links not followed."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            p = os.path.join(folder, name)
            rel = os.path.relpath(p, root)
            if os.path.islink(p):
                out[rel] = ("link", os.readlink(p))
            elif os.path.isdir(p):
                out[rel] = ("dir",)
            else:
                out[rel] = ("file", read(p))
    return out


def make_fixture(base):
    disc, hdd, outside = (os.path.join(base, n) for n in ("disc", "hdd", "outside"))
    os.makedirs(os.path.join(disc, "Data"))
    write(os.path.join(disc, "Data", "Strings.Bin"), STRINGS)
    many = os.path.join(disc, "Many")
    os.makedirs(os.path.join(many, "SubFolder"))
    for i in range(10):
        write(os.path.join(many, "Entry%02d.dat" % i), b"x" * i)
    write(os.path.join(many, "Notes.txt"), b"notes")
    os.makedirs(os.path.join(disc, "Empty"))
    os.makedirs(os.path.join(disc, "LongNames"))
    write(os.path.join(disc, "LongNames", "ThisIsALongFileName.txt"), b"long")
    os.makedirs(outside)
    write(os.path.join(outside, "secret"), b"top secret")
    # Host links inside the two folders that lead out.
    os.symlink("../outside", os.path.join(disc, "link-out"))
    os.symlink("../../outside/secret", os.path.join(disc, "Data", "secret-link"))
    os.makedirs(os.path.join(hdd, "partition1"))
    os.symlink("../../outside", os.path.join(hdd, "partition1", "evil"))
    os.symlink("../outside/secret", os.path.join(hdd, "partition3.img"))
    os.symlink("../outside", os.path.join(hdd, "partition4"))
    return disc, hdd, outside


def unescape(s):
    return re.sub(r"\\(.)", r"\1", s)


# An openat2 that the kernel holds beneath its folder, through no link.
_CONFINED = re.compile(r"^\d+\s+openat2\(\d+</[^<>]*>, \"[^\"]*\", \{[^}]*resolve=[^}]*\}")


def confined(line):
    m = _CONFINED.match(line)
    return bool(m) and "RESOLVE_BENEATH" in m.group(0) and "RESOLVE_NO_SYMLINKS" in m.group(0)


def trace_violations(text, roots):
    """Paths outside roots named by the calls between the two markers. A
    relative path of several components counts as inside only in an openat2
    from a folder inside, with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, and
    without a ".." component."""
    lines = text.splitlines()
    begin = next(i for i, l in enumerate(lines) if "escape-begin" in l)
    end = next(i for i, l in enumerate(lines) if "escape-end" in l)
    real_roots = [os.path.realpath(r) for r in roots] + [os.path.abspath(r) for r in roots]

    def inside(p):
        p = os.path.normpath(p)
        return any(p == r or p.startswith(r + "/") for r in real_roots)

    bad = []
    for line in lines[begin:end + 1]:
        at_cwd = "AT_FDCWD" in line
        rest = re.sub(r"AT_FDCWD<[^<>]*>", "AT_FDCWD", line)
        for m in re.finditer(r"\d+<(/[^<>]*)>", rest):
            if not inside(m.group(1)):
                bad.append((line, m.group(1)))
        for m in re.finditer(r'"((?:[^"\\]|\\.)*)"', rest):
            s = unescape(m.group(1))
            if s.startswith("/"):
                if not inside(s):
                    bad.append((line, s))
            elif s and (at_cwd or s == ".." or ("/" in s and not (confined(line) and ".." not in s.split("/")))):
                bad.append((line, s))
            if re.search(r"(^|/)(outside|etc|passwd)(/|$)", s):
                bad.append((line, s))
    return bad, end - begin


class FilesTitle(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="movra-files-")
        self.disc, self.hdd, self.outside = make_fixture(self.base)
        self.disc_before = tree(self.disc)
        self.outside_before = tree(self.outside)

    def tearDown(self):
        shutil.rmtree(self.base, ignore_errors=True)

    def run_files(self, wrapper=None):
        # Under a wrapper command (strace) the run is given more time.
        return movra_run.run_title("files", FLAGS + ["--hdd", self.hdd], symbols=True, disc=self.disc,
                                   timeout=120 if wrapper else 60, wrapper=wrapper)

    def check_host_side(self, r):
        self.assertEqual(r.returncode, 0, r.report())
        passed, failed = r.summary()
        self.assertEqual(failed, 0, r.report())
        # The save, in the game's spelling of each new component.
        part1 = os.path.join(self.hdd, "partition1")
        self.assertEqual(sorted(os.listdir(part1)), ["UDATA", "evil"])
        self.assertEqual(os.listdir(os.path.join(part1, "UDATA")), ["4d530004"])
        self.assertEqual(os.listdir(os.path.join(part1, "UDATA", "4d530004")), ["SaveMeta.xbx"])
        self.assertEqual(read(os.path.join(part1, "UDATA", "4d530004", "SaveMeta.xbx")), SAVE)
        # The bare partition: a sparse image of the partition's size.
        st = os.stat(os.path.join(self.hdd, "partition2.img"))
        self.assertEqual(st.st_size, 786432000)
        self.assertLess(st.st_blocks * 512, 1 << 20)
        # Nothing on the disc and nothing outside changed; no other partition appeared.
        self.assertEqual(tree(self.disc), self.disc_before)
        self.assertEqual(tree(self.outside), self.outside_before)
        self.assertEqual(sorted(os.listdir(self.hdd)),
                         ["partition1", "partition2.img", "partition3.img", "partition4"])
        # Enumeration against the host's own listing.
        lines = r.dbg_lines()
        entries = [re.match(r"dir entry: (.*) \(attributes (\d+)\)$", l) for l in lines]
        entries = {m.group(1): int(m.group(2)) for m in entries if m}
        many = os.path.join(self.disc, "Many")
        self.assertEqual(sorted(entries), sorted(os.listdir(many)))
        for name, attributes in entries.items():
            self.assertEqual(attributes, 16 if os.path.isdir(os.path.join(many, name)) else 128, name)
        # Times and volume sizes from the host.
        mtime = int(os.stat(os.path.join(self.disc, "Data", "Strings.Bin")).st_mtime)
        self.assertIn("attributes: write time %016x" % (mtime * 10000000 + 116444736000000000), lines)
        v = os.statvfs(self.hdd)
        total = v.f_blocks * v.f_frsize
        units = 0x7FFFFFF if total >= 1 << 41 else total // 16384
        m = next(re.match(r"volume: total (\d+) free (\d+) units$", l) for l in lines if l.startswith("volume:"))
        self.assertEqual(int(m.group(1)), units & 0xFFFFFFFF)
        self.assertLessEqual(int(m.group(2)), int(m.group(1)))
        m = next(re.match(r"escape spellings tried: (\d+)$", l) for l in lines if l.startswith("escape"))
        self.assertGreaterEqual(int(m.group(1)), 20)
        self.assertFalse([l for l in lines if l.startswith("escape opened") or l.startswith("escape created")])

    def test_trace_checker_sees_outside_paths(self):
        d, h = self.disc, self.hdd
        lines = ['1 newfstatat(3<%s>, "escape-begin", 0xffd0, AT_SYMLINK_NOFOLLOW) = -1 ENOENT' % d,
                 '1 openat(AT_FDCWD<%s>, "%s/Data", O_RDONLY|O_DIRECTORY) = 4<%s/Data>' % (self.base, d, d),
                 '1 openat(4<%s/Data>, "Strings.Bin", O_RDONLY) = 5<%s/Data/Strings.Bin>' % (d, d),
                 '1 mkdirat(3<%s>, "x", 0777) = 0' % h,
                 '1 openat2(3<%s>, "Data/Strings.Bin", {flags=O_RDONLY|O_CLOEXEC, '
                 'resolve=RESOLVE_NO_SYMLINKS|RESOLVE_BENEATH}, 24) = 5<%s/Data/Strings.Bin>' % (d, d),
                 '1 newfstatat(3<%s>, "escape-end", 0xffd0, 0) = -1 ENOENT' % d]
        self.assertEqual(trace_violations("\n".join(lines), [d, h])[0], [])
        wrong = ['1 openat(AT_FDCWD<%s>, "%s/secret", O_RDONLY) = 5<%s/secret>' % (d, self.outside, self.outside),
                 '1 openat(3<%s>, "../outside", O_RDONLY) = -1 ENOENT' % d,
                 '1 openat(3<%s>, "a/b", O_RDONLY) = -1 ENOENT' % d,
                 '1 openat(AT_FDCWD<%s>, "relative", O_RDONLY) = -1 ENOENT' % d,
                 '1 newfstatat(7<%s>, "secret", 0xffd0, 0) = 0' % self.outside,
                 '1 openat(3<%s>, "link-out", O_RDONLY) = 6</etc>' % d,
                 '1 openat2(3<%s>, "Data/x", {flags=O_RDONLY, resolve=RESOLVE_NO_SYMLINKS}, 24) = -1 ENOENT' % d,
                 '1 openat2(3<%s>, "Data/x", {flags=O_RDONLY, resolve=RESOLVE_BENEATH}, 24) = -1 ENOENT' % d,
                 '1 openat2(3<%s>, "Data/../x", {flags=O_RDONLY, resolve=RESOLVE_NO_SYMLINKS|RESOLVE_BENEATH}, 24)'
                 ' = -1 EXDEV' % d,
                 '1 openat2(7<%s>, "a/b", {flags=O_RDONLY, resolve=RESOLVE_NO_SYMLINKS|RESOLVE_BENEATH}, 24)'
                 ' = -1 ENOENT' % self.outside,
                 '1 openat2(AT_FDCWD<%s>, "a/b", {flags=O_RDONLY, resolve=RESOLVE_NO_SYMLINKS|RESOLVE_BENEATH}, 24)'
                 ' = -1 ENOENT' % d]
        for w in wrong:
            bad, _ = trace_violations("\n".join([lines[0], w, lines[-1]]), [d, h])
            self.assertNotEqual(bad, [], w)

    def test_files(self):
        r = self.run_files()
        self.check_host_side(r)
        self.assertIn("[file] not found '\\??\\D:\\escape-begin' -> %s/escape-begin" % self.disc, r.stdout)
        self.assertIn("[file] unmapped path '\\??\\D:\\..\\outside\\secret'", r.stdout)

    def test_escapes_under_strace(self):
        if subprocess.run(["strace", "-o", "/dev/null", "true"], capture_output=True).returncode != 0:
            self.skipTest("strace cannot trace here (ptrace not permitted)")
        trace = os.path.join(self.base, "trace.txt")
        r = self.run_files(["strace", "-f", "-y", "-s", "4096", "-e", "trace=%file", "-o", trace])
        self.check_host_side(r)
        bad, calls = trace_violations(read(trace).decode(errors="replace"), [self.disc, self.hdd])
        self.assertGreater(calls, 20)
        self.assertEqual(bad, [], "\n".join("%s  <- %s" % (p, l) for l, p in bad[:20]))


class NestedDiscTest(unittest.TestCase):
    """The disc folder inside the hard-disk folder (H/partition1/game), both
    named in other spellings: ./, doubled slashes, one relative and one
    absolute, a symbolic link on the way. The title's changes to the disc
    through \\Device\\Harddisk0\\Partition1\\game are refused in each."""

    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="movra-nested-")
        self.hdd = os.path.join(self.base, "H")
        self.game = os.path.join(self.hdd, "partition1", "game")
        os.makedirs(os.path.join(self.game, "Data"))
        write(os.path.join(self.game, "Data", "Strings.Bin"), b"disc text")
        os.symlink("H", os.path.join(self.base, "L"))
        self.before = tree(self.game)

    def tearDown(self):
        shutil.rmtree(self.base, ignore_errors=True)

    def run_nested(self, disc, hdd):
        folder = tempfile.mkdtemp(prefix="movra-run-", dir=self.base)
        program = movra_run.place_program(folder)
        _, xbe, sym = movra_run.title_paths("files_nested")
        argv = [program, xbe, disc, "--symbols", sym, "--hdd", hdd] + FLAGS
        env = dict(os.environ)
        env.pop("MOVRA_LOG_APPEND", None)
        # Relative folders are taken from the working folder, the fixture's base.
        p = subprocess.run(argv, cwd=self.base, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           errors="replace", timeout=60)
        with open(os.path.join(folder, "movra.log"), errors="replace") as f:
            log = f.read()
        shutil.rmtree(folder)
        return movra_run.RunResult(argv, p.returncode, p.stdout, p.stderr, log, folder, False)

    def test_disc_changes_refused_in_every_spelling(self):
        h, b = self.hdd, self.base
        spellings = [
            (os.path.join(h, ".", "partition1", "game"), h),
            (h + "//partition1//game//", h + "//"),
            (os.path.join("H", "partition1", "game"), h),
            (os.path.join(b, "L", "partition1", "game"), h),
            (self.game, os.path.join("L", ".")),
        ]
        for disc, hdd in spellings:
            r = self.run_nested(disc, hdd)
            self.assertEqual(r.returncode, 0, r.report())
            self.assertEqual(r.summary()[1], 0, r.report())
            self.assertEqual(tree(self.game), self.before, "disc %s, hdd %s" % (disc, hdd))
            self.assertEqual(read(os.path.join(h, "partition1", "UDATA", "save.dat")), b"saved")
            os.remove(os.path.join(h, "partition1", "UDATA", "save.dat"))


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIP if result.testsRun and len(result.skipped) == result.testsRun else 0)
