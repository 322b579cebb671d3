// Guest buffers with lengths the title gives: exports with a failure status
// return it for a buffer they cannot fill or read, and write nothing; good
// buffers in guest memory and in pool blocks still work. `buffer_kind`
// returns 0; a run picks another kind with --skip buffer_kind:0:N:
//   1 HalReadWritePCISpace into an unmapped buffer (no status: a fatal stop)
//   2 XcSHAUpdate over 2 GB (no status: a fatal stop)
//   3 RtlInitAnsiString over a text without its NUL before unmapped memory:
//     a fault inside the C library, for the report of last resort.
#include "guest_files.h"

GUEST_KIND_SELECTOR(buffer_kind);

struct sha_context {
    uint32_t words[23];
};

KSTDCALL(uint32_t, ExQueryNonVolatileSetting, uint32_t index, uint32_t* type, void* value, uint32_t length,
         uint32_t* result_length);
KSTDCALL(void, HalReadWritePCISpace, uint32_t bus, uint32_t slot, uint32_t reg, void* buffer, uint32_t length,
         uint32_t write);
KSTDCALL(void, RtlInitAnsiString, struct ansi_string* s, const char* text);
KSTDCALL(void, XcSHAInit, struct sha_context* context);
KSTDCALL(void, XcSHAUpdate, struct sha_context* context, const uint8_t* data, uint32_t length);
KSTDCALL(void, XcSHAFinal, struct sha_context* context, uint8_t* digest);
KSTDCALL(void*, ExAllocatePoolWithTag, uint32_t size, uint32_t tag);
KSTDCALL(void, ExFreePool, void* block);
KSTDCALL(uint32_t, NtAllocateVirtualMemory, uint32_t* base, uint32_t zero_bits, uint32_t* size, uint32_t type,
         uint32_t protect);

#define UNMAPPED ((void*)0x1000)
enum { TOO_SMALL = 0xC0000023, INVALID = 0xC000000D, XC_LANGUAGE = 7 };

// A committed page with nothing mapped after it (arena blocks keep a gap).
static uint8_t* last_page(void) {
    uint32_t base = 0, size = 4096;
    CHECK_EQ(kthunk_NtAllocateVirtualMemory(&base, 0, &size, 0x3000, 4), 0);
    return (uint8_t*)base;
}

static struct ansi_string text_of(const char* s, uint32_t n) {
    struct ansi_string a = {(uint16_t)n, (uint16_t)n, s};
    return a;
}

static uint32_t open_in_disc(const char* path, uint32_t options, uint32_t* h) {
    struct ansi_string name = text_of(path, strlen(path));
    object_attributes oa = {0, &name, 0x40};
    io_status io;
    return kthunk_NtOpenFile(h, 0x80100080, &oa, &io, 7, options | 0x20);
}

static void settings(uint8_t* page) {
    uint32_t type = 0, length = 0;
    uint8_t buf[16];
    memset(buf, 0xAA, sizeof buf);
    // The length a buffer claims, not the one it has: nothing is written.
    CHECK_EQ(kthunk_ExQueryNonVolatileSetting(XC_LANGUAGE, &type, buf, 0x7FFFFFFF, &length), TOO_SMALL);
    CHECK_EQ(buf[0], 0xAA);
    CHECK_EQ(buf[15], 0xAA);
    CHECK_EQ(kthunk_ExQueryNonVolatileSetting(XC_LANGUAGE, &type, UNMAPPED, 4, &length), TOO_SMALL);
    CHECK_EQ(kthunk_ExQueryNonVolatileSetting(XC_LANGUAGE, &type, page + 4092, 5, &length), TOO_SMALL);
    CHECK_EQ(kthunk_ExQueryNonVolatileSetting(XC_LANGUAGE, &type, page + 4092, 4, &length), 0);
    uint32_t* pool = (uint32_t*)kthunk_ExAllocatePoolWithTag(64, 0x74736554);
    CHECK(pool != 0);
    CHECK_EQ(kthunk_ExQueryNonVolatileSetting(XC_LANGUAGE, &type, pool, 64, &length), 0);
    CHECK_EQ(pool[0], 1);
    CHECK_EQ(length, 4);
    kthunk_ExFreePool(pool);
}

static void files(uint8_t* page) {
    uint32_t h, dir, link;
    io_status io;
    uint8_t info[64];
    CHECK_EQ(open_in_disc("\\??\\D:\\default.xbe", 0x40, &h), 0);
    CHECK_EQ(kthunk_NtQueryInformationFile(h, &io, UNMAPPED, 56, 34), INVALID);
    CHECK_EQ(io.status, INVALID);
    CHECK_EQ(kthunk_NtQueryInformationFile(h, &io, page + 4096 - 55, 56, 34), INVALID);
    CHECK_EQ(kthunk_NtQueryInformationFile(h, &io, page + 4096 - 56, 56, 34), 0);
    CHECK_EQ(kthunk_NtQueryVolumeInformationFile(h, &io, UNMAPPED, 32, 7), INVALID);
    CHECK_EQ(kthunk_NtQueryVolumeInformationFile(h, &io, info, 32, 7), 0);
    CHECK_EQ(kthunk_NtDeviceIoControlFile(h, 0, 0, 0, &io, 0x74004, 0, 0, UNMAPPED, 32), INVALID);
    CHECK_EQ(kthunk_NtDeviceIoControlFile(h, 0, 0, 0, &io, 0x74004, 0, 0, info, 32), 0);
    uint8_t* pool = (uint8_t*)kthunk_ExAllocatePoolWithTag(64, 0x74736554);
    CHECK_EQ(kthunk_NtQueryInformationFile(h, &io, pool, 56, 34), 0);
    kthunk_ExFreePool(pool);
    kthunk_NtClose(h);

    // A listing into a buffer that cannot hold its entry leaves the entry next.
    CHECK_EQ(open_in_disc("\\??\\D:\\", 1, &dir), 0);
    uint8_t entry[64 + 64];
    CHECK_EQ(kthunk_NtQueryDirectoryFile(dir, 0, 0, 0, &io, UNMAPPED, 0x7FFFFFFF, 1, 0, 1), INVALID);
    CHECK_EQ(kthunk_NtQueryDirectoryFile(dir, 0, 0, 0, &io, page + 4096 - 64, 0x7FFFFFFF, 1, 0, 0), INVALID);
    struct ansi_string bad_mask = text_of(UNMAPPED, 3);
    CHECK_EQ(kthunk_NtQueryDirectoryFile(dir, 0, 0, 0, &io, entry, sizeof entry, 1, &bad_mask, 1), INVALID);
    CHECK_EQ(kthunk_NtQueryDirectoryFile(dir, 0, 0, 0, &io, entry, sizeof entry, 1, 0, 1), 0);
    kthunk_NtClose(dir);

    // Names and link texts that cannot be read, link texts that cannot be written.
    struct ansi_string unreadable = text_of(UNMAPPED, 20);
    object_attributes oa = {0, &unreadable, 0x40};
    CHECK_EQ(kthunk_NtOpenFile(&h, 0x80100080, &oa, &io, 7, 0x60), INVALID);
    object_attributes no_string = {0, (struct ansi_string*)UNMAPPED, 0x40};
    CHECK_EQ(kthunk_NtOpenFile(&h, 0x80100080, &no_string, &io, 7, 0x60), INVALID);
    struct ansi_string name = text_of("\\??\\Q:", 6);
    CHECK_EQ(kthunk_IoCreateSymbolicLink(&name, &unreadable), INVALID);
    struct ansi_string drive = text_of("\\??\\D:", 6);
    object_attributes drive_oa = {0, &drive, 0x40};
    CHECK_EQ(kthunk_NtOpenSymbolicLinkObject(&link, &drive_oa), 0);
    struct ansi_string out = {0, 64, UNMAPPED};
    uint32_t length = 0;
    CHECK_EQ(kthunk_NtQuerySymbolicLinkObject(link, &out, &length), INVALID);
    CHECK_EQ(kthunk_NtQuerySymbolicLinkObject(link, (struct ansi_string*)UNMAPPED, &length), INVALID);
    char text[64];
    out.buffer = text;
    CHECK_EQ(kthunk_NtQuerySymbolicLinkObject(link, &out, &length), 0);
    CHECK_EQ(out.length, 14);
    kthunk_NtClose(link);
}

static void digest_of(const uint8_t* data, uint32_t length, uint8_t digest[20]) {
    struct sha_context c;
    kthunk_XcSHAInit(&c);
    kthunk_XcSHAUpdate(&c, data, length);
    kthunk_XcSHAFinal(&c, digest);
}

void title_main(void) {
    uint8_t* page = last_page();
    switch (buffer_kind()) {
    case 1:
        kthunk_HalReadWritePCISpace(0, 0, 0, UNMAPPED, 16, 0);
        break;
    case 2: {
        struct sha_context c;
        kthunk_XcSHAInit(&c);
        kthunk_XcSHAUpdate(&c, page, 0x7FFFFFFF);
        break;
    }
    case 3: {
        memset(page, 'A', 4096);
        struct ansi_string s;
        kthunk_RtlInitAnsiString(&s, (const char*)page);
        break;
    }
    default:
        settings(page);
        files(page);
        // A whole block hashes; the same bytes in pool memory give the same digest.
        uint8_t a[20], b[20];
        memset(page, 0x5A, 4096);
        digest_of(page, 4096, a);
        uint8_t* pool = (uint8_t*)kthunk_ExAllocatePoolWithTag(4096, 0x74736554);
        memcpy(pool, page, 4096);
        digest_of(pool, 4096, b);
        CHECK(memcmp(a, b, 20) == 0);
        kthunk_ExFreePool(pool);
        break;
    }
}
