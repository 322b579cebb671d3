// The miscellaneous kernel exports: DbgPrint, the small helpers, the console
// settings export and the data exports.
#include "kernel/misc.h"

#include <stdint.h>
#include <string.h>

#include "core/guest.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/xstatus.h"
#include "kernel/console.h"
#include "kernel/dbgprint.h"
#include "kernel/dispatch.h"
#include "kernel/kernel.h"


// ---- kernel exports ----


// Xbox ANSI_STRING: length, maximum length, buffer.
struct xbox_ansi_string {
    // Both lengths count bytes; length leaves out the terminating NUL and maximum_length includes
    // it. The buffer is a 32-bit guest address, not a host pointer, which keeps the layout at 8
    // bytes.
    uint16_t length;
    uint16_t maximum_length;
    uint32_t buffer;
};


static uint64_t DbgBreakPoint(gate_frame*, uint32_t*) {
    krnl_trace_printf("[krnl] DbgBreakPoint ignored\n");
    return 0;
}

enum { DBG_STACK_DWORDS = 32 };

static uint64_t DbgPrint(gate_frame* frame, uint32_t* a) {
    // The variadic arguments follow the format on the guest stack; take what
    // is readable of them (the gate's copy holds only the first few).
    uint32_t args[DBG_STACK_DWORDS];
    uint32_t n = 0;
    // The variadic arguments start right after the format, which is argument 0.
    uint32_t base = (uint32_t)(uintptr_t)&frame->args[1];
    for (; n < DBG_STACK_DWORDS; n++) {
        uint32_t at = base + 4 * n;
        // Readability is tested at the first dword and again at each page start, since it can
        // change only there. From 0x1FF8 the tests fall on 0x1FF8 and 0x2000; if the second fails,
        // n stays 2. This relies on a dword-aligned stack, or the page start would be stepped
        // over.
        if (((at & 0xFFF) == 0 || n == 0) && !mem_is_readable(at)) break;
        args[n] = *(const uint32_t*)(uintptr_t)at;
    }
    char text[512];
    dbg_format(text, sizeof text, a[0], args, n);
    // The line is the text up to its first NUL (a %c of 0 puts one in): the
    // line break is judged there, not at the formatted length.
    size_t len = strlen(text);
    // The length is tested first, so that an empty text does not read the byte before the array;
    // it is logged as a bare line break.
    log_printf("[dbg] %s%s", text, len && text[len - 1] == '\n' ? "" : "\n");
    return 0;
}

// ExQueryNonVolatileSetting (index, type out, value, value length, result length out)
static uint64_t ExQueryNonVolatileSetting(gate_frame* frame, uint32_t* a) {
    uint32_t index = a[0];
    if (index == 0xFFFF) krnl_fatal(frame, "ExQueryNonVolatileSetting(XC_MAX_ALL) not implemented");
    // The type goes out before the buffer check, so a caller told that its buffer is too small
    // still gets it; the result length is written only on success.
    guest_write32(a[1], 4);   // REG_DWORD
    // A buffer that cannot take the whole length is one too small for it.
    if (a[3] < 4 || !mem_buffer_ok(a[2], a[3], true)) return XSTATUS_BUFFER_TOO_SMALL;
    // The whole buffer is cleared first, so a caller that passes more than 4 bytes finds zeros
    // after the dword, while the reported length stays 4.
    memset(guest_ptr(a[2]), 0, a[3]);
    *(uint32_t*)guest_ptr(a[2]) = console_setting(index);
    guest_write32(a[4], 4);
    return 0;
}

// The answer is fixed: FscSetCacheSize is bound to a shared stub and does not change it.
static uint64_t FscGetCacheSize(gate_frame*, uint32_t*) { return 16; }

// HalGetInterruptVector (level, IRQL out)
static uint64_t HalGetInterruptVector(gate_frame*, uint32_t* a) {
    // The IRQL written is 0 for every level, and the vector is the level plus 48, so level 3 gives
    // 51.
    guest_write8(a[1], 0);
    return a[0] + 48;
}

// HalReadWritePCISpace (bus, slot, register, buffer, length, write)
static uint64_t HalReadWritePCISpace(gate_frame* frame, uint32_t* a) {
    // Reads return zeros and writes are dropped; a null buffer or a zero length is skipped before
    // the buffer check.
    if (!(a[5] & 0xFF) && a[3] && a[4]) {   // BOOLEAN: the low byte
        krnl_require_buffer(frame, a[3], a[4], true);
        memset(guest_ptr(a[3]), 0, a[4]);
    }
    return 0;
}

static uint64_t HalReturnToFirmware(gate_frame* frame, uint32_t* a) {
    // krnl_fatal does not return, so no result is needed here; KeBugCheck ends the same way.
    krnl_fatal(frame, "HalReturnToFirmware(%u): title requested reboot/dashboard", a[0]);
}

static uint64_t KeBugCheck(gate_frame* frame, uint32_t* a) {
    krnl_fatal(frame, "KeBugCheck(%x)", a[0]);
}

// KeSynchronizeExecution (interrupt, routine, context)
static uint64_t KeSynchronizeExecution(gate_frame*, uint32_t* a) {
    // The interrupt in a[0] is not used and no lock is taken here. The context is copied to a
    // local because the call takes its arguments as an array, here of one; the routine's result
    // becomes the export's.
    uint32_t context = a[2];
    return krnl_call_on_stack(a[1], 0, 1, &context);
}

// RtlCompareMemory (source 1, source 2, length)
static uint64_t RtlCompareMemory(gate_frame*, uint32_t* a) {
    const uint8_t* p = (const uint8_t*)guest_ptr(a[0]);
    const uint8_t* q = (const uint8_t*)guest_ptr(a[1]);
    // The result is the number of equal leading bytes, so equal blocks give the full length:
    // "abcd" against "abXd" over 4 bytes gives 2.
    uint32_t i = 0;
    while (i < a[2] && p[i] == q[i]) i++;
    return i;
}

// RtlCompareMemoryUlong (buffer, length, pattern)
static uint64_t RtlCompareMemoryUlong(gate_frame*, uint32_t* a) {
    const uint32_t* p = (const uint32_t*)guest_ptr(a[0]);
    // The length is in bytes and the 1 to 3 left over are ignored: a length of 10 compares 2
    // dwords and returns at most 8.
    uint32_t n = a[1] / 4, i = 0;
    while (i < n && p[i] == a[2]) i++;
    return (uint64_t)i * 4;
}

// Orders two strings by unsigned byte values, returning negative, zero or positive. The stored
// lengths set the end, so a NUL inside is compared like any other byte.
static int misc_compare_strings(uint32_t s1, uint32_t s2, uint32_t fold) {
    const xbox_ansi_string* x = (const xbox_ansi_string*)guest_ptr(s1);
    const xbox_ansi_string* y = (const xbox_ansi_string*)guest_ptr(s2);
    const uint8_t* p = (const uint8_t*)guest_ptr(x->buffer);
    const uint8_t* q = (const uint8_t*)guest_ptr(y->buffer);
    uint32_t n = x->length < y->length ? x->length : y->length;
    for (uint32_t i = 0; i < n; i++) {
        int c = p[i], d = q[i];
        if (fold) {
            // Only ASCII letters fold, and to upper case, which also decides their order against
            // the characters between the two cases: 'a' becomes 65 and sorts before '_' at 95.
            if (c >= 'a' && c <= 'z') c -= 32;
            if (d >= 'a' && d <= 'z') d -= 32;
        }
        if (c != d) return c - d;
    }
    // With an equal common part the shorter string sorts first: "ab" against "abc" gives -1.
    return (int)x->length - (int)y->length;
}

// RtlCompareString (string 1, string 2, case-insensitive)
static uint64_t RtlCompareString(gate_frame*, uint32_t* a) {
    // The cast keeps a negative result to 32 bits: -1 is returned as 0xFFFFFFFF, without sign bits
    // in the upper half of the 64-bit value.
    return (uint32_t)misc_compare_strings(a[0], a[1], a[2] & 0xFF);
}

// RtlEqualString (string 1, string 2, case-insensitive)
static uint64_t RtlEqualString(gate_frame*, uint32_t* a) {
    const xbox_ansi_string* x = (const xbox_ansi_string*)guest_ptr(a[0]);
    const xbox_ansi_string* y = (const xbox_ansi_string*)guest_ptr(a[1]);
    // Strings of different lengths can never be equal, so this answers without reading their text.
    if (x->length != y->length) return 0;
    return misc_compare_strings(a[0], a[1], a[2] & 0xFF) == 0;
}

// RtlFillMemoryUlong (buffer, length, pattern)
static uint64_t RtlFillMemoryUlong(gate_frame*, uint32_t* a) {
    uint32_t* p = (uint32_t*)guest_ptr(a[0]);
    // Only whole dwords are written: a length of 10 fills 8 bytes and leaves the last 2 as they
    // were.
    for (uint32_t i = 0, n = a[1] / 4; i < n; i++) p[i] = a[2];
    return 0;
}

// RtlInitAnsiString (string, text)
static uint64_t RtlInitAnsiString(gate_frame*, uint32_t* a) {
    xbox_ansi_string* s = (xbox_ansi_string*)guest_ptr(a[0]);
    // The text is not copied: the string refers to the caller's memory, which must stay valid as
    // long as the string is used.
    s->buffer = a[1];
    if (!a[1]) {
        s->length = s->maximum_length = 0;
        return 0;
    }
    size_t n = strlen((const char*)guest_ptr(a[1]));
    if (n > 0xFFFE) n = 0xFFFE;   // the counts are 16 bits wide
    s->length = (uint16_t)n;
    // The cap above keeps this at 0xFFFF or less; without it a text of 0xFFFF bytes would give a
    // maximum length of 0.
    s->maximum_length = (uint16_t)(n + 1);
    return 0;
}

// Only the statuses listed are translated; another one, such as XSTATUS_INVALID_PARAMETER, gives
// 317. The mapping cannot be reversed, as two statuses share the code 2.
uint32_t misc_nt_status_to_dos_error(uint32_t status) {
    switch (status) {
    case XSTATUS_SUCCESS: return 0;
    case XSTATUS_TIMEOUT: return 1460;                   // ERROR_TIMEOUT
    case XSTATUS_NO_MORE_FILES: return 18;
    case XSTATUS_INVALID_HANDLE: return 6;
    case XSTATUS_NO_SUCH_FILE: return 2;
    case XSTATUS_OBJECT_NAME_NOT_FOUND: return 2;
    case XSTATUS_END_OF_FILE: return 38;                 // ERROR_HANDLE_EOF
    case XSTATUS_NO_MEMORY: return 8;
    case XSTATUS_ACCESS_DENIED: return 5;
    case XSTATUS_OBJECT_NAME_COLLISION: return 183;
    case XSTATUS_OBJECT_PATH_NOT_FOUND: return 3;
    default: return 317;                                 // ERROR_MR_MID_NOT_FOUND
    }
}

static uint64_t RtlNtStatusToDosError(gate_frame*, uint32_t* a) { return misc_nt_status_to_dos_error(a[0]); }

// XeLoadSection / XeUnloadSection (section record): its reference count is
// the dword at offset 24; every section is mapped from the start.
static uint64_t XeLoadSection(gate_frame*, uint32_t* a) {
    // The count is changed atomically because guest threads may load and unload the same section
    // at once.
    if (a[0]) __atomic_add_fetch((uint32_t*)guest_ptr(a[0] + 24), 1, __ATOMIC_SEQ_CST);
    return 0;
}

static uint64_t XeUnloadSection(gate_frame*, uint32_t* a) {
    if (!a[0]) return 0;
    uint32_t* count = (uint32_t*)guest_ptr(a[0] + 24);
    uint32_t v = __atomic_load_n(count, __ATOMIC_SEQ_CST);
    // The count stops at 0, where a plain decrement would wrap to 0xFFFFFFFF. A failed exchange
    // reloads v with the current count, so the empty body retries with the new value: of two
    // unloads racing on a count of 1, one stores 0 and the other sees 0 and stops.
    while (v > 0 && !__atomic_compare_exchange_n(count, &v, v - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
    return 0;
}

// ---- data exports ----

struct xbox_hardware_info {
    uint32_t flags;
    uint8_t gpu_revision;
    uint8_t mcp_revision;
    uint8_t reserved[2];
};

// The guest reaches these objects by address, so they have static storage and stay in place for
// the whole run.
alignas(16) static uint8_t misc_object_types[6][64];
alignas(16) static uint32_t misc_disk_cache_partition_count = 3;
alignas(16) static uint32_t misc_launch_data_page;
alignas(16) static xbox_hardware_info misc_hardware_info = {0, 0xD3, 0xD3, {0, 0}};
alignas(16) static uint16_t misc_krnl_version[4] = {1, 0, 5838, 1};
alignas(16) static uint8_t misc_hd_key[16];
alignas(16) static uint8_t misc_signature_key[16];
alignas(16) static uint8_t misc_alternate_signature_keys[16][16];
alignas(16) static uint32_t misc_boot_smc_video_mode;
alignas(16) static uint8_t misc_idex_channel_object[256];
static char misc_image_file_name_text[] = "\\Device\\CdRom0\\default.xbe";
alignas(16) static xbox_ansi_string misc_image_file_name;

// Binds the function ordinals to handlers and the data ordinals to the addresses of the static
// objects above. Ordinals whose call needs no work share the krnl_return_zero and krnl_return_true
// handlers.
void misc_register_exports(void) {
    static const struct {
        uint32_t ordinal;
        krnl_handler handler;
    } handlers[] = {
        {1, krnl_return_zero},    // AvGetSavedDataAddress
        {2, krnl_return_zero},    // AvSendTVEncoderOption
        {3, krnl_return_zero},    // AvSetDisplayMode
        {4, krnl_return_zero},    // AvSetSavedDataAddress
        {5, DbgBreakPoint},
        {8, DbgPrint},
        {24, ExQueryNonVolatileSetting},
        {35, FscGetCacheSize},
        {37, krnl_return_zero},   // FscSetCacheSize
        {44, HalGetInterruptVector},
        {46, HalReadWritePCISpace},
        {47, krnl_return_zero},   // HalRegisterShutdownNotification
        {49, HalReturnToFirmware},
        {95, KeBugCheck},
        {98, krnl_return_true},   // KeConnectInterrupt
        {100, krnl_return_true},  // KeDisconnectInterrupt
        {109, krnl_return_zero},  // KeInitializeInterrupt
        {139, krnl_return_zero},  // KeRestoreFloatingPointState
        {142, krnl_return_zero},  // KeSaveFloatingPointState
        {153, KeSynchronizeExecution},
        {268, RtlCompareMemory},
        {269, RtlCompareMemoryUlong},
        {270, RtlCompareString},
        {279, RtlEqualString},
        {285, RtlFillMemoryUlong},
        {289, RtlInitAnsiString},
        {301, RtlNtStatusToDosError},
        {327, XeLoadSection},
        {328, XeUnloadSection},
    };
    for (const auto& h : handlers) krnl_register_handler(h.ordinal, h.handler);

    // The string is filled in here because its buffer needs a guest address obtained at run time.
    // The path has 26 characters, so length is 26 and maximum_length 27.
    misc_image_file_name.length = (uint16_t)(sizeof misc_image_file_name_text - 1);
    misc_image_file_name.maximum_length = (uint16_t)sizeof misc_image_file_name_text;
    misc_image_file_name.buffer = guest_address_of(misc_image_file_name_text);

    // Ordinals and blocks pair up by position, 16 with block 0 and 259 with block 5, so each
    // object type has an address of its own.
    static const uint32_t object_type_ordinals[6] = {16, 22, 30, 31, 71, 259};
    for (int i = 0; i < 6; i++) krnl_register_data_export(object_type_ordinals[i], guest_address_of(misc_object_types[i]));
    // What is registered is the variable's address, not its value.
    krnl_register_data_export(40, guest_address_of(&misc_disk_cache_partition_count));
    krnl_register_data_export(164, guest_address_of(&misc_launch_data_page));
    krnl_register_data_export(322, guest_address_of(&misc_hardware_info));
    krnl_register_data_export(323, guest_address_of(misc_hd_key));
    krnl_register_data_export(324, guest_address_of(misc_krnl_version));
    krnl_register_data_export(325, guest_address_of(misc_signature_key));
    krnl_register_data_export(326, guest_address_of(&misc_image_file_name));
    krnl_register_data_export(354, guest_address_of(misc_alternate_signature_keys));
    krnl_register_data_export(356, guest_address_of(&misc_boot_smc_video_mode));
    krnl_register_data_export(357, guest_address_of(misc_idex_channel_object));
}
