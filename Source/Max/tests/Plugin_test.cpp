// The plug-in as the host loads it: library entries, class descriptors, start-up with the first
// utility and shut-down when the host unloads the library.
#include "NameService.h"
#include "max_fixture.h"
#include "scratch_dir.h"
#include "wait.h"

#include "max/max.h"

#include <dlfcn.h>

namespace {

// How long the core may take to start and claim its slot: a machine loaded many times over takes
// many times the second it takes alone, and the wait ends as soon as the slot is there.
constexpr int kStartWaitMs = 60000;

std::string Deliverable() {
    return std::string(CORVANE_DELIVERABLES) + "/Corvane50.dlu";
}

// The URL of the live slot "ExporterMax", "" when none.
std::string BridgeSlot() {
    NameService names;
    const int index = names.FindByName("ExporterMax", 0);
    if (index < 0)
        return "";
    NameServiceEntry entry;
    names.ReadEntry(&entry, index);
    return entry.GetURLText();
}

class Plugin : public MaxAdapterTest {
protected:
    void SetUp() override {
        MaxAdapterTest::SetUp();
        setenv("TMPDIR", dir_.Path().c_str(), 1);
        // The host's own windows (and the window system's threads) exist before any count.
        maxhost::MainWindow();
    }
    void TearDown() override {
        MaxAdapterTest::TearDown();
        unsetenv("TMPDIR");
    }
    ScratchDir dir_;
};

TEST_F(Plugin, PublishesItsEntriesAndTwoClasses) {
    std::string error;
    ASSERT_EQ(1, maxhost::LoadPlugin(Deliverable(), &error)) << error;
    auto plugins = maxhost::Plugins();
    ASSERT_EQ(1u, plugins.size());
    EXPECT_EQ("Flatmap / Tessara (Corvane)", plugins[0].description);
    EXPECT_EQ(2, plugins[0].classes);
    EXPECT_EQ(0x13880800ul, plugins[0].version);

    auto d = maxhost::Descriptors();
    ASSERT_EQ(2u, d.size());
    EXPECT_EQ("Corvane", d[0].className);
    EXPECT_EQ("Corvane", d[0].category);
    EXPECT_EQ("CvMaxPlugin", d[0].internalName);
    EXPECT_EQ(0x1020ul, d[0].superClass);
    EXPECT_EQ(0x7dd23430ul, d[0].classA);
    EXPECT_EQ(0x02a080f3ul, d[0].classB);
    EXPECT_EQ("Flatmap", d[1].className);
    EXPECT_EQ("UV Coordinate Modifiers", d[1].category);
    EXPECT_EQ("Mercator", d[1].internalName);
    EXPECT_EQ(0x810ul, d[1].superClass);
    EXPECT_EQ(0x5c71f6f6ul, d[1].classA);
    EXPECT_EQ(0x395b79d7ul, d[1].classB);

    // The entries themselves, through a second handle on the loaded library.
    HMODULE module = LoadLibraryA(Deliverable().c_str());
    ASSERT_NE(nullptr, module);
    auto classDesc = reinterpret_cast<ClassDesc* (*)(int)>(GetProcAddress(module, "LibClassDesc"));
    ASSERT_NE(nullptr, classDesc);
    EXPECT_EQ(nullptr, classDesc(2));
    EXPECT_EQ(nullptr, classDesc(-1));
    for (int i = 0; i < 2; ++i) {
        auto* desc = static_cast<ClassDesc2*>(classDesc(i));
        ASSERT_NE(nullptr, desc);
        EXPECT_EQ(reinterpret_cast<HINSTANCE>(module), desc->HInstance());
        EXPECT_EQ(0x7fffffffu, desc->InitialRollupPageState());
        EXPECT_EQ(TRUE, desc->IsPublic());
        EXPECT_EQ(TRUE, desc->OkToCreate(nullptr));
        EXPECT_EQ(0, desc->BeginCreate(nullptr));
        EXPECT_EQ(0, desc->EndCreate(nullptr));
    }
    // Only the five entries leave the library.
    EXPECT_EQ(nullptr, GetProcAddress(module, "CvStartupCore"));
    EXPECT_EQ(nullptr, GetProcAddress(module, "_Z13CvStartupCorev"));
    FreeLibrary(module);
    EXPECT_EQ("", BridgeSlot());  // nothing starts before the utility is made
}

TEST_F(Plugin, TheFirstUtilityStartsTheCoreAndUnloadingStopsIt) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first load" : "loaded again");
        const int threads = BaselineThreadCount();
        std::string error;
        ASSERT_EQ(1, maxhost::LoadPlugin(Deliverable(), &error)) << error;
        ASSERT_EQ(1, maxhost::OpenUtility("Corvane"));
        std::string url;
        EXPECT_TRUE(WaitFor([&] { return !(url = BridgeSlot()).empty(); }, kStartWaitMs));
        EXPECT_EQ(0u, url.rfind("tcp://127.0.0.1:", 0)) << url;
        const int running = ThreadCount();
        // Opening it again gives the same utility and starts nothing more.
        ASSERT_EQ(1, maxhost::OpenUtility("Corvane"));
        EXPECT_EQ(running, ThreadCount());
        EXPECT_EQ(url, BridgeSlot());

        const auto start = std::chrono::steady_clock::now();
        maxhost::UnloadPlugins();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ("", BridgeSlot());
        EXPECT_TRUE(ThreadsBackTo(threads)) << ThreadCount() << " threads, " << threads << " before";
        auto calls = maxhost::DllMainCalls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(DWORD(DLL_PROCESS_DETACH), calls.back().reason);
        EXPECT_TRUE(calls.back().mainThread);
        EXPECT_EQ(nullptr, dlopen(Deliverable().c_str(), RTLD_LAZY | RTLD_NOLOAD)) << "still loaded after its unload";
    }
}

TEST_F(Plugin, UnloadingBeforeAnyUtilityStartsAndStopsNothing) {
    const int threads = BaselineThreadCount();
    std::string error;
    ASSERT_EQ(1, maxhost::LoadPlugin(Deliverable(), &error)) << error;
    EXPECT_EQ(threads, ThreadCount());
    maxhost::UnloadPlugins();
    EXPECT_EQ("", BridgeSlot());
    EXPECT_EQ(threads, ThreadCount());
    EXPECT_TRUE(maxhost::HostLog().empty()) << maxhost::HostLog().front();
}

}  // namespace
