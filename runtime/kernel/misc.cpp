// DbgPrint, the small kernel helpers, the console settings export and the data exports.
#include "kernel/misc.h"

#include <stdint.h>
#include <string.h>

#include "core/guest.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/xstatus.h"
#include "kernel/console.h"
#include "kernel/dispatch.h"
#include "kernel/kernel.h"


// ---- DbgPrint formatter ----------------------------------------------------
// The game's format string and arguments live in guest memory. They never reach
// the C library: this formatter reads every byte through mem_is_readable and
// refuses %n.

struct dbg_out {
    char *buf;
    uint32_t size;
    uint32_t len;
};

static void out_char(dbg_out *o, char c) {
    if (o->len + 1 < o->size) o->buf[o->len++] = c;
}

static void out_pad(dbg_out *o, char c, int n) {
    while (n-- > 0) out_char(o, c);
}

// Reads guest bytes, probing each page once.
struct guest_reader {
    uint32_t page;
    bool page_ok;
};

static bool guest_read_u8(guest_reader *r, uint32_t addr, uint8_t *v) {
    uint32_t page = addr & ~0xFFFu;
    if (!r->page_ok || r->page != page) {
        r->page = page;
        r->page_ok = mem_is_readable(addr);
        if (!r->page_ok) return false;
    }
    *v = *(const volatile uint8_t *)(uintptr_t)addr;
    return true;
}

static bool guest_read_u16(guest_reader *r, uint32_t addr, uint16_t *v) {
    uint8_t a, b;
    if (!guest_read_u8(r, addr, &a) || !guest_read_u8(r, addr + 1, &b)) return false;
    *v = (uint16_t)(a | b << 8);
    return true;
}

static bool guest_read_u32(guest_reader *r, uint32_t addr, uint32_t *v) {
    uint16_t a, b;
    if (!guest_read_u16(r, addr, &a) || !guest_read_u16(r, addr + 2, &b)) return false;
    *v = (uint32_t)a | (uint32_t)b << 16;
    return true;
}

enum {
    F_LEFT = 1, F_PLUS = 2, F_SPACE = 4, F_ALT = 8, F_ZERO = 16,
};

static const int DBG_MAX_FIELD = 511;

static void out_utf8(char *tmp, int *n, uint32_t cp) {
    if (cp < 0x80) {
        tmp[(*n)++] = (char)cp;
    } else if (cp < 0x800) {
        tmp[(*n)++] = (char)(0xC0 | cp >> 6);
        tmp[(*n)++] = (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        tmp[(*n)++] = (char)(0xE0 | cp >> 12);
        tmp[(*n)++] = (char)(0x80 | ((cp >> 6) & 0x3F));
        tmp[(*n)++] = (char)(0x80 | (cp & 0x3F));
    } else {
        tmp[(*n)++] = (char)(0xF0 | cp >> 18);
        tmp[(*n)++] = (char)(0x80 | ((cp >> 12) & 0x3F));
        tmp[(*n)++] = (char)(0x80 | ((cp >> 6) & 0x3F));
        tmp[(*n)++] = (char)(0x80 | (cp & 0x3F));
    }
}

// Builds the text of a string conversion into tmp (at most DBG_MAX_FIELD bytes).
// wide: the source is 16-bit; count: source units to read (-1: up to a NUL).
static int dbg_string(char *tmp, uint32_t addr, bool wide, int count, int precision) {
    guest_reader r = {0, false};
    int n = 0, chars = 0;
    int limit = precision >= 0 ? precision : DBG_MAX_FIELD;
    for (int i = 0; (count < 0 || i < count) && chars < limit && n < DBG_MAX_FIELD; i++) {
        if (!wide) {
            uint8_t c;
            if (!guest_read_u8(&r, addr + i, &c) || (count < 0 && c == 0)) break;
            tmp[n++] = (char)c;
        } else {
            uint16_t u;
            if (!guest_read_u16(&r, addr + 2 * i, &u) || (count < 0 && u == 0)) break;
            uint32_t cp = u;
            if (u >= 0xD800 && u < 0xDC00) {
                uint16_t lo;
                if ((count < 0 || i + 1 < count) && guest_read_u16(&r, addr + 2 * (i + 1), &lo) &&
                    lo >= 0xDC00 && lo < 0xE000) {
                    cp = 0x10000 + ((uint32_t)(u - 0xD800) << 10) + (lo - 0xDC00);
                    i++;
                } else {
                    cp = '?';
                }
            } else if (u >= 0xDC00 && u < 0xE000) {
                cp = '?';
            }
            int bytes = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
            if (n + bytes > DBG_MAX_FIELD) break;
            out_utf8(tmp, &n, cp);
        }
        chars++;
    }
    return n;
}

static void out_field(dbg_out *o, const char *text, int n, int flags, int width) {
    if (!(flags & F_LEFT)) out_pad(o, ' ', width - n);
    for (int i = 0; i < n; i++) out_char(o, text[i]);
    if (flags & F_LEFT) out_pad(o, ' ', width - n);
}

static void out_number(dbg_out *o, uint64_t v, bool negative, int base, bool upper,
                       int flags, int width, int precision) {
    char digits[24];
    int nd = 0;
    const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    while (v) {
        digits[nd++] = set[v % base];
        v /= base;
    }
    int zeros = precision > nd ? precision - nd : 0;
    if (precision < 0 && nd == 0) zeros = 1;            // plain 0
    if (base == 8 && (flags & F_ALT) && zeros == 0 && (nd == 0 || digits[nd - 1] != '0'))
        zeros = 1;
    char prefix[2];
    int np = 0;
    if (negative) prefix[np++] = '-';
    else if (flags & F_PLUS) prefix[np++] = '+';
    else if (flags & F_SPACE) prefix[np++] = ' ';
    if (base == 16 && (flags & F_ALT) && nd) {
        prefix[0] = '0';
        prefix[1] = upper ? 'X' : 'x';
        np = 2;
    }
    int body = np + zeros + nd;
    if ((flags & F_ZERO) && !(flags & F_LEFT) && precision < 0 && width > body) {
        zeros += width - body;
        body = width;
    }
    if (!(flags & F_LEFT)) out_pad(o, ' ', width - body);
    for (int i = 0; i < np; i++) out_char(o, prefix[i]);
    out_pad(o, '0', zeros);
    while (nd) out_char(o, digits[--nd]);
    if (flags & F_LEFT) out_pad(o, ' ', width - body);
}

uint32_t misc_dbg_format(char *out, uint32_t size, uint32_t format,
                         const uint32_t *args, uint32_t nargs) {
    dbg_out o = {out, size, 0};
    if (!size) return 0;
    guest_reader fr = {0, false};
    uint32_t ai = 0;
    auto next_arg = [&]() -> uint32_t { return ai < nargs ? args[ai++] : (ai++, 0u); };
    uint32_t p = format;
    uint8_t c;
    while (guest_read_u8(&fr, p, &c) && c) {
        if (c != '%') {
            out_char(&o, (char)c);
            p++;
            continue;
        }
        uint32_t start = p++;
        int flags = 0, width = 0, precision = -1;
        // flags
        for (;;) {
            if (!guest_read_u8(&fr, p, &c)) c = 0;
            if (c == '-') flags |= F_LEFT;
            else if (c == '+') flags |= F_PLUS;
            else if (c == ' ') flags |= F_SPACE;
            else if (c == '#') flags |= F_ALT;
            else if (c == '0') flags |= F_ZERO;
            else break;
            p++;
        }
        if (c == '*') {
            int32_t w = (int32_t)next_arg();
            if (w < 0) { flags |= F_LEFT; w = w == INT32_MIN ? DBG_MAX_FIELD : -w; }
            width = w;
            p++;
            if (!guest_read_u8(&fr, p, &c)) c = 0;
        } else {
            while (c >= '0' && c <= '9') {
                if (width < 100000) width = width * 10 + (c - '0');
                p++;
                if (!guest_read_u8(&fr, p, &c)) c = 0;
            }
        }
        if (c == '.') {
            precision = 0;
            p++;
            if (!guest_read_u8(&fr, p, &c)) c = 0;
            if (c == '*') {
                int32_t v = (int32_t)next_arg();
                precision = v < 0 ? -1 : v;
                p++;
                if (!guest_read_u8(&fr, p, &c)) c = 0;
            } else {
                while (c >= '0' && c <= '9') {
                    if (precision < 100000) precision = precision * 10 + (c - '0');
                    p++;
                    if (!guest_read_u8(&fr, p, &c)) c = 0;
                }
            }
        }
        if (width > DBG_MAX_FIELD) width = DBG_MAX_FIELD;
        if (precision > DBG_MAX_FIELD) precision = DBG_MAX_FIELD;
        // length prefix
        int size_kind = 0;   // 0 int, 'h' short, 'l' long/wide, 'L' 64-bit
        if (c == 'h' || c == 'w') {
            size_kind = c;
            p++;
        } else if (c == 'l') {
            size_kind = 'l';
            p++;
            uint8_t c2;
            if (guest_read_u8(&fr, p, &c2) && c2 == 'l') { size_kind = 'L'; p++; }
        } else if (c == 'I') {
            uint8_t c1, c2;
            if (guest_read_u8(&fr, p + 1, &c1) && c1 == '6' && guest_read_u8(&fr, p + 2, &c2) && c2 == '4') {
                size_kind = 'L';
                p += 3;
            }
        }
        if (!guest_read_u8(&fr, p, &c)) c = 0;
        p++;
        char tmp[DBG_MAX_FIELD + 1];
        switch (c) {
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': {
            uint64_t v;
            if (size_kind == 'L') {
                uint32_t lo = next_arg();
                v = (uint64_t)next_arg() << 32 | lo;
            } else {
                v = next_arg();
                if (size_kind == 'h') v &= 0xFFFF;
            }
            bool neg = false;
            if (c == 'd' || c == 'i') {
                int64_t s = size_kind == 'L' ? (int64_t)v
                          : size_kind == 'h' ? (int64_t)(int16_t)v : (int64_t)(int32_t)v;
                if (s < 0) { neg = true; v = (uint64_t)0 - (uint64_t)s; }
                else v = (uint64_t)s;
            }
            int base = c == 'o' ? 8 : (c == 'x' || c == 'X') ? 16 : 10;
            int f = flags;
            if (c != 'd' && c != 'i') f &= ~(F_PLUS | F_SPACE);
            out_number(&o, v, neg, base, c == 'X', f, width, precision);
            break;
        }
        case 'p':
            out_number(&o, next_arg(), false, 16, true, flags & F_LEFT, width,
                       precision < 0 ? 8 : precision);
            break;
        case 'c': case 'C': {
            uint32_t v = next_arg();
            bool wide = c == 'C' ? size_kind != 'h' : (size_kind == 'l' || size_kind == 'w');
            int n = 0;
            if (wide) {
                uint16_t u = (uint16_t)v;
                out_utf8(tmp, &n, (u >= 0xD800 && u < 0xE000) ? '?' : u);
            } else {
                tmp[n++] = (char)(uint8_t)v;
            }
            out_field(&o, tmp, n, flags, width);
            break;
        }
        case 's': case 'S': case 'Z': {
            uint32_t ptr = next_arg();
            bool wide = c == 'S' ? size_kind != 'h' : (size_kind == 'l' || size_kind == 'w');
            int count = -1;
            int n;
            if (c == 'Z' && ptr) {
                // ANSI_STRING / UNICODE_STRING: u16 length in bytes, u16 maximum, buffer
                guest_reader r = {0, false};
                uint16_t length;
                uint32_t buffer;
                if (!guest_read_u16(&r, ptr, &length) || !guest_read_u32(&r, ptr + 4, &buffer)) {
                    ptr = 1;   // unreadable record
                } else {
                    count = wide ? length / 2 : length;
                    ptr = buffer;
                    if (!ptr && !count) { out_field(&o, "", 0, flags, width); break; }
                }
            }
            if (!ptr) {
                n = 6;
                memcpy(tmp, "(null)", 6);
            } else if (!mem_is_readable(ptr)) {
                n = 9;
                memcpy(tmp, "(invalid)", 9);
            } else {
                n = dbg_string(tmp, ptr, wide, count, precision);
            }
            out_field(&o, tmp, n, flags, width);
            break;
        }
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
            // not supported: keep the later arguments in place, show the conversion as written
            next_arg();
            next_arg();
            for (uint32_t q = start; q < p; q++) {
                uint8_t b;
                if (guest_read_u8(&fr, q, &b)) out_char(&o, (char)b);
            }
            break;
        case 'n':
            // refused: nothing is written through the game's pointer
            next_arg();
            for (uint32_t q = start; q < p; q++) {
                uint8_t b;
                if (guest_read_u8(&fr, q, &b)) out_char(&o, (char)b);
            }
            break;
        case '%':
            out_char(&o, '%');
            break;
        case 0:
            // format ends inside a conversion
            for (uint32_t q = start; q + 1 < p; q++) {
                uint8_t b;
                if (guest_read_u8(&fr, q, &b) && b) out_char(&o, (char)b);
            }
            p--;
            break;
        default:
            for (uint32_t q = start; q < p; q++) {
                uint8_t b;
                if (guest_read_u8(&fr, q, &b)) out_char(&o, (char)b);
            }
            break;
        }
    }
    o.buf[o.len] = 0;
    return o.len;
}

// ---- kernel exports ----


// Xbox ANSI_STRING: length, maximum length, buffer.
struct xbox_ansi_string {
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
    uint32_t base = (uint32_t)(uintptr_t)&frame->args[1];
    for (; n < DBG_STACK_DWORDS; n++) {
        uint32_t at = base + 4 * n;
        if (((at & 0xFFF) == 0 || n == 0) && !mem_is_readable(at)) break;
        args[n] = *(const uint32_t*)(uintptr_t)at;
    }
    char text[512];
    misc_dbg_format(text, sizeof text, a[0], args, n);
    // The line is the text up to its first NUL (a %c of 0 puts one in): the
    // line break is judged there, not at the formatted length.
    size_t len = strlen(text);
    log_printf("[dbg] %s%s", text, len && text[len - 1] == '\n' ? "" : "\n");
    return 0;
}

// ExQueryNonVolatileSetting (index, type out, value, value length, result length out)
static uint64_t ExQueryNonVolatileSetting(gate_frame* frame, uint32_t* a) {
    uint32_t index = a[0];
    if (index == 0xFFFF) krnl_fatal(frame, "ExQueryNonVolatileSetting(XC_MAX_ALL) not implemented");
    guest_write32(a[1], 4);   // REG_DWORD
    if (a[3] < 4 || !a[2]) return XSTATUS_BUFFER_TOO_SMALL;
    memset(guest_ptr(a[2]), 0, a[3]);
    *(uint32_t*)guest_ptr(a[2]) = console_setting(index);
    guest_write32(a[4], 4);
    return 0;
}

static uint64_t FscGetCacheSize(gate_frame*, uint32_t*) { return 16; }

// HalGetInterruptVector (level, IRQL out)
static uint64_t HalGetInterruptVector(gate_frame*, uint32_t* a) {
    guest_write8(a[1], 0);
    return a[0] + 48;
}

// HalReadWritePCISpace (bus, slot, register, buffer, length, write)
static uint64_t HalReadWritePCISpace(gate_frame*, uint32_t* a) {
    if (!(a[5] & 0xFF) && a[3] && a[4]) memset(guest_ptr(a[3]), 0, a[4]);   // BOOLEAN: the low byte
    return 0;
}

static uint64_t HalReturnToFirmware(gate_frame* frame, uint32_t* a) {
    krnl_fatal(frame, "HalReturnToFirmware(%u): title requested reboot/dashboard", a[0]);
}

static uint64_t KeBugCheck(gate_frame* frame, uint32_t* a) {
    krnl_fatal(frame, "KeBugCheck(%x)", a[0]);
}

// KeSynchronizeExecution (interrupt, routine, context)
static uint64_t KeSynchronizeExecution(gate_frame*, uint32_t* a) {
    uint32_t context = a[2];
    return krnl_call_on_stack(a[1], 0, 1, &context);
}

// RtlCompareMemory (source 1, source 2, length)
static uint64_t RtlCompareMemory(gate_frame*, uint32_t* a) {
    const uint8_t* p = (const uint8_t*)guest_ptr(a[0]);
    const uint8_t* q = (const uint8_t*)guest_ptr(a[1]);
    uint32_t i = 0;
    while (i < a[2] && p[i] == q[i]) i++;
    return i;
}

// RtlCompareMemoryUlong (buffer, length, pattern)
static uint64_t RtlCompareMemoryUlong(gate_frame*, uint32_t* a) {
    const uint32_t* p = (const uint32_t*)guest_ptr(a[0]);
    uint32_t n = a[1] / 4, i = 0;
    while (i < n && p[i] == a[2]) i++;
    return (uint64_t)i * 4;
}

static int misc_compare_strings(uint32_t s1, uint32_t s2, uint32_t fold) {
    const xbox_ansi_string* x = (const xbox_ansi_string*)guest_ptr(s1);
    const xbox_ansi_string* y = (const xbox_ansi_string*)guest_ptr(s2);
    const uint8_t* p = (const uint8_t*)guest_ptr(x->buffer);
    const uint8_t* q = (const uint8_t*)guest_ptr(y->buffer);
    uint32_t n = x->length < y->length ? x->length : y->length;
    for (uint32_t i = 0; i < n; i++) {
        int c = p[i], d = q[i];
        if (fold) {
            if (c >= 'a' && c <= 'z') c -= 32;
            if (d >= 'a' && d <= 'z') d -= 32;
        }
        if (c != d) return c - d;
    }
    return (int)x->length - (int)y->length;
}

// RtlCompareString (string 1, string 2, case-insensitive)
static uint64_t RtlCompareString(gate_frame*, uint32_t* a) {
    return (uint32_t)misc_compare_strings(a[0], a[1], a[2] & 0xFF);
}

// RtlEqualString (string 1, string 2, case-insensitive)
static uint64_t RtlEqualString(gate_frame*, uint32_t* a) {
    const xbox_ansi_string* x = (const xbox_ansi_string*)guest_ptr(a[0]);
    const xbox_ansi_string* y = (const xbox_ansi_string*)guest_ptr(a[1]);
    if (x->length != y->length) return 0;
    return misc_compare_strings(a[0], a[1], a[2] & 0xFF) == 0;
}

// RtlFillMemoryUlong (buffer, length, pattern)
static uint64_t RtlFillMemoryUlong(gate_frame*, uint32_t* a) {
    uint32_t* p = (uint32_t*)guest_ptr(a[0]);
    for (uint32_t i = 0, n = a[1] / 4; i < n; i++) p[i] = a[2];
    return 0;
}

// RtlInitAnsiString (string, text)
static uint64_t RtlInitAnsiString(gate_frame*, uint32_t* a) {
    xbox_ansi_string* s = (xbox_ansi_string*)guest_ptr(a[0]);
    s->buffer = a[1];
    if (!a[1]) {
        s->length = s->maximum_length = 0;
        return 0;
    }
    size_t n = strlen((const char*)guest_ptr(a[1]));
    if (n > 0xFFFE) n = 0xFFFE;   // the counts are 16 bits wide
    s->length = (uint16_t)n;
    s->maximum_length = (uint16_t)(n + 1);
    return 0;
}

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
    if (a[0]) __atomic_add_fetch((uint32_t*)guest_ptr(a[0] + 24), 1, __ATOMIC_SEQ_CST);
    return 0;
}

static uint64_t XeUnloadSection(gate_frame*, uint32_t* a) {
    if (!a[0]) return 0;
    uint32_t* count = (uint32_t*)guest_ptr(a[0] + 24);
    uint32_t v = __atomic_load_n(count, __ATOMIC_SEQ_CST);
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

    misc_image_file_name.length = (uint16_t)(sizeof misc_image_file_name_text - 1);
    misc_image_file_name.maximum_length = (uint16_t)sizeof misc_image_file_name_text;
    misc_image_file_name.buffer = guest_address_of(misc_image_file_name_text);

    static const uint32_t object_type_ordinals[6] = {16, 22, 30, 31, 71, 259};
    for (int i = 0; i < 6; i++) krnl_register_data_export(object_type_ordinals[i], guest_address_of(misc_object_types[i]));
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
