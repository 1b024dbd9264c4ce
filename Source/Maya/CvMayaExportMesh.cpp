#include "CvMayaExport.h"

#include "CvMayaShaderLookup.h"
#include "CvMesh.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"
#include "UIString.h"

#include "maya/MFloatArray.h"
#include "maya/MFnMesh.h"
#include "maya/MIntArray.h"
#include "maya/MItMeshPolygon.h"
#include "maya/MMatrix.h"
#include "maya/MObjectArray.h"
#include "maya/MPoint.h"
#include "maya/MVector.h"

#include <vector>

// Points and normals are read in the mesh's own space and placed by the matrix path.
static constexpr MSpace::Space kMeshSpace = MSpace::kPostTransform;

int CvMayaExportMesh(CvScene* scene, CvModel* model, const MDagPath& meshPath, const MDagPath& matrixPath,
                     const MObject& component, const CvString& nameOverride) {
    MFnMesh mesh(meshPath);
    model->GetASCIIName().SetText(mesh.name().asChar());
    CvString displayName = nameOverride.IsEmpty() ? CvMayaGetParentName(meshPath) : nameOverride;
    model->SetUIName(UIString::FromText(displayName.Text()));
    MString uvSet;
    mesh.getCurrentUVSetName(uvSet);
    model->GetUVSetName().SetText(uvSet.asChar());
    MMatrix matrix = matrixPath.inclusiveMatrix();

    // A whole mesh has its part's tables sized once: grown face by face, a large mesh copies and
    // rehashes them again and again, each time into memory never touched before. A closed mesh
    // has one edge per two corners; the edge table keeps room for half as many again.
    if (component.isNull() && mesh.numPolygons() > 0) {
        if (!model->GetPart(model->GetCurrentPartIndex()))
            model->SetCurrentPart(0);
        if (CvMesh* part = model->GetPart(model->GetCurrentPartIndex()))
            part->Reserve(mesh.numPolygons(), mesh.numFaceVertices() / 2);
    }

    MObjectArray groups;
    MIntArray groupOfFace;
    mesh.getConnectedShaders(0, groups, groupOfFace);
    // Shaders resolved per shading group for this object: the lookup gives the same shader for a
    // group and object all run long, so faces need not ask it again.
    std::vector<Shader*> groupShaders(groups.length(), nullptr);
    std::vector<char> groupResolved(groups.length(), 0);
    Shader* surfaceShader = nullptr;
    bool surfaceResolved = false;

    CvPolygon face;
    MFloatArray u, v;
    MPoint point;
    MVector normal;
    for (MItMeshPolygon it(meshPath, component); !it.isDone(); it.next()) {
        int index = it.index();
        int group = index >= 0 && static_cast<unsigned>(index) < groupOfFace.length() ? groupOfFace[static_cast<unsigned>(index)] : -1;
        Shader* shader = nullptr;
        if (group >= 0 && static_cast<unsigned>(group) < groups.length()) {
            if (!groupResolved[static_cast<size_t>(group)]) {
                groupShaders[static_cast<size_t>(group)] = CvMayaExportShader(scene, groups[static_cast<unsigned>(group)], displayName);
                groupResolved[static_cast<size_t>(group)] = 1;
            }
            shader = groupShaders[static_cast<size_t>(group)];
        }
        if (!shader && !nameOverride.IsEmpty()) {
            if (!surfaceResolved) {
                // A missing name gains an entry holding no group.
                const MObject& surfaceGroup = CvMayaSurfaceShadingGroups()[nameOverride];
                if (!surfaceGroup.isNull())
                    surfaceShader = CvMayaExportShader(scene, surfaceGroup, displayName);
                surfaceResolved = true;
            }
            shader = surfaceShader;
        }

        int count = static_cast<int>(it.polygonVertexCount());
        if (!face.SetCornerCount(count))
            continue;
        face.shader = shader;
        CvVector3* positions = face.Positions();
        CvVector3* normals = face.Normals();
        for (int i = 0; i < count; ++i) {
            mesh.getPoint(it.vertexIndex(i), point, kMeshSpace);
            point = point * matrix;
            positions[i] = CvVector3{static_cast<float>(point.x), static_cast<float>(point.y), static_cast<float>(point.z)};
            it.getNormal(static_cast<unsigned>(i), normal, kMeshSpace);
            normal = normal * matrix;
            normals[i] = CvVector3{static_cast<float>(normal.x), static_cast<float>(normal.y), static_cast<float>(normal.z)};
        }
        // A face without UVs in the set has (0, 0) at every corner, not what the previous face left.
        bool mapped = it.hasUVs() && it.getUVs(u, v, &uvSet) && u.length() >= static_cast<unsigned>(count) &&
                      v.length() >= static_cast<unsigned>(count);
        for (int i = 0; i < count; ++i) {
            face.U()[i] = mapped ? u[static_cast<unsigned>(i)] : 0.0f;
            face.V()[i] = mapped ? 1.0f - v[static_cast<unsigned>(i)] : 0.0f;
        }
        model->AddFace(&face);
    }
    return 1;
}
