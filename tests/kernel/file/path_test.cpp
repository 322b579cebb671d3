// Guest NT paths to host paths: spellings, links, partitions and escapes.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/file.h"

namespace {

// These folders are built once for the suite and shared by its tests, so whatever one test makes
// below g_hdd is still there for the next. A test that needs a clean name has to pick its own or
// remove what it made.
std::string g_base, g_disc, g_hdd;

// O_TRUNC makes a repeated call replace the old content. A failed ASSERT leaves only this helper,
// so the calling test goes on with its next line.
void write_file(const std::string& path, const char* text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text, strlen(text)), (ssize_t)strlen(text));
    close(fd);
}

class FilePaths : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. Parents are made before their children,
    // because mkdir creates only the last folder of a path.
    static void SetUpTestSuite() {
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/files-path-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_base = tmpl;
        g_disc = g_base + "/disc";
        g_hdd = g_base + "/hdd";
        mkdir(g_disc.c_str(), 0755);
        mkdir((g_disc + "/data").c_str(), 0755);
        mkdir((g_disc + "/data/Sub").c_str(), 0755);
        write_file(g_disc + "/data/foo.bin", "foo");
        write_file(g_disc + "/data/Sub/deep.TXT", "deep");
        mkdir(g_hdd.c_str(), 0755);
        mkdir((g_hdd + "/partition1").c_str(), 0755);
        mkdir((g_hdd + "/partition1/UDATA").c_str(), 0755);
        write_file(g_hdd + "/partition1/UDATA/x", "x");
        mkdir((g_base + "/outside").c_str(), 0755);
        write_file(g_base + "/outside/secret", "secret");
        // Links inside the disc folder, one leading out, one staying inside.
        symlink((g_base + "/outside").c_str(), (g_disc + "/out").c_str());
        // The target is relative to the folder that holds the link, so this one leads to
        // disc/data. The table still expects paths through it to fail: a link is refused wherever
        // it leads.
        symlink("data", (g_disc + "/inlink").c_str());
        symlink((g_base + "/outside/secret").c_str(), (g_disc + "/data/secret").c_str());
    }
    // rm removes links themselves without following them, and the outside folder goes too because
    // it also lies below g_base.
    static void TearDownTestSuite() {
        std::string cmd = "rm -rf '" + g_base + "'";
        (void)!system(cmd.c_str());
    }
    void SetUp() override {
        // Emptying the table has to come before file_set_roots, which puts the D: link in. The
        // other way round, each test would start without D:, and the count of 2 in SymlinkTable
        // would not hold.
        file_symlink_count = 0;
        file_set_roots(g_disc.c_str(), g_hdd.c_str());
    }
};

struct path_case {
    const char* guest;
    const char* host;   // below the base folder; null = not mapped
    // Compared only when host is set; rows that are not mapped leave the loop before the check.
    int read_only;
};

TEST_F(FilePaths, GuestToHostTable) {
    // Neither TDATA nor the folder below it exists on the host. Missing components keep the
    // spelling given, so Save.dat below T: maps to partition1/TDATA/4d530004/Save.dat.
    file_symlink_set("\\??\\T:", "\\Device\\Harddisk0\\Partition1\\TDATA\\4d530004");
    // The next three links try to escape through the target instead of the path asked for: one
    // climbs straight out of the disc, one names a host folder, and one goes down one level and up
    // two. The rules must therefore hold for the path after links are replaced.
    file_symlink_set("\\??\\U:", "\\Device\\CdRom0\\..");
    file_symlink_set("\\??\\V:", "/etc");
    file_symlink_set("\\??\\W:", "\\Device\\CdRom0\\data\\..\\..");
    file_symlink_set("\\??\\D", "\\Device\\Harddisk0\\Partition1\\nope");
    // Every row with a ".." component fails, even data\...\.. which would only lead back to data,
    // while "..." is an ordinary name. Partition numbers stop at 15 and take no leading zeros;
    // 4294967297 is 2^32 + 1 and would become partition 1 if it wrapped at 32 bits.
    const path_case cases[] = {
        // Spellings and the drive link.
        {"\\??\\D:\\Data\\FOO.BIN", "disc/data/foo.bin", 1},
        {"\\??\\d:\\DATA\\foo.bin", "disc/data/foo.bin", 1},
        {"\\DEVICE\\cdrom0\\data\\sub\\DEEP.txt", "disc/data/Sub/deep.TXT", 1},
        {"\\Device\\CdRom0", "disc", 1},
        {"\\Device\\CdRom0\\", "disc", 1},
        {"\\Device\\CdRom0\\\\data\\.\\\\foo.bin", "disc/data/foo.bin", 1},
        {"\\Device\\CdRom0\\data\\missing\\New.Bin", "disc/data/missing/New.Bin", 1},
        {"\\Device\\CdRom0\\...", "disc/...", 1},
        {"\\??\\DATA\\x", nullptr, 0},
        {"\\Device\\CdRom0x\\data", nullptr, 0},
        {"\\Device\\CdRom1\\data", nullptr, 0},
        // Hard disk.
        {"\\Device\\Harddisk0\\Partition1\\UDATA\\x", "hdd/partition1/UDATA/x", 0},
        {"\\device\\harddisk0\\partition1\\udata\\X", "hdd/partition1/UDATA/x", 0},
        {"\\??\\T:\\Save.dat", "hdd/partition1/TDATA/4d530004/Save.dat", 0},
        {"\\Device\\Harddisk0\\Partition3\\", "hdd/partition3", 0},
        {"\\Device\\Harddisk0\\Partition15\\a", "hdd/partition15/a", 0},
        {"\\Device\\Harddisk0\\Partition16\\a", nullptr, 0},
        {"\\Device\\Harddisk0\\Partition1x\\a", nullptr, 0},
        {"\\Device\\Harddisk0\\Partition\\a", nullptr, 0},
        {"\\Device\\Harddisk0\\Partition4294967297\\a", nullptr, 0},
        {"\\Device\\Harddisk0\\Partition0001\\a", nullptr, 0},
        {"\\Device\\Harddisk1\\Partition1\\a", nullptr, 0},
        // Escapes.
        {"\\Device\\CdRom0\\..", nullptr, 0},
        {"\\Device\\CdRom0\\..\\outside\\secret", nullptr, 0},
        {"\\??\\D:\\data\\..\\..\\outside\\secret", nullptr, 0},
        {"\\??\\D:\\data\\Sub\\..\\..\\..\\x", nullptr, 0},
        {"\\??\\D:\\..\\hdd", nullptr, 0},
        {"\\Device\\Harddisk0\\Partition1\\..\\..\\outside", nullptr, 0},
        {"\\Device\\Harddisk0\\Partition1\\a\\..\\..\\..\\x", nullptr, 0},
        {"\\??\\D:\\data/../../outside/secret", nullptr, 0},
        {"\\??\\D:\\/etc/passwd", nullptr, 0},
        {"\\??\\D:\\data\\a/b", nullptr, 0},
        {"\\??\\D:\\out\\secret", nullptr, 0},
        {"\\??\\D:\\OUT\\secret", nullptr, 0},
        {"\\??\\D:\\out", nullptr, 0},
        {"\\??\\D:\\inlink\\foo.bin", nullptr, 0},
        {"\\??\\D:\\data\\secret", nullptr, 0},
        {"\\??\\U:\\outside", nullptr, 0},
        {"\\??\\V:\\passwd", nullptr, 0},
        {"\\??\\W:\\outside\\secret", nullptr, 0},
        {"/etc/passwd", nullptr, 0},
        {"..\\..\\etc\\passwd", nullptr, 0},
        {"", nullptr, 0},
        {"\\??\\D:\\data\\...\\..", nullptr, 0},
    };
    for (const path_case& c : cases) {
        char host[FILE_HOST_PATH_MAX];
        // Starting at -1, which no row expects, shows up a successful call that never stored the
        // flag.
        int ro = -1;
        int r = file_guest_to_host_path(c.guest, host, sizeof host, &ro);
        if (!c.host) {
            EXPECT_EQ(r, -1) << c.guest << " -> " << host;
            continue;
        }
        // Stops the test here, since host holds no result worth comparing after a failure. The
        // check for unmapped rows only records the failure and goes on.
        ASSERT_EQ(r, 0) << c.guest;
        EXPECT_EQ(std::string(host), g_base + "/" + c.host) << c.guest;
        EXPECT_EQ(ro, c.read_only) << c.guest;
    }
}

TEST_F(FilePaths, LongComponentsAndBuffers) {
    // 255 characters is the longest component accepted; one more is refused. These calls also show
    // that the read-only pointer may be null.
    std::string name(255, 'a');
    char host[FILE_HOST_PATH_MAX];
    EXPECT_EQ(file_guest_to_host_path(("\\??\\D:\\" + name).c_str(), host, sizeof host, nullptr), 0);
    EXPECT_EQ(file_guest_to_host_path(("\\??\\D:\\" + name + "a").c_str(), host, sizeof host, nullptr), -1);
    // A result that does not fit the host buffer fails rather than being cut.
    std::string guest = "\\??\\D:\\data\\foo.bin";
    // The added one is for the terminating null: a buffer of exactly this size works, and one byte
    // less fails.
    size_t need = g_disc.size() + strlen("/data/foo.bin") + 1;
    EXPECT_EQ(file_guest_to_host_path(guest.c_str(), host, need, nullptr), 0);
    EXPECT_EQ(file_guest_to_host_path(guest.c_str(), host, need - 1, nullptr), -1);
}

TEST_F(FilePaths, PartitionFolderCreatedAndSpellingsKept) {
    char host[FILE_HOST_PATH_MAX];
    // Mapping a path below a partition makes the partition's folder as a side effect, which the
    // stat below confirms.
    ASSERT_EQ(file_guest_to_host_path("\\Device\\Harddisk0\\Partition2\\Saves\\A", host, sizeof host, nullptr), 0);
    struct stat st;
    ASSERT_EQ(stat((g_hdd + "/partition2").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    mkdir((g_hdd + "/partition2/SaVeS").c_str(), 0755);
    // The folder is found under its host spelling, SaVeS, while A does not exist and keeps the
    // guest's spelling.
    ASSERT_EQ(file_guest_to_host_path("\\Device\\Harddisk0\\Partition2\\saves\\A", host, sizeof host, nullptr), 0);
    EXPECT_EQ(std::string(host), g_hdd + "/partition2/SaVeS/A");
    // An exact-case entry wins over an earlier case-insensitive one.
    mkdir((g_hdd + "/partition2/saves").c_str(), 0755);
    // The same guest path gave SaVeS a moment ago, so an earlier answer must not hide the new
    // exact match.
    ASSERT_EQ(file_guest_to_host_path("\\Device\\Harddisk0\\Partition2\\saves\\A", host, sizeof host, nullptr), 0);
    EXPECT_EQ(std::string(host), g_hdd + "/partition2/saves/A");
    // A partition folder that is a link is refused.
    symlink((g_base + "/outside").c_str(), (g_hdd + "/partition5").c_str());
    // The link's target does hold a file named secret, so following the link would have succeeded.
    EXPECT_EQ(file_guest_to_host_path("\\Device\\Harddisk0\\Partition5\\secret", host, sizeof host, nullptr), -1);
    // A bare partition maps to its .img file and not to the folder, so the image needs the same
    // refusal of links.
    symlink((g_base + "/outside/secret").c_str(), (g_hdd + "/partition6.img").c_str());
    EXPECT_EQ(file_guest_to_host_path("\\Device\\Harddisk0\\Partition6", host, sizeof host, nullptr), -1);
}

TEST_F(FilePaths, SpellingsFollowRenames) {
    const std::string dir = g_hdd + "/partition1/Renames";
    // The suite setup has made this folder already; mkdir then fails with no effect and its result
    // is ignored.
    mkdir((g_hdd + "/partition1").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    write_file(dir + "/Slot.Dat", "1");
    char host[FILE_HOST_PATH_MAX];
    const char* guest = "\\Device\\Harddisk0\\Partition1\\renames\\SLOT.DAT";
    ASSERT_EQ(file_guest_to_host_path(guest, host, sizeof host, nullptr), 0);
    EXPECT_EQ(std::string(host), dir + "/Slot.Dat");
    // The same question again, with nothing changed on disk, must give the same answer even if it
    // comes from a remembered spelling.
    ASSERT_EQ(file_guest_to_host_path(guest, host, sizeof host, nullptr), 0);
    EXPECT_EQ(std::string(host), dir + "/Slot.Dat");
    // The remembered spelling is gone: the folder is looked at again.
    ASSERT_EQ(rename((dir + "/Slot.Dat").c_str(), (dir + "/slot.dAT").c_str()), 0);
    ASSERT_EQ(file_guest_to_host_path(guest, host, sizeof host, nullptr), 0);
    EXPECT_EQ(std::string(host), dir + "/slot.dAT");
    unlink((dir + "/slot.dAT").c_str());
    // With the file gone no entry matches in any spelling. The call still succeeds and falls back
    // to the guest's own SLOT.DAT.
    ASSERT_EQ(file_guest_to_host_path(guest, host, sizeof host, nullptr), 0);
    EXPECT_EQ(std::string(host), dir + "/SLOT.DAT");
    // A folder that replaced another keeps nothing of it.
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    // The path is the same but the folder is new, so spellings remembered for the old one must not
    // be used for it.
    mkdir(dir.c_str(), 0755);
    write_file(dir + "/sLOT.dat", "2");
    ASSERT_EQ(file_guest_to_host_path(guest, host, sizeof host, nullptr), 0);
    EXPECT_EQ(std::string(host), dir + "/sLOT.dat");
}

TEST_F(FilePaths, BarePartitionImageIsSparse) {
    const struct { int n; off_t size; } parts[] = {{0, 0x80000}, {2, 786432000}};
    for (const auto& p : parts) {
        char guest[64], host[FILE_HOST_PATH_MAX];
        // There is no trailing backslash, which selects the image file; Partition3 followed by a
        // backslash maps to the folder in the table test.
        snprintf(guest, sizeof guest, "\\Device\\Harddisk0\\Partition%d", p.n);
        ASSERT_EQ(file_guest_to_host_path(guest, host, sizeof host, nullptr), 0);
        EXPECT_EQ(std::string(host), g_hdd + "/partition" + std::to_string(p.n) + ".img");
        struct stat st;
        ASSERT_EQ(stat(host, &st), 0);
        EXPECT_EQ(st.st_size, p.size);
        // st_blocks counts units of 512 bytes. The space really used must stay below a sixteenth
        // of the size: 32768 bytes for the image of 0x80000.
        EXPECT_LT((off_t)st.st_blocks * 512, p.size / 16) << "not sparse";
    }
    // An existing image keeps its size.
    ASSERT_EQ(truncate((g_hdd + "/partition2.img").c_str(), 4096), 0);
    char host[FILE_HOST_PATH_MAX];
    ASSERT_EQ(file_guest_to_host_path("\\Device\\Harddisk0\\Partition2", host, sizeof host, nullptr), 0);
    struct stat st;
    ASSERT_EQ(stat(host, &st), 0);
    EXPECT_EQ(st.st_size, 4096);
}

TEST_F(FilePaths, SymlinkTable) {
    file_symlink_set("\\??\\E:", "\\Device\\Harddisk0\\Partition1");
    file_symlink_set("\\??\\e:", "\\Device\\Harddisk0\\Partition1\\UDATA");
    // D: from SetUp is the first entry. The two spellings of E: are one name, so the second call
    // replaced the target instead of adding a link.
    EXPECT_EQ(file_symlink_count, 2);
    EXPECT_STREQ(file_symlink_find("\\??\\E:"), "\\Device\\Harddisk0\\Partition1\\UDATA");
    // Longest matching name wins.
    file_symlink_set("\\??\\E:\\X", "\\Device\\CdRom0\\data");
    char host[FILE_HOST_PATH_MAX];
    // Both E: and E:\X match this path. The shorter one would give partition1/UDATA/x/foo.bin, so
    // the disc path proves that the longer one was taken.
    ASSERT_EQ(file_guest_to_host_path("\\??\\E:\\x\\foo.bin", host, sizeof host, nullptr), 0);
    EXPECT_EQ(std::string(host), g_disc + "/data/foo.bin");
    // Links resolve through links, at most four rounds.
    file_symlink_set("\\??\\A:", "\\??\\E:\\X");
    ASSERT_EQ(file_guest_to_host_path("\\??\\A:\\foo.bin", host, sizeof host, nullptr), 0);
    EXPECT_EQ(std::string(host), g_disc + "/data/foo.bin");
    // Each round turns L: into L:\L and leaves a path that starts with L: again, so only the limit
    // on rounds ends it, with a failure.
    file_symlink_set("\\??\\L:", "\\??\\L:\\L");
    EXPECT_EQ(file_guest_to_host_path("\\??\\L:", host, sizeof host, nullptr), -1);
    file_symlink_delete("\\??\\e:");
    EXPECT_EQ(file_symlink_find("\\??\\E:"), nullptr);
    // Deleting one link must leave the others findable, including this one, which was added last.
    EXPECT_STREQ(file_symlink_find("\\??\\L:"), "\\??\\L:\\L");
    // Names of up to 127 and targets of up to 255 characters fit; longer
    // ones are refused, never cut into another link.
    const int count = file_symlink_count;
    const std::string name127(127, 'n'), target255(255, 't');
    EXPECT_EQ(file_symlink_set((name127 + "x").c_str(), "x"), -1);
    EXPECT_EQ(file_symlink_set(name127.c_str(), (target255 + "t").c_str()), -1);
    EXPECT_EQ(file_symlink_count, count);
    EXPECT_EQ(file_symlink_find(name127.c_str()), nullptr);
    ASSERT_EQ(file_symlink_set(name127.c_str(), target255.c_str()), 0);
    EXPECT_EQ(file_symlink_find(name127.c_str()), target255);
    // A lookup must not cut a name of 128 characters down to the 127 stored, or it would find the
    // wrong link.
    EXPECT_EQ(file_symlink_find((name127 + "x").c_str()), nullptr);
    // A refused target leaves the link as it was.
    EXPECT_EQ(file_symlink_set(name127.c_str(), std::string(300, 'u').c_str()), -1);
    EXPECT_EQ(file_symlink_find(name127.c_str()), target255);
    file_symlink_delete(name127.c_str());
    EXPECT_EQ(file_symlink_count, count);
    // The table holds 64.
    while (file_symlink_count < FILE_SYMLINK_MAX) file_symlink_set(std::to_string(file_symlink_count).c_str(), "x");
    file_symlink_set("\\??\\Z:", "y");
    // A full table drops the new link and keeps its existing entries.
    EXPECT_EQ(file_symlink_count, FILE_SYMLINK_MAX);
    EXPECT_EQ(file_symlink_find("\\??\\Z:"), nullptr);
}

TEST_F(FilePaths, HostParentWalksWithoutLinks) {
    const char* leaf = nullptr;
    const std::string deep = g_disc + "/data/Sub/deep.TXT";
    // Returns a descriptor for the folder that holds the last component and points leaf at that
    // component's name. The caller closes the descriptor.
    int fd = file_host_parent(deep.c_str(), &leaf);
    ASSERT_GE(fd, 0);
    EXPECT_STREQ(leaf, "deep.TXT");
    close(fd);
    // A root has no parent inside the tree, so the descriptor is for the root itself and the leaf
    // is ".".
    fd = file_host_parent(g_disc.c_str(), &leaf);
    ASSERT_GE(fd, 0);
    EXPECT_STREQ(leaf, ".");
    close(fd);
    EXPECT_EQ(file_host_parent((g_disc + "/out/secret").c_str(), &leaf), -1);
    // Either error is accepted for a link met on the way. It must be read before the next call,
    // which can overwrite errno.
    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
    EXPECT_EQ(file_host_parent((g_disc + "/../outside/secret").c_str(), &leaf), -1);
    EXPECT_EQ(file_host_parent((g_base + "/outside/secret").c_str(), &leaf), -1);
    // This path begins with the same characters as the disc root but names a sibling folder, so a
    // plain prefix comparison would wrongly accept it.
    EXPECT_EQ(file_host_parent((g_disc + "x/data").c_str(), &leaf), -1);
}

// The disc is known by its device and inode, whatever spelling of either
// folder was given: below the hard-disk folder it stays read-only.
TEST_F(FilePaths, DiscInsideTheHardDiskFolderByIdentity) {
    const std::string game = g_hdd + "/partition1/game";
    mkdir(game.c_str(), 0755);
    mkdir((game + "/data").c_str(), 0755);
    const std::string link = g_base + "/hdd-link";
    symlink(g_hdd.c_str(), link.c_str());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The relative spellings below only resolve from the base folder. The old working directory is
    // put back at the end of the test.
    ASSERT_EQ(chdir(g_base.c_str()), 0);
    // Each pair names the same two folders, but comparing the text would miss that one contains
    // the other. A root may itself be reached through a link, unlike the paths below it.
    const struct { const char* disc; std::string hdd; } spellings[] = {
        {"hdd/./partition1/game", g_hdd},
        {"hdd//partition1//game/", g_hdd + "//"},
        {"hdd/partition1/game", g_hdd},
        {"hdd-link/partition1/game", g_hdd},
        {"hdd/partition1/game", "hdd-link/."},
    };
    for (const auto& s : spellings) {
        file_set_roots(s.disc, s.hdd.c_str());
        // The missing folder has no identity of its own, so it must take the flag from the game
        // folder above it. UDATA and the bare partition lie outside the disc and stay writable.
        const struct { const char* guest; int read_only; } cases[] = {
            {"\\Device\\Harddisk0\\Partition1\\game", 1},
            {"\\Device\\Harddisk0\\Partition1\\GAME\\data\\new.bin", 1},
            {"\\Device\\Harddisk0\\Partition1\\game\\missing\\x", 1},
            {"\\Device\\Harddisk0\\Partition1\\UDATA\\x", 0},
            {"\\Device\\Harddisk0\\Partition1", 0},
            {"\\Device\\CdRom0\\data", 1},
        };
        for (const auto& c : cases) {
            char host[FILE_HOST_PATH_MAX];
            int ro = -1;
            ASSERT_EQ(file_guest_to_host_path(c.guest, host, sizeof host, &ro), 0) << s.disc << " " << c.guest;
            EXPECT_EQ(ro, c.read_only) << s.disc << " and " << s.hdd << ": " << c.guest;
        }
    }
    // The disc as the hard-disk folder itself, or as one of its partitions:
    // everything is read-only and nothing is made there.
    file_set_roots(game.c_str(), "hdd/partition1/game");
    char host[FILE_HOST_PATH_MAX];
    int ro = -1;
    // A bare partition needs its image file, which may not be created on the disc, so the mapping
    // fails.
    EXPECT_EQ(file_guest_to_host_path("\\Device\\Harddisk0\\Partition3", host, sizeof host, &ro), -1);
    // A path below the partition still maps, although the partition folder is missing and is not
    // created.
    ASSERT_EQ(file_guest_to_host_path("\\Device\\Harddisk0\\Partition3\\x", host, sizeof host, &ro), 0);
    EXPECT_EQ(ro, 1);
    struct stat st;
    EXPECT_EQ(stat((game + "/partition3").c_str(), &st), -1) << "a partition folder was made on the disc";
    EXPECT_EQ(stat((game + "/partition3.img").c_str(), &st), -1) << "a partition image was made on the disc";
    // The same guest file was writable in the table test; it becomes read-only once its partition
    // is the disc.
    file_set_roots((g_hdd + "/partition1").c_str(), g_hdd.c_str());
    ASSERT_EQ(file_guest_to_host_path("\\Device\\Harddisk0\\Partition1\\UDATA\\x", host, sizeof host, &ro), 0);
    EXPECT_EQ(ro, 1);
    ASSERT_EQ(chdir(cwd), 0);
    // unlink removes the link and not the folder it leads to. The inner folder goes first because
    // rmdir only takes empty ones.
    unlink(link.c_str());
    rmdir((game + "/data").c_str());
    rmdir(game.c_str());
}

// Matching ignores letter case, "?" takes exactly one character, and "*.*" needs a real dot, so
// "ab" fails. For "*ab" against "aab" the star first takes nothing, "b" then meets the second "a",
// and the match works only by going back and giving the star one character.
TEST(FileWildcard, Table) {
    const struct { const char* mask; const char* name; int match; } cases[] = {
        {"*", "abc", 1}, {"*", "", 1}, {"", "", 1}, {"", "a", 0},
        {"*.*", "a.b", 1}, {"*.*", "ab", 0}, {"*.sav", "GAME.SAV", 1}, {"*.sav", "game.sav.bak", 0},
        {"?", "a", 1}, {"?", "", 0}, {"?", "ab", 0}, {"a?c", "ABC", 1},
        {"a*b*c", "aXXbYYc", 1}, {"a*b*c", "aXXbYY", 0}, {"*a", "aaa", 1}, {"a*", "b", 0},
        {"**x", "x", 1}, {"*?", "", 0}, {"*?", "q", 1}, {"S*e*.*", "SaveGame.dat", 1},
        {"abc", "abcd", 0}, {"abcd", "abc", 0}, {"*ab", "aab", 1}, {"*ab*ab", "abxab", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_wildcard_match(c.mask, c.name), c.match) << c.mask << " vs " << c.name;
}

// Several errno values share one status, so the mapping cannot be reversed. ELOOP, the error of a
// refused link, gives the general failure code and not access denied.
TEST(FileStatus, FromErrno) {
    EXPECT_EQ(file_status_from_errno(EPERM), 0xC0000022u);
    EXPECT_EQ(file_status_from_errno(EACCES), 0xC0000022u);
    EXPECT_EQ(file_status_from_errno(EROFS), 0xC0000022u);
    EXPECT_EQ(file_status_from_errno(ENOENT), 0xC0000034u);
    EXPECT_EQ(file_status_from_errno(EEXIST), 0xC0000035u);
    EXPECT_EQ(file_status_from_errno(ENOTDIR), 0xC000003Au);
    EXPECT_EQ(file_status_from_errno(EISDIR), 0xC00000BAu);
    EXPECT_EQ(file_status_from_errno(ELOOP), 0xC0000001u);
}

}  // namespace
