// The texture cache: one array of slots (a texture's handle is its 1-based
// slot number), a map from the caller's 64-bit key to the handle, and the
// bytes the slots hold. Nothing is evicted one by one: when the array is
// full, the bytes reach the budget or a creation fails, the next
// renderer_begin_frame drops the whole cache (renderer_texture_drop_rule)
// and the present step fills it again on demand. Uploads are synchronous:
// each waits for its one-shot submission, so none overlaps a frame.
//
// On a CPU device the textures are memory of this 32-bit process, beside the
// guest windows, the frame images (up to 256 MB) and the libraries: there the
// budget in effect is held to RENDERER_CPU_TEXTURE_BYTES, whatever is asked.
//
// Also here: the default texture (1 x 1 opaque white) that stages without a
// texture sample, the handle check of renderer_bind_texture and the image
// behind each kind of stage handle.
#include <stdio.h>
#include <string.h>

#include <unordered_map>
#include <vector>

#include "render/renderer_internal.h"

enum { RENDERER_TEXTURE_SLOTS = 4096, RENDERER_TEXTURE_MAX_LEVELS = 32 };
static const uint64_t RENDERER_TEXTURE_BUDGET = 0x20000000ull;
static const uint64_t RENDERER_CPU_TEXTURE_BYTES = 256ull << 20;

struct texture_slot {
    renderer_image image;
    uint64_t bytes;           // the allocation's size
};
static_assert(sizeof(texture_slot) == 32, "a texture slot is 32 bytes");

static std::vector<texture_slot> texture_slots;
static std::unordered_map<uint64_t, uint32_t> texture_keys;
static uint64_t texture_bytes_in_use;
static uint64_t texture_budget = RENDERER_TEXTURE_BUDGET;
static int texture_drop;                   // a creation failed: drop at the next frame
static uint32_t texture_failures;          // for the whole process
static int texture_no_bc;                  // test seam

// ---- formats and sizes ----

static VkFormat texture_vk_format(uint32_t format) {
    switch (format) {
    case 0: return VK_FORMAT_B8G8R8A8_UNORM;
    case 1: return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
    case 2: return VK_FORMAT_BC2_UNORM_BLOCK;
    case 3: return VK_FORMAT_BC3_UNORM_BLOCK;
    default: return VK_FORMAT_UNDEFINED;
    }
}

static uint64_t texture_level_bytes(uint32_t format, uint32_t width, uint32_t height) {
    const uint64_t blocks = (uint64_t)((width + 3) / 4) * ((height + 3) / 4);
    switch (format) {
    case 0: return (uint64_t)width * height * 4;
    case 1: return blocks * 8;
    default: return blocks * 16;
    }
}

// A chain longer than this has levels Vulkan cannot hold.
uint32_t renderer_texture_max_levels(uint32_t width, uint32_t height) {
    uint32_t side = width > height ? width : height, n = 1;
    while (side > 1) {
        side >>= 1;
        n++;
    }
    return n;
}

static uint32_t texture_levels_in_use(uint32_t width, uint32_t height, uint32_t levels) {
    uint32_t most = renderer_texture_max_levels(width, height);
    return levels < most ? levels : most;
}

uint64_t renderer_texture_data_bytes(uint32_t format, uint32_t width, uint32_t height, uint32_t levels) {
    if (!width || !height) return 0;
    levels = texture_levels_in_use(width, height, levels);
    uint64_t total = 0;
    for (uint32_t i = 0; i < levels; i++) {
        uint32_t w = width >> i, h = height >> i;
        total += texture_level_bytes(format, w ? w : 1, h ? h : 1);
    }
    return total;
}

bool renderer_bc_textures(void) { return renderer.bc_textures && !texture_no_bc; }
void renderer_texture_force_no_bc(int on) { texture_no_bc = on; }

uint64_t renderer_texture_budget(void) {
    if (renderer.cpu_device && texture_budget > RENDERER_CPU_TEXTURE_BYTES) return RENDERER_CPU_TEXTURE_BYTES;
    return texture_budget;
}

void renderer_set_texture_budget(uint64_t bytes) { texture_budget = bytes ? bytes : RENDERER_TEXTURE_BUDGET; }

uint32_t renderer_texture_slot_count(void) { return (uint32_t)texture_slots.size(); }
uint32_t renderer_texture_failure_count(void) { return texture_failures; }

// ---- upload ----

// A new image of the texture's levels, its contents copied through a staging
// buffer on the one-shot command buffer and waited for.
static int renderer_texture_upload(uint32_t format, uint32_t width, uint32_t height, uint32_t levels,
                                   const void* data, texture_slot* out) {
    renderer_vk& vk = renderer.vk;
    const VkFormat vk_format = texture_vk_format(format);
    if (!levels || !width || !height || vk_format == VK_FORMAT_UNDEFINED || (format && !renderer_bc_textures()) ||
        width > renderer.max_image_side || height > renderer.max_image_side)
        return renderer_fail("unsupported texture format %u (%ux%u, %u levels)", format, width, height, levels);
    levels = texture_levels_in_use(width, height, levels);
    const uint64_t total = renderer_texture_data_bytes(format, width, height, levels);
    if (renderer_create_image(vk_format, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                              VK_IMAGE_ASPECT_COLOR_BIT, width, height, levels, 1, &out->bytes, &out->image))
        return -1;
    renderer_host_buffer staging;
    if (renderer_create_host_buffer(total, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0, &staging)) {
        renderer_destroy_image(&out->image);
        return -1;
    }
    memcpy(staging.mapped, data, (size_t)total);
    int rc = renderer_one_shot_begin();
    if (rc == 0) {
        VkCommandBuffer cmd = renderer.one_shot;
        renderer_image_barrier(cmd, out->image.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                               VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
        VkBufferImageCopy regions[RENDERER_TEXTURE_MAX_LEVELS] = {};
        uint64_t offset = 0;
        for (uint32_t i = 0; i < levels; i++) {
            uint32_t w = width >> i, h = height >> i;
            w = w ? w : 1;
            h = h ? h : 1;
            regions[i].bufferOffset = offset;
            regions[i].imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i, 0, 1};
            regions[i].imageExtent = {w, h, 1};
            offset += texture_level_bytes(format, w, h);
        }
        vk.vkCmdCopyBufferToImage(cmd, staging.buffer, out->image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, levels,
                                  regions);
        renderer_image_barrier(cmd, out->image.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                               VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                               VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                               VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
        rc = renderer_one_shot_submit();
    }
    renderer_destroy_host_buffer(&staging);
    if (rc) renderer_destroy_image(&out->image);
    return rc;
}

int renderer_create_default_texture(void) {
    const uint32_t white = 0xFFFFFFFFu;
    texture_slot slot;
    if (renderer_texture_upload(0, 1, 1, 1, &white, &slot)) return -1;
    renderer.default_texture = slot.image;
    return 0;
}

// ---- the cache ----

uint32_t renderer_texture_find(uint64_t key) {
    auto hit = texture_keys.find(key);
    return hit == texture_keys.end() ? 0 : hit->second;
}

uint32_t renderer_texture_create(uint64_t key, uint32_t format, uint32_t width, uint32_t height, uint32_t levels,
                                 const void* data, const char* name) {
    (void)name;
    if (!renderer.device || texture_slots.size() >= RENDERER_TEXTURE_SLOTS) return 0;
    if (uint32_t handle = renderer_texture_find(key)) return handle;
    texture_slot slot;
    if (renderer_texture_upload(format, width, height, levels, data, &slot)) {
        texture_failures++;
        if (texture_failures == 1 || texture_failures % 100 == 0) {
            printf("[renderer] cannot create a %ux%u texture (%u failures, %u textures, %llu MB): dropping the "
                   "texture cache\n",
                   width, height, texture_failures, (uint32_t)texture_slots.size(),
                   (unsigned long long)(texture_bytes_in_use >> 20));
            fflush(stdout);   // ahead of the log's own writes to the same stream
        }
        texture_drop = 1;
        return 0;
    }
    texture_slots.push_back(slot);
    texture_bytes_in_use += slot.bytes;
    const uint32_t handle = (uint32_t)texture_slots.size();
    texture_keys[key] = handle;
    return handle;
}

// Every texture goes, the default texture too.
static void texture_cache_empty(void) {
    if (renderer.device) {
        // Frames in flight may still sample them. (A bring-up that stopped at
        // a missing entry point made no textures.)
        if (renderer.vk.vkDeviceWaitIdle) renderer.vk.vkDeviceWaitIdle(renderer.device);
        for (texture_slot& s : texture_slots) renderer_destroy_image(&s.image);
        renderer_destroy_image(&renderer.default_texture);
    }
    texture_slots.clear();
    texture_keys.clear();
    texture_bytes_in_use = 0;
}

// The default texture is made again at once: stages bound to nothing must
// keep sampling white (without it their draws are skipped).
void renderer_texture_cache_clear(void) {
    texture_cache_empty();
    if (renderer.device) renderer_create_default_texture();
}

void renderer_texture_drop_rule(void) {
    if (texture_slots.size() < RENDERER_TEXTURE_SLOTS && texture_bytes_in_use < renderer_texture_budget() &&
        !texture_drop)
        return;
    texture_drop = 0;
    renderer_texture_cache_clear();
}

// Shutdown: every texture goes, and the cache returns to its initial values
// (the failure counter lives on).
void renderer_textures_destroy(void) {
    texture_cache_empty();
    texture_budget = RENDERER_TEXTURE_BUDGET;
    texture_drop = 0;
}

// ---- binding ----

// Texture handles bind unchanged (0 included); offscreen surfaces bind when
// they exist; anything else binds the default texture.
uint32_t renderer_texture_valid_handle(uint32_t handle) {
    if (handle <= texture_slots.size() || renderer_offscreen_kind(handle) >= 0) return handle;
    return 0;
}

int renderer_stage_image(uint32_t handle, VkDescriptorImageInfo* out) {
    if (renderer_offscreen_stage_image(handle, out) == 0) return 0;
    out->imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    if (handle == RENDERER_BACK_BUFFER_HANDLE && renderer.back_buffer.view) {
        out->imageView = renderer.back_buffer.view;
        out->sampler = renderer.internal_is_target ? renderer.nearest_clamp : renderer.linear_clamp;
    } else if (handle >= 1 && handle <= texture_slots.size()) {
        out->imageView = texture_slots[handle - 1].image.view;
        out->sampler = renderer.texture_sampler;
    } else {
        out->imageView = renderer.default_texture.view;
        out->sampler = renderer.texture_sampler;
    }
    return out->imageView ? 0 : -1;
}
