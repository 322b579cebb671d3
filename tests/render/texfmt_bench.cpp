// Decode speed of whole levels, in MB/s of decoded 32-bit texels: swizzled
// A8R8G8B8 and R5G6B5 beside a memcpy of the same output bytes, DXT1 and DXT5
// beside libsquish decompressing the same blocks, at 1024 and 2048 squared.
// After the runs a table gives each figure, its baseline and the ratio.
//   texfmt_bench [--quick] [Google Benchmark flags]
// --quick runs every benchmark briefly (the suite's check that it works). The
// DXT decodes are first compared with libsquish's, texel for texel.
// Debian's libsquish spreads DecompressImage over OpenMP threads; it is held
// to one thread here, as the renderer decodes on its one thread.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <squish.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "render/texfmt.h"

namespace {

// One generated texture: a single-level description and the bytes it describes, which every
// benchmark for the same format and side reads.
struct bench_texture {
    texture_desc desc;
    std::vector<uint8_t> data;
};

const uint32_t SIDES[] = {1024, 2048};

// Random texels, or random blocks with both colour modes (DXT1) and both
// alpha modes (DXT5) mixed.
bench_texture make_texture(uint32_t code, uint32_t side) {
    bench_texture t;
    // The trailing zero count is the log2 only for a power of two: 1024 gives 10 and 2048 gives
    // 11.
    uint32_t log2 = __builtin_ctz(side);
    // The format code goes in from bit 8, one level at bit 16, the log2 sides at bits 20 and 24,
    // and 0x20 marks two dimensions. The size word is 0 because swizzled and DXT textures take
    // their sides from the format word.
    texfmt_describe(code << 8 | log2 << 20 | log2 << 24 | 1 << 16 | 0x20, 0, &t.desc);
    t.data.resize(texfmt_texture_bytes(&t.desc));
    // The seed depends only on format and side, so each run of the program decodes the same bytes.
    std::mt19937 rng(code * 7919 + side);
    for (auto& b : t.data) b = (uint8_t)rng();
    if (t.desc.compressed) {
        uint32_t block = code == TEXFMT_DXT1 ? 8 : 16;
        for (size_t i = 0, n = 0; i < t.data.size(); i += block, n++) {
            // The colour part is the last 8 bytes of a block: offset 0 in DXT1, offset 8 after the
            // alpha part in DXT5.
            uint8_t* colour = &t.data[i + block - 8];
            bool c0_above = ((colour[1] << 8 | colour[0]) > (colour[3] << 8 | colour[2]));
            // Even blocks get c0 > c1 and odd ones c0 <= c1, by swapping the two little-endian
            // endpoints. Equal endpoints cannot be put in order, so such an even block keeps c0 ==
            // c1.
            if (c0_above != (n % 2 == 0)) {
                std::swap(colour[0], colour[2]);
                std::swap(colour[1], colour[3]);
            }
            // The alpha order changes every two blocks and the colour order every block, so four
            // blocks in a row go through all four combinations.
            if (code == TEXFMT_DXT5 && (t.data[i] > t.data[i + 1]) != (n % 4 < 2))
                std::swap(t.data[i], t.data[i + 1]);
        }
    }
    return t;
}

std::map<std::pair<uint32_t, uint32_t>, bench_texture>& textures() {
    static std::map<std::pair<uint32_t, uint32_t>, bench_texture> all;
    return all;
}

// Builds a texture on first request and keeps it. Map entries do not move on later inserts, so the
// returned reference stays valid. Callers fetch it before their timed loop, which keeps generation
// out of the figures.
const bench_texture& texture(uint32_t code, uint32_t side) {
    auto key = std::make_pair(code, side);
    auto it = textures().find(key);
    if (it == textures().end()) it = textures().emplace(key, make_texture(code, side)).first;
    return it->second;
}

void bench_movra(benchmark::State& state, uint32_t code) {
    const bench_texture& t = texture(code, (uint32_t)state.range(0));
    std::vector<uint32_t> out((size_t)t.desc.width * t.desc.height);
    for (auto _ : state) {
        texfmt_decode_level(&t.desc, 0, t.data.data(), out.data());
        // These two calls make the output count as used, so the compiler cannot drop the decode.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Counts decoded bytes, not source bytes: 1024 squared is 4194304 per iteration, for DXT1 as
    // for A8R8G8B8. The baselines count the same way, so the ratios compare equal work.
    state.SetBytesProcessed(state.iterations() * (int64_t)out.size() * 4);
}

void bench_memcpy(benchmark::State& state, uint32_t code) {
    // Only the sides matter here; the copy reads a plain buffer of the output's size, not the
    // texture.
    const bench_texture& t = texture(code, (uint32_t)state.range(0));
    size_t bytes = (size_t)t.desc.width * t.desc.height * 4;
    std::vector<uint8_t> src(bytes, 1), out(bytes);
    for (auto _ : state) {
        memcpy(out.data(), src.data(), bytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)bytes);
}

int squish_flags(uint32_t code) { return code == TEXFMT_DXT1 ? squish::kDxt1 : squish::kDxt5; }

void bench_squish(benchmark::State& state, uint32_t code) {
    const bench_texture& t = texture(code, (uint32_t)state.range(0));
    std::vector<uint8_t> out((size_t)t.desc.width * t.desc.height * 4);
    for (auto _ : state) {
        squish::DecompressImage(out.data(), (int)t.desc.width, (int)t.desc.height, t.data.data(),
                                squish_flags(code));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)out.size());
}

// Ours and libsquish's pictures of the same blocks, texel for texel.
bool same_as_squish(uint32_t code, uint32_t side) {
    const bench_texture& t = texture(code, side);
    size_t n = (size_t)side * side;
    std::vector<uint32_t> ours(n);
    std::vector<uint8_t> theirs(n * 4);
    if (texfmt_decode_level(&t.desc, 0, t.data.data(), ours.data()) != 0) return false;
    squish::DecompressImage(theirs.data(), (int)side, (int)side, t.data.data(), squish_flags(code));
    for (size_t i = 0; i < n; i++) {
        const uint8_t* p = &theirs[i * 4];
        // libsquish writes bytes in the order R, G, B, A, while our texels are 0xAARRGGBB: bytes
        // FF 00 00 80 become 80FF0000. The cast keeps an alpha of 128 or more from shifting into
        // the sign bit of an int.
        uint32_t rgba = (uint32_t)p[3] << 24 | p[0] << 16 | p[1] << 8 | p[2];
        if (rgba != ours[i]) {
            fprintf(stderr, "format %02x %u: texel %zu is %08x, libsquish %08x\n", code, side, i, ours[i], rgba);
            return false;
        }
    }
    return true;
}

struct pair_row {
    const char* label;
    const char* name;
    uint32_t code;
    const char* baseline;
};

const pair_row ROWS[] = {
    {"swizzled A8R8G8B8", "argb32", TEXFMT_A8R8G8B8, "memcpy"},
    {"swizzled R5G6B5", "r5g6b5", TEXFMT_R5G6B5, "memcpy"},
    {"DXT1", "dxt1", TEXFMT_DXT1, "libsquish"},
    {"DXT5", "dxt5", TEXFMT_DXT5, "libsquish"},
};

// Both registration and the table lookup build names here, as in "movra/dxt1"; the library then
// appends the argument, giving "movra/dxt1/1024".
std::string bench_name(const char* who, const pair_row& row) { return std::string(who) + "/" + row.name; }

// Console output as usual, and each run's MB/s kept for the table.
class pair_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> mbps;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            // The counter is already a rate, here scaled to units of 10^6 bytes. Repeated runs
            // share a name, so the last one stays.
            if (it != r.counters.end()) mbps[r.benchmark_name()] = it->second.value / 1e6;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    bool quick = false;
    static char quick_time[] = "--benchmark_min_time=0.001";
    for (size_t i = 1; i < args.size(); i++)
        if (!strcmp(args[i], "--quick")) {
            quick = true;
            // Replaced in place by a library flag before Initialize parses the list; the array is
            // writable because Initialize takes char pointers.
            args[i] = quick_time;
        }
    int n = (int)args.size();
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;

    typedef void (*set_threads_fn)(int);
    // Looked up at run time, so the program needs no OpenMP at link time; without a loaded runtime
    // the pointer is null and nothing is set. This precedes the first DecompressImage call.
    if (auto set_threads = (set_threads_fn)dlsym(RTLD_DEFAULT, "omp_set_num_threads")) set_threads(1);

    // A mismatch ends the program with 1 before anything is timed, so no speed is reported for a
    // wrong picture.
    for (uint32_t side : SIDES)
        for (uint32_t code : {TEXFMT_DXT1, TEXFMT_DXT5})
            if (!same_as_squish(code, side)) return 1;

    for (const pair_row& row : ROWS) {
        bool dxt = row.code == TEXFMT_DXT1 || row.code == TEXFMT_DXT5;
        benchmark::RegisterBenchmark(bench_name("movra", row).c_str(), bench_movra, row.code)
            ->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);
        // The function is chosen by format but the name comes from the row's baseline, so the two
        // must agree. The Arg values must also match SIDES, which the table uses to find the
        // results.
        benchmark::RegisterBenchmark(bench_name(row.baseline, row).c_str(), dxt ? bench_squish : bench_memcpy,
                                     row.code)
            ->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);
    }
    pair_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    printf("\n%-18s %5s %14s %14s %-10s %6s\n", "decode", "side", "movra MB/s", "baseline MB/s", "baseline",
           "ratio");
    bool slower = false;
    for (const pair_row& row : ROWS) {
        for (uint32_t side : SIDES) {
            std::string suffix = "/" + std::to_string(side);
            auto ours = reporter.mbps.find(bench_name("movra", row) + suffix);
            auto base = reporter.mbps.find(bench_name(row.baseline, row) + suffix);
            if (ours == reporter.mbps.end() || base == reporter.mbps.end()) continue;  // filtered out
            double ratio = ours->second / base->second;
            bool vs_squish = !strcmp(row.baseline, "libsquish");
            // Only the DXT rows are judged; a ratio below 1 against memcpy is just shown.
            if (vs_squish && ratio < 1) slower = true;
            printf("%-18s %5u %14.0f %14.0f %-10s %6.2f%s\n", row.label, side, ours->second, base->second,
                   row.baseline, ratio, vs_squish ? (ratio >= 1 ? "  at least as fast" : "  SLOWER") : "");
        }
    }
    if (quick) printf("(quick mode: figures are not meaningful)\n");
    else if (slower) printf("DXT decoding is slower than libsquish's\n");
    // A slower decode still returns 0; only a mismatch (1) or an unknown argument (2) fails.
    return 0;
}
