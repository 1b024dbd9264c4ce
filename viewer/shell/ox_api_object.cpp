/*
 * Implements the table of engine services that plug-ins call through the OX_API interface, as one
 * TOxApi object built on demand. Most methods check their pointer arguments and forward to engine
 * functions for options, messages, file types, dialogs, strings, streams and geometry maths. Every
 * option method maps a GUID key and a backslashed name through PlaceOf into a settings section
 * under "Plugins\<GUID>". The state shared here is the single object g_object, the load status int
 * that GetGlobalRecord and OxLoadStatusWord both expose, and the picture factory hook. The Step
 * functions set the lifecycle order: create the table and install hooks, load plug-ins, broadcast
 * start-up done, then clear hooks, unload plug-ins and free the table.
 */
#include "ox_api_object.h"

#include <atomic>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "ox_api_maths.h"
#include "ox_dialogs.h"
#include "ox_engine.h"
#include "ox_filedialog.h"
#include "ox_filetypes.h"
#include "ox_format.h"
#include "ox_icons.h"
#include "ox_lng.h"
#include "ox_load.h"
#include "ox_message.h"
#include "ox_nodesheet.h"
#include "ox_options.h"
#include "ox_plugin_objects.h"
#include "ox_pluginmgr.h"
#include "ox_plugins.h"
#include "ox_scenelink.h"
#include "ox_settings.h"
#include "ox_stream.h"
#include "ox_shell.h"
#include "ox_sheet.h"
#include "ox_text.h"
#include "ox_win32.h"

namespace {

// GetEngineVersion copies this whole, terminator included, so callers need at least sizeof
// kEngineVersion bytes (13 for this text).
constexpr char kEngineVersion[] = "2.01.00.1282";
// Size in char16_t units of the stack buffers that AddSubMessageF and MessageF format into;
// OxVFormatW is given this size.
constexpr size_t kMessageChars = 1024;

// Where an option lives: "Plugins\<GUID>" plus the part of the name up to its last backslash.
struct OptionPlace {
    // Settings section. It is empty when there is no key and the name has no backslash.
    std::string section;
    // The value name: the text after the last backslash, or the whole name when there is none.
    std::string value;
};

// Example: with a key and name "View\Grid" the section is "Plugins\{…}\View" and the value "Grid";
// with no key, "A\B\C" gives section "A\B" and value "C"; a null name gives an empty value.
OptionPlace PlaceOf(const GUID* key, const char* name) {
    OptionPlace place;
    if (key) {
        char text[kOxGuidTextChars + 1];
        // The buffer holds kOxGuidTextChars + 1 chars; OxGuidToString fills it and returns it, so
        // it can be concatenated directly.
        place.section = std::string("Plugins\\") + OxGuidToString(*key, text);
    }
    std::string n = name ? name : "";
    size_t slash = n.find_last_of('\\');
    if (slash != std::string::npos) {
        std::string prefix = n.substr(0, slash);
        // The joining '\' is added only when the key already made a section, so a keyless section
        // never starts with a separator.
        place.section += place.section.empty() ? prefix : "\\" + prefix;
        n = n.substr(slash + 1);
    }
    place.value = n;
    return place;
}

// The path up to its last separator, without it; empty when there is none.
template <typename C>
std::basic_string<C> DirectoryOf(const C* path) {
    // A null path counts as empty and yields an empty directory.
    std::basic_string<C> p = path ? path : std::basic_string<C>();
    // Both '/' and '\' count, whichever comes last; "C:\m/a.png" gives "C:\m".
    size_t at = p.find_last_of(std::basic_string<C>{C('/'), C('\\')});
    return at == std::basic_string<C>::npos ? std::basic_string<C>() : p.substr(0, at);
}

// Appends '\' in a buffer the caller made for a path of kOxPathChars units; a path that would not
// fit stays as it is.
template <typename C>
void AppendSeparator(C* path) {
    if (!path)
        return;
    size_t n = 0;
    // The scan stops at kOxPathChars, so a buffer with no terminator is not read past its size; n
    // then equals kOxPathChars and the check below leaves the buffer alone.
    while (n < kOxPathChars && path[n])
        ++n;
    // n + 2 counts the new '\' and its terminator, so n units of text need n + 2 ≤ kOxPathChars.
    // An empty path, or one already ending in either separator, is left as it is.
    if (n == 0 || n + 2 > kOxPathChars || path[n - 1] == C('\\') || path[n - 1] == C('/'))
        return;
    path[n] = C('\\');
    path[n + 1] = 0;
}

// Maps the light ids 400–405 and the camera ids 500–501 to fixed English names; any other id gives
// "Unknown", so callers always get text to copy.
const char16_t* ParameterName(int id) {
    switch (id) {
    case 400: return u"Light color";
    case 401: return u"Scale factor";
    case 402: return u"Inner radius";
    case 403: return u"Outer radius";
    case 404: return u"Outer angle";
    case 405: return u"Inner angle";
    case 500: return u"Roll";
    case 501: return u"FOV";
    default: return u"Unknown";
    }
}

// Plug-ins reach this int through GetGlobalRecord and engine code through OxLoadStatusWord; both
// refer to the same storage.
int g_loadStatus = 0;
// Set by OxSetCreatePictureHook; while it is null, CreatePicture returns null.
OxCreatePictureFn g_createPicture = nullptr;  // the engine-wide load status word; worker threads use atomic_ref on it

// The only implementation of the plug-in table; OxCreateApiObject makes a single instance and
// registers it. Its only data member is state_, so the methods otherwise work on their arguments
// or on engine globals.
class TOxApi final : public OX_API {
public:
    ~TOxApi() override = default;

    // The table's version, not the plug-ins' range: plug-ins ask it before calling newer slots.
    int GetVersion() override { return kOxApiTableVersion; }
    ox_MESSAGE* AddMessageA(int kind, const char* text) override { return OxLogMessageA(kind, text); }
    ox_MESSAGE* AddMessage(int kind, const char16_t* text) override { return OxLogMessageW(kind, text); }
    void* CreateExtension(const char* name) override { return OxCreateNamedObject(name); }
    int Assert(const char* file, int line, const char* text) override {
        char buffer[1024];
        int n = std::snprintf(buffer, sizeof buffer, "ASSERT in File:%s [%d]", file ? file : "", line);
        if (text && n > 0 && static_cast<size_t>(n) < sizeof buffer)
            std::snprintf(buffer + n, sizeof buffer - static_cast<size_t>(n), " %s", text);
        OxLogMessageA(kOxMessageFatal, buffer);
        return 0;
    }

    // Like every option method here, it resolves key and name through PlaceOf, so all accessors
    // given the same key and name reach the same settings value.
    int GetOptionInt(const GUID* key, const char* name, int def) override {
        OptionPlace p = PlaceOf(key, name);
        return SettingsReadInt(p.section.c_str(), p.value.c_str(), def);
    }
    int SetOptionInt(const GUID* key, const char* name, int value) override {
        OptionPlace p = PlaceOf(key, name);
        return SettingsWriteInt(p.section.c_str(), p.value.c_str(), value);
    }
    int GetOptionStringA(const GUID* key, const char* name, char* buffer, int size) override {
        // A null buffer or a size of zero or less returns 0 without reading the settings.
        if (!buffer || size <= 0)
            return 0;
        OptionPlace p = PlaceOf(key, name);
        return SettingsReadString(p.section.c_str(), p.value.c_str(), buffer, static_cast<DWORD>(size));
    }
    int SetOptionStringA(const GUID* key, const char* name, const char* text) override {
        OptionPlace p = PlaceOf(key, name);
        // A null text is stored as an empty string rather than being skipped.
        return SettingsWriteString(p.section.c_str(), p.value.c_str(), text ? text : "");
    }
    float GetOptionFloat(const GUID* key, const char* name, float def) override {
        OptionPlace p = PlaceOf(key, name);
        return SettingsReadFloat(p.section.c_str(), p.value.c_str(), def);
    }
    int SetOptionFloat(const GUID* key, const char* name, float value) override {
        OptionPlace p = PlaceOf(key, name);
        // The shortest text that reads back as the same float, whatever the locale.
        char text[32];
        // The last byte is kept back for the terminator. On failure to_chars returns the end it
        // was given, so *r.ptr still falls inside text. For example, 0.1f is written as "0.1".
        auto r = std::to_chars(text, text + sizeof text - 1, value);
        *r.ptr = 0;
        // The float is stored as text; GetOptionFloat reads it back through SettingsReadFloat.
        return SettingsWriteString(p.section.c_str(), p.value.c_str(), text);
    }
    int GetOptionString(const GUID* key, const char* name, char16_t* buffer, int size) override {
        if (!buffer || size <= 0)
            return 0;
        OptionPlace p = PlaceOf(key, name);
        return SettingsReadStringW(p.section.c_str(), p.value.c_str(), buffer, static_cast<DWORD>(size));
    }
    int SetOptionString(const GUID* key, const char* name, const char16_t* text) override {
        OptionPlace p = PlaceOf(key, name);
        return SettingsWriteStringW(p.section.c_str(), p.value.c_str(), text ? text : u"");
    }
    void DeleteOption(const GUID* key, const char* name) override {
        OptionPlace p = PlaceOf(key, name);
        SettingsDeleteValue(p.section.c_str(), p.value.c_str());
    }
    int GetOptionSize(const GUID* key, const char* name) override {
        OptionPlace p = PlaceOf(key, name);
        // Reports the stored size, the same figure GetOptionBinary returns for a size query.
        return static_cast<int>(SettingsValueSize(p.section.c_str(), p.value.c_str()));
    }
    int DeleteOptionKey(const GUID* key, const char* name) override {
        OptionPlace p = PlaceOf(key, name);
        // Here the whole name is a section path, and its last part, held in value, is joined back
        // on. With no key, "A\B" deletes section "A\B"; with a key it deletes "Plugins\{…}\A\B".
        std::string section = p.section.empty() ? p.value : p.section + "\\" + p.value;
        return SettingsDeleteSection(section.c_str());
    }
    int SetOptionBinary(const GUID* key, const char* name, const void* data, int size) override {
        // Negative sizes are refused; a size of zero is passed through to SettingsWriteBinary.
        if (size < 0)
            return 0;
        OptionPlace p = PlaceOf(key, name);
        return SettingsWriteBinary(p.section.c_str(), p.value.c_str(), data, static_cast<DWORD>(size));
    }
    int GetOptionBinary(const GUID* key, const char* name, void* buffer, int size) override {
        OptionPlace p = PlaceOf(key, name);
        // A null buffer or a non-positive size makes the call a size query, so callers can ask for
        // the size, allocate, and then read.
        if (!buffer || size <= 0)
            return static_cast<int>(SettingsValueSize(p.section.c_str(), p.value.c_str()));
        return static_cast<int>(SettingsReadBinary(p.section.c_str(), p.value.c_str(), buffer, static_cast<DWORD>(size)));
    }

    // The progress value is ignored; the result is the id of the calling thread.
    intptr_t ReportProgress(float) override { return static_cast<intptr_t>(GetCurrentThreadId()); }

    // out is a path buffer of the caller's (kOxPathChars units).
    int FindFileNear(const char16_t* base, const char16_t* file, char16_t* out) override {
        // The method returns 1 on every path, including when there is no output buffer.
        if (!out)
            return 1;
        std::u16string name = file ? file : u"";
        size_t slash = name.find_last_of(u"/\\");
        // Only the bare file name is tried next to base: base "C:\m\scene.x" and file "tex\a.png"
        // give "C:\m/a.png".
        std::u16string bare = slash == std::u16string::npos ? name : name.substr(slash + 1);
        std::u16string beside = DirectoryOf(base) + u"/" + bare;
        // The candidate must exist and must not be a directory; its attributes are fetched once
        // for each test.
        if (OxGetFileAttributes(beside.c_str()) != kOxInvalidFileAttributes &&
            !(OxGetFileAttributes(beside.c_str()) & kOxFileAttributeDirectory)) {
            OxCopyBounded(out, kOxPathChars, beside);
            return 1;
        }
        // Otherwise the file, with its own folders kept, is resolved against base's folder. If
        // that fails, the file name is copied as given.
        std::u16string folder = DirectoryOf(base) + u"/";
        if (!ResolveRelativePath(folder.c_str(), file, out, kOxPathChars))
            OxCopyBounded(out, kOxPathChars, name);
        return 1;
    }
    int GetDlgItemFloat(HWND dialog, int id, float* out, float min, float max, int showError) override {
        // Reversed bounds are swapped, and the error box is turned off for this call.
        if (min > max) {
            std::swap(min, max);
            showError = 0;
        }
        char16_t text[256] = {};
        // At most 256 units are read; n is the length of the text.
        int n = OxGetDlgItemText(dialog, id, text, 256);
        if (n > 0) {
            std::string ansi = OxToAnsi(text);
            float value = 0;
            // from_chars skips no leading spaces, rejects '+', always expects '.' and must consume
            // the whole text, so "1.5 " and "1,5" both fail.
            auto r = std::from_chars(ansi.data(), ansi.data() + ansi.size(), value);
            // Both bounds are inclusive. out may be null, so the call can be used just to validate
            // the field.
            if (r.ec == std::errc() && r.ptr == ansi.data() + ansi.size() && value >= min && value <= max) {
                if (out)
                    *out = value;
                return 1;
            }
        }
        if (showError) {
            char16_t message[256];
            // Message text 40 is formatted with both bounds; if formatting fails, the box shows an
            // empty message. The box title is text 41.
            if (!LngFormatW(message, 256, 40, static_cast<double>(min), static_cast<double>(max)))
                message[0] = 0;
            MessageBoxW(dialog, message, LngText(41), MB_OK | MB_ICONERROR);
            // Focus goes back to the rejected field.
            SetFocus(GetDlgItem(dialog, id));
        }
        return 0;
    }

    int RegisterExtension(HMODULE module, const char* name, int kind, const char16_t* description) override {
        return OxRegisterExtension(module, name, kind, description);
    }
    // Hands plug-ins the address of g_loadStatus, the same int that OxLoadStatusWord returns.
    int* GetGlobalRecord() override { return &g_loadStatus; }
    // Both stubs empty the buffer when one is given and return 0; the second argument is ignored.
    int Stub38(char16_t* buffer, intptr_t) override {
        if (buffer)
            buffer[0] = 0;
        return 0;
    }
    int Stub156(char* buffer, intptr_t) override {
        if (buffer)
            buffer[0] = 0;
        return 0;
    }

    // Kind 0 is the plug-in folder and kind 1 the application folder. The buffer is emptied first,
    // so any other kind leaves it empty and returns 0.
    int GetFolder(int kind, char16_t* buffer, int size) override {
        if (!buffer || size <= 0)
            return 0;
        buffer[0] = 0;
        if (kind == 0) {
            OxCopyBounded(buffer, static_cast<size_t>(size), OxEngine().PluginFolder());
            return 1;
        }
        if (kind == 1) {
            OxCopyBounded(buffer, static_cast<size_t>(size), OxAppFolder());
            return 1;
        }
        return 0;
    }
    int GetFolderA(int kind, char* buffer, int size) override {
        if (!buffer || size <= 0)
            return 0;
        // The folder is fetched wide into 4096 units, then converted to ANSI and cut to size.
        // GetFolder's result is returned, so an unknown kind gives an empty string and 0.
        char16_t wide[4096];
        int ok = GetFolder(kind, wide, 4096);
        OxCopyBounded(buffer, static_cast<size_t>(size), OxToAnsi(wide));
        return ok;
    }
    // "C:\a\b.txt" gives "C:\a" and 1; a path with no separator gives an empty string and 0.
    int GetDirectory(const char16_t* path, char16_t* out) override {
        if (!out)
            return 0;
        std::u16string dir = DirectoryOf(path);
        OxCopyBounded(out, kOxPathChars, dir);  // the caller's buffer is a path buffer
        return dir.empty() ? 0 : 1;
    }
    int GetDirectoryA(const char* path, char* out) override {
        if (!out)
            return 0;
        std::string dir = DirectoryOf(path);
        OxCopyBounded(out, kOxPathChars, dir);
        return dir.empty() ? 0 : 1;
    }
    // Both forward to AppendSeparator, which expects a buffer of kOxPathChars units.
    void AppendBackslash(char16_t* path) override { AppendSeparator(path); }
    void AppendBackslashA(char* path) override { AppendSeparator(path); }

    ox_PLUGIN* GetPlugin(HMODULE module) override { return OxPluginOfModule(module); }
    // A null plugin passes a null table to LngTextFrom.
    const char16_t* GetPluginString(ox_PLUGIN* plugin, int id) override {
        return LngTextFrom(plugin ? plugin->Table() : nullptr, id);
    }
    void TranslateDialog(ox_PLUGIN* plugin, HWND dialog) override {
        LngTranslateWindow(dialog, plugin ? plugin->Table() : nullptr);
    }
    int AddPluginFunc(OxDLLFuncType entry) override { return AddInProcessPlugin(entry); }
    int RemovePluginFunc(OxDLLFuncType entry) override { return RemoveInProcessPlugin(entry); }
    // commands is zero-terminated and replaces the plug-in's list, so a null or immediately zero
    // list clears it. Returns the new count, e.g. {5, 7, 0} gives 2, or -1 when the module is not
    // a known plug-in.
    int SetPluginCommands(HMODULE module, const int32_t* commands) override {
        ox_PLUGIN* p = OxPluginOfModule(module);
        if (!p)
            return -1;
        p->commands.clear();
        for (const int32_t* c = commands; c && *c; ++c)
            p->commands.push_back(*c);
        return static_cast<int>(p->commands.size());
    }

    // Always returns 1. OxStringToGuid value-initialises *out before parsing, so text it refuses
    // leaves that value rather than the previous GUID.
    int StringToGUID(GUID* out, const char* text) override {
        if (out)
            OxStringToGuid(text, out);
        return 1;
    }
    // A null id is formatted as a value-initialised GUID; the buffer must hold kOxGuidTextChars
    // chars.
    char* GUIDToString(const GUID* id, char* buffer) override {
        if (!buffer)
            return nullptr;
        GUID zero{};
        return OxGuidToString(id ? *id : zero, buffer);
    }

    int SetWindowText(HWND window, const char16_t* text) override { return OxSetWindowText(window, text); }
    int GetWindowText(HWND window, char16_t* buffer, int size) override { return OxGetWindowText(window, buffer, size); }
    int GetDlgItemText(HWND dialog, int id, char16_t* buffer, int size) override {
        return OxGetDlgItemText(dialog, id, buffer, size);
    }
    int SetDlgItemText(HWND dialog, int id, const char16_t* text) override { return OxSetDlgItemText(dialog, id, text); }
    intptr_t ComboAddString(HWND combo, const char16_t* text) override { return OxComboAddString(combo, text); }
    intptr_t ComboGetLBText(HWND combo, int index, char16_t* buffer) override {
        return OxComboGetLBText(combo, index, buffer);
    }
    intptr_t ComboGetCount(HWND combo) override { return OxComboGetCount(combo); }
    intptr_t ComboGetCurSel(HWND combo) override { return OxComboGetCurSel(combo); }
    intptr_t ComboSetCurSel(HWND combo, int index) override { return OxComboSetCurSel(combo, index); }
    intptr_t ComboFindString(HWND combo, int start, const char16_t* text) override {
        return OxComboFindString(combo, start, text);
    }
    intptr_t ComboFindStringExact(HWND combo, int start, const char16_t* text) override {
        return OxComboFindStringExact(combo, start, text);
    }

    ox_PROPSHEET* CreatePropertySheet(HWND owner) override { return OxNewPropertySheet(owner); }

    // Kind 0 asks for a file to open, any other kind for a file to save; the flags choose the
    // templates and the read-only box as OxFileDialog's do. Without a filter every registered type
    // is offered.
    int FileDialog(int kind, const char16_t* filter, char16_t* path, int flags) override {
        if (!path)
            return 0;
        // The save bit from flags is replaced by the one kind selects, so kind 0 opens a file even
        // if flags set kOxFileSave.
        const int dialogFlags = (flags & ~kOxFileSave) | (kind ? kOxFileSave : 0);
        // An empty filter is treated like a null one.
        if (!filter || !*filter)
            return OxFileDialogForTypes(nullptr, path, dialogFlags);
        return OxFileDialog(nullptr, path, filter, dialogFlags);
    }

    // Kind 0 is the about box, 1 the options sheet, 2 the display driver's configuration and 3 the
    // plug-in manager.
    int ShowEngineDialog(HWND window, int kind) override {
        // The about box returns 1; the other kinds return whatever their dialog returns, and
        // unknown kinds return 0.
        if (kind == 0) {
            ShowAboutBox(window);
            return 1;
        }
        if (kind == 1)
            return ShowOptionsSheet(window, 0);
        if (kind == 2)
            return OxConfigureDisplayDriver(window);
        if (kind == 3)
            return ShowPluginManager(window);
        return 0;
    }

    // Every string method accepts a null ox_STRING, doing nothing or returning 0.
    int StringLength(const ox_STRING* s) override { return s ? s->Length() : 0; }
    void StringSetA(ox_STRING* s, const char* text) override {
        if (s)
            s->SetAnsi(text);
    }
    void StringSet(ox_STRING* s, const char16_t* text) override {
        if (s)
            s->SetWide(text);
    }
    int StringGetA(const ox_STRING* s, char* buffer, int size) override {
        // A size of zero or less returns 0 without touching the buffer.
        return s && buffer && size > 0 ? s->GetAnsi(buffer, static_cast<size_t>(size)) : 0;
    }
    int StringGet(const ox_STRING* s, char16_t* buffer, int size) override {
        return s && buffer && size > 0 ? s->GetWide(buffer, static_cast<size_t>(size)) : 0;
    }
    void StringAppendA(ox_STRING* s, const char* text) override {
        if (s)
            s->AppendAnsi(text);
    }
    void StringAppend(ox_STRING* s, const char16_t* text) override {
        if (s)
            s->AppendWide(text);
    }

    // Formats into kMessageChars units on the stack. With a parent, the entry is logged under that
    // parent; otherwise it is logged at top level, as AddMessage does.
    ox_MESSAGE* AddSubMessageF(int kind, ox_MESSAGE* parent, const char16_t* format, ...) override {
        char16_t text[kMessageChars];
        va_list args;
        va_start(args, format);
        OxVFormatW(text, kMessageChars, format, args);
        va_end(args);
        return parent ? OxLogMessage(parent, kind, text) : OxLogMessageW(kind, text);
    }
    // Always logs with kOxMessageNormal.
    ox_MESSAGE* MessageF(const char16_t* format, ...) override {
        char16_t text[kMessageChars];
        va_list args;
        va_start(args, format);
        OxVFormatW(text, kMessageChars, format, args);
        va_end(args);
        return OxLogMessageW(kOxMessageNormal, text);
    }

    const char16_t* FindExtension(const char* name, int* kind) override { return OxFindExtension(name, kind); }
    ox_LIST* ListExtensions(int kind) override {
        std::vector<const char*> names = OxExtensionNames(kind);
        // No names gives null, not an empty list.
        if (names.empty())
            return nullptr;
        ox_LIST* list = OxCreateList();
        // If OxCreateList returns null, nothing is added and null is returned. The const_cast is
        // needed because Add takes char*.
        for (const char* name : names)
            if (list)
                list->Add(const_cast<char*>(name));
        return list;
    }
    ox_LIST* CreateList() override { return OxCreateList(); }
    ox_LIST* CreateSortedList(OxListCompareFn compare) override { return OxCreateSortedList(compare); }
    ox_PARAM* CreatePARAM() override { return OxCreateParam(); }

    // Returns the record inside the registered entry rather than the caller's type, or null when
    // registration gives no entry.
    ox_FILETYPE* RegisterTYPE(const ox_FILETYPE* type) override {
        ox_FILETYPE_RECORD* r = OxRegisterFileType(type);
        return r ? &r->record : nullptr;
    }
    void GetTypeByExtension(GUID* out, const char16_t* extension) override {
        // The result goes through SetGuid: when no type is found out is cleared, and a null out is
        // ignored.
        ox_FILETYPE_RECORD* t = OxFindFileTypeByName(nullptr, extension, nullptr);
        SetGuid(out, t);
    }
    void GetTypeOfFile(GUID* out, const char16_t* path) override { SetGuid(out, OxFindFileTypeForPath(path, nullptr)); }
    void GetTypeByFileName(GUID* out, const char16_t* name) override {
        ox_FILETYPEMATCH match;
        // Only the name decides the type, because the signature test is turned off in an otherwise
        // default match.
        match.flags &= ~ox_FILETYPEMATCH::kTestSignature;
        SetGuid(out, OxFindFileTypeForPath(name, &match));
    }
    int GetTypeInfo(const GUID* type, ox_FILETYPE* out) override {
        // A null type returns 0 without a lookup.
        return type ? OxCopyFileType(OxFindFileType(*type, 0), out) : 0;
    }
    int GetTypeByIndex(int index, ox_FILETYPE* out) override {
        const auto& types = OxFileTypes();
        // An index outside the registered types returns 0.
        return index >= 0 && static_cast<size_t>(index) < types.size() ? OxCopyFileType(types[index].get(), out) : 0;
    }
    // Returns null until OxSetCreatePictureHook installs a factory.
    TPicture* CreatePicture() override { return g_createPicture ? g_createPicture() : nullptr; }
    ox_SCENE* LoadScene(const char16_t* path, int flags) override { return OxLoadScene(path, flags); }
    ox_SCENE* LoadSceneA(const char* path, int flags) override {
        if (!path)
            return LoadScene(nullptr, flags);
        // Converted whole into a path buffer; a path that does not fit is refused, never cut.
        std::u16string wide = OxToWide(path);
        // The size must leave room for the terminator within kOxPathChars.
        if (wide.size() >= kOxPathChars)
            return nullptr;
        return LoadScene(wide.c_str(), flags);
    }
    ox_IOSTREAM* OpenStream(HMODULE module, const char16_t* name, int flags) override {
        return OxOpenStream(module, name, flags);
    }
    ox_IOSTREAM* OpenStreamA(HMODULE module, const char* name, int flags) override {
        // An integer id or a memory handle passes through; a text is converted, never cut.
        if (!name || reinterpret_cast<uintptr_t>(name) <= 0xFFFF || (flags & 0xFF) == 3)
            return OxOpenStream(module, reinterpret_cast<const char16_t*>(name), flags);
        std::u16string wide = OxToWide(name);
        // As in LoadSceneA, the converted name must fit a path buffer with its terminator.
        if (wide.size() >= kOxPathChars)
            return nullptr;
        return OxOpenStream(module, wide.c_str(), flags);
    }
    ox_ALLOCATOR* CreateAllocator(int mode) override { return OxCreateAllocator(mode); }
    ox_ARRAY2D* CreateARRAY2D() override { return OxCreateArray2D(); }
    ox_POINTSET* CreatePointSet() override { return OxCreatePointSet(); }

    // state_ starts at 0 and changes only through SetState.
    int GetState() override { return state_; }
    // Returns the previous value, so a caller can restore it later.
    int SetState(int value) override {
        int old = state_;
        state_ = value;
        return old;
    }
    int GetEngineVersion(char* buffer) override {
        // Writes 13 bytes including the terminator, and returns 1 even when there is no buffer.
        if (buffer)
            std::memcpy(buffer, kEngineVersion, sizeof kEngineVersion);
        return 1;
    }
    int GetParameterName(int id, char16_t* buffer, int size) override {
        if (!buffer || size <= 0)
            return 0;
        // Returns OxCopyBounded's result; unknown ids copy "Unknown".
        return static_cast<int>(OxCopyBounded(buffer, static_cast<size_t>(size), ParameterName(id)));
    }
    int GetParameterNameA(int id, char* buffer, int size) override {
        if (!buffer || size <= 0)
            return 0;
        // The name is converted to ANSI before being copied.
        return static_cast<int>(OxCopyBounded(buffer, static_cast<size_t>(size), OxToAnsi(ParameterName(id))));
    }
    int GetHostID(uint8_t* out) override {
        // 16 bytes are copied only when out is given; the returned value does not depend on out.
        if (out)
            std::memcpy(out, OxEngine().HostId(), 16);
        return static_cast<int>(OxEngine().HostValue());
    }
    int IsMainThread() override { return OxIsMainThread(); }
    int SaveTargetWritten(ox_IOSTREAM* stream, int ask) override { return OxSaveTargetWritten(stream, ask); }

    int RegisterICON(HMODULE module, const char16_t* name, const GUID* group) override {
        return OxRegisterIcon(module, name, group);
    }
    void* GetImageList(int size) override { return OxImageList(size); }

    // Geometry arithmetic for plug-ins.
    int GetPlaneNormal(const ox_VECTOR* p0, const ox_VECTOR* p1, const ox_VECTOR* p2, float* a, float* b,
                       float* c) override {
        return OxApiGetPlaneNormal(p0, p1, p2, a, b, c);
    }
    void GetPlaneEquation(const ox_VECTOR* p0, const ox_VECTOR* p1, const ox_VECTOR* p2, float* a, float* b, float* c,
                          float* d) override {
        OxApiGetPlaneEquation(p0, p1, p2, a, b, c, d);
    }
    int MatrixFromDirection(ox_MATRIX* m, const ox_VECTOR* d, float roll) override {
        return OxApiMatrixFromDirection(m, d, roll);
    }
    void MatrixIdentity(ox_MATRIX* m) override { OxApiMatrixIdentity(m); }
    void MatrixFromFloats(ox_MATRIX* m, const float* v, int n) override { OxApiMatrixFromFloats(m, v, n); }
    void MatrixFromDoubles(ox_MATRIX* m, const double* v, int n) override { OxApiMatrixFromDoubles(m, v, n); }
    void MatrixMultiply(const ox_MATRIX* a, const ox_MATRIX* b, ox_MATRIX* out) override {
        OxApiMatrixMultiply(a, b, out);
    }
    void TransformPoints(const ox_MATRIX* m, const ox_VECTOR* in, ox_VECTOR* out, int n) override {
        OxApiTransformPoints(m, in, out, n);
    }
    void TransformVectors(const ox_MATRIX* m, const ox_VECTOR* in, ox_VECTOR* out, int n) override {
        OxApiTransformVectors(m, in, out, n);
    }
    void MatrixInvert(ox_MATRIX* m) override { OxApiMatrixInvert(m); }
    void MatrixSetTranslation(ox_MATRIX* m, const ox_VECTOR* v) override { OxApiMatrixSetTranslation(m, v); }
    void MatrixTranslate(ox_MATRIX* m, const ox_VECTOR* v) override { OxApiMatrixTranslate(m, v); }
    void MatrixScale(ox_MATRIX* m, const ox_VECTOR* v) override { OxApiMatrixScale(m, v); }
    void MatrixRotateXYZ(ox_MATRIX* m, const float* angles) override { OxApiMatrixRotateXYZ(m, angles); }
    void MatrixPostMultiply(ox_MATRIX* m, const ox_MATRIX* other) override { OxApiMatrixPostMultiply(m, other); }
    int MatrixIsIdentity(const ox_MATRIX* m, double tolerance) override { return OxApiMatrixIsIdentity(m, tolerance); }
    int MatrixEquals(const ox_MATRIX* a, const ox_MATRIX* b, double tolerance) override {
        return OxApiMatrixEquals(a, b, tolerance);
    }
    // Axes 0, 1 and 2 select X, Y and Z in the shared rotation helper.
    void MatrixRotationX(ox_MATRIX* m, float a) override { OxApiMatrixRotation(m, 0, a); }
    void MatrixRotationY(ox_MATRIX* m, float a) override { OxApiMatrixRotation(m, 1, a); }
    void MatrixRotationZ(ox_MATRIX* m, float a) override { OxApiMatrixRotation(m, 2, a); }
    void MatrixMultiplyInverse(const ox_MATRIX* a, ox_MATRIX* out, const ox_MATRIX* b) override {
        OxApiMatrixMultiplyInverse(a, out, b);
    }
    void MatrixInverseMultiply(const ox_MATRIX* a, const ox_MATRIX* b, ox_MATRIX* out) override {
        OxApiMatrixInverseMultiply(a, b, out);
    }
    void QuaternionInvert(float* q) override { OxApiQuaternionInvert(q); }
    void QuaternionMultiply(float* out, const float* a, const float* b) override { OxApiQuaternionMultiply(out, a, b); }
    void Vec3Clamp(ox_VECTOR* v, float low, float high) override { OxApiVec3Clamp(v, low, high); }
    void Vec3Normalize(ox_VECTOR* v) override { OxApiVec3Normalize(v); }
    float Vec3Length(const ox_VECTOR* v) override { return OxApiVec3Length(v); }
    void QuaternionNormalize(float* q) override { OxApiQuaternionNormalize(q); }
    void MatrixNormalizeAxes(ox_MATRIX* m) override { OxApiMatrixNormalizeAxes(m); }
    int MatrixClearTranslation(ox_MATRIX* m) override { return OxApiMatrixClearTranslation(m); }
    void MatrixSwapYZ(ox_MATRIX* m) override { OxApiMatrixSwapYZ(m); }
    void BoxUnion(float* box, const float* other) override { OxApiBoxUnion(box, other); }
    void BoxAddPoint(float* box, const ox_VECTOR* p) override { OxApiBoxAddPoint(box, p); }
    void MatrixTransposeCopy(ox_MATRIX* m) override { OxApiMatrixTransposeCopy(m); }
    void Barycentric(float* out, const ox_VECTOR* p, const ox_VECTOR* a, const ox_VECTOR* b,
                     const ox_VECTOR* c) override {
        OxApiBarycentric(out, p, a, b, c);
    }
    int* TriangulatePolygon(const ox_VECTOR* points, int count, const int* index, const int* sizes, int contours,
                            int flags, int* triangles) override {
        return OxApiTriangulatePolygon(points, count, index, sizes, contours, flags, triangles);
    }
    int* TriangulatePolygons(const ox_VECTOR* points, const int* sizes, int contours, int* triangles) override {
        return OxApiTriangulatePolygons(points, sizes, contours, triangles);
    }
    void MatrixFromPoints(ox_MATRIX* m, const ox_VECTOR* o, const ox_VECTOR* x, const ox_VECTOR* p) override {
        OxApiMatrixFromPoints(m, o, x, p);
    }
    void MatrixRotateAround(ox_MATRIX* m, const float* r) override { OxApiMatrixRotateAround(m, r); }
    void MatrixRotateAxisAngle(ox_MATRIX* m, const float* aa) override { OxApiMatrixRotateAxisAngle(m, aa); }
    void MatrixFromQuaternion(ox_MATRIX* m, const float* q) override { OxApiMatrixFromQuaternion(m, q); }
    int MatrixDecompose(const ox_MATRIX* m, float* t, float* r, float* s, float* shear, float* persp) override {
        return OxApiMatrixDecompose(m, t, r, s, shear, persp);
    }
    int MatrixToAffineParts(const ox_MATRIX* m, float* parts) override { return OxApiMatrixToAffineParts(m, parts); }
    int AffinePartsInverse(const float* parts, float* out) override { return OxApiAffinePartsInverse(parts, out); }
    void MatrixFromAxisAngle(ox_MATRIX* m, const float* aa) override { OxApiMatrixFromAxisAngle(m, aa); }
    int MatrixGetRotation(const ox_MATRIX* m, float* angles) override { return OxApiMatrixGetRotation(m, angles); }
    int MatrixToQuaternion(const ox_MATRIX* m, float* q) override { return OxApiMatrixToQuaternion(m, q); }
    void MatrixToAxisAngle(const ox_MATRIX* m, float* aa) override { OxApiMatrixToAxisAngle(m, aa); }
    void QuaternionToAxisAngle(float* aa, const float* q) override { OxApiQuaternionToAxisAngle(aa, q); }
    // Uses the same helper as MatrixToAxisAngle, with this slot's argument order swapped.
    void AxisAngleFromMatrix(float* aa, const ox_MATRIX* m) override { OxApiMatrixToAxisAngle(m, aa); }
    void AxisAngleFromEuler(float* aa, const float* angles) override { OxApiAxisAngleFromEuler(aa, angles); }
    void QuaternionFromEuler(float* q, const float* angles) override { OxApiQuaternionFromEuler(q, angles); }
    void QuaternionFromAxisAngle(float* q, const float* aa) override { OxApiQuaternionFromAxisAngle(q, aa); }
    void QuaternionFromMatrix(float* q, const ox_MATRIX* m) override { OxApiQuaternionFromMatrix(q, m); }
    void QuaternionSlerp(float* out, const float* a, const float* b, float t, int spins) override {
        OxApiQuaternionSlerp(out, a, b, t, spins);
    }
    int MatrixGetScale(const ox_MATRIX* m, float* scale) override { return OxApiMatrixGetScale(m, scale); }
    int QuaternionToRotation(float* angles, const float* q) override { return OxApiQuaternionToRotation(angles, q); }
    void MatrixToEuler(const ox_MATRIX* m, float* angles, int order) override { OxApiMatrixToEuler(m, angles, order); }
    void QuaternionToEuler(const float* q, float* angles, int order) override {
        OxApiQuaternionToEuler(q, angles, order);
    }
    int QuaternionInverseRotation(float* q) override { return OxApiQuaternionInverseRotation(q); }

private:
    // Copies the found type's GUID into out, or clears out when no type was found; a null out is
    // ignored.
    static void SetGuid(GUID* out, const ox_FILETYPE_RECORD* type) {
        if (!out)
            return;
        if (type)
            *out = type->record.type;
        else
            ClearGuid(out);
    }

    int state_ = 0;
};

// The single table instance; null before OxCreateApiObject runs and after OxDestroyApiObject.
TOxApi* g_object = nullptr;

}  // namespace

// Engine code's reference to the int that plug-ins reach through GetGlobalRecord.
int& OxLoadStatusWord() { return g_loadStatus; }

// Returns the hook it replaces, so a caller can put it back; installing null makes CreatePicture
// return null.
OxCreatePictureFn OxSetCreatePictureHook(OxCreatePictureFn hook) {
    OxCreatePictureFn old = g_createPicture;
    g_createPicture = hook;
    return old;
}

char* OxGuidToString(const GUID& id, char* buffer) {
    // Writes at most kOxGuidTextChars chars, terminator included, as "{8-4-4-4-12}" in uppercase
    // hex. The fourth group packs Data4[0] as its low byte and Data4[1] as its high byte;
    // OxStringToGuid unpacks it the same way, so the two functions round-trip.
    std::snprintf(buffer, kOxGuidTextChars, "{%08X-%04X-%04X-%04X-%02X%02X%02X%02X%02X%02X}", id.Data1, id.Data2,
                  id.Data3, static_cast<unsigned>(id.Data4[0] | id.Data4[1] << 8), id.Data4[2], id.Data4[3],
                  id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return buffer;
}

int OxStringToGuid(const char* text, GUID* id) {
    *id = GUID{};
    // Braces must sit at positions 0 and 37; the dashes are checked below at 9, 14, 19 and 24.
    if (!text || std::strlen(text) != kOxGuidTextChars - 1 || text[0] != '{' || text[37] != '}')
        return 0;
    auto hex = [&](size_t at, size_t digits, uint32_t& out) {
        // Parses in base 16 with no prefix or sign accepted, and every digit in the span must be
        // hex, so "00ZF" fails.
        auto r = std::from_chars(text + at, text + at + digits, out, 16);
        return r.ec == std::errc() && r.ptr == text + at + digits;
    };
    uint32_t d1, d2, d3, d4, b[6];
    if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' || !hex(1, 8, d1) || !hex(10, 4, d2) ||
        !hex(15, 4, d3) || !hex(20, 4, d4))
        return 0;
    // The last group is read as six separate bytes, in text order.
    for (size_t i = 0; i < 6; ++i)
        if (!hex(25 + 2 * i, 2, b[i]))
            return 0;
    id->Data1 = d1;
    id->Data2 = static_cast<uint16_t>(d2);
    id->Data3 = static_cast<uint16_t>(d3);
    id->Data4[0] = static_cast<uint8_t>(d4 & 0xFF);
    id->Data4[1] = static_cast<uint8_t>(d4 >> 8);
    for (size_t i = 0; i < 6; ++i)
        id->Data4[2 + i] = static_cast<uint8_t>(b[i]);
    return 1;
}

// Only the first call builds the object and sets up the image lists and the folder file type.
// Every call registers the object again with OxSetApiObject and returns the same pointer.
OX_API* OxCreateApiObject() {
    if (!g_object) {
        g_object = new TOxApi;
        OxCreateImageLists();
        OxFolderFileType();
    }
    OxSetApiObject(g_object);
    return g_object;
}

void OxDestroyApiObject() {
    // The table is unregistered first, the icon groups are freed, and only then is the object
    // deleted; resetting g_object lets a later OxCreateApiObject build a new one.
    OxSetApiObject(nullptr);
    OxFreeIconGroups();
    delete g_object;
    g_object = nullptr;
}

// First lifecycle step. The second OxCreateApiObject call returns the object already built here,
// so the scene API receives that same object.
void OxApiStepCreate() {
    OxCreateApiObject();
    OxSetCreateExtension(OxCreateNamedObject);
    OxSetExtensionHook(OxCreateNamedObject);
    OxSetListViewHook(OxCreateListViewOver);
    OxSetUnitNameHook(OxUnitName);
    OxSetSceneApi(OxCreateApiObject());
    OxInstallSceneFileHooks(true);
    OxInstallPluginHooks(true);
}

// Loads from the engine's plug-in folder only when no plug-ins are loaded, so a repeated call does
// not load them twice.
void OxApiStepLoadPlugins() {
    if (OxPlugins().empty())
        LoadPlugins(OxEngine().PluginFolder().c_str());
}

// Broadcasts kOxCmdStartupDone to the plug-ins with no extra arguments; it runs after
// OxApiStepLoadPlugins.
void OxApiStepStartupDone() { OxPluginsBroadcast(kOxCmdStartupDone, nullptr, nullptr); }

// Undoes OxApiStepCreate: the hooks are cleared in the order they were set, the plug-ins are
// unloaded while the table still exists, and the table is destroyed last.
void OxApiStepUnload() {
    OxSetCreateExtension(nullptr);
    OxSetExtensionHook(nullptr);
    OxSetListViewHook(nullptr);
    OxSetUnitNameHook(nullptr);
    OxSetSceneApi(nullptr);
    OxInstallSceneFileHooks(false);
    OxInstallPluginHooks(false);
    UnloadPlugins();
    OxDestroyApiObject();
}
