// The dialog helpers (number, angle and time texts, anchoring, trimming), the animation options
// dialog with its settings and host query, and the about box with the plug-in list.
#include "ox_dialogs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "commctrl.h"
#include "ox_plugins.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_text.h"
#include "ox_win32.h"
#include "shell_test_env.h"
#include "win32_ui_testing.h"

namespace {

// Reads up to 1023 characters of a control's text as narrow text for comparison.
std::string Text(HWND dialog, int id) {
    char16_t text[1024] = {};
    OxGetDlgItemText(dialog, id, text, 1024);
    return OxToAnsi(text);
}

// A parent with client size 300 x 200 and an edit child 7 at (10, 10), 50 x 20.
struct Host {
    Host() {
        // A popup with no border or caption, so its 300 x 200 window is also its client area,
        // which the anchoring cases rely on.
        parent = CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
        child = CreateWindowExW(0, u"EDIT", u"", WS_CHILD | WS_VISIBLE, 10, 10, 50, 20, parent,
                                reinterpret_cast<HMENU>(static_cast<intptr_t>(7)), nullptr, nullptr);
    }
    ~Host() { DestroyWindow(parent); }
    RECT ChildRect() const {
        RECT r{};
        GetWindowRect(child, &r);
        // Converts screen coordinates into the parent's client coordinates, the frame the
        // anchoring results are checked in.
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
    HWND parent, child;
};

TEST(DialogHelpers, TimeTexts) {
    const struct {
        double seconds;
        const char* text;
    } kCases[] = {
        {75.5, "1:15,50"}, {60, "1:0"}, {75.05, "1:15,05"}, {0, "0:0"}, {9.25, "0:9,25"},
        {119.999, "2:0"},  // hundredths that round up carry into the seconds and the minutes
        {3600, "60:0"},
    };
    // Each text is minutes, a colon and whole seconds, followed by a comma and two-digit
    // hundredths only when those are not zero: 75.5 s is 1 min 15.50 s. The return value must
    // equal the text's length.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.seconds);
        char16_t buffer[32];
        size_t n = OxFormatTime(c.seconds, buffer, 32);
        EXPECT_EQ(OxToAnsi(buffer), c.text);
        EXPECT_EQ(n, std::string(c.text).size());
    }
    // A buffer of 4 holds three characters and the terminator, so "1:15,50" comes back cut to
    // "1:1".
    char16_t small[4];
    OxFormatTime(75.5, small, 4);
    EXPECT_EQ(OxToAnsi(small), "1:1");
}

TEST(DialogHelpers, NumberAndAngleTexts) {
    Host h;
    const struct {
        double radians, epsilon;
        const char* text;
    } kAngles[] = {
        {M_PI / 2, 0, "90\xC2\xB0"},
        {1e-7, 1e-6, "0\xC2\xB0"},
        {-M_PI, 1e-6, "-180\xC2\xB0"},     // negative angles round away from zero as positive ones do
        {0.123456, 0, "7.074\xC2\xB0"},    // 7.0735 degrees: hundredths of tenths
    };
    // Radians are written as degrees with a degree sign. A magnitude below epsilon, such as 1e-7
    // against 1e-6, shows as 0.
    for (const auto& c : kAngles) {
        SCOPED_TRACE(c.text);
        OxSetDlgItemAngle(h.parent, 7, c.radians, c.epsilon);
        EXPECT_EQ(Text(h.parent, 7), c.text);
    }
    // With epsilon 0, a large value keeps six significant digits in exponent form. -1e-9 under
    // epsilon 1e-6 shows as a plain 0 with no sign.
    OxSetDlgItemFloat(h.parent, 7, 1234567.0, 0);
    EXPECT_EQ(Text(h.parent, 7), "1.23457e+06");
    OxSetDlgItemFloat(h.parent, 7, -1e-9, 1e-6);
    EXPECT_EQ(Text(h.parent, 7), "0");
    OxSetDlgItemFloatG(h.parent, 7, 0.5);
    EXPECT_EQ(Text(h.parent, 7), "0.5");
}

TEST(DialogHelpers, AnchorsAControl) {
    const struct {
        int flags;
        RECT expected;
    } kCases[] = {
        {0x14, {242, 10, 292, 30}},  // keeps its size, right edge 8 from the client's
        {0x0F, {8, 8, 292, 192}},    // stretched to every side
        {0x28, {10, 172, 60, 192}},  // keeps its height at the bottom
        {0x05, {8, 10, 292, 30}},    // left and right
        {0x15, {242, 10, 292, 30}},  // with 0x10 the left margin does not matter
    };
    // Worked cases with margin 8: for 0x14 the right edge is 300 - 8 = 292 and the width stays 50,
    // so the left edge is 242. For 0x0F the far sides are 300 - 8 and 200 - 8. For 0x28 the bottom
    // is 192 and, with the height kept at 20, the top is 172.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.flags);
        // A new Host for each case, because each anchoring moves the child.
        Host h;
        OxAnchorDlgItem(h.parent, 7, c.flags, 8);
        RECT r = h.ChildRect();
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
    Host h;
    OxAnchorDlgItem(h.parent, 99, 0x0F, 8);  // no such item: nothing moves
    EXPECT_EQ(h.ChildRect().left, 10);
}

TEST(DialogHelpers, TrimsLeadingBlanksOnly) {
    char text[] = " \t\t name \t";
    // Only leading spaces and tabs are removed; trailing ones stay. A string of blanks alone
    // becomes empty.
    OxTrimBlanks(text);
    EXPECT_STREQ(text, "name \t");
    char none[] = "x y";
    OxTrimBlanks(none);
    EXPECT_STREQ(none, "x y");
    char blank[] = " \t ";
    OxTrimBlanks(blank);
    EXPECT_STREQ(blank, "");
}

TEST(DialogHelpers, PluginNamesCompareWithoutCase) {
    ox_PLUGIN a, b;
    a.fileName = u"Alpha.oxd";
    b.fileName = u"beta.oxd";
    // Plug-ins are ordered by file name without regard to case, so "Alpha.oxd" sorts before
    // "beta.oxd" and equals "ALPHA.OXD"; the third argument is 0.
    EXPECT_LT(ComparePluginNames(reinterpret_cast<LPARAM>(&a), reinterpret_cast<LPARAM>(&b), 0), 0);
    EXPECT_GT(ComparePluginNames(reinterpret_cast<LPARAM>(&b), reinterpret_cast<LPARAM>(&a), 0), 0);
    b.fileName = u"ALPHA.OXD";
    EXPECT_EQ(ComparePluginNames(reinterpret_cast<LPARAM>(&a), reinterpret_cast<LPARAM>(&b), 0), 0);
}

// ---- Animation options -----------------------------------------------------------------------------

struct HostAnswers {
    // The scene values the callback answers with: rate 25, start 1 and length 10, which the dialog
    // shows as seconds. newRates records each rate the dialog sends.
    float fps = 25, start = 1, length = 10;
    bool answersRate = true;
    std::vector<float> newRates;
};
// A global, because AnswerHost is a plain function pointer and cannot carry state; SetUp resets it
// for each test.
HostAnswers g_host;

// Queries 4, 20 and 6 are answered with length, start and rate; 6 returns 0 when answersRate is
// false. Query 5 hands a new rate in out, which is recorded and answered with 0, as is any other
// query.
int AnswerHost(ox_SCENE*, int query, intptr_t, intptr_t, float* out) {
    switch (query) {
    case 4: *out = g_host.length; return 1;
    case 20: *out = g_host.start; return 1;
    case 6:
        if (!g_host.answersRate)
            return 0;
        *out = g_host.fps;
        return 1;
    case 5: g_host.newRates.push_back(*out); return 0;
    default: return 0;
    }
}

class AnimationOptions : public shelltest::PluginFolderTest {
protected:
    void SetUp() override {
        PluginFolderTest::SetUp();
        ASSERT_NE(Start(), nullptr);
        g_host = HostAnswers{};
        scene_ = ox_SCENE::Create();
        scene_->SetHostCallback(AnswerHost);
    }
    void TearDown() override {
        win32test::ScriptDialogs({});
        scene_->Release();
        PluginFolderTest::TearDown();
    }
    static void Press(HWND dialog, int id) { SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    static bool On(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
    ox_SCENE* scene_ = nullptr;
};

TEST_F(AnimationOptions, StoredDisplayModeIsClamped) {
    const struct {
        int stored, radio;
    } kCases[] = {{7, 443}, {-2, 440}, {2, 442}};
    // A stored value above the four radios' range selects the last one, 443, and one below selects
    // the first, 440. The vector check also demands that exactly one radio is checked.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.stored);
        SettingsWriteInt("Animate", "DisplayTime", c.stored);
        std::vector<int> checked;
        win32test::ScriptDialogs({[&](HWND d) {
            for (int id = 440; id <= 443; ++id)
                if (On(d, id))
                    checked.push_back(id);
        }});
        EXPECT_EQ(ShowAnimationOptions(nullptr, scene_), 0);  // the script ends with Cancel
        EXPECT_EQ(checked, std::vector<int>{c.radio});
    }
    // Cancel writes nothing back, so the setting still holds the last stored value, 2.
    EXPECT_EQ(OxDisplayTimeSetting(), 2);
}

TEST_F(AnimationOptions, ShowsTheSceneAndWritesTheSettings) {
    // PlaySpeed 0.5 shows as "50", a percent, and the 200 typed later is stored as 2.0.
    SettingsWriteFloat("Animate", "PlaySpeed", 0.5);
    win32test::ScriptDialogs({[&](HWND d) {
        EXPECT_EQ(Text(d, 447), "25");
        EXPECT_EQ(Text(d, 450), "50");
        EXPECT_TRUE(On(d, 446));   // "SmoothTrack" defaults to on
        EXPECT_FALSE(On(d, 449));
        // Derived from the host's answers: start frame 1 x 25 = 25, end frame (1 + 10) x 25 = 275,
        // length 10 x 25 = 250, and the times 0:1, 0:11 and 0:10.
        EXPECT_EQ(Text(d, 111),
                  "Start Frame:25\r\nEnd Frame:275\r\nLength:250\r\nStart Time:0:1\r\nEnd Time:0:11\r\nLength:0:10\r\n");
        char16_t caption[64] = {};
        OxGetWindowText(d, caption, 64);
        EXPECT_EQ(OxToAnsi(caption), "Animation Options");
        CheckRadioButton(d, 440, 443, 441);
        CheckDlgButton(d, 449, BST_CHECKED);
        CheckDlgButton(d, 446, BST_UNCHECKED);
        OxSetDlgItemText(d, 447, u"30");
        OxSetDlgItemText(d, 450, u"200");
        Press(d, IDOK);
    }});
    EXPECT_EQ(ShowAnimationOptions(nullptr, scene_), 1);
    EXPECT_EQ(SettingsReadInt("Animate", "DisplayTime", -1), 1);
    EXPECT_EQ(SettingsReadInt("Animate", "SkipFrames", -1), 1);
    EXPECT_EQ(SettingsReadInt("Animate", "SmoothTrack", -1), 0);
    EXPECT_FLOAT_EQ(SettingsReadFloat("Animate", "PlaySpeed", -1), 2.0f);
    // OK hands the typed rate, 30, to the scene through query 5 exactly once.
    EXPECT_EQ(g_host.newRates, std::vector<float>{30.0f});
}

TEST_F(AnimationOptions, SceneWithoutRateIsRefused) {
    g_host.answersRate = false;
    bool stayed = false;
    win32test::ScriptDialogs({[&](HWND d) {
                                  // With no answer to the rate query the field shows -1, which OK
                                  // refuses with a range message. The second step runs only
                                  // because the dialog stayed open, and the dialog's result is 0.
                                  EXPECT_EQ(Text(d, 447), "-1");
                                  Press(d, IDOK);
                              },
                              [&](HWND) { stayed = true; }});
    EXPECT_EQ(ShowAnimationOptions(nullptr, scene_), 0);
    EXPECT_TRUE(stayed);
    auto boxes = win32test::MessageBoxLog();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Value from 0.0001 to 10000 must be entered.");
    EXPECT_TRUE(g_host.newRates.empty());
    EXPECT_EQ(SettingsReadInt("Animate", "SkipFrames", -1), -1);  // nothing written
}

// ---- About box -------------------------------------------------------------------------------------

class AboutBox : public shelltest::PluginFolderTest {
protected:
    void TearDown() override {
        win32test::ScriptDialogs({});
        PluginFolderTest::TearDown();
    }
};

// iSubItem picks the column, and the row goes in wParam.
std::string Cell(HWND list, int row, int column) {
    char16_t text[128] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 128;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return OxToAnsi(text);
}

TEST_F(AboutBox, ListsThePluginsSortedWithTheirState) {
    // The two names differ in case, so the order of the list shows that sorting ignores case.
    AddPlugin(TESTFMT_PLUGIN, "Zeta", "");
    AddPlugin(TESTFMT_PLUGIN, "alpha", "");
    OX_API* api = Start();
    ASSERT_NE(api, nullptr);
    win32test::ClearDialogLog();
    std::vector<std::string> names;
    std::vector<int> icons;
    std::string version, header;
    int bannerWidth = 0, clientWidth = 0;
    win32test::ScriptDialogs({[&](HWND d) {
        HWND list = GetDlgItem(d, 155);
        int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < rows; ++i) {
            names.push_back(Cell(list, i, 0));
            LVITEMW item{};
            item.mask = LVIF_IMAGE;
            item.iItem = i;
            SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
            icons.push_back(item.iImage);
        }
        version = Text(d, 156);
        char16_t caption[64] = {};
        OxGetWindowText(d, caption, 64);
        EXPECT_EQ(OxToAnsi(caption), "About Vistara");
        char16_t title[32] = {};
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT;
        column.pszText = title;
        column.cchTextMax = 32;
        SendMessageW(list, LVM_GETCOLUMNW, 2, reinterpret_cast<LPARAM>(&column));
        header = OxToAnsi(title);
        RECT banner{}, client{};
        GetWindowRect(GetDlgItem(d, 2086), &banner);
        GetClientRect(d, &client);
        bannerWidth = banner.right - banner.left;
        clientWidth = client.right;
        SendMessageW(d, WM_COMMAND, IDOK, 0);
    }});
    // Dialog number 0 opens the about box, which returns the 1 from the IDOK the script sent. Each
    // row's image is 0 when its plug-in has a loaded module and 1 otherwise.
    EXPECT_EQ(api->ShowEngineDialog(nullptr, 0), 1);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha.oxd", "zeta.oxd"}));
    std::vector<int> expectedIcons;
    for (const char* name : {"alpha.oxd", "Zeta.oxd"})
        expectedIcons.push_back(OxPluginOfFile(OxToWide(name).c_str())->module ? 0 : 1);
    EXPECT_EQ(icons, expectedIcons);
    EXPECT_EQ(version, "Version 2.00.1048 Oct 10 2002");
    EXPECT_EQ(header, "Description");
    // The banner spans the dialog's full client width.
    EXPECT_EQ(bannerWidth, clientWidth);
    auto log = win32test::DialogLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].templateName, "#1");
    EXPECT_EQ(log[0].result, 1);
    // Dialog number 4 returns 0 here.
    EXPECT_EQ(api->ShowEngineDialog(nullptr, 4), 0);
}

}  // namespace
