// Opening files into a scene, merging, and saving all or part of it, through the file types of the
// stand-in format plug-in (testfmt.oxd, told by its text file which types to register).
#include "ox_scene.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ox_api.h"
#include "ox_engine.h"
#include "ox_init.h"
#include "ox_list.h"
#include "ox_message.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "scratch_dir.h"
#include "testfmt_types.h"
#include "win32_testing.h"

namespace {

namespace fs = std::filesystem;

// Written beside the copied plug-in as t.txt, these lines register two file types: TST, matched by
// a signature script on files that begin with "TST1", and BAD, whose "fail" line is what makes its
// saves return 0 in the failed-save test.
constexpr char kTypes[] =
    "type TST c01 tst TST format\n"
    "script TST # signature { \"TST1\" }\n"
    "type BAD c01 bad Failing format\n"
    "fail BAD\n";

// Reads the whole file as raw bytes. A missing or unreadable file gives an empty string, because
// the failed stream yields an empty iterator range.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Collects the name of each item in list order through ox_NAMED::GetName, so the list must hold
// named objects. A null list gives an empty vector, because the loop condition checks the pointer
// before Count.
std::vector<std::string> Names(const ox_PTRLIST* list) {
    std::vector<std::string> names;
    for (int i = 0; list && i < list->Count(); ++i) {
        char name[128] = {};
        static_cast<ox_NAMED*>(list->Get(i))->GetName(name, sizeof name);
        names.emplace_back(name);
    }
    return names;
}

class SceneFiles : public ::testing::Test {
protected:
    // Points the registry file and XDG state at the scratch directory before forgetting the cached
    // registry, so that the settings key set next lands there and not in the real user state.
    void SetUp() override {
        setenv("CORVANE_REGISTRY_FILE", dir_.File("registry").c_str(), 1);
        setenv("XDG_STATE_HOME", dir_.File("state").c_str(), 1);
        win32test::ForgetRegistry();
        OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\SceneFilesTest");
        OxSetMainThread();
        // The plug-in and its type list must both be in the folder before InitVistara3D, which is
        // handed that folder and registers the types during init.
        fs::create_directories(dir_.File("plugins"));
        fs::copy_file(TESTFMT_PLUGIN, dir_.File("plugins/t.oxd"));
        std::ofstream(dir_.File("plugins/t.txt")) << kTypes;
        std::u16string folder = OxToWide(dir_.File("plugins"));
        ox_INITW init{};
        init.size = sizeof init;
        init.pluginFolder = folder.c_str();
        // A failed ASSERT here ends SetUp early, but TearDown still runs, which is why it checks
        // scene_ for null.
        ASSERT_NE(InitVistara3D(&init), 0u);
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
        // Clears the log last, so each test sees only the messages its own calls produce and none
        // from init.
        OxClearMessageLog();
    }
    void TearDown() override {
        if (scene_)
            scene_->Release();
        // Calls DoneVistara3D until the engine reports it stopped, so the next test's init starts
        // from nothing even if init was counted more than once.
        while (OxEngine().Started())
            DoneVistara3D();
        OxClearMessageLog();
        win32test::ForgetRegistry();
    }
    // Writes the given bytes to a scratch file and returns its wide path, the form OpenFile and
    // SaveFile take.
    std::u16string File(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_.File(name), std::ios::binary) << bytes;
        return OxToWide(dir_.File(name));
    }
    ScratchDir dir_;
    ox_SCENE* scene_ = nullptr;
};

TEST_F(SceneFiles, OpenBuildsTheNodesAndGroupsThemAsAsked) {
    const std::u16string two = File("two.tst", "TST1\nmesh a\nmesh b\n");
    const std::u16string one = File("one.tst", "TST1\nmesh solo\n");
    // Flags 0 and no type id: both meshes of the file are added with no group, and the node
    // returned is already committed.
    ox_NODE* first = scene_->OpenFile(two.c_str(), 0, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Names(scene_->AllNodes()), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(first->IsCommitted());

    // Flags 2 on a one-node file adds "solo" and no group, so the list grows from 2 to 3.
    ox_NODE* solo = scene_->OpenFile(one.c_str(), 2, nullptr);
    ASSERT_NE(solo, nullptr);
    EXPECT_EQ(Names(scene_->AllNodes()), (std::vector<std::string>{"a", "b", "solo"})) << "one node: no group";

    // Flags 3 groups even a single node: this load adds a second "solo" at index 3 and its group
    // after it at index 4, giving a count of 5 (2 + 1 + 2).
    ox_NODE* group = scene_->OpenFile(one.c_str(), 3, nullptr);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->NodeType(), kOxNodeMesh);
    EXPECT_EQ(scene_->AllNodes()->Count(), 5);
    EXPECT_EQ(scene_->AllNodes()->Get(4), group);
    EXPECT_EQ(static_cast<ox_NODE*>(scene_->AllNodes()->Get(3))->Parent(), group);
    EXPECT_TRUE(group->Flags() & kOxNodeHasChildren);
    EXPECT_FALSE(group->IsCommitted()) << "the group waits for the next commit";

    const GUID tst = testfmt::IdOf("TST");
    // With an explicit type id and flags 2, the two-node file is grouped: a and b land at 5 and 6
    // and the group at 7, giving 8.
    ox_NODE* grouped = scene_->OpenFile(two.c_str(), 2, &tst);
    ASSERT_NE(grouped, nullptr);
    EXPECT_EQ(scene_->AllNodes()->Count(), 8);
    EXPECT_EQ(static_cast<ox_NODE*>(scene_->AllNodes()->Get(5))->Parent(), grouped);
    EXPECT_EQ(static_cast<ox_NODE*>(scene_->AllNodes()->Get(6))->Parent(), grouped);

    // The next commit takes the groups in and chains below them the nodes the loads committed
    // before they were grouped: a walk and a move of a group reach its members.
    scene_->Commit(0);
    std::vector<ox_NODE*> members;
    // The walk's order is not asserted, so both the collected members and the expected nodes are
    // sorted before they are compared.
    EXPECT_EQ(scene_->EnumNodes(grouped, 0x11F, [](ox_NODE* node, void* user) {
        static_cast<std::vector<ox_NODE*>*>(user)->push_back(node);
        return 1;
    }, &members), 1);
    std::sort(members.begin(), members.end());
    std::vector<ox_NODE*> expected = {static_cast<ox_NODE*>(scene_->AllNodes()->Get(5)),
                                      static_cast<ox_NODE*>(scene_->AllNodes()->Get(6))};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(members, expected);
    // An identity matrix with 4 in m[3][2]; after the group is transformed, the member at index 3
    // must carry that same value in its own matrix.
    ox_MATRIX t;
    t.SetIdentity();
    t.m[3][2] = 4;
    group->Transform(&t);
    EXPECT_EQ(static_cast<ox_NODE*>(scene_->AllNodes()->Get(3))->Matrix().m[3][2], 4);
}

TEST_F(SceneFiles, MissingFileLogsAndGivesNothing) {
    const std::u16string path = OxToWide(dir_.File("nowhere.tst"));
    // A path that does not exist gives null, exactly one log entry ("Open error:" followed by the
    // path), and no nodes.
    EXPECT_EQ(scene_->OpenFile(path.c_str(), 3, nullptr), nullptr);
    const ox_PTRLIST* log = OxMessageLog();
    ASSERT_NE(log, nullptr);
    ASSERT_EQ(log->Count(), 1);
    EXPECT_EQ(std::u16string(static_cast<ox_MESSAGE*>(log->Get(0))->text), u"Open error:" + path);
    EXPECT_EQ(scene_->AllNodes()->Count(), 0);
}

// The existing materials are set aside during the load and come back in reverse order ahead of
// the loaded ones.
TEST_F(SceneFiles, MergingSetsTheOldContentAside) {
    const std::u16string file = File("materials.tst", "TST1\nmaterial X\nmaterial Y\nmesh new\n");
    // Each case gives the open flags and the expected material order. With flag 0x10 a new,
    // unnamed default material also appears, so six names are expected instead of five.
    const struct {
        int flags;
        std::vector<std::string> order;
    } kCases[] = {
        {0x8, {"D", "B", "A", "X", "Y"}},
        {0x18, {"B", "A", "D", "N", "X", "Y"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.flags);
        // Each case builds its own scene, so materials from the previous case cannot leak into the
        // order checked here.
        ox_SCENE* scene = ox_SCENE::Create();
        scene->DefaultMaterial()->SetName("D");
        scene->CreateMaterial()->SetName("A");
        scene->CreateMaterial()->SetName("B");
        ox_MESH* old = scene->CreateMesh();
        old->SetName("old");
        // Commits the old mesh and materials before the load, so they count as existing content to
        // be set aside.
        scene->Commit(0);
        ASSERT_NE(scene->OpenFile(file.c_str(), c.flags, nullptr), nullptr);
        std::vector<std::string> names = Names(scene->Materials());
        if (c.flags & 0x10) {
            ASSERT_EQ(names.size(), 6u);
            // Index 3 must be the scene's new default material; its empty name is replaced with
            // "N" so the whole order can be compared at once.
            EXPECT_EQ(static_cast<MATERIAL3D*>(scene->Materials()->Get(3)), scene->DefaultMaterial());
            names[3] = "N";  // the new default material has no name
        }
        EXPECT_EQ(names, c.order);
        EXPECT_EQ(Names(scene->AllNodes()), (std::vector<std::string>{"old", "new"}));
        EXPECT_EQ(Names(scene->Meshes()), (std::vector<std::string>{"old", "new"}));
        scene->Release();
    }
}

// ---- Saving ------------------------------------------------------------------------------------------

TEST_F(SceneFiles, VisibleSaveLeavesHiddenNodesOutAndRestoresTheScene) {
    // Builds a hidden parent with a visible child, plus a visible sibling. After the commit, the
    // first three pointers of both lists are kept so the save's effect on them can be checked.
    ox_MESH* hidden = scene_->CreateMesh();
    hidden->SetName("hidden");
    hidden->SetFlags(hidden->Flags() | kOxNodeHidden);
    ox_MESH* child = scene_->CreateMesh();
    child->SetName("child");
    child->SetParent(hidden);
    ox_MESH* other = scene_->CreateMesh();
    other->SetName("other");
    scene_->Commit(0);
    const std::vector<void*> nodes(scene_->AllNodes()->Items(), scene_->AllNodes()->Items() + 3);
    const std::vector<void*> meshes(scene_->Meshes()->Items(), scene_->Meshes()->Items() + 3);

    const GUID tst = testfmt::IdOf("TST");
    const std::u16string path = OxToWide(dir_.File("out.tst"));
    // Mode 1 writes only visible nodes; a nonzero return means the file was written.
    EXPECT_NE(scene_->SaveFile(path.c_str(), &tst, 1), 0);
    const std::string written = Read(dir_.File("out.tst"));
    EXPECT_EQ(written.find("hidden"), std::string::npos);
    EXPECT_NE(written.find("mesh child"), std::string::npos) << "a visible child of a hidden parent is a root";
    EXPECT_NE(written.find("mesh other"), std::string::npos);

    // After the save, both lists hold the same pointers in the same order, the child is back under
    // its hidden parent, and the save mark is cleared.
    EXPECT_EQ(std::vector<void*>(scene_->AllNodes()->Items(), scene_->AllNodes()->Items() + 3), nodes);
    EXPECT_EQ(std::vector<void*>(scene_->Meshes()->Items(), scene_->Meshes()->Items() + 3), meshes);
    EXPECT_EQ(child->Parent(), hidden);
    EXPECT_FALSE(child->Flags() & kOxNodeSaveMark);
}

TEST_F(SceneFiles, SelectionSaveWithoutSelectionTouchesNoFile) {
    scene_->CreateMesh()->SetName("m");
    scene_->Commit(0);
    const GUID tst = testfmt::IdOf("TST");
    const std::u16string path = OxToWide(dir_.File("none.tst"));
    // Mode 2 with nothing selected returns 0 and creates no file.
    EXPECT_EQ(scene_->SaveFile(path.c_str(), &tst, 2), 0);
    EXPECT_FALSE(fs::exists(dir_.File("none.tst")));
    // The scratch directory itself is not empty, so the missing file is not explained by a missing
    // directory.
    EXPECT_EQ(fs::directory_iterator(dir_.Path()) != fs::directory_iterator(), true);
}

// The file's digest as sha256sum prints it.
std::string Sha256(const std::string& path) {
    // Takes the first 64 characters of sha256sum's output, the hex digest. If popen or the read
    // fails, the result is empty, which is why callers check for size 64.
    std::string digest;
    if (FILE* p = popen(("sha256sum '" + path + "'").c_str(), "r")) {
        char line[256] = {};
        if (std::fgets(line, sizeof line, p))
            digest = std::string(line).substr(0, 64);
        pclose(p);
    }
    return digest;
}

// A failing writer leaves the user's file exactly as it was and no temporary file beside it.
TEST_F(SceneFiles, FailedSaveKeepsTheExistingFile) {
    scene_->CreateMesh()->SetName("m");
    scene_->Commit(0);
    fs::create_directories(dir_.File("out"));
    const std::string original = "TST1\nmesh precious\n";
    std::ofstream(dir_.File("out/keep.tst"), std::ios::binary) << original;
    const std::string before = Sha256(dir_.File("out/keep.tst"));
    ASSERT_EQ(before.size(), 64u);
    const GUID bad = testfmt::IdOf("BAD");
    const std::u16string path = OxToWide(dir_.File("out/keep.tst"));
    // The BAD writer fails, so the save returns 0, and the file's hash, its bytes and the
    // directory listing (only keep.tst) all stay as they were.
    EXPECT_EQ(scene_->SaveFile(path.c_str(), &bad, 0), 0);
    EXPECT_EQ(Sha256(dir_.File("out/keep.tst")), before);
    EXPECT_EQ(Read(dir_.File("out/keep.tst")), original);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_.File("out")))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"keep.tst"});

    const GUID tst = testfmt::IdOf("TST");
    // A TST save to the same path then succeeds and replaces the content with the writer's output
    // for the single mesh m.
    EXPECT_NE(scene_->SaveFile(path.c_str(), &tst, 0), 0);
    EXPECT_EQ(Read(dir_.File("out/keep.tst")), "mesh m\r\n");
}

// A save the save rule refuses says why in the message log: the link planted in a shared folder
// and its owner, or what stands in the file's place.
TEST_F(SceneFiles, ASaveTheSaveRuleRefusesLogsWhy) {
    scene_->CreateMesh()->SetName("m");
    scene_->Commit(0);
    const GUID tst = testfmt::IdOf("TST");
    // Clears the log, expects the save to return 0, and requires exactly one fatal message holding
    // every expected fragment and the closing "the scene is not saved".
    auto refused = [&](const std::string& target, const std::vector<std::string>& says) {
        SCOPED_TRACE(target);
        OxClearMessageLog();
        EXPECT_EQ(scene_->SaveFile(OxToWide(target).c_str(), &tst, 0), 0);
        std::vector<std::string> fatal;
        if (const ox_PTRLIST* log = OxMessageLog())
            for (int i = 0; i < log->Count(); ++i)
                if (auto* m = static_cast<const ox_MESSAGE*>(log->Get(i)); m->kind == kOxMessageFatal)
                    fatal.push_back(OxToAnsi(m->text));
        ASSERT_EQ(fatal.size(), 1u) << ::testing::PrintToString(fatal);
        for (const std::string& text : says)
            EXPECT_NE(fatal[0].find(text), std::string::npos) << fatal[0];
        EXPECT_NE(fatal[0].find("the scene is not saved"), std::string::npos) << fatal[0];
    };
    // A directory where the file should go is refused as not a regular file, and the directory is
    // left in place.
    fs::create_directories(dir_.File("scene.tst"));
    refused(dir_.File("scene.tst"), {dir_.File("scene.tst") + ": not a regular file"});
    EXPECT_TRUE(fs::is_directory(dir_.File("scene.tst")));

    // Changing the link's owner with lchown to another uid needs root, so the rest of the test is
    // skipped otherwise.
    if (geteuid() != 0)
        GTEST_SKIP() << "a link of another user (uid 65534) needs root to make";
    const std::string shared = dir_.File("shared");
    fs::create_directories(shared);
    // Mode 01777 makes the folder world-writable with the sticky bit set. The link inside it,
    // owned by uid 65534, points at precious, which must be untouched after the refusal.
    ASSERT_EQ(0, chmod(shared.c_str(), 01777));
    std::ofstream(dir_.File("precious"), std::ios::binary) << "precious";
    const std::string link = shared + "/scene.tst";
    ASSERT_EQ(0, symlink(dir_.File("precious").c_str(), link.c_str()));
    ASSERT_EQ(0, lchown(link.c_str(), 65534, 65534));
    refused(link, {link + ": a link of ", "(uid 65534)"});
    EXPECT_EQ(Read(dir_.File("precious")), "precious");
}

}  // namespace
