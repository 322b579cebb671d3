// The runtime's entry and its start sequence.
#pragma once
#include <stdint.h>
#include "core/options.h"

extern "C" __attribute__((visibility("default"))) int movra_dll_main(void);
int movra_main(int argc, char** argv);
// The options as parsed at start: each component reads the members it owns.
const run_options* start_run_options(void);

// Probes of host thread creation (--win-thread-probe).
uint32_t start_thread_probe_stage(uint32_t value, const char* stage_text);
void host_thread_probe(const char* text);
