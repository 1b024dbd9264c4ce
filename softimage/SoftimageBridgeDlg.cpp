/*
 * Runs the dialog that hands the host's selected models to the paint application and takes the
 * painted maps back. A click reads the selection count, then either calls a running application by
 * broadcast or launches one and polls until its running atom appears. The application's replies,
 * told apart by lparam, drive the rest. On kReady the selection is written into a newly created
 * shared block and a mesh message is posted. On kCollected the block is closed, and on
 * kMapsWaiting the block the application made is opened, read, and the dialog ends. An answer
 * timer bounds each wait, and failure paths show a message.
 */
#include "SoftimageBridgeDlg.h"

#include "PaintLaunch.h"
#include "resource.h"

#include "windows.h"

#include <string>

namespace {

// Both programs register these names; RegisterWindowMessageA gives the same number for the same
// name in every process, which is how the two sides agree on message ids.
constexpr const char* kCallingName = "MarrowV2:SICalling";
constexpr const char* kReplyingName = "MarrowV2:MarrowReplying";
constexpr const char* kMeshName = "MarrowV2:MarrowSIMesh";
// A global atom present while the paint application runs; finding it means a broadcast call will
// be heard.
constexpr const char* kRunningAtom = "MarrowV2:Running";

// The paint application's replies.
enum Reply : LPARAM { kReady = 0, kCollected = 1, kMapsWaiting = 2 };

// Zero until RegisterLinkMessages runs; the message map reads g_replyingMessage when a message
// arrives, so replies are only recognised after registration.
UINT g_callingMessage = 0;
UINT g_replyingMessage = 0;
UINT g_meshMessage = 0;

}  // namespace

BEGIN_MESSAGE_MAP(CSoftimageBridgeDlg, CDialog)
    ON_REGISTERED_MESSAGE(g_replyingMessage, OnPaintAppReply)
    ON_WM_DESTROY()
    ON_BN_CLICKED(IDC_PAINT, OnPaintButton)
    ON_WM_TIMER()
END_MESSAGE_MAP()

CSoftimageBridgeDlg::CSoftimageBridgeDlg(CWnd* parent) : CDialog(IDD_BRIDGE, parent) {}

// Closing here removes the block's name when this dialog created it and never got kCollected.
CSoftimageBridgeDlg::~CSoftimageBridgeDlg() {
    m_block.Close();
    ReapPaintApplications();
}

void CSoftimageBridgeDlg::RegisterLinkMessages() {
    g_callingMessage = RegisterWindowMessageA(kCallingName);
    g_replyingMessage = RegisterWindowMessageA(kReplyingName);
    g_meshMessage = RegisterWindowMessageA(kMeshName);
}

// Stores the host's selection count in m_selectedCount and returns 1, or shows a message and
// returns 0; callers zero the count first so a failed read reads as no selection.
int CSoftimageBridgeDlg::ReadSelectedCount() {
    if (SAA_selectlistGetNbElements(m_pScene, &m_selectedCount) != SAA_SUCCESS) {
        AfxMessageBox("Get No. Elements Failed");
        return 0;
    }
    return 1;
}

BOOL CSoftimageBridgeDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    RegisterLinkMessages();
    SetForegroundWindow();
    m_selectedCount = 0;
    ReadSelectedCount();
    if (m_selectedCount <= 0) {
        AfxMessageBox("Number of Elements less than 1");
        return FALSE;
    }
    return TRUE;
}

// idle 0 disables the Paint button and labels it Loading... while a transfer runs; nonzero makes
// it usable again.
void CSoftimageBridgeDlg::SetBusy(int idle) {
    CWnd* button = GetDlgItem(IDC_PAINT);
    if (!button)
        return;
    button->EnableWindow(idle ? TRUE : FALSE);
    button->SetWindowText(idle ? "Paint!" : "Loading...");
}

void CSoftimageBridgeDlg::OnPaintButton() {
    RegisterLinkMessages();
    SetForegroundWindow();
    m_selectedCount = 0;
    if (!ReadSelectedCount())
        return;
    if (m_selectedCount > 0)
        ConnectPaintApp();
    else
        AfxMessageBox("Number of Elements less than 1");
}

// A block still open here was never acknowledged with kCollected; closing it removes its name so
// Create can make it again.
void CSoftimageBridgeDlg::RecoverOpenBlock() {
    if (!m_block.IsOpen())
        return;
    AfxMessageBox("Tessara didn't collect last mesh.\nAttempting to recover.");
    m_block.Close();
}

// wparam carries this dialog's window so the application knows where to reply; if no reply comes
// within answerMs, the answer timer reports a time-out.
void CSoftimageBridgeDlg::CallPaintApp() {
    ::PostMessageA(HWND_BROADCAST, g_callingMessage, reinterpret_cast<WPARAM>(m_hWnd), 0);
    SetTimer(kAnswerTimer, g_paintLinkTiming.answerMs, nullptr);
}

void CSoftimageBridgeDlg::ConnectPaintApp() {
    SetBusy(0);
    RecoverOpenBlock();
    // A launch happens only when no running application is known; otherwise it is just called.
    if (GlobalFindAtomA(kRunningAtom)) {
        CallPaintApp();
        return;
    }
    std::string exe;
    if (!FindPaintExecutable(this, &exe)) {
        SetBusy(1);
        return;
    }
    pid_t pid = 0;
    if (!LaunchPaintApplication(exe, &pid)) {
        // A program that cannot be started will not answer however long we look for it.
        AfxMessageBox("Unable to start Tessara. Your Registry settings may be incorrect");
        SetBusy(1);
        return;
    }
    // Polling restarts from zero on each launch; OnTimer counts ticks up to maxPolls.
    m_pollCount = 0;
    SetTimer(kPollTimer, g_paintLinkTiming.pollMs, nullptr);
}

void CSoftimageBridgeDlg::OnTimer(UINT_PTR id) {
    // The answer timer firing means no reply came in time. The loop deletes the running atom until
    // none is found, and a nonzero GlobalDeleteAtom result ends it so an atom that cannot be
    // deleted does not spin forever.
    if (id == kAnswerTimer) {
        // A stale atom (an application that ended badly) would keep us from launching next time.
        for (ATOM atom; (atom = GlobalFindAtomA(kRunningAtom)) != 0;)
            if (GlobalDeleteAtom(atom) != 0)
                break;
        KillTimer(kAnswerTimer);
        AfxMessageBox("Time Out error.  Tessara didn't respond.  Trying again may help.");
        SetBusy(1);
    } else if (id == kPollTimer) {
        ReapPaintApplications();
        if (GlobalFindAtomA(kRunningAtom)) {
            KillTimer(kPollTimer);
            CallPaintApp();
        } else if (++m_pollCount >= g_paintLinkTiming.maxPolls) {
            KillTimer(kPollTimer);
            AfxMessageBox("Unable to start Tessara. Your Registry settings may be incorrect");
            SetBusy(1);
        }
    }
    CDialog::OnTimer(id);
}

LRESULT CSoftimageBridgeDlg::OnPaintAppReply(WPARAM wparam, LPARAM lparam) {
    // A reply that is refused leaves the time-out running: otherwise one forged or late reply
    // while the application holds its answer would keep the dialog busy for good.
    switch (lparam) {
    case kReady: {
        // Only a window of this user's processes is told where the block lies.
        const HWND app = reinterpret_cast<HWND>(wparam);
        if (!IsOwnUsersWindow(app))
            return 0;
        KillTimer(kAnswerTimer);
        m_appWindow = app;
        // A size of 0 means there is nothing to send, and the button is simply made usable again.
        const uint64_t size = GatherSelection();
        if (size == 0) {
            SetBusy(1);
            return 0;
        }
        // A block left open from an earlier round would make Create answer kExists for this
        // dialog's own name, since this dialog still holds its lock.
        RecoverOpenBlock();
        switch (m_block.Create(size)) {
        case SharedMeshBlock::kCreated:
            break;
        case SharedMeshBlock::kExists:
            AfxMessageBox(("Error 1 creating Memory share.\n" + SharedMeshBlock::DescribeExisting()).c_str());
            SetBusy(1);
            return 0;
        case SharedMeshBlock::kFailed:
            AfxMessageBox("Error 3 creating Memory share.\nTrying again may work.  Also,  freeing up memory may help.");
            SetBusy(1);
            return 0;
        }
        if (!m_block.Map()) {
            AfxMessageBox("Error 2 creating Memory share.\nTrying again may work.");
            // Close also removes the just-created name, because this object created it.
            m_block.Close();
            SetBusy(1);
            return 0;
        }
        uint8_t* view = m_block.View();
        if (!WriteMeshBlock(view, m_block.Size())) {
            m_block.Unmap();
            AfxMessageBox("Error getting Mesh details ready");
            m_block.Close();
            SetBusy(1);
            return 0;
        }
        // The block keeps its name until the application says it has collected it.
        m_block.Unmap();
        ::PostMessageA(m_appWindow, g_meshMessage, reinterpret_cast<WPARAM>(m_hWnd), reinterpret_cast<LPARAM>(view));
        // The application now has collectMs to answer kCollected before the time-out message.
        SetTimer(kAnswerTimer, g_paintLinkTiming.collectMs, nullptr);
        return 0;
    }
    case kCollected:
        KillTimer(kAnswerTimer);
        SetBusy(1);
        // Closing removes the block's name; per the block's contract, the application keeps its
        // own handle if it still needs the data.
        m_block.Close();
        return 0;
    case kMapsWaiting: {
        KillTimer(kAnswerTimer);
        SetForegroundWindow();
        // A separate object opens the block the application created; since it did not create it,
        // its Close never removes the name.
        SharedMeshBlock returned;
        if (!returned.Open()) {
            AfxMessageBox("Error 5 creating Memory share");
            return 0;
        }
        if (!returned.Map()) {
            AfxMessageBox("Error 4 creating Memory share");
            SetBusy(1);
            return 0;
        }
        // Posted only when a kReady window was recorded; its parameters are zero, unlike the mesh
        // message sent after writing.
        if (m_appWindow)
            ::PostMessageA(m_appWindow, g_meshMessage, 0, 0);
        ReceiveReturnedBlock(returned.View(), returned.Size());
        returned.Close();
        EndDialog(0);
        return 0;
    }
    default:
        return 0;
    }
}

void CSoftimageBridgeDlg::OnDestroy() {
    CDialog::OnDestroy();
    m_selected.reset();
}

// Makes a new 2D texture with every channel at 0 and blending at 1. It copies alternate,
// interpolate and mapping from templ when one is given, then turns on the one channel that kind
// names; for kBump, for example, roughness becomes 5. The && chain stops at the first call that
// fails, leaving later settings unmade, and the method then shows a message and returns 0.
int CSoftimageBridgeDlg::CreateTexture(SAA_Elem* texture, const SAA_Elem* templ, int kind) {
    const SAA_Scene* scene = m_pScene;
    auto ok = [&](int result) { return result == SAA_SUCCESS; };
    bool done = ok(SAA_texture2DCreate(scene, texture)) && ok(SAA_texture2DSetAmbient(scene, texture, 0.0f)) &&
                ok(SAA_texture2DSetRefMap(scene, texture, 0.0f)) && ok(SAA_texture2DSetDiffuse(scene, texture, 0.0f)) &&
                ok(SAA_texture2DSetRefMap(scene, texture, 0.0f)) &&
                ok(SAA_texture2DSetReflection(scene, texture, 0.0f)) &&
                ok(SAA_texture2DSetRoughness(scene, texture, 0.0f)) &&
                ok(SAA_texture2DSetSpecular(scene, texture, 0.0f)) &&
                ok(SAA_texture2DSetTransparency(scene, texture, 0.0f)) &&
                ok(SAA_texture2DSetAnim(scene, texture, 0.0f)) && ok(SAA_texture2DSetBlending(scene, texture, 1.0f));
    if (done && templ) {
        int first = 0, second = 0, interpolate = 0, mapping = 0;
        done = ok(SAA_texture2DGetAlternate(scene, templ, &first, &second)) &&
               ok(SAA_texture2DSetAlternate(scene, texture, first, second)) &&
               ok(SAA_texture2DGetInterpolate(scene, templ, &interpolate)) &&
               ok(SAA_texture2DSetInterpolate(scene, texture, interpolate)) &&
               ok(SAA_texture2DGetMapping(scene, templ, &mapping)) &&
               ok(SAA_texture2DSetMapping(scene, texture, mapping));
    }
    if (done) {
        switch (kind) {
        case kColour: done = ok(SAA_texture2DSetDiffuse(scene, texture, 1.0f)); break;
        case kBump: done = ok(SAA_texture2DSetRoughness(scene, texture, 5.0f)); break;
        case kTransparency: done = ok(SAA_texture2DSetTransparency(scene, texture, -1.0f)); break;
        case kReflectivity: done = ok(SAA_texture2DSetReflection(scene, texture, 1.0f)); break;
        default: break;
        }
    }
    if (!done) {
        AfxMessageBox("Failed to create new texture");
        return 0;
    }
    return 1;
}
