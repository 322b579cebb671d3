// Wave bank parsing, the streamed header and wave lengths.
//
// The parse checks run in a fixed order, each with its own message, and
// read nothing before the check that proves it lies in the image: the
// header's 40 bytes, then the bank block and the entry table within the
// extent the header gives. Sums of file values are taken in 64 bits.
#include "audio/wavebank.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio/adpcm.h"
#include "core/guest.h"
#include "core/host.h"

// The upper limits also keep the 32-bit sums in xact_parse_wave_bank from wrapping: table offset
// plus size is at most 0x1100000, block offset plus 40 at most 4136.
enum : uint32_t {
    WAVE_BANK_HEADER_BYTES = 40,
    WAVE_BANK_BLOCK_BYTES = 40,
    WAVE_BANK_BLOCK_MAX = 4096,
    WAVE_BANK_TABLE_OFFSET_MAX = 0x100000,
    WAVE_BANK_TABLE_SIZE_MAX = 0x1000000,
    WAVE_BANK_STRIDE_MIN = 24,
};

void xact_format_error(char* error, size_t error_size, const char* format, ...) {
    if (!error || !error_size) return;
    va_list args;
    va_start(args, format);
    vsnprintf(error, error_size, format, args);
    va_end(args);
}

// The format word holds the format in bits 0-1, channels in bits 2-4, the rate in bits 5-30 and
// the sample size in bit 31. For example 0x80158888 is PCM (0), 2 channels, 44100 Hz, 16 bits.
static void wave_entry_decode(const uint8_t* p, xact_wave_entry* e) {
    uint32_t word = bytes_get32(p + 4);
    e->channels = (int32_t)(word >> 2 & 7);
    e->format = e->channels == 1 || e->channels == 2 ? (int32_t)(word & 3) : XACT_WAVE_UNPLAYABLE;
    e->bits = word >> 31 ? 16 : 8;
    e->rate = word >> 5 & 0x3FFFFFF;
    e->play_offset = bytes_get32(p + 8);
    e->play_length = bytes_get32(p + 12);
    e->loop_start = bytes_get32(p + 16);
    e->loop_length = bytes_get32(p + 20);
}

int xact_parse_wave_bank(const uint8_t* image, size_t size, xact_wave_bank* bank, size_t* needed, char* error,
                         size_t error_size) {
    // A failed parse leaves the entries null and the count 0, which xact_free_wave_bank accepts.
    memset(bank, 0, sizeof *bank);
    bank->fd = -1;
    if (needed) *needed = XACT_WAVE_BANK_HEADER_PROBE;
    if (!image || size < WAVE_BANK_HEADER_BYTES || memcmp(image, "WBND", 4) != 0) {
        xact_format_error(error, error_size, "not a wave bank (no WBND)");
        return -1;
    }
    uint32_t version = bytes_get32(image + 4);
    if (version != 2 && version != 3) {
        xact_format_error(error, error_size, "unsupported wave bank version %u", version);
        return -1;
    }
    uint32_t block = bytes_get32(image + 8);
    uint32_t table = bytes_get32(image + 16);
    uint32_t table_size = bytes_get32(image + 20);
    if (table_size > WAVE_BANK_TABLE_SIZE_MAX || table > WAVE_BANK_TABLE_OFFSET_MAX ||
        block < WAVE_BANK_HEADER_BYTES || block > WAVE_BANK_BLOCK_MAX) {
        xact_format_error(error, error_size, "bad wave bank segments");
        return -1;
    }
    // The extent is the end of whichever comes last. With the block at 40 and a table of 240 bytes
    // at 80, it is the larger of 80 and 320.
    size_t extent = block + WAVE_BANK_BLOCK_BYTES;
    if (table + table_size > extent) extent = table + table_size;
    // Given out before the size check, because xact_read_wave_bank_file uses it to size its second
    // read when this parse fails as truncated.
    if (needed) *needed = extent;
    if (size < extent) {
        xact_format_error(error, error_size, "wave bank header truncated (%zu of %zu bytes)", size, extent);
        return -1;
    }
    const uint8_t* b = image + block;
    uint32_t count = bytes_get32(b + 4);
    uint32_t stride = bytes_get32(b + 24);
    uint64_t table_bytes = (uint64_t)count * stride;
    // The product needs 64 bits: 0x10000000 entries of 24 bytes are 0x180000000, which would wrap
    // to 0x80000000. Passing this check also limits the count to 0x1000000 / 24 = 699050, so it
    // fits the signed entry_count.
    if (stride < WAVE_BANK_STRIDE_MIN || table_bytes > 0xFFFFFFFFull || table_bytes > table_size) {
        xact_format_error(error, error_size, "bad wave bank entry table");
        return -1;
    }
    // An empty bank still gets one element, so a null result can only mean that memory ran out.
    xact_wave_entry* entries = (xact_wave_entry*)calloc(count ? count : 1, sizeof(xact_wave_entry));
    if (!entries) {
        xact_format_error(error, error_size, "out of memory");
        return -1;
    }
    // The stride may exceed the 24 bytes that are decoded; the rest of each entry is skipped.
    for (uint32_t k = 0; k < count; k++) wave_entry_decode(image + table + (size_t)k * stride, &entries[k]);
    bank->flags = bytes_get32(b);
    // The name may fill all 16 characters without a terminator, so the 17th byte supplies one.
    memcpy(bank->name, b + 8, 16);
    bank->name[16] = 0;
    bank->entry_count = (int32_t)count;
    bank->entries = entries;
    bank->wave_data_offset = bytes_get32(image + 32);
    return 0;
}

// Whether [data + offset + start, ... + length) lies in an image of `size`
// bytes, in 64 bits so that no sum of file values wraps.
static bool wave_region_fits(uint64_t data, uint32_t offset, uint32_t start, uint32_t length, size_t size) {
    return data + offset + start + length <= size;
}

int xact_wave_bank_use_image(xact_wave_bank* bank, const uint8_t* image, size_t size, char* error,
                             size_t error_size) {
    // An offset past the image is clamped to its end to keep the pointer within bounds. The checks
    // below use the unclamped offset, so every playable entry then fails to fit.
    bank->wave_data = image + (bank->wave_data_offset <= size ? bank->wave_data_offset : size);
    int cut = 0;
    for (int32_t k = 0; k < bank->entry_count; k++) {
        xact_wave_entry* e = &bank->entries[k];
        if (e->format != XACT_WAVE_PCM && e->format != XACT_WAVE_ADPCM) continue;   // never read
        // The loop region is checked apart from the play region, since nothing in the parse ties
        // the loop fields to the play length.
        bool fits = wave_region_fits(bank->wave_data_offset, e->play_offset, 0, e->play_length, size) &&
                    (e->loop_length == 0 ||
                     wave_region_fits(bank->wave_data_offset, e->play_offset, e->loop_start, e->loop_length, size));
        if (fits) continue;
        if (cut++ == 0) {
            uint64_t start = (uint64_t)bank->wave_data_offset + e->play_offset;
            xact_format_error(error, error_size,
                              "wave %d lies outside the image of %zu bytes (play %llu to %llu, loop %u + %u)", k,
                              size, (unsigned long long)start, (unsigned long long)(start + e->play_length),
                              e->loop_start, e->loop_length);
        }
        // The entry stays in the table, so the wave indexes of the others do not shift; the reader
        // delivers nothing for this format.
        e->format = XACT_WAVE_UNPLAYABLE;
    }
    if (cut > 1) {
        // The total is appended to the message about the first wave, in whatever room that left in
        // the buffer.
        size_t n = error && error_size ? strlen(error) : 0;
        xact_format_error(error + n, error_size - n, "; %d waves in all are out of use", cut);
    }
    return cut;
}

int xact_read_wave_bank_file(int fd, uint64_t offset, xact_wave_bank* bank, char* error, size_t error_size) {
    memset(bank, 0, sizeof *bank);
    bank->fd = -1;
    size_t want = XACT_WAVE_BANK_HEADER_PROBE;
    uint8_t* header = (uint8_t*)malloc(want);
    if (!header) {
        xact_format_error(error, error_size, "out of memory");
        return -1;
    }
    int64_t got = host_fd_read_at(fd, header, want, (int64_t)offset);
    int rc = -1;
    size_t needed = 0;
    if (got <= 0) {
        xact_format_error(error, error_size, "cannot read the wave bank");
    } else {
        // The first parse's message stands only when no second read follows.
        char first[128];
        rc = xact_parse_wave_bank(header, (size_t)got, bank, &needed, first, sizeof first);
        // A second read helps only when the probe came back full and the header reaches beyond it.
        // A probe that came short has already met the end of the file, and a wrong tag or version
        // leaves needed at 80, so neither is read again.
        const bool again = rc != 0 && needed > want && (size_t)got == want;
        if (rc != 0 && !again) xact_format_error(error, error_size, "%s", first);
        if (again) {
            free(header);
            header = (uint8_t*)malloc(needed);
            if (!header) {
                xact_format_error(error, error_size, "out of memory");
            } else if ((got = host_fd_read_at(fd, header, needed, (int64_t)offset)) <= 0) {
                xact_format_error(error, error_size, "cannot read the wave bank");
            } else {
                rc = xact_parse_wave_bank(header, (size_t)got, bank, &needed, error, error_size);
            }
        }
    }
    free(header);
    if (rc != 0) return -1;
    // The descriptor passes to the bank only on success; after a failure the caller still has to
    // close it.
    bank->fd = fd;
    bank->wave_data_file_offset = offset + bank->wave_data_offset;
    return 0;
}

void xact_free_wave_bank(xact_wave_bank* bank) {
    // Clearing the pointer and the count makes a second call do nothing.
    free(bank->entries);
    bank->entries = 0;
    bank->entry_count = 0;
}

uint64_t xact_wave_frames(const xact_wave_entry* e) {
    if (e->channels <= 0) return 0;
    // A 16-bit stereo frame takes 2 * 2 = 4 bytes, so 1002 bytes hold 250 frames and the odd 2
    // bytes are not counted. bits is 8 or 16 and channels is above 0 here, so the divisor is not
    // zero.
    if (e->format == XACT_WAVE_PCM) return e->play_length / ((uint32_t)e->bits / 8 * (uint32_t)e->channels);
    if (e->format == XACT_WAVE_ADPCM)
        return (uint64_t)(e->play_length / (AUDIO_ADPCM_BLOCK_BYTES * (uint32_t)e->channels)) * AUDIO_ADPCM_BLOCK_FRAMES;
    return 0;
}

// Counted as the cue properties have it: an ADPCM wave's blocks are counted
// per channel before the division, so a partial stereo block counts half.
uint64_t xact_wave_duration_ms(const xact_wave_entry* e) {
    if (e->channels <= 0 || e->rate == 0) return 0;
    uint64_t frames;
    if (e->format == XACT_WAVE_PCM)
        frames = (e->bits == 16 ? e->play_length / 2 : e->play_length) / (uint32_t)e->channels;
    else if (e->format == XACT_WAVE_ADPCM)
        frames = (uint64_t)(e->play_length / AUDIO_ADPCM_BLOCK_BYTES) * AUDIO_ADPCM_BLOCK_FRAMES / (uint32_t)e->channels;
    else
        return 0;
    // Multiplying first, in 64 bits, keeps the milliseconds: 22050 frames at 44100 Hz give 500,
    // where dividing first would give 0.
    return frames * 1000 / e->rate;
}
