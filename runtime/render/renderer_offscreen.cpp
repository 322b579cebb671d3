// Offscreen surfaces and shadow maps: up to 64 surfaces of three kinds
// (0 colour, 1 16-bit depth, 2 the shadow-map depth format), each made and
// cleared on the first request for its key, kind and guest size and kept
// until renderer_shutdown; a framebuffer for every (colour, depth) target pair
// that ops draw into; and the recording of those ops, before the frame's own
// pass, in their recorded order.
//
// Layouts: between passes colour surfaces are shader-read-only and depth
// surfaces depth-stencil read-only, so any draw can sample them; a pass moves
// its surfaces to attachment layouts and back. The images a framebuffer makes
// for the attachment its pair lacks stay in attachment layouts.
//
// Depth surfaces are sampled only by the combiner shader's shadow lookup,
// which gathers texels (gathering does not filter), through a border sampler
// with nearest filtering: depth formats need not be linearly filterable (on
// lavapipe they are not). Colour surfaces use the linear border sampler.
#include <string.h>

#include <unordered_map>

#include "render/renderer_internal.h"

struct offscreen_surface {
    renderer_image image;
    uint32_t kind;
    uint32_t guest_width, guest_height;
    uint32_t width, height;       // the image's, scaled
    uint64_t key;                 // the caller's
};

struct offscreen_framebuffer {
    VkFramebuffer framebuffer;
    uint32_t kind;                // render pass kind, 1 or 2
    uint32_t width, height;
    float sx, sy;                 // guest pixels to framebuffer pixels
    renderer_image own_depth;     // when the pair has no depth surface
    renderer_image own_colour;    // when it has no colour surface
};

static offscreen_surface surfaces[RENDERER_MAX_SURFACES];
static uint32_t surface_count;
static std::unordered_map<uint64_t, uint32_t> surface_map;             // map key -> handle
static std::unordered_map<uint32_t, offscreen_framebuffer> framebuffers;  // colour << 16 | depth

static const offscreen_surface* offscreen_get(uint32_t handle) {
    if ((handle & ~0x7FFFu) != RENDERER_SURFACE_BIT) return 0;
    uint32_t index = handle & 0x7FFF;
    return index >= 1 && index <= surface_count ? &surfaces[index - 1] : 0;
}

int renderer_offscreen_kind(uint32_t handle) {
    const offscreen_surface* s = offscreen_get(handle);
    return s ? (int)s->kind : -1;
}

// ---- render passes and samplers (bring-up) ----

int renderer_create_offscreen_pass(void) {
    for (int kind = 1; kind <= 2; kind++) {
        VkFormat depth = kind == 1 ? VK_FORMAT_D16_UNORM : renderer.shadow_format;
        if (depth == VK_FORMAT_UNDEFINED) continue;   // no shadow maps on this device
        VkAttachmentDescription a[2] = {};
        a[0].format = VK_FORMAT_B8G8R8A8_UNORM;
        a[0].initialLayout = a[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        a[1].format = depth;
        a[1].initialLayout = a[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        for (VkAttachmentDescription& d : a) {
            d.samples = VK_SAMPLE_COUNT_1_BIT;
            d.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
            d.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
            d.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
            d.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        }
        VkAttachmentReference colour = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        VkAttachmentReference dref = {1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        VkSubpassDescription sub = {};
        sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        sub.colorAttachmentCount = 1;
        sub.pColorAttachments = &colour;
        sub.pDepthStencilAttachment = &dref;
        VkRenderPassCreateInfo ci = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
        ci.attachmentCount = 2;
        ci.pAttachments = a;
        ci.subpassCount = 1;
        ci.pSubpasses = &sub;
        if (renderer.vk.vkCreateRenderPass(renderer.device, &ci, 0, &renderer.offscreen_pass[kind]) != VK_SUCCESS) {
            renderer.offscreen_pass[kind] = VK_NULL_HANDLE;
            return renderer_fail("vkCreateRenderPass (offscreen) failed");
        }
    }
    if (renderer_create_sampler(VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_NEAREST,
                                VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, 0.0f, 1.0f, &renderer.border_sampler) ||
        renderer_create_sampler(VK_FILTER_NEAREST, VK_SAMPLER_MIPMAP_MODE_NEAREST,
                                VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, 0.0f, 1.0f, &renderer.border_depth_sampler))
        return renderer_fail("vkCreateSampler (border) failed");
    return 0;
}

// ---- surfaces ----

static VkFormat offscreen_format(uint32_t kind) {
    return kind == 0 ? VK_FORMAT_B8G8R8A8_UNORM : kind == 1 ? VK_FORMAT_D16_UNORM : renderer.shadow_format;
}

static uint32_t offscreen_scaled(float scale, int32_t guest) {
    uint32_t n = (uint32_t)(scale * (float)guest + 0.5f);
    if (n < 1) n = 1;   // an output smaller than the back buffer shrinks surfaces
    return n > renderer.max_image_side ? renderer.max_image_side : n;
}

// Clears a new surface and leaves it in its read layout.
static int offscreen_clear(const offscreen_surface& s) {
    if (renderer_one_shot_begin()) return -1;
    VkCommandBuffer cmd = renderer.one_shot;
    const int colour = s.kind == 0;
    const VkImageAspectFlags aspect = colour ? VK_IMAGE_ASPECT_COLOR_BIT : VK_IMAGE_ASPECT_DEPTH_BIT;
    renderer_image_barrier(cmd, s.image.image, aspect, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           0, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkImageSubresourceRange range = {aspect, 0, 1, 0, 1};
    if (colour) {
        VkClearColorValue zero = {};
        renderer.vk.vkCmdClearColorImage(cmd, s.image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    } else {
        VkClearDepthStencilValue one = {1.0f, 0};
        renderer.vk.vkCmdClearDepthStencilImage(cmd, s.image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &one, 1,
                                                &range);
    }
    renderer_image_barrier(cmd, s.image.image, aspect, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           colour ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL
                                  : VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
                           VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    return renderer_one_shot_submit();
}

uint32_t renderer_offscreen_create(uint32_t key_low, uint32_t key_high, uint32_t kind, int32_t guest_width,
                                   int32_t guest_height) {
    if (kind > 2 || guest_width < 1 || guest_height < 1 || !renderer.device) return 0;
    const uint32_t gw = (uint32_t)guest_width, gh = (uint32_t)guest_height;
    const uint64_t key = (uint64_t)key_high << 32 | key_low;
    const uint32_t low = key_low ^ (gh << 24);
    const uint32_t high = key_high ^ (gw << 8) ^ (gh / 256) ^ (kind << 30);
    // Different requests can share a map key: a hit must be the same
    // request, else the next map key is tried.
    uint64_t map_key = (uint64_t)high << 32 | low;
    for (auto hit = surface_map.find(map_key); hit != surface_map.end(); hit = surface_map.find(++map_key)) {
        const offscreen_surface& s = surfaces[(hit->second & 0x7FFF) - 1];
        if (s.kind == kind && s.guest_width == gw && s.guest_height == gh && s.key == key) return hit->second;
    }
    if (surface_count >= RENDERER_MAX_SURFACES) {
        renderer_fail("too many offscreen surfaces");
        return 0;
    }
    const int scale_option = renderer.shadow_scale < 1 ? 1 : renderer.shadow_scale > 4 ? 4 : renderer.shadow_scale;
    const float scale = (float)scale_option * ((float)renderer.internal_height / (float)renderer.target_height);
    offscreen_surface s = {};
    s.kind = kind;
    s.guest_width = gw;
    s.guest_height = gh;
    s.width = offscreen_scaled(scale, guest_width);
    s.height = offscreen_scaled(scale, guest_height);
    s.key = key;
    const VkFormat format = offscreen_format(kind);
    if (format == VK_FORMAT_UNDEFINED) {   // no shadow-map depth format on this device
        renderer_fail("vkCreateImage failed (format %d)", (int)format);
        return 0;
    }
    const VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                    (kind == 0 ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT
                                               : VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    if (renderer_create_image(format, usage, kind == 0 ? VK_IMAGE_ASPECT_COLOR_BIT : VK_IMAGE_ASPECT_DEPTH_BIT, s.width,
                              s.height, 1, 1, 0, &s.image))
        return 0;
    if (offscreen_clear(s)) {
        renderer_destroy_image(&s.image);
        return 0;
    }
    surfaces[surface_count++] = s;
    const uint32_t handle = surface_count | RENDERER_SURFACE_BIT;
    surface_map[map_key] = handle;
    return handle;
}

void renderer_offscreen_size(uint32_t handle, uint32_t* width, uint32_t* height) {
    const offscreen_surface* s = offscreen_get(handle);
    *width = s ? s->width : 0;
    *height = s ? s->height : 0;
}

uint32_t renderer_offscreen_count(void) { return surface_count; }

// ---- what draws see of them ----

uint32_t renderer_offscreen_target_kind(uint32_t colour, uint32_t depth) {
    if (!colour && !depth) return 0;
    return renderer_offscreen_kind(depth) == 2 ? 2 : 1;
}

uint32_t renderer_offscreen_shadow_word(const uint32_t* textures, uint32_t shadow_func) {
    uint32_t word = 0;
    for (int s = 0; s < 4; s++) {
        int kind = renderer_offscreen_kind(textures[s]);
        if (kind < 1) continue;
        word |= 1u << (4 + s);
        if (kind == 2) word |= 1u << (8 + s);
    }
    if (word) word |= (shadow_func & 7) | (renderer.shadow_soft ? 1u << 12 : 0);
    return word;
}

int renderer_offscreen_stage_image(uint32_t handle, VkDescriptorImageInfo* out) {
    const offscreen_surface* s = offscreen_get(handle);
    if (!s) return -1;
    out->imageView = s->image.view;
    if (s->kind == 0) {
        out->sampler = renderer.border_sampler;
        out->imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    } else {
        out->sampler = renderer.border_depth_sampler;
        out->imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    }
    return 0;
}

// ---- framebuffers of target pairs ----

static uint32_t pair_key(uint32_t colour, uint32_t depth) { return colour << 16 | depth; }

// An attachment image of the framebuffer's own, left in its attachment layout.
static int offscreen_own_image(VkFormat format, int colour, uint32_t w, uint32_t h, renderer_image* out) {
    const VkImageAspectFlags aspect = colour ? VK_IMAGE_ASPECT_COLOR_BIT : VK_IMAGE_ASPECT_DEPTH_BIT;
    const VkImageUsageFlags usage =
        colour ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT : VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if (renderer_create_image(format, usage, aspect, w, h, 1, 1, 0, out))
        return -1;
    int rc = renderer_one_shot_begin();
    if (rc == 0) {
        renderer_image_barrier(renderer.one_shot, out->image, aspect, VK_IMAGE_LAYOUT_UNDEFINED,
                               colour ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL
                                      : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                               0, 0, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
        rc = renderer_one_shot_submit();
    }
    if (rc) renderer_destroy_image(out);
    return rc;
}

static void offscreen_framebuffer_destroy(offscreen_framebuffer* f) {
    if (f->framebuffer) renderer.vk.vkDestroyFramebuffer(renderer.device, f->framebuffer, 0);
    renderer_destroy_image(&f->own_depth);
    renderer_destroy_image(&f->own_colour);
    f->framebuffer = VK_NULL_HANDLE;
}

// The framebuffer of a pair, made on first use; null when it cannot be made
// (the pair's ops are skipped, and it is tried again next frame).
static const offscreen_framebuffer* renderer_create_offscreen_framebuffer(uint32_t colour, uint32_t depth) {
    auto hit = framebuffers.find(pair_key(colour, depth));
    if (hit != framebuffers.end()) return &hit->second;
    const offscreen_surface* c = offscreen_get(colour);
    const offscreen_surface* d = offscreen_get(depth);
    const offscreen_surface* sized = c ? c : d;
    if (!sized) return 0;
    offscreen_framebuffer f = {};
    f.kind = d && d->kind == 2 ? 2 : 1;
    f.sx = (float)sized->width / (float)sized->guest_width;
    f.sy = (float)sized->height / (float)sized->guest_height;
    // Every attachment must cover the framebuffer: a smaller depth surface
    // than the colour one bounds it.
    f.width = c && d && d->width < c->width ? d->width : sized->width;
    f.height = c && d && d->height < c->height ? d->height : sized->height;
    if (!d && offscreen_own_image(VK_FORMAT_D16_UNORM, 0, f.width, f.height, &f.own_depth)) return 0;
    if (!c && offscreen_own_image(VK_FORMAT_B8G8R8A8_UNORM, 1, f.width, f.height, &f.own_colour)) {
        offscreen_framebuffer_destroy(&f);
        return 0;
    }
    const VkImageView views[2] = {c ? c->image.view : f.own_colour.view, d ? d->image.view : f.own_depth.view};
    if (renderer_create_framebuffer(renderer.offscreen_pass[f.kind], views, 2, f.width, f.height, &f.framebuffer)) {
        renderer_fail("vkCreateFramebuffer (offscreen) failed");
        offscreen_framebuffer_destroy(&f);
        return 0;
    }
    return &framebuffers.emplace(pair_key(colour, depth), f).first->second;
}

static int offscreen_op(const render_op& op) { return op.type != 2 && (op.colour_target || op.depth_target); }

void renderer_offscreen_prepare(const render_op* ops, size_t count) {
    for (size_t i = 0; i < count; i++)
        if (offscreen_op(ops[i])) renderer_create_offscreen_framebuffer(ops[i].colour_target, ops[i].depth_target);
}

// ---- recording ----

// Moves a pair's surfaces between their read layouts and attachment layouts.
static void offscreen_surfaces_to(VkCommandBuffer cmd, uint32_t colour, uint32_t depth, int attach) {
    const VkPipelineStageFlags attachment_stages = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                                   VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                                   VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    const VkAccessFlags attachment_access =
        VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    const VkPipelineStageFlags shader = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    const VkAccessFlags read = VK_ACCESS_SHADER_READ_BIT;
    const VkPipelineStageFlags src = attach ? shader : attachment_stages, dst = attach ? attachment_stages : shader;
    const VkAccessFlags src_access = attach ? read : attachment_access, dst_access = attach ? attachment_access : read;
    if (const offscreen_surface* c = offscreen_get(colour)) {
        VkImageLayout a = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, b = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        renderer_image_barrier(cmd, c->image.image, VK_IMAGE_ASPECT_COLOR_BIT, attach ? a : b, attach ? b : a,
                               src_access, dst_access, src, dst);
    }
    if (const offscreen_surface* d = offscreen_get(depth)) {
        VkImageLayout a = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
                      b = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        renderer_image_barrier(cmd, d->image.image, VK_IMAGE_ASPECT_DEPTH_BIT, attach ? a : b, attach ? b : a,
                               src_access, dst_access, src, dst);
    }
    if (attach) {
        // The framebuffer's own images are written by every pass of the pair.
        VkMemoryBarrier m = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
        m.srcAccessMask = attachment_access;
        m.dstAccessMask = attachment_access;
        renderer.vk.vkCmdPipelineBarrier(cmd, attachment_stages, attachment_stages, 0, 1, &m, 0, 0, 0, 0);
    }
}

static void offscreen_begin(VkCommandBuffer cmd, uint32_t colour, uint32_t depth, const offscreen_framebuffer& f) {
    offscreen_surfaces_to(cmd, colour, depth, 1);
    VkRenderPassBeginInfo rp = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rp.renderPass = renderer.offscreen_pass[f.kind];
    rp.framebuffer = f.framebuffer;
    rp.renderArea.extent = {f.width, f.height};
    renderer.vk.vkCmdBeginRenderPass(cmd, &rp, VK_SUBPASS_CONTENTS_INLINE);
    if (!depth) {   // a depth image of the pair's own starts every pass at 1.0
        VkClearAttachment a = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, {}};
        a.clearValue.depthStencil = {1.0f, 0};
        VkClearRect rect = {{{0, 0}, {f.width, f.height}}, 0, 1};
        renderer.vk.vkCmdClearAttachments(cmd, 1, &a, 1, &rect);
    }
}

// Ops with a target, in their order; consecutive ones with the same pair
// share a render-pass instance (ops of the frame itself in between do not
// end it).
void renderer_record_offscreen(VkCommandBuffer cmd, const render_op* ops, size_t count) {
    uint32_t open_colour = 0, open_depth = 0;
    const offscreen_framebuffer* open = 0;
    renderer_pass_memory memory = {};
    for (size_t i = 0; i < count; i++) {
        const render_op& op = ops[i];
        if (!offscreen_op(op)) continue;
        // An op with a target never has the pair (0, 0) it starts from.
        if (op.colour_target != open_colour || op.depth_target != open_depth) {
            if (open) {
                renderer.vk.vkCmdEndRenderPass(cmd);
                offscreen_surfaces_to(cmd, open_colour, open_depth, 0);
            }
            open_colour = op.colour_target;
            open_depth = op.depth_target;
            auto hit = framebuffers.find(pair_key(open_colour, open_depth));
            open = hit == framebuffers.end() ? 0 : &hit->second;
            if (open) offscreen_begin(cmd, open_colour, open_depth, *open);
            memory = {};
        }
        if (open) renderer_replay_ops(cmd, op, &memory, open->sx, open->sy, open->width, open->height);
    }
    if (open) {
        renderer.vk.vkCmdEndRenderPass(cmd);
        offscreen_surfaces_to(cmd, open_colour, open_depth, 0);
    }
}

// ---- shutdown ----

void renderer_offscreen_destroy(void) {
    if (renderer.device) {
        for (auto& f : framebuffers) offscreen_framebuffer_destroy(&f.second);
        for (uint32_t i = 0; i < surface_count; i++) renderer_destroy_image(&surfaces[i].image);
    }
    framebuffers.clear();
    surface_map.clear();
    memset(surfaces, 0, sizeof surfaces);
    surface_count = 0;
}
