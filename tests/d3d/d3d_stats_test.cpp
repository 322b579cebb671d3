// The Direct3D statistics on an injected clock that counts its reads: no
// read at all without --stats, the phases and memory checks of timed draws,
// the fold at each swap, the pad-read stamp; the summary report from
// crafted counters and from a scripted scenario through the dispatcher,
// with d3d_lock held by this thread, by another, and from the fault report;
// and the output size; the glyph-rect table kept for the button icons.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "d3d/d3d.h"
#include "d3d/d3d_hooks.h"
#include "d3d/d3d_swap.h"
#include "d3d_draw_support.h"
#include "glyph_archive.h"
#include "input/pad.h"
#include "kernel/diag.h"
#include "test_files.h"
#include "test_support.h"

namespace {

// ---- a clock that counts ----

// Every read moves time on by 1 us; sleeps move it to their deadline; a wait
// for the take takes the frame at once (the present step keeping up).
struct counting_clock {
    int64_t now = 1000ll * 1000000000;
    uint32_t reads = 0;
    frame_taken taken = {};
    std::vector<double> pad_reads, pad_ages;
};
counting_clock* clk;

void clock_now(timespec* out) {
    clk->reads++;
    clk->now += 1000;
    *out = {(time_t)(clk->now / 1000000000), (long)(clk->now % 1000000000)};
}
void clock_sleep(const timespec* deadline) {
    int64_t d = (int64_t)deadline->tv_sec * 1000000000 + deadline->tv_nsec;
    if (d > clk->now) clk->now = d;
}
int clock_wait(pthread_cond_t*, pthread_mutex_t*, const timespec*) {
    if (frame_mailbox_take(&clk->taken)) {
        clk->pad_reads.push_back(clk->taken.pad_read);
        clk->pad_ages.push_back(clk->taken.pad_age);
        frame_mailbox_count_presented();
    }
    return 0;
}
const d3d_frame_clock counting = {clock_now, clock_sleep, clock_wait};

struct screen_vertex {
    float x, y, z, rhw;
};

struct Stats : ::testing::Test {
    counting_clock c;
    run_options o;
    uint32_t data = 0;
    void SetUp() override {
        ASSERT_TRUE(d3d_test_fresh_draw_state());
        options_defaults(&o);
        clk = &c;
        d3d_frame_set_clock(&counting);
        d3d_stats_install();
        const screen_vertex v[3] = {{0, 0, 0, 1}, {8, 0, 0, 1}, {0, 8, 0, 1}};
        data = d3d_test_guest(v, sizeof v);
    }
    void TearDown() override {
        pthread_mutex_lock(&d3d_lock);
        frame_ops_recycle(&c.taken.ops);
        pthread_mutex_unlock(&d3d_lock);
        free(c.taken.pixels);
        d3d_frame_set_clock(nullptr);
        d3d_swap_set_stats_hooks(nullptr);
        input_poll_observer = nullptr;
        options_defaults(&o);
        options_set(&o);
    }
    void use_options() {
        options_set(&o);
        d3d_stats_install();
    }
    // A frame of draws: n recorded, one unsupported (a hole), one into
    // nothing (two vertices), then the clears of a frame.
    void frame(int n) {
        static d3d_test_holes holes;
        d3d_test_set_fvf(D3D_TEST_FVF_XYZRHW);
        for (int i = 0; i < n; i++) d3d_test_draw_up(5, 3, data, sizeof(screen_vertex));
        d3d_test_draw_up(5, 3, holes.hole(), sizeof(screen_vertex));
        d3d_test_draw_up(5, 2, data, sizeof(screen_vertex));
        d3d_test_call(D3DDevice_Clear, {0, 0, 0xF1, 0xFF102030, 0, 0});
    }
    uint32_t swap() { return d3d_test_call(D3DDevice_Swap, {0}); }
    static d3d_stats_totals take() {
        d3d_stats_totals t;
        pthread_mutex_lock(&d3d_lock);
        d3d_stats_take(&t);
        pthread_mutex_unlock(&d3d_lock);
        return t;
    }
    static bool all_zero(const d3d_stats_totals& t) {
        d3d_stats_totals zero;
        memset(&zero, 0, sizeof zero);
        return memcmp(&t, &zero, sizeof t) == 0;
    }
};

TEST_F(Stats, WithoutStatsTheClockIsNeverRead) {
    use_options();
    frame(5);
    d3d_stats_on_pad_read();   // not installed without --stats, but harmless if called
    EXPECT_EQ(c.reads, 1u) << "only the pad stamp read it";
    c.reads = 0;
    frame(5);
    EXPECT_EQ(c.reads, 0u) << "draws, skips and clears";
    EXPECT_EQ(d3d_test_counts().recorded, 10u);
    EXPECT_EQ(input_poll_observer, nullptr);

    // A swap reads the clock for its deadline and its pacing alone: a frame
    // of draws costs it no read more than an empty frame.
    swap();
    const uint32_t with_draws = c.reads;
    c.reads = 0;
    swap();
    EXPECT_EQ(c.reads, with_draws);
    frame(3);
    swap();
    EXPECT_TRUE(all_zero(take())) << "no totals without --stats";
}

TEST_F(Stats, TimedDrawsByPhaseFoldedAtEachSwap) {
    o.stats = 1;
    use_options();
    EXPECT_EQ(input_poll_observer, d3d_stats_on_pad_read);
    frame(4);
    swap();   // the first swap has no previous end: nothing folded
    EXPECT_TRUE(all_zero(take()));
    frame(3);
    swap();
    frame(2);
    swap();
    d3d_stats_totals t = take();
    EXPECT_EQ(t.frames, 2u);
    EXPECT_EQ(t.draws, 5u);
    EXPECT_EQ(t.vertices, 15u);
    EXPECT_GT(t.draw_time, 0);
    double phases = 0;
    for (double p : t.phase) phases += p;
    EXPECT_NEAR(phases, t.draw_time, 1e-9) << "the phases cover the time inside the recorder";
    EXPECT_GT(t.phase[D3D_PHASE_SETUP], 0);
    EXPECT_GT(t.phase[D3D_PHASE_VERTICES], 0);
    EXPECT_GT(t.phase[D3D_PHASE_TAIL], 0);
    EXPECT_EQ(t.phase[D3D_PHASE_VERTEX_PROGRAMS], 0);
    // Each recorded draw checks at least the game's words and its stream,
    // the skipped one its stream; the clears' checks are outside any draw.
    EXPECT_GE(t.memory_checks, 2u * 5 + 2);
    EXPECT_GT(t.memory_check_time, 0);
    EXPECT_LT(t.memory_check_time, t.draw_time);
    EXPECT_GT(t.guest_time, 0);
    EXPECT_GE(t.handover_time, 0);
    EXPECT_TRUE(all_zero(take())) << "taking zeroes them";
}

TEST_F(Stats, TheFirstPadReadOfAFrame) {
    o.stats = 1;
    use_options();
    d3d_stats_set_input_sample_time((uint64_t)(c.now / 1000) - 2500);   // sampled 2.5 ms before
    input_poll_observer();
    const double first = (double)c.now / 1e6;
    input_poll_observer();
    swap();
    swap();   // a frame without a pad read
    ASSERT_EQ(c.pad_reads.size(), 2u);
    EXPECT_NEAR(c.pad_reads[0], first, 1e-6);
    EXPECT_NEAR(c.pad_ages[0], 2.501, 1e-6) << "2.5 ms, and the 1 us the stamp's read took";
    EXPECT_EQ(c.pad_reads[1], 0.0) << "the frame without a read";
    EXPECT_EQ(c.pad_ages[1], 0.0);
}

TEST_F(Stats, OutputSize) {
    const struct {
        int widescreen, res_w, res_h, scale;
        uint32_t w, h, want_w, want_h;
    } cases[] = {
        {0, 0, 0, 0, 640, 480, 640, 480},      // 4 x 640 by 480: the height decides
        {1, 0, 0, 0, 640, 480, 853, 480},      // 16:9 in 2560 x 480
        {0, 0, 0, 2, 640, 480, 1280, 960},
        {0, 0, 0, 1, 640, 480, 640, 480},
        {0, 1920, 1080, 0, 640, 480, 1440, 1080},
        {1, 1920, 1080, 3, 640, 480, 1920, 1080},
        {0, 1920, 0, 2, 640, 480, 1280, 960},  // one resolution value alone is none
        {0, 0, 0, 0, 0, 480, 0, 0},
    };
    for (auto& k : cases) {
        o.widescreen = k.widescreen;
        o.resolution.width = k.res_w;
        o.resolution.height = k.res_h;
        o.render_scale = k.scale;
        options_set(&o);
        uint32_t w = 0, h = 0;
        d3d_output_size(k.w, k.h, &w, &h);
        EXPECT_EQ(w, k.want_w) << k.widescreen << " " << k.res_w << " " << k.scale;
        EXPECT_EQ(h, k.want_h);
    }
}

// ---- the report ----

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string report() { return test_capture_log([] { d3d_report(); }); }

// Calls go through the dispatcher (d3d_test_dispatch), as a stub makes them.
struct Report : Stats {
    void SetUp() override {
        Stats::SetUp();
        d3d_hook_reset_counts();
    }
};

TEST_F(Report, BeforeAnySwap) {
    EXPECT_EQ(lines_of(report()),
              (std::vector<std::string>{
                  "[d3d] 0 swaps (0 presented, 0 dropped), last clear color 00000000, 0 movie quads drawn; 0 draws "
                  "recorded for the renderer (skipped: 0 other render target, 0 unsupported format/memory, 0 "
                  "DrawVerticesUP not recorded); D3D calls: 0 total;",
                  "[d3d] stage-0 texture formats of recorded draws: none"}));
}

TEST_F(Report, CraftedCounters) {
    d3d_draw_counts k;
    memset(&k, 0, sizeof k);
    k.recorded = 7, k.other_target = 2, k.unsupported = 3, k.up_not_recorded = 1;
    k.format_recorded[0x0C] = 5;
    k.format_recorded[0x12] = 2, k.format_refused[0x12] = 1;
    k.format_refused[0x05] = 4;
    d3d_draw_set_counts(&k);
    d3d_set_clear_colour(0x11223344);
    for (int i = 0; i < 3; i++) d3d_test_dispatch(21, {1});   // D3DDevice_SetRenderState_ZEnable
    d3d_test_dispatch(3, {5});                                // D3DDevice_SetRenderState_ShadowFunc
    EXPECT_EQ(lines_of(report()),
              (std::vector<std::string>{
                  "[d3d] 0 swaps (0 presented, 0 dropped), last clear color 11223344, 0 movie quads drawn; 7 draws "
                  "recorded for the renderer (skipped: 2 other render target, 3 unsupported format/memory, 1 "
                  "DrawVerticesUP not recorded); D3D calls: 4 total; D3DDevice_SetRenderState_ShadowFunc=1 "
                  "D3DDevice_SetRenderState_ZEnable=3",
                  "[d3d] stage-0 texture formats of recorded draws: 05=4 (unsupported) 0c=5 12=3 (unsupported)"}));
}

TEST_F(Report, TheFormatsTextStopsGrowing) {
    d3d_draw_counts k;
    memset(&k, 0, sizeof k);
    for (int f = 0; f < D3D_FORMATS; f++) k.format_recorded[f] = 4000000000u, k.format_refused[f] = 1;
    d3d_draw_set_counts(&k);
    std::vector<std::string> lines = lines_of(report());
    ASSERT_EQ(lines.size(), 2u);
    const std::string& f = lines[1];
    const std::string item = " 00=4000000001 (unsupported)";
    EXPECT_EQ(f.find("[d3d] stage-0 texture formats of recorded draws: 00=4000000001 (unsupported) 01="), 0u);
    const size_t text = f.size() - strlen("[d3d] stage-0 texture formats of recorded draws:");
    EXPECT_GE(text, 4056u);
    EXPECT_LT(text, 4056u + item.size());
    EXPECT_EQ(text % item.size(), 0u) << "whole items";
}

// The exit line of a scripted frame: draws recorded, skipped for another
// target, unsupported and not recorded, and the calls, exactly.
TEST_F(Report, AScriptedScenario) {
    const int DRAW_UP = 35, DRAW_INDEXED_UP = 36, SET_VERTEX_SHADER = 43, SET_RENDER_TARGET = 49, CLEAR = 65,
              SWAP = 66;
    d3d_test_holes holes;
    const uint16_t idx[3] = {0, 1, 2};
    const uint32_t indices = d3d_test_guest(idx, sizeof idx);
    d3d_test_dispatch(CLEAR, {0, 0, 0xF1, 0xFF336699, 0, 0});
    d3d_test_dispatch(SET_VERTEX_SHADER, {D3D_TEST_FVF_XYZRHW});
    for (int i = 0; i < 4; i++) d3d_test_dispatch(DRAW_UP, {5, 3, data, 16});   // 4 recorded
    d3d_test_dispatch(DRAW_INDEXED_UP, {5, 3, indices, data, 16});              // 5
    d3d_test_dispatch(DRAW_UP, {5, 3, holes.hole(), 16});                       // unsupported, not recorded
    d3d_test_dispatch(DRAW_INDEXED_UP, {5, 3, holes.hole(), data, 16});         // unsupported
    d3d_test_dispatch(DRAW_UP, {5, 3, 0, 16});                                  // not recorded
    d3d_test_dispatch(DRAW_UP, {1, 3, data, 16});                               // points: not recorded
    d3d_test_dispatch(SET_RENDER_TARGET, {d3d_create_surface(8, 8, 0x1E), 0});
    for (int i = 0; i < 2; i++) d3d_test_dispatch(DRAW_UP, {5, 3, data, 16});   // recorded into the target
    o.no_render_targets = 1;
    options_set(&o);
    d3d_test_dispatch(DRAW_UP, {5, 3, data, 16});                               // other target, not recorded
    d3d_test_dispatch(SWAP, {0});
    d3d_test_dispatch(SWAP, {0});
    const std::string lines = report();
    EXPECT_EQ(lines_of(lines)[0],
              "[d3d] 2 swaps (2 presented, 0 dropped), last clear color ff336699, 0 movie quads drawn; 7 draws "
              "recorded for the renderer (skipped: 1 other render target, 2 unsupported format/memory, 4 "
              "DrawVerticesUP not recorded); D3D calls: 17 total; D3DDevice_DrawVerticesUP=10 "
              "D3DDevice_DrawIndexedVerticesUP=2 D3DDevice_SetVertexShader=1 D3DDevice_SetRenderTarget=1 "
              "D3DDevice_Clear=1 D3DDevice_Swap=2")
        << lines;
}

// The report waits for nobody: the lock held by this thread (a fault inside
// a call that holds it) or by another one.
TEST_F(Report, NeverWaitsForTheLock) {
    d3d_set_clear_colour(0xCAFEF00D);
    pthread_mutex_lock(&d3d_lock);
    std::string text = report();
    pthread_mutex_unlock(&d3d_lock);
    EXPECT_NE(text.find("last clear color cafef00d"), std::string::npos) << text;

    std::atomic<int> state{0};
    std::thread holder([&] {
        pthread_mutex_lock(&d3d_lock);
        state = 1;
        while (state != 2) usleep(1000);
        pthread_mutex_unlock(&d3d_lock);
    });
    while (state != 1) usleep(1000);
    text = report();
    state = 2;
    holder.join();
    EXPECT_EQ(lines_of(text).size(), 2u);
}

// From the fault report, in a child: the faulting thread holds d3d_lock.
// An alarm ends a child that would hang.
void fault_holding_the_lock(void) {
    dup2(2, 1);
    alarm(10);
    diag_install_handlers();
    d3d_stats_install();
    d3d_set_clear_colour(0x0BADF00D);
    pthread_mutex_lock(&d3d_lock);
    *(volatile uint32_t*)nullptr = 1;
    _exit(0);
}

TEST(ReportDeath, FromTheFaultReportWithTheLockHeld) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(d3d_test_fresh_draw_state());
    EXPECT_EXIT(fault_holding_the_lock(), testing::ExitedWithCode(139),
                "=== FAULT: exception .*\\[d3d\\] [0-9]+ swaps \\([0-9]+ presented, [0-9]+ dropped\\), last clear color "
                "0badf00d, .*\n\\[d3d\\] stage-0 texture formats of recorded draws:");
}

// ---- the glyph-rect table ----

TEST(GlyphTable, KeptFromTheGameFolder) {
    char t[] = "/tmp/d3d-glyphs-XXXXXX";
    const std::string dir = mkdtemp(t);
    uint32_t count = 1;
    // A folder lacking the archive index keeps a count of 0.
    EXPECT_LT(glyphs_table_init(dir.c_str()), 0);
    glyphs_table(&count);
    EXPECT_EQ(count, 0u);

    uint32_t entry_size = 0;
    const std::vector<uint8_t> pack = glyph_archive::pack_bytes(glyph_archive::table_bytes(4096), 64, &entry_size);
    const std::vector<uint8_t> index = glyph_archive::game_index(entry_size);
    ASSERT_EQ(mkdir((dir + "/paks").c_str(), 0700), 0);
    ASSERT_TRUE(test_write_bytes((dir + "/paks/global.pak").c_str(), pack.data(), pack.size()));
    ASSERT_TRUE(test_write_bytes((dir + "/XBoxWad.idx").c_str(), index.data(), index.size()));
    EXPECT_EQ(glyphs_table_init(dir.c_str()), 4096);
    const glyphs_rect* rects = glyphs_table(&count);
    EXPECT_EQ(count, 4096u);
    EXPECT_EQ(rects[4095].u1, 1.0f);

    // Read again from a folder without it: the table is empty again.
    unlink((dir + "/XBoxWad.idx").c_str());
    EXPECT_LT(glyphs_table_init(dir.c_str()), 0);
    glyphs_table(&count);
    EXPECT_EQ(count, 0u);
    unlink((dir + "/paks/global.pak").c_str());
    rmdir((dir + "/paks").c_str());
    rmdir(dir.c_str());
}

}  // namespace
