// Backend selection, the forwarders to the active backend, the null backend
// and the letterbox rectangle.
//
// States: no backend (before selection, and after video_shutdown) -> one
// active backend, the null record when nothing else started. Selection runs
// once per process, at the present step's first frame.
#include "render/video.h"

#include <stdlib.h>
#include <string.h>

#include "core/log.h"

static int video_null_init(int32_t, int32_t, const char*) { return 0; }
static void video_null_present(const uint32_t*, int32_t, int32_t, uint32_t) {}
static int video_null_poll(void) { return 1; }
static void video_null_shutdown(void) {}

const video_backend video_null_backend = {"null", video_null_init, video_null_present, video_null_poll,
                                          video_null_shutdown};

static const video_backend* video_active = &video_null_backend;
static const video_backend* video_x11 = &video_x11_backend;
static const video_backend* video_sdl = &video_sdl_backend;

void video_backends_seam(const video_backend* x11, const video_backend* sdl) {
    video_x11 = x11 ? x11 : &video_x11_backend;
    video_sdl = sdl ? sdl : &video_sdl_backend;
}

int video_display_is_remote(const char* display) {
    return display && display[0] && display[0] != ':' && strncmp(display, "unix:", 5) != 0;
}

// "sdl" on a display of another host tries x11 first: a local GPU cannot
// present to a remote X server, while Xlib's plain images travel over the
// network. A failed start falls through to the next choice and finally to
// null, whose init is not called.
const char* video_select_backend(const char* name, int32_t width, int32_t height, const char* title) {
    video_active = 0;
    const video_backend* chosen = 0;
    const int sdl = name && strcmp(name, "sdl") == 0;
    if (sdl && video_display_is_remote(getenv("DISPLAY")) && video_x11->init(width, height, title) == 0)
        chosen = video_x11;
    else if (sdl && video_sdl->init(width, height, title) == 0)
        chosen = video_sdl;
    else if (name && strcmp(name, "x11") == 0 && video_x11->init(width, height, title) == 0)
        chosen = video_x11;
    video_active = chosen ? chosen : &video_null_backend;
    log_printf("[video] backend %s, %dx%d\n", video_active->name, width, height);
    return video_active->name;
}

void video_present(const uint32_t* pixels, int32_t width, int32_t height, uint32_t pitch) {
    if (video_active) video_active->present(pixels, width, height, pitch);
}

int video_poll(void) { return video_active ? video_active->poll() : 1; }

void video_shutdown(void) {
    if (video_active) video_active->shutdown();
    video_active = 0;
}

void video_fit_rect(int32_t aw, int32_t ah, int32_t w, int32_t h, video_rect* out) {
    *out = {0, 0, 0, 0};
    if (aw <= 0 || ah <= 0 || w <= 0 || h <= 0) return;
    if ((int64_t)w * ah < (int64_t)aw * h) {
        out->width = w;
        out->height = (int32_t)((2 * (int64_t)w * ah + aw) / (2 * (int64_t)aw));
    } else {
        out->height = h;
        out->width = (int32_t)((2 * (int64_t)h * aw + ah) / (2 * (int64_t)ah));
    }
    out->x = (w - out->width) / 2;
    out->y = (h - out->height) / 2;
}
