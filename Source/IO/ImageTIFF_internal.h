// libtiff glue shared by the TIFF reader and writer: a TIFF handle on one of our streams.
#pragma once

#include <tiffio.h>

class CvIO;

/// Opens libtiff on the stream (not owned; closing the handle leaves the stream open). mode is
/// "r" or "w"; name is only used in the library's messages. Null when the library refuses.
TIFF* TiffOpenOnStream(CvIO& io, const char* name, const char* mode);
