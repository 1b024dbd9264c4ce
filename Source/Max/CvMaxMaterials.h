// Export of 3ds max materials: each face's material (and its material id) becomes a shader of the
// scene, keyed by where the material sits in the scene's material library so that the update on
// return finds it again. Standard materials give their colours, flags and active maps; composite
// materials give the sub-material a face uses.
#pragma once

#include "max/mtl.h"

#include <map>
#include <optional>
#include <string>

class CvScene;
class Shader;
class ShaderNode;

/// One exported mesh's shaders by shader key.
using CvMaxShaderCache = std::map<std::string, Shader*>;

/// Set once the nested multi/sub-object message was shown in this export.
extern bool CvMaxNestedWarningShown;

/// Starts a new export: clears CvMaxNestedWarningShown, the numbering of standard materials
/// outside the library and the bitmap paths already reported as too long for the transfer file.
void CvMaxBeginMaterialExport();

/// The shader of the scene for a face of that material id, made on first use and kept in cache;
/// null when the face carries no shader (no material, an empty or missing sub-material, a nested
/// multi/sub-object, a class that is not handled). A sub-material that has a library entry of its
/// own is sent as that entry ("MasterIndex" its own index, no composite marks). A map whose file
/// name is longer than the transfer file holds is reported to the user (once per material and name
/// in an export) and left out: its channel goes as with the map off.
Shader* CvMaxConvertMaterial(Mtl* material, int materialId, CvScene* scene, CvMaxShaderCache& cache);

/// Writes the material's name, flags, colours and maps on the shader's root. 1 for a standard or
/// a multi/sub-object material, else 0 (only "BaseType" and "Name" are written).
int CvMaxConvertShader(Mtl* material, Shader* shader);

/// Fills an "Image" node from a map: name, file name and, for a bitmap texture, its placement.
/// The attribute name is not used. Returns 1.
int CvMaxConvertBitmap(const char* attribute, ShaderNode* node, Texmap* map);

/// The file name a map is sent under: a bitmap's file, "3dsmaxProcedural://" + the name of any
/// other texture map, nothing for anything else.
std::optional<std::string> CvMaxProceduralMapName(Texmap* map);
