// Writing and reading a colour PIC picture: 2048 x 2048 (256 x 256 in the smoke run), MB/s of
// picture data.
#include "PicImage.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Reading the environment variable only checks that it is set, so any value, even an empty one,
// picks the 256 side.
int Side() {
    return std::getenv("CORVANE_BENCH_SMALL") ? 256 : 2048;
}

// Holds side * side * 3 bytes, three per pixel for colour: 2048 gives 12,582,912 bytes and 256
// gives 196,608.
std::vector<uint8_t> Picture(int side) {
    std::vector<uint8_t> data(static_cast<size_t>(side) * side * 3);
    uint32_t seed = 12345;
    for (uint8_t& b : data) {
        // A linear congruential step with a fixed seed, so every run writes the same bytes; each
        // byte is the state's top eight bits.
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return data;
}

// Uses TMPDIR unless it is unset or empty, and adds the process id so that runs at the same time
// don't share a file.
std::string PathFor(const char* what) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/pic-bench-" + what + "-" + std::to_string(::getpid()) + ".pic";
}

void BM_WritePic(benchmark::State& state) {
    const int side = Side();
    const std::vector<uint8_t> data = Picture(side);
    const std::string path = PathFor("write");
    for (auto _ : state)
        benchmark::DoNotOptimize(WritePicImage(path.c_str(), side, side, data.data(), 1));
    // The bytes counted are picture data only, not the file's size, so the reported rate is
    // picture MB/s.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    ::unlink(path.c_str());
}
BENCHMARK(BM_WritePic)->Unit(benchmark::kMillisecond);

void BM_ReadPic(benchmark::State& state) {
    const int side = Side();
    const std::vector<uint8_t> data = Picture(side);
    const std::string path = PathFor("read");
    // The file is written once, outside the timed loop; if that fails, the run is reported as an
    // error and nothing is read.
    if (!WritePicImage(path.c_str(), side, side, data.data(), 1)) {
        state.SkipWithError("cannot write the picture");
        return;
    }
    std::vector<uint8_t> out(data.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadPicImage(path.c_str(), out.data(), 1, out.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
    ::unlink(path.c_str());
}
BENCHMARK(BM_ReadPic)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
