// The dotXSI writer: the file it writes for small scenes, line by line where the layout matters,
// and the same scenes read back through the plug-in's own reader.

#include "xsi_writer_fixture.h"
#include <set>

namespace xsitest {
namespace {

// Builds a one-dummy scene with ambient light, exports it, checks the opening blocks line by line,
// then reads the whole file back with the plug-in's reader.
TEST_F(XsiWriter, FixedBlocksOpenTheFileWithTheirLayout) {
    ox_DUMMY* box = Dummy("box01", Translation(0, 0, 0));
    KeysOn(box);
    const float ambient[3] = {0.25f, 0.5f, 1};
    // The three floats go in by address. The SI_Ambience block below shows them written with six
    // decimals, so 0.25 becomes 0.250000. The array is a local of this test and stays alive until
    // Export has returned.
    scene_->SetInfo(7, reinterpret_cast<intptr_t>(ambient));
    std::string text;
    ASSERT_EQ(Export(scene_, &text), 1);
    // Every line ends in CR LF: no bare LF and nothing after the last line end.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << at;
    // The loop checks each LF it finds. This closing check is what rules out bytes trailing after
    // the final CR LF.
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    // The opening is 33 lines, with one empty line after every block but the last. The blocks
    // differ in layout: two blanks inside SI_FileInfo, SI_CoordinateSystem and SI_Ambience, none
    // in SI_Scene and a tab in SI_Angle. So the comparison is on exact text.
    const std::vector<std::string> expected = {
        "xsi 0350txt 0032",
        "",
        "SI_FileInfo{",
        "  \"\",",
        "  \"\",",
        "  \"\",",
        "  \"Vistara (www.corvane.com) - XSI plugin version 2.23\",",
        "}",
        "",
        "SI_CoordinateSystem coord {",
        "  1;",
        "  0;",
        "  1;",
        "  0;",
        "  2;",
        "  5;",
        "}",
        "",
        "SI_Scene scene {",
        "\"FRAMES\",",
        "0,25,",
        "25.00000,",
        "}",
        "",
        "SI_Angle {",
        "\t0,",
        "}",
        "",
        "SI_Ambience {",
        "  0.250000,",
        "  0.500000,",
        "  1.000000,",
        "}",
    };
    const std::vector<std::string> lines = SplitLines(text);
    ASSERT_GE(lines.size(), expected.size());
    // Only the first expected.size() lines are compared, since what follows depends on the scene's
    // nodes. The offset is cast to long for the iterator arithmetic on begin().
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected.size())), expected);
    // The reader takes the file as ours and the range as written.
    ox_SCENE* back = nullptr;
    // The test checks only the reader's return value; back itself is not inspected.
    ASSERT_EQ(Import(text, &back), 1);
}

// Cases 0 and 1 give the same header line and case 2 a different one. Each pass sets the option
// before exporting, so the cases do not depend on their order.
TEST_F(XsiWriter, VersionOptionChoosesTheHeader) {
    Dummy("box01", Translation(0, 0, 0));
    const std::pair<int, const char*> cases[] = {{0, "xsi 0350txt 0032"}, {1, "xsi 0350txt 0032"},
                                                 {2, "xsi 0300txt 0032"}};
    for (const auto& [version, header] : cases) {
        SetOption("SaveAsVersion", version);
        const std::vector<std::string> lines = ExportLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], header) << version;
    }
}

// The first part exports with Indent 0. The second part drives the line writer directly, to show
// how blanks grow with depth and where they stop.
TEST_F(XsiWriter, IndentationFollowsTheOptionAndStopsAtSixtyFourBlanks) {
    ox_DUMMY* outer = Dummy("outer", Translation(1, 0, 0));
    // The child model gives lines that would be indented if the option were ignored.
    Dummy("inner", Translation(1, 2, 0), outer);
    SetOption("Indent", 0);
    const std::vector<std::string> lines = ExportLines();
    ASSERT_GT(lines.size(), 33u);
    // Starts at index 33, past the 33 fixed opening lines checked in the first test, which keep
    // their own blanks whatever the option says.
    for (size_t i = 33; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].empty() || lines[i][0] != ' ') << i << ": " << lines[i];
    // Guards against a pass by omission: the nested model must actually be in the file.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SI_Model inner {"), lines.end());

    // The line writer itself, on a stream of the test's own.
    LimitedStream stream(1 << 20);
    {
        LentApi lent(api_);
        TXSIWriter writer(&stream, scene_);
        // With indent 1, each open block adds two blanks. At level 1 "x" gets 2, at level 32 it
        // gets 64, and at level 33 it would get 66. The expected bytes show 64 both times, which
        // is the cap.
        writer.GetOptions().indent = 1;
        for (int level = 0; level < 34; ++level) {
            if (level == 1 || level == 32 || level == 33)
                writer.WriteLine("x");
            writer.BeginBlock();
        }
        // The option is read as each line is written, so dropping it to 0 after 34 open blocks
        // gives "y" no blanks at all.
        writer.GetOptions().indent = 0;
        writer.WriteLine("y");
        // The stream takes up to 1 << 20 bytes, far more than the few dozen written here.
        EXPECT_TRUE(writer.Flush());
    }
    // BeginBlock writes no text of its own. Only the three x lines and y appear, and the 34 blocks
    // left open add nothing at Flush.
    EXPECT_EQ(stream.bytes, "  x\r\n" + std::string(64, ' ') + "x\r\n" + std::string(64, ' ') + "x\r\ny\r\n");
}

// Checks two things. A model's SRT block decomposes its matrix into scale, rotation in degrees and
// translation. A base pose block is written only for the node given a pivot matrix.
TEST_F(XsiWriter, ModelsCarryTheirTransformsAndBasePose) {
    ox_MATRIX turned;
    api_->MatrixIdentity(&turned);
    const ox_VECTOR scale = {2, 2, 2}, at = {1, 2, 3};
    // π/6 radians about Z, which the SRT block shows as 30 degrees.
    const float angles[3] = {0, 0, static_cast<float>(kPi / 6)};
    // Scale, rotation and translation are applied to the identity in that order. Decomposing the
    // result gives back scale 2, rotation 30 and position (1, 2, 3).
    api_->MatrixScale(&turned, &scale);
    api_->MatrixRotateXYZ(&turned, angles);
    api_->MatrixTranslate(&turned, &at);
    ox_DUMMY* box = Dummy("box01", turned);
    ox_DUMMY* posed = Dummy("posed", Translation(0, 1, 0), box);
    const ox_MATRIX pose = Translation(4, 5, 6);
    posed->SetPivotMatrix(&pose);

    const std::vector<std::string> lines = ExportLines();
    // Eleven lines: the header, nine numbers one per line, and the closing brace.
    const std::vector<std::string> srt = LinesFrom(lines, "SI_Transform SRT-box01 {", 11);
    ASSERT_EQ(srt.size(), 11u);
    // Exact text for the first number fixes both its place, scale X, and the six-decimal format.
    EXPECT_EQ(srt[1], "2.000000,");
    EXPECT_EQ(srt.back(), "}");
    EXPECT_THAT(srt, NumbersNear(std::vector<double>{2, 2, 2, 0, 0, 30, 1, 2, 3}));
    // box01 has no pivot, so it gets no base pose block. LinesFrom returns nothing when the header
    // is absent.
    EXPECT_TRUE(LinesFrom(lines, "SI_Transform BASEPOSE-box01 {", 1).empty());
    // posed's base pose shows unit scale, no rotation and the pivot's (4, 5, 6) translation, not
    // the node's own (0, 1, 0).
    EXPECT_THAT(LinesFrom(lines, "SI_Transform BASEPOSE-posed {", 11),
                NumbersNear(std::vector<double>{1, 1, 1, 0, 0, 0, 4, 5, 6}));
}

// Each new dummy becomes the child of the one before. This gives a single chain 3000 models deep,
// all named d.
TEST_F(XsiWriter, DeepHierarchiesAreWrittenWhole) {
    ox_NODE* parent = nullptr;
    constexpr int kDepth = 3000;
    for (int i = 0; i < kDepth; ++i)
        parent = Dummy("d", Translation(0, 0, 0), parent);
    // With Indent 0, every closing brace is a bare "}" line that std::count can match.
    SetOption("Indent", 0);
    SetOption("TopFrame", 0);
    const std::vector<std::string> lines = ExportLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "SI_Model d {"), kDepth);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "SI_Null d {"), kDepth);
    // Every model closed: its own brace, its transform's and its null's, besides those of the
    // leading blocks and the default camera's model.
    const auto braces = std::count(lines.begin(), lines.end(), "}");
    // Each model closes three blocks, so the chain alone gives 9000 braces. With one default
    // camera model the total would be 9000 + 3 + 5 = 9008, the 5 being the fixed opening blocks.
    EXPECT_EQ(braces - 3 * kDepth, std::count(lines.begin(), lines.end(), "SI_Model Camera_#0 {") * 3 + 5);
}

// Drives the writer directly with a 3000-character name under 40 open blocks.
TEST_F(XsiWriter, LongNamesAreWrittenWhole) {
    LimitedStream stream(1 << 20);
    const std::string name(3000, 'n');
    {
        LentApi lent(api_);
        TXSIWriter writer(&stream, scene_);
        // The record is zero-initialised; only its name and matrix are filled. name points into
        // the string, which outlives the writer.
        ox_KFNODE record = {};
        record.name = name.c_str();
        api_->MatrixIdentity(&record.matrix);
        // Forty levels are well past the indent cap, so both header lines below start with exactly
        // 64 blanks.
        for (int level = 0; level < 40; ++level)
            writer.BeginBlock();
        writer.WriteTransform(record.matrix, &record, "BASEPOSE");
        writer.WriteNull(&record, name.c_str());
        EXPECT_TRUE(writer.Flush());
    }
    const std::vector<std::string> lines = SplitLines(stream.bytes);
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], std::string(64, ' ') + "SI_Transform BASEPOSE-" + name + " {");
    EXPECT_EQ(lines[11], std::string(64, ' ') + "SI_Null " + name + " {");
}

TEST_F(XsiWriter, NamesWithBlanksComeBackAsOneWord) {
    // Template lines split at blanks: a model "box 01" at the top level would end its own line.
    SetOption("TopFrame", 0);
    Dummy("box 01", Translation(1, 2, 3));
    // The camera name holds a tab and a blank, and also a '#', which the expected cleaned name
    // keeps.
    ox_CAMERA* camera = scene_->CreateCamera();
    camera->SetName("my\tcam #0");
    std::string text;
    ASSERT_EQ(Export(scene_, &text), 1);
    // The blank in the model name is written as an underscore.
    EXPECT_NE(text.find("SI_Model box_01 {"), std::string::npos) << text;
    ox_SCENE* back = nullptr;
    ASSERT_EQ(Import(text, &back), 1) << text;
    std::set<std::string> names;
    // AllNodes is checked on each pass. A reader that returns no node list yields an empty set, so
    // the expectations below fail rather than crash.
    for (int i = 0; back->AllNodes() && i < back->AllNodes()->Count(); ++i)
        names.insert(NameOf(static_cast<ox_NODE*>(back->AllNodes()->Get(i))));
    EXPECT_TRUE(names.count("box_01")) << text;
    EXPECT_TRUE(names.count("my_cam_#0")) << text;
}

// Every name the file writes bare or quoted is cleaned by one rule to a name the reader takes
// whole, and two names never become one: a name already clean keeps itself, a cleaned one that
// meets it takes a number. Models, lights, cameras, meshes and materials, in every version.
TEST_F(XsiWriter, PunctuatedNamesComeBackCleanedAndNeverMerged) {
    SetOption("TopFrame", 0);
    // Each pair is the name given and the name expected back. Although "a b" is created before
    // "a_b", "a_b" keeps itself and the cleaned "a b" takes the suffix _2.
    const std::vector<std::pair<std::string, std::string>> kModels = {
        {"a b", "a_b_2"},       {"a_b", "a_b"},         {"x{y}", "x_y_"},       {"p,q;r", "p_q_r"},
        {"quote\"d", "quote_d"}, {"//lead", "_/lead"},   {"<tag>[1]", "_tag__1_"}, {"tab\tline\nend", "tab_line_end"},
    };
    for (size_t i = 0; i < kModels.size(); ++i)
        Dummy(kModels[i].first.c_str(), Translation(static_cast<float>(i), 0, 0));
    ox_LIGHT* lamp = scene_->CreateLight();
    lamp->SetName("lamp;1");
    // The comma, blank and braces in the camera's name each become an underscore, so "cam,era {x}"
    // comes back as "cam_era__x_".
    ox_CAMERA* camera = Camera("cam,era {x}", {0, 0, 10}, {0, 0, 0});
    (void)camera;

    // A mesh of four triangles, each with a material of its own colour.
    const std::vector<std::pair<std::string, std::string>> kMaterials = {
        {"red metal", "red_metal_2"}, {"red_metal", "red_metal"}, {"m{1}", "m_1_"}, {"", "MAT3"}};
    ox_MESH* mesh = scene_->CreateMesh();
    mesh->SetName("mesh one");
    // Six vertices on a 2 by 3 grid: vertex v sits at (v % 2, v / 2), so vertex 5 is (1, 2).
    ASSERT_EQ(mesh->SetVertexCount(6, 0), 1);
    for (int v = 0; v < 6; ++v)
        mesh->vertices[v] = {static_cast<float>(v % 2), static_cast<float>(v / 2), 0};
    ASSERT_EQ(mesh->SetFaceCount(4, 3, 0), 1);
    // The four triangles split the grid's two squares, each triangle sharing an edge with the
    // next.
    const int kFaces[4][3] = {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}, {3, 5, 4}};
    // The per-face material array must exist before the loop stores a material in each slot.
    ASSERT_EQ(mesh->CreateFaceMaterials(), 1);
    // The collector lists the materials in order of use; the unnamed one comes fourth.
    for (int f = 0; f < 4; ++f) {
        std::copy(kFaces[f], kFaces[f] + 3, mesh->faces[f]);
        MATERIAL3D* material = scene_->CreateMaterial();
        material->SetName(kMaterials[static_cast<size_t>(f)].first.c_str());
        // The first channel is 0.2, 0.4, 0.6 and 0.8 for faces 0 to 3. Each material read back can
        // then be matched to its face by colour as well as by name.
        const float colour[3] = {0.2f * static_cast<float>(f + 1), 0.5f, 0.5f};
        material->SetProperty(201, reinterpret_cast<intptr_t>(colour));
        // The material pointer is kept in the face's slot as an integer and cast back to a pointer
        // when read.
        mesh->faceMaterials[f] = reinterpret_cast<uintptr_t>(material);
    }
    // Called once, after all vertex, face and material edits.
    mesh->OnChanged(0);

    // The option persists between passes, so each pass sets its version before exporting the same
    // scene.
    for (int version : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "version " << version);
        SetOption("SaveAsVersion", version);
        std::string text;
        ox_SCENE* back = nullptr;
        ASSERT_NO_FATAL_FAILURE(ExportAndReadBack(&back, &text));
        std::set<std::string> names;
        for (int i = 0; back->AllNodes() && i < back->AllNodes()->Count(); ++i)
            names.insert(NameOf(static_cast<ox_NODE*>(back->AllNodes()->Get(i))));
        for (const auto& [original, cleaned] : kModels)
            EXPECT_TRUE(names.count(cleaned)) << original << " -> " << cleaned << "\n" << text;
        for (const char* cleaned : {"lamp_1", "cam_era__x_", "mesh_one"})
            EXPECT_TRUE(names.count(cleaned)) << cleaned << "\n" << text;

        // Each face has its material back, found by the cleaned name.
        ox_MESH* read = nullptr;
        // Keeps the last mesh node with four faces.
        for (ox_NODE* node : NodesOfType(back, kOxNodeMesh))
            if (static_cast<ox_MESH*>(node)->faceCount == 4)
                read = static_cast<ox_MESH*>(node);
        ASSERT_NE(read, nullptr);
        ASSERT_NE(read->faceMaterials, nullptr);
        std::set<uintptr_t> distinct;
        for (int f = 0; f < 4; ++f) {
            auto* material = reinterpret_cast<MATERIAL3D*>(read->faceMaterials[f]);
            ASSERT_NE(material, nullptr) << f;
            // The empty material name is expected back as "MAT3". "red metal" is expected as
            // "red_metal_2", beside the already clean "red_metal".
            EXPECT_EQ(NameOf(material), kMaterials[static_cast<size_t>(f)].second) << f;
            float colour[3] = {};
            material->GetProperty(201, colour);
            EXPECT_NEAR(colour[0], 0.2f * static_cast<float>(f + 1), 1e-6) << f;
            distinct.insert(read->faceMaterials[f]);
        }
        // Four different pointers mean no two materials were merged on reading, including the
        // clean and the cleaned red metal.
        EXPECT_EQ(distinct.size(), 4u);
    }
}

TEST_F(XsiWriter, AxisSwapTurnsOnlyUnanimatedTopLevelModels) {
    ox_DUMMY* still = Dummy("still", Translation(0, 0, 0));
    ox_DUMMY* moving = Dummy("moving", Translation(0, 0, 0));
    Dummy("under", Translation(0, 0, 0), still);
    KeysOn(moving);
    const std::vector<std::string> lines = ExportSwappedAndSampled();
    // Log entries compare as level and text; the one expected here is kSamplingGivesWay at level
    // 0.
    EXPECT_THAT(Log(), testing::Contains(LogLine{0, kSamplingGivesWay}));
    // Returns the fifth line of a model's SRT block: the X rotation, after the header and three
    // scale lines. If the block is absent it returns "missing", so a failure names the gap.
    const auto rotationX = [&](const std::string& name) {
        const std::vector<std::string> block = LinesFrom(lines, "SI_Transform SRT-" + name + " {", 5);
        return block.size() == 5 ? block[4] : std::string("missing");
    };
    // Only the unanimated top-level model is turned, by -90 degrees about X.
    EXPECT_EQ(rotationX("still"), "-90.000000,");
    // An animated model keeps 0 even at the top level.
    EXPECT_EQ(rotationX("moving"), "0.000000,");
    // A child keeps 0 even when its parent is turned.
    EXPECT_EQ(rotationX("under"), "0.000000,");
}

// For each light kind, exports a scene holding one light and checks its SI_Light block. It then
// checks that a spot aimed at a node takes the node's origin as its target.
TEST_F(XsiWriter, LightsWriteTheirTypeAndCone) {
    struct Case {
        int kind;
        std::vector<std::string> body;
    };
    // The body lines after the header are the kind's number, the colour and the position. Every
    // kind but point then adds the target point, which is position plus direction: (1, 2, 3) + (0,
    // -1, 0) = (1, 1, 3). Only the spot adds the cone line.
    const Case cases[] = {
        {kOxLightPoint, {"0,", "0.500000, 0.250000, 1.000000,", "1.000000, 2.000000, 3.000000,", "}"}},
        {kOxLightSpot,
         {"2,", "0.500000, 0.250000, 1.000000,", "1.000000, 2.000000, 3.000000,", "1.000000, 1.000000, 3.000000,",
          "20.000000, 10.000000,", "}"}},
        {kOxLightInfinite,
         {"3,", "0.500000, 0.250000, 1.000000,", "1.000000, 2.000000, 3.000000,", "1.000000, 1.000000, 3.000000,",
          "}"}},
        {kOxLightBeam,
         {"1,", "0.500000, 0.250000, 1.000000,", "1.000000, 2.000000, 3.000000,", "1.000000, 1.000000, 3.000000,",
          "}"}},
    };
    for (const Case& c : cases) {
        // A fresh scene per case keeps one light per export, so the block lookup by the name
        // "lamp" finds this light.
        ox_SCENE* scene = NewScene();
        ox_LIGHT* light = scene->CreateLight();
        light->SetName("lamp");
        light->kind = c.kind;
        light->colour = {0.5f, 0.25f, 1};
        light->position = {1, 2, 3};
        light->direction = {0, -1, 0};
        // Inner 20° and outer 30°, given in radians. The spot's cone line reads 20 and 10, so here
        // the second figure is the difference of the two.
        light->inner = static_cast<float>(20 * kPi / 180);
        light->outer = static_cast<float>(30 * kPi / 180);
        light->OnChanged(0);
        std::string text;
        ASSERT_EQ(Export(scene, &text), 1);
        const std::vector<std::string> block = LinesFrom(SplitLines(text), "SI_Light lamp {", c.body.size() + 1);
        ASSERT_EQ(block.size(), c.body.size() + 1) << c.kind;
        EXPECT_EQ(block.back(), "}") << c.kind;
        // The colour line is compared as exact text; the other lines are compared only as numbers
        // near the expected ones.
        EXPECT_EQ(block[2], "0.500000, 0.250000, 1.000000,") << c.kind;
        EXPECT_THAT(std::vector<std::string>(block.begin() + 1, block.end()), NumbersNear(NumbersOf(c.body)))
            << c.kind << ": " << testing::PrintToString(block);
    }

    // A spot aimed at a node looks at the node's origin.
    ox_LIGHT* spot = scene_->CreateLight();
    spot->SetName("lamp");
    spot->kind = kOxLightSpot;
    spot->position = {1, 2, 3};
    // No direction is set on this spot, so its target line has to come from the node at (4, 0, 3).
    spot->target = Dummy("aim", Translation(4, 0, 3));
    spot->OnChanged(0);
    // Five lines: header, kind, colour, position and target.
    const std::vector<std::string> block = LinesFrom(ExportLines(), "SI_Light lamp {", 5);
    ASSERT_EQ(block.size(), 5u);
    EXPECT_THAT(std::vector<std::string>{block[4]}, NumbersNear(std::vector<double>{4, 0, 3}));
}

// Checks that keys far apart in value get extra samples between them in the roll curve, while the
// FOV curve keeps its own keys. Also checks that sampling stops at one key per frame.
TEST_F(XsiWriter, CameraRollCurveSamplesBetweenKeys) {
    ox_CAMERA* camera = Camera("view", {0, 0, 10}, {0, 0, 0});
    // In the curves below, key time 0.5 lands on frame 50 and time 1 on frame 100.
    ox_ANIMATION* animation = Animation(100);
    ox_KEYTRACK* roll = animation->GetValueTrack(camera, 500);
    ASSERT_NE(roll, nullptr);
    roll->AddKey(0)->SetFloat(0);
    // Roll rises by 100 degrees between frame 0 and frame 100.
    roll->AddKey(1)->SetFloat(static_cast<float>(100 * kPi / 180));
    ox_KEYTRACK* fov = animation->GetValueTrack(camera, 501);
    fov->AddKey(0)->SetFloat(static_cast<float>(50 * kPi / 180));
    fov->AddKey(0.5f)->SetFloat(static_cast<float>(60 * kPi / 180));
    SetOption("anim\\enable", 1);
    const std::vector<std::string> lines = ExportLines();
    const std::vector<std::string> fovCurve = LinesFrom(lines, "SI_FCurve view-FOV {", 9);
    ASSERT_EQ(fovCurve.size(), 9u);
    EXPECT_EQ(fovCurve[2], "\"FOV\",");
    // The key count line. The two keys follow as frame 0 at 50 and frame 50 at 60, written in
    // degrees from the radian values.
    EXPECT_EQ(fovCurve[5], "2,");
    EXPECT_THAT(std::vector<std::string>(fovCurve.begin() + 6, fovCurve.end()),
                NumbersNear(std::vector<double>{0, 50, 50, 60}));
    const std::vector<std::string> curve = LinesFrom(lines, "SI_FCurve view-ROLL {", 11);
    ASSERT_EQ(curve.size(), 11u);
    EXPECT_EQ(curve[1], "\"view\",");
    EXPECT_EQ(curve[2], "\"ROLL\",");
    // Four keys: the two set, plus two samples in between at frames 25 and 75.
    EXPECT_EQ(curve[5], "4,");
    // Frames 0, 25, 75 and 100.
    const std::vector<std::string> frames = {curve[6].substr(0, curve[6].find(',')),
                                             curve[7].substr(0, curve[7].find(',')),
                                             curve[8].substr(0, curve[8].find(',')),
                                             curve[9].substr(0, curve[9].find(','))};
    // Only the frame part before each line's first comma is compared, so the sampled values are
    // not pinned.
    EXPECT_THAT(frames, testing::ElementsAre("0", "25", "75", "100"));
    EXPECT_EQ(curve[10], "}");

    // A jump of a million radians still gives at most 1,000 samples between the two keys, and one
    // a frame: the 101 frames of the second.
    roll->GetKey(1)->SetFloat(1e6f);
    const std::vector<std::string> capped = LinesFrom(ExportLines(), "SI_FCurve view-ROLL {", 6);
    ASSERT_EQ(capped.size(), 6u);
    // 101 keys, one for each of frames 0 to 100, since one per frame gives fewer than the 1,000
    // allowed between the keys.
    EXPECT_EQ(capped[5], "101,");
}

TEST_F(XsiWriter, EnvelopesCoverEverySkinWhoseBonesHaveRecords) {
    // Builds a three-vertex mesh whose skin gives bone b a weight of 0.5 on every vertex except
    // vertex b. With two bones, vertex 0 has only the second, vertex 1 only the first, and vertex
    // 2 both.
    const auto skinned = [&](const char* name, std::vector<ox_NODE*> bones) {
        ox_MESH* mesh = scene_->CreateMesh();
        mesh->SetName(name);
        EXPECT_EQ(mesh->SetVertexCount(3, 0), 1);
        auto* skin = static_cast<ox_SKIN*>(scene_->GetSkin(mesh));
        for (int v = 0; v < 3; ++v)
            for (size_t b = 0; b < bones.size(); ++b)
                if (v != static_cast<int>(b))
                    skin->AddInfluence(v, bones[b], 0.5f);
        EXPECT_EQ(skin->Compile(), 1);
        return mesh;
    };
    ox_BONE* upper = scene_->CreateBone();
    upper->SetName("upper");
    ox_BONE* lower = scene_->CreateBone();
    lower->SetName("lower");
    ox_SPRITE* sprite = scene_->CreateSprite();  // never a record
    skinned("arm", {upper, lower});
    skinned("leg", {lower});
    // "odd" mixes a bone with the sprite, and no envelope of it is expected, not even the one for
    // upper.
    skinned("odd", {upper, sprite});

    const std::vector<std::string> lines = ExportLines();
    const std::vector<std::string> list = LinesFrom(lines, "SI_EnvelopeList {", 2);
    ASSERT_EQ(list.size(), 2u);
    // Three envelopes: two for arm and one for leg.
    EXPECT_EQ(list[1], "3,");
    std::vector<std::string> owners;
    for (size_t i = 0; i + 2 < lines.size(); ++i)
        if (lines[i].find("SI_Envelope skin {") != std::string::npos)
            owners.push_back(lines[i + 1].substr(lines[i + 1].find('"')) + lines[i + 2].substr(lines[i + 2].find('"')));
    // Bones in order of first appearance: vertex 0 has only the lower one.
    EXPECT_THAT(owners, testing::ElementsAre("\"arm\",\"lower\",", "\"arm\",\"upper\",", "\"leg\",\"lower\","));
    // For arm's lower bone, vertices 0 and 2 carry 0.5, written as 50.000000. Vertex 1, which
    // lower does not touch, is written with 0.
    const std::vector<std::string> first = {"SI_Envelope skin {", "\"arm\",", "\"lower\",", "3,",
                                            "0, 50.000000,", "1, 0.000000,", "2, 50.000000,", "}"};
    EXPECT_EQ(LinesFrom(lines, "SI_Envelope skin {", first.size()), first);
}

// A dummy with a child, a spot light and three cameras, rolled 30 degrees from upright, read back.
TEST_F(XsiWriter, SceneObjectsComeBackThroughTheReader) {
    // Builds the dummy root and its child, whose matrices are compared below.
    TurnedPair("root", "child");

    ox_LIGHT* spot = scene_->CreateLight();
    spot->SetName("spot");
    spot->kind = kOxLightSpot;
    spot->colour = {0.5f, 0.25f, 1};
    spot->position = {5, 10, 0};
    spot->direction = {0, -1, 0};
    spot->inner = 0.3f;
    spot->outer = 0.5f;
    spot->OnChanged(0);

    // Cameras looking straight down or up have their up across the line of sight too.
    struct View {
        const char* name;
        ox_VECTOR eye, aim, up;
    };
    // "down" and "up" look straight along Y, where a Y up would lie on the line of sight, so their
    // ups point across it. "nearly_down" is off vertical by 0.001 in X.
    const View views[] = {{"front", {0, 0, 10}, {0, 0, 0}, {0, 1, 0}},
                          {"corner", {10, 10, 10}, {0, 0, 0}, {0, 1, 0}},
                          {"level", {10, 5, 10}, {0, 5, 0}, {0, 1, 0}},
                          {"down", {2, 10, 3}, {2, 0, 3}, {1, 0, -1}},
                          {"up", {0, -4, 0}, {0, 6, 0}, {-1, 0, 0}},
                          {"nearly_down", {0.001f, 10, 0}, {0, 0, 0}, {0, 0, -1}}};
    std::map<std::string, ox_CAMERA*> cameras;
    for (const View& v : views) {
        ox_CAMERA* camera = Camera(v.name, v.eye, v.aim);
        // The up is handed over as a point one unit from the eye along v.up.
        const ox_VECTOR upright = {v.eye.x + v.up.x, v.eye.y + v.up.y, v.eye.z + v.up.z};
        camera->SetUp(&upright, 1);
        float roll = 0;
        camera->GetProperty(500, &roll);
        // 30 degrees are added to whatever roll the camera holds after SetUp. The expected roll is
        // later read from the original camera, not computed here.
        roll += static_cast<float>(30 * kPi / 180);
        camera->SetProperty(500, reinterpret_cast<intptr_t>(&roll));
        camera->SetFov(static_cast<float>(50 * kPi / 180));
        camera->SetClip(0.5f, 900);
        cameras[v.name] = camera;
    }

    std::string text;
    ASSERT_EQ(Export(scene_, &text), 1);
    // Exporting leaves the scene without an animation.
    EXPECT_EQ(scene_->GetAnimation(0), nullptr);
    ox_SCENE* back = nullptr;
    ASSERT_EQ(Import(text, &back), 1) << text;

    std::map<std::string, ox_NODE*> nodes;
    for (int i = 0; back->AllNodes() && i < back->AllNodes()->Count(); ++i) {
        auto* node = static_cast<ox_NODE*>(back->AllNodes()->Get(i));
        // Nodes are keyed by name and node type, so a light and a camera of one name would not
        // collide.
        nodes.emplace(NameOf(node) + "#" + std::to_string(node->NodeType()), node);
    }
    const auto sameMatrix = [](const ox_MATRIX& a, const ox_MATRIX& b) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (std::fabs(a.m[r][c] - b.m[r][c]) > 1e-5)
                    return false;
        return true;
    };
    for (const char* name : {"root", "child"}) {
        ox_NODE* read = nodes[std::string(name) + "#" + std::to_string(kOxNodeDummy)];
        ASSERT_NE(read, nullptr) << name;
        ox_NODE* original = nullptr;
        for (ox_NODE* n : NodesOfType(scene_, kOxNodeDummy))
            if (NameOf(n) == name)
                original = n;
        EXPECT_TRUE(sameMatrix(read->Matrix(), original->Matrix())) << name;
    }

    auto* light = static_cast<ox_LIGHT*>(nodes["spot#" + std::to_string(kOxNodeLight)]);
    ASSERT_NE(light, nullptr);
    EXPECT_TRUE(sameMatrix(light->Matrix(), spot->Matrix()));
    EXPECT_EQ(light->kind, kOxLightSpot);
    EXPECT_NEAR(light->colour.x, 0.5f, 1e-6);
    EXPECT_NEAR(light->colour.y, 0.25f, 1e-6);
    EXPECT_NEAR(light->colour.z, 1.0f, 1e-6);
    EXPECT_NEAR(light->inner, 0.3f, 1e-4);
    EXPECT_NEAR(light->outer, 0.5f, 1e-4);
    EXPECT_NEAR(light->position.x, 5, 1e-5);
    EXPECT_NEAR(light->position.y, 10, 1e-5);
    // The direction is compared only after dividing by its length, so its length after reading
    // does not matter.
    const float length = light->direction.Length();
    ASSERT_GT(length, 0);
    EXPECT_NEAR(light->direction.x / length, 0, 1e-5);
    EXPECT_NEAR(light->direction.y / length, -1, 1e-5);
    EXPECT_NEAR(light->direction.z / length, 0, 1e-5);

    for (const View& v : views) {
        SCOPED_TRACE(v.name);
        auto* camera = static_cast<ox_CAMERA*>(nodes[std::string(v.name) + "#" + std::to_string(kOxNodeCamera)]);
        ASSERT_NE(camera, nullptr);
        ox_CAMERA* original = cameras[v.name];
        ox_VECTOR eye, aim, up;
        camera->GetEye(&eye, 1);
        camera->GetTargetPoint(&aim, 1);
        camera->GetUp(&up, 1);
        EXPECT_NEAR(eye.x, v.eye.x, 1e-4);
        EXPECT_NEAR(eye.y, v.eye.y, 1e-4);
        EXPECT_NEAR(eye.z, v.eye.z, 1e-4);
        EXPECT_NEAR(aim.x, v.aim.x, 1e-4);
        EXPECT_NEAR(aim.y, v.aim.y, 1e-4);
        EXPECT_NEAR(aim.z, v.aim.z, 1e-4);
        float roll = 0, expected = 0;
        camera->GetProperty(500, &roll);
        original->GetProperty(500, &expected);
        // std::remainder folds the difference into [-π, π], so rolls a whole turn apart count as
        // equal.
        EXPECT_NEAR(std::remainder(roll - expected, 2 * kPi), 0, 1e-4);
        // The up direction across the line of sight is the original's.
        ox_VECTOR originalUp;
        original->GetUp(&originalUp, 1);
        // Takes the up point relative to the eye, removes its part along the line of sight, and
        // scales the rest to unit length. For "down", d is (0, -1, 0) and the offset (1, 0, -1) is
        // already across, giving about (0.707, 0, -0.707).
        const auto across = [&](ox_VECTOR u) {
            ox_VECTOR d = {v.aim.x - v.eye.x, v.aim.y - v.eye.y, v.aim.z - v.eye.z};
            const float dl = d.Length();
            d = {d.x / dl, d.y / dl, d.z / dl};
            u = {u.x - v.eye.x, u.y - v.eye.y, u.z - v.eye.z};
            const float dot = u.x * d.x + u.y * d.y + u.z * d.z;
            u = {u.x - dot * d.x, u.y - dot * d.y, u.z - dot * d.z};
            const float ul = u.Length();
            return ox_VECTOR{u.x / ul, u.y / ul, u.z / ul};
        };
        const ox_VECTOR a = across(up), b = across(originalUp);
        EXPECT_NEAR(a.x, b.x, 1e-4);
        EXPECT_NEAR(a.y, b.y, 1e-4);
        EXPECT_NEAR(a.z, b.z, 1e-4);
        // The FOV is compared in radians against 50 degrees.
        EXPECT_NEAR(camera->GetFov(), 50 * kPi / 180, 1e-4);
    }
}

TEST_F(XsiWriter, RollKeysComeBackAsTheSameTrack) {
    ox_CAMERA* camera = Camera("view", {10, 5, 10}, {0, 5, 0});
    ox_ANIMATION* animation = Animation(25);
    ox_KEYTRACK* roll = animation->GetValueTrack(camera, 500);
    const float values[2] = {0.4f, 0.4f + static_cast<float>(100 * kPi / 180)};
    roll->AddKey(0)->SetFloat(values[0]);
    roll->AddKey(1)->SetFloat(values[1]);
    animation->Prepare(0);
    OxHostCallbackFn clock = scene_->HostCallback();
    ASSERT_NE(clock, nullptr);
    float now = 0.6f;
    // The scene's time is set to 0.6 before exporting.
    clock(scene_, 2, 0, 0, &now);
    SetOption("anim\\enable", 1);
    std::string text;
    ASSERT_EQ(Export(scene_, &text), 1);
    // The export ran the scene's clock over the samples and put it back.
    now = 0;
    // now is reset to 0 first, so only a call that writes the scene's time back can bring it to
    // 0.6.
    clock(scene_, 3, 0, 0, &now);
    EXPECT_FLOAT_EQ(now, 0.6f);
    ox_SCENE* back = nullptr;
    ASSERT_EQ(Import(text, &back), 1);
    ox_CAMERA* read = nullptr;
    for (ox_NODE* node : NodesOfType(back, kOxNodeCamera))
        read = static_cast<ox_CAMERA*>(node);
    ASSERT_NE(read, nullptr);
    auto* readAnimation = static_cast<ox_ANIMATION*>(back->GetAnimation(0));
    ASSERT_NE(readAnimation, nullptr);
    ox_KEYTRACK* track = readAnimation->FindValueTrack(read, 500);
    ASSERT_NE(track, nullptr);
    for (int k = 0; k < 2; ++k) {
        ox_VECTOR value = {};
        // Evaluated at the two key times and compared modulo a full turn, so an equivalent angle
        // passes.
        ASSERT_TRUE(track->Evaluate(static_cast<float>(k), &value));
        EXPECT_NEAR(std::remainder(value.x - values[k], 2 * kPi), 0, 1e-4) << k;
    }
}

TEST_F(XsiWriter, FailuresAnswerZeroAndLeaveTheTargetAlone) {
    Dummy("box01", Translation(1, 2, 3));
    const std::string path = dir_.File("out.xsi");
    // The file is filled beforehand, so any write to it would show.
    std::ofstream(path, std::ios::binary) << "keep me";
    // A stream refusing writes after 100 bytes: no success reported.
    LimitedStream stream(100);
    // Calls the plug-in's handler directly, with the stream and the scene passed as integers. It
    // must answer 0 once the stream stops taking bytes.
    EXPECT_EQ(type_.handler(reinterpret_cast<intptr_t>(&stream), reinterpret_cast<intptr_t>(scene_), 0, 2), 0);
    // The stream never holds more than its 100-byte limit.
    EXPECT_LE(stream.bytes.size(), 100u);
    EXPECT_EQ(FileBytes(path), "keep me");
    EXPECT_EQ(scene_->GetAnimation(0), nullptr);
}

TEST_F(XsiWriter, NumbersIgnoreTheLocale) {
    ox_DUMMY* box = Dummy("box01", Translation(1.5f, -2.25f, 3));
    KeysOn(box);
    std::string plain;
    ASSERT_EQ(Export(scene_, &plain), 1);
    // Confirms the plain export uses a point, so equality below means the comma locale changed
    // nothing.
    ASSERT_NE(plain.find("1.500000,"), std::string::npos);
    std::string comma;
    {
        // A comma-decimal locale is in force only inside this scope, and numbers is destroyed
        // before the comparison.
        CommaNumbers numbers(dir_.File(""));
        // Skips rather than fails where the platform cannot make such a locale.
        if (!numbers.Made())
            GTEST_SKIP() << "no comma locale";
        ASSERT_EQ(Export(scene_, &comma), 1);
    }
    EXPECT_EQ(comma, plain);
}

// Runs the writer fixture with withCollector_ switched off.
class XsiWriterWithoutCollector : public XsiWriter {
protected:
    void SetUp() override {
        // Set before the base SetUp, so the flag is already in place while that setup runs.
        withCollector_ = false;
        XsiWriter::SetUp();
    }
};

TEST_F(XsiWriterWithoutCollector, SaysSoAndWritesNothing) {
    Dummy("box01", Translation(1, 2, 3));
    const std::string path = dir_.File("out.xsi");
    std::ofstream(path, std::ios::binary) << "keep me";
    // Saving through the scene's own entry point with the XSI type reports failure.
    EXPECT_EQ(scene_->SaveFileA(path.c_str(), &kXsiTypeId, 0), 0);
    EXPECT_EQ(FileBytes(path), "keep me");
    // The log names the failed extension request at level 1.
    EXPECT_THAT(Log(), testing::Contains(LogLine{1, "api->CreateExtension(\"KFSAVE\") - failed"}));
    EXPECT_EQ(scene_->GetAnimation(0), nullptr);
}

}  // namespace
}  // namespace xsitest
