// Contrast-adaptive sharpening: its objects (made at bring-up when the
// sharpen option is 1 or more) and its pass at the end of a frame. A failure
// to make them only leaves sharpening off.
#include <string.h>

#include "render/renderer_internal.h"

float renderer_sharpen_peak(int level) {
    if (level > 100) level = 100;
    return -1.0f / (8.0f - 3.0f * (float)level / 100.0f);
}

int renderer_create_sharpen(void) {
    renderer_vk& vk = renderer.vk;
    const uint32_t w = (uint32_t)renderer.output_width, h = (uint32_t)renderer.output_height;
    if (renderer_create_image(VK_FORMAT_B8G8R8A8_UNORM,
                              VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                              VK_IMAGE_ASPECT_COLOR_BIT, w, h, 1, 1, 0, &renderer.sharpen_image))
        return -1;
    VkAttachmentDescription a = {};
    a.format = VK_FORMAT_B8G8R8A8_UNORM;
    a.samples = VK_SAMPLE_COUNT_1_BIT;
    a.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    a.initialLayout = a.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    VkAttachmentReference ref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub = {};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &ref;
    VkRenderPassCreateInfo rp = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    rp.attachmentCount = 1;
    rp.pAttachments = &a;
    rp.subpassCount = 1;
    rp.pSubpasses = &sub;
    if (vk.vkCreateRenderPass(renderer.device, &rp, 0, &renderer.sharpen_pass) != VK_SUCCESS) {
        renderer.sharpen_pass = VK_NULL_HANDLE;
        return -1;
    }
    if (renderer_create_framebuffer(renderer.sharpen_pass, &renderer.sharpen_image.view, 1, w, h,
                                    &renderer.sharpen_framebuffer))
        return -1;
    VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    li.bindingCount = 1;
    li.pBindings = &renderer_post_binding;
    if (vk.vkCreateDescriptorSetLayout(renderer.device, &li, 0, &renderer.sharpen_set_layout) != VK_SUCCESS) {
        renderer.sharpen_set_layout = VK_NULL_HANDLE;
        return -1;
    }
    VkDescriptorPoolSize size = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
    VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pi.maxSets = 1;
    pi.poolSizeCount = 1;
    pi.pPoolSizes = &size;
    if (vk.vkCreateDescriptorPool(renderer.device, &pi, 0, &renderer.sharpen_pool) != VK_SUCCESS) {
        renderer.sharpen_pool = VK_NULL_HANDLE;
        return -1;
    }
    VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    ai.descriptorPool = renderer.sharpen_pool;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &renderer.sharpen_set_layout;
    if (vk.vkAllocateDescriptorSets(renderer.device, &ai, &renderer.sharpen_set) != VK_SUCCESS) return -1;
    const renderer_image* picture =
        renderer.supersample >= 2 && renderer.chain_count ? &renderer.chain[renderer.chain_count - 1] : &renderer.colour;
    VkDescriptorImageInfo image = {renderer.linear_clamp, picture->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet wr = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    wr.dstSet = renderer.sharpen_set;
    wr.descriptorCount = 1;
    wr.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    wr.pImageInfo = &image;
    vk.vkUpdateDescriptorSets(renderer.device, 1, &wr, 0, 0);
    if (renderer_create_pipeline_layout(renderer.sharpen_set_layout, RENDERER_SHARPEN_PUSH_BYTES,
                                        &renderer.sharpen_layout))
        return -1;
    VkShaderModule vs = renderer_shader_module(2), fs = renderer_shader_module(3);
    if (!vs || !fs) return -1;
    renderer.sharpen_pipeline =
        renderer_create_fullscreen_pipeline(vs, fs, renderer.sharpen_layout, renderer.sharpen_pass, 1, 0);
    if (!renderer.sharpen_pipeline) return -1;
    renderer.sharpen = renderer_opts.sharpen > 100 ? 100 : renderer_opts.sharpen;
    return 0;
}

void renderer_destroy_sharpen(void) {
    renderer_vk& vk = renderer.vk;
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
    renderer.sharpen_set = VK_NULL_HANDLE;
    renderer.sharpen_set_layout = VK_NULL_HANDLE;
    renderer.sharpen_framebuffer = VK_NULL_HANDLE;
    renderer.sharpen_pass = VK_NULL_HANDLE;
    renderer.sharpen = 0;
}

void renderer_record_sharpen(VkCommandBuffer cmd, const renderer_image* picture) {
    renderer_vk& vk = renderer.vk;
    const uint32_t w = (uint32_t)renderer.output_width, h = (uint32_t)renderer.output_height;
    renderer_image_barrier(cmd, picture->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT |
                           VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                           VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    renderer_image_barrier(cmd, renderer.sharpen_image.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                           VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                           VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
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
    float pc[4] = {renderer_sharpen_peak(renderer.sharpen), 0, 0, 0};
    vk.vkCmdPushConstants(cmd, renderer.sharpen_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, RENDERER_SHARPEN_PUSH_BYTES,
                          pc);
    vk.vkCmdDraw(cmd, 3, 1, 0, 0);
    vk.vkCmdEndRenderPass(cmd);
    renderer_image_barrier(cmd, renderer.sharpen_image.image, VK_IMAGE_ASPECT_COLOR_BIT,
                           VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    renderer_image_barrier(cmd, picture->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                           VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                           VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
}
