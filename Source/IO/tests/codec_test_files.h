// Test helper: JPEG and TIFF files made in memory by the libraries themselves, in the layouts other
// writers use (arithmetic coding, progressive scans, fax codes, JPEG inside TIFF, tiles), and a
// little-endian TIFF written field by field for layouts no writer makes (strips sharing bytes).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

#include "ImageCodec_internal.h"
#include "io_test_util.h"
#include "jpeg_encode.h"

namespace codectest {

/// The frame header's height and width set (any start-of-frame marker: baseline, progressive,
/// arithmetic).
inline Bytes JpegClaiming(Bytes b, int width, int height) {
    if (!SetJpegFrameSize(b, width, height))
        ADD_FAILURE() << "no frame header";
    return b;
}

/// The file cut after the first n bytes of the coded data of scan number scan (from 0), closed
/// with an end marker, as a file cut short and mended by a careless tool would be.
inline Bytes JpegCutInScan(const Bytes& b, int scan, size_t n) {
    const size_t data = JpegScanData(b, scan).first;
    if (data == 0) {
        ADD_FAILURE() << "no scan " << scan;
        return b;
    }
    Bytes cut(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(data + n, b.size() - 2)));
    cut.insert(cut.end(), {0xFF, 0xD9});
    return cut;
}

/// The same in the first scan.
inline Bytes JpegCutInTheFirstScan(const Bytes& b, size_t n) { return JpegCutInScan(b, 0, n); }

struct TiffShape {
    uint32_t width = 16;
    uint32_t height = 16;
    uint16_t bits = 8;
    uint16_t samples = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t rowsPerStrip = 0;  // 0: the library's choice
    uint32_t tile = 0;          // a side of square tiles; 0: strips
    uint16_t extra = 0;         // an extra sample of this kind (EXTRASAMPLE_*) when samples holds it
    uint16_t predictor = 0;     // PREDICTOR_*; 0: none set
    uint16_t format = SAMPLEFORMAT_UINT;  // SAMPLEFORMAT_*; the field is written when not the default
    std::vector<uint16_t> palette;  // 3 x 2^bits entries (red, then green, then blue) for a palette
};

/// A libtiff handle writing a new file at path, its fields set from the shape (rows per strip when
/// given); null, with a failure recorded, when libtiff cannot write it.
inline TIFF* OpenTiffToWrite(const std::string& path, const TiffShape& shape) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) {
        ADD_FAILURE() << "libtiff cannot write " << path;
        return nullptr;
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, shape.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, shape.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, shape.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, shape.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, shape.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, shape.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (shape.extra) {
        const uint16_t kinds[1] = {shape.extra};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    if (!shape.palette.empty()) {
        const size_t n = shape.palette.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, shape.palette.data(), shape.palette.data() + n, shape.palette.data() + 2 * n);
    }
    if (shape.compression == COMPRESSION_JPEG && shape.photometric == PHOTOMETRIC_RGB)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (shape.predictor)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, shape.predictor);
    if (shape.compression == COMPRESSION_WEBP)
        TIFFSetField(tif, TIFFTAG_WEBP_LOSSLESS, 1);  // pixels that read back exactly
    if (shape.format != SAMPLEFORMAT_UINT)
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, shape.format);
    if (shape.rowsPerStrip && !shape.tile)
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, shape.rowsPerStrip);
    return tif;
}

/// A TIFF file of the shape written by libtiff into path; its bytes. sample gives 8-bit samples;
/// 16-bit files take sample * 257 + (x + y) % 3, 1-bit files the sample's high bit.
inline Bytes WriteTiff(const std::string& path, const TiffShape& shape, const Samples& sample) {
    TIFF* tif = OpenTiffToWrite(path, shape);
    if (!tif)
        return {};
    const size_t bytesPerSample = shape.bits == 16 ? 2 : 1;
    auto value = [&](uint32_t x, uint32_t y, uint16_t c) -> uint32_t {
        const uint8_t v = sample(static_cast<int>(x), static_cast<int>(y), c);
        return shape.bits == 16 ? v * 257u + (x + y) % 3 : v;
    };
    auto put = [&](uint8_t* at, uint32_t x, uint32_t y, uint16_t c) {
        const uint32_t v = value(x, y, c);
        if (bytesPerSample == 2) {
            const uint16_t word = static_cast<uint16_t>(v);
            std::memcpy(at, &word, 2);  // the library takes samples in the machine's order
        } else {
            *at = static_cast<uint8_t>(v);
        }
    };
    if (shape.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, shape.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, shape.tile);
        std::vector<uint8_t> block(static_cast<size_t>(TIFFTileSize(tif)));
        for (uint32_t ty = 0; ty < shape.height; ty += shape.tile)
            for (uint32_t tx = 0; tx < shape.width; tx += shape.tile) {
                std::fill(block.begin(), block.end(), 0);
                for (uint32_t y = 0; y < shape.tile && ty + y < shape.height; ++y)
                    for (uint32_t x = 0; x < shape.tile && tx + x < shape.width; ++x)
                        for (uint16_t c = 0; c < shape.samples; ++c)
                            put(&block[((y * shape.tile + x) * shape.samples + c) * bytesPerSample], tx + x, ty + y, c);
                TIFFWriteTile(tif, block.data(), tx, ty, 0, 0);
            }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, shape.rowsPerStrip ? shape.rowsPerStrip : TIFFDefaultStripSize(tif, 0));
        uint32_t rowsPerStrip = 1;
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // The JBIG encoder takes a strip whole, never row by row.
        const bool wholeStrips = shape.compression == COMPRESSION_JBIG;
        std::vector<uint8_t> strip;
        std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; y < shape.height; ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (uint32_t x = 0; x < shape.width; ++x)
                for (uint16_t c = 0; c < shape.samples; ++c) {
                    if (shape.bits == 1) {
                        if (value(x, y, c) & 0x80)
                            row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                    } else {
                        put(&row[(x * shape.samples + c) * bytesPerSample], x, y, c);
                    }
                }
            if (!wholeStrips) {
                TIFFWriteScanline(tif, row.data(), y, 0);
                continue;
            }
            strip.insert(strip.end(), row.begin(), row.end());
            if ((y + 1) % rowsPerStrip == 0 || y + 1 == shape.height) {
                TIFFWriteEncodedStrip(tif, y / rowsPerStrip, strip.data(), static_cast<tmsize_t>(strip.size()));
                strip.clear();
            }
        }
    }
    TIFFClose(tif);
    return ReadFileBytes(path);
}

/// A bilevel JBIG picture of width x height in strips of rowsPerStrip rows.
inline TiffShape JbigShape(uint32_t width, uint32_t height, uint32_t rowsPerStrip) {
    TiffShape shape;
    shape.width = width;
    shape.height = height;
    shape.bits = 1;
    shape.photometric = PHOTOMETRIC_MINISWHITE;
    shape.compression = COMPRESSION_JBIG;
    shape.rowsPerStrip = rowsPerStrip;
    return shape;
}

/// The JBIG block (its BIE, as the file stores it) libtiff makes of a bilevel picture of width x
/// rows, written through a single-strip file at scratch. Empty when libtiff cannot write it.
inline Bytes JbigBlock(const std::string& scratch, uint32_t width, uint32_t rows, const Samples& sample) {
    (void)WriteTiff(scratch, JbigShape(width, rows, rows), sample);
    Bytes block;
    if (TIFF* tif = TIFFOpen(scratch.c_str(), "r")) {
        block.resize(static_cast<size_t>(TIFFGetStrileByteCount(tif, 0)));
        if (TIFFReadRawStrip(tif, 0, block.data(), static_cast<tmsize_t>(block.size())) != static_cast<tmsize_t>(block.size()))
            block.clear();
        TIFFClose(tif);
    }
    if (block.empty())
        ADD_FAILURE() << "libtiff wrote no JBIG block";
    return block;
}

/// The block with the picture size of its header (XD, YD) set, in the bit order the block is
/// stored in (libtiff may store a JBIG block with its bits turned round).
inline Bytes JbigBlockClaiming(Bytes block, uint32_t width, uint32_t rows) {
    if (block.size() < 20) {
        ADD_FAILURE() << "no JBIG header";
        return block;
    }
    const auto reverse = [](uint8_t v) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i)
            r = static_cast<uint8_t>(r | (((v >> i) & 1) << (7 - i)));
        return r;
    };
    const bool reversed = block[2] == 0x80;  // the plane count, 1
    uint8_t size[8];
    CvPutBE32(size, width);
    CvPutBE32(size + 4, rows);
    for (int i = 0; i < 8; ++i)
        block[static_cast<size_t>(4 + i)] = reversed ? reverse(size[i]) : size[i];
    return block;
}

/// A bilevel JBIG TIFF of width x height in strips of rowsPerStrip rows, whose strips are the
/// blocks as given (the picture's fields say nothing of their content), written by libtiff at path.
inline Bytes TiffOfJbigBlocks(const std::string& path, uint32_t width, uint32_t height, uint32_t rowsPerStrip,
                              const std::vector<Bytes>& blocks) {
    TIFF* tif = OpenTiffToWrite(path, JbigShape(width, height, rowsPerStrip));
    if (!tif)
        return {};
    for (size_t i = 0; i < blocks.size(); ++i)
        TIFFWriteRawStrip(tif, static_cast<uint32_t>(i), const_cast<uint8_t*>(blocks[i].data()),
                          static_cast<tmsize_t>(blocks[i].size()));
    TIFFClose(tif);
    return ReadFileBytes(path);
}

/// Sets a short or long value held in an entry of the first directory of a little-endian file.
inline Bytes TiffPatched(Bytes b, std::initializer_list<std::pair<uint16_t, uint32_t>> values) {
    const uint32_t ifd = CvGetLE32(&b[4]);
    const uint16_t entries = CvGetLE16(&b[ifd]);
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t* e = &b[ifd + 2 + 12 * i];
        for (const auto& [tag, value] : values) {
            if (CvGetLE16(e) != tag)
                continue;
            if (CvGetLE16(e + 2) == 3)
                CvPutLE16(e + 8, value);
            else
                CvPutLE32(e + 8, value);
        }
    }
    return b;
}

/// An 8-bit grey TIFF of width x strips rows, one row a strip, every strip the same PackBits bytes
/// (a row of zeros): the strip tables are the file.
inline Bytes TiffOfSharedStrips(uint32_t width, uint32_t strips) {
    Bytes row;
    for (uint32_t left = width; left > 0;) {
        const uint32_t n = std::min<uint32_t>(left, 128);
        row.push_back(static_cast<uint8_t>(257 - n));  // a run of n
        row.push_back(0);
        left -= n;
    }
    const uint16_t kEntries = 9;
    const uint32_t ifd = 8, tables = ifd + 2 + 12 * kEntries + 4;
    const uint32_t offsets = tables, counts = tables + 4 * strips, data = counts + 4 * strips;
    Bytes b(data, 0);
    b[0] = 'I';
    b[1] = 'I';
    CvPutLE16(&b[2], 42);
    CvPutLE32(&b[4], ifd);
    CvPutLE16(&b[ifd], kEntries);
    const struct {
        uint16_t tag, type;
        uint32_t count, value;
    } kFields[kEntries] = {
        {TIFFTAG_IMAGEWIDTH, 4, 1, width},
        {TIFFTAG_IMAGELENGTH, 4, 1, strips},
        {TIFFTAG_BITSPERSAMPLE, 3, 1, 8},
        {TIFFTAG_COMPRESSION, 3, 1, COMPRESSION_PACKBITS},
        {TIFFTAG_PHOTOMETRIC, 3, 1, PHOTOMETRIC_MINISBLACK},
        {TIFFTAG_STRIPOFFSETS, 4, strips, offsets},
        {TIFFTAG_SAMPLESPERPIXEL, 3, 1, 1},
        {TIFFTAG_ROWSPERSTRIP, 4, 1, 1},
        {TIFFTAG_STRIPBYTECOUNTS, 4, strips, counts},
    };
    for (uint16_t i = 0; i < kEntries; ++i) {
        uint8_t* e = &b[ifd + 2 + 12 * i];
        CvPutLE16(e, kFields[i].tag);
        CvPutLE16(e + 2, kFields[i].type);
        CvPutLE32(e + 4, kFields[i].count);
        if (kFields[i].type == 3)
            CvPutLE16(e + 8, kFields[i].value);
        else
            CvPutLE32(e + 8, kFields[i].value);
    }
    for (uint32_t s = 0; s < strips; ++s) {
        CvPutLE32(&b[offsets + 4 * s], data);
        CvPutLE32(&b[counts + 4 * s], static_cast<uint32_t>(row.size()));
    }
    b.insert(b.end(), row.begin(), row.end());
    return b;
}

}  // namespace codectest
