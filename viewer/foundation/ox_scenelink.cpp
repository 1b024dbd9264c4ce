#include "ox_scenelink.h"

#include "ox_mesh.h"

namespace {

OxBroadcastFn g_broadcast = nullptr;
OxToolExtensionsFn g_toolExtensions = nullptr;
OxPictureFromDibFn g_pictureFromDib = nullptr;

COLORREF g_viewColors[26] = {
    0x0A0A0A, 0x32B432, 0xFFFFFF, 0xC0C0C0, 0x7FC0FF, 0xFFFFFF, 0xCCCCCC, 0x8C8282, 0xCC6464,
    0x8C5050, 0xFFFFFF, 0xC0C0C0, 0x1E1E1E, 0xC0C0C0, 0x00FF00, 0xFF0000, 0x0000FF, 0xC0C0C0,
    0xFF8080, 0xFFFFFF, 0xFFFFFF, 0x000000, 0xFF8080, 0x00FFFF, 0x7F7F7F, 0x00FF00,
};

template <typename Fn>
Fn Exchange(Fn& slot, Fn hook) {
    Fn previous = slot;
    slot = hook;
    return previous;
}

}  // namespace

OxBroadcastFn OxSetBroadcastHook(OxBroadcastFn hook) { return Exchange(g_broadcast, hook); }
int OxBroadcastCommand(int command, intptr_t a, intptr_t b) { return g_broadcast ? g_broadcast(command, a, b) : 0; }

OxToolExtensionsFn OxSetToolExtensionsHook(OxToolExtensionsFn hook) { return Exchange(g_toolExtensions, hook); }
std::vector<OxToolExtension> OxListToolExtensions() {
    std::vector<OxToolExtension> list;
    if (g_toolExtensions)
        g_toolExtensions(&list);
    return list;
}

OxPictureFromDibFn OxSetPictureFromDibHook(OxPictureFromDibFn hook) { return Exchange(g_pictureFromDib, hook); }
TPicture* OxPictureFromDib(HGLOBAL dib) { return g_pictureFromDib ? g_pictureFromDib(dib) : nullptr; }

COLORREF* OxDefaultViewColors() { return g_viewColors; }

// Until the scene document exists every scene answers as an empty one.
const COLORREF* OxSceneViewColors(ox_SCENE*) { return OxDefaultViewColors(); }
void OxSceneMaterialDefaults(ox_SCENE*, float* glossiness, float* level, float* reflection) {
    *glossiness = 0.2f;
    *level = 1.0f;
    *reflection = 0.0f;
}
int OxSceneDriverCapability(ox_SCENE* scene, int) { return scene ? 2 : 0; }
void OxSceneLightColours(ox_SCENE*, ox_VECTOR* automatic, ox_VECTOR* ambient, ox_VECTOR* colour32) {
    automatic->Set(0, 0, 0);
    ambient->Set(0, 0, 0);
    colour32->Set(0, 0, 0);
}
int OxSceneListPosition(ox_SCENE*, const ox_NAMED*) { return -1; }
int OxNodeLightKind(const ox_NODE*) { return 0; }
const char* OxNodeGeneratorName(const ox_NODE*) { return nullptr; }
void OxSceneRemoveUserData(ox_SCENE*, const ox_NAMED*) {}
void OxNotifyChange(ox_NAMED*, uint32_t) {}
void OxSceneAddFlags(ox_SCENE*, uint32_t) {}
void OxSceneInvalidate(ox_SCENE*, int) {}
std::vector<ox_NODE*> OxSceneChildrenOf(ox_SCENE*, const ox_NODE*) { return {}; }
std::vector<ox_NODE*> OxSceneBoundsNodes(ox_SCENE*, ox_NODE* node, int) { return {node}; }
int OxSceneViewMatrix(ox_SCENE*, ox_MATRIX*) { return 0; }
void OxSceneBoneMoved(ox_SCENE*, ox_NODE*) {}
void OxSceneSelectionCounts(ox_SCENE*, int counts[9]) {
    for (int i = 0; i < 9; ++i)
        counts[i] = 0;
}
int OxNodeHasLinkedMesh(const ox_NODE*) { return 0; }

MATERIAL3D* OxSceneCreateMaterial(ox_SCENE* scene) { return MATERIAL3D::Create(scene); }
int OxSceneMaterialInUse(ox_SCENE*, MATERIAL3D*) { return 0; }
int OxSceneDeleteMaterial(ox_SCENE*, MATERIAL3D*) { return 0; }
int OxSceneSetChannelFile(ox_SCENE*, MATERIAL3D*, const char16_t*, int) { return 0; }
int OxSceneSetChannelPicture(ox_SCENE*, MATERIAL3D*, TPicture*, int) { return 0; }
void OxSceneChannelPictureReleased(ox_SCENE*, TPicture*, int) {}
TPicture* OxSceneFindPictureByDib(ox_SCENE*, HGLOBAL) { return nullptr; }
void OxSceneAddPicture(ox_SCENE*, TPicture*) {}
void OxSceneRefreshMeshTransparency(ox_SCENE*, MATERIAL3D*) {}
void OxSceneDriverNotify(ox_SCENE*, int, ox_OBJECT*) {}
int OxNodeBoundsMesh(ox_NODE* node, const ox_VECTOR** points, int* count, const ox_MATRIX** matrix) {
    // Procedural nodes stand in with their generated mesh once they exist.
    if (node->NodeType() != kOxNodeMesh)
        return 0;
    auto* mesh = static_cast<ox_MESH*>(node);
    if (!mesh->vertices || mesh->vertexCount <= 0)
        return 0;
    *points = mesh->vertices;
    *count = mesh->vertexCount;
    *matrix = &mesh->Matrix();
    return 1;
}
ox_MESH* OxSceneCreateMesh(ox_SCENE* scene) { return ox_MESH::Create(scene, nullptr); }
int OxSceneDeleteMesh(ox_SCENE*, ox_MESH*) { return 0; }
int OxSceneSmoothingSettings(ox_SCENE*, float*, int*) { return 0; }
