// Test helpers for the bridge's dialogs: handling this thread's messages while waiting, and a short
// private folder of the test's own.
#pragma once

#include "wait.h"
#include "windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

/// Handles this thread's messages (timers included) until cond holds; false after timeout_ms.
inline bool PumpUntil(const std::function<bool()>& cond, int timeout_ms = 10000) {
    return WaitFor(
        [&] {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            return cond();
        },
        timeout_ms);
}

/// TMPDIR for the life of the object: a folder of its own under /tmp, with a short name, because
/// the window channels are sockets in it and a socket's path is short.
class ShortTempDir {
public:
    ShortTempDir() {
        char folder[] = "/tmp/si-XXXXXX";
        if (mkdtemp(folder))
            path_ = folder;
        setenv("TMPDIR", path_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", "", 1);
    }
    ~ShortTempDir() {
        unsetenv("TMPDIR");
        unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ShortTempDir(const ShortTempDir&) = delete;
    ShortTempDir& operator=(const ShortTempDir&) = delete;

private:
    std::string path_;
};
