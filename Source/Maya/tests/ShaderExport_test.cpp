// Surface shaders as shader graphs, and the per-export shader lookup of shading groups.
#include "CvMayaShaderExporter.h"
#include "CvMayaShaderLookup.h"

#include "CvScene.h"
#include "SceneCV3.h"
#include "Shader.h"
#include "UIString.h"
#include "hostile_name.h"
#include "maya/MFnDependencyNode.h"
#include "maya/MPlug.h"
#include "maya_fixture.h"
#include "printable.h"

#include <set>

namespace {

// Every channel starts at -1, so a colour that was never read cannot equal any expected colour;
// the defaulted == compares all four channels.
struct Rgba {
    double r = -1, g = -1, b = -1, a = -1;
    bool operator==(const Rgba&) const = default;
};

// GetColor must return 1; when it does not, the failure names the attribute, and the untouched -1
// channels make the caller's comparison fail too.
Rgba ColorOf(const ShaderNode* node, const char* name) {
    Rgba c;
    EXPECT_EQ(1, node->GetColor(name, &c.r, &c.g, &c.b, &c.a)) << name;
    return c;
}

// GetString's result is not checked here, so a missing attribute is caught only by the caller's
// comparison with the expected text.
std::string StringOf(const ShaderNode* node, const char* name) {
    CvString s;
    node->GetString(name, s);
    return s.Text();
}

std::string PathOf(const ShaderNode* node, const char* name) {
    UIString s;
    node->GetUIString(name, s);
    // A null text becomes an empty string, so an absent path compares unequal to any expected path
    // instead of building a std::string from null.
    return s.Text() ? s.Text() : "";
}

int IntOf(const ShaderNode* node, const char* name) {
    int v = -1;
    EXPECT_EQ(1, node->GetInt(name, &v)) << name;
    return v;
}

// The image node an attribute links to, checked to be a reference named "OutColor".
const ShaderNode* LinkOf(const ShaderNode* root, const char* name) {
    const ShaderValue* v = root->FindValue(name);
    // An absent attribute and one holding a plain value both give null, so tests that expect no
    // link pass in either case.
    if (!v || v->GetType() != kShaderNodeRef)
        return nullptr;
    CvString reference;
    // GetNodeRef fills reference with the output the link reads from; the node is returned even
    // when that name differs, and only the expectation records it.
    ShaderNode* node = v->GetNodeRef(&reference);
    EXPECT_STREQ("OutColor", reference.Text());
    return node;
}

std::vector<std::string> AttributeNames(const ShaderNode* node) {
    std::vector<std::string> names;
    for (int i = 0; i < node->GetCount(); ++i) {
        CvString n;
        node->GetNameAt(i, n);
        names.push_back(n.Text());
    }
    return names;
}

// Each Export replaces shader_, so a root returned by one call must not be used after the next
// call.
class ShaderExport : public MayaAdapterTest {
protected:
    // Exports the named surface shader into shader_ for the object.
    ShaderNode* Export(const char* node, const char* object = "woodBox") {
        shader_ = std::make_unique<Shader>(node);
        CvMayaShaderExporter exporter;
        // ExportShaderType must return 1; the object name defaults to the box that the
        // wood_box.mel tests look up.
        EXPECT_EQ(1, exporter.ExportShaderType(NodeNamed(node), shader_.get(), object));
        return shader_->GetRootNode();
    }
    std::unique_ptr<Shader> shader_;
};

// The root, the two image nodes it links for colour and bump, and no others make the shader's
// three nodes.
TEST_F(ShaderExport, BlinnWithColourAndBumpTextures) {
    SourceFixture("wood_box.mel");
    const ShaderNode* root = Export("wood");
    EXPECT_EQ("BRDF", StringOf(root, "BaseType"));
    EXPECT_EQ("Blinn", StringOf(root, "Specialization"));
    EXPECT_EQ("wood", StringOf(root, "MayaName"));
    UIString name;
    ASSERT_EQ(1, root->GetUIText("Name", name));
    EXPECT_STREQ("wood", name.Text());
    // Opacity is the graph name of Maya's transparency attribute, as the name table maps it, while
    // diffuse has no graph name and so is not stored at all.
    EXPECT_EQ((Rgba{0.75, 0.5, 0.0, 0.0}), ColorOf(root, "Opacity"));
    EXPECT_EQ(nullptr, root->FindValue("diffuse"));
    EXPECT_EQ(nullptr, root->FindValue("ShadingSwitch"));

    const ShaderNode* color = LinkOf(root, "DiffuseColor");
    ASSERT_NE(nullptr, color);
    EXPECT_EQ("Image", StringOf(color, "BaseType"));
    EXPECT_EQ("woodColor", StringOf(color, "MayaName"));
    // Unlike the absolute paths of the next test, this texture's path comes out prefixed with
    // SourceImages().
    EXPECT_EQ(SourceImages() + "/maps/wood.tga", PathOf(color, "FileName"));
    const ShaderNode* bump = LinkOf(root, "Bump");
    ASSERT_NE(nullptr, bump);
    EXPECT_EQ(SourceImages() + "/maps/wood_bump.tga", PathOf(bump, "FileName"));
    EXPECT_EQ(3, shader_->GetNodeCount());
}

TEST_F(ShaderExport, AbsoluteTexturePathsStayAsTheyAre) {
    SourceFixture("wood_box.mel");
    // A root-relative path and a drive-letter path both count as absolute and must come back byte
    // for byte.
    for (const char* path : {"/maps/wood.tga", "C:/maps/wood.tga"}) {
        SCOPED_TRACE(path);
        Mel(std::string("setAttr -type \"string\" woodColor.fileTextureName \"") + path + "\"");
        const ShaderNode* color = LinkOf(Export("wood"), "DiffuseColor");
        ASSERT_NE(nullptr, color);
        EXPECT_EQ(path, PathOf(color, "FileName"));
    }
}

// A received material sets its file texture's path as the peer wrote it. Too long to send back,
// it is named in the next export's warning, escaped: one line, nothing for the terminal to act on.
TEST_F(ShaderExport, ATexturePathTooLongToSendIsShownEscaped) {
    SourceFixture("wood_box.mel");
    // base alone is kCv3MaxNameChars + 2 characters, so every path built on it is over that limit
    // whatever hostile name follows.
    const std::string base = "/" + std::string(kCv3MaxNameChars, 'p') + "/";
    for (const HostileName& h : kHostileNames) {
        SCOPED_TRACE(h.what);
        // The path is set through the plug rather than a MEL command, so its raw bytes reach the
        // attribute without MEL quoting.
        MPlug file = MFnDependencyNode(NodeNamed("woodColor")).findPlug("fileTextureName");
        ASSERT_TRUE(file.setValue(MString((base + h.name).c_str())));
        testing::internal::CaptureStderr();
        const ShaderNode* root = Export("wood");
        const std::string err = testing::internal::GetCapturedStderr();
        // The texture whose path cannot be sent is dropped, leaving DiffuseColor without a link.
        EXPECT_EQ(nullptr, LinkOf(root, "DiffuseColor"));
        // The warning must quote the path as printable::Line renders it with escaped quotes, not
        // as raw bytes.
        EXPECT_NE(std::string::npos,
                  err.find("the shader \"wood\" uses the texture \"" +
                           printable::Line(base + h.name, printable::Quotes::kEscaped) + "\", whose path has "))
            << err;
        EXPECT_EQ("", ForgedLineIn(err));
    }
}

TEST_F(ShaderExport, LambertGivesItsListOnlyWithTypedValues) {
    Mel("setAttr -type double3 lambert1.color 0.25 0.5 1");
    const ShaderNode* root = Export("lambert1");
    std::vector<std::string> names = AttributeNames(root);
    // The first five names are header fields; the slice from index 5 holds Lambert's own values in
    // export order.
    std::vector<std::string> values(names.begin() + 5, names.end());
    EXPECT_EQ((std::vector<std::string>{"Magic", "BaseType", "Specialization", "Name", "MayaName"}),
              std::vector<std::string>(names.begin(), names.begin() + 5));
    EXPECT_EQ((std::vector<std::string>{"RefractionLimit", "RefractiveIndex", "MediumRefractiveIndex", "Refractions",
                                        "DiffuseColor", "Opacity", "AmbientColor", "Incandescence", "Translucence",
                                        "GlowIntensity", "MatteOpacity", "HideSource"}),
              values);
    EXPECT_EQ(kShaderInt, root->FindValue("RefractionLimit")->GetType());
    EXPECT_EQ(kShaderInt, root->FindValue("Refractions")->GetType());
    EXPECT_EQ(kShaderInt, root->FindValue("HideSource")->GetType());
    EXPECT_EQ(kShaderDouble, root->FindValue("RefractiveIndex")->GetType());
    EXPECT_EQ(kShaderDouble, root->FindValue("Translucence")->GetType());
    // The double3 colour has three channels; the fourth comes back as 1.0.
    EXPECT_EQ((Rgba{0.25, 0.5, 1.0, 1.0}), ColorOf(root, "DiffuseColor"));
}

TEST_F(ShaderExport, ReflectingKindsAddTheirLists) {
    Mel("shadingNode -asShader phong -n shiny");
    Mel("shadingNode -asShader anisotropic -n brushed");
    // This 1 is what the brushed check after the loop reads back as an int.
    Mel("setAttr brushed.anisotropicReflectivity 1");
    Mel("shadingNode -asShader phongE -n soft");
    const struct {
        const char* node;
        const char* specialization;
        std::vector<const char*> present;
    } kCases[] = {
        {"shiny", "Phong", {"ReflectionLimit", "SpecularColor", "Reflectivity", "ReflectedColor", "ReflectionSpecularity", "CosinePower"}},
        {"brushed", "Anisotropic", {"Reflectivity", "SpreadX", "SpreadY", "Roughness", "Angle", "FresnelRefractiveIndex", "AnisotropicReflectivity"}},
        {"soft", "PhongE", {"Reflectivity", "Roughness", "HighlightSize", "Whiteness"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.node);
        const ShaderNode* root = Export(c.node);
        EXPECT_EQ(c.specialization, StringOf(root, "Specialization"));
        EXPECT_EQ(c.node, StringOf(root, "MayaName"));
        for (const char* name : c.present)
            EXPECT_NE(nullptr, root->FindValue(name)) << name;
        // None of the three kinds gives Eccentricity.
        EXPECT_EQ(nullptr, root->FindValue("Eccentricity"));
    }
    const ShaderNode* brushed = Export("brushed");
    EXPECT_EQ(1, IntOf(brushed, "AnisotropicReflectivity"));
    EXPECT_EQ(kShaderColor, Export("soft")->FindValue("Whiteness")->GetType());
}

TEST_F(ShaderExport, ConnectedAttributesBecomeLinksAndFeedingOnlyStoresNothing) {
    SourceFixture("wood_box.mel");
    // Although outAlpha is the plug connected, LinkOf still expects the reference to name
    // OutColor.
    Mel("connectAttr woodColor.outAlpha wood.reflectivity");
    Mel("shadingNode -asUtility place2dTexture -n fed");
    Mel("connectAttr wood.glowIntensity fed.rotateFrame");  // glowIntensity only feeds another node
    const ShaderNode* root = Export("wood");
    ASSERT_NE(nullptr, LinkOf(root, "Reflectivity"));
    // An attribute that is only the source of a connection is neither linked nor stored as a
    // value.
    EXPECT_EQ(nullptr, root->FindValue("GlowIntensity"));
}

TEST_F(ShaderExport, RefusedKindsPrintTheirLines) {
    Mel("shadingNode -asShader layeredShader -n layers");
    Mel("shadingNode -asTexture layeredTexture -n stack");
    Mel("connectAttr stack.outColor lambert1.color");
    testing::internal::CaptureStdout();
    const ShaderNode* layered = Export("layers");
    EXPECT_EQ(2, layered->GetCount());  // the root's own Magic and BaseType only
    const ShaderNode* lambert = Export("lambert1");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("This shader is a LayeredShader. Sorry we don't support these yet.\n"));
    EXPECT_NE(std::string::npos, out.find("Found a layered texture. Sorry these are not supported yet\n"));
    // With a layered texture on color, DiffuseColor is dropped rather than stored as a plain
    // colour.
    EXPECT_EQ(nullptr, lambert->FindValue("DiffuseColor"));
}

TEST_F(ShaderExport, UnconnectedBumpValueIsAGrey) {
    Mel("shadingNode -asUtility bump2d -n plainBump");
    Mel("setAttr plainBump.bumpValue 0.5");
    Mel("connectAttr plainBump.outNormal lambert1.normalCamera");
    // An unconnected bumpValue of 0.5 becomes a grey with 0.5 in r, g and b and an alpha of 1.
    EXPECT_EQ((Rgba{0.5, 0.5, 0.5, 1.0}), ColorOf(Export("lambert1"), "Bump"));
}

TEST(MayaAttributeNames, BothDirectionsOfTheTable) {
    int pairs = 0;
    // The table ends at the entry whose graphName is "LastAttribute"; each pair before it must map
    // both ways, Maya name to graph name and back.
    for (const CvMayaAttributeName* p = CvMayaAttributeNameTable; std::string(p->graphName) != "LastAttribute"; ++p) {
        ++pairs;
        EXPECT_STREQ(p->graphName, CvMayaGraphAttributeName(p->mayaName).Text());
        EXPECT_STREQ(p->mayaName, CvMayaMayaAttributeName(p->graphName).Text());
    }
    EXPECT_EQ(31, pairs);
    EXPECT_TRUE(CvMayaGraphAttributeName("diffuse").IsEmpty());
    EXPECT_STREQ("Opacity", CvMayaGraphAttributeName("transparency").Text());
}

// ---- shader lookup --------------------------------------------------------------------------

class ShaderLookup : public MayaAdapterTest {
protected:
    // Counts only the non-null entries of the scene's shader list, so a test can tell how many
    // shaders its lookups added.
    int SceneShaders() {
        int n = 0;
        for (int i = 0; i < scene_.GetShaderList().Count(); ++i)
            n += scene_.GetShaderList()[i] != nullptr;
        return n;
    }
    CvScene scene_;
};

TEST_F(ShaderLookup, OneShaderPerShadingGroupAndNoneWithoutSurfaceShader) {
    SourceFixture("wood_box.mel");
    Mel("polyCube -n cubeB");
    Mel("sets -e -forceElement woodSG cubeB");
    MObject group = NodeNamed("woodSG");
    // The first lookup exports the group's surface shader into scene_; another object in the same
    // group gets the same Shader pointer, and the scene still holds one.
    Shader* a = CvMayaExportShader(&scene_, group, "woodBox");
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, CvMayaExportShader(&scene_, group, "cubeB"));
    EXPECT_EQ(1, SceneShaders());
    EXPECT_EQ("wood", StringOf(a->GetRootNode(), "MayaName"));

    Mel("sets -renderable true -noSurfaceShader true -empty -name bareSG");
    // A group with no surface shader gives null and adds nothing to the scene.
    EXPECT_EQ(nullptr, CvMayaExportShader(&scene_, NodeNamed("bareSG"), "woodBox"));
    EXPECT_EQ(1, SceneShaders());
}

TEST_F(ShaderLookup, ShadingSwitchGivesOneShaderPerObject) {
    Mel("shadingNode -asShader blinn -n wood");
    Mel("sets -renderable true -noSurfaceShader true -empty -name woodSG");
    Mel("connectAttr -f wood.outColor woodSG.surfaceShader");
    for (const char* cube : {"cubeA", "cubeB", "cubeC"}) {
        Mel(std::string("polyCube -n ") + cube);
        Mel(std::string("sets -e -forceElement woodSG ") + cube);
    }
    // shadingSwitchHookUp returns the switch node's name, which each image node must carry as
    // SwitchName.
    std::string sw = Mel("shadingSwitchHookUp wood color");
    for (const char* tex : {"texA", "texB"}) {
        Mel(std::string("shadingNode -asTexture file -n ") + tex);
        Mel(std::string("setAttr -type \"string\" ") + tex + ".fileTextureName \"" + tex + ".tga\"");
    }
    // Only cubeA and cubeB get a texture on the switch; cubeC gets none.
    Mel("attachTextureToSwitch " + sw + " texA 3 cubeA");
    Mel("attachTextureToSwitch " + sw + " texB 3 cubeB");

    MObject group = NodeNamed("woodSG");
    for (const char* cube : {"cubeA", "cubeB"}) {
        SCOPED_TRACE(cube);
        // With a switch each object gets its own shader, named after the surface shader and the
        // object, e.g. wood_cubeA, with the surface shader's name kept in OriginalName.
        Shader* s = CvMayaExportShader(&scene_, group, cube);
        ASSERT_NE(nullptr, s);
        const ShaderNode* root = s->GetRootNode();
        EXPECT_EQ(std::string("wood_") + cube, StringOf(root, "MayaName"));
        EXPECT_EQ("wood", StringOf(root, "OriginalName"));
        EXPECT_EQ(cube, StringOf(root, "ObjectName"));
        EXPECT_EQ(1, IntOf(root, "ShadingSwitch"));
        const ShaderNode* image = LinkOf(root, "DiffuseColor");
        ASSERT_NE(nullptr, image);
        EXPECT_EQ(3, IntOf(image, "SwitchType"));
        EXPECT_EQ(sw, StringOf(image, "SwitchName"));
        // cube[4] is the letter after "cube", so cubeA gives "/texA.tga", and the relative file
        // name comes out under SourceImages().
        std::string tex = std::string("/tex") + cube[4] + ".tga";
        EXPECT_EQ(SourceImages() + tex, PathOf(image, "FileName"));
        // A repeated lookup for the same object returns the Shader already made, not a new one.
        EXPECT_EQ(s, CvMayaExportShader(&scene_, group, cube));
    }
    // An object the switch has no texture for still gets a switch shader, only without a
    // DiffuseColor link.
    Shader* outside = CvMayaExportShader(&scene_, group, "cubeC");
    ASSERT_NE(nullptr, outside);
    EXPECT_EQ(1, IntOf(outside->GetRootNode(), "ShadingSwitch"));
    EXPECT_EQ(nullptr, outside->GetRootNode()->FindValue("DiffuseColor"));
    EXPECT_EQ(3, SceneShaders());
}

TEST_F(ShaderLookup, SurfacesAreMappedToTheirShadingGroups) {
    SourceFixture("wood_box.mel");
    Mel("nurbsSphere -n nurbsSphere1");
    Mel("sets -e -forceElement woodSG nurbsSphere1");
    // An entry planted before filling shows that the fill clears the map rather than adding to it.
    CvMayaSurfaceShadingGroups()["stale"] = MObject();
    ASSERT_EQ(1, CvMayaFillSurfaceShadingGroups());
    const auto& groups = CvMayaSurfaceShadingGroups();
    EXPECT_EQ(0u, groups.count("stale"));
    ASSERT_EQ(1u, groups.count("nurbsSphere1"));
    EXPECT_TRUE(groups.at("nurbsSphere1") == NodeNamed("woodSG"));
    EXPECT_EQ(0u, groups.count("woodBox"));  // meshes find their groups themselves
    EXPECT_EQ("woodBox", std::string(CvMayaGetParentName(PathNamed("woodBoxShape")).Text()));
}

}  // namespace
