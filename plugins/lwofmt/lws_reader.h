// The LightWave scene reader: one reader per imported scene file. A scene is a text file of lines
// "Keyword arguments"; a top-level keyword (LoadObject, AddLight, AddCamera, ...) begins an item
// whose block runs up to the next top-level keyword. Objects are loaded from their own files
// through the engine, which hands them to the object reader of this plug-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ox_api.h"

class ox_IOSTREAM;
class ox_SCENE;
class ox_NODE;
class ox_ANIMATION;
class ox_NODE_ANIMATION;

/// The import of the scene type's callback (code 1): options, reading, the one flip of the whole
/// scene, mesh update and material merge. The reader's result; 0 when the options were refused.
int LwsImport(ox_IOSTREAM* in, ox_SCENE* scene);
/// A scene of the scene type closes (callback code 4): the recent folders are forgotten.
void LwsForgetRecentFolders();
/// The recent folders, newest first (a copy).
[[nodiscard]] std::vector<std::u16string> LwsRecentFolders();

/// The chooser that asks the user where a missing object is: path (in: the starting path, out:
/// the chosen file; pathUnits units) and a filter "EXT|description|pattern|". 1 when a file was
/// chosen, 0 when cancelled (the path is then emptied). It may clear the skip-all flag.
using LwsChooserFn = int (*)(HWND owner, char16_t* path, int pathUnits, const char16_t* filter);
/// Asks through the installed chooser; without one it answers "cancelled".
int ChooseFolder(HWND owner, char16_t* path, int pathUnits, const char16_t* filter);
/// Installs a chooser (null: none); the previous one.
LwsChooserFn LwsSetChooser(LwsChooserFn chooser);
/// The chooser's skip-all flag: set to 1 before each question, 0 after "Skip All".
void LwsSetSkipAll(int value);
[[nodiscard]] int LwsSkipAll();

/// Told every path the object search tries, in order (null: nobody).
using LwsSearchLogFn = void (*)(const char16_t* path, void* user);
void LwsSetSearchLog(LwsSearchLogFn log, void* user);

/// Told of each object a scene loads, on the loading thread, while the load's values (scene import,
/// layer filter) are in force and just before the object is opened (null: nobody).
using LwsObjectLoadFn = void (*)(const char16_t* path, void* user);
void LwsSetObjectLoadWatch(LwsObjectLoadFn watch, void* user);

/// A LightWave zoom factor as a field of view in radians, and back: linear between the entries
/// of the zoom table, held to its ends.
[[nodiscard]] float ZoomToFov(float zoom);
[[nodiscard]] float FovToZoom(float radians);

/// One item of the scene (object, object layer, null, light, camera, bone) and what the final
/// linking needs of it.
struct LwsItem {
    ox_NODE* node = nullptr;
    LwsItem* owner = nullptr;                 // a bone's object, once linked
    ox_NODE_ANIMATION* animation = nullptr;   // made on first use
    int parentIndex = -1;                     // "ParentObject", decoded "ParentItem", or a nesting index
    int parentKind = 0;                       // from "ParentItem": 1 object, 2 light, 3 camera, 4 bone
    int nested = 0;                           // a bone made inside another item's block
    uint32_t parentItemId = 0;
    float pivot[3] = {};
    uint8_t hasPivot = 0;
    int lockedChannels = 0;
    float dissolve = 0;
    int target = -1;                          // "TargetObject" number or "TargetItem" id
    float morphAmount = 0;
    int morphTarget = -1;                     // 1-based object number
    std::string weightMapName;                // bones; empty for none
    int number = 0;                           // 1-based position in the item list
};

class TLWSReader {
public:
    TLWSReader(ox_IOSTREAM* in, ox_SCENE* scene);
    ~TLWSReader();
    TLWSReader(const TLWSReader&) = delete;
    TLWSReader& operator=(const TLWSReader&) = delete;

    /// Reads the whole scene; 1 when the file is a scene, 0 when it is none (no "LWSC" and version).
    int Read();

    /// Flags of ReadLine.
    enum : int { kSplit = 1, kStopAtBlock = 2 };
    /// The next non-blank line, leading blanks removed. kSplit: Word() is its first word and
    /// Argument() the rest after the blanks behind it; else Word() is the whole line and the
    /// argument empty. kStopAtBlock: a line that begins with a block keyword is kept for the next
    /// read and 0 returned. 0 at the end of the data.
    int ReadLine(int flags);
    [[nodiscard]] std::string_view Word() const { return word_; }
    [[nodiscard]] std::string_view Argument() const { return argument_; }
    /// 1 when Word() equals the keyword without regard to case.
    [[nodiscard]] int IsKeyword(const char* keyword) const;

    // The items.
    int LoadObject(int isNull);
    int LoadObjectLayer();
    int AddLight();
    int AddCamera(int begunByAddCamera);
    int AddBone(int parentIndex, LwsItem* owner);

    /// A value line: the argument as a number; an envelope gives 0 for now.
    float ReadValue(LwsItem* item, int paramId);
    /// A colour line "r g b", each times scale; 1 when three values were read (else colour stays).
    int ReadColor(LwsItem* item, float colour[3], float scale, int paramId);
    /// Motions: none is read yet; their lines fall to the block loop, which passes over them.
    int ReadMotion(LwsItem* item);
    int ReadMotion6(LwsItem* item);
    /// The links between items after the last line: none yet.
    int LinkBones();
    /// Bones bound to their meshes after the flip: none yet.
    int FixLightWaveHierarchy();

    /// The full path of an existing object file for the name as the scene writes it, or 0.
    int FindObjectFile(std::string_view name, std::u16string* out);
    /// 1 when a file opens under the path or a variant of it (without or with ".lwo", then the
    /// same names in another letter case); the path becomes the one that opened.
    int TryObjectPath(std::u16string* path);

    [[nodiscard]] int Version() const { return version_; }
    [[nodiscard]] float FramesPerSecond() const { return framesPerSecond_; }
    [[nodiscard]] float FrameStep() const { return frameStep_; }
    [[nodiscard]] float FirstFrame() const { return firstFrame_; }
    [[nodiscard]] float LastFrame() const { return lastFrame_; }
    [[nodiscard]] int PromptFlag() const { return promptFlag_; }
    [[nodiscard]] const std::vector<std::unique_ptr<LwsItem>>& Items() const { return items_; }

private:
    int LoadText();
    LwsItem* NewItem(ox_NODE* node);
    LwsItem* LastObjectItem();
    ox_NODE_ANIMATION* NodeAnimation(LwsItem* item);
    void NameFromPath(ox_NODE* node, std::string_view path);
    void ReadParentItem(LwsItem* item);
    void ReadParentObject(LwsItem* item);
    void ReadPivot(LwsItem* item);
    void ReadShadowOptions(LwsItem* item);
    /// The argument after an item id of eight hexadecimal digits that scenes of version 4 and
    /// later write before a name.
    [[nodiscard]] std::string_view SkipItemId(std::string_view text) const;
    int AskForObject(const std::u16string& name, const std::u16string& bare, bool hasFolder, std::u16string* out);
    int ReadBone(int parentIndex, LwsItem* owner, LwsItem** chained);
    int LoadFound(const std::u16string& path, int layer, ox_NODE** node);

    ox_IOSTREAM* in_;
    ox_SCENE* scene_;
    LwsItem* current_ = nullptr;
    int promptFlag_ = 1;
    int version_ = 0;
    float firstFrame_ = 0, lastFrame_ = 0, frameStep_ = 0, framesPerSecond_ = 30.0f;
    float boneFalloff_ = 1.0f;  // the exponent of "BoneFalloffType", for this import only
    ox_ANIMATION* animation_ = nullptr;
    std::vector<std::unique_ptr<LwsItem>> items_;

    // The text and the line being read.
    std::string text_;
    size_t at_ = 0;
    size_t lineStart_ = 0;
    int loaded_ = 0;
    std::string_view line_, word_, argument_;
    int stoppedAt_ = -1;                   // the block keyword a stop-at-block read ended at, -1 none
    const char* stopKeyword_ = nullptr;
    std::u16string sceneFile_;
};
