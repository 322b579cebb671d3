#!/usr/bin/python3
"""The runtime's audio start step, seen from titles run by the real program:
the backend chosen (SDL drivers set explicitly, since a headless machine
falls back silently), the WAV dump of the silent mix, checked with ffprobe,
the header at a watchdog stop, and the --fake-mmio heartbeat."""
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import unittest

import movra_run

FALLBACK = "[audio] falling back to the null backend (no sound output)"


def audio_lines(r):
    return [l for l in r.stdout.splitlines() if l.startswith("[audio]")]


class Dump(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="movra-audio-title-")
        self.wav = os.path.join(self.dir, "m.wav")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def header(self):
        with open(self.wav, "rb") as f:
            data = f.read()
        self.assertEqual(data[:4] + data[8:16] + data[36:40], b"RIFFWAVEfmt data")
        riff, = struct.unpack_from("<I", data, 4)
        size, = struct.unpack_from("<I", data, 40)
        return len(data), riff, size, data[44:]

    def test_null_output_dumps_the_silent_mix(self):
        r = movra_run.run_title("audio_wait", ["--hook", "test_done", "--audio", "null", "--audio-dump", self.wav],
                                symbols=True, env={"SDL_AUDIODRIVER": "dummy"})
        self.assertEqual(r.returncode, 0, r.report())
        lines = audio_lines(r)
        self.assertEqual(lines[:2], ["[audio] dumping the mix to " + self.wav, "[audio] backend: null"], r.report())
        m = re.fullmatch(r"\[audio\] dump: (\d+) frames \((\d+\.\d) s\)", lines[-1])
        self.assertTrue(m, r.report())
        frames = int(m.group(1))
        self.assertEqual(m.group(2), "%.1f" % (frames / 48000))
        self.assertGreater(frames, 12000)   # the title waits 1.2 s
        self.assertEqual(frames % 240, 0)
        self.assertIn(lines[-1], r.log)

        probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", self.wav],
                                          capture_output=True, text=True, check=True).stdout)["streams"][0]
        self.assertEqual((probe["codec_name"], probe["sample_rate"], probe["channels"]), ("pcm_s16le", "48000", 2))
        self.assertEqual(int(probe["duration_ts"]), frames)
        length, riff, size, samples = self.header()
        self.assertEqual(size, 4 * frames)
        self.assertEqual((length, riff), (44 + size, 36 + size))
        self.assertEqual(samples, bytes(size))   # nothing plays: silence

    def test_watchdog_stop_leaves_a_consistent_header(self):
        r = movra_run.run_title("start_spin", ["--watchdog", "2", "--audio", "null", "--audio-dump", self.wav])
        self.assertEqual(r.returncode, 4, r.report())
        length, riff, size, _ = self.header()
        self.assertGreater(size, 48000 * 4)
        self.assertEqual(size % 960, 0)
        self.assertEqual((length, riff), (44 + size, 36 + size))
        self.assertIn("[audio] dump: %d frames" % (size // 4), r.stdout)

    def test_unwritable_dump_is_reported_and_the_run_goes_on(self):
        path = os.path.join(self.dir, "no", "m.wav")
        r = movra_run.run_title("audio_wait", ["--hook", "test_done", "--audio", "null", "--audio-dump", path],
                                symbols=True)
        self.assertEqual(r.returncode, 0, r.report())
        self.assertIn(path + ": No such file or directory\n", r.stderr)
        self.assertEqual(audio_lines(r)[0], "[audio] backend: null")
        self.assertNotIn("[audio] dump", r.stdout)


class Start(unittest.TestCase):
    def run_wait(self, *args, env=None):
        r = movra_run.run_title("audio_wait", ["--hook", "test_done", *args], symbols=True, env=env)
        self.assertEqual(r.returncode, 0, r.report())
        return r

    def test_sdl_dummy_driver(self):
        r = self.run_wait(env={"SDL_AUDIODRIVER": "dummy"})
        self.assertEqual(audio_lines(r), [
            "[audio] SDL2 device open (driver dummy, 48000 Hz stereo)",
            "[audio] backend: sdl",
            "[audio] 3D sound-effect volume: 0.0 dB",
            "[audio] xact controls: on",
        ], r.report())

    def test_sigint_and_sigterm_end_the_run_in_order(self):
        # The present step takes both: the run ends as a closed window does,
        # with exit 0, the finished WAV header and the exit lines, whatever the
        # backend (SDL's own handlers would turn them into a quit event that
        # only an SDL window reads).
        tmp = tempfile.TemporaryDirectory(prefix="movra-audio-quit-")
        self.addCleanup(tmp.cleanup)
        for sig in (signal.SIGTERM, signal.SIGINT):
            wav = os.path.join(tmp.name, "s%d.wav" % sig)
            r = movra_run.run_title("start_spin", ["--watchdog", "3", "--audio", "sdl", "--audio-dump", wav],
                                    signal_on=("[dbg] spinning", sig))
            self.assertEqual(r.returncode, 0, r.report())
            self.assertIn("[d3d] exit: window closed", r.stdout.splitlines(), r.report())
            with open(wav, "rb") as f:
                data = f.read()
            riff, = struct.unpack_from("<I", data, 4)
            size, = struct.unpack_from("<I", data, 40)
            self.assertEqual((len(data), riff), (44 + size, 36 + size), r.report())

    def test_without_the_present_step_sigint_and_sigterm_end_at_once(self):
        # No tick carries an orderly end out: both keep their default action.
        # SDL_NO_SIGNAL_HANDLERS=0 gets SDL's handling back, which swallows
        # them here until the watchdog.
        for sig in (signal.SIGTERM, signal.SIGINT):
            r = movra_run.run_title("start_spin", ["--watchdog", "3", "--audio", "sdl", "--no-hle-d3d"],
                                    signal_on=("[audio] backend: sdl", sig))
            self.assertEqual(r.returncode, -sig, r.report())
        r = movra_run.run_title("start_spin", ["--watchdog", "3", "--audio", "sdl", "--no-hle-d3d"],
                                env={"SDL_NO_SIGNAL_HANDLERS": "0"}, signal_on=("[audio] backend: sdl", signal.SIGTERM))
        self.assertEqual(r.returncode, 4, r.report())

    def test_unknown_sdl_driver_falls_back_to_null(self):
        r = self.run_wait("--audio", "sdl", env={"SDL_AUDIODRIVER": "bogus"})
        lines = audio_lines(r)
        self.assertRegex(lines[0], r"^\[audio\] SDL audio init: .*bogus", r.report())
        self.assertEqual(lines[1:3], [FALLBACK, "[audio] backend: null"], r.report())
        self.assertIn(FALLBACK, r.log)

    def test_levels_and_controls(self):
        r = self.run_wait("--audio", "null", "--sfx-3d-volume", "-6.5", "--no-xact-controls")
        self.assertEqual(audio_lines(r), [
            "[audio] backend: null",
            "[audio] 3D sound-effect volume: -6.5 dB",
            "[audio] xact controls: off",
        ], r.report())

    def test_no_hle_audio_starts_nothing(self):
        r = self.run_wait("--no-hle-audio", "--audio-dump", "x.wav", env={"SDL_AUDIODRIVER": "dummy"})
        self.assertEqual(audio_lines(r), [], r.report())

    def test_fake_mmio_heartbeat(self):
        r = movra_run.run_title("audio_heartbeat", ["--hook", "test_done", "--fake-mmio", "--audio", "null"],
                                symbols=True)
        self.assertEqual(r.returncode, 0, r.report())
        self.assertIn("heartbeat 80 105", r.dbg_lines())
        self.assertNotIn("no APU heartbeat", r.stdout)


if __name__ == "__main__":
    unittest.main()
