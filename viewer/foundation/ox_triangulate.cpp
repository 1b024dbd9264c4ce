#include "ox_triangulate.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cmath>
#include <string>
#include <vector>

#include "ox_engine.h"
#include "ox_message.h"
#include "ox_scene_internal.h"
#include "ox_win32.h"
#include "triang32.h"
#include "windows.h"

namespace {

using oxscene::Number;
using oxscene::Substitute;
using oxscene::Text;

// The entry point is called through the library's own type; its answer is then read as the
// engine's triangle list, whose nodes have the same layout.
using TriangulateFn = decltype(&PT_TriangulatePolygons);
static_assert(sizeof(ox_TRIANGLE) == sizeof(PT_TRIANGLE) && offsetof(ox_TRIANGLE, corner) == offsetof(PT_TRIANGLE, corner) &&
              offsetof(ox_TRIANGLE, edgeFlags) == offsetof(PT_TRIANGLE, edgeFlags) &&
              offsetof(ox_TRIANGLE, next) == offsetof(PT_TRIANGLE, next));

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxAttempts = 40;
constexpr double kScaledExtent = 1000.0;
constexpr double kSamePoint = 1e-20;
// A face whose corners spread along an axis by no more than this share of their spread across it
// lies in the axis's plane but for float noise (a float's step is 2^-24 of its value).
constexpr double kFloatNoise = 0x1p-20;
// A refused face names its first corners only: a face of thousands would fill the log file with
// its corners alone.
constexpr int32_t kLoggedCorners = 16;
// A sum of the runs' unit normals shorter than this per run has cancelled out.
constexpr double kVanishingRuns = 1e-6;
// A contour whose Newell normal (twice its area) is shorter than this times the sum of its
// squared edge lengths encloses no area worth a direction: float rounding of a line gives more.
constexpr double kVanishingArea = 1e-6;

HMODULE g_library = nullptr;
TriangulateFn g_entry = nullptr;
bool g_loadFailed = false;
ox_TRIANGLE* g_list = nullptr;
ox_TRIANGLE g_single = {};

// Numbers in messages are written the same in every locale.
std::u16string G(double value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return OxToWide(std::string(buffer, result.ptr));
}

void Warn(const std::u16string& text) { OxLogMessageW(kOxMessageWarning, text.c_str()); }

int Count(const ox_TRIANGLE* list) {
    int n = 0;
    for (; list; list = list->next)
        ++n;
    return n;
}

struct Vec3 {
    double x, y, z;
};
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 CrossOf(const Vec3& a, const Vec3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Unit(const Vec3& v) {
    const double length = std::sqrt(Dot(v, v));
    return length > 0 ? Vec3{v.x / length, v.y / length, v.z / length} : Vec3{0, 0, 1};
}
Vec3 Of(const ox_VECTOR& v) { return {v.x, v.y, v.z}; }

// Newell's normal of a closed contour (twice its area along each axis, whatever its corners) and
// the sum of its squared edge lengths, its scale of area.
void ContourNormal(const ox_VECTOR* points, const int32_t* index, int32_t size, Vec3* normal, double* edges) {
    Vec3 n = {0, 0, 0};
    double sum = 0;
    for (int32_t i = 0; i < size; ++i) {
        const Vec3 a = Of(points[index[i]]), b = Of(points[index[i + 1 < size ? i + 1 : 0]]);
        n = {n.x + (a.y - b.y) * (a.z + b.z), n.y + (a.z - b.z) * (a.x + b.x), n.z + (a.x - b.x) * (a.y + b.y)};
        const Vec3 d = Sub(b, a);
        sum += Dot(d, d);
    }
    *normal = n;
    *edges = sum;
}

// The contours as the library is handed them: in each, a point equal to the one before it, or a
// last point equal to the contour's first, is left out. A repeated corner has an edge of no length,
// which leaves the corners beside it no turn to cut an ear by; equal counts as equal in the plane
// the library sees, so corners that only the projection or its rounding brings together go too.
struct SeenContours {
    std::vector<double> points;  // (x, y) pairs
    std::vector<int32_t> sizes;
    std::vector<int32_t> where;  // the input position of each point kept
    std::vector<int32_t> starts;  // where each contour starts among the points kept, and their count
    std::vector<int32_t> contour;  // the contour of each point kept
};

// Edge flags over the contours, on positions: an edge lies on a contour when both ends are in
// the same contour and are neighbours in it. Each point's contour is looked up, so that a face of
// many holes costs no walk over them per edge.
void MarkEdges(ox_TRIANGLE* t, const SeenContours& seen) {
    t->edgeFlags = 0;
    for (int i = 0; i < 3; ++i) {
        int32_t a = t->corner[i], b = t->corner[(i + 1) % 3];
        if (a > b)
            std::swap(a, b);
        const int32_t k = seen.contour[static_cast<size_t>(a)];
        if (seen.contour[static_cast<size_t>(b)] != k)
            continue;
        const int32_t c = seen.starts[static_cast<size_t>(k)], d = seen.starts[static_cast<size_t>(k) + 1];
        if (b == a + 1 || (a == c && b == d - 1))
            t->edgeFlags |= static_cast<uint8_t>(1 << i);
    }
}

// Kept from call to call, as the triangle list is (callers hold the triangulation lock), so that
// faces cut one after the other do not allocate it anew; so are the projected points.
SeenContours g_seen;
std::vector<double> g_flat;

void SeeContours(const double* points, const int32_t* sizes, int contours, SeenContours* seen) {
    seen->points.clear();
    seen->sizes.clear();
    seen->where.clear();
    seen->starts.assign(1, 0);
    seen->contour.clear();
    int32_t start = 0;
    for (int k = 0; k < contours; ++k) {
        const size_t first = seen->where.size();
        for (int32_t i = start; i < start + sizes[k]; ++i) {
            const double x = points[2 * static_cast<size_t>(i)], y = points[2 * static_cast<size_t>(i) + 1];
            if (seen->where.size() > first && seen->points[seen->points.size() - 2] == x && seen->points.back() == y)
                continue;
            seen->points.push_back(x);
            seen->points.push_back(y);
            seen->where.push_back(i);
        }
        while (seen->where.size() > first + 1 && seen->points[2 * first] == seen->points[seen->points.size() - 2] &&
               seen->points[2 * first + 1] == seen->points.back()) {
            seen->points.resize(seen->points.size() - 2);
            seen->where.pop_back();
        }
        seen->sizes.push_back(static_cast<int32_t>(seen->where.size() - first));
        seen->starts.push_back(static_cast<int32_t>(seen->where.size()));
        seen->contour.resize(seen->where.size(), k);
        start += sizes[k];
    }
}

// Whether the triangles cover the one contour they were cut from as its area says. A contour
// with parts of no width (a slit, a spike, an edge doubled back) or that touches itself is cut into
// fewer triangles than its corners less two, whichever way it is seen: no other direction helps.
bool CoversContour(const ox_TRIANGLE* list, const SeenContours& seen) {
    const double* p = seen.points.data();
    const auto n = static_cast<size_t>(seen.sizes[0]);
    double contour = 0, cut = 0, scale = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = i + 1 < n ? i + 1 : 0;
        const double term = p[2 * i] * p[2 * j + 1] - p[2 * j] * p[2 * i + 1];
        contour += term;
        scale += std::fabs(term);
    }
    for (const ox_TRIANGLE* t = list; t; t = t->next) {
        const double* a = p + 2 * static_cast<size_t>(t->corner[0]);
        const double* b = p + 2 * static_cast<size_t>(t->corner[1]);
        const double* c = p + 2 * static_cast<size_t>(t->corner[2]);
        const double term = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
        cut += term;
        scale += std::fabs(term);
    }
    return std::fabs(cut - std::fabs(contour)) <= 1e-9 * scale;
}

// The library's answer for the contours it was handed, read as the engine's list.
ox_TRIANGLE* CallLibrary(const SeenContours& seen, int32_t holes, int32_t* success) {
    return reinterpret_cast<ox_TRIANGLE*>(g_entry(seen.points.data(), seen.sizes.data(), holes, success));
}

// The answer's triangles get their edge flags over the contours the library saw and their corners
// back as positions in the input.
void MapAnswer(ox_TRIANGLE* list, const SeenContours& seen) {
    for (ox_TRIANGLE* t = list; t; t = t->next) {
        MarkEdges(t, seen);
        for (int32_t& c : t->corner)
            c = seen.where[static_cast<size_t>(c)];
    }
}

}  // namespace

ox_TRIANGLE* OxTriangleList() { return g_list; }

int LoadTriang32() {
    if (g_entry)
        return 1;
    if (g_loadFailed)
        return 0;
    g_library = OxLoadLibraryEx(u"triang32.dll", nullptr, 0);
    if (!g_library) {
        g_loadFailed = true;
        const char16_t* text = Text(57, u"Triang32.dll load failed. All polygons will be skiped");
        OxLogMessageW(kOxMessageFatal, text);
        MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text), reinterpret_cast<LPCWSTR>(u"Vistara"),
                    MB_TASKMODAL | MB_ICONERROR | MB_OK);
        return 0;
    }
    g_entry = reinterpret_cast<TriangulateFn>(GetProcAddress(g_library, "PT_TriangulatePolygons"));
    if (!g_entry) {
        FreeLibrary(g_library);
        g_library = nullptr;
        g_loadFailed = true;
        OxLogMessageA(kOxMessageFatal, "Triang32.dll : PT_TriangulatePolygons - not found");
        return 0;
    }
    return 1;
}

int UnloadTriang32() {
    g_entry = nullptr;
    g_loadFailed = false;
    g_list = nullptr;
    if (!g_library)
        return 0;
    const int freed = FreeLibrary(g_library) ? 1 : 0;
    g_library = nullptr;
    return freed;
}

int TriangulatePolygons(const double* points, const int32_t* sizes, int count) {
    g_list = nullptr;
    if (!points || !sizes || count < 1 || sizes[0] < 3 || !LoadTriang32())
        return 0;
    SeenContours& seen = g_seen;
    SeeContours(points, sizes, count, &seen);
    int32_t flag = 0;
    ox_TRIANGLE* list = CallLibrary(seen, count - 1, &flag);
    if (!list || !flag) {
        Warn(Text(58, u"Triangulation Error (002)"));
        return 0;
    }
    MapAnswer(list, seen);
    g_list = list;
    return flag;
}

namespace {

// A single contour without repeated points: the kept point numbers and their positions.
int CleanedContour(const ox_VECTOR* points, const int32_t* index, int32_t size, int flags) {
    std::vector<int32_t> kept, where;
    for (int32_t k = 0; k < size; ++k) {
        const ox_VECTOR& p = points[index[k]];
        if (!kept.empty()) {
            const ox_VECTOR& last = points[kept.back()];
            if (std::fabs(p.x - last.x) < kSamePoint && std::fabs(p.y - last.y) < kSamePoint &&
                std::fabs(p.z - last.z) < kSamePoint)
                continue;
        }
        kept.push_back(index[k]);
        where.push_back(k);
    }
    if (kept.size() < 3)
        return 0;
    const bool positions = flags & kOxTriangulatePositions;
    if (kept.size() == 3) {
        for (int i = 0; i < 3; ++i)
            g_single.corner[i] = positions ? where[static_cast<size_t>(i)] : kept[static_cast<size_t>(i)];
        g_single.edgeFlags = 7;
        g_single.next = nullptr;
        g_list = &g_single;
        return 1;
    }
    const int32_t keptSize = static_cast<int32_t>(kept.size());
    // The points themselves stay where they are, so the answer's numbers need no mapping; with
    // positions asked for, the positions among the kept points go back to positions in the input.
    int result = TriangulatePolygon(points, INT32_MAX, kept.data(), &keptSize, 1, flags | kOxTriangulateCleaned);
    if (result && positions)
        for (ox_TRIANGLE* t = g_list; t; t = t->next)
            for (int32_t& c : t->corner)
                c = where[static_cast<size_t>(c)];
    return result;
}

// The axis the normal leans on most: 1 for x, 2 for y, 3 for z, negative where the normal points
// down it; 0 for no normal.
int MostAlong(const Vec3& normal) {
    const double along[3] = {normal.x, normal.y, normal.z};
    int most = 0;
    for (int axis = 1; axis < 3; ++axis)
        if (std::fabs(along[axis]) > std::fabs(along[most]))
            most = axis;
    if (along[most] == 0)
        return 0;
    return along[most] > 0 ? most + 1 : -(most + 1);
}

// The axis the face is flat across, signed as MostAlong answers; 0 for none, or where the normal
// lies in the axis's plane. A face whose corners lie between low and high is flat across an axis
// when every corner has one coordinate along it, or, along the axis the normal leans on most, when
// the corners spread along it by no more than float noise against their spread across it (a face
// turned out of the plane by a hair, or rounded off it).
int FlatAcross(const Vec3& low, const Vec3& high, const Vec3& normal) {
    const double along[3] = {normal.x, normal.y, normal.z};
    const double spread[3] = {high.x - low.x, high.y - low.y, high.z - low.z};
    const int most = std::abs(MostAlong(normal)) - 1;
    for (int axis = 0; axis < 3; ++axis) {
        if (along[axis] == 0)
            continue;
        const double across = std::max(spread[(axis + 1) % 3], spread[(axis + 2) % 3]);
        if (spread[axis] == 0 || (axis == most && spread[axis] <= kFloatNoise * across))
            return along[axis] > 0 ? axis + 1 : -(axis + 1);
    }
    return 0;
}

}  // namespace

int TriangulatePolygon(const ox_VECTOR* points, int pointCount, const int32_t* index, const int32_t* sizes,
                       int contours, int flags) {
    g_list = nullptr;
    if (!LoadTriang32() || !points || !index || !sizes || contours < 1)
        return 0;
    if (pointCount <= 2)
        return 0;
    int64_t total = 0;
    for (int k = 0; k < contours; ++k) {
        if (sizes[k] < 0)
            return 0;
        total += sizes[k];
    }
    if (total > INT32_MAX / 2)
        return 0;
    const auto t = static_cast<int32_t>(total);
    for (int32_t i = 0; i < t; ++i)
        if (index[i] < 0 || index[i] >= pointCount) {
            const std::u16string format = Text(59, u"Triangulation:Reference to vertex %d when valid range is from 0 to %d");
            Warn(Substitute(format.c_str(), {Number(index[i]), Number(pointCount - 1)}));
            return 0;
        }
    if (t <= 2)
        return 0;

    // The direction to look along: the contour's Newell normal wherever it does not vanish, the
    // runs' sum only where it does.
    // - The runs' sum weighs every corner alike, whatever area it carries. The many nearly straight
    //   corners of a comb or a sliver, tilted every way by the float rounding of a turned plane,
    //   outweigh the few corners that carry the face; a star's reflex and convex corners cancel to
    //   rounding noise that lies in the plane itself. Along such a direction the rounding that
    //   lifts corners off the plane turns into shifts across it, enough to fold a thin part over:
    //   the triangles come out reversed and overlapping although their count is right.
    // - Along the Newell normal that lift drops out. A bent face has no direction that drops its
    //   bend; the outline encloses, along any direction, the Newell normal's component along it,
    //   the most along the normal itself: the view that spreads the face widest, so bent faces
    //   take it as well.
    // - Where the Newell normal vanishes (a bow tie whose lobes cancel, a line of points, a sliver
    //   thinner than its rounding) its direction is noise, and the runs' sum tells at least how the
    //   corners turn; but not against what area the contour does enclose, nor where the runs
    //   cancel as well.
    Vec3 newell;
    double edges;  // the sum of the squared edge lengths, the contour's scale of area
    ContourNormal(points, index, sizes[0], &newell, &edges);
    const bool enclosesArea = std::sqrt(Dot(newell, newell)) > kVanishingArea * edges;
    // The polygon's direction from the runs of three points of its first contour. Where the Newell
    // normal encloses area it is taken whatever the runs' sum: only whether a run has a direction
    // counts, and the first that has one tells.
    Vec3 normal = {0, 0, 0};
    int runs = 0;
    for (int32_t k = 1; k + 1 < sizes[0]; ++k) {
        double nx, ny, nz, d;
        if (TrianglePlaneCoefficients(points[index[k - 1]], points[index[k]], points[index[k + 1]], &nx, &ny, &nz, &d)) {
            normal = {normal.x + nx, normal.y + ny, normal.z + nz};
            ++runs;
            if (enclosesArea)
                break;
        }
    }
    const bool runsCancel = Dot(normal, normal) < kVanishingRuns * kVanishingRuns * runs * runs;
    const bool runsAgainstFace = Dot(normal, newell) <= 0 && Dot(newell, newell) > 0;
    if (runs > 0 && (enclosesArea || runsCancel || runsAgainstFace))
        normal = newell;
    // A face with holes has no cleaned restart below: where every run of its outline repeats a
    // corner, the outline still encloses its area along the Newell normal.
    const bool outlineOnly = runs == 0 && contours > 1 && enclosesArea;
    if (outlineOnly)
        normal = newell;
    if ((runs == 0 && !outlineOnly) || Dot(normal, normal) == 0) {
        if (contours == 1 && !(flags & kOxTriangulateCleaned) && t > 3)
            return CleanedContour(points, index, t, flags);
        Warn(Text(60, u"Triangulation Error (001)"));
        return 0;
    }

    Vec3 centre = {0, 0, 0};
    Vec3 low = Of(points[index[0]]), high = low;  // the corners' box
    for (int32_t i = 0; i < t; ++i) {
        const Vec3 p = Of(points[index[i]]);
        centre = {centre.x + p.x, centre.y + p.y, centre.z + p.z};
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
    centre = {centre.x / t, centre.y / t, centre.z / t};
    Vec3 far = Of(points[index[0]]);
    double farthest = -1;
    for (int32_t i = 0; i < t; ++i) {
        const Vec3 d = Sub(Of(points[index[i]]), centre);
        if (Dot(d, d) > farthest) {
            farthest = Dot(d, d);
            far = Of(points[index[i]]);
        }
    }
    std::vector<double>& flat = g_flat;
    flat.resize(static_cast<size_t>(t) * 2);
    SeenContours& seen = g_seen;
    ox_TRIANGLE* list = nullptr;
    int32_t flag = 0;
    // A face flat across an axis (every corner with one coordinate along it, but for float noise)
    // is seen in that axis's plane as it is, without a turn that would round its corners off the
    // lines they share. `plane` is the plane of the axes an attempt sees the face in, 0 for the
    // plane across the direction looked along.
    int plane = FlatAcross(low, high, normal);
    bool axesTried = plane != 0;
    for (int attempt = 0;; ++attempt) {
        double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
        const auto keep = [&](int32_t i, double x, double y) {
            flat[2 * static_cast<size_t>(i)] = x;
            flat[2 * static_cast<size_t>(i) + 1] = y;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        };
        const Vec3 n = Unit(normal);
        if (plane != 0) {
            // The axes of the plane, in the order that keeps the face's turn about its normal.
            const int axis = std::abs(plane) - 1;
            const int u = plane > 0 ? (axis + 1) % 3 : (axis + 2) % 3, v = plane > 0 ? (axis + 2) % 3 : (axis + 1) % 3;
            for (int32_t i = 0; i < t; ++i) {
                const ox_VECTOR& p = points[index[i]];
                const double c[3] = {p.x, p.y, p.z};
                keep(i, c[u], c[v]);
            }
        } else {
            // The points' components along e and f, two unit vectors in the plane across the
            // direction n: a projection that cannot fold a polygon that is flat across n.
            Vec3 f = Sub(far, centre);
            f = Sub(f, Vec3{n.x * Dot(f, n), n.y * Dot(f, n), n.z * Dot(f, n)});
            if (Dot(f, f) == 0)
                f = std::fabs(n.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
            f = Unit(Sub(f, Vec3{n.x * Dot(f, n), n.y * Dot(f, n), n.z * Dot(f, n)}));
            const Vec3 e = Unit(CrossOf(f, n));
            for (int32_t i = 0; i < t; ++i) {
                const Vec3 d = Sub(Of(points[index[i]]), centre);
                keep(i, Dot(d, e), Dot(d, f));
            }
        }
        // Both axes scaled by one power of two, which rounds nothing: corners on one line stay on it,
        // and the library's allowance for touches stays a share of the face's longer side.
        const double extent = std::max(maxX - minX, maxY - minY);
        if (extent > 0) {
            const double factor = std::ldexp(1.0, std::ilogb(kScaledExtent / extent));
            for (int32_t i = 0; i < t; ++i) {
                flat[2 * static_cast<size_t>(i)] = factor * (flat[2 * static_cast<size_t>(i)] - minX);
                flat[2 * static_cast<size_t>(i) + 1] = factor * (flat[2 * static_cast<size_t>(i) + 1] - minY);
            }
        }
        SeeContours(flat.data(), sizes, contours, &seen);
        // An outline this direction folds onto a line or a point: another direction may open it.
        const bool collapsed = seen.sizes[0] < 3;
        flag = 0;
        list = collapsed ? nullptr : CallLibrary(seen, contours - 1, &flag);
        if (!list)
            flag = 0;
        if (!flag && !collapsed && !axesTried) {
            // Turned into the plane across the normal, corners that share a line in the face (the
            // base of a hole along the outline's edge) are rounded off it by a hair, and may cross
            // where the face has them touch. Seen in the plane of the axes the normal leans on most,
            // the corners keep their coordinates as given, and such a line stays one.
            axesTried = true;
            plane = MostAlong(normal);
            if (plane != 0)
                continue;
        }
        plane = 0;
        if (!flag && !(collapsed && attempt < kMaxAttempts)) {
            Warn(Substitute(u"%s polygon with %d vertices", {Text(58, u"Triangulation Error (002)"), Number(t)}));
            for (int32_t i = 0; i < std::min(t, kLoggedCorners); ++i) {
                const ox_VECTOR& p = points[index[i]];
                Warn(Number(index[i]) + u" (" + G(p.x) + u"," + G(p.y) + u"," + G(p.z) + u")");
            }
            if (t > kLoggedCorners)
                Warn(Substitute(u"... and %d more vertices", {Number(t - kLoggedCorners)}));
            Warn(u"n (" + G(n.x) + u"," + G(n.y) + u"," + G(n.z) + u")");
            return 0;
        }
        if (flag && (contours != 1 || Count(list) == seen.sizes[0] - 2 || CoversContour(list, seen)))
            break;
        if (flag && attempt == kMaxAttempts) {
            char text[128];
            std::snprintf(text, sizeof text, "Triangulation of non flat polygon FAILED : vertices: %d triangles %d", t,
                          Count(list));
            OxLogMessageA(kOxMessageWarning, text);
            break;
        }
        const double a = OxRandom01() * kPi, b = OxRandom01() * 2 * kPi;
        normal = {std::cos(a), std::sin(a) * std::cos(b), std::sin(a) * std::sin(b)};
        if (Dot(normal, newell) < 0)  // the triangles keep the face's winding
            normal = {-normal.x, -normal.y, -normal.z};
    }
    MapAnswer(list, seen);
    if (!(flags & kOxTriangulatePositions))
        for (ox_TRIANGLE* tri = list; tri; tri = tri->next)
            for (int32_t& c : tri->corner)
                c = index[c];
    g_list = list;
    return flag;
}

int TriangleNormal(const ox_VECTOR& a, const ox_VECTOR& b, const ox_VECTOR& c, double* nx, double* ny, double* nz,
                   double* flag) {
    const Vec3 n = CrossOf(Sub(Of(b), Of(a)), Sub(Of(c), Of(a)));
    const double length = std::sqrt(Dot(n, n));
    if (!(length > 0)) {
        *nx = *ny = *nz = 1;
        if (flag)
            *flag = 1.0;
        return 0;
    }
    *nx = n.x / length;
    *ny = n.y / length;
    *nz = n.z / length;
    if (flag)
        *flag = 0.0;
    return 1;
}

int TriangleNormalF(const ox_VECTOR& a, const ox_VECTOR& b, const ox_VECTOR& c, ox_VECTOR* normal) {
    double x, y, z;
    const int ok = TriangleNormal(a, b, c, &x, &y, &z, nullptr);
    normal->Set(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    return ok;
}

int TrianglePlaneCoefficients(const ox_VECTOR& a, const ox_VECTOR& b, const ox_VECTOR& c, double* nx, double* ny,
                              double* nz, double* d) {
    if (!TriangleNormal(a, b, c, nx, ny, nz, nullptr)) {
        *d = 0;
        return 0;
    }
    *d = -(*nx * a.x + *ny * a.y + *nz * a.z);
    return 1;
}
