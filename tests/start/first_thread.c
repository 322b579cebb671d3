// Creates a thread as the very first thing: the DPC record is t2, so this
// one must be t3 however fast the entry thread gets here.
#include "guest.h"

KSTDCALL(uint32_t, PsCreateSystemThreadEx, uint32_t* handle, uint32_t extension, uint32_t stack, uint32_t tls,
         uint32_t* thread_id, void* start, void* context, uint32_t suspended, uint32_t debugger, void* system_routine);
KSTDCALL(uint32_t, NtWaitForSingleObject, uint32_t handle, uint32_t alertable, int64_t* timeout);

static void GUEST_STDCALL worker(void* context) { (void)context; }

void title_main(void) {
    uint32_t handle = 0, id = 0;
    uint32_t status = kthunk_PsCreateSystemThreadEx(&handle, 0, 0x10000, 0, &id, (void*)worker, 0, 0, 0, 0);
    CHECK_EQ(status, 0);
    CHECK_EQ(id, 3);
    CHECK_EQ(kthunk_NtWaitForSingleObject(handle, 0, 0), 0);
}
