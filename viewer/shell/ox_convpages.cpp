/*
 * Runs the four property-sheet pages of the export conversion options: geometry transform,
 * materials, texture maps and animation. On WM_INITDIALOG each page procedure stores the sheet
 * from its page record, loads its controls from the option store under the sheet's key, and then
 * sets which controls are enabled. WM_COMMAND keeps the enabling and the linked fields up to date.
 * PSN_APPLY validates every number, showing an error box on a bad entry and refusing to leave the
 * page, before it writes the options back. The transform page uses the file-wide g_transformState
 * to keep its own field writes from setting off recalculation.
 */
#include "ox_convpages.h"

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "ox_api_object.h"
#include "ox_colorbutton.h"
#include "ox_filetypes.h"
#include "ox_icons.h"
#include "ox_lng.h"
#include "ox_options.h"
#include "ox_sheet.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "ox_win32.h"

namespace {

constexpr int kPathChars = 260;
constexpr int kExtensionChars = 64;

// ---- Shared page plumbing -------------------------------------------------------------------------

TOxPropSheet* SheetOf(HWND page) {
    // Returns the pointer Attach stored, which is null before WM_INITDIALOG or when the page
    // record carried none.
    return reinterpret_cast<TOxPropSheet*>(GetWindowLongPtrW(page, GWLP_USERDATA));
}

// Keeps the sheet in the page's user data and translates the page.
TOxPropSheet* Attach(HWND page, LPARAM lparam) {
    LngTranslateWindow(page, nullptr);
    // The lParam of WM_INITDIALOG is the PROPSHEETPAGEW record. That record's own lParam holds the
    // sheet as an ox_PROPSHEET, which is cast down to TOxPropSheet.
    const auto* record = reinterpret_cast<const PROPSHEETPAGEW*>(lparam);
    auto* sheet = record ? static_cast<TOxPropSheet*>(reinterpret_cast<ox_PROPSHEET*>(record->lParam)) : nullptr;
    SetWindowLongPtrW(page, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(sheet));
    return sheet;
}

// A sheet's file type takes precedence over the sheet's own option key. With no sheet, a default
// GUID is returned.
GUID KeyOf(const TOxPropSheet* sheet) {
    if (!sheet)
        return GUID{};
    if (sheet->FileType())
        return OxConversionOptionKey(*sheet->FileType());
    return sheet->OptionKey();
}

bool Checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }
void Check(HWND page, int id, bool on) { CheckDlgButton(page, id, on ? BST_CHECKED : BST_UNCHECKED); }
void Enable(HWND page, int id, bool on) {
    if (HWND c = GetDlgItem(page, id))
        EnableWindow(c, on ? TRUE : FALSE);
}
void Show(HWND page, int id, bool on) {
    if (HWND c = GetDlgItem(page, id))
        ShowWindow(c, on ? SW_SHOW : SW_HIDE);
}

// Answers a notification through the page's message result.
INT_PTR Answer(HWND page, LONG_PTR result) {
    // A dialog procedure returns a notification's answer through DWLP_MSGRESULT. Returning TRUE
    // tells the dialog manager that the message was handled.
    SetWindowLongPtrW(page, DWLP_MSGRESULT, result);
    return TRUE;
}

// One option store call site for the pages, under the page's key.
class Options {
public:
    // The key is read once, at construction, so the sheet must be attached before an Options is
    // created.
    explicit Options(HWND page) : key_(KeyOf(SheetOf(page))), api_(OxApiObject()) {}
    int Int(const char* name, int def) { return api_ ? api_->GetOptionInt(&key_, name, def) : def; }
    float Float(const char* name, float def) { return api_ ? api_->GetOptionFloat(&key_, name, def) : def; }
    void SetInt(const char* name, int value) {
        if (api_)
            api_->SetOptionInt(&key_, name, value);
    }
    void SetFloat(const char* name, float value) {
        if (api_)
            api_->SetOptionFloat(&key_, name, value);
    }
    void SetBool(HWND page, const char* name, int id) { SetInt(name, Checked(page, id) ? 1 : 0); }
    std::string TextA(const char* name) {
        // Reads into a zeroed 4096-byte buffer, so with no API the result is an empty string.
        char text[4096] = {};
        if (api_)
            api_->GetOptionStringA(&key_, name, text, sizeof text);
        return text;
    }
    void SetTextA(const char* name, const std::string& text) {
        if (api_)
            api_->SetOptionStringA(&key_, name, text.c_str());
    }
    void LoadText(HWND page, const char* name, int id, int chars) {
        // The buffer holds chars + 1 UTF-16 units and its size is passed in bytes. The field keeps
        // its text when the read fails or there is no API.
        std::u16string text(static_cast<size_t>(chars) + 1, u'\0');
        if (api_ && api_->GetOptionString(&key_, name, text.data(), static_cast<int>(text.size() * sizeof(char16_t))))
            OxSetDlgItemText(page, id, text.c_str());
    }
    void StoreText(HWND page, const char* name, int id, int chars) {
        std::u16string text(static_cast<size_t>(chars) + 1, u'\0');
        // Takes at most chars units plus the terminator from the control; an empty field is stored
        // as empty text.
        OxGetDlgItemText(page, id, text.data(), chars + 1);
        if (api_)
            api_->SetOptionString(&key_, name, text.c_str());
    }
    [[nodiscard]] OX_API* Api() const { return api_; }

private:
    GUID key_;
    OX_API* api_;
};

// A number read without a message; 1 when the field holds one in [min, max].
bool ReadQuiet(HWND page, int id, float min, float max, float* out) {
    // With showError 0, a bad or out-of-range entry just returns false; this is used while the
    // user is still typing.
    OX_API* api = OxApiObject();
    return api && api->GetDlgItemFloat(page, id, out, min, max, /*showError=*/0);
}
// The same with the input-error box on a bad entry.
bool ReadChecked(HWND page, int id, float min, float max, float* out) {
    OX_API* api = OxApiObject();
    return api && api->GetDlgItemFloat(page, id, out, min, max, /*showError=*/1);
}

void ShowHelpTopic(const char* topic) {
    if (OX_API* api = OxApiObject())
        api->ShowHelp(topic, 0);
}

// ---- Geometry transform -------------------------------------------------------------------------

constexpr int kTmPosition[3] = {282, 283, 284};
constexpr int kTmRotation[3] = {285, 286, 287};
constexpr int kTmPercent[3] = {288, 289, 290};
constexpr int kTmFit[3] = {291, 292, 293};
constexpr int kTmFactor[3] = {334, 335, 336};
constexpr int kTmDivide[3] = {337, 338, 339};
constexpr int kTmCenter = 294, kTmEnable = 295, kTmProportions = 296;
constexpr int kTmActual = 297, kTmFitMode = 298, kTmPercentMode = 299;
// Bound for scale entries read while the user types, applied to percent, factor and divide-by
// alike.
constexpr float kTmScaleLimit = 1e8f;

// Keeps the recalculation from re-entering itself through the change notices of the fields it
// writes: 1 idle, 2 busy. Busy while a page loads.
int g_transformState = 1;

// Option names per axis, x first, indexed like the control arrays above.
const char* const kTmScale[3] = {"tm\\SX", "tm\\SY", "tm\\SZ"};
const char* const kTmFitName[3] = {"tm\\FX", "tm\\FY", "tm\\FZ"};
const char* const kTmRotationName[3] = {"tm\\RX", "tm\\RY", "tm\\RZ"};
const char* const kTmPositionName[3] = {"tm\\X", "tm\\Y", "tm\\Z"};

// Writes the percent, factor and divide-by rows for the factors, leaving out the field being edited.
void WriteScaleRows(HWND page, const float factor[3], int skip) {
    // Each axis shows the same factor three ways: factor 0.5 writes 50 as percent, 0.5 as factor
    // and 2 as divide-by. A zero factor leaves divide-by as it was. A skip of 0 matches no control
    // here, so every field is written.
    for (int a = 0; a < 3; ++a) {
        if (kTmPercent[a] != skip)
            OxSetDlgItemFloat(page, kTmPercent[a], static_cast<double>(factor[a]) * 100.0);
        if (kTmFactor[a] != skip)
            OxSetDlgItemFloat(page, kTmFactor[a], factor[a]);
        if (kTmDivide[a] != skip && factor[a] != 0)
            OxSetDlgItemFloat(page, kTmDivide[a], 1.0 / static_cast<double>(factor[a]));
    }
}

void TransformEnabling(HWND page) {
    const bool on = Checked(page, kTmEnable);
    // The scale rows and fit fields stay disabled in actual-size mode.
    const bool scale = on && !Checked(page, kTmActual);
    for (int a = 0; a < 3; ++a) {
        Enable(page, kTmPosition[a], on);
        Enable(page, kTmRotation[a], on);
        Enable(page, kTmPercent[a], scale);
        Enable(page, kTmFit[a], scale);
        Enable(page, kTmFactor[a], scale);
        Enable(page, kTmDivide[a], scale);
    }
    for (int id : {kTmCenter, kTmProportions, kTmActual, kTmFitMode, kTmPercentMode})
        Enable(page, id, on);
}

void TransformLoad(HWND page) {
    Options o(page);
    Check(page, kTmEnable, o.Int("tm\\enable", 0) != 0);
    const int mode = o.Int("tm\\ScaleMode", 0);
    // ScaleMode 1 checks the fit radio, 2 the percent radio, and anything else actual size.
    // CheckRadioButton relies on kTmActual..kTmPercentMode being the group's consecutive ids.
    CheckRadioButton(page, kTmActual, kTmPercentMode, mode == 1 ? kTmFitMode : mode == 2 ? kTmPercentMode : kTmActual);
    float factor[3];
    for (int a = 0; a < 3; ++a) {
        OxSetDlgItemFloat(page, kTmFit[a], o.Float(kTmFitName[a], 1));
        // Only the factors are stored; the percent and divide-by texts are derived from them by
        // WriteScaleRows.
        factor[a] = o.Float(kTmScale[a], 1);
        OxSetDlgItemFloat(page, kTmRotation[a], o.Float(kTmRotationName[a], 0));
        OxSetDlgItemFloat(page, kTmPosition[a], o.Float(kTmPositionName[a], 0));
    }
    WriteScaleRows(page, factor, 0);
    Check(page, kTmProportions, o.Int("tm\\PropScale", 1) != 0);
    Check(page, kTmCenter, o.Int("tm\\CenterPos", 1) != 0);
}

// The axis and row of a scale field; false for other controls.
bool ScaleField(int id, int* axis, const int** row) {
    // Reports the row as a pointer to one of the constant arrays, which ScaleEdited compares by
    // identity.
    for (const int* r : {kTmPercent, kTmFactor, kTmDivide})
        for (int a = 0; a < 3; ++a)
            if (r[a] == id) {
                *axis = a;
                *row = r;
                return true;
            }
    return false;
}

void ScaleEdited(HWND page, int id, int axis, const int* row) {
    // The state is set to busy first, because the fields written below send EN_UPDATE, and the
    // page procedure ignores that while busy.
    g_transformState = 2;
    float value = 0;
    // An entry that does not read, such as empty, just "-" or out of range, leaves every other
    // field as it is.
    if (ReadQuiet(page, id, -kTmScaleLimit, kTmScaleLimit, &value)) {
        float factor[3] = {1, 1, 1};
        // Converts the edited row to a factor: 250 percent gives 2.5 and divide-by 4 gives 0.25. A
        // divide-by of 0 keeps the factor at 1.
        if (row == kTmPercent)
            factor[axis] = value * 0.01f;
        else if (row == kTmFactor)
            factor[axis] = value;
        else if (value != 0)
            factor[axis] = 1.0f / value;
        for (int a = 0; a < 3; ++a) {
            if (a == axis)
                continue;
            // With proportions on, the other axes copy the edited factor. Otherwise each keeps
            // what its factor field reads, or 1 when that field does not read.
            if (Checked(page, kTmProportions)) {
                factor[a] = factor[axis];
                continue;
            }
            float other = 1;
            if (ReadQuiet(page, kTmFactor[a], -kTmScaleLimit, kTmScaleLimit, &other))
                factor[a] = other;
        }
        // The edited field is skipped so that the text being typed is not replaced.
        WriteScaleRows(page, factor, id);
    }
    g_transformState = 1;
}

void FitEdited(HWND page, int id) {
    g_transformState = 2;
    float value = 0;
    // A readable fit value is copied as its typed text into the other two fit fields.
    if (ReadQuiet(page, id, -kTmScaleLimit, kTmScaleLimit, &value)) {
        char16_t text[64] = {};
        OxGetDlgItemText(page, id, text, 64);
        for (int f : kTmFit)
            if (f != id)
                OxSetDlgItemText(page, f, text);
    }
    g_transformState = 1;
}

// Gives the three fields of a row the average of those that read, when any does.
void AverageRow(HWND page, const int* row) {
    // For example, fit fields holding 2, 4 and an empty entry become 3 in all three fields,
    // including the empty one.
    double sum = 0;
    int count = 0;
    for (int a = 0; a < 3; ++a) {
        float v = 0;
        if (ReadQuiet(page, row[a], -kTmScaleLimit, kTmScaleLimit, &v)) {
            sum += v;
            ++count;
        }
    }
    if (count == 0)
        return;
    for (int a = 0; a < 3; ++a)
        OxSetDlgItemFloat(page, row[a], sum / count);
}

LONG_PTR TransformApply(HWND page) {
    float percent[3], fit[3], rotation[3], position[3];
    // All twelve fields are checked before anything is saved. The first bad one shows the error
    // box and keeps the page open. Fit values must be positive, rotations lie in [-180, 360], and
    // positions lie within ±1e10.
    for (int a = 0; a < 3; ++a)
        if (!ReadChecked(page, kTmPercent[a], -1e8f, 1e8f, &percent[a]))
            return PSNRET_INVALID_NOCHANGEPAGE;
    for (int a = 0; a < 3; ++a)
        if (!ReadChecked(page, kTmFit[a], 1e-8f, 1e8f, &fit[a]))
            return PSNRET_INVALID_NOCHANGEPAGE;
    for (int a = 0; a < 3; ++a)
        if (!ReadChecked(page, kTmRotation[a], -180.0f, 360.0f, &rotation[a]))
            return PSNRET_INVALID_NOCHANGEPAGE;
    for (int a = 0; a < 3; ++a)
        if (!ReadChecked(page, kTmPosition[a], -1e10f, 1e10f, &position[a]))
            return PSNRET_INVALID_NOCHANGEPAGE;
    Options o(page);
    o.SetBool(page, "tm\\enable", kTmEnable);
    o.SetInt("tm\\ScaleMode", Checked(page, kTmFitMode) ? 1 : Checked(page, kTmPercentMode) ? 2 : 0);
    for (int a = 0; a < 3; ++a) {
        o.SetFloat(kTmFitName[a], fit[a]);
        // Only the percent row is saved, converted to a factor (150 becomes 1.5). The factor and
        // divide-by fields are not read on apply.
        o.SetFloat(kTmScale[a], percent[a] * 0.01f);
        o.SetFloat(kTmRotationName[a], rotation[a]);
        o.SetFloat(kTmPositionName[a], position[a]);
    }
    o.SetBool(page, "tm\\PropScale", kTmProportions);
    o.SetBool(page, "tm\\CenterPos", kTmCenter);
    return PSNRET_NOERROR;
}

// ---- Materials ----------------------------------------------------------------------------------

struct ColourRow {
    const char* name;  // "ambient", "diffuse", ...
    // The row's dialog ids: the set and scale check boxes, the colour button, the percent field
    // and its spin control.
    int setBox, scaleBox, colour, edit, spin;
};
constexpr ColourRow kColourRows[4] = {
    {"ambient", 2006, 2008, 2007, 2021, 2022},
    {"diffuse", 2010, 2012, 2011, 391, 395},
    {"specular", 2013, 2015, 2014, 392, 396},
    {"emissive", 2016, 2018, 2017, 393, 397},
};
constexpr int kMatEnable = 295, kMatTextured = 2005, kMatTexturedColour = 2009;
constexpr int kMatOpacityMode = 2019, kMatOpacity = 398, kMatOpacitySpin = 399;
constexpr int kMatGlossMode = 2020, kMatGloss = 400, kMatGlossSpin = 401;
// Every spin control runs from 0 to this value.
constexpr int kSpinMax = 1000;

// For example, ("mat\\", "diffuse", "mode") gives "mat\diffuse_mode", the name ReadRule in the
// conversion reads.
std::string OptionName(const char* folder, const char* row, const char* what) {
    return std::string(folder) + row + "_" + what;
}

COLORREF ButtonColour(HWND page, int id) {
    return static_cast<COLORREF>(SendDlgItemMessageW(page, id, kOxColorGet, 0, 0));
}
void SetButtonColour(HWND page, int id, COLORREF colour) {
    SendDlgItemMessageW(page, id, kOxColorSet, colour, 0);
}

void MaterialsEnabling(HWND page) {
    const bool on = Checked(page, kMatEnable);
    // Every child except the enable box follows it, labels included.
    for (HWND c = GetWindow(page, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (GetDlgCtrlID(c) != kMatEnable)
            EnableWindow(c, on ? TRUE : FALSE);
}

void MaterialsLoad(HWND page) {
    Options o(page);
    Check(page, kMatEnable, o.Int("mat\\enable", 0) != 0);
    Check(page, kMatTextured, o.Int("mat\\txt", 0) != 0);
    SetButtonColour(page, kMatTexturedColour, static_cast<COLORREF>(o.Int("mat\\txt_color", 0xFFFFFF)));
    for (const ColourRow& r : kColourRows) {
        const int mode = o.Int(OptionName("mat\\", r.name, "mode").c_str(), 0);
        Check(page, r.setBox, mode == 1);
        Check(page, r.scaleBox, mode == 2);
        SetButtonColour(page, r.colour, static_cast<COLORREF>(o.Int(OptionName("mat\\", r.name, "color").c_str(), 0xFFFFFF)));
        // The scale is stored as a factor and shown in percent, so 1 shows as 100.
        OxSetDlgItemFloat(page, r.edit, static_cast<double>(o.Float(OptionName("mat\\", r.name, "scale").c_str(), 1)) * 100.0);
        SendDlgItemMessageW(page, r.spin, UDM_SETRANGE, 0, MAKELPARAM(kSpinMax, 0));
    }
    Check(page, kMatOpacityMode, o.Int("mat\\opacity_mode", 0) != 0);
    OxSetDlgItemFloat(page, kMatOpacity, o.Float("mat\\opacity", 0.5f));
    SendDlgItemMessageW(page, kMatOpacitySpin, UDM_SETRANGE, 0, MAKELPARAM(kSpinMax, 0));
    Check(page, kMatGlossMode, o.Int("mat\\gloss_mode", 0) != 0);
    // Glossiness stays in percent here; the conversion multiplies it by 0.01.
    OxSetDlgItemFloat(page, kMatGloss, o.Float("mat\\gloss", 20));
    SendDlgItemMessageW(page, kMatGlossSpin, UDM_SETRANGE, 0, MAKELPARAM(kSpinMax, 0));
}

LONG_PTR MaterialsApply(HWND page) {
    float opacity = 0, gloss = 0, scale[4] = {};
    // Opacity must lie in [0, 1], glossiness in [0, 1000] percent, and each row's scale percent
    // must be positive. The first failure keeps the page open.
    if (!ReadChecked(page, kMatOpacity, 0, 1, &opacity) || !ReadChecked(page, kMatGloss, 0, 1000, &gloss))
        return PSNRET_INVALID_NOCHANGEPAGE;
    for (int i = 0; i < 4; ++i)
        if (!ReadChecked(page, kColourRows[i].edit, 1e-8f, 1e8f, &scale[i]))
            return PSNRET_INVALID_NOCHANGEPAGE;
    Options o(page);
    o.SetBool(page, "mat\\enable", kMatEnable);
    o.SetBool(page, "mat\\txt", kMatTextured);
    o.SetInt("mat\\txt_color", static_cast<int>(ButtonColour(page, kMatTexturedColour)));
    for (int i = 0; i < 4; ++i) {
        const ColourRow& r = kColourRows[i];
        // Set wins over scale if both boxes are checked, and neither box checked gives mode 0.
        o.SetInt(OptionName("mat\\", r.name, "mode").c_str(), Checked(page, r.setBox) ? 1 : Checked(page, r.scaleBox) ? 2 : 0);
        o.SetInt(OptionName("mat\\", r.name, "color").c_str(), static_cast<int>(ButtonColour(page, r.colour)));
        // For example, 80 percent is stored as 0.8.
        o.SetFloat(OptionName("mat\\", r.name, "scale").c_str(), scale[i] * 0.01f);
    }
    o.SetBool(page, "mat\\opacity_mode", kMatOpacityMode);
    o.SetFloat("mat\\opacity", opacity);
    o.SetBool(page, "mat\\gloss_mode", kMatGlossMode);
    o.SetFloat("mat\\gloss", gloss);
    return PSNRET_NOERROR;
}

// The two boxes of a colour row exclude each other.
void MaterialsClicked(HWND page, int id) {
    for (const ColourRow& r : kColourRows) {
        if (id == r.setBox && Checked(page, id))
            Check(page, r.scaleBox, false);
        if (id == r.scaleBox && Checked(page, id))
            Check(page, r.setBox, false);
    }
    if (id == kMatEnable)
        MaterialsEnabling(page);
}

// ---- Texture maps -------------------------------------------------------------------------------

constexpr int kTxEnable = 537, kTxType = 536, kTxTypeLabel = 535, kTxConfig = 538;
constexpr int kTxExisting = 330, kTxExistingLabel = 331;
constexpr int kTxMaxSize = 540, kTxMaxSizeLabel = 548, kTxRescale = 539;
constexpr int kTxStoreLinks = 541, kTxStoreAll = 542, kTxLinks = 122;
constexpr int kTxCopy = 545, kTxFolder = 100, kTxBrowse = 476;
constexpr int kTxUsePrefix = 546, kTxPrefix = 547;
constexpr int kTxConvertExt = 543, kTxExtension = 544;
constexpr int kTxIn3d = 2089, kTxFullPath = 2110;
// The maximum size choices are 2^4 = 16 through 2^12 = 4096; the option stores the exponent, not
// the size.
constexpr int kTxMinExponent = 4, kTxMaxExponent = 12;
constexpr int kTextReplace = 2330, kTextSkip = 2331, kTextRename = 2332, kTextTypeColumn = 2333,
              kTextFormatsColumn = 2334;
// The picture type the engine writes itself.
constexpr GUID kDefaultTextureType = kOxBmpType;

int TextureFlags(HWND page) {
    const TOxPropSheet* sheet = SheetOf(page);
    // Only the low eight bits are used; each one hides or shows a group of controls in
    // TextureLoad.
    return sheet ? sheet->TextureFlags() & 0xFF : 0;
}

std::string GuidText(const GUID& id) {
    char text[kOxGuidTextChars] = {};
    return OxGuidToString(id, text);
}

ox_FILETYPE_RECORD* SelectedConversionType(HWND page) {
    HWND combo = GetDlgItem(page, kTxType);
    // With no combo, or no selection (a negative index), the result is null.
    auto sel = combo ? SendMessageW(combo, CB_GETCURSEL, 0, 0) : -1;
    if (sel < 0)
        return nullptr;
    COMBOBOXEXITEMW item{};
    item.mask = CBEIF_LPARAM;
    item.iItem = sel;
    if (!SendMessageW(combo, CBEM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
        return nullptr;
    // The item's lParam is the file-type record FillConversionList put there.
    return reinterpret_cast<ox_FILETYPE_RECORD*>(item.lParam);
}

void TextureEnabling(HWND page) {
    const bool e = Checked(page, kTxEnable);
    // i is true when the in-3D box is present (flag 0x40) and checked. It disables the
    // existing-file, copy, prefix and extension controls.
    const bool i = e && Checked(page, kTxIn3d) && (TextureFlags(page) & 0x40);
    for (int id : {kTxTypeLabel, kTxType, kTxIn3d, kTxRescale, kTxStoreLinks, kTxFullPath})
        Enable(page, id, e);
    for (int id : {kTxExistingLabel, kTxExisting, kTxConvertExt, kTxCopy, kTxUsePrefix})
        Enable(page, id, e && !i);
    const ox_FILETYPE_RECORD* type = SelectedConversionType(page);
    // The config button is enabled when no type is selected or when the selected type has export
    // pages.
    Enable(page, kTxConfig, e && !(type && !(type->record.flags & kOxTypeExportPages)));
    Enable(page, kTxMaxSizeLabel, e && Checked(page, kTxRescale));
    Enable(page, kTxMaxSize, e && Checked(page, kTxRescale));
    const bool links = e && Checked(page, kTxStoreLinks);
    Enable(page, kTxStoreAll, links);
    // The list is needed only when the user picks types, that is, when links are not stored for
    // all of them.
    Enable(page, kTxLinks, links && !Checked(page, kTxStoreAll));
    Enable(page, kTxExtension, e && Checked(page, kTxConvertExt) && !i);
    Enable(page, kTxFolder, e && Checked(page, kTxCopy) && !i);
    Enable(page, kTxBrowse, e && Checked(page, kTxCopy) && !i);
    Enable(page, kTxPrefix, e && Checked(page, kTxUsePrefix) && !i);
}

// The registered picture types with the flag, in registration order.
std::vector<ox_FILETYPE_RECORD*> PictureTypes(uint32_t flag) {
    // Only picture types carrying the given flag are kept: kOxTypeWrites for the conversion list
    // and kOxTypeReads for the links list.
    std::vector<ox_FILETYPE_RECORD*> types;
    for (const auto& t : OxFileTypes())
        if (t->Kind() == kOxTypePicture && (t->record.flags & flag))
            types.push_back(t.get());
    return types;
}

void FillConversionList(HWND page, const GUID& selected) {
    HWND combo = GetDlgItem(page, kTxType);
    if (!combo)
        return;
    SendMessageW(combo, CBEM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(OxImageList(16)));
    int pick = 0, row = 0;
    for (ox_FILETYPE_RECORD* t : PictureTypes(kOxTypeWrites)) {
        COMBOBOXEXITEMW item{};
        item.mask = CBEIF_TEXT | CBEIF_IMAGE | CBEIF_SELECTEDIMAGE | CBEIF_LPARAM;
        item.iItem = row;
        item.pszText = const_cast<char16_t*>(t->formatName.c_str());
        item.iImage = item.iSelectedImage = t->imageIndex;
        item.lParam = reinterpret_cast<LPARAM>(t);
        SendMessageW(combo, CBEM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        // The selection is matched by the exact GUID bytes. If no type matches, the first row
        // stays selected.
        if (std::memcmp(&t->record.type, &selected, sizeof selected) == 0)
            pick = row;
        ++row;
    }
    if (row > 0)
        SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(pick), 0);
}

void FillLinkList(HWND page, const std::string& links) {
    HWND list = GetDlgItem(page, kTxLinks);
    if (!list)
        return;
    ListView_SetExtendedListViewStyle(list, LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(OxImageList(16)));
    const struct {
        int text, width;
    } columns[] = {{kTextTypeColumn, 70}, {kTextFormatsColumn, 200}};
    for (int c = 0; c < 2; ++c) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.cx = columns[c].width;
        column.pszText = const_cast<char16_t*>(LngText(columns[c].text));
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
    }
    // Links are a comma list of GUID texts. Wrapping both the list and the looked-up text in
    // commas matches whole entries only, including the first and last.
    const std::string wanted = "," + links + ",";
    int row = 0;
    for (ox_FILETYPE_RECORD* t : PictureTypes(kOxTypeReads)) {
        // The first column shows the type's first split entry, or nothing when there is none.
        std::u16string extension = t->split.empty() ? std::u16string() : t->split.front();
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
        item.iItem = row;
        item.pszText = extension.data();
        item.iImage = t->imageIndex;
        item.lParam = reinterpret_cast<LPARAM>(t);
        // The subitem text goes to the index the list reports for the new item.
        auto at = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        LVITEMW name{};
        name.iSubItem = 1;
        name.pszText = const_cast<char16_t*>(t->formatName.c_str());
        SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&name));
        const bool on = wanted.find("," + GuidText(t->record.type) + ",") != std::string::npos;
        ListView_SetCheckState(list, at, on);
        ++row;
    }
}

std::string CheckedLinks(HWND page) {
    HWND list = GetDlgItem(page, kTxLinks);
    std::string links;
    const auto rows = list ? static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)) : 0;
    for (int i = 0; i < rows; ++i) {
        // A check state of 1 means checked; any other value skips the row.
        if (ListView_GetCheckState(list, i) != 1)
            continue;
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = i;
        SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        const auto* t = reinterpret_cast<const ox_FILETYPE_RECORD*>(item.lParam);
        if (!t)
            continue;
        // Produces, for example, "{a},{b}" with no comma at either end, the same form FillLinkList
        // searches.
        if (!links.empty())
            links += ",";
        links += GuidText(t->record.type);
    }
    return links;
}

void TextureLoad(HWND page) {
    Options o(page);
    const int flags = TextureFlags(page);
    Check(page, kTxEnable, o.Int("txt\\enable", 1) != 0);
    GUID type = kDefaultTextureType;
    const std::string typeText = o.TextA("txt\\type");
    // If the text is missing or does not parse, kDefaultTextureType is kept.
    if (!typeText.empty() && !OxStringToGuid(typeText.c_str(), &type))
        type = kDefaultTextureType;
    // Flag 0x01 hides the type and existing-file controls, so they are not filled.
    if (!(flags & 0x01)) {
        FillConversionList(page, type);
        HWND existing = GetDlgItem(page, kTxExisting);
        for (int text : {kTextReplace, kTextSkip, kTextRename})
            SendMessageW(existing, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LngText(text)));
        // The existing-file choice defaults to index 1, the second of the three added entries.
        SendMessageW(existing, CB_SETCURSEL, static_cast<WPARAM>(o.Int("txt\\existing", 1)), 0);
    }
    HWND sizes = GetDlgItem(page, kTxMaxSize);
    for (int e = kTxMinExponent; e <= kTxMaxExponent; ++e) {
        std::u16string text = OxToWide(std::to_string(1 << e));
        SendMessageW(sizes, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    // The default exponent 8 selects index 4, the entry showing 256.
    SendMessageW(sizes, CB_SETCURSEL, static_cast<WPARAM>(o.Int("txt\\maxsize", 8) - kTxMinExponent), 0);
    Check(page, kTxRescale, o.Int("txt\\rescale", 0) != 0);
    Check(page, kTxStoreLinks, o.Int("txt\\StoreLinks", 0) != 0);
    Check(page, kTxStoreAll, o.Int("txt\\StoreAllLinks", 0) != 0);
    FillLinkList(page, o.TextA("txt\\links"));
    Check(page, kTxCopy, o.Int("txt\\docopy", 0) != 0);
    o.LoadText(page, "txt\\folder", kTxFolder, kPathChars);
    Check(page, kTxUsePrefix, o.Int("txt\\useprefix", 0) != 0);
    o.LoadText(page, "txt\\prefix", kTxPrefix, kPathChars);
    Check(page, kTxConvertExt, o.Int("txt\\convertExtension", 0) != 0);
    o.LoadText(page, "txt\\alternateExtension", kTxExtension, kExtensionChars);
    Check(page, kTxIn3d, o.Int("txt\\in3d", 0) != 0);
    Check(page, kTxFullPath, o.Int("txt\\FullPath", 0) != 0);

    // Flag bits 0x01 to 0x20 hide their group when set, while 0x40 and 0x80 show theirs. The size
    // group hides if either bit 0x01 or bit 0x02 is set.
    const struct {
        int id;
        bool shown;
    } groups[] = {
        {kTxTypeLabel, !(flags & 0x01)}, {kTxType, !(flags & 0x01)}, {kTxConfig, !(flags & 0x01)},
        {kTxMaxSizeLabel, !(flags & 0x03)}, {kTxMaxSize, !(flags & 0x03)}, {kTxRescale, !(flags & 0x03)},
        {kTxStoreLinks, !(flags & 0x04)}, {kTxStoreAll, !(flags & 0x04)}, {kTxLinks, !(flags & 0x04)},
        {kTxCopy, !(flags & 0x08)}, {kTxFolder, !(flags & 0x08)}, {kTxBrowse, !(flags & 0x08)},
        {kTxUsePrefix, !(flags & 0x10)}, {kTxPrefix, !(flags & 0x10)},
        {kTxConvertExt, !(flags & 0x20)}, {kTxExtension, !(flags & 0x20)},
        {kTxIn3d, (flags & 0x40) != 0}, {kTxFullPath, (flags & 0x80) != 0},
    };
    for (const auto& g : groups)
        Show(page, g.id, g.shown);
}

LONG_PTR TextureApply(HWND page) {
    Options o(page);
    const int flags = TextureFlags(page);
    o.SetBool(page, "txt\\enable", kTxEnable);
    // Each group is saved only when it is shown, so hidden options keep their stored values.
    if (!(flags & 0x01)) {
        if (const ox_FILETYPE_RECORD* t = SelectedConversionType(page))
            o.SetTextA("txt\\type", GuidText(t->record.type));
        o.SetInt("txt\\existing", static_cast<int>(SendDlgItemMessageW(page, kTxExisting, CB_GETCURSEL, 0, 0)));
    }
    if (!(flags & 0x03)) {
        // With no size chosen (a negative index), the stored exponent is kept.
        auto sel = static_cast<int>(SendDlgItemMessageW(page, kTxMaxSize, CB_GETCURSEL, 0, 0));
        if (sel >= 0)
            o.SetInt("txt\\maxsize", sel + kTxMinExponent);
        o.SetBool(page, "txt\\rescale", kTxRescale);
    }
    if (!(flags & 0x04)) {
        o.SetBool(page, "txt\\StoreLinks", kTxStoreLinks);
        o.SetBool(page, "txt\\StoreAllLinks", kTxStoreAll);
        o.SetTextA("txt\\links", CheckedLinks(page));
    }
    if (!(flags & 0x08)) {
        o.SetBool(page, "txt\\docopy", kTxCopy);
        o.StoreText(page, "txt\\folder", kTxFolder, kPathChars);
    }
    if (!(flags & 0x10)) {
        o.SetBool(page, "txt\\useprefix", kTxUsePrefix);
        o.StoreText(page, "txt\\prefix", kTxPrefix, kPathChars);
    }
    if (!(flags & 0x20)) {
        o.SetBool(page, "txt\\convertExtension", kTxConvertExt);
        o.StoreText(page, "txt\\alternateExtension", kTxExtension, kExtensionChars);
    }
    if (flags & 0x40)
        o.SetBool(page, "txt\\in3d", kTxIn3d);
    if (flags & 0x80)
        o.SetBool(page, "txt\\FullPath", kTxFullPath);
    return PSNRET_NOERROR;
}

void MarkChanged(HWND page) {
    // PSM_CHANGED tells the sheet that this page has changes to apply.
    if (HWND sheet = GetParent(page))
        SendMessageW(sheet, PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
}

void TextureCommand(HWND page, int id, int code) {
    // Opens the export options of the selected conversion type; with no selection or no API,
    // nothing happens.
    if (id == kTxConfig && code == BN_CLICKED) {
        OX_API* api = OxApiObject();
        if (const ox_FILETYPE_RECORD* t = SelectedConversionType(page); t && api)
            api->ShowExportOptions(&t->record.type);
        return;
    }
    if (id == kTxBrowse && code == BN_CLICKED) {
        char16_t folder[kPathChars + 1] = {};
        OxGetDlgItemText(page, kTxFolder, folder, kPathChars + 1);
        // The folder field changes only when the chooser reports success.
        if (OxChooseFolder(page, folder, nullptr))
            OxSetDlgItemText(page, kTxFolder, folder);
        return;
    }
    // Every other click, combo selection change or edit marks the page changed and refreshes the
    // enabling.
    if (code == BN_CLICKED || code == CBN_SELCHANGE || code == EN_CHANGE) {
        MarkChanged(page);
        TextureEnabling(page);
    }
}

// ---- Animation ----------------------------------------------------------------------------------

constexpr int kAnEnable = 240, kAnRescale = 551, kAnSetLength = 552, kAnChange = 553;
constexpr int kAnLength = 554, kAnPercent = 555, kAnReverse = 556, kAnMergeKeys = 529;

void AnimationEnabling(HWND page) {
    const bool on = Checked(page, kAnEnable);
    // The length and percent choices depend on both the enable box and the rescale box.
    const bool rescale = on && Checked(page, kAnRescale);
    for (int id : {kAnRescale, kAnReverse, kAnMergeKeys})
        Enable(page, id, on);
    Enable(page, kAnSetLength, rescale);
    Enable(page, kAnChange, rescale);
    Enable(page, kAnLength, rescale && Checked(page, kAnSetLength));
    Enable(page, kAnPercent, rescale && Checked(page, kAnChange));
}

void AnimationLoad(HWND page) {
    Options o(page);
    Check(page, kAnEnable, o.Int("anim\\enable", 1) != 0);
    Check(page, kAnRescale, o.Int("anim\\rescale", 0) != 0);
    // A rescaletype of 0 selects set-length, and any other value selects change-by-percent; the
    // default is 1.
    CheckRadioButton(page, kAnSetLength, kAnChange, o.Int("anim\\rescaletype", 1) == 0 ? kAnSetLength : kAnChange);
    OxSetDlgItemFloat(page, kAnLength, o.Float("anim\\setLengthTo", 1));
    // The percent is shown and the factor is stored, so 1 shows as 100.
    OxSetDlgItemFloat(page, kAnPercent, static_cast<double>(o.Float("anim\\rescalepercent", 1)) * 100.0);
    Check(page, kAnReverse, o.Int("anim\\reverse", 0) != 0);
    Check(page, kAnMergeKeys, o.Int("anim\\mergekeys", 0) != 0);
}

LONG_PTR AnimationApply(HWND page) {
    float length = 0, percent = 0;
    // Both fields must hold at least 0.001, even when rescaling is off.
    if (!ReadChecked(page, kAnLength, 0.001f, 1e10f, &length) || !ReadChecked(page, kAnPercent, 0.001f, 1e10f, &percent))
        return PSNRET_INVALID_NOCHANGEPAGE;
    Options o(page);
    o.SetBool(page, "anim\\enable", kAnEnable);
    o.SetBool(page, "anim\\rescale", kAnRescale);
    o.SetInt("anim\\rescaletype", Checked(page, kAnSetLength) ? 0 : 1);
    o.SetFloat("anim\\setLengthTo", length);
    o.SetFloat("anim\\rescalepercent", percent * 0.01f);
    o.SetBool(page, "anim\\reverse", kAnReverse);
    o.SetBool(page, "anim\\mergekeys", kAnMergeKeys);
    return PSNRET_NOERROR;
}

// The notifications every page answers the same way: apply and help.
template <LONG_PTR (*ApplyFn)(HWND)>
INT_PTR Notify(HWND page, LPARAM lparam, const char* help) {
    // Only PSN_APPLY and PSN_HELP are handled; other notifications return FALSE.
    const auto* header = reinterpret_cast<const NMHDR*>(lparam);
    if (!header)
        return FALSE;
    if (header->code == static_cast<UINT>(PSN_APPLY))
        return Answer(page, ApplyFn(page));
    if (header->code == static_cast<UINT>(PSN_HELP)) {
        ShowHelpTopic(help);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

GUID OxConversionOptionKey(const ox_FILETYPE_RECORD& type) {
    // When the record's second type is set, it names the option key; otherwise the record's own
    // type does.
    return OxGuidIsNull(&type.record.secondType) ? type.record.type : type.record.secondType;
}

INT_PTR OxTransformPageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_INITDIALOG:
        // The state is busy during loading so that filling the fields does not run ScaleEdited or
        // FitEdited.
        g_transformState = 2;
        Attach(page, lparam);
        TransformLoad(page);
        TransformEnabling(page);
        g_transformState = 1;
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wparam), code = HIWORD(wparam);
        int axis = 0;
        const int* row = nullptr;
        // EN_UPDATE from the page's own writes is ignored while the state is busy. A fit edit is
        // spread to the other fit fields only with proportions on.
        if (code == EN_UPDATE && g_transformState == 1 && ScaleField(id, &axis, &row)) {
            ScaleEdited(page, id, axis, row);
        } else if (code == EN_UPDATE && g_transformState == 1 && (id == kTmFit[0] || id == kTmFit[1] || id == kTmFit[2])) {
            if (Checked(page, kTmProportions))
                FitEdited(page, id);
        } else if (code == BN_CLICKED && id == kTmProportions) {
            // Turning proportions on evens out the fit and percent rows; turning it off changes no
            // field.
            if (Checked(page, kTmProportions)) {
                AverageRow(page, kTmFit);
                AverageRow(page, kTmPercent);
            }
        } else if (code == BN_CLICKED && (id == kTmEnable || id == kTmActual || id == kTmFitMode || id == kTmPercentMode)) {
            TransformEnabling(page);
        }
        // Returning FALSE leaves the command to the dialog manager's default handling.
        return FALSE;
    }
    case WM_HELP:
        ShowHelpTopic("dlg_tm.htm");
        return TRUE;
    case WM_NOTIFY:
        return Notify<TransformApply>(page, lparam, "dlg_tm.htm");
    default:
        return FALSE;
    }
}

INT_PTR OxMaterialsPageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_INITDIALOG:
        Attach(page, lparam);
        MaterialsLoad(page);
        MaterialsEnabling(page);
        return TRUE;
    case WM_COMMAND:
        if (HIWORD(wparam) == BN_CLICKED)
            MaterialsClicked(page, LOWORD(wparam));
        return FALSE;
    case WM_NOTIFY:
        return Notify<MaterialsApply>(page, lparam, "dlg_matexp.htm");
    default:
        return FALSE;
    }
}

INT_PTR OxTexturePageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_INITDIALOG:
        Attach(page, lparam);
        TextureLoad(page);
        TextureEnabling(page);
        return TRUE;
    case WM_COMMAND:
        TextureCommand(page, LOWORD(wparam), HIWORD(wparam));
        return FALSE;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lparam);
        // Check toggles in the links list mark the page changed; all other notifications go to the
        // shared apply and help handling.
        if (header && header->idFrom == static_cast<UINT_PTR>(kTxLinks) && header->code == static_cast<UINT>(LVN_ITEMCHANGED)) {
            MarkChanged(page);
            return FALSE;
        }
        return Notify<TextureApply>(page, lparam, "dlg_txt.htm");
    }
    default:
        return FALSE;
    }
}

INT_PTR OxAnimationPageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_INITDIALOG:
        Attach(page, lparam);
        AnimationLoad(page);
        AnimationEnabling(page);
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wparam);
        // Only the boxes and radios that change what is enabled refresh it; other clicks do
        // nothing here.
        if (HIWORD(wparam) == BN_CLICKED && (id == kAnEnable || id == kAnRescale || id == kAnSetLength || id == kAnChange))
            AnimationEnabling(page);
        return FALSE;
    }
    case WM_NOTIFY:
        return Notify<AnimationApply>(page, lparam, "dlg_anim.htm");
    default:
        return FALSE;
    }
}
