"""The audio hook table installed in real runs: titles that hold the
supported build's entry bytes (planted from the runtime's own table), one
with a wrong byte at XACTEngineCreate, a symbol file that disagrees, the
call log of --audio-log and --trace, and checked calls of entries with 0, 4
and 32 argument bytes."""

import os
import re
import tempfile
import unittest

import movra_run

SUMMARY = "[hle] audio: %d of 51 XACT/DirectSound entry points replaced"
SKIP_BYTES = "[hle] skip %s at %08x: code does not match the expected entry bytes"


def run(title, args=(), **kw):
    return movra_run.run_title(title, ["--hook", "test_done", "--audio", "null"] + list(args), symbols=True, **kw)


def hle_lines(r):
    """The installer's lines (the reach probe's report follows them)."""
    return [l for l in r.stdout.splitlines() if l.startswith("[hle]") and not l.startswith(REPORT)]


REPORT = ("[hle] audio calls: ", "[hle] xact controls: ")


def dbg(r, prefix):
    found = [l[len(prefix):] for l in r.dbg_lines() if l.startswith(prefix)]
    return found[0] if len(found) == 1 else None


def volume_lines(r):
    return re.findall(r"^\[hle\] IXACTEngine_SetCategoryVolume\?\((\d), 2, 3\) -> 0 \[from [0-9a-f]{8}\](.*)$",
                      r.stdout, re.M)


class HookTitles(unittest.TestCase):
    def test_every_entry_planted_is_replaced(self):
        r = run("audio_hook_calls")
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(hle_lines(r), [SUMMARY % 51], r.report())
        self.assertIn(SUMMARY % 51 + "\n", r.log)
        # The checked calls of 0, 4 and 32 argument bytes passed: ESP and
        # the callee-saved registers came back as they were.
        self.assertEqual(r.summary(), (16, 0), r.report())
        self.assertEqual(dbg(r, "entry XACTEngineCreate: ")[:2], "e9", r.report())
        # The reach probe's report counts the calls.
        report = [l for l in r.stdout.splitlines() if l.startswith(REPORT)]
        self.assertEqual(report, [
            "[hle] audio calls: 9 total; XACTSetFileIoCallbacks?=1 IXACTEngine_SetCategoryVolume?=5 "
            "IXACTEngine_SetListenerOrientation?=1 DirectSoundUseFullHRTF=1 IDirectSoundBuffer_Lock=1",
            "[hle] xact controls: on, 0 set, 0 unmatched, 0 global"], r.report())

    def test_one_wrong_byte_skips_that_record(self):
        r = run("audio_hook_wrong")
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(hle_lines(r), [SKIP_BYTES % ("XACTEngineCreate", 0x3D01EC), SUMMARY % 50], r.report())
        self.assertEqual(dbg(r, "entry XACTEngineCreate: "), "53 56 33 f6 17", r.report())

    def test_no_hle_audio_installs_nothing(self):
        r = run("audio_hook_wrong", ["--no-hle-audio"])
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(hle_lines(r), [], r.report())
        self.assertIn("audio entries not replaced", r.dbg_lines())
        self.assertEqual(dbg(r, "entry XACTEngineCreate: "), "53 56 33 f6 17", r.report())

    def test_symbol_elsewhere_skips_its_record_and_a_question_mark_is_never_checked(self):
        _, _, sym = movra_run.title_paths("audio_hook_calls")
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "calls.sym")
            with open(sym) as f, open(path, "w") as out:
                out.write(f.read())
                out.write("XACTENG__XACTEngineCreate = 401000\n")            # elsewhere: skipped
                out.write("XACTENG__XACTEngineDoWork = 3d01ba\n")            # where the table has it
                out.write("XACTENG__XACTSetFileIoCallbacks = 402000\n")      # "?" record: never looked up
                out.write("XACTENG__XACTSetFileIoCallbacks? = 402000\n")
            r = movra_run.run_title("audio_hook_calls", ["--symbols", path, "--hook", "test_done", "--audio", "null"])
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(hle_lines(r), ["[hle] skip XACTEngineCreate: symbol at 00401000, table expects 003d01ec",
                                        SUMMARY % 50], r.report())
        self.assertEqual(dbg(r, "entry XACTEngineCreate: "), "53 56 33 f6 e8", r.report())

    def test_a_title_without_the_libraries_skips_every_record(self):
        r = movra_run.run_title("hello", ["--no-default-skips", "--audio", "null"], symbols=True)
        lines = hle_lines(r)
        self.assertEqual(len(lines), 52, r.report())
        self.assertEqual(lines[0], SKIP_BYTES % ("XACTEngineCreate", 0x3D01EC))
        self.assertEqual(lines[-1], SUMMARY % 0)

    def test_audio_log_limit(self):
        r = run("audio_hook_calls", ["--audio-log", "3"])
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(volume_lines(r), [("1", ""), ("2", ""), ("3", " (further calls not logged)")], r.report())
        self.assertRegex(r.stdout, r"\[hle\] DirectSoundUseFullHRTF\(\) -> 0 \[from [0-9a-f]{8}\]\n")
        self.assertRegex(r.stdout, r"\[hle\] XACTSetFileIoCallbacks\?\(1234\) -> 0 \[from [0-9a-f]{8}\]\n")
        self.assertIn("[hle] IXACTEngine_SetCategoryVolume?(3, 2, 3)", r.log)
        # --trace logs 32 calls of each; without either, none.
        r = run("audio_hook_calls", ["--trace"])
        self.assertEqual([n for n, _ in volume_lines(r)], ["1", "2", "3", "4", "5"], r.report())
        self.assertNotIn("further calls", r.stdout)
        r = run("audio_hook_calls")
        self.assertEqual(volume_lines(r), [], r.report())
        r = run("audio_hook_calls", ["--trace", "--audio-log", "0"])
        self.assertEqual(volume_lines(r), [], r.report())


if __name__ == "__main__":
    unittest.main()
