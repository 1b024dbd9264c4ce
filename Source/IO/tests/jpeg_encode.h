// Test and benchmark helper: JPEG files made in memory by libjpeg in the layouts other writers use
// (arithmetic coding, progressive scans), and a frame header made to claim another size. Free of
// the test framework, so the image benchmark makes its files the same way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "ImageCodec_internal.h"

namespace codectest {

/// Sample c of pixel (x, y).
using Samples = std::function<uint8_t(int x, int y, int c)>;

struct JpegShape {
    int width = 16;
    int height = 16;
    int components = 1;  // 1 grey, 3 RGB
    bool arithmetic = false;
    bool progressive = false;
    bool fullColour = false;  // colour at full resolution (4:4:4), not halved both ways (4:2:0)
    bool halfWidthColour = false;  // colour halved across only (4:2:2), where not fullColour
};

/// Fills row y of the picture: width x components samples, side by side. One call a row keeps
/// large pictures quick to make in an unoptimised build.
using Rows = std::function<void(int y, uint8_t* row)>;

/// A layout with its name.
struct NamedJpegShape {
    const char* name;
    JpegShape shape;
};

/// 16 x 16 pictures in every layout the reader meets: baseline, progressive and arithmetic coding,
/// grey, and colour at halved (4:2:0) and full (4:4:4) resolution.
inline std::vector<NamedJpegShape> EveryJpegLayout() {
    return {
        {"baseline colour 4:2:0", {16, 16, 3, false, false, false}},
        {"baseline colour 4:4:4", {16, 16, 3, false, false, true}},
        {"baseline grey", {16, 16, 1, false, false, false}},
        {"progressive colour 4:2:0", {16, 16, 3, false, true, false}},
        {"progressive grey", {16, 16, 1, false, true, false}},
        {"arithmetic colour 4:4:4", {16, 16, 3, true, false, true}},
        {"arithmetic grey", {16, 16, 1, true, false, false}},
        {"arithmetic progressive colour 4:4:4", {16, 16, 3, true, true, true}},
        {"arithmetic progressive grey", {16, 16, 1, true, true, false}},
    };
}

/// A JPEG file of the shape, written by libjpeg; with scanPerComponent, a sequential file whose
/// components each have a scan of their own.
inline std::vector<uint8_t> EncodeJpegRows(const JpegShape& shape, const Rows& fill, bool scanPerComponent = false) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(shape.width);
    cinfo.image_height = static_cast<JDIMENSION>(shape.height);
    cinfo.input_components = shape.components;
    cinfo.in_color_space = shape.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    cinfo.arith_code = shape.arithmetic ? TRUE : FALSE;
    if (shape.fullColour)
        cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    else if (shape.halfWidthColour)
        cinfo.comp_info[0].v_samp_factor = 1;
    if (shape.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_scan_info scans[3] = {};
    if (scanPerComponent) {
        for (int c = 0; c < shape.components; ++c) {
            scans[c].comps_in_scan = 1;
            scans[c].component_index[0] = c;
            scans[c].Se = 63;
        }
        cinfo.scan_info = scans;
        cinfo.num_scans = shape.components;
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(shape.width) * static_cast<size_t>(shape.components));
    for (int y = 0; y < shape.height; ++y) {
        fill(y, row.data());
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

/// The same, sample by sample.
inline std::vector<uint8_t> EncodeJpeg(const JpegShape& shape, const Samples& sample, bool scanPerComponent = false) {
    return EncodeJpegRows(
        shape,
        [&](int y, uint8_t* row) {
            for (int x = 0; x < shape.width; ++x)
                for (int c = 0; c < shape.components; ++c)
                    row[x * shape.components + c] = sample(x, y, c);
        },
        scanPerComponent);
}

/// A JPEG file decoded by libjpeg on its own with its default settings, as djpeg decodes it: the
/// output samples, row after row; data that end early are filled as the library fills them.
/// Empty when the library finds no picture.
inline std::vector<uint8_t> DecodeJpeg(const std::vector<uint8_t>& file, int* width = nullptr, int* height = nullptr) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    std::vector<uint8_t> samples;
    if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
        jpeg_start_decompress(&cinfo);
        const size_t rowBytes = size_t{cinfo.output_width} * static_cast<size_t>(cinfo.output_components);
        samples.resize(rowBytes * cinfo.output_height);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW rows[1] = {samples.data() + rowBytes * cinfo.output_scanline};
            jpeg_read_scanlines(&cinfo, rows, 1);
        }
        if (width)
            *width = static_cast<int>(cinfo.output_width);
        if (height)
            *height = static_cast<int>(cinfo.output_height);
        jpeg_abort_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    return samples;
}

/// Where the coded data of scan number scan (from 0) begin and end in the file, [first, second),
/// found by walking the marker segments (a table's bytes may hold any value) and, after each scan
/// header, the coded data to the first marker that is not a restart. (0, 0) when there is no such
/// scan.
inline std::pair<size_t, size_t> JpegScanData(const std::vector<uint8_t>& b, int scan) {
    size_t i = 2;  // after the start-of-image marker
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF)
            return {0, 0};
        const uint8_t marker = b[i + 1];
        if (marker == 0xFF) {  // fill before a marker
            ++i;
            continue;
        }
        if (marker == 0xD9)
            return {0, 0};
        const size_t end = i + 2 + ((static_cast<size_t>(b[i + 2]) << 8) | b[i + 3]);
        if (marker != 0xDA) {
            i = end;
            continue;
        }
        size_t data = end;
        while (data + 1 < b.size() && !(b[data] == 0xFF && b[data + 1] != 0 && !(b[data + 1] >= 0xD0 && b[data + 1] <= 0xD7)))
            ++data;
        if (scan-- == 0)
            return {end, data};
        i = data;
    }
    return {0, 0};
}

/// Sets the frame header's height and width (any start-of-frame marker: baseline, progressive,
/// arithmetic). 0 when the file has no frame header.
[[nodiscard]] inline int SetJpegFrameSize(std::vector<uint8_t>& b, int width, int height) {
    for (size_t i = 2; i + 9 < b.size(); ++i) {
        const uint8_t m = b[i + 1];
        if (b[i] == 0xFF && m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            CvPutBE16(&b[i + 5], static_cast<uint32_t>(height));
            CvPutBE16(&b[i + 7], static_cast<uint32_t>(width));
            return 1;
        }
    }
    return 0;
}

}  // namespace codectest
