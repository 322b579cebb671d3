// The mixer: voices that pull 16-bit samples from their sources, mixed into
// 48000 Hz stereo 16-bit blocks behind a limiter.
//
// Locks: the audio lock is one recursive mutex. Every field of every voice,
// the voice list and all XACT and DirectSound state are read and written
// under it (except audio_voice_is_playing, which reads one flag without it).
// The mixer holds it for each block, so pull callbacks run under it. It is
// taken before the output's own mutex (output.cpp), never after.
#pragma once
#include <stdint.h>
#include <string.h>

constexpr uint32_t AUDIO_RATE = 48000;
constexpr int AUDIO_BLOCK_FRAMES = 240;           // 5 ms
constexpr double AUDIO_MAX_STEP = 8;              // source frames per output frame, at most
constexpr int AUDIO_VOICE_BUFFER_FRAMES = 1929;   // room for what one block can need

// Frames delivered (interleaved, `channels` samples each), at most `frames`;
// 0 or less: the source has no more data.
typedef int (*audio_pull_fn)(void* user, int16_t* dst, int frames);

// PCM samples as a pull callback delivers them: 16-bit ones copied, 8-bit
// ones (unsigned) made signed 16-bit; `bytes` of the source.
static inline void audio_pcm_to_s16(const uint8_t* src, uint32_t bytes, uint32_t bits, int16_t* out) {
    if (bits == 16) {
        memcpy(out, src, bytes);
    } else {
        for (uint32_t i = 0; i < bytes; i++) out[i] = (int16_t)(((uint32_t)src[i] << 8) ^ 0x8000);
    }
}

struct audio_voice {
    audio_voice* next;
    int32_t channels;           // 1 or 2
    int32_t playing;
    int32_t source_ended;       // the callback delivered nothing
    uint32_t rate;              // of the source, Hz
    audio_pull_fn pull;
    void* user;
    float gains[4];             // ch0->left, ch0->right, ch1->left, ch1->right
    float volume;               // on top of the gains
    double position;            // in source frames, from the first buffered one
    int32_t buffered;           // source frames in the buffer
    int16_t buffer[AUDIO_VOICE_BUFFER_FRAMES * 2];
};

void audio_lock(void);
void audio_unlock(void);

// A zero-filled voice linked at the head of the list, stopped, gains the
// identity for its channel count, volume 1; null when memory runs out.
audio_voice* audio_voice_create(int channels, uint32_t rate, audio_pull_fn pull, void* user);
void audio_voice_destroy(audio_voice* voice);                  // null is ignored
void audio_voice_set_playing(audio_voice* voice, int on);      // on also clears source_ended
int audio_voice_is_playing(const audio_voice* voice);
void audio_voice_set_rate(audio_voice* voice, uint32_t rate);  // 0 keeps the rate
void audio_voice_set_gains(audio_voice* voice, float ch0_left, float ch0_right, float ch1_left, float ch1_right);
void audio_voice_set_volume(audio_voice* voice, float volume);
void audio_voice_reset(audio_voice* voice);                    // drops what was buffered

// Mixes `frames` stereo frames of every playing voice into dst. The caller
// holds the audio lock.
void audio_mix(int16_t* dst, int frames);

// Test seam: the limiter's gain (1 at start), read and set.
float audio_limiter_gain_value(void);
void audio_limiter_set_gain(float gain);
