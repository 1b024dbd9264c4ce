#include "app_mode_override.h"

#include "CvAppMode.h"

const char* g_ioTestAppMode = "ExporterMaya";

const char* CvBuildAppMode() {
    return g_ioTestAppMode;
}
