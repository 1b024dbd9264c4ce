/*
 * Builds per-colour-space tables of texel readers over an ImageSource. Each table entry
 * instantiates a template with the code's bytes per pixel, an output type and a small per-code
 * read function. Fetch reads one clamped texel, and Span fills a line along a wrapping SpanWalk.
 * Lookup returns the first entry that matches a code, and ImageSourceSamplers gathers one result
 * of each kind into a CvSamplerTable.
 */
#include "ImageSource.h"

#include "CvCommon.h"
#include "CvPalette.h"
#include "HLine.h"
#include "Pixel_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Luminance reads, one per code; same shape as the ARGB reads so one template walks them all.
static double LumARGB32(const uint8_t* p, const CvPalette*) { return (p[0] + p[1] + p[2]) / 765.0; }
static double LumGrey8(const uint8_t* p, const CvPalette*) { return p[0] / 255.0; }
// Twelve-bit samples sit in a 16-bit word, and 4095 maps to 1.0.
static double LumInt12(const uint8_t* p, const CvPalette*) { return CvLoadU16(p) / 4095.0; }
static double LumInt16(const uint8_t* p, const CvPalette*) { return CvLoadU16(p) / 65535.0; }
static double LumFloat(const uint8_t* p, const CvPalette*) {
    float f;
    std::memcpy(&f, p, 4);
    // The float is returned as stored, with no scaling or clamping.
    return f;
}
static double LumRGBFloat(const uint8_t* p, const CvPalette*) {
    float c[3];
    std::memcpy(c, p, 12);
    // Takes the mean of the three channels, summed in double.
    return (static_cast<double>(c[0]) + c[1] + c[2]) / 3.0;
}
static double LumBytes3(const uint8_t* p, const CvPalette*) { return (p[0] + p[1] + p[2]) / 765.0; }

// The byte sum of 0..765 is multiplied by 257 and divided by 3, so white gives 765 x 257 / 3 =
// 65535.
static int Lum16ARGB32(const uint8_t* p, const CvPalette*) { return (p[0] + p[1] + p[2]) * 257 / 3; }
static int Lum16Grey8(const uint8_t* p, const CvPalette*) { return p[0] * 257; }
static int Lum16Bytes3(const uint8_t* p, const CvPalette*) { return (p[0] + p[1] + p[2]) * 256 / 3; }

// Returns the stored 16-bit word unchanged for the native INT12 span.
static uint16_t NativeInt12(const uint8_t* p, const CvPalette*) { return CvLoadU16(p); }

template <double (*Read)(const uint8_t*, const CvPalette*)>
static float AsFloat(const uint8_t* p, const CvPalette* palette) {
    // Narrows a double luminance read to float, so the luminance spans write 4-byte pixels.
    return static_cast<float>(Read(p, palette));
}

template <int Bpp, class Out, Out (*Read)(const uint8_t*, const CvPalette*)>
static Out Fetch(const ImageSource* s, int x, int y) {
    // A missing or empty source reads as a value-initialised Out, which is 0.
    if (!s || !s->pixels || s->width < 1 || s->height < 1)
        return Out{};
    // Example: with width 10, x = -3 reads column 0 and x = 12 reads column 9.
    x = std::clamp(x, 0, s->width - 1);
    y = std::clamp(y, 0, s->height - 1);
    // rowBytes is the step between rows, and Bpp is the step between columns within a row.
    const uint8_t* texel = s->pixels + static_cast<size_t>(y) * static_cast<size_t>(s->rowBytes) +
                           static_cast<size_t>(x) * Bpp;
    return Read(texel, s->palette);
}

// Straight walk through texture space in 16.16 fixed point. Positions are wrapped into [0, 1) and
// steps into [-1, 0), so every step moves backwards by at most one whole width and one add of the
// width puts a negative position back inside. Wrapping is exact only up to rounding: a position can
// land on exactly 1.0, so the texel index is clamped after the shift. 64-bit positions keep
// 65536 x width from overflowing on wide images.
class SpanWalk {
public:
    SpanWalk(const ImageSource& s, double u, double v, double du, double dv)
        : w_(s.width), h_(s.height), wFix_(int64_t{s.width} << 16), hFix_(int64_t{s.height} << 16) {
        u = CvWrapValue(Finite(u), 0.0, 1.0);
        v = CvWrapValue(Finite(v), 0.0, 1.0);
        // A forward step is wrapped into a backward one that lands on the same texel. With width
        // 100, du = 0.01 becomes -0.99.
        du = CvWrapValue(Finite(du), -1.0, 0.0);
        dv = CvWrapValue(Finite(dv), -1.0, 0.0);
        // Positions are floored into 16.16 fixed point, while steps are rounded to nearest.
        // Example: with width 100, u = 0.5 gives x_ = 50 x 65536 = 3276800, which is column 50.
        x_ = static_cast<int64_t>(std::floor(65536.0 * u * w_));
        y_ = static_cast<int64_t>(std::floor(65536.0 * v * h_));
        dx_ = static_cast<int64_t>(std::floor(65536.0 * w_ * du + 0.5));
        dy_ = static_cast<int64_t>(std::floor(65536.0 * h_ * dv + 0.5));
    }

    int Column() const { return static_cast<int>(std::clamp<int64_t>(x_ >> 16, 0, w_ - 1)); }
    int Row() const { return static_cast<int>(std::clamp<int64_t>(y_ >> 16, 0, h_ - 1)); }

    void Step() {
        x_ += dx_;
        // Continuing the example, dx_ = -6488064 takes x_ to -3211264. Adding wFix_ = 6553600
        // gives 3342336, which is column 51, one column forward.
        if (x_ < 0)
            x_ += wFix_;
        y_ += dy_;
        if (y_ < 0)
            y_ += hFix_;
    }

private:
    // NaN and infinite inputs become 0 before they are wrapped.
    static double Finite(double d) { return std::isfinite(d) ? d : 0.0; }

    int64_t w_, h_, wFix_, hFix_;
    int64_t x_ = 0, y_ = 0, dx_ = 0, dy_ = 0;
};

template <int Bpp, class Out, Out (*Read)(const uint8_t*, const CvPalette*)>
static void Span(const ImageSource* s, HLine* line, double u, double v, double du, double dv) {
    if (!s || !line || !s->pixels || s->width < 1 || s->height < 1)
        return;
    // Each pixel write is sizeof(Out) bytes, so the line must have exactly that pixel size; if it
    // does not, nothing is written.
    if (line->GetBytesPerPixel() != static_cast<int>(sizeof(Out)) || !line->GetPixelData())
        return;
    uint8_t* out = line->GetPixelData();
    const int n = line->GetLength();
    SpanWalk walk(*s, u, v, du, dv);
    for (int i = 0; i < n; ++i) {
        // Row and column come from the walk's clamped indices, so a position that rounds onto 1.0
        // still reads inside the image.
        const uint8_t* texel = s->pixels + static_cast<size_t>(walk.Row()) * static_cast<size_t>(s->rowBytes) +
                               static_cast<size_t>(walk.Column()) * Bpp;
        const Out value = Read(texel, s->palette);
        // memcpy writes the value without needing the output pixel to be aligned for Out.
        std::memcpy(out + static_cast<size_t>(i) * sizeof(Out), &value, sizeof(Out));
        walk.Step();
    }
}

// Per-kind tables: a code that is not listed has no function of that kind.
template <class Fn>
struct CodeEntry {
    CvEColorSpace code;
    Fn fn;
};

template <class Fn, size_t N>
static Fn Lookup(const CodeEntry<Fn> (&table)[N], CvEColorSpace code) {
    // Scans the table in order, and the first entry with a matching code wins.
    for (const CodeEntry<Fn>& e : table)
        if (e.code == code)
            return e.fn;
    return nullptr;
}

// BGRAZZ pixels are 6 bytes wide; the fetch reads the first 4 as an ARGB32 word and skips the two
// z bytes. INDEX8 reads through the source's palette when one is set, and otherwise returns the
// index itself as the word.
static constexpr CodeEntry<CvFetchARGBFn> kFetchARGB[] = {
    {CVECOL_ARGB32, Fetch<4, uint32_t, CvReadARGB32>},
    {CVECOL_INT8, Fetch<1, uint32_t, CvReadGrey8>},
    {CVECOL_2INT8, Fetch<2, uint32_t, CvReadTwo8>},
    {CVECOL_BGRAZZ, Fetch<6, uint32_t, CvReadARGB32>},
    {CVECOL_RGB24, Fetch<3, uint32_t, CvReadRGB24>},
    {CVECOL_BGR24, Fetch<3, uint32_t, CvReadBGR24>},
    {CVECOL_INDEX8, Fetch<1, uint32_t, CvReadIndex8>},
};

static constexpr CodeEntry<CvFetchLuminanceFn> kFetchLuminance[] = {
    {CVECOL_ARGB32, Fetch<4, double, LumARGB32>},
    {CVECOL_INT8, Fetch<1, double, LumGrey8>},
    {CVECOL_INT12, Fetch<2, double, LumInt12>},
    {CVECOL_INT16, Fetch<2, double, LumInt16>},
    {CVECOL_FLOAT32, Fetch<4, double, LumFloat>},
    {CVECOL_3FLOAT32, Fetch<12, double, LumRGBFloat>},
    {CVECOL_RGB24, Fetch<3, double, LumBytes3>},
    {CVECOL_BGR24, Fetch<3, double, LumBytes3>},
};

static constexpr CodeEntry<CvFetchLuminance16Fn> kFetchLuminance16[] = {
    {CVECOL_ARGB32, Fetch<4, int, Lum16ARGB32>},
    {CVECOL_INT8, Fetch<1, int, Lum16Grey8>},
    {CVECOL_RGB24, Fetch<3, int, Lum16Bytes3>},
    {CVECOL_BGR24, Fetch<3, int, Lum16Bytes3>},
};

// Only INT12 has a native span, which copies each 16-bit sample straight into 2-byte line pixels.
static constexpr CodeEntry<CvSpanFn> kSpanNative[] = {
    {CVECOL_INT12, Span<2, uint16_t, NativeInt12>},
};

// Luminance spans write float pixels, 4 bytes each.
static constexpr CodeEntry<CvSpanFn> kSpanLuminance[] = {
    {CVECOL_ARGB32, Span<4, float, AsFloat<LumARGB32>>},
    {CVECOL_INT8, Span<1, float, AsFloat<LumGrey8>>},
    {CVECOL_FLOAT32, Span<4, float, AsFloat<LumFloat>>},
    {CVECOL_3FLOAT32, Span<12, float, AsFloat<LumRGBFloat>>},
};

static constexpr CodeEntry<CvSpanFn> kSpanARGB[] = {
    {CVECOL_ARGB32, Span<4, uint32_t, CvReadARGB32>},
    {CVECOL_INT8, Span<1, uint32_t, CvReadGrey8>},
    {CVECOL_RGB24, Span<3, uint32_t, CvReadRGB24>},
    {CVECOL_BGR24, Span<3, uint32_t, CvReadBGR24>},
};

CvFetchARGBFn ImageSourceFetchARGB(CvEColorSpace code) { return Lookup(kFetchARGB, code); }
CvFetchLuminanceFn ImageSourceFetchLuminance(CvEColorSpace code) { return Lookup(kFetchLuminance, code); }
CvFetchLuminance16Fn ImageSourceFetchLuminance16(CvEColorSpace code) { return Lookup(kFetchLuminance16, code); }
CvSpanFn ImageSourceSpanNative(CvEColorSpace code) { return Lookup(kSpanNative, code); }
CvSpanFn ImageSourceSpanLuminance(CvEColorSpace code) { return Lookup(kSpanLuminance, code); }
CvSpanFn ImageSourceSpanARGB(CvEColorSpace code) { return Lookup(kSpanARGB, code); }

CvSamplerTable ImageSourceSamplers(CvEColorSpace code) {
    // Each kind is looked up on its own, and the reserved slots keep their null defaults.
    CvSamplerTable t;
    t.fetchARGB = ImageSourceFetchARGB(code);
    t.fetchLuminance = ImageSourceFetchLuminance(code);
    t.fetchLuminance16 = ImageSourceFetchLuminance16(code);
    t.spanNative = ImageSourceSpanNative(code);
    t.spanLuminance = ImageSourceSpanLuminance(code);
    t.spanARGB = ImageSourceSpanARGB(code);
    return t;
}
