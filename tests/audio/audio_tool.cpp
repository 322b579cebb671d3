// Drives the audio emulation outside the runtime, for test_audio.py:
//
//   audio_tool play BACKEND SECONDS FREQ RATE [DUMP]
//       plays a sine of FREQ Hz (amplitude 12000) from a mono voice at RATE Hz
//       through the output BACKEND for SECONDS, with the WAV dump when given;
//       prints "backend NAME" and, after the stop, "frames N" (frames mixed).
//   audio_tool limiter FILE
//       mixes the limiter case into FILE (raw s16le stereo): two mono voices
//       at full scale for 10 blocks of 240 frames, then both at 8000 for 300.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "audio/mixer.h"
#include "audio/output.h"

namespace {

struct tone {
    double freq, rate;
    long frame;
};

int tone_pull(void* user, int16_t* dst, int frames) {
    tone* t = (tone*)user;
    for (int i = 0; i < frames; i++, t->frame++)
        dst[i] = (int16_t)lrint(12000 * sin(2 * M_PI * t->freq * (double)t->frame / t->rate));
    return frames;
}

int16_t level;

int level_pull(void*, int16_t* dst, int frames) {
    for (int i = 0; i < frames; i++) dst[i] = level;
    return frames;
}

int play(int argc, char** argv) {
    if (argc < 6) return 2;
    tone t = {atof(argv[4]), atof(argv[5]), 0};
    audio_voice* v = audio_voice_create(1, (uint32_t)t.rate, tone_pull, &t);
    audio_voice_set_playing(v, 1);
    printf("backend %s\n", audio_output_start(argv[2], argc > 6 ? argv[6] : 0));
    double seconds = atof(argv[3]);
    struct timespec d = {(time_t)seconds, (long)((seconds - (time_t)seconds) * 1e9)};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &d, 0);
    audio_output_stop();
    printf("frames %llu\n", (unsigned long long)audio_frames_mixed());
    return 0;
}

int limiter(const char* path) {
    FILE* f = fopen(path, "wb");
    if (!f) return 1;
    audio_voice* a = audio_voice_create(1, 0, level_pull, 0);
    audio_voice* b = audio_voice_create(1, 0, level_pull, 0);
    audio_voice_set_playing(a, 1);
    audio_voice_set_playing(b, 1);
    int16_t block[AUDIO_BLOCK_FRAMES * 2];
    level = 32767;
    for (int k = 0; k < 310; k++) {
        if (k == 10) {
            level = 8000;
            audio_voice_reset(a);   // no full-scale frame left over in the buffers
            audio_voice_reset(b);
        }
        audio_lock();
        audio_mix(block, AUDIO_BLOCK_FRAMES);
        audio_unlock();
        fwrite(block, sizeof block, 1, f);
    }
    return fclose(f) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "play") == 0) return play(argc, argv);
    if (argc == 3 && strcmp(argv[1], "limiter") == 0) return limiter(argv[2]);
    fprintf(stderr, "usage: audio_tool play BACKEND SECONDS FREQ RATE [DUMP] | limiter FILE\n");
    return 2;
}
