// The window's swapchain: creation (at bring-up, and again when the window
// changes size or the surface reports it out of date), presentation of a
// frame, and giving the surface up.
//
// States: no surface -> (bring-up) surface -> swapchain. A zero-sized window
// keeps the surface without a swapchain: frames are recorded and submitted
// but not shown until it has a size again. The recreate flag (size change,
// out of date, suboptimal, zero extent) recreates at the next present. A
// failure of creation, acquisition (an error result, not a time-out) or
// presentation destroys swapchain and surface, which leaves the renderer
// offscreen: renderer_has_swapchain turns false and the present step reads
// frames back from then on.
//
// Semaphores: one acquire semaphore per frame slot (a slot is reused only
// after its fence, so after the submit that waited on it) and one
// render-finished semaphore per swapchain image (that array only grows and
// is kept across recreations).
#include <stdio.h>
#include <string.h>

#include "render/renderer_internal.h"
#include "render/video.h"

// One second in nanoseconds. Because the wait is finite, a stalled presentation engine costs a
// frame its image instead of hanging the caller: the time-out is a positive result, which
// renderer_acquire turns into 0.
static const uint64_t RENDERER_ACQUIRE_NS = 1000000000ull;

// Best choice first. The index doubles as the bit number in the blit mask, so renderer_blit_mask
// and renderer_choose_surface_format have to walk this same table.
static const VkFormat swapchain_formats[RENDERER_SURFACE_FORMATS] = {
    VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_B8G8R8A8_SRGB,
    VK_FORMAT_R8G8B8A8_SRGB};

// ---- pure choices ----

const char* renderer_surface_format_name(VkFormat f) {
    switch (f) {
    case VK_FORMAT_B8G8R8A8_UNORM: return "B8G8R8A8_UNORM";
    case VK_FORMAT_R8G8B8A8_UNORM: return "R8G8B8A8_UNORM";
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32: return "A2B10G10R10_UNORM";
    // A blit into an sRGB image encodes the values as it writes them, so a picture that is already
    // gamma-coded gets the curve a second time. These formats therefore rank below the UNORM ones.
    case VK_FORMAT_B8G8R8A8_SRGB: return "B8G8R8A8_SRGB (gamma applied twice)";
    case VK_FORMAT_R8G8B8A8_SRGB: return "R8G8B8A8_SRGB (gamma applied twice)";
    default: return "other format";
    }
}

// Precondition: i lies in 0 to RENDERER_SURFACE_FORMATS - 1, since it indexes the table directly.
VkFormat renderer_surface_format_preference(int i) { return swapchain_formats[i]; }

// Preference is the outer loop, so our ranking beats the surface's order: with R8G8B8A8_UNORM
// offered at 0, B8G8R8A8_UNORM at 1 and both mask bits set, the result is 1. It is an index into
// offered, not a format, so that the caller can take the colour space of the same entry.
int renderer_choose_surface_format(const VkSurfaceFormatKHR* offered, uint32_t count, uint32_t blit_mask) {
    for (int p = 0; p < RENDERER_SURFACE_FORMATS; p++) {
        if (!(blit_mask & (1u << p))) continue;
        for (uint32_t i = 0; i < count; i++)
            if (offered[i].format == swapchain_formats[p]) return (int)i;
    }
    return -1;
}

// Option 1 asks for fifo, 3 for immediate and any other value for mailbox.
VkPresentModeKHR renderer_choose_present_mode(int option, const VkPresentModeKHR* offered, uint32_t count) {
    const VkPresentModeKHR want = option == 1   ? VK_PRESENT_MODE_FIFO_KHR
                                  : option == 3 ? VK_PRESENT_MODE_IMMEDIATE_KHR
                                                : VK_PRESENT_MODE_MAILBOX_KHR;
    for (uint32_t i = 0; i < count; i++)
        if (offered[i] == want) return want;
    // FIFO needs no search: Vulkan requires every surface that can present to support it.
    return VK_PRESENT_MODE_FIFO_KHR;
}

const char* renderer_present_mode_text(VkPresentModeKHR mode) {
    return mode == VK_PRESENT_MODE_MAILBOX_KHR ? "mailbox" : mode == VK_PRESENT_MODE_IMMEDIATE_KHR ? "immediate" : "fifo";
}

// One image above the minimum leaves one to record into while the presentation engine holds its
// own. A max_count of 0 means no upper limit: (2, 0) gives 3, (3, 8) gives 4 and (2, 2) stays at
// 2.
uint32_t renderer_swapchain_image_count(uint32_t min_count, uint32_t max_count) {
    uint32_t n = min_count + 1;
    return max_count && n > max_count ? max_count : n;
}

// ANDing a value with its two's complement negation keeps the lowest set bit: for 1010 in binary,
// the negation ends in 0110 and the result is 0010.
VkCompositeAlphaFlagBitsKHR renderer_choose_composite_alpha(VkCompositeAlphaFlagsKHR supported) {
    // The lowest bit is opaque, so opaque wins whenever it is offered.
    return (VkCompositeAlphaFlagBitsKHR)(supported & (~supported + 1));
}

// Vulkan takes a blit area as two corners, the second one exclusive, with depth 0 to 1 for a 2-D
// image. A fitted rectangle at (0, 60) of 640 x 360 becomes (0, 60, 0) and (640, 420, 1).
void renderer_swapchain_blit_rect(int32_t ow, int32_t oh, uint32_t w, uint32_t h, VkOffset3D out[2]) {
    video_rect r;
    video_fit_rect(ow, oh, (int32_t)w, (int32_t)h, &r);
    out[0] = {r.x, r.y, 0};
    out[1] = {r.x + r.width, r.y + r.height, 1};
}

// ---- creation and destruction ----

static void renderer_drop_swapchain_only(void) {
    // Both callers wait for the device to go idle first, since a swapchain must not be destroyed
    // while submitted work uses its images. The semaphores stay, ready for the next swapchain.
    if (renderer.swapchain) renderer.vk.vkDestroySwapchainKHR(renderer.device, renderer.swapchain, 0);
    renderer.swapchain = VK_NULL_HANDLE;
    renderer.swapchain_image_count = 0;
}

// Bit p answers for swapchain_formats[p]. Being offered by the surface does not make a format a
// valid blit target, so the device is asked separately.
static uint32_t renderer_blit_mask(void) {
    uint32_t mask = 0;
    for (int p = 0; p < RENDERER_SURFACE_FORMATS; p++) {
        VkFormatProperties fp;
        renderer.vk.vkGetPhysicalDeviceFormatProperties(renderer.physical, swapchain_formats[p], &fp);
        if (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_DST_BIT) mask |= 1u << p;
    }
    return mask;
}

// A return of 0 does not promise a swapchain: a zero extent also succeeds, so callers test
// renderer.swapchain afterwards. On failure the surface is left in place, and
// renderer_recreate_swapchain does the cleaning up.
int renderer_create_swapchain(void) {
    renderer_vk& vk = renderer.vk;
    // Cleared before anything else so that the zero-extent path below can set it again.
    renderer.recreate = 0;
    VkSurfaceCapabilitiesKHR caps;
    if (vk.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(renderer.physical, renderer.surface, &caps) != VK_SUCCESS)
        return renderer_fail("cannot query the surface");
    VkExtent2D extent = caps.currentExtent;
    // This special width is Vulkan's way of saying that the surface takes its size from the
    // swapchain. The size then comes from the drawable_size callback, or from the output size
    // without one, and is clamped to the surface's limits.
    if (extent.width == 0xFFFFFFFFu) {
        int32_t w = renderer.output_width, h = renderer.output_height;
        if (renderer_opts.drawable_size) renderer_opts.drawable_size(&w, &h);
        // Negative sizes become 0 before the conversion; -1 would otherwise turn into 4294967295
        // and be clamped to the largest extent.
        uint32_t uw = w < 0 ? 0 : (uint32_t)w, uh = h < 0 ? 0 : (uint32_t)h;
        if (uw < caps.minImageExtent.width) uw = caps.minImageExtent.width;
        if (uw > caps.maxImageExtent.width) uw = caps.maxImageExtent.width;
        if (uh < caps.minImageExtent.height) uh = caps.minImageExtent.height;
        if (uh > caps.maxImageExtent.height) uh = caps.maxImageExtent.height;
        extent = {uw, uh};
    }
    // Frames in flight may still use the old images. The wait stands ahead of the zero-extent
    // return because that path destroys the swapchain too.
    vk.vkDeviceWaitIdle(renderer.device);
    // Vulkan does not allow a swapchain with a zero side. Returning 0 instead of an error keeps
    // renderer_recreate_swapchain from giving up the surface, and the flag makes the next present
    // try again.
    if (!extent.width || !extent.height) {
        renderer.recreate = 1;
        renderer_drop_swapchain_only();
        return 0;
    }
    // The picture reaches a swapchain image by a clear and a blit, and both are transfer writes.
    if (!(caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT))
        return renderer_fail("swapchain images cannot be transfer targets");
    uint32_t nf = 0;
    VkSurfaceFormatKHR formats[64];
    vk.vkGetPhysicalDeviceSurfaceFormatsKHR(renderer.physical, renderer.surface, &nf, 0);
    // The count passed to the second query is the capacity of the array, so of 70 offered formats
    // the first 64 are considered. The present modes below follow the same pattern with 16.
    if (nf > 64) nf = 64;
    vk.vkGetPhysicalDeviceSurfaceFormatsKHR(renderer.physical, renderer.surface, &nf, formats);
    const int chosen = renderer_choose_surface_format(formats, nf, renderer_blit_mask());
    if (chosen < 0) return renderer_fail("no surface format the renderer can blit to (%u formats)", nf);
    uint32_t nm = 0;
    VkPresentModeKHR modes[16];
    vk.vkGetPhysicalDeviceSurfacePresentModesKHR(renderer.physical, renderer.surface, &nm, 0);
    if (nm > 16) nm = 16;
    vk.vkGetPhysicalDeviceSurfacePresentModesKHR(renderer.physical, renderer.surface, &nm, modes);
    const VkPresentModeKHR mode = renderer_choose_present_mode(renderer_opts.present_mode, modes, nm);

    VkSwapchainCreateInfoKHR ci = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    ci.surface = renderer.surface;
    ci.minImageCount = renderer_swapchain_image_count(caps.minImageCount, caps.maxImageCount);
    // Format and colour space come from the same entry, because Vulkan accepts only pairs that the
    // surface offered.
    ci.imageFormat = formats[chosen].format;
    ci.imageColorSpace = formats[chosen].colorSpace;
    ci.imageExtent = extent;
    ci.imageArrayLayers = 1;
    ci.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = renderer_choose_composite_alpha(caps.supportedCompositeAlpha);
    ci.presentMode = mode;
    ci.clipped = VK_TRUE;
    // Naming the old swapchain lets the driver reuse its resources. It has to stay alive until the
    // creation call returns.
    ci.oldSwapchain = renderer.swapchain;
    VkSwapchainKHR created = VK_NULL_HANDLE;
    VkResult r = vk.vkCreateSwapchainKHR(renderer.device, &ci, 0, &created);
    // The call retires the old swapchain even when it fails, so the old one goes before the result
    // is looked at.
    renderer_drop_swapchain_only();
    if (r != VK_SUCCESS) return renderer_fail("vkCreateSwapchainKHR failed (%d)", (int)r);
    renderer.swapchain = created;
    // renderer_present compares this extent with the window's size, and renderer_record_blit fits
    // the picture into it.
    renderer.swapchain_extent = extent;
    renderer.swapchain_format = ci.imageFormat;
    renderer.swapchain_mode = mode;
    // An acquired index always has its image and semaphore: more images than
    // the arrays hold is a failure, not a shorter list.
    uint32_t n = RENDERER_MAX_SWAPCHAIN_IMAGES;
    // n goes in as the capacity and comes back as the number written. With more images than that
    // the call returns VK_INCOMPLETE, which is not VK_SUCCESS and so takes the failure path.
    r = vk.vkGetSwapchainImagesKHR(renderer.device, created, &n, renderer.swapchain_images);
    if (r != VK_SUCCESS) return renderer_fail("vkGetSwapchainImagesKHR failed (%d)", (int)r);
    renderer.swapchain_image_count = n;
    VkSemaphoreCreateInfo si = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    // Tops up what earlier swapchains left: with 3 semaphores kept and 4 images, one is created.
    // The count rises after each success, so after a failure it still tells
    // renderer_destroy_swapchain exactly how many exist.
    while (renderer.image_semaphore_count < n) {
        if (vk.vkCreateSemaphore(renderer.device, &si, 0, &renderer.image_semaphores[renderer.image_semaphore_count]))
            return renderer_fail("vkCreateSemaphore failed");
        renderer.image_semaphore_count++;
    }
    for (int i = 0; i < renderer.slot_count; i++)
        if (!renderer.slots[i].acquire && vk.vkCreateSemaphore(renderer.device, &si, 0, &renderer.slots[i].acquire)) {
            // Nulled so that renderer_destroy_swapchain does not destroy a semaphore that was not
            // created.
            renderer.slots[i].acquire = VK_NULL_HANDLE;
            return renderer_fail("vkCreateSemaphore failed");
        }
    snprintf(renderer.present_note, sizeof renderer.present_note, "swapchain %ux%u %s %s, %u images", extent.width,
             extent.height, renderer_surface_format_name(ci.imageFormat), renderer_present_mode_text(mode), n);
    return 0;
}

// Can be called at any stage of bring-up and more than once: each handle is tested before use and
// cleared afterwards. The entry point is tested as well, because a device can exist before its
// functions are loaded.
void renderer_destroy_swapchain(void) {
    renderer_vk& vk = renderer.vk;
    if (renderer.device && vk.vkDeviceWaitIdle) {
        vk.vkDeviceWaitIdle(renderer.device);
        for (uint32_t i = 0; i < renderer.image_semaphore_count; i++)
            vk.vkDestroySemaphore(renderer.device, renderer.image_semaphores[i], 0);
        renderer.image_semaphore_count = 0;
        // Walks the whole array, not just slot_count entries; unused slots hold null and are
        // passed over.
        for (frame_slot& s : renderer.slots) {
            if (s.acquire) vk.vkDestroySemaphore(renderer.device, s.acquire, 0);
            s.acquire = VK_NULL_HANDLE;
        }
        renderer_drop_swapchain_only();
    }
    // Vulkan requires the swapchain to be gone before its surface. The note changes only when
    // there was a surface to lose, so a second call keeps the text of the first.
    if (renderer.surface) {
        if (vk.vkDestroySurfaceKHR) vk.vkDestroySurfaceKHR(renderer.instance, renderer.surface, 0);
        renderer.surface = VK_NULL_HANDLE;
        // The reason for the loss becomes the note, cut so that the terminator still fits.
        size_t n = strnlen(renderer.last_error, sizeof renderer.present_note - 1);
        memcpy(renderer.present_note, renderer.last_error, n);
        renderer.present_note[n] = 0;
    }
}

void renderer_drop_swapchain(void) { renderer_destroy_swapchain(); }

// ---- presentation ----

// A failure that loses the swapchain: the text stays, swapchain and surface go.
static int renderer_lose_swapchain(void) {
    // renderer_fail has to run before this, because the destroy step copies the last error into
    // the note.
    renderer_destroy_swapchain();
    return -1;
}

static int renderer_recreate_swapchain(void) { return renderer_create_swapchain() ? renderer_lose_swapchain() : 0; }

// Acquires the next image into *index; 1 with an image, 0 without one this
// frame (out of date twice, a time-out or not ready), -1 on an error.
static int renderer_acquire(uint32_t* index) {
    renderer_vk& vk = renderer.vk;
    const VkSemaphore acquire = renderer.slots[renderer.slot].acquire;
    VkResult r = vk.vkAcquireNextImageKHR(renderer.device, renderer.swapchain, RENDERER_ACQUIRE_NS, acquire,
                                          VK_NULL_HANDLE, index);
    // An out-of-date acquisition leaves the semaphore unsignalled, so the same one serves the
    // second attempt.
    if (r == VK_ERROR_OUT_OF_DATE_KHR) {
        renderer.recreate = 1;
        if (renderer_recreate_swapchain()) return -1;
        // The window may have shrunk to nothing in the meantime, which leaves no swapchain but is
        // not an error.
        if (!renderer.swapchain) return 0;
        r = vk.vkAcquireNextImageKHR(renderer.device, renderer.swapchain, RENDERER_ACQUIRE_NS, acquire,
                                     VK_NULL_HANDLE, index);
        // One retry per frame: during a continuous resize the next present recreates again instead
        // of looping here.
        if (r == VK_ERROR_OUT_OF_DATE_KHR) {
            renderer.recreate = 1;
            return 0;
        }
    }
    if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
        // A suboptimal result still delivers an image and signals the semaphore, so this frame has
        // to use both; recreation waits for the next present.
        if (r == VK_SUBOPTIMAL_KHR) renderer.recreate = 1;
        return 1;
    }
    // A time-out or not-ready only skips this frame's image; the swapchain is fine.
    if (r > 0) return 0;
    renderer_fail("vkAcquireNextImageKHR failed (%d)", (int)r);
    return renderer_lose_swapchain();
}

// Clears the image to black and blits the picture into the letterbox.
static void renderer_record_blit(VkCommandBuffer cmd, VkImage image) {
    renderer_vk& vk = renderer.vk;
    // The undefined old layout discards whatever the image held, which is fine because the clear
    // covers all of it.
    renderer_image_barrier(cmd, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    const VkClearColorValue black = {{0, 0, 0, 0}};
    const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vk.vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
    // The layout stays the same; the barrier is there for the order of the writes. The clear and
    // the blit touch the same pixels, and without it the clear could land on top of the picture.
    renderer_image_barrier(cmd, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                           VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkImageBlit blit = {};
    blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    blit.srcOffsets[1] = {renderer.output_width, renderer.output_height, 1};
    blit.dstSubresource = blit.srcSubresource;
    renderer_swapchain_blit_rect(renderer.output_width, renderer.output_height, renderer.swapchain_extent.width,
                                 renderer.swapchain_extent.height, blit.dstOffsets);
    // The blit scales to the letterbox and converts to the swapchain's format, so the picture's
    // own format need not match it.
    vk.vkCmdBlitImage(cmd, renderer_final_picture()->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image,
                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
    renderer_image_barrier(cmd, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_TRANSFER_WRITE_BIT, 0,
                           VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
}

// Returns 0 once the frame is submitted, even if no image was available to show it.
int renderer_present(void) {
    if (!renderer.device || !renderer.surface) return renderer_fail("no window surface");
    renderer_vk& vk = renderer.vk;
    const double t0 = renderer_time_ms();
    // Recording comes before acquisition, so a failure here leaves no acquired image or signalled
    // semaphore behind.
    if (renderer_record_frame()) return -1;
    const double t_recorded = renderer_time_ms();

    if (renderer_opts.drawable_size) {
        int32_t w = 0, h = 0;
        renderer_opts.drawable_size(&w, &h);
        // Compared as 64-bit values, so a negative size cannot match an unsigned extent by
        // wrapping.
        if ((int64_t)w != renderer.swapchain_extent.width || (int64_t)h != renderer.swapchain_extent.height)
            renderer.recreate = 1;
    }
    if ((!renderer.swapchain || renderer.recreate) && renderer_recreate_swapchain()) return -1;
    uint32_t index = 0;
    const int have = renderer.swapchain ? renderer_acquire(&index) : 0;
    if (have < 0) return -1;
    const double t_acquired = renderer_time_ms();

    frame_slot& s = renderer.slots[renderer.slot];
    // The blit goes into the frame's own command buffer, which is why that buffer is ended here
    // and not by the recording step.
    if (have) renderer_record_blit(s.cmd, renderer.swapchain_images[index]);
    vk.vkEndCommandBuffer(s.cmd);
    const double t_blit = renderer_time_ms();
    // Without an image nothing will signal the acquire semaphore, and a submit waiting on it would
    // never run.
    const VkSemaphore acquired = have ? s.acquire : VK_NULL_HANDLE;
    // The second semaphore belongs to the image, not the slot: the slot's fence does not show that
    // presentation has finished waiting, but getting the same image back does.
    if (renderer_submit_slot(acquired, have ? renderer.image_semaphores[index] : VK_NULL_HANDLE)) return -1;

    const double t_submitted = renderer_time_ms();
    VkResult presented = VK_SUCCESS;
    if (have) {
        VkPresentInfoKHR pi = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
        pi.waitSemaphoreCount = 1;
        pi.pWaitSemaphores = &renderer.image_semaphores[index];
        pi.swapchainCount = 1;
        pi.pSwapchains = &renderer.swapchain;
        pi.pImageIndices = &index;
        presented = vk.vkQueuePresentKHR(renderer.queue, &pi);
        if (presented == VK_ERROR_OUT_OF_DATE_KHR || presented == VK_SUBOPTIMAL_KHR) renderer.recreate = 1;
    }
    const double t_presented = renderer_time_ms();
    // A single slot has no other command buffer to move on to, so the frame just submitted is
    // waited for here.
    if (renderer.slot_count == 1 && renderer_wait_frame_slot()) return -1;
    // Advances even if presentation failed, because the slot's work has already been submitted.
    renderer.slot = (renderer.slot + 1) % renderer.slot_count;

    // Recording and blit form the first figure, acquisition and presentation the last. With marks
    // at 0, 3 (recorded), 5 (acquired), 6 (blit), 7 (submitted) and 8 (presented) they are 3 + 1 =
    // 4 and 2 + 1 = 3; the submit itself is in neither.
    renderer.timings[0] = (float)((t_recorded - t0) + (t_blit - t_acquired));
    renderer.timings[1] = (float)renderer.gpu_wait_ms;
    renderer.timings[2] = 0.0f;
    renderer.timings[3] = (float)((t_acquired - t_recorded) + (t_presented - t_submitted));
    if (presented == VK_SUCCESS || presented == VK_SUBOPTIMAL_KHR || presented == VK_ERROR_OUT_OF_DATE_KHR) return 0;
    renderer_fail("vkQueuePresentKHR failed (%d)", (int)presented);
    return renderer_lose_swapchain();
}
