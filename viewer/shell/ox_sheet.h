// The engine's property-sheet object, the resizable sheet frame, and the two entry points that run
// a format's import or export option sheet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ox_api.h"
#include "ox_propsheet.h"
#include "windows.h"

struct ox_FILETYPE_RECORD;

/// The engine's pages a sheet can add, with their language text and dialog resource.
enum class OxEnginePage { kTextureMaps, kAnimation, kTransform, kMaterials };
/// The dialog procedure of an engine page.
[[nodiscard]] DLGPROC OxEnginePageProc(OxEnginePage page);

/// Layout of a resizable sheet: the settings section and the text form of the value.
constexpr char kOxLayoutSection[] = "Layout";
/// Id of the copy toolbar inside a resizable sheet, and the command its button sends.
constexpr int kOxSheetToolbarId = 276;
constexpr int kOxCopyCommand = 1508;

/// The registered "3D copy message".
[[nodiscard]] UINT OxCopyMessage();

class TOxPropSheet final : public ox_PROPSHEET {
public:
    /// type null: a sheet of OX_API::CreatePropertySheet (no title, no "_" option, zero key).
    /// onStack: Destroy frees the pages but not the object (the entry points' own sheets).
    TOxPropSheet(HWND owner, ox_FILETYPE_RECORD* type, bool import, bool onStack = false);
    ~TOxPropSheet();

    int Destroy() override;
    int Run() override;
    int AddTexturePage(int flags) override;
    int AddAnimationPage(int unused) override;
    int AddTransformPage(int value) override;
    int Reserved(int unused) override;
    int AddPage(const PROPSHEETPAGEW* page) override;
    int Show(int startPage, const char16_t* caption) override;
    int SetApplyButton(uint8_t on) override;
    int AddMaterialPage(int unused) override;
    int GetPageCount() override;
    int SetResizable(uint8_t on) override;
    int SetLayoutName(const char* name) override;
    int SetToolbar(int on) override;

    /// What the engine's pages read.
    [[nodiscard]] ox_FILETYPE_RECORD* FileType() const { return type_; }
    [[nodiscard]] bool IsImport() const { return import_ != 0; }
    [[nodiscard]] const GUID& OptionKey() const { return optionKey_; }
    [[nodiscard]] int TextureFlags() const { return textureFlags_; }
    [[nodiscard]] int TransformValue() const { return transformValue_; }
    [[nodiscard]] const char* LayoutName() const { return layoutName_; }
    /// Frees every page copy.
    void ClearPages() { pages_.clear(); }

private:
    int AddEnginePage(OxEnginePage page);

    HWND owner_;
    ox_FILETYPE_RECORD* type_;
    int32_t import_;
    std::vector<PROPSHEETPAGEW> pages_;
    uint8_t apply_ = 0;
    uint8_t resizable_ = 0;
    char layoutName_[64] = {};
    int32_t textureFlags_ = 0;
    int32_t transformValue_ = 0;
    GUID optionKey_{};
    int32_t toolbar_ = 0;
    bool onStack_;
};

/// OX_API::CreatePropertySheet: a new sheet with one reference, without file type.
[[nodiscard]] ox_PROPSHEET* OxNewPropertySheet(HWND owner);
/// Asks the type's handler (code 9, with a1, a2 and the sheet) to run its import options; 1 unless
/// the user cancelled (the handler answered 2).
int OxRunImportOptions(HWND owner, ox_FILETYPE_RECORD* type, intptr_t a1, intptr_t a2);
/// The same for export options (code 5). A handler that answers 0 without pages gets, for a 3D
/// scene type, the engine's transform and materials pages; other kinds show nothing (1).
int OxRunExportOptions(HWND owner, ox_FILETYPE_RECORD* type);

/// The text of a sheet layout: "%g,%g,%d,%d" of the position as fractions of the desktop and the
/// window size, written and read without regard to the locale. Parse: 1 when all four read.
[[nodiscard]] std::string OxFormatSheetLayout(double fx, double fy, int width, int height);
int OxParseSheetLayout(const char* text, double* fx, double* fy, int* width, int* height);
