/*
 * Fills convex-scanned polygons of up to eight corners, lines and single pixels into a frame held
 * in the global raster state: a bottom-up 24-bit colour buffer and a top-down int32 depth buffer,
 * where a smaller depth is nearer. A fill loads its corners into fixed-point ScanVertex form and
 * picks one Scan instantiation for its texture kind, Gouraud and blend choice. Scan walks two
 * active edges row by row and hands each clipped span to SpanLoop. Textured fills read the texel
 * fields that SelectTexture stores in OxRaster, so it must run before them. SubdivideTextured cuts
 * long-edged triangles at projected midpoints before filling, and ApplyDepthFog blends a colour
 * over the finished frame by depth.
 */
#include "ox_raster.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "ox_material.h"
#include "ox_pictures.h"
#include "ox_raster_internal.h"

// Shared by every function here: the fills read the vertex list, frame buffers, clip rectangle,
// depth bias, alpha level and selected texture from it, and SelectTexture and FillOrCut write into
// it.
ox_RASTERSTATE OxRaster;

namespace {

// Ready rejects larger counts, and the edge and scan-vertex arrays on the stack are sized by it.
constexpr int kMaxVertices = 8;
// The largest depth a pixel may hold. Biased and LinePixel clamp to it, and the fog skips pixels
// that hold it.
constexpr int64_t kEmptyDepth = 0x7FFFFFFF;
// 2^29 in 20.12 is 131072 whole texels; TexCoord clamps to this.
constexpr int64_t kMaxTexCoord = 0x20000000;  // 20.12 coordinates are limited to this
// FillOrCut stops measuring and cutting at this level, which bounds the recursion of Cut.
constexpr int kMaxSubdivision = 12;           // levels of texture correction

// Only successful fills are counted; OxRasterPolygonCount reads it.
std::atomic<uint64_t> g_polygons{0};

// A float to int32, clamped first (NaN gives 0).
int64_t ToInt(double f) {
    // Only NaN compares unequal to itself. Example: 3e9 gives INT32_MAX and -1e12 gives INT32_MIN,
    // so the cast below never leaves the int32 range.
    if (!(f == f))
        return 0;
    if (f <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    if (f >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    return static_cast<int64_t>(f);
}

// Division rounded towards minus infinity, unlike C++ truncation. Example: -7 / 2 truncates to -3
// with remainder -1; the remainder is non-zero and the signs differ, so q becomes -4.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// 1 when ToInt of the float is the plain conversion: inside the int32 range (not a number is not).
bool PlainInt(float f) { return f > -2147483648.0f && f < 2147483648.0f; }

// A depth with the bias, kept inside the range the buffer stores.
int64_t Biased(int64_t z) {
    // The sum may leave the int32 range, so it is clamped to what the depth buffer stores; the top
    // is kEmptyDepth.
    return std::clamp<int64_t>(z + OxRaster.depthBias, std::numeric_limits<int32_t>::min(), kEmptyDepth);
}
int64_t BiasedDepth(float z) { return Biased(ToInt(z)); }

// An integer stepped from one value to another in n equal steps: the quotient each step, the
// remainder carried by an error term, so that no step divides.
struct Stepper {
    // After each Step, error lies in [0, n). Example: 0 to 10 in 4 steps gives quotient 2 and
    // remainder 2, so the values are 2, 5, 7 and 10. Descending runs work too: 0 to -10 gives
    // quotient -2 and remainder -2, and the values are -3, -5, -8 and -10.
    int64_t value = 0, quotient = 0, remainder = 0, error = 0, n = 1;

    void Init(int64_t from, int64_t to, int64_t steps) {
        value = from;
        // A count of zero or below is taken as one step, so the division never sees zero.
        n = steps > 0 ? steps : 1;
        quotient = (to - from) / n;
        remainder = (to - from) % n;
        error = 0;
    }
    // The same with steps > 0 and its divisor.
    void Init(int64_t from, int64_t to, int64_t steps, const OxRasterDivisor& d) {
        value = from;
        n = steps;
        d.DivMod(to - from, &quotient, &remainder);
        error = 0;
    }
    // A negative remainder drives error below zero; the second branch borrows one from value and
    // brings error back to [0, n).
    void Step() {
        value += quotient;
        error += remainder;
        if (error >= n) {
            ++value;
            error -= n;
        } else if (error < 0) {
            --value;
            error += n;
        }
    }
    // k steps at once, with the same result as k calls of Step.
    void Advance(int64_t k) {
        value += k * quotient;
        error += k * remainder;
        const int64_t m = FloorDiv(error, n);
        value += m;
        error -= m * n;
    }
};

// A polygon corner as the scan takes it: position in 1/256 pixel, depth with the bias, light
// colour, 20.12 texture coordinates.
struct ScanVertex {
    // x and y are in 1/256 pixel and z carries the depth bias. The colours are red, green, blue in
    // 16.16 (LoadVertices shifts the bytes up 16), and u and v are 20.12 texels.
    int64_t x, y, z;
    int64_t c[3];
    int64_t u, v;
};

// The values a fill interpolates; flat fills leave the colours alone, plain fills the texture
// coordinates.
template <bool Gouraud, bool Textured>
struct Interpolants {
    // Only depth steps exactly through a Stepper. Colours and texture coordinates add one fixed
    // increment a step with no carried remainder.
    Stepper z;
    int64_t c[3], dc[3];
    int64_t u, du, v, dv;

    // Values at a and steps over n to b.
    template <typename Left>
    void Start(const Left& a, const Left& b, const OxRasterDivisor& d) {
        if constexpr (Gouraud)
            for (int k = 0; k < 3; ++k) {
                c[k] = a.c[k];
                // The divisor d is built for the step count of the edge or span, so dc is the
                // change per step.
                dc[k] = d.Div(b.c[k] - a.c[k]);
            }
        if constexpr (Textured) {
            u = a.u, du = d.Div(b.u - a.u);
            v = a.v, dv = d.Div(b.v - a.v);
        }
    }
    // Values at a with no steps (a span of one pixel).
    template <typename Left>
    void Hold(const Left& a) {
        if constexpr (Gouraud)
            for (int k = 0; k < 3; ++k)
                c[k] = a.c[k], dc[k] = 0;
        if constexpr (Textured)
            u = a.u, du = 0, v = a.v, dv = 0;
    }
    void Step() {
        z.Step();
        if constexpr (Gouraud)
            for (int k = 0; k < 3; ++k)
                c[k] += dc[k];
        if constexpr (Textured) {
            u += du;
            v += dv;
        }
    }
    // k steps at once, with the same result as k calls of Step.
    void Advance(int64_t k) {
        z.Advance(k);
        if constexpr (Gouraud)
            for (int i = 0; i < 3; ++i)
                c[i] += k * dc[i];
        if constexpr (Textured) {
            u += k * du;
            v += k * dv;
        }
    }
};

template <bool Gouraud, bool Textured>
struct Edge : Interpolants<Gouraud, Textured> {
    // The rows an edge covers.
    int64_t startRow, endRow;  // rows covered, both inclusive
    // x starts at the corner's 1/256 position times 256, so its top 16 bits are whole pixels.
    int64_t x, dx;             // 16.16

    void Step() {
        x += dx;
        Interpolants<Gouraud, Textured>::Step();
    }
    void Advance(int64_t k) {
        x += k * dx;
        Interpolants<Gouraud, Textured>::Advance(k);
    }
};

uint8_t* ColourPixel(int64_t x, int64_t y) {
    // The colour buffer is a bottom-up DIB: row y, counted from the top, is stored height - 1 - y
    // rows into the block, three bytes a pixel.
    return OxRaster.colourBits + (OxRaster.height - 1 - y) * static_cast<int64_t>(OxRaster.colourStride) + 3 * x;
}
int32_t* DepthPixel(int64_t x, int64_t y) {
    // The depth buffer runs top-down with depthStride in bytes, hence the division by 4 for int32
    // entries.
    return OxRaster.depthBits + y * static_cast<int64_t>(OxRaster.depthStride / 4) + x;
}

enum TexKind { kPlain, kTex8, kTexRgb, kTexRgba };

// The selected texture as a span reads it. Its fields are copied once per span: every pixel the
// span writes could alias the raster state, so the compiler would otherwise read them again for
// each pixel.
struct TexelSource {
    const uint8_t* bits = OxRaster.texelBits;
    int64_t texelBytes = OxRaster.texelBytes, stride = OxRaster.textureStride;
    int64_t lastRow = OxRaster.lastRow, lastColumn = OxRaster.lastColumn;
    int64_t width = OxRaster.textureWidth, height = OxRaster.textureHeight;
    const RGBQUAD* palette = OxRaster.palette;
    int64_t paletteCount = OxRaster.paletteCount;

    // The texel bytes (blue, green, red[, alpha]) at 20.12 coordinates.
    template <bool Indexed>
    const uint8_t* At(int64_t u, int64_t v, uint8_t paletteBytes[4]) const {
        // Negative coordinates read texel 0, and >> 12 drops the fraction. A column past the last
        // wraps: with width 64, u = 70 << 12 gives column 70 and then 6.
        int64_t column = std::max<int64_t>(u, 0) >> 12, row = std::max<int64_t>(v, 0) >> 12;
        if (column > lastColumn)
            column %= width;
        if (row > lastRow)
            row %= height;
        // Texture rows are stored bottom-up too, so row 0 lies lastRow rows into the bits.
        const uint8_t* p = bits + column * texelBytes + (lastRow - row) * stride;
        if constexpr (!Indexed)
            return p;
        const int64_t index = *p;
        // An index outside the palette, or no palette, reads black. Palette texels are always
        // fully opaque.
        if (palette && index < paletteCount) {
            const RGBQUAD& q = palette[index];
            paletteBytes[0] = q.rgbBlue, paletteBytes[1] = q.rgbGreen, paletteBytes[2] = q.rgbRed;
        } else {
            paletteBytes[0] = paletteBytes[1] = paletteBytes[2] = 0;
        }
        paletteBytes[3] = 255;
        return paletteBytes;
    }
};

// One span loop per combination: no per-pixel mode test.
template <TexKind Tex, bool Gouraud, bool Blend>
void SpanLoop(int64_t row, int64_t first, int64_t last, Interpolants<Gouraud, Tex != kPlain> s) {
    const int64_t level = OxRaster.alphaLevel;
    const uint8_t flat[3] = {OxRaster.flatColour[0], OxRaster.flatColour[1], OxRaster.flatColour[2]};
    const TexelSource texture;
    uint8_t* pixel = ColourPixel(first, row);
    int32_t* depth = DepthPixel(first, row);
    uint8_t paletteBytes[4];
    for (int64_t x = first; x <= last; ++x, pixel += 3, ++depth, s.Step()) {
        const int64_t z = s.z.value;
        // The depth test passes only for a strictly nearer z; an equal depth keeps the old pixel.
        if (!(z < *depth))
            continue;
        int64_t light[3];  // blue, green, red
        for (int k = 0; k < 3; ++k)
            light[2 - k] = Gouraud ? std::clamp<int64_t>(s.c[k] >> 16, 0, 255) : flat[k];
        if constexpr (Tex == kPlain) {
            for (int k = 0; k < 3; ++k)
                pixel[k] = static_cast<uint8_t>(Blend ? (pixel[k] * (255 - level) + level * light[k]) / 256 : light[k]);
        } else {
            const uint8_t* t = texture.At<Tex == kTex8>(s.u, s.v, paletteBytes);
            if constexpr (Tex == kTexRgba) {
                const int64_t alpha = t[3];
                // A fully transparent texel changes nothing, not even the depth.
                if (alpha == 0)
                    continue;
                const int64_t a = level * alpha;
                for (int k = 0; k < 3; ++k)
                    pixel[k] = static_cast<uint8_t>(std::min<int64_t>(
                        255, pixel[k] * (255 - (a >> 8)) / 255 + t[k] * ((a / 255) * light[k] / 256) / 255));
            } else if constexpr (Blend) {
                for (int k = 0; k < 3; ++k)
                    pixel[k] = static_cast<uint8_t>(
                        std::min<int64_t>(255, (t[k] * (level * light[k]) / 255 + pixel[k] * (255 - level)) / 255));
            } else {
                for (int k = 0; k < 3; ++k)
                    pixel[k] = static_cast<uint8_t>(std::min<int64_t>(255, (t[k] * light[k]) >> 7));
            }
        }
        // Blended pixels are drawn but never write their depth. RGBA texturing is only picked with
        // blending on, so it never writes depth.
        if constexpr (!Blend)
            *depth = static_cast<int32_t>(z);
    }
}

// Scan conversion of the polygon with one span loop.
template <TexKind Tex, bool Gouraud, bool Blend>
int Scan(int count, const ScanVertex* p) {
    constexpr bool kTextured = Tex != kPlain;
    using EdgeT = Edge<Gouraud, kTextured>;
    EdgeT edges[kMaxVertices];
    int n = 0;
    // Each corner joins the next, and the last joins the first. Each edge is turned to run
    // downwards, and an edge whose ends fall in one pixel row adds no edge.
    for (int i = 0; i < count; ++i) {
        const ScanVertex* a = &p[i];
        const ScanVertex* b = &p[i + 1 < count ? i + 1 : 0];
        if (a->y > b->y)
            std::swap(a, b);
        // The arithmetic shift floors, so 1/256 positions become whole rows even above the frame.
        const int64_t r0 = a->y >> 8, r1 = b->y >> 8;
        if (r0 == r1)
            continue;
        EdgeT& e = edges[n++];
        const int64_t rows = r1 - r0;
        const OxRasterDivisor d(rows);
        e.startRow = r0;
        e.endRow = r1 - 1;  // the rows [r0, r1): polygons stacked on a shared edge meet without overlap
        e.x = a->x * 256;
        e.dx = d.Div(b->x * 256 - e.x);
        e.z.Init(a->z, b->z, rows, d);
        e.Start(*a, *b, d);
    }
    // Fewer than two edges spanning rows cover no area, so the fill reports 0 and is not counted.
    if (n < 2)
        return 0;
    EdgeT* sorted[kMaxVertices];
    for (int i = 0; i < n; ++i) {  // stable insertion sort by start row
        int j = i;
        for (; j > 0 && sorted[j - 1]->startRow > edges[i].startRow; --j)
            sorted[j] = sorted[j - 1];
        sorted[j] = &edges[i];
    }

    // Only two edges are active at a time, so each row gets one span between them. When an edge
    // ends, the next one by start row takes its place.
    EdgeT* e0 = sorted[0];
    EdgeT* e1 = sorted[1];
    int next = 2;
    int64_t row = std::min(e0->startRow, e1->startRow);
    // A newly taken edge that started above the current row is advanced to it, so its values match
    // that row.
    auto bringTo = [](EdgeT* e, int64_t r) {
        if (e->startRow < r)
            e->Advance(r - e->startRow), e->startRow = r;
    };
    bringTo(e0, row);
    bringTo(e1, row);
    const int64_t top = OxRaster.clipTop, bottom = OxRaster.clipBottom;
    const int64_t left = OxRaster.clipLeft, right = OxRaster.clipRight;
    // Rows below clipBottom are never visited; the loop also ends when the sorted edges run out.
    while (row <= bottom) {
        if (row < top) {
            // Rows above the frame are stepped over in one go (the same values as row by row).
            const int64_t k = std::min(top, std::min(e0->endRow, e1->endRow) + 1) - row;
            e0->Advance(k);
            e1->Advance(k);
            row += k;
        } else {
            const EdgeT* l = e0;
            const EdgeT* r = e1;
            if (r->x < l->x)
                std::swap(l, r);
            // Both ends are inclusive whole pixels taken from 16.16.
            const int64_t first = l->x >> 16, last = r->x >> 16;
            const int64_t w = last - first;
            Interpolants<Gouraud, kTextured> s;
            // A zero-width span would mean a zero divisor, so the Stepper is set by hand to hold
            // the left value.
            if (w == 0) {  // one pixel, in the left edge's values
                s.z.value = l->z.value;
                s.z.quotient = s.z.remainder = s.z.error = 0;
                s.z.n = 1;
                s.Hold(*l);
            } else {
                const OxRasterDivisor d(w);
                s.z.Init(l->z.value, r->z.value, w, d);
                s.Start(*l, *r, d);
            }
            int64_t from = first;
            // Pixels left of the clip are stepped over in one Advance, so the first drawn pixel
            // has the values it would have had row by row.
            if (from < left) {
                s.Advance(left - from);
                from = left;
            }
            const int64_t to = std::min(last, right);
            if (from <= to)
                SpanLoop<Tex, Gouraud, Blend>(row, from, to, s);
            ++row;
            for (EdgeT** e : {&e0, &e1}) {
                if ((*e)->endRow >= row) {
                    (*e)->Step();
                    continue;
                }
                // No edge left to take over means the polygon is finished.
                if (next >= n)
                    return 1;
                *e = sorted[next++];
                bringTo(*e, row);
            }
            continue;
        }
        // After the skip above the frame, edges that ended during it are replaced before the next
        // row.
        for (EdgeT** e : {&e0, &e1}) {
            if ((*e)->endRow >= row)
                continue;
            if (next >= n)
                return 1;
            *e = sorted[next++];
            bringTo(*e, row);
        }
    }
    return 1;
}

using ScanFn = int (*)(int count, const ScanVertex* p);

template <TexKind Tex>
ScanFn Pick(bool gouraud, bool blend) {
    // Four span loops per texture kind; the choice is made once per polygon, not per pixel.
    if (gouraud)
        return blend ? Scan<Tex, true, true> : Scan<Tex, true, false>;
    return blend ? Scan<Tex, false, true> : Scan<Tex, false, false>;
}

// The polygon's corners as the scan takes them. Positions and depths are converted as ToInt does
// (not-a-number 0, clamped to the int32 range); the range is checked once for the whole polygon
// and only a polygon with a corner outside it pays for the clamps.
void LoadVertices(int count, ox_CLIPVERTEX* const* v, ScanVertex* out) {
    // One corner outside the int32 range, or NaN, sends every corner through ToInt. Otherwise the
    // direct casts give the same values.
    bool plain = true;
    for (int i = 0; i < count; ++i)
        plain = plain && PlainInt(v[i]->x) && PlainInt(v[i]->y) && PlainInt(v[i]->z);
    for (int i = 0; i < count; ++i) {
        const ox_CLIPVERTEX& c = *v[i];
        ScanVertex& p = out[i];
        if (plain) {
            p.x = static_cast<int32_t>(c.x);
            p.y = static_cast<int32_t>(c.y);
            p.z = Biased(static_cast<int32_t>(c.z));
        } else {
            p.x = ToInt(c.x);
            p.y = ToInt(c.y);
            p.z = Biased(ToInt(c.z));
        }
        // The colour bytes become 16.16 so the span's per-step increments keep a fraction;
        // SpanLoop shifts them back by 16.
        p.c[0] = int64_t{c.r} << 16;
        p.c[1] = int64_t{c.g} << 16;
        p.c[2] = int64_t{c.b} << 16;
    }
}

// A 20.12 texture coordinate: ToInt of the product, then limited to [0, kMaxTexCoord].
int64_t TexCoord(double f) {
    // Negatives and NaN give 0, and values at or past the limit give kMaxTexCoord.
    if (!(f > 0))
        return 0;  // not a number too
    if (f >= double(kMaxTexCoord))
        return kMaxTexCoord;
    return static_cast<int64_t>(f);
}

bool Ready(int count) {
    return count > 0 && count <= kMaxVertices && OxRaster.vertexList && OxRaster.colourBits && OxRaster.depthBits &&
           OxRaster.width > 0 && OxRaster.height > 0;
}

// A fill counts when the scan returns 1, even when clipping left no pixel drawn.
int Filled(int result) {
    // Fills run one frame at a time under the driver lock: a plain increment, readable from anywhere.
    if (result)
        g_polygons.store(g_polygons.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return result;
}

}  // namespace

// The frame is given a fresh default state. The depth rows are packed int32, while colour rows are
// padded to DIB size: width 101 needs 303 bytes and gets 304. The right and bottom clip edges are
// set to the last column and row, and width256 and height256 give the frame in 1/256 pixels.
ox_RASTERSTATE OxRasterFrame(uint8_t* colourBits, int32_t* depthBits, int width, int height) {
    ox_RASTERSTATE s;
    s.colourBits = colourBits;
    s.depthBits = depthBits;
    s.depthStride = width * 4;
    s.width = width;
    s.height = height;
    s.colourStride = static_cast<int32_t>(OxDibRowBytes(static_cast<uint64_t>(width), 24));
    s.clipRight = width - 1;
    s.clipBottom = height - 1;
    s.width256 = width * 256;
    s.height256 = height * 256;
    return s;
}

uint64_t OxRasterPolygonCount() { return g_polygons.load(std::memory_order_relaxed); }

// Returns 0 when Ready fails, else the scan's result.
int RasterFillPolygon(int count, int flags) {
    if (!Ready(count))
        return 0;
    ox_CLIPVERTEX* const* v = OxRaster.vertexList;
    bool gouraud = false;
    // Gouraud shading is used only when the flat flag is clear and some corner's colour differs
    // from corner 0. Equal colours fill flat with corner 0's colour. With the flat flag set, the
    // flat colour already in OxRaster is used unchanged.
    if (!(flags & kOxFillFlat)) {
        for (int i = 1; i < count && !gouraud; ++i)
            gouraud = v[i]->r != v[0]->r || v[i]->g != v[0]->g || v[i]->b != v[0]->b;
        if (!gouraud) {
            OxRaster.flatColour[0] = v[0]->r;
            OxRaster.flatColour[1] = v[0]->g;
            OxRaster.flatColour[2] = v[0]->b;
        }
    }
    ScanVertex p[kMaxVertices];
    LoadVertices(count, v, p);
    return Filled(Pick<kPlain>(gouraud, flags & kOxFillBlend)(count, p));
}

namespace {
int FillTexturedAsGiven(int count, int flags);
}  // namespace

// Writes texture coordinates into each corner's fill[0] and fill[1], then fills through
// FillTexturedAsGiven. Returns 0 with no texel bits selected.
int RasterFillTexturedPolygon(int count, int flags) {
    if (!Ready(count) || !OxRaster.texelBits)
        return 0;
    ox_CLIPVERTEX* const* v = OxRaster.vertexList;
    // (u, v) from (s, t) through the owner's first channel; v runs against t.
    const float(*m)[3] = OxRaster.textureOwner ? OxRaster.textureOwner->channels[0].texMatrix : nullptr;
    // The texture matrix is applied as a 2D affine map with row 2 as the offset; without an owner,
    // s and -t are used directly.
    float umin = 1e30f, vmin = 1e30f;
    for (int i = 0; i < count; ++i) {
        const float s = v[i]->s, t = v[i]->t;
        v[i]->fill[0] = m ? t * m[1][0] + s * m[0][0] + m[2][0] : s;
        v[i]->fill[1] = m ? -(t * m[1][1] + s * m[0][1] + m[2][1]) : -t;
        umin = std::min(umin, v[i]->fill[0]);
        vmin = std::min(vmin, v[i]->fill[1]);
    }
    // At draws only non-negative coordinates and wraps them past the end, so the polygon is moved
    // by whole texture repeats to put its smallest u and v in [0, 1). Example: umin = -1.3 gives
    // shift -2, and u becomes 0.7; umin = 2.5 gives shift 2, and u becomes 0.5.
    if (umin < 0 || vmin < 0 || umin >= 1 || vmin >= 1) {
        auto shift = [](float lowest) { return lowest >= 0 ? std::floor(lowest) : std::ceil(lowest) - 1; };
        const float ku = shift(umin), kv = shift(vmin);
        for (int i = 0; i < count; ++i) {
            v[i]->fill[0] -= ku;
            v[i]->fill[1] -= kv;
        }
    }
    return FillTexturedAsGiven(count, flags);
}

// Skips the matrix and the shift and fills with the fill[] values the corners already hold.
int RasterFillTexturedAsGiven(int count, int flags) {
    if (!Ready(count) || !OxRaster.texelBits)
        return 0;
    return FillTexturedAsGiven(count, flags);
}

namespace {

int FillTexturedAsGiven(int count, int flags) {
    ox_CLIPVERTEX* const* v = OxRaster.vertexList;
    ScanVertex p[kMaxVertices];
    LoadVertices(count, v, p);
    for (int i = 0; i < count; ++i) {
        // fill[] values are in texture lengths, so they are scaled to 20.12 texels. Example: 0.5
        // on a 64-texel-wide texture gives 131072, which is texel 32.
        p[i].u = TexCoord(double(v[i]->fill[0]) * OxRaster.textureWidth * 4096);
        p[i].v = TexCoord(double(v[i]->fill[1]) * OxRaster.textureHeight * 4096);
    }
    // Unlike the plain fill, textured fills use Gouraud shading whenever the flat flag is clear,
    // even when all corners share a colour.
    const bool gouraud = !(flags & kOxFillFlat);
    const bool blend = (flags & kOxFillBlend) != 0;
    if (blend)
        OxRaster.inverseLevel = 255 - OxRaster.alphaLevel;
    ScanFn scan;
    // Palette textures take the indexed path. 32-bit textures read alpha only when blending;
    // otherwise they take the RGB path, which reads the first three of each four bytes.
    if (OxRaster.texture8)
        scan = Pick<kTex8>(gouraud, blend);
    else if (blend && OxRaster.texture32)
        scan = Pick<kTexRgba>(gouraud, true);
    else
        scan = Pick<kTexRgb>(gouraud, blend);
    return Filled(scan(count, p));
}

}  // namespace

// A call for the material already selected returns at once, whatever the channel.
void SelectTexture(MATERIAL3D* material, int channel) {
    if (material == OxRaster.textureOwner)
        return;
    // Every texel field is cleared before the picture is checked, so a missing or unusable picture
    // leaves texelBits null, and textured fills then return 0.
    OxRaster.textureOwner = material;
    OxRaster.textureHeader = nullptr;
    OxRaster.texelBits = nullptr;
    OxRaster.texture32 = OxRaster.texture8 = 0;
    OxRaster.texelBytes = 0;
    OxRaster.palette = nullptr;
    OxRaster.paletteCount = 0;
    TPicture* picture = material && channel >= 0 && channel < MATERIAL3D::kChannels ? material->channels[channel].picture : nullptr;
    OxDibView view;
    if (!picture || !OxPictureView(picture, &view) || view.width <= 0 || view.height <= 0)
        return;
    if (view.bitCount != 8 && view.bitCount != 24 && view.bitCount != 32)
        return;  // the fills read only these; the picture loader converts the others
    OxRaster.textureHeader = view.header;
    OxRaster.texture32 = view.bitCount == 32;
    OxRaster.texture8 = view.bitCount == 8;
    // Bytes per texel, which TexelSource::At steps by along a row.
    OxRaster.texelBytes = static_cast<uint8_t>(view.bitCount == 32 ? 4 : view.bitCount == 24 ? 3 : 1);
    OxRaster.texelBits = view.bits;
    OxRaster.textureStride = view.rowBytes;
    OxRaster.textureWidth = view.width;
    OxRaster.textureHeight = view.height;
    // lastColumn and lastRow let At wrap only when a coordinate runs past the texture.
    OxRaster.lastColumn = view.width - 1;
    OxRaster.lastRow = view.height - 1;
    OxRaster.palette = view.palette;
    OxRaster.paletteCount = view.paletteCount;
}

// ---- Lines and pixels ----------------------------------------------------------------------------

namespace {

void LinePixel(int64_t x, int64_t y, int64_t z, const uint8_t colour[3]) {
    int32_t* depth = DepthPixel(x, y);
    uint8_t* pixel = ColourPixel(x, y);
    const int64_t stored = *depth;
    // Lines pass the depth test with a tolerance of 10. Nearer draws fully, and within 10 behind
    // it blends. Example: stored 100 and z 105 give f = 5 * 255 / 10 = 127, about half line
    // colour.
    if (z < stored) {
        for (int k = 0; k < 3; ++k)
            pixel[k] = colour[k];
    } else if (z < stored + 10) {
        const int64_t f = (stored - z + 10) * 255 / 10;
        for (int k = 0; k < 3; ++k)
            pixel[k] = static_cast<uint8_t>((f * colour[k] + (255 - f) * pixel[k]) / 255);
    } else {
        return;
    }
    *depth = static_cast<int32_t>(std::clamp<int64_t>(z, std::numeric_limits<int32_t>::min(), kEmptyDepth));
}

// Blue, green, red bytes of a COLORREF.
void Bgr(COLORREF c, uint8_t out[3]) {
    // COLORREF keeps red in the low byte, so the bytes are reordered into the buffer's blue,
    // green, red order.
    out[0] = GetBValue(c);
    out[1] = GetGValue(c);
    out[2] = GetRValue(c);
}

}  // namespace

int DrawLine3D(const ox_CLIPVERTEX& a, const ox_CLIPVERTEX& b, COLORREF colour) {
    if (!OxRaster.colourBits || !OxRaster.depthBits || OxRaster.width <= 0 || OxRaster.height <= 0)
        return 0;
    // Corners in 1/256 pixel become whole pixels, truncated towards zero.
    double x0 = std::trunc(double(ToInt(a.x)) / 256), y0 = std::trunc(double(ToInt(a.y)) / 256);
    double x1 = std::trunc(double(ToInt(b.x)) / 256), y1 = std::trunc(double(ToInt(b.y)) / 256);
    double z0 = double(BiasedDepth(a.z)), z1 = double(BiasedDepth(b.z));
    // Clip the segment to the frame (Liang-Barsky): an end off screen keeps the line's slope.
    const double dx = x1 - x0, dy = y1 - y0;
    double t0 = 0, t1 = 1;
    // Liang-Barsky terms for the four frame sides: left, right, top and bottom. A zero p means the
    // segment is parallel to that side, and a negative q then puts it wholly outside.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0, OxRaster.width - 1 - x0, y0, OxRaster.height - 1 - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return 0;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
    }
    // t0 past t1 means the segment misses the frame.
    if (t0 > t1)
        return 0;
    const double dz = z1 - z0;
    const int64_t ix0 = std::llround(x0 + t0 * dx), iy0 = std::llround(y0 + t0 * dy);
    const int64_t ix1 = std::llround(x0 + t1 * dx), iy1 = std::llround(y0 + t1 * dy);
    const int64_t iz0 = std::llround(z0 + t0 * dz), iz1 = std::llround(z0 + t1 * dz);
    // An end that rounds onto the start draws nothing and returns 0.
    if (ix0 == ix1 && iy0 == iy1)
        return 0;
    uint8_t c[3];
    Bgr(colour, c);
    // Bresenham along the major axis; err starts at 2 * minor - major. Example: (0, 0) to (4, 2)
    // draws (0, 0), (1, 0), (2, 1) and (3, 1).
    const int64_t adx = std::llabs(ix1 - ix0), ady = std::llabs(iy1 - iy0);
    const int64_t sx = ix1 > ix0 ? 1 : -1, sy = iy1 > iy0 ? 1 : -1;
    const int64_t n = std::max(adx, ady);
    // The second end is not drawn, unless the frame cut it off: then the line goes on beyond it.
    const int64_t pixels = t1 < 1 ? n + 1 : n;
    Stepper z;
    // Depth steps exactly from the first end to the second over the major-axis count n.
    z.Init(iz0, iz1, n);
    int64_t x = ix0, y = iy0;
    if (adx >= ady) {
        int64_t err = 2 * ady - adx;
        for (int64_t i = 0; i < pixels; ++i, z.Step()) {
            LinePixel(x, y, z.value, c);
            if (err > 0) {
                y += sy;
                err -= 2 * adx;
            }
            err += 2 * ady;
            x += sx;
        }
    } else {
        int64_t err = 2 * adx - ady;
        for (int64_t i = 0; i < pixels; ++i, z.Step()) {
            LinePixel(x, y, z.value, c);
            if (err > 0) {
                x += sx;
                err -= 2 * ady;
            }
            err += 2 * adx;
            y += sy;
        }
    }
    return 1;
}

// Lines are drawn corner to corner; flag 1 adds the closing line from the last corner back to the
// first. The line results are ignored.
void DrawPolyline(ox_CLIPVERTEX* const* vertices, int count, COLORREF colour, int flags) {
    if (!vertices || count < 2)
        return;
    for (int i = 0; i + 1 < count; ++i)
        DrawLine3D(*vertices[i], *vertices[i + 1], colour);
    if (flags & 1)
        DrawLine3D(*vertices[count - 1], *vertices[0], colour);
}

void PutPixel3D(const ox_CLIPVERTEX& vertex, COLORREF colour) {
    if (!OxRaster.colourBits || !OxRaster.depthBits)
        return;
    const int64_t x = ToInt(vertex.x) / 256, y = ToInt(vertex.y) / 256;
    // The float tests come first because integer division truncates towards zero: x = -100 in
    // 1/256 would give column 0 and be drawn.
    if (vertex.x < 0 || vertex.y < 0 || x < 0 || y < 0 || x >= OxRaster.width || y >= OxRaster.height)
        return;
    const int64_t z = BiasedDepth(vertex.z);
    int32_t* depth = DepthPixel(x, y);
    if (!(z < *depth))
        return;
    Bgr(colour, ColourPixel(x, y));
    *depth = static_cast<int32_t>(z);
}

// Twice the signed area by the shoelace sum over 1/256 positions. A sum of zero or below counts as
// front facing, so a degenerate polygon does too.
int IsFrontFacing(ox_CLIPVERTEX* const* v, int count) {
    bool plain = true;  // every corner inside the int32 range: no clamps needed
    for (int i = 0; i < count; ++i)
        plain = plain && PlainInt(v[i]->x) && PlainInt(v[i]->y);
    // Each product of two int32 values fits in 64 bits, but their difference and the running sum
    // may not, which is why the sum is kept in __int128.
    auto at = [plain](float f) { return plain ? int64_t{static_cast<int32_t>(f)} : ToInt(f); };
    __int128 sum = 0;  // products of int32 positions near the range's ends overflow 64 bits
    for (int i = 0; i < count; ++i) {
        const ox_CLIPVERTEX& a = *v[i];
        const ox_CLIPVERTEX& b = *v[i + 1 < count ? i + 1 : 0];
        sum += __int128{at(a.x) * at(b.y)} - at(b.x) * at(a.y);
    }
    return sum <= 0 ? 1 : 0;
}

// Bit i is set when the edge from corner i to corner i + 1 is longer than 48 pixels (48 squared is
// 2304); positions are taken from 1/256 to pixels.
int LongEdgeMask(ox_CLIPVERTEX* const* v) {
    int mask = 0;
    for (int i = 0; i < 3; ++i) {
        const ox_CLIPVERTEX& a = *v[i];
        const ox_CLIPVERTEX& b = *v[(i + 1) % 3];
        const float dx = (a.x - b.x) / 256, dy = (a.y - b.y) / 256;
        if (dx * dx + dy * dy > 2304)
            mask |= 1 << i;
    }
    return mask;
}

// ---- Texture correction --------------------------------------------------------------------------

namespace {

// The new corner's screen position comes from projecting the view-space midpoint, while its s, t
// and colour are plain averages. Its texture coordinates therefore sit where the perspective puts
// the midpoint.
ox_CLIPVERTEX Midpoint(const ox_CLIPVERTEX& a, const ox_CLIPVERTEX& b, const ox_VECTOR& va, const ox_VECTOR& vb,
                       ox_PROJECTOR& projector, ox_VECTOR* view) {
    *view = {(va.x + vb.x) / 2, (va.y + vb.y) / 2, (va.z + vb.z) / 2};
    ox_VECTOR p = *view;
    ox_VECTOR* one = &p;
    projector.ProjectViewPoints(&one, 1);
    // With floatOutput the projected position is scaled by 256 into 1/256 pixels; otherwise it is
    // taken as it comes.
    const float scale = projector.floatOutput ? 256.0f : 1.0f;
    ox_CLIPVERTEX m = {};
    m.x = std::trunc(p.x * scale);
    m.y = std::trunc(p.y * scale);
    m.z = std::trunc(p.z);
    m.s = (a.s + b.s) / 2;
    m.t = (a.t + b.t) / 2;
    m.r = static_cast<uint8_t>((a.r + b.r) >> 1);
    m.g = static_cast<uint8_t>((a.g + b.g) >> 1);
    m.b = static_cast<uint8_t>((a.b + b.b) >> 1);
    return m;
}

void FillOrCut(ox_CLIPVERTEX* a, ox_CLIPVERTEX* b, ox_CLIPVERTEX* c, const ox_VECTOR& va, const ox_VECTOR& vb,
               const ox_VECTOR& vc, int flags, ox_PROJECTOR& projector, int level);

// Splits the triangle v at the midpoints of the edges set in mask. Each piece goes back to
// FillOrCut one level deeper, so it may be cut again.
void Cut(ox_CLIPVERTEX* const* v, const ox_VECTOR* view, int flags, int mask, ox_PROJECTOR& projector,
         int level) {
    ox_CLIPVERTEX mid[3];
    ox_VECTOR midView[3];
    for (int i = 0; i < 3; ++i)
        if (mask & (1 << i))
            mid[i] = Midpoint(*v[i], *v[(i + 1) % 3], view[i], view[(i + 1) % 3], projector, &midView[i]);
    auto fill = [&](ox_CLIPVERTEX* a, const ox_VECTOR& va, ox_CLIPVERTEX* b, const ox_VECTOR& vb, ox_CLIPVERTEX* c,
                    const ox_VECTOR& vc) { FillOrCut(a, b, c, va, vb, vc, flags, projector, level + 1); };
    switch (mask) {
    case 7:  // a triangle at each corner and the middle one
        fill(v[0], view[0], &mid[0], midView[0], &mid[2], midView[2]);
        fill(&mid[0], midView[0], v[1], view[1], &mid[1], midView[1]);
        fill(&mid[2], midView[2], &mid[1], midView[1], v[2], view[2]);
        fill(&mid[0], midView[0], &mid[1], midView[1], &mid[2], midView[2]);
        return;
    case 1:
    case 2:
    case 4: {  // through the midpoint and the opposite corner
        const int e = mask == 1 ? 0 : mask == 2 ? 1 : 2;
        const int a = e, b = (e + 1) % 3, c = (e + 2) % 3;
        fill(v[a], view[a], &mid[e], midView[e], v[c], view[c]);
        fill(&mid[e], midView[e], v[b], view[b], v[c], view[c]);
        return;
    }
    default: {  // two long edges: the corner between them, then the rest split in two
        // Example: mask 3 has long edges 0 and 1 and short edge 2, from corner 2 to corner 0. It
        // fills corner 1 with both midpoints, then splits the quadrilateral corner 2, corner 0,
        // mid 0, mid 1 along the diagonal from corner 2 to mid 0.
        const int shortEdge = mask == 3 ? 2 : mask == 6 ? 0 : 1;
        const int first = (shortEdge + 1) % 3;   // the long edge after the short one
        const int second = (shortEdge + 2) % 3;  // the other long edge; it starts at the shared corner
        const int corner = second;
        const int p = shortEdge, r = (shortEdge + 1) % 3;  // ends of the short edge
        fill(&mid[first], midView[first], v[corner], view[corner], &mid[second], midView[second]);
        fill(v[p], view[p], v[r], view[r], &mid[first], midView[first]);
        fill(v[p], view[p], &mid[first], midView[first], &mid[second], midView[second]);
        return;
    }
    }
}

void FillOrCut(ox_CLIPVERTEX* a, ox_CLIPVERTEX* b, ox_CLIPVERTEX* c, const ox_VECTOR& va, const ox_VECTOR& vb,
               const ox_VECTOR& vc, int flags, ox_PROJECTOR& projector, int level) {
    ox_CLIPVERTEX* tri[3] = {a, b, c};
    // Triangles at the level limit are filled without measuring.
    const int mask = level < kMaxSubdivision ? LongEdgeMask(tri) : 0;
    if (mask) {
        const ox_VECTOR view[3] = {va, vb, vc};
        Cut(tri, view, flags, mask, projector, level);
        return;
    }
    // The fill reads its corners from OxRaster.vertexList, so the triangle is put there for the
    // call and the caller's list is put back after.
    ox_CLIPVERTEX** saved = OxRaster.vertexList;
    OxRaster.vertexList = tri;
    RasterFillTexturedPolygon(3, flags);
    OxRaster.vertexList = saved;
}

}  // namespace

// vertices and view hold three corners, and only the low three bits of mask are used. A zero mask
// fills at once: level kMaxSubdivision stops FillOrCut from measuring.
void SubdivideTextured(ox_CLIPVERTEX* const* vertices, const ox_VECTOR* view, int flags, int mask,
                       ox_PROJECTOR& projector) {
    if (!mask) {
        FillOrCut(vertices[0], vertices[1], vertices[2], view[0], view[1], view[2], flags, projector, kMaxSubdivision);
        return;
    }
    Cut(vertices, view, flags, mask & 7, projector, 0);
}

// ---- Fog and colours -----------------------------------------------------------------------------

void ApplyDepthFog(COLORREF colour, float depthScale, float depthOffset) {
    if (!OxRaster.colourBits || !OxRaster.depthBits)
        return;
    // Fog runs from 0.4 to 0.8 of depthScale past depthOffset. A band from 0 to 255 wide would
    // give a step of 0, so the fog is skipped. When end lies below start, every drawn pixel past
    // start gets full fog.
    const int64_t start = ToInt(double(depthOffset) + 0.4 * depthScale);
    const int64_t end = ToInt(double(depthOffset) + 0.8 * depthScale);
    const int64_t range = end - start;
    if (range >= 0 && range < 256)
        return;
    const int64_t step = range >> 8;
    uint8_t fog[3];
    Bgr(colour, fog);
    for (int64_t y = 0; y < OxRaster.height; ++y) {
        const int32_t* depth = DepthPixel(0, y);
        uint8_t* pixel = ColourPixel(0, y);
        for (int64_t x = 0; x < OxRaster.width; ++x, pixel += 3) {
            const int64_t z = depth[x];
            if (z == kEmptyDepth || z <= start)
                continue;
            // o runs from 0 at start to 256 at end. Example: start 1000 and end 3560 give step 10,
            // and z 2280 gets o = 128, which is half fog.
            const int64_t o = std::clamp<int64_t>(z < end ? (z - start) / step : 256, 0, 256);
            for (int k = 0; k < 3; ++k)
                pixel[k] = static_cast<uint8_t>((pixel[k] * (256 - o) + fog[k] * o) >> 8);
        }
    }
}

// Each channel is clamped to [0, 1] and scaled by 255, truncated. x goes to the first byte.
void ColorFromVector(const ox_VECTOR& colour, uint8_t out[3]) {
    out[0] = static_cast<uint8_t>(std::clamp(colour.x, 0.0f, 1.0f) * 255);
    out[1] = static_cast<uint8_t>(std::clamp(colour.y, 0.0f, 1.0f) * 255);
    out[2] = static_cast<uint8_t>(std::clamp(colour.z, 0.0f, 1.0f) * 255);
}

// Example: byte 200 with factor 1.5 gives 1.18, which is clamped to 1 and stored as 255.
void ModulateColor(uint8_t bytes[3], const ox_VECTOR& factor) {
    const ox_VECTOR c = {bytes[0] / 255.0f * factor.x, bytes[1] / 255.0f * factor.y, bytes[2] / 255.0f * factor.z};
    ColorFromVector(c, bytes);
}
