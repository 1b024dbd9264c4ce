/*
 * Connects the engine's scenes to render drivers. A hook table lets drivers reach the scene's
 * driver field, its driver data and its render settings; OxInstallDriverHooks fills it and
 * OxSetSceneDriverHooks replaces it whole. OxSelectDriver fills a slot with the built-in z-buffer
 * driver or with a plug-in driver made through OxCreateExtension, falling back to the built-in
 * one. It plants warning and setting callbacks in plug-in drivers, and these route back through
 * the same table. OxDetectVideoVendor scans adapter names and remembered vendor text for vendor
 * words, and ox_SHADERSETTINGS reads and writes its fields by prefixed setting names.
 */
#include "ox_driver_select.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "ox_load.h"
#include "ox_lock.h"
#include "ox_message.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "ox_zbuffer.h"

namespace {

// Zeroed until filled. Callers test each function pointer for null before use, so an empty table
// means default settings and no scene bookkeeping.
ox_SCENEDRIVERHOOKS g_sceneHooks{};

// Case-insensitive with the engine's own folding, never the process locale.
bool SameName(const char* a, const char* b) {
    return a && b && WStrCompareNoCase(OxToWide(a).c_str(), OxToWide(b).c_str()) == 0;
}

// The engine-wide default settings record's values, while no scene model answers for it.
int DefaultSetting(int code) {
    // Answers only while the table has no QuerySetting hook. Its codes follow SceneSetting's
    // numbering, so the two switches must stay in step when a code is added.
    switch (code) {
    case 1: return 2048;      // largest texture side
    case 2: return 1;         // bilinear filtering
    case 3: return 0xFFFFFF;  // colour 20, the depth fog
    case 4: return 16;        // depth bits
    case 9: return 1;         // swap bits
    default: return 0;        // 5, 6, 7, 8, 10 and unknown codes
    }
}

// A render setting of the scene's record, or of the engine-wide default record without a scene.
int SceneSetting(ox_SCENE* scene, int code) {
    // A null scene reads the engine-wide default record, so drivers can ask for settings before
    // any scene exists.
    const ox_SCENESETTINGS& s = scene ? scene->Settings() : OxDefaultSceneSettings();
    switch (code) {
    case 1: return s.textureSide;
    case 2: return s.bilinear;
    case 3: return static_cast<int>(scene ? scene->GetViewColor(20) : OxDefaultViewColors()[20]);
    case 4: return s.depthBits;
    case 6: return s.lineSmoothing;
    case 7: return s.polygonSmoothing;
    case 8: return s.vertexArrays;
    case 9: return s.swapBits;
    case 10: return s.gpuTransform;
    default: return 0;
    }
}

// The built-in driver, attached without a window: the scene then owns it.
void AttachDefaultDriver(ox_SCENE* scene) {
    // Nothing happens when selection fails. The slot starts empty, so no earlier driver is
    // released here.
    ox_DRIVER* driver = nullptr;
    if (OxSelectDriver(&driver, nullptr) && driver)
        driver->Attach(nullptr, scene);
}

}  // namespace

// Each scene hook is set only while still null, so hooks planted earlier through
// OxSetSceneDriverHooks survive this call. Calling OxSetSceneDriverHooks afterwards replaces all
// three, nulls included. The attach and draw-DIB hooks are replaced on every call.
void OxInstallDriverHooks() {
    if (!g_sceneHooks.SetDriver)
        g_sceneHooks.SetDriver = [](ox_SCENE* scene, ox_DRIVER* driver) { scene->SetDriver(driver); };
    if (!g_sceneHooks.ReleaseDriverData)
        g_sceneHooks.ReleaseDriverData = [](ox_SCENE* scene, int state) { scene->ReleaseDriverData(state); };
    if (!g_sceneHooks.QuerySetting)
        g_sceneHooks.QuerySetting = SceneSetting;
    OxSetAttachDefaultDriverHook(AttachDefaultDriver);
    OxSetEngineHook(OxEngineHook::kLoadDrawDib, [] { TZBufferDriver::LoadDrawDib(0); });
    OxSetEngineHook(OxEngineHook::kUnloadDrawDib, [] { TZBufferDriver::UnloadDrawDib(); });
}

// Copies the whole table. An entry left null here switches that behaviour back to the defaults
// until OxInstallDriverHooks fills it again.
void OxSetSceneDriverHooks(const ox_SCENEDRIVERHOOKS& hooks) { g_sceneHooks = hooks; }
const ox_SCENEDRIVERHOOKS& OxSceneDriverHooks() { return g_sceneHooks; }

// A null slot answers 0 at once. Example: a slot holding the built-in driver keeps it for "" and
// answers 1. Asked for a plug-in name, it releases that driver and tries the extension. If that
// fails or has the wrong version, it recurses with a null name, which lands in the built-in
// branch, so the recursion is one level deep.
int OxSelectDriver(ox_DRIVER** slot, const char* name) {
    if (!slot)
        return 0;
    if (!name || !*name)
        name = kOxBuiltInDriverName;
    // The held driver is released before a new one is made, and the slot is cleared, so it never
    // points at a released driver after this step.
    if (*slot) {
        if (SameName((*slot)->GetName(), name))
            return 1;
        OxReleaseDriver(*slot);
        *slot = nullptr;
    }
    // The built-in driver is made directly. If its allocation fails the answer is 0 with no
    // further fallback; this is the only way the function fails on a non-null slot.
    if (SameName(name, kOxBuiltInDriverName)) {
        *slot = new (std::nothrow) TZBufferDriver;
        return *slot ? 1 : 0;
    }
    bool versionError = false;
    if (auto* driver = static_cast<ox_DRIVER*>(OxCreateExtension(name))) {
        // A driver of the wrong version is released at once and never planted. The flag defers the
        // message until the fallback has run.
        if (driver->GetVersion() == kOxDriverVersion) {
            *slot = driver;
        } else {
            driver->Release();
            versionError = true;
        }
    }
    // Only drivers from extensions reach here, because the built-in branch has already returned.
    // Their header gets the engine's warning and setting callbacks.
    if (*slot) {
        (*slot)->header.warning = OxDriverLogWarning;
        (*slot)->header.setting = OxDriverQuerySetting;
        return 1;
    }
    // The fatal message follows the fallback, so a version error still leaves the built-in driver
    // in the slot when it could be made.
    int result = OxSelectDriver(slot, nullptr);
    if (versionError) {
        char text[256];
        std::snprintf(text, sizeof text, "Driver version not valid, please recompile driver;");
        OxLogMessageA(kOxMessageFatal, text);
    }
    return result;
}

int OxSelectDriverWait(ox_DRIVER** slot, const char* name) {
    ox_WAITCURSOR wait;
    return OxSelectDriver(slot, name);
}

int OxReleaseDriver(ox_DRIVER* driver) {
    if (!driver)
        return 0;
    // The scene's driver data goes first, with state 0, while the driver is still alive. This is
    // skipped when the driver has no scene or no hook is set.
    if (driver->header.scene && g_sceneHooks.ReleaseDriverData)
        g_sceneHooks.ReleaseDriverData(driver->header.scene, 0);
    driver->Release();
    return 1;
}

intptr_t OxDriverLogWarning(const char* text) {
    return reinterpret_cast<intptr_t>(OxLogMessageA(kOxMessageWarning, text));
}

int OxDriverQuerySetting(ox_SCENE* scene, int code) {
    if (g_sceneHooks.QuerySetting)
        return g_sceneHooks.QuerySetting(scene, code);
    return DefaultSetting(code);
}

// ---- vendor detection

int OxScanVendorText(const char* text) {
    // Null text counts as an unknown vendor rather than an error.
    if (!text)
        return kOxVendorOther;
    size_t n = std::strlen(text);
    // Folds ASCII capitals by adding 32 and compares with the lowercase word, so "NVIDIA",
    // "nVidia" and "nvidia" all match at their position. Since at is always below n, n - at cannot
    // wrap.
    auto matchesAt = [&](size_t at, const char* word, size_t len) {
        if (n - at < len)
            return false;  // only where that many characters remain before the terminator
        for (size_t k = 0; k < len; ++k) {
            char c = text[at + k];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
            if (c != word[k])
                return false;
        }
        return true;
    };
    // Both words are tried at each position before moving on, so whichever starts earlier in the
    // text decides. A match anywhere counts, not only at the start of a word.
    for (size_t at = 0; at < n; ++at) {
        if (matchesAt(at, "nvidia", 6))
            return kOxVendorNVidia;
        if (matchesAt(at, "matrox", 5))
            return kOxVendorMatrox;
    }
    return kOxVendorOther;
}

int OxDetectVideoVendor() {
    if (SettingsReadInt("Render", "NoCheckVendor", 0))
        return kOxVendorUnchecked;
    int result = kOxVendorOther;
    std::string card;
    bool haveCard = false;
    // EnumDisplayDevicesA is looked up at run time, and only at these system levels. Elsewhere
    // only the remembered vendor text is scanned.
    if (Ox9xLevel() >= 2 || OxNtLevel() >= 2) {
        if (HMODULE user = LoadLibraryA("user32.dll")) {
            using EnumFn = BOOL (*)(LPCSTR, DWORD, DISPLAY_DEVICEA*, DWORD);
            if (auto enumDevices = reinterpret_cast<EnumFn>(GetProcAddress(user, "EnumDisplayDevicesA"))) {
                for (DWORD i = 0;; ++i) {
                    DISPLAY_DEVICEA device{};
                    device.cb = sizeof device;
                    // Indices run up from 0 until the call fails. Only devices flagged primary are
                    // scanned, and the scan stops at the first one naming a known vendor. The card
                    // name is kept only when device 0 is primary.
                    if (!enumDevices(nullptr, i, &device, 0))
                        break;
                    if (!(device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE))
                        continue;
                    device.DeviceString[sizeof device.DeviceString - 1] = 0;
                    if (i == 0) {
                        card = device.DeviceString;
                        haveCard = true;
                    }
                    result = OxScanVendorText(device.DeviceString);
                    if (result != kOxVendorOther)
                        break;
                }
            }
            FreeLibrary(user);
        }
    }
    if (result != kOxVendorOther)
        return result;
    // Runs only when the adapter name gave no vendor. A changed card name is stored, and the
    // OpenGL configuration object's vendor text, when it answers, replaces the remembered one.
    if (haveCard) {
        char stored[kOxPathChars] = {};
        SettingsReadString("Render", "VideoCard", stored, sizeof stored);
        if (card != stored) {
            SettingsWriteString("Render", "VideoCard", card.c_str());
            if (auto* config = static_cast<ox_GLCONFIG*>(OxCreateExtension(kOxGLConfigName))) {
                char vendor[kOxPathChars] = {};
                if (config->GetVendorText(vendor, sizeof vendor)) {
                    vendor[sizeof vendor - 1] = 0;
                    SettingsWriteString("Render", "OpenGLVendor", vendor);
                }
                config->Release();
            }
        }
    }
    // The last word is the remembered vendor text, possibly written just above. An empty or
    // missing entry scans as kOxVendorOther.
    char vendor[kOxPathChars] = {};
    SettingsReadString("Render", "OpenGLVendor", vendor, sizeof vendor);
    return OxScanVendorText(vendor);
}

// ---- viewport shader settings

namespace {

constexpr char kShaderPrefix[] = "Render\\NVidia\\";
constexpr size_t kShaderPrefixChars = sizeof kShaderPrefix - 1;

enum class Field { kNone, kShowNormalMaps, kShowEnvMaps, kEnvLevel, kEnvScaleMode, kMaps, kBumpLevel, kMipmap,
                   kAnisotropic, kAntialias, kEnvMapName };

// Expects a name already checked by IsShaderSettingName: it skips the prefix's length without
// looking. It then compares the rest without case against each field name; anything else is kNone.
Field FieldOf(const char* name) {
    static const struct {
        const char* name;
        Field field;
    } kFields[] = {
        {"ShowNormalMaps", Field::kShowNormalMaps}, {"ShowEnvMaps", Field::kShowEnvMaps},
        {"env_level", Field::kEnvLevel},            {"EnvScaleMode", Field::kEnvScaleMode},
        {"maps", Field::kMaps},                     {"bump_level", Field::kBumpLevel},
        {"mipmap", Field::kMipmap},                 {"filter_anisotropic", Field::kAnisotropic},
        {"AA", Field::kAntialias},                  {"env_map_name", Field::kEnvMapName},
    };
    const char* rest = name + kShaderPrefixChars;
    for (const auto& f : kFields)
        if (SameName(rest, f.name))
            return f.field;
    return Field::kNone;
}

}  // namespace

// Only the first kShaderPrefixChars characters are compared, without case. A name equal to the
// prefix alone passes and later maps to kNone.
int IsShaderSettingName(const char* name) {
    return name && std::strlen(name) >= kShaderPrefixChars &&
           SameName(std::string(name, kShaderPrefixChars).c_str(), kShaderPrefix);
}

int ox_SHADERSETTINGS::GetInt(const char* name, int* value) const {
    // 0 means the name is not a shader setting. Otherwise the answer is 1, even for kNone or the
    // text field, which leave value untouched; a null value makes the call a test of the name
    // alone.
    if (!IsShaderSettingName(name))
        return 0;
    if (!value)
        return 1;
    switch (FieldOf(name)) {
    case Field::kShowNormalMaps: *value = showNormalMaps; break;
    case Field::kShowEnvMaps: *value = showEnvMaps; break;
    case Field::kEnvLevel: *value = envLevel; break;
    case Field::kEnvScaleMode: *value = envScaleMode; break;
    case Field::kMaps: *value = maps; break;
    case Field::kBumpLevel: *value = bumpLevel; break;
    case Field::kMipmap: *value = mipmap; break;
    case Field::kAnisotropic: *value = filterAnisotropic; break;
    case Field::kAntialias: *value = antialias; break;
    case Field::kEnvMapName:
    case Field::kNone: break;
    }
    return 1;
}

int ox_SHADERSETTINGS::SetInt(const char* name, int value) {
    if (!IsShaderSettingName(name))
        return 0;
    // Byte fields keep only the low eight bits: 0x1FF stores 0xFF and 256 stores 0. The level and
    // maps fields keep the whole int.
    auto low = static_cast<uint8_t>(value & 0xFF);
    switch (FieldOf(name)) {
    case Field::kShowNormalMaps: showNormalMaps = low; break;
    case Field::kShowEnvMaps: showEnvMaps = low; break;
    case Field::kEnvLevel: envLevel = value; break;
    case Field::kEnvScaleMode: envScaleMode = low; break;
    case Field::kMaps: maps = value; break;
    case Field::kBumpLevel: bumpLevel = value; break;
    case Field::kMipmap: mipmap = low; break;
    case Field::kAnisotropic: filterAnisotropic = low; break;
    case Field::kAntialias: antialias = low; break;
    case Field::kEnvMapName:
    case Field::kNone: break;
    }
    return 1;
}

int ox_SHADERSETTINGS::GetString(const char* name, char16_t* buffer, size_t n) const {
    if (!IsShaderSettingName(name))
        return 0;
    if (buffer && FieldOf(name) == Field::kEnvMapName) {
        char16_t stored[kEnvMapChars];
        // The record is packed: the text is copied bytewise, never read through a misaligned pointer.
        std::memcpy(stored, reinterpret_cast<const char*>(this) + offsetof(ox_SHADERSETTINGS, envMapName), sizeof stored);
        stored[kEnvMapChars - 1] = 0;
        // An n of 0, or any n above kEnvMapChars, is taken as kEnvMapChars; a smaller n passes as
        // it is.
        OxCopyBounded(buffer, n == 0 || n > kEnvMapChars ? kEnvMapChars : n, stored);
    }
    return 1;
}

int ox_SHADERSETTINGS::SetString(const char* name, const char16_t* text) {
    if (!IsShaderSettingName(name))
        return 0;
    if (FieldOf(name) == Field::kEnvMapName) {
        char16_t stored[kEnvMapChars];
        OxCopyBounded(stored, kEnvMapChars, text ? text : u"");
        std::memcpy(reinterpret_cast<char*>(this) + offsetof(ox_SHADERSETTINGS, envMapName), stored, sizeof stored);
    }
    return 1;
}
