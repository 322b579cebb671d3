// The parsed XBE.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum { LOAD_MAX_SECTIONS = 64 };

struct load_xbe_section {
    char name[16];
    uint32_t flags;
    uint32_t virtual_address, virtual_size;
    uint32_t raw_address, raw_size;
};

struct load_xbe {
    const uint8_t* data;
    size_t size;
    uint32_t base, size_of_headers, size_of_image;
    uint32_t certificate_address;
    uint32_t entry, thunk_table;
    const char* key_name;
    uint32_t tls_address;
    uint32_t stack_commit, heap_reserve, heap_commit;
    uint32_t init_flags;
    uint32_t section_count;
    load_xbe_section sections[LOAD_MAX_SECTIONS];
};

// Reads a whole file into a new heap block; -1 with errno set on failure.
int load_read_file(const char* path, uint8_t** data, size_t* size);
// 0 on success; otherwise -1 and the error text in error.
int load_parse_xbe(const uint8_t* data, size_t size, load_xbe* xbe, char* error, size_t error_size);
// Maps the image and copies headers and sections; 0 or -1.
int load_map_image(const load_xbe* xbe);
void host_keep_image_header(const load_xbe* xbe);
