// XACT wave banks: images that begin with "WBND" and hold a table of waves
// and their sample data, handed over whole in guest memory or streamed from
// a file of the disc (only the header is read at registration; the samples
// are read at play time by the wave reader, audio/wave_reader.h).
//
// Image layout (little-endian, offsets from its start): "WBND", version (2
// or 3), bank block offset (40..4096), -, entry table offset (at most
// 0x100000) and size (at most 0x1000000), -, -, wave data offset, -. Bank
// block: flags, entry count, 16-character name, entry stride (at least 24).
// Entry: -, format word, then play offset (from the wave data), play
// length, loop start (from the play offset) and loop length, in bytes.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
    XACT_WAVE_PCM = 0,
    XACT_WAVE_ADPCM = 1,
    XACT_WAVE_UNPLAYABLE = -1,   // a channel count other than 1 or 2, or a region outside its image
    XACT_WAVE_BANK_HEADER_PROBE = 80,   // bytes of a streamed bank read first
};

struct xact_wave_entry {
    int32_t format;          // XACT_WAVE_PCM, XACT_WAVE_ADPCM, 2 or 3 (other), or -1
    int32_t channels;
    int32_t bits;            // 8 or 16 (bit 31 of the format word)
    uint32_t rate;           // Hz
    uint32_t play_offset;    // from the wave data
    uint32_t play_length;    // bytes
    uint32_t loop_start;     // from the play offset
    uint32_t loop_length;    // 0: no loop region
};

struct xact_wave_bank {
    char name[17];
    uint32_t flags;
    int32_t entry_count;
    xact_wave_entry* entries;      // at least one element; freed by xact_free_wave_bank
    const uint8_t* wave_data;      // in memory; null for a streamed bank
    int32_t fd;                    // streamed; -1 for a bank in memory
    uint32_t wave_data_offset;     // as the header has it
    uint64_t wave_data_file_offset;   // streamed: where the wave data start in the file
};

// printf into the error buffer; nothing when it is null or has size 0.
void xact_format_error(char* error, size_t error_size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Parses an image of `size` bytes. Clears the bank first (descriptor -1);
// *needed (when given) is 80 until the header's extent is known, then that
// extent. 0, or -1 with the message in the buffer.
int xact_parse_wave_bank(const uint8_t* image, size_t size, xact_wave_bank* bank, size_t* needed, char* error,
                         size_t error_size);
// A bank in memory, parsed from `image` of `size` bytes: points its wave data
// into the image and puts out of use (format -1) every entry whose play or
// loop region does not lie inside the image. Returns how many it put out of
// use, with a message naming the first when there were any.
int xact_wave_bank_use_image(xact_wave_bank* bank, const uint8_t* image, size_t size, char* error,
                             size_t error_size);
// A streamed bank's header from a host file at `offset`, read with
// positioned reads only: 80 bytes, then, when the header needs more, its
// whole extent. On success the bank keeps the descriptor. 0 or -1.
int xact_read_wave_bank_file(int fd, uint64_t offset, xact_wave_bank* bank, char* error, size_t error_size);
// Frees the entries and sets the count to 0 (the descriptor stays open).
void xact_free_wave_bank(xact_wave_bank* bank);

// Length of a wave in frames as the reader delivers it (whole blocks for
// ADPCM), and in milliseconds (0 when it has no channels or no rate); 0 for
// a format the reader does not play.
uint64_t xact_wave_frames(const xact_wave_entry* entry);
uint64_t xact_wave_duration_ms(const xact_wave_entry* entry);
