/*
 * Applies the mode-name rules to the build's name or to a given one; OrEmpty turns null into the
 * empty text so every comparison has a string to read.
 */
#include "CvAppMode.h"

#include <cstring>

static const char* OrEmpty(const char* text) {
    return text ? text : "";
}

int CvIsExporterModeName(const char* mode) {
    // Comparing only the first 8 bytes makes this a prefix test.
    return std::strncmp(OrEmpty(mode), "Exporter", 8) == 0 ? 1 : 0;
}

const char* CvApplicationNameForMode(const char* mode) {
    mode = OrEmpty(mode);
    if (std::strcmp(mode, "ExporterTSRA") == 0)
        return "Tessara";
    return mode;
}

int CvIsUVApplicationModeName(const char* mode) {
    return std::strcmp(OrEmpty(mode), "Flatmap") == 0 ? 1 : 0;
}

const char* CvGetAppMode() {
    return OrEmpty(CvBuildAppMode());
}

int CvIsExporterMode() {
    return CvIsExporterModeName(CvGetAppMode());
}

const char* CvGetApplicationName() {
    return CvApplicationNameForMode(CvGetAppMode());
}

int CvIsUVApplicationMode() {
    return CvIsUVApplicationModeName(CvGetAppMode());
}
