"""The miscellaneous kernel exports, DbgPrint and SHA-1/HMAC from titles run
with the real game program."""

import hashlib
import hmac
import re
import sys
import unittest

import movra_run


def run(title, *args):
    return movra_run.run_title(title, ["--hook", "test_done"] + list(args), symbols=True, timeout=60)


class MiscExports(unittest.TestCase):
    def test_checks_pass(self):
        r = run("misc_title")
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(r.summary()[1], 0, r.report())
        self.assertIn("XC_LANGUAGE 1", r.dbg_lines())
        self.assertIn("video flags 0", r.dbg_lines())
        self.assertIn("[krnl] DbgBreakPoint ignored\n", r.stdout)
        self.assertRegex(r.stdout, r"POC SUCCESS: reached test_done \([0-9a-f]{8}\) from [0-9a-f]{8} "
                                   r"\(test_finish\+0x[0-9a-f]+\) in t1\n")

    def test_language_and_widescreen(self):
        r = run("misc_title", "--language", "de", "--widescreen")
        self.assertEqual(r.returncode, 0, r.report())
        self.assertIn("[start] language: German (XC_LANGUAGE 3)\n", r.stdout)
        self.assertIn("XC_LANGUAGE 3", r.dbg_lines())
        self.assertIn("video flags 10000", r.dbg_lines())
        r = run("misc_title", "--language", "es")
        self.assertIn("[start] language: Spanish (XC_LANGUAGE 5)\n", r.stdout)
        self.assertIn("XC_LANGUAGE 5", r.dbg_lines())

    def test_fatal_stops(self):
        cases = [
            (1, r"\[fatal\] KeBugCheck\(dead\) \(caller [0-9a-f]{8} title_main\+0x[0-9a-f]+\)\n"),
            (2, r"\[fatal\] HalReturnToFirmware\(2\): title requested reboot/dashboard \(caller [0-9a-f]{8} "
                r"title_main\+0x[0-9a-f]+\)\n"),
            (3, r"\[fatal\] ExQueryNonVolatileSetting\(XC_MAX_ALL\) not implemented \(caller "),
        ]
        for kind, line in cases:
            with self.subTest(kind=kind):
                r = run("misc_title", "--skip", "misc_kind:0:%d" % kind)
                self.assertEqual(r.returncode, 3, r.report())
                self.assertRegex(r.stdout, line)
                self.assertNotIn("POC SUCCESS", r.stdout)


class DbgPrint(unittest.TestCase):
    def test_lines(self):
        r = run("misc_dbgprint")
        self.assertEqual(r.returncode, 0, r.report())
        long_text = "".join(chr(ord("a") + i % 26) for i in range(699))[:511]
        want = [
            "i64 123456789abcdef -2 18446744073709551615|100000000",
            "wide Gr\u00fc\u00dfe \u20ac|Gr\u00fc|Gr\u00fc\u00dfe \u20ac",
            "counted hello|Gr\u00fc\u00dfe|hello|",
            "ints -7 8 4294967295 beef BEEF 10|   42|42   |00042|+42| 42|007|0xff|010|-32768|2345",
            "strings abc|     abc|abc     |ab|ok|    z|(null)|00001A2B",
            "many 1 2 3 4 5 6 7 8 9 10 11 12",
            "refused before%nafter 7",
            "target 5a5a5a5a",
            "bad pointer (invalid)|(invalid)|(invalid)",
            "percent 100% %q",
            "no newline",
            "ends in newline",
            "",
            "crlf",   # (splitlines takes "\r\n" as one break)
            "nul ",   # a %c of 0 ends the text there, and the line gets its break
            long_text,
            "last",
            "0 passed, 0 failed",
        ]
        self.assertEqual(r.dbg_lines(), want, r.report())
        # a text that ends in a line break gets no second one
        self.assertIn("[dbg] ends in newline\n[dbg] \n[dbg] crlf\r\n[dbg] nul \n[dbg] " + long_text + "\n[dbg] last\n", r.log)


class GuestBuffers(unittest.TestCase):
    """Buffers with lengths the title gives, in exports that copy through them."""

    def test_statuses_without_a_fault(self):
        r = run("misc_buffers", "--no-default-skips")
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(r.summary()[1], 0, r.report())
        self.assertNotIn("===", r.stdout)

    def test_exports_without_a_status_stop(self):
        cases = [
            (1, "HalReadWritePCISpace: guest buffer 00001000\\+10 is not writable"),
            (2, "XcSHAUpdate: guest buffer [0-9a-f]{8}\\+7fffffff is not readable"),
        ]
        for kind, message in cases:
            with self.subTest(kind=kind):
                r = run("misc_buffers", "--no-default-skips", "--skip", "buffer_kind:0:%d" % kind)
                self.assertEqual(r.returncode, 3, r.report())
                self.assertRegex(r.stdout, r"\[fatal\] %s \(caller [0-9a-f]{8} title_main\+0x[0-9a-f]+\)\n" % message)
                self.assertIn("--- last ", r.stdout)
                self.assertNotIn("===", r.stdout + r.stderr)

    def test_report_of_last_resort_names_the_module_and_the_calls(self):
        # RtlInitAnsiString's text runs into unmapped memory inside the C library.
        r = run("misc_buffers", "--no-default-skips", "--skip", "buffer_kind:0:3")
        self.assertEqual(r.returncode, 139, r.report())
        self.assertRegex(r.stderr, r"\n=== unhandled exception c0000005 at [0-9a-f]{8} \(libc\.so\.6\+0x[0-9a-f]+\), "
                                   r"thread \d+ ===\n")
        calls = r.stdout[r.stdout.index("--- last "):].splitlines()
        self.assertRegex(calls[0], r"^--- last \d+ kernel calls \(oldest first\) ---$")
        self.assertRegex(calls[-1], r"^  t1 RtlInitAnsiString\([0-9a-f]+, [0-9a-f]+, 0, 0\) from [0-9a-f]{8}$")
        self.assertIn("RtlInitAnsiString(", r.log)


def xorshift(state):
    while True:
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        yield state


class Crypto(unittest.TestCase):
    def test_against_hashlib_and_hmac(self):
        r = run("misc_crypto")
        self.assertEqual(r.returncode, 0, r.report())
        got = {}
        for line in r.dbg_lines():
            m = re.match(r"^(sha|hmac) (\d+) ([0-9a-f]{40})$", line)
            if m:
                got[(m.group(1), int(m.group(2)))] = m.group(3)
        self.assertEqual(len(got), 2000, r.report())
        rng = xorshift(0x2545F491)
        nxt = lambda: next(rng)
        long_keys = several_pieces = 0
        for c in range(1000):
            n = c if c < 140 else nxt() % 1200
            data = bytes(nxt() & 0xFF for _ in range(n))
            pieces = nxt() % 5
            done = 0
            for _ in range(pieces):
                done += nxt() % (n - done + 1)
            several_pieces += pieces > 0 and 0 < done < n
            self.assertEqual(got[("sha", c)], hashlib.sha1(data).hexdigest(), "case %d" % c)
            k = nxt() % 101
            key = bytes(nxt() & 0xFF for _ in range(k))
            n1 = nxt() % 300
            n2 = 0 if nxt() % 3 == 0 else nxt() % 400
            d1 = bytes(nxt() & 0xFF for _ in range(n1))
            d2 = bytes(nxt() & 0xFF for _ in range(n2))
            long_keys += k > 64
            # XcHMAC uses the first 64 key bytes of a longer key (not its hash)
            want = hmac.new(key[:64], d1 + d2, hashlib.sha1).hexdigest()
            self.assertEqual(got[("hmac", c)], want, "case %d" % c)
        self.assertGreater(long_keys, 100)
        self.assertGreater(several_pieces, 300)


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
