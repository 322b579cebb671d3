// Xbox ADPCM: IMA ADPCM in blocks of 36 bytes per channel that decode to 64
// frames. Each channel's block opens with a 4-byte header (the first sample
// and the step index); 4-byte groups of eight nibbles follow, interleaved by
// channel. A block carries 64 nibbles per channel; the last is not used.
#pragma once
#include <stdint.h>

enum {
    AUDIO_ADPCM_BLOCK_BYTES = 36,    // per channel
    AUDIO_ADPCM_BLOCK_FRAMES = 64,
};

// Decodes one block of `channels` (1 or 2) channels, channels × 36 bytes,
// into 64 interleaved frames.
void audio_decode_xbox_adpcm(const uint8_t* block, int channels, int16_t* out);
