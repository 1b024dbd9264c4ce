// Polygon triangulation: the outside library on its own, the engine's projection, edge flags and
// checks around it, and meshes whose faces are polygons or carry holes.
#include "ox_triangulate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ox_lock.h"
#include "ox_mesh.h"
#include "ox_message.h"
#include "exact_faces.h"
#include "optimised_bound.h"
#include "ox_polygon_testing.h"
#include "scene_doubles.h"
#include "skipped_cases.h"
#include "triang32.h"
#include "windows.h"

namespace {

struct Polygon {
    const char* what;
    std::vector<std::vector<std::pair<double, double>>> contours;  // outer first
};

std::vector<std::pair<double, double>> Square(double x0, double y0, double side, bool clockwise = false) {
    std::vector<std::pair<double, double>> s = {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
    if (clockwise)
        std::reverse(s.begin(), s.end());
    return s;
}

std::vector<std::pair<double, double>> Regular(int n, double r, double cx = 0, double cy = 0) {
    std::vector<std::pair<double, double>> p;
    for (int i = 0; i < n; ++i)
        p.push_back({cx + r * std::cos(2 * M_PI * i / n), cy + r * std::sin(2 * M_PI * i / n)});
    return p;
}

// A strip wound twice round the centre: out along one spiral, back along a parallel one.
std::vector<std::pair<double, double>> Spiral() {
    std::vector<std::pair<double, double>> p;
    const int steps = 80;
    for (int i = 0; i <= steps; ++i) {
        const double a = 4 * M_PI * i / steps;
        p.push_back({(2 + a) * std::cos(a), (2 + a) * std::sin(a)});
    }
    for (int i = steps; i >= 0; --i) {
        const double a = 4 * M_PI * i / steps;
        p.push_back({(1 + a) * std::cos(a), (1 + a) * std::sin(a)});
    }
    return p;
}

// A rectangle with runs of points along every side.
std::vector<std::pair<double, double>> Ruled() {
    std::vector<std::pair<double, double>> p;
    for (int i = 0; i < 6; ++i) p.push_back({i, 0});
    for (int i = 0; i < 3; ++i) p.push_back({6, i});
    for (int i = 6; i > 0; --i) p.push_back({i, 3});
    for (int i = 3; i > 0; --i) p.push_back({0, i});
    return p;
}

double Shoelace(const std::vector<std::pair<double, double>>& c) {
    double a = 0;
    for (size_t i = 0, j = c.size() - 1; i < c.size(); j = i++)
        a += (c[j].first - c[i].first) * (c[j].second + c[i].second);
    return std::fabs(a) / 2;
}

bool InsideOf(const std::vector<std::pair<double, double>>& c, double x, double y) {
    bool in = false;
    for (size_t i = 0, j = c.size() - 1; i < c.size(); j = i++)
        if ((c[i].second > y) != (c[j].second > y) &&
            x < (c[j].first - c[i].first) * (y - c[i].second) / (c[j].second - c[i].second) + c[i].first)
            in = !in;
    return in;
}

std::string Ratio(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

// ---- Faces with holes and runs of corners nearly on one line ------------------------------------------

using Contour = std::vector<std::pair<double, double>>;

double DistanceToSegment(std::pair<double, double> p, std::pair<double, double> a, std::pair<double, double> b) {
    const double dx = b.first - a.first, dy = b.second - a.second;
    const double length = dx * dx + dy * dy;
    const double t = length > 0 ? std::clamp(((p.first - a.first) * dx + (p.second - a.second) * dy) / length, 0.0, 1.0) : 0;
    return std::hypot(p.first - a.first - t * dx, p.second - a.second - t * dy);
}

// A random face in the plane (outline counter-clockwise, holes clockwise): a star-shaped outline
// round the origin, half of them with a run of corners nearly on one line, and `holes` holes, convex
// or star-shaped, each inside a disc of its own that lies inside the outline, the disc often as
// large as the room around it allows (corners near the outline and near each other). With integer
// set the corners are whole numbers up to 1e5, and the runs' corners are off their line by rounding.
Polygon RandomFace(std::mt19937& random, int holes, bool integer) {
    std::uniform_real_distribution<double> unit(0, 1);
    const int n = 6 + static_cast<int>(unit(random) * 30);
    Contour outline;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * (i + 0.8 * unit(random)) / n, r = 60 + 40 * unit(random);
        outline.push_back({r * std::cos(a), r * std::sin(a)});
    }
    if (unit(random) < 0.5) {
        // Corners from i + 1 to i + k - 1 moved onto the chord from corner i to corner i + k, each
        // off it by a hair; the chord spans at most a quarter turn, so it stays clear of the
        // other corners.
        const int k = 2 + static_cast<int>(unit(random) * (n / 4 - 1));
        const int i = static_cast<int>(unit(random) * n);
        const auto [ax, ay] = outline[size_t(i)];
        const auto [bx, by] = outline[size_t((i + k) % n)];
        const double hair = integer ? 0 : std::pow(10.0, -16 + 7 * unit(random)) * std::hypot(bx - ax, by - ay);
        for (int j = 1; j < k; ++j) {
            const double t = double(j) / k, off = hair * (unit(random) - 0.5);
            outline[size_t((i + j) % n)] = {ax + t * (bx - ax) - off * (by - ay), ay + t * (by - ay) + off * (bx - ax)};
        }
    }
    Polygon face{"random face", {outline}};
    std::vector<std::array<double, 3>> discs;  // centre x, y, radius
    const double margin = 0.005;
    for (int tries = 0; tries < 400 && static_cast<int>(discs.size()) < holes; ++tries) {
        const std::pair<double, double> c = {-70 + 140 * unit(random), -70 + 140 * unit(random)};
        if (!InsideOf(outline, c.first, c.second))
            continue;
        double room = INFINITY;
        for (size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++)
            room = std::min(room, DistanceToSegment(c, outline[j], outline[i]));
        for (const auto& d : discs)
            room = std::min(room, std::hypot(c.first - d[0], c.second - d[1]) - d[2]);
        room -= margin;
        if (room < 1)
            continue;
        const double r = unit(random) < 0.5 ? room : room * (0.2 + 0.8 * unit(random));
        discs.push_back({c.first, c.second, r});
        const int m = 3 + static_cast<int>(unit(random) * 6);
        const bool star = m > 3 && unit(random) < 0.5;
        Contour hole;
        for (int i = 2 * m - 1; i >= 0; --i) {  // clockwise
            if (!star && i % 2)
                continue;
            const double a = M_PI * (i + 0.5 * unit(random)) / m;
            const double rr = star && i % 2 ? r * (0.2 + 0.5 * unit(random)) : r * (0.7 + 0.3 * unit(random));
            hole.push_back({c.first + rr * std::cos(a), c.second + rr * std::sin(a)});
        }
        face.contours.push_back(hole);
    }
    if (integer)
        for (Contour& c : face.contours)
            for (auto& [x, y] : c)
                x = std::round(x * 1000), y = std::round(y * 1000);
    return face;
}

int CornerCount(const Polygon& face) {
    int n = 0;
    for (const Contour& c : face.contours)
        n += static_cast<int>(c.size());
    return n;
}

// The face's corners in one list, outline first, as the library and the engine take them.
std::pair<std::vector<std::pair<double, double>>, std::vector<int32_t>> Flattened(const Polygon& face) {
    std::vector<std::pair<double, double>> corners;
    std::vector<int32_t> sizes;
    for (const Contour& c : face.contours) {
        corners.insert(corners.end(), c.begin(), c.end());
        sizes.push_back(static_cast<int32_t>(c.size()));
    }
    return {corners, sizes};
}

// The library's answer on contours of (x, y) pairs, the outline first (its flag in *success), as
// corner numbers into them.
std::vector<std::array<int32_t, 3>> LibraryAnswer(decltype(&PT_TriangulatePolygons) entry, const std::vector<double>& points,
                                                  const std::vector<int32_t>& sizes, int32_t* success) {
    std::vector<std::array<int32_t, 3>> triangles;
    for (PT_TRIANGLE* t = entry(points.data(), sizes.data(), static_cast<int32_t>(sizes.size()) - 1, success); t; t = t->next)
        triangles.push_back({t->corner[0], t->corner[1], t->corner[2]});
    return triangles;
}

// The same on a face, as corner numbers into its flattened corners.
std::vector<std::array<int32_t, 3>> LibraryAnswer(decltype(&PT_TriangulatePolygons) entry, const Polygon& face,
                                                  int32_t* success) {
    const auto [corners, sizes] = Flattened(face);
    std::vector<double> points;
    for (auto [x, y] : corners) {
        points.push_back(x);
        points.push_back(y);
    }
    return LibraryAnswer(entry, points, sizes, success);
}

// Where triangles (corner numbers into the face's flattened corners, with their signed areas along
// the face's turn) fail the face, in words, or "": as many as the corners and holes ask for, none
// turned over by more than `turned` of the face's area (with turned 0, none of no area either),
// each inside the outline and outside every hole, adding up to the outline's area less its holes'
// within 1e-9 of the outline's, tiling the face edge by edge. A triangle
// below `sliver` of the face's area lies along a run of nearly collinear corners, where which side
// its middle falls on is rounding: it is not asked where it lies.
std::string HoleFault(const Polygon& face, const std::vector<std::array<int32_t, 3>>& triangles,
                      const std::vector<double>& areas, double outlineArea, double faceArea, double turned,
                      double sliver) {
    const int holes = static_cast<int>(face.contours.size()) - 1;
    const int expected = CornerCount(face) + 2 * holes - 2;
    if (static_cast<int>(triangles.size()) != expected)
        return std::to_string(triangles.size()) + " triangles instead of " + std::to_string(expected);
    const auto corners = Flattened(face).first;
    double sum = 0;
    for (size_t i = 0; i < triangles.size(); ++i) {
        const auto& t = triangles[i];
        const std::string which = "triangle " + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]);
        if (areas[i] < -turned * faceArea)
            return which + " is turned over: " + Ratio(areas[i] / faceArea) + " of the face's area";
        if (turned == 0 && areas[i] == 0)
            return which + " has no area";
        sum += areas[i];
        if (std::fabs(areas[i]) <= sliver * faceArea)
            continue;
        double cx = 0, cy = 0;
        for (int32_t c : t) {
            cx += corners[size_t(c)].first / 3;
            cy += corners[size_t(c)].second / 3;
        }
        if (!InsideOf(face.contours[0], cx, cy))
            return which + " lies outside the outline";
        for (int h = 1; h <= holes; ++h)
            if (InsideOf(face.contours[size_t(h)], cx, cy))
                return which + " lies in hole " + std::to_string(h);
    }
    if (std::fabs(sum - faceArea) > 1e-9 * outlineArea)
        return "the triangles add up to " + Ratio(sum / faceArea) + " times the face's area";
    // The contours as the triangles turn: the outline counter-clockwise, the holes clockwise.
    std::vector<std::vector<int32_t>> contours;
    int32_t first = 0;
    for (const Contour& c : face.contours) {
        contours.emplace_back();
        for (size_t i = 0; i < c.size(); ++i)
            contours.back().push_back(first++);
        double twice = 0;
        for (size_t i = 0, j = c.size() - 1; i < c.size(); j = i++)
            twice += (c[j].first - c[i].first) * (c[j].second + c[i].second);
        if ((twice > 0) != (contours.size() == 1))
            std::reverse(contours.back().begin(), contours.back().end());
    }
    return exactfaces::PlacedEdgeFault(corners, contours, triangles);
}

// Random faces of whole-number and of fractional corners with each number of holes from fewest to
// four, count of each kind, through check (face, whole numbers, number in its kind): "" when it
// finds fault with none, else per kind how many and the first three.
std::string FamilyFaults(std::mt19937& random, int fewest, int count,
                         const std::function<std::string(const Polygon&, bool, int)>& check) {
    std::string faults;
    for (bool integer : {true, false})
        for (int holes = fewest; holes <= 4; ++holes) {
            int faulty = 0;
            std::string examples;
            for (int i = 0; i < count; ++i) {
                const Polygon face = RandomFace(random, holes, integer);
                const std::string fault = check(face, integer, i);
                if (!fault.empty() && ++faulty <= 3)
                    examples += "\n  face " + std::to_string(i) + " of " + std::to_string(CornerCount(face)) +
                                " corners, " + std::to_string(face.contours.size() - 1) + " holes: " + fault;
            }
            if (faulty)
                faults += std::string(integer ? "\nwhole-number corners, " : "\nfractional corners, ") +
                          std::to_string(holes) + " holes asked for: " + std::to_string(faulty) + " faulty" + examples;
        }
    return faults;
}

// The library loaded by the test itself, beside the engine's own use of it.
struct LibraryModule {
    LibraryModule() : module(LoadLibraryA(TRIANG32_LIBRARY)) {
        if (module)
            entry = reinterpret_cast<decltype(&PT_TriangulatePolygons)>(GetProcAddress(module, "PT_TriangulatePolygons"));
    }
    ~LibraryModule() {
        if (module)
            FreeLibrary(module);
    }
    LibraryModule(const LibraryModule&) = delete;
    LibraryModule& operator=(const LibraryModule&) = delete;
    HMODULE module;
    decltype(&PT_TriangulatePolygons) entry = nullptr;
};

class Library : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(library_.module, nullptr);
        ASSERT_NE(library_.entry, nullptr);
        entry_ = library_.entry;
    }
    const LibraryModule library_;
    decltype(&PT_TriangulatePolygons) entry_ = nullptr;
};

TEST_F(Library, RefusesBadInput) {
    const double points[] = {0, 0, 1, 0};
    const int32_t sizes[] = {2};
    int32_t success = -1;
    EXPECT_EQ(entry_(points, sizes, 0, &success), nullptr);
    EXPECT_EQ(success, 0);
    const double nan[] = {0, 0, 1, 0, NAN, 1};
    const int32_t three[] = {3};
    EXPECT_EQ(entry_(nan, three, 0, &success), nullptr);
    EXPECT_EQ(entry_(points, sizes, -1, &success), nullptr);
}

// Points given twice or more in a row (the last one sometimes the first again) are one corner: the
// answer has a triangle per distinct corner less two (two more per hole), every one turning the
// outline's way and together covering the face once. Nothing is left when fewer than three differ.
TEST_F(Library, RepeatedPointsAreOneCorner) {
    const Polygon kShapes[] = {
        {"dart 0,0,1,2,2,3", {{{0, 0}, {0, 0}, {4, 2}, {0, 4}, {0, 4}, {1, 2}}}},
        {"dart closed by its first point", {{{0, 0}, {4, 2}, {4, 2}, {4, 2}, {0, 4}, {1, 2}, {0, 0}, {0, 0}}}},
        {"square and hole, every point twice",
         {{{0, 0}, {0, 0}, {4, 0}, {4, 0}, {4, 4}, {4, 4}, {0, 4}, {0, 4}},
          {{1, 1}, {1, 1}, {1, 3}, {3, 3}, {3, 3}, {3, 1}, {1, 1}}}},
        {"star with repeated tips", {[] {
             std::vector<std::pair<double, double>> p;
             for (int i = 0; i < 10; ++i) {
                 const double r = i % 2 ? 1 : 3, a = M_PI * i / 5;
                 for (int k = i % 2 ? 1 : 2; k > 0; --k)
                     p.push_back({r * std::cos(a), r * std::sin(a)});
             }
             return p;
         }()}},
    };
    for (const Polygon& shape : kShapes) {
        SCOPED_TRACE(shape.what);
        std::vector<double> points;
        std::vector<int32_t> sizes;
        int distinct = 0;
        double expected = 0;
        for (size_t c = 0; c < shape.contours.size(); ++c) {
            auto corners = shape.contours[c];
            sizes.push_back(static_cast<int32_t>(corners.size()));
            for (auto [x, y] : corners) {
                points.push_back(x);
                points.push_back(y);
            }
            corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
            if (corners.size() > 1 && corners.front() == corners.back())
                corners.pop_back();
            distinct += static_cast<int>(corners.size());
            expected += c == 0 ? Shoelace(corners) : -Shoelace(corners);
        }
        int32_t success = -1;
        const int32_t holes = static_cast<int32_t>(sizes.size()) - 1;
        PT_TRIANGLE* list = entry_(points.data(), sizes.data(), holes, &success);
        ASSERT_EQ(success, 1);
        double area = 0;
        int count = 0;
        std::vector<std::array<int32_t, 3>> triangles;
        for (PT_TRIANGLE* t = list; t; t = t->next, ++count) {
            triangles.push_back({t->corner[0], t->corner[1], t->corner[2]});
            double x[3], y[3];
            for (int k = 0; k < 3; ++k) {
                x[k] = points[2 * static_cast<size_t>(t->corner[k])];
                y[k] = points[2 * static_cast<size_t>(t->corner[k]) + 1];
            }
            const double a = ((x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0])) / 2;
            EXPECT_GT(a, 1e-12) << "triangle " << t->corner[0] << " " << t->corner[1] << " " << t->corner[2];
            area += a;
        }
        EXPECT_NEAR(area, expected, 1e-9 * expected);
        EXPECT_EQ(count, distinct + 2 * holes - 2);
        const auto [corners, given] = Flattened(shape);
        std::vector<std::vector<int32_t>> contours;
        int32_t first = 0;
        for (int32_t size : given) {
            contours.emplace_back();
            for (int32_t k = 0; k < size; ++k)
                contours.back().push_back(first++);
        }
        EXPECT_EQ(exactfaces::PlacedEdgeFault(corners, contours, triangles), "");
    }
    const double same[] = {1, 1, 1, 1, 1, 1, 1, 1};
    const double two[] = {0, 0, 0, 0, 1, 1, 1, 1, 0, 0};
    const int32_t four = 4, five = 5;
    int32_t success = -1;
    EXPECT_EQ(entry_(same, &four, 0, &success), nullptr) << "every point equal";
    EXPECT_EQ(success, 0);
    EXPECT_EQ(entry_(two, &five, 0, &success), nullptr) << "two points, repeated";
}

// The library's answer on a face, checked as HoleFault does: areas in the plane it was given,
// within turned of the face's; with turned 0 none may be negative, nor of no area.
std::string LibraryFault(decltype(&PT_TriangulatePolygons) entry, const Polygon& face, double turned) {
    const auto corners = Flattened(face).first;
    int32_t success = -1;
    const std::vector<std::array<int32_t, 3>> triangles = LibraryAnswer(entry, face, &success);
    if (success != 1 || triangles.empty())
        return "refused";
    std::vector<double> areas;
    for (const auto& t : triangles) {
        for (int32_t c : t)
            if (c < 0 || c >= static_cast<int32_t>(corners.size()))
                return "corner number " + std::to_string(c) + " out of range";
        const auto& a = corners[size_t(t[0])];
        const auto& b = corners[size_t(t[1])];
        const auto& c = corners[size_t(t[2])];
        areas.push_back(((b.first - a.first) * (c.second - a.second) - (b.second - a.second) * (c.first - a.first)) / 2);
    }
    // The library turns every answer counter-clockwise, whichever way the contours turn.
    double area = Shoelace(face.contours[0]);
    for (size_t h = 1; h < face.contours.size(); ++h)
        area -= Shoelace(face.contours[h]);
    return HoleFault(face, triangles, areas, Shoelace(face.contours[0]), area, turned, /*sliver=*/1e-12);
}

TEST_F(Library, AreasCentroidsAndCountsHoldForEveryShape) {
    const Polygon kShapes[] = {
        {"convex hexagon", {Regular(6, 1)}},
        {"square with a square hole", {Square(0, 0, 4), Square(1, 1, 2, true)}},
        {"concave star", {[] {
             std::vector<std::pair<double, double>> p;
             for (int i = 0; i < 10; ++i) {
                 const double r = i % 2 ? 1 : 3, a = M_PI * i / 5;
                 p.push_back({r * std::cos(a), r * std::sin(a)});
             }
             return p;
         }()}},
        {"spiral", {Spiral()}},
        {"several holes", {{{0, 0}, {12, 0}, {12, 4}, {0, 4}}, Square(1, 1, 2), Square(5, 1, 2), Square(9, 1, 2)}},
        {"collinear runs", {Ruled()}},
        {"collinear runs around a hole", {Ruled(), Square(2, 1, 1)}},
        {"hole touching the leftmost line", {Regular(40, 10), Regular(12, 2, -5, 0)}},
    };
    for (const Polygon& shape : kShapes) {
        SCOPED_TRACE(shape.what);
        EXPECT_EQ(LibraryFault(entry_, shape, 0), "");
    }
}

// A hole whose leftmost point lies level with an outline edge that slants back right of it, and
// two holes side by side whose corners lie on one line, are cut with every triangle inside the face.
TEST_F(Library, HolesLevelWithSlantedEdgesAndWithEachOtherAreCutInside) {
    const Polygon kFaces[] = {
        {"hit edge ends right of the hole", {{{0, 0}, {-34, 0}, {20, 38}, {2, 0}}, {{2, 5}, {4, 5}, {2, 10}}}},
        {"second hole on the first one's line",
         {{{0, 0}, {20, 0}, {20, 10}, {0, 10}}, {{2, 4}, {2, 6}, {4, 5}}, {{8, 4}, {8, 6}, {10, 5}}}},
    };
    for (const Polygon& face : kFaces) {
        SCOPED_TRACE(face.what);
        EXPECT_EQ(LibraryFault(entry_, face, 0), "");
    }
}

// Random faces with none to four holes and runs of nearly collinear corners, whole-number corners
// (no triangle may turn over at all) and fractional ones.
TEST_F(Library, RandomFacesWithHolesAreCoveredOnce) {
    std::mt19937 random(157);
    EXPECT_EQ(FamilyFaults(random, 0, 300,
                           [&](const Polygon& face, bool integer, int) { return LibraryFault(entry_, face, integer ? 0 : 1e-9); }),
              "");
}

// ---- The engine's triangulation ------------------------------------------------------------------------

class Triangulation : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        OxClearMessageLog();
    }
    void TearDown() override { OxClearMessageLog(); }
    static int Triangles() {
        int n = 0;
        for (ox_TRIANGLE* t = OxTriangleList(); t; t = t->next)
            ++n;
        return n;
    }
};

TEST_F(Triangulation, EdgeFlagsMarkExactlyTheOutline) {
    std::vector<ox_VECTOR> points;
    for (int i = 0; i < 6; ++i)  // a hexagon tilted out of every axis plane
        points.push_back({static_cast<float>(std::cos(M_PI * i / 3)), static_cast<float>(std::sin(M_PI * i / 3)),
                          static_cast<float>(0.5 * std::cos(M_PI * i / 3))});
    const int32_t index[] = {0, 1, 2, 3, 4, 5};
    const int32_t size = 6;
    std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
    ASSERT_EQ(TriangulatePolygon(points.data(), 6, index, &size, 1, 0), 1);
    EXPECT_EQ(Triangles(), 4);
    int outline = 0;
    for (ox_TRIANGLE* t = OxTriangleList(); t; t = t->next)
        for (int e = 0; e < 3; ++e) {
            const int a = t->corner[e], b = t->corner[(e + 1) % 3];
            const bool neighbours = (a + 1) % 6 == b || (b + 1) % 6 == a;
            EXPECT_EQ((t->edgeFlags >> e) & 1, neighbours ? 1 : 0);
            outline += neighbours;
        }
    EXPECT_EQ(outline, 6);
}

TEST_F(Triangulation, BadIndicesAndDegeneratePolygonsAreRefused) {
    const ox_VECTOR line[] = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    const int32_t index[] = {0, 1, 2, 3, 4};
    const int32_t five = 5;
    const int32_t outside[] = {0, 1, 5};
    const int32_t three = 3;
    std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
    EXPECT_EQ(TriangulatePolygon(line, 5, outside, &three, 1, 0), 0);
    EXPECT_EQ(OxTriangleList(), nullptr);
    EXPECT_EQ(oxtest::LoggedTexts().back(), u"Triangulation:Reference to vertex 5 when valid range is from 0 to 4");
    EXPECT_EQ(TriangulatePolygon(line, 5, index, &five, 1, 0), 0);
    EXPECT_EQ(oxtest::LoggedTexts().back(), u"Triangulation Error (001)");
    // Three equal points and a fourth: two are left, nothing is made.
    const ox_VECTOR three_same[] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {2, 1, 1}};
    const int32_t four = 4;
    EXPECT_EQ(TriangulatePolygon(three_same, 4, index, &four, 1, 0), 0);
    // Every point doubled: no run of three gives a plane, the cleaned contour is one triangle.
    const ox_VECTOR doubled[] = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    EXPECT_EQ(TriangulatePolygon(doubled, 5, index, &five, 1, 0), 1);
    ASSERT_EQ(Triangles(), 1);
    EXPECT_EQ(OxTriangleList()->corner[1], 2);
    EXPECT_EQ(TriangulatePolygon(doubled, 5, index, &five, 1, kOxTriangulatePositions), 1);
    EXPECT_EQ(OxTriangleList()->corner[2], 4);
    EXPECT_EQ(OxTriangleList()->edgeFlags, 7);
}

// Polygons whose corners turn as often one way as the other: the three-point runs' normals cancel,
// and the direction must come from the whole contour. Each gets its n - 2 triangles, covering its
// area, without a warning.
TEST_F(Triangulation, CornersAsOftenReflexAsConvexGiveEveryTriangle) {
    std::vector<ox_VECTOR> tilted;  // the star turned out of every axis plane
    for (const ox_VECTOR& p : Star(18))
        tilted.push_back({0.8f * p.x + 0.36f * p.y + 5, 0.6f * p.y - 2, 0.6f * p.x - 0.48f * p.y + 1});
    const struct {
        const char* what;
        std::vector<ox_VECTOR> points;
    } kPolygons[] = {
        {"quad with one reflex corner", ReflexQuad()},
        {"star of 36 corners", Star(18)},
        {"tilted star of 36 corners", tilted},
    };
    for (const auto& c : kPolygons) {
        SCOPED_TRACE(c.what);
        OxClearMessageLog();
        const int32_t n = static_cast<int32_t>(c.points.size());
        std::vector<int32_t> index(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            index[static_cast<size_t>(i)] = i;
        {
            std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
            ASSERT_EQ(TriangulatePolygon(c.points.data(), n, index.data(), &n, 1, 0), 1);
            EXPECT_EQ(Triangles(), n - 2);
            double covered = 0;
            for (ox_TRIANGLE* t = OxTriangleList(); t; t = t->next)
                covered += TwiceArea({c.points[size_t(t->corner[0])], c.points[size_t(t->corner[1])],
                                      c.points[size_t(t->corner[2])]});
            EXPECT_NEAR(covered, TwiceArea(c.points), 1e-4 * TwiceArea(c.points)) << "the triangles cover it once";
        }
        EXPECT_EQ(oxtest::LoggedTexts(), std::vector<std::u16string>{});
        ox_MESH* mesh = ox_MESH::Create(nullptr, nullptr);
        ASSERT_EQ(mesh->SetVertexCount(n, 0), 1);
        std::copy(c.points.begin(), c.points.end(), mesh->vertices);
        ASSERT_EQ(mesh->SetFaceCount(1, n, 0), 1);
        std::copy(index.begin(), index.end(), mesh->faces[0]);
        mesh->Triangulate();
        EXPECT_EQ(mesh->triangleCount, n - 2) << "the face is drawn";
        mesh->Delete(1);
    }
}

// Every triangle turns as its face does, whichever corners outnumber the others: a triangle whose
// base bows inward has 19 reflex corners to 3 convex ones, and the three-point runs alone would
// point against the face.
TEST_F(Triangulation, TrianglesTurnAsTheirFaceTurns) {
    const auto turned = [](std::vector<ox_VECTOR> p, bool reverse, bool tilt) {
        if (reverse)
            std::reverse(p.begin(), p.end());
        if (tilt)
            for (ox_VECTOR& v : p)
                v = {0.8f * v.x + 0.36f * v.y + 5, 0.6f * v.y - 2, 0.6f * v.x - 0.48f * v.y + 1};
        return p;
    };
    struct Case {
        std::string what;
        std::vector<ox_VECTOR> points;
    };
    std::vector<Case> cases;
    for (bool reverse : {false, true})
        for (bool tilt : {false, true}) {
            const std::string how = std::string(reverse ? ", reversed" : "") + (tilt ? ", tilted" : "");
            cases.push_back({"base bowed inward" + how, turned(BowedTriangle(0.5f), reverse, tilt)});
            cases.push_back({"base bowed outward" + how, turned(BowedTriangle(-0.5f), reverse, tilt)});
            cases.push_back({"quad with one reflex corner" + how, turned(ReflexQuad(), reverse, tilt)});
            cases.push_back({"star" + how, turned(Star(7), reverse, tilt)});
        }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t n = static_cast<int32_t>(c.points.size());
        std::vector<int32_t> index(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            index[static_cast<size_t>(i)] = i;
        double face[3] = {0, 0, 0};  // Newell's normal of the face
        for (int32_t i = 0; i < n; ++i) {
            const ox_VECTOR& a = c.points[size_t(i)];
            const ox_VECTOR& b = c.points[size_t((i + 1) % n)];
            face[0] += (double(a.y) - b.y) * (double(a.z) + b.z);
            face[1] += (double(a.z) - b.z) * (double(a.x) + b.x);
            face[2] += (double(a.x) - b.x) * (double(a.y) + b.y);
        }
        std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
        ASSERT_EQ(TriangulatePolygon(c.points.data(), n, index.data(), &n, 1, 0), 1);
        EXPECT_EQ(Triangles(), n - 2);
        for (ox_TRIANGLE* t = OxTriangleList(); t; t = t->next) {
            const ox_VECTOR& a = c.points[size_t(t->corner[0])];
            const ox_VECTOR& b = c.points[size_t(t->corner[1])];
            const ox_VECTOR& d = c.points[size_t(t->corner[2])];
            const double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
            const double v[3] = {double(d.x) - a.x, double(d.y) - a.y, double(d.z) - a.z};
            const double normal[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            EXPECT_GT(normal[0] * face[0] + normal[1] * face[1] + normal[2] * face[2], 0)
                << "triangle " << t->corner[0] << " " << t->corner[1] << " " << t->corner[2];
        }
    }
}

// Rotation helpers for faces turned into planes of every direction: corners rounded to float after
// the turn, as a file would hold them.
struct Turn {
    double m[3][3];
};

Turn TurnOf(double yaw, double pitch, double roll) {
    const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    const double cr = std::cos(roll), sr = std::sin(roll);
    return {{{cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr},
             {sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr},
             {-sp, cp * sr, cp * cr}}};
}

std::vector<ox_VECTOR> Turned(const std::vector<ox_VECTOR>& p, const Turn& t, const ox_VECTOR& shift = {0, 0, 0}) {
    std::vector<ox_VECTOR> out;
    for (const ox_VECTOR& v : p) {
        const double x = v.x, y = v.y, z = v.z;
        out.push_back({static_cast<float>(t.m[0][0] * x + t.m[0][1] * y + t.m[0][2] * z + shift.x),
                       static_cast<float>(t.m[1][0] * x + t.m[1][1] * y + t.m[1][2] * z + shift.y),
                       static_cast<float>(t.m[2][0] * x + t.m[2][1] * y + t.m[2][2] * z + shift.z)});
    }
    return out;
}

// A single-contour face cut into triangles, measured in the plane across its Newell normal: float
// corners leave a turned face off its plane by their rounding, and only there do the face's area and
// its triangles' add up exactly.
struct Cut {
    int count = -1;           // triangles; -1 when the triangulation failed
    double face = 0;          // the face's area: half its Newell normal's length
    double least = 0;         // the smallest triangle area along the face's Newell normal (signed)
    double unsignedSum = 0;   // the triangles' areas along it, unsigned, added up
    double vectorGap = 0;     // how far the triangles' Newell normals, added up, miss the face's (halved)
    std::string edges;        // where the triangles fail to tile the face edge by edge (EdgeFaultOf)
};

// The corners of a face: its points in the order of its index list.
std::vector<ox_VECTOR> CornersOf(const std::vector<ox_VECTOR>& points, const std::vector<int32_t>& index) {
    std::vector<ox_VECTOR> corners;
    for (int32_t i : index)
        corners.push_back(points[size_t(i)]);
    return corners;
}

std::vector<int32_t> Identity(size_t n) {
    std::vector<int32_t> index(n);
    for (size_t i = 0; i < n; ++i)
        index[i] = static_cast<int32_t>(i);
    return index;
}

Cut CutOf(const std::vector<ox_VECTOR>& points, const std::vector<int32_t>& index) {
    const int32_t n = static_cast<int32_t>(index.size());
    const std::array<double, 3> face = NewellNormal(CornersOf(points, index));
    const double length = std::sqrt(face[0] * face[0] + face[1] * face[1] + face[2] * face[2]);
    Cut cut;
    cut.face = length / 2;
    std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
    if (TriangulatePolygon(points.data(), static_cast<int>(points.size()), index.data(), &n, 1, 0) != 1)
        return cut;
    cut.count = 0;
    cut.least = INFINITY;
    std::array<double, 3> sum = {0, 0, 0};
    for (ox_TRIANGLE* t = OxTriangleList(); t; t = t->next, ++cut.count) {
        const std::array<double, 3> normal = NewellNormal(
            {points[size_t(t->corner[0])], points[size_t(t->corner[1])], points[size_t(t->corner[2])]});
        const double along = length > 0 ? (normal[0] * face[0] + normal[1] * face[1] + normal[2] * face[2]) / length / 2 : 0;
        cut.least = std::min(cut.least, along);
        cut.unsignedSum += std::fabs(along);
        for (int k = 0; k < 3; ++k)
            sum[size_t(k)] += normal[size_t(k)];
    }
    const double gap[3] = {sum[0] - face[0], sum[1] - face[1], sum[2] - face[2]};
    cut.vectorGap = std::sqrt(gap[0] * gap[0] + gap[1] * gap[1] + gap[2] * gap[2]) / 2;
    std::vector<std::array<float, 3>> placeOf;
    for (const ox_VECTOR& p : points)
        placeOf.push_back({p.x, p.y, p.z});
    std::vector<std::array<int32_t, 3>> triangles;
    for (ox_TRIANGLE* t = OxTriangleList(); t; t = t->next)
        triangles.push_back({t->corner[0], t->corner[1], t->corner[2]});
    cut.edges = exactfaces::PlacedEdgeFault(placeOf, {index}, triangles);
    return cut;
}

Cut CutOf(const std::vector<ox_VECTOR>& points) { return CutOf(points, Identity(points.size())); }

// Where a cut is wrong, in words: "" when its triangles (as many as expected, n - 2 unless given)
// all turn as the face does (none below -1e-9 of the face's area), cover it once (their unsigned
// areas add up to the face's within 1e-6) and tile it edge by edge.
std::string CutFault(const Cut& cut, int expected) {
    if (cut.count != expected)
        return std::to_string(cut.count) + " triangles instead of " + std::to_string(expected);
    if (cut.least < -1e-9 * cut.face)
        return "a triangle is turned over: " + Ratio(cut.least / cut.face) + " of the face's area";
    if (std::fabs(cut.unsignedSum - cut.face) > 1e-6 * cut.face)
        return "the triangles cover " + Ratio(cut.unsignedSum / cut.face) + " times the face";
    return cut.edges;
}

std::string CutFault(const std::vector<ox_VECTOR>& points) {
    return CutFault(CutOf(points), static_cast<int>(points.size()) - 2);
}

void ExpectCoveredOnce(const std::vector<ox_VECTOR>& points) { EXPECT_EQ(CutFault(points), ""); }

// An 8-corner star with float corners in a turned plane: its runs' normals cancel to rounding noise
// that lies in the plane, at right angles to the face. Projected along that noise the face is seen
// edge-on and its triangles overlap, turned both ways.
TEST_F(Triangulation, TiltedStarIsCutAcrossItsPlane) {
    const std::vector<ox_VECTOR> star = {
        {12.4860201f, -14.122365f, 49.225811f},   {13.9505339f, -12.3040638f, 48.6723328f},
        {13.4618359f, -9.99521732f, 49.105648f},  {15.0514774f, -11.5500212f, 48.2039909f},
        {17.1569309f, -10.923234f, 47.2388191f},  {15.6924181f, -12.7415352f, 47.7922974f},
        {16.1811161f, -15.0503817f, 47.3589821f}, {14.5914745f, -13.4955778f, 48.2606392f},
    };
    ExpectCoveredOnce(star);
}

TEST_F(Triangulation, StarsInEveryPlaneAreCoveredOnceWithTheirWinding) {
    struct Case {
        std::string what;
        std::vector<ox_VECTOR> points;
    };
    std::vector<Case> cases;
    const double q = M_PI / 2;
    const struct {
        const char* what;
        Turn turn;
    } kAxisPlanes[] = {
        {"facing +z", TurnOf(0, 0, 0)},      {"facing -z", TurnOf(0, 0, 2 * q)}, {"facing +x", TurnOf(0, q, 0)},
        {"facing -x", TurnOf(0, -q, 0)},     {"facing +y", TurnOf(0, 0, -q)},    {"facing -y", TurnOf(0, 0, q)},
    };
    for (int spikes : {4, 5, 18})
        for (const auto& plane : kAxisPlanes)
            cases.push_back({std::to_string(2 * spikes) + "-corner star " + plane.what, Turned(Star(spikes), plane.turn)});
    std::mt19937 random(135);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI), offset(-50, 50);
    for (int i = 0; i < 1000; ++i) {
        const Turn turn = TurnOf(angle(random), angle(random), angle(random));
        const ox_VECTOR shift = {float(offset(random)), float(offset(random)), float(offset(random))};
        const int spikes = 4 + i % 5;
        cases.push_back({std::to_string(2 * spikes) + "-corner star, turn " + std::to_string(i),
                         Turned(Star(spikes), turn, i % 2 ? shift : ox_VECTOR{0, 0, 0})});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectCoveredOnce(c.points);
    }
}

// Random thin faces, 1,000 of each kind, with float corners in turned planes (half of them moved
// away from the origin, half wound the other way): slivers along a strip of length 10, combs of thin
// teeth, and stars of thin spikes. Each is cut into triangles that turn as it does and cover it once.
std::vector<ox_VECTOR> Sliver(std::mt19937& random) {
    std::uniform_int_distribution<int> perSide(2, 20);
    std::uniform_real_distribution<double> along(0, 10), unit(0, 1);
    const double height = 1e-4 * std::pow(300.0, unit(random));  // 1e-4 to 3e-2
    const double bow = unit(random) < 0.5 ? 0 : height / 2;          // straight sides or wavy ones
    std::vector<ox_VECTOR> p;
    for (double y : {0.0, height}) {
        std::vector<double> x = {0, 10};
        for (int i = perSide(random) - 2; i > 0; --i)
            x.push_back(along(random));
        std::sort(x.begin(), x.end());
        if (y > 0)
            std::reverse(x.begin(), x.end());
        for (size_t i = 0; i < x.size(); ++i) {
            const bool end = i == 0 || i + 1 == x.size();
            p.push_back({float(x[i]), float(y + (end ? 0 : (unit(random) - 0.5) * bow)), 0});
        }
    }
    return p;
}

std::vector<ox_VECTOR> Comb(std::mt19937& random) {
    std::uniform_int_distribution<int> teethOf(2, 12);
    std::uniform_real_distribution<double> unit(0, 1), length(0.5, 5);
    const auto thin = [&] { return 1e-3 * std::pow(500.0, unit(random)); };  // 1e-3 to 0.5
    const int teeth = teethOf(random);
    const double width = thin(), gap = thin(), base = thin();
    const double right = teeth * width + (teeth - 1) * gap;
    std::vector<ox_VECTOR> p = {{0, 0, 0}, {float(right), 0, 0}};
    for (int i = teeth - 1; i >= 0; --i) {
        const double left = i * (width + gap), top = base + length(random);
        if (i < teeth - 1)
            p.push_back({float(left + width), float(base), 0});
        p.push_back({float(left + width), float(top), 0});
        p.push_back({float(left), float(top), 0});
        if (i > 0)
            p.push_back({float(left), float(base), 0});
    }
    return p;
}

std::vector<ox_VECTOR> ThinStar(std::mt19937& random) {
    std::uniform_int_distribution<int> spikesOf(3, 20);
    std::uniform_real_distribution<double> unit(0, 1), tip(1, 3);
    const int spikes = spikesOf(random);
    std::vector<ox_VECTOR> p;
    for (int i = 0; i < 2 * spikes; ++i) {
        const double a = M_PI * (i + 0.5 * (unit(random) - 0.5)) / spikes;
        const double r = i % 2 ? 1e-3 * std::pow(900.0, unit(random)) : tip(random);  // notches 1e-3 to 0.9
        p.push_back({float(r * std::cos(a)), float(r * std::sin(a)), 0});
    }
    return p;
}

using FaceMaker = std::vector<ox_VECTOR> (*)(std::mt19937&);

// count faces of one kind, every other pair wound the other way, each turned into a random plane
// and moved by shiftOf(i): "" when check finds fault with none, else how many and the first three.
std::string FaultsOf(const char* kind, FaceMaker make, int count, std::mt19937& random,
                     const std::function<ox_VECTOR(int)>& shiftOf,
                     const std::function<std::string(const std::vector<ox_VECTOR>&, int)>& check) {
    std::uniform_real_distribution<double> angle(-M_PI, M_PI);
    int faulty = 0;
    std::string examples;
    for (int i = 0; i < count; ++i) {
        std::vector<ox_VECTOR> face = make(random);
        if (i % 4 >= 2)
            std::reverse(face.begin(), face.end());
        const Turn turn = TurnOf(angle(random), angle(random), angle(random));
        const std::string fault = check(Turned(face, turn, shiftOf(i)), i);
        if (fault.empty())
            continue;
        if (++faulty <= 3)
            examples += "\n  " + std::string(kind) + " " + std::to_string(i) + " of " + std::to_string(face.size()) +
                        " corners: " + fault;
    }
    return faulty ? std::to_string(faulty) + " faulty:" + examples : "";
}

TEST_F(Triangulation, RandomThinFacesInTurnedPlanesAreCoveredOnce) {
    const struct {
        const char* kind;
        FaceMaker make;
    } kKinds[] = {{"sliver", Sliver}, {"comb", Comb}, {"star", ThinStar}};
    std::mt19937 random(142);
    std::uniform_real_distribution<double> offset(-50, 50);
    const auto shiftOf = [&](int i) {
        const ox_VECTOR shift = {float(offset(random)), float(offset(random)), float(offset(random))};
        return i % 2 ? shift : ox_VECTOR{0, 0, 0};
    };
    for (const auto& kind : kKinds)
        EXPECT_EQ(FaultsOf(kind.kind, kind.make, 1000, random, shiftOf,
                           [](const std::vector<ox_VECTOR>& face, int) { return CutFault(face); }),
                  "");
}

// Faces whose corners are given twice or more in a row, by a repeated index or as a second point of
// the same place, the last corner sometimes the first again: an edge of no length leaves the
// corners beside it no turn to be cut by. Each face gets one triangle per distinct corner less two,
// none turned over, covering it once, without a warning.
struct Repeated {
    std::vector<ox_VECTOR> points;
    std::vector<int32_t> index;
    int distinct;  // corners once the repeats are left out
};

Repeated WithRepeats(const std::vector<ox_VECTOR>& face, std::mt19937& random, bool copies) {
    std::uniform_int_distribution<int> times(0, 7), start(0, static_cast<int>(face.size()) - 1);
    Repeated r{{}, {}, static_cast<int>(face.size())};
    for (size_t i = 0; i < face.size(); ++i) {
        const int roll = times(random);
        const int n = roll < 5 ? 1 : roll - 3;  // a corner in eight three times, two in eight twice
        for (int j = 0; j < n; ++j) {
            if (copies || j == 0)
                r.points.push_back(face[i]);
            r.index.push_back(static_cast<int32_t>(r.points.size()) - 1);
        }
    }
    if (times(random) < 2)
        r.index.push_back(r.index.front());  // closed by its first corner
    // The list may begin inside a run of repeats.
    std::rotate(r.index.begin(), r.index.begin() + start(random) % static_cast<int>(r.index.size()), r.index.end());
    return r;
}

std::string RepeatFault(const Repeated& face) {
    OxClearMessageLog();
    const std::string fault = CutFault(CutOf(face.points, face.index), face.distinct - 2);
    if (!fault.empty())
        return fault;
    const std::vector<std::u16string> logged = oxtest::LoggedTexts();
    return logged.empty() ? "" : "a warning: " + std::string(logged.front().begin(), logged.front().end());
}

TEST_F(Triangulation, DartWithRepeatedCornersIsCutIntoItsTwoTriangles) {
    const std::vector<ox_VECTOR> dart = {{0, 0, 0}, {4, 2, 0}, {0, 4, 0}, {1, 2, 0}};
    const std::vector<int32_t> index = {0, 0, 1, 2, 2, 3};
    const struct {
        const char* what;
        std::vector<ox_VECTOR> points;
    } kPlacings[] = {
        {"flat", dart},
        {"turned", Turned(dart, TurnOf(0.3, -1.1, 2.0))},
        {"turned, far from the origin", Turned(dart, TurnOf(2.5, 0.4, -0.7), {300, -200, 500})},
    };
    for (const auto& c : kPlacings) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RepeatFault({c.points, index, 4}), "");
        std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
        const int32_t six = 6;
        ASSERT_EQ(TriangulatePolygon(c.points.data(), 4, index.data(), &six, 1, kOxTriangulatePositions), 1);
        int outline = 0;
        for (ox_TRIANGLE* t = OxTriangleList(); t; t = t->next)
            for (int e = 0; e < 3; ++e) {
                ASSERT_TRUE(t->corner[e] >= 0 && t->corner[e] < 6);
                outline += (t->edgeFlags >> e) & 1;
            }
        EXPECT_EQ(outline, 4) << "the dart's four sides, each once";
    }
    ox_MESH* mesh = ox_MESH::Create(nullptr, nullptr);
    ASSERT_EQ(mesh->SetVertexCount(4, 0), 1);
    std::copy(dart.begin(), dart.end(), mesh->vertices);
    ASSERT_EQ(mesh->SetFaceCount(1, 6, 0), 1);
    std::copy(index.begin(), index.end(), mesh->faces[0]);
    mesh->Triangulate();
    EXPECT_EQ(mesh->triangleCount, 2);
    mesh->Delete(1);
}

TEST_F(Triangulation, FaceAndHoleWithRepeatedCornersAreCutOnce) {
    // A square of side 4 with a square hole of side 2, each corner of both given twice, the hole
    // closed by its first point again.
    const std::vector<ox_VECTOR> points = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0},
                                           {1, 1, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}};
    const std::vector<int32_t> index = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 4};
    const int32_t sizes[] = {8, 9};
    std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
    ASSERT_EQ(TriangulatePolygon(points.data(), 8, index.data(), sizes, 2, 0), 1);
    EXPECT_EQ(Triangles(), 4 + 4 + 2 - 2);
    double area = 0;
    for (ox_TRIANGLE* t = OxTriangleList(); t; t = t->next) {
        const double twice = NewellNormal({points[size_t(t->corner[0])], points[size_t(t->corner[1])],
                                           points[size_t(t->corner[2])]})[2];
        EXPECT_GT(twice, 0) << "triangle " << t->corner[0] << " " << t->corner[1] << " " << t->corner[2];
        area += twice / 2;
    }
    EXPECT_NEAR(area, 16 - 4, 1e-9);
    EXPECT_EQ(oxtest::LoggedTexts(), std::vector<std::u16string>{});
}

TEST_F(Triangulation, RandomFacesWithRepeatedCornersAreCoveredOnce) {
    const struct {
        const char* kind;
        FaceMaker make;
        double far;  // how far from the origin a quarter of them lie
    } kKinds[] = {{"star", ThinStar, 1000}, {"comb", Comb, 1000}, {"sliver", Sliver, 50}, {"plain star", [](std::mt19937& random) {
                      return Star(std::uniform_int_distribution<int>(3, 12)(random));
                  }, 10000}};
    std::mt19937 random(148);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (const auto& kind : kKinds) {
        const auto shiftOf = [&](int i) {
            const double reach = i % 4 == 1 ? kind.far : i % 4 == 3 ? 50 : 0;
            return ox_VECTOR{float(reach * unit(random)), float(reach * unit(random)), float(reach * unit(random))};
        };
        EXPECT_EQ(FaultsOf(kind.kind, kind.make, 500, random, shiftOf,
                           [&](const std::vector<ox_VECTOR>& face, int i) {
                               return RepeatFault(WithRepeats(face, random, i % 8 >= 4));
                           }),
                  "");
    }
}

// Faces the Newell normal gives no plane to: a quad bent out of its plane, a saddle hexagon, a
// sliver thinner than a float's rounding. Their triangles tile the outline turning as it turns
// (their Newell normals add up to the face's), none against the face's direction.
TEST_F(Triangulation, BentAndDegenerateFacesTileTheirOutline) {
    const struct {
        const char* what;
        std::vector<ox_VECTOR> points;
    } kFaces[] = {
        {"bent quad", {{0, 0, 0}, {1, 0, 0.3f}, {1.2f, 1, 0}, {0, 1, 0.4f}}},
        {"saddle hexagon",
         {{2, 0, 0.5f}, {1, 1.7f, -0.5f}, {-1, 1.7f, 0.5f}, {-2, 0, -0.5f}, {-1, -1.7f, 0.5f}, {1, -1.7f, -0.5f}}},
        {"sliver", {{0, 0, 0}, {1, 1e-7f, 0}, {2, 0, 0}, {1, 2e-7f, 0}}},
    };
    for (const auto& c : kFaces) {
        SCOPED_TRACE(c.what);
        const Cut cut = CutOf(c.points);
        EXPECT_EQ(cut.count, static_cast<int>(c.points.size()) - 2);
        EXPECT_LT(cut.vectorGap, 1e-6 * std::max(cut.face, 1e-6)) << "the triangles tile the outline";
        EXPECT_GT(cut.least, 0) << "no triangle turns against the face";
        EXPECT_NEAR(cut.unsignedSum, cut.face, 1e-6 * cut.face);
    }
}

// ---- Meshes --------------------------------------------------------------------------------------------

ox_MESH* MeshOf(const std::vector<std::vector<ox_VECTOR>>& faces, bool holes) {
    ox_MESH* mesh = ox_MESH::Create(nullptr, nullptr);
    EXPECT_TRUE(exactfaces::FillMesh(mesh, faces));
    mesh->CreateFaceFlags();
    for (size_t f = 0; f < faces.size(); ++f)
        mesh->faceFlags[f] = 7u | (holes && f > 0 ? uint32_t{kOxFaceHole} : 0u);
    return mesh;
}

std::vector<ox_VECTOR> Ring(int n, float r, float cx, float cy, bool clockwise) {
    std::vector<ox_VECTOR> p;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * (clockwise ? n - i : i) / n;
        p.push_back({cx + r * static_cast<float>(std::cos(a)), cy + r * static_cast<float>(std::sin(a)), 0});
    }
    return p;
}

TEST_F(Triangulation, FaceWithHolesGetsItsContourBlockOnce) {
    ox_MESH* mesh = MeshOf({Ring(4, 10, 0, 0, false), Ring(4, 1, -4, 0, true), Ring(4, 1, 4, 0, true)}, true);
    mesh->Triangulate();
    EXPECT_EQ(mesh->triangleCount, 12 + 2 * 2 - 2);
    EXPECT_TRUE(mesh->faceFlags[0] & kOxFaceContourBlock);
    const int32_t* block = mesh->faces[0];
    EXPECT_EQ(block[4], 3);
    EXPECT_EQ(block[5], 4);
    EXPECT_EQ(block[8], 0);
    EXPECT_EQ(block[4 + 1 + 3 + 11], 11) << "the entries of every contour follow";
    for (int t = 0; t < mesh->triangleCount; ++t)
        EXPECT_EQ(mesh->triangles[t].face, 0);
    mesh->ClearValid(kOxMeshTriangles);
    mesh->Triangulate();
    EXPECT_EQ(mesh->faces[0], block) << "a second preparation reuses the block";
    EXPECT_EQ(mesh->triangleCount, 14);
    mesh->Delete(1);
}

// A face given in the plane, turned (corners rounded to float after the turn) and cut by the
// engine; the triangles are checked in the face's own plane against its Newell normal, and for
// containment back in the plane it was given in.
std::string EngineHoleFault(const Polygon& face, const Turn& turn, const ox_VECTOR& shift) {
    const auto [corners, sizes] = Flattened(face);
    std::vector<ox_VECTOR> flat;
    for (auto [x, y] : corners)
        flat.push_back({static_cast<float>(x), static_cast<float>(y), 0});
    const std::vector<ox_VECTOR> points = Turned(flat, turn, shift);
    std::vector<std::array<double, 3>> normals;  // of the outline, then of each hole
    size_t start = 0;
    for (int32_t size : sizes) {
        normals.push_back(NewellNormal({points.begin() + static_cast<ptrdiff_t>(start),
                                        points.begin() + static_cast<ptrdiff_t>(start + size_t(size))}));
        start += size_t(size);
    }
    const std::array<double, 3>& n = normals[0];
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const auto along = [&](const std::array<double, 3>& v) { return (v[0] * n[0] + v[1] * n[1] + v[2] * n[2]) / length / 2; };
    double faceArea = along(normals[0]);  // holes take their area away, whichever way they turn
    for (size_t h = 1; h < normals.size(); ++h)
        faceArea -= std::fabs(along(normals[h]));
    const std::vector<int32_t> index = Identity(points.size());
    std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
    if (TriangulatePolygon(points.data(), static_cast<int>(points.size()), index.data(), sizes.data(),
                           static_cast<int>(sizes.size()), 0) != 1)
        return "refused";
    std::vector<std::array<int32_t, 3>> triangles;
    std::vector<double> areas;
    for (ox_TRIANGLE* t = OxTriangleList(); t; t = t->next) {
        triangles.push_back({t->corner[0], t->corner[1], t->corner[2]});
        areas.push_back(along(NewellNormal({points[size_t(t->corner[0])], points[size_t(t->corner[1])], points[size_t(t->corner[2])]})));
    }
    // The corners the engine saw are the face's rounded to float (and turned): a run of nearly
    // collinear corners may cross its line there.
    return HoleFault(face, triangles, areas, length / 2, faceArea, 1e-9, /*sliver=*/1e-6);
}

// Faces whose holes the engine hands over projected and scaled, where the leftward ray from a
// hole meets an edge ending right of the hole's leftmost point.
TEST_F(Triangulation, HolesAreJoinedInsideTheFace) {
    const Polygon kFaces[] = {
        {"square with a quad hole", {{{0, 0}, {20, 0}, {20, 20}, {0, 20}}, {{1, 5}, {5, 10}, {10, 10}, {10, 5}}}},
        {"triangle with a triangular hole", {{{20, -54}, {15, 0}, {-17, 15}}, {{14, 0}, {0, 0}, {10, 2}}}},
    };
    const Turn flat = TurnOf(0, 0, 0);
    for (const Polygon& face : kFaces) {
        SCOPED_TRACE(face.what);
        EXPECT_EQ(EngineHoleFault(face, flat, {0, 0, 0}), "");
        EXPECT_EQ(EngineHoleFault(face, TurnOf(0.7, -0.4, 2.1), {30, -20, 5}), "") << "turned";
    }
}

// Random faces with one to four holes and runs of nearly collinear corners, whole-number and
// fractional corners, flat and in turned planes.
TEST_F(Triangulation, RandomFacesWithHolesAreCoveredOnce) {
    std::mt19937 random(1570);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI), offset(-50, 50);
    EXPECT_EQ(FamilyFaults(random, 1, 150,
                           [&](const Polygon& face, bool, int i) {
                               if (i % 2 == 0)
                                   return EngineHoleFault(face, TurnOf(0, 0, 0), {0, 0, 0});
                               const Turn turn = TurnOf(angle(random), angle(random), angle(random));
                               const ox_VECTOR shift = {float(offset(random)), float(offset(random)), float(offset(random))};
                               const std::string fault = EngineHoleFault(face, turn, shift);
                               return fault.empty() ? fault : "turned: " + fault;
                           }),
              "");
}

// Holes no triangulation can honour are refused with the engine's message; holes of fewer than
// three distinct corners enclose nothing and leave the outline to be cut alone. Nothing is ever cut
// outside the outline.
TEST_F(Triangulation, BadHolesAreRefusedOrLeftOut) {
    const Contour square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const struct {
        Polygon face;
        bool refused;
    } kFaces[] = {
        {{"hole crossing the outline", {square, {{8, 4}, {14, 4}, {14, 6}, {8, 6}}}}, true},
        {{"holes crossing each other", {square, {{2, 2}, {6, 2}, {6, 6}, {2, 6}}, {{4, 4}, {8, 4}, {8, 8}, {4, 8}}}}, true},
        {{"hole outside the face", {square, {{20, 2}, {22, 2}, {22, 4}}}}, true},
        {{"hole round the face", {square, {{-1, -1}, {11, -1}, {11, 11}, {-1, 11}}}}, true},
        {{"hole of two corners", {square, {{2, 2}, {4, 4}}}}, false},
        {{"hole of one corner three times", {square, {{2, 2}, {2, 2}, {2, 2}}}}, false},
    };
    for (const auto& c : kFaces) {
        SCOPED_TRACE(c.face.what);
        OxClearMessageLog();
        const auto [corners, sizes] = Flattened(c.face);
        std::vector<ox_VECTOR> points;
        for (auto [x, y] : corners)
            points.push_back({static_cast<float>(x), static_cast<float>(y), 0});
        const std::vector<int32_t> index = Identity(points.size());
        std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
        const int result = TriangulatePolygon(points.data(), static_cast<int>(points.size()), index.data(), sizes.data(),
                                              static_cast<int>(sizes.size()), 0);
        if (c.refused) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(OxTriangleList(), nullptr);
            const std::vector<std::u16string> logged = oxtest::LoggedTexts();
            ASSERT_FALSE(logged.empty());
            const std::string count = std::to_string(points.size());
            EXPECT_EQ(logged.front(), u"Triangulation Error (002) polygon with " + std::u16string(count.begin(), count.end()) +
                                          u" vertices");
            continue;
        }
        ASSERT_EQ(result, 1);
        double area = 0;
        for (ox_TRIANGLE* t = OxTriangleList(); t; t = t->next) {
            const double twice = NewellNormal({points[size_t(t->corner[0])], points[size_t(t->corner[1])],
                                               points[size_t(t->corner[2])]})[2];
            EXPECT_GE(twice, 0);
            area += twice / 2;
        }
        EXPECT_DOUBLE_EQ(area, 100);
    }
}

// A mesh whose every face is refused is cut once, not again at every frame, until it changes: its
// refusals are logged once. A change (the mesh's triangles invalidated) cuts it again.
TEST_F(Triangulation, MeshOfRefusedFacesIsCutAgainOnlyWhenItChanges) {
    std::vector<std::vector<ox_VECTOR>> bowTies;
    for (int i = 0; i < 10; ++i) {
        const float x = 2.0f * static_cast<float>(i);
        bowTies.push_back({{x, 0, 0}, {x + 1, 1, 0}, {x + 1, 0, 0}, {x, 1, 0}});
    }
    ox_MESH* mesh = MeshOf(bowTies, false);
    const auto refusals = [] {
        const std::vector<std::u16string> logged = oxtest::LoggedTexts();
        return std::count_if(logged.begin(), logged.end(),
                             [](const std::u16string& line) { return line.rfind(u"Triangulation Error (002)", 0) == 0; });
    };
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(mesh->Update(kOxMeshTriangles | kOxMeshEdges), 1);
    EXPECT_EQ(mesh->triangleCount, 0);
    EXPECT_EQ(refusals(), 10) << "each face refused once, not at every frame";
    // The first bow tie made a square, and the change told.
    std::swap(mesh->vertices[1], mesh->vertices[2]);
    mesh->Invalidate(kOxMeshTriangles | kOxMeshEdges | kOxMeshRenderVertices);
    EXPECT_EQ(mesh->Update(kOxMeshTriangles), 1);
    EXPECT_EQ(mesh->triangleCount, 2);
    EXPECT_EQ(refusals(), 10 + 9);
    mesh->Delete(1);
}

TEST_F(Triangulation, LargeContourBlocksStayInBounds) {
    ox_MESH* mesh = MeshOf({Ring(9000, 100, 0, 0, false), Ring(8000, 50, 0, 0, true)}, true);
    mesh->Triangulate();
    EXPECT_EQ(mesh->triangleCount, 17000 + 2 - 2);
    mesh->Delete(1);
}

TEST_F(Triangulation, PolygonFacesRender) {
    ox_MESH* quads = ox_MESH::Create(nullptr, nullptr);
    quads->SetVertexCount(6, 0);
    const ox_VECTOR v[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
    std::copy(std::begin(v), std::end(v), quads->vertices);
    quads->SetFaceCount(2, 4, 0);
    const int32_t f[2][4] = {{0, 1, 4, 3}, {1, 2, 5, 4}};
    for (int i = 0; i < 2; ++i)
        std::copy(f[i], f[i] + 4, quads->faces[i]);
    quads->Triangulate();
    EXPECT_EQ(quads->triangleCount, 4);
    quads->Delete(1);
}

// ---- Faces whose contours touch, cross themselves, or lie at extreme scales ------------------------------

namespace ef = exactfaces;

// A face whose contours meet at places: `touches` times a contour meets another there (once for
// each contour beyond the first at a place), `splits` of them inside an edge of the other, at
// `inside` (so that the triangles there may have no area).
struct TouchingFace {
    ef::Face face;
    int touches = 0, splits = 0;
    std::vector<ef::Point> inside;
};

// The region's triangles: every touch makes the face one boundary fewer or one piece more, two
// triangles fewer; a corner inside an edge is a corner of that contour too.
int ExpectedTriangles(const TouchingFace& t) {
    const int holes = static_cast<int>(t.face.contours.size()) - 1;
    return ef::Corners(t.face) + t.splits + 2 * holes - 2 - 2 * t.touches;
}

std::vector<TouchingFace> MinimalTouches() {
    const ef::Contour square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    return {
        {{"two triangular holes touching at (5, 5), one above the other",
          {square, {{5, 5}, {3, 8}, {7, 8}}, {{5, 5}, {7, 2}, {3, 2}}}}, 1, 0, {}},
        {{"a hole sharing a corner of the outline", {square, {{0, 0}, {1, 3}, {3, 1}}}}, 1, 0, {}},
        {{"a hole's corner on a reflex corner of the outline",
          {{{0, 0}, {10, 0}, {10, 10}, {5, 5}, {0, 10}}, {{5, 5}, {6, 2}, {4, 2}}}}, 1, 0, {}},
        {{"a hole whose leftmost point lies on an outline edge", {square, {{0, 5}, {3, 8}, {3, 2}}}}, 1, 1, {{0, 5}}},
    };
}

// A seeded face of touching holes: a rectangle of cells 2 x 2, and holes in some cells, each the
// diamond of the cell's four edge midpoints or a triangle of three of them. Holes in neighbouring
// cells touch at a midpoint; a hole in a cell along the outline touches it inside an edge; a ring
// of them closes a piece of its own. Scaled by `unit` and moved by `shift`, so that the corners are
// whole numbers or fractions.
TouchingFace TouchingHoles(std::mt19937& random, double unit, ef::Point shift) {
    std::uniform_int_distribution<int> cells(1, 5), pick(0, 9), tip(0, 3);
    const int w = cells(random), h = cells(random);
    const auto at = [&](double x, double y) {
        return ef::Point{ef::OnGrid(shift.first + unit * x), ef::OnGrid(shift.second + unit * y)};
    };
    TouchingFace t;
    t.face.what = "touching holes";
    t.face.contours.push_back({at(0, 0), at(2 * w, 0), at(2 * w, 2 * h), at(0, 2 * h)});
    std::vector<std::pair<int, int>> tips;  // every hole corner, in lattice steps
    for (int i = 0; i < w; ++i)
        for (int j = 0; j < h; ++j) {
            if (pick(random) < 4)
                continue;
            // left, top, right, bottom: clockwise
            std::vector<std::pair<int, int>> corners = {
                {2 * i, 2 * j + 1}, {2 * i + 1, 2 * j + 2}, {2 * i + 2, 2 * j + 1}, {2 * i + 1, 2 * j}};
            if (pick(random) < 3)
                corners.erase(corners.begin() + tip(random));
            ef::Contour hole;
            for (auto [x, y] : corners) {
                hole.push_back(at(x, y));
                tips.push_back({x, y});
            }
            t.face.contours.push_back(hole);
        }
    std::sort(tips.begin(), tips.end());
    for (size_t i = 0; i < tips.size(); ++i) {
        const auto [x, y] = tips[i];
        if (i > 0 && tips[i - 1] == tips[i]) {
            ++t.touches;  // a second hole's corner at the place
        } else if (x == 0 || y == 0 || x == 2 * w || y == 2 * h) {
            ++t.touches;
            ++t.splits;
            t.inside.push_back(at(x, y));
        }
    }
    return t;
}

// The library's answer on a face, checked exactly: `expected` triangles (the centre of every
// `every`-th one asked where it lies, for faces of many holes).
std::string LibraryCutFault(decltype(&PT_TriangulatePolygons) entry, const ef::Face& face, int expected,
                            const std::vector<ef::Point>& inside = {}, int every = 1) {
    const auto [points, sizes] = ef::Flat(face);
    int32_t success = -1;
    const std::vector<std::array<int32_t, 3>> triangles = LibraryAnswer(entry, points, sizes, &success);
    return success != 1 ? "refused" : ef::CutFault(face, triangles, expected, every, inside);
}

std::string LibraryTouchFault(decltype(&PT_TriangulatePolygons) entry, const TouchingFace& t) {
    return LibraryCutFault(entry, t.face, ExpectedTriangles(t), t.inside);
}

// The same through the engine: the corners as float points turned into a plane (and moved), the
// triangles checked exactly on the corners as given, from `fewest` to `most` of them. The engine's
// projection rounds, so where corners of different contours lie on one line a triangle along it
// may have no area.
std::string EngineCutFault(const ef::Face& face, int fewest, int most, const Turn& turn, const ox_VECTOR& shift,
                           const std::vector<ef::Point>& inside = {}, int every = 1) {
    const auto [flat, sizes] = ef::Flat(face);
    std::vector<ox_VECTOR> plane;
    for (size_t i = 0; i < flat.size(); i += 2)
        plane.push_back({static_cast<float>(flat[i]), static_cast<float>(flat[i + 1]), 0});
    const std::vector<ox_VECTOR> points = Turned(plane, turn, shift);
    const std::vector<int32_t> index = Identity(points.size());
    OxClearMessageLog();
    std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
    if (TriangulatePolygon(points.data(), static_cast<int>(points.size()), index.data(), sizes.data(),
                           static_cast<int>(sizes.size()), 0) != 1)
        return "refused";
    std::vector<std::array<int32_t, 3>> triangles;
    for (ox_TRIANGLE* tri = OxTriangleList(); tri; tri = tri->next)
        triangles.push_back({tri->corner[0], tri->corner[1], tri->corner[2]});
    const int expected = std::clamp(static_cast<int>(triangles.size()), fewest, most);
    return ef::CutFault(face, triangles, expected, every, inside, /*rounded=*/true);
}

// A corner on an edge may come back a hair inside the face: apart from the edge rather than
// touching it, it costs one triangle more, one of no area.
std::string EngineTouchFault(const TouchingFace& t, const Turn& turn, const ox_VECTOR& shift) {
    return EngineCutFault(t.face, ExpectedTriangles(t), ExpectedTriangles(t) + t.splits, turn, shift, t.inside);
}

// The exact check is a proof that triangles tile the face: counts, turns and areas that add up do
// not hide a triangle given twice beside a missing one, an overlap beside a gap, a corner lying
// inside an edge of a triangle, or triangles on a part of no width.
TEST(ExactCheck, FindsTrianglesThatDoNotTileTheFace) {
    const ef::Face rectangle{"2 x 1 rectangle", {{{0, 0}, {2, 0}, {2, 1}, {0, 1}}}};
    const ef::Face ruled{"rectangle with a corner on its top", {{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}}}};
    // A square with a spike out of its right side: corners 2, 3, 4 run out to (6, 2) and back.
    const ef::Face spiked{"square with a spike", {{{0, 0}, {4, 0}, {4, 2}, {6, 2}, {4, 2}, {4, 4}, {0, 4}}}};
    // Round a square, then round a smaller one from the same corner: the small one is inside twice.
    const ef::Face twice{"square wound round twice", {{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {2, 0}, {2, 2}, {0, 2}}}};
    const ef::Face offGrid{"rectangle off the grid", {{{0, 0}, {2.2, 0}, {2.2, 1}, {0, 1}}}};
    const struct {
        const ef::Face& face;
        std::vector<std::array<int32_t, 3>> triangles;
        const char* fault;  // the start of the fault found, "" for a right cut
    } kCuts[] = {
        {rectangle, {{0, 1, 2}, {0, 2, 3}}, ""},
        {rectangle, {{0, 1, 2}, {0, 1, 2}}, "two triangles use the edge (0, 0) -> (2, 0)"},
        {rectangle, {{0, 1, 2}, {1, 2, 3}}, "two triangles use the edge (2, 0) -> (2, 1)"},
        {ruled, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, ""},
        {ruled, {{0, 1, 2}, {0, 2, 4}}, "the edge (2, 1) -> (0, 1) of a triangle lies neither"},
        {spiked, {{0, 1, 2}, {0, 2, 5}, {0, 5, 6}}, ""},
        {spiked, {{0, 1, 2}, {0, 2, 5}, {0, 5, 6}, {2, 3, 5}}, "triangle 2 3 5 lies outside the face"},
        {twice, {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}}, "triangle 4 5 6 lies where the contours wind round 2 times"},
        {offGrid, {{0, 1, 2}, {0, 2, 3}}, "corner (2.2"},
    };
    for (const auto& c : kCuts) {
        SCOPED_TRACE(c.face.what);
        const std::string fault = ef::CutFault(c.face, c.triangles, static_cast<int>(c.triangles.size()));
        EXPECT_EQ(fault.substr(0, std::strlen(c.fault)), c.fault) << fault;
        EXPECT_EQ(fault.empty(), *c.fault == 0) << fault;
    }
}

// Holes that touch the outline or each other at one point make a face all the same: each is cut
// into triangles none of which turns over, lies outside or in a hole, with areas adding up exactly.
TEST_F(Library, TouchingHolesAreCut) {
    for (const TouchingFace& t : MinimalTouches()) {
        SCOPED_TRACE(t.face.what);
        EXPECT_EQ(LibraryTouchFault(entry_, t), "");
    }
    std::mt19937 random(166);
    std::uniform_int_distribution<int> offset(-4000, 4000);
    int faulty = 0;
    std::string examples;
    for (int i = 0; i < 400; ++i) {
        // whole numbers, then fractions of 1/64 steps
        const double unit = i % 2 ? 7.0 / 64 : 3;
        const TouchingFace t = TouchingHoles(random, unit, {offset(random) / 64.0, offset(random) / 64.0});
        const std::string fault = LibraryTouchFault(entry_, t);
        if (!fault.empty() && ++faulty <= 3)
            examples += "\n  face " + std::to_string(i) + " of " + std::to_string(t.face.contours.size() - 1) + " holes: " + fault;
    }
    EXPECT_EQ(faulty, 0) << examples;
}

// The same through the engine, flat and turned into planes of every direction (float corners).
TEST_F(Triangulation, TouchingHolesAreCutInEveryPlane) {
    std::mt19937 random(1660);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI), offset(-50, 50);
    std::vector<TouchingFace> faces = MinimalTouches();
    for (int i = 0; i < 200; ++i)
        faces.push_back(TouchingHoles(random, i % 2 ? 7.0 / 64 : 3, {0, 0}));
    int faulty = 0;
    std::string examples;
    for (size_t i = 0; i < faces.size(); ++i) {
        const TouchingFace& t = faces[i];
        for (bool turned : {false, true}) {
            const Turn turn = turned ? TurnOf(angle(random), angle(random), angle(random)) : TurnOf(0, 0, 0);
            const ox_VECTOR shift = turned ? ox_VECTOR{float(offset(random)), float(offset(random)), float(offset(random))}
                                           : ox_VECTOR{0, 0, 0};
            const std::string fault = EngineTouchFault(t, turn, shift);
            if (!fault.empty() && ++faulty <= 3)
                examples += "\n  " + t.face.what + " " + std::to_string(i) + (turned ? ", turned: " : ", flat: ") + fault;
        }
    }
    EXPECT_EQ(faulty, 0) << examples;
}

// A hole or an outline whose edges cross is refused with the engine's message, flat and turned:
// cut as if it were sound, one lobe would be covered twice.
TEST_F(Triangulation, SelfCrossingContoursAreRefused) {
    const ef::Contour square = {{0, 0}, {20, 0}, {20, 20}, {0, 20}};
    const ef::Face kFaces[] = {
        {"bow-tie hole", {square, {{2, 2}, {8, 8}, {8, 2}, {2, 8}}}},
        {"bow-tie hole with unequal lobes", {square, {{2, 2}, {12, 6}, {12, 2}, {2, 4}}}},
        {"bow-tie hole beside a sound one",
         {square, {{2, 12}, {6, 12}, {6, 16}, {2, 16}}, {{10, 2}, {16, 10}, {16, 2}, {10, 10}}}},
        {"bow-tie outline", {{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}},
        {"bow-tie outline round a hole", {{{0, 0}, {20, 10}, {20, 0}, {0, 10}}, {{2, 4}, {2, 6}, {4, 5}}}},
    };
    const Turn kTurns[] = {TurnOf(0, 0, 0), TurnOf(0.7, -0.4, 2.1), TurnOf(-2.5, 1.2, 0.3)};
    for (const ef::Face& face : kFaces)
        for (const Turn& turn : kTurns) {
            SCOPED_TRACE(face.what);
            const auto [flat, sizes] = ef::Flat(face);
            std::vector<ox_VECTOR> plane;
            for (size_t i = 0; i < flat.size(); i += 2)
                plane.push_back({static_cast<float>(flat[i]), static_cast<float>(flat[i + 1]), 0});
            const std::vector<ox_VECTOR> points = Turned(plane, turn, {3, -7, 11});
            const std::vector<int32_t> index = Identity(points.size());
            OxClearMessageLog();
            std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
            EXPECT_EQ(TriangulatePolygon(points.data(), static_cast<int>(points.size()), index.data(), sizes.data(),
                                         static_cast<int>(sizes.size()), 0),
                      0);
            EXPECT_EQ(OxTriangleList(), nullptr);
            const std::vector<std::u16string> logged = oxtest::LoggedTexts();
            ASSERT_FALSE(logged.empty());
            const std::string count = std::to_string(points.size());
            EXPECT_EQ(logged.front(),
                      u"Triangulation Error (002) polygon with " + std::u16string(count.begin(), count.end()) + u" vertices");
        }
    // The same corners in an order whose edges do not cross are sound faces, and are cut.
    const ef::Face kUncrossed[] = {
        {"square hole", {square, {{2, 2}, {2, 8}, {8, 8}, {8, 2}}}},
        {"hole with the unequal lobes' corners", {square, {{2, 2}, {2, 4}, {12, 6}, {12, 2}}}},
        {"two sound holes", {square, {{2, 12}, {2, 16}, {6, 16}, {6, 12}}, {{10, 2}, {10, 10}, {16, 10}, {16, 2}}}},
        {"square outline", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}},
        {"outline round a hole", {{{0, 0}, {20, 0}, {20, 10}, {0, 10}}, {{2, 4}, {2, 6}, {4, 5}}}},
    };
    for (const ef::Face& face : kUncrossed)
        for (const Turn& turn : kTurns)
            EXPECT_EQ(EngineTouchFault({face, 0, 0, {}}, turn, {3, -7, 11}), "") << face.what;
}

// A refused face names its first 16 corners and how many more it has, not every one.
TEST_F(Triangulation, RefusedFaceLogsItsFirstCorners) {
    std::vector<ox_VECTOR> points;
    for (int i = 0; i < 40; ++i) {  // a star of 40 corners whose last corner crosses back over the first
        const double r = i % 2 ? 3 : 10;
        points.push_back({float(r * std::cos(2 * M_PI * i / 40)), float(r * std::sin(2 * M_PI * i / 40)), 0});
    }
    points.back() = {0, -12, 0};
    points.push_back({12, 1, 0});
    const int32_t n = static_cast<int32_t>(points.size());
    const std::vector<int32_t> index = Identity(points.size());
    std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
    ASSERT_EQ(TriangulatePolygon(points.data(), n, index.data(), &n, 1, 0), 0);
    const std::vector<std::u16string> logged = oxtest::LoggedTexts();
    ASSERT_EQ(logged.size(), 1u + 16 + 1 + 1);
    EXPECT_EQ(logged[16].substr(0, 4), u"15 (");
    EXPECT_EQ(logged[17], u"... and 25 more vertices");
    EXPECT_EQ(logged[18].substr(0, 3), u"n (");
}

// Contours far below or above the usual scale, as doubles through the library: the extent of the
// first is below what a scale of 32767 / extent keeps finite, the span of the last is more than the
// largest double. Each is cut into the triangles of the same face at a usual scale, checked
// exactly there; infinite and NaN corners are refused.
// ---- Parts of no width, and holes that share their leftmost point ---------------------------------------

// The face of Debian's assimp test model OBJ/concave_polygon.obj: 66 corners in the plane
// x = -1.146, of which 31 and 65, and 32 and 64 (from 0), are one place each: a hole joined to its
// outline by an edge run there and back. Its y and z times 100,000 (whole numbers: the file gives
// five decimals), counter-clockwise; no contour when the package is missing.
ef::Face RealKeyhole() {
    std::ifstream in("/usr/share/assimp/models/OBJ/concave_polygon.obj");
    std::vector<ef::Point> points;
    ef::Contour corners;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        double x = 0, y = 0, z = 0;
        if (kind == "v" && words >> x >> y >> z)
            points.push_back({std::round(y * 1e5), std::round(z * 1e5)});
        for (std::string corner; kind == "f" && words >> corner;)
            corners.push_back(points.at(std::stoul(corner) - 1));
    }
    if (ef::TwiceArea(corners) < 0)
        std::reverse(corners.begin(), corners.end());
    ef::Face face{"the 66-corner face of concave_polygon.obj", {}};
    if (!corners.empty())
        face.contours.push_back(corners);
    return face;
}

// Faces with parts of no width, each with the triangles the region they bound needs and the
// corners of one contour lying inside another's edge.
struct ZeroWidthFace {
    ef::Face face;
    int triangles;
    std::vector<ef::Point> inside;
};

std::vector<ZeroWidthFace> ZeroWidthFaces() {
    const ef::Contour square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    std::vector<ZeroWidthFace> faces = {
        {{"a square hole joined to the outline by an edge there and back",
          {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 5}, {2, 5}, {2, 8}, {8, 8}, {8, 2}, {2, 2}, {2, 5}, {0, 5}}}}, 10, {}},
        {{"a slit into the face", {{{0, 0}, {10, 0}, {10, 5}, {4, 5}, {10, 5}, {10, 10}, {0, 10}}}}, 3, {}},
        {{"a spike out of the face", {{{0, 0}, {10, 0}, {10, 5}, {15, 5}, {10, 5}, {10, 10}, {0, 10}}}}, 3, {}},
        {{"a spike in and out, two corners long", {{{0, 0}, {10, 0}, {10, 5}, {6, 5}, {3, 5}, {6, 5}, {10, 5}, {10, 10}, {0, 10}}}},
         3, {}},
        {{"an edge run back over the one before it", {{{0, 0}, {10, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}}}, 3, {}},
        {{"a hole along a stretch of an outline edge", {square, {{2, 0}, {2, 5}, {8, 5}, {8, 0}}}}, 6, {{2, 0}, {8, 0}}},
        {{"slits into a hole and out of the outline",
          {{{0, 0}, {10, 0}, {10, 4}, {13, 4}, {10, 4}, {10, 10}, {0, 10}}, {{3, 3}, {3, 7}, {7, 7}, {5, 7}, {5, 5}, {5, 7}, {7, 7}, {7, 3}}}},
         10, {}},
    };
    const ef::Face real = RealKeyhole();
    if (!real.contours.empty())
        faces.push_back({real, 64, {}});
    return faces;
}

// Parts of no width (an edge run there and back: a hole joined to the outline so, a slit, a spike
// in or out, a stretch run back over) bound no area: they are taken out and the region they leave
// is cut, through the library and through the engine, flat and turned.
TEST_F(Library, PartsOfNoWidthAreTakenOut) {
    SkippedCases skipped;
    if (RealKeyhole().contours.empty())
        skipped.Add("the 66-corner face of concave_polygon.obj", "assimp-testmodels is not installed");
    for (const ZeroWidthFace& z : ZeroWidthFaces()) {
        SCOPED_TRACE(z.face.what);
        EXPECT_EQ(LibraryCutFault(entry_, z.face, z.triangles, z.inside), "");
    }
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

TEST_F(Triangulation, PartsOfNoWidthAreTakenOutInEveryPlane) {
    SkippedCases skipped;
    if (RealKeyhole().contours.empty())
        skipped.Add("the 66-corner face of concave_polygon.obj", "assimp-testmodels is not installed");
    const double q = M_PI / 2;
    const Turn kTurns[] = {TurnOf(0, 0, 0), TurnOf(0, q, 0), TurnOf(0.7, -0.4, 2.1), TurnOf(-2.5, 1.2, 0.3)};
    for (const ZeroWidthFace& z : ZeroWidthFaces())
        for (const Turn& turn : kTurns) {
            SCOPED_TRACE(z.face.what);
            // The engine's projection rounds: a corner a part of no width leaves on a straight
            // edge may come back a hair beside it, and a stretch two contours share may come apart
            // into a sliver of no area, cut into triangles of none.
            const int inside = static_cast<int>(z.inside.size());
            EXPECT_EQ(EngineCutFault(z.face, z.triangles - 2, z.triangles + 2 + 2 * inside, turn, {3, -7, 11}, z.inside), "");
        }
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

// Edges that run along one stretch the same way, or more of them one way than one more than the
// other way, would cover the face twice there; a face whose edges all cancel encloses nothing.
// Such faces are refused.
TEST_F(Library, OverlapsThatDoNotCancelAreRefused) {
    const ef::Contour square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const ef::Face kFaces[] = {
        {"a hole along an outline edge, the same way", {square, {{0, 0}, {10, 0}, {5, -5}}}},
        {"a hole that is the outline run backwards", {square, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}}},
        {"an outline run round twice", {{{0, 0}, {10, 0}, {5, 8}, {0, 0}, {10, 0}, {5, 8}}}},
        {"two holes on one stretch", {square, {{2, 2}, {2, 6}, {6, 6}, {6, 2}}, {{2, 2}, {2, 4}, {6, 4}, {6, 2}}}},
    };
    for (const ef::Face& face : kFaces)
        EXPECT_EQ(LibraryCutFault(entry_, face, 0), "refused") << face.what;
}

// Holes whose leftmost point is one place: the point is passed twice once they are joined there,
// and where the rest of the face meets them counts.
std::vector<ef::Face> SharedLeftmostPoints() {
    const ef::Contour square = {{0, 0}, {12, 0}, {12, 12}, {0, 12}};
    std::vector<ef::Face> faces = {
        {"one hole above the other", {square, {{5, 2}, {6, 6}, {8, 6}}, {{5, 2}, {8, 4}, {8, 2}}}},
        {"both above the point", {square, {{5, 2}, {6, 6}, {8, 6}}, {{5, 2}, {8, 5}, {8, 3}}}},
        {"one above, one below", {square, {{5, 6}, {6, 9}, {8, 9}}, {{5, 6}, {8, 3}, {7, 3}}}},
    };
    // Mirrored, so that the point is the holes' rightmost.
    faces.push_back({"mirrored", {}});
    for (const ef::Contour& c : faces[0].contours) {
        ef::Contour mirror;
        for (auto it = c.rbegin(); it != c.rend(); ++it)
            mirror.push_back({12 - it->first, it->second});
        faces.back().contours.push_back(mirror);
    }
    return faces;
}

// A seeded face of two or three triangular holes whose leftmost corner is one point inside a
// square of side 40: each hole spans a sector of its own of the half turn right of the point,
// between two of the directions (dx, dy), dx 1 to 6 and dy -6 to 6, its corners one or two of
// those steps out; mirrored in every other face. 4 + 3k triangles for k holes.
ef::Face SharedLeftmostHoles(std::mt19937& random, bool mirrored, int* triangles) {
    std::vector<std::pair<int, int>> directions;
    for (int dx = 1; dx <= 6; ++dx)
        for (int dy = -6; dy <= 6; ++dy)
            if (std::gcd(dx, std::abs(dy)) == 1)
                directions.push_back({dx, dy});
    std::shuffle(directions.begin(), directions.end(), random);
    const int holes = std::uniform_int_distribution<int>(2, 3)(random);
    directions.resize(static_cast<size_t>(2 * holes));
    std::sort(directions.begin(), directions.end(),
              [](auto a, auto b) { return a.second * b.first < b.second * a.first; });  // by angle
    std::uniform_int_distribution<int> place(13, 27), steps(1, 2);
    const ef::Point p = {place(random), place(random)};
    ef::Face face{"holes sharing their leftmost point", {{{0, 0}, {40, 0}, {40, 40}, {0, 40}}}};
    for (int h = 0; h < holes; ++h) {
        const auto [lx, ly] = directions[size_t(2 * h)];
        const auto [hx, hy] = directions[size_t(2 * h + 1)];
        const int a = steps(random), b = steps(random);
        face.contours.push_back({p, {p.first + b * hx, p.second + b * hy}, {p.first + a * lx, p.second + a * ly}});  // clockwise
    }
    if (mirrored)
        for (ef::Contour& c : face.contours) {
            for (ef::Point& q : c)
                q.first = 40 - q.first;
            std::reverse(c.begin(), c.end());
        }
    *triangles = 4 + 3 * holes;
    return face;
}

TEST_F(Library, HolesSharingTheirLeftmostPointAreCut) {
    for (const ef::Face& face : SharedLeftmostPoints())
        EXPECT_EQ(LibraryCutFault(entry_, face, 10), "") << face.what;
    std::mt19937 random(171);
    int faulty = 0;
    std::string examples;
    for (int i = 0; i < 400; ++i) {
        int triangles = 0;
        const ef::Face face = SharedLeftmostHoles(random, i % 2, &triangles);
        const std::string fault = LibraryCutFault(entry_, face, triangles);
        if (!fault.empty() && ++faulty <= 3)
            examples += "\n  face " + std::to_string(i) + " of " + std::to_string(face.contours.size() - 1) + " holes: " + fault;
    }
    EXPECT_EQ(faulty, 0) << examples;
}

TEST_F(Triangulation, HolesSharingTheirLeftmostPointAreCutInEveryPlane) {
    const Turn kTurns[] = {TurnOf(0, 0, 0), TurnOf(0.7, -0.4, 2.1), TurnOf(-2.5, 1.2, 0.3)};
    for (const ef::Face& face : SharedLeftmostPoints())
        for (const Turn& turn : kTurns)
            EXPECT_EQ(EngineCutFault(face, 10, 10, turn, {3, -7, 11}), "") << face.what;
}

// Where an answer for a face off the grid goes wrong, with slack for corners a hair apart:
// corners out of range, a triangle turned over by more than `slack` of the face's area, the areas
// not adding up to the face's within `slack`, or two triangles using one edge the same way. The
// engine's answer, cut from corners rounded to float in its plane, has a float's slack.
std::string RoughFault(const Polygon& face, const std::vector<std::array<int32_t, 3>>& triangles, double slack) {
    const auto corners = Flattened(face).first;
    double area = Shoelace(face.contours[0]), sum = 0;
    for (size_t h = 1; h < face.contours.size(); ++h)
        area -= Shoelace(face.contours[h]);
    std::vector<std::pair<int32_t, int32_t>> edges;
    for (const auto& t : triangles) {
        for (int32_t c : t)
            if (c < 0 || c >= static_cast<int32_t>(corners.size()))
                return "corner number " + std::to_string(c) + " out of range";
        const auto &a = corners[size_t(t[0])], &b = corners[size_t(t[1])], &c = corners[size_t(t[2])];
        const double twice = (b.first - a.first) * (c.second - a.second) - (b.second - a.second) * (c.first - a.first);
        if (twice < -2 * slack * area)
            return "a triangle is turned over";
        sum += twice / 2;
        for (int k = 0; k < 3; ++k)
            edges.push_back({t[size_t(k)], t[size_t((k + 1) % 3)]});
    }
    std::sort(edges.begin(), edges.end());
    if (std::adjacent_find(edges.begin(), edges.end()) != edges.end())
        return "two triangles use one edge";
    if (std::fabs(sum - area) > slack * area)
        return "the triangles add up to " + Ratio(sum / area) + " times the face's area";
    return "";
}

// Faces that are almost sound, or not at all: edges run there and back that miss each other by a
// float step (on either side), a part of no width that crosses a hole. Each is cut right (up to the
// hair) or refused, through the library and, with the engine's message, through the engine; never
// an answer with a triangle turned over, given twice or missing.
TEST_F(Triangulation, NearlyDoubledAndCrossingPartsAreCutRightOrRefused) {
    const auto step = [](double v, double towards) { return static_cast<double>(std::nextafter(static_cast<float>(v), static_cast<float>(towards))); };
    const Contour square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const Contour keyhole = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 5}, {2, 5}, {2, 8}, {8, 8}, {8, 2}, {2, 2}};
    const auto closed = [](Contour c, std::vector<std::pair<double, double>> more) {
        c.insert(c.end(), more.begin(), more.end());
        return c;
    };
    const Polygon kFaces[] = {
        {"a keyhole whose way back lies a float step above", {closed(keyhole, {{2, step(5, 6)}, {0, 5}})}},
        {"a keyhole whose way back lies a float step below", {closed(keyhole, {{2, step(5, 4)}, {0, 5}})}},
        {"a keyhole whose way back ends a float step aside", {closed(keyhole, {{2, 5}, {0, step(5, 6)}})}},
        {"a slit whose way back lies a float step above", {{{0, 0}, {10, 0}, {10, 5}, {4, 5}, {10, step(5, 6)}, {10, 10}, {0, 10}}}},
        {"a slit whose way back lies a float step below", {{{0, 0}, {10, 0}, {10, 5}, {4, 5}, {10, step(5, 4)}, {10, 10}, {0, 10}}}},
        {"a slit through a hole", {{{0, 0}, {10, 0}, {10, 5}, {1, 5}, {10, 5}, {10, 10}, {0, 10}}, {{3, 3}, {3, 7}, {7, 7}, {7, 3}}}},
        {"a spike out of a hole across the outline", {square, {{3, 3}, {3, 5}, {12, 5}, {3, 5}, {3, 7}, {7, 7}, {7, 3}}}},
    };
    const Turn kTurns[] = {TurnOf(0, 0, 0), TurnOf(0.7, -0.4, 2.1)};
    const LibraryModule library;
    ASSERT_NE(library.entry, nullptr);
    for (const Polygon& face : kFaces) {
        SCOPED_TRACE(face.what);
        const auto [corners, sizes] = Flattened(face);
        int32_t success = -1;
        std::vector<std::array<int32_t, 3>> triangles = LibraryAnswer(library.entry, face, &success);
        if (success == 1) {
            EXPECT_EQ(RoughFault(face, triangles, 1e-12), "") << "the library";
        }
        for (const Turn& turn : kTurns) {
            std::vector<ox_VECTOR> plane;
            for (auto [x, y] : corners)
                plane.push_back({static_cast<float>(x), static_cast<float>(y), 0});
            const std::vector<ox_VECTOR> points = Turned(plane, turn, {3, -7, 11});
            const std::vector<int32_t> index = Identity(points.size());
            OxClearMessageLog();
            std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
            if (TriangulatePolygon(points.data(), static_cast<int>(points.size()), index.data(), sizes.data(),
                                   static_cast<int>(sizes.size()), 0) != 1) {
                const std::vector<std::u16string> logged = oxtest::LoggedTexts();
                ASSERT_FALSE(logged.empty());
                EXPECT_EQ(logged.front().rfind(u"Triangulation Error (002)", 0), 0u);
                continue;
            }
            triangles.clear();
            for (ox_TRIANGLE* t = OxTriangleList(); t; t = t->next)
                triangles.push_back({t->corner[0], t->corner[1], t->corner[2]});
            EXPECT_EQ(RoughFault(face, triangles, 1e-6), "") << "the engine";
        }
    }
}

// A face flat in a plane of the axes reaches the library as it was given, but for a power of two
// and a shift: whatever its proportions, its corners stay on the lines they share. A long face
// with 1,000 triangular holes whose bases lie on its bottom edge (each base a stretch of that edge)
// is cut as the library cuts its corners, and not refused for corners rounded off the edge. A long
// thin face with a hole that dips across its bottom edge is cut as touching it where the dip is
// shallower than the library's allowance for touches (a share of the face's longer side, not of
// its shorter), and refused where it is deeper, as the library does. In every plane of the axes,
// facing either way.
// A face 1,000 long and 10 high with triangular holes whose bases lie on its bottom edge, each a
// stretch [i + left, i + right] of it, at every `every`-th unit of its length.
Polygon Notched(double left, double right, int every = 1) {
    Polygon face{every == 1 ? "1,000 x 10 with 1,000 holes on its bottom edge" : "1,000 x 10 with holes on its bottom edge",
                 {{{0, 0}, {1000, 0}, {1000, 10}, {0, 10}}}};
    for (int i = 0; i < 1000; i += every)
        face.contours.push_back({{static_cast<float>(i + left), 0}, {i + 0.5, 0.5}, {static_cast<float>(i + right), 0}});
    return face;
}

TEST_F(Triangulation, FacesInAPlaneOfTheAxesAreCutAsTheLibraryCutsTheirCorners) {
    const auto notched = [](double left, double right) { return Notched(left, right); };
    const auto dipped = [](double depth) {
        return Polygon{"1,000 x 1 with a hole dipping across its bottom edge",
                       {{{0, 0}, {1000, 0}, {1000, 1}, {0, 1}}, {{499, 0.5}, {501, 0.5}, {500, static_cast<float>(-depth)}}}};
    };
    const struct {
        Polygon face;
        bool cut;
        double slack;  // of the library's cut's area against the face's
    } kFaces[] = {
        {notched(0.2, 0.8), true, 1e-9},
        {notched(13 / 64.0, 51 / 64.0), true, 1e-9},
        // 1000 / 65,536 is about 0.015. Cut as touching, the triangles reach down to the dip: a
        // sliver 1,000 long and 0.005 deep at its middle lies across the edge.
        {dipped(0.005), true, 3e-3},
        {dipped(0.05), false, 0},
    };
    // (x, y) into a plane of the axes, the face turning the same way about the normal as before.
    const struct {
        const char* plane;
        ox_VECTOR (*place)(double x, double y);
    } kPlanes[] = {
        {"z = 0, facing up", [](double x, double y) { return ox_VECTOR{float(x), float(y), 0}; }},
        {"z = 2, facing down", [](double x, double y) { return ox_VECTOR{float(y), float(x), 2}; }},
        {"y = -5, facing up", [](double x, double y) { return ox_VECTOR{float(y), -5, float(x)}; }},
        {"x = 3, facing down", [](double x, double y) { return ox_VECTOR{3, float(y), float(x)}; }},
    };
    const LibraryModule library;
    ASSERT_NE(library.entry, nullptr);
    for (const auto& [face, expected, slack] : kFaces) {
        SCOPED_TRACE(face.what);
        int32_t success = -1;
        const std::vector<std::array<int32_t, 3>> cut = LibraryAnswer(library.entry, face, &success);
        const auto [corners, sizes] = Flattened(face);
        for (const auto& [plane, place] : kPlanes) {
            SCOPED_TRACE(plane);
            std::vector<ox_VECTOR> points;
            for (auto [x, y] : corners)
                points.push_back(place(x, y));
            const std::vector<int32_t> index = Identity(points.size());
            OxClearMessageLog();
            std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
            const int flag = TriangulatePolygon(points.data(), static_cast<int>(points.size()), index.data(), sizes.data(),
                                                static_cast<int>(sizes.size()), 0);
            std::vector<std::array<int32_t, 3>> triangles;
            for (ox_TRIANGLE* t = OxTriangleList(); t; t = t->next)
                triangles.push_back({t->corner[0], t->corner[1], t->corner[2]});
            ASSERT_EQ(success, expected ? 1 : 0);
            EXPECT_EQ(flag, success);
            EXPECT_TRUE(triangles == cut);
            if (expected) {
                EXPECT_EQ(RoughFault(face, cut, slack), "");
            }
        }
    }
}

// The long face with holes on its bottom edge, tilted off a plane of the axes by a hair (as float
// rounding leaves a face) or by a slope, and turned into planes of random directions. Turned into
// the plane across its normal, the holes' bases would be rounded off the edge they lie on; the face
// is cut all the same at every tilt, and with 334 holes at the three turns tried here (not at every
// turn: about one random turn in eight still leaves a crossing the repair rounds do not reach). Within
// float noise of the plane it is cut as in the plane. Where it is refused (1,000 holes in a plane of no axis), the
// engine says so.
TEST_F(Triangulation, AFaceTiltedOffAPlaneOfTheAxesIsCutAsInIt) {
    struct Tilt {
        std::string what;
        std::function<ox_VECTOR(double, double)> place;
        bool asInThePlane;  // the same triangles as the face in z = 0
        bool turned = false;  // into a plane of no axis
    };
    std::vector<Tilt> tilts = {
        {"z = 1e-12 x", [](double x, double y) { return ox_VECTOR{float(x), float(y), float(1e-12 * x)}; }, true},
        {"z = 1e-9 x", [](double x, double y) { return ox_VECTOR{float(x), float(y), float(1e-9 * x)}; }, true},
        {"z = 1e-12 y", [](double x, double y) { return ox_VECTOR{float(x), float(y), float(1e-12 * y)}; }, true},
        {"z = 1e-9 y", [](double x, double y) { return ox_VECTOR{float(x), float(y), float(1e-9 * y)}; }, true},
        {"y = 5 + 1e-9 x, facing down", [](double x, double y) { return ox_VECTOR{float(x), float(5 + 1e-9 * x), float(y)}; }, true},
        {"z = 1e-3 x", [](double x, double y) { return ox_VECTOR{float(x), float(y), float(1e-3 * x)}; }, false},
        {"z = 1e-3 y", [](double x, double y) { return ox_VECTOR{float(x), float(y), float(1e-3 * y)}; }, false},
        {"x = 3 + 0.01 y, facing down", [](double x, double y) { return ox_VECTOR{float(3 + 0.01 * y), float(y), float(x)}; }, false},
    };
    std::mt19937 random(186);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI);
    for (int i = 0; i < 3; ++i) {
        const Turn turn = TurnOf(angle(random), angle(random), angle(random));
        tilts.push_back({"random turn " + std::to_string(i), [turn](double x, double y) {
                             return Turned({{float(x), float(y), 0}}, turn, {3, -7, 11})[0];
                         }, false, true});
    }
    const LibraryModule library;
    ASSERT_NE(library.entry, nullptr);
    // Bases at dyadic stretches of the edge, and at stretches a float rounds.
    for (const Polygon& face : {Notched(13 / 64.0, 51 / 64.0), Notched(0.2, 0.8), Notched(13 / 64.0, 51 / 64.0, 3)}) {
        SCOPED_TRACE(face.what + std::string(", ") + std::to_string(face.contours.size() - 1) + " holes");
        int32_t success = -1;
        const std::vector<std::array<int32_t, 3>> cut = LibraryAnswer(library.entry, face, &success);
        ASSERT_EQ(success, 1);
        const auto [corners, sizes] = Flattened(face);
        for (const Tilt& tilt : tilts) {
            SCOPED_TRACE(tilt.what);
            std::vector<ox_VECTOR> points;
            for (auto [x, y] : corners)
                points.push_back(tilt.place(x, y));
            const std::vector<int32_t> index = Identity(points.size());
            std::lock_guard<ox_LOCK> lock(OxTriangulationLock);
            OxClearMessageLog();
            if (TriangulatePolygon(points.data(), static_cast<int>(points.size()), index.data(), sizes.data(),
                                   static_cast<int>(sizes.size()), 0) != 1) {
                // Turned into a plane of no axis, the corners are rounded off the lines they share
                // in every plane: with 1,000 holes, more hair crossings than the library repairs.
                EXPECT_TRUE(tilt.turned && face.contours.size() > 1000) << "refused";
                const std::vector<std::u16string> logged = oxtest::LoggedTexts();
                ASSERT_FALSE(logged.empty());
                EXPECT_EQ(logged.front().rfind(u"Triangulation Error (002)", 0), 0u);
                continue;
            }
            std::vector<std::array<int32_t, 3>> triangles;
            for (ox_TRIANGLE* t = OxTriangleList(); t; t = t->next)
                triangles.push_back({t->corner[0], t->corner[1], t->corner[2]});
            EXPECT_EQ(RoughFault(face, triangles, 1e-6), "");
            if (tilt.asInThePlane) {
                EXPECT_TRUE(triangles == cut);
            }
        }
    }
}

// A chain of 10,000 holes, each touching the next at a corner and the two at its ends touching the
// outline inside an edge, cuts the face in two: cut exactly, through the library and the engine.
TEST_F(Triangulation, ChainOfTenThousandTouchingHolesIsCut) {
    constexpr int kHoles = 10000;
    TouchingFace chain{{"a chain of 10,000 holes", {{{0, 0}, {2 * kHoles, 0}, {2 * kHoles, 4}, {0, 4}}}}, kHoles + 1, 2, {}};
    for (int i = 0; i < kHoles; ++i)
        chain.face.contours.push_back({{2 * i, 2}, {2 * i + 1, 3}, {2 * i + 2, 2}, {2 * i + 1, 1}});
    chain.inside = {{0, 2}, {2 * kHoles, 2}};
    const LibraryModule library;
    ASSERT_NE(library.entry, nullptr);
    const int expected = ExpectedTriangles(chain);
    EXPECT_EQ(LibraryCutFault(library.entry, chain.face, expected, chain.inside, /*every=*/997), "");
    EXPECT_EQ(EngineCutFault(chain.face, expected, expected + 2, TurnOf(0, 0, 0), {0, 0, 0}, chain.inside, 997), "");
}

// A hole no cut can honour among the 10,000 of a sound face (one inside another hole, one beside
// the outline, right or left of it) is refused, and at about the cost of cutting the sound face:
// the face is not searched hole by hole before it is refused.
TEST_F(Library, MisplacedHoleAmongTenThousandIsRefusedCheaply) {
    const ef::Face sound = ef::ManyHoles(false);
    // The best of a few calls in an optimised build, where the cost is held to a bound.
    const auto cut = [&](const ef::Face& face, std::vector<std::array<int32_t, 3>>* triangles, int32_t* success) {
        const auto [points, sizes] = ef::Flat(face);
        double best = INFINITY;
        for (int round = 0; round < (kOptimisedBuild ? 3 : 1); ++round) {
            const auto start = std::chrono::steady_clock::now();
            *triangles = LibraryAnswer(entry_, points, sizes, success);
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    };
    std::vector<std::array<int32_t, 3>> triangles;
    int32_t success = -1;
    const double soundCost = cut(sound, &triangles, &success);
    ASSERT_EQ(success, 1);
    EXPECT_EQ(ef::CutFault(sound, triangles, ef::Corners(sound) + 2 * 10000 - 2, /*every=*/997), "");
    const struct {
        const char* what;
        ef::Point centre;
        double r;
    } kMisplaced[] = {
        {"a hole inside the last hole of the middle row", {199, 101}, 0.25},
        {"a hole inside the first hole of the middle row", {1, 101}, 0.25},
        {"a hole right of the outline", {300, 100}, 1},
        {"a hole left of the outline", {-100, 100}, 1},
    };
    for (const auto& m : kMisplaced) {
        SCOPED_TRACE(m.what);
        ef::Face face = sound;
        ef::AddHoles(face, {m.centre}, m.r);
        success = -1;
        const double cost = cut(face, &triangles, &success);
        EXPECT_EQ(success, 0);
        EXPECT_TRUE(triangles.empty());
        EXPECT_EQ(OverOptimisedBound("refusing the face", cost / soundCost, 20, "times the sound face's cost"), "");
    }
}

// Corners that are no number are refused with the engine's message, in any plane; corners near the
// largest float, turned into a plane, are cut as the same face at a usual size.
TEST_F(Triangulation, NoNumberAndHugeCornersInTurnedPlanes) {
    const Turn turn = TurnOf(0.7, -0.4, 2.1);
    std::vector<ox_VECTOR> star = Turned(Star(9), turn, {3, -7, 11});
    std::vector<ox_VECTOR> huge;
    for (const ox_VECTOR& p : Star(9))
        huge.push_back({p.x * 1e37f, p.y * 1e37f, p.z * 1e37f});
    EXPECT_EQ(CutFault(CutOf(Turned(huge, turn)), 16), "") << "corners up to 3e37";
    for (size_t bad : {size_t{0}, size_t{5}}) {
        std::vector<ox_VECTOR> points = star;
        points[bad].y = NAN;
        OxClearMessageLog();
        EXPECT_EQ(CutOf(points).count, -1) << "refused";
        const std::vector<std::u16string> logged = oxtest::LoggedTexts();
        ASSERT_FALSE(logged.empty());
        EXPECT_TRUE(logged.front().rfind(u"Triangulation Error", 0) == 0);
    }
}

// The library keeps its working memory from call to call and gives a large face's back when a far
// smaller one comes. Faces just either side of each size where its work changes (how the corners
// are sorted, whether memory is read ahead, whether the memory stays), cut growing, then shrinking,
// then after a face that takes the slower way, come out right and alike each time.
TEST_F(Library, FacesEitherSideOfTheWorkingSizesAreCutAlikeWhateverCameBefore) {
    struct Cut {
        ef::Face face;
        std::vector<std::array<int32_t, 3>> first;
    };
    std::vector<Cut> cuts;
    for (int n : {60, 64, 68, 16380, 16384, 16388, 70000})
        for (bool holes : {false, true})
            cuts.push_back({ef::Star(n, holes ? ef::Holes::kApart : ef::Holes::kNone), {}});
    const auto cut = [&](Cut& c) {
        const auto [points, sizes] = ef::Flat(c.face);
        const int holes = static_cast<int>(sizes.size()) - 1;
        int32_t success = -1;
        std::vector<std::array<int32_t, 3>> triangles;
        for (PT_TRIANGLE* t = entry_(points.data(), sizes.data(), holes, &success); t; t = t->next)
            triangles.push_back({t->corner[0], t->corner[1], t->corner[2]});
        const int n = ef::Corners(c.face);
        SCOPED_TRACE(std::to_string(n) + " corners, " + std::to_string(holes) + " holes");
        ASSERT_EQ(success, 1);
        if (c.first.empty()) {
            EXPECT_EQ(ef::CutFault(c.face, triangles, n + 2 * holes - 2, std::max(1, n / 20)), "");
            c.first = std::move(triangles);
        } else {
            EXPECT_TRUE(triangles == c.first);
        }
    };
    for (Cut& c : cuts)
        cut(c);
    for (auto c = cuts.rbegin(); c != cuts.rend(); ++c)
        cut(*c);
    for (const TouchingFace& t : MinimalTouches()) {
        EXPECT_EQ(LibraryTouchFault(entry_, t), "") << t.face.what;
        cut(cuts.back());
        cut(cuts.front());
    }
}

// A face moved far from the origin, where its corners keep few digits below the point, is judged
// as it is at the origin: which way its rings turn, and whether what the fast ways cut is the face
// (a hole that lies outside its outline is refused, not cut as a second piece of the face).
TEST_F(Library, FacesFarFromTheOriginAreJudgedAsAtIt) {
    const struct {
        ef::Face face;
        int triangles;  // 0: refused
    } kFaces[] = {
        {{"small triangle", {{{9, 6}, {7, 7}, {0, 10}}}}, 1},
        {{"hole outside its outline", {{{9, 6}, {7, 7}, {0, 11}}, {{12, 2}, {0, 1}, {0, 0}}}}, 0},
        {{"star with a hole",
          {{{0, 0}, {4, 1}, {8, 0}, {7, 4}, {8, 8}, {4, 7}, {0, 8}, {1, 4}}, {{3, 3}, {3, 5}, {5, 5}, {5, 3}}}},
         12},
        {{"comb", ef::Comb(40, ef::Holes::kNone).contours}, 38},
    };
    for (const auto& [face, triangles] : kFaces)
        for (double shift : {0.0, 0x1p52 - 512, -0x1p52 + 512, 0x1p40, 0x1p52 - 512 + 0.5}) {
            SCOPED_TRACE(face.what + " moved by " + std::to_string(shift));
            auto [points, sizes] = ef::Flat(face);
            for (double& p : points)
                p += shift;
            int32_t success = -1;
            std::vector<std::array<int32_t, 3>> cut;
            for (PT_TRIANGLE* t = entry_(points.data(), sizes.data(), static_cast<int32_t>(sizes.size()) - 1, &success); t;
                 t = t->next)
                cut.push_back({t->corner[0], t->corner[1], t->corner[2]});
            if (triangles == 0) {
                EXPECT_EQ(success, 0);
                continue;
            }
            EXPECT_EQ(success, 1);
            if (success == 1) {
                EXPECT_EQ(ef::CutFault(face, cut, triangles), "");
            }
        }
    // Random triangles of the least area whole-number corners allow (a half), long and thin like
    // the one above, given either way round: each is cut as itself, turning its way.
    std::mt19937 random(181);
    std::uniform_int_distribution<int> coordinate(0, 12), side(-12, 12), along(-3, 3);
    for (int round = 0; round < 300; ++round) {
        const int dx = side(random), dy = side(random);
        if (std::gcd(dx, dy) != 1)
            continue;
        // u, v with dx * v - dy * u = 1, found by trying them.
        int u = 0, v = 0;
        for (int a = -12; a <= 12 && dx * v - dy * u != 1; ++a)
            for (int b = -12; b <= 12; ++b)
                if (dx * b - dy * a == 1) {
                    u = a;
                    v = b;
                    break;
                }
        const int x = coordinate(random), y = coordinate(random), k = along(random);
        ef::Face face{"thin", {{{x, y}, {x + dx, y + dy}, {x + u + k * dx, y + v + k * dy}}}};
        if (round % 2)
            std::reverse(face.contours[0].begin(), face.contours[0].end());
        auto [points, sizes] = ef::Flat(face);
        for (double& p : points)
            p += 0x1p52 - 512;
        int32_t success = -1;
        std::vector<std::array<int32_t, 3>> cut;
        for (PT_TRIANGLE* t = entry_(points.data(), sizes.data(), 0, &success); t; t = t->next)
            cut.push_back({t->corner[0], t->corner[1], t->corner[2]});
        SCOPED_TRACE(::testing::PrintToString(face.contours[0]));
        EXPECT_EQ(success, 1);
        if (cut.size() != 1)
            continue;
        if (round % 2)  // the triangle turns the face's way
            std::swap(cut[0][0], cut[0][2]);
        EXPECT_TRUE(cut[0] == (std::array<int32_t, 3>{0, 1, 2}) || cut[0] == (std::array<int32_t, 3>{1, 2, 0}) ||
                    cut[0] == (std::array<int32_t, 3>{2, 0, 1}));
    }
}

TEST_F(Library, ExtremeScalesAreCutLikeUsualOnes) {
    const ef::Contour star = {{0, 0}, {4, 1}, {8, 0}, {7, 4}, {8, 8}, {4, 7}, {0, 8}, {1, 4}};
    const ef::Contour hole = {{3, 3}, {3, 5}, {5, 5}, {5, 3}};
    const auto fault = [&](double scale, double shift, bool withHole) {
        ef::Face usual{"star", {star}};
        if (withHole)
            usual.contours.push_back(hole);
        std::vector<double> points;
        for (const ef::Contour& c : usual.contours)
            for (auto [x, y] : c) {
                points.push_back(x * scale + shift);
                points.push_back(y * scale + shift);
            }
        const int32_t sizes[] = {8, 4};
        int32_t success = -1;
        std::vector<std::array<int32_t, 3>> triangles;
        for (PT_TRIANGLE* t = entry_(points.data(), sizes, withHole ? 1 : 0, &success); t; t = t->next)
            triangles.push_back({t->corner[0], t->corner[1], t->corner[2]});
        return success != 1 ? "refused" : ef::CutFault(usual, triangles, withHole ? 12 : 6);
    };
    for (bool withHole : {false, true}) {
        SCOPED_TRACE(withHole ? "with a hole" : "alone");
        EXPECT_EQ(fault(1, 0, withHole), "");
        EXPECT_EQ(fault(1e-306, 0, withHole), "") << "extent 8e-306";
        EXPECT_EQ(fault(1e-310, 0, withHole), "") << "subnormal corners";
        EXPECT_EQ(fault(1e307, -4e307, withHole), "") << "from -4e307 to 4e307";
        EXPECT_EQ(fault(2.2e307, -8.8e307, withHole), "") << "from -8.8e307 to 8.8e307: a span no double holds";
    }
    const double spread[] = {-1e308, -1e308, 1e308, -1e308, 1e308, 1e308, -1e308, 1e308};
    const int32_t four = 4;
    int32_t success = -1;
    ASSERT_NE(entry_(spread, &four, 0, &success), nullptr) << "a square from -1e308 to 1e308";
    EXPECT_EQ(success, 1);
    for (double bad : {INFINITY, -INFINITY, NAN}) {
        const double points[] = {0, 0, 1, 0, 1, bad, 0, 1};
        EXPECT_EQ(entry_(points, &four, 0, &success), nullptr);
        EXPECT_EQ(success, 0);
    }
}

}  // namespace
