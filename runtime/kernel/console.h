// Console settings: the language and video flags the game reads with
// ExQueryNonVolatileSetting (set from --language and --widescreen at start;
// console_set_language and its start line are in kernel/kernel.h).
#pragma once
#include <stdint.h>

#include "kernel/kernel.h"

struct console_language_entry {
    const char* code;        // --language value
    const char* name;        // English name, for the start line
    uint32_t xc_language;    // XC_LANGUAGE value the title reads
};
enum { CONSOLE_LANGUAGE_COUNT = 5 };
extern const console_language_entry console_language_table[CONSOLE_LANGUAGE_COUNT];

// What ExQueryNonVolatileSetting reports for a setting index.
uint32_t console_setting(uint32_t index);
