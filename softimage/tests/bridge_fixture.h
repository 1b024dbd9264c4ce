// A test's own Softimage scene, registry file, private folder (window channels and atoms) and
// shared-memory namespace, with short link timings and helpers that drive the modal dialogs.
#pragma once

#include "PaintLaunch.h"
#include "SoftimageBridge.h"

#include "saa_host.h"
#include "scratch_dir.h"
#include "softimage/saa.h"
#include "wait.h"
#include "win32_testing.h"
#include "windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class BridgeFixture : public testing::Test {
public:
    /// Handles this thread's messages (timers included) until cond holds; false after timeout_ms.
    static bool PumpUntil(const std::function<bool()>& cond, int timeout_ms = 10000) {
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

protected:
    void SetUp() override {
        setenv("CORVANE_REGISTRY_FILE", dir_.File("registry").c_str(), 1);
        // The window channels are sockets in the private folder under TMPDIR, and a socket's path
        // is short: the folder gets a short name of its own rather than the test's.
        char folder[] = "/tmp/si-XXXXXX";
        ASSERT_TRUE(mkdtemp(folder));
        tmpdir_ = folder;
        setenv("TMPDIR", tmpdir_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", "", 1);
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        setenv("CORVANE_SHM_NAMESPACE", (std::string(info->name()) + "-" + std::to_string(getpid())).c_str(), 1);
        win32test::ForgetRegistry();
        win32test::ClearMessageBoxLog();
        win32test::ClearDialogLog();
        win32test::ClearFileDialogLog();
        win32test::ScriptDialogs({});
        sihost::Reset();
        saved_ = g_paintLinkTiming;
        g_paintLinkTiming.answerMs = 300;
        g_paintLinkTiming.collectMs = 300;
        g_paintLinkTiming.pollMs = 5;
    }
    void TearDown() override {
        g_paintLinkTiming = saved_;
        win32test::ScriptDialogs({});
        sihost::Reset();
        win32test::ForgetRegistry();
        for (const char* name : {"CORVANE_REGISTRY_FILE", "TMPDIR", "XDG_RUNTIME_DIR", "CORVANE_SHM_NAMESPACE"})
            unsetenv(name);
        std::error_code ec;
        std::filesystem::remove_all(tmpdir_, ec);
    }

    /// A one-triangle model, selected; its id.
    uint32_t SelectedModel() {
        const uint32_t model = sihost::AddModel("tri");
        sihost::AddPoint(model, 0, 0, 0);
        sihost::AddPoint(model, 1, 0, 0);
        sihost::AddPoint(model, 0, 1, 0);
        sihost::AddPolygon(model, {0, 1, 2}, 0);
        sihost::Select({model});
        return model;
    }

    static std::vector<std::string> Messages() {
        std::vector<std::string> texts;
        for (const auto& m : win32test::MessageBoxLog())
            texts.push_back(m.text);
        return texts;
    }
    static bool Shown(const std::string& text) {
        for (const std::string& m : Messages())
            if (m == text)
                return true;
        return false;
    }
    static std::string Text(HWND dialog, int id) {
        char text[64] = {};
        GetDlgItemTextA(dialog, id, text, sizeof text);
        return text;
    }
    static bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
    static void SetRegistryText(const char* name, const std::string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Corvane\\Tessara\\Directories", 0,
                                                 nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                                static_cast<DWORD>(value.size() + 1)));
        RegCloseKey(key);
    }
    /// A text value of the bridge's key; "<none>" when it is missing.
    static std::string RegistryText(const char* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Corvane\\Tessara\\Directories", 0, KEY_READ, &key) !=
            ERROR_SUCCESS)
            return "<none>";
        char value[4096] = {};
        DWORD size = sizeof value - 1, type = 0;
        const LSTATUS rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS ? std::string(value) : "<none>";
    }

    ScratchDir dir_;
    std::string tmpdir_;
    PaintLinkTiming saved_;
};
