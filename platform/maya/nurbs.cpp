// NURBS surfaces: rational B-spline evaluation, the primitives MEL makes, tessellation into
// meshes, and the function set.
#include "maya/MFnNurbsSurface.h"
#include "maya/MIntArray.h"
#include "maya/MTesselationParams.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <tuple>

#include "scene_internal.h"

using mayaimpl::Access;
using mayaimpl::MeshData;
using mayaimpl::Node;
using mayaimpl::NurbsData;
using mayaimpl::Report;

namespace mayaimpl {

namespace {

// Evaluates rational tensor-product B-spline surfaces, builds sphere and plane surfaces, turns
// surfaces into polygon meshes, and exposes them through the MFnNurbsSurface function set. A
// surface's control points are stored u-major (index = iu * numV + iv), and valid() guards every
// evaluation path. Tessellation picks sample parameters per direction from the tessellation
// parameters, evaluates a grid, welds coincident points, and emits faces with UVs and smooth
// normals. The function set accepts only nodes whose surface passes valid(). Per-patch UV ids in
// patchUVs connect assignUVs/setUV to the UVs the tessellator writes.
constexpr int kMaxSamplesPerDirection = 1024;
constexpr int kMaxSplitDepth = 6;  // a span is split into at most 64 segments

// The span index i with knots[i] <= t < knots[i + 1] (the last span for t at the end).
int FindSpan(int count, int degree, double t, const std::vector<double>& knots) {
    // Precondition: the surface passed valid(), so the domain knots[degree]..knots[count] is
    // non-empty. The two early exits clamp t into that domain, so the loop below always has a span
    // to find.
    if (t >= knots[static_cast<std::size_t>(count)])
        return count - 1;
    if (t <= knots[static_cast<std::size_t>(degree)])
        return degree;
    // Binary search keeping knots[low] <= t < knots[high]. Example: degree 2, count 5, knots
    // {0,0,0,1,2,3,3,3}, t = 1.5 gives mid = 3, with knots[3] = 1 <= 1.5 < knots[4] = 2, so it
    // returns 3.
    int low = degree, high = count;
    int mid = (low + high) / 2;
    while (t < knots[static_cast<std::size_t>(mid)] || t >= knots[static_cast<std::size_t>(mid) + 1]) {
        if (t < knots[static_cast<std::size_t>(mid)])
            high = mid;
        else
            low = mid;
        mid = (low + high) / 2;
    }
    return mid;
}

// The degree + 1 non-zero basis functions at t in the given span (Cox-de Boor recursion).
void BasisFunctions(int span, double t, int degree, const std::vector<double>& knots, double* out) {
    double left[16], right[16];
    out[0] = 1.0;
    for (int j = 1; j <= degree; ++j) {
        left[j] = t - knots[static_cast<std::size_t>(span + 1 - j)];
        right[j] = knots[static_cast<std::size_t>(span + j)] - t;
        double saved = 0.0;
        for (int r = 0; r < j; ++r) {
            double denom = right[r + 1] + left[j - r];
            // A zero denominator comes from repeated knots. That basis term is zero, so it
            // contributes nothing instead of dividing by zero.
            double temp = denom != 0.0 ? out[r] / denom : 0.0;
            out[r] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        out[j] = saved;
    }
}

}  // namespace

// Distinct knot values across the parameter domain, so repeated interior knots give a single
// break. Example: sphere knots {0,0,0,1,1,2,2,2}, degree 2, count 5 give {0, 1, 2}.
std::vector<double> NurbsData::spanBreaks(bool uDir) const {
    const std::vector<double>& knots = uDir ? knotsU : knotsV;
    int degree = uDir ? degreeU : degreeV;
    int count = uDir ? numU : numV;
    std::vector<double> breaks;
    for (int i = degree; i <= count && i < static_cast<int>(knots.size()); ++i)
        if (breaks.empty() || knots[static_cast<std::size_t>(i)] > breaks.back())
            breaks.push_back(knots[static_cast<std::size_t>(i)]);
    return breaks;
}

// Returns 1 or 0. Evaluation, tessellation and the function set all depend on it for in-range
// knot, CV and buffer indexing.
int NurbsData::valid() const {
    auto direction = [](int degree, int count, const std::vector<double>& knots) {
        if (degree < 1 || degree > 15 || count < degree + 1 ||
            knots.size() != static_cast<std::size_t>(count + degree + 1))
            return false;
        for (std::size_t i = 1; i < knots.size(); ++i)
            if (!(knots[i] >= knots[i - 1]))
                return false;
        // Rejects an empty domain, which would leave FindSpan and the normalised UV division
        // without a span.
        return knots[static_cast<std::size_t>(count)] > knots[static_cast<std::size_t>(degree)];
    };
    if (!direction(degreeU, numU, knotsU) || !direction(degreeV, numV, knotsV))
        return 0;
    if (cvs.size() != static_cast<std::size_t>(numU) * static_cast<std::size_t>(numV))
        return 0;
    // Weights must be strictly positive, and NaN also fails. This keeps the rational sum's
    // denominator positive.
    for (const MPoint& p : cvs)
        if (!(p.w > 0.0))
            return 0;
    return 1;
}

MPoint NurbsData::evaluate(double u, double v) const {
    // Out-of-domain parameters are clamped, not rejected. Range checking is left to callers such
    // as getPointAtParam.
    u = std::clamp(u, startU(), endU());
    v = std::clamp(v, startV(), endV());
    int su = FindSpan(numU, degreeU, u, knotsU), sv = FindSpan(numV, degreeV, v, knotsV);
    double nu[16], nv[16];
    BasisFunctions(su, u, degreeU, knotsU, nu);
    BasisFunctions(sv, v, degreeV, knotsV, nv);
    // Sums in homogeneous form, each CV weighted by basis times w, then divides by the total
    // weight once. Only the degree+1 CVs per direction that can be non-zero in the span are
    // visited.
    double x = 0.0, y = 0.0, z = 0.0, w = 0.0;
    for (int k = 0; k <= degreeU; ++k)
        for (int l = 0; l <= degreeV; ++l) {
            const MPoint& p = cvs[static_cast<std::size_t>(su - degreeU + k) * static_cast<std::size_t>(numV) +
                                  static_cast<std::size_t>(sv - degreeV + l)];
            double f = nu[k] * nv[l] * p.w;
            x += f * p.x;
            y += f * p.y;
            z += f * p.z;
            w += f;
        }
    // A zero total weight yields a default MPoint rather than a division by zero.
    return w != 0.0 ? MPoint(x / w, y / w, z / w) : MPoint();
}

// ---- primitives --------------------------------------------------------------------------------

std::unique_ptr<NurbsData> MakeNurbsSphere(double radius, int sections, int spans) {
    // An exact sphere: quadratic rational arcs, double interior knots. Around the axis (u) each
    // span covers 360 / sections degrees, from pole to pole (v) each covers 180 / spans degrees.
    auto s = std::make_unique<NurbsData>();
    // Each u or v column alternates span-end and arc-middle CVs, giving numU = 2 * sections + 1.
    // Example: 4 sections give 9 CVs around, with the last one repeating the first.
    s->degreeU = s->degreeV = 2;
    s->numU = 2 * sections + 1;
    s->numV = 2 * spans + 1;
    // Clamped quadratic knots 0,0,0, each interior value doubled, then n,n,n. The length 2n + 4
    // equals count + degree + 1, as valid() requires.
    auto knots = [](int n) {
        std::vector<double> k{0, 0, 0};
        for (int i = 1; i < n; ++i)
            k.insert(k.end(), {double(i), double(i)});
        k.insert(k.end(), {double(n), double(n), double(n)});
        return k;
    };
    s->knotsU = knots(sections);
    s->knotsV = knots(spans);
    s->formU = MFnNurbsSurface::kClosed;
    s->formV = MFnNurbsSurface::kOpen;
    const double halfU = std::numbers::pi / sections, halfV = std::numbers::pi / (2.0 * spans);
    for (int a = 0; a < s->numU; ++a) {
        double theta = a * halfU;
        // Odd-indexed CVs are arc middles, pushed out by 1 / cos(half-angle) with weight
        // cos(half-angle). Example: 4 sections give halfU = pi/4, a middle CV at radius * 1.414
        // and weight 0.707, which makes the arc exactly circular.
        double fu = a % 2 ? 1.0 / std::cos(halfU) : 1.0, wu = a % 2 ? std::cos(halfU) : 1.0;
        if (a == s->numU - 1)
            theta = 0.0;  // close the seam exactly
        for (int b = 0; b < s->numV; ++b) {
            double phi = -std::numbers::pi / 2.0 + b * halfV;
            double fv = b % 2 ? 1.0 / std::cos(halfV) : 1.0, wv = b % 2 ? std::cos(halfV) : 1.0;
            // The v weight multiplies the u weight in the fourth component, so each CV's weight is
            // the product of its two circle weights.
            double rho = radius * fv * std::cos(phi), y = radius * fv * std::sin(phi);
            if (b == 0 || b == s->numV - 1)
                rho = 0.0;  // the poles are single points
            // -sin so that the u and v derivatives' cross product points outwards.
            s->cvs.emplace_back(rho * fu * std::cos(theta), y, -rho * fu * std::sin(theta), wu * wv);
        }
    }
    return s;
}

std::unique_ptr<NurbsData> MakeNurbsPlane(double width, double lengthRatio, int patchesU, int patchesV, int degree) {
    // Control points at the Greville abscissae make the surface map parameters linearly onto the
    // plane (y = 0, normal +y).
    auto s = std::make_unique<NurbsData>();
    s->degreeU = s->degreeV = degree;
    // A clamped uniform knot vector of degree d over n patches needs n + d CVs. Example: degree 3,
    // 2 patches give 5 CVs per direction.
    s->numU = patchesU + degree;
    s->numV = patchesV + degree;
    auto knots = [degree](int n) {
        std::vector<double> k(static_cast<std::size_t>(degree) + 1, 0.0);
        for (int i = 1; i < n; ++i)
            k.push_back(i);
        k.insert(k.end(), static_cast<std::size_t>(degree) + 1, double(n));
        return k;
    };
    s->knotsU = knots(patchesU);
    s->knotsV = knots(patchesV);
    // Greville abscissa i is the average of knots i+1..i+degree. Example: degree 3, knots
    // {0,0,0,0,1,2,2,2,2} give 0, 1/3, 1, 5/3, 2, which spans 0..patches.
    auto greville = [degree](const std::vector<double>& k, int i) {
        double sum = 0.0;
        for (int j = 1; j <= degree; ++j)
            sum += k[static_cast<std::size_t>(i + j)];
        return sum / degree;
    };
    // u maps to x from -width/2 to +width/2. v maps to z from +width*lengthRatio/2 down to
    // -width*lengthRatio/2.
    for (int i = 0; i < s->numU; ++i)
        for (int j = 0; j < s->numV; ++j)
            s->cvs.emplace_back(width * (greville(s->knotsU, i) / patchesU - 0.5), 0.0,
                                width * lengthRatio * (0.5 - greville(s->knotsV, j) / patchesV), 1.0);
    return s;
}

// ---- tessellation ------------------------------------------------------------------------------

namespace {

// Holds references to the surface and parameters, so it must not outlive either. Samples() is its
// entry point per direction, and UV() serves the face-emitting loop.
struct Tessellator {
    const NurbsData& s;
    const MTesselationParams& p;
    // Bounding-box diagonal of the control points. The standard fit's absolute tolerances and the
    // weld tolerance scale with it. It is zero when there are no CVs.
    double diagonal = 0.0;
    std::vector<double> otherU, otherV;  // iso lines that segment tests run along

    Tessellator(const NurbsData& surface, const MTesselationParams& params) : s(surface), p(params) {
        // Seeds the box with extreme values so the first CV replaces them.
        MPoint lo(1e300, 1e300, 1e300), hi(-1e300, -1e300, -1e300);
        for (const MPoint& c : s.cvs) {
            lo = MPoint(std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z));
            hi = MPoint(std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z));
        }
        diagonal = s.cvs.empty() ? 0.0 : hi.distanceTo(lo);
        otherU = TestLines(true);
        otherV = TestLines(false);
    }

    // Span ends and middles.
    std::vector<double> TestLines(bool uDir) const {
        // Example: breaks {0, 1, 2} give test lines {0, 0.5, 1, 1.5, 2}.
        std::vector<double> breaks = s.spanBreaks(uDir), lines;
        for (std::size_t i = 0; i < breaks.size(); ++i) {
            lines.push_back(breaks[i]);
            if (i + 1 < breaks.size())
                lines.push_back(0.5 * (breaks[i] + breaks[i + 1]));
        }
        return lines;
    }

    MPoint At(bool uDir, double t, double other) const { return uDir ? s.evaluate(t, other) : s.evaluate(other, t); }

    // Whether the segment [a, b] along one direction is too coarse anywhere across the surface.
    bool NeedsSplit(bool uDir, double a, double b, bool standard) const {
        // A segment along u is tested on every v test line, and the reverse for v. Splitting
        // happens if any line is too coarse, so the same parameter cuts suit the whole surface.
        for (double o : uDir ? otherV : otherU) {
            MPoint p0 = At(uDir, a, o), p1 = At(uDir, b, o), pm = At(uDir, 0.5 * (a + b), o);
            double chord = p0.distanceTo(p1);
            // Height is the distance from the curve's midpoint to the chord's midpoint. It
            // measures how far the segment bows away from a straight line.
            double height = pm.distanceTo(MPoint(0.5 * (p0.x + p1.x), 0.5 * (p0.y + p1.y), 0.5 * (p0.z + p1.z)));
            // Takes the larger of the chord and the detour p0-pm-p1 minus the chord. A segment
            // whose ends coincide, such as a full closed loop, is then not mistaken for a tiny
            // one.
            double edge = std::max(chord, pm.distanceTo(p0) + pm.distanceTo(p1) - chord);
            // Segments at or below the minimum edge length on this line are never split for its
            // sake.
            if (edge <= p.stdMinEdgeLength())
                continue;
            if (!standard) {
                // The 1e-300 floor keeps a zero chord from comparing against zero. Any non-zero
                // bow over coincident ends then forces a split.
                if (height > p.chordHeightRatio() * std::max(chord, 1e-300))
                    return true;
                continue;
            }
            if (height > p.stdChordHeightRatio() * std::max(chord, 1e-300))
                return true;
            // The fractional tolerance is an absolute bound, scaled by the surface diagonal, and
            // applies only when the chord-height flag is set.
            if (p.subdivisionFlag(MTesselationParams::kUseChordHeight) && height > p.stdFractionalTolerance() * diagonal)
                return true;
            // Also splits segments longer than delta3D times the diagonal, whatever their
            // curvature.
            if (chord > p.delta3D() * diagonal)
                return true;
        }
        return false;
    }

    // Bisects until the segment passes or a cap is hit, and appends only right ends, so ascending
    // input stays ascending. The sample cap is checked before each split, so the output can
    // slightly exceed it.
    void Refine(bool uDir, double a, double b, int depth, bool standard, std::vector<double>& out) const {
        if (depth < kMaxSplitDepth && static_cast<int>(out.size()) < kMaxSamplesPerDirection &&
            NeedsSplit(uDir, a, b, standard)) {
            double m = 0.5 * (a + b);
            Refine(uDir, a, m, depth + 1, standard, out);
            Refine(uDir, m, b, depth + 1, standard, out);
            return;
        }
        out.push_back(b);
    }

    std::vector<double> Refined(bool uDir, const std::vector<double>& start, bool standard) const {
        // Seeds with the first value because Refine never emits a segment's left end.
        std::vector<double> out{start.front()};
        for (std::size_t i = 1; i < start.size(); ++i)
            Refine(uDir, start[i - 1], start[i], 0, standard, out);
        return out;
    }

    // n even segments over [a, b].
    static void Even(double a, double b, int n, std::vector<double>& out) {
        // Appends b but not a. The caller has already pushed a, either as the start or as the
        // previous segment's end.
        for (int i = 1; i <= n; ++i)
            out.push_back(a + (b - a) * i / n);
    }

    // Segment lengths along the middle iso line of the other direction, densely sampled.
    std::vector<std::pair<double, double>> ArcTable(bool uDir) const {
        double a = uDir ? s.startU() : s.startV(), b = uDir ? s.endU() : s.endV();
        double o = uDir ? 0.5 * (s.startV() + s.endV()) : 0.5 * (s.startU() + s.endU());
        // 32 chords per span. The cumulative lengths give a polyline approximation of arc length
        // along the middle iso line.
        int n = 32 * std::max(1, uDir ? s.patchesU() : s.patchesV());
        std::vector<std::pair<double, double>> table{{a, 0.0}};
        MPoint prev = At(uDir, a, o);
        for (int i = 1; i <= n; ++i) {
            double t = a + (b - a) * i / n;
            MPoint cur = At(uDir, t, o);
            table.push_back({t, table.back().second + cur.distanceTo(prev)});
            prev = cur;
        }
        return table;
    }

    // Returns ascending parameters for one direction, starting at the domain start. Every format
    // path appends after that first value.
    std::vector<double> Samples(bool uDir) const {
        std::vector<double> breaks = s.spanBreaks(uDir);
        double a = breaks.front(), b = breaks.back();
        std::vector<double> out{a};
        switch (p.formatType()) {
        case MTesselationParams::kTriangleCount: {
            auto lengthU = ArcTable(true).back().second, lengthV = ArcTable(false).back().second;
            // The requested triangle count is clamped to 2..8192 and halved into quads. Both
            // directions run the same computation, so they agree on nu and nv.
            double pairs = std::clamp(p.triangleCount(), 2, kMaxSamplesPerDirection * 8) / 2.0;
            double ratio = lengthU > 0.0 && lengthV > 0.0 ? lengthV / lengthU : 1.0;
            // Splits quads in proportion to the two middle-line lengths. Example: 200 triangles
            // with equal lengths give pairs = 100, nv = 10 and nu = 10. The loop below then raises
            // nv to 11, because 2 * 10 * 9 = 180 < 200, while 2 * 10 * 10 = 200 meets the request.
            int nv = std::clamp(static_cast<int>(std::ceil(std::sqrt(pairs * ratio))), 1, kMaxSamplesPerDirection);
            int nu = std::clamp(static_cast<int>(std::ceil(pairs / nv)), 1, kMaxSamplesPerDirection);
            // A row of quads at a pole gives half its triangles: one spare row keeps the count
            // at or above what was asked after the poles collapse.
            while (2 * nu * (nv - 1) < p.triangleCount() && nv < kMaxSamplesPerDirection)
                ++nv;
            // The u direction gets nu segments and the v direction nv, each evenly spaced in
            // parameter.
            Even(a, b, uDir ? nu : nv, out);
            return out;
        }
        case MTesselationParams::kStandardFit:
            return Refined(uDir, breaks, /*standard=*/true);
        case MTesselationParams::kGeneralFormat: {
            // The requested number is clamped to 1..1024. In the per-span mode it is a count per
            // span, so the total is n times the span count.
            int n = std::clamp(uDir ? p.uNumber() : p.vNumber(), 1, kMaxSamplesPerDirection);
            MTesselationParams::IsoparmType type = uDir ? p.uIsoparmType() : p.vIsoparmType();
            if (type == MTesselationParams::kSurfaceEquiSpaced) {
                Even(a, b, n, out);
            } else if (type == MTesselationParams::kSurface3DEquiSpaced) {
                // Inverts the arc-length table so the n segments have about equal 3D length along
                // the middle iso line.
                auto table = ArcTable(uDir);
                double total = table.back().second;
                // A zero-length line, for example one collapsed to a pole, falls back to even
                // parameter spacing.
                if (total <= 0.0) {
                    Even(a, b, n, out);
                } else {
                    std::size_t k = 1;
                    for (int i = 1; i <= n; ++i) {
                        double want = total * i / n;
                        // Advances to the first table entry whose cumulative length reaches want,
                        // then interpolates linearly inside that entry. Example: total 10, n = 4
                        // gives want = 2.5, 5, 7.5, then 10.
                        while (k + 1 < table.size() && table[k].second < want)
                            ++k;
                        double l0 = table[k - 1].second, l1 = table[k].second;
                        double f = l1 > l0 ? (want - l0) / (l1 - l0) : 1.0;
                        // The last sample is set to b exactly, so rounding in the lengths cannot
                        // leave the domain end unsampled.
                        out.push_back(i == n ? b : table[k - 1].first + f * (table[k].first - table[k - 1].first));
                    }
                }
            } else {
                for (std::size_t i = 1; i < breaks.size(); ++i)
                    Even(breaks[i - 1], breaks[i], n, out);
            }
            // With chord-height-ratio subdivision, the chosen samples are further bisected using
            // only the ratio test.
            if (p.subdivisionFlag(MTesselationParams::kUseChordHeightRatio))
                return Refined(uDir, out, /*standard=*/false);
            return out;
        }
        // Samples at the Greville abscissae of CVs 1..count-1, skipping values not above the last
        // one. Example: sphere knots {0,0,0,1,1,2,2,2} give 0, 0.5, 1, 1.5, 2.
        case MTesselationParams::kControlPoints: {
            const std::vector<double>& k = uDir ? s.knotsU : s.knotsV;
            int degree = uDir ? s.degreeU : s.degreeV, count = uDir ? s.numU : s.numV;
            for (int i = 1; i < count; ++i) {
                double sum = 0.0;
                for (int j = 1; j <= degree; ++j)
                    sum += k[static_cast<std::size_t>(i + j)];
                double g = sum / degree;
                if (g > out.back())
                    out.push_back(g);
            }
            return out;
        }
        }
        // A format not handled above yields only the start value, so no faces can come from it.
        return out;
    }

    // The UV of the parameter point (u, v) inside patch (pu, pv): the patch's own UVs where it
    // has them, else the parameters scaled to [0, 1].
    std::pair<float, float> UV(double u, double v, int pu, int pv, const std::vector<double>& bu,
                               const std::vector<double>& bv) const {
        // bu.size() - 1 is the number of u spans, so patches are numbered v-major. Each patch has
        // four ids in patchUVs.
        int patch = pv * (static_cast<int>(bu.size()) - 1) + pu;
        std::size_t first = static_cast<std::size_t>(patch) * 4;
        // A first id of -1 marks a patch with no assigned UVs, the state SizePatchUVs and
        // assignUVs leave behind.
        if (s.patchUVs.size() >= first + 4 && s.patchUVs[first] >= 0) {
            double su = (u - bu[static_cast<std::size_t>(pu)]) / (bu[static_cast<std::size_t>(pu) + 1] - bu[static_cast<std::size_t>(pu)]);
            double sv = (v - bv[static_cast<std::size_t>(pv)]) / (bv[static_cast<std::size_t>(pv) + 1] - bv[static_cast<std::size_t>(pv)]);
            // Bilinear weights for corners (u0,v0), (u1,v0), (u1,v1), (u0,v1). Example: su = 0.25,
            // sv = 0.5 give 0.375, 0.125, 0.125, 0.375.
            const double w[4] = {(1 - su) * (1 - sv), su * (1 - sv), su * sv, (1 - su) * sv};
            double uu = 0.0, vv = 0.0;
            for (int c = 0; c < 4; ++c) {
                int id = s.patchUVs[first + static_cast<std::size_t>(c)];
                // Any corner id outside the UV table drops the whole point to normalised
                // parameters instead of a partial blend.
                if (id < 0 || id >= static_cast<int>(s.uvU.size()))
                    return Normalised(u, v);
                uu += w[c] * s.uvU[static_cast<std::size_t>(id)];
                vv += w[c] * s.uvV[static_cast<std::size_t>(id)];
            }
            return {static_cast<float>(uu), static_cast<float>(vv)};
        }
        return Normalised(u, v);
    }

    std::pair<float, float> Normalised(double u, double v) const {
        return {static_cast<float>((u - s.startU()) / (s.endU() - s.startU())),
                static_cast<float>((v - s.startV()) / (s.endV() - s.startV()))};
    }
};

// Merges points closer than a tolerance (poles, closed seams) into one mesh point.
class Welder {
public:
    // The tolerance has a floor of 1e-12 so the cell division in Cell stays finite.
    explicit Welder(double tolerance) : tol_(std::max(tolerance, 1e-12)) {}

    // Returns the index of an existing point within tolerance, else appends p and returns its new
    // index. When several points match, the first found wins.
    int Add(const MPoint& p, std::vector<MPoint>& points) {
        auto cell = Cell(p);
        // Cells are tolerance-sized and indices are rounded, so a point within tolerance sits at
        // most one cell away per axis. The 27 neighbouring cells therefore cover every candidate.
        for (long long dx = -1; dx <= 1; ++dx)
            for (long long dy = -1; dy <= 1; ++dy)
                for (long long dz = -1; dz <= 1; ++dz) {
                    auto it = cells_.find({std::get<0>(cell) + dx, std::get<1>(cell) + dy, std::get<2>(cell) + dz});
                    if (it == cells_.end())
                        continue;
                    for (int i : it->second)
                        if (points[static_cast<std::size_t>(i)].distanceTo(p) <= tol_)
                            return i;
                }
        int index = static_cast<int>(points.size());
        points.push_back(p);
        cells_[cell].push_back(index);
        return index;
    }

private:
    std::tuple<long long, long long, long long> Cell(const MPoint& p) const {
        return {std::llround(p.x / tol_), std::llround(p.y / tol_), std::llround(p.z / tol_)};
    }

    double tol_;
    std::map<std::tuple<long long, long long, long long>, std::vector<int>> cells_;
};

// The index of the span of breaks that holds t (the last span for the end value).
int SpanOf(const std::vector<double>& breaks, double t) {
    // Example: breaks {0, 1, 2}. t = 0.5 gives 0, t = 1 gives 1, and t = 2 gives 2, clamped to 1
    // so the domain end stays in the last span.
    auto it = std::upper_bound(breaks.begin(), breaks.end(), t);
    int i = static_cast<int>(it - breaks.begin()) - 1;
    return std::clamp(i, 0, static_cast<int>(breaks.size()) - 2);
}

}  // namespace

// Returns null for a surface failing valid(). Otherwise it returns a mesh that may hold no faces,
// which tesselate treats as failure.
std::unique_ptr<MeshData> TessellateNurbs(const NurbsData& surface, const MTesselationParams& params) {
    if (!surface.valid())
        return nullptr;
    Tessellator t(surface, params);
    std::vector<double> su = t.Samples(true), sv = t.Samples(false);
    std::vector<double> bu = surface.spanBreaks(true), bv = surface.spanBreaks(false);
    auto mesh = std::make_unique<MeshData>();
    // Weld tolerance is one billionth of the CV diagonal, with the diagonal floored at 1e-3. Poles
    // and closed seams then collapse while distinct samples stay apart.
    Welder welder(1e-9 * std::max(t.diagonal, 1e-3));
    // grid maps sample (i, j) to its welded point index, stored u-major like the CVs.
    std::vector<int> grid(su.size() * sv.size());
    for (std::size_t i = 0; i < su.size(); ++i)
        for (std::size_t j = 0; j < sv.size(); ++j)
            grid[i * sv.size() + j] = welder.Add(surface.evaluate(su[i], sv[j]), mesh->points);

    MeshData::UVSet uvs{"map1", {}, {}, {}};
    std::map<std::pair<float, float>, int> uvIndex;
    // UVs are shared by exact float value, so identical UVs from neighbouring cells reuse one id.
    auto uvId = [&](std::pair<float, float> uv) {
        auto [it, added] = uvIndex.try_emplace(uv, static_cast<int>(uvs.u.size()));
        if (added) {
            uvs.u.push_back(uv.first);
            uvs.v.push_back(uv.second);
        }
        return it->second;
    };
    bool triangles = params.outputType() == MTesselationParams::kTriangles;
    bool swap = params.subdivisionFlag(MTesselationParams::kUseEdgeSwapping);
    auto emit = [&](std::vector<std::pair<int, int>> corners) {
        // Drop corners that repeat their predecessor (collapsed at a pole or seam).
        std::vector<std::pair<int, int>> face;
        // Pole and seam corners collapse after welding. Removing repeats turns a quad into a
        // triangle, or drops it if fewer than three distinct corners remain.
        for (const auto& c : corners)
            if (face.empty() || face.back().first != c.first)
                face.push_back(c);
        // Also strips trailing corners equal to the first, because the face is cyclic.
        while (face.size() > 1 && face.front().first == face.back().first)
            face.pop_back();
        if (face.size() < 3)
            return;
        mesh->counts.push_back(static_cast<int>(face.size()));
        for (const auto& c : face) {
            mesh->connects.push_back(c.first);
            uvs.ids.push_back(c.second);
        }
    };
    for (std::size_t i = 0; i + 1 < su.size(); ++i)
        for (std::size_t j = 0; j + 1 < sv.size(); ++j) {
            // The cell's patch is found from its midpoint. A sample on a span boundary thus takes
            // its UV from each adjacent cell's own patch, so UV seams between differently mapped
            // patches stay split.
            int pu = SpanOf(bu, 0.5 * (su[i] + su[i + 1])), pv = SpanOf(bv, 0.5 * (sv[j] + sv[j + 1]));
            // Corners run (i,j), (i+1,j), (i+1,j+1), (i,j+1). This order gives the outward winding
            // the sphere's CV layout is built for.
            const std::size_t ci[4] = {i, i + 1, i + 1, i}, cj[4] = {j, j, j + 1, j + 1};
            std::pair<int, int> c[4];
            for (int k = 0; k < 4; ++k)
                c[k] = {grid[ci[k] * sv.size() + cj[k]], uvId(t.UV(su[ci[k]], sv[cj[k]], pu, pv, bu, bv))};
            if (!triangles) {
                emit({c[0], c[1], c[2], c[3]});
                continue;
            }
            bool other = false;
            if (swap) {
                auto& pts = mesh->points;
                double d02 = pts[static_cast<std::size_t>(c[0].first)].distanceTo(pts[static_cast<std::size_t>(c[2].first)]);
                double d13 = pts[static_cast<std::size_t>(c[1].first)].distanceTo(pts[static_cast<std::size_t>(c[3].first)]);
                // Edge swapping splits the quad along its shorter 3D diagonal.
                other = d13 < d02;
            }
            if (other) {
                emit({c[0], c[1], c[3]});
                emit({c[1], c[2], c[3]});
            } else {
                emit({c[0], c[1], c[2]});
                emit({c[0], c[2], c[3]});
            }
        }
    mesh->uvSets.push_back(std::move(uvs));
    // finishTopology must run before the loop below, which reads offsets and faceCount.
    mesh->finishTopology();

    // Smooth corner normals: area-weighted face normals averaged at each point.
    std::vector<MVector> pointNormals(mesh->points.size());
    for (int f = 0; f < mesh->faceCount(); ++f) {
        MVector area;
        int first = mesh->offsets[static_cast<std::size_t>(f)], count = mesh->counts[static_cast<std::size_t>(f)];
        const MPoint& o = mesh->points[static_cast<std::size_t>(mesh->connects[static_cast<std::size_t>(first)])];
        // The fan's summed cross products give twice the face's area vector. Larger faces
        // therefore weigh more in the point average.
        for (int k = 1; k + 1 < count; ++k)
            area = area + ((mesh->points[static_cast<std::size_t>(mesh->connects[static_cast<std::size_t>(first + k)])] - o) ^
                           (mesh->points[static_cast<std::size_t>(mesh->connects[static_cast<std::size_t>(first + k + 1)])] - o));
        for (int k = 0; k < count; ++k)
            pointNormals[static_cast<std::size_t>(mesh->connects[static_cast<std::size_t>(first + k)])] =
                pointNormals[static_cast<std::size_t>(mesh->connects[static_cast<std::size_t>(first + k)])] + area;
    }
    // Welded points are shared across seams and poles, so their normals average over faces on both
    // sides.
    for (int c : mesh->connects)
        mesh->cornerNormals.push_back(pointNormals[static_cast<std::size_t>(c)].normal());
    return mesh;
}

}  // namespace mayaimpl

// ---- MTesselationParams ------------------------------------------------------------------------

MTesselationParams::MTesselationParams(TesselationFormat format, OutputType outputType)
    : format_(format), output_(outputType) {}

void MTesselationParams::setSubdivisionFlag(SubdivisionType flag, bool on) {
    // Each SubdivisionType value selects one bit of flags_, and clearing leaves the other flags
    // untouched.
    unsigned int bit = 1u << static_cast<unsigned int>(flag);
    flags_ = on ? flags_ | bit : flags_ & ~bit;
}

bool MTesselationParams::subdivisionFlag(SubdivisionType flag) const {
    return (flags_ >> static_cast<unsigned int>(flag)) & 1u;
}

// ---- MFnNurbsSurface ---------------------------------------------------------------------------

namespace {

// Null unless the object is a node holding a surface that passes valid(), so every function-set
// call below rejects malformed surfaces.
std::shared_ptr<Node> SurfaceNode(const MObject& o) {
    auto n = Access::node(o);
    return n && n->nurbs && n->nurbs->valid() ? n : nullptr;
}

template <typename T>
T Query(const MObject& o, MStatus* status, T fallback, T (*get)(const NurbsData&)) {
    auto n = SurfaceNode(o);
    Report(status, n ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return n ? get(*n->nurbs) : fallback;
}

// Resizes to four ids per patch, all -1, only when the size is wrong. Existing assignments survive
// when it already matches.
void SizePatchUVs(NurbsData& s) {
    std::size_t want = static_cast<std::size_t>(s.patchesU()) * static_cast<std::size_t>(s.patchesV()) * 4;
    if (s.patchUVs.size() != want)
        s.patchUVs.assign(want, -1);
}

}  // namespace

MFnNurbsSurface::MFnNurbsSurface(const MObject& surface, MStatus* status) {
    Report(status, setObject(surface));
}

MFnNurbsSurface::MFnNurbsSurface(const MDagPath& surface, MStatus* status) {
    Report(status, setObject(surface));
}

bool MFnNurbsSurface::accepts(const MObject& object) const {
    return SurfaceNode(object) != nullptr;
}

// Spans and patches are the same count here: numPatchesInU and numPatchesInV forward to the span
// queries.
int MFnNurbsSurface::numCVsInU(MStatus* st) const { return Query<int>(object_, st, 0, [](const NurbsData& s) { return s.numU; }); }
int MFnNurbsSurface::numCVsInV(MStatus* st) const { return Query<int>(object_, st, 0, [](const NurbsData& s) { return s.numV; }); }
int MFnNurbsSurface::degreeU(MStatus* st) const { return Query<int>(object_, st, 0, [](const NurbsData& s) { return s.degreeU; }); }
int MFnNurbsSurface::degreeV(MStatus* st) const { return Query<int>(object_, st, 0, [](const NurbsData& s) { return s.degreeV; }); }
MFnNurbsSurface::Form MFnNurbsSurface::formInU(MStatus* st) const {
    return Query<Form>(object_, st, kInvalid, [](const NurbsData& s) { return s.formU; });
}
MFnNurbsSurface::Form MFnNurbsSurface::formInV(MStatus* st) const {
    return Query<Form>(object_, st, kInvalid, [](const NurbsData& s) { return s.formV; });
}
int MFnNurbsSurface::numSpansInU(MStatus* st) const { return Query<int>(object_, st, 0, [](const NurbsData& s) { return s.patchesU(); }); }
int MFnNurbsSurface::numSpansInV(MStatus* st) const { return Query<int>(object_, st, 0, [](const NurbsData& s) { return s.patchesV(); }); }
int MFnNurbsSurface::numPatchesInU(MStatus* st) const { return numSpansInU(st); }
int MFnNurbsSurface::numPatchesInV(MStatus* st) const { return numSpansInV(st); }
int MFnNurbsSurface::numPatches(MStatus* st) const {
    return Query<int>(object_, st, 0, [](const NurbsData& s) { return s.patchesU() * s.patchesV(); });
}

MStatus MFnNurbsSurface::getKnotDomain(double& startU, double& endU, double& startV, double& endV) const {
    auto n = SurfaceNode(object_);
    if (!n)
        return MStatus::kInvalidParameter;
    startU = n->nurbs->startU();
    endU = n->nurbs->endU();
    startV = n->nurbs->startV();
    endV = n->nurbs->endV();
    return MStatus::kSuccess;
}

MStatus MFnNurbsSurface::getCV(int indexU, int indexV, MPoint& cv, MSpace::Space space) const {
    auto n = SurfaceNode(object_);
    if (!n || indexU < 0 || indexV < 0 || indexU >= n->nurbs->numU || indexV >= n->nurbs->numV)
        return MStatus::kInvalidParameter;
    // The stored CV keeps its weight. In world space only x, y and z are transformed, and the
    // weight is restored afterwards.
    cv = n->nurbs->cvs[static_cast<std::size_t>(indexU) * static_cast<std::size_t>(n->nurbs->numV) + static_cast<std::size_t>(indexV)];
    if (space == MSpace::kWorld) {
        double w = cv.w;
        cv = MPoint(cv.x, cv.y, cv.z) * mayaimpl::WorldMatrix(*n);
        cv.w = w;
    }
    return MStatus::kSuccess;
}

MStatus MFnNurbsSurface::getPointAtParam(double u, double v, MPoint& point, MSpace::Space space) const {
    auto n = SurfaceNode(object_);
    const double slack = 1e-12;
    // The domain is widened by 1e-12 so rounding at the ends is accepted. evaluate then clamps
    // such values back inside.
    if (!n || u < n->nurbs->startU() - slack || u > n->nurbs->endU() + slack || v < n->nurbs->startV() - slack ||
        v > n->nurbs->endV() + slack)
        return MStatus::kInvalidParameter;
    point = n->nurbs->evaluate(u, v);
    if (space == MSpace::kWorld)
        point = point * mayaimpl::WorldMatrix(*n);
    return MStatus::kSuccess;
}

MObject MFnNurbsSurface::tesselate(const MTesselationParams& params, const MObject& parentOrOwner, MStatus* status) {
    auto n = SurfaceNode(object_);
    auto parent = Access::node(parentOrOwner);
    // A null owner is allowed. A non-null owner must resolve to a transform node.
    if (!n || (!parentOrOwner.isNull() && (!parent || parent->type->apiType != MFn::kTransform))) {
        Report(status, MStatus::kInvalidParameter);
        return MObject();
    }
    auto data = mayaimpl::TessellateNurbs(*n->nurbs, params);
    // A surface that fails or yields no faces reports kFailure and returns a null object.
    if (!data || data->faceCount() == 0) {
        Report(status, MStatus::kFailure);
        return MObject();
    }
    Report(status, MStatus::kSuccess);
    if (!parent)
        return Access::object(mayaimpl::CreateMeshObject(std::move(data), "nurbsTessellate1"));
    auto shape = mayaimpl::CreateNode("mesh", mayaimpl::ShapeNameFor(parent->name), parent.get());
    shape->mesh = std::move(data);
    return Access::object(shape);
}

MStatus MFnNurbsSurface::clearUVs() {
    auto n = SurfaceNode(object_);
    if (!n)
        return MStatus::kInvalidParameter;
    n->nurbs->uvU.clear();
    n->nurbs->uvV.clear();
    n->nurbs->patchUVs.clear();
    // Leaves every patch unassigned, so tessellation falls back to normalised parameter UVs.
    SizePatchUVs(*n->nurbs);
    return MStatus::kSuccess;
}

int MFnNurbsSurface::numUVs(MStatus* status) const {
    return Query<int>(object_, status, 0, [](const NurbsData& s) { return static_cast<int>(s.uvU.size()); });
}

MStatus MFnNurbsSurface::setUV(int uvId, double u, double v) {
    auto n = SurfaceNode(object_);
    // Ids are capped below 1 << 24. Growing the table fills any skipped ids with (0, 0).
    if (!n || uvId < 0 || uvId >= (1 << 24))
        return MStatus::kInvalidParameter;
    NurbsData& s = *n->nurbs;
    if (uvId >= static_cast<int>(s.uvU.size())) {
        s.uvU.resize(static_cast<std::size_t>(uvId) + 1, 0.0);
        s.uvV.resize(static_cast<std::size_t>(uvId) + 1, 0.0);
    }
    s.uvU[static_cast<std::size_t>(uvId)] = u;
    s.uvV[static_cast<std::size_t>(uvId)] = v;
    return MStatus::kSuccess;
}

MStatus MFnNurbsSurface::getUV(int uvId, double& u, double& v) const {
    auto n = SurfaceNode(object_);
    if (!n || uvId < 0 || uvId >= static_cast<int>(n->nurbs->uvU.size()))
        return MStatus::kInvalidParameter;
    u = n->nurbs->uvU[static_cast<std::size_t>(uvId)];
    v = n->nurbs->uvV[static_cast<std::size_t>(uvId)];
    return MStatus::kSuccess;
}

MStatus MFnNurbsSurface::assignUVs(const MIntArray& uvCounts, const MIntArray& uvIds) {
    auto n = SurfaceNode(object_);
    if (!n)
        return MStatus::kInvalidParameter;
    NurbsData& s = *n->nurbs;
    int patches = s.patchesU() * s.patchesV();
    // uvCounts needs exactly one entry per patch, in the v-major order UV() reads.
    if (static_cast<int>(uvCounts.length()) != patches)
        return MStatus::kInvalidParameter;
    unsigned int total = 0;
    for (unsigned int i = 0; i < uvCounts.length(); ++i) {
        // A patch takes either no UVs or one per corner.
        if (uvCounts[i] != 0 && uvCounts[i] != 4)
            return MStatus::kInvalidParameter;
        total += static_cast<unsigned int>(uvCounts[i]);
    }
    if (total != uvIds.length())
        return MStatus::kInvalidParameter;
    // Ids must already exist, so setUV has to run before assignUVs. On any rejection patchUVs is
    // left unchanged.
    for (unsigned int i = 0; i < uvIds.length(); ++i)
        if (uvIds[i] < 0 || uvIds[i] >= static_cast<int>(s.uvU.size()))
            return MStatus::kInvalidParameter;
    SizePatchUVs(s);
    unsigned int next = 0;
    // Example: two patches with counts {4, 0} take four ids. Patch 0 gets them in corner order,
    // and patch 1 gets four -1 entries.
    for (int p = 0; p < patches; ++p)
        for (int c = 0; c < 4; ++c)
            s.patchUVs[static_cast<std::size_t>(p) * 4 + static_cast<std::size_t>(c)] =
                uvCounts[static_cast<unsigned int>(p)] ? uvIds[next++] : -1;
    return MStatus::kSuccess;
}

MStatus MFnNurbsSurface::getPatchUVid(int patchId, int cornerIndex, int& uvId) const {
    auto n = SurfaceNode(object_);
    if (!n || patchId < 0 || cornerIndex < 0 || cornerIndex > 3)
        return MStatus::kInvalidParameter;
    std::size_t i = static_cast<std::size_t>(patchId) * 4 + static_cast<std::size_t>(cornerIndex);
    // Out-of-range or unassigned corners give kFailure rather than kInvalidParameter.
    if (i >= n->nurbs->patchUVs.size() || n->nurbs->patchUVs[i] < 0)
        return MStatus::kFailure;
    uvId = n->nurbs->patchUVs[i];
    return MStatus::kSuccess;
}
