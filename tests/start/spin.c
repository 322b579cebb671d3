// Runs until the process is stopped from outside.
#include "guest.h"

void title_main(void) {
    t_print("spinning\n");
    for (;;) __asm__ volatile("pause");
}
