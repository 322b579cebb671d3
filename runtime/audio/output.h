// Audio outputs and the mixer thread.
//
// One mixer thread mixes a 240-frame block for every 5 ms of the monotonic
// clock since it started, on a 2 ms tick, and hands each block to the output
// and to the WAV dump. An output is a table of operations under a name: "sdl"
// (SDL2's queued audio, loaded at run time) and "null" (nothing). Every
// failure of the SDL output falls back to null; the game never sees one.
//
// Locks: the output mutex guards the output's device and the dump; the
// mixer takes it after it has released the audio lock, and audio_output_stop
// may take it with the audio lock held (audio lock first, never the reverse).
#pragma once
#include <stdint.h>

#include "audio/audio.h"   // audio_output_stop, audio_start_apu_heartbeat

struct audio_output {
    const char* name;
    int (*open)(void);                                     // 0, or -1 after its lines
    void (*queue)(const int16_t* block, uint32_t bytes);   // from the mixer thread only
    void (*close)(void);
};

extern const audio_output audio_output_sdl;

// The SDL device's cushion: two periods of 1024 frames, in bytes.
enum { AUDIO_SDL_CUSHION = 2 * 1024 * 4 };
// Whether the SDL device plays after a block was queued, given whether it
// played before and the queued bytes before and after the block: a paused
// device plays once the cushion is queued; a playing one pauses when it
// found its queue empty (it ran dry and filled silence) until the cushion is
// back.
int audio_sdl_should_play(int playing, uint32_t queued_before, uint32_t queued_after);
extern const audio_output audio_output_null;

// Opens the dump (path or null) and the named output ("sdl"; any other name
// is null) and starts the mixer; returns the output's name. Once only: a
// later call changes nothing and returns the name again.
const char* audio_output_start(const char* backend, const char* dump_path);
int audio_is_started(void);
// Frames mixed since the start.
uint64_t audio_frames_mixed(void);
// Frames due after that many nanoseconds at 48000 Hz, exact for any run length.
uint64_t audio_frames_due(uint64_t nanoseconds);
