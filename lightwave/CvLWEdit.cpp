/*
 * Keeps the state that mesh edits share across calls: one open edit, the counts of the last scan,
 * and a cache of texture projections keyed by surface name. CvLWBeginEdit has to come before
 * CvLWScanCount, CvLWSelectProjectionMap and CvLWPointUV, since they all work through the stored
 * edit; CvLWEndEdit finishes it and clears it. A projection is found through the surface and
 * texture globals of CvLWGlobal and stays cached until CvLWForgetProjections. A point's UV comes
 * from the selected vertex map, or else from evaluating the texture layer at the point's position.
 */
#include "CvLWEdit.h"

#include "CvCommon.h"

#include <unistd.h>

#include <cmath>
#include <map>

namespace {

// A single instance, reached through Edit(), is shared by every function in this file.
struct EditState {
    LWMeshEditOp* edit = nullptr;
    CvLWCounts counts;
    bool objectReadable = false;  // for the scan in progress
    // A std::map keeps references to its entries valid while others are added, so a reference
    // returned by CvLWPolygonProjection holds until the map is cleared.
    std::map<std::string, CvLWProjection> projections;
};

EditState& Edit() {
    static EditState state;
    return state;
}

// polyScan calls this once for each polygon. Only polygons with flag bit 1 set (the selected ones,
// in the header's terms) are counted or affect the error state.
int CountPolygon(void*, const LWPolygonInfo* polygon) {
    if (!(polygon->flags & 1))
        return 0;
    CvLWCounts& c = Edit().counts;
    if (polygon->type == kLWPolyPatch)
        ++c.patches;
    // Four or more points count, so a four-point patch adds to both counters.
    if (polygon->numPnts > 3)
        ++c.bigPolygons;
    // This runs for each selected polygon, so a scan that sees no selected polygon never sets the
    // error state.
    if (!Edit().objectReadable)
        CvLWErrorState = 1;
    return 0;
}

}  // namespace

int CvLWRunCommand(const char* command) {
    LWModCommand* local = CvLWCommand();
    // When the host gives no evaluate function, the command is skipped and 1 is still returned.
    if (local->evaluate)
        local->evaluate(local->data, command);
    return 1;
}

std::string CvLWQuote(const std::string& name) {
    // For example, a"b\c becomes "a\"b\\c".
    std::string out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

void CvLWBeginEdit() {
    LWModCommand* local = CvLWCommand();
    // With no editBegin the edit stays null. CvLWEndEdit and CvLWSelectProjectionMap then do
    // nothing and CvLWPointUV returns 0, but CvLWScanCount stops the module.
    Edit().edit = local->editBegin ? local->editBegin(local->data, 0, 0, kLWSelectionUser) : nullptr;
}

void CvLWEndEdit() {
    if (LWMeshEditOp* edit = Edit().edit)
        edit->done(edit->state, kLWErrNone, kLWSelectionNone);
    Edit().edit = nullptr;
}

LWMeshEditOp* CvLWCurrentEdit() {
    return Edit().edit;
}

const CvLWCounts& CvLWScanCounts() {
    return Edit().counts;
}

int CvLWScanCount() {
    // The counts are reset first, so a scan that fails never reports the previous scan's numbers.
    Edit().counts = CvLWCounts{};
    LWMeshEditOp* edit = Edit().edit;
    if (!edit)
        CvFatalError("CvLWScanCount: polygon scan without an open mesh edit");
    // Whether the object was ever saved is asked once per scan, not once per polygon.
    const std::string file = CvLWObjectName();
    // An empty name counts as unreadable, just like a file that access() refuses.
    Edit().objectReadable = !file.empty() && ::access(file.c_str(), R_OK) == 0;
    edit->polyScan(edit->state, CountPolygon, nullptr, kLWLayersForeground);
    return 0;
}

int CvLWDominantAxis(const LWPolygonInfo* polygon) {
    LWMeshEditOp* edit = Edit().edit;
    float p[3][3] = {};
    // Points past numPnts stay at the origin, and without an edit every point does. Then x = y = z
    // = 0 and the result is 1.
    for (int i = 0; i < 3 && edit && i < polygon->numPnts; ++i)
        if (const LWPointInfo* info = edit->pointInfo(edit->state, polygon->points[i]))
            for (int k = 0; k < 3; ++k)
                p[i][k] = static_cast<float>(info->position[k]);
    const float a[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const float b[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const float x = std::fabs(a[1] * b[2] - a[2] * b[1]);
    const float y = std::fabs(a[2] * b[0] - a[0] * b[2]);
    const float z = std::fabs(a[0] * b[1] - a[1] * b[0]);
    // For the triangle (0,0,0),(1,0,0),(0,1,0), a=(1,0,0) and b=(0,1,0) give x=0, y=0, z=1. Since
    // x > y is false and z > y, the result is 2.
    if (x > y)
        return z > x ? 2 : 0;
    return z > y ? 2 : 1;
}

std::string CvLWObjectName() {
    const LWStateQueryFuncs* query = CvLWGlobal().query;
    const char* name = query ? query->object() : nullptr;
    return name ? name : "";
}

std::vector<LWSurfaceID> CvLWObjectSurfaces() {
    std::vector<LWSurfaceID> out;
    const LWSurfaceFuncs* surfaces = CvLWGlobal().surfaces;
    const std::string object = CvLWObjectName();
    if (!surfaces || object.empty())
        return out;
    // The host's list ends at a null ID.
    if (LWSurfaceID* list = surfaces->byObject(object.c_str()))
        for (; *list; ++list)
            out.push_back(*list);
    return out;
}

const CvLWProjection& CvLWPolygonProjection(const LWPolygonInfo* polygon) {
    // A polygon with no surface name is cached under the empty name.
    const std::string name = polygon->surface ? polygon->surface : "";
    auto found = Edit().projections.find(name);
    if (found != Edit().projections.end())
        return found->second;
    CvLWProjection p;
    const CvLWGlobals& g = CvLWGlobal();
    const std::string object = CvLWObjectName();
    // byName can return same-named surfaces of other objects, so only the one whose scene object
    // is the current object is taken. When none matches, surface, layer and projection keep their
    // defaults.
    if (LWSurfaceID* list = g.surfaces->byName(name.c_str(), object.c_str())) {
        for (; *list; ++list) {
            const char* owner = g.surfaces->sceneObject(*list);
            if (owner && object == owner) {
                p.surface = *list;
                break;
            }
        }
    }
    const std::vector<LWSurfaceID> all = CvLWObjectSurfaces();
    for (size_t i = 0; i < all.size(); ++i)
        if (const char* n = g.surfaces->name(all[i]); n && name == n) {
            p.index = static_cast<int>(i);
            break;
        }
    if (p.surface) {
        // The order of kCvLWChannels decides: the first channel whose texture exists supplies the
        // layer.
        for (const CvLWChannel& channel : kCvLWChannels) {
            LWTextureID texture = g.surfaces->getTexture(p.surface, channel.lightwave);
            if (!texture)
                continue;
            p.layer = g.textures->firstLayer(texture);
            break;
        }
    }
    if (p.layer) {
        // These values stand when getParam does not write them.
        int projection = -1, axis = 2;
        g.textures->getParam(p.layer, kLWTxtProjection, &projection);
        g.textures->getParam(p.layer, kLWTxtAxis, &axis);
        p.projection = projection;
        p.axis = axis;
        if (projection == kLWProjUV) {
            void* map = nullptr;
            g.textures->getParam(p.layer, kLWTxtVMap, &map);
            const char* mapName = map ? g.sceneObjects->vmapNameOf(map) : nullptr;
            p.vmap = mapName ? mapName : "";
        }
    }
    return Edit().projections.emplace(name, p).first->second;
}

void CvLWForgetProjections() {
    Edit().projections.clear();
}

void CvLWSelectProjectionMap(const CvLWProjection& projection) {
    LWMeshEditOp* edit = Edit().edit;
    if (edit && projection.layer && projection.projection == kLWProjUV)
        edit->pointVSelect(edit->state, kLWVMapTexture, projection.vmap.c_str());
}

int CvLWProjectionAxis(const LWPolygonInfo* polygon, const CvLWProjection& projection) {
    // A cubic projection picks its axis for each polygon from that polygon's normal.
    return projection.projection == kLWProjCubic ? CvLWDominantAxis(polygon) : projection.axis;
}

int CvLWPointUV(const LWPolygonInfo* polygon, int i, const CvLWProjection& projection, int axis, float uv[2]) {
    // Zeroing first means every return of 0 leaves (0, 0) in uv.
    uv[0] = uv[1] = 0.0f;
    LWMeshEditOp* edit = Edit().edit;
    if (!edit || !projection.layer || i >= polygon->numPnts)
        return 0;
    if (projection.projection == kLWProjUV) {
        edit->pointVPGet(edit->state, polygon->points[i], polygon->pol, uv);
        return 1;
    }
    const LWPointInfo* point = edit->pointInfo(edit->state, polygon->points[i]);
    if (!point)
        return 0;
    double position[3] = {point->position[0], point->position[1], point->position[2]};
    double value[2] = {0, 0};
    // The same position and axis fill both pairs of arguments.
    CvLWGlobal().textures->evaluateUV(projection.layer, axis, axis, position, position, value);
    uv[0] = static_cast<float>(value[0]);
    uv[1] = static_cast<float>(value[1]);
    return 1;
}
