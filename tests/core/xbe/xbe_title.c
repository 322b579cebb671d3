// Loader title: recognisable bytes in each kind of section. It stays alive
// (without calling the kernel) so a test can read the mapped image from
// outside while the process runs.
#include "guest.h"

const uint8_t xbe_rdata_pattern[0x180] = {
#define B(n) ((n) & 0xFF)
#define R8(n) B(n), B(n + 1), B(n + 2), B(n + 3), B(n + 4), B(n + 5), B(n + 6), B(n + 7)
#define R64(n) R8(n), R8(n + 8), R8(n + 16), R8(n + 24), R8(n + 32), R8(n + 40), R8(n + 48), R8(n + 56)
    R64(1), R64(65), R64(129), R64(193), R64(1), R64(65)};
uint8_t xbe_data_pattern[0x140] = {R64(3), R64(67), R64(131), R64(195), R64(7)};
uint8_t xbe_bss[0x2000];

void title_main(void) {
    // The code compares with the XBE magic, as a game checking its own header would.
    for (;;) __asm__ volatile("pause\n\tcmpl $0x48454258, %0" ::"r"(xbe_data_pattern), "r"(xbe_bss) : "memory", "cc");
}
