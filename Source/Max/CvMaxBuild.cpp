// What the 3ds max build answers where the deliverables of this code base differ: its mode name,
// and that it carries no JPEG or TIFF codec. Compiled into the deliverable (and into the adapter's
// tests, which then behave as the deliverable does), never into the adapter's library.
#include "CvAppMode.h"
#include "ImageCodecBuild.h"

const char* CvBuildAppMode() {
    return "ExporterMax";
}

int CvBuildJpegTiffCodecs() {
    return 0;
}
