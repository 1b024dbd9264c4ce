// The default mode name, kept in a file of its own so that no caller can inline it: a deliverable's
// own CvBuildAppMode replaces it at link time.
#include "CvAppMode.h"

__attribute__((weak)) const char* CvBuildAppMode() {
    return "ExporterMaya";
}
