// Shader graphs made into Maya shading networks, and the material update from a returned project.
#include "CvMayaMaterialImporter.h"
#include "CvMayaUpdateMaterials.h"

#include "Courier.h"
#include "CvImage.h"
#include "CvMayaExport.h"
#include "CvScene.h"
#include "ImageIO.h"
#include "ImageIOMisc.h"
#include "MediaProject.h"
#include "Shader.h"
#include "ShaderImage.h"
#include "UIString.h"
#include "maya/MFnNumericData.h"
#include "maya/MFnSet.h"
#include "maya/MFnSingleIndexedComponent.h"
#include "maya/MPlugArray.h"
#include "CvMayaShaderLookup.h"
#include "hostile_name.h"
#include "maya_fixture.h"
#include "model_edit.h"
#include "printable.h"
#include "scratch_dir.h"

#include <filesystem>
#include <fstream>

namespace {

// Tests for two parts of the Maya material code: CvMayaMaterialImporter::CreateShader, which turns
// a Shader graph into a Maya shading network, and CvMayaUpdateMaterials, which applies a received
// project to the scene by comparing it with a fresh export. Each test builds a graph with one of
// the helpers, imports it through the fixture's Import, and reads the result back through ColorOf,
// Get and SourceOf. The fixture points TMPDIR at a scratch folder and clears the material caches
// before and after each test. MaterialUpdate also sources wood_box.mel and, after every update,
// checks that the user's selection is unchanged. Rgb starts each channel at -1, so a colour that
// was never written cannot equal black.
struct Rgb {
    float r = -1, g = -1, b = -1;
    bool operator==(const Rgb&) const = default;
};

// Splits "node.attr" at the first dot: the left side is looked up as a node and the rest is found
// as a plug on it. The three floats come from the plug's numeric data, and any channel that
// getData leaves unset keeps Rgb's -1.
Rgb ColorOf(const char* plug) {
    std::string text(plug);
    size_t dot = text.find('.');
    MObject node = NodeNamed(text.substr(0, dot).c_str());
    MObject data;
    MFnDependencyNode(node).findPlug(text.substr(dot + 1).c_str()).getValue(data);
    Rgb c;
    MFnNumericData(data).getData(c.r, c.g, c.b);
    return c;
}

// Reads a plug as the text MEL's getAttr returns, such as "1" or "maps/wood.tga"; tests compare
// that text. The error text is dropped.
std::string Get(const std::string& plug) {
    std::string result, error;
    mayahost::RunMel("getAttr " + plug, &result, &error);
    return result;
}

// The node feeding a plug ("node.attr"), "" when none.
std::string SourceOf(const char* node, const char* attribute, std::string* plugName = nullptr) {
    // connectedTo with asDst true and asSrc false collects only the plugs that feed this one. The
    // first is taken because a destination plug has at most one source.
    MPlugArray from;
    MFnDependencyNode(NodeNamed(node)).findPlug(attribute).connectedTo(from, true, false);
    if (from.length() == 0)
        return "";
    // partialName gives the short plug name, such as "outColor" or "outAlpha", which the tests
    // compare against.
    if (plugName)
        *plugName = from[0].partialName().asChar();
    return MFnDependencyNode(from[0].node()).name().asChar();
}

// A Phong graph named skin with a transparency and a colour texture.
std::unique_ptr<Shader> SkinGraph() {
    // Importing this graph is expected to make a phong, its phong1SG group, a file node and a
    // place2dTexture, and then name the shader skin.
    auto shader = std::make_unique<Shader>("skin");
    ShaderNode* root = shader->GetRootNode();
    root->SetString("Specialization", "Phong");
    root->SetUIText("Name", UIString::FromText("skin"));
    root->SetString("MayaName", "skin");
    // Opacity arrives in Maya as transparency, one minus each channel: 0.75, 0.5 and 0.0 become
    // 0.25, 0.5 and 1.0, which PhongWithTextureMakesItsNetwork expects.
    root->SetColor("Opacity", 0.75, 0.5, 0.0, 0.0);
    ShaderNode* image = shader->AddNode();
    image->SetString("BaseType", "Image");
    image->SetUIString("FileName", UIString::FromText("tex/skin.tga"));
    // The link from DiffuseColor to the image's OutColor becomes a file node's outColor feeding
    // skin.color.
    root->SetNodeRef("DiffuseColor", image, "OutColor");
    return shader;
}

// A Blinn graph named wood whose colour links to an image node that holds nothing else yet.
std::unique_ptr<Shader> WoodGraph(ShaderNode** image) {
    // The image node gets no file, name or pixels here. Each caller adds what its case needs
    // through the returned pointer, and "wood" is the MayaName of the shader that the wood_box.mel
    // fixture makes.
    auto shader = std::make_unique<Shader>("wood");
    ShaderNode* root = shader->GetRootNode();
    root->SetString("Specialization", "Blinn");
    root->SetString("MayaName", "wood");
    *image = shader->AddNode();
    (*image)->SetString("BaseType", "Image");
    root->SetNodeRef("DiffuseColor", *image, "OutColor");
    return shader;
}

class MaterialImport : public MayaAdapterTest {
protected:
    // TMPDIR is saved so TearDown can restore it. The caches are cleared so that names cached by
    // an earlier test cannot be reused, and TGA must be registered for the tests that save and
    // load images.
    void SetUp() override {
        MayaAdapterTest::SetUp();
        const char* old = getenv("TMPDIR");
        oldTmp_ = old ? old : "";
        setenv("TMPDIR", dir_.Path().c_str(), 1);
        CvMayaClearMaterialCaches();
        ASSERT_EQ(1, RegisterImageTGA());
    }
    void TearDown() override {
        CvMayaClearMaterialCaches();
        // An empty saved value means unset, so a TMPDIR that was set but empty before the test is
        // also unset afterwards.
        if (oldTmp_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        MayaAdapterTest::TearDown();
    }
    // update 0 asks for a new shader, and 1 asks for the existing shader to be updated. Both
    // streams are captured around the call so tests can search what the importer printed.
    MObject Import(Shader* shader, int update = 0) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        CvMayaMaterialImporter importer;
        MObject node = importer.CreateShader(shader, update);
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
        return node;
    }
    // Keeps only the commands the adapter sent through the API, in log order, dropping entries
    // from other sources.
    static std::vector<std::string> ApiCommands() {
        std::vector<std::string> texts;
        for (const auto& r : mayahost::CommandLog())
            if (r.source == mayahost::CommandSource::Api)
                texts.push_back(r.text);
        return texts;
    }
    ScratchDir dir_;
    std::string oldTmp_, out_, err_;
};

TEST_F(MaterialImport, PhongWithTextureMakesItsNetwork) {
    auto skin = SkinGraph();
    MObject node = Import(skin.get());
    ASSERT_FALSE(node.isNull());
    EXPECT_EQ(MString("skin"), MFnDependencyNode(node).name());
    EXPECT_EQ(MFn::kPhong, node.apiType());
    // These commands must appear in this order but not next to each other. Other commands may come
    // between them.
    std::vector<std::string> expected = {"shadingNode -asShader phong",
                                         "sets -renderable true -noSurfaceShader true -empty -name phong1SG",
                                         "connectAttr -f phong1.outColor phong1SG.surfaceShader", "shadingNode -asTexture file;",
                                         "shadingNode -asUtility place2dTexture;"};
    std::vector<std::string> log = ApiCommands();
    size_t at = 0;
    // Each search begins where the previous text was found, so an expected command logged earlier
    // than the one before it in the list fails the assertion.
    for (const std::string& text : expected) {
        auto it = std::find(log.begin() + static_cast<long>(at), log.end(), text);
        ASSERT_NE(log.end(), it) << text;
        at = static_cast<size_t>(it - log.begin());
    }
    EXPECT_EQ((Rgb{0.25f, 0.5f, 1.0f}), ColorOf("skin.transparency"));
    std::string plug;
    std::string file = SourceOf("skin", "color", &plug);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ("outColor", plug);
    EXPECT_EQ("tex/skin.tga", Get(file + ".fileTextureName"));
    // rfind with position 0 is a prefix test: each of the twelve file attributes must be fed by a
    // node whose name starts with place2dTexture.
    int placed = 0;
    for (const char* attribute : {"coverage", "translateFrame", "rotateFrame", "mirror", "stagger", "wrapU", "wrapV",
                                  "repeatUV", "offset", "rotateUV", "uvCoord", "uvFilterSize"})
        placed += SourceOf(file.c_str(), attribute).rfind("place2dTexture", 0) == 0;
    EXPECT_EQ(12, placed);
    EXPECT_FALSE(SourceOf("phong1SG", "surfaceShader").empty());
}

// One image node now feeds colour, opacity and reflectivity, so the import must reuse a single
// placement for all three links.
TEST_F(MaterialImport, TexturesOnTransparencyAndFloatsAndSharedPlacement) {
    auto shader = SkinGraph();
    ShaderNode* root = shader->GetRootNode();
    ShaderNode* image = root->GetChildNode("DiffuseColor");
    root->SetNodeRef("Opacity", image, "OutColor");
    root->SetNodeRef("Reflectivity", image, "OutColor");
    Import(shader.get());
    std::string plug;
    std::string transparent = SourceOf("skin", "transparency");
    // Opacity feeds transparency through a file node with invert set to 1. That is the inverse of
    // the opacity-to-transparency conversion applied to plain values.
    EXPECT_EQ("1", Get(transparent + ".invert"));
    std::string reflect = SourceOf("skin", "reflectivity", &plug);
    // Reflectivity is a single float, so it takes the texture's outAlpha instead of its outColor.
    EXPECT_EQ("outAlpha", plug);
    // One path, one placement for all three.
    std::string placement = SourceOf(SourceOf("skin", "color").c_str(), "uvCoord");
    EXPECT_EQ(placement, SourceOf(transparent.c_str(), "uvCoord"));
    EXPECT_EQ(placement, SourceOf(reflect.c_str(), "uvCoord"));
}

// A root with no Specialization falls back to Blinn and prints a notice. An unknown one, Toon,
// gives a null node.
TEST_F(MaterialImport, KindDecidesWhatIsMade) {
    auto plain = std::make_unique<Shader>("plain");
    plain->GetRootNode()->SetString("MayaName", "plain");
    MObject node = Import(plain.get());
    ASSERT_FALSE(node.isNull());
    EXPECT_EQ(MFn::kBlinn, node.apiType());
    EXPECT_NE(std::string::npos, err_.find("Couldn't figure out what type of shader it is, creating a Blinn as a default\n"));

    std::string nodes = Mel("ls");
    auto toon = std::make_unique<Shader>("toon");
    toon->GetRootNode()->SetString("Specialization", "Toon");
    toon->GetRootNode()->SetString("MayaName", "toon");
    EXPECT_TRUE(Import(toon.get()).isNull());
    // An identical ls before and after shows that refusing the Toon shader created no node.
    EXPECT_EQ(nodes, Mel("ls"));
}

// TempImage0.tga is taken first by an unrelated file, so the pixels held in memory must be written
// to the next free name, TempImage1.tga, and the first file must keep its text.
TEST_F(MaterialImport, ImagesInMemoryAreSavedWithoutOverwriting) {
    UIString folder;
    ASSERT_EQ(1, CvGetTransferDirectory(folder));
    std::string taken = std::string(folder.Text()) + "TempImage0.tga";
    std::ofstream(taken) << "a texture another scene uses";
    auto pixels = std::make_unique<CvImage>();
    ASSERT_EQ(1, pixels->Allocate(8, 4, CVECOL_RGB24));
    auto held = std::make_unique<ShaderImage>();
    held->SetImage(std::move(pixels));

    auto shader = std::make_unique<Shader>("painted");
    ShaderNode* root = shader->GetRootNode();
    root->SetString("Specialization", "Lambert");
    root->SetString("MayaName", "painted");
    ShaderNode* image = shader->AddNode();
    image->SetPointer("ShaderImage", held.get());
    root->SetNodeRef("DiffuseColor", image, "OutColor");
    MObject node = Import(shader.get());
    ASSERT_FALSE(node.isNull());

    std::ifstream first(taken);
    std::string text;
    std::getline(first, text);
    EXPECT_EQ("a texture another scene uses", text);
    std::string saved = std::string(folder.Text()) + "TempImage1.tga";
    EXPECT_EQ(saved, Get(SourceOf(MFnDependencyNode(node).name().asChar(), "color") + ".fileTextureName"));
    CvImage back;
    ASSERT_EQ(1, ImageIOLoad(&back, UIString::FromText(saved.c_str()), UIString(), nullptr));
    // Loading the saved Targa back and finding 8 by 4 shows that the pixels themselves were
    // written, not only a name.
    EXPECT_EQ(8, back.GetWidth());
    EXPECT_EQ(4, back.GetHeight());
}

TEST_F(MaterialImport, ValuesOfTheWrongKind) {
    auto shader = std::make_unique<Shader>("mixed");
    ShaderNode* root = shader->GetRootNode();
    root->SetString("Specialization", "Lambert");
    root->SetString("MayaName", "mixed");
    root->SetInt("Translucence", 1);               // an int for a float: taken
    root->SetString("AmbientColor", "bright");     // a text for a colour: skipped
    root->SetDouble("RefractionLimit", 4.0);       // a double for a 16-bit value: taken
    MObject node = Import(shader.get());
    ASSERT_FALSE(node.isNull());
    std::string name = MFnDependencyNode(node).name().asChar();
    EXPECT_EQ("1", Get(name + ".translucence"));
    EXPECT_EQ("4", Get(name + ".refractionLimit"));
    Rgb ambient = ColorOf((name + ".ambientColor").c_str());
    // The text given for a colour is skipped, so ambientColor keeps its default of black.
    EXPECT_EQ((Rgb{0, 0, 0}), ambient);
}

// The first import caches the name phong1 for skin's node. The test then gives that name to a
// different phong, and a second import must neither return that node nor change it.
TEST_F(MaterialImport, ACachedNameNowBorneByAnotherNodeIsNotReused) {
    auto skin = SkinGraph();
    MObject first = Import(skin.get());
    ASSERT_FALSE(first.isNull());
    Mel("shadingNode -asShader phong -n phong1");  // another node takes the cached first name
    MObject other = NodeNamed("phong1");
    std::string before = Get("phong1.transparency");
    MObject second = Import(skin.get());
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(second != first);
    EXPECT_TRUE(second != other);
    EXPECT_EQ(before, Get("phong1.transparency"));
}

// Names with a semicolon, a wildcard or a space are refused before Maya is asked for anything. The
// command log stays empty, no node appears and standard error says Refusing.
TEST_F(MaterialImport, ReceivedNamesOutsideNodeNameSyntaxAreRefused) {
    for (const char* bad : {"a;system(\"x\")", "*", "two words"}) {
        SCOPED_TRACE(bad);
        auto shader = SkinGraph();
        shader->GetRootNode()->SetString("MayaName", bad);
        std::string nodes = Mel("ls");
        mayahost::ClearCommandLog();
        EXPECT_TRUE(Import(shader.get(), 1).isNull());
        EXPECT_NE(std::string::npos, err_.find("Refusing")) << err_;
        EXPECT_TRUE(mayahost::CommandLog().empty());
        EXPECT_EQ(nodes, Mel("ls"));
    }
}

// Every line the import prints that carries a received name or path shows it escaped: a shading
// switch's original name, a texture's name and a texture's path, each as a hostile peer wrote it.
TEST_F(MaterialImport, NamesAndPathsAHostilePeerGaveAreShownEscaped) {
    // Each case puts the hostile name into a different field through arrange. line is the text
    // printed just before that field, so the search for the escaped form starts there.
    const struct {
        const char* what;
        const char* line;  // the text before the name, on its line
        void (*arrange)(ShaderNode* root, ShaderNode* image, const std::string& name);
    } kCases[] = {
        {"a shading switch's original name", "Changed shading switch name to ",
         [](ShaderNode* root, ShaderNode*, const std::string& name) {
             root->SetInt("ShadingSwitch", 1);
             root->SetString("OriginalName", name.c_str());
         }},
        {"a texture without a file", "The texture ",
         [](ShaderNode*, ShaderNode* image, const std::string& name) { image->SetString("MayaName", name.c_str()); }},
        {"a texture's path", "Checking to see if the texture is the same as: ",
         [](ShaderNode*, ShaderNode* image, const std::string& name) {
             image->SetString("MayaName", "woodColor");
             image->SetUIString("FileName", UIString::FromText(name.c_str()));
         }},
    };
    // Every case runs against every entry of kHostileNames, each time on a new scene with the wood
    // fixture, and with update set so that the existing wood is modified.
    for (const auto& c : kCases) {
        for (const HostileName& h : kHostileNames) {
            SCOPED_TRACE(std::string(c.what) + ", " + h.what);
            mayahost::NewScene();
            SourceFixture("wood_box.mel");
            ShaderNode* image = nullptr;
            auto shader = WoodGraph(&image);
            c.arrange(shader->GetRootNode(), image, h.name);
            Import(shader.get(), /*update=*/1);
            const std::string shown = printable::Line(h.name);
            const std::string said = out_ + err_;
            // The escaped form is searched for only from the prefix onward, so a match earlier in
            // the output does not count.
            const size_t at = said.find(c.line);
            ASSERT_NE(std::string::npos, at) << said;
            EXPECT_NE(std::string::npos, said.find(shown, at)) << said;
            // ForgedLineIn must find nothing in either stream: a received name must not be able to
            // add a line of its own to the output.
            EXPECT_EQ("", ForgedLineIn(out_));
            EXPECT_EQ("", ForgedLineIn(err_));
        }
    }
}

// A Phong graph named skin whose bump comes from a texture.
std::unique_ptr<Shader> BumpyGraph() {
    // Like SkinGraph without the opacity, but the texture feeds Bump, which in Maya has to pass
    // through a bump2d node into normalCamera.
    auto shader = std::make_unique<Shader>("skin");
    ShaderNode* root = shader->GetRootNode();
    root->SetString("Specialization", "Phong");
    root->SetString("MayaName", "skin");
    ShaderNode* image = shader->AddNode();
    image->SetString("BaseType", "Image");
    image->SetUIString("FileName", UIString::FromText("tex/skin_bump.tga"));
    root->SetNodeRef("Bump", image, "OutColor");
    return shader;
}

// Lists the nodes of one type as MEL's ls returns them, so two calls can be compared as text.
std::string Nodes(const char* type) {
    return Mel(std::string("ls -type ") + type);
}

// newBump tells whether the import must create a bump2d. It must when nothing feeds normalCamera
// and when a non-bump node does, but not when a bump2d called skinBump is already connected.
TEST_F(MaterialImport, BumpTextureReachesTheShaderThroughABumpNode) {
    const struct {
        const char* what;
        const char* feed;       // MEL run after skin is made
        bool newBump;           // a bump2d is made
        const char* line;       // a line standard output holds, or ""
    } kCases[] = {
        {"nothing feeds normalCamera", "", true, ""},
        {"a bump node feeds it", "shadingNode -asUtility bump2d -n skinBump; connectAttr skinBump.outNormal skin.normalCamera",
         false, ""},
        {"another node feeds it", "shadingNode -asTexture file -n stray; connectAttr stray.outColor skin.normalCamera", true,
         "The normalCamera was connected up to a  kFileTexture\n"},
    };
    // Each case starts from a new scene and clear caches, with a phong named skin already present
    // for the update to find.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        mayahost::NewScene();
        CvMayaClearMaterialCaches();
        Mel("shadingNode -asShader phong -n skin");
        if (*c.feed)
            Mel(c.feed);
        const std::string bumpsBefore = Nodes("bump2d");
        mayahost::ClearCommandLog();
        auto shader = BumpyGraph();
        ASSERT_FALSE(Import(shader.get(), /*update=*/1).isNull());
        const std::vector<std::string> log = ApiCommands();
        // A new bump node is detected in two ways: the bump2d command in the API log, and a change
        // in the list of bump2d nodes.
        EXPECT_EQ(c.newBump, std::find(log.begin(), log.end(), "shadingNode -asUtility bump2d") != log.end());
        EXPECT_EQ(c.newBump, bumpsBefore != Nodes("bump2d"));
        if (*c.line) {
            EXPECT_NE(std::string::npos, out_.find(c.line)) << out_;
        }
        // The bump node the texture went to: skinBump, or the one made (the only one).
        const std::string bump = c.newBump ? Nodes("bump2d") : "skinBump";
        std::string plug;
        const std::string file = SourceOf(bump.c_str(), "bumpValue", &plug);
        ASSERT_FALSE(file.empty()) << bump;
        EXPECT_EQ("outAlpha", plug);
        EXPECT_EQ("tex/skin_bump.tga", Get(file + ".fileTextureName"));
        // Only in the case where nothing fed normalCamera does the test require the new bump node
        // to end up feeding it. The stray case asserts nothing about that plug.
        if (c.newBump && !*c.feed) {
            EXPECT_EQ(bump, SourceOf("skin", "normalCamera"));
        }
        if (!c.newBump) {
            EXPECT_EQ("skinBump", SourceOf("skin", "normalCamera"));
        }
    }
}

// A shader whose colour comes through a shading switch gets a new texture for one object: the
// texture is made and hooked into that object's entry of the switch by the script's procedures.
TEST_F(MaterialImport, TextureForOneObjectGoesIntoItsShadingSwitch) {
    // Builds the scene by hand: a blinn called wood with its group, and two cubes in that group,
    // so a shading switch can hold one entry per cube.
    Mel("shadingNode -asShader blinn -n wood");
    Mel("sets -renderable true -noSurfaceShader true -empty -name woodSG");
    Mel("connectAttr -f wood.outColor woodSG.surfaceShader");
    for (const char* cube : {"cubeA", "cubeB"}) {
        Mel(std::string("polyCube -n ") + cube);
        Mel(std::string("sets -e -forceElement woodSG ") + cube);
    }
    const std::string sw = Mel("shadingSwitchHookUp wood color");
    Mel("shadingNode -asTexture file -n texA");
    Mel("setAttr -type \"string\" texA.fileTextureName \"texA.tga\"");
    // cubeA's entry gets texA. cubeB's entry stays empty until the import attaches the painted
    // texture.
    Mel("attachTextureToSwitch " + sw + " texA 3 cubeA");
    // What the export sends for cubeB (its entry has no texture yet), painted with a new one.
    CvScene exported;
    // The shader is exported as cubeB sees it, so the graph that comes back names the object whose
    // switch entry should change.
    Shader* forB = CvMayaExportShader(&exported, NodeNamed("woodSG"), "cubeB");
    ASSERT_NE(nullptr, forB);
    ShaderNode* image = forB->AddNode();
    image->SetString("BaseType", "Image");
    image->SetUIString("FileName", UIString::FromText("/paint/texB.tga"));
    forB->GetRootNode()->SetNodeRef("DiffuseColor", image, "OutColor");

    mayahost::ClearCommandLog();
    // The update must resolve to the existing wood node rather than create one, even though the
    // exported graph's name came from the switch.
    ASSERT_TRUE(Import(forB, /*update=*/1) == NodeNamed("wood"));
    EXPECT_NE(std::string::npos, out_.find("Changed shading switch name to wood\n")) << out_;
    EXPECT_NE(std::string::npos, out_.find("The color is already connected\n")) << out_;
    EXPECT_NE(std::string::npos, out_.find("Attaching the new texture up to a shading switch\n")) << out_;
    const std::vector<std::string> log = ApiCommands();
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "shadingSwitchHookUp wood color"));
    auto attach = std::find_if(log.begin(), log.end(), [](const std::string& t) { return t.rfind("attachTextureToSwitch ", 0) == 0; });
    ASSERT_NE(log.end(), attach);
    // The attach call must name the same switch and end in the last eight characters " 3 cubeB",
    // the same argument the test used for cubeA with cubeB's name in place of cubeA's.
    EXPECT_EQ(0u, attach->rfind("attachTextureToSwitch " + sw + " ", 0)) << *attach;
    EXPECT_EQ(" 3 cubeB", attach->substr(attach->size() - 8)) << *attach;
    EXPECT_EQ(sw, SourceOf("wood", "color"));  // the switch still feeds the colour

    // Exported again, each cube finds its own texture through the switch.
    CvScene again;
    // cubeA's texture was set as the relative text "texA.tga" and comes back resolved under the
    // source-images folder. cubeB's texture keeps the absolute path it was given.
    for (const auto& [cube, path] : {std::pair{"cubeA", SourceImages() + "/texA.tga"}, std::pair{"cubeB", std::string("/paint/texB.tga")}}) {
        SCOPED_TRACE(cube);
        Shader* s = CvMayaExportShader(&again, NodeNamed("woodSG"), cube);
        ASSERT_NE(nullptr, s);
        const ShaderNode* link = s->GetRootNode()->GetChildNode("DiffuseColor");
        ASSERT_NE(nullptr, link);
        UIString file;
        link->GetUIString("FileName", file);
        EXPECT_EQ(path, file.Text());
    }
}

// An update for a shader the scene lacks creates it as the non-update path would: a phong named
// skin with its phong1SG.
TEST_F(MaterialImport, UpdatingAShaderMayaDoesNotHaveMakesIt) {
    auto skin = SkinGraph();
    MObject node = Import(skin.get(), /*update=*/1);
    ASSERT_FALSE(node.isNull());
    EXPECT_NE(std::string::npos, out_.find("No shader called: skin.existed for update. Creating a new shader.\n")) << out_;
    EXPECT_EQ(MString("skin"), MFnDependencyNode(node).name());
    EXPECT_EQ(MFn::kPhong, node.apiType());
    EXPECT_FALSE(SourceOf("phong1SG", "surfaceShader").empty());
}

// An image sent back without a file name whose pixels cannot be saved names no file: an existing
// file texture keeps its path, and no new one is made.
TEST_F(MaterialImport, ATextureWithoutAFileChangesNothing) {
    // Each case leaves the import with no file name and no Targa it could save, either because the
    // pixels are grey INT8, which the writer refuses, or because there are none. line is the
    // message expected for that case.
    const struct {
        const char* what;
        const char* mayaName;
        int colorSpace;  // of the image held in memory; 0 for none
        const char* line;
    } kCases[] = {
        {"grey image the Targa writer refuses", "woodColor", CVECOL_INT8,
         "The texture woodColor for wood.color has no file name and no image that could be saved: it is left as it is\n"},
        {"no image at all", "woodColor", 0,
         "The texture woodColor for wood.color has no file name and no image that could be saved: it is left as it is\n"},
        {"a new texture", "", CVECOL_INT8,
         "A new texture for wood.color has no file name and no image that could be saved: none was made\n"},
    };
    UIString folder;
    ASSERT_EQ(1, CvGetTransferDirectory(folder));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        mayahost::NewScene();
        SourceFixture("wood_box.mel");
        const std::string files = Nodes("file");
        ShaderNode* image = nullptr;
        auto shader = WoodGraph(&image);
        if (*c.mayaName)
            image->SetString("MayaName", c.mayaName);
        auto held = std::make_unique<ShaderImage>();
        if (c.colorSpace) {
            auto pixels = std::make_unique<CvImage>();
            ASSERT_EQ(1, pixels->Allocate(4, 4, static_cast<CvEColorSpace>(c.colorSpace)));
            held->SetImage(std::move(pixels));
            image->SetPointer("ShaderImage", held.get());
        }
        // In all three cases woodColor keeps maps/wood.tga, still feeds wood.color, and no file
        // node is added.
        ASSERT_FALSE(Import(shader.get(), /*update=*/1).isNull());
        EXPECT_NE(std::string::npos, err_.find(c.line)) << err_;
        EXPECT_EQ("maps/wood.tga", Get("woodColor.fileTextureName"));
        EXPECT_EQ("woodColor", SourceOf("wood", "color"));
        EXPECT_EQ(files, Nodes("file"));
        // The transfer folder must contain no entry whose name starts with TempImage: a failed
        // save leaves no file behind.
        for (const auto& entry : std::filesystem::directory_iterator(folder.Text()))
            EXPECT_NE(0u, entry.path().filename().string().rfind("TempImage", 0)) << entry.path();
    }
}

// ---- material update -------------------------------------------------------------------------

class MaterialUpdate : public MaterialImport {
protected:
    // The selection is recorded after selecting woodBox so that Update can check the update leaves
    // it as it was.
    void SetUp() override {
        MaterialImport::SetUp();
        SourceFixture("wood_box.mel");
        Mel("select woodBox");
        selection_ = Mel("ls -sl");
    }
    // The whole scene exported into a project, as the command does.
    static std::unique_ptr<MediaProject> ExportProject() {
        // Exports the whole scene the way the command does. The result serves both as the project
        // a test edits and sends back, and as the baseline inside Update.
        auto scene = std::make_unique<CvScene>();
        CvMayaExportScene(scene.get(), 0, 0, 0);
        auto project = MediaProject::Create();
        project->AddScene(std::move(scene));
        return project;
    }
    // Finds the box's model by its exported name, or returns null when no model has that name.
    static CvModel* Box(MediaProject* project) {
        for (CvModel* m = project->GetNextModel(nullptr); m; m = project->GetNextModel(m))
            if (std::string(m->GetASCIIName().Text()) == "woodBoxShape")
                return m;
        return nullptr;
    }
    // Matches on the root node's MayaName, not on the Shader's own name, because that is the name
    // the update works from.
    static Shader* Named(MediaProject* project, const char* mayaName) {
        for (Shader* s = project->GetNextShader(nullptr); s; s = project->GetNextShader(s)) {
            CvString name;
            s->GetRootNode()->GetString("MayaName", name);
            if (std::string(name.Text()) == mayaName)
                return s;
        }
        return nullptr;
    }
    // The faces each shading group holds of the box.
    static std::string Membership() {
        std::string out;
        for (const char* group : {"woodSG", "initialShadingGroup", "lambert2SG"}) {
            MObject g = NodeNamed(group);
            if (g.isNull())
                continue;
            out += std::string(group) + ":";
            for (int f = 0; f < 6; ++f) {
                MFnSingleIndexedComponent fn;
                MObject c = fn.create(MFn::kMeshPolygonComponent);
                fn.addElement(f);
                if (MFnSet(g).isMember(PathNamed("woodBoxShape"), c))
                    out += std::to_string(f);
            }
            out += " ";
        }
        return out;
    }
    // A fresh export is made on every call, so the baseline reflects the scene as the previous
    // update left it.
    void Update(MediaProject* received) {
        auto exported = ExportProject();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        CvMayaUpdateMaterials(received, exported.get());
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
        EXPECT_EQ(selection_, Mel("ls -sl"));
    }
    std::string selection_;
};

// A project sent back unchanged must move no face. Changing only a value then changes that plug
// and still moves no face.
TEST_F(MaterialUpdate, UnchangedProjectMovesNothingAndChangedValuesArrive) {
    std::string before = Membership();
    auto received = ExportProject();
    Update(received.get());
    EXPECT_EQ(before, Membership());

    Named(received.get(), "wood")->GetRootNode()->SetColor("Incandescence", 0.9, 0.3, 0.1, 1.0);
    Update(received.get());
    EXPECT_EQ((Rgb{0.9f, 0.3f, 0.1f}), ColorOf("wood.incandescence"));
    EXPECT_EQ(before, Membership());
}

// The export sends relative texture paths under the source-image folder; an update that brings
// them back unchanged (another shader recoloured) leaves the user's text as it was, and the bump
// node is used again. A texture that names another file does change.
TEST_F(MaterialUpdate, TexturePathsKeepTheirTextWhileTheyNameTheSameFile) {
    // Only plain's colour is edited, but wood still arrives with the paths the export gave it.
    // Those must keep their relative text, and the existing bump node must be used again.
    Mel("polyCube -ch false -n other");
    Mel("shadingNode -asShader lambert -n plain");
    Mel("sets -renderable true -noSurfaceShader true -empty -name plainSG");
    Mel("connectAttr -f plain.outColor plainSG.surfaceShader");
    Mel("sets -e -forceElement plainSG other");
    const std::string bumps = Mel("ls -type bump2d");
    auto received = ExportProject();
    Named(received.get(), "plain")->GetRootNode()->SetColor("DiffuseColor", 0.9, 0.3, 0.1, 1.0);
    Update(received.get());
    EXPECT_EQ((Rgb{0.9f, 0.3f, 0.1f}), ColorOf("plain.color"));
    EXPECT_EQ("maps/wood.tga", Get("woodColor.fileTextureName"));
    EXPECT_EQ("maps/wood_bump.tga", Get("woodBumpMap.fileTextureName"));
    EXPECT_EQ(std::string::npos, out_.find("Changing the texture filename")) << out_;
    EXPECT_EQ(bumps, Mel("ls -type bump2d"));
    EXPECT_EQ("woodBump", SourceOf("wood", "normalCamera"));
    EXPECT_NE(std::string::npos, out_.find("It wasn't a shading switch, it was a kFileTexture\n")) << out_;

    // Naming a different file does change the path. Only the colour texture is affected, and the
    // bump texture keeps its own.
    ShaderNode* color = Named(received.get(), "wood")->GetRootNode()->GetChildNode("DiffuseColor");
    ASSERT_NE(nullptr, color);
    color->SetUIString("FileName", UIString::FromText("maps/oak.tga"));
    Update(received.get());
    EXPECT_EQ("maps/oak.tga", Get("woodColor.fileTextureName"));
    EXPECT_EQ("maps/wood_bump.tga", Get("woodBumpMap.fileTextureName"));
}

// Face 0 is given a new Lambert. The update must create it, put it in a new group (Maya names that
// group lambert2SG) and move only that face out of woodSG.
TEST_F(MaterialUpdate, AFaceGivenANewShaderMovesToItsGroup) {
    auto received = ExportProject();
    auto fresh = std::make_unique<Shader>("fresh");
    fresh->GetRootNode()->SetString("Specialization", "Lambert");
    fresh->GetRootNode()->SetUIText("Name", UIString::FromText("fresh"));
    Shader* added = fresh.get();
    received->AddShader(std::move(fresh));
    EditFaces(Box(received.get()), [&](CvPolygon& f, int i) {
        if (i == 0)
            f.shader = added;
    });
    Update(received.get());
    MObject node = NodeNamed("fresh");
    ASSERT_FALSE(node.isNull());
    EXPECT_EQ(MFn::kLambert, node.apiType());
    EXPECT_EQ("woodSG:12345 initialShadingGroup: lambert2SG:0 ", Membership());
}

// The received box has seven faces against the scene's six, so faces cannot be matched and none
// moves. Shader values and new shaders are still applied.
TEST_F(MaterialUpdate, DifferentFaceCountsMoveNoFaceButShadersAreUpdated) {
    std::string before = Membership();
    auto received = ExportProject();
    CvModel* box = Box(received.get());
    CvPolygon extra;
    box->GetPart(0)->GetPolygon(0, &extra);
    box->AddFace(&extra);
    Named(received.get(), "wood")->GetRootNode()->SetColor("Incandescence", 0.5, 0.5, 0.5, 1.0);
    auto fresh = std::make_unique<Shader>("fresh");
    fresh->GetRootNode()->SetString("Specialization", "Lambert");
    Shader* added = fresh.get();
    received->AddShader(std::move(fresh));
    EditFaces(box, [&](CvPolygon& f, int i) {
        if (i == 1)
            f.shader = added;
    });
    Update(received.get());
    EXPECT_EQ(before + "lambert2SG: ", Membership());  // the new shader exists, its group is empty
    EXPECT_EQ((Rgb{0.5f, 0.5f, 0.5f}), ColorOf("wood.incandescence"));
    EXPECT_NE(std::string::npos, err_.find("woodBoxShape: 7 faces received for 6 polygons")) << err_;
}

// Both the shader's MayaName and the model's name are replaced by text that is not a node name.
// Named still finds wood under its new name, so its colour change is part of the update.
TEST_F(MaterialUpdate, ReceivedNamesThatAreNotNodeNamesChangeNothing) {
    std::string before = Membership();
    for (const char* bad : {"a;system(\"x\")", "*"}) {
        SCOPED_TRACE(bad);
        auto received = ExportProject();
        Named(received.get(), "wood")->GetRootNode()->SetString("MayaName", bad);
        Named(received.get(), bad)->GetRootNode()->SetColor("Incandescence", 0.5, 0.5, 0.5, 1.0);
        Box(received.get())->GetASCIIName().SetText(bad);
        std::string nodes = Mel("ls");
        mayahost::ClearCommandLog();
        Update(received.get());
        // No command sent to Maya may contain the refused text, and wood's incandescence must not
        // take the value given under that name.
        for (const auto& r : mayahost::CommandLog())
            EXPECT_EQ(std::string::npos, r.text.find(bad)) << r.text;
        EXPECT_EQ(nodes, Mel("ls"));
        EXPECT_EQ(before, Membership());
        EXPECT_NE((Rgb{0.5f, 0.5f, 0.5f}), ColorOf("wood.incandescence"));
        EXPECT_NE(std::string::npos, err_.find("Refusing")) << err_;
    }
}

}  // namespace
