// The scene document: it owns the nodes, materials and deformers of one scene, the selection, the
// document settings and the render driver that draws it. Its table of operations is the one
// plug-ins call; operations that later parts of the engine provide answer 0 or null until then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ox_api.h"
#include "ox_driver.h"
#include "ox_camera.h"
#include "ox_light.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_object.h"
#include "ox_sprite.h"
#include "windows.h"

class ox_DRIVER;
class ox_LIST;
class ox_PTRLIST;
class ox_USERDATASTORE;
class ox_MEMPOOL;
class TPicture;
class ox_STREAM;
class ox_IOSTREAM;
struct ox_TEXEXPORT;
class ox_ANIMATION;
class ox_NODE_ANIMATION;

/// The display and lighting options of a scene (natural layout; size holds sizeof).
struct ox_SCENESETTINGS {
    int32_t size;
    uint8_t depthBits, lineSmoothing, polygonSmoothing, vertexArrays, swapBits, gpuTransform, viewFlags;
    int32_t defaultRenderMode;
    uint8_t bothSides;
    int32_t lightingMode;
    uint8_t autoLightsBuilt, preferSceneLights;
    int32_t ground;
    uint8_t drawSceneBox, drawLights, vertexNormals, smoothingOff;
    float smoothingAngle;  // degrees
    uint8_t transparentInOrder, defaultMaterials, vertexMarkers, boneGlyphs, sprites, selectionBits,
        selectionBitsHigh, gridDivisions, groundTripod, textures;
    float value44;
    uint8_t meshFlag48;
    int32_t textureSide;
    uint8_t bilinear, perspectiveCorrection, depthFog, nodeAxes;
    float viewAngle1, viewAngle2;
    uint8_t keepAlpha;
    float glossiness, specularLevel, reflection, value84;
    uint8_t tileBackground;

    /// The defaults.
    void Init();
};

/// Command 8's node notice (kind 5: selection), with pointer-sized slots for the handles.
struct ox_NODENOTICE {
    int32_t kind;
    uint8_t reserved[10];
    intptr_t window;
    intptr_t scene;
    intptr_t node;
    uint8_t tail[8];
};

/// CreatePrimitive's request to the "primitive3d" extension (pointer-sized slots).
struct ox_PRIMITIVEREQUEST {
    ox_SCENE* scene;
    intptr_t kind;
    intptr_t parameter;
};

/// The "primitive3d" extension a plug-in supplies; the engine calls only Create (operation 6).
class ox_PRIMITIVEMAKER : public ox_OBJECT {
public:
    virtual int Operation4(intptr_t a) = 0;
    virtual int Operation5(intptr_t a) = 0;
    virtual int Create(ox_PRIMITIVEREQUEST* request) = 0;

protected:
    ox_PRIMITIVEMAKER() = default;
    ~ox_PRIMITIVEMAKER() = default;
};

/// Node kinds whose behaviour later parts of the engine add; the scene makes them now.
#define OX_SIMPLE_NODE(Name, Type)                                                                          \
    class Name final : public ox_NODE {                                                                     \
    public:                                                                                                 \
        static Name* Create(ox_SCENE* scene);                                                               \
        int Destroy() override;                                                                             \
                                                                                                            \
    private:                                                                                                \
        explicit Name(ox_SCENE* scene) : ox_NODE(Type, scene) {}                                            \
        ~Name() = default;                                                                                  \
    };
OX_SIMPLE_NODE(ox_DUMMY, kOxNodeDummy)
#undef OX_SIMPLE_NODE

/// Bone flags.
enum : int32_t {
    kOxBoneDeforms = 0x1,       // deforms the meshes of its target list
    kOxBoneRangeMode = 0x2,     // weights from the inner and outer radius
    kOxBoneJoinParent = 0x8,    // drawn from its parent bone's end
    kOxBoneJoinChild = 0x10,    // drawn to its first child bone's start
};

/// A bone of a skeleton: a segment in its own frame whose node matrix drives skinned meshes. Its
/// pivot matrix is its bind matrix.
class ox_BONE final : public ox_NODE {
public:
    static ox_BONE* Create(ox_SCENE* scene);
    int Destroy() override;
    void Delete(int flags) override;
    /// 103: the colour (three floats through the value / into out); others as the node's.
    int SetProperty(int id, intptr_t value) override;
    intptr_t GetProperty(int id, void* out) override;
    /// With a bind (pivot) matrix, marks every skin that uses the bone for re-evaluation.
    int OnChanged(int what) override;
    /// Tests the bone's glyph segments against the record; a hidden bone is never hit.
    int Pick(ox_PICK* pick) override;
    // The bone's own operations, after the node's in the table.
    /// The mesh when listed already, else the target list's answer to adding it; 0 without a list.
    virtual intptr_t AddTarget(ox_MESH* mesh);
    /// Adds the start and end points in world space to the box.
    void AddEndsTo(ox_BOX* box) const;
    /// The glyph's points in world space: four side points, the start, the end; 0 for a bone of
    /// no length. kGlyphSegments joins them.
    int GlyphPoints(ox_VECTOR out[6]) const;
    static const int kGlyphSegments[12][2];
    /// The drawn start at the parent bone's end (flag 0x8) and the end at the first child bone's
    /// start (flag 0x10), expressed in the bone's own space.
    void Join();
    virtual int GetTargetCount();
    virtual ox_MESH* GetTarget(int index);

    ox_VECTOR start = {0, 0, 0};
    ox_VECTOR end = {0, 0, 0};
    float falloff = 1.0f;
    float strength = 1.0f;
    float innerRadius = 0;
    float outerRadius = 0;
    int32_t boneFlags = kOxBoneDeforms;
    ox_LIST* targets = nullptr;
    ox_VECTOR colour = {};  // each component in [0, 1]

private:
    explicit ox_BONE(ox_SCENE* scene);
    ~ox_BONE() = default;
};

/// The generator a plug-in puts into a procedural node: it fills the node's mesh on demand.
class ox_GENERATOR : public ox_OBJECT {
public:
    virtual int Reserved5() { return 0; }
    virtual int Reserved6() { return 0; }
    /// 7. Fills the mesh.
    virtual int Generate(ox_MESH* mesh) = 0;
    /// 8. A plug-in command for the node.
    virtual int32_t Command(intptr_t argument, ox_NODE* node) = 0;
    /// 9. The ANSI name the node's display name is made from.
    virtual const char* GetName() = 0;

    /// The node the generator works for; the node stores itself here before each Generate.
    ox_NODE* node = nullptr;

protected:
    ox_GENERATOR() = default;
    ~ox_GENERATOR() = default;
};

/// A node whose mesh its generator makes when bounds, drawing or conversion need it. The mesh sits
/// in the scene's mesh list (node flag 0x4) and follows the node's placement.
class ox_PROCEDURAL final : public ox_NODE {
public:
    static ox_PROCEDURAL* Create(ox_SCENE* scene);
    int Destroy() override;
    void Delete(int flags) override;
    /// 104: 1 (the node has a generated mesh to show).
    intptr_t GetProperty(int id, void* out) override;
    int OnChanged(int what) override;
    /// 0x20000 or 0x200 generate the mesh when there is none; 0 without a generator.
    int Update(int flags) override;
    int Invalidate(int flags) override;
    /// 0x20000 drops the generated mesh; returns 1.
    int ClearValid(int flags) override;
    int GetDrawFlags(int mode, int flags) override;
    int Pick(ox_PICK* pick) override;
    int Convert(ox_CONVERT* request) override;
    int ReleaseConversion(ox_CONVERT* request) override;
    /// The generator's Command for this node; 0 without a generator.
    int GeneratorCommand(intptr_t argument);

    ox_MESH* mesh = nullptr;            // generated, null until needed
    ox_GENERATOR* generator = nullptr;  // a counted reference, released with the node
    MATERIAL3D* material = nullptr;     // given to the generated mesh when set

private:
    explicit ox_PROCEDURAL(ox_SCENE* scene) : ox_NODE(kOxNodeProcedural, scene) {}
    ~ox_PROCEDURAL() = default;
    void DropMesh();
};

/// The destroy of node kinds the scene lists only among all nodes: detached (event 257), then
/// deleted; 0 when the node may not be destroyed now.
int OxDestroySceneNode(ox_NODE* node);

/// Called for each node EnumNodes offers; 0 stops the walk.
using OxEnumNodesFn = int (*)(ox_NODE* node, void* user);
/// The host's callback: (scene, query, a, b, out) -> non-zero when answered.
/// Called after each drawn frame with (scene, 2).
using OxFrameCallbackFn = void (*)(ox_SCENE* scene, int what);
using OxHostCallbackFn = int (*)(ox_SCENE* scene, int query, intptr_t a, intptr_t b, float* out);

/// EnumNodes masks.
enum : int {
    kOxEnumMeshes = 0x1,
    kOxEnumLights = 0x2,
    kOxEnumCameras = 0x4,
    kOxEnumDummies = 0x8,
    kOxEnumBones = 0x10,
    kOxEnumRecursive = 0x100,
    kOxEnumParentFirst = 0x200,
};

/// Scene flags.
enum : uint32_t {
    kOxSceneDefaultMaterials = 0x1,
    kOxSceneTexturesLoaded = 0x2,
    kOxSceneMaterialsChanged = 0x4,
    kOxSceneViewportSize = 0x8,
    kOxSceneFloatCoordinates = 0x10,
    kOxSceneSilent = 0x20,
    kOxSceneLive = 0x40,
    kOxSceneHeadlight = 0x80,
    kOxSceneProjectionValid = 0x100,
    kOxSceneViewBoundsValid = 0x200,
    kOxSceneViewBoundsStale = 0x400,
    kOxSceneDriverTransforms = 0x800,
    kOxSceneHasTransparent = 0x4000,   // some mesh has transparent render triangles
    kOxSceneTexturesEnabled = 0x8000,
    kOxSceneTexturesApplied = 0x10000,
    kOxSceneRedrawPending = 0x400000,
    kOxSceneLoadMarked = 0x20000,      // load flags 0x02 / 0x08, or a save with save flag 0x4
    kOxSceneNoExportDialog = 0x80000,
    kOxSceneSaveProtected = 0x100000,  // 3D writers refuse the scene
    kOxSceneMerging = 0x200000,        // a file is being merged in: guarded information ids refuse
    kOxSceneLoadOption20 = 0x2000000,  // loaded with load flag 0x20
    kOxSceneDoubleSprites = 0x4000000, // sprites at twice their pixel size (a frame drawn for an image)
    kOxScenePicturesAsked = 0x10000000,
};

/// Flags of OpenFile and LoadFromStream.
enum : int {
    kOxOpenGroupMask = 0x3,     // 0 none, 1 under the first new node, 2 under a group when several, 3 always
    kOxOpenSetAside = 0x8,      // the loader sees only the default material
    kOxOpenNewDefault = 0x10,   // with 0x8: a new default material for the load
    kOxOpenNoFinish = 0x20,     // no commit and no end events
};

/// Flags of SaveFile.
enum : int {
    kOxSaveModeMask = 0x3,      // 0 all, 1 visible, 2 selection with descendants, 3 node flag 0x100
    kOxSaveMarkScene = 0x4,     // scene flag 0x20000 while writing
    kOxSaveNoDialog = 0x8,      // scene flag 0x80000 while writing
};

/// Flags of FlipCoordinateSystem.
enum : int {
    kOxFlipMatrices = 0x1,
    kOxFlipVertices = 0x2,
    kOxFlipTexCoordV = 0x4,
    kOxFlipAnimation = 0x8,
    kOxFlipFaces = 0x10,
    kOxFlipNormals = 0x20,
};

/// One linked file of the scene, in the scene's chain (texts in the scene's pool).
struct ox_LINKEDFILE {
    const char16_t* path;  // may be null
    const char16_t* name;
    const char16_t* typeText;
    int32_t value;
    int32_t repeats;       // further AddLink calls for the same name and path
    ox_LINKEDFILE* next;
};

struct ox_FILETYPE;

/// The file a scene was loaded from, as loading through a file type records it (the format name,
/// identifier, icon index and context have accessors of their own).
struct ox_SCENEFILE {
    std::u16string fileName;
    const ox_FILETYPE* type = nullptr;         // the type the scene was loaded through; null for a new scene
    const ox_FILETYPE* loadingType = nullptr;  // the type of the latest load into the scene
    int64_t fileSize = 0;
    /// Every type whose reader ran on the scene (its load and later merges), each once. Kept by
    /// identifier: a type's record goes with its plug-in, the scene may outlive both.
    std::vector<GUID> loadedThrough;
};

/// What ZoomExtents fits (natural layout).
struct ox_ZOOMREQUEST {
    int32_t flags;       // 0x1 visible, 0x2 hidden, 0x4 origins of cameras, dummies and lights, 0x8 the
                         // view angles, 0x10 the node's subtree, 0x20 also the scene box, 0x40 keep the
                         // reference camera, bits 8-10 a view preset 1-6
    ox_NODE* node;       // null: every node
    float fill;          // the bounds grow by 1 / fill
};

/// Units of the buffer FormatKilobytes writes.
constexpr int kOxKilobytesChars = 32;
/// The byte count in kilobytes (rounded up), in groups of three digits, followed by " KB".
char16_t* FormatKilobytes(int64_t bytes, char16_t* buffer);

/// GetInfo id answering 1 where the scene's table has DestroyNodes.
constexpr int kOxInfoDestroyNodes = 40;
/// SetInfo / GetInfo id of the frame range a scene file names for itself beside the range its
/// animation plays (which may be wider: keys outside the file's range still play). The value is
/// two floats, first and last, in seconds of the scene's animation. SetInfo stores a copy in the
/// scene's animation (0 without one, for a value that is not two finite numbers, and while a file
/// is merged in: the merged file's range is not the scene's); a null value drops it. GetInfo copies
/// the kept range into out and answers 1, or answers 0 when none is kept, as an engine without the
/// id does. The range is dropped whenever the played range is set after it (ox_ANIMATION::SetStart,
/// SetLength, or a build that takes the range from the keys, as a merged file's reader does).
constexpr int kOxInfoKeptFrameRange = 41;

class ox_SCENE final : public ox_OBJECT {
public:
    /// A new empty scene holding its default material, count 1; null without memory.
    static ox_SCENE* Create();

    // 1-4.
    int Destroy() override;
    // 5-9. Factories: the node is in its lists; null (and in no list) without memory.
    virtual ox_MESH* CreateMesh();
    virtual MATERIAL3D* CreateMaterial();
    virtual ox_LIGHT* CreateLight();
    virtual ox_CAMERA* CreateCamera();
    virtual ox_DUMMY* CreateDummy();
    virtual ox_CAMERA* GetActiveCamera();
    /// 11. bytes from the scene's pool, alive as long as the scene; null for 0.
    virtual void* AllocFromPool(size_t bytes);
    /// 12, 13. Numbered information, among them: 1 the file name and 35 the format name (ANSI
    /// texts of at most 260 characters; Get copies them into 260 bytes and answers the length),
    /// 5 the ground position, 6 the view angles, 7 the ambient colour, 12 a comment line added,
    /// kOxInfoKeptFrameRange the file's own frame range.
    /// While a file is merged in, ids 1, 3, 5, 6, 11, 25, 35 and 41 store nothing.
    virtual int SetInfo(int id, intptr_t value);
    virtual intptr_t GetInfo(int id, void* out);
    /// 14. 1 viewport size, 2 redraw, 4 view changed, 8 redraw the window (deferred while an
    /// update is open), 0x10 every material's OnChanged(0), 0x20 every mesh's OnChanged(390).
    virtual int Invalidate(int flags);
    virtual int CreatePrimitive(int kind, intptr_t parameter);
    virtual int RemoveUnusedMaterials();
    virtual int MergeDuplicateMaterials();
    /// Records a file the document refers to: the name shown (null: the path's last part), the
    /// path (may be null), the kind (1-7 the named kinds, or above 0x10000 a pointer to the kind's
    /// own text) and a value. The same name and path again counts up instead: 1, then 2, 3, ...
    virtual int AddLink(const char16_t* name, const char16_t* path, intptr_t type, intptr_t value);
    virtual int GetBounds(ox_BOX* out, int flags);
    /// 21. The identity, or with flag 0x1 the move of the bounds' centre to the origin and the
    /// scale to size / largest extent; 0 without bounds.
    virtual int GetFitMatrix(ox_MATRIX* out, float size, int flags);
    /// 22. An ox_LIST of the distinct materials the meshes use, in order of first use; null for none.
    virtual void* GetUsedMaterials(int flags);
    /// 23. An ox_LIST of the distinct pictures of the channels in mask (0: 0xFFFF) of the listed
    /// materials (null: all); null for none.
    virtual void* GetUsedTextures(void* materials, int mask);
    /// 24. Writes or links the record's pictures and builds its entry chain; 0 for a null record or
    /// one without pictures, -1 when a picture could not be written (the export stops there; the
    /// reason and the pictures written before it are in the message log, and the caller does not
    /// save the file that would refer to them), else 1.
    virtual int ExportTextures(ox_TEXEXPORT* record);
    /// 25. Reads the texture options stored under the key into the record, exports, and prefixes the
    /// entry names; the export's result (-1: a picture not written), 0 when the options switch the
    /// export off. flags: 0x2 keep
    /// the rescale options out, 0x4 the link options, 0x8 the copy folder, 0x10 the prefix.
    virtual int ReadTextureExportOptions(ox_TEXEXPORT* record, ox_IOSTREAM* stream, const GUID* key, int flags);
    virtual void* GetAnimation(int create);
    virtual ox_NODE* Pick(void* pick);
    virtual ox_NODE* OpenFile(const char16_t* path, int flags, const void* typeId);
    /// 28-30. Blobs by (owner, id); a shorter blob replaces a longer one whole.
    virtual int SetUserData(uintptr_t owner, uint32_t id, const void* data, uint32_t size);
    virtual uint32_t GetUserData(uintptr_t owner, uint32_t id, void* buffer, uint32_t size);
    virtual int RemoveUserData(uintptr_t owner);
    virtual int RenderToImage(void* request);
    /// 32. Offers the nodes of mask below parent (null: the roots) to callback: below a committed
    /// parent its child chain, then the nodes added since the commit that name it. The callback may
    /// destroy nodes, the one offered among them: the walk reads nothing freed, a destroyed node's
    /// children are offered under its parent, and no node is offered twice.
    virtual int EnumNodes(ox_NODE* parent, int mask, OxEnumNodesFn callback, void* user);
    virtual int SelectNode(ox_NODE* node, int select, int keep);
    virtual ox_NODE* GetSelectedNode();
    virtual int SetViewColor(int index, COLORREF colour);
    virtual COLORREF GetViewColor(int index);
    virtual int SaveFile(const char16_t* path, const void* typeId, int flags);
    /// 39. Moves the active camera (1-13, below); 0 for other commands and 11, else 1 after
    /// sending command 264.
    virtual int CameraCommand(int command, float amount, float value);
    /// 40. Fits the active camera to the nodes the request selects (null: the default view); 0
    /// when the selection has no bounds or the request is not sound.
    virtual int ZoomExtents(const struct ox_ZOOMREQUEST* request);
    virtual int ProjectLine(const ox_VECTOR* a, const ox_VECTOR* b, POINT* out);
    virtual int ProjectPolygon(const ox_VECTOR* points, int count, POINT* out);
    /// 44. Takes new materials and nodes in; the summary text, or the answer of invalidating the
    /// view window's parent.
    virtual intptr_t Commit(int flags);
    virtual int FormatTime(double time, char* buffer, int size);
    virtual int ParseTime(const char* text, double* time);
    virtual int FormatTimeW(double time, char16_t* buffer, int size);
    virtual int ParseTimeW(const char16_t* text, double* time);
    /// 47, 48. The update bracket: redraws asked meanwhile happen at the final EndUpdate.
    virtual ox_SCENE* BeginUpdate();
    virtual int EndUpdate();
    virtual int WorldToView(const ox_VECTOR* in, ox_VECTOR* out, int count);
    virtual int ViewToWorld(const ox_VECTOR* in, ox_VECTOR* out, int count);
    virtual int CollectTextureLinks();
    virtual int ReloadTextures(int flags);
    virtual int SetProgress(float fraction);
    virtual int ApiNotify27(intptr_t a, intptr_t b);
    virtual int ApiNotify28(intptr_t a, intptr_t b);
    virtual int FlipCoordinateSystem(int flags);
    virtual ox_BONE* CreateBone();
    virtual int UpdateMeshes();
    virtual ox_OBJECT* GetSkin(ox_MESH* mesh);
    /// AddLink with ANSI texts (a kind given as text is ANSI too), each cut to 260 characters.
    virtual int AddLinkA(const char* name, const char* path, intptr_t type, intptr_t value);
    virtual int SaveFileA(const char* path, const void* typeId, int flags);
    virtual ox_NODE* OpenFileA(const char* path, int flags, const void* typeId);
    virtual int RefreshPictures(int flags);
    virtual int UnloadPictures(int flags);
    virtual int RedrawHook(intptr_t a, intptr_t b);
    /// 74, 75. The picture of a texture file, shared with every channel that names it (a new
    /// reference); null when it is not found.
    virtual TPicture* LoadPicture(MATERIAL3D* material, const char16_t* name);
    virtual TPicture* LoadPictureA(MATERIAL3D* material, const char* name);
    virtual int ReleasePicture(TPicture* picture);
    virtual ox_SPRITE* CreateSprite();
    virtual int SetDefaultCamera(ox_CAMERA* camera);
    virtual int SelectAll(int ignored);
    virtual int SetLightingMode(int mode);
    virtual int BuildMergedMesh(ox_MESH* target, void* meshes, int flags);
    virtual int SetBackgroundPicture(TPicture* picture);
    virtual ox_DRIVER* GetDriver();
    virtual int SetLightMultiplier(float multiplier);
    virtual float GetLightMultiplier();
    virtual int SetPickCallback(intptr_t callback, void* user);
    virtual int InvertSelection();
    virtual ox_OBJECT* GetUndoManager();
    virtual ox_PROCEDURAL* CreateProcedural();
    /// 95-102. The plug-in option store of OX_API under the key's section; answers unchanged.
    virtual int GetOptionInt(const GUID* key, const char* name, int fallback);
    virtual int SetOptionInt(const GUID* key, const char* name, int value);
    virtual int GetOptionStringA(const GUID* key, const char* name, char* buffer, int size);
    virtual int SetOptionStringA(const GUID* key, const char* name, const char* value);
    virtual float GetOptionFloat(const GUID* key, const char* name, float fallback);
    virtual int SetOptionFloat(const GUID* key, const char* name, float value);
    virtual int GetOptionString(const GUID* key, const char* name, char16_t* buffer, int size);
    virtual int SetOptionString(const GUID* key, const char* name, const char16_t* value);
    virtual int DrawPolyline(const ox_VECTOR* points, int count, COLORREF colour);
    virtual int DrawVertexMarkers(const ox_VECTOR* points, int count, COLORREF colour);
    virtual int DrawGlyph(int glyph, const ox_MATRIX* placement, COLORREF colour);
    virtual int LoadPictures(int flags);
    virtual int WorldToScreen(const ox_VECTOR* in, POINT* out, int count);
    virtual int ViewToScreen(const ox_VECTOR* in, POINT* out, int count);
    virtual int DrawTriangle(const ox_VECTOR* points, const COLORREF* colours, int flags);
    /// Appended after the table plug-ins were first built against: a plug-in calls it only where
    /// GetInfo(kOxInfoDestroyNodes) answers 1 (an engine without it answers 0 there). Destroys the
    /// nodes as each one's own Destroy would (null and repeated entries are passed over), detaching
    /// them all at once (DetachNodes), so that many nodes go in time linear in the scene. The
    /// number destroyed.
    virtual int DestroyNodes(ox_NODE* const* nodes, int count);

    // Engine side (Part of the scene's own interface, not of the table).
    /// Takes a node out: command 257, host query 17, selection, parent's child chain, node list.
    /// The node list's removal result (negative when the node was not there).
    int DetachNode(ox_NODE* node);
    /// DetachNode, then the mesh leaves the mesh list and is deleted. 1 when it was listed.
    int DeleteMesh(ox_MESH* mesh);
    /// Takes the nodes out as DetachNode would take each in turn (each gets command 257 and host
    /// query 17 in order), in passes over the scene that cost its size once, not once per node.
    /// Nodes listed twice or null are taken once; the number that were in the node list.
    int DetachNodes(ox_NODE* const* nodes, int count);
    /// Adds the nodes to the selection as SelectNode(node, 1, 1) would add each in turn, in one pass
    /// over the scene: command 8 for each that was not selected, in node-list order; then, when any
    /// was added, the selection list rebuilt in node-list order, Invalidate(10) and one command 260.
    /// The last of them the scene holds becomes the first selected node; nodes it does not hold,
    /// null and repeated entries are passed over. The number newly selected.
    int AddToSelection(ox_NODE* const* nodes, int count);
    /// Counts a node going into or out of the node list.
    void NoteNodeListEdit() { ++nodeListEdits_; }
    [[nodiscard]] uint64_t NodeListEdits() const { return nodeListEdits_; }
    /// Whether nodes came since the last Commit that it has not taken in: while not, every listed
    /// node is committed (a plug-in's SetCommitted aside). A removal alone leaves the answer as it was.
    [[nodiscard]] bool NodesSinceCommit() const { return !lateNodes_.empty(); }
    /// Those nodes, in the order they came (a node that leaves the scene leaves this list too; one
    /// set aside while a file is merged stays in it).
    [[nodiscard]] const std::vector<ox_NODE*>& NodesAddedSinceCommit() const { return lateNodes_; }
    /// The links of the nodes the scene made, kept by the nodes' setters (see ox_NODELINKS).
    [[nodiscard]] ox_NODELINKS& NodeLinks() { return nodeLinks_; }
    /// Sends command 256 for a change of a node (or material) of this scene.
    void NotifyChange(ox_NAMED* object, uint32_t bits);
    /// Invalidate for a view change (bit 2: 42, else 10; bit 8 adds 4 and sends command 264).
    int NotifyChanged(int change);
    /// The change bits a moved node causes (1 meshes and dummies, 2 lights, 4 cameras, 8 the
    /// active camera, 0x20 skins), after re-aiming the lights and cameras that target it.
    int OnNodeMoved(ox_NODE* node);
    /// The skin deformer of the mesh in the deformer list; null when none.
    [[nodiscard]] class ox_SKIN* FindSkinOf(const ox_MESH* mesh) const;
    /// Every skin deformer deforms its mesh when one of its bones moved.
    void UpdateDeformers();
    /// Gives the scene its own copies of the settings and view colours (freed with the scene);
    /// 0 without memory. Changes then stay in this scene.
    int MakePrivateSettings();
    // Lighting.
    /// Rebuilds the automatic light set for mode (0 or below: the scene's own lights).
    int SetupLights(int mode);
    /// The lights that light the view: null when lighting is off or the list in force is empty.
    ox_PTRLIST* GetActiveLights();
    /// A directional light of the automatic set; null without a set or memory.
    ox_LIGHT* AddDirectionalLight(float x, float y, float z, float r, float g, float b);
    /// Refreshes lighting and texture states of the nodes and materials before a frame.
    void UpdateLightingStates();
    /// Moves the headlight to the active camera's eye.
    void FollowHeadlight();
    int SetTexturesEnabled(int on);
    /// Bounds the automatic lights and glyphs are sized from.
    [[nodiscard]] const ox_BOX& ViewBox() const { return viewBox_; }
    void SetViewBox(const ox_BOX& box) { viewBox_ = box; }
    [[nodiscard]] int ViewDirty() const { return viewDirty_; }

    // The view.
    /// Stores the viewport size (nothing when unchanged and not forced); 1 when stored.
    int SetViewportSize(int width, int height, int force);
    [[nodiscard]] int ViewportWidth() const { return viewportWidth_; }
    [[nodiscard]] int ViewportHeight() const { return viewportHeight_; }
    void SetupProjection();
    /// Recomputes stale view bounds and an invalid projection.
    void EnsureProjection();
    /// A world point to screen pixels and depth; (0, 0, 0) and 0 for a point in the eye's plane.
    int WorldToScreenPoint(const ox_VECTOR& in, ox_VECTOR* out);
    [[nodiscard]] ox_VECTOR ScreenRecordToPoint(const ox_SCREENPOINT& record) const;
    /// World points as the driver takes them: unchanged when it transforms vertices itself, else
    /// in view space with clip codes.
    void ToDriverSpace(const ox_VECTOR* points, ox_CLIPVERTEX* out, int count);
    int DrawLine(const ox_VECTOR& a, const ox_VECTOR& b, COLORREF colour);
    int DrawProjectedLine(ox_CLIPVERTEX a, ox_CLIPVERTEX b, COLORREF colour);
    /// mode 1 opaque in colour, 3 translucent in colour; 0 takes each record's r, g, b.
    int DrawPolygon(const ox_CLIPVERTEX* records, int count, COLORREF colour, int mode);
    /// The box (under placement when given): its edges, or its faces filled translucent.
    int DrawBox(const ox_BOX& box, const ox_MATRIX* placement, COLORREF colour, bool filled);
    /// Draws one frame through the driver and presents it into dc; flag 0x1 draws even inside an
    /// update. The driver's unlock answer, or the fill's without a driver.
    int RenderFrame(HDC dc, const RECT* rect, int flags);
    void SyncDriverCaps();
    int DriverHasCap7();
    /// Fills the rectangle with the button-face colour.
    static int FillBackground(HDC dc, const RECT* rect);
    void SetFrameCallback(OxFrameCallbackFn callback) { frameCallback_ = callback; }
    [[nodiscard]] double FramesPerSecond() const { return framesPerSecond_; }
    [[nodiscard]] const ox_BOX& DrawnBox(int i) const { return drawnBoxes_[i]; }
    void SetSceneBox(const ox_BOX& box) { sceneBox_ = box; }

    // Overlays (drawn by a frame; callable on their own between the driver's frame stages).
    /// S: the largest extent of the scene box.
    [[nodiscard]] float SceneSize() const;
    /// Three axes of length from the matrix's origin, lettered; the length is kept whatever the
    /// matrix's scale. With cube, a small cube at the origin.
    int DrawAxisTripod(const ox_MATRIX& matrix, float length, int cube);
    /// The tripod at the near corner of the ground; 0 for a ground position without ground.
    int DrawFloorTripod();
    /// The ground grid's points, row by row (*perSide per row); none for positions 2 and 3.
    [[nodiscard]] std::vector<ox_VECTOR> GroundPoints(int* perSide) const;
    /// The ground in the settings' drawing (1 lines, 2 checkerboard, 3 translucent checkerboard).
    int DrawGround();
    /// The box of a node (null: the view box): 0x2 edges, 0x1 filled faces, 0x4 the mesh children
    /// (0x8 dimmed), 0x10 corner brackets.
    int DrawBox(ox_NODE* node, COLORREF colour, int flags);
    /// The first and last fifth of each edge of the node's bounds.
    int DrawCornerBox(ox_NODE* node, COLORREF colour);
    void DrawNodeAxes(ox_NODE* node);
    /// Vertex normals (settings byte 28); the number of lines.
    int DrawNormals(ox_MESH* mesh);
    /// The two tangents at each corner of every triangle with tangent data; the triangles drawn.
    int DrawTangents(ox_MESH* mesh);
    /// The mesh's vertices in its skin's weight colours (by bone, or all bones for null).
    int DrawSkinMarkers(ox_MESH* mesh, ox_NODE* bone);
    int DrawSkinWeights(ox_MESH* mesh);
    int DrawBone(ox_BONE* bone, COLORREF colour);
    /// Capsules at the inner and the outer radius; the number drawn.
    int DrawBoneLimits(ox_BONE* bone, COLORREF inner, COLORREF outer);
    /// 101 samples of the node's animated place over the scene's length; 0 for length 0.
    int DrawMotionPath(ox_NODE* node, ox_NODE_ANIMATION* track);
    /// Markers and lines of the sprite, then its label quad through the driver.
    int DrawSprite(ox_SPRITE* sprite);
    /// The point glyph, three pixels wide.
    void DrawPointGlyph(const ox_VECTOR& at);

    // Screen-space hit tests on points (pixels, depth): 1 and the nearest depth lowered on a
    // nearer hit. Cull rejects polygons facing away.
    int PickPolygon(const ox_VECTOR* points, int count, float x, float y, float* nearest, bool cull) const;
    int PickSegment(const ox_VECTOR& a, const ox_VECTOR& b, float x, float y, float* nearest) const;
    /// View-space records to screen points, clipped against the view when any is outside; the count.
    int ScreenPolygon(const ox_CLIPVERTEX* records, int count, std::vector<ox_VECTOR>* out);
    [[nodiscard]] ox_VECTOR ViewToPixels(const ox_VECTOR& view) const;

    // Files (opening, merging, saving and committing).
    /// Loads the stream into this scene through the type (null: detected); the first new node, or
    /// the group the flags ask for; null when the load added no node.
    ox_NODE* LoadFromStream(ox_STREAM* stream, int flags, void* type);
    /// Where each entry of the node list stands: its node's first place and its parent's (Commit's).
    struct NodePlaces;
    /// Fills places from the list and the parent links as they are now.
    void PlaceNodes(NodePlaces* places) const;
    /// Puts each node not yet committed, and each committed one whose parent link was changed
    /// since, into its parent's child chain (when the parent is listed), in time linear in the list.
    void ChainNodes(const NodePlaces& places);
    /// Cuts broken parent links (to itself, to a node not in the scene, in a cycle) and logs them.
    void ValidateHierarchy(const NodePlaces& places);
    /// The summary of the scene (file size, format, counts), kept until the next one.
    const char16_t* BuildSummaryText();
    [[nodiscard]] const char16_t* SummaryText() const { return summary_.empty() ? nullptr : summary_.c_str(); }
    /// The set-up Commit gives every mesh it takes in (material, checks, bounds, subdivision).
    void SetUpNewMesh(ox_MESH* mesh);
    /// Runs FlipFaces (2), Optimize(0) (3) or MakeDoubleSided (4) on the mesh, or on every mesh.
    int ProcessMeshes(int kind, ox_MESH* mesh);
    [[nodiscard]] int64_t VertexTotal() const { return vertexTotal_; }
    [[nodiscard]] int64_t PolygonTotal() const { return polygonTotal_; }
    [[nodiscard]] int64_t PolylineTotal() const { return polylineTotal_; }
    [[nodiscard]] uint8_t GroundPosition() const { return groundPosition_; }
    [[nodiscard]] const ox_LINKEDFILE* LinkedFiles() const { return links_; }

    // Cameras.
    /// A new camera in the camera and node lists, placed from the default view when fromView.
    ox_CAMERA* NewCamera(int fromView);
    /// LoadSettings of the camera (null: the active one) under the scene file type's "defcamera"
    /// option; 0 without a camera or a file type.
    int LoadTypeDefaultCamera(ox_CAMERA* camera);
    [[nodiscard]] const float* ViewAngles() const { return viewAngles_; }

    // Picking and bounds.
    [[nodiscard]] int CountVisibleMeshes();
    /// The bounds of the scene's geometry as the view sees them; null outputs: into the scene box.
    void GetSceneBounds(int includeHidden, ox_VECTOR* outMin, ox_VECTOR* outMax);
    [[nodiscard]] const ox_BOX& SceneBox() const { return sceneBox_; }

    // Information and services.
    /// The frames per second from the host callback; -1 when it does not answer.
    float GetFramesPerSecond();
    /// Host queries 3 (time), 4 (length) and 20 (start); 0 when unanswered.
    float GetHostValue3();
    float GetHostValue4();
    float GetHostValue20();
    [[nodiscard]] OxHostCallbackFn HostCallback() const { return hostCallback_; }
    TPicture* GetBackgroundPicture();
    int GetStatusText(int part, char16_t* out, int size);
    int SetStatusText(int part, const char16_t* text);
    int SetStatusMode(intptr_t value);
    [[nodiscard]] const ox_STRING& CommentText() const { return comment_; }
    [[nodiscard]] float Float28() const { return float28_; }

    // Materials, textures and pictures.
    /// 1 when the two materials look the same (colours, values, flags and channel files).
    static int MaterialsEqual(const MATERIAL3D* a, const MATERIAL3D* b);
    int UseDefaultMaterials(int on);
    int RefreshMaterials();
    void RefreshMeshTransparency(MATERIAL3D* material);
    /// Looks the texture file up along the candidate folders; 1 with *out the picture.
    int FindTextureFile(MATERIAL3D* material, TPicture** out, const char16_t* name, int listOnly);
    int LoadPictureFile(TPicture** out, const char16_t* path, int mode);
    /// Loads the picture of a channel's file and binds it; 1 when the channel shows a picture.
    int LoadChannelPicture(MATERIAL3D* material, int channel);
    int SetChannelPicture(MATERIAL3D* material, TPicture* picture, int channel);
    int SetChannelFile(MATERIAL3D* material, const char16_t* name, int channel);
    /// Sets every picture's driver-loaded state; materials holding driver data hear of it.
    void ReleaseDriverData(int state);
    /// The driver-loaded state of a picture's channel (loads into the driver when set).
    void SetPictureDriverState(TPicture* picture, int channel, int state);

    [[nodiscard]] bool HasPrivateSettings() const { return privateSettings_; }
    [[nodiscard]] ox_SCENESETTINGS& MutableSettings() { return *settings_; }

    [[nodiscard]] uint32_t Flags() const { return flags_; }
    void AddFlags(uint32_t bits) { flags_ |= bits; }
    void ClearFlags(uint32_t bits) { flags_ &= ~bits; }
    [[nodiscard]] const ox_SCENESETTINGS& Settings() const { return *settings_; }
    [[nodiscard]] const COLORREF* ViewColors() const { return viewColors_; }
    [[nodiscard]] MATERIAL3D* DefaultMaterial() const { return defaultMaterial_; }
    [[nodiscard]] ox_LISTPOOL* ListPool() const { return pool_; }
    [[nodiscard]] int UpdateDepth() const { return updateCounter_; }
    /// Raised (+1) and lowered (-1) around a stepped change of the scene time: skins are then
    /// updated once when the time settles instead of on every change notice.
    void AdjustTimeChangeDepth(int delta) { timeChangeDepth_ += delta; }
    [[nodiscard]] uint8_t DriverCapability8() const { return driverCapability8_; }
    [[nodiscard]] const ox_VECTOR& AmbientColour() const { return ambient_; }
    [[nodiscard]] const ox_VECTOR& AutomaticAmbient() const { return automaticAmbient_; }
    [[nodiscard]] const ox_VECTOR& Colour32() const { return colour32_; }
    void SetHostCallback(OxHostCallbackFn callback) { hostCallback_ = callback; }
    /// The scene's animation (null until GetAnimation makes it); the animation sets and clears it.
    [[nodiscard]] ox_ANIMATION* Animation() const { return animation_; }
    void SetAnimation(ox_ANIMATION* animation) { animation_ = animation; }
    /// The scene's driver (the view sets it); not owned until the view hands it over. Another
    /// driver drops the background picture the scene knew of: the old driver held (and frees) it.
    void SetDriver(ox_DRIVER* driver) {
        if (driver != driver_)
            background_ = nullptr;
        driver_ = driver;
    }
    /// Gives back a driver lent out for a moment, with the background picture it still holds.
    void ReturnDriver(ox_DRIVER* driver, TPicture* background) {
        driver_ = driver;
        background_ = driver ? background : nullptr;
    }
    void SetActiveCamera(ox_CAMERA* camera) { activeCamera_ = camera; }
    [[nodiscard]] ox_CAMERA* DefaultCamera() const { return referenceCamera_; }
    [[nodiscard]] ox_PROJECTOR* Projector() const { return projector_; }
    // The lists (ox_PTRLIST of nodes, materials, pictures); the picture and sprite lists may be null.
    [[nodiscard]] ox_PTRLIST* Meshes() const { return meshes_; }
    [[nodiscard]] ox_PTRLIST* Lights() const { return lights_; }
    [[nodiscard]] ox_PTRLIST* Cameras() const { return cameras_; }
    [[nodiscard]] ox_PTRLIST* Materials() const { return materials_; }
    [[nodiscard]] ox_PTRLIST* AllNodes() const { return nodes_; }
    [[nodiscard]] ox_PTRLIST* Selection() const { return selection_; }
    [[nodiscard]] ox_PTRLIST* Pictures() const { return pictures_; }
    [[nodiscard]] ox_PTRLIST* Sprites() const { return sprites_; }
    [[nodiscard]] ox_PTRLIST* AutoLights() const { return autoLights_; }
    [[nodiscard]] ox_PTRLIST* Deformers() const { return deformers_; }
    /// Adds a picture to the picture list (made on first use) unless it is there.
    void AddPicture(TPicture* picture);
    /// The plug-ins' views over the mesh, light, camera, all-nodes and material lists (null
    /// without a list-view maker) and over the automatic lights (null until they exist).
    enum ListView { kViewMeshes, kViewLights, kViewCameras, kViewNodes, kViewMaterials, kViewCount };
    [[nodiscard]] ox_LIST* View(ListView which) const { return views_[which]; }
    [[nodiscard]] ox_LIST* AutoLightView() const { return autoLightView_; }

    // What loading through a file type records in the scene.
    [[nodiscard]] const std::u16string& FormatName() const { return formatName_; }
    void SetFormatName(std::u16string name) { formatName_ = std::move(name); }
    [[nodiscard]] const GUID& FormatId() const { return formatId_; }
    void SetFormatId(const GUID& id) { formatId_ = id; }
    [[nodiscard]] int32_t IconIndex() const { return iconIndex_; }
    void SetIconIndex(int32_t index) { iconIndex_ = index; }
    [[nodiscard]] void* Context() const { return context_; }
    void SetContext(void* context) { context_ = context; }
    [[nodiscard]] ox_SCENEFILE& File() { return file_; }

private:
    ox_SCENE() = default;
    ~ox_SCENE() = default;
    int Construct();
    template <typename Node>
    Node* AddNode(Node* node, ox_PTRLIST* kindList, int command, bool commandWithNode);
    void SendSelectionNotice(ox_NODE* node);
    /// After selection bits changed: the selection list from the node list, Invalidate(10), the
    /// first selected node when none is set, command 260.
    void SelectionChanged();
    void RefreshLighting();
    char16_t* PoolText(const char16_t* text);
    int SearchSubfolders(const std::u16string& root, const std::u16string& part, int mode, TPicture** out);
    void ChannelChanged(MATERIAL3D* material);
    ox_BOX SceneBounds();
    ox_BOX CollectSceneBounds(int includeHidden, int meshUpdate);
    void ComputeViewBounds();
    [[nodiscard]] bool DriverTransforms() const;
    POINT ProjectRecord(const ox_CLIPVERTEX& v) const;
    /// A view-space record projected in place to a screen vertex (1/256 pixel, integer depth).
    void ProjectToScreenVertex(ox_CLIPVERTEX* v) const;
    void DrawRecord(ox_MESH* mesh, ox_DRAWPARAMS record);
    void DrawRecordUnbiased(ox_MESH* mesh, ox_DRAWPARAMS record);
    void DrawWithBias(ox_MESH* mesh, const ox_DRAWPARAMS& record);
    [[nodiscard]] uint32_t FrameMeshFlags() const;
    void MeshPass(uint32_t frameFlags);
    ox_MESH* DisplayedMesh(ox_MESH* mesh);
    void DrawControlMesh(ox_MESH* mesh);
    void LatePass();
    void ReportFrameRate(DWORD start);
    void DrawGlyphs();
    int NodeBox(ox_NODE* node, ox_VECTOR corners[8]);
    void DrawEndMarker(const ox_SPRITE& sprite, const ox_VECTOR& at, const ox_VECTOR& direction);
    void DrawBonesOfFrame();
    void DrawSelectionOverlays();
    void DrawSprites();
    ox_LIGHT* AddAutomaticLight(int kind, const ox_VECTOR& at, const ox_VECTOR& colour);
    void ReleaseAutoLights();
    void Broadcast(int command, intptr_t a, intptr_t b = 0, bool always = false);

    ox_LIST* views_[kViewCount] = {};
    ox_LIST* autoLightView_ = nullptr;
    ox_PTRLIST* selection_ = nullptr;
    OxHostCallbackFn hostCallback_ = nullptr;
    ox_ANIMATION* animation_ = nullptr;
    int32_t updateCounter_ = 0;
    int32_t timeChangeDepth_ = 0;
    ox_NODE* firstSelected_ = nullptr;
    uint32_t flags_ = 0;
    uint8_t driverCapability8_ = 2;
    ox_SCENESETTINGS* settings_ = nullptr;
    COLORREF* viewColors_ = nullptr;
    MATERIAL3D* defaultMaterial_ = nullptr;
    ox_CAMERA* referenceCamera_ = nullptr;
    ox_LISTPOOL* pool_ = nullptr;
    ox_DRIVER* driver_ = nullptr;
    int32_t viewDirty_ = 3;
    float viewAngles_[3] = {};
    ox_VECTOR automaticAmbient_ = {};
    ox_VECTOR ambient_ = {};
    ox_VECTOR colour32_ = {};
    float lightMultiplier_ = 1.0f;
    ox_PTRLIST* lights_ = nullptr;
    ox_PTRLIST* autoLights_ = nullptr;
    ox_PTRLIST* meshes_ = nullptr;
    ox_PTRLIST* materials_ = nullptr;
    ox_PTRLIST* cameras_ = nullptr;
    ox_PTRLIST* pictures_ = nullptr;
    ox_PTRLIST* deferred_ = nullptr;
    ox_PTRLIST* sprites_ = nullptr;
    ox_PTRLIST* nodes_ = nullptr;
    ox_PTRLIST* deformers_ = nullptr;
    ox_CAMERA* activeCamera_ = nullptr;
    ox_USERDATASTORE* userData_ = nullptr;
    ox_PROJECTOR* projector_ = nullptr;
    bool privateSettings_ = false;
    ox_BOX viewBox_ = {};
    ox_BOX sceneBox_ = {};
    ox_BOX drawnBoxes_[3] = {};
    ox_BOX computedBoxes_[3] = {};
    int32_t boxCount_ = 0;
    uint8_t groundPosition_ = 0;
    int32_t viewportWidth_ = 0, viewportHeight_ = 0;
    OxFrameCallbackFn frameCallback_ = nullptr;
    double framesPerSecond_ = 0;
    std::u16string formatName_;
    GUID formatId_ = {};
    int32_t iconIndex_ = 0;
    void* context_ = nullptr;
    ox_SCENEFILE file_;
    std::u16string summary_;
    int64_t vertexTotal_ = 0, polygonTotal_ = 0, polylineTotal_ = 0;
    int32_t formatKind_ = 0;
    ox_STRING comment_;
    std::u16string rendererText_;
    float float28_ = 0;
    ox_LINKEDFILE* links_ = nullptr;
    ox_OBJECT* undoManager_ = nullptr;
    bool undoAsked_ = false;
    bool destroying_ = false;  // Destroy has begun: a release from the file types' notice is ignored
    char16_t* statusBuffer_ = nullptr;  // never attached by the engine itself
    TPicture* background_ = nullptr;    // held by the driver
    uint64_t nodeListEdits_ = 0;        // nodes that went into or out of the node list
    std::vector<ox_NODE*> lateNodes_;   // listed since the last Commit and not taken in by it
    ox_NODELINKS nodeLinks_;            // the links of the nodes it made, dense by number
};
