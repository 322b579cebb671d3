// The KPCR behind fs: the per-thread fs segment, and the rewrite of fs:
// accesses into stubs for when the segment is not used.
#include "core/fs_patch.h"

#include <asm/ldt.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/guest.h"
#include "core/host.h"
#include "core/log.h"
#include "core/patch.h"

// Gives guest threads their KPCR through fs in one of two ways. host_kpcr_slot_init claims a GDT
// entry and proves it by reading a known word back through fs; host_kpcr_set then points that
// entry at the calling thread's KPCR. When the segment fails, or the rewrite is requested,
// load_patch_fs scans the code sections, decodes fs: accesses and replaces them with jumps to
// generated stubs, which read host_kpcr_pointer through gs. Slot init has to come before
// host_kpcr_set, because it clears both the pointer and the flag that says which way serves.
int host_kpcr_tls_slot = -1;

// The KPCR pointer of the calling thread. Initial-exec, so that its offset
// from the thread pointer (gs base) is one constant the stubs can carry.
__thread uint32_t host_kpcr_pointer __attribute__((tls_model("initial-exec")));

// Set by a successful read-back in host_kpcr_slot_init and cleared again by a rewrite; while it is
// false, host_kpcr_set stores just the pointer.
static bool host_kpcr_use_segment;
static uint32_t host_kpcr_probe_word;

enum { HOST_KPCR_PROBE = 0x4B504352 };

static uint16_t host_kpcr_read_fs(void) {
    uint16_t sel;
    __asm__ volatile("movw %%fs, %0" : "=r"(sel));
    return sel;
}

static void host_kpcr_load_fs(uint16_t sel) { __asm__ volatile("movw %0, %%fs" : : "r"(sel) : "memory"); }

// Writes a flat segment into the calling thread's own GDT slots. Entry -1 asks the kernel for a
// free one and entry_out receives its number; a known entry is overwritten. The kernel keeps these
// slots per thread, so a thread has to make this call for itself.
static int host_kpcr_set_entry(int entry, uint32_t base, int* entry_out) {
    struct user_desc d;
    memset(&d, 0, sizeof d);
    d.entry_number = (unsigned)entry;
    d.base_addr = base;
    d.limit = 0xFFFFF;  // 4 GB in pages: offsets past the page wrap like flat addresses
    d.seg_32bit = 1;
    d.limit_in_pages = 1;
    d.useable = 1;
    if (syscall(SYS_set_thread_area, &d) != 0) return -1;
    if (entry_out) *entry_out = (int)d.entry_number;
    return 0;
}

// Index times 8 with privilege level 3 in the low bits: entry 13 gives 13 * 8 + 3 = 107, or 0x6B.
uint16_t host_kpcr_selector(void) { return host_kpcr_tls_slot < 0 ? 0 : (uint16_t)(host_kpcr_tls_slot * 8 + 3); }

bool host_kpcr_segment_in_use(void) { return host_kpcr_use_segment; }

int host_kpcr_slot_init(void) {
    host_kpcr_pointer = 0;
    host_kpcr_use_segment = false;
    host_kpcr_tls_slot = -1;
    int entry = -1;
    if (host_kpcr_set_entry(-1, (uint32_t)(uintptr_t)&host_kpcr_probe_word, &entry) != 0) {
        log_printf("[load] fs: no segment for the KPCR (set_thread_area: %s); the title's fs: accesses will be rewritten\n",
                   strerror(errno));
        return 0;
    }
    // Needed before the read-back, since host_kpcr_selector computes from it; a mismatch puts it
    // back to -1.
    host_kpcr_tls_slot = entry;
    __atomic_store_n(&host_kpcr_probe_word, (uint32_t)HOST_KPCR_PROBE, __ATOMIC_SEQ_CST);
    uint16_t old = host_kpcr_read_fs();
    uint32_t seen;
    host_kpcr_load_fs(host_kpcr_selector());
    __asm__ volatile("movl %%fs:0, %0" : "=r"(seen) : : "memory");
    host_kpcr_load_fs(old);
    if (seen != HOST_KPCR_PROBE) {
        log_printf("[load] fs: GDT entry %d reads back %#x through fs; the title's fs: accesses will be rewritten\n", entry,
                   seen);
        host_kpcr_tls_slot = -1;
        return 0;
    }
    host_kpcr_use_segment = true;
    return 0;
}

bool host_kpcr_fs_offset(uint32_t* offset_out) {
    uint32_t tp;
    // The word at gs:0 is the thread pointer itself, so the subtraction gives the variable's
    // offset. That offset is the same in all threads, so one stub serves them all.
    __asm__("movl %%gs:0, %0" : "=r"(tp));
    *offset_out = (uint32_t)(uintptr_t)&host_kpcr_pointer - tp;
    return true;
}

void host_kpcr_set(uint32_t kpcr, uint32_t stack_top, uint32_t stack_bottom, bool set_bounds) {
    (void)stack_top, (void)stack_bottom, (void)set_bounds;
    // Stored in both modes, because host_kpcr_get reads it whichever way serves.
    host_kpcr_pointer = kpcr;
    if (!host_kpcr_use_segment) return;
    if (host_kpcr_set_entry(host_kpcr_tls_slot, kpcr, 0) != 0) {
        // A thread left with its creator's segment would reach the wrong KPCR.
        log_fprintf(stderr, "set_thread_area: %s\n", strerror(errno));
        log_exit_now(1);
    }
    // The CPU works from a hidden copy of the descriptor made when fs was last loaded, so the new
    // base takes effect only with this reload.
    host_kpcr_load_fs(host_kpcr_selector());
}


bool load_ends_with(const char* text, const char* suffix) {
    size_t n = strlen(text), k = strlen(suffix);
    return k <= n && memcmp(text + n - k, suffix, k) == 0;
}

bool load_section_is_code(const char* name, uint32_t flags) {
    if (!(flags & 4)) return false;
    // The suffix tests below are case-sensitive, so the lower-case data sections need comparisons
    // of their own.
    if (!strcmp(name, ".rdata") || !strcmp(name, ".data") || !strcmp(name, "DOLBY")) return false;
    if (!strncmp(name, "$$", 2)) return false;
    return !load_ends_with(name, "DATA") && !load_ends_with(name, "BSS");
}

// Accepts forms whose operand is a bare 32-bit address. For 64 A1 18 00 00 00 it returns 6 with
// opcode 0x8B, reg 0 and displacement 0x18: the short EAX forms become the general ones, so
// load_write_stub needs no case for them. out is written on success only.
uint32_t load_decode_fs_access(const uint8_t* code, uint32_t available, load_fs_access* out) {
    if (available < 2 || code[0] != 0x64) return 0;
    load_fs_access a = {};
    const uint8_t* disp;
    uint8_t op = code[1];
    switch (op) {
    case 0x0F:  // movzx r32, byte fs:[d]
        if (available < 8 || code[2] != 0xB6 || (code[3] & 0xC7) != 0x05) return 0;
        a = {8, LOAD_FS_LOAD, 0xB6, (uint8_t)((code[3] >> 3) & 7), 0};
        if (a.reg == 4) return 0;
        disp = code + 4;
        break;
    case 0x8B:
    case 0x3B:
    case 0x89:
    case 0x39:
        if (available < 7 || (code[2] & 0xC7) != 0x05) return 0;
        a = {7, (op == 0x8B || op == 0x3B) ? (uint32_t)LOAD_FS_LOAD : (uint32_t)LOAD_FS_STORE, op, (uint8_t)((code[2] >> 3) & 7), 0};
        // ESP cannot be loaded or compared, because the stub's own pushes move it; storing it
        // works, as load_write_stub rebuilds its value.
        if (a.reg == 4 && op != 0x89) return 0;
        disp = code + 3;
        break;
    case 0xA1:
    case 0xA3:
        if (available < 6) return 0;
        a = {6, op == 0xA1 ? (uint32_t)LOAD_FS_LOAD : (uint32_t)LOAD_FS_STORE, (uint8_t)(op == 0xA1 ? 0x8B : 0x89), 0, 0};
        disp = code + 2;
        break;
    case 0xFF:
    case 0x8F:
        if (available < 7 || code[2] != (op == 0xFF ? 0x35 : 0x05)) return 0;
        a = {7, op == 0xFF ? (uint32_t)LOAD_FS_PUSH : (uint32_t)LOAD_FS_POP, op, 0, 0};
        disp = code + 3;
        break;
    default:
        return 0;
    }
    a.displacement = bytes_get32(disp);
    if ((a.displacement & 3) || a.displacement > 0x2FF) return 0;
    if (out) *out = a;
    return a.length;
}

// ---- stubs ----

enum { LOAD_STUB_BLOCK = 0x10000, LOAD_STUB_MAX = 48 };
static uint8_t* load_stub_cursor;
static uint32_t load_stub_left;

// Appends x86 bytes at p without a bounds check; whoever creates one must have reserved the room.
struct load_emitter {
    uint8_t* p;
    void b(uint8_t v) { *p++ = v; }
    void d(uint32_t v) {
        for (int i = 0; i < 4; i++) b((uint8_t)(v >> (8 * i)));
    }
    void push(int r) { b((uint8_t)(0x50 + r)); }
    void pop(int r) { b((uint8_t)(0x58 + r)); }
    // op reg, [base + disp32] (or the reverse, by opcode)
    void rm_disp32(uint8_t op, int reg, int base, uint32_t disp) {
        b(op);
        b((uint8_t)(0x80 | reg << 3 | base));
        d(disp);
    }
    // op reg, [esp + disp8]
    void rm_esp8(uint8_t op, int reg, int8_t disp) {
        b(op);
        b((uint8_t)(0x44 | reg << 3));
        b(0x24);
        b((uint8_t)disp);
    }
    void lea_esp(int8_t disp) { rm_esp8(0x8D, 4, disp); }
    void jmp_to(const uint8_t* target) { p = patch_emit_jump(p, guest_address_of(target)); }
};

enum { R_EAX, R_ECX, R_EDX, R_EBX, R_ESP, R_EBP, R_ESI, R_EDI };

// Writes the stub for one access; returns its end.
static uint8_t* load_write_stub(uint8_t* stub, const load_fs_access* a, const uint8_t* resume, bool with_prefix, uint32_t slot) {
    // r will hold the KPCR pointer and s a second value, and neither may be the access's own
    // register: reg EBX makes them ESI and EDI, reg ESI makes them EBX and EDI.
    int r = R_EBX, s = R_ESI;
    if (a->kind <= LOAD_FS_STORE) {
        if (a->reg == R_EBX) r = R_ESI, s = R_EDI;
        else if (a->reg == R_ESI) s = R_EDI;
    }
    load_emitter e = {stub};
    // mov r, gs:[slot] needs the host's GS, which the game may have changed:
    // push gs; push host selector; pop gs; the load; pop gs (push, pop and
    // mov only, so the flags stay the game's).
    auto slot_load = [&]() {
        if (with_prefix) {
            e.b(0x0F), e.b(0xA8);
            e.b(0x68), e.d(host_gs_selector);
            e.b(0x0F), e.b(0xA9);
            e.b(0x65);
        }
        e.b(0x8B);
        e.b((uint8_t)(r << 3 | 5));
        e.d(slot);
        if (with_prefix) e.b(0x0F), e.b(0xA9);
    };
    uint32_t d = a->displacement;
    switch (a->kind) {
    case LOAD_FS_LOAD:
        e.push(r);
        slot_load();
        if (a->opcode == 0xB6) e.b(0x0F);
        // Flags set by a compare reach the game intact, since only a pop and a jump follow.
        e.rm_disp32(a->opcode, a->reg, r, d);
        e.pop(r);
        break;
    case LOAD_FS_STORE:
        if (a->reg == R_ESP) {
            e.push(r);
            e.push(s);
            e.rm_esp8(0x8D, s, 8);  // lea s, [esp+8]: the stack pointer the instruction saw
            slot_load();
            e.rm_disp32(0x89, s, r, d);
            e.pop(s);
            e.pop(r);
        } else {
            e.push(r);
            slot_load();
            e.rm_disp32(a->opcode, a->reg, r, d);
            e.pop(r);
        }
        break;
    case LOAD_FS_PUSH:
        // lea makes room for the pushed word without touching the flags; once r is saved below it,
        // that word lies at [esp+4].
        e.lea_esp(-4);
        e.push(r);
        slot_load();
        e.rm_disp32(0x8B, r, r, d);
        e.rm_esp8(0x89, r, 4);
        e.pop(r);
        break;
    case LOAD_FS_POP:
        e.push(r);
        e.push(s);
        e.rm_esp8(0x8B, s, 8);  // the value on top of the stack
        slot_load();
        e.rm_disp32(0x89, s, r, d);
        e.pop(s);
        e.pop(r);
        e.lea_esp(4);
        break;
    }
    e.jmp_to(resume);
    return e.p;
}

int load_rewrite_fs_accesses(uint8_t* code, uint32_t length, bool with_fs_prefix, uint32_t slot_offset) {
    int count = 0;
    uint32_t pos = 0;
    while (pos < length) {
        load_fs_access a;
        uint32_t n = load_decode_fs_access(code + pos, length - pos, &a);
        if (!n) {
            pos++;
            continue;
        }
        // Checked before writing: the longest form, a pop with the gs switch, takes 36 bytes plus
        // its jump back. The rest of the old block is given up.
        if (load_stub_left < LOAD_STUB_MAX) {
            uint8_t* block = (uint8_t*)host_alloc_executable(LOAD_STUB_BLOCK);
            if (!block) return -1;
            load_stub_cursor = block;
            load_stub_left = LOAD_STUB_BLOCK;
        }
        uint8_t* stub = load_stub_cursor;
        uint8_t* end = load_write_stub(stub, &a, code + pos + n, with_fs_prefix, slot_offset);
        load_stub_left -= (uint32_t)(end - stub);
        load_stub_cursor = end;
        // The access is overwritten once its stub is complete; nops fill what the jump leaves
        // over.
        load_emitter e = {code + pos};
        e.jmp_to(stub);
        while (e.p < code + pos + n) e.b(0x90);
        count++;
        pos += n;
    }
    return count;
}

int load_patch_fs(const load_xbe* xbe, int requested) {
    uint32_t offset = 0;
    bool possible = host_kpcr_fs_offset(&offset);
    if (!possible || (!requested && host_kpcr_use_segment)) {
        log_printf("[load] fs: KPCR through the fs segment (GDT entry %d); no rewrite\n", host_kpcr_tls_slot);
        return 0;
    }
    // From here only the stubs reach the KPCR: no thread gets the segment.
    host_kpcr_use_segment = false;
    int total = 0;
    for (uint32_t i = 0; i < xbe->section_count; i++) {
        const load_xbe_section* s = &xbe->sections[i];
        if (!load_section_is_code(s->name, s->flags)) continue;
        // Takes the smaller size, so raw 0x1800 and virtual 0x2000 scan 0x1800 bytes.
        uint32_t len = s->raw_size < s->virtual_size ? s->raw_size : s->virtual_size;
        int n = load_rewrite_fs_accesses((uint8_t*)(uintptr_t)s->virtual_address, len, true, offset);
        if (n < 0) {
            log_fprintf(stderr, "fs patching: out of stub memory\n");
            return 1;
        }
        total += n;
    }
    log_printf("[load] fs: KPCR accesses rewritten: %d (KPCR pointer at fs:[%#x])\n", total, offset);
    return 0;
}
