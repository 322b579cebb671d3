// Diagnostics: symbols, stack reports, the fault handler, reach probes, skips.
#include "core/diag.h"

#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "core/log.h"
#include "core/options.h"
#include "core/options.h"
#include "kernel/kernel.h"
#include "kernel/memory.h"
#include "kernel/thread.h"

// Reports of other components, present once they are built.
void audio_hook_report(void) __attribute__((weak));
void d3d_report(void) __attribute__((weak));
// Undefined weak functions have a null address, so diag_apply_skips tests this one before it calls
// it, as the fault report does with the two report functions.
bool xapi_hook_is_replaced(const char* name) __attribute__((weak));
extern "C" void gate_reach_probe(void);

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
    // A text that reaches or passes the buffer size is cut: n of 1024 or more writes 1023 bytes,
    // so the terminator never goes into the log.
    log_write(0, buffer, (size_t)n < sizeof buffer ? (size_t)n : sizeof buffer - 1);
}

// ---- symbols ----

diag_symbol* diag_symbols;
// Between loads the first diag_symbol_count entries are sorted by address; the binary search in
// diag_symbol_at depends on it.
int diag_symbol_count;
static int diag_symbol_capacity;

static int diag_symbol_order(const void* a, const void* b) {
    const diag_symbol* x = (const diag_symbol*)a;
    const diag_symbol* y = (const diag_symbol*)b;
    // Compared, not subtracted: the difference of two 32-bit addresses does not always fit the int
    // that qsort expects.
    if (x->address != y->address) return x->address < y->address ? -1 : 1;
    // equal addresses keep the file's order
    return x->name < y->name ? -1 : x->name > y->name ? 1 : 0;
}

// Returns the number of symbols added, or -1 when the file cannot be opened. May be called for
// several files; each adds to the same table. The text block is never freed after success, because
// the table's names point into it.
int diag_load_symbols(const char* path) {
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    char line[512];
    char name[400];
    unsigned address;
    // names are kept in one growing block so that their order is the file's
    size_t text_size = 0, text_capacity = 0;
    char* text = 0;
    // Offsets instead of pointers, since realloc may move the text block while lines are still
    // being read.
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
            // The buffer is full without a newline, so the next character decides. A newline or
            // the end of the file means the line had exactly 511 characters and is complete;
            // anything else means it goes on, and the rest is read away so that it is not taken
            // for a line of its own.
            if (c != EOF && c != '\n') {
                while ((c = fgetc(f)) != EOF && c != '\n') {
                }
                continue;
            }
        }
        // At most 399 characters and the terminator fit name; a longer name fails to match the " =
        // " and the line is skipped. %x takes the address with or without 0x. Since addresses up
        // to 0xFFFF are dropped, no stored symbol has address 0, and a null from
        // diag_symbol_lookup can only mean "not found".
        if (sscanf(line, "%399s = %x", name, &address) != 2 || address <= 0xFFFF) continue;
        size_t n = strlen(name) + 1;
        if (text_size + n > text_capacity) {
            size_t cap = text_capacity ? text_capacity * 2 : 65536;
            while (cap < text_size + n) cap *= 2;
            char* t = (char*)realloc(text, cap);
            // Out of memory ends the reading but not the load: the old block is still valid, and
            // the symbols collected so far go into the table.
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
        // A failed realloc leaves the old table in place, so symbols of earlier files stay usable;
        // only this file's are dropped.
        if (!s) {
            free(found);
            free(text);
            return 0;
        }
        diag_symbols = s;
        diag_symbol_capacity = cap;
    }
    // The text block has its final place now, so offsets can become pointers.
    for (int i = 0; i < count; i++) {
        diag_symbols[diag_symbol_count + i].address = found[i].address;
        diag_symbols[diag_symbol_count + i].name = text + found[i].name_offset;
    }
    free(found);
    diag_symbol_count += count;
    // The whole table is sorted again, since the addresses of a second file may fall between those
    // of the first.
    qsort(diag_symbols, (size_t)diag_symbol_count, sizeof *diag_symbols, diag_symbol_order);
    return count;
}

// A linear search, as the table is ordered by address and not by name. When a name occurs more
// than once, the one with the lowest address wins.
void* diag_symbol_lookup(const char* name) {
    for (int i = 0; i < diag_symbol_count; i++)
        if (strcmp(diag_symbols[i].name, name) == 0) return (void*)(uintptr_t)diag_symbols[i].address;
    return 0;
}

// Finds the nearest symbol at or below the address, however far away. With symbols at 0x11000 and
// 0x12000, address 0x11010 narrows lo and hi to 1, and entry 0 is the answer. Of several symbols
// at one address the last in table order is returned.
const char* diag_symbol_at(uint32_t address, uint32_t* symbol_address) {
    int lo = 0, hi = diag_symbol_count;   // first symbol above the address
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (diag_symbols[mid].address <= address) lo = mid + 1;
        else hi = mid;
    }
    // Empty table, or an address below the first symbol; *symbol_address is then left as it was.
    if (lo == 0) return 0;
    if (symbol_address) *symbol_address = diag_symbols[lo - 1].address;
    return diag_symbols[lo - 1].name;
}

// Name and offset when a symbol lies at most 0xFFFF below the address.
static const char* diag_near_symbol(uint32_t address, uint32_t* offset) {
    uint32_t at;
    const char* name = diag_symbol_at(address, &at);
    // *offset is written only on success, so callers may use it only when a name came back.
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
        // The first test catches an address that wrapped past 4 GB. Each word is checked before it
        // is read, so a bad esp or the end of the stack just ends the dump.
        if (at < words || !diag_word_readable(at)) break;
        uint32_t value = *(const uint32_t*)(uintptr_t)at;
        uint32_t offset;
        const char* name = (value >= 0x11000 && value <= 0x35CFFF) ? diag_near_symbol(value, &offset) : 0;
        if (name) diag_printf("  [esp+%02x] %08x  %s+0x%x\n", 4 * i, value, name, offset);
        else diag_printf("  [esp+%02x] %08x\n", 4 * i, value);
    }
}

// Walks the chain of saved frame pointers: the word at ebp is the caller's ebp, the one at ebp + 4
// the return address. Code that uses ebp for something else breaks the chain, and the walk stops
// at the first implausible link.
void diag_backtrace(uint32_t ebp) {
    diag_printf("ebp backtrace:\n");
    if (ebp == 0 || (ebp & 3)) return;
    for (int frame = 0; frame < 24; frame++) {
        // Above 0xFFFFFFF8 the eight bytes of the frame would wrap around to address 0.
        if (ebp > 0xFFFFFFF8 || !diag_word_readable(ebp) || !diag_word_readable(ebp + 4)) break;
        uint32_t next = *(const uint32_t*)(uintptr_t)ebp;
        uint32_t ret = *(const uint32_t*)(uintptr_t)(ebp + 4);
        uint32_t offset;
        const char* name = (ret >= 0x11000 && ret <= 0x5FFFFFFF) ? diag_near_symbol(ret, &offset) : 0;
        if (name) diag_printf("  #%d %08x  %s+0x%x\n", frame, ret, name, offset);
        else diag_printf("  #%d %08x\n", frame, ret);
        // The stack grows down, so a caller's frame must lie higher. Demanding this also ends the
        // walk at a saved ebp of 0 and keeps a damaged chain from looping.
        if (next <= ebp || (next & 3)) break;
        ebp = next;
    }
}

// ---- exception codes ----

static const struct {
    uint32_t code;
    const char* name;
    // 128 plus the signal number, as a shell reports a process killed by a signal: 139 is SIGSEGV
    // (11), 136 SIGFPE (8), 133 SIGTRAP (5).
    int exit_code;
} diag_exceptions[] = {
    {0x80000003, "breakpoint", 133},
    {0x80000004, "single step", 133},
    {0xC0000005, "access violation", 139},
    {0xC0000006, "in-page error", 135},
    {0xC000001D, "illegal instruction", 132},
    {0xC0000094, "integer divide by zero", 136},
    {0xC0000095, "integer overflow", 136},
    {0xC0000096, "privileged instruction", 139},
    {0xC00000FD, "stack overflow", 139},
};

// The table also decides which faults are handled at all: diag_fault_from_signal refuses a code
// that has no name here.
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
// 0 until a thread claims the report by compare-and-swap; never reset, since the report ends with
// the process.
static volatile int diag_report_owner;   // thread id of the one thread that reports

static uint32_t diag_tid(void) { return (uint32_t)syscall(SYS_gettid); }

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
    // Returns 1 when the thread can go on at info->eip, 0 when the fault has to be reported.
    if (!info->privileged || info->eip >= 0x60000000 || !mem_range_readable(info->eip, 2)) return 0;
    uint16_t* site = (uint16_t*)(uintptr_t)info->eip;
    // Both bytes are read as one little-endian word: 0F 09 (WBINVD) gives 0x090F, 0F 08 (INVD)
    // 0x080F and the no-operation 66 90 gives 0x9066.
    uint16_t seen = __atomic_load_n(site, __ATOMIC_SEQ_CST);
    if (seen == 0x9066) return 1;
    if (seen != 0x090F && seen != 0x080F) return 0;
    int prot = 0;
    uint32_t start, end;
    // The store below would itself fault on a read-only page, inside the handler. The last test
    // makes sure that the second byte belongs to the same mapping.
    if (!host_maps_query(info->eip, &start, &end, &prot, 0, 0) || !(prot & PROT_WRITE) || (end && info->eip + 1 >= end))
        return 0;
    // Both bytes change in one atomic step, so no thread can run a half-written instruction. On
    // failure seen holds what is there now; if that is the no-operation, another thread was faster
    // and this one simply retries the site.
    if (!__atomic_compare_exchange_n(site, &seen, (uint16_t)0x9066, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        return seen == 0x9066;
    int n = __atomic_add_fetch(&diag_wbinvd_sites, 1, __ATOMIC_SEQ_CST);
    diag_printf("[diag] privileged WBINVD/INVD at %08x replaced by a nop (site %d)\n", info->eip, n);
    info->eip += 2;
    return 1;
}

// Returns 1 when the instruction was patched and the thread may resume, 0 once the report is
// written; diag_on_fault then ends the process.
int diag_fault_handler(fault_info* info) {
    if (diag_patch_cache_instruction(info)) return 1;
    // One report: a second faulting thread waits for the first to end the process.
    int self = (int)diag_tid();
    // The swap returns the previous owner: 0 means this thread has just claimed the report, its
    // own id that it already had it. Any other value sends the thread into the endless pause.
    int owner = __sync_val_compare_and_swap(&diag_report_owner, 0, self);
    if (owner != 0 && owner != self)
        for (;;) pause();

    // The code is printed as a signed decimal: 0xC0000005 appears as -1073741819.
    diag_printf("\n=== FAULT: %s %d (%s) code %d in guest thread t%u ===\n", "exception", (int)info->exception_code,
                info->exception_name ? info->exception_name : "?", (int)info->access_kind, info->thread_id);
    uint32_t at = 0;
    const char* name = diag_symbol_at(info->eip, &at);
    diag_printf("%s %08x  %s+0x%x\n", "EIP  ", info->eip, name ? name : "?", name ? info->eip - at : 0);
    diag_printf("fault address %08x%s\n", info->fault_address,
                info->fault_address >= 0xFD000000 ? "  (hardware MMIO range: NV2A 0xFD000000+, APU/ACI/USB 0xFE800000+)" : "");
    char page[512];
    host_describe_address(info->fault_address, page, sizeof page);
    diag_printf("fault page: %s\n", page);
    diag_printf("eax=%08x ebx=%08x ecx=%08x edx=%08x esi=%08x edi=%08x ebp=%08x esp=%08x\n", info->eax, info->ebx,
                info->ecx, info->edx, info->esi, info->edi, info->ebp, info->esp);
    if (mem_range_readable(info->eip, 16)) {
        // Twelve characters of heading, 16 times three for the bytes and the terminator make 61,
        // which fits the 64.
        char line[16 * 3 + 16];
        int n = snprintf(line, sizeof line, "code at EIP:");
        const uint8_t* code = (const uint8_t*)(uintptr_t)info->eip;
        for (int i = 0; i < 16; i++) n += snprintf(line + n, sizeof line - (size_t)n, " %02x", code[i]);
        diag_printf("%s\n", line);
    }
    diag_dump_stack(info->esp, 40);
    diag_backtrace(info->ebp);
    krnl_dump_recent_calls(16);
    if (audio_hook_report) audio_hook_report();
    if (d3d_report) d3d_report();
    return 0;
}

// Fills the exception code, its parameters and the exception address from
// the signal. Returns false for a fault the table does not cover.
static bool diag_fault_from_signal(int sig, const siginfo_t* si, const ucontext_t* uc, fault_info* info) {
    const greg_t* g = uc->uc_mcontext.gregs;
    // The processor's exception vector: 13 is a general-protection fault, 14 a page fault. Both
    // can arrive as SIGSEGV, and only the second has a meaningful address.
    int trap = (int)g[REG_TRAPNO];
    info->eip = (uint32_t)g[REG_EIP];
    info->esp = (uint32_t)g[REG_ESP];
    info->ebp = (uint32_t)g[REG_EBP];
    info->eax = (uint32_t)g[REG_EAX];
    info->ebx = (uint32_t)g[REG_EBX];
    info->ecx = (uint32_t)g[REG_ECX];
    info->edx = (uint32_t)g[REG_EDX];
    info->esi = (uint32_t)g[REG_ESI];
    info->edi = (uint32_t)g[REG_EDI];
    info->access_kind = 0;
    info->privileged = 0;
    info->exception_code = host_exception_code(sig, si, uc);
    // The default for faults that concern the instruction itself; the memory faults below replace
    // it.
    info->fault_address = info->eip;
    // A WBINVD/INVD site that another thread patched after this thread faulted on it.
    if (sig == SIGSEGV && si->si_code == SI_KERNEL && trap == 13 && mem_range_readable(info->eip, 2) &&
        *(const uint16_t*)(uintptr_t)info->eip == 0x9066)
        info->exception_code = 0xC0000096;
    switch (info->exception_code) {
    case 0xC0000005:
    case 0xC0000006:
        if ((sig == SIGSEGV || sig == SIGBUS) && trap == 14) {
            // a page fault: its error code tells read, write and execute
            uint32_t err = (uint32_t)g[REG_ERR];
            // Bit 4 of the error code marks an instruction fetch, bit 1 a write. The results
            // follow the Windows convention: 0 read, 1 write, 8 execute. An error code of 6, a
            // user-mode write to an absent page, gives 1.
            info->access_kind = (err & 0x10) ? 8 : (err & 2) ? 1 : 0;
            info->fault_address = (uint32_t)(uintptr_t)si->si_addr;
            // A hit in the 4 KB just below the guest stack counts as a stack overflow: with the
            // bottom at 0x500000, addresses 0x4FF000 to 0x4FFFFF. Threads without a guest stack
            // have bottom 0 and keep the access violation.
            uint32_t bottom = sig == SIGSEGV ? diag_current_guest_stack_bottom() : 0;
            if (bottom && info->fault_address < bottom && info->fault_address >= bottom - 0x1000)
                info->exception_code = 0xC00000FD;
        } else if (sig == SIGBUS) {
            info->fault_address = (uint32_t)(uintptr_t)si->si_addr;
        } else {
            // a general-protection fault names no address
            info->fault_address = 0xFFFFFFFF;
        }
        break;
    case 0xC0000096:
        // Lets diag_patch_cache_instruction look at the site; without it the handler goes straight
        // to the report.
        info->privileged = 1;
        break;
    case 0x80000003:
        // int3 leaves EIP after itself; the exception is reported at it
        if (mem_range_readable(info->eip - 1, 1) && *(const uint8_t*)(uintptr_t)(info->eip - 1) == 0xCC) info->eip -= 1;
        else if (mem_range_readable(info->eip - 2, 2) && *(const uint16_t*)(uintptr_t)(info->eip - 2) == 0x03CD) info->eip -= 2;
        // Taken again because EIP may just have moved: an int3 at 0x12000 traps with EIP 0x12001,
        // and both values become 0x12000.
        info->fault_address = info->eip;
        break;
    }
    info->exception_name = diag_exception_name(info->exception_code);
    info->thread_id = diag_current_guest_thread_id();
    return info->exception_name != 0;
}

// The runtime library and the game program are noted at start by the log;
// anything else with a file behind it is another library.
static bool diag_in_scope(uint32_t eip) {
    // True means that the fault is reported here, false that it goes to host_unhandled_fault.
    // Guest code in the low range needs no lookup.
    if (eip >= 0x10000 && eip < 0x1000000) return true;
    uint32_t offset;
    const char* module = host_module_of(eip, &offset);
    if (module[0] != '?') return true;
    char path[64];
    int prot;
    uint32_t start, end;
    // No mapping at all, as after a jump through a wild pointer: still reported here. Below, a
    // path that starts with '/' is a mapped file, hence another library; anonymous memory and
    // names such as [heap] stay in scope.
    if (!host_maps_query(eip, &start, &end, &prot, path, sizeof path)) return true;
    return path[0] != '/';
}

static void diag_on_fault(int sig, siginfo_t* si, void* context) {
    ucontext_t* uc = (ucontext_t*)context;
    fault_info info;
    // The scope test takes EIP from the context, not from info, where a breakpoint may have moved
    // it back. The code below needs a filled info, so it relies on host_unhandled_fault not
    // returning.
    if (!uc || !diag_fault_from_signal(sig, si, uc, &info) || !diag_in_scope((uint32_t)uc->uc_mcontext.gregs[REG_EIP]))
        host_unhandled_fault(sig, si, context);
    if (diag_fault_handler(&info)) {
        // Only EIP is carried back; changes to the other registers in info would have no effect on
        // the resumed thread.
        uc->uc_mcontext.gregs[REG_EIP] = (greg_t)info.eip;
        return;
    }
    // _exit runs no exit handlers and flushes no stdio buffers, so the log is brought to disk and
    // the hook called by hand first.
    if (log_file_handle >= 0) fdatasync(log_file_handle);
    host_pre_exit_hook();
    _exit(diag_exit_code(info.exception_code));
}

void diag_install_handlers(void) {
    struct sigaction sa = {};
    // SA_ONSTACK runs the handler on the thread's alternate signal stack, if it has set one up;
    // after a stack overflow there is no room left on the normal one.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sa.sa_sigaction = diag_on_fault;
    // A fault while the handler runs finds its signal blocked: the kernel then
    // ends the process at once.
    sigemptyset(&sa.sa_mask);
    const int faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
    for (int s : faults) sigaddset(&sa.sa_mask, s);
    // A second loop, because sigaction copies the mask: it has to hold all five signals before the
    // first handler is installed.
    for (int s : faults) sigaction(s, &sa, 0);
}

// ---- reach probes and skips ----

diag_reach_probe diag_reach_probes[DIAG_MAX_REACH_PROBES];
int diag_reach_probe_count;

// Returns the probe's index, which its stub later hands back as the id, or -1 when the table is
// full. The name is not copied and must live as long as the probe.
int diag_reach_probe_add(uint32_t address, const char* name) {
    if (diag_reach_probe_count >= DIAG_MAX_REACH_PROBES) return -1;
    diag_reach_probes[diag_reach_probe_count].address = address;
    diag_reach_probes[diag_reach_probe_count].name = name;
    return diag_reach_probe_count++;
}

extern "C" void diag_reach_probe_hit(uint32_t id, uint32_t caller) {
    // An id outside the table still gives a report, with "?" and address 0.
    const diag_reach_probe* p = id < (uint32_t)diag_reach_probe_count ? &diag_reach_probes[id] : 0;
    uint32_t at = 0;
    const char* name = diag_symbol_at(caller, &at);
    log_printf("POC SUCCESS: reached %s (%08x) from %08x (%s+0x%x) in t%u\n", p ? p->name : "?", p ? p->address : 0, caller,
               name ? name : "?", name ? caller - at : 0, diag_current_guest_thread_id());
    if (audio_hook_report) audio_hook_report();
    log_exit_now(0);
}

// A patch target must lie in guest memory the runtime mapped.
static bool diag_patchable(uint32_t address, uint32_t size) {
    // The first test keeps address + size from wrapping. Looking at the first and the last byte is
    // enough, since the 5 or 8 bytes of a patch touch at most two pages.
    return address <= 0xFFFFFFFF - size && mem_mapped_bit(address) && mem_mapped_bit(address + size - 1);
}

// memcpy because the operands lie at odd offsets in the code; x86 stores them little-endian, as
// the host does.
static void diag_put_u32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

static bool diag_resolve(const char* text, uint32_t* address) {
    if (text[0] == '0' && text[1] == 'x') {
        *address = (uint32_t)strtoul(text + 2, 0, 16);
        // A hexadecimal address is accepted as it is, even 0; whether it can be patched is for
        // diag_patchable to say.
        return true;
    }
    *address = (uint32_t)(uintptr_t)diag_symbol_lookup(text);
    return *address != 0;
}

// Returns 0, or 2 after a message. The target's first five bytes are overwritten and not saved, so
// the hooked function cannot be continued after the probe.
int diag_install_hook(const char* target) {
    uint32_t address;
    if (!diag_resolve(target, &address)) {
        log_fprintf(stderr, "hook '%s': symbol not found (pass --symbols)\n", target);
        return 2;
    }
    if (!diag_patchable(address, 5)) {
        log_fprintf(stderr, "hook '%s': %08x is not in guest memory\n", target, address);
        return 2;
    }
    int id = diag_reach_probe_add(address, target);
    uint8_t* stub = id < 0 ? 0 : (uint8_t*)host_alloc_executable(16);
    if (!stub) {
        log_fprintf(stderr, "hook '%s': no room for another probe\n", target);
        return 2;
    }
    // The stub uses 10 of the 16 bytes; the rest stay int3, which traps if it is ever run.
    memset(stub, 0xCC, 16);
    stub[0] = 0x68;   // push id
    diag_put_u32(stub + 1, (uint32_t)id);
    stub[5] = 0xE9;   // jmp gate_reach_probe
    // A near jump counts from the end of its own instruction: it starts at stub + 5 and is 5 bytes
    // long, hence stub + 10. Unsigned wrap-around takes care of targets that lie lower.
    diag_put_u32(stub + 6, (uint32_t)(uintptr_t)gate_reach_probe - ((uint32_t)(uintptr_t)stub + 10));
    uint8_t* code = (uint8_t*)(uintptr_t)address;
    uint8_t jump[5];
    jump[0] = 0xE9;
    // For a target at 0x12000 and a stub at 0x70000000 this is 0x70000000 - 0x12005 = 0x6FFEDFFB.
    diag_put_u32(jump + 1, (uint32_t)(uintptr_t)stub - (address + 5));
    memcpy(code, jump, 5);
    log_printf("[load] hook %s at %08x\n", target, address);
    return 0;
}

// The form is TARGET[:POPBYTES[:RET]], missing numbers being 0. The function is turned into one
// that returns RET at once. "Foo:4:0x10" pops 4 bytes and returns 16.
int diag_apply_skip(const char* spec) {
    char text[256];
    snprintf(text, sizeof text, "%s", spec);
    char* first = strchr(text, ':');
    char* second = first ? strchr(first + 1, ':') : 0;
    if (first) *first = 0;
    if (second) *second = 0;
    int pop_bytes = first ? atoi(first + 1) : 0;
    // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0; the pop count goes
    // through atoi and is decimal only.
    uint32_t ret = second ? (uint32_t)strtoul(second + 1, 0, 0) : 0;
    uint32_t address;
    if (!diag_resolve(text, &address)) {
        log_fprintf(stderr, "skip '%s': symbol not found\n", text);
        return 2;
    }
    if (!diag_patchable(address, 8)) {
        log_fprintf(stderr, "skip '%s': %08x is not in guest memory\n", text, address);
        return 2;
    }
    uint8_t code[8];
    code[0] = 0xB8;   // mov eax, RET
    diag_put_u32(code + 1, ret);
    // The count must equal the argument bytes the function itself removes, or the caller's stack
    // is off after the call. For ":8" the patch is B8 00 00 00 00 C2 08 00; a count of 0 acts as a
    // plain ret.
    code[5] = 0xC2;   // ret POPBYTES
    uint16_t pop = (uint16_t)pop_bytes;
    memcpy(code + 6, &pop, 2);
    memcpy((void*)(uintptr_t)address, code, 8);
    log_printf("[load] skip %s at %08x (returns %x, pops %d bytes)\n", text, address, ret, pop_bytes);
    return 0;
}

int diag_install_hooks(const run_options* o) {
    // The default probe, set only when no hook was named; it needs symbols, as its target is given
    // by name.
    if (o->symbols && o->hook_count == 0 && o->no_hle_d3d) return diag_install_hook("D3D8__Direct3D_CreateDevice");
    for (int i = 0; i < o->hook_count; i++) {
        int rc = diag_install_hook(o->hook[i]);
        if (rc) return rc;
    }
    return 0;
}

int diag_apply_skips(const run_options* o) {
    // One place more than the options can hold, for the default skip.
    const char* skips[OPTIONS_MAX_SKIPS + 1];
    int n = 0;
    for (int i = 0; i < o->skip_count && i < OPTIONS_MAX_SKIPS; i++) skips[n++] = o->skip[i];
    // The default needs symbols to be resolved and is left out when XInitDevices is already
    // replaced by a hook. It comes last, so it also overwrites a skip the user gave for the same
    // function, unless default skips are turned off.
    if (o->symbols && !o->no_default_skips && o->skip_count < OPTIONS_MAX_SKIPS &&
        !(xapi_hook_is_replaced && xapi_hook_is_replaced("XInitDevices")))
        skips[n++] = "XAPILIB__XInitDevices:8";
    for (int i = 0; i < n; i++) {
        int rc = diag_apply_skip(skips[i]);
        // The first failure ends the run through the list; patches already written stay in place.
        if (rc) return rc;
    }
    return 0;
}
