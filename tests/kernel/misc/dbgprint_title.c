// DbgPrint from a title: each line below is checked exactly by
// test_misc_titles.py.
#include "guest.h"

struct counted_string {
    uint16_t length, maximum_length;
    const void* buffer;
};

void title_main(void) {
    static const uint16_t wide[] = {'G', 'r', 0xFC, 0xDF, 'e', ' ', 0x20AC, 0};
    static const struct counted_string ansi = {5, 12, "hello world"};
    static const struct counted_string unicode = {10, 16, wide};
    volatile uint32_t target = 0x5A5A5A5A;

    t_print("i64 %I64x %I64d %I64u|%llx\n", 0x0123456789ABCDEFull, -2ll, 18446744073709551615ull, 0x100000000ull);
    t_print("wide %S|%.3S|%ls\n", wide, wide, wide);
    t_print("counted %Z|%wZ|%3Z|\n", &ansi, &unicode, &ansi);
    t_print("ints %d %i %u %x %X %o|%5d|%-5d|%05d|%+d|% d|%.3d|%#x|%#o|%hd|%hx\n", -7, 8, 4294967295u, 0xbeef,
            0xbeef, 8, 42, 42, 42, 42, 42, 7, 255, 8, 0x18000, 0x12345);
    t_print("strings %s|%8s|%-8s|%.2s|%c%c|%5c|%s|%p\n", "abc", "abc", "abc", "abc", 'o', 'k', 'z', (char*)0,
            (void*)0x1A2B);
    t_print("many %d %d %d %d %d %d %d %d %d %d %d %d\n", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
    t_print("refused before%nafter %d\n", &target, 7);
    t_print("target %x\n", target);
    t_print("bad pointer %s|%S|%Z\n", (char*)0x1000, (uint16_t*)0x1000, (void*)0x1000);
    t_print("percent 100%% %q\n");
    t_print("no newline");
    t_print("ends in newline\n");
    t_print("");
    t_print("crlf\r\n");
    t_print("nul %c|cut here\n", 0);
    static char long_text[700];
    for (int i = 0; i < 699; i++) long_text[i] = (char)('a' + i % 26);
    t_print("%s", long_text);
    t_print("last\n");
}
