// The plug-in manager in the stand-in's property sheet: switching plug-ins off and the
// configuration file, conflict marks, the format rows and their buttons, the contents tree, the
// reordering of formats and an interrupted write of the configuration.
#include "ox_pluginmgr.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ox_filetype.h"
#include "ox_filetypes.h"
#include "ox_plugin_cache.h"
#include "ox_plugins.h"
#include "ox_text.h"
#include "shell_test_env.h"
#include "testfmt_types.h"
#include "win32_ui_testing.h"

#include "commctrl.h"

namespace {

// kList is the list control id on whichever page is current, used on both the Plugins and the File
// Formats page; kTree is the contents tree on the first page.
constexpr int kList = 155, kTree = 2091;

// What a step saw inside the dialog, kept past the dialog's end.
struct Seen {
    // SetUp resets this whole struct before each test; the captureless step lambdas write here so
    // the test body can check what they saw after ShowPluginManager returns.
    std::vector<std::vector<std::string>> rows;  // the formats list, six cells a row
    // The formats list again, read after the filter combo is switched to its second entry.
    std::vector<std::vector<std::string>> conflictRows;
    // Enabled state of the controls with ids 2095 and 331 while the Options format row is chosen.
    bool importEnabled = false, exportEnabled = false;
    // Text dump of the contents tree as returned by DescribeWindow.
    std::string tree;
} g_seen;

// Controls are children of the page shown, not of the sheet, so every lookup goes through this.
HWND CurrentPage(HWND sheet) { return PropSheet_GetCurrentPageHwnd(sheet); }

// Returns the first row whose first-column text equals firstCell, or -1 if none matches; the
// value-initialised item asks for sub-item 0, and text past 255 characters is cut off, so a longer
// name would never match.
int RowOf(HWND list, const std::string& firstCell) {
    int n = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < n; ++row) {
        char16_t text[256] = {};
        LVITEMW item{};
        item.pszText = text;
        item.cchTextMax = 256;
        SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
        if (OxToAnsi(text) == firstCell)
            return row;
    }
    return -1;
}

// Reads every row as exactly six cells, columns 0 to 5; each buffer starts zeroed, so a cell the
// message does not fill reads as an empty string.
std::vector<std::vector<std::string>> Rows(HWND list) {
    std::vector<std::vector<std::string>> rows;
    int n = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < n; ++row) {
        std::vector<std::string> cells;
        for (int c = 0; c < 6; ++c) {
            char16_t text[256] = {};
            LVITEMW item{};
            item.iSubItem = c;
            item.pszText = text;
            item.cchTextMax = 256;
            SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
            cells.push_back(OxToAnsi(text));
        }
        rows.push_back(cells);
    }
    return rows;
}

// Selects tab index 1, the second page, and returns that page's window once it is current.
HWND FormatsPage(HWND sheet) {
    win32test::ChooseItem(PropSheet_GetTabControl(sheet), 1);
    return CurrentPage(sheet);
}

// Closing with OK is what makes the manager keep changes; scripts without this step are the cases
// where nothing may be kept, as in the cancel part of the first test.
win32test::DialogStep PressOk() {
    return [](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_OK); };
}

class PluginManager : public shelltest::PluginFolderTest {
protected:
    // Clearing both the observations and the dialog log keeps one test's results from being
    // checked by the next.
    void SetUp() override {
        PluginFolderTest::SetUp();
        g_seen = Seen{};
        win32test::ClearDialogLog();
    }
    // An empty script keeps leftover steps from acting on any dialog opened later.
    void TearDown() override {
        win32test::ScriptDialogs({});
        PluginFolderTest::TearDown();
    }
    // The tests check both the text of this file and whether it exists at all.
    std::string ConfigFile() const { return plugins_ + "/$plugin$.cfg"; }
    // Binary mode keeps the bytes as written, so the text can be compared whole with an earlier
    // read.
    std::string ReadConfig() const {
        std::ifstream in(ConfigFile(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static ox_PLUGIN* Plugin(const char16_t* file) { return OxPluginOfFile(file); }
    // A snapshot of the registered types as raw pointers in registry order; the reordering test
    // compares the positions of the same pointers before and after.
    static std::vector<ox_FILETYPE_RECORD*> Types() {
        std::vector<ox_FILETYPE_RECORD*> types;
        for (const auto& t : OxFileTypes())
            types.push_back(t.get());
        return types;
    }
};

// Plug-in t registers one type and u none; only a plug-in switched off gets an entry in the
// configuration.
TEST_F(PluginManager, UncheckedPluginIsWrittenOffAndDefaultsDeleteTheFile) {
    AddPlugin(TESTFMT_PLUGIN, "t", "type SC 801 sc Scene format\n");
    AddPlugin(TESTFMT_PLUGIN, "u", "");
    ASSERT_NE(Start(), nullptr);
    win32test::ScriptDialogs({[](HWND sheet) {
                                  HWND list = GetDlgItem(CurrentPage(sheet), kList);
                                  ASSERT_TRUE(win32test::ToggleCheck(list, RowOf(list, "t.oxd")));
                              },
                              PressOk()});
    EXPECT_EQ(ShowPluginManager(nullptr), 0);
    EXPECT_EQ(win32test::DialogLog().back().caption, "Plugins manager");
    EXPECT_EQ(Plugin(u"t.oxd")->flags & ox_PLUGIN::kEnabled, 0u);
    EXPECT_NE(Plugin(u"u.oxd")->flags & ox_PLUGIN::kEnabled, 0u);
    std::string text = ReadConfig();
    // The order checks tie enable=0 to the {t.oxd} entry inside the [plugins] section; u stays on,
    // so it is not written at all.
    size_t plugins = text.find("[plugins]"), name = text.find("{t.oxd}"), off = text.find("enable=0");
    ASSERT_NE(plugins, std::string::npos) << text;
    EXPECT_LT(plugins, name);
    EXPECT_LT(name, off);
    EXPECT_EQ(text.find("{u.oxd}"), std::string::npos);

    // Cancel changes nothing.
    win32test::ScriptDialogs({[](HWND sheet) {
        // No OK step follows the toggle, so flags and file bytes must stay exactly as before.
        HWND list = GetDlgItem(CurrentPage(sheet), kList);
        win32test::ToggleCheck(list, RowOf(list, "u.oxd"));
    }});
    ShowPluginManager(nullptr);
    EXPECT_NE(Plugin(u"u.oxd")->flags & ox_PLUGIN::kEnabled, 0u);
    EXPECT_EQ(ReadConfig(), text);

    // Everything back on: nothing to keep, the file goes.
    win32test::ScriptDialogs({[](HWND sheet) {
                                  // Checking t again leaves no non-default state, and OK then
                                  // deletes the configuration file rather than writing one.
                                  HWND list = GetDlgItem(CurrentPage(sheet), kList);
                                  win32test::ToggleCheck(list, RowOf(list, "t.oxd"));
                              },
                              PressOk()});
    ShowPluginManager(nullptr);
    EXPECT_NE(Plugin(u"t.oxd")->flags & ox_PLUGIN::kEnabled, 0u);
    EXPECT_FALSE(std::filesystem::exists(ConfigFile()));
}

// t and u both claim the obj extension in different letter case, which marks OA and OB as
// conflicting while LN and XP stay unmarked.
TEST_F(PluginManager, FormatRowsConflictsAndButtons) {
    AddPlugin(TESTFMT_PLUGIN, "t", "type OA 801 obj Wavefront A\ntype XP 2C01 xp Options format\n");
    AddPlugin(TESTFMT_PLUGIN, "u", "type OB 401 OBJ,ob Wavefront B\ntype LN 801 ln Lonely format\n");
    ASSERT_NE(Start(), nullptr);
    win32test::ScriptDialogs({[](HWND sheet) {
                                  HWND page = FormatsPage(sheet);
                                  HWND list = GetDlgItem(page, kList);
                                  g_seen.rows = Rows(list);
                                  // With the XP row chosen, the control 2095 is expected disabled
                                  // and 331 enabled.
                                  win32test::ChooseItem(list, RowOf(list, "Options format"));
                                  g_seen.importEnabled = IsWindowEnabled(GetDlgItem(page, 2095));
                                  g_seen.exportEnabled = IsWindowEnabled(GetDlgItem(page, 331));
                                  // "Conflicts only" shows the two marked types; unchecking one
                                  // switches it off on OK.
                                  HWND combo = GetDlgItem(page, 2092);
                                  // Setting the selection by message raises no notification, so
                                  // CBN_SELCHANGE is sent to the page by hand to make it refilter.
                                  SendMessageW(combo, CB_SETCURSEL, 1, 0);
                                  SendMessageW(page, WM_COMMAND, MAKEWPARAM(2092, CBN_SELCHANGE),
                                               reinterpret_cast<LPARAM>(combo));
                                  // Only the two conflicting types remain after filtering, hence
                                  // two rows.
                                  g_seen.conflictRows = Rows(list);
                                  // Unchecking Wavefront B in the filtered view must clear bit 0
                                  // of OB's enabled after OK while OA keeps it.
                                  win32test::ToggleCheck(list, RowOf(list, "Wavefront B"));
                              },
                              PressOk()});
    ShowPluginManager(nullptr);
    auto type = [](const char* tag) { return OxFindFileType(testfmt::IdOf(tag), 0); };
    EXPECT_TRUE(type("OA")->conflict);
    EXPECT_TRUE(type("OB")->conflict);
    EXPECT_FALSE(type("LN")->conflict);
    EXPECT_FALSE(type("XP")->conflict);
    auto row = [](const std::string& name) {
        for (const auto& r : g_seen.rows)
            if (r[0] == name)
                return r;
        return std::vector<std::string>{};
    };
    // By the tree-text cases below, 0x800 shows as import and 0x400 as export: OB's 401 gives an
    // empty fourth cell and Yes in the fifth, XP's 2C01 gives Yes in both.
    EXPECT_EQ(row("Options format"), (std::vector<std::string>{"Options format", "xp", "3D Scene", "Yes", "Yes", "t.oxd"}));
    EXPECT_EQ(row("Wavefront B"), (std::vector<std::string>{"Wavefront B", "OBJ,ob", "3D Scene", "", "Yes", "u.oxd"}));
    EXPECT_FALSE(g_seen.importEnabled);
    EXPECT_TRUE(g_seen.exportEnabled);
    ASSERT_EQ(g_seen.conflictRows.size(), 2u);
    EXPECT_EQ(type("OB")->enabled & 1, 0u);
    EXPECT_EQ(type("OA")->enabled & 1, 1u);
}

// zbad.oxd is not a library, so it sorts last with status Error and must be drawn in the tint,
// while the loaded m is not.
TEST_F(PluginManager, FailedPluginRowIsTinted) {
    // The first row is selected and drawn selected; the rows below show their own background.
    AddPlugin(TESTFMT_PLUGIN, "a", "");
    AddPlugin(TESTFMT_PLUGIN, "m", "");
    shelltest::WriteFile(plugins_ + "/zbad.oxd", "not a library");
    ASSERT_NE(Start(), nullptr);
    static std::vector<std::vector<std::string>> rows;
    static COLORREF goodBack = 0, badBack = 0;
    win32test::ScriptDialogs({[](HWND sheet) {
        HWND list = GetDlgItem(CurrentPage(sheet), kList);
        rows = Rows(list);
        // Forcing a repaint before capturing makes the surface show the colours drawn for the
        // current state.
        InvalidateRect(list, nullptr, TRUE);
        UpdateWindow(list);
        win32test::Pixels p = win32test::WindowSurface(list);
        auto back = [&](int row) {
            RECT r{};
            // LVM_GETITEMRECT reads the left field to learn which part to return, so LVIR_LABEL
            // must be set before the call.
            r.left = LVIR_LABEL;
            SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
            // Samples just inside the label's right edge and one pixel below its top, away from
            // the text at the left.
            return p.At(r.right - 2, r.top + 1);
        };
        badBack = back(RowOf(list, "zbad.oxd"));
        // Row m is sampled rather than a because the selected first row is painted in selection
        // colours.
        goodBack = back(RowOf(list, "m.oxd"));
    }});
    ShowPluginManager(nullptr);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2][0], "zbad.oxd");
    EXPECT_EQ(rows[2][3], "Error");
    EXPECT_EQ(rows[1][3], "loaded");
    EXPECT_EQ(badBack, static_cast<COLORREF>(0xC8C8FF));
    EXPECT_NE(goodBack, static_cast<COLORREF>(0xC8C8FF));
}

// Three plug-ins added out of order are first listed by name ascending.
TEST_F(PluginManager, ColumnClicksToggleTheSortDirection) {
    for (const char* name : {"b", "c", "a"})
        AddPlugin(TESTFMT_PLUGIN, name, "");
    ASSERT_NE(Start(), nullptr);
    static std::vector<std::string> first, afterName, afterVersion;
    win32test::ScriptDialogs({[](HWND sheet) {
        HWND list = GetDlgItem(CurrentPage(sheet), kList);
        auto names = [&] {
            std::vector<std::string> out;
            for (const auto& r : Rows(list))
                out.push_back(r[0]);
            return out;
        };
        first = names();
        // The first click on the name column reverses that to descending.
        win32test::ClickColumn(list, 0);
        afterName = names();
        // Every click turns the direction, whatever the column: the version click sorts ascending,
        // so the next name click sorts descending again.
        win32test::ClickColumn(list, 1);
        win32test::ClickColumn(list, 0);
        afterVersion = names();
    }});
    ShowPluginManager(nullptr);
    // Initial order a, b, c; the name click gives c, b, a; the version click then flips again, so
    // the last name click gives descending.
    EXPECT_EQ(first, (std::vector<std::string>{"a.oxd", "b.oxd", "c.oxd"}));
    EXPECT_EQ(afterName, (std::vector<std::string>{"c.oxd", "b.oxd", "a.oxd"}));
    EXPECT_EQ(afterVersion, (std::vector<std::string>{"c.oxd", "b.oxd", "a.oxd"}));
}

// Item text is the format name, its extensions in brackets, then Import/Export, Export, Import or
// nothing for 0xC00, 0x400, 0x800 or neither.
TEST_F(PluginManager, TreeItemsOfTypesAndExtensions) {
    const struct {
        uint32_t flags;
        const char* text;
    } kCases[] = {
        {0x0C01, "Scene [sc;scn] Import/Export"},
        {0x0401, "Scene [sc;scn] Export"},
        {0x0801, "Scene [sc;scn] Import"},
        {0x0001, "Scene [sc;scn]"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        // A record built by hand tests the text function with no plug-in loaded.
        ox_FILETYPE_RECORD t;
        t.formatName = u"Scene";
        t.extensions = u"sc;scn";
        t.record.flags = c.flags;
        EXPECT_EQ(OxToAnsi(OxPluginTypeItemText(t)), c.text);
    }

    // Probe has a description and Bare none, so Bare must show "No description"; C01 carries both
    // bits and reads Import/Export.
    AddPlugin(TESTFMT_PLUGIN, "t",
              "type SC C01 sc Scene format\nextension Probe 14 Looks around\nextension Bare 99\n");
    ASSERT_NE(Start(), nullptr);
    win32test::ScriptDialogs({[](HWND sheet) {
        // The tree sits on the first page, so no tab switch happens before reading it.
        g_seen.tree = win32test::DescribeWindow(GetDlgItem(CurrentPage(sheet), kTree));
    }});
    ShowPluginManager(nullptr);
    for (const char* text : {"Import/Export filters", "Scene format [sc] Import/Export", "Extensions",
                             "3d tools : \"Probe\" Looks around", "C++ API extension : \"Bare\" No description"})
        EXPECT_NE(g_seen.tree.find(text), std::string::npos) << text << "\n" << g_seen.tree;
}

// HD (901) is expected to stay out of the formats list; moving Gamma up must swap it only with its
// list neighbour in the registry.
TEST_F(PluginManager, MovingAFormatKeepsUnlistedTypesInTheirPlaces) {
    AddPlugin(TESTFMT_PLUGIN, "t",
              "type AA 801 aa Alpha format\ntype HD 901 hd Hidden format\ntype BB 801 bb Beta format\n"
              "type CC 801 cc Gamma format\n");
    ASSERT_NE(Start(), nullptr);
    std::vector<ox_FILETYPE_RECORD*> before = Types();
    static std::string above;
    above.clear();
    win32test::ScriptDialogs({[](HWND sheet) {
                                  HWND page = FormatsPage(sheet);
                                  HWND list = GetDlgItem(page, kList);
                                  // Gamma must not be the first row, so a row above it exists to
                                  // swap with.
                                  int row = RowOf(list, "Gamma format");
                                  ASSERT_GT(row, 0);
                                  above = Rows(list)[static_cast<size_t>(row) - 1][0];
                                  win32test::ChooseItem(list, row);
                                  // The next check expects button 146 to move the chosen row up
                                  // one.
                                  win32test::Click(GetDlgItem(page, 146));
                                  EXPECT_EQ(RowOf(list, "Gamma format"), row - 1);
                              },
                              PressOk()});
    ShowPluginManager(nullptr);
    std::vector<ox_FILETYPE_RECORD*> after = Types();
    // The move neither adds nor drops a type.
    ASSERT_EQ(after.size(), before.size());
    auto at = [](const std::vector<ox_FILETYPE_RECORD*>& list, const ox_FILETYPE_RECORD* t) {
        return std::find(list.begin(), list.end(), t) - list.begin();
    };
    auto* gamma = OxFindFileType(testfmt::IdOf("CC"), 0);
    ox_FILETYPE_RECORD* other = nullptr;
    for (auto* t : before)
        if (OxToAnsi(t->formatName) == above)
            other = t;
    ASSERT_NE(other, nullptr);
    // Gamma and the row that was above it exchange registry slots exactly.
    EXPECT_EQ(at(after, gamma), at(before, other));
    EXPECT_EQ(at(after, other), at(before, gamma));
    // The folder pseudo-type and the unlisted type stay registered where they were.
    for (auto* t : {OxFolderFileType(), OxFindFileType(testfmt::IdOf("HD"), 0)}) {
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(at(after, t), at(before, t));
    }
    // The new order is kept in the configuration.
    EXPECT_NE(ReadConfig().find("order=1"), std::string::npos);
}

// A failed save must leave the existing file byte for byte and leave no extra file behind.
TEST_F(PluginManager, InterruptedWriteLeavesTheOldFile) {
    AddPlugin(TESTFMT_PLUGIN, "t", "type SC 801 sc Scene format\n");
    ASSERT_NE(Start(), nullptr);
    // The old text names a plug-in that is not loaded, so any rewrite would differ from it.
    const std::string old = "[plugins]\n{old.oxd}\nenable=0\n[formats]\n";
    shelltest::WriteFile(ConfigFile(), old);
    // Clearing both bits gives t non-default state, so the save has an entry to write.
    Plugin(u"t.oxd")->flags &= ~static_cast<uint32_t>(ox_PLUGIN::kChecked | ox_PLUGIN::kEnabled);

    // Files may grow to a few bytes only: the new text cannot be written whole.
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; ignoring it
    // makes the write fail with an error instead.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Eight bytes is shorter than the old text and than the new text, so no complete file fits.
    small.rlim_cur = 8;
    setrlimit(RLIMIT_FSIZE, &small);
    int written = OxSavePluginConfig(OxToWide(ConfigFile()).c_str());
    // Limit and handler are restored right away, before any assertion, so a failing check cannot
    // leave the test process limited.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    // The save reports 0 on this failure and 1 on the successful call below.
    EXPECT_EQ(written, 0);
    EXPECT_EQ(ReadConfig(), old);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(plugins_))
        files += entry.path().filename().string().find("$plugin$.cfg") != std::string::npos;
    EXPECT_EQ(files, 1u) << "no temporary file is left behind";

    // Without the limit the same call replaces it.
    EXPECT_EQ(OxSavePluginConfig(OxToWide(ConfigFile()).c_str()), 1);
    EXPECT_NE(ReadConfig().find("{t.oxd}"), std::string::npos);
}

// Kind 3 opens the same two-page sheet; no steps are scripted, and only the logged caption and
// page titles are checked.
TEST_F(PluginManager, EngineDialogKindThreeRunsTheManager) {
    OX_API* api = Start();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->ShowEngineDialog(nullptr, 3), 0);
    ASSERT_FALSE(win32test::DialogLog().empty());
    auto shown = win32test::DialogLog().back();
    EXPECT_EQ(shown.caption, "Plugins manager");
    EXPECT_EQ(shown.pages, (std::vector<std::string>{"Plugins", "File Formats"}));
}

}  // namespace
