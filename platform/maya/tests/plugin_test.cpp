// Plug-ins: loading a library, its registrations, running its commands and translator from MEL,
// and unloading it.
#include "maya/MGlobal.h"
#include "maya/MStringArray.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "maya_test_util.h"

namespace {

// Test fixture that hands out scratch files under a per-process temporary directory and deletes
// every directory it handed out once the host has been torn down.
class Plugins : public MayaTest {
protected:
    // The process id in the directory name keeps parallel test processes apart; create_directories
    // does nothing when the directory already exists, so repeated calls push the same path again,
    // which the removal loop tolerates.
    std::string TempFile(const char* name) {
        std::string dir = ::testing::TempDir() + "maya_plugins_" + std::to_string(::getpid());
        std::filesystem::create_directories(dir);
        dirs_.push_back(dir);
        return dir + "/" + name;
    }
    // The base TearDown runs first, then the directories go; the error_code overload makes
    // remove_all report instead of throw, so a directory already removed by an earlier duplicate
    // entry does not fail teardown.
    void TearDown() override {
        MayaTest::TearDown();
        std::error_code ec;
        for (const auto& d : dirs_)
            std::filesystem::remove_all(d, ec);
    }
    std::vector<std::string> dirs_;
};

// Keeps only command-log entries whose source is the API, that is texts passed to executeCommand
// by the test or the plug-in, in log order; MEL the test runs through Mel, such as polyCube -n
// box, does not appear.
std::vector<std::string> ApiTexts() {
    std::vector<std::string> out;
    for (const auto& r : mayahost::CommandLog())
        if (r.source == mayahost::CommandSource::Api)
            out.push_back(r.text);
    return out;
}

TEST_F(Plugins, TestPluginLoadsRunsItsCommandsAndTranslatorAndUnloads) {
    std::string error;
    ASSERT_TRUE(mayahost::LoadPlugin(MAYA_TEST_PLUGIN, &error)) << error;
    auto plugins = mayahost::Plugins();
    ASSERT_EQ(1u, plugins.size());
    EXPECT_EQ("maya_test_plugin", plugins[0].name);
    EXPECT_EQ("450", plugins[0].apiVersion);
    EXPECT_EQ("Tester", plugins[0].vendor);
    EXPECT_EQ("2.0", plugins[0].version);
    EXPECT_EQ("Any", plugins[0].requiredApi);
    EXPECT_EQ((std::vector<std::string>{"testEcho", "testAdd", "testMel"}), plugins[0].commands);
    EXPECT_EQ(std::vector<std::string>{"TestFormat"}, plugins[0].translators);
    ASSERT_EQ(1u, mayahost::Menus().size());  // the plug-in sourced its script and built its menu

    // Commands with int and string arguments.
    int sum = 0;
    // testAdd sums its integer arguments into the int result: 1 + 2 + 39 = 42.
    ASSERT_TRUE(MGlobal::executeCommand("testAdd 1 2 39", sum));
    EXPECT_EQ(42, sum);
    // An argument that does not parse as an integer makes the command fail, though the text is
    // still logged, as the list at the end shows.
    EXPECT_FALSE(MGlobal::executeCommand("testAdd 1 two", sum));
    MStringArray words;
    // The quoted argument stays one word, the number and the flag-like word come back as strings,
    // and the trailing semicolon and space are accepted.
    ASSERT_TRUE(MGlobal::executeCommand("testEcho \"hello world\" 7 -flag; ", words));
    ASSERT_EQ(3u, words.length());
    EXPECT_EQ(MString("hello world"), words[0]);
    EXPECT_EQ(MString("7"), words[1]);
    EXPECT_EQ(MString("-flag"), words[2]);
    // Function-call syntax passes the same arguments; the resulting array comes back through Mel
    // as space-joined text.
    EXPECT_EQ("a b", Mel("testEcho(\"a\", \"b\")"));
    // testMel runs its argument through executeCommand, which is why that query appears in the API
    // log below.
    EXPECT_EQ("1", Mel("testMel \"nurbsToPolygonsPref -q -f\""));

    // The translator writes and reads through "file".
    std::string path = TempFile("scene.tst");
    Mel("polyCube -n box");
    // The export returns the written path; the translator writes the options string as the first
    // line, then boxShape.
    EXPECT_EQ(path, Mel("file -exportAll -type TestFormat -options \"groups=1;ascii=1\" \"" + path + "\""));
    std::ifstream in(path);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ("groups=1;ascii=1\nboxShape\n", written.str());
    // Without -options the translator writes ascii=0 as its first line.
    Mel("file -exportAll -type TestFormat \"" + path + "\"");  // the default options
    std::ifstream again(path);
    std::string line;
    std::getline(again, line);
    EXPECT_EQ("ascii=0", line);
    // The new scene drops box; the import recreates boxShape through executeCommand, as the API
    // log shows.
    Mel("file -f -new; file -import -type TestFormat \"" + path + "\"");
    EXPECT_FALSE(NodeNamed("boxShape").isNull());

    std::string plugin;
    // Unloading takes the plug-in name, not the library path, and removes its menu, commands and
    // translator.
    ASSERT_TRUE(mayahost::UnloadPlugin("maya_test_plugin", &error)) << error;
    EXPECT_TRUE(mayahost::Plugins().empty());
    EXPECT_TRUE(mayahost::Menus().empty());
    // RunMel returns 0 when the command fails.
    EXPECT_EQ(0, mayahost::RunMel("testAdd 1"));
    EXPECT_EQ(0, mayahost::RunMel("file -exportAll -type TestFormat \"" + path + "\""));

    // Every text the plug-in and the test gave executeCommand, in order.
    EXPECT_EQ((std::vector<std::string>{"source \"Corvane\";", "CreateCorvaneMenu();", "testAdd 1 2 39", "testAdd 1 two",
                                        "testEcho \"hello world\" 7 -flag; ", "nurbsToPolygonsPref -q -f",
                                        "polyCube -n boxShape", "DestroyCorvaneMenu()"}),
              ApiTexts());
}

// Through MEL, loadPlugin returns the plug-in name, and a second load of the same library, like a
// second unload, fails.
TEST_F(Plugins, MelLoadsAndUnloadsPlugins) {
    EXPECT_EQ("maya_test_plugin", Mel(std::string("loadPlugin \"") + MAYA_TEST_PLUGIN + "\""));
    EXPECT_EQ(0, mayahost::RunMel(std::string("loadPlugin \"") + MAYA_TEST_PLUGIN + "\""));  // loaded already
    EXPECT_EQ("3", Mel("testAdd 1 2"));
    Mel("unloadPlugin maya_test_plugin");
    EXPECT_EQ(0, mayahost::RunMel("unloadPlugin maya_test_plugin"));
    EXPECT_EQ(0, mayahost::RunMel("testAdd 1 2"));
}

TEST_F(Plugins, AFailedStartUnloadsThePluginAndDropsWhatItRegistered) {
    std::string error;
    ASSERT_TRUE(mayahost::LoadPlugin(MAYA_TEST_PLUGIN, &error)) << error;
    // The second build registers its commands, then finds the translator name taken.
    EXPECT_FALSE(mayahost::LoadPlugin(MAYA_TEST_PLUGIN_SECOND, &error));
    // The error names the entry point that failed.
    EXPECT_NE(std::string::npos, error.find("initializePlugin")) << error;
    // The first plug-in stays loaded and usable, while the commands the failed second build had
    // registered are gone.
    ASSERT_EQ(1u, mayahost::Plugins().size());
    EXPECT_EQ(0, mayahost::RunMel("secondAdd 1"));
    EXPECT_EQ("5", Mel("testAdd 5"));

    const std::string folder = std::filesystem::path(MAYA_TEST_PLUGIN).parent_path().string();
    const struct {
        const char* what;
        std::string path;
    } kNotPlugins[] = {
        {"no such file", folder + "/nosuch_plugin.so"},
        {"a library without the exports", folder + "/libmaya_api.so"},
    };
    // Each bad path must fail with a message and leave the loaded plug-in count at one.
    for (const auto& c : kNotPlugins) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(mayahost::LoadPlugin(c.path, &error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(1u, mayahost::Plugins().size());
}

}  // namespace
