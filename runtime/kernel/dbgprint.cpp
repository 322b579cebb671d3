// DbgPrint's formatter. The game's format string and arguments live in guest
// memory. They never reach the C library: this formatter reads every byte
// through mem_is_readable and refuses %n.
#include "kernel/dbgprint.h"

#include <string.h>

#include "core/memory.h"

// Bounded output cursor: buf has room for size bytes and len counts those stored. out_char is
// where text enters it, and it keeps len below size, so that dbg_format can still place the
// closing NUL.
struct dbg_out {
    char *buf;
    uint32_t size;
    uint32_t len;
};

static void out_char(dbg_out *o, char c) {
    // Holds back one byte for the NUL: with size 4, three characters are stored and later ones are
    // dropped silently.
    if (o->len + 1 < o->size) o->buf[o->len++] = c;
}

// A zero or negative n writes nothing, so callers pass width minus length without testing whether
// the text is already wider.
static void out_pad(dbg_out *o, char c, int n) {
    while (n-- > 0) out_char(o, c);
}

// Reads guest bytes, probing each page once.
struct guest_reader {
    // Means something only while page_ok is set; page_ok starts false, so the initial 0 is not
    // taken for a page already probed.
    uint32_t page;
    bool page_ok;
};

static bool guest_read_u8(guest_reader *r, uint32_t addr, uint8_t *v) {
    uint32_t page = addr & ~0xFFFu;
    // Only a successful probe is remembered. After a failure the next read probes again, even on
    // the same page.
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
    // Going byte by byte lets the value be unaligned or straddle two pages, each with its own
    // probe. Bytes 34 12 give 0x1234; on failure *v is left as it was.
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

// Limit on width, precision and the text of one string conversion. The tmp buffer in dbg_format is
// sized from it, so the two must change together.
static const int DBG_MAX_FIELD = 511;

// Appends cp at *n and moves *n on by one to four bytes. There is no bounds check here: the caller
// must have made sure of the room. U+20AC becomes E2 82 AC.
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
    // Precision counts characters of the source, not bytes of output: a surrogate pair counts as
    // one, though it yields four bytes.
    int limit = precision >= 0 ? precision : DBG_MAX_FIELD;
    for (int i = 0; (count < 0 || i < count) && chars < limit && n < DBG_MAX_FIELD; i++) {
        if (!wide) {
            uint8_t c;
            // An unreadable byte ends the string but keeps what was gathered. A NUL ends it only
            // when no count was given; a counted string carries its NULs through.
            if (!guest_read_u8(&r, addr + i, &c) || (count < 0 && c == 0)) break;
            tmp[n++] = (char)c;
        } else {
            uint16_t u;
            if (!guest_read_u16(&r, addr + 2 * i, &u) || (count < 0 && u == 0)) break;
            uint32_t cp = u;
            if (u >= 0xD800 && u < 0xDC00) {
                uint16_t lo;
                // The low half must lie within the count as well, so a pair cut off by the
                // string's length becomes '?'.
                if ((count < 0 || i + 1 < count) && guest_read_u16(&r, addr + 2 * (i + 1), &lo) &&
                    lo >= 0xDC00 && lo < 0xE000) {
                    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra i++ then steps
                    // over the low half.
                    cp = 0x10000 + ((uint32_t)(u - 0xD800) << 10) + (lo - 0xDC00);
                    i++;
                } else {
                    cp = '?';
                }
            } else if (u >= 0xDC00 && u < 0xE000) {
                cp = '?';
            }
            int bytes = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
            // Stops before a character that does not fit whole, so tmp does not end in a partial
            // UTF-8 sequence.
            if (n + bytes > DBG_MAX_FIELD) break;
            out_utf8(tmp, &n, cp);
        }
        chars++;
    }
    return n;
}

// Width is a minimum: longer text is written in full. Padding is spaces even when F_ZERO is set.
static void out_field(dbg_out *o, const char *text, int n, int flags, int width) {
    if (!(flags & F_LEFT)) out_pad(o, ' ', width - n);
    for (int i = 0; i < n; i++) out_char(o, text[i]);
    if (flags & F_LEFT) out_pad(o, ' ', width - n);
}

static void out_number(dbg_out *o, uint64_t v, bool negative, int base, bool upper,
                       int flags, int width, int precision) {
    // The longest case is a 64-bit value in octal, 22 digits. Digits are stored lowest first and
    // written out backwards.
    char digits[24];
    int nd = 0;
    const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    while (v) {
        digits[nd++] = set[v % base];
        v /= base;
    }
    int zeros = precision > nd ? precision - nd : 0;
    // Zero produces no digits in the loop above. It prints as "0" without a precision, but as
    // nothing with an explicit precision of 0.
    if (precision < 0 && nd == 0) zeros = 1;            // plain 0
    // The # flag promises a leading 0 in octal; it is added only when precision has not already
    // supplied one.
    if (base == 8 && (flags & F_ALT) && zeros == 0 && (nd == 0 || digits[nd - 1] != '0'))
        zeros = 1;
    char prefix[2];
    int np = 0;
    if (negative) prefix[np++] = '-';
    else if (flags & F_PLUS) prefix[np++] = '+';
    else if (flags & F_SPACE) prefix[np++] = ' ';
    if (base == 16 && (flags & F_ALT) && nd) {
        // Overwrites the sign slot, which is free because dbg_format passes no sign or sign flags
        // with base 16.
        prefix[0] = '0';
        prefix[1] = upper ? 'X' : 'x';
        np = 2;
    }
    int body = np + zeros + nd;
    // Zero fill goes between prefix and digits, so -42 under %06d has body 3, gains three zeros
    // and prints -00042. A precision or F_LEFT turns it off.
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

// The conversion [start, end) of the format as it is written.
static void dbg_echo(dbg_out* o, guest_reader* fr, uint32_t start, uint32_t end) {
    // Reads the format text again, so a '*' appears as itself and not as the argument it took.
    // Unreadable bytes are left out.
    for (uint32_t q = start; q < end; q++) {
        uint8_t b;
        if (guest_read_u8(fr, q, &b)) out_char(o, (char)b);
    }
}

// A width or a precision at p: for '*' the next argument (*star set), else its
// decimal digits (taken up to 100000). c holds the character at p and is left
// holding the one after the field.
template <class next_fn>
static int32_t dbg_field(guest_reader* fr, uint32_t* p, uint8_t* c, next_fn& next_arg, bool* star) {
    *star = *c == '*';
    int32_t v = 0;
    if (*star) {
        v = (int32_t)next_arg();
        (*p)++;
        // An unreadable format byte is treated as the terminating NUL, which leads dbg_format to
        // its end-of-format case.
        if (!guest_read_u8(fr, *p, c)) *c = 0;
        return v;
    }
    while (*c >= '0' && *c <= '9') {
        // The test precedes the multiplication, so v stays at or below 999999 and cannot overflow.
        // Further digits are consumed but ignored.
        if (v < 100000) v = v * 10 + (*c - '0');
        (*p)++;
        if (!guest_read_u8(fr, *p, c)) *c = 0;
    }
    return v;
}

// Expands format into out and returns the number of characters stored, without the NUL. Unlike
// snprintf, the result does not show how long a truncated text would have been. With size 0
// nothing is written, not even the NUL.
uint32_t dbg_format(char *out, uint32_t size, uint32_t format,
                         const uint32_t *args, uint32_t nargs) {
    dbg_out o = {out, size, 0};
    if (!size) return 0;
    guest_reader fr = {0, false};
    uint32_t ai = 0;
    // Arguments beyond nargs read as 0, so a surplus %d prints 0 and a surplus %s prints (null).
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
            // A leading 0 is consumed here as a flag, so %08x sets F_ZERO and leaves 8 as the
            // width. On exit c holds the first character that is not a flag, as dbg_field expects.
            if (c == '-') flags |= F_LEFT;
            else if (c == '+') flags |= F_PLUS;
            else if (c == ' ') flags |= F_SPACE;
            else if (c == '#') flags |= F_ALT;
            else if (c == '0') flags |= F_ZERO;
            else break;
            p++;
        }
        bool star;
        int32_t w = dbg_field(&fr, &p, &c, next_arg, &star);
        if (star && w < 0) {
            flags |= F_LEFT;
            // Negating INT32_MIN would overflow, so it goes straight to the limit.
            w = w == INT32_MIN ? DBG_MAX_FIELD : -w;
        }
        width = w;
        if (c == '.') {
            p++;
            if (!guest_read_u8(&fr, p, &c)) c = 0;
            int32_t v = dbg_field(&fr, &p, &c, next_arg, &star);
            // A negative precision from '*' counts as none given, while a bare '.' gives 0.
            precision = star && v < 0 ? -1 : v;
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
            // Only the exact prefix I64 is consumed. Otherwise p stays on the 'I', which then
            // reaches the default case as an unknown conversion.
            if (guest_read_u8(&fr, p + 1, &c1) && c1 == '6' && guest_read_u8(&fr, p + 2, &c2) && c2 == '4') {
                size_kind = 'L';
                p += 3;
            }
        }
        if (!guest_read_u8(&fr, p, &c)) c = 0;
        // Steps past the conversion character, so that start to p spans the whole conversion for
        // dbg_echo.
        p++;
        char tmp[DBG_MAX_FIELD + 1];
        switch (c) {
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': {
            uint64_t v;
            if (size_kind == 'L') {
                // A 64-bit value takes two argument words, low half first; separate statements fix
                // that order.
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
                // Unsigned subtraction gives the magnitude even for INT64_MIN, whose signed
                // negation would overflow.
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
            // Pointers print as at least eight uppercase digits without 0x: 0x1F becomes 0000001F.
            // Only F_LEFT is kept from the flags.
            out_number(&o, next_arg(), false, 16, true, flags & F_LEFT, width,
                       precision < 0 ? 8 : precision);
            break;
        case 'c': case 'C': {
            uint32_t v = next_arg();
            // Capital C and S are wide unless prefixed with h; the lower-case forms and Z are
            // narrow unless prefixed with l or w.
            bool wide = c == 'C' ? size_kind != 'h' : (size_kind == 'l' || size_kind == 'w');
            int n = 0;
            if (wide) {
                uint16_t u = (uint16_t)v;
                // A single surrogate half has no UTF-8 form of its own.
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
                    // Being non-null, 1 passes over the "(null)" text and leaves the outcome to
                    // the mem_is_readable test below.
                    ptr = 1;   // unreadable record
                } else {
                    // The record's length is in bytes, while dbg_string counts source units: 10
                    // bytes are five wide characters.
                    count = wide ? length / 2 : length;
                    ptr = buffer;
                    // A null buffer with zero length is an empty string and prints only padding;
                    // with a non-zero length it prints (null).
                    if (!ptr && !count) { out_field(&o, "", 0, flags, width); break; }
                }
            }
            if (!ptr) {
                n = 6;
                // Precision does not shorten this text, and tmp gets no NUL: out_field relies on n
                // alone.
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
            // A double fills two argument words, and C passes a float as a double.
            next_arg();
            dbg_echo(&o, &fr, start, p);
            break;
        case 'n':
            // refused: nothing is written through the game's pointer
            next_arg();
            dbg_echo(&o, &fr, start, p);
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
            // Puts p back on the terminator so that the outer loop reads it again and stops. For
            // "50%", p has moved to 4, the '%' at 2 is written, and p returns to 3.
            p--;
            break;
        default:
            // No argument is taken for an unknown conversion, so later ones keep their places only
            // if it had none.
            dbg_echo(&o, &fr, start, p);
            break;
        }
    }
    // In range because out_char keeps len at most size - 1 and size 0 returned early.
    o.buf[o.len] = 0;
    return o.len;
}
