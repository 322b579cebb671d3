// XACT from a title: the game's XACT engine functions at their addresses in
// the supported build, called as the game calls them (stdcall; each comment
// gives the arguments). A title that calls them plants the audio hook
// table's entry bytes (add_test_title with CODE_AT 0x400000 and PLANT the
// audio hooks' plant list, see tests/audio/CMakeLists.txt) so that the calls
// reach the runtime's replacements.
//
//   CHECK_EQ(CALL_STDCALL(XACT_ENGINE_CREATE, 2, 0, (uint32_t)&engine), 0);
#pragma once

enum {
    XACT_ENGINE_CREATE = 0x3D01EC,                // (parameters, out engine)
    XACT_ENGINE_DO_WORK = 0x3D01BA,               // none
    XACT_SET_FILE_IO_CALLBACKS = 0x3CF9A0,        // (callbacks)
    XACT_CREATE_SOUND_BANK = 0x3CDB71,            // (engine, data, bytes, out sound bank)
    XACT_REGISTER_WAVE_BANK = 0x3CDBB4,           // (engine, data, bytes, out wave bank)
    XACT_REGISTER_STREAMED_WAVE_BANK = 0x3CDBF7,  // (engine, settings {file, offset}, out wave bank)
    XACT_SET_CATEGORY_VOLUME = 0x3CDC71,          // (engine, category, volume)
    XACT_SET_LISTENER_ORIENTATION = 0x3CDCD0,     // (engine, front x, y, z, top x, y, z, apply)
    XACT_REGISTER_NOTIFICATION = 0x3CDE1E,        // (engine, description)
    XACT_GET_NOTIFICATION = 0x3CDE94,             // (engine, description, out notification)
    XACT_SOUND_BANK_PLAY_EX = 0x3CE1A4,           // (sound bank, play description, out cue)
    XACT_GET_SOUND_CUE_PROPERTIES = 0x3CE278,     // (sound bank, cue index, out properties)
};
