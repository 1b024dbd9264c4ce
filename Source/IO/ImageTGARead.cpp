// Reading Targa files: uncompressed true colour and grey, run-length true colour.
#include "ImageTGA_records.h"

#include <cstring>

#include "CvIO.h"
#include "CvImage.h"
#include "HLine.h"
#include "Progress.h"
#include "Rast.h"

namespace {

enum class TgaBody { kRows, kRunLength };

struct TgaKind {
    CvEColorSpace code;
    TgaBody body;
};

// The image code for the file's type and depth; 0 for what this reader does not take.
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

// Run-length packets: a header byte, then one pixel repeated (run) or header + 1 pixels (literal).
// Packets may run on into the next row, as many writers let them; the decoder keeps its packet
// across rows.
class TgaRunDecoder {
public:
    TgaRunDecoder(CvStreamReader& in, int bytesPerPixel) : in_(in), bytes_(bytesPerPixel) {}

    // Fills the line (RGB24 for 3-byte pixels, ARGB32 for 4-byte ones). Pixels after the end of
    // the stream are zero.
    void DecodeRow(HLine& line) {
        uint8_t* out = line.GetData();
        const int width = line.GetLength();
        std::memset(out, 0, static_cast<size_t>(width) * bytes_);
        for (int x = 0; x < width; ++x) {
            if (left_ == 0) {
                uint8_t header;
                if (!in_.Byte(&header))
                    return;
                run_ = (header & kTgaRunBit) != 0;
                left_ = (header & 0x7F) + 1;
                if (run_)
                    (void)in_.Bytes(pixel_, static_cast<size_t>(bytes_));
            }
            if (!run_)
                (void)in_.Bytes(pixel_, static_cast<size_t>(bytes_));
            --left_;
            uint8_t* p = out + static_cast<size_t>(x) * bytes_;
            if (bytes_ == 4) {
                std::memcpy(p, pixel_, 4);  // blue, green, red, alpha: an ARGB32 word
            } else {
                p[0] = pixel_[2];
                p[1] = pixel_[1];
                p[2] = pixel_[0];
            }
        }
    }

private:
    CvStreamReader& in_;
    const int bytes_;
    int left_ = 0;    // pixels still to come from the open packet
    bool run_ = false;
    uint8_t pixel_[4] = {};
};

}  // namespace

int CvTgaRead(CvIO& io, int64_t offset, CvImage* image, Progress* progress) {
    if (!image || !io.IsOpen() || offset != 0)
        return 0;
    io.SetByteOrder(CVIO_LITTLE_ENDIAN);
    uint8_t raw[kTgaHeaderBytes];
    if (!io.Seek(0, CVIO_SEEK_ABSOLUTE) || !CvReadExact(io, raw, sizeof raw))
        return 0;
    const TgaHeader h = TgaParseHeader(raw);
    // Colour-mapped images are not read.
    TgaKind kind;
    if (h.colourMapType != 0 || !ChooseKind(h, &kind) || !CvValidImageSize(h.width, h.height))
        return 0;
    if (!io.Seek(kTgaHeaderBytes + h.idLength, CVIO_SEEK_ABSOLUTE))
        return 0;
    if (!CvAllocateCleared(image, h.width, h.height, kind.code))
        return 0;

    const int width = h.width, height = h.height;
    const int bytesPerPixel = h.pixelDepth / 8;
    CvStreamReader in(io);
    HLine line;
    line.Allocate(kind.code, width);
    Rast rast(image, (h.descriptor & kTgaTopDown) ? 0 : 1);
    TgaRunDecoder runs(in, bytesPerPixel);
    ProgressSetLimit(progress, height - 1);
    for (int r = 0; r < height; ++r) {
        ProgressSetValue(progress, r);
        if (kind.body == TgaBody::kRows)
            (void)in.Bytes(line.GetData(), static_cast<size_t>(width) * bytesPerPixel);
        else
            runs.DecodeRow(line);
        (void)rast.PutLine(line, 0, r);
    }
    return 1;
}
