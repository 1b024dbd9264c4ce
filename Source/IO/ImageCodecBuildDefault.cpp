// The default answer, in a file of its own so that no caller can inline it: a deliverable's own
// CvBuildJpegTiffCodecs replaces it at link time.
#include "ImageCodecBuild.h"

__attribute__((weak)) int CvBuildJpegTiffCodecs() {
    return 1;
}
