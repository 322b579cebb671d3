// The wave reader.
//
// A PCM wave is read in chunks of whole frames, an ADPCM wave one block at a
// time; both walk the play region the same way (wave_region): towards the
// loop end while loops remain, else towards the play end, and back to the
// loop start (or to 0 without a loop region) when they get there, rounded
// down to whole frames or blocks. A read never passes the play length.
// An endless loop whose region holds no whole frame or block would loop back
// forever without delivering anything; it ends the wave instead.
#include "audio/wave_reader.h"

#include <string.h>

#include "audio/mixer.h"
#include "core/host.h"

void xact_wave_reader_init(xact_wave_reader* r, const xact_wave_bank* bank, const xact_wave_entry* entry, int loops) {
    memset(r, 0, sizeof *r);
    r->bank = bank;
    r->entry = entry;
    r->loops = loops < 0 ? -1 : loops;
}

// Moves the position on to where the next unit (u bytes: a frame or a
// block) is played and gives the end of the region it plays in; false when
// the wave is over.
static bool wave_region(xact_wave_reader* r, uint32_t u, uint64_t* region_end) {
    const xact_wave_entry* e = r->entry;
    bool looped = false;
    for (;;) {
        bool has_loop = e->loop_length != 0;
        bool loops_remain = r->loops != 0;
        uint64_t end = has_loop && loops_remain ? (uint64_t)e->loop_start + e->loop_length : e->play_length;
        end -= end % u;
        if (r->position < end) {
            *region_end = end;
            return true;
        }
        if (!loops_remain || (r->loops < 0 && looped)) return false;
        if (r->loops > 0) r->loops--;
        uint32_t to = has_loop ? e->loop_start : 0;
        r->position = to - to % u;
        looped = true;
    }
}

// Bytes [position, position + n) of the play region (n at most the cache's
// size, and within the play length), or null when they cannot be had whole.
static const uint8_t* wave_bytes(xact_wave_reader* r, uint32_t n) {
    const xact_wave_entry* e = r->entry;
    const xact_wave_bank* b = r->bank;
    if (b->wave_data) return b->wave_data + e->play_offset + r->position;
    if (b->fd < 0) return 0;
    if (r->position >= r->cache_start && (uint64_t)r->position + n <= (uint64_t)r->cache_start + r->cache_length)
        return r->cache + (r->position - r->cache_start);
    uint32_t want = e->play_length - r->position;
    if (want > XACT_WAVE_CACHE_BYTES) want = XACT_WAVE_CACHE_BYTES;
    int64_t got = host_fd_read_at(b->fd, r->cache, want, (int64_t)(b->wave_data_file_offset + e->play_offset + r->position));
    r->cache_start = r->position;
    r->cache_length = got > 0 ? (uint32_t)got : 0;
    return r->cache_length >= n ? r->cache : 0;
}

static int wave_read_pcm(xact_wave_reader* r, int16_t* dst, int frames) {
    const xact_wave_entry* e = r->entry;
    const int channels = e->channels;
    const uint32_t h = (uint32_t)(channels * e->bits / 8);
    int delivered = 0;
    while (delivered < frames) {
        uint64_t end;
        if (!wave_region(r, h, &end)) break;
        uint64_t chunk = (end - r->position) / h;
        if (chunk > (uint64_t)(frames - delivered)) chunk = (uint64_t)(frames - delivered);
        if (chunk > XACT_WAVE_CACHE_BYTES / h) chunk = XACT_WAVE_CACHE_BYTES / h;
        const uint32_t bytes = (uint32_t)chunk * h;
        if (chunk == 0 || (uint64_t)r->position + bytes > e->play_length) break;
        const uint8_t* src = wave_bytes(r, bytes);
        if (!src) break;
        audio_pcm_to_s16(src, bytes, (uint32_t)e->bits, dst + delivered * channels);
        r->position += bytes;
        delivered += (int)chunk;
    }
    return delivered;
}

static int wave_read_adpcm(xact_wave_reader* r, int16_t* dst, int frames) {
    const xact_wave_entry* e = r->entry;
    const int channels = e->channels;
    const uint32_t g = (uint32_t)channels * AUDIO_ADPCM_BLOCK_BYTES;
    int delivered = 0;
    while (delivered < frames) {
        if (r->decoded_used >= r->decoded_frames) {
            uint64_t end;
            if (!wave_region(r, g, &end) || (uint64_t)r->position + g > e->play_length) break;
            const uint8_t* block = wave_bytes(r, g);
            if (!block) break;
            audio_decode_xbox_adpcm(block, channels, r->decoded);
            r->position += g;
            r->decoded_frames = AUDIO_ADPCM_BLOCK_FRAMES;
            r->decoded_used = 0;
        }
        int n = r->decoded_frames - r->decoded_used;
        if (n > frames - delivered) n = frames - delivered;
        memcpy(dst + delivered * channels, r->decoded + r->decoded_used * channels,
               sizeof(int16_t) * (size_t)(n * channels));
        r->decoded_used += n;
        delivered += n;
    }
    return delivered;
}

int xact_wave_read(void* reader, int16_t* dst, int frames) {
    xact_wave_reader* r = (xact_wave_reader*)reader;
    if (frames <= 0) return 0;
    switch (r->entry->format) {
    case XACT_WAVE_PCM: return wave_read_pcm(r, dst, frames);
    case XACT_WAVE_ADPCM: return wave_read_adpcm(r, dst, frames);
    default: return 0;
    }
}
