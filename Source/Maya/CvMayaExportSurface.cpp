/*
 * Exports NURBS and subdivision surfaces by first turning each into a temporary polygon mesh,
 * handing that mesh to CvMayaExportMesh, and then renaming the model after the surface's
 * transform. NURBS tesselation takes its settings from the host's nurbsToPolygonsPref values and
 * always asks for triangles. Subdivision surfaces go through a subdToPoly MEL command with fixed
 * options. A TemporaryObject guard, made as soon as a conversion returns, deletes the temporary
 * node on every return.
 */
#include "CvMayaExport.h"

#include "CvMayaShaderLookup.h"
#include "CvModel.h"
#include "UIString.h"
#include "printable.h"

#include "maya/MFnDagNode.h"
#include "maya/MFnNurbsSurface.h"
#include "maya/MFnSubd.h"
#include "maya/MGlobal.h"
#include "maya/MSelectionList.h"
#include "maya/MStringArray.h"
#include "maya/MTesselationParams.h"

#include <cstdio>
#include <cstring>

namespace {

// Deletes the temporary object of a conversion on every way out of the exporter.
class TemporaryObject {
public:
    explicit TemporaryObject(const MObject& object) : object_(object) {}
    ~TemporaryObject() {
        // Only a real node is removed, so a failed conversion leaves the destructor with nothing
        // to do.
        if (!object_.isNull())
            MGlobal::removeFromModel(object_);
    }
    TemporaryObject(const TemporaryObject&) = delete;
    TemporaryObject& operator=(const TemporaryObject&) = delete;

private:
    MObject object_;
};

// One preference query; the host's default when the query fails.
int IntPref(const char* flag, int fallback) {
    int value = 0;
    // For flag "pc" the query reads nurbsToPolygonsPref -q -pc; it is neither echoed nor recorded
    // for undo.
    MString query = MString("nurbsToPolygonsPref -q -") + flag + ";";
    return MGlobal::executeCommand(query, value, /*displayEnabled=*/false, /*undoEnabled=*/false) ? value : fallback;
}

double DoublePref(const char* flag, double fallback) {
    double value = 0.0;
    MString query = MString("nurbsToPolygonsPref -q -") + flag + ";";
    return MGlobal::executeCommand(query, value, /*displayEnabled=*/false, /*undoEnabled=*/false) ? value : fallback;
}

// The model takes the surface's transform name; the mesh export wrote the temporary mesh's.
void NameAfterSurface(CvModel* model, const CvString& name, const char* note) {
    // Must run after CvMayaExportMesh, which gave the model the temporary mesh's name; both the
    // ASCII and the UI name are overwritten and the note is appended.
    model->GetASCIIName().SetText(name.Text());
    model->SetUIName(UIString::FromText(name.Text()));
    model->AppendNote(note);
}

}  // namespace

int CvMayaIsNodeName(const char* name) {
    if (!name || !*name)
        return 0;
    for (const char* p = name; *p; ++p) {
        char c = *p;
        // Only ASCII letters, digits, '_', ':' and '|' pass, so "group1|pCube1" is accepted while
        // "a b" or "a;b" fails at its second character.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == ':' || c == '|';
        if (!ok)
            return 0;
    }
    return 1;
}

int CvMayaReadNurbsPrefs(MTesselationParams& params) {
    // The fallbacks are the host's own defaults.
    int format = IntPref("f", 1);
    int polygonCount = IntPref("pc", 200);
    double chordHeightRatio = DoublePref("chr", 0.1);
    double fractionalTolerance = DoublePref("ft", 0.01);
    double minEdgeLength = DoublePref("mel", 0.0001);
    double delta = DoublePref("d", 0.2);
    int uNumber = IntPref("un", 3);
    int vNumber = IntPref("vn", 3);
    int uType = IntPref("ut", 2);
    int vType = IntPref("vt", 2);
    int useChordHeightRatio = IntPref("ucr", 0);
    int useChordHeight = IntPref("uch", 0);
    int edgeSwapping = IntPref("es", 0);

    params.setOutputType(MTesselationParams::kTriangles);
    // The control-point format is turned into standard fit before the switch, with a message, so
    // it never reaches the parameters.
    if (format == MTesselationParams::kControlPoints) {
        std::printf("Error: Tessara does not support the Control Point method for NURBS Tesselation because "
                    "Tessara does not support Quads.\nDefaulting to standard fit format.\n\n");
        format = MTesselationParams::kStandardFit;
    }
    switch (format) {
    case MTesselationParams::kTriangleCount:
        params.setFormatType(MTesselationParams::kTriangleCount);
        params.setTriangleCount(polygonCount);
        break;
    case MTesselationParams::kStandardFit:
        params.setFormatType(MTesselationParams::kStandardFit);
        params.setStdChordHeightRatio(chordHeightRatio);
        // Standard fit always turns chord height on, whatever the uch preference says.
        params.setSubdivisionFlag(MTesselationParams::kUseChordHeight, true);
        params.setStdFractionalTolerance(fractionalTolerance);
        params.setStdMinEdgeLength(minEdgeLength);
        params.set3DDelta(delta);
        break;
    case MTesselationParams::kGeneralFormat:
        params.setFormatType(MTesselationParams::kGeneralFormat);
        params.setUNumber(uNumber);
        params.setVNumber(vNumber);
        params.setSubdivisionFlag(MTesselationParams::kUseChordHeightRatio, useChordHeightRatio != 0);
        params.setChordHeightRatio(chordHeightRatio);
        params.setSubdivisionFlag(MTesselationParams::kUseEdgeSwapping, edgeSwapping != 0);
        params.setSubdivisionFlag(MTesselationParams::kUseChordHeight, useChordHeight != 0);
        // Isoparm types outside 0..3 are not cast into the enum; the parameters keep the type they
        // already had.
        if (uType >= 0 && uType <= 3)
            params.setUIsoparmType(static_cast<MTesselationParams::IsoparmType>(uType));
        if (vType >= 0 && vType <= 3)
            params.setVIsoparmType(static_cast<MTesselationParams::IsoparmType>(vType));
        break;
    default:
        break;  // the parameters keep the standard fit they were made with
    }
    return 1;
}

int CvMayaExportNurbs(CvScene* scene, CvModel* model, const MDagPath& surfacePath, const MObject& component, int) {
    MFnNurbsSurface surface(surfacePath);
    CvString name = CvMayaGetParentName(surfacePath);
    // Made as standard fit with triangles, which is what an unknown preferred format leaves in
    // place.
    MTesselationParams params(MTesselationParams::kStandardFit, MTesselationParams::kTriangles);
    CvMayaReadNurbsPrefs(params);
    // With no parent given, the result is a new transform whose first child is expected to be the
    // mesh.
    MObject result = surface.tesselate(params, MObject::kNullObj);
    // Guarded before any check, so each return below removes the conversion's node.
    TemporaryObject temporary(result);
    MObject child = result.isNull() ? MObject() : MFnDagNode(result).child(0);
    // An empty child object fails this comparison too, so a null result returns 0 here.
    if (std::strcmp(child.apiTypeStr(), "kMesh") != 0) {
        std::printf("Unknown Tesselation type ! %s\n", child.apiTypeStr());
        return 0;
    }
    MDagPath childPath;
    MFnDagNode(child).getPath(childPath);
    CvMayaExportMesh(scene, model, childPath, surfacePath, component, name);
    NameAfterSurface(model, name, "NURBSSource=1");
    return 1;
}

int CvMayaExportSubdiv(CvScene* scene, CvModel* model, const MDagPath& surfacePath, const MObject& component, int) {
    MFnSubd subd(surfacePath);
    CvString name = CvMayaGetParentName(surfacePath);
    // The name is spliced into the MEL command below, so anything that is not a node name is
    // refused first.
    if (!CvMayaIsNodeName(name.Text())) {
        std::fprintf(stderr, "Skipping subdivision surface \"%s\": the name is not a node name\n",
                     printable::Line(name.Text() ? name.Text() : "", printable::Quotes::kEscaped).c_str());
        return 0;
    }
    // The fixed flags are followed by the name, so for pSubd1 the command ends in "-ch false
    // pSubd1"; -ch false keeps no construction history.
    MString command = MString("subdToPoly ") + " -format 1 " + " -sampleCount 3 " + " -depth 0 " +
                      " -copyUVTopology false " + " -ch false " + name.Text();
    MStringArray created;
    MStatus status = MGlobal::executeCommand(command, created, /*displayEnabled=*/false, /*undoEnabled=*/false);
    // The new object is found by its exact name, without selecting it: the user's selection stays.
    MSelectionList list;
    MObject result;
    // Each step must succeed, including a node-name check on the returned name; otherwise result
    // stays null and the guard has nothing to remove.
    if (status && created.length() > 0 && CvMayaIsNodeName(created[0].asChar()) &&
        MGlobal::getSelectionListByName(created[0], list) && list.length() > 0)
        list.getDependNode(0, result);
    TemporaryObject temporary(result);
    MObject child = result.isNull() || !result.hasFn(MFn::kDagNode) ? MObject() : MFnDagNode(result).child(0);
    if (child.isNull() || !child.hasFn(MFn::kMesh)) {
        std::fprintf(stderr, "Skipping subdivision surface %s: the conversion gave no mesh\n",
                     printable::Line(name.Text() ? name.Text() : "").c_str());
        return 0;
    }
    MDagPath childPath;
    MFnDagNode(child).getPath(childPath);
    CvMayaExportMesh(scene, model, childPath, surfacePath, component, name);
    NameAfterSurface(model, name, "SubDSource=1");
    return 1;
}
