// The device: its creation with its buffers and the game's Direct3D words,
// the enumeration, the render targets and their registry (see
// d3d_resource.h).
#include <string.h>

#include "core/guest.h"
#include "core/log.h"
#include "core/xstatus.h"
#include "d3d/d3d_arena.h"
#include "d3d/d3d_resource.h"
#include "d3d/d3d_state.h"

d3d_device_buffers d3d_buffers;

// Entries are never removed: an index stays valid for the life of the process.
static d3d_render_target render_target_registry[D3D_TARGETS];
static uint32_t render_target_count;

void d3d_resource_reset(void) {
    d3d_buffers = {};
    memset(render_target_registry, 0, sizeof render_target_registry);
    render_target_count = 0;
}

// ---- the registry ----

uint32_t d3d_depth_kind(uint32_t format) {
    static const uint8_t kinds[8] = {2, 2, 1, 2, 2, 2, 1, 1};   // 0x2A to 0x31
    return format >= 0x2A && format <= 0x31 ? kinds[format - 0x2A] : 0;
}

const d3d_render_target* d3d_target_entry(uint32_t index) {
    return index >= 1 && index <= render_target_count ? &render_target_registry[index - 1] : 0;
}

uint32_t d3d_target_count(void) { return render_target_count; }

uint32_t d3d_target_register(uint32_t surface) {
    const d3d_resource* r = d3d_resource_at(surface);
    d3d_dimensions d;
    if (!r || !r->data) return 0;
    d3d_dimensions_of(r->format, r->size, &d);
    d3d_render_target t = {r->data & D3D_REGISTER_MASK, d3d_depth_kind(d3d_format_code(r->format)), d.width, d.height};
    for (uint32_t i = 0; i < render_target_count; i++)
        if (!memcmp(&render_target_registry[i], &t, sizeof t)) return i + 1;
    if (render_target_count == D3D_TARGETS) return 0;
    render_target_registry[render_target_count++] = t;
    return render_target_count;
}

// ---- device creation ----

// The formats the device's buffers take for what the game asks.
static uint32_t d3d_back_buffer_format(uint32_t f) {
    switch (f) {
    case 0x00: case 0x07: return 0x1E;
    case 0x03: return 0x1C;
    case 0x05: return 0x11;
    case 0x06: return 0x12;
    case 0x2A: return 0x2E;
    case 0x2C: return 0x30;
    default: return f;
    }
}

static uint32_t d3d_depth_buffer_format(uint32_t f) {
    switch (f) {
    case 0x00: case 0x2A: return 0x2E;
    case 0x03: return 0x1C;
    case 0x05: return 0x11;
    case 0x06: return 0x12;
    case 0x07: return 0x1E;
    case 0x2C: return 0x30;
    default: return f;
    }
}

// The words of the game's presentation parameters that the device reads.
enum {
    D3D_PP_WIDTH = 0,
    D3D_PP_HEIGHT = 4,
    D3D_PP_FORMAT = 8,
    D3D_PP_AUTO_DEPTH = 32,
    D3D_PP_DEPTH_FORMAT = 36,
    D3D_PP_READ = 40,
};

static void d3d_identity(float* m) {
    memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

static void d3d_set_viewport_to(uint32_t width, uint32_t height) {
    d3d_device.viewport = {0, 0, (float)width, (float)height, 0, 1};
}

// (adapter, device type, window, behaviour flags, presentation parameters, out device)
uint32_t Direct3D_CreateDevice(gate_frame*, uint32_t* args) {
    uint32_t params = args[4], out_device = args[5];
    uint32_t width = 640, height = 480, colour = 0x1E, depth = 0x2E, auto_depth = 1;
    // Parameters that cannot be read count as none.
    if (d3d_guest_range_readable(params, D3D_PP_READ)) {
        width = guest_read32(params + D3D_PP_WIDTH);
        height = guest_read32(params + D3D_PP_HEIGHT);
        if (!width) width = 640;
        if (!height) height = 480;
        colour = d3d_back_buffer_format(guest_read32(params + D3D_PP_FORMAT));
        depth = d3d_depth_buffer_format(guest_read32(params + D3D_PP_DEPTH_FORMAT));
        auto_depth = guest_read32(params + D3D_PP_AUTO_DEPTH) != 0;
    }

    d3d_device_buffers* b = &d3d_buffers;
    if (!b->back_buffer) {
        // The five are kept only together: a device left half made would
        // count as made at the next call.
        uint32_t back = d3d_create_surface(height, width, colour);
        uint32_t front = back ? d3d_create_surface(height, width, colour) : 0;
        uint32_t back2 = front ? d3d_create_surface(height, width, colour) : 0;
        uint32_t depth_surface = back2 ? d3d_create_surface(height, width, depth) : 0;
        uint32_t push = depth_surface ? d3d_arena_alloc_block() : 0;
        if (!push) return XRESULT_OUT_OF_MEMORY;
        b->back_buffer = back;
        b->front_buffer = front;
        b->back_buffer2 = back2;
        b->depth_surface = depth_surface;
        b->push_buffer = push;
    }

    b->width = width;
    b->height = height;
    d3d_identity(d3d_device.view);
    d3d_identity(d3d_device.projection);
    d3d_identity(d3d_device.world);
    d3d_set_viewport_to(width, height);
    d3d_device.depth_enable = auto_depth;
    b->colour_target = b->back_buffer;
    b->depth_target = auto_depth ? b->depth_surface : 0;
    b->colour_index = b->depth_index = 0;

    guest_write32(D3D_GAME_DEVICE, D3D_GAME_PUSH_POINTER);
    guest_write32(D3D_GAME_DEVICE_READY, 1);
    guest_write32(D3D_GAME_PUSH_POINTER, b->push_buffer);
    guest_write32(D3D_GAME_PUSH_LIMIT, b->push_buffer + 0xFF000);
    guest_write32(D3D_GAME_COLOUR_TARGET, b->colour_target);
    guest_write32(D3D_GAME_DEPTH_TARGET, b->depth_target);
    guest_write32(D3D_GAME_BACK_BUFFER, b->back_buffer);
    guest_write32(D3D_GAME_FRONT_BUFFER, b->front_buffer);
    guest_write32(D3D_GAME_BACK_BUFFER2, b->back_buffer2);
    if (d3d_guest_range_readable(out_device, 4)) guest_write32(out_device, D3D_GAME_PUSH_POINTER);

    log_printf("[d3d] device %ux%u, back buffer format %02x (%08x), depth format %02x (%08x)\n", width, height, colour,
               b->back_buffer, depth, b->depth_surface);
    return 0;
}

// ---- enumeration ----

uint32_t D3D_GetDeviceCount(gate_frame*, uint32_t*) { return 1; }

uint32_t D3D_GetAdapterModeCount(gate_frame*, uint32_t*) { return 1; }

// (adapter, mode, out mode {width, height, refresh rate, flags, format})
uint32_t D3D_EnumAdapterModes(gate_frame*, uint32_t* args) {
    uint32_t out = args[2];
    if (args[1] != 0 || !d3d_guest_range_readable(out, 20)) return XRESULT_INVALID_CALL;
    const uint32_t mode[5] = {640, 480, 60, 0x20, 0x1E};
    memcpy(guest_ptr(out), mode, sizeof mode);
    return 0;
}

// ---- the device's surfaces and targets ----

static uint32_t d3d_with_reference(uint32_t object) {
    d3d_resource_add_ref(object);
    return object;
}

// (index: -1 the front buffer, 0 the back buffer, any other the second back buffer)
uint32_t D3DDevice_GetBackBuffer2(gate_frame*, uint32_t* args) {
    int32_t index = (int32_t)args[0];
    const d3d_device_buffers* b = &d3d_buffers;
    return d3d_with_reference(index == -1 ? b->front_buffer : index == 0 ? b->back_buffer : b->back_buffer2);
}

uint32_t D3DDevice_GetRenderTarget2(gate_frame*, uint32_t*) { return d3d_with_reference(d3d_buffers.colour_target); }

uint32_t D3DDevice_GetDepthStencilSurface2(gate_frame*, uint32_t*) {
    return d3d_with_reference(d3d_buffers.depth_target);
}

// (colour target or null to keep the current one, depth target or null)
uint32_t D3DDevice_SetRenderTarget(gate_frame*, uint32_t* args) {
    d3d_device_buffers* b = &d3d_buffers;
    if (args[0]) b->colour_target = args[0];
    b->depth_target = args[1];
    if (b->colour_target == b->back_buffer) {
        b->colour_index = b->depth_index = 0;
    } else {
        b->colour_index = d3d_target_register(b->colour_target);
        b->depth_index = d3d_target_register(b->depth_target);
        const d3d_render_target* c = d3d_target_entry(b->colour_index);
        const d3d_render_target* d = d3d_target_entry(b->depth_index);
        if (c && c->depth_kind) b->colour_index = 0;
        if (d && !d->depth_kind) b->depth_index = 0;
    }
    d3d_dimensions dim;
    d3d_surface_dimensions(b->colour_target, &dim);
    d3d_set_viewport_to(dim.width, dim.height);
    guest_write32(D3D_GAME_COLOUR_TARGET, b->colour_target);
    guest_write32(D3D_GAME_DEPTH_TARGET, b->depth_target);
    return 0;
}
