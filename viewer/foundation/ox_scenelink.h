// Where the node and material code reaches the scene document, the shell and the rendering layer.
// The shell and the rendering layer install hooks at start-up (as ox_report.h does); the scene's
// own services are functions that answer "nothing there" until the scene document fills them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ox_api.h"
#include "ox_material.h"
#include "ox_nodeslots.h"
#include "ox_object.h"
#include "windows.h"

class TPicture;

// ---- Hooks installed from above ------------------------------------------------------------------

/// Sends a command to every loaded plug-in (the plug-in manager's broadcast).
using OxBroadcastFn = int (*)(int command, intptr_t a, intptr_t b);
/// Installs the broadcast (null removes it); returns the previous one.
OxBroadcastFn OxSetBroadcastHook(OxBroadcastFn hook);
/// The installed broadcast's answer; 0 without one.
int OxBroadcastCommand(int command, intptr_t a, intptr_t b);

/// One tool extension of OX_API::ListExtensions(14), as the node context menu lists it.
struct OxToolExtension {
    std::u16string text;  // OX_API::FindExtension(name, null)
    int index;            // OX_API::FindExtensionIndex(name)
    uint32_t kind;        // the extension's kind word (0x200: meshes only)
};
using OxToolExtensionsFn = void (*)(std::vector<OxToolExtension>* out);
OxToolExtensionsFn OxSetToolExtensionsHook(OxToolExtensionsFn hook);
/// The tool extensions in list order; none without a hook.
std::vector<OxToolExtension> OxListToolExtensions();

/// Makes a picture over a DIB memory handle (it takes the handle); null when the handle gives
/// no picture.
using OxPictureFromDibFn = TPicture* (*)(HGLOBAL dib);
OxPictureFromDibFn OxSetPictureFromDibHook(OxPictureFromDibFn hook);
TPicture* OxPictureFromDib(HGLOBAL dib);
/// 1 when a picture maker is installed (OxPictureFromDib can make pictures).
int OxCanMakePictures();

/// The language text of the unit whose metres per unit equal the value exactly; null for none.
using OxUnitNameFn = const char16_t* (*)(float metresPerUnit);
OxUnitNameFn OxSetUnitNameHook(OxUnitNameFn hook);
/// The installed lookup's answer; null without one.
const char16_t* OxSceneUnitName(float metresPerUnit);

class ox_LIST;
class ox_PTRLIST;
/// Wraps a list the caller keeps in the plug-ins' ox_LIST (the view never frees the list nor
/// its items); null when no view can be made. The scene makes its list views through it.
using OxListViewFn = ox_LIST* (*)(ox_PTRLIST* list);
OxListViewFn OxSetListViewHook(OxListViewFn hook);
/// A view over list; null without a hook.
ox_LIST* OxCreateListView(ox_PTRLIST* list);

/// OX_API::CreateExtension: the named object a plug-in supplies, or null.
using OxExtensionFn = void* (*)(const char* name);
/// Installs the extension lookup (null removes it and forgets what it gave); returns the
/// previous one.
OxExtensionFn OxSetExtensionHook(OxExtensionFn hook);
/// The named object the installed lookup gives (asked each time); null without one.
void* OxCreateExtensionObject(const char* name);
/// The OX_API object the scene forwards plug-in options and progress to (the shell sets it).
void OxSetSceneApi(OX_API* api);
[[nodiscard]] OX_API* OxSceneApi();
/// The "primitive3d" extension, asked once per installed lookup; null when none answers.
ox_OBJECT* OxPrimitiveExtension();
/// Releases the cached "primitive3d" object (before the plug-in that made it goes); the next
/// OxPrimitiveExtension asks again.
void OxReleasePrimitiveExtension();

/// Shows a status text of the scene in a part of the status bar (the frame rate is part 2).
using OxStatusFn = void (*)(ox_SCENE* scene, int part, const char16_t* text);
OxStatusFn OxSetStatusHook(OxStatusFn hook);
void OxShowStatus(ox_SCENE* scene, int part, const char16_t* text);
/// The engine's activity word (4 while a frame is drawn, 0 when idle).
void OxSetEngineActivity(int activity);
int OxEngineActivity();

// ---- Scene files, pictures and renders, installed from above --------------------------------------

class ox_STREAM;
/// The file type of a load: the one with the identifier (non-null), else the one detected on the
/// stream; an opaque handle, null when none. The stream is left at its start.
using OxSceneFileTypeFn = void* (*)(ox_STREAM* stream, const GUID* id);
/// Loads the stream into the scene through the type (null: detected) with the loader's flags; the
/// loader's answer (0 when the scene holds a result).
using OxSceneLoadFn = int (*)(ox_STREAM* stream, void* type, ox_SCENE* scene, uint32_t loadFlags);
/// Writes the scene to the stream through the type with that identifier; the writer's answer.
using OxSceneSaveFn = int (*)(ox_SCENE* scene, ox_STREAM* stream, const GUID* id);
/// Tells the file types the scene was loaded or merged through that it goes (while it is whole).
using OxSceneReleasedFn = void (*)(ox_SCENE* scene);
struct OxSceneFileHooks {
    OxSceneFileTypeFn findType;
    OxSceneLoadFn load;
    OxSceneSaveFn save;
    OxSceneReleasedFn released;
};
/// Installs the loaders the scene opens and saves files through (null removes them).
void OxSetSceneFileHooks(const OxSceneFileHooks* hooks);
[[nodiscard]] const OxSceneFileHooks& OxSceneFiles();

/// Loads a picture file: 1 with *out a new picture (one reference), else 0 (*out null). Flag 1
/// converts odd depths to 24 bits, 2 keeps an alpha channel in use.
using OxLoadPictureFileFn = int (*)(TPicture** out, const char16_t* path, int flags);
OxLoadPictureFileFn OxSetLoadPictureFileHook(OxLoadPictureFileFn hook);
int OxLoadPictureFile(TPicture** out, const char16_t* path, int flags);

/// Renders the scene's view into memory as the render request asks and fills the request's result
/// fields; 1 when done, 0 without a renderer.
using OxRenderToImageFn = int (*)(ox_SCENE* scene, void* request);
OxRenderToImageFn OxSetRenderToImageHook(OxRenderToImageFn hook);
int OxRenderSceneToImage(ox_SCENE* scene, void* request);

/// The 3D view's one-shot interactive pick: installs the callback on the view of the window;
/// its answer, 0 when it cannot.
using OxPickHandlerFn = int (*)(HWND window, ox_SCENE* scene, intptr_t callback, void* user);
OxPickHandlerFn OxSetPickHandlerHook(OxPickHandlerFn hook);

/// The engine-wide path of the file being merged into a scene; null when none is.
[[nodiscard]] const char16_t* OxMergingFilePath();
/// Sets it; returns the earlier value, which the caller puts back.
const char16_t* OxSetMergingFilePath(const char16_t* path);

// ---- The scene document's services ---------------------------------------------------------------

/// The engine-wide table of 26 view colours (the defaults until changed).
COLORREF* OxDefaultViewColors();
/// Fills the table (26 entries; null: the engine-wide one) with the default view colours; returns it.
COLORREF* SetDefaultViewColors(COLORREF* table);
/// The engine-wide default scene settings new scenes start from.
struct ox_SCENESETTINGS;
[[nodiscard]] ox_SCENESETTINGS& OxDefaultSceneSettings();
/// The scene's view colours, or the engine-wide ones for a null scene.
const COLORREF* OxSceneViewColors(ox_SCENE* scene);
/// The scene settings' material defaults: glossiness, specular level, reflection value.
void OxSceneMaterialDefaults(ox_SCENE* scene, float* glossiness, float* level, float* reflection);
/// The scene's cached answer to a render-driver capability (2 while not asked; 0 without scene).
int OxSceneDriverCapability(ox_SCENE* scene, int code);
/// The automatic ambient colour, the scene's ambient colour and its colour 32.
void OxSceneLightColours(ox_SCENE* scene, ox_VECTOR* automatic, ox_VECTOR* ambient, ox_VECTOR* colour32);
/// 0-based position of the object in the scene list its kind is numbered by (-1 when absent).
int OxSceneListPosition(ox_SCENE* scene, const ox_NAMED* object);
/// Light kind (0 point, 1 spot, 2 infinite) and a procedural node's generator name.
int OxNodeLightKind(const ox_NODE* node);
const char* OxNodeGeneratorName(const ox_NODE* node);
/// Drops every user-data block the scene keeps for the object.
void OxSceneRemoveUserData(ox_SCENE* scene, const ox_NAMED* object);
/// Reports change bits of an object to the scene and its plug-ins.
void OxNotifyChange(ox_NAMED* object, uint32_t bits);
/// ORs bits into the scene's flags (0x400: the contents changed).
void OxSceneAddFlags(ox_SCENE* scene, uint32_t bits);
void OxSceneInvalidate(ox_SCENE* scene, int flags);
/// Every node of the scene whose parent is node, in the scene's node order.
std::vector<ox_NODE*> OxSceneChildrenOf(ox_SCENE* scene, const ox_NODE* node);
/// The children of every parent of a node list, each in the list's order (a node that is its own
/// parent is nobody's child), in flat arrays made in two passes over the list: the children
/// counted per parent, a running sum giving each parent its stretch, then the stretches filled. It
/// answers from the parent links as they were when it was made. Parents numbered in the link table
/// of the list's first node find their stretch by number, others by address.
class OxChildrenMap {
public:
    OxChildrenMap() = default;
    explicit OxChildrenMap(const ox_PTRLIST* nodes);
    /// The map of the entries of the list at the given places only (rising, each a valid place).
    OxChildrenMap(const ox_PTRLIST* nodes, std::span<const int> places);
    /// The parent's children; empty for none.
    [[nodiscard]] std::span<ox_NODE* const> Of(const ox_NODE* parent) const;
    /// Their places in the list, rising.
    [[nodiscard]] std::span<const int> PlacesOf(const ox_NODE* parent) const;
    /// The link table that numbers every node the map holds and every parent they name; null when
    /// the map found them by address.
    [[nodiscard]] const ox_NODELINKS* Table() const { return table_; }
    /// With a table: the children of the parent numbered so there and their numbers, in the same
    /// order (so that a walk down the map reads no node record for the links).
    [[nodiscard]] std::span<ox_NODE* const> OfNumber(int32_t parent) const;
    [[nodiscard]] std::span<const int32_t> NumbersOfNumber(int32_t parent) const;

private:
    // Fills the map from the entries at count places, place(k) giving the k-th.
    template <typename Place>
    void Build(const ox_PTRLIST* nodes, int count, Place place);

    // The stretch of parent; -1 for none.
    [[nodiscard]] int StretchOf(const ox_NODE* parent) const;

    const ox_NODELINKS* table_ = nullptr;
    std::vector<int> byNumber_;  // parent's number in table_ -> its stretch + 1 (0: none)
    OxNodeSlots groups_;       // any other parent -> the number of its stretch
    std::vector<int> start_;   // stretch g is [start_[g], start_[g + 1]) of the two arrays below
    std::vector<int> places_;
    std::vector<ox_NODE*> children_;
    std::vector<int32_t> numbers_;  // with a table: the children's numbers there
};
/// The map of the scene's node list; empty without a scene.
OxChildrenMap OxSceneChildrenMap(ox_SCENE* scene);
/// The map of the nodes that came since the scene's last commit (NodesAddedSinceCommit) and are
/// listed, with their places in the node list: found from the list's end, where such nodes stand,
/// so that it costs what they are, not the scene (the whole list only while one of them is set
/// aside). Empty without a scene or such nodes.
OxChildrenMap OxSceneLateChildrenMap(ox_SCENE* scene);
/// The children map of a scene (or, with lateOnly, its map of the nodes that came since its
/// commit) made on the first question and kept for the next: one pass for a walk of many parents.
/// It answers from the parent links as they were then.
class OxChildrenOnDemand {
public:
    explicit OxChildrenOnDemand(ox_SCENE* scene, bool lateOnly = false) : scene_(scene), lateOnly_(lateOnly) {}
    /// The parent's children as the map lists them; empty for none or without a scene.
    std::span<ox_NODE* const> Of(const ox_NODE* parent);
    /// The map, made on the first question.
    const OxChildrenMap& Map();

private:
    ox_SCENE* scene_;
    bool lateOnly_;
    bool made_ = false;
    OxChildrenMap map_;
};
/// The node, then every node below it, each once, in the order a walk down the children meets
/// them: a parent before its children. A committed parent's children are those of its child chain
/// whose parent link still names it, in chain order, then the uncommitted nodes whose parent it is;
/// an uncommitted parent's are the nodes of the scene's node list whose parent it is (as
/// OxSceneChildrenOf lists them). A loop of links ends where it comes back. Found without a stack
/// frame per generation, in time linear in the subtree and the nodes that came since the commit
/// while every parent in it is committed, else in the scene's nodes; the node alone without a scene.
std::vector<ox_NODE*> OxSceneSubtreeOf(ox_SCENE* scene, ox_NODE* node);
/// The node and, with recursive, its descendants that can give bounds (meshes, procedural nodes).
std::vector<ox_NODE*> OxSceneBoundsNodes(ox_SCENE* scene, ox_NODE* node, int recursive);
/// The view matrix of the scene's projector; 0 when the scene has none.
int OxSceneViewMatrix(ox_SCENE* scene, ox_MATRIX* out);
/// Marks the skin deformers that use node as a bone for re-evaluation.
void OxSceneBoneMoved(ox_SCENE* scene, ox_NODE* node);
class ox_MESH;
/// The skin deformer of the scene whose mesh is mesh; null when none.
ox_OBJECT* OxSceneFindSkin(ox_SCENE* scene, const ox_MESH* mesh);
/// Destroys the skins of a mesh that is going away, so that no skin keeps a freed mesh.
void OxSceneMeshDeleted(ox_SCENE* scene, const ox_MESH* mesh);
/// Selected nodes of the scene, counted by node type (counts[0..8]).
void OxSceneSelectionCounts(ox_SCENE* scene, int counts[9]);
/// 1 when the node has a generated or linked mesh whose properties can be shown.
int OxNodeHasLinkedMesh(const ox_NODE* node);

// Materials and their pictures.
/// A new material made by the scene's factory (a detached one for a null scene).
MATERIAL3D* OxSceneCreateMaterial(ox_SCENE* scene);
/// 1 when the material must stay: the scene's default, or named by a mesh (its material, a face or
/// a line) or a procedural node.
int OxSceneMaterialInUse(ox_SCENE* scene, MATERIAL3D* material);
/// Drops the display meshes that name the material, sends plug-in event 257 and deletes it from
/// the scene's list; 0 when not listed.
int OxSceneDeleteMaterial(ox_SCENE* scene, MATERIAL3D* material);
/// Deletes the materials at the flagged places of the scene's list (one flag per entry; a shorter
/// vector leaves the rest) as OxSceneDeleteMaterial does each, in time linear in the list and the
/// meshes: with displays, one pass drops the display meshes that name any of them (else they are the
/// caller's to drop or re-point); plug-in event 257 goes out for each, from the last to the first;
/// then the list closes up once. Returns how many went.
int OxSceneDeleteMaterials(ox_SCENE* scene, const std::vector<uint8_t>& drop, bool displays);
/// Sends plug-in event 257 and deletes the material at a valid index of the scene's list, without
/// looking for it: display meshes that name it are the caller's to drop or re-point.
void OxSceneDeleteMaterialAt(ox_SCENE* scene, int index);
/// The scene replaces a committed material's channel file or picture and rebinds it; 0 when the
/// scene does not do it (the material then stores it itself).
int OxSceneSetChannelFile(ox_SCENE* scene, MATERIAL3D* material, const char16_t* name, int channel);
int OxSceneSetChannelPicture(ox_SCENE* scene, MATERIAL3D* material, TPicture* picture, int channel);
/// Told after a channel dropped its use of a picture (the driver unloads it below one use).
void OxSceneChannelPictureReleased(ox_SCENE* scene, TPicture* picture, int channel);
/// The scene's picture list.
TPicture* OxSceneFindPictureByDib(ox_SCENE* scene, HGLOBAL dib);
void OxSceneAddPicture(ox_SCENE* scene, TPicture* picture);
void OxSceneRefreshMeshTransparency(ox_SCENE* scene, MATERIAL3D* material);
/// Sends a notification to the scene's render driver about an object.
void OxSceneDriverNotify(ox_SCENE* scene, int code, ox_OBJECT* object);

/// The mesh that gives a node its bounds (the node itself for a mesh, the generated mesh of a
/// procedural node): its vertex coordinates and its node matrix. 0 when the node has none.
int OxNodeBoundsMesh(ox_NODE* node, const ox_VECTOR** points, int* count, const ox_MATRIX** matrix);

class ox_MESH;
/// A new mesh made by the scene's factory (sharing the scene's list pool); a detached mesh with
/// a pool of its own for a null scene.
ox_MESH* OxSceneCreateMesh(ox_SCENE* scene);
/// The scene deletes a mesh it holds; 0 when the mesh is not in its lists.
int OxSceneDeleteMesh(ox_SCENE* scene, ox_MESH* mesh);
/// The scene settings' smoothing angle (degrees) and smoothing-off byte; 0 without settings.
int OxSceneSmoothingSettings(ox_SCENE* scene, float* degrees, int* smoothingOff);
