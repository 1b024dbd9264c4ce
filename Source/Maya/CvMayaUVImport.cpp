#include "CvMayaUVImport.h"

#include "CvActor.h"
#include "CvMayaExport.h"
#include "CvMayaWalk_internal.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"
#include "printable.h"

#include "maya/MDoubleArray.h"
#include "maya/MFnDagNode.h"
#include "maya/MFnMesh.h"
#include "maya/MFnNurbsSurface.h"
#include "maya/MFnSubd.h"
#include "maya/MFnSubdNames.h"
#include "maya/MGlobal.h"
#include "maya/MPlug.h"
#include "maya/MSelectionList.h"
#include "maya/MStringArray.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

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

// 1, with the line that says so, when the mesh no longer has one polygon per received face.
static int FaceCountDiffers(MFnMesh& mesh, const MDagPath& path, unsigned faces) {
    if (mesh.numPolygons() == static_cast<int>(faces))
        return 0;
    std::fprintf(stderr, "%s has %d polygons but %u faces were received; its UVs are left as they are\n",
                 printable::Line(path.fullPathName().asChar()).c_str(), mesh.numPolygons(), faces);
    return 1;
}

MStatus CvMayaUpdateMeshUVs(const MIntArray& counts, const MIntArray& indices, const MFloatArray& u,
                            const MFloatArray& v, const MString& uvSet, const MDagPath& path) {
    MFnMesh mesh(path);
    if (FaceCountDiffers(mesh, path, counts.length()))
        return MStatus::kFailure;
    std::fprintf(stderr, "Importing UVSets for %s\n", printable::Line(path.fullPathName().asChar()).c_str());
    // The set's name is the one the received model carries.
    std::fprintf(stderr, "Importing UVSet %s\n", printable::Line(uvSet.asChar()).c_str());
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

// The first NURBS or subdivision surface below a transform that is not an intermediate object;
// false when it has none. (A mesh's model carries the mesh's own name, never its transform's.)
static bool ShapeBelow(const MDagPath& transform, MDagPath* shape) {
    MFnDagNode node(transform);
    for (unsigned i = 0; i < node.childCount(); ++i) {
        MDagPath child;
        if (!MDagPath::getAPathTo(node.child(i), child) || MFnDagNode(child).isIntermediateObject() ||
            CvMayaIsSkippedKind(child))
            continue;
        if (child.hasFn(MFn::kNurbsSurface) || child.hasFn(MFn::kSubdiv)) {
            *shape = child;
            return true;
        }
    }
    return false;
}

// Writes the received UVs into one matched node, and says "Updating UVs for" only when it does:
// every node that is not updated gets one line saying why. Models of NURBS and subdivision
// surfaces carry their transform's name, so a transform stands for the surface below it.
static void UpdateNode(CvModel* model, const MDagPath& matched) {
    // The host's node names, shown escaped as every name a line carries.
    const std::string shown = printable::Line(matched.partialPathName().asChar());
    const char* text = shown.c_str();
    if (MFnDagNode(matched).isIntermediateObject()) {
        std::fprintf(stderr, "UVs for %s not applied: it is an intermediate object\n", text);
        return;
    }
    // The UV walk passes over the first skipped kind only.
    if (matched.hasFn(kCvMayaSkippedKinds[0])) {
        std::fprintf(stderr, "UVs for %s not applied: it takes no UVs\n", text);
        return;
    }
    MDagPath path = matched;
    if (matched.hasFn(MFn::kTransform) && !ShapeBelow(matched, &path)) {
        std::fprintf(stderr, "UVs for %s not applied: it is a transform without a NURBS or subdivision surface\n",
                     text);
        return;
    }
    const int faces = model->GetPolygonCount();
    if (path.hasFn(MFn::kNurbsSurface)) {
        // A NURBS surface's UVs are its parameters: the tessellation's faces have no place to go.
        std::fprintf(stderr, "UVs for NURBS surface %s not applied: %d faces for %d patches\n", text, faces,
                     MFnNurbsSurface(path).numPatches());
        return;
    }
    if (path.hasFn(MFn::kSubdiv)) {
        // The export sends the refined mesh; only a model of one face per base face maps onto it.
        const int baseFaces = MFnSubd(path).polygonCount(0);
        if (faces != baseFaces) {
            std::fprintf(stderr, "UVs for subdivision surface %s not applied: %d faces for %d base faces\n", text,
                         faces, baseFaces);
            return;
        }
        std::fprintf(stderr, "Updating UVs for: %s\n", text);
        CvMayaUpdateSubdivUVs(model, path);
        return;
    }
    if (!path.hasFn(MFn::kMesh)) {
        std::fprintf(stderr, "UVs for %s not applied: it is not a mesh or a surface\n", text);
        return;
    }
    MPlug inMesh = MFnDagNode(path).findPlug("inMesh");
    if (!inMesh.isNull() && inMesh.isConnected()) {
        std::fprintf(stderr,
                     "%s has something connected to its .inMesh attribute, try deleting your construction history "
                     "for this model.\n",
                     printable::Line(path.partialPathName().asChar()).c_str());
        return;
    }
    MIntArray counts, indices;
    MFloatArray u, v;
    CvMayaBuildUVArrays(model, counts, indices, u, v);
    MFnMesh mesh(path);
    if (FaceCountDiffers(mesh, path, counts.length()))
        return;
    std::fprintf(stderr, "Updating UVs for: %s\n", text);
    CvMayaUpdateMeshUVs(counts, indices, u, v, MString(model->GetUVSetName().Text()), path);
}

MStatus CvMayaUpdateSelectedUVs(CvModel* model) {
    const char* name = model->GetASCIIName().Text();
    // The received scene's model name is the peer's: shown escaped, so that it stays on its line
    // and the terminal takes none of it as a command.
    const std::string shown = printable::Line(name, printable::Quotes::kEscaped);
    std::fprintf(stderr, "Checking model: %s\n", shown.c_str());
    if (!CvMayaIsNodeName(name)) {
        std::fprintf(stderr, "Skipping model \"%s\": the name is not a node name\n", shown.c_str());
        return MStatus::kSuccess;
    }
    bool found = false;
    MSelectionList selection;
    MGlobal::getActiveSelectionList(selection);
    CvMayaWalkSelection(selection, [&](const MDagPath& path, const MObject&) {
        if (path.partialPathName() != name)
            return;
        found = true;
        UpdateNode(model, path);
    });
    if (!found)
        std::fprintf(stderr, "Skipping model %s because it was not selected in Maya\n", shown.c_str());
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
