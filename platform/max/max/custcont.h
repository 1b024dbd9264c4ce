// The host's custom controls: window classes "CustEdit", "SpinnerControl" and "CustButton" that
// dialog templates name, and the interfaces plug-ins reach them through.
#pragma once

#include "windows.h"

/// Sent to a spinner's parent when its value changes: wParam MAKEWPARAM(id, 0), lParam the spinner.
#define CC_SPINNER_CHANGE (WM_USER + 600)

enum EditSpinnerType { EDITTYPE_INT = 1, EDITTYPE_FLOAT = 2 };

/// The control interfaces belong to their windows: Release does nothing harmful, also twice, and
/// they live as long as the window.
class ICustomControl {
public:
    virtual ~ICustomControl() = default;
    virtual HWND GetHwnd() = 0;
};

class ISpinnerControl : public ICustomControl {
public:
    virtual int GetIVal() = 0;
    virtual void SetValue(int value, int notify) = 0;
    virtual void SetLimits(int min, int max, int limitCurValue = TRUE) = 0;
    virtual void LinkToEdit(HWND edit, EditSpinnerType type) = 0;
};

class ICustEdit : public ICustomControl {
public:
    /// Copies the text, truncated to size - 1 characters and terminated.
    virtual void GetText(char* text, int size) = 0;
    /// Sets the text only; a linked spinner keeps its value.
    virtual void SetText(const char* text) = 0;
    virtual int GetInt(BOOL* valid = nullptr) = 0;
};

class ICustButton : public ICustomControl {
public:
    virtual void SetText(const char* text) = 0;
};

/// Null for a window of another class (or none).
ISpinnerControl* GetISpinner(HWND spinner);
void ReleaseISpinner(ISpinnerControl* spinner);
ICustEdit* GetICustEdit(HWND edit);
void ReleaseICustEdit(ICustEdit* edit);
ICustButton* GetICustButton(HWND button);
void ReleaseICustButton(ICustButton* button);

/// Binds spinner idSpin of the dialog to edit idEdit with an integer range and value; the edit then
/// shows the value. Null when either control is missing.
ISpinnerControl* SetupIntSpinner(HWND dialog, int idSpin, int idEdit, int min, int max, int value);

void SetCheckBox(HWND dialog, int id, BOOL checked);
BOOL GetCheckBox(HWND dialog, int id);
