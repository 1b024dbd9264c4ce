#include "CvMayaUVImport.h"

#include "CvActor.h"
#include "CvMayaExport.h"
#include "CvMayaWalk_internal.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"

#include "maya/MDoubleArray.h"
#include "maya/MFnDagNode.h"
#include "maya/MFnMesh.h"
#include "maya/MFnSubd.h"
#include "maya/MFnSubdNames.h"
#include "maya/MGlobal.h"
#include "maya/MPlug.h"
#include "maya/MSelectionList.h"
#include "maya/MStringArray.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

int CvMayaDedupUV(const float key[5], const float* keys, int count) {
    for (int k = 0; k < count; ++k) {
        const float* other = keys + 5 * static_cast<size_t>(k);
        if (key[0] == other[0] && key[1] == other[1] && key[2] == other[2] && key[3] == other[3] &&
            key[4] == other[4])
            return k;
    }
    return -1;
}

size_t CvMayaCornerKeys::KeyHash::operator()(const Key& k) const {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint32_t b : k.bits) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return static_cast<size_t>(h ^ (h >> 29));
}

int CvMayaCornerKeys::FindOrAdd(const float key[5], bool* added) {
    Key k{};
    bool hasNaN = false;
    for (int i = 0; i < 5; ++i) {
        // -0.0 and 0.0 are one number; NaN is equal to nothing, so it never enters the map.
        float f = key[i] == 0.0f ? 0.0f : key[i];
        hasNaN |= f != f;
        std::memcpy(&k.bits[i], &f, sizeof f);
    }
    if (!hasNaN) {
        auto it = index_.find(k);
        if (it != index_.end()) {
            if (added)
                *added = false;
            return it->second;
        }
    }
    int index = Count();
    keys_.insert(keys_.end(), key, key + 5);
    if (!hasNaN)
        index_.emplace(k, index);
    if (added)
        *added = true;
    return index;
}

MStatus CvMayaBuildUVArrays(const CvModel* model, MIntArray& counts, MIntArray& indices, MFloatArray& u,
                            MFloatArray& v) {
    counts.clear();
    indices.clear();
    u.clear();
    v.clear();
    // One pass gives the indices of the two-pass rule: keys are numbered in first appearance over
    // every face, and each corner takes its key's number.
    CvMayaCornerKeys keys;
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
            if (added) {
                u.append(key[3]);
                v.append(1.0f - key[4]);
            }
            if (n >= 3)
                indices.append(index);
        }
        if (n >= 3)
            counts.append(n);
    }
    return MStatus::kSuccess;
}

MStatus CvMayaUpdateMeshUVs(const MIntArray& counts, const MIntArray& indices, const MFloatArray& u,
                            const MFloatArray& v, const MString& uvSet, const MDagPath& path) {
    MFnMesh mesh(path);
    std::fprintf(stderr, "Importing UVSets for %s\n", path.fullPathName().asChar());
    if (mesh.numPolygons() != static_cast<int>(counts.length())) {
        std::fprintf(stderr, "%s has %d polygons but %u faces were received; its UVs are left as they are\n",
                     path.fullPathName().asChar(), mesh.numPolygons(), counts.length());
        return MStatus::kFailure;
    }
    std::fprintf(stderr, "Importing UVSet %s\n", uvSet.asChar());
    MStatus status = mesh.clearUVs(&uvSet);
    if (status == MStatus::kFailure) {
        std::fprintf(stderr, "Had a problem clearing the UVs\n");
        return status;
    }
    status = mesh.setUVs(u, v, &uvSet);
    if (status == MStatus::kFailure) {
        std::fprintf(stderr, "Had a problem setting the UVs\n");
        return status;
    }
    status = mesh.assignUVs(counts, indices, &uvSet);
    if (status == MStatus::kFailure) {
        std::fprintf(stderr, "Had a problem assigning the UVs\n");
        return status;
    }
    // Every set keeps as many UVs as the largest one.
    MStringArray sets;
    mesh.getUVSetNames(sets);
    int largest = 0;
    for (unsigned i = 0; i < sets.length(); ++i)
        largest = std::max(largest, mesh.numUVs(sets[i]));
    for (unsigned i = 0; i < sets.length(); ++i)
        for (int id = mesh.numUVs(sets[i]); id < largest; ++id)
            mesh.setUV(id, 0.0f, 0.0f, &sets[i]);
    mesh.updateSurface();
    return MStatus::kSuccess;
}

MStatus CvMayaUpdateSubdivUVs(const CvModel* model, const MDagPath& path) {
    MFnSubd subd(path);
    CvPolygonLite face;
    CvFaceCursor c;
    int baseFace = 0;
    for (model->FirstFace(&c); c.IsValid(); model->NextFace(c, &c)) {
        if (!model->GetFaceLite(c, &face))
            continue;
        int n = face.GetCornerCount();
        if (n >= 3) {
            MDoubleArray u, v;
            for (int i = 0; i < n; ++i) {
                u.append(face.U()[i]);
                v.append(1.0 - face.V()[i]);
            }
            MUint64 id = 0;
            MFnSubdNames::toMUint64(id, baseFace, 0, 0, 0, 0);
            subd.polygonSetVertexUVs(id, u, v);
            subd.polygonSetUseUVs(id, true);
        }
        ++baseFace;
    }
    return MStatus::kSuccess;
}

// Writes the received UVs into one matched node.
static void UpdateNode(CvModel* model, const MDagPath& path) {
    // The UV walk passes over the first skipped kind only.
    if (MFnDagNode(path).isIntermediateObject() || path.hasFn(kCvMayaSkippedKinds[0]))
        return;
    if (path.hasFn(MFn::kNurbsSurface) || path.hasFn(MFn::kLight))
        return;
    if (path.hasFn(MFn::kSubdiv)) {
        CvMayaUpdateSubdivUVs(model, path);
        return;
    }
    if (!path.hasFn(MFn::kMesh))
        return;
    MPlug inMesh = MFnDagNode(path).findPlug("inMesh");
    if (!inMesh.isNull() && inMesh.isConnected()) {
        std::fprintf(stderr,
                     "%s has something connected to its .inMesh attribute, try deleting your construction history "
                     "for this model.\n",
                     path.partialPathName().asChar());
        return;
    }
    MIntArray counts, indices;
    MFloatArray u, v;
    CvMayaBuildUVArrays(model, counts, indices, u, v);
    CvMayaUpdateMeshUVs(counts, indices, u, v, MString(model->GetUVSetName().Text()), path);
}

MStatus CvMayaUpdateSelectedUVs(CvModel* model) {
    const char* name = model->GetASCIIName().Text();
    std::fprintf(stderr, "Checking model: %s\n", name);
    if (!CvMayaIsNodeName(name)) {
        std::fprintf(stderr, "Skipping model \"%s\": the name is not a node name\n", name);
        return MStatus::kSuccess;
    }
    bool found = false;
    MSelectionList selection;
    MGlobal::getActiveSelectionList(selection);
    CvMayaWalkSelection(selection, [&](const MDagPath& path, const MObject&) {
        if (path.partialPathName() != name)
            return;
        std::fprintf(stderr, "Updating UVs for: %s\n", path.partialPathName().asChar());
        found = true;
        UpdateNode(model, path);
    });
    if (!found)
        std::fprintf(stderr, "Skipping model %s because it was not selected in Maya\n", name);
    return MStatus::kSuccess;
}

int CvMayaImportUVs(CvScene* scene) {
    if (!scene)
        return 0;
    MGlobal::executeCommand("waitCursor -state on;", /*displayEnabled=*/false, /*undoEnabled=*/false);
    for (int i = 0; i < scene->GetActorCount(); ++i) {
        CvActor* actor = scene->GetActor(i);
        if (actor && actor->GetType() == kCvActorModel && actor->GetModel())
            CvMayaUpdateSelectedUVs(actor->GetModel());
    }
    std::fprintf(stderr, "Finished Importing UV's\n***********************\n\n");
    MGlobal::executeCommand("waitCursor -state off;", /*displayEnabled=*/false, /*undoEnabled=*/false);
    return 1;
}
