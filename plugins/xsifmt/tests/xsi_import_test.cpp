// The plug-in as the viewer uses it: copied into the plug-in folder of an engine started by the
// test, registered through its entry, and reading files through the format callback.
#include "xsi_import_fixture.h"

#include <sstream>

#include "ox_animation.h"
#include "small_stack.h"

using namespace xsitest;

TEST_F(XsiImport, EntryAnswersTheEngineAndRegistersTheType) {
    void* library = dlopen(dir_.File("plugins/Xsifmt.oxd").c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr);
    auto entry = reinterpret_cast<OxDLLFuncType>(dlsym(library, kOxDLLFuncName));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(kOxCmdVersion, nullptr, nullptr), 134);
    char16_t text[kOxPluginTextChars];
    EXPECT_EQ(entry(kOxCmdVersionText, text, nullptr), 1);
    EXPECT_EQ(std::u16string(text), u"2.23");
    EXPECT_EQ(entry(kOxCmdDescription, text, nullptr), 1);
    EXPECT_EQ(std::u16string(text), u"Softimage dotXSI Import/Export");
    uint8_t id[16];
    std::memset(id, 0xAB, sizeof id);
    EXPECT_EQ(entry(kOxCmdIdentifier, id, nullptr), 0);
    EXPECT_EQ(id[0], 0xAB);
    dlclose(library);

    EXPECT_EQ(type_.flags & 0xFF, kOxType3D);
    EXPECT_TRUE(type_.flags & kOxTypeReads);
    for (int code : {3, 4, 6, 7, 8})
        EXPECT_EQ(type_.handler(0, 0, 0, code), 0) << code;
    GUID byExtension{};
    api_->GetTypeByExtension(&byExtension, u"xsi");
    EXPECT_EQ(std::memcmp(&byExtension, &kXsiTypeId, sizeof byExtension), 0);
}

TEST_F(XsiImport, RefusesWrongHeadersButStillSetsTheDefaultView) {
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } kCases[] = {
        {"signature", "XSI 0300txt 0032\r\n", "XSI signature not found"},
        {"version above 4.0", "xsi 0401txt 0032\r\n", "Incorrect XSI file format version"},
        {"binary body", "xsi 0300bin 0032\r\n", "ASCII XSI files only"},
        {"float format", "xsi 0300txt 0016\r\n", "Unsupported float format"},
        {"empty file", "", "XSI signature not found"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        EXPECT_EQ(Import(c.bytes, &scene), 0);
        EXPECT_EQ(Log(), std::vector<LogLine>({{1, c.message}}));
        EXPECT_EQ(scene->GroundPosition(), 4);
        EXPECT_FLOAT_EQ(scene->ViewAngles()[0], 4.764749f);
        EXPECT_FLOAT_EQ(scene->ViewAngles()[1], 5.148721f);
        EXPECT_FLOAT_EQ(scene->ViewAngles()[2], 3.735005f);
    }
    ox_SCENE* scene = nullptr;
    EXPECT_EQ(Import("xsi 0400txt 0064\r\n", &scene), 1);
}

TEST_F(XsiImport, ReadsSceneObjectsFromAFile) {
    ox_SCENE* scene = nullptr;
    ASSERT_EQ(Import(ReadFixture("scene_objects.xsi"), &scene), 1);
    EXPECT_EQ(Log(), std::vector<LogLine>{});
    EXPECT_NE(scene->CommentText().Ansi().find(" scene objects of every kind\r\n"), std::string::npos);
    const ox_VECTOR ambient = scene->AmbientColour();
    EXPECT_FLOAT_EQ(ambient.x, 0.2f);
    EXPECT_FLOAT_EQ(ambient.z, 0.4f);

    std::vector<ox_NODE*> lights = NodesOfType(scene, kOxNodeLight);
    ASSERT_EQ(lights.size(), 3u);
    auto* sun = static_cast<ox_LIGHT*>(lights[0]);
    EXPECT_EQ(NameOf(sun), "sun");
    EXPECT_EQ(sun->kind, kOxLightInfinite);
    EXPECT_FLOAT_EQ(sun->colour.y, 0.9f);
    EXPECT_FLOAT_EQ(sun->position.y, 10.0f);
    // The fourth kind sits at the origin and aims at the position read.
    auto* lamp = static_cast<ox_LIGHT*>(lights[1]);
    EXPECT_EQ(lamp->kind, kOxLightBeam);
    EXPECT_FLOAT_EQ(lamp->position.x, 0.0f);
    EXPECT_FLOAT_EQ(lamp->direction.x, 1.0f);
    EXPECT_FLOAT_EQ(lamp->direction.y, 2.0f);
    EXPECT_FLOAT_EQ(lamp->direction.z, 3.0f);
    auto* spot = static_cast<ox_LIGHT*>(lights[2]);
    EXPECT_EQ(spot->kind, kOxLightSpot);
    EXPECT_FLOAT_EQ(spot->outer, 40 * kDegree);
    EXPECT_FLOAT_EQ(spot->inner, 30 * kDegree);
    EXPECT_FLOAT_EQ(spot->direction.y, -5.0f);

    std::vector<ox_NODE*> nulls = NodesOfType(scene, kOxNodeDummy);
    ASSERT_EQ(nulls.size(), 2u);
    EXPECT_EQ(NameOf(nulls[0]), "aim");  // a quoted name is the text between the quotes
    EXPECT_EQ(NameOf(nulls[1]), "after_unknown");

    ox_CAMERA* shot = nullptr;
    for (ox_NODE* node : NodesOfType(scene, kOxNodeCamera))
        if (NameOf(node) == "shot")
            shot = static_cast<ox_CAMERA*>(node);
    ASSERT_NE(shot, nullptr);
    EXPECT_FLOAT_EQ(shot->GetFov(), 0.01f);  // a field of view of 0 is clamped
    float nearPlane = 0;
    float farPlane = 0;
    shot->GetClip(&nearPlane, &farPlane);
    EXPECT_FLOAT_EQ(nearPlane, 0.5f);
    EXPECT_FLOAT_EQ(farPlane, 500.0f);
    EXPECT_EQ(shot->target, nullptr);  // the target cameras option is off
}

TEST_F(XsiImport, FileInformationSetsTheCompatibilityMode) {
    // The mode shows through the reader directly: the engine's API is the started engine's.
    XsiSetApi(api_, nullptr);
    const struct {
        const char* originator;
        int mode;
    } kCases[] = {
        {"SOFTIMAGE|XSI Version 3.0", 4}, {"SOFTIMAGE|XSI Version 2.1", 3}, {"SOFTIMAGE|XSI Version 1.0", 0},
        {"Vistara 3D 2.19", 1},           {"Vistara 3D 2.23", 2},           {"", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.originator);
        const std::string text = WithHeader(std::string("SI_FileInfo {\n\"p\";\n\"u\";\n\"d\";\n\"") +
                                            c.originator + "\";\n}\n");
        ox_IOSTREAM* in = OpenWritten("info.xsi", text);
        ASSERT_NE(in, nullptr);
        ox_SCENE* scene = NewScene();
        TXSIReader reader(scene, in);
        EXPECT_EQ(reader.Read(), 1);
        EXPECT_EQ(reader.CompatibilityMode(), c.mode);
        in->Release();
    }
    XsiSetApi(nullptr, nullptr);
}

TEST_F(XsiImport, SceneAndAngleTemplatesSetTheReader) {
    XsiSetApi(api_, nullptr);
    const struct {
        const char* what;
        std::string body;
        int result;
        float rate;
        int radians;
    } kCases[] = {
        {"frames at 25", "SI_Scene s { \"FRAMES\", 1, 100, 25, }", 1, 25.0f, 0},
        {"seconds keep 30", "SI_Scene { \"SECONDS\", 1, 100, 25, }", 1, 30.0f, 0},
        {"missing separator", "SI_Scene { \"FRAMES\" 1, 100, 25, }", 0, 30.0f, 0},
        {"radians", "SI_Angle { 1; }", 1, 30.0f, 1},
        {"unknown unit", "SI_Angle { 2; }", 0, 30.0f, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ox_IOSTREAM* in = OpenWritten("scene.xsi", WithHeader(c.body));
        ASSERT_NE(in, nullptr);
        ox_SCENE* scene = NewScene();
        TXSIReader reader(scene, in);
        EXPECT_EQ(reader.Read(), c.result);
        EXPECT_FLOAT_EQ(reader.FrameRate(), c.rate);
        EXPECT_EQ(reader.AnglesInRadians(), c.radians);
        in->Release();
    }
    XsiSetApi(nullptr, nullptr);
}

// SI_Scene's start and end are the scene's own frame range, in frames at the file's rate or in
// seconds with "SECONDS" timing; the scene plays over it and every key. An end no frame holds keeps
// no range, with a warning. A file merged into a scene sets the played range anew (over the keys
// and the merged file's range), which drops the scene's own range; the merged file's is not kept.
TEST_F(XsiImport, SceneStartAndEndAreTheScenesOwnRange) {
    const std::string curve = "SI_Model cube { SI_FCurve cube-TRANSLATION-X { cube; TRANSLATION; LINEAR; 1; 1; 2;"
                              " 0, 1.0; 50, 5.0; } }";
    const char* kNotKept = "SI_Scene: the start or end is no frame a scene can play; the file's own frame range is not kept";
    const struct {
        const char* what;
        std::string scene;
        bool kept;
        float first, last;              // the kept range, seconds
        float playedFirst, playedLast;  // seconds
        std::vector<LogLine> log;
    } kCases[] = {
        {"frames at 25", "SI_Scene s { \"FRAMES\", 5, 100, 25, }", true, 0.2f, 4, 0, 4, {}},
        {"seconds", "SI_Scene s { \"SECONDS\", -1, 1.5, 25, }", true, -1, 1.5f, -1, 50.0f / 30, {}},
        {"an end past the int frames", "SI_Scene s { \"FRAMES\", 0, 1e12, 25, }", false, 0, 0, 0, 2, {{2, kNotKept}}},
        {"an end that is no number", "SI_Scene s { \"FRAMES\", 0, nan, 25, }", false, 0, 0, 0, 2, {{2, kNotKept}}},
        // Int frames at a tiny rate: seconds past what a float holds.
        {"seconds past the floats", "SI_Scene s { \"FRAMES\", 0, 2000000000, 1e-30, }", false, 0, 0, 0, 50.0f / 1e-30f,
         {{2, kNotKept}}},
    };
    const auto played = [](ox_SCENE* scene) { return static_cast<ox_ANIMATION*>(scene->GetAnimation(0)); };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        ASSERT_EQ(Import(WithHeader(c.scene + "\n" + curve), &scene), 1);
        EXPECT_EQ(Log(), c.log);
        float kept[2] = {-7, -7};
        ASSERT_EQ(scene->GetInfo(kOxInfoKeptFrameRange, kept), c.kept ? 1 : 0);
        if (c.kept) {
            EXPECT_FLOAT_EQ(kept[0], c.first);
            EXPECT_FLOAT_EQ(kept[1], c.last);
        }
        ox_ANIMATION* animation = played(scene);
        ASSERT_NE(animation, nullptr);
        EXPECT_NEAR(animation->GetStart(), c.playedFirst, 1e-6);
        EXPECT_NEAR(animation->GetStart() + animation->GetLength(), c.playedLast, 1e-6);
    }

    ox_SCENE* scene = nullptr;
    ASSERT_EQ(Import(WithHeader("SI_Scene s { \"FRAMES\", 5, 100, 25, }\n" + curve), &scene), 1);
    const std::string other = Write("other.xsi", WithHeader("SI_Scene s { \"FRAMES\", 0, 10, 25, }\nSI_Null still { }\n"));
    float kept[2] = {-7, -7};
    ASSERT_EQ(scene->GetInfo(kOxInfoKeptFrameRange, kept), 1);
    ASSERT_NE(scene->OpenFileA(other.c_str(), 0, &kXsiTypeId), nullptr);
    EXPECT_EQ(scene->GetInfo(kOxInfoKeptFrameRange, kept), 0);
    ox_ANIMATION* animation = played(scene);
    ASSERT_NE(animation, nullptr);
    EXPECT_NEAR(animation->GetStart(), 0, 1e-6);
    EXPECT_NEAR(animation->GetStart() + animation->GetLength(), 2, 1e-6) << "the keys' range and the merged file's";
}

TEST_F(XsiImport, StopsAtAStrayBraceAndReportsTemplatesCutShort) {
    ox_SCENE* scene = nullptr;
    EXPECT_EQ(Import(WithHeader("SI_Null first { }\n}\nSI_Null ignored { }\n"), &scene), 1);
    EXPECT_EQ(NodesOfType(scene, kOxNodeDummy).size(), 1u);

    OxClearMessageLog();
    EXPECT_EQ(Import(WithHeader("SI_Null kept { }\nSI_Light cut {\n 0;\n 1.0;"), &scene), 0);
    EXPECT_EQ(Log(), (std::vector<LogLine>{{3, "Read Error (see next line)"}, {3, ""}, {1, kReadInPart}}));
    EXPECT_EQ(NodesOfType(scene, kOxNodeDummy).size(), 1u);  // what was read stays
    EXPECT_EQ(NodesOfType(scene, kOxNodeLight).size(), 1u);
}

TEST_F(XsiImport, TargetCamerasOptionLooksAtANullOfTheSameParent) {
    ASSERT_EQ(api_->SetOptionInt(&kXsiTypeId, "TargetCamera", 1), 1);
    const std::string camera = "SI_Camera c {\n0;0;10;\n0;0;0;\n0;\n45;\n1;\n100;\n}\n";
    ox_SCENE* scene = nullptr;
    ASSERT_EQ(Import(WithHeader("SI_Null aim { }\n" + camera), &scene), 1);
    std::vector<ox_NODE*> nulls = NodesOfType(scene, kOxNodeDummy);
    ox_CAMERA* read = nullptr;
    for (ox_NODE* node : NodesOfType(scene, kOxNodeCamera))
        if (NameOf(node) == "c")
            read = static_cast<ox_CAMERA*>(node);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(nulls.size(), 1u);
    EXPECT_EQ(read->target, nulls[0]);
    EXPECT_NEAR(read->GetFov(), 45 * kDegree, 1e-6);
}

namespace {

// Where a node's matrix takes a point, through the engine's own transform.
ox_VECTOR Through(OX_API* api, const ox_MATRIX& m, ox_VECTOR p) {
    ox_VECTOR out{};
    api->TransformPoints(&m, &p, &out, 1);
    return out;
}

MATCHER_P3(IsPoint, x, y, z, "") {
    return std::fabs(arg.x - x) < 1e-4f && std::fabs(arg.y - y) < 1e-4f && std::fabs(arg.z - z) < 1e-4f;
}

}  // namespace

// Files of our own exporter write every node as a model holding the node's object under the same
// name, and may wrap all models in one group "Scene_Root": read back, a model and its object are
// one node again and the group none. A model whose object has another name, a group that moves its
// models, and every file of another origin keep a node for each model, as read.
TEST_F(XsiImport, OwnModelsAreReadAsTheObjectsTheyHold) {
    const auto model = [](const std::string& name, const char* at, const std::string& body) {
        return "SI_Model " + name + " {\n SI_Transform SRT-" + name + " {\n  1.0, 1.0, 1.0,\n  0.0, 0.0, 0.0,\n  " +
               at + ",\n }\n" + body + "}\n";
    };
    const std::string box = model("box", "0.0, 0.0, 4.0",
                                  "SI_Mesh box {\n SI_Shape SHP-box-ORG {\n  1;\n  \"ORDERED\";\n  3;\n  \"POSITION\";\n"
                                  "  0.0,0.0,0.0,\n  1.0,0.0,0.0,\n  0.0,1.0,0.0;\n }\n SI_TriangleList {\n  1;\n"
                                  "  \"POSITION\",\n  \"\";\n  0,1,2;\n }\n}\n");
    const std::string lamp = model("lamp", "1.0, 2.0, 3.0",
                                   "SI_Light lamp {\n 1;\n 1.0; 1.0; 1.0;\n 0.0; 0.0; 0.0;\n}\n" +
                                       model("tip", "0.0, 1.0, 0.0", "SI_Null tip {\n}\n"));
    const std::string other = model("other", "5.0, 0.0, 0.0", "SI_Null elsewhere {\n}\n");
    const std::string models = box + lamp + other;
    const auto file = [&](const char* originator, const char* groupAt) {
        return WithHeader(std::string("SI_FileInfo {\n\"p\";\n\"u\";\n\"d\";\n\"") + originator + "\";\n}\n" +
                          model("Scene_Root", groupAt, models));
    };
    // Every node but the engine's view camera: kind, name, parent's name, world translation.
    const auto listing = [](ox_SCENE* scene) {
        std::vector<std::string> lines;
        for (int i = 0; scene->AllNodes() && i < scene->AllNodes()->Count(); ++i) {
            auto* node = static_cast<ox_NODE*>(scene->AllNodes()->Get(i));
            if (node == scene->DefaultCamera())
                continue;
            const ox_MATRIX& m = node->Matrix();
            std::ostringstream line;
            line << node->NodeType() << " " << NameOf(node) << " < " << (node->Parent() ? NameOf(node->Parent()) : "-")
                 << " @ " << m.m[3][0] << "," << m.m[3][1] << "," << m.m[3][2];
            if (node->NodeType() == kOxNodeMesh)
                line << " faces " << static_cast<ox_MESH*>(node)->faceCount;
            lines.push_back(line.str());
        }
        return lines;
    };
    const std::string mesh = std::to_string(kOxNodeMesh), light = std::to_string(kOxNodeLight),
                      dummy = std::to_string(kOxNodeDummy);
    const std::vector<std::string> joined = {
        mesh + " box < - @ 0,0,4 faces 1",          light + " lamp < - @ 1,2,3",
        dummy + " tip < lamp @ 1,3,3",              mesh + " other < - @ 5,0,0 faces 0",
        dummy + " elsewhere < other @ 5,0,0",
    };
    const std::vector<std::string> grouped = {
        mesh + " Scene_Root < - @ 0,0,1 faces 0",   mesh + " box < Scene_Root @ 0,0,5 faces 1",
        light + " lamp < Scene_Root @ 1,2,4",       dummy + " tip < lamp @ 1,3,4",
        mesh + " other < Scene_Root @ 5,0,1 faces 0", dummy + " elsewhere < other @ 5,0,1",
    };
    const std::vector<std::string> apart = {
        mesh + " Scene_Root < - @ 0,0,0 faces 0", mesh + " box < Scene_Root @ 0,0,4 faces 0",
        mesh + " box < box @ 0,0,4 faces 1",      mesh + " lamp < Scene_Root @ 1,2,3 faces 0",
        light + " lamp < lamp @ 1,2,3",           mesh + " tip < lamp @ 1,3,3 faces 0",
        dummy + " tip < tip @ 1,3,3",             mesh + " other < Scene_Root @ 5,0,0 faces 0",
        dummy + " elsewhere < other @ 5,0,0",
    };
    const struct {
        const char* originator;
        const char* groupAt;
        const std::vector<std::string>& nodes;
    } kCases[] = {
        {"Vistara (www.corvane.com) - XSI plugin version 2.23", "0.0, 0.0, 0.0", joined},
        {"Vistara 3D 2.19", "0.0, 0.0, 0.0", joined},
        {"Vistara (www.corvane.com) - XSI plugin version 2.23", "0.0, 0.0, 1.0", grouped},
        {"SOFTIMAGE|XSI Version 3.0", "0.0, 0.0, 0.0", apart},
        {"", "0.0, 0.0, 0.0", apart},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.originator) + ", group at " + c.groupAt);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        ASSERT_EQ(Import(file(c.originator, c.groupAt), &scene), 1);
        EXPECT_EQ(Log(), std::vector<LogLine>{});
        EXPECT_EQ(listing(scene), c.nodes);
    }
}

TEST_F(XsiImport, FramesComposeTheirTransformsDownTheHierarchy) {
    ox_SCENE* scene = nullptr;
    ASSERT_EQ(Import(ReadFixture("frames.xsi"), &scene), 1);
    std::map<std::string, ox_NODE*> nodes;
    for (int type : {kOxNodeMesh, kOxNodeDummy})
        for (ox_NODE* node : NodesOfType(scene, type))
            nodes[NameOf(node)] = node;
    for (const char* name : {"root", "inner", "child", "dx", "top"})
        ASSERT_TRUE(nodes.count(name)) << name;

    // Scale 2, a quarter turn about Y, then the translation.
    ox_NODE* root = nodes["root"];
    EXPECT_EQ(root->Parent(), nullptr);
    EXPECT_THAT(Through(api_, root->Matrix(), {1, 0, 0}), IsPoint(1, 2, 1));
    // The base pose only sets the pivot.
    ASSERT_NE(root->PivotMatrix(), nullptr);
    EXPECT_THAT(Through(api_, *root->PivotMatrix(), {0, 0, 0}), IsPoint(7, 8, 9));
    // Nested nodes: their own transform times the frame's.
    EXPECT_EQ(nodes["inner"]->Parent(), root);
    EXPECT_THAT(Through(api_, nodes["inner"]->Matrix(), {1, 0, 0}), IsPoint(1, 2, 1));
    EXPECT_EQ(nodes["child"]->Parent(), root);
    EXPECT_THAT(Through(api_, nodes["child"]->Matrix(), {0, 0, 0}), IsPoint(11, 2, 3));
    // A nested matrix becomes node matrix and pivot; a top-level one leaves the node where it is.
    ASSERT_NE(nodes["dx"]->PivotMatrix(), nullptr);
    EXPECT_THAT(Through(api_, nodes["dx"]->Matrix(), {0, 0, 0}), IsPoint(9, 2, 3));
    EXPECT_THAT(Through(api_, *nodes["dx"]->PivotMatrix(), {0, 0, 0}), IsPoint(9, 2, 3));
    EXPECT_THAT(Through(api_, nodes["top"]->Matrix(), {0, 0, 0}), IsPoint(0, 0, 0));
    ASSERT_NE(nodes["top"]->PivotMatrix(), nullptr);
    EXPECT_THAT(Through(api_, *nodes["top"]->PivotMatrix(), {0, 0, 0}), IsPoint(0, 0, 0));

    // The matrix closed by "," reports once; kinematics warn; nothing fails.
    const std::vector<LogLine> log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), LogLine{1, "ReadMatrix - error 001"}), 1);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].kind, 2);
    EXPECT_EQ(log[0].text.rfind("This file contains Inverse Kinematics", 0), 0u);
}

// A nested template that fails is reported and the frame reads on; a malformed transform, or the
// data ending before the frame's closing brace, fails the frame, and the file is read in part.
TEST_F(XsiImport, MalformedTransformsAndCutFramesFailButNestedErrorsDoNot) {
    const struct {
        const char* what;
        std::string body;
        int result;
        int frameErrors;
    } kCases[] = {
        {"transform without its closing brace", "SI_Model m { SI_Transform { 1,1,1, 0,0,0, 0,0,0, x }", 0, 0},
        {"global material without its closing brace", "SI_Model m { SI_GlobalMaterial { \"a\"; \"LOCAL\"; x }", 0, 0},
        {"nested matrix without its closing brace",
         "SI_Model m { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; x } SI_Null n { } }"
         " SI_Null after { }",
         1, 1},
        {"nested null cut short", "SI_Model m { SI_Null n", 0, 1},
        {"end of data inside a frame", "SI_Model m { SI_Null n { }", 0, 0},
        {"end of data inside a nested frame", "SI_Model m { SI_Model inner { SI_Null n { } }", 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        EXPECT_EQ(Import(WithHeader(c.body), &scene), c.result);
        const std::vector<LogLine> log = Log();
        EXPECT_EQ(std::count(log.begin(), log.end(), LogLine{1, "Frame read error"}), c.frameErrors);
        EXPECT_EQ(std::count(log.begin(), log.end(), LogLine{1, kReadInPart}), c.result ? 0 : 1);
    }
}

// Frames nest as deep as the file goes and are read on the 1 MB stack a host may give its threads:
// closed, every frame comes back under the one it is nested in; cut inside the deepest frame, the
// file is read in part and the cut is reported once, not once for every frame still open.
TEST_F(XsiImport, DeepFrameNestingIsReadWholeOnASmallStack) {
    constexpr int kDepth = 100000;
    std::string open;
    for (int i = 0; i < kDepth; ++i)
        open += "Frame f" + std::to_string(i) + " {\n";
    const struct {
        const char* what;
        std::string body;
        int result;
        int frameErrors;
    } kCases[] = {
        {"closed", open + std::string(static_cast<size_t>(kDepth), '}') + "\nSI_Null after { }\n", 1, 0},
        {"cut inside the deepest frame", open, 0, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        int result = -1;
        // The thread stands in for the engine's main thread while it reads, so that the log
        // takes its messages.
        ASSERT_TRUE(RunOnStack(size_t{1} << 20, [&] {
            OxSetMainThread();
            result = Import(WithHeader(c.body), &scene);
        }));
        OxSetMainThread();
        EXPECT_EQ(result, c.result);
        const std::vector<ox_NODE*> frames = NodesOfType(scene, kOxNodeMesh);
        ASSERT_EQ(frames.size(), static_cast<size_t>(kDepth));
        EXPECT_EQ(NameOf(frames.back()), "f" + std::to_string(kDepth - 1));
        int depth = 0;
        for (ox_NODE* up = frames.back()->Parent(); up; up = up->Parent())
            ++depth;
        EXPECT_EQ(depth, kDepth - 1);
        EXPECT_EQ(NodesOfType(scene, kOxNodeDummy).size(), c.result ? 1u : 0u);
        const std::vector<LogLine> log = Log();
        EXPECT_EQ(std::count(log.begin(), log.end(), LogLine{1, "Frame read error"}), c.frameErrors);
        EXPECT_EQ(std::count(log.begin(), log.end(), LogLine{1, kReadInPart}), c.result ? 0 : 1);
    }
}

TEST_F(XsiImport, ReadsAMeshWithTextureFacesAndMaterials) {
    XsiSetApi(api_, nullptr);
    ox_SCENE* scene = NewScene();
    MATERIAL3D* red = scene->CreateMaterial();
    red->SetName("red");
    MATERIAL3D* green = scene->CreateMaterial();
    green->SetName("GREEN");  // found whatever its case
    ox_IOSTREAM* in = OpenWritten("mesh.xsi", ReadFixture("mesh_quad.xsi"));
    ASSERT_NE(in, nullptr);
    {
        TXSIReader reader(scene, in);
        EXPECT_EQ(reader.Read(), 1);
    }
    in->Release();
    XsiSetApi(nullptr, nullptr);
    EXPECT_EQ(Log(), std::vector<LogLine>{});

    ox_MESH* quad = OnlyMesh(scene);
    ASSERT_NE(quad, nullptr) << "not one mesh";
    EXPECT_EQ(NameOf(quad), "quad");
    ASSERT_EQ(quad->vertexCount, 4);
    EXPECT_FLOAT_EQ(quad->vertices[2].x, 1.0f);
    EXPECT_FLOAT_EQ(quad->vertices[3].y, 1.0f);
    ASSERT_EQ(quad->faceCount, 2);
    EXPECT_EQ(FaceCorners(quad, 0, quad->faces), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(FaceCorners(quad, 1, quad->faces), (std::vector<int>{0, 2, 3}));
    ASSERT_EQ(quad->texCoordCount, 3);
    EXPECT_FLOAT_EQ(quad->texCoords[5], 1.0f);
    ASSERT_NE(quad->texFaces, nullptr);
    EXPECT_EQ(FaceCorners(quad, 1, quad->texFaces), (std::vector<int>{0, 2, 2}));
    // Material indexes 1, 0: the second entry on face 0, the first on face 1.
    ASSERT_NE(quad->faceMaterials, nullptr);
    EXPECT_EQ(quad->faceMaterials[0], reinterpret_cast<uintptr_t>(green));
    EXPECT_EQ(quad->faceMaterials[1], reinterpret_cast<uintptr_t>(red));
}

TEST_F(XsiImport, MeshCountsAndIndexesFromTheFileAreChecked) {
    // vertices -1: a count the rest of the file cannot hold cuts the mesh off before its faces, and
    // a mesh without faces is not kept.
    constexpr int kDropped = -1;
    const struct {
        const char* what;
        std::string body;
        int result;
        int vertices;
        int faces;
        const char* message;
    } kCases[] = {
        {"vertex component closed by a comma", "Mesh m { 1; 0.0, 0.0; 0.0;; 0;; }", 0, 1, 0, nullptr},
        {"vertex count beyond the file", "Mesh m { 2000000000; 0;0;0;; }", 0, kDropped, 0,
         "ReadMesh: vertex count does not fit the file"},
        {"negative vertex count", "Mesh m { -5; }", 0, kDropped, 0, "ReadMesh: vertex count does not fit the file"},
        {"face count beyond the file", "Mesh m { 1; 0;0;0;; 900000000; 3; 0,0,0;; }", 0, kDropped, 0,
         "ReadMesh: face count does not fit the file"},
        {"face size beyond the file", "Mesh m { 1; 0;0;0;; 1; 70000; 0;; }", 0, kDropped, 0,
         "ReadMesh: face size does not fit the file"},
        {"vertex index out of range", "Mesh m { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0, 7, -1;; }", 1, 3, 1,
         "ReadMesh: vertex index out of range, 0 used"},
        {"faces cut short by the end of data", "Mesh m { 3; 0;0;0;, 1;0;0;, 0;1;0;; 2; 3; 0, 1, 2;,", 0, 3, 1, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        OxClearMessageLog();
        ox_SCENE* scene = nullptr;
        EXPECT_EQ(Import(WithHeader(c.body), &scene), c.result);
        if (c.message) {
            const std::vector<LogLine> log = Log();
            EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const LogLine& l) { return l.text == c.message; }));
        }
        if (c.vertices == kDropped) {
            EXPECT_EQ(NodesOfType(scene, kOxNodeMesh).size(), 0u);
            continue;
        }
        ox_MESH* mesh = OnlyMesh(scene);
        ASSERT_NE(mesh, nullptr) << "not one mesh";
        EXPECT_EQ(mesh->vertexCount, c.vertices);
        EXPECT_EQ(mesh->faceCount, c.faces);
        for (int f = 0; f < mesh->faceCount; ++f)
            for (int corner : FaceCorners(mesh, f, mesh->faces))
                EXPECT_TRUE(corner >= 0 && corner < mesh->vertexCount) << corner;
    }
}

// Templates of every reader in one file: whatever follows each one, at the top level, in a frame,
// in a material list or in a library, is read, and the file reads to its end.
TEST_F(XsiImport, TemplatesOfEveryReaderLeaveWhatFollowsThem) {
    ox_SCENE* scene = nullptr;
    const int result = Import(ReadFixture("templates_in_sequence.xsi"), &scene);
    EXPECT_EQ(Log(), std::vector<LogLine>{});
    ASSERT_EQ(result, 1);
    std::vector<std::string> nulls;
    for (ox_NODE* node : NodesOfType(scene, kOxNodeDummy))
        nulls.push_back(NameOf(node));
    EXPECT_EQ(nulls, (std::vector<std::string>{"after_mesh", "after_material", "after_animation", "after_envelopes",
                                               "in_frame", "last"}));
    std::vector<std::string> meshes;
    for (ox_NODE* node : NodesOfType(scene, kOxNodeMesh))
        meshes.push_back(NameOf(node));
    EXPECT_EQ(meshes, (std::vector<std::string>{"cube-mesh", "holder", "inner-mesh", "quad"}));
    auto* cube = static_cast<ox_MESH*>(NodesOfType(scene, kOxNodeMesh)[0]);
    EXPECT_EQ(cube->vertexCount, 8);
    EXPECT_EQ(cube->faceCount, 1);
    // The material list's shader entry gives the faces of index 1 its material; the library's
    // counts as an entry, so that the library's second entry is still read.
    auto* quad = static_cast<ox_MESH*>(NodesOfType(scene, kOxNodeMesh)[3]);
    ox_LIST* materials = scene->View(ox_SCENE::kViewMaterials);
    auto* red = static_cast<MATERIAL3D*>(materials->FindByName("red"));
    ASSERT_NE(red, nullptr);
    ASSERT_NE(quad->faceMaterials, nullptr);
    EXPECT_EQ(quad->faceMaterials[0], reinterpret_cast<uintptr_t>(red));
    // The shader materials carry no settings, so the import merges them into one.
    EXPECT_NE(quad->faceMaterials[1], 0u);
    EXPECT_NE(quad->faceMaterials[1], reinterpret_cast<uintptr_t>(red));
    EXPECT_NE(materials->FindByName("after_shader"), nullptr);
}

TEST_F(XsiImport, ReadsMaterialsAndLibraries) {
    ox_SCENE* scene = nullptr;
    ASSERT_EQ(Import(ReadFixture("materials.xsi"), &scene), 1);
    EXPECT_EQ(Log(), std::vector<LogLine>{});
    std::map<std::string, MATERIAL3D*> byName;
    for (int i = 0; i < scene->View(ox_SCENE::kViewMaterials)->GetCount(); ++i) {
        auto* m = static_cast<MATERIAL3D*>(scene->View(ox_SCENE::kViewMaterials)->Get(i));
        byName[NameOf(m)] = m;
    }
    const auto colour = [](MATERIAL3D* m, int id) {
        float rgb[3] = {-1, -1, -1};
        m->GetProperty(id, rgb);
        return std::vector<float>(rgb, rgb + 3);
    };
    const auto value = [](MATERIAL3D* m, int id) {
        float v = -1;
        m->GetProperty(id, &v);
        return v;
    };
    const auto text = [](MATERIAL3D* m, int id) {
        char buffer[260] = {};
        m->GetProperty(id, buffer);
        return std::string(buffer);
    };
    for (const char* name : {"shiny", "flat", "mat0", "named"})
        ASSERT_TRUE(byName.count(name)) << name;

    MATERIAL3D* shiny = byName["shiny"];
    EXPECT_EQ(colour(shiny, 201), (std::vector<float>{0.8f, 0.2f, 0.2f}));
    EXPECT_FLOAT_EQ(value(shiny, 210), 1.0f);
    EXPECT_NEAR(value(shiny, 221), 0.1f * std::log2(25.0f), 1e-5);  // the power, as the material keeps it
    EXPECT_EQ(colour(shiny, 200), (std::vector<float>{0.1f, 0.1f, 0.1f}));
    EXPECT_EQ(text(shiny, 0x4008), "brick.pic");
    // No alpha written: the alpha is 0.
    EXPECT_FLOAT_EQ(value(byName["flat"], 210), 0.0f);
    EXPECT_EQ(text(byName["flat"], 0x4008), "wall.pic");
    // A library texture feeds only the channels with a blending amount.
    MATERIAL3D* first = byName["mat0"];
    EXPECT_EQ(colour(first, 201), (std::vector<float>{0.3f, 0.3f, 0.3f}));
    EXPECT_FLOAT_EQ(value(first, 210), 1.0f);
    EXPECT_NEAR(value(first, 221), 0.1f * std::log2(5.0f), 1e-5);
    EXPECT_EQ(text(first, 0x4008), "diffuse.pic");
    EXPECT_FLOAT_EQ(value(first, 0x4007), 1.0f);
    for (int channel : {1, 2, 3, 5, 6})
        EXPECT_EQ(text(first, 0x4008 + 256 * channel), "") << channel;
    EXPECT_FLOAT_EQ(value(byName["named"], 210), 0.5f);
}

TEST_F(XsiImport, JointsAreReadOnlyWithTheJointsOption) {
    const std::string joint = "SI_IKJoint j { \"root\"; 1;2;3;4;5;6;7;8;9;10;11;12;13;14; }\n";
    const std::string nested = "SI_Model m { SI_IK_Joint k { \"x\"; 1;2;3;4;5;6;7;8;9;10;11;12;13;14; } }\n";
    for (int option : {0, 1}) {
        SCOPED_TRACE(option);
        ASSERT_EQ(api_->SetOptionInt(&kXsiTypeId, "Joints", option), 1);
        ox_SCENE* scene = nullptr;
        EXPECT_EQ(Import(WithHeader(joint + nested + "SI_Null after { }\n"), &scene), 1);
        std::vector<ox_NODE*> bones = NodesOfType(scene, kOxNodeBone);
        EXPECT_EQ(bones.size(), option ? 2u : 0u);
        if (option && bones.size() == 2) {
            EXPECT_EQ(NameOf(bones[0]), "j");
            EXPECT_EQ(bones[1]->Parent(), NodesOfType(scene, kOxNodeMesh).at(0));
        }
        EXPECT_EQ(NodesOfType(scene, kOxNodeDummy).size(), 1u);
    }
    // A joint whose fields run on past the fourteen values fails the import.
    ox_SCENE* scene = nullptr;
    EXPECT_EQ(Import(WithHeader("SI_IKJoint j { \"r\"; 1;2;3;4;5;6;7;8;9;10;11;12;13;14;15; }"), &scene), 0);
}

namespace {

// A NURBS service of the test's own: it keeps what it was given and makes a null node.
struct FakeNurbs final : ox_NURBS {
    ox_NURBSPARAMS params{};
    MATERIAL3D* material = nullptr;
    std::vector<std::vector<double>> surfaces;  // knots of both directions, then the points
    std::vector<int> orders;
    bool ended = false;
    ox_NURBSPARAMS* Params() override { return &params; }
    int SetMaterial(MATERIAL3D* m) override {
        material = m;
        return 1;
    }
    int Begin() override { return 1; }
    int AddSurface(int countV, const double* knotsV, int countU, const double* knotsU, int rowStride, int pointSize,
                   const double* points, int orderU, int orderV, int) override {
        std::vector<double> all(knotsU, knotsU + countU);
        all.insert(all.end(), knotsV, knotsV + countV);
        all.push_back(points[pointSize * 1]);  // the second point's x
        surfaces.push_back(all);
        orders = {orderU, orderV, rowStride};
        return 1;
    }
    int End() override {
        ended = true;
        return 1;
    }
    ox_NODE* CreateNode(ox_SCENE* scene) override { return scene->CreateDummy(); }
    void Destroy() override { ++destroyed; }
    static inline int destroyed = 0;
};

FakeNurbs* g_nurbs = nullptr;

intptr_t NurbsProvider(int command, void* p1, void*) {
    if (command == kOxCmdCreateObject && g_nurbs && std::strcmp(static_cast<const char*>(p1), "NURBS") == 0)
        return reinterpret_cast<intptr_t>(static_cast<ox_NURBS*>(g_nurbs));
    return 0;
}

}  // namespace

TEST_F(XsiImport, SurfaceMeshesGoToTheNurbsService) {
    FakeNurbs nurbs;
    g_nurbs = &nurbs;
    FakeNurbs::destroyed = 0;
    ASSERT_EQ(api_->AddPluginFunc(NurbsProvider), 1);
    const std::string patch =
        "SI_NurbsSurface {\n 1; 1; 0; 0; 0; 2; 2;\n 0, 1; 0, 1;\n 4; 2; 2;\n"
        " 0,0,0,1, 1,0,0,1, 0,1,0,1, 1,1,0,1,\n}\n";
    ox_SCENE* scene = nullptr;
    EXPECT_EQ(Import(WithHeader("SI_Model m {\n XSI_SurfaceMesh sheet {\n" + patch + " }\n}\n"), &scene), 1);
    ASSERT_EQ(nurbs.surfaces.size(), 1u);
    EXPECT_EQ(nurbs.orders, (std::vector<int>{2, 2, 8}));
    EXPECT_EQ(nurbs.surfaces[0], (std::vector<double>{0, 1, 0, 1, 1}));
    EXPECT_DOUBLE_EQ(nurbs.params.tolerance, 0.5);
    EXPECT_TRUE(nurbs.ended);
    EXPECT_EQ(FakeNurbs::destroyed, 1);
    std::vector<ox_NODE*> nulls = NodesOfType(scene, kOxNodeDummy);
    ASSERT_EQ(nulls.size(), 1u);
    EXPECT_EQ(NameOf(nulls[0]), "sheet");
    EXPECT_EQ(nulls[0]->Parent(), NodesOfType(scene, kOxNodeMesh).at(0));

    // Second-direction knots calling for three rows where two were read: the surface is left out
    // with a warning, and the surface mesh still reads.
    const std::string tall =
        "SI_NurbsSurface {\n 1; 1; 0; 0; 0; 4; 5;\n 0, 0, 1, 1; 0, 0, 1, 2, 2;\n 4; 2; 2;\n"
        " 0,0,0,1, 1,0,0,1, 0,1,0,1, 1,1,0,1,\n}\n";
    OxClearMessageLog();
    EXPECT_EQ(Import(WithHeader("SI_Model m {\n XSI_SurfaceMesh {\n" + tall + patch + " }\n}\n"), &scene), 1);
    EXPECT_EQ(nurbs.surfaces.size(), 2u);
    EXPECT_THAT(Log(), testing::Contains(LogLine{2, "SI_NurbsSurface: more knots than control point rows, surface left out"}));

    // Declared 3 x 3 with 8 points: the surface, and with it the import, fails.
    const std::string wrong =
        "SI_NurbsSurface {\n 1; 1; 0; 0; 0; 2; 2;\n 0, 1; 0, 1;\n 8; 3; 3;\n}\n";
    EXPECT_EQ(Import(WithHeader("SI_Model m {\n XSI_SurfaceMesh {\n" + wrong + "}\n}\n"), &scene), 0);
    EXPECT_EQ(FakeNurbs::destroyed, 3);
    g_nurbs = nullptr;
    api_->RemovePluginFunc(NurbsProvider);
}

#ifdef OXEXT_PLUGIN
TEST_F(XsiImport, SurfaceMeshesBecomeMeshNodesThroughTheServicePlugin) {
    void* library = dlopen(OXEXT_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto* entry = reinterpret_cast<intptr_t (*)(int, void*, void*)>(dlsym(library, "OxDLLFunc"));
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(api_->AddPluginFunc(entry), 1);
    const std::string patch =
        "SI_NurbsSurface {\n 1; 1; 0; 0; 0; 4; 4;\n 0, 0, 1, 1; 0, 0, 1, 1;\n 4; 2; 2;\n"
        " 0,0,0,1, 1,0,0,1, 0,1,0,1, 1,1,0,1,\n}\n";
    const std::string material =
        "SI_Material %s {\n 1.0, 0.0, 0.0,,\n 1.0;\n 0.0, 0.0, 0.0,,\n 0.0, 0.0, 0.0,,\n 1;\n 0.0, 0.0, 0.0,,\n}\n";
    auto named = [&](const std::string& name) {
        std::string m = material;
        return m.replace(m.find("%s"), 2, name);
    };
    // The outer frame's own surface takes its material; the nested frame's surface takes the
    // inherited one only when the outer frame propagates it as a branch.
    for (const char* propagation : {"LOCAL", "BRANCH"}) {
        SCOPED_TRACE(propagation);
        const std::string text = named("red") + named("blue") + "SI_Model outer {\n SI_GlobalMaterial {\n \"red\";\n \"" +
                                 propagation + "\";\n }\n XSI_SurfaceMesh sheet {\n" + patch +
                                 " }\n SI_Model inner {\n  XSI_SurfaceMesh lid {\n" + patch + "  }\n }\n}\n";
        ox_SCENE* scene = nullptr;
        ASSERT_EQ(Import(WithHeader(text), &scene), 1) << testing::PrintToString(Log().size()) << " messages";
        std::map<std::string, ox_MESH*> meshes;
        for (ox_NODE* node : NodesOfType(scene, kOxNodeMesh))
            meshes[NameOf(node)] = static_cast<ox_MESH*>(node);
        ASSERT_EQ(meshes.count("sheet"), 1u);
        ASSERT_EQ(meshes.count("lid"), 1u);
        ox_MESH* sheet = meshes["sheet"];
        ox_MESH* lid = meshes["lid"];
        EXPECT_EQ(NameOf(sheet->Parent()), "outer");
        EXPECT_EQ(NameOf(lid->Parent()), "inner");
        EXPECT_EQ(sheet->vertexCount, 9);  // step 0.5: two segments per span each way
        EXPECT_EQ(sheet->faceCount, 8);
        ASSERT_NE(sheet->material, nullptr);
        EXPECT_EQ(NameOf(sheet->material), "red");
        if (std::string(propagation) == "LOCAL") {
            EXPECT_EQ(lid->material, nullptr);
        } else {
            ASSERT_NE(lid->material, nullptr);
            EXPECT_EQ(NameOf(lid->material), "red");
        }
    }
    api_->RemovePluginFunc(entry);
    dlclose(library);
}
#endif

TEST_F(XsiImport, SurfaceMeshWithoutTheServiceTellsTheUser) {
    win32test::ClearMessageBoxLog();
    ox_SCENE* scene = nullptr;
    const std::string patch =
        "SI_NurbsSurface {\n 1; 1; 0; 0; 0; 2; 2;\n 0, 1; 0, 1;\n 4; 2; 2;\n"
        " 0,0,0,1, 1,0,0,1, 0,1,0,1, 1,1,0,1,\n}\n";
    EXPECT_EQ(Import(WithHeader("SI_Model m {\nXSI_SurfaceMesh a {\n" + patch + "}\nXSI_SurfaceMesh b {\n" + patch +
                                "}\n}\n"),
                     &scene),
              1);
    EXPECT_EQ(win32test::MessageBoxLog().size(), 2u);  // once per surface mesh
}
