// The plug-in's option pages in the engine's property sheets: what they show for a fresh store,
// their enabling, the texts from the plug-in's own table, what Apply and Cancel leave in the store,
// help, and the options read by the next export and import.
#include "ox_animation.h"
#include "ox_filetypes.h"
#include "ox_keys.h"
#include "ox_plugins.h"
#include "ox_sheet.h"
#include "win32_ui_testing.h"
#include "xsi_import_fixture.h"
#include "xsi_pages.h"
#include "option_pages_testing.h"

namespace xsitest {
namespace {

// Fixture that installs the plug-in (and, when a derived fixture sets table_, a language table)
// before the base SetUp runs. It then points the plug-in code linked into the test at a recording
// API and the loaded module, so the sheets can be driven from here and what they store can be
// inspected.
class XsiPages : public XsiImport {
protected:
    void SetUp() override {
        // The plug-in files must be in place before XsiImport::SetUp, because the module and file
        // type are looked up only after it returns.
        fs::create_directories(dir_.File("plugins"));
        fs::copy_file(OXEXT_PLUGIN, dir_.File("plugins/oxext.oxd"));
        // An empty table_ writes no table file, so the pages show the plug-in's own texts.
        // XsiPagesOwnTable fills table_ before calling this SetUp.
        if (!table_.empty())
            std::ofstream(dir_.File("plugins/Xsifmt.eng"), std::ios::binary) << table_;
        XsiImport::SetUp();
        type_record_ = OxFindFileType(kXsiTypeId, 0);
        ASSERT_NE(type_record_, nullptr);
        module_ = LoadedPluginModule(u"Xsifmt");
        ASSERT_NE(module_, nullptr);
        recording_ = std::make_unique<RecordingApi>(api_);
        // The previous API and module are kept so that TearDown, and any test that wants the
        // loaded plug-in to do the writing, can put them back.
        held_ = {XsiApi(), XsiModule()};
        // The plug-in's code linked into the test shows the plug-in's own resources.
        XsiSetApi(recording_.get(), module_);
        win32test::ClearDialogLog();
        win32test::ClearMessageBoxLog();
    }
    void TearDown() override {
        // Clears any scripted steps a test left unused, so they cannot drive a later test's
        // dialogs.
        win32test::ScriptDialogs({});
        // The previous API is restored before the base TearDown, so teardown does not go through
        // the recording API.
        XsiSetApi(held_.first, held_.second);
        XsiImport::TearDown();
    }

    // Runs the export (or import) sheet of the test's plug-in code with the steps, then presses
    // the last button (OK unless told); the sheet's answer.
    int RunSheet(bool import, std::vector<win32test::DialogStep> steps, int button = PSBTN_OK) {
        TOxPropSheet sheet(nullptr, type_record_, import, /*onStack=*/true);
        // The button press is appended as the last step, so it runs after every step the caller
        // scripted.
        steps.push_back([button](HWND s) { PropSheet_PressButton(s, button); });
        win32test::ScriptDialogs(std::move(steps));
        const int r = import ? XsiImportPages(&sheet) : XsiExportPages(&sheet);
        // Pages are cleared while the sheet is still on the stack, before it is destroyed.
        sheet.ClearPages();
        return r;
    }
    // A missing option reads back as -99 rather than as a plausible 0 or 1.
    int Int(const char* name) { return api_->GetOptionInt(&kXsiTypeId, name, -99); }
    float Float(const char* name) { return api_->GetOptionFloat(&kXsiTypeId, name, -99); }

    std::string table_;
    ox_FILETYPE_RECORD* type_record_ = nullptr;
    HMODULE module_ = nullptr;
    std::unique_ptr<RecordingApi> recording_;
    std::pair<OX_API*, HMODULE> held_{};
};

TEST_F(XsiPages, TheFormatOffersBothSheetsAndItsCallbackRunsThem) {
    EXPECT_EQ(type_.flags, 0x3C01u);
    // Through the loaded plug-in: code 5 runs the export sheet with the engine's two pages after
    // ours, code 9 the import sheet.
    win32test::ScriptDialogs({[](HWND s) { PropSheet_PressButton(s, PSBTN_CANCEL); }});
    // Cancel answers 0 through this entry point and OK answers 1. Each run adds one entry to the
    // dialog log, which lists its page titles in order.
    EXPECT_EQ(OxRunExportOptions(nullptr, type_record_), 0);
    win32test::ScriptDialogs({[](HWND s) { PropSheet_PressButton(s, PSBTN_OK); }});
    EXPECT_EQ(OxRunImportOptions(nullptr, type_record_, 0, 0), 1);
    const std::vector<win32test::DialogLogEntry> log = win32test::DialogLog();
    ASSERT_EQ(log.size(), 2u);
    ASSERT_EQ(log[0].pages.size(), 4u);
    EXPECT_EQ(log[0].pages[0], "General");
    EXPECT_EQ(log[0].pages[1], "Animation");
    EXPECT_EQ(log[1].pages, std::vector<std::string>{"General"});
    EXPECT_EQ(type_.handler(0, 0, 0, 5), 0);
    EXPECT_EQ(type_.handler(0, 0, 0, 9), 0);
}

TEST_F(XsiPages, FreshExportPagesShowTheWriterDefaultsAndTheirTexts) {
    RunSheet(false, {[&](HWND s) {
        HWND page = Page(s, 0);
        EXPECT_EQ(Text(page, 1012), "Export Materials");
        EXPECT_EQ(Text(page, 2012), "Version 3.0");
        EXPECT_TRUE(On(page, 2010));
        // These ticks and the 1012/2012 texts are what a store with no options shows.
        for (int id : {1012, 1000, 1001, 1002, 1006, 1021})
            EXPECT_TRUE(On(page, id)) << id;
        for (int id : {1003, 1004, 1023, 1024})
            EXPECT_FALSE(On(page, id)) << id;
        page = Page(s, 1);
        EXPECT_EQ(Text(page, 554), "0");
        EXPECT_EQ(Text(page, 555), "100");
        EXPECT_EQ(Text(page, 1008), "1");
        EXPECT_TRUE(On(page, 553));
        EXPECT_FALSE(On(page, 240));
        EXPECT_EQ(Text(page, 240), "Export Animation");
    }});
    // Applied unchanged: the values shown, each option once.
    EXPECT_EQ(Int("SwapYZ"), 0);
    EXPECT_EQ(Int("MakeCompatibleWithXSI2"), 0);
    EXPECT_EQ(Int("Materials"), 1);
    EXPECT_EQ(Int("SaveAsVersion"), 0);
    EXPECT_EQ(Float("anim\\setLengthTo"), 0.0f);
    // The page shows the percent as 100, but the store holds 1.0: the edit is in hundredths of the
    // stored value.
    EXPECT_EQ(Float("anim\\rescalepercent"), 1.0f);
    EXPECT_EQ(Int("anim\\rescaletype"), 1);
    std::vector<std::string> names = recording_->stored;
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {
        "Color", "FlipNormal", "Indent", "MakeCompatibleWithXSI2", "Materials", "Normals", "Rescale2d", "SaveAsVersion",
        "SwapYZ", "Textures", "TopFrame", "anim\\enable", "anim\\mergekeys", "anim\\rescale", "anim\\rescalepercent",
        "anim\\rescaletype", "anim\\reverse", "anim\\sampleanimation", "anim\\samplerate", "anim\\setLengthTo"};
    EXPECT_EQ(names, expected);
}

TEST_F(XsiPages, SwapAxesHoldsTheTopFrameAndTheVersionReachesTheNextExport) {
    // TopFrame is stored as 0 first, so the page opens with 1002 unticked and the swap's effect on
    // it is visible.
    ASSERT_EQ(api_->SetOptionInt(&kXsiTypeId, "TopFrame", 0), 1);
    RunSheet(false, {[&](HWND s) {
        HWND page = Page(s, 0);
        EXPECT_FALSE(On(page, 1002));
        // Ticking 1023 forces 1002 on and greys it out. Unticking 1023 enables 1002 again but
        // leaves it ticked, so TopFrame is stored as 1 while SwapYZ stays 0.
        Click(page, 1023);
        EXPECT_TRUE(On(page, 1002));
        EXPECT_FALSE(Enabled(page, 1002));
        Click(page, 1023);
        EXPECT_TRUE(On(page, 1002));
        EXPECT_TRUE(Enabled(page, 1002));
        // Selecting the third radio button stores SaveAsVersion 2. The label reads "Version 3.0",
        // and the written header begins "xsi 0300".
        CheckRadioButton(page, 2010, 2012, 2012);
    }});
    EXPECT_EQ(Int("SaveAsVersion"), 2);
    EXPECT_EQ(Int("TopFrame"), 1);
    EXPECT_EQ(Int("SwapYZ"), 0);

    ox_SCENE* scene = NewScene();
    ASSERT_NE(scene, nullptr);
    scene->CreateDummy()->SetName("box");
    const std::string path = dir_.File("out.xsi");
    // The loaded plug-in's API is put back so that the save goes through the plug-in itself rather
    // than through the recording API.
    XsiSetApi(held_.first, held_.second);  // the loaded plug-in writes
    ASSERT_EQ(scene->SaveFileA(path.c_str(), &kXsiTypeId, 0), 1);
    EXPECT_EQ(FileBytes(path).substr(0, 18), "xsi 0300txt 0032\r\n");
}

// A fresh sheet applied with rescaling ticked keeps the animation's length, by percent or by
// length: the percent and the length shown are what the collector reads as unchanged.
TEST_F(XsiPages, RescalingTickedOnAFreshSheetKeepsKeyTimes) {
    for (const bool byLength : {false, true}) {
        SCOPED_TRACE(byLength ? "set length to" : "change by percent");
        // Deleting the animation options gives each pass a fresh store, so the first pass cannot
        // seed the second.
        for (const char* name : {"anim\\enable", "anim\\rescale", "anim\\rescaletype", "anim\\setLengthTo",
                                 "anim\\rescalepercent"})
            api_->DeleteOption(&kXsiTypeId, name);
        // The previous pass switched to the loaded plug-in's API at the save, so the recording API
        // is set again before the sheet runs.
        XsiSetApi(recording_.get(), module_);
        RunSheet(false, {[&](HWND s) {
            HWND page = Page(s, 1);
            Click(page, 240);
            Click(page, 551);
            EXPECT_TRUE(On(page, 553));
            if (byLength) {
                CheckRadioButton(page, 552, 553, 552);
                // CheckRadioButton sends no notification, so the BN_CLICKED message is sent by
                // hand for the page to update which controls are enabled.
                SendMessageW(page, WM_COMMAND, MAKEWPARAM(552, BN_CLICKED), 0);
                EXPECT_TRUE(Enabled(page, 554));
            }
        }});
        EXPECT_EQ(Int("anim\\rescale"), 1);
        EXPECT_EQ(Int("anim\\rescaletype"), byLength ? 0 : 1);
        ox_SCENE* scene = NewScene();
        ASSERT_NE(scene, nullptr);
        ox_DUMMY* box = scene->CreateDummy();
        box->SetName("box");
        auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
        // At 25 frames a second, keys at 0 s and 2 s fall on frames 0 and 50. An unchanged rescale
        // must leave the range at 0..50 and the second key at frame 50.
        animation->SetRate(25);
        const ox_VECTOR from = {0, 0, 0}, to = {1, 2, 3};
        animation->GetNodeAnimation(box)->AddPositionKey(0)->SetValue(&from);
        animation->GetNodeAnimation(box)->AddPositionKey(2)->SetValue(&to);
        const std::string path = dir_.File("out.xsi");
        XsiSetApi(held_.first, held_.second);  // the loaded plug-in writes
        ASSERT_EQ(scene->SaveFileA(path.c_str(), &kXsiTypeId, 0), 1);
        const std::string text = FileBytes(path);
        EXPECT_NE(text.find("SI_Scene scene {\r\n\"FRAMES\",\r\n0,50,\r\n"), std::string::npos) << text;
        const size_t curve = text.find("SI_FCurve box-TRANSLATION-X {");
        ASSERT_NE(curve, std::string::npos) << text;
        EXPECT_NE(text.find("0, 0.000000,", curve), std::string::npos) << text;
        EXPECT_NE(text.find("50, 1.000000,", curve), std::string::npos) << text;
    }
}

TEST_F(XsiPages, AnimationEditsInHundredthsAndTheEnablingRules) {
    RunSheet(false, {[&](HWND s) {
        HWND page = Page(s, 1);
        // Clicking only when 240 is unticked guarantees the animation ends up on, whatever the
        // store held.
        if (!On(page, 240))
            Click(page, 240);
        for (int id : {551, 556, 529, 1007, 1008, 1009})
            EXPECT_TRUE(Enabled(page, id)) << id;
        EXPECT_FALSE(Enabled(page, 552));
        Click(page, 551);
        EXPECT_TRUE(Enabled(page, 552));
        EXPECT_TRUE(Enabled(page, 555));
        EXPECT_FALSE(Enabled(page, 554));
        CheckRadioButton(page, 552, 553, 552);
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(552, BN_CLICKED), 0);
        EXPECT_TRUE(Enabled(page, 554));
        EXPECT_FALSE(Enabled(page, 555));
        // 250 in hundredths is stored as 2.5. Because length was chosen, rescaletype is stored as
        // 0.
        Type(page, 554, "250");
        // Unticking 240 disables every animation control, yet Apply still stores the edits made
        // before it.
        Click(page, 240);
        for (int id : {551, 552, 553, 554, 555, 556, 529, 1007, 1008, 1009})
            EXPECT_FALSE(Enabled(page, id)) << id;
    }});
    EXPECT_EQ(Float("anim\\setLengthTo"), 2.5f);
    EXPECT_EQ(Int("anim\\rescaletype"), 0);
    EXPECT_EQ(Int("anim\\enable"), 0);
    // A second sheet shows the stored 2.5 as "250" again; Cancel leaves the store as it was.
    RunSheet(false, {[&](HWND s) { EXPECT_EQ(Text(Page(s, 1), 554), "250"); }}, PSBTN_CANCEL);
}

TEST_F(XsiPages, OutOfRangeEditKeepsTheSheetOpenAndStoresNothing) {
    bool reached = false;
    // The first OK meets an out-of-range number: a message box appears and the sheet stays open,
    // so the third step runs. There -50 is typed, which is stored as -0.5, and RunSheet's appended
    // OK then closes the sheet.
    RunSheet(false, {[&](HWND s) { Type(Page(s, 1), 555, "99999999999999999999"); },
                     [&](HWND s) { PropSheet_PressButton(s, PSBTN_OK); },
                     [&](HWND s) {
                         // Still open, on the page with the bad number.
                         reached = true;
                         EXPECT_EQ(Text(PropSheet_GetCurrentPageHwnd(s), 555), "99999999999999999999");
                         Type(PropSheet_GetCurrentPageHwnd(s), 555, "-50");
                     }});
    EXPECT_TRUE(reached);
    EXPECT_EQ(win32test::MessageBoxLog().size(), 1u);
    EXPECT_EQ(Float("anim\\rescalepercent"), -0.5f);
}

TEST_F(XsiPages, CancelLeavesTheStoreAsItWasAndHelpNamesThePage) {
    // The engine's sheet names the format's options once ("_") on its first run, cancelled or not.
    RunSheet(false, {}, PSBTN_CANCEL);
    recording_->stored.clear();
    ASSERT_EQ(api_->SetOptionInt(&kXsiTypeId, "Indent", 1), 1);
    // A byte snapshot of the store's file, to prove the cancelled run leaves it unchanged.
    const std::string before = FileBytes(dir_.File("registry"));
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(RunSheet(false,
                       {[&](HWND s) {
                            HWND page = Page(s, 0);
                            Click(page, 1006);
                            SendMessageW(page, WM_HELP, 0, 0);
                            SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDHELP, BN_CLICKED), 0);
                            page = Page(s, 1);
                            Type(page, 554, "5");
                            SendMessageW(page, WM_HELP, 0, 0);
                            PropSheet_PressButton(s, PSBTN_HELP);
                        }},
                       PSBTN_CANCEL),
              2);
    EXPECT_EQ(FileBytes(dir_.File("registry")), before);
    EXPECT_TRUE(recording_->stored.empty());
    // Two WM_HELP messages, the IDHELP click and the Help button make four requests, and each
    // names the same help file.
    EXPECT_EQ(recording_->help, std::vector<std::string>(4, "exp_xsi.htm"));
}

TEST_F(XsiPages, ImportPageStoresTheCameraOptionTheNextImportReads) {
    RunSheet(true, {[&](HWND s) {
        // The import sheet has a single page, so the current page is the one to check.
        HWND page = PropSheet_GetCurrentPageHwnd(s);
        EXPECT_FALSE(On(page, 1024));
        EXPECT_FALSE(On(page, 1025));
        Click(page, 1024);
    }});
    EXPECT_EQ(Int("TargetCamera"), 1);
    EXPECT_EQ(Int("Joints"), 0);
    // The loaded plug-in's API is put back so that the import reads the stored TargetCamera
    // option.
    XsiSetApi(held_.first, held_.second);
    const std::string camera = "SI_Camera c {\n0;0;10;\n0;0;0;\n0;\n45;\n1;\n100;\n}\n";
    ox_SCENE* scene = nullptr;
    ASSERT_EQ(Import(WithHeader("SI_Null aim { }\n" + camera), &scene), 1);
    ox_CAMERA* read = nullptr;
    for (ox_NODE* node : NodesOfType(scene, kOxNodeCamera))
        if (NameOf(node) == "c")
            read = static_cast<ox_CAMERA*>(node);
    ASSERT_NE(read, nullptr);
    EXPECT_NE(read->target, nullptr);
}

// A language table beside the plug-in stands in for its own: its texts show, and an id it lacks
// shows the engine's marker for a missing text.
class XsiPagesOwnTable : public XsiPages {
protected:
    void SetUp() override {
        // The table defines only id 1006, which shows on control 1012. Id 1000 is absent, so its
        // control shows the engine's missing-text marker.
        table_ = "#English,English,Main Language\n1006=\"Materials too\"\n";
        XsiPages::SetUp();
    }
};

TEST_F(XsiPagesOwnTable, TextsComeFromThePluginsTable) {
    RunSheet(false, {[&](HWND s) {
        HWND page = Page(s, 0);
        EXPECT_EQ(Text(page, 1012), "Materials too");
        EXPECT_EQ(Text(page, 1000), "$$$$$$");
    }}, PSBTN_CANCEL);
}

}  // namespace
}  // namespace xsitest
