// Benchmarks of the file exports, in-process, each beside its baseline
// measured in the same run: open+close of a 4-deep path through folders of
// 1000 entries each (exact spelling and other letter case) beside a bare
// open+close of the same host file, and NtReadFile with byte offsets beside a
// pread loop. The exports' records and the read buffer lie in guest memory,
// the buffer page-aligned, as a title's would. Each figure is the best of
// three rounds, taken in turn with its baseline.
//   kernel_file_bench [entries [seconds_per_round]]
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "../../common/guest_windows.h"
#include "core/memory.h"
#include "kernel/file.h"
#include "kernel/handle.h"
#include "nt_args.h"

namespace {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// The records of one call, in guest memory.
struct guest_records {
    ansi_string name;
    object_attributes oa;
    uint32_t io[2];
    uint32_t handle;
    int64_t offset;
    char text[512];
};
guest_records* records;

uint32_t open_path(const std::string& path, uint32_t* handle) {
    snprintf(records->text, sizeof records->text, "%s", path.c_str());
    records->name = {(uint16_t)path.size(), (uint16_t)path.size(), g(records->text)};
    records->oa = {0, g(&records->name), 0x40};
    uint32_t args[16] = {g(&records->handle), 0x80100080, g(&records->oa), g(records->io), 7, 0x40};
    uint32_t status = (uint32_t)NtOpenFile(nullptr, args);
    *handle = records->handle;
    return status;
}

// Calls of `step` (which does 50 operations) per second over `seconds`.
template <typename F>
double rate(double seconds, F step) {
    long n = 0;
    double start = now(), end;
    do {
        n += step();
        end = now();
    } while (end - start < seconds);
    return n / (end - start);
}

// Best of three rounds of each, in turn.
template <typename F, typename B>
void best_of_three(double seconds, F ours, B baseline, double* ours_best, double* base_best) {
    *ours_best = *base_best = 0;
    for (int round = 0; round < 3; round++) {
        double a = rate(seconds, ours), b = rate(seconds, baseline);
        if (a > *ours_best) *ours_best = a;
        if (b > *base_best) *base_best = b;
    }
}

double guest_opens(const std::string& path, double seconds, const std::string& host, double* bare) {
    double ours;
    best_of_three(
        seconds,
        [&] {
            for (int i = 0; i < 50; i++) {
                uint32_t h;
                if (open_path(path, &h) != 0) {
                    fprintf(stderr, "open failed: %s\n", path.c_str());
                    exit(1);
                }
                krnl_handle_close_file(h);
            }
            return 50;
        },
        [&] {
            for (int i = 0; i < 50; i++) {
                int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) exit(1);
                close(fd);
            }
            return 50;
        },
        &ours, bare);
    return ours;
}

}  // namespace

int main(int argc, char** argv) {
    int entries = argc > 1 ? atoi(argv[1]) : 1000;
    double seconds = argc > 2 ? atof(argv[2]) : 0.5;
    if (test_reserve_guest_windows() != 0) return 1;
    records = (guest_records*)mem_guest_alloc(sizeof(guest_records));
    char* buffer = (char*)mem_guest_alloc(1 << 20);
    if (!records || !buffer || ((uintptr_t)buffer & 4095)) return 1;
    char tmpl[] = "/tmp/files-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string base = tmpl, disc = base + "/disc", hdd = base + "/hdd";
    mkdir(disc.c_str(), 0755);
    // Four levels; each folder holds `entries` names, the one walked through last.
    std::string dir = disc;
    const char* levels[4] = {"Level0", "Level1", "Level2", "Level3"};
    for (int level = 0; level < 4; level++) {
        for (int i = 0; i < entries - 1; i++) {
            std::string p = dir + "/entry" + std::to_string(i);
            if (level < 3) {
                mkdir(p.c_str(), 0755);
            } else {
                int fd = open(p.c_str(), O_WRONLY | O_CREAT, 0644);
                close(fd);
            }
        }
        dir += std::string("/") + levels[level];
        if (level < 3) mkdir(dir.c_str(), 0755);
    }
    const std::string leaf = dir;
    int fd = open(leaf.c_str(), O_WRONLY | O_CREAT, 0644);
    const size_t big = 64 << 20;
    std::vector<char> chunk(1 << 20, 'x');
    for (size_t done = 0; done < big; done += chunk.size())
        if (write(fd, chunk.data(), chunk.size()) != (ssize_t)chunk.size()) return 1;
    close(fd);
    file_set_roots(disc.c_str(), hdd.c_str());

    const std::string exact = "\\??\\D:\\Level0\\Level1\\Level2\\Level3";
    const std::string other = "\\??\\D:\\LEVEL0\\level1\\LeVeL2\\lEVEL3";
    for (int spelling = 0; spelling < 2; spelling++) {
        double bare, ours = guest_opens(spelling ? other : exact, seconds, leaf, &bare);
        printf("[bench] open+close, 4-deep path, %d entries per folder, %s: %.1f us | bare open+close: %.1f us | "
               "ratio %.2fx\n",
               entries, spelling ? "other case" : "exact case", 1e6 / ours, 1e6 / bare, bare / ours);
    }

    uint32_t h;
    if (open_path(exact, &h) != 0) return 1;
    int raw = open(leaf.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0) return 1;
    const uint32_t sizes[] = {4096, 65536, 1 << 20};
    for (uint32_t size : sizes) {
        // 50 reads a step, walking through the file.
        int64_t at = 0, raw_at = 0;
        double ours, pread_rate;
        best_of_three(
            seconds,
            [&] {
                uint32_t args[16] = {h, 0, 0, 0, g(records->io), g(buffer), size, g(&records->offset)};
                for (int i = 0; i < 50; i++) {
                    records->offset = at;
                    if ((uint32_t)NtReadFile(nullptr, args) != 0) exit(1);
                    at = at + size >= (int64_t)big ? 0 : at + size;
                }
                return 50;
            },
            [&] {
                for (int i = 0; i < 50; i++) {
                    if (pread(raw, buffer, size, raw_at) != (ssize_t)size) exit(1);
                    raw_at = raw_at + size >= (int64_t)big ? 0 : raw_at + size;
                }
                return 50;
            },
            &ours, &pread_rate);
        printf("[bench] NtReadFile, %u-byte reads with offsets: %.0f MB/s | pread loop: %.0f MB/s | ratio %.2fx\n", size,
               ours * size / 1e6, pread_rate * size / 1e6, ours / pread_rate);
    }
    close(raw);
    krnl_handle_close_file(h);
    std::string cmd = "rm -rf '" + base + "'";
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
