#!/usr/bin/python3
"""Xbox ADPCM against ffmpeg, and streamed wave banks as strace sees them.

ffmpeg decodes the same blocks wrapped in a WAV file with format tag 0x0069
(its IMA ADPCM for WAV files); it gives 65 frames per block, the 65th from
the last nibble, which an Xbox block does not use. ffmpeg reads the header's
step index as 16 bits and refuses one above 88, so the fixtures keep the
header's fourth byte at 0 and the index at most 88.

One thing differs: ffmpeg rounds a nibble's difference as
((2 * magnitude + 1) * step) >> 3, where the Xbox decoder adds the shifted
steps (step >> 3, + step, + step >> 1, + step >> 2). The two agree for every
step when the magnitude is 0 or 4, so blocks made of nibbles 0, 4, 8 and 12
decode alike sample for sample; for blocks of any nibbles a model of the
block format shows ffmpeg to be the model with its rounding and the decoder
the same model with the shifts.

    test_wavebank.py WAVEBANK_TOOL [Adpcm | Streamed]
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np

from xbox_adpcm import block_model

TOOL = sys.argv.pop(1) if len(sys.argv) > 1 else 'build/tests/audio/wavebank_tool'
CACHE = 4608


ALIKE = (0, 4, 8, 12)   # nibbles that ffmpeg and the Xbox decoder round alike


def adpcm_blocks(channels, count, seed, nibbles=range(16)):
    """Random blocks of the given nibbles with headers ffmpeg accepts, led by
    blocks that drive the sample and the index into both clamps."""
    rng = np.random.default_rng(seed)
    pick = np.array(list(nibbles), dtype=np.uint8)
    data = pick[rng.integers(0, len(pick), size=(count, 36 * channels))] | \
        pick[rng.integers(0, len(pick), size=(count, 36 * channels))] << 4
    special = [(32000, 80, 0x44), (-32000, 80, 0xCC), (0, 0, 0x00), (5, 0, 0x88), (-32768, 88, 0x4C), (32767, 88, 0xC4)]
    for b in range(count):
        for c in range(channels):
            if b < len(special):
                sample, index, fill = special[(b + c) % len(special)]
                for j in range(8):
                    data[b, 4 * channels * (j + 1) + 4 * c:][:4] = fill
            else:
                sample, index = int(rng.integers(-32768, 32768)), int(rng.integers(0, 89))
            data[b, 4 * c:4 * c + 2] = np.frombuffer(struct.pack('<h', sample), dtype=np.uint8)
            data[b, 4 * c + 2] = index
            data[b, 4 * c + 3] = 0
    return data.tobytes()


def ffmpeg_decode(directory, blocks, channels, rate=44100):
    """ffmpeg's frames for the blocks, each block's 65th frame dropped:
    an array of (blocks, 64, channels)."""
    align = 36 * channels
    fmt = struct.pack('<HHIIHH', 0x0069, channels, rate, rate * align // 64, align, 4)
    riff = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', len(blocks)) + blocks
    wav, raw = os.path.join(directory, 'ffmpeg.wav'), os.path.join(directory, 'ffmpeg.raw')
    with open(wav, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', len(riff)) + riff)
    r = subprocess.run(['ffmpeg', '-v', 'error', '-nostdin', '-y', '-i', wav, '-f', 's16le', '-acodec', 'pcm_s16le',
                        raw], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    frames = np.fromfile(raw, dtype='<i2').reshape(-1, 65, channels)
    assert len(frames) == len(blocks) // align, (len(frames), len(blocks) // align)
    return frames[:, :64, :]


def tool(*args):
    r = subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    return r.stdout


def wave_bank(waves, name=b'StreamedBank'):
    """A WBND image (version 3): waves are (format word, sample bytes, loop
    start, loop length); returns the image and each wave's offset in it."""
    count, stride, table = len(waves), 24, 80
    data_offset = (table + count * stride + 15) & ~15
    header = b'WBND' + struct.pack('<IIIIIQII', 3, 40, 0, table, count * stride, 0, data_offset, 0)
    block = struct.pack('<II16sI12x', 0x10, count, name.ljust(16, b'\0'), stride)
    entries, data, starts = b'', b'', []
    for word, samples, loop_start, loop_length in waves:
        starts.append(data_offset + len(data))
        entries += struct.pack('<IIIIII', 0, word, len(data), len(samples), loop_start, loop_length)
        data += samples + b'\xEE' * 13   # something else between the waves
    image = header + block + entries
    return image + b'\0' * (data_offset - len(image)) + data, starts


def format_word(fmt, channels, rate, bits16):
    return fmt | channels << 2 | rate << 5 | (0x80000000 if bits16 else 0)


def looped(units, loop_start, loop_end, loops):
    """The units (frames or blocks) a wave delivers with loops loops: up to
    the loop end, the loop region again loops - 1 times, then on to the end."""
    if loops == 0:
        return units
    parts = [units[:loop_end]] + [units[loop_start:loop_end]] * (loops - 1) + [units[loop_start:]]
    return np.concatenate(parts)


class Adpcm(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='movra-adpcm-')

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def decode(self, blocks, channels):
        src, out = os.path.join(self.dir, 'blocks'), os.path.join(self.dir, 'ours.raw')
        with open(src, 'wb') as f:
            f.write(blocks)
        self.assertIn('frames %d\n' % (64 * (len(blocks) // (36 * channels))), tool('adpcm', channels, src, out))
        return np.fromfile(out, dtype='<i2').reshape(-1, 64, channels)

    def check_alike(self, channels):
        blocks = adpcm_blocks(channels, 3000, seed=channels, nibbles=ALIKE)
        ours = self.decode(blocks, channels)
        differ = np.argwhere(ours != ffmpeg_decode(self.dir, blocks, channels))
        self.assertEqual(len(differ), 0, 'first differences (block, frame, channel): %s' % differ[:5].tolist())
        # The fixtures reach both ends of the sample range.
        self.assertEqual(int(ours.max()), 32767)
        self.assertEqual(int(ours.min()), -32768)

    def test_mono(self):
        self.check_alike(1)

    def test_stereo(self):
        self.check_alike(2)

    def test_any_nibbles(self):
        for channels in (1, 2):
            blocks = adpcm_blocks(channels, 2000, seed=10 + channels)
            theirs = ffmpeg_decode(self.dir, blocks, channels)
            self.assertTrue(np.array_equal(block_model(blocks, channels, 'ffmpeg'), theirs))
            self.assertTrue(np.array_equal(block_model(blocks, channels, 'shifts'), self.decode(blocks, channels)))

    def test_streamed_wave(self):
        # The same through the reader: a streamed bank's ADPCM wave, stereo,
        # read through its cache, block by block.
        blocks = adpcm_blocks(2, 400, seed=7, nibbles=ALIKE)
        image, _ = wave_bank([(format_word(1, 2, 44100, True), blocks, 0, 0)])
        bank = os.path.join(self.dir, 'bank.xwb')
        with open(bank, 'wb') as f:
            f.write(os.urandom(999) + image)
        out = os.path.join(self.dir, 'wave.raw')
        tool('stream', bank, 999, 0, 0, 333, out)
        ours = np.fromfile(out, dtype='<i2').reshape(-1, 64, 2)
        self.assertTrue(np.array_equal(ours, ffmpeg_decode(self.dir, blocks, 2)))


class Streamed(unittest.TestCase):
    """A bank at an offset inside a larger file, its header longer than 80
    bytes, read with positioned reads only: 80 bytes, then the header's whole
    extent, then the wave in chunks of at most 4608 bytes."""

    OFFSET = 12345

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix='movra-wavebank-')
        rng = np.random.default_rng(3)
        cls.pcm16 = rng.integers(-30000, 30000, size=(9001, 2), dtype='<i2')
        cls.pcm8 = rng.integers(0, 256, size=20011, dtype=np.uint8)
        cls.adpcm = adpcm_blocks(2, 300, seed=11, nibbles=ALIKE)
        # (format word, bytes, loop start, loop length) and the unit of each
        waves = [
            (format_word(0, 2, 44100, True), cls.pcm16.tobytes(), 4 * 1000, 4 * 5000),
            (format_word(0, 1, 22050, False), cls.pcm8.tobytes(), 7000, 9001),
            (format_word(1, 2, 44100, True), cls.adpcm, 72 * 20, 72 * 200),
            (format_word(0, 1, 22050, True), b'', 0, 0),
            (format_word(0, 1, 22050, True), b'', 0, 0),
            (format_word(0, 1, 22050, True), b'', 0, 0),
        ]
        image, cls.starts = wave_bank(waves)
        cls.waves = waves
        cls.extent = 80 + 24 * len(waves)
        cls.bank = os.path.join(cls.dir, 'bank.xwb')
        with open(cls.bank, 'wb') as f:
            f.write(os.urandom(cls.OFFSET) + image + os.urandom(5000))
        cls.ffmpeg_blocks = ffmpeg_decode(cls.dir, cls.adpcm, 2)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def expected(self, wave, loops):
        if wave == 0:
            frames, unit = self.pcm16, 4
        elif wave == 1:
            frames, unit = ((self.pcm8.astype(np.uint16) << 8) ^ 0x8000).view('<i2'), 1
        else:
            frames, unit = self.ffmpeg_blocks, 72
        _, _, loop_start, loop_length = self.waves[wave]
        units = looped(frames, loop_start // unit, (loop_start + loop_length) // unit, loops)
        return units.reshape(-1)

    def run_traced(self, wave, loops, pull):
        log, out = os.path.join(self.dir, 'strace.txt'), os.path.join(self.dir, 'wave.raw')
        r = subprocess.run(['strace', '-o', log, '-e', 'trace=openat,read,pread64,lseek,_llseek', '-s', '0',
                            TOOL, 'stream', self.bank, str(self.OFFSET), str(wave), str(loops), str(pull), out],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        fd = int(re.search(r'^fd (\d+)$', r.stdout, re.M).group(1))
        calls, opened = [], False
        with open(log) as f:
            for line in f:
                if line.startswith('openat(') and '"%s"' % self.bank in line:
                    opened = line.rstrip().endswith('= %d' % fd)
                    continue
                m = re.match(r'(\w+)\((\d+),(.*)\)\s+= (-?\d+)', line)
                if opened and m and int(m.group(2)) == fd:
                    calls.append((m.group(1), [int(x) for x in re.findall(r', (\d+)', m.group(3))], int(m.group(4))))
        return calls, np.fromfile(out, dtype='<i2'), r.stdout

    def test_reads(self):
        channels = {0: 2, 1: 1, 2: 2}
        for wave, loops, pull in [(0, 0, 240), (0, 3, 1000), (1, 2, 241), (2, 0, 240), (2, 4, 64), (2, 1, 1929)]:
            with self.subTest(wave=wave, loops=loops, pull=pull):
                calls, got, stdout = self.run_traced(wave, loops, pull)
                self.assertTrue(all(name == 'pread64' for name, _, _ in calls), calls[:5])
                self.assertEqual([c[1] for c in calls[:2]], [[80, self.OFFSET], [self.extent, self.OFFSET]])
                start = self.OFFSET + self.starts[wave]
                end = start + len(self.waves[wave][1])
                reads = calls[2:]
                for _, (size, offset), result in reads:
                    self.assertLessEqual(size, CACHE)
                    self.assertGreaterEqual(offset, start)
                    self.assertLessEqual(offset + size, end)
                    self.assertEqual(result, size)
                want = self.expected(wave, loops)
                self.assertEqual(len(got), len(want))
                self.assertTrue(np.array_equal(got, want))
                # The cache serves many pulls per read.
                wave_bytes = {0: len(got) * 2, 1: len(got), 2: len(got) // 128 * 72}[wave]
                self.assertLessEqual(len(reads), wave_bytes // (CACHE // 2) + 2 * (loops + 1))
                self.assertIn('frames %d\n' % (len(got) // channels[wave]), stdout)

    def test_header_alone(self):
        # Registration reads the header and nothing else.
        log = os.path.join(self.dir, 'strace-fail.txt')
        r = subprocess.run(['strace', '-o', log, '-e', 'trace=pread64', '-s', '0',
                            TOOL, 'stream', self.bank, str(self.OFFSET), '99', '0', '240', os.devnull],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 1)
        self.assertIn('no such wave', r.stderr)
        with open(log) as f:
            sizes = re.findall(r'pread64\(\d+, .*, (\d+), (\d+)\)', f.read())
        self.assertEqual(sizes, [('80', str(self.OFFSET)), (str(self.extent), str(self.OFFSET))])

    def test_memory_bank_plays_the_same(self):
        # The bank's bytes alone as a bank in memory give the same frames.
        image = os.path.join(self.dir, 'image.xwb')
        with open(self.bank, 'rb') as f:
            f.seek(self.OFFSET)
            data = f.read()
        with open(image, 'wb') as f:
            f.write(data)
        for wave in (0, 1, 2):
            out = os.path.join(self.dir, 'memory.raw')
            tool('memory', image, wave, 2, 500, out)
            self.assertTrue(np.array_equal(np.fromfile(out, dtype='<i2'), self.expected(wave, 2)))


if __name__ == '__main__':
    unittest.main()
