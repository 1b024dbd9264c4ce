/*
 * Both build queries below just return writable globals, so the scoped guards in the header can
 * change their answers while a test runs.
 */
#include "app_mode_override.h"

#include "CvAppMode.h"
#include "CvBuildProfile.h"

const char* g_ioTestAppMode = "ExporterMaya";

const char* CvBuildAppMode() {
    return g_ioTestAppMode;
}

int g_ioTestCv3CodeTable = 0;

int CvBuildCv3TextCodeTable() {
    return g_ioTestCv3CodeTable;
}
