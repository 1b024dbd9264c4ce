// The rasteriser on tiny targets: which pixels a fill covers, the depth rule, the pixel formulas of
// the plain, textured and blended fills, texture-coordinate shifts, lines, fog and texture
// correction by subdivision.
#include "ox_raster.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "ox_material.h"
#include "ox_pictures.h"
#include "ox_raster_internal.h"
#include "ox_scene.h"

namespace {

// Deleter for PicturePtr: it gives back the one reference the pointer owns and ignores null.
struct PictureRelease {
    void operator()(TPicture* p) const {
        if (p)
            p->Release();
    }
};
using PicturePtr = std::unique_ptr<TPicture, PictureRelease>;

// A frame of its own loaded into the raster state.
class Target {
public:
    // OxRaster is global, so building a Target makes it the frame every fill draws into, and
    // destroying any Target clears that state. The colour rows take their byte width from
    // OxDibRowBytes for 24 bits. Every depth starts at 0x7FFFFFFF, which Drawn reads as untouched.
    Target(int w, int h) : w_(w), h_(h), stride_(static_cast<int>(OxDibRowBytes(w, 24))),
                           colour_(static_cast<size_t>(stride_) * h), depth_(static_cast<size_t>(w) * h, 0x7FFFFFFF) {
        OxRaster = OxRasterFrame(colour_.data(), depth_.data(), w, h);
    }
    ~Target() { OxRaster = {}; }
    // Red, green, blue of pixel (x, y from the top).
    std::array<int, 3> At(int x, int y) const {
        // Colour rows are stored bottom-up, so y from the top is row h - 1 - y. Each pixel holds
        // blue, green, red, which is why the bytes are read back in reverse.
        const uint8_t* p = colour_.data() + static_cast<size_t>(h_ - 1 - y) * stride_ + 3 * x;
        return {p[2], p[1], p[0]};
    }
    // Depth is indexed top-down, row by row, unlike the colour rows.
    int32_t Depth(int x, int y) const { return depth_[static_cast<size_t>(y) * w_ + x]; }
    // A pixel counts as drawn if its depth changed or its colour is not black. A black fill that
    // wrote depth still counts; a blend that left both alone does not.
    std::set<std::pair<int, int>> Drawn() const {
        std::set<std::pair<int, int>> drawn;
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                if (Depth(x, y) != 0x7FFFFFFF || At(x, y) != std::array<int, 3>{0, 0, 0})
                    drawn.insert({x, y});
        return drawn;
    }
    void Clear() {
        std::fill(colour_.begin(), colour_.end(), 0);
        std::fill(depth_.begin(), depth_.end(), 0x7FFFFFFF);
    }
    // FNV-1a over the colour and depth bytes.
    uint64_t Hash() const {
        // The 64-bit FNV-1a offset basis and prime. Colour bytes are hashed first, padding
        // included, then the depth values' raw bytes, so any change to either changes the
        // checksum.
        uint64_t h = 14695981039346656037ull;
        auto add = [&h](const uint8_t* p, size_t n) {
            for (size_t i = 0; i < n; ++i)
                h = (h ^ p[i]) * 1099511628211ull;
        };
        add(colour_.data(), colour_.size());
        add(reinterpret_cast<const uint8_t*>(depth_.data()), depth_.size() * sizeof(int32_t));
        return h;
    }

private:
    int w_, h_, stride_;
    std::vector<uint8_t> colour_;
    std::vector<int32_t> depth_;
};

// A vertex at pixel (x, y) (fractions allowed), depth z, light colour, texture coordinates.
ox_CLIPVERTEX V(float x, float y, float z = 1000, uint8_t r = 255, uint8_t g = 255, uint8_t b = 255, float s = 0,
                float t = 0) {
    ox_CLIPVERTEX v = {};
    // Screen positions are fixed point with 8 fraction bits: V(3.5, …) stores x = 896. Depth z is
    // stored as given.
    v.x = x * 256;
    v.y = y * 256;
    v.z = z;
    v.r = r, v.g = g, v.b = b;
    v.s = s, v.t = t;
    return v;
}

// The vertices are taken by value, so the pointers in list point at this call's copies for the
// whole fill. vertexList is cleared afterwards so the global never points at freed storage.
int Fill(std::vector<ox_CLIPVERTEX> vs, int flags, bool textured = false) {
    std::vector<ox_CLIPVERTEX*> list;
    for (auto& v : vs)
        list.push_back(&v);
    OxRaster.vertexList = list.data();
    const int r = textured ? RasterFillTexturedPolygon(static_cast<int>(vs.size()), flags)
                           : RasterFillPolygon(static_cast<int>(vs.size()), flags);
    OxRaster.vertexList = nullptr;
    return r;
}

TEST(Raster, CoverageOfRowsAndSharedEdges) {
    Target target(16, 16);
    // Every corner lies between y 3.2 and 3.9, so no whole-number row boundary is crossed. The
    // fill answers 0 and touches nothing.
    EXPECT_EQ(Fill({V(2, 3.2f), V(12, 3.5f), V(6, 3.9f)}, 0), 0);
    EXPECT_TRUE(target.Drawn().empty()) << "a triangle within one pixel row";

    // From y 3.5 to 4.5 one boundary (y = 4) is crossed, and only row 3 gets pixels.
    Fill({V(2, 3.5f), V(12, 4.5f), V(2, 4.5f)}, 0);
    std::set<int> rows;
    for (const auto& p : target.Drawn())
        rows.insert(p.second);
    EXPECT_EQ(rows, std::set<int>{3}) << "one row boundary crossed: one row";

    // A square split along its diagonal: the halves meet without a gap, and on the shared edge
    // the first one keeps its pixels (equal depth does not pass).
    const auto first = [] { return std::vector<ox_CLIPVERTEX>{V(1, 1, 500, 255, 0, 0), V(13, 1, 500, 255, 0, 0), V(13, 13, 500, 255, 0, 0)}; };
    const auto second = [] { return std::vector<ox_CLIPVERTEX>{V(1, 1, 500, 0, 0, 255), V(13, 13, 500, 0, 0, 255), V(1, 13, 500, 0, 0, 255)}; };
    // Each half's coverage is first measured alone on a cleared frame; then both are drawn into
    // one frame, first red, then blue.
    target.Clear();
    Fill(first(), 0);
    const auto a = target.Drawn();
    target.Clear();
    Fill(second(), 0);
    const auto b = target.Drawn();
    target.Clear();
    Fill(first(), 0);
    Fill(second(), 0);
    // Every pixel inside the square belongs to at least one half, so the diagonal leaves no gap.
    for (int y = 1; y < 13; ++y)
        for (int x = 1; x <= 13; ++x)
            EXPECT_TRUE(a.count({x, y}) || b.count({x, y})) << "gap at " << x << "," << y;
    int shared = 0;
    for (const auto& p : a)
        if (b.count(p)) {
            ++shared;
            // On the frame holding both halves, a pixel both would cover is still red, because
            // blue's equal depth fails the test.
            EXPECT_EQ(target.At(p.first, p.second)[0], 255);
        }
    // Without at least one shared pixel the check above would pass vacuously.
    EXPECT_GT(shared, 0);
}

TEST(Raster, DepthRuleAndBlending) {
    Target target(16, 16);
    const std::vector<ox_CLIPVERTEX> square = {V(2, 2, 100), V(10, 2, 100), V(10, 10, 100), V(2, 10, 100)};
    OxRaster.flatColour[0] = 200;
    // Red 200, then red 50 on the same square at the same depth 100. The second fill is rejected,
    // and both colour and depth keep the first fill's values.
    Fill(square, kOxFillFlat);
    OxRaster.flatColour[0] = 50;
    Fill(square, kOxFillFlat);
    EXPECT_EQ(target.At(5, 5)[0], 200) << "equal depth does not pass";
    EXPECT_EQ(target.Depth(5, 5), 100);

    target.Clear();
    // Alpha 128 over black: 255 × 128 / 256 = 127 in red, and the depth buffer keeps its untouched
    // value.
    OxRaster.alphaLevel = 128;
    OxRaster.flatColour[0] = 255;
    Fill(square, kOxFillFlat | kOxFillBlend);
    EXPECT_EQ(target.At(5, 5)[0], 255 * 128 / 256);
    EXPECT_EQ(target.Depth(5, 5), 0x7FFFFFFF) << "blended fills write no depth";

    // An empty vertex list answers 0.
    EXPECT_EQ(Fill({}, 0), 0);
    // A nine-corner zigzag is also refused with 0; RandomPolygon stays within 3 to 8 corners.
    std::vector<ox_CLIPVERTEX> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back(V(2 + i, 2 + (i % 2) * 8));
    EXPECT_EQ(Fill(nine, 0), 0);
}

TEST(Raster, GouraudStepsTheColoursAcrossTheSpan) {
    Target target(16, 16);
    // Black along the left edge and red 255 along the right, so red must rise across each row:
    // under 40 at x 1, over 215 at x 14, and lower at x 5 than at x 9.
    Fill({V(0, 0, 10, 0, 0, 0), V(16, 0, 10, 255, 0, 0), V(16, 16, 10, 255, 0, 0), V(0, 16, 10, 0, 0, 0)}, 0);
    EXPECT_LT(target.At(1, 5)[0], 40);
    EXPECT_GT(target.At(14, 5)[0], 215);
    EXPECT_LT(target.At(5, 5)[0], target.At(9, 5)[0]);
}

// A material whose channel 0 holds the picture (identity texture transform).
struct Textured {
    // The scene owns the material. The picture pointer goes into property 0x4000 + 11,
    // OnChanged(0) is called, and only then is the material selected into the raster state.
    explicit Textured(TPicture* picture) : scene(ox_SCENE::Create()), material(scene->CreateMaterial()) {
        material->SetProperty(0x4000 + 11, reinterpret_cast<intptr_t>(picture));
        material->OnChanged(0);
        SelectTexture(material, 0);
    }
    // The texture is deselected before the scene is released, so the raster state is not left
    // holding a material whose scene is gone.
    ~Textured() {
        SelectTexture(nullptr, 0);
        scene->Release();
    }
    ox_SCENE* scene;
    MATERIAL3D* material;
};

// A 4 × 4 picture with every texel set to the given bytes (blue, green, red order for 24 bits).
// EXPECT is used rather than ASSERT because the function returns a value.
PicturePtr Solid(int bits, const uint8_t* texel) {
    PicturePtr p(OxNewPicture());
    EXPECT_EQ(p->Create(bits, 4, 4), 1);
    const int bytes = bits / 8;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            std::memcpy(p->GetRow(y) + bytes * x, texel, static_cast<size_t>(bytes));
    return p;
}

std::vector<ox_CLIPVERTEX> TexturedSquare(uint8_t light) {
    return {V(2, 2, 100, light, light, light, 0.1f, -0.1f), V(10, 2, 100, light, light, light, 0.9f, -0.1f),
            V(10, 10, 100, light, light, light, 0.9f, -0.9f), V(2, 10, 100, light, light, light, 0.1f, -0.9f)};
}

TEST(Raster, TexturedPixelRules) {
    Target target(16, 16);
    const uint8_t bgr[3] = {40, 100, 200};
    auto rgb = Solid(24, bgr);
    {
        Textured t(rgb.get());
        ASSERT_EQ(OxRaster.texelBytes, 3);
        // Light 128 leaves the texel as it is (blue, green, red 40, 100, 200 reads back as 200,
        // 100, 40). Light 255 fits texel × light / 128, truncated and capped at 255: 100 → 199, 40
        // → 79, 200 → 255.
        const struct { uint8_t light; std::array<int, 3> expected; } kLights[] = {
            {128, {200, 100, 40}}, {255, {255, 199, 79}}};
        for (const auto& c : kLights) {
            target.Clear();
            EXPECT_EQ(Fill(TexturedSquare(c.light), 0, true), 1);
            EXPECT_EQ(target.At(5, 5), c.expected) << int{c.light};
        }
    }
    // An 8-bit texel indexes the palette.
    PicturePtr indexed(OxNewPicture());
    ASSERT_EQ(indexed->Create(8, 4, 4), 1);
    indexed->SetGrayPalette();
    // Every texel is index 77, and the gray palette maps it to 77 in all three channels at light
    // 128.
    for (int y = 0; y < 4; ++y)
        std::memset(indexed->GetRow(y), 77, 4);
    {
        Textured t(indexed.get());
        target.Clear();
        Fill(TexturedSquare(128), 0, true);
        EXPECT_EQ(target.At(5, 5), (std::array<int, 3>{77, 77, 77}));
    }
    // A 32-bit texel with alpha 0: a blended fill leaves pixel and depth, an opaque one ignores it.
    const uint8_t clear[4] = {10, 20, 30, 0};
    auto rgba = Solid(32, clear);
    {
        Textured t(rgba.get());
        target.Clear();
        OxRaster.alphaLevel = 255;
        // Alpha 0 in the texel outweighs the full alpha level: the blended fill writes neither
        // colour nor depth, so nothing counts as drawn.
        Fill(TexturedSquare(255), kOxFillFlat | kOxFillBlend, true);
        EXPECT_TRUE(target.Drawn().empty());
        OxRaster.flatColour[0] = OxRaster.flatColour[1] = OxRaster.flatColour[2] = 128;
        // The opaque flat fill with flat colour 128 shows the texel unchanged (blue, green, red
        // 10, 20, 30 → 30, 20, 10) and writes depth 100, ignoring the zero alpha.
        Fill(TexturedSquare(128), kOxFillFlat, true);
        EXPECT_EQ(target.At(5, 5), (std::array<int, 3>{30, 20, 10}));
        EXPECT_EQ(target.Depth(5, 5), 100);
    }
}

TEST(Raster, TextureCoordinatesAreShiftedIntoTheFirstTile) {
    Target target(16, 16);
    const uint8_t bgr[3] = {1, 2, 3};
    auto picture = Solid(24, bgr);
    Textured t(picture.get());
    OxRaster.textureOwner = nullptr;  // without an owner: u = s and v = -t; the texture stays selected
    const struct {
        std::vector<std::pair<float, float>> uv;
        std::vector<std::pair<float, float>> shifted;
    } kCases[] = {
        {{{1.25f, 1.75f}, {2.25f, 1.75f}, {1.25f, 2.75f}}, {{0.25f, 0.75f}, {1.25f, 0.75f}, {0.25f, 1.75f}}},
        {{{-0.25f, 0.5f}, {0.75f, 0.5f}, {0.25f, 0.9f}}, {{0.75f, 0.5f}, {1.75f, 0.5f}, {1.25f, 0.9f}}},
        {{{-1.0f, 0.5f}, {-0.5f, 0.5f}, {-0.5f, 0.9f}}, {{1.0f, 0.5f}, {1.5f, 0.5f}, {1.5f, 0.9f}}},
    };
    for (const auto& c : kCases) {
        std::vector<ox_CLIPVERTEX> vs = {V(2, 2), V(10, 2), V(2, 10)};
        std::vector<ox_CLIPVERTEX*> list;
        for (size_t i = 0; i < vs.size(); ++i) {
            vs[i].s = c.uv[i].first;
            // t is stored negated, since without an owner v = -t.
            vs[i].t = -c.uv[i].second;
            list.push_back(&vs[i]);
        }
        OxRaster.vertexList = list.data();
        RasterFillTexturedPolygon(3, 0);
        for (size_t i = 0; i < vs.size(); ++i) {
            // RasterFillTexturedPolygon writes each corner's shifted u, v back into fill[0] and
            // fill[1], which is what is compared here.
            EXPECT_FLOAT_EQ(vs[i].fill[0], c.shifted[i].first);
            EXPECT_FLOAT_EQ(vs[i].fill[1], c.shifted[i].second);
        }
    }
    OxRaster.vertexList = nullptr;
}

TEST(Raster, LinesAndPixels) {
    Target target(16, 16);
    // Nearer draws, a little behind blends, far behind stays.
    PutPixel3D(V(5, 5, 100), RGB(0, 0, 0));
    ASSERT_EQ(target.Depth(5, 5), 100);
    // The line at depth 105 lies a little behind that pixel. At (5, 5) white blends half over
    // black (127) and the depth becomes 105, while (6, 5) with nothing in front gets full white.
    EXPECT_EQ(DrawLine3D(V(5, 5, 105), V(9, 5, 105), RGB(255, 255, 255)), 1);
    EXPECT_EQ(target.At(5, 5)[0], 127 * 255 / 255);
    EXPECT_EQ(target.Depth(5, 5), 105);
    EXPECT_EQ(target.At(6, 5)[0], 255);
    EXPECT_EQ(target.At(9, 5)[0], 0) << "the second end is not drawn";

    target.Clear();
    // A line from x -5 to 20 is clipped to the frame, and both of the frame's edge pixels in that
    // row are drawn.
    EXPECT_EQ(DrawLine3D(V(-5, 10, 100), V(20, 10, 100), RGB(255, 0, 0)), 1);
    EXPECT_EQ(target.At(0, 10)[0], 255);
    EXPECT_EQ(target.At(15, 10)[0], 255);
    // An end off screen keeps the slope: the point halfway stays on the line.
    target.Clear();
    // The slope is 0.5, so the line passes (8, 8) and meets x = 0 at y 4, leaving (0, 0) blank.
    DrawLine3D(V(-8, 0, 100), V(24, 16, 100), RGB(255, 0, 0));
    EXPECT_EQ(target.At(8, 8)[0], 255);
    EXPECT_EQ(target.At(0, 0)[0], 0);

    // Both ends fall in pixel (3, 4), so the call answers 0.
    EXPECT_EQ(DrawLine3D(V(3.2f, 4.1f), V(3.9f, 4.8f), RGB(1, 1, 1)), 0) << "both ends on one pixel";
    EXPECT_EQ(DrawLine3D(V(20, 2), V(30, 9), RGB(1, 1, 1)), 0) << "wholly outside";

    target.Clear();
    // x -0.3 and x 16 are just outside a 16-wide frame, so neither pixel is written.
    PutPixel3D(V(-0.3f, 4), RGB(9, 9, 9));
    PutPixel3D(V(16, 4), RGB(9, 9, 9));
    EXPECT_TRUE(target.Drawn().empty());
}

TEST(Raster, FacingAndLongEdges) {
    ox_CLIPVERTEX a = V(0, 0), b = V(10, 0), c = V(0, 10);
    ox_CLIPVERTEX* clockwise[3] = {&a, &b, &c};  // on screen, y down
    ox_CLIPVERTEX* counter[3] = {&a, &c, &b};
    // With y down, corners listed a, c, b face the viewer and a, b, c face away.
    EXPECT_EQ(IsFrontFacing(counter, 3), 1);
    EXPECT_EQ(IsFrontFacing(clockwise, 3), 0);
    // Corners near the ends of the int32 range: the area's sum is larger than 64 bits hold.
    ox_CLIPVERTEX far[3] = {V(-7.8e6f, -7.8e6f), V(7.8e6f, -7.8e6f), V(7.8e6f, 7.8e6f)};
    ox_CLIPVERTEX* farClockwise[3] = {&far[0], &far[1], &far[2]};
    ox_CLIPVERTEX* farCounter[3] = {&far[0], &far[2], &far[1]};
    EXPECT_EQ(IsFrontFacing(farClockwise, 3), 0);
    EXPECT_EQ(IsFrontFacing(farCounter, 3), 1);
    ox_CLIPVERTEX p = V(0, 0), q = V(60, 0), r = V(30, 10);
    ox_CLIPVERTEX* one[3] = {&p, &q, &r};
    // Edges of 60, 31.6 and 31.6 pixels give bit 0 only, for the edge p→q. Edges of 40, 28.3 and
    // 28.3 set no bit, so the long-edge limit lies above 40 and at most 60.
    EXPECT_EQ(LongEdgeMask(one), 1);
    ox_CLIPVERTEX s = V(0, 0), t = V(40, 0), u = V(20, 20);
    ox_CLIPVERTEX* small[3] = {&s, &t, &u};
    EXPECT_EQ(LongEdgeMask(small), 0);
}

TEST(Raster, DepthFogNeedsARange) {
    Target target(16, 16);
    OxRaster.flatColour[0] = 100;
    // A full-frame flat fill of red 100 at depth 900, for the fog to act on.
    Fill({V(0, 0, 900), V(16, 0, 900), V(16, 16, 900), V(0, 16, 900)}, kOxFillFlat);
    ApplyDepthFog(RGB(255, 255, 255), 200, 700);  // start 780, end 860: under 256 units
    // A fog range too short to use changes nothing.
    EXPECT_EQ(target.At(4, 4)[0], 100);
    ApplyDepthFog(RGB(255, 255, 255), 1000, 0);  // start 400, end 800: the pixels lie beyond
    // Depth 900 is past the range's end, so red becomes the full fog value 255.
    EXPECT_EQ(target.At(4, 4)[0], 255);
}

TEST(Raster, ColourHelpers) {
    uint8_t out[3];
    // Components are clamped to 0..1 and scaled by 255, truncated: 0.5 gives 127.
    ColorFromVector({-1, 0.5f, 2}, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 127);
    EXPECT_EQ(out[2], 255);
    uint8_t bytes[3] = {255, 100, 50};
    // Each byte is scaled by its factor: 255 × 0.5 gives 127, and 50 × 2 gives about 100.
    ModulateColor(bytes, {0.5f, 1, 2});
    EXPECT_EQ(bytes[0], 127);
    EXPECT_NEAR(bytes[1], 100, 1);
    EXPECT_NEAR(bytes[2], 100, 1);
}

// The reciprocal division gives what / and % give, for divisors on both sides of the table's end and
// numerators of either sign up to the largest it takes.
TEST(Raster, DivisionThroughTheReciprocalIsExact) {
    // Divisors sit on both sides of kTabled and run up to 2^62 - 1, so both the table path and the
    // path past it are tested.
    const int64_t kDivisors[] = {1, 2, 3, 7, 255, OxRasterDivisor::kTabled - 1, OxRasterDivisor::kTabled,
                                 OxRasterDivisor::kTabled + 1, 65535, int64_t{1} << 20, 2147483647, 3000000007,
                                 int64_t{1} << 40, (int64_t{1} << 62) - 1};
    std::mt19937_64 rng(17);
    for (int64_t d : kDivisors) {
        const OxRasterDivisor divisor(d);
        // Fixed numerators test values next to d, its multiples and the top of the range. The
        // random ones below are shifted right by 2 to 61 bits, so their sizes spread across the
        // whole range.
        std::vector<int64_t> numerators = {0, 1, d - 1, d, d + 1, (d - 1) * 2 + 1, (d - 1) * 2 + 2,
                                           (d >> 20) * 12345 + 17, (int64_t{1} << 41) + 3, (int64_t{1} << 62) - 1,
                                           (int64_t{1} << 62) - d};
        for (int i = 0; i < 200; ++i)
            numerators.push_back(static_cast<int64_t>(rng() >> (2 + i % 60)));
        for (int64_t n : numerators)
            for (int64_t signedN : {n, -n}) {
                // Only magnitudes below 2^62 are checked, the range these divisions take.
                if (signedN >= (int64_t{1} << 62) || signedN <= -(int64_t{1} << 62))
                    continue;
                int64_t q = 0, r = 0;
                divisor.DivMod(signedN, &q, &r);
                // C++ / and % truncate toward zero, so negative numerators check the signs too: -7
                // by 2 must give quotient -3 and remainder -1.
                ASSERT_EQ(q, signedN / d) << signedN << " / " << d;
                ASSERT_EQ(r, signedN % d) << signedN << " % " << d;
                ASSERT_EQ(divisor.Div(signedN), signedN / d);
            }
    }
}

// Polygons of every kind the fills meet, from a fixed seed: specks, small and large ones, across the
// frame's sides, far outside it, slivers, and now and then a corner beyond the int32 range, infinite
// or not a number; depths out to the ends of the buffer's range, with and without a bias; any
// colours and texture coordinates.
std::vector<ox_CLIPVERTEX> RandomPolygon(std::mt19937& rng, int w, int h) {
    // A 32-bit draw divided by 2^32, which lies in [0, 1).
    auto unit = [&rng] { return static_cast<double>(rng()) / 4294967296.0; };  // [0, 1)
    const int count = 3 + static_cast<int>(rng() % 6);
    // Kinds 0 to 3 are specks with a radius of 0.2 to 3.2, kinds 4 and 5 reach 20, and kind 6
    // reaches four frame widths. Kinds 7 to 9 use a radius of up to 1e5; kind 7 is also squashed
    // into a sliver.
    const int kind = static_cast<int>(rng() % 10);
    // Centres fall up to 8 pixels outside the frame on each side.
    const double cx = -8 + unit() * (w + 16), cy = -8 + unit() * (h + 16);
    const double radius = kind < 4 ? 0.2 + unit() * 3 : kind < 6 ? unit() * 20 : kind == 6 ? unit() * 4 * w : 1e5 * unit();
    const double squash = kind == 7 ? 0.01 : 1;  // slivers
    // Kind 8 centres its depths within about ±2.2e9, beyond both ends of int32. All other kinds
    // keep depth between 0 and about 1e6.
    const double z0 = kind == 8 ? (unit() - 0.5) * 4.4e9 : unit() * 1e6;
    std::vector<ox_CLIPVERTEX> vs(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        ox_CLIPVERTEX& v = vs[static_cast<size_t>(i)];
        // Angles increase with i, with less than 0.8 of a step of jitter, so the corners go round
        // in order. Each radius varies between half and all of the kind's radius.
        const double a = 6.283185307179586 * (i + unit() * 0.8) / count, r = radius * (0.5 + unit() / 2);
        // Positions are scaled to the 8-bit fixed point that V uses, then truncated to whole
        // values.
        v.x = static_cast<float>(std::trunc((cx + r * std::cos(a)) * 256));
        v.y = static_cast<float>(std::trunc((cy + r * std::sin(a) * squash) * 256));
        v.z = static_cast<float>(std::trunc(z0 + (unit() - 0.5) * (kind == 8 ? 1e9 : 2e5)));
        v.r = static_cast<uint8_t>(rng()), v.g = static_cast<uint8_t>(rng()), v.b = static_cast<uint8_t>(rng());
        v.s = static_cast<float>(unit() * 6 - 3);
        v.t = static_cast<float>(unit() * 6 - 3);
    }
    if (kind == 9) {  // one coordinate the int32 range cannot hold
        const float odd[] = {3e9f, -3e9f, 1e20f, std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN()};
        // Kind 9 picks one corner and spoils one of its x, y, z or s.
        ox_CLIPVERTEX& v = vs[rng() % vs.size()];
        float* field[] = {&v.x, &v.y, &v.z, &v.s};
        *field[rng() % 4] = odd[rng() % 5];
    }
    if (rng() % 4 == 0)  // a run of equal colours, as flat faces hand in
        for (ox_CLIPVERTEX& v : vs)
            v.r = vs[0].r, v.g = vs[0].g, v.b = vs[0].b;
    return vs;
}

// Every fill paints, pixel for pixel and depth for depth, what it painted when these checksums
// were taken: 300 random polygons per fill on a 61 x 37 frame.
TEST(Raster, RandomPolygonsPaintTheStoredPixels) {
    // Texels come from their own generator, so the polygons' sequence stays independent of them.
    // About 40 in 256 bytes are zero, which gives some 32-bit texels zero alpha.
    std::mt19937 texels(5);
    PicturePtr rgb(OxNewPicture()), rgba(OxNewPicture()), indexed(OxNewPicture());
    ASSERT_EQ(rgb->Create(24, 5, 3), 1);
    ASSERT_EQ(rgba->Create(32, 7, 2), 1);
    ASSERT_EQ(indexed->Create(8, 3, 5), 1);
    indexed->SetGrayPalette();
    const std::pair<TPicture*, int> kRows[] = {{rgb.get(), 15}, {rgba.get(), 28}, {indexed.get(), 3}};  // bytes a row
    for (const auto& [p, bytes] : kRows)
        for (int y = 0; y < p->Height(); ++y)
            for (int x = 0; x < bytes; ++x)
                p->GetRow(y)[x] = static_cast<uint8_t>(texels() % 256 < 40 ? 0 : texels());
    const struct {
        const char* what;
        TPicture* texture;
        int flags;
        uint64_t hash;
    } kFills[] = {
        {"flat", nullptr, kOxFillFlat, 0x6066639a752dbee7},
        {"flat blended", nullptr, kOxFillFlat | kOxFillBlend, 0xd32287f77bb2b06c},
        {"Gouraud", nullptr, 0, 0x15e35e9f455c5648},
        {"Gouraud blended", nullptr, kOxFillBlend, 0x8666e59df1f1ce4c},
        {"24-bit flat", rgb.get(), kOxFillFlat, 0x4bb1470bc7773cdd},
        {"24-bit Gouraud", rgb.get(), 0, 0xec0886ec4e7eca6c},
        {"24-bit flat blended", rgb.get(), kOxFillFlat | kOxFillBlend, 0xa2ce1c338ef97905},
        {"24-bit Gouraud blended", rgb.get(), kOxFillBlend, 0x94ee0d9a15dab825},
        {"32-bit flat", rgba.get(), kOxFillFlat, 0xddfedbab1866b991},
        {"32-bit Gouraud blended", rgba.get(), kOxFillBlend, 0xebdddb7209243ab9},
        {"32-bit flat blended", rgba.get(), kOxFillFlat | kOxFillBlend, 0x850611a08138e5f3},
        {"8-bit Gouraud", indexed.get(), 0, 0xfe48ffdb3d1c0b6f},
        {"8-bit flat blended", indexed.get(), kOxFillFlat | kOxFillBlend, 0xb09cc1bede0e1af},
    };
    for (const auto& c : kFills) {
        SCOPED_TRACE(c.what);
        // Each fill gets a fresh frame and the same seed 1234, so all fills see the same polygons.
        // The checksums depend on the exact order of draws: one polygon, then the bias, alpha and
        // three colours. Reordering them would change every hash.
        Target target(61, 37);
        std::unique_ptr<Textured> t;
        if (c.texture)
            t = std::make_unique<Textured>(c.texture);
        std::mt19937 rng(1234);
        // Zero twice (so two in five draws pick no bias), a large negative bias, and ±2^30, near
        // the ends of the depth range.
        const int32_t biases[] = {0, 0, -2621440 * 3, 1 << 30, -(1 << 30)};
        for (int i = 0; i < 300; ++i) {
            std::vector<ox_CLIPVERTEX> vs = RandomPolygon(rng, 61, 37);
            OxRaster.depthBias = biases[rng() % 5];
            OxRaster.alphaLevel = static_cast<int32_t>(rng() % 256);
            OxRaster.flatColour[0] = static_cast<uint8_t>(rng());
            OxRaster.flatColour[1] = static_cast<uint8_t>(rng());
            OxRaster.flatColour[2] = static_cast<uint8_t>(rng());
            Fill(vs, c.flags, c.texture != nullptr);
        }
        // On a mismatch the new checksum is printed in hex, ready to compare with the table.
        EXPECT_EQ(target.Hash(), c.hash) << std::hex << "0x" << target.Hash();
    }
}

// Texture correction: a projector that maps view (x, y, 1) to pixel (x, y) at depth 1000.
class Subdivision : public ::testing::Test {
protected:
    void SetUp() override {
        // A focal length of 256 matches the 8-bit fixed point, so view (x, y, 1) lands on pixel
        // (x, y) around centre 0. A depth scale of 0 and an offset of 1000 give depth 1000
        // everywhere.
        projector_.focal = 256;
        projector_.centreX = projector_.centreY = 0;
        projector_.depthScale = 0;
        projector_.depthOffset = 1000;
        projector_.floatOutput = 0;
    }
    // Fills the triangle of pixel corners through SubdivideTextured; the polygons filled.
    uint64_t Fill(std::vector<std::pair<float, float>> corners) {
        std::vector<ox_CLIPVERTEX> vs;
        std::vector<ox_VECTOR> view;
        for (size_t i = 0; i < 3; ++i) {
            vs.push_back(V(corners[i].first, corners[i].second, 1000, static_cast<uint8_t>(60 * i), 100, 200, corners[i].first / 128,
                           -corners[i].second / 128));
            view.push_back({corners[i].first, corners[i].second, 1});
        }
        ox_CLIPVERTEX* list[3] = {&vs[0], &vs[1], &vs[2]};
        const uint64_t before = OxRasterPolygonCount();
        SubdivideTextured(list, view.data(), 0, LongEdgeMask(list), projector_);
        return OxRasterPolygonCount() - before;
    }
    ox_PROJECTOR projector_;
};

// The piece counts follow LongEdgeMask: no long edge means one fill, one long edge gives 2, two
// give 3, and three 90-pixel edges give 4.
TEST_F(Subdivision, PiecesFollowTheLongEdges) {
    Target target(128, 128);
    const uint8_t bgr[3] = {128, 128, 128};
    auto picture = Solid(24, bgr);
    Textured t(picture.get());
    OxRaster.textureOwner = nullptr;
    const struct { const char* what; std::vector<std::pair<float, float>> corners; uint64_t fills; } kCases[] = {
        {"three 90-px edges", {{10, 100}, {100, 100}, {55, 22.06f}}, 4},
        {"one long edge", {{0, 0}, {60, 0}, {30, 10}}, 2},
        {"two long edges", {{0, 0}, {60, 0}, {60, 40}}, 3},
        {"a 40-px triangle", {{0, 0}, {40, 0}, {20, 20}}, 1},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(Fill(c.corners), c.fills) << c.what;
}

TEST_F(Subdivision, AtConstantDepthThePiecesPaintWhatTheWholeWould) {
    // A texture of vertical stripes and Gouraud light: the cut triangle must show the same
    // picture as the whole one, within rounding.
    PicturePtr picture(OxNewPicture());
    ASSERT_EQ(picture->Create(24, 64, 1), 1);
    // Vertical stripes: texel x has the value 4x in all channels, so a wrong u inside a piece
    // shows as a wrong shade.
    for (int x = 0; x < 64; ++x) {
        uint8_t* p = picture->GetRow(0) + 3 * x;
        p[0] = p[1] = p[2] = static_cast<uint8_t>(x * 4);
    }
    Target target(128, 128);
    Textured t(picture.get());
    OxRaster.textureOwner = nullptr;
    {
        // The reference is the whole triangle filled directly, with the same corners, light and
        // texture coordinates as the subdivided fill below.
        std::vector<ox_CLIPVERTEX> vs = {V(10, 100, 1000, 0, 100, 200, 10 / 128.0f, -100 / 128.0f),
                                         V(100, 100, 1000, 60, 100, 200, 100 / 128.0f, -100 / 128.0f),
                                         V(55, 22, 1000, 120, 100, 200, 55 / 128.0f, -22 / 128.0f)};
        ox_CLIPVERTEX* list[3] = {&vs[0], &vs[1], &vs[2]};
        OxRaster.vertexList = list;
        RasterFillTexturedPolygon(3, 0);
        OxRaster.vertexList = nullptr;
    }
    std::vector<std::array<int, 3>> reference;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            reference.push_back(target.At(x, y));
    target.Clear();
    Fill({{10, 100}, {100, 100}, {55, 22}});
    // differing counts channels off by more than 8, while covered counts pixels the reference lit.
    int differing = 0, covered = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const auto a = reference[static_cast<size_t>(y) * 128 + x], b = target.At(x, y);
            covered += a != std::array<int, 3>{0, 0, 0};
            for (int k = 0; k < 3; ++k)
                if (std::abs(a[k] - b[k]) > 8)
                    ++differing;
        }
    // The triangle covers about 90 × 78 / 2 ≈ 3500 pixels. More than 3000 shows the reference fill
    // really drew.
    EXPECT_GT(covered, 3000);
    EXPECT_LT(differing, covered / 50);  // only along the cuts' pixel edges
}

}  // namespace
