// The plug-in's option pages in the engine's property sheets: what they show for a fresh store,
// their enabling, the texts from the plug-in's own table, what Apply and Cancel leave in the store,
// help, and the options read by the next export.
#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include "commctrl.h"
#include "file_text.h"
#include "lwo_module.h"
#include "lwo_pages.h"
#include "lwo_test_engine.h"
#include "lws_pages.h"
#include "ox_filetype.h"
#include "ox_filetypes.h"
#include "ox_mesh.h"
#include "ox_plugins.h"
#include "ox_propsheet.h"
#include "ox_scene.h"
#include "ox_sheet.h"
#include "win32_shell_testing.h"
#include "win32_ui_testing.h"
#include "option_pages_testing.h"

namespace lwotest {
namespace {

namespace fs = std::filesystem;

// Picks one of the page's two radio buttons.
void Radio(HWND page, int id) {
    // CheckRadioButton only moves the check between 322 and 323 and sends no notification. The
    // following Command is what lets the page's own handler react, so enabling that depends on the
    // version is recomputed.
    CheckRadioButton(page, 322, 323, id);
    Command(page, id);
}

// These are the four sheets RunSheet can open. Each one pairs the object or the scene file type
// with import or export.
enum class Sheet { kLwoImport, kLwoExport, kLwsExport, kLwsImport };

// The fixture loads the engine with this plug-in and routes the plug-in's option calls through a
// RecordingApi. Tests can then check which options were written, how often the folder chooser ran,
// and which help files were asked for.
class LwoPages : public LwoEngineTest {
protected:
    void SetUp() override {
        // The plug-in files must be in place before the base SetUp loads the engine, so it finds
        // them on its first scan.
        fs::create_directories(dir_.File("plugins"));
        fs::copy_file(OXEXT_PLUGIN, dir_.File("plugins/oxext.oxd"));
        // The table is written only when a derived fixture set table_ before calling this SetUp.
        // With an empty table_ no file is written, and the plug-in's own resources supply the
        // texts.
        if (!table_.empty())
            std::ofstream(dir_.File("plugins/Lwofmt.eng"), std::ios::binary) << table_;
        // ASSERT_NO_FATAL_FAILURE ends this SetUp at once if the engine failed to start, so the
        // lookups below never run on a half-built engine.
        ASSERT_NO_FATAL_FAILURE(LwoEngineTest::SetUp());
        // The records come from the engine's file-type list by id. RunSheet hands them to
        // TOxPropSheet to choose the object or scene sheet.
        lwo_ = OxFindFileType(kLwoTypeId, 0);
        lws_ = OxFindFileType(kLwsTypeId, 0);
        ASSERT_NE(lwo_, nullptr);
        ASSERT_NE(lws_, nullptr);
        // The loaded module handle is passed to LwoSetApi so the page code resolves its dialogs
        // and strings from the plug-in's resources.
        module_ = LoadedPluginModule(u"Lwofmt");
        ASSERT_NE(module_, nullptr);
        // RecordingApi wraps api_. Every option write, chooser call and help request the plug-in
        // makes lands in its stored, browsed and help members.
        recording_ = std::make_unique<RecordingApi>(api_);
        // The plug-in's code linked into the test shows the loaded plug-in's resources.
        LwoSetApi(recording_.get(), module_);
        // Both logs are emptied after engine start, so each test's size checks count only the
        // dialogs and message boxes it caused.
        win32test::ClearDialogLog();
        win32test::ClearMessageBoxLog();
    }
    void TearDown() override {
        // Dropping leftover steps keeps a test that failed mid-sheet from feeding its unused steps
        // to the next test's dialogs.
        win32test::ScriptDialogs({});
        // The plug-in code is detached before recording_ is destroyed with the fixture, so it
        // holds no pointer to a freed RecordingApi.
        LwoSetApi(nullptr, nullptr);
        LwoEngineTest::TearDown();
    }

    // Runs a sheet of the test's plug-in code with the steps, then presses the button (OK unless
    // told); the sheet's answer.
    int RunSheet(Sheet which, std::vector<win32test::DialogStep> steps, int button = PSBTN_OK) {
        // import is true for both import sheets, and object selects the object type. For example,
        // kLwsImport gives import true and object false, so the sheet is built on lws_.
        const bool import = which == Sheet::kLwoImport || which == Sheet::kLwsImport;
        const bool object = which == Sheet::kLwoImport || which == Sheet::kLwoExport;
        // The sheet lives in this frame. ClearPages below runs while it still exists.
        TOxPropSheet sheet(nullptr, object ? lwo_ : lws_, import, /*onStack=*/true);
        // The button press is appended last, so all the test's steps run on the open sheet before
        // it closes. Two given steps make three scripted calls.
        steps.push_back([button](HWND s) { PropSheet_PressButton(s, button); });
        win32test::ScriptDialogs(std::move(steps));
        int r = 0;
        switch (which) {
        // Each sheet kind calls its own page builder. The two object builders take an extra
        // argument, given as 1 for import and 0 for export.
        case Sheet::kLwoImport: r = LwoImportPages(&sheet, 1); break;
        case Sheet::kLwoExport: r = LwoExportPages(&sheet, 0); break;
        case Sheet::kLwsExport: r = LwsExportPages(&sheet); break;
        case Sheet::kLwsImport: r = LwsImportPages(&sheet); break;
        }
        sheet.ClearPages();
        // The sheet's answer is returned as is. After Cancel it is 2 in
        // CancelLeavesTheRegistryFileAsItWas, and it is not checked elsewhere.
        return r;
    }
    // The default of -99 tells an option that was never stored apart from any stored 0 or 1.
    int Int(const GUID& key, const char* name) { return api_->GetOptionInt(&key, name, -99); }
    std::string String(const GUID& key, const char* name) {
        char16_t text[1024] = {};
        if (!api_->GetOptionString(&key, name, text, sizeof text))
            return "<none>";
        return OxToAnsi(text);
    }
    std::vector<std::string> Stored() {
        // Write order is sorted away here. A test that cares about order reads recording_->stored
        // directly, as the Folders test does with front().
        std::vector<std::string> names = recording_->stored;
        std::sort(names.begin(), names.end());
        return names;
    }

    // This is the language table text written as plugins/Lwofmt.eng before the engine loads. It
    // stays empty in the base fixture.
    std::string table_;
    ox_FILETYPE_RECORD* lwo_ = nullptr;
    ox_FILETYPE_RECORD* lws_ = nullptr;
    HMODULE module_ = nullptr;
    std::unique_ptr<RecordingApi> recording_;
};

TEST_F(LwoPages, BothTypesOfferBothSheetsThroughTheirCallbacks) {
    for (const GUID* key : {&kLwoTypeId, &kLwsTypeId}) {
        ox_FILETYPE type{};
        ASSERT_EQ(api_->GetTypeInfo(key, &type), 1);
        // Both types report the same flags. Asked for either sheet with no sheet object, the
        // handler shows nothing and returns 0.
        EXPECT_EQ(type.flags, 0x3C01u);
        // Without a sheet nothing is shown.
        EXPECT_EQ(type.handler(0, 0, 0, 5), 0);
        EXPECT_EQ(type.handler(0, 0, 0, 9), 0);
    }
    // Through the loaded plug-in: each sheet with its pages, ours first.
    win32test::ScriptDialogs({[](HWND s) { PropSheet_PressButton(s, PSBTN_CANCEL); }});
    // The engine's own option runs return 0 after Cancel and 1 after OK.
    EXPECT_EQ(OxRunExportOptions(nullptr, lwo_), 0);
    win32test::ScriptDialogs({[](HWND s) { PropSheet_PressButton(s, PSBTN_OK); }});
    EXPECT_EQ(OxRunImportOptions(nullptr, lwo_, 0, 0), 1);
    win32test::ScriptDialogs({[](HWND s) { PropSheet_PressButton(s, PSBTN_CANCEL); }});
    EXPECT_EQ(OxRunExportOptions(nullptr, lws_), 0);
    win32test::ScriptDialogs({[](HWND s) { PropSheet_PressButton(s, PSBTN_CANCEL); }});
    EXPECT_EQ(OxRunImportOptions(nullptr, lws_, 0, 0), 0);
    // Each of the four runs leaves one log entry listing its page titles in order.
    const std::vector<win32test::DialogLogEntry> log = win32test::DialogLog();
    ASSERT_EQ(log.size(), 4u);
    // The object export sheet carries four pages with the plug-in's "General" first. Object import
    // carries only that page.
    ASSERT_EQ(log[0].pages.size(), 4u);
    EXPECT_EQ(log[0].pages[0], "General");
    EXPECT_EQ(log[1].pages, std::vector<std::string>{"General"});
    // The scene export sheet has six pages: its own "General", then "Objects".
    ASSERT_EQ(log[2].pages.size(), 6u);
    EXPECT_EQ(log[2].pages[0], "General");
    EXPECT_EQ(log[2].pages[1], "Objects");
    EXPECT_EQ(log[3].pages, (std::vector<std::string>{"Folders", "Object import"}));
}

TEST_F(LwoPages, FreshImportPageShowsTheDefaultsAndAppliesThemOnce) {
    RunSheet(Sheet::kLwoImport, {[&](HWND s) {
                 HWND page = PropSheet_GetCurrentPageHwnd(s);
                 EXPECT_FALSE(On(page, 300));
                 for (int id : {301, 319, 321, 322})
                     EXPECT_TRUE(On(page, id)) << id;
                 EXPECT_EQ(Text(page, 300), "Break apart object by surface name(s)");
                 EXPECT_EQ(Text(page, 322), "Read SUBD");
             }});
    // OK stores all five import options, even though none was changed.
    EXPECT_EQ(Stored(), (std::vector<std::string>{"breakobject", "chkwrap", "readSUBD", "readUView", "textures"}));
    EXPECT_EQ(Int(kLwoTypeId, "breakobject"), 0);
    for (const char* name : {"textures", "chkwrap", "readUView", "readSUBD"})
        EXPECT_EQ(Int(kLwoTypeId, name), 1) << name;
    // The option name is the same whatever its case.
    ASSERT_EQ(api_->SetOptionInt(&kLwoTypeId, "BreakObject", 1), 1);
    // Cancel here keeps the check from being stored back, so nothing else in the store moves.
    RunSheet(Sheet::kLwoImport, {[&](HWND s) { EXPECT_TRUE(On(PropSheet_GetCurrentPageHwnd(s), 300)); }},
             PSBTN_CANCEL);
}

TEST_F(LwoPages, ObjectExportEnablingFollowsTheVersionAndUV) {
    RunSheet(Sheet::kLwoExport, {[&](HWND s) {
                 HWND page = Page(s, 0);
                 // A fresh store shows version 323. Control 322 is the "Lightwave 5.6" choice.
                 EXPECT_TRUE(On(page, 323));
                 EXPECT_EQ(Text(page, 322), "Lightwave 5.6");
                 struct Case {
                     int version;
                     bool uv;
                     bool saveUV, vmad, extra, uvFiles, uvim;  // enabled
                 };
                 // With 322, SaveUV, VMAD and extra maps are disabled and both UV file options are
                 // enabled. With 323 the UV file options are disabled, SaveUV is enabled, and VMAD
                 // and extra maps follow the UV box. The rows are ordered so that 314 needs
                 // toggling only while the previous state had 323 selected, where 314 is enabled.
                 const Case cases[] = {
                     {322, true, false, false, false, true, true},
                     {323, true, true, true, true, false, false},
                     {323, false, true, false, false, false, false},
                     {322, false, false, false, false, true, true},
                 };
                 for (const Case& c : cases) {
                     // The UV box is set before the version. The Radio command then recomputes the
                     // enabling from both values.
                     if (On(page, 314) != c.uv)
                         Click(page, 314);
                     Radio(page, c.version);
                     // The label names the failing case, for example "323 no uv".
                     const std::string label = std::to_string(c.version) + (c.uv ? " uv" : " no uv");
                     EXPECT_EQ(Enabled(page, 314), c.saveUV) << label;
                     EXPECT_EQ(Enabled(page, 325), c.vmad) << label;
                     EXPECT_EQ(Enabled(page, 332), c.extra) << label;
                     EXPECT_EQ(Enabled(page, 324), c.uvFiles) << label;
                     EXPECT_EQ(Enabled(page, 326), c.uvim) << label;
                 }
                 // The drop-down's texts come from the plug-in's table; the default is the last.
                 HWND combo = GetDlgItem(page, 1001);
                 // The drop-down has three entries. Index 2, the last, is preselected, and entry 0
                 // reads "Write final mesh".
                 ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 3);
                 char16_t text[64] = {};
                 SendMessageW(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
                 EXPECT_EQ(OxToAnsi(text), "Write final mesh");
                 EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
                 // Index 1 is chosen before OK. The store later holds SubDExportMode 1, so the
                 // stored value is the selected index.
                 SendMessageW(combo, CB_SETCURSEL, 1, 0);
             }});
    // The last case left 322 and no UV, which are stored as SaveVersion 0 and SaveUV 0.
    EXPECT_EQ(Int(kLwoTypeId, "SaveVersion"), 0);
    EXPECT_EQ(Int(kLwoTypeId, "SaveUV"), 0);
    EXPECT_EQ(Int(kLwoTypeId, "SubDExportMode"), 1);
    // OK writes all seven export options, including the disabled ones.
    EXPECT_EQ(Stored(), (std::vector<std::string>{"SaveExtraMaps", "SaveUV", "SaveUVIM", "SaveUVfiles", "SaveVMAD",
                                                  "SaveVersion", "SubDExportMode"}));
    // Reopening with Cancel shows that the stored version and drop-down index are read back into
    // the page.
    RunSheet(Sheet::kLwoExport, {[&](HWND s) {
                 HWND page = Page(s, 0);
                 EXPECT_TRUE(On(page, 322));
                 EXPECT_EQ(SendMessageW(GetDlgItem(page, 1001), CB_GETCURSEL, 0, 0), 1);
             }},
             PSBTN_CANCEL);
}

TEST_F(LwoPages, SceneExportKeepsEachKeysVersionAndStoresTheFolderOnlyWithCopy) {
    // The object key holds version 0, which the object page of the scene sheet must show while the
    // scene key moves on its own.
    ASSERT_EQ(api_->SetOptionInt(&kLwoTypeId, "SaveVersion", 0), 1);
    RunSheet(Sheet::kLwsExport, {[&](HWND s) {
                 HWND page = Page(s, 0);
                 // The scene page starts on 322 with 332 checked. The folder edit, the prefix edit
                 // and the browse button are disabled.
                 EXPECT_TRUE(On(page, 322));
                 EXPECT_TRUE(On(page, 332));
                 for (int id : {327, 328, 329})
                     EXPECT_FALSE(Enabled(page, id)) << id;
                 // The folder and prefix are typed while the copy options are off, so OK must not
                 // store them.
                 Radio(page, 323);
                 Type(page, 327, "objs/copies");
                 Type(page, 328, "p_");
                 // The object page of the same sheet shows the object key's own version.
                 EXPECT_TRUE(On(Page(s, 1), 322));
             }});
    // The scene key gets 2 for 323 while the object key keeps its 0. Neither folder nor prefix was
    // written.
    EXPECT_EQ(Int(kLwsTypeId, "SaveVersion"), 2);
    EXPECT_EQ(Int(kLwoTypeId, "SaveVersion"), 0);
    EXPECT_EQ(String(kLwsTypeId, "folder"), "<none>");
    EXPECT_EQ(String(kLwsTypeId, "prefix"), "<none>");

    // The folder is 5 + 300 = 305 characters, long enough for the chooser to refuse.
    const std::string longFolder = "objs/" + std::string(300, 'f');
    RunSheet(Sheet::kLwsExport, {[&](HWND s) {
                 HWND page = Page(s, 0);
                 EXPECT_TRUE(On(page, 323));
                 // Checking 330 enables the folder edit and browse button. The prefix edit waits
                 // for 331.
                 Click(page, 330);
                 EXPECT_TRUE(Enabled(page, 327));
                 EXPECT_TRUE(Enabled(page, 329));
                 EXPECT_FALSE(Enabled(page, 328));
                 Click(page, 331);
                 EXPECT_TRUE(Enabled(page, 328));
                 // The engine's chooser answers no folder: the edit stays as it was.
                 Type(page, 327, "objs/copies");
                 Command(page, 329);
                 // browsed counts chooser calls. The recorder's chooser returns no folder, so the
                 // typed text survives.
                 EXPECT_EQ(recording_->browsed, 1);
                 EXPECT_EQ(Text(page, 327), "objs/copies");
                 // A folder longer than the chooser takes is refused with a message, not cut.
                 Type(page, 327, longFolder);
                 // With the long folder the chooser is not called again (browsed stays 1). One
                 // message box is shown and the edit keeps all 305 characters.
                 Command(page, 329);
                 EXPECT_EQ(recording_->browsed, 1);
                 EXPECT_EQ(win32test::MessageBoxLog().size(), 1u);
                 EXPECT_EQ(Text(page, 327), longFolder);
                 Type(page, 328, "p_");
             }});
    // All 305 characters are stored, read back through String's 1024-character buffer.
    EXPECT_EQ(String(kLwsTypeId, "folder"), longFolder);
    char prefix[64] = {};
    // The narrow-character getter returns 1 and the same prefix.
    EXPECT_EQ(api_->GetOptionStringA(&kLwsTypeId, "prefix", prefix, sizeof prefix), 1);
    EXPECT_STREQ(prefix, "p_");
    // Shown again whole.
    RunSheet(Sheet::kLwsExport, {[&](HWND s) { EXPECT_EQ(Text(Page(s, 0), 327), longFolder); }}, PSBTN_CANCEL);
}

TEST_F(LwoPages, HelpNamesThePageFromEveryWay) {
    struct Case {
        Sheet sheet;
        int page;
        const char* help;
    };
    // Page 1 of each scene sheet is the object page and asks for the object format's help file.
    const Case cases[] = {
        {Sheet::kLwoImport, 0, "imp_lwo.htm"},
        {Sheet::kLwoExport, 0, "exp_lwo.htm"},
        {Sheet::kLwsExport, 0, "exp_lws.htm"},
        {Sheet::kLwsExport, 1, "exp_lwo.htm"},
        {Sheet::kLwsImport, 0, "imp_lws.htm"},
        {Sheet::kLwsImport, 1, "imp_lwo.htm"},
    };
    for (const Case& c : cases) {
        // help is emptied per case so the check below sees only this sheet's requests.
        recording_->help.clear();
        RunSheet(c.sheet,
                 {[&](HWND s) {
                     HWND page = Page(s, c.page);
                     // The three ways to ask are F1 (WM_HELP), the page's own Help button command,
                     // and the sheet's Help button. Each must add one entry.
                     SendMessageW(page, WM_HELP, 0, 0);
                     SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDHELP, BN_CLICKED), 0);
                     PropSheet_PressButton(s, PSBTN_HELP);
                 }},
                 PSBTN_CANCEL);
        // Three identical entries are expected, one per way, each naming the case's file.
        EXPECT_EQ(recording_->help, std::vector<std::string>(3, c.help)) << c.help << " page " << c.page;
    }
}

TEST_F(LwoPages, CancelLeavesTheRegistryFileAsItWas) {
    // The engine's sheet names the format's options once ("_") on its first run, cancelled or not.
    RunSheet(Sheet::kLwsExport, {}, PSBTN_CANCEL);
    RunSheet(Sheet::kLwsImport, {}, PSBTN_CANCEL);
    recording_->stored.clear();
    const std::string before = FileBytes(dir_.File("registry"));
    // The registry file must exist, or an unchanged empty file would prove nothing.
    ASSERT_FALSE(before.empty());
    // Changes on both pages of the scene export sheet are all discarded by Cancel, which answers
    // 2.
    EXPECT_EQ(RunSheet(Sheet::kLwsExport,
                       {[&](HWND s) {
                           HWND page = Page(s, 0);
                           Radio(page, 323);
                           Click(page, 330);
                           Type(page, 327, "elsewhere");
                           page = Page(s, 1);
                           Radio(page, 322);
                       }},
                       PSBTN_CANCEL),
              2);
    EXPECT_EQ(RunSheet(Sheet::kLwsImport, {[&](HWND s) { Click(Page(s, 0), 310); }}, PSBTN_CANCEL), 2);
    // The registry file is compared byte for byte, and recording_->stored shows no option write
    // was even attempted.
    EXPECT_EQ(FileBytes(dir_.File("registry")), before);
    EXPECT_TRUE(recording_->stored.empty());
}

TEST_F(LwoPages, ChosenVersionsReachTheNextExports) {
    // The object export gets 322 and the scene export gets 323, each stored under its own key and
    // used by the saves below.
    RunSheet(Sheet::kLwoExport, {[&](HWND s) { Radio(Page(s, 0), 322); }});
    RunSheet(Sheet::kLwsExport, {[&](HWND s) { Radio(Page(s, 0), 323); }});
    ox_SCENE* scene = NewScene();
    ASSERT_NE(scene, nullptr);
    ox_MESH* mesh = scene->CreateMesh();
    mesh->SetName("box");
    // Three vertices with vertex 0 left at its default give one triangle face, the smallest mesh
    // that has a face.
    ASSERT_TRUE(mesh->SetVertexCount(3, 0));
    mesh->vertices[1] = {1, 0, 0};
    mesh->vertices[2] = {0, 1, 0};
    ASSERT_TRUE(mesh->SetFaceCount(1, 3, 0));
    for (int k = 0; k < 3; ++k)
        mesh->faces[0][k] = k;
    mesh->material = scene->CreateMaterial();
    const std::string object = dir_.File("out.lwo");
    ASSERT_EQ(scene->SaveFileA(object.c_str(), &kLwoTypeId, 0), 1);
    // The object file's bytes 8 to 11 and the scene file's first line depend on the versions
    // stored above.
    EXPECT_EQ(FileBytes(object).substr(8, 4), "LWOB");
    // The scene's folder is created first, since SaveFileA is given a path inside it.
    fs::create_directories(dir_.File("scene"));
    const std::string sceneFile = dir_.File("scene/out.lws");
    ASSERT_EQ(scene->SaveFileA(sceneFile.c_str(), &kLwsTypeId, 0), 1);
    EXPECT_EQ(FileBytes(sceneFile).substr(0, 7), "LWSC\r\n3");
}

// ---- The scene import's "Folders" page -------------------------------------------------------------

std::vector<std::string> Rows(HWND page) {
    // Each row is read into a 512-character buffer. The zeroed LVITEMW asks for column 0 only.
    HWND list = GetDlgItem(page, 303);
    std::vector<std::string> rows;
    for (int i = 0; i < ListView_GetItemCount(list); ++i) {
        char16_t text[512] = {};
        LVITEMW item{};
        item.pszText = text;
        item.cchTextMax = 512;
        SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        rows.push_back(OxToAnsi(text));
    }
    return rows;
}
// This gives -1 when no row is selected.
int SelectedRow(HWND page) { return ListView_GetNextItem(GetDlgItem(page, 303), -1, LVNI_SELECTED); }
void SelectRow(HWND page, int row) {
    // Selecting and focusing together matches a user click, which the page's button enabling
    // reacts to.
    ListView_SetItemState(GetDlgItem(page, 303), row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

TEST_F(LwoPages, FoldersPageEditsTheListAndStoresItInOrder) {
    // The store is seeded with Folders\0 to Folders\2 set to "a", "b" and "c", which the page
    // should list in index order.
    for (int i = 0; i < 3; ++i) {
        const std::string name = "Folders\\" + std::to_string(i);
        ASSERT_EQ(api_->SetOptionString(&kLwsTypeId, name.c_str(), OxToWide(std::string(1, static_cast<char>('a' + i))).c_str()), 1);
    }
    // Real folders d and e exist because the scripted browser picks them by path.
    for (const char* folder : {"d", "e"})
        fs::create_directories(dir_.File(folder));
    const std::string d = dir_.File("d"), e = dir_.File("e");
    win32test::ClearShellLog();
    // No to the first question, yes to the second.
    win32test::ScriptMessageBoxAnswers({IDNO, IDYES});
    RunSheet(Sheet::kLwsImport,
             {[&](HWND s) {
                  HWND page = Page(s, 0);
                  EXPECT_EQ(Rows(page), (std::vector<std::string>{"a", "b", "c"}));
                  EXPECT_TRUE(On(page, 310));
                  EXPECT_TRUE(On(page, 311));
                  EXPECT_EQ(Text(page, 310), "Prompt you for missing files");
                  // With no row selected, only Add is enabled. Delete and Edit need a selection.
                  EXPECT_TRUE(Enabled(page, 305));
                  for (int id : {306, 307})
                      EXPECT_FALSE(Enabled(page, id)) << id;
                  SelectRow(page, 0);
                  // On the first row, Up is disabled and Down is enabled.
                  EXPECT_FALSE(Enabled(page, 308));
                  EXPECT_TRUE(Enabled(page, 304));
                  Command(page, 307);  // Edit: the folder browser of the next step
              },
              [&](HWND browser) { EXPECT_TRUE(win32test::ChooseFolderPath(browser, e)); },
              [&](HWND s) {
                  HWND page = Page(s, 0);
                  // Edit replaced row 0 in place with the chosen folder e.
                  EXPECT_EQ(Rows(page), (std::vector<std::string>{e, "b", "c"}));
                  Command(page, 305);  // Add
              },
              [&](HWND browser) { EXPECT_TRUE(win32test::ChooseFolderPath(browser, d)); },
              [&](HWND s) {
                  HWND page = Page(s, 0);
                  // Add appended d and selected it. Down is disabled on the last row.
                  EXPECT_EQ(Rows(page), (std::vector<std::string>{e, "b", "c", d}));
                  EXPECT_EQ(SelectedRow(page), 3);
                  EXPECT_FALSE(Enabled(page, 304));
                  SelectRow(page, 0);
                  Command(page, 304);  // Down
                  // Down swapped rows 0 and 1, and the selection followed the moved folder to row
                  // 1.
                  EXPECT_EQ(Rows(page), (std::vector<std::string>{"b", e, "c", d}));
                  EXPECT_EQ(SelectedRow(page), 1);
                  SelectRow(page, 2);
                  Command(page, 308);  // Up
                  // Up moved row 2 to row 1.
                  EXPECT_EQ(Rows(page), (std::vector<std::string>{"b", "c", e, d}));
                  SelectRow(page, 0);
                  Command(page, 306);  // Delete, answered No
                  EXPECT_EQ(Rows(page).size(), 4u);
                  Command(page, 306);  // answered Yes: the new first row is selected
                  EXPECT_EQ(Rows(page), (std::vector<std::string>{"c", e, d}));
                  EXPECT_EQ(SelectedRow(page), 0);
                  // Unchecking 310 is what later stores prompt2 as 0.
                  Click(page, 310);
              }});
    const std::vector<win32test::MessageBoxRecord> boxes = win32test::MessageBoxLog();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Are you sure?");
    EXPECT_EQ(boxes[0].caption, "Question");
    // Only the low byte is compared, which holds the button and icon flags.
    EXPECT_EQ(boxes[0].style & 0xFFu, static_cast<UINT>(MB_YESNOCANCEL | MB_ICONEXCLAMATION));
    // Edit started the browser at the row's folder, Add at none.
    std::vector<std::string> starts;
    for (const win32test::ShellRecord& r : win32test::ShellLog())
        if (r.call == "SHBrowseForFolder")
            starts.push_back(r.folder);
    // The first browse started from the old row "a". Add started with an empty folder.
    EXPECT_EQ(starts, (std::vector<std::string>{"a", ""}));
    // The old key goes first, so the fourth entry is gone.
    EXPECT_EQ(String(kLwsTypeId, "Folders\\0"), "c");
    EXPECT_EQ(String(kLwsTypeId, "Folders\\1"), e);
    EXPECT_EQ(String(kLwsTypeId, "Folders\\2"), d);
    EXPECT_EQ(String(kLwsTypeId, "Folders\\3"), "<none>");
    // "-Folders" is recorded before any entry is written. Removing the old key first is what
    // clears a leftover Folders\3 when the list shrinks.
    EXPECT_EQ(recording_->stored.front(), "-Folders");
    EXPECT_EQ(Int(kLwsTypeId, "prompt2"), 0);
    // joinmat was not touched and is stored as 1.
    EXPECT_EQ(Int(kLwsTypeId, "joinmat"), 1);

    // Checked again: stored as 1; Cancel keeps the list as it was.
    RunSheet(Sheet::kLwsImport, {[&](HWND s) { Click(Page(s, 0), 310); }});
    EXPECT_EQ(Int(kLwsTypeId, "prompt2"), 1);
    recording_->stored.clear();
    // One Yes is scripted for the single Delete below.
    win32test::ScriptMessageBoxAnswers({IDYES});
    RunSheet(Sheet::kLwsImport,
             {[&](HWND s) {
                 HWND page = Page(s, 0);
                 SelectRow(page, 0);
                 Command(page, 306);
                 // The list drops from three rows to two on the page, but Cancel writes nothing
                 // and Folders\0 is still "c".
                 EXPECT_EQ(Rows(page).size(), 2u);
             }},
             PSBTN_CANCEL);
    EXPECT_TRUE(recording_->stored.empty());
    EXPECT_EQ(String(kLwsTypeId, "Folders\\0"), "c");
}

// A language table beside the plug-in stands in for its own: its texts show, and an id it lacks
// shows the engine's marker for a missing text.
class LwoPagesOwnTable : public LwoPages {
protected:
    void SetUp() override {
        // The table defines only id 5, which shows on control 301. Control 300 has no entry and
        // falls back to the engine's marker.
        table_ = "#English,English,Main Language\n5=\"Texture coordinates too\"\n";
        LwoPages::SetUp();
    }
};

TEST_F(LwoPagesOwnTable, TextsComeFromThePluginsTable) {
    RunSheet(Sheet::kLwoImport, {[&](HWND s) {
                 HWND page = PropSheet_GetCurrentPageHwnd(s);
                 EXPECT_EQ(Text(page, 301), "Texture coordinates too");
                 // This is the marker text for an id missing from the plug-in's table.
                 EXPECT_EQ(Text(page, 300), "$$$$$$");
             }},
             PSBTN_CANCEL);
}

TEST_F(LwoPages, ThePluginsOwnTableLabelsItsPages) {
    RunSheet(Sheet::kLwoImport, {[&](HWND s) {
                 HWND page = PropSheet_GetCurrentPageHwnd(s);
                 // Without a table file, the plug-in's built-in texts label the page and its
                 // controls.
                 EXPECT_EQ(Text(page, 0), "Lightwave Geometry Import");
                 EXPECT_EQ(Text(page, 321), "Read UView files");
             }},
             PSBTN_CANCEL);
}

}  // namespace
}  // namespace lwotest
