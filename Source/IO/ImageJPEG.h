// JPEG files through libjpeg: reads grey and colour, writes 8-bit RGB with the library's defaults.
#pragma once

#include "ImageIO.h"

class CvImageFormatJPEG : public CvImageFormat {
public:
    CvImageFormatJPEG();
    /// Probe: "JFIF" or "Exif" at bytes 6 to 9 after the start offset. Saved under "JPEG" or "JPG". Read
    /// and Write need a file stream; Read takes the image only from the start of the file. A library
    /// error, and data that ends before the image does, show the fatal-error box and fail the
    /// operation with 0. Read refuses quietly a header whose image the file's size cannot code.
    int Probe() override;
    int IsName(const char* name) override;
    int Describe(int index, int reserved, CvString& description, CvString& pattern, CvString& name) override;
    int Read(CvImage* image, Progress* progress) override;
    int Write(CvImage* image, Progress* progress) override;
};

/// Creates the format and appends it to the image registry. Returns 1.
int RegisterImageJPEG();
