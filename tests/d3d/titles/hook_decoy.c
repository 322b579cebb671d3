// D3DResource_IsBusy's address holds a function of other bytes (mov eax,
// 0xDEC0DE01; ret 4): the installer must leave it in force.
#include "d3d_guest.h"
#include "guest.h"

void title_main(void) {
    uint32_t r = CALL_STDCALL(D3D_IS_BUSY, 1, 5);
    CHECK_EQ(r, 0xDEC0DE01);
    t_print("decoy returned %08x\n", r);
}
