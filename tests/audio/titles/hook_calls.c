// Calls replaced XACT and DirectSound functions at their addresses in the
// supported build, as the game would: entries of 0, 4 and 32 argument bytes
// through checked calls, one entry five times for the call log, and the
// bytes the installer left at XACTEngineCreate's entry. DirectSoundUseFullHRTF,
// XACTSetFileIoCallbacks and IXACTEngine_SetCategoryVolume have the shared
// do-nothing handler.
#include "dsound_guest.h"
#include "xact_guest.h"

static uint8_t byte_at(uint32_t address) { return *(const volatile uint8_t*)address; }

void title_main(void) {
    // Without the audio hooks the planted entries are traps: nothing is called.
    if (byte_at(DSOUND_USE_FULL_HRTF) != 0xE9) {
        t_print("audio entries not replaced\n");
        goto report;
    }
    // Each callee pops exactly its argument bytes and keeps EBX, ESI, EDI and EBP.
    CHECK_EQ(CALL_CHECKED(DSOUND_USE_FULL_HRTF, 0, 0), 0);
    CHECK_EQ(CALL_CHECKED(XACT_SET_FILE_IO_CALLBACKS, 4, 1, 0x1234), 0);
    CALL_CHECKED(XACT_SET_LISTENER_ORIENTATION, 32, 8, 0, 0, 0, 0x3F800000, 0, 0x3F800000, 0, 1);
    CALL_CHECKED(DSOUND_BUFFER_LOCK, 32, 8, 0, 0, 16, 0, 0, 0, 0, 0);
    for (uint32_t i = 1; i <= 5; i++) CHECK_EQ(CALL_STDCALL(XACT_SET_CATEGORY_VOLUME, 3, i, 2, 3), 0);

report:
    t_print("entry XACTEngineCreate: %02x %02x %02x %02x %02x\n", byte_at(XACT_ENGINE_CREATE),
            byte_at(XACT_ENGINE_CREATE + 1), byte_at(XACT_ENGINE_CREATE + 2), byte_at(XACT_ENGINE_CREATE + 3),
            byte_at(XACT_ENGINE_CREATE + 4));
}
