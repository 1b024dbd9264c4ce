// For the format plug-ins' benchmarks: the figures their runs leave for the summary line a
// benchmark program prints at the end, ours beside the peer's, and the rounds that time the two
// sides alternately. "speed" is always the peer's time over ours: above 1, ours is faster.
#pragma once

#include <benchmark/benchmark.h>

#include "bench_clock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

/// Prints the runs as the console reporter does and keeps one figure of each run by its name
/// ("BM_Read/real_time"): the rate counter named ("bytes_per_second", "items_per_second"), or
/// with none the real time per iteration in the benchmark's unit. Failed runs are not kept.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(const char* counter = nullptr) : counter_(counter) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            if (!counter_) {
                if (run.iterations > 0)
                    figures_[run.benchmark_name()] = run.GetAdjustedRealTime();
                continue;
            }
            const auto it = run.counters.find(counter_);
            if (it != run.counters.end())
                figures_[run.benchmark_name()] = it->second.value;
        }
    }

    /// The figure kept for the run named; 0 when there is none.
    double Figure(const std::string& name) const {
        const auto it = figures_.find(name);
        return it == figures_.end() ? 0.0 : it->second;
    }

private:
    const char* counter_;
    std::map<std::string, double> figures_;
};

/// The summary line of two runs' bytes per second kept by reporter: "<subject>: <oursName> 1.0 MB/s,
/// <peerName> 2.0 MB/s, speed 0.50" (our rate over the peer's, which is the peer's time over ours;
/// 0 without the peer's).
inline void PrintMegabytesRatio(const RatioReporter& reporter, const char* subject, const char* oursRun,
                                const char* oursName, const char* peerRun, const char* peerName) {
    const double ours = reporter.Figure(oursRun), peer = reporter.Figure(peerRun);
    std::printf("%s: %s %.1f MB/s, %s %.1f MB/s, speed %.2f (peer time / ours)\n", subject, oursName, ours / 1e6,
                peerName, peer / 1e6, peer > 0 ? ours / peer : 0.0);
}

/// Seconds every benchmark runs before its measured rounds: ours and the peer's alike, so that
/// neither is timed cold (a first read that pays for loading a peer's plug-ins, a first pass over
/// fresh memory). None at the small size of the smoke runs.
constexpr double kWarmUpSeconds = 0.5;

/// Runs the benchmarks the command line selects, reporting them to reporter (with none, as the
/// console reporter does). Each warms up for kWarmUpSeconds first unless the command line says
/// otherwise (--benchmark_min_warmup_time) or CORVANE_BENCH_SMALL is set.
inline void RunBenchmarks(int* argc, char** argv, benchmark::BenchmarkReporter* reporter = nullptr) {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    bool given = small && *small && *small != '0';
    for (int i = 1; i < *argc; ++i)
        given = given || std::strncmp(argv[i], "--benchmark_min_warmup_time", 27) == 0;
    std::vector<char*> args(argv, argv + *argc);
    std::string warmUp = "--benchmark_min_warmup_time=" + std::to_string(kWarmUpSeconds);
    if (!given)
        args.insert(args.begin() + 1, warmUp.data());
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return;
    if (reporter)
        benchmark::RunSpecifiedBenchmarks(reporter);
    else
        benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

/// Seconds per run of each side, kept by the benchmarks of a program ("ours", "peer", and any other
/// figure it prints) for its summary: wall-clock time.
inline std::map<std::string, double>& SecondsPerRun() {
    static std::map<std::string, double> seconds;
    return seconds;
}

/// The same in processor time (every thread of the process), where a benchmark keeps it.
inline std::map<std::string, double>& ProcessorSecondsPerRun() {
    static std::map<std::string, double> seconds;
    return seconds;
}

/// One side of a comparison: the name its figures are kept under ("ours", "peer", ...) and one
/// round of its work, which times its own part with the clock given and answers false when the
/// work failed.
struct BenchSide {
    std::string name;
    std::function<bool(SideClock&)> round;
};

/// Runs the sides one after the other, one round each per iteration of the state, the side that
/// goes first moving on every iteration, so that neither always finds the caches warm or the
/// machine quieter. Keeps each side's wall and processor seconds per round under its name and
/// shows them as counters ("<name> ms"), with "speed" (the time of the side named "peer" over that
/// of "ours") where both ran. A failed round ends the benchmark with an error naming the side.
inline void RunAlternately(benchmark::State& state, const std::vector<BenchSide>& sides) {
    std::vector<SideClock> clocks(sides.size());
    size_t first = 0;
    for (auto _ : state) {
        for (size_t turn = 0; turn < sides.size(); ++turn) {
            const size_t s = (first + turn) % sides.size();
            if (!sides[s].round(clocks[s])) {
                state.SkipWithError((sides[s].name + " failed").c_str());
                return;
            }
        }
        first = (first + 1) % sides.size();
    }
    const double rounds = static_cast<double>(state.iterations());
    for (size_t s = 0; s < sides.size(); ++s) {
        SecondsPerRun()[sides[s].name] = clocks[s].Wall() / rounds;
        ProcessorSecondsPerRun()[sides[s].name] = clocks[s].Processor() / rounds;
        state.counters[sides[s].name + " ms"] = 1e3 * clocks[s].Wall() / rounds;
    }
    double ours = 0, peer = 0;
    for (size_t s = 0; s < sides.size(); ++s) {
        if (sides[s].name == "ours")
            ours = clocks[s].Wall();
        else if (sides[s].name == "peer")
            peer = clocks[s].Wall();
    }
    if (ours > 0 && peer > 0)
        state.counters["speed"] = peer / ours;
}

/// The summary line of the seconds kept as "ours" and "peer": "<subject>: <oursName> 1.0 ms,
/// <peerName> 2.0 ms, speed 2.00 (peer time / ours)"; when either is missing "no comparison
/// (Assimp not found or a <action> failed)".
inline void PrintSecondsRatio(const std::string& subject, const char* oursName, const char* peerName,
                              const char* action) {
    const auto& s = SecondsPerRun();
    const auto ours = s.find("ours"), peer = s.find("peer");
    if (ours != s.end() && peer != s.end())
        std::printf("%s: %s %.1f ms, %s %.1f ms, speed %.2f (peer time / ours)\n", subject.c_str(), oursName,
                    ours->second * 1e3, peerName, peer->second * 1e3, peer->second / ours->second);
    else
        std::printf("no comparison (Assimp not found or a %s failed)\n", action);
}
