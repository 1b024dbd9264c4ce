/*
 * Checks the engine's start and stop by replacing each start-up and shut-down step with a recorder
 * that appends its name to g_steps, so tests compare the exact order of steps a start or stop
 * runs. The API step also installs &g_fakeApi as the API object, and the start call returns that
 * address. The fixture saves the real hooks. In TearDown it restores the application folder, stops
 * every outstanding start and reinstalls the hooks, so one test's state does not reach the next.
 * Further tests cover record sizes, folder rules, system levels, fonts, and two steps called
 * directly.
 */
#include "ox_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ox_lng.h"
#include "ox_object.h"
#include "ox_plugins.h"
#include "ox_scenelink.h"
#include "ox_text.h"
#include "shell_test_env.h"
#include "win32_ui_testing.h"

namespace {

std::vector<std::string> g_steps;
int g_fakeApi;

// Each recorder is a captureless lambda, so it converts to the plain hook function type. #step
// turns the token, including a leading ~, into the recorded name.
#define RECORD(step) [] { g_steps.push_back(#step); }
const struct {
    OxEngineHook step;
    OxEngineHookFn fn;
} kRecorders[] = {
    {OxEngineHook::kCreateFileTypeList, RECORD(fileTypeList)},
    {OxEngineHook::kCreateAnimationThread, RECORD(animationThread)},
    {OxEngineHook::kRegisterWindowClasses, RECORD(windowClasses)},
    {OxEngineHook::kSetDefaultViewColors, RECORD(viewColors)},
    {OxEngineHook::kLoadDrawDib, RECORD(drawDib)},
    {OxEngineHook::kCreateApi,
     [] {
         g_steps.push_back("api");
         // The start call returns the API object's address, so installing &g_fakeApi here lets
         // tests compare that value.
         OxSetApiObject(reinterpret_cast<OX_API*>(&g_fakeApi));
     }},
    {OxEngineHook::kSetApiHost, RECORD(apiHost)},
    {OxEngineHook::kLoadPlugins, RECORD(plugins)},
    {OxEngineHook::kStartupDone, RECORD(command15)},
    {OxEngineHook::kDestroyFileTypes, RECORD(~fileTypes)},
    {OxEngineHook::kDestroyImageLists, RECORD(~imageLists)},
    {OxEngineHook::kUnloadPlugins, RECORD(~plugins)},
    {OxEngineHook::kUnloadDrawDib, RECORD(~drawDib)},
    {OxEngineHook::kUnloadTriangulation, RECORD(~triangulation)},
    {OxEngineHook::kUnregisterWindowClasses, RECORD(~windowClasses)},
    {OxEngineHook::kDestroyAnimationThread, RECORD(~animationThread)},
};
#undef RECORD

// The expected start order. "apiHost" is left out because it runs only while a host identifier is
// held.
const std::vector<std::string> kStartSteps = {"fileTypeList", "animationThread", "windowClasses", "viewColors",
                                              "drawDib",      "api",             "plugins",       "command15"};
// The engine keeps a host identifier until it is destroyed, at the end of this program: once a test
// gave one, every later start hands it to the API object.
std::vector<std::string> StartStepsNow() {
    std::vector<std::string> steps = kStartSteps;
    // "apiHost" goes in at index 6, right after "api", matching the order of kRecorders.
    if (OxEngine().HasHostId())
        steps.insert(steps.begin() + 6, "apiHost");
    return steps;
}
const std::vector<std::string> kStopSteps = {"~fileTypes", "~imageLists",    "~plugins",     "~drawDib",
                                             "~triangulation", "~windowClasses", "~animationThread"};

class Engine : public shelltest::ShellTest {
protected:
    void SetUp() override {
        shelltest::ShellTest::SetUp();
        // OxSetEngineHook returns the hook it replaces, so saved_[i] pairs with kRecorders[i] when
        // TearDown puts them back.
        for (const auto& r : kRecorders)
            saved_.push_back(OxSetEngineHook(r.step, r.fn));
        g_steps.clear();
        appFolder_ = OxAppFolder();
    }
    void TearDown() override {
        // A start without an application folder keeps the one given before: give back the one this
        // test found, or the program's, which the first start of the program takes.
        if (OxAppFolder() != appFolder_) {
            const std::u16string folder = appFolder_.empty() ? OxToWide(ProgramFolder()) : appFolder_;
            ox_INITW init = WideRecord();
            init.appFolder = folder.c_str();
            init.pluginFolder = u"";
            InitVistara3D(&init);
        }
        // A test may have started the engine several times, so the stop call repeats until neither
        // the count nor the started flag remains.
        while (OxStartCount() > 0 || OxEngine().Started())
            DoneVistara3D();
        for (size_t i = 0; i < saved_.size(); ++i)
            OxSetEngineHook(kRecorders[i].step, saved_[i]);
        // Clears any preferred language a test's start left set.
        LngSetPreferredLanguage(nullptr);
        shelltest::ShellTest::TearDown();
    }
    std::vector<OxEngineHookFn> saved_;
    std::u16string appFolder_;
    static ox_INITW WideRecord() {
        ox_INITW init{};
        init.size = sizeof init;
        return init;
    }
    static std::string PluginFolder() { return OxToAnsi(OxEngine().PluginFolder()); }
    static std::string ProgramFolder() {
        char path[4096];
        GetModuleFileNameA(GetModuleHandleA(nullptr), path, sizeof path);
        std::string p = path;
        // Keeps the running program's folder with its trailing '/', the form in which PluginFolder
        // is compared.
        return p.substr(0, p.rfind('/') + 1);
    }
};

TEST_F(Engine, WrongSizedRecordsAreRefused) {
    // Sizes one short, one long, 40 and 0 are each refused for both record widths. No module is
    // handed back, and the engine stays stopped.
    for (uint32_t size : {uint32_t(sizeof(ox_INITW) - 1), uint32_t(sizeof(ox_INITW) + 1), 40u, 0u}) {
        SCOPED_TRACE(size);
        ox_INITW wide = WideRecord();
        wide.size = size;
        ox_INIT narrow{};
        narrow.size = size;
        EXPECT_EQ(InitVistara3D(&wide), 0u);
        EXPECT_EQ(InitVistara3D(&narrow), 0u);
        EXPECT_EQ(wide.module, nullptr);
        EXPECT_FALSE(OxEngine().Started());
    }
    EXPECT_EQ(InitVistara3D(static_cast<ox_INITW*>(nullptr)), 0u);
    EXPECT_EQ(InitVistara3D(static_cast<ox_INIT*>(nullptr)), 0u);
    EXPECT_EQ(OxStartCount(), 0);
    // No hook ran, so no start step began.
    EXPECT_TRUE(g_steps.empty());
}

TEST_F(Engine, StartsOnceStopsOnceAndStartsAgain) {
    ox_INITW init = WideRecord();
    EXPECT_EQ(InitVistara3D(&init), reinterpret_cast<uintptr_t>(&g_fakeApi));
    EXPECT_EQ(init.module, OxEngineModule());
    EXPECT_EQ(init.module, GetModuleHandleA(nullptr));  // the engine is linked into this program
    EXPECT_EQ(g_steps, StartStepsNow());
    EXPECT_TRUE(OxIsMainThread());

    // A second start re-applies the record without a second start-up.
    g_steps.clear();
    ox_INITW again = WideRecord();
    again.settingsKey = u"Software\\Corvane Ltd\\Second";
    EXPECT_EQ(InitVistara3D(&again), reinterpret_cast<uintptr_t>(&g_fakeApi));
    // Only the file-type list step runs again, yet the new settings key takes effect: a value
    // written through it appears in the registry under that path.
    EXPECT_EQ(g_steps, std::vector<std::string>{"fileTypeList"});
    EXPECT_EQ(OxSettingsPath(), "Software\\Corvane Ltd\\Second");
    ASSERT_EQ(SettingsWriteInt("", "Probe", 5), 1);
    char value[8] = {};
    EXPECT_EQ(RegReadValue(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\Second", "Probe", value, sizeof value), 1);

    g_steps.clear();
    EXPECT_EQ(DoneVistara3D(), 0u);
    EXPECT_EQ(g_steps, kStopSteps);
    EXPECT_FALSE(OxEngine().Started());
    EXPECT_EQ(OxStartCount(), 0);
    EXPECT_EQ(OxApiObject(), nullptr);
    g_steps.clear();
    // A stop with nothing started runs no step and still returns 0.
    EXPECT_EQ(DoneVistara3D(), 0u);
    EXPECT_TRUE(g_steps.empty());

    ox_INITW third = WideRecord();
    EXPECT_NE(InitVistara3D(&third), 0u);
    // After a full stop, the next start runs every start step again.
    EXPECT_EQ(g_steps, StartStepsNow());
}

TEST_F(Engine, StartUpMakesFontsBrushAndTable) {
    // The reported common-controls version is set to 5.81 here and back to 4.72 at the end.
    win32test::SetCommonControlsVersion(5, 81);
    ox_INITW init = WideRecord();
    init.language = u"ENG";
    InitVistara3D(&init);
    for (OxFont f : {OxFont::kCaption, OxFont::kMenu, OxFont::kStatus, OxFont::kSmallStatus})
        EXPECT_NE(OxEngineFont(f), nullptr);
    LOGFONTW small{};
    GetObjectW(OxEngineFont(OxFont::kSmallStatus), sizeof small, &small);
    // The small status font is 11 units high (negative, so character height), and the caption font
    // weight is 700.
    EXPECT_EQ(small.lfHeight, -11);
    LOGFONTW caption{};
    GetObjectW(OxEngineFont(OxFont::kCaption), sizeof caption, &caption);
    EXPECT_EQ(caption.lfWeight, 700);
    EXPECT_EQ(OxToAnsi(caption.lfFaceName), "Tahoma");  // the stand-in reports NT 5.1
    EXPECT_EQ(OxNtLevel(), 3);
    EXPECT_NE(OxPatternBrush(), nullptr);
    EXPECT_NE(OxEmptyViewBitmap(), nullptr);
    // The version comes from "Comctl32.dll"'s DllGetVersion; without that entry it reads 0.
    HMODULE comctl = LoadLibraryA("Comctl32.dll");
    bool hasEntry = comctl && GetProcAddress(comctl, "DllGetVersion");
    EXPECT_NEAR(OxCommonControlsVersion(), hasEntry ? 5.81f : 0.0f, 1e-4);
    if (comctl)
        FreeLibrary(comctl);
    // Language texts are loaded at start. After the stop, LngText returns its fallback and
    // OxLanguageText returns null.
    EXPECT_EQ(OxToAnsi(LngText(34)), "Module %s aborting loading");
    EXPECT_EQ(OxToAnsi(OxLanguageText(1484)), "Normal");

    DoneVistara3D();
    EXPECT_EQ(OxEngineFont(OxFont::kCaption), nullptr);
    EXPECT_EQ(OxPatternBrush(), nullptr);
    EXPECT_EQ(OxLanguageText(1484), nullptr);
    EXPECT_EQ(OxToAnsi(LngText(34)), "$$$$$$");
    win32test::SetCommonControlsVersion(4, 72);
}

TEST_F(Engine, SystemLevelsFollowTheReportedVersion) {
    const struct {
        DWORD major, minor, build, platform;
        int nt, nine;
    } kCases[] = {
        {4, 0, 1381, VER_PLATFORM_WIN32_NT, 1, 0}, {5, 0, 2195, VER_PLATFORM_WIN32_NT, 2, 0},
        {5, 1, 2600, VER_PLATFORM_WIN32_NT, 3, 0}, {4, 0, 950, VER_PLATFORM_WIN32_WINDOWS, 0, 1},
        {4, 10, 1998, VER_PLATFORM_WIN32_WINDOWS, 0, 2}, {4, 90, 3000, VER_PLATFORM_WIN32_WINDOWS, 0, 3},
    };
    // NT versions 4.0, 5.0 and 5.1 map to NT levels 1 to 3, and the 9x-platform versions 4.0, 4.10
    // and 4.90 to 9x levels 1 to 3. In each case the other level is 0.
    for (const auto& c : kCases) {
        win32test::SetReportedVersion(c.major, c.minor, c.build, c.platform);
        OxDetectSystemLevels();
        EXPECT_EQ(OxNtLevel(), c.nt) << c.major << "." << c.minor;
        EXPECT_EQ(Ox9xLevel(), c.nine) << c.major << "." << c.minor;
    }
    // The reported version is reset and the levels are detected again, so later tests see the real
    // values.
    win32test::ResetReportedVersion();
    OxDetectSystemLevels();
}

TEST_F(Engine, PluginFolderRules) {
    ox_INITW init = WideRecord();
    InitVistara3D(&init);
    // By default the plug-in folder is the program's folder plus "plugins/", and the application
    // folder is the program's folder.
    EXPECT_EQ(PluginFolder(), ProgramFolder() + "plugins/");
    EXPECT_EQ(OxToAnsi(OxAppFolder()), ProgramFolder());

    // With PluginsFromOX set, the stored PluginsPath is used, with backslashes turned into '/' and
    // a trailing '/' added.
    ASSERT_EQ(SettingsWriteInt("", "PluginsFromOX", 1), 1);
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\Vistara", "PluginsPath", "C:\\Viewer\\More"), 1);
    InitVistara3D(&init);
    EXPECT_EQ(PluginFolder(), "C:/Viewer/More/");
    // A value longer than the engine takes is refused, not cut: the default rule applies.
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\Vistara", "PluginsPath",
                             std::string(40000, 'p').c_str()), 1);
    InitVistara3D(&init);
    EXPECT_EQ(PluginFolder(), ProgramFolder() + "plugins/");

    // Folders given in the record win over both rules, and each also gets a trailing '/'.
    ox_INITW given = WideRecord();
    given.appFolder = u"/opt/viewer";
    given.pluginFolder = u"/opt/viewer/oxd";
    InitVistara3D(&given);
    EXPECT_EQ(PluginFolder(), "/opt/viewer/oxd/");
    EXPECT_EQ(OxToAnsi(OxAppFolder()), "/opt/viewer/");
    // Without an application folder the one set earlier stays.
    ox_INITW later = WideRecord();
    later.pluginFolder = u"/x";
    InitVistara3D(&later);
    EXPECT_EQ(OxToAnsi(OxAppFolder()), "/opt/viewer/");
}

TEST_F(Engine, EmptyPluginFolderByRecordWidth) {
    // A narrow record with an empty plug-in folder falls back to the application folder plus
    // "plugins/".
    ox_INIT narrow{};
    narrow.size = sizeof narrow;
    narrow.pluginFolder = "";
    narrow.appFolder = "/apps/v/";
    EXPECT_EQ(InitVistara3D(&narrow), reinterpret_cast<uintptr_t>(&g_fakeApi));
    EXPECT_EQ(narrow.module, OxEngineModule());
    EXPECT_EQ(PluginFolder(), "/apps/v/plugins/");
    EXPECT_EQ(g_steps, StartStepsNow());
    DoneVistara3D();

    g_steps.clear();
    // A wide record with an empty plug-in folder keeps it empty, and the plug-in step is skipped.
    ox_INITW wide = WideRecord();
    wide.pluginFolder = u"";
    InitVistara3D(&wide);
    EXPECT_EQ(PluginFolder(), "");
    std::vector<std::string> noPlugins = StartStepsNow();
    std::erase(noPlugins, "plugins");
    EXPECT_EQ(g_steps, noPlugins);
}

TEST_F(Engine, HostIdentifierIsCopied) {
    // Until a record gives a host value, it reads 1.
    EXPECT_EQ(OxEngine().HostValue(), 1u);
    uint8_t id[16];
    for (int i = 0; i < 16; ++i)
        id[i] = static_cast<uint8_t>(0xA0 + i);
    ox_INIT init{};
    init.size = sizeof init;
    init.hostId = id;
    init.hostValue = 77;
    InitVistara3D(&init);
    // The caller's array is cleared after the start, yet the last byte still reads 0xA0 + 15 =
    // 0xAF, so the engine holds its own copy.
    std::memset(id, 0, sizeof id);
    ASSERT_TRUE(OxEngine().HasHostId());
    EXPECT_EQ(OxEngine().HostId()[15], 0xAF);
    EXPECT_EQ(OxEngine().HostValue(), 77u);
    std::vector<std::string> withHost = kStartSteps;
    withHost.insert(withHost.begin() + 6, "apiHost");
    EXPECT_EQ(g_steps, withHost);
}

TEST_F(Engine, SecondAttachIsRefused) {
    HMODULE self = OxEngineModule();
    ASSERT_NE(self, nullptr);
    // The engine module is already set, so a second process attach is refused. A thread attach is
    // accepted, and the module stays the same.
    EXPECT_EQ(OxLibraryEntry(self, DLL_PROCESS_ATTACH, nullptr), FALSE);
    EXPECT_EQ(OxLibraryEntry(self, DLL_THREAD_ATTACH, nullptr), TRUE);
    EXPECT_EQ(OxEngineModule(), self);
}

// The start-up step of the view colours puts the defaults into the engine-wide table.
TEST(EngineSteps, StartUpSetsTheDefaultViewColours) {
    // Setting the hook to null returns the current start-up step, which is put straight back; the
    // test then calls it directly.
    const OxEngineHookFn step = OxSetEngineHook(OxEngineHook::kSetDefaultViewColors, nullptr);
    OxSetEngineHook(OxEngineHook::kSetDefaultViewColors, step);
    ASSERT_NE(step, nullptr);
    COLORREF* table = OxDefaultViewColors();
    // The 26-colour table is saved and filled with RGB(1, 2, 3) as a marker. The step then refills
    // it, the result is compared with SetDefaultViewColors' own output, and the saved table is
    // restored.
    std::vector<COLORREF> kept(table, table + 26);
    COLORREF defaults[26];
    SetDefaultViewColors(defaults);
    std::fill(table, table + 26, RGB(1, 2, 3));
    step();
    EXPECT_EQ(std::vector<COLORREF>(table, table + 26), std::vector<COLORREF>(defaults, defaults + 26));
    std::copy(kept.begin(), kept.end(), table);
}

// Unloading the plug-ins gives back the primitive maker the scenes cached, and the next scene asks
// again.
TEST(EngineSteps, UnloadingPluginsReleasesThePrimitiveMaker) {
    // Counts Destroy calls, which the end of the test expects to stay at zero.
    struct Maker final : ox_OBJECT {
        int Destroy() override {
            ++destroyed;
            return 1;
        }
        int destroyed = 0;
    };
    // These are static so that the captureless lambda, which must convert to OxExtensionFn, can
    // reach them.
    static Maker* g_made = nullptr;
    static int g_asked = 0;
    g_asked = 0;
    Maker maker;  // the test's own reference
    g_made = &maker;
    // Each answer hands the caller a reference, as a plug-in's factory does.
    const OxExtensionFn previous = OxSetExtensionHook([](const char*) -> void* {
        ++g_asked;
        g_made->AddRef();
        return g_made;
    });
    // The first call asks the hook and caches the returned reference, so the count is 2: the
    // test's own and the cache's. The second call uses the cache and does not ask again.
    ASSERT_EQ(OxPrimitiveExtension(), &maker);
    EXPECT_EQ(OxPrimitiveExtension(), &maker);
    EXPECT_EQ(maker.RefCount(), 2);
    // Unloading releases the cached reference, bringing the count back to 1. The next call asks
    // again (g_asked becomes 2) and holds a new reference until OxReleasePrimitiveExtension drops
    // it.
    UnloadPlugins();
    EXPECT_EQ(maker.RefCount(), 1);
    EXPECT_EQ(OxPrimitiveExtension(), &maker);
    EXPECT_EQ(g_asked, 2);
    OxReleasePrimitiveExtension();
    OxSetExtensionHook(previous);
    // The maker lives on the stack, and its count never falls to zero, so Destroy never runs.
    EXPECT_EQ(maker.RefCount(), 1);
    EXPECT_EQ(maker.destroyed, 0);
}

}  // namespace
