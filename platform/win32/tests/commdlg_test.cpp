/*
 * Checks the file, colour and folder dialogs and ShellExecute by scripting the modal dialogs:
 * ScriptDialogs takes a list of steps that each get the dialog handle in turn, a step whose choice
 * is refused leaves the dialog open for the next step, and a script with no step left cancels the
 * dialog. The fixture makes a fresh folder for each test, registers a minimal button class, and
 * clears the script and both logs, so each test sees only its own records. Each test then checks
 * the caller's structures, CommDlgExtendedError and the logged records. ShellExecuteTest points
 * the opener at the CORVANE_WINDOW_PEER program, which, going by the expectations, writes its own
 * path and its argument to the file named in CORVANE_OPENER_RECORD.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_folder.h"
#include "win32_testing.h"
#include "windows.h"

namespace {

using win32tests::MakeTestFolder;
using win32tests::ReadFile;
using win32tests::WriteFile;

std::u16string U16(const std::string& s) {
    return std::u16string(s.begin(), s.end());  // ASCII paths only in these tests
}

// A push button until the real controls exist: a click tells the parent.
LRESULT ClickButtonProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // The control ID goes in the low word and BN_CLICKED in the high word, which is the pair
    // CancellingHook tests for.
    if (msg == WM_LBUTTONUP) {
        SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED),
                     reinterpret_cast<LPARAM>(hwnd));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

class CommonDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = MakeTestFolder();
        WNDCLASSW wc{};
        wc.lpfnWndProc = ClickButtonProc;
        wc.lpszClassName = u"CdTestButton";
        // The return value is ignored, so registering the class again in every SetUp does no harm
        // to the test.
        RegisterClassW(&wc);
        // An empty script clears steps left over from an earlier test; the logs are cleared so
        // each test counts only its own records.
        win32test::ScriptDialogs({});
        win32test::ClearFileDialogLog();
        win32test::ClearShellLog();
    }
    void TearDown() override {
        win32test::ScriptDialogs({});
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    /// An open-file record over the test's buffers, filter "Scenes" / "*.obj;*.cv3", "All" / "*.*".
    OPENFILENAMEW OpenRecord(DWORD flags) {
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.lpstrFilter = u"Scenes\0*.obj;*.cv3\0All\0*.*\0";
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = file_;
        ofn.nMaxFile = MAX_PATH;
        ofn.lpstrFileTitle = title_;
        ofn.nMaxFileTitle = MAX_PATH;
        // initial_ is kept as a member so that lpstrInitialDir still points at live text after
        // this function returns.
        initial_ = U16(folder_);
        ofn.lpstrInitialDir = initial_.c_str();
        ofn.lpstrDefExt = u"obj";
        ofn.Flags = flags;
        return ofn;
    }

    std::string folder_;
    std::u16string initial_;
    // The initial name the dialog is offered; FailuresReportTheirReason restores it before each
    // case.
    char16_t file_[MAX_PATH] = u"scene.obj";
    char16_t title_[MAX_PATH] = {};
};

TEST_F(CommonDialogTest, ChosenPathFillsTheRecordAndTheLog) {
    WriteFile(folder_ + "/scene.obj", "v 0 0 0\n");
    OPENFILENAMEW ofn = OpenRecord(OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
    std::vector<bool> taken;
    // The first choice fails under OFN_FILEMUSTEXIST and the dialog waits; the second is accepted
    // and marks read-only.
    win32test::ScriptDialogs({
        [&](HWND dlg) { taken.push_back(win32test::ChooseFilePath(dlg, "missing.obj")); },
        [&](HWND dlg) { taken.push_back(win32test::ChooseFilePath(dlg, "scene", /*read_only=*/true)); },
    });
    ASSERT_TRUE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    // A missing file is refused and the dialog waits; a name without extension gets the default one.
    EXPECT_EQ(taken, (std::vector<bool>{false, true}));
    std::u16string expected = U16(folder_ + "/scene.obj");
    EXPECT_EQ(std::u16string(file_), expected);
    // With folder_ "/t" the path is "/t/scene.obj", 12 units long, so the name starts at 3 and the
    // extension "obj" at 9.
    EXPECT_EQ(ofn.nFileOffset, expected.size() - 9);
    EXPECT_EQ(ofn.nFileExtension, expected.size() - 3);
    EXPECT_EQ(std::u16string(title_), u"scene.obj");
    // The read_only choice comes back as OFN_READONLY in Flags.
    EXPECT_TRUE(ofn.Flags & OFN_READONLY);

    auto log = win32test::FileDialogLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(log[0].save);
    EXPECT_EQ(log[0].filters, (std::vector<std::pair<std::string, std::string>>{{"Scenes", "*.obj;*.cv3"}, {"All", "*.*"}}));
    EXPECT_EQ(log[0].filter_index, 1u);
    EXPECT_EQ(log[0].initial_folder, folder_);
    EXPECT_EQ(log[0].initial_file, "scene.obj");
    EXPECT_EQ(log[0].default_extension, "obj");
    EXPECT_EQ(log[0].chosen, folder_ + "/scene.obj");
    EXPECT_TRUE(log[0].result);
}

TEST_F(CommonDialogTest, FailuresReportTheirReason) {
    struct Case {
        const char* what;
        void (*change)(OPENFILENAMEW&);
        std::function<void(HWND)> step;
        DWORD error;
    };
    // Each case changes a fresh record and gives at most one step; a case without a step ends
    // cancelled.
    const Case cases[] = {
        {"record size", [](OPENFILENAMEW& o) { o.lStructSize = 100; }, nullptr, CDERR_STRUCTSIZE},
        {"description without masks", [](OPENFILENAMEW& o) { o.lpstrFilter = u"Scenes\0\0"; }, nullptr,
         CDERR_INITIALIZATION},
        {"no file buffer", [](OPENFILENAMEW& o) { o.nMaxFile = 0; }, nullptr, CDERR_INITIALIZATION},
        {"hook flag without hook", [](OPENFILENAMEW& o) { o.Flags |= OFN_ENABLEHOOK; }, nullptr, CDERR_NOHOOK},
        {"missing template",
         [](OPENFILENAMEW& o) {
             o.Flags |= OFN_ENABLETEMPLATE;
             o.hInstance = GetModuleHandleW(nullptr);
             o.lpTemplateName = u"NOSUCHTEMPLATE";
         },
         nullptr, CDERR_FINDRESFAILURE},
        {"invalid initial name", [](OPENFILENAMEW& o) { o.lpstrFile[0] = u'<'; }, nullptr, FNERR_INVALIDFILENAME},
        {"name rejected", nullptr, [](HWND dlg) { win32test::RejectFileName(dlg); }, FNERR_INVALIDFILENAME},
        {"cancelled", nullptr, nullptr, 0},
        {"path longer than the buffer", [](OPENFILENAMEW& o) { o.nMaxFile = 12; },
         [](HWND dlg) { win32test::ChooseFilePath(dlg, "/a/rather/long/path.obj"); }, FNERR_BUFFERTOOSMALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string before = u"scene.obj";
        // Copies the terminator too, since an earlier case may have written over the buffer.
        std::copy(before.c_str(), before.c_str() + before.size() + 1, file_);
        OPENFILENAMEW ofn = OpenRecord(OFN_EXPLORER);
        // A null change keeps the record exactly as OpenRecord builds it.
        if (c.change)
            c.change(ofn);
        std::vector<win32test::DialogStep> steps;
        if (c.step)
            steps.push_back(c.step);
        win32test::ScriptDialogs(steps);
        EXPECT_FALSE(GetOpenFileNameW(&ofn));
        EXPECT_EQ(CommDlgExtendedError(), c.error);
        // "/a/rather/long/path.obj" has 23 characters, so with its terminator it needs 24, and
        // nMaxFile is only 12.
        if (c.error == FNERR_BUFFERTOOSMALL) {
            EXPECT_EQ(file_[0], 24);  // the size the path needs
        } else if (c.error == 0) {
            // Cancelling must leave the caller's buffer untouched.
            EXPECT_EQ(std::u16string(file_), before);
        }
    }
    // The size the system's record had before its last three fields is accepted.
    file_[0] = 0;
    // The file buffer was emptied just above, so this dialog starts without an initial name.
    OPENFILENAMEW ofn = OpenRecord(OFN_EXPLORER);
    ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400W;
    win32test::ScriptDialogs({[](HWND dlg) { win32test::ChooseFilePath(dlg, "any.obj"); }});
    EXPECT_TRUE(GetOpenFileNameW(&ofn));
}

// Filled by the hook during the dialog so the test can check it afterwards; the hook is a plain
// function pointer with no context argument, so g_hook carries it.
struct HookSeen {
    LPARAM init_param = 0;
    HWND child = nullptr;
    HWND parent = nullptr;
};
HookSeen* g_hook = nullptr;

// Returning 1 from WM_INITDIALOG shows up as hook_answer in the log.
UINT_PTR CancellingHook(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_INITDIALOG) {
        g_hook->init_param = lparam;
        g_hook->child = hwnd;
        g_hook->parent = GetParent(hwnd);
        return 1;
    }
    // A click on control 202 of the template posts IDCANCEL to the main dialog; posting rather
    // than sending lets the click handler return first.
    if (msg == WM_COMMAND && LOWORD(wparam) == 202 && HIWORD(wparam) == BN_CLICKED)
        PostMessageW(GetParent(hwnd), WM_COMMAND, IDCANCEL, 0);
    return 0;
}

TEST_F(CommonDialogTest, TemplateRunsAsChildDialogOfTheHook) {
    HookSeen seen;
    // g_hook must point at live data for as long as the dialog can call the hook.
    g_hook = &seen;
    OPENFILENAMEW ofn = OpenRecord(OFN_EXPLORER | OFN_ENABLETEMPLATE | OFN_ENABLEHOOK);
    ofn.hInstance = GetModuleHandleW(nullptr);
    ofn.lpTemplateName = u"FILEOPENPROP";
    ofn.lpfnHook = CancellingHook;
    HWND clicked = nullptr;
    win32test::ScriptDialogs({
        [&](HWND dlg) {
            EXPECT_EQ(seen.parent, dlg);
            clicked = GetDlgItem(seen.child, 202);
            // The click cancels the dialog, so the second step is never run.
            win32test::Click(clicked);
        },
        [&](HWND dlg) { win32test::ChooseFilePath(dlg, "not reached.obj"); },
    });
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_NE(clicked, nullptr);
    // The hook's WM_INITDIALOG lParam is the caller's own record.
    EXPECT_EQ(seen.init_param, reinterpret_cast<LPARAM>(&ofn));
    auto log = win32test::FileDialogLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].template_name, "FILEOPENPROP");
    EXPECT_EQ(log[0].instance, GetModuleHandleW(nullptr));
    EXPECT_TRUE(log[0].hook);
    EXPECT_EQ(log[0].hook_answer, 1u);
    g_hook = nullptr;
}

TEST_F(CommonDialogTest, AnsiSaveDialogChecksTheFolder) {
    // The initial name is a Windows-style path with no extension, and it is logged as given.
    char file[300] = "C:\\Tessara\\Tessara";
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = "Programs (*.exe)\0*.exe\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrTitle = "Location of Tessara";
    ofn.lpstrDefExt = "exe";
    // Under OFN_PATHMUSTEXIST, a name in a folder that does not exist is refused.
    ofn.Flags = OFN_LONGNAMES | OFN_PATHMUSTEXIST;
    std::vector<bool> taken;
    win32test::ScriptDialogs({
        [&](HWND dlg) {
            EXPECT_NE(win32test::DescribeWindow(dlg).find("Location of Tessara"), std::string::npos);
            taken.push_back(win32test::ChooseFilePath(dlg, folder_ + "/nowhere/Tessara"));
        },
        [&](HWND dlg) { taken.push_back(win32test::ChooseFilePath(dlg, folder_ + "/Tessara")); },
    });
    ASSERT_TRUE(GetSaveFileNameA(&ofn));
    EXPECT_EQ(taken, (std::vector<bool>{false, true}));
    // The default extension "exe" is appended to the accepted name.
    EXPECT_EQ(std::string(file), folder_ + "/Tessara.exe");
    auto log = win32test::FileDialogLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].save);
    EXPECT_FALSE(log[0].wide);
    EXPECT_EQ(log[0].initial_file, "C:\\Tessara\\Tessara");
}

struct ColorSeen {
    LPARAM init_param = 0;
};
ColorSeen* g_color = nullptr;

// Setting the title here makes it show in DescribeWindow, which proves the hook ran during setup.
UINT_PTR TitleHook(HWND hwnd, UINT msg, WPARAM, LPARAM lparam) {
    if (msg == WM_INITDIALOG) {
        g_color->init_param = lparam;
        SetWindowTextW(hwnd, u"Background color:");
    }
    return 0;
}

TEST_F(CommonDialogTest, ColorPickerRunsTheHookAndReturnsTheChoice) {
    ColorSeen seen;
    g_color = &seen;
    COLORREF custom[16] = {};
    CHOOSECOLORW cc{};
    cc.lStructSize = sizeof cc;
    cc.rgbResult = 0x0000FF;
    cc.lpCustColors = custom;
    // CC_RGBINIT makes 0x0000FF the starting colour; the step then picks 0x00FF00 and one custom
    // colour.
    cc.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ENABLEHOOK;
    cc.lpfnHook = TitleHook;
    std::string described;
    win32test::ScriptDialogs({[&](HWND dlg) {
        described = win32test::DescribeWindow(dlg);
        // The single custom colour given is expected in the first slot of the caller's array.
        win32test::ChooseColorValue(dlg, 0x00FF00, {0x123456});
    }});
    ASSERT_TRUE(ChooseColorW(&cc));
    EXPECT_NE(described.find("Background color:"), std::string::npos) << described;
    EXPECT_EQ(cc.rgbResult, 0x00FF00u);
    EXPECT_EQ(custom[0], 0x123456u);
    EXPECT_EQ(seen.init_param, reinterpret_cast<LPARAM>(&cc));

    // No step: cancelled, the colour stays.
    win32test::ScriptDialogs({});
    // A cancel returns FALSE with no extended error and leaves rgbResult as the last choice.
    EXPECT_FALSE(ChooseColorW(&cc));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_EQ(cc.rgbResult, 0x00FF00u);

    CHOOSECOLORA bad{};
    bad.lStructSize = sizeof bad;
    // A record with nothing set but its size is refused with CDERR_INITIALIZATION.
    EXPECT_FALSE(ChooseColorA(&bad));
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_INITIALIZATION));
    g_color = nullptr;
}

int SelectStart(HWND hwnd, UINT msg, LPARAM, LPARAM data) {
    // A TRUE wparam makes data a wide path string rather than an item list; data is the lParam of
    // BROWSEINFOW, here the start folder.
    if (msg == BFFM_INITIALIZED)
        SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}

TEST_F(CommonDialogTest, FolderBrowserReturnsAnItemListOfTheFolder) {
    std::string chosen = folder_ + "/textures";
    std::filesystem::create_directories(chosen);
    std::u16string start = U16(folder_);
    char16_t name[MAX_PATH] = {};
    BROWSEINFOW info{};
    info.pszDisplayName = name;
    info.lpszTitle = u"Select object folder";
    info.lpfn = SelectStart;
    // start must outlive the dialog, since the callback passes its pointer on.
    info.lParam = reinterpret_cast<LPARAM>(start.c_str());
    std::vector<bool> taken;
    win32test::ScriptDialogs({
        [&](HWND dlg) { taken.push_back(win32test::ChooseFolderPath(dlg, folder_ + "/missing")); },
        [&](HWND dlg) { taken.push_back(win32test::ChooseFolderPath(dlg, chosen)); },
    });
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(taken, (std::vector<bool>{false, true}));
    EXPECT_EQ(std::u16string(name), u"textures");
    char16_t path[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListW(list, path));
    EXPECT_EQ(std::u16string(path), U16(chosen));
    char narrow[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListA(list, narrow));
    EXPECT_EQ(std::string(narrow), chosen);
    LPMALLOC allocator = nullptr;
    ASSERT_EQ(SHGetMalloc(&allocator), S_OK);
    // The list came from CoTaskMemAlloc, so the shell allocator can free it; Release on that
    // object is a no-op.
    allocator->Free(list);
    allocator->Release();
    auto log = win32test::ShellLog();
    ASSERT_EQ(log.size(), 1u);
    // Shows that BFFM_SETSELECTION from the callback reached the dialog's state.
    EXPECT_EQ(log[0].folder, folder_);  // the start folder the callback selected
    EXPECT_EQ(log[0].target, chosen);

    // Cancelled: no list.
    win32test::ScriptDialogs({});
    EXPECT_EQ(SHBrowseForFolderW(&info), nullptr);
}

TEST_F(CommonDialogTest, PathLongerThanMaxPathIsNeverCut) {
    // Components of 17 characters are added until the path passes 300, more than MAX_PATH but well
    // inside an item's 16-bit size.
    std::string deep = folder_;
    while (deep.size() < 300)
        deep += "/0123456789abcdef";
    std::filesystem::create_directories(deep);
    BROWSEINFOW info{};
    char16_t name[MAX_PATH];
    info.pszDisplayName = name;
    win32test::ScriptDialogs({[&](HWND dlg) { win32test::ChooseFolderPath(dlg, deep); }});
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    ASSERT_NE(list, nullptr);
    // The 'x' shows that a failed conversion empties the buffer rather than leaving it alone.
    char16_t path[MAX_PATH] = {u'x'};
    EXPECT_FALSE(SHGetPathFromIDListW(list, path));
    EXPECT_EQ(path[0], 0);
    char narrow[MAX_PATH] = {'x'};
    EXPECT_FALSE(SHGetPathFromIDListA(list, narrow));
    EXPECT_EQ(narrow[0], 0);
    // An item list is built even for a path too long to convert; it still has to be freed.
    CoTaskMemFree(list);
}

class ShellExecuteTest : public CommonDialogTest {
protected:
    void SetUp() override {
        CommonDialogTest::SetUp();
        // The peer writes its arguments to this file, so a missing file means no opener ran.
        record_ = folder_ + "/argv.txt";
        ::setenv("CORVANE_OPENER_RECORD", record_.c_str(), 1);
        win32test::SetOpener(CORVANE_WINDOW_PEER);
    }
    void TearDown() override {
        // Waits for every opener to finish before the folder is removed and the variable is unset.
        EXPECT_TRUE(win32test::WaitForOpeners(30000));
        // An empty setting brings back the default opener for later tests.
        win32test::SetOpener("");
        ::unsetenv("CORVANE_OPENER_RECORD");
        CommonDialogTest::TearDown();
    }
    std::string record_;
};

TEST_F(ShellExecuteTest, OpenerGetsTheTargetAsOneArgument) {
    HMODULE shell = GetModuleHandleW(u"shell32.dll");
    ASSERT_NE(shell, nullptr);
    EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(shell, "ShellExecuteW")), nullptr);

    // The space and ';' must arrive as one argument; the check for "x" below shows that no shell
    // ran the text.
    const char16_t* url = u"https://example.org/a b;touch x";
    auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open", url, nullptr, nullptr, SW_SHOW));
    EXPECT_GT(r, 32);
    ASSERT_TRUE(win32test::WaitForOpeners(30000));
    EXPECT_EQ(ReadFile(record_), std::string(CORVANE_WINDOW_PEER) + "\nhttps://example.org/a b;touch x\n");
    // Checks both the working directory and the test folder.
    EXPECT_FALSE(std::filesystem::exists("x"));
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/x"));
    auto log = win32test::ShellLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].exit_status, 0);

    // An existing file given with a Windows separator in a folder.
    WriteFile(folder_ + "/read me.txt", "text");
    std::string folder = folder_;
    // A null verb counts as open, and the relative name is joined to the folder argument.
    r = reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, "read me.txt", nullptr, folder.c_str(), SW_SHOW));
    EXPECT_GT(r, 32);
    ASSERT_TRUE(win32test::WaitForOpeners(30000));
    EXPECT_EQ(ReadFile(record_), std::string(CORVANE_WINDOW_PEER) + "\n" + folder_ + "/read me.txt\n");
}

TEST_F(ShellExecuteTest, RefusesWhatNoOpenerTakes) {
    struct Case {
        const char* verb;
        const char* file;
        const char* parameters;
        INT_PTR result;
    };
    std::string missing = folder_ + "/missing.txt";
    // In order: a verb other than open, two schemes outside the allowed list, any parameters, and
    // a file that does not exist.
    const Case cases[] = {
        {"print", "https://example.org/", nullptr, SE_ERR_NOASSOC},
        {"open", "ftp://example.org/", nullptr, SE_ERR_NOASSOC},
        {"open", "javascript:alert(1)", nullptr, SE_ERR_NOASSOC},
        {"open", "https://example.org/", "--new-window", SE_ERR_NOASSOC},
        {"open", missing.c_str(), nullptr, SE_ERR_FNF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, c.verb, c.file, c.parameters, nullptr, SW_SHOW)),
                  c.result);
    }
    EXPECT_FALSE(std::filesystem::exists(record_));  // no opener ran
    // SHCNF_IDLIST is not a path form, so the record keeps only the event.
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    auto log = win32test::ShellLog();
    // Refusals are logged too: one record for each case plus the notice.
    ASSERT_EQ(log.size(), std::size(cases) + 1);
    EXPECT_EQ(log.back().call, "SHChangeNotify");
    EXPECT_EQ(log.back().result, SHCNE_ASSOCCHANGED);
}

}  // namespace
