/*
 * Finds or builds the exported Shader for a Maya shading group, and maps NURBS and subdivision
 * shapes to their shading groups. CvMayaExportShader reads the group's surfaceShader and exports
 * it with CvMayaShaderExporter. It then hands ownership to the scene and caches the raw pointer
 * under the group name, or under group_object when the export met a shading switch. Both maps are
 * process-wide statics, emptied only by CvMayaClearExportMaps.
 */
#include "CvMayaShaderLookup.h"

#include "CvMayaShaderExporter.h"
#include "CvScene.h"
#include "Shader.h"
#include "UIString.h"

#include "maya/MFnDagNode.h"
#include "maya/MFnDependencyNode.h"
#include "maya/MFnSet.h"
#include "maya/MGlobal.h"
#include "maya/MPlug.h"
#include "maya/MPlugArray.h"
#include "maya/MSelectionList.h"
#include "maya/MStringArray.h"

#include <cstring>
#include <memory>

// Byte-wise strcmp order, so names that differ only in case are distinct keys.
bool CvMayaNameLess::operator()(const CvString& a, const CvString& b) const {
    return std::strcmp(a.Text(), b.Text()) < 0;
}

CvMayaShaderCacheMap& CvMayaExportShaderCache() {
    static CvMayaShaderCacheMap cache;
    return cache;
}

CvMayaShadingGroupMap& CvMayaSurfaceShadingGroups() {
    static CvMayaShadingGroupMap groups;
    return groups;
}

void CvMayaClearExportMaps() {
    CvMayaExportShaderCache().clear();
    CvMayaSurfaceShadingGroups().clear();
}

CvString CvMayaGetParentName(const MDagPath& path) {
    MObject parent = MFnDagNode(path.node()).parent(0);
    if (parent.isNull())
        return CvString();
    return CvString(MFnDependencyNode(parent).name().asChar());
}

static void SetNames(ShaderNode* root, const CvString& name) {
    root->SetUIText("Name", UIString::FromText(name.Text()));
    root->SetString("MayaName", name.Text());
}

Shader* CvMayaExportShader(CvScene* scene, const MObject& shadingGroup, const CvString& objectName) {
    CvMayaShaderCacheMap& cache = CvMayaExportShaderCache();
    CvString group(MFnDependencyNode(shadingGroup).name().asChar());
    // Example: group SG1 and object pCube1 give the key SG1_pCube1. This per-object entry is
    // looked up first, then the plain group entry, which is reused only when its root has no
    // ShadingSwitch.
    CvString perObject = CvString::Concat(CvString::ConcatText(group, "_"), objectName);
    if (auto it = cache.find(perObject); it != cache.end())
        return it->second;
    if (auto it = cache.find(group); it != cache.end()) {
        int flag = 0;
        if (!it->second->GetRootNode()->GetInt("ShadingSwitch", &flag))
            return it->second;
    }

    MPlugArray sources;
    MPlug plug = MFnDependencyNode(shadingGroup).findPlug("surfaceShader");
    if (plug.isNull() || !plug.connectedTo(sources, /*asDst=*/true, /*asSrc=*/false) || sources.length() == 0)
        return nullptr;
    MObject surface = sources[0].node();
    CvString name(MFnDependencyNode(surface).name().asChar());
    // The Shader is named after the surface shader, not the shading group.
    auto shader = std::make_unique<Shader>(name.Text());
    CvMayaShaderExporter exporter;
    exporter.ExportShaderType(surface, shader.get(), objectName);

    ShaderNode* root = shader->GetRootNode();
    int flag = 0;
    // A switch makes the result depend on the object, so the root is renamed name_object and keeps
    // the surface shader and object names. Without a switch, one Shader serves every object in the
    // group.
    if (root->GetInt("ShadingSwitch", &flag)) {
        SetNames(root, CvString::Concat(CvString::ConcatText(name, "_"), objectName));
        root->SetString("OriginalName", name.Text());
        root->SetString("ObjectName", objectName.Text());
        cache[perObject] = shader.get();
    } else {
        SetNames(root, name);
        cache[group] = shader.get();
    }
    Shader* result = shader.get();
    // The scene takes ownership here; the cache keeps only the raw pointer returned below.
    scene->AddShader(std::move(shader));
    return result;
}

int CvMayaFillSurfaceShadingGroups() {
    CvMayaShadingGroupMap& groups = CvMayaSurfaceShadingGroups();
    groups.clear();
    MStringArray names;
    MGlobal::executeCommand("ls -sets", names, /*displayEnabled=*/false, /*undoEnabled=*/false);
    MSelectionList sets;
    for (unsigned int i = 0; i < names.length(); ++i)
        sets.add(names[i]);
    for (unsigned int i = 0; i < sets.length(); ++i) {
        MObject set;
        // Every name that ls -sets returns is considered, but only nodes with the set function set
        // are read.
        if (!sets.getDependNode(i, set) || !set.hasFn(MFn::kSet))
            continue;
        MSelectionList members;
        MFnSet(set).getMembers(members, /*flatten=*/true);
        for (unsigned int m = 0; m < members.length(); ++m) {
            MDagPath path;
            if (!members.getDagPath(m, path))
                continue;
            MFn::Type type = path.apiType();
            // Only NURBS and subdivision surfaces are recorded, keyed by their parent's name. When
            // one parent appears in several sets, the set read last wins.
            if (type == MFn::kNurbsSurface || type == MFn::kSubdiv)
                groups[CvMayaGetParentName(path)] = set;
        }
    }
    return 1;
}
