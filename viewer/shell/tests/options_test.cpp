// The options sheet in the stand-in's property sheet: its pages and plug-in commands, what each page
// shows and writes, the texture folder list, file associations, the material defaults dialog and the
// folder chooser.
#include "ox_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commctrl.h"
#include "ox_api_object.h"
#include "ox_colorbutton.h"
#include "ox_filetypes.h"
#include "ox_help.h"
#include "ox_plugins.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_settings.h"
#include "ox_text.h"
#include "ox_win32.h"
#include "shell_test_env.h"
#include "win32_ui_testing.h"

namespace {

// The values follow the order of the sheet's pages checked in PagesCommandsAndTheFirstPage.
enum Page { kColors, kView, kFiles, kTextures, kRender, kTwoD };

// The handler for the file types registered below; it returns 0 and does nothing else.
int Handler(intptr_t, intptr_t, intptr_t, int) { return 0; }

// Sends WM_COMMAND the way a control does, with its own handle in lParam.
void Command(HWND page, int id, int code = BN_CLICKED) {
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
}
// The buffer holds 300 units, enough for the longest folder (227 characters) that the texture test
// reads back.
std::string Cell(HWND list, int row, int column) {
    char16_t text[300] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 300;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return OxToAnsi(text);
}
int Rows(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }
// The search on column 0 is exact and case-sensitive, which the "3DS" check relies on.
int RowOf(HWND list, const std::string& first) {
    for (int r = 0; r < Rows(list); ++r)
        if (Cell(list, r, 0) == first)
            return r;
    return -1;
}
// Reads the text of the selected combo entry.
std::string ComboText(HWND page, int id) {
    char16_t text[64] = {};
    const auto index = SendDlgItemMessageW(page, id, CB_GETCURSEL, 0, 0);
    SendDlgItemMessageW(page, id, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    return OxToAnsi(text);
}
std::string ReadText(const char* section, const char* name) {
    char16_t text[300] = {};
    return SettingsReadStringW(section, name, text, sizeof text) ? OxToAnsi(text) : "<none>";
}
std::string ClassesDefault(const std::string& key) {
    char text[300] = {};
    return RegReadValue(HKEY_CLASSES_ROOT, key.c_str(), nullptr, text, sizeof text) ? text : "<none>";
}

// The shell is started in Begin, not in SetUp, so a test can change settings or the common
// controls version first.
class OptionsSheet : public shelltest::PluginFolderTest {
protected:
    void SetUp() override {
        PluginFolderTest::SetUp();
        AddPlugin(TESTFMT_PLUGIN, "t", "");
    }
    void Begin() {
        api_ = Start();
        ASSERT_NE(api_, nullptr);
        win32test::ClearDialogLog();
        win32test::ClearShellLog();
    }
    // Restores the scripts, common controls 6.0, the default scene settings and the view colours,
    // so later tests start from the defaults.
    void TearDown() override {
        win32test::ScriptDialogs({});
        win32test::ScriptMessageBoxAnswers({});
        win32test::SetCommonControlsVersion(6, 0);
        OxDefaultSceneSettings().Init();
        SetDefaultViewColors(nullptr);
        PluginFolderTest::TearDown();
    }
    // Opens the sheet on a page, runs the step on that page, then presses OK (or Cancel).
    int RunOn(Page which, const std::function<void(HWND page)>& step, bool ok = true) {
        // which is captured by value and step by reference. This holds because ShowOptionsSheet
        // runs the whole sheet before RunSteps returns.
        return RunSteps({[&, which](HWND s) {
                             PropSheet_SetCurSel(s, nullptr, which);
                             step(PropSheet_GetCurrentPageHwnd(s));
                         },
                         [ok](HWND s) { PropSheet_PressButton(s, ok ? PSBTN_OK : PSBTN_CANCEL); }});
    }
    int RunSteps(std::vector<win32test::DialogStep> steps) {
        win32test::ScriptDialogs(std::move(steps));
        return ShowOptionsSheet(nullptr, 0);
    }
    // Each record uses the module of the first plug-in, and its GUID begins with id, so every call
    // registers a separate type.
    ox_FILETYPE_RECORD* Register(const char16_t* name, const char16_t* ext, uint32_t flags, uint32_t id) {
        ox_FILETYPE t{};
        t.size = sizeof t;
        t.flags = flags;
        t.extensions = const_cast<char16_t*>(ext);
        t.formatName = const_cast<char16_t*>(name);
        t.module = OxPlugins().at(0)->module;
        t.handler = Handler;
        t.type = GUID{id, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
        return OxRegisterFileType(&t);
    }
    OX_API* api_ = nullptr;
};

TEST_F(OptionsSheet, PagesCommandsAndTheFirstPage) {
    Begin();
    HWND shown = nullptr;
    win32test::ScriptDialogs({[&](HWND s) {
        shown = PropSheet_GetCurrentPageHwnd(s);
        EXPECT_NE(GetDlgItem(shown, 117), nullptr) << "the colour list of the first page";
        PropSheet_PressButton(s, PSBTN_CANCEL);
    }});
    // Even with -3 as the page argument, the first page (colour list 117) is the one shown, and
    // Cancel returns 2.
    EXPECT_EQ(ShowOptionsSheet(nullptr, -3), 2);
    const auto log = win32test::DialogLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().caption, "Vistara options");
    const std::vector<std::string> pages = {"Colors", "3D View", "Files", "Textures", "Render", "2D Viewer"};
    EXPECT_EQ(log.back().pages, pages);
    // Message 65 must reach the plug-in before the sheet is built, and message 67 once it has run.
    const std::vector<int> got = Received("t");
    EXPECT_NE(std::find(got.begin(), got.end(), 65), got.end()) << "plug-ins may add pages";
    EXPECT_NE(std::find(got.begin(), got.end(), 67), got.end()) << "the sheet ran";
    EXPECT_EQ(api_->ShowEngineDialog(nullptr, 1), 2) << "kind 1 is the sheet (cancelled by the script)";
}

TEST_F(OptionsSheet, ViewTexturesAndTwoDPagesWriteTheirValues) {
    Begin();
    // The stored 12 must survive OK unchanged, while the textures page shows, and keeps, 4096.
    SettingsWriteInt("Render", "TextureRes", 12);
    RunSteps({[&](HWND s) {
                  PropSheet_SetCurSel(s, nullptr, kView);
                  HWND view = PropSheet_GetCurrentPageHwnd(s);
                  // Only box 120 is checked; the written SelectRender and selection bits follow
                  // from that single box.
                  for (int id : {119, 120, 121, 327, 266, 267, 268, 269, 153})
                      CheckDlgButton(view, id, id == 120 ? BST_CHECKED : BST_UNCHECKED);
                  PropSheet_SetCurSel(s, nullptr, kTextures);
                  HWND textures = PropSheet_GetCurrentPageHwnd(s);
                  EXPECT_EQ(ComboText(textures, 148), "4096 x 4096");
                  PropSheet_SetCurSel(s, nullptr, kTwoD);
                  HWND twoD = PropSheet_GetCurrentPageHwnd(s);
                  SendDlgItemMessageW(twoD, 388, kOxColorSet, 0x102030, 0);
                  SendDlgItemMessageW(twoD, 387, kOxColorSet, 0x405060, 0);
              },
              [](HWND s) { PropSheet_PressButton(s, PSBTN_OK); }});
    EXPECT_EQ(SettingsReadInt("Render", "SelectRender", -1), 0x402);
    EXPECT_EQ(OxDefaultSceneSettings().selectionBits, 2);
    EXPECT_EQ(OxDefaultSceneSettings().selectionBitsHigh, 0);
    EXPECT_EQ(OxDefaultSceneSettings().textureSide, 4096);
    EXPECT_EQ(SettingsReadInt("Render", "TextureRes", -1), 12);
    // The 2D colour names are checked by length and read back under the same byte strings; the
    // Latin spelling "BkColor" stays unwritten.
    EXPECT_EQ(std::strlen(kOx2dBackgroundName), 7u);
    EXPECT_EQ(std::strlen(kOx2dMarkerName), 9u);
    EXPECT_EQ(SettingsReadInt("2d", "Bk\xD1olor", -1), 0x102030);
    EXPECT_EQ(SettingsReadInt("2d", "Mark\xD1olor", -1), 0x405060);
    EXPECT_EQ(SettingsReadInt("2d", "BkColor", -1), -1) << "not under the Latin name";
}

TEST_F(OptionsSheet, ColoursGoToTheEngineTableAndTheSettings) {
    Begin();
    // Entry 3 is preset so the list shows it. Button 118 then puts back the default, which OK
    // writes to the engine table and to the settings.
    OxDefaultViewColors()[3] = 0x123456;
    RunOn(kColors, [&](HWND page) {
        HWND list = GetDlgItem(page, 117);
        EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 26);
        EXPECT_EQ(static_cast<COLORREF>(SendMessageW(list, LB_GETITEMDATA, 3, 0)), 0x123456u);
        Command(page, 118);  // back to the defaults
        EXPECT_EQ(static_cast<COLORREF>(SendMessageW(list, LB_GETITEMDATA, 3, 0)), 0xC0C0C0u);
    });
    EXPECT_EQ(OxDefaultViewColors()[3], 0xC0C0C0u);
    EXPECT_EQ(SettingsReadInt("Colors", "3", -1), 0xC0C0C0);
    // Entry 25 was never touched but still reads back written, so OK stores unchanged entries too.
    EXPECT_EQ(SettingsReadInt("Colors", "25", -1), 0x00FF00);
}

TEST_F(OptionsSheet, ExcludedFoldersNeedCommonControls47) {
    const struct {
        DWORD major, minor;
        int written;
    } kVersions[] = {{4, 70, 1}, {4, 0, -1}};
    for (const auto& v : kVersions) {
        SCOPED_TRACE(v.minor);
        win32test::SetCommonControlsVersion(v.major, v.minor);
        Begin();
        SettingsWriteStringW("Textures", "0", u"/textures/a");
        SettingsWriteInt("Textures", "0_exclude", 1);
        RunOn(kTextures, [&](HWND page) {
            HWND list = GetDlgItem(page, 141);
            ASSERT_EQ(Rows(list), 1);
            EXPECT_FALSE(ListView_GetCheckState(list, 0));
        });
        EXPECT_EQ(ReadText("Textures", "0"), "/textures/a");
        EXPECT_EQ(SettingsReadInt("Textures", "0_exclude", -1), v.written);
        // The engine is shut down until it no longer reports started, so the next Begin starts it
        // fresh with the next version.
        while (OxEngine().Started())
            DoneVistara3D();
    }
}

// The folders are long ones (more than 200 characters whatever the test's own folder): the page
// reads each back whole, and a long one does not end the list it loads.
TEST_F(OptionsSheet, TextureFoldersAddDeleteAndShrink) {
    std::string folder = dir_.File("maps");
    // The folder grows in 40-character parts until it passes 210 characters.
    while (folder.size() < 210)
        folder += "/" + std::string(40, 'd');
    std::filesystem::create_directories(folder);
    Begin();
    // The third entry is 227 characters; it must load whole and must not end the list.
    const std::string longOld = "/old/2/" + std::string(220, 'e');
    for (int n = 0; n < 3; ++n) {
        const std::string name = std::to_string(n);
        SettingsWriteStringW("Textures", name.c_str(), OxToWide(n == 2 ? longOld : "/old/" + name).c_str());
    }
    RunSteps({[&](HWND s) {
                  PropSheet_SetCurSel(s, nullptr, kTextures);
                  HWND page = PropSheet_GetCurrentPageHwnd(s);
                  HWND list = GetDlgItem(page, 141);
                  ASSERT_EQ(Rows(list), 3);
                  // Two old rows go (answered Yes), then a new folder comes, then No keeps it.
                  for (int i = 0; i < 2; ++i) {
                      // Deleting row 0 twice with Yes removes "/old/0" and "/old/1", leaving the
                      // long entry at row 0.
                      ListView_SetItemState(list, 0, LVIS_SELECTED, LVIS_SELECTED);
                      win32test::ScriptMessageBoxAnswers({IDYES});
                      Command(page, 143);
                  }
                  // Button 142 opens the folder browser, served by the second script step; the new
                  // folder becomes row 1, checked.
                  Command(page, 142);
                  ASSERT_EQ(Rows(list), 2);
                  EXPECT_EQ(Cell(list, 1, 0), folder);
                  EXPECT_TRUE(ListView_GetCheckState(list, 1));
                  win32test::ScriptMessageBoxAnswers({IDNO});
                  Command(page, 143);
                  EXPECT_EQ(Rows(list), 2);
              },
              [&](HWND browser) { EXPECT_TRUE(win32test::ChooseFolderPath(browser, folder)); },
              [](HWND s) { PropSheet_PressButton(s, PSBTN_OK); }});
    EXPECT_EQ(ReadText("Textures", "0"), longOld);
    EXPECT_EQ(ReadText("Textures", "1"), folder);
    EXPECT_EQ(ReadText("Textures", "2"), "<none>") << "the old third entry is removed after the writes";
}

TEST_F(OptionsSheet, FilesPageAssociatesAndRestores) {
    Begin();
    // "3ds" and "3DS" merge into one row that lists both format names in the order registered. The
    // write-only type gets no row.
    Register(u"Studio", u"3ds", kOxType3D | kOxTypeReads, 0x3D51);
    Register(u"Other studio", u"3DS", kOxType3D | kOxTypeReads, 0x3D52);
    Register(u"Writer only", u"wo", kOxType3D | kOxTypeWrites, 0x3D53);
    // .3ds is first owned by another program. Checking it and pressing OK points it at Vistara.3ds
    // with its CLSID and tells the shell.
    RegWriteString(HKEY_CLASSES_ROOT, ".3ds", nullptr, "OtherProgram.Document");
    RunOn(kFiles, [&](HWND page) {
        HWND list = GetDlgItem(page, 122);
        const int row = RowOf(list, "3ds");
        ASSERT_GE(row, 0);
        EXPECT_EQ(Cell(list, row, 1), "Studio,Other studio");
        EXPECT_EQ(RowOf(list, "3DS"), -1) << "one row per extension, any case";
        EXPECT_EQ(RowOf(list, "wo"), -1) << "only readable types";
        EXPECT_FALSE(ListView_GetCheckState(list, row));
        Command(page, 192);  // Select 3D
        EXPECT_TRUE(ListView_GetCheckState(list, row));
    });
    EXPECT_EQ(ClassesDefault(".3ds"), "Vistara.3ds");
    EXPECT_EQ(ClassesDefault("Vistara.3ds\\CLSID"), "{1110E0D7-D33E-438C-88A4-1FA6A88F9A6B}");
    bool notified = false;
    for (const auto& r : win32test::ShellLog())
        notified |= r.call == "SHChangeNotify";
    EXPECT_TRUE(notified);

    RunOn(kFiles, [&](HWND page) {
        HWND list = GetDlgItem(page, 122);
        const int row = RowOf(list, "3ds");
        EXPECT_TRUE(ListView_GetCheckState(list, row));
        // Unchecking the row and pressing OK puts back the earlier owner, "OtherProgram.Document".
        EXPECT_TRUE(win32test::ToggleCheck(list, row)) << "a user's uncheck counts as a change";
    });
    EXPECT_EQ(ClassesDefault(".3ds"), "OtherProgram.Document");
}

TEST_F(OptionsSheet, MaterialDefaultsWriteFractionsAndReset) {
    Begin();
    auto type = [](HWND d, int id, const char16_t* text) { OxSetDlgItemText(d, id, text); };
    win32test::ScriptDialogs({[&](HWND d) {
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 212)));
        // Percentages are stored as fractions: 30 becomes 0.3, 150 becomes 1.5 (not capped) and 10
        // becomes 0.1.
        type(d, 380, u"30");
        type(d, 381, u"150");
        type(d, 408, u"10");
        Command(d, IDOK);
    }});
    EXPECT_EQ(ShowMaterialDefaults(nullptr), 1);
    EXPECT_FLOAT_EQ(SettingsReadFloat("Render\\DefMat", "Glossiness", -1), 0.3f);
    EXPECT_FLOAT_EQ(SettingsReadFloat("Render\\DefMat", "SpecLevel", -1), 1.5f);
    EXPECT_FLOAT_EQ(SettingsReadFloat("Render\\DefMat", "Reflection", -1), 0.1f);
    EXPECT_FLOAT_EQ(OxDefaultSceneSettings().specularLevel, 1.5f);

    std::string shown[3];
    win32test::ScriptDialogs({[&](HWND d) {
        // Button 410 shows 20, 100 and 0 and deletes the DefMat section at once; Cancel afterwards
        // does not bring it back.
        Command(d, 410);
        int i = 0;
        for (int id : {380, 381, 408}) {
            char16_t text[16] = {};
            OxGetDlgItemText(d, id, text, 16);
            shown[i++] = OxToAnsi(text);
        }
        Command(d, IDCANCEL);
    }});
    EXPECT_EQ(ShowMaterialDefaults(nullptr), 0);
    EXPECT_EQ(shown[0], "20");
    EXPECT_EQ(shown[1], "100");
    EXPECT_EQ(shown[2], "0");
    EXPECT_EQ(SettingsReadFloat("Render\\DefMat", "Glossiness", -1), -1) << "the section is gone";
}

TEST_F(OptionsSheet, FolderChooserStartsAtThePathAndRefusesLongChoices) {
    const std::string start = dir_.File("start");
    std::filesystem::create_directories(start);
    std::string deep = dir_.File("d");
    // The deep folder is past 300 characters, too long for the 260-unit path buffer.
    while (deep.size() < 300)
        deep += "/" + std::string(40, 'x');
    std::filesystem::create_directories(deep);

    char16_t path[260] = {};
    // The start path is given with a trailing "/". The browser opens at it without that separator,
    // and the chosen path comes back without it too.
    const std::u16string given = OxToWide(start + "/");
    ASSERT_LT(given.size(), std::size(path)) << "the test folder's path must fit the buffer";
    std::copy(given.begin(), given.end(), path);
    win32test::ClearShellLog();
    win32test::ScriptDialogs({[&](HWND b) { win32test::ChooseFolderPath(b, start); }});
    EXPECT_EQ(OxChooseFolder(nullptr, path, u"Pick"), 1);
    EXPECT_EQ(OxToAnsi(path), start);
    const auto log = win32test::ShellLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().folder, start) << "the browser opened at the folder, separator dropped";

    win32test::ClearMessageBoxLog();
    win32test::ScriptDialogs({[&](HWND b) { win32test::ChooseFolderPath(b, deep); }});
    // A choice too long for the buffer returns 0, leaves the buffer as it was and shows one
    // message box.
    EXPECT_EQ(OxChooseFolder(nullptr, path, u"Pick"), 0);
    EXPECT_EQ(OxToAnsi(path), start) << "a choice that does not fit leaves the buffer";
    EXPECT_EQ(win32test::MessageBoxLog().size(), 1u) << "and the user is told";
    // With no script the browser is cancelled: the call returns 0 and no message box appears.
    win32test::ScriptDialogs({});
    EXPECT_EQ(OxChooseFolder(nullptr, path, u"Pick"), 0) << "cancelled";
    EXPECT_EQ(win32test::MessageBoxLog().size(), 1u) << "without a word";
}

TEST_F(OptionsSheet, DisplayDriverConfiguration) {
    Begin();
    // With no display driver plug-in, both the direct call and engine dialog kind 2 return 0.
    EXPECT_EQ(OxConfigureDisplayDriver(nullptr), 0) << "no driver plug-in answers";
    EXPECT_EQ(api_->ShowEngineDialog(nullptr, 2), 0);
}

// What the help viewer was asked to show: "file|topic" per call.
std::vector<std::string> g_helpShown;
// Records a call only when command is 0, reading data as the topic string.
HWND RecordHelp(HWND, const char16_t* file, UINT command, DWORD_PTR data) {
    if (command == 0)
        g_helpShown.push_back(OxToAnsi(file) + "|" + OxToAnsi(reinterpret_cast<const char16_t*>(data)));
    return nullptr;
}

TEST_F(OptionsSheet, HelpOpensEachPagesTopicInTheEnginesHelpFile) {
    Begin();
    // The hook is installed for this test only and the previous one is put back at the end.
    OxHelpViewerFn previous = OxSetHelpViewerHook(RecordHelp);
    std::u16string chm;
    // The expected help file is "($app)3d.chm" with its macro expanded.
    OxExpandPathMacros(u"($app)3d.chm", &chm);
    const std::string file = OxToAnsi(chm);
    const struct {
        Page page;
        const char* topic;  // null: the page leaves help to the sheet
    } kPages[] = {{kColors, nullptr}, {kView, nullptr},           {kFiles, nullptr},
                  {kTextures, "opt_txt.htm"}, {kRender, "opt_render.htm"}, {kTwoD, "opt_2d.htm"}};
    // For each page, the Help button (PSN_HELP) and F1 (WM_HELP) are both sent before Cancel. A
    // page with a topic logs two identical "file|topic" entries; the others log none.
    for (const auto& c : kPages) {
        SCOPED_TRACE(c.page);
        g_helpShown.clear();
        RunOn(
            c.page,
            [](HWND page) {
                NMHDR help{};
                help.hwndFrom = GetParent(page);
                help.code = static_cast<UINT>(PSN_HELP);
                SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&help));
                HELPINFO info{};
                info.cbSize = sizeof info;
                SendMessageW(page, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
            },
            false);
        std::vector<std::string> expected;
        if (c.topic)
            expected.assign(2, file + "|" + c.topic);  // the sheet's Help button and F1 alike
        EXPECT_EQ(g_helpShown, expected);
    }
    OxSetHelpViewerHook(previous);
}

}  // namespace
