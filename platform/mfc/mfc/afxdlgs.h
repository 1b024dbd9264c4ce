// The class library's common dialogs: CFileDialog over the stand-in's open and save dialogs.
#pragma once

#include "mfc/afxstr.h"
#include "mfc/afxwin.h"
#include "windows.h"

class CFileDialog {
public:
    /// An open (or save) dialog. The filter is "|"-separated pairs ending in "||"; the file name,
    /// when given, starts in the dialog's own buffer of MAX_PATH bytes (callers may point
    /// m_ofn.lpstrFile at a buffer of their own, with nMaxFile its size).
    explicit CFileDialog(BOOL openFileDialog, const char* defExt = nullptr, const char* fileName = nullptr,
                         DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* filter = nullptr,
                         CWnd* parentWnd = nullptr);
    virtual ~CFileDialog() = default;
    CFileDialog(const CFileDialog&) = delete;
    CFileDialog& operator=(const CFileDialog&) = delete;

    /// Runs the dialog: IDOK with the choice in the file buffer, else IDCANCEL (a failure leaves
    /// its reason in CommDlgExtendedError).
    virtual INT_PTR DoModal();
    /// The chosen path.
    CString GetPathName() const;
    /// The chosen file's name without its folder.
    CString GetFileName() const;
    /// The chosen file's extension without the '.', empty when it has none.
    CString GetFileExt() const;

    OPENFILENAMEA m_ofn;

private:
    BOOL open_;
    CWnd* parent_;
    CString defExt_;
    std::string filter_;  // '|' turned into terminators
    char fileName_[MAX_PATH] = {};
};
