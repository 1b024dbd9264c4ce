// For the format plug-ins' tests: the engine's interface passing every call on to the engine (the
// variadic message calls aside, which answer null), for a test to override the calls it records.
#pragma once

#include <cstdint>

#include "ox_api.h"

// Derives from OX_API and overrides each call shown with one line that hands the same arguments to
// real_ and returns its answer, except the two variadic message calls. The class is not final, so
// a test can subclass it, override only the calls it wants to watch, and let the rest go through
// to the engine. Every method carries override, so a signature here that drifts from OX_API fails
// to compile instead of quietly becoming an unrelated overload.
class ForwardingApi : public OX_API {
public:
    // Keeps only the pointer. The class declares no destructor and never deletes the engine, so
    // the engine object must outlive this one. Explicit stops a bare OX_API* from turning into a
    // ForwardingApi by implicit conversion. Every forwarded call dereferences real_, so it must be
    // non-null before any call except the two variadic ones.
    explicit ForwardingApi(OX_API* real) : real_(real) {}

    // Option reads pass the GUID pointer, the option name and the fallback value straight through.
    // For example, GetOptionInt(&id, "Width", 5) returns exactly what real_->GetOptionInt(&id,
    // "Width", 5) returns, and this layer never looks at the 5.
    int GetOptionInt(const GUID* a0, const char* a1, int a2) override { return real_->GetOptionInt(a0, a1, a2); }
    float GetOptionFloat(const GUID* a0, const char* a1, float a2) override { return real_->GetOptionFloat(a0, a1, a2); }
    int GetVersion() override { return real_->GetVersion(); }
    // Message calls hand back the engine's message pointer as they got it; this layer keeps no
    // reference to it and releases nothing.
    ox_MESSAGE* AddMessageA(int a0, const char* a1) override { return real_->AddMessageA(a0, a1); }
    ox_MESSAGE* AddMessage(int a0, const char16_t* a1) override { return real_->AddMessage(a0, a1); }
    void* CreateExtension(const char* a0) override { return real_->CreateExtension(a0); }
    int Assert(const char* a0, int a1, const char* a2) override { return real_->Assert(a0, a1, a2); }
    // Buffer-filling calls pass the caller's buffer and its length (a2, a3) together and
    // untouched, so the buffer must meet whatever size the engine's call requires. The returned
    // count is the engine's.
    int GetOptionStringA(const GUID* a0, const char* a1, char* a2, int a3) override { return real_->GetOptionStringA(a0, a1, a2, a3); }
    int GetOptionString(const GUID* a0, const char* a1, char16_t* a2, int a3) override { return real_->GetOptionString(a0, a1, a2, a3); }
    void DeleteOption(const GUID* a0, const char* a1) override { real_->DeleteOption(a0, a1); }
    int GetOptionSize(const GUID* a0, const char* a1) override { return real_->GetOptionSize(a0, a1); }
    // Returns intptr_t as the base declares, so the engine's value comes back at full width with
    // nothing narrowing it on the way.
    intptr_t ReportProgress(float a0) override { return real_->ReportProgress(a0); }
    int GetDlgItemFloat(HWND a0, int a1, float* a2, float a3, float a4, int a5) override { return real_->GetDlgItemFloat(a0, a1, a2, a3, a4, a5); }
    int RegisterExtension(HMODULE a0, const char* a1, int a2, const char16_t* a3) override { return real_->RegisterExtension(a0, a1, a2, a3); }
    int* GetGlobalRecord() override { return real_->GetGlobalRecord(); }
    // Stub and Reserved entries go on like the rest, their intptr_t arguments in the order given,
    // so a pointer or an integer placed in one reaches real_ at the same width.
    int Stub38(char16_t* a0, intptr_t a1) override { return real_->Stub38(a0, a1); }
    int GetFolder(int a0, char16_t* a1, int a2) override { return real_->GetFolder(a0, a1, a2); }
    int GetDirectory(const char16_t* a0, char16_t* a1) override { return real_->GetDirectory(a0, a1); }
    // Void calls act only through their arguments: the path buffer is handed on, and any change to
    // it is made by real_, not here.
    void AppendBackslash(char16_t* a0) override { real_->AppendBackslash(a0); }
    ox_PLUGIN* GetPlugin(HMODULE a0) override { return real_->GetPlugin(a0); }
    const char16_t* GetPluginString(ox_PLUGIN* a0, int a1) override { return real_->GetPluginString(a0, a1); }
    void TranslateDialog(ox_PLUGIN* a0, HWND a1) override { real_->TranslateDialog(a0, a1); }
    // The function pointer is passed as it stands; what adding or removing it means is left
    // entirely to real_.
    int AddPluginFunc(OxDLLFuncType a0) override { return real_->AddPluginFunc(a0); }
    int RemovePluginFunc(OxDLLFuncType a0) override { return real_->RemovePluginFunc(a0); }
    int StringToGUID(GUID* a0, const char* a1) override { return real_->StringToGUID(a0, a1); }
    int SetWindowText(HWND a0, const char16_t* a1) override { return real_->SetWindowText(a0, a1); }
    int GetWindowText(HWND a0, char16_t* a1, int a2) override { return real_->GetWindowText(a0, a1, a2); }
    int GetDlgItemText(HWND a0, int a1, char16_t* a2, int a3) override { return real_->GetDlgItemText(a0, a1, a2, a3); }
    int SetDlgItemText(HWND a0, int a1, const char16_t* a2) override { return real_->SetDlgItemText(a0, a1, a2); }
    // The combo helpers return real_'s intptr_t as it is, so a negative or large answer keeps its
    // value through this layer.
    intptr_t ComboAddString(HWND a0, const char16_t* a1) override { return real_->ComboAddString(a0, a1); }
    intptr_t ComboGetLBText(HWND a0, int a1, char16_t* a2) override { return real_->ComboGetLBText(a0, a1, a2); }
    intptr_t ComboGetCount(HWND a0) override { return real_->ComboGetCount(a0); }
    intptr_t ComboGetCurSel(HWND a0) override { return real_->ComboGetCurSel(a0); }
    intptr_t ComboSetCurSel(HWND a0, int a1) override { return real_->ComboSetCurSel(a0, a1); }
    intptr_t ComboFindString(HWND a0, int a1, const char16_t* a2) override { return real_->ComboFindString(a0, a1, a2); }
    intptr_t ComboFindStringExact(HWND a0, int a1, const char16_t* a2) override { return real_->ComboFindStringExact(a0, a1, a2); }
    int SetPluginCommands(HMODULE a0, const int32_t* a1) override { return real_->SetPluginCommands(a0, a1); }
    int ShowEngineDialog(HWND a0, int a1) override { return real_->ShowEngineDialog(a0, a1); }
    // String calls take the ox_STRING by pointer: the const overloads only let real_ read through
    // it, the others let real_ change it. No string is copied here.
    int StringLength(const ox_STRING* a0) override { return real_->StringLength(a0); }
    void StringSetA(ox_STRING* a0, const char* a1) override { real_->StringSetA(a0, a1); }
    void StringSet(ox_STRING* a0, const char16_t* a1) override { real_->StringSet(a0, a1); }
    int StringGetA(const ox_STRING* a0, char* a1, int a2) override { return real_->StringGetA(a0, a1, a2); }
    int StringGet(const ox_STRING* a0, char16_t* a1, int a2) override { return real_->StringGet(a0, a1, a2); }
    void StringAppendA(ox_STRING* a0, const char* a1) override { real_->StringAppendA(a0, a1); }
    void StringAppend(ox_STRING* a0, const char16_t* a1) override { real_->StringAppend(a0, a1); }
    // Returns whatever pointer real_ returns; whether that is the caller's buffer a1 is decided by
    // real_, not by this layer.
    char* GUIDToString(const GUID* a0, char* a1) override { return real_->GUIDToString(a0, a1); }
    int Stub156(char* a0, intptr_t a1) override { return real_->Stub156(a0, a1); }
    const char16_t* FindExtension(const char* a0, int* a1) override { return real_->FindExtension(a0, a1); }
    int GetFolderA(int a0, char* a1, int a2) override { return real_->GetFolderA(a0, a1, a2); }
    void AppendBackslashA(char* a0) override { real_->AppendBackslashA(a0); }
    // Any effect of SetState lies with real_, since this class holds no state but real_; a
    // subclass that wants to see the values passed must record them itself.
    int GetState() override { return real_->GetState(); }
    int SetState(int a0) override { return real_->SetState(a0); }
    int GetEngineVersion(char* a0) override { return real_->GetEngineVersion(a0); }
    int GetDirectoryA(const char* a0, char* a1) override { return real_->GetDirectoryA(a0, a1); }
    int SetOptionBinary(const GUID* a0, const char* a1, const void* a2, int a3) override { return real_->SetOptionBinary(a0, a1, a2, a3); }
    int GetOptionBinary(const GUID* a0, const char* a1, void* a2, int a3) override { return real_->GetOptionBinary(a0, a1, a2, a3); }
    int GetParameterName(int a0, char16_t* a1, int a2) override { return real_->GetParameterName(a0, a1, a2); }
    int GetParameterNameA(int a0, char* a1, int a2) override { return real_->GetParameterNameA(a0, a1, a2); }
    // The output buffer a0 is written, if at all, by real_; its length is not checked here.
    int GetHostID(uint8_t* a0) override { return real_->GetHostID(a0); }
    int IsMainThread() override { return real_->IsMainThread(); }
    // Unlike the others, this forwarder names its parameters, but it behaves the same way, passing
    // stream and ask on in order.
    int SaveTargetWritten(ox_IOSTREAM* stream, int ask) override { return real_->SaveTargetWritten(stream, ask); }
    HWND GetMainWindow(int a0) override { return real_->GetMainWindow(a0); }
    // C++ cannot pass a variadic call's arguments on to another variadic function, so neither this
    // nor MessageF reaches real_. Both drop the format and its arguments and return a null pointer
    // ({} for a pointer type). Callers going through this layer must expect null, and nothing
    // these two calls format is ever seen by real_.
    ox_MESSAGE* AddSubMessageF(int, ox_MESSAGE*, const char16_t*, ...) override { return {}; }
    ox_MESSAGE* MessageF(const char16_t*, ...) override { return {}; }
    // Option writes keep the same argument order as the reads. A subclass that overrides them to
    // record the name can still call real_, so the value reaches the engine as well.
    int SetOptionInt(const GUID* a0, const char* a1, int a2) override { return real_->SetOptionInt(a0, a1, a2); }
    int SetOptionFloat(const GUID* a0, const char* a1, float a2) override { return real_->SetOptionFloat(a0, a1, a2); }
    int ShowHelp(const char* a0, int a1) override { return real_->ShowHelp(a0, a1); }
    int SetOptionStringA(const GUID* a0, const char* a1, const char* a2) override { return real_->SetOptionStringA(a0, a1, a2); }
    int SetOptionString(const GUID* a0, const char* a1, const char16_t* a2) override { return real_->SetOptionString(a0, a1, a2); }
    int DeleteOptionKey(const GUID* a0, const char* a1) override { return real_->DeleteOptionKey(a0, a1); }
    // The folder buffer a1 is filled by real_, if at all. Counting or replacing this call is left
    // to a subclass.
    int BrowseForFolder(HWND a0, char16_t* a1, const char16_t* a2) override { return real_->BrowseForFolder(a0, a1, a2); }

    // Creating and registering calls return the engine's object as they receive it. This layer
    // neither owns, tracks nor releases it, so the caller must handle its lifetime as the engine's
    // rules ask.
    ox_FILETYPE* RegisterTYPE(const ox_FILETYPE* a0) override { return real_->RegisterTYPE(a0); }
    // All seven arguments go through in order: the vertex array, the counts and the index arrays
    // reach real_ unchanged, and the returned int array is the engine's.
    int* TriangulatePolygon(const ox_VECTOR* a0, int a1, const int* a2, const int* a3, int a4, int a5, int* a6) override { return real_->TriangulatePolygon(a0, a1, a2, a3, a4, a5, a6); }
    ox_ALLOCATOR* CreateAllocator(int a0) override { return real_->CreateAllocator(a0); }
    ox_ARRAY2D* CreateARRAY2D() override { return real_->CreateARRAY2D(); }
    ox_POINTSET* CreatePointSet() override { return real_->CreatePointSet(); }
    // Returns real_'s stream pointer, including whatever real_ gives on failure, with no check
    // here. The int a2 is passed on without being interpreted.
    ox_IOSTREAM* OpenStream(HMODULE a0, const char16_t* a1, int a2) override { return real_->OpenStream(a0, a1, a2); }
    ox_PARAM* CreatePARAM() override { return real_->CreatePARAM(); }
    // The output floats a3 to a5 are written by real_ alone; this layer neither reads nor clears
    // them before the call.
    int GetPlaneNormal(const ox_VECTOR* a0, const ox_VECTOR* a1, const ox_VECTOR* a2, float* a3, float* a4, float* a5) override { return real_->GetPlaneNormal(a0, a1, a2, a3, a4, a5); }
    void GetPlaneEquation(const ox_VECTOR* a0, const ox_VECTOR* a1, const ox_VECTOR* a2, float* a3, float* a4, float* a5, float* a6) override { real_->GetPlaneEquation(a0, a1, a2, a3, a4, a5, a6); }
    int Stub15(int a0) override { return real_->Stub15(a0); }
    void Stub28(intptr_t a0, intptr_t a1) override { real_->Stub28(a0, a1); }
    void Stub29(intptr_t a0, intptr_t a1) override { real_->Stub29(a0, a1); }
    int* TriangulatePolygons(const ox_VECTOR* a0, const int* a1, int a2, int* a3) override { return real_->TriangulatePolygons(a0, a1, a2, a3); }
    int FindFileNear(const char16_t* a0, const char16_t* a1, char16_t* a2) override { return real_->FindFileNear(a0, a1, a2); }
    int Stub32(intptr_t a0, intptr_t a1, intptr_t a2) override { return real_->Stub32(a0, a1, a2); }
    int Reserved35(intptr_t a0) override { return real_->Reserved35(a0); }
    ox_LIST* CreateList() override { return real_->CreateList(); }
    int Stub39() override { return real_->Stub39(); }
    int Stub40() override { return real_->Stub40(); }
    TPicture* CreatePicture() override { return real_->CreatePicture(); }
    int FileDialog(int a0, const char16_t* a1, char16_t* a2, int a3) override { return real_->FileDialog(a0, a1, a2, a3); }
    int Stub44(intptr_t a0, intptr_t a1, intptr_t a2) override { return real_->Stub44(a0, a1, a2); }
    void GetTypeByExtension(GUID* a0, const char16_t* a1) override { real_->GetTypeByExtension(a0, a1); }
    // The matrix helpers take each matrix by pointer and leave all arithmetic to real_. A
    // non-const target is changed in place by the engine, and const sources are only read.
    void MatrixFromPoints(ox_MATRIX* a0, const ox_VECTOR* a1, const ox_VECTOR* a2, const ox_VECTOR* a3) override { real_->MatrixFromPoints(a0, a1, a2, a3); }
    int MatrixFromDirection(ox_MATRIX* a0, const ox_VECTOR* a1, float a2) override { return real_->MatrixFromDirection(a0, a1, a2); }
    void MatrixIdentity(ox_MATRIX* a0) override { real_->MatrixIdentity(a0); }
    void MatrixFromFloats(ox_MATRIX* a0, const float* a1, int a2) override { real_->MatrixFromFloats(a0, a1, a2); }
    void MatrixFromDoubles(ox_MATRIX* a0, const double* a1, int a2) override { real_->MatrixFromDoubles(a0, a1, a2); }
    void MatrixMultiply(const ox_MATRIX* a0, const ox_MATRIX* a1, ox_MATRIX* a2) override { real_->MatrixMultiply(a0, a1, a2); }
    void TransformPoints(const ox_MATRIX* a0, const ox_VECTOR* a1, ox_VECTOR* a2, int a3) override { real_->TransformPoints(a0, a1, a2, a3); }
    void TransformVectors(const ox_MATRIX* a0, const ox_VECTOR* a1, ox_VECTOR* a2, int a3) override { real_->TransformVectors(a0, a1, a2, a3); }
    void MatrixInvert(ox_MATRIX* a0) override { real_->MatrixInvert(a0); }
    void MatrixSetTranslation(ox_MATRIX* a0, const ox_VECTOR* a1) override { real_->MatrixSetTranslation(a0, a1); }
    void MatrixTranslate(ox_MATRIX* a0, const ox_VECTOR* a1) override { real_->MatrixTranslate(a0, a1); }
    void MatrixScale(ox_MATRIX* a0, const ox_VECTOR* a1) override { real_->MatrixScale(a0, a1); }
    void MatrixRotateXYZ(ox_MATRIX* a0, const float* a1) override { real_->MatrixRotateXYZ(a0, a1); }
    void MatrixRotateAround(ox_MATRIX* a0, const float* a1) override { real_->MatrixRotateAround(a0, a1); }
    void MatrixRotateAxisAngle(ox_MATRIX* a0, const float* a1) override { real_->MatrixRotateAxisAngle(a0, a1); }
    void MatrixFromQuaternion(ox_MATRIX* a0, const float* a1) override { real_->MatrixFromQuaternion(a0, a1); }
    int MatrixDecompose(const ox_MATRIX* a0, float* a1, float* a2, float* a3, float* a4, float* a5) override { return real_->MatrixDecompose(a0, a1, a2, a3, a4, a5); }
    int MatrixToAffineParts(const ox_MATRIX* a0, float* a1) override { return real_->MatrixToAffineParts(a0, a1); }
    int AffinePartsInverse(const float* a0, float* a1) override { return real_->AffinePartsInverse(a0, a1); }
    void MatrixPostMultiply(ox_MATRIX* a0, const ox_MATRIX* a1) override { real_->MatrixPostMultiply(a0, a1); }
    int MatrixIsIdentity(const ox_MATRIX* a0, double a1) override { return real_->MatrixIsIdentity(a0, a1); }
    int MatrixEquals(const ox_MATRIX* a0, const ox_MATRIX* a1, double a2) override { return real_->MatrixEquals(a0, a1, a2); }
    void MatrixRotationX(ox_MATRIX* a0, float a1) override { real_->MatrixRotationX(a0, a1); }
    void MatrixRotationY(ox_MATRIX* a0, float a1) override { real_->MatrixRotationY(a0, a1); }
    void MatrixRotationZ(ox_MATRIX* a0, float a1) override { real_->MatrixRotationZ(a0, a1); }
    void MatrixFromAxisAngle(ox_MATRIX* a0, const float* a1) override { real_->MatrixFromAxisAngle(a0, a1); }
    // Argument order is kept exactly, and that matters here: MultiplyInverse has its non-const
    // matrix second, while InverseMultiply has it third. Swapping any pair would send a different
    // request to real_.
    void MatrixMultiplyInverse(const ox_MATRIX* a0, ox_MATRIX* a1, const ox_MATRIX* a2) override { real_->MatrixMultiplyInverse(a0, a1, a2); }
    void MatrixInverseMultiply(const ox_MATRIX* a0, const ox_MATRIX* a1, ox_MATRIX* a2) override { real_->MatrixInverseMultiply(a0, a1, a2); }
    void Stub74(intptr_t a0, intptr_t a1, intptr_t a2) override { real_->Stub74(a0, a1, a2); }
    int MatrixGetRotation(const ox_MATRIX* a0, float* a1) override { return real_->MatrixGetRotation(a0, a1); }
    int MatrixToQuaternion(const ox_MATRIX* a0, float* a1) override { return real_->MatrixToQuaternion(a0, a1); }
    void MatrixToAxisAngle(const ox_MATRIX* a0, float* a1) override { real_->MatrixToAxisAngle(a0, a1); }
    void QuaternionInvert(float* a0) override { real_->QuaternionInvert(a0); }
    void QuaternionMultiply(float* a0, const float* a1, const float* a2) override { real_->QuaternionMultiply(a0, a1, a2); }
    void QuaternionToAxisAngle(float* a0, const float* a1) override { real_->QuaternionToAxisAngle(a0, a1); }
    void AxisAngleFromMatrix(float* a0, const ox_MATRIX* a1) override { real_->AxisAngleFromMatrix(a0, a1); }
    void AxisAngleFromEuler(float* a0, const float* a1) override { real_->AxisAngleFromEuler(a0, a1); }
    void QuaternionFromEuler(float* a0, const float* a1) override { real_->QuaternionFromEuler(a0, a1); }
    void QuaternionFromAxisAngle(float* a0, const float* a1) override { real_->QuaternionFromAxisAngle(a0, a1); }
    void QuaternionFromMatrix(float* a0, const ox_MATRIX* a1) override { real_->QuaternionFromMatrix(a0, a1); }
    // The float a3 and the int a4 go on as given; any range check on them belongs to real_.
    void QuaternionSlerp(float* a0, const float* a1, const float* a2, float a3, int a4) override { real_->QuaternionSlerp(a0, a1, a2, a3, a4); }
    // Vector helpers change or read the vector through its pointer, and Vec3Length returns real_'s
    // float unchanged.
    void Vec3Clamp(ox_VECTOR* a0, float a1, float a2) override { real_->Vec3Clamp(a0, a1, a2); }
    void Vec3Normalize(ox_VECTOR* a0) override { real_->Vec3Normalize(a0); }
    float Vec3Length(const ox_VECTOR* a0) override { return real_->Vec3Length(a0); }
    int MatrixGetScale(const ox_MATRIX* a0, float* a1) override { return real_->MatrixGetScale(a0, a1); }
    void Stub98(intptr_t a0, intptr_t a1) override { real_->Stub98(a0, a1); }
    int RegisterICON(HMODULE a0, const char16_t* a1, const GUID* a2) override { return real_->RegisterICON(a0, a1, a2); }
    void QuaternionNormalize(float* a0) override { real_->QuaternionNormalize(a0); }
    int ShowExportOptions(const GUID* a0) override { return real_->ShowExportOptions(a0); }
    int ShowImportOptions(const GUID* a0) override { return real_->ShowImportOptions(a0); }
    void MatrixNormalizeAxes(ox_MATRIX* a0) override { real_->MatrixNormalizeAxes(a0); }
    void Stub106(intptr_t a0) override { real_->Stub106(a0); }
    int MatrixClearTranslation(ox_MATRIX* a0) override { return real_->MatrixClearTranslation(a0); }
    void GetTypeOfFile(GUID* a0, const char16_t* a1) override { real_->GetTypeOfFile(a0, a1); }
    int GetTypeInfo(const GUID* a0, ox_FILETYPE* a1) override { return real_->GetTypeInfo(a0, a1); }
    int QuaternionToRotation(float* a0, const float* a1) override { return real_->QuaternionToRotation(a0, a1); }
    void MatrixSwapYZ(ox_MATRIX* a0) override { real_->MatrixSwapYZ(a0); }
    // Box calls take the box as a caller-owned float array, and real_ grows it; this layer sees
    // only the pointer.
    void BoxUnion(float* a0, const float* a1) override { real_->BoxUnion(a0, a1); }
    void BoxAddPoint(float* a0, const ox_VECTOR* a1) override { real_->BoxAddPoint(a0, a1); }
    void MatrixToEuler(const ox_MATRIX* a0, float* a1, int a2) override { real_->MatrixToEuler(a0, a1, a2); }
    void QuaternionToEuler(const float* a0, float* a1, int a2) override { real_->QuaternionToEuler(a0, a1, a2); }
    int QuaternionInverseRotation(float* a0) override { return real_->QuaternionInverseRotation(a0); }
    ox_PROPSHEET* CreatePropertySheet(HWND a0) override { return real_->CreatePropertySheet(a0); }
    int Stub131(intptr_t a0) override { return real_->Stub131(a0); }
    int Stub132(intptr_t a0, intptr_t a1, intptr_t a2) override { return real_->Stub132(a0, a1, a2); }
    int Stub133(intptr_t a0) override { return real_->Stub133(a0); }
    int Stub134(intptr_t a0) override { return real_->Stub134(a0); }
    int GetTypeByIndex(int a0, ox_FILETYPE* a1) override { return real_->GetTypeByIndex(a0, a1); }
    void* GetImageList(int a0) override { return real_->GetImageList(a0); }
    int Stub146(intptr_t a0, intptr_t a1) override { return real_->Stub146(a0, a1); }
    int Stub147(intptr_t a0) override { return real_->Stub147(a0); }
    int Stub148(intptr_t a0) override { return real_->Stub148(a0); }
    int Stub150(intptr_t a0, intptr_t a1) override { return real_->Stub150(a0, a1); }
    ox_IOSTREAM* OpenStreamA(HMODULE a0, const char* a1, int a2) override { return real_->OpenStreamA(a0, a1, a2); }
    ox_SCENE* LoadScene(const char16_t* a0, int a1) override { return real_->LoadScene(a0, a1); }
    // A null path, as the test fixture passes when it wants an empty scene, goes on to real_ as
    // null, because nothing here inspects it. The scene pointer comes back as real_ made it.
    ox_SCENE* LoadSceneA(const char* a0, int a1) override { return real_->LoadSceneA(a0, a1); }
    ox_LIST* ListExtensions(int a0) override { return real_->ListExtensions(a0); }
    int Stub159(intptr_t a0, intptr_t a1) override { return real_->Stub159(a0, a1); }
    int Stub160() override { return real_->Stub160(); }
    int Stub161() override { return real_->Stub161(); }
    int Stub162(intptr_t a0) override { return real_->Stub162(a0); }
    // All eight intptr_t words go on in their positions a0 to a7; none is dropped or reordered.
    int Stub163(intptr_t a0, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5, intptr_t a6, intptr_t a7) override { return real_->Stub163(a0, a1, a2, a3, a4, a5, a6, a7); }
    int Stub164() override { return real_->Stub164(); }
    int Stub165() override { return real_->Stub165(); }
    int Stub166(intptr_t a0) override { return real_->Stub166(a0); }
    int Stub167(intptr_t a0, intptr_t a1) override { return real_->Stub167(a0, a1); }
    int Stub168(intptr_t a0, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5, intptr_t a6, intptr_t a7) override { return real_->Stub168(a0, a1, a2, a3, a4, a5, a6, a7); }
    int Stub169(intptr_t a0) override { return real_->Stub169(a0); }
    void GetTypeByFileName(GUID* a0, const char16_t* a1) override { real_->GetTypeByFileName(a0, a1); }
    void MatrixTransposeCopy(ox_MATRIX* a0) override { real_->MatrixTransposeCopy(a0); }
    int Reserved176(intptr_t a0, intptr_t a1, intptr_t a2, intptr_t a3) override { return real_->Reserved176(a0, a1, a2, a3); }
    // The comparison function pointer is handed to real_, and the list comes back as real_ built
    // it.
    ox_LIST* CreateSortedList(OxListCompareFn a0) override { return real_->CreateSortedList(a0); }
    int Reserved180(intptr_t a0, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4) override { return real_->Reserved180(a0, a1, a2, a3, a4); }
    int Reserved181(intptr_t a0, intptr_t a1) override { return real_->Reserved181(a0, a1); }
    // The last override. a0 is the output array, written by real_, and the four vector pointers
    // are only passed along.
    void Barycentric(float* a0, const ox_VECTOR* a1, const ox_VECTOR* a2, const ox_VECTOR* a3, const ox_VECTOR* a4) override { real_->Barycentric(a0, a1, a2, a3, a4); }

protected:
    // Protected, so a subclass's override can record what it needs and then call the engine
    // through this same pointer. It is not owned, and in this class only the constructor sets it,
    // so it names one engine for the object's whole life unless a subclass assigns it.
    OX_API* real_;
};
