// The wave reader: a wave of a wave bank as 16-bit frames for one voice of
// the mixer (PCM with 8- or 16-bit samples, or Xbox ADPCM), looped as often
// as its loop count says. A streamed bank's samples are read from its file
// with positioned reads, at most 4608 bytes at a time, through the reader's
// own cache. xact_wave_read runs on the mixer thread under the audio lock.
#pragma once
#include <stdint.h>

#include "audio/adpcm.h"
#include "audio/wavebank.h"

enum { XACT_WAVE_CACHE_BYTES = 4608 };   // 128 mono or 64 stereo ADPCM blocks

struct xact_wave_reader {
    const xact_wave_bank* bank;
    const xact_wave_entry* entry;
    uint32_t position;        // bytes into the play region
    int32_t loops;            // loops remaining; -1 endless
    uint32_t cache_start;     // position of the cache's first byte
    uint32_t cache_length;
    uint8_t cache[XACT_WAVE_CACHE_BYTES];
    int16_t decoded[AUDIO_ADPCM_BLOCK_FRAMES * 2];   // the last ADPCM block
    int32_t decoded_frames;
    int32_t decoded_used;
};

// Clears the reader: position 0, empty cache, nothing decoded. A negative
// loop count is endless.
void xact_wave_reader_init(xact_wave_reader* reader, const xact_wave_bank* bank, const xact_wave_entry* entry,
                           int loops);
// The voice's pull callback (audio_pull_fn, user = the reader): up to
// `frames` interleaved frames, 0 at the end. A read that comes up short ends
// the wave; a format other than PCM and ADPCM delivers nothing.
int xact_wave_read(void* reader, int16_t* dst, int frames);
