// The application object and the helpers around it: CWinApp, AfxGetApp, AfxGetInstanceHandle,
// AfxGetResourceHandle, AfxMessageBox and CWaitCursor. Text is 8-bit (UTF-8).
#pragma once

#include "mfc/afxfile.h"
#include "mfc/afxstr.h"
#include "windows.h"

#include <memory>
#include <vector>

/// A library's (or program's) application object. The module that holds the object (found from
/// its address) is the resource module of that module's dialogs, and gives the message-box caption
/// when the application has no name: the module's file name without folder and extension.
class CWinApp {
public:
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual int InitInstance() { return 1; }
    virtual int ExitInstance() { return 0; }

    /// The caption of the application's message boxes.
    const char* m_pszAppName;
    HINSTANCE m_hInstance;

private:
    CString name_;
};

/// The application object of the calling module; the first one constructed when the caller's
/// module has none; null when there is none at all.
CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
/// A message box owned by the active window with the calling module's application caption.
int AfxMessageBox(const char* text, unsigned int type = MB_OK, unsigned int helpId = 0);

/// Shows the wait cursor while it lives; the cursor before it comes back when it ends, so nested
/// ones restore in turn.
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
    void Restore();

private:
    HCURSOR previous_;
};

// ---- windows, dialogs and message maps

class CWnd;
class CDataExchange;

/// A message-map entry. registered, when set, points at the variable that holds a registered
/// message's number; it is read when a message arrives (0 never matches).
enum AfxSig { AfxSigEnd = 0, AfxSigVoid, AfxSigTimer, AfxSigLresult };
/// The handler, in the member the signature names.
union AfxHandler {
    void (CWnd::*plain)();
    void (CWnd::*timer)(UINT_PTR);
    LRESULT (CWnd::*lresult)(WPARAM, LPARAM);
};
struct AFX_MSGMAP_ENTRY {
    UINT message;
    UINT code;
    UINT id;
    const UINT* registered;
    AfxSig signature;
    AfxHandler function;
};
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*base)();
    const AFX_MSGMAP_ENTRY* entries;
};

#define DECLARE_MESSAGE_MAP()                          \
protected:                                             \
    static const AFX_MSGMAP* GetThisMessageMap();      \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                       \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                \
        typedef theClass ThisClass;                                                  \
        typedef baseClass TheBaseClass;                                              \
        static const AFX_MSGMAP_ENTRY entries[] = {
#define ON_REGISTERED_MESSAGE(variable, function) \
    {0, 0, 0, &variable, AfxSigLresult, {.lresult = static_cast<LRESULT (CWnd::*)(WPARAM, LPARAM)>(&ThisClass::function)}},
#define ON_WM_DESTROY() \
    {WM_DESTROY, 0, 0, nullptr, AfxSigVoid, {.plain = static_cast<void (CWnd::*)()>(&ThisClass::OnDestroy)}},
#define ON_WM_TIMER() \
    {WM_TIMER, 0, 0, nullptr, AfxSigTimer, {.timer = static_cast<void (CWnd::*)(UINT_PTR)>(&ThisClass::OnTimer)}},
#define ON_BN_CLICKED(id, function) \
    {WM_COMMAND, 0, id, nullptr, AfxSigVoid, {.plain = static_cast<void (CWnd::*)()>(&ThisClass::function)}},
#define END_MESSAGE_MAP()                                                         \
    {0, 0, 0, nullptr, AfxSigEnd, {.plain = nullptr}}};                           \
    static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, entries};    \
    return &map;                                                                  \
    }

/// A window as the class library wraps it. Child wrappers handed out by GetDlgItem live as long as
/// the parent wrapper.
class CWnd {
public:
    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;

    CWnd* GetDlgItem(int id);
    void SetWindowText(const char* text);
    void GetWindowText(CString& text) const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL SetForegroundWindow();
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc);
    BOOL KillTimer(UINT_PTR id);
    BOOL PostMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);
    LRESULT SendMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);
    /// Exchanges the dialog data: into the controls (FALSE) or out of them (TRUE). FALSE when a
    /// validation failed (the failing control has the focus).
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    virtual void OnDestroy() {}
    virtual void OnTimer(UINT_PTR) {}
    virtual void DoDataExchange(CDataExchange*) {}

    /// Finds the handler of a message in the map chain and calls it: TRUE when one ran.
    BOOL OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;

private:
    std::vector<std::unique_ptr<CWnd>> children_;
};

/// A dialog from a template of the resource module of the module that holds the dialog object.
class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr) : templateId_(templateId), parent_(parent) {}

    /// Runs the dialog modally: the EndDialog result, or -1 without template.
    virtual INT_PTR DoModal();
    /// Exchanges the data into the controls; TRUE.
    virtual BOOL OnInitDialog();
    /// Exchanges the data out; a failed validation keeps the dialog open.
    virtual void OnOK();
    virtual void OnCancel();
    void EndDialog(int result);

private:
    static INT_PTR DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

    UINT templateId_;
    CWnd* parent_;
};

/// Thrown (by pointer) by CDataExchange::Fail after the user was told.
class CUserException : public CException {};

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    /// Remembers the control the next checks are about.
    HWND PrepareCtrl(int id);
    /// Gives the prepared control the focus and throws CUserException*.
    [[noreturn]] void Fail();

    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
    HWND m_hWndLastControl = nullptr;
};

void DDX_Check(CDataExchange* dx, int id, int& value);
/// An int in an edit control; text that is not a whole number (parsed without locale; an
/// overflow counts as not a number) gives a message and fails.
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, CString& value);
/// Outside [low, high] when saving: a message naming the range, and failure.
void DDV_MinMaxInt(CDataExchange* dx, int value, int low, int high);
/// The index of the checked button of the group that starts at id (-1 when none).
void DDX_Radio(CDataExchange* dx, int id, int& value);
