// Received UVs written back into the Maya objects they came from: each model finds its node by
// name among the selected objects, and its UVs replace one UV set (or a subdivision surface's
// per-face UVs).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "maya/MDagPath.h"
#include "maya/MFloatArray.h"
#include "maya/MIntArray.h"
#include "maya/MStatus.h"
#include "maya/MString.h"

class CvModel;
class CvScene;

/// Index of the first of count five-float keys (x, y, z, u, v) equal to key, or -1. Floats compare
/// as numbers: -0.0 equals 0.0 and NaN equals nothing.
int CvMayaDedupUV(const float key[5], const float* keys, int count);

/// The distinct corners (x, y, z, u, v) of a model in order of first appearance, looked up by
/// hashing: the same indices as CvMayaDedupUV's linear rule, in time linear in the corners.
class CvMayaCornerKeys {
public:
    /// The index of the key; a key not seen before is appended and *added set (when given).
    int FindOrAdd(const float key[5], bool* added = nullptr);
    int Count() const { return static_cast<int>(keys_.size() / 5); }
    const float* Keys() const { return keys_.data(); }

private:
    struct Key {
        uint32_t bits[5];
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const;
    };
    std::vector<float> keys_;
    std::unordered_map<Key, int, KeyHash> index_;
};

/// Runs the UV update of every model actor of the scene, with the wait cursor on. 0 for a null
/// scene, else 1.
int CvMayaImportUVs(CvScene* scene);
/// Finds the model's node by name among the selected objects and what lies below them, and
/// updates every match that can take the model's faces: a mesh without construction history and
/// with one polygon per face, a subdivision surface with one base face per face (found through
/// its transform, whose name its model carries). Every other match, NURBS surfaces among them,
/// is left alone with one line saying why; "Updating UVs for" is said only of nodes updated.
/// Success.
MStatus CvMayaUpdateSelectedUVs(CvModel* model);
/// The model's distinct corners as Maya UVs (v flipped back) with per-face counts and per-corner
/// indices; faces of fewer than three corners are left out. Success.
MStatus CvMayaBuildUVArrays(const CvModel* model, MIntArray& counts, MIntArray& indices, MFloatArray& u,
                            MFloatArray& v);
/// Replaces the UVs of one set of the mesh and levels the other sets to the same UV count.
/// Failure, changing nothing, when the face counts differ (one line says so).
MStatus CvMayaUpdateMeshUVs(const MIntArray& counts, const MIntArray& indices, const MFloatArray& u,
                            const MFloatArray& v, const MString& uvSet, const MDagPath& mesh);
/// Per-base-face UVs of a subdivision surface from the model's faces in order. Success.
MStatus CvMayaUpdateSubdivUVs(const CvModel* model, const MDagPath& path);
