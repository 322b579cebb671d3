// Fixed GPU objects: shader modules, frame images and the main render pass,
// samplers and descriptor layout, and the cache of draw pipelines keyed by
// (pipeline key, specialisation block index).
//
// A pipeline whose creation failed is cached as null, so a failing
// combination is not tried again; the cache lives until renderer_shutdown.
#include <string.h>

#include <unordered_map>

#include "render/renderer_internal.h"
#include "render/shaders/blur_frag.h"
#include "render/shaders/combiner_frag.h"
#include "render/shaders/draw_vert.h"
#include "render/shaders/fullscreen_vert.h"
#include "render/shaders/glass_frag.h"
#include "render/shaders/sharpen_frag.h"

// Creates the long-lived Vulkan objects and stores them in the shared renderer state or in the
// caller's out parameters. Render pass, framebuffer and pipeline must agree on attachment order,
// formats and sample counts, so those choices recur across the functions here. Shader modules and
// the draw pipeline layout are made on first use, while draw pipelines are looked up by key and
// built on a miss. Samplers and the set layout have to exist before post sets or draw pipelines
// are made from them. The int-returning creators give 0 on success, and most failures null the
// handle so that teardown can test it.
static std::unordered_map<uint64_t, VkPipeline> renderer_pipelines;

// The position in this table is the module index used everywhere: 0 and 1 are the draw pair, 2 is
// the vertex shader of the full-screen passes, 3 is sharpening, 4 blur and 5 glass. The size table
// below must keep the same order, or a module would be created with another shader's length.
static const uint32_t* const renderer_module_code[RENDERER_MODULES] = {
    renderer_spv_draw_vert,    renderer_spv_combiner_frag, renderer_spv_fullscreen_vert,
    renderer_spv_sharpen_frag, renderer_spv_blur_frag,     renderer_spv_glass_frag};
// sizeof gives byte counts here only because the shader symbols are arrays; a pointer in their
// place would yield the pointer's size.
static const size_t renderer_module_size[RENDERER_MODULES] = {
    sizeof renderer_spv_draw_vert,    sizeof renderer_spv_combiner_frag, sizeof renderer_spv_fullscreen_vert,
    sizeof renderer_spv_sharpen_frag, sizeof renderer_spv_blur_frag,     sizeof renderer_spv_glass_frag};

// Each entry is location, binding, format, byte offset. The offsets are packed: the vec4 at 0 ends
// at 16, two 4-byte colours follow at 16 and 20, four vec4s start at 24, 40, 56 and 72, and the
// last float sits at 88 and ends at 92. They must match the layout of frame_vertex, whose size is
// the stride in renderer_create_pipeline.
const VkVertexInputAttributeDescription renderer_vertex_attributes[8] = {
    {0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},  {1, 0, VK_FORMAT_B8G8R8A8_UNORM, 16},
    {2, 0, VK_FORMAT_B8G8R8A8_UNORM, 20},      {3, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 24},
    {4, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 40}, {5, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 56},
    {6, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 72}, {7, 0, VK_FORMAT_R32_SFLOAT, 88}};

// Four sampled images and one storage buffer, visible to the fragment stage alone. The binding
// count and the pool sizes in renderer_create_descriptors are written out by hand from this table,
// so a new binding has to be added there too.
const VkDescriptorSetLayoutBinding renderer_draw_bindings[5] = {
    {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, 0},
    {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, 0},
    {2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, 0},
    {3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, 0},
    {4, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, 0}};

// The one image of the post passes (sharpening, blur, glass panel).
const VkDescriptorSetLayoutBinding renderer_post_binding = {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                                            VK_SHADER_STAGE_FRAGMENT_BIT, 0};

// Gives the raw SPIR-V without creating a module. The index is not range checked and must be below
// RENDERER_MODULES.
const uint32_t* renderer_shader_code(int index, size_t* bytes) {
    *bytes = renderer_module_size[index];
    return renderer_module_code[index];
}

VkShaderModule renderer_shader_module(int index) {
    // Modules are created on first request and then shared by every pipeline that uses the same
    // index, so callers must not destroy what they get; renderer_pipelines_destroy does that.
    if (renderer.modules[index]) return renderer.modules[index];
    VkShaderModuleCreateInfo ci = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    ci.codeSize = renderer_module_size[index];
    ci.pCode = renderer_module_code[index];
    if (renderer.vk.vkCreateShaderModule(renderer.device, &ci, 0, &renderer.modules[index]) != VK_SUCCESS) {
        // The slot goes back to null so that the next request tries again, unlike a failed
        // pipeline, which stays cached.
        renderer.modules[index] = VK_NULL_HANDLE;
        renderer_fail("vkCreateShaderModule failed");
    }
    return renderer.modules[index];
}

// ---- frame images and the main render pass ----

int renderer_create_render_pass(int variant, VkRenderPass* out) {
    // The variants split a frame around an interruption. Variant 0 draws it in one pass, variant 1
    // starts it and stores all attachments, and variant 2 loads colour and depth again and carries
    // on. They differ just in load and store operations and layouts, which Vulkan ignores for
    // render pass compatibility, so one framebuffer and one set of pipelines serve all three.
    const int msaa = renderer.samples > 1;
    const VkSampleCountFlagBits samples = (VkSampleCountFlagBits)renderer.samples;
    VkAttachmentDescription a[3] = {};
    a[0].format = VK_FORMAT_B8G8R8A8_UNORM;
    a[0].samples = samples;
    // This test comes first because a resumed pass must keep what was already drawn, even where
    // the frame would otherwise start with a clear.
    if (variant == 2) {
        a[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        a[0].initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    } else if (renderer.own_back_buffer) {
        a[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        // UNDEFINED lets the driver discard the old contents, which is fine only because the
        // attachment is cleared. The LOAD branches must name the real layout instead, or the
        // picture could be lost.
        a[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    } else {
        a[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        a[0].initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    }
    // With multisampling in variant 0 the resolve attachment holds the finished picture, so the
    // samples can be dropped. They are stored when there is no resolve, or when variant 2 may need
    // them back.
    a[0].storeOp = (!msaa || variant) ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
    a[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Without multisampling this attachment is itself the finished picture and is left ready to be
    // copied from. Variant 2 expects COLOR_ATTACHMENT_OPTIMAL on entry, so the single-sample image
    // has to be moved back to that layout before the pass resumes.
    a[0].finalLayout = msaa ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    a[1].format = renderer.depth_format;
    a[1].samples = samples;
    a[1].loadOp = variant == 2 ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR;
    // Depth is needed after the pass only if drawing resumes, so variant 0 drops it.
    a[1].storeOp = variant ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
    a[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    a[1].initialLayout = variant == 2 ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED;
    a[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    a[2].format = VK_FORMAT_B8G8R8A8_UNORM;
    a[2].samples = VK_SAMPLE_COUNT_1_BIT;
    // The resolve overwrites the whole render area at the end of the subpass, so earlier contents
    // are never needed, not even in variant 2.
    a[2].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a[2].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a[2].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a[2].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    a[2].initialLayout = variant == 2 ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED;
    a[2].finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    VkAttachmentReference colour = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference depth = {1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkAttachmentReference resolve = {2, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub = {};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &colour;
    // The resolve array, when present, is read with colorAttachmentCount elements, here one. Null
    // turns resolving off for single-sample rendering.
    sub.pResolveAttachments = msaa ? &resolve : 0;
    sub.pDepthStencilAttachment = &depth;
    // Inside the subpass only graphics stages exist; transfers are on the
    // outer side of each dependency.
    const VkPipelineStageFlags inner = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                       VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                       VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    const VkPipelineStageFlags outer = inner | VK_PIPELINE_STAGE_TRANSFER_BIT;
    const VkAccessFlags inner_access = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                                       VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                                       VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT;
    const VkAccessFlags outer_access = inner_access | VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    VkSubpassDependency dep[2] = {};
    // The first dependency makes earlier copies and draws finish before this pass touches its
    // attachments or samples images; the second makes its writes visible to later copies, sampling
    // and passes. Dropping either would leave ordering to barriers in the callers.
    dep[0].srcSubpass = VK_SUBPASS_EXTERNAL;
    dep[0].dstSubpass = 0;
    dep[0].srcStageMask = outer;
    dep[0].srcAccessMask = outer_access;
    dep[0].dstStageMask = inner;
    dep[0].dstAccessMask = inner_access;
    dep[1].srcSubpass = 0;
    dep[1].dstSubpass = VK_SUBPASS_EXTERNAL;
    dep[1].srcStageMask = inner;
    dep[1].srcAccessMask = inner_access;
    dep[1].dstStageMask = outer;
    dep[1].dstAccessMask = outer_access;
    VkRenderPassCreateInfo ci = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    // The third description is always filled in but counted only with multisampling, since nothing
    // refers to attachment 2 otherwise.
    ci.attachmentCount = msaa ? 3 : 2;
    ci.pAttachments = a;
    ci.subpassCount = 1;
    ci.pSubpasses = &sub;
    ci.dependencyCount = 2;
    ci.pDependencies = dep;
    if (renderer.vk.vkCreateRenderPass(renderer.device, &ci, 0, out) != VK_SUCCESS) {
        *out = VK_NULL_HANDLE;
        return renderer_fail("vkCreateRenderPass failed");
    }
    return 0;
}

int renderer_create_framebuffers(void) {
    const VkFormat bgra = VK_FORMAT_B8G8R8A8_UNORM;
    const uint32_t iw = (uint32_t)renderer.internal_width, ih = (uint32_t)renderer.internal_height;
    // Reset before any image is made, so the count covers just the levels that were created, even
    // after an early return.
    renderer.chain_count = 0;
    if (renderer.supersample >= 2) {
        uint32_t w = iw / 2, h = ih / 2;
        // Halves the internal size until it would fall below the output width, with at most two
        // levels. With 5120 internal and 1280 output the levels are 2560 and 1280; with 2560
        // internal there is one level of 1280. Only the width is tested; the height is halved
        // along with it.
        while (w >= (uint32_t)renderer.output_width && renderer.chain_count < 2) {
            if (renderer_create_image(bgra,
                                      VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                          VK_IMAGE_USAGE_SAMPLED_BIT,
                                      VK_IMAGE_ASPECT_COLOR_BIT, w, h, 1, 1, 0, &renderer.chain[renderer.chain_count]))
                return -1;
            renderer.chain_count++;
            w /= 2;
            h /= 2;
        }
    }
    VkImageUsageFlags colour_usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                     VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // The colour image may itself be the picture that sharpening samples, and sampling needs this
    // usage bit from creation on.
    if (renderer_opts.sharpen >= 1) colour_usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (renderer_create_image(bgra, colour_usage, VK_IMAGE_ASPECT_COLOR_BIT, iw, ih, 1, 1, 0, &renderer.colour) ||
        renderer_create_image(renderer.depth_format, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                              VK_IMAGE_ASPECT_DEPTH_BIT, iw, ih, 1, renderer.samples, 0, &renderer.depth))
        return -1;
    if (renderer.samples > 1) {
        VkImageUsageFlags u = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        // A transient image can be used only as an attachment and may have no real memory behind
        // it. With the glass option on, the samples have to survive between passes, so the bit is
        // left out.
        if (!renderer_opts.glass) u |= VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT;
        if (renderer_create_image(bgra, u, VK_IMAGE_ASPECT_COLOR_BIT, iw, ih, 1, renderer.samples, 0,
                                  &renderer.msaa_colour))
            return -1;
    }
    if (renderer.own_back_buffer &&
        renderer_create_image(bgra, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                              VK_IMAGE_ASPECT_COLOR_BIT, (uint32_t)renderer.target_width,
                              (uint32_t)renderer.target_height, 1, 1, 0, &renderer.back_buffer))
        return -1;
    if (renderer_create_render_pass(0, &renderer.render_pass)) return -1;
    // The order must follow the attachment indices of the render pass: multisampled colour, depth,
    // resolve target with multisampling, or colour, depth without. The single-sample colour image
    // thus moves from slot 2 to slot 0.
    VkImageView views[3];
    uint32_t n = 0;
    if (renderer.samples > 1) {
        views[n++] = renderer.msaa_colour.view;
        views[n++] = renderer.depth.view;
        views[n++] = renderer.colour.view;
    } else {
        views[n++] = renderer.colour.view;
        views[n++] = renderer.depth.view;
    }
    if (renderer_create_framebuffer(renderer.render_pass, views, n, iw, ih, &renderer.framebuffer))
        return renderer_fail("vkCreateFramebuffer failed");
    return 0;
}

// Reports nothing itself, so that the caller decides whether a failure is fatal. The views must
// stay alive as long as the framebuffer, and their count and order must match the pass.
int renderer_create_framebuffer(VkRenderPass pass, const VkImageView* views, uint32_t count, uint32_t width,
                                uint32_t height, VkFramebuffer* out) {
    VkFramebufferCreateInfo fi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fi.renderPass = pass;
    fi.attachmentCount = count;
    fi.pAttachments = views;
    fi.width = width;
    fi.height = height;
    fi.layers = 1;
    if (renderer.vk.vkCreateFramebuffer(renderer.device, &fi, 0, out) != VK_SUCCESS) {
        *out = VK_NULL_HANDLE;
        return -1;
    }
    return 0;
}

// ---- the post passes' render pass and descriptor sets ----

int renderer_create_post_pass(VkRenderPass* out) {
    VkAttachmentDescription a = {};
    a.format = VK_FORMAT_B8G8R8A8_UNORM;
    a.samples = VK_SAMPLE_COUNT_1_BIT;
    // The old contents are not kept, so a draw in this pass has to cover the whole render area.
    a.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Start and end layouts are equal, so the pass does no transition. The caller must bring the
    // image into this layout beforehand and move it on afterwards, as renderer_record_sharpen does
    // with its barriers.
    a.initialLayout = a.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    VkAttachmentReference ref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub = {};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &ref;
    VkRenderPassCreateInfo ci = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    ci.attachmentCount = 1;
    ci.pAttachments = &a;
    ci.subpassCount = 1;
    ci.pSubpasses = &sub;
    if (renderer.vk.vkCreateRenderPass(renderer.device, &ci, 0, out) != VK_SUCCESS) {
        *out = VK_NULL_HANDLE;
        return -1;
    }
    return 0;
}

// Makes one set per image, all from one layout and one pool. After a failure the layout and pool
// made so far stay in the out parameters for the caller to destroy. The count must be above zero,
// because Vulkan does not accept an empty pool.
int renderer_create_post_sets(const renderer_image* const* images, uint32_t count, VkDescriptorSetLayout* layout,
                              VkDescriptorPool* pool, VkDescriptorSet* sets) {
    renderer_vk& vk = renderer.vk;
    VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    li.bindingCount = 1;
    li.pBindings = &renderer_post_binding;
    if (vk.vkCreateDescriptorSetLayout(renderer.device, &li, 0, layout) != VK_SUCCESS) {
        *layout = VK_NULL_HANDLE;
        return -1;
    }
    VkDescriptorPoolSize size = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, count};
    VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // Each set holds one image, so the same count serves as set limit and descriptor limit. Sets
    // are not freed one by one; they go when the pool is destroyed.
    pi.maxSets = count;
    pi.poolSizeCount = 1;
    pi.pPoolSizes = &size;
    if (vk.vkCreateDescriptorPool(renderer.device, &pi, 0, pool) != VK_SUCCESS) {
        *pool = VK_NULL_HANDLE;
        return -1;
    }
    for (uint32_t i = 0; i < count; i++) {
        VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        ai.descriptorPool = *pool;
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = layout;
        if (vk.vkAllocateDescriptorSets(renderer.device, &ai, &sets[i]) != VK_SUCCESS) return -1;
        // The view and the linear_clamp handle are written into the set now, so both must already
        // exist, and a recreated image needs a new set. The image must be in
        // SHADER_READ_ONLY_OPTIMAL whenever a draw samples it.
        VkDescriptorImageInfo image = {renderer.linear_clamp, images[i]->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        w.dstSet = sets[i];
        w.descriptorCount = 1;
        w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        w.pImageInfo = &image;
        vk.vkUpdateDescriptorSets(renderer.device, 1, &w, 0, 0);
    }
    return 0;
}

// ---- samplers and descriptors ----

int renderer_create_sampler(VkFilter filter, VkSamplerMipmapMode mip, VkSamplerAddressMode address, float max_lod,
                            float anisotropy, VkSampler* out) {
    VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    si.magFilter = si.minFilter = filter;
    si.mipmapMode = mip;
    si.addressModeU = si.addressModeV = si.addressModeW = address;
    // minLod stays 0, so a max_lod of 0 pins sampling to the base level whatever the mipmap mode.
    si.maxLod = max_lod;
    // Values of 1 or less turn anisotropic filtering off, which also avoids asking for a device
    // feature that may not be enabled.
    si.anisotropyEnable = anisotropy > 1.0f ? VK_TRUE : VK_FALSE;
    si.maxAnisotropy = anisotropy > 1.0f ? anisotropy : 1.0f;
    si.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    if (renderer.vk.vkCreateSampler(renderer.device, &si, 0, out) != VK_SUCCESS) {
        *out = VK_NULL_HANDLE;
        return -1;
    }
    return 0;
}

int renderer_create_descriptors(void) {
    renderer_vk& vk = renderer.vk;
    const VkSamplerAddressMode edge = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    // The texture sampler repeats and may use mip levels up to 16; the two clamped ones read the
    // base level only. The chain stops at the first failure, and samplers made before it stay in
    // renderer.
    if (renderer_create_sampler(VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR, VK_SAMPLER_ADDRESS_MODE_REPEAT, 16.0f,
                                renderer.anisotropy, &renderer.texture_sampler) ||
        renderer_create_sampler(VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR, edge, 0.0f, 1.0f,
                                &renderer.linear_clamp) ||
        renderer_create_sampler(VK_FILTER_NEAREST, VK_SAMPLER_MIPMAP_MODE_NEAREST, edge, 0.0f, 1.0f,
                                &renderer.nearest_clamp))
        return renderer_fail("vkCreateSampler failed");
    VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    li.bindingCount = 5;
    li.pBindings = renderer_draw_bindings;
    if (vk.vkCreateDescriptorSetLayout(renderer.device, &li, 0, &renderer.set_layout) != VK_SUCCESS) {
        renderer.set_layout = VK_NULL_HANDLE;
        return renderer_fail("vkCreateDescriptorSetLayout failed");
    }
    // Sized for RENDERER_FRAME_SETS full draw sets: four image descriptors for bindings 0 to 3 and
    // one buffer descriptor for binding 4 in each.
    VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4 * RENDERER_FRAME_SETS},
                                     {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, RENDERER_FRAME_SETS}};
    VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pi.maxSets = RENDERER_FRAME_SETS;
    pi.poolSizeCount = 2;
    pi.pPoolSizes = sizes;
    // Every frame slot has a pool of its own, so one slot's sets can be recycled while another
    // slot's are still in use by the GPU. The pools are made without the flag for freeing single
    // sets, so recycling means resetting a whole pool.
    for (int i = 0; i < renderer.slot_count; i++)
        if (vk.vkCreateDescriptorPool(renderer.device, &pi, 0, &renderer.slots[i].pool) != VK_SUCCESS) {
            renderer.slots[i].pool = VK_NULL_HANDLE;
            return renderer_fail("vkCreateDescriptorPool failed");
        }
    return 0;
}

// ---- pipelines ----

int renderer_create_pipeline_layout(VkDescriptorSetLayout set_layout, uint32_t push_bytes, VkPipelineLayout* out) {
    // The range starts at offset 0 and belongs to the fragment stage alone, so vkCmdPushConstants
    // must name exactly that stage. push_bytes must be a non-zero multiple of 4.
    VkPushConstantRange range = {VK_SHADER_STAGE_FRAGMENT_BIT, 0, push_bytes};
    VkPipelineLayoutCreateInfo li = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    li.setLayoutCount = 1;
    li.pSetLayouts = &set_layout;
    li.pushConstantRangeCount = 1;
    li.pPushConstantRanges = &range;
    if (renderer.vk.vkCreatePipelineLayout(renderer.device, &li, 0, out) != VK_SUCCESS) {
        *out = VK_NULL_HANDLE;
        return renderer_fail("vkCreatePipelineLayout failed");
    }
    return 0;
}

// What differs between the draw pipelines and the full-screen ones; the rest
// (triangle lists, fill, line width 1, dynamic viewport and scissor, one
// colour attachment, subpass 0) is common.
struct renderer_pipeline_parts {
    VkShaderModule vertex, fragment;
    // Applied to the fragment stage; null leaves the shader's default constants in place.
    const VkSpecializationInfo* spec;
    const VkPipelineVertexInputStateCreateInfo* input;
    VkCullModeFlags cull;
    int depth_clamp;
    // Must equal the sample count of the colour and depth attachments in pass.
    int samples;
    VkPipelineDepthStencilStateCreateInfo depth;
    VkPipelineColorBlendAttachmentState blend;
    // Non-zero makes the blend constants dynamic, and they must then be set in the command buffer
    // before a draw that uses them.
    int blend_constants;
    VkPipelineLayout layout;
    VkRenderPass pass;
};

// Turns the parts into one pipeline and stores the Vulkan result for the caller to report. The
// structures behind spec and input are only read during the call, so callers can keep them on the
// stack. Nothing is cached here.
static VkPipeline renderer_build_pipeline(const renderer_pipeline_parts& p, VkResult* result) {
    VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                                 {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = p.vertex;
    stages[0].pName = "main";
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = p.fragment;
    stages[1].pName = "main";
    stages[1].pSpecializationInfo = p.spec;
    VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // The counts are fixed but the rectangles are not given, because both are dynamic; every
    // command buffer has to set them before drawing.
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.depthClampEnable = p.depth_clamp ? VK_TRUE : VK_FALSE;
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = p.cull;
    rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = (VkSampleCountFlagBits)p.samples;
    VkPipelineColorBlendStateCreateInfo cb = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1;
    cb.pAttachments = &p.blend;
    VkDynamicState dyn[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_BLEND_CONSTANTS};
    VkPipelineDynamicStateCreateInfo dy = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    // Blend constants come last in the array so that a count of 2 leaves them out.
    dy.dynamicStateCount = p.blend_constants ? 3 : 2;
    dy.pDynamicStates = dyn;
    VkGraphicsPipelineCreateInfo pi = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    pi.stageCount = 2;
    pi.pStages = stages;
    pi.pVertexInputState = p.input;
    pi.pInputAssemblyState = &ia;
    pi.pViewportState = &vp;
    pi.pRasterizationState = &rs;
    pi.pMultisampleState = &ms;
    pi.pDepthStencilState = &p.depth;
    pi.pColorBlendState = &cb;
    pi.pDynamicState = &dy;
    pi.layout = p.layout;
    pi.renderPass = p.pass;
    VkPipeline pipeline = VK_NULL_HANDLE;
    *result = renderer.vk.vkCreateGraphicsPipelines(renderer.device, VK_NULL_HANDLE, 1, &pi, 0, &pipeline);
    return *result == VK_SUCCESS ? pipeline : VK_NULL_HANDLE;
}

VkPipeline renderer_create_pipeline(uint32_t key, uint32_t variant) {
    // The cast must come before the shift, since a 32-bit value cannot be shifted by 32. Key 5
    // with variant 2 becomes 0x200000005, so no two pairs share an entry.
    const uint64_t cache_key = ((uint64_t)variant << 32) | key;
    auto hit = renderer_pipelines.find(cache_key);
    // A hit can be null, meaning that an earlier creation failed; it is returned without a second
    // report.
    if (hit != renderer_pipelines.end()) return hit->second;
    // The layout is shared by all draw pipelines and built on the first miss. Returns from here
    // down to the build happen before anything is cached, so a missing layout, pass or module is
    // tried again on the next call.
    if (!renderer.pipeline_layout &&
        renderer_create_pipeline_layout(renderer.set_layout, RENDERER_DRAW_PUSH_BYTES, &renderer.pipeline_layout))
        return VK_NULL_HANDLE;
    // Bits 25 and 26 choose the target: 0 is the main pass, 1 and 2 pick the offscreen pass of
    // that index, and 3 picks offscreen pass 0.
    const uint32_t kind = (key >> 25) & 3;
    VkRenderPass pass = kind ? renderer.offscreen_pass[kind < 3 ? kind : 0] : renderer.render_pass;
    if (kind && !pass) {
        renderer_fail("no offscreen render pass");
        return VK_NULL_HANDLE;
    }
    renderer_pipeline_parts p = {};
    p.vertex = renderer_shader_module(0);
    p.fragment = renderer_shader_module(1);
    if (!p.vertex || !p.fragment) return VK_NULL_HANDLE;
    VkSpecializationMapEntry entries[RENDERER_SPEC_WORDS];
    // Constant id i reads the 4-byte word at offset 4 * i, so id 3 reads bytes 12 to 15 of the
    // program block.
    for (uint32_t i = 0; i < RENDERER_SPEC_WORDS; i++) entries[i] = {i, 4 * i, 4};
    VkSpecializationInfo spec = {RENDERER_SPEC_WORDS, entries, 4 * RENDERER_SPEC_WORDS, renderer_program_block(variant)};
    p.spec = &spec;
    VkVertexInputBindingDescription binding = {0, sizeof(frame_vertex), VK_VERTEX_INPUT_RATE_VERTEX};
    VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vi.vertexBindingDescriptionCount = 1;
    vi.pVertexBindingDescriptions = &binding;
    vi.vertexAttributeDescriptionCount = 8;
    vi.pVertexAttributeDescriptions = renderer_vertex_attributes;
    p.input = &vi;
    // Bit 23 culls front faces and bit 24 back faces. With neither set nothing is culled; with
    // both, no triangle is drawn.
    p.cull = ((key >> 23) & 1 ? VK_CULL_MODE_FRONT_BIT : 0) | ((key >> 24) & 1 ? VK_CULL_MODE_BACK_BIT : 0);
    p.depth_clamp = renderer.depth_clamp;
    // Offscreen targets are single-sampled whatever the main pass uses.
    p.samples = kind ? 1 : renderer.samples;
    p.depth = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    p.depth.depthTestEnable = (key >> 18) & 1;
    p.depth.depthWriteEnable = (key >> 19) & 1;
    p.depth.depthCompareOp = (VkCompareOp)((key >> 20) & 7);
    p.blend.blendEnable = (key >> 13) & 1;
    // Bits 0 to 17 hold the blend state: source factor, destination factor, operation, enable and
    // write mask. Key 254182 gives 6 (source alpha), 7 (one minus source alpha), operation 0
    // (add), blending on and mask 15. The fields are cast straight to Vulkan enums, so the key
    // must already carry Vulkan's numbering.
    p.blend.srcColorBlendFactor = p.blend.srcAlphaBlendFactor = (VkBlendFactor)(key & 31);
    p.blend.dstColorBlendFactor = p.blend.dstAlphaBlendFactor = (VkBlendFactor)((key >> 5) & 31);
    p.blend.colorBlendOp = p.blend.alphaBlendOp = (VkBlendOp)((key >> 10) & 7);
    p.blend.colorWriteMask = (key >> 14) & 15;
    p.blend_constants = 1;
    p.layout = renderer.pipeline_layout;
    p.pass = pass;
    VkResult r;
    VkPipeline pipeline = renderer_build_pipeline(p, &r);
    if (!pipeline) renderer_fail("vkCreateGraphicsPipelines failed (%d)", (int)r);
    // Stored even when null, which is what keeps a failing combination from being compiled again
    // at each draw.
    renderer_pipelines[cache_key] = pipeline;
    return pipeline;
}

// The result is not put in the cache, so the caller owns it and must destroy it. A failure returns
// null without a report.
VkPipeline renderer_create_fullscreen_pipeline(VkShaderModule vertex, VkShaderModule fragment, VkPipelineLayout layout,
                                               VkRenderPass pass, int samples, int blend) {
    renderer_pipeline_parts p = {};
    p.vertex = vertex;
    p.fragment = fragment;
    // No bindings or attributes are declared, so the vertex shader has to derive its positions
    // from the vertex index.
    VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    p.input = &vi;
    p.cull = VK_CULL_MODE_NONE;
    p.samples = samples;
    // Every other field stays zero, which turns depth testing and writing off, so the pass neither
    // needs nor changes depth.
    p.depth = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    if (blend) {
        p.blend.blendEnable = VK_TRUE;
        p.blend.srcColorBlendFactor = p.blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
        p.blend.dstColorBlendFactor = p.blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        // Alpha is masked out, so blending over a picture leaves its alpha channel as it was.
        p.blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT;
    } else {
        p.blend.colorWriteMask = 15;
    }
    p.layout = layout;
    p.pass = pass;
    VkResult r;
    return renderer_build_pipeline(p, &r);
}

// Builds the default state's pipelines, with depth 0 and 1, ahead of the first draw that needs
// them. The set layout and the render pass must exist by then.
int renderer_warm_pipelines(void) {
    render_state state;
    render_state_defaults(&state);
    combiner_program program;
    renderer_program_default(&program);
    uint32_t variant = renderer_program_variant(&program, 0);
    for (int depth = 0; depth < 2; depth++)
        if (!renderer_create_pipeline(renderer_state_to_vulkan(&state, depth), variant)) return -1;
    return 0;
}

// Counts usable pipelines only; cached failures are skipped.
uint32_t renderer_pipeline_count(void) {
    uint32_t n = 0;
    for (auto& p : renderer_pipelines) n += p.second != VK_NULL_HANDLE;
    return n;
}

// The GPU must have finished with these pipelines. The map is cleared and each handle nulled, so a
// second call does nothing and a later renderer_create_pipeline starts afresh.
void renderer_pipelines_destroy(void) {
    renderer_vk& vk = renderer.vk;
    for (auto& p : renderer_pipelines)
        if (p.second) vk.vkDestroyPipeline(renderer.device, p.second, 0);
    renderer_pipelines.clear();
    if (renderer.pipeline_layout) vk.vkDestroyPipelineLayout(renderer.device, renderer.pipeline_layout, 0);
    renderer.pipeline_layout = VK_NULL_HANDLE;
    for (VkShaderModule& m : renderer.modules) {
        if (m) vk.vkDestroyShaderModule(renderer.device, m, 0);
        m = VK_NULL_HANDLE;
    }
}
