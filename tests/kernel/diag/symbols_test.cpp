// The symbol file, lookups and the stack reports.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kernel/diag.h"

static void reset_symbols(void) {
    diag_symbol_count = 0;
}

static std::string write_file(const std::string& text) {
    char path[] = "/tmp/diag-symbols-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
    return path;
}

// "NAME = ADDRESS" with blanks before the "=" up to `length` characters.
static std::string padded(const char* name, size_t length, const char* address) {
    std::string tail = std::string("= ") + address;
    std::string line = name;
    line += std::string(length - line.size() - tail.size(), ' ');
    return line + tail;
}

TEST(Symbols, LinesThatCountAndLinesThatDoNot) {
    reset_symbols();
    std::string longname(450, 'n');
    std::string path = write_file(
        "D3D8__Foo = 0011A2B0\n"
        "low = 1000\n"                    // not above 0xFFFF
        "edge = FFFF\n"
        "first = 10000\n"
        "  spaced   =   0x20000  \n"
        "no_equals 30000\n"
        "bad = zz\n"
        "\n"
        "dup = 40000\n"
        "dup = 50000\n"
        "later_equal = 40000\n"
        + longname + " = 60000\n"
        + std::string(600, 'x') + " = 70000\n"   // over-long line: skipped whole
        + std::string(1, '\0') + std::string(600, 'x') + "tail = 70000\n"   // also with a NUL early in it
        "after_long = 80000\n"
        + padded("exact511", 511, "90000") + "\n"   // the longest line taken
        + padded("over512", 512, "A0000") + "\n"
        + padded("last511", 511, "B0000"));          // last line, no line break
    EXPECT_EQ(diag_load_symbols(path.c_str()), 9);
    unlink(path.c_str());
    EXPECT_EQ(diag_symbol_count, 9);
    for (int i = 1; i < diag_symbol_count; i++) EXPECT_LE(diag_symbols[i - 1].address, diag_symbols[i].address);
    EXPECT_EQ((uintptr_t)diag_symbol_lookup("D3D8__Foo"), 0x11A2B0u);
    EXPECT_EQ((uintptr_t)diag_symbol_lookup("first"), 0x10000u);
    EXPECT_EQ((uintptr_t)diag_symbol_lookup("spaced"), 0x20000u);
    EXPECT_EQ((uintptr_t)diag_symbol_lookup("dup"), 0x40000u);   // the first of that name
    EXPECT_EQ((uintptr_t)diag_symbol_lookup("after_long"), 0x80000u);
    EXPECT_EQ((uintptr_t)diag_symbol_lookup("exact511"), 0x90000u);
    EXPECT_EQ(diag_symbol_lookup("over512"), nullptr);
    EXPECT_EQ((uintptr_t)diag_symbol_lookup("last511"), 0xB0000u);
    EXPECT_EQ(diag_symbol_lookup("low"), nullptr);
    EXPECT_EQ(diag_symbol_lookup("edge"), nullptr);
    EXPECT_EQ(diag_symbol_lookup("no_equals"), nullptr);
    EXPECT_EQ(diag_symbol_lookup("D3D8__Fo"), nullptr);
    // a 450-character name is cut at 399 and then fails the "=": skipped
    EXPECT_EQ(diag_symbol_lookup(longname.c_str()), nullptr);
    EXPECT_EQ(diag_symbol_lookup(longname.substr(0, 399).c_str()), nullptr);
}

TEST(Symbols, SymbolAt) {
    reset_symbols();
    std::string path = write_file("b = 20000\na = 10000\nc = 20000\nd = FFFFFFF0\n");
    ASSERT_EQ(diag_load_symbols(path.c_str()), 4);
    unlink(path.c_str());
    uint32_t at = 0;
    EXPECT_EQ(diag_symbol_at(0xFFFF, &at), nullptr);
    EXPECT_STREQ(diag_symbol_at(0x10000, &at), "a");
    EXPECT_EQ(at, 0x10000u);
    EXPECT_STREQ(diag_symbol_at(0x1FFFF, &at), "a");
    EXPECT_STREQ(diag_symbol_at(0x20000, &at), "c");   // the last of equal addresses
    EXPECT_STREQ(diag_symbol_at(0x7FFFFFFF, &at), "c");
    EXPECT_STREQ(diag_symbol_at(0xFFFFFFFF, &at), "d");   // unsigned order
    EXPECT_EQ(diag_load_symbols("/nonexistent/file.sym"), -1);
}

static std::string capture(void (*fn)(uint32_t), uint32_t arg) {
    testing::internal::CaptureStdout();
    fn(arg);
    return testing::internal::GetCapturedStdout();
}

static uint32_t stack_words[8];
static void dump8(uint32_t words) { diag_dump_stack(words, 8); }

TEST(Reports, DumpStack) {
    reset_symbols();
    std::string path = write_file("func = 11000\nfar = 350000\n");
    ASSERT_EQ(diag_load_symbols(path.c_str()), 2);
    unlink(path.c_str());
    uint32_t values[8] = {0x11010, 0x10FFF, 0x21000, 0x35CFFF, 0x35D000, 0, 0x11000, 0x2000000};
    memcpy(stack_words, values, sizeof values);
    char want[1024];
    snprintf(want, sizeof want,
             "stack from %08x:\n"
             "  [esp+00] 00011010  func+0x10\n"
             "  [esp+04] 00010fff\n"
             "  [esp+08] 00021000\n"          // more than 0xFFFF above func
             "  [esp+0c] 0035cfff  far+0xcfff\n"
             "  [esp+10] 0035d000\n"          // outside the image range
             "  [esp+14] 00000000\n"
             "  [esp+18] 00011000  func+0x0\n"
             "  [esp+1c] 02000000\n",
             (uint32_t)(uintptr_t)stack_words);
    EXPECT_EQ(capture(dump8, (uint32_t)(uintptr_t)stack_words), want);
}

static uint32_t frames[4][2];
static void backtrace_fn(uint32_t ebp) { diag_backtrace(ebp); }

TEST(Reports, Backtrace) {
    reset_symbols();
    std::string path = write_file("func = 11000\nfar = 350000\n");
    ASSERT_EQ(diag_load_symbols(path.c_str()), 2);
    unlink(path.c_str());
    // frame i: [saved ebp, return address]
    frames[0][0] = (uint32_t)(uintptr_t)frames[1];
    frames[0][1] = 0x11004;
    frames[1][0] = (uint32_t)(uintptr_t)frames[2];
    frames[1][1] = 0x5FFFFFFF;
    frames[2][0] = (uint32_t)(uintptr_t)frames[1];   // points back down: the walk stops
    frames[2][1] = 0x400;
    char want[512];
    snprintf(want, sizeof want, "ebp backtrace:\n  #0 00011004  func+0x4\n  #1 5fffffff\n  #2 00000400\n");
    EXPECT_EQ(capture(backtrace_fn, (uint32_t)(uintptr_t)frames[0]), want);
    EXPECT_EQ(capture(backtrace_fn, 0), "ebp backtrace:\n");
    EXPECT_EQ(capture(backtrace_fn, (uint32_t)(uintptr_t)frames[0] + 2), "ebp backtrace:\n");
    EXPECT_EQ(capture(backtrace_fn, 0x1000), "ebp backtrace:\n");   // unreadable
}

TEST(Exceptions, NamesAndExitCodes) {
    const struct {
        uint32_t code;
        const char* name;
        int exit_code;
    } table[] = {
        {0x80000003, "breakpoint", 133},        {0x80000004, "single step", 133},
        {0xC0000005, "access violation", 139},  {0xC0000006, "in-page error", 135},
        {0xC000001D, "illegal instruction", 132}, {0xC0000094, "integer divide by zero", 136},
        {0xC0000095, "integer overflow", 136},  {0xC0000096, "privileged instruction", 139},
        {0xC00000FD, "stack overflow", 139},
    };
    for (const auto& row : table) {
        EXPECT_STREQ(diag_exception_name(row.code), row.name);
        EXPECT_EQ(diag_exit_code(row.code), row.exit_code);
    }
    EXPECT_EQ(diag_exception_name(0xC0000090), nullptr);
    EXPECT_EQ(diag_exit_code(0xC0000090), 0);
}
