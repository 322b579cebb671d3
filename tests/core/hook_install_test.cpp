// The hook tables' installer on a small family of its own: stub block,
// symbol check, entry compare, messages, and the line when no stub memory
// is left. The "guest code" is host memory (guest addresses are host
// addresses in this process).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/guest.h"
#include "core/hook_install.h"
#include "test_support.h"

namespace {

const uint8_t ENTRY[8] = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0, 0, 0};

// Four functions of 16 bytes each: their entry bytes, then traps.
alignas(16) uint8_t test_code[4][16];
uint8_t* test_stubs;
std::vector<std::string> looked_up;
std::vector<uint32_t> applied_records;
int prepared;

const char* const NAMES[4] = {"FnA", "FnB?", "FnC", "FnD"};
const uint32_t ARG_BYTES[4] = {0, 8, 0x1001C, 4};   // only the low 16 bits reach the stub

void reset_code() {
    for (auto& f : test_code) {
        memset(f, 0xCC, sizeof f);
        memcpy(f, ENTRY, 5);
    }
    looked_up.clear();
    applied_records.clear();
    prepared = 0;
}

std::string hex8(const void* p) {
    char t[16];
    snprintf(t, sizeof t, "%08x", guest_address_of(p));
    return t;
}

void test_site(uint32_t i, hook_site* out) {
    *out = {NAMES[i], "LIB", guest_address_of(test_code[i]), ARG_BYTES[i], ENTRY};
}

void test_prepare() { prepared++; }
void test_applied(uint32_t i) { applied_records.push_back(i); }
void test_gate() {}

void* test_allocate(size_t size) {
    alignas(16) static uint8_t block[4 * PATCH_STUB_SIZE];
    EXPECT_EQ(size, sizeof block);
    memset(block, 0, sizeof block);
    test_stubs = block;
    return block;
}
void* no_memory(size_t) { return nullptr; }

// FnC is elsewhere, FnD where the table has it; FnB? is never asked.
void* test_lookup(const char* name) {
    looked_up.push_back(name);
    if (!strcmp(name, "LIB__FnC")) return (void*)(uintptr_t)0x401000;
    if (!strcmp(name, "LIB__FnD")) return test_code[3];
    if (!strcmp(name, "LIB__FnB?")) return (void*)(uintptr_t)0x402000;
    return nullptr;
}

const hook_family FAMILY = {"[test]", "TEST", "unexpected entry bytes", 4, test_gate, test_site,
                            test_prepare, test_applied};

struct HookInstall : ::testing::Test {
    void SetUp() override {
        reset_code();
        hook_set_stub_allocator(test_allocate);
    }
    void TearDown() override { hook_set_stub_allocator(nullptr); }
};

TEST_F(HookInstall, AppliesEveryMatchingRecordWithItsStubAndJump) {
    int n = -2;
    std::string log = test_capture_log([&] { n = hook_install(&FAMILY, nullptr); });
    EXPECT_EQ(n, 4);
    EXPECT_EQ(log, "");
    EXPECT_EQ(prepared, 1);
    EXPECT_EQ(applied_records, (std::vector<uint32_t>{0, 1, 2, 3}));
    uint32_t gate = guest_address_of((const void*)test_gate);
    for (uint32_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        const uint8_t* stub = test_stubs + 16 * i;
        uint8_t want[16] = {0x68, (uint8_t)i, 0, 0, 0, 0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x04, 0xC2, 0, 0};
        bytes_put32(want + 6, gate - (guest_address_of(stub) + 10));
        bytes_put16(want + 14, (uint16_t)ARG_BYTES[i]);
        EXPECT_EQ(memcmp(stub, want, 16), 0);
        EXPECT_EQ(test_code[i][0], 0xE9);
        EXPECT_EQ(bytes_get32(test_code[i] + 1), guest_address_of(stub) - (guest_address_of(test_code[i]) + 5));
        EXPECT_EQ(test_code[i][5], 0xCC) << "the rest of the function stays in place";
    }
}

TEST_F(HookInstall, SymbolElsewhereOrOtherBytesSkipOnlyThatRecord) {
    test_code[0][4] = 0x90;   // a patched or other build's function
    int n = -2;
    std::string log = test_capture_log([&] { n = hook_install(&FAMILY, test_lookup); });
    EXPECT_EQ(n, 2);
    EXPECT_EQ(log, "[test] skip FnA at " + hex8(test_code[0]) + ": unexpected entry bytes\n"
                   "[test] skip FnC: symbol at 00401000, table expects " + hex8(test_code[2]) + "\n");
    // A "?" name is never looked up; a symbol the file lacks skips nothing.
    EXPECT_EQ(looked_up, (std::vector<std::string>{"LIB__FnA", "LIB__FnC", "LIB__FnD"}));
    EXPECT_EQ(applied_records, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(test_code[0][0], 0x55);
    EXPECT_EQ(test_code[2][0], 0x55);
    for (int b = 0; b < 16; b++) EXPECT_EQ(test_stubs[0 * 16 + b] | test_stubs[2 * 16 + b], 0) << "skipped slots stay empty";
}

TEST_F(HookInstall, NoStubMemoryIsSaidAndPatchesNothing) {
    hook_set_stub_allocator(no_memory);
    int n = 0;
    std::string log = test_capture_log([&] { n = hook_install(&FAMILY, test_lookup); });
    EXPECT_EQ(n, -1);
    EXPECT_EQ(log, "[test] no executable memory for 4 hook stubs: no TEST entry points replaced\n");
    EXPECT_EQ(prepared, 0);
    EXPECT_TRUE(looked_up.empty());
    for (auto& f : test_code) EXPECT_EQ(memcmp(f, ENTRY, 5), 0);
}

}  // namespace
