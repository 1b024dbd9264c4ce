// The top window: opening files into its views, the host messages, the display options, and the
// texts around it. The views are doubles that record what the top window asks of them; the file
// types come from the stand-in format plug-in.
#include "ox_top.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "commctrl.h"
#include "null_driver.h"
#include "ox_filetypes.h"
#include "ox_list.h"
#include "ox_load.h"
#include "ox_message.h"
#include "ox_playbar.h"
#include "ox_plugins.h"
#include "ox_render.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_text.h"
#include "shell_test_env.h"
#include "testfmt_types.h"
#include "win32_ui_testing.h"

namespace {

using testfmt::IdOf;

// A driver that answers a name and an information text of the test's choice.
class NamedDriver final : public TestNullDriver {
public:
    // The name is kept as a pointer, not copied, so the text passed in must outlive the driver;
    // the tests pass string literals.
    NamedDriver(const char* name, std::u16string info) : name_(name), info_(std::move(info)) {}
    const char* GetName() override { return name_; }
    // Writes every unit of the info text plus a terminator, info_.size() + 1 units in all, so the
    // caller's buffer must hold that many. It records the kind so a test can check which
    // information the top window asked for.
    int GetInfoText(char16_t* buffer, int kind) override {
        lastKind = kind;
        std::copy(info_.begin(), info_.end(), buffer);
        buffer[info_.size()] = 0;
        return 1;
    }
    // Counts the calls and keeps the last picture, so a test can tell which background requests
    // reached the driver and which stopped earlier.
    int SetBackgroundPicture(TPicture* picture) override {
        ++backgrounds;
        background = picture;
        return 1;
    }
    // Zero until GetInfoText has been called.
    int lastKind = 0;
    int backgrounds = 0;
    TPicture* background = nullptr;

private:
    const char* name_;
    std::u16string info_;
};

// What the view doubles were asked; it outlives them.
struct ViewLog {
    // Each double appends one short text per call, in call order, and the tests compare the whole
    // vector, so both an extra call and a missing one show up.
    std::vector<std::string> calls;
    int loadAnswer = 1;           // what the 2D view's LoadPicture answers for a path
    bool keepFailedPicture = true;  // a failed load leaves an empty picture, as the real view does
} g_views;

// Stands in for the 3D view. It holds one reference to the scene and one to the driver, and gives
// both back when it is destroyed.
class FakeView3d final : public Ox_Window {
public:
    using Ox_Window::Ox_Window;
    // Releases whatever scene and driver the view holds at destruction, including a driver that a
    // test stored directly in the field.
    ~FakeView3d() override {
        if (scene)
            scene->Release();
        if (driver)
            driver->Release();
    }
    // Logged as "command N"; Link3d::Command routes here, so commands the top window forwards to
    // the 3D view land in the log.
    void OnCommand(int id, LPARAM, int) override { g_views.calls.push_back("command " + std::to_string(id)); }

    // Filled by Link3d::SetScene, which releases the previous scene first, so the view holds at
    // most one scene reference at a time.
    ox_SCENE* scene = nullptr;
    // Set directly by the tests; whatever is stored here at destruction is released by the
    // destructor.
    ox_DRIVER* driver = nullptr;
};

// Stands in for the 2D view. A double click becomes an NM_DBLCLK notification to its parent
// window, carrying its own control id.
class FakeView2d final : public Ox_Window {
public:
    using Ox_Window::Ox_Window;
    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override {
        if (msg == WM_LBUTTONDBLCLK) {
            // The header carries the view's own window, its control id and the notification code;
            // the frame later logs the id and the code.
            NMHDR header{GetHwnd(), static_cast<UINT_PTR>(GetDlgCtrlID(GetHwnd())), static_cast<UINT>(NM_DBLCLK)};
            SendMessageW(GetParent(GetHwnd()), WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
            return 0;
        }
        return Ox_Window::WindowProc(msg, wparam, lparam);
    }

    // Set and cleared only by Link2d::LoadPicture.
    TPicture* picture = nullptr;
};

// The links find the doubles among the top window's children, as the rendering layer's do.
class Link3d final : public OxView3dLink {
public:
    // The top window is not owned. Each call looks the view up again among that window's children.
    explicit Link3d(Ox_Top* top) : top_(top) {}
    // With no view child the link answers a null window, so Visible() in the fixture reports
    // false.
    HWND Window() override { return View() ? View()->GetHwnd() : nullptr; }
    // Logs whether a scene or null was handed over, then swaps the view's reference and releases
    // the old one.
    void SetScene(ox_SCENE* scene) override {
        g_views.calls.push_back(scene ? "scene" : "scene null");
        if (View()->scene)
            View()->scene->Release();
        View()->scene = scene;
    }
    ox_SCENE* GetScene() override { return View()->scene; }
    ox_DRIVER* GetDriver() override { return View()->driver; }
    void SwitchDriver(int id, int flags) override {
        g_views.calls.push_back("switch " + std::to_string(id) + " " + std::to_string(flags));
    }
    // Only a null name gets a nonzero id.
    int GetDriverMenuId(const char* name) override { return name ? 0 : 1620; }
    void Redraw(int full) override { g_views.calls.push_back("redraw " + std::to_string(full)); }
    // Logs the id and echoes it back as the answer.
    int SetViewCommand(int id) override {
        g_views.calls.push_back("view " + std::to_string(id));
        return id;
    }
    void StopAnimation() override { g_views.calls.push_back("stop"); }
    // Goes through the view's OnCommand, so the command appears in the log as "command N".
    void Command(int id) override { View()->OnCommand(id, 0, 0); }
    // Searched on every call, so the link always refers to the 3D view child that exists at that
    // moment.
    FakeView3d* View() { return OxFindViewChild<FakeView3d>(top_->GetHwnd()); }

private:
    Ox_Top* top_;
};

class Link2d final : public OxView2dLink {
public:
    explicit Link2d(Ox_Top* top) : top_(top) {}
    HWND Window() override { return View() ? View()->GetHwnd() : nullptr; }
    // Every call first clears the picture. A null path is an unload and answers 0. Otherwise the
    // first four bytes of the type's Data1 are logged as text, and the picture test expects them
    // to read "PIC".
    int LoadPicture(const char16_t* path, const GUID* type) override {
        View()->picture = nullptr;
        if (!path) {
            g_views.calls.push_back("unload");
            return 0;
        }
        char tag[5] = {};
        std::memcpy(tag, &type->Data1, 4);
        g_views.calls.push_back(std::string("load ") + tag);
        // Answer 1 always leaves a picture. A failed answer leaves one only while
        // keepFailedPicture is set; PictureLoadResultsGiveTheStatus checks both cases.
        if (g_views.loadAnswer == 1 || g_views.keepFailedPicture)
            View()->picture = reinterpret_cast<TPicture*>(View());  // only compared with null
        return g_views.loadAnswer;
    }
    TPicture* GetPicture() override { return View()->picture; }
    // Logs the flags the top window computed from the settings and answers 0.
    int FitToWindow(int flags) override {
        g_views.calls.push_back("fit " + std::to_string(flags));
        return 0;
    }
    // Logged as "interactive" or "passive".
    void SetInteractive(bool on) override { g_views.calls.push_back(on ? "interactive" : "passive"); }
    FakeView2d* View() { return OxFindViewChild<FakeView2d>(top_->GetHwnd()); }

private:
    Ox_Top* top_;
};

// The factories are installed in SetUp and removed in TearDown; the top window calls them to make
// its view children.
Ox_Window* MakeView3d(HWND w, const CREATESTRUCTW*) { return new FakeView3d(w); }
Ox_Window* MakeView2d(HWND w, const CREATESTRUCTW*) { return new FakeView2d(w); }
// A link is made only once a view child of the matching class exists, so a link maker called
// before the view is created gives null.
OxView3dLink* MakeLink3d(Ox_Top* top) { return OxFindViewChild<FakeView3d>(top->GetHwnd()) ? new Link3d(top) : nullptr; }
OxView2dLink* MakeLink2d(Ox_Top* top) { return OxFindViewChild<FakeView2d>(top->GetHwnd()) ? new Link2d(top) : nullptr; }

// The frame the host would own: it records the notifications that reach it.
std::vector<std::string> g_frameLog;
// Logs each WM_NOTIFY as "notify wparam code", with the code read as a signed int; everything else
// goes to the default procedure.
LRESULT FrameProc(HWND w, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NOTIFY) {
        auto* header = reinterpret_cast<const NMHDR*>(lparam);
        g_frameLog.push_back("notify " + std::to_string(wparam) + " " + std::to_string(static_cast<int>(header->code)));
        return 7;
    }
    return DefWindowProcW(w, msg, wparam, lparam);
}

// Each "type" line gives a tag, a number, a comma-separated list of extensions and the format
// name. "fail BAD" makes BAD's handler refuse. BAD and GOOD share the extension "two", so a file
// of that extension reaches both.
constexpr char kTypes[] =
    "type SCN 801 scn,Scn Scene format\n"
    "type PIC 802 pic Picture format\n"
    "type BAD 801 two Format one refusing\n"
    "type GOOD 801 two Format two accepting\n"
    "fail BAD\n"
    "type ARC 808 arc Archive format\n"
    "type AUD 810 aud Audio format\n";

// Each test builds its own engine, frame and top window with Make; SetUp and TearDown install and
// remove the doubles around it.
class TopWindow : public shelltest::PluginFolderTest {
protected:
    // The factories and link makers must be installed before Make creates the top window, which
    // makes its views through them.
    void SetUp() override {
        shelltest::PluginFolderTest::SetUp();
        // The globals outlive the tests, so the log is reset here, along with loadAnswer back to 1
        // and keepFailedPicture back to true.
        g_views = ViewLog{};
        g_frameLog.clear();
        OxSetWindowFactory(OxWindowClass::kView3d, MakeView3d);
        OxSetWindowFactory(OxWindowClass::kView2d, MakeView2d);
        OxSetView3dLinkMaker(MakeLink3d);
        OxSetView2dLinkMaker(MakeLink2d);
    }
    // The settings are reset while the top window still exists, because Scene() asks it. Only
    // after that is the frame destroyed, which takes its child top window with it.
    void TearDown() override {
        // Scenes opened here share the engine-wide settings record: the next test starts afresh.
        if (ox_SCENE* scene = top_ ? Scene() : nullptr)
            scene->MutableSettings().Init();
        if (frame_)
            DestroyWindow(frame_);
        // With the hooks set to null, no later test can reach doubles that belonged to this one.
        OxSetWindowFactory(OxWindowClass::kView3d, nullptr);
        OxSetWindowFactory(OxWindowClass::kView2d, nullptr);
        OxSetView3dLinkMaker(nullptr);
        OxSetView2dLinkMaker(nullptr);
        shelltest::PluginFolderTest::TearDown();
    }
    // Starts the engine with the stand-in plug-in and makes a frame holding a top window.
    void Make(const std::string& script = kTypes) {
        // The plug-in is named "t", and Calls() reads the log it writes under that name.
        AddPlugin(TESTFMT_PLUGIN, "t", script);
        // An ASSERT failing in a void helper only returns from Make; the test body goes on, and
        // later checks on null members then fail as well.
        ASSERT_NE(Start(), nullptr);
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof cls;
        cls.lpfnWndProc = FrameProc;
        cls.lpszClassName = u"TopTestFrame";
        // In a later test the class is already registered and this call fails. The result is
        // ignored because the existing class serves just as well.
        RegisterClassExW(&cls);
        frame_ = CreateWindowExW(0, u"TopTestFrame", u"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                                 nullptr, nullptr);
        // The top window's class belongs to the engine module, so that module's handle is passed
        // as the instance.
        top_ = CreateWindowExW(0, u"Ox_Top", u"", WS_CHILD | WS_VISIBLE, 0, 0, 160, 120, frame_, nullptr,
                               OxEngineModule(), nullptr);
        ASSERT_NE(top_, nullptr);
        // Maps the handle back to the engine's window object, so the tests can call its methods
        // directly.
        object_ = dynamic_cast<Ox_Top*>(Ox_Window::FromHandle(top_));
        ASSERT_NE(object_, nullptr);
        // The 3D view's link exists right after creation; the 2D view appears only with the first
        // picture.
        ASSERT_NE(object_->View3d(), nullptr);
    }
    // Writes the bytes into the test folder and returns the path in the wide form the top window's
    // messages take.
    std::u16string File(const std::string& name, const std::string& bytes) {
        shelltest::WriteFile(dir_.File(name), bytes);
        return OxToWide(dir_.File(name));
    }
    LRESULT Send(UINT msg, WPARAM wparam = 0, LPARAM lparam = 0) { return SendMessageW(top_, msg, wparam, lparam); }
    // The path must stay valid for the call. SendMessageW to a window of the same thread runs the
    // handler before it returns, so a temporary string is enough here.
    LRESULT Open(const std::u16string& path) { return Send(kOxTopOpen, 0, reinterpret_cast<LPARAM>(path.c_str())); }
    // The message answers the scene pointer, or 0 when no scene is open.
    ox_SCENE* Scene() { return reinterpret_cast<ox_SCENE*>(Send(kOxTopScene)); }
    // The handler calls of the plug-in, "TAG CODE" each.
    std::vector<std::string> Calls() {
        // Re-reads the whole log file, so the list grows over the test and includes every call
        // since the engine started.
        std::vector<std::string> calls;
        std::ifstream in(plugins_ + "/t.calls");
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        return calls;
    }
    template <typename Link>
    bool Visible(Link* view) {
        // A null link, or a link with no window, counts as not visible.
        return view && (GetWindowLongW(view->Window(), GWL_STYLE) & WS_VISIBLE);
    }
    // Opens a scene of two meshes; the view-call log starts empty afterwards.
    void OpenScene() {
        // Leaves a scene with meshes 0 and 1, which the mesh and show/hide tests rely on.
        ASSERT_EQ(Open(File("two.scn", "mesh a\nmesh b\n")), 1);
        g_views.calls.clear();
    }

    HWND frame_ = nullptr;
    HWND top_ = nullptr;
    Ox_Top* object_ = nullptr;
};

TEST_F(TopWindow, OpensSceneFilesIntoTheThreeDView) {
    Make();
    std::u16string path = File("box.scn", "mesh box\n");
    // An open answers 1 when the file is shown.
    ASSERT_EQ(Open(path), 1);
    EXPECT_EQ(object_->OpenStatus(), kOxOpenDone);
    // The answer is a pointer to the stored path; it is compared by content.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(Send(kOxTopFileName))), path);
    ox_SCENE* scene = Scene();
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->Meshes()->Count(), 1);
    EXPECT_TRUE(Visible(object_->View3d()));
    // The scene type's handler was called once, with code 1.
    EXPECT_EQ(Calls(), std::vector<std::string>{"SCN 1"});

    // The same path again is the open file; the same name in other letters is another file.
    EXPECT_EQ(Open(path), 1);
    // The same scene object comes back and the plug-in logged no further call, so the second open
    // loaded nothing.
    EXPECT_EQ(Scene(), scene);
    EXPECT_EQ(Calls().size(), 1u);
    std::u16string upper = File("box.Scn", "mesh other\nmesh third\n");
    EXPECT_EQ(Open(upper), 1);
    ASSERT_NE(Scene(), nullptr);
    // Two meshes show that the content of the second file, not the first, is now loaded.
    EXPECT_EQ(Scene()->Meshes()->Count(), 2);
    // The scene it replaces goes first, and its type hears of it.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"SCN 1", "SCN 4", "SCN 1"}));
}

TEST_F(TopWindow, OpenStatusesWhenNothingIsShown) {
    Make();
    // Each case opens a different path that must fail without showing anything; the path is kept
    // beside the status it should produce.
    const struct {
        const char* what;
        std::u16string path;
        int status;
    } kCases[] = {
        {"shortcut without a type", File("notes.lnk", "x"), kOxOpenShortcut},
        {"shortcut in capitals", File("NOTES.LNK", "x"), kOxOpenShortcut},
        {"unknown extension", File("data.zzz", "x"), kOxOpenNoType},
        {"no extension", File("README", "x"), kOxOpenNoType},
        {"scene type, missing file", OxToWide(dir_.File("gone.scn")), kOxOpenNotOpened},
    };
    // Every case must leave no scene, the 3D view hidden and no open in progress, whatever status
    // it reports.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Open(c.path), 0);
        EXPECT_EQ(object_->OpenStatus(), c.status);
        EXPECT_EQ(Scene(), nullptr);
        EXPECT_FALSE(Visible(object_->View3d()));
        EXPECT_FALSE(object_->Opening());
    }
    // Without a path nothing is open and the file name is gone.
    EXPECT_EQ(Send(kOxTopOpen, 0, 0), 0);
    // With a null path the status goes back to none and the file name message answers 0.
    EXPECT_EQ(object_->OpenStatus(), kOxOpenNone);
    EXPECT_EQ(Send(kOxTopFileName), 0);
}

TEST_F(TopWindow, AFailedTypeIsFollowedByTheNextOneThatMatches) {
    Make();
    // BAD is tried first and refuses, as the script asked; GOOD, the next type with the same
    // extension, then loads the file.
    EXPECT_EQ(Open(File("x.two", "mesh m\n")), 1);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"BAD 1", "GOOD 1"}));
    ASSERT_NE(Scene(), nullptr);
    EXPECT_EQ(Scene()->Meshes()->Count(), 1);
}

TEST_F(TopWindow, ArchivesWithAHandlerAreNotOpenedAndOtherKindsGoToTheirHandler) {
    Make();
    OpenScene();
    ox_SCENE* shown = Scene();
    // The archive type is matched but not opened. The open answers 0 while the scene and the views
    // are left as they were.
    EXPECT_EQ(Open(File("pack.arc", "x")), 0);
    EXPECT_EQ(Scene(), shown);  // nothing was reset
    EXPECT_TRUE(g_views.calls.empty());

    // A type of another kind gets the file through its handler with no scene; the testfmt handler
    // refuses a call without a scene.
    EXPECT_EQ(Open(File("song.aud", "x")), 0);
    // Unlike the archive, the audio file does clear what was shown: its handler refuses without a
    // scene, the status is not-loaded and no scene remains.
    EXPECT_EQ(object_->OpenStatus(), kOxOpenNotLoaded);
    EXPECT_EQ(Calls().back(), "AUD 1");
    EXPECT_EQ(Scene(), nullptr);
}

TEST_F(TopWindow, PicturesGoToTheTwoDViewWithTheFitOfTheSettings) {
    Make();
    const struct {
        int shrink, enlarge, fit;
    } kFits[] = {{1, 1, 3}, {0, 1, 2}, {1, 0, 1}, {0, 0, 0}};
    int n = 0;
    for (const auto& f : kFits) {
        SCOPED_TRACE(n);
        // Written before each open, because the fit is read from the settings when the picture is
        // opened.
        SettingsWriteInt("2d", "ViewShrink", f.shrink);
        SettingsWriteInt("2d", "ViewEnlarge", f.enlarge);
        g_views.calls.clear();
        // Each round opens a new file name, since reopening the shown path would load nothing and
        // log nothing.
        ASSERT_EQ(Open(File("p" + std::to_string(n) + ".pic", "x")), 1);
        // The view is made by the first picture; later ones find it and unload it first.
        std::vector<std::string> expected{"scene null", "unload", "load PIC", "fit " + std::to_string(f.fit),
                                          "interactive"};
        // In the first round there is no 2D view yet to unload from, so "unload" is dropped from
        // the expected calls.
        if (n++ == 0)
            expected.erase(expected.begin() + 1);
        // In every round the 3D view's scene is cleared before the picture is loaded.
        EXPECT_EQ(g_views.calls, expected);
        EXPECT_TRUE(Visible(object_->View2d()));
        EXPECT_FALSE(Visible(object_->View3d()));
    }
    // A scene afterwards hides the 2D view and unloads its picture.
    g_views.calls.clear();
    // After the pictures the 3D view comes back and the 2D view is hidden.
    ASSERT_EQ(Open(File("after.scn", "mesh m\n")), 1);
    EXPECT_FALSE(Visible(object_->View2d()));
    EXPECT_TRUE(Visible(object_->View3d()));
}

TEST_F(TopWindow, PictureLoadResultsGiveTheStatus) {
    Make();
    const struct {
        int answer;
        int status;
        bool keep;
        bool shown;
    } kLoads[] = {{0, kOxOpenNotOpened, false, false}, {2, kOxOpenNotLoaded, true, true}, {2, kOxOpenNotLoaded, false, true}};
    int n = 0;
    for (const auto& l : kLoads) {
        SCOPED_TRACE(n);
        g_views.loadAnswer = l.answer;
        g_views.keepFailedPicture = l.keep;
        // Each round uses a new file name, so no open is skipped as the one already shown.
        EXPECT_EQ(Open(File("bad" + std::to_string(n++) + ".pic", "x")), 0);
        EXPECT_EQ(object_->OpenStatus(), l.status);
        // An unreadable picture leaves the picture view on show, empty.
        EXPECT_EQ(Visible(object_->View2d()), l.shown);
    }
}

TEST_F(TopWindow, SizeReachesBothViews) {
    Make();
    // The picture makes the 2D view, so both views exist for the resize.
    ASSERT_EQ(Open(File("p.pic", "x")), 1);
    // A WM_SIZE sent by hand with a 90 by 70 client area. Both views, the hidden 3D view as well,
    // must take exactly that size.
    SendMessageW(top_, WM_SIZE, 0, MAKELPARAM(90, 70));
    for (HWND view : {object_->View3d()->Window(), object_->View2d()->Window()}) {
        RECT r{};
        GetClientRect(view, &r);
        EXPECT_EQ(r.right, 90);
        EXPECT_EQ(r.bottom, 70);
    }
}

TEST_F(TopWindow, TheTwoDViewsNotificationsReachTheFrame) {
    Make();
    ASSERT_EQ(Open(File("p.pic", "x")), 1);
    // The double click makes the 2D view notify the top window. The frame then logs id 1 and code
    // -3, the value of NM_DBLCLK.
    SendMessageW(object_->View2d()->Window(), WM_LBUTTONDBLCLK, 0, 0);
    EXPECT_EQ(g_frameLog, std::vector<std::string>{"notify 1 -3"});
}

TEST_F(TopWindow, DisplayOptionsChangeTheSceneSettings) {
    Make();
    const struct {
        const char* what;
        int option;
        intptr_t value;
        LRESULT result;
        // A negative readBack means the option is not read back.
        int readBack;
    } kSteps[] = {
        {"render mode out of range", 0, 8, 0, 8},  // 8 is the default, outside the host's range
        {"render mode negative", 0, -1, 0, 8},
        {"render mode 3", 0, 3, 1, 3},
        {"render mode 3 again", 0, 3, 0, 3},
        {"render mode 4", 0, 4, 1, 4},
        {"scene box on", 1, 5, 1, 1},
        {"scene box on again", 1, 1, 0, 1},
        {"scene box off", 1, 0, 1, 0},
        {"lighting mode 11 refused", 7, 11, 0, -1},
        {"ground 3", 11, 3, 1, 3},
        {"ground 4 refused", 11, 4, 0, 3},
        {"grid 29", 12, 29, 1, 29},
        {"grid 30 refused", 12, 30, 0, 29},
        {"inverse option as it is", 17, 1, 0, 1},
        {"inverse option cleared", 17, 0, 1, 0},
        {"inverse option set", 17, 7, 1, 1},
        {"smoothing off", 15, 1, 1, 1},
        {"accepted, nothing to change", 20, 9, 1, 0},
        {"unknown option", 19, 1, 0, 0},
    };
    // A scene is needed; without one every option message answers 0, as
    // MessagesThatNeedASceneAnswerZeroWithoutOne shows.
    OpenScene();
    for (const auto& s : kSteps) {
        SCOPED_TRACE(s.what);
        g_views.calls.clear();
        // An answer of 1 means accepted. Setting the value an option already holds answers 0, as
        // the repeated render mode 3 and scene box steps show.
        EXPECT_EQ(Send(kOxTopSetOption, s.option, s.value), s.result);
        // The lighting step is not read back.
        if (s.readBack >= 0) {
            EXPECT_EQ(Send(kOxTopGetOption, s.option), s.readBack);
        }
        // Each accepted change asks for exactly one "redraw 0". Option 20 is accepted but changes
        // nothing, so it asks for no redraw.
        bool changed = s.result == 1 && s.option != 20;
        EXPECT_EQ(g_views.calls, changed ? std::vector<std::string>{"redraw 0"} : std::vector<std::string>{});
    }
    // The stored byte of option 17 is the inverse of what the host set last.
    EXPECT_EQ(Scene()->Settings().transparentInOrder, 0);
}

// A play bar's host: the time and the length of a ten-second animation.
struct PlayState {
    // Written by operation 2 and read by operation 3.
    float time = 0;
};
// The out pointer holds a float. Operation 2 reads the time from it, 3 writes the time into it and
// 4 writes the length, 10. Any other operation answers 0.
int PlayControl(void* owner, ox_SCENE*, int operation, intptr_t, intptr_t, void* out) {
    auto* state = static_cast<PlayState*>(owner);
    switch (operation) {
    case 2: state->time = *static_cast<float*>(out); return 1;
    case 3: *static_cast<float*>(out) = state->time; return 1;
    case 4: *static_cast<float*>(out) = 10; return 1;
    default: return 0;
    }
}

TEST_F(TopWindow, PlayBarOptionsDriveAndReadTheBarSetUpForThisWindow) {
    Make();
    OpenScene();
    // Without a bar, setting 34 answers 0 and both options read back 1.
    EXPECT_EQ(Send(kOxTopSetOption, 34, 2), 0) << "no play bar yet";
    EXPECT_EQ(Send(kOxTopGetOption, 34), 1);
    EXPECT_EQ(Send(kOxTopGetOption, 35), 1);

    // The bar is a child of the frame and the toolbar a child of the bar; the toolbar's handle
    // goes into the setup.
    HWND bar = CreateWindowExW(0, OxWindowClassName(OxWindowClass::kAnimate), u"", WS_CHILD, 0, 0, 300, 24, frame_,
                               nullptr, OxEngineModule(), nullptr);
    HWND toolbar = CreateWindowExW(0, OxWindowClassName(OxWindowClass::kToolbar), u"", WS_CHILD, 0, 0, 10, 10, bar,
                                   nullptr, OxEngineModule(), nullptr);
    PlayState state;
    // The top window's handle is in the setup; after the bar is set up with it, PlayBar() of that
    // top window returns the bar.
    ox_PLAYBARSETUP setup{sizeof setup, toolbar, nullptr, Scene(), PlayControl, &state, top_, nullptr, 0};
    ASSERT_EQ(SendMessageW(bar, kOxPlayBarSetup, 0, reinterpret_cast<LPARAM>(&setup)), 1);
    ASSERT_EQ(object_->PlayBar(), Ox_Window::FromHandle(bar));

    // Option 34 sets and reads the animation type; 35 plays, reverses and stops.
    const struct {
        int option;
        intptr_t value;
        int type, state;
    } kSteps[] = {
        {34, 2, 2, 1}, {34, 0, 0, 1}, {35, 0, 0, 0}, {35, 2, 0, 2}, {35, 7, 0, 1},
    };
    // The tick count stays at one value from here until it is thawed after the steps.
    win32test::FreezeTickCount(5000);
    for (const auto& s : kSteps) {
        SCOPED_TRACE(testing::Message() << s.option << " = " << s.value);
        // Trace: 34 set to 2 and then 0 reads back as the type. 35 set to 0 gives state 0, set to
        // 2 gives 2, and set to 7 gives 1, while the type stays 0.
        EXPECT_EQ(Send(kOxTopSetOption, s.option, s.value), 1);
        EXPECT_EQ(Send(kOxTopGetOption, 34), s.type);
        EXPECT_EQ(Send(kOxTopGetOption, 35), s.state);
    }
    win32test::ThawTickCount();
    // Opening the next file destroys the bar; the options answer as without one.
    ASSERT_EQ(Open(File("next.scn", "mesh c\n")), 1);
    // A new open destroys the bar window, and the top window forgets it.
    EXPECT_FALSE(IsWindow(bar));
    EXPECT_EQ(object_->PlayBar(), nullptr);
    EXPECT_EQ(Send(kOxTopGetOption, 34), 1);
}

TEST_F(TopWindow, LightMultiplierAndSmoothingAngle) {
    Make();
    OpenScene();
    ox_SCENE* scene = Scene();
    float start = scene->GetLightMultiplier();
    // Value 1 multiplies by 1.2, and twice gives 1.44 times the start.
    EXPECT_EQ(Send(kOxTopSetOption, 10, 1), 1);
    EXPECT_EQ(Send(kOxTopSetOption, 10, 1), 1);
    EXPECT_NEAR(scene->GetLightMultiplier(), start * 1.44, 1e-5);
    // Value 2 divides by 1.2, so 1.44 becomes 1.2 times the start.
    EXPECT_EQ(Send(kOxTopSetOption, 10, 2), 1);
    EXPECT_NEAR(scene->GetLightMultiplier(), start * 1.2, 1e-5);
    // Value 3 is refused; value 0 then sets the multiplier to 1 whatever it was before.
    EXPECT_EQ(Send(kOxTopSetOption, 10, 3), 0);
    EXPECT_EQ(Send(kOxTopSetOption, 10, 0), 1);
    EXPECT_EQ(scene->GetLightMultiplier(), 1.0f);

    // The float messages pass the value through a pointer in lparam.
    float angle = 45.5f;
    EXPECT_EQ(Send(kOxTopSetOptionFloat, 13, reinterpret_cast<LPARAM>(&angle)), 1);
    float out = 0;
    EXPECT_EQ(Send(kOxTopGetOptionFloat, 13, reinterpret_cast<LPARAM>(&out)), 1);
    EXPECT_EQ(out, 45.5f);
    // 200 and -1 are refused, and so is 45.5, because the angle already holds that value.
    for (float refused : {200.0f, -1.0f, 45.5f}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(Send(kOxTopSetOptionFloat, 13, reinterpret_cast<LPARAM>(&refused)), 0);
    }
    // Option 12 has no float form and answers 0.
    EXPECT_EQ(Send(kOxTopSetOptionFloat, 12, reinterpret_cast<LPARAM>(&angle)), 0);
    // The integer form of option 13 also sets the angle; 90 is stored as 90.0.
    EXPECT_EQ(Send(kOxTopSetOption, 13, 90), 1);
    EXPECT_EQ(scene->Settings().smoothingAngle, 90.0f);
}

TEST_F(TopWindow, MessagesThatNeedASceneAnswerZeroWithoutOne) {
    Make();
    float angle = 10;
    COLORREF colour = 0x123456;
    const struct {
        UINT msg;
        WPARAM w;
        LPARAM l;
        // Every listed message answers 0 without a scene, except the view colour query, which
        // answers -1.
        LRESULT result;
    } kCases[] = {
        {kOxTopSetOption, 1, 1, 0},  {kOxTopGetOption, 0, 0, 0},   {kOxTopGetViewColor, 0, 0, -1},
        {kOxTopSetOptionFloat, 13, reinterpret_cast<LPARAM>(&angle), 0},
        {kOxTopGetOptionFloat, 13, reinterpret_cast<LPARAM>(&angle), 0},
        {kOxTopSetViewColor, 0, reinterpret_cast<LPARAM>(&colour), 0},
        {kOxTopView, 2, 0, 0},       {kOxTopHasMesh, 0, 0, 0},     {kOxTopScene, 0, 0, 0},
        {kOxTopRender, 0, 0, 0},     {kOxTopDriverKind, 0, 0, 0},  {kOxTopBackground, 0, 0, 0},
        {WM_COPY, 0, 0, 0},          {1038, 1, 1, 0},              {1045, 1, 1, 0},

    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.msg);
        EXPECT_EQ(Send(c.msg, c.w, c.l), c.result);
    }
    // Even without a scene the message writes a terminator into the host's buffer, so the 'x' is
    // overwritten.
    char16_t info[kOxTopInfoChars] = {u'x'};
    EXPECT_EQ(Send(kOxTopDriverInfo, 0, reinterpret_cast<LPARAM>(info)), 0);
    EXPECT_EQ(info[0], 0);
}

// A renderer that answers with a block holding the request's size, or refuses.
bool g_renderRefuses = false;
// Refuses before allocating anything. Otherwise it puts an 8-byte moveable block in the request,
// holding the width and the flags, and reports its size.
int FakeRender(ox_SCENE*, void* raw) {
    auto* request = static_cast<ox_RENDERREQUEST*>(raw);
    if (g_renderRefuses)
        return 0;
    request->resultHandle = GlobalAlloc(GMEM_MOVEABLE, 8);
    auto* words = static_cast<int32_t*>(GlobalLock(request->resultHandle));
    words[0] = request->width;
    words[1] = static_cast<int32_t>(request->flags);
    GlobalUnlock(request->resultHandle);
    request->resultSize = 8;
    return 1;
}

// The render hook is swapped for the test's renderer and the previous one is put back at the end.
TEST_F(TopWindow, CopyPutsTheRenderedViewOnTheClipboard) {
    Make();
    OpenScene();
    OxRenderToImageFn previous = OxSetRenderToImageHook(FakeRender);
    // The viewport width, 64, is what FakeRender writes into the first word.
    Scene()->SetViewportSize(64, 48, 1);
    // Reads the first two words of the clipboard's CF_DIB block, or gives an empty list when the
    // clipboard cannot be opened or holds no such block.
    auto clipboardText = [] {
        std::vector<int32_t> words;
        if (!OpenClipboard(nullptr))
            return words;
        if (HANDLE block = GetClipboardData(CF_DIB)) {
            auto* p = static_cast<int32_t*>(GlobalLock(block));
            words = {p[0], p[1]};
            GlobalUnlock(block);
        }
        CloseClipboard();
        return words;
    };
    // A refused render leaves what the clipboard held.
    ASSERT_TRUE(OpenClipboard(nullptr));
    // A zeroed 8-byte block is placed first, so a refused copy can be told apart by the clipboard
    // still reading 0, 0.
    EmptyClipboard();
    HGLOBAL old = GlobalAlloc(GMEM_MOVEABLE, 8);
    std::memset(GlobalLock(old), 0, 8);
    GlobalUnlock(old);
    // After SetClipboardData the block belongs to the clipboard and is not freed here.
    SetClipboardData(CF_DIB, old);
    CloseClipboard();
    g_renderRefuses = true;
    EXPECT_EQ(Send(WM_COPY), 0);
    EXPECT_EQ(clipboardText(), (std::vector<int32_t>{0, 0}));
    g_renderRefuses = false;
    EXPECT_EQ(Send(WM_COPY), 1);
    // The words hold the width and kOxRenderAntiAlias, and no other flag.
    EXPECT_EQ(clipboardText(), (std::vector<int32_t>{64, kOxRenderAntiAlias}));
    // While another window holds the clipboard open the copy fails and frees its image.
    ASSERT_TRUE(OpenClipboard(frame_));
    // The frame has the clipboard open, so the top window cannot open it and the copy answers 0.
    EXPECT_EQ(Send(WM_COPY), 0);
    CloseClipboard();
    OxSetRenderToImageHook(previous);
}

TEST_F(TopWindow, ViewNumbersSelectTheStoredViews) {
    Make();
    OpenScene();
    // Numbers 0 to 8 are accepted and 9 is refused.
    for (WPARAM n = 0; n <= 9; ++n)
        EXPECT_EQ(Send(kOxTopView, n), n <= 8 ? 1 : 0) << n;
    // Only seven of the nine accepted numbers reach SetViewCommand, with ids 1159 to 1165 in
    // order.
    EXPECT_EQ(g_views.calls, (std::vector<std::string>{"view 1159", "view 1160", "view 1161", "view 1162",
                                                        "view 1163", "view 1164", "view 1165"}));
}

TEST_F(TopWindow, DriverMessages) {
    Make();
    OpenScene();
    // The cast holds because MakeLink3d made this link.
    auto* view = static_cast<Link3d*>(object_->View3d())->View();
    std::u16string longText(400, u'w');
    // The 400-unit info text is longer than the host's buffer.
    auto* driver = new NamedDriver("Kobalt (Z Buffer)", longText);
    // The view now owns this reference and releases it when destroyed, unless the field is
    // replaced first.
    view->driver = driver;
    EXPECT_EQ(Send(kOxTopDriverKind), 1);

    // The host's buffer holds 260 units: at most 259 and the terminator.
    std::vector<char16_t> buffer(kOxTopInfoChars + 8, u'#');
    // Of the 400 units, 259 are copied and counted, and the terminator goes at index 259. The
    // guard unit at 260 keeps its '#'.
    EXPECT_EQ(Send(kOxTopDriverInfo, 0, reinterpret_cast<LPARAM>(buffer.data())), kOxTopInfoChars - 1);
    EXPECT_EQ(buffer[kOxTopInfoChars - 1], 0);
    EXPECT_EQ(buffer[kOxTopInfoChars], u'#');
    EXPECT_EQ(driver->lastKind, kOxInfoCredit);

    // Background: null and "" clear, '*' keeps, a file that does not load leaves the driver alone.
    EXPECT_EQ(Send(kOxTopBackground, 0, 0), 1);
    EXPECT_EQ(Send(kOxTopBackground, 0, reinterpret_cast<LPARAM>(u"")), 1);
    EXPECT_EQ(Send(kOxTopBackground, 0, reinterpret_cast<LPARAM>(u"*kept.bmp")), 1);
    EXPECT_EQ(Send(kOxTopBackground, 0, reinterpret_cast<LPARAM>(u"/nowhere/x.bmp")), 1);
    // Only the two clearing requests reached SetBackgroundPicture.
    EXPECT_EQ(driver->backgrounds, 2);

    g_views.calls.clear();
    // An explicit switch passes flags 1; reselecting switches to 1620 with flags 0.
    EXPECT_EQ(Send(kOxTopSwitchDriver, 1621), 1);
    Send(kOxTopReselectDriver);
    EXPECT_EQ(g_views.calls, (std::vector<std::string>{"switch 1621 1", "switch 1620 0"}));

    // Replacing the field skips the view's release, so the old driver is released here by hand.
    // The new one is released when the view is destroyed.
    view->driver = new NamedDriver("viewport_NVIDIAOPENGL", u"");
    driver->Release();
    // The kind answer follows the name of the driver held at the moment: 1 for the first, 3 for
    // this one.
    EXPECT_EQ(Send(kOxTopDriverKind), 3);
}

// Options applied to a window: the driver of the 3D view beside it is told (code 8, no object)
// before the plug-ins hear of it; a broadcast without a window tells no driver.
TEST_F(TopWindow, OptionsAppliedToAWindowReachItsDriverFirst) {
    // Records each notice it gets, code and object, in order.
    struct NoticeDriver final : TestNullDriver {
        int Notify(int code, void* object) override {
            notices.push_back({code, object});
            return 1;
        }
        std::vector<std::pair<int, void*>> notices;
    };
    Make();
    OpenScene();
    auto* view = static_cast<Link3d*>(object_->View3d())->View();
    auto* driver = new NoticeDriver;
    view->driver = driver;
    // A broadcast with no window reaches no driver.
    OxBroadcastCommand(kOxCmdOptionsApplied, 0, 0);
    EXPECT_TRUE(driver->notices.empty());
    // With the 3D view's window as the argument, its driver gets exactly one notice.
    OxBroadcastCommand(kOxCmdOptionsApplied, reinterpret_cast<intptr_t>(view->GetHwnd()), 0);
    ASSERT_EQ(driver->notices.size(), 1u);
    EXPECT_EQ(driver->notices[0].first, kOxNotifyConfigured);
    EXPECT_EQ(driver->notices[0].second, nullptr);
}

TEST_F(TopWindow, MeshMessagesCheckTheIndex) {
    Make();
    OpenScene();
    const float scale[3] = {2, 3, 4};
    const float move[3] = {1, 2, 3};
    // Index 2 equals the mesh count; -1 becomes the largest WPARAM. All three must be refused by
    // every mesh message.
    for (WPARAM bad : {WPARAM{2}, WPARAM{99}, static_cast<WPARAM>(-1)}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Send(kOxTopHasMesh, bad), 0);
        EXPECT_EQ(Send(kOxTopScaleMesh, bad, reinterpret_cast<LPARAM>(scale)), 0);
        EXPECT_EQ(Send(kOxTopMoveMesh, bad, reinterpret_cast<LPARAM>(move)), 0);
    }
    EXPECT_EQ(Send(kOxTopHasMesh, 1), 1);
    // A valid index with a null vector is refused as well.
    EXPECT_EQ(Send(kOxTopScaleMesh, 1, 0), 0);
    // Mesh 1 is fetched before the changes so its matrix can be read afterwards.
    auto* mesh = static_cast<ox_MESH*>(Scene()->Meshes()->Get(1));
    EXPECT_EQ(Send(kOxTopScaleMesh, 1, reinterpret_cast<LPARAM>(scale)), 1);
    EXPECT_EQ(Send(kOxTopMoveMesh, 1, reinterpret_cast<LPARAM>(move)), 1);
    // A quarter turn, pi/2, about z.
    const float turn[3] = {0, 0, static_cast<float>(M_PI / 2)};
    EXPECT_EQ(Send(kOxTopRotateMesh, 1, reinterpret_cast<LPARAM>(turn)), 1);
    ox_MATRIX m{};
    mesh->GetMatrix(&m);
    // (1, 0, 0) scaled to (2, 0, 0), moved to (3, 2, 3), turned a quarter about z to (-2, 3, 3).
    ox_VECTOR p{};
    // The expected point holds only if scale, move and turn are applied in that order.
    m.TransformPoint(&p, ox_VECTOR{1, 0, 0});
    EXPECT_NEAR(p.x, -2, 1e-5);
    EXPECT_NEAR(p.y, 3, 1e-5);
    EXPECT_NEAR(p.z, 3, 1e-5);
}

TEST_F(TopWindow, ShowAndHideCommandsWalkTheTrees) {
    Make();
    OpenScene();
    ox_SCENE* scene = Scene();
    auto* a = static_cast<ox_MESH*>(scene->Meshes()->Get(0));
    auto* b = static_cast<ox_MESH*>(scene->Meshes()->Get(1));
    // b hangs below a; a loop b -> a must not send the walk round for ever.
    b->SetParent(a);
    a->SetFlags(a->Flags() | kOxNodeHasChildren);
    b->SetFlags(b->Flags() | kOxNodeHasChildren);
    // Command 1137 hides a, b below it, and marks the scene's view bounds stale.
    SendMessageW(top_, WM_COMMAND, 1137, 0);
    EXPECT_TRUE(a->Flags() & kOxNodeHidden);
    EXPECT_TRUE(b->Flags() & kOxNodeHidden);
    EXPECT_TRUE(scene->Flags() & kOxSceneViewBoundsStale);
    // Now a and b are each other's parent. Showing a's tree must stop and still show both.
    a->SetParent(b);
    object_->ShowNodeTree(a, 1);
    EXPECT_FALSE(a->Flags() & kOxNodeHidden);
    EXPECT_FALSE(b->Flags() & kOxNodeHidden);
    // The loop is undone before a's tree is hidden again, and command 1135 shows both nodes again.
    a->SetParent(nullptr);
    object_->ShowNodeTree(a, 0);
    g_views.calls.clear();
    SendMessageW(top_, WM_COMMAND, 1135, 0);
    EXPECT_FALSE(a->Flags() & kOxNodeHidden);
    EXPECT_FALSE(b->Flags() & kOxNodeHidden);
    // Command 1135 also sends command 1173 to the 3D view, and that is the only view call.
    EXPECT_EQ(g_views.calls, std::vector<std::string>{"command 1173"});
}

// Random forests, committed, then given new parents and new nodes: hiding the tree of a node hides
// exactly the listed nodes its parent links reach, and showing it again shows them, whether the
// children map finds parents by number (every listed node made by the scene) or by address (a
// listed node the scene did not make).
TEST_F(TopWindow, ShowAndHideReachWhatTheParentLinksReach) {
    Make();
    OpenScene();
    ox_SCENE* scene = Scene();
    // A fixed seed makes every run build the same forests.
    std::mt19937 random(298);
    for (const bool stranger : {false, true}) {
        SCOPED_TRACE(stranger ? "a listed node the scene did not make" : "every node made by the scene");
        std::vector<ox_NODE*> ranked;
        auto add = [&] {
            // About one node in six starts a new root; the others hang below a node made earlier,
            // so the first forest has no loop.
            ox_NODE* parent = ranked.empty() || random() % 6 == 0 ? nullptr : ranked[random() % ranked.size()];
            ox_NODE* node = scene->CreateDummy();
            node->SetParent(parent);
            node->SetFlags(node->Flags() | kOxNodeHasChildren);
            ranked.push_back(node);
        };
        for (int i = 0; i < 300; ++i)
            add();
        // The first 300 nodes are committed. The 40 added afterwards and the reparenting below
        // come after the commit.
        scene->Commit(0);
        for (int i = 0; i < 40; ++i)
            add();
        for (int i = 0; i < 30; ++i) {
            // r runs from 1 to size - 1, and the new parent comes from below r or is null one time
            // in five, so a parent always ranks earlier and no loop forms.
            const size_t r = 1 + random() % (ranked.size() - 1);
            ranked[r]->SetParent(random() % 5 == 0 ? nullptr : ranked[random() % r]);
        }
        if (stranger) {
            // This mesh is made outside the scene's node creation and has no link table. Adding it
            // to the scene's node list turns the children map to finding parents by address.
            ox_MESH* mesh = ox_MESH::Create(nullptr, nullptr);
            mesh->SetOwnerScene(scene);
            ASSERT_EQ(mesh->LinkTable(), nullptr);
            mesh->SetParent(ranked[1]);
            mesh->SetFlags(mesh->Flags() | kOxNodeHasChildren);
            scene->AllNodes()->Add(mesh);
            // The last ranked node now hangs below the mesh, so the mesh lies inside a chain
            // instead of at a leaf.
            ranked.back()->SetParent(mesh);
            ranked.push_back(mesh);
        }
        // Which way the map finds parents.
        EXPECT_EQ(OxSceneChildrenMap(scene).Table() != nullptr, !stranger);
        const ox_PTRLIST* nodes = scene->AllNodes();
        for (int k = 0; k < 8; ++k) {
            // The first two tops are the roots above ranked[0] and ranked[1]; the other six are
            // random nodes.
            ox_NODE* top = k < 2 ? ranked[static_cast<size_t>(k)] : ranked[random() % ranked.size()];
            while (k < 2 && top->Parent())
                top = top->Parent();
            // The expected set grows to a fixed point: each round scans every listed node and adds
            // those whose parent is already reached, until a round adds nothing.
            std::set<ox_NODE*> reached{top};
            for (bool grew = true; grew;) {
                grew = false;
                for (int i = 0; i < nodes->Count(); ++i)
                    if (auto* n = static_cast<ox_NODE*>(nodes->Get(i)); reached.count(n->Parent()) && reached.insert(n).second)
                        grew = true;
            }
            // Hidden must match membership of the expected set exactly: nothing reached may stay
            // shown and nothing else may be hidden.
            object_->ShowNodeTree(top, 0);
            for (int i = 0; i < nodes->Count(); ++i) {
                auto* n = static_cast<ox_NODE*>(nodes->Get(i));
                EXPECT_EQ((n->Flags() & kOxNodeHidden) != 0, reached.count(n) > 0) << i;
            }
            // Nothing was hidden before, so showing the same tree must leave every listed node
            // shown.
            object_->ShowNodeTree(top, 1);
            for (int i = 0; i < nodes->Count(); ++i)
                EXPECT_FALSE(static_cast<ox_NODE*>(nodes->Get(i))->Flags() & kOxNodeHidden) << i;
        }
        if (stranger) {
            ox_NODE* mesh = ranked.back();
            // The mesh is unlinked and removed from the list before it is deleted, so no listed
            // node keeps it as a parent.
            ranked[ranked.size() - 2]->SetParent(nullptr);
            scene->AllNodes()->RemoveAt(scene->AllNodes()->IndexOf(mesh));
            mesh->Delete(1);
        }
        // The stranger mesh is already deleted and is left out of the nodes destroyed here.
        std::vector<ox_NODE*> going(ranked.begin(), ranked.end() - (stranger ? 1 : 0));
        scene->DestroyNodes(going.data(), static_cast<int>(going.size()));
    }
}

TEST_F(TopWindow, PaintWithoutASceneShowsTheEmptyViewPicture) {
    Make();
    // The frame is shown so that the paint actually draws into the window.
    ShowWindow(frame_, SW_SHOW);
    InvalidateRect(top_, nullptr, FALSE);
    UpdateWindow(top_);
    win32test::Pixels surface = win32test::WindowSurface(top_);
    HBITMAP picture = OxEmptyViewBitmap();
    ASSERT_NE(picture, nullptr);
    BITMAP info{};
    GetObjectW(picture, sizeof info, &info);
    // The picture is narrower than the window, so the bottom-right pixel lies beside it.
    ASSERT_LT(info.bmWidth, surface.width);
    // Beside the picture the window is white; the picture itself is not all white.
    EXPECT_EQ(surface.At(surface.width - 1, surface.height - 1), RGB(255, 255, 255));
    bool drawn = false;
    // Scans the picture-sized area at the top left and stops at the first pixel that is not white.
    for (int y = 0; y < info.bmHeight && !drawn; ++y)
        for (int x = 0; x < info.bmWidth && !drawn; ++x)
            drawn = surface.At(x, y) != RGB(255, 255, 255);
    EXPECT_TRUE(drawn);
    // The font comes from the engine's small status font.
    EXPECT_EQ(Send(WM_GETFONT), reinterpret_cast<LRESULT>(OxEngineFont(OxFont::kSmallStatus)));
    // Command 5000 is not handled and answers 0; QueryCommand(1) answers 200.
    EXPECT_EQ(Send(WM_COMMAND, 5000), 0);
    EXPECT_EQ(object_->QueryCommand(1), 200);
}

TEST_F(TopWindow, TheHostsDialogs) {
    Make();
    win32test::ClearDialogLog();
    HWND owner = nullptr;
    // The scripted dialog records its parent and closes with OK, so the modal call returns.
    win32test::ScriptDialogs({[&](HWND d) {
        owner = GetParent(d);
        SendMessageW(d, WM_COMMAND, IDOK, 0);
    }});
    // The owner is passed in wparam; the dialog's parent must be that window.
    EXPECT_EQ(Send(kOxTopAbout, reinterpret_cast<WPARAM>(frame_)), 0);
    win32test::ScriptDialogs({});
    ASSERT_EQ(win32test::DialogLog().size(), 1u);
    // The dialog is made from template "#1".
    EXPECT_EQ(win32test::DialogLog()[0].templateName, "#1");
    EXPECT_EQ(owner, frame_);

    // The plug-in manager runs for its owner and answers 0.
    win32test::ClearDialogLog();
    owner = nullptr;
    win32test::ScriptDialogs({[&](HWND sheet) {
        owner = GetParent(sheet);
        // Cancel closes the sheet, so the manager returns.
        PropSheet_PressButton(sheet, PSBTN_CANCEL);
    }});
    EXPECT_EQ(Send(kOxTopPluginManager, reinterpret_cast<WPARAM>(frame_)), 0);
    win32test::ScriptDialogs({});
    ASSERT_EQ(win32test::DialogLog().size(), 1u);
    EXPECT_EQ(win32test::DialogLog()[0].caption, "Plugins manager");
    EXPECT_EQ(owner, frame_);
}

// ---- Texts ---------------------------------------------------------------------------------------

TEST_F(TopWindow, FileTypeFilters) {
    // OUT lists the extension "*x.dat", which does not appear in any filter below. HID is never
    // selected by the masks used here.
    Make("type SCN 801 scn,Scn Scene format\n"
         "type OUT 401 out,*x.dat Writer format\n"
         "type PIC 802 pic,pcx Picture format\n"
         "type HID 901 hid Hidden format\n");
    std::vector<ox_FILETYPE_RECORD*> types;
    // Asking for readers of 3D types gives "3ds" first, then an "All known files" entry with every
    // pattern, the scene type, and "All files". Only SCN is selected.
    EXPECT_EQ(OxToAnsi(BuildFileTypeFilter(true, kOxType3D | kOxTypeReads, 0, &types)),
              "3ds|All known files|*.scn;*.Scn|Scene format (*.scn;*.Scn)|*.scn;*.Scn|All files (*.*)|*.*|");
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(OxToAnsi(types[0]->formatName), "Scene format");
    // With pictures added, three types are listed, picture, scene and writer, with no "All known
    // files" entry.
    EXPECT_EQ(OxToAnsi(BuildFileTypeFilter(true, kOxType3D, kOxTypePicture, &types)),
              "3ds|Picture format (*.pic;*.pcx)|*.pic;*.pcx|Scene format (*.scn;*.Scn)|*.scn;*.Scn|"
              "Writer format (*.out)|*.out|All files (*.*)|*.*|");
    EXPECT_EQ(types.size(), 3u);
    // Without the dialog form each matched type takes a line ending in "\r\n", with no default
    // extension and no patterns column.
    EXPECT_EQ(OxToAnsi(BuildFileTypeFilter(false, kOxTypePicture, 0, nullptr)), "Picture format (*.pic;*.pcx)\r\n");
    // No picture type writes, so only "bmp" and "All files" remain, and the vector is left empty.
    EXPECT_EQ(OxToAnsi(BuildFileTypeFilter(true, kOxTypePicture | kOxTypeWrites, 0, &types)),
              "bmp|All files (*.*)|*.*|");
    EXPECT_TRUE(types.empty());
}

TEST_F(TopWindow, ErrorTextsAndStatusTexts) {
    Make();
    // With a path, "\nFile: " and the path are appended to the table's text.
    EXPECT_EQ(OxToAnsi(FormatErrorText(1, 1, u"/tmp/a.scn")), "Unable open file\nFile: /tmp/a.scn");
    // Code 10 gets no file line even though a path is given.
    EXPECT_EQ(OxToAnsi(FormatErrorText(10, 10, u"/tmp/a.scn")), "Invalid index in collection !");
    EXPECT_EQ(OxToAnsi(FormatErrorText(3, 3, u"f")), "\nFile: f");  // the table has no text 3
    // A null path gives the text alone.
    EXPECT_EQ(OxToAnsi(FormatErrorText(2, 2, nullptr)), "File I/O error!");

    // A loaded file reports its time to the status hook; the scene's texts arrive by part.
    ASSERT_EQ(Open(File("box.scn", "mesh box\n")), 1);
    // Part 0 of the status text starts with "File loaded in " after a load.
    EXPECT_EQ(OxToAnsi(OxEngineStatusText(0)).rfind("File loaded in ", 0), 0u);
    // The scene's text for part 2 reaches the status as given.
    OxShowStatus(Scene(), 2, u"Fps: 5");
    EXPECT_EQ(OxToAnsi(OxEngineStatusText(2)), "Fps: 5");
    // A part with no text answers an empty string.
    EXPECT_EQ(OxEngineStatusText(99), u"");
}

}  // namespace
