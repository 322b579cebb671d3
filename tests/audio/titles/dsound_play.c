// Plays DirectSound buffers through the replaced functions, as the game does,
// running frames of 16 ms meanwhile:
//  1. a looping stereo 16-bit buffer at 48000 Hz, 440 Hz at 8000 on the left
//     and 1000 Hz at 4000 on the right (whole cycles in its 100 ms), filled
//     through one Lock from its middle, so in the two regions of the wrap
//     split; it plays for PLAY_FRAMES frames, its status and play position
//     watched every frame, then stops;
//  2. a one-shot mono 8-bit buffer at 24000 Hz (300 Hz, peak 100 steps of
//     256, 200 ms) on the title's own memory (SetBufferData), until its
//     status says it has played out, at position 0;
//  3. a buffer of format tag 2, which must accept every call and stay silent.
#include "dsound_guest.h"

KSTDCALL(uint32_t, KeDelayExecutionThread, uint32_t mode, uint32_t alertable, int64_t* interval);

enum { PLAY_FRAMES = 90, GAP_FRAMES = 8, ONE_SHOT_FRAMES_MAX = 300 };   // 1.44 s, 128 ms, 4.8 s

static void frame(void) {
    int64_t interval = -160000;   // 16 ms
    kthunk_KeDelayExecutionThread(0, 0, &interval);
}

static uint32_t status_of(uint32_t buffer) {
    uint32_t status = 0xDEAD;
    CHECK_EQ(CALL_STDCALL(DSOUND_BUFFER_GET_STATUS, 2, buffer, (uint32_t)&status), 0);
    return status;
}

static uint32_t play_position(uint32_t buffer, uint32_t* write) {
    uint32_t play = 0xDEAD;
    CHECK_EQ(CALL_STDCALL(DSOUND_BUFFER_GET_POSITION, 3, buffer, (uint32_t)&play, (uint32_t)write), 0);
    return play;
}

static void looping_tone(uint32_t ds) {
    static const struct dsound_tone tone = {2, 16, 48000, 4800, {440, 1000}, {8000, 4000}};
    const uint32_t size = dsound_tone_bytes(&tone);
    const uint32_t buffer = dsound_guest_buffer(ds, &tone, size);
    CHECK(buffer != 0);
    CHECK_EQ(dsound_tone_fill(buffer, &tone, size / 2), 2);
    CHECK_EQ(CALL_STDCALL(DSOUND_BUFFER_PLAY, 4, buffer, 0, 0, DSOUND_GUEST_LOOPING), 0);
    int moved = 0, aligned = 1, looping = 1;
    uint32_t last = 0;
    for (int i = 0; i < PLAY_FRAMES; i++) {
        frame();
        looping &= status_of(buffer) == (DSOUND_GUEST_STATUS_PLAYING | DSOUND_GUEST_STATUS_LOOPING);
        uint32_t write = 0;
        const uint32_t play = play_position(buffer, &write);
        aligned &= play < size && play % 4 == 0 && write == (play + 1024) % size;
        moved += play != last;
        last = play;
    }
    CHECK(looping);
    CHECK(aligned);
    CHECK(moved > 0);
    CHECK_EQ(CALL_STDCALL(DSOUND_BUFFER_STOP, 1, buffer), 0);
    CHECK_EQ(status_of(buffer), 0);
    t_print("tone: %d frames, the play position moved in %d\n", PLAY_FRAMES, moved);
}

static void one_shot(uint32_t ds) {
    static const struct dsound_tone shot = {1, 8, 24000, 4800, {300, 0}, {25600, 0}};
    static uint8_t samples[4800];
    dsound_tone_write(&shot, samples, 0, shot.frames);
    const uint32_t buffer = dsound_guest_buffer(ds, &shot, 0);
    CHECK(buffer != 0);
    CHECK_EQ(CALL_STDCALL(DSOUND_BUFFER_SET_BUFFER_DATA, 3, buffer, (uint32_t)samples, sizeof samples), 0);
    CHECK_EQ(CALL_STDCALL(DSOUND_BUFFER_PLAY, 4, buffer, 0, 0, 0), 0);
    int frames = 0;
    while (frames < ONE_SHOT_FRAMES_MAX && status_of(buffer) == DSOUND_GUEST_STATUS_PLAYING) {
        frame();
        frames++;
    }
    CHECK(frames < ONE_SHOT_FRAMES_MAX);
    uint32_t write = 0;
    CHECK_EQ(play_position(buffer, &write), 0);
    CHECK_EQ(write, 1024);
    CHECK_EQ(CALL_STDCALL(DSOUND_BUFFER_RELEASE, 1, buffer), 0);
    t_print("one-shot: played out after %d frames\n", frames);
}

static void unsupported(uint32_t ds) {
    // Format tag 2 in place of PCM.
    uint8_t format[18] = {2, 0, 2, 0, 0x80, 0xBB, 0, 0, 0, 0, 0, 0, 4, 0, 16, 0, 0, 0};
    uint32_t description[5] = {20, 0, 4096, (uint32_t)format, 0};
    uint32_t buffer = 0;
    CHECK_EQ(CALL_STDCALL(DSOUND_CREATE_SOUND_BUFFER, 4, ds, (uint32_t)description, (uint32_t)&buffer, 0), 0);
    CHECK(buffer != 0);
    uint32_t p1 = 0, n1 = 0;
    CHECK_EQ(CALL_STDCALL(DSOUND_BUFFER_LOCK, 8, buffer, 0, 4096, (uint32_t)&p1, (uint32_t)&n1, 0, 0, 0), 0);
    CHECK_EQ(n1, 4096);
    memset((void*)p1, 0x55, n1);
    CHECK_EQ(CALL_STDCALL(DSOUND_BUFFER_SET_VOLUME, 2, buffer, 0), 0);
    CHECK_EQ(CALL_STDCALL(DSOUND_BUFFER_SET_FREQUENCY, 2, buffer, 0), 0);
    CHECK_EQ(CALL_STDCALL(DSOUND_BUFFER_PLAY, 4, buffer, 0, 0, DSOUND_GUEST_LOOPING), 0);
    // The mixer ends its voice at once: nothing to play.
    int frames = 0;
    while (frames < ONE_SHOT_FRAMES_MAX && status_of(buffer) != 0) {
        frame();
        frames++;
    }
    CHECK(frames < ONE_SHOT_FRAMES_MAX);
    CHECK_EQ(CALL_STDCALL(DSOUND_BUFFER_STOP, 1, buffer), 0);
    CHECK_EQ(CALL_STDCALL(DSOUND_BUFFER_RELEASE, 1, buffer), 0);
}

void title_main(void) {
    const uint32_t ds = dsound_guest_create();
    CHECK(ds != 0);
    looping_tone(ds);
    for (int i = 0; i < GAP_FRAMES; i++) frame();
    one_shot(ds);
    for (int i = 0; i < GAP_FRAMES; i++) frame();
    unsupported(ds);
    CHECK_EQ(CALL_STDCALL(DSOUND_RELEASE, 1, ds), 0);
}
