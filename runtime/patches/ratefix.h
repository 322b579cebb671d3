// Checked byte patches of the game's code and data, and the rate fixes.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "patches/patches.h"

struct ratefix_write {
    uint32_t address;
    uint32_t length;  // 0 unused, else 1 or 4
    uint8_t bytes[4];
};

struct ratefix_patch {
    const char* name;
    uint32_t address;
    uint8_t expected[36];
    uint32_t expected_length;
    ratefix_write writes[3];
};

enum { RATEFIX_MAX_RECORDS = 32 };

// Guest addresses are taken relative to guest_base (0 in the running system).
int ratefix_apply_records(const ratefix_patch* records, int count, int enabled, uintptr_t guest_base, char* report, size_t size);
int ratefix_build_records(int percentage, int sim60_applied, ratefix_patch* out, int capacity);
int ratefix_spray_time_record(int percentage, ratefix_patch* out);
int ratefix_apply_all(int enabled, int percentage, int sim60_applied, uintptr_t guest_base, char* report, size_t size);
