// One level of Catmull-Clark refinement of a mesh of triangles and quadrilaterals: Build reads the
// control mesh and computes the new points, Emit writes the refined quadrilaterals into a target.
#pragma once

#include <cstdint>
#include <vector>

#include "ox_math.h"

class ox_MESH;

/// The most faces a subdivided display mesh may hold; a deeper refinement fails its build.
constexpr int64_t kOxMaxSubdividedFaces = int64_t{1} << 23;

class ox_SUBDIVIDER {
public:
    /// Reads the faces of 3 or 4 points of mesh (others are ignored) and computes the face, edge
    /// and vertex points. 0 when the refined mesh would be too large (nothing is kept).
    int Build(const ox_MESH& mesh);
    /// Writes the refined mesh into target (its arrays are replaced): every face of 3 or 4 points
    /// gives that many quadrilaterals, channel-0 texture coordinates follow linearly. 0 when the
    /// target's arrays could not be made.
    int Emit(ox_MESH* target) const;
    /// The quadrilaterals one level makes of the mesh's faces with 3 or 4 points.
    [[nodiscard]] static int64_t RefinedFaces(const ox_MESH& mesh);

private:
    struct Face {
        int32_t first;  // into corners_ and faceEdges_
        int32_t count;  // 3 or 4
        int32_t source; // the mesh's face
    };
    struct Edge {
        int32_t low, high;
        int32_t faces[2];  // the second is -1 on a boundary
        ox_VECTOR mid, point;
    };
    const ox_MESH* mesh_ = nullptr;
    std::vector<Face> faces_;
    std::vector<int32_t> corners_;    // vertex of each face corner
    std::vector<int32_t> faceEdges_;  // edge k of a face joins corners k and k + 1
    std::vector<Edge> edges_;
    std::vector<int32_t> edgeOrder_;  // edges in output order: by lower vertex, newest first
    std::vector<int32_t> edgeIndex_;  // output position of each edge
    std::vector<ox_VECTOR> facePoints_;
    std::vector<ox_VECTOR> vertexPoints_;
};
