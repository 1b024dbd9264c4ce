// The conversion option pages in the stand-in's property sheet: what they show for a fresh format,
// their enabling, the transform page's linked scale fields, validation, and what they write.
#include "ox_convpages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ox_api_object.h"
#include "ox_colorbutton.h"
#include "ox_filetypes.h"
#include "ox_plugins.h"
#include "ox_sheet.h"
#include "ox_text.h"
#include "ox_win32.h"
#include "shell_test_env.h"
#include "win32_shell_testing.h"
#include "win32_ui_testing.h"

namespace {

// Four fixed format identifiers. kScene is the format each sheet edits and whose options are read
// back. kSecond only serves as another type's second identifier. kBmp and kTga are the picture
// types the texture page lists.
constexpr GUID kScene = {0x5CE0E, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kSecond = {0x5EC0D, 3, 3, {3, 3, 3, 3, 3, 3, 3, 3}};
constexpr GUID kBmp = {0xB0B, 4, 4, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr GUID kTga = {0x7A0, 5, 5, {5, 5, 5, 5, 5, 5, 5, 5}};

// Every type registered here gets this handler; it returns 0 and does nothing, because the tests
// need the registrations and never run a conversion.
int Handler(intptr_t, intptr_t, intptr_t, int) { return 0; }

// The longest text the pages' path fields take (the engine's own path limit).
constexpr int kPathChars = 260;

// The buffer is one longer than kPathChars, so a path field's full text plus its terminator fits.
std::string Text(HWND page, int id) {
    char16_t text[kPathChars + 1] = {};
    OxGetDlgItemText(page, id, text, kPathChars + 1);
    return OxToAnsi(text);
}
bool On(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }
bool Enabled(HWND page, int id) { return IsWindowEnabled(GetDlgItem(page, id)) != FALSE; }
bool Visible(HWND page, int id) { return (GetWindowLongPtrW(GetDlgItem(page, id), GWL_STYLE) & WS_VISIBLE) != 0; }
// CheckDlgButton alone sends no notification, so the toggle is followed by the BN_CLICKED message
// a real click would send; the page's enabling code reacts to that message.
void Click(HWND page, int id) {
    CheckDlgButton(page, id, On(page, id) ? BST_UNCHECKED : BST_CHECKED);
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
}
// The pages react to the text change itself: in LinkedScaleFields the other fields are already
// updated right after this call, with no further message sent.
void Type(HWND page, int id, const char16_t* text) { OxSetDlgItemText(page, id, text); }

class ConversionPages : public shelltest::PluginFolderTest {
protected:
    void SetUp() override {
        PluginFolderTest::SetUp();
        AddPlugin(TESTFMT_PLUGIN, "t", "");
        api_ = Start();
        ASSERT_NE(api_, nullptr);
        HMODULE module = OxPlugins().at(0)->module;
        // Only the scene type's record is kept, because every sheet opens for it, so its pages
        // read and write options under kScene.
        scene_ = Register(module, kScene, u"Scene format", u"sc", kOxType3D | kOxTypeWrites);
        // Bmp both reads and writes pictures, while Tga only reads them. The texture page lists
        // both readable types as links but offers only Bmp as the writable type.
        Register(module, kBmp, u"Bitmap", u"bmp", kOxTypePicture | kOxTypeWrites | kOxTypeReads);
        Register(module, kTga, u"Targa", u"tga", kOxTypePicture | kOxTypeReads);
        // Cleared so that the dialog log holds only what the test's own sheets open.
        win32test::ClearDialogLog();
    }
    void TearDown() override {
        // An empty script drops any steps left unused, so a failed test cannot hand them to the
        // next test's dialogs.
        win32test::ScriptDialogs({});
        PluginFolderTest::TearDown();
    }
    // Registers a record sized to its struct, for the given module, with the do-nothing handler,
    // and returns the engine's record for the new type.
    static ox_FILETYPE_RECORD* Register(HMODULE module, const GUID& id, const char16_t* name, const char16_t* ext,
                                        uint32_t flags) {
        ox_FILETYPE t{};
        t.size = sizeof t;
        t.flags = flags;
        t.extensions = const_cast<char16_t*>(ext);
        t.formatName = const_cast<char16_t*>(name);
        t.module = module;
        t.handler = Handler;
        t.type = id;
        return OxRegisterFileType(&t);
    }
    // Runs a sheet with one engine page; the step sees the page; then OK.
    int RunPage(OxEnginePage which, int flags, const std::function<void(HWND)>& step) {
        // Only the texture page takes flags; the other pages get 0. The script's first step
        // receives the shown sheet's current page, and the second presses OK so the page validates
        // and writes. ClearPages runs after Run, so the sheet, which lives on the stack, ends
        // without pages.
        TOxPropSheet sheet(nullptr, scene_, false, /*onStack=*/true);
        switch (which) {
        case OxEnginePage::kTransform: sheet.AddTransformPage(0); break;
        case OxEnginePage::kMaterials: sheet.AddMaterialPage(0); break;
        case OxEnginePage::kTextureMaps: sheet.AddTexturePage(flags); break;
        case OxEnginePage::kAnimation: sheet.AddAnimationPage(0); break;
        }
        win32test::ScriptDialogs({[&](HWND s) { step(PropSheet_GetCurrentPageHwnd(s)); },
                                  [](HWND s) { PropSheet_PressButton(s, PSBTN_OK); }});
        int r = sheet.Run();
        sheet.ClearPages();
        return r;
    }
    int Int(const char* name) { return api_->GetOptionInt(&kScene, name, -99); }
    float Float(const char* name) { return api_->GetOptionFloat(&kScene, name, -99); }
    std::string TextA(const char* name) {
        char text[512] = {};
        return api_->GetOptionStringA(&kScene, name, text, 512) ? text : "<none>";
    }
    OX_API* api_ = nullptr;
    ox_FILETYPE_RECORD* scene_ = nullptr;
};

TEST_F(ConversionPages, FreshTransformPageAndItsEnabling) {
    // A fresh page shows 100 in scale fields 288 to 290 and 1 in the nine factor and fit fields.
    // Every listed control stays off until 295 is clicked.
    RunPage(OxEnginePage::kTransform, 0, [&](HWND page) {
        for (int id : {288, 289, 290})
            EXPECT_EQ(Text(page, id), "100") << id;
        for (int id : {334, 335, 336, 337, 338, 339, 291, 292, 293})
            EXPECT_EQ(Text(page, id), "1") << id;
        EXPECT_TRUE(On(page, 296));
        EXPECT_TRUE(On(page, 294));
        EXPECT_TRUE(On(page, 297));
        EXPECT_TRUE(Enabled(page, 295));
        const std::vector<int> rest = {282, 283, 284, 285, 286, 287, 288, 289, 290, 291, 292, 293, 294,
                                       296, 297, 298, 299, 334, 335, 336, 337, 338, 339};
        for (int id : rest)
            EXPECT_FALSE(Enabled(page, id)) << id;
        Click(page, 295);
        for (int id : {282, 287, 294, 296, 297, 299})
            EXPECT_TRUE(Enabled(page, id)) << id;
        // After that click the scale fields are still off, because radio 297, checked from the
        // start, is still chosen. Only choosing 299 in the 297 to 299 group turns them on.
        for (int id : {288, 291, 334, 339})
            EXPECT_FALSE(Enabled(page, id)) << "actual size keeps scale fields off " << id;
        CheckRadioButton(page, 297, 299, 299);
        // CheckRadioButton sends no notification, so BN_CLICKED is sent by hand, here with lParam
        // 0.
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(299, BN_CLICKED), 0);
        for (int id : {288, 291, 334, 339})
            EXPECT_TRUE(Enabled(page, id)) << id;
    });
    // What OK wrote: enable from the click on 295, ScaleMode 2 from radio 299, and the untouched
    // factor and centring left at 1.
    EXPECT_EQ(Int("tm\\enable"), 1);
    EXPECT_EQ(Int("tm\\ScaleMode"), 2);
    EXPECT_EQ(Float("tm\\SX"), 1.0f);
    EXPECT_EQ(Int("tm\\CenterPos"), 1);
}

TEST_F(ConversionPages, LinkedScaleFields) {
    RunPage(OxEnginePage::kTransform, 0, [&](HWND page) {
        // Proportions (296) start on, so 50 typed in the first scale field is copied to the other
        // two. The factor fields get 50 / 100 = 0.5, and fields 337 to 339 get 100 / 50 = 2.
        Type(page, 288, u"50");
        for (int id : {288, 289, 290})
            EXPECT_EQ(Text(page, id), "50") << id;
        for (int id : {334, 335, 336})
            EXPECT_EQ(Text(page, id), "0.5") << id;
        for (int id : {337, 338, 339})
            EXPECT_EQ(Text(page, id), "2") << id;
        // Without proportions only the edited axis moves; divide-by 0 leaves factor 1.
        Click(page, 296);
        Type(page, 338, u"0");
        EXPECT_EQ(Text(page, 335), "1");
        EXPECT_EQ(Text(page, 289), "100");
        EXPECT_EQ(Text(page, 334), "0.5");
        Type(page, 339, u"4");
        EXPECT_EQ(Text(page, 336), "0.25");
        EXPECT_EQ(Text(page, 290), "25");
        // Proportions on again: the rows take their averages.
        Type(page, 291, u"2");
        Type(page, 292, u"4");
        Click(page, 296);
        for (int id : {291, 292, 293})
            EXPECT_EQ(Text(page, id), "2.33333") << id;
        for (int id : {288, 289, 290})
            EXPECT_EQ(Text(page, id), "58.3333") << id;
        // With proportions, a fit field is copied as typed.
        Type(page, 293, u"7.5");
        EXPECT_EQ(Text(page, 291), "7.5");
        EXPECT_EQ(Text(page, 292), "7.5");
    });
    // SY is stored as a factor, 58.3333 / 100, not as the percent the field shows.
    EXPECT_NEAR(Float("tm\\SY"), 0.583333f, 1e-5);
    EXPECT_EQ(Float("tm\\FX"), 7.5f);
}

TEST_F(ConversionPages, BadValueKeepsThePageAndWritesNothing) {
    // Each case types one out-of-range or unreadable value on one page and presses OK. The option
    // named in each case is that page's enable flag, which must stay unwritten.
    const struct {
        OxEnginePage page;
        int field;
        const char16_t* value;
        const char* option;
    } cases[] = {
        {OxEnginePage::kTransform, 285, u"400", "tm\\enable"},
        {OxEnginePage::kTransform, 291, u"0", "tm\\enable"},
        {OxEnginePage::kTransform, 282, u"x", "tm\\enable"},
        {OxEnginePage::kMaterials, 398, u"1.5", "mat\\enable"},
        {OxEnginePage::kMaterials, 391, u"0", "mat\\enable"},
        {OxEnginePage::kAnimation, 554, u"0", "anim\\enable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(OxToAnsi(c.value));
        win32test::ClearMessageBoxLog();
        // A new sheet for each case, so a refused value from one case cannot carry into the next.
        TOxPropSheet sheet(nullptr, scene_, false, /*onStack=*/true);
        if (c.page == OxEnginePage::kTransform)
            sheet.AddTransformPage(0);
        else if (c.page == OxEnginePage::kMaterials)
            sheet.AddMaterialPage(0);
        else
            sheet.AddAnimationPage(0);
        HWND seenAfterOk = nullptr;
        // seenAfterOk is set only if the third step runs after OK. The expectation below treats a
        // set value as proof that the bad value kept the sheet open.
        win32test::ScriptDialogs({[&](HWND s) { Type(PropSheet_GetCurrentPageHwnd(s), c.field, c.value); },
                                  [](HWND s) { PropSheet_PressButton(s, PSBTN_OK); },
                                  [&](HWND s) { seenAfterOk = PropSheet_GetCurrentPageHwnd(s); }});
        sheet.Run();
        sheet.ClearPages();
        EXPECT_NE(seenAfterOk, nullptr) << "the sheet stayed open";
        EXPECT_EQ(Int(c.option), -99);
        auto boxes = win32test::MessageBoxLog();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().caption, "Input error!");
    }
}

TEST_F(ConversionPages, MaterialsPage) {
    // The fields start at 100, 0.5 and 20, and 2006 and 400 stay off until 295 is clicked.
    RunPage(OxEnginePage::kMaterials, 0, [&](HWND page) {
        EXPECT_EQ(Text(page, 2021), "100");
        EXPECT_EQ(Text(page, 398), "0.5");
        EXPECT_EQ(Text(page, 400), "20");
        EXPECT_FALSE(Enabled(page, 2006));
        EXPECT_FALSE(Enabled(page, 400));
        Click(page, 295);
        EXPECT_TRUE(Enabled(page, 2006));
        EXPECT_TRUE(Enabled(page, 400));
        // 2010 and 2012 act as a pair: clicking 2012 after 2010 unchecks 2010.
        Click(page, 2010);
        Click(page, 2012);
        EXPECT_FALSE(On(page, 2010)) << "set and scale exclude each other";
        Click(page, 2006);
        // 250 is written as specular_scale 2.5, a percent stored as a fraction.
        Type(page, 392, u"250");
        // The colour boxes are the engine's colour buttons, loaded with the stored colours.
        HWND emissive = GetDlgItem(page, 2017);
        ASSERT_NE(dynamic_cast<Ox_ColorButton*>(Ox_Window::FromHandle(emissive)), nullptr);
        EXPECT_EQ(SendMessageW(emissive, kOxColorGet, 0, 0), 0xFFFFFF);
        // Setting the colour through the button's own message is enough for OK to write it as
        // emissive_color.
        SendMessageW(emissive, kOxColorSet, RGB(1, 2, 3), 0);
    });
    EXPECT_EQ(Int("mat\\emissive_color"), static_cast<int>(RGB(1, 2, 3)));
    EXPECT_EQ(Int("mat\\enable"), 1);
    EXPECT_EQ(Int("mat\\diffuse_mode"), 2);
    EXPECT_EQ(Int("mat\\ambient_mode"), 1);
    // The ambient colour is never touched, so it is written as the same 0xFFFFFF the emissive
    // button showed at first.
    EXPECT_EQ(Int("mat\\ambient_color"), 0xFFFFFF);
    EXPECT_EQ(Float("mat\\specular_scale"), 2.5f);
    EXPECT_EQ(Float("mat\\gloss"), 20.0f);
}

TEST_F(ConversionPages, TexturePageGroupsAndLists) {
    // Flags 0: the two optional boxes are hidden; 0xC0 shows both.
    RunPage(OxEnginePage::kTextureMaps, 0, [&](HWND page) {
        EXPECT_FALSE(Visible(page, 2089));
        EXPECT_FALSE(Visible(page, 2110));
    });
    RunPage(OxEnginePage::kTextureMaps, 0xC0, [&](HWND page) {
        EXPECT_TRUE(Visible(page, 2089));
        EXPECT_TRUE(Visible(page, 2110));
    });
    // Stored choices come back; the link list is made of the checked readable types.
    char tga[kOxGuidTextChars];
    OxGuidToString(kTga, tga);
    // These are stored values the next page must load: maxsize 12 and Tga as the only link. in3d
    // is deleted so a later check can see whether the page wrote it.
    api_->DeleteOption(&kScene, "txt\\in3d");
    api_->SetOptionInt(&kScene, "txt\\maxsize", 12);
    api_->SetOptionStringA(&kScene, "txt\\links", tga);
    RunPage(OxEnginePage::kTextureMaps, 0, [&](HWND page) {
        // The size box is offset by 4: stored 12 selects index 8, and index 5, chosen below, is
        // written back as 9.
        EXPECT_EQ(SendDlgItemMessageW(page, 540, CB_GETCURSEL, 0, 0), 8);
        EXPECT_EQ(SendDlgItemMessageW(page, 330, CB_GETCURSEL, 0, 0), 1);
        HWND list = GetDlgItem(page, 122);
        // Two rows, Bmp then Tga, which are the readable picture types. Only Tga starts checked,
        // because only it was stored.
        ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2);
        EXPECT_EQ(ListView_GetCheckState(list, 0), 0u);
        EXPECT_EQ(ListView_GetCheckState(list, 1), 1u);
        ListView_SetCheckState(list, 0, TRUE);
        SendDlgItemMessageW(page, 540, CB_SETCURSEL, 5, 0);
    });
    char bmp[kOxGuidTextChars];
    OxGuidToString(kBmp, bmp);
    // Links are written in list order and joined by commas, so checking Bmp puts it before Tga.
    EXPECT_EQ(TextA("txt\\links"), std::string(bmp) + "," + tga);
    EXPECT_EQ(Int("txt\\maxsize"), 9);
    EXPECT_EQ(TextA("txt\\type"), bmp) << "the only writable picture type is selected";
    EXPECT_EQ(Int("txt\\in3d"), -99) << "hidden groups are not written";

    // Without "Export textures" every other control is off, and applying writes 0.
    RunPage(OxEnginePage::kTextureMaps, 0xC0, [&](HWND page) {
        Click(page, 541);
        Click(page, 545);
        Click(page, 537);
        // With export off, each control listed here is disabled, including the two optional boxes
        // that flags 0xC0 show.
        for (int id : {536, 538, 330, 539, 540, 541, 542, 122, 545, 100, 476, 546, 547, 543, 544, 2089, 2110})
            EXPECT_FALSE(Enabled(page, id)) << id;
    });
    EXPECT_EQ(Int("txt\\enable"), 0);
    // The page still writes other options while export is off: StoreLinks reads 1.
    EXPECT_EQ(Int("txt\\StoreLinks"), 1);
    // Flag 1 leaves the conversion type and the overwrite choice unwritten.
    api_->DeleteOption(&kScene, "txt\\type");
    api_->DeleteOption(&kScene, "txt\\existing");
    RunPage(OxEnginePage::kTextureMaps, 0x01, [&](HWND page) {
        EXPECT_FALSE(Visible(page, 536));
        // With flag 1, control 536 is hidden and box 330 holds no entries.
        EXPECT_EQ(SendDlgItemMessageW(page, 330, CB_GETCOUNT, 0, 0), 0);
    });
    EXPECT_EQ(TextA("txt\\type"), "<none>");
    EXPECT_EQ(Int("txt\\existing"), -99);
}

// "Browse..." beside the texture folder runs the engine's folder chooser and takes its choice.
// The folder field takes a chosen folder whole, however deep the test's own folder lies (a long
// TMPDIR): one of more than 200 characters comes back as chosen. One longer than the field takes is
// refused with a message, and the field keeps what it had.
TEST_F(ConversionPages, TextureFolderBrowseTakesTheChosenFolder) {
    // A folder deep enough whatever the length of the test's own folder's path.
    const auto deepFolder = [&](const std::string& name, size_t length) {
        // Appends path components of at most 40 'd' characters until the path is at least length
        // characters long, then creates every folder on it.
        std::string path = dir_.File(name);
        while (path.size() < length)
            path += "/" + std::string(std::min<size_t>(40, length - path.size() + 1), 'd');
        std::filesystem::create_directories(path);
        return path;
    };
    // The test folder's own "maps" path is used when it already has 226 or more characters;
    // otherwise a deeper one is made. Once the assertion below holds, the chosen path has 226 to
    // 259 characters.
    const std::string chosen = dir_.File("maps").size() >= 226 ? dir_.File("maps") : deepFolder("maps", 226);
    ASSERT_LT(chosen.size(), static_cast<size_t>(kPathChars)) << "the test's own folder lies too deep for the field";
    // This path has at least 300 characters, more than kPathChars, so the field cannot hold it.
    const std::string tooLong = deepFolder("deep", 300);
    RunPage(OxEnginePage::kTextureMaps, 0, [&](HWND page) {
        // The browse button 476 needs both 537 and 545 on. Each is clicked only when it is off,
        // because Click toggles.
        if (!On(page, 537))
            Click(page, 537);
        if (!On(page, 545))
            Click(page, 545);
        ASSERT_TRUE(Enabled(page, 476));
        // The script answers the folder chooser that this click opens. It is emptied right after,
        // so no leftover step meets a later dialog.
        win32test::ScriptDialogs({[&](HWND browser) { EXPECT_TRUE(win32test::ChooseFolderPath(browser, chosen)); }});
        Click(page, 476);
        win32test::ScriptDialogs({});
        EXPECT_EQ(Text(page, 100), chosen);

        win32test::ClearMessageBoxLog();
        win32test::ScriptDialogs({[&](HWND browser) { EXPECT_TRUE(win32test::ChooseFolderPath(browser, tooLong)); }});
        Click(page, 476);
        win32test::ScriptDialogs({});
        EXPECT_EQ(Text(page, 100), chosen) << "a folder too long for the field is not taken, nor cut";
        const auto boxes = win32test::MessageBoxLog();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].text.find("too long"), std::string::npos) << boxes[0].text;
    });
}

TEST_F(ConversionPages, AnimationPageEnabling) {
    // 240 and 553 start checked. Clicking 551 enables 553 and 555 but not 554, and clicking 240
    // off disables every listed control.
    RunPage(OxEnginePage::kAnimation, 0, [&](HWND page) {
        EXPECT_TRUE(On(page, 240));
        EXPECT_TRUE(On(page, 553));
        EXPECT_FALSE(Enabled(page, 552));
        EXPECT_TRUE(Enabled(page, 556));
        Click(page, 551);
        EXPECT_TRUE(Enabled(page, 553));
        EXPECT_TRUE(Enabled(page, 555));
        EXPECT_FALSE(Enabled(page, 554));
        Type(page, 555, u"150");
        Click(page, 240);
        for (int id : {551, 552, 553, 554, 555, 556, 529})
            EXPECT_FALSE(Enabled(page, id)) << id;
    });
    // enable reads 0 because 240 was clicked off, yet the rescale choice and the 150 typed earlier
    // are still written, as 1 and 1.5.
    EXPECT_EQ(Int("anim\\enable"), 0);
    EXPECT_EQ(Int("anim\\rescale"), 1);
    EXPECT_EQ(Float("anim\\rescalepercent"), 1.5f);
}

TEST_F(ConversionPages, OptionsLiveUnderTheSecondIdentifier) {
    ox_FILETYPE t{};
    t.size = sizeof t;
    t.flags = kOxType3D | kOxTypeWrites;
    t.extensions = const_cast<char16_t*>(u"s2");
    t.formatName = const_cast<char16_t*>(u"Second");
    t.module = OxPlugins().at(0)->module;
    t.handler = Handler;
    t.type = {0x2222, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}};
    t.secondType = kSecond;
    ox_FILETYPE_RECORD* second = OxRegisterFileType(&t);
    // A type with a second identifier keys its conversion options by that identifier, while scene_
    // keys them by its own type.
    GUID key = OxConversionOptionKey(*second);
    EXPECT_EQ(std::memcmp(&key, &kSecond, sizeof kSecond), 0);
    GUID own = OxConversionOptionKey(*scene_);
    EXPECT_EQ(std::memcmp(&own, &kScene, sizeof kScene), 0);
    TOxPropSheet sheet(nullptr, second, false, /*onStack=*/true);
    sheet.AddTransformPage(0);
    win32test::ScriptDialogs({[](HWND s) { Click(PropSheet_GetCurrentPageHwnd(s), 295); },
                              [](HWND s) { PropSheet_PressButton(s, PSBTN_OK); }});
    sheet.Run();
    sheet.ClearPages();
    // The page wrote under kSecond; the type's own identifier still reads the -1 default.
    EXPECT_EQ(api_->GetOptionInt(&kSecond, "tm\\enable", -1), 1);
    EXPECT_EQ(api_->GetOptionInt(&t.type, "tm\\enable", -1), -1);
}

}  // namespace
