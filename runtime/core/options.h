// The runtime's command line. (Minimal for now; the option parser fills it.)
#pragma once
#include <stdint.h>

struct run_options {
    const char* xbe_path;
    const char* disc_dir;
    const char* hdd;
    int trace;
    int log_limit;
    const char* symbols;
    int no_hle_d3d;
    int no_hle_audio;
    int no_hle_input;
    int watchdog;
    int patch_fs;
    int win_thread_probe;
    int fake_mmio;
};

// Parses argv[3..]; prints its own message and returns 2 on an error, else 0.
int options_parse(int argc, char** argv, run_options* options);
void options_print_usage(const char* program);
