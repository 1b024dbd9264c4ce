// libjpeg glue shared by the JPEG reader and writer.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

/// libjpeg's standard error manager with its exit replaced: a library error prints the library's
/// message, keeps it, and jumps back to `jump`; the operation that set the jump point fails from
/// its own frame (a read with a reason for the user, a write through the fatal-error routine), so
/// no C++ exception ever passes through libjpeg's C frames. While endingEarlyFails is set, the
/// warnings that the data ended early (JWRN_JPEG_EOF: the file; JWRN_HIT_MARKER: a scan's
/// Huffman-coded data) are taken as such errors; otherwise they go where the library's other
/// warnings go, and the library fills the missing part grey. The first such warning notes where
/// the input stood (scan and row of blocks), so a caller can judge how much was there.
struct JpegErrorManager {
    jpeg_error_mgr pub;  // first: the library hands us a pointer to this member
    jmp_buf jump;
    void (*libraryEmit)(j_common_ptr, int) = nullptr;  // the standard manager's message filter
    char message[JMSG_LENGTH_MAX] = {};                // the library's text of the error
    bool endsEarly = false;                            // the error was data that end early
    bool endingEarlyFails = true;                      // data that end early are an error
    bool endedEarly = false;                           // a warning said the data end early
    int endedInScan = 0;      // at the first such warning: scans begun so far (the first is 1)
    unsigned endedInRow = 0;  // and the rows of blocks of that scan already complete
};

/// Installs the error manager on cinfo's common fields.
void JpegUseErrorManager(jpeg_common_struct* cinfo, JpegErrorManager* manager);

/// Owns one compressor or decompressor with the error manager above, so that it is destroyed
/// however the operation ends (the library's destroy is harmless on a struct it never created).
template <class Struct, void (*Destroy)(Struct*)>
struct JpegObject {
    Struct cinfo;
    JpegErrorManager errors;
    JpegObject() {
        std::memset(&cinfo, 0, sizeof cinfo);
        JpegUseErrorManager(reinterpret_cast<j_common_ptr>(&cinfo), &errors);
    }
    ~JpegObject() { Destroy(&cinfo); }
    JpegObject(const JpegObject&) = delete;
    JpegObject& operator=(const JpegObject&) = delete;
};

using JpegDecompressor = JpegObject<jpeg_decompress_struct, jpeg_destroy_decompress>;
using JpegCompressor = JpegObject<jpeg_compress_struct, jpeg_destroy_compress>;
