// The LightWave plug-in's build answers, as its entry code gives them: the talon_profile tests link
// these in place of the core's defaults.
#include "CvBuildProfile.h"

int CvBuildFatalErrorBox() {
    return 0;
}

int CvBuildInvalidMetaTagText() {
    return 1;
}

int CvBuildCv3TextCodeTable() {
    return 1;
}
