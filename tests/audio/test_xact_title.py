#!/usr/bin/python3
"""The XACT title played by the real program with --audio-dump: its three
cues (an in-memory PCM wave, an in-memory Xbox ADPCM wave, a PCM wave of a
bank streamed from the disc folder at -6.08 dB) must appear in the mix one
after the other, each exactly as the wave decodes here at the mixer's gain.

The ADPCM wave is decoded by the model of the block format in
xbox_adpcm.py, with the console's sums of shifted steps (which ffmpeg's IMA
decoder rounds otherwise). At unity gain the mix is the wave itself; at -608
hundredths of a decibel every sample is the wave's times 10^(-608/2000),
rounded to the nearest integer (within one step for the last bit of the
gain's single-precision power).

    test_xact_title.py BANKS_DIR
"""
import os
import shutil
import struct
import sys
import tempfile
import unittest

import numpy as np

import movra_run
from xbox_adpcm import block_model

BANKS = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tests/audio/xact_title_banks"

def adpcm_mono(path):
    with open(path, "rb") as f:
        return block_model(f.read(), 1, "shifts").reshape(-1)


def raw(name):
    return np.fromfile(os.path.join(BANKS, name), dtype="<i2").astype(np.int64)


class XactTitle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="movra-xact-title-")
        disc = os.path.join(cls.dir, "disc")
        os.mkdir(disc)
        shutil.copy(os.path.join(BANKS, "stream.xwb"), disc)
        cls.wav = os.path.join(cls.dir, "mix.wav")
        cls.result = movra_run.run_title("audio_xact", ["--hook", "test_done", "--audio", "null", "--audio-dump",
                                                     cls.wav, "--audio-log", "1"],
                                      symbols=True, disc=disc, timeout=60)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_title_passes(self):
        r = self.result
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(r.summary()[1], 0, r.report())
        self.assertIn("[hle] audio: 51 of 51 XACT/DirectSound entry points replaced", r.stdout)
        self.assertRegex(r.stdout, r"\[xact\] wave bank [0-9a-f]+: TitleWaves, 2 entries, in memory\n")
        self.assertRegex(r.stdout, r"\[xact\] wave bank [0-9a-f]+: StreamWaves, 1 entries, streamed\n")
        self.assertRegex(r.stdout, r"\[xact\] sound bank [0-9a-f]+: 3 cues, 3 entries, 2 wave bank names\n")
        self.assertNotIn("[audio] streamed wave bank", r.stdout)
        dbg = r.dbg_lines()
        for line in ("cue 0: wave 0, 200 ms, volume 0", "cue 1: wave 1, 200 ms, volume 0",
                     "cue 2: wave 0, 100 ms, volume -608"):
            self.assertIn(line, dbg, r.report())
        # Each cue ends within the frames the title allows it.
        self.assertEqual(len([l for l in dbg if l.startswith("cue ") and "ended after" in l]), 3, r.report())

    def test_mix_is_the_waves_at_the_mixer_gain(self):
        self.assertEqual(self.result.returncode, 0, self.result.report())
        with open(self.wav, "rb") as f:
            data = f.read()
        self.assertEqual(data[:4] + data[8:16] + data[36:40], b"RIFFWAVEfmt data")
        size, = struct.unpack_from("<I", data, 40)
        self.assertEqual(size, len(data) - 44)
        mix = np.frombuffer(data[44:], dtype="<i2").astype(np.int64).reshape(-1, 2)
        self.assertTrue((mix[:, 0] == mix[:, 1]).all(), "mono waves are centred")
        left = mix[:, 0]

        gain = np.float32(10.0) ** np.float32(-608 / 2000.0)
        streamed = raw("wave2.raw")
        scaled = np.rint(streamed.astype(np.float32) * gain).astype(np.int64)
        waves = [("pcm", raw("wave0.raw"), 0), ("adpcm", adpcm_mono(os.path.join(BANKS, "wave1.adpcm")), 0),
                 ("streamed", scaled, 1)]
        at = 0
        for name, wave, tolerance in waves:
            nonzero = np.flatnonzero(left[at:])
            self.assertTrue(len(nonzero), "%s: the mix holds nothing more" % name)
            start = at + int(nonzero[0])
            got = left[start:start + len(wave)]
            self.assertEqual(len(got), len(wave), "%s is cut short" % name)
            worst = int(np.abs(got - wave).max())
            self.assertLessEqual(worst, tolerance, "%s at frame %d differs by up to %d" % (name, start, worst))
            at = start + len(wave)
        self.assertTrue((left[at:] == 0).all(), "nothing after the last cue")


if __name__ == "__main__":
    unittest.main()
