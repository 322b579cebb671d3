// The hook tables' installer (see core/hook_install.h).
#include "core/hook_install.h"

#include <stdio.h>
#include <string.h>

#include "core/host.h"
#include "core/log.h"

// Replaces a family's game functions with jumps to its call gate. hook_install takes one stub
// block for the whole table, then checks each record against the symbol file and the entry bytes
// before its stub counts as applied; a failed check skips just that record. hook_format_args
// builds the argument text of the call logs and shares no state with the installer.
static void* (*hook_allocate)(size_t size);

void hook_set_stub_allocator(void* (*allocate)(size_t size)) { hook_allocate = allocate; }

// Whether the symbol file puts the record's function elsewhere; logs the
// skip when it does. A symbol the file does not hold skips nothing.
static bool hook_symbol_disagrees(const hook_family* f, const hook_site* s, patch_lookup_fn lookup) {
    if (!lookup || strchr(s->name, '?')) return false;
    char symbol[96];
    snprintf(symbol, sizeof symbol, "%s__%s", s->symbol_prefix, s->name);
    uint32_t found = (uint32_t)(uintptr_t)lookup(symbol);
    if (found == 0 || found == s->address) return false;
    log_printf("%s skip %s: symbol at %08x, table expects %08x\n", f->tag, s->name, found, s->address);
    return true;
}

void hook_format_args(const uint32_t* args, uint32_t count, char* text, size_t size) {
    size_t len = 0;
    text[0] = 0;
    for (uint32_t i = 0; i < count && len < HOOK_ARGS_STOP; i++) {
        int n = snprintf(text + len, size - len, i ? ", %x" : "%x", args[i]);
        if (n < 0) break;
        len += (size_t)n;
        // snprintf returns the length it wanted, so cut text would carry len past the buffer; the
        // clamp puts it on the terminating null.
        if (len >= size) len = size - 1;
    }
}

int hook_install(const hook_family* f, patch_lookup_fn lookup) {
    size_t size = (size_t)f->count * PATCH_STUB_SIZE;
    uint8_t* block = (uint8_t*)(hook_allocate ? hook_allocate(size) : host_alloc_executable(size));
    if (!block) {
        log_printf("%s no executable memory for %u hook stubs: no %s entry points replaced\n", f->tag, f->count,
                   f->what);
        return -1;
    }
    if (f->prepare) f->prepare();
    int applied = 0;
    for (uint32_t i = 0; i < f->count; i++) {
        hook_site s;
        f->site(i, &s);
        if (hook_symbol_disagrees(f, &s, lookup)) continue;
        // Slots go by table index, not by the applied count: with 16-byte stubs, record 2 sits at
        // byte 32 even when record 1 was skipped.
        uint8_t* stub = block + (size_t)i * PATCH_STUB_SIZE;
        if (patch_hook(s.address, s.entry_bytes, stub, i, f->gate, (uint16_t)s.arg_bytes) != 0) {
            log_printf("%s skip %s at %08x: %s\n", f->tag, s.name, s.address, f->mismatch);
            continue;
        }
        applied++;
        if (f->applied) f->applied(i);
    }
    return applied;
}
