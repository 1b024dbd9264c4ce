// Passive progress record handed to long operations (scene load and save, image save). Nothing in
// the host bridges shows it: it keeps the value, the limit, the cancel and done flags and the time
// of the last update a display would show. Operations accept a null Progress and then report
// nothing; ProgressSetLimit and ProgressSetValue take one that may be null.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

struct ProgressRecord;

class Progress {
public:
    /// Makes the record and resets it; the text names the operation and is not kept.
    explicit Progress(const char* text);
    virtual ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    /// Value 0.0, limit 1.0, no update yet, not cancelled, not done. Returns 1.
    virtual int Reset();
    /// The cancel flag; Cancel sets it (from any thread) and returns 1.
    virtual int IsCancelled();
    virtual int Cancel();
    /// The done flag; SetDone sets it and returns 1.
    virtual int IsDone();
    virtual int SetDone();

    /// Stores the limit; returns 1.
    int SetLimit(double limit);
    /// Stores the value and renews the update time (CvMilliseconds) when there was no update yet,
    /// when at least 20 ms passed since the last one, when the value is 0.0 or when it equals the
    /// limit. Returns 1.
    int SetValue(double value);
    /// SetValue(value + delta).
    int AddValue(double delta);

    double Value() const;
    double Limit() const;
    /// CvMilliseconds of the last update worth showing, 0 when none.
    uint32_t UpdateTime() const;

private:
    std::unique_ptr<ProgressRecord> record_;
};

/// The same operations on a Progress that may be null (then nothing happens); both return 1.
int ProgressSetLimit(Progress* progress, double limit);
int ProgressSetValue(Progress* progress, double value);
