/*
 * Finds the faces of a mesh that its conversion needed to cut into triangles but that got none,
 * and words the warning that names them.
 */
#include "uncut_faces.h"

#include <cstddef>
#include <cstdint>

#include "ox_mesh.h"
#include "ox_object.h"

std::vector<int> UncutFaces(const ox_NODE* node, int largestFace, bool keepHoles) {
    std::vector<int> out;
    if (!node || node->NodeType() != kOxNodeMesh)
        return out;
    const auto* mesh = static_cast<const ox_MESH*>(node);
    if ((mesh->modeFlags & kOxMeshModeSubdivision) || !mesh->faces || mesh->faceCount <= 0)
        return out;
    // A face counts as cut when any triangle names it; triangle face indexes outside the face
    // range are ignored.
    std::vector<bool> cut(static_cast<size_t>(mesh->faceCount), false);
    for (int t = 0; mesh->triangles && t < mesh->triangleCount; ++t) {
        const int f = mesh->triangles[t].face;
        if (f >= 0 && f < mesh->faceCount)
            cut[static_cast<size_t>(f)] = true;
    }
    for (int f = 0; f < mesh->faceCount; ++f) {
        const uint32_t flags = mesh->FaceFlagsOf(f);
        const int corners = mesh->FaceLength(f);
        if (corners < 3 || !mesh->faces[f] || (flags & kOxFaceHole) || cut[static_cast<size_t>(f)])
            continue;
        const bool wholeContour = keepHoles && corners <= largestFace;
        // With largestFace 4 and keepHoles false, an untriangulated hexagon and an untriangulated
        // contour quad are listed, but a plain quad is not, because the writer takes it whole.
        if (((flags & kOxFaceContourBlock) && !wholeContour) || corners > largestFace)
            out.push_back(f);
    }
    return out;
}

std::string UncutFacesText(const ox_NODE* node, const std::vector<int>& faces) {
    // Only the first ten faces are named with their corner counts; with 12 faces the text ends in
    // " and 2 more".
    constexpr size_t kNamedFaces = 10;
    const auto* mesh = static_cast<const ox_MESH*>(node);
    std::string named;
    for (size_t i = 0; i < faces.size() && i < kNamedFaces; ++i)
        named += (i ? ", " : "") + std::to_string(faces[i]) + " (" + std::to_string(mesh->FaceLength(faces[i])) +
                 " corners)";
    if (faces.size() > kNamedFaces)
        named += " and " + std::to_string(faces.size() - kNamedFaces) + " more";
    const std::string count =
        faces.size() == 1 ? "1 face that gives" : std::to_string(faces.size()) + " faces that give";
    return "leaves out " + count +
           " no triangles (their corners fall on one point or one line, or they cannot be laid flat): " + named;
}
