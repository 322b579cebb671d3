// The XBE reader and the mapping of the game's image at its base.
#include "core/xbe.h"

#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/guest.h"
#include "core/log.h"
#include "core/memory.h"

enum : uint32_t {
    LOAD_MAGIC = 0x48454258,  // "XBEH"
    LOAD_SECTION_HEADER_SIZE = 56,
    LOAD_NAME_MAX = 31,
    LOAD_HEADER_SIZE = 376,   // the fields read, up to the kernel thunk address and beyond
};

struct load_key_pair {
    const char* name;
    uint32_t entry_key, thunk_key;
};

// Tried in this order.
static const load_key_pair load_key_pairs[] = {
    {"retail", 0xA8FC57AB, 0x5B6D40B6},
    {"debug", 0x94859D4B, 0xEFB1F152},
    {"sega", 0x40B5C16E, 0x2290059D},
};

static int load_fail(char* error, size_t error_size, const char* format, ...) __attribute__((format(printf, 3, 4)));
static int load_fail(char* error, size_t error_size, const char* format, ...) {
    if (error && error_size) {
        va_list args;
        va_start(args, format);
        vsnprintf(error, error_size, format, args);
        va_end(args);
    }
    return -1;
}

static int load_pread_all(int fd, uint8_t* buffer, size_t size, uint64_t offset) {
    size_t got = 0;
    while (got < size) {
        ssize_t r = pread(fd, buffer + got, size - got, (off_t)(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = EIO;  // shorter than it was a moment ago
            return -1;
        }
        got += (size_t)r;
    }
    return 0;
}

// The end of what the header describes inside a file of file_size bytes: the
// header, the section headers (as far as they lie in the file), each name's
// first 32 bytes, the headers copied to the base and the raw data copied to
// the sections. Parts outside the file are left to load_parse_xbe to refuse.
// -1 when the section headers cannot be read.
static int load_described_end(int fd, const uint8_t* header, uint64_t file_size, uint64_t* end_out) {
    uint32_t base = bytes_get32(header + 0x104), headers = bytes_get32(header + 0x120);
    uint32_t count = bytes_get32(header + 0x11C);
    if (count > LOAD_MAX_SECTIONS) count = LOAD_MAX_SECTIONS;
    uint64_t end = LOAD_HEADER_SIZE;
    uint64_t soh = bytes_get32(header + 0x108);
    if (soh > end && soh <= file_size) end = soh;
    uint8_t table[(size_t)LOAD_MAX_SECTIONS * LOAD_SECTION_HEADER_SIZE];
    uint32_t in_file = 0;
    if (headers >= base) {
        uint64_t at = (uint64_t)headers - base;
        while (in_file < count && at + (uint64_t)LOAD_SECTION_HEADER_SIZE * (in_file + 1) <= file_size) in_file++;
        if (in_file && load_pread_all(fd, table, (size_t)in_file * LOAD_SECTION_HEADER_SIZE, at) != 0) return -1;
        if (in_file && at + (uint64_t)LOAD_SECTION_HEADER_SIZE * in_file > end) end = at + (uint64_t)LOAD_SECTION_HEADER_SIZE * in_file;
    }
    for (uint32_t i = 0; i < in_file; i++) {
        const uint8_t* h = table + LOAD_SECTION_HEADER_SIZE * i;
        uint32_t raw = bytes_get32(h + 0x0C), raw_size = bytes_get32(h + 0x10);
        uint32_t name = bytes_get32(h + 0x14);
        if (name >= base && name - base < file_size) {
            uint64_t name_end = (uint64_t)(name - base) + LOAD_NAME_MAX + 1;
            if (name_end > file_size) name_end = file_size;
            if (name_end > end) end = name_end;
        }
        // The whole raw range: the parser wants it inside the file.
        uint64_t raw_end = (uint64_t)raw + raw_size;
        if (raw_size && raw_end <= file_size && raw_end > end) end = raw_end;
    }
    *end_out = end;
    return 0;
}

int load_read_xbe(const char* path, uint8_t** data, size_t* size, char* error, size_t error_size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = -1;
    uint8_t* block = 0;
    struct stat st;
    uint8_t header[LOAD_HEADER_SIZE];
    uint64_t end = 0;
    if (fstat(fd, &st) != 0) goto done;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        goto done;
    }
    if (st.st_size < LOAD_HEADER_SIZE) {
        // Read it anyway: a file that cannot be read says so before "not an XBE".
        if (load_pread_all(fd, header, (size_t)st.st_size, 0) != 0) goto done;
        load_fail(error, error_size, "not an XBE");
        rc = -2;
        goto done;
    }
    if (load_pread_all(fd, header, sizeof header, 0) != 0) goto done;
    if (bytes_get32(header) != LOAD_MAGIC) {
        load_fail(error, error_size, "not an XBE");
        rc = -2;
        goto done;
    }
    if (load_described_end(fd, header, (uint64_t)st.st_size, &end) != 0) goto done;
    if (end > LOAD_IMAGE_LIMIT) {
        load_fail(error, error_size, "describes more than %u MB of its file", LOAD_IMAGE_LIMIT >> 20);
        rc = -2;
        goto done;
    }
    block = (uint8_t*)malloc((size_t)end);
    if (!block) {
        errno = ENOMEM;
        goto done;
    }
    if (load_pread_all(fd, block, (size_t)end, 0) != 0) {
        free(block);
        goto done;
    }
    *data = block;
    *size = (size_t)end;
    rc = 0;
done:
    int e = errno;
    close(fd);
    errno = e;
    return rc;
}

int load_parse_xbe(load_xbe* xbe, const uint8_t* data, size_t size, char* error, size_t error_size) {
    memset(xbe, 0, sizeof *xbe);
    if (!data || size < LOAD_HEADER_SIZE || bytes_get32(data) != LOAD_MAGIC) return load_fail(error, error_size, "not an XBE");
    xbe->data = data;
    xbe->size = size;
    xbe->base = bytes_get32(data + 0x104);
    xbe->size_of_headers = bytes_get32(data + 0x108);
    xbe->size_of_image = bytes_get32(data + 0x10C);
    xbe->certificate_address = bytes_get32(data + 0x118);
    uint32_t count = bytes_get32(data + 0x11C);
    uint32_t headers = bytes_get32(data + 0x120);
    xbe->init_flags = bytes_get32(data + 0x124);
    uint32_t entry_encoded = bytes_get32(data + 0x128);
    xbe->tls_address = bytes_get32(data + 0x12C);
    xbe->stack_commit = bytes_get32(data + 0x130);
    xbe->heap_reserve = bytes_get32(data + 0x134);
    xbe->heap_commit = bytes_get32(data + 0x138);
    uint32_t thunk_encoded = bytes_get32(data + 0x158);

    if (count > LOAD_MAX_SECTIONS) return load_fail(error, error_size, "too many sections");
    uint64_t base = xbe->base;
    uint64_t image_end = base + xbe->size_of_image;

    for (uint32_t i = 0; i < count; i++) {
        // Header-area addresses become file offsets by subtracting the base.
        int64_t header_end = (int64_t)headers + (int64_t)LOAD_SECTION_HEADER_SIZE * (i + 1) - (int64_t)base;
        if (headers < base || header_end > (int64_t)size) return load_fail(error, error_size, "section header out of file");
        const uint8_t* h = data + (header_end - LOAD_SECTION_HEADER_SIZE);
        load_xbe_section* s = &xbe->sections[i];
        s->flags = bytes_get32(h + 0x00);
        s->virtual_address = bytes_get32(h + 0x04);
        s->virtual_size = bytes_get32(h + 0x08);
        s->raw_address = bytes_get32(h + 0x0C);
        s->raw_size = bytes_get32(h + 0x10);
        uint32_t name_address = bytes_get32(h + 0x14);
        if (name_address >= base && name_address - base < size) {
            size_t at = name_address - (uint32_t)base;
            size_t n = 0;
            while (n < LOAD_NAME_MAX && at + n < size && data[at + n]) n++;
            memcpy(s->name, data + at, n);
            s->name[n] = 0;
        }
    }
    xbe->section_count = count;

    const load_key_pair* key = 0;
    for (const load_key_pair& k : load_key_pairs) {
        uint32_t entry = entry_encoded ^ k.entry_key, thunks = thunk_encoded ^ k.thunk_key;
        if (entry >= base && entry < image_end && thunks >= base && thunks < image_end) {
            xbe->entry = entry;
            xbe->thunk_table = thunks;
            xbe->key_name = k.name;
            key = &k;
            break;
        }
    }
    if (!key) return load_fail(error, error_size, "no XOR key decodes entry/thunk inside the image");

    // What the image mapping copies must lie inside the file and the address
    // space. Checked last, so a file refused above keeps its reason.
    if (!guest_range_fits(xbe->base, xbe->size_of_image)) return load_fail(error, error_size, "image wraps the address space");
    if (xbe->size_of_headers > size || xbe->size_of_headers > xbe->size_of_image)
        return load_fail(error, error_size, "size of headers larger than the file or the image");
    for (uint32_t i = 0; i < count; i++) {
        const load_xbe_section* s = &xbe->sections[i];
        if (s->virtual_address < base || !guest_range_fits(s->virtual_address, s->virtual_size))
            return load_fail(error, error_size, "section %u lies below the base or wraps", i);
        if (s->raw_size && (uint64_t)s->raw_address + s->raw_size > size)
            return load_fail(error, error_size, "section %u raw data out of file", i);
    }
    // Nothing larger than the console's memory is mapped.
    if (xbe->size_of_image > LOAD_IMAGE_LIMIT)
        return load_fail(error, error_size, "size of image larger than %u MB", LOAD_IMAGE_LIMIT >> 20);
    for (uint32_t i = 0; i < count; i++) {
        const load_xbe_section* s = &xbe->sections[i];
        if ((uint64_t)s->virtual_address + s->virtual_size - base > LOAD_IMAGE_LIMIT)
            return load_fail(error, error_size, "section %u ends more than %u MB above the base", i, LOAD_IMAGE_LIMIT >> 20);
    }
    return 0;
}

int load_map_image(const load_xbe* xbe) {
    uint64_t end = (uint64_t)xbe->base + xbe->size_of_image;
    for (uint32_t i = 0; i < xbe->section_count; i++) {
        const load_xbe_section* s = &xbe->sections[i];
        uint64_t section_end = (uint64_t)s->virtual_address + s->virtual_size;
        if (section_end > end) end = section_end;
    }
    uint64_t mapped = (end - xbe->base + 0xFFF) & ~0xFFFull;
    // Thread stacks and contiguous memory are placed there later, over the
    // image; the image line would name a range the game then loses.
    static const struct {
        const char* name;
        uint32_t lo, hi;
    } reserved[] = {{"guest arena", GUEST_ARENA_BASE, GUEST_ARENA_END}, {"contiguous window", GUEST_WINDOW_BASE, GUEST_WINDOW_END}};
    for (const auto& r : reserved) {
        if (xbe->base < r.hi && (uint64_t)xbe->base + mapped > r.lo) {
            log_fprintf(stderr, "cannot map XBE image at %08x (+%x): it overlaps the %s (%08x-%08x)\n", xbe->base,
                        (uint32_t)mapped, r.name, r.lo, r.hi);
            return -1;
        }
    }
    if (mapped == 0 || !guest_range_fits(xbe->base, mapped) || !mem_map_region(xbe->base, (uint32_t)mapped)) {
        log_fprintf(stderr, "cannot map XBE image at %08x (+%x)\n", xbe->base, (uint32_t)mapped);
        return -1;
    }
    uint8_t* image = (uint8_t*)(uintptr_t)xbe->base;
    memcpy(image, xbe->data, xbe->size_of_headers);
    for (uint32_t i = 0; i < xbe->section_count; i++) {
        const load_xbe_section* s = &xbe->sections[i];
        uint32_t n = s->raw_size < s->virtual_size ? s->raw_size : s->virtual_size;
        if (n) memcpy((uint8_t*)(uintptr_t)s->virtual_address, xbe->data + s->raw_address, n);
    }
    log_printf("[load] image %08x-%08x, %u sections, entry %08x (%s key), thunks at %08x\n", xbe->base,
               (uint32_t)(xbe->base + mapped), xbe->section_count, xbe->entry, xbe->key_name, xbe->thunk_table);
    return 0;
}

static int load_note_program_base(struct dl_phdr_info* info, size_t, void* out) {
    uint64_t low = ~0ull;
    for (int i = 0; i < info->dlpi_phnum; i++)
        if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < low) low = info->dlpi_phdr[i].p_vaddr;
    *(uint32_t*)out = low == ~0ull ? 0 : (uint32_t)((info->dlpi_addr + low) & ~0xFFFull);
    return 1;  // the first object is the program
}

// The game program lies at its own base here, not under the XBE headers, so
// there is no program header to keep valid and the XBE magic in code stays.
int host_keep_image_header(uint32_t base, uint32_t end) {
    uint32_t program_base = 0;
    dl_iterate_phdr(load_note_program_base, &program_base);
    log_printf("[start] loader header not restored (exe base %08x, XBE %08x-%08x)\n", program_base, base, end);
    return 0;
}
