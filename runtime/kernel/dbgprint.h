// DbgPrint's formatter, over the game's format string and arguments in guest
// memory.
#pragma once
#include <stdint.h>

// The guest format at `format` over the argument dwords `args` (the first
// dword after the format first). Reads guest memory only through
// mem_is_readable; %n is refused. Returns the text length (< size).
uint32_t dbg_format(char* out, uint32_t size, uint32_t format, const uint32_t* args, uint32_t nargs);
