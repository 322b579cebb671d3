// Small helpers shared by the unit tests.
#pragma once
#include <stdio.h>
#include <string>
#include <vector>

#include "core/log.h"

// The whole file, or "" when it cannot be read.
inline std::string test_read_file(const std::string& path) {
    std::string s;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return s;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
    fclose(f);
    return s;
}

// What the log's file receives while fn runs (the console copy goes on as usual).
template <class F>
std::string test_capture_log(F fn) {
    FILE* file = tmpfile();
    if (!file) return "<no temporary file>";
    const int saved = log_file_handle;
    log_file_handle = fileno(file);
    fn();
    log_file_handle = saved;
    std::string text;
    char b[4096];
    size_t n;
    rewind(file);
    while ((n = fread(b, 1, sizeof b, file)) > 0) text.append(b, n);
    fclose(file);
    return text;
}

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>

// Makes one system call fail with error in this process from now on, as a
// sandbox would. 0, or -1 when the filter cannot be installed.
inline int test_deny_syscall(long nr, int error) {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)nr, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ((uint32_t)error & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0 ? 0 : -1;
}
