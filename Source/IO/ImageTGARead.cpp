// Reading Targa files: uncompressed true colour and grey, run-length true colour, in any of the
// four origins.
#include "ImageTGA_records.h"

#include <algorithm>
#include <cstring>

#include <string>

#include "CvIO.h"
#include "CvImage.h"
#include "ImageCodec_internal.h"
#include "Progress.h"

namespace {

enum class TgaBody { kRows, kRunLength };

struct TgaKind {
    CvEColorSpace code;
    TgaBody body;
};

// The image code for the file's type and depth; 0 for what this reader does not take. Stored
// pixels are blue, green, red (and alpha): uncompressed 24-bit rows keep that order (BGR24), the
// run-length decoder turns 24-bit pixels into RGB24; 32-bit pixels are ARGB32 words as they stand.
int ChooseKind(const TgaHeader& h, TgaKind* kind) {
    if (h.imageType == kTgaTypeTrueColour && h.pixelDepth == 24)
        *kind = {CVECOL_BGR24, TgaBody::kRows};
    else if (h.imageType == kTgaTypeTrueColour && h.pixelDepth == 32)
        *kind = {CVECOL_ARGB32, TgaBody::kRows};
    else if (h.imageType == kTgaTypeGrey && h.pixelDepth == 8)
        *kind = {CVECOL_INT8, TgaBody::kRows};
    else if (h.imageType == kTgaTypeRunLength && h.pixelDepth == 32)
        *kind = {CVECOL_ARGB32, TgaBody::kRunLength};
    else if (h.imageType == kTgaTypeRunLength && h.pixelDepth == 24)
        *kind = {CVECOL_RGB24, TgaBody::kRunLength};
    else
        return 0;
    return 1;
}

// Exchanges the first and third byte of each 3-byte pixel: blue, green, red <-> red, green, blue.
void SwapRedBlue24(uint8_t* p, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, p += 3)
        std::swap(p[0], p[2]);
}

// Reverses the order of the pixels of one row, for files stored right to left.
void MirrorRow(uint8_t* row, int width, int bytesPerPixel) {
    uint8_t* left = row;
    uint8_t* right = row + static_cast<size_t>(width - 1) * bytesPerPixel;
    uint8_t tmp[4];
    for (; left < right; left += bytesPerPixel, right -= bytesPerPixel) {
        std::memcpy(tmp, left, static_cast<size_t>(bytesPerPixel));
        std::memcpy(left, right, static_cast<size_t>(bytesPerPixel));
        std::memcpy(right, tmp, static_cast<size_t>(bytesPerPixel));
    }
}

// Run-length packets: a header byte, then one pixel repeated (run) or header + 1 pixels (literal).
// Packets may run on into the next row, as many writers let them; the decoder keeps its packet
// across rows. Runs and literals are copied in bulk, a literal straight from the read buffer.
class TgaRunDecoder {
public:
    TgaRunDecoder(CvStreamReader& in, int bytesPerPixel) : in_(in), bytes_(bytesPerPixel) {}

    // Fills one row of width pixels (RGB24 for 3-byte pixels, ARGB32 for 4-byte ones). Pixels after
    // the end of the stream are zero.
    void DecodeRow(uint8_t* out, int width) {
        int x = 0;
        while (x < width) {
            if (left_ == 0) {
                uint8_t header;
                if (!in_.Byte(&header)) {
                    std::memset(out + static_cast<size_t>(x) * bytes_, 0, static_cast<size_t>(width - x) * bytes_);
                    return;
                }
                run_ = (header & kTgaRunBit) != 0;
                left_ = (header & 0x7F) + 1;
                if (run_) {
                    (void)in_.Bytes(pixel_, static_cast<size_t>(bytes_));
                    if (bytes_ == 3)
                        SwapRedBlue24(pixel_, 1);
                }
            }
            const int n = std::min(left_, width - x);
            uint8_t* p = out + static_cast<size_t>(x) * bytes_;
            if (run_) {
                Fill(p, n);
            } else {
                (void)in_.Bytes(p, static_cast<size_t>(n) * bytes_);
                if (bytes_ == 3)
                    SwapRedBlue24(p, static_cast<size_t>(n));
            }
            x += n;
            left_ -= n;
        }
    }

    // 1 while a run packet still has pixels to give, which need no more data.
    int RunPending() const { return run_ && left_ > 0 ? 1 : 0; }

private:
    void Fill(uint8_t* p, int n) const {
        if (bytes_ == 4) {
            uint32_t word;
            std::memcpy(&word, pixel_, 4);
            std::fill_n(reinterpret_cast<uint32_t*>(p), n, word);
            return;
        }
        for (int i = 0; i < n; ++i, p += 3)
            std::memcpy(p, pixel_, 3);
    }

    CvStreamReader& in_;
    const int bytes_;
    int left_ = 0;  // pixels still to come from the open packet
    bool run_ = false;
    alignas(4) uint8_t pixel_[4] = {};
};

}  // namespace

int CvTgaRead(CvIO& io, int64_t offset, CvImage* image, Progress* progress) {
    if (!image || !io.IsOpen())
        return CvImageReadFail("the file is not open");
    if (offset != 0)
        return CvImageReadFail("a Targa picture is read only from the start of its file");
    io.SetByteOrder(CVIO_LITTLE_ENDIAN);
    uint8_t raw[kTgaHeaderBytes];
    if (!io.Seek(0, CVIO_SEEK_ABSOLUTE) || !CvReadExact(io, raw, sizeof raw))
        return CvImageReadFail("the file ends inside its Targa header");
    const TgaHeader h = TgaParseHeader(raw);
    // Colour-mapped images are not read.
    TgaKind kind;
    if (h.colourMapType != 0)
        return CvImageReadFail("colour-mapped Targa pictures are not read");
    if (!ChooseKind(h, &kind))
        return CvImageReadFail("Targa pictures of type " + std::to_string(h.imageType) + " with " +
                               std::to_string(h.pixelDepth) + " bits a pixel are not read");
    if (!CvValidImageSize(h.width, h.height))
        return 0;
    const int width = h.width, height = h.height;
    const int bytesPerPixel = h.pixelDepth / 8;
    // A header must not make us allocate an image its file cannot fill: uncompressed pixels have an
    // exact size; run-length data takes at least a header byte and one pixel per packet of 128.
    const int64_t dataBytes = io.Size64() - (kTgaHeaderBytes + h.idLength);
    const uint64_t pixels = uint64_t{h.width} * h.height;
    const uint64_t fewest = kind.body == TgaBody::kRows ? pixels * bytesPerPixel
                                                        : (pixels + kTgaMaxPacket - 1) / kTgaMaxPacket * (1 + bytesPerPixel);
    if (dataBytes < 0 || static_cast<uint64_t>(dataBytes) < fewest || !io.Seek(kTgaHeaderBytes + h.idLength, CVIO_SEEK_ABSOLUTE))
        return CvImageReadFail(kCvImageEndsEarly);
    if (!image->Allocate(h.width, h.height, kind.code))
        return CvImageReadFail(kCvImageTooLargeToHold);

    const size_t rowBytes = static_cast<size_t>(image->GetRowBytes());
    const bool topDown = (h.descriptor & kTgaTopDown) != 0;
    const bool rightToLeft = (h.descriptor & kTgaRightToLeft) != 0;
    CvStreamReader in(io);
    TgaRunDecoder runs(in, bytesPerPixel);
    ProgressSetLimit(progress, height - 1);
    for (int r = 0; r < height; ++r) {
        ProgressSetValue(progress, r);
        // Rows the data do not reach stay black; only those are cleared.
        if (in.AtEnd() && !runs.RunPending()) {
            for (int rest = r; rest < height; ++rest) {
                const int y = topDown ? rest : height - 1 - rest;
                std::memset(image->GetData() + static_cast<size_t>(y) * rowBytes, 0, rowBytes);
            }
            break;
        }
        uint8_t* row = image->GetData() + static_cast<size_t>(topDown ? r : height - 1 - r) * rowBytes;
        if (kind.body == TgaBody::kRows)
            (void)in.Bytes(row, rowBytes);
        else
            runs.DecodeRow(row, width);
        if (rightToLeft)
            MirrorRow(row, width, bytesPerPixel);
    }
    return 1;
}
