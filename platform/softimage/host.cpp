// The host side: building the scene, the bridge library and its dialog items, reading back.
#include "si_internal.h"

#include "hostkit.h"
#include "printable.h"

#include <utility>
#include "windows.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <filesystem>
#include <sstream>

using namespace siimpl;

namespace {

// Keeps an in-memory scene for bridge libraries to read and lets the caller build it, load bridge
// libraries, call their exports, fire dialog-item events, and read the results back. Elements live
// in State().elements under ids from NewId. State().order keeps their creation order, and Find
// only returns an element whose chapter matches. Item callbacks sit in a static map keyed by item
// address and event. FireEvent runs a copy of that list. Bridges are searched in load order by
// CallExport and freed in reverse by UnloadBridges, which Reset calls before it replaces the host
// state.
struct ItemCallback {
    SAA_DialogCallback callback;
    void* data;
};

// Limit per (item, event) pair; the seventeenth registration on the same pair returns
// SAA_ERR_STATE.
constexpr size_t kMaxCallbacks = 16;

// Function-local statics are built on first use; the key pairs the item's address with the event
// number.
std::map<std::pair<uintptr_t, int>, std::vector<ItemCallback>>& Callbacks() {
    static std::map<std::pair<uintptr_t, int>, std::vector<ItemCallback>> callbacks;
    return callbacks;
}

std::vector<HMODULE>& Bridges() {
    static std::vector<HMODULE> bridges;
    return bridges;
}

// Each handle CallExport passes to an export comes from here, growing by one per call; Reset does
// not rewind it, so handles stay distinct across resets.
uintptr_t g_nextItem = 0x1000;

// Textures start with a blending factor of 1; every other factor keeps Element's default.
uint32_t AddElement(int chapter, const std::string& name) {
    Host& h = State();
    const uint32_t id = h.NewId();
    Element e;
    e.chapter = chapter;
    e.name = name;
    if (chapter == SAA_CHAPTER_TEXTURE)
        e.factors[kBlending] = 1.0f;
    h.elements[id] = e;
    h.order.push_back(id);
    return id;
}

// Returns null both for an unknown id and for an id of another kind, e.g. a material id passed
// where a model is expected.
Element* Find(uint32_t id, int chapter) {
    auto it = State().elements.find(id);
    return it != State().elements.end() && it->second.chapter == chapter ? &it->second : nullptr;
}

// Runs a call into the bridge; an exception leaving it is logged and stops here.
template <class Fn>
bool Guarded(const std::string& what, Fn&& fn) {
    return hostkit::Guarded(what, std::forward<Fn>(fn), Log);
}

}  // namespace

namespace siimpl {

// Null item or callback gives SAA_ERR_ARGUMENT; operator[] creates an empty list the first time a
// pair is seen.
int AddItemCallback(void* item, int event, SAA_DialogCallback callback, void* data) {
    if (!item || !callback)
        return SAA_ERR_ARGUMENT;
    auto& list = Callbacks()[{reinterpret_cast<uintptr_t>(item), event}];
    if (list.size() >= kMaxCallbacks)
        return SAA_ERR_STATE;
    list.push_back({callback, data});
    return SAA_SUCCESS;
}

}  // namespace siimpl

namespace sihost {

// Bridges are freed before the state is replaced. Keeping nextId means an id handed out before the
// reset never names a new element.
void Reset() {
    UnloadBridges();
    const uint32_t nextId = State().nextId;
    const uint32_t scene = State().sceneId;
    State() = Host{};
    State().nextId = nextId;        // old records stay stale
    State().sceneId = scene + 1;    // and so does an old scene record
    Callbacks().clear();
}

uint32_t AddModel(const std::string& name) {
    return AddElement(SAA_CHAPTER_MODEL, name);
}

uint32_t AddLight(const std::string& name) {
    return AddElement(SAA_CHAPTER_LIGHT, name);
}

uint32_t AddCamera(const std::string& name) {
    return AddElement(SAA_CHAPTER_CAMERA, name);
}

// AddElement only returns the id, so the fresh element is looked up again to set its colour.
uint32_t AddMaterial(const std::string& name, float r, float g, float b) {
    const uint32_t id = AddElement(SAA_CHAPTER_MATERIAL, name);
    Element& e = State().elements[id];
    e.diffuse[0] = r;
    e.diffuse[1] = g;
    e.diffuse[2] = b;
    return id;
}

uint32_t AddTexture(const std::string& name, const std::string& picture) {
    const uint32_t id = AddElement(SAA_CHAPTER_TEXTURE, name);
    State().elements[id].picture = picture;
    return id;
}

// Returns the new point's index, usable in AddPolygon, or -1 when the id is not a model.
int AddPoint(uint32_t model, double x, double y, double z) {
    Element* m = Find(model, SAA_CHAPTER_MODEL);
    if (!m)
        return -1;
    m->points.push_back({x, y, z});
    return static_cast<int>(m->points.size() - 1);
}

// Needs at least three corners, each an existing point index; material 0 means none, any other
// value must be a material.
int AddPolygon(uint32_t model, const std::vector<int>& points, uint32_t material) {
    Element* m = Find(model, SAA_CHAPTER_MODEL);
    if (!m || points.size() < 3 || (material && !Find(material, SAA_CHAPTER_MATERIAL)))
        return -1;
    for (int p : points)
        if (p < 0 || static_cast<size_t>(p) >= m->points.size())
            return -1;
    // The face normal (Newell), unit length, for every corner.
    double n[3] = {0, 0, 0};
    // Newell sum over each edge. For (0,0,0),(1,0,0),(0,1,0) only the middle edge adds
    // (1-0)*(0+1)=1 to n[2], giving (0,0,1) for counter-clockwise order seen from +z.
    for (size_t i = 0; i < points.size(); ++i) {
        const auto& a = m->points[static_cast<size_t>(points[i])];
        const auto& b = m->points[static_cast<size_t>(points[(i + 1) % points.size()])];
        n[0] += (a[1] - b[1]) * (a[2] + b[2]);
        n[1] += (a[2] - b[2]) * (a[0] + b[0]);
        n[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    Polygon polygon;
    polygon.material = material;
    for (int p : points) {
        Corner c;
        c.point = p;
        // Collinear or repeated points give length 0, and the corners keep Corner's default
        // normal.
        if (length > 0)
            c.normal = {n[0] / length, n[1] / length, n[2] / length};
        polygon.corners.push_back(c);
    }
    m->polygons.push_back(polygon);
    return static_cast<int>(m->polygons.size() - 1);
}

// UVs are stored per texture on each corner, so a second call with the same texture overwrites the
// first pair.
int SetCornerUV(uint32_t model, int polygon, int corner, uint32_t texture, float u, float v) {
    Element* m = Find(model, SAA_CHAPTER_MODEL);
    if (!m || polygon < 0 || static_cast<size_t>(polygon) >= m->polygons.size() || !Find(texture, SAA_CHAPTER_TEXTURE))
        return 0;
    Polygon& p = m->polygons[static_cast<size_t>(polygon)];
    if (corner < 0 || static_cast<size_t>(corner) >= p.corners.size())
        return 0;
    p.corners[static_cast<size_t>(corner)].uv[texture] = {u, v};
    return 1;
}

int SetTranslation(uint32_t model, float x, float y, float z) {
    Element* m = Find(model, SAA_CHAPTER_MODEL);
    if (!m)
        return 0;
    m->translation[0] = x;
    m->translation[1] = y;
    m->translation[2] = z;
    return 1;
}

int SetScaling(uint32_t model, float x, float y, float z) {
    Element* m = Find(model, SAA_CHAPTER_MODEL);
    if (!m)
        return 0;
    m->scaling[0] = x;
    m->scaling[1] = y;
    m->scaling[2] = z;
    return 1;
}

int AddLocalTexture(uint32_t material, uint32_t texture) {
    Element* m = Find(material, SAA_CHAPTER_MATERIAL);
    if (!m || !Find(texture, SAA_CHAPTER_TEXTURE))
        return 0;
    m->localTextures.push_back(texture);
    return 1;
}

int SetTextureFactors(uint32_t texture, float diffuse, float roughness, float reflection, float transparency) {
    Element* t = Find(texture, SAA_CHAPTER_TEXTURE);
    if (!t)
        return 0;
    t->factors[kDiffuse] = diffuse;
    t->factors[kRoughness] = roughness;
    t->factors[kReflection] = reflection;
    t->factors[kTransparency] = transparency;
    return 1;
}

int AddGlobalTexture(uint32_t model, uint32_t texture) {
    Element* m = Find(model, SAA_CHAPTER_MODEL);
    if (!m || !Find(texture, SAA_CHAPTER_TEXTURE))
        return 0;
    m->globalTextures.push_back(texture);
    return 1;
}

// Ids not in the scene are dropped silently; duplicates and their order are kept.
void Select(const std::vector<uint32_t>& elements) {
    State().selection.clear();
    for (uint32_t id : elements)
        if (State().elements.count(id))
            State().selection.push_back(id);
}

// Removes the id from the element map, creation order and selection; ids stored inside other
// elements stay as they are.
int DeleteElement(uint32_t element) {
    Host& h = State();
    if (!h.elements.erase(element))
        return 0;
    std::erase(h.order, element);
    std::erase(h.selection, element);
    return 1;
}

void ScriptInitResult(int result) {
    State().initResult = result;
}

// Each call appends one entry, so naming a function twice queues it twice.
void FailNextCall(const std::string& function) {
    State().failOnce.push_back(function);
}

int LoadBridge(const std::string& path) {
    // Softimage loads the library by full path; LoadLibrary searches no folder for a relative one.
    std::error_code ec;
    // If absolute() fails, ec is set and the path is passed on as given; an empty path is never
    // resolved.
    const std::string full = path.empty() ? path : std::filesystem::absolute(path, ec).lexically_normal().string();
    HMODULE module = LoadLibraryA(ec ? path.c_str() : full.c_str());
    if (!module) {
        Log(path + ": cannot load");
        return 0;
    }
    Bridges().push_back(module);
    return 1;
}

void UnloadBridges() {
    // Frees in reverse load order, running the leak check once before each FreeLibrary.
    for (auto it = Bridges().rbegin(); it != Bridges().rend(); ++it) {
        hostkit::CheckLeaksBeforeUnload();
        FreeLibrary(*it);
    }
    Bridges().clear();
}

// Only the first loaded bridge exporting the name is called. A return of -1 means no such export,
// an exception, or the export's own -1.
int CallExport(const std::string& name, bool withItem, uintptr_t* item) {
    for (HMODULE module : Bridges()) {
        FARPROC proc = GetProcAddress(module, name.c_str());
        if (!proc)
            continue;
        int result = -1;
        if (withItem) {
            // The handle is reserved and reported through item before the call, even when the call
            // then throws.
            const uintptr_t made = g_nextItem++;
            if (item)
                *item = made;
            auto fn = reinterpret_cast<int (*)(void*)>(proc);
            if (!Guarded(name, [&] { result = fn(reinterpret_cast<void*>(made)); }))
                return -1;
        } else {
            auto fn = reinterpret_cast<int (*)()>(proc);
            if (!Guarded(name, [&] { result = fn(); }))
                return -1;
        }
        return result;
    }
    Log("no export " + name);
    return -1;
}

int FireEvent(uintptr_t item, int event) {
    auto it = Callbacks().find({item, event});
    if (it == Callbacks().end())
        return 0;
    // Iterating a copy means callbacks registered during this round wait for the next event and
    // cannot invalidate the loop.
    const std::vector<ItemCallback> list = it->second;  // a callback may register more
    for (const ItemCallback& c : list)
        Guarded("item event " + std::to_string(event),
                [&] { c.callback(reinterpret_cast<void*>(item), event, c.data); });
    // Counts every callback run, including ones that threw.
    return static_cast<int>(list.size());
}

std::vector<CallRecord> Calls() {
    return State().calls;
}

bool GetTextureSettings(uint32_t texture, TextureSettings* out) {
    const Element* t = Find(texture, SAA_CHAPTER_TEXTURE);
    if (!t || !out)
        return false;
    std::copy(std::begin(t->factors), std::end(t->factors), out->factors);
    out->alternate[0] = t->alternate[0];
    out->alternate[1] = t->alternate[1];
    out->interpolate = t->interpolate;
    out->mapping = t->mapping;
    return true;
}

// Counts elements whose triangulated flag is still set.
int OpenTriangulations() {
    int n = 0;
    for (const auto& [id, e] : State().elements)
        n += e.triangulated ? 1 : 0;
    return n;
}

int OffThreadCalls() {
    return State().offThreadCalls;
}

std::vector<std::string> HostLog() {
    return State().log;
}

std::string Printout() {
    static const char* const kKinds[] = {"model", "light", "camera", "material", "texture"};
    std::ostringstream o;
    for (uint32_t id : State().order) {
        const Element& e = State().elements.at(id);
        // kKinds is indexed by chapter minus SAA_CHAPTER_MODEL, so the five chapters must follow
        // in this order. A model line reads like: model 3 "prefixCube" points 8 polygons 6.
        o << kKinds[e.chapter - SAA_CHAPTER_MODEL] << " " << id << " \"" << printable::LineOnce(e.prefix + e.name)
          << "\"";
        if (e.chapter == SAA_CHAPTER_MODEL)
            o << " points " << e.points.size() << " polygons " << e.polygons.size();
        if (e.chapter == SAA_CHAPTER_MATERIAL)
            o << " diffuse " << e.diffuse[0] << " " << e.diffuse[1] << " " << e.diffuse[2] << " textures "
              << e.localTextures.size();
        if (e.chapter == SAA_CHAPTER_TEXTURE)
            o << " picture \"" << printable::LineOnce(e.picture) << "\" mapping " << e.mapping;
        o << "\n";
    }
    return o.str();
}

}  // namespace sihost
