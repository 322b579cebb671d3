#!/usr/bin/python3
"""The audio outputs and the limiter through audio_tool, checked with sox,
ffprobe and a model of the limiter in numpy.

    test_audio.py AUDIO_TOOL FAKE_SDL_LIBRARY
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

TOOL = sys.argv.pop(1) if len(sys.argv) > 1 else 'build/tests/audio/audio_tool'
FAKE_SDL = sys.argv.pop(1) if len(sys.argv) > 1 else 'build/tests/audio/libaudio_fake_sdl.so'


def tool(*args, env=None, cwd=None):
    full = dict(os.environ)
    full.update(env or {})
    return subprocess.run([TOOL, *args], capture_output=True, text=True, env=full, cwd=cwd, timeout=60)


def rough_frequency(path, raw=False):
    """sox's estimate from the first channel of a WAV file (or raw s16le stereo 48000 Hz)."""
    fmt = ['-t', 'raw', '-r', '48000', '-e', 'signed', '-b', '16', '-c', '2'] if raw else []
    r = subprocess.run(['sox', *fmt, path, '-n', 'remix', '1', 'stat'], capture_output=True, text=True)
    m = re.search(r'Rough\s+frequency:\s+(\d+)', r.stderr)
    assert m, r.stderr
    return int(m.group(1))


class Outputs(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='movra-audio-')

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_disk_driver_plays_the_tone(self):
        # A 1 kHz tone from a 44100 Hz voice, through SDL's disk driver and
        # the dump at once: both hold it at 48000 Hz.
        raw = os.path.join(self.dir, 'sdl.raw')
        wav = os.path.join(self.dir, 'd.wav')
        r = tool('play', 'sdl', '1.0', '1000', '44100', wav,
                 env={'SDL_AUDIODRIVER': 'disk', 'SDL_DISKAUDIOFILE': raw})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('[audio] SDL2 device open (driver disk, 48000 Hz stereo)\n', r.stdout)
        self.assertIn('backend sdl\n', r.stdout)
        samples = np.fromfile(raw, dtype='<i2').reshape(-1, 2)
        loud = np.nonzero(np.abs(samples[:, 0]) > 100)[0]
        self.assertGreater(len(loud), 30000)
        # Once it plays, the queue never runs dry: no silence inside the
        # tone (which crosses 0 within 24 frames).
        inside = np.abs(samples[loud[0]:loud[-1] + 1, 0]).astype(np.int64)
        gaps = np.diff(np.flatnonzero(inside > 100))
        self.assertLess(int(gaps.max()), 24, 'a gap of %d frames in the tone' % gaps.max())
        self.assertTrue(np.array_equal(samples[:, 0], samples[:, 1]))
        self.assertTrue(11900 < int(np.abs(samples).max()) <= 12000)
        trimmed = os.path.join(self.dir, 'trimmed.raw')
        samples[loud[0]:loud[-1] + 1].tofile(trimmed)
        self.assertAlmostEqual(rough_frequency(trimmed, raw=True), 1000, delta=10)
        self.assertAlmostEqual(rough_frequency(wav), 1000, delta=10)

    def test_dump_is_a_wav_file_of_every_mixed_frame(self):
        wav = os.path.join(self.dir, 'm.wav')
        r = tool('play', 'null', '0.6', '440', '22050', wav)
        self.assertEqual(r.returncode, 0, r.stderr)
        frames = int(re.search(r'^frames (\d+)$', r.stdout, re.M).group(1))
        self.assertIn('[audio] dump: %d frames (%.1f s)\n' % (frames, frames / 48000), r.stdout)
        probe = json.loads(subprocess.run(['ffprobe', '-v', 'error', '-show_streams', '-of', 'json', wav],
                                          capture_output=True, text=True, check=True).stdout)['streams'][0]
        self.assertEqual((probe['codec_name'], probe['sample_rate'], probe['channels']), ('pcm_s16le', '48000', 2))
        self.assertEqual(int(probe['duration_ts']), frames)
        self.assertEqual(os.path.getsize(wav), 44 + 4 * frames)
        self.assertAlmostEqual(rough_frequency(wav), 440, delta=5)

    def test_sdl_failures_fall_back_to_null(self):
        # Each failure of the SDL output: its line, the fallback line, and the
        # mix goes on into the dump.
        empty = os.path.join(self.dir, 'empty')
        os.mkdir(empty)
        open(os.path.join(empty, 'libSDL2-2.0.so.0'), 'wb').close()
        partial = os.path.join(self.dir, 'partial')
        os.mkdir(partial)
        shutil.copy(FAKE_SDL, os.path.join(partial, 'libSDL2-2.0.so.0'))
        cases = [
            ({'SDL_AUDIODRIVER': 'bogus'}, r"\[audio\] SDL audio init: .*bogus.*\n"),
            # (the host layer adds its memory report to a failed load)
            ({'LD_LIBRARY_PATH': empty}, r"(\[mem\] LoadLibrary failed: .*\n)?"
                                         r"\[audio\] cannot load SDL2: .*libSDL2-2\.0\.so\.0: file too short\n"),
            ({'LD_LIBRARY_PATH': partial}, r"\[audio\] SDL_QueueAudio missing\n"),
        ]
        for env, line in cases:
            with self.subTest(env=env):
                wav = os.path.join(self.dir, 'f.wav')
                r = tool('play', 'sdl', '0.2', '1000', '48000', wav, env=env)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertRegex(r.stdout, '^\\[audio\\] dumping the mix to .*\n' + line +
                                 r"\[audio\] falling back to the null backend \(no sound output\)\n")
                self.assertIn('backend null\n', r.stdout)
                frames = int(re.search(r'^frames (\d+)$', r.stdout, re.M).group(1))
                self.assertGreater(frames, 0)
                self.assertEqual(os.path.getsize(wav), 44 + 4 * frames)

    def test_any_other_name_is_the_silent_output(self):
        r = tool('play', 'SDL', '0.05', '1000', '48000', env={'SDL_AUDIODRIVER': 'bogus'})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn('[audio]', r.stdout)
        self.assertIn('backend null\n', r.stdout)


class Limiter(unittest.TestCase):
    def test_two_full_scale_voices_and_the_recovery(self):
        with tempfile.TemporaryDirectory(prefix='movra-audio-') as d:
            path = os.path.join(d, 'lim.raw')
            r = tool('limiter', path)
            self.assertEqual(r.returncode, 0, r.stderr)
            got = np.fromfile(path, dtype='<i2').reshape(310, 480).astype(np.int64)
        # The model: per block of 240 frames the mix is a constant level
        # (two voices of 32767, then of 8000); the gain falls at once to what
        # keeps the peak at 32000 and recovers by 1 % of its distance to 1.
        f32 = np.float32
        gain = f32(1)
        want = np.zeros((310, 480), dtype=np.int64)
        gains = []
        k = np.arange(480)
        for b in range(310):
            level = f32(65534 if b < 10 else 16000)
            g1 = f32(gain + (f32(1) - gain) * f32(0.01))
            if g1 * level > 32000:
                g1 = f32(f32(32000) / level)
            start = g1 if level * gain > 32000 else gain
            ramp = (start + (k // 2 + 1).astype(np.float32) * f32(g1 - start) / f32(240)).astype(np.float32)
            want[b] = np.rint(np.clip(level * ramp, -32768, 32767)).astype(np.int64)
            gain = g1
            gains.append(float(g1))
        self.assertLessEqual(int(np.abs(got - want).max()), 1)
        # Held to 32000 from the first sample of the first loud block.
        self.assertTrue((got[:10] == 32000).all())
        # The recovery, in closed form: 1 - g drops by 1 % per block.
        g0 = 32000 / 65534
        for b in (10, 11, 50, 100, 309):
            self.assertAlmostEqual(got[b, -1] / 16000, 1 - (1 - g0) * 0.99 ** (b - 9), delta=1 / 16000 + 1e-4)
        self.assertTrue((np.diff(got[10:].reshape(-1)[::2]) >= 0).all())   # never falls while it recovers


if __name__ == '__main__':
    unittest.main()
