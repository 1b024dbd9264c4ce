// The module host and the host side: loading, activation, building the object, reading back.
#include "lw_internal.h"

#include "hostkit.h"

#include <utility>

#include <dlfcn.h>

#include <cstring>
#include <sstream>
#include <thread>

namespace lwimpl {

namespace {

// The thread that loaded the library is the main thread.
const std::thread::id g_mainThread = std::this_thread::get_id();

// One loaded library. servers is a copy of its server list up to the terminator. serverData is
// what start-up returned; it is passed to each activation and to shut-down.
struct Module {
    std::string path;
    void* handle = nullptr;
    const LWModuleDescriptor* descriptor = nullptr;
    void* serverData = nullptr;
    std::vector<LWServerRecord> servers;
};

std::vector<Module>& Modules() {
    static std::vector<Module> modules;
    return modules;
}

// Runs a module callback; an exception leaving it is logged here and never reaches the caller.
template <class Fn>
bool Guarded(const std::string& what, Fn&& fn) {
    // The module-side wrapper of hostkit::Guarded, logging into the host log.
    return hostkit::Guarded(what, std::forward<Fn>(fn), Log);
}

}  // namespace

// The one host state of the process, built on first use and replaced as a whole by Reset.
Host& State() {
    static Host host;
    return host;
}

// Every service entry point calls this first. Calls from another thread are refused and counted,
// so tests can check that the plug-in made none.
bool OnMainThread() {
    if (std::this_thread::get_id() == g_mainThread)
        return true;
    ++State().offThreadCalls;
    return false;
}

void Log(const std::string& line) {
    State().log.push_back(line);
}

}  // namespace lwimpl

using namespace lwimpl;

namespace lwhost {

// Returns 1 once the module is loaded and started, 0 otherwise. Every failure goes through fail,
// which logs the reason, copies it to error, and closes the handle if one is open.
int LoadModule(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why, void* handle) {
        const std::string line = path + ": " + why;
        Log(line);
        if (error)
            *error = line;
        if (handle)
            dlclose(handle);
        return 0;
    };
    if (!OnMainThread())
        return 0;
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call. RTLD_LOCAL keeps
    // the library's symbols out of the global scope.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return fail(std::string("cannot load: ") + dlerror(), nullptr);
    const auto* d = static_cast<const LWModuleDescriptor*>(dlsym(handle, "_mod_descrip"));
    if (!d)
        return fail("no _mod_descrip", handle);
    if (d->sysSync != kLWModuleSync || d->sysVersion != kLWModuleVersion) {
        std::ostringstream why;
        why << "not a module of this host (synchronisation 0x" << std::hex << d->sysSync << ", version " << std::dec
            << d->sysVersion << ")";
        return fail(why.str(), handle);
    }
    Module m;
    m.path = path;
    m.handle = handle;
    m.descriptor = d;
    // The terminator is checked before the limit. A list of exactly kLWMaxServers entries ends on
    // its terminator and loads; one entry more fails.
    for (int i = 0; d->serverDefs && d->serverDefs[i].className; ++i) {
        if (i >= kLWMaxServers)
            return fail("more than 64 servers", handle);
        m.servers.push_back(d->serverDefs[i]);
    }
    void* data = nullptr;
    // A start-up that throws fails the load. A start-up that returns null is taken as refusing it.
    // A module without start-up loads with null server data.
    if (d->startup && !Guarded(path + ": start-up", [&] { data = d->startup(); }))
        return fail("start-up failed", handle);
    if (d->startup && !data)
        return fail("start-up refused the load", handle);
    m.serverData = data;
    // The module is kept only after every check passed, so a failed load leaves the list
    // unchanged.
    Modules().push_back(std::move(m));
    return 1;
}

// Modules are shut down in reverse load order. The leak check runs before dlclose so the report
// can still name the library's functions. The list is cleared afterwards, so a second call does
// nothing.
void UnloadModules() {
    if (!OnMainThread())
        return;
    CloseEdit();
    for (auto it = Modules().rbegin(); it != Modules().rend(); ++it) {
        if (it->descriptor->shutdown)
            Guarded(it->path + ": shut-down", [&] { it->descriptor->shutdown(it->serverData); });
        hostkit::CheckLeaksBeforeUnload();
        dlclose(it->handle);
    }
    Modules().clear();
}

// The first matching server in load order is used. Only CommandSequence servers get the command
// local; others get null. A throwing activation keeps result at -1 and is still recorded. A
// missing server is logged, returns -1, and is not recorded.
int Activate(const std::string& className, const std::string& name, int version) {
    if (!OnMainThread())
        return -1;
    for (Module& m : Modules()) {
        for (const LWServerRecord& s : m.servers) {
            if (className != s.className || !s.name || name != s.name || !s.activate)
                continue;
            void* local = className == "CommandSequence" ? lwimpl::CommandLocal() : nullptr;
            int result = -1;
            Guarded(m.path + ": " + name, [&] { result = s.activate(version, lwimpl::GlobalFunction, local, m.serverData); });
            State().activations.push_back({className, name, version, result});
            return result;
        }
    }
    Log("no server " + className + " " + name);
    return -1;
}

std::vector<Activation> Activations() {
    return State().activations;
}

std::vector<std::string> GlobalRequests() {
    return State().globalRequests;
}

void SetProductInfo(uint32_t value) {
    State().productInfo = value;
}

// Starts an empty object under the given names and clears the undo history. CloseEdit runs before
// the old object is replaced.
void NewObject(const std::string& fileName, const std::string& unsavedName) {
    Host& h = State();
    CloseEdit();
    h.haveObject = true;
    h.fileName = fileName;
    h.unsavedName = unsavedName;
    h.object = {};
    h.undo.clear();
}

// The new id is returned as an int; AddPolygon and VMapValue take it back as a point id.
int AddPoint(double x, double y, double z, int layer) {
    Host& h = State();
    const uintptr_t id = h.NewId();
    h.object.points[id] = Point{{x, y, z}, layer};
    return static_cast<int>(id);
}

// Every point must be a positive id of an existing point. Otherwise 0 is returned and no polygon
// is added. "PTCH" makes a patch and any other type a face.
int AddPolygon(const std::vector<int>& points, const std::string& surface, bool selected, const std::string& type,
               int layer) {
    Host& h = State();
    Polygon p;
    for (int id : points) {
        if (id <= 0 || !h.object.points.count(static_cast<uintptr_t>(id)))
            return 0;
        p.points.push_back(static_cast<uintptr_t>(id));
    }
    p.surface = surface;
    p.selected = selected;
    p.type = type == "PTCH" ? kLWPolyPatch : kLWPolyFace;
    p.layer = layer;
    const uintptr_t id = h.NewId();
    h.object.polygons[id] = p;
    return static_cast<int>(id);
}

// Duplicate names are allowed; each call adds a new surface at the end of surfaceOrder.
void AddSurface(const std::string& name, double r, double g, double b) {
    Host& h = State();
    const uintptr_t id = h.NewId();
    Surface s;
    s.name = name;
    s.baseColor[0] = r;
    s.baseColor[1] = g;
    s.baseColor[2] = b;
    h.object.surfaces[id] = s;
    h.object.surfaceOrder.push_back(id);
}

// Returns 0 for an unknown surface. The channel's texture is created with its first layer, and
// later layers join that same texture.
uintptr_t AddTextureLayer(const std::string& surface, const std::string& channel, int type) {
    Host& h = State();
    const uintptr_t s = FindSurface(surface);
    if (!s)
        return 0;
    auto& textures = h.object.surfaces[s].textures;
    if (!textures.count(channel)) {
        const uintptr_t t = h.NewId();
        h.object.textures[t] = {};
        textures[channel] = t;
    }
    return AddLayer(textures[channel], type);
}

// A copy of the channel's layer ids, empty when the surface or channel has none.
std::vector<uintptr_t> TextureLayers(const std::string& surface, const std::string& channel) {
    const uintptr_t s = FindSurface(surface);
    if (!s)
        return {};
    const auto& textures = State().object.surfaces[s].textures;
    auto t = textures.find(channel);
    return t == textures.end() ? std::vector<uintptr_t>{} : State().object.textures[t->second];
}

bool HasTexture(const std::string& surface, const std::string& channel) {
    const uintptr_t s = FindSurface(surface);
    return s && State().object.surfaces[s].textures.count(channel) > 0;
}

int LayerParam(uintptr_t layer, int tag, void* value) {
    return GetLayerParam(layer, tag, value);
}

int SetLayerParam(uintptr_t layer, int tag, const void* value) {
    return lwimpl::SetLayerParam(layer, tag, value);
}

void SetForegroundLayers(const std::vector<int>& layers) {
    State().foreground = layers;
}

// Polygons come in ascending id order, with their points in the order given to AddPolygon.
std::vector<PolygonState> Polygons() {
    std::vector<PolygonState> out;
    for (const auto& [id, p] : State().object.polygons) {
        PolygonState s{static_cast<int>(id), {}, p.surface, p.type == kLWPolyPatch ? "PTCH" : "FACE", p.layer, p.selected};
        for (uintptr_t pnt : p.points)
            s.points.push_back(static_cast<int>(pnt));
        out.push_back(s);
    }
    return out;
}

// Only the first map with that name is searched. Returns 1 with uv filled when it has a value for
// this point on this polygon, otherwise 0 with uv untouched.
int VMapValue(const std::string& name, int point, int polygon, float uv[2]) {
    for (const auto& [id, m] : State().object.vmaps) {
        if (m.name != name)
            continue;
        auto v = m.values.find({static_cast<uintptr_t>(point), static_cast<uintptr_t>(polygon)});
        if (v == m.values.end())
            return 0;
        uv[0] = v->second[0];
        uv[1] = v->second[1];
        return 1;
    }
    return 0;
}

std::vector<std::string> VMapNames() {
    std::vector<std::string> names;
    for (const auto& [id, m] : State().object.vmaps)
        names.push_back(m.name);
    return names;
}

std::string CurrentVMap() {
    return State().object.currentVMap;
}

std::vector<ImageEvent> ImageEvents() {
    return State().imageEvents;
}

uintptr_t LoadImage(const std::string& path) {
    return LoadImageFile(path);
}

std::vector<CommandRecord> Commands() {
    return State().commands;
}

int RunCommand(const std::string& text) {
    return EvaluateCommand(text);
}

std::vector<MessageRecord> Messages() {
    return State().messages;
}

// Replaces the queue that OkCancel consumes, dropping any answers still unread.
void ScriptAnswers(std::vector<int> answers) {
    State().answers = std::move(answers);
}

// A snapshot: later changes to panels do not reach it. Controls come in the order they were added.
std::vector<PanelState> Panels() {
    std::vector<PanelState> out;
    for (const auto& [id, p] : State().panels) {
        PanelState s;
        s.id = id;
        s.title = p.title;
        s.width = p.width;
        s.height = p.height;
        s.openFlags = p.openFlags;
        s.open = p.open;
        for (uintptr_t c : p.controls) {
            const Control& k = State().controls.at(c);
            s.controls.push_back({k.type, k.label, k.width, k.x, k.y, k.items});
        }
        out.push_back(s);
    }
    return out;
}

// An unknown panel, a position outside it, or a panel never opened all give 0, which is also the
// value of a black pixel.
uint32_t PanelPixel(uintptr_t panel, int x, int y) {
    auto it = State().panels.find(panel);
    if (it == State().panels.end())
        return 0;
    const Panel& p = it->second;
    if (x < 0 || y < 0 || x >= p.width || y >= p.height || p.pixels.empty())
        return 0;
    return p.pixels[static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)];
}

// Open panels are searched from the highest id down, and only the first button with that label is
// pressed. The control is copied, so an event that changes the control table does not invalidate
// it. A button without an event still counts as pressed and returns 1.
int PressButton(const std::string& label) {
    Host& h = State();
    for (auto p = h.panels.rbegin(); p != h.panels.rend(); ++p) {
        if (!p->second.open)
            continue;
        for (uintptr_t c : p->second.controls) {
            const Control k = h.controls.at(c);
            if (k.type != "ButtonControl" || k.label != label)
                continue;
            if (k.event)
                Guarded("button " + label, [&] { k.event(reinterpret_cast<LWControlID>(c), k.eventData); });
            return 1;
        }
    }
    return 0;
}

// Replaces the queue PanelOpen draws from for waiting panels.
void ScriptPanelSteps(std::vector<std::function<void(uintptr_t)>> steps) {
    State().panelSteps = std::move(steps);
}

std::vector<MonitorRecord> Monitors() {
    return State().monitorLog;
}

int SurfaceEditorOpens() {
    return State().surfaceEditorOpens;
}

int OffThreadCalls() {
    return State().offThreadCalls;
}

std::vector<std::string> HostLog() {
    return State().log;
}

void WithholdGlobal(const std::string& name) {
    State().withheld.push_back(name);
}

// Returns the host's global function itself, for a test to hand to a plug-in.
void* (*GlobalFunction())(const char* name, int use) {
    return lwimpl::GlobalFunction;
}

void* CommandLocal() {
    return lwimpl::CommandLocal();
}

// Modules are shut down and unloaded before the state is discarded, since shut-down may still call
// into the host.
void Reset() {
    UnloadModules();
    const uintptr_t nextId = State().nextId;  // ids are never reused, so old ones stay stale
    State() = Host{};
    State().nextId = nextId;
}

}  // namespace lwhost
