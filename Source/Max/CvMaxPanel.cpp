/*
 * Builds and runs the utility's two roll-up pages. BeginEditParams adds the main and
 * mapping-options pages and keeps the host interfaces; EndEditParams removes both pages and clears
 * those pointers, so Host falls back to the core interface. Both dialog procedures first pass
 * messages through Common and handle only WM_COMMAND themselves. The main page exports the
 * selection and reports why nothing was sent, starts or raises an application, reloads bitmaps,
 * adds empty modifiers, or applies the transfer scene's UVs. The mapping page stores a channel and
 * an auto-create flag for each selected node, keyed by node handle.
 */
#include "CvMaxPanel.h"

#include "Courier.h"
#include "CvMaxApply.h"
#include "CvMaxExport.h"
#include "CvMaxPlugin.h"
#include "CvScene.h"
#include "SceneIO.h"
#include "printable.h"

#include "max/custcont.h"
#include "max/object.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

// Goes up by one for each unsaved-scene name made, so successive exports of unsaved scenes get
// different names.
int32_t CvMaxUnsavedCounter = 0;

namespace {

constexpr int kMainTemplate = 101;
constexpr int kMappingTemplate = 106;
constexpr int kMaxExportChannel = 99;

// The host interface of the open utility, or the host's own when the utility is not open.
Interface* Host() {
    CvMaxPlugin* plugin = CvMaxPluginInstance();
    return plugin && plugin->hostInterface ? plugin->hostInterface : GetCOREInterface();
}

void LaunchOrRaise(const char* application) {
    if (CvCourier* courier = CvCourier::Instance())
        courier->LaunchApplication(application, /*wait=*/0);
}

// An empty modifier on every selected node that can become a triangle mesh. False when a
// modifier could not be made (nodes already done keep theirs).
bool AddEmptyModifiers(Interface* ip) {
    const int count = ip->GetSelNodeCount();
    // The selection count is read once, before any node's object reference is changed.
    for (int i = 0; i < count; ++i) {
        INode* node = ip->GetSelNode(i);
        if (!node)
            continue;
        ObjectState state = node->EvalWorldState(ip->GetTime(), TRUE);
        // A node is skipped when its evaluated object is missing or cannot become a triangle mesh.
        if (!state.obj || !state.obj->CanConvertToType(triObjectClassID))
            continue;
        auto* modifier =
            static_cast<Modifier*>(CreateInstance(OSM_CLASS_ID, Class_ID(kMercatorClassA, kMercatorClassB)));
        if (!modifier)
            return false;
        // The node's current object reference is wrapped in a derived object that holds the new
        // modifier, and the node then points at that derived object.
        IDerivedObject* derived = CreateDerivedObject(node->GetObjectRef());
        derived->AddModifier(modifier, nullptr, 0);
        node->SetObjectRef(derived);
    }
    return true;
}

// The transfer scene of the private transfer folder, applied; nothing when it is not a regular
// file or does not load.
void ApplyTransferScene(Interface* ip) {
    UIString path;
    struct stat st;
    // A path that cannot be had, has no text, fails stat or names a non-regular file ends here
    // without loading anything.
    if (!CvGetTransferPath(path) || !path.Text() || stat(path.Text(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    CvScene scene;
    // Any result other than 1 leaves the max scene untouched.
    if (SceneIOLoad(&scene, path, nullptr, nullptr) != 1)
        return;
    CvMaxApplyUVs(&scene);
    ip->ForceCompleteRedraw(TRUE);
}

INT_PTR Common(HWND page, UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) {
    *handled = true;
    switch (msg) {
    case WM_INITDIALOG:
    case WM_DESTROY:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        return TRUE;
    case WM_MOUSEMOVE:
        // Mouse moves go to the host's roll-up handling as well.
        Host()->RollupMouseMessage(page, msg, wParam, lParam);
        return TRUE;
    default:
        *handled = false;
        return FALSE;
    }
}

}  // namespace

void CvMaxPlugin::BeginEditParams(Interface* ip, IUtil* iu) {
    utilityInterface = iu;
    hostInterface = ip;
    rollupMain = ip->AddRollupPage(CvMaxModuleHandle(), MAKEINTRESOURCEA(kMainTemplate), CvMaxPluginDlgProc, "Corvane",
                                   0, 0, ROLLUP_CAT_STANDARD);
    rollupMappingOptions = ip->AddRollupPage(CvMaxModuleHandle(), MAKEINTRESOURCEA(kMappingTemplate),
                                             CvMappingOptionsDlgProc, "Mapping Options", 0, 0, ROLLUP_CAT_STANDARD);
}

void CvMaxPlugin::EndEditParams(Interface* ip, IUtil*) {
    utilityInterface = nullptr;
    hostInterface = nullptr;
    if (ip) {
        ip->DeleteRollupPage(rollupMain);
        ip->DeleteRollupPage(rollupMappingOptions);
    }
    rollupMain = nullptr;
    rollupMappingOptions = nullptr;
}

UIString CvGetMaxSceneName() {
    // Cleared first, so a name from an earlier call is never returned again when no utility
    // instance exists.
    CvMaxSceneName.SetText("");
    if (CvMaxPluginInstance()) {
        const char* current = Host()->GetCurFileName();
        CvMaxSceneName.SetText(current ? current : "");
    }
    if (CvMaxSceneName.Length() == 0)
        CvMaxSceneName.SetText(("MaxUnsaveFile" + std::to_string(CvMaxUnsavedCounter++)).c_str());
    return UIString(CvMaxSceneName);
}

// Exports the selection to the application; an export that sent nothing shows why (a name too
// long for the transfer file, a failed save, the application not found, started or reached).
static void ExportSelection(const char* application) {
    if (CvExportToApplication(application, CvGetMaxSceneName(), /*selected_only=*/1, 0))
        return;
    const std::string why = CvLastExportProblem();
    // A failure that leaves no reason shows no box.
    if (why.empty())
        return;
    // The problem names paths and an application's name as others wrote them: escaped whole.
    Interface* ip = GetCOREInterface();
    MessageBoxA(ip ? ip->GetMAXHWnd() : nullptr, printable::Line(why).c_str(), "Nothing was sent",
                MB_OK | MB_ICONWARNING);
}

int CvMaxPaintSelection() {
    ExportSelection("Tessara");
    return 1;
}

INT_PTR CvMaxPluginDlgProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
    bool handled = false;
    const INT_PTR answer = Common(page, msg, wParam, lParam, &handled);
    // Messages Common handled, and anything other than a command, return its answer unchanged.
    if (handled || msg != WM_COMMAND)
        return answer;
    Interface* ip = Host();
    switch (LOWORD(wParam)) {
    case 1009:
        ExportSelection("Flatmap");
        break;
    case 1006:
        CvMaxPaintSelection();
        break;
    case 1010:
        LaunchOrRaise("Flatmap");
        break;
    case 1014:
        LaunchOrRaise("Tessara");
        break;
    case 1007:
        ip->ReloadBitmaps();
        ip->ForceCompleteRedraw(TRUE);
        break;
    case 1002:
        if (!AddEmptyModifiers(ip))
            return FALSE;
        break;
    case 1003:
        ApplyTransferScene(ip);
        break;
    default:
        break;
    }
    return TRUE;
}

INT_PTR CvMappingOptionsDlgProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        // The spinner is tied to edit 1002 and allows channels 0 to kMaxExportChannel.
        ReleaseISpinner(SetupIntSpinner(page, 1019, 1002, 0, kMaxExportChannel, 0));
        SetCheckBox(page, 1497, FALSE);
        ICustEdit* edit = GetICustEdit(GetDlgItem(page, 1002));
        if (edit)
            edit->SetText("1");
        ReleaseICustEdit(edit);
        return TRUE;
    }
    bool handled = false;
    const INT_PTR answer = Common(page, msg, wParam, lParam, &handled);
    if (handled || msg != WM_COMMAND)
        return answer;
    // Every command except 1020 is accepted and does nothing.
    if (LOWORD(wParam) != 1020)
        return TRUE;
    ISpinnerControl* spinner = GetISpinner(GetDlgItem(page, 1019));
    // Without a spinner the channel is 0.
    const int channel = spinner ? spinner->GetIVal() : 0;
    ReleaseISpinner(spinner);
    ICustEdit* edit = GetICustEdit(GetDlgItem(page, 1002));
    if (edit)
        edit->SetText(std::to_string(channel).c_str());
    ReleaseICustEdit(edit);
    const int32_t autoCreate = GetCheckBox(page, 1497) == 1 ? 1 : 0;
    Interface* ip = Host();
    const int count = ip->GetSelNodeCount();
    for (int i = 0; i < count; ++i)
        if (INode* node = ip->GetSelNode(i))
            CvMaxExportChannelTable[static_cast<uint32_t>(node->GetHandle())] = {channel, autoCreate};
    return TRUE;
}
