// The Modeler object: Modeler commands, the mesh edit, surfaces, textures and their layers, images.
#include "lw_internal.h"

#include "hostkit.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <sys/stat.h>

namespace lwimpl {

// ---- command text

bool Tokenize(const std::string& text, std::vector<std::string>* words) {
    // Returns false when the text cannot be split; EvaluateCommand then answers kLWErrBadArguments
    // and RunScriptLine reports bad quoting.
    return hostkit::SplitWords(text, words);
}

namespace {

// True when the layer number is in the host's foreground list; the polygon scan and the polygon
// count both use it, so polygons on other layers are left out of both.
bool IsForeground(int layer) {
    for (int l : State().foreground)
        if (l == layer)
            return true;
    return false;
}

// Before a change that UNDO takes back.
void Remember() {
    // Pushes a full copy of the object, so each UNDO restores the whole object as it was. The same
    // stack also receives the snapshot of each mesh edit that ends without error and is marked
    // changed.
    State().undo.push_back(State().object);
}

// Turns every patch into a face. When there is no patch it returns success without an undo entry,
// so UNDO after it reaches whatever came before.
int FreezeCurves() {
    ObjectData& o = State().object;
    bool any = false;
    for (auto& [id, p] : o.polygons)
        any = any || p.type == kLWPolyPatch;
    if (!any)
        return kLWErrNone;
    Remember();
    // A patch becomes a face on the same points: this host has no subdivision, so the frozen
    // face is the cage itself.
    for (auto& [id, p] : o.polygons)
        if (p.type == kLWPolyPatch)
            p.type = kLWPolyFace;
    return kLWErrNone;
}

// Splits each selected polygon of more than three points into a fan of triangles. The ids are
// gathered first because the loop below adds polygons to the same map. A quad (a, b, c, d) with id
// 7 becomes (a, b, c) under id 7 and (a, c, d) under a new id. Unselected polygons and triangles
// are left alone, and with nothing to split no undo entry is made.
int Triple() {
    Host& h = State();
    ObjectData& o = h.object;
    std::vector<uintptr_t> big;
    for (const auto& [id, p] : o.polygons)
        if (p.selected && p.points.size() > 3)
            big.push_back(id);
    if (big.empty())
        return kLWErrNone;
    Remember();
    for (uintptr_t id : big) {
        // Copied by value: the insert into o.polygons below must not disturb the polygon that
        // every triangle is cut from.
        const Polygon whole = o.polygons[id];
        // A fan from point 0: the polygon keeps its id as the first triangle.
        for (size_t k = 0; k + 2 < whole.points.size(); ++k) {
            Polygon t = whole;
            t.points = {whole.points[0], whole.points[k + 1], whole.points[k + 2]};
            const uintptr_t tid = k == 0 ? id : h.NewId();
            // Vertex-map values are keyed by point and polygon, so each new triangle needs its own
            // copies of the original polygon's values for its three points. The first triangle
            // keeps the original id and so already has them.
            for (auto& [mid, map] : o.vmaps)
                for (uintptr_t pnt : t.points) {
                    auto v = map.values.find({pnt, id});
                    if (v != map.values.end() && tid != id)
                        map.values[{pnt, tid}] = v->second;
                }
            o.polygons[tid] = t;
        }
    }
    return kLWErrNone;
}

// Fails on an empty stack. The restored snapshot replaces the whole object, including any surface,
// texture or vertex map made after it was taken.
int Undo() {
    Host& h = State();
    if (h.undo.empty())
        return kLWErrFailed;
    h.object = std::move(h.undo.back());
    h.undo.pop_back();
    return kLWErrNone;
}

// Returns the first vertex map with this type and name; 0 means none, and callers test it as a
// boolean.
uintptr_t FindVMap(uint32_t type, const std::string& name) {
    for (const auto& [id, m] : State().object.vmaps)
        if (m.type == type && m.name == name)
            return id;
    return 0;
}

// Accepts exactly SELECTVMAP TXUV <name> where the name is an existing texture map; the name, not
// the id, becomes current.
int SelectVMap(const std::vector<std::string>& w) {
    if (w.size() != 3 || w[1] != "TXUV" || !FindVMap(kLWVMapTexture, w[2]))
        return kLWErrBadArguments;
    State().object.currentVMap = w[2];
    return kLWErrNone;
}

// Picks the surface that a later Surf_SetInt works on. The third word must equal the object's file
// name, or its unsaved name when it has none. Any failure keeps the surface chosen before, so a
// following Surf_SetInt still targets it.
int SurfSetSurf(const std::vector<std::string>& w) {
    Host& h = State();
    const std::string objectName = h.fileName.empty() ? h.unsavedName : h.fileName;
    if (w.size() != 3 || !FindSurface(w[1]) || w[2] != objectName)
        return kLWErrBadArguments;
    h.object.surfSetSurface = w[1];
    return kLWErrNone;
}

// The channel names Surf_SetInt accepts; the match is exact and case-sensitive.
const char* const kChannels[] = {"BaseColor", "Bump", "Luminosity", "Specularity", "Transparency"};

bool IsChannel(const std::string& name) {
    for (const char* c : kChannels)
        if (name == c)
            return true;
    return false;
}

// Gives the current surface an empty texture on the named channel. A channel that already has a
// texture is left as it is and gets no undo entry; otherwise the snapshot is taken before the
// texture is made, so UNDO removes it.
int SurfSetInt(const std::vector<std::string>& w) {
    Host& h = State();
    const uintptr_t s = FindSurface(h.object.surfSetSurface);
    // Value 2 turns the channel's texture on; it is the only value this host knows.
    if (w.size() != 3 || !s || !IsChannel(w[1]) || w[2] != "2")
        return kLWErrBadArguments;
    Surface& surface = h.object.surfaces[s];
    if (surface.textures.count(w[1]))
        return kLWErrNone;
    Remember();
    const uintptr_t texture = h.NewId();
    h.object.textures[texture] = {};
    surface.textures[w[1]] = texture;
    return kLWErrNone;
}

}  // namespace

// Walks surfaceOrder rather than the map, so with duplicate names the earliest-added surface wins;
// at() requires that every id in that order exists in surfaces.
uintptr_t FindSurface(const std::string& name) {
    const ObjectData& o = State().object;
    for (uintptr_t id : o.surfaceOrder)
        if (o.surfaces.at(id).name == name)
            return id;
    return 0;
}

// Runs one Modeler command. The checks go in order: unsplittable or empty text, no object, an open
// mesh edit, then the verb, compared case-sensitively. Verbs that take no words refuse any extra
// word with kLWErrBadArguments.
int EvaluateCommand(const std::string& text) {
    Host& h = State();
    int result = kLWErrNone;
    std::vector<std::string> w;
    if (!Tokenize(text, &w) || w.empty())
        result = kLWErrBadArguments;
    else if (!h.haveObject)
        result = kLWErrFailed;
    else if (h.edit)
        result = kLWErrFailed;  // commands wait until the mesh edit ends
    else if (w[0] == "FREEZECURVES")
        result = w.size() == 1 ? FreezeCurves() : kLWErrBadArguments;
    else if (w[0] == "TRIPLE")
        result = w.size() == 1 ? Triple() : kLWErrBadArguments;
    else if (w[0] == "UNDO")
        result = w.size() == 1 ? Undo() : kLWErrBadArguments;
    else if (w[0] == "SELECTVMAP")
        result = SelectVMap(w);
    else if (w[0] == "Surf_SetSurf")
        result = SurfSetSurf(w);
    else if (w[0] == "Surf_SetInt")
        result = SurfSetInt(w);
    else
        result = kLWErrUnknownCommand;
    // The command log gets every text with the result actually returned, failures included.
    h.commands.push_back({text, result});
    return result;
}

// ---- the mesh edit

namespace {

// An edit answers only calls whose state equals its token and that come from the main thread.
// Records of ended edits stay in editRecords, but their tokens no longer match, so their calls get
// null instead of touching the current edit.
Edit* EditOf(void* state) {
    Edit* e = State().edit.get();
    return e && e->token == reinterpret_cast<uintptr_t>(state) && OnMainThread() ? e : nullptr;
}

// Polygon ids are the map keys cast to pointers; an unknown id yields null.
const Polygon* PolygonOf(LWPolID pol) {
    const auto& polys = State().object.polygons;
    auto it = polys.find(reinterpret_cast<uintptr_t>(pol));
    return it == polys.end() ? nullptr : &it->second;
}

bool PointExists(LWPntID pnt) {
    return State().object.points.count(reinterpret_cast<uintptr_t>(pnt)) > 0;
}

// Fills buffers held by the edit, so the returned info and its point array stay valid until the
// next EditPolyInfo on this edit or until the edit ends. The surface text points into the
// polygon's own string in the object.
void FillPolygonInfo(Edit& e, uintptr_t id, const Polygon& p) {
    e.polyPoints.clear();
    for (uintptr_t pnt : p.points)
        e.polyPoints.push_back(reinterpret_cast<LWPntID>(pnt));
    e.polyInfo.pol = reinterpret_cast<LWPolID>(id);
    e.polyInfo.layerNum = p.layer;
    e.polyInfo.flags = p.selected ? 1 : 0;
    e.polyInfo.numPnts = static_cast<int>(p.points.size());
    e.polyInfo.points = e.polyPoints.data();
    e.polyInfo.surface = p.surface.c_str();
    e.polyInfo.type = p.type;
}

// A stale or off-thread state changes nothing and passes the error through. On error the snapshot
// from EditBegin is restored, which drops every change. On success the snapshot goes onto the undo
// stack only when changed is set, which in this file only EditPointVPSet does. Either way the edit
// is closed, so a second call is a no-op.
int EditDone(void* state, int error, int) {
    Edit* e = EditOf(state);
    if (!e)
        return error;
    Host& h = State();
    if (error != kLWErrNone)
        h.object = std::move(e->before);
    else if (e->changed)
        h.undo.push_back(std::move(e->before));
    h.edit.reset();
    return error;
}

// Calls fn once for each polygon on a foreground layer and stops at the first non-zero return,
// which it passes back. The mode argument is ignored. Each call gets its own copies of the points
// and the surface name, which are valid only during that call.
int EditPolyScan(void* state, LWPolyScanFunc fn, void* userData, int) {
    Edit* e = EditOf(state);
    if (!e || !fn)
        return 0;
    // The callback may look polygons up again, so the ids are taken first.
    std::vector<uintptr_t> ids;
    for (const auto& [id, p] : State().object.polygons)
        if (IsForeground(p.layer))
            ids.push_back(id);
    for (uintptr_t id : ids) {
        // Looked up again because an earlier callback may have removed the polygon; missing ids
        // are skipped.
        const Polygon* p = PolygonOf(reinterpret_cast<LWPolID>(id));
        if (!p)
            continue;
        LWPolygonInfo info{};
        std::vector<LWPntID> points;
        for (uintptr_t pnt : p->points)
            points.push_back(reinterpret_cast<LWPntID>(pnt));
        const std::string surface = p->surface;
        info.pol = reinterpret_cast<LWPolID>(id);
        info.layerNum = p->layer;
        info.flags = p->selected ? 1 : 0;
        info.numPnts = static_cast<int>(points.size());
        info.points = points.data();
        info.surface = surface.c_str();
        info.type = p->type;
        if (const int r = fn(userData, &info))
            return r;
        // A callback may call done; the remaining polygons are then not reported.
        if (!EditOf(state))
            return 0;  // the callback ended the edit
    }
    return 0;
}

const LWPolygonInfo* EditPolyInfo(void* state, LWPolID pol) {
    Edit* e = EditOf(state);
    // Null for a stale edit or a polygon id the object does not hold.
    const Polygon* p = e ? PolygonOf(pol) : nullptr;
    if (!p)
        return nullptr;
    FillPolygonInfo(*e, reinterpret_cast<uintptr_t>(pol), *p);
    return &e->polyInfo;
}

const LWPointInfo* EditPointInfo(void* state, LWPntID pnt) {
    Edit* e = EditOf(state);
    // Point ids live in a separate map from polygon ids, so a polygon id is refused here. The
    // answer is kept in the edit and overwritten by the next call.
    if (!e || !PointExists(pnt))
        return nullptr;
    const Point& p = State().object.points.at(reinterpret_cast<uintptr_t>(pnt));
    e->pointInfo = LWPointInfo{pnt, p.layer, 0, {p.pos[0], p.pos[1], p.pos[2]}};
    return &e->pointInfo;
}

// Counts polygons on foreground layers and ignores the layer argument. kLWCountSelected limits the
// count to selected polygons; any other mode counts all of them. A stale edit counts 0.
int EditPolyCount(void* state, int, int countMode) {
    if (!EditOf(state))
        return 0;
    int n = 0;
    for (const auto& [id, p] : State().object.polygons)
        if (IsForeground(p.layer) && (countMode != kLWCountSelected || p.selected))
            ++n;
    return n;
}

void* EditPointVSelect(void* state, uint32_t type, const char* name) {
    Edit* e = EditOf(state);
    if (!e)
        return nullptr;
    // Chooses the map that EditPointVPGet reads and returns its id as a pointer; a null name or an
    // unknown map selects none and returns null.
    e->selected = name ? FindVMap(type, name) : 0;
    return reinterpret_cast<void*>(e->selected);
}

int EditPointVPGet(void* state, LWPntID pnt, LWPolID pol, float* values) {
    Edit* e = EditOf(state);
    if (!e || !values)
        return 0;
    // Both outputs are zeroed first, so every failure reads as (0, 0).
    values[0] = values[1] = 0.0f;
    auto& maps = State().object.vmaps;
    auto m = maps.find(e->selected);
    if (m == maps.end() || !PointExists(pnt) || !PolygonOf(pol))
        return 0;
    // The value must be stored for this exact point and polygon pair; a value on the same point
    // under another polygon does not count.
    auto v = m->second.values.find({reinterpret_cast<uintptr_t>(pnt), reinterpret_cast<uintptr_t>(pol)});
    if (v == m->second.values.end())
        return 0;
    values[0] = v->second[0];
    values[1] = v->second[1];
    return 1;
}

// Takes only two-component values. The map is created on first use with the given type and name,
// but it is not selected for EditPointVPGet. Marking the edit changed makes a successful done put
// the snapshot on the undo stack.
int EditPointVPSet(void* state, LWPntID pnt, LWPolID pol, uint32_t type, const char* name, int dim,
                   const float* values) {
    Edit* e = EditOf(state);
    if (!e || !name || !values || dim != 2 || !PointExists(pnt) || !PolygonOf(pol))
        return 0;
    Host& h = State();
    uintptr_t id = FindVMap(type, name);
    if (!id) {
        id = h.NewId();
        h.object.vmaps[id] = VMap{name, type, dim, {}};
    }
    h.object.vmaps[id].values[{reinterpret_cast<uintptr_t>(pnt), reinterpret_cast<uintptr_t>(pol)}] = {values[0],
                                                                                                        values[1]};
    e->changed = true;
    return 1;
}

// Opens the single mesh edit. It is refused off the main thread, while another edit is open, or
// with no object. The token from NewId doubles as the state pointer. The object is copied now so
// that done can restore it or push it for UNDO. The other arguments are ignored.
LWMeshEditOp* EditBegin(void*, int, int, int) {
    Host& h = State();
    if (!OnMainThread() || h.edit || !h.haveObject)
        return nullptr;
    h.edit = std::make_unique<Edit>();
    Edit& e = *h.edit;
    e.token = h.NewId();
    e.before = h.object;
    void* state = reinterpret_cast<void*>(e.token);
    h.editRecords.push_back(LWMeshEditOp{state, 1, EditDone, EditPolyScan, EditPolyInfo, EditPointInfo, EditPolyCount,
                                         EditPointVSelect, EditPointVPGet, EditPointVPSet});
    return &h.editRecords.back();
}

int Evaluate(void*, const char* command) {
    if (!OnMainThread())
        return kLWErrFailed;
    // A null command is treated as empty text, which EvaluateCommand refuses with
    // kLWErrBadArguments.
    return EvaluateCommand(command ? command : "");
}

}  // namespace

void CloseEdit() {
    // Drops the open edit without restoring its snapshot or adding an undo entry, so the object
    // keeps whatever the edit had set.
    State().edit.reset();
}

LWModCommand* CommandLocal() {
    // One static record shared by every caller; its data is null because Evaluate and EditBegin
    // work on the global host state.
    static LWModCommand local{nullptr, Evaluate, EditBegin, {}};
    return &local;
}

// ---- textures and images

uintptr_t AddLayer(uintptr_t texture, int type) {
    // Appends a new layer of the given type to the end of a texture's list and returns its id. An
    // unknown texture gives 0 and creates nothing. Every other setting keeps TextureLayer's
    // defaults.
    Host& h = State();
    auto t = h.object.textures.find(texture);
    if (t == h.object.textures.end())
        return 0;
    const uintptr_t id = h.NewId();
    TextureLayer layer;
    layer.type = type;
    h.object.layers[id] = layer;
    t->second.push_back(id);
    return id;
}

namespace {

// Copy and Take move sizeof(T) raw bytes, so the caller's buffer must hold at least that many;
// both return 1 so that a switch case can return them directly.
template <class T>
int Copy(void* to, const T& from) {
    std::memcpy(to, &from, sizeof(T));
    return 1;
}

template <class T>
int Take(T& to, const void* from) {
    std::memcpy(&to, from, sizeof(T));
    return 1;
}

}  // namespace

// Writes one parameter of a layer to value and returns 1. An unknown layer, a null value, or a tag
// outside 0 to kLWTxtParamCount - 1 returns 0 and writes nothing.
int GetLayerParam(uintptr_t id, int tag, void* value) {
    auto& layers = State().object.layers;
    auto it = layers.find(id);
    if (it == layers.end() || !value || tag < 0 || tag >= kLWTxtParamCount)
        return 0;
    const TextureLayer& l = it->second;
    switch (tag) {
    case kLWTxtCentre:
    case kLWTxtSize:
    case kLWTxtRotation:
    case kLWTxtFalloff:
        // These four tags are also the indices into vec, and each entry is copied whole.
        std::memcpy(value, l.vec[tag], sizeof l.vec[tag]);
        return 1;
    case kLWTxtProjection: return Copy(value, l.projection);
    case kLWTxtAxis: return Copy(value, l.axis);
    case kLWTxtWidthWrap: return Copy(value, l.widthWrap);
    case kLWTxtHeightWrap: return Copy(value, l.heightWrap);
    case kLWTxtCoordSys: return Copy(value, l.coordSys);
    // Ids are stored as integers and handed out as the API's pointer types.
    case kLWTxtImage: return Copy(value, reinterpret_cast<LWImageID>(l.image));
    case kLWTxtVMap: return Copy(value, reinterpret_cast<void*>(l.vmap));
    case kLWTxtWrapWidthAmount: return Copy(value, l.wrapWidthAmount);
    case kLWTxtWrapHeightAmount: return Copy(value, l.wrapHeightAmount);
    case kLWTxtAntialias: return Copy(value, l.antialias);
    case kLWTxtAAStrength: return Copy(value, l.aaStrength);
    case kLWTxtPixelBlend: return Copy(value, l.pixelBlend);
    case kLWTxtWidthRepeat: return Copy(value, l.widthRepeat);
    case kLWTxtHeightRepeat: return Copy(value, l.heightRepeat);
    default: return 0;
    }
}

int SetLayerParam(uintptr_t id, int tag, const void* value) {
    auto& layers = State().object.layers;
    auto it = layers.find(id);
    // Same refusals as GetLayerParam, and a refused call leaves the layer unchanged.
    if (it == layers.end() || !value || tag < 0 || tag >= kLWTxtParamCount)
        return 0;
    TextureLayer& l = it->second;
    switch (tag) {
    case kLWTxtCentre:
    case kLWTxtSize:
    case kLWTxtRotation:
    case kLWTxtFalloff:
        std::memcpy(l.vec[tag], value, sizeof l.vec[tag]);
        return 1;
    case kLWTxtProjection: return Take(l.projection, value);
    case kLWTxtAxis: return Take(l.axis, value);
    case kLWTxtWidthWrap: return Take(l.widthWrap, value);
    case kLWTxtHeightWrap: return Take(l.heightWrap, value);
    case kLWTxtCoordSys: return Take(l.coordSys, value);
    // A null image clears the layer. A non-null one must be in the host's image list, so the id of
    // a cleared image is refused and the old setting stays.
    case kLWTxtImage: {
        LWImageID image = nullptr;
        Take(image, value);
        const uintptr_t i = reinterpret_cast<uintptr_t>(image);
        if (i && !State().images.count(i))
            return 0;  // an image the list does not hold
        l.image = i;
        return 1;
    }
    // Same rule for vertex maps, checked against the object's maps.
    case kLWTxtVMap: {
        void* map = nullptr;
        Take(map, value);
        const uintptr_t m = reinterpret_cast<uintptr_t>(map);
        if (m && !State().object.vmaps.count(m))
            return 0;
        l.vmap = m;
        return 1;
    }
    case kLWTxtWrapWidthAmount: return Take(l.wrapWidthAmount, value);
    case kLWTxtWrapHeightAmount: return Take(l.wrapHeightAmount, value);
    case kLWTxtAntialias: return Take(l.antialias, value);
    case kLWTxtAAStrength: return Take(l.aaStrength, value);
    case kLWTxtPixelBlend: return Take(l.pixelBlend, value);
    case kLWTxtWidthRepeat: return Take(l.widthRepeat, value);
    case kLWTxtHeightRepeat: return Take(l.heightRepeat, value);
    default: return 0;
    }
}

// Maps a position to texture coordinates for planar, front, cubic, cylindrical and spherical
// projections; UV and out-of-range projections zero uv and return 0. The position is taken
// relative to the layer centre and divided by the layer size on each axis.
int EvaluateLayerUV(uintptr_t id, int axis, const double objectPos[3], const double worldPos[3], double uv[2]) {
    auto& layers = State().object.layers;
    auto it = layers.find(id);
    if (it == layers.end() || !objectPos || !worldPos || !uv)
        return 0;
    const TextureLayer& l = it->second;
    if (l.projection == kLWProjUV || l.projection < 0 || l.projection > kLWProjUV) {
        uv[0] = uv[1] = 0.0;
        return 0;
    }
    // coordSys 1 selects the world position; any other value uses the object position.
    const double* pos = l.coordSys == 1 ? worldPos : objectPos;
    double p[3], size[3];
    for (int i = 0; i < 3; ++i) {
        p[i] = pos[i] - l.vec[kLWTxtCentre][i];
        // A zero size is treated as 1 so the division stays finite.
        size[i] = l.vec[kLWTxtSize][i] == 0.0 ? 1.0 : l.vec[kLWTxtSize][i];
    }
    // Cubic projection takes its axis from the caller; the other projections use the layer's own
    // axis.
    const int ax = l.projection == kLWProjCubic ? axis : l.axis;
    const int ia = ax == 0 ? 1 : ax == 1 ? 2 : 0;  // across: (y, z), (z, x), (x, y)
    const int ib = ax == 0 ? 2 : ax == 1 ? 0 : 1;
    const int ih = ax == 0 ? 0 : ax == 1 ? 1 : 2;
    switch (l.projection) {
    case kLWProjPlanar:
    case kLWProjFront:
    case kLWProjCubic:
        if (ax == 0) {
            uv[0] = p[2] / size[2] + 0.5;
            uv[1] = p[1] / size[1] + 0.5;
        } else if (ax == 1) {
            uv[0] = p[0] / size[0] + 0.5;
            uv[1] = p[2] / size[2] + 0.5;
        } else {
            // Axis 2 example: with centre 0, size 2 and point (0.5, -0.5, 0), u = 0.5 / 2 + 0.5 =
            // 0.75 and v = -0.5 / 2 + 0.5 = 0.25.
            uv[0] = p[0] / size[0] + 0.5;
            uv[1] = p[1] / size[1] + 0.5;
        }
        return 1;
    case kLWProjCylindrical:
        // The angle around the axis, from -pi to pi, maps onto u from 0 to 1; v runs along the
        // axis as in a planar projection.
        uv[0] = std::atan2(p[ib], p[ia]) / (2 * std::numbers::pi) + 0.5;
        uv[1] = p[ih] / size[ih] + 0.5;
        return 1;
    case kLWProjSpherical:
        uv[0] = std::atan2(p[ib], p[ia]) / (2 * std::numbers::pi) + 0.5;
        // v is the elevation from the plane across the axis, -pi/2 to pi/2 mapped onto 0 to 1;
        // size plays no part in a spherical projection.
        uv[1] = std::atan2(p[ih], std::hypot(p[ia], p[ib])) / std::numbers::pi + 0.5;
        return 1;
    default:
        return 0;
    }
}

// Registers an image only for an existing regular file and records its path, size and modification
// time; no pixel data is read. Every attempt, failed or not, appends an event, and a failure
// returns 0.
uintptr_t LoadImageFile(const std::string& path) {
    Host& h = State();
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        h.imageEvents.push_back({"load-failed", path, 0, 0});
        return 0;
    }
    const uintptr_t id = h.NewId();
    h.images[id] = Image{path, static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)};
    h.imageEvents.push_back({"load", path, static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)});
    return id;
}

}  // namespace lwimpl
