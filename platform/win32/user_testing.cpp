// Test hooks of the user-interface and graphics stand-in (win32_ui_testing.h).
#include "win32_ui_testing.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "input_internal.h"
#include "savefile.h"
#include "sysinfo_internal.h"
#include "ui_internal.h"

using namespace win32;

namespace win32test {

COLORREF Pixels::At(int x, int y) const {
    // Coordinates outside the image give CLR_INVALID. Pixels are stored row by row, width values
    // per row.
    if (x < 0 || y < 0 || x >= width || y >= height)
        return CLR_INVALID;
    return ColorrefFromRgb(rgb[static_cast<size_t>(y) * width + x]);
}

static Pixels FromSurfaceLocked(const Window& w) {
    Pixels p;
    // A window without a surface gives an empty Pixels with zero width and height.
    if (!w.surface)
        return p;
    p.width = w.surface->width;
    p.height = w.surface->height;
    p.rgb = w.surface->pixels;
    return p;
}

// Returns only the window's own surface; children are not drawn into it.
Pixels WindowSurface(HWND hwnd) {
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    return w ? FromSurfaceLocked(*w) : Pixels{};
}

// Draws the visible children of w over `out`, whose origin is w's client origin plus (ox, oy).
static void ComposeChildrenLocked(const Window& w, Pixels& out, int ox, int oy, RECT clip) {
    for (auto it = w.children.rbegin(); it != w.children.rend(); ++it) {  // bottom of the z-order first
        Window* c = FindWindowLocked(*it);
        if (!c || !(c->style & WS_VISIBLE) || !c->surface)
            continue;
        // A child's client origin is its window rectangle, relative to the parent's client area,
        // plus its insets. For example, ox 0, rect.left 10 and insets.left 2 give cx 12.
        int cx = ox + c->rect.left + c->insets.left, cy = oy + c->rect.top + c->insets.top;
        RECT area{cx, cy, cx + c->surface->width, cy + c->surface->height};
        // Only the part that falls inside the parent's visible area is copied.
        RECT vis = IntersectRects(area, clip);
        for (LONG y = vis.top; y < vis.bottom; ++y)
            for (LONG x = vis.left; x < vis.right; ++x)
                out.rgb[static_cast<size_t>(y) * out.width + x] =
                    c->surface->pixels[static_cast<size_t>(y - cy) * c->surface->width + (x - cx)];
        // The recursion passes the clipped area, so grandchildren never draw outside any ancestor.
        // A hidden child skips its whole subtree.
        ComposeChildrenLocked(*c, out, cx, cy, vis);
    }
}

Pixels Screenshot(HWND hwnd) {
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    if (!w)
        return Pixels{};
    Pixels p = FromSurfaceLocked(*w);
    // The top window's surface is the base, and children are composed over it in z-order.
    ComposeChildrenLocked(*w, p, 0, 0, RECT{0, 0, p.width, p.height});
    return p;
}

// Values are written low byte first, the byte order that BMP headers use.
static void Put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

static void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

int SaveBmp(const Pixels& pixels, const std::string& path) {
    // An empty image, or one whose pixel count does not match its size, is refused with 0 and
    // nothing is written.
    if (pixels.width <= 0 || pixels.height <= 0 ||
        pixels.rgb.size() != static_cast<size_t>(pixels.width) * pixels.height)
        return 0;
    // Each row is padded to a multiple of 4 bytes. For example, width 5 gives 15 bytes, rounded to
    // 16.
    uint32_t stride = (static_cast<uint32_t>(pixels.width) * 3 + 3) & ~3u;
    uint32_t image = stride * static_cast<uint32_t>(pixels.height);
    std::string out;
    out.reserve(54 + image);
    // BITMAPFILEHEADER, 14 bytes.
    Put16(out, 0x4D42);
    // The file size is the image plus the 54 header bytes, which are 14 for the file header and 40
    // for the info header.
    Put32(out, 54 + image);
    Put32(out, 0);
    Put32(out, 54);
    // BITMAPINFOHEADER, 40 bytes: bottom-up rows of 24 bits.
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(pixels.width));
    Put32(out, static_cast<uint32_t>(pixels.height));
    Put16(out, 1);
    Put16(out, 24);
    Put32(out, BI_RGB);
    Put32(out, image);
    Put32(out, 3780);  // 96 pixels per inch
    Put32(out, 3780);
    Put32(out, 0);
    Put32(out, 0);
    // Rows are written from the bottom up. Each pixel's low three bytes go out lowest first, the
    // order a 24-bit BMP reads as blue, green and red.
    for (int y = pixels.height - 1; y >= 0; --y) {
        const uint32_t* row = pixels.rgb.data() + static_cast<size_t>(y) * pixels.width;
        for (int x = 0; x < pixels.width; ++x) {
            out += static_cast<char>(row[x] & 0xFF);
            out += static_cast<char>((row[x] >> 8) & 0xFF);
            out += static_cast<char>((row[x] >> 16) & 0xFF);
        }
        out.append(stride - static_cast<uint32_t>(pixels.width) * 3, '\0');
    }
    // The result is whatever SaveBytes reports.
    return savefile::SaveBytes(path, out.data(), out.size(), nullptr);
}

int SaveScreenshotBmp(HWND hwnd, const std::string& path) {
    return SaveBmp(Screenshot(hwnd), path);
}

// ---- Input ---------------------------------------------------------------------------------------

void SetKeyState(int vk, bool down, bool toggled) {
    // Codes outside 0 to 255 are ignored. Bit 0x80 marks the key as down and bit 1 marks it as
    // toggled.
    if (vk < 0 || vk > 255)
        return;
    UiLock lock(UiMutex());
    InputLocked().keys[static_cast<size_t>(vk)] = static_cast<BYTE>((down ? 0x80 : 0) | (toggled ? 1 : 0));
}

void ResetKeyState() {
    UiLock lock(UiMutex());
    InputLocked().keys.fill(0);
    // The cursor position is reset together with the keys.
    InputLocked().cursor_pos = POINT{0, 0};
}

static WPARAM MouseKeysLocked() {
    const auto& k = InputLocked().keys;
    WPARAM w = 0;
    // Mouse and modifier flags come from the down bit of each key state.
    if (k[VK_LBUTTON] & 0x80) w |= MK_LBUTTON;
    if (k[VK_RBUTTON] & 0x80) w |= MK_RBUTTON;
    if (k[VK_MBUTTON] & 0x80) w |= MK_MBUTTON;
    if (k[VK_SHIFT] & 0x80) w |= MK_SHIFT;
    if (k[VK_CONTROL] & 0x80) w |= MK_CONTROL;
    return w;
}

static void TrackButtonLocked(UINT msg) {
    auto& k = InputLocked().keys;
    // Only the down bit changes; the toggle bit is kept. Double clicks count as presses, and other
    // messages change nothing.
    auto set = [&](int vk, bool down) { k[static_cast<size_t>(vk)] = static_cast<BYTE>((k[static_cast<size_t>(vk)] & 1) | (down ? 0x80 : 0)); };
    switch (msg) {
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: set(VK_LBUTTON, true); break;
    case WM_LBUTTONUP: set(VK_LBUTTON, false); break;
    case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: set(VK_RBUTTON, true); break;
    case WM_RBUTTONUP: set(VK_RBUTTON, false); break;
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: set(VK_MBUTTON, true); break;
    case WM_MBUTTONUP: set(VK_MBUTTON, false); break;
    default: break;
    }
}

HWND PostMouse(UINT msg, POINT screen, int wheel_delta) {
    HWND target = nullptr;
    bool captured = false;
    {
        UiLock lock(UiMutex());
        // Button state is updated before the message is built, so WM_LBUTTONDOWN carries
        // MK_LBUTTON and WM_LBUTTONUP does not.
        InputLocked().cursor_pos = screen;
        TrackButtonLocked(msg);
        if (msg == WM_MOUSEWHEEL) {
            // Wheel messages go to the current thread's focus window. Other messages go to a
            // capture window on any thread, or else to the window under the point.
            target = CurrentThreadLocked().focus;
        } else {
            target = CaptureOfAnyThreadLocked();
            captured = target != nullptr;
        }
    }
    if (!target && msg != WM_MOUSEWHEEL)
        target = WindowFromPoint(screen);
    if (!target)
        return nullptr;
    UiLock lock(UiMutex());
    // The target is looked up again because the lock was released while it was chosen. A target
    // without a window or thread posts nothing and returns null.
    Window* w = FindWindowLocked(target);
    ThreadState* t = w ? FindThreadLocked(w->thread) : nullptr;
    if (!t)
        return nullptr;
    WPARAM keys = MouseKeysLocked();
    MSG m{target, msg, keys, 0, TickNow(), screen};
    if (msg == WM_MOUSEWHEEL) {
        // The wheel delta goes in the high word of wParam, and lParam holds screen coordinates.
        m.wParam = MAKEWPARAM(keys, static_cast<WORD>(static_cast<SHORT>(wheel_delta)));
        m.lParam = MAKELPARAM(screen.x, screen.y);
    } else {
        POINT o = ClientOriginOnScreenLocked(*w);
        // Other messages carry client coordinates, cut to 16-bit signed values.
        m.lParam = MAKELPARAM(static_cast<WORD>(static_cast<SHORT>(screen.x - o.x)),
                              static_cast<WORD>(static_cast<SHORT>(screen.y - o.y)));
    }
    // The last flag is set only for uncaptured, non-wheel messages.
    PostLocked(*t, m, !captured && msg != WM_MOUSEWHEEL);
    return target;
}

HWND PostMouseAt(HWND hwnd, UINT msg, int x, int y, int wheel_delta) {
    POINT p{x, y};
    // x and y are client coordinates of hwnd; if they cannot be converted, nothing is posted.
    if (!ClientToScreen(hwnd, &p))
        return nullptr;
    return PostMouse(msg, p, wheel_delta);
}

HWND PostKey(UINT vk, bool down, HWND any) {
    UiLock lock(UiMutex());
    if (vk > 255)
        return nullptr;
    ThreadState* t = &CurrentThreadLocked();
    if (any) {
        Window* w = FindWindowLocked(any);
        // With a window given, the key goes to that window's thread. A handle that names no window
        // gives null.
        t = w ? FindThreadLocked(w->thread) : nullptr;
    }
    if (!t)
        return nullptr;
    auto& k = InputLocked().keys[vk];
    // The toggle bit flips only on a press from the up state, so a repeated press without a
    // release toggles once.
    if (down && !(k & 0x80))
        k ^= 1;  // toggles on each press, as Caps Lock does
    k = static_cast<BYTE>((k & 1) | (down ? 0x80 : 0));
    // The focus window takes the key, or the active window when there is none. The message is
    // posted even when both are null.
    HWND target = t->focus ? t->focus : t->active;
    // A press has a repeat count of 1. A release also sets bits 30 and 31, which mark the key as
    // previously down and in transition.
    LPARAM lp = down ? 1 : static_cast<LPARAM>(0xC0000001u);
    PostLocked(*t, MSG{target, static_cast<UINT>(down ? WM_KEYDOWN : WM_KEYUP), vk, lp, TickNow(), InputLocked().cursor_pos});
    return target;
}

bool DescribeCursor(HCURSOR cursor, CursorDescription* out) {
    UiLock lock(UiMutex());
    auto& cursors = CursorsLocked();
    // The handle value itself is the key into the cursor table. out may be null to test only
    // whether the handle exists.
    auto it = cursors.find(reinterpret_cast<uintptr_t>(cursor));
    if (it == cursors.end())
        return false;
    if (out)
        *out = CursorDescription{it->second.module, it->second.name, it->second.id};
    return true;
}

// ---- System --------------------------------------------------------------------------------------

void SetScreenSize(int width, int height) {
    UiLock lock(UiMutex());
    // Sizes below 1 are raised to 1.
    SystemLocked().screen_width = std::max(width, 1);
    SystemLocked().screen_height = std::max(height, 1);
}

void SetScreenBitsPerPixel(int bits) {
    UiLock lock(UiMutex());
    // Any depth other than 24 is stored as 32.
    SystemLocked().screen_bpp = bits == 24 ? 24 : 32;
}

static void BroadcastColorChange() {
    SendMessageW(HWND_BROADCAST, WM_SYSCOLORCHANGE, 0, 0);
}

void SetSysColor(int index, COLORREF color) {
    {
        UiLock lock(UiMutex());
        if (index < 0 || index >= kSysColorCount)
            return;
        // Only the low 24 bits are kept. The brush for that index is refreshed while the lock is
        // still held.
        SystemLocked().colors[index] = color & 0xFFFFFF;
        SysColorBrushLocked(index);
    }
    // The broadcast is sent after the lock is released, so its handlers do not run under UiMutex.
    BroadcastColorChange();
}

void ResetSysColors() {
    {
        UiLock lock(UiMutex());
        ResetSysColorsLocked();
        // Brushes are rebuilt for every index except 25, the index that GetSysColorBrush refuses.
        for (int i = 0; i < kSysColorCount; ++i)
            if (i != 25)
                SysColorBrushLocked(i);
    }
    BroadcastColorChange();
}

void SetCommonControlsVersion(DWORD major, DWORD minor) {
    UiLock lock(UiMutex());
    SystemLocked().comctl_major = major;
    SystemLocked().comctl_minor = minor;
}

void SetDisplayDevices(std::vector<DisplayDevice> devices) {
    UiLock lock(UiMutex());
    auto& list = SystemLocked().displays;
    // The list is replaced as a whole. Its order becomes the enumeration index used by
    // EnumDisplayDevices.
    list.clear();
    for (auto& d : devices)
        list.push_back(DisplayDeviceEntry{d.name, d.description, d.id, d.key, d.state});
}

}  // namespace win32test
