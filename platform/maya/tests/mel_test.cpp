// The MEL interpreter: parsing, executeCommand results, the command log and the commands.
#include "maya/MDoubleArray.h"
#include "maya/MFnDependencyNode.h"
#include "maya/MGlobal.h"
#include "maya/MIntArray.h"
#include "maya/MPlug.h"
#include "maya/MStringArray.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "maya_test_util.h"
#include "mel_internal.h"

namespace {

using mayaimpl::MelArg;
using mayaimpl::MelStatement;

// MEL fixture with a reset host per test; its name differs from the Mel helper that the tests
// call.
class Mel_ : public MayaTest {};

// Plain TEST: the parser needs no host.
TEST(MelParse, SplitsStatementsAndKeepsArgumentKinds) {
    std::vector<MelStatement> st;
    std::string error;
    // Covers a ';' inside quotes, an empty ';;', a line comment, a statement split by a line feed,
    // a block comment holding ';', a call with no closing ';' and a call with arguments.
    ASSERT_TRUE(mayaimpl::MelParse("polyCube -n \"a; b\" -w 1.5 -h -2;; // c; d\nselect -cl\n;/* ; */"
                                   "CreateCorvaneMenu();shadingSwitchHookUp(\"x\", 3)",
                                   st, error))
        << error;
    // The empty statement and the comments produce nothing, which leaves four statements.
    ASSERT_EQ(4u, st.size());
    EXPECT_EQ("polyCube", st[0].name);
    // text keeps the statement's own ';' but drops the comment that follows.
    EXPECT_EQ("polyCube -n \"a; b\" -w 1.5 -h -2;", st[0].text);
    // -n, "a; b", -w, 1.5, -h and -2 make six arguments. The -2 after the flag -h is read as an
    // integer number, not as a flag.
    ASSERT_EQ(6u, st[0].args.size());
    EXPECT_EQ(MelArg::Kind::Flag, st[0].args[0].kind);
    EXPECT_EQ(MelArg::Kind::String, st[0].args[1].kind);
    EXPECT_EQ("a; b", st[0].args[1].text);
    EXPECT_EQ(MelArg::Kind::Number, st[0].args[3].kind);
    EXPECT_EQ(1.5, st[0].args[3].number);
    EXPECT_EQ(MelArg::Kind::Number, st[0].args[5].kind);
    EXPECT_TRUE(st[0].args[5].integer);
    EXPECT_EQ(-2.0, st[0].args[5].number);
    EXPECT_EQ("select -cl\n;", st[1].text);
    // Empty parentheses mark a call with no arguments.
    EXPECT_TRUE(st[2].call);
    EXPECT_TRUE(st[2].args.empty());
    EXPECT_EQ("shadingSwitchHookUp(\"x\", 3)", st[3].text);
    ASSERT_EQ(2u, st[3].args.size());

    // Each text uses something the parser rejects: backquotes, variables, an open quote, a bare
    // word, a missing or trailing comma, braces, a flag with no command, or an assignment.
    const char* kBad[] = {
        "string $x = `ls`;",      "$x;",        "print \"open;", "foo(bar);", "foo(1 2);",
        "{ polyCube; }",          "ls `ls`;",   "-f;",           "foo(1,);",  "select a = b;",
    };
    for (const char* text : kBad) {
        SCOPED_TRACE(text);
        // Output is pre-filled with one element; a failed parse must leave it as it was and set an
        // error.
        std::vector<MelStatement> out{MelStatement{}};
        EXPECT_FALSE(mayaimpl::MelParse(text, out, error));
        EXPECT_EQ(1u, out.size());  // untouched
        EXPECT_FALSE(error.empty());
    }
}

TEST(MelParse, TakesCompleteStatementsAndLeavesTheRest) {
    std::string buffer = "polyCube;\nselect -cl;\nsetAttr -type \"string\" f.ftn \"a;b\"; // x;y\n set";
    auto taken = mayaimpl::MelTakeStatements(buffer);
    // Statements come back without the whitespace between them; the ';' inside the quoted "a;b"
    // ends nothing.
    EXPECT_EQ((std::vector<std::string>{"polyCube;", "select -cl;", "setAttr -type \"string\" f.ftn \"a;b\";"}), taken);
    // What is left starts at the space after the last complete ';'. It keeps the comment, whose
    // ';' ends no statement.
    EXPECT_EQ(" // x;y\n set", buffer);
    // Appending completes the leftover "set" into "setAttr a.b 1;".
    buffer += "Attr a.b 1;";
    taken = mayaimpl::MelTakeStatements(buffer);
    ASSERT_EQ(1u, taken.size());
    // The completed statement keeps the leading comment but loses the leading space, and the
    // buffer is emptied.
    EXPECT_EQ("// x;y\n setAttr a.b 1;", taken[0]);
    EXPECT_EQ("", buffer);
}

TEST_F(Mel_, ExecuteCommandConvertsTheLastResult) {
    int i = 0;
    double d = 0;
    MString s;
    MStringArray sa;
    MIntArray ia;
    MDoubleArray da;
    ASSERT_TRUE(MGlobal::executeCommand("nurbsToPolygonsPref -q -f;", i));
    EXPECT_EQ(1, i);
    ASSERT_TRUE(MGlobal::executeCommand("nurbsToPolygonsPref -q -chr;", d));
    EXPECT_EQ(0.1, d);
    // An integer result converts to a double, and below a double converts to its text.
    ASSERT_TRUE(MGlobal::executeCommand("nurbsToPolygonsPref -q -f;", d));  // int to double
    EXPECT_EQ(1.0, d);
    ASSERT_TRUE(MGlobal::executeCommand("nurbsToPolygonsPref -q -chr;", s));
    EXPECT_EQ(MString("0.1"), s);
    // polyCube answers two names, with the transform first.
    ASSERT_TRUE(MGlobal::executeCommand("polyCube -n box", sa));
    EXPECT_EQ(2u, sa.length());
    EXPECT_EQ(MString("box"), sa[0]);
    // A single name is delivered as a one-element array.
    ASSERT_TRUE(MGlobal::executeCommand("shadingNode -asShader blinn", sa));  // one text, one element
    EXPECT_EQ(1u, sa.length());
    ASSERT_TRUE(MGlobal::executeCommand("getAttr box.translate", da));
    EXPECT_EQ(3u, da.length());
    ASSERT_TRUE(MGlobal::executeCommand("getAttr box.scale", ia));
    EXPECT_EQ((std::vector<int>{1, 1, 1}), ia.items());
    // Only the last statement's result is converted; ls -sl's single name becomes the text.
    ASSERT_TRUE(MGlobal::executeCommand("select box; ls -sl", s));  // a one-element array
    EXPECT_EQ(MString("box"), s);
    ASSERT_TRUE(MGlobal::executeCommand("select -cl", s));  // no result: empty text
    EXPECT_EQ(MString(), s);

    // A sentinel value, so the check below can show that failed calls leave the output untouched.
    i = 42;
    // The last result is polyCube's two names, which do not make one text.
    EXPECT_FALSE(MGlobal::executeCommand("ls -sets; polyCube", s));  // two names are not one text
    // The scene name is text, which does not convert to an int.
    EXPECT_FALSE(MGlobal::executeCommand("file -q -sn", i));
    EXPECT_FALSE(MGlobal::executeCommand("nosuch 1 2", i));
    EXPECT_EQ(42, i);
}

TEST_F(Mel_, EveryExecutedTextIsLoggedInOrder) {
    // One call is one log entry, however many statements it holds.
    MGlobal::executeCommand("polyCube -n a; polyCube -n b");
    MGlobal::executeCommand("select -cl;", /*displayEnabled=*/true, /*undoEnabled=*/false);
    // nosuch fails after c has been created, and the rest of the text is skipped.
    EXPECT_FALSE(MGlobal::executeCommand("polyCube -n c; nosuch; polyCube -n d"));
    Mel("ls");
    const auto& log = mayahost::CommandLog();
    // Four calls make four entries; the Mel helper's call is logged with the Host source.
    ASSERT_EQ(4u, log.size());
    EXPECT_EQ("polyCube -n a; polyCube -n b", log[0].text);
    EXPECT_EQ(mayahost::CommandSource::Api, log[0].source);
    EXPECT_TRUE(log[0].ok);
    EXPECT_TRUE(log[1].display);
    EXPECT_FALSE(log[1].undo);
    EXPECT_FALSE(log[2].ok);
    EXPECT_EQ(mayahost::CommandSource::Host, log[3].source);
    // The failing statement stopped the text: c exists, d does not.
    EXPECT_FALSE(NodeNamed("c").isNull());
    EXPECT_TRUE(NodeNamed("d").isNull());
}

TEST_F(Mel_, CommandsMadeToFailFailUntilReset) {
    // Marks polyCube to fail, and the failed call leaves no node behind.
    mayahost::SetCommandFails("polyCube");
    EXPECT_FALSE(MGlobal::executeCommand("polyCube -n a"));
    EXPECT_TRUE(NodeNamed("a").isNull());
    Mel("nurbsPlane -n other");  // other commands run
    // Passing false clears the mark.
    mayahost::SetCommandFails("polyCube", false);
    Mel("polyCube -n b");
    mayahost::SetCommandFails("polyCube");
    // Reset also clears failure marks, so c is created.
    mayahost::Reset();
    Mel("polyCube -n c");
}

TEST_F(Mel_, CallsOffTheMainThreadFailAndAreCounted) {
    int before = mayahost::OffThreadCalls();
    // Each of the two calls from another thread fails and adds one to the counter.
    std::thread other([] {
        EXPECT_FALSE(MGlobal::executeCommand("polyCube -n offThread"));
        MSelectionList list;
        EXPECT_FALSE(MGlobal::getActiveSelectionList(list));
    });
    other.join();
    EXPECT_EQ(before + 2, mayahost::OffThreadCalls());
    EXPECT_TRUE(NodeNamed("offThread").isNull());
    // A call on the main thread succeeds and is not counted.
    Mel("polyCube -n onThread");
    EXPECT_EQ(before + 2, mayahost::OffThreadCalls());
}

TEST_F(Mel_, FaceUVsQueryListsEveryMappedCorner) {
    Mel("polyCube -ch false -n box");
    MDoubleArray uvs;
    // The query returns a u and a v for each mapped corner: 6 faces * 4 corners * 2 = 48 values.
    ASSERT_TRUE(MGlobal::executeCommand("polyUVSet -q -faceUVs box", uvs));
    EXPECT_EQ(48u, uvs.length());
    Mel("polyUVSet -create -uvSet empty box");
    // Making the empty set current leaves no mapped corners to list.
    Mel("polyUVSet -currentUVSet -uvSet empty box");
    ASSERT_TRUE(MGlobal::executeCommand("polyUVSet -q -faceUVs box", uvs));
    EXPECT_EQ(0u, uvs.length());
}

TEST_F(Mel_, SetAttrAndGetAttrFollowTheAttributeKind) {
    // Connecting the texture to mat.color makes that attribute refuse setAttr.
    Mel("polyCube -n box; shadingNode -asShader blinn -n mat; shadingNode -asTexture file -n tex;"
        "connectAttr tex.outColor mat.color");
    // A null expected value marks a setAttr that must fail; otherwise getAttr must answer that
    // text.
    const struct {
        const char* set;
        const char* get;
        const char* expected;  // nullptr: setAttr fails
    } kCases[] = {
        {"setAttr box.translate 10 0 -2.5", "getAttr box.translate", "10 0 -2.5"},
        {"setAttr box.tz 4", "getAttr box.translateZ", "4"},
        {"setAttr box.visibility off", "getAttr box.v", "0"},
        {"setAttr box.io true", "getAttr box.intermediateObject", "1"},
        {"setAttr mat.refractionLimit 7.9", "getAttr mat.refractionLimit", "7"},
        {"setAttr -type double3 mat.transparency 0.25 0.5 1", "getAttr mat.transparency", "0.25 0.5 1"},
        {"setAttr -type \"string\" tex.fileTextureName \"maps/wood.tga\"", "getAttr tex.ftn", "maps/wood.tga"},
        {"setAttr tex.fileTextureName \"maps/wood.tga\"", nullptr, nullptr},  // texts need -type string
        {"setAttr box.translate 1 2", nullptr, nullptr},
        {"setAttr box.visibility maybe", nullptr, nullptr},
        {"setAttr mat.color 1 0 0", nullptr, nullptr},  // connected
        {"setAttr mat.message 1", nullptr, nullptr},
        {"setAttr mat.nosuch 1", nullptr, nullptr},
        {"setAttr nosuch.color 1 1 1", nullptr, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.set);
        std::string error;
        // RunMel answers 1 on success; on failure the error is printed with the trace.
        ASSERT_EQ(c.expected != nullptr, mayahost::RunMel(c.set, nullptr, &error) == 1) << error;
        if (c.expected) {
            EXPECT_EQ(c.expected, Mel(c.get));
        }
    }
}

TEST_F(Mel_, FileNamesTheSceneAndStartsANewOne) {
    EXPECT_EQ("", Mel("file -q -sn"));
    // The backslashes, escaped for both C++ and MEL, come back as forward slashes.
    EXPECT_EQ("C:/scenes/one.mb", Mel("file -rename \"C:\\\\scenes\\\\one.mb\""));
    MString name;
    ASSERT_TRUE(MGlobal::executeCommand("file -q -sn", name));
    EXPECT_EQ(MString("C:/scenes/one.mb"), name);
    // Forcing a new file removes the box and the scene name, leaving only the four default camera
    // transforms.
    Mel("polyCube -n box; file -f -new");
    EXPECT_TRUE(NodeNamed("box").isNull());
    EXPECT_EQ("", Mel("file -q -sn"));
    EXPECT_EQ("persp top front side", Mel("ls -transforms"));
    // An unknown export type makes the command fail.
    EXPECT_EQ(0, mayahost::RunMel("file -exportAll -type NoSuchType out.x"));
}

TEST_F(Mel_, PreferencesAndTheWaitCursorKeepTheirSettings) {
    Mel("nurbsToPolygonsPref -f 2 -un 5 -chr 0.25 -es 1");
    EXPECT_EQ("2", Mel("nurbsToPolygonsPref -q -f;"));
    EXPECT_EQ("5", Mel("nurbsToPolygonsPref -q -un;"));
    EXPECT_EQ("0.25", Mel("nurbsToPolygonsPref -q -chr;"));
    EXPECT_EQ("1", Mel("nurbsToPolygonsPref -q -es;"));
    // Each remaining query flag answers something.
    for (const char* flag : {"pc", "ft", "mel", "d", "vn", "ut", "vt", "ucr", "uch"})
        EXPECT_FALSE(Mel(std::string("nurbsToPolygonsPref -q -") + flag + ";").empty()) << flag;
    // -f takes an integer, so 1.5 fails, and so does an unknown flag.
    EXPECT_EQ(0, mayahost::RunMel("nurbsToPolygonsPref -f 1.5"));
    EXPECT_EQ(0, mayahost::RunMel("nurbsToPolygonsPref -q -zz"));

    Mel("waitCursor -state on;");
    EXPECT_TRUE(mayahost::WaitCursorOn());
    EXPECT_EQ("1", Mel("waitCursor -q -state"));
    Mel("waitCursor -state off;");
    EXPECT_FALSE(mayahost::WaitCursorOn());
}

TEST_F(Mel_, LsFiltersByKindAndSelection) {
    // Makes a box, a sphere, a phong shader, an empty shading group and a set bag holding box.
    Mel("polyCube -n box; nurbsSphere -n ball; shadingNode -asShader phong -n shiny;"
        "sets -renderable true -noSurfaceShader true -empty -name shinySG; sets -name bag box");
    EXPECT_EQ("initialShadingGroup shinySG bag", Mel("ls -sets"));
    EXPECT_EQ("shiny", Mel("ls -type phong"));
    EXPECT_EQ("boxShape ballShape", Mel("ls -type mesh -type nurbsSurface"));
    EXPECT_EQ("|box|boxShape", Mel("ls -long boxShape"));
    // The wildcard with -dag matches both the transform and its shape.
    EXPECT_EQ("ball ballShape", Mel("ls -dag ball*"));
    Mel("select ball box.f[2:3]");
    // A face range selected on the transform is reported on its shape.
    EXPECT_EQ("ball boxShape.f[2:3]", Mel("ls -sl"));
    Mel("select -d ball");
    EXPECT_EQ("boxShape.f[2:3]", Mel("ls -sl"));
    // Selecting a missing node fails and leaves the selection as it was.
    EXPECT_EQ(0, mayahost::RunMel("select nosuch"));
    EXPECT_EQ("boxShape.f[2:3]", Mel("ls -sl"));
    EXPECT_EQ("box", Mel("sets -q bag"));
}

TEST_F(Mel_, DeletingHistoryFreesTheMeshInput) {
    // With history, polyCube also answers its creator node, polyCube1.
    EXPECT_EQ("box polyCube1", Mel("polyCube -n box"));
    MFnDependencyNode shape(NodeNamed("boxShape"));
    EXPECT_TRUE(shape.findPlug("inMesh").isConnected());
    // Deleting history removes polyCube1 and disconnects inMesh.
    Mel("delete -ch box");
    EXPECT_FALSE(shape.findPlug("inMesh").isConnected());
    EXPECT_TRUE(NodeNamed("polyCube1").isNull());
    // Without history only the transform's name is returned, and inMesh is unconnected.
    EXPECT_EQ("plane", Mel("polyPlane -n plane -ch false"));
    EXPECT_FALSE(MFnDependencyNode(NodeNamed("planeShape")).findPlug("inMesh").isConnected());
}

TEST_F(Mel_, TheBridgeScriptProceduresNeedTheScriptSourced) {
    // Before the script is sourced, its procedures are unknown and the call fails.
    EXPECT_EQ(0, mayahost::RunMel("CreateCorvaneMenu();"));
    Mel("source \"Corvane\";");
    Mel("CreateCorvaneMenu();");
    auto menus = mayahost::Menus();
    ASSERT_EQ(1u, menus.size());
    EXPECT_EQ("Corvane", menus[0].name);
    bool updateUVs = false;
    for (const auto& item : menus[0].items)
        updateUVs = updateUVs || item.command == "CvUpdateUVs";
    EXPECT_TRUE(updateUVs);
    // A second call rebuilds the menu instead of adding another.
    Mel("CreateCorvaneMenu");  // made again, not twice
    EXPECT_EQ(1u, mayahost::Menus().size());
    Mel("DestroyCorvaneMenu()");
    EXPECT_TRUE(mayahost::Menus().empty());

    Mel("workspace -o \"/projects/ship/\"");
    EXPECT_EQ("/projects/ship/", Mel("workspace -q -rd"));
    MString images;
    ASSERT_TRUE(MGlobal::executeCommand("cvSourceImages", images));
    // The images folder is the workspace root with sourceimages appended.
    EXPECT_EQ(MString("/projects/ship/sourceimages"), images);

    Mel("shadingNode -asTexture file; shadingNode -asTexture file");
    int reloaded = 0;
    // The answer is the number of file textures reloaded: the two just made.
    ASSERT_TRUE(MGlobal::executeCommand("CvUpdateTextures;", reloaded));
    EXPECT_EQ(2, reloaded);
    EXPECT_EQ("ascii=0", Mel("CvExportOptions"));
    // The query form answers the options text it was given.
    EXPECT_EQ("ascii=1", Mel("CvExportOptions(\"parent\", \"query\", \"ascii=1\", \"cb\")"));
    // An extra argument makes the procedure call fail.
    EXPECT_EQ(0, mayahost::RunMel("CreateCorvaneMenu extra"));
}

TEST_F(Mel_, SourcedScriptsRunStatementByStatement) {
    // The process id keeps the file name apart from other runs; only a file is made, no directory.
    std::string dir = ::testing::TempDir() + "mel_source_" + std::to_string(::getpid());
    std::string path = dir + ".mel";
    {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs("// builds a cube\npolyCube -n fromScript;\nsetAttr fromScript.ty 2;\n", f);
        std::fclose(f);
    }
    std::string error;
    // SourceFile logs each statement on its own with the Script source, and the leading comment
    // line forms no entry.
    ASSERT_TRUE(mayahost::SourceFile(path, &error)) << error;
    EXPECT_EQ("2", Mel("getAttr fromScript.ty"));
    const auto& log = mayahost::CommandLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ("polyCube -n fromScript;", log[0].text);
    EXPECT_EQ(mayahost::CommandSource::Script, log[0].source);
    // A script that cannot be found fails.
    EXPECT_EQ(0, mayahost::RunMel("source \"/nonexistent/script.mel\""));

    // A script that sources itself stops with an error instead of running out of stack.
    {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(nullptr, f);
        // The script sources itself, so each run starts another one.
        std::fprintf(f, "source \"%s\";\n", path.c_str());
        std::fclose(f);
    }
    EXPECT_FALSE(mayahost::SourceFile(path, &error));
    EXPECT_NE(std::string::npos, error.find("too deeply")) << error;
    // Removes the script file made above.
    std::remove(path.c_str());
}

}  // namespace
