// Benchmark: Xbox ADPCM decode throughput in samples per second, mono and
// stereo; baseline, measured in the same run: a plain memcpy of the same
// output size. Then the wave reader as the mixer drives it (240-frame
// pulls) on an ADPCM wave in memory and streamed from a file (in the page
// cache), each beside the step below it. Best of several timed runs.
//
//   wavebank_bench [--quick]      (--quick: a few blocks, to show it works)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "audio/adpcm.h"
#include "audio/wave_reader.h"
#include "audio/wavebank.h"

namespace {

double now_s(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

template <class F>
double best_of(int runs, F fn) {
    double best = 1e30;
    for (int r = 0; r < runs; r++) {
        double t0 = now_s();
        fn();
        double t = now_s() - t0;
        if (t < best) best = t;
    }
    return best;
}

std::vector<uint8_t> random_blocks(size_t blocks, int channels) {
    std::vector<uint8_t> v(blocks * AUDIO_ADPCM_BLOCK_BYTES * channels);
    uint32_t s = 12345;
    for (auto& x : v) {
        s = s * 1103515245u + 12345u;
        x = (uint8_t)(s >> 16);
    }
    return v;
}

volatile int16_t sink;

void decode_line(int channels, size_t blocks, int runs) {
    std::vector<uint8_t> in = random_blocks(blocks, channels);
    const size_t g = (size_t)AUDIO_ADPCM_BLOCK_BYTES * channels, frames = AUDIO_ADPCM_BLOCK_FRAMES * channels;
    std::vector<int16_t> out(blocks * frames), copy_src(blocks * frames, 1);
    double decode = best_of(runs, [&] {
        for (size_t k = 0; k < blocks; k++) audio_decode_xbox_adpcm(&in[k * g], channels, &out[k * frames]);
        sink = out[out.size() / 2];
    });
    double plain = best_of(runs, [&] {
        memcpy(out.data(), copy_src.data(), out.size() * sizeof(int16_t));
        sink = out[out.size() / 3];
    });
    double samples = (double)out.size();
    printf("adpcm decode, %s: %.1f Msamples/s; baseline memcpy of the output: %.1f Msamples/s; ratio %.1f\n",
           channels == 2 ? "stereo" : "mono", samples / decode / 1e6, samples / plain / 1e6, decode / plain);
}

// The reader over one stereo ADPCM wave in memory and streamed from a file.
int reader_lines(size_t blocks, int runs) {
    std::vector<uint8_t> data = random_blocks(blocks, 2);
    const uint32_t length = (uint32_t)data.size();
    xact_wave_entry entry = {XACT_WAVE_ADPCM, 2, 16, 44100, 0, length, 0, 0};
    xact_wave_bank memory = {};
    memory.fd = -1;
    memory.wave_data = data.data();
    char path[] = "/tmp/movra-wavebench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 1;
    unlink(path);
    bool written = write(fd, data.data(), data.size()) == (ssize_t)data.size();
    xact_wave_bank streamed = {};
    streamed.fd = fd;
    xact_wave_reader* r = (xact_wave_reader*)malloc(sizeof(xact_wave_reader));
    std::vector<int16_t> out(240 * 2);
    const uint64_t want = blocks * AUDIO_ADPCM_BLOCK_FRAMES;
    uint64_t got = 0;
    auto play = [&](xact_wave_bank* bank) {
        xact_wave_reader_init(r, bank, &entry, 0);
        got = 0;
        for (int n; (n = xact_wave_read(r, out.data(), 240)) > 0;) got += (uint64_t)n;
        sink = out[0];
    };
    double decode_only = best_of(runs, [&] {
        int16_t block[128];
        for (size_t k = 0; k < blocks; k++) audio_decode_xbox_adpcm(&data[k * 72], 2, block);
        sink = block[7];
    });
    double in_memory = best_of(runs, [&] { play(&memory); });
    bool ok = got == want;
    double from_file = best_of(runs, [&] { play(&streamed); });
    ok = ok && got == want && written;
    free(r);
    close(fd);
    if (!ok) return 1;
    double samples = (double)want * 2;
    printf("wave reader, adpcm stereo in memory, 240-frame pulls: %.1f Msamples/s (%.0f voices of 48 kHz stereo); "
           "baseline decode alone: %.1f Msamples/s; ratio %.2f\n",
           samples / in_memory / 1e6, samples / in_memory / 96000, samples / decode_only / 1e6, in_memory / decode_only);
    printf("wave reader, adpcm stereo streamed (4608-byte positioned reads): %.1f Msamples/s; "
           "baseline the same wave in memory: %.1f Msamples/s; ratio %.2f\n",
           samples / from_file / 1e6, samples / in_memory / 1e6, from_file / in_memory);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    const size_t blocks = quick ? 256 : 1 << 16;   // 64 K blocks: 4 M frames
    const int runs = quick ? 1 : 7;
    decode_line(1, blocks, runs);
    decode_line(2, blocks, runs);
    if (reader_lines(blocks, runs) != 0) {
        fprintf(stderr, "wavebank_bench: the reader did not deliver the whole wave\n");
        return 1;
    }
    return 0;
}
