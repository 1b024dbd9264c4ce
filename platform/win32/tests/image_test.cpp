/*
 * Tests how bitmaps and cursors are loaded from module resources and from .bmp files, and which
 * errors come back when loading fails. BmpSpec describes a file and BmpBytes and Row serialise it,
 * so each format and each damage case is built inside the test and written to a temporary folder.
 * PixelsOf and ShapeOf read back any loaded bitmap as 0xRRGGBB values, size, depth and whether it
 * is a DIB section, and the tests compare those values with the spec. ImageTest loads the resource
 * library for the tests that need it and frees it afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "test_folder.h"
#include "win32_testing.h"
#include "windows.h"

namespace {

// Pictures are lists of 0xRRGGBB, top row first.
using Picture = std::vector<uint32_t>;
// Pure colours, so any conversion that keeps 8 bits per channel reproduces them exactly.
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF, kBlack = 0x000000;
// Laid out as red, green on the top row and blue, white below.
const Picture kFourColours = {kRed, kGreen, kBlue, kWhite};  // 2 x 2

// COLORREF keeps red in its low byte, the reverse of the 0xRRGGBB order used by Picture.
COLORREF Ref(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

/// Every pixel of a bitmap as the GDI reads it through a memory DC, top row first.
Picture PixelsOf(HBITMAP bitmap) {
    // GetObjectW fills exactly sizeof(BITMAP) only for a bitmap handle; anything else yields an
    // empty picture.
    BITMAP bm{};
    if (GetObjectW(bitmap, sizeof bm, &bm) != static_cast<int>(sizeof bm))
        return {};
    HDC mem = CreateCompatibleDC(nullptr);
    // The previous object is put back before DeleteDC, so the bitmap is no longer selected and can
    // be deleted afterwards.
    HGDIOBJ old = SelectObject(mem, bitmap);
    Picture out;
    for (int y = 0; y < bm.bmHeight; ++y)
        for (int x = 0; x < bm.bmWidth; ++x) {
            COLORREF c = GetPixel(mem, x, y);
            // Repacks COLORREF into 0xRRGGBB so results compare directly with the spec's picture.
            out.push_back((uint32_t{GetRValue(c)} << 16) | (uint32_t{GetGValue(c)} << 8) | GetBValue(c));
        }
    SelectObject(mem, old);
    DeleteDC(mem);
    return out;
}

struct BitmapShape {
    int width, height, bpp;
    bool dib;
};

BitmapShape ShapeOf(HBITMAP bitmap) {
    DIBSECTION ds{};
    // Asking for a DIBSECTION returns the full structure size only when the bitmap is a DIB
    // section; a device-dependent bitmap fills just the BITMAP part, which sets dib to false.
    int n = GetObjectW(bitmap, sizeof ds, &ds);
    return {ds.dsBm.bmWidth, ds.dsBm.bmHeight, ds.dsBm.bmBitsPixel, n == static_cast<int>(sizeof ds)};
}

// ---- .bmp files built in the test ---------------------------------------------------------------

struct BmpSpec {
    uint32_t header_size = 40;
    int32_t width = 2;
    int32_t height = 2;  // negative: rows top-down
    uint16_t bpp = 24;
    uint32_t compression = BI_RGB;
    std::vector<uint32_t> palette{};  // 0xRRGGBB; pixels of 1 to 8 bits are indices into it
    std::optional<uint32_t> colors_used{};  // default: the palette's length
    std::vector<uint32_t> masks{};    // after a 40-byte header, else at offset 40 inside it
    uint32_t gap = 0;                 // bytes between the colour table and the rows
    std::optional<uint32_t> pixel_offset{};  // default: where the rows are written
    Picture picture = kFourColours;
    size_t cut = 0;  // bytes dropped from the end of the file
};

// Little-endian writers, the byte order of every .bmp field.
void Put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// Serialises row y of the picture at b.bpp bits per pixel and pads it to a multiple of 4 bytes.
std::string Row(const BmpSpec& b, int y) {
    std::string row;
    uint32_t bits = 0;
    int pending = 0;
    for (int x = 0; x < b.width; ++x) {
        uint32_t rgb = b.picture[static_cast<size_t>(y * b.width + x)];
        uint32_t r = rgb >> 16, g = (rgb >> 8) & 0xFF, bl = rgb & 0xFF;
        if (b.bpp <= 8) {
            // Pixels of 8 bits or fewer store the colour's position in the palette, packed from
            // the high bit down; every colour of the picture must be in the palette.
            auto at = std::find(b.palette.begin(), b.palette.end(), rgb) - b.palette.begin();
            bits = (bits << b.bpp) | static_cast<uint32_t>(at);
            pending += b.bpp;
            // A full byte is emitted once 8 bits have gathered, e.g. after two pixels at 4 bits or
            // eight at 1 bit.
            if (pending == 8) {
                row += static_cast<char>(bits);
                bits = 0;
                pending = 0;
            }
        } else if (b.bpp == 16) {
            // Green's mask 0x07E0 selects 5-6-5; otherwise 5-5-5 is used, e.g. red 0xFF0000
            // becomes 31 << 10 = 0x7C00.
            bool is565 = !b.masks.empty() && b.masks[1] == 0x07E0;
            Put16(row, is565 ? ((r >> 3) << 11) | ((g >> 2) << 5) | (bl >> 3) : ((r >> 3) << 10) | ((g >> 3) << 5) | (bl >> 3));
        } else {
            // Stored blue first; 32-bit pixels get a zero fourth byte.
            row += static_cast<char>(bl);
            row += static_cast<char>(g);
            row += static_cast<char>(r);
            if (b.bpp == 32)
                row += '\0';
        }
    }
    // Leftover bits move to the top of the last byte, e.g. two 1-bit pixels 0 and 1 give 0x40.
    if (pending)
        row += static_cast<char>(bits << (8 - pending));
    // Pads to a 4-byte multiple, e.g. two 24-bit pixels take 6 bytes and become 8.
    row.resize((row.size() + 3) / 4 * 4, '\0');
    return row;
}

// Builds a whole file: a 14-byte file header, the info header, the optional masks, the colour
// table, the gap and the rows.
std::string BmpBytes(const BmpSpec& b) {
    std::string info;
    Put32(info, b.header_size);
    Put32(info, static_cast<uint32_t>(b.width));
    Put32(info, static_cast<uint32_t>(b.height));
    Put16(info, 1);
    Put16(info, b.bpp);
    Put32(info, b.compression);
    // The image size, the two resolution fields, the colour count (the palette's length unless
    // colors_used says otherwise) and the important-colour count.
    for (uint32_t v : {0u, 2835u, 2835u, b.colors_used.value_or(static_cast<uint32_t>(b.palette.size())), 0u})
        Put32(info, v);
    // With a header longer than 40 bytes, masks go at offset 40 inside it and the rest is
    // zero-filled to header_size; a 40-byte header gets them right after it.
    if (b.header_size > 40 && !b.masks.empty())
        for (uint32_t m : b.masks)
            Put32(info, m);
    if (b.header_size > 40)
        info.resize(b.header_size, '\0');
    else
        for (uint32_t m : b.masks)
            Put32(info, m);
    for (uint32_t c : b.palette)
        Put32(info, c);  // blue, green, red, 0
    info.append(b.gap, '\x55');
    // A positive height writes the bottom row first, a negative one the top row first.
    int rows = b.height < 0 ? -b.height : b.height;
    std::string pixels;
    for (int i = 0; i < rows; ++i)
        pixels += Row(b, b.height < 0 ? i : rows - 1 - i);
    // The offset defaults to just after the file header plus everything in info, which is where
    // the rows start.
    uint32_t offset = b.pixel_offset.value_or(static_cast<uint32_t>(14 + info.size()));
    std::string file = "BM";
    // The size field counts the whole file before any cut is applied.
    Put32(file, static_cast<uint32_t>(14 + info.size() + pixels.size()));
    Put32(file, 0);
    Put32(file, offset);
    file += info + pixels;
    // The cut is capped at the file's length, so a cut larger than the file leaves it empty.
    file.resize(file.size() - std::min(b.cut, file.size()));
    return file;
}

/// The test library, with bitmaps among its resources.
class ImageTest : public ::testing::Test {
protected:
    // A failed load stops the test at SetUp, so the tests never run with a null module_.
    void SetUp() override {
        module_ = LoadLibraryA(CORVANE_TESTLIB);
        ASSERT_NE(nullptr, module_);
    }
    void TearDown() override {
        if (module_)
            FreeLibrary(module_);
    }
    HMODULE module_ = nullptr;
};

}  // namespace

TEST_F(ImageTest, ResourceBitmapsLoadByIdOrNameInTheAskedForm) {
    const Picture palette = {kRed, kGreen, kBlue, kBlue, kBlue, kRed};  // 3 x 2
    // Stretched to 6 x 4, each pixel becomes a 2 x 2 block.
    Picture doubled;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            doubled.push_back(palette[static_cast<size_t>(y / 2 * 3 + x / 2)]);
    const struct {
        const char* what;
        HBITMAP bitmap;
        BitmapShape shape;
        Picture pixels;
    } cases[] = {
        {"id through LoadBitmapA", LoadBitmapA(module_, MAKEINTRESOURCEA(3)), {1, 1, 32, false}, {0x302010}},
        {"\"#3\" through LoadBitmapW", LoadBitmapW(module_, u"#3"), {1, 1, 32, false}, {0x302010}},
        {"name in another case", LoadBitmapA(module_, "PALETTE"), {3, 2, 32, false}, palette},
        {"DIB section", static_cast<HBITMAP>(LoadImageW(module_, u"palette", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)),
         {3, 2, 24, true}, palette},
        {"stretched", static_cast<HBITMAP>(LoadImageA(module_, "Palette", IMAGE_BITMAP, 6, 4, LR_DEFAULTCOLOR)),
         {6, 4, 32, false}, doubled},
        {"one side stretched", static_cast<HBITMAP>(LoadImageW(module_, MAKEINTRESOURCE(3), IMAGE_BITMAP, 0, 2, 0)),
         {1, 2, 32, false}, {0x302010, 0x302010}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(nullptr, c.bitmap);
        BitmapShape shape = ShapeOf(c.bitmap);
        EXPECT_EQ(c.shape.width, shape.width);
        EXPECT_EQ(c.shape.height, shape.height);
        EXPECT_EQ(c.shape.bpp, shape.bpp);
        EXPECT_EQ(c.shape.dib, shape.dib);
        EXPECT_EQ(c.pixels, PixelsOf(c.bitmap));
        // Each loaded bitmap belongs to the caller and must be deletable.
        EXPECT_TRUE(DeleteObject(c.bitmap));
    }
}

TEST_F(ImageTest, LoadedBitmapsDrawThroughBitBlt) {
    HBITMAP source = LoadBitmapW(module_, u"Palette");
    ASSERT_NE(nullptr, source);
    HDC screen = GetDC(nullptr);
    HDC from = CreateCompatibleDC(screen), to = CreateCompatibleDC(screen);
    HBITMAP target = CreateCompatibleBitmap(screen, 5, 4);
    HGDIOBJ old_from = SelectObject(from, source), old_to = SelectObject(to, target);
    ASSERT_NE(nullptr, old_from);
    // A 3 x 2 copy placed at (2, 1): target (2, 1) is source (0, 0) red, (4, 1) is source (2, 0)
    // blue and (4, 2) is source (2, 1) red.
    EXPECT_TRUE(BitBlt(to, 2, 1, 3, 2, from, 0, 0, SRCCOPY));
    EXPECT_EQ(Ref(kRed), GetPixel(to, 2, 1));
    EXPECT_EQ(Ref(kBlue), GetPixel(to, 4, 1));
    EXPECT_EQ(Ref(kRed), GetPixel(to, 4, 2));
    // The new compatible bitmap starts black, so pixels outside the copy stay black.
    EXPECT_EQ(Ref(kBlack), GetPixel(to, 1, 1));  // outside the copy
    // Deletion fails while the bitmap is selected into a DC, and succeeds once the old objects are
    // restored.
    EXPECT_FALSE(DeleteObject(source));  // still selected
    SelectObject(from, old_from);
    SelectObject(to, old_to);
    DeleteDC(from);
    DeleteDC(to);
    ReleaseDC(nullptr, screen);
    EXPECT_TRUE(DeleteObject(source));
    EXPECT_TRUE(DeleteObject(target));
}

TEST_F(ImageTest, MissingOrDamagedResourcesGiveNullAndAReason) {
    const struct {
        const char* what;
        HMODULE module;
        LPCWSTR name;
        DWORD error;
    } cases[] = {
        {"no such id", module_, MAKEINTRESOURCEW(99), ERROR_RESOURCE_NAME_NOT_FOUND},
        {"no such name", module_, u"checker", ERROR_RESOURCE_NAME_NOT_FOUND},
        {"an RCDATA id is no bitmap", module_, MAKEINTRESOURCEW(101), ERROR_RESOURCE_NAME_NOT_FOUND},
        {"rows cut short", module_, MAKEINTRESOURCEW(7), ERROR_BAD_FORMAT},
        {"a module without resources", GetModuleHandleA("libc.so.6"), MAKEINTRESOURCEW(3), ERROR_RESOURCE_DATA_NOT_FOUND},
        {"null module: system bitmaps, none here", nullptr, MAKEINTRESOURCEW(32754), ERROR_RESOURCE_NAME_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case must fail the same way whether or not a DIB section is asked for.
        for (UINT flags : {0u, static_cast<UINT>(LR_CREATEDIBSECTION)}) {
            SetLastError(0);
            EXPECT_EQ(nullptr, LoadImageW(c.module, c.name, IMAGE_BITMAP, 0, 0, flags));
            EXPECT_EQ(c.error, GetLastError());
        }
    }
    SetLastError(0);
    EXPECT_EQ(nullptr, LoadBitmapA(module_, MAKEINTRESOURCEA(7)));
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_FORMAT), GetLastError());
    // A negative width is refused as a parameter error rather than a format error.
    EXPECT_EQ(nullptr, LoadImageW(module_, MAKEINTRESOURCEW(3), IMAGE_BITMAP, -1, 0, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_EQ(nullptr, LoadImageA(module_, nullptr, IMAGE_BITMAP, 0, 0, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(Image, BitmapFilesOfEveryReadFormat) {
    const Picture two_tone = {kBlack, kWhite, kWhite, kBlack};
    const struct {
        const char* what;
        BmpSpec spec;
    } cases[] = {
        {"24 bits bottom-up", {}},
        {"24 bits top-down", {.height = -2}},
        {"32 bits top-down", {.height = -2, .bpp = 32}},
        {"16 bits 5-5-5", {.bpp = 16}},
        {"16 bits 5-6-5 masks after the header",
         {.bpp = 16, .compression = BI_BITFIELDS, .masks = {0xF800, 0x07E0, 0x001F}}},
        {"32 bits masks inside a 124-byte header",
         {.header_size = 124, .bpp = 32, .compression = BI_BITFIELDS, .masks = {0xFF0000, 0xFF00, 0xFF}}},
        {"8 bits, table then a gap before the rows",
         {.bpp = 8, .palette = {kWhite, kBlue, kGreen, kRed}, .gap = 10}},
        {"4 bits, 16-entry table implied", {.bpp = 4, .palette = std::vector<uint32_t>{kRed, kGreen, kBlue, kWhite},
                                            .colors_used = 0, .gap = 12 * 4}},
        {"1 bit", {.bpp = 1, .palette = {kBlack, kWhite}, .picture = two_tone}},
        // Files from the wild whose rows start before the end of the colour table they announce.
        {"8 bits, 200 colours announced, rows after 4",
         {.bpp = 8, .palette = {kWhite, kBlue, kGreen, kRed}, .colors_used = 200}},
        {"52-byte header", {.header_size = 52}},
    };
    // The file name ends in a two-byte UTF-8 character; the wide path replaces those 2 bytes and
    // ".bmp", 6 bytes in all, with the single UTF-16 character and ".bmp".
    std::string folder = win32tests::MakeTestFolder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = folder + "/bild \xc3\xbc.bmp";  // a UTF-8 name
        win32tests::WriteFile(path, BmpBytes(c.spec));
        std::u16string wide(path.begin(), path.end() - 6);
        wide += u"\u00fc.bmp";
        HBITMAP narrow = static_cast<HBITMAP>(LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
        HBITMAP dib = static_cast<HBITMAP>(
            LoadImageW(nullptr, wide.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
        ASSERT_NE(nullptr, narrow);
        ASSERT_NE(nullptr, dib);
        EXPECT_EQ(c.spec.picture, PixelsOf(narrow));
        EXPECT_EQ(c.spec.picture, PixelsOf(dib));
        // Device-dependent bitmaps come out at 32 bits unless the file has 1 bit; DIB sections
        // keep 1 and 32 bits and get 24 for every other depth.
        EXPECT_EQ(c.spec.bpp == 1 ? 1 : 32, ShapeOf(narrow).bpp);
        EXPECT_EQ(c.spec.bpp == 1 ? 1 : c.spec.bpp == 32 ? 32 : 24, ShapeOf(dib).bpp);
        EXPECT_TRUE(ShapeOf(dib).dib);
        DeleteObject(narrow);
        DeleteObject(dib);
    }
}

TEST(Image, DepthFollowsTheScreenUnlessMonochromeIsAsked) {
    std::string path = win32tests::MakeTestFolder() + "/four.bmp";
    win32tests::WriteFile(path, BmpBytes({}));
    // The screen's depth decides the depth of a device-dependent result, so the first load is
    // expected at 24 bits.
    win32test::SetScreenBitsPerPixel(24);
    HBITMAP deep = static_cast<HBITMAP>(LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    win32test::SetScreenBitsPerPixel(32);
    // Stretching to 4 x 2 doubles each column, giving red, red, green, green over blue, blue,
    // white, white before the colours are reduced to black and white.
    HBITMAP mono = static_cast<HBITMAP>(
        LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 4, 2, LR_LOADFROMFILE | LR_MONOCHROME));
    ASSERT_NE(nullptr, deep);
    ASSERT_NE(nullptr, mono);
    EXPECT_EQ(24, ShapeOf(deep).bpp);
    EXPECT_EQ(kFourColours, PixelsOf(deep));
    EXPECT_EQ(1, ShapeOf(mono).bpp);
    EXPECT_EQ(4, ShapeOf(mono).width);
    // Nearest of black and white: the pure primaries are darker than mid-grey.
    EXPECT_EQ((Picture{kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kWhite, kWhite}), PixelsOf(mono));

    // A 1-bit DIB section keeps the file's two colours.
    const uint32_t navy = 0x000080, yellow = 0xFFFF00;
    // A 1-bit file whose two colours are not black and white, with only the first pixel yellow.
    win32tests::WriteFile(path, BmpBytes({.bpp = 1, .palette = {navy, yellow}, .picture = {yellow, navy, navy, navy}}));
    HBITMAP two = static_cast<HBITMAP>(
        LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    ASSERT_NE(nullptr, two);
    EXPECT_EQ((Picture{yellow, navy, navy, navy}), PixelsOf(two));
    for (HBITMAP b : {deep, mono, two})
        EXPECT_TRUE(DeleteObject(b));
}

TEST(Image, DamagedBitmapFilesAreRefused) {
    // Byte 18 is where the width starts (14 + 4) and byte 22 where the height starts, so writing
    // 0x00, 0x80 at each sets both to 32768 while the rows stay 2 x 2 in size.
    std::string huge = BmpBytes({});
    // 32768 x 32768 pixels announced, a few bytes of rows present.
    huge[18] = '\0';
    huge[19] = '\x80';
    huge[22] = '\0';
    huge[23] = '\x80';
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"magic only", "BM"},
        {"not BM", "XY" + BmpBytes({}).substr(2)},
        {"file header only", BmpBytes({}).substr(0, 14)},
        {"last row one byte short", BmpBytes({.cut = 1})},
        {"pixel offset past the end", BmpBytes({.pixel_offset = 4000})},
        {"pixel offset inside the file header", BmpBytes({.pixel_offset = 6})},
        {"pixel offset inside the info header", BmpBytes({.pixel_offset = 30})},
        {"header size of the old 12-byte form", BmpBytes({.header_size = 12})},
        {"header size past the end", BmpBytes({.header_size = 124, .cut = 80})},
        {"width 0", BmpBytes({.width = 0})},
        {"height 0", BmpBytes({.height = 0})},
        {"negative width", BmpBytes({.width = -2})},
        {"32768 x 32768 in a few bytes", huge},
        {"3 bits per pixel", BmpBytes({.bpp = 3})},
        {"RLE8", BmpBytes({.bpp = 8, .compression = BI_RLE8, .palette = {kRed, kGreen, kBlue, kWhite}})},
        {"bit fields at 24 bits", BmpBytes({.compression = BI_BITFIELDS, .masks = {0xFF0000, 0xFF00, 0xFF}})},
        {"bit fields without their masks", BmpBytes({.bpp = 16, .compression = BI_BITFIELDS}).substr(0, 54)},
        {"257 colours at 8 bits", BmpBytes({.bpp = 8, .palette = {kRed, kGreen, kBlue, kWhite}, .colors_used = 257})},
    };
    std::string folder = win32tests::MakeTestFolder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = folder + "/bad.bmp";
        win32tests::WriteFile(path, c.bytes);
        // Every damaged file must give ERROR_BAD_FORMAT with or without a DIB section.
        for (UINT flags : {0u, static_cast<UINT>(LR_CREATEDIBSECTION)}) {
            SetLastError(0);
            EXPECT_EQ(nullptr, LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | flags));
            EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_FORMAT), GetLastError());
        }
    }
    EXPECT_EQ(nullptr, LoadImageA(nullptr, (folder + "/missing.bmp").c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    // A folder is not a bitmap file; only a nonzero error is required.
    EXPECT_EQ(nullptr, LoadImageA(nullptr, folder.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));  // a folder
    EXPECT_NE(0u, GetLastError());
}

TEST(Image, CursorsAreTheOnesLoadCursorGivesAndMissingImagesFail) {
    // A shared load of the system arrow returns the same handle as LoadCursorW.
    HANDLE arrow = LoadImageW(nullptr, MAKEINTRESOURCEW(32512), IMAGE_CURSOR, 0, 0, LR_SHARED | LR_DEFAULTSIZE);
    EXPECT_NE(nullptr, arrow);
    EXPECT_EQ(static_cast<HANDLE>(LoadCursorW(nullptr, IDC_ARROW)), arrow);
    HANDLE own = LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(121), IMAGE_CURSOR, 0, 0, 0);
    EXPECT_NE(nullptr, own);  // the program's cursor group
    // Not loaded as shared, so the program's own cursor must be destroyed by the caller.
    EXPECT_TRUE(DestroyCursor(static_cast<HCURSOR>(own)));

    // All bits set marks a case where any nonzero error is accepted.
    constexpr DWORD kAnyError = ~DWORD{0};  // whichever resource error the cursor lookup reports
    const struct {
        const char* what;
        HMODULE module;
        LPCWSTR name;
        UINT type;
        UINT flags;
        DWORD error;
    } refused[] = {
        {"unknown system cursor", nullptr, MAKEINTRESOURCEW(7), IMAGE_CURSOR, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"missing module cursor", GetModuleHandleA(nullptr), MAKEINTRESOURCEW(122), IMAGE_CURSOR, 0, kAnyError},
        {"missing cursor file", nullptr, u"/nonexistent/arrow.cur", IMAGE_CURSOR, LR_LOADFROMFILE, ERROR_FILE_NOT_FOUND},
        {"unknown system icon", nullptr, MAKEINTRESOURCEW(7), IMAGE_ICON, LR_SHARED, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"missing module icon", GetModuleHandleA(nullptr), MAKEINTRESOURCEW(121), IMAGE_ICON, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"metafile", nullptr, u"/tmp/picture.emf", IMAGE_ENHMETAFILE, LR_LOADFROMFILE, ERROR_INVALID_PARAMETER},
        {"unknown type", GetModuleHandleA(nullptr), MAKEINTRESOURCEW(121), 9, 0, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(nullptr, LoadImageW(c.module, c.name, c.type, 0, 0, c.flags));
        // For the all-ones marker only a nonzero error is required; every other case must match
        // exactly.
        if (c.error == kAnyError)
            EXPECT_NE(0u, GetLastError());
        else
            EXPECT_EQ(c.error, GetLastError());
    }
}
