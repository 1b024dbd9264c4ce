// The courier's message engine: decodes the courier messages that arrive on this process's
// listener and acts on them through the courier's host operations, and writes and sends the
// messages the bridge originates.
//
// Message payloads, every field following the one before with no padding ("wide" is 16-bit text
// with a zero unit, "8-bit" text ends with a zero byte):
//
//     HOST  int32 sender's name-service slot; 8-bit sender name
//     APCM  8-bit command text
//     EXPT  wide document name; wide path of the cv3 transfer file
//     DCUP  wide document name; int32 request value;          then item chunks
//     DCRQ  wide document name; wide path; int32 request value; then item chunks
//     DCCH  wide document name; wide path;                     then item chunks
//
// Item chunks are empty level-1 chunks, written GEOM, UV, SHDR, IMAG for the flags set.
#pragma once

#include <cstdint>

class CvChunkWriter;

class CvTransferEngine {
public:
    // Writers: each writes one message and its items to the writer. 1 when every chunk reached the
    // writer's stream; 0 when a text is longer than kCvCourierMaxText characters (nothing is
    // written then, and the refusal goes to the debug log) or the stream refused bytes.
    static int WriteHOST(CvChunkWriter& writer, const char* own_name, int32_t own_index);
    static int WriteAPCM(CvChunkWriter& writer, const char* command);
    static int WriteEXPT(CvChunkWriter& writer, const char* document, const char* path);
    static int WriteDCUP(CvChunkWriter& writer, const char* document, int32_t request, int32_t items);
    static int WriteDCRQ(CvChunkWriter& writer, const char* document, const char* path, int32_t items,
                         int32_t request);
    static int WriteDCCH(CvChunkWriter& writer, const char* document, const char* path, int32_t items);
};
