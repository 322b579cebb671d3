// Console settings, debug output, the small kernel helpers and the kernel's
// data exports.
#pragma once
#include <stdint.h>

struct run_options;

struct console_language_entry {
    const char* code;        // --language value
    const char* name;        // English name, for the start line
    uint32_t xc_language;    // XC_LANGUAGE value the title reads
};
enum { CONSOLE_LANGUAGE_COUNT = 5 };
extern const console_language_entry console_language_table[CONSOLE_LANGUAGE_COUNT];
extern int console_language;            // index into the table, default 0 (English)
extern uint32_t console_video_flags;    // 0x10000 with --widescreen

// console_parse_language (the --language recogniser, with the options) sets
// console_language from this table.
const char* console_language_name(void);
uint32_t console_xc_language(void);
void console_set_widescreen(bool on);
// Start step 7. The language and the video flags are already set while the
// options are parsed (console_parse_language, console_set_widescreen).
void console_set_language(const run_options* options);
// What ExQueryNonVolatileSetting reports for a setting index.
uint32_t console_setting(uint32_t index);

// DbgPrint's formatter: the guest format at `format` over the argument dwords
// `args` (the first dword after the format first). Reads guest memory only
// through mem_is_readable; %n is refused. Returns the text length (< size).
uint32_t misc_dbg_format(char* out, uint32_t size, uint32_t format, const uint32_t* args, uint32_t nargs);

uint32_t misc_nt_status_to_dos_error(uint32_t status);

void misc_register_exports(void);
