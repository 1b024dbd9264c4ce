// Whether this build carries the JPEG and TIFF codecs. The IO library carries a weak definition
// that answers 1; a deliverable built without the two codecs (the 3ds max plug-in) defines the
// function again in its entry code, and the linker takes that definition instead:
//
//     int CvBuildJpegTiffCodecs() { return 0; }
//
// Without the codecs both formats still register, probe, answer to their names and describe
// themselves; their Read and Write fail with 0 and touch neither the image nor the stream.
#pragma once

/// 1 when JPEG and TIFF images are read and written, 0 when this build has no such codec.
int CvBuildJpegTiffCodecs();
