// GDI objects: the handle table, stock objects, brushes, pens, fonts, regions, selection and
// deletion.
#include "ui_internal.h"

#include <cstring>

#include "sysinfo_internal.h"
#include "text_internal.h"

namespace win32 {

namespace {

// Created on the heap and never freed, so handles stay valid during static destruction. Keys are
// handle values.
std::map<uintptr_t, std::unique_ptr<GdiObject>>& Objects() {
    static auto* objects = new std::map<uintptr_t, std::unique_ptr<GdiObject>>;
    return *objects;
}

constexpr int kStockCount = 18;

// Stock objects are marked so DeleteObject leaves them in the table.
HGDIOBJ MakeStockLocked(std::unique_ptr<GdiObject> o) {
    o->stock = true;
    return AddGdiObjectLocked(std::move(o));
}

std::unique_ptr<GdiObject> Solid(COLORREF c) {
    auto o = std::make_unique<GdiObject>();
    o->type = OBJ_BRUSH;
    o->style = BS_SOLID;
    // The colour is masked to its low 24 bits, so any high byte the caller passed is dropped.
    o->color = c & 0xFFFFFF;
    return o;
}

std::unique_ptr<GdiObject> Pen(UINT style, COLORREF c) {
    auto o = std::make_unique<GdiObject>();
    o->type = OBJ_PEN;
    o->style = style;
    o->color = c & 0xFFFFFF;
    return o;
}

std::unique_ptr<GdiObject> Font(int height, int weight, const char16_t* face) {
    auto o = std::make_unique<GdiObject>();
    o->type = OBJ_FONT;
    LOGFONTW& f = o->font.log;
    f.lfHeight = height;
    f.lfWeight = weight;
    f.lfCharSet = DEFAULT_CHARSET;
    // Copies at most LF_FACESIZE - 1 characters of the face name.
    std::u16string(face).copy(f.lfFaceName, LF_FACESIZE - 1);
    return o;
}

// Derives the drawing scale and weight from the logical font. A positive height is a cell height
// at 12 per step: 16 gives (16 + 6) / 12 = 1 and 24 gives 2. A negative height is a character
// height at 10 per step: -11 gives 1 and -20 gives 2.
void PrepareFont(GdiObject& o) {
    LONG h = o.font.log.lfHeight;
    int scale = 1;
    if (h > 0)
        scale = static_cast<int>((h + 6) / 12);  // cell height of one step is 12
    else if (h < 0)
        scale = static_cast<int>((-h + 5) / 10);  // character height of one step is 10
    // A height of 0 keeps scale 1. Scales are clamped to between 1 and 4.
    o.font.scale = std::clamp(scale, 1, 4);
    o.font.bold = o.font.log.lfWeight >= FW_SEMIBOLD;
}

std::vector<HGDIOBJ>& StockLocked() {
    // Built on the first call and kept for the life of the process. Slots not filled below stay
    // null, so asking for them returns null.
    static std::vector<HGDIOBJ>* stock = [] {
        auto* s = new std::vector<HGDIOBJ>(kStockCount, nullptr);
        auto& v = *s;
        v[WHITE_BRUSH] = MakeStockLocked(Solid(RGB(255, 255, 255)));
        v[LTGRAY_BRUSH] = MakeStockLocked(Solid(RGB(192, 192, 192)));
        v[GRAY_BRUSH] = MakeStockLocked(Solid(RGB(128, 128, 128)));
        v[DKGRAY_BRUSH] = MakeStockLocked(Solid(RGB(64, 64, 64)));
        v[BLACK_BRUSH] = MakeStockLocked(Solid(RGB(0, 0, 0)));
        // The null brush is a solid black object whose style is then changed to BS_NULL, so
        // drawing code treats it as no brush.
        auto null_brush = Solid(0);
        null_brush->style = BS_NULL;
        v[NULL_BRUSH] = MakeStockLocked(std::move(null_brush));
        v[WHITE_PEN] = MakeStockLocked(Pen(PS_SOLID, RGB(255, 255, 255)));
        v[BLACK_PEN] = MakeStockLocked(Pen(PS_SOLID, RGB(0, 0, 0)));
        v[NULL_PEN] = MakeStockLocked(Pen(PS_NULL, 0));
        struct StockFont {
            int index, height, weight;
            const char16_t* face;
        };
        const StockFont fonts[] = {
            {OEM_FIXED_FONT, 12, FW_NORMAL, u"Terminal"},    {ANSI_FIXED_FONT, 12, FW_NORMAL, u"Courier"},
            {ANSI_VAR_FONT, 12, FW_NORMAL, u"MS Sans Serif"}, {SYSTEM_FONT, 16, FW_BOLD, u"System"},
            {DEVICE_DEFAULT_FONT, 16, FW_BOLD, u"System"},   {SYSTEM_FIXED_FONT, 16, FW_NORMAL, u"Fixedsys"},
            {DEFAULT_GUI_FONT, -11, FW_NORMAL, u"MS Shell Dlg"},
        };
        for (const StockFont& f : fonts) {
            auto o = Font(f.height, f.weight, f.face);
            // Stock fonts go through the same scale and weight setup as fonts the caller creates.
            PrepareFont(*o);
            v[f.index] = MakeStockLocked(std::move(o));
        }
        return s;
    }();
    return *stock;
}

void DestroyObjectLocked(uintptr_t key) {
    // Erasing the entry destroys the object it owns.
    Objects().erase(key);
}

}  // namespace

// Returns null for unknown handles. The object may be of any type, so callers check type
// themselves.
GdiObject* FindGdiLocked(HGDIOBJ h) {
    auto it = Objects().find(reinterpret_cast<uintptr_t>(h));
    return it == Objects().end() ? nullptr : it->second.get();
}

HGDIOBJ AddGdiObjectLocked(std::unique_ptr<GdiObject> obj) {
    // The table takes ownership; the new handle value is the table key.
    uintptr_t key = NewHandleValue(HandleKind::kGdi);
    Objects()[key] = std::move(obj);
    return reinterpret_cast<HGDIOBJ>(key);
}

HGDIOBJ StockObjectLocked(int index) {
    // Indices outside the table give null instead of an out-of-range read.
    if (index < 0 || index >= kStockCount)
        return nullptr;
    return StockLocked()[static_cast<size_t>(index)];
}

HBRUSH SysColorBrushLocked(int index) {
    // Keeps one brush per system colour index, made once and then reused.
    static std::map<int, HGDIOBJ>* brushes = new std::map<int, HGDIOBJ>;
    auto it = brushes->find(index);
    COLORREF color = SysColorLocked(index);
    if (it != brushes->end()) {
        // Cached brushes take the current system colour on every lookup, so a brush handed out
        // earlier changes colour too.
        if (GdiObject* o = FindGdiLocked(it->second))
            o->color = color;  // follows changes of the system colours
        return static_cast<HBRUSH>(it->second);
    }
    // These are made as stock objects, so DeleteObject on one leaves it in place.
    HGDIOBJ h = MakeStockLocked(Solid(color));
    (*brushes)[index] = h;
    return static_cast<HBRUSH>(h);
}

void ReleaseSelectionLocked(HGDIOBJ h) {
    GdiObject* o = FindGdiLocked(h);
    if (!o)
        return;
    // The selection count never goes below zero, so an unmatched release does no harm.
    if (o->selected > 0)
        --o->selected;
    // A bitmap is detached from its DC only when its last selection is released.
    if (o->type == OBJ_BITMAP && o->bitmap && o->selected == 0)
        o->bitmap->selected_in = nullptr;
    // Completes a DeleteObject that was deferred while the object was selected.
    if (o->selected == 0 && o->delete_pending)
        DestroyObjectLocked(reinterpret_cast<uintptr_t>(h));
}

void HoldSelectionLocked(HGDIOBJ h) {
    // The counterpart of ReleaseSelectionLocked; each hold must be matched by one release.
    if (GdiObject* o = FindGdiLocked(h))
        ++o->selected;
}

}  // namespace win32

using namespace win32;

HGDIOBJ GetStockObject(int index) {
    UiLock lock(UiMutex());
    return StockObjectLocked(index);
}

BOOL DeleteObject(HGDIOBJ obj) {
    UiLock lock(UiMutex());
    GdiObject* o = FindGdiLocked(obj);
    // Unknown handles fail.
    if (!o)
        return FALSE;
    // Deleting a stock object reports success but keeps it.
    if (o->stock)
        return TRUE;
    if (o->selected > 0) {
        // A selected bitmap cannot be deleted. Other selected objects are marked and destroyed by
        // ReleaseSelectionLocked when their last selection is released.
        if (o->type == OBJ_BITMAP)
            return FALSE;
        o->delete_pending = true;
        return TRUE;
    }
    Objects().erase(reinterpret_cast<uintptr_t>(obj));
    return TRUE;
}

DWORD GetObjectType(HGDIOBJ obj) {
    UiLock lock(UiMutex());
    // DC handles are checked first; an unknown handle gives 0.
    if (Dc* dc = FindDcLocked(reinterpret_cast<HDC>(obj)))
        return dc->kind == DcKind::kMemory ? OBJ_MEMDC : OBJ_DC;
    GdiObject* o = FindGdiLocked(obj);
    return o ? o->type : 0;
}

static int GetObjectAny(HGDIOBJ obj, int size, LPVOID out, bool unicode) {
    UiLock lock(UiMutex());
    GdiObject* o = FindGdiLocked(obj);
    if (!o || size < 0)
        return 0;
    // With no output buffer, reports the full record size. Otherwise copies as many bytes as fit
    // and returns that count.
    auto put = [&](const void* rec, int rec_size) {
        if (!out)
            return rec_size;
        int n = std::min(size, rec_size);
        std::memcpy(out, rec, static_cast<size_t>(n));
        return n;
    };
    switch (o->type) {
    case OBJ_PEN: {
        // The pen width is carried in the x member of the width point.
        LOGPEN p{o->style, POINT{o->width, 0}, o->color};
        return put(&p, sizeof p);
    }
    case OBJ_BRUSH: {
        LOGBRUSH b{o->style, o->color, o->hatch};
        return put(&b, sizeof b);
    }
    case OBJ_FONT: {
        if (unicode)
            return put(&o->font.log, sizeof(LOGFONTW));
        LOGFONTA a{};
        // Every field before the face name is copied as it is; only the face name is converted
        // from UTF-16 to UTF-8.
        std::memcpy(&a, &o->font.log, offsetof(LOGFONTA, lfFaceName));
        CopyOut(Utf16ToUtf8(o->font.log.lfFaceName), a.lfFaceName, LF_FACESIZE);
        return put(&a, sizeof a);
    }
    case OBJ_BITMAP: {
        const BitmapData& b = *o->bitmap;
        DIBSECTION ds{};
        ds.dsBm.bmType = 0;
        ds.dsBm.bmWidth = b.width;
        ds.dsBm.bmHeight = b.height;
        ds.dsBm.bmWidthBytes = static_cast<LONG>(b.stride);
        ds.dsBm.bmPlanes = 1;
        ds.dsBm.bmBitsPixel = static_cast<WORD>(b.bpp);
        // Device-dependent bitmaps report only a BITMAP record.
        if (!b.dib)
            return put(&ds.dsBm, sizeof(BITMAP));
        ds.dsBm.bmBits = b.bits;
        // A size query, or a buffer too small for a DIBSECTION, gets the BITMAP part only, with
        // its bits pointer set.
        if (!out || size < static_cast<int>(sizeof(DIBSECTION)))
            return put(&ds.dsBm, sizeof(BITMAP));
        ds.dsBmih = b.header;
        std::memcpy(ds.dsBitfields, b.masks, sizeof ds.dsBitfields);
        return put(&ds, sizeof ds);
    }
    default:
        // Other object types, such as regions, report nothing.
        return 0;
    }
}

int GetObjectA(HGDIOBJ obj, int size, LPVOID out) {
    return GetObjectAny(obj, size, out, false);
}

int GetObjectW(HGDIOBJ obj, int size, LPVOID out) {
    return GetObjectAny(obj, size, out, true);
}

// ---- Brushes and pens ----------------------------------------------------------------------------

HBRUSH CreateSolidBrush(COLORREF color) {
    UiLock lock(UiMutex());
    return static_cast<HBRUSH>(AddGdiObjectLocked(Solid(color)));
}

HBRUSH CreatePatternBrush(HBITMAP bitmap) {
    UiLock lock(UiMutex());
    // Only bitmaps can make a pattern brush.
    GdiObject* src = FindGdiLocked(bitmap);
    if (!src || src->type != OBJ_BITMAP)
        return nullptr;
    const BitmapData& b = *src->bitmap;
    // The brush keeps its own copy of the pixels, so later changes to the bitmap do not change the
    // brush.
    auto copy = MakeBitmap(b.width, b.height, b.bpp, false, 4);
    if (!copy)
        return nullptr;
    Canvas from = b.View(), to = copy->View();
    std::copy(std::begin(b.palette), std::end(b.palette), copy->palette);
    to.palette[0] = from.palette[0];
    to.palette[1] = from.palette[1];
    for (int y = 0; y < b.height; ++y)
        std::memcpy(to.Row(y), from.Row(y), static_cast<size_t>(std::min<ptrdiff_t>(copy->stride, b.stride)));
    auto o = std::make_unique<GdiObject>();
    o->type = OBJ_BRUSH;
    o->style = BS_PATTERN;
    o->pattern = std::move(copy);
    // The original bitmap handle is kept so GetObject reports it in the brush's hatch field.
    o->hatch = reinterpret_cast<ULONG_PTR>(bitmap);
    return static_cast<HBRUSH>(AddGdiObjectLocked(std::move(o)));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
    if (!brush)
        return nullptr;
    switch (brush->lbStyle) {
    case BS_SOLID:
        return CreateSolidBrush(brush->lbColor);
    case BS_NULL: {
        UiLock lock(UiMutex());
        // A null brush request returns the shared stock null brush rather than a new object.
        return static_cast<HBRUSH>(StockObjectLocked(NULL_BRUSH));
    }
    case BS_PATTERN:
        return CreatePatternBrush(reinterpret_cast<HBITMAP>(brush->lbHatch));
    default:
        // Any other brush style fails.
        return nullptr;
    }
}

HPEN CreatePen(int style, int width, COLORREF color) {
    // Styles outside the range PS_SOLID to PS_INSIDEFRAME fail.
    if (style < PS_SOLID || style > PS_INSIDEFRAME)
        return nullptr;
    UiLock lock(UiMutex());
    auto o = Pen(static_cast<UINT>(style), color);
    // A negative width is stored as 0; LineTo draws a width of 0 as 1 pixel.
    o->width = std::max(width, 0);
    return static_cast<HPEN>(AddGdiObjectLocked(std::move(o)));
}

HPEN CreatePenIndirect(const LOGPEN* pen) {
    return pen ? CreatePen(static_cast<int>(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor) : nullptr;
}

// ---- Fonts ---------------------------------------------------------------------------------------

HFONT CreateFontIndirectW(const LOGFONTW* font) {
    if (!font)
        return nullptr;
    UiLock lock(UiMutex());
    auto o = std::make_unique<GdiObject>();
    o->type = OBJ_FONT;
    o->font.log = *font;
    // Forces the face name to end within its buffer, even if the caller's copy did not.
    o->font.log.lfFaceName[LF_FACESIZE - 1] = 0;
    PrepareFont(*o);
    return static_cast<HFONT>(AddGdiObjectLocked(std::move(o)));
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
    if (!font)
        return nullptr;
    LOGFONTW w{};
    // The ANSI and wide records match up to the face name, so those fields are copied as bytes.
    // The face name is read up to LF_FACESIZE bytes and converted from UTF-8.
    std::memcpy(&w, font, offsetof(LOGFONTA, lfFaceName));
    std::string face(font->lfFaceName, strnlen(font->lfFaceName, LF_FACESIZE));
    CopyOut(Utf8ToUtf16(face), w.lfFaceName, LF_FACESIZE);
    return CreateFontIndirectW(&w);
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision, DWORD clip_precision,
                  DWORD quality, DWORD pitch_and_family, LPCWSTR face) {
    LOGFONTW f{height, width, escapement, orientation, weight, static_cast<BYTE>(italic),
               static_cast<BYTE>(underline), static_cast<BYTE>(strike_out), static_cast<BYTE>(charset),
               static_cast<BYTE>(out_precision), static_cast<BYTE>(clip_precision), static_cast<BYTE>(quality),
               static_cast<BYTE>(pitch_and_family), {}};
    // Without a face name, the name stays empty.
    if (face)
        CopyOut(std::u16string(face), f.lfFaceName, LF_FACESIZE);
    return CreateFontIndirectW(&f);
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision, DWORD clip_precision,
                  DWORD quality, DWORD pitch_and_family, LPCSTR face) {
    // The wide string lives until CreateFontW returns, so the pointer passed to it stays valid.
    std::u16string wide = face ? Utf8ToUtf16(face) : u"";
    return CreateFontW(height, width, escapement, orientation, weight, italic, underline, strike_out, charset,
                       out_precision, clip_precision, quality, pitch_and_family, face ? wide.c_str() : nullptr);
}

// ---- Regions -------------------------------------------------------------------------------------

static GdiObject* FindRegionLocked(HRGN h) {
    GdiObject* o = FindGdiLocked(h);
    // Handles that are not regions are treated as unknown.
    return (o && o->type == OBJ_REGION) ? o : nullptr;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    UiLock lock(UiMutex());
    auto o = std::make_unique<GdiObject>();
    o->type = OBJ_REGION;
    // Swapped corners are put in order. For example, (10, 5, 2, 8) becomes left 2, top 5, right
    // 10, bottom 8.
    o->region.Set(RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)});
    return static_cast<HRGN>(AddGdiObjectLocked(std::move(o)));
}

HRGN CreateRectRgnIndirect(const RECT* r) {
    return r ? CreateRectRgn(r->left, r->top, r->right, r->bottom) : nullptr;
}

BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom) {
    UiLock lock(UiMutex());
    GdiObject* o = FindRegionLocked(rgn);
    if (!o)
        return FALSE;
    o->region.Set(RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)});
    return TRUE;
}

int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode) {
    UiLock lock(UiMutex());
    GdiObject* d = FindRegionLocked(dst);
    GdiObject* a = FindRegionLocked(src1);
    // RGN_COPY ignores src2, so a null or invalid src2 does not make it fail.
    GdiObject* b = mode == RGN_COPY ? a : FindRegionLocked(src2);
    if (!d || !a || !b)
        return RGN_ERROR;
    // Works on a copy, so dst may be the same region as either source.
    Region r = a->region;
    switch (mode) {
    case RGN_AND: r.Intersect(b->region); break;
    case RGN_OR: r.Union(b->region); break;
    case RGN_XOR: r.Xor(b->region); break;
    case RGN_DIFF: r.Subtract(b->region); break;
    case RGN_COPY: break;
    // An unknown mode fails and leaves dst unchanged.
    default: return RGN_ERROR;
    }
    d->region = r;
    return r.Type();
}

int OffsetRgn(HRGN rgn, int dx, int dy) {
    UiLock lock(UiMutex());
    GdiObject* o = FindRegionLocked(rgn);
    if (!o)
        return RGN_ERROR;
    o->region.Offset(dx, dy);
    return o->region.Type();
}

int GetRgnBox(HRGN rgn, LPRECT box) {
    UiLock lock(UiMutex());
    GdiObject* o = FindRegionLocked(rgn);
    if (!o || !box)
        return RGN_ERROR;
    *box = o->region.Bounds();
    return o->region.Type();
}

BOOL PtInRegion(HRGN rgn, int x, int y) {
    UiLock lock(UiMutex());
    GdiObject* o = FindRegionLocked(rgn);
    return o && o->region.Contains(x, y);
}

DWORD GetRegionData(HRGN rgn, DWORD size, LPRGNDATA data) {
    UiLock lock(UiMutex());
    GdiObject* o = FindRegionLocked(rgn);
    if (!o)
        return 0;
    const auto& rects = o->region.Rects();
    DWORD need = static_cast<DWORD>(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
    // A null buffer or zero size asks for the size needed: the header plus one RECT per rectangle.
    if (!data || size == 0)
        return need;
    // A buffer that is too small gets nothing and returns 0.
    if (size < need)
        return 0;
    data->rdh = RGNDATAHEADER{sizeof(RGNDATAHEADER), RDH_RECTANGLES, static_cast<DWORD>(rects.size()),
                              static_cast<DWORD>(rects.size() * sizeof(RECT)), o->region.Bounds()};
    if (!rects.empty())
        std::memcpy(data->Buffer, rects.data(), rects.size() * sizeof(RECT));
    return need;
}
