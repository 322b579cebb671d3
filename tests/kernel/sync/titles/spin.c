// Spins for ever on the entry thread, for the watchdog; a second thread (t3)
// waits on an event that never comes, a third (t4) has ended.
#include "ksync.h"

void spin_loop(void);
void spin_loop_end(void);
__asm__(".text\n"
        ".globl spin_loop\n"
        ".type spin_loop,@function\n"
        "spin_loop:\n"
        "1: pause\n"
        "  jmp 1b\n"
        ".globl spin_loop_end\n"
        "spin_loop_end:\n"
        "  ret\n");

static HANDLE never;

static void GUEST_STDCALL waiter(void* context) {
    (void)context;
    kthunk_NtWaitForSingleObject(never, 0, 0);
}

static void GUEST_STDCALL quick(void* context) { (void)context; }

void title_main(void) {
    kthunk_NtCreateEvent(&never, 0, 0, 0);
    start_thread(waiter, 0);
    kthunk_NtWaitForSingleObject(start_thread(quick, 0), 0, 0);
    t_print("spinning\n");
    spin_loop();
    t_print("not reached\n");   // no tail call: the return into title_main stays on the stack
}
