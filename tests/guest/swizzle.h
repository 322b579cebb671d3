// The byte offset / bytes per texel of texel (x, y) in a swizzled w x h
// level (powers of two), as the Xbox lays it out: x and y bits alternate
// from bit 0, x first, the longer side's extra bits last.
#pragma once
#include <stdint.h>

static inline uint32_t swizzled(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    uint32_t at = 0, bit = 0;
    for (uint32_t m = 1; m < w || m < h; m <<= 1) {
        if (m < w) at |= (x & m ? 1u : 0u) << bit++;
        if (m < h) at |= (y & m ? 1u : 0u) << bit++;
    }
    return at;
}
