// Export of the 3ds max selection into a scene: one model per selected node that can become a
// triangle mesh, in world space turned Y-up, with the UVs of the map channel chosen for the node
// and one shader per face from the node's material.
#pragma once

#include "max/mtl.h"

#include "UIString.h"

#include <cstdint>
#include <map>
#include <vector>

class CvModel;
class CvScene;

/// The map channel the export sends for a node, and whether a channel the mesh lacks is sent
/// anyway (its corners then at (0, 0) in 3ds max's terms) instead of falling back to channel 1.
struct CvMaxExportChannel {
    int32_t channel = 1;
    int32_t autoCreate = 0;
};

/// Per node handle, set from the Mapping Options page; entries live until the library goes.
extern std::map<uint32_t, CvMaxExportChannel> CvMaxExportChannelTable;
/// The name of the last exchange scene; requests from the applications are compared with it.
extern UIString CvMaxSceneName;
/// The standard material given to nodes without one once the person agreed; held until the
/// library goes (CvMaxReleaseDefaultMaterial).
extern Mtl* CvMaxDefaultMaterial;

/// Converts the current selection into the scene (its NativeApplication "ExporterMax" and
/// NativeFileType "max" set). 1 when every node was handled; 0 when the person refused the
/// default material, with the models converted before that node left in the scene.
int CvMaxExportSelection(CvScene* scene);
/// The same for a list of nodes, in order.
int CvMaxConvertNodes(CvScene* scene, const std::vector<INode*>& nodes);
/// Fills the model from the node's mesh: name, UV set, one triangle per face with positions
/// through objectToWorld, UVs as (u, 1 - v) and shaders; a corner the channel gives no map vertex
/// goes as the point (0, 0) of the channel, flipped as every other, that is (0, 1). 0 when the node has no material and the person refused
/// the default one (the node then has none and the model no faces).
int CvMaxConvertMesh(CvScene* scene, CvModel* model, Mesh* mesh, INode* node, const Matrix3& objectToWorld);
/// The default material, asking the person first the one time it does not exist yet; null when
/// the answer was Cancel.
Mtl* CvMaxDefaultMaterialPrompt();
/// Lets go of the default material (the library's shut-down).
void CvMaxReleaseDefaultMaterial();
