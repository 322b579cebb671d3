// libFuzzer harness of the bank parsers, built with clang and AddressSanitizer
// for i386 (see CMakeLists.txt). The first byte picks the reader: even, a
// sound bank (parse, then every cue resolved and its properties read, every
// entry's controls and curves, the names); odd, a wave bank (parse in
// memory with every wave read through the wave reader, and the same bytes
// as a streamed bank's file). The rest is the image, copied to a buffer of
// exactly its size so that any read past it is caught.
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <initializer_list>

#include "audio/wave_reader.h"
#include "audio/wavebank.h"
#include "audio/xact_soundbank.h"

// The host layer's positioned read, which the streamed reader uses.
int64_t host_fd_read_at(int fd, void* buffer, size_t size, int64_t offset) {
    ssize_t n = pread(fd, buffer, size, (off_t)offset);
    return n < 0 ? -1 : n;
}

static int32_t fuzz_length(void*, uint32_t name, uint32_t wave) { return (int32_t)(name * 7 + wave) - 3; }

static void fuzz_sound_bank(const uint8_t* image, size_t size) {
    xact_sound_bank b;
    char error[128];
    if (xact_parse_sound_bank(image, size, &b, error, sizeof error) != 0) return;
    uint32_t state = 1;
    for (uint32_t cue = 0; cue < b.cue_count && cue < 256; cue++) {
        xact_cue_resolution r;
        xact_pick_waves(&b, cue, &state, &r);
        int32_t slots[XACT_CUE_PROPERTY_SLOTS];
        xact_cue_properties(&b, cue, fuzz_length, 0, slots);
    }
    for (uint32_t entry = 0; entry < b.entry_count + 2 && entry < 258; entry++) {
        uint32_t first = 0, n = xact_find_cue_controls(&b, entry, &first);
        for (uint32_t i = 0; i < n && i < 8; i++) {
            xact_cue_control_info c;
            if (xact_cue_control(&b, first + i, &c) != 0) continue;
            for (uint32_t k = 0; k < c.curve_count + 1 && k < 8; k++) {
                xact_curve curve;
                if (xact_control_curve(&b, &c, k, &curve) != 0) continue;
                for (float v : {-1.0f, 0.0f, 0.3f, 1.0f, 1e12f}) xact_eval_curve(&curve, v);
            }
        }
    }
    char name[17];
    for (uint32_t i = 0; i < b.name_count + 1 && i < 64; i++) xact_wave_bank_name(&b, i, name);
}

static void fuzz_read_waves(const xact_wave_bank* bank) {
    static xact_wave_reader reader;
    int16_t frames[2 * 300];
    for (int32_t k = 0; k < bank->entry_count && k < 16; k++) {
        xact_wave_duration_ms(&bank->entries[k]);
        xact_wave_reader_init(&reader, bank, &bank->entries[k], k % 3 - 1);
        for (int pulls = 0; pulls < 40 && xact_wave_read(&reader, frames, 300) > 0; pulls++) {
        }
    }
}

static void fuzz_wave_bank(const uint8_t* image, size_t size) {
    xact_wave_bank bank;
    char error[200];
    if (xact_parse_wave_bank(image, size, &bank, 0, error, sizeof error) == 0) {
        xact_wave_bank_use_image(&bank, image, size, error, sizeof error);
        fuzz_read_waves(&bank);
        xact_free_wave_bank(&bank);
    }
    static int fd = -1;
    if (fd < 0) fd = memfd_create("bank", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, image, size, 0) != (ssize_t)size) return;
    if (xact_read_wave_bank_file(fd, 0, &bank, error, sizeof error) == 0) {
        fuzz_read_waves(&bank);
        xact_free_wave_bank(&bank);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t n = size - 1;
    uint8_t* image = (uint8_t*)malloc(n ? n : 1);
    memcpy(image, data + 1, n);
    if (data[0] & 1) fuzz_wave_bank(image, n);
    else fuzz_sound_bank(image, n);
    free(image);
    return 0;
}
