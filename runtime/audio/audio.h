// The audio emulation: its face for the start sequence.
#pragma once

#include "core/patch.h"

// --sfx-3d-volume DB: the whole text a number from -40 to +12. 0 or -1.
int audio_parse_db(const char* text, float* out);

// The audio step of the start sequence, unless --no-hle-audio: the hook
// table is installed with the symbol file's lookup (null without one), the
// output named by --audio starts with the --audio-dump file and the mixer,
// then the 3D sound-effect level and the XACT controls are set; each says so. The
// output's stop becomes exit work of the log, so every exit ends the dump
// with its final sizes.
void audio_start(patch_lookup_fn lookup);
// The output's stop: the mixer ends, the dump gets its final sizes, the
// device closes. Runs once; later calls return at once. Whoever shuts SDL
// down (the video backend, at the present step's exit) runs this first: the
// mixer may be inside SDL's audio queue until it returns.
void audio_output_stop(void);
// --fake-mmio, once the fake device memory is mapped: a thread that keeps
// the audio processor's status words alive every 100 ms. Starts only when
// both words lie in mapped guest memory; 0, or -1 after its line.
int audio_start_apu_heartbeat(void);
