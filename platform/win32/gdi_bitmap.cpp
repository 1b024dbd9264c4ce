// Pixels of bitmaps and DIB sections, and reading packed DIBs.
#include "gdi_internal.h"

#include <cstring>

#include "sysinfo_internal.h"

namespace win32 {

// ---- Canvas --------------------------------------------------------------------------------------

uint32_t Canvas::Get(int x, int y) const {
    // Returns the pixel as 0xRRGGBB, with no bounds check. At 1 bpp, bit 7 of each byte is the
    // leftmost pixel and the bit selects one of two palette entries: x = 10 reads byte 1, shifted
    // right by 5. Every depth other than 1 and 24 is read as four bytes in B, G, R, x order.
    const uint8_t* row = Row(y);
    switch (bpp) {
    case 1:
        return palette[(row[x >> 3] >> (7 - (x & 7))) & 1];
    case 24: {
        const uint8_t* p = row + x * 3;
        return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
    default: {
        const uint8_t* p = row + x * 4;
        return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
    }
}

void Canvas::Put(int x, int y, uint32_t rgb) const {
    uint8_t* row = Row(y);
    switch (bpp) {
    case 1: {
        // For example, x = 10 gives a mask of 0x80 >> 2 = 0x20. The bit is set when the colour is
        // nearer palette[1].
        uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
        if (NearestIndex(rgb))
            row[x >> 3] |= mask;
        else
            row[x >> 3] &= static_cast<uint8_t>(~mask);
        return;
    }
    case 24: {
        uint8_t* p = row + x * 3;
        p[0] = static_cast<uint8_t>(rgb);
        p[1] = static_cast<uint8_t>(rgb >> 8);
        p[2] = static_cast<uint8_t>(rgb >> 16);
        return;
    }
    default: {
        uint8_t* p = row + x * 4;
        p[0] = static_cast<uint8_t>(rgb);
        p[1] = static_cast<uint8_t>(rgb >> 8);
        p[2] = static_cast<uint8_t>(rgb >> 16);
        // The fourth byte of a 32 bpp pixel is always written as zero.
        p[3] = 0;
        return;
    }
    }
}

// Squared distance over the three 8-bit channels. Its largest value, 3 × 255² = 195075, fits in an
// int.
static int Distance(uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        int x = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        d += x * x;
    }
    return d;
}

// Exact matches are checked first, so a palette colour always maps to its own index. When both
// entries are equal, or the distances tie, the result is 0.
int Canvas::NearestIndex(uint32_t rgb) const {
    if (rgb == palette[0])
        return 0;
    if (rgb == palette[1])
        return 1;
    return Distance(rgb, palette[1]) < Distance(rgb, palette[0]) ? 1 : 0;
}

// ---- Bitmaps -------------------------------------------------------------------------------------

Canvas BitmapData::View() const {
    Canvas c;
    c.width = width;
    c.height = height;
    c.bpp = bpp;
    // A bottom-up bitmap stores its last row first, so the view starts at the last stored row and
    // steps backwards; y = 0 always means the top row. With stride 4 and height 3, top is bits + 8
    // and step is -4.
    c.top = bottom_up ? bits + stride * (height - 1) : bits;
    c.step = bottom_up ? -stride : stride;
    c.palette[0] = palette[0];
    c.palette[1] = palette[1];
    return c;
}

// Returns null when a side is outside 1..kMaxBitmapSide, when bpp is not 1, 24 or 32, when the
// size exceeds kMaxBitmapBytes, or when allocation fails. row_align must be positive, since it is
// divided by. Pixels start as zero.
std::shared_ptr<BitmapData> MakeBitmap(int width, int height, int bpp, bool bottom_up, int row_align) {
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide)
        return nullptr;
    if (bpp != 1 && bpp != 24 && bpp != 32)
        return nullptr;
    int64_t row_bits = int64_t{width} * bpp;
    int64_t align_bits = int64_t{row_align} * 8;
    // Row bits are rounded up to a multiple of row_align bytes. For example, width 10 at 1 bpp
    // with align 2 gives (10 + 15) / 16 × 2 = 2 bytes. Width 10 at 24 bpp with align 4 gives (240
    // + 31) / 32 × 4 = 32 bytes. The 64-bit arithmetic keeps the product from overflowing before
    // the size limit is checked.
    int64_t stride = (row_bits + align_bits - 1) / align_bits * row_align;
    int64_t size = stride * height;
    if (size > kMaxBitmapBytes)
        return nullptr;
    auto b = std::make_shared<BitmapData>();
    b->storage.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!b->storage)
        return nullptr;
    std::memset(b->storage.get(), 0, static_cast<size_t>(size));
    b->width = width;
    b->height = height;
    b->bpp = bpp;
    b->stride = static_cast<ptrdiff_t>(stride);
    b->bottom_up = bottom_up;
    b->bits = b->storage.get();
    return b;
}

// The caller must hold the UI mutex, as every caller here does. The bitmap data is wrapped in a
// new bitmap-type GDI object.
static HBITMAP AddBitmapLocked(std::shared_ptr<BitmapData> data) {
    auto o = std::make_unique<GdiObject>();
    o->type = OBJ_BITMAP;
    o->bitmap = std::move(data);
    return static_cast<HBITMAP>(AddGdiObjectLocked(std::move(o)));
}

// ---- Packed DIBs ---------------------------------------------------------------------------------

static int MaskShift(DWORD mask) {
    // Counts the trailing zero bits of the mask, for example 5 for 0x03E0. A zero mask gives 0.
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// Extracts the masked field and scales it to 0..255, rounding to nearest; an 8-bit field passes
// through unchanged. For a 5-bit field (m = 31), v = 16 gives (4080 + 15) / 31 = 132 and v = 31
// gives 255. A zero mask yields 0.
static uint32_t Channel(DWORD value, DWORD mask) {
    if (!mask)
        return 0;
    int shift = MaskShift(mask);
    DWORD m = mask >> shift, v = (value & mask) >> shift;
    return m == 0xFF ? v : static_cast<uint32_t>((uint64_t{v} * 255 + m / 2) / m);
}

uint32_t DibSource::Get(int x, int y) const {
    // Row y counts from the top, so in a bottom-up DIB, y = 0 is the last stored row.
    const uint8_t* row = bottom_up ? bits + stride * (height - 1 - y) : bits + stride * y;
    switch (bpp) {
    case 1: return palette[(row[x >> 3] >> (7 - (x & 7))) & 1];
    // At 4 bpp, even x takes the high nibble and odd x the low nibble.
    case 4: return palette[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
    case 8: return palette[row[x]];
    case 16: {
        DWORD v = row[x * 2] | (DWORD{row[x * 2 + 1]} << 8);
        return (Channel(v, masks[0]) << 16) | (Channel(v, masks[1]) << 8) | Channel(v, masks[2]);
    }
    case 24: {
        const uint8_t* p = row + x * 3;
        return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
    default: {
        const uint8_t* p = row + x * 4;
        if (!bitfields)
            return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
        DWORD v = p[0] | (DWORD{p[1]} << 8) | (DWORD{p[2]} << 16) | (DWORD{p[3]} << 24);
        return (Channel(v, masks[0]) << 16) | (Channel(v, masks[1]) << 8) | Channel(v, masks[2]);
    }
    }
}

// Checks the header, then fills out with a view of the caller's bits without copying them. Any
// masks and palette are read directly after biSize bytes of header, so the caller must supply them
// there. BI_BITFIELDS is accepted only at 16 or 32 bpp.
bool ParseDib(const BITMAPINFO* info, const void* bits, DibSource& out) {
    if (!info || !bits)
        return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biWidth > kMaxBitmapSide || h.biHeight > kMaxBitmapSide || h.biHeight < -kMaxBitmapSide)
        return false;
    int bpp = h.biBitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return false;
    if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (bpp == 16 || bpp == 32)))
        return false;
    // Resetting out first keeps fields such as bitfields and masks from carrying over from an
    // earlier parse.
    out = DibSource{};
    out.bits = static_cast<const uint8_t*>(bits);
    out.width = h.biWidth;
    out.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    out.bottom_up = h.biHeight > 0;
    out.bpp = bpp;
    // Rows are rounded up to 4 bytes. Width 10 at 4 bpp is 40 bits, which gives (40 + 31) / 32 × 4
    // = 8 bytes.
    out.stride = static_cast<ptrdiff_t>((int64_t{h.biWidth} * bpp + 31) / 32 * 4);
    const auto* after = reinterpret_cast<const uint8_t*>(info) + h.biSize;
    if (h.biCompression == BI_BITFIELDS) {
        out.bitfields = true;
        std::memcpy(out.masks, after, sizeof out.masks);
    } else if (bpp == 16) {
        out.masks[0] = 0x7C00;
        out.masks[1] = 0x03E0;
        out.masks[2] = 0x001F;
    }
    if (bpp <= 8) {
        // A biClrUsed of zero means the full table, and larger counts are capped at 2^bpp. The
        // palette always holds 2^bpp entries, so every index Get can read is in range, and
        // unlisted entries stay 0. For example, 8 bpp with biClrUsed 16 gives 256 entries, of
        // which the first 16 come from the table.
        size_t colors = h.biClrUsed ? std::min<size_t>(h.biClrUsed, size_t{1} << bpp) : (size_t{1} << bpp);
        const auto* quads = reinterpret_cast<const RGBQUAD*>(after);
        out.palette.assign(size_t{1} << bpp, 0);
        for (size_t i = 0; i < colors; ++i)
            out.palette[i] = (uint32_t{quads[i].rgbRed} << 16) | (uint32_t{quads[i].rgbGreen} << 8) | quads[i].rgbBlue;
    }
    return true;
}

HBITMAP BitmapFromDib(const DibSource& src, int width, int height, int bpp, bool dib_section) {
    // A DIB section is bottom-up with 4-byte rows. Other bitmaps are top-down, with 2-byte rows at
    // 1 bpp and 4-byte rows otherwise. Pixels are scaled by nearest neighbour: copying a source of
    // width 4 into width 8, x = 5 reads source column 5 × 4 / 8 = 2.
    auto data = MakeBitmap(width, height, bpp, /*bottom_up=*/dib_section, dib_section || bpp != 1 ? 4 : 2);
    if (!data)
        return nullptr;
    if (dib_section) {
        data->dib = true;
        data->header = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, height, 1, static_cast<WORD>(bpp), BI_RGB,
                                        static_cast<DWORD>(data->stride * height), 0, 0, 0, 0};
        // The source palette is copied only when both sides are monochrome. Otherwise the new
        // bitmap's palette is left unchanged.
        if (bpp == 1 && src.bpp == 1) {
            data->palette[0] = src.palette[0];
            data->palette[1] = src.palette[1];
        }
    }
    Canvas to = data->View();
    for (int y = 0; y < height; ++y) {
        int sy = static_cast<int>(int64_t{y} * src.height / height);
        for (int x = 0; x < width; ++x)
            to.Put(x, y, src.Get(static_cast<int>(int64_t{x} * src.width / width), sy));
    }
    // The lock is taken only to register the object. The pixels were copied without it because the
    // new data was not yet shared.
    UiLock lock(UiMutex());
    return AddBitmapLocked(std::move(data));
}

}  // namespace win32

using namespace win32;

// usage and offset are ignored, and a non-null section is refused. *bits is cleared first, so it
// is null on every failure. Only 1, 24 and 32 bpp are accepted, with BI_BITFIELDS only at 32. The
// sign of biHeight chooses the orientation, as in ParseDib.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset) {
    (void)usage;
    (void)offset;
    if (bits)
        *bits = nullptr;
    if (!info || section)
        return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    int bpp = h.biBitCount;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || (bpp != 1 && bpp != 24 && bpp != 32) ||
        !(h.biCompression == BI_RGB || (h.biCompression == BI_BITFIELDS && bpp == 32)) || h.biHeight == 0)
        return nullptr;
    UiLock lock(UiMutex());
    if (hdc && !FindDcLocked(hdc))
        return nullptr;
    auto data = MakeBitmap(h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight, bpp, h.biHeight > 0, 4);
    if (!data)
        return nullptr;
    data->dib = true;
    data->header = h;
    data->header.biSize = sizeof(BITMAPINFOHEADER);
    // A zero biSizeImage is replaced by stride × height. A non-zero value is kept as the caller
    // gave it.
    if (h.biSizeImage == 0)
        data->header.biSizeImage = static_cast<DWORD>(data->stride * data->height);
    if (h.biCompression == BI_BITFIELDS)
        std::memcpy(data->masks, reinterpret_cast<const uint8_t*>(info) + h.biSize, sizeof data->masks);
    // The two entries of a monochrome palette come from the first two colour entries of the info.
    if (bpp == 1) {
        for (int i = 0; i < 2; ++i) {
            const RGBQUAD& q = info->bmiColors[i];
            data->palette[i] = (uint32_t{q.rgbRed} << 16) | (uint32_t{q.rgbGreen} << 8) | q.rgbBlue;
        }
    }
    if (bits)
        *bits = data->bits;
    return AddBitmapLocked(std::move(data));
}

// Uses the screen depth, unless the DC is a memory DC holding a monochrome non-DIB bitmap; then
// the result is monochrome. That includes the 1×1 default bitmap of a fresh CreateCompatibleDC.
// Sizes below 1 become 1.
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
    UiLock lock(UiMutex());
    Dc* dc = FindDcLocked(hdc);
    if (!dc)
        return nullptr;
    int bpp = SystemLocked().screen_bpp;
    if (dc->kind == DcKind::kMemory)
        if (GdiObject* b = FindGdiLocked(dc->bitmap); b && b->bitmap && b->bitmap->bpp == 1 && !b->bitmap->dib)
            bpp = 1;
    auto data = MakeBitmap(std::max(width, 1), std::max(height, 1), bpp, false, bpp == 1 ? 2 : 4);
    return data ? AddBitmapLocked(std::move(data)) : nullptr;
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits) {
    // Only one plane at 1 or 32 bpp is accepted.
    if (planes != 1 || (bits_per_pixel != 1 && bits_per_pixel != 32))
        return nullptr;
    int bpp = static_cast<int>(bits_per_pixel);
    auto data = MakeBitmap(std::max(width, 1), std::max(height, 1), bpp, false, bpp == 1 ? 2 : 4);
    if (!data)
        return nullptr;
    if (bits) {
        // Rows of the caller's data are padded to 16 bits.
        size_t src_stride = (static_cast<size_t>(data->width) * bpp + 15) / 16 * 2;
        for (int y = 0; y < data->height; ++y)
            std::memcpy(data->bits + data->stride * y, static_cast<const uint8_t*>(bits) + src_stride * y,
                        std::min(src_stride, static_cast<size_t>(data->stride)));
    }
    UiLock lock(UiMutex());
    return AddBitmapLocked(std::move(data));
}

// With null bits, the call is a query: when biBitCount is zero, the header is filled with the
// bitmap's size and a 1 or 32 bpp format, and the height is returned. Copying needs a 24 or 32 bpp
// BI_RGB header of the same width. The result is the number of rows copied, which stops at the
// smaller of the two heights.
int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info, UINT usage) {
    (void)usage;
    UiLock lock(UiMutex());
    GdiObject* o = FindGdiLocked(bitmap);
    if (!FindDcLocked(hdc) || !o || o->type != OBJ_BITMAP || !info)
        return 0;
    const BitmapData& b = *o->bitmap;
    BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER))
        return 0;
    if (!bits) {
        if (h.biBitCount == 0) {
            h.biWidth = b.width;
            h.biHeight = b.height;
            h.biPlanes = 1;
            h.biBitCount = static_cast<WORD>(b.bpp == 1 ? 1 : 32);
            h.biCompression = BI_RGB;
            // For example, width 10 at 1 bpp gives (10 + 31) / 32 × 4 = 4 bytes per row.
            h.biSizeImage = static_cast<DWORD>((b.width * h.biBitCount + 31) / 32 * 4 * b.height);
        }
        return b.height;
    }
    if ((h.biBitCount != 24 && h.biBitCount != 32) || h.biCompression != BI_RGB || h.biWidth != b.width ||
        h.biHeight == 0)
        return 0;
    bool bottom_up = h.biHeight > 0;
    int height = bottom_up ? h.biHeight : -h.biHeight;
    ptrdiff_t stride = (static_cast<ptrdiff_t>(b.width) * h.biBitCount + 31) / 32 * 4;
    Canvas src = b.View();
    Canvas dst;
    dst.bpp = h.biBitCount;
    dst.width = b.width;
    dst.height = height;
    dst.step = stride;
    dst.top = static_cast<uint8_t*>(bits);
    int copied = 0;
    for (UINT i = 0; i < lines; ++i) {
        int dib_row = static_cast<int>(start + i);  // counted as the DIB counts: from the bottom when bottom-up
        if (dib_row >= height || dib_row >= b.height)
            break;
        int src_y = bottom_up ? b.height - 1 - dib_row : dib_row;
        uint8_t* row = static_cast<uint8_t*>(bits) + stride * static_cast<ptrdiff_t>(i);
        // The destination canvas is pointed at each row in turn, and Put always writes y = 0, so
        // dst.step is never used to move between rows.
        dst.top = row;
        for (int x = 0; x < b.width; ++x)
            dst.Put(x, 0, src.Get(x, src_y));
        ++copied;
    }
    return copied;
}
