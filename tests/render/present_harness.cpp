// A small stand-in for the present step: brings up a video backend and the
// renderer the way the runtime does at its first frame, then clears an
// output to one colour per frame and shows it through the swapchain, or
// reads it back and shows it through the backend once the swapchain is
// lost. Driven by lines on standard input so that a test can look at the
// screen between frames:
//
//   frames N       show N frames, then "[harness] shown N by swapchain|readback
//                  pixel RRGGBB note <presentation note>" (the read-back
//                  pixel is the output's centre, 000000 on the swapchain path)
//   colour RRGGBB  the colour of the following frames
//   poll           "[harness] poll N" with the backend's answer
//   pad            "[harness] pad buttons XXXX a N ly N rx N" of port 0
//   flags          "[harness] window flags XXXXXXXX": SDL's flags of its window
//                  (without a window manager, fullscreen shows only there)
//   show W H KIND PATH
//                  shows a W x H image through the backend as it is (the way
//                  the present step shows a guest back buffer), KIND noise
//                  (every pixel its own colour) or quadrants, and writes it to
//                  PATH as a binary PPM: "[harness] showed WxH"
//   quit           shut down and exit 0
//
//   present_harness --video NAME [--window WxH] [--output WxH]
//                   [--present auto|fifo|mailbox|immediate|readback]
//                   [--frames-in-flight N] [--colour RRGGBB] [--pattern 1]
//                   [--pad-mappings FILE]
//
// With --pattern the frame is no clear but a back buffer of four quadrants:
// the colour top left, red top right, green bottom left, blue bottom right.
// Like the runtime, the harness first installs the host layer's signal
// handlers.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/host.h"
#include "core/log.h"
#include "core/options.h"
#include "input/pad.h"
#include "render/renderer.h"
#include "render/video.h"
#include "sdl_test.h"

static const char* video_name = "sdl";
static const char* present_name = "auto";
static int32_t window_w = 640, window_h = 480, output_w = 640, output_h = 480;
static int frames_in_flight = 0;
static uint32_t colour = 0x3080C0;
static bool swapchain_presenting;
static bool pattern;
static std::vector<uint32_t> readback, quadrants;

static int present_mode_of(const char* name) {
    return !strcmp(name, "fifo") ? 1 : !strcmp(name, "mailbox") ? 2 : !strcmp(name, "immediate") ? 3 : 0;
}

static void bring_up(void) {
    video_sdl_set_request(strcmp(present_name, "readback") != 0, 0);
    video_select_backend(video_name, window_w, window_h, "The Vantrels (movra)");
    renderer_options o = {};
    o.width = output_w;
    o.height = output_h;
    o.samples = 1;
    o.present_mode = present_mode_of(present_name);
    o.frames_in_flight = frames_in_flight;
    uint32_t count = 0;
    const char* const* names = video_vulkan_extensions(&count);
    if (names) {
        o.extension_names = names;
        o.extension_count = count;
        o.create_surface = video_vulkan_surface;
        o.drawable_size = video_drawable_size;
    }
    renderer_set_options(&o);
    int r = renderer_init(output_w, output_h);
    if (r && o.create_surface) {
        log_printf("[renderer] Vulkan with a window surface failed (%s); retrying offscreen\n", renderer_last_error());
        o.extension_names = 0;
        o.extension_count = 0;
        o.create_surface = 0;
        renderer_set_options(&o);
        r = renderer_init(output_w, output_h);
    }
    if (r) {
        log_printf("[harness] renderer unavailable (%s)\n", renderer_last_error());
        exit(1);
    }
    swapchain_presenting = renderer_has_swapchain();
    if (!swapchain_presenting && video_recreate_window()) exit(1);
    const int n = renderer_frames_in_flight();
    if (swapchain_presenting)
        log_printf("[video] present: Vulkan %s (no readback), %d frame%s in flight\n", renderer_present_mode_name(), n,
                   n >= 2 ? "s" : "");
    else
        log_printf("[video] present: readback through the %s backend%s%s%s\n", video_name, names ? " (" : "",
                   names ? renderer_present_mode_name() : "", names ? ")" : "");
    readback.resize((size_t)output_w * output_h);
}

// A test destroys the window behind SDL's back; SDL's own later calls on it
// then fail with BadWindow, which Xlib's default handler would end the
// process for. The harness reports them instead.
struct x_error_event {
    int type;
    void* display;
    unsigned long resourceid, serial;
    unsigned char error_code, request_code, minor_code;
};
static int x_error(void*, x_error_event* e) {
    log_printf("[x] error %d (request %d)\n", e->error_code, e->request_code);
    return 0;
}

static void tolerate_x_errors(void) {
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!xlib) return;
    typedef void* (*set_handler_fn)(int (*)(void*, x_error_event*));
    if (auto set = (set_handler_fn)dlsym(xlib, "XSetErrorHandler")) set(x_error);
}

static void fill_quadrants(std::vector<uint32_t>& image, int32_t w, int32_t h) {
    image.resize((size_t)w * h);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            const int right = x >= w / 2, bottom = y >= h / 2;
            image[(size_t)y * w + x] = !right && !bottom ? colour : right && !bottom ? 0xFF0000u
                                     : !right            ? 0x00FF00u
                                                         : 0x0000FFu;
        }
}

static void fill_noise(std::vector<uint32_t>& image, int32_t w, int32_t h) {
    image.resize((size_t)w * h);
    uint32_t v = 0x12345678u;
    for (auto& p : image) {
        v ^= v << 13;
        v ^= v >> 17;
        v ^= v << 5;
        p = v & 0xFFFFFFu;
    }
}

static bool write_ppm(const char* path, const std::vector<uint32_t>& image, int32_t w, int32_t h) {
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (uint32_t p : image) {
        const unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
        fwrite(rgb, 1, 3, f);
    }
    return fclose(f) == 0;
}

static void show_image(int32_t w, int32_t h, const char* kind, const char* path) {
    std::vector<uint32_t> image;
    if (!strcmp(kind, "noise")) fill_noise(image, w, h);
    else fill_quadrants(image, w, h);
    if (!write_ppm(path, image, w, h)) {
        log_printf("[harness] cannot write %s\n", path);
        return;
    }
    video_present(image.data(), w, h, (uint32_t)w * 4);
    log_printf("[harness] showed %dx%d\n", w, h);
}

static void record(void) {
    if (!pattern) {
        renderer_begin_frame(0, 0, 0, 0);
        renderer_clear(1, 0xFF000000u | colour, 1.0f);
        return;
    }
    fill_quadrants(quadrants, output_w, output_h);
    renderer_begin_frame(quadrants.data(), output_w, output_h, (uint32_t)output_w * 4);
}

static uint32_t show_frame(void) {
    record();
    if (swapchain_presenting) {
        if (renderer_present() == 0) return 0;
        swapchain_presenting = false;
        log_printf("[video] present: readback through the %s backend (swapchain lost: %s)\n", video_name,
                   renderer_present_mode_name());
        if (video_recreate_window()) {
            log_printf("[harness] no window\n");
            exit(1);
        }
        record();
    }
    if (renderer_end_frame(readback.data(), (uint32_t)output_w * 4)) {
        log_printf("[harness] frame failed: %s\n", renderer_last_error());
        exit(1);
    }
    video_present(readback.data(), output_w, output_h, (uint32_t)output_w * 4);
    return readback[(size_t)(output_h / 2) * output_w + output_w / 2];
}

static void size_arg(const char* text, int32_t* w, int32_t* h) {
    if (sscanf(text, "%dx%d", w, h) != 2) {
        fprintf(stderr, "bad size %s\n", text);
        exit(2);
    }
}

int main(int argc, char** argv) {
    host_install_signal_handlers();
    run_options options;
    options_defaults(&options);
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* k = argv[i];
        const char* v = argv[i + 1];
        if (!strcmp(k, "--video")) video_name = v;
        else if (!strcmp(k, "--window")) size_arg(v, &window_w, &window_h);
        else if (!strcmp(k, "--output")) size_arg(v, &output_w, &output_h);
        else if (!strcmp(k, "--present")) present_name = v;
        else if (!strcmp(k, "--frames-in-flight")) frames_in_flight = atoi(v);
        else if (!strcmp(k, "--colour")) colour = (uint32_t)strtoul(v, 0, 16);
        else if (!strcmp(k, "--pattern")) pattern = atoi(v) != 0;
        else if (!strcmp(k, "--pad-mappings")) options.pad_mappings = v;
        else {
            fprintf(stderr, "unknown argument %s\n", k);
            return 2;
        }
    }
    options_set(&options);
    bring_up();
    tolerate_x_errors();
    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        char word[32] = "", arg[32] = "", arg2[32] = "", arg3[32] = "", arg4[160] = "";
        const int n = sscanf(line, "%31s %31s %31s %31s %159s", word, arg, arg2, arg3, arg4);
        if (n < 1) continue;
        if (!strcmp(word, "quit")) break;
        if (!strcmp(word, "colour") && n == 2) {
            colour = (uint32_t)strtoul(arg, 0, 16) & 0xFFFFFF;
        } else if (!strcmp(word, "poll")) {
            log_printf("[harness] poll %d\n", video_poll());
        } else if (!strcmp(word, "pad")) {
            xinput_gamepad pad;
            input_read_pad(0, &pad, 0);
            log_printf("[harness] pad buttons %04X a %d ly %d rx %d\n", pad.buttons, pad.analog[0], pad.thumb_ly,
                       pad.thumb_rx);
        } else if (!strcmp(word, "flags")) {
            SDL_Window* w = sdl_test() ? sdl_test_window() : nullptr;
            log_printf("[harness] window flags %08X\n", w ? sdl_test()->SDL_GetWindowFlags(w) : 0u);
        } else if (!strcmp(word, "show") && n == 5) {
            show_image(atoi(arg), atoi(arg2), arg3, arg4);
        } else if (!strcmp(word, "frames") && n == 2) {
            const int count = atoi(arg);
            uint32_t pixel = 0;
            for (int i = 0; i < count; i++) {
                pixel = show_frame();
                if (!video_poll()) {
                    log_printf("[harness] window closed\n");
                    return 0;
                }
            }
            log_printf("[harness] shown %d by %s pixel %06X note %s\n", count,
                       swapchain_presenting ? "swapchain" : "readback", pixel, renderer_present_mode_name());
        } else {
            log_printf("[harness] bad command %s", line);
        }
    }
    video_shutdown();
    renderer_shutdown();
    return 0;
}
