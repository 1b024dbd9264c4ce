// Drawing: raster operations, block transfers, DIB transfers, pattern fills, pixels and lines.
#include "gdi_internal.h"

#include <algorithm>
#include <functional>

namespace win32 {

// Common operation codes return at once; any other code is worked out below from its truth table,
// on all 24 colour bits together.
uint32_t ApplyRop3(uint8_t rop, uint32_t p, uint32_t s, uint32_t d) {
    switch (rop) {
    case 0xCC: return s;
    case 0xF0: return p;
    case 0x00: return 0;
    case 0xFF: return 0xFFFFFF;
    case 0x66: return s ^ d;
    case 0x88: return s & d;
    case 0xEE: return s | d;
    case 0x5A: return p ^ d;
    case 0x55: return ~d & 0xFFFFFF;
    default: break;
    }
    // Truth table: bit i of the operation is the result for pattern (i & 4), source (i & 2) and
    // destination (i & 1).
    uint32_t r = 0;
    // Each set bit of the code adds one combination of pattern, source and destination. For
    // example, 0x22 has bits 1 and 5 set, giving (~p & ~s & d) | (p & ~s & d), which is ~s & d.
    for (int i = 0; i < 8; ++i) {
        if (!((rop >> i) & 1))
            continue;
        r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    }
    // The complements also set the top eight bits, so they are masked off to keep a 0xRRGGBB
    // value.
    return r & 0xFFFFFF;
}

// Compares each truth-table bit whose source input is 0 with the bit two places higher, where only
// the source input is 1. The result is nonzero only if the source changes the outcome. For 0xCC:
// (0x33 ^ 0xCC) & 0x33 is 0x33, so the source is used. For 0xF0: (0x3C ^ 0xF0) & 0x33 is 0, so it
// is not.
static bool UsesSource(uint8_t rop) {
    return ((rop >> 2) ^ rop) & 0x33;
}

// Works like UsesSource, but pairs bit i with bit i + 4, which differ only in the pattern input.
// 0xF0 gives 0x0F, so the pattern is used; 0xCC gives 0.
static bool UsesPattern(uint8_t rop) {
    return ((rop >> 4) ^ rop) & 0x0F;
}

// Solid brushes, and pattern brushes without a bitmap, give their plain colour. Otherwise the
// pattern is tiled from the DC's brush origin.
uint32_t BrushPixel(const Dc& dc, const GdiObject& brush, int x, int y) {
    if (brush.style != BS_PATTERN || !brush.pattern)
        return RgbFromColorref(brush.color);
    const BitmapData& p = *brush.pattern;
    // The second modulo keeps offsets left of or above the origin in range. For x - org = -3 and
    // width 8: -3 % 8 is -3, plus 8 is 5, and 5 % 8 is 5.
    int px = ((x - dc.brush_org.x) % p.width + p.width) % p.width;
    int py = ((y - dc.brush_org.y) % p.height + p.height) % p.height;
    Canvas c = p.View();
    // A 1-bit pattern takes the DC's colours: index 0 draws the text colour and any other index
    // draws the background colour.
    if (p.bpp == 1)
        return c.NearestIndex(c.Get(px, py)) ? RgbFromColorref(dc.bk_color) : RgbFromColorref(dc.text_color);
    return c.Get(px, py);
}

// Fills r (device coordinates), clipped to the target, with the raster operation applied to brush
// and destination. The source input is always 0.
void PatFillLocked(Dc& dc, const Target& t, const RECT& r, HGDIOBJ brush_handle, DWORD rop) {
    // The ternary operation code sits in bits 16 to 23 of the raster operation value.
    uint8_t rop3 = static_cast<uint8_t>(rop >> 16);
    GdiObject* brush = FindGdiLocked(brush_handle);
    // An operation that needs a pattern draws nothing without a usable brush. Any other operation
    // goes ahead and uses 0 as the pattern.
    if (UsesPattern(rop3) && (!brush || brush->type != OBJ_BRUSH || brush->style == BS_NULL))
        return;
    Region area = t.clip;
    area.Intersect(r);
    for (const RECT& c : area.Rects())
        for (LONG y = c.top; y < c.bottom; ++y)
            for (LONG x = c.left; x < c.right; ++x) {
                uint32_t p = brush ? BrushPixel(dc, *brush, x, y) : 0;
                // PATCOPY ignores the destination, so its read is skipped.
                uint32_t d = rop3 == 0xF0 ? 0 : t.canvas.Get(x, y);
                t.canvas.Put(x, y, ApplyRop3(rop3, p, 0, d));
            }
    // Only the clipped area is reported as changed.
    NoteDrawnLocked(t, area.Bounds());
}

// A source of pixels for a transfer: answers whether (x, y) has a pixel, and its colour as the
// destination should see it.
using PixelSource = std::function<bool(int x, int y, uint32_t& rgb)>;

// One axis of a rectangle, with size made non-negative; flip records that the caller gave a
// negative size.
struct Span {
    int start, size;
    bool flip;
};

// A negative size counts back from start. For example, start 10 and size -4 become {6, 4,
// flipped}.
static Span Normalize(int start, int size) {
    return size < 0 ? Span{start + size, -size, true} : Span{start, size, false};
}

// Draws the source rectangle stretched over the destination rectangle (device coordinates);
// a negative size on one side and not the other mirrors. Halftone averages the source pixels each
// destination pixel covers; every other mode takes the nearest.
static void Transfer(Dc& dc, const Target& t, Span dx, Span dy, Span sx, Span sy, const PixelSource& src,
                     uint8_t rop3, bool halftone) {
    // An empty rectangle on either side draws nothing. This also prevents division by zero in
    // first_last.
    if (dx.size == 0 || dy.size == 0 || sx.size == 0 || sy.size == 0)
        return;
    // The brush is looked up only for operations that read the pattern; other operations use 0 as
    // the pattern.
    GdiObject* brush = UsesPattern(rop3) ? FindGdiLocked(dc.brush) : nullptr;
    if (UsesPattern(rop3) && (!brush || brush->type != OBJ_BRUSH || brush->style == BS_NULL))
        return;
    // Flipping both the source and the destination cancels out, so only a difference between them
    // mirrors.
    bool mirror_x = dx.flip != sx.flip, mirror_y = dy.flip != sy.flip;
    Region area = t.clip;
    area.Intersect(RECT{dx.start, dy.start, dx.start + dx.size, dy.start + dy.size});
    // The source pixels under destination pixel i: the one at its centre, or with halftone all
    // that it covers when shrinking.
    auto first_last = [halftone](int i, int dsize, int ssize, bool mirror, int& first, int& last) {
        // Mirroring counts destination pixels from the far edge, so destination pixel 0 takes the
        // last source pixel.
        if (mirror)
            i = dsize - 1 - i;
        // When halftone shrinks, the range covers every source pixel that the destination pixel
        // touches. For 5 source pixels onto 2: pixel 0 takes 0 to 2 and pixel 1 takes 2 to 4, so
        // the shared pixel counts in both.
        if (halftone && ssize > dsize) {
            first = static_cast<int>(int64_t{i} * ssize / dsize);
            last = static_cast<int>((int64_t{i + 1} * ssize + dsize - 1) / dsize) - 1;
            return;
        }
        // Takes the source pixel under the centre of destination pixel i, floor((2i + 1) * ssize /
        // (2 * dsize)). For 2 onto 4, pixels 0 to 3 take 0, 0, 1, 1. With equal sizes this gives i
        // itself. The 64-bit arithmetic keeps the products from overflowing.
        first = last = static_cast<int>((int64_t{2} * i * ssize + ssize) / (int64_t{2} * dsize));
    };
    for (const RECT& c : area.Rects())
        for (LONG y = c.top; y < c.bottom; ++y) {
            int sy0, sy1;
            // The source rows depend only on y, so they are computed once per destination row.
            first_last(y - dy.start, dy.size, sy.size, mirror_y, sy0, sy1);
            for (LONG x = c.left; x < c.right; ++x) {
                int sx0, sx1;
                first_last(x - dx.start, dx.size, sx.size, mirror_x, sx0, sx1);
                uint32_t s = 0;
                // Operations that ignore the source skip all reads and use 0 as the source.
                if (UsesSource(rop3)) {
                    uint32_t sum[3] = {0, 0, 0}, n = 0;
                    for (int yy = sy0; yy <= sy1; ++yy)
                        for (int xx = sx0; xx <= sx1; ++xx) {
                            uint32_t v;
                            // Source coordinates are relative to the source rectangle's start.
                            // Pixels the source does not have are left out of the average.
                            if (!src(sx.start + xx, sy.start + yy, v))
                                continue;
                            sum[0] += v >> 16;
                            sum[1] += (v >> 8) & 0xFF;
                            sum[2] += v & 0xFF;
                            ++n;
                        }
                    // If no source pixel exists under this destination pixel, the destination
                    // pixel is left untouched.
                    if (n == 0)
                        continue;
                    // Rounds each channel average to the nearest value. For red values 10 and 13:
                    // (23 + 1) / 2 is 12.
                    s = ((sum[0] + n / 2) / n << 16) | ((sum[1] + n / 2) / n << 8) | ((sum[2] + n / 2) / n);
                }
                uint32_t p = brush ? BrushPixel(dc, *brush, x, y) : 0;
                // SRCCOPY does not read the destination, so that read is skipped.
                uint32_t d = rop3 == 0xCC ? 0 : t.canvas.Get(x, y);
                t.canvas.Put(x, y, ApplyRop3(rop3, p, s, d));
            }
        }
    NoteDrawnLocked(t, area.Bounds());
}

// Source pixels of another DC, converted between colour and monochrome as GDI does: a colour
// source drawn to a monochrome target is white where it has the source DC's background colour;
// a monochrome source drawn in colour takes the target DC's text (0) and background (1) colours.
static PixelSource DcSource(const Dc& dst, const Target& td, const Dc& src, const Target& ts) {
    // Copies the DC colours and canvases now, so the returned function does not read the DCs
    // later.
    bool mono_src = ts.canvas.bpp == 1, mono_dst = td.canvas.bpp == 1;
    uint32_t src_bk = RgbFromColorref(src.bk_color);
    uint32_t text = RgbFromColorref(dst.text_color), bk = RgbFromColorref(dst.bk_color);
    Canvas sc = ts.canvas, dc = td.canvas;
    // Coordinates outside the source canvas report no pixel, so Transfer leaves those destination
    // pixels as they were.
    return [=](int x, int y, uint32_t& rgb) {
        if (x < 0 || y < 0 || x >= sc.width || y >= sc.height)
            return false;
        uint32_t v = sc.Get(x, y);
        if (mono_src && !mono_dst)
            rgb = sc.NearestIndex(v) ? bk : text;
        else if (!mono_src && mono_dst)
            rgb = dc.palette[v == src_bk ? 1 : 0];
        else
            rgb = v;
        return true;
    };
}

static BOOL StretchBltLocked(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, int sw,
                             int sh, DWORD rop) {
    // Shared by BitBlt, StretchBlt and PatBlt; the caller holds the UI lock.
    Dc* dd = FindDcLocked(dst);
    Target td;
    if (!dd || !ResolveTargetLocked(*dd, td))
        return FALSE;
    uint8_t rop3 = static_cast<uint8_t>(rop >> 16);
    POINT d0 = ToDevice(*dd, x, y);
    // Operations that do not read the source become a pattern fill with the DC's brush. The source
    // DC is not looked up at all, which lets PatBlt pass a null source DC.
    if (!UsesSource(rop3)) {
        Span a = Normalize(d0.x, width), b = Normalize(d0.y, height);
        PatFillLocked(*dd, td, RECT{a.start, b.start, a.start + a.size, b.start + b.size}, dd->brush, rop);
        return TRUE;
    }
    Dc* sd = FindDcLocked(src);
    Target ts;
    if (!sd || !ResolveTargetLocked(*sd, ts))
        return FALSE;
    // The source origin is mapped with the source DC's own coordinate mapping.
    POINT s0 = ToDevice(*sd, sx, sy);
    Transfer(*dd, td, Normalize(d0.x, width), Normalize(d0.y, height), Normalize(s0.x, sw), Normalize(s0.y, sh),
             DcSource(*dd, td, *sd, ts), rop3, dd->stretch_mode == HALFTONE);
    // Returns TRUE even when clipping or a missing brush leaves nothing drawn.
    return TRUE;
}

}  // namespace win32

using namespace win32;

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int src_x, int src_y, DWORD rop) {
    UiLock lock(UiMutex());
    // Passing the same sizes for both sides makes the centre sampling map each pixel to itself, so
    // nothing is stretched.
    return StretchBltLocked(dst, x, y, width, height, src, src_x, src_y, width, height, rop);
}

BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int src_x, int src_y, int src_width,
                int src_height, DWORD rop) {
    UiLock lock(UiMutex());
    return StretchBltLocked(dst, x, y, width, height, src, src_x, src_y, src_width, src_height, rop);
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
    UiLock lock(UiMutex());
    uint8_t rop3 = static_cast<uint8_t>(rop >> 16);
    // Operations that read a source are refused, because PatBlt has none.
    if (UsesSource(rop3))
        return FALSE;
    return StretchBltLocked(hdc, x, y, width, height, nullptr, 0, 0, 0, 0, rop);
}

int StretchDIBits(HDC hdc, int x, int y, int width, int height, int src_x, int src_y, int src_width,
                  int src_height, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
    (void)usage;
    DibSource dib;
    // The header is checked before the lock is taken.
    if (!ParseDib(info, bits, dib))
        return 0;
    UiLock lock(UiMutex());
    Dc* dc;
    Target t;
    if (!ResolveDcLocked(hdc, dc, t))
        return 0;
    // For a bottom-up picture, the source rectangle is restated in rows counted from the top. With
    // height 100, src_y 10 and 20 rows, the start becomes 100 - 30 = 70.
    Span sx = Normalize(src_x, src_width), sy = Normalize(src_y, src_height);
    // DIB coordinates count rows from the bottom of a bottom-up picture.
    if (dib.bottom_up)
        sy.start = dib.height - (sy.start + sy.size);
    POINT d0 = ToDevice(*dc, x, y);
    // Captures dib by reference; this is valid because Transfer finishes before dib goes out of
    // scope.
    PixelSource src = [&dib](int px, int py, uint32_t& rgb) {
        if (px < 0 || py < 0 || px >= dib.width || py >= dib.height)
            return false;
        rgb = dib.Get(px, py);
        return true;
    };
    Transfer(*dc, t, Normalize(d0.x, width), Normalize(d0.y, height), sx, sy, src,
             static_cast<uint8_t>(rop >> 16), dc->stretch_mode == HALFTONE);
    // Reports the number of destination rows requested, however many clipping left.
    return height < 0 ? -height : height;
}

int SetDIBitsToDevice(HDC hdc, int x, int y, DWORD width, DWORD height, int src_x, int src_y, UINT start_scan,
                      UINT scan_lines, const void* bits, const BITMAPINFO* info, UINT usage) {
    (void)usage;
    DibSource dib;
    // The sizes are limited so the conversions to int below keep them positive.
    if (!ParseDib(info, bits, dib) || width > static_cast<DWORD>(kMaxBitmapSide) ||
        height > static_cast<DWORD>(kMaxBitmapSide))
        return 0;
    UiLock lock(UiMutex());
    Dc* dc;
    Target t;
    if (!ResolveDcLocked(hdc, dc, t))
        return 0;
    int w = static_cast<int>(width), h = static_cast<int>(height);
    // The caller's bits hold scan lines [start_scan, start_scan + scan_lines) counted as the DIB
    // counts them (from the bottom for a bottom-up DIB).
    int first_scan = static_cast<int>(start_scan), scans = static_cast<int>(scan_lines);
    // Turns src_y, which counts from the bottom in a bottom-up DIB, into a row counted from the
    // top, as the transfer expects.
    int top = dib.bottom_up ? dib.height - (src_y + h) : src_y;
    PixelSource src = [&](int px, int py, uint32_t& rgb) {
        if (px < 0 || py < 0 || px >= dib.width || py >= dib.height)
            return false;
        // Converts the row counted from the top into the DIB's own scan number. In a bottom-up DIB
        // of height 100, row 90 is scan 9; with start_scan 5, scan 9 is read at 4 strides into the
        // caller's bits.
        int scan = dib.bottom_up ? dib.height - 1 - py : py;
        if (scan < first_scan || scan >= first_scan + scans)
            return false;
        const uint8_t* base = dib.bits;
        // A one-row, top-down copy of the description that points at the wanted scan line lets Get
        // read it as row 0.
        DibSource one = dib;
        one.bottom_up = false;
        one.bits = base + dib.stride * (scan - first_scan);
        rgb = one.Get(px, 0);
        return true;
    };
    POINT d0 = ToDevice(*dc, x, y);
    // The sizes are equal on both sides and always positive, so this is an unmirrored, unstretched
    // SRCCOPY.
    Transfer(*dc, t, Span{d0.x, w, false}, Span{d0.y, h, false}, Span{src_x, w, false}, Span{top, h, false}, src,
             0xCC, false);
    // Reports the scan-line count the caller passed.
    return scans;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    UiLock lock(UiMutex());
    Dc* dc;
    Target t;
    if (!ResolveDcLocked(hdc, dc, t))
        return CLR_INVALID;
    POINT p = ToDevice(*dc, x, y);
    // Pixels outside the clip are not drawn and report CLR_INVALID.
    if (!t.clip.Contains(p.x, p.y))
        return CLR_INVALID;
    t.canvas.Put(p.x, p.y, RgbFromColorref(color));
    NoteDrawnLocked(t, RECT{p.x, p.y, p.x + 1, p.y + 1});
    // The colour is read back after drawing, so the caller gets what the canvas actually stores,
    // which on a monochrome target is not the colour asked for.
    return ColorrefFromRgb(t.canvas.Get(p.x, p.y));
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    UiLock lock(UiMutex());
    Dc* dc;
    Target t;
    if (!ResolveDcLocked(hdc, dc, t))
        return CLR_INVALID;
    POINT p = ToDevice(*dc, x, y);
    if (!t.clip.Contains(p.x, p.y))
        return CLR_INVALID;
    // Reading outside the clip also reports CLR_INVALID.
    return ColorrefFromRgb(t.canvas.Get(p.x, p.y));
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    if (!rect)
        return 0;
    UiLock lock(UiMutex());
    Dc* dc;
    Target t;
    if (!ResolveDcLocked(hdc, dc, t))
        return 0;
    uintptr_t value = reinterpret_cast<uintptr_t>(brush);
    // Small handle values are taken as a system colour index plus one. For example, a brush value
    // of 6 selects the system colour brush for index 5.
    HGDIOBJ b = (value > 0 && value <= COLOR_MENUBAR + 1) ? SysColorBrushLocked(static_cast<int>(value - 1)) : brush;
    if (!FindGdiLocked(b))
        return 0;
    // Each corner is mapped on its own; PatFillLocked then fills from the top-left corner up to,
    // but not including, the bottom-right corner.
    POINT a = ToDevice(*dc, rect->left, rect->top), z = ToDevice(*dc, rect->right, rect->bottom);
    PatFillLocked(*dc, t, RECT{a.x, a.y, z.x, z.y}, b, PATCOPY);
    return 1;
}

BOOL DrawFocusRect(HDC hdc, const RECT* rect) {
    if (!rect)
        return FALSE;
    UiLock lock(UiMutex());
    Dc* dc;
    Target t;
    if (!ResolveDcLocked(hdc, dc, t))
        return FALSE;
    POINT a = ToDevice(*dc, rect->left, rect->top), z = ToDevice(*dc, rect->right, rect->bottom);
    // An empty or inverted rectangle draws nothing but still succeeds.
    if (z.x <= a.x || z.y <= a.y)
        return TRUE;
    // Every other pixel of the frame is inverted; corners are visited once.
    auto invert = [&](LONG x, LONG y) {
        if (((x + y) & 1) == 0 && t.clip.Contains(x, y))
            t.canvas.Put(x, y, t.canvas.Get(x, y) ^ 0xFFFFFF);
    };
    // The top and bottom rows are drawn across the full width. The height check keeps a one-row
    // rectangle from inverting its row twice, which would undo the first inversion.
    for (LONG x = a.x; x < z.x; ++x) {
        invert(x, a.y);
        if (z.y - 1 > a.y)
            invert(x, z.y - 1);
    }
    // The side columns skip the corner rows, which the loop above already inverted. The width
    // check handles a one-column rectangle.
    for (LONG y = a.y + 1; y < z.y - 1; ++y) {
        invert(a.x, y);
        if (z.x - 1 > a.x)
            invert(z.x - 1, y);
    }
    // The whole rectangle is reported as changed, not just the frame pixels.
    NoteDrawnLocked(t, RECT{a.x, a.y, z.x, z.y});
    return TRUE;
}

// Cosmetic pen styles as on/off runs of pixels.
static const std::vector<int>& DashPattern(UINT style) {
    // Built once and returned by reference. An empty pattern means the line is always on.
    static const std::vector<int> kSolid{}, kDash{18, 6}, kDot{3, 3}, kDashDot{9, 6, 3, 6},
        kDashDotDot{9, 3, 3, 3, 3, 3};
    switch (style) {
    case PS_DASH: return kDash;
    case PS_DOT: return kDot;
    case PS_DASHDOT: return kDashDot;
    case PS_DASHDOTDOT: return kDashDotDot;
    default: return kSolid;
    }
}

BOOL LineTo(HDC hdc, int x, int y) {
    UiLock lock(UiMutex());
    Dc* dc;
    Target t;
    if (!ResolveDcLocked(hdc, dc, t))
        return FALSE;
    POINT from = ToDevice(*dc, dc->pos.x, dc->pos.y), to = ToDevice(*dc, x, y);
    // The current position moves even when the pen draws nothing.
    dc->pos = POINT{x, y};
    GdiObject* pen = FindGdiLocked(dc->pen);
    if (!pen || pen->style == PS_NULL)
        return TRUE;
    uint32_t color = RgbFromColorref(pen->color), gap = RgbFromColorref(dc->bk_color);
    const std::vector<int>& dashes = DashPattern(pen->style);
    // Each point is drawn as a thick-by-thick square. With width 3, half is 1 and the square
    // covers px - 1 to px + 1; with width 2, half is 0 and it covers px to px + 1. A width of 0
    // draws 1 pixel.
    int thick = std::max(pen->width, 1), half = (thick - 1) / 2;
    auto plot = [&](LONG px, LONG py, uint32_t c) {
        for (LONG yy = py - half; yy < py - half + thick; ++yy)
            for (LONG xx = px - half; xx < px - half + thick; ++xx)
                if (t.clip.Contains(xx, yy))
                    t.canvas.Put(xx, yy, c);
    };
    // Bresenham from the start up to, not including, the end point.
    LONG dx = std::abs(to.x - from.x), dy = -std::abs(to.y - from.y);
    LONG step_x = from.x < to.x ? 1 : -1, step_y = from.y < to.y ? 1 : -1;
    // dx is non-negative and dy is non-positive, so err = dx + dy tracks which axis to step next.
    LONG err = dx + dy, px = from.x, py = from.y;
    size_t dash = 0;
    // left is the number of pixels remaining in the current on or off run.
    int left = dashes.empty() ? 0 : dashes[0];
    while (px != to.x || py != to.y) {
        // Even-numbered runs are on. Off runs are filled with the background colour only in OPAQUE
        // mode.
        bool on = dashes.empty() || dash % 2 == 0;
        if (on)
            plot(px, py, color);
        else if (dc->bk_mode == OPAQUE)
            plot(px, py, gap);
        // The run counter advances on every pixel, on or off, and wraps to the first run after the
        // last.
        if (!dashes.empty() && --left == 0) {
            dash = (dash + 1) % dashes.size();
            left = dashes[dash];
        }
        LONG e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            px += step_x;
        }
        if (e2 <= dx) {
            err += dx;
            py += step_y;
        }
    }
    // The bounds run from half before the lowest coordinate to thick past the highest, covering
    // every square drawn.
    NoteDrawnLocked(t, RECT{std::min(from.x, to.x) - half, std::min(from.y, to.y) - half,
                            std::max(from.x, to.x) + thick, std::max(from.y, to.y) + thick});
    return TRUE;
}
