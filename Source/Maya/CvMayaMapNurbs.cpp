/*
 * The CvMapNURBS command gathers the selected, non-intermediate NURBS surfaces and lays a UV grid
 * over each, one vertical strip of the unit square per surface.
 */
#include "CvMayaMapNurbs.h"
#include "CvMayaWalk_internal.h"

#include "maya/MFnDagNode.h"
#include "maya/MFnNurbsSurface.h"
#include "maya/MGlobal.h"
#include "maya/MIntArray.h"
#include "maya/MObjectArray.h"
#include "maya/MSelectionList.h"

void* CvMapNURBSCmd::creator() {
    return new CvMapNURBSCmd();
}

static MObjectArray CollectSurfaces() {
    MObjectArray surfaces;
    MSelectionList selection;
    MGlobal::getActiveSelectionList(selection);
    CvMayaWalkSelection(selection, [&surfaces](const MDagPath& path, const MObject&) {
        if (!MFnDagNode(path).isIntermediateObject() && !CvMayaIsSkippedKind(path) && path.hasFn(MFn::kNurbsSurface))
            surfaces.append(path.node());
    });
    return surfaces;
}

MStatus CvMapNURBSCmd::doIt(const MArgList&) {
    MObjectArray surfaces = CollectSurfaces();
    unsigned k = surfaces.length();
    for (unsigned b = 0; b < k; ++b) {
        MFnNurbsSurface surface(surfaces[b]);
        int nu = surface.numPatchesInU(), nv = surface.numPatchesInV();
        // A skipped surface still counts in k, so its strip stays empty.
        if (nu <= 0 || nv <= 0)
            continue;
        // Sums of 32-bit floats, as the layout has always been computed.
        float w = 1.0f / static_cast<float>(k);
        float u0 = static_cast<float>(b) * w;
        // With k = 2 and nu = 2, surface 1 gets u = 0.5, 0.75, 1.0, and v climbs by 1/nv from 0 to
        // 1.
        float du = w / static_cast<float>(nu), dv = 1.0f / static_cast<float>(nv);
        surface.clearUVs();
        int l = nu + 1;
        float v = 0.0f;
        for (int r = 0; r <= nv; ++r) {
            float u = u0;
            for (int t = 0; t <= nu; ++t) {
                // UV index r * l + t numbers the grid row by row, l = nu + 1 per row.
                surface.setUV(r * l + t, u, v);
                u += du;
            }
            v += dv;
        }
        MIntArray counts, ids;
        for (int r = 0; r < nv; ++r)
            for (int t = 0; t < nu; ++t) {
                counts.append(4);
                // Each patch becomes one quad with grid corners (t, r), (t+1, r), (t+1, r+1), (t,
                // r+1), going around the patch.
                for (int id : {r * l + t, r * l + t + 1, (r + 1) * l + t + 1, (r + 1) * l + t})
                    ids.append(id);
            }
        surface.assignUVs(counts, ids);
    }
    return MStatus::kSuccess;
}
