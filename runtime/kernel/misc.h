// The miscellaneous kernel exports: DbgPrint (its formatter is
// kernel/dbgprint.h), the small helpers, the console settings' export and the
// kernel's data exports.
#pragma once
#include <stdint.h>

uint32_t misc_nt_status_to_dos_error(uint32_t status);
