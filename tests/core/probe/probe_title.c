// Bytes for --poke to change before the title's code runs: the title prints
// them as it finds them.
#include "guest.h"

volatile uint8_t poke_target[8] = {0xEB, 0x05, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

void title_main(void) {
    uint32_t lo = 0, hi = 0;
    for (int i = 3; i >= 0; i--) {
        lo = lo << 8 | poke_target[i];
        hi = hi << 8 | poke_target[i + 4];
    }
    t_print("poke_target %08x %08x\n", lo, hi);
    CHECK(1);
}
