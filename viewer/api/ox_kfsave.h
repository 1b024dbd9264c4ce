// The keyframe collector: an object a plug-in lends under the name "KFSAVE"
// (OX_API::CreateExtension). A scene writer fills in the configuration, lets it collect the scene
// into a tree of records with per-channel animation keys and a frame clock, and writes from the
// records. The collector owns every record, key and record list it hands out; they live until
// Collect runs again or the collector is destroyed. Value lists belong to the caller.
//
// Configuration (ox_KFCONFIG), set before Collect. Bits of the flag word:
//   0x2         lights get records
//   0x4         cameras get records (the dotXSI writer's axis-swap option sets this bit too; it
//               asks for nothing else here, the writer turns the axes itself)
//   0x100       one group record (flag kOxKfRecordGroup, no node, named "Scene_Root") at the top
//               holds all others
//   0x400       model shape: each collected node gets a model record (kOxKfRecordModel) holding
//               the node, its local matrix and its keys, and under it, first among its children,
//               a leaf record that holds the node with the identity matrix and no keys of its own
//               (so only the group record is a model without a leaf). Without the bit each node
//               gets one record holding all of it.
//               The dotXSI writer's word has the bit, the LightWave scene writer's does not.
//   0x2000      no keys: every channel is empty and HasAnimation answers 0 (the range and the
//               frame rate are still the animation's)
//   0x8000      with 0x4: when no camera of the scene's own gets a record, the engine's view camera
//               gets one in its place (for formats that need a camera)
//   Meshes, procedural nodes, dummies and bones always get records; sprites never do. The
//   writers' words set further bits (0x8, 0x20, 0x200, 0x1000, 0x4000, 0x40000, 0x80000,
//   0x100000, 0x200000, 0x1000000, 0x10000000, 0x20000000); they select nothing here.
// Bits of the third option word:
//   0x4         aligned channels: each channel of a record holds a key at every time at which
//               any of the record's channels has one, so key i of the three channels belongs
//               together. A value between a channel's own keys is the one the engine plays
//               there: on the TCB spline of a translation or scaling track that the engine plays
//               through it (flag 0x20000 and three keys or more; the curve of the scene's times,
//               so rescaled and reversed keys keep it), else interpolated linearly (spherically
//               for rotations); before the first and after the last it is held (repeats are the
//               writer's); a channel without keys of its own holds the record's own value (from
//               its local matrix). Records without any key stay without keys.
//   0x40        rest keys: a channel without keys gets one key at the start time holding the
//               record's own value (from its local matrix). Rest keys do not count as animation.
//   0x100       pivots folded in, for formats without pivots: a record whose node animation has a
//               pivot gets, in place of its translation keys, one at every time at which any of its
//               channels has a key, holding the translation of the node's animated matrix there
//               (the pivot turned and scaled with the node), and its pivot reads (0, 0, 0).
// Pivots: a record carries its node animation's pivot (the point of the node's own space that its
// translation places and its rotation and scaling turn about). The node's matrix then is
// T(-pivot) x scaling x rotation x T(translation); a record's own value of the translation channel
// is that of the same product without the pivot, so that the keys and the pivot together give the
// node's matrix. A format that keeps pivots writes the pivot beside the keys; its reader hands the
// pivot to the node's children, so where the node's animation does not (ox_NODE_ANIMATION flag
// 0x10 clear), each child record's translation keys are moved by the pivot. The same holds with
// the pivots folded in.
// The second option word and the three integer settings are kept for the writer; the collector
// does not read them.
//
// Records, in the order the scene's node hierarchy gives: roots and siblings in the scene's node
// order, each node's subtree after it; a node whose parent is not in the scene is a root. A node
// that gets no record (a sprite, a light without 0x2, a camera without 0x4, the engine's own view
// camera (ox_SCENE::DefaultCamera), which is no camera of the scene's, or, while a partial save
// marks the nodes it writes, a node without that mark) is left out and its children hang under its
// nearest ancestor that has a record. A record's local
// matrix is its node's matrix relative to the node of the nearest ancestor record that holds one
// (the world for top-level records and those under the group). Every record that holds a node
// carries kOxKfRecordExport.
//
// Keys, per channel (1 translation, 2 rotation, 3 scaling), come from the node animations of the
// scene's animation, in seconds. Rotation keys are absolute quaternions (x, y, z, w) in the
// engine's convention (OX_API::MatrixFromQuaternion turns them into the matrix), whatever form
// the node animation keeps them in. Since a quaternion keeps no count of turns, the engine's own
// turns between keys are kept two ways: axis-angle keys (each turning on from the one before) get,
// for a turn of half a turn or more, keys in between that cut it into turns of less than half a
// turn, at the times where the engine plays them; and Euler keys hand their own angles out beside
// the quaternion, axis-angle keys the angles of their running turn (GetRotationAngles).
// ReadOptions takes, under the writer's key:
//   "anim\rescale"        1: rescale the times
//   "anim\rescaletype"    0: the range [StartTime, EndTime] becomes "anim\setLengthTo" seconds
//                         long (a value of 0 or below changes nothing); 1: every time's distance
//                         from the start is multiplied by "anim\rescalepercent", which holds the
//                         fraction (0.5 halves the times; 0 or below changes nothing)
//   "anim\reverse"        1: each time t becomes StartTime + EndTime - t and the keys turn round
//   "anim\mergekeys"      1: a key equal to both its neighbours within 1e-6 in every component
//                         is dropped (the first and last keys stay)
// An option that is not stored leaves the times as they are. Merging runs on each channel's own
// keys before rescaling, reversing and aligning. WrittenTime and SceneTime carry a time across the
// same rescaling and reversing, either way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ox_api.h"
#include "ox_math.h"

class MATERIAL3D;
class ox_NODE;
class ox_SCENE;

/// Bits of the collector's flag word (see above).
enum : uint32_t {
    kOxKfLights = 0x2,
    kOxKfCameras = 0x4,
    kOxKfTopGroup = 0x100,
    kOxKfModelShape = 0x400,
    kOxKfNoKeys = 0x2000,
    kOxKfViewCameraWhenNone = 0x8000,
};
/// Bits of the third option word.
enum : uint32_t {
    kOxKfAlignChannels = 0x4,
    kOxKfRestKeys = 0x40,
    kOxKfFoldPivots = 0x100,
};
/// Bits of a record's flag word.
enum : uint32_t {
    kOxKfRecordExport = 0x1,  // holds a node the writer is to write
    kOxKfRecordModel = 0x2,   // a model record (model shape)
    kOxKfRecordGroup = 0x4,   // the top-level group record
};
/// Channels of KeyCount.
enum : int {
    kOxKfTranslation = 1,
    kOxKfRotation = 2,
    kOxKfScaling = 3,
};

/// The configuration a writer sets before Collect (natural layout).
struct ox_KFCONFIG {
    uint32_t flags;
    uint32_t options2;
    uint32_t options3;
    int32_t settings[3];
    ox_SCENE* scene;
};
static_assert(sizeof(void*) != 8 || (offsetof(ox_KFCONFIG, settings) == 12 && offsetof(ox_KFCONFIG, scene) == 24 &&
                                     sizeof(ox_KFCONFIG) == 32),
              "collector configuration layout");

/// A record of the collected tree (natural layout, pointer-sized slots).
struct ox_KFNODE {
    ox_KFNODE* parent;      // null at the top level
    ox_NODE* node;          // null for the group record
    ox_MATRIX matrix;       // local matrix, row vectors
    ox_KFNODE** children;   // childCount records, in the collector's order
    int32_t childCount;
    uint32_t flags;         // kOxKfRecord... bits
    const char* name;       // ANSI: the node's display name, whole
    ox_KFNODE* target;      // a light's or camera's target node's first record; null without
    intptr_t user;          // the writer's own value: 0 when made, never read or freed here
    ox_VECTOR pivot;        // the pivot of the node's animation, (0, 0, 0) without one or folded in
};
static_assert(sizeof(void*) != 8 || (offsetof(ox_KFNODE, matrix) == 16 && offsetof(ox_KFNODE, children) == 144 &&
                                     offsetof(ox_KFNODE, childCount) == 152 && offsetof(ox_KFNODE, name) == 160 &&
                                     offsetof(ox_KFNODE, target) == 168 && offsetof(ox_KFNODE, user) == 176 &&
                                     offsetof(ox_KFNODE, pivot) == 184 && sizeof(ox_KFNODE) == 200),
              "collector record layout");

/// A material the collected meshes use (natural layout).
struct ox_KFMATERIAL {
    MATERIAL3D* material;  // the value a mesh's per-face material entries hold
    const char* name;      // ANSI: the material's stored name, whole; "" when it has none
};
static_assert(sizeof(void*) != 8 || (offsetof(ox_KFMATERIAL, name) == 8 && sizeof(ox_KFMATERIAL) == 16),
              "collector material record layout");

/// One key of a channel: its time, the first three parameters of the engine key it came from
/// (zero for keys the collector made), and its value: x, y, z of a position or scale (w 0), or the
/// rotation quaternion x, y, z, w.
struct ox_KFKEY {
    float time;  // seconds
    float params[3];
    float value[4];
};
static_assert(sizeof(ox_KFKEY) == 32 && offsetof(ox_KFKEY, value) == 16);

/// A list of float values made by ox_KFSAVE::NewValueList; the caller destroys it.
class ox_KFVALUES {
public:
    virtual int GetCount() = 0;
    /// The value at index; 0 for a bad index.
    virtual float GetValue(int index) = 0;
    /// The record and kind the list was made for, as given.
    virtual ox_KFNODE* GetRecord() = 0;
    virtual int GetKind() = 0;
    virtual void Destroy() = 0;

protected:
    ~ox_KFVALUES() = default;
};

class ox_KFSAVE {
public:
    /// Reads the collector's options (above) under the writer's option key; 1, or 0 for a null key
    /// or without an engine to read from (the options stay as they were).
    virtual int ReadOptions(const GUID* key) = 0;
    /// Builds the records from the configured scene, dropping those of an earlier call; 1, or 0
    /// without a scene or memory (then no record, list or key is left).
    virtual int Collect() = 0;
    /// 1 when any channel of any record holds a key taken from the scene's animation.
    virtual int HasAnimation() = 0;
    /// The number of keys of a record's channel (kOxKfTranslation, kOxKfRotation, kOxKfScaling);
    /// 0 for another channel or a record that is not this collector's.
    virtual int KeyCount(ox_KFNODE* record, int channel) = 0;
    /// Key i of the channel: 1 with *out filled. For an index past the channel's keys *out gets its
    /// last key and the answer is 0; for a channel without keys (or a negative index) *out gets the
    /// record's own value from its local matrix at the start time and the answer is 0. A record
    /// that is not this collector's leaves *out as it was and answers 0.
    virtual int GetPositionKey(ox_KFNODE* record, int index, ox_KFKEY* out) = 0;
    virtual int GetRotationKey(ox_KFNODE* record, int index, ox_KFKEY* out) = 0;
    virtual int GetScaleKey(ox_KFNODE* record, int index, ox_KFKEY* out) = 0;
    /// Rotation key i as Euler angles that keep the turns: (x, y, z) in radians about the engine's
    /// axes, turned y first, then x, then z (the matrix Ry(y) x Rx(x) x Rz(z), row vectors: the
    /// order of a LightWave scene's bank, pitch and heading). Euler keys give their own angles;
    /// axis-angle keys (their turns cut below half a turn) the angles of the turn so far, each
    /// key's nearest the key's before. A key made between two keys (aligned channels) holds the
    /// angles the engine plays there. 1 with out[0..2] set; 0, out left as it was, for quaternion
    /// keys, a key the collector made from the local matrix, or an index past the keys.
    virtual int GetRotationAngles(ox_KFNODE* record, int index, float out[3]) = 0;
    /// round(seconds × frame rate): the rate of the scene's animation, 30 without one.
    virtual int TimeToFrame(float seconds) = 0;
    /// The animation's range in seconds (after rescaling): its start and length, or the first and
    /// last key time when it has no length; 0 and 0 without an animation.
    virtual float StartTime() = 0;
    virtual float EndTime() = 0;
    /// The frames per second TimeToFrame counts in, whole or not: the rate of the scene's
    /// animation, 30 without one.
    virtual float FrameRate() = 0;
    /// The time a moment of the scene's animation (seconds) is given after rescaling and
    /// reversing, as the collector's keys are: values the writer takes from the scene itself
    /// (camera curves, shape keys) keep step with the keys through it.
    virtual float WrittenTime(float sceneSeconds) = 0;
    /// The inverse of WrittenTime: the moment of the scene's animation a written time stands for,
    /// where the writer evaluates the scene for a written frame (samples).
    virtual float SceneTime(float writtenSeconds) = 0;
    /// A new empty value list (null without memory); the caller destroys it.
    virtual ox_KFVALUES* NewValueList(ox_KFNODE* record, int kind) = 0;
    /// Appends a value; 1, or 0 for a list that is null or without memory.
    virtual int AppendValue(ox_KFVALUES* list, float value) = 0;
    /// The top-level records in file order (the group record alone with kOxKfTopGroup).
    virtual int GetTopLevelCount() = 0;
    virtual ox_KFNODE* GetTopLevel(int index) = 0;
    /// Every record, each parent before its children.
    virtual int GetRecordCount() = 0;
    virtual ox_KFNODE* GetRecord(int index) = 0;
    /// The materials of the collected meshes and procedural nodes, in order of first use.
    virtual int GetMaterialCount() = 0;
    virtual ox_KFMATERIAL* GetMaterial(int index) = 0;
    /// Frees the collector with every record, key and list it made.
    virtual void Destroy() = 0;

    ox_KFCONFIG config = {};

protected:
    ox_KFSAVE() = default;
    ~ox_KFSAVE() = default;
    ox_KFSAVE(const ox_KFSAVE&) = delete;
    ox_KFSAVE& operator=(const ox_KFSAVE&) = delete;
};

// The configuration follows the table pointer; writers built against this header set it in place.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct ox_KfLayoutCheck {
    static_assert(sizeof(void*) != 8 || (offsetof(ox_KFSAVE, config) == 8 && sizeof(ox_KFSAVE) == 40),
                  "collector layout");
};
#pragma GCC diagnostic pop
