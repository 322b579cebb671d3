// The disc folder nested inside the hard-disk folder, as partition1/game: the
// test script names both folders in several spellings. Every change to the
// disc through its hard-disk path is refused, reading it works there and as
// \Device\CdRom0, and a save beside it is written.
#include "guest_files.h"

enum { OPEN = 1, CREATE = 2, OPEN_IF = 3, OVERWRITE = 4, OVERWRITE_IF = 5, SUPERSEDE = 0 };
enum { DENIED = 0xC0000022 };

static uint32_t create(const char* path, uint32_t disposition, uint32_t options, uint32_t* h) {
    ansi_string name = {(uint16_t)strlen(path), (uint16_t)strlen(path), path};
    object_attributes oa = {0, &name, 0x40};
    io_status io;
    *h = 0;
    return kthunk_NtCreateFile(h, 0xC0100080, &oa, &io, 0, 0x80, 0, disposition, options | OPT_SYNCHRONOUS);
}

static void changes_refused(void) {
    uint32_t h;
    io_status io;
    static const char* const files[] = {
        "\\Device\\Harddisk0\\Partition1\\game\\Data\\Strings.Bin",
        "\\Device\\Harddisk0\\Partition1\\GAME\\data\\strings.bin",
        "\\Device\\Harddisk0\\Partition1\\\\game\\.\\Data\\Strings.Bin",
    };
    for (unsigned i = 0; i < sizeof files / sizeof files[0]; i++) {
        const char* f = files[i];
        CHECK_EQ(create(f, SUPERSEDE, OPT_NON_DIRECTORY, &h), DENIED);
        CHECK_EQ(create(f, OVERWRITE, OPT_NON_DIRECTORY, &h), DENIED);
        CHECK_EQ(create(f, OVERWRITE_IF, OPT_NON_DIRECTORY, &h), DENIED);
        CHECK_EQ(create(f, OPEN_IF, OPT_NON_DIRECTORY, &h), 0);
        char buf[16];
        CHECK_EQ(kthunk_NtReadFile(h, 0, 0, 0, &io, buf, 8, 0), 0);
        CHECK(memcmp(buf, "disc tex", 8) == 0);
        CHECK_EQ(kthunk_NtWriteFile(h, 0, 0, 0, &io, "x", 1, 0), DENIED);
        int64_t offset = 0;
        CHECK_EQ(kthunk_NtWriteFile(h, 0, 0, 0, &io, "x", 1, &offset), DENIED);
        uint64_t size = 0;
        CHECK_EQ(kthunk_NtSetInformationFile(h, &io, &size, 8, 20), DENIED);
        uint8_t del = 1;
        CHECK_EQ(kthunk_NtSetInformationFile(h, &io, &del, 1, 13), DENIED);
        kthunk_NtClose(h);
    }
    CHECK_EQ(create("\\Device\\Harddisk0\\Partition1\\game\\Data\\new.bin", CREATE, OPT_NON_DIRECTORY, &h), DENIED);
    CHECK_EQ(create("\\Device\\Harddisk0\\Partition1\\game\\new.bin", OVERWRITE_IF, OPT_NON_DIRECTORY, &h), DENIED);
    CHECK(create("\\Device\\Harddisk0\\Partition1\\game\\NewFolder", OPEN_IF, OPT_DIRECTORY, &h) != 0);
    // The disc folder itself and a folder on it cannot be deleted.
    static const char* const folders[] = {"\\Device\\Harddisk0\\Partition1\\game", "\\Device\\Harddisk0\\Partition1\\game\\Data"};
    for (unsigned i = 0; i < 2; i++) {
        CHECK_EQ(create(folders[i], OPEN, OPT_DIRECTORY, &h), 0);
        uint8_t del = 1;
        CHECK_EQ(kthunk_NtSetInformationFile(h, &io, &del, 1, 13), DENIED);
        kthunk_NtClose(h);
    }
}

static void reads_and_saves(void) {
    uint32_t h;
    io_status io;
    char buf[16];
    CHECK_EQ(create("\\??\\D:\\data\\STRINGS.BIN", OPEN, OPT_NON_DIRECTORY, &h), 0);
    CHECK_EQ(kthunk_NtReadFile(h, 0, 0, 0, &io, buf, 8, 0), 0);
    CHECK(memcmp(buf, "disc tex", 8) == 0);
    kthunk_NtClose(h);
    CHECK_EQ(create("\\Device\\Harddisk0\\Partition1\\UDATA", OPEN_IF, OPT_DIRECTORY, &h), 0);
    kthunk_NtClose(h);
    CHECK_EQ(create("\\Device\\Harddisk0\\Partition1\\UDATA\\save.dat", OVERWRITE_IF, OPT_NON_DIRECTORY, &h), 0);
    CHECK_EQ(kthunk_NtWriteFile(h, 0, 0, 0, &io, "saved", 5, 0), 0);
    kthunk_NtClose(h);
}

void title_main(void) {
    changes_refused();
    reads_and_saves();
}
