// Pictures: the built-in BMP writer checked by outside readers, loading through the picture types
// of the stand-in format plug-in, conversions, resampling, cube and normal maps, sampling.
#include "ox_pictures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ox_engine.h"
#include "ox_plugins.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_stream.h"
#include "ox_text.h"
#include "picture_hooks.h"
#include "scratch_dir.h"
#include "testfmt_types.h"
#include "win32_testing.h"

namespace {

namespace fs = std::filesystem;

// Deleter for PicturePtr: the picture gives up its reference through Release instead of being
// deleted. A null pointer is skipped, so an empty PicturePtr, such as one holding a refused
// OxNewPictureFromDib result, can still be destroyed.
struct PictureRelease {
    void operator()(TPicture* p) const {
        if (p)
            p->Release();
    }
};
using PicturePtr = std::unique_ptr<TPicture, PictureRelease>;

// Create returns 1 on success. Any other result is recorded as a test failure, but the picture is
// still returned and the test goes on with it.
PicturePtr Make(int bits, int width, int height) {
    PicturePtr p(OxNewPicture());
    EXPECT_EQ(p->Create(bits, width, height), 1);
    return p;
}

// Reads in binary mode so BMP bytes come back unaltered. A file that cannot be opened yields an
// empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian 32-bit read, the order BMP header fields are stored in: bytes 36 00 00 00 give 54.
// The top byte is widened to uint32_t before the 24-bit shift so it never lands in an int's sign
// bit. The caller must keep at + 3 inside the string.
uint32_t U32(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 | static_cast<uint8_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// Collects the command's standard output. If popen fails the result is empty, so the parsing that
// follows fails its assertions instead of reading garbage.
std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// A colour that differs for every pixel and channel.
COLORREF Expected(int x, int y) { return RGB((x * 37 + y) & 0xFF, (y * 11 + 3 * x) & 0xFF, (x ^ y) & 0xFF); }

// Each test gets a scratch directory, a registry file inside it and the engine's picture hooks,
// all undone when the test ends.
class Pictures : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry is redirected into the scratch directory and forgotten, so options a test
        // writes, such as 2D\JPG_Quality, are not seen by the next test.
        setenv("CORVANE_REGISTRY_FILE", dir_.File("registry").c_str(), 1);
        win32test::ForgetRegistry();
        OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\PictureTest");
        OxSetMainThread();
    }
    void TearDown() override {
        // DoneVistara3D is called until the engine no longer reports itself started, so the next
        // test begins with no engine running.
        while (OxEngine().Started())
            DoneVistara3D();
        win32test::ForgetRegistry();
    }
    // The engine with testfmt as t.oxd registering the picture types of the script.
    OX_API* Start(const std::string& script) {
        // The testfmt plug-in is copied as t.oxd with its script beside it as t.txt. copy_file
        // throws if t.oxd already exists, so Start can run only once per test.
        fs::create_directories(dir_.File("plugins"));
        fs::copy_file(TESTFMT_PLUGIN, dir_.File("plugins/t.oxd"));
        std::ofstream(dir_.File("plugins/t.txt")) << script;
        std::u16string folder = OxToWide(dir_.File("plugins"));
        ox_INITW init{};
        init.size = sizeof init;
        init.pluginFolder = folder.c_str();
        // A null result means initialisation failed; callers assert against it.
        return reinterpret_cast<OX_API*>(InitVistara3D(&init));
    }
    std::u16string Path(const std::string& name) { return OxToWide(dir_.File(name)); }
    ScratchDir dir_;
    // Declared after dir_, so it is destroyed first and the hooks are put back before the scratch
    // directory goes.
    ScopedPictureHooks pictureHooks_;
};

// Each depth writes a 7x3 picture, checks the header sizes, and compares every pixel through
// netpbm and one pixel through Pillow.
TEST_F(Pictures, BmpWriterIsReadByOutsideReaders) {
    const int kBits[] = {1, 4, 8, 24, 32};
    for (int bits : kBits) {
        SCOPED_TRACE(bits);
        const int w = 7, h = 3;
        PicturePtr p = Make(bits, w, h);
        // Depths up to 8 bits hold palette indices. A gray palette makes each index read as a
        // gray, so netpbm's RGB values can be compared with GetPixel.
        if (bits <= 8)
            p->SetGrayPalette();
        for (int y = 0; y < h; ++y) {
            // GetRow numbers rows from the top, while y here, Expected and GetPixel count from the
            // bottom; hence h - 1 - y.
            uint8_t* row = p->GetRow(h - 1 - y);  // y from the bottom
            for (int x = 0; x < w; ++x) {
                COLORREF c = Expected(x, y);
                switch (bits) {
                // Eight pixels a byte with pixel 0 in the most significant bit; (x + y) & 1 gives
                // a checkerboard. The value is ORed in, so the row bytes must start at zero.
                case 1: row[x / 8] |= static_cast<uint8_t>(((x + y) & 1) << (7 - x % 8)); break;
                // Two pixels a byte, even x in the high nibble; the value cycles through the 16
                // palette entries.
                case 4: row[x / 2] |= static_cast<uint8_t>(((x + 2 * y) & 0xF) << (x % 2 ? 0 : 4)); break;
                case 8: row[x] = static_cast<uint8_t>(x * 30 + y); break;
                // For 24 and 32 bits, x * bits / 8 is 3x or 4x, with blue stored first. The fourth
                // byte of a 32-bit pixel is not set.
                default:
                    row[x * bits / 8] = GetBValue(c);
                    row[x * bits / 8 + 1] = GetGValue(c);
                    row[x * bits / 8 + 2] = GetRValue(c);
                }
            }
        }
        std::string file = dir_.File("w" + std::to_string(bits) + ".bmp");
        ASSERT_EQ(p->SaveFileW(OxToWide(file).c_str(), &kOxBmpType, -1), 1);
        std::string bytes = ReadAll(file);
        // 2, 16 or 256 palette entries of 4 bytes each for 1, 4 and 8 bits; none above 8.
        int palette = bits <= 8 ? 1 << bits : 0;
        // Rows are padded to 4 bytes: 7 pixels at 4 bits give (28 + 31) / 32 * 4 = 4 bytes, and at
        // 24 bits (168 + 31) / 32 * 4 = 24 bytes, times 3 rows.
        size_t pixels = static_cast<size_t>((w * bits + 31) / 32 * 4) * h;
        // Offset 10 is the pixel offset: a 14-byte file header, a 40-byte info header and the
        // palette. Offset 34 is the image size.
        EXPECT_EQ(U32(bytes, 10), 54u + 4 * palette);
        EXPECT_EQ(U32(bytes, 34), pixels);
        EXPECT_EQ(bytes.size(), 54 + 4 * palette + pixels);

        // netpbm: plain PPM text, rows from the top.
        std::istringstream ppm(RunCommand("bmptopnm " + file + " 2>/dev/null | ppmtoppm 2>/dev/null | pnmtoplainpnm 2>/dev/null"));
        // ppmtoppm turns netpbm's bitmap or graymap output into a pixmap, and pnmtoplainpnm makes
        // it the text form. Errors are discarded, so a missing tool leaves empty output and the P3
        // assertion fails.
        std::string magic;
        int pw = 0, ph = 0, max = 0;
        ppm >> magic >> pw >> ph >> max;
        ASSERT_EQ(magic, "P3");
        EXPECT_EQ(pw, w);
        EXPECT_EQ(ph, h);
        // PPM lists the top row first, which is GetPixel's highest y.
        for (int y = h - 1; y >= 0; --y)
            for (int x = 0; x < w; ++x) {
                int r, g, b;
                ppm >> r >> g >> b;
                COLORREF c = p->GetPixel(x, y);
                ASSERT_EQ(RGB(r, g, b), c) << x << "," << y;
            }
    }
    // Pillow reads the same files with their sizes and one pixel each.
    std::string script = "import sys\nfrom PIL import Image\nfor f in sys.argv[1:]:\n"
                         "    im = Image.open(f).convert('RGB')\n    print(im.size[0], im.size[1], *im.getpixel((6, 0)))\n";
    // Pillow's (6, 0) is the top-right pixel, Expected(6, 2) in this test's bottom-up y.
    std::ofstream(dir_.File("read.py")) << script;
    std::string files;
    for (int bits : kBits)
        files += " " + dir_.File("w" + std::to_string(bits) + ".bmp");
    std::istringstream pil(RunCommand("/usr/bin/python3 " + dir_.File("read.py") + files));
    for (int bits : kBits) {
        SCOPED_TRACE(bits);
        int pw = 0, ph = 0, r = -1, g = -1, b = -1;
        pil >> pw >> ph >> r >> g >> b;
        EXPECT_EQ(pw, 7);
        EXPECT_EQ(ph, 3);
        // Only direct-colour depths are compared; palette depths hold gray patterns, not Expected.
        if (bits > 8) {
            EXPECT_EQ(RGB(r, g, b), Expected(6, 2));
        }
    }
}

// Both types claim the bmp extension. BAD matches the file's BM signature but fails to read it, so
// GOOD must read the file, while OxPictureType still reports BAD.
TEST_F(Pictures, LoadingTriesTheNextDetectedTypeAndChecksTheBlock) {
    // The failing reader is detected by its script; the next type by name after it reads the file.
    ASSERT_NE(Start("type BAD 802 bmp A failing reader\n"
                    "script BAD # signature { \"BM\" }\n"
                    "fail BAD\n"
                    "type GOOD 802 bmp B reader\n"),
              nullptr);
    PicturePtr source = Make(24, 5, 4);
    // One marked byte lets the loaded copy be told apart from an empty picture.
    source->GetRow(0)[0] = 0x40;
    ASSERT_EQ(source->SaveFileW(Path("in.bmp").c_str(), &kOxBmpType, -1), 1);
    TPicture* loaded = nullptr;
    ASSERT_EQ(OxPictureLoadFile(&loaded, Path("in.bmp").c_str(), nullptr, 0), 1);
    PicturePtr hold(loaded);
    EXPECT_EQ(loaded->GetRow(0)[0], 0x40);
    EXPECT_EQ(OxPicturePath(loaded), Path("in.bmp"));
    EXPECT_EQ(OxPictureFileSize(loaded), static_cast<int>(fs::file_size(dir_.File("in.bmp"))));
    GUID first = OxPictureType(loaded);
    GUID bad = testfmt::IdOf("BAD");
    EXPECT_EQ(std::memcmp(&first, &bad, sizeof first), 0);  // the first type tried
    FILETIME time = OxPictureFileTime(loaded);
    // Only requires that some part of the file time was filled in.
    EXPECT_NE(time.dwLowDateTime | time.dwHighDateTime, 0u);
    auto props = OxPictureProperties(loaded);
    ASSERT_EQ(props.size(), 2u);
    EXPECT_EQ(OxToAnsi(props[0].first), "Format");

    // Bad blocks are refused: the load ends with 2 and the caller's picture stays.
    auto header = [](int32_t size, int32_t width, int32_t height, int planes, int bits, uint32_t clrUsed, size_t data) {
        std::string b(14, '\0');
        b[0] = 'B';
        b[1] = 'M';
        // Appends the low n bytes of v, least significant first.
        auto put = [&](uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                b.push_back(static_cast<char>(v >> (8 * i)));
        };
        put(static_cast<uint32_t>(size), 4);
        put(static_cast<uint32_t>(width), 4);
        put(static_cast<uint32_t>(height), 4);
        put(static_cast<uint32_t>(planes), 2);
        put(static_cast<uint32_t>(bits), 2);
        put(0, 4);
        put(0, 4);
        put(0, 4);
        put(0, 4);
        put(clrUsed, 4);
        put(0, 4);
        b.append(data, '\0');
        return b;
    };
    // Each block breaks one rule. Header size 12 is not the 40-byte form. Two planes. A 12-bit
    // depth. Zero width. 300 colours at 8 bits, more than 256. A 2-pixel 24-bit row pads to 8
    // bytes, so 200 rows need 1600 bytes while only 64 follow.
    const struct {
        const char* what;
        std::string bytes;
    } kBad[] = {
        {"header size 12", header(12, 2, 2, 1, 24, 0, 64)},
        {"two planes", header(40, 2, 2, 2, 24, 0, 64)},
        {"12 bits", header(40, 2, 2, 1, 12, 0, 64)},
        {"width 0", header(40, 0, 2, 1, 24, 0, 64)},
        {"300 colours at 8 bits", header(40, 2, 2, 1, 8, 300, 2000)},
        {"more rows than the block", header(40, 2, 200, 1, 24, 0, 64)},
    };
    // Passed as the target each time: a refused block must leave the pointer, its rows and its
    // empty path as they were.
    PicturePtr kept = Make(8, 3, 3);
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir_.File("bad.bmp"), std::ios::binary) << c.bytes;
        TPicture* target = kept.get();
        EXPECT_EQ(OxPictureLoad(&target, Path("bad.bmp").c_str(), nullptr), 2);
        EXPECT_EQ(target, kept.get());
        EXPECT_EQ(kept->GetRow(2) != nullptr, true);
        EXPECT_TRUE(OxPicturePath(kept.get()).empty());
    }
    // A top-down block is taken with its rows turned bottom-up.
    std::string topDown = header(40, 1, -2, 1, 24, 0, 8);
    topDown[54] = 0x11;      // first row in the file: the top row
    topDown[54 + 4] = 0x22;  // second: the bottom row
    std::ofstream(dir_.File("top.bmp"), std::ios::binary) << topDown;
    TPicture* flipped = nullptr;
    ASSERT_EQ(OxPictureLoad(&flipped, Path("top.bmp").c_str(), nullptr), 1);
    EXPECT_EQ(GetBValue(flipped->GetPixel(0, 1)), 0x11);
    EXPECT_EQ(GetBValue(flipped->GetPixel(0, 0)), 0x22);
    flipped->Release();
    // A missing file gives 0, distinct from 2 for a refused block.
    EXPECT_EQ(OxPictureLoad(&flipped, Path("missing.bmp").c_str(), nullptr), 0);
}

TEST_F(Pictures, ConversionsAndChannelCounts) {
    PicturePtr p = Make(24, 2, 2);
    // 12 bits is no valid depth: Create returns 0 and the 2x2 picture keeps its rows.
    EXPECT_EQ(p->Create(12, 5, 5), 0);
    EXPECT_NE(p->GetRow(1), nullptr);  // left as it was
    // Channel numbers out of range give -1; channel 3 of a fresh 24-bit picture counts 0. A pixel
    // or row beyond the picture reads as 0 or null.
    EXPECT_EQ(p->GetChannelUseCount(26), -1);
    EXPECT_EQ(p->GetChannelUseCount(-1), -1);
    EXPECT_EQ(p->GetChannelUseCount(3), 0);
    EXPECT_EQ(p->GetPixel(2, 0), 0u);
    EXPECT_EQ(p->GetRow(2), nullptr);

    // A 1-bit picture: most significant bit leftmost, through its palette.
    PicturePtr mono = Make(1, 9, 1);
    mono->SetGrayPalette();
    mono->GetRow(0)[0] = 0xA0;  // pixels 0 and 2 white
    mono->GetRow(0)[1] = 0x80;  // pixel 8 white
    PicturePtr gray(mono->MakeGray());
    ASSERT_NE(gray, nullptr);
    EXPECT_EQ(gray->IsGrayPalette(), 1);
    const uint8_t kMono[] = {255, 0, 255, 0, 0, 0, 0, 0, 255};
    for (int x = 0; x < 9; ++x)
        EXPECT_EQ(gray->GetRow(0)[x], kMono[x]) << x;

    // 299/587/114 weights, equal channels kept as they are.
    PicturePtr colour = Make(24, 2, 1);
    uint8_t* row = colour->GetRow(0);
    row[0] = 30, row[1] = 20, row[2] = 10;  // blue, green, red
    row[3] = row[4] = row[5] = 77;
    PicturePtr g2(colour->MakeGray());
    EXPECT_EQ(g2->GetRow(0)[0], (299 * 10 + 587 * 20 + 114 * 30) / 1000);
    EXPECT_EQ(g2->GetRow(0)[1], 77);
}

// Flags 1, 2 and 4 pick red, green and blue. With 8 added, each picked channel is scaled by the
// alpha: red 50 * 51 / 255 = 10, blue 200 * 51 / 255 = 40. Flag 8 alone gives the alpha as gray.
TEST_F(Pictures, MaskedCopiesAndPostLoad) {
    PicturePtr rgba = Make(32, 1, 1);
    uint8_t* px = rgba->GetRow(0);
    px[0] = 200, px[1] = 100, px[2] = 50, px[3] = 51;  // blue, green, red, alpha 0.2
    const struct {
        int flags;
        COLORREF expected;
    } kCases[] = {
        {7, RGB(50, 100, 200)},        {1, RGB(50, 0, 0)},  {6, RGB(0, 100, 200)},
        {8 | 1, RGB(10, 0, 0)},        {8 | 4, RGB(0, 0, 40)},
        {8, RGB(51, 51, 51)},  // the alpha as gray
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.flags);
        PicturePtr masked(OxPictureMasked(rgba.get(), c.flags));
        ASSERT_NE(masked, nullptr);
        EXPECT_EQ(masked->GetPixel(0, 0), c.expected);
    }

    // 8 and 24 bits stay; 32 bits with alpha in use stay only with flag 2; others become 24 bits.
    const struct {
        // Each case: the depth, an alpha written to one pixel of the top row, the PostLoad flags
        // and the depth expected after. An alpha of 200 counts as in use, one of 5 does not.
        int bits;
        uint8_t alpha;
        int flags;
        int after;
    } kPostLoad[] = {{8, 0, 0, 8}, {24, 0, 0, 24}, {4, 0, 0, 24}, {16, 0, 0, 24},
                     {32, 200, 2, 32}, {32, 200, 0, 24}, {32, 5, 2, 24}};
    for (const auto& c : kPostLoad) {
        SCOPED_TRACE(c.bits);
        PicturePtr p = Make(c.bits, 3, 2);
        if (c.bits == 32)
            p->GetRow(1)[3] = c.alpha;
        if (c.bits == 16)
            p->GetRow(0)[0] = 0x1F;  // blue 31 -> 248
        OxPicturePostLoad(p.get(), c.flags);
        // The header's depth is read straight from the locked block.
        BITMAPINFOHEADER* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(p->Dib()));
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->biBitCount, c.after);
        GlobalUnlock(p->Dib());
        // HasAlpha holds exactly when the picture stayed at 32 bits.
        EXPECT_EQ(p->HasAlpha(), c.after == 32);
        if (c.bits == 16) {
            EXPECT_EQ(p->GetPixel(0, 1), RGB(0, 0, 248));
        }
    }
}

// A 15-bit pixel takes two bytes, as a 16-bit one: a 19-pixel row holds 38 bytes and 40 with its
// padding. A block sized for 15 bits a pixel (36-byte rows, 112 bytes for two rows) is refused, and
// one sized for two bytes a pixel reads every pixel, the last ones too, and converts to 24 bits.
TEST_F(Pictures, FifteenAndSixteenBitRowsHoldTwoBytesAPixel) {
    constexpr int kWidth = 19, kHeight = 2;
    constexpr size_t kHeader = sizeof(BITMAPINFOHEADER);
    // Builds a zeroed header-plus-pixels block. The last pixel of each row is marked only when a
    // row holds 19 two-byte pixels: 72 bytes give 36-byte rows and stay unmarked, 80 give 40.
    const auto dib = [](int bits, size_t pixelBytes) {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kHeader + pixelBytes);
        auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(block));
        h->biSize = kHeader;
        h->biWidth = kWidth;
        h->biHeight = kHeight;
        h->biPlanes = 1;
        h->biBitCount = static_cast<WORD>(bits);
        // The last pixel of each row: red 31 in the bottom row, blue 31 in the top one.
        auto* rows = reinterpret_cast<uint8_t*>(h + 1);
        const size_t stride = pixelBytes / kHeight;
        if (stride >= 2 * kWidth) {
            // 0x7C is the high byte of the little-endian word: bits 10 to 14, red 31, in the first
            // stored row, the bottom.
            rows[2 * (kWidth - 1) + 1] = 0x7C;
            // The low byte 0x1F is blue 31, in the second stored row, the top.
            rows[stride + 2 * (kWidth - 1)] = 0x1F;
        }
        GlobalUnlock(block);
        return block;
    };
    for (int bits : {15, 16}) {
        SCOPED_TRACE(bits);
        EXPECT_EQ(OxNewPictureFromDib(dib(bits, 72)), nullptr) << "rows of 36 bytes cannot hold 19 pixels";

        // 19 pixels take 38 bytes, padded to 40, two rows 80.
        PicturePtr p(OxNewPictureFromDib(dib(bits, 80)));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetPixel(kWidth - 1, 0), RGB(248, 0, 0));
        EXPECT_EQ(p->GetPixel(kWidth - 1, 1), RGB(0, 0, 248));
        OxPicturePostLoad(p.get(), 0);
        EXPECT_EQ(OxPictureBits(p.get()), 24);
        EXPECT_EQ(p->GetPixel(kWidth - 1, 0), RGB(248, 0, 0));
        EXPECT_EQ(p->GetPixel(kWidth - 1, 1), RGB(0, 0, 248));

        // A picture made at that depth has the same rows.
        PicturePtr made = Make(bits, kWidth, kHeight);
        OxDibView view{};
        ASSERT_EQ(OxPictureView(made.get(), &view), 1);
        EXPECT_EQ(view.rowBytes, 40);
    }
}

// Only blue is set: x % 3 gives 0, 10, 20 (mean 10) and y % 2 gives 0, 60 (mean 30). 300 to 100
// and 200 to 100 average 3x2 blocks, so every output pixel is 40; a few are checked.
TEST_F(Pictures, ResamplingAveragesBlocksAndRepeatsPixels) {
    PicturePtr big = Make(24, 300, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            big->GetRow(y)[3 * x] = static_cast<uint8_t>((x % 3) * 10 + (y % 2) * 60);  // block mean 40
    PicturePtr small(big->Resample(100, 100, 0));
    ASSERT_NE(small, nullptr);
    for (int y = 0; y < 100; y += 33)
        for (int x = 0; x < 100; x += 33)
            EXPECT_EQ(small->GetRow(y)[3 * x], 40) << x << "," << y;

    PicturePtr tiny = Make(24, 2, 1);
    tiny->GetRow(0)[0] = 10;
    tiny->GetRow(0)[3] = 200;
    // Upscaling 2 to 6 repeats each source pixel three times, and the single row is repeated to
    // two.
    PicturePtr up(tiny->Resample(6, 2, 0));
    ASSERT_NE(up, nullptr);
    const uint8_t kUp[] = {10, 10, 10, 200, 200, 200};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(up->GetRow(y)[3 * x], kUp[x]);

    // An 8-bit source goes through its 24-bit copy; the gray resize stays 8-bit.
    PicturePtr eight = Make(8, 4, 4);
    eight->SetGrayPalette();
    std::memset(eight->GetRow(0), 90, 4);
    PicturePtr eightUp(eight->Resample(2, 2, 0));
    EXPECT_EQ(eightUp->GetRow(0)[0], 45);
    PicturePtr grayHalf(eight->MakeGrayResized(2, 2, 0));
    EXPECT_EQ(grayHalf->GetRow(0)[0], 45);
    EXPECT_EQ(grayHalf->IsGrayPalette(), 1);
}

// Each face gets its name and a link to the next. GetCubeMapInfo on the first reports one bit per
// face, 0x3F, and the face size.
TEST_F(Pictures, CubeMapsAndNormalMaps) {
    static const char16_t* kNames[] = {u"posx", u"negx", u"posy", u"negy", u"posz", u"negz"};
    std::vector<PicturePtr> faces;
    for (int i = 0; i < 6; ++i)
        faces.push_back(Make(24, 256, 256));
    for (int i = 0; i < 6; ++i)
        OxPictureSetFace(faces[i].get(), kNames[i], i < 5 ? faces[i + 1].get() : nullptr);
    int size = 0;
    EXPECT_EQ(faces[0]->GetCubeMapInfo(&size), 0x3F);
    EXPECT_EQ(size, 256);
    PicturePtr odd = Make(8, 256, 256);
    // A seventh, 8-bit picture linked after negz makes the chain report no cube map.
    OxPictureSetFace(faces[5].get(), u"negz", odd.get());
    EXPECT_EQ(faces[0]->GetCubeMapInfo(&size), 0);
    for (auto& f : faces)  // the chain links are not references of the faces
        OxPictureSetFace(f.get(), u"", nullptr);

    // An 8x4 panorama becomes faces of size 4. MakeCubeMap returns the last face of the chain,
    // named negy.
    PicturePtr panorama = Make(24, 8, 4);
    TPicture* last = panorama->MakeCubeMap(4);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(OxToAnsi(OxPictureFaceName(last)), "negy");
    EXPECT_EQ(last->GetCubeMapInfo(&size), 0x3F);
    EXPECT_EQ(size, 4);
    last->Release();  // frees the chain

    // An 8-bit ramp along x: dx = -1/255 except at the wrap.
    PicturePtr ramp = Make(8, 4, 2);
    ramp->SetGrayPalette();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            ramp->GetRow(y)[x] = static_cast<uint8_t>(x);
    PicturePtr normals(ramp->MakeNormalMap(255.0f, 1));
    ASSERT_NE(normals, nullptr);
    const uint8_t* n = normals->GetRow(0);
    // X = -1, Y = 0, t = sqrt 2: blue 128 + 90, green 128 + 90, red 128.
    EXPECT_EQ(n[0], 218);
    EXPECT_EQ(n[1], 218);
    EXPECT_EQ(n[2], 128);
    // The output holds four bytes a pixel, the fourth 255; pixel 3 starts at byte 12.
    EXPECT_EQ(n[3], 255);
    // At the last column dx = 3/255: X = 3, t = sqrt 10: blue 128 + 40, green 128 - 120.
    EXPECT_EQ(n[12], 168);
    EXPECT_EQ(n[13], 8);

    // An all-zero 4-bit picture has no slope, so every normal points straight up: blue 255, red
    // 128.
    PicturePtr nibbles = Make(4, 3, 3);
    nibbles->SetGrayPalette();
    PicturePtr flat(nibbles->MakeNormalMap(1.0f, 0));
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->GetRow(1)[4], 255);  // all flat: straight up
    EXPECT_EQ(flat->GetRow(1)[6], 128);
}

TEST_F(Pictures, SamplingWrapsFiltersAndReportsAlpha) {
    // Red rises 0, 50 ... 200 along the bottom row, the row v 0 reads.
    PicturePtr p = Make(24, 5, 2);
    for (int x = 0; x < 5; ++x)
        p->GetRow(1)[3 * x + 2] = static_cast<uint8_t>(x * 50);  // red along the bottom row
    ox_TEXSAMPLE s{};
    s.u = 1.25f;
    // u 1.25 is outside 0 to 1 and, without the wrap flag, samples nothing.
    EXPECT_EQ(OxSampleTexture(p.get(), &s), 0);
    s = {};
    s.u = 1.25f;
    s.flags = kOxSampleWrapU;
    ASSERT_EQ(OxSampleTexture(p.get(), &s), 1);
    EXPECT_FLOAT_EQ(s.colour[0], 50 / 255.0f);  // u 0.25 -> pixel 1
    s = {};
    s.u = 0.5f;
    s.flags = kOxSampleBilinear;
    ASSERT_EQ(OxSampleTexture(p.get(), &s), 1);
    // u 0.5 times width 5 is 2.5, the centre of texel 2, so the filter returns its red of 100
    // unmixed; a 24-bit picture reports alpha 1.
    EXPECT_FLOAT_EQ(s.colour[0], 100 / 255.0f);  // the texel centre
    EXPECT_FLOAT_EQ(s.alpha, 1.0f);

    PicturePtr flat = Make(24, 4, 4);
    ox_TEXSAMPLE g{};
    g.u = 0.2f;
    g.v = 0.2f;
    // A flat picture has no gradient and gives 0; along the red ramp the first component comes out
    // positive.
    EXPECT_EQ(OxSampleGradient(flat.get(), &g), 0);
    ox_TEXSAMPLE along{};
    along.u = 0.2f;
    EXPECT_EQ(OxSampleGradient(p.get(), &along), 1);
    EXPECT_GT(along.colour[0], 0.0f);

    // An alpha of 10 everywhere is not counted as in use, so samples report alpha 1.
    PicturePtr alpha = Make(32, 2, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            alpha->GetRow(y)[4 * x + 3] = 10;
    ox_TEXSAMPLE a{};
    ASSERT_EQ(OxSampleTexture(alpha.get(), &a), 1);
    EXPECT_FLOAT_EQ(a.alpha, 1.0f);
    EXPECT_EQ(OxPictureIsAlphaUsed(alpha.get()), 0);
}

// Texture coordinates a degenerate face can produce (NaN, infinities) map to no texel, whatever the
// wrap and filter flags; sampling a picture whose alpha is in use must not read outside its rows.
TEST_F(Pictures, NonFiniteCoordinatesSampleNothing) {
    // Alpha 200 everywhere makes the alpha count as in use, so sampling takes the alpha path.
    PicturePtr p = Make(32, 4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            p->GetRow(y)[4 * x + 3] = 200;
    ASSERT_EQ(OxPictureIsAlphaUsed(p.get()), 1);
    const float kBad[] = {std::nanf(""), INFINITY, -INFINITY};
    const int kFlags[] = {0, kOxSampleWrapU | kOxSampleWrapV, kOxSampleWrapU | kOxSampleWrapV | kOxSampleBilinear};
    // NaN and both infinities, placed in u or in v, under no flags, wrapping, and wrapping with
    // filtering: each must give 0.
    for (float bad : kBad)
        for (int flags : kFlags)
            for (int which = 0; which < 2; ++which) {
                SCOPED_TRACE(std::to_string(bad) + " flags " + std::to_string(flags) + (which ? " in v" : " in u"));
                ox_TEXSAMPLE s{};
                (which ? s.v : s.u) = bad;
                s.flags = flags;
                EXPECT_EQ(OxSampleTexture(p.get(), &s), 0);
            }
    ox_TEXSAMPLE fine{};
    fine.u = fine.v = 0.5f;
    fine.flags = kOxSampleBilinear;
    // A finite sample at the centre still works and reports the stored alpha, 200 / 255.
    ASSERT_EQ(OxSampleTexture(p.get(), &fine), 1);
    EXPECT_NEAR(fine.alpha, 200 / 255.0f, 1e-6);
}

TEST_F(Pictures, JpegQualityAndFailedWriters) {
    // A jpg writer under that GUID, and a type BADW whose writer fails.
    OX_API* api = Start("type {8C9BB66C-65DC-47D3-F2AF-9B02E82B4CAA} c02 jpg JPEG writer\n"
                        "type BADW c02 bad Failing writer\n"
                        "fail BADW\n");
    ASSERT_NE(api, nullptr);
    PicturePtr made(api->CreatePicture());
    ASSERT_NE(made, nullptr);
    // CreatePicture gives a picture with no rows until Create is called.
    EXPECT_EQ(made->GetRow(0), nullptr);
    PicturePtr p = Make(24, 3, 3);
    // The plug-in logs its calls to t.calls; the number after " quality " (9 characters) is the
    // quality each save passed.
    auto qualities = [&] {
        std::vector<int> q;
        std::ifstream in(dir_.File("plugins/t.calls"));
        for (std::string line; std::getline(in, line);)
            if (size_t at = line.find(" quality "); at != std::string::npos)
                q.push_back(std::stoi(line.substr(at + 9)));
        return q;
    };
    ASSERT_EQ(p->SaveFileW(Path("a.jpg").c_str(), &kOxJpegType, 0.75f), 1);
    EXPECT_EQ(ReadAll(dir_.File("a.jpg")), "picture\r\n");
    // Quality 0.75 reaches the writer as 75 while the option holds 66. Once set to 40, a save at
    // 0.5 passes 50 and leaves the option at 40. After deletion, a save at -1 passes -1 and writes
    // no option back.
    EXPECT_EQ(api->GetOptionInt(nullptr, "2D\\JPG_Quality", -5), 66);  // written back with the default
    api->SetOptionInt(nullptr, "2D\\JPG_Quality", 40);
    ASSERT_EQ(p->SaveFileA(dir_.File("b.jpg").c_str(), &kOxJpegType, 0.5f), 1);
    EXPECT_EQ(api->GetOptionInt(nullptr, "2D\\JPG_Quality", -5), 40);
    api->DeleteOption(nullptr, "2D\\JPG_Quality");
    ASSERT_EQ(p->SaveFileW(Path("c.jpg").c_str(), &kOxJpegType, -1), 1);
    EXPECT_EQ(api->GetOptionInt(nullptr, "2D\\JPG_Quality", -5), -5);  // never touched
    EXPECT_EQ(qualities(), (std::vector<int>{75, 50, -1}));

    GUID failing = testfmt::IdOf("BADW");
    // A failed write leaves no new file, keeps an existing file's bytes, and leaves no dot-named
    // temporary in the directory.
    EXPECT_EQ(p->SaveFileW(Path("none.bad").c_str(), &failing, -1), 0);
    EXPECT_FALSE(fs::exists(dir_.File("none.bad")));
    std::ofstream(dir_.File("old.bad")) << "old bytes";
    EXPECT_EQ(p->SaveFileW(Path("old.bad").c_str(), &failing, -1), 0);
    EXPECT_EQ(ReadAll(dir_.File("old.bad")), "old bytes");
    for (const auto& entry : fs::directory_iterator(dir_.Path()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "a temporary was left: " << entry.path();
}

// A link planted where the writer used to put its temporary never lets a save write into the file
// it names; the picture keeps the mode the user gave it.
TEST_F(Pictures, SavingNeverWritesThroughALinkPlantedBesideTheTarget) {
    // The target has mode 0644 and a link named target plus .~tmp points at a 0600 file. The save
    // must succeed and leave that file's contents alone.
    PicturePtr p = Make(24, 3, 3);
    const std::string target = dir_.File("shot.bmp");
    const std::string victim = dir_.File("victim");
    std::ofstream(victim) << "secret";
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    std::ofstream(target) << "old";
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(symlink(victim.c_str(), (target + ".~tmp").c_str()), 0);
    ASSERT_EQ(p->SaveFileW(Path("shot.bmp").c_str(), &kOxBmpType, -1), 1);
    EXPECT_EQ(ReadAll(victim), "secret");
    EXPECT_EQ(ReadAll(target).substr(0, 2), "BM");
    struct stat st {};
    // lstat describes the target itself, so a link put in its place would show up as a wrong mode.
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(Pictures, ScreenBitmapHoldsThePixels) {
    // GetRow(2 - y) stores Expected with y counted from the bottom, while the device context
    // counts from the top.
    PicturePtr p = Make(24, 5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            COLORREF c = Expected(x, y);
            uint8_t* px = p->GetRow(2 - y) + 3 * x;
            px[0] = GetBValue(c), px[1] = GetGValue(c), px[2] = GetRValue(c);
        }
    HBITMAP bitmap = p->CreateScreenBitmap(0);
    ASSERT_NE(bitmap, nullptr);
    BITMAP info{};
    ASSERT_NE(GetObjectW(bitmap, sizeof info, &info), 0);
    EXPECT_EQ(info.bmBitsPixel, 24);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(GetPixel(dc, x, 2 - y), Expected(x, y)) << x << "," << y;  // the DC counts from the top
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
}

}  // namespace
