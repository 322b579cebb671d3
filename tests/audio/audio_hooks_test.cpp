// The audio hook table against its independent transcription, the
// installer on the game's range mapped in this process, calls through the
// real stubs and gate, the dispatcher's counts and call log, and the report.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "audio/audio_hooks.h"
#include "audio/dsound.h"
#include "core/guest.h"
#include "core/hook_install.h"
#include "hook_tables.h"
#include "kernel/kernel.h"
#include "test_support.h"

namespace {

// Indices into the hook table. The same number picks a stub's place in the stub block and names
// the entry when dispatching, so they must follow the table's order. FULL_HRTF takes no arguments
// and ORIENTATION takes eight, the two extremes the stub and call tests rely on.
const int ENGINE_CREATE = 0, DO_WORK = 1, FILE_IO = 2, CATEGORY_VOLUME = 8, ORIENTATION = 10, FULL_HRTF = 32,
          BUFFER_LOCK = 47;

// The replaced functions' entries of the supported build lie in
// [0x3A7000, 0x3D1000).
bool map_game_range() { return test_map_code_range(0x3A7000, 0x3D1000); }

// One row of the transcription. The name is kept without the "?" that the table appends to names
// whose symbol is not looked up; check holds that difference instead.
struct csv_hook {
    int index;
    std::string name, library, handler;
    uint32_t address, arg_bytes;
    bool check;
    uint8_t entry[5];
};

// The rows of audio_hooks.csv; empty when it cannot be read or a row is malformed.
std::vector<csv_hook> read_csv() {
    std::vector<std::string> lines;
    std::vector<csv_hook> rows;
    // An unreadable file yields no rows, which the row count assertion in the table test turns
    // into a failure.
    if (!test_table_lines(AUDIO_HOOKS_CSV, &lines)) return rows;
    for (const std::string& line : lines) {
        csv_hook h;
        char name[128], library[16], check[8], handler[64];
        unsigned a, b, e[5];
        // All 12 fields must convert. The widths leave room for the terminating zero (127
        // characters in name[128]), and an empty text field fails as well, since %[ needs at least
        // one character. One bad row discards the rows already read, so a partly read table is
        // never compared.
        if (sscanf(line.c_str(), "%d,%127[^,],%15[^,],%x,%u,%7[^,],%63[^,],%x %x %x %x %x", &h.index, name, library,
                   &a, &b, check, handler, &e[0], &e[1], &e[2], &e[3], &e[4]) != 12)
            return {};
        h.name = name;
        h.library = library;
        h.handler = handler;
        h.address = a;
        h.arg_bytes = b;
        // Any text other than "yes" counts as unchecked.
        h.check = !strcmp(check, "yes");
        for (int i = 0; i < 5; i++) h.entry[i] = (uint8_t)e[i];
        rows.push_back(h);
    }
    return rows;
}

// Puts the transcribed entry bytes where the installer will look for them. The range must be
// mapped first, and planting must come before any deliberate wrong byte, which it would otherwise
// overwrite.
void plant_entries() { test_plant_entries(read_csv()); }

// Null for an entry that was not replaced; the installer tests use this to tell skipped entries
// from hooked ones.
const uint8_t* stub_of(uint32_t address) { return test_stub_of(address); }

TEST(AudioHooks, TableEqualsTheIndependentTranscription) {
    std::vector<csv_hook> rows = read_csv();
    ASSERT_EQ(rows.size(), 51u) << "cannot read " << AUDIO_HOOKS_CSV;
    ASSERT_EQ(audio_hook_count(), 51);
    int ignored = 0, unchecked = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        const csv_hook& h = rows[i];
        SCOPED_TRACE(h.name);
        // Rows must be in index order without gaps. Stopping here also keeps the index within 0 to
        // 50, as audio_hook_record returns null outside the table and the record is dereferenced
        // below.
        ASSERT_EQ(h.index, (int)i);
        const audio_hook* r = audio_hook_record(h.index);
        // An unchecked row such as XACTSetFileIoCallbacks must appear in the table as
        // "XACTSetFileIoCallbacks?".
        EXPECT_EQ(std::string(r->name), h.check ? h.name : h.name + "?");
        EXPECT_STREQ(r->library, h.library.c_str());
        EXPECT_EQ(r->guest_address, h.address);
        EXPECT_EQ(r->arg_bytes, h.arg_bytes);
        EXPECT_EQ(memcmp(r->entry_bytes, h.entry, 5), 0);
        // Only five bytes are transcribed; the OR is zero only if all three remaining bytes are
        // zero.
        EXPECT_EQ(r->entry_bytes[5] | r->entry_bytes[6] | r->entry_bytes[7], 0);
        EXPECT_NE(r->handler, nullptr);
        // An ignored function has the shared handler.
        if (h.handler == "ignore") {
            EXPECT_EQ(r->handler, audio_hook_ignore);
            ignored++;
        } else {
            EXPECT_NE(r->handler, audio_hook_ignore);   // every other function has its own
        }
        if (h.handler == "dsound_release") {
            EXPECT_EQ(r->handler, dsound_release);
        }
        if (h.handler == "dsound_buffer_set_mix_bins") {
            EXPECT_EQ(r->handler, dsound_buffer_set_mix_bins);
        }
        unchecked += !h.check;
    }
    EXPECT_EQ(ignored, 13);
    // The 22 unchecked names leave 51 - 22 = 29 that the installer looks up, the number the symbol
    // test expects.
    EXPECT_EQ(unchecked, 22);
}

TEST(AudioHooks, AccessorsReadTheTable) {
    EXPECT_STREQ(audio_hook_name(ENGINE_CREATE), "XACTEngineCreate");
    EXPECT_EQ(audio_hook_guest_address(ENGINE_CREATE), 0x3D01ECu);
    EXPECT_EQ(audio_hook_arg_bytes(ENGINE_CREATE), 8u);
    EXPECT_STREQ(audio_hook_name(FILE_IO), "XACTSetFileIoCallbacks?");
    EXPECT_STREQ(audio_hook_name(50), "IDirectSoundBuffer_SetBufferData");
    // Just below the table, just past its last index 50, and far outside: each must give null or
    // zero instead of reading beyond the array.
    for (int bad : {-1, 51, 1 << 30}) {
        EXPECT_EQ(audio_hook_name(bad), nullptr);
        EXPECT_EQ(audio_hook_guest_address(bad), 0u);
        EXPECT_EQ(audio_hook_arg_bytes(bad), 0u);
        EXPECT_EQ(audio_hook_record(bad), nullptr);
    }
}

std::vector<std::string> asked;
// Gives the installer three kinds of answer: an address that differs from the table's, which makes
// it skip the entry; the same address, which it accepts; and null for an unknown symbol, which
// leaves the decision to the entry bytes.
void* lookup_create_elsewhere(const char* name) {
    asked.push_back(name);
    if (!strcmp(name, "XACTENG__XACTEngineCreate")) return (void*)(uintptr_t)0x401000;
    if (!strcmp(name, "DSOUND__DirectSoundCreate")) return (void*)(uintptr_t)0x3AD4EB;   // where the table has it
    if (strstr(name, "XACTSetFileIoCallbacks")) return (void*)(uintptr_t)0x402000;        // never asked
    return nullptr;
}

TEST(AudioHooks, InstallerChecksSymbolsAndEntryBytesRecordByRecord) {
    ASSERT_TRUE(map_game_range());
    plant_entries();
    *(uint8_t*)guest_ptr(audio_hook_guest_address(DO_WORK) + 4) ^= 0xFF;   // one wrong byte
    // The list is global, so names from an earlier run in the same process would spoil the count.
    asked.clear();
    int n = 0;
    std::string log = test_capture_log([&] { n = audio_hooks_install(lookup_create_elsewhere); });
    // 51 entries less one refused for its symbol and one for its bytes. A refusal does not stop
    // the records after it.
    EXPECT_EQ(n, 49);
    EXPECT_EQ(log,
              "[hle] skip XACTEngineCreate: symbol at 00401000, table expects 003d01ec\n"
              "[hle] skip XACTEngineDoWork at 003d01ba: code does not match the expected entry bytes\n"
              "[hle] audio: 49 of 51 XACT/DirectSound entry points replaced\n");
    // 29 names are asked for, as "LIBRARY__NAME"; the 22 ending in "?" never are.
    EXPECT_EQ(asked.size(), 29u);
    for (const std::string& a : asked) EXPECT_EQ(a.find('?'), std::string::npos) << a;
    EXPECT_EQ(asked[0], "XACTENG__XACTEngineCreate");
    EXPECT_EQ(asked.back(), "DSOUND__IDirectSoundBuffer_SetBufferData");
    EXPECT_EQ(stub_of(audio_hook_guest_address(ENGINE_CREATE)), nullptr);
    EXPECT_EQ(stub_of(audio_hook_guest_address(DO_WORK)), nullptr);
    EXPECT_NE(stub_of(audio_hook_guest_address(FILE_IO)), nullptr);
    EXPECT_NE(stub_of(audio_hook_guest_address(34)), nullptr);
}

TEST(AudioHooks, OneWrongByteLeavesFiftyOfFiftyOne) {
    ASSERT_TRUE(map_game_range());
    plant_entries();
    *(uint8_t*)guest_ptr(0x3D01EC + 4) = 0x90;
    int n = 0;
    // With no lookup function the entry bytes alone decide.
    std::string log = test_capture_log([&] { n = audio_hooks_install(nullptr); });
    EXPECT_EQ(n, 50);
    EXPECT_EQ(log,
              "[hle] skip XACTEngineCreate at 003d01ec: code does not match the expected entry bytes\n"
              "[hle] audio: 50 of 51 XACT/DirectSound entry points replaced\n");
    // The fifth byte is the altered one: a refused entry must keep even the bytes that did not
    // match.
    const uint8_t planted[5] = {0x53, 0x56, 0x33, 0xF6, 0x90};
    EXPECT_EQ(memcmp(guest_ptr(0x3D01EC), planted, 5), 0) << "the game's own entry stays";
}

TEST(AudioHooks, StubsOfZeroAndThirtyTwoArgumentBytesInOneBlock) {
    ASSERT_TRUE(map_game_range());
    plant_entries();
    int n = 0;
    std::string log = test_capture_log([&] { n = audio_hooks_install(nullptr); });
    EXPECT_EQ(n, 51);
    EXPECT_EQ(log, "[hle] audio: 51 of 51 XACT/DirectSound entry points replaced\n");
    const uint8_t* base = stub_of(audio_hook_guest_address(0));
    ASSERT_NE(base, nullptr);
    for (int i : {DO_WORK, FILE_IO, ORIENTATION, FULL_HRTF, BUFFER_LOCK}) {
        SCOPED_TRACE(i);
        const uint8_t* stub = stub_of(audio_hook_guest_address(i));
        // Stubs are 16 bytes apart in table order, so BUFFER_LOCK, index 47, lies 752 bytes after
        // stub 0.
        ASSERT_EQ(stub, base + 16 * i) << "stub i lies at byte 16 x i of the block";
        EXPECT_TRUE(test_stub_is(stub, (uint32_t)i, gate_audio, (uint16_t)audio_hook_arg_bytes(i)));
    }
}

void* no_memory(size_t) { return nullptr; }

TEST(AudioHooks, NoStubMemoryReplacesNothing) {
    ASSERT_TRUE(map_game_range());
    plant_entries();
    hook_set_stub_allocator(no_memory);
    // Starts at -1 so that the 0 expected below can only come from the installer.
    int n = -1;
    std::string log = test_capture_log([&] { n = audio_hooks_install(nullptr); });
    // The allocator setting is global; it is reset before the checks because later tests need real
    // stubs.
    hook_set_stub_allocator(nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(log, "[hle] no executable memory for 51 hook stubs: no XACT/DirectSound entry points replaced\n");
    // Without stub memory no entry may be touched, as a jump written there would have no target.
    for (const csv_hook& h : read_csv()) EXPECT_EQ(memcmp(guest_ptr(h.address), h.entry, 5), 0) << h.name;
}

// A stand-in that shows what a handler is handed.
uint32_t seen_args[8];
// Copies eight words, so it suits only an entry with 32 argument bytes. Adding the first argument
// to the result shows that both the arguments and the return value get through: 7 gives 0x5EE7.
uint32_t probe_handler(uint32_t* args) {
    memcpy(seen_args, args, sizeof seen_args);
    return 0x5EE0 + args[0];
}

TEST(AudioHooks, CallsThroughTheEntryReachTheHandlerAndReturnItsResult) {
    ASSERT_TRUE(map_game_range());
    plant_entries();
    test_capture_log([] { audio_hooks_install(nullptr); });
    // In stdcall the callee removes the arguments, so each stub must pop exactly its entry's
    // arg_bytes: nothing for the first type, 32 for the second. A wrong count would leave the
    // caller's stack pointer off.
    typedef uint32_t(__attribute__((stdcall)) * stdcall0)(void);
    typedef uint32_t(__attribute__((stdcall)) * stdcall8)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                                          uint32_t, uint32_t);
    EXPECT_EQ(((stdcall0)(uintptr_t)audio_hook_guest_address(FULL_HRTF))(), 0u);
    // The table is shared by all tests in the process, and the call log test expects this entry's
    // own handler to return 0, so the handler is put back at the end.
    audio_handler saved = audio_hook_record(ORIENTATION)->handler;
    audio_hook_set_handler(ORIENTATION, probe_handler);
    // Counts persist across tests, so only the difference is checked.
    uint32_t before = audio_hook_record(ORIENTATION)->calls;
    EXPECT_EQ(((stdcall8)(uintptr_t)audio_hook_guest_address(ORIENTATION))(7, 1, 2, 3, 4, 5, 6, 0xFEEDFACE),
              0x5EE0u + 7);
    const uint32_t want[8] = {7, 1, 2, 3, 4, 5, 6, 0xFEEDFACE};
    EXPECT_EQ(memcmp(seen_args, want, sizeof want), 0);
    EXPECT_EQ(audio_hook_record(ORIENTATION)->calls, before + 1);
    audio_hook_set_handler(ORIENTATION, saved);
}

// ---- the dispatcher: counts and the call log ----

uint32_t dispatch(int index, std::vector<uint32_t> args = {}) {
    // Builds the frame by hand and enters the dispatcher directly, so these tests need neither
    // mapped game code nor installed stubs. The handler's result comes back in the frame's eax.
    test_gate_frame fr = test_make_frame((uint32_t)index, args);
    audio_hook_dispatch(fr.f());
    return fr.f()->eax;
}

TEST(AudioHooks, CallLogShowsTheFirstCallsOfEachEntry) {
    // With a limit of 3, calls 1 to 3 of the five are logged, the third with the closing note,
    // while calls 4 and 5 are only counted. The limit applies to each entry separately, so the
    // other two entries still get their lines.
    audio_hook_set_log_limit(3);
    uint32_t before = audio_hook_record(CATEGORY_VOLUME)->calls;
    std::string log = test_capture_log([] {
        for (uint32_t i = 1; i <= 5; i++) dispatch(CATEGORY_VOLUME, {i, 0xABCDEF01, 0});
        dispatch(FULL_HRTF);
        dispatch(ORIENTATION, {0xFFFFFFFF, 0x3F800000, 2, 3, 4, 5, 6, 1});
    });
    EXPECT_EQ(log,
              "[hle] IXACTEngine_SetCategoryVolume?(1, abcdef01, 0) -> 0 [from 00401234]\n"
              "[hle] IXACTEngine_SetCategoryVolume?(2, abcdef01, 0) -> 0 [from 00401234]\n"
              "[hle] IXACTEngine_SetCategoryVolume?(3, abcdef01, 0) -> 0 [from 00401234] (further calls not logged)\n"
              "[hle] DirectSoundUseFullHRTF() -> 0 [from 00401234]\n"
              "[hle] IXACTEngine_SetListenerOrientation?(ffffffff, 3f800000, 2, 3, 4, 5, 6, 1) -> 0 [from 00401234]\n");
    EXPECT_EQ(audio_hook_record(CATEGORY_VOLUME)->calls, before + 5) << "every call is counted";

    // Limit 0 logs nothing.
    audio_hook_set_log_limit(0);
    EXPECT_EQ(test_capture_log([] { dispatch(FILE_IO, {1}); }), "");
    // With a limit of 1 the first logged call is also the last, so it carries the note at once.
    audio_hook_set_log_limit(1);
    EXPECT_EQ(test_capture_log([] { dispatch(20, {1, 2}); }),
              "[hle] IXACTEngine_EnableHeadphones?(1, 2) -> 0 [from 00401234] (further calls not logged)\n");
    audio_hook_set_log_limit(0);
}

TEST(AudioHooks, ReportCountsEveryCall) {
    // Ensures at least one nonzero count when this test runs alone.
    dispatch(FILE_IO, {1});
    uint32_t total = 0;
    std::string counted;
    // The expected text is built from the live counts, so calls made by earlier tests do no harm.
    // Entries appear in table order, and those never called are left out of the list.
    for (int i = 0; i < 51; i++) {
        uint32_t c = audio_hook_record(i)->calls;
        total += c;
        if (c) counted += " " + std::string(audio_hook_name(i)) + "=" + std::to_string(c);
    }
    std::string log = test_capture_log([] { audio_hook_report(); });
    EXPECT_EQ(log, "[hle] audio calls: " + std::to_string(total) + " total;" + counted +
                       "\n[hle] xact controls: on, 0 set, 0 unmatched, 0 global\n");
}

}  // namespace
