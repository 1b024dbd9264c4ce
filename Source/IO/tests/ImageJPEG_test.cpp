#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ImageJPEG.h"
#include "bounded_run.h"
#include "codec_test_files.h"
#include "image_test_util.h"
#include "win32_testing.h"

namespace {

// A smooth picture, which JPEG keeps close.
void FillSmooth(CvImage& image, int width, int height, CvEColorSpace code) {
    ASSERT_EQ(1, image.Allocate(width, height, code));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.SetPixelARGB(x, y, CvPackARGB32Ints(x * 255 / width, y * 255 / height, (x + y) * 127 / (width + height), 255));
}

// Mean absolute difference per channel of two images' colours.
double MeanError(const CvImage& a, const CvImage& b) {
    const std::vector<uint32_t> pa = ColoursOf(a), pb = ColoursOf(b);
    if (pa.size() != pb.size() || pa.empty())
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < pa.size(); ++i)
        for (int shift : {0, 8, 16})
            sum += std::abs(static_cast<int>((pa[i] >> shift) & 0xFF) - static_cast<int>((pb[i] >> shift) & 0xFF));
    return sum / (3.0 * static_cast<double>(pa.size()));
}

int WriteJpeg(const std::string& path, const CvImage& image) {
    return WriteToFile(path, [&](CvIO& io) { return CvJpegWrite(io, image, nullptr); });
}

int ReadJpeg(const std::string& path, CvImage* image, int64_t offset = 0) {
    auto io = OpenRead(path);
    return CvJpegRead(*io, offset, image, nullptr);
}

}  // namespace

TEST(JpegRoundTrip, ColourAndGreyImagesComeBackAsColour) {
    ScratchDir dir;
    for (CvEColorSpace code : {CVECOL_ARGB32, CVECOL_RGB24, CVECOL_INT8}) {
        SCOPED_TRACE(CvColorSpaceName(code));
        CvImage image;
        FillSmooth(image, 67, 41, code);
        ASSERT_EQ(1, WriteJpeg(dir.File("out.jpg"), image));
        CvImage back;
        ASSERT_EQ(1, ReadJpeg(dir.File("out.jpg"), &back));
        // Every image is written as 8-bit RGB, so it reads back as colour.
        EXPECT_EQ(CVECOL_RGB24, back.GetColorSpace());
        EXPECT_EQ(67, back.GetWidth());
        EXPECT_EQ(41, back.GetHeight());
        EXPECT_LT(MeanError(image, back), 3.0);
    }
}

TEST(JpegRead, OnlyFromTheStartOfAFileStream) {
    ScratchDir dir;
    CvImage image;
    FillSmooth(image, 8, 8, CVECOL_RGB24);
    ASSERT_EQ(1, WriteJpeg(dir.File("out.jpg"), image));
    CvImage back;
    EXPECT_EQ(0, ReadJpeg(dir.File("out.jpg"), &back, 2));
    CvIO closed;
    EXPECT_EQ(0, CvJpegRead(closed, 0, &back, nullptr));
    EXPECT_EQ(0, CvJpegWrite(closed, image, nullptr));
}

// A library error fails the read with a reason for the user and no box: a damaged file is no
// internal error. So do data that end before the first row, and, in a picture large enough for the
// checking pass, data that end before the picture does: the library would fill what is missing
// grey (Huffman-coded data) or blank (arithmetic-coded data) and report success. A smaller picture
// whose data end later loads as the library decodes it.
TEST(JpegRead, DamagedFilesAndDataThatEndEarlyFailWithAReason) {
    ScratchDir dir;
    CvImage image;
    FillSmooth(image, 16, 16, CVECOL_RGB24);
    Bytes bytes;
    ASSERT_EQ(1, WriteToFile(dir.File("good.jpg"), [&](CvIO& io) { return CvJpegWrite(io, image, nullptr); }, &bytes));
    // A frame header whose length field is 2: libjpeg calls its error exit for it.
    size_t sof = 2;
    while (sof + 3 < bytes.size() && !(bytes[sof] == 0xFF && bytes[sof + 1] == 0xC0))
        ++sof;
    ASSERT_LT(sof + 3, bytes.size());
    bytes[sof + 2] = 0;
    bytes[sof + 3] = 2;
    CvImage noisy;
    FillTestImage(noisy, 64, 64, CVECOL_RGB24);
    Bytes whole;
    ASSERT_EQ(1, WriteToFile(dir.File("noisy.jpg"), [&](CvIO& io) { return CvJpegWrite(io, noisy, nullptr); }, &whole));
    size_t scan = 2;  // the start-of-scan marker: the coded data follows its header
    while (scan + 1 < whole.size() && !(whole[scan] == 0xFF && whole[scan + 1] == 0xDA))
        ++scan;
    ASSERT_LT(scan + 100, whole.size());
    auto cut = [&](size_t n) { return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)); };
    const codectest::Samples noise = [](int x, int y, int c) { return static_cast<uint8_t>(TestHash(x, y, 3 + c)); };
    // Pictures below the size that gets the checking pass (large ones: LargePicturesLoadOrAreRefusedAsTheRulesSay).
    auto coded = [&](int side, bool arithmetic, bool progressive) {
        return codectest::EncodeJpeg({side, side, 3, arithmetic, progressive}, noise);
    };
    const Bytes smallHuffman = coded(64, false, false), smallArithmetic = coded(64, true, false);
    constexpr const char* kEndsEarly = "the file ends before the picture does";
    constexpr const char* kDamaged = "the file is damaged (";
    const struct {
        const char* what;
        Bytes file;
        const char* reason;  // what the reason begins with
    } kRefused[] = {
        {"bad frame header", bytes, kDamaged},
        {"not a JPEG at all", Bytes(100, 0x42), kDamaged},
        {"data cut short in the first row", cut(scan + 40), kEndsEarly},
        {"image data replaced by a marker", [&] { Bytes b = bytes; b[sof + 2] = 0; b[sof + 3] = 17; b.resize(sof + 20); b.insert(b.end(), {0xFF, 0x01, 0xFF, 0xD9}); return b; }(), kDamaged},
    };
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.what);
        win32test::ClearMessageBoxLog();
        CvClearImageReadError();
        WriteFileBytes(dir.File("bad.jpg"), c.file);
        CvImage back;
        EXPECT_EQ(0, ReadJpeg(dir.File("bad.jpg"), &back));
        EXPECT_EQ(0u, CvImageReadError().find(c.reason)) << CvImageReadError();
        EXPECT_TRUE(win32test::MessageBoxLog().empty());
    }
    const struct {
        const char* what;
        Bytes file;
    } kLoaded[] = {
        {"data cut short after some rows", cut(whole.size() * 3 / 4)},
        {"Huffman data cut after some rows and closed with an end marker",
         codectest::JpegCutInTheFirstScan(smallHuffman, smallHuffman.size() / 2)},
        {"arithmetic data cut and closed with an end marker", codectest::JpegCutInTheFirstScan(smallArithmetic, 100)},
    };
    for (const auto& c : kLoaded) {
        SCOPED_TRACE(c.what);
        win32test::ClearMessageBoxLog();
        WriteFileBytes(dir.File("cut.jpg"), c.file);
        CvImage back;
        ASSERT_EQ(1, ReadJpeg(dir.File("cut.jpg"), &back)) << CvImageReadError();
        const Bytes theirs = codectest::DecodeJpeg(c.file);
        ASSERT_EQ(theirs.size(), static_cast<size_t>(back.GetRowBytes()) * static_cast<size_t>(back.GetHeight()));
        EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), back.GetData()));
        EXPECT_TRUE(win32test::MessageBoxLog().empty());
    }
    // The library reads the next good file, and the whole ones of every kind above.
    for (const Bytes* good : {&smallHuffman, &smallArithmetic}) {
        WriteFileBytes(dir.File("whole.jpg"), *good);
        CvImage back;
        EXPECT_EQ(1, ReadJpeg(dir.File("whole.jpg"), &back)) << CvImageReadError();
    }
    CvImage back;
    EXPECT_EQ(1, ReadJpeg(dir.File("good.jpg"), &back));
}

// A photo whose copy was interrupted (its last tenth missing) loads as other programs show it:
// the rows its data reach as in the whole file, the rest grey, as libjpeg decodes it.
TEST(JpegRead, APhotoCutShortLoadsWithItsRowsAndAGreyBand) {
    ScratchDir dir;
    const codectest::Samples photo = [](int x, int y, int c) {
        return static_cast<uint8_t>((x * (c + 1) + y) / 4 + TestHash(x, y, c) % 24);
    };
    for (const int components : {3, 1}) {
        SCOPED_TRACE(components);
        const Bytes whole = codectest::EncodeJpeg({500, 500, components, false, false}, photo);
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 9 / 10));
        WriteFileBytes(dir.File("cut.jpg"), cut);
        CvImage back;
        ASSERT_EQ(1, ReadJpeg(dir.File("cut.jpg"), &back)) << CvImageReadError();
        ASSERT_EQ(500, back.GetWidth());
        ASSERT_EQ(500, back.GetHeight());
        const size_t rowBytes = static_cast<size_t>(back.GetRowBytes());
        ASSERT_EQ(500u * static_cast<size_t>(components), rowBytes);
        const Bytes theirs = codectest::DecodeJpeg(cut);
        ASSERT_EQ(rowBytes * 500, theirs.size());
        EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), back.GetData()));
        // The top rows are those of the whole file; the bottom row is the library's grey.
        const Bytes full = codectest::DecodeJpeg(whole);
        const size_t top = rowBytes * 400;
        EXPECT_TRUE(std::equal(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(top), back.GetData()));
        const uint8_t* last = back.GetData() + rowBytes * 499;
        EXPECT_TRUE(std::all_of(last, last + rowBytes, [](uint8_t v) { return v == 128; }));
    }
}

namespace {

// Where the first scan's first row of blocks ends in the file: the bytes libjpeg has taken in when
// that row is complete, reading the whole file from memory. The decoder reads a few bytes ahead of
// what it uses, so the row's own data end at most that much earlier.
size_t FirstRowEnd(const Bytes& file) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    size_t taken = 0;
    if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
        cinfo.buffered_image = TRUE;
        jpeg_start_decompress(&cinfo);
        int got = 0;
        do
            got = jpeg_consume_input(&cinfo);
        while (got != JPEG_ROW_COMPLETED && got != JPEG_REACHED_EOI && got != JPEG_SUSPENDED);
        taken = file.size() - cinfo.src->bytes_in_buffer;
        jpeg_abort_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    return taken;
}

// The first byte of the first scan's coded data, after its header.
size_t FirstScanData(const Bytes& file) { return codectest::JpegScanData(file, 0).first; }

// The marker segments after the first scan's coded data begins (tables and scan headers between
// scans), as [start, end) in the file.
std::vector<std::pair<size_t, size_t>> SegmentsBetweenScans(const Bytes& file) {
    std::vector<std::pair<size_t, size_t>> segments;
    for (size_t i = FirstScanData(file); i + 3 < file.size(); ++i) {
        const uint8_t m = file[i + 1];
        if (file[i] != 0xFF || m == 0 || m == 0xFF || (m >= 0xD0 && m <= 0xD7))
            continue;  // coded data, a stuffed byte, fill, or a restart marker
        if (m == 0xD9)
            break;
        const size_t end = i + 2 + ((static_cast<size_t>(file[i + 2]) << 8) | file[i + 3]);
        segments.emplace_back(i, end);
        i = end - 1;
    }
    return segments;
}

}  // namespace

// A file of several scans is taken in whole before its first row comes out. Cut inside the first
// scan's first row of blocks it is refused, as a single scan is; cut anywhere later in its coded
// data, down to a file that lacks only its end marker, it loads as libjpeg decodes the same bytes,
// warning and all. Cut inside a table between scans, where the end of the file comes in place of a
// table's bytes, libjpeg may fail on it and give nothing; such a file is refused as ending early.
TEST(JpegRead, PicturesOfSeveralScansCutAfterTheirFirstRowLoadAsTheLibraryDecodesThem) {
    ScratchDir dir;
    const codectest::Samples photo = [](int x, int y, int c) {
        return static_cast<uint8_t>((x * (c + 1) + y) / 4 + TestHash(x, y, c) % 24);
    };
    const struct {
        const char* what;
        Bytes file;
    } kFiles[] = {
        {"progressive colour", codectest::EncodeJpeg({650, 470, 3, false, /*progressive=*/true}, photo)},
        {"progressive grey", codectest::EncodeJpeg({650, 470, 1, false, /*progressive=*/true}, photo)},
        {"sequential, a scan per component",
         codectest::EncodeJpeg({650, 470, 3, false, false}, photo, /*scanPerComponent=*/true)},
    };
    // The decoder reads at most 8 bytes ahead of the bits it uses.
    constexpr size_t kReadAhead = 8;
    for (const auto& f : kFiles) {
        SCOPED_TRACE(f.what);
        const size_t data = FirstScanData(f.file), rowEnd = FirstRowEnd(f.file) + kReadAhead;
        ASSERT_NE(0u, data);
        ASSERT_GT(rowEnd, data + 4 * kReadAhead) << "the first row needs some bytes of its own";
        ASSERT_LT(rowEnd, f.file.size() - 2);
        auto cut = [&](size_t n) { return Bytes(f.file.begin(), f.file.begin() + static_cast<std::ptrdiff_t>(n)); };

        win32test::ClearMessageBoxLog();
        CvClearImageReadError();
        WriteFileBytes(dir.File("cut.jpg"), cut(data + (rowEnd - kReadAhead - data) / 2));
        CvImage refused;
        EXPECT_EQ(0, ReadJpeg(dir.File("cut.jpg"), &refused));
        EXPECT_EQ("the file ends before the picture does", CvImageReadError());

        const std::vector<std::pair<size_t, size_t>> tables = SegmentsBetweenScans(f.file);
        // Cut inside a table, the file is refused, or loads, as the library takes it; never called
        // damaged when it is cut.
        for (const auto& [start, end] : tables) {
            CvClearImageReadError();
            WriteFileBytes(dir.File("cut.jpg"), cut((start + end) / 2));
            CvImage back;
            if (!ReadJpeg(dir.File("cut.jpg"), &back)) {
                EXPECT_EQ("the file ends before the picture does", CvImageReadError());
            }
        }
        constexpr int kCuts = 10;
        for (int i = 0; i < kCuts; ++i) {
            size_t n = rowEnd + (f.file.size() - 2 - rowEnd) * static_cast<size_t>(i) / (kCuts - 1);
            for (const auto& [start, end] : tables)
                if (n > start && n < end)
                    n = start;  // in the coded data before the table instead
            SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(f.file.size()) + " bytes");
            const Bytes file = cut(n);
            WriteFileBytes(dir.File("cut.jpg"), file);
            CvImage back;
            ASSERT_EQ(1, ReadJpeg(dir.File("cut.jpg"), &back)) << CvImageReadError();
            int width = 0, height = 0;
            const Bytes theirs = codectest::DecodeJpeg(file, &width, &height);
            ASSERT_EQ(650, back.GetWidth());
            ASSERT_EQ(470, back.GetHeight());
            ASSERT_EQ(theirs.size(), static_cast<size_t>(back.GetRowBytes()) * 470u);
            for (int y = 0; y < height; ++y) {
                const size_t rowBytes = static_cast<size_t>(back.GetRowBytes());
                const auto* ours = back.GetData() + rowBytes * static_cast<size_t>(y);
                ASSERT_TRUE(std::equal(ours, ours + rowBytes, theirs.begin() + static_cast<std::ptrdiff_t>(rowBytes * static_cast<size_t>(y))))
                    << "row " << y;
            }
        }
        EXPECT_TRUE(win32test::MessageBoxLog().empty());
    }
}

// Arithmetic-coded pictures whose lower part is one flat colour: the encoder ends its data with
// most rows of blocks left, as the rows cost next to nothing. They load as libjpeg decodes them.
TEST(JpegRead, ArithmeticPicturesWithAFlatBottomLoad) {
    ScratchDir dir;
    for (const int flatPercent : {60, 75, 90}) {
        SCOPED_TRACE(flatPercent);
        const int flatFrom = 512 * (100 - flatPercent) / 100;
        const Bytes file = codectest::EncodeJpeg({512, 512, 3, /*arithmetic=*/true, false}, [&](int x, int y, int c) {
            return static_cast<uint8_t>(y >= flatFrom ? 90 + 20 * c : TestHash(x, y, c));
        });
        WriteFileBytes(dir.File("flat.jpg"), file);
        CvImage back;
        ASSERT_EQ(1, ReadJpeg(dir.File("flat.jpg"), &back)) << CvImageReadError();
        const Bytes theirs = codectest::DecodeJpeg(file);
        ASSERT_EQ(512u * 512u * 3u, theirs.size());
        EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), back.GetData()));
    }
}

// Loads above 48 MB (the picture, and the coefficients of a file of several scans) get the checking
// pass first. Whole files of every coding load as libjpeg decodes them, progressive ones too, whose
// later scans may meet the next scan's table or header early: the colour of a grey photo saved in
// colour, the detail of a flat lower part. Cut files are refused where the pass can tell, with the
// reason named here, and otherwise load as libjpeg decodes them, their missing detail filled in.
TEST(JpegRead, LargePicturesLoadOrAreRefusedAsTheRulesSay) {
    ScratchDir dir;
    static constexpr int kSide = 4200;  // 52.9 MB of colour picture
    const codectest::Rows smooth = [](int y, uint8_t* row) {
        for (int x = 0; x < kSide; ++x)
            for (int c = 0; c < 3; ++c)
                *row++ = static_cast<uint8_t>((x * (c + 1) + y * 2) / 16);
    };
    // A grey photo saved in colour: detail in the grey, none in the colour.
    const codectest::Rows grey = [](int y, uint8_t* row) {
        for (int x = 0; x < kSide; ++x, row += 3)
            row[0] = row[1] = row[2] = static_cast<uint8_t>((x * 3 + y * 5) / 64 + (x / 40 + y / 40) % 2 * 60);
    };
    auto flatBelow = [&](int percent) -> codectest::Rows {
        const int from = kSide * (100 - percent) / 100;
        return [from, &grey](int y, uint8_t* row) {
            if (y < from)
                return grey(y, row);
            for (int x = 0; x < kSide; ++x, row += 3) {
                row[0] = 70;
                row[1] = 110;
                row[2] = 150;
            }
        };
    };
    auto coded = [&](bool arithmetic, bool progressive, const codectest::Rows& rows) {
        return codectest::EncodeJpegRows({kSide, kSide, 3, arithmetic, progressive}, rows);
    };
    const Bytes huffman = coded(false, false, smooth), arithmetic = coded(true, false, smooth);
    const Bytes progressive = coded(false, true, smooth), arithmeticProgressive = coded(true, true, smooth);
    // The end of the first scan's first row of blocks lies well past its first 40 bytes.
    constexpr size_t kInTheFirstRow = 40;
    // A later scan of libjpeg's progression: the luminance's high frequencies.
    constexpr int kLaterScan = 4;
    auto cutInLaterScan = [&](const Bytes& file) {
        const auto [from, to] = codectest::JpegScanData(file, kLaterScan);
        EXPECT_LT(from + 2, to) << "the scan holds data";
        return codectest::JpegCutInScan(file, kLaterScan, (to - from) / 2);
    };
    constexpr const char* kEndsEarly = "the file ends before the picture does";
    constexpr const char* kRowsLeft = "its coded data reach the end of the picture with more than half of its rows still to decode (";
    const struct {
        const char* what;
        Bytes file;
        const char* refused;  // the reason's start; null: loads as libjpeg decodes it
    } kFiles[] = {
        {"Huffman", huffman, nullptr},
        {"arithmetic", arithmetic, nullptr},
        {"progressive Huffman", progressive, nullptr},
        {"progressive arithmetic", arithmeticProgressive, nullptr},
        {"progressive Huffman, a grey photo saved in colour", coded(false, true, grey), nullptr},
        {"progressive arithmetic, a grey photo saved in colour", coded(true, true, grey), nullptr},
        {"progressive Huffman, its lower 55 % flat", coded(false, true, flatBelow(55)), nullptr},
        {"progressive arithmetic, its lower 75 % flat", coded(true, true, flatBelow(75)), nullptr},
        {"progressive Huffman, cut in its first scan's first row", codectest::JpegCutInTheFirstScan(progressive, kInTheFirstRow),
         kEndsEarly},
        {"progressive arithmetic, cut in its first scan's first row",
         codectest::JpegCutInTheFirstScan(arithmeticProgressive, kInTheFirstRow), kRowsLeft},
        {"Huffman, cut at a third of its rows and closed", codectest::JpegCutInTheFirstScan(huffman, huffman.size() / 3),
         kEndsEarly},
        {"arithmetic, cut at a third of its rows and closed", codectest::JpegCutInTheFirstScan(arithmetic, arithmetic.size() / 3),
         kRowsLeft},
        {"arithmetic, cut at a third of its rows without an end marker",
         Bytes(arithmetic.begin(), arithmetic.begin() + static_cast<std::ptrdiff_t>(arithmetic.size() / 3)), kEndsEarly},
        {"progressive Huffman, cut in a later scan and closed", cutInLaterScan(progressive), nullptr},
        {"progressive arithmetic, cut in a later scan and closed", cutInLaterScan(arithmeticProgressive), nullptr},
    };
    for (const auto& f : kFiles) {
        SCOPED_TRACE(f.what);
        CvClearImageReadError();
        WriteFileBytes(dir.File("large.jpg"), f.file);
        CvImage back;
        const int loaded = ReadJpeg(dir.File("large.jpg"), &back);
        if (f.refused) {
            EXPECT_EQ(0, loaded);
            EXPECT_EQ(0u, CvImageReadError().find(f.refused)) << CvImageReadError();
            continue;
        }
        ASSERT_EQ(1, loaded) << CvImageReadError();
        ASSERT_EQ(CVECOL_RGB24, back.GetColorSpace());
        const Bytes theirs = codectest::DecodeJpeg(f.file);
        ASSERT_EQ(theirs.size(), static_cast<size_t>(back.GetRowBytes()) * static_cast<size_t>(back.GetHeight()));
        EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), back.GetData()));
    }
}

// A load holds the picture and, for a file of several scans, the decoder's coefficients (2 bytes a
// sample of every component, in whole blocks) at once: together they keep to an image's limit of
// 1 GiB, judged from the header before anything is decoded. Each layout just within and just above
// it, beside files the coefficients do not burden. Arithmetic-coded, so that the file's size
// bounds nothing here.
TEST(JpegRead, HeadersWhoseLoadWouldHoldMoreThanAnImageMayAreRefused) {
    ScratchDir dir;
    const codectest::Samples noise = [](int x, int y, int c) { return static_cast<uint8_t>(TestHash(x, y, 3 + c)); };
    const codectest::JpegShape k444{16, 16, 3, true, true, true};
    const codectest::JpegShape k422{16, 16, 3, true, true, false, true};
    const codectest::JpegShape k420{16, 16, 3, true, true, false};
    const codectest::JpegShape kSequential444{16, 16, 3, true, false, true};
    const codectest::JpegShape kGrey{16, 16, 1, true, true, false};
    const struct {
        const char* what;
        codectest::JpegShape shape;
        bool scanPerComponent;
        int width, height;
        bool fits;
    } kCases[] = {
        {"progressive 4:4:4, 1,073,741,757 bytes", k444, false, 10921, 10919, true},
        {"progressive 4:4:4, 1,073,774,520 bytes", k444, false, 10921, 10920, false},
        {"progressive 4:4:4 of 13000 x 13000", k444, false, 13000, 13000, false},
        {"a scan per component 4:4:4, 1,073,741,757 bytes", kSequential444, true, 10921, 10919, true},
        {"a scan per component 4:4:4, 1,073,774,520 bytes", kSequential444, true, 10921, 10920, false},
        {"progressive 4:2:2, 1,073,542,400 bytes", k422, false, 12400, 12368, true},
        {"progressive 4:2:2, 1,073,976,400 bytes", k422, false, 12400, 12369, false},
        {"progressive 4:2:0, 1,073,725,440 bytes", k420, false, 16384, 10917, true},
        // Still below the pixel ceiling (178,880,512 pixels).
        {"progressive 4:2:0, 1,073,774,592 bytes", k420, false, 16384, 10918, false},
        // One scan: the picture alone, 507 MB.
        {"sequential 4:4:4 of 13000 x 13000", kSequential444, false, 13000, 13000, true},
        // 3 bytes a pixel: the pixel ceiling comes first.
        {"progressive grey of 16384 x 10922", kGrey, false, 16384, 10922, true},
    };
    constexpr const char* kTooLarge = "the picture is too large to hold (";
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.width) + " x " + std::to_string(c.height));
        const std::string path = dir.File("header.jpg");
        WriteFileBytes(path, codectest::JpegClaiming(codectest::EncodeJpeg(c.shape, noise, c.scanPerComponent), c.width,
                                                     c.height));
        CvClearImageReadError();
        auto io = OpenRead(path);
        EXPECT_EQ(c.fits ? 1 : 0, CvJpegHeaderFits(*io)) << CvImageReadError();
        if (!c.fits) {
            EXPECT_EQ(0u, CvImageReadError().find(kTooLarge)) << CvImageReadError();
        }
    }
}

// Tiny files of every shape, their headers claiming pictures up to 7090 x 7090, cut short: a load
// that goes on without the checking pass holds at most 48 MiB (its picture, and for several scans
// the library's coefficients), and a larger one is refused by the pass. Measured as the most heap
// the load holds, with a margin for the library's own rows and tables.
TEST(JpegRead, CutTinyFilesHoldAtMostTheCheckedBytes) {
    ScratchDir dir;
    const codectest::Samples noise = [](int x, int y, int c) { return static_cast<uint8_t>(TestHash(x, y, 11 + c)); };
    constexpr uint64_t kChecked = uint64_t{48} << 20;
    constexpr uint64_t kMargin = uint64_t{4} << 20;
    for (const auto& s : codectest::EveryJpegLayout()) {
        const Bytes file = codectest::EncodeJpeg(s.shape, noise);
        for (int side : {7090, 4000, 2364}) {
            for (bool closed : {false, true}) {
                SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(side) + (closed ? ", closed" : ", no end marker"));
                Bytes cut = codectest::JpegCutInTheFirstScan(codectest::JpegClaiming(file, side, side), 6);
                if (!closed)
                    cut.resize(cut.size() - 2);
                const std::string path = dir.File("cut.jpg");
                WriteFileBytes(path, cut);
                const BoundedRun run = RunBounded(
                    [&] {
                        CvImage image;
                        (void)ReadJpeg(path, &image);
                    },
                    /*cpuSeconds=*/20, kChecked + 2 * kMargin);
                EXPECT_TRUE(run.finished) << run.why;
                EXPECT_LE(run.peakHeap, kChecked + kMargin);
            }
        }
    }
}

TEST(JpegWrite, RefusesImagesWithoutPixels) {
    ScratchDir dir;
    CvImage empty;
    win32test::ClearMessageBoxLog();
    EXPECT_EQ(0, WriteJpeg(dir.File("out.jpg"), empty));
    EXPECT_TRUE(win32test::MessageBoxLog().empty());
}

TEST(JpegTools, OutsideProgramsReadWhatWeWrite) {
    REQUIRE_TOOL(djpeg, FindTool("djpeg"), "libjpeg-turbo-progs");
    REQUIRE_TOOL(identify, ImageMagickTool("identify"), "ImageMagick");
    ScratchDir dir;
    CvImage image;
    FillSmooth(image, 50, 20, CVECOL_ARGB32);
    const std::string jpg = dir.File("ours.jpg"), decoded = dir.File("decoded.ppm");
    ASSERT_EQ(1, WriteJpeg(jpg, image));
    // The library's defaults: quality 75.
    const ToolResult info = RunTool(identify, {"-format", "%w %h %z %Q %[colorspace]", jpg});
    EXPECT_EQ("50 20 8 75 sRGB", info.output);
    const ToolResult r = RunShell("\"$0\" -ppm \"$1\" > \"$2\"", {djpeg, jpg, decoded});
    ASSERT_EQ(0, r.exitCode) << r.output;
    const Bytes ppm = ReadFileBytes(decoded);
    const std::string header = "P6\n50 20\n255\n";
    ASSERT_EQ(header.size() + 50u * 20u * 3u, ppm.size());
    EXPECT_EQ(header, std::string(ppm.begin(), ppm.begin() + static_cast<long>(header.size())));
}

TEST(JpegTools, WeReadWhatOutsideProgramsWrite) {
    REQUIRE_TOOL(cjpeg, FindTool("cjpeg"), "libjpeg-turbo-progs");
    REQUIRE_TOOL(convert, ImageMagickTool("convert"), "ImageMagick");
    ScratchDir dir;
    CvImage image;
    FillSmooth(image, 45, 30, CVECOL_RGB24);
    const std::string reference = dir.File("reference.ppm"), jpg = dir.File("theirs.jpg");
    WriteReferencePNM(reference, image, false);
    const struct {
        const char* what;
        std::string tool;
        const char* script;  // $0 tool, $1 reference, $2 output
        int result;
        CvEColorSpace code;
    } kCases[] = {
        {"cjpeg colour", cjpeg, "\"$0\" -quality 95 \"$1\" > \"$2\"", 1, CVECOL_RGB24},
        {"cjpeg grey", cjpeg, "\"$0\" -grayscale \"$1\" > \"$2\"", 1, CVECOL_INT8},
        {"cjpeg progressive", cjpeg, "\"$0\" -progressive \"$1\" > \"$2\"", 1, CVECOL_RGB24},
        {"ImageMagick colour with Exif", convert, "\"$0\" \"$1\" -quality 95 \"jpg:$2\"", 1, CVECOL_RGB24},
        {"ImageMagick CMYK", convert, "\"$0\" \"$1\" -colorspace CMYK \"jpg:$2\"", 0, CVECOL_RGB24},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const ToolResult r = RunShell(c.script, {c.tool, reference, jpg});
        ASSERT_EQ(0, r.exitCode) << r.output;
        win32test::ClearMessageBoxLog();
        CvImage back;
        ASSERT_EQ(c.result, ReadJpeg(jpg, &back));
        // A CMYK file is refused without a library error.
        EXPECT_TRUE(win32test::MessageBoxLog().empty());
        if (!c.result)
            continue;
        EXPECT_EQ(c.code, back.GetColorSpace());
        if (c.code == CVECOL_RGB24) {
            EXPECT_LT(MeanError(image, back), 3.0);
        }
    }
}

// The probe takes the start-of-image marker whatever segment follows; libjpeg reads the rest
// exactly as djpeg, built on the same library, does.
TEST(JpegTools, ProbeTakesEveryFirstSegmentAndReadsLikeDjpeg) {
    REQUIRE_TOOL(cjpeg, FindTool("cjpeg"), "libjpeg-turbo-progs");
    REQUIRE_TOOL(djpeg, FindTool("djpeg"), "libjpeg-turbo-progs");
    ScratchDir dir;
    CvImage image;
    FillSmooth(image, 45, 30, CVECOL_RGB24);
    const std::string reference = dir.File("reference.ppm");
    WriteReferencePNM(reference, image, false);
    auto cjpegOutput = [&](const std::vector<std::string>& options) {
        const std::string out = dir.File("cjpeg.jpg");
        std::string script = "\"$0\"";
        for (size_t i = 0; i < options.size(); ++i)
            script += " \"$" + std::to_string(i + 3) + "\"";
        std::vector<std::string> args = {cjpeg, reference, out};
        args.insert(args.end(), options.begin(), options.end());
        const ToolResult r = RunShell(script + " \"$1\" > \"$2\"", args);
        EXPECT_EQ(0, r.exitCode) << r.output;
        return ReadFileBytes(out);
    };
    const Bytes jfif = cjpegOutput({});
    ASSERT_GT(jfif.size(), 20u);
    ASSERT_EQ(0xE0, jfif[3]);  // the JFIF segment
    // The same stream without its JFIF segment, and with a Photoshop segment in its place.
    Bytes bare = jfif;
    bare.erase(bare.begin() + 2, bare.begin() + 4 + ((jfif[4] << 8) | jfif[5]));
    Bytes photoshop = bare;
    const std::string tag = "Photoshop 3.0";
    Bytes segment = {0xFF, 0xED, 0, static_cast<uint8_t>(2 + tag.size() + 1)};
    segment.insert(segment.end(), tag.begin(), tag.end());
    segment.push_back(0);
    photoshop.insert(photoshop.begin() + 2, segment.begin(), segment.end());
    const struct {
        const char* what;
        Bytes file;
        int probe;
    } kCases[] = {
        {"JFIF", jfif, 1},
        {"Adobe segment (cjpeg -rgb)", cjpegOutput({"-rgb"}), 1},
        {"no application segment", bare, 1},
        {"Photoshop segment", photoshop, 1},
        {"start of image without a marker after it", Bytes{0xFF, 0xD8, 0x00, 0xFF, 0xE0}, 0},
        {"JFIF text without the start of image", [&] { Bytes b = jfif; b[1] = 0xD9; return b; }(), 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("probe.jpg"), decoded = dir.File("decoded.ppm");
        auto io = StreamOver(dir, "probe.jpg", c.file);
        CvImageFormatJPEG format;
        format.Attach(io.get(), 0);
        ASSERT_EQ(c.probe, format.Probe());
        if (!c.probe)
            continue;
        ASSERT_EQ(1, io->Seek(0, CVIO_SEEK_ABSOLUTE));
        CvImage back;
        ASSERT_EQ(1, format.Read(&back, nullptr));
        ASSERT_EQ(CVECOL_RGB24, back.GetColorSpace());
        const ToolResult r = RunShell("\"$0\" -ppm \"$1\" > \"$2\"", {djpeg, path, decoded});
        ASSERT_EQ(0, r.exitCode) << r.output;
        const Bytes ppm = ReadFileBytes(decoded);
        const std::string header = "P6\n45 30\n255\n";
        ASSERT_EQ(header.size() + 45u * 30u * 3u, ppm.size());
        EXPECT_EQ(Bytes(ppm.begin() + static_cast<long>(header.size()), ppm.end()),
                  Bytes(back.GetData(), back.GetData() + 45 * 30 * 3));
    }
}
