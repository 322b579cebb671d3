// Benchmarks of the file exports, in-process: opens per second of a 4-deep
// path through folders of 1000 entries each (exact spelling and other letter
// case), and NtReadFile throughput.
//   files_bench [entries [seconds_per_figure]]
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "kernel/file.h"
#include "kernel/handle.h"
#include "nt_args.h"

namespace {


double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

uint32_t open_path(const std::string& path, uint32_t* handle) {
    guest_name n(path);
    uint32_t io[2];
    uint32_t args[16] = {g(handle), 0x80100080, g(&n.oa), g(io), 7, 0x40};
    return (uint32_t)NtOpenFile(nullptr, args);
}

double opens_per_second(const std::string& path, double seconds) {
    long n = 0;
    double start = now(), end;
    do {
        for (int i = 0; i < 50; i++) {
            uint32_t h;
            if (open_path(path, &h) != 0) {
                fprintf(stderr, "open failed: %s\n", path.c_str());
                exit(1);
            }
            krnl_handle_close_file(h);
        }
        n += 50;
        end = now();
    } while (end - start < seconds);
    return n / (end - start);
}

}  // namespace

int main(int argc, char** argv) {
    int entries = argc > 1 ? atoi(argv[1]) : 1000;
    double seconds = argc > 2 ? atof(argv[2]) : 1.0;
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
    int fd = open(dir.c_str(), O_WRONLY | O_CREAT, 0644);
    const size_t big = 64 << 20;
    std::vector<char> chunk(1 << 20, 'x');
    for (size_t done = 0; done < big; done += chunk.size())
        if (write(fd, chunk.data(), chunk.size()) != (ssize_t)chunk.size()) return 1;
    close(fd);
    file_set_roots(disc.c_str(), hdd.c_str());

    const std::string exact = "\\??\\D:\\Level0\\Level1\\Level2\\Level3";
    const std::string other = "\\??\\D:\\LEVEL0\\level1\\LeVeL2\\lEVEL3";
    printf("[bench] open+close, 4-deep path, %d entries per folder, exact case: %.0f opens/s\n", entries,
           opens_per_second(exact, seconds));
    printf("[bench] open+close, 4-deep path, %d entries per folder, other case: %.0f opens/s\n", entries,
           opens_per_second(other, seconds));

    uint32_t h;
    if (open_path(exact, &h) != 0) return 1;
    const uint32_t sizes[] = {4096, 65536, 1 << 20};
    std::vector<char> buffer(1 << 20);
    for (uint32_t size : sizes) {
        double start = now(), end;
        uint64_t bytes = 0;
        do {
            int64_t offset = 0;
            uint32_t io[2];
            uint32_t args[16] = {h, 0, 0, 0, g(io), g(buffer.data()), size, g(&offset)};
            for (offset = 0; offset < (int64_t)big; offset += size) {
                if ((uint32_t)NtReadFile(nullptr, args) != 0) return 1;
                bytes += io[1];
            }
            end = now();
        } while (end - start < seconds);
        printf("[bench] NtReadFile, %u-byte reads with offsets: %.0f MB/s\n", size, bytes / (end - start) / 1e6);
    }
    krnl_handle_close_file(h);
    std::string cmd = "rm -rf '" + base + "'";
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
