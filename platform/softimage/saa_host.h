// The host side of the Softimage stand-in: what the host program (tools/sihost) and tests use to
// build the scene, load the bridge library, call its exports, fire dialog-item events, script
// results and read back the call log. The bridge never includes this; it sees softimage/saa.h.
//
// Everything runs on the main thread (the thread that loaded this library); an SDK call from
// another thread fails with SAA_ERR_THREAD and is counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sihost {

/// Forgets the scene, callbacks, scripts and logs (element ids are never reused). Tests start here.
void Reset();

// ---- building the scene; each returns the new element's id (never 0 or -1)
uint32_t AddModel(const std::string& name);
uint32_t AddLight(const std::string& name);
uint32_t AddCamera(const std::string& name);
uint32_t AddMaterial(const std::string& name, float r, float g, float b);
uint32_t AddTexture(const std::string& name, const std::string& picture);
/// A point of the model; its number (0-based).
int AddPoint(uint32_t model, double x, double y, double z);
/// A polygon over point numbers with a material (0: none); its number, or -1 for bad input.
/// Corner normals default to the polygon's face normal.
int AddPolygon(uint32_t model, const std::vector<int>& points, uint32_t material);
/// The UV of a polygon corner for a texture (local or global).
int SetCornerUV(uint32_t model, int polygon, int corner, uint32_t texture, float u, float v);
int SetTranslation(uint32_t model, float x, float y, float z);
int SetScaling(uint32_t model, float x, float y, float z);
int AddLocalTexture(uint32_t material, uint32_t texture);
/// Sets a texture's diffuse, roughness, reflection and transparency factors; 0 when no texture.
int SetTextureFactors(uint32_t texture, float diffuse, float roughness, float reflection, float transparency);
int AddGlobalTexture(uint32_t model, uint32_t texture);
/// The ordered selection.
void Select(const std::vector<uint32_t>& elements);
/// Deletes an element: its records become stale.
int DeleteElement(uint32_t element);

// ---- scripting
/// What SAA_sceneInitInternal answers (default 0).
void ScriptInitResult(int result);
/// The next call of that SDK function fails once with SAA_ERR_STATE.
void FailNextCall(const std::string& function);

// ---- the bridge library and dialog items
/// Loads a library with the Win32 stand-in's LoadLibrary, so its resources are found by module; a
/// relative path is taken from the current folder. 1, or 0 with one line in the log.
int LoadBridge(const std::string& path);
void UnloadBridges();
/// Calls an exported function of the loaded libraries: without argument, or with a new dialog
/// item (withItem). Its result, or -1 with one line in the log when no library exports it (or it
/// threw). *item receives the item made.
int CallExport(const std::string& name, bool withItem, uintptr_t* item = nullptr);
/// Calls every callback registered for the item and event, in order, with the item, the event and
/// the callback's data. The number called.
int FireEvent(uintptr_t item, int event);

// ---- reading back
/// The SDK calls made, in order: the function name and its result.
struct CallRecord {
    std::string function;
    int result;
};
std::vector<CallRecord> Calls();
/// What a texture holds: its factors in the order diffuse, roughness, reflection, transparency,
/// ambient, reflection map, specular, animation, blending; its alternate values, interpolation and
/// mapping.
struct TextureSettings {
    float factors[9] = {};
    int alternate[2] = {};
    int interpolate = 0;
    int mapping = 0;
};
/// false when texture is no texture of the scene.
bool GetTextureSettings(uint32_t texture, TextureSettings* out);
/// Triangulations opened and not yet cleared.
int OpenTriangulations();
int OffThreadCalls();
/// Lines about refused calls, exports and exceptions.
std::vector<std::string> HostLog();
/// The scene as text: one line per element (kind, id, name with prefix, and its fields).
std::string Printout();

/// One line of the host program's small language (see tools/sihost); out gets the answer. 0 when
/// the line was refused (the reason in out).
int RunScriptLine(const std::string& line, std::string* out);

}  // namespace sihost
