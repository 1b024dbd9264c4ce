// Scene-format registry and the two entry points that read and write whole scenes. Loading probes
// the registered formats in registration order; saving picks the first format that answers to the
// requested name. Around the format's work both handle the texture paths of the scene's shaders.
#pragma once

#include <cstdint>
#include <string>

#include "CvFormatList.h"

class CvIO;
class CvScene;
class CvString;
class Progress;
class UIString;

/// Base of every scene format. A format object serves one load or save at a time: the registry
/// attaches it to a stream, then probes, reads or writes.
class CvSceneFormat {
public:
    CvSceneFormat() = default;
    virtual ~CvSceneFormat() = default;
    CvSceneFormat(const CvSceneFormat&) = delete;
    CvSceneFormat& operator=(const CvSceneFormat&) = delete;

    /// Stores the stream (not owned) and the position where the format's data begins. Returns 1.
    virtual int Attach(CvIO* stream, uint64_t offset);
    /// For index 0 a format fills its description, file pattern and name and returns 1; any other
    /// index, and the base, return 0 and fill nothing.
    virtual int Describe(int index, int reserved, CvString& description, CvString& pattern, CvString& name);
    /// 1 when the data at the attached stream's current position is in this format; base 0.
    virtual int Probe();
    /// 1 when the format answers to the format name; base 0.
    virtual int IsName(const char* name);
    /// Reads the attached stream into the scene: 1 on success; base 0.
    virtual int Read(CvScene* scene, const char* options, Progress* progress);
    /// Write with the first three arguments; the format name is not passed on.
    virtual int Save(CvScene* scene, const char* options, Progress* progress, const char* formatName);
    /// Writes the scene to the attached stream: 1 on success; base 0.
    virtual int Write(CvScene* scene, const char* options, Progress* progress);

    /// The short name ("Unknown" in the base).
    const char* GetName() const { return name_; }
    CvIO* GetStream() const { return stream_; }
    uint64_t GetOffset() const { return offset_; }
    /// Why the last Read or Write failed ("" when it did not say).
    const std::string& GetError() const { return error_; }

protected:
    explicit CvSceneFormat(const char* name) : name_(name) {}
    /// Records the reason of a failure (replacing an earlier one); returns 0.
    int Fail(std::string message);
    void ClearError() { error_.clear(); }

private:
    const char* name_ = "Unknown";
    CvIO* stream_ = nullptr;
    uint64_t offset_ = 0;
    std::string error_;
};

/// Creates the registry and registers the shutdown callback "SceneIO" on first use. Returns 1.
int SceneIOEnsureRegistry();
/// Ensures the registry and appends the format, which the registry owns from then on. Returns 1
/// (0 for a null format).
int SceneIORegisterFormat(CvSceneFormat* format);
/// Ensures the registry and walks it once. Returns 1.
int SceneIOInitialize();
/// The shutdown callback "SceneIO": deletes the registry and every format. Returns 1.
int SceneIOShutdown();
/// The registry, null before first use and after shut-down.
CvFormatList<CvSceneFormat>* SceneIOFormats();

/// Opens path for reading and loads it with SceneIOLoadFromStream at offset 0. 1 on success.
int SceneIOLoad(CvScene* scene, const UIString& path, const char* options, Progress* progress);
/// Probes the formats in registration order on the stream at offset; the first that accepts and
/// reads the data successfully wins. Each attempt reads into a scene of its own, so a failing
/// format leaves nothing behind; on success its content moves into scene, relative texture paths
/// are resolved against the scene's folder, a light and a camera are added when the scene has
/// none, and the scene is marked clean. In the UV application's mode the models are merged into
/// one. 1 on success, 0 when no format read the data.
int SceneIOLoadFromStream(CvScene* scene, CvIO* stream, int32_t offset, const char* options, Progress* progress);
/// Writes the scene to path with the first format that answers to formatName (null or "": the
/// format the scene was loaded from) and writes it successfully. Options: "AbsolutePaths=1" makes
/// texture paths absolute in the file, "SaveImages=0" leaves the images unsaved. Each attempt
/// writes a temporary file beside path that replaces path only when the write succeeded, so a
/// failed save leaves an existing file as it was. 1 when the scene file was written, also when an
/// image could not be saved (SceneIOGetLastError then names every such image and is "" otherwise);
/// 0 otherwise, with the reason in SceneIOGetLastError.
int SceneIOSave(CvScene* scene, const UIString& path, const char* formatName, const char* options, Progress* progress);
/// The reason the last SceneIOLoad or SceneIOSave on this thread failed ("" when none was given),
/// or the images a successful SceneIOSave could not write; at most 4095 bytes, a longer text ending
/// in "...".
std::string SceneIOGetLastError();

/// Splits one option token at its first '=' into key and value, both trimmed of spaces. A token
/// without '=' or starting with '=' leaves key and value as they were. Returns 1.
int SceneIOSplitOption(const CvString& token, CvString& key, CvString& value);

/// The options SceneIOSave reads.
struct SceneIOSaveOptions {
    int absolutePaths = 0;  // "AbsolutePaths": off unless turned on
    int saveImages = 1;     // "SaveImages": on unless turned off
};
/// Parses an option text of blank-separated key=value tokens: a value of exactly "1" or "TRUE"
/// is on, any other off; keys compare case-sensitively; a later token wins.
SceneIOSaveOptions SceneIOParseSaveOptions(const char* options);

/// Merges every model the scene's actors show into one model with one part per model, placed by
/// each actor's transform (the UV application works on one object). Returns 1.
int SceneIOMergeModels(CvScene* scene);
