// The entry of the LightWave plug-in Talon: the module descriptor the host reads, and the build
// answers in which Talon differs from the other plug-ins of this code base. Compiled into the
// deliverable only (cmake/Deliverables.cmake).
#include "CvBuildProfile.h"
#include "CvLWPlugin.h"

#define CV_EXPORT __attribute__((visibility("default")))

// A fatal error shows no box: every button action runs inside an interception, which ends the
// action and shows the bridge's own exception message instead.
int CvBuildFatalErrorBox() {
    return 0;
}

int CvBuildInvalidMetaTagText() {
    return 1;
}

int CvBuildCv3TextCodeTable() {
    return 1;
}

namespace {

LWServerRecord g_servers[] = {
    {"CommandSequence", "Tessara", CvLWActivate, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

extern "C" {
CV_EXPORT LWModuleDescriptor _mod_descrip = {
    kLWModuleSync, kLWModuleVersion, /*sysMachine=*/0x300, CvLWStartup, CvLWShutdown, g_servers,
};
}
