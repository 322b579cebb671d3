// Every lock of the runtime, and the order in which they nest: a thread that
// holds a lock takes only locks listed below it. A new lock gets its line
// here, in its place, and a line where it is declared.
//
//   audio lock (recursive)     audio/mixer.cpp    voices and the voice list, all XACT and DirectSound
//                                                 state; the mixer holds it per block, so pull
//                                                 callbacks run under it
//   krnl_lock                  kernel/sync.cpp    kernel objects, timers, DPC queue, handles,
//                                                 thread suspension; each waiting thread and
//                                                 the service loop sleep on a condition of
//                                                 their own with it
//   kernel trace lock          core/log.cpp       keeps a multi-line report together
//                                                 (krnl_trace_printf, the fatal stop)
//   mem_lock                   core/memory.cpp    the region tables and both allocation cursors
//   mapping mutex              core/memory.cpp    claims and commits of guest address space
//   file_spelling_lock         kernel/file.cpp    the cache of host spellings of path components
//   frame_lock_mutex           patches/frame_clock.cpp  the frame clock (QueryPerformanceCounter
//                                                 on any guest thread, the present step)
//   video_sdl_port_lock        render/video_sdl.cpp  the SDL backend's controller handles (its poll,
//                                                 the rumble hook on the game's threads); only
//                                                 SDL's own calls run under it
//   input_lock                 input/pad.cpp      the pad state of the four ports (key map, host
//                                                 controllers, input script, XAPI replacements);
//                                                 nothing is logged or called back under it
//   vp_job_mutex + vp_job_cond d3d/vp_jobs.cpp    the sleep of idle vertex-program workers and
//                                                 their wake-up; nothing is taken under it
//   audio_out_mutex            audio/output.cpp   the audio output's device and the WAV dump (the
//                                                 mixer after each block, the output's stop)
//   d3d_lock + d3d_frame_cond  d3d/d3d_hooks.cpp, one logged Direct3D call line; the frame mailbox, its
//                              d3d/d3d_frame.cpp  spare pixels, the op-list pool, the back-buffer copy, the
//                                                 clear colour and the swap count; the swap waits on the
//                                                 condition (monotonic clock) for the present step's take
//   log lock                   core/log.cpp       one write of a line to the console and the log
//                                                 file; taken last, by every line
//
// No lock is held across a call into guest code. The log lock is never held
// while formatting; the crash paths take it with a bounded try, so a fault
// while another thread holds it is still reported. The signal handlers of
// core/host.cpp take no lock but the log lock, that way.
#pragma once
