// DbgPrint's formatter over guest argument dwords.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "kernel/dbgprint.h"
#include "kernel/misc.h"

static uint32_t addr(const void* p) { return (uint32_t)(uintptr_t)p; }

static std::string fmt(const char* format, std::vector<uint32_t> args, uint32_t size = 512) {
    char out[1024];
    memset(out, 0x7F, sizeof out);
    uint32_t n = dbg_format(out, size, addr(format), args.data(), (uint32_t)args.size());
    EXPECT_LT(n, size);
    EXPECT_EQ(out[n], 0);
    return std::string(out, n);
}

// Integer conversions behave as the C library's for the same (trusted) format.
TEST(DbgPrint, IntegersMatchTheCLibrary) {
    const char* formats[] = {"%d", "%i", "%u", "%x", "%X", "%o", "%5d", "%-5d|", "%05d", "%+d", "% d", "%.3d",
                             "%8.3x", "%#x", "%#X", "%#o", "%-#10x|", "%.0d", "%.0x", "%#.0o", "%hd", "%hu", "%hx",
                             "%ld", "%lx", "%+05d", "%-08d|", "%010.4u"};
    const uint32_t values[] = {0, 1, 7, 42, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0x12345, 0xFFFF8000, 65535};
    for (const char* f : formats)
        for (uint32_t v : values) {
            char want[64];
            if (strchr(f, 'h')) {
                if (strchr(f, 'd')) snprintf(want, sizeof want, f, (short)v);
                else snprintf(want, sizeof want, f, (unsigned short)v);
            } else {
                snprintf(want, sizeof want, f, v);
            }
            EXPECT_EQ(fmt(f, {v}), want) << f << " " << v;
        }
}

// A seeded sweep over flags, widths, precisions (also from arguments) and
// length prefixes, each checked against the C library.
TEST(DbgPrint, RandomIntegerFormatsMatchTheCLibrary) {
    uint32_t seed = 0x9E3779B9;
    auto next = [&seed]() {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    const char* prefixes[][2] = {{"", ""}, {"h", "h"}, {"l", "l"}, {"ll", "ll"}, {"I64", "ll"}};
    for (int i = 0; i < 3000; i++) {
        const char conv = "diuoxX"[next() % 6];
        std::string flags;
        for (uint32_t k = next() % 4; k > 0; k--) {
            const char f = "-+ #0"[next() % 5];
            if (f != '#' || (conv != 'd' && conv != 'i' && conv != 'u')) flags += f;
        }
        std::vector<uint32_t> args;
        int width = 0, precision = 0;
        std::string spec = "%" + flags;
        const uint32_t w = next() % 4, pr = next() % 4;
        if (w == 1) {
            width = (int)(next() % 61) - 30;
            spec += "*";
            args.push_back((uint32_t)width);
        } else if (w > 1) {
            spec += std::to_string(next() % 40);
        }
        if (pr == 1) {
            precision = (int)(next() % 41) - 10;
            spec += ".*";
            args.push_back((uint32_t)precision);
        } else if (pr == 2) {
            spec += "." + std::to_string(next() % 30);
        } else if (pr == 3 && next() % 2) {
            spec += ".";
        }
        const int kind = (int)(next() % 5);
        const uint32_t lo = next() % 3 ? next() : 0xFFFFFFFF - next() % 3, hi = next() % 3 ? next() : 0;
        const std::string ours = spec + prefixes[kind][0] + conv, libc = spec + prefixes[kind][1] + conv;
        char want[256];
        const uint64_t wide = (uint64_t)hi << 32 | lo;
        const bool sixty_four = kind >= 3;
        args.push_back(lo);
        if (sixty_four) args.push_back(hi);
        if (w == 1 && pr == 1) {
            if (sixty_four) snprintf(want, sizeof want, libc.c_str(), width, precision, wide);
            else snprintf(want, sizeof want, libc.c_str(), width, precision, lo);
        } else if (w == 1 || pr == 1) {
            const int star = w == 1 ? width : precision;
            if (sixty_four) snprintf(want, sizeof want, libc.c_str(), star, wide);
            else snprintf(want, sizeof want, libc.c_str(), star, lo);
        } else {
            if (sixty_four) snprintf(want, sizeof want, libc.c_str(), wide);
            else snprintf(want, sizeof want, libc.c_str(), lo);
        }
        ASSERT_EQ(fmt(ours.c_str(), args), want) << ours << " lo " << lo << " hi " << hi;
    }
}

TEST(DbgPrint, SixtyFourBitTakesTwoDwords) {
    EXPECT_EQ(fmt("%I64x", {0x89ABCDEF, 0x01234567}), "123456789abcdef");
    EXPECT_EQ(fmt("%I64d|%d", {0xFFFFFFFE, 0xFFFFFFFF, 9}), "-2|9");
    EXPECT_EQ(fmt("%llu", {0, 1}), "4294967296");
    EXPECT_EQ(fmt("%016I64X", {0xDEADBEEF, 0x1}), "00000001DEADBEEF");
    EXPECT_EQ(fmt("%lld", {0, 0x80000000}), "-9223372036854775808");
}

TEST(DbgPrint, Strings) {
    static const char text[] = "hello";
    static const uint16_t wide[] = {'G', 'r', 0xFC, 0xDF, 'e', ' ', 0x20AC, ' ', 0xD83D, 0xDE00, 0};
    static const uint16_t lone[] = {'a', 0xDC00, 'b', 0};
    struct {
        uint16_t length, maximum;
        uint32_t buffer;
    } ansi = {3, 6, addr(text)}, unicode = {8, 22, addr(wide)}, empty = {0, 0, 0};
    EXPECT_EQ(fmt("[%s]", {addr(text)}), "[hello]");
    EXPECT_EQ(fmt("[%8s]", {addr(text)}), "[   hello]");
    EXPECT_EQ(fmt("[%-8s]", {addr(text)}), "[hello   ]");
    EXPECT_EQ(fmt("[%.2s]", {addr(text)}), "[he]");
    EXPECT_EQ(fmt("[%*.*s]", {4, 3, addr(text)}), "[ hel]");
    EXPECT_EQ(fmt("[%-*s]", {(uint32_t)-7, addr(text)}), "[hello  ]");
    EXPECT_EQ(fmt("[%s]", {0}), "[(null)]");
    EXPECT_EQ(fmt("[%S]", {addr(wide)}), "[Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80]");
    EXPECT_EQ(fmt("[%ls]", {addr(wide)}).substr(0, 3), "[Gr");
    EXPECT_EQ(fmt("[%.3S]", {addr(wide)}), "[Gr\xC3\xBC]");
    EXPECT_EQ(fmt("[%S]", {addr(lone)}), "[a?b]");
    EXPECT_EQ(fmt("[%hS]", {addr(text)}), "[hello]");
    EXPECT_EQ(fmt("[%Z]", {addr(&ansi)}), "[hel]");
    EXPECT_EQ(fmt("[%5Z]", {addr(&ansi)}), "[  hel]");
    EXPECT_EQ(fmt("[%wZ]", {addr(&unicode)}), "[Gr\xC3\xBC\xC3\x9F]");
    EXPECT_EQ(fmt("[%Z]", {addr(&empty)}), "[]");
    EXPECT_EQ(fmt("[%Z]", {0}), "[(null)]");
    EXPECT_EQ(fmt("%c%c%c", {'a', 0x162, 'c'}), "abc");
    EXPECT_EQ(fmt("[%3c]", {'x'}), "[  x]");
    EXPECT_EQ(fmt("%C", {0xE9}), "\xC3\xA9");
}

TEST(DbgPrint, PointersPercentAndUnknowns) {
    EXPECT_EQ(fmt("%p", {0x1A2B}), "00001A2B");
    EXPECT_EQ(fmt("100%%", {}), "100%");
    EXPECT_EQ(fmt("%q%d", {5}), "%q5");
    EXPECT_EQ(fmt("%f|%d", {0, 0x40000000, 7}), "%f|7");   // a double is two dwords
    EXPECT_EQ(fmt("end%", {}), "end%");
    EXPECT_EQ(fmt("end%-5", {}), "end%-5");
    EXPECT_EQ(fmt("%d %d", {1}), "1 0");                    // missing arguments read as 0
}

TEST(DbgPrint, PercentNIsRefused) {
    uint32_t target = 0xA5A5A5A5;
    EXPECT_EQ(fmt("ab%ncd%d", {addr(&target), 3}), "ab%ncd3");
    EXPECT_EQ(fmt("%hn%lln", {addr(&target), addr(&target)}), "%hn%lln");
    EXPECT_EQ(target, 0xA5A5A5A5u);
}

TEST(DbgPrint, TextEndingInNewlineIsKept) {
    EXPECT_EQ(fmt("line %d\n", {1}), "line 1\n");
    EXPECT_EQ(fmt("", {}), "");
}

// Every pointer is checked: an unmapped string or format page is not touched.
TEST(DbgPrint, UnreadableMemoryIsNotRead) {
    char* pages = (char*)mmap(0, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(munmap(pages + 4096, 4096), 0);
    // a string that runs into the unmapped page stops there
    memcpy(pages + 4093, "abc", 3);
    EXPECT_EQ(fmt("[%s]", {addr(pages + 4093)}), "[abc]");
    EXPECT_EQ(fmt("[%s]", {addr(pages + 4096)}), "[(invalid)]");
    EXPECT_EQ(fmt("[%S]", {addr(pages + 4096)}), "[(invalid)]");
    EXPECT_EQ(fmt("[%Z]", {addr(pages + 4096)}), "[(invalid)]");
    // a format that runs into it ends there
    memcpy(pages + 4094, "x%", 2);
    char out[64];
    EXPECT_EQ(dbg_format(out, sizeof out, addr(pages + 4094), 0, 0), 2u);
    EXPECT_STREQ(out, "x%");
    EXPECT_EQ(dbg_format(out, sizeof out, 0, 0, 0), 0u);
    munmap(pages, 4096);
}

TEST(DbgPrint, OutputIsCutToTheBuffer) {
    std::string s = fmt("%600d|", {5});
    EXPECT_EQ(s.size(), 511u);
    EXPECT_EQ(fmt("abcdef", {}, 4), "abc");
    EXPECT_EQ(fmt("%s", {addr("abcdef")}, 4), "abc");
    // a long string fills the whole text; a wide one stops before a character
    // that does not fit whole
    static char narrow[700];
    memset(narrow, 'q', 699);
    EXPECT_EQ(fmt("%s", {addr(narrow)}), std::string(511, 'q'));
    static uint16_t euros[300];
    for (int i = 0; i < 299; i++) euros[i] = 0x20AC;
    std::string e = fmt("%S", {addr(euros)});
    EXPECT_EQ(e.size(), 510u);
    EXPECT_EQ(e.substr(507), "\xE2\x82\xAC");
    // huge widths and precisions are capped, not looped over
    EXPECT_EQ(fmt("%2147483647d", {1}).size(), 511u);
    EXPECT_EQ(fmt("%.99999999d", {1}).size(), 511u);
}
