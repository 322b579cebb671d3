// HUD glass panels: the blurred, tinted panel behind a restyled HUD element,
// drawn inside the frame's own pass where its op stands in the frame.
//
// For each panel the frame's pass (variant 1 at the start, variant 2 after
// an earlier panel, both storing colour and depth) is ended; the region
// under the panel, grown by the blur radius, is copied from the frame into
// image A, blurred A -> B horizontally and B -> A vertically (two passes of
// the blur shader, texels clamped to the region), and the pass is resumed
// with variant 2 (colour and depth loaded), where the panel shader draws the
// rounded, tinted box from A with alpha blending over the frame. The ops
// after the panel go on in that pass.
//
// Layouts: A and B rest in shader-read-only layout; the main colour image is
// in transfer-source layout between an ended pass and its resumption.
//
// The objects are made on the first frame with a panel; a failure leaves
// glass off for the rest of the renderer's life (panels are then skipped).
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "render/renderer_internal.h"

// The current failure text, marked as glass's.
static int glass_fail(const char* what) {
    // The text is copied out first because renderer_fail formats straight into
    // renderer.last_error, and a source overlapping its own destination would be undefined. With
    // what null the step's existing error is kept and only gains the prefix.
    char reason[sizeof renderer.last_error];
    snprintf(reason, sizeof reason, "%s", renderer.last_error);
    return what ? renderer_fail("glass: %s", what) : renderer_fail("glass: %s", reason);
}

// A and B from undefined to their resting layout.
static int glass_images_to_rest(void) {
    // The barrier in renderer_glass_panel names shader-read-only as A's old layout, and
    // renderer_record_glass does so for its target. Both images must therefore have left the
    // undefined layout before the first panel is recorded.
    if (renderer_one_shot_begin()) return -1;
    for (renderer_image& im : renderer.glass_image)
        renderer_image_barrier(renderer.one_shot, im.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                               VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0, VK_ACCESS_SHADER_READ_BIT,
                               VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    return renderer_one_shot_submit();
}

// Returns 0 on success. On failure it returns -1 and keeps whatever was made, which
// renderer_destroy_glass releases later by testing each handle.
int renderer_create_glass(void) {
    // Both images have the internal size of the frame, so a texel has the same coordinates in the
    // frame, in A and in B.
    const uint32_t w = (uint32_t)renderer.internal_width, h = (uint32_t)renderer.internal_height;
    if (renderer_create_post_pass(&renderer.blur_pass)) return glass_fail("vkCreateRenderPass failed");
    // Only A receives the copy from the frame, so only A needs transfer-destination usage.
    const VkImageUsageFlags usage[2] = {
        VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
        VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT};
    for (int i = 0; i < 2; i++) {
        // One sample per texel: vkCmdCopyImage needs equal sample counts on both sides, and the
        // copy reads renderer.colour.
        if (renderer_create_image(VK_FORMAT_B8G8R8A8_UNORM, usage[i], VK_IMAGE_ASPECT_COLOR_BIT, w, h, 1, 1, 0,
                                  &renderer.glass_image[i]))
            return glass_fail(0);
        if (renderer_create_framebuffer(renderer.blur_pass, &renderer.glass_image[i].view, 1, w, h,
                                        &renderer.glass_framebuffer[i]))
            return glass_fail("vkCreateFramebuffer failed");
    }
    const renderer_image* images[2] = {&renderer.glass_image[0], &renderer.glass_image[1]};
    // The order of images fixes the meaning of the sets: glass_set[0] samples A and glass_set[1]
    // samples B.
    if (renderer_create_post_sets(images, 2, &renderer.glass_set_layout, &renderer.glass_pool, renderer.glass_set))
        return glass_fail("descriptor sets failed");
    // One layout with one push range serves both pipelines, which is why glass_push pads each
    // block to the full size.
    if (renderer_create_pipeline_layout(renderer.glass_set_layout, RENDERER_GLASS_PUSH_BYTES, &renderer.glass_layout))
        return glass_fail(0);
    if (renderer_create_render_pass(1, &renderer.render_pass_glass) ||
        renderer_create_render_pass(2, &renderer.render_pass_resume))
        return glass_fail(0);
    VkShaderModule vs = renderer_shader_module(2), blur = renderer_shader_module(4), panel = renderer_shader_module(5);
    if (!vs || !blur || !panel) return glass_fail(0);
    const VkPipelineLayout layout = renderer.glass_layout;
    // The panel pipeline is built against renderer.render_pass but used inside render_pass_resume.
    // Vulkan allows this while the passes stay compatible: formats and sample counts must match,
    // load and store operations and layouts may differ.
    renderer.blur_pipeline = renderer_create_fullscreen_pipeline(vs, blur, layout, renderer.blur_pass, 1, 0);
    renderer.panel_pipeline =
        renderer_create_fullscreen_pipeline(vs, panel, layout, renderer.render_pass, renderer.samples, 1);
    if (!renderer.blur_pipeline || !renderer.panel_pipeline) return glass_fail("vkCreateGraphicsPipelines failed");
    if (glass_images_to_rest()) return glass_fail(0);
    // Set last, so the flag is up only when every object above exists.
    renderer.glass = 1;
    return 0;
}

// Works on a half-built set, since each handle is tested, and a second call does nothing because
// all are nulled. The GPU must be done with the objects; renderer_shutdown waits for the device to
// go idle first.
void renderer_destroy_glass(void) {
    renderer_vk& vk = renderer.vk;
    if (renderer.device) {
        if (renderer.blur_pipeline) vk.vkDestroyPipeline(renderer.device, renderer.blur_pipeline, 0);
        if (renderer.panel_pipeline) vk.vkDestroyPipeline(renderer.device, renderer.panel_pipeline, 0);
        if (renderer.glass_layout) vk.vkDestroyPipelineLayout(renderer.device, renderer.glass_layout, 0);
        if (renderer.glass_pool) vk.vkDestroyDescriptorPool(renderer.device, renderer.glass_pool, 0);
        if (renderer.glass_set_layout) vk.vkDestroyDescriptorSetLayout(renderer.device, renderer.glass_set_layout, 0);
        // The framebuffer refers to the view inside the image, so it goes first.
        for (int i = 0; i < 2; i++) {
            if (renderer.glass_framebuffer[i])
                vk.vkDestroyFramebuffer(renderer.device, renderer.glass_framebuffer[i], 0);
            renderer_destroy_image(&renderer.glass_image[i]);
        }
        VkRenderPass passes[3] = {renderer.blur_pass, renderer.render_pass_glass, renderer.render_pass_resume};
        for (VkRenderPass p : passes)
            if (p) vk.vkDestroyRenderPass(renderer.device, p, 0);
    }
    renderer.blur_pipeline = renderer.panel_pipeline = VK_NULL_HANDLE;
    renderer.glass_layout = VK_NULL_HANDLE;
    renderer.glass_pool = VK_NULL_HANDLE;
    renderer.glass_set_layout = VK_NULL_HANDLE;
    // The sets need no call of their own: destroying their pool freed them.
    renderer.glass_set[0] = renderer.glass_set[1] = VK_NULL_HANDLE;
    renderer.glass_framebuffer[0] = renderer.glass_framebuffer[1] = VK_NULL_HANDLE;
    renderer.blur_pass = renderer.render_pass_glass = renderer.render_pass_resume = VK_NULL_HANDLE;
    renderer.glass = 0;
}

// ---- geometry ----

int renderer_glass_geometry_of(const renderer_panel& p, float sx, float sy, int32_t width, int32_t height,
                               renderer_glass_geometry* out) {
    // Clamped as floats first: a panel far outside stays a valid integer.
    const float fx0 = fmaxf(floorf(p.x0 * sx), 0.0f), fy0 = fmaxf(floorf(p.y0 * sy), 0.0f);
    // Low edges round down and high edges round up, so partly covered pixels stay inside. With sx
    // 2, x from 10.3 to 50.2 gives 20.6 to 100.4, hence 20 to 101, with the end exclusive.
    const float fx1 = fminf(ceilf(p.x1 * sx), (float)width), fy1 = fminf(ceilf(p.y1 * sy), (float)height);
    // An empty, inverted or wholly outside box ends here with out untouched. At width 1280 a panel
    // from 1300 to 1400 gives fx0 1300 and fx1 1280. Past this test the values lie within 0 to
    // width or height, so the integer casts below cannot overflow.
    if (!(fx1 > fx0) || !(fy1 > fy0)) return 0;
    out->x0 = (int32_t)fx0;
    out->y0 = (int32_t)fy0;
    out->x1 = (int32_t)fx1;
    out->y1 = (int32_t)fy1;
    const float blur = p.blur * sy;
    // The radius ends up between 1 and 64. The negated comparison also sends NaN to 1; in between
    // it rounds to nearest, so 2.5 becomes 3.
    out->radius = !(blur > 1.0f) ? 1 : blur > 64.0f ? 64 : (int32_t)lroundf(blur);
    const int32_t r = out->radius;
    // The region is the box grown by the radius and cut at the frame edges. With width 1280, x
    // from 20 to 101 and radius 24 give 0 to 125. It contains the box, so it is never empty.
    out->rx0 = out->x0 - r > 0 ? out->x0 - r : 0;
    out->ry0 = out->y0 - r > 0 ? out->y0 - r : 0;
    out->rx1 = out->x1 + r < width ? out->x1 + r : width;
    out->ry1 = out->y1 + r < height ? out->y1 + r : height;
    // Half the radius: 24 gives 12, and the smallest radius, 1, gives 0.5.
    out->sigma = fmaxf((float)r / 2.0f, 0.5f);
    return 1;
}

// ---- recording ----

static void glass_push(VkCommandBuffer cmd, const void* data, size_t bytes) {
    // The whole range is written each time, with zeros after the caller's data, so no bytes from
    // an earlier push or from the stack reach the shader. The data must fit in
    // RENDERER_GLASS_PUSH_BYTES.
    uint8_t block[RENDERER_GLASS_PUSH_BYTES] = {};
    memcpy(block, data, bytes);
    renderer.vk.vkCmdPushConstants(cmd, renderer.glass_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                   RENDERER_GLASS_PUSH_BYTES, block);
}

// The viewport stays the full image so that positions map the same way in every glass draw; only
// the scissor narrows the output. The end coordinates are exclusive and must exceed the start,
// because the differences are cast to unsigned.
static void glass_viewport(VkCommandBuffer cmd, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const VkViewport vp = {0, 0, (float)renderer.internal_width, (float)renderer.internal_height, 0, 1};
    const VkRect2D sc = {{x0, y0}, {(uint32_t)(x1 - x0), (uint32_t)(y1 - y0)}};
    renderer.vk.vkCmdSetViewport(cmd, 0, 1, &vp);
    renderer.vk.vkCmdSetScissor(cmd, 0, 1, &sc);
}

// Blurs once along push.dir, reading the other image and writing target (0 is A, 1 is B). It
// begins a pass of its own, so it must be recorded outside any other. Both images must be at rest
// on entry and are at rest again on return.
void renderer_record_glass(VkCommandBuffer cmd, int target, const renderer_blur_push& push) {
    renderer_vk& vk = renderer.vk;
    const VkImage image = renderer.glass_image[target].image;
    // Holds the write back until earlier shader reads of this image are done, such as the
    // horizontal pass that has just read A before the vertical pass overwrites it.
    renderer_image_barrier(cmd, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                           VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
                           VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    VkRenderPassBeginInfo rp = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rp.renderPass = renderer.blur_pass;
    rp.framebuffer = renderer.glass_framebuffer[target];
    rp.renderArea.offset = {push.lim[0], push.lim[1]};
    // push.lim holds the first and last texel, both inclusive, hence the + 1: 0 to 124 is 125
    // texels wide.
    rp.renderArea.extent = {(uint32_t)(push.lim[2] + 1 - push.lim[0]), (uint32_t)(push.lim[3] + 1 - push.lim[1])};
    vk.vkCmdBeginRenderPass(cmd, &rp, VK_SUBPASS_CONTENTS_INLINE);
    vk.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer.blur_pipeline);
    // The set of the image that is not being written; sampling the bound attachment would be a
    // feedback loop.
    vk.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer.glass_layout, 0, 1,
                               &renderer.glass_set[1 - target], 0, 0);
    glass_push(cmd, &push, sizeof push);
    glass_viewport(cmd, push.lim[0], push.lim[1], push.lim[2] + 1, push.lim[3] + 1);
    // Three vertices without a vertex buffer; the scissor cuts the result down to the region.
    vk.vkCmdDraw(cmd, 3, 1, 0, 0);
    vk.vkCmdEndRenderPass(cmd);
    // Makes the result visible to the next sampler: the vertical pass for B, the panel draw for A.
    renderer_image_barrier(cmd, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                           VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                           VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                           VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
}

// Must be called inside the frame's pass with the glass objects made. Returns 0 with nothing
// recorded when the panel covers no pixel, and 1 when the pass was ended and resumed.
int renderer_glass_panel(VkCommandBuffer cmd, const render_op& op, float sx, float sy) {
    renderer_vk& vk = renderer.vk;
    renderer_glass_geometry g;
    if (!renderer_glass_geometry_of(op.panel, sx, sy, renderer.internal_width, renderer.internal_height, &g)) return 0;
    // Copies and other render passes are not allowed inside a render pass, so the frame's pass has
    // to stop here.
    vk.vkCmdEndRenderPass(cmd);
    // Makes the ended pass's colour and depth writes visible to the copy and to the loads of the
    // resumed pass. It changes no layout, so a plain memory barrier is enough.
    VkMemoryBarrier m = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    m.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    m.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                      VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
                      VK_ACCESS_TRANSFER_READ_BIT;
    // Depth is stored in the late fragment tests and loaded again in the early ones, so both
    // stages have to appear, on their own sides of the barrier.
    const VkPipelineStageFlags written =
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    vk.vkCmdPipelineBarrier(cmd, written,
                            written | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1,
                            &m, 0, 0, 0, 0);
    // The region under the panel into A.
    const VkImage a = renderer.glass_image[0].image;
    // Waits for an earlier panel that may still be sampling A.
    renderer_image_barrier(cmd, a, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
                           VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkImageCopy region = {};
    region.srcSubresource = region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // Source and destination offsets are equal, so A can be sampled at frame coordinates.
    region.srcOffset = region.dstOffset = {g.rx0, g.ry0, 0};
    region.extent = {(uint32_t)(g.rx1 - g.rx0), (uint32_t)(g.ry1 - g.ry0), 1};
    vk.vkCmdCopyImage(cmd, renderer.colour.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, a,
                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    renderer_image_barrier(cmd, a, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                           VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    // The region's exclusive end becomes an inclusive last texel: rx1 125 gives 124.
    renderer_blur_push blur = {{g.rx0, g.ry0, g.rx1 - 1, g.ry1 - 1}, {1, 0}, g.radius, g.sigma};
    renderer_record_glass(cmd, 1, blur);   // A -> B
    blur.dir[0] = 0;
    blur.dir[1] = 1;
    // The second pass brings the result back to A, the image the panel draw samples through
    // glass_set[0].
    renderer_record_glass(cmd, 0, blur);   // B -> A
    // Back into the frame's pass, the frame and its depth as they were.
    renderer_image_barrier(cmd, renderer.colour.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0,
                           VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    renderer_begin_main_pass(cmd, renderer.render_pass_resume);
    vk.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer.panel_pipeline);
    vk.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer.glass_layout, 0, 1,
                               &renderer.glass_set[0], 0, 0);
    renderer_glass_push push = {};
    // The box goes to the shader unrounded and unclipped, so its edges and corners keep their true
    // place when the panel hangs over the frame's edge. Only the scissor uses the rounded box.
    push.box[0] = op.panel.x0 * sx;
    push.box[1] = op.panel.y0 * sy;
    push.box[2] = op.panel.x1 * sx;
    push.box[3] = op.panel.y1 * sy;
    renderer_unpack_colour(op.panel.tint, push.tint);
    renderer_unpack_colour(op.panel.rim, push.rim);
    push.corner = op.panel.corner * sy;
    // The rim grows with the scale but is never thinner than one pixel: sy 0.5 gives 1, sy 2 gives
    // 2.
    push.rim_w = sy > 1.0f ? sy : 1.0f;
    glass_push(cmd, &push, sizeof push);
    // The scissor is the box, not the grown region; the margin exists only to feed the blur.
    glass_viewport(cmd, g.x0, g.y0, g.x1, g.y1);
    vk.vkCmdDraw(cmd, 3, 1, 0, 0);
    renderer.glass_panels++;
    // The panel's pipeline, descriptor set, viewport and scissor are still bound, so later ops
    // must not rely on what was bound before the call.
    return 1;
}
