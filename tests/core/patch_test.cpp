// The checked-patch writer: comparisons, the writes, the encoders and the
// applied/skipped report.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>

#include <string>

#include "core/guest.h"
#include "core/patch.h"

namespace {

// Runs the patch writer on local buffers and compares the bytes it leaves. Each write is tried
// with expected bytes that match and with some that do not, since a refused patch must change
// nothing. The encoders are chained, each returning where the next one writes, and relative
// targets are checked against the address the code runs at. The last cases cover which addresses
// count as writable and how the report is cut.
TEST(Patch, ReplaceWritesOnlyWhenTheExpectedBytesAreThere) {
    uint8_t mem[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t other[3] = {1, 2, 9}, same[3] = {1, 2, 3}, bytes[3] = {7, 8, 9};
    EXPECT_EQ(patch_replace((uintptr_t)mem, other, bytes, 3), -1);
    EXPECT_EQ(mem[0], 1);
    EXPECT_EQ(patch_replace((uintptr_t)mem, same, bytes, 3), 0);
    EXPECT_EQ(memcmp(mem, "\x07\x08\x09\x04", 4), 0);
    EXPECT_EQ(patch_replace((uintptr_t)mem + 3, 0, bytes, 3), 0);   // no comparison asked
    EXPECT_EQ(mem[5], 9);
    // Memory that cannot be read matches nothing (and is never touched).
    EXPECT_FALSE(patch_matches(0x1000, same, 3));
    // Zero bytes match anywhere, because nothing has to be read.
    EXPECT_TRUE(patch_matches(0x1000, same, 0));
}

TEST(Patch, JumpAndEncodersCountFromWhereTheyRun) {
    uint8_t code[16] = {};
    const uint8_t expect[2] = {0, 0};
    uint32_t at = guest_address_of(code);
    ASSERT_EQ(patch_jump((uintptr_t)code, at + 0x1000, expect, 2), 0);
    EXPECT_EQ(code[0], 0xE9);
    // A jump counts from its own end, 5 bytes on: at + 0x1000 - (at + 5).
    EXPECT_EQ(bytes_get32(code + 1), 0x1000u - 5);
    EXPECT_EQ(patch_jump((uintptr_t)code + 8, at, code, 2), -1) << "the bytes there are not those expected";
    EXPECT_EQ(code[8], 0);

    uint8_t buf[32];
    uint8_t* p = patch_emit_push(buf, 0x11223344);
    // The call sits at buf + 5 and ends at buf + 10, so reaching buf takes -10, or F6 FF FF FF.
    p = patch_emit_call(p, guest_address_of(buf));
    p = patch_emit_mov_eax(p, 7);
    p = patch_emit_ret(p, 0x1234);
    EXPECT_EQ(p - buf, 18);
    const uint8_t want[18] = {0x68, 0x44, 0x33, 0x22, 0x11, 0xE8, 0xF6, 0xFF, 0xFF, 0xFF,
                              0xB8, 7, 0, 0, 0, 0xC2, 0x34, 0x12};
    EXPECT_EQ(memcmp(buf, want, sizeof want), 0);
}

TEST(Patch, StubIsPushCallAddRet) {
    uint8_t stub[PATCH_STUB_SIZE];
    // Only the gate's address is used; it is not called. The call ends at stub + 10, giving 0x100
    // - 10 = 0xF6.
    void (*gate)(void) = (void (*)(void))(uintptr_t)(guest_address_of(stub) + 0x100);
    patch_stub(stub, 0x4F, gate, 0x18);
    const uint8_t want[PATCH_STUB_SIZE] = {0x68, 0x4F, 0, 0, 0, 0xE8, 0xF6, 0, 0, 0, 0x83, 0xC4, 0x04, 0xC2, 0x18, 0};
    EXPECT_EQ(memcmp(stub, want, sizeof want), 0);
}

TEST(Patch, WritableMeansMappedGuestMemory) {
    static uint8_t host[64];   // the runtime's own data is no guest memory
    EXPECT_FALSE(patch_writable(guest_address_of(host), 4));
    EXPECT_FALSE(patch_writable(0xFFFFFFFE, 4));   // past the top
    EXPECT_FALSE(patch_writable(0x10000, 0));
}

TEST(Patch, ReportListsAndCutsAt383Characters) {
    patch_report r;
    patch_report_init(&r);
    char text[1024];
    patch_report_format(&r, text, sizeof text);
    EXPECT_STREQ(text, "applied: none; skipped: none");
    patch_report_add(&r, true, "a", 0x10);
    patch_report_add(&r, true, "b", 0x2000);
    patch_report_add(&r, false, "c", 0xFFFFFFFF);
    patch_report_format(&r, text, sizeof text);
    EXPECT_STREQ(text, "applied: a (00000010), b (00002000); skipped: c (ffffffff)");
    for (int i = 0; i < 40; i++) patch_report_add(&r, false, "a-rather-long-record-name", 0x10);
    // Each long entry takes 38 characters with its separator, so 40 overrun the list. The text is
    // cut, but the counts go on.
    EXPECT_EQ(strlen(r.skipped), (size_t)PATCH_LIST_MAX);
    EXPECT_EQ(r.applied_count, 2);
    EXPECT_EQ(r.skipped_count, 41);
}

}  // namespace
