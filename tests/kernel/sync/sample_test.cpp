// The thread sampler: a spinning thread is caught inside its loop, a thread
// that cannot take the signal leaves the sampler after its bound.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "core/host.h"
#include "core/log.h"
#include "kernel/diag.h"

extern "C" void sample_spin(volatile int* flags);
extern "C" char sample_spin_end[];
// A loop with known bounds: sets flags[1] once inside, spins until flags[0].
__asm__(".text\n"
        ".globl sample_spin\n"
        ".type sample_spin,@function\n"
        "sample_spin:\n"
        "  movl 4(%esp), %eax\n"
        "  movl $1, 4(%eax)\n"
        "1: pause\n"
        "  cmpl $0, (%eax)\n"
        "  je 1b\n"
        "  ret\n"
        ".globl sample_spin_end\n"
        "sample_spin_end:\n");

namespace {

struct spinner {
    volatile int stop;
    volatile int spinning;   // set by the loop itself
    volatile uint32_t tid;
    int block_signal;
};

void* spin_main(void* p) {
    spinner* s = (spinner*)p;
    if (s->block_signal) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, host_sample_signal());
        pthread_sigmask(SIG_BLOCK, &set, 0);
    }
    s->tid = (uint32_t)syscall(SYS_gettid);
    sample_spin(&s->stop);
    static_assert(offsetof(spinner, spinning) == 4, "the loop sets the word after stop");
    if (s->block_signal) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, host_sample_signal());
        pthread_sigmask(SIG_UNBLOCK, &set, 0);   // the late signal must not park us
    }
    return 0;
}

// Runs fn with standard output going to a file; returns what it printed.
template <class F>
std::string capture_stdout(F fn) {
    fflush(stdout);
    char path[] = "/tmp/sample_testXXXXXX";
    int fd = mkstemp(path);
    int saved = dup(1);
    dup2(fd, 1);
    fn();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, (size_t)n);
    close(fd);
    unlink(path);
    return out;
}

TEST(Sample, CatchesASpinningThreadInsideItsLoop) {
    spinner s = {0, 0, 0, 0};
    pthread_t t;
    pthread_create(&t, 0, spin_main, &s);
    while (!s.spinning) sched_yield();
    int rc = -2;
    diag_install_handlers();   // the sample report
    std::string out = capture_stdout([&] { rc = host_sample_thread(s.tid, 1); });
    s.stop = 1;
    pthread_join(t, 0);
    ASSERT_EQ(rc, 0);
    EXPECT_NE(out.find("--- sample t1 ---\n"), std::string::npos) << out;
    size_t at = out.find("EIP   ");
    ASSERT_NE(at, std::string::npos) << out;
    uint32_t eip = (uint32_t)strtoul(out.c_str() + at + 6, 0, 16);
    EXPECT_GE(eip, (uint32_t)(uintptr_t)sample_spin);
    EXPECT_LT(eip, (uint32_t)(uintptr_t)sample_spin_end);
    EXPECT_NE(out.find("code at EIP: "), std::string::npos) << out;
    EXPECT_NE(out.find("eax="), std::string::npos) << out;
    // The loop's own address is in EAX.
    char eax[32];
    snprintf(eax, sizeof eax, "eax=%08x ", (uint32_t)(uintptr_t)&s.stop);
    EXPECT_NE(out.find(eax), std::string::npos) << out;
}

TEST(Sample, ThreadThatCannotAnswerIsLeftAlone) {
    spinner s = {0, 0, 0, 1};
    pthread_t t;
    pthread_create(&t, 0, spin_main, &s);
    while (!s.spinning) sched_yield();
    int rc = 0;
    diag_install_handlers();
    std::string out = capture_stdout([&] { rc = host_sample_thread(s.tid, 3); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(out.find("--- sample"), std::string::npos) << out;
    s.stop = 1;
    pthread_join(t, 0);   // the signal it takes late returns at once
}

TEST(Sample, NoSuchThread) { EXPECT_EQ(host_sample_thread(0x7FFFFFF0u, 9), -1); }

}  // namespace
