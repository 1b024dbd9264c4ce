// For the format plug-ins' option page tests: the engine's interface recording what the pages
// store, the help they ask for and the folder choosers they open, the loaded plug-in's module, and
// the page controls as a user works them.
#pragma once

#include <string>
#include <vector>

#include "commctrl.h"
#include "forwarding_api.h"
#include "ox_plugins.h"
#include "ox_text.h"

// Everything goes on to the engine.
class RecordingApi final : public ForwardingApi {
public:
    explicit RecordingApi(OX_API* real) : ForwardingApi(real) {}

    std::vector<std::string> stored;  // option names in the order they were stored ("-" a deleted key)
    std::vector<std::string> help;
    int browsed = 0;

    int SetOptionInt(const GUID* a0, const char* a1, int a2) override {
        stored.emplace_back(a1);
        return real_->SetOptionInt(a0, a1, a2);
    }
    int SetOptionFloat(const GUID* a0, const char* a1, float a2) override {
        stored.emplace_back(a1);
        return real_->SetOptionFloat(a0, a1, a2);
    }
    int ShowHelp(const char* page, int option) override {
        help.emplace_back(page ? page : "<null>");
        return real_->ShowHelp(page, option);
    }
    int SetOptionStringA(const GUID* a0, const char* a1, const char* a2) override {
        stored.emplace_back(a1);
        return real_->SetOptionStringA(a0, a1, a2);
    }
    int SetOptionString(const GUID* a0, const char* a1, const char16_t* a2) override {
        stored.emplace_back(a1);
        return real_->SetOptionString(a0, a1, a2);
    }
    int DeleteOptionKey(const GUID* a0, const char* a1) override {
        stored.emplace_back(std::string("-") + a1);
        return real_->DeleteOptionKey(a0, a1);
    }
    int BrowseForFolder(HWND a0, char16_t* a1, const char16_t* a2) override {
        ++browsed;
        return real_->BrowseForFolder(a0, a1, a2);
    }
};

/// The module of the loaded plug-in whose path holds the name; null when none is loaded.
inline HMODULE LoadedPluginModule(const std::u16string& name) {
    HMODULE module = nullptr;
    for (ox_PLUGIN* plugin : OxPlugins())
        if (plugin->path.find(name) != std::u16string::npos)
            module = plugin->module;
    return module;
}

/// A control's whole text (id 0: the window's own).
inline std::string Text(HWND window, int id) {
    HWND control = id ? GetDlgItem(window, id) : window;
    std::u16string text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, u'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return OxToAnsi(text.c_str());
}
inline bool On(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }
inline bool Enabled(HWND page, int id) { return IsWindowEnabled(GetDlgItem(page, id)) != FALSE; }
inline void Command(HWND page, int id) {
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
}
/// Turns a check box over, as a click does.
inline void Click(HWND page, int id) {
    CheckDlgButton(page, id, On(page, id) ? BST_UNCHECKED : BST_CHECKED);
    Command(page, id);
}
inline void Type(HWND page, int id, const std::string& text) { SetDlgItemTextW(page, id, OxToWide(text).c_str()); }
/// Brings the sheet's page forward; its window.
inline HWND Page(HWND sheet, int index) {
    PropSheet_SetCurSel(sheet, nullptr, index);
    return PropSheet_GetCurrentPageHwnd(sheet);
}
