// The entry of the engine library: the dynamic loader's constructor and destructor play the
// attach and detach calls of the library entry. Built into the engine library only.
#include "ox_driver_select.h"
#include "ox_nodesheet.h"
#include "ox_pictures.h"
#include "ox_playbar.h"
#include "ox_render_image.h"
#include "ox_scene.h"
#include "ox_shell.h"
#include "ox_top.h"
#include "ox_view2d.h"
#include "ox_view3d.h"

namespace {

// The top window's link to its 3D view. The view is looked up among the top window's children at
// each call: a driver change moves the view object to a new window. The view's questions to its
// owner go to the top window.
class View3dLink final : public OxView3dLink, public OxViewOwner {
public:
    explicit View3dLink(Ox_Top* top) : top_(top) {
        if (Ox_View3d* view = View())
            view->SetOwner(this);
    }
    ~View3dLink() override {
        if (Ox_View3d* view = View())
            view->SetOwner(nullptr);
    }
    HWND Window() override {
        Ox_View3d* view = View();
        return view ? view->GetHwnd() : nullptr;
    }
    void SetScene(ox_SCENE* scene) override {
        if (Ox_View3d* view = View())
            view->SetScene(scene);
        else if (scene)
            scene->Release();
    }
    ox_SCENE* GetScene() override {
        Ox_View3d* view = View();
        return view ? view->Scene() : nullptr;
    }
    ox_DRIVER* GetDriver() override {
        Ox_View3d* view = View();
        return view ? view->Driver() : nullptr;
    }
    void SwitchDriver(int id, int flags) override {
        if (Ox_View3d* view = View())
            view->SwitchDriver(id, flags);
    }
    int GetDriverMenuId(const char* name) override {
        Ox_View3d* view = View();
        return view ? view->GetDriverMenuId(name) : 0;
    }
    void Redraw(int full) override {
        if (Ox_View3d* view = View())
            view->Redraw(full);
    }
    int SetViewCommand(int id) override {
        Ox_View3d* view = View();
        return view ? view->SetViewCommand(id) : id;
    }
    void StopAnimation() override {
        if (Ox_View3d* view = View())
            view->StopAnimation();
    }
    void Command(int id) override {
        if (Ox_View3d* view = View())
            view->OnCommand(id, 0, 0);
    }
    void SelectNode(ox_NODE* node, int keep) override { top_->SelectNode(node, keep); }
    void LayoutChildren() override { top_->LayoutChildren(); }
    HWND PlayBarWindow() override {
        VIEW_ANIMATE_WND* bar = top_->PlayBar();
        return bar ? bar->GetHwnd() : nullptr;
    }
    int ShowNodeTree(ox_NODE* node, int visible) override {
        top_->ShowNodeTree(node, visible);
        return 1;
    }
    int TopCommand(int id) override {
        top_->OnCommand(id, 0, 0);
        return 1;
    }
    int ZoomPicture(int step) override {
        VIEW_2D_WND* pictures = OxFindViewChild<VIEW_2D_WND>(top_->GetHwnd());
        if (!pictures || !pictures->GetPicture() || !(GetWindowLongW(pictures->GetHwnd(), GWL_STYLE) & WS_VISIBLE))
            return 0;
        pictures->ZoomStep(step);
        return 1;
    }

private:
    Ox_View3d* View() { return OxFindViewChild<Ox_View3d>(top_->GetHwnd()); }
    Ox_Top* top_;
};

OxView3dLink* MakeView3dLink(Ox_Top* top) {
    return OxFindViewChild<Ox_View3d>(top->GetHwnd()) ? new View3dLink(top) : nullptr;
}

// The top window's link to its picture view, looked up the same way.
class View2dLink final : public OxView2dLink {
public:
    explicit View2dLink(Ox_Top* top) : top_(top) {}
    HWND Window() override {
        VIEW_2D_WND* view = View();
        return view ? view->GetHwnd() : nullptr;
    }
    int LoadPicture(const char16_t* path, const GUID* type) override {
        VIEW_2D_WND* view = View();
        return view ? view->LoadPicture(path, type) : 0;
    }
    TPicture* GetPicture() override {
        VIEW_2D_WND* view = View();
        return view ? view->GetPicture() : nullptr;
    }
    int FitToWindow(int flags) override {
        VIEW_2D_WND* view = View();
        return view ? view->FitToWindow(flags) : 0;
    }
    void SetInteractive(bool on) override {
        if (VIEW_2D_WND* view = View())
            view->SetInteractive(on);
    }

private:
    VIEW_2D_WND* View() { return OxFindViewChild<VIEW_2D_WND>(top_->GetHwnd()); }
    Ox_Top* top_;
};

OxView2dLink* MakeView2dLink(Ox_Top* top) {
    return OxFindViewChild<VIEW_2D_WND>(top->GetHwnd()) ? new View2dLink(top) : nullptr;
}

// The 3D view's "Scene properties" command opens the shell's scene sheet.
void ShowScenePropertiesFromView(HWND parent, ox_SCENE* scene) {
    if (scene)
        ShowSceneProperties(parent, scene);
}

}  // namespace

// The library entry of the dynamic loader: attach when the library is mapped, detach when it is
// unmapped or the process ends.
__attribute__((constructor)) static void OxAttachLibrary() {
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&OxLibraryEntry), &self);
    OxLibraryEntry(self, DLL_PROCESS_ATTACH, nullptr);
    // The layers meet here: pictures and render drivers come from the rendering layer.
    OxInstallPictureHooks();
    OxInstallDriverHooks();
    OxInstallViewHooks();
    OxSetView3dLinkMaker(MakeView3dLink);
    OxInstallRenderToImageHooks();
    OxInstallView2d();
    OxSetView2dLinkMaker(MakeView2dLink);
    OxSetScenePropertiesHook(ShowScenePropertiesFromView);
}

__attribute__((destructor)) static void OxDetachLibrary() { OxLibraryEntry(OxEngineModule(), DLL_PROCESS_DETACH, nullptr); }
