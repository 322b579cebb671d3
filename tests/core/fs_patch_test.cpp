// The fs: access decoder against objdump, and rewritten code against the same
// code run through the fs segment.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "core/fs_patch.h"
#include "core/host.h"
#include "core/log.h"

typedef std::vector<uint8_t> bytes;

// ---- decoder: table of cases ----

struct decode_case {
    bytes code;
    // A length of 0 means the decoder must refuse the bytes; the fields after it are then not
    // compared.
    uint32_t length, kind;
    uint8_t opcode, reg;
    uint32_t disp;
};

TEST(FsDecode, Table) {
    // The short forms A1 and A3 are expected back under the opcode of the long form: 64 A1 28 00
    // 00 00 gives length 6, a load, opcode 8B, register 0 (eax), displacement 0x28.
    const decode_case cases[] = {
        {{0x64, 0xA1, 0x28, 0, 0, 0}, 6, LOAD_FS_LOAD, 0x8B, 0, 0x28},
        {{0x64, 0xA3, 0x00, 0, 0, 0}, 6, LOAD_FS_STORE, 0x89, 0, 0},
        {{0x64, 0x8B, 0x1D, 0x20, 0, 0, 0}, 7, LOAD_FS_LOAD, 0x8B, 3, 0x20},
        {{0x64, 0x8B, 0x25, 0x20, 0, 0, 0}, 0, 0, 0, 0, 0},         // mov esp, fs:[d]
        {{0x64, 0x3B, 0x35, 0x2C, 0, 0, 0}, 7, LOAD_FS_LOAD, 0x3B, 6, 0x2C},
        {{0x64, 0x3B, 0x25, 0x2C, 0, 0, 0}, 0, 0, 0, 0, 0},         // cmp esp, fs:[d]
        {{0x64, 0x89, 0x25, 0, 0, 0, 0}, 7, LOAD_FS_STORE, 0x89, 4, 0},  // mov fs:[0], esp
        {{0x64, 0x39, 0x3D, 0x04, 0, 0, 0}, 7, LOAD_FS_STORE, 0x39, 7, 4},
        {{0x64, 0x39, 0x25, 0x04, 0, 0, 0}, 0, 0, 0, 0, 0},         // cmp fs:[d], esp
        {{0x64, 0x0F, 0xB6, 0x0D, 0x24, 0, 0, 0}, 8, LOAD_FS_LOAD, 0xB6, 1, 0x24},
        {{0x64, 0x0F, 0xB6, 0x25, 0x24, 0, 0, 0}, 0, 0, 0, 0, 0},   // movzx esp
        {{0x64, 0x0F, 0xB7, 0x05, 0x24, 0, 0, 0}, 0, 0, 0, 0, 0},   // movzx r32, word
        {{0x64, 0xFF, 0x35, 0, 0, 0, 0}, 7, LOAD_FS_PUSH, 0xFF, 0, 0},
        {{0x64, 0x8F, 0x05, 0, 0, 0, 0}, 7, LOAD_FS_POP, 0x8F, 0, 0},
        {{0x64, 0xFF, 0x05, 0, 0, 0, 0}, 0, 0, 0, 0, 0},            // inc fs:[0]
        {{0x64, 0x8F, 0x0D, 0, 0, 0, 0}, 0, 0, 0, 0, 0},            // 8F /1 is no pop
        {{0x64, 0xA1, 0xFC, 0x02, 0, 0}, 6, LOAD_FS_LOAD, 0x8B, 0, 0x2FC},
        {{0x64, 0xA1, 0x00, 0x03, 0, 0}, 0, 0, 0, 0, 0},            // 0x300: past the KPCR's first 768 bytes
        {{0x64, 0xA1, 0x2A, 0x00, 0, 0}, 0, 0, 0, 0, 0},            // not dword-aligned
        {{0x64, 0x8B, 0x45, 0x28}, 0, 0, 0, 0, 0},                  // [ebp+disp8]
        {{0x64, 0x8B, 0x04, 0x25, 0x28, 0, 0, 0}, 0, 0, 0, 0, 0},   // SIB absolute
        {{0x65, 0xA1, 0x28, 0, 0, 0}, 0, 0, 0, 0, 0},               // gs:
        {{0x64, 0x64, 0xA1, 0x28, 0, 0, 0}, 0, 0, 0, 0, 0},         // doubled prefix
        {{0x66, 0x64, 0xA1, 0x28, 0, 0, 0}, 0, 0, 0, 0, 0},         // operand size (starts with 66)
        {{0x64, 0xA1, 0x28, 0, 0}, 0, 0, 0, 0, 0},                  // truncated
        {{0x64, 0x0F, 0xB6, 0x05, 0x24, 0, 0}, 0, 0, 0, 0, 0},      // truncated movzx
        {{0x64}, 0, 0, 0, 0, 0},
    };
    for (const decode_case& c : cases) {
        load_fs_access a = {};
        uint32_t n = load_decode_fs_access(c.code.data(), (uint32_t)c.code.size(), &a);
        std::string what;
        for (uint8_t b : c.code) what += " " + std::to_string(b);
        ASSERT_EQ(n, c.length) << what;
        if (!n) continue;
        EXPECT_EQ(a.length, c.length) << what;
        EXPECT_EQ(a.kind, c.kind) << what;
        EXPECT_EQ(a.opcode, c.opcode) << what;
        EXPECT_EQ(a.reg, c.reg) << what;
        EXPECT_EQ(a.displacement, c.disp) << what;
    }
}

// ---- decoder against objdump ----

struct objdump_insn {
    // Counted from the hex column; it stays 0 when no disassembly line was found for the start of
    // the case.
    uint32_t length;
    std::string text;
};

// Disassembles each case on its own (every case starts at a 32-byte stride
// and is padded with nops, so the disassembly is in step at every case).
static std::vector<objdump_insn> objdump_first_insns(const std::vector<bytes>& cases) {
    const char* dir = getenv("MOVRA_TMP");
    std::string path = std::string(dir ? dir : "/tmp") + "/fspatch-cases-" + std::to_string(getpid()) + ".bin";
    std::vector<uint8_t> blob(cases.size() * 32, 0x90);
    // The copy does not check sizes: a case has to fit its 32 bytes. The longest made here is 12.
    for (size_t i = 0; i < cases.size(); i++) memcpy(&blob[i * 32], cases[i].data(), cases[i].size());
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return {};
    fwrite(blob.data(), 1, blob.size(), f);
    fclose(f);
    // -w keeps an instruction's bytes on one line; split over two, the count below would come out
    // short.
    std::string cmd = "objdump -D -w -b binary -mi386 -M intel " + path;
    FILE* p = popen(cmd.c_str(), "r");
    std::vector<objdump_insn> out(cases.size(), objdump_insn{0, ""});
    char line[512];
    while (p && fgets(line, sizeof line, p)) {
        char* colon = strchr(line, ':');
        char* tab1 = strchr(line, '\t');
        if (!colon || !tab1 || tab1 != colon + 1) continue;
        char* tab2 = strchr(tab1 + 1, '\t');
        if (!tab2) continue;
        unsigned long addr = strtoul(line, 0, 16);
        if (addr % 32) continue;
        uint32_t count = 0;
        // Counts the ends of the hex pairs, a non-blank followed by a blank or by the tab: "64 a1
        // 28 00 00 00" gives 6.
        for (char* q = tab1 + 1; q < tab2; q++)
            if (q[0] != ' ' && (q[1] == ' ' || q + 1 == tab2)) count++;
        std::string text = tab2 + 1;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        if (addr / 32 < out.size()) out[addr / 32] = {count, text};
    }
    if (p) pclose(p);
    unlink(path.c_str());
    return out;
}

// The index is the number x86 encodes the register with. Other names, such as al or ax, give -1,
// so the oracle refuses narrower registers.
static int reg_number(const std::string& r) {
    static const char* names[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
    for (int i = 0; i < 8; i++)
        if (r == names[i]) return i;
    return -1;
}

// Parses "[DWORD PTR |BYTE PTR ]fs:0xHEX"; size 4, 1, or 0 when no size is given.
static bool fs_operand(const std::string& s, int* size, uint32_t* disp) {
    std::string t = s;
    *size = 0;
    if (t.rfind("DWORD PTR ", 0) == 0) *size = 4, t = t.substr(10);
    else if (t.rfind("BYTE PTR ", 0) == 0) *size = 1, t = t.substr(9);
    // "fs:0x" is 5 characters, so 1 to 8 hex digits must follow, as many as 32 bits hold. Operands
    // with a register, such as fs:[ebp+0x28], fail here.
    if (t.rfind("fs:0x", 0) != 0 || t.size() == 5 || t.size() > 13) return false;
    for (size_t i = 5; i < t.size(); i++)
        if (!isxdigit((unsigned char)t[i])) return false;
    *disp = (uint32_t)strtoul(t.c_str() + 5, 0, 16);
    return true;
}

// What the table says about an instruction, read from objdump's text alone.
static bool oracle(const objdump_insn& insn, const bytes& code, load_fs_access* out) {
    // A cut-off case makes objdump borrow padding: the five bytes 64 A1 28 00 00 disassemble as
    // six, and 6 > 5 refuses them. The order of the tests also keeps code[0] from being read when
    // a case is empty.
    if (insn.length == 0 || insn.length > code.size() || code[0] != 0x64) return false;
    static const uint8_t prefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3};
    for (uint8_t p : prefixes)
        if (code.size() > 1 && code[1] == p) return false;
    size_t sp = insn.text.find(' ');
    if (sp == std::string::npos) return false;
    std::string mnem = insn.text.substr(0, sp);
    std::string ops = insn.text.substr(insn.text.find_first_not_of(' ', sp));
    size_t comma = ops.find(',');
    std::string a = comma == std::string::npos ? ops : ops.substr(0, comma);
    std::string b = comma == std::string::npos ? "" : ops.substr(comma + 1);
    int size = 0;
    uint32_t disp = 0;
    load_fs_access r = {insn.length, 0, 0, 0, 0};
    if ((mnem == "push" || mnem == "pop") && b.empty()) {
        if (!fs_operand(a, &size, &disp) || size != 4) return false;
        r.kind = mnem == "push" ? LOAD_FS_PUSH : LOAD_FS_POP;
        r.opcode = mnem == "push" ? 0xFF : 0x8F;
    } else if (mnem == "mov" || mnem == "cmp" || mnem == "movzx") {
        if (b.empty()) return false;
        int want = mnem == "movzx" ? 1 : 4;
        if (reg_number(a) >= 0 && fs_operand(b, &size, &disp)) {
            r.kind = LOAD_FS_LOAD;
            r.reg = (uint8_t)reg_number(a);
            r.opcode = mnem == "mov" ? 0x8B : mnem == "cmp" ? 0x3B : 0xB6;
            // Register 4 is esp: it may not be loaded or compared. Among the stores only mov
            // fs:[d], esp is kept.
            if (r.reg == 4) return false;
        } else if (mnem != "movzx" && reg_number(b) >= 0 && fs_operand(a, &size, &disp)) {
            r.kind = LOAD_FS_STORE;
            r.reg = (uint8_t)reg_number(b);
            r.opcode = mnem == "mov" ? 0x89 : 0x39;
            if (r.reg == 4 && mnem == "cmp") return false;
        } else {
            return false;
        }
        // objdump prints no size word for the A1 and A3 moves; there the 32-bit register name
        // already fixes the width.
        if (size != want && !(size == 0 && mnem == "mov")) return false;
    } else {
        return false;
    }
    // The bounds of the table: dword-aligned and within the first 0x300 bytes, so 0x2FC is the
    // last displacement accepted.
    if ((disp & 3) || disp > 0x2FF) return false;
    r.displacement = disp;
    *out = r;
    return true;
}

// Gives the same bytes to both readers and compares the verdicts first, then the fields where both
// accept. The returned count lets callers check that the agreement was not made of refusals alone.
static int check_against_objdump(const std::vector<bytes>& cases) {
    std::vector<objdump_insn> insns = objdump_first_insns(cases);
    EXPECT_EQ(insns.size(), cases.size());
    int accepted = 0;
    for (size_t i = 0; i < cases.size() && i < insns.size(); i++) {
        load_fs_access want = {}, got = {};
        bool w = oracle(insns[i], cases[i], &want);
        uint32_t n = load_decode_fs_access(cases[i].data(), (uint32_t)cases[i].size(), &got);
        std::string what = "case " + std::to_string(i) + ": objdump '" + insns[i].text + "' length " + std::to_string(insns[i].length) + " of " +
                           std::to_string(cases[i].size());
        EXPECT_EQ(n != 0, w) << what;
        if (!n || !w) continue;
        accepted++;
        EXPECT_EQ(n, want.length) << what;
        EXPECT_EQ(got.kind, want.kind) << what;
        EXPECT_EQ(got.opcode, want.opcode) << what;
        EXPECT_EQ(got.reg, want.reg) << what;
        EXPECT_EQ(got.displacement, want.displacement) << what;
    }
    return accepted;
}

static void put32(bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}

TEST(FsDecode, EveryModrmAgainstObjdump) {
    const uint32_t disps[] = {0, 4, 0x20, 0x28, 0x2A, 0x2FC, 0x2FF, 0x300, 0x1000, 0xFFFFFFFC};
    std::vector<bytes> cases;
    for (uint32_t d : disps) {
        for (uint8_t op : {0x8B, 0x3B, 0x89, 0x39, 0xFF, 0x8F, 0x0F})
            for (int m = 0; m < 256; m++) {
                bytes b = {0x64, op};
                if (op == 0x0F) b.push_back(0xB6);
                b.push_back((uint8_t)m);
                put32(b, d);
                cases.push_back(b);
            }
        for (uint8_t op : {0xA1, 0xA3}) {
            bytes b = {0x64, op};
            put32(b, d);
            cases.push_back(b);
            b.pop_back();  // one byte short
            cases.push_back(b);
        }
    }
    // 200 cases must be accepted, 40 for each in-range displacement. A 7 is the eight registers
    // without esp; mov to fs memory takes all 8. In range are 0, 4, 0x20, 0x28 and 0x2FC; 0x2A and
    // 0x2FF are unaligned, the other three lie past the end.
    int accepted = check_against_objdump(cases);
    // 5 in-range displacements x (mov, cmp, mov to, cmp to, push, pop, movzx, A1, A3)
    EXPECT_EQ(accepted, 5 * (7 + 7 + 8 + 7 + 1 + 1 + 7 + 2));
}

TEST(FsDecode, RandomSweepAgainstObjdump) {
    std::mt19937 rng(0x4B504352);
    const uint8_t ops[] = {0x0F, 0x8B, 0x3B, 0x89, 0x39, 0xA1, 0xA3, 0xFF, 0x8F};
    std::vector<bytes> cases;
    for (int i = 0; i < 30000; i++) {
        bytes b(12);
        for (uint8_t& x : b) x = (uint8_t)rng();
        if (rng() % 10) b[0] = 0x64;
        if (rng() % 10 < 7) b[1] = ops[rng() % 9];
        int m = 2;
        if (b[1] == 0x0F && rng() % 5) b[m++] = 0xB6;
        // mod 0, rm 5 with a random register is the disp32 form; m is the place of the ModRM byte.
        if (rng() % 2) b[m] = (uint8_t)((rng() % 8) << 3 | 5);
        // A1 and A3 have no ModRM byte, so their displacement starts at byte 2; m steps back to
        // make m + 1 point there.
        if (b[1] == 0xA1 || b[1] == 0xA3) m = 1;
        if (rng() % 10 < 6) {
            // Reaches up to 0x31F, so both sides of the 0x300 limit come up; about half of the
            // values are then rounded down to a dword boundary.
            uint32_t d = rng() % 0x320;
            if (rng() % 2) d &= ~3u;
            for (int k = 0; k < 4; k++) b[m + 1 + k] = (uint8_t)(d >> (8 * k));
        }
        b.resize(1 + rng() % 12);
        cases.push_back(b);
    }
    int accepted = check_against_objdump(cases);
    EXPECT_GT(accepted, 1000);
}

// Code needs flag value 4 (4 and 6 pass, 2 does not) and a name that is not one of the data names.
// The end of the name matters: XONLINE_DATA is data, DATAX is code.
TEST(FsDecode, SectionRules) {
    EXPECT_TRUE(load_section_is_code(".text", 4));
    EXPECT_TRUE(load_section_is_code("D3D", 6));
    EXPECT_FALSE(load_section_is_code(".text", 2));
    EXPECT_FALSE(load_section_is_code(".rdata", 4));
    EXPECT_FALSE(load_section_is_code(".data", 4));
    EXPECT_FALSE(load_section_is_code("DOLBY", 4));
    EXPECT_FALSE(load_section_is_code("$$XTIMAGE", 4));
    EXPECT_FALSE(load_section_is_code("XONLINE_DATA", 4));
    EXPECT_FALSE(load_section_is_code(".BSS", 4));
    EXPECT_TRUE(load_section_is_code("DATAX", 4));
    EXPECT_TRUE(load_ends_with("abc", ""));
    EXPECT_TRUE(load_ends_with("abc", "bc"));
    EXPECT_FALSE(load_ends_with("bc", "abc"));
}

// ---- rewritten code against the segment ----

struct regs {
    // Kept in x86 register-number order: the harness and the comparisons index from eax, so slot 4
    // must stay esp. Moving a field would pair registers with the wrong values.
    uint32_t eax, ecx, edx, ebx, esp, ebp, esi, edi, eflags;
};
// Globals, because the generated code reaches them by absolute address. The next run overwrites
// them, so run_code copies the result out.
static regs run_in, run_out;
static uint32_t run_saved_esp;
static uint8_t kpcr_page[4096] __attribute__((aligned(4096)));
static uint8_t test_stack[8192] __attribute__((aligned(16)));
static uint32_t abs_slot;  // KPCR pointer for stubs with an absolute slot load

static void emit32(uint8_t*& p, uint32_t v) {
    memcpy(p, &v, 4);
    p += 4;
}
static uint32_t addr(const void* p) { return (uint32_t)(uintptr_t)p; }

// Harness: loads run_in into the registers and flags, runs the planted
// bytes, stores everything into run_out. Returns the planted code's offset.
// With zero_gs the planted bytes run with GS 0, as a game may leave it.
static uint32_t build_harness(uint8_t* code, const bytes& planted, bool zero_gs = false) {
    // The caller's gs, registers and flags go on the caller's stack, and esp is saved before it is
    // replaced. The flags are loaded next, through the test stack, and the registers last, since
    // mov leaves flags alone.
    uint8_t* p = code;
    *p++ = 0x0F, *p++ = 0xA8;  // push gs
    if (zero_gs) *p++ = 0x6A, *p++ = 0x00, *p++ = 0x0F, *p++ = 0xA9;   // push 0; pop gs
    *p++ = 0x60;  // pushad
    *p++ = 0x9C;  // pushfd
    *p++ = 0x89, *p++ = 0x25, emit32(p, addr(&run_saved_esp));
    *p++ = 0x8B, *p++ = 0x25, emit32(p, addr(&run_in.esp));
    *p++ = 0xFF, *p++ = 0x35, emit32(p, addr(&run_in.eflags));
    *p++ = 0x9D;  // popfd
    // 8B with mod 0, rm 5 is mov r32, [address]: ebx, number 3, gives ModRM 0x1D. esp is skipped
    // because it was loaded above.
    uint32_t* in = &run_in.eax;
    for (int r = 0; r < 8; r++)
        if (r != 4) *p++ = 0x8B, *p++ = (uint8_t)(r << 3 | 5), emit32(p, addr(in + r));
    uint32_t at = (uint32_t)(p - code);
    memcpy(p, planted.data(), planted.size());
    p += planted.size();
    // Registers, esp among them, are stored before the pushfd: the moves do not disturb the flags,
    // and the recorded esp is the one the planted code left. Then the caller's esp comes back and
    // the saves are undone in reverse order.
    uint32_t* out = &run_out.eax;
    for (int r = 0; r < 8; r++)
        *p++ = 0x89, *p++ = (uint8_t)(r << 3 | 5), emit32(p, addr(out + r));
    *p++ = 0x9C;
    *p++ = 0x8F, *p++ = 0x05, emit32(p, addr(&run_out.eflags));
    *p++ = 0x8B, *p++ = 0x25, emit32(p, addr(&run_saved_esp));
    *p++ = 0x9D;
    *p++ = 0x61;
    *p++ = 0x0F, *p++ = 0xA9;  // pop gs
    *p++ = 0xC3;
    return at;
}

// Loading selector 0 succeeds, but an access through fs then faults, which exposes code that still
// uses the segment.
static void set_fs(uint16_t sel) { __asm__ volatile("movw %0, %%fs" : : "r"(sel) : "memory"); }

struct run_result {
    regs r;
    std::vector<uint8_t> kpcr, stack;
};

static run_result run_code(uint8_t* code, const regs& in, const uint8_t* kpcr_init) {
    memcpy(kpcr_page, kpcr_init, sizeof kpcr_page);
    memset(test_stack, 0xA5, sizeof test_stack);
    run_in = in;
    ((void (*)(void))code)();
    run_result res;
    res.r = run_out;
    res.kpcr.assign(kpcr_page, kpcr_page + sizeof kpcr_page);
    // Only what lies at and above the final stack pointer is live.
    uint32_t lo = run_out.esp - addr(test_stack);
    // A run starts at offset 4096; after a push esp is at 4092 and 4100 bytes are kept. Anything
    // lower, such as the harness's flags slot or a stub's saved scratch register, is left out.
    res.stack.assign(test_stack + lo, test_stack + sizeof test_stack);
    return res;
}

class FsRewrite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { host_kpcr_slot_init(); }
};

// The planted code's forms: every table form with every register it allows.
static std::vector<bytes> planted_forms(void) {
    // Each displacement gives 41 sequences (29 mov and cmp forms, 7 movzx, 2 short moves, push,
    // pop and the pair), so four displacements and the mixed one make 165.
    std::vector<bytes> forms;
    const uint32_t disps[] = {0, 0x24, 0x28, 0x2FC};
    for (uint32_t d : disps) {
        for (int r = 0; r < 8; r++) {
            for (uint8_t op : {0x8B, 0x3B, 0x89, 0x39}) {
                if (r == 4 && op != 0x89) continue;
                bytes b = {0x64, op, (uint8_t)(r << 3 | 5)};
                put32(b, d);
                forms.push_back(b);
            }
            if (r != 4) {
                bytes b = {0x64, 0x0F, 0xB6, (uint8_t)(r << 3 | 5)};
                put32(b, d);
                forms.push_back(b);
            }
        }
        for (uint8_t op : {0xA1, 0xA3}) {
            bytes b = {0x64, op};
            put32(b, d);
            forms.push_back(b);
        }
        bytes push = {0x64, 0xFF, 0x35}, pop = {0x64, 0x8F, 0x05};
        put32(push, d), put32(pop, d);
        forms.push_back(push);
        forms.push_back(pop);
        bytes both = push;  // push fs:[d]; pop fs:[d]
        both.insert(both.end(), pop.begin(), pop.end());
        forms.push_back(both);
    }
    // Mixed: save and restore the exception list around a store of esp.
    forms.push_back({0x64, 0xFF, 0x35, 0, 0, 0, 0, 0x64, 0x89, 0x25, 0, 0, 0, 0, 0x64, 0x8F, 0x05, 0, 0, 0, 0});
    return forms;
}

// Each form is planted twice: one copy runs through the real fs segment as the reference, the
// other is rewritten and runs with fs 0. with_prefix picks how the stubs find the KPCR pointer:
// through gs at the host's slot offset, or at the absolute address of abs_slot.
static void compare_runs(bool with_prefix) {
    if (!host_kpcr_segment_in_use()) GTEST_SKIP() << "no fs segment on this host";
    uint32_t offset = 0;
    ASSERT_TRUE(host_kpcr_fs_offset(&offset));
    host_kpcr_set(addr(kpcr_page), 0, 0, false);
    abs_slot = addr(kpcr_page);
    uint16_t sel = host_kpcr_selector();
    uint8_t* seg_code = (uint8_t*)host_alloc_executable(4096);
    uint8_t* rw_code = (uint8_t*)host_alloc_executable(4096);
    ASSERT_TRUE(seg_code && rw_code);
    std::mt19937 rng(7);
    int forms = 0;
    for (const bytes& planted : planted_forms()) {
        uint32_t at = build_harness(seg_code, planted);
        // The rewritten code runs with GS 0: its stubs take the host's for the slot.
        ASSERT_EQ(build_harness(rw_code, planted, with_prefix), at + (with_prefix ? 4 : 0));
        if (with_prefix) at += 4;
        int n = load_rewrite_fs_accesses(rw_code + at, (uint32_t)planted.size(), with_prefix, with_prefix ? offset : addr(&abs_slot));
        ASSERT_GE(n, 1);
        ASSERT_NE(rw_code[at], 0x64);
        for (int round = 0; round < 4; round++) {
            uint8_t kpcr_init[4096];
            for (uint8_t& b : kpcr_init) b = (uint8_t)rng();
            regs in;
            uint32_t* w = &in.eax;
            for (int i = 0; i < 8; i++) w[i] = rng();
            // The random esp is replaced by the middle of the test stack, with room for pushes and
            // pops. The other registers may hold anything, as no planted form addresses memory
            // through them.
            in.esp = addr(test_stack + 4096);
            // Bit 1 of EFLAGS always reads as 1. The mask leaves the trap, interrupt and direction
            // flags clear.
            in.eflags = 0x2 | (rng() & 0x8D5);  // CF PF AF ZF SF OF
            set_fs(sel);
            run_result a = run_code(seg_code, in, kpcr_init);
            set_fs(0);  // the stubs must not need the segment
            run_result b = run_code(rw_code, in, kpcr_init);
            set_fs(sel);
            std::string what = "form " + std::to_string(forms) + " round " + std::to_string(round);
            const uint32_t* ra = &a.r.eax;
            const uint32_t* rb = &b.r.eax;
            for (int i = 0; i < 8; i++) EXPECT_EQ(ra[i], rb[i]) << what << " register " << i;
            // 0xCD5 is the 0x8D5 of the random flags plus 0x400, the direction flag, which both
            // runs started with clear.
            EXPECT_EQ(a.r.eflags & 0xCD5, b.r.eflags & 0xCD5) << what;
            EXPECT_TRUE(a.kpcr == b.kpcr) << what;
            EXPECT_TRUE(a.stack == b.stack) << what;
        }
        forms++;
    }
    set_fs(0);
}

TEST_F(FsRewrite, SameStateAsTheSegment) { compare_runs(true); }
TEST_F(FsRewrite, SameStateWithAnAbsoluteSlot) { compare_runs(false); }

TEST_F(FsRewrite, EdgeCases) {
    uint8_t* code = (uint8_t*)host_alloc_executable(4096);
    ASSERT_TRUE(code);
    // fs:[0x300] and fs:[0x2A] stay as they are.
    const uint8_t keep[] = {0x64, 0xA1, 0x00, 0x03, 0, 0, 0x64, 0x8B, 0x05, 0x2A, 0, 0, 0, 0x90};
    memcpy(code, keep, sizeof keep);
    EXPECT_EQ(load_rewrite_fs_accesses(code, sizeof keep, true, 0), 0);
    EXPECT_EQ(memcmp(code, keep, sizeof keep), 0);
    // mov ebx, fs:[0x20] takes ESI as its scratch register; the jump is
    // padded with nops to the instruction's length.
    const uint8_t movebx[] = {0x64, 0x8B, 0x1D, 0x20, 0, 0, 0, 0xC3};
    memcpy(code, movebx, sizeof movebx);
    EXPECT_EQ(load_rewrite_fs_accesses(code, 7, true, 0x1234), 1);
    EXPECT_EQ(code[0], 0xE9);
    EXPECT_EQ(code[5], 0x90);
    EXPECT_EQ(code[6], 0x90);
    EXPECT_EQ(code[7], 0xC3);
    // A jump's displacement counts from its own end: E9 and four bytes make 5, hence code + 5 +
    // rel.
    int32_t rel;
    memcpy(&rel, code + 1, 4);
    const uint8_t* stub = code + 5 + rel;
    // push esi; push gs; push host GS; pop gs; mov esi, gs:[0x1234]; pop gs;
    // mov ebx, [esi+0x20]; pop esi; jmp back.
    const uint8_t sel_lo = (uint8_t)host_gs_selector, sel_hi = (uint8_t)(host_gs_selector >> 8);
    // 68 takes a 32-bit immediate, so the 16-bit selector is followed by two zero bytes. The last
    // byte, E9, begins the jump back; its displacement depends on where the stub lies and is
    // checked apart.
    const uint8_t want[] = {0x56, 0x0F, 0xA8, 0x68, sel_lo, sel_hi, 0, 0, 0x0F, 0xA9, 0x65, 0x8B, 0x35, 0x34, 0x12,
                            0, 0, 0x0F, 0xA9, 0x8B, 0x9E, 0x20, 0, 0, 0, 0x5E, 0xE9};
    EXPECT_EQ(memcmp(stub, want, sizeof want), 0);
    memcpy(&rel, stub + sizeof want, 4);
    EXPECT_EQ(stub + sizeof want + 4 + rel, code + 7);
}

TEST_F(FsRewrite, StubBlocksRollOver) {
    // Far more stubs than one 64 KB block holds: every one must still work.
    std::vector<uint8_t> code(7 * 5000, 0);
    // pop fs:[0x28], 5000 times. A stub is 41 bytes long, so they need 205000 bytes, more than
    // three blocks of 65536.
    for (int i = 0; i < 5000; i++) {
        const uint8_t insn[] = {0x64, 0x8F, 0x05, 0x28, 0, 0, 0};
        memcpy(&code[i * 7], insn, 7);
    }
    EXPECT_EQ(load_rewrite_fs_accesses(code.data(), (uint32_t)code.size(), true, 0), 5000);
    for (int i = 0; i < 5000; i++) {
        int32_t rel;
        memcpy(&rel, &code[i * 7 + 1], 4);
        // The stub is followed but not run. Its return jump has E9 at offset 36 and the
        // displacement at 37 to 40, which counts from 41 and must lead to the end of this 7-byte
        // instruction.
        const uint8_t* stub = &code[i * 7 + 5] + rel;
        ASSERT_EQ(stub[0], 0x53) << i;  // push ebx
        memcpy(&rel, stub + 37, 4);
        ASSERT_EQ(stub[36], 0xE9) << i;
        ASSERT_EQ(stub + 41 + rel, &code[i * 7 + 7]) << i;
    }
}

// ---- without the segment ----

#include <sys/syscall.h>

#include "test_support.h"

// Makes set_thread_area fail with ENOSYS in this process.
static void deny_set_thread_area(void) { test_deny_syscall(SYS_set_thread_area, ENOSYS); }

// Runs in the death test's child, since a system call filter cannot be taken off a process again.
// The exit code names the step that failed: 10 the segment or its selector still reported, 11
// patching failed, 12 the wrong bytes rewritten, 13 a wrong value read.
static int fallback_child(void) {
    deny_set_thread_area();
    dup2(2, 1);  // the log line goes where the death test looks
    host_kpcr_slot_init();
    if (host_kpcr_segment_in_use() || host_kpcr_selector() != 0) return 10;
    uint8_t* code = (uint8_t*)host_alloc_executable(4096);
    const uint8_t body[] = {0x64, 0xA1, 0x28, 0, 0, 0, 0xC3};  // mov eax, fs:[0x28]; ret
    memcpy(code, body, sizeof body);
    // Static, so what is not set below is zero. Both sections have flag 4 and hold the same bytes;
    // the name alone decides that .data is skipped.
    static load_xbe xbe;
    xbe.section_count = 2;
    snprintf(xbe.sections[0].name, sizeof xbe.sections[0].name, ".text");
    xbe.sections[0].flags = 4;
    xbe.sections[0].virtual_address = addr(code);
    xbe.sections[0].virtual_size = xbe.sections[0].raw_size = sizeof body;
    snprintf(xbe.sections[1].name, sizeof xbe.sections[1].name, ".data");  // never rewritten
    xbe.sections[1].flags = 4;
    xbe.sections[1].virtual_address = addr(code + 64);
    xbe.sections[1].virtual_size = xbe.sections[1].raw_size = sizeof body;
    memcpy(code + 64, body, sizeof body);
    if (load_patch_fs(&xbe, 0) != 0) return 11;  // not asked for, yet needed
    if (code[0] != 0xE9 || code[64] != 0x64) return 12;
    memset(kpcr_page, 0, sizeof kpcr_page);
    // The little-endian bytes of 0x12345678, at the offset the planted mov reads: the call below
    // returns that value only if the stub reached this page.
    memcpy(kpcr_page + 0x28, "\x78\x56\x34\x12", 4);
    host_kpcr_set(addr(kpcr_page), 0, 0, true);
    return ((uint32_t(*)(void))code)() == 0x12345678 ? 0 : 13;
}

// EXPECT_EXIT runs the child apart and matches its stderr. The expected count of 1 is the single
// access in .text; rewriting the copy in .data as well would make it 2.
TEST(FsFallback, WithoutTheSegmentTheRewriteServes) {
    EXPECT_EXIT(_exit(fallback_child()), ::testing::ExitedWithCode(0),
                "no segment for the KPCR \\(set_thread_area: Function not implemented\\)(.|\n)*KPCR accesses rewritten: 1 ");
}

// A thread that cannot get its own segment would reach its creator's KPCR.
static int rebind_child(void) {
    // The filter goes in first, so that host_kpcr_set meets the error. 11 is returned only if that
    // call comes back; the test expects exit code 1 from inside it.
    deny_set_thread_area();
    host_kpcr_set(addr(kpcr_page), 0, 0, true);
    return 11;
}

TEST(FsFallback, ARebindThatFailsEndsTheProcess) {
    // The segment has to be set up before the child starts; when this test runs on its own, no
    // suite has done that yet.
    if (host_kpcr_tls_slot < 0) host_kpcr_slot_init();
    if (!host_kpcr_segment_in_use()) GTEST_SKIP() << "no fs segment on this host";
    EXPECT_EXIT(_exit(rebind_child()), ::testing::ExitedWithCode(1), "set_thread_area: Function not implemented\n");
}
