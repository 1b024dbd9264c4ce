// The module's objects and entry points. They live as long as the library: the application object
// first, then the main dialog, so the dialog remembers its state from one call to the next.
#include "SoftimageBridge.h"

#include "SoftimageBridgeDlg.h"

#include "softimage/saa.h"

namespace {

constexpr const char* kSdkVersion = "SDKv1.81.2";
constexpr int kOpenEvent = 3;
constexpr int kNullEvent = 2;

CSoftimageBridgeApp g_app;
CSoftimageBridgeDlg g_dialog;
SAA_Scene g_scene{};
bool g_haveScene = false;

// 1 when the scene interface is ready (the scene itself may still be missing), else 0 after the
// message.
int InitialiseSdk() {
    const int result = SAA_sceneInitInternal(kSdkVersion);
    if (result != SAA_SUCCESS && result != SAA_VERSION_OLDER) {
        CString text;
        text.Format("SceneInit error: %d\n", result);
        AfxMessageBox(text);
        return 0;
    }
    return 1;
}

// Fills the scene record; a record the host did not fill is never handed to it.
bool AttachScene() {
    g_haveScene = SAA_sceneGetCurrent(&g_scene) == SAA_SUCCESS;
    if (!g_haveScene)
        AfxMessageBox("Scene Get Failed");
    return g_haveScene;
}

void RunDialog() {
    g_dialog.m_pScene = &g_scene;
    g_dialog.DoModal();
}

// The scene is asked for again: the one current when the item was set up may be gone.
int TSRADialogOpenCallback(void*, int, void*) {
    if (AttachScene())
        RunDialog();
    return 0;
}

int TSRADialogNullCallback(void*, int, void*) {
    return 0;
}

}  // namespace

extern "C" int TSRAUpdate() {
    if (InitialiseSdk() && AttachScene())
        RunDialog();
    return 0;
}

extern "C" int TSRADialogSetup(void* item) {
    if (!InitialiseSdk())
        return 0;
    AttachScene();
    if (SAA_dialogitemAddCallback(item, kOpenEvent, TSRADialogOpenCallback, nullptr) != SAA_SUCCESS)
        AfxMessageBox("Callback Registration Failed");
    if (SAA_dialogitemAddCallback(item, kNullEvent, TSRADialogNullCallback, nullptr) != SAA_SUCCESS)
        AfxMessageBox("Callback Registration Failed");
    return 0;
}
