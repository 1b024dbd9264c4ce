// Reading Windows bitmaps: 1-, 4- and 8-bit palette images, uncompressed or run-length coded (RLE4,
// RLE8), and uncompressed 24-bit images.
#include "ImageBMP_records.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "CvIO.h"
#include "CvImage.h"
#include "CvPalette.h"
#include "Progress.h"

namespace {

// Run-length data may stand for a picture of up to 16 Mi pixels whatever they hold, and beyond that
// for at most 128 pixels a byte (a two-byte run paints 255): a larger picture from less data is a
// few hundred bytes of end-of-line and delta codes, or one row and nothing more, made a blank
// picture of hundreds of megabytes.
constexpr uint64_t kRunLengthFreePixels = uint64_t{16} << 20;
constexpr uint64_t kRunLengthPixelsPerByte = 128;

struct BmpPalette {
    CvPalette entries;  // always 2, 16 or 256 entries, opaque
    int grey = 1;       // every entry read from the file has equal red, green and blue
};

// The palette follows the info header, whatever its version; it holds 2, 16 or 256 entries, of
// which only those that fit before the pixel data come from the file (some writers store only the
// colours they use). Entries the file lacks are opaque black.
int ReadPalette(CvIO& io, int64_t offset, const BmpHeader& h, int count, BmpPalette* palette) {
    const uint64_t start = uint64_t{kBmpFileHeaderBytes} + h.infoSize;
    const uint64_t room = h.dataOffset > start ? (h.dataOffset - start) / 4 : 0;
    const int stored = static_cast<int>(std::min<uint64_t>(room, static_cast<uint64_t>(count)));
    std::vector<uint8_t> bytes(static_cast<size_t>(stored) * 4);
    if (stored > 0 && (!io.Seek(offset + static_cast<int64_t>(start), CVIO_SEEK_ABSOLUTE) ||
                       !CvReadExact(io, bytes.data(), bytes.size())))
        return 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t entry = i < stored ? CvGetLE32(&bytes[static_cast<size_t>(i) * 4]) : 0;
        const uint8_t blue = entry & 0xFF, green = (entry >> 8) & 0xFF, red = (entry >> 16) & 0xFF;
        if (red != green || green != blue)
            palette->grey = 0;
        (void)palette->entries.SetEntry(i, entry | 0xFF000000u);
    }
    return 1;
}

// Where the pixel rows of the file go: file row i (the first stored row is 0) is image row
// height - 1 - i for bottom-up files, i for top-down ones.
class BmpRows {
public:
    BmpRows(CvImage* image, bool bottomUp) : image_(image), bottomUp_(bottomUp) {}
    uint8_t* Row(int fileRow) const {
        const int y = bottomUp_ ? image_->GetHeight() - 1 - fileRow : fileRow;
        return image_->GetData() + static_cast<size_t>(y) * image_->GetRowBytes();
    }
    // Sets the file rows [first, height) to the byte, in one go: they form one block of the image.
    void Fill(int first, uint8_t value) const {
        const int rows = image_->GetHeight() - first;
        uint8_t* start = bottomUp_ ? image_->GetData() : Row(first);
        std::memset(start, value, static_cast<size_t>(rows) * image_->GetRowBytes());
    }

private:
    CvImage* image_;
    bool bottomUp_;
};

// Spreads a stored row of 1-, 4- or 8-bit indices, leftmost pixel in the high bits, into one byte
// per pixel.
void UnpackIndices(const uint8_t* stored, int bits, int width, uint8_t* out) {
    if (bits == 8) {
        std::memcpy(out, stored, static_cast<size_t>(width));
        return;
    }
    const int perByte = 8 / bits;
    const int mask = (1 << bits) - 1;
    for (int x = 0; x < width; ++x) {
        const int shift = 8 - bits * (x % perByte + 1);
        out[x] = static_cast<uint8_t>((stored[x / perByte] >> shift) & mask);
    }
}

// Uncompressed rows, each padded to whole 32-bit words (the caller made sure the file holds them;
// a stream that still ends early leaves the remaining rows as zero bytes would give). 8-bit and
// 24-bit rows go straight into the image.
void ReadRows(CvIO& io, const BmpRows& rows, int bits, int width, int height, Progress* progress) {
    const size_t stored = static_cast<size_t>(BmpRowBytes(bits, width));
    const size_t pixelBytes = bits == 24 ? static_cast<size_t>(width) * 3 : static_cast<size_t>(width);
    const bool direct = bits == 8 || bits == 24;
    std::vector<uint8_t> buffer(direct ? stored - pixelBytes : stored);
    CvStreamReader in(io);
    for (int i = 0; i < height; ++i) {
        ProgressSetValue(progress, i);
        // A huge header on a tiny file costs no row-by-row work.
        if (in.AtEnd()) {
            rows.Fill(i, 0);
            return;
        }
        if (direct) {
            (void)in.Bytes(rows.Row(i), pixelBytes);
            (void)in.Bytes(buffer.data(), buffer.size());  // the padding
        } else {
            (void)in.Bytes(buffer.data(), buffer.size());
            UnpackIndices(buffer.data(), bits, width, rows.Row(i));
        }
    }
}

// Run-length coded indices (RLE8 with 8 bits, RLE4 with 4): pairs of bytes, a count and a value
// repeated count times (for RLE4 two indices in the value's high and low nibble, alternating); a
// count of 0 is an escape: 0 ends the line, 1 ends the bitmap, 2 moves right and up by the next
// two bytes, 3 and more introduce that many literal indices padded to a 16-bit boundary. Every
// write is clipped to the image; pixels the codes skip keep index 0. The decoder keeps its place
// between calls, so that the first row can be decoded before the image exists.
class BmpRunDecoder {
public:
    enum Stop { kRowReached, kEndOfBitmap, kEndOfData };

    BmpRunDecoder(CvIO& io, int bits, int width, int height, Progress* progress)
        : in_(io), bits_(bits), width_(width), height_(height), progress_(progress) {}

    /// Whether the row being written has all its pixels, or was left for a later one.
    [[nodiscard]] bool FirstRowDone() const { return y_ > 0 || x_ >= width_; }

    /// Decodes until the file row being written reaches until (or the height), the bitmap's end
    /// code or the end of the data. rowOf(y) gives the row that file row y is written to.
    template <class RowOf>
    Stop Decode(int until, const RowOf& rowOf) {
        until = std::min(until, height_);
        if (ended_)
            return kEndOfBitmap;
        uint8_t pair[2];
        while (y_ < until) {
            if (in_.Bytes(pair, 2) != 2)
                return kEndOfData;
            const int count = pair[0];
            if (count > 0) {
                // x stops at the width: whatever lies right of it is clipped anyway.
                const int stop = std::min(count, width_ - x_);
                uint8_t* out = rowOf(y_) + x_;
                if (bits_ == 8)
                    std::memset(out, pair[1], static_cast<size_t>(stop));
                else
                    for (int k = 0; k < stop; ++k)
                        out[k] = static_cast<uint8_t>(k % 2 ? pair[1] & 0x0F : pair[1] >> 4);
                x_ += stop;
                continue;
            }
            const int code = pair[1];
            if (code == 0) {
                x_ = 0;
                ProgressSetValue(progress_, std::min(++y_, height_ - 1));
            } else if (code == 1) {
                ended_ = true;
                return kEndOfBitmap;
            } else if (code == 2) {
                uint8_t delta[2];
                if (in_.Bytes(delta, 2) != 2)
                    return kEndOfData;
                x_ = std::min(x_ + delta[0], width_);
                y_ += delta[1];
                ProgressSetValue(progress_, std::min(y_, height_ - 1));
            } else {
                const int bytes = bits_ == 8 ? code : (code + 1) / 2;
                uint8_t literal[256];
                if (in_.Bytes(literal, static_cast<size_t>(bytes + bytes % 2)) < static_cast<size_t>(bytes))
                    return kEndOfData;
                uint8_t* out = rowOf(y_);
                for (int k = 0; k < code && x_ < width_; ++k)
                    out[x_++] = bits_ == 8 ? literal[k] : k % 2 ? literal[k / 2] & 0x0F : literal[k / 2] >> 4;
            }
        }
        return kRowReached;
    }

private:
    CvStreamReader in_;
    const int bits_, width_, height_;
    Progress* progress_;
    int x_ = 0, y_ = 0;  // y counts file rows, from the first stored one
    bool ended_ = false;  // the end-of-bitmap code was read
};

// The bytes of uncompressed pixel rows a header claims: every row padded to 32 bits but the
// last, whose padding some writers leave out.
uint64_t StoredPixelBytes(int bits, int64_t width, int64_t height) {
    return BmpRowBytes(bits, width) * static_cast<uint64_t>(height - 1) + (static_cast<uint64_t>(bits) * width + 7) / 8;
}

}  // namespace

int CvBmpRead(CvIO& io, int64_t offset, CvImage* image, Progress* progress) {
    if (!image || !io.IsOpen())
        return CvImageReadFail("the file is not open");
    io.SetByteOrder(CVIO_LITTLE_ENDIAN);
    uint8_t raw[kBmpHeaderBytes];
    if (!io.Seek(offset, CVIO_SEEK_ABSOLUTE) || !CvReadExact(io, raw, sizeof raw))
        return CvImageReadFail("the file ends inside its BMP header");
    const BmpHeader h = BmpParseHeader(raw);
    // Smaller info headers (the 12-byte form) lay their fields out differently.
    if (h.magic != 0x4D42)
        return CvImageReadFail("not a BMP file");
    if (h.infoSize < kBmpMinInfoSize)
        return CvImageReadFail("BMP info headers of " + std::to_string(h.infoSize) + " bytes are not read");

    const int bits = h.bitsPerPixel;
    const int paletteCount = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
    BmpPalette palette;
    if (paletteCount && !ReadPalette(io, offset, h, paletteCount, &palette))
        return CvImageReadFail("the file ends inside its palette");
    const bool runLength = (h.compression == kBmpRle8 && bits == 8) || (h.compression == kBmpRle4 && bits == 4);
    if ((h.compression != kBmpUncompressed && !runLength) || (bits != 24 && paletteCount == 0))
        return CvImageReadFail("BMP pictures of " + std::to_string(bits) + " bits a pixel and compression " +
                               std::to_string(h.compression) + " are not read");

    // A negative height stores the rows top-down; run-length files are always bottom-up.
    const int64_t width = h.width;
    const int64_t height = h.height < 0 ? -int64_t{h.height} : int64_t{h.height};
    if (!CvValidImageSize(width, height))
        return 0;
    if (runLength && h.height < 0)
        return CvImageReadFail("a run-length BMP picture cannot be stored top row first");
    const int w = static_cast<int>(width), rows = static_cast<int>(height);
    const bool greyImage = paletteCount > 0 && palette.grey;
    const CvEColorSpace code = bits == 24 ? CVECOL_BGR24 : greyImage ? CVECOL_INT8 : CVECOL_INDEX8;
    // A header must not make us allocate an image its file cannot fill: uncompressed rows have an
    // exact size, and run-length data must at least hold the first row (decoded below before the
    // image is allocated).
    const int64_t dataStart = offset + int64_t{h.dataOffset};
    const int64_t dataBytes = io.Size64() - dataStart;
    if (!runLength && (dataBytes < 0 || static_cast<uint64_t>(dataBytes) < StoredPixelBytes(bits, width, height)))
        return CvImageReadFail(kCvImageEndsEarly);
    const uint64_t runBytes = dataBytes > 0 ? static_cast<uint64_t>(dataBytes) : 0;
    if (runLength && static_cast<uint64_t>(width) * static_cast<uint64_t>(height) >
                         kRunLengthFreePixels + kRunLengthPixelsPerByte * runBytes)
        return CvImageReadFail(kCvImageEndsEarly);
    if (!io.Seek(dataStart, CVIO_SEEK_ABSOLUTE))
        return CvImageReadFail(kCvImageEndsEarly);
    ProgressSetLimit(progress, rows - 1);
    std::optional<BmpRunDecoder> runs;
    std::vector<uint8_t> firstRow;
    if (runLength) {
        runs.emplace(io, bits, w, rows, progress);
        firstRow.assign(static_cast<size_t>(w), 0);
        // Data that end before the first row is done are refused, unless that row is the picture:
        // the data running out, or the end-of-bitmap code (a few bytes must not stand for a
        // gigabyte of blank rows). End-of-line and delta codes may leave pixels out, as the format
        // allows.
        const BmpRunDecoder::Stop stop = runs->Decode(1, [&](int) { return firstRow.data(); });
        if (rows > 1 && (stop == BmpRunDecoder::kEndOfData || (stop == BmpRunDecoder::kEndOfBitmap && !runs->FirstRowDone())))
            return CvImageReadFail(kCvImageEndsEarly);
    }
    if (!image->Allocate(w, rows, code))
        return CvImageReadFail(kCvImageTooLargeToHold);
    if (code == CVECOL_INDEX8)
        (void)image->GetPalette()->CopyFrom(palette.entries);

    const BmpRows target(image, h.height > 0);
    if (runLength) {
        target.Fill(0, 0);
        std::memcpy(target.Row(0), firstRow.data(), firstRow.size());
        (void)runs->Decode(rows, [&](int y) { return target.Row(y); });
    } else {
        ReadRows(io, target, bits, w, rows, progress);
    }
    if (greyImage) {
        // Indices become grey values: the entry's blue byte, so a palette that is not a plain ramp
        // maps too.
        uint8_t grey[256];
        for (int i = 0; i < 256; ++i)
            grey[i] = static_cast<uint8_t>(palette.entries.GetEntry(i) & 0xFF);
        uint8_t* p = image->GetData();
        const size_t n = static_cast<size_t>(image->GetRowBytes()) * rows;
        for (size_t i = 0; i < n; ++i)
            p[i] = grey[p[i]];
    }
    return 1;
}
