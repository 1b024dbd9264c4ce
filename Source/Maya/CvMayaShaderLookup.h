// The shader of each exported face: one Shader per shading group and export run (one per object
// when a shading switch drives it), and the shading groups of NURBS and subdivision surfaces,
// which the temporary meshes they are exported through do not belong to.
#pragma once

#include <map>

#include "CvString.h"

#include "maya/MDagPath.h"
#include "maya/MObject.h"

class CvScene;
class Shader;

struct CvMayaNameLess {
    bool operator()(const CvString& a, const CvString& b) const;
};

/// Shading-group name, or shading-group name + "_" + object name, to the shader exported for it.
/// The shaders belong to the scene of the current export run.
using CvMayaShaderCacheMap = std::map<CvString, Shader*, CvMayaNameLess>;
/// Surface transform name to the shading group that holds the surface.
using CvMayaShadingGroupMap = std::map<CvString, MObject, CvMayaNameLess>;

CvMayaShaderCacheMap& CvMayaExportShaderCache();
CvMayaShadingGroupMap& CvMayaSurfaceShadingGroups();

/// The shader of the shading group for the object: from the cache, or exported, named, cached and
/// added to the scene. Null when the group's "surfaceShader" is not connected.
Shader* CvMayaExportShader(CvScene* scene, const MObject& shadingGroup, const CvString& objectName);
/// The node name of the first parent of the path's node: a shape's transform.
CvString CvMayaGetParentName(const MDagPath& path);
/// Empties CvMayaSurfaceShadingGroups and fills it from every set of the scene ("ls -sets").
int CvMayaFillSurfaceShadingGroups();
/// Empties both maps; an export run calls it at its start and its end, so nothing refers to a
/// scene that is gone.
void CvMayaClearExportMaps();
