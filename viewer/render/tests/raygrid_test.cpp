// The tracer's triangle test and its two spatial structures: the plain list and the cell grid must
// find the same nearest triangle, the grid's shape follows the scene, and degenerate scenes (flat,
// beside the ray) neither crash nor find phantoms.
#include "ox_raygrid.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "bounded_run.h"
#include "ox_raybvh.h"

namespace {

TRayTriangle Tri(ox_VECTOR a, ox_VECTOR b, ox_VECTOR c, uint32_t flags = 0) {
    TRayTriangle t{};
    EXPECT_EQ(OxSetupRayTriangle(&t, a, b, c), 1);
    t.flags = flags;
    return t;
}

TRay Ray(ox_VECTOR origin, ox_VECTOR direction) {
    TRay r;
    r.origin = origin;
    direction.Normalize();
    r.direction = direction;
    return r;
}

// A triangle in the plane z = 0 facing +z (counter-clockwise seen from +z).
const TRayTriangle kFacingUp = Tri({0, 0, 0}, {2, 0, 0}, {0, 2, 0});

TEST(RayIntersect, WeightsAndDistanceOfAHit) {
    TRay ray = Ray({0.5f, 0.25f, 3}, {0, 0, -1});
    ASSERT_EQ(OxRayIntersect(ray, kFacingUp, 1e-15f), 1);
    EXPECT_FLOAT_EQ(ray.hit.distance, 3);
    EXPECT_FLOAT_EQ(ray.hit.weights[1], 0.25f);   // V1 = (2, 0, 0)
    EXPECT_FLOAT_EQ(ray.hit.weights[2], 0.125f);  // V2 = (0, 2, 0)
    EXPECT_FLOAT_EQ(ray.hit.weights[0], 0.625f);
    EXPECT_NEAR(ray.hit.point.z, 0, 1e-6);
}

TEST(RayIntersect, RuleTable) {
    const TRayTriangle twoSided = Tri({0, 0, 0}, {2, 0, 0}, {0, 2, 0}, kOxRayTwoSided);
    const TRayTriangle caster = Tri({0, 0, 0}, {2, 0, 0}, {0, 2, 0}, kOxRayCastsShadows);
    const struct {
        const char* what;
        const TRayTriangle* tri;
        ox_VECTOR origin, direction;
        bool shadow;
        int hit;
    } kCases[] = {
        {"front face", &kFacingUp, {0.5f, 0.5f, 1}, {0, 0, -1}, false, 1},
        {"one-sided back face", &kFacingUp, {0.5f, 0.5f, -1}, {0, 0, 1}, false, 0},
        {"two-sided back face", &twoSided, {0.5f, 0.5f, -1}, {0, 0, 1}, false, 1},
        {"through an edge", &kFacingUp, {1, 0, 1}, {0, 0, -1}, false, 0},
        {"through the hypotenuse", &kFacingUp, {1, 1, 1}, {0, 0, -1}, false, 0},
        {"through a corner", &kFacingUp, {0, 0, 1}, {0, 0, -1}, false, 0},
        {"parallel to the plane", &twoSided, {0.5f, 0.5f, 0}, {1, 0, 0}, false, 0},
        {"behind the origin", &kFacingUp, {0.5f, 0.5f, -1}, {0, 0, -1}, false, 0},
        {"shadow ray, not a caster", &kFacingUp, {0.5f, 0.5f, 1}, {0, 0, -1}, true, 0},
        {"shadow ray at a caster's back", &caster, {0.5f, 0.5f, -1}, {0, 0, 1}, true, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        TRay ray = Ray(c.origin, c.direction);
        ray.shadow = c.shadow;
        EXPECT_EQ(OxRayIntersect(ray, *c.tri, 1e-15f), c.hit);
    }
}

TEST(RayIntersect, KeepsTheNearerHitAndSkipsTheExcluded) {
    TRayTriangle lower = Tri({0, 0, 0}, {2, 0, 0}, {0, 2, 0});
    TRayTriangle upper = Tri({0, 0, 1}, {2, 0, 1}, {0, 2, 1});
    TRay ray = Ray({0.5f, 0.5f, 5}, {0, 0, -1});
    EXPECT_EQ(OxRayIntersect(ray, upper, 1e-15f), 1);
    EXPECT_EQ(OxRayIntersect(ray, lower, 1e-15f), 0);  // farther than the hit so far
    TRay leaving = Ray({0.5f, 0.5f, 1}, {0, 0, -1});
    leaving.hit.exclude = &upper;
    EXPECT_EQ(OxRayIntersect(leaving, upper, 1e-15f), 0);
    EXPECT_EQ(OxRayIntersect(leaving, lower, 1e-15f), 1);
}

// Two neighbours of a closed surface, placed away from the origin so that their planes round
// differently: a ray aimed at their shared edge meets exactly one of them, never neither. A ray
// through the edge exactly (both edge functions 0) still meets none, as the rule table says.
TEST(RayIntersect, SharedEdgesLetNoRayThrough) {
    // Nearly one plane facing the eyes, with a slight fold along the edge a-b.
    const ox_VECTOR c = {31.7f, -12.9f, -48.3f}, u = {0.37f, 0.11f, 0.05f}, v = {-0.08f, 0.41f, 0.03f};
    auto at = [&](float s, float t, float lift) {
        return ox_VECTOR{c.x + s * u.x + t * v.x, c.y + s * u.y + t * v.y, c.z + s * u.z + t * v.z + lift};
    };
    const ox_VECTOR a = at(0, 0, 0), b = at(1, 0, 0), left = at(0.5f, 0.9f, 0), right = at(0.4f, -0.8f, 0.02f);
    const TRayTriangle first = Tri(a, b, left, kOxRayTwoSided), second = Tri(b, a, right, kOxRayTwoSided);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> along(0.02f, 0.98f), spread(-3, 3);
    int neither = 0, both = 0;
    for (int i = 0; i < 20000; ++i) {
        const float s = along(rng);
        const ox_VECTOR target = {a.x + s * (b.x - a.x), a.y + s * (b.y - a.y), a.z + s * (b.z - a.z)};
        const ox_VECTOR eye = {spread(rng), spread(rng), 3 + spread(rng)};
        const ox_VECTOR towards = {target.x - eye.x, target.y - eye.y, target.z - eye.z};
        TRay one = Ray(eye, towards), two = one;
        const int hits = OxRayIntersect(one, first, 1e-15f) + OxRayIntersect(two, second, 1e-15f);
        neither += hits == 0;
        both += hits == 2;
    }
    EXPECT_EQ(neither, 0);
    EXPECT_EQ(both, 0);

    const TRayTriangle lower = Tri({0, 0, 0}, {2, 0, 0}, {0, 2, 0}), upper = Tri({2, 0, 0}, {2, 2, 0}, {0, 2, 0});
    TRay down = Ray({1, 1, 3}, {0, 0, -1}), again = down;
    EXPECT_EQ(OxRayIntersect(down, lower, 1e-15f) + OxRayIntersect(again, upper, 1e-15f), 0);
}

TEST(RayIntersect, DegenerateTrianglesAreRefused) {
    TRayTriangle t{};
    EXPECT_EQ(OxSetupRayTriangle(&t, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}), 0);
    EXPECT_EQ(OxSetupRayTriangle(&t, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}), 0);
}

std::vector<TRayTriangle> Strip(int count) {
    std::vector<TRayTriangle> table;
    for (int i = 0; i < count; ++i) {
        float x = static_cast<float>(i);
        table.push_back(Tri({x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}, kOxRayTwoSided));
    }
    return table;
}

TEST(RaySpatial, ChoiceFollowsTheTriangleCount) {
    auto small = Strip(29);
    auto spatial = OxBuildSpatial(small.data(), 29);
    ASSERT_NE(dynamic_cast<TTriangleList*>(spatial.get()), nullptr);
    EXPECT_EQ(dynamic_cast<TVoxelGrid*>(spatial.get()), nullptr);
    EXPECT_NEAR(spatial->Epsilon(), 1e-4 * std::sqrt(29.0 * 29 + 1), 1e-8);

    auto large = Strip(30);
    spatial = OxBuildSpatial(large.data(), 30);
    auto* bvh = dynamic_cast<TRayBvh*>(spatial.get());
    ASSERT_NE(bvh, nullptr);
    EXPECT_EQ(spatial->Epsilon(), 1e-15f);
    EXPECT_LE(bvh->Depth(), 8);
    // The grid of the resolution table: r = 4 along a diagonal (30, 1, 0) / |..|: 12 cells in x,
    // 1 in y and in the flat z.
    TVoxelGrid grid(OxGridResolution(30));
    ASSERT_EQ(grid.Build(large.data(), 30), 1);
    EXPECT_EQ(grid.Cells(0), 12);
    EXPECT_EQ(grid.Cells(1), 1);
    EXPECT_EQ(grid.Cells(2), 1);

    const struct { int count, r; } kResolution[] = {{30, 4}, {99, 4}, {100, 6}, {499, 6}, {500, 7}, {999, 7},
                                                    {1000, 10}, {5999, 10}, {6000, 20}, {19999, 20}, {20000, 30}};
    for (const auto& c : kResolution)
        EXPECT_EQ(OxGridResolution(c.count), c.r) << c.count;
}

TEST(RaySpatial, CubeOfAnySizeHas18CellsPerAxisAtResolution10) {
    for (float side : {0.001f, 1.0f, 5000.0f}) {
        std::vector<TRayTriangle> table = {Tri({0, 0, 0}, {side, 0, 0}, {0, side, 0}),
                                           Tri({side, side, side}, {0, side, side}, {side, 0, side})};
        TVoxelGrid grid(10);
        ASSERT_EQ(grid.Build(table.data(), 2), 1);
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(grid.Cells(a), 18) << side;
    }
}

TEST(RaySpatial, FilesTrianglesByBoundingBox) {
    // A small triangle in the low corner and a large one spanning the box.
    std::vector<TRayTriangle> table = {Tri({0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}),
                                       Tri({0, 0, 0}, {10, 0, 10}, {0, 10, 10})};
    TVoxelGrid grid(2);  // unit diagonal (1, 1, 1)/sqrt 3: 4 cells per axis
    ASSERT_EQ(grid.Build(table.data(), 2), 1);
    ASSERT_EQ(grid.Cells(0), 4);
    size_t n;
    const uint32_t* first = grid.CellTriangles(0, 0, 0, &n);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(first[0], 0u);
    EXPECT_EQ(first[1], 1u);
    EXPECT_NE(grid.CellTriangles(3, 3, 3, &n), nullptr);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(grid.CellTriangles(4, 0, 0, &n), nullptr);
}

TEST(RaySpatial, UnusableBoundsFallBackToTheList) {
    TVoxelGrid grid(4);
    EXPECT_EQ(grid.Build(nullptr, 0), 0);
    auto spatial = OxBuildSpatial(nullptr, 0);
    ASSERT_NE(spatial, nullptr);
    TRay ray = Ray({0, 0, 5}, {0, 0, -1});
    EXPECT_EQ(spatial->FindNearest(ray), nullptr);
}

// The list with the grid's epsilon, so that both judge hits near a ray's origin alike.
struct ExactList : TTriangleList {
    int Build(const TRayTriangle* table, int count) override {
        TTriangleList::Build(table, count);
        epsilon_ = 1e-15f;
        return 1;
    }
};

// The structures over one table, for the same query.
struct Both {
    explicit Both(std::vector<TRayTriangle> t, int r = 4) : table(std::move(t)), grid(r) {
        EXPECT_EQ(list.Build(table.data(), static_cast<int>(table.size())), 1);
        EXPECT_EQ(grid.Build(table.data(), static_cast<int>(table.size())), 1);
        EXPECT_EQ(bvh.Build(table.data(), static_cast<int>(table.size())), 1);
    }
    std::vector<TRayTriangle> table;
    ExactList list;
    TVoxelGrid grid;
    TRayBvh bvh;
};

TEST(RaySpatial, FlatSceneAnswersQueries) {
    std::vector<TRayTriangle> table;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            ox_VECTOR a = {float(x), float(y), 2}, b = {float(x + 1), float(y), 2}, c = {float(x), float(y + 1), 2},
                      d = {float(x + 1), float(y + 1), 2};
            table.push_back(Tri(a, b, d));
            table.push_back(Tri(a, d, c));
        }
    TVoxelGrid grid(10);
    ASSERT_EQ(grid.Build(table.data(), static_cast<int>(table.size())), 1);
    EXPECT_EQ(grid.Cells(2), 1);
    const struct { const char* what; ox_VECTOR origin, direction; bool hits; } kRays[] = {
        {"straight down", {3.3f, 4.6f, 10}, {0, 0, -1}, true},
        {"slanted", {-5.3f, -5, 12}, {1, 1.15f, -1}, true},
        {"from below (back faces)", {3.3f, 4.6f, -10}, {0, 0, 1}, false},
        {"within the plane", {-1, 3.5f, 2}, {1, 0, 0}, false},
        {"beside the scene", {20, 20, 10}, {0, 0, -1}, false},
    };
    for (const auto& c : kRays) {
        SCOPED_TRACE(c.what);
        TRay ray = Ray(c.origin, c.direction);
        const TRayTriangle* hit = grid.FindNearest(ray);
        EXPECT_EQ(hit != nullptr, c.hits);
        if (hit) {
            EXPECT_FALSE(std::isnan(ray.hit.point.x));
            EXPECT_NEAR(ray.hit.point.z, 2, 1e-5);
        }
    }
}

TEST(RaySpatial, RaysBesideOrAlongsideTheBoundsFindNothing) {
    Both both(Strip(40));
    const struct { const char* what; ox_VECTOR origin, direction; } kRays[] = {
        {"parallel to x, above the extent in y", {-5, 3, 0}, {1, 0, 0}},
        {"parallel to z, beside in x", {50, 0.5f, 10}, {0, 0, -1}},
        {"passing beside", {-5, -5, 5}, {0, 1, -0.01f}},
        {"pointing away", {20, 0.5f, 5}, {0, 0, 1}},
    };
    for (const auto& c : kRays) {
        SCOPED_TRACE(c.what);
        TRay a = Ray(c.origin, c.direction), b = a, h = a;
        EXPECT_EQ(both.grid.FindNearest(a), nullptr);
        EXPECT_EQ(both.list.FindNearest(b), nullptr);
        EXPECT_EQ(both.bvh.FindNearest(h), nullptr);
    }
}

TEST(RaySpatial, LimitedRayStopsShortOfFartherTriangles) {
    Both both(Strip(40));
    for (float limit : {4.0f, 6.0f}) {
        TRay a = Ray({10.2f, 0.3f, 5}, {0, 0, -1});
        a.limit = limit;
        TRay b = a, h = a;
        const TRayTriangle* g = both.grid.FindNearest(a);
        const TRayTriangle* l = both.list.FindNearest(b);
        EXPECT_EQ(g, l);
        EXPECT_EQ(both.bvh.FindNearest(h), l);
        EXPECT_EQ(g != nullptr, limit > 5) << limit;
    }
}

TEST(RaySpatial, GridAndListAgreeOnRandomScenes) {
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<float> unit(0, 1);
    auto point = [&](float spread) { return ox_VECTOR{unit(rng) * spread, unit(rng) * spread, unit(rng) * spread}; };
    std::vector<TRayTriangle> table;
    while (table.size() < 5000) {
        ox_VECTOR c = point(100);
        ox_VECTOR a = point(6), b = point(6), d = point(6);
        TRayTriangle t{};
        if (!OxSetupRayTriangle(&t, {c.x + a.x, c.y + a.y, c.z + a.z}, {c.x + b.x, c.y + b.y, c.z + b.z},
                                {c.x + d.x, c.y + d.y, c.z + d.z}))
            continue;
        t.flags = table.size() % 3 ? uint32_t{kOxRayTwoSided} : 0u;
        table.push_back(t);
    }
    Both both(std::move(table), OxGridResolution(5000));
    int hits = 0;
    for (int i = 0; i < 10000; ++i) {
        // Half the rays start inside the scene, half outside it.
        ox_VECTOR origin = i % 2 ? point(106) : ox_VECTOR{unit(rng) * 300 - 100, unit(rng) * 300 - 100, -50};
        ox_VECTOR target = point(106);
        TRay a = Ray(origin, {target.x - origin.x, target.y - origin.y, target.z - origin.z});
        TRay b = a, h = a;
        const TRayTriangle* g = both.grid.FindNearest(a);
        const TRayTriangle* l = both.list.FindNearest(b);
        ASSERT_EQ(g, l) << "ray " << i;
        ASSERT_EQ(both.bvh.FindNearest(h), l) << "ray " << i;
        if (g) {
            ++hits;
            EXPECT_EQ(a.hit.distance, b.hit.distance);
            EXPECT_EQ(h.hit.distance, b.hit.distance);
        }
    }
    EXPECT_GT(hits, 3000);  // the comparison means something only when many rays hit
}

// A million triangles with room for the hierarchy's order and boxes but not for its other tables:
// the build answers 0 instead of throwing, and the structure handed out (the grid) finds what the
// list finds. In a child process with a limit on its address space, which the address sanitizer's
// shadow memory cannot live with.
TEST(RaySpatial, TooLittleMemoryForTheHierarchyFallsBack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit and the address sanitizer do not go together";
#else
    constexpr int kCount = 1000000;
    // The table, then the order and the boxes (68 bytes a triangle); the per-triangle bounds and
    // centres (36 more) do not fit.
    const uint64_t room = uint64_t{kCount} * (sizeof(TRayTriangle) + sizeof(uint32_t) + 2 * sizeof(TRayBvh::Node) + 12);
    const BoundedRun run = RunBounded(
        [] {
            // The child never returns into the test runner, whatever is thrown.
            try {
                std::vector<TRayTriangle> table(kCount);
                for (int i = 0; i < kCount; ++i) {
                    const float x = float(i % 100), y = float(i / 100 % 100), z = float(i / 10000);
                    if (!OxSetupRayTriangle(&table[size_t(i)], {x, y, z}, {x + 0.8f, y, z}, {x, y + 0.8f, z + 0.3f}))
                        _exit(10);
                    table[size_t(i)].flags = kOxRayTwoSided;
                }
                TRayBvh alone;
                if (alone.Build(table.data(), kCount) != 0 || alone.Nodes() != 0)
                    _exit(11);
                const std::unique_ptr<TRaySpatial> spatial = OxBuildSpatial(table.data(), kCount);
                if (!spatial || dynamic_cast<TRayBvh*>(spatial.get()))
                    _exit(12);
                ExactList list;
                list.Build(table.data(), kCount);
                for (int i = 0; i < 20; ++i) {
                    TRay a = Ray({i * 5.0f + 0.3f, i * 4.0f + 0.2f, -5}, {0, 0, 1});
                    TRay b = a;
                    const TRayTriangle* found = spatial->FindNearest(a);
                    if (!found || found != list.FindNearest(b))
                        _exit(20 + i);
                }
            } catch (...) {
                _exit(13);
            }
        },
        /*cpuSeconds=*/120, room);
    EXPECT_TRUE(run.finished) << run.why;
#endif
}

}  // namespace
