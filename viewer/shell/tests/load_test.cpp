// Loading and saving scenes through the file types of the stand-in format plug-in, copied with its
// text file into the test's own plug-in folder.
#include "ox_load.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ox_api_object.h"
#include "ox_filetypes.h"
#include "ox_list.h"
#include "ox_message.h"
#include "ox_plugins.h"
#include "ox_scene.h"
#include "ox_shell.h"
#include "ox_stream.h"
#include "ox_objects.h"
#include "ox_text.h"
#include "shell_test_env.h"
#include "testfmt_types.h"

namespace {

namespace fs = std::filesystem;

using testfmt::IdOf;

// One call seen by the in-process plug-in: the command number and its two arguments, kept as
// integers for comparison.
struct Event {
    int command;
    intptr_t a;
    intptr_t b;
};
// Shared by every test in this file, so SetUp clears it.
std::vector<Event> g_events;

// Registered by Start as an in-process plug-in. It keeps only commands 14 and 9 and answers 0 to
// everything. After a new scene is loaded the tests expect 14 with the scene and 0, then 9; after
// a merge they expect 14 with 1.
intptr_t RecordEvents(int command, void* a, void* b) {
    if (command == 14 || command == 9)
        g_events.push_back({command, reinterpret_cast<intptr_t>(a), reinterpret_cast<intptr_t>(b)});
    return 0;
}

std::vector<std::string> g_status;
// Load status hook that collects each status text in narrow form.
void RecordStatus(const char16_t* text) { g_status.push_back(OxToAnsi(text)); }

// Re-checks Meshes() on each pass, so a scene without a mesh list gives an empty vector.
std::vector<std::string> MeshNames(ox_SCENE* scene) {
    std::vector<std::string> names;
    for (int i = 0; scene->Meshes() && i < scene->Meshes()->Count(); ++i) {
        char name[128] = {};
        static_cast<ox_MESH*>(scene->Meshes()->Get(i))->GetName(name, sizeof name);
        names.push_back(name);
    }
    return names;
}

class Loading : public shelltest::ShellTest {
protected:
    // The plug-in folder is created before any test copies into it. The recorders are cleared
    // because they are file-level globals that outlive each test.
    void SetUp() override {
        shelltest::ShellTest::SetUp();
        fs::create_directories(dir_.File("plugins"));
        g_events.clear();
        g_status.clear();
    }
    // The hook is removed first so a later test does not write into this one's recorder. Shutdown
    // repeats until the engine no longer reports itself started.
    void TearDown() override {
        OxSetLoadStatusHook(nullptr);
        while (OxEngine().Started())
            DoneVistara3D();
        OxClearMessageLog();
        shelltest::ShellTest::TearDown();
    }
    // Starts the engine with testfmt as t.oxd answering as the script tells.
    void Start(const std::string& script) {
        // The copy is named t.oxd, and its script, written as t.txt beside it, defines the file
        // types it answers for.
        fs::copy_file(TESTFMT_PLUGIN, dir_.File("plugins/t.oxd"));
        shelltest::WriteFile(dir_.File("plugins/t.txt"), script);
        api_ = shelltest::StartEngine(dir_.File("plugins"));
        ASSERT_NE(api_, nullptr);
        // The engine must already be running before the event recorder can be added as a plug-in.
        ASSERT_EQ(AddInProcessPlugin(RecordEvents), 1);
    }
    // Writes the bytes into the test folder and returns the wide path the engine calls expect.
    std::u16string File(const std::string& name, const std::string& bytes) {
        shelltest::WriteFile(dir_.File(name), bytes);
        return OxToWide(dir_.File(name));
    }
    // The handler calls in order, "TAG CODE" each.
    std::vector<std::string> Calls() {
        // The handler log is read fresh on each call, so it reflects every call made since Start.
        std::vector<std::string> calls;
        std::ifstream in(dir_.File("plugins/t.calls"));
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        return calls;
    }
    OX_API* api_ = nullptr;
};

// One type TST with extension tst, recognised by a leading "TST1" signature. Most tests start from
// this script.
constexpr char kOneType[] =
    "type TST 801 tst TST format\n"
    "script TST # signature { \"TST1\" }\n";

TEST_F(Loading, LoadSceneFindsTheTypeBySignatureAndLoadsQuietly) {
    Start(kOneType);
    OxLogMessageW(kOxMessageNormal, u"kept");
    // The file is named .dat, so no extension matches; the "TST1" signature alone selects TST.
    ox_SCENE* scene = api_->LoadScene(File("cube.dat", "TST1\nmesh cube\n").c_str(), 0);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(MeshNames(scene), std::vector<std::string>{"cube"});
    EXPECT_EQ(OxToAnsi(scene->FormatName()), "TST format");
    GUID tst = IdOf("TST");
    EXPECT_EQ(std::memcmp(&scene->FormatId(), &tst, sizeof tst), 0);
    EXPECT_EQ(OxToAnsi(scene->File().fileName), dir_.File("cube.dat"));
    // LoadScene marks its scene silent and, as the checks below show, sends no events and no
    // status.
    EXPECT_TRUE(scene->Flags() & kOxSceneSilent);
    EXPECT_TRUE(scene->HasPrivateSettings());
    EXPECT_EQ(scene->ViewportWidth(), 32);
    EXPECT_EQ(scene->ViewportHeight(), 32);
    EXPECT_NE(scene->GetActiveCamera(), nullptr);
    EXPECT_EQ(scene->DefaultCamera(), scene->GetActiveCamera());
    // Plug-ins see the scene's lists through views that follow them and free nothing.
    ox_LIST* meshes = scene->View(ox_SCENE::kViewMeshes);
    ASSERT_NE(meshes, nullptr);
    ASSERT_EQ(meshes->GetCount(), 1);
    EXPECT_EQ(meshes->Get(0), scene->Meshes()->Get(0));
    ASSERT_NE(scene->View(ox_SCENE::kViewNodes), nullptr);
    EXPECT_GE(scene->View(ox_SCENE::kViewNodes)->IndexOf(meshes->Get(0)), 0);
    // A view is searched by its objects' names, in any case.
    EXPECT_EQ(meshes->FindByName("CUBE"), meshes->Get(0));
    EXPECT_EQ(meshes->FindByNameW(u"cube"), meshes->Get(0));
    EXPECT_EQ(scene->View(ox_SCENE::kViewNodes)->FindByName("cube"), meshes->Get(0));
    EXPECT_EQ(meshes->FindByName("cub"), nullptr);
    meshes->AddRef();
    meshes->Release();
    EXPECT_EQ(MeshNames(scene), std::vector<std::string>{"cube"});
    EXPECT_TRUE(g_events.empty());
    EXPECT_TRUE(g_status.empty());
    ASSERT_NE(OxMessageLog(), nullptr);
    // LoadScene leaves the earlier message in the log, unlike OxLoadThroughFileType without the
    // quiet flag.
    EXPECT_EQ(OxMessageLog()->Count(), 1);
    scene->Release();

    // No path: an empty silent scene with an active default camera; a missing file: null.
    ox_SCENE* empty = api_->LoadSceneA(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->Flags() & kOxSceneSilent);
    EXPECT_TRUE(MeshNames(empty).empty());
    EXPECT_NE(empty->GetActiveCamera(), nullptr);
    empty->Release();
    // A missing file gives null rather than an empty scene.
    EXPECT_EQ(api_->LoadScene(OxToWide(dir_.File("missing.tst")).c_str(), 0), nullptr);
    // A 300-character path that names no file also gives null.
    EXPECT_EQ(api_->LoadSceneA(std::string(300, 'a').c_str(), 0), nullptr);
}

// A reader that stops part-way still gives LoadScene the scene of the nodes it made before; one
// that stops before its first node gives none.
TEST_F(Loading, LoadSceneKeepsWhatAReaderMadeBeforeItStopped) {
    Start(kOneType);
    const std::u16string part = File("part.dat", "TST1\nmesh cube\nmesh ball\nstop\nmesh after\n");
    ox_SCENE* scene = api_->LoadScene(part.c_str(), 0);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(MeshNames(scene), (std::vector<std::string>{"cube", "ball"}));
    EXPECT_NE(scene->GetActiveCamera(), nullptr);
    scene->Release();
    // The "stop" comes before any mesh, so the reader made nothing and no scene is returned.
    EXPECT_EQ(api_->LoadScene(File("none.dat", "TST1\nstop\nmesh after\n").c_str(), 0), nullptr);
}

TEST_F(Loading, EventsOfNewScenesAndMerges) {
    Start(kOneType);
    OxSetLoadStatusHook(RecordStatus);
    ox_FILE_STREAM in(File("a.tst", "TST1\nmesh a\n").c_str(), kOxOpenRead);
    // A load without the quiet flag starts a fresh message log, so this message is gone
    // afterwards.
    OxLogMessageW(kOxMessageNormal, u"dropped by a new load");
    ox_SCENE* scene = nullptr;
    // OxLoadThroughFileType returns 0 on success and 1 when no reader loads the stream.
    ASSERT_EQ(OxLoadThroughFileType(&in, nullptr, &scene, 0, nullptr), 0);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(OxMessageLog(), nullptr);
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0].command, 14);
    EXPECT_EQ(g_events[0].a, reinterpret_cast<intptr_t>(scene));
    EXPECT_EQ(g_events[0].b, 0);
    EXPECT_EQ(g_events[1].command, 9);
    ASSERT_EQ(g_status.size(), 1u);
    // The status text must begin with "File loaded in"; rfind from position 0 tests the prefix.
    EXPECT_EQ(g_status[0].rfind("File loaded in ", 0), 0u);
    EXPECT_NE(g_status[0].find(" milliseconds"), std::string::npos);
    EXPECT_FALSE(scene->Flags() & kOxSceneSilent);

    g_events.clear();
    ox_FILE_STREAM more(File("b.tst", "TST1\nmesh b\n").c_str(), kOxOpenRead);
    ox_SCENE* same = scene;
    // Passing a non-null scene merges into it. The pointer is unchanged, and b's mesh follows a's.
    ASSERT_EQ(OxLoadThroughFileType(&more, nullptr, &same, 0, nullptr), 0);
    EXPECT_EQ(same, scene);
    EXPECT_EQ(MeshNames(scene), (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].command, 14);
    EXPECT_EQ(g_events[0].b, 1);
    scene->Release();

    // The flags that mark a new scene; 0x04 leaves out the end events.
    const struct {
        uint32_t flags;
        uint32_t marks;
        size_t events;
    } kCases[] = {
        {kOxLoadMark, kOxSceneLoadMarked, 2},
        {kOxLoadOption20 | kOxLoadQuiet, kOxSceneLoadOption20 | kOxSceneSilent, 0},
        {kOxLoadNoFinish, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.flags);
        g_events.clear();
        ox_FILE_STREAM again(OxToWide(dir_.File("a.tst")).c_str(), kOxOpenRead);
        ox_SCENE* marked = nullptr;
        ASSERT_EQ(OxLoadThroughFileType(&again, nullptr, &marked, c.flags, nullptr), 0);
        EXPECT_EQ(marked->Flags() & (kOxSceneLoadMarked | kOxSceneLoadOption20 | kOxSceneSilent), c.marks);
        // Marked loads still send both events. The quiet and no-finish loads send none.
        EXPECT_EQ(g_events.size(), c.events);
        marked->Release();
    }
}

TEST_F(Loading, ReadersOfTheSameExtensionAreTriedWhenTheDetectedOneFails) {
    Start("type BAD 801 tst Bad format\n"
          "script BAD # signature { \"TST1\" }\n"
          "fail BAD\n"
          "type GOOD 801 tst Good format\n"
          "type WRT 401 tst Writer only\n");
    // BAD is chosen by its signature and fails. GOOD, with the same extension, is tried next; WRT
    // is never tried, since the log shows no WRT call.
    ox_SCENE* scene = api_->LoadScene(File("cube.tst", "TST1\nmesh cube\n").c_str(), 0);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(OxToAnsi(scene->FormatName()), "Good format");
    EXPECT_EQ(MeshNames(scene), std::vector<std::string>{"cube"});
    EXPECT_EQ(Calls(), (std::vector<std::string>{"BAD 1", "GOOD 1"}));
    scene->Release();

    // Nothing imports a file of another extension: no scene.
    EXPECT_EQ(api_->LoadScene(File("cube.xyz", "TST1\nmesh cube\n").c_str(), 0), nullptr);
}

TEST_F(Loading, NoReaderLeavesNoScene) {
    Start("type BAD 801 tst Bad format\n"
          "fail BAD\n"
          "type WORSE 801 tst Worse format\n"
          "fail WORSE\n");
    // This file has no "TST1" line, so neither type is picked by signature, and both readers fail.
    EXPECT_EQ(api_->LoadScene(File("cube.tst", "mesh cube\n").c_str(), 0), nullptr);
    ox_FILE_STREAM in(OxToWide(dir_.File("cube.tst")).c_str(), kOxOpenRead);
    ox_SCENE* scene = nullptr;
    // Failure leaves the out-scene null and sends no events.
    EXPECT_EQ(OxLoadThroughFileType(&in, nullptr, &scene, 0, nullptr), 1);
    EXPECT_EQ(scene, nullptr);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(Loading, SavesThroughWritersAndReadsBack) {
    Start("type TST c01 tst TST format\n"
          "script TST # signature { \"TST1\" }\n"
          "type RDO 801 rdo Reader only\n"
          "type CST 8c01 cst Constant texts\n");
    ox_SCENE* scene = api_->LoadScene(File("in.tst", "TST1\nmesh a\nmesh b\n").c_str(), 0);
    ASSERT_NE(scene, nullptr);
    GUID tst = IdOf("TST");
    {
        ox_FILE_STREAM out(OxToWide(dir_.File("out.tst")).c_str(), kOxOpenCreate);
        // The writer's output is expected to start with the signature, so the test writes it first
        // for the read-back to find TST.
        out.WriteLine("TST1");
        EXPECT_EQ(OxSaveThroughFileType(scene, &out, &tst), 1);
    }
    // The log shows the load (1) followed by the save (2).
    EXPECT_EQ(Calls(), (std::vector<std::string>{"TST 1", "TST 2"}));
    ox_SCENE* back = api_->LoadScene(OxToWide(dir_.File("out.tst")).c_str(), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(MeshNames(back), (std::vector<std::string>{"a", "b"}));
    back->Release();

    // Refusals without a message.
    ox_FILE_STREAM other(OxToWide(dir_.File("other.tst")).c_str(), kOxOpenCreate);
    GUID unknown{1, 2, 3, {}};
    // The reader-only type, the constant-texts type and an unknown id all refuse with 0, and none
    // of them logs a message.
    for (const GUID& id : {IdOf("RDO"), IdOf("CST"), unknown})
        EXPECT_EQ(OxSaveThroughFileType(scene, &other, &id), 0);
    EXPECT_EQ(OxMessageLog(), nullptr);

    scene->AddFlags(kOxSceneSaveProtected);
    // A save-protected scene is refused with one fatal message, and nothing reaches the stream.
    EXPECT_EQ(OxSaveThroughFileType(scene, &other, &tst), 0);
    ASSERT_NE(OxMessageLog(), nullptr);
    ASSERT_EQ(OxMessageLog()->Count(), 1);
    auto* m = static_cast<const ox_MESSAGE*>(OxMessageLog()->Get(0));
    EXPECT_EQ(m->kind, kOxMessageFatal);
    EXPECT_EQ(OxToAnsi(m->text), "Save protection fault");
    EXPECT_EQ(other.GetSize(), 0);
    scene->Release();
}

TEST_F(Loading, EveryTypeThatReadASceneHearsOnceWhenItGoes) {
    Start("type TST 801 tst TST format\n"
          "type OTH 801 oth Other format\n");
    ox_FILE_STREAM first(File("a.tst", "mesh a\n").c_str(), kOxOpenRead);
    ox_SCENE* scene = nullptr;
    // The quiet flag sends no events or status and marks the scene silent, as the flag table above
    // shows.
    ASSERT_EQ(OxLoadThroughFileType(&first, nullptr, &scene, kOxLoadQuiet, nullptr), 0);
    // Merged in through the other type, then through the first one again.
    for (const char* name : {"b.oth", "c.tst"}) {
        ox_FILE_STREAM more(File(name, "mesh more\n").c_str(), kOxOpenRead);
        ASSERT_EQ(OxLoadThroughFileType(&more, nullptr, &scene, kOxLoadQuiet, nullptr), 0);
    }
    // A merge through a type that already read the scene still logs a call (1) for that load.
    ASSERT_EQ(Calls(), (std::vector<std::string>{"TST 1", "OTH 1", "TST 1"}));
    scene->Release();
    // Release calls each type that read the scene once with 4. TST read twice but is called only
    // once.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"TST 1", "OTH 1", "TST 1", "TST 4", "OTH 4"}));

    // A scene that outlives the engine: its types went with their plug-in, nobody is called.
    ox_FILE_STREAM last(OxToWide(dir_.File("a.tst")).c_str(), kOxOpenRead);
    ox_SCENE* orphan = nullptr;
    ASSERT_EQ(OxLoadThroughFileType(&last, nullptr, &orphan, kOxLoadQuiet, nullptr), 0);
    // Shutdown runs before the scene is released, so its types are already gone.
    while (OxEngine().Started())
        DoneVistara3D();
    const size_t before = Calls().size();
    orphan->Release();
    // Releasing the orphan scene adds no call to the log.
    EXPECT_EQ(Calls().size(), before);
}

TEST_F(Loading, AHandlerMayLoadAFileOfItsOwnType) {
    Start(kOneType);
    std::u16string inner = File("inner.tst", "TST1\nmesh one\nmesh two\n");
    // The outer file's "load" line makes the TST handler load inner.tst through the engine while
    // its own load is in progress.
    ox_SCENE* scene = api_->LoadScene(File("outer.tst", "TST1\nload " + dir_.File("inner.tst") + "\n").c_str(), 0);
    ASSERT_NE(scene, nullptr);
    // The outer scene holds a single mesh named after the inner load's result rather than the
    // inner meshes themselves.
    EXPECT_EQ(MeshNames(scene), std::vector<std::string>{"loaded 2"});
    scene->Release();
}

}  // namespace
