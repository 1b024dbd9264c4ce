// State shared by the user-interface and graphics parts of the stand-in.
//
// One mutex (UiMutex) guards every table below. Public functions take it once; helpers named
// ...Locked expect it held. It is never held while a window procedure, hook, timer procedure or
// enumeration callback runs, so those may call back into any function. Pointers into the tables
// are not kept across such a call: the window may be gone afterwards, so code looks its handle up
// again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "region_internal.h"
#include "text_internal.h"
#include "windows.h"

namespace win32 {

std::mutex& UiMutex();
using UiLock = std::unique_lock<std::mutex>;

// Handle values are never reused, so a stale handle is simply not found. The low four bits tell
// the kind; values stay above 0xFFFF so that they never look like integer ids or atoms. Window
// handles carry the process id in their upper 32 bits.
enum class HandleKind : uintptr_t { kWindow = 1, kMenu = 2, kGdi = 3, kDc = 4, kCursor = 5, kHook = 6, kGlobal = 7 };
uintptr_t NewHandleValue(HandleKind kind);

/// Milliseconds on the monotonic clock (the same base as the kernel tick count).
DWORD TickNow();
/// Process-wide ids of our threads, as GetCurrentThreadId gives them.
DWORD CurrentThreadIdLocked();

// ---- Pixels --------------------------------------------------------------------------------------

/// A view of pixel rows: 1 bit (most significant bit first, colours from palette[0..1]), 24 bits
/// (blue, green, red) or 32 bits (blue, green, red, unused). Rows go down from `top` by `step`
/// bytes (negative for bottom-up memory).
struct Canvas {
    uint8_t* top = nullptr;
    ptrdiff_t step = 0;
    int width = 0;
    int height = 0;
    int bpp = 32;
    uint32_t palette[2] = {0x000000, 0xFFFFFF};  // 0xRRGGBB of 1-bit pixels 0 and 1

    bool Valid() const { return top != nullptr && width > 0 && height > 0; }
    uint8_t* Row(int y) const { return top + step * y; }
    /// 0xRRGGBB of a pixel inside the canvas.
    uint32_t Get(int x, int y) const;
    void Put(int x, int y, uint32_t rgb) const;
    /// The 1-bit palette index nearest to a colour (for 1-bit canvases).
    int NearestIndex(uint32_t rgb) const;
};

/// 0xRRGGBB from a COLORREF and back.
inline uint32_t RgbFromColorref(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }
inline COLORREF ColorrefFromRgb(uint32_t v) { return ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16); }

/// What a window draws into: its client area, 32 bits per pixel, top-down. Replaced (keeping the
/// overlapping pixels) when the client size changes; device contexts hold a reference.
struct Surface {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB
    Canvas View();
};
std::shared_ptr<Surface> MakeSurface(int width, int height, uint32_t fill, const Surface* keep);

/// The back end that would show surfaces on a display; none is installed in this stand-in, and every
/// call site tolerates its absence.
class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;
    virtual void SurfaceChanged(HWND hwnd, const RECT& client_rect) = 0;
    virtual void WindowDestroyed(HWND hwnd) = 0;
};
DisplayBackend* CurrentDisplayBackend();

// ---- Windows -------------------------------------------------------------------------------------

struct WindowClass {
    ATOM atom = 0;
    std::u16string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    bool unicode = true;
    int cls_extra = 0;
    int wnd_extra = 0;
    HINSTANCE module = nullptr;
    HICON icon = nullptr;
    HICON icon_small = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    std::u16string menu_name;
    UINT_PTR menu_id = 0;  // when the menu name was an integer id
    std::vector<uint8_t> extra;
    int windows = 0;  // live windows of the class
};

struct ScrollBarState {
    int min = 0;
    int max = 0;
    UINT page = 0;
    int pos = 0;
    int track = 0;
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> cls;
    WNDPROC proc = nullptr;
    bool unicode = true;
    DWORD style = 0;
    DWORD ex_style = 0;
    HWND parent = nullptr;  // children only
    HWND owner = nullptr;   // top-level windows only
    std::vector<HWND> children;  // z-order, top first
    RECT rect{};  // window rectangle in the parent's client coordinates (screen for top-level)
    std::u16string text;
    UINT_PTR id = 0;  // control id of a child
    HMENU menu = nullptr;  // menu bar of a top-level window
    HINSTANCE module = nullptr;
    std::vector<uint8_t> extra;
    LONG_PTR user_data = 0;
    DWORD thread = 0;
    Region update;
    bool erase_pending = false;
    bool destroying = false;
    bool sized_once = false;
    std::shared_ptr<Surface> surface;
    HDC own_dc = nullptr;  // CS_OWNDC
    ScrollBarState scroll[2];
    RECT insets{};  // non-client frame as of the last frame change (left, top, right, bottom)
    HICON icon_big = nullptr;    // WM_SETICON
    HICON icon_small = nullptr;
};

/// Extra bytes of a class or window are limited to this many.
constexpr int kMaxExtraBytes = 65536;
/// Class names as the calls take them: text, or an atom given as an integer ("#<atom>").
std::u16string ClassNameArg(const char16_t* name);
std::u16string ClassNameArg(const char* name);
/// A class registered for the module, else a global (or module-less) one of that name.
std::shared_ptr<WindowClass> FindClassLocked(const std::u16string& name, HINSTANCE module);

std::map<uintptr_t, std::unique_ptr<Window>>& Windows();
/// The desktop: parent of every top-level window; its children are the top-level z-order.
Window& DesktopLocked();
Window* FindWindowLocked(HWND hwnd);
/// Non-client insets of a window rectangle (left, top, right, bottom) for a style.
RECT NonClientInsets(DWORD style, DWORD ex_style, bool menu);
/// Client rectangle of a window relative to its window rectangle's top-left corner.
RECT ClientRectInWindowLocked(const Window& w);
/// Offset of the client origin in screen coordinates.
POINT ClientOriginOnScreenLocked(const Window& w);
bool IsVisibleLocked(const Window& w);
/// Replaces the surface when the client size changed.
void SyncSurfaceLocked(Window& w);
/// Adds to the update region (client coordinates, clipped to the client area) and wakes the
/// window's thread.
void InvalidateLocked(Window& w, const Region& region, bool erase);
/// Calls the window procedure (outside the lock), converting text messages between the widths of the
/// caller and the procedure.
LRESULT DeliverMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, bool from_unicode);
/// Whether the message the calling thread's procedure handles came as ANSI (an A call, or the
/// dispatch of a message retrieved with one): the standard controls read and write texts in it.
bool MessageIsAnsi();
/// SendMessage for both widths.
LRESULT SendMessageInternal(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, bool unicode);
/// Flags of WINDOWPOS that tell DefWindowProc whether the client area kept its size or place.
constexpr UINT kSwpNoClientSize = 0x0800, kSwpNoClientMove = 0x1000;
/// Asks a resizable top-level window for its tracking limits (WM_GETMINMAXINFO) and clamps a size.
void ClampToMinMax(HWND hwnd, int& cx, int& cy);
/// Destroys the windows a thread leaves behind when it ends.
void DestroyThreadWindows(DWORD thread);

/// Names of classes and registered messages compare without regard to case.
bool EqualNoCase(const std::u16string& a, const std::u16string& b);
/// CopyTruncated into a caller's buffer of `size` units (nothing for a null buffer or a size below
/// 1); returns the units copied.
inline int CopyOut(std::u16string_view text, char16_t* buffer, int size) {
    return (buffer && size > 0) ? static_cast<int>(CopyTruncated(text, buffer, static_cast<size_t>(size))) : 0;
}
inline int CopyOut(std::string_view text, char* buffer, int size) {
    return (buffer && size > 0) ? static_cast<int>(CopyTruncated(text, buffer, static_cast<size_t>(size))) : 0;
}
/// Text arguments that may be integer ids (below 0x10000): null pointer for ids.
inline bool IsIntResource(const void* p) { return (reinterpret_cast<uintptr_t>(p) >> 16) == 0; }

/// Builds a menu from a standard or extended menu template of at most `size` bytes; null when it
/// is malformed.
HMENU MenuFromTemplate(const void* tmpl, size_t size);

// ---- Threads and queues --------------------------------------------------------------------------

struct SentMessage {
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
    bool unicode = true;
    LRESULT result = 0;
    bool done = false;
    bool abandoned = false;
    DWORD sender = 0;
};

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT period = 0;
    TIMERPROC proc = nullptr;
    DWORD due = 0;
};

struct Hook {
    HHOOK handle = nullptr;
    int kind = 0;
    HOOKPROC proc = nullptr;
};

struct PostedMessage {
    MSG msg{};
    bool mouse_input = false;  // gets WM_SETCURSOR when it is retrieved
};

struct ThreadState {
    DWORD id = 0;
    bool alive = true;
    std::condition_variable wake;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::deque<PostedMessage> posted;
    bool quit = false;
    int quit_code = 0;
    std::vector<Timer> timers;
    std::vector<Hook> hooks;
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
    int in_send = 0;
    DWORD msg_time = 0;
    DWORD msg_pos = 0;
};

/// The calling thread's state, created on first use.
ThreadState& CurrentThreadLocked();
/// A live thread's state, or null.
ThreadState* FindThreadLocked(DWORD id);
/// Posts a message for a window or thread (already validated) and wakes the thread.
void PostLocked(ThreadState& t, const MSG& msg, bool mouse_input = false);
void RemoveTimersOfWindowLocked(ThreadState& t, HWND hwnd);
/// Handles messages sent to this thread by others. Takes and returns the lock held.
void ProcessSentMessages(UiLock& lock);
/// Wakes every thread (after something that may produce a message, such as invalidation).
void WakeThreadLocked(DWORD thread);

// ---- GDI -----------------------------------------------------------------------------------------

struct BitmapData {
    int width = 0;
    int height = 0;
    int bpp = 32;
    ptrdiff_t stride = 0;  // bytes per row in memory
    bool bottom_up = false;
    bool dib = false;  // a DIB section: the caller has the bits
    uint8_t* bits = nullptr;  // first row in memory
    std::unique_ptr<uint8_t[]> storage;
    BITMAPINFOHEADER header{};  // DIB sections: as created
    DWORD masks[3] = {0, 0, 0};
    uint32_t palette[2] = {0x000000, 0xFFFFFF};
    HDC selected_in = nullptr;
    Canvas View() const;
};
/// A zeroed bitmap; null when the size is out of range or memory cannot be had.
std::shared_ptr<BitmapData> MakeBitmap(int width, int height, int bpp, bool bottom_up, int row_align);

struct FontData {
    LOGFONTW log{};
    int scale = 1;
    bool bold = false;
};

struct GdiObject {
    DWORD type = 0;  // OBJ_*
    bool stock = false;
    bool delete_pending = false;
    int selected = 0;  // DCs holding it
    // brushes and pens
    UINT style = 0;
    COLORREF color = 0;
    int width = 1;
    std::shared_ptr<BitmapData> pattern;  // pattern brushes (own copy)
    ULONG_PTR hatch = 0;
    // bitmaps
    std::shared_ptr<BitmapData> bitmap;
    // fonts
    FontData font;
    // regions
    Region region;
};

GdiObject* FindGdiLocked(HGDIOBJ h);
HGDIOBJ AddGdiObjectLocked(std::unique_ptr<GdiObject> obj);
HGDIOBJ StockObjectLocked(int index);
/// Selection counts: an object selected into a DC is not deleted until every DC let it go.
void HoldSelectionLocked(HGDIOBJ h);
void ReleaseSelectionLocked(HGDIOBJ h);
/// A shared solid brush for a system colour index (created on first use).
HBRUSH SysColorBrushLocked(int index);
DWORD SysColorLocked(int index);

enum class DcKind { kWindow, kScreen, kMemory };

struct Dc {
    HDC handle = nullptr;
    DcKind kind = DcKind::kMemory;
    HWND hwnd = nullptr;
    bool own = false;  // a CS_OWNDC window's DC: ReleaseDC keeps it
    bool painting = false;
    Region paint;  // the update region handed out by BeginPaint (client coordinates)
    HGDIOBJ bitmap = nullptr;
    HGDIOBJ brush = nullptr;
    HGDIOBJ pen = nullptr;
    HGDIOBJ font = nullptr;
    COLORREF text_color = 0x000000;
    COLORREF bk_color = 0xFFFFFF;
    int bk_mode = OPAQUE;
    int stretch_mode = BLACKONWHITE;
    UINT text_align = TA_LEFT | TA_TOP;
    POINT pos{0, 0};
    POINT viewport_org{0, 0};
    POINT window_org{0, 0};
    POINT brush_org{0, 0};
    bool has_clip = false;
    Region clip;  // device coordinates
};

Dc* FindDcLocked(HDC h);
HDC CreateDcLocked(DcKind kind, HWND hwnd);
void DeleteDcLocked(HDC h);

/// Everything a drawing call needs, resolved under the lock: the canvas, the clip rectangles in
/// device coordinates, and a reference that keeps the pixels alive.
struct Target {
    Canvas canvas;
    Region clip;
    std::shared_ptr<void> keep;
    HWND hwnd = nullptr;
};
bool ResolveTargetLocked(Dc& dc, Target& out);
/// The DC of a handle and what it draws into; false when either is missing.
bool ResolveDcLocked(HDC hdc, Dc*& dc, Target& out);
/// Logical to device coordinates.
inline POINT ToDevice(const Dc& dc, int x, int y) {
    return POINT{x - dc.window_org.x + dc.viewport_org.x, y - dc.window_org.y + dc.viewport_org.y};
}
/// Tells a display back end (if any) that the pixels of a DC's window changed.
void NoteDrawnLocked(const Target& t, const RECT& device_rect);

/// Fills a rectangle (device coordinates) with a brush under a raster operation of the pattern
/// and destination only (PATCOPY, PATINVERT, DSTINVERT, BLACKNESS, WHITENESS...).
void PatFillLocked(Dc& dc, const Target& t, const RECT& r, HGDIOBJ brush, DWORD rop);

// ---- Fonts ---------------------------------------------------------------------------------------

struct FontMetrics {
    int height, ascent, descent, advance, internal_leading;
};
FontMetrics MetricsOf(const FontData& f);
/// Width in pixels of a run of text (no tab expansion).
int TextWidth(const FontData& f, const char16_t* text, size_t n);
/// Draws a run with its top-left corner at (x, y) in device coordinates; underline_at is the index
/// of a character to underline (prefix), or -1.
void DrawTextRunLocked(const Target& t, const FontData& f, int x, int y, const char16_t* text,
                       size_t n, uint32_t rgb, int underline_at);
const FontData& FontOfDcLocked(const Dc& dc);

}  // namespace win32
