/*
 * Keeps each Progress's state in a heap-allocated ProgressRecord. Value, limit and update time are
 * plain fields written by the operation, while the cancel and done flags are atomics, so another
 * thread can set or poll them. SetValue decides when the update time moves forward, and Reset puts
 * it back to 0.
 */
#include "Progress.h"

#include "CvCommon.h"

// Updates closer together than this are not worth showing.
static constexpr uint32_t kUpdateIntervalMs = 20;

struct ProgressRecord {
    double value = 0.0;
    double limit = 1.0;
    uint32_t update_time = 0;
    // Set by whoever cancels, polled by the operation, possibly on another thread.
    std::atomic<int> cancelled{0};
    std::atomic<int> done{0};
};

Progress::Progress(const char* /*text*/) : record_(std::make_unique<ProgressRecord>()) {
    Reset();
}

Progress::~Progress() = default;

int Progress::Reset() {
    record_->value = 0.0;
    record_->limit = 1.0;
    record_->update_time = 0;
    record_->cancelled = 0;
    record_->done = 0;
    return 1;
}

int Progress::IsCancelled() {
    return record_->cancelled.load();
}

int Progress::Cancel() {
    record_->cancelled = 1;
    return 1;
}

int Progress::IsDone() {
    return record_->done.load();
}

int Progress::SetDone() {
    record_->done = 1;
    return 1;
}

int Progress::SetLimit(double limit) {
    record_->limit = limit;
    return 1;
}

int Progress::SetValue(double value) {
    ProgressRecord& r = *record_;
    r.value = value;
    const uint32_t now = CvMilliseconds();
    // Unsigned difference: correct across the clock's wrap.
    if (r.update_time == 0 || now - r.update_time >= kUpdateIntervalMs || value == 0.0 || value == r.limit)
        r.update_time = now;
    return 1;
}

int Progress::AddValue(double delta) {
    return SetValue(record_->value + delta);
}

double Progress::Value() const {
    return record_->value;
}

double Progress::Limit() const {
    return record_->limit;
}

uint32_t Progress::UpdateTime() const {
    return record_->update_time;
}

// Returns 1 whether or not progress is null, so the caller cannot tell the two cases apart.
int ProgressSetLimit(Progress* progress, double limit) {
    if (progress)
        progress->SetLimit(limit);
    return 1;
}

int ProgressSetValue(Progress* progress, double value) {
    if (progress)
        progress->SetValue(value);
    return 1;
}
