// The viewer application's commands on the scene it shows, with the engine and the system's format
// plug-ins laid out as the build lays them out: save through the file types, plug-in options, the
// animation time, and the node and material lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "viewer_app_scene.h"

namespace {

using namespace viewerapptest;

// The fixture's arm at rest and at one second, an eighth of a turn round its pivot.
constexpr char kArmAtRest[] = "node 0 mesh \"Arm\" parent -1 world 1 0 0 0 1 0 0 0 1 1 0 1 points 8 faces 6 corners 24 uvs 0";
constexpr char kArmTurned[] =
    "node 0 mesh \"Arm\" parent -1 world 0.7071068 -0.7071068 0 0.7071068 0.7071068 0 0 0 1 0.7071068 -0.7071068 1 "
    "points 8 faces 6 corners 24 uvs 0";

// For each type that writes, it sets any option, opens the fixture afresh and saves. It then
// checks the file's head, reopens the written file and looks for both meshes with unchanged
// counts.
TEST_F(ViewerAppScene, SavesThroughEachTypeThatWritesAndTheFileOpensAgain) {
    const std::string arm = Arm();
    const struct {
        const char* file;
        const char* option;  // set before the save
        const char* head;    // how the file starts
    } kSaves[] = {
        {"out/arm.xsi", nullptr, "xsi 03"},
        {"out/whole.lwo", nullptr, "FORM"},
        {"out56/arm.lws", "setopt lws SaveVersion 1", "LWSC\r\n1\r\n"},
        {"out60/arm.lws", "setopt lws SaveVersion 2", "LWSC\r\n3\r\n"},
    };
    // Each round reopens the fixture before saving, so no save starts from the file the previous
    // round reopened.
    for (const auto& c : kSaves) {
        SCOPED_TRACE(c.file);
        fs::create_directories(fs::path(dir_.File(c.file)).parent_path());
        if (c.option) {
            // The two lws rounds differ only in SaveVersion, which picks the version line after
            // LWSC: option 1 writes "1", option 2 writes "3".
            EXPECT_EQ(Ask(c.option), "result 1");
        }
        ASSERT_EQ(Ask("open " + arm), "result 1");
        EXPECT_EQ(Ask("save " + dir_.File(c.file)), "result 1");
        // rfind with position 0 matches only at the very start, so it returns 0 when the file
        // begins with the head and npos otherwise.
        EXPECT_EQ(ReadText(dir_.File(c.file)).rfind(c.head, 0), 0u);
        ASSERT_EQ(Ask("open " + dir_.File(c.file)), "result 1");
        const std::vector<std::string> nodes = List("nodes");
        // A mesh may come back at any index, so each name only has to appear on some line together
        // with the fixture's counts.
        for (const char* name : {"Arm", "Hand"}) {
            bool found = false;
            // Once found is true the || skips the search on the remaining lines.
            for (const std::string& line : nodes)
                found = found || (line.find(std::string(" mesh \"") + name + "\" ") != std::string::npos &&
                                  line.find(" points 8 faces 6 corners 24 uvs 0") != std::string::npos);
            EXPECT_TRUE(found) << name;
        }
    }
    // Errors reads the whole file the fixture appends standard error to, so this covers every
    // command above, option setting included.
    EXPECT_EQ(Errors(), "");

    // A type that only reads, an extension no type has, and no extension at all: nothing is
    // written, and standard error names the extension.
    ASSERT_EQ(Ask("open " + arm), "result 1");
    const struct {
        const char* file;
        const char* said;
    } kRefused[] = {
        {"box.scn", "\"scn\""},
        {"notes.txt", "\"txt\""},
        {"bare", "\"\""},
    };
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.file);
        // Standard error only grows, so the text past the earlier size is what this one save
        // wrote, and it must be exactly one line.
        const std::string before = Errors();
        EXPECT_EQ(Ask("save " + dir_.File(c.file)), "result 0");
        EXPECT_FALSE(fs::exists(dir_.File(c.file)));
        const std::string said = Errors().substr(before.size());
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

// Quotes keep a path with blanks whole, and a number after the path is accepted as flags; any
// other trailing word is refused.
TEST_F(ViewerAppScene, SaveTakesAQuotedPathWithBlanksAndRefusesFlagsThatAreNoNumber) {
    const std::string arm = Arm();
    fs::create_directories(dir_.File("my scenes"));
    ASSERT_EQ(Ask("open " + arm), "result 1");
    EXPECT_EQ(Ask("save \"" + dir_.File("my scenes/arm.lws") + "\""), "result 1");
    EXPECT_EQ(ReadText(dir_.File("my scenes/arm.lws")).rfind("LWSC\r\n", 0), 0u);
    // The 8 after the closing quote is taken as flags, and the save still writes the file.
    EXPECT_EQ(Ask("save \"" + dir_.File("my scenes/arm8.lws") + "\" 8"), "result 1");
    EXPECT_TRUE(fs::exists(dir_.File("my scenes/arm8.lws")));
    EXPECT_EQ(Errors(), "");

    // Nothing is written, and standard error names what is wrong in one line.
    const struct {
        std::string command;
        const char* file;  // that must not appear
        const char* said;
    } kRefused[] = {
        {"save " + dir_.File("x.lws") + " abc", "x.lws", "\"abc\""},
        {"save " + dir_.File("my scenes/y.lws"), "my", "\"scenes/"},
        {"save \"" + dir_.File("z.lws"), "z.lws", "quotes"},
        {"save", "", "path"},
    };
    // The cases are a trailing word that is no number, an unquoted path whose blank splits off
    // "scenes/...", an unclosed quote, and no path at all.
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.command);
        const std::string before = Errors();
        EXPECT_EQ(Ask(c.command), "result 0");
        // The bare save names no file, and its empty name skips the existence check.
        if (c.file[0]) {
            EXPECT_FALSE(fs::exists(dir_.File(c.file)));
        }
        const std::string said = Errors().substr(before.size());
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

// Options are stored as the pages store them: each kind proves itself by what the next save or
// open does with it.
TEST_F(ViewerAppScene, SetoptStoresIntegersFloatsAndTexts) {
    const std::string arm = Arm();
    ASSERT_EQ(Ask("open " + arm), "result 1");
    // An integer: the scene body's version.
    for (const auto& [version, line] : {std::pair{"2", "3"}, {"1", "1"}}) {
        SCOPED_TRACE(version);
        // The pairs run 2 then 1, so the option is left at 1 for the saves after this loop.
        EXPECT_EQ(Ask(std::string("setopt lws SaveVersion ") + version), "result 1");
        EXPECT_EQ(Ask("save " + dir_.File("v.lws")), "result 1");
        EXPECT_EQ(ReadText(dir_.File("v.lws")).rfind(std::string("LWSC\r\n") + line + "\r\n", 0), 0u);
    }
    // A float: the collector's rescaling halves every key time, so the last frame is 30, not 60.
    for (const char* option : {"setopt lws anim\\rescale 1", "setopt lws anim\\rescaletype 1",
                               "setopt lws anim\\rescalepercent 0.5"})
        EXPECT_EQ(Ask(option), "result 1") << option;
    // The three rescale options set above take effect only at this save, so options persist
    // between commands.
    EXPECT_EQ(Ask("save " + dir_.File("half.lws")), "result 1");
    EXPECT_NE(ReadText(dir_.File("half.lws")).find("\r\nLastFrame 30\r\n"), std::string::npos);

    // A text: a content folder (with a blank in its name) where the scene reader finds an object.
    const std::string content = dir_.File("my content");
    // The object lies under the content folder and not beside the scene in elsewhere/, so the
    // reader can find it only through Folders\0.
    fs::create_directories(content + "/Objects");
    fs::copy_file(dir_.File("arm.lwo"), content + "/Objects/block.lwo");
    const std::string scene = File("elsewhere/block.lws", "LWSC\n3\nLoadObjectLayer 2 Objects\\block.lwo\n");
    EXPECT_EQ(Ask("setopt lws propmt0 0"), "result 1");
    // The folder path goes unquoted with its blank and is taken whole as the rest of the line.
    EXPECT_EQ(Ask("setopt lws Folders\\0 " + content), "result 1");
    ASSERT_EQ(Ask("open " + scene), "result 1");
    const std::vector<std::string> nodes = List("nodes");
    ASSERT_FALSE(nodes.empty());
    // The fixture arm's counts on the first node show the copied object was found and read.
    EXPECT_NE(nodes[0].find(" points 8 faces 6 corners 24 "), std::string::npos) << nodes[0];

    const std::string before = Errors();
    // An unknown plug-in name is refused, and standard error quotes it.
    EXPECT_EQ(Ask("setopt zzz SaveVersion 2"), "result 0");
    EXPECT_NE(Errors().substr(before.size()).find("\"zzz\""), std::string::npos);
}

TEST_F(ViewerAppScene, TimeMovesTheAnimatedNodesAndBack) {
    // With no scene open, time answers "time 0" whatever time is asked.
    EXPECT_EQ(Ask("time 1"), "time 0") << "no scene, no animation";
    ASSERT_EQ(Ask("open " + Arm()), "result 1");
    const std::vector<std::string> atRest = List("nodes");
    // Only the first two lines may change; every line from index 2 on must match the rest listing
    // exactly.
    ASSERT_GE(atRest.size(), 5u);
    EXPECT_TRUE(SameLine(atRest[0], kArmAtRest)) << atRest[0];

    EXPECT_EQ(Ask("time 1"), "time 1");
    const std::vector<std::string> turned = List("nodes");
    ASSERT_EQ(turned.size(), atRest.size());
    EXPECT_TRUE(SameLine(turned[0], kArmTurned)) << turned[0];
    EXPECT_NE(turned[1], atRest[1]) << "the hand goes with the arm";
    for (size_t i = 2; i < turned.size(); ++i)
        EXPECT_EQ(turned[i], atRest[i]) << "nothing else is animated";

    // Going back to 0 must restore the very same strings, so the motion leaves no drift in the
    // printed numbers.
    EXPECT_EQ(Ask("time 0"), "time 0");
    EXPECT_EQ(List("nodes"), atRest);
}

// Each line's fields are kind, name, parent, place and a last number. A parent of "-" lists as -1
// and "Pin" as its index 1.
TEST_F(ViewerAppScene, NodesListsEveryKindWithWhatItAdds) {
    const std::string scene = File("all.scn",
                                   "cube Box\n"
                                   "node dummy Pin - 1 2 3 0\n"
                                   "node light Sun Pin 0 0 5 60\n"
                                   "node camera Eye - 0 -5 0 60\n"
                                   "node bone Shin Pin 0 1 0 0\n"
                                   "node procedural Gear - 4 0 0 0\n");
    // Lights add "light infinite dir", cameras add aim, up, eye and fov, and meshes add counts.
    // Dummy, bone and procedural lines end after world.
    ASSERT_EQ(Ask("open " + scene), "result 1");
    const std::vector<std::string> nodes = List("nodes");
    const std::vector<std::string> expected = {
        "node 0 mesh \"Box\" parent -1 world 1 0 0 0 1 0 0 0 1 0 0 0 points 8 faces 12 corners 36 uvs 0",
        "node 1 dummy \"Pin\" parent -1 world 1 0 0 0 1 0 0 0 1 1 2 3",
        "node 2 light \"Sun\" parent 1 world 1 0 0 0 0.5 0.8660254 0 -0.8660254 0.5 0 0 5 light infinite dir 0 0.8660254 -0.5",
        "node 3 camera \"Eye\" parent -1 world 1 0 0 0 0.5 0.8660254 0 -0.8660254 0.5 0 -5 0 camera aim 0 0.8660254 -0.5 "
        "up 0 0.5 0.8660254 eye 0 -5 0 fov 45",
        "node 4 bone \"Shin\" parent 1 world 1 0 0 0 1 0 0 0 1 0 1 0",
        "node 5 procedural \"Gear\" parent -1 world 1 0 0 0 1 0 0 0 1 4 0 0",
    };
    // The listing carries one line more than the scene declares, for the engine's view camera.
    ASSERT_EQ(nodes.size(), expected.size() + 1) << "and the view camera";
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(SameLine(nodes[i], expected[i])) << nodes[i];
    // The engine's own view camera comes last and says so.
    EXPECT_EQ(nodes.back().rfind("node 6 camera \"\" parent -1 world ", 0), 0u) << nodes.back();
    EXPECT_NE(nodes.back().find(" camera aim "), std::string::npos);
    // The view camera's line is the only one ending in " default", and the count_if below finds no
    // scene node marked that way.
    EXPECT_EQ(nodes.back().substr(nodes.back().size() - 8), " default");
    EXPECT_EQ(std::count_if(nodes.begin(), nodes.end(),
                            [](const std::string& l) { return l.find(" default") != std::string::npos; }),
              1);
}

TEST_F(ViewerAppScene, MaterialsListColoursAndTextureFiles) {
    // With no scene open the listing holds no lines before its "end".
    EXPECT_EQ(List("materials"), std::vector<std::string>{}) << "no scene";
    const std::string scene = File("brick.xsi",
                                   "xsi 0300txt 0032\n\n"
                                   "SI_Material brick {\n\t0.8, 0.2, 0.2, 0.5,\n\t50.0;\n\t1.0; 1.0; 1.0;;,\n"
                                   "\t0.0; 0.0; 0.0;;,\n\t2;\n\t0.1; 0.1; 0.1;;,\n"
                                   "\tSI_Texture2D {\n\t\t\"brick.png\";\n\t}\n}\n\n"
                                   "Mesh wall {\n\t3;\n\t0.0; 0.0; 0.0;,\n\t1.0; 0.0; 0.0;,\n\t1.0; 1.0; 0.0;;\n"
                                   "\t1;\n\t3; 0, 1, 2;;\n\tMeshMaterialList {\n\t\t1;\n\t\t1;\n\t\t0;;\n"
                                   "\t\t{ brick }\n\t}\n}\n");
    ASSERT_EQ(Ask("open " + scene), "result 1");
    const std::vector<std::string> materials = List("materials");
    // Only the prefix of the default material is checked, so its colours may be anything.
    ASSERT_EQ(materials.size(), 2u) << "the scene's default material first";
    EXPECT_EQ(materials[0].rfind("material \"\" diffuse ", 0), 0u) << materials[0];
    // Power 50 comes from the 50.0 after the colour, and the texture lists as its index 0 and file
    // name, compared within 1e-4.
    EXPECT_TRUE(SameLine(materials[1], "material \"brick\" diffuse 0.8 0.2 0.2 opacity 0.5 power 50 textures 0:\"brick.png\"",
                         1e-4))
        << materials[1];
}

}  // namespace
