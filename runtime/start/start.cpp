// The runtime's entry and its start sequence: the composition root of
// libmovra-core.so, which hands every subsystem its turn in the listed order.
#include "start/start.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "audio/audio.h"
#include "core/fs_patch.h"
#include "core/host.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/patch.h"
#include "core/probe.h"
#include "core/xbe.h"
#include "d3d/d3d.h"
#include "input/input.h"
#include "kernel/kernel.h"
#include "patches/patches.h"
#include "render/present/present.h"

uint32_t start_thread_probe_stage(uint32_t value, const char* stage_text) {
    if (options_get()->win_thread_probe) host_thread_probe(stage_text);
    return value;
}

// Guest RAM where the game reaches device registers (--fake-mmio); a
// failure is reported and the start goes on (the audio heartbeat then
// stays off, since it would write there).
static void start_map_fake_mmio(void) {
    static const uint32_t ranges[3][2] = {{0xFE800000u, 0x80000}, {0xFEC00000u, 0x1000}, {0xFED00000u, 0x10000}};
    for (const auto& r : ranges)
        log_printf("[load] fake MMIO RAM %08x+%x: %s\n", r[0], r[1], mem_map_region(r[0], r[1]) ? "ok" : "FAILED");
    audio_start_apu_heartbeat();
}

// Each component reads its own options (options_get) when its turn comes.
int movra_main(int argc, char** argv) {
    log_init("movra");
    if (argc < 3) start_usage(options_program_name(argc > 0 ? argv[0] : 0));
    static run_options parsed;
    if (options_parse(argc, argv, &parsed) != 0) return 2;
    options_set(&parsed);
    const run_options* o = options_get();
    log_verbose = o->trace;

    log_printf("[start] movra %s\n", MOVRA_VERSION);
    console_set_language();
    log_printf("[start] language: %s (XC_LANGUAGE %u)\n", console_language_name(), console_xc_language());

    log_printf("[start] reading %s (disc %s)\n", o->xbe_path, o->disc_dir);
    static load_xbe xbe;
    uint8_t* file = 0;
    size_t file_size = 0;
    char error[128];
    int read = load_read_xbe(o->xbe_path, &file, &file_size, error, sizeof error);
    if (read == -1) {
        log_perror(o->xbe_path);
        return 1;
    }
    if (read != 0 || load_parse_xbe(&xbe, file, file_size, error, sizeof error) != 0) {
        log_fprintf(stderr, "%s: %s\n", o->xbe_path, error);
        return 1;
    }

    if (o->symbols) log_printf("[load] %d symbols from %s\n", diag_load_symbols(o->symbols), o->symbols);

    diag_install_handlers();
    if (host_kpcr_slot_init() != 0) return 1;

    log_printf("[start] mapping memory and the XBE image\n");
    if (mem_map_contiguous_window() != 0) return 1;
    start_thread_probe_stage(0, "before mapping the XBE");
    if (load_map_image(&xbe) != 0) return 1;
    start_thread_probe_stage(0, "XBE mapped (XBE header at the image base)");
    host_keep_image_header(xbe.base, xbe.base + xbe.size_of_image);
    start_thread_probe_stage(0, "process image header restored");

    log_printf("[start] kernel imports and HLE patches\n");
    krnl_build_import_stubs();
    krnl_resolve_thunks(&xbe);

    int rc = diag_install_hooks();
    if (rc != 0) return rc;

    // The symbol file's lookup for every hook installer's check, when one was given.
    const patch_lookup_fn lookup = o->symbols ? diag_symbol_lookup : 0;

    // Audio before Direct3D, so the mixer runs before the game's first
    // sound call. Its stop is exit work of the log; the present step also
    // gets it as its exit callback, to run it before the video backend shuts
    // SDL down. The present step is the main loop's tick; it also ends the
    // run in order on SIGINT or SIGTERM (with no tick they keep ending it at
    // once).
    audio_start(lookup);
    if (!o->no_hle_audio) present_set_exit_callback(audio_output_stop);
    d3d_start(lookup);
    if (!o->no_hle_d3d) {
        krnl_set_tick_callback(present_step);
        host_catch_quit_signals();
    }

    // Scripted input and the key map before the game's threads exist: the
    // text fixes ask the key map for the keys they name. The button icons'
    // glyph table is read from the game's archive here, after the key map.
    rc = input_script_start();
    if (rc != 0) return rc;
    rc = keymap_start();
    if (rc != 0) return rc;
    if (o->button_icons) {
        const int rects = glyphs_table_init(o->disc_dir);
        if (rects >= 0)
            log_printf("[glyphs] %d glyph rects from paks\\global.pak; button icons: %s\n", rects,
                       o->button_icons == 1 ? "keyboard/mouse" : "auto (last used device)");
        else
            log_printf("[glyphs] no glyph table in %s/XBoxWad.idx (paks\\global.pak): Xbox button icons kept\n",
                       o->disc_dir);
    }
    input_rumble_start();
    // After the Direct3D hooks, as the families' order is audio, Direct3D,
    // input; before the default skips, which ask whether XInitDevices is
    // replaced.
    xapi_start(lookup);

    xapi_replace_qpc(lookup);

    int sim60_on = 0;
    rc = probe_start(&xbe, sim60_on);
    if (rc != 0) return rc;
    ratefix_apply(sim60_on);
    rc = poke_apply_all();
    if (rc != 0) return rc;
    rc = diag_apply_skips(xapi_hook_is_replaced("XInitDevices"));
    if (rc != 0) return rc;
    if (o->fake_mmio) start_map_fake_mmio();

    start_thread_probe_stage(0, "HLE patches installed");
    if (load_patch_fs(&xbe, o->patch_fs) != 0) return 1;
    start_thread_probe_stage(0, "fs patched, before the entry thread");

    log_printf("[start] files: disc %s, hdd %s; starting the title's entry thread\n", o->disc_dir, o->hdd);
    file_set_roots(o->disc_dir, o->hdd);
    krnl_start_entry_thread(xbe.entry, xbe.stack_commit);
    krnl_service_loop();
}

// The process command line, bytes as they are.
static int start_split_cmdline(int* argc_out, char*** argv_out) {
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t cap = 4096, len = 0;
    char* buf = (char*)malloc(cap);
    for (;;) {
        if (!buf) {
            close(fd);
            return -1;
        }
        ssize_t r = read(fd, buf + len, cap - len);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        len += (size_t)r;
        if (len == cap) buf = (char*)realloc(buf, cap *= 2);
    }
    close(fd);
    if (len == 0 || !buf) return -1;
    if (buf[len - 1] != 0) {
        buf = (char*)realloc(buf, len + 1);
        if (!buf) return -1;
        buf[len++] = 0;
    }
    int argc = 0;
    for (size_t i = 0; i < len; i++)
        if (buf[i] == 0) argc++;
    char** argv = (char**)calloc((size_t)argc + 1, sizeof(char*));
    if (!argv) return -1;
    int k = 0;
    for (size_t i = 0; i < len && k < argc; k++) {
        argv[k] = buf + i;
        i += strlen(buf + i) + 1;
    }
    *argc_out = argc;
    *argv_out = argv;
    return 0;
}

extern "C" int movra_dll_main(void) {
    int argc;
    char** argv;
    if (start_split_cmdline(&argc, &argv) != 0) return 1;
    // Make the libraries resident early; their users load them again by name.
    dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    dlopen("libvulkan.so.1", RTLD_NOW | RTLD_GLOBAL);
    log_exit(movra_main(argc, argv));
}
