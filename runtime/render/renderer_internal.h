// The renderer's shared state and the helpers its files call each other by.
// Only files of runtime/render (and the renderer's tests) include this.
//
// One static record, `renderer`, holds everything; renderer_shutdown returns
// it field by field to its initial values (renderer_state_reset). The device
// being non-null means the renderer is up.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <vulkan/vulkan_core.h>

#include "render/renderer.h"

// Vulkan structures are written as {sType} with the rest zero, then filled.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// Entry points reached through vkGetInstanceProcAddr (instance level) and
// vkGetDeviceProcAddr (device level); each null until looked up.
#define RENDERER_INSTANCE_REQUIRED(X)                                                                     \
    X(vkDestroyInstance) X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceProperties)                    \
    X(vkGetPhysicalDeviceQueueFamilyProperties) X(vkGetPhysicalDeviceMemoryProperties)                     \
    X(vkGetPhysicalDeviceFormatProperties) X(vkGetPhysicalDeviceFeatures) X(vkCreateDevice)                \
    X(vkGetDeviceProcAddr)
#define RENDERER_INSTANCE_SURFACE(X)                                                                      \
    X(vkGetPhysicalDeviceSurfaceSupportKHR) X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)                   \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR) X(vkGetPhysicalDeviceSurfacePresentModesKHR)                   \
    X(vkDestroySurfaceKHR) X(vkEnumerateDeviceExtensionProperties)
#define RENDERER_DEVICE_REQUIRED(X)                                                                       \
    X(vkDestroyDevice) X(vkGetDeviceQueue) X(vkDeviceWaitIdle) X(vkCreateImage) X(vkDestroyImage)          \
    X(vkGetImageMemoryRequirements) X(vkBindImageMemory) X(vkCreateImageView) X(vkDestroyImageView)        \
    X(vkCreateBuffer) X(vkDestroyBuffer) X(vkGetBufferMemoryRequirements) X(vkBindBufferMemory)            \
    X(vkAllocateMemory) X(vkFreeMemory) X(vkMapMemory) X(vkUnmapMemory) X(vkCreateRenderPass)              \
    X(vkDestroyRenderPass) X(vkCreateFramebuffer) X(vkDestroyFramebuffer) X(vkCreateCommandPool)           \
    X(vkDestroyCommandPool) X(vkAllocateCommandBuffers) X(vkResetCommandBuffer) X(vkBeginCommandBuffer)    \
    X(vkEndCommandBuffer) X(vkCmdPipelineBarrier) X(vkCmdCopyBufferToImage) X(vkCmdCopyImageToBuffer)      \
    X(vkCmdBeginRenderPass) X(vkCmdEndRenderPass) X(vkCmdClearAttachments) X(vkQueueSubmit)                \
    X(vkCreateFence) X(vkDestroyFence) X(vkWaitForFences) X(vkResetFences) X(vkCreateShaderModule)         \
    X(vkDestroyShaderModule) X(vkCreatePipelineLayout) X(vkDestroyPipelineLayout)                          \
    X(vkCreateGraphicsPipelines) X(vkDestroyPipeline) X(vkCmdBindPipeline) X(vkCmdBindVertexBuffers)       \
    X(vkCmdBindIndexBuffer) X(vkCmdSetViewport) X(vkCmdSetScissor) X(vkCmdSetBlendConstants)               \
    X(vkCmdDrawIndexed) X(vkCmdDraw) X(vkCmdCopyImage) X(vkCreateSampler) X(vkDestroySampler)              \
    X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout) X(vkCreateDescriptorPool)               \
    X(vkDestroyDescriptorPool) X(vkResetDescriptorPool) X(vkAllocateDescriptorSets)                        \
    X(vkUpdateDescriptorSets) X(vkCmdBindDescriptorSets) X(vkCmdPushConstants) X(vkCmdBlitImage)           \
    X(vkCmdClearColorImage) X(vkCmdClearDepthStencilImage) X(vkCreateSemaphore) X(vkDestroySemaphore)
#define RENDERER_DEVICE_SWAPCHAIN(X)                                                                      \
    X(vkCreateSwapchainKHR) X(vkDestroySwapchainKHR) X(vkGetSwapchainImagesKHR) X(vkAcquireNextImageKHR)   \
    X(vkQueuePresentKHR)

struct renderer_vk {
    PFN_vkCreateInstance vkCreateInstance;
#define RENDERER_DECLARE(name) PFN_##name name;
    RENDERER_INSTANCE_REQUIRED(RENDERER_DECLARE)
    RENDERER_INSTANCE_SURFACE(RENDERER_DECLARE)
    RENDERER_DEVICE_REQUIRED(RENDERER_DECLARE)
    RENDERER_DEVICE_SWAPCHAIN(RENDERER_DECLARE)
#undef RENDERER_DECLARE
};

struct renderer_image {
    VkImage image;
    VkDeviceMemory memory;
    VkImageView view;
};

struct renderer_host_buffer {
    VkBuffer buffer;
    VkDeviceMemory memory;
    void* mapped;
    uint64_t size;
};

struct frame_slot {
    VkCommandBuffer cmd;
    VkFence fence;
    int submitted;
    VkSemaphore acquire;               // swapchain only
    VkDescriptorPool pool;
    renderer_host_buffer upload;       // guest back buffer, width x height x 4
    renderer_host_buffer geometry;     // vertices, then indices at a 256-byte boundary
    renderer_host_buffer programs;     // the frame's program table
};

enum { RENDERER_MAX_SLOTS = 3, RENDERER_MAX_SWAPCHAIN_IMAGES = 16 };
// Descriptor sets of one frame (a slot's pool holds this many, four images
// and the program table each): draws with more distinct texture
// combinations than this in a frame are skipped.
enum { RENDERER_FRAME_SETS = 4096 };

// Six SPIR-V modules: 0 draw vertex, 1 combiner fragment, 2 full-screen
// triangle, 3 sharpening, 4 blur, 5 HUD glass panel.
enum { RENDERER_MODULES = 6 };

// One queued operation of a frame (35 words). Words 20-23 are the 16 bytes
// pushed as the combiner shader's Draw constants.
struct render_op {
    uint32_t type;            // 0 clear, 1 draw, 2 HUD glass panel
    uint32_t colour_target;
    uint32_t depth_target;
    uint32_t clear_flags;     // bit 0 colour, bit 1 depth
    uint32_t clear_colour;
    float clear_depth;
    float viewport[6];
    uint32_t uses_depth;
    uint32_t first_index;
    uint32_t index_count;
    uint32_t vertex_offset;
    uint32_t textures[4];
    uint32_t alpha_func;
    uint32_t alpha_ref;
    uint32_t program;
    uint32_t zero;
    uint32_t pipeline_key;    // including the target kind
    uint32_t variant;
    uint32_t blend_colour;
    renderer_panel panel;     // HUD glass panels only
};
static_assert(sizeof(render_op) == 140, "render_op is 35 words");

// Push constants of the draw pipelines (words 20-23 of a render_op), of
// sharpening (the float peak), and of the blur and glass passes, which share
// one 64-byte range.
enum { RENDERER_DRAW_PUSH_BYTES = 16, RENDERER_SHARPEN_PUSH_BYTES = 16, RENDERER_GLASS_PUSH_BYTES = 64 };
struct renderer_blur_push {
    int32_t lim[4];           // region x0, y0, x1 - 1, y1 - 1
    int32_t dir[2];
    int32_t radius;
    float sigma;
};
struct renderer_glass_push {
    float box[4];             // x0, y0, x1, y1 in internal pixels
    float tint[4];
    float rim[4];
    float corner;
    float rim_w;
};
static_assert(sizeof(renderer_blur_push) <= RENDERER_GLASS_PUSH_BYTES, "blur push constants fit the range");
static_assert(sizeof(renderer_glass_push) <= RENDERER_GLASS_PUSH_BYTES, "glass push constants fit the range");

// The vertex input of a draw (frame_vertex, one binding, stride 92) and the
// draw descriptor-set layout (bindings 0-3 images, 4 the program table).
extern const VkVertexInputAttributeDescription renderer_vertex_attributes[8];
extern const VkDescriptorSetLayoutBinding renderer_draw_bindings[5];
extern const VkDescriptorSetLayoutBinding renderer_post_binding;   // binding 0: the picture

// The guest back buffer's image as a stage texture (inside the renderer only).
enum { RENDERER_BACK_BUFFER_HANDLE = 0xFFFF };

struct renderer_state {
    // loader and instance
    void* module;                      // libvulkan.so.1; stays loaded across shutdowns
    PFN_vkGetInstanceProcAddr get_instance_proc;
    VkInstance instance;
    VkPhysicalDevice physical;
    VkPhysicalDeviceMemoryProperties memory_properties;
    renderer_vk vk;
    int cpu_device;                    // the device type is CPU: budgets capped

    // device
    VkDevice device;
    VkQueue queue;
    uint32_t queue_family;
    int depth_clamp;
    int bc_textures;
    int samples;
    float anisotropy;
    VkFormat depth_format;
    VkFormat shadow_format;            // VK_FORMAT_UNDEFINED: no shadow maps
    uint32_t max_image_side;

    // sizes
    int32_t target_width, target_height;
    int32_t output_width, output_height;
    int32_t internal_width, internal_height;
    int32_t supersample;
    int internal_is_target;
    int own_back_buffer;

    // frame images
    renderer_image colour, depth, msaa_colour, back_buffer;
    renderer_image chain[2];
    int chain_count;
    VkRenderPass render_pass;
    VkFramebuffer framebuffer;

    // frame slots
    frame_slot slots[RENDERER_MAX_SLOTS];
    int slot_count;
    int slot;
    VkCommandPool command_pool;
    VkCommandBuffer one_shot;
    VkFence one_shot_fence;
    renderer_host_buffer readback;

    // descriptors and pipelines (created at bring-up, pipelines on first use)
    VkSampler texture_sampler, linear_clamp, nearest_clamp, border_sampler;
    VkSampler border_depth_sampler;    // depth surfaces: nearest (depth is not filterable everywhere)
    VkDescriptorSetLayout set_layout;
    VkPipelineLayout pipeline_layout;
    VkShaderModule modules[RENDERER_MODULES];
    VkRenderPass offscreen_pass[3];    // kinds 1 and 2
    int shadow_scale;                  // the options in effect since bring-up (scale 1-4)
    int shadow_soft;
    renderer_image default_texture;

    // sharpening
    int sharpen;                       // level in effect, 0 off
    renderer_image sharpen_image;
    VkRenderPass sharpen_pass;
    VkFramebuffer sharpen_framebuffer;
    VkDescriptorPool sharpen_pool;
    VkDescriptorSetLayout sharpen_set_layout;
    VkDescriptorSet sharpen_set;
    VkPipelineLayout sharpen_layout;
    VkPipeline sharpen_pipeline;

    // HUD glass (made on the first frame with a panel; a failure leaves glass off)
    int glass_tried;
    int glass;                         // the objects exist
    renderer_image glass_image[2];     // A (copy of the frame, then blurred), B (half-blurred)
    VkRenderPass blur_pass;
    VkFramebuffer glass_framebuffer[2];
    VkDescriptorSetLayout glass_set_layout;
    VkDescriptorPool glass_pool;
    VkDescriptorSet glass_set[2];      // sampling A, B
    VkPipelineLayout glass_layout;
    VkPipeline blur_pipeline;
    VkPipeline panel_pipeline;
    VkRenderPass render_pass_glass;    // variant 1: the frame stored for a panel
    VkRenderPass render_pass_resume;   // variant 2: the frame loaded after a panel
    uint32_t glass_panels;             // drawn by the last recording

    // swapchain
    VkSurfaceKHR surface;
    VkSwapchainKHR swapchain;
    VkExtent2D swapchain_extent;
    VkFormat swapchain_format;
    VkPresentModeKHR swapchain_mode;
    uint32_t swapchain_image_count;
    VkImage swapchain_images[RENDERER_MAX_SWAPCHAIN_IMAGES];
    VkSemaphore image_semaphores[RENDERER_MAX_SWAPCHAIN_IMAGES];   // render finished, one per image
    uint32_t image_semaphore_count;
    int recreate;
    int window_extensions;             // the instance was made with the window's extensions

    // texts
    char last_error[256];
    char device_name[288];
    char present_note[96];

    // timings
    float timings[4];
    double gpu_wait_ms;
};

extern renderer_state renderer;
extern renderer_options renderer_opts;

// ---- failure text ----
int renderer_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));   // sets the text, returns -1

// ---- pure choices of the bring-up (tested with tables) ----
struct renderer_device_candidate {
    uint32_t type;                     // VkPhysicalDeviceType
    int has_swapchain;                 // offers VK_KHR_swapchain
    int graphics_family;               // first family with the graphics bit, -1 none
    int present_family;                // first graphics family that can present to the surface, -1 none
};
// Picks a device in up to four passes; returns its index or -1, with the
// queue family and the pass (0-3) it was found in. *gave_up_surface is set
// when a surface existed but no device could present to it.
int renderer_choose_device(const renderer_device_candidate* list, int count, int have_surface, int* family,
                           int* pass, int* gave_up_surface);
int renderer_choose_samples(int option, uint32_t colour_counts, uint32_t depth_counts);
int renderer_choose_supersample(int option, int32_t width, int32_t height, uint32_t max_side);
int renderer_choose_slot_count(int option);
// Bytes of the frame images at an internal size of the output times factor,
// and the factor halved until they fit a budget (CPU devices).
uint64_t renderer_frame_image_bytes(int32_t width, int32_t height, int factor, int samples);
int renderer_cap_supersample(int factor, int32_t width, int32_t height, int samples, uint64_t budget);
void renderer_split_version(uint32_t vendor, uint32_t version, uint32_t* major, uint32_t* minor, uint32_t* patch);

// ---- objects ----
int renderer_create_host_buffer(uint64_t size, VkBufferUsageFlags usage, int prefer_cached, renderer_host_buffer* out);
void renderer_destroy_host_buffer(renderer_host_buffer* b);
int renderer_create_image(VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect, uint32_t width,
                          uint32_t height, uint32_t levels, int samples, uint64_t* allocation, renderer_image* out);
void renderer_destroy_image(renderer_image* image);
int renderer_wait_frame_slot(void);
// Submits the current slot's ended command buffer on its fence; with
// semaphores it waits for `wait` before its transfers and signals `signal`.
int renderer_submit_slot(VkSemaphore wait, VkSemaphore signal);
// One-shot command buffer: begin, then end + submit + wait (5 s).
int renderer_one_shot_begin(void);
int renderer_one_shot_submit(void);
void renderer_image_barrier(VkCommandBuffer cmd, VkImage image, VkImageAspectFlags aspect, VkImageLayout from,
                            VkImageLayout to, VkAccessFlags src_access, VkAccessFlags dst_access,
                            VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage);

// ---- bring-up steps in their own files ----
int renderer_create_framebuffers(void);       // renderer_pipeline.cpp
int renderer_create_render_pass(int variant, VkRenderPass* out);
int renderer_create_framebuffer(VkRenderPass pass, const VkImageView* views, uint32_t count, uint32_t width,
                                uint32_t height, VkFramebuffer* out);
int renderer_create_descriptors(void);
int renderer_create_sampler(VkFilter filter, VkSamplerMipmapMode mip, VkSamplerAddressMode address, float max_lod,
                            float anisotropy, VkSampler* out);
int renderer_warm_pipelines(void);
VkPipeline renderer_create_pipeline(uint32_t key, uint32_t variant);
int renderer_create_pipeline_layout(VkDescriptorSetLayout set_layout, uint32_t push_bytes, VkPipelineLayout* out);
VkPipeline renderer_create_fullscreen_pipeline(VkShaderModule vertex, VkShaderModule fragment, VkPipelineLayout layout,
                                               VkRenderPass pass, int samples, int blend);
VkShaderModule renderer_shader_module(int index);
const uint32_t* renderer_shader_code(int index, size_t* bytes);
uint32_t renderer_pipeline_count(void);
void renderer_pipelines_destroy(void);
int renderer_create_default_texture(void);     // renderer_texture.cpp
uint32_t renderer_texture_valid_handle(uint32_t handle);
void renderer_texture_drop_rule(void);
void renderer_textures_destroy(void);
// What a stage bound to handle samples: the default texture, a cached
// texture, the guest back buffer or an offscreen surface; -1 when there is
// no image to bind (the draw is skipped).
int renderer_stage_image(uint32_t handle, VkDescriptorImageInfo* out);
uint64_t renderer_texture_budget(void);       // in effect (CPU devices capped)
uint32_t renderer_texture_max_levels(uint32_t width, uint32_t height);
uint32_t renderer_texture_failure_count(void);
void renderer_texture_force_no_bc(int on);     // test seam: as if without BC
// A frame's replay of one op inside an open render pass, with what the pass
// has bound so far (renderer_frame.cpp).
struct renderer_pass_memory {
    VkPipeline pipeline;
    VkDescriptorSet set;
    uint32_t blend_colour;
    int buffers_bound;
};
void renderer_replay_ops(VkCommandBuffer cmd, const render_op& op, renderer_pass_memory* m, float sx, float sy,
                         uint32_t target_w, uint32_t target_h);
// The post passes' shared pieces (renderer_pipeline.cpp): a render pass of
// one B8G8R8A8 colour attachment (not loaded, stored, in colour-attachment
// layout), and one descriptor set per image (binding 0, the linear clamp
// sampler, shader-read-only layout) with their layout and pool.
int renderer_create_post_pass(VkRenderPass* out);
int renderer_create_post_sets(const renderer_image* const* images, uint32_t count, VkDescriptorSetLayout* layout,
                              VkDescriptorPool* pool, VkDescriptorSet* sets);
int renderer_create_sharpen(void);             // renderer_sharpen.cpp
void renderer_destroy_sharpen(void);
void renderer_record_sharpen(VkCommandBuffer cmd, const renderer_image* picture);
float renderer_sharpen_peak(int level);
int renderer_create_glass(void);               // renderer_glass.cpp
void renderer_destroy_glass(void);
// One blur pass into glass image `target` (0 A, 1 B) from the other one.
void renderer_record_glass(VkCommandBuffer cmd, int target, const renderer_blur_push& push);
// A panel inside the frame's pass: ends it, blurs what lies under the panel,
// and resumes the pass (variant 2) with the panel drawn. 1 when the pass was
// resumed (what the pass had bound is gone), 0 when the panel is empty.
int renderer_glass_panel(VkCommandBuffer cmd, const render_op& op, float sx, float sy);
// The panel's rectangle in internal pixels and its blur (pure).
struct renderer_glass_geometry {
    int32_t x0, y0, x1, y1;            // the panel, clipped to the internal size
    int32_t radius;                    // 1-64
    int32_t rx0, ry0, rx1, ry1;        // the blur region: the panel grown by the radius, clipped
    float sigma;
};
int renderer_glass_geometry_of(const renderer_panel& panel, float sx, float sy, int32_t width, int32_t height,
                               renderer_glass_geometry* out);   // 0 when the panel is empty
// Begins the frame's own pass (variant 0, 1 or 2) over the internal size.
void renderer_begin_main_pass(VkCommandBuffer cmd, VkRenderPass pass);
int renderer_create_swapchain(void);           // renderer_swapchain.cpp
void renderer_destroy_swapchain(void);
// The swapchain's pure choices. Surface formats in order of preference
// (each only when the device can blit to it: bit i of blit_mask); the
// index into offered, or -1.
enum { RENDERER_SURFACE_FORMATS = 5 };
VkFormat renderer_surface_format_preference(int i);
int renderer_choose_surface_format(const VkSurfaceFormatKHR* offered, uint32_t count, uint32_t blit_mask);
const char* renderer_surface_format_name(VkFormat format);
// Option 1 fifo, 3 immediate, 0 and 2 mailbox; FIFO when the surface lacks it.
VkPresentModeKHR renderer_choose_present_mode(int option, const VkPresentModeKHR* offered, uint32_t count);
const char* renderer_present_mode_text(VkPresentModeKHR mode);
uint32_t renderer_swapchain_image_count(uint32_t min_count, uint32_t max_count);
VkCompositeAlphaFlagBitsKHR renderer_choose_composite_alpha(VkCompositeAlphaFlagsKHR supported);
// The letterbox of an ow x oh picture in a w x h image, as blit corners.
void renderer_swapchain_blit_rect(int32_t ow, int32_t oh, uint32_t w, uint32_t h, VkOffset3D out[2]);
int renderer_record_frame(void);               // renderer_frame.cpp
void renderer_frame_lists_clear(void);
// The picture that leaves a frame (transfer-source layout): the sharpening
// output, else the downsampled one (the last downsampling image, else the
// main colour image).
const renderer_image* renderer_final_picture(void);
const renderer_image* renderer_downsampled_picture(void);

// ---- offscreen surfaces (renderer_offscreen.cpp) ----
// Handles: the 1-based surface number with bit 15 set.
enum { RENDERER_SURFACE_BIT = 0x8000, RENDERER_MAX_SURFACES = 64 };
int renderer_create_offscreen_pass(void);
void renderer_offscreen_destroy(void);
int renderer_offscreen_kind(uint32_t handle);   // 0-2, or -1 when not a surface
// 0 the frame, 1 an offscreen pass with 16-bit depth, 2 one whose depth
// surface has the shadow-map format (bits 25-26 of the pipeline key).
uint32_t renderer_offscreen_target_kind(uint32_t colour, uint32_t depth);
// The SHADOW specialisation word of a draw with these stage handles.
uint32_t renderer_offscreen_shadow_word(const uint32_t* textures, uint32_t shadow_func);
int renderer_offscreen_stage_image(uint32_t handle, VkDescriptorImageInfo* out);   // 0 when a surface
// Before the frame's command buffer: a framebuffer for every target pair of
// the ops; then, recorded first in it, the ops drawn into them.
void renderer_offscreen_prepare(const render_op* ops, size_t count);
void renderer_record_offscreen(VkCommandBuffer cmd, const render_op* ops, size_t count);

// ---- programs (combiner.cpp) ----
// renderer_pack_colour's inverse: red, green, blue and alpha in 0-1.
void renderer_unpack_colour(uint32_t colour, float out[4]);
void renderer_program_tables_clear(int blocks_too);
const combiner_program* renderer_program_table(uint32_t* count);
const uint32_t* renderer_program_block(uint32_t index);
void renderer_program_block_make(const combiner_program* program, uint32_t shadow, uint32_t* out);
// Test seam: replaces the 64-bit hash of both tables (null restores FNV-1a).
typedef uint64_t (*renderer_hash_fn)(const uint32_t* words, uint32_t count);
void renderer_program_hash_seam(renderer_hash_fn fn);
// Vulkan codes of the translation (also part of the pipeline key).
uint32_t renderer_blend_factor(uint32_t value, int destination);
uint32_t renderer_blend_op(uint32_t value);
uint32_t renderer_compare_op(uint32_t value);
