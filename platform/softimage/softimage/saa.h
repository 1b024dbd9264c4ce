// The scene interface of the Softimage host: C calls on the current scene, its selection, models,
// materials and 2D textures. Every call takes the scene record first and answers 0 on success or
// a non-zero code; a call that fails writes nothing into the caller's memory.
//
// Records hold no pointers: elements, triangles and control vertices name what they stand for by
// number, and the host checks every number against its tables.
#pragma once

#include <cstdint>

extern "C" {

/// Filled by SAA_sceneGetCurrent.
struct SAA_Scene {
    uint32_t magic;         // kSAASceneMagic once filled
    uint32_t sceneId;       // the current scene's number
    uint32_t reserved[2];
};
static_assert(sizeof(SAA_Scene) == 16);

/// An element (model, material, texture, light, camera): five 32-bit words. The third is the
/// element's id, unique in the host and never 0 or -1; the others are the host's (the kind and a
/// check word). An all-zero record is no element.
struct SAA_Elem {
    uint32_t word[5];
};
static_assert(sizeof(SAA_Elem) == 20);

/// One triangle of a model's triangulation: the model's id, the triangle's number, its polygon
/// and the triangulation it belongs to.
struct SAA_Triangle {
    uint32_t word[9];
};
static_assert(sizeof(SAA_Triangle) == 36);

/// One corner of a triangle: the model's id, triangle number, corner (0-2), vertex number.
struct SAA_SubElem {
    uint32_t word[9];
};
static_assert(sizeof(SAA_SubElem) == 36);

constexpr uint32_t kSAASceneMagic = 0x53414153;  // "SAAS"

// Result codes.
constexpr int SAA_SUCCESS = 0;
constexpr int SAA_VERSION_OLDER = 3;     // sceneInitInternal: ready, older interface
constexpr int SAA_ERR_ARGUMENT = 10;     // a null pointer, a count that does not fit
constexpr int SAA_ERR_ELEMENT = 11;      // not an element of this scene, or of the wrong kind
constexpr int SAA_ERR_STATE = 12;        // no triangulation, no scene, or scripted failure
constexpr int SAA_ERR_THREAD = 13;       // called off the host's main thread

// Chapters (element kinds).
constexpr int SAA_CHAPTER_MODEL = 8;
constexpr int SAA_CHAPTER_LIGHT = 9;
constexpr int SAA_CHAPTER_CAMERA = 10;
constexpr int SAA_CHAPTER_MATERIAL = 11;
constexpr int SAA_CHAPTER_TEXTURE = 12;

// Relation kinds of SAA_relationGetNbElementsExtended.
constexpr int SAA_RELATION_GLOBAL_TEXTURES = 400;  // a model's global 2D textures
constexpr int SAA_RELATION_LOCAL_TEXTURES = 401;   // a material's local 2D textures

/// Called for a dialog item's event.
typedef int (*SAA_DialogCallback)(void* item, int event, void* data);

// ---- scene
int SAA_sceneInitInternal(const char* version);
int SAA_sceneGetCurrent(SAA_Scene* scene);
/// At most 16 callbacks per item and event.
int SAA_dialogitemAddCallback(void* item, int event, SAA_DialogCallback callback, void* data);

// ---- selection and materials
int SAA_selectlistGetNbElements(const SAA_Scene* scene, int* count);
/// count must equal the selection's size.
int SAA_selectlistGetElements(const SAA_Scene* scene, int count, SAA_Elem* elements);
int SAA_sceneGetNbMaterials(const SAA_Scene* scene, int* count);
int SAA_sceneGetMaterials(const SAA_Scene* scene, int count, SAA_Elem* materials);
int SAA_elementGetChapter(const SAA_Scene* scene, const SAA_Elem* element, int* chapter);
int SAA_materialCreate(const SAA_Scene* scene, SAA_Elem* material);
int SAA_modelRelationCreateMat(const SAA_Scene* scene, const SAA_Elem* model, const SAA_Elem* material);
int SAA_materialGetDiffuse(const SAA_Scene* scene, const SAA_Elem* material, float* r, float* g, float* b);

// ---- triangles (mode 2, id 0: the whole model as triangles)
int SAA_modelGetNbTriangles(const SAA_Scene* scene, const SAA_Elem* model, int mode, int id, int* count);
/// Opens the model's triangulation (each polygon a fan from its first point); count must equal
/// the number of triangles.
int SAA_modelGetTriangles(const SAA_Scene* scene, const SAA_Elem* model, int mode, int id, int count,
                          SAA_Triangle* triangles);
int SAA_modelGetNbTriVertices(const SAA_Scene* scene, const SAA_Elem* model, int* count);
/// Four doubles a vertex: x, y, z, 1.
int SAA_modelGetTriVertices(const SAA_Scene* scene, const SAA_Elem* model, int count, double* vertices);
int SAA_triangleGetMaterials(const SAA_Scene* scene, const SAA_Elem* model, int count,
                             const SAA_Triangle* triangles, SAA_Elem* materials);
/// Three records a triangle.
int SAA_triangleGetCtrlVertices(const SAA_Scene* scene, const SAA_Elem* model, int mode, int id, int count,
                                const SAA_Triangle* triangles, SAA_SubElem* corners);
int SAA_ctrlVertexGetIndices(const SAA_Scene* scene, const SAA_Elem* model, int count, const SAA_SubElem* corners,
                             int* indices);
/// Four doubles a corner: x, y, z of the unit normal, 0.
int SAA_ctrlVertexGetNormals(const SAA_Scene* scene, const SAA_Elem* model, int count, const SAA_SubElem* corners,
                             double* normals);
/// Per corner, one (u, v) pair for each local texture of its triangle's material, in texture order;
/// pairs must equal the number of pairs that makes.
int SAA_ctrlVertexGetUVTxtCoords(const SAA_Scene* scene, const SAA_Elem* model, int count,
                                 const SAA_SubElem* corners, int pairs, float* u, float* v);
/// Per corner, one pair per texture of textures (the model's global ones): u and v hold
/// count x textureCount values.
int SAA_triCtrlVertexGetGlobalUVTxtCoords(const SAA_Scene* scene, const SAA_Elem* model, int count,
                                          const SAA_SubElem* corners, int textureCount,
                                          const SAA_Elem* textures, float* u, float* v);
int SAA_modelClearTriangles(const SAA_Scene* scene, const SAA_Elem* model);
/// 16 floats, row-major, for row vectors (translation in 12-14).
int SAA_modelGetMatrix(const SAA_Scene* scene, const SAA_Elem* model, int global, float* matrix);
int SAA_modelGetScaling(const SAA_Scene* scene, const SAA_Elem* model, int global, float* x, float* y, float* z);

// ---- relations
int SAA_relationGetNbElementsExtended(const SAA_Scene* scene, const SAA_Elem* element, int reserved, int kind,
                                      int reserved2, int reserved3, int* scratch, int* count);
int SAA_modelRelationGetT2DGlbElements(const SAA_Scene* scene, const SAA_Elem* model, int count,
                                       SAA_Elem* textures);
int SAA_materialRelationGetT2DLocElements(const SAA_Scene* scene, const SAA_Elem* material, int count,
                                          SAA_Elem* textures);
int SAA_modelRelationCreateT2DGlb(const SAA_Scene* scene, const SAA_Elem* model, const SAA_Elem* texture);
int SAA_materialRelationCreateT2DLoc(const SAA_Scene* scene, const SAA_Elem* material, const SAA_Elem* texture);

// ---- names
/// Without the terminator.
int SAA_elementGetNameLength(const SAA_Scene* scene, const SAA_Elem* element, int* length);
/// size counts the terminator; a size too small for the whole name fails and writes nothing.
int SAA_elementGetName(const SAA_Scene* scene, const SAA_Elem* element, int size, char* name);
int SAA_elementSetName(const SAA_Scene* scene, const SAA_Elem* element, const char* name);
int SAA_elementSetPrefix(const SAA_Scene* scene, const SAA_Elem* element, const char* prefix);

// ---- 2D textures
int SAA_texture2DCreate(const SAA_Scene* scene, SAA_Elem* texture);
int SAA_texture2DGetDiffuse(const SAA_Scene* scene, const SAA_Elem* texture, float* value);
int SAA_texture2DSetDiffuse(const SAA_Scene* scene, const SAA_Elem* texture, float value);
int SAA_texture2DGetRoughness(const SAA_Scene* scene, const SAA_Elem* texture, float* value);
int SAA_texture2DSetRoughness(const SAA_Scene* scene, const SAA_Elem* texture, float value);
int SAA_texture2DGetReflection(const SAA_Scene* scene, const SAA_Elem* texture, float* value);
int SAA_texture2DSetReflection(const SAA_Scene* scene, const SAA_Elem* texture, float value);
int SAA_texture2DGetTransparency(const SAA_Scene* scene, const SAA_Elem* texture, float* value);
int SAA_texture2DSetTransparency(const SAA_Scene* scene, const SAA_Elem* texture, float value);
int SAA_texture2DGetAlternate(const SAA_Scene* scene, const SAA_Elem* texture, int* first, int* second);
int SAA_texture2DSetAlternate(const SAA_Scene* scene, const SAA_Elem* texture, int first, int second);
int SAA_texture2DGetInterpolate(const SAA_Scene* scene, const SAA_Elem* texture, int* value);
int SAA_texture2DSetInterpolate(const SAA_Scene* scene, const SAA_Elem* texture, int value);
int SAA_texture2DGetMapping(const SAA_Scene* scene, const SAA_Elem* texture, int* value);
int SAA_texture2DSetMapping(const SAA_Scene* scene, const SAA_Elem* texture, int value);
int SAA_texture2DSetAmbient(const SAA_Scene* scene, const SAA_Elem* texture, float value);
int SAA_texture2DSetRefMap(const SAA_Scene* scene, const SAA_Elem* texture, float value);
int SAA_texture2DSetSpecular(const SAA_Scene* scene, const SAA_Elem* texture, float value);
int SAA_texture2DSetAnim(const SAA_Scene* scene, const SAA_Elem* texture, float value);
int SAA_texture2DSetBlending(const SAA_Scene* scene, const SAA_Elem* texture, float value);
/// Without the terminator.
int SAA_texture2DGetPicNameLength(const SAA_Scene* scene, const SAA_Elem* texture, int* length);
/// size counts the terminator; too small fails and writes nothing.
int SAA_texture2DGetPicName(const SAA_Scene* scene, const SAA_Elem* texture, int size, char* name);
int SAA_texture2DSetPicName(const SAA_Scene* scene, const SAA_Elem* texture, const char* name);

}  // extern "C"
