// The XBE reader on files built here byte by byte.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/xbe.h"
#include "core/memory.h"

namespace {

// Each pair scrambles two header words, the entry address at 0x128 and the thunk table address at
// 0x158. XOR undoes itself, so storing address ^ key lets the parser get the address back with the
// same key.
const uint32_t RETAIL_ENTRY = 0xA8FC57AB, RETAIL_THUNK = 0x5B6D40B6;
const uint32_t DEBUG_ENTRY = 0x94859D4B, DEBUG_THUNK = 0xEFB1F152;
const uint32_t SEGA_ENTRY = 0x40B5C16E, SEGA_THUNK = 0x2290059D;

// The fields of a 56-byte section header that the tests vary; the rest of the header stays zero.
// va and vsize place the section in memory, raw and rsize are the file offset and length of its
// data.
struct section_spec {
    const char* name;
    uint32_t flags, va, vsize, raw, rsize;
};

// A minimal XBE: header, section headers at base+0x178, names after them.
struct xbe_file {
    // Indexed by file offset. Pointers stored in the header are addresses instead, so a name at
    // offset 0x1E8 is written as base + 0x1E8.
    std::vector<uint8_t> bytes;
    uint32_t base = 0x10000;

    // Builds a file that parses as it stands, with no sections. The highest word written ends at
    // offset 0x15C (348), so the 375 and 376 byte files of SmallestFile keep their exact size; a
    // size under 348 would be grown by set.
    xbe_file(size_t size = 0x1000) : bytes(size, 0) {
        memcpy(bytes.data(), "XBEH", 4);
        set(0x104, base);
        set(0x108, 0x178);      // size of headers
        set(0x10C, 0x10000);    // size of image
        set(0x118, 0x10100);    // certificate
        set(0x120, base + 0x178);
        set(0x124, 5);
        set(0x12C, 0x10200);
        set(0x130, 0x10000);
        set(0x134, 0x100000);
        set(0x138, 0x1000);
        // Both addresses lie inside the image, which runs from 0x10000 up to 0x20000.
        code(0x11000, 0x11800, RETAIL_ENTRY, RETAIL_THUNK);
    }
    // Takes a file offset and grows the file when the word does not fit, so a test that needs an
    // exact length must resize after its last call.
    void set(size_t at, uint32_t v) {
        if (at + 4 > bytes.size()) bytes.resize(at + 4);
        memcpy(&bytes[at], &v, 4);
    }
    uint32_t get(size_t at) const {
        uint32_t v;
        memcpy(&v, &bytes[at], 4);
        return v;
    }
    // The two keys are separate arguments so that a test can store an entry and a thunk table that
    // no single pair decodes.
    void code(uint32_t entry, uint32_t thunks, uint32_t entry_key, uint32_t thunk_key) {
        set(0x128, entry ^ entry_key);
        set(0x158, thunks ^ thunk_key);
    }
    // Writes the count, the headers and then the names packed behind the last header. With two
    // sections the names start at 0x178 + 112 = 0x1E8, and after ".text" and its terminator the
    // next one is at 0x1EE. Calling it again with a list of the same shape overwrites the earlier
    // headers in place.
    void sections(const std::vector<section_spec>& list) {
        set(0x11C, (uint32_t)list.size());
        size_t names = 0x178 + 56 * list.size();
        for (size_t i = 0; i < list.size(); i++) {
            size_t h = 0x178 + 56 * i;
            const section_spec& s = list[i];
            set(h + 0x00, s.flags);
            set(h + 0x04, s.va);
            set(h + 0x08, s.vsize);
            set(h + 0x0C, s.raw);
            set(h + 0x10, s.rsize);
            set(h + 0x14, base + (uint32_t)names);
            size_t n = strlen(s.name) + 1;
            // 65 one-letter sections need 376 + 3640 + 130 = 4146 bytes, more than the default
            // 4096.
            if (names + n > bytes.size()) bytes.resize(names + n);
            memcpy(&bytes[names], s.name, n);
            names += n;
        }
    }
};

struct parse_result {
    int rc;
    std::string error;
};

// The result keeps pointing into f.bytes, so f must outlive out and must not be resized while out
// is in use.
parse_result parse(const xbe_file& f, load_xbe* out) {
    char error[128] = "";
    int rc = load_parse_xbe(out, f.bytes.data(), f.bytes.size(), error, sizeof error);
    return {rc, error};
}

// For tests that look only at the outcome: the static load_xbe is overwritten by each call and not
// handed back.
parse_result parse(const xbe_file& f) {
    static load_xbe x;
    return parse(f, &x);
}

}  // namespace

TEST(XbeParse, FieldsAndSections) {
    xbe_file f;
    f.sections({{".text", 6, 0x11000, 0x2000, 0x1000, 0x1800}, {".data", 2, 0x13000, 0x800, 0x2800, 0x100}});
    // The raw data must lie inside the file: .text ends at 0x1000 + 0x1800 = 0x2800 and .data at
    // 0x2900.
    f.bytes.resize(0x3000);
    load_xbe x;
    ASSERT_EQ(parse(f, &x).rc, 0);
    EXPECT_EQ(x.data, f.bytes.data());
    EXPECT_EQ(x.size, 0x3000u);
    EXPECT_EQ(x.base, 0x10000u);
    EXPECT_EQ(x.size_of_headers, 0x178u);
    EXPECT_EQ(x.size_of_image, 0x10000u);
    EXPECT_EQ(x.certificate_address, 0x10100u);
    EXPECT_EQ(x.init_flags, 5u);
    EXPECT_EQ(x.tls_address, 0x10200u);
    EXPECT_EQ(x.stack_commit, 0x10000u);
    EXPECT_EQ(x.heap_reserve, 0x100000u);
    EXPECT_EQ(x.heap_commit, 0x1000u);
    EXPECT_EQ(x.entry, 0x11000u);
    EXPECT_EQ(x.thunk_table, 0x11800u);
    EXPECT_STREQ(x.key_name, "retail");
    ASSERT_EQ(x.section_count, 2u);
    EXPECT_STREQ(x.sections[0].name, ".text");
    EXPECT_EQ(x.sections[0].flags, 6u);
    EXPECT_EQ(x.sections[0].virtual_address, 0x11000u);
    EXPECT_EQ(x.sections[0].virtual_size, 0x2000u);
    EXPECT_EQ(x.sections[0].raw_address, 0x1000u);
    EXPECT_EQ(x.sections[0].raw_size, 0x1800u);
    EXPECT_STREQ(x.sections[1].name, ".data");
}

TEST(XbeParse, KeyPairsInOrder) {
    struct {
        uint32_t ek, tk;
        const char* name;
    } cases[] = {
        {RETAIL_ENTRY, RETAIL_THUNK, "retail"},
        {DEBUG_ENTRY, DEBUG_THUNK, "debug"},
        {SEGA_ENTRY, SEGA_THUNK, "sega"},
    };
    for (auto& c : cases) {
        xbe_file f;
        // 0x1FFFC is the last aligned word below the image end at 0x20000, so the upper bound is
        // tried from the inside with each pair.
        f.code(0x12345, 0x1FFFC, c.ek, c.tk);
        load_xbe x;
        ASSERT_EQ(parse(f, &x).rc, 0) << c.name;
        EXPECT_STREQ(x.key_name, c.name);
        EXPECT_EQ(x.entry, 0x12345u);
        EXPECT_EQ(x.thunk_table, 0x1FFFCu);
    }
    // Entry decodes with the retail key but the thunk table only with the debug one: both
    // must decode with the same pair.
    xbe_file mixed;
    mixed.set(0x128, 0x11000 ^ RETAIL_ENTRY);
    // With the retail key this word decodes to 0xB4DDA9E4, and with the debug pair the entry
    // decodes to 0x3C78DAE0, so each pair fails on one of the two.
    mixed.set(0x158, 0x11800 ^ DEBUG_THUNK);
    EXPECT_EQ(parse(mixed).error, "no XOR key decodes entry/thunk inside the image");
    // The image end is exclusive.
    xbe_file edge;
    // 0x20000 is base 0x10000 plus image size 0x10000, the first address past the image.
    edge.code(0x20000, 0x11000, RETAIL_ENTRY, RETAIL_THUNK);
    EXPECT_EQ(parse(edge).error, "no XOR key decodes entry/thunk inside the image");
}

TEST(XbeParse, SmallestFile) {
    // 376 is 0x178, where the section headers would begin. With a section count of zero nothing
    // beyond that is needed, and one byte less is refused.
    xbe_file f(376);
    load_xbe x;
    EXPECT_EQ(parse(f, &x).rc, 0);
    EXPECT_EQ(x.section_count, 0u);
    xbe_file g(375);
    EXPECT_EQ(parse(g).error, "not an XBE");
    xbe_file h;
    h.bytes[3] = 'X';
    EXPECT_EQ(parse(h).error, "not an XBE");
}

TEST(XbeParse, SectionCountLimit) {
    // All 64 sections share one address range, so this also shows that overlapping sections are
    // accepted.
    std::vector<section_spec> list(64, section_spec{"s", 0, 0x11000, 0x100, 0, 0});
    xbe_file f;
    f.sections(list);
    load_xbe x;
    EXPECT_EQ(parse(f, &x).rc, 0);
    EXPECT_EQ(x.section_count, 64u);
    list.push_back(list[0]);
    xbe_file g;
    g.sections(list);
    EXPECT_EQ(parse(g).error, "too many sections");
}

TEST(XbeParse, NamesStayInsideTheFileAndAreCut) {
    xbe_file f;
    f.sections({{"a_very_long_section_name_of_40_chars_xx", 0, 0x11000, 0x10, 0, 0}, {"b", 0, 0x11000, 0x10, 0, 0}});
    f.set(0x178 + 56 + 0x14, 0xFFFFFF00u);  // second name outside the file
    load_xbe x;
    ASSERT_EQ(parse(f, &x).rc, 0);
    // The name is cut to 31 characters plus the terminator, while a name address outside the file
    // gives an empty name and no error.
    EXPECT_STREQ(x.sections[0].name, "a_very_long_section_name_of_40_");
    EXPECT_EQ(strlen(x.sections[0].name), 31u);
    EXPECT_STREQ(x.sections[1].name, "");
    // A name that runs to the end of the file without a terminator.
    xbe_file g;
    g.sections({{"x", 0, 0x11000, 0x10, 0, 0}});
    g.bytes.resize(0x1000);
    // The letters fill offsets 0xFFC to 0xFFF, the last of the file, so the parser has to stop at
    // the end of the file and not wait for a zero byte.
    memset(&g.bytes[0xFFC], 'n', 4);
    g.set(0x178 + 0x14, 0x10000 + 0xFFC);
    ASSERT_EQ(parse(g, &x).rc, 0);
    EXPECT_STREQ(x.sections[0].name, "nnnn");
    // Subtracting the base from this address would wrap to 0xFFFFFFFF, so it must not be taken for
    // a file offset.
    g.set(0x178 + 0x14, 0x0FFFF);  // below the base
    ASSERT_EQ(parse(g, &x).rc, 0);
    EXPECT_STREQ(x.sections[0].name, "");
}

// Each edit starts from a fresh file that parses, 0x1000 bytes long with one section whose raw
// data covers all of it. The messages are compared in full, so the cases also fix which check
// speaks first when several would fail.
TEST(XbeParse, Refusals) {
    struct refusal {
        const char* what;
        void (*edit)(xbe_file&);
        const char* error;
    } cases[] = {
        {"header table past the end", [](xbe_file& f) { f.set(0x120, 0x10000 + 0x1000 - 55); }, "section header out of file"},
        {"header table below the base", [](xbe_file& f) { f.set(0x120, 0x0FFF0); }, "section header out of file"},
        {"header table far below the base", [](xbe_file& f) { f.set(0x120, 0x00000008); }, "section header out of file"},
        {"raw data past the end", [](xbe_file& f) { f.set(0x178 + 0x10, 0x1001); }, "section 0 raw data out of file"},
        {"raw address past the end", [](xbe_file& f) { f.set(0x178 + 0x0C, 0xFFFFFFF0u); }, "section 0 raw data out of file"},
        {"section below the base", [](xbe_file& f) { f.set(0x178 + 0x04, 0xF000); }, "section 0 lies below the base or wraps"},
        {"section end wraps", [](xbe_file& f) {
             // 0xFFFFF000 + 0x2000 wraps to 0x1000 in 32 bits, so the end would seem to lie below
             // the start.
             f.set(0x178 + 0x04, 0xFFFFF000u);
             f.set(0x178 + 0x08, 0x2000);
         }, "section 0 lies below the base or wraps"},
        {"headers larger than the file", [](xbe_file& f) { f.set(0x108, 0x1001); }, "size of headers larger than the file or the image"},
        {"headers larger than the image", [](xbe_file& f) {
             // 0x800 fits the file of 0x1000 bytes and exceeds only the image of 0x7FF, so the
             // comparison with the image is the one tested.
             f.set(0x108, 0x800);
             f.set(0x10C, 0x7FF);
             // The default entry 0x11000 would lie past the shrunken image, which ends at 0x107FF,
             // and the key check would refuse the file first.
             f.code(0x10100, 0x10200, RETAIL_ENTRY, RETAIL_THUNK);
         }, "size of headers larger than the file or the image"},
        // A file with one of the refusals above and one of the format's own
        // keeps the format's reason.
        {"raw data past the end, next header out of file", [](xbe_file& f) {
             f.set(0x11C, 2);
             // Two headers end at 0x1E8; the file is one byte shorter, so the second header is cut
             // off.
             f.bytes.resize(0x178 + 2 * 56 - 1);  // section 0's raw data lies past the end too
         }, "section header out of file"},
        {"raw data past the end, no key", [](xbe_file& f) {
             f.set(0x178 + 0x10, 0x1001);
             f.code(0x11000, 0x11800, DEBUG_ENTRY, RETAIL_THUNK);
         }, "no XOR key decodes entry/thunk inside the image"},
        {"section below the base, no key", [](xbe_file& f) {
             f.set(0x178 + 0x04, 0xF000);
             // Here the entry decodes but the table at 0x30000 lies past the image end.
             f.code(0x11000, 0x30000, RETAIL_ENTRY, RETAIL_THUNK);
         }, "no XOR key decodes entry/thunk inside the image"},
        {"headers larger than the file, no key", [](xbe_file& f) {
             f.set(0x108, 0x1001);
             f.code(0x0F000, 0x11800, RETAIL_ENTRY, RETAIL_THUNK);
         }, "no XOR key decodes entry/thunk inside the image"},
        {"image wraps", [](xbe_file& f) { f.set(0x10C, 0xFFFF0001u); }, "image wraps the address space"},
        // Nothing larger than the console's 64 MB is mapped.
        {"image of 64 MB and a byte", [](xbe_file& f) { f.set(0x10C, LOAD_IMAGE_LIMIT + 1); }, "size of image larger than 64 MB"},
        {"section past 64 MB", [](xbe_file& f) {
             // The section starts 0x1000 below the limit and is 0x1001 long, so it ends one byte
             // past it.
             f.set(0x178 + 0x04, 0x10000 + LOAD_IMAGE_LIMIT - 0x1000);
             f.set(0x178 + 0x08, 0x1001);
         }, "section 0 ends more than 64 MB above the base"},
    };
    for (auto& c : cases) {
        xbe_file f;
        f.sections({{".text", 4, 0x11000, 0x1000, 0x0, 0x1000}});
        c.edit(f);
        EXPECT_EQ(parse(f).error, c.error) << c.what;
    }
    // Raw size 0 may point anywhere; raw data ending exactly at the end of the file is fine.
    xbe_file f;
    // The .bss address would fail if its size were not zero; .text ends at 0x800 + 0x800 = 0x1000,
    // exactly the file size.
    f.sections({{".bss", 0, 0x11000, 0x1000, 0xFFFFFFF0u, 0}, {".text", 4, 0x12000, 0x1000, 0x800, 0x800}});
    EXPECT_EQ(parse(f).rc, 0);
}

TEST(XbeMap, ImageOverForeignMemoryIsRefused) {
    // MAP_FIXED_NOREPLACE gives exactly this address or fails, without replacing a mapping that is
    // there. 0x18000 lies in the middle of the image range 0x10000 to 0x20000, so the image cannot
    // be mapped whole.
    void* other = mmap((void*)0x18000, 0x1000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(other, (void*)0x18000);
    xbe_file f;
    f.sections({{".text", 4, 0x11000, 0x1000, 0x0, 0x1000}});
    load_xbe x;
    ASSERT_EQ(parse(f, &x).rc, 0);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_map_image(&x), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot map XBE image at 00010000 (+10000)\n");
    // The refused image must leave no region registered at its base.
    EXPECT_EQ(mem_region_find(0x10000, nullptr), 0u);
    munmap(other, 0x1000);
}

namespace {

// A file of these bytes, made as large as size (sparse past the bytes).
struct temp_file {
    std::string path;
    explicit temp_file(const std::vector<uint8_t>& bytes, off_t size = 0) {
        // mkstemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/xbe_read_XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        if (size) {
            // Growing a file this way reads back as zeros without writing them, which keeps files
            // of 64 MB and more cheap.
            EXPECT_EQ(ftruncate(fd, size), 0);
        }
        close(fd);
        path = name;
    }
    // A temporary lives until the end of the full expression, so in read_xbe(temp_file(...).path)
    // the file still exists while it is read and is gone afterwards.
    ~temp_file() { unlink(path.c_str()); }
};

// rc is 0 with data, -1 for a system error described by errno, or -2 for a refused file described
// by error.
struct read_result {
    int rc;
    int error_number;   // errno when rc is -1
    std::vector<uint8_t> data;
    std::string error;
};

read_result read_xbe(const std::string& path) {
    uint8_t* data = nullptr;
    size_t size = 0;
    char error[128] = "";
    read_result r;
    r.rc = load_read_xbe(path.c_str(), &data, &size, error, sizeof error);
    // Saved straight after the call, before the copy or free below can change errno.
    r.error_number = errno;
    if (r.rc == 0) r.data.assign(data, data + size);
    // The buffer belongs to the caller. On failure data is expected to be null still, which free
    // accepts.
    free(data);
    r.error = error;
    return r;
}

}  // namespace

TEST(XbeRead, WhatTheHeaderDescribesAndNoMore) {
    // Headers, a section whose raw data ends at 0x3000 and a name after it;
    // 52 KB of the file lie past all of them.
    xbe_file f(0x10000);
    f.set(0x108, 0x400);
    f.sections({{".text", 4, 0x11000, 0x1000, 0x2000, 0x1000}, {".bss", 0, 0x12000, 0x1000, 0, 0}});
    // The fill starts at 0x400 so that it leaves the headers and the names, which begin at 0x1E8,
    // as they are.
    for (size_t i = 0x400; i < f.bytes.size(); i++) f.bytes[i] = (uint8_t)(i * 7);
    read_result r = read_xbe(temp_file(f.bytes).path);
    ASSERT_EQ(r.rc, 0) << r.error;
    // The size is the furthest end of anything described: the headers end at 0x400, the raw data
    // at 0x2000 + 0x1000.
    ASSERT_EQ(r.data.size(), 0x3000u);
    EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), f.bytes.begin()));
    load_xbe x;
    char error[128] = "";
    ASSERT_EQ(load_parse_xbe(&x, r.data.data(), r.data.size(), error, sizeof error), 0) << error;
    EXPECT_STREQ(x.sections[1].name, ".bss");
    // A name far out in the file is read with its 32 bytes; raw data past the
    // end of the file is not read at all, and the parser refuses it.
    f.set(0x178 + 56 + 0x14, f.base + 0x8000);
    memcpy(&f.bytes[0x8000], ".far", 5);
    // The raw data would now end at 0x102000 in a file of 0x10000 bytes, so the far name alone
    // decides how much is read.
    f.set(0x178 + 0x10, 0x100000);
    r = read_xbe(temp_file(f.bytes).path);
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.data.size(), 0x8000u + 32);
    EXPECT_EQ(load_parse_xbe(&x, r.data.data(), r.data.size(), error, sizeof error), -1);
    EXPECT_STREQ(error, "section 0 raw data out of file");
}

TEST(XbeRead, RefusalsAndErrors) {
    // A large file that is no XBE is refused from its first bytes.
    read_result r = read_xbe(temp_file({'M', 'Z'}, (off_t)1536 << 20).path);
    EXPECT_EQ(r.rc, -2);
    EXPECT_EQ(r.error, "not an XBE");
    // 375 bytes with the magic are too short.
    xbe_file f;
    f.bytes.resize(375);
    r = read_xbe(temp_file(f.bytes).path);
    EXPECT_EQ(r.rc, -2);
    EXPECT_EQ(r.error, "not an XBE");
    // Raw data that the file holds, but past the console's memory; and the
    // most that is read.
    xbe_file far(0x1000);
    // The raw data starts at the limit, and the file below is made just long enough to hold it, so
    // only the limit can refuse it.
    far.sections({{".text", 4, 0x11000, 0x1000, LOAD_IMAGE_LIMIT, 0x1000}});
    r = read_xbe(temp_file(far.bytes, (off_t)LOAD_IMAGE_LIMIT + 0x1000).path);
    EXPECT_EQ(r.rc, -2);
    EXPECT_EQ(r.error, "describes more than 64 MB of its file");
    // Now the raw data ends exactly at the limit, which is still allowed.
    far.sections({{".text", 4, 0x11000, 0x1000, LOAD_IMAGE_LIMIT - 0x1000, 0x1000}});
    r = read_xbe(temp_file(far.bytes, (off_t)LOAD_IMAGE_LIMIT).path);
    EXPECT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.data.size(), (size_t)LOAD_IMAGE_LIMIT);
    std::string missing;
    {
        // The file is deleted at the closing brace, which leaves a path that names nothing.
        temp_file gone(f.bytes);
        missing = gone.path;
    }
    r = read_xbe(missing);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error_number, ENOENT);
    // A directory counts as a system error (-1), not as a file of the wrong format (-2).
    r = read_xbe("/tmp");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error_number, EISDIR);
}
