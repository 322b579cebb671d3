// mkxbe: packs a linked guest ELF (i386, fixed addresses) into an XBE and
// writes its symbol file.
//
// The ELF's allocated sections become XBE sections in address order. The
// section ".kthunk" is the kernel thunk table: one dword slot per import,
// each labelled "kthunk_<export name>", then a zero terminator; every slot is
// filled with 0x80000000 | ordinal. The XBE base is the ELF's absolute symbol
// "__xbe_base" (0x10000 when absent) unless --base is given.
//
// Header area layout (at the base, file offset 0): image header (0x178),
// certificate (0x1D0), section headers (56 bytes each), section names, TLS
// directory. Raw data of each section starts on a 4 KB file offset.
//
// Besides well-formed files it writes the malformed variants that the loader's
// error paths need (see usage).

#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct mk_export {
    const char* name;
    uint32_t kind;
    uint32_t arg_dwords;
};

const mk_export mk_exports[] = {
#include "kernel_exports.inc"
};
static_assert(sizeof(mk_exports) / sizeof(mk_exports[0]) == 379, "kernel export table size");

struct mk_key {
    const char* name;
    uint32_t entry_key, thunk_key;
};
const mk_key mk_keys[] = {
    {"retail", 0xA8FC57ABu, 0x5B6D40B6u},
    {"debug", 0x94859D4Bu, 0xEFB1F152u},
    {"sega", 0x40B5C16Eu, 0x2290059Du},
    {"none", 0, 0},  // no XOR: decodes with no key pair (loader error path)
};

enum : uint32_t {
    XBE_IMAGE_HEADER_SIZE = 0x178,
    XBE_CERT_SIZE = 0x1D0,
    XBE_SECTION_HEADER_SIZE = 56,
    XBE_TLS_SIZE = 24,
    XBE_MAX_SECTIONS = 64,
    XBE_FLAG_WRITABLE = 1,
    XBE_FLAG_PRELOAD = 2,
    XBE_FLAG_EXECUTABLE = 4,
    PAGE = 0x1000,
    IMAGE_LIMIT = 0xFFFFF000u,  // sizes and ends stay representable in 32 bits
};

struct mk_section {
    std::string name;
    uint32_t flags;
    uint32_t vaddr, vsize;
    std::vector<uint8_t> data;  // raw data (empty for zero-fill sections)
    uint32_t raw_address, raw_size;
};

struct mk_symbol {
    uint32_t address;
    std::string name;
};

struct mk_plant_byte {
    uint32_t address;
    uint8_t value;
};

struct mk_options {
    const char* input = nullptr;
    const char* output = nullptr;
    const char* symbols = nullptr;
    const mk_key* key = &mk_keys[0];
    std::string title = "Test title";
    uint32_t title_id = 0x4D560001u;
    bool have_base = false;
    uint32_t base = 0x10000;
    uint32_t stack_commit = 0x10000;
    uint32_t heap_reserve = 0x100000;
    uint32_t heap_commit = 0x1000;
    uint32_t init_flags = 0;
    std::vector<const char*> plants;
    // malformed variants
    long truncate = -1;
    long sections = -1;
    const char* raw_past_end = nullptr;
    long bad_ordinal = -1;
    bool no_terminator = false;
    const char* raw_larger = nullptr;
    uint32_t raw_larger_extra = 0x100;
    const char* raw_zero = nullptr;
};

mk_options mk_opt;

[[noreturn]] void mk_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void mk_fail(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    fputs("mkxbe: ", stderr);
    vfprintf(stderr, format, ap);
    fputc('\n', stderr);
    va_end(ap);
    exit(1);
}

void mk_usage(void) {
    fputs(
        "usage: mkxbe [options] IN.elf OUT.xbe\n"
        "  --symbols FILE          write the symbol file (lines \"name = hexaddress\")\n"
        "  --key retail|debug|sega|none   XOR key pair for entry and thunk address (retail)\n"
        "  --title TEXT            certificate title, at most 40 UTF-16 units\n"
        "  --title-id HEX          certificate title id\n"
        "  --base HEX              XBE base address (default: the ELF's __xbe_base, else 0x10000)\n"
        "  --plant FILE            bytes at guest addresses: lines \"ADDR HEXBYTES\", # comments\n"
        "  --stack-commit HEX, --heap-reserve HEX, --heap-commit HEX, --init-flags HEX\n"
        "malformed variants:\n"
        "  --truncate N            keep only the first N bytes of the file\n"
        "  --sections N            pad the section table with empty sections up to N\n"
        "  --raw-past-end NAME     move NAME's raw data so that half of it lies past the end\n"
        "  --bad-ordinal N         first thunk entry imports ordinal N\n"
        "  --no-thunk-terminator   the thunk table runs on with entries to the image end\n"
        "  --raw-larger NAME[:N]   NAME's raw size is its virtual size + N (0x100) bytes of 0xCC\n"
        "  --raw-zero NAME         NAME's raw size is 0\n",
        stderr);
    exit(2);
}

uint32_t mk_parse_u32(const char* text, const char* what) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 0);
    if (errno || end == text || *end || v > 0xFFFFFFFFull) mk_fail("bad %s '%s'", what, text);
    return (uint32_t)v;
}

uint32_t mk_parse_hex(const char* text, const char* what) {
    const char* t = text;
    if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t += 2;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(t, &end, 16);
    if (errno || end == t || *end || v > 0xFFFFFFFFull) mk_fail("bad %s '%s'", what, text);
    return (uint32_t)v;
}

std::vector<uint8_t> mk_read_file(const char* path) {
    std::vector<uint8_t> data;
    FILE* f = fopen(path, "rb");
    if (!f) mk_fail("cannot open %s: %s", path, strerror(errno));
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    bool bad = ferror(f);
    fclose(f);
    if (bad) mk_fail("cannot read %s", path);
    return data;
}

void mk_write_file(const char* path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path, "wb");
    if (!f) mk_fail("cannot create %s: %s", path, strerror(errno));
    bool bad = size && fwrite(data, 1, size, f) != size;
    if (fclose(f) != 0) bad = true;
    if (bad) mk_fail("cannot write %s", path);
}

uint32_t rd32(const std::vector<uint8_t>& d, size_t off) {
    if (off + 4 > d.size()) mk_fail("ELF: read past the end at %zx", off);
    return d[off] | d[off + 1] << 8 | d[off + 2] << 16 | (uint32_t)d[off + 3] << 24;
}
uint16_t rd16(const std::vector<uint8_t>& d, size_t off) {
    if (off + 2 > d.size()) mk_fail("ELF: read past the end at %zx", off);
    return (uint16_t)(d[off] | d[off + 1] << 8);
}
void wr32(std::vector<uint8_t>& d, size_t off, uint32_t v) {
    d[off] = (uint8_t)v;
    d[off + 1] = (uint8_t)(v >> 8);
    d[off + 2] = (uint8_t)(v >> 16);
    d[off + 3] = (uint8_t)(v >> 24);
}
void wr16(std::vector<uint8_t>& d, size_t off, uint16_t v) {
    d[off] = (uint8_t)v;
    d[off + 1] = (uint8_t)(v >> 8);
}

// ---- ELF input ----

enum : uint32_t {
    SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_NOBITS = 8,
    SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXECINSTR = 4,
    SHN_UNDEF = 0, SHN_LORESERVE = 0xFF00,
    STT_NOTYPE = 0, STT_OBJECT = 1, STT_FUNC = 2,
};

struct mk_elf {
    std::vector<uint8_t> data;
    uint32_t entry;
    std::vector<mk_section> sections;
    std::vector<mk_symbol> symbols;  // defined symbols in allocated sections
    bool have_base_symbol = false;
    uint32_t base_symbol = 0;
};

std::string mk_cstr(const std::vector<uint8_t>& d, size_t off, size_t limit) {
    std::string s;
    while (off < limit && off < d.size() && d[off]) s += (char)d[off++];
    if (off >= limit || off >= d.size()) mk_fail("ELF: unterminated string");
    return s;
}

void mk_read_elf(const char* path, mk_elf* elf) {
    elf->data = mk_read_file(path);
    const std::vector<uint8_t>& d = elf->data;
    if (d.size() < 52 || memcmp(d.data(), "\x7f" "ELF", 4) != 0) mk_fail("%s: not an ELF file", path);
    if (d[4] != 1 || d[5] != 1) mk_fail("%s: not a little-endian 32-bit ELF", path);
    if (rd16(d, 16) != 2 || rd16(d, 18) != 3) mk_fail("%s: not an i386 executable", path);
    elf->entry = rd32(d, 24);
    uint32_t shoff = rd32(d, 32);
    uint16_t shentsize = rd16(d, 46), shnum = rd16(d, 48), shstrndx = rd16(d, 50);
    if (shentsize != 40 || shnum == 0 || shstrndx >= shnum) mk_fail("%s: bad section table", path);
    auto sh = [&](uint32_t i, uint32_t field) { return rd32(d, (size_t)shoff + i * 40 + field); };
    uint32_t strtab_off = sh(shstrndx, 16), strtab_size = sh(shstrndx, 20);
    if ((uint64_t)strtab_off + strtab_size > d.size()) mk_fail("%s: bad section name table", path);

    std::vector<int> alloc_index(shnum, -1);
    for (uint32_t i = 1; i < shnum; i++) {
        uint32_t type = sh(i, 4), flags = sh(i, 8), addr = sh(i, 12), off = sh(i, 16), size = sh(i, 20);
        if (!(flags & SHF_ALLOC) || size == 0) continue;
        if (type != SHT_PROGBITS && type != SHT_NOBITS)
            mk_fail("%s: allocated section %u of type %u", path, i, type);
        mk_section s;
        uint32_t name_off = sh(i, 0);
        if (name_off >= strtab_size) mk_fail("%s: bad section name", path);
        s.name = mk_cstr(d, strtab_off + name_off, strtab_off + strtab_size);
        s.flags = XBE_FLAG_PRELOAD;
        if (flags & SHF_WRITE) s.flags |= XBE_FLAG_WRITABLE;
        if (flags & SHF_EXECINSTR) s.flags |= XBE_FLAG_EXECUTABLE;
        if ((uint64_t)addr + size > IMAGE_LIMIT) mk_fail("%s: section %u ends above %08x", path, i, IMAGE_LIMIT);
        s.vaddr = addr;
        s.vsize = size;
        if (type == SHT_PROGBITS) {
            if ((uint64_t)off + size > d.size()) mk_fail("%s: section %s past the end", path, s.name.c_str());
            s.data.assign(d.begin() + off, d.begin() + off + size);
        }
        s.raw_address = s.raw_size = 0;
        alloc_index[i] = (int)elf->sections.size();
        elf->sections.push_back(s);
    }
    std::sort(elf->sections.begin(), elf->sections.end(),
              [](const mk_section& a, const mk_section& b) { return a.vaddr < b.vaddr; });
    for (size_t i = 1; i < elf->sections.size(); i++) {
        const mk_section& a = elf->sections[i - 1];
        if ((uint64_t)a.vaddr + a.vsize > elf->sections[i].vaddr)
            mk_fail("%s: sections %s and %s overlap", path, a.name.c_str(), elf->sections[i].name.c_str());
    }

    for (uint32_t i = 1; i < shnum; i++) {
        if (sh(i, 4) != SHT_SYMTAB) continue;
        uint32_t off = sh(i, 16), size = sh(i, 20), link = sh(i, 24), entsize = sh(i, 36);
        if (entsize != 16 || link >= shnum) mk_fail("%s: bad symbol table", path);
        uint32_t str_off = sh(link, 16), str_size = sh(link, 20);
        for (uint32_t k = 1; k < size / 16; k++) {
            size_t e = (size_t)off + k * 16;
            uint32_t name_off = rd32(d, e), value = rd32(d, e + 4);
            uint8_t info = d.at(e + 12);
            uint16_t shndx = rd16(d, e + 14);
            if (name_off == 0 || name_off >= str_size) continue;
            std::string name = mk_cstr(d, str_off + name_off, str_off + str_size);
            if (name == "__xbe_base") {
                elf->have_base_symbol = true;
                elf->base_symbol = value;
                continue;
            }
            uint32_t type = info & 15;
            if (type != STT_NOTYPE && type != STT_OBJECT && type != STT_FUNC) continue;
            if (shndx == SHN_UNDEF || shndx >= SHN_LORESERVE || shndx >= shnum || alloc_index[shndx] < 0) continue;
            elf->symbols.push_back({value, name});
        }
    }
    std::sort(elf->symbols.begin(), elf->symbols.end(), [](const mk_symbol& a, const mk_symbol& b) {
        return a.address != b.address ? a.address < b.address : a.name < b.name;
    });
}

mk_section* mk_find_section(std::vector<mk_section>& sections, const char* name) {
    for (mk_section& s : sections)
        if (s.name == name) return &s;
    return nullptr;
}

// ---- kernel thunk table ----

int mk_export_ordinal(const std::string& name) {
    for (int i = 0; i < 379; i++)
        if (mk_exports[i].name && name == mk_exports[i].name) return i;
    return -1;
}

// Fills the slots of .kthunk; returns the table address.
uint32_t mk_fill_thunks(mk_elf* elf) {
    mk_section* t = mk_find_section(elf->sections, ".kthunk");
    if (!t || t->data.empty()) mk_fail("no .kthunk section (the kernel thunk table)");
    if (t->vaddr % 4 || t->vsize % 4) mk_fail(".kthunk is not dword-aligned");
    uint32_t slots = t->vsize / 4;
    std::vector<int> filled(slots, 0);
    for (const mk_symbol& s : elf->symbols) {
        if (s.address < t->vaddr || s.address >= t->vaddr + t->vsize) continue;
        if (s.name.compare(0, 7, "kthunk_") != 0) continue;
        if (s.address % 4) mk_fail("thunk slot %s is not dword-aligned", s.name.c_str());
        std::string export_name = s.name.substr(7);
        int ord = mk_export_ordinal(export_name);
        if (ord < 0) mk_fail("%s: no kernel export named %s", s.name.c_str(), export_name.c_str());
        uint32_t slot = (s.address - t->vaddr) / 4;
        if (slot == slots - 1) mk_fail("%s sits on the thunk table terminator", s.name.c_str());
        if (filled[slot]) mk_fail("thunk slot at %08x has two names", s.address);
        filled[slot] = 1;
        wr32(t->data, slot * 4, 0x80000000u | (uint32_t)ord);
    }
    for (uint32_t i = 0; i + 1 < slots; i++)
        if (!filled[i]) mk_fail("thunk slot at %08x has no kthunk_ label", t->vaddr + i * 4);
    if (rd32(t->data, (slots - 1) * 4) != 0) mk_fail("thunk table has no zero terminator");
    return t->vaddr;
}

// ---- planted bytes ----

void mk_read_plants(const char* path, std::vector<mk_plant_byte>* out) {
    FILE* f = fopen(path, "r");
    if (!f) mk_fail("cannot open %s: %s", path, strerror(errno));
    char line[8192];
    int line_no = 0;
    while (fgets(line, sizeof line, f)) {
        line_no++;
        if (!strchr(line, '\n') && !feof(f)) mk_fail("%s:%d: line too long", path, line_no);
        char* hash = strchr(line, '#');
        if (hash) *hash = 0;
        char* p = line;
        while (*p == ' ' || *p == '\t') p++;
        if (*p == 0 || *p == '\n' || *p == '\r') continue;
        char* addr_end = p;
        while (*addr_end && *addr_end != ' ' && *addr_end != '\t' && *addr_end != '\n' && *addr_end != '\r') addr_end++;
        std::string addr_text(p, addr_end);
        uint32_t addr = mk_parse_hex(addr_text.c_str(), "plant address");
        int digits = 0, hi = 0;
        uint32_t count = 0;
        for (p = addr_end; *p; p++) {
            char c = *p;
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
            int v;
            if (c >= '0' && c <= '9') v = c - '0';
            else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            else mk_fail("%s:%d: '%c' is not a hexadecimal digit", path, line_no, c);
            if (digits++ % 2 == 0) {
                hi = v;
            } else {
                if ((uint64_t)addr + count >= IMAGE_LIMIT) mk_fail("%s:%d: bytes end above %08x", path, line_no, IMAGE_LIMIT);
                out->push_back({addr + count, (uint8_t)(hi << 4 | v)});
                count++;
            }
        }
        if (digits == 0) mk_fail("%s:%d: no bytes", path, line_no);
        if (digits % 2) mk_fail("%s:%d: odd number of hexadecimal digits", path, line_no);
    }
    fclose(f);
}

// Puts planted bytes into new ".plant" sections (nearby bytes share one);
// they must not fall inside the title's own sections.
void mk_apply_plants(std::vector<mk_section>& sections, std::vector<mk_plant_byte>& plants, uint32_t header_end) {
    std::stable_sort(plants.begin(), plants.end(),
                     [](const mk_plant_byte& a, const mk_plant_byte& b) { return a.address < b.address; });
    std::vector<mk_plant_byte> loose;
    for (size_t i = 0; i < plants.size(); i++) {
        const mk_plant_byte& p = plants[i];
        if (i > 0 && plants[i - 1].address == p.address) {
            if (plants[i - 1].value != p.value) mk_fail("plant %08x: two different bytes", p.address);
            continue;
        }
        if (p.address < header_end) mk_fail("plant %08x lies in the XBE headers", p.address);
        // Bytes over the title's own code or data would silently break it.
        for (const mk_section& s : sections)
            if (p.address >= s.vaddr && p.address - s.vaddr < s.vsize)
                mk_fail("plant %08x lies inside the title's section %s (move the title with CODE_AT)", p.address,
                        s.name.c_str());
        loose.push_back(p);
    }
    if (loose.empty()) return;

    // Runs of loose bytes, merged while the gap is below a page and no title
    // section lies in between.
    struct run { uint32_t start, end; };
    std::vector<run> runs;
    auto section_between = [&](uint32_t a, uint32_t b) {
        for (const mk_section& s : sections)
            if (s.vaddr < b && (uint64_t)s.vaddr + s.vsize > a) return true;
        return false;
    };
    for (const mk_plant_byte& p : loose) {
        if (!runs.empty() && p.address - runs.back().end < PAGE && !section_between(runs.back().end, p.address)) {
            runs.back().end = p.address + 1;
        } else {
            runs.push_back({p.address, p.address + 1});
        }
    }
    // Too many sections: merge the closest neighbours that have no title
    // section between them.
    while (sections.size() + runs.size() > XBE_MAX_SECTIONS) {
        size_t best = runs.size();
        uint32_t best_gap = 0xFFFFFFFFu;
        for (size_t i = 0; i + 1 < runs.size(); i++) {
            uint32_t gap = runs[i + 1].start - runs[i].end;
            if (gap < best_gap && !section_between(runs[i].end, runs[i + 1].start)) {
                best_gap = gap;
                best = i;
            }
        }
        if (best == runs.size()) mk_fail("planted bytes need more than %u sections", XBE_MAX_SECTIONS);
        runs[best].end = runs[best + 1].end;
        runs.erase(runs.begin() + (long)best + 1);
    }
    size_t k = 0;
    for (const run& r : runs) {
        mk_section s;
        s.name = ".plant";
        s.flags = XBE_FLAG_PRELOAD | XBE_FLAG_WRITABLE | XBE_FLAG_EXECUTABLE;
        s.vaddr = r.start;
        s.vsize = r.end - r.start;
        s.data.assign(s.vsize, 0);
        for (; k < loose.size() && loose[k].address < r.end; k++) s.data[loose[k].address - r.start] = loose[k].value;
        s.raw_address = s.raw_size = 0;
        sections.push_back(s);
    }
    std::sort(sections.begin(), sections.end(),
              [](const mk_section& a, const mk_section& b) { return a.vaddr < b.vaddr; });
}

// ---- UTF-8 title to UTF-16 ----

std::vector<uint16_t> mk_utf16(const std::string& text) {
    std::vector<uint16_t> out;
    const unsigned char* s = (const unsigned char*)text.c_str();
    while (*s) {
        uint32_t c;
        int n;
        if (s[0] < 0x80) { c = s[0]; n = 1; }
        else if ((s[0] & 0xE0) == 0xC0) { c = s[0] & 0x1F; n = 2; }
        else if ((s[0] & 0xF0) == 0xE0) { c = s[0] & 0x0F; n = 3; }
        else if ((s[0] & 0xF8) == 0xF0) { c = s[0] & 0x07; n = 4; }
        else mk_fail("title is not UTF-8");
        for (int i = 1; i < n; i++) {
            if ((s[i] & 0xC0) != 0x80) mk_fail("title is not UTF-8");
            c = c << 6 | (s[i] & 0x3F);
        }
        s += n;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back((uint16_t)(0xD800 + (c >> 10)));
            out.push_back((uint16_t)(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back((uint16_t)c);
        }
    }
    return out;
}

// ---- symbol file ----

void mk_write_symbols(const char* path, const std::vector<mk_symbol>& symbols) {
    FILE* f = fopen(path, "w");
    if (!f) mk_fail("cannot create %s: %s", path, strerror(errno));
    for (const mk_symbol& s : symbols) {
        // What the runtime's reader takes: a blank-free name of at most 399
        // characters and an address above 0xFFFF.
        if (s.name.empty() || s.name.size() > 399 || s.address <= 0xFFFF) continue;
        if (s.name.find_first_of(" \t\r\n=") != std::string::npos) continue;
        fprintf(f, "%s = %08x\n", s.name.c_str(), s.address);
    }
    if (fclose(f) != 0) mk_fail("cannot write %s", path);
}

void mk_parse_args(int argc, char** argv) {
    std::vector<const char*> positional;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) mk_usage();
            return argv[++i];
        };
        if (!strcmp(a, "--symbols")) mk_opt.symbols = value();
        else if (!strcmp(a, "--key")) {
            const char* v = value();
            mk_opt.key = nullptr;
            for (const mk_key& k : mk_keys)
                if (!strcmp(k.name, v)) mk_opt.key = &k;
            if (!mk_opt.key) mk_fail("unknown key '%s'", v);
        } else if (!strcmp(a, "--title")) mk_opt.title = value();
        else if (!strcmp(a, "--title-id")) mk_opt.title_id = mk_parse_hex(value(), "title id");
        else if (!strcmp(a, "--base")) {
            mk_opt.base = mk_parse_hex(value(), "base");
            mk_opt.have_base = true;
        } else if (!strcmp(a, "--plant")) mk_opt.plants.push_back(value());
        else if (!strcmp(a, "--stack-commit")) mk_opt.stack_commit = mk_parse_hex(value(), "stack commit");
        else if (!strcmp(a, "--heap-reserve")) mk_opt.heap_reserve = mk_parse_hex(value(), "heap reserve");
        else if (!strcmp(a, "--heap-commit")) mk_opt.heap_commit = mk_parse_hex(value(), "heap commit");
        else if (!strcmp(a, "--init-flags")) mk_opt.init_flags = mk_parse_hex(value(), "init flags");
        else if (!strcmp(a, "--truncate")) mk_opt.truncate = mk_parse_u32(value(), "length");
        else if (!strcmp(a, "--sections")) mk_opt.sections = mk_parse_u32(value(), "section count");
        else if (!strcmp(a, "--raw-past-end")) mk_opt.raw_past_end = value();
        else if (!strcmp(a, "--bad-ordinal")) mk_opt.bad_ordinal = mk_parse_u32(value(), "ordinal") & 0x7FFFFFFF;
        else if (!strcmp(a, "--no-thunk-terminator")) mk_opt.no_terminator = true;
        else if (!strcmp(a, "--raw-larger")) {
            static std::string name;
            name = value();
            size_t colon = name.find(':');
            if (colon != std::string::npos) {
                mk_opt.raw_larger_extra = mk_parse_u32(name.c_str() + colon + 1, "extra size");
                name.resize(colon);
            }
            mk_opt.raw_larger = name.c_str();
        } else if (!strcmp(a, "--raw-zero")) mk_opt.raw_zero = value();
        else if (!strcmp(a, "-h") || !strcmp(a, "--help")) mk_usage();
        else if (a[0] == '-' && a[1]) {
            fprintf(stderr, "mkxbe: unknown option %s\n", a);
            mk_usage();
        } else positional.push_back(a);
    }
    if (positional.size() != 2) mk_usage();
    mk_opt.input = positional[0];
    mk_opt.output = positional[1];
}

}  // namespace

int main(int argc, char** argv) {
    mk_parse_args(argc, argv);

    mk_elf elf;
    mk_read_elf(mk_opt.input, &elf);
    uint32_t base = mk_opt.have_base ? mk_opt.base : elf.have_base_symbol ? elf.base_symbol : 0x10000;
    if (base % PAGE) mk_fail("base %08x is not page-aligned", base);
    std::vector<mk_section>& sections = elf.sections;
    if (sections.empty()) mk_fail("%s has no allocated sections", mk_opt.input);

    uint32_t thunk_table = mk_fill_thunks(&elf);
    if (mk_opt.bad_ordinal >= 0) {
        mk_section* t = mk_find_section(sections, ".kthunk");
        if (t->vsize < 8) mk_fail("--bad-ordinal needs at least one import");
        wr32(t->data, 0, 0x80000000u | (uint32_t)mk_opt.bad_ordinal);
    }

    std::vector<mk_plant_byte> plants;
    for (const char* p : mk_opt.plants) mk_read_plants(p, &plants);

    // The header area size depends on the section count (planted sections
    // included), so the plants are placed first against the lowest possible
    // header end and the real end is checked afterwards.
    mk_apply_plants(sections, plants, base + XBE_IMAGE_HEADER_SIZE);

    size_t real_sections = sections.size();
    size_t section_count = real_sections;
    if (mk_opt.sections >= 0) {
        if ((size_t)mk_opt.sections < real_sections)
            mk_fail("--sections %ld: the title already has %zu sections", mk_opt.sections, real_sections);
        section_count = (size_t)mk_opt.sections;
    } else if (section_count > XBE_MAX_SECTIONS) {
        mk_fail("%zu sections, at most %u", section_count, XBE_MAX_SECTIONS);
    }

    if (mk_opt.no_terminator) {
        // The table runs on with valid-looking entries up to the end of the
        // mapped image, so a walk that looks only for the zero entry leaves
        // the image.
        mk_section* t = mk_find_section(sections, ".kthunk");
        if (t != &sections.back()) mk_fail("--no-thunk-terminator needs .kthunk to be the last section");
        uint32_t end = (t->vaddr + t->vsize + PAGE - 1) & ~(PAGE - 1);
        t->vsize = end - t->vaddr;
        t->data.resize(t->vsize);
        for (uint32_t off = t->vsize - 4;; off -= 4) {
            if (rd32(t->data, off) != 0) break;
            wr32(t->data, off, 0x80000001u);
            if (off == 0) break;
        }
    }

    if (mk_opt.raw_larger) {
        mk_section* s = mk_find_section(sections, mk_opt.raw_larger);
        if (!s) mk_fail("--raw-larger: no section %s", mk_opt.raw_larger);
        s->data.resize(s->vsize, 0);
        s->data.insert(s->data.end(), mk_opt.raw_larger_extra, 0xCC);
    }

    // Header area.
    uint32_t image_end = 0;
    for (const mk_section& s : sections) image_end = std::max(image_end, s.vaddr + s.vsize);
    if (sections.front().vaddr < base) mk_fail("section %s lies below the base %08x", sections.front().name.c_str(), base);
    uint32_t size_of_image = (image_end - base + PAGE - 1) & ~(PAGE - 1);

    std::vector<uint8_t> hdr(XBE_IMAGE_HEADER_SIZE + XBE_CERT_SIZE, 0);
    uint32_t cert_off = XBE_IMAGE_HEADER_SIZE;
    uint32_t sect_off = cert_off + XBE_CERT_SIZE;
    hdr.resize(sect_off + section_count * XBE_SECTION_HEADER_SIZE, 0);
    std::vector<uint32_t> name_off(section_count);
    for (size_t i = 0; i < section_count; i++) {
        std::string name = i < real_sections ? sections[i].name : ".pad";
        // Sections share one copy of a name.
        uint32_t found = 0;
        for (size_t k = 0; k < i && !found; k++) {
            std::string other = k < real_sections ? sections[k].name : ".pad";
            if (other == name) found = name_off[k];
        }
        if (!found) {
            found = (uint32_t)hdr.size();
            hdr.insert(hdr.end(), name.begin(), name.end());
            hdr.push_back(0);
        }
        name_off[i] = found;
    }
    while (hdr.size() % 4) hdr.push_back(0);
    uint32_t tls_off = (uint32_t)hdr.size();
    hdr.resize(hdr.size() + XBE_TLS_SIZE, 0);  // an empty TLS directory
    uint32_t size_of_headers = (uint32_t)hdr.size();
    if (base + size_of_headers > sections.front().vaddr)
        mk_fail("headers (%x bytes) overlap section %s at %08x", size_of_headers, sections.front().name.c_str(),
                sections.front().vaddr);
    for (const mk_plant_byte& p : plants)
        if (p.address < base + size_of_headers) mk_fail("plant %08x lies in the XBE headers", p.address);

    // Raw data, each on a 4 KB file offset.
    std::vector<uint8_t> file = hdr;
    for (mk_section& s : sections) {
        if (s.data.empty()) continue;
        file.resize((file.size() + PAGE - 1) & ~(size_t)(PAGE - 1), 0);
        s.raw_address = (uint32_t)file.size();
        s.raw_size = (uint32_t)s.data.size();
        file.insert(file.end(), s.data.begin(), s.data.end());
    }
    if (mk_opt.raw_zero) {
        mk_section* s = mk_find_section(sections, mk_opt.raw_zero);
        if (!s) mk_fail("--raw-zero: no section %s", mk_opt.raw_zero);
        s->raw_size = 0;
    }
    if (mk_opt.raw_past_end) {
        mk_section* s = mk_find_section(sections, mk_opt.raw_past_end);
        if (!s || s->raw_size == 0) mk_fail("--raw-past-end: no section %s with raw data", mk_opt.raw_past_end);
        s->raw_address = (uint32_t)file.size() - s->raw_size / 2;
    }

    // Image header.
    memcpy(&file[0], "XBEH", 4);
    wr32(file, 0x104, base);
    wr32(file, 0x108, size_of_headers);
    wr32(file, 0x10C, size_of_image);
    wr32(file, 0x110, XBE_IMAGE_HEADER_SIZE);
    wr32(file, 0x114, 0);  // time stamp
    wr32(file, 0x118, base + cert_off);
    wr32(file, 0x11C, (uint32_t)section_count);
    wr32(file, 0x120, base + sect_off);
    wr32(file, 0x124, mk_opt.init_flags);
    wr32(file, 0x128, elf.entry ^ mk_opt.key->entry_key);
    wr32(file, 0x12C, base + tls_off);
    wr32(file, 0x130, mk_opt.stack_commit);
    wr32(file, 0x134, mk_opt.heap_reserve);
    wr32(file, 0x138, mk_opt.heap_commit);
    wr32(file, 0x13C, base);           // PE base
    wr32(file, 0x140, size_of_image);  // PE size of image
    wr32(file, 0x158, thunk_table ^ mk_opt.key->thunk_key);

    // Certificate.
    wr32(file, cert_off + 0x00, XBE_CERT_SIZE);
    wr32(file, cert_off + 0x08, mk_opt.title_id);
    std::vector<uint16_t> title = mk_utf16(mk_opt.title);
    if (title.size() > 40) mk_fail("title has %zu UTF-16 units, at most 40", title.size());
    for (size_t i = 0; i < title.size(); i++) wr16(file, cert_off + 0x0C + i * 2, title[i]);
    wr32(file, cert_off + 0x9C, 0x00000003);  // allowed media: hard disk, DVD
    wr32(file, cert_off + 0xA0, 0x80000007);  // all regions
    wr32(file, cert_off + 0xAC, 1);           // version

    // Section headers.
    for (size_t i = 0; i < section_count; i++) {
        size_t h = sect_off + i * XBE_SECTION_HEADER_SIZE;
        if (i < real_sections) {
            const mk_section& s = sections[i];
            wr32(file, h + 0x00, s.flags);
            wr32(file, h + 0x04, s.vaddr);
            wr32(file, h + 0x08, s.vsize);
            wr32(file, h + 0x0C, s.raw_address);
            wr32(file, h + 0x10, s.raw_size);
        } else {
            // An empty section at the end of the image.
            wr32(file, h + 0x00, XBE_FLAG_PRELOAD);
            wr32(file, h + 0x04, image_end);
        }
        wr32(file, h + 0x14, base + name_off[i]);
    }

    size_t size = file.size();
    if (mk_opt.truncate >= 0) {
        if ((size_t)mk_opt.truncate > size) mk_fail("--truncate %ld: the file has only %zu bytes", mk_opt.truncate, size);
        size = (size_t)mk_opt.truncate;
    }
    mk_write_file(mk_opt.output, file.data(), size);
    if (mk_opt.symbols) mk_write_symbols(mk_opt.symbols, elf.symbols);
    return 0;
}
