// D3DResource_IsBusy's address holds a function of other bytes (mov eax,
// 0xDEC0DE01; ret 4): the installer must leave it in force.
#include "guest.h"

enum { IS_BUSY = 0x3649A0 };

void title_main(void) {
    uint32_t r = CALL_STDCALL(IS_BUSY, 1, 5);
    CHECK_EQ(r, 0xDEC0DE01);
    t_print("decoy returned %08x\n", r);
}
