// A library on the class library, as the bridge is: a nameless application object and exports the
// tests call.
#include "mfc/afxwin.h"

namespace {

// Declares no application name, so the library takes the name from the probe's module; g_app is
// built when the library loads.
class ProbeApp : public CWinApp {};

ProbeApp g_app;

}  // namespace

extern "C" {

// Default visibility and C linkage let the tests find each export by its plain name.
__attribute__((visibility("default"))) int ProbeMessage(const char* text, unsigned int type) {
    return AfxMessageBox(text, type);
}

__attribute__((visibility("default"))) const char* ProbeAppName() {
    return AfxGetApp() ? AfxGetApp()->m_pszAppName : nullptr;
}

__attribute__((visibility("default"))) HINSTANCE ProbeResourceHandle() {
    return AfxGetResourceHandle();
}

}  // extern "C"

// ---- dialogs

#include "windlg.h"

#include <string>
#include <vector>

namespace {

// Controls of the probe's own (the standard ones are not there yet): a button that reports
// clicks, a check box or radio button that keeps its state, an edit that keeps its text.
LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // A left-button release is the click: the button sends its parent WM_COMMAND with its id in
    // the low word and BN_CLICKED in the high word, the form the message map's command entries
    // match.
    if (msg == WM_LBUTTONUP) {
        SendMessageA(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED),
                     reinterpret_cast<LPARAM>(hwnd));
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

// The check state lives in GWLP_USERDATA. A click sets it checked and nothing here clears it, so
// the buttons of a group are not exclusive, and DDX_Radio's scan ends with the last checked index.
LRESULT CheckProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case BM_GETCHECK:
        return GetWindowLongPtrA(hwnd, GWLP_USERDATA);
    case BM_SETCHECK:
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(wparam));
        return 0;
    case WM_LBUTTONUP:
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, BST_CHECKED);
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

void RegisterControls() {
    // The static's initializer runs once, so the three classes are registered on the first call
    // only, however often the dialogs run.
    static const bool registered = [] {
        const struct {
            const char* name;
            WNDPROC proc;
        } kClasses[] = {{"ProbeButton", ButtonProc}, {"ProbeCheck", CheckProc}, {"ProbeEdit", DefWindowProcA}};
        for (const auto& c : kClasses) {
            WNDCLASSA cls{};
            cls.lpfnWndProc = c.proc;
            cls.lpszClassName = c.name;
            RegisterClassA(&cls);
        }
        return true;
    }();
    (void)registered;
}

// Stays 0 until OnInitDialog registers the message, and OnWndMsg skips a registered entry whose
// value is 0.
UINT g_replyMessage = 0;
std::vector<std::string> g_events;

class ProbeDialog : public CDialog {
public:
    ProbeDialog() : CDialog(130) {}

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        g_replyMessage = RegisterWindowMessageA("Probe:Reply");
        // The wparam is wider than 32 bits, so the test sees whether WPARAM arrives whole; OnTimer
        // kills timer 1 on its first tick, so it is recorded once.
        PostMessage(g_replyMessage, static_cast<WPARAM>(0x100000002ull), 2);
        SetTimer(1, 20, nullptr);
        return TRUE;
    }
    LRESULT OnReply(WPARAM wparam, LPARAM lparam) {
        g_events.push_back("reply " + std::to_string(wparam) + " " + std::to_string(lparam));
        return 0;
    }
    void OnTimer(UINT_PTR id) override {
        KillTimer(id);
        g_events.push_back("timer " + std::to_string(id));
    }
    // The handler for button 1000 records the click and then throws a heap CFileException, which
    // the dialog procedure's Reported wrapper shows in a box and deletes; the dialog keeps
    // running.
    void OnPaint() {
        g_events.push_back("click 1000");
        throw new CFileException(CFileException::fileNotFound, 2, "gone.pic");
    }
    void OnDestroy() override { g_events.push_back("destroy"); }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ProbeDialog, CDialog)
    ON_REGISTERED_MESSAGE(g_replyMessage, OnReply)
    ON_WM_TIMER()
    ON_BN_CLICKED(1000, OnPaint)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

class TextureDialog : public CDialog {
public:
    TextureDialog() : CDialog(133) {}
    // OnInitDialog's UpdateData(FALSE) puts these values into the controls, and OnOK reads them
    // back.
    int tile = 1, width = 512, height = 512, method = 0;

protected:
    // Each range check follows its own exchange, so when it fails the last prepared control is the
    // one checked, and Fail gives it the focus.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Check(dx, 1001, tile);
        DDX_Text(dx, 1005, width);
        DDV_MinMaxInt(dx, width, 1, 9999);
        DDX_Text(dx, 1006, height);
        DDV_MinMaxInt(dx, height, 1, 9999);
        DDX_Radio(dx, 1008, method);
    }
};

}  // namespace

extern "C" {

// The control classes must exist before DoModal builds the template's controls; the event list
// starts empty on each run.
__attribute__((visibility("default"))) INT_PTR ProbeDialog130() {
    RegisterControls();
    g_events.clear();
    ProbeDialog dialog;
    return dialog.DoModal();
}

// What dialog 130 saw, joined by '|'.
__attribute__((visibility("default"))) const char* ProbeEvents() {
    // Static so that the returned pointer stays valid after return, until the next call rebuilds
    // it.
    static std::string joined;
    joined.clear();
    for (const std::string& e : g_events)
        joined += (joined.empty() ? "" : "|") + e;
    return joined.c_str();
}

// The fields are copied out whatever DoModal returns.
__attribute__((visibility("default"))) INT_PTR ProbeDialog133(int* tile, int* width, int* method) {
    RegisterControls();
    TextureDialog dialog;
    const INT_PTR result = dialog.DoModal();
    *tile = dialog.tile;
    *width = dialog.width;
    *method = dialog.method;
    return result;
}

__attribute__((visibility("default"))) INT_PTR ProbeMissingTemplate() {
    // No template 999 exists, so DoModal returns -1.
    CDialog dialog(999);
    return dialog.DoModal();
}

}  // extern "C"
