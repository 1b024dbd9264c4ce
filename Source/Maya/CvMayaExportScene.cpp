/*
 * Fills a CvScene from Maya's DAG, either by a breadth-first walk over every node or by a
 * depth-first walk below each selected item that carries that item's component. Each path goes
 * through CvMayaExportDagPath, which skips intermediate objects and listed kinds, turns meshes,
 * NURBS and subdivision surfaces into an actor with its model, and turns lights and cameras into
 * actors. The export maps are cleared before and after the walk, and the surface shading groups
 * are filled before it. The active selection is read first and set back at the end.
 */
#include "CvMayaExport.h"

#include "CvActor.h"
#include "CvAppMode.h"
#include "CvMayaShaderLookup.h"
#include "CvMayaWalk_internal.h"
#include "CvModel.h"
#include "CvScene.h"
#include "UIString.h"

#include "maya/MFnDagNode.h"
#include "maya/MGlobal.h"
#include "maya/MItDag.h"
#include "maya/MItSelectionList.h"
#include "maya/MSelectionList.h"

#include <memory>

// Two more kinds the walk passes over, tested after lights; the host's interface header does not
// name them.
static constexpr MFn::Type kSkippedBeforeCameras[] = {static_cast<MFn::Type>(257), static_cast<MFn::Type>(246)};

// Tested before any geometry kind, so a path that has both a skipped kind and a geometry kind is
// skipped.
int CvMayaIsSkippedKind(const MDagPath& path) {
    for (MFn::Type type : kCvMayaSkippedKinds)
        if (path.hasFn(type))
            return 1;
    return 0;
}

void CvMayaWalkSelection(const MSelectionList& selection,
                         const std::function<void(const MDagPath& path, const MObject& component)>& visit) {
    for (MItSelectionList item(selection); !item.isDone(); item.next()) {
        MDagPath root;
        MObject component;
        // An item that gives no DAG path is passed over.
        if (!item.getDagPath(root, component))
            continue;
        MItDag walk;
        // The walk starts at the item's own node and has no type filter, so the root and each node
        // below it are visited, all with the root item's component.
        walk.reset(root.node(), MItDag::kDepthFirst, MFn::kInvalid);
        for (; !walk.isDone(); walk.next()) {
            MDagPath path;
            if (walk.getPath(path))
                visit(path, component);
        }
    }
}

using GeometryExporter = int (*)(CvScene*, CvModel*, const MDagPath&, const MObject&);

static int ExportMeshNode(CvScene* scene, CvModel* model, const MDagPath& path, const MObject& component) {
    return CvMayaExportMesh(scene, model, path, path, component, CvString());
}
static int ExportNurbsNode(CvScene* scene, CvModel* model, const MDagPath& path, const MObject& component) {
    return CvMayaExportNurbs(scene, model, path, component, 0);
}
static int ExportSubdivNode(CvScene* scene, CvModel* model, const MDagPath& path, const MObject& component) {
    return CvMayaExportSubdiv(scene, model, path, component, 0);
}

// The actor goes into the scene before the geometry is read, and the model after it whatever the
// geometry gave: one model per actor, empty when the export failed.
static int AddModel(CvScene* scene, const MDagPath& path, const MObject& component, GeometryExporter exporter) {
    // The actor keeps the raw pointer; moving the unique_ptr into the scene later leaves that
    // address unchanged.
    auto model = std::make_unique<CvModel>();
    auto actor = std::make_unique<CvActor>(kCvActorModel);
    actor->SetModel(model.get());
    scene->AddActor(std::move(actor));
    // The exporter's result is ignored: AddModel returns 1 either way.
    exporter(scene, model.get(), path, component);
    scene->AddModel(std::move(model));
    return 1;
}

// The order of tests decides the kind: mesh, then NURBS, then subdivision, then light. The two
// extra kinds come before cameras, so a node with one of them and a camera is skipped.
int CvMayaExportDagPath(CvScene* scene, const MFnDagNode& node, const MDagPath& path, const MObject& component) {
    if (node.isIntermediateObject())
        return 0;
    if (CvMayaIsSkippedKind(path))
        return 0;
    if (path.hasFn(MFn::kMesh))
        return AddModel(scene, path, component, ExportMeshNode);
    if (path.hasFn(MFn::kNurbsSurface))
        return AddModel(scene, path, component, ExportNurbsNode);
    if (path.hasFn(MFn::kSubdiv))
        return AddModel(scene, path, component, ExportSubdivNode);
    // The scene's AddActor result becomes this function's result.
    if (path.hasFn(MFn::kLight))
        return scene->AddActor(std::make_unique<CvLight>());
    for (MFn::Type type : kSkippedBeforeCameras)
        if (path.hasFn(type))
            return 0;
    if (path.hasFn(MFn::kCamera))
        return scene->AddActor(std::make_unique<CvCamera>());
    return 0;
}

int CvMayaExportScene(CvScene* scene, int selectedOnly, int, int) {
    CvMayaClearExportMaps();
    MString images;
    MGlobal::executeCommand("cvSourceImages", images, /*displayEnabled=*/false, /*undoEnabled=*/false);
    scene->SetNativeImageDirectory(UIString::FromText(images.asChar()));
    scene->SetNativeFileType("mb");
    scene->SetNativeApplication(CvGetAppMode());
    CvMayaFillSurfaceShadingGroups();

    // The walk works on a copy: exporting surfaces makes and deletes temporary objects.
    MSelectionList selection;
    MGlobal::getActiveSelectionList(selection);
    if (selectedOnly) {
        CvMayaWalkSelection(selection, [scene](const MDagPath& path, const MObject& component) {
            CvMayaExportDagPath(scene, MFnDagNode(path), path, component);
        });
    } else {
        // Only the whole-scene walk clears the selection; the copy taken above restores it.
        MGlobal::clearSelectionList();
        // Walks from the world root with no component, so every face of every mesh is exported.
        for (MItDag walk(MItDag::kBreadthFirst, MFn::kInvalid); !walk.isDone(); walk.next()) {
            MDagPath path;
            if (walk.getPath(path))
                CvMayaExportDagPath(scene, MFnDagNode(path), path, MObject());
        }
    }
    // Both walks give the user's selection back: the UV update acts on it later.
    MGlobal::setActiveSelectionList(selection, MGlobal::kReplaceList);
    // Cleared again so that shaders resolved in this export are not carried into the next one.
    CvMayaClearExportMaps();
    return 1;
}
