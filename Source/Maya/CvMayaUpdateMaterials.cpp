/*
 * Brings Maya shaders up to date with a received project, then moves faces between shading groups.
 * CvMayaUpdateMaterials first creates or updates a Maya shader node for every received shader. It
 * records each node, with the shading group its outColor feeds, as a Target. It then pairs each
 * received model that has a valid node name with the exported model of the same name. MoveFaces
 * compares the two face-shader lists by "MayaName" and reassigns the changed faces of the matching
 * mesh. Shaders must be created first: MoveFaces only moves faces whose new shader has a Target
 * with a group.
 */
#include "CvMayaUpdateMaterials.h"

#include "CvMayaExport.h"
#include "CvMayaMaterialImporter.h"
#include "CvModel.h"
#include "MediaProject.h"
#include "Shader.h"
#include "printable.h"

#include "maya/MFnDependencyNode.h"
#include "maya/MFnMesh.h"
#include "maya/MFnSet.h"
#include "maya/MFnSingleIndexedComponent.h"
#include "maya/MIntArray.h"
#include "maya/MObjectArray.h"
#include "maya/MPlug.h"
#include "maya/MPlugArray.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// The shader of every face, in cursor order.
std::vector<Shader*> FaceShaders(const CvModel* model) {
    // Faces that GetFaceLite cannot read add no entry, so the list can be shorter than the model's
    // face count.
    std::vector<Shader*> shaders;
    CvPolygonLite face;
    CvFaceCursor c;
    for (model->FirstFace(&c); c.IsValid(); model->NextFace(c, &c))
        if (model->GetFaceLite(c, &face))
            shaders.push_back(face.shader);
    return shaders;
}

std::string MayaNameOf(const Shader* shader) {
    CvString name;
    shader->GetRootNode()->GetString("MayaName", name);
    return name.Text();
}

// The shading group a shader feeds, null when its "outColor" feeds nothing.
MObject GroupOf(const MObject& shaderNode) {
    MPlugArray destinations;
    MPlug outColor = MFnDependencyNode(shaderNode).findPlug("outColor");
    // Only the first destination of outColor counts, so a shader that feeds several groups is
    // taken to belong to the first one listed.
    if (outColor.isNull() || !outColor.connectedTo(destinations, /*asDst=*/false, /*asSrc=*/true) ||
        destinations.length() == 0)
        return MObject();
    return destinations[0].node();
}

MObject NewFaceComponent(MFnSingleIndexedComponent& fn) {
    return fn.create(MFn::kMeshPolygonComponent);
}

struct Target {
    MObject shaderNode;
    MObject group;
};

void MoveFaces(MediaProject* received, const std::map<const Shader*, Target>& targets, const CvModel* model,
               const CvModel* exported) {
    const char* name = model->GetASCIIName().Text();
    MObject node = CvMayaFindNodeByName(name);
    // Only plain mesh shapes are handled; a name that finds no node, or finds a transform or a
    // surface, leaves the model alone.
    if (node.isNull() || node.apiType() != MFn::kMesh)
        return;
    std::vector<Shader*> now = FaceShaders(model), before = FaceShaders(exported);
    MFnMesh mesh(node);
    // Faces are matched to polygons by position, so all three counts must agree: 100 received, 100
    // exported and 100 polygons go on, while 99 received stops with one line.
    if (now.size() != before.size() || static_cast<int>(now.size()) != mesh.numPolygons()) {
        std::fprintf(stderr, "%s: %zu faces received for %d polygons; its faces keep their shaders\n",
                     printable::Line(name ? name : "").c_str(), now.size(),
                     mesh.numPolygons());
        return;
    }
    // Changed faces by the received shader's index; only faces whose new group exists move.
    std::map<int, std::vector<int>> moves;
    MFnSingleIndexedComponent changedFn;
    MObject changed = NewFaceComponent(changedFn);
    for (size_t i = 0; i < now.size(); ++i) {
        // A face counts as unchanged when either side has no shader, or when both shaders carry
        // the same "MayaName" even though they are different Shader objects.
        if (!now[i] || !before[i] || MayaNameOf(now[i]) == MayaNameOf(before[i]))
            continue;
        int index = received->IndexOfShader(now[i]);
        auto target = targets.find(now[i]);
        if (index < 0 || target == targets.end() || target->second.group.isNull())
            continue;
        moves[index].push_back(static_cast<int>(i));
        changedFn.addElement(static_cast<int>(i));
    }
    MDagPath path;
    MDagPath::getAPathTo(node, path);
    MObjectArray groups;
    MIntArray groupOfFace;
    mesh.getConnectedShaders(0, groups, groupOfFace);
    // Moved faces leave every group of instance 0 before they join their new group, so no face
    // ends up in two shading groups; nothing is removed when no face changed.
    if (changedFn.elementCount() > 0)
        for (unsigned g = 0; g < groups.length(); ++g)
            MFnSet(groups[g]).removeMember(path, changed);
    // Every received shader with a group gets one addMember call, with an empty component when no
    // face moves to it.
    for (const Shader* s = received->GetNextShader(nullptr); s; s = received->GetNextShader(s)) {
        auto target = targets.find(s);
        if (target == targets.end() || target->second.group.isNull())
            continue;
        MFnSingleIndexedComponent fn;
        MObject component = NewFaceComponent(fn);
        if (auto m = moves.find(received->IndexOfShader(s)); m != moves.end())
            for (int face : m->second)
                fn.addElement(face);
        MFnSet(target->second.group).addMember(path, component);
    }
}

}  // namespace

void CvMayaUpdateMaterials(MediaProject* received, MediaProject* exported) {
    if (!received || !exported)
        return;
    std::map<std::string, const CvModel*> exportedModels;
    // When two exported models share a name, the later one replaces the earlier one here.
    for (const CvModel* m = exported->GetNextModel(nullptr); m; m = exported->GetNextModel(m))
        exportedModels[m->GetASCIIName().Text()] = m;

    CvMayaMaterialImporter importer;
    std::map<const Shader*, Target> targets;
    for (Shader* s = received->GetNextShader(nullptr); s; s = received->GetNextShader(s)) {
        // A shader whose node cannot be made gets no Target, so faces that change to it stay where
        // they are.
        MObject node = importer.CreateShader(s, /*update=*/1);
        if (!node.isNull())
            targets[s] = Target{node, GroupOf(node)};
    }
    for (const CvModel* m = received->GetNextModel(nullptr); m; m = received->GetNextModel(m)) {
        const char* name = m->GetASCIIName().Text();
        if (!CvMayaIsNodeName(name)) {
            std::fprintf(stderr, "Refusing the received model name \"%s\": not a node name\n",
                         printable::Line(name ? name : "", printable::Quotes::kEscaped).c_str());
            continue;
        }
        auto e = exportedModels.find(name);
        if (e != exportedModels.end())
            MoveFaces(received, targets, m, e->second);
    }
}
