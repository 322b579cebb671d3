#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>
#include "start/start.h"
#include "test_support.h"

static void entry_without_a_command_line(void) {
    // The process command line cannot be read: the entry gives 1 back to its caller.
    if (test_deny_syscall(SYS_openat, EACCES) != 0 || test_deny_syscall(SYS_open, EACCES) != 0) _exit(3);
    _exit(movra_dll_main() == 1 ? 0 : 4);
}

TEST(EntryDeath, ReturnsOneWhenTheCommandLineCannotBeSplit) {
    EXPECT_EXIT(entry_without_a_command_line(), testing::ExitedWithCode(0), "");
}
