// The Xbox ADPCM decoder.
//
// Nibble k (0..62) of channel c lies in group k / 8 of that channel, the
// group at 4 × channels × (k / 8 + 1) + 4c, in byte (k % 8) / 2, low nibble
// first, and gives frame k + 1; frame 0 is the header's sample. The step
// index of the header is taken as at most 88, so a bad header never reads
// outside the step table.
#include "audio/adpcm.h"

#include "core/guest.h"

static const int16_t audio_adpcm_steps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};

static const int8_t audio_adpcm_index_change[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

void audio_decode_xbox_adpcm(const uint8_t* block, int channels, int16_t* out) {
    if (channels != 2) channels = 1;
    for (int c = 0; c < channels; c++) {
        const uint8_t* header = block + 4 * c;
        int sample = (int16_t)bytes_get16(header);
        int index = header[2] > 88 ? 88 : header[2];
        int16_t* o = out + c;
        o[0] = (int16_t)sample;
        for (int k = 0; k < AUDIO_ADPCM_BLOCK_FRAMES - 1; k++) {
            const uint8_t* group = block + 4 * channels * (k / 8 + 1) + 4 * c;
            int nibble = (group[(k % 8) / 2] >> (4 * (k & 1))) & 15;
            int step = audio_adpcm_steps[index];
            int diff = step >> 3;
            if (nibble & 4) diff += step;
            if (nibble & 2) diff += step >> 1;
            if (nibble & 1) diff += step >> 2;
            sample += nibble & 8 ? -diff : diff;
            if (sample > 32767) sample = 32767;
            if (sample < -32768) sample = -32768;
            index += audio_adpcm_index_change[nibble & 7];
            if (index < 0) index = 0;
            if (index > 88) index = 88;
            o[(k + 1) * channels] = (int16_t)sample;
        }
    }
}
