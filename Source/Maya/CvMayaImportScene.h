// A cv3 scene made into new Maya objects: each model a polygon mesh with UVs and its shaders'
// materials; lights, cameras, dummies and materials are only announced.
#pragma once

class CvModel;
class CvScene;
struct CvMayaImportContext;

/// Imports every actor of the scene. Returns 1.
int CvMayaImportScene(CvScene* scene);
/// The per-actor dispatch. Returns 1.
int CvMayaImportActors(CvMayaImportContext& context, CvScene* scene);
/// One model as a new mesh named from "pPrimitive1"; faces without a shader join no group. 0 when
/// the mesh could not be made (nothing is left behind then).
int CvMayaImportModel(CvMayaImportContext& context, CvModel* model);
