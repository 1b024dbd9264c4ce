// The dotXSI text reader: reads one file from the engine's stream into a scene. The header names
// the format ("xsi ", version, "txt ", float format); the body is a sequence of templates, each
// handed to its reader by name; templates of other names are skipped whole.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ox_math.h"
#include "xsi_lexer.h"
#include "xsi_string.h"

class ox_IOSTREAM;
class ox_SCENE;
class ox_NAMED;
class ox_NODE;
class ox_DUMMY;
class MATERIAL3D;
class ox_MESH;
class ox_NURBS;
class ox_ANIMATION;
class ox_NODE_ANIMATION;

/// One shader of an XSI 3.x material: its program, parameters (values kept as text) and the
/// images or shaders connected to its points.
struct XsiShaderRecord {
    TXsiString programId;
    TXsiString name;
    int outputType = 0;
    float blendFactor = 1.0f;  // set while the material's realtime shaders are converted
    std::vector<TXsiString> points;
    std::vector<TXsiString> connected;
    std::vector<TXsiString> connectionTypes;  // "IMAGE" or "SHADER"
    std::vector<TXsiString> parameterNames;
    std::vector<TXsiString> parameterValues;
};

/// An XSI 3.x material as read: the shaders connected to its ten points and its shader records.
struct XsiMaterialRecord {
    static constexpr int kPoints = 10;
    int converted = 0;
    TXsiString name;
    TXsiString points[kPoints];
    TXsiString shaderNames[kPoints];  // empty when nothing is connected to the point
    std::vector<XsiShaderRecord> shaders;  // in file order
};

class TXSIReader : public XsiLexer {
public:
    /// The deepest chain of shader connections followed; a deeper one, like a cycle, is not
    /// followed further and is warned about once.
    static constexpr int kMaxShaderDepth = 64;

    TXSIReader(ox_SCENE* scene, ox_IOSTREAM* stream);
    ~TXSIReader() override;

    /// Reads the header and every template: 1 read, 0 failed (the messages are in the engine's
    /// log and what was read stays in the scene).
    int Read();

    /// Adds text (when not null) to the engine's message log as kind; always 0.
    int Message(const char* text, int kind);
    /// Reads tokens up to "{"; those before it name node (when given; see ReadNameToBrace). 0 at
    /// the end.
    int ExpectOpenBrace(ox_NAMED* node);

    // Names, as other writers write them: quoted or bare, a bare one perhaps holding blanks. A
    // name is read whole and its quotes are taken off wherever it names or refers to something.
    /// The name the current token starts, without its quotes: a bare word goes on over the words
    /// that follow it after white space, joined by one blank. "" for a single-character token.
    std::string TakeName();
    /// The next token (comments skipped) taken as a name into out; false at the end of data.
    bool ReadName(std::string* out);
    /// Reads tokens up to "{": the words before it, joined by one blank and without their quotes,
    /// into name (when given). 1, or 0 when the data ends first.
    int ReadNameToBrace(std::string* name);
    /// After the "{" of a reference: the tokens up to "}" as one name (as ReadNameToBrace). 1, or
    /// 0 when the data ends first.
    int ReadReference(std::string* name);
    /// The angle in radians: as it stands when the file's angles are radians, else times pi/180.
    [[nodiscard]] float AngleToRadians(float angle) const;
    /// Three numbers, each followed by a separator, into rgb: 1, or 0 with a warning. One more
    /// separator like the third, the end of a colour in some files, is taken when it follows.
    int ReadColor(float* rgb);

    // The templates of the file as a whole and of the scene objects; parent may be null. made,
    // when given, receives the node the template made (null when none was made).
    int ReadFileInfo();
    int ReadScene();
    int ReadAngle();
    int ReadAmbience();
    int ReadLight(ox_NODE* parent, ox_NODE** made = nullptr);
    int ReadCamera(ox_NODE* parent, ox_NODE** made = nullptr);
    int ReadNull(ox_NODE* parent, ox_NODE** made = nullptr);
    int ReadJoint(ox_NODE* parent);
    /// An animation curve (SI_FCurve) of node; interest is the node a camera or light looks at.
    int ReadFCurve(ox_NODE* node, ox_NODE* interest);
    /// The scene's animation, made when the import takes it first.
    ox_ANIMATION* Animation();

    /// The scene's material of that name, ignoring case; null for an empty name or none found.
    [[nodiscard]] MATERIAL3D* FindMaterial(const char* name) const;

    /// The numbers that open an SI_Material (face colour and its alpha, power, specular and
    /// emissive colours, shading model, ambient colour) onto material, in the forms writers use:
    /// separators ";" or ",", a colour perhaps closed by an empty field, the face colour with or
    /// without its alpha. 1, or 0 with a warning when the data ends or fewer numbers stand there;
    /// the token after the numbers is left current.
    int ReadMaterialValues(MATERIAL3D* material);
    /// One SI_Material; the new material goes to out (when given) before its body is read.
    int ReadMaterial(MATERIAL3D** out);
    int ReadTextureFilename(MATERIAL3D* material);
    int tReadTexture(MATERIAL3D* material);
    /// An SI_MaterialLibrary and its entries.
    int ReadMList();

    /// A DirectX-style Mesh with its texture coordinates and material list, under parent.
    int ReadMesh(ox_NODE* parent);
    /// An SI_Mesh (shape, polygon and triangle lists, shape animation), under parent; read into
    /// model instead, when given and the SI_Mesh bears the model's name (JoinsModels).
    int ReadSIMesh(ox_NODE* parent, ox_MESH* model = nullptr);
    /// The mesh channel of a texture projection: 0 for an empty name, the index of a name met
    /// before (its file channel replaced), else the next index with the name appended.
    int ChannelForProjection(const char* name, int fileChannel);
    /// The mesh channel of the first projection read from file channel n; 0 when none.
    [[nodiscard]] int ChannelOfFileUV(int fileChannel) const;
    /// An SI_ShapeAnimation of mesh: morph keys holding the shapes' points.
    int ReadShapeAnimation(ox_MESH* mesh);
    /// Converts the shaders of every XSI 3.x material named exactly name, for mesh; found is the
    /// scene's material of that name when the caller looked it up already (FindMaterial).
    void ConvertXsiMaterials(ox_MESH* mesh, const char* name, MATERIAL3D* found = nullptr);
    /// An XSI 3.x shader material (XSI_Material) and its shaders; the new material goes to out
    /// (when given) as soon as it is made. The record joins the reader's list at its "}".
    int ReadXsiMaterial(MATERIAL3D** out);
    /// The XSI 3.x material records read so far, in file order.
    [[nodiscard]] const std::vector<std::unique_ptr<XsiMaterialRecord>>& XsiMaterials() const { return xsiMaterials_; }
    /// Sets the engine material of the record's name from its shaders, once: the software shader
    /// at its "surface" point, then the realtime shaders' blending, colours and texture layers.
    /// found, when given, is the scene's material of the record's name (FindMaterial).
    void ConvertRealtimeShaders(XsiMaterialRecord* record, MATERIAL3D* found = nullptr);
    /// The mesh channel of a projection name of the SI_Mesh being read; a name not met yet is
    /// added. 0 for an empty name.
    int ProjectionIndex(const char* name);

    // Lookups in one material record; shaders are addressed by their index in it.
    /// The first shader named exactly name; -1 when none is.
    [[nodiscard]] static int FindShader(const XsiMaterialRecord& record, const TXsiString& name);
    /// The colour parameters name.red, .green and .blue of shader s into rgb: 1, or 0 when one is
    /// missing, s is out of range or name is empty or longer than 11 characters.
    [[nodiscard]] static int GetColor(const XsiMaterialRecord& record, int s, float* rgb, const TXsiString& name);
    /// GetColor, when also the parameter "Enable_" + name is set to a nonzero integer.
    [[nodiscard]] static int GetEnabledColor(const XsiMaterialRecord& record, int s, float* rgb, const TXsiString& name);
    /// The image file that shader s supplies, directly or through the shaders it connects to.
    int FindImage(const XsiMaterialRecord& record, int s, TXsiString* image);
    /// Sets the colours and texture images of the software shader s on material; flags (a set
    /// of kShade* bits) names the items still to set.
    void ConvertShaderMaterial(const XsiMaterialRecord& record, int s, MATERIAL3D* material, int flags);

    enum : int {
        kShadeAmbient = 0x1,
        kShadeAmbientTexture = 0x2,
        kShadeDiffuse = 0x4,
        kShadeDiffuseTexture = 0x8,
        kShadeReflectivity = 0x10,
        kShadeReflectivityTexture = 0x20,
        kShadeBumpTexture = 0x800,
        kShadeAll = 0x83F,
    };

    // Animation and envelopes.
    /// An AnimationSet and the Animation templates in it.
    int ReadAnimationSet();
    /// One Animation: a reference to the node it animates and its SI_AnimationKey templates.
    int ReadAnimation();
    /// One SI_AnimationKey into the node animation.
    void tReadAnimationKey(ox_NODE_ANIMATION* target);
    /// An SI_EnvelopeList and its SI_Envelope templates.
    int ReadEnvelopeList();
    /// One SI_Envelope: the weights of a deforming node over the vertices of a mesh.
    int ReadEnvelope();
    /// Splits a curve name (model, parameter and axes joined by "-") into the parameter and, for
    /// each of up to three values, the component it sets (0 x, 1 y, 2 z, -1 none). A name of one
    /// "-" is taken only for "FOV" and "ROLL". false when the name does not parse.
    static bool ParseCurveName(const std::string& name, std::string* parameter, int components[3]);
    /// 0 constant, 1 hermite, 2 linear, 3 cubic; -1 for any other name.
    static int InterpolationOf(const char* name);
    /// Completes the animation the import read (keys the file left out, the base matrix of each
    /// mesh the import made); nothing while no animation was read.
    void CompleteAnimation();
    /// Fills every key the function curves made with all three of its values: an axis that no
    /// curve names keeps the node's own transform, an axis whose curve has no key at that time takes
    /// the curve's value there.
    void CompleteCurves();
    /// The curves recorded for a node animation that is being deleted are dropped with it.
    void ForgetCurves(ox_NODE_ANIMATION* animation);

    /// A Frame or SI_Model and everything nested in it, under parent (may be null); inherited is
    /// the material its NURBS surfaces take unless it sets its own. Frames nest without a limit
    /// other than the file's: the call stack does not grow with the nesting. A nested frame that
    /// fails is reported ("Frame read error") and its parent reads on.
    int ReadFrame(ox_NODE* parent, MATERIAL3D* inherited);
    /// "{", sixteen numbers row by row, "}": 1, or 0 when the data ends or the "}" is missing
    /// (out holds what was read either way).
    int ReadMatrix(ox_MATRIX* out);
    /// An XSI_SurfaceMesh under parent, through the NURBS service.
    int ReadNurbsSurface(ox_NODE* parent, MATERIAL3D* material);
    /// One SI_NurbsSurface into nurbs (null: read and dropped).
    int ReadNurbsPatch(ox_NODE* parent, ox_NURBS* nurbs);

    /// The transform of node as its template gave it, before the parent's was applied; null
    /// when none was read.
    [[nodiscard]] const ox_MATRIX* LocalTransform(const ox_NODE* node) const;

    // Files of our own exporter (compatibility modes 1 and 2) write each node of the scene as an
    // SI_Model holding the node's transform and curves, with the node itself (SI_Mesh, SI_Light,
    // SI_Camera or SI_Null, under the model's name) first in its body, and may wrap all models in
    // one group model "Scene_Root" that stands for no node. Read from such a file, a model and
    // the object it holds become one node again and the group none, so that a save and an open
    // give back the scene that was saved. Files of other origins keep a node for every model.
    /// Whether models and the objects they hold are joined: a file of our own exporter.
    [[nodiscard]] bool JoinsModels() const { return compatibility_ == 1 || compatibility_ == 2; }
    /// Whether the object's stored name is exactly name.
    [[nodiscard]] static bool IsNamed(ox_NAMED* object, const std::string& name);
    /// The object (a light, camera or null just read as the first node in the body of the model
    /// frame, named name) takes the frame's place: its parent, pivot, transform as read and
    /// animation; the frame leaves the scene when the file has been read (DropJoinedFrames), and
    /// meanwhile has no name, parent or children. Answers the node that now stands for the model:
    /// the object, or the frame when the object is not the model's own (another name, or an
    /// animation of its own).
    ox_NODE* JoinModel(ox_MESH* frame, const std::string& name, ox_NODE* object);
    /// Destroys the frames JoinModel emptied, all at once where the engine can (DestroyNodes), so
    /// that a file of many models opens in time linear in them; one by one on an engine without it.
    void DropJoinedFrames();
    /// Read before the joined frames go.
    int ReadAll();
    /// Takes the group model out of the scene when frame is one: a top-level model named
    /// "Scene_Root" that holds no object, no pivot and no transform or animation other than the
    /// identity. Its children become top-level nodes, in their places.
    void DropGroupModel(ox_MESH* frame, const std::string& name);
    /// A mesh whose read failed with the data running short before any of its faces (a file cut
    /// short) is not kept as points alone: it leaves the scene with its animation, or, when it is
    /// the model's own node (model), keeps no points. A mesh with faces stays, and so does one
    /// whose read failed for another reason.
    void DropFacelessMesh(ox_MESH* mesh, const ox_MESH* model);

    /// Once the animation is complete: SI_Scene's range kept in the scene as the file's own
    /// (kOxInfoKeptFrameRange), the played range widened to it. Merged into a scene, the file
    /// widens the played range, which drops the scene's own range; the engine keeps no merged
    /// file's range.
    void KeepSceneRange();

    // What the templates read set.
    [[nodiscard]] int Version() const { return version_; }
    [[nodiscard]] int CompatibilityMode() const { return compatibility_; }
    [[nodiscard]] float FrameRate() const { return frameRate_; }
    [[nodiscard]] int AnglesInRadians() const { return radians_; }

protected:
    void Comment(const char* text) override;
    void Report(int kind, const char* text) override;

private:
    class StreamSource : public XsiByteSource {
    public:
        explicit StreamSource(ox_IOSTREAM* stream) : stream_(stream) {}
        int Read(void* buffer, int count) override;
        int64_t Remaining() override;

    private:
        ox_IOSTREAM* stream_;
    };

    int ReadHeader();
    int ReadTemplate();
    /// Links node under parent and makes its matrix absolute (node matrix times the parent's).
    void ApplyParent(ox_NODE* node, ox_NODE* parent);
    int ReadMeshVertices(ox_MESH* mesh);
    int ReadMeshFaces(ox_MESH* mesh);
    int ReadMeshTextureCoords(ox_MESH* mesh);
    int ReadMeshMaterialList(ox_MESH* mesh);
    /// 1 when count elements of at least minBytes each can still follow in the body; a count that
    /// does not fit marks the data as running short (ShortOfData).
    [[nodiscard]] bool Fits(int64_t count, int64_t minBytes);
    /// Whether the data ended, or a count asked for more than was left, since the mark was last
    /// cleared: the template being read was cut short.
    [[nodiscard]] bool ShortOfData() const { return AtEnd() || shortOfData_; }
    int ReadLibraryMaterial(int index);
    int ReadLibraryTexture(MATERIAL3D* material);
    struct OpenFrame;
    /// Makes the frame whose keyword is the current token, reads its name up to "{" and links it
    /// under parent, then pushes it on open: 1, or 0 when no frame could be made or the data ended.
    int OpenFrameOf(ox_NODE* parent, MATERIAL3D* inherited, std::vector<OpenFrame>* open);
    /// Reads the body of the innermost open frame: 1 at its closing brace, 0 when it failed, -1
    /// when a nested frame was opened (pushed on open) and is to be read first.
    int ReadFrameBody(std::vector<OpenFrame>* open);
    int ReadGlobalMaterial(MATERIAL3D** local, MATERIAL3D** inherited);
    int ReadTransform(ox_NODE* node, ox_NODE* parent);
    int ReadFrameTransformMatrix(ox_NODE* node, ox_NODE* parent);
    struct SIMeshState;
    int ReadSIMeshBody(ox_MESH* mesh, SIMeshState* state);
    int ReadSIShape(ox_MESH* mesh, SIMeshState* state);
    int ReadSIFaceList(ox_MESH* mesh, SIMeshState* state, bool triangles);
    int ReadFCurveBody(ox_NODE* node, ox_NODE* interest, bool parsed, std::string* parameter, int components[3]);
    int ReadSIUVArray(ox_MESH* mesh, int count, int fileChannel);
    /// Reads the corner indexes of the faces of one list entry into the lists of arrayId (null
    /// lists: read and dropped); indexes outside [0, targetCount) become 0 with one warning.
    void ReadCornerIndexes(ox_MESH* mesh, const std::vector<int>& sizes, const std::vector<int>& faces,
                           int arrayId, int targetCount, const char* what);

    /// One walk along shader connections: the shaders entered, and whether a cycle or a too deep
    /// chain was warned about (shared by the walks of one conversion).
    struct ShaderWalk;
    int ReadXsiShader(XsiMaterialRecord* record);
    /// The next token taken as a name (ReadName) into out, then a separator; 0 with a warning when
    /// either is missing.
    int ReadXsiField(TXsiString* out, const char* what);
    int FindImage(const XsiMaterialRecord& record, int s, TXsiString* image, ShaderWalk* walk, int depth);
    void ConvertShaderMaterial(const XsiMaterialRecord& record, int s, MATERIAL3D* material, int flags,
                               ShaderWalk* walk, int depth);
    /// The image of the shader connected to point of shader s, through FindImage.
    int ConnectedImage(const XsiMaterialRecord& record, int s, const char* point, TXsiString* image,
                       ShaderWalk* walk);
    /// Enters shader s on walk at depth: false, with the walk's one warning, for a shader already
    /// on the path or a chain too deep; false, quietly, for a shader already searched.
    bool EnterShader(ShaderWalk* walk, int s, int depth);

    StreamSource source_;
    ox_SCENE* scene_;
    ox_IOSTREAM* stream_;
    ox_DUMMY* lastNull_ = nullptr;
    int version_ = 0;
    int targetCameras_ = 0;
    int joints_ = 0;
    float frameRate_ = 30.0f;
    int radians_ = 0;
    int compatibility_ = 0;
    int faceCount_ = 0;
    bool shortOfData_ = false;  // a count read asked for more than the body has left
    std::unordered_map<const ox_NODE*, ox_MATRIX> localTransforms_;
    // The values of each SI_Transform read, as the file gave them: scale, rotation (radians) and
    // translation, the axes no curve names play at.
    std::unordered_map<const ox_NODE*, std::array<float, 9>> transformValues_;
    /// The node's own scale, rotation (radians) and translation: its SI_Transform's values, else
    /// its transform matrix taken apart, else no scaling, turn or move.
    [[nodiscard]] std::array<float, 9> OwnValues(const ox_NODE* node) const;
    // One axis of a channel as its function curves key it: (time, value) in file order.
    struct AxisCurve {
        std::vector<std::pair<float, float>> keys;
        bool constant = false;  // held from key to key rather than blended
    };
    // The curves of each channel (0 position, 1 rotation, 2 scale) of each node animation.
    std::map<std::pair<ox_NODE_ANIMATION*, int>, std::array<AxisCurve, 3>> channelCurves_;
    // The frames whose objects took their places, to go once the file is read.
    std::vector<ox_NODE*> joinedFrames_;
    // The nodes the scene held before this import: completion leaves them as they are.
    std::unordered_set<const ox_NODE*> earlierNodes_;
    // The texture projections of the SI_Mesh being read: names and their file channels.
    std::vector<std::string> projectionNames_;
    std::vector<int> projectionChannels_;
    ox_ANIMATION* animation_ = nullptr;
    // SI_Scene's start and end as the file writes them (frames, or seconds with "SECONDS" timing).
    bool sceneRange_ = false;
    bool sceneInSeconds_ = false;
    float sceneStart_ = 0, sceneEnd_ = 0;
    // The XSI 3.x material records, owned here, and their positions by name.
    std::vector<std::unique_ptr<XsiMaterialRecord>> xsiMaterials_;
    std::unordered_map<std::string, std::vector<size_t>> xsiMaterialIndex_;
};
