// The XBE reader and the mapping of the game's image at its base.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum : uint32_t {
    LOAD_MAX_SECTIONS = 64,
    // The console's memory (what MmQueryStatistics reports): no image, and no
    // part of an XBE file that the image is copied from, is larger.
    LOAD_IMAGE_LIMIT = 0x4000000,
};

struct load_xbe_section {
    char name[32];  // at most 31 characters; empty when the name lies outside the file
    uint32_t flags;
    uint32_t virtual_address, virtual_size;
    uint32_t raw_address, raw_size;
};

struct load_xbe {
    const uint8_t* data;  // the file up to the last byte its header describes
    size_t size;
    uint32_t base, size_of_headers, size_of_image;
    uint32_t certificate_address;
    uint32_t entry, thunk_table;  // decoded
    const char* key_name;         // "retail", "debug" or "sega"
    uint32_t tls_address;
    uint32_t stack_commit, heap_reserve, heap_commit;
    uint32_t init_flags;
    uint32_t section_count;
    load_xbe_section sections[LOAD_MAX_SECTIONS];
};

// Reads what an XBE file's header describes into a new heap block laid out as
// the file: from its start to the last byte of the header, the section
// headers and names, the first size-of-headers bytes and the sections' raw
// data, nothing past that. The header is read and checked first, so a file
// that is no XBE costs one small read. 0 with the block and its size (for
// load_parse_xbe); -1 with errno set when the file cannot be read; -2 with
// the reason in error when it is no XBE ("not an XBE") or describes more than
// LOAD_IMAGE_LIMIT bytes of itself.
int load_read_xbe(const char* path, uint8_t** data, size_t* size, char* error, size_t error_size);
// Fills xbe (zeroed first) from size bytes of the file; 0, or -1 with the
// reason in error.
int load_parse_xbe(load_xbe* xbe, const uint8_t* data, size_t size, char* error, size_t error_size);
// Maps the image at its base, copies the headers and sections and prints the
// image line; -1 after the failure message. An image that would overlap the
// guest arena or the contiguous window, where the runtime places its own
// allocations, is refused before anything is mapped.
int load_map_image(const load_xbe* xbe);
// Keeps the game program's image header valid under the XBE headers when both
// share the base; 1 when the header copy was made.
int host_keep_image_header(uint32_t base, uint32_t end);
