// Plays the cues of the banks it ships through the replaced XACT functions,
// as the game does: creates the engine, registers its in-memory wave bank
// and the streamed bank of the disc file stream.xwb, creates its sound bank,
// then plays cues 0, 1 and 2 one after the other, each until the engine
// reports it destroyed, running the engine's work once a frame (16 ms).
#include "guest_files.h"
#include "xact_guest.h"

KSTDCALL(uint32_t, KeDelayExecutionThread, uint32_t mode, uint32_t alertable, int64_t* interval);

enum { FRAMES_PER_CUE = 300 };   // 4.8 s

extern const uint8_t title_wave_bank[], title_wave_bank_end[], title_sound_bank[], title_sound_bank_end[];

typedef struct {
    uint32_t word0, bank, cue_index, cue, extra[2];
} notification;

static uint32_t engine, wave_bank, streamed_bank, sound_bank;

static void frame(void) {
    int64_t interval = -160000;   // 16 ms
    kthunk_KeDelayExecutionThread(0, 0, &interval);
}

static void play_until_destroyed(uint32_t cue_index) {
    uint32_t play[4] = {0, cue_index, 0, 0};
    uint32_t cue = 0;
    CHECK_EQ(CALL_STDCALL(XACT_SOUND_BANK_PLAY_EX, 3, sound_bank, (uint32_t)play, (uint32_t)&cue), 0);
    CHECK(cue != 0);
    notification filter = {1, sound_bank, 0xFFFFFFFF, 0, {0, 0}};
    uint32_t got[10];
    int frames = 0, ended = 0;
    for (; frames < FRAMES_PER_CUE && !ended; frames++) {
        CALL_STDCALL(XACT_ENGINE_DO_WORK, 0);
        while (CALL_STDCALL(XACT_GET_NOTIFICATION, 3, engine, (uint32_t)&filter, (uint32_t)got) == 0)
            ended |= got[3] == cue && got[2] == cue_index;
        frame();
    }
    CHECK(ended);
    t_print("cue %u ended after %d frames\n", cue_index, frames);
    for (int i = 0; i < 6; i++) frame();   // silence between the cues
}

void title_main(void) {
    CHECK_EQ(CALL_STDCALL(XACT_ENGINE_CREATE, 2, 0, (uint32_t)&engine), 0);
    CHECK(engine != 0);
    CHECK_EQ(CALL_STDCALL(XACT_REGISTER_WAVE_BANK, 4, engine, (uint32_t)title_wave_bank,
                          (uint32_t)(title_wave_bank_end - title_wave_bank), (uint32_t)&wave_bank),
             0);

    static const char path[] = "\\??\\D:\\stream.xwb";
    ansi_string name = {sizeof path - 1, sizeof path - 1, path};
    object_attributes oa = {0, &name, 0x40};
    io_status io;
    uint32_t file = 0;
    CHECK_EQ(kthunk_NtOpenFile(&file, 0x80100080, &oa, &io, 7, 0x60), 0);
    uint32_t settings[2] = {file, 512};
    CHECK_EQ(CALL_STDCALL(XACT_REGISTER_STREAMED_WAVE_BANK, 3, engine, (uint32_t)settings, (uint32_t)&streamed_bank),
             0);
    CHECK_EQ(kthunk_NtClose(file), 0);   // the bank keeps reading its own descriptor

    CHECK_EQ(CALL_STDCALL(XACT_CREATE_SOUND_BANK, 4, engine, (uint32_t)title_sound_bank,
                          (uint32_t)(title_sound_bank_end - title_sound_bank), (uint32_t)&sound_bank),
             0);
    notification every_end = {1 | 0x80000000u, sound_bank, 0xFFFFFFFF, 0, {0, 0}};
    CHECK_EQ(CALL_STDCALL(XACT_REGISTER_NOTIFICATION, 2, engine, (uint32_t)&every_end), 0);

    int32_t properties[25];
    for (uint32_t cue = 0; cue < 3; cue++) {
        CHECK_EQ(CALL_STDCALL(XACT_GET_SOUND_CUE_PROPERTIES, 3, sound_bank, cue, (uint32_t)properties), 0);
        t_print("cue %u: wave %d, %d ms, volume %d\n", cue, properties[12], properties[13], properties[2]);
    }
    for (uint32_t cue = 0; cue < 3; cue++) play_until_destroyed(cue);
}
