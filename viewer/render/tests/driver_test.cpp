/*
 * Tests how the engine selects, checks, hooks up and releases render drivers, and how it detects
 * the video card and answers shader settings. The Drivers fixture points the emulated registry and
 * state folder at a scratch directory. It installs ServeTestObjects as the extension factory,
 * which records every name it is asked for and makes TestDriver or TestConfig objects. SetUp
 * resets the shared counters and saves the engine hooks before any test can change them. TearDown
 * releases whatever driver is still in slot_ and puts those saved hooks back.
 */
#include "ox_driver_select.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ox_engine.h"
#include "ox_lng.h"
#include "ox_load.h"
#include "ox_lock.h"
#include "ox_message.h"
#include "ox_pictures.h"
#include "ox_list.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "ox_zbuffer.h"
#include "scratch_dir.h"
#include "win32_testing.h"
#include "win32_ui_testing.h"

namespace {

// A driver as a plug-in would make one, recording what the engine does to it.
struct TestDriverLog {
    // Counts TestDriver constructions; a driver the engine rejects is still counted here before it
    // is destroyed.
    int made = 0;
    // Counts Destroy calls, so a test can tell when the engine let go of a plug-in driver.
    int destroyed = 0;
};

// Derives from the built-in driver so every drawing method has a working body; only the name and
// the reported version differ, and a version other than kOxDriverVersion lets the engine's check
// be exercised.
class TestDriver : public TZBufferDriver {
public:
    TestDriver(int version, TestDriverLog* log) : version_(version), log_(log) { ++log_->made; }
    // The count is taken before delete because log_ points at a global that outlives the driver.
    int Destroy() override {
        ++log_->destroyed;
        // After the object deletes itself, nothing of it is touched; the return value is a
        // constant.
        delete this;
        return 1;
    }
    const char* GetName() override { return "test_driver"; }
    int GetVersion() override { return version_; }

private:
    int version_;
    TestDriverLog* log_;
};

// A reference-counted configuration object that starts at one reference and reports a fixed vendor
// text.
class TestConfig : public ox_GLCONFIG {
public:
    explicit TestConfig(const char* vendor) : vendor_(vendor) {}
    int Destroy() override {
        delete this;
        return 1;
    }
    int AddRef() override { return ++count_; }
    // Every call is counted in g_released, including the last one; the object destroys itself when
    // the count reaches zero.
    int Release() override {
        ++g_released;
        if (--count_ > 0)
            return count_;
        Destroy();
        return 0;
    }
    int ConfigureDisplay() override { return 0; }
    // Copies at most size bytes of the vendor text and always reports success.
    int GetVendorText(char* buffer, int size) override {
        OxCopyBounded(buffer, static_cast<size_t>(size), vendor_);
        return 1;
    }
    // Shared by all instances and reset in SetUp, because each object is gone by the time a test
    // checks it.
    static inline int g_released = 0;

private:
    std::string vendor_;
    int count_ = 1;
};

// These globals are reached from ServeTestObjects and from lambdas without captures, which have no
// other way to share state.
TestDriverLog g_drivers;
// The version handed to new TestDrivers; a test changes it to make the engine refuse the driver.
int g_driverVersion = kOxDriverVersion;
int g_configsMade = 0;
// Every name the factory was asked for, in order; an empty list shows that selection never reached
// the factory.
std::vector<std::string> g_asked;

// Answers null for any name other than the two it knows, so selection then has to fall back on its
// own.
void* ServeTestObjects(const char* name) {
    g_asked.push_back(name);
    if (std::strcmp(name, "test_driver") == 0)
        return static_cast<ox_DRIVER*>(new TestDriver(g_driverVersion, &g_drivers));
    if (std::strcmp(name, kOxGLConfigName) == 0) {
        ++g_configsMade;
        return static_cast<ox_GLCONFIG*>(new TestConfig("NVIDIA Corporation"));
    }
    return nullptr;
}

struct Message {
    int kind;
    std::string text;
};

// Copies the engine's message log into plain strings; when there is no log, the result is an empty
// vector.
std::vector<Message> LoggedMessages() {
    std::vector<Message> out;
    if (const ox_PTRLIST* log = OxMessageLog())
        for (int i = 0; i < log->Count(); ++i) {
            auto* m = static_cast<const ox_MESSAGE*>(log->Get(i));
            out.push_back({m->kind, OxToAnsi(m->text)});
        }
    return out;
}

class Drivers : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment is set before ForgetRegistry, so the emulated registry reopens inside
        // the scratch directory.
        setenv("CORVANE_REGISTRY_FILE", dir_.File("registry").c_str(), 1);
        setenv("XDG_STATE_HOME", dir_.File("state").c_str(), 1);
        win32test::ForgetRegistry();
        OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\DriverTest");
        OxSetMainThread();
        OxDetectSystemLevels();
        // The language table comes from the test executable, and the built-in driver's GetInfoText
        // reads its texts from it.
        LngSetGlobalTable(TLngTable::Load(nullptr, GetModuleHandleA(nullptr)));
        OxSetCreateExtension(ServeTestObjects);
        // The globals keep their values from one test to the next, so each one is put back to its
        // starting state here.
        g_drivers = {};
        g_driverVersion = kOxDriverVersion;
        g_configsMade = 0;
        g_asked.clear();
        TestConfig::g_released = 0;
        OxClearMessageLog();
        // The driver hooks are the program's: a 3D view test installs them for the tests after it,
        // whose loaded scenes must still take their driver.
        sceneHooks_ = OxSceneDriverHooks();
        // There is no getter for the hook, so setting it to null returns the current hook, which
        // is put straight back.
        attachHook_ = OxSetAttachDefaultDriverHook(nullptr);
        OxSetAttachDefaultDriverHook(attachHook_);
        // The DrawDib hooks are read the same way, by swapping in null and restoring what comes
        // back.
        loadDrawDib_ = OxSetEngineHook(OxEngineHook::kLoadDrawDib, nullptr);
        unloadDrawDib_ = OxSetEngineHook(OxEngineHook::kUnloadDrawDib, nullptr);
        OxSetEngineHook(OxEngineHook::kLoadDrawDib, loadDrawDib_);
        OxSetEngineHook(OxEngineHook::kUnloadDrawDib, unloadDrawDib_);
    }
    void TearDown() override {
        // Tests that release their own driver set slot_ to null first, and releasing null only
        // returns 0.
        OxReleaseDriver(slot_);
        OxSetCreateExtension(nullptr);
        OxSetSceneDriverHooks(sceneHooks_);
        OxSetAttachDefaultDriverHook(attachHook_);
        OxSetEngineHook(OxEngineHook::kLoadDrawDib, loadDrawDib_);
        OxSetEngineHook(OxEngineHook::kUnloadDrawDib, unloadDrawDib_);
        OxClearMessageLog();
        LngFree();
        win32test::SetDisplayDevices({});
        win32test::ForgetRegistry();
    }
    // The buffer is filled with '#' first, so text the driver did not write shows up in the result
    // instead of an earlier value.
    static std::string Info(ox_DRIVER* d, int kind, int* result = nullptr) {
        char16_t text[kOxDriverInfoChars];
        std::fill(std::begin(text), std::end(text), u'#');
        int r = d->GetInfoText(text, kind);
        if (result)
            *result = r;
        return OxToAnsi(text);
    }
    ScratchDir dir_;
    ox_DRIVER* slot_ = nullptr;
    ox_SCENEDRIVERHOOKS sceneHooks_{};
    OxAttachDefaultDriverFn attachHook_ = nullptr;
    OxEngineHookFn loadDrawDib_ = nullptr;
    OxEngineHookFn unloadDrawDib_ = nullptr;
};

TEST_F(Drivers, BuiltInDriverByAnyOfItsNames) {
    // A null name, an empty name and the built-in name in any letter case all select the built-in
    // driver.
    for (const char* name : {static_cast<const char*>(nullptr), "", "KOBALT (z buffer)"}) {
        SCOPED_TRACE(name ? name : "(null)");
        ASSERT_EQ(OxSelectDriver(&slot_, name), 1);
        ASSERT_NE(slot_, nullptr);
        EXPECT_STREQ(slot_->GetName(), "Kobalt (Z Buffer)");
        // A fresh selection holds one reference, and the built-in driver gets no warning callback.
        EXPECT_EQ(slot_->header.refCount, 1);
        EXPECT_EQ(slot_->header.warning, nullptr);
        OxReleaseDriver(slot_);
        slot_ = nullptr;
    }
    ASSERT_EQ(OxSelectDriver(&slot_, nullptr), 1);
    // Query is checked across every code from 0 to 2000; only 13 answers 1.
    for (int code = 0; code <= 2000; ++code)
        ASSERT_EQ(slot_->Query(code), code == 13 ? 1 : 0) << code;
    EXPECT_EQ(Info(slot_, 1), "Software Z buffer");
    EXPECT_EQ(Info(slot_, 2), "Corvane,Inc");
    EXPECT_EQ(Info(slot_, 10), "Software Z buffer by Corvane,Inc");
    int result = 0;
    // Kind 3 has no text, yet the call still reports 1.
    EXPECT_EQ(Info(slot_, 3, &result), "");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(slot_->GetVersion(), 1);

    // The held driver's name again: the same object, nothing planted, nothing counted.
    ox_DRIVER* held = slot_;
    EXPECT_EQ(OxSelectDriverWait(&slot_, "kobalt (Z BUFFER)"), 1);
    EXPECT_EQ(slot_, held);
    EXPECT_EQ(slot_->header.refCount, 1);
    EXPECT_EQ(slot_->header.setting, nullptr);
    EXPECT_TRUE(g_asked.empty());
}

TEST_F(Drivers, PluginDriversAreCheckedAndGivenTheCallbacks) {
    // A version that differs from kOxDriverVersion: the engine makes the driver, destroys it, logs
    // a fatal message and still succeeds with the built-in driver.
    g_driverVersion = 134;
    ASSERT_EQ(OxSelectDriver(&slot_, "test_driver"), 1);
    EXPECT_EQ(g_drivers.made, 1);
    EXPECT_EQ(g_drivers.destroyed, 1);
    EXPECT_STREQ(slot_->GetName(), "Kobalt (Z Buffer)");
    auto log = LoggedMessages();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, kOxMessageFatal);
    EXPECT_EQ(log[0].text, "Driver version not valid, please recompile driver;");
    OxClearMessageLog();

    g_driverVersion = kOxDriverVersion;
    ASSERT_EQ(OxSelectDriver(&slot_, "test_driver"), 1);
    EXPECT_STREQ(slot_->GetName(), "test_driver");
    EXPECT_EQ(g_drivers.made, 2);
    EXPECT_EQ(slot_->header.warning, &OxDriverLogWarning);
    EXPECT_EQ(slot_->header.setting, &OxDriverQuerySetting);
    // The warning callback adds a warning entry to the message log and returns a value other than
    // zero.
    EXPECT_NE(slot_->header.warning("texture too large"), 0);
    log = LoggedMessages();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, kOxMessageWarning);
    EXPECT_EQ(log[0].text, "texture too large");

    const struct {
        int code, value;
    } kDefaults[] = {{1, 2048}, {2, 1}, {3, 0xFFFFFF}, {4, 16}, {5, 0}, {6, 0}, {77, 0}};
    for (const auto& c : kDefaults)
        EXPECT_EQ(slot_->header.setting(nullptr, c.code), c.value) << c.code;

    // Switching away releases the plug-in's driver.
    OxClearMessageLog();
    // An unknown name drops the plug-in's driver and falls back to the built-in driver without
    // logging anything.
    ASSERT_EQ(OxSelectDriver(&slot_, "no such driver"), 1);
    EXPECT_EQ(g_drivers.destroyed, 2);
    EXPECT_STREQ(slot_->GetName(), "Kobalt (Z Buffer)");
    EXPECT_TRUE(LoggedMessages().empty());
}

int g_dataReleases;
ox_SCENE* g_releasedScene;

TEST_F(Drivers, ReleaseDropsTheScenesDriverDataFirst) {
    EXPECT_EQ(OxReleaseDriver(nullptr), 0);
    g_dataReleases = 0;
    // The first hook in the record receives the scene and its flags; the check inside it proves it
    // runs before the driver's Destroy.
    OxSetSceneDriverHooks({[](ox_SCENE* scene, int flags) {
                               ++g_dataReleases;
                               g_releasedScene = scene;
                               EXPECT_EQ(flags, 0);
                               EXPECT_EQ(g_drivers.destroyed, 0);  // before the driver goes
                           },
                           nullptr, nullptr});
    ASSERT_EQ(OxSelectDriver(&slot_, "test_driver"), 1);
    // The address of a global stands in as the scene; the hook and the test only compare it.
    auto* scene = reinterpret_cast<ox_SCENE*>(&g_dataReleases);
    slot_->Attach(reinterpret_cast<HWND>(0x1234), scene);
    EXPECT_EQ(slot_->header.scene, scene);
    EXPECT_EQ(OxReleaseDriver(slot_), 1);
    slot_ = nullptr;
    EXPECT_EQ(g_dataReleases, 1);
    EXPECT_EQ(g_releasedScene, scene);
    EXPECT_EQ(g_drivers.destroyed, 1);
}

// Once installed, drivers read the scene's own render settings (the engine-wide record without a
// scene) and releasing a driver drops the driver state of its scene's pictures.
TEST_F(Drivers, InstalledHooksAnswerFromTheScene) {
    OxInstallDriverHooks();
    ox_SCENE* scene = ox_SCENE::Create();
    ASSERT_EQ(scene->MakePrivateSettings(), 1);
    ox_SCENESETTINGS& own = scene->MutableSettings();
    own.textureSide = 512;
    own.bilinear = 0;
    own.depthBits = 24;
    own.lineSmoothing = 1;
    own.polygonSmoothing = 1;
    own.vertexArrays = 1;
    own.swapBits = 2;
    own.gpuTransform = 1;
    const COLORREF fog = RGB(1, 2, 3);
    // The colour stored in view slot 20 is what setting code 3 returns, as the table below
    // expects.
    scene->SetViewColor(20, fog);
    const struct {
        int code, value;
    } kCodes[] = {{1, 512}, {2, 0}, {3, static_cast<int>(fog)}, {4, 24}, {5, 0}, {6, 1},
                  {7, 1},   {8, 1}, {9, 2},                     {10, 1}, {11, 0}};
    for (const auto& c : kCodes)
        EXPECT_EQ(OxDriverQuerySetting(scene, c.code), c.value) << c.code;
    EXPECT_EQ(OxDriverQuerySetting(nullptr, 1), OxDefaultSceneSettings().textureSide);

    TPicture* picture = OxNewPictureSized(4, 4, false);
    ASSERT_NE(picture, nullptr);
    scene->AddPicture(picture);
    // The channel is marked as loaded so the test can see the driver release clear it.
    picture->SetChannelLoaded(0, true);
    ASSERT_EQ(OxSelectDriver(&slot_, nullptr), 1);
    // As a view's Attach leaves them, with the view still owning the driver.
    slot_->header.scene = scene;
    scene->SetDriver(slot_);
    EXPECT_EQ(OxReleaseDriver(slot_), 1);
    slot_ = nullptr;
    scene->SetDriver(nullptr);
    EXPECT_FALSE(picture->ChannelLoaded(0));
    scene->Release();
    picture->Release();
    // TearDown later puts back the hook that SetUp saved.
    OxSetAttachDefaultDriverHook(nullptr);
}

TEST_F(Drivers, BuiltInDriverFrameLockAndReset) {
    ASSERT_EQ(OxSelectDriver(&slot_, nullptr), 1);
    // Ending a frame that was never begun answers 0; a matched begin and end both answer 1.
    EXPECT_EQ(slot_->Lock(0), 0);  // no frame begun
    EXPECT_EQ(slot_->Lock(1), 1);
    EXPECT_EQ(slot_->Lock(0), 1);
    slot_->Attach(reinterpret_cast<HWND>(0x10), nullptr);
    // After Resize gives the driver buffers, Reset forgets the window and frees them, so the width
    // goes back to 0.
    slot_->Resize(64, 48);
    EXPECT_EQ(slot_->header.window, reinterpret_cast<HWND>(0x10));
    EXPECT_EQ(slot_->header.scene, nullptr);
    slot_->Reset();
    EXPECT_EQ(slot_->header.window, nullptr);
    EXPECT_EQ(static_cast<TZBufferDriver*>(slot_)->Width(), 0);
    // The header sits right after the table pointer, where outside drivers expect it.
    EXPECT_EQ(reinterpret_cast<char*>(&slot_->header) - reinterpret_cast<char*>(slot_), 8);
}

TEST_F(Drivers, LoadedScenesGetTheBuiltInDriver) {
    OxInstallDriverHooks();
    // With the hooks installed, loading a scene attaches the built-in driver to it with no window.
    ox_SCENE* scene = OxLoadScene(nullptr, 0);
    ASSERT_NE(scene, nullptr);
    ASSERT_NE(scene->GetDriver(), nullptr);
    EXPECT_STREQ(scene->GetDriver()->GetName(), kOxBuiltInDriverName);
    EXPECT_EQ(scene->GetDriver()->header.scene, scene);
    EXPECT_EQ(scene->GetDriver()->header.window, nullptr);
    EXPECT_TRUE(scene->Flags() & 0x80000u);  // no export options dialog
    scene->Release();  // the scene ends its driver
}

// Letter case is ignored and the word may sit anywhere in the text; the table also fixes how short
// a partial word each match accepts, and null scans like the empty string, to 1.
TEST_F(Drivers, VendorScanComparesOnlyWhereTheWordFits) {
    const struct {
        const char* text;
        int vendor;
    } kTexts[] = {
        {"NVIDIA GeForce", 2}, {"MATROX G400", 4}, {"xx nVidia", 2}, {"nvidi", 1},   {"Matro", 4},
        {"matr", 1},           {"ATI Rage", 1},    {"", 1},          {"my MaTrOx", 4},
    };
    for (const auto& c : kTexts)
        EXPECT_EQ(OxScanVendorText(c.text), c.vendor) << c.text;
    EXPECT_EQ(OxScanVendorText(nullptr), 1);
}

class Vendors : public Drivers {
protected:
    // The buffer starts zeroed, so a value that is missing comes back as "".
    static std::string Setting(const char* name) {
        char text[kOxPathChars] = {};
        SettingsReadString("Render", name, text, sizeof text);
        return text;
    }
};

TEST_F(Vendors, PrimaryDeviceNamesTheVendor) {
    using win32test::DisplayDevice;
    const DWORD primary = DISPLAY_DEVICE_PRIMARY_DEVICE | DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    const struct {
        const char* what;
        std::vector<DisplayDevice> devices;
        int vendor;
    } kCases[] = {
        {"nvidia primary", {{"\\\\.\\DISPLAY1", "NVIDIA GeForce", "", "", primary}}, 2},
        {"matrox primary", {{"\\\\.\\DISPLAY1", "MATROX G400", "", "", primary}}, 4},
        {"non-primary skipped",
         {{"\\\\.\\DISPLAY1", "nvidia", "", "", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP},
          {"\\\\.\\DISPLAY2", "Plain", "", "", primary}},
         1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        win32test::SetDisplayDevices(c.devices);
        EXPECT_EQ(OxDetectVideoVendor(), c.vendor);
    }
    // A card recognised from its device name never needs the configuration object.
    EXPECT_EQ(g_configsMade, 0);

    // With NoCheckVendor set, detection answers 0 and stores no card name.
    ASSERT_EQ(SettingsWriteInt("Render", "NoCheckVendor", 1), 1);
    win32test::SetDisplayDevices({{"\\\\.\\DISPLAY1", "Other card", "", "", primary}});
    EXPECT_EQ(OxDetectVideoVendor(), 0);
    EXPECT_EQ(Setting("VideoCard"), "");
}

TEST_F(Vendors, NewCardAsksTheConfigurationObject) {
    const DWORD primary = DISPLAY_DEVICE_PRIMARY_DEVICE;
    win32test::SetDisplayDevices({{"\\\\.\\DISPLAY1", "ATI Rage", "", "", primary}});
    // An unrecognised card makes one configuration object, releases it once, stores the card name
    // and the object's vendor text, and answers from that text.
    EXPECT_EQ(OxDetectVideoVendor(), 2);
    EXPECT_EQ(g_configsMade, 1);
    EXPECT_EQ(TestConfig::g_released, 1);
    EXPECT_EQ(Setting("VideoCard"), "ATI Rage");
    EXPECT_EQ(Setting("OpenGLVendor"), "NVIDIA Corporation");
    // The same card again: no configuration object.
    EXPECT_EQ(OxDetectVideoVendor(), 2);
    EXPECT_EQ(g_configsMade, 1);

    win32test::SetDisplayDevices({});
    // With no display devices, the stored vendor text alone decides the answer, 4.
    ASSERT_EQ(SettingsWriteString("Render", "OpenGLVendor", "Matrox Graphics Inc."), 1);
    EXPECT_EQ(OxDetectVideoVendor(), 4);
    EXPECT_EQ(g_configsMade, 1);
}

// A driver made by a plug-in library of the engine's plug-in folder.
TEST_F(Drivers, PluginLibraryServesItsDriverByName) {
    std::filesystem::create_directories(dir_.File("plugins"));
    std::filesystem::copy_file(TESTDRV_PLUGIN, dir_.File("plugins/drv.oxd"));
    std::u16string folder = OxToWide(dir_.File("plugins"));
    // Clearing the test factory makes InitVistara3D install the engine's own, which searches the
    // plug-in folder.
    OxSetCreateExtension(nullptr);  // the engine's own, from start-up on
    ox_INITW init{};
    // The size field is set to the size of the record being passed.
    init.size = sizeof init;
    init.pluginFolder = folder.c_str();
    ASSERT_NE(InitVistara3D(&init), 0u);
    ASSERT_EQ(OxSelectDriver(&slot_, "test_driver"), 1);
    EXPECT_STREQ(slot_->GetName(), "test_driver");
    EXPECT_EQ(slot_->header.setting, &OxDriverQuerySetting);
    OxReleaseDriver(slot_);
    slot_ = nullptr;
    DoneVistara3D();
    // The plug-in driver passed the version check, so no message was logged.
    EXPECT_TRUE(LoggedMessages().empty());
}

TEST(ShaderSettings, NamesUnderThePrefixAreAnsweredFromTheRecord) {
    ox_SHADERSETTINGS s{};
    int value = -7;
    // 258 is stored but reads back as 2, while env_level keeps 70000, so each field has its own
    // range.
    EXPECT_EQ(s.SetInt("Render\\NVidia\\mipmap", 258), 1);
    EXPECT_EQ(s.GetInt("Render\\NVidia\\mipmap", &value), 1);
    EXPECT_EQ(value, 2);
    // Setting names are matched without regard to letter case, in the prefix and in the last part
    // alike.
    EXPECT_EQ(s.SetInt("render\\nvidia\\AA", 1), 1);
    EXPECT_EQ(s.GetInt("RENDER\\NVIDIA\\aa", &value), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(s.SetInt("Render\\NVidia\\env_level", 70000), 1);
    EXPECT_EQ(s.GetInt("Render\\NVidia\\env_level", &value), 1);
    EXPECT_EQ(value, 70000);
    value = 42;
    // An unknown name under the prefix is accepted, but the value passed in stays unchanged.
    EXPECT_EQ(s.GetInt("Render\\NVidia\\unknown", &value), 1);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(s.SetInt("Render\\NVidia\\unknown", 5), 1);
    // Names outside the prefix are refused with 0 by both GetInt and SetInt.
    EXPECT_EQ(s.GetInt("Render\\OpenGL\\DepthBits", &value), 0);
    EXPECT_EQ(s.SetInt("Render\\OpenGL\\DepthBits", 24), 0);
    EXPECT_EQ(IsShaderSettingName("Render\\NVidia"), 0);
    EXPECT_EQ(IsShaderSettingName(nullptr), 0);

    std::u16string longName(300, u'e');
    // A 300-unit string is accepted, but only 259 units and a terminator are kept.
    EXPECT_EQ(s.SetString("Render\\NVidia\\env_map_name", longName.c_str()), 1);
    char16_t out[400];
    std::fill(std::begin(out), std::end(out), u'#');
    EXPECT_EQ(s.GetString("Render\\NVidia\\env_map_name", out), 1);
    EXPECT_EQ(std::u16string(out).size(), 259u);
    EXPECT_EQ(out[260], u'#');  // at most 260 units including the terminator
    char16_t small[8];
    // With a buffer of 8 units, 7 characters and the terminator are copied.
    EXPECT_EQ(s.GetString("Render\\NVidia\\ENV_MAP_NAME", small, 8), 1);
    EXPECT_EQ(std::u16string(small), u"eeeeeee");
    EXPECT_EQ(s.GetString("Render\\OpenGL\\env_map_name", out), 0);
}

}  // namespace
