// The host side of the 3ds max stand-in: what the host program (tools/maxhost) and tests use to
// load plug-ins, open utilities, work their roll-ups and read back what plug-ins did. Plug-ins never
// include this; they see only the max/ headers.
//
// The main thread is the thread that loaded this library. Interface and control calls from another
// thread are refused (nothing done, null or 0) and counted.
#pragma once

#include "max/mtl.h"
#include "windows.h"

#include <array>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace maxhost {

/// Most classes one library may publish.
constexpr int kMaxClassesPerLibrary = 256;

// ---- plug-ins

/// Loads a plug-in library by its full path (a relative path is taken from the current folder):
/// LoadLibrary, the exports LibDescription, LibNumberClasses, LibClassDesc and LibVersion, then
/// DllMain (module, DLL_PROCESS_ATTACH, 0). 1 on success, else 0 with one line in error (the
/// library unloaded again).
int LoadPlugin(const std::string& path, std::string* error = nullptr);
/// Closes the open utility, calls DllMain (module, DLL_PROCESS_DETACH, 0) of every library on the
/// main thread and unloads it.
void UnloadPlugins();

/// Publishes the class descriptors of code linked into the host program itself (a test running a
/// plug-in's code in its own process) as a library of that name would: CreateInstance and the
/// utilities find them. No DllMain is called; UnloadPlugins forgets them. 1, or 0 off the main
/// thread.
int AddLinkedClasses(const std::string& name, const std::vector<ClassDesc*>& descriptors);

struct PluginInfo {
    std::string path, description;
    int classes = 0;
    unsigned long version = 0;
};
std::vector<PluginInfo> Plugins();

struct DescriptorInfo {
    std::string className, category, internalName;
    unsigned long superClass = 0, classA = 0, classB = 0;
};
std::vector<DescriptorInfo> Descriptors();

struct DllMainCall {
    DWORD reason = 0;
    bool mainThread = false;
    bool loaded = false;  // the library was still loaded
};
std::vector<DllMainCall> DllMainCalls();

// ---- utilities and roll-ups

/// Opens the utility of that class name (Create, then BeginEditParams); an open one is closed
/// first. 1 on success.
int OpenUtility(const std::string& className);
/// EndEditParams, then DeleteThis, of the open utility. 1 when one was open.
int CloseUtility();
std::string OpenUtilityName();

struct RollupInfo {
    std::string title, templateName;  // "#<id>" or the name
    HWND window = nullptr;
    int category = 0;
};
std::vector<RollupInfo> Rollups();
/// The page with that title (null when none).
HWND RollupWindow(const std::string& title);

/// A click on control id of the page: a CustButton sends WM_COMMAND (BN_CLICKED, id) to its page,
/// other controls get a user's click. 1 when the control exists.
int Click(const std::string& rollup, int id);
/// Types the text into an edit and commits it (Enter): a CustEdit bound to a spinner sets the
/// spinner, clamped, and shows its value.
int TypeAndCommit(const std::string& rollup, int id, const std::string& text);
/// Spins a spinner to a value (clamped); its edit shows the value and the page is told.
int Spin(const std::string& rollup, int id, int value);
/// Sets a check box as a user would. 1 when the control exists.
int Check(const std::string& rollup, int id, bool checked);
/// A control's text, or "" when there is no such control.
std::string ControlText(const std::string& rollup, int id);
/// A spinner's value (0 when none).
int SpinnerValue(const std::string& rollup, int id);

// ---- counters and records

int CompleteRedraws();
int ViewRedraws();
struct MouseMessage {
    HWND page;
    UINT message;
};
std::vector<MouseMessage> RollupMouseMessages();
std::vector<HWND> RegisteredDialogs();
/// Interface, node and control calls refused because they came from another thread.
int OffThreadCalls();
/// Lines about refused libraries, missing templates and exceptions.
std::vector<std::string> HostLog();

// ---- the main window

/// The "3DSMAX" window (made on first use on the main thread).
HWND MainWindow();
struct WindowPosCall {
    HWND insertAfter;
    UINT flags;
};
/// SetWindowPos calls that reached the main window, oldest first.
std::vector<WindowPosCall> MainWindowPosCalls();
void SetCurFileName(const std::string& name);
void SetTime(int t);

// ---- the main thread

/// Runs fn on the main thread: at once there, otherwise through the host's dispatch window, which
/// the main thread serves whenever it handles messages. False when it could not be delivered.
bool RunOnMainThread(const std::function<void()>& fn);
/// Keeps the main thread busy for ms milliseconds without handling messages (main thread only;
/// false elsewhere).
bool BlockMainThread(int ms);
/// Handles messages on the main thread until done() holds or timeoutMs passes; done() as it ends.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);

// ---- the scene

/// A node holding a new editable mesh; faces are (a, b, c, material id). Null for a vertex index
/// out of range or counts above the mesh limit.
INode* AddMeshNode(const std::string& name, const std::vector<Point3>& verts,
                   const std::vector<std::array<int, 4>>& faces);
/// A node holding a host object: "box" or "plane" (size x, y, z), "camera", "light" or "helper".
INode* AddObjectNode(const std::string& name, const std::string& kind, const Point3& size = Point3(10, 10, 10));
std::vector<INode*> Nodes();
INode* FindNode(const std::string& name);
int SetNodeTM(INode* node, const Matrix3& tm);
int SetObjectOffset(INode* node, const Point3& pos, const Quat& rot = Quat(), const Point3& scale = Point3(1, 1, 1));
/// 0 when it would make a node its own ancestor.
int SetParent(INode* child, INode* parent);
/// The ordered selection.
int Select(const std::vector<INode*>& nodes);
/// The scene's material library (each entry referenced by it).
void SetLibrary(const std::vector<MtlBase*>& materials);
/// A composite material of that class (0x200 multi/sub-object, 0x100 top/bottom, 0x210
/// double-sided, 0x250 blend, or any other class) with slots for sub-materials.
Mtl* NewCompositeMaterial(unsigned long classA, const std::string& name, int slots);
void SetViewportSubMaterial(Mtl* blend, int index);
/// A procedural map (super class TEXMAP_CLASS_ID).
Texmap* NewProceduralMap(const std::string& name);
/// U and V tiling, U and V offset, angle, U, V and W angles.
void SetBitmapPlacement(BitmapTex* map, const std::array<float, 8>& values);

/// Selects the modifier at index of the node's stack for editing (BeginEditParams); the one edited
/// before ends first. 1 when there is such a modifier.
int EditModifier(INode* node, int index);
void EndEditModifier();

struct NotificationRecord {
    TimeValue start = 0, end = 0;
    DWORD channels = 0;
    int message = 0;
};
std::vector<NotificationRecord> Notifications();
void ClearNotifications();

struct BitmapFile {
    std::string path;
    int64_t size = -1;  // -1 when the file is missing
    int64_t mtime = 0;
};
/// Calls of the bitmap reload, and the files each looked at.
int BitmapReloads();
std::vector<BitmapFile> ReloadedBitmapFiles();

/// Sets the most vertices, faces or map entries a mesh takes (MAX_MESH_COUNT at the start and
/// after Reset; tests lower it instead of making meshes of that size); returns the previous one.
int SetMeshCountLimit(int limit);

/// Points the first map face of a channel of the node's base mesh past the channel's vertices.
int DamageMapChannel(INode* node, int channel);

/// Saves the scene; GetCurFileName then gives its name. 0 with the reason in error.
int SaveScene(const std::string& path, std::string* error = nullptr);
/// Loads a scene in place of the current one; on failure the current scene stays as it was.
int LoadScene(const std::string& path, std::string* error = nullptr);
/// An empty, never-saved scene.
void NewScene();
/// Scene objects, materials and maps alive.
int LiveObjects();

/// Closes the utility, unloads every plug-in and forgets everything (roll-ups, counters, logs, file
/// name, time). Tests start from here.
void Reset();

/// Runs one line of the host program's small language (see tools/maxhost); out gets its answer.
/// 0 when the line was refused (the reason in out).
int RunScriptLine(const std::string& line, std::string* out);

}  // namespace maxhost
