// The IO tests define the build's application-mode name and the cv3 code-table answer themselves
// (as a deliverable does), so that a test can run code paths of other builds. ScopedAppMode and
// ScopedCv3CodeTable switch them for a scope.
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

extern int g_ioTestCv3CodeTable;

class ScopedCv3CodeTable {
public:
    explicit ScopedCv3CodeTable(int on) : saved_(g_ioTestCv3CodeTable) { g_ioTestCv3CodeTable = on; }
    ~ScopedCv3CodeTable() { g_ioTestCv3CodeTable = saved_; }
    ScopedCv3CodeTable(const ScopedCv3CodeTable&) = delete;
    ScopedCv3CodeTable& operator=(const ScopedCv3CodeTable&) = delete;

private:
    int saved_;
};
