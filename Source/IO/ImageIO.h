// Image-format registry and the base class of the image formats. Loading lets each registered
// format test the data in registration order; saving uses the first format that answers to a
// format name and writes it successfully.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CvFormatList.h"

class CvImage;
class CvIO;
class CvString;
class Progress;
class UIString;

/// Base of every image format. The registry attaches a format to a stream before each probe,
/// read or write; formats keep no other state between calls.
class CvImageFormat {
public:
    CvImageFormat() = default;
    virtual ~CvImageFormat() = default;
    CvImageFormat(const CvImageFormat&) = delete;
    CvImageFormat& operator=(const CvImageFormat&) = delete;

    /// Stores the stream (not owned) and the position where the image begins. Returns 1.
    virtual int Attach(CvIO* stream, uint64_t offset);
    /// 1 when the attached stream holds this format at the start offset; base 0. A probe may
    /// leave the stream anywhere.
    virtual int Probe();
    /// 1 when name (any letter case) selects this format for saving; base 0.
    virtual int IsName(const char* name);
    /// For index 0 a format fills its description, file pattern and name and returns 1; other
    /// indices, and the base, return 0.
    virtual int Describe(int index, int reserved, CvString& description, CvString& pattern, CvString& name);
    /// Reads the image at the stream's position (the start offset). 1 on success; base 0.
    virtual int Read(CvImage* image, Progress* progress);
    /// Writes the image to the stream. 1 on success; base 0.
    virtual int Write(CvImage* image, Progress* progress);

    const char* GetShortName() const { return shortName_; }
    const char* GetLongName() const { return longName_; }
    const char* GetExtensionPattern() const { return pattern_; }
    CvIO* GetStream() const { return stream_; }
    uint64_t GetOffset() const { return offset_; }

protected:
    CvImageFormat(const char* shortName, const char* longName, const char* pattern)
        : shortName_(shortName), longName_(longName), pattern_(pattern) {}

private:
    const char* shortName_ = "Unknown";
    CvIO* stream_ = nullptr;
    uint64_t offset_ = 0;
    const char* longName_ = "";
    const char* pattern_ = "";
};

/// Appends the format (the registry owns it from then on), creating the registry and registering
/// the shutdown callback "ImageIO" on first use. Returns 1 (0 for a null format).
int ImageIORegisterFormat(CvImageFormat* format);
/// Walks the registry once: 0 when there is none, else 1.
int ImageIOWalkFormats();
/// Registers every image format of this library (BMP, JPEG, PNM, Targa, TIFF, Maya IFF, Alias PIX,
/// raw), then walks the registry. Returns 1.
int ImageIORegisterAllFormats();
/// The shutdown callback "ImageIO": deletes the registry and every format. Returns 1.
int ImageIOShutdown();
/// The registry, null before the first registration and after shut-down.
CvFormatList<CvImageFormat>* ImageIOFormats();

/// Loads the image file at path; when it does not open and directory is not empty, directory
/// followed directly by path (no separator added). A name that came from another system ('\\',
/// other letter case) is matched against the files that exist. 1 when a format read the image.
int ImageIOLoad(CvImage* image, const UIString& path, const UIString& directory, Progress* progress);
/// Each format in registration order is attached at offset and probed; one that accepts reads
/// from offset. A format whose read fails is passed over. 1 when a format read the image; 0 for a
/// closed stream, no formats, or no format that read it.
int ImageIOLoadFromStream(CvImage* image, CvIO* stream, int32_t offset, Progress* progress);
/// Writes the image to path with the first format that answers to formatName (any letter case)
/// and writes it successfully. The data go to a temporary file beside path that replaces path
/// only on success, so a failed save leaves an existing file intact. 1 on success, else 0.
int ImageIOSave(CvImage* image, const UIString& path, const char* formatName, Progress* progress);
/// Why the last ImageIOLoad or ImageIOLoadFromStream on this thread failed, in words for the user
/// ("scene/wood.jpg: the file ends before the picture does"); a file no reader recognises names the
/// readers tried and, where its first bytes say so, the format it is in. "" after a load that
/// succeeded.
std::string ImageIOGetLastError();

/// The most pixels a picture read from a file may have unless a setting raises it: a header can
/// claim far more than its file holds, and a picture above it is refused before any of its memory
/// is taken.
constexpr uint64_t kImageIODefaultMaxPixels = 178956970;
/// The ceiling in force: the value ImageIOSetMaxPixels gave, else the environment variable
/// "CORVANE_MAX_IMAGE_PIXELS" when it holds a positive whole number, else the default.
uint64_t ImageIOMaxPixels();
/// Sets the ceiling for the whole process; 0 goes back to the environment variable or the default.
void ImageIOSetMaxPixels(uint64_t pixels);

/// A new image loaded with ImageIOLoad, or null.
std::unique_ptr<CvImage> ImageIOCreateImage(const UIString& path, const UIString& directory);
