// Faces a mesh's conversion leaves out: a face the conversion must cut into triangles (more corners
// than the writer takes, or a contour with holes it does not keep) that gives none, as a face whose
// corners fall on one point or one line. Each writer names them in its save's warning.
#pragma once

#include <string>
#include <vector>

struct ox_NODE;

/// The faces of the node's mesh its conversion leaves out, for a request of faces of at most
/// largestFace corners (holes kept where keepHoles). Read after the conversion, which brings the
/// mesh's triangles up to date; none for a node that is not a mesh or a mesh in subdivision mode.
std::vector<int> UncutFaces(const ox_NODE* node, int largestFace, bool keepHoles);

/// The warning's words for them: "leaves out 1 face that gives no triangles (...): 294 (24
/// corners)", the first ten named with their corners, "and N more" past them.
std::string UncutFacesText(const ox_NODE* node, const std::vector<int>& faces);
