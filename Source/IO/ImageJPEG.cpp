#include "ImageJPEG.h"

#include "CvImage.h"
#include "ImageCodecBuild.h"
#include "ImageCodec_internal.h"
#include "ImageJPEG_internal.h"

[[noreturn]] static void JpegErrorExit(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    manager->endsEarly = cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER;
    (*cinfo->err->output_message)(cinfo);
    longjmp(manager->jump, 1);
}

// Warnings go to the library's own handler, but for data that end before the image does where the
// operation says so: the library would fill the rest grey and report success. Where it does not,
// the first of them notes where the input stood.
static void JpegEmitMessage(j_common_ptr cinfo, int level) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    const bool endsEarly = level < 0 && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER);
    if (endsEarly && manager->endingEarlyFails)
        (*cinfo->err->error_exit)(cinfo);
    if (endsEarly && !manager->endedEarly && cinfo->is_decompressor) {
        const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        manager->endedEarly = true;
        manager->endedInScan = d->input_scan_number;
        manager->endedInRow = d->input_iMCU_row;
    }
    manager->libraryEmit(cinfo, level);
}

void JpegUseErrorManager(jpeg_common_struct* cinfo, JpegErrorManager* manager) {
    cinfo->err = jpeg_std_error(&manager->pub);
    manager->pub.error_exit = JpegErrorExit;
    manager->libraryEmit = manager->pub.emit_message;
    manager->pub.emit_message = JpegEmitMessage;
}

CvImageFormatJPEG::CvImageFormatJPEG() : CvImageFormat("JPEG", "JPEG", "*.jpg") {}

// The start-of-image marker and the first byte of the next marker. Which segment follows (JFIF,
// Exif, Adobe, none at all) varies by writer; the library judges the rest.
int CvImageFormatJPEG::Probe() {
    uint8_t head[3];
    if (!CvProbeBytes(GetStream(), static_cast<int64_t>(GetOffset()), head, sizeof head))
        return 0;
    return head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF ? 1 : 0;
}

int CvImageFormatJPEG::IsName(const char* name) { return CvNameIsOneOf(name, "JPEG", "JPG"); }

int CvImageFormatJPEG::Describe(int index, int, CvString& description, CvString& pattern, CvString& name) {
    return CvDescribeFormat(index, description, pattern, name, "JPEG File", "*.jpg;*.jpeg", "JPEG");
}

int CvImageFormatJPEG::Read(CvImage* image, Progress* progress) {
    if (!CvBuildJpegTiffCodecs())
        return CvImageReadFail("this build reads no JPEG pictures");
    return GetStream() ? CvJpegRead(*GetStream(), static_cast<int64_t>(GetOffset()), image, progress)
                       : CvImageReadFail("the file is not open");
}

int CvImageFormatJPEG::Write(CvImage* image, Progress* progress) {
    if (!CvBuildJpegTiffCodecs())
        return 0;
    return GetStream() && image ? CvJpegWrite(*GetStream(), *image, progress) : 0;
}

int RegisterImageJPEG() {
    (void)ImageIORegisterFormat(new CvImageFormatJPEG);
    return 1;
}
