// The property-sheet object on the stand-in's property sheets: the option runs of a format, the
// "_" option, sheets of OX_API::CreatePropertySheet, page records, and the resizable frame with
// its stored layout.
#include "ox_sheet.h"
#include "ox_toolbar.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "ox_filetypes.h"
#include "ox_plugins.h"
#include "ox_settings.h"
#include "ox_text.h"
#include "shell_test_env.h"
#include "win32_ui_testing.h"

namespace {

// Two distinct format identifiers; each test reads the "_" option under one of them to tell which
// format's option was written.
constexpr GUID kScene = {0x5CE0E, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kPicture = {0x91C, 2, 2, {8, 7, 6, 5, 4, 3, 2, 1}};

// What the format handler does with the option codes, and what it saw.
struct HandlerScript {
    int answer5 = 0;           // code 5 answer when no page is added
    bool addPage = false;      // add a page of its own and run the sheet
    // Handler overwrites this on every call, before it looks at the code, so it holds the
    // arguments of whichever call came last, including calls with codes other than 5 and 9.
    std::vector<intptr_t> seen;  // a1, a2 of the last call
} g_handler;

// Returns TRUE only for WM_INITDIALOG and FALSE for everything else, so the page takes the dialog
// manager's default handling.
INT_PTR PlainPage(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

// Builds a page record from dialog template 41 of the resource module unless told otherwise;
// PSP_USETITLE makes the title the tab text, and the tests compare the logged page lists against
// that text.
PROPSHEETPAGEW PageRecord(const char16_t* title, int dialog = 41, DLGPROC proc = PlainPage) {
    PROPSHEETPAGEW page{};
    // The full record size is needed: a record sized PROPSHEETPAGE_V1_SIZE is refused by AddPage.
    page.dwSize = sizeof page;
    page.dwFlags = PSP_USETITLE | PSP_HASHELP;
    page.hInstance = OxResourceModule();
    page.pszTemplate = MAKEINTRESOURCEW(dialog);
    page.pszTitle = title;
    page.pfnDlgProc = proc;
    return page;
}

// The callback registered for both formats; a3 carries the sheet object, and only codes 5 and 9
// get anything but 0.
int Handler(intptr_t a1, intptr_t a2, intptr_t a3, int code) {
    auto* sheet = reinterpret_cast<ox_PROPSHEET*>(a3);
    // The vector is replaced, not appended to, so only the last call's arguments are kept.
    g_handler.seen = {a1, a2};
    if (code != 5 && code != 9)
        return 0;
    // Without addPage, code 5 returns the scripted answer and code 9 returns 1; an answer of 2 for
    // code 5 makes the run count as cancelled with no sheet shown.
    if (!g_handler.addPage)
        return code == 5 ? g_handler.answer5 : 1;
    // With addPage, the handler adds one page to the passed sheet, runs it itself and returns
    // Run's result.
    PROPSHEETPAGEW page = PageRecord(u"Own page");
    sheet->AddPage(&page);
    return sheet->Run();
}

// A scripted step that presses OK on the sheet, so the sheet closes with result 1; a test that
// scripts no step gets a cancelled sheet.
win32test::DialogStep PressOk() {
    return [](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_OK); };
}

// Each test gets its own plug-in folder holding one copy of the test plug-in, a started engine,
// and two formats registered on that plug-in's module.
class Sheets : public shelltest::PluginFolderTest {
protected:
    void SetUp() override {
        PluginFolderTest::SetUp();
        AddPlugin(TESTFMT_PLUGIN, "t", "");
        api_ = Start();
        ASSERT_NE(api_, nullptr);
        // The registered types take the module of the first loaded plug-in, which is the "t" copy
        // added above.
        HMODULE module = OxPlugins().at(0)->module;
        // Scene is a readable and writable 3D type, while picture only writes and carries the
        // picture flag; the export tests rely on this difference.
        scene_ = Register(module, kScene, u"Scene format", kOxType3D | kOxTypeWrites | kOxTypeReads);
        picture_ = Register(module, kPicture, u"Picture format", kOxTypePicture | kOxTypeWrites);
        // The handler script and the dialog log are reset so state from an earlier test cannot
        // leak into this one.
        g_handler = HandlerScript{};
        win32test::ClearDialogLog();
    }
    void TearDown() override {
        // Clears any scripted steps that were left unused, so they cannot act on the next test's
        // dialogs.
        win32test::ScriptDialogs({});
        PluginFolderTest::TearDown();
    }
    // Every type shares the extension "sc" and Handler; the const_casts only fit the record's
    // pointer fields, which point at literals that outlive the call.
    static ox_FILETYPE_RECORD* Register(HMODULE module, const GUID& id, const char16_t* name, uint32_t flags) {
        ox_FILETYPE t{};
        t.size = sizeof t;
        t.flags = flags;
        t.extensions = const_cast<char16_t*>(u"sc");
        t.formatName = const_cast<char16_t*>(name);
        t.module = module;
        t.handler = Handler;
        t.type = id;
        return OxRegisterFileType(&t);
    }
    // Reads an option under the given key; the size passed is in bytes, 128 for the 64 char16_t
    // buffer.
    std::string Option(const GUID& key, const char* name) {
        char16_t text[64] = {};
        return api_->GetOptionString(&key, name, text, sizeof text) ? OxToAnsi(text) : "<none>";
    }
    // Returns the most recent logged dialog, or an empty entry when none was logged, so tests can
    // read its fields without checking first.
    static win32test::DialogLogEntry LastDialog() {
        auto log = win32test::DialogLog();
        return log.empty() ? win32test::DialogLogEntry{} : log.back();
    }
    OX_API* api_ = nullptr;
    ox_FILETYPE_RECORD* scene_ = nullptr;
    ox_FILETYPE_RECORD* picture_ = nullptr;
};

// With no pages of its own, the scene format gets the two default pages, a caption of its name
// plus " - Export Properties", and its name stored as "_".
TEST_F(Sheets, ExportOptionsWithoutPagesOfTheFormat) {
    win32test::ScriptDialogs({PressOk()});
    EXPECT_EQ(OxRunExportOptions(nullptr, scene_), 1);
    auto sheet = LastDialog();
    EXPECT_EQ(sheet.caption, "Scene format - Export Properties");
    EXPECT_EQ(sheet.pages, (std::vector<std::string>{"Geometry Transform", "Materials"}));
    EXPECT_EQ(sheet.result, 1);
    EXPECT_EQ(Option(kScene, "_"), "Scene format");

    // A picture format gets nothing shown.
    win32test::ClearDialogLog();
    // For the picture format no sheet is shown at all, yet the run still returns 1.
    EXPECT_EQ(OxRunExportOptions(nullptr, picture_), 1);
    EXPECT_TRUE(win32test::DialogLog().empty());
    EXPECT_EQ(Option(kPicture, "_"), "<none>");
    // The handler was still called for the picture, with a1 and a2 both zero.
    EXPECT_EQ(g_handler.seen, (std::vector<intptr_t>{0, 0}));
}

// "_" is written only when it is absent: a value set in between survives a later run.
TEST_F(Sheets, CancelAndTheUnderscoreOptionWrittenOnce) {
    // No step: the sheet is cancelled. "_" is set whatever closed the sheet.
    EXPECT_EQ(OxRunExportOptions(nullptr, scene_), 0);
    // With no step scripted, the run and the logged dialog both give 0.
    EXPECT_EQ(LastDialog().result, 0);
    EXPECT_EQ(Option(kScene, "_"), "Scene format");
    // Once "_" holds a value, later runs leave it unchanged.
    ASSERT_TRUE(api_->SetOptionString(&kScene, "_", u"Chosen before"));
    EXPECT_EQ(OxRunExportOptions(nullptr, scene_), 0);
    EXPECT_EQ(Option(kScene, "_"), "Chosen before");

    // A handler answering 2 for code 5 is a cancel too.
    g_handler.answer5 = 2;
    // The dialog log is cleared so the emptiness check below covers only this run.
    win32test::ClearDialogLog();
    EXPECT_EQ(OxRunExportOptions(nullptr, scene_), 0);
    EXPECT_TRUE(win32test::DialogLog().empty());
}

// With addPage set, the handler builds the sheet itself, so the shown sheet holds only its page.
TEST_F(Sheets, ImportOptionsRunTheFormatsOwnPages) {
    g_handler.addPage = true;
    win32test::ScriptDialogs({PressOk()});
    // Import passes 11 and 22 through to the handler as a1 and a2.
    EXPECT_EQ(OxRunImportOptions(nullptr, scene_, 11, 22), 1);
    EXPECT_EQ(g_handler.seen, (std::vector<intptr_t>{11, 22}));
    auto sheet = LastDialog();
    EXPECT_EQ(sheet.caption, "Scene format - Import Properties");
    EXPECT_EQ(sheet.pages, std::vector<std::string>{"Own page"});
    // No step is scripted here, so the handler's own Run is cancelled and the import returns 0.
    EXPECT_EQ(OxRunImportOptions(nullptr, scene_, 0, 0), 0);  // cancelled
    // The export side of a format with pages of its own shows only them.
    win32test::ScriptDialogs({PressOk()});
    // The picture format shows no sheet when it has no pages, but shows one here because the
    // handler adds its own page.
    EXPECT_EQ(OxRunExportOptions(nullptr, picture_), 1);
    EXPECT_EQ(LastDialog().pages, std::vector<std::string>{"Own page"});
}

// A sheet made through the interface object, with no format attached.
TEST_F(Sheets, SheetsOfTheInterfaceObject) {
    ox_PROPSHEET* sheet = api_->CreatePropertySheet(nullptr);
    ASSERT_NE(sheet, nullptr);
    // Show with no pages returns 0 and never creates a dialog.
    EXPECT_EQ(sheet->Show(0, u"None"), 0);  // no page: nothing shown
    EXPECT_TRUE(win32test::DialogLog().empty());

    // Each accepted AddPage returns 1.
    PROPSHEETPAGEW page = PageRecord(u"First");
    EXPECT_EQ(sheet->AddPage(&page), 1);
    PROPSHEETPAGEW shortRecord = page;
    // A record only the size of the first version of the structure is refused, and so is a null
    // one.
    shortRecord.dwSize = PROPSHEETPAGE_V1_SIZE;
    EXPECT_EQ(sheet->AddPage(&shortRecord), 0);
    EXPECT_EQ(sheet->AddPage(nullptr), 0);
    // Each of these adds one page, giving three together with "First"; the texture flags are
    // stored as given.
    EXPECT_EQ(sheet->AddAnimationPage(0), 1);
    EXPECT_EQ(sheet->AddTexturePage(0x14), 1);
    EXPECT_EQ(sheet->GetPageCount(), 3);
    // The cast is needed because TextureFlags belongs to TOxPropSheet, not to the interface.
    EXPECT_EQ(static_cast<TOxPropSheet*>(sheet)->TextureFlags(), 0x14);
    EXPECT_EQ(sheet->Reserved(5), 0);
    EXPECT_EQ(sheet->SetApplyButton(1), 1);
    EXPECT_EQ(sheet->SetToolbar(1), 1);
    // A name too long to fit returns 0, but the first 63 characters are still stored.
    EXPECT_EQ(sheet->SetLayoutName(std::string(80, 'n').c_str()), 0);
    EXPECT_EQ(std::string(static_cast<TOxPropSheet*>(sheet)->LayoutName()), std::string(63, 'n'));

    win32test::ScriptDialogs({PressOk()});
    // Run shows the pages and returns 1 because OK is pressed.
    EXPECT_EQ(sheet->Run(), 1);
    auto shown = LastDialog();
    // Run sets no caption.
    EXPECT_EQ(shown.caption, "");
    EXPECT_EQ(shown.pages, (std::vector<std::string>{"First", "Animation", "Texture maps"}));
    // A sheet with no format writes no "_" option.
    EXPECT_EQ(Option(GUID{}, "_"), "<none>");
    // Pages stay for another Show.
    EXPECT_EQ(sheet->Show(2, u"Again"), 2);
    // The pages added before Run are still there for this second Show, which takes its caption
    // from its second argument.
    EXPECT_EQ(LastDialog().caption, "Again");
    // The count starts at 1 from CreatePropertySheet, so the second Release brings it to 0.
    EXPECT_EQ(sheet->AddRef(), 2);
    EXPECT_EQ(sheet->Release(), 1);
    EXPECT_EQ(sheet->Release(), 0);
}

// A sheet whose page cannot be created must not report OK.
TEST_F(Sheets, SheetThatCannotBeMadeIsNotTakenForOk) {
    ox_PROPSHEET* sheet = OxNewPropertySheet(nullptr);
    // Template 9999 is used as a template the resource module lacks; AddPage accepts the record
    // without checking it.
    PROPSHEETPAGEW missing = PageRecord(u"Missing", 9999);
    ASSERT_EQ(sheet->AddPage(&missing), 1);
    // Show returns 0 because the sheet could not be made.
    EXPECT_EQ(sheet->Show(0, u"Broken"), 0);
    sheet->Release();

    // Through a format: no "_" option, and the run counts as not cancelled.
    TOxPropSheet typed(nullptr, scene_, false, /*onStack=*/true);
    ASSERT_EQ(typed.AddPage(&missing), 1);
    // Run returns 0, but unlike a cancelled run it leaves no "_" option behind.
    EXPECT_EQ(typed.Run(), 0);
    EXPECT_EQ(Option(kScene, "_"), "<none>");
    // Destroy empties the sheet; it is called here because this object is never released.
    typed.Destroy();
    EXPECT_EQ(typed.GetPageCount(), 0);
}

// ---- Resizable sheets ----------------------------------------------------------------------------

struct Seen {
    // The size the sheet opened with, which is its floor when it is resized.
    RECT first{};
    RECT shrunk{};
    RECT restored{};
    RECT ok{}, okAfter{};
    LONG style = 0;
    // Counts copy reports with neither text nor html set, the form the sheet uses to ask a page
    // whether it can report.
    int asked = 0;
};
// The dialog steps are lambdas with no captures, so they report through this global.
Seen g_seen;

// A page that can report: it marks every copy report as handled and returns TRUE for it.
INT_PTR CopyAwarePage(HWND, UINT msg, WPARAM, LPARAM lparam) {
    if (msg == WM_INITDIALOG)
        return TRUE;
    // The message number comes from OxCopyMessage at run time, so it is compared here rather than
    // used as a case label.
    if (msg == OxCopyMessage()) {
        auto* report = reinterpret_cast<ox_COPYREPORT*>(lparam);
        if (!report->text && !report->html)
            ++g_seen.asked;
        report->handled = 1;
        return TRUE;
    }
    return FALSE;
}

// Returns the rectangle in screen coordinates.
RECT WindowRect(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
}
// Maps a child's screen rectangle into the parent's client coordinates; the count of 2 treats the
// RECT as two POINTs.
RECT ClientRectOf(HWND parent, HWND child) {
    RECT r = WindowRect(child);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}
// Returns the first child whose class name is "SCROLLBAR" or "ScrollBar", which is taken to be the
// size grip; returns null when there is none.
HWND SizeGrip(HWND sheet) {
    for (HWND child = GetWindow(sheet, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char16_t name[32] = {};
        GetClassNameW(child, name, 32);
        if (OxToAnsi(name) == "SCROLLBAR" || OxToAnsi(name) == "ScrollBar")
            return child;
    }
    return nullptr;
}
int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

class ResizableSheets : public Sheets {
protected:
    // Shows a resizable sheet with the copy-aware page first and a plain page second; the layout
    // name "dialog_test" is the key that Layout reads back.
    int ShowResizable(std::vector<win32test::DialogStep> steps, int toolbar = 0) {
        ox_PROPSHEET* sheet = api_->CreatePropertySheet(nullptr);
        PROPSHEETPAGEW page = PageRecord(u"Report", 41, CopyAwarePage);
        sheet->AddPage(&page);
        PROPSHEETPAGEW plain = PageRecord(u"Plain", 41);
        sheet->AddPage(&plain);
        sheet->SetResizable(1);
        sheet->SetToolbar(toolbar);
        sheet->SetLayoutName("dialog_test");
        // OK is pressed after the given steps, so every run ends with result 1.
        steps.push_back(PressOk());
        win32test::ScriptDialogs(std::move(steps));
        // Show's result is kept before the release so it can be returned.
        int r = sheet->Show(0, u"Resizable");
        sheet->Release();
        return r;
    }
    static std::string Layout() {
        char text[128] = {};
        return SettingsReadString("Layout", "dialog_test", text, sizeof text) ? text : "<none>";
    }
};

// A resizable sheet can grow but never shrinks below its first size, and it stores its size as a
// layout.
TEST_F(ResizableSheets, GrowsButNeverBelowItsFirstSizeAndKeepsItsLayout) {
    g_seen = Seen{};
    ASSERT_EQ(ShowResizable({[](HWND sheet) {
                  g_seen.first = WindowRect(sheet);
                  g_seen.style = static_cast<LONG>(GetWindowLongPtrW(sheet, GWL_STYLE));
                  g_seen.ok = ClientRectOf(sheet, GetDlgItem(sheet, IDOK));
                  // Asking for a size of 50 by 40 is refused; the sheet keeps its first size,
                  // which is checked below.
                  SetWindowPos(sheet, nullptr, 0, 0, 50, 40, SWP_NOMOVE | SWP_NOZORDER);
                  g_seen.shrunk = WindowRect(sheet);
                  HWND grip = SizeGrip(sheet);
                  ASSERT_NE(grip, nullptr);
                  // Dragging the grip by 40, 30 grows the sheet by that much, and the OK button
                  // moves by the same amounts.
                  ASSERT_TRUE(win32test::DragBy(grip, 40, 30));
                  g_seen.okAfter = ClientRectOf(sheet, GetDlgItem(sheet, IDOK));
              }}),
              1);
    // Resizable sheets swap the modal frame for a thick, sizable one.
    EXPECT_TRUE(g_seen.style & WS_THICKFRAME);
    EXPECT_FALSE(g_seen.style & DS_MODALFRAME);
    EXPECT_GE(g_seen.asked, 1);  // the page was asked whether it can report
    // The refused shrink left both the width and the height unchanged.
    EXPECT_EQ(Width(g_seen.shrunk), Width(g_seen.first));
    EXPECT_EQ(Height(g_seen.shrunk), Height(g_seen.first));
    EXPECT_EQ(g_seen.okAfter.left, g_seen.ok.left + 40);
    EXPECT_EQ(g_seen.okAfter.top, g_seen.ok.top + 30);

    // The stored text parses into two fractions and a size, and formatting those same values gives
    // the text back unchanged.
    double fx = 0, fy = 0;
    int width = 0, height = 0;
    std::string stored = Layout();
    ASSERT_EQ(OxParseSheetLayout(stored.c_str(), &fx, &fy, &width, &height), 1) << stored;
    EXPECT_EQ(width, Width(g_seen.first) + 40);
    EXPECT_EQ(height, Height(g_seen.first) + 30);
    // The text must match exactly, so formatting and parsing lose nothing.
    EXPECT_EQ(stored, OxFormatSheetLayout(fx, fy, width, height));

    // The next sheet opens with that size; a smaller stored size is widened to the first one.
    const struct {
        // The stored layout restores its own size, while a 10 by 10 layout is widened to the first
        // size; x and y are unused.
        std::string layout;
        int width, height;
        int x, y;
    } kCases[] = {
        {stored, width, height, -1, -1},
        {"0.25,0.5,10,10", Width(g_seen.first), Height(g_seen.first), -1, -1},
    };
    // The desktop client rectangle is the base that the stored fractions apply to.
    RECT desk{};
    GetClientRect(GetDesktopWindow(), &desk);
    // The loop leaves g_seen.restored from the last case, whose fractions are 0.25 and 0.5.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.layout);
        ASSERT_TRUE(SettingsWriteString("Layout", "dialog_test", c.layout.c_str()));
        // Every run rewrites g_seen.restored, so it holds the rectangle seen on the last run.
        ASSERT_EQ(ShowResizable({[](HWND sheet) { g_seen.restored = WindowRect(sheet); }}), 1);
        EXPECT_EQ(Width(g_seen.restored), c.width);
        EXPECT_EQ(Height(g_seen.restored), c.height);
    }
    // The left edge is the fraction times the desktop width, rounded: a width of 1024 gives 1024 *
    // 0.25 + 0.5 = 256.5, so the left edge is 256.
    EXPECT_EQ(g_seen.restored.left, static_cast<int>(Width(desk) * 0.25 + 0.5));
    EXPECT_EQ(g_seen.restored.top, static_cast<int>(Height(desk) * 0.5 + 0.5));
}

// shownOnPlain starts true so the check that it is false passes only if the step really saw the
// toolbar hidden.
struct ToolbarSeen {
    bool exists = false, shownOnReport = false, shownOnPlain = true;
    int buttons = 0, image = 0, command = 0;
    std::string tooltip;
    RECT where{};
    int clientBottom = 0;
} g_bar;

// With the toolbar flag, the sheet gets a one-button copy toolbar that is shown only while a page
// that can report is active.
TEST_F(ResizableSheets, CopyToolbarShowsOnPagesThatCanReport) {
    g_bar = ToolbarSeen{};
    ASSERT_EQ(ShowResizable({[](HWND sheet) {
                                 // The toolbar is a child of the sheet with the id
                                 // kOxSheetToolbarId.
                                 HWND window = GetDlgItem(sheet, kOxSheetToolbarId);
                                 Ox_Toolbar* bar = Ox_Toolbar::FromHandle(window);
                                 g_bar.exists = bar != nullptr;
                                 if (!bar)
                                     return;
                                 g_bar.buttons = static_cast<int>(bar->ButtonCount());
                                 g_bar.image = bar->Button(0)->image;
                                 g_bar.command = bar->Button(0)->command;
                                 g_bar.tooltip = OxToAnsi(bar->Button(0)->tooltip);
                                 g_bar.where = ClientRectOf(sheet, window);
                                 RECT client{};
                                 GetClientRect(sheet, &client);
                                 g_bar.clientBottom = client.bottom;
                                 g_bar.shownOnReport = IsWindowVisible(window);
                                 // Switching to tab 1, the plain page, must hide the toolbar.
                                 win32test::ChooseItem(PropSheet_GetTabControl(sheet), 1);
                                 g_bar.shownOnPlain = IsWindowVisible(window);
                             }},
                            1),
              1);
    // This stops the test before any of the other fields, left unset by the early return, are
    // read.
    ASSERT_TRUE(g_bar.exists);
    EXPECT_EQ(g_bar.buttons, 1);
    EXPECT_EQ(g_bar.image, 16);
    EXPECT_EQ(g_bar.command, 1508);
    EXPECT_EQ(g_bar.tooltip, "Copy Information to clipboard");
    // The toolbar sits 4 pixels from the left edge of the client area and 26 pixels above its
    // bottom.
    EXPECT_EQ(g_bar.where.left, 4);
    EXPECT_EQ(g_bar.where.top, g_bar.clientBottom - 26);
    EXPECT_TRUE(g_bar.shownOnReport);
    EXPECT_FALSE(g_bar.shownOnPlain);

    // Without the flag there is no toolbar.
    g_bar = ToolbarSeen{};
    // ShowResizable passes toolbar 0 by default, and then no toolbar window exists.
    ASSERT_EQ(ShowResizable({[](HWND sheet) { g_bar.exists = GetDlgItem(sheet, kOxSheetToolbarId) != nullptr; }}), 1);
    EXPECT_FALSE(g_bar.exists);
}

// The layout text uses '.' for decimals and ',' between fields whatever LC_NUMERIC says.
TEST(SheetLayout, TextIsTheSameInEveryLocale) {
    const std::string text = OxFormatSheetLayout(0.125, 1.0 / 3, 640, 480);
    // One third is written as 0.333333.
    EXPECT_EQ(text, "0.125,0.333333,640,480");
    double fx = 0, fy = 0;
    int w = 0, h = 0;
    // Parsing rejects empty text, three fields, comma decimals with semicolon separators,
    // non-numeric text and a null pointer.
    const char* kBad[] = {"", "0.5,0.5,640", "0,5;0,5;640;480", "x,0.5,640,480", nullptr};
    for (const char* bad : kBad) {
        SCOPED_TRACE(bad ? bad : "null");
        EXPECT_EQ(OxParseSheetLayout(bad, &fx, &fy, &w, &h), 0);
    }
    // Leading spaces are skipped and text after the fourth field is ignored.
    EXPECT_EQ(OxParseSheetLayout(" 0.5, 0.25, 30, 40 tail", &fx, &fy, &w, &h), 1);
    EXPECT_EQ(fx, 0.5);
    EXPECT_EQ(fy, 0.25);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 40);
    // Only the first locale installed here is tested; if none is installed, this part is skipped.
    const char* kCommaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
    for (const char* name : kCommaLocales) {
        // setlocale returns null when the locale is not available.
        if (!std::setlocale(LC_NUMERIC, name))
            continue;
        EXPECT_EQ(OxFormatSheetLayout(0.125, 1.0 / 3, 640, 480), text);
        EXPECT_EQ(OxParseSheetLayout(text.c_str(), &fx, &fy, &w, &h), 1);
        EXPECT_EQ(fx, 0.125);
        // LC_NUMERIC is put back to "C" before returning so later tests are unaffected.
        std::setlocale(LC_NUMERIC, "C");
        return;
    }
}

}  // namespace
