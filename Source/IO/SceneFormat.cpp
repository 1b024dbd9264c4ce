// The scene-format base class, the registry and the option text of SceneIOSave.
#include "SceneIO.h"

#include "CvCommon.h"
#include "CvString.h"

#include <cstring>

// Attach only records the stream and start offset; later Probe, Read and Write calls use them, so
// the callers attach before each of those calls.
int CvSceneFormat::Attach(CvIO* stream, uint64_t offset) {
    stream_ = stream;
    offset_ = offset;
    return 1;
}

// Each default below returns 0, so a format that overrides none of them describes nothing, matches
// no file or name and reads or writes nothing.
int CvSceneFormat::Describe(int, int, CvString&, CvString&, CvString&) {
    return 0;
}

int CvSceneFormat::Probe() {
    return 0;
}

int CvSceneFormat::IsName(const char*) {
    return 0;
}

int CvSceneFormat::Read(CvScene*, const char*, Progress*) {
    return 0;
}

// The format name is ignored and the call is passed to Write, so a format that overrides only
// Write still saves through SceneIOSave.
int CvSceneFormat::Save(CvScene* scene, const char* options, Progress* progress, const char*) {
    return Write(scene, options, progress);
}

int CvSceneFormat::Write(CvScene*, const char*, Progress*) {
    return 0;
}

// Keeps the message for GetError and returns 0, so a failing method can end with return Fail(...).
int CvSceneFormat::Fail(std::string message) {
    error_ = std::move(message);
    return 0;
}

static CvFormatList<CvSceneFormat>* g_sceneFormats = nullptr;

int SceneIOShutdown() {
    delete g_sceneFormats;
    g_sceneFormats = nullptr;
    return 1;
}

// The list is made only once, with SceneIOShutdown registered to delete it; later calls change
// nothing.
int SceneIOEnsureRegistry() {
    if (g_sceneFormats)
        return 1;
    g_sceneFormats = new CvFormatList<CvSceneFormat>;
    CvRegisterShutdownCallback(SceneIOShutdown, "SceneIO");
    return 1;
}

int SceneIORegisterFormat(CvSceneFormat* format) {
    if (!format)
        return 0;
    SceneIOEnsureRegistry();
    return g_sceneFormats->Append(format);
}

int SceneIOInitialize() {
    SceneIOEnsureRegistry();
    g_sceneFormats->Walk([](CvSceneFormat*) { return false; });
    return 1;
}

CvFormatList<CvSceneFormat>* SceneIOFormats() {
    return g_sceneFormats;
}

// A token without '=' or one that starts with it leaves key and value as they were. For example, "
// SaveImages = 1" gives the key "SaveImages" and the value "1".
int SceneIOSplitOption(const CvString& token, CvString& key, CvString& value) {
    const char* text = token.Text();
    const char* eq = std::strchr(text, '=');
    if (!eq || eq == text)
        return 1;
    key = CvString::Trimmed(std::string(text, static_cast<size_t>(eq - text)).c_str());
    value = CvString::Trimmed(eq + 1);
    return 1;
}

// Only exactly "1" or "TRUE" turn an option on; any other value, "true" among them, turns it off.
static int OptionIsOn(const CvString& value) {
    return value == "1" || value == "TRUE";
}

SceneIOSaveOptions SceneIOParseSaveOptions(const char* options) {
    SceneIOSaveOptions result;
    CvString rest = CvString::Trimmed(options);
    CvString key, value;
    while (!rest.IsEmpty()) {
        CvString token;
        CvString next = rest;
        CvSplitWords(rest.Text(), &token, nullptr, nullptr, nullptr, &next);
        // key and value live outside the loop, so a token without '=' repeats the previous token's
        // key and value.
        SceneIOSplitOption(token, key, value);
        if (key == "AbsolutePaths")
            result.absolutePaths = OptionIsOn(value);
        else if (key == "SaveImages")
            result.saveImages = OptionIsOn(value);
        next = CvString::Trimmed(next.Text());
        // The splitter leaves the rest as it was when no word was left (blanks other than spaces):
        // stop rather than read the same rest again.
        if (next == rest)
            break;
        rest = next;
    }
    return result;
}
