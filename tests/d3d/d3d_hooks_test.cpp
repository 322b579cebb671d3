// The Direct3D hook table against its independent transcription, the
// installer on the game's range mapped in this process, calls through the
// real stubs and gate, and the dispatcher's counts and call log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hook_install.h"
#include "d3d/d3d_hooks.h"
#include "d3d_test_support.h"
#include "kernel/kernel.h"
#include "test_support.h"

namespace {

// Indices into the hook table, used both as record numbers for the accessors and as the number a
// stub hands to the gate, so they must follow the table if its order ever changes.
const int BLOCK_UNTIL_IDLE = 47, SET_TILE = 57, SET_GAMMA_RAMP = 44, IS_BUSY = 60, BUMP_ENV = 18,
          CREATE_TEXTURE = 72, ZBIAS = 11, SET_RENDER_STATE_SIMPLE = 1;

// The stub an applied record's entry jumps to.
const uint8_t* stub_of(uint32_t address) { return test_stub_of(address); }

TEST(D3dHooks, TableEqualsTheIndependentTranscription) {
    std::vector<d3d_test_hook> rows = d3d_test_csv();
    ASSERT_EQ(rows.size(), 80u) << "cannot read " << D3D_HOOKS_CSV;
    ASSERT_EQ(d3d_hook_count(), 80);
    int ignored = 0;
    for (const d3d_test_hook& h : rows) {
        SCOPED_TRACE(h.name);
        // Both bounds are fatal checks because an index outside 0 to 79 gives a null record, which
        // the comparisons below would dereference.
        ASSERT_GE(h.index, 0);
        ASSERT_LT(h.index, 80);
        const d3d_hook* r = d3d_hook_record(h.index);
        EXPECT_STREQ(r->name, h.name.c_str());
        EXPECT_EQ(r->guest_address, h.address);
        EXPECT_EQ(r->arg_bytes, h.arg_bytes);
        EXPECT_EQ(memcmp(r->entry_bytes, h.entry, 5), 0);
        // Five bytes are compared with the transcription and the other three are padding. The OR
        // is zero only if each of the three is.
        EXPECT_EQ(r->entry_bytes[5] | r->entry_bytes[6] | r->entry_bytes[7], 0);
        // An ignored function has the shared handler; every other record
        // has its own once that replacement exists.
        if (h.handler == "ignore") {
            EXPECT_EQ(r->handler, d3d_hook_ignore);
            ignored++;
        }
        EXPECT_NE(r->handler, nullptr);
    }
    EXPECT_EQ(ignored, 36);
}

TEST(D3dHooks, AccessorsReadTheTable) {
    EXPECT_STREQ(d3d_hook_name(66), "D3DDevice_Swap");
    EXPECT_EQ(d3d_hook_guest_address(66), 0x366050u);
    EXPECT_EQ(d3d_hook_arg_bytes(66), 4u);
    const uint8_t want[8] = {0x56, 0x8B, 0x35, 0x78, 0xD9, 0, 0, 0};
    EXPECT_EQ(memcmp(d3d_hook_entry_bytes(66), want, 8), 0);
    EXPECT_STREQ(d3d_hook_name(79), "D3DSurface_GetDesc");
    // One below the first index, one past the last, and one far outside. Each accessor must answer
    // with null or zero instead of reading beside the table.
    for (int bad : {-1, 80, 1 << 30}) {
        EXPECT_EQ(d3d_hook_name(bad), nullptr);
        EXPECT_EQ(d3d_hook_guest_address(bad), 0u);
        EXPECT_EQ(d3d_hook_arg_bytes(bad), 0u);
        EXPECT_EQ(d3d_hook_entry_bytes(bad), nullptr);
        EXPECT_EQ(d3d_hook_record(bad), nullptr);
    }
}

// Collects names across calls, so a test that counts them has to clear it before installing.
std::vector<std::string> asked;
// Gives the installer its three cases: a symbol at another address, which skips the record; one at
// the table's address, which is accepted; and no symbol at all, which doesn't stop the record from
// being replaced.
void* lookup_tile_elsewhere(const char* name) {
    asked.push_back(name);
    if (!strcmp(name, "D3D8__D3DDevice_SetTile")) return (void*)(uintptr_t)0x401000;
    if (!strcmp(name, "D3D8__D3DDevice_Swap")) return (void*)(uintptr_t)0x366050;   // where the table has it
    return nullptr;
}

TEST(D3dHooks, InstallerChecksSymbolsAndEntryBytesRecordByRecord) {
    ASSERT_TRUE(d3d_test_map_game_range());
    d3d_test_plant_entries();
    *(uint8_t*)guest_ptr(d3d_hook_guest_address(ZBIAS) + 2) = 0x90;   // changed before the installer ran
    // The ZBias byte above is changed after the entries are planted, since planting afterwards
    // would put the expected byte back.
    asked.clear();
    int n = 0;
    std::string log = test_capture_log([&] { n = d3d_hooks_install(lookup_tile_elsewhere); });
    EXPECT_EQ(n, 78);
    // Skips are reported in table order, record 11 before record 57, and the summary comes last.
    // Two skipped records out of 80 leave 78.
    EXPECT_EQ(log,
              "[d3d] skip D3DDevice_SetRenderState_ZBias at 0035dac0: code does not match the expected entry bytes\n"
              "[d3d] skip D3DDevice_SetTile: symbol at 00401000, table expects 00363b00\n"
              "[d3d] 78 of 80 D3D8 entry points replaced\n");
    // 77 names are asked for; the three ending in "?" never are.
    EXPECT_EQ(asked.size(), 77u);
    // The ZBias record is among the 77, so its name is looked up even though its entry bytes don't
    // match.
    for (const std::string& a : asked) EXPECT_EQ(a.find('?'), std::string::npos) << a;
    EXPECT_EQ(asked[0], "D3D8__D3DDevice_SetRenderState_PSTextureModes");
    // A null stub means the entry holds no jump: a skipped record keeps the code it had.
    EXPECT_EQ(stub_of(d3d_hook_guest_address(ZBIAS)), nullptr);
    EXPECT_EQ(stub_of(d3d_hook_guest_address(SET_TILE)), nullptr);
    EXPECT_NE(stub_of(d3d_hook_guest_address(66)), nullptr);
}

TEST(D3dHooks, StubsOfZeroAnd28ArgumentBytesInOneBlock) {
    ASSERT_TRUE(d3d_test_map_game_range());
    d3d_test_plant_entries();
    int n = 0;
    std::string log = test_capture_log([&] { n = d3d_hooks_install(nullptr); });
    EXPECT_EQ(n, 80);
    EXPECT_EQ(log, "[d3d] 80 of 80 D3D8 entry points replaced\n");
    const uint8_t* base = stub_of(d3d_hook_guest_address(0));
    ASSERT_NE(base, nullptr);
    // One function without stack arguments and one with seven, 7 x 4 = 28 bytes. Stub 72 has to
    // start 16 x 72 = 1152 bytes after stub 0.
    for (int i : {SET_RENDER_STATE_SIMPLE, CREATE_TEXTURE}) {
        SCOPED_TRACE(i);
        const uint8_t* stub = stub_of(d3d_hook_guest_address(i));
        ASSERT_EQ(stub, base + 16 * i) << "stub i lies at byte 16 x i of the block";
        EXPECT_TRUE(test_stub_is(stub, (uint32_t)i, gate_d3d, i == CREATE_TEXTURE ? 28 : 0));
    }
    // C2 is the x86 return that carries a 16-bit byte count. A stub without arguments uses it too,
    // with a count of 0, and its three bytes at 13 to 15 end the 16-byte stub.
    EXPECT_EQ(stub_of(d3d_hook_guest_address(SET_RENDER_STATE_SIMPLE))[13], 0xC2);
}

// A stand-in that shows what a handler is handed.
gate_frame seen_frame;
// Three words are copied whatever the function takes, so the values mean something only for a call
// with three stack arguments.
uint32_t seen_args[3];
// The record number is part of the result, so a call routed to the wrong record shows: 18 gives
// 0x5EF2 and 47 gives 0x5F0F.
uint32_t probe_handler(gate_frame* frame, uint32_t* args) {
    seen_frame = *frame;
    memcpy(seen_args, args, sizeof seen_args);
    return 0x5EE0 + frame->number;
}

TEST(D3dHooks, CallsThroughTheEntryReachTheHandlerAndReturnItsResult) {
    ASSERT_TRUE(d3d_test_map_game_range());
    d3d_test_plant_entries();
    test_capture_log([] { d3d_hooks_install(nullptr); });
    // With stdcall the callee removes the arguments, so these calls also depend on the stub
    // returning with the right byte count. The fastcall type puts its two values in ECX and EDX
    // and nothing on the stack.
    typedef uint32_t(__attribute__((stdcall)) * stdcall1)(uint32_t);
    typedef uint32_t(__attribute__((stdcall)) * stdcall3)(uint32_t, uint32_t, uint32_t);
    typedef uint32_t(__attribute__((fastcall)) * fast2)(uint32_t, uint32_t);
    EXPECT_EQ(((stdcall1)(uintptr_t)d3d_hook_guest_address(IS_BUSY))(0x1234), 0u) << "not busy";

    d3d_handler saved = d3d_hook_record(BUMP_ENV)->handler;
    // The handlers are exchanged after the install and the calls below still reach them, so a stub
    // isn't tied to the handler its record had when it was installed.
    d3d_hook_set_handler(BUMP_ENV, probe_handler);
    d3d_hook_set_handler(BLOCK_UNTIL_IDLE, probe_handler);
    // Counts last as long as the process and other tests add to them, so only the difference is
    // checked.
    uint32_t total = d3d_hook_record(BUMP_ENV)->calls_total;
    EXPECT_EQ(((stdcall3)(uintptr_t)d3d_hook_guest_address(BUMP_ENV))(0xABCDEF01, 2, 0xFEEDFACE), 0x5EE0u + BUMP_ENV);
    EXPECT_EQ(seen_frame.number, (uint32_t)BUMP_ENV);
    EXPECT_EQ(seen_args[0], 0xABCDEF01u);
    EXPECT_EQ(seen_args[1], 2u);
    EXPECT_EQ(seen_args[2], 0xFEEDFACEu);
    EXPECT_EQ(d3d_hook_record(BUMP_ENV)->calls_total, total + 1);
    // A function without stack arguments sees the guest's ECX and EDX.
    EXPECT_EQ(((fast2)(uintptr_t)d3d_hook_guest_address(BLOCK_UNTIL_IDLE))(0xC0FFEE, 0xBEEF),
              0x5EE0u + BLOCK_UNTIL_IDLE);
    EXPECT_EQ(seen_frame.ecx, 0xC0FFEEu);
    EXPECT_EQ(seen_frame.edx, 0xBEEFu);
    // The table is shared by all tests. The checks above are non-fatal, so the handlers are put
    // back even when one fails.
    d3d_hook_set_handler(BUMP_ENV, saved);
    d3d_hook_set_handler(BLOCK_UNTIL_IDLE, d3d_hook_ignore);
}

void* no_memory(size_t) { return nullptr; }

TEST(D3dHooks, NoStubMemoryDisablesTheFamilyWithALine) {
    ASSERT_TRUE(d3d_test_map_game_range());
    d3d_test_plant_entries();
    hook_set_stub_allocator(no_memory);
    // Starts at -1 so that the 0 expected below can only come from the installer.
    int n = -1;
    std::string log = test_capture_log([&] { n = d3d_hooks_install(nullptr); });
    // Reset before the checks, so that no later install gets the failing allocator.
    hook_set_stub_allocator(nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(log, "[d3d] no executable memory for 80 hook stubs: no D3D8 entry points replaced\n");
    // Every entry still has its original five bytes: the failure leaves no record half replaced.
    for (const d3d_test_hook& h : d3d_test_csv()) EXPECT_EQ(memcmp(guest_ptr(h.address), h.entry, 5), 0) << h.name;
}

// ---- the dispatcher: counts and the call log ----

uint32_t swaps;
// Returns 1, then 2, which lets the log test see that the dispatcher passes the handler's result
// on.
uint32_t counting_swap(gate_frame*, uint32_t*) { return ++swaps; }

// Counts a match only at the start of the text or after a newline, so the same text inside a line
// doesn't count. The start must not be empty, because the search advances by its length.
int count_lines(const std::string& log, const std::string& start) {
    int n = 0;
    for (size_t at = 0; (at = log.find(start, at)) != std::string::npos; at += start.size())
        if (at == 0 || log[at - 1] == '\n') n++;
    return n;
}

TEST(D3dHooks, WithoutTraceNothingIsLoggedButEverythingCounted) {
    d3d_hook_set_call_log(0);
    uint32_t before = d3d_hook_record(0)->calls_total;
    std::string log = test_capture_log([] {
        for (int i = 0; i < 3; i++) d3d_test_dispatch(0, {7});
    });
    EXPECT_EQ(log, "");
    EXPECT_EQ(d3d_hook_record(0)->calls_total, before + 3);
}

// One test for the whole life of the log, which a process has once: forced
// lines up to the first swap (1500 at most), then each record's first call.
TEST(D3dHooks, CallLogForcedUntilTheFirstSwapThenFirstCallsOnly) {
    d3d_handler saved = d3d_hook_record(66)->handler;
    d3d_hook_set_handler(66, counting_swap);
    d3d_hook_set_call_log(1);
    // Taken before the dispatches because earlier calls may already have counted in this frame.
    uint32_t busy_frame = d3d_hook_record(IS_BUSY)->calls_frame;
    std::string log = test_capture_log([] {
        d3d_test_dispatch(BUMP_ENV, {0xABCDEF01, 2, 0xFEEDFACE});
        d3d_test_dispatch(BLOCK_UNTIL_IDLE, {}, 0xC0FFEE, 0xBEEF);
        d3d_test_dispatch(CREATE_TEXTURE, {0xFFFFFFFF, 0x80000000, 1, 0, 0x10, 0x12, 3});
        for (int i = 0; i < 1600; i++) d3d_test_dispatch(IS_BUSY, {0x10});
    });
    // Three single calls and 1497 of the 1600 IsBusy calls use up the limit; the other 103 are
    // counted but not logged.
    EXPECT_EQ(count_lines(log, "[d3d] "), 1500);
    EXPECT_EQ(log.find("[d3d] D3DDevice_SetTextureState_BumpEnv(abcdef01, 2, feedface) -> 0 [from 00401234]\n"
                       "[d3d] D3DDevice_BlockUntilIdle?(ecx=c0ffee, edx=beef) -> 0 [from 00401234]\n"
                       "[d3d] D3DDevice_CreateTexture2(ffffffff, 80000000, 1, 0, 10, 12, 3) -> 0 [from 00401234]\n"
                       "[d3d] D3DResource_IsBusy(10) -> 0 [from 00401234]\n"),
              0u)
        << log.substr(0, 600);
    EXPECT_EQ(log.find("further"), std::string::npos);
    EXPECT_EQ(d3d_hook_record(IS_BUSY)->calls_frame, busy_frame + 1600);

    // The 1500 lines are spent; a first call and the first swap still show.
    log = test_capture_log([] {
        d3d_test_dispatch(IS_BUSY, {0x10});
        d3d_test_dispatch(SET_TILE, {1, 2});
        EXPECT_EQ(d3d_test_dispatch(66, {0}), 1u);
    });
    // IsBusy stays silent because it already has lines, while SetTile and Swap have none yet.
    EXPECT_EQ(log,
              "[d3d] D3DDevice_SetTile(1, 2) -> 0 [from 00401234]\n"
              "[d3d] D3DDevice_Swap(0) -> 1 [from 00401234]\n");
    for (int i = 0; i < 80; i++) EXPECT_EQ(d3d_hook_record(i)->calls_frame, 0u) << "the swap starts a new frame";

    // After the first swap: a record's first call, marked, and no more.
    log = test_capture_log([] {
        d3d_test_dispatch(IS_BUSY, {0x10});
        d3d_test_dispatch(SET_TILE, {1, 2});
        d3d_test_dispatch(SET_GAMMA_RAMP, {0, 0x2000});
        d3d_test_dispatch(SET_GAMMA_RAMP, {0, 0x2000});
        EXPECT_EQ(d3d_test_dispatch(66, {0}), 2u);
    });
    // IsBusy, SetTile and Swap were logged before, so only the first of the two SetGammaRamp calls
    // gives a line.
    EXPECT_EQ(log, "[d3d] D3DDevice_SetGammaRamp(0, 2000) -> 0 [from 00401234] (further calls not logged)\n");
    EXPECT_EQ(d3d_hook_record(SET_GAMMA_RAMP)->calls_frame, 0u);
    // The total survives the swap that cleared the frame count.
    EXPECT_GE(d3d_hook_record(SET_GAMMA_RAMP)->calls_total, 2u);
    d3d_hook_set_call_log(0);
    d3d_hook_set_handler(66, saved);
}

}  // namespace
