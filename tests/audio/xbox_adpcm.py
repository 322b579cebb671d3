"""A model of the Xbox ADPCM block format for the audio tests, written from
the format: blocks of 36 bytes per channel, each a header (first sample,
step index) and 63 nibbles of IMA steps. The console's decoder sums shifted
steps for a nibble's difference; ffmpeg's IMA decoder rounds it otherwise,
and the model decodes either way."""

import numpy as np

STEPS = np.array([
    7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60, 66, 73, 80, 88, 97, 107,
    118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544, 598, 658, 724, 796, 876, 963,
    1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428, 4871, 5358, 5894,
    6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794,
    32767], dtype=np.int64)
INDEX_CHANGE = np.array([-1, -1, -1, -1, 2, 4, 6, 8] * 2)


def block_model(blocks, channels, rounding):
    """The Xbox block format decoded with either rounding ('ffmpeg' or
    'shifts'): an array of (blocks, 64, channels)."""
    b = np.frombuffer(blocks, dtype=np.uint8).reshape(-1, 36 * channels).astype(np.int64)
    out = np.zeros((len(b), 64, channels), dtype=np.int64)
    for c in range(channels):
        sample = b[:, 4 * c] | b[:, 4 * c + 1] << 8
        sample = np.where(sample >= 32768, sample - 65536, sample)
        index = np.minimum(b[:, 4 * c + 2], 88)
        out[:, 0, c] = sample
        for k in range(63):
            nibble = b[:, 4 * channels * (k // 8 + 1) + 4 * c + (k % 8) // 2] >> (4 * (k & 1)) & 15
            step, m = STEPS[index], nibble & 7
            if rounding == 'ffmpeg':
                diff = ((2 * m + 1) * step) >> 3
            else:
                diff = (step >> 3) + np.where(m & 4, step, 0) + np.where(m & 2, step >> 1, 0) + \
                    np.where(m & 1, step >> 2, 0)
            sample = np.clip(np.where(nibble & 8, sample - diff, sample + diff), -32768, 32767)
            index = np.clip(index + INDEX_CHANGE[nibble], 0, 88)
            out[:, k + 1, c] = sample
    return out
