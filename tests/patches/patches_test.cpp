/*
 * Checks the patches applied to a guest program and the timing code that goes with them, in parts
 * that share no state. Most rate-fix tests build a zeroed image holding just the expected bytes,
 * run the patcher on it, then compare the report text and the memory. The frame clock and pacing
 * tests feed in made-up times and counter values, so their results are exact and need no waiting.
 * The last test puts the guest's function into an executable page at its fixed address, replaces
 * it and calls it through 32-bit x86 assembly, with a real sleep to measure the rate.
 */
#include <gtest/gtest.h>
#include <random>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "patches/frame_clock.h"
#include "patches/ratefix.h"

// A fake guest image big enough for every rate-fix site, holding the bytes
// of the supported build.
struct fake_guest {
    uint8_t* mem;
    static const size_t size = 0x460000;
    fake_guest() {
        mem = (uint8_t*)calloc(1, size);
        // F3 0F 10 05 loads a float from the absolute address in the next four bytes. The patch
        // changes that operand and not the opcode, so the write lands four bytes into the site, at
        // 0xE0FD4: 0x0041B658 becomes 0x0041BFEC.
        put(0xE0FD0, {0xF3, 0x0F, 0x10, 0x05, 0x58, 0xB6, 0x41, 0x00});
        put(0xE036E, {0xF3, 0x0F, 0x10, 0x05, 0x70, 0x01, 0x41, 0x00});
        put(0xE038C, {0xF3, 0x0F, 0x10, 0x05, 0x14, 0x04, 0x41, 0x00});
        // Decodes as cmp eax,30; jb +5; mov eax,30. The limit occurs twice, as a byte at 0x193B5C
        // and as a dword at 0x193B60. Both must change together, or the clamp would compare with
        // one value and store another.
        put(0x193B5A, {0x83, 0xF8, 0x1E, 0x72, 0x05, 0xB8, 0x1E, 0x00, 0x00, 0x00});
        put(0x193CBA, {0x83, 0xBE, 0xFC, 0x04, 0x00, 0x00, 0x04, 0x0F, 0x86});
        const uint32_t times[3] = {13000, 11000, 9500}, steps[3] = {500, 600, 500};
        const float rates[3] = {0.05f, 0.07f, 0.073f};
        // Three 12-byte groups of time, step and rate. Group g starts at 0x45D57C + 12g, so the
        // times sit at 0x45D57C, 0x45D588 and 0x45D594.
        for (int g = 0; g < 3; g++) {
            memcpy(mem + 0x45D57C + g * 12, &times[g], 4);
            memcpy(mem + 0x45D57C + g * 12 + 4, &steps[g], 4);
            memcpy(mem + 0x45D57C + g * 12 + 8, &rates[g], 4);
        }
    }
    ~fake_guest() { free(mem); }
    void put(uint32_t a, std::initializer_list<uint8_t> b) { memcpy(mem + a, b.begin(), b.size()); }
    uint32_t u32(uint32_t a) const {
        uint32_t v;
        memcpy(&v, mem + a, 4);
        return v;
    }
    uintptr_t base() const { return (uintptr_t)mem; }
};

TEST(RateFix, ReportWithoutTheSixtyHertzWorld) {
    fake_guest g;
    char report[1024];
    // Four records apply: three that need no 60 Hz world, plus the spray time, since 110 is above
    // 100. 13000 * 110 / 100 gives 14300. The applied list shows the address written, 000e0fd4,
    // not the start of the site.
    EXPECT_EQ(ratefix_apply_all(1, 110, 0, g.base(), report, sizeof report), 4);
    EXPECT_STREQ(report,
                 "[ratefix] applied: lockpick (000e0fd4), arrow fall (000e0372), arrow rise (000e0390), spray time 110% (0045d57c); "
                 "skipped: none; sim60 only (30 Hz world, title bytes kept): graffiti cursor, graffiti off-path");
    EXPECT_EQ(g.u32(0xE0FD4), 0x0041BFECu);
    EXPECT_EQ(g.u32(0xE0372), 0x00424DE0u);
    EXPECT_EQ(g.u32(0xE0390), 0x0040FFC8u);
    EXPECT_EQ(g.u32(0x45D57C), 14300u);
    EXPECT_EQ(g.u32(0x45D588), 12100u);
    EXPECT_EQ(g.u32(0x45D594), 10450u);
    EXPECT_EQ(g.mem[0x193B5C], 0x1E) << "graffiti bytes kept without the 60 Hz world";
}

TEST(RateFix, ReportWithTheSixtyHertzWorldAndFullSprayTime) {
    fake_guest g;
    char report[1024];
    EXPECT_EQ(ratefix_apply_all(1, 200, 1, g.base(), report, sizeof report), 6);
    EXPECT_STREQ(report,
                 "[ratefix] applied: lockpick (000e0fd4), arrow fall (000e0372), arrow rise (000e0390), graffiti cursor (00193b5c), "
                 "graffiti off-path (00193cc0), spray time 200% (0045d57c); skipped: none");
    EXPECT_EQ(g.mem[0x193B5C], 0x0F);
    EXPECT_EQ(g.u32(0x193B60), 15u);
    // The site jumps when the count is not above the limit. Limit 4 covers the five counts 0 to 4
    // and limit 9 the ten counts 0 to 9, so 9 and not 8 is the exact doubling.
    EXPECT_EQ(g.mem[0x193CC0], 0x09);
    EXPECT_EQ(g.u32(0x45D57C), 26000u);
    EXPECT_EQ(g.u32(0x45D588), 22000u);
    EXPECT_EQ(g.u32(0x45D594), 19000u);
}

TEST(RateFix, SprayTimeRecordOnlyAbove100) {
    ratefix_patch r[RATEFIX_MAX_RECORDS];
    // At 100 the spray time would not change, so it gets no record. 201 gives only the three basic
    // and two graffiti records, so a percentage above 200 adds none either. With room for two
    // records the count stops at 2.
    EXPECT_EQ(ratefix_build_records(100, 0, r, RATEFIX_MAX_RECORDS), 3);
    EXPECT_EQ(ratefix_build_records(101, 0, r, RATEFIX_MAX_RECORDS), 4);
    EXPECT_EQ(ratefix_build_records(201, 1, r, RATEFIX_MAX_RECORDS), 5);
    EXPECT_EQ(ratefix_build_records(150, 1, r, 2), 2);
    EXPECT_EQ(ratefix_spray_time_record(100, r), 0);
    ASSERT_EQ(ratefix_spray_time_record(133, r), 1);
    uint32_t v;
    memcpy(&v, r->writes[0].bytes, 4);
    // Adding half the divisor rounds to the nearest unit: 13000 * 133 + 50 = 1729050, which
    // divides to 17290.
    EXPECT_EQ(v, (13000u * 133 + 50) / 100);
}

TEST(RateFix, OneChangedByteSkipsOnlyThatSite) {
    fake_guest g;
    // Changes the last byte of the arrow-fall load, so the site no longer matches. The skipped
    // list gives the start of the site, 000e036e, where the applied list would give the operand
    // address 000e0372.
    g.mem[0xE0375] = 0x99;
    char report[1024];
    EXPECT_EQ(ratefix_apply_all(1, 100, 0, g.base(), report, sizeof report), 2);
    EXPECT_STREQ(report,
                 "[ratefix] applied: lockpick (000e0fd4), arrow rise (000e0390); skipped: arrow fall (000e036e); "
                 "sim60 only (30 Hz world, title bytes kept): graffiti cursor, graffiti off-path");
    EXPECT_EQ(g.u32(0xE0372), 0x99410170u) << "a skipped site is left untouched";
}

TEST(RateFix, DisabledWritesNothing) {
    fake_guest g;
    char report[1024];
    // 150 percent and the 60 Hz flag are passed as well, so the first argument alone has to stop
    // every write.
    EXPECT_EQ(ratefix_apply_all(0, 150, 1, g.base(), report, sizeof report), 0);
    EXPECT_STREQ(report, "[ratefix] disabled (--no-rate-fixes): title runs its per-frame HUD steps and spray time unchanged");
    EXPECT_EQ(g.u32(0xE0FD4), 0x0041B658u);
}

TEST(RateFix, InvalidRecordsAreSkipped) {
    fake_guest g;
    // All three expect the 0xF3 that the image holds at 0xE0FD0, so a rejection can only come from
    // their writes. A write has an address, a length and bytes; length 0 marks it unused.
    ratefix_patch bad[3] = {
        {"outside", 0xE0FD0, {0xF3}, 1, {{0xE0FD4, 4, {1, 2, 3, 4}}, {}, {}}},        // write past the range
        {"odd length", 0xE0FD0, {0xF3}, 1, {{0xE0FD0, 2, {1, 2}}, {}, {}}},          // length 2
        {"unused write 2", 0xE0FD0, {0xF3}, 1, {{0xE0FD0, 1, {0xF3}}, {}, {0, 3, {}}}},  // write 3 ignored when 2 unused
    };
    char report[1024];
    EXPECT_EQ(ratefix_apply_records(bad, 3, 1, g.base(), report, sizeof report), 1);
    EXPECT_STREQ(report, "[ratefix] applied: unused write 2 (000e0fd0); skipped: outside (000e0fd0), odd length (000e0fd0)");
}

TEST(RateFix, ListsAreCutAt383Characters) {
    fake_guest g;
    // Makes the one-byte site match. Each record writes the same 1 back, so the later ones still
    // match.
    g.mem[0x10] = 1;
    ratefix_patch many[RATEFIX_MAX_RECORDS];
    for (int i = 0; i < RATEFIX_MAX_RECORDS; i++) many[i] = {"a-rather-long-record-name", 0x10, {1}, 1, {{0x10, 1, {1}}, {}, {}}};
    char report[1024];
    ratefix_apply_records(many, RATEFIX_MAX_RECORDS, 1, g.base(), report, sizeof report);
    std::string r = report;
    // An entry takes 36 characters and a separator 2, so ten entries fill 378 and the eleventh is
    // cut after three characters. The report buffer has room for more, so the limit belongs to the
    // list.
    size_t from = strlen("[ratefix] applied: "), to = r.find("; skipped: ");
    EXPECT_EQ(to - from, 383u);
}

// ---- frame clock ----

static const int64_t P = 16666667, H = P / 2;

TEST(FrameLock, OnePeriodPerPresentAtSixtyHertz) {
    frame_lock c;
    frame_lock_init(&c, P);
    int64_t now = 1000000;
    frame_lock_advance(&c, now);
    uint64_t last = xapi_ns_to_ticks(0, 0);
    for (int i = 0; i < 200; i++) {
        int64_t t = frame_lock_now(&c, now + 1000);
        uint64_t s = (uint64_t)t / 1000000000, ticks = xapi_ns_to_ticks(s, (uint64_t)t - s * 1000000000);
        // One period is 16666667 * 0.733333333 = 12222222.46 ticks, and flooring each reading puts
        // the difference on either side of that. The first pass is left out because last then
        // still stands for time 0.
        if (i > 0) {
            uint64_t diff = ticks - last;
            EXPECT_TRUE(diff == 12222222 || diff == 12222223) << diff;
        }
        last = ticks;
        now += P;
        frame_lock_advance(&c, now);
    }
    EXPECT_EQ(c.corrections, 0u);
}

TEST(FrameLock, LatePresentsCorrectByWholePeriods) {
    frame_lock c;
    frame_lock_init(&c, P);
    frame_lock_advance(&c, 0);
    frame_lock_advance(&c, P + 5000000);  // 5 ms late: kept
    EXPECT_EQ(c.locked_time, P);
    EXPECT_EQ(c.corrections, 0u);
    // The clock expects 2P here. 40 ms is 2.4 periods, which rounds to two, so it moves to 4P; the
    // 5 ms before was 0.3 of a period and rounded to none.
    frame_lock_advance(&c, 2 * P + 40000000);  // 40 ms late: two periods
    EXPECT_EQ(c.locked_time, 2 * P + 2 * P);
    EXPECT_EQ(c.corrections, 1u);
    frame_lock_advance(&c, 5 * P - 30000000);  // 30 ms early: back two periods
    EXPECT_EQ(c.locked_time, 3 * P);
    EXPECT_EQ(c.corrections, 2u);
    // 3P plus the time since the last present, 10P - (5P - 30 ms), less the half period of
    // standing still. This reading is the floor for the next advance, which would otherwise give
    // 4P.
    EXPECT_EQ(frame_lock_now(&c, 10 * P), 8 * P + 30000000 - H);
    frame_lock_advance(&c, 6 * P - 30000000);  // early again, but never below what the game was shown
    EXPECT_EQ(c.locked_time, 8 * P + 30000000 - H);
}

TEST(FrameLock, StandsStillForHalfAPeriodThenFollowsRealTime) {
    frame_lock c;
    frame_lock_init(&c, P);
    EXPECT_EQ(frame_lock_now(&c, 500), 500) << "real time before the first present";
    frame_lock_advance(&c, 1000000);
    EXPECT_EQ(frame_lock_now(&c, 1000000 + 1), 1000000);
    EXPECT_EQ(frame_lock_now(&c, 1000000 + H), 1000000);
    // The clock goes on from where it stood, so passing the half period causes no jump: 7 ns
    // beyond it reads 7 ns more.
    EXPECT_EQ(frame_lock_now(&c, 1000000 + H + 7), 1000000 + 7);
    EXPECT_EQ(frame_lock_now(&c, 1000000 + 30000000), 1000000 + 30000000 - H);
}

TEST(FrameLock, NeverDecreasesOverRandomSchedules) {
    std::mt19937_64 rng(12345);
    for (int run = 0; run < 200; run++) {
        frame_lock c;
        frame_lock_init(&c, P);
        int64_t now = (int64_t)(rng() % 1000000000), last = 0;
        for (int i = 0; i < 500; i++) {
            now += (int64_t)(rng() % (3 * (uint64_t)P));
            if (rng() % 3 == 0) frame_lock_advance(&c, now);
            // Reads up to 999 ns ahead of now, while the next step may move now by less, so a
            // present can carry an earlier time than the last reading.
            int64_t t = frame_lock_now(&c, now + (int64_t)(rng() % 1000));
            ASSERT_GE(t, last) << "run " << run << " step " << i;
            last = t;
        }
    }
}

// floor(v * m / d) in 32-bit limbs: an exact reference independent of the code under test.
static uint64_t exact_muldiv(uint64_t v, uint32_t m, uint32_t d) {
    uint32_t limb[4] = {(uint32_t)v, (uint32_t)(v >> 32), 0, 0};  // little-endian
    uint64_t carry = 0;
    for (int i = 0; i < 4; i++) {
        uint64_t p = (uint64_t)limb[i] * m + carry;
        limb[i] = (uint32_t)p;
        carry = p >> 32;
    }
    uint64_t rem = 0;
    // Long division from the top limb down. rem stays below d, so each quotient digit fits in 32
    // bits.
    for (int i = 3; i >= 0; i--) {
        uint64_t cur = (rem << 32) | limb[i];
        limb[i] = (uint32_t)(cur / d);
        rem = cur % d;
    }
    EXPECT_EQ(limb[2] | limb[3], 0u);
    return ((uint64_t)limb[1] << 32) | limb[0];
}

TEST(FrameLock, TicksAreTheExactFloor) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 100000; i++) {
        uint64_t s = rng() % 4000000000ull, ns = rng() % 1000000000ull;
        ASSERT_EQ(xapi_ns_to_ticks(s, ns), exact_muldiv(s * 1000000000ull + ns, 733333333u, 1000000000u)) << s << "." << ns;
    }
    EXPECT_EQ(xapi_ns_to_ticks(0, 999999999), 733333332u);
    EXPECT_EQ(xapi_ns_to_ticks(1, 0), 733333333u);
}

// ---- pacing ----

TEST(Pacing, CountsUpdatesAndHolds) {
    pacing_counters c = {};
    pacing_on_swap(&c, 100);  // starts tracking only
    EXPECT_EQ(c.total_frames, 0u);
    pacing_on_swap(&c, 104);  // two world updates
    EXPECT_EQ(c.updates2plus, 1u);
    for (int i = 0; i < 4; i++) pacing_on_swap(&c, 104);  // shown for 5 frames
    // A new value ends the hold of the old one: 104 was shown for 1 + 4 frames. The starting value
    // 100 is not counted as a hold, so the one-frame count stays 0.
    pacing_on_swap(&c, 106);
    EXPECT_EQ(c.holds4plus, 1u);
    EXPECT_EQ(c.updates0, 4u);
    pacing_on_swap(&c, 106);
    pacing_on_swap(&c, 108);
    EXPECT_EQ(c.holds2, 1u);
    // Two holds have ended, one of five frames and one of two, hence 1 / 2. 108 is still showing
    // and does not count yet.
    EXPECT_DOUBLE_EQ(pacing_two_frame_share(&c), 0.5);
    uint64_t total = c.total_frames;
    pacing_on_swap(&c, 5000);  // a jump restarts tracking without counting
    EXPECT_EQ(c.total_frames, total);
    pacing_on_swap(&c, 10);  // backwards too
    EXPECT_EQ(c.total_frames, total);
    char text[256];
    pacing_counters base = {}, d;
    base.updates0 = 1;
    pacing_diff(&c, &base, &d);
    pacing_format(&d, text, sizeof text);
    EXPECT_STREQ(text, "updates/frame 0:4 1:2 2+:1 | holds 1:0 2:1 3:0 4+:1 (2 frames 50.0%)");
}

// ---- the replacement, patched into a fake game entry ----

static const uint8_t qpc_entry[17] = {0x8B, 0x4C, 0x24, 0x04, 0x0F, 0x31, 0x89, 0x01, 0x89, 0x51, 0x04, 0x33, 0xC0, 0x40, 0xC2, 0x04, 0x00};

// Calls the game's entry as the game would, with GS set to guest_gs (the
// host's own when 0xFFFF), and returns ESP before minus after; gs_after gets
// the GS the call left.
static int32_t call_entry(uint32_t entry, uint64_t* counter, uint32_t* result, uint32_t guest_gs = 0xFFFF,
                          uint32_t* gs_after = nullptr) {
    int32_t moved;
    uint32_t r, gs = guest_gs;
    // ESP is kept in ESI, which the callee must preserve, so it can be compared and restored
    // whatever the callee pops: 0 means the argument was popped, 4 that it was left. The host's GS
    // is popped back before any C++ code runs, because 32-bit Linux reaches thread-local data
    // through it.
    asm volatile(
        "push %%gs\n\t"
        "cmp $0xFFFF, %%edx\n\t"
        "je 1f\n\t"
        "mov %%dx, %%gs\n\t"
        "1: mov %%esp, %%esi\n\t"
        "push %4\n\t"
        "call *%3\n\t"
        "mov %%esi, %%ecx\n\t"
        "sub %%esp, %%ecx\n\t"
        "mov %%esi, %%esp\n\t"
        "xor %%edx, %%edx\n\t"
        "mov %%gs, %%dx\n\t"
        "pop %%gs\n\t"
        : "=a"(r), "=c"(moved), "+d"(gs)
        : "r"(entry), "r"(counter)
        : "esi", "memory", "cc");
    *result = r;
    if (gs_after) *gs_after = gs;
    return moved;
}

TEST(Qpc, ReplacesTheEntryAndCountsAtXboxRate) {
    void* page = mmap((void*)0x340000, 0x1000, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(page, (void*)0x340000);
    // These bytes store the time-stamp counter through the pointer argument, return 1 and end with
    // ret 4, the behaviour towards the caller that the replacement is checked for below.
    memcpy((void*)0x3400F8, qpc_entry, sizeof qpc_entry);
    EXPECT_EQ(xapi_replace_qpc(0), 1);
    // A jump to the entry that calls the replacement with the host's GS.
    const uint8_t* e = (const uint8_t*)0x3400F8;
    EXPECT_EQ(e[0], 0xE9);
    int32_t disp;
    memcpy(&disp, e + 1, 4);
    const uint8_t* entry = (const uint8_t*)(uintptr_t)(0x3400F8 + 5 + disp);
    const uint8_t* call = entry + 18 + 7;
    ASSERT_EQ(call[0], 0xE8);
    memcpy(&disp, call + 1, 4);
    EXPECT_EQ((uintptr_t)(call + 5 + disp), (uintptr_t)&QueryPerformanceCounter);
    uint64_t a = 0, b = 0;
    uint32_t r = 0;
    EXPECT_EQ(call_entry(0x3400F8, &a, &r), 0) << "callee must pop its 4 argument bytes";
    EXPECT_EQ(r, 1u);
    // A game that zeroed GS gets its count, and its GS back.
    uint64_t z = 0;
    uint32_t gs_after = 0xFFFF;
    EXPECT_EQ(call_entry(0x3400F8, &z, &r, 0, &gs_after), 0);
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(gs_after, 0u);
    EXPECT_GE(z, a);
    usleep(100000);
    call_entry(0x3400F8, &b, &r);
    double ticks = (double)(b - a);
    // 100 ms at 733333333 ticks a second is 73333333; the margin allows for a late wake-up.
    EXPECT_NEAR(ticks, 73333333.0, 73333333.0 * 0.2);
    // A second install finds the jump, not the game's bytes.
    EXPECT_EQ(xapi_replace_qpc(0), 0);
    munmap(page, 0x1000);
}
