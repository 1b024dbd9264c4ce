// An engine interface for tests that answers options from a table the test fills, under one
// option key; every other operation answers as a failed call.
#pragma once

#include <cstring>
#include <map>
#include <string>

#include "ox_api.h"

namespace oxtest {

// The two option getters consult the table; every other override either returns a
// value-initialized result, 0 or null, or does nothing. Code under test therefore gets no strings,
// binaries, messages or plugin data back, and any setter it calls leaves the table unchanged.
class OptionApi final : public OX_API {
public:
    // The GUID is copied into key_, so the caller's GUID need not outlive this object.
    explicit OptionApi(const GUID& key) : key_(key) {}

    std::map<std::string, float> options;  // by name; ints are stored as their value

    // The cast truncates a stored value toward zero, so 2.9 reads as 2. With no matching key or
    // name, the caller's default comes back unchanged.
    int GetOptionInt(const GUID* key, const char* name, int def) override {
        const float* v = Find(key, name);
        return v ? static_cast<int>(*v) : def;
    }
    // Returns the stored float exactly as the test set it, or def when Find finds nothing.
    float GetOptionFloat(const GUID* key, const char* name, float def) override {
        const float* v = Find(key, name);
        return v ? *v : def;
    }

    // Each stub from here on returns {}, which is 0 for numbers and null for pointers, so every
    // getter among them looks like an absent value.
    int GetVersion() override { return {}; }
    ox_MESSAGE* AddMessageA(int, const char*) override { return {}; }
    ox_MESSAGE* AddMessage(int, const char16_t*) override { return {}; }
    void* CreateExtension(const char*) override { return {}; }
    int Assert(const char*, int, const char*) override { return {}; }
    int SetOptionInt(const GUID*, const char*, int) override { return {}; }
    int GetOptionStringA(const GUID*, const char*, char*, int) override { return {}; }
    int SetOptionStringA(const GUID*, const char*, const char*) override { return {}; }
    int SetOptionFloat(const GUID*, const char*, float) override { return {}; }
    int GetOptionString(const GUID*, const char*, char16_t*, int) override { return {}; }
    int SetOptionString(const GUID*, const char*, const char16_t*) override { return {}; }
    void DeleteOption(const GUID*, const char*) override {}
    int GetOptionSize(const GUID*, const char*) override { return {}; }
    intptr_t ReportProgress(float) override { return {}; }
    int GetDlgItemFloat(HWND, int, float*, float, float, int) override { return {}; }
    int RegisterExtension(HMODULE, const char*, int, const char16_t*) override { return {}; }
    int* GetGlobalRecord() override { return {}; }
    int Stub38(char16_t*, intptr_t) override { return {}; }
    int GetFolder(int, char16_t*, int) override { return {}; }
    int GetDirectory(const char16_t*, char16_t*) override { return {}; }
    void AppendBackslash(char16_t*) override {}
    ox_PLUGIN* GetPlugin(HMODULE) override { return {}; }
    const char16_t* GetPluginString(ox_PLUGIN*, int) override { return {}; }
    void TranslateDialog(ox_PLUGIN*, HWND) override {}
    int AddPluginFunc(OxDLLFuncType) override { return {}; }
    int RemovePluginFunc(OxDLLFuncType) override { return {}; }
    int StringToGUID(GUID*, const char*) override { return {}; }
    int SetWindowText(HWND, const char16_t*) override { return {}; }
    int GetWindowText(HWND, char16_t*, int) override { return {}; }
    int GetDlgItemText(HWND, int, char16_t*, int) override { return {}; }
    int SetDlgItemText(HWND, int, const char16_t*) override { return {}; }
    intptr_t ComboAddString(HWND, const char16_t*) override { return {}; }
    intptr_t ComboGetLBText(HWND, int, char16_t*) override { return {}; }
    intptr_t ComboGetCount(HWND) override { return {}; }
    intptr_t ComboGetCurSel(HWND) override { return {}; }
    intptr_t ComboSetCurSel(HWND, int) override { return {}; }
    intptr_t ComboFindString(HWND, int, const char16_t*) override { return {}; }
    intptr_t ComboFindStringExact(HWND, int, const char16_t*) override { return {}; }
    int SetPluginCommands(HMODULE, const int32_t*) override { return {}; }
    int ShowEngineDialog(HWND, int) override { return {}; }
    int StringLength(const ox_STRING*) override { return {}; }
    void StringSetA(ox_STRING*, const char*) override {}
    void StringSet(ox_STRING*, const char16_t*) override {}
    int StringGetA(const ox_STRING*, char*, int) override { return {}; }
    int StringGet(const ox_STRING*, char16_t*, int) override { return {}; }
    void StringAppendA(ox_STRING*, const char*) override {}
    void StringAppend(ox_STRING*, const char16_t*) override {}
    char* GUIDToString(const GUID*, char*) override { return {}; }
    int DeleteOptionKey(const GUID*, const char*) override { return {}; }
    ox_MESSAGE* AddSubMessageF(int, ox_MESSAGE*, const char16_t*, ...) override { return {}; }
    ox_MESSAGE* MessageF(const char16_t*, ...) override { return {}; }
    int Stub156(char*, intptr_t) override { return {}; }
    const char16_t* FindExtension(const char*, int*) override { return {}; }
    int GetFolderA(int, char*, int) override { return {}; }
    void AppendBackslashA(char*) override {}
    int GetState() override { return {}; }
    int SetState(int) override { return {}; }
    int GetEngineVersion(char*) override { return {}; }
    int GetDirectoryA(const char*, char*) override { return {}; }
    int SetOptionBinary(const GUID*, const char*, const void*, int) override { return {}; }
    int GetOptionBinary(const GUID*, const char*, void*, int) override { return {}; }
    int GetParameterName(int, char16_t*, int) override { return {}; }
    int GetParameterNameA(int, char*, int) override { return {}; }
    int GetHostID(uint8_t*) override { return {}; }
    int IsMainThread() override { return {}; }

private:
    // Compares the whole GUID byte for byte with the key given at construction. A null key, a null
    // name or a different key finds nothing and never touches the table.
    const float* Find(const GUID* key, const char* name) const {
        if (!key || !name || std::memcmp(key, &key_, sizeof key_) != 0)
            return nullptr;
        // The returned pointer points into the map entry, and std::map keeps it valid until that
        // entry is erased, even while other names are added.
        auto it = options.find(name);
        return it == options.end() ? nullptr : &it->second;
    }
    // Set once in the constructor; it is the only key whose options are answered.
    GUID key_;
};

}  // namespace oxtest
