/*
 * Implements the engine's picture: a Windows global-memory DIB behind the TPicture table, with
 * fields derived from the block's header and rows always kept bottom-up. Blocks enter through
 * Take, which validates the header on a probe before resetting the picture, or through Over, which
 * borrows a caller's header and bits without owning them. Loading and most saving go through
 * file-type handlers, with a built-in BMP writer. Conversions build new pictures through the same
 * creation path: 24-bit, gray, masked, box-weight resampled, cube and normal maps. Free functions
 * at the end expose fields to the engine, sample textures and install the scene's picture hooks.
 */
#include "ox_pictures.h"

#include "ox_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "ox_api_object.h"
#include "ox_filetypes.h"
#include "ox_lock.h"
#include "ox_plugin_objects.h"
#include "ox_scenelink.h"
#include "ox_shell.h"
#include "ox_stream.h"
#include "ox_text.h"

namespace {

// Resolution written into every header this file makes.
constexpr int kPelsPerMeter = 300;
constexpr char kJpegQualityOption[] = "2D\\JPG_Quality";
constexpr int kDefaultJpegQuality = 66;
// SetA cuts key and value to this many characters after widening.
constexpr size_t kPropertyChars = 260;

bool SupportedDepth(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

uint64_t RowBytes(int64_t width, int bits) { return OxDibRowBytes(static_cast<uint64_t>(width), bits); }

// Depths above 8 have no palette. Otherwise it is biClrUsed, or the full 1 << bits when that is 0,
// e.g. 16 entries for a 4-bit picture.
int PaletteEntriesFor(int bits, uint32_t clrUsed) {
    if (bits > 8)
        return 0;
    return clrUsed ? static_cast<int>(clrUsed) : 1 << bits;
}

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The property list: pairs in insertion order, keys compared without case.
class TPropsImpl final : public TPictureProps {
public:
    int SetA(const char* key, const char* value) override {
        return SetW(Bounded(OxToWide(key ? key : "")).c_str(), Bounded(OxToWide(value ? value : "")).c_str());
    }
    int SetW(const char16_t* key, const char16_t* value) override { return Set(key, value, -1); }
    // Keys match without case. An existing key has its value replaced in place and the call
    // answers 0. A new key goes at index when that is within the list, otherwise at the end, and
    // the call answers 1.
    int Set(const char16_t* key, const char16_t* value, int index) {
        std::u16string k = key ? key : u"";
        std::u16string v = value ? value : u"";
        for (auto& pair : pairs_)
            if (WStrCompareNoCase(pair.first.c_str(), k.c_str()) == 0) {
                pair.second = v;
                return 0;
            }
        if (index >= 0 && static_cast<size_t>(index) < pairs_.size())
            pairs_.insert(pairs_.begin() + index, {k, v});
        else
            pairs_.emplace_back(k, v);
        return 1;
    }
    std::vector<std::pair<std::u16string, std::u16string>> pairs_;

private:
    static std::u16string Bounded(std::u16string text) {
        if (text.size() > kPropertyChars)
            text.resize(kPropertyChars);
        return text;
    }
};

class TOxPicture;
// A plain static_cast, so every TPicture handed to this file's functions must be a TOxPicture made
// here.
TOxPicture* Impl(TPicture* p);

class TOxPicture final : public TPicture {
public:
    // The property list is owned by the picture and deleted by the private destructor, which only
    // Destroy reaches.
    TOxPicture() { props_ = new TPropsImpl; }

    // The destructor is private, so a picture ends only through this call.
    int Destroy() override {
        delete this;
        return 1;
    }

    // ---- fields derived from the block

    // Fills the fields from the locked header; false when the header is not one the picture takes.
    bool Derive(size_t blockSize) {
        auto* h = header_;
        // Rejects headers smaller than BITMAPINFOHEADER, planes other than 1, unsupported depths,
        // non-positive widths, zero heights and sides beyond kOxMaxPictureSide. A negative height,
        // meaning a top-down picture, is allowed.
        if (!h || blockSize < sizeof(BITMAPINFOHEADER) || h->biSize < sizeof(BITMAPINFOHEADER) || h->biPlanes != 1 ||
            !SupportedDepth(h->biBitCount) || h->biWidth <= 0 || h->biWidth > kOxMaxPictureSide || h->biHeight == 0 ||
            h->biHeight < -kOxMaxPictureSide || h->biHeight > kOxMaxPictureSide)
            return false;
        int bits = h->biBitCount;
        // A palette larger than the depth can index is refused, e.g. biClrUsed 17 on a 4-bit
        // picture.
        if (bits <= 8 && h->biClrUsed > (1u << bits))
            return false;
        uint64_t palette = static_cast<uint64_t>(PaletteEntriesFor(bits, h->biClrUsed));
        uint64_t rows = static_cast<uint64_t>(std::llabs(static_cast<long long>(h->biHeight)));
        uint64_t row = RowBytes(h->biWidth, bits);
        // Header, then four bytes per palette entry, then the rows, all within the block. E.g. an
        // 8-bit picture with biClrUsed 0 needs biSize plus 1024 palette bytes plus its rows. The
        // sum is 64-bit, so large sides cannot wrap.
        uint64_t need = uint64_t{h->biSize} + 4 * palette + row * rows;
        if (need > blockSize)
            return false;
        auto* base = reinterpret_cast<uint8_t*>(h);
        palette_ = palette ? reinterpret_cast<RGBQUAD*>(base + h->biSize) : nullptr;
        bits_ = base + h->biSize + 4 * palette;
        width_ = h->biWidth;
        height_ = static_cast<int32_t>(rows);
        rowBytes_ = static_cast<int32_t>(row);
        // Palettes give their entry count, 32-bit pictures 0, and others 1 << bits: 65536 at 16
        // bits, 16777216 at 24.
        colorCount_ = bits <= 8 ? static_cast<int32_t>(palette) : bits == 32 ? 0 : 1 << std::min(bits, 24);
        hasAlpha_ = bits == 32 ? 1 : 0;
        alphaState_ = 0;
        if (h->biHeight < 0) {  // top-down: turn the rows bottom-up
            // The swap buffer holds one row, and the middle row of an odd height stays where it
            // is. The header is then made positive, so a second Derive on the same block does not
            // flip it back.
            std::vector<uint8_t> swap(row);
            for (uint64_t y = 0; y < rows / 2; ++y) {
                uint8_t* a = bits_ + y * row;
                uint8_t* b = bits_ + (rows - 1 - y) * row;
                std::memcpy(swap.data(), a, row);
                std::memcpy(a, b, row);
                std::memcpy(b, swap.data(), row);
            }
            h->biHeight = static_cast<LONG>(rows);
        }
        return true;
    }

    void FreeData() {
        // The block is unlocked and freed only when owned; a borrowed one from Over is just
        // forgotten. owned_ goes back to its default for the next block.
        if (dib_ && owned_) {
            GlobalUnlock(dib_);
            GlobalFree(dib_);
        }
        dib_ = nullptr;
        owned_ = true;
        header_ = nullptr;
        bits_ = nullptr;
        palette_ = nullptr;
        filePath_.Free();
        faceName_.Free();
        if (nextFace_)
            nextFace_->Release();
        nextFace_ = nullptr;
    }

    // Clears what FreeData does plus the file record, type id, sizes and alpha cache, leaving the
    // state a picture has before any block.
    void Reset() {
        FreeData();
        fileTime_ = {};
        fileSize_ = 0;
        std::memset(typeId_, 0, sizeof typeId_);
        width_ = height_ = rowBytes_ = colorCount_ = 0;
        textureWidth_ = textureHeight_ = 0;
        exportEntry_ = nullptr;
        alphaState_ = hasAlpha_ = 0;
    }

    // Takes the block when it gives a picture; false (block not taken) otherwise.
    bool Take(HGLOBAL dib) {
        // A null or unlockable block answers false without touching the picture.
        size_t size = dib ? GlobalSize(dib) : 0;
        auto* header = dib ? static_cast<BITMAPINFOHEADER*>(GlobalLock(dib)) : nullptr;
        if (!header)
            return false;
        // The probe validates the header while this picture still holds its old block, so a
        // rejected block changes nothing. The probe's dib_ is null, so its destructor does not
        // free the caller's block. A top-down block has already been flipped by the probe's
        // Derive.
        TOxPicture probe;
        probe.header_ = header;
        probe.dib_ = nullptr;
        if (!probe.Derive(size)) {
            GlobalUnlock(dib);
            return false;
        }
        // Reset frees the old block and clears path, type and sizes. Derive then cannot fail,
        // since the probe passed on the same header and size.
        Reset();
        dib_ = dib;
        owned_ = true;
        header_ = header;
        Derive(size);
        return true;
    }

    // Not owned, so FreeData later forgets the header instead of freeing it. SIZE_MAX turns off
    // the block-size check, and the derived bits pointer is replaced by the caller's.
    void Over(BITMAPINFOHEADER* header, uint8_t* bits) {
        Reset();
        owned_ = false;
        header_ = header;
        Derive(SIZE_MAX);
        bits_ = bits;
    }

    // ---- pixels

    uint8_t* RowPtr(int yFromTop) {
        // y counts from the top while rows are stored bottom-up: with height 4, yFromTop 0 is
        // stored row 3.
        if (!bits_ || yFromTop < 0 || yFromTop >= height_)
            return nullptr;
        return bits_ + static_cast<size_t>(height_ - yFromTop - 1) * static_cast<size_t>(rowBytes_);
    }
    uint8_t* RowFromBottom(int y) { return bits_ && y >= 0 && y < height_ ? bits_ + static_cast<size_t>(y) * rowBytes_ : nullptr; }
    int Bits() const { return header_ ? header_->biBitCount : 0; }

    // Red, green, blue of a pixel (y from the bottom); false, and black, outside the picture.
    bool Colour(int x, int y, uint8_t rgb[3]) {
        const uint8_t* row = RowFromBottom(y);
        if (!row || x < 0 || x >= width_) {
            rgb[0] = rgb[1] = rgb[2] = 0;  // black outside, never what the caller's buffer held
            return false;
        }
        int bits = Bits();
        auto fromPalette = [&](unsigned index) {
            if (!palette_ || index >= static_cast<unsigned>(colorCount_)) {
                rgb[0] = rgb[1] = rgb[2] = 0;
                return;
            }
            rgb[0] = palette_[index].rgbRed;
            rgb[1] = palette_[index].rgbGreen;
            rgb[2] = palette_[index].rgbBlue;
        };
        switch (bits) {
        // Bit 7 of each byte is the leftmost pixel: x 9 reads byte 1, shifted right by 6.
        case 1: fromPalette((row[x / 8] >> (7 - x % 8)) & 1); break;
        // An even x is the high nibble, an odd x the low one.
        case 4: fromPalette(x % 2 ? row[x / 2] & 0xF : row[x / 2] >> 4); break;
        case 8: fromPalette(row[x]); break;
        case 15:
        case 16: {
            // 15- and 16-bit pixels are both read as 5-5-5 little-endian. Each five-bit value is
            // shifted up by 3, so 0x1F becomes 248.
            unsigned v = row[2 * x] | row[2 * x + 1] << 8;
            rgb[0] = static_cast<uint8_t>(((v >> 10) & 0x1F) << 3);
            rgb[1] = static_cast<uint8_t>(((v >> 5) & 0x1F) << 3);
            rgb[2] = static_cast<uint8_t>((v & 0x1F) << 3);
            break;
        }
        default: {
            // 24 and 32 bits store blue, green, red in that order. 32-bit pixels step four bytes,
            // and the alpha byte is not read here.
            const uint8_t* p = row + static_cast<size_t>(x) * (bits / 8);
            rgb[0] = p[2];
            rgb[1] = p[1];
            rgb[2] = p[0];
        }
        }
        return true;
    }

    // ---- the table

    int SaveFileA(const char* path, const void* typeId, float quality) override {
        if (!path)
            return 0;
        std::u16string wide = OxToWide(path);
        if (wide.size() >= kOxPathChars)
            return 0;  // refused rather than cut
        return SaveFileW(wide.c_str(), typeId, quality);
    }
    HBITMAP CreateScreenBitmap(int flag) override;
    uint8_t* GetRow(int yFromTop) override { return RowPtr(yFromTop); }
    TPicture* Resample(int width, int height, int) override;
    TPicture* Clone() override {
        // A clone is always a 24-bit copy, whatever the depth; palette, alpha and the file record
        // are not carried over.
        HGLOBAL dib = OxMake24BitDib(this);
        return dib ? OxNewPictureFromDib(dib) : nullptr;
    }
    int SaveFileW(const char16_t* path, const void* typeId, float quality) override;
    int Create(int bits, int width, int height) override;
    int AttachDib(HGLOBAL dib) override { return Take(dib) ? 1 : 0; }
    int SaveStream(ox_IOSTREAM* stream, const void* typeId, float quality) override;
    int LoadStream(ox_IOSTREAM* stream, const void* typeId) override {
        // Only a known type id can load. The handler gets the stream, this picture and its
        // property list.
        ox_FILETYPE_RECORD* type = typeId ? OxFindFileType(*static_cast<const GUID*>(typeId), 0) : nullptr;
        if (!type || !stream)
            return 0;
        return OxCallFileTypeHandler(type, reinterpret_cast<intptr_t>(stream), reinterpret_cast<intptr_t>(this),
                                     reinterpret_cast<intptr_t>(props_), kOxHandlerLoadPicture);
    }
    int LoadFileA(const char* path) override {
        if (!path)
            return 0;
        std::u16string wide = OxToWide(path);
        if (wide.size() >= kOxPathChars)
            return 0;
        return LoadFileW(wide.c_str());
    }
    int LoadFileW(const char16_t* path) override {
        // OxPictureLoad fills an existing picture in place when handed one, so self is passed
        // rather than an empty slot.
        TPicture* self = this;
        return OxPictureLoad(&self, path, nullptr);
    }
    int Reserved17() override { return 0; }
    TPicture* MakeGray() override;
    TPicture* MakeGrayResized(int width, int height, int) override;
    COLORREF GetPixel(int x, int yFromBottom) override {
        uint8_t rgb[3];
        return Colour(x, yFromBottom, rgb) ? RGB(rgb[0], rgb[1], rgb[2]) : 0;
    }
    int SetGrayPalette() override {
        if (!palette_)
            return 0;
        // Steps spread the entries from black to white. 2 colours give 0 and 0xFFFFFF; 16 give
        // multiples of 0x101010, so entry 15 is 240 per channel; 256 give i in every channel.
        // Other counts answer 0 and leave the palette alone.
        uint32_t step = colorCount_ == 2 ? 0xFFFFFF : colorCount_ == 16 ? 0x101010 : colorCount_ == 256 ? 0x010101 : 0;
        if (!step)
            return 0;
        for (int i = 0; i < colorCount_; ++i) {
            uint32_t v = static_cast<uint32_t>(i) * step;
            palette_[i] = {static_cast<BYTE>(v & 0xFF), static_cast<BYTE>(v >> 8 & 0xFF), static_cast<BYTE>(v >> 16 & 0xFF), 0};
        }
        return 1;
    }
    int IsGrayPalette() override {
        // True only for a 256-entry palette where entry i is exactly (i, i, i) with a zero
        // reserved byte.
        if (!palette_ || colorCount_ != 256)
            return 0;
        for (int i = 0; i < 256; ++i)
            if (palette_[i].rgbRed != i || palette_[i].rgbGreen != i || palette_[i].rgbBlue != i || palette_[i].rgbReserved)
                return 0;
        return 1;
    }
    int GetCubeMapInfo(int* size) override;
    TPicture* MakeCubeMap(int faceSize) override;
    TPicture* MakeNormalMap(float strength, int rowOrder) override;
    int Unload() override {
        FreeData();
        return 1;
    }
    int GetChannelUseCount(int channel) override {
        // -1 for a channel outside 0 to kChannels - 1.
        return channel < 0 || channel >= kChannels ? -1 : channels_[channel].uses;
    }

    // ---- engine side
    BITMAPINFOHEADER* Header() { return header_; }
    uint8_t* PixelBits() { return bits_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int RowSize() const { return rowBytes_; }
    TPropsImpl* Props() { return static_cast<TPropsImpl*>(props_); }
    ox_STRING& Path() { return filePath_; }
    FILETIME& Time() { return fileTime_; }
    int32_t& Size() { return fileSize_; }
    uint8_t* Type() { return typeId_; }
    ox_STRING& Face() { return faceName_; }
    TPicture*& Next() { return nextFace_; }
    uint8_t& AlphaState() { return alphaState_; }
    uint8_t* Palette() { return reinterpret_cast<uint8_t*>(palette_); }
    int Colours() const { return colorCount_; }
    void SetTextureSize(int width, int height) {
        textureWidth_ = width;
        textureHeight_ = height;
    }
    void TextureSize(int* width, int* height) const {
        *width = textureWidth_;
        *height = textureHeight_;
    }

private:
    ~TOxPicture() {
        FreeData();
        delete static_cast<TPropsImpl*>(props_);
    }
    bool owned_ = true;  // false over a caller's header and bits
};

TOxPicture* Impl(TPicture* p) { return static_cast<TOxPicture*>(p); }

// A zeroed block with a filled header; null when too large or out of memory.
HGLOBAL NewDib(int bits, int width, int height) {
    // Same side limits as Derive, and the total size is checked against kOxMaxDibBytes before
    // allocating. Palette entries come out zeroed, so a new paletted picture is all black until a
    // palette is set.
    if (!SupportedDepth(bits) || width <= 0 || height <= 0 || width > kOxMaxPictureSide || height > kOxMaxPictureSide)
        return nullptr;
    int palette = PaletteEntriesFor(bits, 0);
    uint64_t size = sizeof(BITMAPINFOHEADER) + 4 * static_cast<uint64_t>(palette) + RowBytes(width, bits) * height;
    if (size > kOxMaxDibBytes)
        return nullptr;
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(size));
    auto* h = dib ? static_cast<BITMAPINFOHEADER*>(GlobalLock(dib)) : nullptr;
    if (!h) {
        if (dib)
            GlobalFree(dib);
        return nullptr;
    }
    h->biSize = sizeof(BITMAPINFOHEADER);
    h->biWidth = width;
    h->biHeight = height;
    h->biPlanes = 1;
    h->biBitCount = static_cast<WORD>(bits);
    h->biCompression = 0;
    h->biSizeImage = static_cast<DWORD>(size);  // the whole block, as every DIB of the engine
    h->biXPelsPerMeter = h->biYPelsPerMeter = kPelsPerMeter;
    // biClrUsed records the full palette count, e.g. 256 at 8 bits and 0 above 8.
    h->biClrUsed = static_cast<DWORD>(palette);
    h->biClrImportant = 0;
    GlobalUnlock(dib);
    return dib;
}

TOxPicture* NewImpl() { return new (std::nothrow) TOxPicture; }

// The JPEG quality option around a call: set from quality (a fraction) and put back afterwards.
class JpegQuality {
public:
    // Changes the option only for the JPEG type id and a quality of at least 0, which NaN fails;
    // 0.75 sets 75. Otherwise saved_ stays empty, so the destructor restores only what was
    // changed.
    JpegQuality(const void* typeId, float quality) {
        OX_API* api = OxApiObject();
        if (!api || !typeId || !SameGuid(*static_cast<const GUID*>(typeId), kOxJpegType) || !(quality >= 0))
            return;
        saved_ = api->GetOptionInt(nullptr, kJpegQualityOption, kDefaultJpegQuality);
        api->SetOptionInt(nullptr, kJpegQualityOption, static_cast<int>(quality * 100));
    }
    ~JpegQuality() {
        if (OX_API* api = OxApiObject(); api && saved_)
            api->SetOptionInt(nullptr, kJpegQualityOption, *saved_);
    }
    JpegQuality(const JpegQuality&) = delete;
    JpegQuality& operator=(const JpegQuality&) = delete;

private:
    std::optional<int> saved_;
};

// Least significant byte first: 0x0102 over 2 bytes writes 02, then 01.
void PutLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The built-in BMP writer: file header, the header with the pixel byte count, palette, rows.
int WriteBmp(TOxPicture* p, ox_STREAM* out) {
    BITMAPINFOHEADER* h = p->Header();
    if (!h || !p->PixelBits())
        return 0;
    // Palette entries follow biClrUsed, so only the used entries are written.
    uint32_t palette = h->biBitCount <= 8 ? static_cast<uint32_t>(PaletteEntriesFor(h->biBitCount, h->biClrUsed)) : 0;
    uint64_t pixels = static_cast<uint64_t>(p->RowSize()) * static_cast<uint64_t>(p->Height());
    std::vector<uint8_t> head;
    PutLE(head, 0x4D42, 2);
    // File size is the fixed header bytes, plus four per palette entry, plus the pixel rows. The
    // offset field two writes later points past the same headers and palette.
    PutLE(head, static_cast<uint32_t>(4 * palette + pixels + 54), 4);
    PutLE(head, 0, 4);
    PutLE(head, 4 * palette + 54, 4);
    PutLE(head, 40, 4);
    PutLE(head, static_cast<uint32_t>(h->biWidth), 4);
    // Height is written positive, since Derive has already turned top-down blocks bottom-up.
    PutLE(head, static_cast<uint32_t>(p->Height()), 4);
    PutLE(head, 1, 2);
    PutLE(head, h->biBitCount, 2);
    PutLE(head, 0, 4);
    PutLE(head, static_cast<uint32_t>(pixels), 4);  // the pixel bytes, not the block size
    PutLE(head, static_cast<uint32_t>(h->biXPelsPerMeter), 4);
    PutLE(head, static_cast<uint32_t>(h->biYPelsPerMeter), 4);
    PutLE(head, h->biClrUsed, 4);
    PutLE(head, h->biClrImportant, 4);
    // Any short write answers 0, and the caller's Commit is then skipped.
    if (out->Write(head.data(), head.size()) != head.size())
        return 0;
    if (palette && out->Write(p->Palette(), 4 * palette) != 4 * palette)
        return 0;
    return out->Write(p->PixelBits(), pixels) == pixels ? 1 : 0;
}

}  // namespace

// ---- construction

TPicture* OxNewPicture() { return NewImpl(); }

TPicture* OxNewPictureSized(int width, int height, bool alpha) {
    TOxPicture* p = NewImpl();
    // 32 bits when alpha is asked for, else 24. A picture that cannot be created is released and
    // null is returned.
    if (p && !p->Create(alpha ? 32 : 24, width, height)) {
        p->Release();
        return nullptr;
    }
    return p;
}

TPicture* OxNewPictureFromDib(HGLOBAL dib) {
    TOxPicture* p = NewImpl();
    // The block is consumed either way: it is freed here when it cannot become a picture.
    if (!p || !p->Take(dib)) {
        if (p)
            p->Release();
        if (dib)
            GlobalFree(dib);
        return nullptr;
    }
    return p;
}

TPicture* OxPictureOver(BITMAPINFOHEADER* header, uint8_t* bits) {
    TOxPicture* p = NewImpl();
    if (p)
        p->Over(header, bits);
    return p;
}

int TOxPicture::Create(int bits, int width, int height) {
    HGLOBAL dib = NewDib(bits, width, height);
    if (!dib)
        return 0;
    // A rejected block is freed before answering 0.
    return Take(dib) ? 1 : (GlobalFree(dib), 0);
}

// ---- conversions

HGLOBAL OxMake24BitDib(TPicture* picture) {
    TOxPicture* p = Impl(picture);
    // Every depth goes through Colour, so paletted, 16- and 32-bit pictures all come out as plain
    // 24-bit rows in the same bottom-up order.
    if (!p || !p->PixelBits())
        return nullptr;
    HGLOBAL dib = NewDib(24, p->Width(), p->Height());
    auto* h = dib ? static_cast<BITMAPINFOHEADER*>(GlobalLock(dib)) : nullptr;
    if (!h)
        return dib ? GlobalFree(dib) : nullptr;
    uint8_t* bits = reinterpret_cast<uint8_t*>(h + 1);
    size_t row = RowBytes(p->Width(), 24);
    for (int y = 0; y < p->Height(); ++y)
        for (int x = 0; x < p->Width(); ++x) {
            uint8_t rgb[3];
            p->Colour(x, y, rgb);
            uint8_t* out = bits + y * row + 3 * static_cast<size_t>(x);
            out[0] = rgb[2];
            out[1] = rgb[1];
            out[2] = rgb[0];
        }
    GlobalUnlock(dib);
    return dib;
}

int OxPictureIsAlphaUsed(TPicture* picture) {
    TOxPicture* p = Impl(picture);
    // AlphaState caches the scan: 0 unknown, 1 no alpha used, 2 used. Only 32-bit pictures are
    // scanned, and any alpha above 10 counts as used; every other depth caches 1.
    if (p->AlphaState() == 1 || p->AlphaState() == 2)
        return p->AlphaState() == 2 ? 1 : 0;
    if (p->Bits() == 32)
        for (int y = 0; y < p->Height(); ++y) {
            const uint8_t* row = p->RowFromBottom(y);
            for (int x = 0; x < p->Width(); ++x)
                if (row[4 * x + 3] > 10) {
                    p->AlphaState() = 2;
                    return 1;
                }
        }
    p->AlphaState() = 1;
    return 0;
}

void OxPicturePostLoad(TPicture* picture, int flags) {
    TOxPicture* p = Impl(picture);
    int bits = p->Bits();
    // Kept as they are: no picture, 8 and 24 bits, and 32 bits whose alpha is in use when flag 2
    // asks to keep it. Everything else is converted to 24 bits.
    if (!bits || bits == 8 || bits == 24 || (bits == 32 && (flags & 2) && OxPictureIsAlphaUsed(p)))
        return;
    HGLOBAL dib = OxMake24BitDib(p);
    if (!dib)
        return;
    // The file the picture came from stays with it.
    ox_STRING path = p->Path();
    // Take resets path, time, size and type, so they are saved first and written back after the
    // block changes.
    FILETIME time = p->Time();
    int32_t size = p->Size();
    uint8_t type[16];
    std::memcpy(type, p->Type(), 16);
    if (!p->Take(dib)) {
        GlobalFree(dib);
        return;
    }
    p->Path() = path;
    p->Time() = time;
    p->Size() = size;
    std::memcpy(p->Type(), type, 16);
}

TPicture* OxPictureMasked(TPicture* source, int flags) {
    TOxPicture* src = Impl(source);
    HGLOBAL dib = OxMake24BitDib(src);
    TOxPicture* p = dib ? Impl(OxNewPictureFromDib(dib)) : nullptr;
    if (!p)
        return nullptr;
    // With flag 8 and a 32-bit source, kept channels are scaled by the source alpha. When no
    // channel flag is set, all three take the alpha instead. E.g. alpha 128 turns 200 into 200 *
    // 128 / 255 = 100.
    bool weighted = (flags & 8) && src->Bits() == 32;
    for (int y = 0; y < p->Height(); ++y) {
        uint8_t* row = p->RowFromBottom(y);
        const uint8_t* alphaRow = weighted ? src->RowFromBottom(y) : nullptr;
        for (int x = 0; x < p->Width(); ++x) {
            uint8_t* px = row + 3 * static_cast<size_t>(x);  // blue, green, red
            // Flag 1 keeps red (byte 2), 2 keeps green (byte 1), 4 keeps blue (byte 0). Without
            // weighting, channels that are not kept are zeroed.
            const bool keep[3] = {(flags & 4) != 0, (flags & 2) != 0, (flags & 1) != 0};
            if (weighted) {
                unsigned a = alphaRow[4 * x + 3];
                bool any = flags & 7;
                for (int c = 0; c < 3; ++c)
                    px[c] = static_cast<uint8_t>(any ? (keep[c] ? px[c] * a / 255 : 0) : a);
            } else {
                for (int c = 0; c < 3; ++c)
                    if (!keep[c])
                        px[c] = 0;
            }
        }
    }
    return p;
}

TPicture* TOxPicture::MakeGray() {
    TOxPicture* g = NewImpl();
    // The gray picture is 8-bit with a ramp palette, so each byte is its gray level.
    if (!g || !bits_ || !g->Create(8, width_, height_)) {
        if (g)
            g->Release();
        return nullptr;
    }
    g->SetGrayPalette();
    for (int y = 0; y < height_; ++y) {
        uint8_t* out = g->RowFromBottom(y);
        for (int x = 0; x < width_; ++x) {
            uint8_t c[3];
            Colour(x, y, c);
            // Pixels that are already gray keep their value exactly. Others take 299, 587 and 114
            // thousandths of red, green and blue, e.g. pure red 255 gives 76.
            out[x] = c[0] == c[1] && c[1] == c[2] ? c[0] : static_cast<uint8_t>((299 * c[0] + 587 * c[1] + 114 * c[2]) / 1000);
        }
    }
    return g;
}

TPicture* TOxPicture::MakeGrayResized(int width, int height, int) {
    TPicture* gray = MakeGray();
    // At the same size the gray picture itself is returned. Otherwise it is resampled into a fresh
    // 8-bit picture and released.
    if (!gray || (width == width_ && height == height_))
        return gray;
    TOxPicture* sized = NewImpl();
    if (!sized || !sized->Create(8, width, height) || !OxPictureResampleToTarget(gray, sized)) {
        if (sized)
            sized->Release();
        gray->Release();
        return nullptr;
    }
    sized->SetGrayPalette();
    gray->Release();
    return sized;
}

// Box weights from a source of a cells to a target of b cells over the unit interval. Each entry
// is a source cell, a target cell and the overlap times b, so a target's weights sum to 1. Example
// a = 2, b = 1 gives {0, 0, 0.5} and {1, 0, 0.5}; a = 1, b = 2 gives {0, 0, 1} and {0, 1, 1}. The
// 1e-10 nudges keep exact boundaries from rounding down.
std::vector<OxBoxWeight> OxMakeBoxWeights(int a, int b) {
    std::vector<OxBoxWeight> list;
    if (a <= 0 || b <= 0)
        return list;
    list.reserve(static_cast<size_t>(std::max(a, b)));
    double d = 0, e = 0, g = 0;
    while (g < 1) {
        int h = static_cast<int>(std::floor((d + 1e-10) * a));
        int m = static_cast<int>(std::floor((d + 1e-10) * b));
        if (h >= a || m >= b)
            break;
        // end is the nearer of the current source cell's and target cell's right edges; d walks
        // from edge to edge.
        double end = std::min(e + 1.0 / a, g + 1.0 / b);
        list.push_back({h, m, static_cast<float>(b * (end - d))});
        double t = end + 1e-10;
        e = (1.0 / a) * std::floor(t * a);
        if (e >= 1)
            break;
        g = (1.0 / b) * std::floor(t * b);
        d = end;
    }
    return list;
}

int OxPictureResampleToTarget(TPicture* picture, TPicture* target) {
    TOxPicture* src = Impl(picture);
    TOxPicture* dst = Impl(target);
    // Both pictures need pixels and the same depth of at least 8 bits. Channels are whole bytes,
    // e.g. 3 at 24 bits.
    if (!src || !dst || !src->PixelBits() || !dst->PixelBits() || src->Bits() != dst->Bits() || src->Bits() < 8)
        return 0;
    int channels = src->Bits() / 8;
    int sw = src->Width(), sh = src->Height(), tw = dst->Width(), th = dst->Height();
    std::vector<OxBoxWeight> across = OxMakeBoxWeights(sw, tw);
    std::vector<OxBoxWeight> down = OxMakeBoxWeights(sh, th);
    std::vector<float> wide, result;
    try {
        wide.assign(static_cast<size_t>(tw) * sh, 0.0f);
        result.assign(static_cast<size_t>(tw) * th, 0.0f);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Each channel is resampled separately. Rows go across into wide (target width by source
    // height), then columns go down into result, which is rounded and clamped to 0..255.
    for (int c = 0; c < channels; ++c) {
        std::fill(wide.begin(), wide.end(), 0.0f);
        std::fill(result.begin(), result.end(), 0.0f);
        for (int y = 0; y < sh; ++y) {
            const uint8_t* row = src->RowPtr(y);
            float* out = &wide[static_cast<size_t>(y) * tw];
            for (const OxBoxWeight& w : across)
                out[w.target] += w.weight * row[static_cast<size_t>(w.source) * channels + c];
        }
        for (const OxBoxWeight& w : down) {
            const float* in = &wide[static_cast<size_t>(w.source) * tw];
            float* out = &result[static_cast<size_t>(w.target) * tw];
            for (int x = 0; x < tw; ++x)
                out[x] += w.weight * in[x];
        }
        for (int y = 0; y < th; ++y) {
            uint8_t* row = dst->RowPtr(y);
            const float* in = &result[static_cast<size_t>(y) * tw];
            for (int x = 0; x < tw; ++x)
                row[static_cast<size_t>(x) * channels + c] =
                    static_cast<uint8_t>(std::clamp(std::lround(in[x]), 0L, 255L));
        }
    }
    return 1;
}

TPicture* TOxPicture::Resample(int width, int height, int) {
    if (!bits_)
        return nullptr;
    TPicture* target = OxNewPictureSized(width, height, hasAlpha_ != 0);
    if (!target)
        return nullptr;
    TPicture* source = this;
    TPicture* masked = nullptr;
    // Depths below 24 are first copied to 24 bits with every channel kept (flags 7). This is
    // needed because the target is 24- or 32-bit and the depths must match.
    if (Bits() <= 23) {
        masked = OxPictureMasked(this, 7);
        source = masked;
    }
    int done = source ? OxPictureResampleToTarget(source, target) : 0;
    if (masked)
        masked->Release();
    if (!done) {
        target->Release();
        return nullptr;
    }
    return target;
}

// ---- cube and normal maps

float OxPolarAngle(float z, float x) {
    // The angle of (z, x) around the vertical axis, measured from +z towards +x. z 1, x 1 gives
    // pi/4; z 0, x 1 gives pi/2; z -1, x 0 gives pi.
    constexpr float kPi = 3.14159265358979f;
    if (z == 0)
        return x == 0 ? 0 : x > 0 ? kPi / 2 : 3 * kPi / 2;
    float a = std::atan(std::fabs(x) / std::fabs(z));
    if (x > 0)
        return z > 0 ? a : kPi - a;
    return z > 0 ? 2 * kPi - a : kPi + a;
}

int TOxPicture::GetCubeMapInfo(int* size) {
    static const struct {
        const char16_t* name;
        int bit;
    } kFaces[] = {{u"posx", 1}, {u"negx", 2}, {u"posy", 4}, {u"negy", 8}, {u"posz", 0x10}, {u"negz", 0x20}};
    // Walks the face chain, and a face of another depth ends the walk with 0. Each face whose
    // name's first 15 characters equal one of the six names adds its bit, so a full set gives
    // 0x3F. size ends as the last face's width when that exceeds the value so far, else its
    // height; a zero size clears the bits.
    int bits = 0;
    int running = 0;
    int depth = Bits();
    for (TPicture* face = this; face; face = Impl(face)->Next()) {
        TOxPicture* f = Impl(face);
        if (f->Bits() != depth)
            return 0;
        running = f->Width() > running ? f->Width() : f->Height();
        std::u16string name = f->Face().Wide().substr(0, 15);
        for (const auto& k : kFaces)
            if (name == k.name)
                bits |= k.bit;
    }
    if (running == 0)
        bits = 0;
    if (size)
        *size = running;
    return bits;
}

TPicture* TOxPicture::MakeCubeMap(int n) {
    // Six n x n 24-bit faces are made in this order, each linked to the one before, so the
    // returned head is negy and the chain runs back to negz. On a failure, the failed face and the
    // chain's head are released.
    static const char16_t* kNames[] = {u"negz", u"posz", u"posx", u"negx", u"posy", u"negy"};
    if (!bits_ || n <= 0)
        return nullptr;
    OX_API* api = OxApiObject();
    TPicture* previous = nullptr;
    float s = static_cast<float>(n);
    for (int f = 0; f < 6; ++f) {
        TOxPicture* face = Impl(api ? api->CreatePicture() : OxNewPicture());
        if (!face || !face->Create(24, n, n)) {
            if (face)
                face->Release();
            if (previous)
                previous->Release();
            return nullptr;
        }
        face->Face().SetWide(kNames[f]);
        face->Next() = previous;
        for (int j = 0; j < n; ++j) {
            uint8_t* row = face->PixelBits() + static_cast<size_t>(j) * face->RowSize();
            for (int k = 0; k < n; ++k) {
                // Each texel maps to a point on the cube of side 1 centred at the origin; the face
                // decides which coordinate is fixed at plus or minus 0.5.
                float a = 0.5f - j / s, b = k / s - 0.5f;
                float x = 0, y = 0, z = 0;
                switch (f) {
                case 0: x = 0.5f - k / s; y = a; z = -0.5f; break;
                case 1: x = b; y = a; z = 0.5f; break;
                case 2: x = 0.5f; y = a; z = 0.5f - k / s; break;
                case 3: x = -0.5f; y = a; z = b; break;
                case 4: x = b; y = 0.5f; z = j / s - 0.5f; break;
                default: x = b; y = -0.5f; z = 0.5f - j / s; break;
                }
                float length = std::sqrt(x * x + y * y + z * z);
                x /= length;
                y /= length;
                z /= length;
                float angle = OxPolarAngle(z, x);
                // The normalised direction is read from this picture as a longitude-latitude map.
                // Its angle around the vertical axis picks the column, with angle 0 in the middle,
                // and y from -1 to 1 picks the row linearly. Negative results wrap back into
                // range.
                int u = static_cast<int>(std::floor((angle / (2 * 3.14159265358979f) + 0.5f) * width_)) % width_;
                int v = static_cast<int>(std::floor(height_ * (y + 1) / 2)) % height_;
                COLORREF c = GetPixel(u < 0 ? u + width_ : u, v < 0 ? v + height_ : v);
                row[3 * k] = GetBValue(c);
                row[3 * k + 1] = GetGValue(c);
                row[3 * k + 2] = GetRValue(c);
            }
        }
        previous = face;
    }
    return previous;
}

TPicture* TOxPicture::MakeNormalMap(float strength, int rowOrder) {
    if (!bits_)
        return nullptr;
    // Heights are whole bytes: any picture that is not 8-bit is read through its gray conversion.
    TOxPicture* heights = this;
    TPicture* gray = nullptr;
    if (Bits() != 8) {
        gray = MakeGray();
        if (!gray)
            return nullptr;
        heights = Impl(gray);
    }
    OX_API* api = OxApiObject();
    TOxPicture* out = Impl(api ? api->CreatePicture() : OxNewPicture());
    if (!out || !out->Create(32, width_, height_)) {
        if (out)
            out->Release();
        if (gray)
            gray->Release();
        return nullptr;
    }
    // A non-zero rowOrder reads heights from the top row down, 0 from the bottom up; heights run
    // from 0 to 1.
    auto h = [&](int x, int y) {
        const uint8_t* row = rowOrder ? heights->RowPtr(y) : heights->RowFromBottom(y);
        return row[x] / 255.0f;
    };
    // Neighbouring pixels often give the same differences, so the last encoded normal is reused.
    // NaN never compares equal, which forces the first computation.
    float lastDx = NAN, lastDy = NAN;
    uint8_t last[4] = {};
    for (int y = 0; y < height_; ++y) {
        uint8_t* row = out->RowPtr(y);
        for (int x = 0; x < width_; ++x) {
            // Differences to the neighbours on the right and in the next row, wrapping at the last
            // column and row.
            float dx = h(x, y) - h((x + 1) % width_, y);
            float dy = h(x, y) - h(x, (y + 1) % height_);
            if (!(dx == lastDx && dy == lastDy)) {
                float X = strength * dx, Y = strength * dy;
                float t = std::sqrt(X * X + Y * Y + 1);
                // The normal (-X, Y, 1) is scaled to length 1 and packed as 128 + 127 times each
                // component into blue (z), green and red, with alpha 255. A flat area, dx = dy =
                // 0, gives blue 255, green 128, red 128.
                last[0] = static_cast<uint8_t>(128 + std::lround(127 / t));
                last[1] = static_cast<uint8_t>(128 + std::lround(-127 * X / t));
                last[2] = static_cast<uint8_t>(128 + std::lround(127 * Y / t));
                last[3] = 255;
                lastDx = dx;
                lastDy = dy;
            }
            std::memcpy(row + 4 * static_cast<size_t>(x), last, 4);
        }
    }
    if (gray)
        gray->Release();
    return out;
}

// ---- screen bitmaps

HBITMAP TOxPicture::CreateScreenBitmap(int flag) {
    // A non-zero flag makes a bitmap compatible with the screen; 0 makes a 24-bit DIB section.
    // Either way the pixels are drawn in with the picture's own header, palette included, and the
    // screen DC is released before returning.
    if (!header_ || !bits_)
        return nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = nullptr;
    if (flag) {
        bitmap = CreateCompatibleBitmap(screen, width_, height_);
    } else {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width_;
        info.bmiHeader.biHeight = height_;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biXPelsPerMeter = info.bmiHeader.biYPelsPerMeter = kPelsPerMeter;
        void* pixels = nullptr;
        bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    }
    if (bitmap && memory) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        SetDIBitsToDevice(memory, 0, 0, static_cast<DWORD>(width_), static_cast<DWORD>(height_), 0, 0, 0,
                          static_cast<UINT>(height_), bits_, reinterpret_cast<BITMAPINFO*>(header_), DIB_RGB_COLORS);
        SelectObject(memory, old);
    }
    if (memory)
        DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return bitmap;
}

// ---- files

void OxPictureSetFileName(TPicture* picture, const char16_t* path) {
    TOxPicture* p = Impl(picture);
    p->Path().SetWide(path);
    FILETIME time{};
    // The write time is replaced only when it can be read, so a missing file keeps the previous
    // time.
    if (GetFileWriteTime(path, &time))
        p->Time() = time;
}

// Answers 0 for bad arguments, an unopenable file or no type. Answers 1 when a handler attached a
// new block, and 2 when every candidate type failed. A given typeId is tried first; otherwise
// detection picks the first candidate.
int OxPictureLoad(TPicture** picture, const char16_t* path, const GUID* typeId) {
    if (!picture || !path)
        return 0;
    ox_FILE_STREAM file(path, kOxOpenRead | kOxOpenQuiet);
    if (!file.IsOpen())
        return 0;
    ox_FILETYPEMATCH match;
    match.kind = kOxTypePicture;
    ox_FILETYPE_RECORD* type = typeId ? OxFindFileType(*typeId, 0) : nullptr;
    if (!type)
        type = OxDetectFileType(&file, &match);
    else
        match.type = type;
    int64_t size = file.GetSize();
    if (!type)
        return 0;
    OxLentStream wrapper(OxWrapStream(&file, false));
    // When *picture is null, a fresh picture is made and released again on failure; a caller's
    // picture is filled in place.
    TOxPicture* fresh = *picture ? nullptr : NewImpl();
    TOxPicture* target = *picture ? Impl(*picture) : fresh;
    if (!wrapper || !target)
        return 0;
    // The type recorded on success is this first candidate's id, kept from before the loop.
    GUID first = type->record.type;
    while (type) {
        // Each handler gets the stream from its start.
        file.Seek(0, 0);
        HGLOBAL before = target->Dib();
        int read = OxCallFileTypeHandler(type, reinterpret_cast<intptr_t>(wrapper.get()), reinterpret_cast<intptr_t>(target),
                                         reinterpret_cast<intptr_t>(target->Props()), kOxHandlerLoadPicture);
        // A caller's picture may hold a block already: only a new block the handler attached counts.
        if (read && target->Dib() && target->Header() && target->Dib() != before) {
            target->Size() = static_cast<int32_t>(size);
            *picture = target;
            OxPictureSetFileName(target, path);
            std::memcpy(target->Type(), &first, 16);
            return 1;
        }
        // The next detected type after the one that failed.
        file.Seek(0, 0);
        match.startAfter = type;
        match.type = nullptr;
        type = OxDetectFileType(&file, &match);
        // When detection answers the type it started after, there is no further candidate, and the
        // loop ends.
        if (type == match.startAfter)
            type = nullptr;
    }
    if (fresh)
        fresh->Release();
    return 2;
}

int OxPictureLoadFile(TPicture** out, const char16_t* path, const GUID* type, int flags) {
    if (!out)
        return 0;
    *out = nullptr;
    ox_WAITCURSOR wait;
    TPicture* loaded = nullptr;
    int result = OxPictureLoad(&loaded, path, type);
    if (result == 1) {
        // Flag 1 runs OxPicturePostLoad, which reads the other bits.
        if (flags & 1)
            OxPicturePostLoad(loaded, flags);
        *out = loaded;
    }
    return result;
}

int TOxPicture::SaveFileW(const char16_t* path, const void* typeId, float quality) {
    if (!path || !typeId)
        return 0;
    // A picture without pixels is an error reported through OxSetSaveError, not an empty file.
    if (!header_ || !bits_) {
        OxSetSaveError(OxToAnsi(path) + ": the picture holds no pixels");
        return 0;
    }
    const GUID& id = *static_cast<const GUID*>(typeId);
    // BMP never goes through the handlers, and its file is committed only when every write
    // succeeded.
    if (SameGuid(id, kOxBmpType)) {
        ox_SAVE_FILE file(path, kOxOpenQuiet);
        return file.Stream() && WriteBmp(this, file.Stream()) ? file.Commit() : 0;
    }
    ox_FILETYPE_RECORD* type = OxFindFileType(id, 0);
    if (!type || !(type->record.flags & kOxTypeWrites) || type->Kind() != kOxTypePicture) {
        OxSetSaveError(OxToAnsi(path) + ": no picture type writes it in the format asked for");
        return 0;
    }
    ox_SAVE_FILE file(path, kOxOpenQuiet);
    if (!file.Stream())
        return 0;
    // The handler gets a borrowed view of this picture's header and bits, which its Release leaves
    // in place.
    TPicture* over = OxPictureOver(header_, bits_);
    OxLentStream wrapper(OxWrapStream(file.Stream(), false));
    int result = 0;
    if (over && wrapper) {
        // The JPEG option holds only while the handler runs.
        JpegQuality hold(typeId, quality);
        result = OxCallFileTypeHandler(type, reinterpret_cast<intptr_t>(wrapper.get()), reinterpret_cast<intptr_t>(over), 0,
                                       kOxHandlerSavePicture);
    }
    wrapper.reset();
    if (over)
        over->Release();
    // The file is committed only after a handler success, and the handler's result is then the
    // answer.
    return result && file.Commit() ? result : 0;
}

int TOxPicture::SaveStream(ox_IOSTREAM* stream, const void* typeId, float quality) {
    // Any known type id goes straight to its handler, with this picture itself.
    ox_FILETYPE_RECORD* type = typeId ? OxFindFileType(*static_cast<const GUID*>(typeId), 0) : nullptr;
    if (!type || !stream)
        return 0;
    JpegQuality hold(typeId, quality);
    return OxCallFileTypeHandler(type, reinterpret_cast<intptr_t>(stream), reinterpret_cast<intptr_t>(this), 0,
                                 kOxHandlerSavePicture);
}

// ---- sampling

namespace {

bool MapTexCoords(TOxPicture* p, ox_TEXSAMPLE* s) {
    // NaN passes every comparison below as false, and an infinity wraps to NaN: neither maps.
    if (!std::isfinite(s->u) || !std::isfinite(s->v))
        return false;
    // A negative coordinate maps only with wrapping, and then to its fraction: -0.25 becomes 0.75.
    if (s->u < 0) {
        if (!(s->flags & kOxSampleWrapU))
            return false;
        s->u -= std::floor(s->u);
    }
    if (s->v < 0) {
        if (!(s->flags & kOxSampleWrapV))
            return false;
        s->v -= std::floor(s->v);
    }
    // Coordinates of 1 or more need wrapping as well; 1.0 wrapped maps to 0.
    if ((s->u >= 1 && !(s->flags & kOxSampleWrapU)) || (s->v >= 1 && !(s->flags & kOxSampleWrapV)))
        return false;
    // The fraction scales to pixel positions from 0 to side - 1: u 0.5 on a 5-pixel width gives x
    // 2.
    s->x = std::fmod(s->u, 1.0f) * static_cast<float>(p->Width() - 1);
    s->y = std::fmod(s->v, 1.0f) * static_cast<float>(p->Height() - 1);
    return true;
}

void ReadTexel(TOxPicture* p, int x, int y, float colour[3], float* alpha) {
    uint8_t rgb[3] = {};
    const bool inside = p->Colour(x, y, rgb);  // false outside the picture: black, opaque
    for (int c = 0; c < 3; ++c)
        colour[c] = rgb[c] / 255.0f;
    *alpha = 1;
    // Alpha is read only when the picture has an alpha channel that the scan found in use;
    // otherwise it is 1.
    if (inside && p->HasAlpha() && OxPictureIsAlphaUsed(p))
        *alpha = p->RowFromBottom(y)[4 * x + 3] / 255.0f;
}

}  // namespace

int OxPictureBits(TPicture* picture) {
    TOxPicture* p = Impl(picture);
    return p ? p->Bits() : 0;
}
int OxPictureView(TPicture* picture, OxDibView* view) {
    TOxPicture* p = Impl(picture);
    if (!p || !p->PixelBits() || !p->Header())
        return 0;
    view->header = p->Header();
    view->bits = p->PixelBits();
    view->bitCount = p->Bits();
    // Only depths up to 8 expose a palette, with Colours() entries.
    view->palette = view->bitCount <= 8 ? reinterpret_cast<const RGBQUAD*>(p->Palette()) : nullptr;
    view->paletteCount = view->palette ? p->Colours() : 0;
    view->width = p->Width();
    view->height = p->Height();
    view->rowBytes = p->RowSize();
    return 1;
}
void OxPictureSetTextureSize(TPicture* picture, int width, int height) {
    if (TOxPicture* p = Impl(picture))
        p->SetTextureSize(width, height);
}
int OxPictureWidth(TPicture* picture) {
    TOxPicture* p = Impl(picture);
    // 0 when the picture has no header.
    return p && p->Bits() ? p->Width() : 0;
}
int OxPictureHeight(TPicture* picture) {
    TOxPicture* p = Impl(picture);
    return p && p->Bits() ? p->Height() : 0;
}

int OxSampleTexture(TPicture* picture, ox_TEXSAMPLE* s) {
    TOxPicture* p = Impl(picture);
    if (!p || !s || !p->PixelBits() || !MapTexCoords(p, s))
        return 0;
    if (!(s->flags & kOxSampleBilinear)) {
        // Nearest sampling rounds half up: x 2.5 reads column 3.
        ReadTexel(p, static_cast<int>(std::floor(s->x + 0.5f)), static_cast<int>(std::floor(s->y + 0.5f)), s->colour,
                  &s->alpha);
        return 1;
    }
    // Bilinear sampling uses the four texels around the point, and x and y are overwritten by the
    // fractions used as weights. Since x is at most side - 1, x1 passes the edge only from the
    // last column, where it wraps to 0 or stays. E.g. width 5: x 3.25 gives x0 3, x1 4, fx 0.25; x
    // 4.0 gives x1 5, then 0 or 4.
    int x0 = static_cast<int>(std::floor(s->x)), y0 = static_cast<int>(std::floor(s->y));
    int x1 = x0 + 1, y1 = y0 + 1;
    float fx = s->x - x0, fy = s->y - y0;
    s->x = fx;
    s->y = fy;
    if (x1 >= p->Width())
        x1 = s->flags & kOxSampleWrapU ? 0 : p->Width() - 1;
    if (y1 >= p->Height())
        y1 = s->flags & kOxSampleWrapV ? 0 : p->Height() - 1;
    float c[4][3], a[4];
    ReadTexel(p, x0, y0, c[0], &a[0]);
    ReadTexel(p, x1, y0, c[1], &a[1]);
    ReadTexel(p, x0, y1, c[2], &a[2]);
    ReadTexel(p, x1, y1, c[3], &a[3]);
    auto mix = [&](float v00, float v10, float v01, float v11) {
        return (1 - fy) * ((1 - fx) * v00 + fx * v10) + fy * ((1 - fx) * v01 + fx * v11);
    };
    for (int k = 0; k < 3; ++k)
        s->colour[k] = mix(c[0][k], c[1][k], c[2][k], c[3][k]);
    // Without an alpha channel the result is opaque, whatever the texel reads gave.
    s->alpha = p->HasAlpha() ? mix(a[0], a[1], a[2], a[3]) : 1;
    return 1;
}

int OxSampleGradient(TPicture* picture, ox_TEXSAMPLE* s) {
    TOxPicture* p = Impl(picture);
    if (!p || !s || !p->PixelBits())
        return 0;
    // The same weights as MakeGray's, as fractions.
    auto luminance = [](const ox_TEXSAMPLE& t) { return 0.299f * t.colour[0] + 0.587f * t.colour[1] + 0.114f * t.colour[2]; };
    ox_TEXSAMPLE here = *s, alongU = *s, alongV = *s;
    // Neighbours one texel along u and along v. colour[0] and colour[1] become the luminance
    // differences towards them, and colour[2] keeps the blue of the centre sample. Answers 1 only
    // when a difference is non-zero.
    alongU.u += 1.0f / p->Width();
    alongV.v += 1.0f / p->Height();
    if (!OxSampleTexture(p, &here) || !OxSampleTexture(p, &alongU) || !OxSampleTexture(p, &alongV))
        return 0;
    *s = here;
    s->colour[0] = luminance(alongU) - luminance(here);
    s->colour[1] = luminance(alongV) - luminance(here);
    return s->colour[0] != 0 || s->colour[1] != 0 ? 1 : 0;
}

// ---- properties and hooks

std::vector<std::pair<std::u16string, std::u16string>> OxPictureProperties(TPicture* picture) {
    // Returns a copy of the list, in insertion order.
    return Impl(picture)->Props()->pairs_;
}
std::u16string OxPicturePath(TPicture* picture) { return Impl(picture)->Path().Wide(); }
int OxPictureFileSize(TPicture* picture) { return Impl(picture)->Size(); }
GUID OxPictureType(TPicture* picture) {
    GUID id;
    std::memcpy(&id, Impl(picture)->Type(), sizeof id);
    return id;
}
FILETIME OxPictureFileTime(TPicture* picture) { return Impl(picture)->Time(); }
void OxPictureSetFace(TPicture* picture, const char16_t* name, TPicture* next) {
    Impl(picture)->Face().SetWide(name);
    Impl(picture)->Next() = next;
}
TPicture* OxPictureNextFace(TPicture* picture) { return Impl(picture)->Next(); }
std::u16string OxPictureFaceName(TPicture* picture) { return Impl(picture)->Face().Wide(); }
int OxPictureInsertProperty(TPicture* picture, const char16_t* key, const char16_t* value, int index) {
    return Impl(picture)->Props()->Set(key, value, index);
}
void OxPictureTextureSize(TPicture* picture, int* width, int* height) { Impl(picture)->TextureSize(width, height); }
int OxPictureColourCount(TPicture* picture) { return Impl(picture)->Colours(); }

// Only a result of 1 with a picture counts; 2, where no handler read the file, answers 0 as well.
static int LoadSceneTexture(TPicture** out, const char16_t* path, int flags) {
    return OxPictureLoadFile(out, path, nullptr, flags) == 1 && *out ? 1 : 0;
}

// Points the scene's picture hooks at this file's creation and load functions.
void OxInstallPictureHooks() {
    OxSetPictureFromDibHook(OxNewPictureFromDib);
    OxSetLoadPictureFileHook(LoadSceneTexture);
    OxSetCreatePictureHook(OxNewPicture);
}
