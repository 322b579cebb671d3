// DirectSound from a title: the game's DirectSound functions at their
// addresses in the supported build, called as the game calls them (stdcall,
// through checked calls that count as checks), and tones written into
// buffers. A title that uses them plants the audio hook table's entry bytes
// (add_test_title with CODE_AT 0x400000 and PLANT the audio hooks' plant
// list, see tests/audio/CMakeLists.txt) so that the calls reach the
// runtime's replacements.
//
//   struct dsound_tone t = {2, 16, 48000, 4800, {440, 1000}, {8000, 4000}};
//   uint32_t ds = dsound_guest_create();
//   uint32_t buffer = dsound_tone_play(ds, &t, DSOUND_GUEST_LOOPING);
//   ... frames ...
//   CALL_STDCALL(DSOUND_BUFFER_STOP, 1, buffer);
#pragma once
#include "guest.h"

enum {
    DSOUND_USE_FULL_HRTF = 0x3A7A66,           // none
    DSOUND_CREATE = 0x3AD4EB,                  // (device, out, outer)
    DSOUND_RELEASE = 0x3A79DE,                 // (DirectSound)
    DSOUND_CREATE_SOUND_BUFFER = 0x3AD19D,     // (DirectSound, description, out, outer)
    DSOUND_BUFFER_RELEASE = 0x3A7A14,          // (buffer)
    DSOUND_BUFFER_SET_VOLUME = 0x3A9DDC,       // (buffer, hundredths of a decibel)
    DSOUND_BUFFER_PLAY = 0x3A9EA0,             // (buffer, 0, 0, flags)
    DSOUND_BUFFER_STOP = 0x3A9EE8,             // (buffer)
    DSOUND_BUFFER_GET_STATUS = 0x3A9F84,       // (buffer, out status)
    DSOUND_BUFFER_GET_POSITION = 0x3A9FA0,     // (buffer, out play, out write)
    DSOUND_BUFFER_SET_POSITION = 0x3A9FC0,     // (buffer, position)
    DSOUND_BUFFER_LOCK = 0x3A9FDC,             // (buffer, offset, bytes, out p1, out n1, out p2, out n2, flags)
    DSOUND_BUFFER_SET_FREQUENCY = 0x3ABCA2,    // (buffer, Hz; 0 = the format's)
    DSOUND_BUFFER_SET_MIX_BINS = 0x3ABCDA,     // (buffer, mix-bin list)
    DSOUND_BUFFER_SET_BUFFER_DATA = 0x3AC6BA,  // (buffer, memory, bytes)

    DSOUND_GUEST_LOOPING = 1,                  // Play flag
    DSOUND_GUEST_STATUS_PLAYING = 1,
    DSOUND_GUEST_STATUS_LOOPING = 4,
};

// A tone on each channel of a PCM buffer.
struct dsound_tone {
    uint16_t channels, bits;   // 1 or 2; 8 or 16
    uint32_t rate;             // Hz
    uint32_t frames;           // the buffer's length; a whole number of cycles loops seamlessly
    uint32_t hz[2];            // per channel
    int32_t amplitude[2];      // peak in 16-bit steps; an 8-bit sample holds it divided by 256
};

// Sample `frame` of channel c as the buffer holds it: round(amplitude *
// sin(2 pi hz frame / rate)), rounded half away from zero; for 8 bits
// round(amplitude / 256 * sin(...)) + 128.
int32_t dsound_tone_sample(const struct dsound_tone* t, int c, uint32_t frame);
uint32_t dsound_tone_bytes(const struct dsound_tone* t);
// Frames [first, first + frames) of the tone, as the buffer lays them out, into dst.
void dsound_tone_write(const struct dsound_tone* t, void* dst, uint32_t first, uint32_t frames);

// A DirectSound object (DirectSoundCreate); 0 when the call failed.
uint32_t dsound_guest_create(void);
// A buffer of the tone's format and `bytes` bytes (0: no memory of its
// own, for SetBufferData); 0 when the call failed.
uint32_t dsound_guest_buffer(uint32_t dsound, const struct dsound_tone* t, uint32_t bytes);
// Writes the whole tone into the buffer through one Lock of its length at
// byte `offset`: a non-zero offset is handed out in the two regions of the
// wrap split, the first holding frames from offset on. The number of
// regions written (1 or 2), 0 when Lock failed.
int dsound_tone_fill(uint32_t buffer, const struct dsound_tone* t, uint32_t offset);
// A buffer of the tone, filled through Lock and played with the flags; 0
// when it could not be made.
uint32_t dsound_tone_play(uint32_t dsound, const struct dsound_tone* t, uint32_t flags);
