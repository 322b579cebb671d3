// The KPCR behind fs: the per-thread fs segment and, where that cannot be
// had (or with --patch-fs), the rewrite of the title's fs: accesses into
// stubs that reach the KPCR through a thread-local pointer.
#pragma once
#include <stdint.h>
#include "core/xbe.h"

// GDT entry of the fs segment whose base is the calling thread's KPCR;
// -1 until allocated, or when no entry could be had.
extern int host_kpcr_tls_slot;

// Allocates the segment entry and checks it by a read-back through fs. When
// the segment cannot be had, says so and leaves the rewrite to load_patch_fs.
// Returns 0 (the thread-local pointer that the rewrite uses always exists).
int host_kpcr_slot_init(void);
// Offset of the KPCR pointer from the gs base (glibc's thread pointer), for
// the rewritten accesses. Returns true: the rewrite is always possible.
bool host_kpcr_fs_offset(uint32_t* offset_out);
// Binds kpcr to the calling thread: the thread-local pointer, and the fs
// segment unless the rewrite serves instead. The host keeps no stack bounds
// that guest stacks would have to satisfy, so set_bounds changes nothing here.
void host_kpcr_set(uint32_t kpcr, uint32_t stack_top, uint32_t stack_bottom, bool set_bounds);
// The calling thread's KPCR pointer as the rewritten accesses read it (one
// thread-pointer-relative load).
extern __thread uint32_t host_kpcr_pointer __attribute__((tls_model("initial-exec")));
static inline uint32_t host_kpcr_get(void) { return host_kpcr_pointer; }
// Whether threads get the fs segment (false once the rewrite serves).
bool host_kpcr_segment_in_use(void);
// The selector that reaches the KPCR segment, 0 when there is none.
uint16_t host_kpcr_selector(void);

// One recognised fs: access.
enum { LOAD_FS_LOAD = 0, LOAD_FS_STORE = 1, LOAD_FS_PUSH = 2, LOAD_FS_POP = 3 };
struct load_fs_access {
    uint32_t length;
    uint32_t kind;          // LOAD_FS_*
    uint8_t opcode;         // 0xB6 (movzx, 0F escape), 0x8B, 0x3B, 0x89, 0x39, 0xFF, 0x8F
    uint8_t reg;            // x86 order EAX ECX EDX EBX ESP EBP ESI EDI; 0 for push/pop
    uint32_t displacement;
};

bool load_section_is_code(const char* name, uint32_t flags);
bool load_ends_with(const char* text, const char* suffix);
// Length of the fs: access at code, 0 when it is none of the forms.
uint32_t load_decode_fs_access(const uint8_t* code, uint32_t available, load_fs_access* out);
// Rewrites every recognised access in [code, code + length). The stubs read
// the KPCR pointer at gs:[slot_offset] (with_fs_prefix: segment-relative, as
// the thread pointer's segment carries it here, with the host's GS loaded
// for that one read and the game's given back) or at the absolute address
// slot_offset. Returns the count, or -1 when no stub memory could be had.
int load_rewrite_fs_accesses(uint8_t* code, uint32_t length, bool with_fs_prefix, uint32_t slot_offset);
// Rewrites the code sections of the mapped XBE when requested (--patch-fs)
// or when the fs segment is not available. 0, or 1 after its error line.
int load_patch_fs(const load_xbe* xbe, int requested);
