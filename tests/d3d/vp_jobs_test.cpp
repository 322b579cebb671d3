// The job queue with three workers in this process: how draws are cut into
// blocks, when a draw runs on the submitting thread, when the queue drains
// before it takes a draw, and that a queued draw keeps the data it was
// submitted with.
#include <gtest/gtest.h>

#include <vector>

#include "d3d/vp_jobs.h"
#include "vp_asm.h"
#include "vp_test_support.h"

namespace {

// One draw: position (3 floats) and a colour in one stream of the given
// stride, a program that reads both and constants.
struct vpq_draw : vpt_draw {
    std::vector<frame_vertex> out;
    vp_job job;

    vpq_draw(uint32_t n, uint32_t stride = 16, uint32_t seed = 1) {
        program = vpt_decode(vpa_words("DP4 o0.x, v0, c[0]\nDP4 o0.y, v0, c[1]\nDP4 o0.zw, v0, c[2]\n"
                                        "MUL o3, v3, c[3]\nMAD o9, v0, c[4], -v0.zxyw\nMOV o5, c[5].x\nMOV o10, v3"));
        layout.entries[0] = {0, 0, 0x32, 0, 0};
        layout.entries[1] = {3, 0, 0x40, 0, 12};
        layout.count = 2;
        fog = {1, 0, 1, 0, 0, 0.5f};
        scales[2] = 0.5f, scales[3] = 2;
        vpt_random rnd(seed);
        for (float& c : constants) c = rnd.uniform(-2, 2);
        streams[0].resize((size_t)stride * n + 16);
        for (uint32_t v = 0; v < n && stride; v++) {
            float p[3] = {rnd.uniform(-9, 9), rnd.uniform(-9, 9), rnd.uniform(-9, 9)};
            memcpy(&streams[0][(size_t)stride * v], p, 12);
            uint32_t colour = rnd.word();
            memcpy(&streams[0][(size_t)stride * v + 12], &colour, 4);
        }
        out.assign(n + 1, frame_vertex{});
        job = job_of(n, stride, 0, out.data());
    }

    // What the draw gives when its blocks run here, now.
    std::vector<frame_vertex> expected() {
        std::vector<frame_vertex> want(out.size(), frame_vertex{});
        vp_job here = job;
        here.output = want.data();
        for (uint32_t f = 0; f < job.vertex_count; f += 32) vp_job_run(&here, f);
        return want;
    }
    // Whether the block at first holds what it gives when run here.
    bool block_done(uint32_t first) {
        std::vector<frame_vertex> want(first + 32, frame_vertex{});
        vp_job here = job;
        here.output = want.data();
        vp_job_run(&here, first);
        uint32_t n = job.vertex_count - first < 32 ? job.vertex_count - first : 32;
        return memcmp(&want[first], &out[first], n * sizeof(frame_vertex)) == 0;
    }
};

bool vpq_same(const std::vector<frame_vertex>& a, const std::vector<frame_vertex>& b) {
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(frame_vertex)) == 0;
}

uint32_t vpq_published() {
    uint32_t published, finished;
    vp_jobs_progress(&published, &finished);
    return published;
}

class VpJobs : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { vpt_set_worker_option(3); }
    void SetUp() override {
        vp_jobs_drain();
        ASSERT_EQ(vpq_published(), 0u);
    }
};

TEST_F(VpJobs, ThirtyThreeVerticesAreTwoBlocksTheSecondOfOneLane) {
    vpq_draw d(33);
    std::vector<frame_vertex> want = d.expected();
    vp_jobs_submit(&d.job);
    EXPECT_EQ(vp_jobs_worker_count(), 3);
    EXPECT_EQ(vpq_published(), 2u);
    vp_jobs_drain();
    EXPECT_EQ(vpq_published(), 0u) << "a drain starts an empty generation";
    EXPECT_TRUE(vpq_same(d.out, want));
    EXPECT_EQ(d.out[33].position[3], 0.0f) << "nothing past the draw's vertices";
}

TEST_F(VpJobs, ChangesAfterTheSubmissionDoNotReachTheDraw) {
    vpq_draw d(300);
    std::vector<frame_vertex> want = d.expected();
    vp_jobs_submit(&d.job);
    for (float& c : d.constants) c = 7;
    for (uint8_t& b : d.streams[0]) b = 0x41;
    d.layout.entries[0].offset = 4;
    d.fog.table_mode = 3;
    d.scales[0] = 9;
    vp_jobs_drain();
    EXPECT_TRUE(vpq_same(d.out, want));
}

// A stream's extent is stride x (n - 1) plus the farthest reach of its
// entries, not stride x n: here each position (16 bytes) overlaps the next
// vertex (stride 12), and the last one's w lies past 12 x 5 bytes.
TEST_F(VpJobs, AQueuedDrawCopiesItsStreamsWhole) {
    vpq_draw d(5, 12);
    d.program = vpt_decode(vpa_words("MOV o0, v0"));
    d.layout.entries[0].type = 0x42;   // four floats
    d.layout.count = 1;
    d.job.register_mask = 1;
    const float w = 3.0f;
    memcpy(&d.streams[0][60], &w, 4);
    EXPECT_EQ(vp_layout_stream_extent(&d.layout, 0, 12, 5), 64u);
    std::vector<frame_vertex> want = d.expected();
    EXPECT_EQ(want[4].position[3], w);
    vp_jobs_submit(&d.job);
    memset(d.streams[0].data(), 0, d.streams[0].size());   // what the queue copied stays
    vp_jobs_drain();
    EXPECT_TRUE(vpq_same(d.out, want));
}

TEST_F(VpJobs, StreamDataAbove24MegabytesRunsOnTheSubmittingThread) {
    vpq_draw d(25 * 1024 * 1024 / 64 + 1, 64);
    std::vector<frame_vertex> want = d.expected();
    vp_jobs_submit(&d.job);
    EXPECT_EQ(vpq_published(), 0u) << "not queued";
    EXPECT_TRUE(vpq_same(d.out, want)) << "done when the submission returns";
}

TEST_F(VpJobs, MoreBlocksThanTheTableRunOnTheSubmittingThread) {
    vpq_draw d(65536 * 32 + 1, 0);   // no stream data: only the table limits it
    d.job.stream_base[0] = nullptr;
    vp_jobs_submit(&d.job);
    EXPECT_EQ(vpq_published(), 0u);
    EXPECT_TRUE(d.block_done(0));
    EXPECT_TRUE(d.block_done(65535 * 32));
    EXPECT_TRUE(d.block_done(65536 * 32)) << "the last block, of one lane";
}

// The queue holds 8192 draws at most; with about 3.3 KB of copies per draw
// (the constants alone are 3 KB) the 24 MB arena is full a little before
// that. The draw that does not fit drains the queue, which then holds it
// alone.
TEST_F(VpJobs, TheDrawThatDoesNotFitDrainsTheQueueFirst) {
    std::vector<vpq_draw*> draws;
    uint32_t drained_at = 0;
    for (uint32_t i = 0; i < 8193 && !drained_at; i++) {
        draws.push_back(new vpq_draw(1, 16, i));
        vp_jobs_submit(&draws[i]->job);
        if (vpq_published() != i + 1) drained_at = i;
    }
    ASSERT_GT(drained_at, 7000u);
    EXPECT_EQ(vpq_published(), 1u) << "the draw that did not fit is queued alone";
    for (uint32_t i = 0; i < drained_at; i++) ASSERT_TRUE(vpq_same(draws[i]->out, draws[i]->expected())) << i;
    vp_jobs_drain();
    EXPECT_TRUE(vpq_same(draws[drained_at]->out, draws[drained_at]->expected()));
    printf("[vp-jobs] draw %u drained the queue\n", drained_at + 1);
    for (vpq_draw* d : draws) delete d;
}

TEST_F(VpJobs, AFullArenaDrainsTheQueueFirst) {
    // 1 MB of stream data each: the 24th does not fit beside the 23 before it.
    std::vector<vpq_draw*> draws;
    for (uint32_t i = 0; i < 24; i++) draws.push_back(new vpq_draw(4096, 256, i));
    for (uint32_t i = 0; i < 23; i++) vp_jobs_submit(&draws[i]->job);
    EXPECT_EQ(vpq_published(), 23u * 128);
    vp_jobs_submit(&draws[23]->job);
    EXPECT_EQ(vpq_published(), 128u);
    vp_jobs_drain();
    for (vpq_draw* d : draws) {
        EXPECT_TRUE(vpq_same(d->out, d->expected()));
        delete d;
    }
}

TEST_F(VpJobs, DrainOfAnEmptyQueueDoesNothing) {
    vp_jobs_drain();
    vp_jobs_drain();
    EXPECT_EQ(vpq_published(), 0u);
    vpq_draw d(0);
    vp_jobs_submit(&d.job);
    EXPECT_EQ(vpq_published(), 0u) << "a draw without vertices queues nothing";
}

}   // namespace
