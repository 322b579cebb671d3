"""The XAPI input hooks installed in real runs: titles that hold the supported
build's ten XAPI entries (planted from the runtime's own table), one of them
with a wrong byte, symbol files that agree or not, the call log, vibration
off, and ports plugged in and out by the input script while a title polls
them frame by frame. Every call a title makes is checked for the bytes it
pops and for EBX, ECX, EDX, ESI, EDI and EBP kept."""

import os
import re
import tempfile
import unittest

import movra_run

SUMMARY = "[input] %d of 10 XAPI input entry points replaced (gamepads in ports 0-3; port 0 always connected)"
NAMES = ["XInitDevices", "XGetDevices", "XGetDeviceChanges", "XGetDeviceEnumerationStatus", "XInputOpen",
         "XInputClose", "XInputGetCapabilities", "XInputGetState", "XInputSetState", "XInputPoll"]
# The installer's lines: its skips and its summary.
INSTALLER = re.compile(r"^\[input\] (skip |\d+ of 10 XAPI input entry points replaced)")


def symbols(name):
    """The title's symbols as a dict."""
    out = {}
    with open(movra_run.title_paths(name)[2]) as f:
        for line in f:
            k, _, v = line.partition(" = ")
            out[k.strip()] = int(v, 16)
    return out


def input_lines(r):
    return [l for l in r.stdout.splitlines() if l.startswith("[input]")]


def installer_lines(r):
    return [l for l in input_lines(r) if INSTALLER.match(l)]


class XapiTitles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="xapi-titles-")

    def agreeing_symbols(self, title):
        """The title's symbol file with XAPILIB__XInitDevices where the table
        has it (the guest library holds a function of that name elsewhere)."""
        path = os.path.join(self.dir, title + ".sym")
        with open(movra_run.title_paths(title)[2]) as f, open(path, "w") as out:
            for line in f:
                if not line.startswith("XAPILIB__XInitDevices "):
                    out.write(line)
            out.write("XAPILIB__XInitDevices = 409863\n")
        return path

    def run_calls(self, title="xapi_calls", args=()):
        return movra_run.run_title(title, ["--symbols", self.agreeing_symbols(title), "--hook", "test_done"]
                                   + list(args))

    def assert_passed(self, r):
        self.assertEqual(r.returncode, 0, r.report())
        summary = r.summary()
        self.assertTrue(summary and summary[0] > 0 and summary[1] == 0, r.report())

    def test_every_entry_planted_is_replaced(self):
        r = self.run_calls()
        self.assert_passed(r)
        self.assertEqual(installer_lines(r), [SUMMARY % 10], r.report())
        self.assertEqual([l for l in r.dbg_lines() if l.startswith(("replaced ", "kept "))],
                         ["replaced " + n for n in NAMES], r.report())
        # XInitDevices is replaced, so the default skip stays out.
        self.assertNotIn("[load] skip XAPILIB__XInitDevices", r.stdout)
        self.assertIn("XInputOpen port 1 -> 0", r.dbg_lines())
        self.assertIn("XInputSetState -> 997, feedback done", r.dbg_lines())
        self.assertIn("state packet 0", r.dbg_lines())

    def test_one_wrong_byte_skips_xinputgetstate(self):
        r = self.run_calls("xapi_wrong")
        self.assert_passed(r)
        self.assertEqual(installer_lines(r), ["[input] skip XInputGetState at 0040a54f: unexpected entry bytes",
                                              SUMMARY % 9], r.report())
        self.assertIn("kept XInputGetState: 53 56 33 db 00", r.dbg_lines())
        self.assertEqual(len([l for l in r.dbg_lines() if l.startswith("replaced ")]), 9, r.report())

    def test_a_symbol_elsewhere_skips_the_record_and_keeps_the_default_skip(self):
        # The title's own symbols put XAPILIB__XInitDevices in the guest library.
        at = symbols("xapi_calls")["XAPILIB__XInitDevices"]
        r = movra_run.run_title("xapi_calls", ["--hook", "test_done"], symbols=True)
        self.assert_passed(r)
        self.assertEqual(installer_lines(r), [
            "[input] skip XInitDevices: symbol at %08x, table expects 00409863" % at, SUMMARY % 9], r.report())
        self.assertIn("[load] skip XAPILIB__XInitDevices at %08x (returns 0, pops 8 bytes)" % at, r.stdout)
        self.assertIn("kept XInitDevices: 55 8d 6c 24 90", r.dbg_lines())

    def test_no_hle_input_installs_nothing(self):
        r = self.run_calls(args=["--no-hle-input"])
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(r.summary(), (0, 0), r.report())   # it calls nothing kept
        self.assertEqual(input_lines(r), [], r.report())
        self.assertEqual(len([l for l in r.dbg_lines() if l.startswith("kept ")]), 10, r.report())
        self.assertIn("[load] skip XAPILIB__XInitDevices at ", r.stdout)

    def test_no_rumble_still_pends_and_marks_the_feedback_done(self):
        r = self.run_calls(args=["--no-rumble"])
        self.assert_passed(r)
        self.assertEqual(input_lines(r), ["[input] controller vibration off", SUMMARY % 10], r.report())
        self.assertIn("XInputSetState -> 997, feedback done", r.dbg_lines())

    def test_trace_logs_the_first_32_calls_of_each_record(self):
        r = self.run_calls(args=["--trace"])
        self.assert_passed(r)
        # Every call comes from the guest library's checked-call trampoline.
        at = symbols("xapi_calls")["guest_call_checked"]
        callers = set()
        for l in input_lines(r):
            m = re.match(r"\[input\] \w+\(.*\) -> [0-9a-f]+ \[from ([0-9a-f]{8})\]$", l)
            if m:
                callers.add(int(m.group(1), 16))
        self.assertEqual(len(callers), 1, r.report())
        self.assertTrue(0 < callers.pop() - at < 0x100, r.report())
        self.assertRegex(r.stdout, r"\n\[input\] XInputOpen\(40954c, 1, 0, 0\) -> 0 \[from [0-9a-f]{8}\]\n")
        self.assertRegex(r.stdout, r"\n\[input\] XGetDeviceEnumerationStatus\(\) -> 0 \[from [0-9a-f]{8}\]\n")
        self.assertRegex(r.stdout, r"\n\[input\] XInputSetState\([0-9a-f]+, [0-9a-f]+\) -> 3e5 \[from ")
        self.assertRegex(r.stdout, r"\n\[input\] XInputGetState\(0, [0-9a-f]+\) -> 48f \[from ")
        handle = [l[len("handle "):] for l in r.dbg_lines() if l.startswith("handle ")][0].lstrip("0")
        polls = [l for l in input_lines(r) if l.startswith("[input] XInputPoll(%s)" % handle)]
        self.assertEqual(len(polls), 32, r.report())   # the first 32 of its 42 calls, all with the handle
        self.assertNotIn("[input] XInputPoll(0)", r.stdout)   # the 41st
        # Without --trace (or with --quiet after it) no call is logged.
        for args in ([], ["--trace", "--quiet"]):
            r = self.run_calls(args=args)
            self.assertEqual(installer_lines(r), input_lines(r), r.report())

    def test_ports_plugged_and_pulled_by_the_input_script(self):
        host = os.environ.get("MOVRA_XAPI_HOST")
        self.assertTrue(host, "MOVRA_XAPI_HOST names the game program with a frame count")
        r = movra_run.run_title("xapi_unplug", [
            "--hook", "test_done", "--input-script", "2:p2/plug,3:p2/a:2,5:p2/unplug,7:p2/plug,8:p2/unplug"],
            symbols=True, program=host)
        self.assert_passed(r)
        self.assertIn("[d3d] 1 of 80 D3D8 entry points replaced", r.stdout)
        self.assertEqual([l for l in input_lines(r) if " script " in l], [
            "[input] frame 2: script p2/plug",
            "[input] frame 3: script p2/a",
            "[input] frame 5: script p2/released",
            "[input] frame 5: script p2/unplug",
            "[input] frame 7: script p2/plug",
            "[input] frame 8: script p2/unplug",
        ], r.report())
        dbg = r.dbg_lines()
        self.assertIn("frame 2: XGetDeviceChanges -> 1, insertions 4, removals 0", dbg)
        self.assertIn("frame 3: XInputGetState -> 0, packet 1, a 255", dbg)
        self.assertIn("frame 5: XInputGetState -> 1167", dbg)
        self.assertIn("frame 5: XGetDeviceChanges -> 1, insertions 0, removals 4", dbg)
        self.assertIn("frame 8: XGetDeviceChanges -> 0, insertions 0, removals 0", dbg)


if __name__ == "__main__":
    unittest.main()
