// The miscellaneous kernel exports: debug output, the small helpers, the
// console settings' export and the kernel's data exports.
#pragma once
#include <stdint.h>

// DbgPrint's formatter: the guest format at `format` over the argument dwords
// `args` (the first dword after the format first). Reads guest memory only
// through mem_is_readable; %n is refused. Returns the text length (< size).
uint32_t misc_dbg_format(char* out, uint32_t size, uint32_t format, const uint32_t* args, uint32_t nargs);

uint32_t misc_nt_status_to_dos_error(uint32_t status);
