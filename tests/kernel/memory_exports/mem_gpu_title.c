// Reaches MmClaimGpuInstanceMemory, which ends the run as a fatal stop.
#include "guest.h"

KSTDCALL(uint32_t, MmClaimGpuInstanceMemory, uint32_t size, uint32_t* padding);

void title_main(void) {
    uint32_t padding = 0;
    t_print("claiming GPU instance memory\n");
    kthunk_MmClaimGpuInstanceMemory(0x5000, &padding);
    CHECK(0);  // not reached
}
