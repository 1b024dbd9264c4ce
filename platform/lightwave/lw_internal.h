// The state behind the LightWave stand-in, shared by its source files.
#pragma once

#include "lightwave/lwglobals.h"
#include "lightwave/lwmeshedit.h"
#include "lightwave/lwmodule.h"
#include "lightwave/lwpanel.h"
#include "lw_host.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lwimpl {

constexpr int kMaxTextLines = 64;

struct Point {
    double pos[3] = {};
    int layer = 1;
};

struct Polygon {
    std::vector<uintptr_t> points;
    std::string surface;
    uint32_t type = kLWPolyFace;
    int layer = 1;
    bool selected = true;
};

struct TextureLayer {
    int type = kLWLayerImage;
    double vec[4][3] = {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}};  // tags 0-3
    int projection = kLWProjPlanar;
    int axis = 2;
    double widthWrap = 1, heightWrap = 1;
    int coordSys = 0;
    uintptr_t image = 0;
    uintptr_t vmap = 0;
    double wrapWidthAmount = 1, wrapHeightAmount = 1;
    int antialias = 1;
    double aaStrength = 1;
    int pixelBlend = 1;
    double widthRepeat = 1, heightRepeat = 1;
};

struct Surface {
    std::string name;
    double baseColor[3] = {0.8, 0.8, 0.8};
    std::map<std::string, uintptr_t> textures;  // channel -> texture id
};

struct VMap {
    std::string name;
    uint32_t type = kLWVMapTexture;
    int dim = 2;
    std::map<std::pair<uintptr_t, uintptr_t>, std::array<float, 2>> values;  // (point, polygon)
};

/// Everything an UNDO restores.
struct ObjectData {
    std::map<uintptr_t, Point> points;
    std::map<uintptr_t, Polygon> polygons;      // in creation order: ids only grow
    std::vector<uintptr_t> surfaceOrder;
    std::map<uintptr_t, Surface> surfaces;
    std::map<uintptr_t, std::vector<uintptr_t>> textures;  // texture id -> layer ids
    std::map<uintptr_t, TextureLayer> layers;
    std::map<uintptr_t, VMap> vmaps;
    std::string currentVMap;
    std::string surfSetSurface;                 // the surface Surf_ commands act on
};

struct Image {
    std::string path;
    uint64_t size = 0;
    int64_t mtime = 0;
};

struct Control {
    uintptr_t panel = 0;
    std::string type, label;
    int width = 0;
    int x = 0, y = 0;
    std::vector<std::string> items;
    void* userData = nullptr;
    LWCtlEventFunc event = nullptr;
    void* eventData = nullptr;
};

struct Panel {
    std::string title;
    int width = 0, height = 0;
    void* userData = nullptr;
    LWPanDrawFunc draw = nullptr;
    int openFlags = -1;
    bool open = false;
    std::vector<uintptr_t> controls;
    std::vector<uint32_t> pixels;   // width x height, 0xRRGGBB
};

struct Monitor {
    LWMonitor record{};
    size_t log = 0;                 // index into the monitor log
};

/// The open mesh edit: its record, the object as it was before it, and what its calls hand out.
struct Edit {
    uintptr_t token = 0;            // the state value of its record: never used twice
    ObjectData before;
    bool changed = false;
    uintptr_t selected = 0;         // the vertex map pointVSelect chose
    LWPolygonInfo polyInfo{};
    std::vector<LWPntID> polyPoints;
    LWPointInfo pointInfo{};
};

struct Host {
    uintptr_t nextId = 1;
    bool haveObject = false;
    std::string fileName, unsavedName;
    ObjectData object;
    std::vector<ObjectData> undo;
    std::vector<int> foreground{1};
    std::map<uintptr_t, Image> images;
    std::map<uintptr_t, Panel> panels;
    std::map<uintptr_t, Control> controls;
    std::map<LWMonitor*, std::unique_ptr<Monitor>> monitors;
    std::unique_ptr<Edit> edit;
    // Every edit record handed out stays valid until Reset, so a module that calls done twice,
    // or through an ended edit's record, reaches a check instead of freed memory.
    std::deque<LWMeshEditOp> editRecords;
    uint32_t productInfo = kLWDefaultProductInfo;
    std::vector<std::string> withheld;  // globals answered with null

    std::vector<lwhost::Activation> activations;
    std::vector<std::string> globalRequests;
    std::vector<lwhost::ImageEvent> imageEvents;
    std::vector<lwhost::CommandRecord> commands;
    std::vector<lwhost::MessageRecord> messages;
    std::vector<int> answers;
    std::vector<std::function<void(uintptr_t)>> panelSteps;
    std::vector<lwhost::MonitorRecord> monitorLog;
    int surfaceEditorOpens = 0;
    int offThreadCalls = 0;
    std::vector<std::string> log;

    uintptr_t NewId() { return nextId++; }
};

Host& State();
/// False (and the call counted) off the main thread.
bool OnMainThread();
void Log(const std::string& line);

/// The global function modules get.
void* GlobalFunction(const char* name, int use);
/// The command local of the current object.
LWModCommand* CommandLocal();
/// Splits a command line into words; double-quoted texts may hold blanks, \" and \\. False for an
/// unterminated quote, a quote inside a word, or a backslash before anything else.
bool Tokenize(const std::string& text, std::vector<std::string>* words);
/// Runs a Modeler command; an error code.
int EvaluateCommand(const std::string& text);
/// Ends an open edit (discarding its changes) and forgets panels' pending state on reset.
void CloseEdit();

/// Texture-layer parameters through the checked path.
int GetLayerParam(uintptr_t layer, int tag, void* value);
int SetLayerParam(uintptr_t layer, int tag, const void* value);
uintptr_t AddLayer(uintptr_t texture, int type);
uintptr_t LoadImageFile(const std::string& path);
/// The layer's projection at a position (see LWTextureFuncs); 1 with uv set.
int EvaluateLayerUV(uintptr_t layer, int axis, const double objectPos[3], const double worldPos[3], double uv[2]);
/// The surface of the current object with that name, 0 when none.
uintptr_t FindSurface(const std::string& name);

}  // namespace lwimpl
