// Helpers shared by the image file readers and writers of this folder, and the codec entry points
// behind the format classes. The codecs work on an open stream, so they can be driven without the
// registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CvColor.h"
#include "ImageSource.h"

class CvImage;
class CvIO;
class CvString;
class Progress;

// ---------------------------------------------------------------------------------------------
// Byte order of on-disk fields, spelled out per field.

inline uint16_t CvGetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t CvGetLE32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint16_t CvGetBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t CvGetBE32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline void CvPutLE16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void CvPutLE32(uint8_t* p, uint32_t v) {
    CvPutLE16(p, v);
    CvPutLE16(p + 2, v >> 16);
}
inline void CvPutBE16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void CvPutBE32(uint8_t* p, uint32_t v) {
    CvPutBE16(p, v >> 16);
    CvPutBE16(p + 2, v);
}

// ---------------------------------------------------------------------------------------------
// Streams.

/// Reads exactly n bytes; 1 when all came, else 0 (the missing bytes are zero).
[[nodiscard]] int CvReadExact(CvIO& io, void* buffer, size_t n);

/// Reads a stream forward through a buffer, for decoders that take a few bytes at a time. The
/// stream's own position runs ahead of Position() by what is buffered.
class CvStreamReader {
public:
    explicit CvStreamReader(CvIO& io);
    CvStreamReader(const CvStreamReader&) = delete;
    CvStreamReader& operator=(const CvStreamReader&) = delete;

    /// The next byte in *out and 1, or 0 (and *out 0) at the end of the stream.
    int Byte(uint8_t* out) {
        if (next_ == end_ && !Refill()) {
            *out = 0;
            return 0;
        }
        *out = *next_++;
        return 1;
    }
    /// Reads up to n bytes; returns the number delivered. The rest of out is zero-filled.
    size_t Bytes(uint8_t* out, size_t n);
    /// Stream position of the next byte to be delivered.
    int64_t Position() const;
    /// 1 when no byte is left.
    int AtEnd();

private:
    int Refill();

    CvIO& io_;
    std::vector<uint8_t> buffer_;
    const uint8_t* next_ = nullptr;
    const uint8_t* end_ = nullptr;
    int64_t bufferStart_ = 0;  // stream position of buffer_[0]
    int ended_ = 0;
};

/// Writes a stream through a buffer and remembers the first write that did not go out whole.
class CvStreamWriter {
public:
    explicit CvStreamWriter(CvIO& io);
    ~CvStreamWriter();
    CvStreamWriter(const CvStreamWriter&) = delete;
    CvStreamWriter& operator=(const CvStreamWriter&) = delete;

    void Bytes(const void* data, size_t n);
    void U8(uint32_t v) {
        if (used_ == buffer_.size())
            Drain();
        buffer_[used_++] = static_cast<uint8_t>(v);
    }
    void LE16(uint32_t v);
    void LE32(uint32_t v);
    void BE16(uint32_t v);
    void BE32(uint32_t v);
    /// Hands every buffered byte to the stream. 1 when every byte so far was written, else 0.
    [[nodiscard]] int Finish();

private:
    void Drain();

    CvIO& io_;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    int ok_ = 1;
};

// ---------------------------------------------------------------------------------------------
// Images.

/// Largest width or height a header may give; the image's own byte cap applies as well.
constexpr int64_t kCvMaxImageSide = 1 << 24;

/// 1 when both sides lie in 1..kCvMaxImageSide and the picture has no more pixels than
/// ImageIOMaxPixels allows, so that an image of that size may be allocated. 0 otherwise, with the
/// reason recorded (CvImageReadFail).
[[nodiscard]] int CvValidImageSize(int64_t width, int64_t height);

/// Records why a read failed, for ImageIOGetLastError (the thread's last reason replaced), and
/// returns 0.
int CvImageReadFail(const std::string& reason);
/// The reason recorded on this thread; "" when none.
[[nodiscard]] std::string CvImageReadError();
/// Forgets the reason recorded on this thread.
void CvClearImageReadError();
/// The reason for data that end before the picture does.
constexpr char kCvImageEndsEarly[] = "the file ends before the picture does";
/// The reason for a picture whose memory cannot be had.
constexpr char kCvImageTooLargeToHold[] = "the picture is too large to hold";

/// Allocates the image after CvValidImageSize and clears its pixels, for readers that may leave
/// pixels unwritten when a file ends early. 1 on success, 0 (image left empty, the reason recorded)
/// otherwise.
[[nodiscard]] int CvAllocateCleared(CvImage* image, int64_t width, int64_t height, CvEColorSpace code);

/// 1 when the image has pixels to write.
[[nodiscard]] int CvImageHasPixels(const CvImage* image);

/// Reads an image's pixels as ARGB32 words: through its fetch sampler when it has one, else through
/// GetPixel; or whole rows converted to another code, giving the same values.
class CvPixelFetcher {
public:
    explicit CvPixelFetcher(const CvImage& image);
    uint32_t At(int x, int y) const;
    /// Row y, width words, into out.
    void Row(int y, uint32_t* out) const;
    /// Row y in code: the image's own row when the image has that code (nothing is copied), else
    /// the row converted into scratch (width pixels of code), which is returned. ARGB32, RGB24 and
    /// BGR24 images convert whole rows with the pixel converter; other codes read each pixel as
    /// At does (a grey pixel has alpha 0 there, an indexed one its palette entry) and convert those
    /// words.
    const uint8_t* RowAs(int y, CvEColorSpace code, uint8_t* scratch) const;

private:
    const CvImage& image_;
    CvFetchARGBFn fetch_;
    mutable std::vector<uint32_t> words_;  // one row of words for the per-pixel codes
};

/// Progress::AddValue on a progress that may be null.
void CvProgressAdd(Progress* progress, double delta);

// ---------------------------------------------------------------------------------------------
// Format classes.

/// Reads n bytes at offset into out (the bytes the stream lacks are zero). 1 when the stream is
/// open and the seek succeeded, else 0.
[[nodiscard]] int CvProbeBytes(CvIO* io, int64_t offset, uint8_t* out, int n);
/// 1 when the extension of the stream's URL is ext, compared as paths (any letter case).
[[nodiscard]] int CvStreamExtensionIs(CvIO* io, const char* ext);
/// 1 when name equals one of the names, ignoring ASCII letter case; a null name matches none.
[[nodiscard]] int CvNameIsOneOf(const char* name, const char* first, const char* second = nullptr);
/// The Describe answer of a format: fills the three texts and returns 1 for index 0, else 0.
int CvDescribeFormat(int index, CvString& description, CvString& pattern, CvString& name,
                     const char* descriptionText, const char* patternText, const char* nameText);

// ---------------------------------------------------------------------------------------------
// Codecs. Each reads the image that starts at the stream's current position (offset is where that
// is, for formats that address their data from the file's start) or writes one at the current
// position. 1 on success, 0 on failure.

int CvBmpRead(CvIO& io, int64_t offset, CvImage* image, Progress* progress);
int CvBmpWrite(CvIO& io, const CvImage& image, Progress* progress);

int CvTgaRead(CvIO& io, int64_t offset, CvImage* image, Progress* progress);
int CvTgaWrite(CvIO& io, const CvImage& image, Progress* progress);

int CvPixRead(CvIO& io, CvImage* image);
int CvPixWrite(CvIO& io, const CvImage& image, Progress* progress);

int CvRawRead(CvIO& io, CvImage* image);
int CvRawWrite(CvIO& io, const CvImage& image);

int CvIffRead(CvIO& io, int64_t offset, CvImage* image);
int CvIffWrite(CvIO& io, const CvImage& image);

int CvPnmRead(CvIO& io, int64_t offset, CvImage* image);

int CvJpegRead(CvIO& io, int64_t offset, CvImage* image, Progress* progress);
/// Reads the header of the JPEG file on io from where the file stands, and judges it as
/// CvJpegRead does before it decodes anything (the picture's size, what its load would hold, the
/// file's size). 1 when the read would go on; 0 with the reason recorded.
[[nodiscard]] int CvJpegHeaderFits(CvIO& io);
int CvJpegWrite(CvIO& io, const CvImage& image, Progress* progress);

int CvTiffRead(CvIO& io, CvImage* image, Progress* progress);
int CvTiffWrite(CvIO& io, const CvImage& image, Progress* progress);
