// The host side of the LightWave Modeler stand-in: what the host program (tools/lwhost) and tests
// use to load modules, build the current object, press panel buttons, answer questions and read
// back what modules did. Modules never include this; they see only the lightwave/ headers.
//
// Everything runs on the main thread (the thread that loaded this library). A call of a module
// from another thread is refused (null or 0) and counted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lwhost {

// ---- modules

/// Loads a module: dlopen, then "_mod_descrip" is checked (synchronisation value, version 3, at
/// most 64 servers) before anything of it runs, then its start-up is called; a null start-up
/// result unloads it. 1 on success, else 0 with one line in error.
int LoadModule(const std::string& path, std::string* error = nullptr);
/// Calls the shut-down of every loaded module and unloads it.
void UnloadModules();
/// Calls the activation of the server of that class and name with the version, the global
/// function, a command local for "CommandSequence" and the server's data. The result is recorded;
/// -1 when no loaded module has that server (or the activation threw, which is logged).
int Activate(const std::string& className, const std::string& name, int version = 3);
struct Activation {
    std::string className, name;
    int version = 0;
    int result = 0;
};
std::vector<Activation> Activations();
/// Names asked of the global function, in order.
std::vector<std::string> GlobalRequests();
/// What "Product Info" answers (default kLWDefaultProductInfo).
void SetProductInfo(uint32_t value);
/// The global function answers null for that name (until Reset), as a host without the service.
void WithholdGlobal(const std::string& name);
/// The global function and the "CommandSequence" local an activation gets, for tests that call a
/// module's activation in their own process (the function is an LWGlobalFunc, the local an
/// LWModCommand).
void* (*GlobalFunction())(const char* name, int use);
void* CommandLocal();

// ---- the current object

/// A new empty object: file name (empty for a never-saved object) and the name shown while unsaved.
void NewObject(const std::string& fileName, const std::string& unsavedName = "Unnamed");
/// Adds a point to a layer; its id (1-based, in creation order).
int AddPoint(double x, double y, double z, int layer = 1);
/// Adds a polygon over point ids; its id, or 0 for a bad point id. type is "FACE" or "PTCH".
int AddPolygon(const std::vector<int>& points, const std::string& surface, bool selected = true,
               const std::string& type = "FACE", int layer = 1);
/// Adds a surface of the current object with its base colour (each 0-1).
void AddSurface(const std::string& name, double r = 0.8, double g = 0.8, double b = 0.8);
/// Gives a surface's channel a texture with one layer of the type; the layer's id.
uintptr_t AddTextureLayer(const std::string& surface, const std::string& channel, int type = 0);
/// The layer ids of a surface channel's texture (empty without a texture).
std::vector<uintptr_t> TextureLayers(const std::string& surface, const std::string& channel);
bool HasTexture(const std::string& surface, const std::string& channel);
/// Reads or writes a layer parameter through the same code modules use.
int LayerParam(uintptr_t layer, int tag, void* value);
int SetLayerParam(uintptr_t layer, int tag, const void* value);
/// Foreground layers (default {1}).
void SetForegroundLayers(const std::vector<int>& layers);

struct PolygonState {
    int id;
    std::vector<int> points;
    std::string surface;
    std::string type;
    int layer;
    bool selected;
};
std::vector<PolygonState> Polygons();
/// A vertex map value of a point on a polygon: 1 when set.
int VMapValue(const std::string& name, int point, int polygon, float uv[2]);
std::vector<std::string> VMapNames();
/// The current texture map ("" when none).
std::string CurrentVMap();

// ---- images

struct ImageEvent {
    std::string what;  // "load", "load-failed" or "clear"
    std::string path;
    uint64_t size = 0;
    int64_t mtime = 0;
};
std::vector<ImageEvent> ImageEvents();
/// Loads an image as a module would (for building textures); its id or 0.
uintptr_t LoadImage(const std::string& path);

// ---- commands, messages, panels, monitors

struct CommandRecord {
    std::string text;
    int result = 0;
};
std::vector<CommandRecord> Commands();
/// Runs a Modeler command as a module would.
int RunCommand(const std::string& text);

struct MessageRecord {
    std::string kind;  // "info", "error", "warning", "question"
    std::vector<std::string> texts;
    int answer = 0;
};
std::vector<MessageRecord> Messages();
/// Answers for the next questions, in order; afterwards questions answer OK (1).
void ScriptAnswers(std::vector<int> answers);

struct ControlState {
    std::string type, label;
    int width = 0;
    int x = 0, y = 0;
    std::vector<std::string> items;
};
struct PanelState {
    uintptr_t id = 0;
    std::string title;
    int width = 0, height = 0;
    int openFlags = -1;     // -1 never opened
    bool open = false;
    std::vector<ControlState> controls;
};
std::vector<PanelState> Panels();
/// A panel pixel as 0xRRGGBB; 0 outside.
uint32_t PanelPixel(uintptr_t panel, int x, int y);
/// Presses the first button with that label on the open panels (newest first): its event runs
/// with its user data. 1 when a button was found; an exception out of the callback is logged.
int PressButton(const std::string& label);
/// Steps run, in order, by panels opened to wait; each gets the panel's id, then the panel closes.
/// Without a step a waiting panel closes at once.
void ScriptPanelSteps(std::vector<std::function<void(uintptr_t)>> steps);

struct MonitorRecord {
    std::string title, caption;
    unsigned int total = 0;
    unsigned int steps = 0;
    bool done = false;
};
std::vector<MonitorRecord> Monitors();
int SurfaceEditorOpens();

/// Module calls refused because they came from another thread.
int OffThreadCalls();
/// Lines about refused modules, exceptions and bad ids.
std::vector<std::string> HostLog();

/// Unloads the modules and forgets everything: no object, no images, empty logs, default product
/// information. Tests start from here.
void Reset();

/// Runs one line of the host program's small language (see tools/lwhost); out gets its answer.
/// 0 when the line was refused (the reason in out).
int RunScriptLine(const std::string& line, std::string* out);

}  // namespace lwhost
