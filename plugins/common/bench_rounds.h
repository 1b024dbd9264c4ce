// For the format plug-ins' benchmarks that time rounds and growths: a round run in a process of its
// own (with the plug-ins of one build, to time a build before beside this one), the rounds' median,
// and the growth per doubling of a size.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

/// The middle of values (of an even count, the upper of the two middle ones); 0 for none.
inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

/// Runs command through the shell as one round, which prints its time as a line "seconds <n>": those
/// seconds, or a negative number when the round failed or printed none.
inline double SecondsOfRound(const std::string& command) {
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return -1;
    double seconds = -1;
    char line[256];
    while (std::fgets(line, sizeof line, child))
        if (std::strncmp(line, "seconds ", 8) == 0)
            seconds = std::strtod(line + 8, nullptr);
    return pclose(child) == 0 ? seconds : -1;
}

/// The sizes listed in the environment variable (numbers apart by commas or spaces), or the
/// defaults where it is unset or lists none: to run a benchmark's rows at a few sizes (a profile).
inline std::vector<int> SizesAsked(const char* variable, std::vector<int> defaults) {
    const char* listed = std::getenv(variable);
    std::vector<int> sizes;
    for (const char* c = listed ? listed : ""; *c;) {
        char* end = nullptr;
        const long n = std::strtol(c, &end, 10);
        if (end == c) {
            ++c;
            continue;
        }
        if (n > 0)
            sizes.push_back(static_cast<int>(n));
        c = end;
    }
    return sizes.empty() ? defaults : sizes;
}

/// Whether the row numbered row (0 to 9) is asked for: CORVANE_BENCH_CHAIN_ROWS lists the digits of
/// the rows to run, all where it is unset.
inline bool RowAsked(int row) {
    const char* rows = std::getenv("CORVANE_BENCH_CHAIN_ROWS");
    if (!rows)
        return true;
    for (const char* c = rows; *c; ++c)
        if (*c - '0' == row)
            return true;
    return false;
}

/// Whether a benchmark that repeats a measure takes another round: at least `least` rounds, then
/// more while they took less than a second together (a measure of a few milliseconds is swayed by
/// whatever else the machine runs; the least of several is what the work itself costs), at most
/// nine; one where the first took more than two seconds.
inline bool AnotherRound(int rounds, double seconds, int least = 3) {
    if (rounds == 0)
        return true;
    if (seconds > 2 && rounds == 1)
        return false;
    return rounds < least || (seconds < 1 && rounds < 9);
}

/// Whether the chain benches save the same items side by side beside their deepest chains:
/// CORVANE_BENCH_FLAT=0 leaves those saves out (a profile of the chains alone).
inline bool FlatAsked() {
    const char* flat = std::getenv("CORVANE_BENCH_FLAT");
    return !flat || std::strcmp(flat, "0") != 0;
}

/// The process's resident size now and its peak since the peak was last started again, in MB
/// (Linux; 0 elsewhere); StartPeak starts the peak again from the size now.
inline double ResidentMegabytes(const char* key = "VmRSS:") {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return std::atof(line.c_str() + std::strlen(key)) / 1024;
    return 0;
}
inline double PeakResidentMegabytes() { return ResidentMegabytes("VmHWM:"); }
inline void StartPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

/// Growths per doubling of a size: their geometric mean and the largest.
struct Doublings {
    double logs = 0, worst = 0;
    int count = 0;
    /// The growth from one time to another, the size growing by factor (two for one doubling).
    double Add(double seconds, double before, double factor) {
        const double growth = std::pow(seconds / before, 1 / std::log2(factor));
        logs += std::log(growth);
        worst = std::max(worst, growth);
        ++count;
        return growth;
    }
    [[nodiscard]] double Mean() const { return count ? std::exp(logs / count) : 0; }
};

/// What a save of a chain cost: its processor time, the poses it sampled (an item at a frame each:
/// the work a save's time should keep in proportion to) and the worlds it worked out for them (an
/// item's, or an item's above it, at a frame each).
struct SaveCost {
    double seconds = 0;
    double sampled = 0;
    double worlds = 0;
};

/// Growths per doubling of a size of a save's time, of the poses it sampled, of its time per pose
/// sampled and of the worlds it worked out per pose sampled: where the time grows faster than the
/// size, the second parts the poses the file asks for from the cost of each.
struct CostDoublings {
    Doublings time, sampled, perSample, worldsPerSample;
    /// The growth of the time from before to now, the size growing by factor; the others where
    /// both counted.
    double Add(const SaveCost& now, const SaveCost& before, double factor) {
        if (now.sampled > 0 && before.sampled > 0) {
            sampled.Add(now.sampled, before.sampled, factor);
            perSample.Add(now.seconds / now.sampled, before.seconds / before.sampled, factor);
            if (now.worlds > 0 && before.worlds > 0)
                worldsPerSample.Add(now.worlds / now.sampled, before.worlds / before.sampled, factor);
        }
        return time.Add(now.seconds, before.seconds, factor);
    }
    /// One line's part: "of the <what> time x<mean> (worst x<worst>), poses sampled ..., time per
    /// pose ..., worlds per pose ...".
    void Print(const char* what) const {
        std::printf("of the %s: time x%.2f (worst x%.2f), poses sampled x%.2f (worst x%.2f), time per pose x%.2f "
                    "(worst x%.2f), worlds per pose x%.2f (worst x%.2f)",
                    what, time.Mean(), time.worst, sampled.Mean(), sampled.worst, perSample.Mean(), perSample.worst,
                    worldsPerSample.Mean(), worldsPerSample.worst);
    }
};

/// The growths a chain bench's table gathers as it prints its cells: along a row of one frame count
/// per doubling of the depth (and of the time per byte written, which parts the work per key from
/// the file's own growth), down a column as the frames grow.
struct ChainGrowth {
    CostDoublings byDepth, byFrames;
    Doublings byWritten;
    SaveCost before;  // the cell to the left in the row
    double beforePerByte = 0;

    /// Starts a row of cells.
    void StartRow() {
        before = {};
        beforePerByte = 0;
    }
    /// Prints one cell: the time an item, the file's size, the poses sampled and the worlds a pose,
    /// then its growth against the cell to its left and, where frameFactor > 0, against the cell
    /// above (the frames grown by frameFactor).
    void Cell(int depth, int items, const SaveCost& cost, double bytes, const SaveCost& above, double frameFactor) {
        const double perByte = cost.seconds / std::max(bytes, 1.0);
        std::printf("  %d: %.1f us %.0f kB %.0fk %.1fw", depth, cost.seconds / items * 1e6, bytes / 1e3,
                    cost.sampled / 1e3, cost.worlds / std::max(cost.sampled, 1.0));
        if (before.seconds > 0)
            std::printf(" x%.2f", byDepth.Add(cost, before, 2));
        if (beforePerByte > 0)
            byWritten.Add(perByte, beforePerByte, 2);
        beforePerByte = perByte;
        if (frameFactor > 0 && above.seconds > 0)
            std::printf(" (x%.2f)", byFrames.Add(cost, above, frameFactor));
        std::fflush(stdout);
        before = cost;
    }
    /// The summary's growths per doubling of the depth, then of the frames, the line left open for
    /// what the bench adds.
    void PrintSummary() const {
        std::printf("  per doubling ");
        byDepth.Print("depth");
        std::printf(";\n  per doubling ");
        byFrames.Print("frames");
    }
};
