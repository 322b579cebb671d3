// Fixture title for the mkxbe tests: imports in every calling kind, data in
// each section kind and labels the symbol file must list.
#include "guest.h"

KSTDCALL(void, KeQuerySystemTime, uint64_t* time);
KFASTCALL(int32_t, InterlockedIncrement, volatile int32_t* addend);
KCDECL(int, RtlSprintf, char* buffer, const char* format, ...);
KDATA(volatile uint32_t, KeTickCount);

uint32_t fixture_data[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
uint8_t fixture_bss[0x3000];
const char fixture_rdata[] = "fixture read-only data";
// Target of plant tests that put bytes inside the title's own .data.
uint8_t fixture_plant_target[64] = {1};

void fixture_asm_label(void);

__attribute__((noinline)) void fixture_function(void) {
    fixture_bss[0] = (uint8_t)fixture_data[1];
}

void title_main(void) {
    uint64_t t;
    char text[32];
    kthunk_KeQuerySystemTime(&t);
    volatile int32_t n = 0;
    kthunk_InterlockedIncrement(&n);
    kthunk_RtlSprintf(text, "%s %u", fixture_rdata, *kthunk_KeTickCount);
    fixture_function();
    fixture_asm_label();
    CHECK(fixture_plant_target[0] == 1);
}
