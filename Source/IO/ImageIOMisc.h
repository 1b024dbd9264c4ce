// Three small image formats: Alias|Wavefront PIX (run-length 24-bit), raw pixel dumps recognised
// by their file extension, and Targa (written run-length coded with a version-2 footer).
#pragma once

#include "ImageIO.h"

class CvImageFormatPIX : public CvImageFormat {
public:
    CvImageFormatPIX();
    /// Probe: a header of width > 0, height > 0 and 24 bits per pixel, in a stream whose URL has
    /// the extension "PIX" (any case). Saved under "PIX". Read fails on a file that ends early.
    int Probe() override;
    int IsName(const char* name) override;
    int Describe(int index, int reserved, CvString& description, CvString& pattern, CvString& name) override;
    int Read(CvImage* image, Progress* progress) override;
    int Write(CvImage* image, Progress* progress) override;
};

class CvImageFormatRaw : public CvImageFormat {
public:
    CvImageFormatRaw();
    /// Probe: start offset 0 and a URL with the extension "RAW" (any case). Saved under "RAW". Read
    /// takes a square image of 3 bytes per pixel when the size allows, else of 1 byte; Write stores
    /// 3 bytes per pixel (red, green, blue), which reads back as written.
    int Probe() override;
    int IsName(const char* name) override;
    int Describe(int index, int reserved, CvString& description, CvString& pattern, CvString& name) override;
    int Read(CvImage* image, Progress* progress) override;
    int Write(CvImage* image, Progress* progress) override;
};

class CvImageFormatTGA : public CvImageFormat {
public:
    CvImageFormatTGA();
    /// Probe: "TRUEVISION-XFILE" 18 bytes before the end of the stream, or 2586 bytes before it.
    /// Saved under "TGA". Read takes the image only from the start of the stream, and refuses a file
    /// too short for the pixels its header claims (uncompressed: all of them; run-length: a header
    /// byte and a pixel per 128); Write takes images of 3 or 4 bytes per pixel.
    int Probe() override;
    int IsName(const char* name) override;
    int Describe(int index, int reserved, CvString& description, CvString& pattern, CvString& name) override;
    int Read(CvImage* image, Progress* progress) override;
    int Write(CvImage* image, Progress* progress) override;
};

/// Each creates its format and appends it to the image registry. Return 1.
int RegisterImagePIX();
int RegisterImageRaw();
int RegisterImageTGA();
