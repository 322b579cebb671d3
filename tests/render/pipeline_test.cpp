// Pipelines and frame images on the device: the vertex shader's y flip, the
// pipeline cache across frames (a failed creation kept as null and not tried
// again), the game's viewport held to what Vulkan takes, and the main render
// pass variants storing and loading the frame.
#include <gtest/gtest.h>

#include <vector>

#include "render_test.h"

namespace {

// Counts pipeline creations; front-face culling stands for a combination
// the device refuses.
PFN_vkCreateGraphicsPipelines real_create;
int creations;
VkResult VKAPI_CALL counting_create(VkDevice device, VkPipelineCache cache, uint32_t n,
                                    const VkGraphicsPipelineCreateInfo* info, const VkAllocationCallbacks* alloc,
                                    VkPipeline* out) {
    creations++;
    if (info->pRasterizationState->cullMode == VK_CULL_MODE_FRONT_BIT) {
        out[0] = VK_NULL_HANDLE;
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    return real_create(device, cache, n, info, alloc, out);
}

}  // namespace

TEST(PipelineGpu, ClipYUpIsRowZero) {
    renderer_up up(options_with(1), 64, 64);
    ASSERT_EQ(up.rc, 0) << renderer_last_error();
    renderer_begin_frame(0, 0, 0, 0);
    renderer_clear(1, 0xFF000000u, 1.0f);
    test_quad band(0xFFFF0000u);
    band.v[2].position[1] = band.v[3].position[1] = 0.5f;   // clip y from 0.5 up to 1
    band.draw(0, 0, 64, 64);
    int rc;
    std::vector<uint32_t> px = frame_read(64, 64, &rc);
    ASSERT_EQ(rc, 0) << renderer_last_error();
    for (int y = 0; y < 64; y++)
        EXPECT_EQ(pixel(px, 64, 32, y), y < 16 ? 0xFF0000u : 0u) << "row " << y;
}

TEST(PipelineGpu, CacheAcrossTwoFrames) {
    renderer_up up(options_with(1), 64, 64);
    ASSERT_EQ(up.rc, 0) << renderer_last_error();
    EXPECT_EQ(renderer_pipeline_count(), 2u);   // the warm-up: default state with and without depth
    real_create = renderer.vk.vkCreateGraphicsPipelines;
    renderer.vk.vkCreateGraphicsPipelines = counting_create;
    creations = 0;
    combiner_program two_stages;
    renderer_program_default(&two_stages);
    two_stages.combiners = 2;
    struct {
        const char* what;
        int blend, depth, cull, program;
        uint32_t want;
    } draws[] = {
        {"default", 0, 0, 0, 0, 0xFF0000},
        {"default with depth", 0, 1, 0, 0, 0xFF0000},
        {"blending", 1, 0, 0, 0, 0x800000},
        {"blending off, other factors", 2, 0, 0, 0, 0xFF0000},
        {"another specialisation", 0, 0, 0, 1, 0xFF0000},
        {"refused by the device", 0, 0, 0x901, 0, 0x000000},
    };
    for (int frame = 0; frame < 2; frame++) {
        renderer_begin_frame(0, 0, 0, 0);
        renderer_clear(3, 0xFF000000u, 1.0f);
        for (int i = 0; i < 6; i++) {
            render_state s;
            render_state_defaults(&s);
            s.blend_enable = draws[i].blend == 1;
            s.src_factor = draws[i].blend ? 0x302 : 1;
            s.dst_factor = draws[i].blend ? 0x303 : 0;
            s.cull_mode = (uint32_t)draws[i].cull;
            renderer_set_state(&s);
            renderer_set_program(draws[i].program ? &two_stages : 0);
            test_quad(0x80FF0000u).draw((float)(i * 10), 0, 8, 8, draws[i].depth);
        }
        int rc;
        std::vector<uint32_t> px = frame_read(64, 64, &rc);
        ASSERT_EQ(rc, 0) << renderer_last_error();
        for (int i = 0; i < 6; i++)
            EXPECT_LE(channel_distance(pixel(px, 64, i * 10 + 4, 4), draws[i].want), 1)
                << "frame " << frame << ": " << draws[i].what;
        // Blending, the other specialisation and the refused one are new in
        // the first frame; the second makes nothing.
        EXPECT_EQ(creations, 3) << "frame " << frame;
        EXPECT_EQ(renderer_pipeline_count(), 4u) << "frame " << frame;
        EXPECT_STREQ(renderer_last_error(), "vkCreateGraphicsPipelines failed (-2)");
    }
    renderer.vk.vkCreateGraphicsPipelines = real_create;
}

// The viewport comes from the game: its depth range is held to [0, 1], and
// empty, negative or NaN sizes and rectangles outside the target draw
// nothing (the validation layer sees no invalid viewport or scissor).
TEST(PipelineGpu, ViewportFromTheGame) {
    renderer_up up(options_with(1), 64, 64);
    ASSERT_EQ(up.rc, 0) << renderer_last_error();
    const float nan = __builtin_nanf("");
    struct {
        const char* what;
        float viewport[6];
        int drawn;
    } cases[] = {
        {"depth range past [0, 1]", {0, 0, 64, 64, -0.5f, 1.5f}, 1},
        {"zero width", {0, 0, 0, 64, 0, 1}, 0},
        {"negative height", {0, 64, 64, -64, 0, 1}, 0},
        {"NaN width", {0, 0, nan, 64, 0, 1}, 0},
        {"partly left of the target", {-32, 0, 128, 64, 0, 1}, 1},
        {"right of the target", {64, 0, 32, 64, 0, 1}, 0},
    };
    for (auto& c : cases) {
        renderer_begin_frame(0, 0, 0, 0);
        renderer_clear(3, 0xFF000000u, 1.0f);
        test_quad q(0xFF00FF00u, 0.5f);
        renderer_draw(c.viewport, 1, q.v, 4, q.idx, 6);
        int rc;
        std::vector<uint32_t> px = frame_read(64, 64, &rc);
        ASSERT_EQ(rc, 0) << renderer_last_error();
        EXPECT_EQ(pixel(px, 64, 10, 32), c.drawn ? 0x00FF00u : 0u) << c.what;
    }
}

// Variant 1 stores colour (and depth) at its end, variant 2 loads them: a
// frame cleared on its left half in a variant-1 pass and on its right half
// in a variant-2 pass over the same framebuffer shows both halves, plain,
// with MSAA (the multisampled image carried across, resolved at the end)
// and with a back-buffer image of its own.
TEST(PipelineGpu, RenderPassVariantsStoreAndLoad) {
    struct {
        const char* what;
        int samples, width;
    } cases[] = {{"plain", 1, 0}, {"msaa 4", 4, 0}, {"own back buffer", 1, 32}};
    for (auto& c : cases) {
        renderer_options o = options_with(c.samples);
        o.width = c.width;
        o.height = c.width;
        renderer_up up(o, 64, 64);
        ASSERT_EQ(up.rc, 0) << renderer_last_error();
        renderer_vk& vk = renderer.vk;
        VkRenderPass pass[3];
        for (int v = 0; v < 3; v++) ASSERT_EQ(renderer_create_render_pass(v, &pass[v]), 0) << c.what << " " << v;
        const uint32_t w = (uint32_t)renderer.internal_width, h = (uint32_t)renderer.internal_height;
        ASSERT_EQ(renderer_one_shot_begin(), 0);
        VkCommandBuffer cmd = renderer.one_shot;
        const renderer_image& first = c.samples > 1 ? renderer.msaa_colour : renderer.colour;
        renderer_image_barrier(cmd, first.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                               VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                               VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
        VkClearValue clears[3] = {};
        clears[1].depthStencil = {1.0f, 0};
        const float colours[2][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}};
        for (int half = 0; half < 2; half++) {
            if (half)   // the picture left the pass for transfers; the next pass draws on
                renderer_image_barrier(cmd, renderer.colour.image, VK_IMAGE_ASPECT_COLOR_BIT,
                                       VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                       VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
            VkRenderPassBeginInfo rp = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
            rp.renderPass = pass[1 + half];
            rp.framebuffer = renderer.framebuffer;
            rp.renderArea.extent = {w, h};
            rp.clearValueCount = 3;
            rp.pClearValues = clears;
            vk.vkCmdBeginRenderPass(cmd, &rp, VK_SUBPASS_CONTENTS_INLINE);
            VkClearAttachment a = {VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
            memcpy(a.clearValue.color.float32, colours[half], sizeof colours[half]);
            VkClearRect rect = {{{(int32_t)(half * w / 2), 0}, {w / 2, h}}, 0, 1};
            vk.vkCmdClearAttachments(cmd, 1, &a, 1, &rect);
            vk.vkCmdEndRenderPass(cmd);
        }
        VkBufferImageCopy region = {};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {w, h, 1};
        vk.vkCmdCopyImageToBuffer(cmd, renderer.colour.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                  renderer.readback.buffer, 1, &region);
        ASSERT_EQ(renderer_one_shot_submit(), 0) << renderer_last_error();
        const uint32_t* px = (const uint32_t*)renderer.readback.mapped;
        EXPECT_EQ(px[h / 2 * w + 2] & 0xFFFFFF, 0xFF0000u) << c.what;
        EXPECT_EQ(px[h / 2 * w + w - 3] & 0xFFFFFF, 0x00FF00u) << c.what;
        for (VkRenderPass p : pass) vk.vkDestroyRenderPass(renderer.device, p, 0);
    }
}
