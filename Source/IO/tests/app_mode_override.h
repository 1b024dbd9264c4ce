// The IO tests define the build's application-mode name themselves (as a deliverable does), so
// that a test can run code paths of the applications' modes. ScopedAppMode switches it for a scope.
#pragma once

extern const char* g_ioTestAppMode;

class ScopedAppMode {
public:
    explicit ScopedAppMode(const char* mode) : saved_(g_ioTestAppMode) { g_ioTestAppMode = mode; }
    ~ScopedAppMode() { g_ioTestAppMode = saved_; }
    ScopedAppMode(const ScopedAppMode&) = delete;
    ScopedAppMode& operator=(const ScopedAppMode&) = delete;

private:
    const char* saved_;
};
