/* Stands in for libSDL2-2.0.so.0 with the SDL backend's required functions
   only (none of its extras); built with FAKE_SDL_CAPTURE also with an
   SDL_SetRelativeMouseMode that fails, with FAKE_SDL_BROKEN without the last
   required function, with FAKE_SDL_VULKAN_ONLY with the three SDL_Vulkan_*
   functions (one surface extension, surfaces that cannot be made) and no
   SDL renderer (a plain window cannot be shown). Windows, renderers and
   textures are one static byte each; SDL_PushEvent queues events (SDL_Event's
   56 bytes) for SDL_PollEvent. */
#include <string.h>

static char fake_object;
static unsigned char fake_events[16][56];
static int fake_head, fake_count;

int SDL_Init(unsigned flags) { return flags ? 0 : -1; }
void SDL_Quit(void) {}
const char* SDL_GetError(void) { return "fake"; }
void* SDL_CreateWindow(const char* t, int x, int y, int w, int h, unsigned f) {
    (void)t, (void)x, (void)y, (void)w, (void)h, (void)f;
    return &fake_object;
}
void* SDL_CreateRenderer(void* w, int i, unsigned f) {
    (void)w, (void)i, (void)f;
#ifdef FAKE_SDL_VULKAN_ONLY
    return 0;
#else
    return &fake_object;
#endif
}
void* SDL_CreateTexture(void* r, unsigned f, int a, int w, int h) {
    (void)r, (void)f, (void)a, (void)w, (void)h;
    return &fake_object;
}
int SDL_UpdateTexture(void* t, const void* r, const void* p, int pitch) {
    (void)t, (void)r, (void)p, (void)pitch;
    return 0;
}
int SDL_RenderClear(void* r) { return r ? 0 : -1; }
int SDL_RenderCopy(void* r, void* t, const void* s, const void* d) {
    (void)t, (void)s, (void)d;
    return r ? 0 : -1;
}
void SDL_RenderPresent(void* r) { (void)r; }
int SDL_PushEvent(const void* e) {
    if (fake_count == 16) return -1;
    memcpy(fake_events[(fake_head + fake_count++) % 16], e, 56);
    return 1;
}
int SDL_PollEvent(void* e) {
    if (!fake_count) return 0;
    memcpy(e, fake_events[fake_head], 56);
    fake_head = (fake_head + 1) % 16;
    fake_count--;
    return 1;
}
void SDL_DestroyTexture(void* t) { (void)t; }
void SDL_DestroyRenderer(void* r) { (void)r; }
#ifdef FAKE_SDL_CAPTURE
int SDL_SetRelativeMouseMode(int on) { return on ? -1 : 0; }
#endif
#ifdef FAKE_SDL_VULKAN_ONLY
int SDL_Vulkan_GetInstanceExtensions(void* w, unsigned* count, const char** names) {
    (void)w;
    if (names && *count >= 1) names[0] = "VK_KHR_surface";
    *count = 1;
    return 1;
}
int SDL_Vulkan_CreateSurface(void* w, void* instance, unsigned long long* surface) {
    (void)w, (void)instance, (void)surface;
    return 0;
}
void SDL_Vulkan_GetDrawableSize(void* w, int* width, int* height) {
    (void)w;
    *width = 640;
    *height = 480;
}
#endif
#ifndef FAKE_SDL_BROKEN
void SDL_DestroyWindow(void* w) { (void)w; }
#endif
