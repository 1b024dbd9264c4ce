// The LightWave round trip with Talon in the Modeler stand-in and the paint-application stand-in:
// send, paint and move the UVs there, take the painted picture and then the UVs back.
#include "talon_fixture.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Each record is read as three corners of five floats: x, y, z and then the two UV components at
// offsets 3 and 4, which the checks below compare with the vertex map values; a triangle's point i
// sits at corner 2 - i.
struct CorRecord {
    float v[15];
};

// Returns an empty list unless the file has at least 8 bytes and starts with "CORR". The count at
// bytes 4 to 7 is copied in host byte order. Reading stops at that count or when a whole 60-byte
// record no longer fits. For example, a 128-byte file claiming 3 records yields 2, because 8 + 3 *
// 60 = 188 > 128.
std::vector<CorRecord> ReadCor(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<CorRecord> out;
    if (bytes.size() < 8 || bytes.compare(0, 4, "CORR") != 0)
        return out;
    uint32_t n;
    std::memcpy(&n, bytes.data() + 4, 4);
    for (uint32_t i = 0; i < n && 8 + (i + 1) * 60 <= bytes.size(); ++i) {
        CorRecord r;
        std::memcpy(r.v, bytes.data() + 8 + i * 60, 60);
        out.push_back(r);
    }
    return out;
}

using TalonRoundTrip = TalonTest;

TEST_F(TalonRoundTrip, PaintedPictureAndMovedUVsComeBack) {
    ASSERT_TRUE(StartPaintApp());
    Load();
    lwhost::NewObject(objectFile_);
    // Both surfaces get a BaseColor layer of size 4 on each axis, so the UV check at the end shows
    // the projection switched away from what was set here.
    for (const char* s : {"Red", "Wood"}) {
        lwhost::AddSurface(s);
        const uintptr_t layer = lwhost::AddTextureLayer(s, "BaseColor");
        const double size[3] = {4, 4, 4};
        lwhost::SetLayerParam(layer, kLWTxtSize, size);
    }
    // The fifth point is off the z = 0 plane, so the Wood triangle is not flat with the others.
    const double points[5][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 2, 0.5}};
    std::vector<int> p;
    for (const auto& q : points)
        p.push_back(lwhost::AddPoint(q[0], q[1], q[2]));
    struct Tri {
        std::vector<int> points;
        const char* surface;
        int id;
    };
    // Ids start at 0 and are replaced by what AddPolygon returns; the triangles are later matched
    // and looked up by these ids.
    std::vector<Tri> tris = {{{p[0], p[1], p[2]}, "Red", 0}, {{p[0], p[2], p[3]}, "Red", 0},
                             {{p[3], p[2], p[4]}, "Wood", 0}};
    for (Tri& t : tris)
        t.id = lwhost::AddPolygon(t.points, t.surface);
    ASSERT_EQ(0, lwhost::Activate("CommandSequence", "Tessara"));

    // Send.
    ASSERT_EQ(1, lwhost::PressButton(Text("LW_TSRA_PaintLabel")));
    const std::string loaded = app_.Expect("lw-load");
    EXPECT_EQ(0u, loaded.find("lw-load 1268542540 lightwave.tsr parts 1 triangles 3 ")) << loaded;
    EXPECT_NE(std::string::npos, loaded.find("materials 2")) << loaded;

    // Paint and move the UVs in the application, then take the picture back.
    ASSERT_TRUE(app_.Command("lw-move-uvs 0.25 0"));
    ASSERT_TRUE(app_.Command("lw-paint 0 0"));
    ASSERT_EQ(1, lwhost::PressButton(Text("LW_TSRA_TextureRetrieveLabel")));
    EXPECT_FALSE(app_.Expect("lw-saved").empty());
    // The match position plus 10 skips the 8-character "m=0 c=0 " prefix and the two characters
    // after it. The rest of that line, cut at the first CR or LF, is the painted file's path.
    const std::string list = Read(temp_ + "/lightwave.tsrpaths");
    const size_t line = list.find("m=0 c=0 ");
    ASSERT_NE(std::string::npos, line) << list;
    std::string painted = list.substr(line + 10);
    painted = painted.substr(0, painted.find_first_of("\r\n"));
    // The host's global function hands out the image list service, which names the file behind
    // Red's BaseColor image.
    auto global = reinterpret_cast<LWGlobalFunc>(lwhost::GlobalFunction());
    const auto* images = static_cast<const LWImageListFuncs*>(global("LW Image List 3", 0));
    void* image = nullptr;
    lwhost::LayerParam(lwhost::TextureLayers("Red", "BaseColor")[0], kLWTxtImage, &image);
    ASSERT_NE(nullptr, image);
    EXPECT_STREQ(painted.c_str(), images->filename(image, 0)) << "the painted file is Red's picture";
    // Only a "load" event for exactly the painted path with a nonzero size counts, so a reference
    // to the name without the file being read fails.
    bool loadedFromFile = false;
    for (const auto& e : lwhost::ImageEvents())
        loadedFromFile = loadedFromFile || (e.what == "load" && e.path == painted && e.size > 0);
    EXPECT_TRUE(loadedFromFile);

    // The UVs.
    ASSERT_EQ(1, lwhost::PressButton(Text("LW_TSRA_UVRetrieveLabel")));
    // Retrieving the UVs makes one vertex map per surface, named after the surface with "UV"
    // appended.
    EXPECT_EQ((std::vector<std::string>{"RedUV", "WoodUV"}), lwhost::VMapNames());
    const auto records = ReadCor(temp_ + "/lightwave.cor");
    ASSERT_EQ(3u, records.size());
    // Each triangle is matched to the record whose corners, in reverse point order, equal its
    // points with y negated. The UVs stored for each point on that polygon must then equal the
    // record's values exactly.
    for (const Tri& t : tris) {
        SCOPED_TRACE(t.id);
        // The record whose corners C, B, A are the triangle's points at (x, -y, z).
        const CorRecord* match = nullptr;
        for (const CorRecord& r : records) {
            bool same = true;
            for (int i = 0; i < 3; ++i) {
                // Maps the point id back to its index in p to get the coordinates it was created
                // with.
                const double* q = points[std::find(p.begin(), p.end(), t.points[static_cast<size_t>(i)]) - p.begin()];
                const float* corner = r.v + (2 - i) * 5;
                same = same && corner[0] == static_cast<float>(q[0]) && corner[1] == static_cast<float>(-q[1]) &&
                       corner[2] == static_cast<float>(q[2]);
            }
            if (same)
                match = &r;
        }
        ASSERT_NE(nullptr, match);
        const std::string map = std::string(t.surface) + "UV";
        for (int i = 0; i < 3; ++i) {
            float uv[2];
            ASSERT_EQ(1, lwhost::VMapValue(map, t.points[static_cast<size_t>(i)], t.id, uv));
            EXPECT_EQ(match->v[(2 - i) * 5 + 3], uv[0]);
            EXPECT_EQ(match->v[(2 - i) * 5 + 4], uv[1]);
        }
    }
    // After the UV retrieval, each surface's layer must use UV projection on the map named for
    // that surface.
    const auto* objects = static_cast<const LWSceneObjectFuncs*>(global("Scene Objects 4", 0));
    for (const char* s : {"Red", "Wood"}) {
        SCOPED_TRACE(s);
        const uintptr_t layer = lwhost::TextureLayers(s, "BaseColor")[0];
        int projection = -1;
        void* map = nullptr;
        lwhost::LayerParam(layer, kLWTxtProjection, &projection);
        lwhost::LayerParam(layer, kLWTxtVMap, &map);
        EXPECT_EQ(kLWProjUV, projection);
        ASSERT_NE(nullptr, map);
        EXPECT_EQ(std::string(s) + "UV", objects->vmapNameOf(map));
    }
}

}  // namespace
