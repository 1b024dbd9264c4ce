// The Maya scene, or the user's selection in it, as a CvScene ready to save: models for meshes,
// NURBS surfaces and subdivision surfaces, light and camera actors, and the faces' shaders.
// Everything here runs on Maya's main thread.
#pragma once

#include "CvString.h"

#include "maya/MDagPath.h"
#include "maya/MObject.h"

class CvModel;
class CvScene;
class MFnDagNode;
class MTesselationParams;

/// Fills the scene from the whole Maya scene, or with selectedOnly from the selected objects and
/// everything below them (a face selection limits a mesh to those faces). The selection is the
/// same afterwards. The two trailing values are not used. Returns 1.
int CvMayaExportScene(CvScene* scene, int selectedOnly, int, int);
/// Exports one DAG node by its kind: mesh, NURBS or subdivision surface as a model (added even
/// when its geometry fails), light, camera; intermediate objects and other kinds are skipped.
/// Returns 1 when something was added.
int CvMayaExportDagPath(CvScene* scene, const MFnDagNode& node, const MDagPath& path, const MObject& component);

/// Copies one mesh into the model: names, the current UV set (v flipped), world-space corners and
/// normals placed by matrixPath's inclusive matrix, and each face's shader. The component limits
/// the faces (null: all); a non-empty nameOverride is the display name and finds the shading
/// group of the surface the mesh was made from. Returns 1.
int CvMayaExportMesh(CvScene* scene, CvModel* model, const MDagPath& meshPath, const MDagPath& matrixPath,
                     const MObject& component, const CvString& nameOverride);
/// Tessellates a NURBS surface into triangles with the user's preferences and exports the
/// temporary mesh, which is deleted again. 0 when the tessellation gives no mesh.
int CvMayaExportNurbs(CvScene* scene, CvModel* model, const MDagPath& surfacePath, const MObject& component, int);
/// Fills the parameters from the user's NURBS-to-polygons preferences (triangles always; the
/// control-point method falls back to the standard fit). A query that fails gives the host's
/// default for that preference. Returns 1.
int CvMayaReadNurbsPrefs(MTesselationParams& params);
/// Converts a subdivision surface to a temporary mesh ("subdToPoly"), exports it and deletes it.
/// 0, with the model left empty and one line on standard error, when the conversion gives no mesh
/// or the transform's name cannot be put into MEL.
int CvMayaExportSubdiv(CvScene* scene, CvModel* model, const MDagPath& surfacePath, const MObject& component, int);

/// 1 when the text is a node name or DAG path as Maya writes them: letters, digits, '_', ':' and
/// '|', not empty. Names that pass can be joined into MEL as they are.
int CvMayaIsNodeName(const char* name);
