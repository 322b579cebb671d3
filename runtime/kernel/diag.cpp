// Diagnostics: symbols, stack reports, the fault and sample reports, reach
// probes and skips.
#include "kernel/diag.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/guest.h"
#include "core/host.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/patch.h"
#include "core/xstatus.h"
#include "kernel/kernel.h"
#include "kernel/thread.h"

// Reports of the subsystems above, registered by their installers.
static void (*diag_audio_report)(void);
static void (*diag_d3d_report)(void);

void diag_set_audio_report(void (*report)(void)) { diag_audio_report = report; }
void diag_set_d3d_report(void (*report)(void)) { diag_d3d_report = report; }

// ---- output ----

// One whole line to standard output and the log, formatted without the heap.
static void diag_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void diag_printf(const char* format, ...) {
    char buffer[1024];
    va_list ap;
    va_start(ap, format);
    int n = log_crash_vformat(buffer, sizeof buffer, format, ap);
    va_end(ap);
    if (n <= 0) return;
    log_write(0, buffer, (size_t)n < sizeof buffer ? (size_t)n : sizeof buffer - 1);
}

// ---- symbols ----

diag_symbol* diag_symbols;
int diag_symbol_count;
static int diag_symbol_capacity;

static int diag_symbol_order(const void* a, const void* b) {
    const diag_symbol* x = (const diag_symbol*)a;
    const diag_symbol* y = (const diag_symbol*)b;
    if (x->address != y->address) return x->address < y->address ? -1 : 1;
    // equal addresses keep the file's order
    return x->name < y->name ? -1 : x->name > y->name ? 1 : 0;
}

int diag_load_symbols(const char* path) {
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    char line[512];
    char name[400];
    unsigned address;
    // names are kept in one growing block so that their order is the file's
    size_t text_size = 0, text_capacity = 0;
    char* text = 0;
    struct pending_symbol {
        uint32_t address;
        size_t name_offset;
    };
    pending_symbol* found = 0;
    int count = 0, capacity = 0;
    for (;;) {
        // fgets clears the last byte only when it filled the buffer; the
        // length of the text would not tell, a NUL inside a line cuts it
        line[sizeof line - 1] = 1;
        if (!fgets(line, sizeof line, f)) break;
        if (line[sizeof line - 1] == 0 && line[sizeof line - 2] != '\n') {
            // 511 characters fill the buffer; only a longer line is skipped, whole
            int c = fgetc(f);
            if (c != EOF && c != '\n') {
                while ((c = fgetc(f)) != EOF && c != '\n') {
                }
                continue;
            }
        }
        if (sscanf(line, "%399s = %x", name, &address) != 2 || address <= 0xFFFF) continue;
        size_t n = strlen(name) + 1;
        if (text_size + n > text_capacity) {
            size_t cap = text_capacity ? text_capacity * 2 : 65536;
            while (cap < text_size + n) cap *= 2;
            char* t = (char*)realloc(text, cap);
            if (!t) break;
            text = t;
            text_capacity = cap;
        }
        if (count == capacity) {
            int cap = capacity ? capacity * 2 : 1024;
            pending_symbol* p = (pending_symbol*)realloc(found, sizeof *found * (size_t)cap);
            if (!p) break;
            found = p;
            capacity = cap;
        }
        memcpy(text + text_size, name, n);
        found[count].address = address;
        found[count].name_offset = text_size;
        text_size += n;
        count++;
    }
    fclose(f);
    if (diag_symbol_count + count > diag_symbol_capacity) {
        int cap = diag_symbol_count + count;
        diag_symbol* s = (diag_symbol*)realloc(diag_symbols, sizeof *s * (size_t)cap);
        if (!s) {
            free(found);
            free(text);
            return 0;
        }
        diag_symbols = s;
        diag_symbol_capacity = cap;
    }
    for (int i = 0; i < count; i++) {
        diag_symbols[diag_symbol_count + i].address = found[i].address;
        diag_symbols[diag_symbol_count + i].name = text + found[i].name_offset;
    }
    free(found);
    diag_symbol_count += count;
    qsort(diag_symbols, (size_t)diag_symbol_count, sizeof *diag_symbols, diag_symbol_order);
    return count;
}

void* diag_symbol_lookup(const char* name) {
    for (int i = 0; i < diag_symbol_count; i++)
        if (strcmp(diag_symbols[i].name, name) == 0) return (void*)(uintptr_t)diag_symbols[i].address;
    return 0;
}

const char* diag_symbol_at(uint32_t address, uint32_t* symbol_address) {
    int lo = 0, hi = diag_symbol_count;   // first symbol above the address
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (diag_symbols[mid].address <= address) lo = mid + 1;
        else hi = mid;
    }
    if (lo == 0) return 0;
    if (symbol_address) *symbol_address = diag_symbols[lo - 1].address;
    return diag_symbols[lo - 1].name;
}

// Name and offset when a symbol lies at most 0xFFFF below the address, else null.
static const char* diag_near_symbol(uint32_t address, uint32_t* offset) {
    uint32_t at;
    const char* name = diag_symbol_at(address, &at);
    if (!name || address - at > 0xFFFF) return 0;
    *offset = address - at;
    return name;
}

// ---- stack reports ----

static bool diag_word_readable(uint32_t address) { return mem_range_readable(address, 4); }

void diag_dump_stack(uint32_t words, int count) {
    diag_printf("stack from %08x:\n", words);
    for (int i = 0; i < count; i++) {
        uint32_t at = words + 4 * (uint32_t)i;
        if (at < words || !diag_word_readable(at)) break;
        uint32_t value = *(const uint32_t*)(uintptr_t)at;
        uint32_t offset;
        const char* name = (value >= GUEST_CODE_START && value < GUEST_GAME_CODE_END) ? diag_near_symbol(value, &offset) : 0;
        if (name) diag_printf("  [esp+%02x] %08x  %s+0x%x\n", 4 * i, value, name, offset);
        else diag_printf("  [esp+%02x] %08x\n", 4 * i, value);
    }
}

void diag_backtrace(uint32_t ebp) {
    diag_printf("ebp backtrace:\n");
    if (ebp == 0 || (ebp & 3)) return;
    for (int frame = 0; frame < 24; frame++) {
        if (ebp > 0xFFFFFFF8 || !diag_word_readable(ebp) || !diag_word_readable(ebp + 4)) break;
        uint32_t next = *(const uint32_t*)(uintptr_t)ebp;
        uint32_t ret = *(const uint32_t*)(uintptr_t)(ebp + 4);
        uint32_t offset;
        const char* name = (ret >= GUEST_CODE_START && ret < GUEST_CODE_LIMIT) ? diag_near_symbol(ret, &offset) : 0;
        if (name) diag_printf("  #%d %08x  %s+0x%x\n", frame, ret, name, offset);
        else diag_printf("  #%d %08x\n", frame, ret);
        if (next <= ebp || (next & 3)) break;
        ebp = next;
    }
}

// The instruction pointer and its symbol, then the 16 code bytes there when
// they can be read: the head of the fault and the sample reports.
static void diag_print_eip(uint32_t eip) {
    uint32_t at = 0;
    const char* name = diag_symbol_at(eip, &at);
    diag_printf("%s %08x  %s+0x%x\n", "EIP  ", eip, name ? name : "?", name ? eip - at : 0);
}

static void diag_print_code(uint32_t eip) {
    if (!mem_range_readable(eip, 16)) return;
    char line[16 * 3 + 16];
    int n = snprintf(line, sizeof line, "code at EIP:");
    const uint8_t* code = (const uint8_t*)guest_ptr(eip);
    for (int i = 0; i < 16; i++) n += snprintf(line + n, sizeof line - (size_t)n, " %02x", code[i]);
    diag_printf("%s\n", line);
}

// ---- exception codes ----

static const struct {
    uint32_t code;
    const char* name;
    int exit_code;
} diag_exceptions[] = {
    {XSTATUS_BREAKPOINT, "breakpoint", 133},
    {XSTATUS_SINGLE_STEP, "single step", 133},
    {XSTATUS_ACCESS_VIOLATION, "access violation", 139},
    {XSTATUS_IN_PAGE_ERROR, "in-page error", 135},
    {XSTATUS_ILLEGAL_INSTRUCTION, "illegal instruction", 132},
    {XSTATUS_INTEGER_DIVIDE_BY_ZERO, "integer divide by zero", 136},
    {XSTATUS_INTEGER_OVERFLOW, "integer overflow", 136},
    {XSTATUS_PRIVILEGED_INSTRUCTION, "privileged instruction", 139},
    {XSTATUS_STACK_OVERFLOW, "stack overflow", 139},
};

const char* diag_exception_name(uint32_t code) {
    for (const auto& e : diag_exceptions)
        if (e.code == code) return e.name;
    return 0;
}

int diag_exit_code(uint32_t code) {
    for (const auto& e : diag_exceptions)
        if (e.code == code) return e.exit_code;
    return 0;
}

// ---- the fault handler ----

static volatile int diag_wbinvd_sites;
static volatile int diag_report_owner;   // thread id of the one thread that reports

static uint32_t diag_current_guest_thread_id(void) {
    guest_thread* t = krnl_current_thread();
    return t ? t->id : 0;
}

// The current guest thread's stack bottom (0 when this is no guest thread).
static uint32_t diag_current_guest_stack_bottom(void) {
    guest_thread* t = krnl_current_thread();
    return t ? t->stack_bottom : 0;
}

// WBINVD/INVD: the site becomes a two-byte no-operation, once. A second
// thread that faulted on the same site finds 66 90 and runs it.
static int diag_patch_cache_instruction(fault_info* info) {
    if (!info->privileged || info->eip >= GUEST_CODE_LIMIT || !mem_range_readable(info->eip, 2)) return 0;
    uint16_t* site = (uint16_t*)(uintptr_t)info->eip;
    uint16_t seen = __atomic_load_n(site, __ATOMIC_SEQ_CST);
    if (seen == 0x9066) return 1;
    if (seen != 0x090F && seen != 0x080F) return 0;
    int prot = 0;
    uint32_t start, end;
    if (!host_maps_query(info->eip, &start, &end, &prot, 0, 0) || !(prot & PROT_WRITE) || (end && info->eip + 1 >= end))
        return 0;
    if (!__atomic_compare_exchange_n(site, &seen, (uint16_t)0x9066, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        return seen == 0x9066;
    int n = __atomic_add_fetch(&diag_wbinvd_sites, 1, __ATOMIC_SEQ_CST);
    diag_printf("[diag] privileged WBINVD/INVD at %08x replaced by a nop (site %d)\n", info->eip, n);
    info->eip += 2;
    return 1;
}

int diag_fault_handler(fault_info* info) {
    if (diag_patch_cache_instruction(info)) return 1;
    // One report: a second faulting thread waits for the first to end the process.
    int self = (int)host_current_thread_handle();
    int owner = __sync_val_compare_and_swap(&diag_report_owner, 0, self);
    if (owner != 0 && owner != self)
        for (;;) pause();

    diag_printf("\n=== FAULT: %s %d (%s) code %d in guest thread t%u ===\n", "exception", (int)info->exception_code,
                info->exception_name ? info->exception_name : "?", (int)info->access_kind, info->thread_id);
    diag_print_eip(info->eip);
    diag_printf("fault address %08x%s\n", info->fault_address,
                info->fault_address >= 0xFD000000 ? "  (hardware MMIO range: NV2A 0xFD000000+, APU/ACI/USB 0xFE800000+)" : "");
    char page[512];
    host_describe_address(info->fault_address, page, sizeof page);
    diag_printf("fault page: %s\n", page);
    diag_printf("eax=%08x ebx=%08x ecx=%08x edx=%08x esi=%08x edi=%08x ebp=%08x esp=%08x\n", info->eax, info->ebx,
                info->ecx, info->edx, info->esi, info->edi, info->ebp, info->esp);
    diag_print_code(info->eip);
    diag_dump_stack(info->esp, 40);
    diag_backtrace(info->ebp);
    krnl_dump_recent_calls(16);
    if (diag_audio_report) diag_audio_report();
    if (diag_d3d_report) diag_d3d_report();
    return 0;
}

// What the host's fault path cannot know: a stack overflow (a page fault in
// the guard page below the guest thread's stack), a WBINVD/INVD site that
// another thread patched after this thread faulted on it, where a
// breakpoint is reported, the exception's name and the thread.
static void diag_refine(fault_info* info) {
    uint32_t bottom = diag_current_guest_stack_bottom();
    if (info->exception_code == XSTATUS_ACCESS_VIOLATION && bottom && info->fault_address < bottom &&
        info->fault_address >= bottom - 0x1000)
        info->exception_code = XSTATUS_STACK_OVERFLOW;
    if (info->exception_code == XSTATUS_ACCESS_VIOLATION && info->fault_address == 0xFFFFFFFFu &&
        mem_range_readable(info->eip, 2) && *(const uint16_t*)guest_ptr(info->eip) == 0x9066)
        info->exception_code = XSTATUS_PRIVILEGED_INSTRUCTION;
    info->privileged = info->exception_code == XSTATUS_PRIVILEGED_INSTRUCTION;
    if (info->exception_code == XSTATUS_BREAKPOINT) {
        // int3 leaves EIP after itself; the exception is reported at it
        if (mem_range_readable(info->eip - 1, 1) && *(const uint8_t*)guest_ptr(info->eip - 1) == 0xCC) info->eip -= 1;
        else if (mem_range_readable(info->eip - 2, 2) && *(const uint16_t*)guest_ptr(info->eip - 2) == 0x03CD) info->eip -= 2;
        info->fault_address = info->eip;
    }
    info->exception_name = diag_exception_name(info->exception_code);
    info->thread_id = diag_current_guest_thread_id();
}

// The host's fault path hands every fault in scope here: a code outside the
// table goes back to the report of last resort; the handler's 0 ends the
// process at once with the table's exit code.
static int diag_on_fault(fault_info* info) {
    diag_refine(info);
    if (!info->exception_name) return 0;
    if (diag_fault_handler(info)) return 1;
    log_exit_now(diag_exit_code(info->exception_code));
}

// What the host's report of last resort adds: the kernel calls that led there.
static void diag_unhandled_report(void) { krnl_dump_recent_calls(16); }

// ---- the sample report ----

enum { DIAG_SAMPLE_STACK_WORDS = 512 };

// The report of a sampled thread (the watchdog).
static void diag_sample_handler(const fault_info* info) {
    log_printf("--- sample t%u ---\n", info->thread_id);
    diag_print_eip(info->eip);
    diag_print_code(info->eip);
    log_printf("eax=%08x ecx=%08x edx=%08x esi=%08x edi=%08x\n", info->eax, info->ecx, info->edx, info->esi, info->edi);
    diag_backtrace(info->ebp);
    if (info->eip < GUEST_CODE_LIMIT) {
        log_printf("code-like stack values:\n");
        for (uint32_t i = 0; i < DIAG_SAMPLE_STACK_WORDS; i++) {
            uint32_t at = info->esp + i * 4;
            if (!mem_range_readable(at, 4)) break;
            uint32_t v = guest_read32(at);
            if (v < GUEST_CODE_START || v >= GUEST_CODE_END) continue;
            uint32_t off;
            const char* sym = diag_near_symbol(v, &off);
            if (sym) log_printf("  [esp+%03x] %08x  %s+0x%x\n", i * 4, v, sym, off);
        }
    }
}

void diag_install_handlers(void) {
    host_install_fault_handlers(diag_on_fault, diag_sample_handler);
    host_set_unhandled_report(diag_unhandled_report);
}

// ---- reach probes and skips ----

diag_reach_probe diag_reach_probes[DIAG_MAX_REACH_PROBES];
int diag_reach_probe_count;

int diag_reach_probe_add(uint32_t address, const char* name) {
    if (diag_reach_probe_count >= DIAG_MAX_REACH_PROBES) return -1;
    diag_reach_probes[diag_reach_probe_count].address = address;
    diag_reach_probes[diag_reach_probe_count].name = name;
    return diag_reach_probe_count++;
}

extern "C" void diag_reach_probe_hit(uint32_t id, uint32_t caller) {
    const diag_reach_probe* p = id < (uint32_t)diag_reach_probe_count ? &diag_reach_probes[id] : 0;
    uint32_t at = 0;
    const char* name = diag_symbol_at(caller, &at);
    log_printf("POC SUCCESS: reached %s (%08x) from %08x (%s+0x%x) in t%u\n", p ? p->name : "?", p ? p->address : 0, caller,
               name ? name : "?", name ? caller - at : 0, diag_current_guest_thread_id());
    if (diag_audio_report) diag_audio_report();
    log_exit_now(0);
}

static bool diag_resolve(const char* text, uint32_t* address) {
    if (text[0] == '0' && text[1] == 'x') {
        *address = (uint32_t)strtoul(text + 2, 0, 16);
        return true;
    }
    *address = (uint32_t)(uintptr_t)diag_symbol_lookup(text);
    return *address != 0;
}

int diag_install_hook(const char* target) {
    uint32_t address;
    if (!diag_resolve(target, &address)) {
        log_fprintf(stderr, "hook '%s': symbol not found (pass --symbols)\n", target);
        return 2;
    }
    if (!patch_writable(address, PATCH_JUMP_SIZE)) {
        log_fprintf(stderr, "hook '%s': %08x is not in guest memory\n", target, address);
        return 2;
    }
    int id = diag_reach_probe_add(address, target);
    uint8_t* stub = id < 0 ? 0 : (uint8_t*)host_alloc_executable(PATCH_STUB_SIZE);
    if (!stub) {
        log_fprintf(stderr, "hook '%s': no room for another probe\n", target);
        return 2;
    }
    memset(stub, 0xCC, PATCH_STUB_SIZE);
    patch_emit_jump(patch_emit_push(stub, (uint32_t)id), guest_address_of((const void*)gate_reach_probe));
    patch_jump(address, guest_address_of(stub), 0, 0);
    log_printf("[load] hook %s at %08x\n", target, address);
    return 0;
}

int diag_apply_skip(const char* spec) {
    char text[256];
    snprintf(text, sizeof text, "%s", spec);
    char* first = strchr(text, ':');
    char* second = first ? strchr(first + 1, ':') : 0;
    if (first) *first = 0;
    if (second) *second = 0;
    int pop_bytes = first ? atoi(first + 1) : 0;
    uint32_t ret = second ? (uint32_t)strtoul(second + 1, 0, 0) : 0;
    uint32_t address;
    if (!diag_resolve(text, &address)) {
        log_fprintf(stderr, "skip '%s': symbol not found\n", text);
        return 2;
    }
    if (!patch_writable(address, 8)) {
        log_fprintf(stderr, "skip '%s': %08x is not in guest memory\n", text, address);
        return 2;
    }
    uint8_t code[8];
    patch_emit_ret(patch_emit_mov_eax(code, ret), (uint16_t)pop_bytes);
    patch_replace(address, 0, code, sizeof code);
    log_printf("[load] skip %s at %08x (returns %x, pops %d bytes)\n", text, address, ret, pop_bytes);
    return 0;
}

int diag_install_hooks(void) {
    const run_options* o = options_get();
    if (o->symbols && o->hook_count == 0 && o->no_hle_d3d) return diag_install_hook("D3D8__Direct3D_CreateDevice");
    for (int i = 0; i < o->hook_count; i++) {
        int rc = diag_install_hook(o->hook[i]);
        if (rc) return rc;
    }
    return 0;
}

int diag_apply_skips(bool xinitdevices_replaced) {
    const run_options* o = options_get();
    const char* skips[OPTIONS_MAX_SKIPS + 1];
    int n = 0;
    for (int i = 0; i < o->skip_count && i < OPTIONS_MAX_SKIPS; i++) skips[n++] = o->skip[i];
    if (o->symbols && !o->no_default_skips && o->skip_count < OPTIONS_MAX_SKIPS && !xinitdevices_replaced)
        skips[n++] = "XAPILIB__XInitDevices:8";
    for (int i = 0; i < n; i++) {
        int rc = diag_apply_skip(skips[i]);
        if (rc) return rc;
    }
    return 0;
}
