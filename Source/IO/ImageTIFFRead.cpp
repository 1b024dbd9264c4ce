// Reading TIFF files. 8- and 16-bit RGB and grey pixels, with or without alpha, side by side or in
// planes, top row first, are decoded strip by strip or tile by tile straight into the image; every
// other layout goes through libtiff's RGBA interface, which takes all it knows, and a layout it does
// not know is refused with its reason before the picture is allocated. Colours come out straight
// (not multiplied by alpha) either way.
#include "ImageTIFF_internal.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "CvCommon.h"
#include "CvIO.h"
#include "CvImage.h"
#include "ImageCodec_internal.h"
#include "Progress.h"
#include "UIString.h"

namespace {

// A layout decoded here rather than through libtiff's RGBA interface: RGB or grey (min-is-black or
// min-is-white) samples of 8 or 16 bits with at most one extra sample (alpha), side by side or one
// plane per sample, rows from the top left. The RGBA interface multiplies colours by an unassociated alpha,
// and libtiff 4.5's reads of clipped grey tiles of 16 bits or with alpha place wrong pixels at the
// right edge; reading the samples keeps them straight, as the other formats give them, and
// associated (premultiplied) colours are divided back.
struct DirectLayout {
    int colours = 0;          // 3 (red, green, blue) or 1 (grey)
    int samples = 0;          // the colours, or one more (an extra sample) last
    int bytesPerSample = 0;   // 1, or 2 (16-bit samples give their high byte, after any division)
    bool alpha = false;       // the extra sample is alpha; otherwise it is read past (opaque)
    bool separate = false;    // one plane per sample
    bool associated = false;  // colours stored multiplied by alpha
    bool minIsWhite = false;  // grey stored the other way round: 0 is white (alpha is not)
};

int FindDirectLayout(TIFF* tif, DirectLayout* layout) {
    uint16_t bits = 0, samples = 0, planar = 0, photometric = 0, orientation = 0, format = 0;
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    if (!TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar) || !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes))
        return 0;
    if ((bits != 8 && bits != 16) || (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE) ||
        (photometric != PHOTOMETRIC_RGB && photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE) ||
        orientation != ORIENTATION_TOPLEFT || format != SAMPLEFORMAT_UINT)
        return 0;
    const int colours = photometric == PHOTOMETRIC_RGB ? 3 : 1;
    if (!(samples == colours && extraCount == 0) && !(samples == colours + 1 && extraCount == 1))
        return 0;
    layout->colours = colours;
    layout->samples = samples;
    layout->bytesPerSample = bits / 8;
    layout->separate = planar == PLANARCONFIG_SEPARATE;
    layout->minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
    const uint16_t extra = samples > colours && extraTypes ? extraTypes[0] : EXTRASAMPLE_UNSPECIFIED;
    // An unspecified extra sample is alpha as libtiff's RGBA interface takes it: beside RGB, where
    // it is taken as stored (as an unassociated one), but not beside grey, which stays opaque.
    layout->alpha = samples > colours && (extra != EXTRASAMPLE_UNSPECIFIED || colours == 3);
    layout->associated = layout->alpha && extra == EXTRASAMPLE_ASSOCALPHA;
    return 1;
}

// 1 when the RGBA interface gives colours multiplied by alpha: alpha stored associated (in any
// layout: the interface passes it on as it is), or unassociated alpha of RGB pixels, which the
// interface multiplies in. Grey and unassociated alpha come back straight.
int RgbaColoursArePremultiplied(TIFF* tif) {
    uint16_t extraCount = 0, photometric = 0;
    uint16_t* extraTypes = nullptr;
    if (!TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) || !extraTypes)
        return 0;
    (void)TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    for (uint16_t i = 0; i < extraCount; ++i) {
        if (extraTypes[i] == EXTRASAMPLE_ASSOCALPHA)
            return 1;
        if (extraTypes[i] == EXTRASAMPLE_UNASSALPHA)
            return photometric == PHOTOMETRIC_RGB ? 1 : 0;
    }
    return 0;
}

// Divides premultiplied colours by their alpha: colour x 255 / alpha, rounded and clamped; alpha 0
// gives black.
void Unpremultiply(CvImage* image) {
    const size_t count = size_t(image->GetWidth()) * size_t(image->GetHeight());
    uint8_t* p = image->GetData();
    for (size_t i = 0; i < count; ++i, p += 4) {
        const uint32_t a = p[3];
        if (a == 255)
            continue;
        for (int c = 0; c < 3; ++c)
            p[c] = a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (p[c] * 255u + a / 2) / a));
    }
}

// The most a compression scheme can expand its data: the uncompressed bytes a strip of n bytes can
// give are at most n times this, with a margin (a bound too low refuses valid files). 0 for schemes
// that are bounded otherwise (FewestBits) or not at all.
uint64_t MostExpansion(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64;  // a run of 128 bytes in 2
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PIXARLOG:  // deflate of 16-bit values, given as bytes or wider
        return 2048;  // above their limits of some 1400 (LZW) and 1032 (deflate)
    case COMPRESSION_ZSTD:
        // A block of one repeated byte takes 3 bytes of header and the byte for 128 KiB, its most:
        // flat data come to some 32,768 to one.
        return 1 << 16;
    case COMPRESSION_LZMA:
        // The range coder's probabilities never bring a long repeat match (273 bytes) below about
        // 0.3 bit: some 7,100 bytes a stored byte.
        return 1 << 14;
    default:
        return 0;
    }
}

// The fewest bits a scheme without an expansion bound spends on a block of columns x rows pixels:
// the fax codes at least one per row (its end, or its first run), the row-by-row codes of NeXT,
// ThunderScan and SGI LogLuv a byte per row, JPEG at least one per 8 x 8 block of each component
// (its DC difference), components sampled as the file says. 0 when the scheme has no known floor.
uint64_t FewestBits(TIFF* tif, uint16_t compression, uint64_t columns, uint64_t rows, int plane) {
    switch (compression) {
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
        return rows;
    case COMPRESSION_NEXT:
    case COMPRESSION_THUNDERSCAN:
    case COMPRESSION_SGILOG:
    case COMPRESSION_SGILOG24:
        return rows * 8;
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG: {
        uint16_t samples = 1, planar = PLANARCONFIG_CONTIG, photometric = 0, hsub = 1, vsub = 1;
        (void)TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        (void)TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        (void)TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        if (photometric == PHOTOMETRIC_YCBCR)
            (void)TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &hsub, &vsub);
        hsub = std::max<uint16_t>(hsub, 1);
        vsub = std::max<uint16_t>(vsub, 1);
        const auto blocks = [](uint64_t w, uint64_t h) { return ((w + 7) / 8) * ((h + 7) / 8); };
        const auto component = [&](int c) {
            // Colour differences of a YCbCr picture are stored at a lower resolution.
            const bool chroma = photometric == PHOTOMETRIC_YCBCR && (c == 1 || c == 2);
            return chroma ? blocks((columns + hsub - 1) / hsub, (rows + vsub - 1) / vsub) : blocks(columns, rows);
        };
        if (planar == PLANARCONFIG_SEPARATE)
            return component(plane);
        uint64_t bits = 0;
        for (int c = 0; c < samples; ++c)
            bits += component(c);
        return bits;
    }
    default:
        return 0;
    }
}

// Whether the file can hold the image its directory describes, before an image of that size is
// made: every strip or tile lies inside the file, and their bytes, each byte counted once however
// many blocks claim it, can give the picture: at least the uncompressed bytes over the scheme's
// most expansion, or the scheme's fewest bits. A few hundred bytes must not make us clear and
// decode a gigabyte.
bool BlocksFitTheFile(TIFF* tif, uint64_t fileBytes) {
    const int tiled = TIFFIsTiled(tif);
    const uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (blocks == 0)
        return false;
    uint32_t width = 0, height = 0, rowsPerStrip = 0, tileWidth = 0, tileHeight = 0;
    uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
    (void)TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    (void)TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    (void)TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    (void)TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    (void)TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (tiled && (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight)))
        return false;
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, std::max<uint32_t>(height, 1));
    const uint32_t stripsPerPlane = (height + rowsPerStrip - 1) / rowsPerStrip;
    const uint64_t tilesPerPlane = tiled && tileWidth && tileHeight
                                       ? uint64_t{(width + tileWidth - 1) / tileWidth} * ((height + tileHeight - 1) / tileHeight)
                                       : 1;
    const uint64_t expansion = MostExpansion(compression);
    std::vector<std::pair<uint64_t, uint64_t>> spans;  // [offset, end) of each block's bytes
    spans.reserve(blocks);
    uint64_t leastBits = 0;
    for (uint32_t i = 0; i < blocks; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tif, i), count = TIFFGetStrileByteCount(tif, i);
        if (offset > fileBytes || count > fileBytes - offset)
            return false;
        if (count > 0)
            spans.emplace_back(offset, offset + count);
        const int plane = planar == PLANARCONFIG_SEPARATE ? static_cast<int>(i / (tiled ? tilesPerPlane : std::max<uint32_t>(stripsPerPlane, 1))) : 0;
        uint64_t rows = tileHeight, bytes = 0;
        if (tiled) {
            bytes = TIFFTileSize64(tif);
        } else if (stripsPerPlane > 0) {
            const uint64_t first = uint64_t{i % stripsPerPlane} * rowsPerStrip;
            rows = first < height ? std::min<uint64_t>(rowsPerStrip, height - first) : 0;
            bytes = rows ? TIFFVStripSize64(tif, static_cast<uint32_t>(rows)) : 0;
        }
        leastBits += expansion ? (bytes + expansion - 1) / expansion * 8
                               : FewestBits(tif, compression, tiled ? tileWidth : width, rows, plane);
    }
    // Blocks that share bytes share them: the file holds each byte once.
    std::sort(spans.begin(), spans.end());
    uint64_t stored = 0, reached = 0;
    for (const auto& [from, to] : spans) {
        const uint64_t start = std::max(from, reached);
        if (to > start)
            stored += to - start;
        reached = std::max(reached, to);
    }
    return stored >= (leastBits + 7) / 8;
}

// Schemes whose data decode only as far as asked (JBIG whole): the start of the first block is
// decoded before the picture is allocated. LERC, WebP and JBIG have no other bound; ZSTD and LZMA
// meet their expansion bound as well (MostExpansion), which covers every block.
bool IsStreamScheme(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_ZSTD:
    case COMPRESSION_LZMA:
    case COMPRESSION_WEBP:
    case COMPRESSION_JBIG:
    case COMPRESSION_LERC:
        return true;
    default:
        return false;
    }
}

// The bytes of the header (BIH) that opens a JBIG block: its own size of the picture, which the
// library's decoder takes as given and allocates for before any check of ours could run.
constexpr int kJbigHeaderBytes = 20;

// Whether every JBIG block's own header agrees with the block the file's fields give: one plane
// (P), the block's width (XD) and at most its rows (YD; a NEWLEN marker may lower it later, never
// raise it). The decoder sets up a picture of XD x YD before it reads further, and ends the process
// where that cannot be had. Stripes (L0) need only be non-zero: a picture has ceil(YD / L0) of
// them, and the library's encoder gives even a one-row picture stripes of two rows. 1 when all
// agree; 0 with the reason recorded.
int JbigHeadersFitTheirBlocks(TIFF* tif) {
    const bool tiled = TIFFIsTiled(tif);
    uint32_t width = 0, height = 0, rowsPerStrip = 0, tileWidth = 0, tileHeight = 0;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    (void)TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    (void)TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    (void)TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    (void)TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    if (tiled && (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight)))
        return CvImageReadFail("its tiles have no size");
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, std::max<uint32_t>(height, 1));
    const uint32_t stripsPerPlane = std::max<uint32_t>((height + rowsPerStrip - 1) / rowsPerStrip, 1);
    // The decoder turns the bytes round first where the file's bit order is the handle's (the
    // library's encoder turns them so), and the raw reads below leave them as stored.
    const bool reversed = (fillOrder == FILLORDER_MSB2LSB) == (TIFFIsMSB2LSB(tif) != 0);
    const uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < blocks; ++i) {
        uint8_t h[kJbigHeaderBytes];
        const tmsize_t got = tiled ? TIFFReadRawTile(tif, i, h, kJbigHeaderBytes) : TIFFReadRawStrip(tif, i, h, kJbigHeaderBytes);
        if (got != kJbigHeaderBytes)
            return CvImageReadFail(kCvImageEndsEarly);
        if (reversed)
            TIFFReverseBits(h, kJbigHeaderBytes);
        const uint64_t first = uint64_t{i % stripsPerPlane} * rowsPerStrip;
        const uint32_t blockWidth = tiled ? tileWidth : width;
        const uint32_t blockRows =
            tiled ? tileHeight : first < height ? static_cast<uint32_t>(std::min<uint64_t>(rowsPerStrip, height - first)) : 0;
        const uint32_t planes = h[2], xd = CvGetBE32(h + 4), yd = CvGetBE32(h + 8), l0 = CvGetBE32(h + 12);
        if (planes != 1 || xd != blockWidth || yd > blockRows || l0 == 0)
            return CvImageReadFail("its JBIG block " + std::to_string(i) + " says it holds " + std::to_string(planes) +
                                   " plane(s) of " + std::to_string(xd) + " x " + std::to_string(yd) +
                                   " pixels in stripes of " + std::to_string(l0) + " rows, where the file gives 1 of " +
                                   std::to_string(blockWidth) + " x " + std::to_string(blockRows));
    }
    return 1;
}

// What libtiff may set up at once for the checking read. The LERC decoder, and the WebP decoder
// once a header parses, make a buffer of the whole block before they look at its data: a block of
// a few bytes claiming a gigabyte must not get one.
constexpr uint64_t kCheckingMostPerAllocation = uint64_t{16} << 20;

// Decodes the first row of the first block into scratch memory, on a handle of its own whose
// allocations libtiff caps. JBIG's decoder takes a block only whole, and WebP's fills a row of a
// block from a picture of another size without a word, so of them the whole first block is decoded.
// 1 when it came whole and unharmed; 0 with the reason recorded.
int FirstBlockStartDecodes(CvIO& io, const char* name, TIFF* tif, uint16_t compression) {
    const bool tiled = TIFFIsTiled(tif);
    const uint64_t blockBytes = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    const bool wholeBlock = compression == COMPRESSION_JBIG || compression == COMPRESSION_WEBP;
    const uint64_t rowBytes = wholeBlock ? blockBytes : tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif);
    const bool wholeBuffer = compression == COMPRESSION_LERC || compression == COMPRESSION_WEBP;
    if (wholeBuffer && blockBytes > kCheckingMostPerAllocation)
        return CvImageReadFail("its blocks of " + std::to_string(blockBytes) + " bytes are more than a LERC or WebP "
                               "picture may have here (" + std::to_string(kCheckingMostPerAllocation) + ")");
    if (rowBytes == 0 || rowBytes > CvImage::kMaxBytes)
        return CvImageReadFail(kCvImageEndsEarly);
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[static_cast<size_t>(rowBytes)]);
    if (!row)
        return CvImageReadFail(kCvImageTooLargeToHold);
    // The block's stored bytes are read whole: the cap leaves room for them (they lie inside the file).
    const uint64_t stored = TIFFGetStrileByteCount(tif, 0);
    TiffMessages messages;
    messages.strict = true;
    const auto cap = static_cast<tmsize_t>(std::max(kCheckingMostPerAllocation, stored + 65536));
    // libtiff reads the header from where the stream stands (its offsets count from the start).
    TIFF* check = io.Seek(0, CVIO_SEEK_ABSOLUTE) ? TiffOpenForChecking(io, name, &messages, cap) : nullptr;
    if (!check)
        return CvImageReadFail("not a TIFF file the library reads");
    messages.decoding = true;
    const tmsize_t want = static_cast<tmsize_t>(rowBytes);
    const tmsize_t got =
        tiled ? TIFFReadEncodedTile(check, 0, row.get(), want) : TIFFReadEncodedStrip(check, 0, row.get(), want);
    messages.decoding = false;
    TIFFClose(check);
    if (got == want && messages.damage.empty())
        return 1;
    return CvImageReadFail(std::string(kCvImageEndsEarly) +
                           (messages.damage.empty() ? "" : " (" + messages.damage + ")"));
}

// Decodes the image block by block (strips are blocks as wide as the image; a file of separate
// planes has a block per plane) into the ARGB32 image. 1 when every block decoded; 0 when one
// failed, which leaves its pixels zero; -1 before any pixel was written, when the block layout is
// not one this decoder takes.
class DirectDecoder {
public:
    DirectDecoder(TIFF* tif, CvImage* image, const DirectLayout& layout, Progress* progress)
        : tif_(tif), image_(image), layout_(layout), progress_(progress) {}

    int Run() {
        const int tiled = TIFFIsTiled(tif_);
        uint32_t blockWidth = static_cast<uint32_t>(image_->GetWidth()), blockHeight = 0;
        if (tiled) {
            if (!TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &blockWidth) ||
                !TIFFGetField(tif_, TIFFTAG_TILELENGTH, &blockHeight))
                return -1;
        } else {
            (void)TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &blockHeight);
        }
        const int width = image_->GetWidth(), height = image_->GetHeight();
        blockHeight = std::min<uint32_t>(std::max<uint32_t>(blockHeight, 1), static_cast<uint32_t>(height));
        if (blockWidth == 0)
            return -1;
        const tmsize_t blockBytes = tiled ? TIFFTileSize(tif_) : TIFFStripSize(tif_);
        pixelBytes_ = static_cast<size_t>(layout_.bytesPerSample) * (layout_.separate ? 1 : layout_.samples);
        const uint64_t needed = uint64_t{blockWidth} * blockHeight * pixelBytes_;
        if (blockBytes <= 0 || static_cast<uint64_t>(blockBytes) < needed)
            return -1;
        uint16_t compression = COMPRESSION_NONE;
        (void)TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
        // Stored strips of 8-bit colour pixels side by side are read into the rows they give, and
        // widened there: no block buffer, no second pass over a copy. (Grey goes through the buffer.)
        const bool inRows = !tiled && !layout_.separate && layout_.bytesPerSample == 1 && layout_.colours == 3 &&
                            compression == COMPRESSION_NONE &&
                            static_cast<size_t>(image_->GetRowBytes()) == static_cast<size_t>(width) * 4;
        if (!inRows) {
            buffer_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(blockBytes)]);
            if (!buffer_)
                return -1;
        }
        if (layout_.separate && layout_.associated && layout_.bytesPerSample == 2)
            wide_.assign(size_t{blockWidth} * blockHeight * static_cast<size_t>(layout_.colours), 0);
        // An extra plane that is not alpha is not read.
        const uint16_t planes =
            layout_.separate ? static_cast<uint16_t>(layout_.alpha ? layout_.samples : layout_.colours) : 1;
        ProgressSetLimit(progress_, height - 1);
        int ok = 1;
        for (uint32_t y = 0; y < static_cast<uint32_t>(height); y += blockHeight) {
            ProgressSetValue(progress_, y);
            const int rows = static_cast<int>(std::min<uint32_t>(blockHeight, static_cast<uint32_t>(height) - y));
            if (inRows) {
                if (!ReadIntoRows(y, rows)) {
                    ok = 0;
                    Clear(0, y, width, rows);
                }
                continue;
            }
            for (uint32_t x = 0; x < static_cast<uint32_t>(width); x += blockWidth) {
                const int columns = static_cast<int>(std::min<uint32_t>(blockWidth, static_cast<uint32_t>(width) - x));
                bool decoded = true;
                for (uint16_t plane = 0; plane < planes && decoded; ++plane) {
                    const tmsize_t got =
                        tiled ? TIFFReadEncodedTile(tif_, TIFFComputeTile(tif_, x, y, 0, plane), buffer_.get(), blockBytes)
                              : TIFFReadEncodedStrip(tif_, TIFFComputeStrip(tif_, y, plane), buffer_.get(),
                                                     static_cast<tmsize_t>(needed / blockHeight * rows));
                    // A block that decodes short is as damaged as one that fails.
                    decoded = got >= static_cast<tmsize_t>(tiled ? blockBytes : static_cast<tmsize_t>(needed / blockHeight * rows));
                    if (decoded)
                        Place(x, y, columns, rows, blockWidth, plane);
                }
                if (!decoded) {
                    ok = 0;
                    Clear(x, y, columns, rows);
                }
            }
        }
        // 16-bit colours were divided by their alpha as they came in, before losing their low byte.
        if (layout_.associated && layout_.bytesPerSample == 1)
            Unpremultiply(image_);
        return ok;
    }

private:
    // Reads the stored strip that starts at row y into the image's rows [y, y + rows), its bytes at
    // the end of them, and widens its pixels there to ARGB32 words. true when the strip was whole.
    bool ReadIntoRows(uint32_t y, int rows) {
        const size_t pixels = static_cast<size_t>(rows) * static_cast<size_t>(image_->GetWidth());
        const size_t stored = pixels * static_cast<size_t>(layout_.samples);
        uint8_t* first = Pixel(0, y);
        uint8_t* at = first + pixels * 4 - stored;
        const tmsize_t got = TIFFReadEncodedStrip(tif_, TIFFComputeStrip(tif_, y, 0), at, static_cast<tmsize_t>(stored));
        if (got < static_cast<tmsize_t>(stored))
            return false;
        if (layout_.samples == 4)
            (void)CvConvertPixels(CVECOL_ABGR32, first, CVECOL_ARGB32, first, static_cast<int>(pixels));
        else
            WidenRgbInPlace(first, pixels);
        return true;
    }

    // Turns the red, green, blue bytes of n pixels that end where n ARGB32 words starting at words
    // end into those words, opaque. Going forward, word i is written only after the bytes of
    // pixels up to i + 3 were loaded, and those lie behind the bytes still to come.
    static void WidenRgbInPlace(uint8_t* words, size_t n) {
        const uint8_t* in = words + n;  // n * 4 - n * 3
        uint8_t* out = words;
        size_t i = 0;
        const auto load = [](const uint8_t* p) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        };
        const auto store = [](uint8_t* p, uint32_t rgb) {  // rgb: the bytes red, green, blue as loaded
            const uint32_t v = 0xFF000000u | (__builtin_bswap32(rgb) >> 8);
            std::memcpy(p, &v, 4);
        };
        static_assert(std::endian::native == std::endian::little, "pixel words are loaded little-endian");
        for (; i + 4 <= n; i += 4, in += 12, out += 16) {
            // Four pixels in three words: r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3.
            const uint32_t a = load(in), b = load(in + 4), c = load(in + 8);
            store(out, a);
            store(out + 4, (a >> 24) | (b << 8));
            store(out + 8, (b >> 16) | (c << 16));
            store(out + 12, c >> 8);
        }
        for (; i < n; ++i, in += 3, out += 4) {
            const uint32_t rgb = uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16;
            store(out, rgb);
        }
    }

    // Converts rows of the block buffer into the image at column x, row y: whole pixels, or, for
    // separate planes, the plane's channel of each pixel.
    void Place(uint32_t x, uint32_t y, int columns, int rows, uint32_t blockWidth, int plane) {
        const size_t stride = size_t{blockWidth} * pixelBytes_;
        const int colours = layout_.colours;
        const bool alpha = layout_.alpha;
        for (int r = 0; r < rows; ++r) {
            const uint8_t* in = buffer_.get() + static_cast<size_t>(r) * stride;
            uint8_t* out = Pixel(x, y + static_cast<uint32_t>(r));
            if (layout_.bytesPerSample == 1 && !layout_.separate && colours == 3) {
                // Red, green, blue (and alpha) bytes: the RGB24 (ABGR32) code, converted whole.
                (void)CvConvertPixels(alpha ? CVECOL_ABGR32 : CVECOL_RGB24, in, CVECOL_ARGB32, out, columns);
                continue;
            }
            const bool wideAssociated = layout_.associated && layout_.bytesPerSample == 2;
            for (int c = 0; c < columns; ++c, out += 4) {
                if (layout_.separate && wideAssociated) {
                    // Colours wait for the alpha plane, which comes last, in all their 16 bits.
                    uint16_t* held = &wide_[(static_cast<size_t>(r) * blockWidth + static_cast<size_t>(c)) *
                                            static_cast<size_t>(colours)];
                    if (plane < colours) {
                        held[plane] = Colour16(in, static_cast<size_t>(c));
                        continue;
                    }
                    const uint16_t a = Sample16(in, static_cast<size_t>(c));
                    for (int k = 0; k < colours; ++k)
                        PutColour(out, k, Straight(held[k], a));
                    out[3] = static_cast<uint8_t>(a >> 8);
                    continue;
                }
                if (layout_.separate) {
                    if (plane == 0 && !alpha)
                        out[3] = 0xFF;
                    if (plane < colours)
                        PutColour(out, plane, Colour(in, static_cast<size_t>(c)));
                    else if (alpha)
                        out[3] = Sample(in, static_cast<size_t>(c));
                    continue;
                }
                const size_t at = static_cast<size_t>(c) * static_cast<size_t>(layout_.samples);
                if (wideAssociated) {
                    const uint16_t a = Sample16(in, at + static_cast<size_t>(colours));
                    for (int k = 0; k < colours; ++k)
                        PutColour(out, k, Straight(Colour16(in, at + static_cast<size_t>(k)), a));
                    out[3] = static_cast<uint8_t>(a >> 8);
                    continue;
                }
                for (int k = 0; k < colours; ++k)
                    PutColour(out, k, Colour(in, at + static_cast<size_t>(k)));
                out[3] = alpha ? Sample(in, at + static_cast<size_t>(colours)) : 0xFF;
            }
        }
    }

    // Colour k of the file's pixel into an ARGB32 word, which holds blue, green, red, alpha in
    // memory: red (k 0) is byte 2; grey is all three.
    void PutColour(uint8_t* out, int k, uint8_t value) const {
        if (layout_.colours == 1) {
            out[0] = out[1] = out[2] = value;
            return;
        }
        out[2 - k] = value;
    }

    // Sample i of a decoded row; libtiff delivers 16-bit samples in the machine's order.
    uint16_t Sample16(const uint8_t* row, size_t i) const {
        uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        return v;
    }
    // The same as a byte: 16-bit samples give their high byte.
    uint8_t Sample(const uint8_t* row, size_t i) const {
        return layout_.bytesPerSample == 1 ? row[i] : static_cast<uint8_t>(Sample16(row, i) >> 8);
    }
    // Colour sample i, as 16 bits and as a byte: min-is-white grey turned round (max - v, whose high
    // byte is 255 - the sample's), before any division by alpha. Alpha samples are read as stored.
    uint16_t Colour16(const uint8_t* row, size_t i) const {
        const uint16_t v = Sample16(row, i);
        return layout_.minIsWhite ? static_cast<uint16_t>(0xFFFF - v) : v;
    }
    uint8_t Colour(const uint8_t* row, size_t i) const {
        const uint8_t v = Sample(row, i);
        return layout_.minIsWhite ? static_cast<uint8_t>(0xFF - v) : v;
    }
    // A 16-bit colour stored multiplied by its alpha, divided back in 16 bits (rounded, clamped;
    // alpha 0 gives black) and then given as a byte.
    static uint8_t Straight(uint32_t colour, uint32_t alpha) {
        if (alpha == 0)
            return 0;
        return static_cast<uint8_t>(std::min<uint32_t>(65535, (colour * 65535u + alpha / 2) / alpha) >> 8);
    }

    void Clear(uint32_t x, uint32_t y, int columns, int rows) {
        for (int r = 0; r < rows; ++r)
            std::memset(Pixel(x, y + static_cast<uint32_t>(r)), 0, static_cast<size_t>(columns) * 4);
    }

    uint8_t* Pixel(uint32_t x, uint32_t y) const {
        return image_->GetData() + size_t{y} * static_cast<size_t>(image_->GetRowBytes()) + size_t{x} * 4;
    }

    TIFF* tif_;
    CvImage* image_;
    DirectLayout layout_;
    Progress* progress_;
    size_t pixelBytes_ = 0;  // bytes of one pixel in the block buffer (of one sample for planes)
    std::unique_ptr<uint8_t[]> buffer_;
    std::vector<uint16_t> wide_;  // a block's 16-bit colours, for separate planes of associated alpha
};

// libtiff's RGBA interface: any layout. Colours come back multiplied by their alpha (an
// unassociated alpha is multiplied in) and are divided back afterwards.
// libtiff 4.5 refuses uncompressed tiles read through the RGBA interface from a stream it does not
// map: the buffer it makes for a tile's stored bytes is rounded up to whole kilobytes, and its check
// that this buffer holds exactly one tile then fails ("Invalid tile byte count"). A buffer of our
// own of exactly one tile satisfies it. Set up only where every tile's bytes fit in it; *raw keeps
// the buffer, which must outlive the handle's reading.
void GiveTilesAnExactBuffer(TIFF* tif, std::unique_ptr<uint8_t[]>* raw) {
    uint16_t compression = COMPRESSION_NONE;
    (void)TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const tmsize_t tile = TIFFIsTiled(tif) ? TIFFTileSize(tif) : 0;
    if (compression != COMPRESSION_NONE || tile <= 0)
        return;
    for (uint32_t i = 0, n = TIFFNumberOfTiles(tif); i < n; ++i)
        if (TIFFGetStrileByteCount(tif, i) > static_cast<uint64_t>(tile))
            return;
    raw->reset(new (std::nothrow) uint8_t[static_cast<size_t>(tile)]);
    if (*raw)
        (void)TIFFReadBufferSetup(tif, raw->get(), tile);
}

// Whether libtiff's RGBA interface takes the layout; 0 with the library's own reason recorded.
int RgbaInterfaceReads(TIFF* tif) {
    char why[1024] = {};
    if (TIFFRGBAImageOK(tif, why))
        return 1;
    return CvImageReadFail(std::string("its layout is not one the library reads (") + why + ")");
}

int ReadThroughRGBA(TIFF* tif, CvImage* image, Progress* progress) {
    const uint32_t width = static_cast<uint32_t>(image->GetWidth()), height = static_cast<uint32_t>(image->GetHeight());
    // The raster starts cleared: a failed decode leaves parts of it unwritten.
    std::memset(image->GetData(), 0, static_cast<size_t>(image->GetRowBytes()) * height);
    // Stopping at the first block that fails: a block read short or damaged fails the picture.
    const int decoded = TIFFReadRGBAImage(tif, width, height, reinterpret_cast<uint32_t*>(image->GetData()), /*stop=*/1);

    // libtiff delivers the bottom row first, each pixel as red, green, blue, alpha bytes: exchange
    // rows from the outside in and red with blue, giving ARGB32 words with the top row first.
    const int h = static_cast<int>(height);
    const size_t rowBytes = static_cast<size_t>(image->GetRowBytes());
    ProgressSetLimit(progress, h - 1);
    auto swapRedBlue = [](uint8_t* row, size_t bytes) {
        for (size_t i = 0; i < bytes; i += 4)
            std::swap(row[i], row[i + 2]);
    };
    for (int top = 0, bottom = h - 1; top <= bottom; ++top, --bottom) {
        uint8_t* a = image->GetData() + static_cast<size_t>(top) * rowBytes;
        uint8_t* b = image->GetData() + static_cast<size_t>(bottom) * rowBytes;
        swapRedBlue(a, rowBytes);
        if (a != b) {
            swapRedBlue(b, rowBytes);
            std::swap_ranges(a, a + rowBytes, b);
            CvProgressAdd(progress, 1);
        }
    }
    return decoded ? 1 : 0;
}

int ReadTiff(CvIO& io, CvImage* image, Progress* progress) {
    const UIString url = io.GetURL();
    TiffMessages messages;
    std::unique_ptr<uint8_t[]> raw;  // outlives the handle: libtiff may read tiles into it
    TIFF* tif = TiffOpenOnStream(io, url.Text() ? url.Text() : "", "r", &messages);
    if (!tif)
        return CvImageReadFail("not a TIFF file the library reads");
    uint32_t width = 0, height = 0;
    (void)TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    (void)TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    uint16_t compression = COMPRESSION_NONE;
    (void)TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    DirectLayout layout;
    bool direct = false;
    int ok = 0;
    if (!CvValidImageSize(width, height)) {
        ok = 0;
    } else if (!TIFFIsCODECConfigured(compression)) {
        ok = CvImageReadFail("its compression (scheme " + std::to_string(compression) +
                             ") is not one this reader decodes");
    } else if (!BlocksFitTheFile(tif, static_cast<uint64_t>(std::max<int64_t>(io.Size64(), 0)))) {
        ok = CvImageReadFail(kCvImageEndsEarly);
    } else if (compression == COMPRESSION_JBIG && !JbigHeadersFitTheirBlocks(tif)) {
        ok = 0;
    } else if (compression == COMPRESSION_JBIG && TIFFNumberOfStrips(tif) > 1) {
        // The library's JBIG decoder sets up only for a picture of one strip; the file is whole.
        ok = CvImageReadFail("its JBIG picture lies in " + std::to_string(TIFFNumberOfStrips(tif)) +
                             " strips, and a JBIG picture of several strips is not read");
    } else if (IsStreamScheme(compression) &&
               !FirstBlockStartDecodes(io, url.Text() ? url.Text() : "", tif, compression)) {
        ok = 0;
    } else if (!(direct = FindDirectLayout(tif, &layout)) && !RgbaInterfaceReads(tif)) {
        ok = 0;
    } else if (image->Allocate(static_cast<int>(width), static_cast<int>(height), CVECOL_ARGB32)) {
        messages.decoding = true;
        ok = direct ? DirectDecoder(tif, image, layout, progress).Run() : -1;
        // Blocks the direct path turns down go to the RGBA interface, when it takes them.
        const bool readable = ok >= 0 || RgbaInterfaceReads(tif);
        if (ok < 0 && readable) {
            GiveTilesAnExactBuffer(tif, &raw);
            ok = ReadThroughRGBA(tif, image, progress);
            if (RgbaColoursArePremultiplied(tif))
                Unpremultiply(image);
        }
        messages.decoding = false;
        if (!readable)
            ok = 0;  // the reason is the library's
        else if (!messages.damage.empty())
            ok = CvImageReadFail("the picture's data end early or are damaged (" + messages.damage + ")");
        else if (!ok)
            CvImageReadFail("the picture's data cannot be decoded");
    } else {
        ok = CvImageReadFail(kCvImageTooLargeToHold);
    }
    TIFFClose(tif);
    return ok;
}

}  // namespace

int CvTiffRead(CvIO& io, CvImage* image, Progress* progress) {
    if (!image || !io.IsOpen())
        return CvImageReadFail("the file is not open");
    return CvInterceptFatalError([&] { return ReadTiff(io, image, progress); });
}
