// The exchange model built from the current object: materials from surfaces, the selected
// triangles in the model's frame, and their texture coordinates by each projection.
#include "CvLWSend.h"

#include "CvIO.h"
#include "CvLWEdit.h"
#include "CvMaterial.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "ModelIO.h"
#include "ProjectFile.h"
#include "UIString.h"
#include "lw_object.h"

#include <cmath>

namespace {

// One face as sent: corners and UVs in the model's order, the material index taken from the
// polygon's groupId, and the part from the cursor.
struct SentFace {
    std::vector<CvVector3> corners;
    std::vector<std::pair<float, float>> uvs;
    int material;
    int part;
};

// Walks the model's faces with a cursor and skips any face GetFace cannot fetch, so the result
// holds only faces that can be read.
std::vector<SentFace> Faces(const CvModel& model) {
    std::vector<SentFace> out;
    CvPolygon p;
    CvFaceCursor c;
    for (model.FirstFace(&c); c.IsValid(); model.NextFace(c, &c)) {
        if (!model.GetFace(c, &p))
            continue;
        SentFace f{{}, {}, p.groupId, c.part};
        for (int k = 0; k < p.GetCornerCount(); ++k) {
            f.corners.push_back(p.Positions()[k]);
            f.uvs.emplace_back(p.U()[k], p.V()[k]);
        }
        out.push_back(f);
    }
    return out;
}

using SendModel = LWObjectTest;

TEST_F(SendModel, SurfacesBecomeMaterialsAndSelectedTrianglesFaces) {
    lwhost::NewObject(objectFile_);
    // Red's colour is expected as 0x00FF7F00: 1.0 becomes 0xFF and 0.5 × 255 = 127.5 becomes 0x7F.
    lwhost::AddSurface("Red", 1.0, 0.5, 0.0);
    lwhost::AddSurface("Wood");
    lwhost::AddSurface("Plain");
    const std::string wood = ImageFile("wood.tga");
    ImageLayer("Wood", "BaseColor", wood);
    const std::string bump = ImageFile("bump.tga");
    ImageLayer("Wood", "Bump", bump);
    const int a = lwhost::AddPoint(1, 2, 3), b = lwhost::AddPoint(4, 5, 6), c = lwhost::AddPoint(7, 8, 9),
              d = lwhost::AddPoint(0, 0, 1);
    lwhost::AddPolygon({a, b, c}, "Wood");
    // The unselected triangle and the selected quad are both left out; only the selected triangle
    // becomes a face.
    lwhost::AddPolygon({a, c, d}, "Red", /*selected=*/false);
    lwhost::AddPolygon({a, b, c, d}, "Red");
    ASSERT_EQ(0, Activate());

    CvModel model;
    ASSERT_EQ(1, CvLWBuildSendModel(&model));
    ASSERT_EQ(3, model.GetMaterialCount());
    EXPECT_STREQ("Red", model.GetMaterial(0, 0)->GetName());
    EXPECT_EQ(0x00FF7F00, model.GetMaterial(0, 0)->GetDiffuseColour());
    UIString file;
    model.GetMaterial(1, 0)->GetChannelFile(file, "DiffuseColor");
    EXPECT_EQ(wood, file.Text());
    model.GetMaterial(1, 0)->GetChannelFile(file, "Bump");
    EXPECT_EQ(bump, file.Text());
    for (const char* channel : {"DiffuseColor", "Bump", "Ambient", "SpecularColor", "Opacity"}) {
        model.GetMaterial(2, 0)->GetChannelFile(file, channel);
        // A surface without image layers gets an empty file name on every channel checked here.
        EXPECT_EQ(0, file.Length()) << "a surface without textures: " << channel;
    }

    const auto faces = Faces(model);
    ASSERT_EQ(1u, faces.size()) << "only the selected triangle";
    EXPECT_EQ(1, faces[0].material);
    EXPECT_EQ(1, faces[0].part) << "the polygon's layer";
    // The first corner sent is the third point (7, 8, 9), with z negated to -9; the last is the
    // first point, whose z of 3 becomes -3.
    EXPECT_EQ(7.0f, faces[0].corners[0].x);
    EXPECT_EQ(8.0f, faces[0].corners[0].y);
    EXPECT_EQ(-9.0f, faces[0].corners[0].z) << "corners reversed, z negated";
    EXPECT_EQ(-3.0f, faces[0].corners[2].z);
    EXPECT_EQ(1, model.FindPart("Layer1"));

    const auto monitors = lwhost::Monitors();
    ASSERT_EQ(1u, monitors.size());
    EXPECT_EQ("Sending", monitors[0].title);
    EXPECT_EQ("Geometry", monitors[0].caption);
    // The monitor's total counts both selected polygons, the quad included, though only the
    // triangle is sent.
    EXPECT_EQ(2u, monitors[0].total) << "the selected polygons";
    EXPECT_EQ(3u, monitors[0].steps);
    EXPECT_TRUE(monitors[0].done);
    // Building the model closes the mesh edit it opened.
    EXPECT_EQ(nullptr, CvLWCurrentEdit()) << "the edit is closed";
}

TEST_F(SendModel, SurfacesMissingFromTheObjectsListGetMaterialsOfTheirOwn) {
    lwhost::NewObject(objectFile_);
    lwhost::AddSurface("Red", 1.0, 0.0, 0.0);
    const int a = lwhost::AddPoint(0, 0, 0), b = lwhost::AddPoint(1, 0, 0), c = lwhost::AddPoint(0, 1, 0);
    // Ghost and Mist are not in the object's surface list; they are added after the listed Red, in
    // the order their polygons first appear, which gives indices 1 and 2.
    lwhost::AddPolygon({a, b, c}, "Ghost");
    lwhost::AddPolygon({a, b, c}, "Red");
    lwhost::AddPolygon({a, c, b}, "Ghost");
    lwhost::AddPolygon({c, b, a}, "Mist");
    ASSERT_EQ(0, Activate());

    CvModel model;
    ASSERT_EQ(1, CvLWBuildSendModel(&model));
    ASSERT_EQ(3, model.GetMaterialCount());
    EXPECT_STREQ("Red", model.GetMaterial(0, 0)->GetName());
    EXPECT_STREQ("Ghost", model.GetMaterial(1, 0)->GetName());
    EXPECT_STREQ("Mist", model.GetMaterial(2, 0)->GetName());
    const auto faces = Faces(model);
    ASSERT_EQ(4u, faces.size());
    EXPECT_EQ((std::vector<int>{1, 0, 1, 2}), (std::vector<int>{faces[0].material, faces[1].material,
                                                                faces[2].material, faces[3].material}));

    // The project written from it reads back whole, as the application reads it.
    const std::string path = dir_.File("lightwave.tsr");
    // Saving as TSR and reading back through CvProjectFileFormat checks that the appended
    // materials leave the project file readable, with all four polygons and three materials.
    ASSERT_EQ(1, ModelIOSave(&model, UIString(path.c_str()), "TSR", "", nullptr, nullptr));
    CvModel back;
    CvIO in(UIString(path.c_str()), CVIO_READ);
    CvProjectFileFormat format;
    format.Attach(&in, 0, 0);
    ASSERT_EQ(1, format.Read(&back, "", nullptr, nullptr));
    EXPECT_EQ(4, back.GetPolygonCount());
    EXPECT_EQ(3, back.GetMaterialCount());
}

TEST_F(SendModel, TextureCoordinatesFollowTheLayersProjection) {
    lwhost::NewObject(objectFile_);
    lwhost::AddSurface("S");
    const int a = lwhost::AddPoint(0, 0, 0), b = lwhost::AddPoint(1, 0, 0), c = lwhost::AddPoint(0, 1, 0);
    const int tri = lwhost::AddPolygon({a, b, c}, "S");
    const uintptr_t layer = lwhost::AddTextureLayer("S", "BaseColor");
    ASSERT_EQ(0, Activate());
    const double size[3] = {2, 2, 2};
    lwhost::SetLayerParam(layer, kLWTxtSize, size);

    const struct {
        const char* what;
        int projection;
        float u[3], v[3];  // LightWave's per point (a, b, c)
    } kCases[] = {
        // Planar on z, centre 0, size 2: u = x / 2 + 0.5, v = y / 2 + 0.5 (no image needed).
        {"planar without image", kLWProjPlanar, {0.5f, 1.0f, 0.5f}, {0.5f, 0.5f, 1.0f}},
        // The map's values on this polygon.
        {"UV map", kLWProjUV, {0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}},
    };
    void* map = SetMapValue("SUV", a, tri, 0.1f, 0.4f);
    SetMapValue("SUV", b, tri, 0.2f, 0.5f);
    SetMapValue("SUV", c, tri, 0.3f, 0.6f);
    // The layer is linked to SUV in both cases; only the projection set in the loop decides
    // whether the map's values are used.
    lwhost::SetLayerParam(layer, kLWTxtVMap, &map);
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.what);
        lwhost::SetLayerParam(layer, kLWTxtProjection, &k.projection);
        CvModel model;
        CvLWBuildSendModel(&model);
        const auto faces = Faces(model);
        ASSERT_EQ(1u, faces.size());
        for (int i = 0; i < 3; ++i) {
            // The corners come back reversed, so point i is corner 2 - i, and v is flipped to 1 -
            // v. For example, b's planar v of 0.5 is sent as 0.5, and c's v of 1.0 is sent as 0.0.
            EXPECT_NEAR(k.u[i], faces[0].uvs[2 - i].first, 1e-6) << i;
            EXPECT_NEAR(1.0f - k.v[i], faces[0].uvs[2 - i].second, 1e-6) << i;
        }
    }
}

TEST_F(SendModel, CubicProjectionsUseTheDominantAxis) {
    lwhost::NewObject(objectFile_);
    lwhost::AddSurface("S");
    ASSERT_EQ(0, Activate());
    // Triangles whose normals are (1, 1, 0), (1, 1, 2), (3, 1, 1) and (1, 2, 2).
    const struct {
        double p[3][3];
        int axis;
    } kCases[] = {
        {{{0, 0, 0}, {0, 0, 1}, {1, -1, 0}}, 1},
        {{{0, 0, 0}, {-1, 1, 0}, {0, -2, 1}}, 2},
        {{{0, 0, 0}, {0, 1, -1}, {1, -1, -2}}, 0},
        {{{0, 0, 0}, {0, 1, -1}, {2, 0, -1}}, 1},
    };
    std::vector<int> polygons;
    for (const auto& k : kCases) {
        std::vector<int> points;
        for (const auto& p : k.p)
            points.push_back(lwhost::AddPoint(p[0], p[1], p[2]));
        polygons.push_back(lwhost::AddPolygon(points, "S"));
    }
    // Polygon info is only available inside an open edit; CvLWEndEdit closes it at the end of the
    // test.
    CvLWBeginEdit();
    LWMeshEditOp* edit = CvLWCurrentEdit();
    ASSERT_NE(nullptr, edit);
    for (size_t i = 0; i < polygons.size(); ++i) {
        SCOPED_TRACE(i);
        const LWPolygonInfo* info =
            edit->polyInfo(edit->state, reinterpret_cast<LWPolID>(static_cast<uintptr_t>(polygons[i])));
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(kCases[i].axis, CvLWDominantAxis(info));
    }
    CvLWEndEdit();
}

}  // namespace
