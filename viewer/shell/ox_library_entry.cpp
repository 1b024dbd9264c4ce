// The entry of the engine library: the dynamic loader's constructor and destructor play the
// attach and detach calls of the library entry. Built into the engine library only.
#include "ox_driver_select.h"
#include "ox_pictures.h"
#include "ox_render_image.h"
#include "ox_view2d.h"
#include "ox_shell.h"
#include "ox_view3d.h"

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
    OxInstallRenderToImageHooks();
    OxInstallView2d();
}

__attribute__((destructor)) static void OxDetachLibrary() { OxLibraryEntry(OxEngineModule(), DLL_PROCESS_DETACH, nullptr); }
