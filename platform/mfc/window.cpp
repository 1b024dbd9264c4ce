// CWnd, CDialog, message maps and dialog data exchange.
#include "mfc/afxwin.h"

#include "mfc_internal.h"
#include "windlg.h"

#include <charconv>
#include <dlfcn.h>
#include <map>
#include <mutex>

namespace {

// Maps each live dialog window to its CDialog. DialogProc adds the entry at WM_INITDIALOG and
// erases it at WM_NCDESTROY; a function-local static is built on first use.
std::map<HWND, CWnd*>& Attached() {
    static std::map<HWND, CWnd*> attached;
    return attached;
}

// Reports an exception that reached our window procedure as the class library does, so nothing
// passes through the Win32 stand-in's frames.
template <class Fn>
void Reported(Fn&& fn) {
    // Every exception stops here: a CException pointer is reported and deleted, and a
    // std::exception or anything else becomes a stop box.
    try {
        fn();
    } catch (CException* e) {
        e->ReportError();
        e->Delete();
    } catch (const std::exception& e) {
        AfxMessageBox(e.what(), MB_ICONSTOP);
    } catch (...) {
        AfxMessageBox("An unsupported operation was attempted.", MB_ICONSTOP);
    }
}

}  // namespace

// ---- CWnd

CWnd::~CWnd() = default;

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
    // Holds only the end entry and no base, so OnWndMsg's walk ends at this map.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, nullptr, AfxSigEnd, {.plain = nullptr}}};
    static const AFX_MSGMAP map = {nullptr, entries};
    return &map;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const {
    return GetThisMessageMap();
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    // Walks from the most derived map through each base; the first matching entry handles the
    // message, so a derived entry hides a base entry for the same message.
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->entries; e->signature != AfxSigEnd; ++e) {
            if (e->registered) {
                // A registered entry is compared against the value read at dispatch time; 0 means
                // not yet registered and never matches.
                if (*e->registered == 0 || *e->registered != message)
                    continue;
            } else if (e->message != message) {
                continue;
            }
            // A WM_COMMAND entry also needs the notification code in the high word and the control
            // id in the low word.
            if (message == WM_COMMAND && (HIWORD(wparam) != e->code || LOWORD(wparam) != e->id))
                continue;
            switch (e->signature) {
            case AfxSigVoid:
                (this->*(e->function.plain))();
                *result = 0;
                return TRUE;
            case AfxSigTimer:
                (this->*(e->function.timer))(static_cast<UINT_PTR>(wparam));
                *result = 0;
                return TRUE;
            // Only this signature passes the handler's own result back; the others report 0.
            case AfxSigLresult:
                *result = (this->*(e->function.lresult))(wparam, lparam);
                return TRUE;
            case AfxSigEnd:
                break;
            }
        }
    }
    return FALSE;
}

// Each child handle gets one CWnd wrapper owned by children_, so repeated calls for the same
// control return the same pointer, valid as long as this CWnd.
CWnd* CWnd::GetDlgItem(int id) {
    HWND item = ::GetDlgItem(m_hWnd, id);
    if (!item)
        return nullptr;
    for (const auto& c : children_)
        if (c->m_hWnd == item)
            return c.get();
    children_.push_back(std::make_unique<CWnd>());
    children_.back()->m_hWnd = item;
    return children_.back().get();
}

void CWnd::SetWindowText(const char* text) {
    ::SetWindowTextA(m_hWnd, text);
}

void CWnd::GetWindowText(CString& text) const {
    // The buffer holds n characters plus the terminator, hence n + 1 passed to GetWindowTextA.
    const int n = ::GetWindowTextLengthA(m_hWnd);
    char* buffer = text.GetBuffer(n);
    ::GetWindowTextA(m_hWnd, buffer, n + 1);
    text.ReleaseBuffer();
}

BOOL CWnd::EnableWindow(BOOL enable) {
    return ::EnableWindow(m_hWnd, enable);
}

BOOL CWnd::SetForegroundWindow() {
    return ::SetForegroundWindow(m_hWnd);
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc) {
    return ::SetTimer(m_hWnd, id, elapse, proc);
}

BOOL CWnd::KillTimer(UINT_PTR id) {
    return ::KillTimer(m_hWnd, id);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    return ::PostMessageA(m_hWnd, message, wparam, lparam);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    return ::SendMessageA(m_hWnd, message, wparam, lparam);
}

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    // A failed check has already shown its box and thrown a CUserException pointer through Fail;
    // that is deleted here and reported as FALSE, and any other exception passes on.
    CDataExchange dx(this, saveAndValidate);
    try {
        DoDataExchange(&dx);
        return TRUE;
    } catch (CUserException* e) {
        e->Delete();
        return FALSE;
    }
}

// ---- CDialog

INT_PTR CDialog::DoModal() {
    // The template comes from the resource module of the calling module's application.
    CWinApp* app = AfxAppForAddress(__builtin_return_address(0));
    HINSTANCE module = app ? app->m_hInstance : nullptr;
    // Stays -1 if DialogBoxParamA throws, and for a missing template.
    INT_PTR result = -1;
    Reported([&] {
        result = DialogBoxParamA(module, MAKEINTRESOURCEA(templateId_), parent_ ? parent_->m_hWnd : nullptr,
                                 DialogProc, reinterpret_cast<LPARAM>(this));
    });
    return result;
}

BOOL CDialog::OnInitDialog() {
    // Puts the member values into the controls; overrides call this first.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // The dialog ends only when validation passes; otherwise it stays open with the focus Fail
    // set.
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::EndDialog(int result) {
    ::EndDialog(m_hWnd, result);
}

INT_PTR CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
        // lparam is the CDialog that DoModal passed; it is attached before OnInitDialog so
        // messages sent from there reach it.
        auto* dialog = reinterpret_cast<CDialog*>(lparam);
        dialog->m_hWnd = hwnd;
        Attached()[hwnd] = dialog;
        BOOL focus = TRUE;
        Reported([&] { focus = dialog->OnInitDialog(); });
        return focus;
    }
    auto it = Attached().find(hwnd);
    // A message for a window not attached, or one already detached, is left unhandled.
    if (it == Attached().end())
        return FALSE;
    auto* dialog = static_cast<CDialog*>(it->second);
    INT_PTR handled = FALSE;
    Reported([&] {
        LRESULT result = 0;
        if (dialog->OnWndMsg(message, wparam, lparam, &result)) {
            // A dialog procedure's return value only says whether the message was handled, so the
            // handler's result goes in DWLP_MSGRESULT.
            SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, result);
            handled = TRUE;
            return;
        }
        // OK and Cancel fall back to OnOK and OnCancel only when the map did not take them; high
        // word 0 is BN_CLICKED.
        if (message == WM_COMMAND && HIWORD(wparam) == 0 && LOWORD(wparam) == IDOK) {
            dialog->OnOK();
            handled = TRUE;
        } else if (message == WM_COMMAND && HIWORD(wparam) == 0 && LOWORD(wparam) == IDCANCEL) {
            dialog->OnCancel();
            handled = TRUE;
        }
    });
    // At WM_DESTROY the dialog stays attached, after its map's destroy handler ran; only
    // WM_NCDESTROY detaches it and clears m_hWnd.
    if (message == WM_NCDESTROY || message == WM_DESTROY) {
        if (message == WM_DESTROY)
            return handled;
        Attached().erase(hwnd);
        dialog->m_hWnd = nullptr;
    }
    return handled;
}

// ---- data exchange

HWND CDataExchange::PrepareCtrl(int id) {
    // Remembered so that a later Fail can focus the control being exchanged.
    m_hWndLastControl = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
    return m_hWndLastControl;
}

void CDataExchange::Fail() {
    if (m_hWndLastControl)
        SetFocus(m_hWndLastControl);
    throw new CUserException;
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
    dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        value = static_cast<int>(IsDlgButtonChecked(dx->m_pDlgWnd->m_hWnd, id));
    else
        CheckDlgButton(dx->m_pDlgWnd->m_hWnd, id, static_cast<UINT>(value));
}

static CString ItemText(CDataExchange* dx, int id) {
    CString text;
    HWND item = dx->PrepareCtrl(id);
    // A missing control reads as empty text.
    const int n = item ? GetWindowTextLengthA(item) : 0;
    char* buffer = text.GetBuffer(n);
    if (item)
        GetWindowTextA(item, buffer, n + 1);
    text.ReleaseBuffer();
    return text;
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
    if (!dx->m_bSaveAndValidate) {
        dx->PrepareCtrl(id);
        SetDlgItemInt(dx->m_pDlgWnd->m_hWnd, id, static_cast<UINT>(value), TRUE);
        return;
    }
    CString text = ItemText(dx, id);
    text.TrimLeft();
    text.TrimRight();
    const std::string& s = text.Str();
    // from_chars does not accept a leading '+', so it is skipped; " +42 " trims and parses to 42,
    // while "12a" fails because parsing stops before the end, and an out-of-range value fails
    // through ec.
    const char* start = s.c_str() + (!s.empty() && s[0] == '+' ? 1 : 0);
    int parsed = 0;
    auto [end, ec] = std::from_chars(start, s.c_str() + s.size(), parsed);
    if (s.empty() || ec != std::errc() || end != s.c_str() + s.size()) {
        AfxMessageBox("Please enter an integer.", MB_ICONEXCLAMATION);
        dx->Fail();
    }
    value = parsed;
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
    if (dx->m_bSaveAndValidate) {
        value = ItemText(dx, id);
        return;
    }
    dx->PrepareCtrl(id);
    SetDlgItemTextA(dx->m_pDlgWnd->m_hWnd, id, value);
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int low, int high) {
    // Loading into the controls checks nothing; on saving, an out-of-range value shows the range
    // and fails.
    if (!dx->m_bSaveAndValidate || (value >= low && value <= high))
        return;
    CString text;
    text.Format("Please enter an integer between %d and %d.", low, high);
    AfxMessageBox(text, MB_ICONEXCLAMATION);
    dx->Fail();
}

void DDX_Radio(CDataExchange* dx, int id, int& value) {
    HWND button = dx->PrepareCtrl(id);
    if (!button)
        return;
    // With nothing checked the value stays -1.
    if (dx->m_bSaveAndValidate)
        value = -1;
    // The group: from the first button up to the next window that starts a group.
    for (int index = 0; button; ++index) {
        if (dx->m_bSaveAndValidate) {
            if (SendMessageA(button, BM_GETCHECK, 0, 0) == BST_CHECKED)
                value = index;
        } else {
            SendMessageA(button, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        button = GetWindow(button, GW_HWNDNEXT);
        // The scan stops at the next sibling with WS_GROUP or at the last sibling.
        if (button && (GetWindowLongA(button, GWL_STYLE) & WS_GROUP))
            break;
    }
}
