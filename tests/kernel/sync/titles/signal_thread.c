// NtSignalAndWaitForSingleObjectEx on a thread handle: a fatal stop.
#include "ksync.h"

static void GUEST_STDCALL quick(void* context) { (void)context; }

void title_main(void) {
    HANDLE t = start_thread(quick, 0);
    HANDLE e = 0;
    kthunk_NtCreateEvent(&e, 0, 0, 1);
    t_print("signalling a thread\n");
    kthunk_NtSignalAndWaitForSingleObjectEx(t, e, 0, 0, 0);
    t_print("still running\n");
}
