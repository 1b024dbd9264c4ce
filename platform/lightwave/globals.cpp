// The service records of the global function: surfaces, vertex maps, textures, state, images,
// messages, monitors, the surface editor and panels.
#include "lw_internal.h"

#include <algorithm>
#include <cstring>

namespace lwimpl {

namespace {

// Looks an id up in one of the host's tables by its pointer value. An unknown, stale or foreign id
// gives null rather than a bad dereference. The pointer it returns stays valid until that entry is
// erased.
template <class T>
T* Checked(std::map<uintptr_t, T>& table, const void* id) {
    auto it = table.find(reinterpret_cast<uintptr_t>(id));
    return it == table.end() ? nullptr : &it->second;
}

// A saved object answers with its file name, an unsaved one with the name it was given by
// NewObject.
std::string ObjectName() {
    const Host& h = State();
    return h.fileName.empty() ? h.unsavedName : h.fileName;
}

// ---- surfaces

std::vector<LWSurfaceID> g_surfaceList;

// Fills the shared g_surfaceList with the object's surfaces in surfaceOrder, which is the order
// AddSurface added them, then a null terminator. If the call is off the main thread, there is no
// object, or the name does not match, the array holds only the null. The next call of this or
// SurfacesByName overwrites the array.
LWSurfaceID* SurfacesByObject(const char* objectName) {
    g_surfaceList.clear();
    if (OnMainThread() && State().haveObject && objectName && ObjectName() == objectName)
        for (uintptr_t id : State().object.surfaceOrder)
            g_surfaceList.push_back(reinterpret_cast<LWSurfaceID>(id));
    g_surfaceList.push_back(nullptr);
    return g_surfaceList.data();
}

// A null objectName matches whatever object is loaded. Every surface with that name is returned,
// so duplicate names all appear. AddSurface fills surfaceOrder and surfaces together, so at()
// finds each id.
LWSurfaceID* SurfacesByName(const char* name, const char* objectName) {
    g_surfaceList.clear();
    if (OnMainThread() && State().haveObject && name && (!objectName || ObjectName() == objectName))
        for (uintptr_t id : State().object.surfaceOrder)
            if (State().object.surfaces.at(id).name == name)
                g_surfaceList.push_back(reinterpret_cast<LWSurfaceID>(id));
    g_surfaceList.push_back(nullptr);
    return g_surfaceList.data();
}

// The shared gate for the surface accessors: off the main thread every id reads as unknown.
Surface* SurfaceOf(LWSurfaceID id) {
    return OnMainThread() ? Checked(State().object.surfaces, id) : nullptr;
}

const char* SurfaceName(LWSurfaceID id) {
    const Surface* s = SurfaceOf(id);
    return s ? s->name.c_str() : nullptr;
}

// Holds the text SurfaceObject hands out, so the pointer stays valid until the next SurfaceObject
// call.
std::string g_objectName;

const char* SurfaceObject(LWSurfaceID id) {
    if (!SurfaceOf(id))
        return nullptr;
    g_objectName = ObjectName();
    return g_objectName.c_str();
}

// Only the "BaseColor" channel has a value. The pointer goes to the surface's own three doubles
// and lives as long as the surface does.
const double* SurfaceColour(LWSurfaceID id, const char* channel) {
    const Surface* s = SurfaceOf(id);
    return s && channel && std::strcmp(channel, "BaseColor") == 0 ? s->baseColor : nullptr;
}

// Channels get a texture only through lwhost::AddTextureLayer; any other channel gives null.
LWTextureID SurfaceTexture(LWSurfaceID id, const char* channel) {
    const Surface* s = SurfaceOf(id);
    if (!s || !channel)
        return nullptr;
    auto t = s->textures.find(channel);
    return t == s->textures.end() ? nullptr : reinterpret_cast<LWTextureID>(t->second);
}

// Aggregate initialisation is positional, so this order must follow the members of LWSurfaceFuncs.
LWSurfaceFuncs g_surfaceFuncs{SurfacesByObject, SurfacesByName, SurfaceName, SurfaceObject, SurfaceColour, SurfaceTexture};

// ---- vertex maps

std::vector<const VMap*> MapsOfType(uint32_t type) {
    // The maps come in ascending id order, as the std::map holds them, so VMapName's index counts
    // through the maps of one type in that order.
    std::vector<const VMap*> maps;
    for (const auto& [id, m] : State().object.vmaps)
        if (m.type == type)
            maps.push_back(&m);
    return maps;
}

// The count gives the valid index range, 0 to count - 1, for VMapName.
int NumVMaps(uint32_t type) {
    return OnMainThread() ? static_cast<int>(MapsOfType(type).size()) : 0;
}

const char* VMapName(uint32_t type, int index) {
    if (!OnMainThread())
        return nullptr;
    const auto maps = MapsOfType(type);
    // A negative or too-large index gives null instead of reading past the list.
    return index >= 0 && index < static_cast<int>(maps.size()) ? maps[index]->name.c_str() : nullptr;
}

const char* VMapNameOf(void* id) {
    if (!OnMainThread())
        return nullptr;
    const VMap* m = Checked(State().object.vmaps, id);
    return m ? m->name.c_str() : nullptr;
}

LWSceneObjectFuncs g_sceneObjectFuncs{NumVMaps, VMapName, VMapNameOf};

// The count is fixed at five, whatever object is loaded.
int ChannelCount() {
    return 5;
}

LWChannelInfoFuncs g_channelInfoFuncs{ChannelCount};

// ---- textures

LWTLayerID FirstLayer(LWTextureID texture) {
    if (!OnMainThread())
        return nullptr;
    // An unknown texture, or one whose layer list is empty, has no first layer.
    const auto* layers = Checked(State().object.textures, texture);
    return layers && !layers->empty() ? reinterpret_cast<LWTLayerID>(layers->front()) : nullptr;
}

int LayerType(LWTLayerID layer) {
    const TextureLayer* l = OnMainThread() ? Checked(State().object.layers, layer) : nullptr;
    // -1 marks an unknown layer or an off-thread call, so it cannot be confused with a real layer
    // type.
    return l ? l->type : -1;
}

LWTLayerID AddTextureLayer(LWTextureID texture, int type) {
    if (!OnMainThread())
        return nullptr;
    return reinterpret_cast<LWTLayerID>(AddLayer(reinterpret_cast<uintptr_t>(texture), type));
}

// Returns 1 when the layer exists and its type was changed, 0 otherwise.
int SetLayerType(LWTLayerID layer, int type) {
    TextureLayer* l = OnMainThread() ? Checked(State().object.layers, layer) : nullptr;
    if (!l)
        return 0;
    l->type = type;
    return 1;
}

int GetParam(LWTLayerID layer, int tag, void* value) {
    return OnMainThread() ? GetLayerParam(reinterpret_cast<uintptr_t>(layer), tag, value) : 0;
}

int SetParam(LWTLayerID layer, int tag, const void* value) {
    return OnMainThread() ? SetLayerParam(reinterpret_cast<uintptr_t>(layer), tag, value) : 0;
}

// The unnamed second parameter is ignored. The result comes from EvaluateLayerUV, or 0 off the
// main thread.
int EvaluateUV(LWTLayerID layer, int, int objectAxis, const double objectPos[3], const double worldPos[3],
               double uv[2]) {
    if (!OnMainThread())
        return 0;
    return EvaluateLayerUV(reinterpret_cast<uintptr_t>(layer), objectAxis, objectPos, worldPos, uv);
}

LWTextureFuncs g_textureFuncs{FirstLayer, LayerType, AddTextureLayer, SetLayerType, GetParam, SetParam, EvaluateUV};

// ---- state query

std::string g_queryText;

// QueryObject and QueryVMap share g_queryText, so a string from one is overwritten by the next
// call of either.
const char* QueryObject() {
    if (!OnMainThread() || !State().haveObject)
        return nullptr;
    g_queryText = ObjectName();
    return g_queryText.c_str();
}

// Only kind 1 is answered. An empty current map name reads as none and gives null.
const char* QueryVMap(int kind) {
    if (!OnMainThread() || kind != 1 || State().object.currentVMap.empty())
        return nullptr;
    g_queryText = State().object.currentVMap;
    return g_queryText.c_str();
}

LWStateQueryFuncs g_stateQueryFuncs{QueryObject, QueryVMap};

// ---- images

const char* ImageFileName(LWImageID image, int) {
    // The second parameter is ignored; the file name is the path the image was loaded from.
    const Image* i = OnMainThread() ? Checked(State().images, image) : nullptr;
    return i ? i->path.c_str() : nullptr;
}

LWImageID ImageLoad(const char* path) {
    if (!OnMainThread() || !path)
        return nullptr;
    return reinterpret_cast<LWImageID>(LoadImageFile(path));
}

// The event is recorded from the image's fields before the erase, because erasing destroys the
// entry i points to.
void ImageClear(LWImageID image) {
    Host& h = State();
    const Image* i = OnMainThread() ? Checked(h.images, image) : nullptr;
    if (!i)
        return;
    h.imageEvents.push_back({"clear", i->path, i->size, i->mtime});
    h.images.erase(reinterpret_cast<uintptr_t>(image));
}

LWImageListFuncs g_imageListFuncs{ImageFileName, ImageLoad, ImageClear};

// ---- messages

std::string Text(const char* t) {
    return t ? t : "";
}

void Message(const char* kind, std::vector<std::string> texts, int answer) {
    State().messages.push_back({kind, std::move(texts), answer});
}

void Info(const char* a, const char* b) {
    if (OnMainThread())
        Message("info", {Text(a), Text(b)}, 0);
}

void Error(const char* a, const char* b) {
    if (OnMainThread())
        Message("error", {Text(a), Text(b)}, 0);
}

void Warning(const char* a, const char* b) {
    if (OnMainThread())
        Message("warning", {Text(a), Text(b)}, 0);
}

// Takes scripted answers from the front of the queue; a nonzero entry counts as OK. With
// ScriptAnswers({0, 5}) the first call returns 0, the second returns 1, and once the queue is
// empty every call returns 1. Each question is logged with the answer given.
int OkCancel(const char* title, const char* a, const char* b) {
    if (!OnMainThread())
        return 0;
    Host& h = State();
    int answer = 1;
    if (!h.answers.empty()) {
        answer = h.answers.front() ? 1 : 0;
        h.answers.erase(h.answers.begin());
    }
    Message("question", {Text(title), Text(a), Text(b)}, answer);
    return answer;
}

LWMessageFuncs g_messageFuncs{Info, Error, Warning, OkCancel};

// ---- monitors

Monitor* MonitorOf(void* data) {
    for (auto& [record, m] : State().monitors)
        if (m.get() == data)
            return m.get();
    return nullptr;
}

// m->log indexes monitorLog, the entry MonitorCreate pushed for this monitor.
void MonitorInit(void* data, unsigned int total) {
    if (Monitor* m = OnMainThread() ? MonitorOf(data) : nullptr)
        State().monitorLog[m->log].total = total;
}

// Steps accumulate in the log entry; the return value is always 0.
int MonitorStep(void* data, unsigned int increment) {
    if (Monitor* m = OnMainThread() ? MonitorOf(data) : nullptr)
        State().monitorLog[m->log].steps += increment;
    return 0;
}

void MonitorDone(void* data) {
    if (Monitor* m = OnMainThread() ? MonitorOf(data) : nullptr)
        State().monitorLog[m->log].done = true;
}

// The Monitor is held through a unique_ptr, so its record's address stays fixed. That address is
// both the key in monitors and what the plug-in gets back. log is taken as the size before the
// push, so it indexes the entry pushed next.
LWMonitor* MonitorCreate(const char* title, const char* caption) {
    if (!OnMainThread())
        return nullptr;
    Host& h = State();
    auto m = std::make_unique<Monitor>();
    m->record = LWMonitor{m.get(), MonitorInit, MonitorStep, MonitorDone};
    m->log = h.monitorLog.size();
    h.monitorLog.push_back({Text(title), Text(caption), 0, 0, false});
    LWMonitor* record = &m->record;
    h.monitors[record] = std::move(m);
    return record;
}

// Only the live monitor is dropped. Its monitorLog entry stays, so the totals and steps can still
// be read through Monitors().
void MonitorDestroy(LWMonitor* monitor) {
    if (OnMainThread())
        State().monitors.erase(monitor);
}

LWMonitorFuncs g_monitorFuncs{MonitorCreate, MonitorDestroy};

// The argument is ignored; each open only bumps the counter.
void SurfaceEditorOpen(int) {
    if (OnMainThread())
        ++State().surfaceEditorOpens;
}

LWSurfEdFuncs g_surfEdFuncs{SurfaceEditorOpen};

// ---- panels

Panel* PanelOf(LWPanelID id) {
    return OnMainThread() ? Checked(State().panels, id) : nullptr;
}

Control* ControlOf(LWControlID id) {
    return OnMainThread() ? Checked(State().controls, id) : nullptr;
}

// The second parameter is ignored. The panel starts with default size and no controls.
LWPanelID PanelCreate(const char* title, void*) {
    if (!OnMainThread())
        return nullptr;
    Host& h = State();
    const uintptr_t id = h.NewId();
    h.panels[id].title = Text(title);
    return reinterpret_cast<LWPanelID>(id);
}

// The panel's controls are erased while p is still valid; erasing the panel then destroys the list
// they were read from.
void PanelDestroy(LWPanelID id) {
    Panel* p = PanelOf(id);
    if (!p)
        return;
    for (uintptr_t c : p->controls)
        State().controls.erase(c);
    State().panels.erase(reinterpret_cast<uintptr_t>(id));
}

void PanelClose(LWPanelID id) {
    if (Panel* p = PanelOf(id))
        p->open = false;
}

// The pixel buffer is rebuilt as width × height zeros on each open, with negative sizes taken as
// 0. For example, 4 by 3 gives 12 pixels. Width and height must therefore be set before opening,
// or drawing has nowhere to go. A throwing draw callback is caught and logged.
int PanelOpen(LWPanelID id, int flags) {
    Panel* p = PanelOf(id);
    if (!p)
        return 0;
    p->openFlags = flags;
    p->open = true;
    p->pixels.assign(static_cast<size_t>(std::max(p->width, 0)) * static_cast<size_t>(std::max(p->height, 0)), 0);
    if (p->draw) {
        try {
            p->draw(id, p->userData, 0);
        } catch (...) {
            Log("panel " + p->title + ": the draw callback threw");
        }
    }
    // A panel opened without waiting returns 1 and stays open until PanelClose.
    if (flags != kLWPanOpenWait)
        return 1;
    // A waiting panel runs the host's next scripted step, then closes.
    Host& h = State();
    if (!h.panelSteps.empty()) {
        // The step is taken off the queue before it runs, so a step that opens another waiting
        // panel gets the following step, not itself again.
        auto step = std::move(h.panelSteps.front());
        h.panelSteps.erase(h.panelSteps.begin());
        step(reinterpret_cast<uintptr_t>(id));
    }
    // PanelClose looks the panel up again by id instead of using p, so a step that destroyed the
    // panel leaves nothing to close.
    PanelClose(id);
    return 1;
}

// value points to the attribute's own type: an int for width and height, a pointer for user data,
// a function pointer for the draw callback. Its bytes are copied in. A null value or an unknown
// attribute is ignored.
void PanelSet(LWPanelID id, int attribute, const void* value) {
    Panel* p = PanelOf(id);
    if (!p || !value)
        return;
    switch (attribute) {
    case kLWPanWidth:
        std::memcpy(&p->width, value, sizeof(int));
        break;
    case kLWPanHeight:
        std::memcpy(&p->height, value, sizeof(int));
        break;
    case kLWPanUserData:
        std::memcpy(&p->userData, value, sizeof(void*));
        break;
    case kLWPanUserDraw:
        std::memcpy(&p->draw, value, sizeof(LWPanDrawFunc));
        break;
    default:
        break;
    }
}

// The mirror of PanelSet: the attribute's bytes are copied out into value.
void PanelGet(LWPanelID id, int attribute, void* value) {
    Panel* p = PanelOf(id);
    if (!p || !value)
        return;
    switch (attribute) {
    case kLWPanWidth:
        std::memcpy(value, &p->width, sizeof(int));
        break;
    case kLWPanHeight:
        std::memcpy(value, &p->height, sizeof(int));
        break;
    case kLWPanUserData:
        std::memcpy(value, &p->userData, sizeof(void*));
        break;
    case kLWPanUserDraw:
        std::memcpy(value, &p->draw, sizeof(LWPanDrawFunc));
        break;
    default:
        break;
    }
}

// Only button and text controls are built; any other kind, an unknown panel, or a null desc gives
// null.
LWControlID AddControl(LWPanelID id, const char* type, const LWPanControlDesc* desc, const char* label) {
    Panel* p = PanelOf(id);
    const std::string kind = Text(type);
    if (!p || !desc || (kind != "ButtonControl" && kind != "TextControl"))
        return nullptr;
    Host& h = State();
    Control c;
    c.panel = reinterpret_cast<uintptr_t>(id);
    c.type = kind;
    c.label = Text(label);
    c.width = desc->width;
    // A text control keeps its items up to the first null or kMaxTextLines, whichever comes first.
    for (int i = 0; kind == "TextControl" && desc->items && i < kMaxTextLines && desc->items[i]; ++i)
        c.items.push_back(desc->items[i]);
    const uintptr_t cid = h.NewId();
    h.controls[cid] = c;
    p->controls.push_back(cid);
    return reinterpret_cast<LWControlID>(cid);
}

void ControlMove(LWControlID id, int x, int y) {
    if (Control* c = ControlOf(id)) {
        c->x = x;
        c->y = y;
    }
}

void ControlUserData(LWControlID id, void* data) {
    if (Control* c = ControlOf(id))
        c->userData = data;
}

void ControlEvent(LWControlID id, LWCtlEventFunc event, void* data) {
    if (Control* c = ControlOf(id)) {
        c->event = event;
        c->eventData = data;
    }
}

// Pixels outside the panel, or on a panel that is not open, are dropped. Channels are clamped to
// 0..255 and packed as 0xRRGGBB. For example, (300, -5, 128) becomes 255<<16 | 0<<8 | 128 =
// 0xFF0080.
void DrawRGBPixel(LWPanelID id, int r, int g, int b, int x, int y) {
    Panel* p = PanelOf(id);
    if (!p || x < 0 || y < 0 || x >= p->width || y >= p->height || p->pixels.empty())
        return;
    auto clamp = [](int v) { return static_cast<uint32_t>(std::min(std::max(v, 0), 255)); };
    p->pixels[static_cast<size_t>(y) * static_cast<size_t>(p->width) + static_cast<size_t>(x)] =
        clamp(r) << 16 | clamp(g) << 8 | clamp(b);
}

LWPanelFuncs g_panelFuncs{PanelCreate,  PanelDestroy,    PanelOpen,    PanelClose,  PanelSet,    PanelGet,
                          AddControl,   ControlMove,     ControlUserData, ControlEvent, DrawRGBPixel};

}  // namespace

// Every request is recorded before it is answered, including withheld and unknown names. "Product
// Info" is an integer cast to a pointer and is checked before the withheld list, so it cannot be
// withheld. Some names share one record, such as "Scene Objects 3" and "4". Unknown names give
// null.
void* GlobalFunction(const char* name, int) {
    if (!OnMainThread() || !name)
        return nullptr;
    Host& h = State();
    const std::string n = name;
    h.globalRequests.push_back(n);
    if (n == "Product Info")
        return reinterpret_cast<void*>(static_cast<uintptr_t>(h.productInfo));
    for (const std::string& w : h.withheld)
        if (n == w)
            return nullptr;
    const struct {
        const char* name;
        void* record;
    } kGlobals[] = {
        {"Surface Functions 2", &g_surfaceFuncs},
        {"Scene Objects 3", &g_sceneObjectFuncs},
        {"Scene Objects 4", &g_sceneObjectFuncs},
        {"Channel Info", &g_channelInfoFuncs},
        {"Channel Info 2", &g_channelInfoFuncs},
        {"Texture Functions", &g_textureFuncs},
        {"Texture Functions 2", &g_textureFuncs},
        {"LWM: State Query 3", &g_stateQueryFuncs},
        {"LW Image List 3", &g_imageListFuncs},
        {"Info Messages 2", &g_messageFuncs},
        {"LWM: Dynamic Monitor", &g_monitorFuncs},
        {"SurfaceEditor Functions", &g_surfEdFuncs},
        {"LWPanelServices", &g_panelFuncs},
    };
    for (const auto& g : kGlobals)
        if (n == g.name)
            return g.record;
    return nullptr;
}

}  // namespace lwimpl
