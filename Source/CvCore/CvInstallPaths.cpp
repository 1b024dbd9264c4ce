/*
 * Finds programs and files on the machine: install paths come from registry string values, and
 * resource files are named by "Tag:name" meta paths. CvFileNameForMeta splits off the tag, passes
 * "App" tags to CvAppInstallPath, and builds other paths from the kMetaRules table below the base
 * that ResourceBase picks. The base path and resource folder are process-wide strings guarded by
 * one mutex. Their setters and getters may be called from any thread in any order, and an unset
 * folder reads as "".
 */
#include "CvInstallPaths.h"

#include "CvBuildProfile.h"
#include "CvIO.h"

#include <cstring>
#include <mutex>
#include <string>

int CvRegistryString(HKEY root, const char* key, const char* value, UIString& out) {
    // Cleared first, so every failure path leaves out as "". Callers cannot tell a missing key
    // from an empty value, because the result is 1 either way.
    out.Assign("");
    HKEY handle = nullptr;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return 1;
    constexpr DWORD kMaxBytes = 1024;
    char buffer[kMaxBytes + 1] = {};
    // One byte less than the buffer holds, so the zeroed last byte always terminates the text. A
    // value longer than 1024 bytes makes the query fail, and out stays "".
    DWORD size = kMaxBytes;
    if (RegQueryValueExA(handle, value, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS)
        out.Assign(buffer);  // a value stored without terminator ends at the buffer's spare zero
    RegCloseKey(handle);
    return 1;
}

// The executable of one of the two applications: "Base Directory" + "/" + the executable's name,
// when that file exists. The registry value may come from a Windows installation, so '\\' and a
// differently cased name are accepted.
static void ApplicationExecutable(UIString& out, const char* key, const char* executable) {
    UIString base;
    // The base directory is read from the current user's hive, while the two host paths below come
    // from the machine hive.
    CvRegistryString(HKEY_CURRENT_USER, key, "Base Directory", base);
    out.Assign("");
    if (base.Length() == 0)
        return;
    std::string path = base.Text();
    // A separator is added only when the base lacks one: "/opt/app" with executable "X" gives
    // "/opt/app/X", and so does "/opt/app/".
    if (!base.EndsWithSeparator())
        path += '/';
    path += executable;
    std::string found;
    // out is set only when CvResolveFilePath finds the file, and then to the path it resolved, not
    // the joined one.
    if (CvResolveFilePath(path.c_str(), &found))
        out.Assign(found.c_str());
}

int CvAppInstallPath(UIString& out, const char* name) {
    out.Assign("");
    // A null name gives "" and 1, the same as an unknown name.
    if (!name)
        return 1;
    if (std::strcmp(name, "ExporterMaya") == 0) {
        // The version comes from the build: "4.0" gives
        // "SOFTWARE\\Alias|Wavefront\\Maya\\4.0\\Setup\\InstallPath".
        const std::string key = std::string("SOFTWARE\\Alias|Wavefront\\Maya\\") + CvBuildMayaVersion() +
                                "\\Setup\\InstallPath";
        return CvRegistryString(HKEY_LOCAL_MACHINE, key.c_str(), "MAYA_INSTALL_LOCATION", out);
    }
    if (std::strcmp(name, "ExporterMax") == 0)
        return CvRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\3dsmax.exe",
                                "Path", out);
    // Both executable branches fall through to return 1. Any name not matched keeps the "" set at
    // the top.
    if (std::strcmp(name, "Tessara") == 0)
        ApplicationExecutable(out, "Software\\Corvane\\Tessara\\Directories", "Tessara");
    else if (std::strcmp(name, "Flatmap") == 0)
        ApplicationExecutable(out, "Software\\Corvane Ltd\\Flatmap\\Directories", "Flatmap");
    // "ExporterXSI" has no key of its own in this code base: it is not installed as far as we know.
    return 1;
}

// One mutex serves both the base path and the resource folder, so ResourceBase sees each under the
// same lock.
static std::mutex& BaseMutex() {
    static std::mutex m;
    return m;
}

// A function-local static is built on first use, so it exists before any caller reaches it,
// whatever the static initialisation order.
static UIString& BasePath() {
    static UIString base;
    return base;
}

int CvSetBasePath(const UIString& path) {
    std::lock_guard<std::mutex> lock(BaseMutex());
    BasePath().CopyText(path);
    return 1;
}

// The result is returned by value while the lock is held, so callers never hold a reference to the
// shared string.
UIString CvGetBasePath() {
    std::lock_guard<std::mutex> lock(BaseMutex());
    return BasePath();
}

static UIString& ResourceDirectory() {
    static UIString folder;
    return folder;
}

int CvSetResourceDirectory(const UIString& folder) {
    // A null text counts as empty. The trimming runs before the lock is taken: "res\\//" becomes
    // "res/".
    std::string text = folder.Text() ? folder.Text() : "";
    while (!text.empty() && (text.back() == '/' || text.back() == '\\'))
        text.pop_back();
    // After trimming, "/" is empty, yet the input was not, so one '/' is added back. Only ""
    // clears the folder.
    if (!text.empty() || (folder.Text() && folder.Text()[0] != 0))
        text += '/';  // "/" stays the root folder
    std::lock_guard<std::mutex> lock(BaseMutex());
    ResourceDirectory().Assign(text.c_str());
    return 1;
}

UIString CvGetResourceDirectory() {
    std::lock_guard<std::mutex> lock(BaseMutex());
    return ResourceDirectory();
}

// The folder resource paths start with: the resource folder once one was set, else the base path.
static std::string ResourceBase() {
    // A set resource folder always ends in '/', so folder names can follow it directly.
    const UIString resources = CvGetResourceDirectory();
    if (resources.Length() > 0)
        return resources.Text();
    const UIString base = CvGetBasePath();
    return base.Text() ? base.Text() : "";
}

namespace {

struct MetaRule {
    const char* tag;
    const char* folder;
    const char* extension;  // "" for none
};

// Searched in order and the first matching tag wins. A folder beginning with '/' is used without
// any base.
constexpr MetaRule kMetaRules[] = {
    {"ADG", "Scripts", ".adg"},
    {"ADGType", "Scripts", ".aty"},
    {"ADGUser", "Scripts", ".usr"},
    {"Wizard", "Scripts/Wizard", ".aty"},
    {"GUIFragment", "Scripts/GUIFragment", ".adg"},
    {"ShaderTemplate", "Scripts/GUIFragment", ".adg"},
    {"User", "UserPrefsNotWorking", ".prefs"},
    {"Brush", "Resources/brush", ""},
    {"Geometry", "brush", ".obj"},
    {"Help", "Help", ".htm"},
    {"Preset", "presets", ".adg"},
    {"PresetImage", "presets", ".tga"},
    {"TextureMap", "texturemaps", ".tga"},
    {"Unreal", "Unreal", ".obj"},
    {"CvSimsSkins", "SimsResource/Skins", ".skn"},
    {"SimsResource", "SimsResource", ""},
    {"SimsTexture", "SimsResource/Textures", ".tga"},
    {"SamplePhotos", "SamplePhotos", ".tga"},
    {"SimsLogo", "SimsResource/Logo", ".tga"},
    {"SimsGarments", "SimsResource/Garments", ".bmp"},
    {"SimsGarmentsJUNK", "SimsResource/Garments", ".adg"},
    {"SimsExtra", "SimsResource/Extra", ""},
    {"GFX", "gfx", ".txt"},
    {"ODF", "ODF", ".adg"},
    {"Palette", "Resources", ".aco"},
    {"ProcTextures", "ProcTextures", ".txt"},
    {"Plugin", "Plugins", ".dll"},
    {"OXPlugin", "OXPlugin", ".dll"},
    {"Scratch", "/Temp", ".tmp"},
    {"StringTable", "Scripts", ".txt"},
    {"Table", "Resources", ".raw"},
};

}  // namespace

static int InvalidMetaTag(UIString& out, const std::string& meta) {
    out.Assign(("CvFileNameForMeta..Invalid MetaTag" + meta).c_str());
    return 1;
}

int CvFileNameForMeta(UIString& out, const char* meta) {
    // A null meta is treated as "" and reported as an invalid tag, since it has no colon.
    const std::string text = meta ? meta : "";
    // The text is split at the first colon only: "ADG:a:b" has the name "a:b".
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return InvalidMetaTag(out, text);
    const std::string tag = text.substr(0, colon);
    std::string name = text.substr(colon + 1);
    if (tag == "App")
        return CvAppInstallPath(out, name.c_str());
    if (tag == "SimsGameData") {
        out.Assign("");
        return 1;
    }
    if (tag == "BasePath") {
        out.CopyText(CvGetBasePath());
        return 1;
    }
    for (const MetaRule& rule : kMetaRules) {
        if (tag != rule.tag)
            continue;
        // "StringTable:Menu" gives base + "Scripts/ST_Menu.txt".
        if (tag == "StringTable" && name != "AuthoritativeStringList")
            name = "ST_" + name;
        // "Scratch:x" gives "/Temp/x.tmp", independent of both base settings.
        std::string path = rule.folder[0] == '/' ? "" : ResourceBase();
        path += rule.folder;
        path += '/';
        path += name;
        // An empty name yields just the folder with a trailing slash: "ADG:" gives base +
        // "Scripts/".
        if (!name.empty())
            path += rule.extension;
        out.Assign(path.c_str());
        return 1;
    }
    if (CvBuildInvalidMetaTagText())
        return InvalidMetaTag(out, text);
    out.Assign("NO META RULE MATCHED... NO MERCY SHOWN");
    return 1;
}
