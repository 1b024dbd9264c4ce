/*
 * Tests NURBS surface evaluation, tessellation and input checks using hand-built patches, a
 * quarter circle that must stay on the unit circle, and random rational bicubics compared point by
 * point with the snl library's evaluator. Patch holds a surface in the caller's layout: knots per
 * direction, then x y z w points with u varying fastest, with an optional row stride. It feeds
 * that layout either to NurbsSurface::Assign or to NurbsService::AddSurface, and both calls take
 * the v knots before the u knots. The fixture tests create a scene, add surfaces between Begin and
 * End, and then turn them into one mesh node.
 */
#include "oxext_nurbs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ox_mesh.h"
#include "ox_scene.h"
#include "scene_doubles.h"
#include "snlSurface.h"

namespace {

using oxext::NurbsService;
using oxext::NurbsSurface;

// A surface as a caller hands it over: knots of both directions and (x, y, z, w) points, u fastest.
struct Patch {
    int orderU, orderV;
    std::vector<double> knotsU, knotsV, points;
    int rowStride = 0;  // 0: packed rows

    // With rowStride 0, a row holds one point per u control point, which is the knot count minus
    // the order, times four doubles; for Square that is 4 knots minus order 2, so 2 points and a
    // stride of 8.
    int Stride() const { return rowStride ? rowStride : static_cast<int>(knotsU.size() - orderU) * 4; }
    bool AssignTo(NurbsSurface* s) const {
        // The v knots come first, then the u knots; the 4 matches the four doubles of each point,
        // and the orders follow as u then v.
        return s->Assign(static_cast<int>(knotsV.size()), knotsV.data(), static_cast<int>(knotsU.size()), knotsU.data(),
                         Stride(), 4, points.data(), orderU, orderV, nullptr);
    }
    // Passes through whatever the service reports; the node tests expect 1 for an accepted surface
    // and 0 for a refused one.
    int AddTo(NurbsService* service) const {
        return service->AddSurface(static_cast<int>(knotsV.size()), knotsV.data(), static_cast<int>(knotsU.size()),
                                   knotsU.data(), Stride(), 4, points.data(), orderU, orderV, 0);
    }
};

// The unit square in z = 0, degree 1 both ways.
Patch Square() {
    // The first four doubles give the v = 0 row, (0,0) then (1,0), and the next give the v = 1
    // row, (0,1) then (1,1); every weight is 1.
    return {2, 2, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1}};
}

// A quarter of the unit circle in u (degree 2, middle weight √2/2), extruded from z = 0 to 1 in v.
Patch QuarterCylinder() {
    // A weight of √2/2 on the corner point (1,1) makes the degree-2 rational curve an exact
    // circular arc from (1,0) to (0,1).
    const double w = std::sqrt(0.5);
    Patch p{3, 2, {0, 0, 0, 1, 1, 1}, {0, 0, 1, 1}, {}};
    // Each z row lists three points with u fastest: (1,0), then the corner (1,1) carrying w, then
    // (0,1).
    for (double z : {0.0, 1.0})
        p.points.insert(p.points.end(), {1, 0, z, 1, 1, 1, z, w, 0, 1, z, 1});
    return p;
}

// Right-handed cross product, used to find a triangle's winding from two of its edge vectors.
ox_VECTOR Cross(const ox_VECTOR& a, const ox_VECTOR& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
ox_VECTOR Minus(const ox_VECTOR& a, const ox_VECTOR& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

TEST(NurbsSurface, BilinearPatchIsTheFlatSquareThroughItsCorners) {
    NurbsSurface s;
    ASSERT_TRUE(Square().AssignTo(&s));
    // The last case, (-2, 3), lies outside both knot ranges yet must evaluate to the corner (0,
    // 1), so parameters outside the domain are expected to clamp to it.
    const struct {
        double u, v, x, y;
    } kCases[] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}, {1, 1, 1, 1}, {0.25, 0.5, 0.25, 0.5}, {-2, 3, 0, 1}};
    for (const auto& c : kCases) {
        double p[3];
        ASSERT_TRUE(s.Evaluate(c.u, c.v, p));
        EXPECT_NEAR(p[0], c.x, 1e-12) << c.u << " " << c.v;
        EXPECT_NEAR(p[1], c.y, 1e-12);
        EXPECT_EQ(p[2], 0);
    }
    std::vector<ox_VECTOR> vertices;
    std::vector<int> triangles;
    // Two segments per span on a patch with one span each way give a 3 x 3 vertex grid and 2 x 2
    // cells of two triangles each, hence 9 vertices and 24 indices.
    s.Tessellate(2, &vertices, &triangles);
    EXPECT_EQ(vertices.size(), 9u);
    EXPECT_EQ(triangles.size(), 8u * 3);
    for (size_t t = 0; t < triangles.size(); t += 3) {
        // ∂u × ∂v of this square is +z.
        const ox_VECTOR n = Cross(Minus(vertices[triangles[t + 1]], vertices[triangles[t]]),
                                  Minus(vertices[triangles[t + 2]], vertices[triangles[t]]));
        EXPECT_GT(n.z, 0);
    }
}

TEST(NurbsSurface, RationalQuarterCircleStaysOnTheCircle) {
    NurbsSurface s;
    ASSERT_TRUE(QuarterCylinder().AssignTo(&s));
    // The 1.0001 bound lets u still reach 1 after rounding piles up in the repeated 0.05
    // additions.
    for (double u = 0; u <= 1.0001; u += 0.05)
        for (double v : {0.0, 0.3, 1.0}) {
            double p[3];
            ASSERT_TRUE(s.Evaluate(u, v, p));
            EXPECT_NEAR(std::hypot(p[0], p[1]), 1.0, 1e-6) << u;
            EXPECT_NEAR(p[2], v, 1e-12);
        }
}

// The peer takes homogeneous points (x w, y w, z w, w), u major, and owns the arrays it is given.
snlSurface PeerSurface(const Patch& p) {
    // nu and nv count control points per direction, which is the knot count minus the order.
    const int nu = static_cast<int>(p.knotsU.size()) - p.orderU;
    const int nv = static_cast<int>(p.knotsV.size()) - p.orderV;
    auto* points = new snlCtrlPoint[static_cast<size_t>(nu) * nv];
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            // Reads point (i, j) from the u-fastest layout at (j * nu + i) * 4 and stores it at i
            // * nv + j in the peer's u-major array, with x, y and z premultiplied by the weight.
            const double* q = &p.points[(static_cast<size_t>(j) * nu + i) * 4];
            points[i * nv + j].components(q[0] * q[3], q[1] * q[3], q[2] * q[3], q[3]);
        }
    auto* ku = new knot[p.knotsU.size()];
    auto* kv = new knot[p.knotsV.size()];
    std::copy(p.knotsU.begin(), p.knotsU.end(), ku);
    std::copy(p.knotsV.begin(), p.knotsV.end(), kv);
    // snl takes degrees rather than orders, so each order loses one.
    return snlSurface(p.orderU - 1, p.orderV - 1, nu, nv, points, ku, kv);
}

// A random rational bicubic surface with clamped, uneven knots.
Patch RandomBicubic(std::mt19937* random, int nu, int nv) {
    // Weights from 0.2 up keep every weight positive, and gaps of at least 0.1 keep the interior
    // knots strictly increasing.
    std::uniform_real_distribution<double> coordinate(-5, 5), weight(0.2, 3), gap(0.1, 1);
    // Builds n + 4 knots for n order-4 control points: four zeros, n - 4 increasing interior
    // knots, then four copies of the end value; n = 5 gives 0 0 0 0 a b b b b.
    auto knots = [&](int n) {
        std::vector<double> k(4, 0.0);
        double t = 0;
        for (int i = 0; i < n - 4; ++i)
            k.push_back(t += gap(*random));
        // One more gap keeps the end value strictly after the last interior knot, so the final
        // span has nonzero length.
        t += gap(*random);
        k.insert(k.end(), 4, t);
        return k;
    };
    Patch p{4, 4, knots(nu), knots(nv), {}};
    for (int i = 0; i < nu * nv; ++i)
        p.points.insert(p.points.end(), {coordinate(*random), coordinate(*random), coordinate(*random), weight(*random)});
    return p;
}

TEST(NurbsSurface, RandomRationalBicubicsMatchThePeer) {
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> unit(0, 1);
    // Over the 20 surfaces, the u point count cycles from 4 to 8 and the v count from 5 to 7.
    for (int n = 0; n < 20; ++n) {
        const Patch p = RandomBicubic(&random, 4 + n % 5, 5 + n % 3);
        NurbsSurface ours;
        ASSERT_TRUE(p.AssignTo(&ours));
        snlSurface peer = PeerSurface(p);
        std::vector<double> us, vs;
        // Six parameters per direction, scaled to the domain end. The last u is forced to the end
        // and the first v to zero, so both clamped ends are checked.
        for (int k = 0; k < 6; ++k) {
            us.push_back(p.knotsU.back() * (k == 5 ? 1.0 : unit(random)));
            vs.push_back(p.knotsV.back() * (k == 0 ? 0.0 : unit(random)));
        }
        std::vector<double> grid;
        // The grid holds three doubles per point with u fastest, which matches the index g is read
        // from below.
        ours.EvaluateGrid(us, vs, &grid, nullptr);
        for (size_t j = 0; j < vs.size(); ++j)
            for (size_t i = 0; i < us.size(); ++i) {
                const snlPoint expected = peer.eval(us[i], vs[j]);
                double single[3];
                ASSERT_TRUE(ours.Evaluate(us[i], vs[j], single));
                const double* g = &grid[(j * us.size() + i) * 3];
                SCOPED_TRACE(testing::Message() << "surface " << n << " at " << us[i] << ", " << vs[j]);
                EXPECT_NEAR(single[0], expected.x(), 1e-9);
                EXPECT_NEAR(single[1], expected.y(), 1e-9);
                EXPECT_NEAR(single[2], expected.z(), 1e-9);
                EXPECT_NEAR(g[0], expected.x(), 1e-9);
                EXPECT_NEAR(g[1], expected.y(), 1e-9);
                EXPECT_NEAR(g[2], expected.z(), 1e-9);
            }
    }
}

TEST(NurbsSurface, RefusesSurfacesItCannotReadSafely) {
    const Patch good = Square();
    // A stride of 12 in the first case describes rows of three points, which need five knots at
    // order 2 rather than four. The last case's stride of 3 is less than the four doubles of one
    // point.
    const struct {
        const char* what;
        Patch patch;
    } kCases[] = {
        {"4 knots for 3 points of order 2", {2, 2, {0, 0, 1, 1}, {0, 0, 1, 1}, std::vector<double>(24, 1.0), 12}},
        {"decreasing knots", {2, 2, {0, 1, 0, 1}, good.knotsV, good.points}},
        {"second direction with fewer points than its order", {2, 2, good.knotsU, {0, 1, 1}, good.points}},
        {"order 17", {17, 2, std::vector<double>(34, 0.0), good.knotsV, std::vector<double>(17 * 2 * 4, 1.0)}},
        {"order 0", {0, 2, {0, 0}, good.knotsV, good.points}},
        {"no span of nonzero length", {2, 2, {1, 1, 1, 1}, good.knotsV, good.points}},
        {"row shorter than a point", {2, 2, good.knotsU, good.knotsV, good.points, 3}},
    };
    for (const auto& c : kCases) {
        NurbsSurface s;
        EXPECT_FALSE(c.patch.AssignTo(&s)) << c.what;
    }
}

TEST(NurbsSurface, BadWeightsAndEmptySpansLeaveCellsOut) {
    // Two spans in u; the second control column's weight 0 shapes both spans of the degree-1 patch
    // near it: with three columns, column 2 (weight 0) shapes the second span only.
    Patch p{2, 2, {0, 0, 1, 2, 2}, {0, 0, 1, 1}, {}};
    for (double y : {0.0, 1.0})
        p.points.insert(p.points.end(), {0, y, 0, 1, 1, y, 0, 1, 2, y, 0, 0});
    NurbsSurface s;
    ASSERT_TRUE(p.AssignTo(&s));
    std::vector<ox_VECTOR> vertices;
    std::vector<int> triangles;
    // With one segment per span there are two u spans and one v span. The second span's cell is
    // dropped because its far edge has a total weight of 0.
    s.Tessellate(1, &vertices, &triangles);
    EXPECT_EQ(triangles.size(), 2u * 3);  // the first span's cell only
    // No vertex from the zero-weight edge may slip in, so each one must be finite and have x ≤ 1.
    for (const ox_VECTOR& v : vertices) {
        EXPECT_TRUE(std::isfinite(v.x));
        EXPECT_LE(v.x, 1.0f);
    }
    double out[3];
    // Inside the dropped span, Evaluate reports failure instead of returning a point.
    EXPECT_FALSE(s.Evaluate(1.5, 0.5, out));

    // A repeated inner knot: the zero-length span adds no cells.
    Patch q{2, 2, {0, 0, 1, 1, 2, 2}, {0, 0, 1, 1}, {}};
    for (double y : {0.0, 1.0})
        q.points.insert(q.points.end(), {0, y, 0, 1, 1, y, 0, 1, 1, y, 1, 1, 2, y, 1, 1});
    NurbsSurface r;
    ASSERT_TRUE(q.AssignTo(&r));
    vertices.clear();
    triangles.clear();
    r.Tessellate(1, &vertices, &triangles);
    EXPECT_EQ(triangles.size(), 4u * 3);
}

// Each test gets a fresh scene and a NurbsService built with a null argument. TearDown calls
// Destroy on the service first, then Release on the scene.
class NurbsNodes : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
        service_ = new NurbsService(nullptr);
    }
    void TearDown() override {
        service_->Destroy();
        scene_->Release();
    }
    ox_SCENE* scene_ = nullptr;
    NurbsService* service_ = nullptr;
};

TEST_F(NurbsNodes, OneMeshHoldsEveryAcceptedSurface) {
    EXPECT_EQ(service_->CreateNode(scene_), nullptr);  // nothing added yet
    service_->Begin();
    ASSERT_EQ(Square().AddTo(service_), 1);
    // Has the same stride-and-knot mismatch as the first refusal case above, so AddSurface returns
    // 0 and the mesh gains nothing from it.
    const Patch refused{2, 2, {0, 0, 1, 1}, {0, 0, 1, 1}, std::vector<double>(24, 1.0), 12};
    EXPECT_EQ(refused.AddTo(service_), 0);
    ASSERT_EQ(QuarterCylinder().AddTo(service_), 1);
    service_->End();
    // After End, the accepted surfaces are merged into a single node, 9 vertices and 8 triangles
    // each.
    auto* mesh = static_cast<ox_MESH*>(service_->CreateNode(scene_));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->NodeType(), kOxNodeMesh);
    // Step 0.5: two segments per span, so 3 x 3 points and 8 triangles per surface.
    EXPECT_EQ(mesh->vertexCount, 18);
    ASSERT_EQ(mesh->faceCount, 16);
    EXPECT_EQ(mesh->faceSize, 3);
    // Every index must stay below the combined vertex count, which catches indices of the second
    // surface that were not offset past the first surface's vertices.
    for (int f = 0; f < mesh->faceCount; ++f) {
        for (int c = 0; c < 3; ++c)
            EXPECT_LT(mesh->faces[f][c], mesh->vertexCount);
    }
}

TEST_F(NurbsNodes, TheStepIsClampedSoTheGridStaysBounded) {
    // The tolerance acts as a parameter step. 0.5 gives 2 segments, 0.3 rounds up from 3.33 to 4,
    // and steps of 1 or more give 1. Tiny, zero, negative and NaN steps all give the cap of 64.
    const struct {
        double step;
        int segments;
    } kCases[] = {{0.5, 2}, {1, 1}, {4, 1}, {0.3, 4}, {1e-9, 64}, {0, 64}, {-1, 64}, {std::nan(""), 64}};
    for (const auto& c : kCases) {
        // Params() exposes the tolerance that SegmentsPerSpan reads when it is called.
        service_->Params()->tolerance = c.step;
        EXPECT_EQ(service_->SegmentsPerSpan(), c.segments) << c.step;
    }
}

}  // namespace
