// The mixer.
//
// A voice keeps what it pulled from its source and has not yet consumed in
// its own buffer, with a fractional read position in source frames from the
// first buffered frame. Each block it pulls just enough for linear
// interpolation over the block, mixes through its 2x2 gain matrix, then drops
// the frames it has moved past. A voice whose source has ended plays out its
// buffer and then stops itself; nothing else ever clears `playing` here.
// The read position stays below step - 1 (7), so one block needs at most
// trunc(239 * 8 + 7) + 2 = 1921 frames: the buffer holds 1929.
//
// The limiter works per block of at most 240 frames: its gain falls at once
// to what keeps the block's peak at 32000 and recovers by 1 % of its
// distance to 1 per block, ramped linearly across the block.
#include "audio/mixer.h"

#include <math.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

static pthread_once_t audio_lock_once = PTHREAD_ONCE_INIT;
static pthread_mutex_t audio_lock_mutex;     // the audio lock, first of all locks (core/locks.h)
static audio_voice* audio_voices;            // newest first; under the audio lock
static float audio_limiter_gain = 1.0f;      // under the audio lock

static void audio_lock_init(void) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&audio_lock_mutex, &a);
    pthread_mutexattr_destroy(&a);
}

void audio_lock(void) {
    pthread_once(&audio_lock_once, audio_lock_init);
    pthread_mutex_lock(&audio_lock_mutex);
}

void audio_unlock(void) { pthread_mutex_unlock(&audio_lock_mutex); }

audio_voice* audio_voice_create(int channels, uint32_t rate, audio_pull_fn pull, void* user) {
    audio_voice* v = (audio_voice*)calloc(1, sizeof(audio_voice));
    if (!v) return 0;
    v->channels = channels == 2 ? 2 : 1;
    v->rate = rate ? rate : AUDIO_RATE;
    v->pull = pull;
    v->user = user;
    v->gains[0] = 1.0f;
    if (v->channels == 1) v->gains[1] = 1.0f;
    else v->gains[3] = 1.0f;
    v->volume = 1.0f;
    audio_lock();
    v->next = audio_voices;
    audio_voices = v;
    audio_unlock();
    return v;
}

void audio_voice_destroy(audio_voice* voice) {
    if (!voice) return;
    audio_lock();
    for (audio_voice** p = &audio_voices; *p; p = &(*p)->next)
        if (*p == voice) {
            *p = voice->next;
            break;
        }
    audio_unlock();
    free(voice);
}

void audio_voice_set_playing(audio_voice* voice, int on) {
    audio_lock();
    voice->playing = on;
    if (on) voice->source_ended = 0;
    audio_unlock();
}

int audio_voice_is_playing(const audio_voice* voice) { return __atomic_load_n(&voice->playing, __ATOMIC_RELAXED); }

void audio_voice_set_rate(audio_voice* voice, uint32_t rate) {
    if (!rate) return;
    audio_lock();
    voice->rate = rate;
    audio_unlock();
}

void audio_voice_set_gains(audio_voice* voice, float ch0_left, float ch0_right, float ch1_left, float ch1_right) {
    audio_lock();
    voice->gains[0] = ch0_left;
    voice->gains[1] = ch0_right;
    voice->gains[2] = ch1_left;
    voice->gains[3] = ch1_right;
    audio_unlock();
}

void audio_voice_set_volume(audio_voice* voice, float volume) {
    audio_lock();
    voice->volume = volume;
    audio_unlock();
}

void audio_voice_reset(audio_voice* voice) {
    audio_lock();
    voice->buffered = 0;
    voice->position = 0;
    voice->source_ended = 0;
    audio_unlock();
}

// Pulls until the buffer holds `need` frames or the source ends. A source
// that claims more than it was asked for is held to what it was asked for.
static void audio_voice_fill(audio_voice* v, int need) {
    while (v->buffered < need) {
        int want = need - v->buffered;
        int got = v->pull(v->user, v->buffer + v->buffered * v->channels, want);
        if (got <= 0) {
            v->source_ended = 1;
            return;
        }
        v->buffered += got < want ? got : want;
    }
}

// Frame i of the block reads the source at position + i * step, between
// two buffered frames (the last one stands for its missing neighbour).
template <int CH>
static void audio_mix_frames(const audio_voice* v, double step, const float* g, float* acc, int n) {
    const int16_t* b = v->buffer;
    for (int i = 0; i < n; i++) {
        double p = v->position + i * step;
        int m = (int)p;
        if (m >= v->buffered) break;
        float frac = (float)(p - m);
        int m1 = m + 1 < v->buffered ? m + 1 : m;
        for (int c = 0; c < CH; c++) {
            float s0 = b[m * CH + c], s1 = b[m1 * CH + c];
            float s = s0 + (s1 - s0) * frac;
            acc[2 * i] += s * g[2 * c];
            acc[2 * i + 1] += s * g[2 * c + 1];
        }
    }
}

static void audio_mix_voice(audio_voice* v, float* acc, int n) {
    double step = (double)v->rate / AUDIO_RATE;
    if (step > AUDIO_MAX_STEP) step = AUDIO_MAX_STEP;
    int need = (int)((n - 1) * step + v->position) + 2;
    if (need > AUDIO_VOICE_BUFFER_FRAMES) need = AUDIO_VOICE_BUFFER_FRAMES;
    int short_of_data = v->source_ended;
    if (!v->source_ended) {
        audio_voice_fill(v, need);
        short_of_data = v->buffered < need;
    }

    float g[4];
    for (int k = 0; k < 4; k++) g[k] = v->volume * v->gains[k];
    if (v->channels == 2) audio_mix_frames<2>(v, step, g, acc, n);
    else audio_mix_frames<1>(v, step, g, acc, n);

    const int ch = v->channels;
    double end = v->position + n * step;
    int whole = (int)end;
    if (whole >= v->buffered && short_of_data) __atomic_store_n(&v->playing, 0, __ATOMIC_RELAXED);
    int used = whole < v->buffered ? whole : v->buffered;
    memmove(v->buffer, v->buffer + used * ch, (size_t)(v->buffered - used) * ch * sizeof(int16_t));
    v->buffered -= used;
    // Past the buffer's end with data still coming (a step above 3 moves
    // further than the last frame it needed): the next block starts that far
    // in. Past it for want of data: the voice starts afresh.
    v->position = end - used;
    if (v->position > 1 && short_of_data) v->position = 0;
}

static int16_t audio_to_sample(float v) {
    if (v > 32767.0f) return 32767;
    if (v < -32768.0f) return -32768;
    if (v != v) return 0;
    return (int16_t)lrintf(v);   // the current rounding mode: half to even
}

static void audio_limit(const float* acc, int16_t* dst, int n) {
    float peak = 0;
    for (int k = 0; k < 2 * n; k++) {
        float a = fabsf(acc[k]);
        if (a > peak) peak = a;   // NaN never compares greater
    }
    float g0 = audio_limiter_gain;
    float g1 = g0 + (1.0f - g0) * 0.01f;
    if (g1 * peak > 32000.0f) g1 = 32000.0f / peak;
    float start = peak * g0 > 32000.0f ? g1 : g0;
    for (int k = 0; k < 2 * n; k++) {
        float g = start + (float)(k / 2 + 1) * (g1 - start) / (float)n;
        dst[k] = audio_to_sample(acc[k] * g);
    }
    audio_limiter_gain = g1;
}

void audio_mix(int16_t* dst, int frames) {
    float acc[AUDIO_BLOCK_FRAMES * 2];
    while (frames > 0) {
        int n = frames < AUDIO_BLOCK_FRAMES ? frames : AUDIO_BLOCK_FRAMES;
        memset(acc, 0, sizeof(float) * 2 * n);
        for (audio_voice* v = audio_voices; v; v = v->next)
            if (v->playing) audio_mix_voice(v, acc, n);
        audio_limit(acc, dst, n);
        dst += 2 * n;
        frames -= n;
    }
}

float audio_limiter_gain_value(void) {
    audio_lock();
    float g = audio_limiter_gain;
    audio_unlock();
    return g;
}

void audio_limiter_set_gain(float gain) {
    audio_lock();
    audio_limiter_gain = gain;
    audio_unlock();
}
