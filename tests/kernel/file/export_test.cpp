// The NT file exports called in-process with hand-built argument arrays.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "core/host.h"
#include "core/log.h"
#include "kernel/file.h"
#include "kernel/handle.h"
#include "kernel/thread.h"
#include "nt_args.h"

namespace {

// Both fields start with a value that is no expected answer, so a handler that leaves one
// unwritten fails a check on the first call that uses the block. A block reused for a second call
// still holds the first call's answer.
struct io_status {
    uint32_t status = 0xDEADBEEF, information = 0xDEADBEEF;
};

// Host paths of the running test, set again by SetUp. The disc and hard-disk folders are siblings
// below g_base, so a ".." that escaped from the disc would reach a folder that really exists.
std::string g_base, g_disc, g_hdd;

// Replaces the whole host file without going through the exports. A failed ASSERT here returns
// from this helper only; the calling test is marked failed but runs on.
void write_file(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
}

// Reads the host file directly, so a check does not depend on the exports under test. An empty
// file gives "", while one that cannot be opened gives "<missing>", which lets a test tell a
// truncation from a deletion.
std::string read_host(const std::string& path) {
    std::string out;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    close(fd);
    return out;
}

// Runs a handler as the gate would, but with no frame. The list is padded with zeros to 16 words,
// so arguments a test leaves out read as 0 instead of running past the vector. The longest list
// here has 10. Only the low 32 bits of the result, the status, are kept.
uint32_t call(uint64_t (*handler)(gate_frame*, uint32_t*), std::vector<uint32_t> args) {
    args.resize(16);
    return (uint32_t)handler(nullptr, args.data());
}

// Opens or makes a file or folder through NtCreateFile. As the tests use them, disposition 1 opens
// only, 2 makes only, 3 opens or makes, 4 empties an existing file and 5 empties or makes; option
// 1 asks for a folder and 0x40 for a file. After success io.information is 1 for opened, 2 for
// made and 3 for emptied.
uint32_t create(const std::string& path, uint32_t disposition, uint32_t options, uint32_t* handle, io_status* io,
                uint32_t root = 0) {
    // The name object has to outlive the call, because the argument list holds only its guest
    // address. The handle is cleared next, so a failed call is seen to leave 0 in it.
    guest_name n(path, root);
    *handle = 0;
    return call(NtCreateFile, {g(handle), 0xC0100080, g(&n.oa), g(io), 0, 0x80, 7, disposition, options});
}

// NtOpenFile takes no disposition, and its argument list ends with the share mode and the options.
uint32_t open_file(const std::string& path, uint32_t options, uint32_t* handle, io_status* io) {
    guest_name n(path);
    *handle = 0;
    return call(NtOpenFile, {g(handle), 0x80100080, g(&n.oa), g(io), 7, options});
}

// Without an offset the read starts at the handle's position and moves it on. The two zeros after
// the event are the APC routine and its context; a routine other than 0 stops the program, as the
// last test shows.
uint32_t read_file(uint32_t h, void* buf, uint32_t len, io_status* io, const int64_t* offset = nullptr,
                   uint32_t event = 0) {
    return call(NtReadFile, {h, event, 0, 0, g(io), g(buf), len, g(offset)});
}

// Writes exactly data.size() bytes, with no terminator. As with reads, no offset means the
// handle's own position.
uint32_t write_guest(uint32_t h, const std::string& data, io_status* io, const int64_t* offset = nullptr) {
    return call(NtWriteFile, {h, 0, 0, 0, g(io), g(data.data()), (uint32_t)data.size(), g(offset)});
}

// Goes to the handle table directly instead of through an export. The tests use the same call for
// link and event handles.
void close_handle(uint32_t h) { krnl_handle_close_file(h); }

// Counts the descriptors of this process. The one opendir holds is counted too, but it is in both
// counts that a test compares and cancels out.
int count_fds() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// Gives each test a fresh host tree with a small disc, and checks afterwards that no descriptor
// leaked. Handles, links and roots belong to the process, not to the fixture object, so they have
// to be put in order around each test.
class FileExports : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it must be writable memory and not a
        // string literal.
        char tmpl[] = "/tmp/files-exports-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_base = tmpl;
        g_disc = g_base + "/disc";
        g_hdd = g_base + "/hdd";
        mkdir(g_disc.c_str(), 0755);
        mkdir((g_disc + "/Data").c_str(), 0755);
        mkdir((g_disc + "/Data/empty").c_str(), 0755);
        // The mixed-case name makes an open in another case depend on the lookup. Each byte is the
        // hex digit of its own offset, so the text a read returns shows where it began: "3456"
        // came from offset 3.
        write_file(g_disc + "/Data/strings.BIN", "0123456789abcdef");
        // Empties the link table that the process keeps between tests, so a link made by an
        // earlier test cannot be found in this one.
        file_symlink_count = 0;
        // The tests make folders below g_hdd without making g_hdd itself, so it has to exist once
        // this call returns.
        file_set_roots(g_disc.c_str(), g_hdd.c_str());
        // Taken last, so descriptors that setting the roots may keep open belong to the baseline
        // and are not reported as leaks.
        fds_before = count_fds();
    }
    // Tests may end with files still open. Those handles are closed here first, and only then are
    // descriptors counted, so what remains is a descriptor that no handle owns.
    void TearDown() override {
        // Handle values are multiples of 4, so this visits 16380 / 4 = 4095 of them. Events are
        // passed over: a test that allocates one has to close it itself.
        for (uint32_t h = 4; h <= 16380; h += 4) {
            krnl_handle* e = krnl_handle_lookup(h);
            if (e && (e->kind == KRNL_OBJECT_FILE || e->kind == KRNL_OBJECT_SYMLINK)) krnl_handle_close_file(h);
        }
        // EXPECT rather than ASSERT, so the tree is removed even when the count differs.
        EXPECT_EQ(count_fds(), fds_before) << "descriptors left open";
        std::string cmd = "rm -rf '" + g_base + "'";
        (void)!system(cmd.c_str());
    }
    int fds_before = 0;
};

// Follows one handle through sequential reads, the end of the file and positioned reads. The file
// has 16 bytes, so reads of 10 give 10, then 6, then the end status.
TEST_F(FileExports, DiscFileThroughDriveLinkInOtherCase) {
    uint32_t h;
    io_status io;
    ASSERT_EQ(open_file("\\??\\d:\\DATA\\Strings.bin", 0x40, &h, &io), 0u);
    EXPECT_EQ(io.status, 0u);
    EXPECT_EQ(io.information, 1u);
    // The handle keeps the host's spelling, not the one the title asked with.
    EXPECT_STREQ(krnl_handle_lookup(h)->path, (g_disc + "/Data/strings.BIN").c_str());
    char buf[10];
    ASSERT_EQ(read_file(h, buf, 10, &io), 0u);
    EXPECT_EQ(io.information, 10u);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    // The rest, then the end.
    ASSERT_EQ(read_file(h, buf, 10, &io), 0u);
    EXPECT_EQ(io.information, 6u);
    // The end status comes only when nothing is left; the short read before it was a success.
    EXPECT_EQ(read_file(h, buf, 10, &io), 0xC0000011u);
    EXPECT_EQ(io.status, 0xC0000011u);
    EXPECT_EQ(io.information, 0u);
    // A read of 0 bytes succeeds even at the end of the file, so the length has to be considered
    // before the end status is given.
    EXPECT_EQ(read_file(h, buf, 0, &io), 0u);
    EXPECT_EQ(io.information, 0u);
    // A positioned read moves the position to its end.
    int64_t offset = 3;
    ASSERT_EQ(read_file(h, buf, 4, &io, &offset), 0u);
    EXPECT_EQ(std::string(buf, 4), "3456");
    uint64_t pos = 0;
    // Class 14 is the position, as 8 bytes. The read at 3 took 4 bytes, so it is 3 + 4 = 7, and
    // the next read without an offset starts at '7'.
    ASSERT_EQ(call(NtQueryInformationFile, {h, g(&io), g(&pos), 8, 14}), 0u);
    EXPECT_EQ(pos, 7u);
    ASSERT_EQ(read_file(h, buf, 2, &io), 0u);
    EXPECT_EQ(std::string(buf, 2), "78");
    // An offset well past the 16 bytes answers like a read exactly at the end.
    offset = 100;
    EXPECT_EQ(read_file(h, buf, 4, &io, &offset), 0xC0000011u);
}

// What the hook below last saw. It is a global because the test needs to look at it after the read
// that called the hook has returned.
struct textfix_seen {
    std::string path;
    uint64_t offset = 0;
    uint32_t count = 0;
    std::string before;  // read back through the callback: the 2 bytes before the read
    int calls = 0;
} g_seen;

// Stands in for the text fixer: it records its arguments, reads the two bytes before the block
// through the callback and marks the first byte with '#', so a test can see that the change
// reaches the caller's buffer.
int fake_textfix(const char* path, uint64_t offset, void* buffer, uint32_t count, file_read_back_fn read_back,
                 void* user) {
    g_seen.path = path;
    g_seen.offset = offset;
    g_seen.count = count;
    g_seen.calls++;
    char two[2] = {'?', '?'};
    // The guard keeps offset - 2 from wrapping below zero for a read at the start of the file. The
    // callback takes the 64-bit offset as a low and a high half. For a read at 4 it fetches
    // offsets 2 and 3, "23".
    if (offset >= 2 && read_back(user, (uint32_t)(offset - 2), (uint32_t)((offset - 2) >> 32), two, 2) == 2)
        g_seen.before.assign(two, 2);
    else
        g_seen.before.clear();
    ((char*)buffer)[0] = '#';
    return 1;
}

// Checks what the hook is given for each kind of read, and that its own reading back does not
// disturb the handle.
TEST_F(FileExports, TextFixesSeeEveryRead) {
    uint32_t h;
    io_status io;
    ASSERT_EQ(open_file("\\??\\D:\\Data\\strings.bin", 0, &h, &io), 0u);
    file_textfix_hook = fake_textfix;
    char buf[8];
    ASSERT_EQ(read_file(h, buf, 4, &io), 0u);
    EXPECT_EQ(g_seen.path, g_disc + "/Data/strings.BIN");
    EXPECT_EQ(g_seen.offset, 0u);
    EXPECT_EQ(std::string(buf, 4), "#123");
    // The second read starts at the position the first one left, and the hook is told that real
    // offset, 4, although the caller passed none.
    ASSERT_EQ(read_file(h, buf, 4, &io), 0u);
    EXPECT_EQ(g_seen.offset, 4u);
    EXPECT_EQ(g_seen.count, 4u);
    EXPECT_EQ(g_seen.before, "23");
    EXPECT_EQ(std::string(buf, 4), "#567");
    int64_t offset = 12;
    // Asks for 8 bytes at 12 where only 4 are left. The hook gets the count really read, 4, so it
    // does not work on bytes that the read never filled.
    ASSERT_EQ(read_file(h, buf, 8, &io, &offset), 0u);
    EXPECT_EQ(g_seen.offset, 12u);
    EXPECT_EQ(g_seen.count, 4u);
    EXPECT_EQ(g_seen.before, "ab");
    // The read-back leaves the position where the read ended.
    uint64_t pos = 0;
    // The read ended at 12 + 4 = 16. Had the read-back of offsets 10 and 11 moved the position,
    // this would give 12.
    ASSERT_EQ(call(NtQueryInformationFile, {h, g(&io), g(&pos), 8, 14}), 0u);
    EXPECT_EQ(pos, 16u);
    int calls = g_seen.calls;
    EXPECT_EQ(read_file(h, buf, 4, &io), 0xC0000011u);
    EXPECT_EQ(g_seen.calls, calls) << "nothing read, nothing to fix";
    // The hook is shared by the whole process; left set, it would put '#' into the reads of later
    // tests.
    file_textfix_hook = nullptr;
}

// Tries each way to change the disc: making, replacing, writing, resizing and deleting. The last
// checks look at the host, so a refusal that had already changed something would show.
TEST_F(FileExports, DiscIsReadOnlyForEveryOperation) {
    uint32_t h;
    io_status io;
    const char* file = "\\Device\\CdRom0\\Data\\strings.bin";
    // For a missing name the answer depends on the disposition: 2 and 5 would have to make it and
    // are refused, while 3 reports that it is not there.
    EXPECT_EQ(create("\\Device\\CdRom0\\Data\\new.bin", 2, 0x40, &h, &io), 0xC0000022u);
    EXPECT_EQ(io.status, 0xC0000022u);
    EXPECT_EQ(io.information, 0u);
    EXPECT_EQ(create("\\Device\\CdRom0\\Data\\new.bin", 5, 0x40, &h, &io), 0xC0000022u);
    EXPECT_EQ(create("\\Device\\CdRom0\\Data\\new.bin", 3, 0x40, &h, &io), 0xC0000034u);
    EXPECT_EQ(create("\\Device\\CdRom0\\Data\\NewDir", 3, 1, &h, &io), 0xC0000034u);
    // Dispositions that would replace or empty an existing file are refused. 2 reports that the
    // name exists, and 3 still opens it, since opening changes nothing.
    for (uint32_t d : {0u, 4u, 5u}) EXPECT_EQ(create(file, d, 0x40, &h, &io), 0xC0000022u) << d;
    EXPECT_EQ(create(file, 2, 0x40, &h, &io), 0xC0000035u);
    ASSERT_EQ(create(file, 3, 0x40, &h, &io), 0u);
    EXPECT_EQ(io.information, 1u);
    EXPECT_EQ(write_guest(h, "xx", &io), 0xC0000022u);
    // A write with its own offset has to be refused as well as one at the handle's position.
    int64_t offset = 0;
    EXPECT_EQ(write_guest(h, "xx", &io, &offset), 0xC0000022u);
    uint64_t size = 0;
    // Class 20 with size 0 would empty the file if it reached the host.
    EXPECT_EQ(call(NtSetInformationFile, {h, g(&io), g(&size), 8, 20}), 0xC0000022u);
    EXPECT_EQ(call(NtSetInformationFile, {h, g(&io), g(&size), 8, 19}), 0xC0000022u);
    // Class 13 with a byte of 1 asks for deletion; it is tried on the file and then on its folder.
    uint8_t del = 1;
    EXPECT_EQ(call(NtSetInformationFile, {h, g(&io), g(&del), 1, 13}), 0xC0000022u);
    EXPECT_EQ(io.status, 0xC0000022u);
    close_handle(h);
    ASSERT_EQ(open_file("\\Device\\CdRom0\\Data", 1, &h, &io), 0u);
    EXPECT_EQ(call(NtSetInformationFile, {h, g(&io), g(&del), 1, 13}), 0xC0000022u);
    EXPECT_EQ(read_host(g_disc + "/Data/strings.BIN"), "0123456789abcdef");
    struct stat st;
    EXPECT_EQ(stat((g_disc + "/Data/new.bin").c_str(), &st), -1);
    EXPECT_EQ(stat((g_disc + "/Data/NewDir").c_str(), &st), -1);
}

// The protection follows the host folder, not the device name: a path through Harddisk0 that ends
// below the disc root is refused like one through CdRom0.
TEST_F(FileExports, DiscInsideTheHardDiskFolderStaysReadOnly) {
    const std::string game = g_hdd + "/partition1/game";
    mkdir((g_hdd + "/partition1").c_str(), 0755);
    mkdir(game.c_str(), 0755);
    write_file(game + "/strings.bin", "keep");
    // Replaces the roots that SetUp set. From here on the disc is the game folder inside
    // partition1, and g_disc is no longer in use.
    file_set_roots(game.c_str(), g_hdd.c_str());
    uint32_t h;
    io_status io;
    const std::string path = "\\Device\\Harddisk0\\Partition1\\game\\strings.bin";
    // Disposition 5 would empty the file if it were treated as an ordinary hard-disk file. Opening
    // it with 1 still works, and the write through that handle is refused.
    EXPECT_EQ(create(path, 5, 0x40, &h, &io), 0xC0000022u);
    EXPECT_EQ(create("\\Device\\Harddisk0\\Partition1\\game\\new.bin", 2, 0x40, &h, &io), 0xC0000022u);
    ASSERT_EQ(create(path, 1, 0x40, &h, &io), 0u);
    EXPECT_EQ(write_guest(h, "x", &io), 0xC0000022u);
    uint8_t del = 1;
    EXPECT_EQ(call(NtSetInformationFile, {h, g(&io), g(&del), 1, 13}), 0xC0000022u);
    EXPECT_EQ(read_host(game + "/strings.bin"), "keep");
}

TEST_F(FileExports, SaveOnHardDiskInGameSpelling) {
    uint32_t h;
    io_status io;
    const std::string p1 = "\\Device\\Harddisk0\\Partition1";
    ASSERT_EQ(create(p1 + "\\UDATA", 3, 1, &h, &io), 0u);
    EXPECT_EQ(io.information, 2u);
    close_handle(h);
    ASSERT_EQ(create(p1 + "\\udata\\4D530004", 3, 1, &h, &io), 0u);
    close_handle(h);
    ASSERT_EQ(create(p1 + "\\UData\\4d530004\\SaveMeta.xbx", 2, 0x40, &h, &io), 0u);
    EXPECT_EQ(io.information, 2u);
    ASSERT_EQ(write_guest(h, "hello save", &io), 0u);
    EXPECT_EQ(io.information, 10u);
    // The first write left the position at 10. This one covers offsets 6 to 9 and ends at 10
    // again, giving "hello SAVE".
    int64_t offset = 6;
    ASSERT_EQ(write_guest(h, "SAVE", &io, &offset), 0u);
    uint64_t pos = 0;
    ASSERT_EQ(call(NtQueryInformationFile, {h, g(&io), g(&pos), 8, 14}), 0u);
    EXPECT_EQ(pos, 10u);
    close_handle(h);
    EXPECT_EQ(read_host(g_hdd + "/partition1/UDATA/4D530004/SaveMeta.xbx"), "hello SAVE");
    // Dispositions on an existing hard-disk file.
    EXPECT_EQ(create(p1 + "\\udata\\4d530004\\savemeta.XBX", 2, 0x40, &h, &io), 0xC0000035u);
    ASSERT_EQ(create(p1 + "\\udata\\4d530004\\savemeta.XBX", 3, 0x40, &h, &io), 0u);
    EXPECT_EQ(io.information, 1u);
    close_handle(h);
    EXPECT_EQ(read_host(g_hdd + "/partition1/UDATA/4D530004/SaveMeta.xbx"), "hello SAVE");
    // Disposition 4 keeps the file but empties it, and tells so with information 3 instead of 1.
    ASSERT_EQ(create(p1 + "\\udata\\4d530004\\savemeta.XBX", 4, 0x40, &h, &io), 0u);
    EXPECT_EQ(io.information, 3u);
    close_handle(h);
    EXPECT_EQ(read_host(g_hdd + "/partition1/UDATA/4D530004/SaveMeta.xbx"), "");
    // Both 4 and 1 need an existing file, so neither makes one; 0 then does.
    EXPECT_EQ(create(p1 + "\\udata\\4d530004\\other", 4, 0x40, &h, &io), 0xC0000034u);
    EXPECT_EQ(create(p1 + "\\udata\\4d530004\\other", 1, 0x40, &h, &io), 0xC0000034u);
    ASSERT_EQ(create(p1 + "\\udata\\4d530004\\other", 0, 0x40, &h, &io), 0u);
    EXPECT_EQ(io.information, 2u);
    close_handle(h);
    // A folder opened as a file and a file opened as a folder.
    EXPECT_EQ(create(p1 + "\\udata", 1, 0x40, &h, &io), 0xC00000BAu);
    EXPECT_EQ(create(p1 + "\\udata\\4d530004\\other", 1, 1, &h, &io), 0xC0000103u);
    // Missing parent folder: the host error.
    EXPECT_EQ(create(p1 + "\\nothere\\x", 2, 0x40, &h, &io), 0xC0000034u);
    // A file used as a folder in the middle of a path gives another status than a folder that is
    // missing.
    EXPECT_EQ(create(p1 + "\\udata\\4d530004\\other\\x", 2, 0x40, &h, &io), 0xC000003Au);
    EXPECT_EQ(create(p1 + "\\x", 9, 0x40, &h, &io), 0xC000000Du);
    // A FIFO is refused instead of blocking the caller in open.
    ASSERT_EQ(mkfifo((g_hdd + "/partition1/UDATA/pipe").c_str(), 0644), 0);
    EXPECT_EQ(create(p1 + "\\udata\\pipe", 1, 0x40, &h, &io), 0xC0000022u);
    EXPECT_EQ(create(p1 + "\\udata\\pipe", 3, 0x40, &h, &io), 0xC0000022u);
}

// Opens of exact spellings take one openat2; every answer is the walk's.
TEST_F(FileExports, ExactSpellingsAnswerAsTheWalk) {
    // The tree holds the cases where a quick open by exact name could answer differently: a
    // folder, a FIFO, a symbolic link and a file with two hard links.
    mkdir((g_disc + "/Data/sub").c_str(), 0755);
    ASSERT_EQ(mkfifo((g_disc + "/Data/pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("sub", (g_disc + "/Data/link").c_str()), 0);
    mkdir((g_hdd + "/partition1").c_str(), 0755);
    write_file(g_hdd + "/partition1/save.bin", "save");
    ASSERT_EQ(link((g_hdd + "/partition1/save.bin").c_str(), (g_hdd + "/partition1/other.bin").c_str()), 0);
    // One open and the status and information it has to give.
    struct exact_case {
        const char* path;
        uint32_t disposition, options, status, information;
    } cases[] = {
        {"\\Device\\CdRom0\\Data\\strings.BIN", 1, 0x40, 0, 1},
        {"\\Device\\CdRom0\\Data\\strings.BIN", 3, 0x40, 0, 1},
        {"\\Device\\CdRom0\\Data\\sub", 1, 1, 0, 1},
        {"\\Device\\CdRom0\\Data\\pipe", 1, 0x40, 0xC0000022u, 0},   // refused, without blocking
        {"\\Device\\CdRom0\\Data\\sub", 1, 0x40, 0xC00000BAu, 0},
        {"\\Device\\CdRom0\\Data\\strings.BIN", 1, 1, 0xC0000103u, 0},
        {"\\Device\\CdRom0\\Data\\link", 1, 0, 0xC000003Au, 0},     // a link is never followed
        {"\\Device\\CdRom0\\Data\\link\\x", 1, 0, 0xC000003Au, 0},
        {"\\Device\\CdRom0\\Data\\missing", 1, 0x40, 0xC0000034u, 0},
        {"\\Device\\Harddisk0\\Partition1\\save.bin", 1, 0x40, 0, 1},
        {"\\Device\\Harddisk0\\Partition1\\other.bin", 3, 0x40, 0, 1},   // a file of two names
    };
    for (const exact_case& c : cases) {
        // A fresh block for each case, so an information of 0 after a failure was written by the
        // handler and is not left from the case before.
        uint32_t h;
        io_status io;
        EXPECT_EQ(create(c.path, c.disposition, c.options, &h, &io), c.status) << c.path;
        EXPECT_EQ(io.information, c.information) << c.path;
        if (c.status == 0) close_handle(h);
    }
    uint32_t h;
    io_status io;
    // The case table checks only the answers. This shows that a handle from an exact-name open on
    // the hard disk can also write, starting at offset 0 and leaving the rest: "save" becomes
    // "SAve".
    ASSERT_EQ(create("\\Device\\Harddisk0\\Partition1\\save.bin", 1, 0x40, &h, &io), 0u);
    EXPECT_EQ(write_guest(h, "SA", &io), 0u);
    close_handle(h);
    EXPECT_EQ(read_host(g_hdd + "/partition1/save.bin"), "SAve");
}

// The position lives in the handle and its duplicates share it, as one host
// file position would be shared; every call is positioned.
TEST_F(FileExports, PositionSharedByDuplicates) {
    // h is the first handle and d its duplicate. The position is set to 2 before duplicating; d
    // reads 2 to 4, h goes on with 5 to 7, and d takes the rest from 8.
    uint32_t h, d;
    io_status io;
    ASSERT_EQ(open_file("\\Device\\CdRom0\\Data\\strings.BIN", 0x40, &h, &io), 0u);
    char buf[8] = {};
    uint64_t to = 2;
    ASSERT_EQ(call(NtSetInformationFile, {h, g(&io), g(&to), 8, 14}), 0u);
    ASSERT_EQ(call(NtDuplicateObject, {h, g(&d), 0}), 0u);
    ASSERT_EQ(read_file(d, buf, 3, &io), 0u);
    EXPECT_EQ(std::string(buf, 3), "234");
    ASSERT_EQ(read_file(h, buf, 3, &io), 0u);
    EXPECT_EQ(std::string(buf, 3), "567");
    // Closing one handle must not end the file or lose the position for the other.
    close_handle(h);
    ASSERT_EQ(read_file(d, buf, 8, &io), 0u);
    EXPECT_EQ(std::string(buf, 8), "89abcdef");
    EXPECT_EQ(read_file(d, buf, 8, &io), 0xC0000011u);
    close_handle(d);
}

TEST_F(FileExports, UnmappedPathsAndBadRoots) {
    uint32_t h;
    io_status io;
    // On the host this path would lead from the disc folder to its sibling hdd, which exists, so a
    // plain join of the two paths would succeed.
    EXPECT_EQ(open_file("\\??\\D:\\..\\hdd", 0, &h, &io), 0xC000003Au);
    EXPECT_EQ(io.status, 0xC000003Au);
    EXPECT_EQ(open_file("\\Device\\Nothing\\x", 0, &h, &io), 0xC000003Au);
    // A NUL inside the counted name does not shorten the path.
    std::string with_nul("\\??\\D:\\Data\\strings.BIN\0\\..\\..", 30);
    // If the name ended at its NUL it would be the existing strings.BIN and the open would
    // succeed. The whole counted name is judged, and it climbs out of the drive.
    EXPECT_EQ(open_file(with_nul, 0, &h, &io), 0xC000003Au);
    EXPECT_EQ(h, 0u);
    // Relative to a directory handle, and to something that is not one.
    uint32_t dir;
    ASSERT_EQ(open_file("\\??\\D:\\data", 1, &dir, &io), 0u);
    ASSERT_EQ(create("STRINGS.bin", 1, 0x40, &h, &io, dir), 0u);
    EXPECT_STREQ(krnl_handle_lookup(h)->path, (g_disc + "/Data/strings.BIN").c_str());
    // h is an open file and so cannot be the root of a relative name. The root is passed by value,
    // so it is still valid after create clears h; the number is lost here, and TearDown's sweep
    // closes the file.
    EXPECT_EQ(create("x", 1, 0x40, &h, &io, h), 0xC0000008u);
    EXPECT_EQ(create("x", 1, 0x40, &h, &io, 0x1234), 0xC0000008u);
    ASSERT_EQ(create("D:\\Data\\strings.bin", 1, 0x40, &h, &io, 0xFFFFFFFD), 0u);
    // Handles that are no files.
    char buf[4];
    EXPECT_EQ(read_file(0x1234, buf, 4, &io), 0xC0000008u);
    EXPECT_EQ(io.status, 0xC0000008u);
    EXPECT_EQ(write_guest(0, "x", &io), 0xC0000008u);
    // 0x3FFC is 16380, the highest value TearDown's sweep visits; a handle in range but not open
    // is refused like one out of range.
    EXPECT_EQ(call(NtQueryInformationFile, {0x3FFC, g(&io), g(buf), 4, 14}), 0xC0000008u);
}

// Lists a folder one entry per call, then covers masks, restarting, short buffers and wrong
// handles. The handle keeps its place in the listing between calls, so the order of the queries
// matters.
TEST_F(FileExports, DirectoryEnumeration) {
    const int n = 7;
    mkdir((g_hdd + "/partition1").c_str(), 0755);
    mkdir((g_hdd + "/partition1/Saves").c_str(), 0755);
    std::vector<std::string> names;
    for (int i = 0; i < n; i++) {
        names.push_back("Game" + std::to_string(i) + (i % 2 ? ".sav" : ".dat"));
        // Game0 is empty and each later file is 100 bytes longer, so a size reported for the wrong
        // file is noticed.
        write_file(g_hdd + "/partition1/Saves/" + names.back(), std::string((size_t)i * 100, 'x'));
    }
    mkdir((g_hdd + "/partition1/Saves/SubDir").c_str(), 0755);
    names.push_back("SubDir");
    // A link inside the folder is never listed.
    symlink("/etc", (g_hdd + "/partition1/Saves/link").c_str());
    uint32_t h;
    io_status io;
    ASSERT_EQ(open_file("\\Device\\Harddisk0\\Partition1\\saves", 1, &h, &io), 0u);
    guest_name mask("*.*");
    // An entry is a fixed part of 64 bytes followed by the name.
    alignas(8) uint8_t buf[64 + 256];
    std::vector<std::string> seen;
    for (int i = 0; i < (int)names.size(); i++) {
        // The last argument is the restart flag; with 0 each call continues after the entry
        // before.
        uint32_t r = call(NtQueryDirectoryFile, {h, 0, 0, 0, g(&io), g(buf), sizeof buf, 1, g(&mask.s), 0});
        ASSERT_EQ(r, 0u) << i;
        uint32_t len;
        // The name's length is at 60 and the name starts at 64. It is counted, so it is read by
        // that length and not up to a NUL.
        memcpy(&len, buf + 60, 4);
        EXPECT_EQ(io.information, 64 + len);
        std::string name((char*)buf + 64, len);
        seen.push_back(name);
        struct stat st;
        ASSERT_EQ(stat((g_hdd + "/partition1/Saves/" + name).c_str(), &st), 0);
        uint32_t attributes;
        uint64_t eof, write_time;
        memcpy(&attributes, buf + 56, 4);
        memcpy(&eof, buf + 40, 8);
        memcpy(&write_time, buf + 24, 8);
        EXPECT_EQ(attributes, S_ISDIR(st.st_mode) ? 16u : 128u) << name;
        if (!S_ISDIR(st.st_mode)) {
            EXPECT_EQ(eof, (uint64_t)st.st_size);
        }
        // Host seconds since 1970 become 100 ns units since 1601: one second is 10000000 units,
        // and the constant is the time between the two starting points.
        EXPECT_EQ(write_time, (uint64_t)st.st_mtime * 10000000 + 116444736000000000ULL);
    }
    // The listing may come in any order the host gives, so both lists are sorted before comparing.
    // This also catches an entry given twice.
    std::sort(seen.begin(), seen.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(seen, names);
    // A listing that has run out stays so: asking again, with or without a mask, gives the same
    // status until a restart.
    EXPECT_EQ(call(NtQueryDirectoryFile, {h, 0, 0, 0, g(&io), g(buf), sizeof buf, 1, g(&mask.s), 0}),
              0x80000006u);
    EXPECT_EQ(io.information, 0u);
    EXPECT_EQ(call(NtQueryDirectoryFile, {h, 0, 0, 0, g(&io), g(buf), sizeof buf, 1, 0, 0}), 0x80000006u);
    // Restart with a mask: only the .sav files, case-insensitively.
    guest_name sav("*.SAV");
    int count = 0;
    uint32_t r;
    // Set only for the first call. If it stayed 1, each call would return the first match again
    // and the loop would not end.
    int restart = 1;
    while ((r = call(NtQueryDirectoryFile, {h, 0, 0, 0, g(&io), g(buf), sizeof buf, 1, g(&sav.s),
                                                 (uint32_t)restart})) == 0) {
        restart = 0;
        count++;
        uint32_t len;
        memcpy(&len, buf + 60, 4);
        EXPECT_TRUE(file_wildcard_match("*.sav", std::string((char*)buf + 64, len).c_str()));
    }
    EXPECT_EQ(r, 0x80000006u);
    // The odd numbers carry .sav: Game1, Game3 and Game5, so 7 / 2 = 3.
    EXPECT_EQ(count, n / 2);
    // Nothing matches at all.
    guest_name none("*.zzz");
    // A mask that matches nothing has a status of its own on the first query, unlike the end of a
    // listing that gave entries.
    EXPECT_EQ(call(NtQueryDirectoryFile, {h, 0, 0, 0, g(&io), g(buf), sizeof buf, 1, g(&none.s), 1}),
              0xC000000Fu);
    // A short buffer: the name is cut, the full length reported.
    guest_name one("game3.SAV");
    // The buffer has room for 4 of the 9 characters of Game3.sav. Information counts what was
    // written, 64 + 4 = 68, while the length field keeps the full 9.
    r = call(NtQueryDirectoryFile, {h, 0, 0, 0, g(&io), g(buf), 64 + 4, 1, g(&one.s), 1});
    EXPECT_EQ(r, 0x80000005u);
    EXPECT_EQ(io.status, 0x80000005u);
    EXPECT_EQ(io.information, 68u);
    uint32_t len;
    memcpy(&len, buf + 60, 4);
    EXPECT_EQ(len, 9u);
    EXPECT_EQ(std::string((char*)buf + 64, 4), "Game");
    // One byte less than the fixed part: there is no partial entry to give, so the call fails with
    // another status.
    EXPECT_EQ(call(NtQueryDirectoryFile, {h, 0, 0, 0, g(&io), g(buf), 63, 1, 0, 0}), 0xC0000004u);
    uint32_t file;
    ASSERT_EQ(open_file("\\Device\\Harddisk0\\Partition1\\saves\\game0.dat", 0, &file, &io), 0u);
    EXPECT_EQ(call(NtQueryDirectoryFile, {file, 0, 0, 0, g(&io), g(buf), sizeof buf, 1, 0, 0}), 0xC000000Du);
    EXPECT_EQ(call(NtQueryDirectoryFile, {0x40, 0, 0, 0, g(&io), g(buf), sizeof buf, 1, 0, 0}), 0xC0000008u);
}

// The first query of an empty folder tells that nothing matched; the next one gives the ordinary
// end status, so the handle has to remember that it was already asked.
TEST_F(FileExports, EmptyFolderGivesNoSuchFile) {
    uint32_t h;
    io_status io;
    ASSERT_EQ(open_file("\\??\\D:\\data\\EMPTY", 1, &h, &io), 0u);
    alignas(8) uint8_t buf[128];
    EXPECT_EQ(call(NtQueryDirectoryFile, {h, 0, 0, 0, g(&io), g(buf), sizeof buf, 1, 0, 0}), 0xC000000Fu);
    EXPECT_EQ(io.status, 0xC000000Fu);
    EXPECT_EQ(call(NtQueryDirectoryFile, {h, 0, 0, 0, g(&io), g(buf), sizeof buf, 1, 0, 0}), 0x80000006u);
}

// Checks the layout of each class byte by byte against the host's stat, for a file and for a
// folder, and then the same data asked for by name.
TEST_F(FileExports, InformationClassesAndFullAttributes) {
    uint32_t h;
    io_status io;
    ASSERT_EQ(open_file("\\??\\D:\\Data\\strings.bin", 0, &h, &io), 0u);
    struct stat st;
    ASSERT_EQ(stat((g_disc + "/Data/strings.BIN").c_str(), &st), 0);
    // Converts host seconds to the guest's 100 ns units since 1601.
    auto t = [](time_t s) { return (uint64_t)s * 10000000 + 116444736000000000ULL; };
    alignas(8) uint8_t b[56];
    uint64_t q[7];
    uint32_t d;
    // Class 4 is four times of 8 bytes followed by the attributes at 32. The first time comes from
    // st_ctime and the last two both come from st_mtime.
    ASSERT_EQ(call(NtQueryInformationFile, {h, g(&io), g(b), 36, 4}), 0u);
    EXPECT_EQ(io.information, 36u);
    memcpy(q, b, 32);
    EXPECT_EQ(q[0], t(st.st_ctime));
    EXPECT_EQ(q[1], t(st.st_atime));
    EXPECT_EQ(q[2], t(st.st_mtime));
    EXPECT_EQ(q[3], t(st.st_mtime));
    memcpy(&d, b + 32, 4);
    EXPECT_EQ(d, 128u);
    // Class 5 has the allocated size, the length, the link count at 16 and the folder flag at 21.
    // The 16-byte file reports 4096 allocated.
    ASSERT_EQ(call(NtQueryInformationFile, {h, g(&io), g(b), 24, 5}), 0u);
    EXPECT_EQ(io.information, 24u);
    memcpy(q, b, 16);
    EXPECT_EQ(q[0], 4096u);
    EXPECT_EQ(q[1], 16u);
    memcpy(&d, b + 16, 4);
    EXPECT_EQ(d, 1u);
    EXPECT_EQ(b[21], 0);
    // Class 34 joins both: the four times, the two sizes, then the attributes at 48.
    ASSERT_EQ(call(NtQueryInformationFile, {h, g(&io), g(b), 56, 34}), 0u);
    EXPECT_EQ(io.information, 56u);
    memcpy(q, b, 48);
    EXPECT_EQ(q[2], t(st.st_mtime));
    EXPECT_EQ(q[4], 4096u);
    EXPECT_EQ(q[5], 16u);
    // A buffer shorter than the class is refused rather than overrun.
    memset(b, 0xAB, sizeof b);
    EXPECT_EQ(call(NtQueryInformationFile, {h, g(&io), g(b), 20, 34}), 0xC0000004u);
    EXPECT_EQ(b[0], 0xAB);
    // A folder handle: attributes 16 and the directory flag.
    uint32_t dh;
    ASSERT_EQ(open_file("\\??\\D:\\data", 1, &dh, &io), 0u);
    ASSERT_EQ(call(NtQueryInformationFile, {dh, g(&io), g(b), 36, 4}), 0u);
    memcpy(&d, b + 32, 4);
    EXPECT_EQ(d, 16u);
    ASSERT_EQ(call(NtQueryInformationFile, {dh, g(&io), g(b), 24, 5}), 0u);
    EXPECT_EQ(b[20], 0);
    EXPECT_EQ(b[21], 1);
    ASSERT_EQ(call(NtQueryInformationFile, {dh, g(&io), g(b), 56, 34}), 0u);
    memcpy(&d, b + 48, 4);
    EXPECT_EQ(d, 16u);
    // Full attributes by name.
    guest_name dir("\\??\\D:\\data");
    // Takes a name instead of a handle and fills the 56 bytes in the layout of class 34, so the
    // attributes are again at 48.
    ASSERT_EQ(call(NtQueryFullAttributesFile, {g(&dir.oa), g(b)}), 0u);
    memcpy(&d, b + 48, 4);
    EXPECT_EQ(d, 16u);
    guest_name missing("\\??\\D:\\data\\missing");
    EXPECT_EQ(call(NtQueryFullAttributesFile, {g(&missing.oa), g(b)}), 0xC0000034u);
    guest_name escape("\\??\\D:\\..\\x");
    EXPECT_EQ(call(NtQueryFullAttributesFile, {g(&escape.oa), g(b)}), 0xC000003Au);
}

// Sets the position, the size and the deletion flag on a file and its folder, looking at the host
// after the changes of size and deletion.
TEST_F(FileExports, SetInformation) {
    uint32_t h;
    io_status io;
    const std::string dir = "\\Device\\Harddisk0\\Partition1\\T";
    ASSERT_EQ(create(dir, 2, 1, &h, &io), 0u);
    // h is used again for the file, so the folder's handle is kept here for the deletions at the
    // end.
    uint32_t dh = h;
    ASSERT_EQ(create(dir + "\\f.bin", 2, 0x40, &h, &io), 0u);
    ASSERT_EQ(write_guest(h, "abcdefgh", &io), 0u);
    uint64_t v = 3;
    ASSERT_EQ(call(NtSetInformationFile, {h, g(&io), g(&v), 8, 14}), 0u);
    EXPECT_EQ(io.information, 0u);
    char c[2];
    ASSERT_EQ(read_file(h, c, 1, &io), 0u);
    EXPECT_EQ(c[0], 'd');
    // The low half of this value is 5, so the file is cut to "abcde"; taken whole, it would ask
    // for more than 4 GiB.
    v = 0x100000005ULL;  // low 32 bits only
    ASSERT_EQ(call(NtSetInformationFile, {h, g(&io), g(&v), 8, 20}), 0u);
    EXPECT_EQ(read_host(g_hdd + "/partition1/T/f.bin"), "abcde");
    // The value of the byte decides, not the call: 0 leaves the file in place.
    uint8_t del = 0;
    ASSERT_EQ(call(NtSetInformationFile, {h, g(&io), g(&del), 1, 13}), 0u);
    EXPECT_EQ(read_host(g_hdd + "/partition1/T/f.bin"), "abcde");
    ASSERT_EQ(call(NtSetInformationFile, {h, g(&io), g(&v), 8, 4}), 0u);
    // Not empty: the folder stays.
    del = 1;
    EXPECT_EQ(call(NtSetInformationFile, {dh, g(&io), g(&del), 1, 13}), 0xC0000001u);
    // The file is gone from the host at once, while h is still open. That leaves the folder empty,
    // so its own deletion now succeeds.
    ASSERT_EQ(call(NtSetInformationFile, {h, g(&io), g(&del), 1, 13}), 0u);
    EXPECT_EQ(read_host(g_hdd + "/partition1/T/f.bin"), "<missing>");
    ASSERT_EQ(call(NtSetInformationFile, {dh, g(&io), g(&del), 1, 13}), 0u);
    struct stat st;
    EXPECT_EQ(stat((g_hdd + "/partition1/T").c_str(), &st), -1);
}

// Compares the reported volume size with the host's and checks how the allocation unit follows the
// partition image.
TEST_F(FileExports, VolumeInformation) {
    uint32_t h;
    io_status io;
    ASSERT_EQ(open_file("\\Device\\Harddisk0\\Partition1\\", 1, &h, &io), 0u);
    struct statvfs v;
    ASSERT_EQ(statvfs(g_hdd.c_str(), &v), 0);
    // One unit is 32 sectors of 512 bytes, which is 16384 bytes.
    uint64_t total = (uint64_t)v.f_blocks * v.f_frsize / 16384;
    // From 2^41 bytes on, the count would reach 2^41 / 2^14 = 2^27 = 0x8000000 units; the answer
    // is held one below that.
    if ((uint64_t)v.f_blocks * v.f_frsize >= (1ULL << 41)) total = 0x7FFFFFF;
    alignas(8) uint8_t b[32];
    uint64_t units, free_units;
    uint32_t spu, bps;
    // The export takes the length before the class, the reverse of this helper. The handle stays
    // the same for all the queries.
    auto query = [&](uint32_t cls, uint32_t len) {
        return call(NtQueryVolumeInformationFile, {h, g(&io), g(b), len, cls});
    };
    ASSERT_EQ(query(3, 24), 0u);
    EXPECT_EQ(io.information, 24u);
    memcpy(&units, b, 8);
    memcpy(&free_units, b + 8, 8);
    memcpy(&spu, b + 16, 4);
    memcpy(&bps, b + 20, 4);
    EXPECT_EQ(spu, 32u);
    EXPECT_EQ(bps, 512u);
    EXPECT_EQ(units, total);
    // Only an upper bound, since the free space of the host can change between two calls.
    EXPECT_LE(free_units, units);
    ASSERT_EQ(query(7, 32), 0u);
    EXPECT_EQ(io.information, 32u);
    memcpy(&units, b, 8);
    EXPECT_EQ(units, total);
    memcpy(&spu, b + 24, 4);
    EXPECT_EQ(spu, 32u);
    // 24 bytes are enough for class 3 but not for class 7, so the needed size depends on the
    // class.
    EXPECT_EQ(query(7, 24), 0xC0000004u);
    // The FATX header of the partition image sets the unit; 0 there means 32.
    const struct { uint32_t header, expect; } cases[] = {{64, 64}, {0, 32}, {16, 16}};
    for (const auto& c : cases) {
        // The bytes not named here are zero. The sectors per unit go at offset 8, after the four
        // letters and four zero bytes.
        uint8_t header[12] = {'F', 'A', 'T', 'X'};
        memcpy(header + 8, &c.header, 4);
        write_file(g_hdd + "/partition1.img", std::string((char*)header, 12));
        // The same open handle gives a new answer after each rewrite, so the header has to be
        // looked at again on each query.
        ASSERT_EQ(query(3, 24), 0u);
        memcpy(&units, b, 8);
        memcpy(&spu, b + 16, 4);
        EXPECT_EQ(spu, c.expect);
        // The volume keeps its size, so larger units mean fewer of them: 64 sectors halve the
        // count and 16 double it.
        EXPECT_EQ(units, total * 32 / c.expect);
    }
}

// A partition opened without a trailing backslash is the bare device, held in an image file on the
// host, and it answers the disk controls.
TEST_F(FileExports, BarePartitionAndDeviceControls) {
    uint32_t h;
    io_status io;
    ASSERT_EQ(open_file("\\Device\\Harddisk0\\Partition2", 0, &h, &io), 0u);
    struct stat st;
    ASSERT_EQ(stat((g_hdd + "/partition2.img").c_str(), &st), 0);
    // 786432000 is 750 * 1024 * 1024. The image has that length but takes less than 1 MiB on the
    // host, so it has to be sparse.
    EXPECT_EQ(st.st_size, 786432000);
    EXPECT_LT(st.st_blocks * 512, 1 << 20);
    alignas(8) uint8_t b[32];
    ASSERT_EQ(call(NtDeviceIoControlFile, {h, 0, 0, 0, g(&io), 0x74004, 0, 0, g(b), 32}), 0u);
    EXPECT_EQ(io.information, 32u);
    uint64_t q;
    memcpy(&q, b + 8, 8);
    EXPECT_EQ(q, 786432000u);
    EXPECT_EQ(b[24], 0x0B);
    EXPECT_EQ(b[26], 1);
    ASSERT_EQ(call(NtDeviceIoControlFile, {h, 0, 0, 0, g(&io), 0x70000, 0, 0, g(b), 24}), 0u);
    EXPECT_EQ(io.information, 24u);
    memcpy(&q, b, 8);
    // A cylinder is 255 * 63 * 512 = 8225280 bytes, from the geometry checked below; the division
    // rounds down to 95.
    EXPECT_EQ(q, 786432000u / 8225280);
    uint32_t d[4];
    memcpy(d, b + 8, 16);
    EXPECT_EQ(d[0], 12u);
    EXPECT_EQ(d[1], 255u);
    EXPECT_EQ(d[2], 63u);
    EXPECT_EQ(d[3], 512u);
    // Too short for the 24 bytes of the geometry. The status differs from the one the information
    // queries give for a short buffer.
    EXPECT_EQ(call(NtDeviceIoControlFile, {h, 0, 0, 0, g(&io), 0x70000, 0, 0, g(b), 16}), 0xC0000023u);
    EXPECT_EQ(call(NtFsControlFile, {h, 0, 0, 0, g(&io), 0x90018, 0, 0, 0, 0}), 0u);
    EXPECT_EQ(io.status, 0u);
    EXPECT_EQ(call(NtFlushBuffersFile, {h, g(&io)}), 0u);
}

TEST_F(FileExports, EventSignalledWhenIoCompletes) {
    // The guest object behind the handle. Its second word is the signal state, which the read has
    // to turn from 0 to 1.
    uint32_t event_object[4] = {0, 0, 0, 0};
    uint32_t event = krnl_handle_alloc(KRNL_OBJECT_EVENT, event_object);
    ASSERT_NE(event, 0u);
    uint32_t h;
    io_status io;
    ASSERT_EQ(open_file("\\??\\D:\\Data\\strings.bin", 0, &h, &io), 0u);
    char buf[4];
    ASSERT_EQ(read_file(h, buf, 4, &io, nullptr, event), 0u);
    EXPECT_EQ(event_object[1], 1u);
    // The object is a local of this test, so its handle must go before the function returns;
    // TearDown would not close an event.
    krnl_handle_close_file(event);
}

// With no handle free, an open can get as far as a host descriptor and then fail. That descriptor
// has no handle to own it, so the export itself has to close it.
TEST_F(FileExports, FullHandleTableClosesTheDescriptor) {
    std::vector<uint32_t> taken;
    for (;;) {
        // The handles are never used as events, so one address serves for all of them. Allocation
        // returns 0 once the table is full.
        uint32_t x = krnl_handle_alloc(KRNL_OBJECT_EVENT, &taken);
        if (!x) break;
        taken.push_back(x);
    }
    // Counted after the table is full, so the comparison covers only the failing calls.
    int fds = count_fds();
    uint32_t h = 0xFFFF;
    io_status io;
    EXPECT_EQ(open_file("\\??\\D:\\Data\\strings.bin", 0, &h, &io), 0xC000009Au);
    EXPECT_EQ(io.status, 0xC000009Au);
    EXPECT_EQ(open_file("\\??\\D:\\Data", 1, &h, &io), 0xC000009Au);
    EXPECT_EQ(create("\\Device\\Harddisk0\\Partition1\\new", 2, 0x40, &h, &io), 0xC000009Au);
    EXPECT_EQ(count_fds(), fds);
    guest_name link("\\??\\D:");
    EXPECT_EQ(call(NtOpenSymbolicLinkObject, {g(&h), g(&link.oa)}), 0xC000009Au);
    // The sweep in TearDown skips events; left open, they would leave no handle for later tests.
    for (uint32_t x : taken) krnl_handle_close_file(x);
}

// Covers making, opening, querying and deleting links. Making and deleting take the counted string
// of a name, while opening takes its object attributes.
TEST_F(FileExports, SymbolicLinkObjects) {
    guest_name name("\\??\\T:"), target("\\Device\\Harddisk0\\Partition1\\TDATA\\4d530004");
    ASSERT_EQ(call(IoCreateSymbolicLink, {g(&name.s), g(&target.s)}), 0u);
    uint32_t h;
    io_status io;
    // The link leads to the hard disk; missing parent folders are not made.
    EXPECT_EQ(create("\\??\\t:\\Prefs.dat", 5, 0x40, &h, &io), 0xC0000034u);
    mkdir((g_hdd + "/partition1/TDATA").c_str(), 0755);
    // The link's target says 4d530004 and the host folder 4D530004: what a link leads to is
    // matched in any case, like a typed path.
    mkdir((g_hdd + "/partition1/TDATA/4D530004").c_str(), 0755);
    ASSERT_EQ(create("\\??\\t:\\Prefs.dat", 5, 0x40, &h, &io), 0u);
    close_handle(h);
    EXPECT_EQ(read_host(g_hdd + "/partition1/TDATA/4D530004/Prefs.dat"), "");
    guest_name drive("\\??\\D:");
    uint32_t lh = 0;
    ASSERT_EQ(call(NtOpenSymbolicLinkObject, {g(&lh), g(&drive.oa)}), 0u);
    char text[32];
    // Room for 10 characters where the target \Device\CdRom0 has 14. The call fails but still
    // reports 14, so a caller can come back with a large enough buffer.
    ansi_string out = {0, 10, g(text)};
    uint32_t length = 0;
    EXPECT_EQ(call(NtQuerySymbolicLinkObject, {lh, g(&out), g(&length)}), 0xC0000023u);
    EXPECT_EQ(length, 14u);
    out.maximum = sizeof text;
    ASSERT_EQ(call(NtQuerySymbolicLinkObject, {lh, g(&out), g(&length)}), 0u);
    EXPECT_EQ(std::string(text, out.length), "\\Device\\CdRom0");
    EXPECT_EQ(call(NtQuerySymbolicLinkObject, {4000, g(&out), g(&length)}), 0xC0000008u);
    // A name with a NUL inside names no link: the shorter one stays.
    guest_name drive_nul(std::string("\\??\\D:\0x", 8));
    // Deleting a name that is no link also returns 0, so the check that D: is still there is what
    // shows that nothing was removed.
    EXPECT_EQ(call(IoDeleteSymbolicLink, {g(&drive_nul.s)}), 0u);
    EXPECT_STREQ(file_symlink_find("\\??\\D:"), "\\Device\\CdRom0");
    ASSERT_EQ(call(IoDeleteSymbolicLink, {g(&name.s)}), 0u);
    EXPECT_EQ(file_symlink_find("\\??\\T:"), nullptr);
    EXPECT_EQ(call(NtOpenSymbolicLinkObject, {g(&lh), g(&name.oa)}), 0xC0000034u);
    // A NUL inside the counted target would make a shorter link than asked for.
    guest_name cut(std::string("\\Device\\CdRom0\0\\..\\..", 20));
    EXPECT_EQ(call(IoCreateSymbolicLink, {g(&name.s), g(&cut.s)}), 0xC000000Du);
    // The refused call left nothing behind under the name, which was free again after the deletion
    // above.
    EXPECT_EQ(file_symlink_find("\\??\\T:"), nullptr);
}

// Tests each length limit on both sides. A name that was silently cut would point to another
// object, so the tests also look for the one that the cut name would have made.
TEST_F(FileExports, OverLongNamesAreRefusedNotCut) {
    uint32_t h;
    io_status io;
    // Object names of up to 511 characters are taken whole; one more is no
    // path at all (never the 511 characters it starts with).
    const std::string folder = "\\Device\\Harddisk0\\Partition1\\" + std::string(200, 'd') + "\\" + std::string(200, 'e');
    // Taking off 201 characters removes the separator and the 200 letters of the inner folder,
    // leaving the outer one, which has to be made first.
    ASSERT_EQ(create(folder.substr(0, folder.size() - 201), 3, 1, &h, &io), 0u);
    close_handle(h);
    ASSERT_EQ(create(folder, 3, 1, &h, &io), 0u);
    close_handle(h);
    // The folder's name has 430 characters, so with the separator 80 letters bring the path to
    // 511.
    const std::string fits = folder + "\\" + std::string(511 - folder.size() - 1, 'f');
    ASSERT_EQ(fits.size(), 511u);
    const std::string host_file = g_hdd + "/partition1/" + std::string(200, 'd') + "/" + std::string(200, 'e') + "/" +
                                  fits.substr(folder.size() + 1);
    EXPECT_EQ(create(fits + "g", 2, 0x40, &h, &io), 0xC000003Au);
    EXPECT_EQ(io.status, 0xC000003Au);
    struct stat st;
    // Runs before the 511-character name is made on purpose, so a file found here could only come
    // from the refused call.
    EXPECT_EQ(stat(host_file.c_str(), &st), -1) << "the name cut to 511 characters was created";
    uint8_t info[56];
    guest_name over(fits + "g");
    EXPECT_EQ(call(NtQueryFullAttributesFile, {g(&over.oa), g(info)}), 0xC000003Au);
    ASSERT_EQ(create(fits, 2, 0x40, &h, &io), 0u);
    close_handle(h);
    EXPECT_EQ(stat(host_file.c_str(), &st), 0);
    // Link names of up to 127 and targets of up to 255 characters: longer ones
    // are refused and make no link.
    guest_name name127(std::string(127, 'n')), name128(std::string(128, 'n'));
    guest_name target255("\\Device\\CdRom0\\" + std::string(240, 't')), target256(target255.text + "t");
    EXPECT_EQ(call(IoCreateSymbolicLink, {g(&name127.s), g(&target256.s)}), 0xC000000Du);
    EXPECT_EQ(call(IoCreateSymbolicLink, {g(&name128.s), g(&target255.s)}), 0xC000000Du);
    EXPECT_EQ(file_symlink_find(name127.text.c_str()), nullptr);
    // A 128-character name cut to 127 would be found under exactly this name.
    EXPECT_EQ(file_symlink_find(std::string(127, 'n').c_str()), nullptr);
    ASSERT_EQ(call(IoCreateSymbolicLink, {g(&name127.s), g(&target255.s)}), 0u);
    EXPECT_EQ(file_symlink_find(name127.text.c_str()), target255.text);
}

// The log prints handles in hex without a prefix, so expected lines need the same form.
std::string hex(uint32_t v) {
    char t[16];
    snprintf(t, sizeof t, "%x", v);
    return t;
}

// Compares the whole captured log, so a line too many fails the test just like a missing or
// changed one.
TEST_F(FileExports, LogLines) {
    // The log captured through its file; the console copy goes on as usual.
    const std::string log_path = g_base + "/movra.log";
    int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(log_fd, 0);
    // Both settings are shared by the process and are put back before the descriptor is closed, so
    // later lines do not go to a closed file.
    const int saved_handle = log_file_handle, saved_verbose = log_verbose;
    log_file_handle = log_fd;
    uint32_t dir = 0, h, lh = 0;
    io_status io;
    alignas(8) uint8_t buf[128];
    guest_name drive("\\??\\D:"), mask("STR*"), all("*.*"), name("\\??\\T:"), target("\\Device\\CdRom0\\Data");
    // Without --trace only the failures are printed.
    log_verbose = 0;
    // This successful open has no line in the expected text, which shows that it stays silent
    // without the verbose setting.
    ASSERT_EQ(open_file("\\??\\D:\\Data\\strings.bin", 0, &h, &io), 0u);
    close_handle(h);
    EXPECT_EQ(open_file("\\??\\d:\\Data\\Nope.bin", 0, &h, &io), 0xC0000034u);
    EXPECT_EQ(open_file("\\??\\D:\\..\\x", 0, &h, &io), 0xC000003Au);
    EXPECT_EQ(create("x", 1, 0x40, &h, &io, 0x1234), 0xC0000008u);
    ASSERT_EQ(call(NtOpenSymbolicLinkObject, {g(&lh), g(&drive.oa)}), 0u);
    // lh is open, but it is a link and not a folder, so the message is the one given for a handle
    // that is not open.
    EXPECT_EQ(create("x", 1, 0x40, &h, &io, lh), 0xC0000008u);
    close_handle(lh);
    // With it, opens, listings and links as well.
    log_verbose = 1;
    ASSERT_EQ(open_file("\\??\\D:\\DATA", 1, &dir, &io), 0u);
    ASSERT_EQ(call(NtQueryDirectoryFile, {dir, 0, 0, 0, g(&io), g(buf), sizeof buf, 1, g(&mask.s), 1}), 0u);
    // Three bytes for the name: the log shows the name as it was cut, 'str'. The restart flag
    // makes the listing begin again at strings.BIN.
    ASSERT_EQ(call(NtQueryDirectoryFile, {dir, 0, 0, 0, g(&io), g(buf), 64 + 3, 1, g(&mask.s), 1}),
              0x80000005u);
    // The mask *.* is logged as an empty one. Which entry comes first is up to the host, so it is
    // taken from the buffer for the expected line; its length is the information less the 64 fixed
    // bytes.
    ASSERT_EQ(call(NtQueryDirectoryFile, {dir, 0, 0, 0, g(&io), g(buf), sizeof buf, 1, g(&all.s), 1}), 0u);
    const std::string first((char*)buf + 64, io.information - 64);
    ASSERT_EQ(call(IoCreateSymbolicLink, {g(&name.s), g(&target.s)}), 0u);
    log_file_handle = saved_handle;
    log_verbose = saved_verbose;
    close(log_fd);
    // In the order of the calls above. Paths keep the title's spelling on the left and the host's
    // on the right.
    const std::string lines[] = {
        "[file] not found '\\??\\d:\\Data\\Nope.bin' -> " + g_disc + "/Data/Nope.bin",
        "[file] unmapped path '\\??\\D:\\..\\x'",
        "[file] 'x' relative to handle 1234, which is not an open directory",
        "[file] 'x' relative to handle " + hex(lh) + ", which is not an open directory",
        "[file] open '\\??\\D:\\DATA' -> " + g_disc + "/Data (h=" + hex(dir) + ")",
        "[file] query dir \\??\\D:\\DATA mask 'STR*' -> 'strings.BIN'",
        "[file] query dir \\??\\D:\\DATA mask 'STR*' -> 'str'",
        "[file] query dir \\??\\D:\\DATA mask '' -> '" + first + "'",
        "[file] symlink '\\??\\T:' -> '\\Device\\CdRom0\\Data'",
    };
    std::string want;
    for (const std::string& l : lines) want += l + "\n";
    EXPECT_EQ(read_host(log_path), want);
}

using FileExportsDeathTest = FileExports;

// The fatal stop reports on standard output; death tests read standard error.
#define EXPECT_STOPS(statement, text) \
    EXPECT_EXIT((dup2(2, 1), statement), testing::ExitedWithCode(3), text)

// Each stop runs in a child process, which has to end with exit code 3 and the given text. The
// test itself goes on with its handles as they were.
TEST_F(FileExportsDeathTest, UnknownClassesAndCodesStop) {
    uint32_t h;
    io_status io;
    ASSERT_EQ(open_file("\\??\\D:\\Data\\strings.bin", 0, &h, &io), 0u);
    uint8_t b[64];
    EXPECT_STOPS(call(NtQueryInformationFile, {h, g(&io), g(b), 64, 9}),
                 "NtQueryInformationFile class 9 not implemented");
    EXPECT_STOPS(call(NtSetInformationFile, {h, g(&io), g(b), 64, 10}),
                 "NtSetInformationFile class 10 not implemented");
    EXPECT_STOPS(call(NtQueryVolumeInformationFile, {h, g(&io), g(b), 64, 1}),
                 "NtQueryVolumeInformationFile class 1 not implemented");
    // The message names the code in hex and the host path of the file, so a stop can be traced to
    // the file it happened on.
    EXPECT_STOPS(call(NtFsControlFile, {h, 0, 0, 0, g(&io), 0x90024, 0, 0, 0, 0}),
                 "NtFsControlFile code 90024 on .*strings.BIN not implemented");
    EXPECT_STOPS(call(NtDeviceIoControlFile, {h, 0, 0, 0, g(&io), 0x2d0c10, 0, 0, 0, 0}),
                 "NtDeviceIoControlFile ioctl 2d0c10 on .* not implemented");
    // The third argument is the APC routine. A read that asks for one stops instead of finishing
    // without ever calling it.
    EXPECT_STOPS(call(NtReadFile, {h, 0, 0x1234, 0, g(&io), g(b), 4, 0}),
                 "asynchronous I/O with an APC completion routine is not supported");
    uint32_t dir;
    ASSERT_EQ(open_file("\\??\\D:\\Data", 1, &dir, &io), 0u);
    EXPECT_STOPS(call(NtQueryDirectoryFile, {dir, 0, 0, 0, g(&io), g(b), 64, 3, 0, 0}),
                 "NtQueryDirectoryFile class 3 not implemented");
}

}  // namespace
