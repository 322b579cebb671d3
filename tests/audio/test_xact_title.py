#!/usr/bin/python3
"""The XACT title played by the real program with --audio-dump: its three
cues (an in-memory PCM wave, an in-memory Xbox ADPCM wave, a PCM wave of a
bank streamed from the disc folder at -6.08 dB) must appear in the mix one
after the other, each exactly as the wave decodes here at the mixer's gain.

The ADPCM wave is decoded by the decoder below, written from the block
format (the console's decoder sums shifted steps, which ffmpeg's IMA decoder
rounds otherwise). At unity gain the mix is the wave itself; at -608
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

BANKS = sys.argv.pop(1) if len(sys.argv) > 1 else "build/tests/audio/xact_title_banks"

STEPS = [
    7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60, 66, 73, 80, 88, 97, 107,
    118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544, 598, 658, 724, 796, 876, 963,
    1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428, 4871, 5358, 5894,
    6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794,
    32767]
MOVES = [-1, -1, -1, -1, 2, 4, 6, 8]


def decode_adpcm_mono(data):
    """Xbox ADPCM, one channel: 36-byte blocks of a header (sample, step
    index) and 63 used nibbles, each giving the next of 64 frames."""
    out = []
    for at in range(0, len(data) - 35, 36):
        block = data[at:at + 36]
        sample, index = struct.unpack_from("<hB", block, 0)
        index = min(index, 88)
        out.append(sample)
        for k in range(63):
            byte = block[4 + 4 * (k // 8) + (k % 8) // 2]
            nibble = byte >> 4 if k % 2 else byte & 15
            step = STEPS[index]
            diff = step >> 3
            if nibble & 4:
                diff += step
            if nibble & 2:
                diff += step >> 1
            if nibble & 1:
                diff += step >> 2
            sample = sample - diff if nibble & 8 else sample + diff
            sample = max(-32768, min(32767, sample))
            index = max(0, min(88, index + MOVES[nibble & 7]))
            out.append(sample)
    return np.array(out, dtype=np.int64)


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
        waves = [("pcm", raw("wave0.raw"), 0), ("adpcm", decode_adpcm_mono(open(os.path.join(BANKS, "wave1.adpcm"),
                                                                              "rb").read()), 0),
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
