// The 3ds max plug-in's library entries: the host reads the description, the class count, the
// class descriptors and the version, and calls DllMain on loading and unloading.
#include "CvMaxPlugin.h"

#include "max/max.h"

#define CV_EXPORT extern "C" __attribute__((visibility("default")))

CV_EXPORT BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    CvMaxSetModuleHandle(module);
    // The host calls this on its main thread before the library goes, so the core stops here, not
    // in a static destructor at unload, where its threads could not be joined safely.
    if (reason == DLL_PROCESS_DETACH)
        CvMaxPluginShutdown();
    return TRUE;
}

CV_EXPORT const char* LibDescription() {
    return "Flatmap / Tessara (Corvane)";
}

CV_EXPORT int LibNumberClasses() {
    return 2;
}

CV_EXPORT ClassDesc* LibClassDesc(int index) {
    return CvMaxClassDesc(index);
}

CV_EXPORT ULONG LibVersion() {
    return 0x13880800;
}
