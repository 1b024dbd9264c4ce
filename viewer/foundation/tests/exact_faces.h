// Faces whose corners lie on a grid of 1/64, and an exact check of triangles cut from them: on
// that grid every corner is a whole number once multiplied by 64, so sides and areas are decided
// in 128-bit integers without rounding. The check is a proof that the triangles tile the face
// (EdgeFault), which other checks of the triangulation's tests share. Large spiky faces (a star, a
// comb, a spiral, each with or without 25 holes) for the triangulation's tests and its benchmark.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace exactfaces {

/// A directed edge between two places, numbered so that corners at one place share a number.
struct Edge {
    int32_t from, to;
};

/// Where triangles fail to tile a face edge by edge, or "". `used` holds the directed edges of the
/// triangles (between place numbers, corners at one place sharing a number), each triangle turning
/// the face's way with some area; `contour` holds the contours' edges in their directions (the
/// face on their left). Edges are cut at every place that lies inside them, where the caller
/// knows. The triangles tile the face when every directed edge of a triangle is used once, an edge
/// met in both directions lies between two triangles, and every other edge of a triangle is a
/// contour edge, each met once: their boundary is then the face's, and as none turns over, they
/// cover each point of the face once and nothing outside it. Contour edges of no length are passed
/// over; contour edges that run both ways between two places (a zero-width part: a doubled edge, a
/// slit, a spike) cancel in pairs, and bound no triangle. `name` names a place in the messages.
inline std::string EdgeFault(const std::vector<Edge>& used, const std::vector<Edge>& contour,
                             const std::function<std::string(int32_t)>& name) {
    // Each edge as one number, from and to, so that sorting and looking up cost little.
    const auto key = [](int32_t from, int32_t to) { return uint64_t(uint32_t(from)) << 32 | uint32_t(to); };
    const auto says = [&](uint64_t e) { return name(int32_t(e >> 32)) + " -> " + name(int32_t(e & 0xffffffffu)); };
    const auto reverse = [](uint64_t e) { return e >> 32 | e << 32; };
    const auto has = [](const std::vector<uint64_t>& sorted, uint64_t e) {
        return std::binary_search(sorted.begin(), sorted.end(), e);
    };
    std::vector<uint64_t> triangles, contours;
    for (const Edge& e : used) {
        if (e.from == e.to)
            return "a triangle has two corners at " + name(e.from);
        triangles.push_back(key(e.from, e.to));
    }
    std::sort(triangles.begin(), triangles.end());
    for (size_t i = 1; i < triangles.size(); ++i)
        if (triangles[i] == triangles[i - 1])
            return "two triangles use the edge " + says(triangles[i]);
    for (const Edge& e : contour)
        if (e.from != e.to)
            contours.push_back(key(e.from, e.to));
    std::sort(contours.begin(), contours.end());
    // What is left of the contour edges once those running each way between two places cancel in
    // pairs; more than one left one way would cover the face twice.
    std::vector<uint64_t> bounds;
    const auto count = [&](uint64_t e) {
        const auto run = std::equal_range(contours.begin(), contours.end(), e);
        return run.second - run.first;
    };
    for (size_t i = 0; i < contours.size(); ++i) {
        if (i > 0 && contours[i] == contours[i - 1])
            continue;
        const auto net = count(contours[i]) - count(reverse(contours[i]));
        if (net > 1)
            return "the contours run twice along " + says(contours[i]);
        if (net == 1)
            bounds.push_back(contours[i]);
    }
    for (uint64_t e : triangles)
        if (!has(triangles, reverse(e)) && !has(bounds, e))
            return "the edge " + says(e) + " of a triangle lies neither against another triangle nor along a contour";
    for (uint64_t e : bounds) {
        if (!has(triangles, e))
            return "the contour edge " + says(e) + " bounds no triangle";
        if (has(triangles, reverse(e)))
            return "a triangle lies outside the contour edge " + says(e);
    }
    return "";
}

using Point = std::pair<double, double>;
using Contour = std::vector<Point>;

/// A face: the outline (counter-clockwise) first, then its holes (clockwise).
struct Face {
    std::string what;
    std::vector<Contour> contours;
};

inline double OnGrid(double v) { return std::round(v * 64) / 64; }

/// Every corner, outline first, as the library takes them, and the contours' sizes.
inline std::pair<std::vector<double>, std::vector<int32_t>> Flat(const Face& face) {
    std::vector<double> points;
    std::vector<int32_t> sizes;
    for (const Contour& c : face.contours) {
        sizes.push_back(static_cast<int32_t>(c.size()));
        for (const auto& [x, y] : c) {
            points.push_back(x);
            points.push_back(y);
        }
    }
    return {points, sizes};
}

inline int Corners(const Face& face) {
    int n = 0;
    for (const Contour& c : face.contours)
        n += static_cast<int>(c.size());
    return n;
}

using Wide = __int128;
struct Exact {
    int64_t x, y;
};

/// A corner on the grid (GridFault says where one is not) in grid units.
inline Exact ExactOf(const Point& p) { return {static_cast<int64_t>(p.first * 64), static_cast<int64_t>(p.second * 64)}; }

/// Twice the signed area of the triangle o, a, b.
inline Wide Cross(const Exact& o, const Exact& a, const Exact& b) {
    return Wide(a.x - o.x) * Wide(b.y - o.y) - Wide(a.y - o.y) * Wide(b.x - o.x);
}

/// Twice the signed area of a contour.
inline Wide TwiceArea(const Contour& c) {
    Wide sum = 0;
    const Exact o = ExactOf(c[0]);
    for (size_t i = 1; i + 1 < c.size(); ++i)
        sum += Cross(o, ExactOf(c[i]), ExactOf(c[i + 1]));
    return sum;
}

/// Where a corner of the face lies off the 1/64 grid (or too far out for its 128-bit sums), in
/// words, or "": the exact checks take no such face, rather than check another.
inline std::string GridFault(const Face& face) {
    for (const Contour& c : face.contours)
        for (const auto& [x, y] : c)
            for (double v : {x, y})
                if (std::fabs(v) > 0x1p40 || v * 64 != std::round(v * 64)) {
                    char text[96];
                    std::snprintf(text, sizeof text, "corner (%.17g, %.17g) lies off the 1/64 grid", x, y);
                    return text;
                }
    return "";
}

/// The face's contours in grid units.
inline std::vector<std::vector<Exact>> ExactContours(const Face& face) {
    std::vector<std::vector<Exact>> contours;
    for (const Contour& c : face.contours) {
        contours.emplace_back();
        for (const Point& p : c)
            contours.back().push_back(ExactOf(p));
    }
    return contours;
}

/// What Winding answers for a point on a contour.
constexpr int kOnContour = INT32_MIN;

/// How many times the contours (whole numbers, below 2^61 / 3 in size) wind round the point
/// (x3, y3) / 3, counter-clockwise counting up and clockwise down, exactly; kOnContour where it
/// lies on one.
inline int Winding(const std::vector<std::vector<Exact>>& contours, int64_t x3, int64_t y3) {
    int winding = 0;
    const Exact p = {x3, y3};
    for (const std::vector<Exact>& c : contours)
        for (size_t i = 0, j = c.size() - 1; i < c.size(); j = i++) {
            const Exact a = {c[j].x * 3, c[j].y * 3}, b = {c[i].x * 3, c[i].y * 3};
            const Wide side = Cross(a, b, p);
            if (side == 0 && std::min(a.x, b.x) <= x3 && x3 <= std::max(a.x, b.x) && std::min(a.y, b.y) <= y3 &&
                y3 <= std::max(a.y, b.y))
                return kOnContour;
            if (a.y <= y3 && b.y > y3 && side > 0)
                ++winding;
            else if (a.y > y3 && b.y <= y3 && side < 0)
                --winding;
        }
    return winding;
}

/// Where the centre of the triangle a, b, c lies other than once inside the face whose contours
/// (the outline counter-clockwise, its holes clockwise) are given, in words, or "": the contours
/// must wind round it once. A centre on a contour (on a part of no width) is left to the edge
/// proof.
inline std::string CentreFault(const std::vector<std::vector<Exact>>& contours, const Exact& a, const Exact& b,
                               const Exact& c) {
    const int winding = Winding(contours, a.x + b.x + c.x, a.y + b.y + c.y);
    if (winding == kOnContour || winding == 1)
        return "";
    if (winding == 0)
        return "lies outside the face";
    return "lies where the contours wind round " + std::to_string(winding) + " times";
}

/// The directed edges of triangles.
inline std::vector<Edge> EdgesOf(const std::vector<std::array<int32_t, 3>>& triangles) {
    std::vector<Edge> edges;
    for (const auto& t : triangles)
        for (int k = 0; k < 3; ++k)
            edges.push_back({t[size_t(k)], t[size_t((k + 1) % 3)]});
    return edges;
}

/// EdgeFault for triangles of corner numbers against contours (runs of corner numbers), corners at
/// one place, by their coordinates `placeOf` (anything compared exactly), counting as one: for faces
/// off the grid. No edge is cut where a corner lies inside it: faces that touch there are checked
/// on the grid (ExactEdgeFault).
template <typename Place>
inline std::string PlacedEdgeFault(const std::vector<Place>& placeOf, const std::vector<std::vector<int32_t>>& contours,
                                   const std::vector<std::array<int32_t, 3>>& triangles) {
    std::vector<Place> places = placeOf;
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    const auto number = [&](int32_t corner) {
        return static_cast<int32_t>(std::lower_bound(places.begin(), places.end(), placeOf[size_t(corner)]) - places.begin());
    };
    std::vector<Edge> contour;
    for (const std::vector<int32_t>& c : contours)
        for (size_t i = 0; i < c.size(); ++i)
            contour.push_back({number(c[i]), number(c[(i + 1) % c.size()])});
    std::vector<std::array<int32_t, 3>> placed;
    for (const auto& t : triangles)
        placed.push_back({number(t[0]), number(t[1]), number(t[2])});
    return EdgeFault(EdgesOf(placed), contour, [&](int32_t place) {
        for (size_t i = 0; i < placeOf.size(); ++i)
            if (placeOf[i] == places[size_t(place)])
                return "corner " + std::to_string(i);
        return std::string("?");
    });
}

/// EdgeFault for triangles (corner numbers into the face's corners, outline first) of a face on
/// the grid (a face with a corner off it fails: GridFault): corners at one place are one place,
/// and each contour edge is cut at every place on the same line that lies inside it, a corner of
/// the face or an end of a triangle's edge along that line (a touch, or the end of a stretch two
/// contours share). Triangles cut from rounded
/// corners (`rounded`) may meet a corner inside an edge of theirs where the cut saw it a hair
/// aside, beside a triangle of no area: their edges are cut so too.
inline std::string ExactEdgeFault(const Face& face, const std::vector<std::array<int32_t, 3>>& triangles,
                                  bool rounded = false) {
    if (const std::string off = GridFault(face); !off.empty())
        return off;
    std::vector<std::pair<int64_t, int64_t>> corners, places;
    for (const Contour& c : face.contours)
        for (const Point& p : c) {
            const Exact e = ExactOf(p);
            corners.push_back({e.x, e.y});
        }
    places = corners;
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    const auto placeOf = [&](int32_t corner) {
        return static_cast<int32_t>(std::lower_bound(places.begin(), places.end(), corners[size_t(corner)]) - places.begin());
    };
    const auto name = [&](int32_t place) {
        char text[64];
        std::snprintf(text, sizeof text, "(%g, %g)", places[size_t(place)].first / 64.0, places[size_t(place)].second / 64.0);
        return std::string(text);
    };
    // Each end of a segment by its line (the direction reduced and turned to point right or up,
    // and the line's offset) and by where along the line it lies.
    struct OnLine {
        int64_t dx, dy;
        Wide offset, t;
        int32_t place;
        [[nodiscard]] bool SameLine(const OnLine& o) const { return dx == o.dx && dy == o.dy && offset == o.offset; }
        bool operator<(const OnLine& o) const {
            if (dx != o.dx)
                return dx < o.dx;
            if (dy != o.dy)
                return dy < o.dy;
            if (offset != o.offset)
                return offset < o.offset;
            if (t != o.t)
                return t < o.t;
            return place < o.place;
        }
    };
    const auto ends = [&](const Edge& e) {
        const auto [ax, ay] = places[size_t(e.from)];
        const auto [bx, by] = places[size_t(e.to)];
        int64_t dx = bx - ax, dy = by - ay;
        const int64_t g = std::gcd(dx, dy);
        dx /= g;
        dy /= g;
        if (dx < 0 || (dx == 0 && dy < 0))
            dx = -dx, dy = -dy;
        const Wide offset = Wide(dx) * ay - Wide(dy) * ax;
        return std::pair{OnLine{dx, dy, offset, Wide(dx) * ax + Wide(dy) * ay, e.from},
                         OnLine{dx, dy, offset, Wide(dx) * bx + Wide(dy) * by, e.to}};
    };
    std::vector<Edge> contour;
    size_t first = 0;
    for (const Contour& c : face.contours) {
        for (size_t i = 0; i < c.size(); ++i)
            contour.push_back({placeOf(int32_t(first + i)), placeOf(int32_t(first + (i + 1) % c.size()))});
        first += c.size();
    }
    std::vector<std::array<int32_t, 3>> placed;
    for (const auto& t : triangles)
        placed.push_back({placeOf(t[0]), placeOf(t[1]), placeOf(t[2])});
    std::vector<Edge> used = EdgesOf(placed);
    // The places along each line where its segments are cut: the ends of every segment on it. Only
    // lines that hold a contour edge are asked about, unless the triangles' edges are cut too.
    std::vector<OnLine> marks;
    for (const Edge& e : contour)
        if (e.from != e.to) {
            const auto [a, b] = ends(e);
            marks.push_back(a);
            marks.push_back(b);
        }
    std::sort(marks.begin(), marks.end());
    const size_t fromContours = marks.size();
    const auto onContourLine = [&](const OnLine& a) {
        const auto end = marks.begin() + static_cast<ptrdiff_t>(fromContours);
        const auto at = std::lower_bound(marks.begin(), end, a, [](const OnLine& m, const OnLine& k) {
            return m.dx != k.dx ? m.dx < k.dx : m.dy != k.dy ? m.dy < k.dy : m.offset < k.offset;
        });
        return at != end && at->SameLine(a);
    };
    for (const Edge& e : used)
        if (e.from != e.to) {
            const auto [a, b] = ends(e);
            if (rounded || onContourLine(a)) {
                marks.push_back(a);
                marks.push_back(b);
            }
        }
    std::sort(marks.begin() + static_cast<ptrdiff_t>(fromContours), marks.end());
    std::inplace_merge(marks.begin(), marks.begin() + static_cast<ptrdiff_t>(fromContours), marks.end());
    const auto cut = [&](const std::vector<Edge>& edges) {
        std::vector<Edge> pieces;
        for (const Edge& e : edges) {
            if (e.from == e.to) {
                pieces.push_back(e);
                continue;
            }
            const auto [a, b] = ends(e);
            const OnLine low = std::min(a, b), high = std::max(a, b);
            std::vector<int32_t> run = {e.from};
            for (auto m = std::upper_bound(marks.begin(), marks.end(), OnLine{low.dx, low.dy, low.offset, low.t, INT32_MAX});
                 m != marks.end() && m->SameLine(low) && m->t < high.t; ++m)
                if (m->place != run.back())
                    run.push_back(m->place);
            if (b < a)
                std::reverse(run.begin() + 1, run.end());
            run.push_back(e.to);
            for (size_t i = 0; i + 1 < run.size(); ++i)
                pieces.push_back({run[i], run[i + 1]});
        }
        return pieces;
    };
    return EdgeFault(rounded ? cut(used) : used, cut(contour), name);
}

/// Where the triangles (corner numbers into the face's corners, outline first) fail the face, in
/// words, or "": `expected` of them; every corner of the face on the grid (GridFault); none turned
/// over; none of no area but at a touch (a place that two corners share, or one of `touches`,
/// corners lying inside an edge); the centre of every one (of every `every`-th one when asked, for
/// large faces) wound round once by the contours (CentreFault), or on a contour where it has no
/// width; their areas adding up to the face's exactly; and those of some area tiling the face edge
/// by edge (ExactEdgeFault). Triangles cut from corners that were rounded on the way (turned into a
/// plane as floats, projected back) may have no area wherever corners lie on one line: `rounded`
/// lets them.
inline std::string CutFault(const Face& face, const std::vector<std::array<int32_t, 3>>& triangles, int expected,
                            int every = 1, const std::vector<Point>& touches = {}, bool rounded = false) {
    std::vector<Point> corners;
    for (const Contour& c : face.contours)
        corners.insert(corners.end(), c.begin(), c.end());
    std::vector<Point> places = corners;
    places.insert(places.end(), touches.begin(), touches.end());
    std::sort(places.begin(), places.end());
    const auto shared = [&](const Point& p) {
        const auto range = std::equal_range(places.begin(), places.end(), p);
        return range.second - range.first > 1;
    };
    if (static_cast<int>(triangles.size()) != expected)
        return std::to_string(triangles.size()) + " triangles instead of " + std::to_string(expected);
    if (const std::string off = GridFault(face); !off.empty())
        return off;
    const std::vector<std::vector<Exact>> exact = ExactContours(face);
    Wide face2 = TwiceArea(face.contours[0]), sum = 0;
    std::vector<std::array<int32_t, 3>> solid;  // the triangles of some area
    for (size_t h = 1; h < face.contours.size(); ++h)
        face2 += TwiceArea(face.contours[h]);  // holes turn clockwise: their area counts negative
    for (size_t i = 0; i < triangles.size(); ++i) {
        const auto& t = triangles[i];
        for (int32_t k : t)
            if (k < 0 || k >= static_cast<int32_t>(corners.size()))
                return "corner number " + std::to_string(k) + " out of range";
        const Point &a = corners[size_t(t[0])], &b = corners[size_t(t[1])], &c = corners[size_t(t[2])];
        const std::string which = "triangle " + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]);
        const Wide twice = Cross(ExactOf(a), ExactOf(b), ExactOf(c));
        if (twice < 0)
            return which + " is turned over";
        sum += twice;
        if (twice > 0)
            solid.push_back(t);
        if (twice == 0) {
            if (!rounded && !shared(a) && !shared(b) && !shared(c))
                return which + " has no area and no corner at a touch";
            continue;
        }
        if (i % static_cast<size_t>(every) != 0)
            continue;
        if (const std::string fault = CentreFault(exact, ExactOf(a), ExactOf(b), ExactOf(c)); !fault.empty())
            return which + " " + fault;
    }
    if (sum != face2)
        return "the triangles' area differs from the face's by " + std::to_string(static_cast<double>(sum - face2) / 2 / 4096);
    return ExactEdgeFault(face, solid, rounded);
}

/// 25 holes, each a square turned by 45 degrees of half-diagonal r, clockwise, at the centres.
inline void AddHoles(Face& face, const std::vector<Point>& centres, double r) {
    for (const auto& [x, y] : centres)
        face.contours.push_back({{OnGrid(x - r), OnGrid(y)}, {OnGrid(x), OnGrid(y + r)}, {OnGrid(x + r), OnGrid(y)},
                                 {OnGrid(x), OnGrid(y - r)}});
}

/// The holes of a large face: none, 25 apart, or 25 each touching its neighbours corner to corner.
enum class Holes { kNone, kApart, kTouching };

/// A star of n corners (n even): tips at 80-100% of radius n, notches at 10-30%, every corner's
/// angle jittered. With holes, 25 of them in a grid round the centre.
inline Face Star(int n, Holes holes, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    const double R = n;
    Face face{"star", {{}}};
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * (i + 0.3 * (unit(random) - 0.5)) / n;
        const double r = R * (i % 2 ? 0.1 + 0.2 * unit(random) : 0.8 + 0.2 * unit(random));
        face.contours[0].push_back({OnGrid(r * std::cos(a)), OnGrid(r * std::sin(a))});
    }
    if (holes != Holes::kNone) {
        std::vector<Point> centres;
        for (int i = -2; i <= 2; ++i)
            for (int j = -2; j <= 2; ++j)
                centres.push_back({i * 0.025 * R, j * 0.025 * R});
        AddHoles(face, centres, holes == Holes::kTouching ? 0.0125 * R : 0.008 * R);
    }
    return face;
}

/// A comb of n corners (n a multiple of 4): n / 4 teeth of width 1 and gaps of 1, 100-200 long, on
/// a base 40 high. With holes, 25 of them in a row along the base: apart, spread along it, or
/// touching, from its left end.
inline Face Comb(int n, Holes holes, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> length(100, 200);
    const int teeth = n / 4;
    const double width = 2.0 * teeth - 1;
    Face face{"comb", {{{0, 0}, {width, 0}}}};
    Contour& c = face.contours[0];
    for (int i = teeth - 1; i >= 0; --i) {
        const double left = 2.0 * i, top = OnGrid(40 + length(random));
        if (i < teeth - 1)
            c.push_back({left + 1, 40});
        c.push_back({left + 1, top});
        c.push_back({left, top});
        if (i > 0)
            c.push_back({left, 40});
    }
    std::vector<Point> centres;
    for (int i = 0; i < 25 && holes != Holes::kNone; ++i)
        centres.push_back(holes == Holes::kTouching ? Point{10 + 16 * i, 20} : Point{(i + 0.5) * width / 25, 20});
    AddHoles(face, centres, holes == Holes::kTouching ? 8 : std::min(8.0, 0.3 * width / 25));
    return face;
}

/// A strip wound round the centre, n / 2 corners along each side, 50 a turn, 4 wide with 6 between
/// the turns. With holes, 25 of them along the strip's middle.
inline Face Spiral(int n, Holes holes) {
    const int side = n / 2;
    const auto at = [](int k, double off) {
        const double a = 2 * M_PI * (1 + k / 50.0);
        const double r = 10 * a / (2 * M_PI) + off;
        return Point{OnGrid(r * std::cos(a)), OnGrid(r * std::sin(a))};
    };
    Face face{"spiral", {{}}};
    for (int k = 0; k < side; ++k)
        face.contours[0].push_back(at(k, 6));
    for (int k = side - 1; k >= 0; --k)
        face.contours[0].push_back(at(k, 2));
    if (holes != Holes::kNone) {
        std::vector<Point> centres;
        for (int i = 0; i < 25; ++i) {
            const int k = 1 + (side - 3) * i / 24;
            const Point p = at(k, 3.5), q = at(k, 4.5);
            centres.push_back({(p.first + q.first) / 2, (p.second + q.second) / 2});
        }
        AddHoles(face, centres, 0.5);
    }
    return face;
}

/// Fills an engine mesh (anything with its SetVertexCount, SetFaceCount and SetFaceSize, vertices
/// and faces) with the faces, each corner a vertex of its own. False without memory.
template <typename Mesh, typename Corner>
bool FillMesh(Mesh* mesh, const std::vector<std::vector<Corner>>& faces) {
    int corners = 0;
    for (const auto& f : faces)
        corners += static_cast<int>(f.size());
    if (!mesh->SetVertexCount(corners, 0) || !mesh->SetFaceCount(static_cast<int>(faces.size()), -1, 0))
        return false;
    int v = 0;
    for (size_t f = 0; f < faces.size(); ++f) {
        if (!mesh->SetFaceSize(static_cast<int>(f), static_cast<int>(faces[f].size())))
            return false;
        for (size_t k = 0; k < faces[f].size(); ++k) {
            mesh->vertices[v] = faces[f][k];
            mesh->faces[f][k] = v++;
        }
    }
    return true;
}

/// A square of side 200 with 10,000 small holes apart, diamonds in a grid of 100 x 100 (40,004
/// corners). With `touch`, the hole in the middle of the left column reaches out to touch the
/// outline inside its left edge.
inline Face ManyHoles(bool touch) {
    Face face{touch ? "10,000 holes, one touching" : "10,000 holes apart", {{{0, 0}, {200, 0}, {200, 200}, {0, 200}}}};
    std::vector<Point> centres;
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 100; ++j)
            centres.push_back({2 * i + 1, 2 * j + 1});
    AddHoles(face, centres, 0.5);
    if (touch)
        face.contours[1 + 50].front().first = 0;  // the left corner of hole (0, 50)
    return face;
}

}  // namespace exactfaces
