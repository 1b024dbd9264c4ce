// CFileDialog: the record the class library fills for the system's file dialogs.
#include "mfc/afxdlgs.h"

#include <algorithm>
#include <cstring>

CFileDialog::CFileDialog(BOOL openFileDialog, const char* defExt, const char* fileName, DWORD flags,
                         const char* filter, CWnd* parentWnd)
    : m_ofn{}, open_(openFileDialog), parent_(parentWnd), defExt_(defExt) {
    // lpstrFile starts at this object's fileName_, sized MAX_PATH to match nMaxFile, so the record
    // is valid only while the object lives.
    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.lpstrFile = fileName_;
    m_ofn.nMaxFile = MAX_PATH;
    m_ofn.Flags = flags | OFN_EXPLORER;
    // Points at defExt_, the object's own copy, so the caller's string need not outlive the
    // constructor.
    m_ofn.lpstrDefExt = defExt ? defExt_.operator const char*() : nullptr;
    if (fileName) {
        // A name that does not fit starts empty rather than cut.
        if (std::strlen(fileName) < sizeof fileName_)
            std::strcpy(fileName_, fileName);
    }
    if (filter) {
        filter_ = filter;
        // "Text|*.txt||" becomes "Text\0*.txt\0\0", the zero-separated list the dialog reads, and
        // the pushed byte ends a filter lacking the final "||".
        std::replace(filter_.begin(), filter_.end(), '|', '\0');
        filter_.push_back('\0');  // a filter not ending in "||" is still ended
        m_ofn.lpstrFilter = filter_.c_str();
    }
}

INT_PTR CFileDialog::DoModal() {
    m_ofn.hwndOwner = parent_ ? parent_->m_hWnd : GetActiveWindow();
    BOOL chosen = open_ ? GetOpenFileNameA(&m_ofn) : GetSaveFileNameA(&m_ofn);
    return chosen ? IDOK : IDCANCEL;
}

CString CFileDialog::GetPathName() const {
    return CString(m_ofn.lpstrFile ? m_ofn.lpstrFile : "");
}

CString CFileDialog::GetFileName() const {
    CString path = GetPathName();
    int offset = m_ofn.nFileOffset;
    // nFileOffset is where the name starts in the path; 0 or an out-of-range value returns the
    // whole path.
    return offset > 0 && offset <= path.GetLength() ? path.Mid(offset) : path;
}

CString CFileDialog::GetFileExt() const {
    CString path = GetPathName();
    int at = m_ofn.nFileExtension;
    // nFileExtension must sit just after a '.': "a.txt" with 2 gives "txt"; otherwise the result
    // is empty.
    if (at <= 0 || at > path.GetLength() || path[at - 1] != '.')
        return CString();
    return path.Mid(at);
}
