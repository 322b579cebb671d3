#!/usr/bin/python3
"""The DirectSound title played by the real program with --audio-dump: the
mix holds two sounds apart from silence, each measured here on its own.

1. The looping stereo buffer: the left channel's tone at 440 Hz with a peak
   of 8000, the right channel's at 1000 Hz with a peak of 4000 (the peak
   frequency of a Hann-windowed FFT, the level from the RMS), neither heard
   on the other side; and sample for sample the tone computed here, looped
   over its 4800 frames, within one step for the last bit of rounding.
2. The one-shot mono 8-bit buffer at 24000 Hz: the same 300 Hz tone on both
   sides at a peak of 100 steps of 256, 9600 frames long (its 4800 samples
   at half the mix rate, each followed by the mean of it and the next), so
   it ended by itself.

Nothing else is heard: the tag-2 buffer is silent.
"""
import math
import os
import re
import shutil
import tempfile
import unittest
import wave

import numpy as np

import movra_run

RATE = 48000
GAP = 2400   # zero frames that part two sounds (the title waits 128 ms)


def tone(frames, hz, amplitude, rate, bits=16):
    """The buffer's samples as 16-bit values: round half away from zero."""
    phase = (np.arange(frames, dtype=np.int64) * hz) % rate
    s = np.sin(2 * np.pi * phase / rate)
    if bits == 8:
        scaled = amplitude / 256.0 * s
        return (np.sign(scaled) * np.floor(np.abs(scaled) + 0.5)).astype(np.int64) * 256
    scaled = amplitude * s
    return (np.sign(scaled) * np.floor(np.abs(scaled) + 0.5)).astype(np.int64)


def sounds(mix):
    """(start, end) of each stretch of the mix that is not silent, where two
    stretches are parted by at least GAP silent frames."""
    loud = np.flatnonzero((mix != 0).any(axis=1))
    if not len(loud):
        return []
    breaks = np.flatnonzero(np.diff(loud) > GAP)
    starts = [loud[0]] + [loud[b + 1] for b in breaks]
    ends = [loud[b] + 1 for b in breaks] + [loud[-1] + 1]
    return list(zip(starts, ends))


def peak_hz(x):
    """The strongest frequency of x: a Hann-windowed FFT's peak bin, refined
    by a parabola through its log magnitudes and those of its neighbours."""
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    k = int(np.argmax(spectrum[1:-1])) + 1
    a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-12)
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * RATE / len(x), spectrum


def level(x):
    return math.sqrt(2) * float(np.sqrt(np.mean(x.astype(np.float64) ** 2)))


class DirectSoundTitle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="movra-dsound-title-")
        cls.wav = os.path.join(cls.dir, "mix.wav")
        cls.result = movra_run.run_title("audio_dsound", ["--hook", "test_done", "--audio", "null", "--audio-dump",
                                                          cls.wav, "--audio-log", "1"], symbols=True, timeout=60)
        cls.mix = None
        if os.path.exists(cls.wav):
            with wave.open(cls.wav, "rb") as w:
                cls.params = w.getparams()
                cls.mix = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.int64).reshape(-1, 2)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_title_passes(self):
        r = self.result
        self.assertEqual(r.returncode, 0, r.report())
        self.assertEqual(r.summary()[1], 0, r.report())
        self.assertIn("[hle] audio: 51 of 51 XACT/DirectSound entry points replaced", r.stdout)
        self.assertRegex(r.stdout, r"\[xact\] DirectSound buffer [0-9a-f]+: tag 1, 2 ch, 48000 Hz, 16 bits, "
                                   r"19200 bytes\n")
        self.assertRegex(r.stdout, r"\[xact\] DirectSound buffer [0-9a-f]+: tag 1, 1 ch, 24000 Hz, 8 bits, 0 bytes\n")
        self.assertIn("[audio] DirectSound buffer format tag 2, 2 channels, 16 bits not supported (silent)\n",
                      r.stdout)
        dbg = r.dbg_lines()
        self.assertTrue(any(re.fullmatch(r"tone: 90 frames, the play position moved in \d+", l) for l in dbg),
                        r.report())
        self.assertTrue(any(re.fullmatch(r"one-shot: played out after \d+ frames", l) for l in dbg), r.report())

    def test_dump_holds_each_channel_tone(self):
        self.assertEqual(self.result.returncode, 0, self.result.report())
        self.assertIsNotNone(self.mix, "no dump")
        self.assertEqual((self.params.nchannels, self.params.sampwidth, self.params.framerate), (2, 2, RATE))
        found = sounds(self.mix)
        self.assertEqual(len(found), 2, "sounds at %s" % found)
        start, end = found[0]
        # Its first frame is 0 on both sides, so it began a frame earlier.
        start -= 1
        stereo = self.mix[start:end]
        self.assertGreater(len(stereo), RATE, "the looping buffer played for less than a second")
        for channel, hz, amplitude, other in ((0, 440, 8000, 1000), (1, 1000, 4000, 440)):
            x = stereo[:, channel]
            got, spectrum = peak_hz(x)
            self.assertAlmostEqual(got, hz, delta=0.5, msg="channel %d" % channel)
            self.assertAlmostEqual(level(x), amplitude, delta=amplitude * 0.01, msg="channel %d" % channel)
            leak = spectrum[int(round(other * len(x) / RATE))]
            self.assertLess(leak, spectrum.max() * 1e-3, "channel %d hears the other" % channel)
            looped = np.resize(tone(4800, hz, amplitude, RATE), len(x))
            worst = int(np.abs(x - looped).max())
            self.assertLessEqual(worst, 1, "channel %d differs from the tone by up to %d" % (channel, worst))

    def test_dump_holds_the_one_shot_resampled_then_silence(self):
        self.assertEqual(self.result.returncode, 0, self.result.report())
        self.assertIsNotNone(self.mix, "no dump")
        found = sounds(self.mix)
        self.assertEqual(len(found), 2, "sounds at %s" % found)
        start, end = found[1]
        start -= 1   # its first sample is silence (0x80)
        shot = self.mix[start:end]
        self.assertTrue((shot[:, 0] == shot[:, 1]).all(), "a mono buffer is heard alike on both sides")
        self.assertEqual(len(shot), 9600)
        x = shot[:, 0]
        got, _ = peak_hz(x)
        self.assertAlmostEqual(got, 300, delta=0.5)
        self.assertAlmostEqual(level(x), 25600, delta=25600 * 0.02)
        samples = tone(4800, 300, 25600, 24000, bits=8)
        want = np.empty(9600, dtype=np.int64)
        want[0::2] = samples
        want[1::2] = np.append((samples[:-1] + samples[1:]) // 2, samples[-1])
        worst = int(np.abs(x - want).max())
        self.assertLessEqual(worst, 256, "the one-shot differs by up to %d" % worst)
        self.assertTrue((self.mix[end:] == 0).all(), "nothing after the one-shot")


if __name__ == "__main__":
    unittest.main()
