// Bitmaps loaded from a module's resources or from .bmp files, and the image calls over cursors.
#include "gdi_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "input_internal.h"
#include "kernel_internal.h"
#include "sysinfo_internal.h"

namespace win32 {
namespace {

constexpr size_t kBmpFileHeaderSize = 14;
/// A .bmp file larger than this cannot hold a bitmap we would make (kMaxBitmapBytes of rows).
constexpr int64_t kMaxBmpFileBytes = kMaxBitmapBytes + (int64_t{1} << 20);

uint16_t U16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32At(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

/// A packed DIB's header rewritten as a plain 40-byte header, followed by its masks or colour
/// table: aligned, and never longer than the largest table, whatever the data claimed.
struct DibInfo {
    BITMAPINFOHEADER header{};
    RGBQUAD colors[256]{};
};

struct InfoHeader {         // the first 40 bytes of every header version, little-endian
    uint32_t size;          // 0: 40, 52, 56, 108 or 124
    int32_t width;          // 4
    int32_t height;         // 8: negative for top-down rows
    uint16_t bit_count;     // 14 (planes at 12 are not looked at)
    uint32_t compression;   // 16
    uint32_t colors_used;   // 32
};

bool Refuse() {
    SetLastError(ERROR_BAD_FORMAT);
    return false;
}

/// Reads a packed DIB of `size` bytes. pixel_offset is where the rows start (a file's bfOffBits less
/// the file header), or 0 for right after the colour table (resources). On success info holds the
/// header and table and *bits points at rows that lie wholly inside the data.
bool ReadPackedDib(const uint8_t* data, size_t size, size_t pixel_offset, DibInfo& info, const uint8_t*& bits) {
    if (size < sizeof(BITMAPINFOHEADER))
        return Refuse();
    InfoHeader h{U32At(data), static_cast<int32_t>(U32At(data + 4)), static_cast<int32_t>(U32At(data + 8)),
                 U16At(data + 14), U32At(data + 16), U32At(data + 32)};
    if ((h.size != 40 && h.size != 52 && h.size != 56 && h.size != 108 && h.size != 124) || h.size > size)
        return Refuse();
    if (h.width <= 0 || h.width > kMaxBitmapSide || h.height == 0 || h.height < -kMaxBitmapSide ||
        h.height > kMaxBitmapSide)
        return Refuse();
    const int bpp = h.bit_count;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return Refuse();
    const bool bitfields = h.compression == BI_BITFIELDS;
    if (h.compression != BI_RGB && !(bitfields && (bpp == 16 || bpp == 32)))
        return Refuse();  // RLE and embedded JPEG/PNG are not read

    // Later header versions carry the three masks at offset 40; a 40-byte header is followed by them.
    uint64_t at = h.size;
    const uint8_t* masks = data + 40;
    if (bitfields && h.size == 40) {
        if (size - at < 12)
            return Refuse();
        at += 12;
    }
    const uint64_t table_max = bpp <= 8 ? uint64_t{1} << bpp : 0;
    if (bpp <= 8 && h.colors_used > table_max)
        return Refuse();
    // Pictures of more than 8 bits may still carry a colour table (a hint for palette devices).
    const uint64_t table_count = h.colors_used ? h.colors_used : table_max;
    const uint64_t table_end = at + table_count * 4;
    uint64_t rows_at = pixel_offset ? pixel_offset : table_end;
    if (rows_at < at || rows_at > size)
        return Refuse();
    // Files whose rows start before the end of the table they declare: the table is cut there.
    const uint64_t colors = bpp <= 8 ? std::min(table_count, (rows_at - at) / 4) : 0;

    const uint64_t stride = (uint64_t(h.width) * bpp + 31) / 32 * 4;
    const uint64_t rows = h.height < 0 ? uint64_t(-int64_t{h.height}) : uint64_t(h.height);
    if (stride * rows > size - rows_at)
        return Refuse();

    info = DibInfo{};
    info.header = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), h.width, h.height, 1, static_cast<WORD>(bpp),
                                   h.compression, 0, 0, 0, static_cast<DWORD>(colors), 0};
    if (bitfields)
        std::memcpy(info.colors, masks, 12);  // three DWORDs, little-endian as on this platform
    for (uint64_t i = 0; i < colors; ++i) {
        const uint8_t* q = data + at + i * 4;
        info.colors[i] = RGBQUAD{q[0], q[1], q[2], 0};
    }
    bits = data + rows_at;
    return true;
}

/// The whole file in memory; false (with the last error) when it cannot be read or is too large.
bool ReadWholeFile(const std::string& path, std::unique_ptr<uint8_t[]>& bytes, size_t& size) {
    int fd = ::open(NormalizePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND
                     : errno == EACCES ? ERROR_ACCESS_DENIED
                                       : ERROR_PATH_NOT_FOUND);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok || st.st_size > kMaxBmpFileBytes) {
        ::close(fd);
        SetLastError(ok ? ERROR_BAD_FORMAT : ERROR_ACCESS_DENIED);
        return false;
    }
    size = static_cast<size_t>(st.st_size);
    bytes.reset(new (std::nothrow) uint8_t[size ? size : 1]);
    if (!bytes) {
        ::close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, bytes.get() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // a file that shrank while we read is judged by what arrived
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    size = done;
    return true;
}

/// A .bmp file: the 14-byte file header ("BM", size, two reserved words, offset of the rows) and a
/// packed DIB. The size field is often wrong in files from the wild and is not trusted.
bool ReadBmpFile(const uint8_t* data, size_t size, DibInfo& info, const uint8_t*& bits) {
    if (size < kBmpFileHeaderSize || U16At(data) != 0x4D42)
        return Refuse();
    uint32_t offset = U32At(data + 10);
    if (offset < kBmpFileHeaderSize || offset > size)
        return Refuse();
    return ReadPackedDib(data + kBmpFileHeaderSize, size - kBmpFileHeaderSize, offset - kBmpFileHeaderSize, info,
                         bits);
}

HBITMAP MakeLoadedBitmap(const DibInfo& info, const uint8_t* bits, int cx, int cy, UINT flags) {
    DibSource src;
    if (!ParseDib(reinterpret_cast<const BITMAPINFO*>(&info), bits, src)) {
        SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    int bpp;
    if (flags & LR_CREATEDIBSECTION) {
        bpp = (src.bpp == 1 || (flags & LR_MONOCHROME)) ? 1 : src.bpp == 32 ? 32 : 24;
    } else if (src.bpp == 1 || (flags & LR_MONOCHROME)) {
        bpp = 1;
    } else {
        UiLock lock(UiMutex());
        bpp = SystemLocked().screen_bpp;
    }
    HBITMAP bitmap = BitmapFromDib(src, cx ? cx : src.width, cy ? cy : src.height, bpp,
                                   (flags & LR_CREATEDIBSECTION) != 0);
    if (!bitmap)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return bitmap;
}

HANDLE LoadBitmapFromFile(const std::string& path, int cx, int cy, UINT flags) {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    DibInfo info;
    const uint8_t* bits = nullptr;
    if (!ReadWholeFile(path, bytes, size) || !ReadBmpFile(bytes.get(), size, info, bits))
        return nullptr;
    return MakeLoadedBitmap(info, bits, cx, cy, flags);
}

HANDLE LoadBitmapFromModule(HINSTANCE module, LPCWSTR name, int cx, int cy, UINT flags) {
    if (!module) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);  // no system bitmaps in this stand-in
        return nullptr;
    }
    HRSRC found = FindResourceW(module, name, RT_BITMAP);
    if (!found)
        return nullptr;
    const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
    DWORD size = SizeofResource(module, found);
    DibInfo info;
    const uint8_t* bits = nullptr;
    if (!data) {
        Refuse();
        return nullptr;
    }
    if (!ReadPackedDib(data, size, /*pixel_offset=*/0, info, bits))
        return nullptr;
    return MakeLoadedBitmap(info, bits, cx, cy, flags);
}

/// Everything but the bitmap files, which each width opens by its own name.
HANDLE LoadImageCommon(HINSTANCE module, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
    if (!name || cx < 0 || cy < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    switch (type) {
    case IMAGE_BITMAP:
        if (flags & LR_LOADFROMFILE) {
            SetLastError(ERROR_FILE_NOT_FOUND);  // an integer id is no file name
            return nullptr;
        }
        return LoadBitmapFromModule(module, name, cx, cy, flags);
    case IMAGE_CURSOR: {
        if (flags & LR_LOADFROMFILE)
            return LoadIconImage(module, name, type, cx, flags);
        HCURSOR cursor = LoadCursorW(module, name);
        if (!cursor && !module)
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return cursor;
    }
    case IMAGE_ICON:
        return LoadIconImage(module, name, type, cx, flags);
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

bool IsBitmapFile(UINT type, UINT flags) { return type == IMAGE_BITMAP && (flags & LR_LOADFROMFILE); }

}  // namespace
}  // namespace win32

using namespace win32;

HANDLE LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
    if (IsBitmapFile(type, flags) && cx >= 0 && cy >= 0 && !IsIntResource(name))
        return LoadBitmapFromFile(Utf16ToUtf8(name), cx, cy, flags);
    return LoadImageCommon(module, name, type, cx, cy, flags);
}

HANDLE LoadImageA(HINSTANCE module, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
    if (IsBitmapFile(type, flags) && cx >= 0 && cy >= 0 && !IsIntResource(name))
        return LoadBitmapFromFile(name, cx, cy, flags);
    if (IsIntResource(name))
        return LoadImageCommon(module, reinterpret_cast<LPCWSTR>(name), type, cx, cy, flags);
    std::u16string wide = Utf8ToUtf16(name);
    return LoadImageCommon(module, wide.c_str(), type, cx, cy, flags);
}

HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name) {
    return static_cast<HBITMAP>(LoadImageW(module, name, IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
}

HBITMAP LoadBitmapA(HINSTANCE module, LPCSTR name) {
    return static_cast<HBITMAP>(LoadImageA(module, name, IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
}
