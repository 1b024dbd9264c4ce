/*
 * Builds the dotXSI plug-in's property-sheet pages: two export pages (General and Animation) and
 * one import page. Each dialog procedure works the same way. On WM_INITDIALOG it translates the
 * page, loads its options from the engine's option store and sets which controls are enabled. On
 * the sheet's apply notice it writes the options back. Check boxes go through the shared
 * PageLoadChecks/PageStoreChecks tables, while the version radio group, the rescale type, the two
 * hundredths edits and the sample rate are handled by hand. Any message a procedure leaves
 * unhandled falls through to PageCommonMessage with the help page.
 */
#include "xsi_pages.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "commctrl.h"
#include "option_pages.h"
#include "ox_api.h"
#include "ox_propsheet.h"
#include "xsi_module.h"
#include "xsi_writer.h"

namespace {

// Dialog template ids that PageRecord looks up in the plug-in's module.
constexpr int kExportTemplate = 103, kAnimationTemplate = 63, kImportTemplate = 104;
constexpr char kHelpPage[] = "exp_xsi.htm";
// The numbers an edit may hold: whole numbers whose hundredths still fit the stored float.
constexpr float kEditMin = -2000000000.0f, kEditMax = 2000000000.0f;

// General (export).
constexpr int kVersionFirst = 2010, kVersionLast = 2012;
// Named apart from the other check boxes because ExportEnabling ties TopFrame to SwapYZ.
constexpr int kTopFrame = 1002, kSwapYZ = 1023;
// Animation.
constexpr int kAnimEnable = 240, kRescale = 551, kSetLength = 552, kChangeTo = 553;
constexpr int kLengthEdit = 554, kPercentEdit = 555, kReverse = 556, kMergeKeys = 529;
// The sample rate edit and its label carry no option of their own here; they follow the animation
// switch in AnimationEnabling.
constexpr int kSample = 1007, kSampleRate = 1008, kSampleLabel = 1009;
// Import.
constexpr int kTargetCamera = 1024, kJoints = 1025;

// The export check boxes and the values they show while their option is missing: the writer's own
// defaults, so that a page applied unchanged leaves the next export as it was.
const TXSIWriter::Options kWriter;
const PageCheckOption kExportChecks[] = {
    {1012, "Materials", kWriter.materials},   {1000, "Normals", kWriter.normals},
    {1001, "Textures", kWriter.textures},     {kTopFrame, "TopFrame", kWriter.topFrame},
    {1003, "FlipNormal", kWriter.flipNormal}, {1004, "Rescale2d", kWriter.rescale2d},
    {1006, "Indent", kWriter.indent},         {1021, "Color", kWriter.color},
    {kSwapYZ, "SwapYZ", kWriter.swapYZ},      {1024, "MakeCompatibleWithXSI2", kWriter.compatibleWithXsi2},
};
// Rescale, reverse and merge keys default to off; enable and sampling take the writer's defaults.
const PageCheckOption kAnimationChecks[] = {
    {kAnimEnable, "anim\\enable", kWriter.animEnable},
    {kRescale, "anim\\rescale", 0},
    {kReverse, "anim\\reverse", 0},
    {kMergeKeys, "anim\\mergekeys", 0},
    {kSample, "anim\\sampleanimation", kWriter.sampleAnimation},
};
const PageCheckOption kImportChecks[] = {{kTargetCamera, "TargetCamera", 0}, {kJoints, "Joints", 0}};

// An option kept as a float but edited as a whole number of hundredths in control.
struct FloatOption {
    int control;
    const char* option;
    float def;
};
// Shown as hundredths. The collector takes the rescale percent as a fraction (1.0 keeps the
// length), so its default here is 1.0, shown as 100; a length of 0 is what it reads as "keep the
// length", so a fresh sheet with "Set length to" ticked changes no time.
const FloatOption kAnimationFloats[] = {{kLengthEdit, "anim\\setLengthTo", 0.0f},
                                        {kPercentEdit, "anim\\rescalepercent", 1.0f}};

// Without the engine API, reads answer the default and writes are dropped.
int GetInt(const char* name, int def) {
    OX_API* api = XsiApi();
    return api ? api->GetOptionInt(&kXsiTypeId, name, def) : def;
}
void SetInt(const char* name, int value) {
    if (OX_API* api = XsiApi())
        api->SetOptionInt(&kXsiTypeId, name, value);
}
float GetFloat(const char* name, float def) {
    OX_API* api = XsiApi();
    return api ? api->GetOptionFloat(&kXsiTypeId, name, def) : def;
}
void SetFloat(const char* name, float value) {
    if (OX_API* api = XsiApi())
        api->SetOptionFloat(&kXsiTypeId, name, value);
}

// A whole number shown in an edit, kept inside what an int holds.
void ShowNumber(HWND page, int id, double value) {
    // Rounds, then clamps so the int cast cannot overflow; for example, 1e12 shows as INT_MAX. The
    // TRUE flag makes SetDlgItemInt show the value as signed, so -5 shows as -5.
    const double clamped = std::clamp(std::nearbyint(value), static_cast<double>(INT_MIN), static_cast<double>(INT_MAX));
    SetDlgItemInt(page, id, static_cast<UINT>(static_cast<int>(clamped)), TRUE);
}

// The edit's number, range-checked by the engine's number box; false (the box shown) when the
// field holds no number in range.
bool ReadNumber(HWND page, int id, int* out) {
    OX_API* api = XsiApi();
    float value = 0;
    // On failure *out is left untouched, so the caller must not store it.
    if (!api || !api->GetDlgItemFloat(page, id, &value, kEditMin, kEditMax, 1))
        return false;
    *out = static_cast<int>(std::nearbyint(value));
    return true;
}

void Translate(HWND page) {
    if (OX_API* api = XsiApi())
        api->TranslateDialog(XsiPluginRecord(), page);
}

bool IsApply(LPARAM lparam) { return PageIsNotice(lparam, PSN_APPLY); }

// ---- General (export) ---------------------------------------------------------------------------

void ExportEnabling(HWND page) {
    // Swap YZ forces Top Frame on and locks it. Unticking Swap YZ only unlocks Top Frame and
    // leaves it ticked.
    if (PageChecked(page, kSwapYZ)) {
        PageCheck(page, kTopFrame, true);
        PageEnable(page, kTopFrame, false);
    } else {
        PageEnable(page, kTopFrame, true);
    }
}

void ExportLoad(HWND page) {
    // Three radio buttons cover versions 0..2, so a stored 5 shows as the last button and a
    // negative value as the first.
    const int version = std::clamp(GetInt("SaveAsVersion", kWriter.saveAsVersion), 0, 2);
    CheckRadioButton(page, kVersionFirst, kVersionLast, kVersionFirst + version);
    PageLoadChecks(XsiApi(), page, kXsiTypeId, kExportChecks, std::size(kExportChecks));
}

void ExportStore(HWND page) {
    int version = 0;
    // The last checked button wins; with none checked the version stored is 0.
    for (int id = kVersionFirst; id <= kVersionLast; ++id)
        if (PageChecked(page, id))
            version = id - kVersionFirst;
    SetInt("SaveAsVersion", version);
    PageStoreChecks(XsiApi(), page, kXsiTypeId, kExportChecks, std::size(kExportChecks));
}

// ---- Animation ----------------------------------------------------------------------------------

void AnimationEnabling(HWND page) {
    const bool on = PageChecked(page, kAnimEnable);
    // The rescale choices and their edits are live only while animation is on and rescale is
    // ticked.
    const bool rescale = on && PageChecked(page, kRescale);
    for (int id : {kRescale, kReverse, kMergeKeys, kSample, kSampleRate, kSampleLabel})
        PageEnable(page, id, on);
    PageEnable(page, kSetLength, rescale);
    PageEnable(page, kChangeTo, rescale);
    PageEnable(page, kLengthEdit, rescale && PageChecked(page, kSetLength));
    PageEnable(page, kPercentEdit, rescale && PageChecked(page, kChangeTo));
}

void AnimationLoad(HWND page) {
    PageLoadChecks(XsiApi(), page, kXsiTypeId, kAnimationChecks, std::size(kAnimationChecks));
    // A missing rescale type counts as 1, which selects the percent button.
    const int type = GetInt("anim\\rescaletype", 1);
    CheckRadioButton(page, kSetLength, kChangeTo, type == 1 ? kChangeTo : kSetLength);
    for (const FloatOption& f : kAnimationFloats)
        ShowNumber(page, f.control, static_cast<double>(GetFloat(f.option, f.def)) * 100.0);
    // The writer samples at least every frame, so 1 shows what a missing rate does.
    ShowNumber(page, kSampleRate, GetInt("anim\\samplerate", 1));
}

// false, with the focus on the field, when an edit holds no number in range: nothing is stored.
bool AnimationStore(HWND page) {
    // Every edit is read before anything is stored, so one bad field leaves all the options as
    // they were.
    int values[std::size(kAnimationFloats)] = {};
    for (size_t i = 0; i < std::size(kAnimationFloats); ++i)
        if (!ReadNumber(page, kAnimationFloats[i].control, &values[i]))
            return false;
    int rate = 0;
    if (!ReadNumber(page, kSampleRate, &rate))
        return false;
    PageStoreChecks(XsiApi(), page, kXsiTypeId, kAnimationChecks, std::size(kAnimationChecks));
    // Anything other than "Change to" is stored as 0, the set-length mode.
    SetInt("anim\\rescaletype", PageChecked(page, kChangeTo) ? 1 : 0);
    for (size_t i = 0; i < std::size(kAnimationFloats); ++i)
        SetFloat(kAnimationFloats[i].option, static_cast<float>(static_cast<double>(values[i]) * 0.01));
    SetInt("anim\\samplerate", rate);
    return true;
}

}  // namespace

INT_PTR XsiExportDlgProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        Translate(page);
        ExportLoad(page);
        // Load runs before enabling so that the enabled state follows the loaded Swap YZ check.
        ExportEnabling(page);
        return TRUE;
    case WM_NOTIFY:
        if (!IsApply(lparam))
            break;
        ExportStore(page);
        // The store cannot fail, so apply is always accepted.
        return PageAnswer(page, PSNRET_NOERROR);
    case WM_COMMAND:
        // Only Swap YZ changes what is enabled on this page.
        if (LOWORD(wparam) == kSwapYZ) {
            ExportEnabling(page);
            return TRUE;
        }
        break;
    default: break;
    }
    return PageCommonMessage(XsiApi(), page, message, wparam, lparam, kHelpPage) ? TRUE : FALSE;
}

INT_PTR XsiAnimationDlgProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        Translate(page);
        AnimationLoad(page);
        AnimationEnabling(page);
        return TRUE;
    case WM_NOTIFY:
        if (!IsApply(lparam))
            break;
        // A bad edit answers PSNRET_INVALID_NOCHANGEPAGE, which keeps the sheet open on this page.
        return PageAnswer(page, AnimationStore(page) ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE);
    case WM_COMMAND: {
        const int id = LOWORD(wparam);
        // Only clicks on the controls that gate others recompute the enabling; clicks elsewhere go
        // on to the common handler.
        if (HIWORD(wparam) == BN_CLICKED &&
            (id == kAnimEnable || id == kRescale || id == kSetLength || id == kChangeTo)) {
            AnimationEnabling(page);
            return TRUE;
        }
        break;
    }
    default: break;
    }
    return PageCommonMessage(XsiApi(), page, message, wparam, lparam, kHelpPage) ? TRUE : FALSE;
}

INT_PTR XsiImportDlgProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        Translate(page);
        // The import page has no dependent controls, so it needs no enabling step.
        PageLoadChecks(XsiApi(), page, kXsiTypeId, kImportChecks, std::size(kImportChecks));
        return TRUE;
    case WM_NOTIFY:
        if (!IsApply(lparam))
            break;
        PageStoreChecks(XsiApi(), page, kXsiTypeId, kImportChecks, std::size(kImportChecks));
        return PageAnswer(page, PSNRET_NOERROR);
    default: break;
    }
    return PageCommonMessage(XsiApi(), page, message, wparam, lparam, kHelpPage) ? TRUE : FALSE;
}

int XsiExportPages(ox_PROPSHEET* sheet) {
    // A null sheet answers 0 without adding or running anything.
    if (!sheet)
        return 0;
    // The page records are locals handed to AddPage by address, and they stay alive until Run
    // returns.
    const PROPSHEETPAGEW general = PageRecord(XsiModule(), kExportTemplate, u"General", XsiExportDlgProc);
    const PROPSHEETPAGEW animation = PageRecord(XsiModule(), kAnimationTemplate, u"Animation", XsiAnimationDlgProc);
    sheet->AddPage(&general);
    sheet->AddPage(&animation);
    // The engine's texture and transform pages follow the plug-in's two pages, in that order.
    sheet->AddTexturePage(0);
    sheet->AddTransformPage(0);
    return sheet->Run();
}

int XsiImportPages(ox_PROPSHEET* sheet) {
    if (!sheet)
        return 0;
    const PROPSHEETPAGEW general = PageRecord(XsiModule(), kImportTemplate, u"General", XsiImportDlgProc);
    sheet->AddPage(&general);
    return sheet->Run();
}
