// The present step: the main loop's tick, the first frame's bring-up, the
// clear-parity check, showing a frame (swapchain, or read back and shown by
// the backend), the frame dumps, the "[stats]" lines, polling and the exit.
//
// States: not brought up -> (first frame taken) brought up, in one of three
// modes: swapchain presenting, read-back through the renderer, or the guest
// back buffer only (renderer not active). The one change after bring-up is
// from the swapchain to read-back, when a swapchain present fails. The
// process ends only through present_end.
#include "render/present/present.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/host.h"
#include "core/log.h"
#include "core/options.h"
#include "d3d/d3d_frame.h"
#include "d3d/d3d_stats.h"
#include "d3d/d3d_swap.h"
#include "patches/hud.h"
#include "render/present/present_internal.h"
#include "render/renderer.h"
#include "render/texpack.h"
#include "render/video.h"

// A tick takes at most one frame from the mailbox under d3d_lock into the shared state, then
// renders and shows it with the lock released. The first frame taken supplies the sizes for the
// window and the renderer, so bring-up waits for it. A frame leaves either through the swapchain
// or as an image handed to the video backend, and only the second way has pixels here to keep or
// dump. Times noted along the tick are summed into a window of 60 frames. The state has no lock of
// its own, so it must stay on the main thread.
enum : uint32_t {
    PRESENT_POLL_NS = 4000000,
    PRESENT_STATS_FRAMES = 60,
    PRESENT_DUMP_NAME_MAX = 1024,   // with its terminating zero
};

present_state present;

static void (*present_exit_callback)(void);

void present_set_exit_callback(void (*callback)(void)) { present_exit_callback = callback; }

double present_now_ms(void) { return host_now_ms(); }

// ---- the exit ----

static void present_exit_dump(const char* path) {
    // The copy belongs to this function once it is returned and is freed at the end. A null copy
    // means no image was kept, which is logged instead of writing a file.
    uint32_t width = 0, height = 0, number = 0;
    uint32_t* copy = d3d_shown_image_copy(&width, &height, &number);
    if (!copy) {
        log_printf("[d3d] no frame written to %s\n", path);
        return;
    }
    if (video_write_bmp(path, copy, (int32_t)width, (int32_t)height, width * 4) == 0)
        log_printf("[d3d] frame %u written to %s (%dx%d)\n", number, path, (int)width, (int)height);
    else
        log_printf("[d3d] no frame written to %s\n", path);
    free(copy);
}

// The exit report, then the process ends at once with code.
[[noreturn]] static void present_end(const char* reason, int code) {
    const run_options* o = options_get();
    log_printf("[d3d] exit: %s\n", reason);
    // The callback runs before video_shutdown further down, because the audio output has to stop
    // while SDL is still up.
    if (present_exit_callback) present_exit_callback();
    // A renderer that presents to the window goes before the window itself does, since its
    // swapchain draws on that window's surface.
    if (present.swapchain_presenting) renderer_shutdown();
    if (o->dump_frame) present_exit_dump(o->dump_frame);
    d3d_report();
    if (present_dumping)
        log_printf("[texpack] %d textures listed in %s/manifest.csv\n", texpack_dump_close(), present_dump_dir);
    if (present_packs_active)
        log_printf("[texpack] %u textures replaced (%.0f ms uploading, %d loader threads)\n", present_pack_replaced,
                   present_pack_upload_ms, (int)present_pack_threads);
    video_shutdown();
    log_exit_now(code);
}

// A window that cannot be made is a failed run, not a finished one.
[[noreturn]] static void present_no_window(void) { present_end("no window", 1); }

static void present_recreate_window(void) {
    // Callers need no check of their own: this returns only with a usable window, and otherwise
    // the process has already ended with code 1.
    if (video_recreate_window() != 0) present_no_window();
}

// ---- bring-up ----

static int present_mode_of(const char* name) {
    // A name that matches none of the three, "readback" included, gives 0 and leaves the choice of
    // mode to the renderer.
    if (!strcmp(name, "fifo")) return 1;
    if (!strcmp(name, "mailbox")) return 2;
    if (!strcmp(name, "immediate")) return 3;
    return 0;
}

static void present_bring_up(uint32_t frame_width, uint32_t frame_height) {
    const run_options* o = options_get();
    const int32_t fw = (int32_t)frame_width, fh = (int32_t)frame_height;
    // An explicit width wins, then the 16:9 width for the frame's height, then the frame's own
    // width. Adding 4 before dividing by 9 rounds to the nearest pixel: a height of 600 gives 9604
    // / 9 = 1067, where plain division would give 1066.
    const int32_t window_w = o->resolution.width > 0 ? o->resolution.width : o->widescreen ? (16 * fh + 4) / 9 : fw;
    const int32_t window_h = o->resolution.height > 0 ? o->resolution.height : fh;
    const bool vulkan = strcmp(o->renderer, "vulkan") == 0;
    // The request has to be in place before the backend is selected, because that call makes the
    // window. A frame dump needs pixels in memory, so with dump_frame set the window is not asked
    // for with Vulkan, just as with the readback setting.
    video_sdl_set_request(vulkan && !o->dump_frame && strcmp(o->present, "readback") != 0, o->fullscreen);
    video_select_backend(o->video, window_w, window_h, "The Vantrels (movra)");
    hud_log_options(&o->hud);
    // Set before the renderer is tried, so that a failure below is not repeated at the next frame.
    // The early returns leave renderer_active false, and the guest's own pixels are then shown.
    present.brought_up = true;

    if (!vulkan) {   // the window was asked for without Vulkan: nothing to replace
        log_printf("[renderer] none (CPU path only)\n");
        return;
    }

    renderer_options ro = {};
    uint32_t out_width, out_height;
    d3d_output_size(frame_width, frame_height, &out_width, &out_height);
    ro.width = (int32_t)out_width;
    ro.height = (int32_t)out_height;
    ro.samples = o->msaa > 1 ? o->msaa : 1;
    ro.anisotropy = o->aniso;
    ro.present_mode = present_mode_of(o->present);
    ro.glass = hud_glass_wanted(&o->hud);
    ro.frames_in_flight = o->frames_in_flight;
    ro.supersample = o->supersample;
    ro.shadow_scale = o->shadow_scale;
    ro.shadow_soft = o->shadow_soft;
    ro.sharpen = o->sharpen;
    uint32_t count = 0;
    const char* const* names = video_vulkan_extensions(&count);
    // Without extension names the surface callbacks stay null and the renderer starts offscreen,
    // which is the read-back mode and not an error.
    if (names) {
        ro.extension_names = names;
        ro.extension_count = count;
        ro.create_surface = video_vulkan_surface;
        ro.drawable_size = video_drawable_size;
    }
    present.surface_given = ro.create_surface != 0;
    renderer_set_options(&ro);
    int rc = renderer_init(fw, fh);
    // The second attempt clears both the extensions and the surface callback, so it depends on
    // nothing from the window. It is made only if the first attempt had a surface; otherwise it
    // would repeat the same call.
    if (rc != 0 && ro.create_surface) {
        log_printf("[renderer] Vulkan with a window surface failed (%s); retrying offscreen\n", renderer_last_error());
        ro.extension_names = 0;
        ro.extension_count = 0;
        ro.create_surface = 0;
        present.surface_given = false;
        renderer_set_options(&ro);
        rc = renderer_init(fw, fh);
    }
    if (rc != 0) {
        present.swapchain_presenting = false;
        // The window may have been made for Vulkan, so it is made anew before the backend shows
        // images in it. The same is done below when the renderer starts without a swapchain.
        present_recreate_window();
        log_printf("[renderer] Vulkan unavailable (%s); using the CPU path only\n", renderer_last_error());
        return;
    }

    present.swapchain_presenting = renderer_has_swapchain();
    if (!present.swapchain_presenting) present_recreate_window();
    present.renderer_active = true;
    // The size is asked back from the renderer instead of being taken from the request. The
    // read-back buffer and its row length are computed from these two values, so they must match
    // what the renderer writes.
    renderer_output_size(&present.output_width, &present.output_height);
    log_printf("[renderer] Vulkan on %s, %dx%d (back buffer %ux%u), %d samples, anisotropy %.0f\n",
               renderer_device_name(), present.output_width, present.output_height, frame_width, frame_height,
               renderer_samples(), renderer_anisotropy());
    const int32_t ss = renderer_supersample();
    if (ss > 1 || o->shadow_scale > 1 || o->shadow_soft)
        log_printf("[renderer] supersample %dx (internal %dx%d), shadow maps %dx, soft shadows %s\n", ss,
                   present.output_width * ss, present.output_height * ss, o->shadow_scale < 2 ? 1 : o->shadow_scale,
                   o->shadow_soft ? "on" : "off");
    if (o->sharpen > 0) {
        if (renderer_sharpen_level())
            log_printf("[renderer] sharpening (contrast-adaptive) %d\n", renderer_sharpen_level());
        else
            log_printf("[renderer] sharpening unavailable on this device; frames are not sharpened\n");
    }
    if (present.swapchain_presenting) {
        const int n = renderer_frames_in_flight();
        log_printf("[video] present: Vulkan %s (no readback), %d frame%s in flight\n", renderer_present_mode_name(), n,
                   n >= 2 ? "s" : "");
    } else {
        const bool s = present.surface_given;
        log_printf("[video] present: readback through the %s backend%s%s%s\n", o->video, s ? " (" : "",
                   s ? renderer_present_mode_name() : "", s ? ")" : "");
    }
}

// ---- the clear-parity check ----

// Once: the frame's clears alone through the renderer against the guest's
// own CPU clear of the back buffer.
static void present_clear_parity(void) {
    const frame_taken& f = present.current;
    // The comparison is pixel for pixel, so the output must have the back buffer's size and no
    // movie quad may have been drawn over the clears. A frame that does not qualify leaves the
    // flag unset, and the next one is tried.
    if (present.clear_parity_done || !present.renderer_active || f.ops.movie_quads || !f.ops.op_count ||
        present.output_width != (int32_t)f.width || present.output_height != (int32_t)f.height || !f.pixels)
        return;
    present.clear_parity_done = true;
    const uint32_t n = f.width * f.height;
    uint32_t* buffer = (uint32_t*)malloc((size_t)n * 4);
    if (!buffer) return;
    // This is a complete renderer frame of its own, begun without a base image and ended below,
    // before present_show begins the real one. Draws are skipped, so only the clears shape the
    // result.
    renderer_begin_frame(0, 0, 0, 0);
    for (uint32_t i = 0; i < f.ops.op_count; i++) {
        const frame_op& op = f.ops.ops[i];
        if (op.kind == FRAME_OP_CLEAR) renderer_clear(op.clear_mask, op.clear_colour, op.clear_depth);
    }
    // The mask drops the top byte, so 0xFF102030 and 0x00102030 count as equal. If the frame
    // cannot be read back, the count stays 0 and is logged as such.
    uint32_t matches = 0;
    if (renderer_end_frame(buffer, f.width * 4) == 0)
        for (uint32_t i = 0; i < n; i++) matches += ((buffer[i] ^ f.pixels[i]) & 0xFFFFFFu) == 0;
    log_printf("[renderer] clear parity: %u of %u pixels match the CPU clear (%u ops)\n", matches, n, f.ops.op_count);
    free(buffer);
}

// ---- frame dumps ----

int present_dump_name(char* out, uint32_t size, const char* path, uint32_t frame_number) {
    // snprintf returns the length the whole name needs without its terminating zero, so a result
    // equal to size is already too long. Path "shot" and frame 7 give "shot.00007.bmp", 14
    // characters, which fits in 15 bytes but not in 14.
    int n = snprintf(out, size, "%s.%05u.bmp", path, frame_number);
    if (n < 0 || (uint32_t)n >= size) {
        if (size) out[0] = 0;
        return -1;
    }
    return 0;
}

static void present_dump_every(const uint32_t* image, int32_t width, int32_t height, uint32_t frame_number) {
    static bool name_refused;
    const run_options* o = options_get();
    // The test for a positive interval comes first because it also guards the remainder against a
    // division by zero. With an interval of 100, frames 100, 200 and 300 are written.
    if (o->dump_every <= 0 || !o->dump_frame || frame_number % (uint32_t)o->dump_every != 0) return;
    char name[PRESENT_DUMP_NAME_MAX];
    if (present_dump_name(name, sizeof name, o->dump_frame, frame_number) != 0) {
        if (!name_refused)
            log_printf("[d3d] --dump-every: names after %s are too long; no frames are dumped\n", o->dump_frame);
        name_refused = true;
        return;
    }
    video_write_bmp(name, image, width, height, (uint32_t)width * 4);
}

// ---- statistics (--stats) ----

struct present_stats_window {
    // Zero until the first counted frame sets it; after a report it is that report's end time, so
    // the windows follow on without a gap.
    double start;
    double render, timings[4], present;
    double draws;
    double latency[4];
    uint32_t latency_frames;
    uint32_t frames;
};
static present_stats_window present_stats;

struct present_frame_times {
    double take, start, replay_done;
};

static void present_stats_report(double end) {
    present_stats_window& w = present_stats;
    const double elapsed = (end - w.start) / 1000.0;
    // The Direct3D layer's sums since the last report, then the counts.
    d3d_stats_totals d;
    uint32_t presented = 0, dropped = 0;
    // Both sets of numbers are read under one hold of the lock, so they belong to the same moment.
    // The formatting and logging happen after it is released.
    pthread_mutex_lock(&d3d_lock);
    d3d_stats_take(&d);
    frame_mailbox_counts_locked(&presented, &dropped);
    pthread_mutex_unlock(&d3d_lock);
    const uint32_t swaps = d3d_swap_count();
    // Guest sums are divided by the guest's own frame count, which can differ from the 60 frames
    // shown here. The fallback to 1 avoids dividing by zero when the guest finished none.
    const double frames = d.frames ? d.frames : 1;
    const double per = PRESENT_STATS_FRAMES;
    log_printf("[stats] swap %u: %.1f presented/s, %.0f draws/frame, %u dropped so far | guest %.1f ms/frame "
               "(recording draws %.1f, %.0f vertices), waited for host %.1f | host render %.1f ms/frame (command "
               "recording %.1f, GPU wait %.1f, readback %.1f, swapchain %.1f), present %.1f\n",
               swaps, elapsed > 0 ? per / elapsed : 1.0, w.draws / per, dropped, d.guest_time / frames,
               d.draw_time / frames, d.vertices / frames, d.handover_time / frames, w.render / per, w.timings[0] / per,
               w.timings[1] / per, w.timings[2] / per, w.timings[3] / per, w.present / per);
    if (d.draws) {
        static const char* const phases[D3D_PHASES] = {"setup",    "state",           "pixel shader", "textures",
                                                       "vertices", "vertex programs", "tail"};
        char text[256];
        size_t n = 0;
        text[0] = 0;
        // n grows by the length each piece needed, not by what was written, so a cut piece pushes
        // it to the buffer size or beyond and ends the loop. Times are in milliseconds: 3 ms over
        // 1500 draws prints as 2.00 us.
        for (int i = 0; i < D3D_PHASES && n < sizeof text; i++) {
            int k = snprintf(text + n, sizeof text - n, "%s%s %.2f", i ? ", " : "", phases[i],
                             d.phase[i] * 1000.0 / d.draws);
            if (k > 0) n += (size_t)k;
        }
        log_printf("[stats] swap %u: recording %.2f us/draw over %.0f draws/frame, %.1f vertices/draw: %s; memory "
                   "checks %.1f/draw, %.2f us/draw\n",
                   swaps, d.draw_time * 1000.0 / d.draws, d.draws / frames, (double)d.vertices / d.draws, text,
                   (double)d.memory_checks / d.draws, d.memory_check_time * 1000.0 / d.draws);
    }
    if (w.latency_frames) {
        const double l = w.latency_frames;
        log_printf("[stats] swap %u: input latency %.1f ms = sample age at XInputGetState %.1f + read to Swap %.1f + "
                   "queued %.1f + render and present %.1f (%u frames read the pad)\n",
                   swaps, (w.latency[0] + w.latency[1] + w.latency[2] + w.latency[3]) / l, w.latency[0] / l,
                   w.latency[1] / l, w.latency[2] / l, w.latency[3] / l, w.latency_frames);
    }
    w = present_stats_window{};
    w.start = end;
}

static void present_stats_frame(const present_frame_times& t) {
    present_stats_window& w = present_stats;
    const frame_taken& f = present.current;
    const double end = present_now_ms();
    if (w.start == 0) w.start = end;
    w.render += t.replay_done - t.start;
    for (int i = 0; i < 4; i++) w.timings[i] += present.timings[i];
    w.present += end - t.replay_done;
    w.draws += f.ops.draw_count;
    // Frames in which the game did not read the pad have no latency and are left out, so the
    // average divides by its own count. The four parts join end to end: age 2, read at 100, swap
    // at 110, taken at 114 and shown at 122 give 2 + 10 + 4 + 8 = 24 ms.
    if (f.pad_read != 0) {
        w.latency[0] += f.pad_age;
        w.latency[1] += f.swap_time - f.pad_read;
        w.latency[2] += t.take - f.swap_time;
        w.latency[3] += end - t.take;
        w.latency_frames++;
    }
    if (++w.frames == PRESENT_STATS_FRAMES) present_stats_report(end);
}

// ---- showing a frame ----

static void present_show(present_frame_times* t) {
    const run_options* o = options_get();
    frame_taken& f = present.current;
    // The replay fills these only when it runs, so a frame shown straight from the guest's pixels
    // must not carry the previous frame's times into the sums.
    memset(present.timings, 0, sizeof present.timings);
    if (o->stats) t->start = present_now_ms();

    // A failed present clears the mode flag, and the read-back branch below tests that flag again,
    // so the same frame is still shown by the other way instead of being lost.
    if (present.swapchain_presenting && present_replay_frame(f.pixels, f.width, 0) != 0) {
        // The window keeps no surface of a swapchain that is gone.
        present.swapchain_presenting = false;
        renderer_drop_swapchain();
        log_printf("[video] present: readback through the %s backend (swapchain lost: %s)\n", o->video,
                   renderer_present_mode_name());
        present_recreate_window();
    }
    const uint32_t* image = 0;
    int32_t width = 0, height = 0;
    if (!present.swapchain_presenting && f.pixels) {
        image = f.pixels;
        width = (int32_t)f.width;
        height = (int32_t)f.height;
        const bool other_size = present.output_width != width || present.output_height != height;
        // The guest's pixels are already the finished picture when nothing was drawn and the sizes
        // agree, so the renderer is skipped. If the buffer or the replay fails, image still points
        // at those pixels and they are shown.
        if (present.renderer_active && (f.ops.draw_count || other_size)) {
            if (!present.readback)
                present.readback =
                    (uint32_t*)malloc((size_t)present.output_width * (size_t)present.output_height * 4);
            if (present.readback && present_replay_frame(f.pixels, f.width, present.readback) == 0) {
                image = present.readback;
                width = present.output_width;
                height = present.output_height;
            }
        }
    }
    if (o->stats) t->replay_done = present_now_ms();

    // No image means the swapchain has shown the frame already, or the guest gave no pixels.
    // Either way there is nothing to hand to the backend or to dump.
    if (!image) return;
    video_present(image, width, height, (uint32_t)width * 4);
    if (o->dump_frame) {
        pthread_mutex_lock(&d3d_lock);
        d3d_keep_shown_image(image, (uint32_t)width, (uint32_t)height, f.frame_number);
        pthread_mutex_unlock(&d3d_lock);
        present_dump_every(image, width, height, f.frame_number);
    }
}

// ---- the tick ----

void present_step(void) {
    const run_options* o = options_get();
    // Read before the mailbox is emptied. The exit below needs the limit reached and no frame
    // taken, so a last frame posted between the two reads is still shown on this tick or a later
    // one.
    const int limit = d3d_frame_limit_reached();
    present_frame_times t = {};
    pthread_mutex_lock(&d3d_lock);
    const bool taken = frame_mailbox_take(&present.current) != 0;
    if (taken && o->stats) t.take = present_now_ms();
    pthread_mutex_unlock(&d3d_lock);

    if (taken) {
        if (!present.brought_up) present_bring_up(present.current.width, present.current.height);
        present_clear_parity();
        present_show(&t);
        if (o->stats) present_stats_frame(t);
        pthread_mutex_lock(&d3d_lock);
        frame_mailbox_count_presented();
        pthread_mutex_unlock(&d3d_lock);
    }

    if (present.brought_up) {
        struct timespec now;
        host_now(&now);
        const int64_t since = host_timespec_ns(&now) - host_timespec_ns(&present.last_poll);
        // Ticks without a frame poll at most every 4 ms, while a tick with a frame polls
        // regardless. last_poll starts at zero, so the first check passes on elapsed time as well.
        if (taken || since >= PRESENT_POLL_NS) {
            present.last_poll = now;
            if (!video_poll()) present_end("window closed", 0);
            // The input sample the game's next pad read sees, for the latency line.
            if (o->stats)
                d3d_stats_set_input_sample_time((uint64_t)host_timespec_ns(&now) / 1000);
        }
    }

    if (!taken && limit) present_end("frame limit reached", 0);
    // Ctrl+C or a plain kill ends the run as a closed window does, with its
    // dump and report, whatever the backend.
    if (host_quit_requested()) present_end("window closed", 0);
}
