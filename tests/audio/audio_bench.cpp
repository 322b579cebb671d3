// Benchmark: the mixer's time per 240-frame block and the 99th percentile of
// how long it holds the audio lock, with 32 and 64 voices of mixed rates and
// channel counts. Baseline, measured in the same run: the same sources
// summed straight (one frame per output frame, no interpolation, no
// limiter). The budget is the block's own 5 ms.
//
//   audio_bench [--quick]      (--quick: a few blocks, to show it works)
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "audio/mixer.h"

namespace {

constexpr int TABLE_FRAMES = 4096;

struct looped {
    int channels;
    int16_t table[TABLE_FRAMES * 2];
    int at;
};

int looped_pull(void* user, int16_t* dst, int frames) {
    looped* s = (looped*)user;
    for (int done = 0; done < frames;) {
        int run = std::min(frames - done, TABLE_FRAMES - s->at);
        memcpy(dst + done * s->channels, s->table + s->at * s->channels, sizeof(int16_t) * run * s->channels);
        done += run;
        s->at = (s->at + run) % TABLE_FRAMES;
    }
    return frames;
}

double now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[(size_t)(p * (v.size() - 1))];
}

double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s / v.size();
}

// The baseline: every source read one frame per output frame and added up.
volatile int16_t sink;
void plain_sum(std::vector<looped>& src, int16_t* out) {
    float acc[AUDIO_BLOCK_FRAMES * 2] = {};
    int16_t frames[AUDIO_BLOCK_FRAMES * 2];
    for (looped& s : src) {
        looped_pull(&s, frames, AUDIO_BLOCK_FRAMES);
        for (int i = 0; i < AUDIO_BLOCK_FRAMES; i++) {
            float l = frames[i * s.channels], r = frames[i * s.channels + s.channels - 1];
            acc[2 * i] += l * 0.25f;
            acc[2 * i + 1] += r * 0.25f;
        }
    }
    for (int k = 0; k < AUDIO_BLOCK_FRAMES * 2; k++) out[k] = (int16_t)std::clamp(lrintf(acc[k]), -32768l, 32767l);
    sink = out[0];
}

int run(int voices, int blocks) {
    static const uint32_t rates[] = {22050, 44100, 32000, 48000, 11025, 24000, 37800, 96000};
    std::vector<looped> src(voices), base(voices);
    std::vector<audio_voice*> v(voices);
    for (int n = 0; n < voices; n++) {
        looped& s = src[n];
        s.channels = n % 3 == 0 ? 2 : 1;
        s.at = 0;
        for (int i = 0; i < TABLE_FRAMES; i++)
            for (int c = 0; c < s.channels; c++)
                s.table[i * s.channels + c] = (int16_t)(3000 * sin(2 * M_PI * (i * (n + 1) + c * 7) / TABLE_FRAMES));
        base[n] = s;
        v[n] = audio_voice_create(s.channels, rates[n % 8] + 13 * n, looped_pull, &s);
        if (!v[n]) return 1;
        audio_voice_set_volume(v[n], 0.25f);
        audio_voice_set_playing(v[n], 1);
    }
    int16_t out[AUDIO_BLOCK_FRAMES * 2];
    std::vector<double> hold, block, plain;
    for (int b = 0; b < blocks + 20; b++) {
        double t0 = now_us();
        audio_lock();
        double t1 = now_us();
        audio_mix(out, AUDIO_BLOCK_FRAMES);
        double t2 = now_us();
        audio_unlock();
        double t3 = now_us();
        double t4 = now_us();
        plain_sum(base, out);
        double t5 = now_us();
        if (b < 20) continue;   // warm-up
        hold.push_back(t2 - t1);
        block.push_back(t3 - t0);
        plain.push_back(t5 - t4);
    }
    for (int n = 0; n < voices; n++)
        if (!audio_voice_is_playing(v[n])) return 1;
    double bm = mean(block), pm = mean(plain), h99 = percentile(hold, 0.99);
    printf("%d voices: block %.1f us mean; audio lock hold p99 %.1f us (%.2f %% of the 5 ms block); "
           "baseline plain sum %.1f us mean; ratio %.2f\n",
           voices, bm, h99, h99 / 50.0, pm, bm / pm);
    for (audio_voice* x : v) audio_voice_destroy(x);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int blocks = argc > 1 && strcmp(argv[1], "--quick") == 0 ? 10 : 4000;
    for (int voices : {32, 64})
        if (run(voices, blocks) != 0) {
            fprintf(stderr, "audio_bench: the mix failed with %d voices\n", voices);
            return 1;
        }
    return 0;
}
