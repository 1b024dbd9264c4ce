// Device contexts: creation, attributes, coordinates, clipping and what they draw into.
#include "ui_internal.h"

#include <algorithm>
#include <utility>

#include "sysinfo_internal.h"

namespace win32 {

namespace {

// Maps each handle value to its DC. The map is allocated once and never freed. The callers shown
// here hold the UI mutex while using it.
std::map<uintptr_t, std::unique_ptr<Dc>>& Dcs() {
    static auto* dcs = new std::map<uintptr_t, std::unique_ptr<Dc>>;
    return *dcs;
}

// The screen's own pixels, made when something first draws on the screen DC.
std::shared_ptr<Surface>& ScreenSurfaceLocked() {
    static auto* screen = new std::shared_ptr<Surface>;
    // The surface is rebuilt whenever the screen size changes. MakeSurface keeps the old pixels in
    // the overlapping top-left area and fills the rest with the COLOR_BACKGROUND system colour.
    int w = SystemLocked().screen_width, h = SystemLocked().screen_height;
    if (!*screen || (*screen)->width != w || (*screen)->height != h)
        *screen = MakeSurface(w, h, SysColorLocked(COLOR_BACKGROUND), screen->get());
    return *screen;
}

HGDIOBJ DefaultBitmapLocked() {
    // A single stock 1×1 monochrome bitmap, made on the first call and reused as the starting
    // bitmap of every memory DC.
    static HGDIOBJ bitmap = [] {
        auto o = std::make_unique<GdiObject>();
        o->type = OBJ_BITMAP;
        o->stock = true;
        o->bitmap = MakeBitmap(1, 1, 1, false, 2);
        return AddGdiObjectLocked(std::move(o));
    }();
    return bitmap;
}

// Runs fn on the DC under the UI mutex, or returns fail when the handle is not a known DC. The
// attribute getters and setters below share it.
template <typename T, typename F>
T WithDc(HDC hdc, T fail, F fn) {
    UiLock lock(UiMutex());
    Dc* dc = FindDcLocked(hdc);
    return dc ? fn(*dc) : fail;
}

}  // namespace

// ---- Surfaces ------------------------------------------------------------------------------------

Canvas Surface::View() {
    Canvas c;
    c.top = reinterpret_cast<uint8_t*>(pixels.data());
    // Surface pixels are 32 bpp, top-down and unpadded, so each row is width × 4 bytes.
    c.step = static_cast<ptrdiff_t>(width) * 4;
    c.width = width;
    c.height = height;
    c.bpp = 32;
    return c;
}

// Negative sizes become 0. With keep, the overlapping area is copied row by row: keep of 100×50
// into 80×60 copies 80×50, and rows 50 to 59 keep the fill colour.
std::shared_ptr<Surface> MakeSurface(int width, int height, uint32_t fill, const Surface* keep) {
    auto s = std::make_shared<Surface>();
    s->width = std::max(width, 0);
    s->height = std::max(height, 0);
    s->pixels.assign(static_cast<size_t>(s->width) * s->height, fill);
    if (keep) {
        int w = std::min(s->width, keep->width), h = std::min(s->height, keep->height);
        for (int y = 0; y < h; ++y)
            std::copy_n(keep->pixels.begin() + static_cast<ptrdiff_t>(y) * keep->width, w,
                        s->pixels.begin() + static_cast<ptrdiff_t>(y) * s->width);
    }
    return s;
}

// ---- DCs -----------------------------------------------------------------------------------------

Dc* FindDcLocked(HDC h) {
    auto it = Dcs().find(reinterpret_cast<uintptr_t>(h));
    return it == Dcs().end() ? nullptr : it->second.get();
}

HDC CreateDcLocked(DcKind kind, HWND hwnd) {
    auto dc = std::make_unique<Dc>();
    dc->handle = reinterpret_cast<HDC>(NewHandleValue(HandleKind::kDc));
    dc->kind = kind;
    dc->hwnd = hwnd;
    // The own flag is set only when the window's class has CS_OWNDC and the window has no own DC
    // yet.
    if (Window* w = FindWindowLocked(hwnd); w && w->own_dc == nullptr && w->cls && (w->cls->style & CS_OWNDC))
        dc->own = true;
    dc->brush = StockObjectLocked(WHITE_BRUSH);
    dc->pen = StockObjectLocked(BLACK_PEN);
    dc->font = StockObjectLocked(SYSTEM_FONT);
    if (kind == DcKind::kMemory)
        dc->bitmap = DefaultBitmapLocked();
    // Each of the four starting selections is held here. DeleteDcLocked releases the same four
    // slots, so the counts balance.
    for (HGDIOBJ h : {dc->brush, dc->pen, dc->font, dc->bitmap})
        HoldSelectionLocked(h);
    if (GdiObject* b = FindGdiLocked(dc->bitmap))
        b->bitmap->selected_in = dc->handle;
    HDC h = dc->handle;
    Dcs()[reinterpret_cast<uintptr_t>(h)] = std::move(dc);
    return h;
}

void DeleteDcLocked(HDC h) {
    Dc* dc = FindDcLocked(h);
    if (!dc)
        return;
    // An unknown handle is ignored. The current selections are released before the DC is erased.
    for (HGDIOBJ o : {dc->brush, dc->pen, dc->font, dc->bitmap})
        ReleaseSelectionLocked(o);
    Dcs().erase(reinterpret_cast<uintptr_t>(h));
}

// Picks the pixels for the DC's kind. keep holds shared ownership, so the pixels outlive any
// change made while drawing. It fails when the window has no surface, when a memory DC has no
// bitmap, or when the canvas is invalid.
bool ResolveTargetLocked(Dc& dc, Target& out) {
    out = Target{};
    switch (dc.kind) {
    case DcKind::kWindow: {
        Window* w = FindWindowLocked(dc.hwnd);
        if (!w || !w->surface)
            return false;
        out.canvas = w->surface->View();
        out.keep = w->surface;
        out.hwnd = dc.hwnd;
        break;
    }
    case DcKind::kScreen: {
        auto& s = ScreenSurfaceLocked();
        out.canvas = s->View();
        out.keep = s;
        break;
    }
    case DcKind::kMemory: {
        GdiObject* b = FindGdiLocked(dc.bitmap);
        if (!b || !b->bitmap)
            return false;
        out.canvas = b->bitmap->View();
        out.keep = b->bitmap;
        break;
    }
    }
    if (!out.canvas.Valid())
        return false;
    // The clip starts as the whole canvas, then is narrowed by the paint rect while painting and
    // by any selected clip. For example, a 100×80 canvas with paint (10,10,50,50) and clip
    // (0,0,30,100) gives (10,10,30,50).
    out.clip.Set(RECT{0, 0, out.canvas.width, out.canvas.height});
    if (dc.painting)
        out.clip.Intersect(dc.paint);
    if (dc.has_clip)
        out.clip.Intersect(dc.clip);
    return true;
}

bool ResolveDcLocked(HDC hdc, Dc*& dc, Target& out) {
    dc = FindDcLocked(hdc);
    return dc && ResolveTargetLocked(*dc, out);
}

void NoteDrawnLocked(const Target& t, const RECT& device_rect) {
    // Only window targets have an hwnd. Drawing on the screen or into a memory DC notifies no
    // backend.
    if (!t.hwnd)
        return;
    if (DisplayBackend* b = CurrentDisplayBackend())
        b->SurfaceChanged(t.hwnd, device_rect);
}

}  // namespace win32

using namespace win32;

// A null hdc is allowed, but a non-null one must be a known DC. The new memory DC is tied to no
// window.
HDC CreateCompatibleDC(HDC hdc) {
    UiLock lock(UiMutex());
    if (hdc && !FindDcLocked(hdc))
        return nullptr;
    return CreateDcLocked(DcKind::kMemory, nullptr);
}

BOOL DeleteDC(HDC hdc) {
    UiLock lock(UiMutex());
    Dc* dc = FindDcLocked(hdc);
    // Only memory DCs are deleted here. Window and screen DCs return FALSE.
    if (!dc || dc->kind != DcKind::kMemory)
        return FALSE;
    DeleteDcLocked(hdc);
    return TRUE;
}

// Returns the object that was previously in the same slot. Objects pending deletion are refused. A
// bitmap can go only into a memory DC. A region is copied into the clip rather than selected, and
// its type is returned cast to a handle.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
    UiLock lock(UiMutex());
    Dc* dc = FindDcLocked(hdc);
    GdiObject* o = FindGdiLocked(obj);
    if (!dc || !o || o->delete_pending)
        return nullptr;
    HGDIOBJ* slot = nullptr;
    switch (o->type) {
    case OBJ_BRUSH: slot = &dc->brush; break;
    case OBJ_PEN: slot = &dc->pen; break;
    case OBJ_FONT: slot = &dc->font; break;
    case OBJ_BITMAP:
        if (dc->kind != DcKind::kMemory)
            return nullptr;
        if (o->bitmap->selected_in && o->bitmap->selected_in != hdc)
            return nullptr;  // a bitmap lives in one DC at a time
        slot = &dc->bitmap;
        break;
    case OBJ_REGION:
        dc->clip = o->region;
        dc->has_clip = true;
        return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(dc->clip.Type()));
    default:
        return nullptr;
    }
    HGDIOBJ old = *slot;
    // Reselecting the current object returns early, so its selection is not held a second time.
    if (old == obj)
        return old;
    *slot = obj;
    HoldSelectionLocked(obj);
    if (o->type == OBJ_BITMAP) {
        o->bitmap->selected_in = hdc;
        dc->has_clip = false;  // a new bitmap drops the clip region, as a fresh surface
    }
    ReleaseSelectionLocked(old);
    return old;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    return WithDc(hdc, HGDIOBJ{}, [&](Dc& dc) -> HGDIOBJ {
        switch (type) {
        case OBJ_BRUSH: return dc.brush;
        case OBJ_PEN: return dc.pen;
        case OBJ_FONT: return dc.font;
        case OBJ_BITMAP: return dc.bitmap;
        default: return nullptr;
        }
    });
}

int GetDeviceCaps(HDC hdc, int index) {
    UiLock lock(UiMutex());
    if (!FindDcLocked(hdc))
        return 0;
    const SystemState& s = SystemLocked();
    switch (index) {
    case TECHNOLOGY: return DT_RASDISPLAY;
    // For example, a screen width of 1920 gives 1920 × 254 / 960 = 508 millimetres.
    case HORZSIZE: return s.screen_width * 254 / 960;  // millimetres at 96 pixels per inch
    case VERTSIZE: return s.screen_height * 254 / 960;
    case HORZRES: return s.screen_width;
    case VERTRES: return s.screen_height;
    case BITSPIXEL: return s.screen_bpp;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case RASTERCAPS: return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case SIZEPALETTE: return 0;
    case COLORRES: return 24;
    default: return 0;
    }
}

BOOL GdiFlush() {
    return TRUE;
}

// ---- Attributes ----------------------------------------------------------------------------------

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    // Colours are masked to their low 24 bits, which drops the high byte. The previous value is
    // returned.
    return WithDc(hdc, CLR_INVALID, [&](Dc& dc) { return std::exchange(dc.text_color, color & 0xFFFFFF); });
}
COLORREF GetTextColor(HDC hdc) {
    return WithDc(hdc, CLR_INVALID, [&](Dc& dc) { return dc.text_color; });
}
COLORREF SetBkColor(HDC hdc, COLORREF color) {
    return WithDc(hdc, CLR_INVALID, [&](Dc& dc) { return std::exchange(dc.bk_color, color & 0xFFFFFF); });
}
COLORREF GetBkColor(HDC hdc) {
    return WithDc(hdc, CLR_INVALID, [&](Dc& dc) { return dc.bk_color; });
}
int SetBkMode(HDC hdc, int mode) {
    // Modes other than TRANSPARENT and OPAQUE are refused with 0 before the DC is looked up.
    if (mode != TRANSPARENT && mode != OPAQUE)
        return 0;
    return WithDc(hdc, 0, [&](Dc& dc) { return std::exchange(dc.bk_mode, mode); });
}
int GetBkMode(HDC hdc) {
    return WithDc(hdc, 0, [&](Dc& dc) { return dc.bk_mode; });
}
int SetStretchBltMode(HDC hdc, int mode) {
    if (mode < BLACKONWHITE || mode > HALFTONE)
        return 0;
    return WithDc(hdc, 0, [&](Dc& dc) { return std::exchange(dc.stretch_mode, mode); });
}
int GetStretchBltMode(HDC hdc) {
    return WithDc(hdc, 0, [&](Dc& dc) { return dc.stretch_mode; });
}
UINT SetTextAlign(HDC hdc, UINT align) {
    return WithDc(hdc, GDI_ERROR, [&](Dc& dc) { return std::exchange(dc.text_align, align); });
}
UINT GetTextAlign(HDC hdc) {
    return WithDc(hdc, GDI_ERROR, [&](Dc& dc) { return dc.text_align; });
}

// Shared by the origin and position setters. old receives the value before the change, and
// relative adds the offset: a viewport origin of (5,5) offset by (2,-1) becomes (7,4).
static BOOL SetPoint(HDC hdc, POINT Dc::*field, int x, int y, LPPOINT old, bool relative) {
    return WithDc(hdc, FALSE, [&](Dc& dc) {
        POINT& p = dc.*field;
        if (old)
            *old = p;
        p = relative ? POINT{p.x + x, p.y + y} : POINT{x, y};
        return TRUE;
    });
}

static BOOL GetPoint(HDC hdc, POINT Dc::*field, LPPOINT out) {
    return WithDc(hdc, FALSE, [&](Dc& dc) {
        // A null out makes the call fail, even for a valid DC.
        if (!out)
            return FALSE;
        *out = dc.*field;
        return TRUE;
    });
}

BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) {
    return SetPoint(hdc, &Dc::viewport_org, x, y, old, false);
}
BOOL GetViewportOrgEx(HDC hdc, LPPOINT org) {
    return GetPoint(hdc, &Dc::viewport_org, org);
}
BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, LPPOINT old) {
    return SetPoint(hdc, &Dc::viewport_org, dx, dy, old, true);
}
BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT old) {
    return SetPoint(hdc, &Dc::window_org, x, y, old, false);
}
BOOL GetWindowOrgEx(HDC hdc, LPPOINT org) {
    return GetPoint(hdc, &Dc::window_org, org);
}
BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT old) {
    return SetPoint(hdc, &Dc::brush_org, x, y, old, false);
}
BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT old) {
    return SetPoint(hdc, &Dc::pos, x, y, old, false);
}
BOOL GetCurrentPositionEx(HDC hdc, LPPOINT pos) {
    return GetPoint(hdc, &Dc::pos, pos);
}

// ---- Clipping ------------------------------------------------------------------------------------

int SelectClipRgn(HDC hdc, HRGN rgn) {
    UiLock lock(UiMutex());
    Dc* dc = FindDcLocked(hdc);
    if (!dc)
        return RGN_ERROR;
    // A null region removes the clip entirely.
    if (!rgn) {
        dc->has_clip = false;
        dc->clip.Clear();
        return SIMPLEREGION;
    }
    GdiObject* o = FindGdiLocked(rgn);
    if (!o || o->type != OBJ_REGION)
        return RGN_ERROR;
    // The region is copied, so later changes to the region object do not reach the DC.
    dc->clip = o->region;
    dc->has_clip = true;
    return dc->clip.Type();
}

// The clip region as a region even when none is set (the whole target).
static Region& EffectiveClipLocked(Dc& dc) {
    // Turns an unset clip into a rect covering the whole target, or an empty rect when the target
    // cannot be resolved. has_clip then stays set, so later changes narrow from that rect.
    if (!dc.has_clip) {
        Target t;
        dc.clip.Set(ResolveTargetLocked(dc, t) ? RECT{0, 0, t.canvas.width, t.canvas.height} : RECT{0, 0, 0, 0});
        dc.has_clip = true;
    }
    return dc.clip;
}

// Both corners are mapped to device coordinates and then ordered, so left and top are the minimum
// even when the mapping flips an axis.
static RECT DeviceRect(const Dc& dc, int left, int top, int right, int bottom) {
    POINT a = ToDevice(dc, left, top), b = ToDevice(dc, right, bottom);
    return RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// The rect is given in logical coordinates and applied in device coordinates. It is subtracted
// from the clip when exclude is set and intersected otherwise. The resulting region type is
// returned.
static int ChangeClip(HDC hdc, int left, int top, int right, int bottom, bool exclude) {
    UiLock lock(UiMutex());
    Dc* dc = FindDcLocked(hdc);
    if (!dc)
        return RGN_ERROR;
    Region& clip = EffectiveClipLocked(*dc);
    RECT r = DeviceRect(*dc, left, top, right, bottom);
    if (exclude)
        clip.Subtract(r);
    else
        clip.Intersect(r);
    return clip.Type();
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
    return ChangeClip(hdc, left, top, right, bottom, false);
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
    return ChangeClip(hdc, left, top, right, bottom, true);
}

int GetClipBox(HDC hdc, LPRECT box) {
    UiLock lock(UiMutex());
    Dc* dc = FindDcLocked(hdc);
    Target t;
    if (!dc || !box || !ResolveTargetLocked(*dc, t))
        return RGN_ERROR;
    // The box is the bounds of the effective clip (canvas, paint rect and clip region), shifted
    // back by where logical (0,0) lands. For example, bounds (10,10,50,50) with the origin at
    // device (5,5) give (5,5,45,45).
    RECT b = t.clip.Bounds();
    POINT o = ToDevice(*dc, 0, 0);
    OffsetRect(&b, -o.x, -o.y);
    *box = b;
    return t.clip.Type();
}
