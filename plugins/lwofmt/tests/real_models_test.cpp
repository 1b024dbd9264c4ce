// Every real model of Debian's assimp test models that the system's readers open, cut into
// triangles as the viewer cuts them (ox_MESH::Update), against a table kept here. LightWave
// objects (LWO2, LWOB) and scenes with their objects are opened through the LightWave plug-in in
// the engine; OBJ files are read by the host bridges' OBJ reader (Source/IO), and their faces
// handed to the engine as a mesh of its own (the engine has no OBJ reader). For each file the table
// holds the faces, the faces refused (each named, with why it is not sound), the triangles and the
// sum of their areas; every face cut is also proved tiled: its triangles' edges against its
// contours' (a part of no width bounding none), their areas along its normal against its own, and
// its contours winding once round each triangle's centre. A file whose figures change fails until
// its row changes, with the reason in the same commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CvIO.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"
#include "SceneOBJ.h"
#include "exact_faces.h"
#include "lwo_module.h"
#include "ox_mesh.h"
#include "ox_polygon_testing.h"
#include "plugin_test_engine.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kModels = "/usr/share/assimp/models";

// What one file gave.
struct Figures {
    bool opened = false;
    int faces = 0;      // polygons of three corners or more, holes not counted
    int triangles = 0;
    double area = 0;    // of the triangles, added up
    std::vector<std::string> refused;  // "mesh M face F", in order
    std::string fault;  // the first face whose triangles do not tile it, and how
};

// A row of the table: the file (below kModels), whether a reader opens it, and its figures; the
// area to six digits. Each refused face is named "mesh M face F: why", M counting the meshes of
// the file in the scene's order and F the faces of the mesh.
struct Row {
    const char* file;
    bool opened;
    int faces, triangles;
    const char* area;
    std::vector<const char*> refused;
};

// The keyhole face of concave_polygon (in .lwo and .obj, and as LWOB's ConcavePolygon and in
// space_in_material_name.obj), whose corners 31 and 65, and 32 and 64, are one place each, is cut
// in 64 triangles. The faces refused are not sound: cut anyway, they get triangles turned over or
// laid twice.
// clang-format off
const Row kTable[] = {
    {"LWO/LWO2/MappingModes/earth_cylindrical_x.lwo", true, 288, 528, "95.9384", {}},
    {"LWO/LWO2/MappingModes/earth_cylindrical_x_scale_222_wrap_21.lwo", true, 288, 528, "95.9384", {}},
    {"LWO/LWO2/MappingModes/earth_cylindrical_y.lwo", true, 288, 528, "95.9384", {}},
    {"LWO/LWO2/MappingModes/earth_cylindrical_y_scale_111.lwo", true, 288, 528, "95.9384", {}},
    {"LWO/LWO2/MappingModes/earth_cylindrical_y_scale_111_wrap_21.lwo", true, 288, 528, "95.9384", {}},
    {"LWO/LWO2/MappingModes/earth_cylindrical_z.lwo", true, 288, 528, "95.9384", {}},
    {"LWO/LWO2/MappingModes/earth_planar_x.lwo", true, 288, 528, "95.9384", {}},
    {"LWO/LWO2/MappingModes/earth_planar_y.lwo", true, 288, 528, "95.9384", {}},
    {"LWO/LWO2/MappingModes/earth_planar_z.lwo", true, 288, 528, "95.9384", {}},
    {"LWO/LWO2/MappingModes/earth_planar_z_scale_111.lwo", true, 288, 528, "95.9384", {}},
    {"LWO/LWO2/MappingModes/earth_spherical_x.lwo", true, 288, 528, "95.9384", {}},
    {"LWO/LWO2/MappingModes/earth_spherical_x_scale_222_wrap_22.lwo", true, 288, 528, "95.9384", {}},
    {"LWO/LWO2/MappingModes/earth_spherical_y.lwo", true, 288, 528, "95.9384", {}},
    {"LWO/LWO2/MappingModes/earth_spherical_z.lwo", true, 288, 528, "95.9384", {}},
    {"LWO/LWO2/MappingModes/earth_spherical_z_wrap_22.lwo", true, 288, 528, "95.9384", {}},
    {"LWO/LWO2/MappingModes/earth_uv_cylindrical_y.lwo", true, 288, 528, "95.9384", {}},
    {"LWO/LWO2/ModoExport_vertNormals.lwo", true, 288, 528, "63.5224", {}},
    {"LWO/LWO2/Subdivision.lwo", true, 24, 48, "17.975", {}},
    {"LWO/LWO2/UglyVertexColors.lwo", true, 1735, 3180, "328.868", {"mesh 0 face 294: its 24 corners are one place, enclosing nothing"}},
    {"LWO/LWO2/box_2uv_1unused.lwo", true, 6, 12, "47.875", {}},
    {"LWO/LWO2/box_2vc_1unused.lwo", true, 195, 432, "47.875", {}},
    {"LWO/LWO2/boxuv.lwo", true, 6, 12, "6", {}},
    {"LWO/LWO2/concave_polygon.lwo", true, 1, 64, "0.245497", {}},
    {"LWO/LWO2/concave_self_intersecting.lwo", true, 1, 0, "0", {"mesh 0 face 0: its edges cross"}},
    {"LWO/LWO2/formatDetection", true, 1, 22, "8.94479", {}},
    {"LWO/LWO2/hierarchy.lwo", true, 306, 564, "174.833", {}},
    {"LWO/LWO2/hierarchy_smoothed.lwo", true, 306, 564, "174.833", {}},
    {"LWO/LWO2/nonplanar_polygon.lwo", true, 1, 0, "0", {"mesh 0 face 0: bent across two planes; seen along its normal, its edges cross"}},
    {"LWO/LWO2/shader_test/CellShader.lwo", true, 12, 24, "150.86", {}},
    {"LWO/LWO2/shader_test/SuperCellShader.lwo", true, 12, 24, "150.86", {}},
    {"LWO/LWO2/shader_test/fastFresnel.lwo", true, 12, 24, "150.86", {}},
    {"LWO/LWO2/shader_test/realFresnel.lwo", true, 12, 24, "150.86", {}},
    {"LWO/LWO2/sphere_with_gradient.lwo", true, 288, 528, "63.5224", {}},
    {"LWO/LWO2/sphere_with_mat_gloss_10pc.lwo", true, 288, 528, "63.5224", {}},
    {"LWO/LWO2/transparency.lwo", true, 294, 540, "260.899", {}},
    {"LWO/LWO2/uvtest.lwo", true, 16, 32, "1", {}},
    {"LWO/LWOB/ConcavePolygon.lwo", true, 1, 64, "0.245497", {}},
    {"LWO/LWOB/MappingModes/bluewithcylindrictexz.lwo", true, 6, 12, "35.505", {}},
    {"LWO/LWOB/formatDetection", true, 1, 22, "8.94479", {}},
    {"LWO/LWOB/sphere_with_mat_gloss_10pc.lwo", true, 288, 528, "63.5224", {}},
    {"LWO/LWOB/sphere_with_mat_gloss_50pc.lwo", true, 288, 528, "63.5224", {}},
    {"LWS/move_x.lws", true, 6, 12, "29.58", {}},
    {"LWS/move_x_oldformat_56.lws", true, 6, 12, "29.58", {}},
    {"LWS/move_x_oldformat_6.lws", true, 6, 12, "29.58", {}},
    {"LWS/move_x_post_constant.lws", true, 6, 12, "29.58", {}},
    {"LWS/move_x_post_linear.lws", true, 6, 12, "29.58", {}},
    {"LWS/move_x_post_offset_repeat.lws", true, 6, 12, "29.58", {}},
    {"LWS/move_x_post_repeat.lws", true, 6, 12, "29.58", {}},
    {"LWS/move_x_post_reset.lws", true, 6, 12, "29.58", {}},
    {"LWS/move_xz_bezier.lws", true, 6, 12, "29.58", {}},
    {"LWS/move_xz_hermite.lws", true, 6, 12, "29.58", {}},
    {"LWS/move_xz_linear.lws", true, 6, 12, "29.58", {}},
    {"LWS/move_xz_spline.lws", true, 6, 12, "29.58", {}},
    {"LWS/move_xz_stepped.lws", true, 6, 12, "29.58", {}},
    {"LWS/move_y_pre_ofrep_post_osc.lws", true, 6, 12, "29.58", {}},
    {"LWS/simple_cube.lwo", true, 6, 12, "29.58", {}},
    {"OBJ/WusonOBJ.obj", true, 3732, 3732, "9.0258", {}},
    {"OBJ/box.obj", true, 6, 12, "6", {}},
    {"OBJ/box_UTF16BE.obj", false, 0, 0, "0", {}},
    {"OBJ/box_longline.obj", true, 6, 10, "5", {"mesh 0 face 0: a square run round 234 times"}},
    {"OBJ/box_mat_with_spaces.obj", true, 6, 12, "6", {}},
    {"OBJ/box_without_lineending.obj", true, 6, 12, "6", {}},
    {"OBJ/concave_polygon.obj", true, 1, 64, "0.245497", {}},
    {"OBJ/cube_mtllib_after_g.obj", true, 12, 12, "6", {}},
    {"OBJ/cube_usemtl.obj", true, 12, 12, "6", {}},
    {"OBJ/cube_with_vertexcolors.obj", true, 12, 12, "6", {}},
    {"OBJ/cube_with_vertexcolors_uni.obj", true, 12, 12, "6", {}},
    {"OBJ/empty_mat.obj", true, 256, 256, "21.7672", {}},
    {"OBJ/multiple_spaces.obj", true, 1, 1, "2.59808", {}},
    {"OBJ/number_formats.obj", true, 1, 1, "0", {}},
    {"OBJ/point_cloud.obj", true, 0, 0, "0", {}},
    {"OBJ/regr01.obj", true, 2710, 2710, "9.67789e+06", {}},
    {"OBJ/regr_3429812.obj", true, 3, 4, "2.35965e-05", {}},
    {"OBJ/space_in_material_name.obj", true, 1, 64, "0.245497", {}},
    {"OBJ/spider.obj", true, 1368, 1368, "33275.9", {}},
    {"OBJ/testline.obj", true, 0, 0, "0", {}},
    {"OBJ/testmixed.obj", true, 6, 12, "6", {}},
    {"OBJ/testpoints.obj", true, 0, 0, "0", {}},
    {"invalid/empty.lwo", false, 0, 0, "0", {}},
    {"invalid/empty.obj", false, 0, 0, "0", {}},
    {"invalid/malformed.obj", false, 0, 0, "0", {}},
    {"invalid/malformed2.obj", false, 0, 0, "0", {}},
};
// clang-format on

std::string Digits(double area) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", area);
    return text;
}

double Length(const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The corners of the given numbers, as points.
std::vector<ox_VECTOR> PointsAt(const std::vector<ox_VECTOR>& corners, const std::vector<int32_t>& numbers) {
    std::vector<ox_VECTOR> points;
    for (int32_t k : numbers)
        points.push_back(corners[static_cast<size_t>(k)]);
    return points;
}

// The corners in the plane across the largest component of the face's vector area (keeping its
// turn), as whole numbers: on a grid of 2^-57 of the largest coordinate, to which a float corner
// far finer than the face (a sphere's pole a hair off the axis) is rounded by half a step at most.
std::vector<exactfaces::Exact> InPlane(const std::vector<ox_VECTOR>& corners, const std::array<double, 3>& face) {
    const auto size = [&](int k) { return std::fabs(face[static_cast<size_t>(k)]); };
    const int axis = size(0) >= size(1) && size(0) >= size(2) ? 0 : size(1) >= size(2) ? 1 : 2;
    const bool up = face[static_cast<size_t>(axis)] > 0;
    const int u = up ? (axis + 1) % 3 : (axis + 2) % 3, v = up ? (axis + 2) % 3 : (axis + 1) % 3;
    const auto of = [](const ox_VECTOR& p, int k) { return static_cast<double>(k == 0 ? p.x : k == 1 ? p.y : p.z); };
    int largest = INT32_MIN;
    for (const ox_VECTOR& p : corners)
        for (int k : {u, v})
            if (of(p, k) != 0)
                largest = std::max(largest, std::ilogb(of(p, k)));
    const int step = largest == INT32_MIN ? 0 : largest - 57;
    std::vector<exactfaces::Exact> grid;
    for (const ox_VECTOR& p : corners)
        grid.push_back({std::llround(std::ldexp(of(p, u), -step)), std::llround(std::ldexp(of(p, v), -step))});
    return grid;
}

// Where the triangles fail to tile the face, in words, or "". `corners` are the face's, the
// contours and the triangles their numbers in it. The proof: the triangles' edges against the
// contours' (a part of no width bounding none), none turned against the face, their areas along
// its normal adding up to its own, and the contours winding once round every triangle's centre,
// in the plane the face shows most of.
std::string TileFault(const std::vector<ox_VECTOR>& corners, const std::vector<std::vector<int32_t>>& contours,
                      const std::vector<std::array<int32_t, 3>>& triangles) {
    // The face's vector area (Newell's normal, halved): the outline's, less its holes'.
    std::array<double, 3> face = {0, 0, 0};
    for (const std::vector<int32_t>& c : contours) {
        const std::array<double, 3> normal = NewellNormal(PointsAt(corners, c));
        for (size_t k = 0; k < 3; ++k)
            face[k] += normal[k] / 2;
    }
    double along = 0, least = INFINITY;
    for (const auto& t : triangles) {
        const std::array<double, 3> c = NewellNormal(PointsAt(corners, {t[0], t[1], t[2]}));
        const double share = (c[0] * face[0] + c[1] * face[1] + c[2] * face[2]) / 2 / Length(face);
        along += share;
        least = std::min(least, share);
    }
    std::vector<std::array<float, 3>> placeOf;
    for (const ox_VECTOR& v : corners)
        placeOf.push_back({v.x, v.y, v.z});
    if (std::string fault = exactfaces::PlacedEdgeFault(placeOf, contours, triangles); !fault.empty())
        return fault;
    if (least < -1e-6 * Length(face))
        return "a triangle turns against the face";
    if (std::fabs(along - Length(face)) > 1e-5 * Length(face))
        return "its triangles' area is " + Digits(along / Length(face)) + " times its own";
    const std::vector<exactfaces::Exact> grid = InPlane(corners, face);
    std::vector<std::vector<exactfaces::Exact>> rings;
    for (const std::vector<int32_t>& c : contours) {
        rings.emplace_back();
        for (int32_t k : c)
            rings.back().push_back(grid[static_cast<size_t>(k)]);
    }
    for (const auto& t : triangles) {
        const exactfaces::Exact &a = grid[static_cast<size_t>(t[0])], &b = grid[static_cast<size_t>(t[1])],
                                &c = grid[static_cast<size_t>(t[2])];
        // A triangle inside the face has its centre 2 / 3 of its area over its longest edge from
        // the face's contours; the rounding to the grid moves each place by less than a step.
        // Where that leaves less than three steps, which side the centre lies on is not sure,
        // and the edges decide.
        const auto reach = [](const exactfaces::Exact& p, const exactfaces::Exact& q) {
            return exactfaces::Wide(std::abs(p.x - q.x)) + std::abs(p.y - q.y);
        };
        const exactfaces::Wide longest = std::max({reach(a, b), reach(b, c), reach(c, a)});
        const exactfaces::Wide twice = exactfaces::Cross(a, b, c);
        // A triangle drawn the other way round beside its twin cancels it in the edges and the
        // area, and a thin one passes the bound on turns, which is the face's: its own turn, on
        // the grid, shows it. The rounding moves each coordinate by half a step at most, so twice
        // its area by at most the lengths of its two edges from a and two steps more.
        if (twice < -(2 * longest + 2))
            return "triangle " + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]) +
                   " turns against the face";
        if ((twice < 0 ? -twice : twice) <= 9 * longest)
            continue;
        if (std::string fault = exactfaces::CentreFault(rings, a, b, c); !fault.empty())
            return "triangle " + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]) + " " + fault;
    }
    return "";
}

// The mesh's faces cut as the viewer cuts them, added to the figures; mesh is its number. A face
// of three corners is drawn as it is given: its triangle is counted, and proved nothing.
void CutMesh(ox_MESH* mesh, int number, Figures& figures) {
    mesh->Update(kOxMeshTriangles);
    std::vector<std::vector<int>> of(static_cast<size_t>(mesh->faceCount));  // each face's triangles
    for (int t = 0; t < mesh->triangleCount; ++t)
        of[static_cast<size_t>(mesh->triangles[t].face)].push_back(t);
    for (int f = 0; f < mesh->faceCount; ++f) {
        const int n = mesh->FaceLength(f);
        const uint32_t flags = mesh->FaceFlagsOf(f);
        const int32_t* list = mesh->faces[f];
        if (n < 3 || (flags & kOxFaceHole) || !list)
            continue;
        ++figures.faces;
        const std::string name = "mesh " + std::to_string(number) + " face " + std::to_string(f);
        if (of[static_cast<size_t>(f)].empty()) {
            figures.refused.push_back(name);
            continue;
        }
        // The face's contours, as positions in its list: the contour block of a face with holes
        // (after its count words), else the list itself.
        std::vector<std::vector<int32_t>> positions;
        if (flags & kOxFaceContourBlock) {
            int32_t at = n + 1 + list[n];
            for (int32_t k = 0; k < list[n]; ++k) {
                positions.emplace_back();
                for (int32_t i = 0; i < list[n + 1 + k]; ++i)
                    positions.back().push_back(at++);
            }
        } else {
            positions.emplace_back();
            for (int32_t i = 0; i < n; ++i)
                positions.back().push_back(i);
        }
        // The corners at those positions, numbered in order; a position that holds none (a count
        // word) has no number.
        std::vector<ox_VECTOR> corners;
        std::vector<int32_t> numberAt(static_cast<size_t>(positions.back().back()) + 1, -1);
        std::vector<std::vector<int32_t>> contours;
        for (const std::vector<int32_t>& c : positions) {
            contours.emplace_back();
            for (int32_t p : c) {
                numberAt[static_cast<size_t>(p)] = static_cast<int32_t>(corners.size());
                contours.back().push_back(static_cast<int32_t>(corners.size()));
                corners.push_back(mesh->vertices[list[p]]);
            }
        }
        std::vector<std::array<int32_t, 3>> triangles;
        std::string fault;
        for (int t : of[static_cast<size_t>(f)]) {
            const ox_RENDERTRI& tri = mesh->triangles[t];
            std::array<int32_t, 3> numbers{};
            for (size_t k = 0; k < 3; ++k) {
                const int32_t p = tri.corners[k];
                numbers[k] = p >= 0 && static_cast<size_t>(p) < numberAt.size() ? numberAt[static_cast<size_t>(p)] : -1;
                if (numbers[k] < 0 && fault.empty())
                    fault = "a triangle has a corner at position " + std::to_string(p) + ", which holds no corner of the face";
            }
            triangles.push_back(numbers);
            if (fault.empty())
                figures.area += TwiceArea(PointsAt(corners, {numbers[0], numbers[1], numbers[2]})) / 2;
        }
        figures.triangles += static_cast<int>(triangles.size());
        if (fault.empty() && n == 3 && !(flags & kOxFaceContourBlock))
            continue;
        if (fault.empty())
            fault = TileFault(corners, contours, triangles);
        if (!fault.empty() && figures.fault.empty())
            figures.fault = name + ": " + fault;
    }
}

// The proof refuses a face that goes round twice, cut so that its edges, turns and area all pass:
// a square, then a smaller square from the same corner, the small one covered twice; and a cut
// that adds a thin triangle twice, once the other way round.
TEST(RealModelProof, RefusesAFaceWoundRoundTwice) {
    const std::vector<ox_VECTOR> twice = {{0, 0, 1}, {4, 0, 1}, {4, 4, 1}, {0, 4, 1}, {0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}};
    const std::vector<ox_VECTOR> square = {{0, 0, 1}, {4, 0, 1}, {4, 4, 1}, {0, 4, 1}};
    const std::vector<ox_VECTOR> holed = {{0, 0, 1}, {4, 0, 1}, {4, 4, 1}, {0, 4, 1}, {1, 1, 1}, {1, 3, 1}, {3, 3, 1}, {3, 1, 1}};
    // A large square and, inside it, a triangle of well under a millionth of its area.
    const std::vector<ox_VECTOR> thin = {{0, 0, 1},    {4096, 0, 1},    {4096, 4096, 1},
                                         {0, 4096, 1}, {1000, 1000, 1}, {3000, 1000, 1}, {2000, 1000.01f, 1}};
    // The square with its hole, cut round the hole.
    const std::vector<std::array<int32_t, 3>> aroundHole = {{0, 1, 7}, {0, 7, 4}, {1, 2, 6}, {1, 6, 7},
                                                            {2, 3, 5}, {2, 5, 6}, {3, 0, 4}, {3, 4, 5}};
    const struct {
        const char* what;
        std::vector<ox_VECTOR> corners;
        std::vector<std::vector<int32_t>> contours;
        std::vector<std::array<int32_t, 3>> triangles;
        const char* fault;  // how the fault found starts; "" for a right cut
    } kCuts[] = {
        {"wound round twice", twice, {{0, 1, 2, 3, 4, 5, 6, 7}}, {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}},
         "triangle 4 5 6 lies where the contours wind round 2 times"},
        {"a square", square, {{0, 1, 2, 3}}, {{0, 1, 2}, {0, 2, 3}}, ""},
        {"a square facing down", {square.rbegin(), square.rend()}, {{0, 1, 2, 3}}, {{0, 1, 2}, {0, 2, 3}}, ""},
        {"a square with a hole", holed, {{0, 1, 2, 3}, {4, 5, 6, 7}}, aroundHole, ""},
        {"a square with a hole, the hole covered", holed, {{0, 1, 2, 3}, {4, 5, 6, 7}},
         [&] {
             auto t = aroundHole;
             t.push_back({4, 7, 6});
             t.push_back({4, 6, 5});
             return t;
         }(),
         "a triangle lies outside the contour edge"},
        // Its edges and areas cancel and both centres lie inside: only its turn shows it.
        {"a right cut and a thin triangle drawn both ways round", thin, {{0, 1, 2, 3}},
         {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 5}}, "triangle 4 6 5 turns against the face"},
    };
    for (const auto& c : kCuts) {
        SCOPED_TRACE(c.what);
        const std::string fault = TileFault(c.corners, c.contours, c.triangles);
        EXPECT_EQ(fault.substr(0, std::strlen(c.fault)), c.fault) << fault;
        EXPECT_EQ(fault.empty(), *c.fault == 0) << fault;
    }
}

class RealModels : public plugintest::PluginEngineTest {
protected:
    RealModels() : PluginEngineTest(LWOFMT_PLUGIN, "Lwofmt.oxd", "Software\\Corvane Ltd\\RealModelsTest", kLwoTypeId) {}

    // A LightWave object or scene opened as the viewer opens it (a scene beside the objects it
    // names, which the assimp scenes give as bare names).
    Figures LightWave(const fs::path& file) {
        Figures figures;
        fs::path path = file;
        if (file.extension() == ".lws") {
            api_->SetOptionInt(&kLwsTypeId, "propmt0", 0);
            api_->SetOptionInt(&kLwsTypeId, "prompt2", 0);
            const fs::path models = plugintest::AssimpLwsScenes(dir_.Path());
            path = dir_.File(file.filename().string());
            std::error_code error;
            fs::copy_file(file, path, fs::copy_options::overwrite_existing, error);
        }
        ox_SCENE* scene = Open(path.string());
        if (!scene)
            return figures;
        figures.opened = true;
        const ox_PTRLIST* meshes = scene->Meshes();
        for (int m = 0; meshes && m < meshes->Count(); ++m)
            CutMesh(static_cast<ox_MESH*>(meshes->Get(m)), m, figures);
        return figures;
    }

    // An OBJ file read by the OBJ reader, each of its models a mesh of the engine's.
    Figures Obj(const fs::path& file) {
        Figures figures;
        CvIO io;
        if (!io.Open(file.c_str(), CVIO_READ))
            return figures;
        CvScene read;
        read.SetFilePath(io.GetURL());
        CvSceneFormatOBJ format;
        format.Attach(&io, 0);
        if (!format.Read(&read, "", nullptr))
            return figures;
        figures.opened = true;
        ox_SCENE* scene = NewScene();
        for (int m = 0; CvModel* model = read.GetModel(m); ++m) {
            std::vector<std::vector<ox_VECTOR>> faces;
            CvPolygon polygon;
            CvFaceCursor c;
            for (model->FirstFace(&c); c.IsValid(); model->NextFace(c, &c)) {
                if (!model->GetFace(c, &polygon))
                    continue;
                faces.emplace_back();
                for (int i = 0; i < polygon.GetCornerCount(); ++i)
                    faces.back().push_back({polygon.Positions()[i].x, polygon.Positions()[i].y, polygon.Positions()[i].z});
            }
            ox_MESH* mesh = scene->CreateMesh();
            if (!mesh || !exactfaces::FillMesh(mesh, faces)) {
                figures.fault = "no mesh for model " + std::to_string(m);
                return figures;
            }
            CutMesh(mesh, m, figures);
        }
        return figures;
    }
};

// Every file a reader of the system opens, or that looks as if one should: the LightWave and OBJ
// files by their names, and the LightWave folders' files named for format detection.
std::vector<fs::path> Candidates() {
    std::vector<fs::path> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(kModels, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const fs::path& p = it->path();
        const std::string ext = p.extension().string(), parent = p.parent_path().string();
        if (ext == ".lwo" || ext == ".lws" || ext == ".obj" ||
            (p.filename() == "formatDetection" && parent.find("/LWO/") != std::string::npos))
            files.push_back(p);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A row of the table as its source reads.
std::string RowText(const std::string& file, bool opened, int faces, int triangles, const std::string& area,
                    const std::vector<std::string>& refused) {
    std::string row = "{\"" + file + "\", " + (opened ? "true" : "false") + ", " + std::to_string(faces) + ", " +
                      std::to_string(triangles) + ", \"" + area + "\", {";
    for (size_t i = 0; i < refused.size(); ++i)
        row += (i ? ", \"" : "\"") + refused[i] + "\"";
    return row + "}},";
}

// The row a file now gives, each refused face's reason left for the one who updates the table.
std::string RowOf(const std::string& file, const Figures& f) {
    std::vector<std::string> refused;
    for (const std::string& face : f.refused)
        refused.push_back(face + ": ?");
    return "    " + RowText(file, f.opened, f.faces, f.triangles, Digits(f.area), refused);
}

// The table's row as it stands, as a comment above the row the file now gives.
std::string WasRow(const Row& r) {
    return "    // was " + RowText(r.file, r.opened, r.faces, r.triangles, r.area, {r.refused.begin(), r.refused.end()});
}

TEST_F(RealModels, EveryFaceIsCutAsTheTableSays) {
    const std::vector<fs::path> files = Candidates();
    if (files.empty())
        GTEST_SKIP() << "assimp-testmodels is not installed";
    std::string rows;  // of the files whose figures differ, as the table would hold them
    for (const fs::path& path : files) {
        const std::string file = fs::relative(path, kModels).string();
        SCOPED_TRACE(file);
        OxClearMessageLog();
        const Figures got = path.extension() == ".obj" ? Obj(path) : LightWave(path);
        EXPECT_EQ(got.fault, "");
        const auto row = std::find_if(std::begin(kTable), std::end(kTable), [&](const Row& r) { return file == r.file; });
        bool same = row != std::end(kTable) && row->opened == got.opened && row->faces == got.faces &&
                    row->triangles == got.triangles && Digits(got.area) == row->area && row->refused.size() == got.refused.size();
        for (size_t i = 0; same && i < got.refused.size(); ++i)
            same = std::string(row->refused[i]).rfind(got.refused[i] + ": ", 0) == 0;
        if (!same)
            rows += "\n" + (row != std::end(kTable) ? WasRow(*row) : "    // not in the table") + "\n" + RowOf(file, got);
    }
    for (const Row& r : kTable)
        EXPECT_NE(std::find(files.begin(), files.end(), fs::path(kModels) / r.file), files.end()) << r.file << " is gone";
    EXPECT_EQ(rows, "") << "files whose figures differ from the table's (each row as the table holds it, then as the "
                           "file now gives it)";
}

}  // namespace
