// The default build answers, kept in a file of their own so that no caller can inline them: a
// deliverable's entry code replaces them at link time.
#include "CvBuildProfile.h"

__attribute__((weak)) int CvBuildFatalErrorBox() {
    return 1;
}

__attribute__((weak)) int CvBuildInvalidMetaTagText() {
    return 0;
}

__attribute__((weak)) int CvBuildCv3TextCodeTable() {
    return 0;
}
