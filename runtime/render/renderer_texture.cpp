// Textures: the default texture (1 x 1 opaque white) that stages without a
// texture sample, and the handle check of renderer_bind_texture.
#include <string.h>

#include "render/renderer_internal.h"

int renderer_create_default_texture(void) {
    renderer_vk& vk = renderer.vk;
    if (renderer_create_image(VK_FORMAT_B8G8R8A8_UNORM, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                              VK_IMAGE_ASPECT_COLOR_BIT, 1, 1, 1, 1, 0, &renderer.default_texture))
        return -1;
    renderer_host_buffer staging;
    if (renderer_create_host_buffer(4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0, &staging)) return -1;
    const uint32_t white = 0xFFFFFFFFu;
    memcpy(staging.mapped, &white, 4);
    int rc = renderer_one_shot_begin();
    if (rc == 0) {
        VkCommandBuffer cmd = renderer.one_shot;
        renderer_image_barrier(cmd, renderer.default_texture.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                               VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
        VkBufferImageCopy region = {};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {1, 1, 1};
        vk.vkCmdCopyBufferToImage(cmd, staging.buffer, renderer.default_texture.image,
                                  VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        renderer_image_barrier(cmd, renderer.default_texture.image, VK_IMAGE_ASPECT_COLOR_BIT,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                               VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                               VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
        rc = renderer_one_shot_submit();
    }
    renderer_destroy_host_buffer(&staging);
    return rc;
}

// The texture cache has no slots yet and there are no offscreen surfaces:
// every handle from outside binds the default texture.
uint32_t renderer_texture_valid_handle(uint32_t handle) {
    (void)handle;
    return 0;
}

void renderer_texture_drop_rule(void) {}
