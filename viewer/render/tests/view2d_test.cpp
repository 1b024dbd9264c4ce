// The picture view inside a parent window: zoom steps, fitting, the wheel, channels, the scaled
// drawing against the 1:1 drawing, margins and corner marks, the notifications, loading with its
// properties, the information box and the context menu.
#include "ox_view2d.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "commctrl.h"
#include "ox_engine.h"
#include "ox_pictures.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "picture_hooks.h"
#include "scratch_dir.h"
#include "win32_testing.h"
#include "win32_ui_testing.h"

namespace fs = std::filesystem;

namespace {

// Deleter that lets a unique_ptr hold a TPicture by calling Release rather than delete; a null
// pointer is skipped, so an empty PicturePtr can be destroyed without effect.
struct PictureRelease {
    void operator()(TPicture* p) const {
        if (p)
            p->Release();
    }
};
using PicturePtr = std::unique_ptr<TPicture, PictureRelease>;

// Control id passed as the HMENU of the child view; the parent's notifications must carry it back
// as idFrom.
constexpr int kViewId = 77;
// Client size of the view; most expected origins follow from it, e.g. a 20 x 10 picture at zoom 1
// is centred at ((200 - 20) / 2, (150 - 10) / 2) = (90, 70).
constexpr int kWidth = 200, kHeight = 150;

// What the parent window heard from the view.
struct Heard {
    // Each NM_DBLCLK notification the parent receives adds one.
    int doubleClicks = 0;
    // Each NM_CUSTOMDRAW notification adds one; tests compare counts before and after an action to
    // see that one draw happened.
    int draws = 0;
    // Copied by value, because the record that lparam points at is only read during the
    // notification; tests inspect it after the paint has finished.
    ox_VIEW2DDRAW last{};
    // Low word of each WM_COMMAND wparam the parent receives, in arrival order, showing which
    // commands the view passes up.
    std::vector<int> commands;
} g_heard;

// Window procedure of the test parent; it writes into the global g_heard because a plain procedure
// has no fixture to reach.
LRESULT ParentProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NOTIFY) {
        const auto* header = reinterpret_cast<const NMHDR*>(lparam);
        // NM_DBLCLK and NM_CUSTOMDRAW are negative constants, so they are cast to match the
        // unsigned code.
        if (header->code == static_cast<UINT>(NM_DBLCLK))
            ++g_heard.doubleClicks;
        if (header->code == static_cast<UINT>(NM_CUSTOMDRAW)) {
            ++g_heard.draws;
            // The same lparam is read both as the header and as the view's draw record.
            g_heard.last = *reinterpret_cast<const ox_VIEW2DDRAW*>(lparam);
        }
        // Every WM_NOTIFY ends here without default processing.
        return 0;
    }
    // WM_COMMAND is recorded and then still goes on to DefWindowProcW.
    if (msg == WM_COMMAND)
        g_heard.commands.push_back(LOWORD(wparam));
    return DefWindowProcW(window, msg, wparam, lparam);
}

// A picture of one colour (COLORREF) at 24 or 32 bits.
PicturePtr Solid(int bits, int width, int height, COLORREF colour) {
    PicturePtr p(OxNewPicture());
    EXPECT_EQ(p->Create(bits, width, height), 1);
    // 3 bytes per pixel at 24 bits, 4 at 32; only the first three bytes of each pixel are written,
    // so the fourth byte of a 32-bit pixel keeps whatever Create left there.
    const int bytes = bits / 8;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = p->GetRow(y);
        for (int x = 0; x < width; ++x) {
            // Bytes go in blue, green, red order, so RGB(200, 100, 50) is stored as 50, 100, 200.
            row[bytes * x] = GetBValue(colour);
            row[bytes * x + 1] = GetGValue(colour);
            row[bytes * x + 2] = GetRValue(colour);
        }
    }
    return p;
}

void Pump() {
    MSG msg;
    // Dispatches every queued message of the thread without waiting, so posted mouse input has
    // been handled before the test reads the view's state.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

class View2d : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings go to a registry file inside the scratch folder, so values written by one test,
        // such as the colours or "Alternate", do not reach another.
        setenv("CORVANE_REGISTRY_FILE", dir_.File("registry").c_str(), 1);
        win32test::ForgetRegistry();
        OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\View2dTest");
        OxSetMainThread();
        // The global record outlives each test and is cleared here before any window can notify.
        g_heard = Heard{};
        win32test::ClearMenuLog();
        fs::create_directories(dir_.File("plugins"));
        fs::copy_file(TESTFMT_PLUGIN, dir_.File("plugins/t.oxd"));
        // The testfmt plugin is registered with one BMP reading type, which the loading tests
        // depend on.
        std::ofstream(dir_.File("plugins/t.txt")) << "type BMP 802 bmp B reader\n";
        const std::u16string folder = OxToWide(dir_.File("plugins"));
        ox_INITW init{};
        init.size = sizeof init;
        init.pluginFolder = folder.c_str();
        ASSERT_NE(InitVistara3D(&init), 0u);
        // Registers the view's window class; Make can only create the view after this.
        OxInstallView2d();
        WNDCLASSW cls{};
        cls.lpfnWndProc = ParentProc;
        cls.lpszClassName = u"View2dTestParent";
        // Registered per test and unregistered in TearDown, so the next SetUp can register the
        // class again.
        RegisterClassW(&cls);
        parent_ = CreateWindowExW(0, u"View2dTestParent", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                                  nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
    }
    void TearDown() override {
        // The child view is destroyed before its parent.
        if (window_)
            DestroyWindow(window_);
        DestroyWindow(parent_);
        UnregisterClassW(u"View2dTestParent", nullptr);
        // Repeated until the engine reports it is stopped, so every start is matched by a
        // shutdown.
        while (OxEngine().Started())
            DoneVistara3D();
        win32test::ForgetRegistry();
    }
    // Creates the view as a child of the parent with the fixture size and kViewId; window_ is kept
    // for Pixel, Mouse and TearDown, and null comes back if creation failed.
    VIEW_2D_WND* Make(uint32_t style = 0) {
        window_ = CreateWindowExW(0, OxWindowClassName(OxWindowClass::kView2d), u"", WS_CHILD | WS_VISIBLE | style, 0, 0,
                                  kWidth, kHeight, parent_, reinterpret_cast<HMENU>(kViewId), OxEngineModule(), nullptr);
        return window_ ? static_cast<VIEW_2D_WND*>(Ox_Window::FromHandle(window_)) : nullptr;
    }
    COLORREF Pixel(int x, int y) {
        // Forces any pending paint first, so the surface shows the latest picture, zoom and
        // channels.
        UpdateWindow(window_);
        return win32test::WindowSurface(window_).At(x, y);
    }
    void Mouse(UINT msg, int x, int y, int wheel = 0) {
        // Posts the message and pumps at once, so each call acts as a synchronous step in the
        // test.
        win32test::PostMouseAt(window_, msg, x, y, wheel);
        Pump();
    }

    ScratchDir dir_;
    ScopedPictureHooks pictureHooks_;
    HWND parent_ = nullptr;
    HWND window_ = nullptr;
};

TEST_F(View2d, ZoomStepsStopAtTheEnds) {
    VIEW_2D_WND* view = Make();
    ASSERT_NE(view, nullptr);
    PicturePtr picture = Solid(24, 20, 10, RGB(10, 20, 30));
    ASSERT_EQ(view->SetPicture(picture.get()), 1);
    // Setting the picture already shown reports 0.
    EXPECT_EQ(view->SetPicture(picture.get()), 0) << "the same picture";
    // Each row sets a zoom, steps once and expects a result: up from 1 gives 1.5, then 2; down
    // from 1 gives 2/3; stepping stops at 20 above and 0.05 below, 0.06 clamps to 0.05, and
    // direction 0 returns to 1.
    const struct {
        float from;
        int direction;
        float to;
    } kSteps[] = {{1, 1, 1.5f}, {1.5f, 1, 2}, {1, -1, 2.0f / 3.0f}, {2.0f / 3.0f, 1, 1},
                  {20, 1, 20},  {0.05f, -1, 0.05f}, {0.06f, -1, 0.05f}, {7, 0, 1}};
    for (const auto& c : kSteps) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.direction);
        view->SetZoom(c.from);
        view->ZoomStep(c.direction);
        EXPECT_FLOAT_EQ(view->GetZoom(), c.to);
    }
    // SetZoom clamps to 0.01 to 20, a lower floor than the 0.05 that stepping stops at.
    view->SetZoom(100);
    EXPECT_FLOAT_EQ(view->GetZoom(), 20);
    view->SetZoom(0.001f);
    EXPECT_FLOAT_EQ(view->GetZoom(), 0.01f);

    // Commands zoom only in an interactive view.
    view->SetZoom(1);
    // Before SetInteractive(true) the zoom command is ignored.
    SendMessageW(window_, WM_COMMAND, kOxCmdZoomIn, 0);
    EXPECT_FLOAT_EQ(view->GetZoom(), 1);
    view->SetInteractive(true);
    SendMessageW(window_, WM_COMMAND, kOxCmdZoomIn, 0);
    EXPECT_FLOAT_EQ(view->GetZoom(), 1.5f);
    SendMessageW(window_, WM_COMMAND, kOxCmdZoomActual, 0);
    EXPECT_FLOAT_EQ(view->GetZoom(), 1);
}

TEST_F(View2d, FitToWindowShrinksOrEnlargesAsAllowed) {
    VIEW_2D_WND* view = Make();
    EXPECT_EQ(view->FitToWindow(3), 0) << "no picture";
    PicturePtr small = Solid(24, 20, 10, RGB(1, 2, 3));
    view->SetPicture(small.get());
    // With only flag 1 a picture that already fits is not enlarged: 0 is returned and the zoom
    // stays at 1.
    EXPECT_EQ(view->FitToWindow(1), 0);
    EXPECT_FLOAT_EQ(view->GetZoom(), 1);
    ASSERT_EQ(view->FitToWindow(3), 1);
    // (200 - 12) / 20 beats (150 - 12) / 10.
    EXPECT_FLOAT_EQ(view->GetZoom(), 188.0f / 20);
    EXPECT_EQ(view->FitFlags(), 3);
    // Flag 0 clears the fit and puts the zoom back to 1, yet still returns 0.
    EXPECT_EQ(view->FitToWindow(0), 0);
    EXPECT_FLOAT_EQ(view->GetZoom(), 1);

    PicturePtr large = Solid(24, 1000, 500, RGB(1, 2, 3));
    view->SetPicture(large.get());
    EXPECT_EQ(view->FitFlags(), 0) << "a new picture clears the fit";
    // Flag 2 alone does not shrink a picture larger than the window.
    EXPECT_EQ(view->FitToWindow(2), 0);
    ASSERT_EQ(view->FitToWindow(1), 1);
    // (200 - 12) / 1000 = 0.188 against (150 - 12) / 500 = 0.276; the smaller wins so both sides
    // fit, and the width becomes 1000 x 0.188 = 188.
    EXPECT_FLOAT_EQ(view->GetZoom(), 0.188f);
    EXPECT_EQ(view->ImageWidth(), 188);
}

TEST_F(View2d, ScrollBarsFollowThePictureAndMoveByKeysAndDrags) {
    VIEW_2D_WND* view = Make();
    PicturePtr picture = Solid(24, 1000, 500, RGB(1, 2, 3));
    view->SetPicture(picture.get());
    ASSERT_NE(GetWindowLongW(window_, GWL_STYLE) & WS_HSCROLL, 0);
    ASSERT_NE(GetWindowLongW(window_, GWL_STYLE) & WS_VSCROLL, 0);
    float ox, oy;
    // The origin is where the picture's top-left corner lies in the client area; when scrolled to
    // the start it sits 5 pixels inside.
    view->Origin(&ox, &oy);
    EXPECT_EQ(ox, 5) << "the margin, scrolled to the start";
    EXPECT_EQ(oy, 5);
    SetFocus(window_);
    const struct {
        UINT key;
        int dx, dy;
    } kKeys[] = {{VK_RIGHT, 8, 0}, {VK_DOWN, 0, 8}, {VK_LEFT, -8, 0}, {VK_UP, 0, -8}};
    for (const auto& k : kKeys) {
        SCOPED_TRACE(k.key);
        // Each arrow key scrolls 8 pixels, so the origin moves 8 the opposite way.
        SendMessageW(window_, WM_KEYDOWN, k.key, 0);
        ox -= static_cast<float>(k.dx);
        oy -= static_cast<float>(k.dy);
        float x, y;
        view->Origin(&x, &y);
        EXPECT_EQ(x, ox);
        EXPECT_EQ(y, oy);
    }
    SendMessageW(window_, WM_KEYDOWN, VK_LEFT, 0);
    view->Origin(&ox, &oy);
    EXPECT_EQ(ox, 5) << "not before the start";
    // Page down moves by more than 100 pixels in the 150-pixel window.
    SendMessageW(window_, WM_KEYDOWN, VK_NEXT, 0);
    view->Origin(&ox, &oy);
    EXPECT_LT(oy, -100) << "a page down";

    // Over a picture that scrolls the cursor offers to move it.
    Mouse(WM_MOUSEMOVE, 100, 70);
    win32test::CursorDescription cursor;
    // The drag cursor is resource 4 of the engine module rather than a system cursor.
    ASSERT_TRUE(win32test::DescribeCursor(view->Cursor(), &cursor));
    EXPECT_EQ(cursor.id, 4);
    EXPECT_EQ(cursor.module, OxEngineModule());

    // Dragging the picture moves the bars the other way.
    view->Origin(&ox, &oy);
    // Moving the mouse by (-20, -10) moves the origin by the same amount, so the picture follows
    // the mouse.
    Mouse(WM_LBUTTONDOWN, 100, 70);
    Mouse(WM_MOUSEMOVE, 80, 60);
    Mouse(WM_LBUTTONUP, 80, 60);
    float x, y;
    view->Origin(&x, &y);
    EXPECT_EQ(x, ox - 20);
    EXPECT_EQ(y, oy - 10);

    // A picture that fits needs no bars and is centred.
    PicturePtr small = Solid(24, 20, 10, RGB(1, 2, 3));
    view->SetPicture(small.get());
    EXPECT_EQ(GetWindowLongW(window_, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL), 0);
    view->Origin(&x, &y);
    // A picture that fits is centred: (200 - 20) / 2 = 90 and (150 - 10) / 2 = 70.
    EXPECT_EQ(x, 90);
    EXPECT_EQ(y, 70);
    Mouse(WM_MOUSEMOVE, 100, 75);
    ASSERT_TRUE(win32test::DescribeCursor(view->Cursor(), &cursor));
    EXPECT_EQ(cursor.id, 32512) << "nothing to move: the arrow";
}

TEST_F(View2d, WheelZoomStaysInItsRange) {
    VIEW_2D_WND* view = Make();
    PicturePtr picture = Solid(24, 20, 10, RGB(1, 2, 3));
    view->SetPicture(picture.get());
    // One notch of 120 multiplies the zoom by 1.16; enough notches reach 20 and, downwards, 0.01,
    // below the 0.05 that ZoomStep stops at.
    SendMessageW(window_, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    EXPECT_NEAR(view->GetZoom(), 1.16f, 1e-5);
    for (int i = 0; i < 100; ++i)
        SendMessageW(window_, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    EXPECT_FLOAT_EQ(view->GetZoom(), 20);
    for (int i = 0; i < 200; ++i)
        SendMessageW(window_, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
    EXPECT_FLOAT_EQ(view->GetZoom(), 0.01f);
}

TEST_F(View2d, MarginsMarksAndChannels) {
    // Colours are written before Make so the view reads them when it is created.
    SettingsWriteInt("2d", "Bk\xD1olor", static_cast<int>(RGB(0, 255, 0)));
    SettingsWriteInt("2d", "Mark\xD1olor", static_cast<int>(RGB(255, 0, 0)));
    VIEW_2D_WND* view = Make();
    PicturePtr picture = Solid(24, 20, 10, RGB(200, 100, 50));
    view->SetPicture(picture.get());
    float ox, oy;
    view->Origin(&ox, &oy);
    ASSERT_EQ(ox, 90);
    ASSERT_EQ(oy, 70);
    const struct {
        const char* what;
        int x, y;
        // Mark pixels: the top-left mark sits one pixel outside the corner at (89, 69) and runs 11
        // pixels left to x = 79 and 10 pixels down to y = 78; (110, 80) lies one pixel past the
        // picture's last pixel (109, 79).
        COLORREF colour;
    } kPixels[] = {
        {"margin", 0, 0, RGB(0, 255, 0)},
        {"picture", 100, 75, RGB(200, 100, 50)},
        {"corner", 89, 69, RGB(255, 0, 0)},
        {"mark's left end", 79, 69, RGB(255, 0, 0)},
        {"past the mark", 78, 69, RGB(0, 255, 0)},
        {"mark's lower end", 89, 78, RGB(255, 0, 0)},
        {"bottom-right mark", 110, 80, RGB(255, 0, 0)},
    };
    for (const auto& c : kPixels) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Pixel(c.x, c.y), c.colour);
    }
    // On a 24-bit picture the alpha command returns 1 but leaves the mask at 7.
    EXPECT_EQ(view->ChannelCommand(kOxCmdChannelAlpha), 1);
    EXPECT_EQ(view->GetChannelMask(), 7) << "no alpha view of a 24-bit picture";
    view->ChannelCommand(kOxCmdChannelRed);
    // Hiding red clears mask bit 1, leaving 6, and the drawn pixel loses its red; a second command
    // restores it.
    EXPECT_EQ(view->GetChannelMask(), 6);
    EXPECT_EQ(Pixel(100, 75), RGB(0, 100, 50));
    view->ChannelCommand(kOxCmdChannelRed);
    EXPECT_EQ(Pixel(100, 75), RGB(200, 100, 50));

    PicturePtr alpha = Solid(32, 4, 4, RGB(1, 2, 3));
    view->SetPicture(alpha.get());
    view->ChannelCommand(kOxCmdChannelAlpha);
    // A 32-bit picture can show alpha alone, mask 8, and the same command switches back to 7.
    EXPECT_EQ(view->GetChannelMask(), 8);
    view->ChannelCommand(kOxCmdChannelAlpha);
    EXPECT_EQ(view->GetChannelMask(), 7);
}

TEST_F(View2d, ScaledDrawingAveragesBoxesAndKeepsColours) {
    VIEW_2D_WND* view = Make(kOxView2dNoCornerMarks);
    // A 16-bit picture is 5-5-5: its colours at 1/2 are those at 1.
    PicturePtr hicolour(OxNewPicture());
    ASSERT_EQ(hicolour->Create(16, 8, 8), 1);
    // Red 20, green 10, blue 5; the value, 0x5145, is stored low byte first.
    const uint16_t value = 20 << 10 | 10 << 5 | 5;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            hicolour->GetRow(y)[2 * x] = value & 0xFF;
            hicolour->GetRow(y)[2 * x + 1] = value >> 8;
        }
    view->SetPicture(hicolour.get());
    const COLORREF actual = Pixel(100, 75);
    // Each 5-bit value is spread to 8 bits: 20 x 255 / 31 = 164.5 gives 165, 10 gives 82, 5 gives
    // 41.
    EXPECT_EQ(actual, RGB(165, 82, 41));
    view->SetZoom(0.5f);
    EXPECT_EQ(Pixel(100, 75), actual);

    // A checker of black and white at 1/2: every 2 x 2 box holds two of each.
    PicturePtr checker = Solid(24, 4, 4, RGB(0, 0, 0));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            if ((x + y) % 2)
                std::fill_n(checker->GetRow(y) + 3 * x, 3, 255);
    view->SetPicture(checker.get());
    view->SetZoom(0.5f);
    // At 0.5 the 4 x 4 checker becomes 2 x 2; each box averages (0 + 0 + 255 + 255) / 4 = 127.5,
    // drawn as 127.
    ASSERT_EQ(view->ImageWidth(), 2);
    float ox, oy;
    view->Origin(&ox, &oy);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(Pixel(static_cast<int>(ox) + x, static_cast<int>(oy) + y), RGB(127, 127, 127)) << x << "," << y;

    // A tall picture goes out in bands: every visible row of every band is in its place.
    PicturePtr rows = Solid(24, 60, 400, RGB(0, 0, 0));
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 60; ++x)
            rows->GetRow(y)[3 * x + 2] = static_cast<uint8_t>(y / 2);  // red = row from the top / 2
    view->SetPicture(rows.get());
    view->SetZoom(0.5f);
    view->Origin(&ox, &oy);
    // The comma operator runs UpdateWindow before the surface is captured.
    const auto surface = (UpdateWindow(window_), win32test::WindowSurface(window_));
    int checked = 0;
    for (int y = std::max(0, static_cast<int>(oy)); y < surface.height && y < static_cast<int>(oy) + 200; ++y, ++checked)
        ASSERT_EQ(surface.At(static_cast<int>(ox) + 10, y), RGB(y - static_cast<int>(oy), 0, 0)) << y;
    // More than 64 drawn rows must have been checked.
    EXPECT_GT(checked, 64);
}

TEST_F(View2d, NotificationsCarryOriginAndZoom) {
    VIEW_2D_WND* view = Make();
    PicturePtr picture = Solid(24, 20, 10, RGB(1, 2, 3));
    view->SetPicture(picture.get());
    view->SetZoom(2);
    // Reading a pixel only forces a paint, which sends NM_CUSTOMDRAW.
    Pixel(0, 0);
    ASSERT_GT(g_heard.draws, 0);
    EXPECT_EQ(g_heard.last.hdr.hwndFrom, window_);
    EXPECT_EQ(g_heard.last.hdr.idFrom, static_cast<UINT_PTR>(kViewId));
    EXPECT_EQ(g_heard.last.view, static_cast<void*>(view));
    EXPECT_NE(g_heard.last.dc, nullptr);
    EXPECT_EQ(g_heard.last.originX, 80);  // (200 - 40) / 2
    EXPECT_EQ(g_heard.last.originY, 65);  // (150 - 20) / 2
    EXPECT_EQ(g_heard.last.zoomX, 2);
    EXPECT_EQ(g_heard.last.zoomY, 2);

    HDC dc = CreateCompatibleDC(nullptr);
    const int before = g_heard.draws;
    // Drawing into a memory DC through WM_PRINT also sends exactly one notification, with a
    // rectangle as wide as the 200-pixel client.
    SendMessageW(window_, WM_PRINT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    EXPECT_EQ(g_heard.draws, before + 1);
    EXPECT_EQ(g_heard.last.rect.right, kWidth);
    DeleteDC(dc);

    SendMessageW(window_, WM_LBUTTONDBLCLK, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(g_heard.doubleClicks, 1);
}

TEST_F(View2d, FreeModeDragsThePictureAndTellsTheOffsets) {
    // Written before Make, so the view starts in free mode.
    SettingsWriteInt("2d", "Alternate", 1);
    VIEW_2D_WND* view = Make();
    view->SetInteractive(true);
    PicturePtr picture = Solid(24, 20, 10, RGB(1, 2, 3));
    ASSERT_EQ(picture->SaveFileW(OxToWide(dir_.File("p.bmp")).c_str(), &kOxBmpType, -1), 1);
    ASSERT_EQ(view->LoadPicture(OxToWide(dir_.File("p.bmp")).c_str(), nullptr), 1);
    ASSERT_TRUE(view->FreeMode());
    Mouse(WM_LBUTTONDOWN, 95, 72);
    // A drag of (10, 5) moves the origin from the centred (90, 70) to (100, 75); the next
    // notification reports the same.
    Mouse(WM_MOUSEMOVE, 105, 77);
    Mouse(WM_LBUTTONUP, 105, 77);
    float ox, oy;
    view->Origin(&ox, &oy);
    EXPECT_EQ(ox, 100);
    EXPECT_EQ(oy, 75);
    Pixel(0, 0);
    EXPECT_EQ(g_heard.last.originX, 100);
    EXPECT_EQ(g_heard.last.originY, 75);

    // A right drag upwards zooms about the pressed point.
    Mouse(WM_RBUTTONDOWN, 105, 80);
    Mouse(WM_MOUSEMOVE, 105, 60);
    Mouse(WM_RBUTTONUP, 105, 60);
    // Pressed 5 pixels right of the origin at zoom 1, so the origin moves to keep origin + 5 x
    // zoom at 105.
    EXPECT_NEAR(view->GetZoom(), 1.1f, 1e-5);
    view->Origin(&ox, &oy);
    EXPECT_NEAR(ox + 5 * view->GetZoom(), 105, 1e-3) << "the pressed point stays under the mouse";
    EXPECT_TRUE(win32test::MenuLog().empty()) << "a drag opens no menu";

    // A larger window moves the picture by half the growth, or fits it again once fitted.
    view->Origin(&ox, &oy);
    SetWindowPos(window_, nullptr, 0, 0, kWidth + 20, kHeight + 10, SWP_NOMOVE | SWP_NOZORDER);
    float x, y;
    view->Origin(&x, &y);
    // Growing the window by (20, 10) shifts the origin by half, (10, 5).
    EXPECT_FLOAT_EQ(x, ox + 10);
    EXPECT_FLOAT_EQ(y, oy + 5);
    ASSERT_EQ(view->FitToWindow(3), 1);
    SetWindowPos(window_, nullptr, 0, 0, kWidth + 40, kHeight + 10, SWP_NOMOVE | SWP_NOZORDER);
    // Width (240 - 12) / 20 = 11.4 beats height (160 - 12) / 10 = 14.8, and the picture is centred
    // in 240 pixels.
    EXPECT_FLOAT_EQ(view->GetZoom(), 228.0f / 20) << "fitted to the new width";
    view->Origin(&x, &y);
    EXPECT_FLOAT_EQ(x, static_cast<float>((kWidth + 40 - view->ImageWidth()) / 2));
}

TEST_F(View2d, LoadingFillsThePropertiesAndAFailedLoadLeavesItGrey) {
    VIEW_2D_WND* view = Make();
    PicturePtr picture = Solid(24, 20, 10, RGB(1, 2, 3));
    const std::u16string path = OxToWide(dir_.File("p.bmp"));
    ASSERT_EQ(picture->SaveFileW(path.c_str(), &kOxBmpType, -1), 1);
    ASSERT_EQ(view->LoadPicture(path.c_str(), nullptr), 1);
    const auto properties = OxPictureProperties(view->GetPicture());
    std::vector<std::string> keys;
    for (const auto& p : properties)
        keys.push_back(OxToAnsi(p.first));
    ASSERT_GE(keys.size(), 6u);
    // The first four keys come in this fixed order; index 1 holds the width and index 3 the colour
    // depth.
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
              (std::vector<std::string>{"File Size", "Width", "Height", "Color"}));
    EXPECT_EQ(OxToAnsi(properties[1].second), "20");
    EXPECT_EQ(OxToAnsi(properties[3].second), "TrueColor (24 bit)");
    EXPECT_NE(std::find(keys.begin(), keys.end(), "Mem Size"), keys.end());
    EXPECT_EQ(keys.back(), "Loaded in");

    EXPECT_EQ(view->ShowInfo(), 1);
    const auto boxes = win32test::MessageBoxLog();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().caption, "Map Info");
    // The box text must begin with the file's location and then its bit depth, separated by tabs
    // and CR LF.
    const std::string expected = "Location:\t\t" + dir_.File("p.bmp") + "\r\nBits Depth:\tTrue Color\r\n";
    EXPECT_EQ(boxes.back().text.substr(0, expected.size()), expected);
    EXPECT_EQ(boxes.back().style & MB_ICONINFORMATION, static_cast<UINT>(MB_ICONINFORMATION));

    std::ofstream(dir_.File("junk.bmp")) << "not a picture";
    // After a failed load the view holds no picture, paints the button-shadow colour and has no
    // information to show.
    EXPECT_NE(view->LoadPicture(OxToWide(dir_.File("junk.bmp")).c_str(), nullptr), 1);
    EXPECT_EQ(view->GetPicture(), nullptr);
    EXPECT_EQ(Pixel(100, 75), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(view->ShowInfo(), 0);
}

TEST_F(View2d, ContextMenuZoomsTheView) {
    VIEW_2D_WND* view = Make();
    view->SetInteractive(true);
    PicturePtr picture = Solid(24, 20, 10, RGB(1, 2, 3));
    view->SetPicture(picture.get());
    win32test::ClearMenuLog();
    // The scripted menu picks zoom in as soon as the right click opens the menu.
    win32test::ScriptMenu({{win32test::MenuAction::kChoose, kOxCmdZoomIn}});
    Mouse(WM_RBUTTONDOWN, 100, 75);
    Mouse(WM_RBUTTONUP, 100, 75);
    const auto menus = win32test::MenuLog();
    ASSERT_EQ(menus.size(), 1u);
    std::vector<UINT> ids;
    for (const auto& item : menus[0].items)
        if (item.id)
            ids.push_back(item.id);
    EXPECT_EQ(ids, (std::vector<UINT>{250, 251, 1291, 1289, 1130}));
    EXPECT_EQ(menus[0].items[0].text, "Zoom In\tNumPad +");
    EXPECT_FLOAT_EQ(view->GetZoom(), 1.5f);

    win32test::ScriptMenu({{win32test::MenuAction::kChoose, kOxCmdOptions}});
    Mouse(WM_RBUTTONDOWN, 2, 2);
    Mouse(WM_RBUTTONUP, 2, 2);
    // Only the options command reaches the parent; the zoom-in chosen earlier was handled by the
    // view itself.
    EXPECT_EQ(g_heard.commands, (std::vector<int>{kOxCmdOptions})) << "the options go to the parent";
}

}  // namespace
