/*
 * Shared helpers for the image readers and writers: exact and buffered reading, buffered writing
 * that remembers a short write, size checks, a per-thread failure reason, pixel fetching, and
 * small probes for the format classes. A failing reader calls CvImageReadFail, which keeps the
 * reason in a thread-local buffer until the next failure or CvClearImageReadError. Each
 * CvStreamReader and CvStreamWriter owns a buffer of kStreamBufferBytes. The writer reaches the
 * stream only when its buffer fills or on Drain, so a caller must call Finish to learn whether
 * every byte went out.
 */
#include "ImageCodec_internal.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "CvCommon.h"
#include "CvIO.h"
#include "CvImage.h"
#include "CvString.h"
#include "ImageIO.h"
#include "Reason_internal.h"
#include "Progress.h"
#include "UIString.h"

static constexpr size_t kStreamBufferBytes = 64 * 1024;

int CvReadExact(CvIO& io, void* buffer, size_t n) {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        // CvIO::Read takes an int, so a larger request is split: for n of 3 GiB the first pass
        // asks INT_MAX bytes and the loop asks for the rest.
        const int ask = static_cast<int>(std::min<size_t>(n - done, INT_MAX));
        const int got = io.Read(out + done, ask);
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    // Bytes that never arrived are zeroed, so a short read decodes as zeros rather than old buffer
    // contents; after a full read this clears nothing.
    std::memset(out + done, 0, n - done);
    return done == n ? 1 : 0;
}

CvStreamReader::CvStreamReader(CvIO& io) : io_(io), buffer_(kStreamBufferBytes) {
    // The reader starts wherever the stream stands, so Position reports offsets in the stream
    // rather than from the reader's start.
    bufferStart_ = io_.Tell();
    next_ = end_ = buffer_.data();
}

int CvStreamReader::Refill() {
    if (ended_)
        return 0;
    // The old buffer's bytes have all been consumed, so its length moves the base forward: a full
    // 65536-byte buffer that began at 100 makes the new base 65636.
    bufferStart_ += end_ - buffer_.data();
    const int got = io_.Read(buffer_.data(), static_cast<int>(buffer_.size()));
    next_ = buffer_.data();
    // A negative count is clamped, leaving end_ equal to next_ so the buffer reads as empty.
    end_ = next_ + std::max(got, 0);
    if (got <= 0) {
        // Once set, later Refill calls return 0 without calling Read again.
        ended_ = 1;
        return 0;
    }
    return 1;
}

size_t CvStreamReader::Bytes(uint8_t* out, size_t n) {
    if (n == 0)
        return 0;
    size_t done = 0;
    while (done < n) {
        if (next_ == end_ && !Refill())
            break;
        const size_t take = std::min<size_t>(n - done, static_cast<size_t>(end_ - next_));
        std::memcpy(out + done, next_, take);
        next_ += take;
        done += take;
    }
    std::memset(out + done, 0, n - done);
    return done;
}

// The stream itself stands at bufferStart_ plus the whole buffer; this counts only the bytes
// already delivered.
int64_t CvStreamReader::Position() const { return bufferStart_ + (next_ - buffer_.data()); }

// Not const because, with the buffer used up, it must Refill to tell whether more bytes exist.
int CvStreamReader::AtEnd() { return next_ == end_ && !Refill() ? 1 : 0; }

CvStreamWriter::CvStreamWriter(CvIO& io) : io_(io), buffer_(kStreamBufferBytes) {}

CvStreamWriter::~CvStreamWriter() { Drain(); }

void CvStreamWriter::Drain() {
    size_t done = 0;
    // After the first short write ok_ stays 0, and later drains throw the buffered bytes away
    // unwritten.
    while (ok_ && done < used_) {
        const int ask = static_cast<int>(std::min<size_t>(used_ - done, INT_MAX));
        const int put = io_.Write(buffer_.data() + done, ask);
        if (put != ask)
            ok_ = 0;
        // A negative count adds nothing to done, but ok_ is already 0, so the loop ends.
        done += static_cast<size_t>(std::max(put, 0));
    }
    // The buffer is emptied even after a failure, so later Bytes and U8 calls keep working and
    // only Finish reports the loss.
    used_ = 0;
}

void CvStreamWriter::Bytes(const void* data, size_t n) {
    const auto* from = static_cast<const uint8_t*>(data);
    while (n > 0) {
        // The buffer drains only when full, so short writes are just copied.
        if (used_ == buffer_.size())
            Drain();
        const size_t take = std::min(n, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, from, take);
        used_ += take;
        from += take;
        n -= take;
    }
}

void CvStreamWriter::LE16(uint32_t v) {
    uint8_t b[2];
    CvPutLE16(b, v);
    Bytes(b, 2);
}

void CvStreamWriter::LE32(uint32_t v) {
    uint8_t b[4];
    CvPutLE32(b, v);
    Bytes(b, 4);
}

void CvStreamWriter::BE16(uint32_t v) {
    uint8_t b[2];
    CvPutBE16(b, v);
    Bytes(b, 2);
}

void CvStreamWriter::BE32(uint32_t v) {
    uint8_t b[4];
    CvPutBE32(b, v);
    Bytes(b, 4);
}

int CvStreamWriter::Finish() {
    // The destructor drains too but cannot report failure; only Finish returns ok_.
    Drain();
    return ok_;
}

int CvValidImageSize(int64_t width, int64_t height) {
    if (width < 1 || height < 1 || width > kCvMaxImageSide || height > kCvMaxImageSide)
        return CvImageReadFail("the picture's size (" + std::to_string(width) + " x " + std::to_string(height) +
                               " pixels) is not one a picture can have");
    const uint64_t ceiling = ImageIOMaxPixels();
    // Each side is at most 2^24, so the product fits in 64 bits.
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > ceiling)
        return CvImageReadFail("the picture is larger than " + std::to_string(ceiling) + " pixels (" +
                               std::to_string(width) + " x " + std::to_string(height) + ")");
    return 1;
}

// The reason of this thread's last failed image read (Reason_internal.h).
static thread_local char t_readError[2048];

int CvImageReadFail(const std::string& reason) {
    CvKeepReason(t_readError, reason);
    return 0;
}

std::string CvImageReadError() { return t_readError; }

void CvClearImageReadError() { t_readError[0] = 0; }

int CvAllocateCleared(CvImage* image, int64_t width, int64_t height, CvEColorSpace code) {
    if (!image)
        return CvImageReadFail("no image to read into");
    if (!CvValidImageSize(width, height))
        return 0;
    if (!image->Allocate(static_cast<int>(width), static_cast<int>(height), code))
        return CvImageReadFail(kCvImageTooLargeToHold);
    // The clear covers whole rows of GetRowBytes, padding included.
    std::memset(image->GetData(), 0, static_cast<size_t>(image->GetRowBytes()) * static_cast<size_t>(height));
    return 1;
}

int CvImageHasPixels(const CvImage* image) {
    return image && image->GetData() && image->GetWidth() > 0 && image->GetHeight() > 0 ? 1 : 0;
}

CvPixelFetcher::CvPixelFetcher(const CvImage& image) : image_(image), fetch_(image.GetSamplers().fetchARGB) {}

uint32_t CvPixelFetcher::At(int x, int y) const {
    return fetch_ ? fetch_(image_.GetSource(), x, y) : image_.GetPixel(x, y);
}

void CvPixelFetcher::Row(int y, uint32_t* out) const {
    auto* bytes = reinterpret_cast<uint8_t*>(out);
    const uint8_t* row = RowAs(y, CVECOL_ARGB32, bytes);
    // When the image is already ARGB32, RowAs returns the image's own row, which is copied into
    // out; otherwise it has converted straight into out.
    if (row != bytes)
        std::memcpy(out, row, static_cast<size_t>(image_.GetWidth()) * 4);
}

const uint8_t* CvPixelFetcher::RowAs(int y, CvEColorSpace code, uint8_t* scratch) const {
    const CvEColorSpace own = image_.GetColorSpace();
    const int width = image_.GetWidth();
    const uint8_t* row = image_.GetData() + static_cast<size_t>(y) * static_cast<size_t>(image_.GetRowBytes());
    if (own == code)
        return row;
    // These codes' samplers read exactly what the converter gives (opaque colours, or the word).
    if (own == CVECOL_ARGB32 || own == CVECOL_RGB24 || own == CVECOL_BGR24) {
        (void)CvConvertPixels(own, row, code, scratch, width);
        return scratch;
    }
    // For the other codes each pixel is fetched as an ARGB word and the row is converted from
    // those; words_ is mutable so this const method can reuse it.
    words_.resize(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x)
        words_[static_cast<size_t>(x)] = At(x, y);
    (void)CvConvertPixels(CVECOL_ARGB32, words_.data(), code, scratch, width);
    return scratch;
}

void CvProgressAdd(Progress* progress, double delta) {
    if (progress)
        progress->AddValue(delta);
}

int CvProbeBytes(CvIO* io, int64_t offset, uint8_t* out, int n) {
    // Zeroed first, so a failed probe leaves zeros; the ReadPadded result is ignored, and 1 means
    // only that the seek succeeded.
    std::memset(out, 0, static_cast<size_t>(n));
    if (!io || !io->IsOpen() || !io->Seek(offset, CVIO_SEEK_ABSOLUTE))
        return 0;
    (void)io->ReadPadded(out, n);
    return 1;
}

int CvStreamExtensionIs(CvIO* io, const char* ext) {
    if (!io)
        return 0;
    UIString extension;
    if (!io->GetURL().Extension(extension))
        return 0;
    return UIString::PathEquals(extension, UIString(ext));
}

int CvNameIsOneOf(const char* name, const char* first, const char* second) {
    if (!name)
        return 0;
    return CvStrICmp(name, first) == 0 || (second && CvStrICmp(name, second) == 0) ? 1 : 0;
}

int CvDescribeFormat(int index, CvString& description, CvString& pattern, CvString& name, const char* descriptionText,
                     const char* patternText, const char* nameText) {
    // Each format describes one entry, at index 0.
    if (index != 0)
        return 0;
    description = descriptionText;
    pattern = patternText;
    name = nameText;
    return 1;
}
