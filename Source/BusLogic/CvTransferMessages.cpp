// The message writers of the transfer engine.
#include "CvTransferEngine.h"

#include "CvChunkStream.h"
#include "CvCommon.h"
#include "CvString.h"
#include "Transfer_internal.h"

// A longer text used to be cut to its first 1023 characters, which sends the peer a different
// path or document name than the one meant. Refused instead, before anything is written.
int CvCourierTextsFit(const char* a, const char* b) {
    // Each text is measured in turn against kCvCourierMaxText. The first one that is too long is
    // logged with its length and ends the check, so a second over-long text is never logged.
    for (const char* text : {a, b}) {
        if (CvStrLen(text) > kCvCourierMaxText) {
            CvDebugLog(CvString::Format("CvCourier: a text of %d characters is longer than the %d a message "
                                        "carries; message not sent\n",
                                        CvStrLen(text), kCvCourierMaxText)
                           .Text());
            return 0;
        }
    }
    return 1;
}

// Writes one empty level-1 chunk for each set flag, always in the order GEOM, UV, SHDR, IMAG,
// whatever the flag values are. For example, items with geometry and images set gives GEOM then
// IMAG, and items 0 writes nothing and returns 1.
static int WriteItems(CvChunkWriter& writer, int32_t items) {
    static constexpr struct {
        int32_t flag;
        uint32_t tag;
    } kOrder[] = {
        {CV_ITEMS_GEOMETRY, CV_ITEM_GEOM},
        {CV_ITEMS_UVS, CV_ITEM_UV},
        {CV_ITEMS_SHADERS, CV_ITEM_SHDR},
        {CV_ITEMS_IMAGES, CV_ITEM_IMAG},
    };
    // ok &= keeps writing after a refused chunk, so every set item is still attempted while the
    // result turns 0.
    int ok = 1;
    for (const auto& item : kOrder)
        if (items & item.flag)
            ok &= writer.EmptyChunk(item.tag, 1);
    return ok;
}

// The payload follows the HOST layout, slot first and then the 8-bit name; the result is
// EndChunk's alone.
int CvTransferEngine::WriteHOST(CvChunkWriter& writer, const char* own_name, int32_t own_index) {
    writer.BeginChunk(CV_MSG_HOST, 0);
    writer.WriteInt32(own_index);
    writer.WriteText8(own_name);
    return writer.EndChunk();
}

int CvTransferEngine::WriteAPCM(CvChunkWriter& writer, const char* command) {
    writer.BeginChunk(CV_MSG_APCM, 0);
    writer.WriteText8(command);
    return writer.EndChunk();
}

int CvTransferEngine::WriteEXPT(CvChunkWriter& writer, const char* document, const char* path) {
    // The check comes before BeginChunk, so a refused text leaves the writer's stream untouched.
    if (!CvCourierTextsFit(document, path))
        return 0;
    writer.BeginChunk(CV_MSG_EXPT, 0);
    writer.WriteWideText(document);
    writer.WriteWideText(path);
    return writer.EndChunk();
}

int CvTransferEngine::WriteDCUP(CvChunkWriter& writer, const char* document, int32_t request, int32_t items) {
    // DCUP carries no path, so only the document name is measured.
    if (!CvCourierTextsFit(document))
        return 0;
    writer.BeginChunk(CV_MSG_DCUP, 0);
    writer.WriteWideText(document);
    writer.WriteInt32(request);
    // Bitwise & rather than && runs WriteItems even when EndChunk failed; the result is 1 only
    // when both succeeded.
    return writer.EndChunk() & WriteItems(writer, items);
}

int CvTransferEngine::WriteDCRQ(CvChunkWriter& writer, const char* document, const char* path, int32_t items,
                                int32_t request) {
    if (!CvCourierTextsFit(document, path))
        return 0;
    writer.BeginChunk(CV_MSG_DCRQ, 0);
    writer.WriteWideText(document);
    writer.WriteWideText(path);
    // The request value follows the path here, whereas DCUP puts it straight after the document.
    writer.WriteInt32(request);
    return writer.EndChunk() & WriteItems(writer, items);
}

int CvTransferEngine::WriteDCCH(CvChunkWriter& writer, const char* document, const char* path, int32_t items) {
    if (!CvCourierTextsFit(document, path))
        return 0;
    writer.BeginChunk(CV_MSG_DCCH, 0);
    writer.WriteWideText(document);
    writer.WriteWideText(path);
    return writer.EndChunk() & WriteItems(writer, items);
}
