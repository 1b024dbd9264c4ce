// Icons, and cursors with pictures: loaded from a module's groups or from .ico and .cur files, made
// from bitmaps, drawn, taken apart and destroyed.
#include "gdi_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "icon_internal.h"
#include "input_internal.h"
#include "kernel_internal.h"
#include "sysinfo_internal.h"

namespace win32 {
namespace {

/// An icon or a cursor with its pictures: a colour bitmap (32 bits, top-down) and a mask (1 bit,
/// 1 where the picture is transparent), both width x height.
struct IconObject {
    bool icon = true;
    int hot_x = 0, hot_y = 0;
    std::shared_ptr<BitmapData> color;
    std::shared_ptr<BitmapData> mask;
    bool shared = false;  // loaded from a module or the system: DestroyIcon leaves it
};

// Every icon and cursor made by this file, keyed by handle value. The map is allocated once and
// never freed, so it stays usable during static destruction. Callers in this file hold UiMutex
// while they touch it.
std::map<uintptr_t, IconObject>& IconsLocked() {
    static auto* icons = new std::map<uintptr_t, IconObject>;
    return *icons;
}

/// Shared icons by module and name, so that loading one again gives the same handle.
std::map<std::pair<HINSTANCE, std::u16string>, HICON>& SharedLocked() {
    // Entries are added only for shared objects, and they are never removed, so a repeated load
    // returns the first handle. System icons use a null module and a one-character name. Module
    // keys start with "#" or a folded name and end in a kind and width, so the two kinds of key
    // cannot collide.
    static auto* shared = new std::map<std::pair<HINSTANCE, std::u16string>, HICON>;
    return *shared;
}

HICON AddIconLocked(IconObject object) {
    // Icon handles draw their values from the cursor kind, so icons and cursors share one handle
    // space.
    HICON h = reinterpret_cast<HICON>(NewHandleValue(HandleKind::kCursor));
    IconsLocked()[reinterpret_cast<uintptr_t>(h)] = std::move(object);
    return h;
}

IconObject* FindIconLocked(HICON h) {
    auto it = IconsLocked().find(reinterpret_cast<uintptr_t>(h));
    return it == IconsLocked().end() ? nullptr : &it->second;
}

// Little-endian reads at any alignment.
uint32_t U16At(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }
uint32_t U32At(const uint8_t* p) { return U16At(p) | (U16At(p + 2) << 16); }

// Icon directory widths are single bytes, and 0 stands for 256, so this is the largest side either
// source can name.
constexpr int kMaxIconSide = 256;

/// Decodes an icon or cursor image: a BITMAPINFOHEADER whose height counts the colour rows and
/// the mask rows, a colour table for 8 bits or fewer, the colour rows and the 1-bit mask rows, all
/// bottom-up. Every size is checked against the bytes there are.
bool DecodeImage(const uint8_t* data, size_t size, IconObject& out) {
    // 40 bytes is the smallest BITMAPINFOHEADER. The fields at offsets 4, 8, 14, 16 and 32 are all
    // read from it.
    if (size < 40)
        return false;
    uint32_t header = U32At(data), compression = U32At(data + 16), used = U32At(data + 32);
    auto width = static_cast<int32_t>(U32At(data + 4)), height2 = static_cast<int32_t>(U32At(data + 8));
    uint32_t bpp = U16At(data + 14);
    if (header < 40 || header > size || compression != BI_RGB)
        return false;  // PNG images inside icons are not read
    // height2 must be even because the colour picture and the mask share it half and half.
    if (width <= 0 || width > kMaxIconSide || height2 <= 0 || height2 % 2 || height2 / 2 > kMaxIconSide)
        return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        return false;
    int height = height2 / 2;
    // colors is the number of palette entries that follow the header. Pictures deeper than 8 bits
    // have none, and 0 colours used means the full table: 4 bpp gives 16 entries.
    uint64_t colors = bpp <= 8 ? (used ? used : (1u << bpp)) : 0;
    if (bpp <= 8 && colors > (1u << bpp))
        return false;
    // Rows are padded to 4 bytes. For width 32 at 4 bpp, xor_stride is (128+31)/32*4 = 16 and
    // and_stride is (32+31)/32*4 = 4. With height 32 and 16 colours, rows_at is 40+64 = 104, and
    // 640 more bytes are needed.
    uint64_t xor_stride = (uint64_t(width) * bpp + 31) / 32 * 4, and_stride = (uint64_t(width) + 31) / 32 * 4;
    uint64_t rows_at = header + colors * 4;
    // rows_at is checked first so that size - rows_at cannot wrap.
    if (rows_at > size || (xor_stride + and_stride) * height > size - rows_at)
        return false;
    // A stack copy laid out like a BITMAPINFO with room for the largest table, so ParseDib never
    // reads the data's own header or table.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colors[256];
    } info{};
    // The height is positive and counts only the colour half. ParseDib therefore reads just the
    // XOR rows, bottom-up as stored.
    info.header = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, height, 1, static_cast<WORD>(bpp), BI_RGB, 0, 0, 0,
                                   static_cast<DWORD>(colors), 0};
    for (uint64_t i = 0; i < colors; ++i) {
        const uint8_t* q = data + header + i * 4;
        // The reserved byte is cleared whatever the data holds.
        info.colors[i] = RGBQUAD{q[0], q[1], q[2], 0};
    }
    DibSource src;
    if (!ParseDib(reinterpret_cast<const BITMAPINFO*>(&info), data + rows_at, src))
        return false;
    // Both outputs are top-down, so pixel (x, y) needs no flipping when drawn.
    out.color = MakeBitmap(width, height, 32, /*bottom_up=*/false, 4);
    out.mask = MakeBitmap(width, height, 1, /*bottom_up=*/false, 4);
    if (!out.color || !out.mask)
        return false;
    // Mask index 1 is white and index 0 is black, matching the AND step in DrawIconEx.
    out.mask->palette[0] = 0x000000;
    out.mask->palette[1] = 0xFFFFFF;
    const uint8_t* mask_rows = data + rows_at + xor_stride * height;
    Canvas color = out.color->View(), mask = out.mask->View();
    for (int y = 0; y < height; ++y) {
        // Mask rows are bottom-up, so output row 0 comes from the last stored row.
        const uint8_t* row = mask_rows + and_stride * static_cast<uint64_t>(height - 1 - y);
        for (int x = 0; x < width; ++x) {
            color.Put(x, y, src.Get(x, y));
            // The most significant bit comes first: x = 10 reads byte 1, bit 7 - 2 = 5.
            mask.Put(x, y, ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 0xFFFFFF : 0x000000);
        }
    }
    return true;
}

/// The entry of a group closest to the wanted size: the same width, else the smallest wider one,
/// else the widest; among equals the one of most bits.
template <typename Entry>
size_t BestEntry(const std::vector<Entry>& entries, int wanted) {
    // Picks by the lowest (distance, -bits) pair. For wanted 32 and widths 16, 48 and 64, the
    // distances are 1016, 16 and 32, so 48 wins. Smaller widths score above 1000, so they lose to
    // any larger one. Strict < keeps the first of full ties.
    size_t best = 0;
    auto score = [&](const Entry& e) {
        // A stored width of 0 means 256.
        int w = e.width ? static_cast<int>(e.width) : 256;
        int distance = w == wanted ? 0 : w > wanted ? w - wanted : 1000 + (wanted - w);
        return std::make_pair(distance, -static_cast<int>(e.bits));
    };
    for (size_t i = 1; i < entries.size(); ++i)
        if (score(entries[i]) < score(entries[best]))
            best = i;
    return best;
}

struct GroupEntry {
    unsigned width = 0, height = 0, bits = 0;
    WORD id = 0;
};

/// A group directory resource: a 6-byte header and 14-byte entries (icons: width, height, colours,
/// 0 as bytes, then planes, bit count, size, id; cursors: width, height, planes, bit count as words,
/// then size and id).
bool ReadGroup(const uint8_t* data, size_t size, bool cursor, std::vector<GroupEntry>& out) {
    // Reserved word 0, then type 1 for icons and 2 for cursors.
    if (!data || size < 6 || U16At(data) != 0 || U16At(data + 2) != (cursor ? 2u : 1u))
        return false;
    size_t count = U16At(data + 4);
    // Only as many entries as the bytes hold are read: 34 bytes allow (34-6)/14 = 2. An empty
    // group is refused, so BestEntry always has an entry at index 0.
    if (count == 0 || count > (size - 6) / 14)
        return false;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = data + 6 + 14 * i;
        GroupEntry g;
        if (cursor) {
            g.width = U16At(e);
            // A cursor entry's height counts the mask rows too, so it is halved.
            g.height = U16At(e + 2) / 2;
            g.bits = U16At(e + 6);
        } else {
            g.width = e[0];
            g.height = e[1];
            g.bits = U16At(e + 6);
        }
        g.id = static_cast<WORD>(U16At(e + 12));
        out.push_back(g);
    }
    return true;
}

// Returns null when the resource is missing, and leaves size unchanged in that case.
const uint8_t* ResourceData(HINSTANCE module, LPCWSTR name, LPCWSTR type, size_t& size) {
    HRSRC found = FindResourceW(module, name, type);
    if (!found)
        return nullptr;
    size = SizeofResource(module, found);
    return static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
}

/// The picture of a module's icon or cursor group nearest to the wanted width.
bool LoadFromModule(HINSTANCE module, LPCWSTR name, bool cursor, int wanted, IconObject& out) {
    size_t size = 0;
    // 12 and 14 are the group cursor and group icon resource types. The group only lists images,
    // which are then fetched by id.
    const uint8_t* group = ResourceData(module, name, cursor ? MAKEINTRESOURCEW(12) : MAKEINTRESOURCEW(14), size);
    std::vector<GroupEntry> entries;
    if (!group || !ReadGroup(group, size, cursor, entries)) {
        // A missing group and a malformed group set different errors.
        SetLastError(group ? ERROR_BAD_FORMAT : ERROR_RESOURCE_NAME_NOT_FOUND);
        return false;
    }
    const GroupEntry& e = entries[BestEntry(entries, wanted)];
    // The chosen entry's id names an image resource of type 1 (cursor) or 3 (icon).
    const uint8_t* image = ResourceData(module, MAKEINTRESOURCEW(e.id), cursor ? MAKEINTRESOURCEW(1) : MAKEINTRESOURCEW(3), size);
    out.icon = !cursor;
    if (cursor) {
        if (!image || size < 4) {
            SetLastError(ERROR_BAD_FORMAT);
            return false;
        }
        // A cursor image starts with two 16-bit hotspot words before its bitmap header, so they
        // are skipped.
        out.hot_x = static_cast<int>(U16At(image));
        out.hot_y = static_cast<int>(U16At(image + 2));
        image += 4;
        size -= 4;
    }
    if (!image || !DecodeImage(image, size, out)) {
        SetLastError(ERROR_BAD_FORMAT);
        return false;
    }
    if (!cursor) {
        // Icons get a centred hotspot: (16, 16) for 32 x 32.
        out.hot_x = out.color->width / 2;
        out.hot_y = out.color->height / 2;
    }
    return true;
}

bool LoadFromFile(const std::string& path, bool cursor, int wanted, IconObject& out) {
    std::ifstream in(NormalizePath(path), std::ios::binary);
    if (!in) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::vector<IconFileImage> images;
    std::string why;
    // The file is read whole, then split into its images.
    if (!SplitIconFile(buffer.str(), cursor, images, why)) {
        SetLastError(ERROR_BAD_FORMAT);
        return false;
    }
    std::vector<GroupEntry> entries;
    for (const IconFileImage& image : images)
        entries.push_back({image.width, image.height, image.bits, 0});
    const IconFileImage& chosen = images[BestEntry(entries, wanted)];
    out.icon = !cursor;
    if (!DecodeImage(reinterpret_cast<const uint8_t*>(chosen.data.data()), chosen.data.size(), out)) {
        SetLastError(ERROR_BAD_FORMAT);
        return false;
    }
    out.hot_x = cursor ? static_cast<int>(chosen.hot_x) : out.color->width / 2;
    out.hot_y = cursor ? static_cast<int>(chosen.hot_y) : out.color->height / 2;
    return true;
}

/// The system's icons (IDI_APPLICATION to IDI_SHIELD): 32 x 32 squares of one colour each.
HICON SystemIconLocked(WORD id) {
    static const uint32_t kColors[] = {0xFFFFFF, 0xFF0000, 0x0000FF, 0xFFFF00, 0x0000FF, 0x00A0FF, 0xFFC000};
    // Only the seven ids from IDI_APPLICATION to IDI_SHIELD are accepted. The colour index is id -
    // 32512, so 32513 is red.
    if (id < 32512 || id > 32518)
        return nullptr;
    auto key = std::make_pair(HINSTANCE{}, std::u16string(1, static_cast<char16_t>(id)));
    if (auto it = SharedLocked().find(key); it != SharedLocked().end())
        return it->second;
    IconObject o;
    // These objects are shared, so DestroyIcon keeps them and later lookups keep returning the
    // same handle.
    o.shared = true;
    o.color = MakeBitmap(32, 32, 32, false, 4);
    o.mask = MakeBitmap(32, 32, 1, false, 4);
    o.mask->palette[1] = 0xFFFFFF;
    o.hot_x = o.hot_y = 16;
    Canvas c = o.color->View();
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            c.Put(x, y, (x == 0 || y == 0 || x == 31 || y == 31) ? 0x000000 : kColors[id - 32512]);
    HICON h = AddIconLocked(std::move(o));
    SharedLocked()[key] = h;
    return h;
}

std::u16string NameKey(LPCWSTR name) {
    // Integer ids become "#" followed by the decimal value, so 5 gives "#5". Names are
    // case-folded, so different spellings share one cache key.
    if (IsIntResource(name))
        return u"#" + Utf8ToUtf16(std::to_string(reinterpret_cast<uintptr_t>(name)));
    return Utf8ToUtf16(FoldCase(Utf16ToUtf8(name)));
}

HICON LoadIconInternal(HINSTANCE module, LPCWSTR name, bool cursor, int wanted, UINT flags) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A null module always means a shared load.
    bool shared = (flags & LR_SHARED) || !module;
    // Icons from a null module come only from the built-in set. Cursors continue to the cache and
    // module path.
    if (!module && !cursor) {
        UiLock lock(UiMutex());
        HICON h = IsIntResource(name) ? SystemIconLocked(static_cast<WORD>(reinterpret_cast<uintptr_t>(name))) : nullptr;
        if (!h)
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return h;
    }
    // The wanted width is part of the key, so loads of different sizes are cached apart, as in
    // "#5/icon32".
    auto key = std::make_pair(module, NameKey(name) + (cursor ? u"/cursor" : u"/icon") +
                                          Utf8ToUtf16(std::to_string(wanted)));
    if (shared) {
        UiLock lock(UiMutex());
        if (auto it = SharedLocked().find(key); it != SharedLocked().end())
            return it->second;
    }
    // The module is read without UiMutex held. The lock is taken again only to add the object and
    // record it.
    IconObject o;
    if (!LoadFromModule(module, name, cursor, wanted, o))
        return nullptr;
    o.shared = shared;
    UiLock lock(UiMutex());
    HICON h = AddIconLocked(std::move(o));
    if (shared)
        SharedLocked()[key] = h;
    return h;
}

std::shared_ptr<BitmapData> BitmapOfLocked(HBITMAP h) {
    GdiObject* o = FindGdiLocked(h);
    return o && o->type == OBJ_BITMAP ? o->bitmap : nullptr;
}

/// A copy of a bitmap's pixels at the given depth.
std::shared_ptr<BitmapData> CopyPixels(const BitmapData& from, int bpp, int top, int height) {
    // A fresh top-down bitmap at the requested depth. The 0/1 palette is set so a 1-bit copy maps
    // black and white.
    auto to = MakeBitmap(from.width, height, bpp, false, 4);
    if (!to)
        return nullptr;
    to->palette[0] = 0x000000;
    to->palette[1] = 0xFFFFFF;
    Canvas src = from.View(), dst = to->View();
    // top lets a caller copy the lower half of a bitmap, such as the XOR part of a monochrome
    // mask.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < from.width; ++x)
            dst.Put(x, y, src.Get(x, top + y));
    return to;
}

HBITMAP AddBitmapObjectLocked(std::shared_ptr<BitmapData> data) {
    auto o = std::make_unique<GdiObject>();
    o->type = OBJ_BITMAP;
    o->bitmap = std::move(data);
    return static_cast<HBITMAP>(AddGdiObjectLocked(std::move(o)));
}

}  // namespace

bool IsIconLocked(HICON h) {
    return FindIconLocked(h) != nullptr;
}

HANDLE LoadIconImage(HINSTANCE module, LPCWSTR name, UINT type, int cx, UINT flags) {
    bool cursor = type == IMAGE_CURSOR;
    // A cx of 0 means the system icon or cursor width.
    int wanted = cx ? cx : GetSystemMetrics(cursor ? SM_CXCURSOR : SM_CXICON);
    // Loads from a file are never cached or shared: each call makes a new handle that DestroyIcon
    // removes.
    if (flags & LR_LOADFROMFILE) {
        if (IsIntResource(name)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        IconObject o;
        if (!LoadFromFile(Utf16ToUtf8(name), cursor, wanted, o))
            return nullptr;
        UiLock lock(UiMutex());
        return AddIconLocked(std::move(o));
    }
    return LoadIconInternal(module, name, cursor, wanted, flags);
}

bool DestroyIconObject(HICON h) {
    UiLock lock(UiMutex());
    auto it = IconsLocked().find(reinterpret_cast<uintptr_t>(h));
    if (it == IconsLocked().end())
        return false;
    // Shared objects report success but stay registered, so other holders of the same handle
    // remain valid.
    if (!it->second.shared)
        IconsLocked().erase(it);
    return true;
}

}  // namespace win32

using namespace win32;

HICON LoadIconW(HINSTANCE module, LPCWSTR name) {
    return LoadIconInternal(module, name, /*cursor=*/false, GetSystemMetrics(SM_CXICON), LR_SHARED);
}

HICON LoadIconA(HINSTANCE module, LPCSTR name) {
    // Integer ids pass through unchanged. Names are widened as UTF-8, and the wide copy lives
    // until LoadIconW returns.
    if (IsIntResource(name))
        return LoadIconW(module, reinterpret_cast<LPCWSTR>(name));
    std::u16string wide = Utf8ToUtf16(name);
    return LoadIconW(module, wide.c_str());
}

HICON CreateIconIndirect(PICONINFO info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    UiLock lock(UiMutex());
    auto mask = BitmapOfLocked(info->hbmMask);
    // hbmColor may be null, giving a monochrome icon. A non-null handle that is not a bitmap is
    // refused.
    auto color = info->hbmColor ? BitmapOfLocked(info->hbmColor) : nullptr;
    if (!mask || (info->hbmColor && !color)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    IconObject o;
    o.icon = info->fIcon != FALSE;
    // Without a colour bitmap the mask holds the AND rows over the XOR rows.
    int height = color ? color->height : mask->height / 2;
    // A mask of height 64 with no colour bitmap gives height 32.
    if (height <= 0 || (color && (color->width != mask->width || color->height != mask->height))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    o.mask = CopyPixels(*mask, 1, 0, height);
    // Monochrome case: mask rows 0 to height-1 become the AND mask, and rows height to 2*height-1
    // become the colour.
    o.color = color ? CopyPixels(*color, 32, 0, height) : CopyPixels(*mask, 32, height, height);
    if (!o.mask || !o.color) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Icons ignore the given hotspot and use the centre.
    o.hot_x = o.icon ? mask->width / 2 : static_cast<int>(info->xHotspot);
    o.hot_y = o.icon ? height / 2 : static_cast<int>(info->yHotspot);
    return AddIconLocked(std::move(o));
}

BOOL GetIconInfo(HICON icon, PICONINFO info) {
    if (!info)
        return FALSE;
    // A cursor LoadCursor gave for a module: its picture comes from the module's group.
    CursorInfo from_module;
    bool module_cursor = false;
    {
        UiLock lock(UiMutex());
        // Module cursors from LoadCursor live in the cursor table, not in IconsLocked. They are
        // decoded again from the module on each call, and the entry is copied so the lock can be
        // released first.
        auto it = CursorsLocked().find(reinterpret_cast<uintptr_t>(icon));
        if (it != CursorsLocked().end() && !it->second.system) {
            from_module = it->second;
            module_cursor = true;
        }
    }
    IconObject loaded;
    if (module_cursor) {
        LPCWSTR name = from_module.name.empty() ? MAKEINTRESOURCEW(from_module.id) : from_module.name.c_str();
        if (!LoadFromModule(from_module.module, name, /*cursor=*/true, GetSystemMetrics(SM_CXCURSOR), loaded))
            return FALSE;
    }
    UiLock lock(UiMutex());
    // System cursors are not found in the cursor branch above, so they are looked up as icons.
    IconObject* o = module_cursor ? &loaded : FindIconLocked(icon);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    info->fIcon = o->icon ? TRUE : FALSE;
    info->xHotspot = static_cast<DWORD>(o->hot_x);
    info->yHotspot = static_cast<DWORD>(o->hot_y);
    // The caller owns copies of both pictures and deletes them.
    info->hbmMask = AddBitmapObjectLocked(CopyPixels(*o->mask, 1, 0, o->mask->height));
    info->hbmColor = AddBitmapObjectLocked(CopyPixels(*o->color, 32, 0, o->color->height));
    return TRUE;
}

BOOL DestroyIcon(HICON icon) {
    if (DestroyIconObject(icon))
        return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flicker_free, UINT flags) {
    (void)step;
    (void)flicker_free;
    UiLock lock(UiMutex());
    IconObject* o = FindIconLocked(icon);
    Dc* dc = nullptr;
    Target t;
    if (!o || !ResolveDcLocked(hdc, dc, t))
        return FALSE;
    // Sizes of 0 take the picture's own size, or the system icon size with DI_DEFAULTSIZE.
    int w = o->color->width, h = o->color->height;
    if (cx == 0)
        cx = (flags & DI_DEFAULTSIZE) ? SystemMetricLocked(SM_CXICON) : w;
    if (cy == 0)
        cy = (flags & DI_DEFAULTSIZE) ? SystemMetricLocked(SM_CYICON) : h;
    // With neither DI_MASK nor DI_IMAGE set, nothing is drawn, but a positive size still succeeds.
    if (cx <= 0 || cy <= 0 || !(flags & DI_NORMAL))
        return cx > 0 && cy > 0;
    Canvas color = o->color->View(), mask = o->mask->View();
    POINT origin = ToDevice(*dc, x, y);
    for (int dy = 0; dy < cy; ++dy) {
        for (int dx = 0; dx < cx; ++dx) {
            int px = origin.x + dx, py = origin.y + dy;
            // Pixels outside the target or its clip region are skipped one at a time.
            if (px < 0 || py < 0 || px >= t.canvas.width || py >= t.canvas.height || !t.clip.Contains(px, py))
                continue;
            // Nearest-pixel scaling: with w = 32 and cx = 64, dx = 10 reads sx = 5.
            int sx = dx * w / cx, sy = dy * h / cy;
            // Where the mask is white, the destination is kept and XORed with the colour. Where it
            // is black, the destination is cleared and the colour is written.
            uint32_t m = mask.Get(sx, sy), c = color.Get(sx, sy), d = t.canvas.Get(px, py);
            // The mask goes first (AND), then the colour (XOR); either alone is copied.
            if ((flags & DI_NORMAL) == DI_NORMAL)
                d = (d & m) ^ c;
            else
                d = (flags & DI_MASK) ? m : c;
            t.canvas.Put(px, py, d);
        }
    }
    // The rectangle reported as drawn covers the whole requested area, even where pixels were
    // clipped.
    NoteDrawnLocked(t, RECT{origin.x, origin.y, origin.x + cx, origin.y + cy});
    return TRUE;
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
    // Zero sizes with DI_DEFAULTSIZE draw the icon at the system icon size.
    return DrawIconEx(hdc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}
