// The LightWave scene writer: the scene as an LWS text file (the older 5.6 layout with one motion
// block of key lines per item, or the 6.0 layout of channel envelopes, hexadecimal item ids and a
// viewport), every object beside it as an LWO file. The records and their keys come from the
// keyframe collector "KFSAVE" in the shape of one record per node.
//
// The writer's classes and files:
//   LwsWriter             what both layouts share, the layout's rules decided once a save
//                         (LayoutRules); its body (WriteBody) is the layout's own:
//     lws_writer.cpp      collector set-up, object files, the item list and its numbering, names and
//                         numbers as text, pivots, aims, keys turned into LightWave's axes, frames
//     lws_keying.cpp      how each item's motion is keyed (DecideKeyings, ItemKeying), decided once a
//                         save; the channels a motion names; the warnings of what the keys leave out
//     lws_write_posed.cpp the geometry of looks, a viewed camera's keys from its view (ViewKeys), keys
//                         from an item's played pose (FoldedKeys, FoldedPose*, each pose's rows
//                         classified once by their shape), the world the reader plays for each item
//                         (WrittenWorldAt), the scale a look turn takes in
//     lws_write_lights.cpp a light's value lines and the envelopes of its colour and intensity
//   LwsKeys56 (lws_keys56.h/.cpp) the 5.6 key lists (Keys56) and what is done to them: own keys,
//                         ancestors folded in (Placements56), repeats and splines written out frame
//                         by frame
//   LwsWriter56, LwsWriter60 (lws_bodies.h) the two text bodies: lws_writer56.cpp item blocks and
//                         their key lines; lws_writer60.cpp item blocks, channel envelopes and the
//                         viewport
//   lws_writer_internal.h what those files share
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ox_kfsave.h"
#include "ox_math.h"
#include "pose_keys.h"
#include "scene_pose.h"

#include "savefile.h"

class ox_IOSTREAM;
class ox_SCENE;
class ox_MESH;
class ox_KFSAVE;
class ox_CAMERA;
class ox_NODE;
class ox_KEYTRACK;
class ox_NODE_ANIMATION;
struct ox_KFNODE;
namespace lwswrite {
struct FrameSpan;
/// A record's pose under the item it is written under, as FoldedKeys keys it (engine axes): its
/// place (the item's offset in), the turn of unit rows (a look turn in), the scale per row.
struct FoldedPose {
    bool valid = false;    // a pose there
    bool sheared = false;  // rows not square to each other: no key holds it
    bool lost = false;     // a value that is no finite number
    bool flat = false;     // scaled to nothing along two axes or three: no turn holds it
    bool nowhere = false;  // a 5.6 light scaled to nothing along the way it shines: it shines nowhere
    ox_MATRIX turn;
    double at[3] = {0, 0, 0};
    double scale[3] = {1, 1, 1};
};
}

/// Writes the scene as a LightWave scene with its object files: 1 written, 0 nothing written (no
/// collector, nothing collected, a path too long or a refused write).
int LwsExport(ox_IOSTREAM* stream, ox_SCENE* scene);

/// 1 when b can share a's object file: the same arrays with the same contents, the same face size
/// and the same mesh material.
[[nodiscard]] int MeshesEqual(ox_MESH* a, ox_MESH* b);
/// A digest of what MeshesEqual compares: equal meshes have equal digests.
[[nodiscard]] uint64_t MeshDigest(ox_MESH* mesh);

/// A node name as an object file name: no separators, drive prefix, ".." or control characters;
/// "object" when nothing is left.
[[nodiscard]] std::string LwsObjectFileName(std::string_view name);

/// A name as an item line writes it: without control characters; empty when nothing is left.
[[nodiscard]] std::string LwsItemName(std::string_view name, std::string_view empty);

/// A number as text in the "C" locale, a plain decimal: with precision 9 (or more) the fewest
/// digits that read back as the same float, else as LwsAppendPlain gives it; one that is no finite
/// number (as a float) is written as 0.
void LwsAppendFloat(std::string& out, double value, int precision = 9);
/// A number as a plain decimal ("10", "0.1", never "1e+01"), rounded to precision significant
/// digits, without trailing zeros; precision 0 (or 9 and more): the fewest digits that read back
/// as the same float. A value that is no finite number is written as 0.
void LwsAppendPlain(std::string& out, double value, int precision = 0);

/// How many poses the LightWave writers of the process worked out for items keyed from the scene
/// as it plays (one item at one time each): for tests that hold a save's cost to its items and
/// frames.
[[nodiscard]] long long LwsPosesWorkedOut();
/// How many poses the keying of those items asked for (one item at one frame each, whatever the
/// worlds above it cost): the sampled frames a save's work is held to.
[[nodiscard]] long long LwsPosesSampled();

class LwsWriter {
public:
    /// A writer of the layout given (the SaveVersion option: 2 the 6.0 layout, else 5.6).
    LwsWriter(ox_IOSTREAM* stream, ox_SCENE* scene, int saveVersion);
    virtual ~LwsWriter();
    LwsWriter(const LwsWriter&) = delete;
    LwsWriter& operator=(const LwsWriter&) = delete;

    /// 1 written, 0 not.
    int WriteLWS();
    /// Fills the item list and writes each object file to a temporary beside its own; 0 when the
    /// scene's file name does not fit or an object file cannot be written (nothing is replaced).
    int SaveObjects();
    /// Puts the object files that SaveObjects wrote in place; 0 when one cannot be.
    int CommitObjectFiles();
    /// Writes the scene file as the last file of the object files' group, at the stream's file
    /// name, and puts them all in place as one; then tells the engine the target is placed. 1, or
    /// 0 with the reason told and every file as it was.
    int SaveSceneWithObjects();
    /// The LightWave item id of a record of the item list (kind digit × 0x10000000 + position
    /// among the items of its kind), 0 for any other record.
    [[nodiscard]] uint32_t ItemId(const ox_KFNODE* record) const;
    /// 0-based position among the objects of the item list, -1 for any other record.
    [[nodiscard]] int ObjectIndex(const ox_KFNODE* record) const;
    /// 1-based position in the item list, 0 when not listed.
    [[nodiscard]] int ItemPosition(const ox_KFNODE* record) const;

    [[nodiscard]] const std::vector<ox_KFNODE*>& Items() const { return items_; }

    /// One key of the 5.6 body: a record's position, rotation and scale at one time, in the
    /// engine's axes; the position key carries the time and the spline parameters.
    struct Placement {
        ox_KFKEY position, rotation, scale;
        bool hasAngles = false;  // the rotation key's own angles are known (the collector's order)
        float angles[3] = {0, 0, 0};
    };

protected:
    // A record's object file: none, its own file (by name), or the file of another record.
    struct ObjectFile {
        int mark = 0;               // 0 none, 1 written
        ox_KFNODE* shares = nullptr;  // the record whose file this one names
        std::string name;           // as the scene names it: folder (when not the scene's) and file, without ".lwo"
    };

    /// The object file of a record, made and written beside path; 1, or 0 with the reason told.
    int StageObjectFile(ox_KFNODE* record, const std::u16string& path);
    /// The body in the layout's grammar: item blocks and their keys.
    virtual void WriteBody() = 0;
    void WriteFrameLines();
    /// A light's shadow, colour (bytes, else fractions), intensity, type and cone lines; a colour
    /// or intensity the engine animates goes out as an envelope in the body's own grammar.
    void WriteLightLines(ox_KFNODE* record, bool colourBytes);
    /// One key of a light's value track as the envelopes write it: the written time, the value's
    /// components and the key's five parameters.
    struct ValueKey {
        float time = 0;
        float value[3] = {0, 0, 0};
        float params[5] = {0, 0, 0, 0, 0};
    };
    /// The keys of a light's track of the property (400 colour, 401 intensity), in written time
    /// order, a colour's components clamped to [0, 1] as its fixed line clamps them, the track
    /// and its flags (its repeats); empty when the engine holds no keys for it or the motions go
    /// out without keys. Keys that are no finite number are left out (the record named), and then
    /// the track is given as null and its flags as 0: the envelope is the others' straight lines.
    [[nodiscard]] std::vector<ValueKey> LightTrackKeys(ox_KFNODE* record, int property, ox_KEYTRACK** track,
                                                       int* flags);
    /// A value of the property at a written time as the envelopes write it (a colour clamped).
    [[nodiscard]] static ValueKey ValueKeyOf(int property, float time, const ox_VECTOR& value);
    /// The track's value at a written time as the envelopes write it.
    [[nodiscard]] ValueKey LightValueAt(ox_KEYTRACK* track, int property, float time) const;
    /// The 5.6 body's light keys on whole frames as their frames play (frame / the float rate):
    /// a key a float step beside that time where the engine's value differs there takes it, the
    /// frame before it keyed too where the span from the key before crosses frames.
    void PlayedOnTheirFrames(ox_KEYTRACK* track, int property, std::vector<ValueKey>* keys) const;
    /// The 5.6 body's keys of a light's track: on whole frames, its repeats written out as frames
    /// (added, made when written) where the envelope's one end behaviour cannot say them; that end
    /// behaviour. A null track: its keys alone, held at their ends.
    int LightFrames56(const ox_KFNODE* record, ox_KEYTRACK* track, int property, int flags, std::vector<ValueKey>* keys,
                      std::vector<lwswrite::FrameSpan>* added);
    /// Of the repeat flags given (as written) for a range [lo, hi] (seconds), those of the sides
    /// where the file has frames beyond the range: elsewhere a repeat plays nothing.
    [[nodiscard]] int NeededRepeats(int written, double lo, double hi) const;
    /// The 5.6 body's envelope after an "(envelope)" line: channel and key counts, per key a line
    /// of the channels' values (times scale) and one of frame, linear flag, tension, continuity
    /// and bias, then the end behaviour. The added frames are the track's values there.
    void WriteEnvelope56(const std::vector<ValueKey>& keys, const std::vector<lwswrite::FrameSpan>& added,
                         ox_KEYTRACK* track, int property, int channels, float scale, int endBehaviour);
    /// The 6.0 body's envelope blocks after an "(envelope)" line, one per channel, with the
    /// track's behaviours.
    void WriteValueEnvelopes6(const std::vector<ValueKey>& keys, int channels, int flags);
    /// Writes "<keyword> (envelope)" and the light's track of the property in the body's grammar
    /// (the 5.6 one on whole frames, values times scale56); false, writing nothing, without keys.
    bool WriteLightEnvelope(ox_KFNODE* record, int property, const char* keyword, int channels, float scale56,
                            bool body56);
    /// The record's pivot under the keyword its reader takes in this body, when it has one (a
    /// camera's block has no pivot line).
    void WritePivot(ox_KFNODE* record, const char* keyword);
    /// The pivot as the record's item is written with it (a light's own look turn taken back).
    [[nodiscard]] ox_VECTOR WrittenPivot(const ox_KFNODE* record) const;
    void WriteZoomFactor(ox_KFNODE* record);
    /// The item a record is written under (null: none): its parent when that is an item; in the
    /// 5.6 body its nearest ancestor that is an object.
    [[nodiscard]] ox_KFNODE* WrittenParent(const ox_KFNODE* record) const;
    /// The channels an item's motion names: 9 (place, turn, scale) for an object, and for a light
    /// or a camera whose scale is not 1 at some time (it scales what it carries); else 6.
    /// A light's or camera's scale key that is no finite number is left out of the count, and the
    /// record named (the keys written leave it out).
    [[nodiscard]] int MotionChannels(ox_KFNODE* record, int kind);
    /// Writes the opening of a 6.0 envelope block of the given number of keys.
    void WriteEnvelopeHead(size_t keys);
    /// Writes a 6.0 envelope's key line: value, time, span and the first count parameters.
    void WriteKey6(float value, float time, int span, const float* params, int count);
    /// Writes an envelope's "Behaviors pre post" line from a track's repeat flags.
    void WriteBehaviours(int repeats);
    [[nodiscard]] ox_NODE_ANIMATION* NodeAnimation(const ox_KFNODE* record) const;
    /// Key index of the record's channel (kOxKfTranslation, kOxKfRotation, kOxKfScaling) as the
    /// collector gives it into *out, but for a place or scale the engine holds no key for under a
    /// parent flat along an axis as the scene stands: that one from the node's own animation.
    void CollectedKey(const ox_KFNODE* record, int channel, int index, ox_KFKEY* out) const;
    /// The repeat flags of the record's track of the kind (a track of two keys or more).
    [[nodiscard]] int RepeatFlags(const ox_KFNODE* record, int kind) const;
    /// Whether a key's time (written, seconds) is on a whole frame but not the time the 5.6 reader
    /// plays that frame at, frame / the float rate (a key at frame / 29.97 lies a float step before
    /// it).
    [[nodiscard]] bool BesideItsFrame(float time) const;
    /// The engine's repeat flags as the written times see them (before and after exchanged when
    /// the collector reverses the times).
    [[nodiscard]] int WrittenRepeats(int flags) const;
    /// true when keys written from front to back (seconds) begin and end on the whole frames lo
    /// and hi.
    [[nodiscard]] bool SpansRange(float front, float back, float lo, float hi) const;
    /// Of wanted frames the 5.6 body adds for a record, how many the file's bound still allows
    /// (whole: all of them or none); a record that gets fewer is named in the body's one warning.
    long long TakeFrames(long long wanted, const ox_KFNODE* record, bool whole = false);
    /// 1 when the engine plays the record's track of the kind through the TCB spline (a position
    /// or scale track with the spline flag and three keys or more); every other track it plays
    /// along straight lines between the keys.
    [[nodiscard]] bool Splined(const ox_KFNODE* record, int kind) const;
    /// A viewed camera's keys (ItemKeying::viewed) on whole frames, in LightWave's axes: its eye
    /// under the item it is written under, and its turn as angles (bank, pitch, heading order,
    /// LightWaveAngles' triple) that look where it looks with the up it has, bank and all; keyed at
    /// the frames of the keys of the camera, its target, the node animations above both and its
    /// roll, at the file's first and last frame, and between them where straight spans would
    /// depart from the view (KeyPoses).
    std::vector<PoseKey> ViewKeys(ox_KFNODE* record, ox_CAMERA* camera);
    /// The time a key written on the frame reads back at: in seconds the frame's own time as the
    /// file's rate gives it (6.0), as a frame number the frame over the float rate, the time the
    /// engine plays the frame at (5.6).
    [[nodiscard]] float KeyedFrameTime(long long frame) const;
    /// The 5.6 body's keys of an item folded out of a light or camera it rides on (that layout
    /// parents items to objects only), on whole frames, in LightWave's axes: its place, turn and
    /// scale under the item it is written under as the scene plays them, keyed at the frames of the
    /// keys of every node animation that places it, at the file's first and last frame, and between
    /// them where straight spans would depart from it (KeyPoses). An item whose folded pose has a
    /// shear, which no key holds, is named in the body's warning. Empty when no frame has a pose.
    std::vector<PoseKey> FoldedKeys(ox_KFNODE* record);
    /// The ways the file keys an item's motion.
    enum class Keying : uint8_t {
        kOwnKeys,       // the collector's channels
        kLookTurn,      // the collector's channels after the turn that makes a light or camera look
                        // (shine) the way its node does
        kView,          // a viewed camera: its view as the scene plays it (ViewKeys)
        kFolded,        // its pose as the scene plays it (FoldedKeys)
        kPlacements56,  // the 5.6 body: its own keys with the ancestors that layout cannot name as its
                        // parent folded in (Placements56)
    };
    /// An item's keying for the save and why, decided once for every item (DecideKeyings) and read
    /// by both bodies, the poses worked out for what rides on it and the warnings.
    struct ItemKeying {
        Keying how = Keying::kOwnKeys;  // the way tried first
        // The way of its own keys (kOwnKeys, kLookTurn or kPlacements56), written where a view or
        // pose has no key at any frame.
        Keying own = Keying::kOwnKeys;
        // Keyed from its played pose: how is kFolded, or a view with no key gives way to it.
        bool posed = false;
        ox_CAMERA* viewed = nullptr;  // how is kView: a camera that turns by a roll track and carries
                                      // nothing, keyed from its view (its offset is its eye's own)
        // Why it is posed; several may hold at once.
        // A camera or light with a look turn that its own keys cannot keep: it turns (straight lines of
        // the angles of the look turn times its turn are not the look turn times straight lines of its
        // own), no one look turn holds beside its keys, or it carries items and scales differently
        // along its axes. Its keys take +y to its aim and +z to its up as its scale bends them.
        bool looksOffItsKeys = false;
        // It turns by Euler keys of another order than the collector's angles (a turn about x under
        // a still y angle), which no straight lines of heading, pitch and bank play.
        bool turnsOffAngleLines = false;
        bool ridesOnBentLook = false;  // written under an item that looks off its keys
        // Written under a posed item: keyed against the pose written for it, so that what that
        // item's keys cannot hold (a shear) moves nothing that rides on it.
        bool ridesOnPosed = false;
        bool foldedOut56 = false;      // 5.6: folded out of a light or camera (that layout parents to objects only)
        bool unpivoted56 = false;      // 5.6: written without its pivot, a light or camera aiming at its origin
        bool shinesAtLeftOut = false;  // 5.6: a light shining at a target the file leaves out (another camera)
        bool unscaled56 = false;       // 5.6: a light that some key scales (a point light: with a pivot), played unscaled
        // The scale its look turn takes in beside its own keys (1 where they scale it alike along
        // every axis); oneLookScale false where they scale it differently at different times.
        bool oneLookScale = true;
        double lookScale[3] = {1, 1, 1};
        bool unrolled = false;  // a camera that carries items and turns by a roll track: the roll is not saved
        // What is written under it, at any depth: [below, belowEnd) in the save's item order with
        // every item before what is written under it (startPlaces_).
        size_t below = 0, belowEnd = 0;
    };
    /// Fills the keying of every listed item, those an item is written under first; the look turns
    /// (turns_) take in their items' look scales.
    void DecideKeyings();
    /// The keying decided for an item; the default (its own keys, nothing posed) for any other record.
    [[nodiscard]] const ItemKeying& KeyingOf(const ox_KFNODE* record) const;
    /// The scale a camera's or light's look turn beside its own keys takes in (1 where the keys
    /// scale it alike along every axis); false where the keys scale it differently at different
    /// times, so that no one look turn holds.
    bool ScanLookScale(const ox_KFNODE* record, double scale[3]) const;
    /// ItemKeying::looksOffItsKeys worked out from the record's keys (its viewed camera and look
    /// scale decided).
    [[nodiscard]] bool ScanLooksOffItsKeys(const ox_KFNODE* record, const ItemKeying& keying) const;
    /// ItemKeying::turnsOffAngleLines worked out from the record's rotation keys.
    [[nodiscard]] bool ScanTurnsOffAngleLines(const ox_KFNODE* record) const;
    /// ItemKeying::shinesAtLeftOut worked out.
    [[nodiscard]] bool ScanShinesAtLeftOut(const ox_KFNODE* record) const;
    /// Whether some key of the record's scale channel is not 1 along every axis.
    [[nodiscard]] bool SomeKeyScales(const ox_KFNODE* record) const;
    using FoldedPose = lwswrite::FoldedPose;
    [[nodiscard]] FoldedPose FoldedPoseAt(const ox_KFNODE* record, float time) const;
    /// A pose flat in two axes but not three (m the item's world under what it is written under)
    /// of an item without a look turn, into *pose: its one row left, the two flat axes any two
    /// square to it, scaled to nothing, which give the world exactly (a 5.6 light, which that
    /// reader plays unscaled, only where the row left is y, and unscaled). Left as it was otherwise.
    void KeepFlatPose(const ox_KFNODE* record, const ox_MATRIX& m, FoldedPose* pose) const;
    /// A pose flat in two axes (m the item's world under what it is written under, its rows all
    /// along one line) holds no turn, but a light still shines one way there, along the line, and
    /// a 6.0 camera looks along it: *pose takes a turn that looks that way and becomes valid,
    /// unscaled for a light that carries nothing; a 6.0 light that carries items, or a 6.0 camera,
    /// keeps the line (along y, or along x where it looks nowhere) and its other rows scaled to
    /// nothing. A 5.6 light that shines nowhere there takes the turn of its row left (none: no
    /// turn), unscaled, is marked nowhere and becomes valid, so that it stands where it stood.
    /// Anything else, or a 6.0 light that carries nothing and shines nowhere there, is left as it
    /// was.
    void ShineAlongFlat(const ox_KFNODE* record, const ox_MATRIX& m, FoldedPose* pose) const;
    /// A 6.0 light or camera with a look turn whose pose (m) is flat along one axis (flat) that
    /// the reader looks along: its light shines along its item's y, its camera looks along y with
    /// z up, which that scale takes to nothing, though in the scene it still looks within the plane
    /// its rows span. *pose (its place, scale and turn worked out, the look turn in) takes a turn
    /// that looks (and is up) that way, the plane's two directions scaled alike and the direction
    /// square to it to nothing, so that what rides on it is keyed against the plane the scene has.
    /// Anything else, or an item that looks nowhere there, is left as it was.
    void LookInFlatPlane(const ox_KFNODE* record, const ox_MATRIX& m, int flat, FoldedPose* pose) const;
    /// What a record's pose is taken from at a scene time: its world as the scene plays it (a
    /// light shining at a target the file leaves out turned onto it), under the world written for
    /// the item it is written under (null: none) or keyed along it where that is flat, with the
    /// reader's move by minus the pivot undone (m); the world played before that (played); and
    /// whether m came through the inverse of a whole carrier (inverted).
    struct PlayedRows {
        ox_MATRIX m;
        ox_MATRIX played;
        bool inverted = false;
    };
    [[nodiscard]] PlayedRows PlayedRowsUnder(const ox_KFNODE* record, float time, const ox_MATRIX* under) const;
    /// Moves the pose's place (*pose, its turn and scale set) by the pivot the reader takes back
    /// out through the rows it plays, a 5.6 light's unscaled: of an item with a look turn, the
    /// pivot written through them; of any other, whose pivot went in through the rows played (m),
    /// the difference between the two where differ. Nothing for an item written without its pivot.
    void PivotThroughWritten(const ox_KFNODE* record, const ox_MATRIX& m, bool differ, FoldedPose* pose) const;
    /// pose->valid where its turn and place are finite numbers, pose->lost where they are not.
    static void Settle(FoldedPose* pose);
    /// The same under the written world of the item it is written under, given (null: none).
    [[nodiscard]] FoldedPose FoldedPoseUnder(const ox_KFNODE* record, float time, const ox_MATRIX* under) const;
    /// The world matrix the reader plays for an item at a scene time: its node's, or where the
    /// item is keyed from its look, the pose those keys give under what it is written under. Each
    /// item's is worked out once a time, those above it first, and kept in rows (WorldRows: past a
    /// bound of entries the rows used longest ago go, but for the rows in use and every sixteenth
    /// level of the chain walked last) for the item asked for, its parent and every sixteenth level
    /// walked through: every keying under it reads it from there.
    [[nodiscard]] ox_MATRIX WrittenWorldAt(const ox_KFNODE* record, float time) const;
    /// WrittenWorldAt worked out, asked for on the way down to an item `below` levels under the
    /// record (0: the record itself); *depth, 1 on entry, becomes the record's depth among the
    /// items keyed from their looks where it is one.
    [[nodiscard]] ox_MATRIX WorkOutWrittenWorld(const ox_KFNODE* record, float time, size_t below, int* depth) const;
    /// The null the scene reader makes for a 5.6 aim at a pivoted item (that layout aims at an
    /// item's pivot): named "Target", under the item, placed by one key on the item's pivot alone,
    /// carrying nothing, and aimed at (aimedAt holds the records something aims at).
    [[nodiscard]] bool AimHelper(const ox_KFNODE* record, const std::unordered_set<const ox_KFNODE*>& aimedAt) const;
    /// The item the 5.6 body names as a record's target (an aim helper's item in its place), null
    /// when it names none.
    [[nodiscard]] const ox_KFNODE* Target56(const ox_KFNODE* record) const;
    /// Names the record in the 5.6 body's warning of aims it cannot keep when it aims at the
    /// origin of an item with a pivot: that layout aims at the pivot.
    void NotePivotAim(const ox_KFNODE* record, const ox_KFNODE* target);
    /// The camera's roll track when it has keys, else null.
    [[nodiscard]] ox_KEYTRACK* RollTrack(ox_NODE* camera) const;
    /// The warnings of what the body left out, one for each kind: of the cameras, and the values
    /// that are no finite number.
    void WarnLeftOut();
    /// Names the record in the warning of values that are no finite number (once).
    void NoteNonFinite(const ox_KFNODE* record);
    /// The value, or 0 with the record named when it is no finite number.
    double FiniteOr0(const ox_KFNODE* record, double value);
    /// Every key of the engine's node animation of the record holds finite numbers.
    [[nodiscard]] bool FiniteTrack(const ox_KFNODE* record) const;
    /// The object file name a record's LoadObject line names, empty when it has none.
    [[nodiscard]] const std::string* ObjectName(ox_KFNODE* record) const;
    /// What a record is written as: 1 an object (its file into *file), 2 a light, 3 a camera (both
    /// only when marked for export), else 0 a null object.
    [[nodiscard]] int ItemKind(ox_KFNODE* record, const std::string** file) const;
    /// The name an item line gives the record (ItemKind's kind picks the name of a nameless one).
    [[nodiscard]] std::string DisplayName(ox_KFNODE* record, int kind) const;
    /// A rotation key of a record in LightWave's axes: its own look turn before it, its parent's
    /// undone after it, the y/z exchange around it.
    void LightWaveRotation(const ox_KFNODE* record, const float quaternion[4], ox_MATRIX* out) const;
    /// A position key of a record in LightWave's axes (the parent's offset and look turn undone).
    void LightWavePosition(const ox_KFNODE* record, float value[3]) const;
    /// Where a light shines from or a camera (not a viewed one) looks from, in its node's own axes:
    /// the reader's lights and cameras stand at their items' origins. Zero for any other record.
    [[nodiscard]] ox_VECTOR ItemOffset(const ox_KFNODE* record) const;
    /// Moves a position key by the record's offset under the key's rotation (a quaternion) and scale.
    void AddItemOffset(const ox_KFNODE* record, const float rotation[4], const float scale[3], float value[3]) const;
    void Line(std::string_view text);
    bool Flush();

    ox_IOSTREAM* stream_;
    ox_IOSTREAM* out_ = nullptr;  // where the scene text goes when not stream_ (its staged file)
    ox_SCENE* scene_;
    ox_KFSAVE* collector_ = nullptr;
    /// What the layout's reader plays that the keyings and poses answer to, decided once a save
    /// from its version (the 5.6 layout unless 6.0).
    struct LayoutRules {
        bool body56 = true;  // one motion block of key lines an item, items parented to objects only
        // Every light played unscaled (its scale written 1): a light keyed with a scale is keyed
        // from its pose, and none shines nowhere.
        bool lightsUnscaled = true;
        // A rider of a carrier flat onto a line keyed by how far along the line it reaches (a 6.0
        // light or camera keeps the line it looks along, against which it is keyed).
        bool ridersAlongFlatCarrier = true;
        // A sheared item's rows kept at the lengths the scene plays them (what rides on it is
        // written under it; the 5.6 layout folds what rides on a light or camera out).
        bool sizesShearedRows = false;
        // A light or camera flattened onto a line or a plane still looks along it (its line or
        // plane kept, scaled to nothing across).
        bool looksAlongFlat = false;
        // A frame is sampled at the written time of a key that lies on it, not at the frame over
        // the float rate.
        bool samplesWrittenTimes = false;
    };
    [[nodiscard]] static LayoutRules RulesOf(int saveVersion);
    const LayoutRules layout_;
    int oneInstance_ = 0;
    float frameRate_ = 30.0f;
    bool reversed_ = false;         // the collector writes the times reversed
    long long framesLeft_ = 0;      // frames the 5.6 body may still add for repeats and splines
    std::vector<std::string> cut_;  // the items whose added frames the bound cut short
    std::vector<ox_KFNODE*> items_;
    std::vector<ox_KFNODE*> written_;
    ox_KFNODE* camera56_ = nullptr;
    std::unordered_map<const ox_KFNODE*, ObjectFile> files_;
    std::unordered_map<const ox_KFNODE*, int> positions_;  // 0-based in the item list
    std::unordered_map<const ox_KFNODE*, uint32_t> ids_;
    std::unordered_map<const ox_KFNODE*, ox_MATRIX> turns_;  // lights and cameras that need a turn
    std::unordered_set<const ox_KFNODE*> carriers_;          // items another item is written under
    std::unordered_map<const ox_KFNODE*, ItemKeying> keyings_;  // every listed item's, once the list is known
    // Where each item stands at the file's first frame, three numbers an item, in the order of
    // ItemKeying::below; filled where some posed item carries others (FoldedKeys measures how far
    // what it carries reaches).
    std::vector<double> startPlaces_;
    // The items of the list by the item they are written under, and that item: known once the
    // list is.
    std::unordered_map<const ox_KFNODE*, std::vector<const ox_KFNODE*>> children_;  // written under each
    std::unordered_map<const ox_KFNODE*, ox_KFNODE*> writtenParents_;
    // WrittenWorldAt's, by record at the times' bits, with the record's depth among those keyed
    // from their looks (1 for the others): kWrittenWorldsKept (about 180 bytes each) before a row
    // goes, beside the rows WorldRows keeps whatever the bound.
    struct WrittenWorld {
        ox_MATRIX world;
        int depth = 0;
    };
    static constexpr size_t kWrittenWorldsKept = size_t{1} << 15;
    mutable WorldRows<WrittenWorld> writtenWorlds_{kWrittenWorldsKept};
    /// WrittenWorldAt's world and depth, asked for on the way down to an item `below` levels under
    /// the record (0: the record itself); kept where WorldRows::KeptOnTheWay says.
    [[nodiscard]] WrittenWorld WrittenWorldOnTheWay(const ox_KFNODE* record, float time, size_t below) const;
    std::unordered_set<const ox_KFNODE*> aimHelpers_;        // aim helpers the 5.6 body writes as their items
    ScenePose pose_{nullptr, nullptr};                       // the animation, played without moving the scene
    std::vector<std::string> thinnedViews_;                  // cameras whose view the key cap thinned
    std::vector<std::string> lostRolls_;                     // cameras whose roll is no finite number at some times
    std::vector<std::string> nonFinite_;                     // items with values that are no finite number
    std::vector<std::string> sheared_;                       // items keyed from a pose that has a shear
    std::vector<std::string> pivotAims_;                     // 5.6 aims at a pivoted item's origin
    std::vector<std::string> flattened_;                     // items keyed from a pose flat in two axes
    std::vector<std::string> shineNowhere_;                  // 5.6 lights keyed where they shine nowhere
    std::vector<std::string> thinnedFolds_;                  // folded items whose keys the cap thinned
    savefile::SaveGroup objectSaves_;  // written, not yet in place
    std::string pending_;
    std::string line_;
    // The text of the last 5.6 key written, value by value, and of its span flag and parameters:
    // what repeats from key to key (a still channel beside a moving one, the same spans) is copied,
    // not worked out again.
    struct KeyText56 {
        uint64_t bits[9] = {};  // each value's bits, for the text beside it
        std::string values[9];
        bool known[9] = {};
        uint32_t spanBits[4] = {};  // the linear flag, then the parameters' bits
        std::string span;
        bool spanKnown = false;
    };
    KeyText56 keyText56_;
    bool failed_ = false;
};
