// Contrast-adaptive sharpening: its objects (made at bring-up when the
// sharpen option is 1 or more) and its pass at the end of a frame. A failure
// to make them only leaves sharpening off.
#include <string.h>

#include "render/renderer_internal.h"

// Sharpens the finished picture into an image of output size with one full-screen draw.
// renderer_create_sharpen builds the objects and sets renderer.sharpen last,
// renderer_record_sharpen uses them in a frame, and renderer_destroy_sharpen releases whatever
// exists. The function here maps the level to the negative weight pushed to the shader: level 0
// gives -1/8 = -0.125, 50 gives -1/6.5, about -0.154, and 100 or more gives -1/5 = -0.2.
float renderer_sharpen_peak(int level) {
    if (level > 100) level = 100;
    return -1.0f / (8.0f - 3.0f * (float)level / 100.0f);
}

// Needs the frame images, whose picture it samples, and the linear_clamp sampler. A failure
// returns at once and leaves the objects made so far in renderer, where renderer_destroy_sharpen
// can find them.
int renderer_create_sharpen(void) {
    const uint32_t w = (uint32_t)renderer.output_width, h = (uint32_t)renderer.output_height;
    if (renderer_create_image(VK_FORMAT_B8G8R8A8_UNORM,
                              VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                              VK_IMAGE_ASPECT_COLOR_BIT, w, h, 1, 1, 0, &renderer.sharpen_image) ||
        renderer_create_post_pass(&renderer.sharpen_pass) ||
        renderer_create_framebuffer(renderer.sharpen_pass, &renderer.sharpen_image.view, 1, w, h,
                                    &renderer.sharpen_framebuffer))
        return -1;
    const renderer_image* picture = renderer_downsampled_picture();
    if (renderer_create_post_sets(&picture, 1, &renderer.sharpen_set_layout, &renderer.sharpen_pool,
                                  &renderer.sharpen_set) ||
        renderer_create_pipeline_layout(renderer.sharpen_set_layout, RENDERER_SHARPEN_PUSH_BYTES,
                                        &renderer.sharpen_layout))
        return -1;
    VkShaderModule vs = renderer_shader_module(2), fs = renderer_shader_module(3);
    if (!vs || !fs) return -1;
    renderer.sharpen_pipeline =
        renderer_create_fullscreen_pipeline(vs, fs, renderer.sharpen_layout, renderer.sharpen_pass, 1, 0);
    if (!renderer.sharpen_pipeline) return -1;
    // Set only once everything exists, so a non-zero level also tells that the pass can be
    // recorded.
    renderer.sharpen = renderer_opts.sharpen > 100 ? 100 : renderer_opts.sharpen;
    return 0;
}

void renderer_destroy_sharpen(void) {
    renderer_vk& vk = renderer.vk;
    // Without a device no object can exist, and the destroy calls would have nothing to work on.
    if (!renderer.device) return;
    if (renderer.sharpen_pipeline) vk.vkDestroyPipeline(renderer.device, renderer.sharpen_pipeline, 0);
    if (renderer.sharpen_layout) vk.vkDestroyPipelineLayout(renderer.device, renderer.sharpen_layout, 0);
    if (renderer.sharpen_pool) vk.vkDestroyDescriptorPool(renderer.device, renderer.sharpen_pool, 0);
    if (renderer.sharpen_set_layout) vk.vkDestroyDescriptorSetLayout(renderer.device, renderer.sharpen_set_layout, 0);
    if (renderer.sharpen_framebuffer) vk.vkDestroyFramebuffer(renderer.device, renderer.sharpen_framebuffer, 0);
    if (renderer.sharpen_pass) vk.vkDestroyRenderPass(renderer.device, renderer.sharpen_pass, 0);
    renderer_destroy_image(&renderer.sharpen_image);
    renderer.sharpen_pipeline = VK_NULL_HANDLE;
    renderer.sharpen_layout = VK_NULL_HANDLE;
    renderer.sharpen_pool = VK_NULL_HANDLE;
    // The set has no destroy call of its own, because it was freed with its pool.
    renderer.sharpen_set = VK_NULL_HANDLE;
    renderer.sharpen_set_layout = VK_NULL_HANDLE;
    renderer.sharpen_framebuffer = VK_NULL_HANDLE;
    renderer.sharpen_pass = VK_NULL_HANDLE;
    renderer.sharpen = 0;
}

// Must be recorded outside a render pass, with the picture in TRANSFER_SRC_OPTIMAL. It leaves both
// the picture and the sharpened image in that layout, ready to be copied from.
void renderer_record_sharpen(VkCommandBuffer cmd, const renderer_image* picture) {
    renderer_vk& vk = renderer.vk;
    const uint32_t w = (uint32_t)renderer.output_width, h = (uint32_t)renderer.output_height;
    // The picture may have been written by a copy or by the main render pass, so the barrier waits
    // for both kinds of write before the shader reads it.
    renderer_image_barrier(cmd, picture->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT |
                           VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                           VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    // Starting from UNDEFINED drops the last frame's result, which the draw replaces entirely. The
    // transfer stage is the source so that an earlier copy out of this image finishes before it is
    // overwritten; a read needs no access mask for that.
    renderer_image_barrier(cmd, renderer.sharpen_image.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                           VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    VkRenderPassBeginInfo rp = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rp.renderPass = renderer.sharpen_pass;
    rp.framebuffer = renderer.sharpen_framebuffer;
    rp.renderArea.extent = {w, h};
    vk.vkCmdBeginRenderPass(cmd, &rp, VK_SUBPASS_CONTENTS_INLINE);
    VkViewport vp = {0, 0, (float)w, (float)h, 0, 1};
    VkRect2D sc = {{0, 0}, {w, h}};
    vk.vkCmdSetViewport(cmd, 0, 1, &vp);
    vk.vkCmdSetScissor(cmd, 0, 1, &sc);
    vk.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer.sharpen_pipeline);
    vk.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer.sharpen_layout, 0, 1,
                               &renderer.sharpen_set, 0, 0);
    // Only the first value carries data. The array holds 16 bytes, so RENDERER_SHARPEN_PUSH_BYTES
    // must not exceed that.
    float pc[4] = {renderer_sharpen_peak(renderer.sharpen), 0, 0, 0};
    vk.vkCmdPushConstants(cmd, renderer.sharpen_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, RENDERER_SHARPEN_PUSH_BYTES,
                          pc);
    // Three vertices without a vertex buffer make one triangle, cut to the output size by the
    // viewport and scissor.
    vk.vkCmdDraw(cmd, 3, 1, 0, 0);
    vk.vkCmdEndRenderPass(cmd);
    renderer_image_barrier(cmd, renderer.sharpen_image.image, VK_IMAGE_ASPECT_COLOR_BIT,
                           VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    // Restores the layout the picture came in, so later copies from it work the same whether or
    // not sharpening ran.
    renderer_image_barrier(cmd, picture->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                           VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                           VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
}
