#include "CvMaxExport.h"

#include "CvActor.h"
#include "CvMaxMaterials.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"

#include "max/max.h"

#include <windows.h>

#include <memory>
#include <string>

std::map<uint32_t, CvMaxExportChannel> CvMaxExportChannelTable;
UIString CvMaxSceneName;
Mtl* CvMaxDefaultMaterial = nullptr;

namespace {

// The object-offset placement of the node, then its node transform.
Matrix3 ObjectToWorld(INode* node, TimeValue t) {
    Matrix3 offset(1);
    offset.PreTranslate(node->GetObjOffsetPos());
    PreRotateMatrix(offset, node->GetObjOffsetRot());
    ApplyScaling(offset, node->GetObjOffsetScale());
    return offset * node->GetNodeTM(t);
}

// The channel the node's table entry asks for, or channel 1.
int ExportChannel(INode* node, const Mesh& mesh) {
    auto it = CvMaxExportChannelTable.find(static_cast<uint32_t>(node->GetHandle()));
    if (it == CvMaxExportChannelTable.end())
        return 1;
    if (!mesh.mapSupport(it->second.channel) && !it->second.autoCreate)
        return 1;
    return it->second.channel;
}

}  // namespace

Mtl* CvMaxDefaultMaterialPrompt() {
    if (CvMaxDefaultMaterial)
        return CvMaxDefaultMaterial;
    Interface* ip = GetCOREInterface();
    const int answer = MessageBoxA(ip ? ip->GetMAXHWnd() : nullptr,
                                   "One of the objects selected has no material. A default material will be created "
                                   "and applied to this object and any other objects that will be exported.",
                                   "No Material on object", MB_OKCANCEL | MB_ICONQUESTION);
    if (answer != IDOK)
        return nullptr;
    // Made while the box was up (its message loop runs other work): that one serves.
    if (CvMaxDefaultMaterial)
        return CvMaxDefaultMaterial;
    StdMat2* material = NewDefaultStdMat();
    if (!material)
        return nullptr;
    // Ours as long as the library is loaded, whatever happens to the nodes that use it.
    material->AddReference();
    CvMaxDefaultMaterial = material;
    return material;
}

void CvMaxReleaseDefaultMaterial() {
    Mtl* material = CvMaxDefaultMaterial;
    CvMaxDefaultMaterial = nullptr;
    if (material)
        material->DropReference();
}

int CvMaxConvertMesh(CvScene* scene, CvModel* model, Mesh* mesh, INode* node, const Matrix3& objectToWorld) {
    model->SetUIName(UIString::FromText(node->GetName()));
    Mtl* material = node->GetMtl();
    if (!material) {
        material = CvMaxDefaultMaterialPrompt();
        if (!material)
            return 0;
        node->SetMtl(material);
    }
    const int channel = ExportChannel(node, *mesh);
    const bool supported = mesh->mapSupport(channel) != FALSE;
    const UVVert* mapVerts = supported ? mesh->mapVerts(channel) : nullptr;
    const TVFace* mapFaces = supported ? mesh->mapFaces(channel) : nullptr;
    const int64_t mapVertCount = mapVerts ? mesh->getNumMapVerts(channel) : 0;
    const int mapFaceCount = mapFaces ? mesh->getNumMapFaces(channel) : 0;
    model->GetUVSetName().SetText(std::to_string(channel).c_str());

    CvMaxShaderCache cache;
    // Faces of one material id share a shader: ask the material once per id.
    std::map<int, Shader*> byMaterialId;
    CvPolygon face;
    face.SetCornerCount(3);
    const int faceCount = mesh->getNumFaces();
    const int vertCount = mesh->getNumVerts();
    // The part is sized for the mesh's triangles at once, rather than grown a small page at a time.
    if (faceCount > 0) {
        if (!model->GetPart(model->GetCurrentPartIndex()))
            model->SetCurrentPart(0);
        if (CvMesh* part = model->GetPart(model->GetCurrentPartIndex()))
            part->Reserve(faceCount, 0);
    }
    for (int f = 0; f < faceCount; ++f) {
        const Face& source = mesh->face(f);
        const int id = source.getMatID();
        auto known = byMaterialId.find(id);
        if (known == byMaterialId.end())
            known = byMaterialId.emplace(id, CvMaxConvertMaterial(material, id, scene, cache)).first;
        face.shader = known->second;
        for (int k = 0; k < 3; ++k) {
            const DWORD v = source.v[k];
            const Point3 p = v < static_cast<DWORD>(vertCount) ? mesh->getVert(static_cast<int>(v)) * objectToWorld
                                                                : Point3() * objectToWorld;
            face.Positions()[k] = CvVector3{p.x, p.z, -p.y};
            // A corner without a map vertex (a channel made on the way, or a map index past the
            // channel's vertices) is the point (0, 0), flipped as every other corner: the return
            // flips it back, so an unchanged corner comes back where it was.
            float u = 0, w = 1.0f;
            if (f < mapFaceCount) {
                const DWORD t = mapFaces[f].getTVert(k);
                if (static_cast<int64_t>(t) < mapVertCount) {
                    u = mapVerts[t].x;
                    w = 1.0f - mapVerts[t].y;
                }
            }
            face.U()[k] = u;
            face.V()[k] = w;
        }
        model->AddFace(&face);
    }
    return 1;
}

int CvMaxConvertNodes(CvScene* scene, const std::vector<INode*>& nodes) {
    Interface* ip = GetCOREInterface();
    const TimeValue t = ip->GetTime();
    for (INode* node : nodes) {
        if (!node)
            continue;
        const Matrix3 objectToWorld = ObjectToWorld(node, t);
        ObjectState state = node->EvalWorldState(t, TRUE);
        if (!state.obj || !state.obj->CanConvertToType(triObjectClassID))
            continue;
        auto* tri = static_cast<TriObject*>(state.obj->ConvertToType(t, triObjectClassID));
        if (!tri)
            continue;
        // One copy of the mesh per node; a triangle object the conversion made is ours to free.
        Mesh mesh = tri->GetMesh();
        if (tri != state.obj)
            tri->DeleteMe();
        auto model = std::make_unique<CvModel>();
        if (!CvMaxConvertMesh(scene, model.get(), &mesh, node, objectToWorld))
            return 0;
        model->GetASCIIName().SetText(std::to_string(static_cast<uint32_t>(node->GetHandle())).c_str());
        auto actor = std::make_unique<CvActor>(/*type=*/1);
        actor->SetModel(model.get());
        scene->AddModel(std::move(model));
        scene->AddActor(std::move(actor));
    }
    return 1;
}

int CvMaxExportSelection(CvScene* scene) {
    CvMaxBeginMaterialExport();
    scene->SetNativeApplication("ExporterMax");
    scene->SetNativeFileType("max");
    Interface* ip = GetCOREInterface();
    std::vector<INode*> nodes;
    const int count = ip->GetSelNodeCount();
    for (int i = 0; i < count; ++i)
        nodes.push_back(ip->GetSelNode(i));
    return CvMaxConvertNodes(scene, nodes);
}
