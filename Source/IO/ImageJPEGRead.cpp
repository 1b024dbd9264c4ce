// Reading JPEG files through libjpeg: grey and RGB output, everything else refused.
#include "ImageJPEG_internal.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "CvCommon.h"
#include "CvIO.h"
#include "CvImage.h"
#include "ImageCodec_internal.h"
#include "Progress.h"

namespace {

// Loads that hold more than this many bytes (HeldBytes) are allocated only after a pass over their
// coded data found every row there: a file cut short (and closed with an end marker) must not cost
// that memory, and is refused. The pass costs a large picture's decode some 40 percent more; a
// 4096 x 4096 colour texture in one scan (exactly this size) does without it. A smaller load whose
// data end after its first row goes on as the library decodes it, the missing part grey, as other
// programs show a photo whose copy was interrupted.
constexpr uint64_t kCheckedPictureBytes = 48u << 20;

// The reason for a picture the checking pass refuses by the rows-left rule (EndReachedEarly): the
// file need not be cut, and the reason says so.
constexpr char kRowsLeftAtTheEnd[] =
    "its coded data reach the end of the picture with more than half of its rows still to decode (a file "
    "cut short and closed; above 48 MB it cannot be told from an arithmetic-coded picture whose lower part "
    "is one plain colour)";

// What a load of the picture holds at once: the picture, and for a file of several scans the
// library's coefficient arrays, which it fills before any row comes out: 2 bytes a sample of every
// component, in whole blocks as the library rounds them.
uint64_t HeldBytes(const jpeg_decompress_struct& cinfo) {
    uint64_t bytes = uint64_t{cinfo.image_width} * cinfo.image_height * static_cast<uint64_t>(cinfo.num_components);
    if (!jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(&cinfo)))
        return bytes;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        const auto roundUp = [](uint64_t n, int step) {
            const uint64_t s = static_cast<uint64_t>(std::max(step, 1));
            return (n + s - 1) / s * s;
        };
        bytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
                 roundUp(component.height_in_blocks, component.v_samp_factor) * DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
}

// Whether a file of fileBytes can hold the blocks it must: Huffman coding spends at least one bit on
// every 8 x 8 block of every component (its DC difference; progressive files code each DC in their
// first scan). A load above kCheckedPictureBytes must be whole, so all its blocks count; a smaller
// one loads from its first row of blocks on (the rest as the library fills it), so that row's
// blocks count. Arithmetic coding can do with less and is not bounded here.
bool DataCanHoldTheBlocks(const jpeg_decompress_struct& cinfo, int64_t fileBytes, bool whole) {
    if (cinfo.arith_code)
        return true;
    uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        const uint64_t rows = whole ? component.height_in_blocks
                                    : std::min<uint64_t>(component.height_in_blocks, std::max(component.v_samp_factor, 1));
        blocks += uint64_t{component.width_in_blocks} * rows;
    }
    return static_cast<uint64_t>(fileBytes) >= blocks / 8;
}

// The reason a library error gives the user. An error after the data were found to end early comes
// of that end (the library reads a made-up end marker where a table's bytes should be).
int LibraryFailure(const JpegErrorManager& errors) {
    if (errors.endsEarly || errors.endedEarly)
        return CvImageReadFail(kCvImageEndsEarly);
    return CvImageReadFail(std::string("the file is damaged (") + errors.message + ")");
}

// Starts the decompressor on the file and reads the header, refusing pictures the file cannot hold
// before the library sets up its buffers for them (a progressive file has them hold the whole
// picture). The picture and the coefficients together keep to an image's own limit: a file of
// several scans holds both at once. Called inside the caller's setjmp frame.
int StartAndCheckHeader(jpeg_decompress_struct* cinfo, FILE* file, int64_t fileBytes) {
    jpeg_create_decompress(cinfo);
    jpeg_stdio_src(cinfo, file);
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK)
        return CvImageReadFail("the file holds no picture");
    if (!CvValidImageSize(cinfo->image_width, cinfo->image_height))
        return 0;
    const uint64_t held = HeldBytes(*cinfo);
    if (held > CvImage::kMaxBytes)
        return CvImageReadFail(std::string(kCvImageTooLargeToHold) + " (" + std::to_string(cinfo->image_width) + " x " +
                               std::to_string(cinfo->image_height) + ": its load holds " + std::to_string(held) +
                               " bytes, picture and coefficients, of at most " + std::to_string(CvImage::kMaxBytes) + ")");
    if (!DataCanHoldTheBlocks(*cinfo, fileBytes, /*whole=*/held > kCheckedPictureBytes))
        return CvImageReadFail(kCvImageEndsEarly);
    return 1;
}

// The reason for a file that cannot be read a second time, after its header or the checking pass.
constexpr char kCannotReread[] = "the file cannot be read again from its start";

// ---- the pass that looks for every row's data ------------------------------------------------------

// The decoder keeps the coefficients of a file of several scans in one array per component, the
// size of the picture. The checking pass gives it one row of blocks instead, used again for every
// row: the blocks are decoded and dropped.
struct ScratchArray {
    JBLOCKARRAY rows;
};

jvirt_barray_ptr RequestScratch(j_common_ptr cinfo, int, boolean, JDIMENSION blocksPerRow, JDIMENSION,
                                JDIMENSION maxAccess) {
    auto* array = static_cast<ScratchArray*>((*cinfo->mem->alloc_small)(cinfo, JPOOL_IMAGE, sizeof(ScratchArray)));
    array->rows = (*cinfo->mem->alloc_barray)(cinfo, JPOOL_IMAGE, blocksPerRow, maxAccess);
    return reinterpret_cast<jvirt_barray_ptr>(array);
}

JBLOCKARRAY AccessScratch(j_common_ptr, jvirt_barray_ptr array, JDIMENSION, JDIMENSION, boolean) {
    return reinterpret_cast<ScratchArray*>(array)->rows;
}

// Whether the coded data reached the end of the picture (its end marker, or the one the library
// makes up where the file ends) while more than half the rows of blocks of a scan that covers
// every row are still to decode. Arithmetic decoding goes on past the end of its data with zeros,
// as it must: an encoder leaves out trailing zero bytes, and a picture whose last part is plain
// costs so few bits that its data may end well before its last row. A file cut short and closed
// with an end marker decodes to a blank picture the same way; half the rows is the line drawn
// between the two, since no rule can tell them apart. The table or scan header of a later scan is
// no end: a scan of little detail (the colour of a grey photo, a flat lower part) meets it early.
// Only loads large enough for the checking pass meet the line: a smaller one loads as the library
// decodes it.
bool EndReachedEarly(const jpeg_decompress_struct& cinfo) {
    const uint64_t left = cinfo.total_iMCU_rows - std::min(cinfo.input_iMCU_row, cinfo.total_iMCU_rows);
    return cinfo.unread_marker == JPEG_EOI && 2 * left > cinfo.total_iMCU_rows;
}

// Whether the scan being read must reach every row for the file to be whole: a sequential scan,
// or the first scan of a progressive file (its DC values). The later scans of a progressive file
// add detail; a file cut in one of them loads with that detail missing.
bool ScanCoversEveryRow(const jpeg_decompress_struct& cinfo) {
    return !cinfo.progressive_mode || cinfo.input_scan_number <= 1;
}

// Decodes every scan's coded data without keeping any of it and fails when the data end before the
// picture does, in a scan that covers every row (ScanCoversEveryRow): the file ends (JWRN_JPEG_EOF),
// Huffman-coded data run into a marker (JWRN_HIT_MARKER), or arithmetic-coded data reach the end
// marker with most rows left (EndReachedEarly). Data that end in a later scan of a progressive file
// end the pass there: the load decodes what there is. Refinement scans of the AC coefficients read
// the coefficients kept so far, so the pass ends at the first of them.
// Only trivially destructible locals live here: a library error longjmps back into this frame.
int EveryRowIsThere(JpegDecompressor& d, FILE* file, int64_t fileBytes) {
    jpeg_decompress_struct* cinfo = &d.cinfo;
    if (setjmp(d.errors.jump))
        return LibraryFailure(d.errors);
    if (!StartAndCheckHeader(cinfo, file, fileBytes))
        return 0;
    cinfo->buffered_image = TRUE;
    cinfo->scale_num = 1;
    cinfo->scale_denom = 8;  // the output side's buffers stay small; no row is output anyway
    cinfo->mem->request_virt_barray = RequestScratch;
    cinfo->mem->access_virt_barray = AccessScratch;
    (void)jpeg_start_decompress(cinfo);
    d.errors.endingEarlyFails = ScanCoversEveryRow(*cinfo);
    for (;;) {
        const int got = jpeg_consume_input(cinfo);
        if (got == JPEG_REACHED_EOI || got == JPEG_SUSPENDED || d.errors.endedEarly)
            return 1;
        if (got == JPEG_REACHED_SOS && cinfo->Ss > 0 && cinfo->Ah > 0)
            return 1;
        if (got == JPEG_REACHED_SOS)
            d.errors.endingEarlyFails = ScanCoversEveryRow(*cinfo);
        if (got == JPEG_ROW_COMPLETED && ScanCoversEveryRow(*cinfo) && EndReachedEarly(*cinfo))
            return CvImageReadFail(kRowsLeftAtTheEnd);
    }
}

// ---- the picture ------------------------------------------------------------------------------------

// Only trivially destructible locals live here: a library error longjmps back into this frame.
int Decode(JpegDecompressor& d, FILE* file, int64_t fileBytes, CvImage* image, Progress* progress) {
    jpeg_decompress_struct* cinfo = &d.cinfo;
    if (setjmp(d.errors.jump))
        return LibraryFailure(d.errors);
    if (!StartAndCheckHeader(cinfo, file, fileBytes))
        return 0;
    // A file of several scans (progressive, or a scan per component) is taken in whole by
    // jpeg_start_decompress, before any row is output, so the first-row rule below cannot see where
    // its data end. It is judged by where the data stood at the first warning that they end early:
    // inside the first scan's first row of blocks it is refused, as a single scan cut in its first
    // row is; anywhere later it loads as the library decodes it, what is missing filled in.
    const bool severalScans = jpeg_has_multiple_scans(cinfo);
    if (severalScans)
        d.errors.endingEarlyFails = false;
    (void)jpeg_start_decompress(cinfo);
    if (severalScans && d.errors.endedEarly && d.errors.endedInScan <= 1 && d.errors.endedInRow == 0)
        return CvImageReadFail(kCvImageEndsEarly);
    const int components = cinfo->output_components;
    if (components != 1 && components != 3)
        return CvImageReadFail("only grey and RGB pictures are read (this one has " + std::to_string(components) +
                               " components)");
    const CvEColorSpace code = components == 3 ? CVECOL_RGB24 : CVECOL_INT8;
    if (!CvValidImageSize(cinfo->output_width, cinfo->output_height))
        return 0;
    // The first row is decoded before the image is allocated: data that ends before it does
    // fails there, at the cost of one row. Data that end later leave the rest grey.
    const size_t rowBytes = size_t{cinfo->output_width} * static_cast<size_t>(components);
    JSAMPARRAY first = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                   static_cast<JDIMENSION>(rowBytes), 1);
    ProgressSetLimit(progress, static_cast<double>(cinfo->output_height) - 1);
    CvProgressAdd(progress, 1);
    if (jpeg_read_scanlines(cinfo, first, 1) != 1)
        return CvImageReadFail(kCvImageEndsEarly);
    d.errors.endingEarlyFails = false;
    if (!image->Allocate(static_cast<int>(cinfo->output_width), static_cast<int>(cinfo->output_height), code))
        return CvImageReadFail(kCvImageTooLargeToHold);
    std::memcpy(image->GetData(), first[0], rowBytes);
    while (cinfo->output_scanline < cinfo->output_height) {
        CvProgressAdd(progress, 1);
        JSAMPROW row = image->GetData() + static_cast<size_t>(cinfo->output_scanline) * rowBytes;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1)
            return CvImageReadFail(kCvImageEndsEarly);
    }
    return 1;
}

// Whether the picture gets the checking pass first: loads that hold more than kCheckedPictureBytes
// (HeldBytes), however coded. Reads the header only; 0 when the header is refused.
int NeedsTheCheck(JpegDecompressor& d, FILE* file, int64_t fileBytes, bool* check) {
    jpeg_decompress_struct* cinfo = &d.cinfo;
    if (setjmp(d.errors.jump))
        return LibraryFailure(d.errors);
    if (!StartAndCheckHeader(cinfo, file, fileBytes))
        return 0;
    *check = HeldBytes(*cinfo) > kCheckedPictureBytes;
    return 1;
}

}  // namespace

int CvJpegHeaderFits(CvIO& io) {
    FILE* file = nullptr;
    if (!io.IsOpen() || !io.GetFile(&file) || !file)
        return CvImageReadFail("a JPEG picture is read only from a file on disk");
    JpegDecompressor header;
    bool check = false;
    return NeedsTheCheck(header, file, io.Size64(), &check);
}

int CvJpegRead(CvIO& io, int64_t offset, CvImage* image, Progress* progress) {
    FILE* file = nullptr;
    if (!image || !io.IsOpen())
        return CvImageReadFail("the file is not open");
    if (offset != 0)
        return CvImageReadFail("a JPEG picture is read only from the start of its file");
    if (!io.GetFile(&file) || !file)
        return CvImageReadFail("a JPEG picture is read only from a file on disk");
    const int64_t fileBytes = io.Size64();
    const long start = std::ftell(file);
    bool check = false;
    {
        JpegDecompressor header;
        if (!NeedsTheCheck(header, file, fileBytes, &check))
            return 0;
    }
    if (check) {
        if (std::fseek(file, start, SEEK_SET) != 0)
            return CvImageReadFail(kCannotReread);
        JpegDecompressor pass;
        if (!EveryRowIsThere(pass, file, fileBytes))
            return 0;
    }
    if (std::fseek(file, start, SEEK_SET) != 0)
        return CvImageReadFail(kCannotReread);
    JpegDecompressor decompressor;
    return CvInterceptFatalError([&] { return Decode(decompressor, file, fileBytes, image, progress); });
}
