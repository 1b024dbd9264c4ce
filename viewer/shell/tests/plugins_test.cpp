// The plug-in manager and OX_API with real plug-in libraries: the stand-in plug-ins, copied under
// per-test names into per-test folders, answer as their text files tell them.
#include "ox_plugins.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "access_list.h"
#include "ox_api_object.h"
#include "ox_driver.h"
#include "ox_list.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_plugin_objects.h"
#include "ox_shell.h"
#include "ox_stream.h"
#include "ox_text.h"
#include "shell_test_env.h"
#include "skipped_cases.h"

namespace {

struct Logged {
    int kind;
    std::string text;
};

std::vector<Logged> LoggedMessages() {
    std::vector<Logged> out;
    if (const ox_PTRLIST* log = OxMessageLog())
        for (int i = 0; i < log->Count(); ++i) {
            auto* m = static_cast<const ox_MESSAGE*>(log->Get(i));
            out.push_back({m->kind, OxToAnsi(m->text)});
        }
    return out;
}

using Plugins = shelltest::PluginFolderTest;

TEST_F(Plugins, StartUpTalksToEachPluginInOrder) {
    AddPlugin(TESTFMT_PLUGIN, "t",
              "versiontext 1.2.3\ndescription A test format\nguid 00112233445566778899AABBCCDDEEFF\n");
    OX_API* api = Start();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->GetVersion(), 136) << "the table with slot 189; plug-ins of 119 to 135 are still the accepted ones";
    EXPECT_EQ(Received("t"), (std::vector<int>{16, 1, 32, 33, 35, 15}));
    auto plugins = OxPlugins();
    ASSERT_EQ(plugins.size(), 1u);
    EXPECT_EQ(OxToAnsi(plugins[0]->versionText), "1.2.3");
    EXPECT_EQ(OxToAnsi(plugins[0]->description), "A test format");
    EXPECT_EQ(plugins[0]->id[0], 0x00);
    EXPECT_EQ(plugins[0]->id[15], 0xFF);
    EXPECT_EQ(plugins[0]->state, ox_PLUGIN::kUsable);
    EXPECT_EQ(OxPluginOfFile(u"T.OXD"), plugins[0]);
    DoneVistara3D();
    EXPECT_EQ(Received("t"), (std::vector<int>{16, 1, 32, 33, 35, 15, 2}));
}

TEST_F(Plugins, LoadFailuresAreReportedOnce) {
    AddPlugin(TESTFMT_PLUGIN, "a118", "version 118\n");
    AddPlugin(TESTFMT_PLUGIN, "b119", "version 119\n");
    AddPlugin(TESTFMT_PLUGIN, "c135", "version 135\n");
    AddPlugin(TESTFMT_PLUGIN, "d136", "version 136\n");
    AddPlugin(TESTFMT_PLUGIN, "e_refuses", "start 2\n");
    shelltest::WriteFile(plugins_ + "/x.oxd", "not a library");
    Start();
    std::map<std::string, int> states;
    for (ox_PLUGIN* p : OxPlugins())
        states[OxToAnsi(p->fileName)] = p->state;
    EXPECT_EQ(states["a118.oxd"], ox_PLUGIN::kTooOld);
    EXPECT_EQ(states["b119.oxd"], ox_PLUGIN::kUsable);
    EXPECT_EQ(states["c135.oxd"], ox_PLUGIN::kUsable);
    EXPECT_EQ(states["d136.oxd"], ox_PLUGIN::kTooNew);
    EXPECT_EQ(states["e_refuses.oxd"], ox_PLUGIN::kRefused);
    EXPECT_EQ(states["x.oxd"], ox_PLUGIN::kRefused);
    for (ox_PLUGIN* p : OxPlugins()) {
        if (p->state != ox_PLUGIN::kUsable) {
            EXPECT_EQ(p->module, nullptr) << OxToAnsi(p->fileName);
        }
    }

    std::vector<std::string> fatal, normal;
    for (const Logged& m : LoggedMessages())
        (m.kind == kOxMessageFatal ? fatal : normal).push_back(m.text);
    EXPECT_EQ(fatal, (std::vector<std::string>{"Module a118.oxd version too old. Please recompile",
                                               "Module d136.oxd designed for Vistara's new version",
                                               "Module e_refuses.oxd aborting loading"}));
    EXPECT_EQ(normal, (std::vector<std::string>{"Plugin load error: a118.oxd", "Plugin load error: d136.oxd",
                                                "Plugin load error: e_refuses.oxd", "Plugin load error: x.oxd"}));
    auto boxes = win32test::MessageBoxLog();
    ASSERT_EQ(boxes.size(), 3u);  // none for the file that is not a library
    for (const auto& box : boxes) {
        EXPECT_EQ(box.caption, "Vistara");
        EXPECT_TRUE(box.style & MB_TASKMODAL);
    }
    // A refused plug-in is never tried again, and its commands go nowhere.
    EXPECT_EQ(Received("e_refuses"), (std::vector<int>{16, 1}));
    OxBroadcastCommand(264, 0, 0);  // the foundation's broadcast reaches the plug-ins
    EXPECT_EQ(Received("e_refuses"), (std::vector<int>{16, 1}));
    EXPECT_EQ(Received("c135").back(), 264);
}

// Libraries others could have put in place are never loaded (their constructors never run): a
// folder that is not ours or root's, or that others (or a group not the user's own private group)
// may write (its access list included), is not scanned at all; a file that is another user's, that
// others may write (so too), or that is a link, is passed over. Each refusal names the path, the owner, the group and the mode.
TEST_F(Plugins, LibrariesOthersCouldHavePlacedAreNeverLoaded) {
    const std::string loaded = dir_.File("loaded.txt");
    setenv("CORVANE_TESTFMT_LOADED", loaded.c_str(), 1);
    const bool root = geteuid() == 0;
    const std::string link = dir_.File("plugins-link");
    // Lets uid 65533 (neither this user nor uid 65534) write path through its access list (its mode still shows only a group's write
    // bit, the list's mask): "" when done, else why not.
    std::string cannot;
    const auto GrantWrite = [](const std::string& path) -> std::string {
        const int set = access_list::Set(path, {{access_list::kUser, 7, 65533}}, 7);
        if (set == EOPNOTSUPP)
            return "the file system of " + path + " takes no access lists";
        return set == 0 ? std::string() : std::string("no access list: ") + std::strerror(set);
    };
    const struct {
        const char* what;
        bool needsRoot;
        std::function<void()> plant;
        std::string path;     // what the refusal names
        const char* says;     // and what it says of it
        bool goodStillLoads;  // "good.oxd" beside it is loaded
    } kCases[] = {
        {"folder anyone may write", false, [&] { chmod(plugins_.c_str(), 0777); }, plugins_, "mode 0777", false},
        {"folder a group not your own may write", true,
         [&] {
             ASSERT_EQ(0, chown(plugins_.c_str(), 0, 65534));
             chmod(plugins_.c_str(), 0775);
         },
         plugins_, "its group may write it", false},
        {"folder of another user", true, [&] { ASSERT_EQ(0, chown(plugins_.c_str(), 65534, 65534)); }, plugins_,
         "owner user nobody (uid 65534)", false},
        {"link to the folder made by another user", true,
         [&] {
             ASSERT_EQ(0, symlink(plugins_.c_str(), link.c_str()));
             ASSERT_EQ(0, lchown(link.c_str(), 65534, 65534));
         },
         link, "it is a link of user nobody (uid 65534)", false},
        {"library anyone may write", false, [&] { chmod((plugins_ + "/bad.oxd").c_str(), 0777); },
         plugins_ + "/bad.oxd", "mode 0777", true},
        {"library of another user", true, [&] { ASSERT_EQ(0, chown((plugins_ + "/bad.oxd").c_str(), 65534, 65534)); },
         plugins_ + "/bad.oxd", "owner user nobody (uid 65534)", true},
        {"library a group not your own may write", true,
         [&] {
             ASSERT_EQ(0, chown((plugins_ + "/bad.oxd").c_str(), 0, 65534));
             chmod((plugins_ + "/bad.oxd").c_str(), 0775);
         },
         plugins_ + "/bad.oxd", "its group may write it", true},
        {"folder whose access list lets another user write", false,
         [&] { cannot = GrantWrite(plugins_); }, plugins_, "its access list lets ",
         false},
        {"library whose access list lets another user write", false,
         [&] { cannot = GrantWrite(plugins_ + "/bad.oxd"); }, plugins_ + "/bad.oxd",
         "its access list lets ", true},
        {"library that is a link", false,
         [&] {
             std::filesystem::rename(plugins_ + "/bad.oxd", dir_.File("elsewhere.oxd"));
             ASSERT_EQ(0, symlink(dir_.File("elsewhere.oxd").c_str(), (plugins_ + "/bad.oxd").c_str()));
         },
         plugins_ + "/bad.oxd", "it is a link", true},
    };
    SkippedCases skipped;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            skipped.Add(c.what, "needs root");
            continue;
        }
        std::filesystem::remove_all(plugins_);
        std::filesystem::remove(link);
        std::filesystem::remove(loaded);
        std::filesystem::remove(dir_.File("elsewhere.oxd"));
        ASSERT_EQ(0, mkdir(plugins_.c_str(), 0755));
        AddPlugin(TESTFMT_PLUGIN, "bad", "");
        AddPlugin(TESTFMT_PLUGIN, "good", "");
        chmod((plugins_ + "/bad.oxd").c_str(), 0755);
        cannot.clear();
        c.plant();
        if (!cannot.empty()) {
            skipped.Add(c.what, cannot);
            continue;
        }
        OX_API* api = shelltest::StartEngine(c.path == link ? link : plugins_);
        ASSERT_NE(api, nullptr) << "the engine starts without the plug-ins";

        std::ifstream in(loaded);
        std::vector<std::string> libraries;
        for (std::string line; std::getline(in, line);)
            libraries.push_back(std::filesystem::path(line).filename().string());
        EXPECT_EQ(libraries, c.goodStillLoads ? std::vector<std::string>{"good"} : std::vector<std::string>{});
        std::vector<std::string> files;
        for (ox_PLUGIN* p : OxPlugins())
            files.push_back(OxToAnsi(p->fileName));
        EXPECT_EQ(files, c.goodStillLoads ? std::vector<std::string>{"good.oxd"} : std::vector<std::string>{});
        std::vector<std::string> warnings;
        for (const Logged& m : LoggedMessages())
            if (m.kind == kOxMessageWarning)
                warnings.push_back(m.text);
        ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
        EXPECT_NE(warnings[0].find(c.path + (c.goodStillLoads ? " skipped: " : " refused: ")), std::string::npos)
            << warnings[0];
        EXPECT_NE(warnings[0].find(c.says), std::string::npos) << warnings[0];
        EXPECT_FALSE(std::filesystem::exists(plugins_ + "/$cache$.$p$") && !c.goodStillLoads)
            << "nothing is written into a refused folder";
        DoneVistara3D();
        OxClearMessageLog();
        if (root)
            lchown(link.c_str(), 0, 0);
    }
    unsetenv("CORVANE_TESTFMT_LOADED");
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

// Every folder above the plug-in folder counts: whoever may rename one of them may put another
// folder, with another user's library, in the plug-in folder's place. A sticky folder (/tmp) is
// fine: there nobody renames what is not theirs.
TEST_F(Plugins, FoldersAboveThePluginFolderThatOthersMayChangeRefuseIt) {
    const std::string loaded = dir_.File("loaded.txt");
    setenv("CORVANE_TESTFMT_LOADED", loaded.c_str(), 1);
    const bool root = geteuid() == 0;
    const std::string above = dir_.File("above");
    const std::string folder = above + "/plugins";
    AddPlugin(TESTFMT_PLUGIN, "good", "");
    ASSERT_EQ(0, mkdir(above.c_str(), 0755));
    std::filesystem::rename(plugins_, folder);
    auto libraries = [&] {
        std::ifstream in(loaded);
        std::vector<std::string> names;
        for (std::string line; std::getline(in, line);)
            names.push_back(std::filesystem::path(line).filename().string());
        return names;
    };
    auto warnings = [] {
        std::vector<std::string> texts;
        for (const Logged& m : LoggedMessages())
            if (m.kind == kOxMessageWarning)
                texts.push_back(m.text);
        return texts;
    };
    // The first plug-in's module file name, which the icon look-up uses.
    auto moduleFile = [] {
        if (OxPlugins().empty())
            return std::string();
        char16_t name[4096];
        const DWORD n = GetModuleFileNameW(OxPlugins()[0]->module, name, 4096);
        return OxToAnsi(std::u16string(name, n));
    };
    const struct {
        const char* what;
        bool needsRoot;
        uid_t owner;
        mode_t mode;
        const char* says;  // null: the folder is used
    } kCases[] = {
        {"a folder above it anyone may write", false, 0, 0777, "mode 0777"},
        {"a folder above it of another user", true, 65534, 0755, "owner user nobody (uid 65534)"},
        {"a sticky folder above it anyone may write", false, 0, 01777, nullptr},
    };
    SkippedCases skipped;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            skipped.Add(c.what, "needs root");
            continue;
        }
        std::filesystem::remove(loaded);
        if (root) {
            ASSERT_EQ(0, chown(above.c_str(), c.owner, c.owner));
        }
        ASSERT_EQ(0, chmod(above.c_str(), c.mode));
        ASSERT_NE(shelltest::StartEngine(folder), nullptr);
        EXPECT_EQ(libraries(), c.says ? std::vector<std::string>{} : std::vector<std::string>{"good"});
        const std::vector<std::string> said = warnings();
        if (c.says) {
            ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
            EXPECT_NE(said[0].find("Plugin folder " + folder + " refused: the folder " + above + " above it"),
                      std::string::npos)
                << said[0];
            EXPECT_NE(said[0].find(c.says), std::string::npos) << said[0];
        } else {
            EXPECT_EQ(said, std::vector<std::string>{});
            EXPECT_EQ(moduleFile(), folder + "/good.oxd");
        }
        DoneVistara3D();
        OxClearMessageLog();
    }
    ASSERT_EQ(0, chmod(above.c_str(), 0755));
    // A link of our own to the folder is followed; the libraries are named by where it leads.
    const std::string mine = dir_.File("mine");
    ASSERT_EQ(0, symlink(folder.c_str(), mine.c_str()));
    std::filesystem::remove(loaded);
    ASSERT_NE(shelltest::StartEngine(mine), nullptr);
    EXPECT_EQ(libraries(), std::vector<std::string>{"good"});
    EXPECT_EQ(warnings(), std::vector<std::string>{});
    EXPECT_EQ(moduleFile(), folder + "/good.oxd");
    DoneVistara3D();
    OxClearMessageLog();
    if (!root) {
        unsetenv("CORVANE_TESTFMT_LOADED");
        skipped.Add("another user swapping the folder while the engine starts", "needs root");
        SKIP_IF_CASES_LEFT_OUT(skipped);
        return;
    }

    // The other user swaps the plug-in folder with a folder of its own as fast as it can while the
    // engine starts again and again: the engine never loads that user's library.
    std::filesystem::remove(loaded);
    ASSERT_EQ(0, chown(above.c_str(), 65534, 65534));
    const std::string evil = above + "/evil";
    ASSERT_EQ(0, mkdir(evil.c_str(), 0755));
    std::filesystem::copy_file(TESTFMT_PLUGIN, evil + "/evil.oxd");
    shelltest::WriteFile(evil + "/evil.txt", "");
    for (const std::string& path : {evil, evil + "/evil.oxd", evil + "/evil.txt"})
        ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
    const pid_t swapper = fork();
    if (swapper == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        const std::string spare = above + "/spare";
        for (;;) {
            (void)rename(folder.c_str(), spare.c_str());
            (void)rename(evil.c_str(), folder.c_str());
            (void)rename(folder.c_str(), evil.c_str());
            (void)rename(spare.c_str(), folder.c_str());
        }
    }
    ASSERT_GT(swapper, 0);
    for (int start = 0; start < 25; ++start) {
        ASSERT_NE(shelltest::StartEngine(folder), nullptr);
        EXPECT_EQ(OxPlugins().size(), 0u);
        DoneVistara3D();
        OxClearMessageLog();
    }
    kill(swapper, SIGKILL);
    int status = 0;
    waitpid(swapper, &status, 0);
    EXPECT_EQ(libraries(), std::vector<std::string>{});
    unsetenv("CORVANE_TESTFMT_LOADED");
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

TEST_F(Plugins, CommandsAndNamedObjects) {
    AddPlugin(TESTFMT_PLUGIN, "a", "answer 7 0\n");
    AddPlugin(TESTFMT_PLUGIN, "b", "answer 7 5\n");
    AddPlugin(TESTFMT_PLUGIN, "c", "answer 7 9\n");
    AddPlugin(TESTDRV_PLUGIN, "drv", "driverversion 135\n");
    OX_API* api = Start();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(SendCommandFirst(kOxCmdMenu, reinterpret_cast<void*>(0x10), reinterpret_cast<void*>(14005)), 5);
    EXPECT_EQ(Received("c").back(), 15);  // never asked
    EXPECT_EQ(Received("b").back(), 7);

    auto entry = [](int, void*, void*) -> intptr_t { return 0; };
    EXPECT_EQ(api->AddPluginFunc(entry), 1);
    EXPECT_EQ(api->AddPluginFunc(entry), 0);
    EXPECT_EQ(api->RemovePluginFunc(entry), 1);
    EXPECT_EQ(api->RemovePluginFunc(entry), 0);

    int kind = 0;
    ASSERT_NE(api->FindExtension("TEST_DRIVER", &kind), nullptr);
    EXPECT_EQ(kind, 16);
    EXPECT_EQ(OxToAnsi(api->FindExtension("test_driver", nullptr)), "Test driver");
    auto* driver = static_cast<ox_DRIVER*>(api->CreateExtension("TEST_DRIVER"));
    ASSERT_NE(driver, nullptr);
    EXPECT_STREQ(driver->GetName(), "test_driver");
    EXPECT_EQ(driver->GetVersion(), kOxDriverVersion);
    driver->Release();
    EXPECT_EQ(api->CreateExtension("nothing"), nullptr);
    // The same name again, in another case: accepted, nothing changes.
    HMODULE drvModule = nullptr;
    for (ox_PLUGIN* p : OxPlugins())
        if (p->fileName == u"drv.oxd")
            drvModule = p->module;
    EXPECT_EQ(api->RegisterExtension(drvModule, "TEST_Driver", 3, u"other"), 1);
    ASSERT_EQ(OxExtensionNames(0).size(), 1u);
    EXPECT_STREQ(OxExtensionNames(0)[0], "test_driver");
    EXPECT_EQ(OxExtensionNames(3).size(), 0u);
    EXPECT_EQ(api->RegisterExtension(nullptr, "orphan", 16, u"x"), 0);

    ox_LIST* renderers = api->ListExtensions(16);
    ASSERT_NE(renderers, nullptr);
    ASSERT_EQ(renderers->GetCount(), 1);
    EXPECT_STREQ(static_cast<const char*>(renderers->Get(0)), "test_driver");
    EXPECT_NE(renderers->FindByName("TEST_DRIVER"), nullptr);
    renderers->Release();
    EXPECT_EQ(api->ListExtensions(14), nullptr);
}

TEST_F(Plugins, ToolbarValuesAndToolExtensions) {
    AddPlugin(TESTFMT_PLUGIN, "t",
              "extension bar 15 A toolbar\n"
              "toolbar bar 42\n"
              "extension silent 15 Nothing made\n"
              "extension cut 14 Cut in two\n"
              "extension glue 0x20E Glue meshes\n");
    ASSERT_NE(Start(), nullptr);
    EXPECT_EQ(OxExtensionCachedValue("BAR"), 42);
    EXPECT_EQ(OxExtensionCachedValue("silent"), 0);
    EXPECT_EQ(OxFindExtensionIndex("cut"), 2);
    EXPECT_EQ(OxFindExtensionIndex("none"), -1);

    // The node context menu's 3D tools come through the foundation's hook.
    std::vector<OxToolExtension> tools = OxListToolExtensions();
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(OxToAnsi(tools[0].text), "Cut in two");
    EXPECT_EQ(tools[0].index, 2);
    EXPECT_EQ(tools[1].index, 3);
    EXPECT_EQ(tools[1].kind, 0x20Eu);
    DoneVistara3D();
    EXPECT_TRUE(OxListToolExtensions().empty());
}

int CompareInts(const void* item, const void* key) {
    return *static_cast<const int*>(item) - *static_cast<const int*>(key);
}

TEST_F(Plugins, ListsAndParameters) {
    OX_API* api = Start();
    ASSERT_NE(api, nullptr);
    int values[] = {5, 1, 3, 3};
    ox_LIST* sorted = api->CreateSortedList(CompareInts);
    ASSERT_NE(sorted, nullptr);
    EXPECT_EQ(sorted->Add(&values[0]), 0);
    EXPECT_EQ(sorted->Add(&values[1]), 0);
    EXPECT_EQ(sorted->Add(&values[2]), 1);
    EXPECT_EQ(sorted->Add(&values[3]), -1);  // an equal key
    EXPECT_EQ(sorted->AllowDuplicates(1), 1);
    EXPECT_GE(sorted->Add(&values[3]), 0);
    EXPECT_EQ(sorted->GetCount(), 4);
    int position = -1;
    EXPECT_EQ(sorted->Find(&values[0], &position), 1);
    EXPECT_EQ(position, 3);
    EXPECT_EQ(sorted->FindByKey(5), &values[0]);
    sorted->Release();

    ox_LIST* plain = api->CreateList();
    EXPECT_EQ(plain->Add(&values[0]), 0);
    EXPECT_EQ(plain->Get(7), nullptr);
    EXPECT_EQ(plain->Find(&values[0], &position), 0);
    EXPECT_EQ(plain->Release(), 0);

    ox_PARAM* param = api->CreatePARAM();
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->SetFloat(7, 2.5f), 1);
    EXPECT_EQ(param->SetInt(7, 3), 0);
    int i = 0;
    EXPECT_EQ(param->GetInt(7, &i, 11), 0);
    EXPECT_EQ(i, 11);
    float f = 0;
    EXPECT_EQ(param->GetFloat(7, &f, 0), 1);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(param->GetFloat(8, &f, 9), 0);
    EXPECT_EQ(f, 9);
    param->SetBlock(9, 4, "abcd");
    EXPECT_EQ(param->GetBlock(9, 0, nullptr), 4);
    char two[2];
    EXPECT_EQ(param->GetBlock(9, 2, two), 2);
    auto log = LoggedMessages();
    ASSERT_EQ(log.size(), 2u);  // the two uses of id 7 as an int
    EXPECT_EQ(log[0].kind, kOxMessageWarning);
    EXPECT_EQ(log[0].text, "ox_PARAM, type mismatch, ID:7");
    param->Release();
}

TEST_F(Plugins, Streams) {
    OX_API* api = Start();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->OpenStream(nullptr, u"BITMAP", 2), nullptr);
    EXPECT_EQ(api->OpenStream(nullptr, u"x", 9), nullptr);
    EXPECT_EQ(api->OpenStream(nullptr, OxToWide(dir_.File("missing")).c_str(), 1 | 0x800), nullptr);

    // A nameless file stream is a private temporary file that goes with the last reference.
    ox_IOSTREAM* temp = api->OpenStream(nullptr, nullptr, 1 | 0x200);
    ASSERT_NE(temp, nullptr);
    char16_t name[512];
    ASSERT_EQ(temp->GetFileName(name, 512), 1);
    std::string path = OxToAnsi(name);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(temp->WriteInt16(-2), 1);
    EXPECT_EQ(temp->WriteInt32(0x01020304), 1);
    EXPECT_EQ(temp->GetSize(), 6);
    temp->Seek(0, 0);
    unsigned char bytes[6];
    ASSERT_EQ(temp->Read(bytes, 6), 6);
    const unsigned char expect[6] = {0xFE, 0xFF, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(bytes, expect, 6), 0);
    temp->Seek(0, 0);
    EXPECT_EQ(temp->ReadInt16(), -2);
    EXPECT_EQ(temp->ReadInt32(), 0x01020304);

    // Copy to the end into a growable memory stream, then read it back through a window.
    ox_IOSTREAM* memory = api->OpenStream(nullptr, nullptr, 3 | 0x200);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(temp->CopyTo(memory, 2, -1), 4);
    EXPECT_EQ(memory->GetSize(), 4);
    memory->Seek(0, 0);
    EXPECT_EQ(memory->EnableReadBuffer(0x10000), 1);
    EXPECT_EQ(memory->EnableReadBuffer(0x10000), 0);
    EXPECT_EQ(memory->ReadInt32(), 0x01020304);
    memory->Release();
    EXPECT_EQ(temp->Release(), 0);
    EXPECT_NE(stat(path.c_str(), &st), 0);

    // A caller's global memory block.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 3);
    std::memcpy(GlobalLock(block), "xyz", 3);
    GlobalUnlock(block);
    ox_IOSTREAM* global = api->OpenStream(nullptr, reinterpret_cast<const char16_t*>(block), 3);
    ASSERT_NE(global, nullptr);
    char text[4] = {};
    EXPECT_EQ(global->Read(text, 3), 3);
    EXPECT_STREQ(text, "xyz");
    global->Release();
    GlobalFree(block);

    ox_IOSTREAM* printed = api->OpenStream(nullptr, nullptr, 3 | 0x200);
    EXPECT_EQ(printed->PrintFA("%s=%d", "a", 5), 3);
    EXPECT_EQ(printed->PrintF(u"%hs", "bc"), 2);
    EXPECT_EQ(printed->GetSize(), 7);
    printed->Release();
}

// A plug-in's Close answers what the engine's stream answers: 0 for bytes a full disk refused,
// though every Write before it took them (they wait in the stream's buffer), 1 for a whole file.
TEST_F(Plugins, CloseOfAStreamOnAFullDiskAnswersZero) {
    const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ox_IOSTREAM* full = OxWrapStream(new ox_FILE_STREAM(fd, u"/dev/full", kOxOpenReadWrite | kOxOpenQuiet), true);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->Write("scene", 5), 5);
    EXPECT_EQ(full->WriteInt32(7), 1);
    EXPECT_EQ(full->Close(), 0);
    EXPECT_EQ(full->Release(), 0);

    const std::string path = dir_.File("whole.bin");
    ox_IOSTREAM* whole = OxOpenStream(nullptr, OxToWide(path).c_str(), 1 | 0x200);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->Write("scene", 5), 5);
    EXPECT_EQ(whole->Close(), 1);
    EXPECT_EQ(whole->Release(), 0);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "scene");
}

// A value cut short by the end of the data answers 0, and the stream tells a short read (-1) from
// other errors (1); file and memory streams agree.
TEST_F(Plugins, ShortReadsAnswerZeroAndMinusOne) {
    OX_API* api = Start();
    ASSERT_NE(api, nullptr);
    shelltest::WriteFile(dir_.File("two.bin"), "\x01\x02");
    ox_IOSTREAM* file = api->OpenStreamA(nullptr, dir_.File("two.bin").c_str(), 0x901);
    ox_IOSTREAM* memory = api->OpenStream(nullptr, nullptr, 0x303);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(memory, nullptr);
    ASSERT_EQ(memory->Write("\x01\x02", 2), 2);
    for (ox_IOSTREAM* s : {file, memory}) {
        SCOPED_TRACE(s == file ? "file" : "memory");
        ASSERT_EQ(s->Seek(0, 0), 0);
        EXPECT_EQ(s->GetError(), 0);
        EXPECT_EQ(s->ReadInt32(), 0);
        EXPECT_EQ(s->GetError(), -1);
        EXPECT_EQ(s->ReadInt16(), 0);  // sticky until a seek from the start
        ASSERT_EQ(s->Seek(0, 0), 0);
        EXPECT_EQ(s->ReadInt16(), 0x0201);
        EXPECT_EQ(s->GetError(), 0);
        char byte = 'x';
        EXPECT_EQ(s->Read(&byte, 1), 0);
        EXPECT_EQ(byte, 0);
        EXPECT_EQ(s->GetError(), -1);
    }
    // A write the stream refuses is an error of another kind.
    ASSERT_EQ(file->Seek(0, 0), 0);
    EXPECT_EQ(file->Write("x", 1), 0);
    EXPECT_EQ(file->GetError(), 1);
    file->Release();
    memory->Release();
}

// The buffer size of GetOptionString is in bytes: a 16-byte buffer takes 8 units, whatever the
// stored text's length (an overrun would hit the heap block's end, which ASan guards).
TEST_F(Plugins, OptionTextsStayInsideTheBuffer) {
    OX_API* api = Start();
    ASSERT_NE(api, nullptr);
    const GUID key{0x0D0D0D0D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    ASSERT_EQ(api->SetOptionString(&key, "long", u"twelve units"), 1);
    ASSERT_EQ(api->SetOptionString(&key, "short", u"seven u"), 1);
    auto eight = std::make_unique<char16_t[]>(8);
    eight[0] = u'?';
    EXPECT_EQ(api->GetOptionString(&key, "long", eight.get(), 16), 0);  // does not fit: nothing
    EXPECT_EQ(eight[0], 0);
    EXPECT_EQ(api->GetOptionString(&key, "short", eight.get(), 16), 1);
    EXPECT_EQ(std::u16string(eight.get()), u"seven u");
}

// Lists find texts, scene views find objects by their stored names; neither finds anything for an
// empty name (the scene's unnamed default material among the objects).
TEST_F(Plugins, NamesAreLookedUpWithoutCaseAndNeverEmpty) {
    OX_API* api = Start();
    ASSERT_NE(api, nullptr);
    ox_LIST* texts = api->CreateList();
    char empty[] = "", word[] = "Word";
    texts->Add(empty);
    texts->Add(word);
    EXPECT_EQ(texts->FindByName(""), nullptr);
    EXPECT_EQ(texts->FindByNameW(u""), nullptr);
    EXPECT_EQ(texts->FindByName("WORD"), word);
    texts->Release();

    ox_SCENE* scene = api->LoadSceneA(nullptr, 0);
    ASSERT_NE(scene, nullptr);
    MATERIAL3D* named = scene->CreateMaterial();
    named->SetName("\xC3\x84RGER");  // "ÄRGER"
    ox_LIST* materials = scene->View(ox_SCENE::kViewMaterials);
    ASSERT_NE(materials, nullptr);
    ASSERT_EQ(materials->GetCount(), 2);  // the default material first
    const struct {
        const char* name;
        void* found;
    } kCases[] = {{"", nullptr}, {"\xC3\xA4rger", named}, {"\xC3\x84RGER", named}, {"arger", nullptr}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(materials->FindByName(c.name), c.found);
    }
    scene->Release();
}

TEST_F(Plugins, FilesNearAScene) {
    OX_API* api = Start();
    ASSERT_NE(api, nullptr);
    std::u16string base = OxToWide(dir_.File("scene.x"));
    char16_t out[260];
    EXPECT_EQ(api->FindFileNear(base.c_str(), u"textures\\a.bmp", out), 1);
    EXPECT_EQ(OxToAnsi(out), dir_.File("textures/a.bmp"));
    shelltest::WriteFile(dir_.File("a.bmp"), "BM");
    EXPECT_EQ(api->FindFileNear(base.c_str(), u"textures\\a.bmp", out), 1);
    EXPECT_EQ(OxToAnsi(out), dir_.File("a.bmp"));
}

TEST_F(Plugins, AllocatorsAndDictionaries) {
    OX_API* api = Start();
    ASSERT_NE(api, nullptr);
    ox_ALLOCATOR* memory = api->CreateAllocator(0x8000);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->Alloc(0), nullptr);
    EXPECT_EQ(memory->Alloc(65536), nullptr);
    auto* big = static_cast<uint8_t*>(memory->Alloc(65535));
    ASSERT_NE(big, nullptr);
    big[65534] = 1;  // the whole length is there (ASan would catch a cut block)
    auto* zeroed = static_cast<uint8_t*>(memory->AllocZeroed(100));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(zeroed[99], 0);
    EXPECT_STREQ(memory->DupString("abc"), "abc");
    EXPECT_EQ(memory->DupStringW(u""), nullptr);
    memory->FreeAll();
    memory->Release();

    // Bit 0 of the mode asks for zeroed blocks, whatever else the mode says. The first block is
    // dirtied and let go, so that the next one is not zero by chance.
    ox_ALLOCATOR* zeroing = api->CreateAllocator(0xFFFF);
    ASSERT_NE(zeroing, nullptr);
    std::memset(zeroing->Alloc(256), 0xA5, 256);
    zeroing->FreeAll();
    auto* clean = static_cast<uint8_t*>(zeroing->Alloc(256));
    ASSERT_NE(clean, nullptr);
    EXPECT_EQ(std::count(clean, clean + 256, 0), 256);
    zeroing->Release();

    // A block of its own before the first regular block, then blocks that each open a new one:
    // every block is freed with the allocator (LeakSanitizer checks).
    ox_ALLOCATOR* fresh = api->CreateAllocator(0);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(fresh->Alloc(65535), nullptr);
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(fresh->Alloc(40000), nullptr);
    fresh->Release();

    const uint32_t a[2] = {1, 2}, b[2] = {3, 4};
    ox_ARRAY2D* pairs = api->CreateARRAY2D();
    int id = -1;
    pairs->Add(a, &id);
    EXPECT_EQ(id, 0);
    pairs->Add(b, &id);
    EXPECT_EQ(id, 1);
    pairs->Add(a, &id);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(pairs->GetCount(), 2);
    ASSERT_NE(pairs->GetFirst(), nullptr);
    ASSERT_NE(pairs->GetFirst()->next, nullptr);
    EXPECT_EQ(pairs->GetFirst()->next->v[1], 4u);
    EXPECT_EQ(pairs->GetFirst()->next->next, nullptr);
    EXPECT_EQ(pairs->EnableCompacting(0), 0);  // too late: logged, nothing changes
    ASSERT_EQ(LoggedMessages().size(), 1u);
    EXPECT_EQ(LoggedMessages()[0].text, "ox_ARRAY2D::EnableCompacting failed");
    pairs->Release();

    ox_ARRAY2D* plain = api->CreateARRAY2D();
    EXPECT_EQ(plain->EnableCompacting(0), 1);
    plain->Add(a, &id);
    plain->Add(a, &id);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(plain->GetCount(), 2);
    plain->Release();

    const float p[3] = {1, 2, 3}, q[3] = {4, 5, 6};
    ox_POINTSET* points = api->CreatePointSet();
    points->Add(p, &id);
    points->Add(q, &id);
    EXPECT_EQ(id, 1);
    points->Add(p, &id);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(points->GetCount(), 2);
    // The entries walk in id order through their links.
    std::vector<std::vector<float>> walked;
    for (const ox_POINTNODE* n = points->GetFirst(); n; n = n->next)
        walked.push_back({n->v[0], n->v[1], n->v[2]});
    EXPECT_EQ(walked, (std::vector<std::vector<float>>{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(points->CopyTo(nullptr), 0);
    points->Release();
}

// Operations reached by position only, as a separately built plug-in reaches them.
template <typename R, typename... A>
R CallAt(OX_API* api, int position, A... args) {
    auto table = *reinterpret_cast<void* const* const*>(api);
    return reinterpret_cast<R (*)(OX_API*, A...)>(table[position - 1])(api, args...);
}

LRESULT PlainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

// A writer that places its save's target itself (a scene with the files beside it) asks first, then
// tells: the save's stream says yes, any other stream no; once told, the save drops its temporary
// and leaves the target to the writer.
TEST_F(Plugins, AWriterMayPlaceItsSavesTargetItself) {
    OX_API* api = Start();
    ASSERT_NE(api, nullptr);
    const std::string target = dir_.File("placed.txt");
    std::ofstream(target) << "the writer's";
    const auto entries = [&] {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
            ++n;
        return n;
    };
    const size_t before = entries();
    {
        ox_SAVE_FILE save(OxToWide(target).c_str(), kOxOpenQuiet);
        ASSERT_NE(save.Stream(), nullptr);
        OxLentStream stream(OxWrapStream(save.Stream(), false));
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(stream->Write("engine's", 8), 8);
        EXPECT_EQ(CallAt<int>(api, 189, stream.get(), 1), 1);
        EXPECT_EQ(CallAt<int>(api, 189, stream.get(), 0), 1);
        stream.reset();
        EXPECT_EQ(save.Commit(), 1);
    }
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the writer's");
    EXPECT_EQ(entries(), before);

    // A file opened for writing is no save: it is the writer's target itself.
    OxLentStream plain(OxWrapStream(new ox_FILE_STREAM(OxToWide(dir_.File("plain.txt")).c_str(), kOxOpenCreate), true));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(api->SaveTargetWritten(plain.get(), 1), 0);
    ox_MEMORY_STREAM memory;
    OxLentStream inMemory(OxWrapStream(&memory, false));
    EXPECT_EQ(api->SaveTargetWritten(inMemory.get(), 1), 0);
    EXPECT_EQ(api->SaveTargetWritten(nullptr, 1), 0);
}

TEST_F(Plugins, OperationsByTablePosition) {
    OX_API* api = Start();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(CallAt<int>(api, 1), 136);
    char version[32] = {};
    EXPECT_EQ(CallAt<int>(api, 177, version), 1);
    EXPECT_STREQ(version, "2.01.00.1282");
    char16_t name[32];
    EXPECT_EQ(CallAt<int>(api, 185, 999, name, 32), 7);
    EXPECT_EQ(OxToAnsi(name), "Unknown");
    EXPECT_EQ(CallAt<int>(api, 185, 501, name, 32), 3);
    EXPECT_EQ(OxToAnsi(name), "FOV");
    EXPECT_EQ(CallAt<int>(api, 135, static_cast<HWND>(nullptr), 4), 0);
    EXPECT_EQ(CallAt<int>(api, 147, intptr_t{0}), 1);  // a stub's fixed answer
    EXPECT_EQ(CallAt<void*>(api, 41), nullptr);       // pictures are not served yet
    EXPECT_EQ(CallAt<int>(api, 188), 1);
    EXPECT_EQ(CallAt<int>(api, 189, static_cast<ox_IOSTREAM*>(nullptr), 1), 0);

    GUID key{0x12345678, 0x9ABC, 0xDEF0, {0x94, 0xB9, 1, 2, 3, 4, 5, 6}};
    char text[40];
    CallAt<char*>(api, 145, static_cast<const GUID*>(&key), text);
    EXPECT_STREQ(text, "{12345678-9ABC-DEF0-B994-010203040506}");
    GUID back{};
    EXPECT_EQ(CallAt<int>(api, 110, &back, static_cast<const char*>(text)), 1);
    EXPECT_EQ(std::memcmp(&back, &key, sizeof key), 0);
    EXPECT_EQ(CallAt<int>(api, 110, &back, "{bad}"), 1);
    EXPECT_EQ(back.Data1, 0u);

    // Options: "anim\enable" lives under "Plugins\{GUID}\anim".
    EXPECT_EQ(CallAt<int>(api, 17, static_cast<const GUID*>(&key), "anim\\enable", 7), 7);
    std::string section = std::string("Plugins\\") + text + "\\anim";
    ASSERT_EQ(SettingsWriteInt(section.c_str(), "enable", 3), 1);
    EXPECT_EQ(CallAt<int>(api, 17, static_cast<const GUID*>(&key), "anim\\enable", 7), 3);
    EXPECT_EQ(api->SetOptionFloat(&key, "scale", 0.1f), 1);
    EXPECT_EQ(api->GetOptionFloat(&key, "scale", 5.0f), 0.1f);
    EXPECT_EQ(api->SetOptionBinary(&key, "blob", "abc", 3), 1);
    EXPECT_EQ(api->GetOptionBinary(&key, "blob", nullptr, 0), 3);
    EXPECT_EQ(api->GetOptionSize(&key, "missing"), 0);

    // The engine's host identifier and value: its defaults (value 1) until a host gives its own,
    // which the engine keeps from then on.
    uint8_t host[16];
    EXPECT_EQ(CallAt<int>(api, 187, host), static_cast<int>(OxEngine().HostValue()));
    EXPECT_EQ(std::memcmp(host, OxEngine().HostId(), sizeof host), 0);

    WNDCLASSW wc{};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = u"FloatDialog";
    RegisterClassW(&wc);
    HWND dialog = CreateWindowExW(0, u"FloatDialog", u"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    HWND item = CreateWindowExW(0, u"FloatDialog", u"5", WS_CHILD, 0, 0, 10, 10, dialog,
                                reinterpret_cast<HMENU>(static_cast<intptr_t>(12)), nullptr, nullptr);
    ASSERT_NE(item, nullptr);
    float value = -1;
    EXPECT_EQ(CallAt<int>(api, 33, dialog, 12, &value, 10.0f, 1.0f, 1), 1);
    EXPECT_EQ(value, 5.0f);
    EXPECT_TRUE(win32test::MessageBoxLog().empty());
    SetWindowTextW(item, u"5x");
    EXPECT_EQ(CallAt<int>(api, 33, dialog, 12, &value, 1.0f, 10.0f, 1), 0);
    EXPECT_EQ(value, 5.0f);
    auto boxes = win32test::MessageBoxLog();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Value from 1 to 10 must be entered.");
    EXPECT_EQ(boxes[0].caption, "Input error!");
    DestroyWindow(dialog);
}

}  // namespace
