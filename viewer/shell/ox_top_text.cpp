// The texts around the top window: the file-type list of the file dialogs, the resource error
// routine and the engine's status hook.
#include "ox_top.h"

#include <array>
#include <mutex>

#include "ox_filetype.h"
#include "ox_filetypes.h"
#include "ox_lng.h"
#include "ox_load.h"
#include "ox_report.h"
#include "ox_scenelink.h"
#include "ox_shell.h"
#include "ox_text.h"

namespace {

constexpr int kAllKnownFiles = 2089;
constexpr int kAllFiles = 2090;
constexpr uint32_t kTypeHidden = 0x100;  // a type the file dialogs do not list
// Codes below this one are stream errors and carry the file's name.
constexpr int kFirstCollectionError = 10;

// "*.a;*.b" of the type's extensions; wildcard entries name whole files and are left out.
std::u16string Masks(const ox_FILETYPE_RECORD& type) {
    std::u16string masks;
    for (const std::u16string& e : type.split) {
        if (e.empty() || e[0] == u'*' || e[0] == u'?')
            continue;
        masks += (masks.empty() ? u"*." : u";*.") + e;
    }
    return masks;
}

// The last text of each status part; parts outside the table are dropped.
constexpr int kStatusParts = 8;
std::mutex g_statusMutex;
std::array<std::u16string, kStatusParts> g_status;

void LoadStatus(const char16_t* text) { OxEngineStatus(nullptr, 0, text); }

}  // namespace

std::u16string BuildFileTypeFilter(bool dialogForm, uint32_t kindAndFlags, uint32_t secondKind,
                                   std::vector<ox_FILETYPE_RECORD*>* types) {
    if (types)
        types->clear();
    const uint32_t kind = kindAndFlags & 0xFF;
    const uint32_t required = kindAndFlags & ~0xFFu;
    const uint32_t otherKind = secondKind & 0xFF;
    std::vector<ox_FILETYPE_RECORD*> matching;
    for (const auto& t : OxFileTypes()) {
        if (!t->IsEnabled() || (t->record.flags & kTypeHidden) || (t->record.flags & required) != required)
            continue;
        if (t->Kind() != kind && (otherKind == 0 || t->Kind() != otherKind))
            continue;
        matching.push_back(t.get());
    }
    std::u16string text;
    if (dialogForm) {
        text = kind == kOxType3D ? u"3ds|" : u"bmp|";
        if (required & kOxTypeReads) {
            std::u16string all;
            for (ox_FILETYPE_RECORD* t : matching)
                if (std::u16string masks = Masks(*t); !masks.empty())
                    all += (all.empty() ? u"" : u";") + masks;
            text += LngTextDef(kAllKnownFiles, u"All known files|") + all + u"|";
        }
    }
    for (ox_FILETYPE_RECORD* t : matching) {
        std::u16string masks = Masks(*t);
        // An entry without a mask would end a dialog's filter early.
        if (dialogForm && masks.empty())
            continue;
        if (types)
            types->push_back(t);
        text += t->formatName + u" (" + masks + (dialogForm ? u")|" + masks + u"|" : u")\r\n");
    }
    if (dialogForm)
        text += LngTextDef(kAllFiles, u"All files (*.*)|*.*|");
    return text;
}

std::u16string FormatErrorText(int stringId, int code, const char16_t* fileName) {
    const char16_t* resource = nullptr;
    int length = LoadStringW(OxResourceModule(), static_cast<UINT>(stringId), reinterpret_cast<LPWSTR>(&resource), 0);
    std::u16string text = resource && length > 0 ? std::u16string(resource, static_cast<size_t>(length)) : u"";
    if (code < kFirstCollectionError && fileName)
        text += u"\nFile: " + std::u16string(fileName);
    return text;
}

void OxResourceErrorReport(int code, const char16_t* fileName) { (void)FormatErrorText(code, code, fileName); }

void OxEngineStatus(ox_SCENE*, int part, const char16_t* text) {
    if (part < 0 || part >= kStatusParts)
        return;
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_status[static_cast<size_t>(part)] = text ? text : u"";
}

std::u16string OxEngineStatusText(int part) {
    if (part < 0 || part >= kStatusParts)
        return {};
    std::lock_guard<std::mutex> lock(g_statusMutex);
    return g_status[static_cast<size_t>(part)];
}

void OxInstallShellReports() {
    OxSetResourceErrorHandler(OxResourceErrorReport);
    OxSetStatusHook(OxEngineStatus);
    OxSetLoadStatusHook(LoadStatus);
}
