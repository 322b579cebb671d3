// The DirectSound emulation: the handlers that stand in for the game's
// DirectSound functions. The game creates a buffer with a PCM format, writes
// samples into the buffer's memory (through Lock, or by pointing the buffer
// at memory of its own with SetBufferData) and plays it once or looping. Each
// buffer is an audio object of kind 8 (audio/audio_object.h) with one mixer
// voice that reads the buffer's memory through dsound_buffer_read.
//
// A buffer is created stopped at position 0; Play starts it; it stops by
// Stop, by running out (not looping) or when its last reference is released.
// Running out is seen by the mixer first (it ends the voice); Stop, GetStatus,
// GetCurrentPosition, Lock at the write cursor and Play then find the voice
// stopped, and the buffer stops with its position back at 0.
//
// Unsupported formats play silently and a buffer without a voice accepts
// every call; invalid handles make the handlers return 0 (Lock and
// CreateSoundBuffer return 0x80070057).
//
// The buffer's fields are changed under the audio lock (audio/mixer.h) and
// read under it by the mixer. The game writes sample memory while the mixer
// reads it, without a lock, as on the console.
#pragma once
#include <stdint.h>

#include "audio/audio_object.h"
#include "audio/mixer.h"

enum : uint32_t {
    DSOUND_WRITE_AHEAD = 1024,      // the write cursor's lead over the play position, in bytes
    DSOUND_PLAY_LOOPING = 1,        // Play flag bit 0
    DSOUND_LOCK_AT_WRITE = 1,       // Lock flag bit 0: start at the write cursor
    DSOUND_LOCK_ALL = 2,            // Lock flag bit 1: the whole buffer from 0
    DSOUND_STATUS_PLAYING = 1,
    DSOUND_STATUS_LOOPING = 4,
    DSOUND_MIX_BINS_MAX = 8,
    DSOUND_FORMAT_PCM = 1,
};

struct dsound_buffer {
    audio_object head;
    audio_voice* voice;      // null when none could be created (silent)
    uint8_t* memory;         // owned since creation, or the game's after SetBufferData
    uint32_t size;           // bytes of memory
    uint32_t position;       // byte offset of the next frame to play
    uint32_t play_flags;     // as given to Play
    int32_t playing;
    uint32_t frame_bytes;    // channels * bits / 8; 0 for an unsupported format (silent)
    uint32_t rate;           // Hz, from the format
    uint32_t channels;       // 1 or 2
    uint32_t bits;           // as given; only 8 and 16 play
    int32_t volume;          // hundredths of a decibel, as last set
    float gains[4];          // ch0->left, ch0->right, ch1->left, ch1->right
};

// ---- the handlers (arguments as the game pushes them) ----

uint32_t DirectSoundCreate(uint32_t* args);
uint32_t IDirectSound_CreateSoundBuffer(uint32_t* args);
// IDirectSound_Release and IDirectSoundBuffer_Release.
uint32_t dsound_release(uint32_t* args);
uint32_t IDirectSoundBuffer_SetVolume(uint32_t* args);
// IDirectSoundBuffer_SetMixBins and IDirectSoundBuffer_SetMixBinVolumes_8.
uint32_t dsound_buffer_set_mix_bins(uint32_t* args);
uint32_t IDirectSoundBuffer_Play(uint32_t* args);
uint32_t IDirectSoundBuffer_Stop(uint32_t* args);
uint32_t IDirectSoundBuffer_GetStatus(uint32_t* args);
uint32_t IDirectSoundBuffer_GetCurrentPosition(uint32_t* args);
uint32_t IDirectSoundBuffer_SetCurrentPosition(uint32_t* args);
uint32_t IDirectSoundBuffer_Lock(uint32_t* args);
uint32_t IDirectSoundBuffer_SetFrequency(uint32_t* args);
uint32_t IDirectSoundBuffer_SetBufferData(uint32_t* args);

// ---- internal operations, open to the tests ----

// The voice's pull callback (on the mixer thread, under the audio lock):
// whole frames from the play position on, 16-bit copied and 8-bit made
// signed, a looping buffer going on from 0 at its end; the frames delivered.
int dsound_buffer_read(void* buffer, int16_t* dst, int frames);
// A mix-bin list of the game's (count, pointer to {bin, volume} pairs) as the
// buffer's and its voice's channel gains; nothing without a list, a count
// or pairs.
void dsound_apply_mix_bins(uint32_t list, dsound_buffer* buffer);
