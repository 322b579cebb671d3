// The kernel's memory exports (pool, contiguous and system memory, virtual
// memory) over the guest memory of core/memory.h.
#pragma once
#include <stdint.h>

#include "kernel/kernel.h"

// In ordinal order.
struct mem_export {
    uint32_t ordinal;
    const char* name;
    krnl_handler handler;
};
enum { MEM_EXPORT_COUNT = 21 };
extern const mem_export mem_export_list[MEM_EXPORT_COUNT];
