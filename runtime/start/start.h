// The runtime's entry, its start sequence and its command line. The start
// sequence is the composition root of libmovra-core.so: it reaches each
// subsystem through that subsystem's face header and hands every one its
// turn in the listed order.
#pragma once
#include <stdint.h>

#include "core/options.h"

extern "C" __attribute__((visibility("default"))) int movra_dll_main(void);
int movra_main(int argc, char** argv);

// Probes of host thread creation at the start stages (--win-thread-probe).
uint32_t start_thread_probe_stage(uint32_t value, const char* stage_text);

// ---- the command line (start/options.cpp) ----

// The program name of the usage text: argv[0] after its last '/' or '\'.
const char* options_program_name(const char* arg0);
// Fills the options from argv[1..]; argc must be at least 3. Prints its own
// message (and the usage text where due) and returns 2 on an error, else 0.
int options_parse(int argc, char** argv, run_options* options);
// The usage text on standard error and in the log.
void options_print_usage(const char* program);
[[noreturn]] void start_usage(const char* program);
