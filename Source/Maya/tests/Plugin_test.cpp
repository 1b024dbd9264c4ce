// The plug-in as the host loads it: each flavour's registration, start-up and clean unload.
#include "NameService.h"
#include "maya_fixture.h"
#include "scratch_dir.h"
#include "wait.h"

#include <dlfcn.h>

#include <algorithm>

namespace {

// Builds a flavour's library path under the deliverables folder, e.g. "Corvane45" gives
// "<deliverables>/Corvane45.so".
std::string Deliverable(const char* name) {
    return std::string(CORVANE_DELIVERABLES) + "/" + name + ".so";
}

// The URL of the live slot "ExporterMaya", "" when none.
std::string BridgeSlot() {
    NameService names;
    // The search starts at index 0 and finds the first slot with this name; a negative index means
    // none is live.
    int index = names.FindByName("ExporterMaya", 0);
    if (index < 0)
        return "";
    NameServiceEntry entry;
    names.ReadEntry(&entry, index);
    return entry.GetURLText();
}

// Only a log entry whose whole text equals the argument counts; a partial match does not.
bool Logged(const std::string& text) {
    for (const auto& r : mayahost::CommandLog())
        if (r.text == text)
            return true;
    return false;
}

class Plugin : public MayaAdapterTest {
protected:
    void SetUp() override {
        MayaAdapterTest::SetUp();
        // With TMPDIR on the scratch folder, whatever the plug-in places by TMPDIR stays inside
        // this test's directory.
        setenv("TMPDIR", dir_.Path().c_str(), 1);
    }
    void TearDown() override {
        MayaAdapterTest::TearDown();
        // TMPDIR is removed only after the base teardown, so that teardown still sees the scratch
        // folder.
        unsetenv("TMPDIR");
    }
    ScratchDir dir_;
};

TEST_F(Plugin, EachFlavourRegistersStartsAndUnloadsCleanly) {
    const struct {
        const char* file;
        const char* api;
    } kFlavours[] = {{"Corvane4", "400"}, {"Corvane45", "450"}, {"Corvane3", "300"}};
    for (const auto& f : kFlavours) {
        SCOPED_TRACE(f.file);
        // Taken before the load, so the unload can be checked to bring the thread count back to
        // this value.
        const int threads = BaselineThreadCount();
        mayahost::ClearCommandLog();
        std::string error;
        ASSERT_EQ(1, mayahost::LoadPlugin(Deliverable(f.file), &error)) << error;
        auto plugins = mayahost::Plugins();
        ASSERT_EQ(1u, plugins.size());
        const auto& p = plugins[0];
        EXPECT_EQ(f.api, p.apiVersion);
        EXPECT_EQ("Corvane", p.vendor);
        EXPECT_EQ("1.1", p.version);
        for (const char* command : {"CvExportToMoraine", "CvExportSelected", "CvLaunchFlatmap", "CvLaunchTessara",
                                    "CvUpdateUVs", "CvUpdateMaterials", "CvUpdateAll", "CvCreateFileTextures",
                                    "CvMapNURBS", "CvEstablishConnection", "CvServeDocumentRequest"})
            EXPECT_NE(p.commands.end(), std::find(p.commands.begin(), p.commands.end(), command)) << command;
        EXPECT_EQ(std::vector<std::string>{"Corvane"}, p.translators);
        const auto& log = mayahost::CommandLog();
        auto source = std::find_if(log.begin(), log.end(), [](const auto& r) { return r.text == "source \"Corvane\";"; });
        ASSERT_NE(log.end(), source);
        // The statement after the source line must exist before it is dereferenced on the next
        // line.
        ASSERT_NE(log.end(), source + 1);
        EXPECT_EQ("CreateCorvaneMenu();", (source + 1)->text);
        std::string url;
        // The slot may appear only after the load returns, so this polls up to 20000 ms and keeps
        // the last URL read.
        EXPECT_TRUE(WaitFor([&] { return !(url = BridgeSlot()).empty(); }, 20000));
        // rfind from position 0 matches only when the URL begins with the loopback prefix.
        EXPECT_EQ(0u, url.rfind("tcp://127.0.0.1:", 0)) << url;

        Mel("CvEstablishConnection");  // opens the command port as an export would
        // Standard error is captured only around the unload, where the quit message is written.
        testing::internal::CaptureStderr();
        const int unloaded = mayahost::UnloadPlugin(p.name, &error);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(1, unloaded) << error;
        EXPECT_NE(std::string::npos, err.find("MoraineQuit\n")) << err;  // the quit message ends its line
        EXPECT_TRUE(Logged("DestroyCorvaneMenu()"));
        EXPECT_TRUE(Logged("commandPort -close -name CorvanePort"));
        EXPECT_EQ("", BridgeSlot());
        EXPECT_TRUE(ThreadsBackTo(threads)) << ThreadCount() << " threads, " << threads << " before";
        // RTLD_NOLOAD yields a handle only for a library still mapped, so nullptr shows the unload
        // released it.
        EXPECT_EQ(nullptr, dlopen(Deliverable(f.file).c_str(), RTLD_LAZY | RTLD_NOLOAD)) << "still loaded after its unload";
    }
    // After every flavour has been unloaded, Corvane4 must still load and unload again.
    std::string error;
    ASSERT_EQ(1, mayahost::LoadPlugin(Deliverable("Corvane4"), &error)) << error;
    EXPECT_EQ(1, mayahost::UnloadPlugin("Corvane4", &error)) << error;
}

TEST_F(Plugin, ATranslatorOfTheSameNameStopsTheStart) {
    std::string error;
    ASSERT_EQ(1, mayahost::LoadPlugin(Deliverable("Corvane4"), &error)) << error;
    std::string first;
    ASSERT_TRUE(WaitFor([&] { return !(first = BridgeSlot()).empty(); }, 20000));
    testing::internal::CaptureStderr();
    // This flavour registers a translator with the same name, so its load returns 0 and the
    // failure names registerFileTranslator.
    EXPECT_EQ(0, mayahost::LoadPlugin(Deliverable("Corvane45"), &error));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("registerFileTranslator")) << err;
    EXPECT_EQ(first, BridgeSlot());
    NameService names;
    // Searching again from just past the first slot must find nothing, so the failed load added no
    // second slot.
    EXPECT_LT(names.FindByName("ExporterMaya", names.FindByName("ExporterMaya", 0) + 1), 0);  // one slot only
    EXPECT_EQ(1u, mayahost::Plugins().size());
}

}  // namespace
