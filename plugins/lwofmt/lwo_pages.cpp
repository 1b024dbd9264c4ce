/*
 * Dialog procedures and sheet builders for the plug-in's three option pages. Each procedure loads
 * its options from the engine's option store on WM_INITDIALOG, stores them only on the PSN_APPLY
 * notice, and passes every other message to PageCommonMessage along with its help page name. After
 * loading, the two export pages work out which controls are enabled, and they do it again whenever
 * a button that governs other controls is clicked. The builders add the plug-in page to an engine
 * sheet, then the engine's own pages; the scene builder nests the object export pages so one sheet
 * covers both.
 */
#include "lwo_pages.h"

#include <string>

#include "commctrl.h"
#include "lwo_module.h"
#include "option_pages.h"
#include "ox_api.h"
#include "ox_propsheet.h"

namespace {

// Dialog template numbers handed to PageRecord together with the plug-in's module handle.
constexpr int kLwsExportTemplate = 41, kLwoImportTemplate = 42, kLwoExportTemplate = 44;
// The same flags go to the engine's texture-maps page in the object sheet and in the scene sheet.
constexpr int kTextureMapsFlags = 0x80;

// Object export.
constexpr int kV56 = 322, kV60 = 323, kSaveUV = 314, kSaveVMAD = 325, kExtraMaps = 332;
constexpr int kUVFiles = 324, kUVIM = 326, kSubD = 1001;
// The subdivision combo takes kSubDModes texts from the plug-in's strings, starting at number 41;
// a stored mode outside 0..2 falls back to 2.
constexpr int kSubDFirstText = 41, kSubDModes = 3, kSubDDefault = 2;
// Scene export.
constexpr int kOneInstance = 333, kViewport = 332, kDoCopy = 330, kFolder = 327, kBrowse = 329;
// kViewport and kExtraMaps share 332, but they sit on different templates and each is only used by
// its own page's procedure.
constexpr int kUsePrefix = 331, kPrefix = 328;
// A folder the engine's chooser starts from and answers holds this many characters, its end included.
constexpr int kFolderUnits = 260;

// The import page's checkboxes; 322 here is a control of the import template, not the export
// page's 5.6 version button.
const PageCheckOption kImportChecks[] = {
    {300, "breakobject", 0}, {301, "textures", 1}, {319, "chkwrap", 1}, {321, "readUView", 1}, {322, "readSUBD", 1},
};
const PageCheckOption kExportChecks[] = {
    {kSaveUV, "SaveUV", 1},  {kSaveVMAD, "SaveVMAD", 1}, {kExtraMaps, "SaveExtraMaps", 0},
    {kUVFiles, "SaveUVfiles", 1}, {kUVIM, "SaveUVIM", 0},
};
const PageCheckOption kSceneChecks[] = {
    {kOneInstance, "oneinstance", 0}, {kViewport, "e_viewport", 1}, {kDoCopy, "docopy", 0}, {kUsePrefix, "useprefix", 0},
};

// Before the start command there is no interface object, so reads answer the default and writes do
// nothing, and the pages still open.
int GetInt(const GUID& key, const char* name, int def) {
    OX_API* api = LwoApi();
    return api ? api->GetOptionInt(&key, name, def) : def;
}
void SetInt(const GUID& key, const char* name, int value) {
    if (OX_API* api = LwoApi())
        api->SetOptionInt(&key, name, value);
}

// The control's whole text, however long.
std::u16string ControlText(HWND page, int id) {
    HWND control = GetDlgItem(page, id);
    if (!control)
        return {};
    const int length = GetWindowTextLengthW(control);
    // The buffer has room for the terminator; the length the control reports can be larger than
    // the text it copies, so the string is cut back to got.
    std::u16string text(static_cast<size_t>(length > 0 ? length : 0) + 1, u'\0');
    const int got = GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return text;
}

void Translate(HWND page) {
    if (OX_API* api = LwoApi())
        api->TranslateDialog(LwoPluginRecord(), page);
}

// ---- Object export ------------------------------------------------------------------------------

void ObjectExportEnabling(HWND page) {
    // With 5.6 (v60 off) only the separate UV file options apply; with 6.0 SaveUV applies, and
    // VMAD and extra maps only matter when UVs are saved, so they depend on both checks.
    const bool v60 = PageChecked(page, kV60);
    const bool uv = PageChecked(page, kSaveUV);
    PageEnable(page, kUVFiles, !v60);
    PageEnable(page, kUVIM, !v60);
    PageEnable(page, kSaveUV, v60);
    PageEnable(page, kSaveVMAD, v60 && uv);
    PageEnable(page, kExtraMaps, v60 && uv);
}

void ObjectExportLoad(HWND page) {
    // Under the object key SaveVersion is 1 for 6.0 and 0 for 5.6, and any nonzero value counts as
    // 6.0; the scene key uses 1 and 2 instead.
    const bool v60 = GetInt(kLwoTypeId, "SaveVersion", 1) != 0;
    CheckRadioButton(page, kV56, kV60, v60 ? kV60 : kV56);
    PageLoadChecks(LwoApi(), page, kLwoTypeId, kExportChecks, std::size(kExportChecks));
    OX_API* api = LwoApi();
    HWND combo = GetDlgItem(page, kSubD);
    if (!api || !combo)
        return;
    // The combo is filled each time the page opens; a text missing from the strings becomes an
    // empty entry, so each position still matches its mode number.
    for (int i = 0; i < kSubDModes; ++i) {
        const char16_t* text = api->GetPluginString(LwoPluginRecord(), kSubDFirstText + i);
        api->ComboAddString(combo, text ? text : u"");
    }
    // Example: a stored 5 lies outside 0..2 and selects mode 2.
    int mode = GetInt(kLwoTypeId, "SubDExportMode", kSubDDefault);
    if (mode < 0 || mode >= kSubDModes)
        mode = kSubDDefault;
    api->ComboSetCurSel(combo, mode);
}

void ObjectExportStore(HWND page) {
    SetInt(kLwoTypeId, "SaveVersion", PageChecked(page, kV60) ? 1 : 0);
    PageStoreChecks(LwoApi(), page, kLwoTypeId, kExportChecks, std::size(kExportChecks));
    OX_API* api = LwoApi();
    HWND combo = GetDlgItem(page, kSubD);
    if (!api || !combo)
        return;
    const intptr_t mode = api->ComboGetCurSel(combo);
    // A selection outside 0..2 stores the default 2 instead.
    SetInt(kLwoTypeId, "SubDExportMode", mode >= 0 && mode < kSubDModes ? static_cast<int>(mode) : kSubDDefault);
}

// ---- Scene export -------------------------------------------------------------------------------

void SceneExportEnabling(HWND page) {
    // The folder and its browse button only matter when files are copied; the prefix box only
    // matters when a prefix is used.
    const bool copy = PageChecked(page, kDoCopy);
    PageEnable(page, kFolder, copy);
    PageEnable(page, kBrowse, copy);
    PageEnable(page, kPrefix, PageChecked(page, kUsePrefix));
}

void SceneExportLoad(HWND page) {
    // Under the scene key 1 means 5.6 and any other value means 6.0; when nothing is stored the
    // default is 1.
    const bool v56 = GetInt(kLwsTypeId, "SaveVersion", 1) == 1;
    CheckRadioButton(page, kV56, kV60, v56 ? kV56 : kV60);
    PageLoadChecks(LwoApi(), page, kLwsTypeId, kSceneChecks, std::size(kSceneChecks));
    OX_API* api = LwoApi();
    if (!api)
        return;
    // The stored texts are read whole: their size first (in bytes, which is room enough in units).
    const int folderSize = api->GetOptionSize(&kLwsTypeId, "folder");
    std::u16string folder(static_cast<size_t>(folderSize > 0 ? folderSize : 0) + 1, u'\0');
    // The size is given to the engine in bytes. The control's text is replaced only when the read
    // succeeds, so a missing option leaves the template's text in place.
    if (api->GetOptionString(&kLwsTypeId, "folder", folder.data(), static_cast<int>(folder.size() * sizeof(char16_t))))
        SetDlgItemTextW(page, kFolder, folder.c_str());
    const int prefixBytes = api->GetOptionSize(&kLwsTypeId, "prefix");
    std::string prefix(static_cast<size_t>(prefixBytes > 0 ? prefixBytes : 0) + 1, '\0');
    // The prefix is narrow text, so it is read and written with the A functions.
    if (api->GetOptionStringA(&kLwsTypeId, "prefix", prefix.data(), static_cast<int>(prefix.size())))
        SetWindowTextA(GetDlgItem(page, kPrefix), prefix.c_str());
    if (HWND first = GetDlgItem(page, kV56))
        SetFocus(first);
}

void SceneExportStore(HWND page) {
    SetInt(kLwsTypeId, "SaveVersion", PageChecked(page, kV60) ? 2 : 1);
    PageStoreChecks(LwoApi(), page, kLwsTypeId, kSceneChecks, std::size(kSceneChecks));
    OX_API* api = LwoApi();
    if (!api)
        return;
    // Folder and prefix are written only while their checkboxes are on; with a box unchecked, the
    // last stored text stays for next time.
    if (PageChecked(page, kDoCopy))
        api->SetOptionString(&kLwsTypeId, "folder", ControlText(page, kFolder).c_str());
    if (PageChecked(page, kUsePrefix)) {
        HWND control = GetDlgItem(page, kPrefix);
        // Without the control, length and got are both 0 and an empty prefix is stored.
        const int length = control ? GetWindowTextLengthA(control) : 0;
        std::string prefix(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
        const int got = control ? GetWindowTextA(control, prefix.data(), static_cast<int>(prefix.size())) : 0;
        prefix.resize(static_cast<size_t>(got > 0 ? got : 0));
        api->SetOptionStringA(&kLwsTypeId, "prefix", prefix.c_str());
    }
}

// The engine's folder chooser, starting at the folder typed; a folder too long for the chooser is
// refused with a message rather than cut.
void BrowseFolder(HWND page) {
    OX_API* api = LwoApi();
    if (!api)
        return;
    const std::u16string typed = ControlText(page, kFolder);
    // Example: with kFolderUnits at 260, a name of 259 units fits along with its terminator, and
    // one of 260 units is refused.
    if (typed.size() >= static_cast<size_t>(kFolderUnits)) {
        MessageBoxW(page, u"The folder name is too long.", nullptr, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // The buffer is zero-filled, so the copy needs no terminator of its own; the chooser answers
    // in the same buffer.
    char16_t folder[kFolderUnits] = {};
    typed.copy(folder, typed.size());
    // The control's text changes only when the chooser reports a choice.
    if (api->BrowseForFolder(api->GetMainWindow(0), folder, nullptr))
        SetDlgItemTextW(page, kFolder, folder);
}

}  // namespace

INT_PTR LwoImportDlgProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        Translate(page);
        PageLoadChecks(LwoApi(), page, kLwoTypeId, kImportChecks, std::size(kImportChecks));
        return TRUE;
    case WM_NOTIFY:
        // Only the apply notice is handled here; every other notice falls through to the common
        // handler.
        if (!PageIsNotice(lparam, PSN_APPLY))
            break;
        PageStoreChecks(LwoApi(), page, kLwoTypeId, kImportChecks, std::size(kImportChecks));
        return PageAnswer(page, PSNRET_NOERROR);
    default: break;
    }
    return PageCommonMessage(LwoApi(), page, message, wparam, lparam, "imp_lwo.htm") ? TRUE : FALSE;
}

INT_PTR LwoExportDlgProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        Translate(page);
        ObjectExportLoad(page);
        ObjectExportEnabling(page);
        return TRUE;
    case WM_NOTIFY:
        if (!PageIsNotice(lparam, PSN_APPLY))
            break;
        ObjectExportStore(page);
        return PageAnswer(page, PSNRET_NOERROR);
    case WM_COMMAND: {
        const int id = LOWORD(wparam);
        // Only the version buttons and SaveUV change what the enabling depends on; other commands
        // go on to the common handler.
        if (id == kSaveUV || id == kV56 || id == kV60) {
            ObjectExportEnabling(page);
            return TRUE;
        }
        break;
    }
    default: break;
    }
    return PageCommonMessage(LwoApi(), page, message, wparam, lparam, "exp_lwo.htm") ? TRUE : FALSE;
}

INT_PTR LwsExportDlgProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        Translate(page);
        SceneExportLoad(page);
        SceneExportEnabling(page);
        return TRUE;
    case WM_NOTIFY:
        if (!PageIsNotice(lparam, PSN_APPLY))
            break;
        SceneExportStore(page);
        return PageAnswer(page, PSNRET_NOERROR);
    case WM_COMMAND: {
        const int id = LOWORD(wparam);
        if (id == kDoCopy || id == kUsePrefix || id == kViewport) {
            SceneExportEnabling(page);
            return TRUE;
        }
        // The browse button is handled here and is not passed on.
        if (id == kBrowse) {
            BrowseFolder(page);
            return TRUE;
        }
        break;
    }
    default: break;
    }
    return PageCommonMessage(LwoApi(), page, message, wparam, lparam, "exp_lws.htm") ? TRUE : FALSE;
}

int LwoImportPages(ox_PROPSHEET* sheet, int run) {
    if (!sheet)
        return 0;
    const PROPSHEETPAGEW record =
        PageRecord(LwoModule(), kLwoImportTemplate, run ? u"General" : u"Object import", LwoImportDlgProc);
    sheet->AddPage(&record);
    // Without run the caller runs the sheet later, so 1 only says the page was added.
    return run ? sheet->Run() : 1;
}

int LwoExportPages(ox_PROPSHEET* sheet, int inScene) {
    if (!sheet)
        return 0;
    const PROPSHEETPAGEW record = PageRecord(LwoModule(), kLwoExportTemplate, inScene ? u"Objects" : u"General", LwoExportDlgProc);
    sheet->AddPage(&record);
    // Inside a scene sheet the scene builder adds the remaining pages and runs the sheet, so only
    // the materials page is added here.
    if (inScene) {
        sheet->AddMaterialPage(0);
        return 1;
    }
    sheet->AddTexturePage(kTextureMapsFlags);
    sheet->AddTransformPage(0);
    sheet->AddMaterialPage(0);
    return sheet->Run();
}

int LwsExportPages(ox_PROPSHEET* sheet) {
    if (!sheet)
        return 0;
    const PROPSHEETPAGEW record = PageRecord(LwoModule(), kLwsExportTemplate, u"General", LwsExportDlgProc);
    sheet->AddPage(&record);
    // The object pages come second, giving the order scene page, objects, materials, animation,
    // texture maps, transform; this inner call does not run the sheet.
    LwoExportPages(sheet, 1);
    sheet->AddAnimationPage(0);
    sheet->AddTexturePage(kTextureMapsFlags);
    sheet->AddTransformPage(0);
    return sheet->Run();
}
