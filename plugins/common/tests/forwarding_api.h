// For the format plug-ins' tests: the engine's interface passing every call on to the engine, for
// a test to override the calls it records.
#pragma once

#include <cstdint>

#include "ox_api.h"

class ForwardingApi : public OX_API {
public:
    explicit ForwardingApi(OX_API* real) : real_(real) {}

    int GetOptionInt(const GUID* a0, const char* a1, int a2) override { return real_->GetOptionInt(a0, a1, a2); }
    float GetOptionFloat(const GUID* a0, const char* a1, float a2) override { return real_->GetOptionFloat(a0, a1, a2); }
    int GetVersion() override { return real_->GetVersion(); }
    ox_MESSAGE* AddMessageA(int a0, const char* a1) override { return real_->AddMessageA(a0, a1); }
    ox_MESSAGE* AddMessage(int a0, const char16_t* a1) override { return real_->AddMessage(a0, a1); }
    void* CreateExtension(const char* a0) override { return real_->CreateExtension(a0); }
    int Assert(const char* a0, int a1, const char* a2) override { return real_->Assert(a0, a1, a2); }
    int GetOptionStringA(const GUID* a0, const char* a1, char* a2, int a3) override { return real_->GetOptionStringA(a0, a1, a2, a3); }
    int GetOptionString(const GUID* a0, const char* a1, char16_t* a2, int a3) override { return real_->GetOptionString(a0, a1, a2, a3); }
    void DeleteOption(const GUID* a0, const char* a1) override { real_->DeleteOption(a0, a1); }
    int GetOptionSize(const GUID* a0, const char* a1) override { return real_->GetOptionSize(a0, a1); }
    intptr_t ReportProgress(float a0) override { return real_->ReportProgress(a0); }
    int GetDlgItemFloat(HWND a0, int a1, float* a2, float a3, float a4, int a5) override { return real_->GetDlgItemFloat(a0, a1, a2, a3, a4, a5); }
    int RegisterExtension(HMODULE a0, const char* a1, int a2, const char16_t* a3) override { return real_->RegisterExtension(a0, a1, a2, a3); }
    int* GetGlobalRecord() override { return real_->GetGlobalRecord(); }
    int Stub38(char16_t* a0, intptr_t a1) override { return real_->Stub38(a0, a1); }
    int GetFolder(int a0, char16_t* a1, int a2) override { return real_->GetFolder(a0, a1, a2); }
    int GetDirectory(const char16_t* a0, char16_t* a1) override { return real_->GetDirectory(a0, a1); }
    void AppendBackslash(char16_t* a0) override { real_->AppendBackslash(a0); }
    ox_PLUGIN* GetPlugin(HMODULE a0) override { return real_->GetPlugin(a0); }
    const char16_t* GetPluginString(ox_PLUGIN* a0, int a1) override { return real_->GetPluginString(a0, a1); }
    void TranslateDialog(ox_PLUGIN* a0, HWND a1) override { real_->TranslateDialog(a0, a1); }
    int AddPluginFunc(OxDLLFuncType a0) override { return real_->AddPluginFunc(a0); }
    int RemovePluginFunc(OxDLLFuncType a0) override { return real_->RemovePluginFunc(a0); }
    int StringToGUID(GUID* a0, const char* a1) override { return real_->StringToGUID(a0, a1); }
    int SetWindowText(HWND a0, const char16_t* a1) override { return real_->SetWindowText(a0, a1); }
    int GetWindowText(HWND a0, char16_t* a1, int a2) override { return real_->GetWindowText(a0, a1, a2); }
    int GetDlgItemText(HWND a0, int a1, char16_t* a2, int a3) override { return real_->GetDlgItemText(a0, a1, a2, a3); }
    int SetDlgItemText(HWND a0, int a1, const char16_t* a2) override { return real_->SetDlgItemText(a0, a1, a2); }
    intptr_t ComboAddString(HWND a0, const char16_t* a1) override { return real_->ComboAddString(a0, a1); }
    intptr_t ComboGetLBText(HWND a0, int a1, char16_t* a2) override { return real_->ComboGetLBText(a0, a1, a2); }
    intptr_t ComboGetCount(HWND a0) override { return real_->ComboGetCount(a0); }
    intptr_t ComboGetCurSel(HWND a0) override { return real_->ComboGetCurSel(a0); }
    intptr_t ComboSetCurSel(HWND a0, int a1) override { return real_->ComboSetCurSel(a0, a1); }
    intptr_t ComboFindString(HWND a0, int a1, const char16_t* a2) override { return real_->ComboFindString(a0, a1, a2); }
    intptr_t ComboFindStringExact(HWND a0, int a1, const char16_t* a2) override { return real_->ComboFindStringExact(a0, a1, a2); }
    int SetPluginCommands(HMODULE a0, const int32_t* a1) override { return real_->SetPluginCommands(a0, a1); }
    int ShowEngineDialog(HWND a0, int a1) override { return real_->ShowEngineDialog(a0, a1); }
    int StringLength(const ox_STRING* a0) override { return real_->StringLength(a0); }
    void StringSetA(ox_STRING* a0, const char* a1) override { real_->StringSetA(a0, a1); }
    void StringSet(ox_STRING* a0, const char16_t* a1) override { real_->StringSet(a0, a1); }
    int StringGetA(const ox_STRING* a0, char* a1, int a2) override { return real_->StringGetA(a0, a1, a2); }
    int StringGet(const ox_STRING* a0, char16_t* a1, int a2) override { return real_->StringGet(a0, a1, a2); }
    void StringAppendA(ox_STRING* a0, const char* a1) override { real_->StringAppendA(a0, a1); }
    void StringAppend(ox_STRING* a0, const char16_t* a1) override { real_->StringAppend(a0, a1); }
    char* GUIDToString(const GUID* a0, char* a1) override { return real_->GUIDToString(a0, a1); }
    int Stub156(char* a0, intptr_t a1) override { return real_->Stub156(a0, a1); }
    const char16_t* FindExtension(const char* a0, int* a1) override { return real_->FindExtension(a0, a1); }
    int GetFolderA(int a0, char* a1, int a2) override { return real_->GetFolderA(a0, a1, a2); }
    void AppendBackslashA(char* a0) override { real_->AppendBackslashA(a0); }
    int GetState() override { return real_->GetState(); }
    int SetState(int a0) override { return real_->SetState(a0); }
    int GetEngineVersion(char* a0) override { return real_->GetEngineVersion(a0); }
    int GetDirectoryA(const char* a0, char* a1) override { return real_->GetDirectoryA(a0, a1); }
    int SetOptionBinary(const GUID* a0, const char* a1, const void* a2, int a3) override { return real_->SetOptionBinary(a0, a1, a2, a3); }
    int GetOptionBinary(const GUID* a0, const char* a1, void* a2, int a3) override { return real_->GetOptionBinary(a0, a1, a2, a3); }
    int GetParameterName(int a0, char16_t* a1, int a2) override { return real_->GetParameterName(a0, a1, a2); }
    int GetParameterNameA(int a0, char* a1, int a2) override { return real_->GetParameterNameA(a0, a1, a2); }
    int GetHostID(uint8_t* a0) override { return real_->GetHostID(a0); }
    int IsMainThread() override { return real_->IsMainThread(); }
    int SaveTargetWritten(ox_IOSTREAM* stream, int ask) override { return real_->SaveTargetWritten(stream, ask); }
    HWND GetMainWindow(int a0) override { return real_->GetMainWindow(a0); }
    ox_MESSAGE* AddSubMessageF(int, ox_MESSAGE*, const char16_t*, ...) override { return {}; }
    ox_MESSAGE* MessageF(const char16_t*, ...) override { return {}; }
    int SetOptionInt(const GUID* a0, const char* a1, int a2) override { return real_->SetOptionInt(a0, a1, a2); }
    int SetOptionFloat(const GUID* a0, const char* a1, float a2) override { return real_->SetOptionFloat(a0, a1, a2); }
    int ShowHelp(const char* a0, int a1) override { return real_->ShowHelp(a0, a1); }
    int SetOptionStringA(const GUID* a0, const char* a1, const char* a2) override { return real_->SetOptionStringA(a0, a1, a2); }
    int SetOptionString(const GUID* a0, const char* a1, const char16_t* a2) override { return real_->SetOptionString(a0, a1, a2); }
    int DeleteOptionKey(const GUID* a0, const char* a1) override { return real_->DeleteOptionKey(a0, a1); }
    int BrowseForFolder(HWND a0, char16_t* a1, const char16_t* a2) override { return real_->BrowseForFolder(a0, a1, a2); }

protected:
    OX_API* real_;
};
