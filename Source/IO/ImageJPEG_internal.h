// libjpeg glue shared by the JPEG reader and writer.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

/// libjpeg's standard error manager with its exit replaced: a library error prints the library's
/// message and jumps back to `jump`. The operation that set the jump point then raises the fatal
/// error (box "Crash") from its own C++ frame, inside the interception that wraps it, so no C++
/// exception ever passes through libjpeg's C frames.
struct JpegErrorManager {
    jpeg_error_mgr pub;  // first: the library hands us a pointer to this member
    jmp_buf jump;
};

/// Installs the error manager on cinfo's common fields.
void JpegUseErrorManager(jpeg_common_struct* cinfo, JpegErrorManager* manager);
