// Reading Maya IFF images: 8-bit RGB and RGBA made of raw or run-length tiles.
#include "ImageIFF_records.h"

#include <cstring>
#include <string>
#include <vector>

#include "CvIO.h"
#include "CvImage.h"
#include "HLine.h"
#include "Rast.h"

namespace {

// Open chunks at once; files that nest deeper are refused.
constexpr int kIffMaxOpenChunks = 32;
// Samples of one channel that one run-length packet (count byte and value) can give.
constexpr int64_t kIffMaxRunSamples = 128;

// Reads at most `limit` bytes of a chunk through a buffered reader; zeros beyond.
class ChunkBytes {
public:
    ChunkBytes(CvStreamReader& in, uint64_t limit) : in_(in), left_(limit) {}
    uint8_t Next() {
        uint8_t b = 0;
        if (left_ > 0) {
            --left_;
            (void)in_.Byte(&b);
        }
        return b;
    }
    int Exhausted() { return left_ == 0 || in_.AtEnd(); }

private:
    CvStreamReader& in_;
    uint64_t left_;
};

class IffReader {
public:
    IffReader(CvIO& io, CvImage* image) : io_(io), image_(image) {}

    int Run();

private:
    int ReadImageHeader(uint32_t size);
    int ReadTile(uint32_t size);
    void ReadRawTile(const IffTileBounds& t, int tileWidth, int tileHeight);
    void ReadPackedTile(const IffTileBounds& t, int tileWidth, int tileHeight, uint64_t dataBytes);
    // Byte offset of channel c inside a pixel of the image: the channels come blue, green, red for
    // RGB and alpha, blue, green, red for RGBA.
    int ChannelByte(int c) const { return channels_ == 3 ? 2 - c : (c + 3) % 4; }

    CvIO& io_;
    CvImage* image_;
    int haveHeader_ = 0;
    int channels_ = 0;  // 3 or 4 after a header with known flags, else 0
};

int IffReader::Run() {
    const int64_t size = io_.Size64();
    uint64_t ends[kIffMaxOpenChunks];  // stream positions where the open chunks end
    int open = 0;
    for (;;) {
        const int64_t start = io_.Tell();
        uint8_t header[kIffChunkHeaderBytes];
        if (!CvReadExact(io_, header, sizeof header))
            break;
        if (open == kIffMaxOpenChunks)
            return CvImageReadFail("its chunks nest more than " + std::to_string(kIffMaxOpenChunks) + " deep");
        const uint32_t tag = CvGetBE32(header);
        const uint32_t chunkSize = CvGetBE32(header + 4);
        const uint64_t dataStart = static_cast<uint64_t>(start) + kIffChunkHeaderBytes;
        const uint64_t end = dataStart + IffPadded(chunkSize);
        ends[open++] = end;
        if (tag == kIffFOR4) {
            uint8_t formType[4];
            (void)CvReadExact(io_, formType, sizeof formType);  // its children follow
        } else {
            if (tag == kIffTBHD && !ReadImageHeader(chunkSize))
                return 0;
            if (tag == kIffRGBA && !ReadTile(chunkSize))
                return 0;
            // Whatever a chunk's reader took, the next chunk starts after this one's padding.
            if (!io_.Seek(static_cast<int64_t>(end), CVIO_SEEK_ABSOLUTE))
                break;
        }
        const uint64_t at = static_cast<uint64_t>(io_.Tell());
        while (open > 0 && at >= ends[open - 1])
            --open;
        if (open == 0 || at >= static_cast<uint64_t>(size))
            break;
    }
    // A file without an image header held no image.
    return haveHeader_ ? 1 : CvImageReadFail("the file has no image header (TBHD)");
}

int IffReader::ReadImageHeader(uint32_t size) {
    if (size < kIffShortImageHeaderBytes)
        return CvImageReadFail("its image header (TBHD) of " + std::to_string(size) + " bytes is too short");
    uint8_t raw[kIffImageHeaderBytes] = {};
    if (!CvReadExact(io_, raw, size >= kIffImageHeaderBytes ? kIffImageHeaderBytes : kIffShortImageHeaderBytes))
        return CvImageReadFail(kCvImageEndsEarly);
    const IffImageHeader h = IffParseImageHeader(raw, size);
    // Only 8 bits per channel are read; other depth codes would be misread as 8-bit samples.
    if (h.depthCode != 0)
        return CvImageReadFail("only pictures of 8 bits a channel are read (depth code " + std::to_string(h.depthCode) + ")");
    // Flags other than RGB and RGBA are kept and fail at the first tile.
    channels_ = h.flags == kIffFlagsRGB ? 3 : h.flags == kIffFlagsRGBA ? 4 : 0;
    // The tiles after the header must be able to hold the image: at their best a run-length
    // packet of 2 bytes gives 128 samples of one channel. A header alone must not make us clear a
    // whole image.
    if (!CvValidImageSize(h.width, h.height))
        return 0;
    const int64_t samples = static_cast<int64_t>(h.width) * h.height * (channels_ == 4 ? 4 : 3);
    const int64_t fewestBytes = (samples + kIffMaxRunSamples - 1) / kIffMaxRunSamples * 2;
    if (io_.Size64() - io_.Tell() < fewestBytes)
        return CvImageReadFail(kCvImageEndsEarly);
    if (!CvAllocateCleared(image_, h.width, h.height, channels_ == 3 ? CVECOL_RGB24 : CVECOL_ARGB32))
        return 0;
    haveHeader_ = 1;
    return 1;
}

int IffReader::ReadTile(uint32_t size) {
    if (!haveHeader_)
        return CvImageReadFail("a tile (RGBA) comes before the image header (TBHD)");
    if (size < kIffTileBoundsBytes)
        return CvImageReadFail("a tile (RGBA) of " + std::to_string(size) + " bytes is too short for its bounds");
    uint8_t raw[kIffTileBoundsBytes];
    if (!CvReadExact(io_, raw, sizeof raw))
        return CvImageReadFail(kCvImageEndsEarly);
    const IffTileBounds t = IffParseTileBounds(raw);
    // Tiles lie inside the image, rows counted from its bottom.
    if (t.left > t.right || t.bottom > t.top || t.right >= image_->GetWidth() || t.top >= image_->GetHeight())
        return CvImageReadFail("a tile's bounds lie outside the picture");
    if (channels_ != 3 && channels_ != 4)
        return CvImageReadFail("only RGB and RGBA pictures are read");
    const int tileWidth = t.right - t.left + 1, tileHeight = t.top - t.bottom + 1;
    const uint64_t dataBytes = size - kIffTileBoundsBytes;
    const uint64_t rawBytes = static_cast<uint64_t>(tileWidth) * static_cast<uint64_t>(tileHeight) * channels_;
    if (dataBytes == rawBytes)
        ReadRawTile(t, tileWidth, tileHeight);
    else
        ReadPackedTile(t, tileWidth, tileHeight, dataBytes);
    return 1;
}

void IffReader::ReadRawTile(const IffTileBounds& t, int tileWidth, int tileHeight) {
    CvStreamReader in(io_);
    std::vector<uint8_t> stored(static_cast<size_t>(tileWidth) * channels_);
    HLine line;
    line.Allocate(image_->GetColorSpace(), tileWidth);
    Rast rast(image_, 1);
    for (int j = 0; j < tileHeight; ++j) {
        (void)in.Bytes(stored.data(), stored.size());
        uint8_t* out = line.GetData();
        for (int x = 0; x < tileWidth; ++x)
            for (int c = 0; c < channels_; ++c)
                out[x * channels_ + ChannelByte(c)] = stored[static_cast<size_t>(x) * channels_ + c];
        (void)rast.PutLine(line, t.left, t.bottom + j);
    }
}

// Each channel is a run-length stream over all of the tile's samples, bottom tile row first: a
// byte n, then either one value repeated (n & 0x7F) + 1 times (top bit set) or that many values.
// Values of a packet that runs past the tile's last sample are consumed and dropped, so nothing
// lands outside the tile; the next channel starts again at the tile's first sample.
void IffReader::ReadPackedTile(const IffTileBounds& t, int tileWidth, int tileHeight, uint64_t dataBytes) {
    CvStreamReader in(io_);
    ChunkBytes bytes(in, dataBytes);
    const int bytesPerPixel = image_->GetBytesPerPixel();
    const size_t rowBytes = static_cast<size_t>(image_->GetRowBytes());
    const int imageHeight = image_->GetHeight();
    for (int c = 0; c < channels_; ++c) {
        const int channelByte = ChannelByte(c);
        int x = 0, j = 0;  // sample position within the tile
        uint8_t* pixel = nullptr;
        auto place = [&](uint8_t value) {
            if (j >= tileHeight)
                return;
            if (!pixel) {
                const size_t row = static_cast<size_t>(imageHeight - 1 - (t.bottom + j));
                pixel = image_->GetData() + row * rowBytes + static_cast<size_t>(t.left + x) * bytesPerPixel;
            }
            pixel[channelByte] = value;
            pixel += bytesPerPixel;
            if (++x == tileWidth) {
                x = 0;
                ++j;
                pixel = nullptr;
            }
        };
        while (j < tileHeight && !bytes.Exhausted()) {
            const uint8_t n = bytes.Next();
            const int count = (n & 0x7F) + 1;
            if (n & 0x80) {
                const uint8_t value = bytes.Next();
                for (int k = 0; k < count; ++k)
                    place(value);
            } else {
                for (int k = 0; k < count; ++k)
                    place(bytes.Next());
            }
        }
    }
}

}  // namespace

int CvIffRead(CvIO& io, int64_t offset, CvImage* image) {
    if (!image || !io.IsOpen())
        return CvImageReadFail("the file is not open");
    if (offset != 0)
        return CvImageReadFail("an IFF picture is read only from the start of its file");
    io.SetByteOrder(CVIO_BIG_ENDIAN);
    if (!io.Seek(0, CVIO_SEEK_ABSOLUTE))
        return CvImageReadFail("the file cannot be read from its start");
    IffReader reader(io, image);
    return reader.Run();
}
