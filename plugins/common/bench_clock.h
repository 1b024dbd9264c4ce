// For the format plug-ins' benchmarks: the clock a side of a comparison times its work with.
#pragma once

#include <time.h>

#include <chrono>

/// Wall-clock and processor time of the parts of its rounds a side times, from Start to Stop.
class SideClock {
public:
    void Start() {
        wallStart_ = std::chrono::steady_clock::now();
        processorStart_ = ProcessorNow();
    }
    void Stop() {
        wall_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart_).count();
        processor_ += ProcessorNow() - processorStart_;
    }
    double Wall() const { return wall_; }
    double Processor() const { return processor_; }

private:
    static double ProcessorNow() {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
    std::chrono::steady_clock::time_point wallStart_{};
    double processorStart_ = 0;
    double wall_ = 0;
    double processor_ = 0;
};
