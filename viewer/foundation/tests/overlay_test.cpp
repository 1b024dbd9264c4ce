// View overlays drawn through a recording driver: ground, tripods, boxes, bones, skins, motion
// paths and sprites, and the frame that draws them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "null_driver.h"
#include "ox_animation.h"
#include "ox_keys.h"
#include "ox_mesh.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_skin.h"
#include "scene_doubles.h"

namespace {

// Keeps every line and polygon with its screen points and colour.
class OverlayDriver final : public TestNullDriver {
public:
    // One recorded draw call: its points in whole screen pixels, each vertex's depth, and whether
    // it was drawn inside a front-sprite stretch.
    struct Shape {
        std::vector<POINT> points;
        COLORREF colour;
        // The fill mode passed to FillPolygon; lines are recorded with 0.
        int mode;
        std::vector<float> depths;
        bool front = false;  // drawn inside the driver's front stretch
    };
    // Each override records its call and returns 1, so the drawing code sees success while no
    // pixels are produced.
    int DrawLines(ox_CLIPVERTEX* const* vertices, int count, COLORREF colour) override {
        lines.push_back(ShapeOf(vertices, count, colour, 0));
        return 1;
    }
    int FillPolygon(ox_CLIPVERTEX* const* vertices, int count, COLORREF colour, int mode) override {
        polygons.push_back(ShapeOf(vertices, count, colour, mode));
        return 1;
    }
    // Keeps only the last call's mesh and its per-marker colours.
    int DrawMarkers(ox_MESH* mesh, const float*, int count, const COLORREF* colours) override {
        markerMesh = mesh;
        markerColours.assign(colours, colours + count);
        return 1;
    }
    int DrawSpriteQuad(ox_SPRITE* sprite) override {
        quads.push_back(sprite);
        return 1;
    }
    // Tracks nesting of front-sprite queries, adding 1 on begin and subtracting 1 on end. Shapes
    // recorded while it is above 0 are marked front, and a balanced frame leaves it at 0. Every
    // code gets the answer 0.
    int Query(int code) override {
        queries.push_back(code);
        front += code == kOxQueryFrontSpriteBegin ? 1 : code == kOxQueryFrontSpriteEnd ? -1 : 0;
        return 0;
    }
    // Sums the requested steps, so a raise followed by a matching lower nets 0.
    int SetDepthBias(int steps) override {
        bias += steps;
        return 1;
    }
    // Counts recorded lines of exactly this colour; polygons are not counted.
    int Lines(COLORREF colour) const {
        int n = 0;
        for (const Shape& s : lines)
            n += s.colour == colour;
        return n;
    }
    // Resets only the recorded shapes, quads and queries; front, bias and the marker fields carry
    // over between sections of a test.
    void Clear() {
        lines.clear();
        polygons.clear();
        quads.clear();
        queries.clear();
    }

    std::vector<Shape> lines, polygons;
    std::vector<ox_SPRITE*> quads;
    std::vector<int> queries;
    int front = 0;
    ox_MESH* markerMesh = nullptr;
    std::vector<COLORREF> markerColours;
    int bias = 0;

private:
    // Private, so a test cannot delete the driver or put it on the stack; tests create it with new
    // and hand it to the scene.
    ~OverlayDriver() override = default;
    // Clip-vertex x and y are divided by 256, which gives pixels that the tests compare with
    // Screen to within one. z is kept unscaled as the depth.
    Shape ShapeOf(ox_CLIPVERTEX* const* vertices, int count, COLORREF colour, int mode) const {
        Shape shape = {{}, colour, mode, {}, front > 0};
        for (int i = 0; i < count; ++i) {
            shape.points.push_back({static_cast<LONG>(vertices[i]->x / 256), static_cast<LONG>(vertices[i]->y / 256)});
            shape.depths.push_back(vertices[i]->z);
        }
        return shape;
    }
};

// Identity with the first diagonal entry set to scaleX and translation (x, y, z). For example,
// Placement(1, 1, 0, 2) doubles local x and places the origin at (1, 1, 0).
ox_MATRIX Placement(float x, float y, float z, float scaleX = 1) {
    ox_MATRIX m;
    m.SetIdentity();
    m.m[0][0] = scaleX;
    m.SetTranslation({x, y, z});
    return m;
}

class Overlays : public oxtest::SceneTest {
protected:
    // The camera sits 20 units out on z looking at the origin, with its up point one unit above
    // the eye, in a 400 by 400 viewport. The projection is built last so Screen and the drawing
    // calls can use it.
    void SetUp() override {
        SceneTest::SetUp();
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
        ASSERT_EQ(scene_->MakePrivateSettings(), 1);
        ox_CAMERA* camera = scene_->CreateCamera();
        const ox_VECTOR eye = {0, 0, 20}, target = {0, 0, 0}, up = {0, 1, 20};
        camera->SetEye(&eye, 1);
        camera->SetTargetPoint(&target, 1);
        camera->SetUp(&up, 1);
        camera->MakeActive();
        scene_->SetViewportSize(400, 400, 1);
        driver_ = new OverlayDriver;
        scene_->SetDriver(driver_);
        scene_->EnsureProjection();
    }
    void TearDown() override { scene_->Release(); }
    // Projects a world point and truncates it to whole pixels, matching the integer cast in
    // ShapeOf.
    POINT Screen(const ox_VECTOR& p) {
        ox_VECTOR s;
        scene_->WorldToScreenPoint(p, &s);
        return {static_cast<LONG>(s.x), static_cast<LONG>(s.y)};
    }
    ox_SCENE* scene_ = nullptr;
    OverlayDriver* driver_ = nullptr;
};

TEST_F(Overlays, GroundGridFollowsTheSceneBoxAndItsPosition) {
    scene_->SetSceneBox({{0, 0, 0}, {2, 1, 1}});
    int perSide = 0;
    const std::vector<ox_VECTOR> points = scene_->GroundPoints(&perSide);
    // For the box (0,0,0)-(2,1,1) the grid is 8 by 8 points spanning 3 units, centred on x = 1. So
    // x runs from 1 - 1.5 = -0.5 to 2.5, and the grid sits 0.005 times the span below the box.
    ASSERT_EQ(perSide, 8);
    ASSERT_EQ(points.size(), 64u);
    EXPECT_FLOAT_EQ(points.back().x - points.front().x, 3.0f);
    EXPECT_FLOAT_EQ(points.back().y - points.front().y, 3.0f);
    EXPECT_FLOAT_EQ(points.front().x, -0.5f);  // centred on the box's centre (1, 0.5)
    EXPECT_FLOAT_EQ(points.front().z, -0.005f * 3.0f) << "just below the box";
    scene_->MutableSettings().ground = 1;
    EXPECT_EQ(scene_->DrawGround(), 1);
    // Ground drawing 1 is the line grid: 8 lines each way gives 16 in view colour 17.
    EXPECT_EQ(driver_->Lines(scene_->GetViewColor(17)), 16);

    // Checkerboards: 49 cells, opaque or translucent.
    for (int drawing : {2, 3}) {
        driver_->Clear();
        scene_->MutableSettings().ground = drawing;
        scene_->DrawGround();
        // 8 by 8 points bound 7 by 7 = 49 cells. Drawing 2 fills in mode 1 with its first two
        // cells in colours 6 and 7, and drawing 3 fills in mode 3 with colours 8 and 9.
        ASSERT_EQ(driver_->polygons.size(), 49u);
        EXPECT_EQ(driver_->polygons[0].mode, drawing == 2 ? 1 : 3);
        EXPECT_EQ(driver_->polygons[0].colour, scene_->GetViewColor(drawing == 2 ? 6 : 8));
        EXPECT_EQ(driver_->polygons[1].colour, scene_->GetViewColor(drawing == 2 ? 7 : 9));
    }

    // Position 2 has no ground.
    driver_->Clear();
    // Setting info 5 to 2 selects ground position 2, where DrawGround returns 0 and draws nothing
    // even with drawing 1 set.
    scene_->SetInfo(5, 2);
    ASSERT_EQ(scene_->GroundPosition(), 2);
    scene_->MutableSettings().ground = 1;
    EXPECT_EQ(scene_->DrawGround(), 0);
    EXPECT_TRUE(driver_->lines.empty());
}

// The same tripod under a node scaled by 2 on x: the lines land on the same screen points.
TEST_F(Overlays, TripodsKeepTheirProportionsUnderScaledMatrices) {
    // A last argument of 1 includes the cube, and a length of 3 puts the x axis tip 3 units right
    // of (1, 1, 0).
    scene_->DrawAxisTripod(Placement(1, 1, 0), 3, 1);
    const std::vector<OverlayDriver::Shape> plain = driver_->lines;
    driver_->Clear();
    scene_->DrawAxisTripod(Placement(1, 1, 0, 2), 3, 1);
    ASSERT_EQ(driver_->lines.size(), plain.size());
    EXPECT_EQ(plain.size(), 3u + 8u + 12u + 12u) << "axes, letters, cube, the cube's joins to the axes";
    // Both endpoints of every line must match within a pixel, so the tripod's on-screen size
    // depends on the placement's position and not on its x scale.
    for (size_t i = 0; i < plain.size(); ++i)
        for (int k = 0; k < 2; ++k) {
            EXPECT_NEAR(driver_->lines[i].points[k].x, plain[i].points[k].x, 1) << i;
            EXPECT_NEAR(driver_->lines[i].points[k].y, plain[i].points[k].y, 1) << i;
        }
    // The x axis in view colour 14 reaches 3 units to the right.
    EXPECT_EQ(plain[0].colour, scene_->GetViewColor(14));
    EXPECT_EQ(plain[0].points[1].x, Screen({4, 1, 0}).x);
}

// The cube of a tripod is tied to its axes: four lines in the cube's grey from the corners of the
// face each axis leaves through to one point on that axis; without the cube there are none.
TEST_F(Overlays, TripodCubeJoinsItsAxes) {
    // Grey lines here are only the cube's joins, so with the cube off (last argument 0) there are
    // none.
    const COLORREF grey = 0xC0C0C0;
    scene_->DrawAxisTripod(Placement(1, 1, 0), 3, 0);
    EXPECT_EQ(driver_->Lines(grey), 0);
    driver_->Clear();
    scene_->DrawAxisTripod(Placement(1, 1, 0), 3, 1);
    // Looking down z from the front: the x axis's joins meet at (1 + 0.3, 1), the y axis's at
    // (1, 1 + 0.3), each starting on the cube's corner (half-size 0.15) on that side.
    const struct {
        ox_VECTOR tip;
        float faceX, faceY;  // the face's screen coordinate along the axis (other: either corner)
        bool alongX;
    } kAxes[] = {{{1.3f, 1, 0}, 1.15f, 0, true}, {{1, 1.3f, 0}, 0, 1.15f, false}};
    // For each axis, the grey lines ending within a pixel of the tip are counted, and each must
    // start on the cube face at 1 + 0.15 = 1.15 along that axis.
    for (const auto& a : kAxes) {
        SCOPED_TRACE(a.alongX ? "x" : "y");
        const POINT tip = Screen(a.tip);
        int joins = 0;
        for (const auto& line : driver_->lines) {
            if (line.colour != grey || std::abs(line.points[1].x - tip.x) > 1 || std::abs(line.points[1].y - tip.y) > 1)
                continue;
            ++joins;
            const POINT face = Screen(a.alongX ? ox_VECTOR{a.faceX, 1, 0} : ox_VECTOR{1, a.faceY, 0});
            if (a.alongX)
                EXPECT_LE(std::abs(line.points[0].x - face.x), 1);
            else
                EXPECT_LE(std::abs(line.points[0].y - face.y), 1);
        }
        EXPECT_EQ(joins, 4);
    }
}

TEST_F(Overlays, BoxesOfMeshesButNotOfEmptyDummies) {
    ox_MESH* mesh = scene_->CreateMesh();
    mesh->SetVertexCount(2, 0);
    mesh->vertices[0] = {-1, -1, -1};
    mesh->vertices[1] = {1, 1, 1};
    // The two vertices span -1 to 1 on every axis, so the box is a 2-unit cube, and the test
    // expects its twelve edges in red.
    EXPECT_EQ(scene_->DrawBox(mesh, RGB(255, 0, 0), 0x3), 1);
    EXPECT_EQ(driver_->Lines(RGB(255, 0, 0)), 12);
    // Looking down the z axis only the face toward the camera is filled, at full shade.
    ASSERT_EQ(driver_->polygons.size(), 1u);
    EXPECT_EQ(driver_->polygons[0].colour, scene_->GetViewColor(18));
    EXPECT_EQ(driver_->polygons[0].mode, 3);

    driver_->Clear();
    ox_DUMMY* dummy = scene_->CreateDummy();
    // A dummy with no children is expected to draw neither lines nor polygons.
    scene_->DrawBox(dummy, RGB(255, 0, 0), 0x3);
    EXPECT_TRUE(driver_->lines.empty());
    EXPECT_TRUE(driver_->polygons.empty());

    // Children at 60 % of the colour, and corner brackets: two pieces per edge.
    driver_->Clear();
    mesh->SetParent(dummy);
    scene_->DrawBox(dummy, RGB(200, 100, 0), 0x2 | 0x4 | 0x8);
    // 60 % of (200, 100, 0) is (120, 60, 0), the colour of the child mesh's twelve box edges.
    EXPECT_EQ(driver_->Lines(RGB(120, 60, 0)), 12);
    driver_->Clear();
    // Two bracket pieces for each of 12 edges give 24 lines.
    scene_->DrawCornerBox(mesh, RGB(0, 0, 255));
    EXPECT_EQ(driver_->Lines(RGB(0, 0, 255)), 24);
}

TEST_F(Overlays, BonesDrawTheirGlyphAndLimits) {
    ox_BONE* bone = scene_->CreateBone();
    bone->end = {0, 4, 0};
    // A bone from the origin to (0, 4, 0) draws its glyph as twelve lines.
    EXPECT_EQ(scene_->DrawBone(bone, RGB(1, 2, 3)), 1);
    EXPECT_EQ(driver_->Lines(RGB(1, 2, 3)), 12);
    driver_->Clear();
    EXPECT_EQ(scene_->DrawBoneLimits(bone, RGB(9, 9, 9), RGB(8, 8, 8)), 0) << "no radius";
    bone->innerRadius = 0.5f;
    bone->outerRadius = 1.0f;
    // With both radii set, the call returns 2 and draws 4 + 64 + 64 = 132 lines in each of the two
    // colours.
    EXPECT_EQ(scene_->DrawBoneLimits(bone, RGB(9, 9, 9), RGB(8, 8, 8)), 2);
    // Four lines along the bone, a circle of 32 around each end, four half circles of 16.
    EXPECT_EQ(driver_->Lines(RGB(9, 9, 9)), 4 + 2 * 32 + 4 * 16);
    EXPECT_EQ(driver_->Lines(RGB(8, 8, 8)), 4 + 2 * 32 + 4 * 16);
}

TEST_F(Overlays, MotionPathSamplesTheLengthWithGlyphsAtBothEnds) {
    // The track moves the dummy from (-4, 0, 0) at time 0 to (4, 0, 0) at time 2.
    auto* animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
    ox_DUMMY* dummy = scene_->CreateDummy();
    ox_NODE_ANIMATION* track = animation->GetNodeAnimation(dummy);
    const ox_VECTOR from = {-4, 0, 0}, to = {4, 0, 0};
    track->AddPositionKey(0)->SetValue(&from);
    track->AddPositionKey(2)->SetValue(&to);
    // The host callback answers only queries 4 and 20, with 2 and 0; any other query gets 0 and
    // leaves out untouched.
    scene_->SetHostCallback([](ox_SCENE*, int query, intptr_t, intptr_t, float* out) {
        if (query != 4 && query != 20)
            return 0;
        *out = query == 4 ? 2.0f : 0.0f;
        return 1;
    });
    // 101 samples give 100 joining lines in 0x00FFFF.
    EXPECT_EQ(scene_->DrawMotionPath(dummy, track), 101);
    EXPECT_EQ(driver_->Lines(0x00FFFF), 100);
    // The point glyphs are filled shapes around the first and the last sample.
    const POINT first = Screen(from), last = Screen(to);
    bool nearFirst = false, nearLast = false;
    // Any polygon point within 3 pixels of an end counts as that end's glyph.
    for (const auto& p : driver_->polygons)
        for (const POINT& q : p.points) {
            nearFirst = nearFirst || (std::abs(q.x - first.x) <= 3 && std::abs(q.y - first.y) <= 3);
            nearLast = nearLast || (std::abs(q.x - last.x) <= 3 && std::abs(q.y - last.y) <= 3);
        }
    EXPECT_TRUE(nearFirst);
    EXPECT_TRUE(nearLast);

    // No length, no path.
    driver_->Clear();
    // Same track, but query 4 now answers 0.
    scene_->SetHostCallback([](ox_SCENE*, int query, intptr_t, intptr_t, float* out) {
        if (query != 4 && query != 20)
            return 0;
        *out = 0;
        return 1;
    });
    EXPECT_EQ(scene_->DrawMotionPath(dummy, track), 0);
    EXPECT_TRUE(driver_->lines.empty());
}

TEST_F(Overlays, NormalsOnlyWhenTheSettingsAskAndOnePerVertex) {
    scene_->SetSceneBox({{0, 0, 0}, {10, 1, 1}});
    ox_MESH* mesh = scene_->CreateMesh();
    mesh->SetVertexCount(3, 0);
    mesh->SetNormalCount(3, 0);
    for (int i = 0; i < 3; ++i) {
        mesh->vertices[i] = {static_cast<float>(i), 0, 0};
        mesh->normals[i] = {0, 2, 0};  // normalised on the way
    }
    // With vertexNormals at 0 nothing is drawn and the call returns 0; at 1 it returns one line
    // per vertex.
    scene_->MutableSettings().vertexNormals = 0;
    EXPECT_EQ(scene_->DrawNormals(mesh), 0);
    scene_->MutableSettings().vertexNormals = 1;
    EXPECT_EQ(scene_->DrawNormals(mesh), 3);
    ASSERT_EQ(driver_->Lines(scene_->GetViewColor(22)), 3);
    // 0.05 of the scene size: half a unit up from the first vertex.
    const POINT tip = Screen({0, 0.5f, 0});
    // lines[0] is the first vertex's normal, and its second point is the tip.
    EXPECT_NEAR(driver_->lines[0].points[1].y, tip.y, 1);
}

TEST_F(Overlays, SkinWeightsGoThroughTheMarkerOperationAboveTheMesh) {
    ox_MESH* mesh = scene_->CreateMesh();
    mesh->SetVertexCount(2, 0);
    ox_BONE* bone = scene_->CreateBone();
    // Vertex 1 gets weight 1 from the bone and vertex 0 gets none; Compile runs before drawing.
    auto* skin = static_cast<ox_SKIN*>(scene_->GetSkin(mesh));
    skin->AddInfluence(1, bone, 1);
    skin->Compile();
    EXPECT_EQ(scene_->DrawSkinMarkers(mesh, bone), 1);
    EXPECT_EQ(driver_->markerMesh, mesh);
    ASSERT_EQ(driver_->markerColours.size(), 2u);
    // Vertex 0, with no weight, gets black and vertex 1, at full weight, gets white, one colour
    // per vertex in order.
    EXPECT_EQ(driver_->markerColours[0], RGB(0, 0, 0));
    EXPECT_EQ(driver_->markerColours[1], RGB(255, 255, 255));
    EXPECT_EQ(driver_->bias, 0) << "raised and lowered again";
}

TEST_F(Overlays, SpritesDrawTheirMarkersAndOnlyQuadsInView) {
    scene_->AddFlags(kOxSceneLive);
    ox_SPRITE* distance = scene_->CreateSprite();
    distance->kind = kOxSpriteDistance;
    distance->anchors[0].points[0] = {-2, 0, 0};
    distance->anchors[1].points[0] = {2, 0, 0};
    distance->offset = {0, 1, 0};
    distance->markerKind = 2;
    scene_->DrawSprite(distance);
    // Arrows of seven lines at both points, two lines along the offset and the joining line.
    EXPECT_EQ(driver_->Lines(distance->textColour), 7 + 7 + 3);
    EXPECT_TRUE(driver_->quads.empty()) << "no label picture without a picture maker";

    // The hook turns a DIB into a test picture so text sprites can produce label quads; the
    // previous hook is put back at the end.
    OxPictureFromDibFn previous = OxSetPictureFromDibHook([](HGLOBAL dib) -> TPicture* { return new oxtest::DibPicture(dib); });
    ox_SPRITE* inside = scene_->CreateSprite();
    inside->SetText(u"in view");
    inside->spriteFlags |= kOxSpriteInFront;
    ox_SPRITE* outside = scene_->CreateSprite();
    outside->SetText(u"far away");
    // Placed 400 units out on x, far to the side of the camera's view of the origin, so no quad is
    // expected for it.
    outside->position = {400, 0, 0};
    driver_->Clear();
    scene_->DrawSprite(inside);
    scene_->DrawSprite(outside);
    ASSERT_EQ(driver_->quads.size(), 1u);
    EXPECT_EQ(driver_->quads[0], inside);
    // Only the in-front sprite opens and closes a front stretch; the far sprite sends no queries.
    EXPECT_EQ(driver_->queries, (std::vector<int>{kOxQueryFrontSpriteBegin, kOxQueryFrontSpriteEnd}));
    // Both sprites are destroyed before the picture hook is put back.
    inside->Destroy();
    outside->Destroy();
    OxSetPictureFromDibHook(previous);
}

TEST_F(Overlays, FrameJoinsBonesAndDrawsTheOverlaysItsSettingsAsk) {
    // The child bone is translated one unit up, parented to this bone and given kOxBoneJoinParent,
    // so the frame moves its start to the parent's end.
    ox_BONE* parent = scene_->CreateBone();
    parent->end = {0, 3, 0};
    ox_BONE* child = scene_->CreateBone();
    const ox_MATRIX moved = Placement(0, 1, 0);
    child->SetMatrix(&moved);
    child->end = {0, 5, 0};
    child->boneFlags |= kOxBoneJoinParent;
    child->SetParent(parent);
    parent->SetFirstChild(child);
    // Ground off, with bone glyphs, the scene box and the ground tripod on.
    ox_SCENESETTINGS& s = scene_->MutableSettings();
    s.ground = 0;
    s.boneGlyphs = 1;
    s.drawSceneBox = 1;
    s.groundTripod = 1;
    scene_->SetSceneBox({{-1, -1, -1}, {1, 1, 1}});
    scene_->Invalidate(2);
    scene_->RenderFrame(nullptr, nullptr, 0);
    // The parent's end (0, 3, 0) in the child's own space, which starts one unit up.
    EXPECT_FLOAT_EQ(child->start.y, 2.0f);
    EXPECT_FLOAT_EQ(child->start.x, 0.0f);
    // The scene box accounts for twelve edges in view colour 1.
    EXPECT_EQ(driver_->Lines(scene_->GetViewColor(1)), 12) << "the scene box";
    EXPECT_GE(driver_->Lines(scene_->GetViewColor(14)), 3) << "the floor tripod's x axis and letter";
    // Lines in none of colours 1 and 14 to 16 belong to the bones: 12 per glyph times 2 bones
    // gives 24.
    int boneLines = 0;
    for (const auto& line : driver_->lines)
        boneLines += line.colour != scene_->GetViewColor(1) && line.colour != scene_->GetViewColor(14) &&
                     line.colour != scene_->GetViewColor(15) && line.colour != scene_->GetViewColor(16);
    EXPECT_EQ(boneLines, 24);
    // The tripod stays in front; the box and the bones are depth-tested at their own depths.
    std::vector<float> boxDepths;
    for (const auto& line : driver_->lines) {
        const bool tripod = line.colour == scene_->GetViewColor(14) || line.colour == scene_->GetViewColor(15) ||
                            line.colour == scene_->GetViewColor(16);
        // Only lines in the tripod's colours 14 to 16 may be drawn while a front stretch is open.
        EXPECT_EQ(line.front, tripod);
        if (line.colour == scene_->GetViewColor(1))
            boxDepths.insert(boxDepths.end(), line.depths.begin(), line.depths.end());
    }
    ASSERT_FALSE(boxDepths.empty());
    EXPECT_LT(*std::min_element(boxDepths.begin(), boxDepths.end()), *std::max_element(boxDepths.begin(), boxDepths.end()))
        << "the box's near and far edges at their own depths";
    EXPECT_EQ(driver_->front, 0) << "every front stretch closed";
}

}  // namespace
