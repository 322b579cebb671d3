// Guest-side argument records of the NT file exports, for calling the
// handlers in-process.
#pragma once
#include <stdint.h>
#include <string>

inline uint32_t g(const void* p) { return (uint32_t)(uintptr_t)p; }

struct ansi_string {
    uint16_t length, maximum;
    uint32_t buffer;
};
struct object_attributes {
    uint32_t root, name, attributes;
};

// A guest path with its ANSI_STRING and OBJECT_ATTRIBUTES.
struct guest_name {
    std::string text;
    ansi_string s;
    object_attributes oa;
    guest_name(const std::string& t, uint32_t root = 0) : text(t) {
        s = {(uint16_t)text.size(), (uint16_t)text.size(), g(text.data())};
        oa = {root, g(&s), 0x40};
    }
};
