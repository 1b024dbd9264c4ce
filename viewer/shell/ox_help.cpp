/*
 * Expands leading path macros in engine file names and shows help topics, either through a hook
 * the host sets or through the help control library. The library is loaded on the first topic
 * request and freed on a close request. While a hook is set, the library is never loaded or freed,
 * so a library loaded before the hook stays loaded until a close arrives with no hook. The notice
 * flag limits the missing-library dialog to one showing per process.
 */
#include "ox_help.h"

#include "ox_lng.h"
#include "ox_plugins.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_win32.h"

#include <cstdint>

namespace {

constexpr int kHelpNoticeDialog = 37;
constexpr int kHtmlHelpOrdinal = 14;
constexpr UINT kHelpDisplayTopic = 0x0000;
constexpr UINT kHelpCloseAll = 0x0012;
constexpr DWORD kSettingChars = 1024;

using HtmlHelpFn = OxHelpViewerFn;

HMODULE g_helpLibrary = nullptr;
HtmlHelpFn g_htmlHelp = nullptr;
HtmlHelpFn g_viewerHook = nullptr;
bool g_noticePending = true;

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Length of the macro when it starts the text, else 0.
size_t StartsWithMacro(const char16_t* text, const char16_t* macro) {
    size_t i = 0;
    for (; macro[i]; ++i)
        if (!text[i] || Lower(text[i]) != Lower(macro[i]))
            return 0;
    return i;
}

std::u16string WithoutTrailingSeparator(std::u16string folder) {
    // Keeps at least one character, so a root "/" survives; "/opt/app//" becomes "/opt/app".
    while (folder.size() > 1 && (folder.back() == u'/' || folder.back() == u'\\'))
        folder.pop_back();
    return folder;
}

std::u16string EngineFolder() { return WithoutTrailingSeparator(OxModuleFolder(OxEngineModule())); }

INT_PTR NoticeProc(HWND dialog, UINT msg, WPARAM wparam, LPARAM) {
    if (msg == WM_INITDIALOG) {
        LngTranslateWindow(dialog, nullptr);
        return TRUE;
    }
    if (msg == WM_COMMAND && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wparam));
        return TRUE;
    }
    return FALSE;
}

}  // namespace

int OxExpandPathMacros(const char16_t* text, std::u16string* output) {
    output->clear();
    if (!text)
        return 0;
    std::u16string expansion;
    size_t used = 0;
    if ((used = StartsWithMacro(text, u"($CDROM)")) != 0) {
        // Without the setting there is no drive to fall back on: this system has no drive letters.
        char16_t folder[kSettingChars] = {};
        // A missing or empty setting leaves the output empty and returns 0, unlike the no-macro
        // case, which copies the text.
        if (!SettingsReadStringW("Folders", "CdRom", folder, sizeof folder) || !folder[0])
            return 0;
        expansion = WithoutTrailingSeparator(folder);
    } else if ((used = StartsWithMacro(text, u"($PLUGINS)")) != 0) {
        expansion = EngineFolder() + u"/plugins";
    } else if ((used = StartsWithMacro(text, u"($APP)")) != 0) {
        expansion = EngineFolder();
    } else {
        *output = text;
        return 0;
    }
    // One separator after the macro is dropped because a '/' is always inserted: "($APP)\3d.chm"
    // with folder "/e" gives "/e/3d.chm", not "/e//3d.chm".
    const char16_t* rest = text + used;
    if (*rest == u'\\' || *rest == u'/')
        ++rest;
    *output = expansion + u'/' + rest;
    return 1;
}

void OxShowHelp(const char16_t* topic, int option, const char16_t* helpFile) {
    std::u16string file;
    (void)OxExpandPathMacros(helpFile ? helpFile : u"($app)3d.chm", &file);
    if (g_viewerHook) {
        // With a hook set, close requests go to the hook and the library globals are left as they
        // are.
        if (!topic || option == -1)
            g_viewerHook(nullptr, nullptr, kHelpCloseAll, 0);
        else
            g_viewerHook(GetForegroundWindow(), file.c_str(), kHelpDisplayTopic, reinterpret_cast<DWORD_PTR>(topic));
        return;
    }
    if (!topic || option == -1) {
        if (g_htmlHelp)
            g_htmlHelp(nullptr, nullptr, kHelpCloseAll, 0);
        if (g_helpLibrary)
            FreeLibrary(g_helpLibrary);
        g_helpLibrary = nullptr;
        g_htmlHelp = nullptr;
        return;
    }
    // The entry is looked up by ordinal; a library without it leaves g_htmlHelp null, so later
    // topics show nothing and no notice appears.
    if (!g_helpLibrary) {
        g_helpLibrary = OxLoadModule(u"hhctrl.ocx");
        if (g_helpLibrary)
            g_htmlHelp = reinterpret_cast<HtmlHelpFn>(
                GetProcAddress(g_helpLibrary, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(kHtmlHelpOrdinal))));
    }
    // The notice appears only when loading itself fails, and the flag is cleared before the dialog
    // runs, so it never appears twice.
    if (!g_helpLibrary && g_noticePending) {
        g_noticePending = false;
        OxDialogBoxParam(OxResourceModule(), reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(kHelpNoticeDialog)),
                         GetForegroundWindow(), NoticeProc, 0);
    }
    if (g_htmlHelp)
        g_htmlHelp(GetForegroundWindow(), file.c_str(), kHelpDisplayTopic, reinterpret_cast<DWORD_PTR>(topic));
}

OxHelpViewerFn OxSetHelpViewerHook(OxHelpViewerFn hook) {
    OxHelpViewerFn old = g_viewerHook;
    g_viewerHook = hook;
    return old;
}
