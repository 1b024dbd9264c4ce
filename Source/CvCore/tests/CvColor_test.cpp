/*
 * Tests colour-space pixel conversion. It checks exact bytes for direct pairs and compares the
 * direct paths with a split-to-doubles-then-pack model over every byte value. It also covers null
 * and count guards, unknown codes, a pair that is fatal, pack and split round trips, space names
 * and sizes, and the ARGB32 word helpers. Helpers write test data as little-endian bytes, and
 * AssertLog captures the assertion reports made while one of its objects lives.
 */
#include "CvColor.h"

#include <bit>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CvCommon.h"

using Bytes = std::vector<uint8_t>;

static Bytes FloatBytes(std::initializer_list<float> values) {
    Bytes out;
    for (float f : values) {
        // The float's bit pattern is emitted low byte first: byte i holds bits 8i to 8i+7.
        const uint32_t w = std::bit_cast<uint32_t>(f);
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    return out;
}

// Values go out low byte first as 16 bits, so -5 becomes 0xFB, 0xFF.
static Bytes Int16Bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    return out;
}

static Bytes Convert(CvEColorSpace from, const Bytes& src, CvEColorSpace to, int count) {
    // The destination is filled with 0xEE, so bytes that were never written show in the
    // comparison.
    Bytes dst(static_cast<size_t>(count * CvColorBytesPerPixel(to)), 0xEE);
    EXPECT_EQ(1, CvConvertPixels(from, src.data(), to, dst.data(), count));
    return dst;
}

// Whole pixels in one colour space and the bytes they must become in another.
struct ConvertCase {
    const char* what;
    CvEColorSpace from;
    Bytes src;
    CvEColorSpace to;
    Bytes want;
};

static void ExpectConversions(std::span<const ConvertCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The pixel count is the source size divided by the bytes per pixel of the source space.
        const int count = static_cast<int>(c.src.size()) / CvColorBytesPerPixel(c.from);
        EXPECT_EQ(c.want, Convert(c.from, c.src, c.to, count));
    }
}

// Captures the assertion reports made while it lives.
class AssertLog {
public:
    // The previous handler is saved so the destructor can restore it. Messages is a function-local
    // static because Record is a plain function pointer with no object.
    AssertLog() { previous_ = CvSetAssertHandler(&Record); Messages().clear(); }
    ~AssertLog() { CvSetAssertHandler(previous_); }
    static std::vector<std::string>& Messages() {
        static std::vector<std::string> messages;
        return messages;
    }

private:
    static void Record(int, const char* file, int outcome, int, const char* message, const char*) {
        // Only failing outcomes (0) are kept, each prefixed with its file.
        if (!outcome)
            Messages().push_back(std::string(file) + ": " + message);
    }
    CvAssertHandler previous_;
};

TEST(CvConvertPixels, DirectPairs) {
    constexpr float k = 1.0f / 255.0f;
    // The ARGB32 bytes 0x20, 0x40, 0xFF, 0x80 hold blue, green, red and alpha in memory order:
    // RGB24 gets red 0xFF, green 0x40 and blue 0x20. INT12 shifts right by 4 and clamps, so 16
    // gives 1, 4080 gives 255 and -5 gives 0. FLOAT32 truncates v times 255, so 0.5 gives 127 and
    // 0.999 gives 254. The rounding pair turns 0.999 into 255 and alpha 0.5 into 0x80.
    const ConvertCase kCases[] = {
        {"ARGB32 to 4FLOAT32 in single precision", CVECOL_ARGB32, {0x20, 0x40, 0xFF, 0x80}, CVECOL_4FLOAT32,
         FloatBytes({255 * k, 64 * k, 32 * k, 128 * k})},
        {"ARGB32 to RGB24", CVECOL_ARGB32, {0x20, 0x40, 0xFF, 0x80}, CVECOL_RGB24, {0xFF, 0x40, 0x20}},
        {"ARGB32 to ABGR32 swaps red and blue", CVECOL_ARGB32, {0x20, 0x40, 0xFF, 0x80}, CVECOL_ABGR32,
         {0xFF, 0x40, 0x20, 0x80}},
        {"INT12 to INT8 shifts and clamps", CVECOL_INT12, Int16Bytes({15, 16, 4079, 4080, -5, 32767}), CVECOL_INT8,
         {0, 1, 254, 255, 0, 255}},
        {"FLOAT32 to INT8 truncates", CVECOL_FLOAT32, FloatBytes({0.5f, 0.999f, 1.5f, -0.2f}), CVECOL_INT8,
         {127, 254, 255, 0}},
        {"4FLOAT32 to ARGB32 rounds", CVECOL_4FLOAT32, FloatBytes({0.999f, 1.5f, -0.2f, 0.5f}), CVECOL_ARGB32,
         {0x00, 0xFF, 0xFF, 0x80}},
        {"4FLOAT32 to RGB24 truncates and drops alpha", CVECOL_4FLOAT32, FloatBytes({0.999f, 1.5f, -0.2f, 0.5f}),
         CVECOL_RGB24, {254, 255, 0}},
        {"RGB24 to 4FLOAT32", CVECOL_RGB24, {255, 0, 51}, CVECOL_4FLOAT32, FloatBytes({1.0f, 0.0f, 0.2f, 1.0f})},
    };
    ExpectConversions(kCases);
}

TEST(CvConvertPixels, DirectPathsAgreeWithChannelModel) {
    // Every direct pair but the rounding one must give what split-then-pack gives: every byte value
    // in every channel position.
    Bytes bytes;
    // For each i, four different bytes fill the four positions, so every byte value reaches every
    // channel of a 4-byte pixel and of a 3-byte pixel alike.
    for (int i = 0; i < 256; ++i)
        for (uint8_t b : {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), uint8_t(i ^ 0x5A)})
            bytes.push_back(b);
    const struct {
        CvEColorSpace from, to;
    } kPairs[] = {
        {CVECOL_ARGB32, CVECOL_RGB24}, {CVECOL_ARGB32, CVECOL_ABGR32}, {CVECOL_ARGB32, CVECOL_BGR24},
        {CVECOL_ARGB32, CVECOL_RGBA32}, {CVECOL_RGBA32, CVECOL_ARGB32}, {CVECOL_ABGR32, CVECOL_ARGB32},
        {CVECOL_RGB24, CVECOL_ARGB32}, {CVECOL_BGR24, CVECOL_ARGB32}, {CVECOL_RGB24, CVECOL_BGR24},
        {CVECOL_BGR24, CVECOL_RGB24},
    };
    for (const auto& pair : kPairs) {
        SCOPED_TRACE(std::string(CvColorSpaceName(pair.from)) + " to " + CvColorSpaceName(pair.to));
        const int fromBytes = CvColorBytesPerPixel(pair.from), toBytes = CvColorBytesPerPixel(pair.to);
        const int n = static_cast<int>(bytes.size()) / fromBytes;
        const Bytes direct = Convert(pair.from, bytes, pair.to, n);
        Bytes generic(direct.size());
        for (int i = 0; i < n; ++i) {
            double r, g, b, a, z;
            CvSplitPixel(pair.from, &bytes[size_t(i) * fromBytes], &r, &g, &b, &a, &z);
            CvPackPixel(pair.to, &generic[size_t(i) * toBytes], r, g, b, a, z);
        }
        EXPECT_EQ(generic, direct);
    }
}

TEST(CvConvertPixels, CopiesAndGuards) {
    const Bytes idx = {1, 2, 3};
    Bytes out(12, 0xEE);
    // INDEX8 to ARGB32 copies the three index bytes as they are and no more, so the fourth byte
    // stays 0xEE.
    EXPECT_EQ(1, CvConvertPixels(CVECOL_INDEX8, idx.data(), CVECOL_ARGB32, out.data(), 3));
    EXPECT_EQ((Bytes{1, 2, 3, 0xEE}), Bytes(out.begin(), out.begin() + 4));

    const Bytes rgb = {9, 8, 7, 6, 5, 4};
    EXPECT_EQ(rgb, Convert(CVECOL_RGB24, rgb, CVECOL_RGB24, 2));

    EXPECT_EQ(0, CvConvertPixels(CVECOL_RGB24, nullptr, CVECOL_ARGB32, out.data(), 1));
    EXPECT_EQ(0, CvConvertPixels(CVECOL_RGB24, rgb.data(), CVECOL_ARGB32, nullptr, 1));
    Bytes untouched(4, 0xEE);
    // A zero or negative count succeeds and writes nothing.
    EXPECT_EQ(1, CvConvertPixels(CVECOL_RGB24, rgb.data(), CVECOL_ARGB32, untouched.data(), 0));
    EXPECT_EQ(1, CvConvertPixels(CVECOL_RGB24, rgb.data(), CVECOL_ARGB32, untouched.data(), -3));
    EXPECT_EQ(Bytes(4, 0xEE), untouched);
}

TEST(CvConvertPixels, UnknownSourceGivesOpaqueBlack) {
    AssertLog log;
    const Bytes src = {1, 2, 3, 4};
    // Code 101 is not a known space. Each pixel becomes blue, green and red 0 with alpha 0xFF, and
    // the split failure is reported.
    EXPECT_EQ((Bytes{0, 0, 0, 0xFF, 0, 0, 0, 0xFF}), Convert(static_cast<CvEColorSpace>(101), src, CVECOL_ARGB32, 2));
    EXPECT_FALSE(log.Messages().empty());
    EXPECT_EQ("Source/CvCore/CvColor: Can't split Colspace", log.Messages().front());
}

TEST(CvConvertPixels, GenericPairsThroughChannelModel) {
    // RGB48 scales 32896 to 128. The first of the two 2INT8 bytes becomes green and the second
    // blue. BGRAZZ's last two bytes are dropped in ARGB64. A white INT8 of 255 becomes 4095 in
    // INT12.
    const ConvertCase kCases[] = {
        {"RGB24 to BGR24", CVECOL_RGB24, {1, 2, 3}, CVECOL_BGR24, {3, 2, 1}},
        {"ARGB32 to RGBA32", CVECOL_ARGB32, {0x20, 0x40, 0xFF, 0x80}, CVECOL_RGBA32, {0x80, 0x20, 0x40, 0xFF}},
        {"RGB24 to ARGB32 is opaque", CVECOL_RGB24, {1, 2, 3}, CVECOL_ARGB32, {3, 2, 1, 0xFF}},
        {"INT8 grey to RGB24", CVECOL_INT8, {200}, CVECOL_RGB24, {200, 200, 200}},
        {"RGB48 to RGB24", CVECOL_RGB48, Int16Bytes({65535, 0, 32896}), CVECOL_RGB24, {255, 0, 128}},
        {"2INT8 to ARGB32 carries green and blue", CVECOL_2INT8, {10, 20}, CVECOL_ARGB32, {20, 10, 0, 0xFF}},
        {"BGRAZZ to ARGB64 drops z", CVECOL_BGRAZZ, {0, 0, 255, 255, 0x34, 0x12}, CVECOL_ARGB64,
         Int16Bytes({65535, 65535, 0, 0})},
        {"INT16 grey to INT8", CVECOL_INT16, Int16Bytes({65535}), CVECOL_INT8, {255}},
        {"INT8 white to INT12", CVECOL_INT8, {255}, CVECOL_INT12, Int16Bytes({4095})},
    };
    ExpectConversions(kCases);
}

TEST(CvConvertPixels, ArgbToBgrazzIsFatal) {
    const Bytes src(4, 0);
    Bytes dst(6);
    std::string message;
    // CvInterceptFatalError returns 0 in place of the call and hands back the fatal message.
    EXPECT_EQ(0, CvInterceptFatalError(
                     [&] { return CvConvertPixels(CVECOL_ARGB32, src.data(), CVECOL_BGRAZZ, dst.data(), 1); },
                     &message));
    EXPECT_EQ("This can't possibly work!\n", message);
}

TEST(CvPackPixel, PackThenSplitRoundTrips) {
    const CvEColorSpace kCodes[] = {CVECOL_ARGB32,   CVECOL_RGBA32,  CVECOL_ABGR32, CVECOL_RGB24,
                                    CVECOL_BGR24,    CVECOL_RGB48,   CVECOL_ARGB64, CVECOL_BGRAZZ,
                                    CVECOL_3FLOAT32, CVECOL_4FLOAT32};
    const double r = 0.2, g = 0.4, b = 0.6, a = 0.8, z = 0.3;
    for (CvEColorSpace code : kCodes) {
        SCOPED_TRACE(CvColorSpaceName(code));
        uint8_t pixel[16] = {};
        ASSERT_EQ(1, CvPackPixel(code, pixel, r, g, b, a, z));
        double rr, gg, bb, aa, zz;
        ASSERT_EQ(1, CvSplitPixel(code, pixel, &rr, &gg, &bb, &aa, &zz));
        // Each colour survives within one 8-bit step. Codes without alpha give alpha 1, and only
        // BGRAZZ carries z, within one 16-bit step.
        const double step = 1.0 / 255.0;
        EXPECT_NEAR(r, rr, step);
        EXPECT_NEAR(g, gg, step);
        EXPECT_NEAR(b, bb, step);
        const bool has_alpha = code != CVECOL_RGB24 && code != CVECOL_BGR24 && code != CVECOL_RGB48 &&
                               code != CVECOL_3FLOAT32;
        EXPECT_NEAR(has_alpha ? a : 1.0, aa, step);
        EXPECT_NEAR(code == CVECOL_BGRAZZ ? z : 0.0, zz, 1.0 / 65535.0);
    }
}

TEST(CvPackPixel, GreyCodes) {
    uint8_t p[4] = {};
    CvPackPixel(CVECOL_INT8, p, 0.5, 0.5, 0.5, 1, 0);
    // 0.5 times 255 is 127.5, which truncates to 127.
    EXPECT_EQ(127, p[0]);
    CvPackPixel(CVECOL_INT12, p, -20, -20, -20, 1, 0);  // clamped to the signed range
    EXPECT_EQ(-32768, static_cast<int16_t>(p[0] | (p[1] << 8)));
    CvPackPixel(CVECOL_FLOAT32, p, 0.3, 0.6, 0.9, 1, 0);
    float f;
    std::memcpy(&f, p, 4);
    // FLOAT32 keeps only the green channel.
    EXPECT_FLOAT_EQ(0.6f, f);
    double r, g, b, a;
    // INT12 splits with a scale of 4095, so -4095 gives -1.0 in each colour, with alpha 1.0.
    CvSplitPixel(CVECOL_INT12, Int16Bytes({-4095}).data(), &r, &g, &b, &a, nullptr);
    EXPECT_DOUBLE_EQ(-1.0, r);
    EXPECT_DOUBLE_EQ(-1.0, b);
    EXPECT_DOUBLE_EQ(1.0, a);
}

TEST(CvPackPixel, CodesWithoutRulesReportAndLeaveDefaults) {
    AssertLog log;
    uint8_t p[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(1, CvPackPixel(CVECOL_INDEX8, p, 1, 1, 1, 1, 0));
    EXPECT_EQ(0xAA, p[0]);
    double r = 5, g = 5, b = 5, a = 5, z = 5;
    EXPECT_EQ(1, CvSplitPixel(CVECOL_RGB16, p, &r, &g, &b, &a, &z));
    EXPECT_EQ(0.0, r);
    EXPECT_EQ(0.0, g);
    EXPECT_EQ(0.0, b);
    EXPECT_EQ(1.0, a);
    EXPECT_EQ(0.0, z);
    // Each missing rule reports once, the pack before the split. The split leaves black, opaque
    // and z 0.
    ASSERT_EQ(2u, log.Messages().size());
    EXPECT_EQ("Source/CvCore/CvColor: Can't pack Colspace", log.Messages()[0]);
    EXPECT_EQ("Source/CvCore/CvColor: Can't split Colspace", log.Messages()[1]);
}

TEST(CvPackPixel, TwoInt12PacksButNeverSplits) {
    uint8_t p[4] = {};
    CvPackPixel(CVECOL_2INT12, p, 0.9, 1.0, 0.5, 1, 0);
    // Green 1.0 gives 4095 (0x0FFF) and blue 0.5 truncates to 2047 (0x07FF). Red is not stored.
    EXPECT_EQ((Bytes{0xFF, 0x0F, 0xFF, 0x07}), Bytes(p, p + 4));
    std::string message = "unset";
    EXPECT_EQ(0, CvInterceptFatalError([&] { return CvSplitPixel(CVECOL_2INT12, p, nullptr, nullptr, nullptr, nullptr, nullptr); },
                                       &message));
    EXPECT_NE("unset", message);
}

TEST(CvColorSpace, NamesAndSizes) {
    const struct {
        int code;
        const char* name;
        int bytes;
    } kCases[] = {
        {100, "CVECOL_ARGB32", 4}, {120, "CVECOL_INT8", 1},     {142, "CVECOL_BGRAZZ", 6},
        {162, "CVECOL_5FLOAT32", 20}, {182, "CVECOL_RGB24", 3}, {187, "CVECOL_ARGB64", 8},
        {191, "CVECOL_INDEX16", 2}, {101, "Unknown", 0},        {0, "Unknown", 0},
        {-1, "Unknown", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(c.name, CvColorSpaceName(static_cast<CvEColorSpace>(c.code)));
        EXPECT_EQ(c.bytes, CvColorBytesPerPixel(static_cast<CvEColorSpace>(c.code)));
    }
}

TEST(CvPackARGB32, PackAndUnpack) {
    EXPECT_EQ(0x80FF4020u, CvPackARGB32Ints(0xFF, 0x40, 0x20, 0x80));
    // Each component is clamped to 0..255: red 300 gives 0xFF, while green -4 and alpha -1 give 0.
    // The double version truncates, so red 0.5 gives 0x7F.
    EXPECT_EQ(0x00FF0000u, CvPackARGB32Ints(300, -4, 0, -1));
    EXPECT_EQ(0xFF7F00FFu, CvPackARGB32(0.5, -1.0, 2.0, 1.0));
    int r, g, b, a;
    EXPECT_EQ(1, CvUnpackARGB32Ints(0x80FF4020u, &r, &g, &b, &a));
    EXPECT_EQ(0xFF, r);
    EXPECT_EQ(0x40, g);
    EXPECT_EQ(0x20, b);
    EXPECT_EQ(0x80, a);
    uint8_t rb, gb, bb;
    // A null alpha output is accepted.
    EXPECT_EQ(1, CvUnpackARGB32Bytes(0x80FF4020u, &rb, &gb, &bb, nullptr));
    EXPECT_EQ(0x20, bb);
    double rd, gd, bd, ad;
    EXPECT_EQ(1, CvUnpackARGB32Doubles(0x80FF4020u, &rd, &gd, &bd, &ad));
    EXPECT_DOUBLE_EQ(1.0, rd);
    // The doubles are the bytes divided by 255, so alpha 0x80 gives 128/255.
    EXPECT_DOUBLE_EQ(128 / 255.0, ad);
}
