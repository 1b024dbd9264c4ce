// The default Maya version, kept in a file of its own so that no caller can inline it: the entry
// code of the Maya 4.5 and 3.0 builds replaces it at link time.
#include "CvInstallPaths.h"

__attribute__((weak)) const char* CvBuildMayaVersion() {
    return "4.0";
}
