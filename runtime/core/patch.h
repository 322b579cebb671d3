// Checked patches of the game's code and data. Every patch first compares
// the bytes it expects with those in guest memory and writes only when they
// are equal; a patch that does not match is skipped, never forced. The
// writers here serve the title patches (byte records, the jump of the
// QueryPerformanceCounter replacement), the pokes, reach probes and skips,
// the kernel's import stubs and the hook installers of the Direct3D, audio
// and input families: a hook installer is its table, its symbol check and
// its messages around patch_hook.
//
// Addresses are guest addresses, which are host addresses in this process;
// the title patches' tests pass a host buffer's address minus the guest
// address they mean. The game's image is mapped writable, so no protection
// changes; nothing here is undone.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum { PATCH_JUMP_SIZE = 5, PATCH_STUB_SIZE = 16, PATCH_ENTRY_BYTES = 5, PATCH_LIST_MAX = 383 };

// A symbol file's lookup (the name's address, 0 when the file does not hold
// it), handed to installers that check their addresses against it; null
// when no symbol file was given.
typedef void* (*patch_lookup_fn)(const char* name);

// ---- checks ----

// Whether count bytes at address can be read (asked of the kernel, never by
// a touch) and equal expected.
bool patch_matches(uintptr_t address, const uint8_t* expected, size_t count);
// Whether [address, address + count) is guest memory the runtime mapped
// writable: inside the address space, a guest address at both ends and
// writable mappings all through.
bool patch_writable(uint32_t address, uint32_t count);

// ---- writes ----

// Copies count bytes to address when expected (count bytes; null for no
// comparison) is found there. 0, or -1 with nothing written.
int patch_replace(uintptr_t address, const uint8_t* expected, const void* bytes, size_t count);
// The 5-byte jump (E9 rel32) at address to target, when the expected_count
// bytes of expected are found there (null: no comparison). 0 or -1.
int patch_jump(uintptr_t address, uint32_t target, const uint8_t* expected, size_t expected_count);
// The 16-byte stub of a kernel import or a replaced library function:
// push number; call gate; add esp, 4; ret pop.
void patch_stub(uint8_t* stub, uint32_t number, void (*gate)(void), uint16_t pop);
// A replaced library function: when the 5 expected entry bytes are at
// address, writes the stub of record index at stub (calling gate, popping
// pop bytes) and the jump to it over the function's entry. 0, or -1 with
// nothing written.
int patch_hook(uint32_t address, const uint8_t* entry_bytes, uint8_t* stub, uint32_t index, void (*gate)(void),
               uint16_t pop);

// A host function that guest code reaches by a direct jump (a replacement
// with the guest's stdcall convention, popping pop bytes of arguments; the
// function realigns its stack itself): a generated entry that calls it with
// a clear direction flag and the host's GS, and gives the guest its own GS
// back. The entry's address, 0 when no executable memory is left.
uint32_t patch_host_entry(const void* function, uint16_t pop);

// ---- encoders ----

// One instruction at p, which is where it will run (displacements count
// from there); each returns the end of what it wrote.
uint8_t* patch_emit_push(uint8_t* p, uint32_t value);     // push imm32
uint8_t* patch_emit_call(uint8_t* p, uint32_t target);    // call rel32
uint8_t* patch_emit_jump(uint8_t* p, uint32_t target);    // jmp rel32
uint8_t* patch_emit_mov_eax(uint8_t* p, uint32_t value);  // mov eax, imm32
uint8_t* patch_emit_ret(uint8_t* p, uint16_t pop);        // ret imm16

// ---- the report ----

// The lists of applied and skipped patches: entries "NAME (ADDRESS)"
// joined by ", ", each list cut at 383 characters.
struct patch_report {
    char applied[PATCH_LIST_MAX + 1];
    char skipped[PATCH_LIST_MAX + 1];
    int applied_count;
    int skipped_count;
};
void patch_report_init(patch_report* report);
void patch_report_add(patch_report* report, bool applied, const char* name, uint32_t address);
// "applied: LIST; skipped: LIST", "none" for an empty list.
void patch_report_format(const patch_report* report, char* text, size_t size);
