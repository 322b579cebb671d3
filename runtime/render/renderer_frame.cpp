// One frame: collection of ops between renderer_begin_frame and the end of
// the frame, and the recording of the frame's command buffer.
//
// Between begin and end nothing reaches Vulkan: draws, clears and HUD glass
// panels become fixed-size render_op records, their vertices and indices go
// to two growing arrays. renderer_record_frame (called by renderer_end_frame
// and renderer_present) then, in this order: uploads the arrays and the
// frame's programs into the current slot's buffers (grown by doubling, never
// shrunk), makes the glass objects on the first frame with a panel and the
// framebuffers of the offscreen target pairs, and records one command
// buffer: the offscreen passes, the guest back buffer, the frame's own pass
// with the glass panels inlined, the supersample downsampling and the
// sharpening. The caller appends the read-back copy or the swapchain blit.
//
// Frames in flight share the frame images, the offscreen surfaces and the
// glass images: each frame's commands start behind one barrier on all work
// submitted before them, so only the host's work on a slot's own buffers
// overlaps the GPU.
#include <math.h>
#include <string.h>

#include <unordered_map>
#include <vector>

#include "render/renderer_internal.h"

static std::vector<render_op> frame_ops;
static std::vector<frame_vertex> frame_vertices;
static std::vector<uint32_t> frame_indices;
// Descriptor sets of this frame by their four stage handles, and how many
// were taken from the slot's pool.
static std::unordered_map<uint64_t, VkDescriptorSet> frame_sets;
static uint32_t frame_set_count;

static struct {
    render_state state;
    combiner_program program;
    uint32_t program_index;
    uint32_t variant;
    uint32_t textures[4];
    uint32_t alpha_func, alpha_ref;
    uint32_t colour_target, depth_target;
    int back_buffer_pending;
} cur;

void renderer_frame_lists_clear(void) {
    frame_ops.clear();
    frame_vertices.clear();
    frame_indices.clear();
    frame_sets.clear();
}

// ---- collection ----

void renderer_set_state(const render_state* state) { cur.state = *state; }

int renderer_set_program(const combiner_program* program) {
    if (program) cur.program = *program;
    else renderer_program_default(&cur.program);
    cur.program_index = renderer_program_index(&cur.program);
    cur.variant = renderer_program_variant(&cur.program, 0);
    return (int)cur.program_index;
}

void renderer_set_alpha_test(uint32_t function, uint32_t reference) {
    cur.alpha_func = function >= 9 ? 0 : function;
    cur.alpha_ref = reference & 0xFF;
}

void renderer_bind_texture(int stage, uint32_t handle) {
    if (stage < 0 || stage > 3) return;
    cur.textures[stage] = renderer_texture_valid_handle(handle);
}

// Only a colour surface is a colour target and only a depth surface a depth
// target; (0, 0) is the frame itself.
void renderer_set_target(uint32_t colour, uint32_t depth) {
    const int depth_kind = renderer_offscreen_kind(depth);
    cur.colour_target = renderer_offscreen_kind(colour) == 0 ? colour : 0;
    cur.depth_target = depth_kind == 1 || depth_kind == 2 ? depth : 0;
}

static render_op frame_op_base(uint32_t type) {
    render_op op;
    memset(&op, 0, sizeof op);
    op.type = type;
    op.colour_target = cur.colour_target;
    op.depth_target = cur.depth_target;
    return op;
}

// Appends the draw's whole triangles whose indices name its own vertices; an
// index past them would read another draw's vertices, or past the buffer.
static uint32_t frame_append_indices(const uint32_t* indices, uint32_t count, uint32_t vertex_count) {
    uint32_t largest = 0;
    for (uint32_t i = 0; i < count; i++) largest = indices[i] > largest ? indices[i] : largest;
    if (largest < vertex_count) {
        frame_indices.insert(frame_indices.end(), indices, indices + count);
        return count;
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; i += 3)
        if (indices[i] < vertex_count && indices[i + 1] < vertex_count && indices[i + 2] < vertex_count) {
            frame_indices.insert(frame_indices.end(), indices + i, indices + i + 3);
            kept += 3;
        }
    return kept;
}

void renderer_draw(const float* viewport, int uses_depth, const frame_vertex* vertices, uint32_t vertex_count,
                   const uint32_t* indices, uint32_t index_count) {
    if (vertex_count == 0 || index_count < 3) return;
    render_op op = frame_op_base(1);
    op.first_index = (uint32_t)frame_indices.size();
    op.index_count = frame_append_indices(indices, index_count - index_count % 3, vertex_count);
    if (!op.index_count) return;
    memcpy(op.viewport, viewport, sizeof op.viewport);
    op.uses_depth = uses_depth ? 1 : 0;
    op.vertex_offset = (uint32_t)frame_vertices.size();
    memcpy(op.textures, cur.textures, sizeof op.textures);
    op.alpha_func = cur.alpha_func;
    op.alpha_ref = cur.alpha_ref;
    op.program = cur.program_index;
    op.pipeline_key = renderer_state_to_vulkan(&cur.state, op.uses_depth) |
                      renderer_offscreen_target_kind(op.colour_target, op.depth_target) << 25;
    // Stages bound to depth surfaces make the draw's program a shadow lookup.
    const uint32_t shadow = renderer_offscreen_shadow_word(op.textures, cur.program.shadow_func);
    op.variant = shadow ? renderer_program_variant(&cur.program, shadow) : cur.variant;
    op.blend_colour = cur.state.blend_colour;
    frame_vertices.insert(frame_vertices.end(), vertices, vertices + vertex_count);
    frame_ops.push_back(op);
}

void renderer_clear(uint32_t flags, uint32_t colour, float depth) {
    render_op op = frame_op_base(0);
    op.clear_flags = flags;
    op.clear_colour = colour;
    op.clear_depth = depth;
    frame_ops.push_back(op);
}

void renderer_draw_quad(const renderer_panel* panel) {
    if (cur.colour_target || cur.depth_target) return;
    if (!(panel->x1 > panel->x0) || !(panel->y1 > panel->y0)) return;
    render_op op = frame_op_base(2);
    op.panel = *panel;
    frame_ops.push_back(op);
}

// The slot's upload buffer always holds the back buffer given to
// renderer_init: a buffer of another size gives its overlap with it, the
// rest (and everything without pixels) is zero.
static void frame_copy_back_buffer(const void* pixels, int32_t width, int32_t height, uint32_t pitch) {
    frame_slot& s = renderer.slots[renderer.slot];
    const size_t row = (size_t)renderer.target_width * 4;
    int32_t columns = 0, rows = 0;
    if (pixels && width > 0 && height > 0) {
        columns = width < renderer.target_width ? width : renderer.target_width;
        if ((uint32_t)columns > pitch / 4) columns = (int32_t)(pitch / 4);
        rows = height < renderer.target_height ? height : renderer.target_height;
    }
    uint8_t* dst = (uint8_t*)s.upload.mapped;
    for (int32_t y = 0; y < renderer.target_height; y++, dst += row) {
        const size_t copied = y < rows ? (size_t)columns * 4 : 0;
        if (copied) memcpy(dst, (const uint8_t*)pixels + (size_t)y * pitch, copied);
        memset(dst + copied, 0, row - copied);
    }
}

// The back buffer's own image as a full-screen quad, the frame's first draw.
static void frame_back_buffer_quad(void) {
    static const float pos[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    static const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    frame_vertex quad[4];
    memset(quad, 0, sizeof quad);
    for (int i = 0; i < 4; i++) {
        quad[i].position[0] = pos[i][0];
        quad[i].position[1] = pos[i][1];
        quad[i].position[3] = 1.0f;
        quad[i].diffuse = 0xFFFFFFFFu;
        quad[i].tex[0][0] = uv[i][0];
        quad[i].tex[0][1] = uv[i][1];
        quad[i].tex[0][3] = 1.0f;
    }
    static const uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
    const float viewport[6] = {0, 0, (float)renderer.target_width, (float)renderer.target_height, 0, 1};
    const uint32_t saved = cur.textures[0];
    cur.textures[0] = RENDERER_BACK_BUFFER_HANDLE;
    renderer_draw(viewport, 0, quad, 4, idx, 6);
    cur.textures[0] = saved;
}

void renderer_begin_frame(const void* pixels, int32_t width, int32_t height, uint32_t pitch) {
    renderer_frame_lists_clear();
    render_state_defaults(&cur.state);
    memset(cur.textures, 0, sizeof cur.textures);
    cur.alpha_func = cur.alpha_ref = 0;
    cur.colour_target = cur.depth_target = 0;
    cur.back_buffer_pending = 0;
    renderer_program_tables_clear(0);
    renderer_set_program(0);
    if (!renderer.device) return;
    renderer.gpu_wait_ms = 0;
    // A slot whose work has not finished keeps its buffers untouched; the
    // recording waits again and fails the frame.
    if (renderer_wait_frame_slot()) return;
    renderer_texture_drop_rule();
    if (!renderer.own_back_buffer) {
        frame_copy_back_buffer(pixels, width, height, pitch);
        return;
    }
    if (!pixels) return;
    frame_copy_back_buffer(pixels, width, height, pitch);
    cur.back_buffer_pending = 1;
    frame_back_buffer_quad();
}

// ---- recording ----

static uint64_t frame_pow2_at_least(uint64_t need, uint64_t floor) {
    uint64_t n = floor;
    while (n < need) n *= 2;
    return n;
}

static int frame_fit_buffer(renderer_host_buffer* b, uint64_t need, uint64_t floor, VkBufferUsageFlags usage) {
    if (b->buffer && need <= b->size) return 0;
    renderer_destroy_host_buffer(b);
    return renderer_create_host_buffer(frame_pow2_at_least(need, floor), usage, 0, b);
}

static uint64_t frame_index_offset(void) {
    return ((uint64_t)frame_vertices.size() * sizeof(frame_vertex) + 255) & ~255ull;
}

const renderer_image* renderer_downsampled_picture(void) {
    if (renderer.supersample >= 2 && renderer.chain_count) return &renderer.chain[renderer.chain_count - 1];
    return &renderer.colour;
}

const renderer_image* renderer_final_picture(void) {
    return renderer.sharpen ? &renderer.sharpen_image : renderer_downsampled_picture();
}

// The set of a draw's four stage handles, shared by every draw of the frame
// with the same four; null when the frame's sets are used up or a stage has
// no image (the draw is skipped).
static VkDescriptorSet frame_descriptor_set(const render_op& op) {
    const uint64_t key = ((uint64_t)(op.textures[2] | (op.textures[3] << 16)) << 32) |
                         (op.textures[0] | (op.textures[1] << 16));
    auto hit = frame_sets.find(key);
    if (hit != frame_sets.end()) return hit->second;
    if (frame_set_count >= RENDERER_FRAME_SETS) return VK_NULL_HANDLE;
    VkDescriptorImageInfo images[4];
    for (int i = 0; i < 4; i++)
        if (renderer_stage_image(op.textures[i], &images[i])) return VK_NULL_HANDLE;
    frame_slot& s = renderer.slots[renderer.slot];
    VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    ai.descriptorPool = s.pool;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &renderer.set_layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    frame_set_count++;
    if (renderer.vk.vkAllocateDescriptorSets(renderer.device, &ai, &set) != VK_SUCCESS) return VK_NULL_HANDLE;
    VkDescriptorBufferInfo programs = {s.programs.buffer, 0, VK_WHOLE_SIZE};
    VkWriteDescriptorSet w[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
    w[0].dstSet = set;
    w[0].dstBinding = 0;
    w[0].descriptorCount = 4;
    w[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w[0].pImageInfo = images;
    w[1].dstSet = set;
    w[1].dstBinding = 4;
    w[1].descriptorCount = 1;
    w[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    w[1].pBufferInfo = &programs;
    renderer.vk.vkUpdateDescriptorSets(renderer.device, 2, w, 0, 0);
    frame_sets.emplace(key, set);
    return set;
}

static void frame_replay_clear(VkCommandBuffer cmd, const render_op& op, uint32_t target_w, uint32_t target_h) {
    VkClearAttachment a[2];
    uint32_t n = 0;
    if (op.clear_flags & 1) {
        a[n].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        a[n].colorAttachment = 0;
        renderer_unpack_colour(op.clear_colour, a[n].clearValue.color.float32);
        a[n].clearValue.color.float32[3] = 1.0f;
        n++;
    }
    if (op.clear_flags & 2) {
        const float d = op.clear_depth;
        a[n].aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
        a[n].colorAttachment = 0;
        a[n].clearValue.depthStencil = {d >= 0.0f && d <= 1.0f ? d : (d > 1.0f ? 1.0f : 0.0f), 0};
        n++;
    }
    if (!n) return;
    VkClearRect rect = {{{0, 0}, {target_w, target_h}}, 0, 1};
    renderer.vk.vkCmdClearAttachments(cmd, n, a, 1, &rect);
}

void renderer_replay_ops(VkCommandBuffer cmd, const render_op& op, renderer_pass_memory* m, float sx, float sy,
                         uint32_t target_w, uint32_t target_h) {
    renderer_vk& vk = renderer.vk;
    if (op.type == 0) {
        frame_replay_clear(cmd, op, target_w, target_h);
        return;
    }
    if (op.type != 1) return;
    // The game's viewport: depth range inside [0, 1], and no empty rectangle.
    if (!(op.viewport[2] > 0.0f) || !(op.viewport[3] > 0.0f)) return;
    VkViewport vp = {op.viewport[0] * sx, op.viewport[1] * sy, op.viewport[2] * sx, op.viewport[3] * sy,
                     fminf(fmaxf(op.viewport[4], 0.0f), 1.0f), fminf(fmaxf(op.viewport[5], 0.0f), 1.0f)};
    double x0 = floor(vp.x), y0 = floor(vp.y), x1 = ceil((double)vp.x + vp.width), y1 = ceil((double)vp.y + vp.height);
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > target_w) x1 = target_w;
    if (y1 > target_h) y1 = target_h;
    if (x1 <= x0 || y1 <= y0) return;
    VkPipeline pipeline = renderer_create_pipeline(op.pipeline_key, op.variant);
    if (!pipeline) return;
    VkDescriptorSet set = frame_descriptor_set(op);
    if (!set) return;
    frame_slot& s = renderer.slots[renderer.slot];
    if (!m->buffers_bound) {
        VkDeviceSize zero = 0;
        vk.vkCmdBindVertexBuffers(cmd, 0, 1, &s.geometry.buffer, &zero);
        vk.vkCmdBindIndexBuffer(cmd, s.geometry.buffer, frame_index_offset(), VK_INDEX_TYPE_UINT32);
        m->buffers_bound = 1;
    }
    const int changed = pipeline != m->pipeline;
    if (changed) {
        vk.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        m->pipeline = pipeline;
    }
    if (changed || op.blend_colour != m->blend_colour) {
        float k[4];
        renderer_unpack_colour(op.blend_colour, k);
        vk.vkCmdSetBlendConstants(cmd, k);
        m->blend_colour = op.blend_colour;
    }
    if (set != m->set) {
        vk.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer.pipeline_layout, 0, 1, &set, 0, 0);
        m->set = set;
    }
    vk.vkCmdPushConstants(cmd, renderer.pipeline_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, RENDERER_DRAW_PUSH_BYTES,
                          &op.alpha_func);
    vk.vkCmdSetViewport(cmd, 0, 1, &vp);
    VkRect2D scissor = {{(int32_t)x0, (int32_t)y0}, {(uint32_t)(x1 - x0), (uint32_t)(y1 - y0)}};
    vk.vkCmdSetScissor(cmd, 0, 1, &scissor);
    vk.vkCmdDrawIndexed(cmd, op.index_count, 1, op.first_index, (int32_t)op.vertex_offset, 0);
}

// Everything submitted before this frame (the previous frames' passes,
// read-back copies and blits over the same images) is done before it starts.
static void frame_after_earlier_work(VkCommandBuffer cmd) {
    VkMemoryBarrier m = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    m.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    m.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    renderer.vk.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1,
                                     &m, 0, 0, 0, 0);
}

// The slot's upload buffer into an image whose old contents are discarded.
static void frame_copy_upload(VkCommandBuffer cmd, VkImage image, VkImageLayout final_layout, VkAccessFlags access,
                              VkPipelineStageFlags stage) {
    renderer_image_barrier(cmd, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy region = {};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {(uint32_t)renderer.target_width, (uint32_t)renderer.target_height, 1};
    renderer.vk.vkCmdCopyBufferToImage(cmd, renderer.slots[renderer.slot].upload.buffer, image,
                                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    renderer_image_barrier(cmd, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, final_layout,
                           VK_ACCESS_TRANSFER_WRITE_BIT, access, VK_PIPELINE_STAGE_TRANSFER_BIT, stage);
}

// Halves the picture with linear blits until it has the output size.
static void frame_downsample(VkCommandBuffer cmd) {
    if (renderer.supersample < 2) return;
    renderer_vk& vk = renderer.vk;
    const renderer_image* src = &renderer.colour;
    int32_t w = renderer.internal_width, h = renderer.internal_height;
    for (int i = 0; i < renderer.chain_count && renderer.output_width < w; i++) {
        const renderer_image* dst = &renderer.chain[i];
        renderer_image_barrier(cmd, dst->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                               VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
        VkImageBlit blit = {};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        blit.srcOffsets[1] = {w, h, 1};
        blit.dstSubresource = blit.srcSubresource;
        blit.dstOffsets[1] = {w / 2, h / 2, 1};
        vk.vkCmdBlitImage(cmd, src->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst->image,
                          VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
        renderer_image_barrier(cmd, dst->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                               VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                               VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                               VK_PIPELINE_STAGE_TRANSFER_BIT);
        src = dst;
        w /= 2;
        h /= 2;
    }
}

void renderer_begin_main_pass(VkCommandBuffer cmd, VkRenderPass pass) {
    VkClearValue clears[3] = {};
    clears[1].depthStencil = {1.0f, 0};
    VkRenderPassBeginInfo rp = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rp.renderPass = pass;
    rp.framebuffer = renderer.framebuffer;
    rp.renderArea.extent = {(uint32_t)renderer.internal_width, (uint32_t)renderer.internal_height};
    rp.clearValueCount = renderer.samples > 1 ? 3 : 2;
    rp.pClearValues = clears;
    renderer.vk.vkCmdBeginRenderPass(cmd, &rp, VK_SUBPASS_CONTENTS_INLINE);
}

// The frame's arrays and programs into the slot's buffers.
static int frame_upload(frame_slot& s) {
    if (frame_indices.empty()) return 0;
    const uint64_t index_at = frame_index_offset();
    const uint64_t need = index_at + (uint64_t)frame_indices.size() * 4;
    const VkBufferUsageFlags geometry = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (frame_fit_buffer(&s.geometry, need, 1u << 20, geometry)) return -1;
    memcpy(s.geometry.mapped, frame_vertices.data(), frame_vertices.size() * sizeof(frame_vertex));
    memcpy((uint8_t*)s.geometry.mapped + index_at, frame_indices.data(), frame_indices.size() * 4);
    uint32_t count = 0;
    const combiner_program* programs = renderer_program_table(&count);
    if (frame_fit_buffer(&s.programs, (uint64_t)count * sizeof(combiner_program), 64u << 10,
                         VK_BUFFER_USAGE_STORAGE_BUFFER_BIT))
        return -1;
    memcpy(s.programs.mapped, programs, (size_t)count * sizeof(combiner_program));
    return 0;
}

// Glass runs in a frame with a panel once its objects exist; they are made
// on the first such frame, and a failure leaves glass off for good.
static int frame_glass_active(void) {
    int panels = 0;
    for (const render_op& op : frame_ops) panels |= op.type == 2;
    if (!panels) return 0;
    if (!renderer.glass_tried) {
        renderer.glass_tried = 1;
        if (renderer_create_glass()) renderer_destroy_glass();
    }
    return renderer.glass;
}

int renderer_record_frame(void) {
    renderer_vk& vk = renderer.vk;
    if (renderer_wait_frame_slot()) return -1;
    frame_slot& s = renderer.slots[renderer.slot];
    if (frame_upload(s)) return -1;
    vk.vkResetDescriptorPool(renderer.device, s.pool, 0);
    frame_sets.clear();
    frame_set_count = 0;
    renderer.glass_panels = 0;
    const int glass = frame_glass_active();
    renderer_offscreen_prepare(frame_ops.data(), frame_ops.size());
    vk.vkResetCommandBuffer(s.cmd, 0);
    VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VkCommandBuffer cmd = s.cmd;
    VkResult r = vk.vkBeginCommandBuffer(cmd, &bi);
    if (r != VK_SUCCESS) return renderer_fail("vkBeginCommandBuffer failed (%d)", (int)r);
    frame_after_earlier_work(cmd);
    renderer_record_offscreen(cmd, frame_ops.data(), frame_ops.size());

    if (renderer.own_back_buffer) {
        if (cur.back_buffer_pending)
            frame_copy_upload(cmd, renderer.back_buffer.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                              VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
        cur.back_buffer_pending = 0;
    } else {
        frame_copy_upload(cmd, renderer.colour.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                          VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                          VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    }
    renderer_begin_main_pass(cmd, glass ? renderer.render_pass_glass : renderer.render_pass);
    const float sx = (float)renderer.internal_width / (float)renderer.target_width;
    const float sy = (float)renderer.internal_height / (float)renderer.target_height;
    renderer_pass_memory memory = {VK_NULL_HANDLE, VK_NULL_HANDLE, 0, 0};
    for (const render_op& op : frame_ops) {
        if (op.colour_target || op.depth_target) continue;
        if (op.type == 2) {
            if (glass && renderer_glass_panel(cmd, op, sx, sy)) memory = {VK_NULL_HANDLE, VK_NULL_HANDLE, 0, 0};
            continue;
        }
        renderer_replay_ops(cmd, op, &memory, sx, sy, (uint32_t)renderer.internal_width,
                            (uint32_t)renderer.internal_height);
    }
    vk.vkCmdEndRenderPass(cmd);
    frame_downsample(cmd);
    if (renderer.sharpen) renderer_record_sharpen(cmd, renderer_downsampled_picture());
    frame_sets.clear();
    return 0;
}

uint32_t renderer_glass_panel_count(void) { return renderer.glass_panels; }
