// XSI 3.x materials: their shader records, the software shader at the "surface" point and the
// realtime shaders, as an import leaves them in the engine's materials.
#include <array>
#include <set>

#include "xsi_import_fixture.h"

namespace xsitest {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;
using Links = std::vector<std::array<std::string, 3>>;

// Builds the text of one XSI_Shader template: the name, the quoted program, a 0, the parameter
// count, the connection count, then one line per parameter and one per connection. Every parameter
// is written with the type "STRING", whatever its value. For example, Shader("a", "x", {}, {{"in",
// "b", "SHADER"}}) writes the counts 0 and 1, then "in","b","SHADER".
std::string Shader(const std::string& name, const std::string& program, const Params& params, const Links& links) {
    // The counts come from the vectors, so they always match the entries written below. The
    // malformed-material cases write their counts by hand to break this.
    std::string text = "XSI_Shader " + name + " {\n\"" + program + "\";\n0;\n" + std::to_string(params.size()) + ";\n" +
                       std::to_string(links.size()) + ";\n";
    for (const auto& [key, value] : params)
        text += "\"" + key + "\",\"STRING\",\"" + value + "\";\n";
    for (const auto& link : links)
        text += "\"" + link[0] + "\",\"" + link[1] + "\",\"" + link[2] + "\";\n";
    return text + "}\n";
}

// Builds an XSI_Material with a point count of 10 and ten name/shader pairs. Only "surface" gets a
// shader name, so an empty surface leaves every point unconnected. The shader templates follow the
// pairs inside the material's braces.
std::string Material(const std::string& name, const std::string& surface, const std::string& shaders) {
    // These are the same ten point names, in the same order, that the malformed-material cases
    // spell out by hand.
    static const char* kPoints[10] = {"surface", "shadow",   "Photon", "environment",       "contour",
                                      "displacement", "bump map", "height", "RealTimeComponent", "RealTimeShader"};
    std::string text = "XSI_Material " + name + " {\n10;\n";
    for (const char* point : kPoints)
        text += std::string("\"") + point + "\",\"" + (std::string(point) == "surface" ? surface : "") + "\",\n";
    return text + shaders + "}\n";
}

// A triangle on two projections, proj_a and proj_b, using material.
std::string MeshUsing(const std::string& mesh, const std::string& material) {
    // Gives three positions and two one-coordinate UV arrays named proj_a and proj_b, which OGLT2D
    // and OGLMulti units select through tspace_id. The triangle list indexes positions only and
    // names the material.
    return "SI_Mesh " + mesh +
           " {\nSI_Shape {\n3;\n\"ORDERED\";\n3;\n\"POSITION\";\n0,0,0,\n1,0,0,\n0,1,0;\n"
           "1;\n\"TEX_COORD_UV\";\n\"proj_a\",\n0,0;\n1;\n\"TEX_COORD_UV1\";\n\"proj_b\",\n0,0;\n}\n"
           "SI_TriangleList {\n1;\n\"POSITION\",\n\"" +
           material + "\";\n0,1,2;\n}\n}\n";
}

// Prepends a header line with the 0350 version field, the same field the list-order test varies
// between 0300 and 0350.
std::string Version350(const std::string& body) { return "xsi 0350txt 0032\r\n" + body; }
// Shaders s0 to s<length - 1>, each the diffuse input of the one before, and last an image shader
// reading "end.pic".
std::string ShaderChain(int length) {
    // ShaderChain(10) gives eleven shaders: s0 to s9 are phong shaders, each linking to the next
    // through "diffuse", and s10 is the image shader. The material points its surface at s0, so
    // the image is ten links deep.
    std::string shaders;
    for (int i = 0; i < length; ++i)
        shaders += Shader("s" + std::to_string(i), "Softimage.material-phong.1", {},
                          {{"diffuse", "s" + std::to_string(i + 1), "SHADER"}});
    return shaders + Shader("s" + std::to_string(length), "Softimage.txt2d-image-explicit.1", {},
                            {{"tex", "end.pic", "IMAGE"}});
}

// Tests compare the result with nullptr to check whether a material of that name reached the
// scene.
MATERIAL3D* MaterialNamed(ox_SCENE* scene, const char* name) {
    return static_cast<MATERIAL3D*>(scene->View(ox_SCENE::kViewMaterials)->FindByName(name));
}

// Reads the image file name of one texture channel as a string. The property ids are 256 apart per
// channel, so channel 11 asks for 0x4008 + 0xB00 = 0x4B08.
std::string FileOf(MATERIAL3D* material, int channel) {
    // The buffer starts zeroed, so the result is empty if nothing is written into it.
    char file[kOxPathChars] = {};
    material->GetProperty(0x4008 + 256 * channel, file);
    return file;
}

// Turns a colour into a vector so EXPECT_EQ can compare all three parts exactly and print them on
// failure.
std::vector<float> Rgb(const ox_VECTOR& v) { return {v.x, v.y, v.z}; }

// Keeps only log lines of kind 2. The shape-animation warning in the mesh tests has this kind; the
// error lines checked at the end of an import have kind 1.
std::vector<LogLine> Warnings(const std::vector<LogLine>& log) {
    std::vector<LogLine> warnings;
    for (const LogLine& line : log)
        if (line.kind == 2)
            warnings.push_back(line);
    return warnings;
}

using XsiShaders = XsiImport;

TEST_F(XsiShaders, RealtimeShadersGiveLayersTransformsAndLightingOnceForAllMeshes) {
    ox_SCENE* scene = nullptr;
    ASSERT_EQ(Import(ReadFixture("shaders_realtime_layers.xsi"), &scene), 1);
    EXPECT_EQ(Log(), std::vector<LogLine>{});
    ox_LIST* materials = scene->View(ox_SCENE::kViewMaterials);
    // Counts the materials named "RT". A count of 1 shows that meshes sharing the material did not
    // each add a copy of it.
    int named = 0;
    for (int i = 0; i < materials->GetCount(); ++i)
        named += NameOf(static_cast<MATERIAL3D*>(materials->Get(i))) == "RT";
    EXPECT_EQ(named, 1);
    MATERIAL3D* rt = MaterialNamed(scene, "RT");
    ASSERT_NE(rt, nullptr);
    // Every mesh's first face must point at the same material object, compared by address rather
    // than by name.
    for (ox_NODE* node : NodesOfType(scene, kOxNodeMesh)) {
        auto* mesh = static_cast<ox_MESH*>(node);
        ASSERT_NE(mesh->faceMaterials, nullptr);
        EXPECT_EQ(mesh->faceMaterials[0], reinterpret_cast<uintptr_t>(rt)) << NameOf(mesh);
    }

    // Unit 1 on the first projection is the first used slot: channel 0 on UV channel 0, with the
    // scales of one transform and the offsets the additive one put on top. Unit 2 on the second
    // projection lands in channel 11 on UV channel 1. Had the second mesh converted the material
    // again, its projections in the other order would have swapped the two images.
    const ox_TEXCHANNEL& first = rt->channels[0];
    EXPECT_EQ(FileOf(rt, 0), "unit1.pic");
    EXPECT_EQ(first.texChannel, 0);
    EXPECT_FLOAT_EQ(first.amount, 1.0f);
    EXPECT_FLOAT_EQ(first.scaleU, 2.0f);
    EXPECT_FLOAT_EQ(first.scaleV, 2.0f);
    EXPECT_FLOAT_EQ(first.offsetU, 0.25f);
    EXPECT_FLOAT_EQ(first.offsetV, 0.5f);
    EXPECT_EQ(first.flags, kOxChanWrapU);  // WrapS 0 wraps u; modulation 1 keeps the map's colour
    const ox_TEXCHANNEL& second = rt->channels[11];
    EXPECT_EQ(FileOf(rt, 11), "unit2.pic");
    EXPECT_EQ(second.texChannel, 1);
    EXPECT_FLOAT_EQ(second.scaleU, 1.0f);
    EXPECT_FLOAT_EQ(second.offsetU, 0.0f);
    EXPECT_EQ(second.flags, kOxChanModulate);
    // Channel 10 stays empty: the second unit goes to channel 11, not to the next index after
    // channel 0.
    EXPECT_EQ(FileOf(rt, 10), "");

    EXPECT_FLOAT_EQ(rt->opacity, 1.0f);
    // The ambient colour is taken from the realtime shader exactly, while the diffuse colour is
    // not, because its Enable_ parameter is 0.
    EXPECT_EQ(Rgb(rt->ambient), (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_NE(Rgb(rt->diffuse), (std::vector<float>{0.9f, 0.9f, 0.9f}));  // its Enable_ is 0
    EXPECT_FLOAT_EQ(rt->specularLevel, 0.5f);
}

// One draw-kind shader with a texture: its blending decides the opacity and how much of its
// textures is kept; amounts end relative to the strongest layer.
TEST_F(XsiShaders, BlendingSetsOpacityAndLayerAmounts) {
    // Each case gives a blending parameter set, what the material is expected to hold, and the
    // expected amounts. Amounts are checked only for the channels the layer count fills.
    const struct {
        const char* what;
        Params blending;
        int layers;  // 0 none, 1 a texture unit, 2 a bump-draw texture and bump map
        float opacity;
        float amount0, amount1;
    } kCases[] = {
        {"no blending", {}, 1, 1.0f, 1.0f, 0},
        {"blending off", {{"blending", "0"}, {"srcblendingfunction", "0"}, {"dstblendingfunction", "1"}}, 1, 1.0f, 1.0f, 0},
        {"src 1 dst 0", {{"blending", "1"}, {"srcblendingfunction", "1"}, {"dstblendingfunction", "0"}}, 1, 1.0f, 1.0f, 0},
        {"src 0 dst 1 drops the textures",
         {{"blending", "1"}, {"srcblendingfunction", "0"}, {"dstblendingfunction", "1"}}, 0, 0.0f, 0, 0},
        {"src 0 dst 0", {{"blending", "1"}, {"srcblendingfunction", "0"}, {"dstblendingfunction", "0"}}, 0, 1.0f, 0, 0},
        {"halves", {{"blending", "1"}, {"srcblendingfunction", "1"}, {"dstblendingfunction", "1"}}, 1, 0.5f, 1.0f, 0},
        {"bump 0.5 beside 1.0 stays", {}, 2, 1.0f, 1.0f, 0.5f},
        {"bump 0.25 beside 0.5 doubles",
         {{"blending", "1"}, {"srcblendingfunction", "1"}, {"dstblendingfunction", "1"}}, 2, 0.5f, 1.0f, 0.5f},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        OxClearMessageLog();
        std::string shaders;
        // The bump case uses one nVBumpDraw shader, so the blending parameters go into the same
        // shader as the textures.
        if (c.layers == 2) {
            Params params = c.blending;
            // The bump scale is 50 without blending and 25 with it. In the blended case the case
            // name gives the raw amounts 0.25 for bump and 0.5 for colour; scaling by the
            // strongest layer turns them into 0.5 and 1.0, the same as the unblended case.
            params.insert(params.end(), {{"Texture_Enable", "1"}, {"Bump_Map_Enable", "1"},
                                         {"bumpscale", c.blending.empty() ? "50" : "25"}});
            shaders = Shader("bump", "Softimage.nVBumpDraw.1", params,
                             {{"Texture", "colour.pic", "IMAGE"}, {"Bump_Map", "bump.pic", "IMAGE"}});
        } else {
            // The other cases have the blending on an OGLDraw shader and one texture unit on
            // proj_a in a separate OGLT2D shader. For layers 0 the blending is expected to drop
            // that texture.
            shaders = Shader("draw", "Softimage.OGLDraw.1", c.blending, {}) +
                      Shader("unit", "Softimage.OGLT2D.1", {{"Texture_1_Enable", "1"}, {"tspace_id1", "proj_a"}},
                             {{"Texture_1", "colour.pic", "IMAGE"}});
        }
        ox_SCENE* scene = nullptr;
        // The surface point is empty, so only the realtime shaders decide the result.
        ASSERT_EQ(Import(Version350(Material("m", "", shaders) + MeshUsing("mesh", "m")), &scene), 1);
        EXPECT_EQ(Log(), std::vector<LogLine>{});
        MATERIAL3D* m = MaterialNamed(scene, "m");
        ASSERT_NE(m, nullptr);
        EXPECT_FLOAT_EQ(m->opacity, c.opacity);
        // Channel 0 holds the colour image in every case except those whose layer count is 0.
        EXPECT_EQ(FileOf(m, 0), c.layers ? "colour.pic" : "");
        if (c.layers) {
            EXPECT_FLOAT_EQ(m->channels[0].amount, c.amount0);
        }
        // Channel 1 holds the bump image only in the bump-draw cases.
        EXPECT_EQ(FileOf(m, 1), c.layers == 2 ? "bump.pic" : "");
        if (c.layers == 2) {
            EXPECT_FLOAT_EQ(m->channels[1].amount, c.amount1);
        }
    }
}

// Layers aimed at a channel already taken move to the first free spare channel from 14; once
// those are all taken, the rest are dropped with one warning.
TEST_F(XsiShaders, LayersOnATakenChannelMoveToSpareChannels) {
    // Texture 1 sits on proj_a and texture 2 on proj_b, so they take channel 0 and channel 11, as
    // in the realtime fixture.
    const std::string multi =
        Shader("multi", "Softimage.OGLMulti.1",
               {{"Texture_1_Enable", "1"}, {"tspace_id1", "proj_a"}, {"Texture_2_Enable", "1"}, {"tspace_id2", "proj_b"}},
               {{"Texture_1", "one.pic", "IMAGE"}, {"Texture_2", "two.pic", "IMAGE"}});
    const std::string draw = Shader("draw", "Softimage.OGLDraw.1", {}, {});
    {
        SCOPED_TRACE("a cube face on the second slot's channel");
        const std::string cube =
            Shader("cube", "Softimage.nVCubic.1", {{"Enable1", "1"}}, {{"Texture_back1", "back.pic", "IMAGE"}});
        ox_SCENE* scene = nullptr;
        ASSERT_EQ(Import(Version350(Material("m", "", draw + multi + cube) + MeshUsing("mesh", "m")), &scene), 1);
        EXPECT_EQ(Log(), std::vector<LogLine>{});
        MATERIAL3D* m = MaterialNamed(scene, "m");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(FileOf(m, 0), "one.pic");
        EXPECT_EQ(FileOf(m, 11), "two.pic");
        // Channel 14 is the first spare channel, so the displaced face lands there.
        EXPECT_EQ(FileOf(m, 14), "back.pic");
    }
    {
        SCOPED_TRACE("four cube units of six faces");
        Params units;
        Links faces;
        // Builds four enabled cube units of six faces each: 24 image connections, such as
        // "Texture_top3" linked to "top3.pic".
        for (int unit = 1; unit <= 4; ++unit) {
            units.push_back({"Enable" + std::to_string(unit), "1"});
            for (const char* face : {"front", "back", "left", "right", "top", "bottom"})
                faces.push_back({std::string("Texture_") + face + std::to_string(unit),
                                 face + std::to_string(unit) + ".pic", "IMAGE"});
        }
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        ASSERT_EQ(Import(Version350(Material("m", "", Shader("cube", "Softimage.nVCubic.1", units, faces)) +
                                    MeshUsing("mesh", "m")),
                         &scene),
                  1);
        // Channels 10 to 25 hold sixteen of the 24 faces; the other eight are dropped.
        EXPECT_EQ(Warnings(Log()).size(), 1u);
        MATERIAL3D* m = MaterialNamed(scene, "m");
        ASSERT_NE(m, nullptr);
        std::set<std::string> placed;
        // Every channel from 10 up to the last one must hold an image. The existing comment counts
        // them as sixteen.
        for (int channel = 10; channel < MATERIAL3D::kChannels; ++channel) {
            EXPECT_NE(FileOf(m, channel), "") << channel;
            placed.insert(FileOf(m, channel));
        }
        // Sixteen distinct names show that no face was written to two channels.
        EXPECT_EQ(placed.size(), 16u);
        // Cube faces fill only channels 10 and up, so channel 0 stays empty.
        EXPECT_EQ(FileOf(m, 0), "");
    }
}

TEST_F(XsiShaders, SoftwareShadersSetColoursAndImagesAndLibrariesCountEveryEntry) {
    ox_SCENE* scene = nullptr;
    ASSERT_EQ(Import(ReadFixture("shaders_software.xsi"), &scene), 1);
    // Nothing is logged at all, so no software shader in the fixture produced a warning or an
    // error.
    EXPECT_EQ(Log(), std::vector<LogLine>{});
    // All six library entries were taken, so the null after the library was read.
    ASSERT_EQ(NodesOfType(scene, kOxNodeDummy).size(), 1u);
    EXPECT_NE(MaterialNamed(scene, "plain"), nullptr);

    // The ambient colour wins over the ambient connection, which is then not followed.
    MATERIAL3D* amb = MaterialNamed(scene, "amb");
    ASSERT_NE(amb, nullptr);
    EXPECT_EQ(Rgb(amb->ambient), (std::vector<float>{0.1f, 0.2f, 0.3f}));
    // No image reaches channel 6, because the ambient connection is skipped once a colour is
    // present.
    EXPECT_EQ(FileOf(amb, 6), "");

    // Images through an image shader, directly and through a second image shader; the
    // reflectivity colour is the specular colour.
    MATERIAL3D* tex = MaterialNamed(scene, "tex");
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(FileOf(tex, 0), "diffuse.pic");
    EXPECT_EQ(FileOf(tex, 1), "bump.pic");
    // Channel 5 stays empty even though the material has images in channels 0 and 1.
    EXPECT_EQ(FileOf(tex, 5), "");
    EXPECT_EQ(Rgb(tex->specular), (std::vector<float>{0.4f, 0.5f, 0.6f}));

    // The diffuse colour under its three names, in that order of preference.
    const struct {
        const char* material;
        std::vector<float> diffuse;
    } kDiffuse[] = {{"diff", {0.7f, 0, 0}}, {"col", {0, 0.7f, 0}}, {"dcol", {0, 0, 0.7f}}};
    for (const auto& c : kDiffuse) {
        SCOPED_TRACE(c.material);
        MATERIAL3D* m = MaterialNamed(scene, c.material);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(Rgb(m->diffuse), c.diffuse);
        // A diffuse colour found by name brings no image into channel 0.
        EXPECT_EQ(FileOf(m, 0), "");
    }
}

TEST_F(XsiShaders, CyclesAndDeepChainsEndTheSearchWithOneWarning) {
    {
        SCOPED_TRACE("a cycle");
        ox_SCENE* scene = nullptr;
        ASSERT_EQ(Import(ReadFixture("shaders_cycle.xsi"), &scene), 1);
        EXPECT_EQ(Warnings(Log()).size(), 1u);
        // The null after the material is still read, so the warning ends only the shader search,
        // not the import.
        EXPECT_EQ(NodesOfType(scene, kOxNodeDummy).size(), 1u);
        MATERIAL3D* loop = MaterialNamed(scene, "loop");
        ASSERT_NE(loop, nullptr);
        // The cycle yields no image in channel 0.
        EXPECT_EQ(FileOf(loop, 0), "");
    }
    {
        SCOPED_TRACE("a chain of 1,000 shaders, each the diffuse input of the one before");
        // 1,000 links is too deep for the search, so end.pic is never reached and channel 0 stays
        // empty.
        const std::string shaders = ShaderChain(1000);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        // The trailing "SI_Null after" shows that reading goes on after the search gives up.
        ASSERT_EQ(Import(Version350(Material("m", "s0", shaders) + MeshUsing("mesh", "m") + "SI_Null after {\n}\n"),
                         &scene),
                  1);
        EXPECT_EQ(Warnings(Log()).size(), 1u);
        EXPECT_EQ(NodesOfType(scene, kOxNodeDummy).size(), 1u);
        MATERIAL3D* m = MaterialNamed(scene, "m");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(FileOf(m, 0), "");
    }
    {
        SCOPED_TRACE("a short chain reaches its image");
        // Eleven shaders, ten links deep, are within reach: the image is found and nothing is
        // logged.
        const std::string shaders = ShaderChain(10);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        ASSERT_EQ(Import(Version350(Material("m", "s0", shaders) + MeshUsing("mesh", "m")), &scene), 1);
        EXPECT_EQ(Log(), std::vector<LogLine>{});
        EXPECT_EQ(FileOf(MaterialNamed(scene, "m"), 0), "end.pic");
    }
}

// Lookups on a material record of the reader's own, read from a file.
TEST_F(XsiShaders, RecordLookupsFindShadersColoursAndImages) {
    // The reader is used directly here rather than through Import, so the api is set for it and
    // cleared again at the end of the test.
    XsiSetApi(api_, nullptr);
    // A 5000-character parameter name checks that names are stored at full length, not cut to some
    // buffer size.
    const std::string longName(5000, 'n');
    // The record gets four shaders: "colours" at index 0, "image" at 1, and "a" and "b" at 2 and
    // 3, which connect to each other. The colour parameters cover a full and enabled colour, names
    // of 12 and 11 characters, a colour missing its blue part, and a colour whose Enable_ is 0.
    const std::string text = Version350(Material(
        "m", "",
        Shader("colours", "Softimage.OGLShade.1",
               {{"ambient.red", "0.25"},
                {"ambient.green", "0.5"},
                {"ambient.blue", "1"},
                {"Enable_ambient", "1"},
                {"twelve_chars.red", "1"},
                {"twelve_chars.green", "1"},
                {"twelve_chars.blue", "1"},
                {"eleven_char.red", "1"},
                {"eleven_char.green", "1"},
                {"eleven_char.blue", "1"},
                {"half.red", "1"},
                {"half.green", "1"},
                {"Enable_off", "0"},
                {"off.red", "1"},
                {"off.green", "1"},
                {"off.blue", "1"},
                {longName, "kept"}},
               {}) +
            Shader("image", "Softimage.txt2d-image-explicit.1", {}, {{"tex", "a.pic", "IMAGE"}}) +
            Shader("a", "x", {}, {{"in", "b", "SHADER"}}) + Shader("b", "y", {}, {{"in", "a", "SHADER"}})));
    ox_IOSTREAM* in = OpenWritten("record.xsi", text);
    ASSERT_NE(in, nullptr);
    ox_SCENE* scene = NewScene();
    {
        // The reader lives in its own scope so it is destroyed before the stream it reads is
        // released below.
        TXSIReader reader(scene, in);
        ASSERT_EQ(reader.Read(), 1);
        ASSERT_EQ(reader.XsiMaterials().size(), 1u);
        const XsiMaterialRecord& record = *reader.XsiMaterials()[0];
        ASSERT_EQ(record.shaders.size(), 4u);
        // The lookup gives the shader's index by exact, case-sensitive name, so "Image" finds
        // nothing and returns -1.
        EXPECT_EQ(TXSIReader::FindShader(record, "image"), 1);
        EXPECT_EQ(TXSIReader::FindShader(record, "Image"), -1);
        EXPECT_EQ(record.shaders[0].parameterNames.back().GetLength(), 5000);
        EXPECT_STREQ(record.shaders[0].parameterNames.back().c_str(), longName.c_str());

        const struct {
            int shader;
            const char* name;
            int found, enabledFound;
        } kColours[] = {
            {0, "ambient", 1, 1},      {0, "eleven_char", 1, 0}, {0, "twelve_chars", 0, 0}, {0, "half", 0, 0},
            {0, "off", 1, 0},          {0, "", 0, 0},            {1, "ambient", 0, 0},      {-1, "ambient", 0, 0},
            {4, "ambient", 0, 0},
        };
        for (const auto& c : kColours) {
            SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.shader));
            // The buffer starts fresh for each case, so one case's result cannot carry into the
            // next.
            float rgb[3] = {};
            EXPECT_EQ(TXSIReader::GetColor(record, c.shader, rgb, c.name), c.found);
            EXPECT_EQ(TXSIReader::GetEnabledColor(record, c.shader, rgb, c.name), c.enabledFound);
        }
        float rgb[3] = {};
        ASSERT_EQ(TXSIReader::GetColor(record, 0, rgb, "ambient"), 1);
        EXPECT_EQ(std::vector<float>(rgb, rgb + 3), (std::vector<float>{0.25f, 0.5f, 1.0f}));

        TXsiString image;
        // Shader 1 is the image shader, so its own connection gives a.pic.
        EXPECT_EQ(reader.FindImage(record, 1, &image), 1);
        EXPECT_STREQ(image.c_str(), "a.pic");
        EXPECT_EQ(reader.FindImage(record, 2, &image), 0);  // a and b name each other
        // Index 7 is past the four shaders and finds nothing.
        EXPECT_EQ(reader.FindImage(record, 7, &image), 0);
    }
    in->Release();
    XsiSetApi(nullptr, nullptr);
}

// Materials cut short or with counts the file cannot hold fail the import; the material made
// for the entry stays in the scene and nothing read for it leaks.
TEST_F(XsiShaders, MalformedMaterialsFailTheImport) {
    // The ten point pairs written by hand, with the surface point naming "s". The malformed bodies
    // then place their shaders after it.
    const std::string points = "10;\n" + std::string(R"("surface","s","shadow","","Photon","","environment","",)") +
                               R"("contour","","displacement","","bump map","","height","","RealTimeComponent","",)" +
                               R"("RealTimeShader","",)";
    // Each body breaks one thing. "nine points" declares 10 points but closes after nine pairs.
    // The count cases declare a billion parameters or -1 connections. The last two cases stop
    // mid-parameter or before the material's closing brace.
    const struct {
        const char* what;
        std::string body;
        const char* message;
    } kCases[] = {
        {"no name", "XSI_Material", nullptr},
        {"no brace", "XSI_Material m", nullptr},
        {"nine points", "XSI_Material m {\n10;\n" + std::string(R"("a","b","c","d","e","f","g","h","i","j",)") +
                            R"("k","l","m","n","o","p","q","r", })",
         nullptr},
        {"shader without brace", "XSI_Material m {\n" + points + "XSI_Shader s \"x\"; }", nullptr},
        {"parameter count beyond the file",
         "XSI_Material m {\n" + points + "XSI_Shader s {\n\"x\";\n0;\n1000000000;\n0;\n}\n}\n",
         "ReadXSIShader: count does not fit the file"},
        {"negative connection count", "XSI_Material m {\n" + points + "XSI_Shader s {\n\"x\";\n0;\n0;\n-1;\n}\n}\n",
         "ReadXSIShader: count does not fit the file"},
        {"data ends in a parameter",
         "XSI_Material m {\n" + points + "XSI_Shader s {\n\"x\";\n0;\n2;\n0;\n\"a\",\"FLOAT\",\"1\";\n\"b\",", nullptr},
        {"data ends before the material's brace", "XSI_Material m {\n" + points + Shader("s", "x", {{"a", "1"}}, {}),
         nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        EXPECT_EQ(Import(Version350(c.body), &scene), 0);
        const std::vector<LogLine> log = Log();
        // Every failure ends the same way: the "Read Error (see next line)" line, a line that is
        // not checked, then the kReadInPart line last.
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[log.size() - 3].text, "Read Error (see next line)");
        EXPECT_EQ(log.back(), (LogLine{1, kReadInPart}));
        // Only the two count cases check their first log line; the other cases are matched on the
        // common ending alone.
        if (c.message) {
            EXPECT_EQ(log.front(), (LogLine{1, c.message}));
        }
        if (std::string(c.what) != "no name") {
            EXPECT_NE(MaterialNamed(scene, "m"), nullptr);
        }
    }
}

}  // namespace
}  // namespace xsitest
