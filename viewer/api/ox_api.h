// The interface object plug-ins reach the engine through, and the plug-in entry protocol. The
// virtual functions of OX_API are its operation table in its binding order (the comment before each
// gives its position); plug-ins call them through the pointer they get with command 1. Positions
// the engine does not serve answer as a failed call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "windows.h"

#ifndef GUID_DEFINED
#define GUID_DEFINED
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
#endif
static_assert(sizeof(GUID) == 16);

class ox_SCENE;
class ox_STRING;
class TPicture;
class ox_IOSTREAM;
class ox_ALLOCATOR;
class ox_ARRAY2D;
class ox_POINTSET;
class ox_LIST;
class ox_PARAM;
class ox_PROPSHEET;
struct ox_FILETYPE;
struct ox_MESSAGE;
struct ox_MATRIX;
struct ox_VECTOR;
struct ox_PLUGIN;

/// The interface version plug-ins are built for: plug-ins answering kOxApiOldestVersion to
/// kOxApiVersion to command 16 are accepted.
constexpr int kOxApiVersion = 135;
constexpr int kOxApiOldestVersion = 119;
/// What GetVersion answers: the version of the table the engine serves, which grows by one each
/// time slots are appended, so that a plug-in calls a slot only where the engine's table has it:
///   135  slots 1 to 188
///   136  slot 189, SaveTargetWritten
/// An engine of the 188-slot table answers 135, and there the place of slot 189 holds the table's
/// destructor. A plug-in that tests GetVersion for exactly 135 sees 136 from this engine.
constexpr int kOxApiTableVersion = 136;
/// The first table version with slot 189, SaveTargetWritten.
constexpr int kOxApiSaveTargetWrittenVersion = 136;

/// A plug-in's entry, exported as "OxDLLFunc". Integers that may carry an object are pointer-sized.
using OxDLLFuncType = intptr_t (*)(int command, void* p1, void* p2);
constexpr char kOxDLLFuncName[] = "OxDLLFunc";

/// Commands the engine sends to plug-ins.
enum OxPluginCommand {
    kOxCmdStart = 1,           // p1 OX_API, p2 module: register types; bit 0 of the answer: started
    kOxCmdStop = 2,            // p1 OX_API: before the library is freed
    kOxCmdMenu = 7,            // p1 window, p2 command id 14000..16383
    kOxCmdSceneLoaded = 9,
    kOxCmdSceneDestroyed = 10,
    kOxCmdLoadEnded = 14,
    kOxCmdStartupDone = 15,
    kOxCmdVersion = 16,        // answer: the interface version the plug-in was built for
    kOxCmdVersionText = 32,    // p1: 512-unit wide buffer
    kOxCmdDescription = 33,    // p1: 512-unit wide buffer
    kOxCmdIdentifier = 35,     // p1: 16-byte buffer
    kOxCmdOptionsApplied = 67,
    kOxCmdCreateObject = 0xF002,  // p1 ANSI name: answer the object or 0
};
/// Bits of the answer to kOxCmdStart.
enum : uint32_t { kOxStartAccepted = 0x1, kOxStartMayStayUnloaded = 0x4 };
/// Units of the buffers of kOxCmdVersionText and kOxCmdDescription.
constexpr int kOxPluginTextChars = 512;

using OxListCompareFn = int (*)(const void* a, const void* b);

class OX_API {
public:
    /* 1 */ virtual int GetVersion() = 0;
    /* 2 */ virtual ox_FILETYPE* RegisterTYPE(const ox_FILETYPE*) { return nullptr; }
    /* 3 */ virtual ox_MESSAGE* AddMessageA(int kind, const char* text) = 0;
    /* 4 */ virtual ox_MESSAGE* AddMessage(int kind, const char16_t* text) = 0;
    /* 5 */ virtual int* TriangulatePolygon(const ox_VECTOR*, int, const int*, const int*, int, int, int*) { return nullptr; }
    /// 6. A new allocator (the caller's reference); with bit 0 of mode set its blocks come zero-filled.
    /* 6 */ virtual ox_ALLOCATOR* CreateAllocator(int /*mode*/) { return nullptr; }
    /* 7 */ virtual ox_ARRAY2D* CreateARRAY2D() { return nullptr; }
    /* 8 */ virtual ox_POINTSET* CreatePointSet() { return nullptr; }
    /* 9 */ virtual ox_IOSTREAM* OpenStream(HMODULE, const char16_t*, int) { return nullptr; }
    /* 10 */ virtual void* CreateExtension(const char* name) = 0;
    /* 11 */ virtual ox_PARAM* CreatePARAM() { return nullptr; }
    /* 12 */ virtual int Assert(const char* file, int line, const char* text) = 0;
    /* 13 */ virtual int GetPlaneNormal(const ox_VECTOR*, const ox_VECTOR*, const ox_VECTOR*, float*, float*, float*) { return 0; }
    /* 14 */ virtual void GetPlaneEquation(const ox_VECTOR*, const ox_VECTOR*, const ox_VECTOR*, float*, float*, float*, float*) {}
    /* 15 */ virtual int Stub15(int) { return 0; }
    /* 16 */ virtual HWND GetMainWindow(int) { return nullptr; }
    /* 17 */ virtual int GetOptionInt(const GUID* key, const char* name, int def) = 0;
    /* 18 */ virtual int SetOptionInt(const GUID* key, const char* name, int value) = 0;
    /* 19 */ virtual int GetOptionStringA(const GUID* key, const char* name, char* buffer, int size) = 0;
    /* 20 */ virtual int SetOptionStringA(const GUID* key, const char* name, const char* text) = 0;
    /* 21 */ virtual float GetOptionFloat(const GUID* key, const char* name, float def) = 0;
    /* 22 */ virtual int SetOptionFloat(const GUID* key, const char* name, float value) = 0;
    /// 23. size is the buffer's size in bytes: at most size / 2 units are written, the terminator
    /// included. 1 when the value exists, else 0 and "".
    /* 23 */ virtual int GetOptionString(const GUID* key, const char* name, char16_t* buffer, int size) = 0;
    /* 24 */ virtual int SetOptionString(const GUID* key, const char* name, const char16_t* text) = 0;
    /* 25 */ virtual void DeleteOption(const GUID* key, const char* name) = 0;
    /* 26 */ virtual int GetOptionSize(const GUID* key, const char* name) = 0;
    /* 27 */ virtual intptr_t ReportProgress(float fraction) = 0;
    /* 28 */ virtual void Stub28(intptr_t, intptr_t) {}
    /* 29 */ virtual void Stub29(intptr_t, intptr_t) {}
    /* 30 */ virtual int* TriangulatePolygons(const ox_VECTOR*, const int*, int, int*) { return nullptr; }
    /* 31 */ virtual int FindFileNear(const char16_t*, const char16_t*, char16_t*) { return 0; }
    /* 32 */ virtual int Stub32(intptr_t, intptr_t, intptr_t) { return 0; }
    /* 33 */ virtual int GetDlgItemFloat(HWND dialog, int id, float* out, float min, float max, int showError) = 0;
    /* 34 */ virtual int RegisterExtension(HMODULE module, const char* name, int kind, const char16_t* description) = 0;
    /* 35 */ virtual int Reserved35(intptr_t) { return 0; }
    /* 36 */ virtual int* GetGlobalRecord() = 0;
    /* 37 */ virtual ox_LIST* CreateList() { return nullptr; }
    /* 38 */ virtual int Stub38(char16_t* buffer, intptr_t) = 0;
    /* 39 */ virtual int Stub39() { return 0; }
    /* 40 */ virtual int Stub40() { return 0; }
    /* 41 */ virtual TPicture* CreatePicture() { return nullptr; }
    /* 42 */ virtual int FileDialog(int, const char16_t*, char16_t*, int) { return 0; }
    /* 43 */ virtual int BrowseForFolder(HWND, char16_t*, const char16_t*) { return 0; }
    /* 44 */ virtual int Stub44(intptr_t, intptr_t, intptr_t) { return 0; }
    /* 45 */ virtual void GetTypeByExtension(GUID* out, const char16_t*) { ClearGuid(out); }
    /* 46 */ virtual void MatrixFromPoints(ox_MATRIX*, const ox_VECTOR*, const ox_VECTOR*, const ox_VECTOR*) {}
    /* 47 */ virtual int MatrixFromDirection(ox_MATRIX*, const ox_VECTOR*, float) { return 0; }
    /* 48 */ virtual void MatrixIdentity(ox_MATRIX*) {}
    /* 49 */ virtual void MatrixFromFloats(ox_MATRIX*, const float*, int) {}
    /* 50 */ virtual void MatrixFromDoubles(ox_MATRIX*, const double*, int) {}
    /* 51 */ virtual void MatrixMultiply(const ox_MATRIX*, const ox_MATRIX*, ox_MATRIX*) {}
    /* 52 */ virtual void TransformPoints(const ox_MATRIX*, const ox_VECTOR*, ox_VECTOR*, int) {}
    /* 53 */ virtual void TransformVectors(const ox_MATRIX*, const ox_VECTOR*, ox_VECTOR*, int) {}
    /* 54 */ virtual void MatrixInvert(ox_MATRIX*) {}
    /* 55 */ virtual void MatrixSetTranslation(ox_MATRIX*, const ox_VECTOR*) {}
    /* 56 */ virtual void MatrixTranslate(ox_MATRIX*, const ox_VECTOR*) {}
    /* 57 */ virtual void MatrixScale(ox_MATRIX*, const ox_VECTOR*) {}
    /* 58 */ virtual void MatrixRotateXYZ(ox_MATRIX*, const float*) {}
    /* 59 */ virtual void MatrixRotateAround(ox_MATRIX*, const float*) {}
    /* 60 */ virtual void MatrixRotateAxisAngle(ox_MATRIX*, const float*) {}
    /* 61 */ virtual void MatrixFromQuaternion(ox_MATRIX*, const float*) {}
    /* 62 */ virtual int MatrixDecompose(const ox_MATRIX*, float*, float*, float*, float*, float*) { return 0; }
    /* 63 */ virtual int MatrixToAffineParts(const ox_MATRIX*, float*) { return 0; }
    /* 64 */ virtual int AffinePartsInverse(const float*, float*) { return 0; }
    /* 65 */ virtual void MatrixPostMultiply(ox_MATRIX*, const ox_MATRIX*) {}
    /* 66 */ virtual int MatrixIsIdentity(const ox_MATRIX*, double) { return 0; }
    /* 67 */ virtual int MatrixEquals(const ox_MATRIX*, const ox_MATRIX*, double) { return 0; }
    /* 68 */ virtual void MatrixRotationX(ox_MATRIX*, float) {}
    /* 69 */ virtual void MatrixRotationY(ox_MATRIX*, float) {}
    /* 70 */ virtual void MatrixRotationZ(ox_MATRIX*, float) {}
    /* 71 */ virtual void MatrixFromAxisAngle(ox_MATRIX*, const float*) {}
    /* 72 */ virtual void MatrixMultiplyInverse(const ox_MATRIX*, ox_MATRIX*, const ox_MATRIX*) {}
    /* 73 */ virtual void MatrixInverseMultiply(const ox_MATRIX*, const ox_MATRIX*, ox_MATRIX*) {}
    /* 74 */ virtual void Stub74(intptr_t, intptr_t, intptr_t) {}
    /* 75 */ virtual int MatrixGetRotation(const ox_MATRIX*, float*) { return 0; }
    /* 76 */ virtual int MatrixToQuaternion(const ox_MATRIX*, float*) { return 0; }
    /* 77 */ virtual void MatrixToAxisAngle(const ox_MATRIX*, float*) {}
    /* 78 */ virtual void QuaternionInvert(float*) {}
    /* 79 */ virtual void QuaternionMultiply(float*, const float*, const float*) {}
    /* 80 */ virtual int ShowHelp(const char*, int) { return 0; }
    /* 81 */ virtual void QuaternionToAxisAngle(float*, const float*) {}
    /* 82 */ virtual void AxisAngleFromMatrix(float*, const ox_MATRIX*) {}
    /* 83 */ virtual void AxisAngleFromEuler(float*, const float*) {}
    /* 84 */ virtual void QuaternionFromEuler(float*, const float*) {}
    /* 85 */ virtual void QuaternionFromAxisAngle(float*, const float*) {}
    /* 86 */ virtual void QuaternionFromMatrix(float*, const ox_MATRIX*) {}
    /* 87 */ virtual void QuaternionSlerp(float*, const float*, const float*, float, int) {}
    /* 88 */ virtual void Vec3Clamp(ox_VECTOR*, float, float) {}
    /* 89 */ virtual void Vec3Normalize(ox_VECTOR*) {}
    /* 90 */ virtual float Vec3Length(const ox_VECTOR*) { return 0; }
    /* 91 */ virtual int MatrixGetScale(const ox_MATRIX*, float*) { return 0; }
    /* 92 */ virtual int GetFolder(int kind, char16_t* buffer, int size) = 0;
    /* 93 */ virtual int GetDirectory(const char16_t* path, char16_t* out) = 0;
    /* 94 */ virtual void AppendBackslash(char16_t* path) = 0;
    /* 95 */ virtual ox_PLUGIN* GetPlugin(HMODULE module) = 0;
    /* 96 */ virtual const char16_t* GetPluginString(ox_PLUGIN* plugin, int id) = 0;
    /* 97 */ virtual void TranslateDialog(ox_PLUGIN* plugin, HWND dialog) = 0;
    /* 98 */ virtual void Stub98(intptr_t, intptr_t) {}
    /* 99 */ virtual int RegisterICON(HMODULE, const char16_t*, const GUID*) { return -1; }
    /* 100 */ virtual int AddPluginFunc(OxDLLFuncType entry) = 0;
    /* 101 */ virtual int RemovePluginFunc(OxDLLFuncType entry) = 0;
    /* 102 */ virtual void QuaternionNormalize(float*) {}
    /* 103 */ virtual int ShowExportOptions(const GUID*) { return 0; }
    /* 104 */ virtual int ShowImportOptions(const GUID*) { return 0; }
    /* 105 */ virtual void MatrixNormalizeAxes(ox_MATRIX*) {}
    /* 106 */ virtual void Stub106(intptr_t) {}
    /* 107 */ virtual int MatrixClearTranslation(ox_MATRIX*) { return 0; }
    /* 108 */ virtual void GetTypeOfFile(GUID* out, const char16_t*) { ClearGuid(out); }
    /* 109 */ virtual int GetTypeInfo(const GUID*, ox_FILETYPE*) { return 0; }
    /* 110 */ virtual int StringToGUID(GUID* out, const char* text) = 0;
    /* 111 */ virtual int QuaternionToRotation(float*, const float*) { return 0; }
    /* 112 */ virtual void MatrixSwapYZ(ox_MATRIX*) {}
    /* 113 */ virtual void BoxUnion(float*, const float*) {}
    /* 114 */ virtual void BoxAddPoint(float*, const ox_VECTOR*) {}
    /* 115 */ virtual void MatrixToEuler(const ox_MATRIX*, float*, int) {}
    /* 116 */ virtual void QuaternionToEuler(const float*, float*, int) {}
    /* 117 */ virtual int QuaternionInverseRotation(float*) { return 0; }
    /* 118 */ virtual int SetWindowText(HWND window, const char16_t* text) = 0;
    /* 119 */ virtual int GetWindowText(HWND window, char16_t* buffer, int size) = 0;
    /* 120 */ virtual int GetDlgItemText(HWND dialog, int id, char16_t* buffer, int size) = 0;
    /* 121 */ virtual int SetDlgItemText(HWND dialog, int id, const char16_t* text) = 0;
    /* 122 */ virtual ox_PROPSHEET* CreatePropertySheet(HWND) { return nullptr; }
    /* 123 */ virtual intptr_t ComboAddString(HWND combo, const char16_t* text) = 0;
    /* 124 */ virtual intptr_t ComboGetLBText(HWND combo, int index, char16_t* buffer) = 0;
    /* 125 */ virtual intptr_t ComboGetCount(HWND combo) = 0;
    /* 126 */ virtual intptr_t ComboGetCurSel(HWND combo) = 0;
    /* 127 */ virtual intptr_t ComboSetCurSel(HWND combo, int index) = 0;
    /* 128 */ virtual intptr_t ComboFindString(HWND combo, int start, const char16_t* text) = 0;
    /* 129 */ virtual intptr_t ComboFindStringExact(HWND combo, int start, const char16_t* text) = 0;
    /* 130 */ virtual int SetPluginCommands(HMODULE module, const int32_t* commands) = 0;
    /* 131 */ virtual int Stub131(intptr_t) { return 0; }
    /* 132 */ virtual int Stub132(intptr_t, intptr_t, intptr_t) { return 0; }
    /* 133 */ virtual int Stub133(intptr_t) { return 0; }
    /* 134 */ virtual int Stub134(intptr_t) { return 0; }
    /* 135 */ virtual int ShowEngineDialog(HWND window, int kind) = 0;
    /* 136 */ virtual int StringLength(const ox_STRING* s) = 0;
    /* 137 */ virtual void StringSetA(ox_STRING* s, const char* text) = 0;
    /* 138 */ virtual void StringSet(ox_STRING* s, const char16_t* text) = 0;
    /* 139 */ virtual int StringGetA(const ox_STRING* s, char* buffer, int size) = 0;
    /* 140 */ virtual int StringGet(const ox_STRING* s, char16_t* buffer, int size) = 0;
    /* 141 */ virtual void StringAppendA(ox_STRING* s, const char* text) = 0;
    /* 142 */ virtual void StringAppend(ox_STRING* s, const char16_t* text) = 0;
    /* 143 */ virtual int GetTypeByIndex(int, ox_FILETYPE*) { return 0; }
    /* 144 */ virtual void* GetImageList(int) { return nullptr; }
    /* 145 */ virtual char* GUIDToString(const GUID* id, char* buffer) = 0;
    /* 146 */ virtual int Stub146(intptr_t, intptr_t) { return 0; }
    /* 147 */ virtual int Stub147(intptr_t) { return 1; }
    /* 148 */ virtual int Stub148(intptr_t) { return 0; }
    /* 149 */ virtual int DeleteOptionKey(const GUID* key, const char* name) = 0;
    /* 150 */ virtual int Stub150(intptr_t, intptr_t) { return 0; }
    /* 151 */ virtual ox_MESSAGE* AddSubMessageF(int kind, ox_MESSAGE* parent, const char16_t* format, ...) = 0;
    /* 152 */ virtual ox_MESSAGE* MessageF(const char16_t* format, ...) = 0;
    /* 153 */ virtual ox_IOSTREAM* OpenStreamA(HMODULE, const char*, int) { return nullptr; }
    /// 154, 155. A new scene holding the file at the path (wide or ANSI), ready to view; without a
    /// path an empty one. Null when the file does not open or its reader made no node. A reader
    /// that stops part-way (answers 0) after making nodes still gives its scene, with what was read:
    /// only the reader's messages in the log say so (the dotXSI reader's, that the file was read only
    /// in part).
    /* 154 */ virtual ox_SCENE* LoadScene(const char16_t*, int) { return nullptr; }
    /* 155 */ virtual ox_SCENE* LoadSceneA(const char*, int) { return nullptr; }
    /* 156 */ virtual int Stub156(char* buffer, intptr_t) = 0;
    /* 157 */ virtual ox_LIST* ListExtensions(int) { return nullptr; }
    /* 158 */ virtual const char16_t* FindExtension(const char* name, int* kind) = 0;
    /* 159 */ virtual int Stub159(intptr_t, intptr_t) { return 0; }
    /* 160 */ virtual int Stub160() { return 0; }
    /* 161 */ virtual int Stub161() { return 0; }
    /* 162 */ virtual int Stub162(intptr_t) { return 0; }
    /* 163 */ virtual int Stub163(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }
    /* 164 */ virtual int Stub164() { return 0; }
    /* 165 */ virtual int Stub165() { return 0; }
    /* 166 */ virtual int Stub166(intptr_t) { return 0; }
    /* 167 */ virtual int Stub167(intptr_t, intptr_t) { return 0; }
    /* 168 */ virtual int Stub168(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }
    /* 169 */ virtual int Stub169(intptr_t) { return 0; }
    /* 170 */ virtual void GetTypeByFileName(GUID* out, const char16_t*) { ClearGuid(out); }
    /* 171 */ virtual int GetFolderA(int kind, char* buffer, int size) = 0;
    /* 172 */ virtual void AppendBackslashA(char* path) = 0;
    /* 173 */ virtual void MatrixTransposeCopy(ox_MATRIX*) {}
    /* 174 */ virtual int GetState() = 0;
    /* 175 */ virtual int SetState(int value) = 0;
    /* 176 */ virtual int Reserved176(intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }
    /* 177 */ virtual int GetEngineVersion(char* buffer) = 0;
    /* 178 */ virtual int GetDirectoryA(const char* path, char* out) = 0;
    /* 179 */ virtual ox_LIST* CreateSortedList(OxListCompareFn) { return nullptr; }
    /* 180 */ virtual int Reserved180(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }
    /* 181 */ virtual int Reserved181(intptr_t, intptr_t) { return 0; }
    /* 182 */ virtual int SetOptionBinary(const GUID* key, const char* name, const void* data, int size) = 0;
    /* 183 */ virtual int GetOptionBinary(const GUID* key, const char* name, void* buffer, int size) = 0;
    /* 184 */ virtual void Barycentric(float*, const ox_VECTOR*, const ox_VECTOR*, const ox_VECTOR*, const ox_VECTOR*) {}
    /* 185 */ virtual int GetParameterName(int id, char16_t* buffer, int size) = 0;
    /* 186 */ virtual int GetParameterNameA(int id, char* buffer, int size) = 0;
    /* 187 */ virtual int GetHostID(uint8_t* out) = 0;
    /* 188 */ virtual int IsMainThread() = 0;
    /// 189, table version 136: called only where GetVersion answers at least that. For a writer
    /// that saves files beside its own as one (a scene with its object files) and so places its
    /// target itself. ask nonzero: 1 when stream is the engine's stream of a file being saved,
    /// whose target the engine would otherwise put in place at the end; 0 for any other stream
    /// (nothing changes). ask 0: tells the engine the target now holds the new file, so that it
    /// removes its own temporary instead of renaming it over the target; 1 when taken.
    /* 189 */ virtual int SaveTargetWritten(ox_IOSTREAM* /*stream*/, int /*ask*/) { return 0; }


protected:
    OX_API() = default;
    virtual ~OX_API() = default;
    OX_API(const OX_API&) = delete;
    OX_API& operator=(const OX_API&) = delete;
    static void ClearGuid(GUID* id) {
        if (id)
            std::memset(id, 0, sizeof *id);
    }
};
