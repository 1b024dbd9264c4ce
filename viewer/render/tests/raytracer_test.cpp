// The ray tracer on small scenes of quads in front of the default camera (eye at the origin,
// looking along -z): pixels against values worked out by hand, rays counted per pixel, the
// shading rules one row each, the adaptive second pass, cancelling, and the scene put back.
#include "ox_raytracer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "commctrl.h"
#include "ox_api_object.h"
#include "ox_camera.h"
#include "ox_engine.h"
#include "ox_light.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_pictures.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_zbuffer.h"
#include "scratch_dir.h"
#include "win32_testing.h"

namespace {

constexpr char kSection[] = "Render\\VistaraRay";

struct PictureRelease {
    void operator()(TPicture* p) const {
        if (p)
            p->Release();
    }
};
using PicturePtr = std::unique_ptr<TPicture, PictureRelease>;

struct Rgb {
    int r, g, b;
};

class RayTrace : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("CORVANE_REGISTRY_FILE", dir_.File("registry").c_str(), 1);
        win32test::ForgetRegistry();
        OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\RayTest");
        OxSetMainThread();
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
        ASSERT_EQ(scene_->MakePrivateSettings(), 1);
        scene_->MutableSettings().ground = 0;
        camera_ = scene_->CreateCamera();
        camera_->MakeActive();
        scene_->SetViewportSize(64, 48, 1);
        scene_->SetViewColor(0, RGB(0, 0, 255));
        SetAA(0);
    }
    void TearDown() override {
        tracer_.reset();
        scene_->Release();
        win32test::ForgetRegistry();
    }

    static void SetAA(int aa) { SettingsWriteInt(kSection, "AA", aa); }
    static void Set(const char* name, int value) { SettingsWriteInt(kSection, name, value); }

    // A material lit by nothing but what the test gives it.
    MATERIAL3D* Material(ox_VECTOR diffuse, ox_VECTOR emissive = {0, 0, 0}) {
        MATERIAL3D* m = scene_->CreateMaterial();
        m->ambient = {0, 0, 0};
        m->diffuse = diffuse;
        m->specular = {0, 0, 0};
        m->emissive = emissive;
        return m;
    }
    // A square of side 2 * half around (cx, cy) in the plane z, facing +z (the camera) unless
    // facing is -1. Two triangles split along the diagonal from corner 0 to corner 2. The centre is off the view axis
    // so that the rays near the axis do not run exactly through the diagonal edge.
    ox_MESH* Quad(float z, float half, MATERIAL3D* material, float facing = 1, float cx = 0.13f, float cy = 0.07f) {
        ox_MESH* mesh = scene_->CreateMesh();
        mesh->SetVertexCount(4, 0);
        mesh->vertices[0] = {cx - half, cy - half, z};
        mesh->vertices[1] = {cx + half, cy - half, z};
        mesh->vertices[2] = {cx + half, cy + half, z};
        mesh->vertices[3] = {cx - half, cy + half, z};
        mesh->SetFaceCount(2, 3, 0);
        const int order[2][2][3] = {{{0, 1, 2}, {0, 2, 3}}, {{0, 2, 1}, {0, 3, 2}}};
        for (int f = 0; f < 2; ++f)
            for (int k = 0; k < 3; ++k)
                mesh->faces[f][k] = order[facing > 0 ? 0 : 1][f][k];
        mesh->material = material;
        return mesh;
    }
    ox_LIGHT* PointLight(ox_VECTOR at, ox_VECTOR colour = {1, 1, 1}) {
        ox_LIGHT* light = scene_->CreateLight();
        light->kind = kOxLightPoint;
        light->position = at;
        light->colour = colour;
        light->OnChanged(0);
        return light;
    }

    // Renders into a new picture of the viewport's size; the tracer is kept for its counters.
    PicturePtr Render() {
        PicturePtr picture(OxNewPictureSized(scene_->ViewportWidth(), scene_->ViewportHeight(), false));
        tracer_.reset();
        tracer_ = std::make_unique<TRayTracer>(scene_, picture.get(), 0);
        EXPECT_EQ(tracer_->Render(), 1);
        return picture;
    }
    static Rgb Pixel(TPicture* p, int x, int y) {
        const uint8_t* row = p->GetRow(y);
        return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    }
    // Colour of a hand-made ray through the prepared scene (the spatial structure, no candidates).
    ox_VECTOR ShadeAlong(ox_VECTOR origin, ox_VECTOR direction) {
        TRay ray;
        ray.origin = origin;
        direction.Normalize();
        ray.direction = direction;
        ray.depth = 1;
        const TRayTriangle* hit = tracer_->FindNearest(ray);
        if (!hit)
            return {-1, -1, -1};
        tracer_->Shade(ray, *hit);
        return {ray.colour[0], ray.colour[1], ray.colour[2]};
    }
    // The world x on the plane z whose projection is screen column sx.
    float WorldXForColumn(float sx, float z) {
        ox_VECTOR a, b;
        scene_->WorldToScreenPoint({0, 0, z}, &a);
        scene_->WorldToScreenPoint({1, 0, z}, &b);
        return (sx - a.x) / (b.x - a.x);
    }

    ScratchDir dir_;
    ox_SCENE* scene_ = nullptr;
    ox_CAMERA* camera_ = nullptr;
    std::unique_ptr<TRayTracer> tracer_;
};

TEST_F(RayTrace, CameraRaysPassThroughThePointsTheViewProjectsThere) {
    Quad(-5, 1, Material({1, 0, 0}));
    const ox_VECTOR eye = {1, 2, 3};
    camera_->SetEye(&eye, 1);
    ox_VECTOR target = {-2, 0.5f, -4};
    camera_->SetTargetPoint(&target, 1);
    scene_->SetViewportSize(80, 60, 1);
    Render();
    for (const ox_VECTOR p : {ox_VECTOR{-2, 0.5f, -4}, ox_VECTOR{-1, 1, -5}, ox_VECTOR{-4, -0.5f, -3}}) {
        ox_VECTOR screen;
        ASSERT_EQ(scene_->WorldToScreenPoint(p, &screen), 1);
        TRay ray;
        tracer_->CameraRay(screen.x, screen.y, &ray);
        const ox_VECTOR to = {p.x - ray.origin.x, p.y - ray.origin.y, p.z - ray.origin.z};
        const float length = std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z);
        EXPECT_NEAR(ray.direction.x, to.x / length, 1e-4);
        EXPECT_NEAR(ray.direction.y, to.y / length, 1e-4);
        EXPECT_NEAR(ray.direction.z, to.z / length, 1e-4);
    }
}

TEST_F(RayTrace, RedQuadUnderAPointLight) {
    Quad(-5, 1, Material({1, 0, 0}));
    PointLight({3, 0, -1});
    auto picture = Render();
    // The centre pixel's ray meets the quad near (0, 0, -5): the light comes in at cos = 4/5.
    TRay centre;
    tracer_->CameraRay(32.5f, 24.5f, &centre);
    const float t = -5 / centre.direction.z;
    const ox_VECTOR p = {t * centre.direction.x, t * centre.direction.y, -5};
    const ox_VECTOR l = {3 - p.x, -p.y, -1 - p.z};
    const float expected = l.z / std::sqrt(l.x * l.x + l.y * l.y + l.z * l.z);
    const Rgb c = Pixel(picture.get(), 32, 24);
    EXPECT_NEAR(c.r, expected * 255, 2);
    EXPECT_NEAR(c.r, 204, 2);
    EXPECT_EQ(c.g, 0);
    EXPECT_EQ(c.b, 0);
    for (const auto& corner : {std::pair{0, 0}, std::pair{63, 0}, std::pair{0, 47}, std::pair{63, 47}}) {
        const Rgb bg = Pixel(picture.get(), corner.first, corner.second);
        EXPECT_EQ(bg.r, 0);
        EXPECT_EQ(bg.b, 255);
    }
}

TEST_F(RayTrace, PrimaryRaysPerCoveredPixel) {
    Quad(-5, 1, Material({1, 0, 0}));
    PointLight({3, 0, -1});
    for (int aa : {0, 3}) {
        SCOPED_TRACE(aa);
        SetAA(aa);
        Render();
        int covered = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                covered += tracer_->Cell(x, y) != nullptr;
        EXPECT_GT(covered, 0);
        EXPECT_LT(covered, 64 * 48);
        EXPECT_EQ(tracer_->Counters().primary, int64_t{covered} * (aa ? aa * aa : 1));
    }
}

// A scene large enough that the triangle table and the screen cells are built by several
// threads: the table must be the one a serial walk makes (meshes and their triangles in order,
// degenerate triangles dropped wherever a part boundary falls), every cell's list in table order,
// and each camera ray must find through its cell what a walk over the whole table finds.
TEST_F(RayTrace, ParallelPreparationMatchesAWalkOverEveryTriangle) {
    constexpr int kMeshes = 150, kColumns = 20, kRows = 10;  // 400 triangles a mesh, 60,000 in all
    MATERIAL3D* material = Material({1, 1, 1});
    int degenerate = 0;
    for (int m = 0; m < kMeshes; ++m) {
        ox_MESH* mesh = scene_->CreateMesh();
        const float z = -6 - 0.02f * m, dx = 0.37f * (m % 5) - 0.8f, dy = 0.23f * (m % 7) - 0.7f;
        mesh->SetVertexCount((kColumns + 1) * (kRows + 1), 0);
        for (int r = 0; r <= kRows; ++r)
            for (int c = 0; c <= kColumns; ++c)
                mesh->vertices[r * (kColumns + 1) + c] = {dx - 3 + 0.3f * c, dy - 2 + 0.4f * r, z};
        mesh->SetFaceCount(2 * kColumns * kRows, 3, 0);
        for (int r = 0, f = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c, f += 2) {
                const int a = r * (kColumns + 1) + c, b = a + 1, d = a + kColumns + 1, e = d + 1;
                const int quad[2][3] = {{a, b, e}, {a, e, d}};
                for (int t = 0; t < 2; ++t)
                    for (int k = 0; k < 3; ++k)
                        mesh->faces[f + t][k] = quad[t][k];
                if ((m * 400 + f) % 997 == 5) {  // a corner repeated: nothing to hit
                    mesh->faces[f][2] = mesh->faces[f][1];
                    ++degenerate;
                }
            }
        mesh->material = material;
    }
    Render();
    ASSERT_GT(degenerate, 3);
    ASSERT_EQ(tracer_->TriangleCount(), kMeshes * 400 - degenerate);
    const TRayTriangle* table = tracer_->Triangles();
    for (int i = 1; i < tracer_->TriangleCount(); ++i) {
        const TRayTriangle& a = table[i - 1];
        const TRayTriangle& b = table[i];
        ASSERT_TRUE(a.meshIndex < b.meshIndex || (a.meshIndex == b.meshIndex && a.triangleIndex < b.triangleIndex)) << i;
    }
    int hits = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            for (const TRayCandidate* c = tracer_->Cell(x, y); c && c->next; c = c->next)
                ASSERT_LT(c->triangle, c->next->triangle) << x << "," << y;
            if ((x * 7 + y * 3) % 11)
                continue;  // a sample of the rays: each walks the whole table
            TRay fromCell, overAll;
            tracer_->CameraRay(x + 0.5f, y + 0.5f, &fromCell);
            fromCell.candidates = tracer_->Cell(x, y);
            tracer_->CameraRay(x + 0.5f, y + 0.5f, &overAll);
            const TRayTriangle* nearest = nullptr;
            for (int i = 0; i < tracer_->TriangleCount(); ++i)
                if (tracer_->Intersect(overAll, table[i]))
                    nearest = &table[i];
            EXPECT_EQ(fromCell.candidates ? tracer_->FindNearestFromEye(fromCell) : nullptr, nearest) << x << "," << y;
            hits += nearest != nullptr;
        }
    EXPECT_GT(hits, 100);
}

TEST_F(RayTrace, TileSizeFollowsTheImageSide) {
    const struct { int w, h, tw, th; } kSizes[] = {{640, 480, 3, 2}, {1200, 800, 6, 4}, {500, 400, 2, 2}, {80, 80, 1, 1}};
    for (const auto& s : kSizes) {
        EXPECT_EQ(TRayTracer::TileSize(s.w), s.tw) << s.w;
        EXPECT_EQ(TRayTracer::TileSize(s.h), s.th) << s.h;
    }
    scene_->SetViewportSize(640, 480, 1);
    Render();
    EXPECT_EQ(tracer_->TileColumns(), 214);
    EXPECT_EQ(tracer_->TileRows(), 240);
}

TEST_F(RayTrace, ShadowsOfBackFacesAndTransparentOccluders) {
    // A red floor at z = -10 lit from (0, 0, -1); an occluder at z = -5 between them.
    Set("Shadows", 1);
    Quad(-10, 8, Material({1, 0, 0}));
    PointLight({0, 0, -1});
    MATERIAL3D* shade = Material({0, 1, 0});
    ox_MESH* occluder = nullptr;
    const struct {
        const char* what;
        float facing;       // -1: its back is to the camera and the light
        float opacity;
        bool castsShadows;
        bool hidden;
        int red;            // the centre pixel
    } kCases[] = {
        {"one-sided back face: unseen, but it shadows", -1, 1, true, false, 0},
        {"a back face whose mesh casts no shadows", -1, 1, false, false, 253},
        {"a hidden mesh neither shows nor shadows", 1, 1, true, true, 253},
        {"half transparent passes half the light", -1, 0.5f, true, false, 126},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        tracer_.reset();  // it holds the meshes until it has put them back
        if (occluder)
            scene_->DeleteMesh(occluder);
        occluder = Quad(-5, 1, shade, c.facing);
        occluder->opacity = c.opacity;
        occluder->SetFlags(c.castsShadows ? occluder->Flags() | kOxNodeCastsShadows : occluder->Flags() & ~kOxNodeCastsShadows);
        occluder->SetProperty(100, c.hidden ? 0 : 1);
        auto picture = Render();
        const Rgb centre = Pixel(picture.get(), 32, 24);
        EXPECT_NEAR(centre.r, c.red, 2);
        EXPECT_EQ(centre.g, 0);  // the occluder itself never shows
    }
}

// The structure of the secondary rays is made by the first of them: a render that casts none
// never makes it, and its memory counts only once it is there.
TEST_F(RayTrace, TheSpatialStructureWaitsForTheFirstSecondaryRay) {
    Quad(-10, 8, Material({1, 0, 0}));
    Quad(-5, 1, Material({0, 1, 0}));
    PointLight({0, 0, -1});
    const struct {
        const char* what;
        int shadows;
        bool made;
    } kCases[] = {
        {"camera rays only", 0, false},
        {"shadow rays", 1, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Set("Shadows", c.shadows);
        Render();
        EXPECT_EQ(tracer_->SpatialMade(), c.made);
        EXPECT_EQ(tracer_->PrepareTimes().spatial > 0, c.made);
        EXPECT_EQ(tracer_->Counters().shadow > 0, c.made);
        const size_t before = tracer_->Memory();
        ASSERT_NE(tracer_->Spatial(), nullptr);
        EXPECT_TRUE(tracer_->SpatialMade());
        EXPECT_EQ(tracer_->Memory() > before, !c.made);
    }
}

// Rays of several threads asking at once all walk the one structure made for them.
TEST_F(RayTrace, ThreadsAskingAtOnceShareOneStructure) {
    Quad(-10, 8, Material({1, 0, 0}));
    PicturePtr picture(OxNewPictureSized(64, 48, false));
    TRayTracer tracer(scene_, picture.get(), 0);
    EXPECT_EQ(tracer.Spatial(), nullptr) << "nothing before the preparation";
    ASSERT_EQ(tracer.Prepare(), 1);
    std::vector<const TRaySpatial*> seen(8, nullptr);
    std::vector<int> hits(8, 0);
    {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] {
                seen[i] = tracer.Spatial();
                TRay ray;
                ray.origin = {0.13f, 0.07f, 0};
                ray.direction = {0, 0, -1};
                hits[i] = tracer.FindNearest(ray) != nullptr;
            });
        for (std::thread& t : threads)
            t.join();
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_NE(seen[i], nullptr);
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(hits[i], 1);
    }
}

TEST_F(RayTrace, EachTransparentOccluderScalesTheLightOnce) {
    Set("Shadows", 1);
    Quad(-10, 8, Material({1, 0, 0}));
    PointLight({0, 0, -1});
    MATERIAL3D* glass = Material({0, 1, 0});
    for (float z : {-4.0f, -6.0f})
        Quad(z, 1, glass, -1)->opacity = 0.5f;
    auto picture = Render();
    EXPECT_NEAR(Pixel(picture.get(), 32, 24).r, 0.25 * 255, 2);
}

TEST_F(RayTrace, ShadingRules) {
    MATERIAL3D* m = Material({0.5f, 0.5f, 0.5f});
    Quad(-5, 2, m);
    ox_LIGHT* light = scene_->CreateLight();
    light->kind = kOxLightInfinite;
    light->colour = {1, 1, 1};
    Render();
    // With an infinite light from direction L and the view straight down -z, H = normalise(L + z),
    // so cos NH = cos(angle(L, z) / 2): 0.79 and 0.81 lie on either side of the shortcut.
    const struct {
        const char* what;
        float cosNH;
        float power;
        bool below;  // the light shines from behind the surface
        bool specular;
    } kCases[] = {
        {"power 100, cos NH 0.79: no specular", 0.79f, 100, false, false},
        {"power 100, cos NH 0.81: specular", 0.81f, 100, false, true},
        {"power 50, cos NH 0.79: specular", 0.79f, 50, false, true},
        {"light below the surface: nothing, not even specular", 0.81f, 100, true, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const float half = std::acos(c.cosNH), angle = 2 * half;
        const ox_VECTOR toLight = {std::sin(angle), 0, c.below ? -std::cos(angle) : std::cos(angle)};
        light->direction = {-toLight.x, -toLight.y, -toLight.z};
        light->OnChanged(0);
        m->specular = {1e12f, 1e12f, 1e12f};  // large enough that any specular term shows
        m->specularLevel = 1;
        m->specularPower = c.power;
        const ox_VECTOR colour = ShadeAlong({0.3f, -0.4f, 0}, {0, 0, -1});
        const float diffuse = c.below ? 0 : 0.5f * toLight.z;
        if (c.specular)
            EXPECT_GT(colour.x, 100);
        else
            EXPECT_NEAR(colour.x, diffuse, 1e-4);
    }
}

TEST_F(RayTrace, ReflectedRaysNeedWeightAndCarryItOnce) {
    // A mirror in front of the camera and a green emitter behind the camera that only the
    // reflection can see.
    Set("Reflection", 1);
    MATERIAL3D* mirror = Material({0, 0, 0});
    Quad(-5, 2, mirror);
    Quad(1, 3, Material({0, 0, 0}, {0, 1, 0}), -1);
    for (float reflection : {0.001f, 0.5f}) {
        SCOPED_TRACE(reflection);
        mirror->reflection = reflection;
        auto picture = Render();
        if (reflection < 0.002f) {
            EXPECT_EQ(tracer_->Counters().secondary, 0);
            EXPECT_EQ(Pixel(picture.get(), 32, 24).g, 0);
        } else {
            EXPECT_GT(tracer_->Counters().secondary, 0);
            EXPECT_NEAR(Pixel(picture.get(), 32, 24).g, 127, 1);
        }
    }
}

TEST_F(RayTrace, HalfTransparentPlaneBeforeTheBackground) {
    scene_->SetViewColor(0, RGB(255, 0, 0));
    Quad(-5, 2, Material({0, 0, 0}, {0, 0, 1}))->opacity = 0.5f;
    for (int refraction : {0, 1}) {
        SCOPED_TRACE(refraction);
        Set("Refraction", refraction);
        auto picture = Render();
        const Rgb c = Pixel(picture.get(), 32, 24);
        EXPECT_NEAR(c.r, 127, 1);  // half the background
        EXPECT_NEAR(c.b, 127, 1);  // half the plane's own colour
    }
}

TEST_F(RayTrace, TextureChannelColoursTheSurface) {
    MATERIAL3D* m = Material({1, 1, 1});
    ox_MESH* mesh = Quad(-5, 2, m);
    ASSERT_EQ(mesh->SetTexVertexCount(4, 0), 1);
    ASSERT_EQ(mesh->CreateTexFaces(1, 0), 1);
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 4; ++k) {
        mesh->texCoords[2 * k] = uv[k][0];
        mesh->texCoords[2 * k + 1] = uv[k][1];
    }
    for (int f = 0; f < 2; ++f)
        for (int k = 0; k < 3; ++k)
            mesh->texFaces[f][k] = mesh->faces[f][k];
    // Left half green, right half white.
    PicturePtr texture(OxNewPictureSized(2, 1, false));
    uint8_t* row = texture->GetRow(0);
    const uint8_t texels[6] = {0, 255, 0, 255, 255, 255};
    std::copy(texels, texels + 6, row);
    ASSERT_NE(m->SetProperty(0x4000 + 11, reinterpret_cast<intptr_t>(texture.get())), 0);
    m->OnChanged(0);  // derives the channel's texture matrix
    Set("FilterMaps", 0);
    PointLight({0, 0, 0});
    auto picture = Render();
    const Rgb left = Pixel(picture.get(), 28, 24), right = Pixel(picture.get(), 36, 24);
    EXPECT_EQ(left.r, 0);
    EXPECT_GT(left.g, 200);
    EXPECT_GT(right.r, 200);
    EXPECT_GT(right.b, 200);
}

TEST_F(RayTrace, AdaptivePassCostsOneRayPerPixelOnAFlatImage) {
    SetAA(1);
    Quad(-5, 50, Material({0, 0, 0}, {0.5f, 0.5f, 0.5f}));
    auto picture = Render();
    EXPECT_EQ(tracer_->Counters().primary, 64 * 48);
    EXPECT_NEAR(Pixel(picture.get(), 10, 10).r, 127, 1);
}

TEST_F(RayTrace, AdaptivePassRefinesAcrossAnEdge) {
    // A grey surface from screen column 10.3 rightwards on a black background: pass-1 centres
    // in column 9 see the background, column 10 the surface; contrast 0.5 gives 4 x 3 sub-samples
    // plus the pass-1 colour. Column 9's cell lists no triangle, so its sub-samples cost no ray.
    scene_->SetViewColor(0, RGB(0, 0, 0));
    SetAA(0);
    const float left = WorldXForColumn(10.3f, -5);
    const float width = 100;
    Quad(-5, width / 2, Material({0, 0, 0}, {0.5f, 0.5f, 0.5f}), 1, left + width / 2, 0);
    auto plain = Render();
    const int64_t covered = tracer_->Counters().primary;
    SetAA(1);
    auto adaptive = Render();
    EXPECT_EQ(tracer_->Counters().primary, covered + 12 * (48 - 2));
    for (int y = 1; y < 47; ++y) {
        const int r = Pixel(adaptive.get(), 10, y).r;
        bool matches = false;
        for (int inside = 0; inside <= 12; ++inside)
            matches = matches || std::abs(r - static_cast<int>((0.5f + 0.5f * inside) / 13 * 255)) <= 1;
        EXPECT_TRUE(matches) << "row " << y << ": " << r;
        EXPECT_LT(r, 120);
    }
    // The border keeps its pass-1 colours: the plain render's centre samples.
    for (int x = 0; x < 64; ++x)
        for (int y : {0, 47}) {
            EXPECT_EQ(Pixel(adaptive.get(), x, y).r, Pixel(plain.get(), x, y).r) << x;
        }
    for (int y = 0; y < 48; ++y)
        EXPECT_EQ(Pixel(adaptive.get(), 63, y).r, Pixel(plain.get(), 63, y).r);
}

// A stand-in for the progress dialog: the bar presses Cancel when it reaches a quarter.
TRayTracer* g_cancelTarget = nullptr;
LRESULT CancellingBar(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == PBM_SETPOS && wparam >= 25 && g_cancelTarget)
        g_cancelTarget->Cancel();
    return DefWindowProcW(window, message, wparam, lparam);
}

TEST_F(RayTrace, CancelDuringTheFirstPassSkipsTheSecond) {
    SetAA(1);
    Quad(-5, 50, Material({0, 0, 0}, {0.5f, 0.5f, 0.5f}));
    Quad(-4, 0.5f, Material({0, 0, 0}, {1, 1, 1}));  // an edge for the second pass to refine
    WNDCLASSW cls = {};
    cls.lpfnWndProc = CancellingBar;
    cls.lpszClassName = u"RayCancelBar";
    RegisterClassW(&cls);
    WNDCLASSW plain = {};
    plain.lpfnWndProc = DefWindowProcW;
    plain.lpszClassName = u"RayDialog";
    RegisterClassW(&plain);
    HWND dialog = CreateWindowExW(0, u"RayDialog", u"", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                  nullptr, nullptr);
    HWND bar = CreateWindowExW(0, u"RayCancelBar", u"", WS_CHILD, 0, 0, 100, 10, dialog,
                               reinterpret_cast<HMENU>(static_cast<intptr_t>(353)), nullptr, nullptr);
    ASSERT_NE(bar, nullptr);

    PicturePtr picture(OxNewPictureSized(64, 48, false));
    TRayTracer tracer(scene_, picture.get(), 0);
    tracer.SetDialog(dialog);
    g_cancelTarget = &tracer;
    tracer.Render();
    g_cancelTarget = nullptr;
    DestroyWindow(dialog);

    // Row 12 reports 25 %: rows 0 to 12 are done, the rest stays black, and no pixel was refined.
    EXPECT_EQ(tracer.Counters().primary, 13 * 64);
    EXPECT_NEAR(Pixel(picture.get(), 5, 12).r, 127, 1);
    for (int y = 13; y < 48; ++y)
        for (int x = 0; x < 64; x += 9)
            ASSERT_EQ(Pixel(picture.get(), x, y).r, 0) << x << "," << y;
}

TEST_F(RayTrace, LoadStatusWordStopsTheRender) {
    Quad(-5, 50, Material({0, 0, 0}, {0.5f, 0.5f, 0.5f}));
    PicturePtr picture(OxNewPictureSized(64, 48, false));
    TRayTracer tracer(scene_, picture.get(), 0);  // clears the word
    EXPECT_FALSE(tracer.Cancelled());
    std::atomic_ref<int>(OxLoadStatusWord()).store(1);
    tracer.Render();
    std::atomic_ref<int>(OxLoadStatusWord()).store(0);
    EXPECT_EQ(tracer.Counters().primary, 1);  // the first pixel, then the row and the render stop
}

TEST_F(RayTrace, SceneIsPutBackAfterTheRender) {
    Quad(-5, 1, Material({1, 0, 0}));
    scene_->EnsureProjection();
    const float focal = scene_->Projector()->focal, nearZ = scene_->Projector()->nearZ;
    const uint32_t before = scene_->Flags();
    ASSERT_EQ(before & kOxSceneFloatCoordinates, 0u);
    Render();
    EXPECT_NE(scene_->Flags() & kOxSceneFloatCoordinates, 0u);  // while the tracer lives
    tracer_.reset();
    EXPECT_EQ(scene_->Flags() & kOxSceneFloatCoordinates, 0u);
    EXPECT_NE(scene_->Flags() & kOxSceneProjectionValid, 0u);
    EXPECT_EQ(scene_->Projector()->focal, focal);
    EXPECT_EQ(scene_->Projector()->nearZ, nearZ);
    EXPECT_EQ(scene_->Projector()->floatOutput, 0);
}

TEST_F(RayTrace, SettingsChooseTheSampleGrid) {
    const struct { int aa; bool on, adaptive; int grid; } kCases[] = {
        {0, false, false, 1}, {1, true, true, 2}, {2, true, false, 2}, {4, true, false, 4}};
    for (const auto& c : kCases) {
        SetAA(c.aa);
        TRayTracer tracer(scene_, nullptr, 0);
        EXPECT_EQ(tracer.AntiAliasing(), c.on) << c.aa;
        EXPECT_EQ(tracer.Adaptive(), c.adaptive) << c.aa;
        EXPECT_EQ(tracer.GridColumns(), c.grid) << c.aa;
        EXPECT_EQ(tracer.GridRows(), c.grid) << c.aa;
    }
}

}  // namespace

namespace {

TEST_F(RayTrace, ZBufferFrameAfterTheRenderEqualsTheOneBefore) {
    auto* driver = new TZBufferDriver;
    driver->Attach(nullptr, scene_);
    scene_->SetDriver(driver);  // the scene releases it
    Quad(-5, 1, Material({1, 0, 0}));
    Quad(-7, 3, Material({0, 1, 0}));
    PointLight({3, 0, -1});
    auto frame = [&] {
        scene_->Invalidate(2);
        EXPECT_EQ(scene_->RenderFrame(nullptr, nullptr, 0), 1);
        const ox_RASTERSTATE& s = driver->SavedState();
        return std::vector<uint8_t>(s.colourBits, s.colourBits + static_cast<size_t>(s.colourStride) * s.height);
    };
    const uint32_t before = scene_->Flags();
    const auto first = frame();
    Render();
    tracer_.reset();
    EXPECT_EQ(scene_->Flags() & kOxSceneFloatCoordinates, before & kOxSceneFloatCoordinates);
    EXPECT_NE(scene_->Flags() & kOxSceneProjectionValid, 0u);
    EXPECT_EQ(frame(), first);
}

}  // namespace
