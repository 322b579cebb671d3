// The window's swapchain: creation (at bring-up, and again when the window
// changes size) and giving the surface up. Losing the surface never stops
// the renderer: it goes on offscreen and frames are read back.
#include <stdio.h>
#include <string.h>

#include "render/renderer_internal.h"

static const VkFormat swapchain_formats[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM,
                                             VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_B8G8R8A8_SRGB,
                                             VK_FORMAT_R8G8B8A8_SRGB};

static const char* renderer_surface_format_name(VkFormat f) {
    switch (f) {
    case VK_FORMAT_B8G8R8A8_UNORM: return "B8G8R8A8_UNORM";
    case VK_FORMAT_R8G8B8A8_UNORM: return "R8G8B8A8_UNORM";
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32: return "A2B10G10R10_UNORM";
    case VK_FORMAT_B8G8R8A8_SRGB: return "B8G8R8A8_SRGB (gamma applied twice)";
    case VK_FORMAT_R8G8B8A8_SRGB: return "R8G8B8A8_SRGB (gamma applied twice)";
    default: return "other format";
    }
}

static void renderer_drop_swapchain_only(void) {
    if (renderer.swapchain) renderer.vk.vkDestroySwapchainKHR(renderer.device, renderer.swapchain, 0);
    renderer.swapchain = VK_NULL_HANDLE;
    renderer.swapchain_image_count = 0;
}

int renderer_create_swapchain(void) {
    renderer_vk& vk = renderer.vk;
    renderer.recreate = 0;
    VkSurfaceCapabilitiesKHR caps;
    if (vk.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(renderer.physical, renderer.surface, &caps) != VK_SUCCESS)
        return renderer_fail("cannot query the surface");
    VkExtent2D extent = caps.currentExtent;
    if (extent.width == 0xFFFFFFFFu) {
        int32_t w = renderer.output_width, h = renderer.output_height;
        if (renderer_opts.drawable_size) renderer_opts.drawable_size(&w, &h);
        uint32_t uw = w < 0 ? 0 : (uint32_t)w, uh = h < 0 ? 0 : (uint32_t)h;
        if (uw < caps.minImageExtent.width) uw = caps.minImageExtent.width;
        if (uw > caps.maxImageExtent.width) uw = caps.maxImageExtent.width;
        if (uh < caps.minImageExtent.height) uh = caps.minImageExtent.height;
        if (uh > caps.maxImageExtent.height) uh = caps.maxImageExtent.height;
        extent = {uw, uh};
    }
    vk.vkDeviceWaitIdle(renderer.device);
    if (!extent.width || !extent.height) {
        renderer.recreate = 1;
        renderer_drop_swapchain_only();
        return 0;
    }
    if (!(caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT))
        return renderer_fail("swapchain images cannot be transfer targets");
    uint32_t nf = 0;
    vk.vkGetPhysicalDeviceSurfaceFormatsKHR(renderer.physical, renderer.surface, &nf, 0);
    VkSurfaceFormatKHR formats[64];
    if (nf > 64) nf = 64;
    vk.vkGetPhysicalDeviceSurfaceFormatsKHR(renderer.physical, renderer.surface, &nf, formats);
    int chosen = -1;
    for (VkFormat want : swapchain_formats) {
        VkFormatProperties fp;
        vk.vkGetPhysicalDeviceFormatProperties(renderer.physical, want, &fp);
        if (!(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_DST_BIT)) continue;
        for (uint32_t i = 0; i < nf && chosen < 0; i++)
            if (formats[i].format == want) chosen = (int)i;
        if (chosen >= 0) break;
    }
    if (chosen < 0) return renderer_fail("no surface format the renderer can blit to (%u formats)", nf);
    VkPresentModeKHR want = renderer_opts.present_mode == 1   ? VK_PRESENT_MODE_FIFO_KHR
                            : renderer_opts.present_mode == 3 ? VK_PRESENT_MODE_IMMEDIATE_KHR
                                                              : VK_PRESENT_MODE_MAILBOX_KHR;
    uint32_t nm = 0;
    VkPresentModeKHR modes[16];
    vk.vkGetPhysicalDeviceSurfacePresentModesKHR(renderer.physical, renderer.surface, &nm, 0);
    if (nm > 16) nm = 16;
    vk.vkGetPhysicalDeviceSurfacePresentModesKHR(renderer.physical, renderer.surface, &nm, modes);
    VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
    for (uint32_t i = 0; i < nm; i++)
        if (modes[i] == want) mode = want;
    uint32_t count = caps.minImageCount + 1;
    if (caps.maxImageCount && count > caps.maxImageCount) count = caps.maxImageCount;
    VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    if (!(caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR))
        alpha = (VkCompositeAlphaFlagBitsKHR)(caps.supportedCompositeAlpha & (~caps.supportedCompositeAlpha + 1));
    VkSwapchainCreateInfoKHR ci = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    ci.surface = renderer.surface;
    ci.minImageCount = count;
    ci.imageFormat = formats[chosen].format;
    ci.imageColorSpace = formats[chosen].colorSpace;
    ci.imageExtent = extent;
    ci.imageArrayLayers = 1;
    ci.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = alpha;
    ci.presentMode = mode;
    ci.clipped = VK_TRUE;
    ci.oldSwapchain = renderer.swapchain;
    VkSwapchainKHR created = VK_NULL_HANDLE;
    VkResult r = vk.vkCreateSwapchainKHR(renderer.device, &ci, 0, &created);
    renderer_drop_swapchain_only();
    if (r != VK_SUCCESS) return renderer_fail("vkCreateSwapchainKHR failed (%d)", (int)r);
    renderer.swapchain = created;
    renderer.swapchain_extent = extent;
    renderer.swapchain_format = ci.imageFormat;
    renderer.swapchain_mode = mode;
    uint32_t n = 0;
    vk.vkGetSwapchainImagesKHR(renderer.device, created, &n, 0);
    if (n > 16) n = 16;
    vk.vkGetSwapchainImagesKHR(renderer.device, created, &n, renderer.swapchain_images);
    renderer.swapchain_image_count = n;
    VkSemaphoreCreateInfo si = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    while (renderer.image_semaphore_count < n) {
        if (vk.vkCreateSemaphore(renderer.device, &si, 0, &renderer.image_semaphores[renderer.image_semaphore_count]))
            return renderer_fail("vkCreateSemaphore failed");
        renderer.image_semaphore_count++;
    }
    for (int i = 0; i < renderer.slot_count; i++)
        if (!renderer.slots[i].acquire && vk.vkCreateSemaphore(renderer.device, &si, 0, &renderer.slots[i].acquire)) {
            renderer.slots[i].acquire = VK_NULL_HANDLE;
            return renderer_fail("vkCreateSemaphore failed");
        }
    const char* mode_name = mode == VK_PRESENT_MODE_MAILBOX_KHR     ? "mailbox"
                            : mode == VK_PRESENT_MODE_IMMEDIATE_KHR ? "immediate"
                                                                    : "fifo";
    snprintf(renderer.present_note, sizeof renderer.present_note, "swapchain %ux%u %s %s, %u images", extent.width,
             extent.height, renderer_surface_format_name(ci.imageFormat), mode_name, n);
    return 0;
}

void renderer_destroy_swapchain(void) {
    renderer_vk& vk = renderer.vk;
    if (renderer.device && vk.vkDeviceWaitIdle) {
        vk.vkDeviceWaitIdle(renderer.device);
        for (uint32_t i = 0; i < renderer.image_semaphore_count; i++)
            vk.vkDestroySemaphore(renderer.device, renderer.image_semaphores[i], 0);
        renderer.image_semaphore_count = 0;
        for (frame_slot& s : renderer.slots) {
            if (s.acquire) vk.vkDestroySemaphore(renderer.device, s.acquire, 0);
            s.acquire = VK_NULL_HANDLE;
        }
        renderer_drop_swapchain_only();
    }
    if (renderer.surface) {
        if (vk.vkDestroySurfaceKHR) vk.vkDestroySurfaceKHR(renderer.instance, renderer.surface, 0);
        renderer.surface = VK_NULL_HANDLE;
        size_t n = strnlen(renderer.last_error, sizeof renderer.present_note - 1);
        memcpy(renderer.present_note, renderer.last_error, n);
        renderer.present_note[n] = 0;
    }
}
