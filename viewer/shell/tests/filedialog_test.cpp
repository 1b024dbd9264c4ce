// The engine's file dialogs on the stand-in's common dialogs: what each dialog was asked to show,
// what comes back to the caller, the templates, and the filter of every file type.
#include "ox_filedialog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ox_api_object.h"
#include "ox_filetypes.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "shell_test_env.h"
#include "win32_ui_testing.h"

namespace {

// The first field before '|' is the default extension ("obj"). Then come description and mask
// pairs, each field ended by '|'. The tests expect exactly these two pairs and "obj" back from the
// dialog log.
constexpr char16_t kFilter[] = u"obj|Pictures (*.bmp)|*.bmp|Scenes (*.3ds;*.OBJ)|*.3ds;*.OBJ|";

// Every test starts from a running engine, an empty dialog log and a scenes folder that holds a
// real scene.obj. Paths under folder_ therefore name an existing file, which the OFN_FILEMUSTEXIST
// and OFN_PATHMUSTEXIST flags require.
class FileDialogs : public shelltest::PluginFolderTest {
protected:
    void SetUp() override {
        PluginFolderTest::SetUp();
        ASSERT_NE(Start(), nullptr);  // the templates come from the engine's resources
        // Cleared after Start, so the size checks on the log count only dialogs the test itself
        // opens.
        win32test::ClearFileDialogLog();
        folder_ = dir_.File("scenes");
        std::filesystem::create_directories(folder_);
        shelltest::WriteFile(folder_ + "/scene.obj", "mesh a\n");
    }
    void TearDown() override {
        // An empty script drops any steps a test queued but never used, so they cannot act on a
        // later test's dialog.
        win32test::ScriptDialogs({});
        PluginFolderTest::TearDown();
    }
    // Runs the dialog on a name buffer starting with `name`; the answer and what the buffer holds.
    std::pair<int, std::string> Run(const std::string& name, int flags, std::vector<win32test::DialogStep> steps = {},
                                    const char16_t* filter = kFilter) {
        // Steps are queued before the call because OxFileDialog only returns once the dialog has
        // closed; each step is handed the dialog window in turn.
        win32test::ScriptDialogs(std::move(steps));
        char16_t buffer[kOxFileDialogNameChars] = {};
        // The buffer is both the starting name and the place the chosen path is written back. The
        // copy is bounded, so a longer name is cut to kOxFileDialogNameChars.
        OxCopyBounded(buffer, kOxFileDialogNameChars, OxToWide(name));
        int answer = OxFileDialog(nullptr, buffer, filter, flags);
        // A cancelled dialog gives answer 0 and leaves the buffer empty, as the first test checks.
        return {answer, OxToAnsi(buffer)};
    }
    // Wraps ChooseFilePath as a step; readOnly sets the read-only box in the choice, which later
    // dialogs remember.
    static win32test::DialogStep Choose(const std::string& path, bool readOnly = false) {
        return [=](HWND dialog) { win32test::ChooseFilePath(dialog, path, readOnly); };
    }
    std::string folder_;
};

// Each case leaves the dialog with no step, so it is cancelled, and only what the dialog was asked
// to show is checked. "scene.obj" picks entry 2, the Scenes pair, whose mask is written *.OBJ. A
// name with no extension picks entry 0. The unlisted "xyz" picks entry 1. An empty name puts the
// current folder in both the folder and the file, the file with a trailing '/'.
TEST_F(FileDialogs, InitialFolderFileAndFilterEntry) {
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    const struct {
        const char* what;
        std::string name;
        std::string folder, file;
        DWORD entry;
    } kCases[] = {
        {"path with extension", folder_ + "/scene.obj", folder_, "scene.obj", 2},
        {"no extension", folder_ + "/scene", folder_, "scene", 0},
        {"extension no pair lists", "scene.xyz", "", "scene.xyz", 1},
        {"empty name: the current folder", "", cwd, cwd + "/", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Cleared per case, so log[0] is always this case's dialog.
        win32test::ClearFileDialogLog();
        auto [answer, left] = Run(c.name, 0);  // no step: the dialog is cancelled
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(left, "");
        auto log = win32test::FileDialogLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_FALSE(log[0].save);
        EXPECT_EQ(log[0].initial_folder, c.folder);
        EXPECT_EQ(log[0].initial_file, c.file);
        EXPECT_EQ(log[0].filter_index, c.entry);
        EXPECT_EQ(log[0].default_extension, "obj");
        // The leading "obj" field is passed as the default extension and never shown as a pair.
        EXPECT_EQ(log[0].filters, (std::vector<std::pair<std::string, std::string>>{
                                      {"Pictures (*.bmp)", "*.bmp"}, {"Scenes (*.3ds;*.OBJ)", "*.3ds;*.OBJ"}}));
        // With flags 0 the read-only box is hidden; only kOxFileReadOnlyBox shows it, as
        // ReadOnlyBoxIsRemembered checks.
        EXPECT_EQ(log[0].flags, static_cast<DWORD>(OFN_ENABLESIZING | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                                                   OFN_SHOWHELP | OFN_HIDEREADONLY | OFN_EXPLORER));
        // No template flag is given, so no hook is installed; TemplatesAndHook expects a hook once
        // template flags are set.
        EXPECT_FALSE(log[0].hook);
        EXPECT_EQ(log[0].error, 0u);
    }
}

// Without a name the dialog starts in the current folder; a '.' in that folder's name is no
// extension and picks no filter entry.
TEST_F(FileDialogs, DottedCurrentFolderPicksNoEntry) {
    std::error_code ec;
    // The process-wide current folder is saved so it can be put back for the later tests.
    const std::filesystem::path before = std::filesystem::current_path(ec);
    // ".3ds" is one of kFilter's Scenes masks, so reading the folder name as a file name would
    // pick entry 2 instead of 0.
    const std::string dotted = dir_.File("takes.3ds");
    std::filesystem::create_directories(dotted, ec);
    ASSERT_FALSE(ec);
    std::filesystem::current_path(dotted, ec);
    ASSERT_FALSE(ec);
    const std::string cwd = std::filesystem::current_path(ec).string();
    auto [answer, left] = Run("", 0);
    // Restored before any check, because a failing ASSERT below would return before a later
    // restore could run.
    std::filesystem::current_path(before, ec);
    EXPECT_EQ(answer, 0);
    auto log = win32test::FileDialogLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].initial_file, cwd + "/");
    EXPECT_EQ(log[0].filter_index, 0u);
}

// The interface's dialog: kind 0 opens, any other kind saves; no filter offers every type.
TEST_F(FileDialogs, InterfaceKindsAndFilters) {
    OX_API* api = OxApiObject();
    ASSERT_NE(api, nullptr);
    const struct {
        int kind;
        const char16_t* filter;
        bool save;
        size_t filters;
    } kCases[] = {{0, kFilter, false, 2}, {1, kFilter, true, 2}, {0, nullptr, false, 0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.kind);
        win32test::ClearFileDialogLog();
        char16_t path[kOxFileDialogNameChars] = {};
        OxCopyBounded(path, kOxFileDialogNameChars, OxToWide(folder_ + "/scene.obj"));
        // Returns 0 because no step is queued. The name holds a folder, so only "scene.obj"
        // reaches initial_file.
        EXPECT_EQ(api->FileDialog(c.kind, c.filter, path, kOxFileReadOnlyBox), 0);  // cancelled
        auto log = win32test::FileDialogLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].save, c.save);
        EXPECT_EQ(log[0].initial_file, "scene.obj");
        // EXPECT_GE: the interface may add pairs of its own to the two of kFilter, so only a lower
        // bound is checked.
        EXPECT_GE(log[0].filters.size(), c.filters);
    }
}

TEST_F(FileDialogs, ChoosingRejectingAndRefusing) {
    // The step picks a name relative to the starting folder, and the buffer comes back holding the
    // full path.
    auto [answer, path] = Run(folder_ + "/scene.obj", 0, {Choose("scene.obj")});
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(path, folder_ + "/scene.obj");

    // A rejected name: the dialog comes again with the name emptied.
    for (const auto& start : {folder_ + "/scene.obj", folder_ + "/bad<name.obj"}) {
        SCOPED_TRACE(start);
        win32test::ClearFileDialogLog();
        std::vector<win32test::DialogStep> steps;
        // Only the valid name needs a rejecting step; the '<' name fails on its own, so its single
        // step is the choice in the second dialog.
        if (start.find('<') == std::string::npos)
            steps.push_back([](HWND d) { win32test::RejectFileName(d); });
        steps.push_back(Choose(folder_ + "/scene.obj"));
        auto [again, chosen] = Run(start, 0, steps);
        EXPECT_EQ(again, 1);
        EXPECT_EQ(chosen, folder_ + "/scene.obj");
        auto log = win32test::FileDialogLog();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].error, static_cast<DWORD>(FNERR_INVALIDFILENAME));
        // The second dialog starts with no file, whichever way the first name was refused.
        EXPECT_EQ(log[1].initial_file, "");
    }

    // Refused before any dialog: an empty filter, an over-long default extension.
    win32test::ClearFileDialogLog();
    // The empty filter has no default-extension field, and the call returns 0 without opening a
    // dialog.
    EXPECT_EQ(Run(folder_ + "/scene.obj", 0, {}, u"").first, 0);
    // The default extension "abcdefghijk" has 11 characters. The call is refused and the buffer is
    // emptied.
    auto [longExtension, emptied] = Run(folder_ + "/scene.obj", 0, {}, u"abcdefghijk|All|*.*|");
    EXPECT_EQ(longExtension, 0);
    EXPECT_EQ(emptied, "");
    // Neither refused call opened a dialog, so nothing was logged after the clear.
    EXPECT_TRUE(win32test::FileDialogLog().empty());

    // The ANSI form.
    win32test::ScriptDialogs({Choose(folder_ + "/scene.obj")});
    char ansi[kOxFileDialogNameChars] = "scene.obj";
    // Same contract in the ANSI form: a char buffer and char filter in, a full path out, and 1 for
    // a choice.
    EXPECT_EQ(OxFileDialogA(nullptr, ansi, "obj|Scenes|*.obj|", 0), 1);
    EXPECT_EQ(std::string(ansi), folder_ + "/scene.obj");
}

// A chosen read-only state carries over to the next dialog that shows the box. A dialog without
// kOxFileReadOnlyBox hides the box.
TEST_F(FileDialogs, ReadOnlyBoxIsRemembered) {
    const std::string scene = folder_ + "/scene.obj";
    // Runs before the log is cleared, only so the box is remembered as ticked.
    Run(scene, kOxFileReadOnlyBox, {Choose(scene, /*readOnly=*/true)});
    win32test::ClearFileDialogLog();
    Run(scene, kOxFileReadOnlyBox, {Choose(scene, /*readOnly=*/false)});
    // This dialog is cancelled. Its flags show the state the previous choice left, which is a
    // cleared box.
    Run(scene, kOxFileReadOnlyBox);
    // Flags 0: the box is hidden whatever is remembered.
    Run(scene, 0);
    auto log = win32test::FileDialogLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[0].flags & OFN_READONLY);
    EXPECT_FALSE(log[0].flags & OFN_HIDEREADONLY);
    EXPECT_FALSE(log[1].flags & OFN_READONLY);  // the box was cleared by the choice before
    EXPECT_TRUE(log[2].flags & OFN_HIDEREADONLY);
}

// The table shows how flags pick a template. kOxFileSaveObjects wins over kOxFileRenderTo.
// kOxFileRenderToEx turns FILERENDERTO into FILERENDERTOEX. kOxFileSave2D turns FILEFRAMES into
// FILESAVEPROP2D. A plain save has no template, yet still gets a hook.
TEST_F(FileDialogs, TemplatesAndHook) {
    const struct {
        int flags;
        const char* templateName;
        // Each template carries a different number in this control, so the step can tell which one
        // was loaded.
        const char* number;  // the text of the template's control 402
    } kCases[] = {
        {kOxFileOpenSettings, "FILEOPENPROP", "3"},
        {kOxFileSave, "", nullptr},
        {kOxFileSave | kOxFileSaveObjects | kOxFileRenderTo, "FILEOPEN", "1"},
        {kOxFileSave | kOxFileRenderTo, "FILERENDERTO", "2"},
        {kOxFileSave | kOxFileRenderTo | kOxFileRenderToEx, "FILERENDERTOEX", "4"},
        {kOxFileSave | kOxFileSave2D | kOxFileFrames, "FILESAVEPROP2D", "5"},
        {kOxFileSave | kOxFileFrames, "FILEFRAMES", "6"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.templateName);
        win32test::ClearFileDialogLog();
        std::string number;
        // The step reads the text of control 402 in the template, then cancels, so every case ends
        // with answer 0.
        Run(folder_ + "/scene.obj", c.flags, {[&](HWND dialog) {
                // The template is the dialog's child dialog.
                HWND child = GetWindow(dialog, GW_CHILD);
                char16_t text[16] = {};
                GetWindowTextW(GetDlgItem(child, 402), text, 16);
                number = OxToAnsi(text);
                EndDialog(dialog, IDCANCEL);
            }});
        auto log = win32test::FileDialogLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].error, 0u);
        EXPECT_EQ(log[0].template_name, c.templateName);
        EXPECT_TRUE(log[0].hook);
        EXPECT_EQ(log[0].hook_answer, 0u);
        EXPECT_EQ(log[0].save, (c.flags & kOxFileSave) != 0);
        if (c.number) {
            // Templates are loaded from the engine's resource module, so the dialog must be given
            // that module as its instance.
            EXPECT_EQ(log[0].instance, OxResourceModule());
            EXPECT_EQ(number, c.number);
        }
        if (log[0].save) {
            EXPECT_EQ(log[0].default_extension, "");  // given to open dialogs only
        }
    }
}

TEST_F(FileDialogs, FilterOfManyTypesIsCutAtAWholeEntry) {
    // Registers 200 cached types with two extensions each. That is enough that the full filter
    // would not fit in kOxTypeFilterChars.
    for (int i = 0; i < 200; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "%03d", i);
        ox_FILETYPE fields{};
        fields.flags = 0x801;
        // Data1 is i + 1, so each of the 200 types has a distinct id.
        fields.type.Data1 = static_cast<uint32_t>(i + 1);
        std::string n = text;
        OxAddCachedFileType(fields, OxToWide("e" + n + ",x" + n), OxToWide("Format " + n), nullptr, nullptr);
    }
    std::u16string filter = OxFileTypeFilter();
    // The +1 counts the terminator, so the filter and its end must fit the fixed capacity.
    EXPECT_LE(filter.size() + 1, kOxTypeFilterChars);
    // A trailing '|' shows the cut fell after a whole description and mask pair, not inside one.
    EXPECT_EQ(filter.back(), u'|');

    char16_t name[kOxFileDialogNameChars] = {};
    OxCopyBounded(name, kOxFileDialogNameChars, OxToWide(folder_ + "/scene.e007"));
    EXPECT_EQ(OxFileDialogForTypes(nullptr, name, 0), 0);
    auto log = win32test::FileDialogLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].error, 0u);  // the list reached the dialog double-terminated
    // The default extension is the first mask of the first type, e000, not the e007 of the name
    // given.
    EXPECT_EQ(log[0].default_extension, "e000");
    const auto& pairs = log[0].filters;
    ASSERT_GT(pairs.size(), 2u);
    // There are more than the first pair, but fewer than all 200 types plus the "All known files"
    // pair, so some types were cut.
    EXPECT_LT(pairs.size(), 201u);
    EXPECT_EQ(pairs[0].first, "All known files");
    // The "All known files" entry joins every type's masks in registration order: both masks of
    // type 000, then those of 001.
    EXPECT_EQ(pairs[0].second.substr(0, 20), "*.e000;*.x000;*.e001");
    // Pair i is type i - 1. For example, i = 8 gives "Format 007 (*.e007;*.x007)" with mask
    // "*.e007;*.x007".
    for (size_t i = 1; i < pairs.size(); ++i) {
        char n[24];
        std::snprintf(n, sizeof n, "%03zu", i - 1);
        std::string masks = std::string("*.e") + n + ";*.x" + n;
        EXPECT_EQ(pairs[i].first, std::string("Format ") + n + " (" + masks + ")");
        EXPECT_EQ(pairs[i].second, masks);
    }
    EXPECT_EQ(log[0].filter_index, 1u);  // the first pair listing e007: the entry of all masks
}

}  // namespace
