// Pokes, the start of the rate probe and the writer's error paths.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/patch.h"
#include "core/options.h"
#include "core/probe.h"
#include "test_support.h"
#include "core/xbe.h"
#include "core/memory.h"

namespace {

// The probe's options as the command line gives them, through its own
// recogniser (the whole parser is the start sequence's).
struct parsed {
    // Tests pokes and the rate probe from option words to their effect. The words go through the
    // probe's own recogniser into a run_options, which use() makes current before poke_apply_all
    // or probe_start runs. Pokes are tried on a host buffer and on three guest pages with
    // different access; the writer is driven swap by swap with a made-up reader, and probe_start
    // is judged by its log, its result and the file it leaves. The current options and
    // rateprobe_active are shared by the whole process, so later steps must replace or clear what
    // earlier ones set.
    run_options o;
    int rc = 0;
    // argv points into words, which lives only until the constructor ends.
    explicit parsed(std::vector<std::string> words) {
        options_defaults(&o);
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(&w[0]);
        // The recogniser moves i onto the value it used, and the loop's own step then reaches the
        // next option. Any word it does not accept sets rc to 2.
        for (int i = 0; i < (int)argv.size(); i++)
            if (rateprobe_parse_option((int)argv.size(), argv.data(), &i, &o.rate_probe) != 1) rc = 2;
    }
    // Passes the address of this object's own options; the tests keep the object in scope until
    // the code using them has returned.
    void use() const { options_set(&o); }
};

// Guest pages in the arena for the pokes: read-write, no access, read-only.
struct guest_pages {
    static const uint32_t AT = 0x20000000;
    uint8_t* rw = nullptr;
    uint8_t* ro = nullptr;
    guest_pages() {
        // Static, so the pages are mapped once per process and a second guest_pages uses them
        // again. If that failed, rw stays null and the tests skip.
        static int mapped = mem_map_region(AT, 0x3000) == AT;
        if (!mapped) return;
        rw = (uint8_t*)(uintptr_t)AT;
        ro = rw + 0x2000;
        // All three pages are opened first, because an earlier instance may have left two of them
        // closed to writing and the fill would fault. The final access is set only after the fill.
        mprotect(rw, 0x3000, PROT_READ | PROT_WRITE);
        memset(rw, 0xCC, 0x3000);
        mprotect(rw + 0x1000, 0x1000, PROT_NONE);   // a hole between them
        mprotect(ro, 0x1000, PROT_READ);
    }
};

std::string capture_stdout(int (*fn)(void), int* rc) {
    testing::internal::CaptureStdout();
    *rc = fn();
    return testing::internal::GetCapturedStdout();
}

TEST(Poke, ApplyComparesExpectedBytes) {
    uint8_t mem[4] = {0xEB, 0x05, 0x11, 0x22};
    poke_record r;
    ASSERT_EQ(poke_parse("0x1234:9090/EB06", &r), 0);
    // The first byte matches and the second does not; even the matching byte must stay as it was.
    EXPECT_EQ(poke_apply(&r, mem), -1);
    EXPECT_EQ(mem[0], 0xEB);
    EXPECT_EQ(mem[1], 0x05);
    ASSERT_EQ(poke_parse("0x1234:9090/EB05", &r), 0);
    // The bytes go to the memory passed in; the poke's own address, 0x1234, plays no part here.
    EXPECT_EQ(poke_apply(&r, mem), 0);
    const uint8_t after[] = {0x90, 0x90, 0x11, 0x22};
    EXPECT_EQ(memcmp(mem, after, 4), 0);
    ASSERT_EQ(poke_parse("0x1234:010203", &r), 0);   // no expected bytes: always
    EXPECT_EQ(poke_apply(&r, mem), 0);
    EXPECT_EQ(mem[2], 0x03);
}

TEST(Poke, OnlyWritableGuestMemory) {
    guest_pages g;
    if (!g.rw) GTEST_SKIP() << "guest arena page not available";
    const uint32_t at = guest_pages::AT;
    EXPECT_TRUE(patch_writable(at, 1));
    // 0xFE0 + 32 is exactly 0x1000, so the range ends with the page; 16 bytes later it would cross
    // into the hole.
    EXPECT_TRUE(patch_writable(at + 0xFE0, 32));
    EXPECT_FALSE(patch_writable(at + 0xFF0, 32));     // into the hole
    EXPECT_FALSE(patch_writable(at + 0x2000, 4));     // read-only
    EXPECT_FALSE(patch_writable(at + 0x1000, 4));     // unmapped
    uint8_t host[16];   // the host stack, above every guest window
    EXPECT_FALSE(patch_writable((uint32_t)(uintptr_t)host, 4));

    char a[32], b[32], c[32], d[32];
    snprintf(a, sizeof a, "0x%x:9090", at);
    snprintf(b, sizeof b, "0x%x:41/CC", at + 8);
    snprintf(c, sizeof c, "0x%x:42/00", at + 16);
    snprintf(d, sizeof d, "0x%x:43", at + 24);
    parsed p({"--poke", a, "--poke", b, "--poke", c, "--poke", d});
    ASSERT_EQ(p.rc, 0);
    int rc;
    p.use();
    // Pokes are applied in the order given. The third expects 00 where the page holds CC, which
    // ends the run: the two before it stay applied and the fourth is not tried.
    std::string log = capture_stdout(poke_apply_all, &rc);
    EXPECT_EQ(rc, 2);
    char want[256];
    snprintf(want, sizeof want, "[poke] %08x+2 applied\n[poke] %08x+1 applied\n[poke] %08x+1 NOT applied: original bytes differ\n",
             at, at + 8, at + 16);
    EXPECT_EQ(log, want);
    EXPECT_EQ(g.rw[0], 0x90);
    EXPECT_EQ(g.rw[1], 0x90);
    EXPECT_EQ(g.rw[8], 0x41);
    EXPECT_EQ(g.rw[16], 0xCC);   // not written
    EXPECT_EQ(g.rw[24], 0xCC);   // after the failed one: not reached

    snprintf(a, sizeof a, "0x%x:44", at + 0x2000);
    parsed q({"--poke", a});
    q.use();
    log = capture_stdout(poke_apply_all, &rc);
    EXPECT_EQ(rc, 2);
    snprintf(want, sizeof want, "[poke] %08x+1 NOT applied: not in writable guest memory\n", at + 0x2000);
    EXPECT_EQ(log, want);
    EXPECT_EQ(g.ro[0], 0xCC);
}

TEST(RateProbe, OpenRefusesAndCounts) {
    // One range more than the 48 that are accepted.
    rateprobe_range r[49] = {};
    for (auto& x : r) x = rateprobe_range{0x1000, 4, 0, 0};
    FILE* f = tmpfile();
    EXPECT_EQ(rateprobe_open(nullptr, 100, 0, r, 1), nullptr);
    EXPECT_EQ(rateprobe_open(f, 0, 0, r, 1), nullptr);
    EXPECT_EQ(rateprobe_open(f, 100, 0, r, 49), nullptr);
    // Refused arguments leave the file open, so the test closes it itself.
    fclose(f);
    // A header that cannot be flushed.
    FILE* full = fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // The header is 20 + 48 * 16 = 788 bytes and fits the stream's buffer, so the device's error
    // shows only when it is flushed.
    EXPECT_EQ(rateprobe_open(full, 100, 0, r, 48), nullptr);   // closes the file
    uint32_t n;
    uint64_t bytes;
    // A null writer is a probe that is off: the counts are zero and a swap does nothing.
    rateprobe_counts(nullptr, &n, &bytes);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(rateprobe_on_swap(nullptr, 1, 0, rateprobe_guest_read, nullptr), 0);
}

const void* all_zero_read(uint32_t, uint32_t length, void*) {
    // Static, because the pointer is used after this function returns.
    static uint8_t zeros[4096];
    return length <= sizeof zeros ? zeros : nullptr;
}

TEST(RateProbe, WriteErrorDuringTheGame) {
    // Room for the header and one small snapshot only.
    static char buffer[20 + 16 + 16 + 12 + 64 + 8];
    FILE* f = fmemopen(buffer, sizeof buffer, "wb");
    ASSERT_NE(f, nullptr);
    // Without a buffer, a write that does not fit fails in the call that makes it, not at some
    // later flush.
    setvbuf(f, nullptr, _IONBF, 0);
    rateprobe_range r = {0x1000, 64, 0, 0};
    rateprobe_writer* w = rateprobe_open(f, 10, 0, &r, 1);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(rateprobe_on_swap(w, 1, 0, all_zero_read, nullptr), 1);
    // 5 ms is short of the 10 ms interval, so nothing is due. At 100 ms a snapshot is due but
    // finds no room.
    EXPECT_EQ(rateprobe_on_swap(w, 2, 5, all_zero_read, nullptr), 0);
    EXPECT_EQ(rateprobe_on_swap(w, 3, 100, all_zero_read, nullptr), -1);
    uint32_t n;
    uint64_t bytes;
    rateprobe_counts(w, &n, &bytes);
    // The failed snapshot is not counted.
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(bytes, sizeof buffer);   // counted as written, up to the failure
    fclose(f);
}

TEST(RateProbe, LastStepOfTheGameClock) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    rateprobe_range r = {0x1000, 64, 0, 0};
    rateprobe_writer* w = rateprobe_open(f, 100, 0, &r, 1);
    ASSERT_NE(w, nullptr);
    // Only 15 ms of the 32-bit clock are left, less than the interval of 100. A boundary kept in
    // 32 bits would wrap to a small number and make both following swaps look due.
    EXPECT_EQ(rateprobe_on_swap(w, 1, 0xFFFFFFF0, all_zero_read, nullptr), 1);
    // The step's boundary lies past 2^32: the rest of the step is not due.
    EXPECT_EQ(rateprobe_on_swap(w, 2, 0xFFFFFFFA, all_zero_read, nullptr), 0);
    EXPECT_EQ(rateprobe_on_swap(w, 3, 0xFFFFFFFF, all_zero_read, nullptr), 0);
    // The clock running round goes back in time: written at once.
    EXPECT_EQ(rateprobe_on_swap(w, 4, 5, all_zero_read, nullptr), 1);
    fclose(f);
}

uint32_t u32_at(const std::string& s, size_t off) {
    uint32_t v;
    // memcpy because the offset need not be aligned in the string; the value is read in the host's
    // byte order.
    memcpy(&v, s.data() + off, 4);
    return v;
}

TEST(RateProbe, StartWritesHeaderAndSummary) {
    char dir[] = "/tmp/probe_start.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/out.rprb";
    load_xbe xbe = {};
    xbe.section_count = 3;
    strcpy(xbe.sections[0].name, ".text");
    xbe.sections[0].virtual_address = 0x11000;
    xbe.sections[0].virtual_size = 0x1000;
    strcpy(xbe.sections[1].name, ".data");      // not aligned: passed over
    xbe.sections[1].virtual_address = 0x12002;
    xbe.sections[1].virtual_size = 0x100;
    strcpy(xbe.sections[2].name, ".data");
    xbe.sections[2].virtual_address = 0x13000;
    // The size must be a multiple of 4, as for ranges given as options.
    xbe.sections[2].virtual_size = 0x107;       // rounded down to 0x104

    parsed p({"--rate-probe", path + ":250", "--rate-probe-range", "@0x4ACA1C+64:16", "--rate-probe-range", "0x2000:8"});
    ASSERT_EQ(p.rc, 0);
    testing::internal::CaptureStdout();
    p.use();
    int rc = probe_start(&xbe, 1);
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    // The .data range comes first, then the command line's in their order. Numbers are hexadecimal
    // here: offset 64 and size 16 print as +40+10.
    EXPECT_EQ(log, "[rateprobe] " + path +
                       ": every 250 ms of game time, 3 ranges: 00013000+104 [004aca1c]+40+10 00002000+8 (sim60)\n");
    ASSERT_NE(rateprobe_active, nullptr);
    // The writer is still open, so the header must have reached the file by the time probe_start
    // returns.
    std::string f = test_read_file(path);
    ASSERT_EQ(f.size(), 20u + 3 * 16);
    EXPECT_EQ(f.substr(0, 4), "RPRB");
    EXPECT_EQ(u32_at(f, 4), 1u);
    EXPECT_EQ(u32_at(f, 8), 250u);
    EXPECT_EQ(u32_at(f, 12), 1u);
    EXPECT_EQ(u32_at(f, 16), 3u);
    // Four dwords a range: address, size, pointer flag, offset.
    const uint32_t want[12] = {0x13000, 0x104, 0, 0, 0x4ACA1C, 16, 1, 64, 0x2000, 8, 0, 0};
    for (int i = 0; i < 12; i++) EXPECT_EQ(u32_at(f, 20 + 4 * i), want[i]) << i;
    // Cleared so that the last check, that no probe was started, does not see this one.
    rateprobe_active = nullptr;

    // Without a .data section and without the 60 Hz world.
    load_xbe bare = {};
    parsed q({"--rate-probe", path});
    testing::internal::CaptureStdout();
    q.use();
    rc = probe_start(&bare, 0);
    log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    // No ranges at all is still a valid probe, here with the default interval.
    EXPECT_EQ(log, "[rateprobe] " + path + ": every 100 ms of game time, 0 ranges:\n");
    rateprobe_active = nullptr;

    // A file that cannot be created.
    parsed r({"--rate-probe", std::string(dir) + "/no/such/dir/out.rprb"});
    testing::internal::CaptureStderr();
    r.use();
    rc = probe_start(&xbe, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(err, std::string(dir) + "/no/such/dir/out.rprb: No such file or directory\n");

    // Without --rate-probe nothing happens.
    parsed none({});
    none.use();
    EXPECT_EQ(probe_start(&xbe, 0), 0);
    EXPECT_EQ(rateprobe_active, nullptr);
    // rmdir removes only an empty directory, so the file has to go first.
    unlink(path.c_str());
    rmdir(dir);
}

TEST(RateProbe, GuestReadChecksTheWholeRange) {
    guest_pages g;
    if (!g.rw) GTEST_SKIP() << "guest arena page not available";
    const uint32_t at = guest_pages::AT;
    // The result is the guest address itself as a host pointer, not a copy.
    EXPECT_EQ(rateprobe_guest_read(at, 0x1000, nullptr), (const void*)g.rw);
    // Four of the eight bytes are readable, but the answer is all or nothing.
    EXPECT_EQ(rateprobe_guest_read(at + 0xFFC, 8, nullptr), nullptr);   // runs into the hole
    // Reading needs no write access, so this page serves the probe though a poke there is refused.
    EXPECT_EQ(rateprobe_guest_read(at + 0x2000, 16, nullptr), (const void*)g.ro);
    uint8_t host[16];   // the host stack, above every guest window
    EXPECT_EQ(rateprobe_guest_read((uint32_t)(uintptr_t)host, 4, nullptr), nullptr);
}

}  // namespace
