// Renderer bring-up and tear-down, host buffers, frame-slot pacing and the
// read-back end of a frame.
//
// renderer_init runs its steps in a fixed order; the first that fails sets
// the last error, tears down whatever was made (renderer_shutdown keeps the
// text) and returns -1. Losing only the window surface never fails bring-up:
// the renderer then runs offscreen and frames are read back.
//
// In a 32-bit process a CPU device's memory is process memory, so on such a
// device the largest image side is capped at RENDERER_CPU_MAX_SIDE and the
// frame images (main colour, depth and multisampled colour at the internal
// size) at RENDERER_CPU_FRAME_BYTES: the supersample factor halves until
// both fit.
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "core/host.h"
#include "render/renderer_internal.h"

enum { RENDERER_CPU_MAX_SIDE = 4096 };
// 256 MiB, or 268,435,456 bytes.
static const uint64_t RENDERER_CPU_FRAME_BYTES = 256ull << 20;
// Five seconds, the limit for each fence wait here. A wait that runs out returns VK_TIMEOUT, which
// the callers report as a failure.
static const uint64_t RENDERER_WAIT_NS = 5000000000ull;
static const char* const RENDERER_LOADER = "libvulkan.so.1";

renderer_state renderer;
// Kept apart from renderer so that renderer_state_reset leaves the options alone; they carry over
// from a shutdown to the next renderer_init.
renderer_options renderer_opts = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Every field back to its initial value; the loader stays loaded.
static void renderer_state_reset(void) {
    // The loader handle, its entry point and the last error are set aside, because the memset
    // below clears the whole structure.
    void* module = renderer.module;
    PFN_vkGetInstanceProcAddr gipa = renderer.get_instance_proc;
    char error[sizeof renderer.last_error];
    memcpy(error, renderer.last_error, sizeof error);
    // Nothing is released here. Any handle still held at this point is lost, so renderer_shutdown
    // destroys everything first.
    memset(&renderer, 0, sizeof renderer);
    renderer.module = module;
    renderer.get_instance_proc = gipa;
    memcpy(renderer.last_error, error, sizeof error);
    // Fields whose neutral value is not zero. Accessors such as renderer_samples return them while
    // there is no device.
    renderer.samples = 1;
    renderer.anisotropy = 1.0f;
    renderer.supersample = 1;
    renderer.slot_count = 1;
    renderer.swapchain_mode = VK_PRESENT_MODE_FIFO_KHR;
    renderer.max_image_side = 4096;
}

namespace {
// Applies those defaults during static initialization, so the accessors are right even if
// renderer_init is never called. It has to stand after the definition of renderer, since objects
// in one source file are initialized in order.
struct renderer_static_init {
    renderer_static_init() { renderer_state_reset(); }
} renderer_static_init_instance;
}  // namespace

// Always returns -1, so a step can report and leave in one statement. The arguments must not point
// into renderer.last_error, because the text is written directly over it.
int renderer_fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(renderer.last_error, sizeof renderer.last_error, format, args);
    va_end(args);
    return -1;
}

// ---- pure choices ----

int renderer_choose_device(const renderer_device_candidate* list, int count, int have_surface, int* family,
                           int* pass, int* gave_up_surface) {
    *gave_up_surface = 0;
    // Four passes from best to worst: a discrete GPU that can present, any device that can
    // present, a discrete GPU with graphics only, any device with graphics. An integrated GPU that
    // can present thus beats a discrete one that cannot. Within a pass the first device listed
    // wins.
    for (int p = 0; p < 4; p++) {
        // Without a surface the two presenting passes have nothing to test.
        if (p < 2 && !have_surface) continue;
        if (p == 2 && have_surface) {
            *gave_up_surface = 1;
            // No device could present, so the search goes on for offscreen use. The caller learns
            // of it through gave_up_surface, even if no device is found after all.
            have_surface = 0;
        }
        for (int i = 0; i < count; i++) {
            const renderer_device_candidate& d = list[i];
            if ((p == 0 || p == 2) && d.type != VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) continue;
            // Presenting needs both the swapchain extension and a family that reaches the surface;
            // -1 stands for no usable family.
            int f = p < 2 ? (d.has_swapchain ? d.present_family : -1) : d.graphics_family;
            if (f < 0) continue;
            *family = f;
            *pass = p;
            return i;
        }
    }
    // Here family and pass have not been written.
    return -1;
}

// Picks the largest power of two that is at most option and is supported for both colour and
// depth. Option 8 with colour mask 15 and depth mask 7 gives 4.
int renderer_choose_samples(int option, uint32_t colour_counts, uint32_t depth_counts) {
    int chosen = 1;
    if (option < 2) return 1;
    // Vulkan's sample flags have the value of their count, so n serves as its own mask bit. The
    // loop does not stop at an unsupported count, so a gap in the masks does not hide a larger
    // one.
    for (int n = 2; n <= 64; n *= 2)
        if (n <= option && (colour_counts & (uint32_t)n) && (depth_counts & (uint32_t)n)) chosen = n;
    return chosen;
}

int renderer_choose_supersample(int option, int32_t width, int32_t height, uint32_t max_side) {
    // Options below 2 mean 1, 2 and 3 mean 2, and anything larger means 4. At 1920x1080 with
    // max_side 4096, factor 4 needs 7680 and is halved to 2, which needs 3840.
    int f = option < 2 ? 1 : option < 4 ? 2 : 4;
    while (f > 1 && ((uint64_t)width * f > max_side || (uint64_t)height * f > max_side)) f /= 2;
    // Can be 1 although the output itself is too large; renderer_choose_formats_and_sizes checks
    // for that afterwards.
    return f;
}

uint64_t renderer_frame_image_bytes(int32_t width, int32_t height, int factor, int samples) {
    // Main colour (4 bytes), depth (4) and, with MSAA, the multisampled colour (4), per sample.
    uint64_t pixels = (uint64_t)width * factor * (uint64_t)height * factor;
    // At 1920x1080 with factor 2 and 4 samples there are 8,294,400 pixels of 4 + 16 + 16 bytes,
    // 298,598,400 in all. With one sample a pixel takes 8 bytes.
    return pixels * (4 + 4 * (uint64_t)samples + (samples > 1 ? 4 * (uint64_t)samples : 0));
}

int renderer_cap_supersample(int factor, int32_t width, int32_t height, int samples, uint64_t budget) {
    while (factor > 1 && renderer_frame_image_bytes(width, height, factor, samples) > budget) factor /= 2;
    // Only the factor is lowered, never the sample count, so factor 1 is returned even when it is
    // over the budget. The 298,598,400 bytes of the example above exceed 256 MiB, so factor 2
    // drops to 1 there.
    return factor;
}

int renderer_choose_slot_count(int option) {
    // Zero stands for the default of two slots; other values are held between 1 and 3. The upper
    // limit must not pass RENDERER_MAX_SLOTS, because the result bounds the indexing of
    // renderer.slots.
    if (option == 0) return 2;
    return option < 1 ? 1 : option > 3 ? 3 : option;
}

// Linux drivers use the standard split, except the one vendor whose driver
// packs its version its own way on every system.
void renderer_split_version(uint32_t vendor, uint32_t version, uint32_t* major, uint32_t* minor, uint32_t* patch) {
    // This packing is 10, 8, 8 and 6 bits, with the lowest 6 dropped. 535 << 22 | 54 << 14 | 3 <<
    // 6 gives 535.54.3; the standard split would read it as 535.216.192.
    if (vendor == 0x10DE) {
        *major = version >> 22;
        *minor = (version >> 14) & 0xFF;
        *patch = (version >> 6) & 0xFF;
    } else {
        *major = version >> 22;
        *minor = (version >> 12) & 0x3FF;
        *patch = version & 0xFFF;
    }
}

// ---- host buffers and images ----

static int renderer_memory_type(uint32_t allowed, VkMemoryPropertyFlags wanted) {
    // Returns the first type that the resource allows and that has all wanted flags, or -1. Wanted
    // 0 accepts any allowed type. The table is filled by renderer_record_device_name, which must
    // have run before.
    const VkPhysicalDeviceMemoryProperties& mp = renderer.memory_properties;
    for (uint32_t i = 0; i < mp.memoryTypeCount; i++)
        if ((allowed & (1u << i)) && (mp.memoryTypes[i].propertyFlags & wanted) == wanted) return (int)i;
    return -1;
}

// Makes a buffer that stays mapped until it is destroyed. The memory is coherent, so host writes
// need no flush and host reads no invalidate. On failure out is left empty and the error is set.
int renderer_create_host_buffer(uint64_t size, VkBufferUsageFlags usage, int prefer_cached, renderer_host_buffer* out) {
    renderer_vk& vk = renderer.vk;
    // Whatever out held is forgotten, not freed, so a buffer being replaced must be destroyed
    // first.
    memset(out, 0, sizeof *out);
    VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = size;
    bi.usage = usage;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vk.vkCreateBuffer(renderer.device, &bi, 0, &out->buffer) != VK_SUCCESS) {
        // The handle's value after a failed call is not relied on; null makes later clean-up skip
        // it. The other creation calls follow the same pattern.
        out->buffer = VK_NULL_HANDLE;
        return renderer_fail("vkCreateBuffer failed");
    }
    VkMemoryRequirements req;
    vk.vkGetBufferMemoryRequirements(renderer.device, out->buffer, &req);
    const VkMemoryPropertyFlags coherent = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Cached memory makes reading back by the CPU much faster, but a device need not offer it, so
    // the plain coherent type is the fallback.
    int type = prefer_cached ? renderer_memory_type(req.memoryTypeBits, coherent | VK_MEMORY_PROPERTY_HOST_CACHED_BIT) : -1;
    if (type < 0) type = renderer_memory_type(req.memoryTypeBits, coherent);
    if (type < 0) {
        renderer_destroy_host_buffer(out);
        return renderer_fail("no host-visible coherent memory type");
    }
    VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // The driver may ask for more than size because of alignment; out->size keeps the size the
    // caller asked for.
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = (uint32_t)type;
    if (vk.vkAllocateMemory(renderer.device, &ai, 0, &out->memory) != VK_SUCCESS) {
        out->memory = VK_NULL_HANDLE;
        renderer_destroy_host_buffer(out);
        return renderer_fail("vkAllocateMemory (buffer) failed");
    }
    vk.vkBindBufferMemory(renderer.device, out->buffer, out->memory, 0);
    if (vk.vkMapMemory(renderer.device, out->memory, 0, VK_WHOLE_SIZE, 0, &out->mapped) != VK_SUCCESS) {
        out->mapped = 0;
        renderer_destroy_host_buffer(out);
        return renderer_fail("vkMapMemory failed");
    }
    out->size = size;
    return 0;
}

// The GPU must no longer use the buffer. Afterwards the structure is zero, so a second call does
// nothing.
void renderer_destroy_host_buffer(renderer_host_buffer* b) {
    // Without a device there is nothing to release and no function to call; the structure is left
    // as it is.
    if (!renderer.device) return;
    if (b->mapped) renderer.vk.vkUnmapMemory(renderer.device, b->memory);
    if (b->buffer) renderer.vk.vkDestroyBuffer(renderer.device, b->buffer, 0);
    if (b->memory) renderer.vk.vkFreeMemory(renderer.device, b->memory, 0);
    memset(b, 0, sizeof *b);
}

// Makes a single-layer 2D image with its own memory and a view over all its levels. The image
// starts in the undefined layout, so its first use must move it to another one. On failure out is
// left empty.
int renderer_create_image(VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect, uint32_t width,
                          uint32_t height, uint32_t levels, int samples, uint64_t* allocation, renderer_image* out) {
    renderer_vk& vk = renderer.vk;
    memset(out, 0, sizeof *out);
    VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = format;
    ii.extent = {width, height, 1};
    ii.mipLevels = levels;
    ii.arrayLayers = 1;
    // The flag values equal the counts, so the number can be cast directly.
    ii.samples = (VkSampleCountFlagBits)samples;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    ii.usage = usage;
    ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vk.vkCreateImage(renderer.device, &ii, 0, &out->image) != VK_SUCCESS) {
        out->image = VK_NULL_HANDLE;
        return renderer_fail("vkCreateImage failed (format %d)", (int)format);
    }
    VkMemoryRequirements req;
    vk.vkGetImageMemoryRequirements(renderer.device, out->image, &req);
    int type = renderer_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    // Device-local memory is preferred, but any type the image allows will do.
    if (type < 0) type = renderer_memory_type(req.memoryTypeBits, 0);
    VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    // The 0 only keeps the index valid; with no type found, the test below fails before anything
    // is allocated.
    ai.memoryTypeIndex = (uint32_t)(type < 0 ? 0 : type);
    if (type < 0 || vk.vkAllocateMemory(renderer.device, &ai, 0, &out->memory) != VK_SUCCESS) {
        out->memory = VK_NULL_HANDLE;
        renderer_destroy_image(out);
        return renderer_fail("vkAllocateMemory (image) failed");
    }
    vk.vkBindImageMemory(renderer.device, out->image, out->memory, 0);
    // Reports the driver's size, which can exceed the pixel data. Callers that do not need it pass
    // null.
    if (allocation) *allocation = req.size;
    VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = out->image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.subresourceRange = {aspect, 0, levels, 0, 1};
    if (vk.vkCreateImageView(renderer.device, &vi, 0, &out->view) != VK_SUCCESS) {
        out->view = VK_NULL_HANDLE;
        renderer_destroy_image(out);
        return renderer_fail("vkCreateImageView failed");
    }
    return 0;
}

// Follows the rules of renderer_destroy_host_buffer. The view goes before its image, and the
// memory is freed last.
void renderer_destroy_image(renderer_image* image) {
    if (!renderer.device) return;
    if (image->view) renderer.vk.vkDestroyImageView(renderer.device, image->view, 0);
    if (image->image) renderer.vk.vkDestroyImage(renderer.device, image->image, 0);
    if (image->memory) renderer.vk.vkFreeMemory(renderer.device, image->memory, 0);
    memset(image, 0, sizeof *image);
}

// Moves all mip levels of a single-layer image from one layout to another. An old layout of
// undefined lets the driver discard the contents, so it suits only images about to be overwritten.
void renderer_image_barrier(VkCommandBuffer cmd, VkImage image, VkImageAspectFlags aspect, VkImageLayout from,
                            VkImageLayout to, VkAccessFlags src_access, VkAccessFlags dst_access,
                            VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
    VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = src_access;
    b.dstAccessMask = dst_access;
    b.oldLayout = from;
    b.newLayout = to;
    // Zero is a real queue family index, so the ignored value has to be written out to say that
    // ownership does not change.
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {aspect, 0, VK_REMAINING_MIP_LEVELS, 0, 1};
    renderer.vk.vkCmdPipelineBarrier(cmd, src_stage, dst_stage, 0, 0, 0, 0, 0, 1, &b);
}

// Starts recording the shared one-shot buffer, to be followed by renderer_one_shot_submit. Only
// one such job can exist at a time, as there is one buffer and one fence.
int renderer_one_shot_begin(void) {
    // Resetting a single buffer is allowed only because renderer_create_commands made the pool
    // with the reset flag.
    renderer.vk.vkResetCommandBuffer(renderer.one_shot, 0);
    VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VkResult r = renderer.vk.vkBeginCommandBuffer(renderer.one_shot, &bi);
    return r == VK_SUCCESS ? 0 : renderer_fail("submit/wait failed (%d)", (int)r);
}

// Submits the one-shot work and blocks until the GPU has finished it, so the caller can use the
// results at once.
int renderer_one_shot_submit(void) {
    renderer_vk& vk = renderer.vk;
    vk.vkEndCommandBuffer(renderer.one_shot);
    // The fence is still signalled from the previous job, and a submit needs it unsignalled.
    vk.vkResetFences(renderer.device, 1, &renderer.one_shot_fence);
    VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.commandBufferCount = 1;
    si.pCommandBuffers = &renderer.one_shot;
    VkResult r = vk.vkQueueSubmit(renderer.queue, 1, &si, renderer.one_shot_fence);
    // Waited for only after a successful submit; otherwise nothing would ever signal the fence and
    // the wait would run to its limit.
    if (r == VK_SUCCESS) r = vk.vkWaitForFences(renderer.device, 1, &renderer.one_shot_fence, VK_TRUE, RENDERER_WAIT_NS);
    return r == VK_SUCCESS ? 0 : renderer_fail("submit/wait failed (%d)", (int)r);
}

// ---- bring-up steps ----

static int renderer_load_loader(void) {
    // The library stays loaded across a shutdown, so a later renderer_init skips this.
    if (!renderer.module) {
        renderer.module = host_load_library(RENDERER_LOADER);
        if (!renderer.module) return renderer_fail("cannot load %s: %s", RENDERER_LOADER, host_library_error());
    }
    renderer.get_instance_proc = (PFN_vkGetInstanceProcAddr)host_library_symbol(renderer.module, "vkGetInstanceProcAddr");
    if (!renderer.get_instance_proc) return renderer_fail("%s has no vkGetInstanceProcAddr", RENDERER_LOADER);
    // Before an instance exists, only global functions such as this one can be looked up, with a
    // null instance.
    renderer.vk.vkCreateInstance = (PFN_vkCreateInstance)renderer.get_instance_proc(0, "vkCreateInstance");
    if (!renderer.vk.vkCreateInstance) return renderer_fail("missing vkCreateInstance");
    return 0;
}

// Tries first with the window system's extensions and then without any. Only the second failure is
// an error; the first just costs the window and is explained in present_note.
static int renderer_create_instance(void) {
    VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "movra";
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo ci = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ci.pApplicationInfo = &app;
    VkResult r;
    // Extensions are pointless without a callback to create the surface, so the options must
    // supply all three.
    if (renderer_opts.create_surface && renderer_opts.extension_count && renderer_opts.extension_names) {
        ci.enabledExtensionCount = renderer_opts.extension_count;
        ci.ppEnabledExtensionNames = renderer_opts.extension_names;
        r = renderer.vk.vkCreateInstance(&ci, 0, &renderer.instance);
        if (r == VK_SUCCESS) {
            // Opens the way for renderer_create_window_surface, which does nothing while this is
            // 0.
            renderer.window_extensions = 1;
            return 0;
        }
        renderer.instance = VK_NULL_HANDLE;
        snprintf(renderer.present_note, sizeof renderer.present_note, "instance without the window extensions (%d)",
                 (int)r);
        ci.enabledExtensionCount = 0;
        ci.ppEnabledExtensionNames = 0;
    }
    r = renderer.vk.vkCreateInstance(&ci, 0, &renderer.instance);
    if (r != VK_SUCCESS) {
        renderer.instance = VK_NULL_HANDLE;
        return renderer_fail("vkCreateInstance failed (%d)", (int)r);
    }
    return 0;
}

static int renderer_instance_functions(void) {
    renderer_vk& vk = renderer.vk;
// Applied to each name in the required list: the pointer is stored under the function's own name,
// and the first missing one ends bring-up with that name in the error.
#define RENDERER_LOOKUP(name)                                                               \
    vk.name = (PFN_##name)renderer.get_instance_proc(renderer.instance, #name);            \
    if (!vk.name) return renderer_fail("missing " #name);
    RENDERER_INSTANCE_REQUIRED(RENDERER_LOOKUP)
#undef RENDERER_LOOKUP
#define RENDERER_LOOKUP(name) vk.name = (PFN_##name)renderer.get_instance_proc(renderer.instance, #name);
    RENDERER_INSTANCE_SURFACE(RENDERER_LOOKUP)
#undef RENDERER_LOOKUP
    return 0;
}

// Cannot fail bring-up: where no surface can be made, renderer.surface stays null and present_note
// says why, if there was something to report.
static void renderer_create_window_surface(void) {
    if (!renderer.window_extensions) return;
    renderer_vk& vk = renderer.vk;
    int all = 1;
// The surface functions were looked up without a check, so they are tested here, before any of
// them is needed.
#define RENDERER_PRESENT(name) all = all && vk.name;
    RENDERER_INSTANCE_SURFACE(RENDERER_PRESENT)
#undef RENDERER_PRESENT
    if (!all) {
        snprintf(renderer.present_note, sizeof renderer.present_note, "loader without the surface entry points");
        return;
    }
    uint64_t surface = 0;
    // The callback must both return 0 and deliver a handle that is not zero.
    if (renderer_opts.create_surface((void*)renderer.instance, &surface) == 0 && surface)
        renderer.surface = (VkSurfaceKHR)surface;
    else
        snprintf(renderer.present_note, sizeof renderer.present_note, "window surface creation failed");
}

// Says whether the device lists the extension. Any failed query counts as no.
static int renderer_has_device_extension(VkPhysicalDevice device, const char* name) {
    renderer_vk& vk = renderer.vk;
    if (!vk.vkEnumerateDeviceExtensionProperties) return 0;
    uint32_t n = 0;
    // The first call gets the count and the second fills the list. A list that grew in between
    // returns VK_INCOMPLETE, which also counts as not found.
    if (vk.vkEnumerateDeviceExtensionProperties(device, 0, &n, 0) != VK_SUCCESS || !n) return 0;
    VkExtensionProperties* list = new VkExtensionProperties[n];
    int found = 0;
    if (vk.vkEnumerateDeviceExtensionProperties(device, 0, &n, list) == VK_SUCCESS)
        for (uint32_t i = 0; i < n && !found; i++) found = strcmp(list[i].extensionName, name) == 0;
    delete[] list;
    return found;
}

// Describes each device as a candidate, lets renderer_choose_device decide, and stores the device
// and queue family that all later steps use.
static int renderer_pick_physical_device(void) {
    renderer_vk& vk = renderer.vk;
    uint32_t n = 0;
    vk.vkEnumeratePhysicalDevices(renderer.instance, &n, 0);
    if (!n) return renderer_fail("no Vulkan physical device");
    VkPhysicalDevice* devices = new VkPhysicalDevice[n];
    renderer_device_candidate* list = new renderer_device_candidate[n];
    // Only negative results are errors. VK_INCOMPLETE is positive and still leaves n valid
    // entries.
    if (vk.vkEnumeratePhysicalDevices(renderer.instance, &n, devices) < 0) n = 0;
    for (uint32_t i = 0; i < n; i++) {
        VkPhysicalDeviceProperties p;
        vk.vkGetPhysicalDeviceProperties(devices[i], &p);
        renderer_device_candidate& c = list[i];
        c.type = p.deviceType;
        c.graphics_family = c.present_family = -1;
        c.has_swapchain = renderer.surface ? renderer_has_device_extension(devices[i], "VK_KHR_swapchain") : 0;
        uint32_t nf = 0;
        vk.vkGetPhysicalDeviceQueueFamilyProperties(devices[i], &nf, 0);
        // At least one element, so the array exists even if a device reports no families.
        VkQueueFamilyProperties* families = new VkQueueFamilyProperties[nf ? nf : 1];
        vk.vkGetPhysicalDeviceQueueFamilyProperties(devices[i], &nf, families);
        for (uint32_t f = 0; f < nf; f++) {
            // The presenting family is searched only among graphics families, so a single queue
            // can both draw and present.
            if (!(families[f].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
            if (c.graphics_family < 0) c.graphics_family = (int)f;
            VkBool32 can = VK_FALSE;
            // The surface query is reached only with a surface, which exists only when the surface
            // functions were found.
            if (renderer.surface && c.present_family < 0 &&
                vk.vkGetPhysicalDeviceSurfaceSupportKHR(devices[i], f, renderer.surface, &can) == VK_SUCCESS && can)
                c.present_family = (int)f;
        }
        delete[] families;
    }
    int family = 0, pass = 0, gave_up = 0;
    int chosen = renderer_choose_device(list, (int)n, renderer.surface != VK_NULL_HANDLE, &family, &pass, &gave_up);
    if (gave_up) {
        // Called for its text alone: the return value is dropped and bring-up goes on offscreen.
        renderer_fail("no device can present to the window");
        renderer_destroy_swapchain();
    }
    // The chosen handle is copied before the lists are freed.
    if (chosen >= 0) {
        renderer.physical = devices[chosen];
        renderer.queue_family = (uint32_t)family;
    }
    delete[] list;
    delete[] devices;
    if (chosen < 0) return renderer_fail("no Vulkan device with a graphics queue");
    return 0;
}

// Besides the name, this stores cpu_device and the memory properties. It must run before
// renderer_create_device, which caps the image side from cpu_device, and before any memory is
// allocated.
static void renderer_record_device_name(void) {
    VkPhysicalDeviceProperties p;
    renderer.vk.vkGetPhysicalDeviceProperties(renderer.physical, &p);
    uint32_t major, minor, patch;
    renderer_split_version(p.vendorID, p.driverVersion, &major, &minor, &patch);
    snprintf(renderer.device_name, sizeof renderer.device_name, "%s (driver %u.%u.%u)", p.deviceName, major, minor,
             patch);
    renderer.cpu_device = p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
    renderer.vk.vkGetPhysicalDeviceMemoryProperties(renderer.physical, &renderer.memory_properties);
}

static int renderer_create_device(void) {
    renderer_vk& vk = renderer.vk;
    VkPhysicalDeviceFeatures have, use;
    vk.vkGetPhysicalDeviceFeatures(renderer.physical, &have);
    // A feature is enabled only if it is set in use, so the ones not needed stay off. Each one set
    // below is taken from what the device reports.
    memset(&use, 0, sizeof use);
    VkPhysicalDeviceProperties p;
    vk.vkGetPhysicalDeviceProperties(renderer.physical, &p);
    renderer.depth_clamp = have.depthClamp == VK_TRUE;
    renderer.bc_textures = have.textureCompressionBC == VK_TRUE;
    use.depthClamp = have.depthClamp;
    use.textureCompressionBC = have.textureCompressionBC;
    // The upper bound for the internal size chosen in the next step.
    renderer.max_image_side = p.limits.maxImageDimension2D;
    if (renderer.cpu_device && renderer.max_image_side > RENDERER_CPU_MAX_SIDE)
        renderer.max_image_side = RENDERER_CPU_MAX_SIDE;
    renderer.samples = renderer_choose_samples(renderer_opts.samples, p.limits.framebufferColorSampleCounts,
                                               p.limits.framebufferDepthSampleCounts);
    renderer.anisotropy = 1.0f;
    // The request is limited by the device: 16 on a device with a maximum of 8 gives 8. Below 2,
    // or without the feature, it stays 1.
    if (renderer_opts.anisotropy >= 2 && have.samplerAnisotropy) {
        use.samplerAnisotropy = VK_TRUE;
        renderer.anisotropy = fminf((float)renderer_opts.anisotropy, p.limits.maxSamplerAnisotropy);
    }
    float priority = 1.0f;
    VkDeviceQueueCreateInfo qi = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qi.queueFamilyIndex = renderer.queue_family;
    qi.queueCount = 1;
    qi.pQueuePriorities = &priority;
    const char* swapchain_ext = "VK_KHR_swapchain";
    VkDeviceCreateInfo di = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    di.queueCreateInfoCount = 1;
    di.pQueueCreateInfos = &qi;
    di.pEnabledFeatures = &use;
    // The extension is requested only with a surface, since only then was the device checked for
    // it.
    if (renderer.surface) {
        di.enabledExtensionCount = 1;
        di.ppEnabledExtensionNames = &swapchain_ext;
    }
    VkResult r = vk.vkCreateDevice(renderer.physical, &di, 0, &renderer.device);
    if (r != VK_SUCCESS) {
        // A null device makes renderer_shutdown take its path without device objects.
        renderer.device = VK_NULL_HANDLE;
        return renderer_fail("vkCreateDevice failed (%d)", (int)r);
    }
// If a function is missing here the device already exists but the table has gaps, which is why
// renderer_shutdown tests some pointers before calling them.
#define RENDERER_LOOKUP(name)                                                           \
    vk.name = (PFN_##name)vk.vkGetDeviceProcAddr(renderer.device, #name);              \
    if (!vk.name) return renderer_fail("missing " #name);
    RENDERER_DEVICE_REQUIRED(RENDERER_LOOKUP)
#undef RENDERER_LOOKUP
    int all = 1;
// Here a gap is only noted. Without a surface it does not matter, and with one it costs the
// window, not the renderer.
#define RENDERER_LOOKUP(name)                                                           \
    vk.name = (PFN_##name)vk.vkGetDeviceProcAddr(renderer.device, #name);              \
    all = all && vk.name;
    RENDERER_DEVICE_SWAPCHAIN(RENDERER_LOOKUP)
#undef RENDERER_LOOKUP
    if (renderer.surface && !all) {
        renderer_fail("device without the swapchain entry points");
        renderer_destroy_swapchain();
    }
    vk.vkGetDeviceQueue(renderer.device, renderer.queue_family, 0, &renderer.queue);
    return 0;
}

// All wanted bits must be present for optimal tiling, the tiling renderer_create_image uses.
static int renderer_format_supports(VkFormat format, VkFormatFeatureFlags wanted) {
    VkFormatProperties fp;
    renderer.vk.vkGetPhysicalDeviceFormatProperties(renderer.physical, format, &fp);
    return (fp.optimalTilingFeatures & wanted) == wanted;
}

// Needs the sample count and largest image side from renderer_create_device, and settles the
// internal size before the framebuffers are made.
static int renderer_choose_formats_and_sizes(void) {
    // The order is the preference; the first format the device supports is taken.
    static const VkFormat depth_order[] = {VK_FORMAT_D32_SFLOAT, VK_FORMAT_X8_D24_UNORM_PACK32, VK_FORMAT_D16_UNORM};
    static const VkFormat shadow_order[] = {VK_FORMAT_X8_D24_UNORM_PACK32, VK_FORMAT_D32_SFLOAT, VK_FORMAT_D16_UNORM};
    renderer.depth_format = VK_FORMAT_UNDEFINED;
    for (VkFormat f : depth_order)
        if (renderer_format_supports(f, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)) {
            renderer.depth_format = f;
            break;
        }
    if (renderer.depth_format == VK_FORMAT_UNDEFINED) return renderer_fail("no depth attachment format");
    // The shadow map is also sampled, so it needs both features. Finding none is not an error
    // here: the format just stays undefined.
    renderer.shadow_format = VK_FORMAT_UNDEFINED;
    for (VkFormat f : shadow_order)
        if (renderer_format_supports(f, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT |
                                            VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT)) {
            renderer.shadow_format = f;
            break;
        }
    // Two limits in turn: 1920x1080 with option 4 becomes 2 for a largest side of 4096, and on a
    // CPU device with 4 samples the memory budget then lowers it to 1.
    renderer.supersample = renderer_choose_supersample(renderer_opts.supersample, renderer.output_width,
                                                       renderer.output_height, renderer.max_image_side);
    if (renderer.cpu_device)
        renderer.supersample = renderer_cap_supersample(renderer.supersample, renderer.output_width,
                                                        renderer.output_height, renderer.samples,
                                                        RENDERER_CPU_FRAME_BYTES);
    renderer.internal_width = renderer.output_width * renderer.supersample;
    renderer.internal_height = renderer.output_height * renderer.supersample;
    // The output itself must fit the device too.
    if ((uint32_t)renderer.internal_width > renderer.max_image_side ||
        (uint32_t)renderer.internal_height > renderer.max_image_side)
        return renderer_fail("output %dx%d exceeds the largest image side %u", renderer.output_width,
                             renderer.output_height, renderer.max_image_side);
    renderer.internal_is_target =
        renderer.internal_width == renderer.target_width && renderer.internal_height == renderer.target_height;
    // The internal image can stand in for the back buffer only if it has the target's size and one
    // sample. A 640x480 target with supersample 2 is drawn at 1280x960 and so needs its own.
    renderer.own_back_buffer = renderer.samples > 1 || !renderer.internal_is_target;
    return 0;
}

// Leaves partial results in place on failure; renderer_shutdown releases them.
static int renderer_create_commands(void) {
    renderer_vk& vk = renderer.vk;
    VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pi.queueFamilyIndex = renderer.queue_family;
    if (vk.vkCreateCommandPool(renderer.device, &pi, 0, &renderer.command_pool) != VK_SUCCESS) {
        renderer.command_pool = VK_NULL_HANDLE;
        return renderer_fail("vkCreateCommandPool failed");
    }
    renderer.slot_count = renderer_choose_slot_count(renderer_opts.frames_in_flight);
    // One command buffer per slot plus a last one for one-shot work.
    VkCommandBuffer buffers[RENDERER_MAX_SLOTS + 1];
    VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = renderer.command_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = (uint32_t)renderer.slot_count + 1;
    if (vk.vkAllocateCommandBuffers(renderer.device, &ai, buffers) != VK_SUCCESS)
        return renderer_fail("vkAllocateCommandBuffers failed");
    // The fences start unsignalled, so a slot never submitted must not be waited for; the
    // submitted flag keeps track of that.
    VkFenceCreateInfo fi = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    // Four bytes per pixel of the target, not of the output: 640x480 takes 1,228,800 bytes. The
    // cast keeps the product in 64 bits.
    uint64_t upload = (uint64_t)renderer.target_width * (uint32_t)renderer.target_height * 4;
    for (int i = 0; i < renderer.slot_count; i++) {
        frame_slot& s = renderer.slots[i];
        s.cmd = buffers[i];
        if (vk.vkCreateFence(renderer.device, &fi, 0, &s.fence) != VK_SUCCESS) {
            s.fence = VK_NULL_HANDLE;
            return renderer_fail("vkCreateFence failed");
        }
        if (renderer_create_host_buffer(upload, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0, &s.upload)) return -1;
    }
    renderer.one_shot = buffers[renderer.slot_count];
    if (vk.vkCreateFence(renderer.device, &fi, 0, &renderer.one_shot_fence) != VK_SUCCESS) {
        renderer.one_shot_fence = VK_NULL_HANDLE;
        return renderer_fail("vkCreateFence failed");
    }
    // Sized for the output and shared by all slots, so a frame must be copied out before the next
    // one overwrites it. Cached memory is preferred because the CPU reads it.
    uint64_t readback = (uint64_t)renderer.output_width * (uint32_t)renderer.output_height * 4;
    if (renderer_create_host_buffer(readback, VK_BUFFER_USAGE_TRANSFER_DST_BIT, 1, &renderer.readback)) return -1;
    renderer.slot = 0;
    return 0;
}

// Each step relies on the ones before it, and the first failure skips the rest. Clean-up is left
// to renderer_init.
static int renderer_bring_up(int32_t width, int32_t height) {
    renderer.shadow_scale = renderer_opts.shadow_scale;
    renderer.shadow_soft = renderer_opts.shadow_soft;
    renderer.target_width = width;
    renderer.target_height = height;
    // An option of 0 or less keeps the target's size.
    renderer.output_width = renderer_opts.width > 0 ? renderer_opts.width : width;
    renderer.output_height = renderer_opts.height > 0 ? renderer_opts.height : height;
    // Provisional until renderer_choose_formats_and_sizes applies the supersample factor.
    renderer.internal_width = renderer.output_width;
    renderer.internal_height = renderer.output_height;
    if (renderer_load_loader() || renderer_create_instance() || renderer_instance_functions()) return -1;
    // Must come before the device is picked, because the choice depends on which devices can reach
    // the surface.
    renderer_create_window_surface();
    if (renderer_pick_physical_device()) return -1;
    renderer_record_device_name();
    if (renderer_create_device() || renderer_choose_formats_and_sizes() || renderer_create_framebuffers() ||
        renderer_create_commands() || renderer_create_descriptors() || renderer_create_offscreen_pass() ||
        renderer_warm_pipelines() || renderer_create_default_texture())
        return -1;
    // Sharpening and the swapchain are optional. If either fails its remains are removed, and
    // bring-up still succeeds.
    if (renderer_opts.sharpen >= 1 && renderer_create_sharpen()) renderer_destroy_sharpen();
    if (renderer.surface && renderer_create_swapchain()) renderer_destroy_swapchain();
    return 0;
}

// ---- interface ----

void renderer_set_options(const renderer_options* options) { renderer_opts = *options; }

int renderer_init(int32_t width, int32_t height) {
    // A second call while the renderer is up succeeds without applying the new size; a change of
    // size needs renderer_shutdown first.
    if (renderer.device) return 0;
    if (width < 1 || height < 1) return renderer_fail("bad target size %dx%d", width, height);
    renderer.last_error[0] = 0;
    if (renderer_bring_up(width, height) == 0) return 0;
    // The error survives this call, because renderer_state_reset carries it over.
    renderer_shutdown();
    return -1;
}

// Can be called after any stage of bring-up, or with nothing made: handles are tested before use
// and the state ends at its defaults.
void renderer_shutdown(void) {
    renderer_vk& vk = renderer.vk;
    if (renderer.device) {
        // A bring-up that stopped at a missing entry point made nothing past it.
        if (vk.vkDeviceWaitIdle) vk.vkDeviceWaitIdle(renderer.device);
        renderer_destroy_swapchain();
        renderer_destroy_sharpen();
        renderer_destroy_glass();
        // Runs over every possible slot rather than slot_count; unused ones are all zero and are
        // skipped.
        for (int i = 0; i < RENDERER_MAX_SLOTS; i++) {
            frame_slot& s = renderer.slots[i];
            if (s.fence) vk.vkDestroyFence(renderer.device, s.fence, 0);
            if (s.pool) vk.vkDestroyDescriptorPool(renderer.device, s.pool, 0);
            renderer_destroy_host_buffer(&s.upload);
            renderer_destroy_host_buffer(&s.geometry);
            renderer_destroy_host_buffer(&s.programs);
        }
        renderer_pipelines_destroy();
        if (renderer.set_layout) vk.vkDestroyDescriptorSetLayout(renderer.device, renderer.set_layout, 0);
        renderer_destroy_host_buffer(&renderer.readback);
        renderer_textures_destroy();
        renderer_offscreen_destroy();
        VkSampler samplers[] = {renderer.texture_sampler, renderer.linear_clamp, renderer.nearest_clamp,
                                renderer.border_sampler, renderer.border_depth_sampler};
        for (VkSampler s : samplers)
            if (s) vk.vkDestroySampler(renderer.device, s, 0);
        for (VkRenderPass p : renderer.offscreen_pass)
            if (p) vk.vkDestroyRenderPass(renderer.device, p, 0);
        if (renderer.framebuffer) vk.vkDestroyFramebuffer(renderer.device, renderer.framebuffer, 0);
        if (renderer.render_pass) vk.vkDestroyRenderPass(renderer.device, renderer.render_pass, 0);
        renderer_image* images[] = {&renderer.colour, &renderer.depth, &renderer.msaa_colour, &renderer.back_buffer,
                                    &renderer.chain[0], &renderer.chain[1]};
        for (renderer_image* im : images) renderer_destroy_image(im);
        if (renderer.one_shot_fence) vk.vkDestroyFence(renderer.device, renderer.one_shot_fence, 0);
        // Destroying the pool also frees the slot and one-shot command buffers.
        if (renderer.command_pool) vk.vkDestroyCommandPool(renderer.device, renderer.command_pool, 0);
        if (vk.vkDestroyDevice) vk.vkDestroyDevice(renderer.device, 0);
        // From here on the destroy helpers that test the device make no more Vulkan calls.
        renderer.device = VK_NULL_HANDLE;
    } else if (renderer.surface && vk.vkDestroySurfaceKHR) {
        // Reached when bring-up stopped between the surface and the device. The surface belongs to
        // the instance, so it has to go before it.
        vk.vkDestroySurfaceKHR(renderer.instance, renderer.surface, 0);
    }
    if (renderer.instance && vk.vkDestroyInstance) vk.vkDestroyInstance(renderer.instance, 0);
    renderer_frame_lists_clear();
    renderer_textures_destroy();   // again: the cache's values also when there was no device
    renderer_program_tables_clear(1);
    // Comes last, since it wipes the handles and the function table used above.
    renderer_state_reset();
}

// Blocks until the GPU has finished the current slot's last submission, after which its command
// buffer and fence can be used again. A slot with nothing pending returns at once.
int renderer_wait_frame_slot(void) {
    frame_slot& s = renderer.slots[renderer.slot];
    if (!s.submitted) return 0;
    double t0 = renderer_time_ms();
    VkResult r = renderer.vk.vkWaitForFences(renderer.device, 1, &s.fence, VK_TRUE, RENDERER_WAIT_NS);
    // Added up rather than set, so several waits within one frame are all counted.
    renderer.gpu_wait_ms += renderer_time_ms() - t0;
    if (r != VK_SUCCESS) return renderer_fail("frame wait failed (%d)", (int)r);
    // Cleared only on success; after a failed wait the slot still counts as pending.
    s.submitted = 0;
    return 0;
}

// Submits the current slot's command buffer. Either semaphore may be null and is then left out.
// The slot must have been waited for, because its fence is reset here.
int renderer_submit_slot(VkSemaphore wait, VkSemaphore signal) {
    frame_slot& s = renderer.slots[renderer.slot];
    renderer.vk.vkResetFences(renderer.device, 1, &s.fence);
    // Only transfer and later work waits for the semaphore; drawing earlier in the command buffer
    // may start before it is signalled.
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.commandBufferCount = 1;
    si.pCommandBuffers = &s.cmd;
    if (wait) {
        si.waitSemaphoreCount = 1;
        si.pWaitSemaphores = &wait;
        si.pWaitDstStageMask = &wait_stage;
    }
    if (signal) {
        si.signalSemaphoreCount = 1;
        si.pSignalSemaphores = &signal;
    }
    VkResult r = renderer.vk.vkQueueSubmit(renderer.queue, 1, &si, s.fence);
    // A failed submit never signals the fence, so the slot is not marked and nobody waits for it.
    s.submitted = r == VK_SUCCESS;
    return r == VK_SUCCESS ? 0 : renderer_fail("frame submit failed (%d)", (int)r);
}

// Finishes the frame and reads it back into out, whose rows are pitch bytes apart. With out null
// the frame is still drawn and timed, but no pixels are written.
int renderer_end_frame(uint32_t* out, uint32_t pitch) {
    if (!renderer.device) return renderer_fail("renderer not initialized");
    renderer_vk& vk = renderer.vk;
    double t0 = renderer_time_ms();
    if (renderer_record_frame()) return -1;
    frame_slot& s = renderer.slots[renderer.slot];
    const renderer_image* picture = renderer_final_picture();
    // Row length and image height stay zero, which means tightly packed rows in the buffer.
    VkBufferImageCopy region = {};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {(uint32_t)renderer.output_width, (uint32_t)renderer.output_height, 1};
    vk.vkCmdCopyImageToBuffer(s.cmd, picture->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, renderer.readback.buffer, 1,
                              &region);
    // The fence alone does not make the copied data visible to the CPU; this barrier to the host
    // stage does.
    VkBufferMemoryBarrier bb = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
    bb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    bb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    bb.srcQueueFamilyIndex = bb.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    bb.buffer = renderer.readback.buffer;
    bb.size = VK_WHOLE_SIZE;
    vk.vkCmdPipelineBarrier(s.cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, 0, 1, &bb, 0, 0);
    vk.vkEndCommandBuffer(s.cmd);
    double t_recorded = renderer_time_ms();
    // Waiting straight after the submit gives up overlap between frames, but the single read-back
    // buffer is then complete and can be read below.
    if (renderer_submit_slot(VK_NULL_HANDLE, VK_NULL_HANDLE) || renderer_wait_frame_slot()) return -1;
    double t_finished = renderer_time_ms();
    // Moves on only after success, so a failed frame leaves the same slot current.
    renderer.slot = (renderer.slot + 1) % renderer.slot_count;
    if (out) {
        const uint32_t* src = (const uint32_t*)renderer.readback.mapped;
        for (int32_t y = 0; y < renderer.output_height; y++) {
            // The pitch counts bytes, so the row is found with a byte pointer; it may exceed the
            // width, and the padding is left untouched.
            uint32_t* row = (uint32_t*)((uint8_t*)out + (size_t)y * pitch);
            const uint32_t* from = src + (size_t)y * renderer.output_width;
            // Clears the top byte of each pixel: 0xFF336699 becomes 0x00336699.
            for (int32_t x = 0; x < renderer.output_width; x++) row[x] = from[x] & 0x00FFFFFFu;
        }
    }
    double t_done = renderer_time_ms();
    // In milliseconds: recording, waiting for the GPU, copying to the caller, and a fourth value
    // that is zero on this path.
    renderer.timings[0] = (float)(t_recorded - t0);
    renderer.timings[1] = (float)renderer.gpu_wait_ms;
    renderer.timings[2] = (float)(t_done - t_finished);
    renderer.timings[3] = 0.0f;
    return 0;
}

// ---- accessors ----

const char* renderer_last_error(void) { return renderer.last_error; }
const char* renderer_device_name(void) { return renderer.device_name; }
void renderer_output_size(int32_t* width, int32_t* height) {
    *width = renderer.output_width;
    *height = renderer.output_height;
}
int32_t renderer_supersample(void) { return renderer.device ? renderer.supersample : 1; }
int32_t renderer_samples(void) { return renderer.samples; }
float renderer_anisotropy(void) { return renderer.anisotropy; }
int32_t renderer_sharpen_level(void) { return renderer.device ? renderer.sharpen : 0; }
// Without a device this tells what the current options would give.
int32_t renderer_frames_in_flight(void) {
    return renderer.device ? renderer.slot_count : renderer_choose_slot_count(renderer_opts.frames_in_flight);
}
// Tests the window surface, so it is false whenever the renderer runs offscreen.
bool renderer_has_swapchain(void) { return renderer.surface != VK_NULL_HANDLE; }
// The same text holds the reason when the window could not be used, for example a failed surface
// creation.
const char* renderer_present_mode_name(void) { return renderer.present_note; }
// The caller's array must have room for the whole of renderer.timings.
void renderer_frame_timings(float* out4) { memcpy(out4, renderer.timings, sizeof renderer.timings); }
double renderer_time_ms(void) { return host_now_ms(); }
