// Calls replaced XACT and DirectSound functions at their addresses in the
// supported build, as the game would: entries of 0, 4 and 32 argument bytes
// through checked calls, one entry five times for the call log, and the
// bytes the installer left at XACTEngineCreate's entry.
#include "guest.h"

enum {
    XACT_ENGINE_CREATE = 0x3D01EC,       // 8 argument bytes
    SET_FILE_IO_CALLBACKS = 0x3CF9A0,    // 4, ignored
    SET_CATEGORY_VOLUME = 0x3CDC71,      // 12, ignored
    SET_LISTENER_ORIENTATION = 0x3CDCD0, // 32
    USE_FULL_HRTF = 0x3A7A66,            // 0, ignored
    BUFFER_LOCK = 0x3A9FDC,              // 32
};

static uint8_t byte_at(uint32_t address) { return *(const volatile uint8_t*)address; }

void title_main(void) {
    // Without the audio hooks the planted entries are traps: nothing is called.
    if (byte_at(USE_FULL_HRTF) != 0xE9) {
        t_print("audio entries not replaced\n");
        goto report;
    }
    // Each callee pops exactly its argument bytes and keeps EBX, ESI, EDI and EBP.
    CHECK_EQ(CALL_CHECKED(USE_FULL_HRTF, 0, 0), 0);
    CHECK_EQ(CALL_CHECKED(SET_FILE_IO_CALLBACKS, 4, 1, 0x1234), 0);
    CALL_CHECKED(SET_LISTENER_ORIENTATION, 32, 8, 0, 0, 0, 0x3F800000, 0, 0x3F800000, 0, 1);
    CALL_CHECKED(BUFFER_LOCK, 32, 8, 0, 0, 16, 0, 0, 0, 0, 0);
    for (uint32_t i = 1; i <= 5; i++) CHECK_EQ(CALL_STDCALL(SET_CATEGORY_VOLUME, 3, i, 2, 3), 0);

report:
    t_print("entry XACTEngineCreate: %02x %02x %02x %02x %02x\n", byte_at(XACT_ENGINE_CREATE),
            byte_at(XACT_ENGINE_CREATE + 1), byte_at(XACT_ENGINE_CREATE + 2), byte_at(XACT_ENGINE_CREATE + 3),
            byte_at(XACT_ENGINE_CREATE + 4));
}
