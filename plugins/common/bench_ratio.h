// For the format plug-ins' benchmarks: the figures their runs leave for the summary line a
// benchmark program prints at the end, ours beside the peer's.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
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
/// <peerName> 2.0 MB/s, ratio 0.50" (ours over the peer's; 0 without the peer's).
inline void PrintMegabytesRatio(const RatioReporter& reporter, const char* subject, const char* oursRun,
                                const char* oursName, const char* peerRun, const char* peerName) {
    const double ours = reporter.Figure(oursRun), peer = reporter.Figure(peerRun);
    std::printf("%s: %s %.1f MB/s, %s %.1f MB/s, ratio %.2f\n", subject, oursName, ours / 1e6, peerName, peer / 1e6,
                peer > 0 ? ours / peer : 0.0);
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
/// figure it prints) for its summary.
inline std::map<std::string, double>& SecondsPerRun() {
    static std::map<std::string, double> seconds;
    return seconds;
}

/// The summary line of the seconds kept as "ours" and "peer": "<subject>: <oursName> 1.0 ms,
/// <peerName> 2.0 ms, ratio ours/peer 0.50"; when either is missing "no comparison (Assimp not
/// found or a <action> failed)".
inline void PrintSecondsRatio(const std::string& subject, const char* oursName, const char* peerName,
                              const char* action) {
    const auto& s = SecondsPerRun();
    const auto ours = s.find("ours"), peer = s.find("peer");
    if (ours != s.end() && peer != s.end())
        std::printf("%s: %s %.1f ms, %s %.1f ms, ratio ours/peer %.2f\n", subject.c_str(), oursName,
                    ours->second * 1e3, peerName, peer->second * 1e3, ours->second / peer->second);
    else
        std::printf("no comparison (Assimp not found or a %s failed)\n", action);
}
