// libtiff glue shared by the TIFF reader and writer: a TIFF handle on one of our streams.
#pragma once

#include <tiffio.h>

#include <string>

class CvIO;

/// What the library said about a handle while its pixels were decoded.
struct TiffMessages {
    bool decoding = false;  // set while pixels are decoded: only then do messages count
    bool strict = false;    // every warning counts as an error (a checking read wants all of it)
    std::string damage;     // the first message that a block decoded short or wrong ("" when none)
};

/// Opens libtiff on the stream (not owned; closing the handle leaves the stream open). mode is
/// "r" or "w"; name is only used in the library's messages, which go to the library's handlers as
/// well. With messages, what the library says while messages->decoding is set is kept there: any
/// error, and the warnings by which the decoders (fax codes, JPEG) say a block's data end early
/// (they fill the rest instead of failing it). Null when the library refuses.
TIFF* TiffOpenOnStream(CvIO& io, const char* name, const char* mode, TiffMessages* messages = nullptr);

/// The same, for a checking read: libtiff refuses any single allocation above mostPerAllocation
/// bytes (0: no cap), which bounds what a decoder sets up from a block's claimed size.
TIFF* TiffOpenForChecking(CvIO& io, const char* name, TiffMessages* messages, tmsize_t mostPerAllocation);
