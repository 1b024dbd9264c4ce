/*
 * Tests window painting, GDI drawing and text measuring by drawing through the Win32 calls and
 * reading the results back as pixels or rectangles. Fixture registers a class with a white
 * background brush, creates a visible popup (64 by 48 unless a size is given) and pumps the queue
 * so the first paint is finished before the test runs; its destructor destroys the window and
 * unregisters the class. PaintLogProc appends each WM_PAINT's rcPaint to g_paints, which tests
 * clear right before the step they check. Pixels are read back through win32test::WindowSurface,
 * one window's own surface, and win32test::Screenshot, which shows children drawn over their
 * parent.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "windows.h"
#include "win32_testing.h"

namespace {

// COLORREF values, compared directly with what Pixels::At and GetPixel return.
constexpr COLORREF kWhite = RGB(255, 255, 255), kBlack = RGB(0, 0, 0), kRed = RGB(255, 0, 0);

// Global because a window procedure gets no test context; only PaintLogProc writes it and only
// tests clear it.
std::vector<RECT> g_paints;

// BeginPaint fills rcPaint with the bounds of the update area and EndPaint validates it, so each
// pending paint adds exactly one rectangle.
LRESULT PaintLogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        g_paints.push_back(ps.rcPaint);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

struct Fixture {
    // The default 64 by 48 size is what the tests expect when they check a whole-window paint or a
    // surface width.
    Fixture(const char16_t* cls, WNDPROC proc, int w = 64, int h = 48) : cls(cls) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.lpszClassName = cls;
        // With a white background every pixel nothing draws on reads back as kWhite, which the
        // pixel tests rely on.
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        RegisterClassW(&wc);
        hwnd = CreateWindowExW(0, cls, u"", WS_POPUP | WS_VISIBLE, 0, 0, w, h, nullptr, nullptr, nullptr, nullptr);
        // Pumping here lets the creation paint run before the test, so later paints come only from
        // the test's own steps.
        Pump();
    }
    ~Fixture() {
        DestroyWindow(hwnd);
        UnregisterClassW(cls, nullptr);
    }
    // PeekMessageW with PM_REMOVE returns false once nothing is pending, so Pump returns instead
    // of waiting.
    static void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    const char16_t* cls;
    HWND hwnd;
};

std::string TempDir(const std::string& test) {
    // The process id in the name keeps concurrent runs from sharing a folder.
    auto dir = std::filesystem::temp_directory_path() / ("win32_" + test + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir.string();
}

TEST(Paint, InvalidatedRectangleGivesOnePaintOfThatRectangle) {
    Fixture f(u"PaintLog", PaintLogProc);
    // The creation paint already ran in the constructor; clearing and pumping again checks that
    // nothing is still pending.
    g_paints.clear();
    Fixture::Pump();
    EXPECT_TRUE(g_paints.empty());
    RECT r{10, 20, 30, 40};
    InvalidateRect(f.hwnd, &r, FALSE);
    // Invalidating the same rectangle twice merges into one update area, so the pump must give one
    // paint, not two.
    InvalidateRect(f.hwnd, &r, FALSE);
    Fixture::Pump();
    ASSERT_EQ(1u, g_paints.size());
    EXPECT_TRUE(EqualRect(&r, &g_paints[0]));

    // Validated parts are not painted; hidden windows are not painted at all.
    g_paints.clear();
    InvalidateRect(f.hwnd, nullptr, FALSE);
    // ValidateRect with nullptr clears the whole update area the line before created.
    ValidateRect(f.hwnd, nullptr);
    Fixture::Pump();
    EXPECT_TRUE(g_paints.empty());
    ShowWindow(f.hwnd, SW_HIDE);
    InvalidateRect(f.hwnd, &r, FALSE);
    Fixture::Pump();
    EXPECT_TRUE(g_paints.empty());
    ShowWindow(f.hwnd, SW_SHOWNA);  // shown again: painted whole
    Fixture::Pump();
    ASSERT_EQ(1u, g_paints.size());
    // The whole client area is repainted, so the rectangle reaches the 64 by 48 size.
    EXPECT_EQ(64, g_paints[0].right);
    EXPECT_EQ(48, g_paints[0].bottom);
}

TEST(Paint, UpdateRegionKeepsSeparateRectangles) {
    Fixture f(u"RegionLog", PaintLogProc);
    RECT a{0, 0, 10, 10}, b{20, 20, 30, 30}, c{10, 0, 20, 10};
    InvalidateRect(f.hwnd, &a, FALSE);
    InvalidateRect(f.hwnd, &b, FALSE);
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    // Two disjoint rectangles make a complex region whose data holds exactly two rectangles after
    // the header.
    EXPECT_EQ(COMPLEXREGION, GetUpdateRgn(f.hwnd, rgn, FALSE));
    EXPECT_EQ(sizeof(RGNDATAHEADER) + 2 * sizeof(RECT), GetRegionData(rgn, 0, nullptr));
    InvalidateRect(f.hwnd, &c, FALSE);  // joins a into one band
    // The buffer leaves room for two more rectangles than the last size, since the region is read
    // again after c was added.
    std::vector<char> buf(GetRegionData(rgn, 0, nullptr) + 2 * sizeof(RECT));
    GetUpdateRgn(f.hwnd, rgn, FALSE);
    auto* data = reinterpret_cast<RGNDATA*>(buf.data());
    ASSERT_NE(0u, GetRegionData(rgn, static_cast<DWORD>(buf.size()), data));
    ASSERT_EQ(2u, data->rdh.nCount);
    auto* rects = reinterpret_cast<RECT*>(data->Buffer);
    // After c joins a, the band from y 0 to 10 is one rectangle from x 0 to 20, and b follows as
    // the second starting at x 20.
    EXPECT_EQ((RECT{0, 0, 20, 10}.right), rects[0].right);
    EXPECT_EQ(20, rects[1].left);
    DeleteObject(rgn);
}

TEST(Gdi, FillLineAndStretchedDibGiveExactPixels) {
    Fixture f(u"DrawTest", DefWindowProcW);
    HDC dc = GetDC(f.hwnd);
    RECT fill{0, 0, 10, 10};
    HBRUSH red = CreateSolidBrush(kRed);
    // FillRect excludes the right and bottom edges, so pixels 0 to 9 turn red and column and row
    // 10 stay white.
    FillRect(dc, &fill, red);
    MoveToEx(dc, 0, 20, nullptr);
    LineTo(dc, 5, 20);
    // A 2 x 2 bottom-up DIB: bottom row blue, green; top row red, white.
    struct {
        BITMAPINFOHEADER h;
    } info{{sizeof(BITMAPINFOHEADER), 2, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0}};
    // Each row is 2 pixels of 3 bytes in blue, green, red order, padded from 6 to 8 bytes to a
    // 4-byte boundary.
    const uint8_t bits[] = {255, 0, 0, 0, 255, 0, 0, 0,      // bottom row: blue, green, padding
                            0, 0, 255, 255, 255, 255, 0, 0};  // top row: red, white, padding
    // The 2 by 2 source is stretched to 4 by 4 at x 20, and the call returns the 4 scan lines
    // drawn.
    EXPECT_EQ(4, StretchDIBits(dc, 20, 0, 4, 4, 0, 0, 2, 2, bits, reinterpret_cast<BITMAPINFO*>(&info),
                               DIB_RGB_COLORS, SRCCOPY));
    ReleaseDC(f.hwnd, dc);
    DeleteObject(red);

    win32test::Pixels p = win32test::WindowSurface(f.hwnd);
    ASSERT_EQ(64, p.width);
    EXPECT_EQ(kRed, p.At(0, 0));
    EXPECT_EQ(kRed, p.At(9, 9));
    EXPECT_EQ(kWhite, p.At(10, 9));
    EXPECT_EQ(kWhite, p.At(9, 10));
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(kBlack, p.At(x, 20)) << x;
    EXPECT_EQ(kWhite, p.At(5, 20));  // the end point is not drawn
    // Each source pixel covers 2 by 2 destination pixels; the source's top row, red and white,
    // lands on rows 0 and 1.
    const COLORREF expected[4][4] = {
        {kRed, kRed, kWhite, kWhite},
        {kRed, kRed, kWhite, kWhite},
        {RGB(0, 0, 255), RGB(0, 0, 255), RGB(0, 255, 0), RGB(0, 255, 0)},
        {RGB(0, 0, 255), RGB(0, 0, 255), RGB(0, 255, 0), RGB(0, 255, 0)},
    };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(expected[y][x], p.At(20 + x, y)) << x << "," << y;
    EXPECT_EQ(kWhite, p.At(24, 0));
    EXPECT_EQ(kWhite, p.At(20, 4));

    // The same surface as a BMP reads back with the same pixels in ImageMagick.
    std::string dir = TempDir("bmp");
    std::string bmp = dir + "/shot.bmp", raw = dir + "/shot.rgb";
    // SaveScreenshotBmp returns 1 here once the file is written.
    ASSERT_EQ(1, win32test::SaveScreenshotBmp(f.hwnd, bmp));
    // Debian's ImageMagick, by its full path: another "convert" may come first on PATH.
    const char* convert = "/usr/bin/convert";
    if (!std::filesystem::exists(convert))
        GTEST_SKIP() << "ImageMagick is not installed";
    // Single quotes keep the shell from splitting the paths; the output is raw 8-bit RGB triples,
    // row by row from the top.
    std::string cmd = std::string(convert) + " '" + bmp + "' -depth 8 'rgb:" + raw + "'";
    ASSERT_EQ(0, std::system(cmd.c_str()));
    std::ifstream in(raw, std::ios::binary);
    std::vector<unsigned char> rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // width times height times 3 bytes is exactly one triple per pixel, so a short or padded file
    // fails here before any pixel is compared.
    ASSERT_EQ(static_cast<size_t>(p.width) * p.height * 3, rgb.size());
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            size_t i = (static_cast<size_t>(y) * p.width + x) * 3;
            ASSERT_EQ(p.At(x, y), RGB(rgb[i], rgb[i + 1], rgb[i + 2])) << x << "," << y;
        }
    std::filesystem::remove_all(dir);
}

TEST(Gdi, DibSectionsExposeTheirRowsAsLaidOut) {
    struct Case {
        const char* what;
        WORD bpp;
        LONG height;  // negative: top-down
    } cases[] = {{"24-bit bottom-up", 24, 3}, {"24-bit top-down", 24, -3}, {"32-bit bottom-up", 32, 3},
                 {"32-bit top-down", 32, -3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), 5, c.height, 1, c.bpp, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HBITMAP bmp = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(nullptr, bmp);
        ASSERT_NE(nullptr, bits);
        DIBSECTION ds{};
        EXPECT_EQ(static_cast<int>(sizeof(DIBSECTION)), GetObjectW(bmp, sizeof ds, &ds));
        EXPECT_EQ(c.bpp, ds.dsBm.bmBitsPixel);
        // bmHeight is always the positive row count, while biHeight keeps the sign that marks
        // top-down.
        EXPECT_EQ(3, ds.dsBm.bmHeight);
        EXPECT_EQ(c.height, ds.dsBmih.biHeight);
        EXPECT_EQ(bits, ds.dsBm.bmBits);
        LONG stride = ds.dsBm.bmWidthBytes;
        // Rows are padded to 4 bytes: 5 pixels at 3 bytes is 15, rounded to 16; at 4 bytes it is
        // 20 already.
        EXPECT_EQ(c.bpp == 24 ? 16 : 20, stride);
        BITMAP plain{};
        EXPECT_EQ(static_cast<int>(sizeof(BITMAP)), GetObjectW(bmp, sizeof plain, &plain));

        HDC mem = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(mem, bmp);
        RECT top_row{0, 0, 5, 1};
        HBRUSH red = CreateSolidBrush(kRed);
        FillRect(mem, &top_row, red);
        int bytes = c.bpp / 8;
        // In a bottom-up DIB the top row is the last in memory, at 2 * stride for 3 rows; top-down
        // it is at offset 0.
        const uint8_t* top = static_cast<uint8_t*>(bits) + (c.height > 0 ? 2 * stride : 0);
        // Pixel bytes are blue, green, red, so red sits at index 2 and blue at index 0.
        EXPECT_EQ(255, top[2]);  // red in the third byte
        EXPECT_EQ(0, top[0]);
        // The fifth pixel starts at 4 * bytes, so its red byte is 4 * bytes + 2.
        EXPECT_EQ(255, top[4 * bytes + 2]);
        const uint8_t* other = static_cast<uint8_t*>(bits) + (c.height > 0 ? 0 : 2 * stride);
        EXPECT_EQ(0, other[2]);
        EXPECT_EQ(kRed, GetPixel(mem, 4, 0));
        // x 5 lies past the 5-pixel width, so GetPixel reports CLR_INVALID.
        EXPECT_EQ(CLR_INVALID, GetPixel(mem, 5, 0));
        EXPECT_FALSE(DeleteObject(bmp));  // still selected
        SelectObject(mem, old);
        DeleteDC(mem);
        DeleteObject(red);
        EXPECT_TRUE(DeleteObject(bmp));
    }
}

TEST(Gdi, PatternBrushesAndRasterOperations) {
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP target = CreateCompatibleBitmap(screen, 8, 8);
    SelectObject(mem, target);
    // A monochrome checker pattern: 0 bits take the text colour, 1 bits the background colour.
    const WORD rows[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
    HBITMAP mono = CreateBitmap(8, 8, 1, 1, rows);
    HBRUSH pattern = CreatePatternBrush(mono);
    DeleteObject(mono);  // the brush keeps its own copy
    SetTextColor(mem, RGB(1, 2, 3));
    SetBkColor(mem, RGB(200, 100, 50));
    SelectObject(mem, pattern);
    EXPECT_TRUE(PatBlt(mem, 0, 0, 8, 8, PATCOPY));
    EXPECT_EQ(RGB(1, 2, 3), GetPixel(mem, 0, 0));
    EXPECT_EQ(RGB(200, 100, 50), GetPixel(mem, 1, 0));
    EXPECT_EQ(RGB(200, 100, 50), GetPixel(mem, 0, 1));
    EXPECT_TRUE(PatBlt(mem, 0, 0, 8, 8, DSTINVERT));
    // DSTINVERT turns each channel c into 255 - c, so RGB(1, 2, 3) becomes RGB(254, 253, 252).
    EXPECT_EQ(RGB(254, 253, 252), GetPixel(mem, 0, 0));
    EXPECT_TRUE(PatBlt(mem, 2, 2, 2, 2, BLACKNESS));
    EXPECT_EQ(kBlack, GetPixel(mem, 3, 3));
    // (4, 4) lies outside the 2 by 2 black block at (2, 2) and keeps its inverted text colour.
    EXPECT_EQ(RGB(254, 253, 252), GetPixel(mem, 4, 4));

    // Colour to monochrome: the source DC's background colour becomes white.
    HDC mask_dc = CreateCompatibleDC(mem);
    HBITMAP mask = CreateBitmap(8, 8, 1, 1, nullptr);
    SelectObject(mask_dc, mask);
    // Pixels equal to the source background become white and all others black, so the inverted
    // text colour is chosen as the background.
    SetBkColor(mem, RGB(254, 253, 252));
    BitBlt(mask_dc, 0, 0, 8, 8, mem, 0, 0, SRCCOPY);
    // (0, 0) holds the inverted text colour, so it turns white; (1, 0), inverted background, and
    // (3, 3), black, turn black.
    EXPECT_EQ(kWhite, GetPixel(mask_dc, 0, 0));
    EXPECT_EQ(kBlack, GetPixel(mask_dc, 1, 0));
    EXPECT_EQ(kBlack, GetPixel(mask_dc, 3, 3));

    EXPECT_EQ(32, GetDeviceCaps(screen, BITSPIXEL));
    // The depth changes what the screen DC reports and what compatible bitmaps get; it is set back
    // to 32 so later tests see the usual depth.
    win32test::SetScreenBitsPerPixel(24);
    EXPECT_EQ(24, GetDeviceCaps(screen, BITSPIXEL));
    HBITMAP deep = CreateCompatibleBitmap(screen, 2, 2);
    BITMAP bm{};
    GetObjectW(deep, sizeof bm, &bm);
    EXPECT_EQ(24, bm.bmBitsPixel);
    win32test::SetScreenBitsPerPixel(32);

    DeleteDC(mask_dc);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    // Objects are deleted only after their DCs, since an object still selected into a DC cannot be
    // deleted.
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(target), static_cast<HGDIOBJ>(pattern), static_cast<HGDIOBJ>(mask),
                      static_cast<HGDIOBJ>(deep)})
        EXPECT_TRUE(DeleteObject(o));
}

LRESULT PrintParentProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PRINTCLIENT) {
        RECT r;
        GetClientRect(hwnd, &r);
        // A system colour index plus 1 passed as a brush fills with that system colour.
        FillRect(reinterpret_cast<HDC>(wp), &r, reinterpret_cast<HBRUSH>(COLOR_BTNSHADOW + 1));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST(Paint, PrintClientDrawsAParentIntoAnotherDcAtAnOffset) {
    Fixture f(u"PrintParent", PrintParentProc);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 16, 16);
    SelectObject(mem, bmp);
    // The viewport origin of -4, -4 shifts drawing so the parent's point (4, 4) lands on the
    // bitmap's (0, 0).
    SetViewportOrgEx(mem, -4, -4, nullptr);  // the control sits at (4, 4) in its parent
    SendMessageW(f.hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT | PRF_ERASEBKGND);
    // Resetting the origin lets GetPixel's coordinates mean bitmap pixels again.
    SetViewportOrgEx(mem, 0, 0, nullptr);
    EXPECT_EQ(GetSysColor(COLOR_BTNSHADOW), GetPixel(mem, 0, 0));
    // The parent's client area covers the whole 16 by 16 bitmap even after the offset, so the far
    // corner is filled too.
    EXPECT_EQ(GetSysColor(COLOR_BTNSHADOW), GetPixel(mem, 15, 15));
    DeleteDC(mem);
    DeleteObject(bmp);
    ReleaseDC(nullptr, screen);
}

TEST(Paint, ScreenshotShowsChildrenOverTheParent) {
    Fixture f(u"ShotParent", DefWindowProcW);
    // The child at (8, 4), 10 by 10, covers x 8 to 17 and y 4 to 13, so x 18 is back on the
    // parent.
    HWND child = CreateWindowExW(0, u"ShotParent", u"", WS_CHILD | WS_VISIBLE, 8, 4, 10, 10, f.hwnd, nullptr,
                                 nullptr, nullptr);
    Fixture::Pump();
    HDC dc = GetDC(child);
    RECT all{0, 0, 10, 10};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(child, dc);
    win32test::Pixels shot = win32test::Screenshot(f.hwnd);
    EXPECT_EQ(kBlack, shot.At(8, 4));
    EXPECT_EQ(kBlack, shot.At(17, 13));
    EXPECT_EQ(kWhite, shot.At(18, 13));
    EXPECT_EQ(kWhite, win32test::WindowSurface(f.hwnd).At(8, 4));  // the parent's own pixels
}

TEST(Paint, ScrollWindowMovesPixelsAndInvalidatesTheUncoveredStrip) {
    // The clear before the fixture empties what earlier tests left; the one after drops this
    // window's creation paint.
    g_paints.clear();
    Fixture f(u"ScrollTest", PaintLogProc, 20, 20);
    g_paints.clear();
    HDC dc = GetDC(f.hwnd);
    SetPixel(dc, 5, 5, kRed);
    ReleaseDC(f.hwnd, dc);
    // Scrolling 3 pixels right moves the red pixel from x 5 to 8 and leaves the strip from x 0 to
    // 3 to be repainted.
    ScrollWindow(f.hwnd, 3, 0, nullptr, nullptr);
    EXPECT_EQ(kRed, win32test::WindowSurface(f.hwnd).At(8, 5));
    RECT update;
    ASSERT_TRUE(GetUpdateRect(f.hwnd, &update, FALSE));
    EXPECT_EQ(0, update.left);
    EXPECT_EQ(3, update.right);
    EXPECT_EQ(20, update.bottom);
}

// ---- Text ----------------------------------------------------------------------------------------

TEST(Text, DrawTextMeasuresTheSameEveryTimeAndTextOutStaysInside) {
    Fixture f(u"TextTest", DefWindowProcW, 80, 40);
    HDC dc = GetDC(f.hwnd);
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    // A rectangle of zero size with DT_CALCRECT grows right and down to the measured text, keeping
    // its top-left at (5, 6).
    RECT first{5, 6, 5, 6};
    int height = DrawTextW(dc, u"Hello", -1, &first, DT_CALCRECT | DT_SINGLELINE);
    // Repeated measurements, in both widths, must match the first exactly.
    for (int i = 0; i < 3; ++i) {
        RECT again{5, 6, 5, 6};
        EXPECT_EQ(height, DrawTextA(dc, "Hello", -1, &again, DT_CALCRECT | DT_SINGLELINE));
        EXPECT_TRUE(EqualRect(&first, &again));
    }
    EXPECT_GT(first.right, first.left);
    EXPECT_EQ(first.bottom - first.top, height);
    SIZE extent;
    GetTextExtentPoint32W(dc, u"Hello", 5, &extent);
    EXPECT_EQ(first.right - first.left, extent.cx);
    EXPECT_EQ(height, extent.cy);

    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kBlack);
    EXPECT_TRUE(TextOutW(dc, 5, 6, u"Hello", 5));
    ReleaseDC(f.hwnd, dc);
    win32test::Pixels p = win32test::WindowSurface(f.hwnd);
    int inked = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            // Any pixel that is no longer white must lie inside the rectangle DrawTextW measured.
            bool inside = x >= first.left && x < first.right && y >= first.top && y < first.bottom;
            if (p.At(x, y) != kWhite) {
                ++inked;
                EXPECT_TRUE(inside) << x << "," << y;
            }
        }
    // More than 20 inked pixels shows the text was drawn at all, not just kept inside.
    EXPECT_GT(inked, 20);
}

TEST(Text, DrawTextLinesTabsPrefixesAndAlignment) {
    HDC dc = GetDC(nullptr);
    TEXTMETRICW tm;
    ASSERT_TRUE(GetTextMetricsW(dc, &tm));
    SelectObject(dc, GetStockObject(ANSI_VAR_FONT));
    GetTextMetricsW(dc, &tm);
    // The expected sizes are multiples of w, so every character in these cases must measure
    // tmAveCharWidth.
    const int w = tm.tmAveCharWidth, h = tm.tmHeight;
    struct Case {
        const char16_t* text;
        UINT format;
        LONG width, height;
    } cases[] = {
        {u"ab", DT_SINGLELINE, 2 * w, h},
        {u"ab\r\ncde\nf", 0, 3 * w, 3 * h},
        {u"a\tb", DT_EXPANDTABS, 8 * w + w, h},
        {u"&File", 0, 4 * w, h},
        {u"a&&b", 0, 3 * w, h},
        {u"&File", DT_NOPREFIX, 5 * w, h},
        {u"two words", DT_WORDBREAK, 5 * w, 2 * h},  // wrapped at a width of 6 characters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        // The 6-character width makes DT_WORDBREAK put "two" and "words" on separate lines, so the
        // result is 5 * w wide and 2 * h high.
        RECT r{0, 0, 6 * w, 0};
        DrawTextW(dc, c.text, -1, &r, c.format | DT_CALCRECT);
        EXPECT_EQ(c.width, r.right);
        EXPECT_EQ(c.height, r.bottom);
    }
    RECT box{0, 0, 100, 50};
    // The return value is the text's bottom: a top offset of (50 - h) / 2 plus h, so a 16-pixel
    // font gives 17 + 16 = 33.
    EXPECT_EQ((50 - h) / 2 + h, DrawTextW(dc, u"x", -1, &box, DT_SINGLELINE | DT_VCENTER | DT_CENTER));
    ReleaseDC(nullptr, dc);
}

TEST(Text, FontSizesScaleTheFaceAndBoldWidens) {
    HDC dc = GetDC(nullptr);
    struct Case {
        LONG height;
        int weight;
        LONG cell, advance;
    } cases[] = {{-11, FW_NORMAL, 12, 6}, {12, FW_NORMAL, 12, 6}, {16, FW_BOLD, 12, 7},
                 {24, FW_NORMAL, 24, 12}, {-20, FW_BOLD, 24, 14}, {0, FW_NORMAL, 12, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        HFONT font = CreateFontW(c.height, 0, 0, 0, c.weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
        HGDIOBJ old = SelectObject(dc, font);
        SIZE s;
        GetTextExtentPoint32A(dc, "abcd", 4, &s);
        EXPECT_EQ(c.cell, s.cy);
        EXPECT_EQ(4 * c.advance, s.cx);
        SelectObject(dc, old);
        DeleteObject(font);
    }
    LOGFONTW lf{};
    HFONT font = CreateFontW(14, 0, 0, 0, FW_BOLD, 0, 1, 0, OEM_CHARSET, 0, 0, 0, FF_SWISS, u"Tahoma");
    // GetObjectW returns the LOGFONTW as created, with the face name and the underline flag kept.
    EXPECT_EQ(static_cast<int>(sizeof lf), GetObjectW(font, sizeof lf, &lf));
    EXPECT_EQ(std::u16string(u"Tahoma"), lf.lfFaceName);
    EXPECT_EQ(1, lf.lfUnderline);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
}

}  // namespace
