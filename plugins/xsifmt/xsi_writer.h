// The dotXSI writer: saves a scene as a dotXSI text file. The keyframe collector gathers the scene
// into a tree of model records; the writer writes the fixed leading blocks, then one model block
// per top-level record and the envelopes of the skinned meshes. Numbers are written in the "C"
// form whatever the process locale says; every line ends in CR LF.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ox_kfsave.h"
#include "ox_math.h"
#include "ox_object.h"
#include "ox_texexport.h"
#include "pose_keys.h"
#include "scene_pose.h"
#include "turn_gauge.h"

class ox_ANIMATION;
class ox_CAMERA;
class ox_ROTKEY;
class ox_NODE_ANIMATION;
class ox_IOSTREAM;
class ox_KEYTRACK;
class ox_LIGHT;
class ox_MESH;
class ox_NODE;
class ox_SCENE;
class ox_SKIN;
class MATERIAL3D;
class TPicture;
class ox_LIST;
class ox_ALLOCATOR;

/// Whether the node animation may place its node other than by its keys alone: a pivot, a matrix
/// after the keys, or a base matrix that is not the identity.
[[nodiscard]] bool MovedBeyondKeys(ox_NODE_ANIMATION* animation);

/// Saves the scene to the stream: 1 written, 0 failed (no collector, nothing collected, or the
/// stream refused a write).
int XsiExport(ox_IOSTREAM* stream, ox_SCENE* scene);

/// The names one file gives the scene's models and materials. A name is written bare in template
/// lines and quoted in references, so each is cleaned once by one rule (TXSIWriter::CleanName);
/// names that need no cleaning are reserved first, and a cleaned name that another name holds
/// already gets a number, so two names never become one.
class XsiNames {
public:
    void Clear();
    /// Keeps name for itself when it needs no cleaning; nothing otherwise.
    void Reserve(std::string_view name);
    /// The name the file gives original: itself when clean, else cleaned and numbered when taken.
    /// The same original always gets the same name.
    const std::string& Of(std::string_view original);
    /// A name the writer makes itself, numbered when taken; each call takes a new one.
    std::string Fresh(std::string candidate);

private:
    std::string Unique(std::string candidate);
    std::unordered_map<std::string, std::string> given_;
    std::unordered_set<std::string> taken_;
};

/// One output line assembled from texts and numbers in the "C" form.
class XsiLine {
public:
    XsiLine& Text(std::string_view text) {
        text_.append(text);
        return *this;
    }
    /// "%d".
    XsiLine& Int(long long value);
    /// "%.<precision>f".
    XsiLine& Fixed(double value, int precision = 6);
    /// A float in fixed notation, "%.<precision>f" when that reads back as the value, else with as
    /// many more decimals as it takes: a value saved and read again is the value saved, however
    /// often. A value that is no finite number is written as 0 and marks the line (Lost): the file
    /// holds no "nan" or "inf", which no reader takes.
    XsiLine& Float(float value, int precision = 6);
    /// count values as Float, each followed by a comma; spaced puts a blank between them.
    XsiLine& Floats(const float* values, int count, bool spaced = false);
    [[nodiscard]] const std::string& Str() const { return text_; }
    /// Whether a value given since the last Clear was no finite number (written as 0).
    [[nodiscard]] bool Lost() const { return lost_; }
    /// Empties the line, keeping its storage for the next one.
    XsiLine& Clear() {
        text_.clear();
        lost_ = false;
        return *this;
    }

private:
    std::string text_;
    bool lost_ = false;
};

/// One polygon of a written polygon list: the positions of the face's distinct corners in the
/// face and, for each, its vertex, colour and normal index and its texture index in each set.
struct XsiPolygon {
    std::vector<int32_t> corners;
    std::vector<int32_t> vertices;
    std::vector<int32_t> colours;
    std::vector<int32_t> normals;
    std::vector<std::vector<int32_t>> uvs;
};

class TXSIWriter {
public:
    /// The export options, as ReadOptions takes them from the option store.
    struct Options {
        int materials = 1;
        int normals = 1;
        int color = 1;
        int flipNormal = 0;
        int textures = 1;
        int txtMaps = 1;
        int topFrame = 1;
        int indent = 1;
        int saveAsVersion = 0;
        int textureTransformations = 1;
        int swapYZ = 0;
        int compatibleWithXsi2 = 0;
        int animEnable = 0;
        int sampleAnimation = 0;
        int sampleRate = 0;
        int rescale2d = 0;
        int maxDimension = 256;
    };

    /// The deepest indentation: 32 levels of two blanks.
    static constexpr int kMaxIndentBlanks = 64;
    /// The bytes gathered before they go to the stream.
    static constexpr size_t kFlushBytes = 1 << 16;
    /// The most samples the roll curve puts between two keys.
    static constexpr int kMaxRollSteps = 1000;
    /// The most keys a model gets in a key save where its curves are keyed anew from the scene's
    /// animation (an aimed camera or light, a pivot's arc, a spline): about 1 MB of curves.
    static constexpr size_t kMaxPoseKeys = 1 << 14;
    /// The most frames a motion that needs more keys than kMaxPoseKeys is keyed at before its
    /// curves are thinned to fit (KeyedPastTheCap); past it the keys are spread over the frames.
    static constexpr size_t kMostPoseFramesKeyed = 16 * kMaxPoseKeys;
    /// A time this close to a whole frame (in frames) is on it, at the least: the rounding of a
    /// frame's time. A key farther off keeps the frames beside it; counted on its frame, a key just
    /// after another there, with another value, would leave the frames after it unchecked.
    static constexpr double kOnFrame = 2e-5;
    /// How close a time at `at` frames is to a whole frame to be on it: kOnFrame, or what a float
    /// time that far out rounds by, where that is more.
    static double OnFrameWithin(double at) { return std::max(kOnFrame, std::fabs(at) * 0x1p-21); }
    /// The most points the shapes the writer makes for one mesh (a blend's, a chain's) are written
    /// with, about 40 MB of text: past it one frame in k is written.
    static constexpr int64_t kMaxShapePoints = int64_t{1} << 20;

    /// Reads the options (ReadOptions).
    TXSIWriter(ox_IOSTREAM* stream, ox_SCENE* scene);
    ~TXSIWriter();
    TXSIWriter(const TXSIWriter&) = delete;
    TXSIWriter& operator=(const TXSIWriter&) = delete;

    /// The whole export: 1 written, 0 failed.
    int Write();
    /// The options under the plug-in's option key; those not stored keep their defaults.
    void ReadOptions();
    [[nodiscard]] Options& GetOptions() { return options_; }

    // The line writer.
    /// One line with the current indentation (two blanks a level, at most kMaxIndentBlanks) when
    /// "Indent" is on, ended by CR LF. Nothing is written once the stream has failed.
    void WriteLine(std::string_view text);
    void WriteLine(const XsiLine& line) { WriteLine(line.Str()); }
    /// A line of an item's values: where one was no finite number (written as 0), the item is
    /// named in the warning of such values (NoteNoNumber).
    void WriteValues(const XsiLine& line, const std::string& item);
    /// A line as it stands, without indentation. Lines are gathered and go to the stream in blocks
    /// of kFlushBytes (the engine's file streams write through at once).
    void WriteRawLine(std::string_view text);
    /// Hands the gathered lines to the stream; false once a write failed.
    bool Flush();
    void BeginBlock() { ++indent_; }
    void EndBlock() {
        if (indent_ > 0)
            --indent_;
    }
    /// Writes "}" after lowering the indent level.
    void CloseBlock();
    [[nodiscard]] int IndentLevel() const { return indent_; }
    /// false once a write failed or the stream reports an error.
    [[nodiscard]] bool StreamGood();

    // Look-ups in the collector's records.
    [[nodiscard]] ox_KFNODE* FindRecordOfNode(ox_NODE* node) const;
    [[nodiscard]] ox_KFMATERIAL* FindMaterialRecord(MATERIAL3D* material) const;
    /// The one rule for names in template lines and references: every byte the reader would end
    /// a name at or read as something else becomes "_" (white space, the single-character tokens
    /// , ; < > [ ] { } and the double quote), and so does the first of a leading "//" (a comment).
    static void CleanName(std::string& text);
    /// The name the file gives a collected record (XsiNames).
    const std::string& RecordName(const ox_KFNODE* record);
    /// The name the file gives a collected material: its own name by the same rule, "MAT<i>" with
    /// its place in the collector's list (index, looked up when -1) when it has none.
    const std::string& MaterialName(const ox_KFMATERIAL* record, int index = -1);
    /// The three values as Floats.
    [[nodiscard]] static std::string FormatVector(float x, float y, float z);

    // The model hierarchy.
    /// The model block of a record and everything under it; nothing for a record that only stands
    /// as a morph target (FindShapeOnlyNodes).
    void WriteModel(ox_KFNODE* record);
    /// Finds the model records whose mesh no one sees and that only stand as morph targets of
    /// other meshes (the hidden copy of a base a LightWave morph blends from, a target dissolved
    /// away): hidden or wholly see-through, a target of another node's morph keys, holding no other
    /// record. The shapes written for the meshes that take them stand for them, so none is written
    /// as a model of its own.
    void FindShapeOnlyNodes();
    /// "SI_Transform <prefix>-<name> {" (or "<name>" without prefix) with scale, rotation in
    /// degrees and translation; a matrix holding a number that is no finite number is written as
    /// none there (its turn and scale, or an axis of its place) and told.
    void WriteTransform(const ox_MATRIX& matrix, ox_KFNODE* record, const char* prefix);
    /// Translations and angles (radians) of a matrix's decomposition that lie within the rounding of
    /// its arithmetic from zero become zero: otherwise they would change from save to save.
    static void DropRoundings(const ox_MATRIX& matrix, float translation[3], float angles[3]);
    /// The turn and scale of a matrix with one or two axes of no length (a scale of 0 there): the
    /// axes with a length keep their directions and lengths, the others get a length of 0 and
    /// directions made square to them, as near the guide's rows (a turn; null for none) as they
    /// can be, so that the scale, turn and place give the matrix back. With every axis of no
    /// length the guide's turn (or none) stands. False, outputs as they were, where a number of
    /// the matrix is none.
    [[nodiscard]] static bool FlatTurn(const ox_MATRIX& m, const ox_MATRIX* guide, ox_MATRIX* turn, double scale[3]);
    /// The inverse of a world whose axes lie in a plane or along a line (an axis of its own, or of
    /// a model it rides on, scaled to nothing), opened across them: what rides on it, taken into
    /// its frame by this and placed by the world again, stands where it stood, for it lies within
    /// them. A world of no axes at all opens to the identity.
    [[nodiscard]] static ox_MATRIX FlatWorldInverse(const ox_MATRIX& world);
    /// The same from the values as the file holds them: scale, rotation in degrees, translation;
    /// a value that is no finite number is written as none (1 for a scale, else 0) and told.
    void WriteTransformValues(const float scale[3], const float degrees[3], const float translation[3],
                              ox_KFNODE* record, const char* prefix);
    /// The matrix a reader makes of a transform's values: the scale, the turns about x, y and z
    /// (degrees as floats made radians), the place.
    [[nodiscard]] static ox_MATRIX ReadBackMatrix(const float scale[3], const float degrees[3],
                                                  const float translation[3]);
    /// The float steps either side of an angle SettleDegrees looks at.
    static constexpr int kSettleSteps = 2;
    /// Of the angles (degrees) and those up to kSettleSteps float steps beside each, the ones whose
    /// matrix as a reader makes it (ReadBackMatrix) stands nearest the matrix's turn and scale: a
    /// transform a reader made is written with the angles it was made of, so that a file saved,
    /// opened and saved again is the same file.
    static void SettleDegrees(const ox_MATRIX& matrix, const float scale[3], float degrees[3],
                              const float translation[3]);
    void WriteNull(ox_KFNODE* record, const char* name);
    void WriteLight(ox_KFNODE* record, const char* name);
    void WriteCamera(ox_KFNODE* record, const char* name);
    /// any = 1: some channel of the record has keys; any = 0: all three have.
    int IsAnimated(ox_KFNODE* record, int any);
    void WriteEnvelopes();
    /// The envelopes of one skinned mesh record: the bone count into *count; 0 (nothing written)
    /// when a bone has no record. countOnly writes nothing.
    int WriteSkinEnvelopes(ox_SKIN* skin, ox_KFNODE* meshRecord, int countOnly, int* count);
    /// The file's roll of a camera: the angle in degrees that turns the camera's up direction into
    /// the roll's reference (XsiRollReference: Y unless the line of sight is along Y) about its
    /// line of sight (all in the camera's own frame); 0 when the up direction is along the line of
    /// sight.
    [[nodiscard]] static double FileRollDegrees(const ox_VECTOR& eye, const ox_VECTOR& aim, const ox_VECTOR& upPoint);
    /// The roll to write (degrees) for the file's position and interest (as read back) and the
    /// camera's up point: of FileRollDegrees's float and those a few steps beside it, the one whose
    /// up point, as a reader makes it, stands nearest the camera's, so that a camera read from a
    /// file writes the roll it was read with.
    [[nodiscard]] static float SettledRoll(const ox_VECTOR& eye, const ox_VECTOR& aim, const ox_VECTOR& upPoint);
    /// A camera's points in its own frame as the file writes them. eye: the file's position;
    /// aim: its interest (the target node's origin as it stands, else the target point); upPoint:
    /// the point its up leads to.
    struct CameraPoints {
        ox_VECTOR eye, aim, upPoint;
    };
    /// The camera's points; where one holds a number that is no finite number (a target placed
    /// where none says at the save's time), a finite stand-in: an eye at the origin, the camera's
    /// own target point, else the point a unit ahead of its eye, and an up along the roll's
    /// reference. *lost (when given) is set where a stand-in was taken for the eye or the aim;
    /// *nowhere (when given) where the aim lay on the eye and the point a unit ahead of it was
    /// taken. targetAt (when given) is the target node's origin in the camera's own frame, taken
    /// instead of where it stands at the scene's time.
    [[nodiscard]] static CameraPoints CameraView(ox_CAMERA* camera, bool* lost = nullptr, bool* nowhere = nullptr,
                                                 const ox_VECTOR* targetAt = nullptr);
    /// The point a light shines from and the point a light with a direction aims at, in its own
    /// frame (the file's position and interest): its position, and its target node's origin as it
    /// stands (targetAt, when given), else its position plus its direction. Where one holds a
    /// number that is no finite number, a finite stand-in (the origin; the position plus its
    /// direction, else a unit down -z) and *lost set (when given); where a light with a direction
    /// stands on the target node it is aimed at, the position plus its direction and *nowhere set
    /// (when given).
    static void LightPoints(ox_LIGHT* light, ox_VECTOR* from, ox_VECTOR* interest, bool* lost = nullptr,
                            bool* nowhere = nullptr, const ox_VECTOR* targetAt = nullptr);
    /// CameraView and LightPoints as this save writes them: in a save of the animation, the target
    /// node's origin is taken in the item's own frame at the file's first frame as the scene plays
    /// it, so that the file's interest, and what the save names, do not hang on the time the scene
    /// stands at; otherwise as it stands.
    [[nodiscard]] CameraPoints WrittenCameraView(ox_CAMERA* camera, bool* lost = nullptr, bool* nowhere = nullptr);
    void WrittenLightPoints(ox_LIGHT* light, ox_VECTOR* from, ox_VECTOR* interest, bool* lost = nullptr,
                            bool* nowhere = nullptr);

    // Materials and their pictures (xsi_write_materials.cpp).
    /// Hands the pictures the used materials show to the engine's texture export, which writes or
    /// reuses files beside the output; a picture's export entry is cleared first and again when the
    /// writer ends. A picture that could not be written sets texturesFailed_.
    void ExportTextures();
    /// "SI_MaterialLibrary MATLIB-scene" with one block per collected material.
    void WriteMaterialLibrary();
    /// An "SI_Material" block, with its "SI_Texture2D" blocks when textures are on.
    void WriteSIMaterial(ox_KFMATERIAL* record, int index);
    /// The "SI_Texture2D" block of a channel; 0 when the channel names no texture (a channel whose
    /// picture did not load names its file).
    int WriteTexture2D(MATERIAL3D* material, int channel, const std::string& item);
    /// An "XSI_Material" block with its realtime shader chain.
    void WriteXSIMaterial(ox_KFMATERIAL* record, int index);
    /// The name the file gives a channel's picture: the exported copy's name relative to the output
    /// folder (full path elsewhere), else the channel's file name by the same rule (a relative one
    /// taken from the folder the scene was read from first); "" for none, and, with a warning, for
    /// a name holding a double quote.
    [[nodiscard]] std::string TextureName(MATERIAL3D* material, int channel) const;
    /// The record the texture export filled (pictures, entries).
    [[nodiscard]] const ox_TEXEXPORT& TextureRecord() const { return texExport_; }

    // Meshes.
    /// The SI_Mesh of a leaf record holding a mesh node, named after its model: 1 written, 0 when
    /// the record has no node or the node cannot be converted (nothing written, the name logged).
    int WriteMesh(ox_KFNODE* meshRecord, ox_KFNODE* model);
    /// The texture coordinate sets of the mesh the file takes (one at most for version 3.0).
    [[nodiscard]] int CountUVSets(ox_MESH* mesh) const;
    /// The face's distinct corners with their colour, normal and texture indices (exportedSets
    /// sets): 0 when fewer than three distinct vertices remain.
    int BuildPolygon(ox_MESH* mesh, int face, XsiPolygon* polygon, int exportedSets) const;

    // Animation curves.
    /// The record's curves (scaling, rotation, translation) when the scene has keys: in a key
    /// save its keys' where they play as the scene does (KeepPlayedMotion), else keyed anew.
    void WriteAnimation(ox_KFNODE* record);
    /// The curves of one channel with a base matrix and a position offset (either may be null);
    /// 0 for an unknown channel. A leaf of a model holding the same node writes none (its model
    /// writes them), and in a sampled save neither does a record whose node has no animation.
    int WriteFCurves(ox_KFNODE* record, int channel, const ox_MATRIX* base, const ox_VECTOR* offset);
    /// A model's transform and curves in a sampled save, local being its transform: a node the
    /// scene's animation moves (or that is Posed) gets its samples; one whose samples all read
    /// alike as written gets no curves and that value as its transform; one without animation
    /// keeps local.
    void WriteSampledModel(ox_KFNODE* record, const ox_MATRIX& local);
    /// No sample (SampleOfMatrix).
    static constexpr size_t kNoSample = static_cast<size_t>(-1);
    /// The first sample of the scale, rotation and translation curves (values in the order
    /// written, each channel at the same frames) whose matrix, as a reader makes it, is local;
    /// kNoSample where none is.
    [[nodiscard]] static size_t SampleOfMatrix(const std::vector<int> frames[3], const std::vector<float> values[3],
                                               const ox_MATRIX& local);
    /// The value of a record's channel at a time: its key at that time, else its keys interpolated
    /// (held before the first and after the last), else the record's own value.
    void ChannelAt(ox_KFNODE* record, int channel, float time, ox_KFKEY* out);

    /// One record's curves as the file gets them, by channel (index kOxKfTranslation - 1 and so
    /// on): the frames, rising, and three values a frame (rotations in degrees).
    struct Curves {
        std::vector<int> frames[3];
        std::vector<float> values[3];
    };
    /// Leaves out of each curve the keys its straight line passes by anyway, within a sixteenth of
    /// the bound (of a turn in radians; places relative to the extent of their own curve and
    /// scales to their size, each at least 1) and a few float steps of the values: a motion
    /// thins alike wherever the scene stands.
    static void ThinCurves(Curves* curves, double bound);
    [[nodiscard]] ox_KFSAVE* Collector() const { return collector_; }
    /// The worlds the save has worked out so far (a node animation's or a model's at a frame,
    /// each counted once when it is worked out): a measure of its work that no clock sways.
    [[nodiscard]] long long WorldEvaluations() const { return worldEvaluations_ + pose_.EvaluationsHere(); }
    /// The poses the save asked of the scene as it plays (a model at a frame, each ask counted):
    /// the sampled frames its work is held to.
    [[nodiscard]] long long PosesSampled() const { return posesSampled_; }

private:
    /// What the collector is told before it collects (options read).
    void Configure();
    void WriteFixedBlocks();
    /// The shape animation of a mesh node whose node animation has morph keys.
    void WriteShapeAnimation(ox_KFNODE* meshRecord, ox_MESH* converted);
    class MorphPlayer;
    /// The written frames a mesh's shapes are taken at, rising: its keys' (and, when a target it
    /// takes morphs itself, every frame they span), a key between frames giving way to the frames
    /// on either side; in a sampled save every sampled frame for a blend or a chain.
    std::vector<int> ShapeFrames(ox_MESH* mesh, MorphPlayer* player);
    /// The values of one channel's keys (or samples) with their frames, per axis.
    /// The collector's own angles of rotation key index into own[index % 2] (hasOwn says whether
    /// there are), so that own holds this key's and the one before.
    void OwnAngles(ox_KFNODE* record, int index, float own[2][3], bool (*hasOwn)[2]);
    /// Rotation key index of the record's node when it holds angles (about x, then y, then z as
    /// the reader makes them, or in another order) at the time the collector gives it; null
    /// otherwise (a key of quaternion form, keys the collector moved or merged).
    [[nodiscard]] const ox_ROTKEY* EulerKeyAt(const ox_KFNODE* record, int index, float time) const;
    void CurveValues(ox_KFNODE* record, int channel, const ox_MATRIX& base, const ox_VECTOR& offset, int count,
                     std::vector<int>* frames, std::vector<float>* values);
    /// The frames moments of the scene's animation are written at, rescaled and reversed as the
    /// collector's keys are, each with its place in sceneTimes, in the order of the written times
    /// (placed by PlaceFrames).
    std::vector<std::pair<int, size_t>> WrittenFrames(const std::vector<float>& sceneTimes);
    /// The frames of written times in rising order: each time's nearest frame, except that a time
    /// sharing its frame with the next, later one (a value held until just before a step) takes
    /// the frame before when no time took it.
    std::vector<int> PlaceFrames(const std::vector<float>& writtenTimes);
    /// The last frame the file covers: the scene's range, and at least the frame of its last key
    /// (the frame after a key between frames), in written time.
    int EndFrame();
    /// An aimed camera scaled to nothing along an axis whose up is flattened away keeps what its
    /// rows hold of its own turn, which need not hold its target: the file's interest rides those
    /// rows. They are given the least turn that takes where the interest falls onto the line from
    /// its place to its target (in the frame it is written in, whose inverse is written), so that
    /// it comes back looking where it looked; its rows were named lost already. Left alone (false)
    /// where something rides on it, which the rows place, where its eye is off its place (the place
    /// would move), or where the interest falls on it or it has no sight.
    bool AlongSight(const ox_KFNODE* record, ox_NODE* target, int frame, const ox_MATRIX& written,
                    const ox_VECTOR& from, const std::array<double, 3>& ahead, ox_MATRIX* local);
    /// A light whose beam has a direction (spots, beams, infinite lights).
    [[nodiscard]] static bool LightAims(const ox_LIGHT* light);
    /// The node a model record's camera, or its light with a direction, looks at; null otherwise.
    /// Such a model's curves turn it to look there, as the scene's animation plays it.
    [[nodiscard]] ox_NODE* AimTarget(const ox_KFNODE* record) const;
    /// A record whose curves come from its pose as the scene plays it, whatever its keys say: an
    /// aimed one (AimTarget), and one written under a posed model (turned_).
    [[nodiscard]] bool Posed(const ox_KFNODE* record) const;
    /// A model's transform as its SRT block gives it: its local matrix, turned as the axes are
    /// for a top-level model without keys under "SwapYZ".
    [[nodiscard]] ox_MATRIX WrittenLocal(ox_KFNODE* record);
    /// The world matrix the file gives a record at a written frame: its node's as the scene plays
    /// it (turned as the axes are under "SwapYZ"), except that posed models (turned_) play their
    /// written curves; the identity for none. Each model's once a frame (fileWorlds_).
    [[nodiscard]] ox_MATRIX FileWorldAt(ox_KFNODE* record, int frame);
    // The scene's worlds at written frames (xsi_write_worlds.cpp): pose_'s at the frames' times,
    // each node animation's worked out once a frame from its parent's and kept while it has room.
    /// The scene time a written frame stands for.
    [[nodiscard]] float FrameTime(int frame) const;
    /// The node's world matrix as the scene plays it at the frame (ScenePose::WorldAt).
    [[nodiscard]] ox_MATRIX SceneWorldAt(ox_NODE* node, int frame);
    /// The camera's view at the frame, or why it has none (ScenePose::CameraSightAt).
    ScenePose::Sight SceneSightAt(ox_CAMERA* camera, int frame, ScenePose::View* out);
    /// The turns of one node animation (TurnGauge) and whether they are bounded (no rotation key
    /// that is no number), made once.
    struct ChainGauge {
        TurnGauge turns;
        bool bounded = true;
    };
    const ChainGauge& GaugeOf(ox_NODE_ANIMATION* animation);
    /// A node animation's place in its chain: its depth (1 at the top), the top, and how many of
    /// it and those above it turn at all and turn beyond bound; made once, from the parent's.
    struct Chain {
        int depth = 0;
        ox_NODE_ANIMATION* top = nullptr;
        int turning = 0;
        int unbounded = 0;
    };
    const Chain& ChainOf(ox_NODE_ANIMATION* animation);
    /// The targets of the aimed models from the record up through the posed models (turned_), each
    /// once; made once a model, from the one above it.
    const std::vector<ox_NODE*>& TargetsFrom(const ox_KFNODE* record);
    /// The deepest node animation both chains hold (a of b's, or none).
    ox_NODE_ANIMATION* Meeting(ox_NODE_ANIMATION* a, ox_NODE_ANIMATION* b);
    /// The turn of a node animation and of those above it from frame 0 to the frame (negative
    /// before it), bounded tracks only; each chain's once a frame from its parent's.
    double ChainTurnAt(ox_NODE_ANIMATION* animation, int frame);
    /// What places an item, as pieces of chains [head, stop) each node animation in one piece, and
    /// the node animations with tracks beyond bound, measured whole.
    struct TurnPieces {
        std::vector<std::pair<ox_NODE_ANIMATION*, ox_NODE_ANIMATION*>> pieces;
        std::vector<ox_NODE_ANIMATION*> whole;
        bool any = false;  // some track turns
    };
    /// How far the pieces turn between two frames (TurnGauge::Across of them all).
    double TurnAcross(const TurnPieces& turns, int from, int to);
    /// The written frames of the keys of a node animation and of those above it (the frames
    /// beside a key between two), rising; each chain's gathered once, from its parent's.
    const std::vector<int>& ChainFrames(ox_NODE_ANIMATION* own);
    /// Whether the models a record is written under play as their nodes and the first of them
    /// with a node has no node animation (or none has a node): its file world stands still.
    [[nodiscard]] bool WrittenUnderStill(ox_KFNODE* record) const;
    /// Whether a record's parent is written as its node and its node animation (animated's parent
    /// in the chain) hands its children its whole matrix (no pivot of its own they do not share,
    /// and the record's node keeps no translation of its own): the record's file pose is then its
    /// own animation's matrix.
    [[nodiscard]] bool HandsOnItsWorld(const ox_KFNODE* record, ox_NODE_ANIMATION* animated) const;
    /// A record's pose at a written frame as the file should play it, worked out from the scene's
    /// animation (ScenePose): its world matrix (for an aimed item, its own frame turned so that it
    /// looks at its target from where it stands, with the up it has then) against the world the
    /// file gives its parent; where an aimed item stands on its target and looks nowhere, its
    /// node's own pose, as the engine shows it (the item named, blind_). Not valid where it has no
    /// up across its line of sight or a number is none.
    /// Where that pose cannot be held (a number that is none: NoteNoNumber; an axis of the model or
    /// of the model it is written under scaled to nothing: flat_; no up across its line of sight:
    /// upless_; a target off the plane or line the world it rides on is flattened into, where it
    /// keeps its node's own pose: offLook_), the model is named; so is what rides on an aimed
    /// model whose look lays it in another plane than the one it was flattened into (offPlane_).
    [[nodiscard]] std::function<PoseSample(int)> PlayedPose(ox_KFNODE* record);
    /// PlayedPose without the naming; poseFlat_, poseNoNumber_ and poseUpless_ say why a pose was
    /// not valid.
    [[nodiscard]] std::function<PoseSample(int)> PlayedPoseOf(ox_KFNODE* record);
    /// An aimed item's (or a looker's: a camera without roll keys or a looking light carried by a
    /// posed model) own frame as the file keeps it, taken once: its right, up and forward rows
    /// (aimed: whether it has them), the point it looks or shines from, a light's stand-in up, and
    /// its line of sight and up in its own frame, which a scale along its axes bends.
    struct OwnFrame {
        bool looker = false;
        bool aimed = false;
        double own[3][3] = {};
        ox_VECTOR from = {0, 0, 0};
        double upward[3] = {0, 1, 0};
        std::array<double, 3> ahead = {0, 0, -1};
        std::array<double, 3> above = {0, 1, 0};
    };
    [[nodiscard]] OwnFrame OwnFrameOf(ox_KFNODE* record, ox_NODE* target);
    /// The pose that takes the own frame's rows, bent by the local pose's scale (world), to the look
    /// rows given, from the point given (both in the frame it is written in).
    [[nodiscard]] PoseSample LookingPose(const OwnFrame& frame, ox_MATRIX world, const double rows[3][3],
                                         const ox_VECTOR& point);
    /// PlayedPoseOf of an aimed record at a frame: world its node's, written the inverse of the
    /// frame it is written in, parentWorld that frame's world (flat: scaled to nothing).
    [[nodiscard]] PoseSample AimedPose(ox_KFNODE* record, ox_NODE* target, const OwnFrame& own, int frame,
                                       const ox_MATRIX& world, const ox_MATRIX& written,
                                       const ox_MATRIX& parentWorld, bool flatParent);
    /// PlayedPoseOf of a record that is not aimed, at a frame: its world against the frame it is
    /// written in, a shear named where it rides on a posed model (a looker keeps its look).
    [[nodiscard]] PoseSample CarriedPose(ox_KFNODE* record, const OwnFrame& own, int frame, ox_MATRIX world,
                                         const ox_MATRIX& written);
    /// The pose of a matrix as the file keeps it, with poseFlat_ or poseNoNumber_ set where it is
    /// not valid.
    [[nodiscard]] PoseSample FilePose(const ox_MATRIX& m);
    /// The pose of an aimed record's node (local, in the frame it is written in) where it looks
    /// nowhere; names the record once (NoteLooksNowhere).
    [[nodiscard]] PoseSample LookingNowhere(ox_KFNODE* record, const ox_MATRIX& local);
    /// Names the record once in the warning of cameras and lights that look nowhere (blind_).
    void NoteLooksNowhere(ox_KFNODE* record);
    /// Names once (offPlane_) every model that rides on the record, however deep: an aimed camera
    /// or light scaled to nothing along an axis whose look lays it in another plane or line than
    /// the one it was flattened into (poseRidersOff_). What rides on it lies in the one it had,
    /// which its written pose no longer spans: it cannot stand where it stood.
    void NoteRidersOffPlane(ox_KFNODE* record);
    /// Names a camera record once (collapsed_) where, at a frame the file covers (or at the save's
    /// time without animation), its world takes its up onto its line of sight or onto its eye: it
    /// is scaled to nothing, or rides on what is, so that its eye, up point and what it looks at
    /// fall on one line. What the engine shows as its up there is the rounding of floats, which
    /// no file can give back. A camera whose roll keys give its up is left alone.
    void NoteCollapsedUp(ox_KFNODE* record);
    /// The frames a record keyed anew is keyed at: its keys' (the frames beside a key between two),
    /// those of what places an aimed item and its target, the file's first and last frame, and the
    /// keys of a turned model it is written under.
    [[nodiscard]] std::vector<int> KeyFrames(ox_KFNODE* record);
    /// How a record is held to its played pose: the cap, the reach of what it carries, the turns of
    /// what places it (TurnGauge), and for a rolling aimed camera its line of sight alone.
    [[nodiscard]] PoseKeying Keying(ox_KFNODE* record);
    /// The motion curves play, as keys at every frame a channel keys and at the file's first and
    /// last frame (a channel without a curve as the reader leaves it).
    [[nodiscard]] std::vector<PoseKey> FileMotion(ox_KFNODE* record, const Curves& curves);
    /// Every channel keyed at every key's frame.
    static void CurvesOf(const std::vector<PoseKey>& keys, Curves* curves);
    /// Leaves out of each curve the keys of a value that is no finite number, and names the
    /// record for the warning (NoteNoNumber) when there are any.
    void DropKeysOfNoNumber(ox_KFNODE* record, Curves* curves);
    /// Names the record (or material) in the warning of keys and values that are no finite number
    /// (lostKeys_).
    void NoteNoNumber(ox_KFNODE* record);
    void NoteNoNumber(const std::string& item);
    /// Names the record (NoteNoNumber) when a key of its node animation holds a number that is
    /// none, at whichever time it lies and whatever time the scene stands at; an aimed record also
    /// when a key of what places its target (its node animation or one above it) does, for it
    /// looks where none says at those times.
    void NoteKeysOfNoNumber(ox_KFNODE* record);
    /// Whether a key of the node animation holds a number that is none.
    [[nodiscard]] static bool HasKeyOfNoNumber(ox_NODE_ANIMATION* animation);
    /// Whether a key of the node animation or of one above it holds a number that is none; each
    /// node animation's answer made once a save (noNumberChains_).
    [[nodiscard]] bool ChainHasNoNumber(ox_NODE_ANIMATION* animation);
    /// The target node's origin in the item's own frame at the file's first frame as the scene
    /// plays it (WrittenCameraView); false outside a save of the animation.
    bool TargetInOwnFrame(ox_NODE* node, ox_NODE* target, ox_VECTOR* out);
    /// The value where it is a finite number, else none, the record named in the warning of
    /// values that are no finite number (NoteNoNumber).
    [[nodiscard]] float FiniteOr(float value, float none, ox_KFNODE* record);
    /// In a key save: the record's curves checked against its played pose (PosesFollow), and keyed
    /// anew from it (KeyPoses, at most kMaxPoseKeys, the cap named in one warning) where they
    /// would leave it; a posed record's written motion is kept in turned_.
    void KeepPlayedMotion(ox_KFNODE* record, Curves* curves);
    /// A motion the cap would thin keyed at up to kMostPoseFramesKeyed frames and then thinned
    /// (ThinCurves) into *curves, where every curve so keyed fits within kMaxPoseKeys; false (and
    /// *curves untouched) where it does not.
    /// Where a motion needs more keys than kMaxPoseKeys: every frame of the scene's range and the
    /// frames past it (of those given) spread over the keys left; empty where the range leaves no
    /// room.
    [[nodiscard]] std::vector<int> SceneFramesFirst(const std::vector<int>& frames) const;
    [[nodiscard]] bool KeyedPastTheCap(const PoseKeying& how, const std::vector<int>& frames,
                                       const std::function<PoseSample(int)>& wanted, Curves* curves);
    /// Whether a record's curves are its node's own keys, played the way the reader plays curves:
    /// a node at the top of its animation's chain under still models, placed by its keys alone,
    /// each track plain (straight lines, no repeat), every key on a whole frame and written with
    /// its own values (angles about x, y and z within a float step). Such curves need no check.
    [[nodiscard]] bool CurvesAreItsKeys(ox_KFNODE* record, const Curves& curves) const;
    /// A posed record's keys at the frames given (a sampled save): a frame without a turn holds the
    /// values beside it; empty when no frame has one.
    [[nodiscard]] std::vector<PoseKey> PosedKeys(ox_KFNODE* record, const std::vector<int>& frames);
    /// The curves of a channel as the collector's keys (or samples) give them; false, nothing set,
    /// for a channel without keys.
    bool ChannelCurve(ox_KFNODE* record, int channel, const ox_MATRIX& base, const ox_VECTOR& offset,
                      std::vector<int>* frames, std::vector<float>* values);
    /// The roll samples of a camera with keys on its roll track, the track's values themselves.
    void WriteRollCurve(ox_KFNODE* record, const char* name, ox_KEYTRACK* track);
    /// The warnings of what the save could not keep whole, one for each kind, naming the models.
    void WarnCameras();
    static bool IsModelRecord(const ox_KFNODE* record) {
        return (record->flags & (kOxKfRecordModel | kOxKfRecordGroup)) != 0;
    }
    /// A record that stands for a mesh node (not a model).
    static bool IsMeshLeaf(const ox_KFNODE* record) {
        return !IsModelRecord(record) && record->node && record->node->NodeType() == kOxNodeMesh;
    }
    /// A mesh node without points and faces: a null as the mesh formats give it.
    static bool IsEmptyMesh(ox_NODE* node);
    /// A record that stands for the node of the model record above it (the model shape's leaf).
    static bool IsLeafOfModel(const ox_KFNODE* record);
    /// The node animation a sampled save samples for the record: null when the save takes keys,
    /// for a leaf of a model, and for a record without a node or without an animation.
    [[nodiscard]] ox_NODE_ANIMATION* SampledAnimation(const ox_KFNODE* record) const;
    /// The number of samples of a sampled save (its step made at least one frame).
    long long SampleCount();
    /// Three curves of a channel (X, Y, Z) from its frames and values (three per frame).
    void WriteCurveLines(ox_KFNODE* record, int channel, const std::vector<int>& frames,
                         const std::vector<float>& values);
    /// A model block's opening line, transforms, curves and meshes; BeginBlock is left open.
    void OpenModel(ox_KFNODE* record);

    /// Reserves every collected name that needs no cleaning, before any name is written.
    void ReserveNames();

    ox_IOSTREAM* stream_;
    ox_SCENE* scene_;
    XsiNames recordNames_;
    XsiNames materialNames_;
    std::unordered_map<const ox_KFMATERIAL*, std::string> materialNameOf_;
    mutable std::unordered_set<std::string> refusedTextures_;  // texture names warned about
    ox_KFSAVE* collector_ = nullptr;
    ox_ANIMATION* animation_ = nullptr;
    ScenePose pose_{nullptr, nullptr};    // the scene's animation, played without moving the scene (kWorldKeeping)
    std::vector<std::string> thinned_;      // models whose motion the key cap thinned
    // The models written from their played pose (aimed cameras and lights, and what rides on such
    // a model, whose pose there may need a shear the file drops): the motion their curves play,
    // for what they carry.
    std::unordered_map<const ox_KFNODE*, std::vector<PoseKey>> turned_;
    std::vector<std::string> lostRolls_;    // cameras whose roll track gives no number somewhere
    std::vector<std::string> lostKeys_;     // models with keys or values that are no finite number
    std::vector<std::string> sheared_;      // models whose pose under a turned model needs a shear
    std::vector<std::string> blind_;        // aimed cameras and lights on their targets at some frames
    std::vector<std::string> flat_;         // models scaled to nothing, or under one, at some frames
    std::vector<std::string> upless_;       // aimed cameras and lights looking along their up at some frames
    std::vector<std::string> offLook_;      // aimed cameras and lights whose target lies off their flattened world
    std::vector<std::string> offPlane_;     // models riding on a flat aimed model laid in another plane
    std::vector<std::string> collapsed_;    // cameras whose world takes their up onto their sight at some frames
    std::unordered_set<std::string> lostKeysNamed_;  // lostKeys_ as a set
    bool poseFlat_ = false;                 // FilePose: the last pose had an axis of no length
    bool poseNoNumber_ = false;             // FilePose: the last pose had a number that is none
    bool poseUpless_ = false;               // PlayedPoseOf: the last pose looked along its up
    bool poseOffLook_ = false;              // PlayedPoseOf: the last pose could not look at its target
    bool poseRidersOff_ = false;            // PlayedPoseOf: the last pose spans another plane than played
    std::unordered_set<const ox_KFNODE*> shapeOnly_;  // FindShapeOnlyNodes
    // The worlds worked out (xsi_write_worlds.cpp), by node animation or record and written frame,
    // in rows (WorldRows): kMostWorlds (about 30 MB) at most besides the two rows in use; each with
    // its depth in the chain it was worked out along.
    static constexpr size_t kMostWorlds = size_t{1} << 16;
    /// What pose_ keeps: kMostWorlds hand-ons at least; none of the first three node animations of
    /// a chain, which are worked out again about as cheaply as they are looked up, and none of a
    /// node that carries nothing, whose world no other world is made of.
    static constexpr ScenePose::Keeping kWorldKeeping = {kMostWorlds, /*fromDepth=*/4, /*leaves=*/false};
    struct FileWorld {
        ox_MATRIX world;
        int depth = 0;  // among the posed models and those without a node, 1 at the top
    };
    WorldRows<FileWorld> fileWorlds_{kMostWorlds};
    std::unordered_map<const ox_NODE_ANIMATION*, std::vector<int>> chainFrames_;
    std::unordered_map<const ox_NODE_ANIMATION*, ChainGauge> gauges_;
    std::unordered_map<const ox_NODE_ANIMATION*, Chain> chains_;
    std::unordered_map<const ox_KFNODE*, std::vector<ox_NODE*>> targetsFrom_;
    std::unordered_map<const ox_NODE_ANIMATION*, bool> noNumberChains_;  // ChainHasNoNumber
    struct ChainTurn {
        double turn = 0;
        int depth = 0;  // in the chain, 1 at the top
    };
    WorldRows<ChainTurn> chainTurns_{kMostWorlds};
    long long worldEvaluations_ = 0;  // WorldEvaluations: the file worlds'
    long long posesSampled_ = 0;      // PosesSampled
    std::vector<ox_KFNODE*> fileChain_;           // FileWorldAt's walk, kept for its storage
    int endFrame_ = 0;                            // EndFrame, once endFrameKnown_
    bool endFrameKnown_ = false;
    Options options_;
    int indent_ = 0;
    bool failed_ = false;
    std::string pending_;  // lines not yet handed to the stream

    /// TextureName before the check for double quotes.
    [[nodiscard]] std::string TextureFileName(MATERIAL3D* material, int channel) const;

    // The texture export's record and what it points to; released by ReleaseTextures.
    void ReleaseTextures();
    ox_TEXEXPORT texExport_ = {};
    bool texturesFailed_ = false;  // a picture of the texture export was not written
    std::u16string texDestination_;
    std::u16string texPattern_;
    GUID texLinkTypes_[2] = {};
    std::string outputFolder_;  // the output file's folder with its separator
};
