/*
 * Creates Maya objects from a cv3 scene. CvMayaImportScene makes a fresh context, and
 * CvMayaImportActors walks the actors by index; only model actors create anything.
 * CvMayaImportModel collapses face corners into distinct position-and-UV vertices and builds one
 * polygon mesh with those UVs. It then puts each shader's faces into the shading group of a
 * material made for that shader.
 */
#include "CvMayaImportScene.h"

#include "CvActor.h"
#include "CvMayaMaterialImporter.h"
#include "CvMayaUVImport.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"
#include "Shader.h"
#include "printable.h"

#include "maya/MDGModifier.h"
#include "maya/MFloatArray.h"
#include "maya/MFloatPointArray.h"
#include "maya/MFnDependencyNode.h"
#include "maya/MFnMesh.h"
#include "maya/MFnSet.h"
#include "maya/MFnSingleIndexedComponent.h"
#include "maya/MIntArray.h"
#include "maya/MPlug.h"
#include "maya/MPlugArray.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct CvMayaImportContext {
    // Filled by CvMayaImportModel with an entry for every shader it meets, including shaders whose
    // material could not be made (a null object).
    std::map<const Shader*, MObject> materials;
};

int CvMayaImportScene(CvScene* scene) {
    CvMayaImportContext context;
    return CvMayaImportActors(context, scene);
}

int CvMayaImportActors(CvMayaImportContext& context, CvScene* scene) {
    for (int i = 0; i < scene->GetActorCount(); ++i) {
        CvActor* actor = scene->GetActor(i);
        if (!actor)
            continue;
        switch (actor->GetType()) {
        case kCvActorDummy:
            std::printf("Importing a Dummy\n");
            break;
        case kCvActorModel:
            std::printf("Importing a Model\n");
            if (actor->GetModel())
                CvMayaImportModel(context, actor->GetModel());
            break;
        case kCvActorLight:
            std::printf("Importing a Light\n");
            break;
        case kCvActorCamera:
            std::printf("Importing a Camera\n");
            break;
        case kCvActorMaterial:
            std::printf("Importing a Material\n");
            break;
        default:
            break;
        }
    }
    return 1;
}

int CvMayaImportModel(CvMayaImportContext& context, CvModel* model) {
    // Distinct corners become the vertices and UVs; each face's corners index them.
    CvMayaCornerKeys keys;
    MFloatPointArray points;
    MFloatArray u, v;
    MIntArray counts, connects;
    std::vector<const Shader*> faceShaders;  // per polygon made
    CvPolygonLite face;
    CvFaceCursor c;
    for (model->FirstFace(&c); c.IsValid(); model->NextFace(c, &c)) {
        if (!model->GetFaceLite(c, &face))
            continue;
        int n = face.GetCornerCount();
        for (int i = 0; i < n; ++i) {
            const CvVector3& p = face.Positions()[i];
            float key[5] = {p.x, p.y, p.z, face.U()[i], face.V()[i]};
            bool added = false;
            int index = keys.FindOrAdd(key, &added);
            // Points and UVs grow only for a new key, one entry per distinct corner.
            if (added) {
                points.append(MFloatPoint(p.x, p.y, p.z, 1.0f));
                u.append(key[3]);
                // v is flipped: 0.25 arrives as 0.75.
                v.append(1.0f - key[4]);
            }
            // A face with fewer than three corners still adds its corners as vertices, but no
            // polygon uses them.
            if (n >= 3)
                connects.append(index);
        }
        if (n >= 3) {
            counts.append(n);
            // Pushed beside counts, so faceShaders[f] belongs to polygon f of the mesh.
            faceShaders.push_back(face.shader);
        }
    }
    MFnMesh mesh;
    MStatus status;
    MObject created = mesh.create(static_cast<int>(points.length()), static_cast<int>(counts.length()), points, counts,
                                  connects, MObject::kNullObj, &status);
    if (!status || created.isNull()) {
        std::fprintf(stderr, "Could not create MFnMesh\n");
        return 0;
    }
    mesh.clearUVs();
    mesh.setUVs(u, v);
    // UVs share the vertex numbering, so counts and connects serve for both; a failure here is
    // only reported and the mesh stays.
    if (!mesh.assignUVs(counts, connects))
        std::fprintf(stderr, "Couldn't assign UV's to surface\n");
    mesh.updateSurface();
    MDGModifier rename;
    rename.renameNode(created, "pPrimitive1");
    rename.doIt();

    // Distinct shaders in the order their faces come; faces without a shader join no group.
    std::vector<const Shader*> shaders;
    // The map orders shaders by pointer, so the vector keeps the order in which faces first use
    // them.
    std::map<const Shader*, std::vector<int>> facesOf;
    for (size_t f = 0; f < faceShaders.size(); ++f) {
        const Shader* s = faceShaders[f];
        if (!s)
            continue;
        if (!facesOf.count(s))
            shaders.push_back(s);
        facesOf[s].push_back(static_cast<int>(f));
    }
    if (shaders.empty())
        return 1;
    CvMayaMaterialImporter importer;
    MDagPath path;
    MDagPath::getAPathTo(mesh.object(), path);
    for (const Shader* s : shaders) {
        // update 0 skips the lookup by name; a network made earlier for the same root node id can
        // still be reused.
        MObject material = importer.CreateShader(const_cast<Shader*>(s), /*update=*/0);
        context.materials[s] = material;
        if (material.isNull())
            continue;
        MFnSingleIndexedComponent fn;
        MObject component = fn.create(MFn::kMeshPolygonComponent);
        for (int f : facesOf[s])
            fn.addElement(f);
        MPlugArray destinations;
        // The shading group is the first node fed by the material's outColor; with none, this
        // shader's faces stay ungrouped.
        MPlug outColor = MFnDependencyNode(material).findPlug("outColor");
        if (outColor.isNull() || !outColor.connectedTo(destinations, /*asDst=*/false, /*asSrc=*/true) ||
            destinations.length() == 0)
            continue;
        MObject group = destinations[0].node();
        std::printf("The Shading groups name is:%s\n", printable::Line(MFnDependencyNode(group).name().asChar()).c_str());
        MFnSet(group).addMember(path, component);
    }
    return 1;
}
