// Wave banks and Xbox ADPCM from the command line, for test_wavebank.py:
//
//   wavebank_tool adpcm CHANNELS IN OUT
//       decodes every whole block of IN into OUT (16-bit little-endian frames)
//   wavebank_tool stream FILE OFFSET WAVE LOOPS PULL OUT
//       registers FILE as a streamed bank at OFFSET and writes what the
//       reader delivers for wave WAVE with LOOPS loops, PULL frames a call
//   wavebank_tool memory FILE WAVE LOOPS PULL OUT
//       the same with the whole of FILE as a bank in memory
//
// Prints "fd N" for the bank's descriptor and "frames N" delivered.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "audio/adpcm.h"
#include "audio/wave_reader.h"
#include "audio/wavebank.h"
#include "test_files.h"

namespace {

int fail(const char* what, const char* detail) {
    fprintf(stderr, "wavebank_tool: %s: %s\n", what, detail);
    return 1;
}

int decode(int argc, char** argv) {
    if (argc != 5) return fail("usage", "adpcm CHANNELS IN OUT");
    int channels = atoi(argv[2]);
    std::vector<uint8_t> in;
    if ((channels != 1 && channels != 2) || !test_read_bytes(argv[3], &in)) return fail("cannot read", argv[3]);
    const size_t g = (size_t)channels * AUDIO_ADPCM_BLOCK_BYTES;
    std::vector<int16_t> out(in.size() / g * AUDIO_ADPCM_BLOCK_FRAMES * channels);
    for (size_t k = 0; k < in.size() / g; k++)
        audio_decode_xbox_adpcm(&in[k * g], channels, &out[k * AUDIO_ADPCM_BLOCK_FRAMES * channels]);
    if (!test_write_bytes(argv[4], out.data(), out.size() * 2)) return fail("cannot write", argv[4]);
    printf("frames %zu\n", out.size() / channels);
    return 0;
}

int play(int argc, char** argv) {
    const bool streamed = strcmp(argv[1], "stream") == 0;
    if (argc != (streamed ? 8 : 7)) return fail("usage", "stream FILE OFFSET WAVE LOOPS PULL OUT | memory FILE WAVE LOOPS PULL OUT");
    char** a = argv + (streamed ? 4 : 3);
    const int wave = atoi(a[0]), loops = atoi(a[1]), pull = atoi(a[2]);
    const char* out_path = a[3];
    xact_wave_bank bank;
    char error[200];
    std::vector<uint8_t> image;
    if (streamed) {
        int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail("cannot open", argv[2]);
        printf("fd %d\n", fd);
        fflush(stdout);
        if (xact_read_wave_bank_file(fd, strtoull(argv[3], 0, 0), &bank, error, sizeof error) != 0)
            return fail("streamed wave bank", error);
    } else {
        if (!test_read_bytes(argv[2], &image)) return fail("cannot read", argv[2]);
        if (xact_parse_wave_bank(image.data(), image.size(), &bank, 0, error, sizeof error) != 0)
            return fail("wave bank", error);
        if (xact_wave_bank_use_image(&bank, image.data(), image.size(), error, sizeof error) != 0)
            printf("%s\n", error);
    }
    if (wave < 0 || wave >= bank.entry_count || pull <= 0) return fail("no such wave", a[0]);
    const xact_wave_entry* e = &bank.entries[wave];
    printf("bank %s: %d entries; wave %d: format %d, %d ch, %d bits, %u Hz, %llu frames, %llu ms\n", bank.name,
           bank.entry_count, wave, e->format, e->channels, e->bits, e->rate, (unsigned long long)xact_wave_frames(e),
           (unsigned long long)xact_wave_duration_ms(e));
    xact_wave_reader* r = (xact_wave_reader*)malloc(sizeof(xact_wave_reader));
    if (!r) return fail("out of memory", "reader");
    xact_wave_reader_init(r, &bank, e, loops);
    const int channels = e->channels > 0 ? e->channels : 1;
    std::vector<int16_t> out, buffer((size_t)pull * channels);
    for (;;) {
        int n = xact_wave_read(r, buffer.data(), pull);
        if (n <= 0) break;
        if (n > pull) return fail("reader", "delivered more than asked");
        out.insert(out.end(), buffer.begin(), buffer.begin() + (size_t)n * channels);
    }
    free(r);
    xact_free_wave_bank(&bank);
    if (!test_write_bytes(out_path, out.data(), out.size() * 2)) return fail("cannot write", out_path);
    printf("frames %zu\n", out.size() / channels);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "adpcm") == 0) return decode(argc, argv);
    if (argc >= 2 && (strcmp(argv[1], "stream") == 0 || strcmp(argv[1], "memory") == 0)) return play(argc, argv);
    return fail("usage", "adpcm | stream | memory (see the source)");
}
