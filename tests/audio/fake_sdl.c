/* Stands in for libSDL2-2.0.so.0 with only some of its audio functions, so
   the SDL output finds the first one missing. */
int SDL_InitSubSystem(unsigned flags) { return flags ? 0 : -1; }
void SDL_QuitSubSystem(unsigned flags) { (void)flags; }
const char* SDL_GetError(void) { return "fake"; }
unsigned SDL_OpenAudioDevice(const char* d, int c, const void* w, void* g, int a) {
    (void)d, (void)c, (void)w, (void)g, (void)a;
    return 0;
}
void SDL_PauseAudioDevice(unsigned dev, int on) { (void)dev, (void)on; }
