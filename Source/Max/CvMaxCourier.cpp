#include "CvMaxCourier.h"

#include "CvChunkStream.h"
#include "CvCommon.h"
#include "CvMaxApply.h"
#include "CvMaxExport.h"
#include "CvMaxMainThread.h"
#include "CvScene.h"
#include "SceneIO.h"
#include "printable.h"

#include "max/max.h"

#include <windows.h>

namespace {

// The project of the document on the main thread: the selection when the document is the
// exchange scene, else empty. The export's result is not looked at: a scene whose conversion
// stopped early still goes with the models converted so far. An export asked for from inside
// another one (the outer one's message box handles messages) gets the empty project: the two
// would share the export's numbering and its default material.
std::unique_ptr<MediaProject> BuildProject(const UIString& document) {
    auto project = MediaProject::Create();
    if (!project || !UIString::PathEquals(document, CvMaxSceneName))
        return project;
    CvMaxExportGuard guard;
    if (!guard.Entered()) {
        CvDebugLog("CvMaxCourier: an export is in progress; the export asked for inside it sends nothing\n");
        return project;
    }
    auto scene = std::make_unique<CvScene>();
    scene->SetNativeFileName(CvMaxSceneName);
    CvMaxExportSelection(scene.get());
    project->AddScene(std::move(scene));
    return project;
}

void ApplyScene(CvScene* scene, int32_t items) {
    Interface* ip = GetCOREInterface();
    bool redraw = false;
    if (items & CV_ITEMS_UVS) {
        CvMaxApplyUVs(scene);
        redraw = true;
    }
    if (items & (CV_ITEMS_IMAGES | CV_ITEMS_SHADERS)) {
        CvMaxUpdateMaterials(scene);
        if (ip) {
            ip->ReloadBitmaps();
            ip->ForceCompleteRedraw(TRUE);
        }
        return;
    }
    if (redraw && ip)
        ip->ForceCompleteRedraw(TRUE);
}

}  // namespace

CvMaxCourier::CvMaxCourier(const char* application) : CvCourier(application) {}

void CvMaxCourier::ChangedFileNotLoaded(const UIString& document, const UIString& path, const std::string& why) {
    // The names are the peer's: escaped, so that the box shows them as they are, on one line.
    const auto field = [](const UIString& s) {
        return "\"" + printable::Line(s.Text() ? s.Text() : "", printable::Quotes::kEscaped) + "\"";
    };
    const std::string text = "The changes sent back for " + field(document) + " were not applied: the transfer file " +
                             field(path) + " " + printable::Line(why) + ". The scene is as it was.";
    // The box waits for the user: the connection thread must not, or the changes after this one
    // and the plug-in's unloading would wait with it. The posted work owns its text.
    CvMaxPostToMainThread("\"Changes not applied\" message", [text] {
        Interface* ip = GetCOREInterface();
        MessageBoxA(ip ? ip->GetMAXHWnd() : nullptr, text.c_str(), "Changes not applied", MB_OK | MB_ICONWARNING);
    });
}

const char* CvMaxCourier::ShaderWord() const {
    return "material";
}

CvMaxCourier::~CvMaxCourier() = default;

CvCourier* CvMaxCourier::Create(const char* application) {
    return new (std::nothrow) CvMaxCourier(application);
}

MediaProject* CvMaxCourier::GetMediaProject(const UIString& document, int32_t, int, int32_t) {
    if (CvMaxOnMainThread()) {
        exported_ = BuildProject(document);
        return exported_.get();
    }
    // The work owns what it fills, so a request that gives up leaves the main thread nothing
    // dangling to write to.
    auto built = std::make_shared<std::unique_ptr<MediaProject>>();
    const UIString name(document);
    const int ran = CvMaxRunOnMainThread("document request", [built, name] { *built = BuildProject(name); });
    requested_ = ran && *built ? std::move(*built) : MediaProject::Create();
    return requested_.get();
}

int CvMaxCourier::Apply(std::shared_ptr<MediaProject> project, int32_t items) {
    CvScene* scene = project ? project->GetNextScene(nullptr) : nullptr;
    if (!scene)
        return 0;
    return CvMaxRunOnMainThread("document change", [project, scene, items] { ApplyScene(scene, items); });
}

int CvMaxCourier::ApplyDocumentChange(MediaProject* project, const UIString&, int32_t items, int32_t) {
    // The caller owns the project and frees it once this returns: the main thread's work on it
    // must be over by then, also when it ends after the bound.
    CvScene* scene = project ? project->GetNextScene(nullptr) : nullptr;
    if (!scene)
        return 0;
    return CvMaxRunOnMainThreadBorrowing("document change", [scene, items] { ApplyScene(scene, items); });
}

int CvMaxCourier::DocumentChanged(std::unique_ptr<MediaProject> project, const UIString&, int32_t items, int32_t) {
    return Apply(std::shared_ptr<MediaProject>(std::move(project)), items);
}

int CvMaxCourier::WindowToFront() {
    HWND window = FindWindowA("3DSMAX", nullptr);
    if (!window)
        return 1;
    if (IsIconic(window))
        ShowWindow(window, SW_SHOWNORMAL);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return 1;
}

void CvMaxCourier::GetHostName(CvString& out) const {
    out.SetText("Max");
}

int CvMaxCourier::ApplyReceivedFile(const UIString& path, int* applied) {
    if (applied)
        *applied = 0;
    auto scene = std::make_shared<CvScene>();
    if (SceneIOLoad(scene.get(), path, nullptr, nullptr))
        CvMaxRunOnMainThread("received file", [scene] { CvMaxApplyUVs(scene.get()); });
    return 1;
}
