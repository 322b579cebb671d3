// Checked patches (see core/patch.h).
#include "core/patch.h"

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include "core/guest.h"
#include "core/host.h"
#include "core/memory.h"

bool patch_matches(uintptr_t address, const uint8_t* expected, size_t count) {
    if (count == 0) return true;
    if (!host_probe_readable((uint32_t)address, (uint32_t)count)) return false;
    return memcmp((const void*)address, expected, count) == 0;
}

bool patch_writable(uint32_t address, uint32_t count) {
    if (count == 0 || !guest_range_fits(address, count)) return false;
    uint32_t last = address + count - 1;
    if (!mem_is_guest_address(address) || !mem_is_guest_address(last)) return false;
    uint32_t a = address;
    for (;;) {
        uint32_t start, end;
        int prot;
        if (!host_maps_query(a, &start, &end, &prot, 0, 0)) return false;
        if ((prot & (PROT_READ | PROT_WRITE)) != (PROT_READ | PROT_WRITE)) return false;
        if (end == 0 || end > last) return true;   // end 0: the mapping reaches the top
        a = end;
    }
}

int patch_replace(uintptr_t address, const uint8_t* expected, const void* bytes, size_t count) {
    if (expected && !patch_matches(address, expected, count)) return -1;
    memcpy((void*)address, bytes, count);
    return 0;
}

int patch_jump(uintptr_t address, uint32_t target, const uint8_t* expected, size_t expected_count) {
    if (expected && !patch_matches(address, expected, expected_count)) return -1;
    patch_emit_jump((uint8_t*)address, target);
    return 0;
}

void patch_stub(uint8_t* stub, uint32_t number, void (*gate)(void), uint16_t pop) {
    uint8_t* p = patch_emit_push(stub, number);
    p = patch_emit_call(p, guest_address_of((const void*)gate));
    *p++ = 0x83;   // add esp, 4
    *p++ = 0xC4;
    *p++ = 0x04;
    patch_emit_ret(p, pop);
}

int patch_hook(uint32_t address, const uint8_t* entry_bytes, uint8_t* stub, uint32_t index, void (*gate)(void),
               uint16_t pop) {
    if (!patch_matches(address, entry_bytes, PATCH_ENTRY_BYTES)) return -1;
    patch_stub(stub, index, gate, pop);
    return patch_jump(address, guest_address_of(stub), 0, 0);
}

// cmp word [esp], imm16: the low half of the GS the entry pushed (a push of
// a segment register may leave the upper half as it was).
static uint8_t* patch_emit_cmp_pushed_gs(uint8_t* p, uint16_t selector) {
    *p++ = 0x66, *p++ = 0x81, *p++ = 0x3C, *p++ = 0x24;
    bytes_put16(p, selector);
    return p + 2;
}

uint32_t patch_host_entry(const void* function, uint16_t pop) {
    if (pop & 3) return 0;
    uint8_t* entry = (uint8_t*)host_alloc_executable(64u + 2u * pop);
    if (!entry) return 0;
    // The guest's GS is kept on the stack, above its return address; the
    // host's is loaded (and the guest's put back) only when they differ.
    uint8_t* p = entry;
    *p++ = 0x0F, *p++ = 0xA8;             // push gs
    p = patch_emit_cmp_pushed_gs(p, host_gs_selector);
    *p++ = 0x74, *p++ = 0x07;             // je over the load
    p = patch_emit_push(p, host_gs_selector);
    *p++ = 0x0F, *p++ = 0xA9;             // pop gs
    *p++ = 0xFC;                          // cld
    // The arguments again below: the last one is at esp + pop + 4, and after
    // each push the one before it is there too.
    for (uint16_t i = 0; i < pop / 4; i++) {
        *p++ = 0xFF, *p++ = 0xB4, *p++ = 0x24;   // push dword [esp + disp32]
        bytes_put32(p, pop + 4u);
        p += 4;
    }
    p = patch_emit_call(p, guest_address_of(function));   // pops its copy
    p = patch_emit_cmp_pushed_gs(p, host_gs_selector);
    *p++ = 0x75, *p++ = 0x06;             // jne to the guest's GS
    *p++ = 0x83, *p++ = 0xC4, *p++ = 0x04;   // add esp, 4
    p = patch_emit_ret(p, pop);
    *p++ = 0x0F, *p++ = 0xA9;             // pop gs
    patch_emit_ret(p, pop);
    return guest_address_of(entry);
}

// ---- encoders ----

static uint8_t* patch_emit_rel32(uint8_t* p, uint8_t opcode, uint32_t target) {
    p[0] = opcode;
    bytes_put32(p + 1, target - (guest_address_of(p) + 5));
    return p + 5;
}

uint8_t* patch_emit_push(uint8_t* p, uint32_t value) {
    p[0] = 0x68;
    bytes_put32(p + 1, value);
    return p + 5;
}

uint8_t* patch_emit_call(uint8_t* p, uint32_t target) { return patch_emit_rel32(p, 0xE8, target); }
uint8_t* patch_emit_jump(uint8_t* p, uint32_t target) { return patch_emit_rel32(p, 0xE9, target); }

uint8_t* patch_emit_mov_eax(uint8_t* p, uint32_t value) {
    p[0] = 0xB8;
    bytes_put32(p + 1, value);
    return p + 5;
}

uint8_t* patch_emit_ret(uint8_t* p, uint16_t pop) {
    p[0] = 0xC2;
    bytes_put16(p + 1, pop);
    return p + 3;
}

// ---- the report ----

void patch_report_init(patch_report* r) { memset(r, 0, sizeof *r); }

void patch_report_add(patch_report* r, bool applied, const char* name, uint32_t address) {
    char* list = applied ? r->applied : r->skipped;
    (applied ? r->applied_count : r->skipped_count)++;
    size_t len = strlen(list);
    if (len >= PATCH_LIST_MAX) return;
    snprintf(list + len, PATCH_LIST_MAX + 1 - len, "%s%s (%08x)", len ? ", " : "", name, address);
}

void patch_report_format(const patch_report* r, char* text, size_t size) {
    snprintf(text, size, "applied: %s; skipped: %s", r->applied[0] ? r->applied : "none", r->skipped[0] ? r->skipped : "none");
}
