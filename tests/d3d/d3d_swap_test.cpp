// Frame recording and hand-over: the op lists' growth and pool, and
// D3DDevice_Swap driven by an injected clock whose waits stand in for the
// present step (no consumer, one taking every frame, a slow one), worked out
// by hand; the swap before the device, a 16-bit back buffer, the push-buffer
// check, the log lines, pacing and its resynchronisation, the statistics
// hooks, the rate probe, and --frames parking the game's thread. One test
// hands frames over between real threads on the host clock.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "core/probe.h"
#include "d3d/d3d_frame.h"
#include "d3d/d3d_resource.h"
#include "d3d/d3d_state.h"
#include "d3d/d3d_swap.h"
#include "d3d_swap_support.h"

namespace {

const int64_t PERIOD = 16666667, MS = 1000000, START = 1000ll * 1000000000;

// ---- the injected clock and its consumer ----

// Time moves only when the swap sleeps or waits. The consumer takes frames
// at its own times (every frame, never, or every period ns): whenever time
// reaches one of them while a frame is pending, as the present step would.
struct fake_clock {
    int64_t now = START;
    enum { NEVER, EVERY, PERIODIC } consumer = EVERY;
    int64_t period = 0, next_take = 0;
    frame_taken taken = {};
    std::vector<uint32_t> frames;       // frame numbers taken, in order
    std::vector<uint32_t> first_pixel;  // pixel 0 of each taken frame
    std::vector<uint32_t> sizes;        // width << 16 | height
    std::vector<double> pad_reads, swap_times;
    std::vector<int64_t> sleeps;        // the deadlines slept to

    // With d3d_lock held.
    bool take_locked() {
        if (!frame_mailbox_take(&taken)) return false;
        frames.push_back(taken.frame_number);
        first_pixel.push_back(taken.pixels ? taken.pixels[0] : 0);
        sizes.push_back(taken.width << 16 | taken.height);
        pad_reads.push_back(taken.pad_read);
        swap_times.push_back(taken.swap_time);
        frame_mailbox_count_presented();
        return true;
    }
    // Moves time to t, the periodic consumer taking what is pending on its way.
    void run_to(int64_t t, bool locked) {
        while (consumer == PERIODIC && next_take <= t) {
            now = std::max(now, next_take);
            next_take += period;
            if (!locked) pthread_mutex_lock(&d3d_lock);
            take_locked();
            if (!locked) pthread_mutex_unlock(&d3d_lock);
        }
        now = std::max(now, t);
    }
};
fake_clock* clk;

timespec to_ts(int64_t ns) { return {(time_t)(ns / 1000000000), (long)(ns % 1000000000)}; }
int64_t to_ns(const timespec* t) { return (int64_t)t->tv_sec * 1000000000 + t->tv_nsec; }

void fake_now(timespec* out) { *out = to_ts(clk->now); }
void fake_sleep(const timespec* deadline) {
    clk->sleeps.push_back(to_ns(deadline));
    clk->run_to(to_ns(deadline), false);
}
// The swap waits with d3d_lock held, for the take of a pending frame.
int fake_wait(pthread_cond_t*, pthread_mutex_t*, const timespec* deadline) {
    int64_t d = to_ns(deadline);
    if (clk->consumer == fake_clock::EVERY) return clk->take_locked() ? 0 : ETIMEDOUT;
    if (clk->consumer == fake_clock::PERIODIC && clk->next_take <= d) {
        clk->run_to(clk->next_take, true);
        return 0;
    }
    clk->now = std::max(clk->now, d);
    return ETIMEDOUT;
}
const d3d_frame_clock fake = {fake_now, fake_sleep, fake_wait};

bool map_page(uint32_t address) {
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE;
    void* p = mmap(guest_ptr(address), 0x1000, PROT_READ | PROT_WRITE, flags, -1, 0);
    return p == guest_ptr(address) || mem_range_readable(address, 4);
}

struct Swap : ::testing::Test {
    fake_clock c;
    run_options o;
    void SetUp() override {
        ASSERT_TRUE(d3d_test_fresh_swap_state());
        options_defaults(&o);
        clk = &c;
        d3d_frame_set_clock(&fake);
    }
    void TearDown() override {
        pthread_mutex_lock(&d3d_lock);
        frame_ops_recycle(&c.taken.ops);
        free(c.taken.pixels);
        pthread_mutex_unlock(&d3d_lock);
        d3d_frame_set_clock(nullptr);
        options_defaults(&o);
        options_set(&o);
    }
    void use_options() { options_set(&o); }
    void create_device(uint32_t width, uint32_t height, uint32_t format) {
        ASSERT_EQ(d3d_test_create_device(width, height, format), 0u);
    }
    // Fills the back buffer with one colour, as a frame's clear would.
    void paint(uint32_t colour) {
        d3d_clear_surface_cpu(d3d_buffers.back_buffer, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, colour, 0xFFFFFFFF);
    }
    uint32_t swap(uint32_t flags = 0) { return d3d_test_call(D3DDevice_Swap, {flags}); }
    uint32_t presented() {
        uint32_t p, d;
        d3d_frame_mailbox_counts(&p, &d);
        return p;
    }
    uint32_t dropped() {
        uint32_t p, d;
        d3d_frame_mailbox_counts(&p, &d);
        return d;
    }
};

// ---- op lists ----

TEST_F(Swap, OpListsGrowByDoublingWithTheirReserves) {
    frame_ops l = {};
    ASSERT_EQ(frame_ops_reserve(&l, 10, 30), 0);
    EXPECT_EQ(l.vertex_capacity, 4096u);
    EXPECT_EQ(l.index_capacity, 4096u);
    l.vertex_count = 4096 - 128 - 10;   // exactly the reserve left beyond 10 more
    ASSERT_EQ(frame_ops_reserve(&l, 10, 0), 0);
    EXPECT_EQ(l.vertex_capacity, 4096u);
    ASSERT_EQ(frame_ops_reserve(&l, 11, 0), 0);
    EXPECT_EQ(l.vertex_capacity, 8192u) << "one more than fits: doubled";
    l.index_count = 4000;
    ASSERT_EQ(frame_ops_reserve(&l, 20000, 20000), 0);
    EXPECT_EQ(l.index_capacity, 32768u) << "4000 + 20000 + 192 needs three doublings";
    EXPECT_EQ(l.vertex_capacity, 32768u);
    EXPECT_EQ(frame_ops_reserve(&l, 0xFFFFFFFF, 0), -1) << "more than the process can hold";
    EXPECT_EQ(l.vertex_capacity, 32768u) << "unchanged";

    for (int i = 0; i < 64; i++) ASSERT_NE(frame_ops_append(&l), nullptr);
    EXPECT_EQ(l.op_capacity, 64u);
    l.ops[3].kind = 7;
    frame_op* op = frame_ops_append(&l);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(l.op_capacity, 128u);
    EXPECT_EQ(l.op_count, 65u);
    EXPECT_EQ(l.ops[3].kind, 7u) << "kept across the move";
    static const frame_op zero = {};
    EXPECT_EQ(memcmp(op, &zero, sizeof zero), 0) << "zero-filled";

    pthread_mutex_lock(&d3d_lock);
    frame_ops_recycle(&l);
    pthread_mutex_unlock(&d3d_lock);
    static const frame_ops none = {};
    EXPECT_EQ(memcmp(&l, &none, sizeof l), 0) << "a recycled list is zero";
}

TEST_F(Swap, PoolKeepsTwoListsWithOneImageEach) {
    create_device(64, 32, 0);
    paint(0xFF336699);
    frame_ops a = {}, b = {}, c3 = {};
    ASSERT_EQ(frame_ops_capture_base(&a), 0);
    EXPECT_EQ(a.base_capacity, 64u * 32 * 4);
    EXPECT_EQ(a.base_image[64 * 32 - 1], 0xFF336699u);
    a.spare_image = (uint32_t*)malloc(100);
    a.spare_capacity = 100;
    frame_op* op = frame_ops_append(&a);
    ASSERT_NE(op, nullptr);
    ASSERT_EQ(frame_ops_reserve(&a, 1, 1), 0);
    uint32_t* base = a.base_image;
    frame_op* ops = a.ops;
    frame_ops_append(&b);
    frame_ops_append(&c3);

    pthread_mutex_lock(&d3d_lock);
    frame_ops_recycle(&a);   // pooled: the base image becomes the spare, the old spare is freed
    frame_ops_recycle(&b);   // pooled
    frame_ops_recycle(&c3);  // the pool is full: freed
    frame_ops n1, n2, n3;
    frame_ops_start(&n1);
    frame_ops_start(&n2);
    frame_ops_start(&n3);
    pthread_mutex_unlock(&d3d_lock);
    EXPECT_EQ(n1.op_capacity, 64u) << "b, the last one pooled, comes first";
    EXPECT_EQ(n1.spare_image, nullptr);
    EXPECT_EQ(n2.ops, ops) << "then a";
    EXPECT_EQ(n2.op_count, 0u);
    EXPECT_EQ(n2.vertex_count, 0u);
    EXPECT_EQ(n2.vertex_capacity, 4096u);
    EXPECT_EQ(n2.base_image, nullptr);
    EXPECT_EQ(n2.spare_image, base);
    EXPECT_EQ(n2.spare_capacity, 64u * 32 * 4);
    EXPECT_EQ(n3.ops, nullptr) << "the pool is empty: a zeroed list";

    // The next capture reuses the spare when it is large enough.
    paint(0xFF000001);
    ASSERT_EQ(frame_ops_capture_base(&n2), 0);
    EXPECT_EQ(n2.base_image, base);
    EXPECT_EQ(n2.spare_image, nullptr);
    EXPECT_EQ(n2.base_image[0], 0xFF000001u);
    pthread_mutex_lock(&d3d_lock);
    frame_ops_recycle(&n1);
    frame_ops_recycle(&n2);
    pthread_mutex_unlock(&d3d_lock);
}

TEST_F(Swap, BaseImageOfAnUnreadableBackBufferIsNone) {
    frame_ops l = {};
    EXPECT_EQ(frame_ops_capture_base(&l), -1) << "no device";
    create_device(64, 32, 0);
    // The game rewrites the back buffer's words: 4096 rows of 16 KB from the
    // window's last page.
    guest_write32(d3d_buffers.back_buffer + 4, 0x07FFF000);
    guest_write32(d3d_buffers.back_buffer + 16, 0xFFFFFFFF);
    EXPECT_EQ(frame_ops_capture_base(&l), -1);
    EXPECT_EQ(l.base_image, nullptr);
}

// ---- the hand-over, with the injected clock ----

TEST_F(Swap, NoConsumerFiveSwapsDropFour) {
    c.consumer = fake_clock::NEVER;
    create_device(64, 32, 0);
    for (uint32_t i = 1; i <= 5; i++) {
        int64_t before = c.now;
        std::string log = test_capture_log([&] { EXPECT_EQ(swap(), i); });
        // Each swap waits the whole 100 ms once (both waits share the deadline).
        EXPECT_GE(c.now - before, 100 * MS);
        EXPECT_LE(c.now - before, 100 * MS + PERIOD);
    }
    EXPECT_EQ(dropped(), 4u);
    EXPECT_EQ(presented(), 0u);
    EXPECT_EQ(frame_mailbox_pending(), 1u);
    pthread_mutex_lock(&d3d_lock);
    EXPECT_TRUE(c.take_locked());
    pthread_mutex_unlock(&d3d_lock);
    EXPECT_EQ(c.frames, std::vector<uint32_t>({5})) << "the newest frame is the one left";
}

TEST_F(Swap, ConsumerTakingEveryFrameDropsNone) {
    create_device(64, 32, 0);
    for (uint32_t i = 1; i <= 5; i++) {
        paint(0xFF000000 | i);
        test_capture_log([&] { EXPECT_EQ(swap(), i); });
    }
    EXPECT_EQ(c.frames, std::vector<uint32_t>({1, 2, 3, 4, 5}));
    EXPECT_EQ(c.first_pixel, std::vector<uint32_t>({0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005}));
    EXPECT_EQ(c.sizes[0], 64u << 16 | 32);
    EXPECT_EQ(c.taken.bytes, 64u * 32 * 4);
    EXPECT_EQ(dropped(), 0u);
    EXPECT_EQ(presented(), 5u);
    EXPECT_EQ(frame_mailbox_pending(), 0u);
    EXPECT_EQ(guest_read32(0x37FDF8), 5u) << "the swap count in the game's word";
    EXPECT_EQ(d3d_swap_count(), 5u);
}

// A consumer that takes every 150 ms, slower than the swap's 100 ms wait:
//   swap 1 at 0:      posts 1, waits to 100; paces to 116.7
//   swap 2 at 116.7:  1 taken at 150; posts 2, waits to 216.7 (late: no sleep)
//   swap 3 at 216.7:  2 taken at 300; posts 3, waits to 316.7
//   swap 4 at 316.7:  3 still pending at 416.7: dropped; posts 4, deadline passed
//   swap 5 at 416.7:  4 taken at 450; posts 5, waits to 516.7
TEST_F(Swap, SlowConsumerGetsTheNewestFrameAndTheGameWaitsAtMost100Ms) {
    c.consumer = fake_clock::PERIODIC;
    c.period = 150 * MS;
    c.next_take = START + 150 * MS;
    create_device(64, 32, 0);
    std::vector<int64_t> starts;
    for (uint32_t i = 1; i <= 5; i++) {
        starts.push_back(c.now - START);
        test_capture_log([&] { swap(); });
    }
    const int64_t late = 100 * MS + PERIOD;
    EXPECT_EQ(starts, std::vector<int64_t>({0, late, late + 100 * MS, late + 200 * MS, late + 300 * MS}));
    EXPECT_EQ(c.frames, std::vector<uint32_t>({1, 2, 4}));
    EXPECT_EQ(dropped(), 1u);
    EXPECT_EQ(presented(), 3u);
    EXPECT_EQ(frame_mailbox_pending(), 1u);
}

TEST_F(Swap, SwapBeforeTheDeviceCountsAndPacesButPostsNothing) {
    guest_write32(0x37FDF8, 0xAAAA);
    std::string log = test_capture_log([&] { EXPECT_EQ(swap(), 1u); });
    EXPECT_EQ(frame_mailbox_pending(), 0u);
    EXPECT_TRUE(c.frames.empty());
    EXPECT_EQ(dropped(), 0u);
    EXPECT_EQ(guest_read32(0x37FDF8), 0xAAAAu) << "no back buffer: the game's count is not written";
    EXPECT_EQ(c.sleeps, std::vector<int64_t>({START + PERIOD}));
    EXPECT_EQ(log, "[d3d] frame 1 presented (0x0, clear color 00000000)\n");
    uint32_t w, h;
    EXPECT_EQ(d3d_last_frame_copy(&w, &h), nullptr) << "no copy was ever made";
}

TEST_F(Swap, SixteenBitBackBufferPostsTheClearColour) {
    create_device(32, 16, 0x05);   // R5G6B5, 0x11
    ASSERT_EQ((guest_read32(d3d_buffers.back_buffer + 12) >> 8) & 0xFF, 0x11u);
    d3d_set_clear_colour(0xFF123456);
    test_capture_log([&] { swap(); });
    ASSERT_EQ(c.frames.size(), 1u);
    EXPECT_EQ(c.sizes[0], 32u << 16 | 16);
    uint32_t other = 0;
    for (uint32_t i = 0; i < 32 * 16; i++) other += c.taken.pixels[i] != 0xFF123456;
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(d3d_clear_colour(), 0xFF123456u);
}

TEST_F(Swap, UnreadableBackBufferIsNoCopy) {
    create_device(64, 32, 0);
    paint(0xFF0000FF);
    test_capture_log([&] { swap(); });
    ASSERT_EQ(c.frames.size(), 1u);
    // The game's words now describe rows outside the contiguous window.
    guest_write32(d3d_buffers.back_buffer + 4, 0x07FFF000);
    guest_write32(d3d_buffers.back_buffer + 16, 0xFFFFFFFF);
    std::string log = test_capture_log([&] { EXPECT_EQ(swap(), 2u); });
    EXPECT_EQ(c.frames.size(), 1u) << "nothing new posted";
    EXPECT_EQ(frame_mailbox_pending(), 0u);
    EXPECT_EQ(dropped(), 0u);
    EXPECT_NE(log.find("[d3d] frame 2 presented (4096x4096, "), std::string::npos) << log;
    uint32_t w, h;
    uint32_t* last = d3d_last_frame_copy(&w, &h);
    ASSERT_NE(last, nullptr) << "the copy of frame 1 stays";
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(last[0], 0xFF0000FFu);
    free(last);
}

TEST_F(Swap, LastFrameCopyPrefersTheShownImageOfTheSameFrame) {
    create_device(8, 4, 0);
    paint(0xFF0000AA);
    test_capture_log([&] { swap(); });
    static uint32_t shown[16 * 9];
    for (uint32_t& p : shown) p = 0x00BBCCDD;
    pthread_mutex_lock(&d3d_lock);
    d3d_keep_shown_image(shown, 16, 9, 1);
    pthread_mutex_unlock(&d3d_lock);
    uint32_t w, h;
    uint32_t* img = d3d_last_frame_copy(&w, &h);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(w, 16u);
    EXPECT_EQ(h, 9u);
    EXPECT_EQ(img[0], 0x00BBCCDDu);
    free(img);
    // A newer copy than the shown image: the copy.
    test_capture_log([&] { swap(); });
    img = d3d_last_frame_copy(&w, &h);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(w, 8u);
    EXPECT_EQ(img[0], 0xFF0000AAu);
    free(img);
}

// ---- the game's words, the push buffer and the log ----

TEST_F(Swap, GameWordsAndThePushBufferCheckedOnce) {
    create_device(64, 32, 0);
    uint32_t push = d3d_buffers.push_buffer;
    guest_write32(0x37D4D8, 0x5);
    guest_write32(0x37D980, push + 0x40);
    std::string log = test_capture_log([&] { swap(1); });
    EXPECT_EQ(guest_read32(0x37D4D8), 0x5u) << "flags 1: the word is left";
    EXPECT_EQ(guest_read32(0x37D980), push) << "put back";
    EXPECT_NE(log.find("[d3d] unreplaced D3D code wrote 64 push-buffer bytes before swap 1\n"), std::string::npos)
        << log;
    guest_write32(0x37D980, push + 0x80);
    log = test_capture_log([&] { swap(4); });
    EXPECT_EQ(guest_read32(0x37D4D8), 0xFF1005u) << "flags with 4";
    EXPECT_EQ(guest_read32(0x37D980), push) << "put back again";
    EXPECT_EQ(log.find("unreplaced"), std::string::npos) << "said once";
    guest_write32(0x37D980, 0);
    test_capture_log([&] { swap(0); });
    EXPECT_EQ(guest_read32(0x37D980), 0u) << "a zero word is not the game's writing";
}

TEST_F(Swap, LogLinesForFramesOneTwoThreeAndEverySixtieth) {
    create_device(64, 32, 0);
    d3d_set_clear_colour(0xFF102030);
    // Calls through the dispatcher, so that the frame's counts are kept.
    std::string log = test_capture_log([&] {
        for (uint32_t i = 1; i <= 120; i++) {
            if (i == 2)
                for (int k = 0; k < 3; k++) d3d_test_dispatch(60, {0x10});   // D3DResource_IsBusy
            EXPECT_EQ(d3d_test_dispatch(D3D_HOOK_SWAP, {0}), i);
        }
    });
    EXPECT_EQ(log,
              "[d3d] frame 1 presented (64x32, clear color ff102030)\n"
              "[d3d] frame 2 presented (64x32, clear color ff102030)\n"
              "[d3d] calls during frame 2: D3DResource_IsBusy=3\n"
              "[d3d] frame 3 presented (64x32, clear color ff102030)\n"
              "[d3d] frame 60 presented (64x32, clear color ff102030)\n"
              "[d3d] frame 120 presented (64x32, clear color ff102030)\n");
}

// ---- pacing ----

TEST_F(Swap, HundredTwentyFramesPaceToTwoSeconds) {
    create_device(64, 32, 0);
    int64_t start = c.now;
    test_capture_log([&] {
        for (int i = 0; i < 120; i++) swap();
    });
    EXPECT_EQ(c.now - start, 120 * PERIOD) << "2,000,000,040 ns";
    EXPECT_EQ(c.sleeps.size(), 120u);
    EXPECT_EQ(presented(), 120u);
}

TEST_F(Swap, LateSwapsResynchroniseWithTheFrameLock) {
    create_device(64, 32, 0);
    test_capture_log([&] { swap(); });
    int64_t d = c.now;   // the first deadline
    // 30 ms of game work: more than half a period late. With the frame lock
    // the next deadline is one period after the late swap.
    c.now += 30 * MS;
    test_capture_log([&] { swap(); });
    EXPECT_EQ(c.now, d + 30 * MS) << "no sleep";
    test_capture_log([&] { swap(); });
    EXPECT_EQ(c.now, d + 30 * MS + PERIOD);
    // 5 ms late: still paced to the old rhythm.
    d = c.now;
    c.now += PERIOD + 5 * MS;
    test_capture_log([&] { swap(); });
    test_capture_log([&] { swap(); });
    EXPECT_EQ(c.now, d + 2 * PERIOD);
}

TEST_F(Swap, WithoutTheFrameLockLateSwapsCatchUp) {
    o.no_frame_lock = 1;
    use_options();
    create_device(64, 32, 0);
    test_capture_log([&] { swap(); });
    int64_t d = c.now;
    // 40 ms late: the next two deadlines (d + 1 and 2 periods) have passed,
    // so two swaps follow without a sleep, then the old rhythm goes on.
    c.now += 40 * MS;
    test_capture_log([&] { swap(); });
    test_capture_log([&] { swap(); });
    EXPECT_EQ(c.now, d + 40 * MS);
    test_capture_log([&] { swap(); });
    EXPECT_EQ(c.now, d + 3 * PERIOD);
}

TEST_F(Swap, MoreThanASecondBehindRestartsFromNow) {
    for (int lock = 0; lock < 2; lock++) {
        SCOPED_TRACE(lock ? "frame lock off" : "frame lock on");
        d3d_swap_reset();
        o.no_frame_lock = lock;
        use_options();
        test_capture_log([&] { swap(); });
        c.now += 2500 * MS;
        int64_t now = c.now;
        test_capture_log([&] { swap(); });
        EXPECT_EQ(c.now, now + PERIOD);
    }
}

// ---- the statistics hooks ----

struct stats_seen {
    std::vector<std::vector<double>> folds;
    std::vector<double> ends;
    int pad_calls = 0;
} seen;
void stats_pad(double* first, double* age) {
    seen.pad_calls++;
    *first = 5.0;
    *age = 2.0;
}
void stats_fold(int stats, double swap_time, double handover) {
    seen.folds.push_back({(double)stats, swap_time, handover});
}
void stats_end(double end) { seen.ends.push_back(end); }
const d3d_swap_stats_hooks hooks = {stats_pad, stats_fold, stats_end};

TEST_F(Swap, StatisticsHooksGetTheSwapsTimes) {
    seen = {};
    d3d_swap_set_stats_hooks(&hooks);
    c.consumer = fake_clock::NEVER;
    create_device(64, 32, 0);
    test_capture_log([&] { swap(); });   // without --stats
    o.stats = 1;
    use_options();
    double start_ms = (double)c.now / 1e6;
    test_capture_log([&] { swap(); });   // with: it waits the whole 100 ms for a take
    ASSERT_EQ(seen.folds.size(), 2u);
    EXPECT_EQ(seen.folds[0], std::vector<double>({0, 0, 0}));
    EXPECT_EQ(seen.folds[1][0], 1.0);
    EXPECT_DOUBLE_EQ(seen.folds[1][1], start_ms);
    EXPECT_NEAR(seen.folds[1][2], 100.0, 1e-6);
    ASSERT_EQ(seen.ends.size(), 1u) << "only with --stats";
    EXPECT_DOUBLE_EQ(seen.ends[0], (double)c.now / 1e6);
    EXPECT_EQ(seen.pad_calls, 2);
    pthread_mutex_lock(&d3d_lock);
    ASSERT_TRUE(c.take_locked());
    pthread_mutex_unlock(&d3d_lock);
    EXPECT_EQ(c.pad_reads[0], 5.0);
    EXPECT_EQ(c.taken.pad_age, 2.0);
    EXPECT_DOUBLE_EQ(c.swap_times[0], start_ms);
    d3d_swap_set_stats_hooks(nullptr);
}

// ---- the rate probe and the pacing lines ----

// The game's clock object (pointer at 0x4ACA1C, ms at +0x40) and world ticks.
struct game_clock_object {
    uint32_t words[16];
    uint32_t ms;
};
game_clock_object game_clock;

TEST_F(Swap, RateProbeSnapshotsAndStopsAfterAWriteError) {
    ASSERT_TRUE(map_page(0x4AC000));
    guest_write32(0x4ACA1C, guest_address_of(&game_clock));
    game_clock.ms = 1000;
    create_device(64, 32, 0);
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    const rateprobe_range range = {0x37D000, 16, 0, 0};
    rateprobe_active = rateprobe_open(f, 100, 0, &range, 1);
    ASSERT_NE(rateprobe_active, nullptr);
    std::string log = test_capture_log([&] { swap(); });
    uint32_t snapshots;
    uint64_t bytes;
    rateprobe_counts(rateprobe_active, &snapshots, &bytes);
    EXPECT_EQ(snapshots, 1u);
    EXPECT_EQ(log.find("[rateprobe]"), std::string::npos);
    // The file's writes now fail: said once, then the probe is no longer fed.
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    dup2(full, fileno(f));
    close(full);
    game_clock.ms = 1200;
    log = test_capture_log([&] {
        swap();
        game_clock.ms = 1400;
        swap();
    });
    size_t at = log.find("[rateprobe] write failed, probe stopped: 1 snapshots, ");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.substr(log.find(" bytes", at), 17), " bytes at swap 2\n") << log;
    EXPECT_EQ(log.find("[rateprobe]", at + 1), std::string::npos) << "once";
    rateprobe_active = nullptr;
}

TEST_F(Swap, PacingLinesEveryThreeHundredSwaps) {
    ASSERT_TRUE(map_page(0x4AC000));
    ASSERT_TRUE(map_page(0x582000));
    guest_write32(0x4ACA1C, guest_address_of(&game_clock));
    o.stats = 1;
    use_options();
    create_device(64, 32, 0);
    uint32_t tick = 100;
    std::string log = test_capture_log([&] {
        for (int i = 1; i <= 600; i++) {
            // The world updates every second tick; here one update per frame,
            // except every tenth frame, which shows the same world again.
            if (i % 10) tick += 2;
            guest_write32(0x5825FC, tick);
            game_clock.ms += 16;
            swap();
        }
    });
    std::vector<std::string> lines;
    for (size_t at = 0; (at = log.find("[pacing]", at)) != std::string::npos; at++)
        lines.push_back(log.substr(at, log.find('\n', at) - at));
    ASSERT_EQ(lines.size(), 2u) << log.substr(0, 2000);
    // 299 counted frames (the first starts the tracking): 30 without an update.
    EXPECT_EQ(lines[0].find("[pacing] swap 300: updates/frame 0:30 1:269 2+:0 | holds 1:239 2:29 3:0 4+:0"), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find(" | frame lock off"), std::string::npos) << "the clock is not replaced here";
    EXPECT_EQ(lines[0].find("guest clock"), std::string::npos) << "nothing to compare with yet";
    EXPECT_NE(lines[1].find(" | guest clock +4800 ms in 5000 ms host (x0.9600)"), std::string::npos) << lines[1];
}

// ---- --frames ----

TEST_F(Swap, FramesLimitParksTheGamesThreadAfterPosting) {
    o.frames = 1;
    o.stats = 1;
    use_options();
    create_device(64, 32, 0);
    static std::atomic<int> returned{0};
    std::string log = test_capture_log([&] {
        std::thread game([&] {
            swap();
            returned = 1;
        });
        game.detach();
        for (int i = 0; i < 500 && !d3d_frame_limit_reached(); i++) usleep(10000);
        usleep(100000);
    });
    EXPECT_EQ(d3d_frame_limit_reached(), 1);
    EXPECT_EQ(returned.load(), 0) << "the thread stays in its first swap";
    EXPECT_EQ(c.frames, std::vector<uint32_t>({1})) << "the frame was posted and taken first";
    EXPECT_NE(log.find("[pacing] swap 1: "), std::string::npos) << log;
    EXPECT_NE(log.find("[pacing] total at swap 1: updates/frame"), std::string::npos) << log;
}

// ---- real threads on the host clock ----

TEST(SwapHandOver, RealThreadsHandEveryFrameOverInOrder) {
    ASSERT_TRUE(d3d_test_fresh_swap_state());
    d3d_frame_set_clock(nullptr);
    ASSERT_EQ(d3d_test_create_device(64, 32, 0), 0u);
    d3d_test_presenter present;
    test_capture_log([&] {
        for (int i = 0; i < 10; i++) d3d_test_call(D3DDevice_Swap, {0});
    });
    usleep(200000);
    present.finish();
    const std::vector<uint32_t>& frames = present.frames;
    uint32_t presented, dropped;
    d3d_frame_mailbox_counts(&presented, &dropped);
    // On a loaded machine a take can miss its 100 ms; nothing is lost or reordered.
    EXPECT_EQ(presented + dropped, 10u);
    EXPECT_EQ(presented, frames.size());
    for (size_t i = 1; i < frames.size(); i++) EXPECT_LT(frames[i - 1], frames[i]);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), 10u);
}

}   // namespace
