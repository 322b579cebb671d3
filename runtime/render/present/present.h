// The present step: its face for the start sequence.
//
// present_step is the main loop's tick callback (krnl_set_tick_callback):
// at the first frame the game posts it opens the video backend's window and
// brings up the renderer; every frame it takes, it replays into the renderer
// and shows through the swapchain or read back through the backend, and it
// pumps the window's events. It ends the process when the window is closed,
// once the --frames limit has been shown, and when no window can be made.
#pragma once

// One tick, on the host main thread.
void present_step(void);
// Work that must run when the present step ends the process, before the
// video backend shuts SDL down (the audio output's stop). Null: none.
void present_set_exit_callback(void (*callback)(void));
