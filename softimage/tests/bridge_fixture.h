// A test's own Softimage scene, registry file, private folder (window channels and atoms) and
// shared-memory namespace, with short link timings and helpers that drive the modal dialogs.
#pragma once

#include "PaintLaunch.h"
#include "message_pump.h"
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
#include <memory>
#include <string>
#include <vector>

class BridgeFixture : public testing::Test {
protected:
    void SetUp() override {
        setenv("CORVANE_REGISTRY_FILE", dir_.File("registry").c_str(), 1);
        tmpdir_ = std::make_unique<ShortTempDir>();
        win32test::ForgetRegistry();
        win32test::ClearMessageBoxLog();
        win32test::ClearDialogLog();
        win32test::ClearFileDialogLog();
        win32test::ScriptDialogs({});
        sihost::Reset();
        // The application's answers get the product's time, which holds on a loaded machine; the
        // tests of the time-out shorten it themselves.
        saved_ = g_paintLinkTiming;
        g_paintLinkTiming.pollMs = 5;
    }
    void TearDown() override {
        g_paintLinkTiming = saved_;
        win32test::ScriptDialogs({});
        sihost::Reset();
        win32test::ForgetRegistry();
        unsetenv("CORVANE_REGISTRY_FILE");
        tmpdir_.reset();
    }

    /// Attaches scene_ to the host's current scene.
    void AttachScene() {
        ASSERT_EQ(SAA_SUCCESS, SAA_sceneInitInternal("SDKv1.81.2"));
        ASSERT_EQ(SAA_SUCCESS, SAA_sceneGetCurrent(&scene_));
    }

    /// A one-triangle model with an untextured material, selected; its id.
    uint32_t SelectedModel() {
        const uint32_t material = sihost::AddMaterial("grey", 0.5f, 0.5f, 0.5f);
        const uint32_t model = sihost::AddModel("tri");
        sihost::AddPoint(model, 0, 0, 0);
        sihost::AddPoint(model, 1, 0, 0);
        sihost::AddPoint(model, 0, 1, 0);
        sihost::AddPolygon(model, {0, 1, 2}, material);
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
    std::unique_ptr<ShortTempDir> tmpdir_;
    PaintLinkTiming saved_;
    SAA_Scene scene_{};
};
