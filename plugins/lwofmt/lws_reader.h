// The LightWave scene reader: one reader per imported scene file. A scene is a text file of lines
// "Keyword arguments"; a top-level keyword (LoadObject, AddLight, AddCamera, ...) begins an item
// whose block runs up to the next top-level keyword. Objects are loaded from their own files
// through the engine, which hands them to the object reader of this plug-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
class ox_MESH;
class ox_BONE;
class ox_KEYTRACK;
class ox_VALUEKEY;
class TrackSampler;
struct SampleWindow;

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

/// A spot light's cone from the file's cone and edge angles (degrees): the outer and inner angles
/// in radians, half the edge either side of the cone.
void SpotConeOf(float coneDegrees, float edgeDegrees, float* outer, float* inner);

/// One key of an envelope: its value at a time, the span's six parameters (a TCB span: tension,
/// continuity, bias first) and the shape of the span that ends at the key (0 TCB, 1 Hermite, 2
/// Bezier, 3 linear, 4 stepped, 5 two-dimensional Bezier).
struct LwsEnvelopeKey {
    float value = 0;
    float time = 0;  // seconds
    float p[6] = {};
    int shape = 0;
};

/// An envelope block of the newer grammar, or one channel of an older motion.
struct LwsEnvelope {
    int channel = 0;
    // Behaviours before the first key and after the last: 0 reset, 1 constant, 2 repeat, 3
    // oscillate, 4 offset repeat, 5 linear. A block without its behaviours line holds its ends.
    int pre = 1;
    int post = 1;
    std::vector<LwsEnvelopeKey> keys;
};

/// One key of three merged channels.
struct LwsMergedKey {
    float time = 0;
    float tension = 0, continuity = 0, bias = 0;
    float x = 0, y = 0, z = 0;
};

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
    uint8_t targetIsId = 0;                   // a "TargetItem" id: its first digit names the item kind
    float morphAmount = 0;
    int morphTarget = -1;                     // 1-based object number
    std::unique_ptr<LwsEnvelope> morphEnvelope;
    std::string weightMapName;                // bones; empty for none
    int linearTracks = 0;                     // bit 1 << kind: a motion track read as straight lines
    int number = 0;                           // 1-based position in the item list
};

class TLWSReader {
public:
    TLWSReader(ox_IOSTREAM* in, ox_SCENE* scene);
    ~TLWSReader();
    TLWSReader(const TLWSReader&) = delete;
    TLWSReader& operator=(const TLWSReader&) = delete;

    /// Reads the whole scene; 1 when the file is a scene, 0 when it is none (no "LWSC" and version,
    /// or no item). A text that ends inside an envelope, a motion or an item's block is read in
    /// part, with one warning.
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

    /// A value line: the argument as a number, or an envelope whose keys go to the parameter track
    /// paramId of the item's node (0: none); the first key's value.
    float ReadValue(LwsItem* item, int paramId);
    /// A colour line "r g b" or an envelope of it, each value times scale; 1 when the colour was
    /// filled (else it stays). The keys go to the parameter track paramId (0: none).
    int ReadColor(LwsItem* item, float colour[3], float scale, int paramId);
    /// An envelope block of the newer grammar after an "(envelope)" argument; null when the data
    /// ended before its key count or the count cannot be. *status 0 when the data ended inside.
    std::unique_ptr<LwsEnvelope> ReadEnvelope(int* status);
    /// An envelope of the older grammar: its keys to the parameter track paramId (0: none), the
    /// first key's three values times scale into vector (when given and three channels), and the
    /// first value as the result (0 for three channels).
    float ReadEnvelope56(LwsItem* item, int paramId, float* vector, float scale);
    /// The item's motion: the older grammar's keys, or from version 3 ReadMotion6. 0 when the data
    /// ended inside.
    int ReadMotion(LwsItem* item);
    int ReadMotion6(LwsItem* item);
    /// Three agreeing channels (ChannelsAgree) as one list of keys. pair: the agreeing (pre,
    /// post) behaviours.
    std::vector<LwsMergedKey> MergeChannels(const LwsEnvelope* const blocks[3], int pair[2]);
    /// The pre and post behaviours the three channels agree on into pair (else it stays).
    static void BehaviourPair(const LwsEnvelope* const blocks[3], int pair[2]);
    /// 1 when the three channels have the same key count and, key by key, the same time and
    /// first three parameters.
    static bool ChannelsAgree(const LwsEnvelope* const blocks[3]);
    /// Track flag 1 for a pre behaviour 2, 0x10 for a post behaviour 2.
    static void SetRepeatFlags(ox_NODE_ANIMATION* animation, int kind, const int pair[2]);
    /// The links between items after the last line: parents, targets, morphs, bone skins.
    int LinkBones();
    /// After the flip: every bone's pose at time 0 becomes its pivot, bone chains bind to the mesh
    /// at their root.
    int FixLightWaveHierarchy();
    /// Binds to the mesh every bone whose chain of bone parents ends at it; how many it bound.
    int BindBonesToMesh(ox_MESH* mesh);
    /// The node an item aims at as a target: a "Target" dummy at its pivot, else its own node.
    ox_NODE* MakeTarget(LwsItem* item);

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
    /// The bytes of the envelope key lines read so far, which the allowance of sampled keys counts.
    [[nodiscard]] size_t KeyLineBytes() const { return keyLineBytes_; }
    [[nodiscard]] const std::vector<std::unique_ptr<LwsItem>>& Items() const { return items_; }
    /// 1 when the text ended inside an envelope, a motion or an item's block.
    [[nodiscard]] int ReadInPart() const { return readInPart_; }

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
    void ReadMorphAmount();
    /// The argument after an item id of eight hexadecimal digits that scenes of version 4 and
    /// later write before a name.
    [[nodiscard]] std::string_view SkipItemId(std::string_view text) const;
    int AskForObject(const std::u16string& name, const std::u16string& bare, bool hasFolder, std::u16string* out);
    int ReadBone(int parentIndex, LwsItem* owner, LwsItem** chained);
    int LoadFound(const std::u16string& path, int layer, ox_NODE** node);
    // Motions.
    int ReadMotionChannels56(LwsItem* item, int channels, int firstKeys);
    void ApplyChannels(LwsItem* item, std::unique_ptr<LwsEnvelope>* blocks, int count, bool degrees);
    /// The channels of a 5.6 motion of count channels that are played: six for a light (that
    /// layout never scales one; a light some key of whose scale is not 1 is noted to be named),
    /// else all.
    int PlayedChannels56(LwsItem* item, const std::unique_ptr<LwsEnvelope>* blocks, int count);
    /// Gives a value key its value from the channels' values at its time.
    using ValueSetter = std::function<void(ox_VALUEKEY*, const float[3])>;
    /// The keys of a value track from one channel, or three of a vector: as they are, or sampled
    /// once the file is read.
    void ValueTrackKeys(LwsItem* item, ox_KEYTRACK* track, const LwsEnvelope* const* channels, int count, const ValueSetter& set);
    /// The clone/target key pairs of the item's morph amount envelope on its node animation.
    void MorphKeys(LwsItem* item, ox_NODE_ANIMATION* animation, ox_MESH* base, ox_MESH* target);
    /// The rate and the scene's frames a track read now is sampled over.
    [[nodiscard]] SampleWindow Window() const;
    /// The key line just read counts towards the allowance of sampled keys.
    void CountKeyLine();
    void SplineFlags(LwsItem* item);
    void Message(int kind, const char* text);
    /// The text ended where more was due: the scene is read in part. 0.
    int EndsEarly();
    /// After an item's block: a block that ran to the end of the text without the lines that close
    /// it (closed 0) was cut.
    void BlockEnded(bool closed);
    // Linking.
    [[nodiscard]] LwsItem* ObjectNumber(int number) const;
    /// The node a "TargetItem" id names among the items of its kind (1 object, 2 light, 3
    /// camera); null, with a warning for a kind no item can aim at, when there is none.
    ox_NODE* ItemOfId(uint32_t id);
    void ReadTargetItem(LwsItem* item);
    void LinkParents(const std::vector<ox_NODE*>& parents);

    ox_IOSTREAM* in_;
    ox_SCENE* scene_;
    LwsItem* current_ = nullptr;
    int promptFlag_ = 1;
    int version_ = 0;
    float firstFrame_ = 0, lastFrame_ = 0, frameStep_ = 0, framesPerSecond_ = 30.0f;
    enum : int { kFirstFrameLine = 1, kLastFrameLine = 2 };
    int rangeLines_ = 0;  // which of the two frame lines the file has
    float boneFalloff_ = 1.0f;  // the exponent of "BoneFalloffType", for this import only
    ox_ANIMATION* animation_ = nullptr;
    std::vector<std::unique_ptr<LwsItem>> items_;
    std::vector<std::unique_ptr<LwsItem>> nested_;  // older-grammar bones, out of the numbering
    std::vector<LwsItem*> objects_;        // the items whose node is a mesh, while linking
    std::vector<ox_BONE*> bones_;          // the bones of the items, in item order, while binding
    /// Once the file is read: every sampled track within the file's one allowance, and the
    /// warnings of items thinned or left with keys missing.
    void MakeSamples();
    /// One warning naming the items whose frames were thinned and at which step, when there are.
    void WarnThinned();
    /// After the animation took its range from the keys: the range widened to the file's
    /// FirstFrame and LastFrame, where the file names them, and the file's own range kept beside it
    /// in the scene (kOxInfoKeptFrameRange) for a save to write back.
    void KeepFileRange();
    /// The played range (the keys' widened by the file's frame lines) and the file's own range, in
    /// seconds; frame lines the engine cannot play are left out (with a warning when warn).
    struct FileRange {
        bool played = false;
        float first = 0, last = 0;
        bool kept = false;
        float keptFirst = 0, keptLast = 0;
    };
    FileRange Ranges(bool warn);
    /// The thinning warning's note that a save writes the int's end for frames that pass it at the
    /// file's rate; empty when they do not.
    std::string BeyondIntFrames();
    /// An item some of whose keys could not be made: named in a warning.
    void NoteFailed(LwsItem* item);
    /// The names of the items, quoted, a long list cut short.
    [[nodiscard]] std::string ItemNames(const std::vector<LwsItem*>& items) const;
    std::unique_ptr<TrackSampler> sampler_;
    size_t keyLineBytes_ = 0;
    std::vector<LwsItem*> failed_;         // items with keys that could not be made, in the order met
    std::vector<LwsItem*> unscaledLights_;  // 5.6 lights keyed with a scale, which is not played
    int warnedRate_ = 0;                   // the warning of a frame rate that is none was given
    int warnedRange_ = 0;                  // the frame lines the engine cannot play were told of
    int vectorFilled_ = 0;                 // the last older envelope filled its vector
    int readInPart_ = 0;                   // the text ended inside an envelope, a motion or a block
    int motionClosed_ = 0;                 // the last motion was read with its behaviour lines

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
