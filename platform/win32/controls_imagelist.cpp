// Image lists: images of one size side by side in a colour bitmap, with a 1-bit mask bitmap of
// the same layout (1: transparent) when made with ILC_MASK.
#include "controls_internal.h"

#include <algorithm>
#include <mutex>
#include <set>

// count images are in use out of capacity slots, and image i occupies columns i*cx to (i+1)*cx-1
// of both bitmaps. grow is the least number of slots added when the list fills.
struct IMAGELIST_ {
    int cx = 0;
    int cy = 0;
    UINT flags = 0;
    int grow = 1;
    int count = 0;
    int capacity = 0;
    HBITMAP image = nullptr;  // capacity * cx by cy
    HBITMAP mask = nullptr;   // the same, 1 bit per pixel; null without ILC_MASK
    COLORREF background = CLR_NONE;
};

namespace win32 {

namespace {

// kMaxImageSide bounds cx and cy in ImageList_Create, and kMaxImages bounds the slot count in
// Reserve.
constexpr int kMaxImageSide = 4096;
constexpr int kMaxImages = 65536;

std::mutex& ListsMutex() {
    // Allocated on first use and never deleted, so it stays usable even during static destruction.
    static auto* m = new std::mutex;
    return *m;
}

std::set<HIMAGELIST>& Lists() {
    // The registry of live handles; Check looks handles up here, so a destroyed or foreign handle
    // is rejected.
    static auto* lists = new std::set<HIMAGELIST>;
    return *lists;
}

/// A live list, or null for a handle that is none (destroyed, or never one).
HIMAGELIST Check(HIMAGELIST list) {
    std::lock_guard<std::mutex> lock(ListsMutex());
    return Lists().count(list) ? list : nullptr;
}

// Only the bits in 0xFE are compared, so ILC_MASK does not matter. ILC_COLOR32 gives 32 bits per
// pixel and every other colour flag gives 24.
int DepthOf(UINT flags) { return (flags & 0xFE) == ILC_COLOR32 ? 32 : 24; }

HBITMAP MakeColorBitmap(int width, int height, int bpp) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes a top-down bitmap, so row 0 is the top row.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(bpp);
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
}

/// The pixels of a bitmap handle (under the lock); an invalid canvas for anything else.
Canvas CanvasLocked(HBITMAP bitmap) {
    GdiObject* o = FindGdiLocked(bitmap);
    if (!o || o->type != OBJ_BITMAP || !o->bitmap)
        return Canvas{};
    return o->bitmap->View();
}

/// Makes room for `needed` images, moving the existing ones into larger bitmaps.
bool Reserve(HIMAGELIST list, int needed) {
    if (needed <= list->capacity)
        return true;
    if (needed > kMaxImages)
        return false;
    // Capacity grows by at least grow, while the strip stays within 32767 pixels where it can.
    // With cx 100, capacity 300, grow 100 and needed 301, the step to 400 slots would be 40000
    // pixels wide, so capacity becomes 327.
    int capacity = std::max(needed, list->capacity + list->grow);
    if (static_cast<long long>(capacity) * list->cx > 32767)
        capacity = std::max(needed, 32767 / list->cx);
    if (capacity < needed)
        return false;
    HBITMAP image = MakeColorBitmap(capacity * list->cx, list->cy, DepthOf(list->flags));
    HBITMAP mask = (list->flags & ILC_MASK) ? CreateBitmap(capacity * list->cx, list->cy, 1, 1, nullptr) : nullptr;
    // Both new bitmaps exist before the old ones are deleted, so a failure leaves the list as it
    // was.
    if (!image || ((list->flags & ILC_MASK) && !mask)) {
        if (image)
            DeleteObject(image);
        if (mask)
            DeleteObject(mask);
        return false;
    }
    {
        UiLock lock(UiMutex());
        Canvas from = CanvasLocked(list->image), to = CanvasLocked(image);
        Canvas from_mask = CanvasLocked(list->mask), to_mask = CanvasLocked(mask);
        int width = list->count * list->cx;
        for (int y = 0; y < list->cy; ++y)
            for (int x = 0; x < to.width; ++x) {
                bool old = x < width && from.Valid();
                to.Put(x, y, old ? from.Get(x, y) : 0);
                if (to_mask.Valid())
                    to_mask.Put(x, y, old && from_mask.Valid() ? from_mask.Get(x, y) : 0xFFFFFF);
            }
    }
    if (list->image)
        DeleteObject(list->image);
    if (list->mask)
        DeleteObject(list->mask);
    list->image = image;
    list->mask = mask;
    list->capacity = capacity;
    return true;
}

/// How the pixels of one source image are read: colour, and whether the pixel is transparent.
struct Source {
    Canvas color;
    Canvas mask;            // invalid: everything opaque
    // x0 applies to both colour and mask, while the rows come from y0 in the colour and mask_y0 in
    // the mask.
    int x0 = 0, y0 = 0;     // where the image starts in both
    int mask_y0 = 0;
    bool by_color = false;  // AddMasked: pixels of this colour are transparent
    uint32_t key = 0;
};

/// Copies one image into slot i (under the lock).
void PutImageLocked(HIMAGELIST list, int i, const Source& src) {
    Canvas to = CanvasLocked(list->image), to_mask = CanvasLocked(list->mask);
    for (int y = 0; y < list->cy; ++y)
        for (int x = 0; x < list->cx; ++x) {
            int sx = src.x0 + x, sy = src.y0 + y;
            // Pixels outside the source read as black and count as opaque, whether the mask comes
            // from the key or from a bitmap.
            bool inside = sx < src.color.width && sy < src.color.height;
            uint32_t rgb = inside ? src.color.Get(sx, sy) : 0;
            bool transparent = false;
            if (src.by_color) {
                transparent = inside && rgb == src.key;
                if (transparent)
                    rgb = 0;  // masked pixels turn black, so that drawing through the mask works
            } else if (src.mask.Valid()) {
                int my = src.mask_y0 + y;
                // Any non-black mask pixel makes the destination pixel transparent.
                transparent = sx < src.mask.width && my < src.mask.height && (src.mask.Get(sx, my) & 0xFFFFFF) != 0;
            }
            to.Put(i * list->cx + x, y, rgb);
            if (to_mask.Valid())
                to_mask.Put(i * list->cx + x, y, transparent ? 0xFFFFFF : 0x000000);
        }
}

/// Adds the images of a strip; the first index, or -1.
int AddStrip(HIMAGELIST list, HBITMAP image, HBITMAP mask, bool by_color, COLORREF key) {
    if (!Check(list))
        return -1;
    int n;
    {
        UiLock lock(UiMutex());
        Canvas color = CanvasLocked(image);
        if (!color.Valid())
            return -1;
        // The number of images is the source width divided by cx, and leftover columns are
        // ignored. A 50-pixel strip with cx 16 adds 3 images.
        n = color.width / list->cx;
    }
    // The lock is released around Reserve, and the canvases are looked up again afterwards because
    // Reserve replaces the list's bitmaps.
    if (n < 1 || !Reserve(list, list->count + n))
        return -1;
    UiLock lock(UiMutex());
    Source src;
    src.color = CanvasLocked(image);
    src.mask = CanvasLocked(mask);
    src.by_color = by_color;
    src.key = RgbFromColorref(key);
    if (!src.color.Valid())
        return -1;
    int first = list->count;
    for (int k = 0; k < n; ++k) {
        src.x0 = k * list->cx;
        PutImageLocked(list, first + k, src);
    }
    list->count += n;
    return first;
}

uint32_t Blend(uint32_t a, uint32_t b, int percent_b) {
    auto mix = [&](int shift) {
        int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
        // Each channel is a weighted mean in whole percent. For channel 200 blended 25 percent
        // with 100, (200*75 + 100*25)/100 gives 175.
        return static_cast<uint32_t>((ca * (100 - percent_b) + cb * percent_b) / 100) << shift;
    };
    return mix(16) | mix(8) | mix(0);
}

BOOL DrawImage(HIMAGELIST list, int i, HDC hdc, int x, int y, int dx, int dy, COLORREF bk, COLORREF fg, UINT style) {
    if (!Check(list) || i < 0 || i >= list->count)
        return FALSE;
    // A size of 0, or one larger than an image, draws the full image.
    if (dx <= 0 || dx > list->cx)
        dx = list->cx;
    if (dy <= 0 || dy > list->cy)
        dy = list->cy;
    if (bk == CLR_DEFAULT)
        bk = list->background;
    // ILD_TRANSPARENT overrides any background, so transparent pixels leave the destination
    // unchanged.
    if (style & ILD_TRANSPARENT)
        bk = CLR_NONE;
    int blend = (style & ILD_BLEND50) ? 50 : (style & ILD_BLEND25) ? 25 : 0;
    // Blending uses the highlight colour unless a real foreground colour is given.
    uint32_t blend_rgb = RgbFromColorref(fg == CLR_DEFAULT || fg == CLR_NONE ? GetSysColor(COLOR_HIGHLIGHT) : fg);
    UiLock lock(UiMutex());
    Dc* dc = nullptr;
    Target t;
    if (!ResolveDcLocked(hdc, dc, t))
        return FALSE;
    Canvas image = CanvasLocked(list->image), mask = CanvasLocked(list->mask);
    if (!image.Valid())
        return FALSE;
    // Only the origin is converted to device coordinates; dx and dy are used as pixel counts.
    POINT origin = ToDevice(*dc, x, y);
    for (int row = 0; row < dy; ++row)
        for (int col = 0; col < dx; ++col) {
            int px = origin.x + col, py = origin.y + row;
            if (px < 0 || py < 0 || px >= t.canvas.width || py >= t.canvas.height || !t.clip.Contains(px, py))
                continue;
            int sx = i * list->cx + col;
            bool transparent = mask.Valid() && (mask.Get(sx, row) & 0xFFFFFF) != 0;
            // ILD_MASK draws the mask itself: white where the image is transparent, black
            // elsewhere.
            if (style & ILD_MASK) {
                t.canvas.Put(px, py, transparent ? 0xFFFFFF : 0x000000);
                continue;
            }
            if (transparent) {
                if (bk != CLR_NONE)
                    t.canvas.Put(px, py, RgbFromColorref(bk));
                continue;
            }
            uint32_t rgb = image.Get(sx, row);
            t.canvas.Put(px, py, blend ? Blend(rgb, blend_rgb, blend) : rgb);
        }
    NoteDrawnLocked(t, RECT{origin.x, origin.y, origin.x + dx, origin.y + dy});
    return TRUE;
}

}  // namespace

}  // namespace win32

using namespace win32;

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
    if (cx < 1 || cy < 1 || cx > kMaxImageSide || cy > kMaxImageSide)
        return nullptr;
    auto* list = new IMAGELIST_;
    list->cx = cx;
    list->cy = cy;
    list->flags = flags;
    // grow is clamped to 1..kMaxImages and the initial slot count to 1..256.
    list->grow = std::clamp(grow, 1, kMaxImages);
    if (!Reserve(list, std::clamp(initial, 1, 256))) {
        delete list;
        return nullptr;
    }
    // The list is registered only once its bitmaps exist.
    std::lock_guard<std::mutex> lock(ListsMutex());
    Lists().insert(list);
    return list;
}

BOOL ImageList_Destroy(HIMAGELIST list) {
    {
        std::lock_guard<std::mutex> lock(ListsMutex());
        // Removing the handle from the registry first makes every later Check reject it before the
        // memory is freed.
        if (!Lists().erase(list))
            return FALSE;
    }
    if (list->image)
        DeleteObject(list->image);
    if (list->mask)
        DeleteObject(list->mask);
    delete list;
    return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST list) {
    return Check(list) ? list->count : 0;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
    if (!Check(list) || !cx || !cy)
        return FALSE;
    *cx = list->cx;
    *cy = list->cy;
    return TRUE;
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) {
    return AddStrip(list, image, mask, false, 0);
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF mask) {
    return AddStrip(list, image, nullptr, true, mask);
}

BOOL ImageList_Replace(HIMAGELIST list, int i, HBITMAP image, HBITMAP mask) {
    if (!Check(list) || i < 0 || i >= list->count)
        return FALSE;
    UiLock lock(UiMutex());
    Source src;
    src.color = CanvasLocked(image);
    src.mask = CanvasLocked(mask);
    if (!src.color.Valid())
        return FALSE;
    PutImageLocked(list, i, src);
    return TRUE;
}

// i == -1 appends the icon and returns its new index; other indexes overwrite that slot.
int ImageList_ReplaceIcon(HIMAGELIST list, int i, HICON icon) {
    if (!Check(list) || i < -1 || i >= list->count)
        return -1;
    ICONINFO info{};
    if (!GetIconInfo(icon, &info))
        return -1;
    int at = i;
    // If Reserve fails, at stays -1 and the icon's bitmaps are still deleted.
    if (i == -1 && Reserve(list, list->count + 1))
        at = list->count;
    if (at >= 0) {
        UiLock lock(UiMutex());
        Source src;
        src.mask = CanvasLocked(info.hbmMask);
        if (info.hbmColor) {
            src.color = CanvasLocked(info.hbmColor);
        } else {
            // A monochrome icon: the upper half of its mask is the mask, the lower half the picture.
            src.color = src.mask;
            src.y0 = src.mask.height / 2;
        }
        if (src.color.Valid()) {
            PutImageLocked(list, at, src);
            if (i == -1)
                ++list->count;
        } else {
            at = -1;
        }
    }
    // The bitmaps GetIconInfo returned are deleted on every path past that call.
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    return at;
}

BOOL ImageList_Remove(HIMAGELIST list, int i) {
    if (!Check(list) || i < -1 || i >= list->count)
        return FALSE;
    if (i == -1) {
        // Clearing only resets the count; the bitmaps and capacity are kept.
        list->count = 0;
        return TRUE;
    }
    UiLock lock(UiMutex());
    Canvas image = CanvasLocked(list->image), mask = CanvasLocked(list->mask);
    for (int y = 0; y < list->cy; ++y)
        for (int x = i * list->cx; x < (list->count - 1) * list->cx; ++x) {
            // Each later image moves one slot to the left. Removing image 0 of 3 copies columns cx
            // to 3cx-1 into columns 0 to 2cx-1.
            image.Put(x, y, image.Get(x + list->cx, y));
            if (mask.Valid())
                mask.Put(x, y, mask.Get(x + list->cx, y));
        }
    --list->count;
    return TRUE;
}

BOOL ImageList_GetImageInfo(HIMAGELIST list, int i, IMAGEINFO* info) {
    if (!Check(list) || !info || i < 0 || i >= list->count)
        return FALSE;
    // These are the list's own bitmaps, not copies; rcImage is the image's slot, so i 2 with cx 16
    // spans columns 32 to 48.
    info->hbmImage = list->image;
    info->hbmMask = list->mask;
    info->Unused1 = info->Unused2 = 0;
    info->rcImage = RECT{i * list->cx, 0, (i + 1) * list->cx, list->cy};
    return TRUE;
}

HICON ImageList_GetIcon(HIMAGELIST list, int i, UINT flags) {
    (void)flags;
    if (!Check(list) || i < 0 || i >= list->count)
        return nullptr;
    // The image is copied into a new 32-bit colour bitmap and a 1-bit mask; without a list mask
    // every pixel is 0, which is opaque.
    HBITMAP color = CreateBitmap(list->cx, list->cy, 1, 32, nullptr);
    HBITMAP mask = CreateBitmap(list->cx, list->cy, 1, 1, nullptr);
    if (color && mask) {
        UiLock lock(UiMutex());
        Canvas from = CanvasLocked(list->image), from_mask = CanvasLocked(list->mask);
        Canvas to = CanvasLocked(color), to_mask = CanvasLocked(mask);
        for (int y = 0; y < list->cy; ++y)
            for (int x = 0; x < list->cx; ++x) {
                to.Put(x, y, from.Get(i * list->cx + x, y));
                to_mask.Put(x, y, from_mask.Valid() ? from_mask.Get(i * list->cx + x, y) : 0);
            }
    }
    ICONINFO info{TRUE, 0, 0, mask, color};
    HICON icon = color && mask ? CreateIconIndirect(&info) : nullptr;
    // The temporary bitmaps are deleted whether or not the icon was created.
    if (color)
        DeleteObject(color);
    if (mask)
        DeleteObject(mask);
    return icon;
}

BOOL ImageList_Draw(HIMAGELIST list, int i, HDC hdc, int x, int y, UINT style) {
    // The defaults draw the full image on the list's background colour with no blend colour given.
    return DrawImage(list, i, hdc, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}

BOOL ImageList_DrawEx(HIMAGELIST list, int i, HDC hdc, int x, int y, int dx, int dy, COLORREF bk, COLORREF fg,
                      UINT style) {
    return DrawImage(list, i, hdc, x, y, dx, dy, bk, fg, style);
}

COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color) {
    // An invalid handle returns CLR_NONE and changes nothing; otherwise the previous colour is
    // returned.
    if (!Check(list))
        return CLR_NONE;
    COLORREF old = list->background;
    list->background = color;
    return old;
}

COLORREF ImageList_GetBkColor(HIMAGELIST list) {
    return Check(list) ? list->background : CLR_NONE;
}
