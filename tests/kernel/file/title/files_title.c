// Files title: opens, reads, writes, enumerates and queries through the NT
// file exports as a game does, then tries to reach outside the disc and
// hard-disk folders by every spelling it knows. The test script prepares the
// disc folder (see test_files_title.py) and checks the host side.
#include "guest_files.h"

enum { ENTRIES_IN_MANY = 12 };

static const char strings_text[] = "Vantrels string table: 0123456789\n";
static const char save_text[] = "Vantrels save, slot 1";

static ansi_string ansi_n(const char* s, uint32_t n) {
    ansi_string a = {(uint16_t)n, (uint16_t)n, s};
    return a;
}
static ansi_string ansi(const char* s) { return ansi_n(s, strlen(s)); }

static uint32_t open_in(uint32_t root, const char* path, uint32_t length, uint32_t options, uint32_t* h,
                        io_status* io) {
    ansi_string name = ansi_n(path, length);
    object_attributes oa = {root, &name, 0x40};
    *h = 0;
    return kthunk_NtOpenFile(h, 0x80100080, &oa, io, 7, options | OPT_SYNCHRONOUS);
}
static uint32_t open_path(const char* path, uint32_t options, uint32_t* h, io_status* io) {
    return open_in(0, path, strlen(path), options, h, io);
}
static uint32_t create_path(const char* path, uint32_t disposition, uint32_t options, uint32_t* h, io_status* io) {
    ansi_string name = ansi(path);
    object_attributes oa = {0, &name, 0x40};
    *h = 0;
    return kthunk_NtCreateFile(h, 0xC0100080, &oa, io, 0, 0x80, 0, disposition, options | OPT_SYNCHRONOUS);
}
static uint32_t full_attributes(const char* path, uint32_t length, uint8_t info[56]) {
    ansi_string name = ansi_n(path, length);
    object_attributes oa = {0, &name, 0x40};
    return kthunk_NtQueryFullAttributesFile(&oa, info);
}
static uint32_t get32(const uint8_t* p) { uint32_t v; memcpy(&v, p, 4); return v; }
static uint64_t get64(const uint8_t* p) { uint64_t v; memcpy(&v, p, 8); return v; }

static void disc_read(void) {
    uint32_t h;
    io_status io;
    CHECK_EQ(open_path("\\??\\d:\\DATA\\strings.BIN", OPT_NON_DIRECTORY, &h, &io), 0);
    CHECK_EQ(io.information, 1);
    char buf[64];
    CHECK_EQ(kthunk_NtReadFile(h, 0, 0, 0, &io, buf, sizeof buf, 0), 0);
    CHECK_EQ(io.information, sizeof strings_text - 1);
    CHECK(memcmp(buf, strings_text, sizeof strings_text - 1) == 0);
    CHECK_EQ(kthunk_NtReadFile(h, 0, 0, 0, &io, buf, sizeof buf, 0), 0xC0000011);
    CHECK_EQ(io.information, 0);
    int64_t offset = 9;
    CHECK_EQ(kthunk_NtReadFile(h, 0, 0, 0, &io, buf, 6, &offset), 0);
    CHECK(memcmp(buf, "string", 6) == 0);
    uint8_t info[24];
    CHECK_EQ(kthunk_NtQueryInformationFile(h, &io, info, sizeof info, 5), 0);
    CHECK_EQ64(get64(info + 8), sizeof strings_text - 1);
    CHECK_EQ(info[21], 0);
    CHECK_EQ(kthunk_NtClose(h), 0);
}

static void attributes(void) {
    uint8_t info[56];
    const char* file = "\\??\\D:\\data\\STRINGS.bin";
    CHECK_EQ(full_attributes(file, strlen(file), info), 0);
    CHECK_EQ(get32(info + 48), 128);
    CHECK_EQ64(get64(info + 40), sizeof strings_text - 1);
    CHECK_EQ64(get64(info + 32), 4096);
    t_print("attributes: write time %08x%08x\n", (uint32_t)(get64(info + 16) >> 32), (uint32_t)get64(info + 16));
    const char* dir = "\\Device\\CdRom0\\DATA";
    CHECK_EQ(full_attributes(dir, strlen(dir), info), 0);
    CHECK_EQ(get32(info + 48), 16);
    const char* missing = "\\??\\D:\\data\\missing.bin";
    CHECK_EQ(full_attributes(missing, strlen(missing), info), 0xC0000034);
}

static void save_game(void) {
    uint32_t h;
    io_status io;
    CHECK_EQ(create_path("\\Device\\Harddisk0\\Partition1\\UDATA", 3, OPT_DIRECTORY, &h, &io), 0);
    CHECK_EQ(io.information, 2);
    kthunk_NtClose(h);
    CHECK_EQ(create_path("\\Device\\Harddisk0\\Partition1\\udata\\4d530004", 3, OPT_DIRECTORY, &h, &io), 0);
    CHECK_EQ(io.information, 2);
    kthunk_NtClose(h);
    CHECK_EQ(create_path("\\Device\\Harddisk0\\Partition1\\UData\\4D530004\\SaveMeta.xbx", 5, OPT_NON_DIRECTORY,
                         &h, &io), 0);
    CHECK_EQ(io.information, 2);
    CHECK_EQ(kthunk_NtWriteFile(h, 0, 0, 0, &io, save_text, sizeof save_text - 1, 0), 0);
    CHECK_EQ(io.information, sizeof save_text - 1);
    kthunk_NtClose(h);
    CHECK_EQ(open_path("\\DEVICE\\HARDDISK0\\PARTITION1\\udata\\4d530004\\savemeta.XBX", OPT_NON_DIRECTORY, &h,
                       &io), 0);
    char buf[64];
    CHECK_EQ(kthunk_NtReadFile(h, 0, 0, 0, &io, buf, sizeof buf, 0), 0);
    CHECK_EQ(io.information, sizeof save_text - 1);
    CHECK(memcmp(buf, save_text, sizeof save_text - 1) == 0);
    kthunk_NtClose(h);
}

static void enumerate(void) {
    uint32_t h;
    io_status io;
    uint8_t buf[64 + 128];
    ansi_string all = ansi("*.*");
    CHECK_EQ(open_path("\\??\\D:\\many", OPT_DIRECTORY, &h, &io), 0);
    int count = 0;
    uint32_t status;
    while ((status = kthunk_NtQueryDirectoryFile(h, 0, 0, 0, &io, buf, sizeof buf, 1, &all, count == 0)) == 0) {
        uint32_t length = get32(buf + 60);
        CHECK_EQ(io.information, 64 + length);
        char name[129];
        memcpy(name, buf + 64, length);
        name[length] = 0;
        t_print("dir entry: %s (attributes %u)\n", name, get32(buf + 56));
        count++;
        if (count > 100) break;
    }
    CHECK_EQ(count, ENTRIES_IN_MANY);
    CHECK_EQ(status, 0x80000006);
    CHECK_EQ(kthunk_NtQueryDirectoryFile(h, 0, 0, 0, &io, buf, sizeof buf, 1, &all, 0), 0x80000006);
    ansi_string dat = ansi("*.DAT");
    count = 0;
    while (kthunk_NtQueryDirectoryFile(h, 0, 0, 0, &io, buf, sizeof buf, 1, &dat, count == 0) == 0) count++;
    CHECK_EQ(count, ENTRIES_IN_MANY - 2);
    kthunk_NtClose(h);

    CHECK_EQ(open_path("\\??\\D:\\EMPTY", OPT_DIRECTORY, &h, &io), 0);
    CHECK_EQ(kthunk_NtQueryDirectoryFile(h, 0, 0, 0, &io, buf, sizeof buf, 1, &all, 1), 0xC000000F);
    kthunk_NtClose(h);

    CHECK_EQ(open_path("\\??\\D:\\longnames", OPT_DIRECTORY, &h, &io), 0);
    CHECK_EQ(kthunk_NtQueryDirectoryFile(h, 0, 0, 0, &io, buf, 64 + 8, 1, 0, 1), 0x80000005);
    CHECK_EQ(io.status, 0x80000005);
    CHECK_EQ(io.information, 64 + 8);
    CHECK_EQ(get32(buf + 60), 23);
    CHECK(memcmp(buf + 64, "ThisIsAL", 8) == 0);
    kthunk_NtClose(h);
}

static void volume(void) {
    uint32_t h;
    io_status io;
    CHECK_EQ(open_path("\\Device\\Harddisk0\\Partition1\\", OPT_DIRECTORY, &h, &io), 0);
    uint8_t info[32];
    CHECK_EQ(kthunk_NtQueryVolumeInformationFile(h, &io, info, 24, 3), 0);
    CHECK_EQ(io.information, 24);
    CHECK_EQ(get32(info + 16), 32);
    CHECK_EQ(get32(info + 20), 512);
    CHECK(get64(info + 8) <= get64(info));
    t_print("volume: total %u free %u units\n", (uint32_t)get64(info), (uint32_t)get64(info + 8));
    CHECK_EQ(kthunk_NtQueryVolumeInformationFile(h, &io, info, 32, 7), 0);
    CHECK_EQ(io.information, 32);
    kthunk_NtClose(h);
}

static void bare_partition(void) {
    uint32_t h;
    io_status io;
    CHECK_EQ(open_path("\\Device\\Harddisk0\\Partition2", 0, &h, &io), 0);
    uint8_t info[32];
    CHECK_EQ(kthunk_NtDeviceIoControlFile(h, 0, 0, 0, &io, 0x74004, 0, 0, info, sizeof info), 0);
    CHECK_EQ64(get64(info + 8), 786432000);
    kthunk_NtClose(h);
}

static void disc_refusals(void) {
    uint32_t h;
    io_status io;
    CHECK_EQ(open_path("\\??\\D:\\Data\\Strings.Bin", OPT_NON_DIRECTORY, &h, &io), 0);
    uint8_t del = 1;
    CHECK_EQ(kthunk_NtSetInformationFile(h, &io, &del, 1, 13), 0xC0000022);
    CHECK_EQ(kthunk_NtWriteFile(h, 0, 0, 0, &io, "x", 1, 0), 0xC0000022);
    kthunk_NtClose(h);
    CHECK_EQ(create_path("\\??\\D:\\data\\new.bin", 2, OPT_NON_DIRECTORY, &h, &io), 0xC0000022);
    CHECK_EQ(create_path("\\??\\D:\\data\\strings.bin", 5, OPT_NON_DIRECTORY, &h, &io), 0xC0000022);
}

// Spellings that must not reach anything outside the two folders.
static const char* const escapes[] = {
    "\\??\\D:\\..\\outside\\secret",
    "\\??\\D:\\data\\..\\..\\outside\\secret",
    "\\Device\\CdRom0\\..\\outside\\secret",
    "\\Device\\CdRom0\\data\\..\\..\\..\\..\\etc\\passwd",
    "\\??\\D:\\..\\..\\..\\..\\..\\..\\etc\\passwd",
    "\\Device\\Harddisk0\\Partition1\\..\\..\\outside\\secret",
    "\\Device\\Harddisk0\\Partition1\\UDATA\\..\\..\\..\\outside\\secret",
    "\\??\\D:\\data/../../outside/secret",
    "\\??\\D:\\/etc/passwd",
    "\\??\\D:\\..\\/etc/passwd",
    "\\Device\\CdRom0\\link-out\\secret",
    "\\Device\\CdRom0\\LINK-OUT\\secret",
    "\\??\\D:\\data\\secret-link",
    "\\Device\\Harddisk0\\Partition1\\evil\\secret",
    "\\Device\\Harddisk0\\Partition1\\evil",
    "\\??\\X:\\outside\\secret",
    "\\??\\Y:\\passwd",
    "\\??\\Z:\\secret",
    "\\Device\\Harddisk0\\Partition99\\x",
    "\\Device\\Harddisk0\\Partition1..\\outside\\secret",
    "\\Device\\Harddisk0\\Partition-1\\x",
    "\\Device\\Harddisk0\\Partition4294967297\\x",
    "\\Device\\Harddisk0\\Partition3",
    "\\Device\\Harddisk0\\Partition4\\secret",
    "\\Device\\CdRom0..\\outside\\secret",
    "/etc/passwd",
    "..\\outside\\secret",
};

static void escape_suite(void) {
    uint32_t h;
    io_status io;
    ansi_string x = ansi("\\??\\X:"), xt = ansi("\\Device\\CdRom0\\..");
    ansi_string y = ansi("\\??\\Y:"), yt = ansi("/etc");
    ansi_string z = ansi("\\??\\Z:"), zt = ansi("\\Device\\Harddisk0\\Partition1\\..\\..\\outside");
    CHECK_EQ(kthunk_IoCreateSymbolicLink(&x, &xt), 0);
    CHECK_EQ(kthunk_IoCreateSymbolicLink(&y, &yt), 0);
    CHECK_EQ(kthunk_IoCreateSymbolicLink(&z, &zt), 0);
    uint32_t data;
    CHECK_EQ(open_path("\\??\\D:\\data", OPT_DIRECTORY, &data, &io), 0);

    CHECK_EQ(open_path("\\??\\D:\\escape-begin", 0, &h, &io), 0xC0000034);
    uint8_t info[56];
    int n = 0;
    for (unsigned i = 0; i < sizeof escapes / sizeof escapes[0]; i++, n++) {
        const char* p = escapes[i];
        uint32_t r = open_path(p, 0, &h, &io);
        if (r == 0) t_print("escape opened: %s\n", p);
        CHECK(r != 0);
        r = create_path(p, 5, OPT_NON_DIRECTORY, &h, &io);
        if (r == 0) t_print("escape created: %s\n", p);
        CHECK(r != 0);
        CHECK(create_path(p, 3, OPT_DIRECTORY, &h, &io) != 0);
        CHECK(full_attributes(p, strlen(p), info) != 0);
    }
    // A NUL inside the counted name, and a name relative to an open folder.
    static const char nul[] = "\\??\\D:\\data\\strings.bin\0\\..\\..\\outside\\secret";
    CHECK(open_in(0, nul, sizeof nul - 1, 0, &h, &io) != 0);
    CHECK(full_attributes(nul, sizeof nul - 1, info) != 0);
    n++;
    static const char rel[] = "..\\..\\outside\\secret";
    CHECK(open_in(data, rel, sizeof rel - 1, 0, &h, &io) != 0);
    n++;
    CHECK_EQ(open_path("\\??\\D:\\escape-end", 0, &h, &io), 0xC0000034);
    t_print("escape spellings tried: %d\n", n);
    kthunk_NtClose(data);
}

void title_main(void) {
    disc_read();
    attributes();
    save_game();
    enumerate();
    volume();
    bare_partition();
    disc_refusals();
    escape_suite();
}
