// TheVantrels: makes the address space ready for the game before any library
// can take the ranges it needs, then hands the process to the runtime.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/guest.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

// The XBE image range (the game is based at 0x10000) and the console's
// contiguous-memory window, as the runtime expects them.
static const uint32_t LOW_BEGIN = GUEST_IMAGE_LOW, LOW_END = GUEST_IMAGE_HIGH;
static const uint32_t WINDOW_BEGIN = GUEST_WINDOW_BASE, WINDOW_END = GUEST_WINDOW_END;

static int loader_log = -1;

static void loader_write(const char* text) {
    size_t n = strlen(text);
    if (write(1, text, n) < 0) {}
    if (loader_log >= 0 && write(loader_log, text, n) < 0) {}
}

[[noreturn]] static void loader_fail(const char* message, const char* detail) {
    int err = errno;
    char line[1024];
    snprintf(line, sizeof line, "%s (error 0x%08x)%s%s\r\n", message, (unsigned)err, detail ? ": " : "", detail ? detail : "");
    loader_write(line);
    exit(1);
}

static int loader_reserve(uint32_t begin, uint32_t end) {
    void* want = (void*)(uintptr_t)begin;
    void* got = mmap(want, end - begin, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == MAP_FAILED) return -1;
    if (got != want) {  // a kernel without MAP_FIXED_NOREPLACE treats it as a hint
        munmap(got, end - begin);
        errno = EEXIST;
        return -1;
    }
    return 0;
}

int main(int argc, char** argv) {
    (void)argc;
    // A closed output pipe must not end the process: writes then just fail.
    signal(SIGPIPE, SIG_IGN);
    // An unlimited stack limit moves the libraries down into the guest arena.
    struct rlimit rl;
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur == RLIM_INFINITY) {
        rl.rlim_cur = 8 * 1024 * 1024;
        if (setrlimit(RLIMIT_STACK, &rl) == 0) execv("/proc/self/exe", argv);
    }

    int low_ok = loader_reserve(LOW_BEGIN, LOW_END) == 0;
    int low_errno = errno;
    int window_ok = loader_reserve(WINDOW_BEGIN, WINDOW_END) == 0;
    int window_errno = errno;

    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    char dir[4096] = "";
    if (n > 0) {
        exe[n] = 0;
        char* slash = strrchr(exe, '/');
        if (slash) {
            size_t len = (size_t)(slash - exe) + 1;
            memcpy(dir, exe, len);
            dir[len] = 0;
        }
    }
    if (dir[0]) {
        char log_path[4200];
        snprintf(log_path, sizeof log_path, "%smovra.log", dir);
        loader_log = open(log_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }

    extern char __executable_start;
    char line[256];
    snprintf(line, sizeof line, "[loader] exe at %08x, low reservation %08x-%08x\r\n", (unsigned)(uintptr_t)&__executable_start,
             LOW_BEGIN, LOW_END);
    loader_write(line);
    if (!low_ok) {
        errno = low_errno;
        loader_fail("[loader] cannot reserve 0x00010000-0x00715000", 0);
    }
    if (!window_ok) {
        errno = window_errno;
        loader_fail("[loader] cannot reserve 0x80000000-0x88000000 (is the exe large-address-aware?)", 0);
    }
    loader_write("[loader] reserved 80000000-88000000; loading libmovra-core.so\r\n");

    setenv("MOVRA_LOG_APPEND", "1", 1);
    if (loader_log >= 0) close(loader_log);
    loader_log = -1;

    char lib[4200];
    snprintf(lib, sizeof lib, "%slibmovra-core.so", dir);
    void* module = dlopen(lib, RTLD_NOW);
    if (!module) {
        const char* e = dlerror();
        loader_fail("[loader] cannot load libmovra-core.so (it must be next to the exe)", e);
    }
    typedef int (*entry_fn)(void);
    entry_fn entry = (entry_fn)dlsym(module, "movra_dll_main");
    if (!entry) loader_fail("[loader] libmovra-core.so has no movra_dll_main", dlerror());
    exit(entry());
}
