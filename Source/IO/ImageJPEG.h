// JPEG files through libjpeg: reads grey and colour, writes 8-bit RGB with the library's defaults.
#pragma once

#include "ImageIO.h"

class CvImageFormatJPEG : public CvImageFormat {
public:
    CvImageFormatJPEG();
    /// Probe: the start-of-image marker and the first byte of another marker at the start offset.
    /// Saved under "JPEG" or "JPG". Read and Write need a file stream; Read takes the image only
    /// from the start of the file. Read fails with a reason for the user (ImageIOGetLastError) on a
    /// library error, on data that end before the first row of blocks is whole (of the first scan,
    /// in a file of several scans), on a picture above the pixel ceiling or whose load would hold
    /// more than an image may (CvImage::kMaxBytes, the picture and, for a file of several scans,
    /// the library's coefficients together), and on a header whose picture the file's size cannot
    /// code; data that end later load as the library decodes them,
    /// the rest filled in. A picture above 48 MB is allocated only after a pass over its coded data
    /// found every row there. A library error in Write shows the fatal-error box and fails it with 0.
    int Probe() override;
    int IsName(const char* name) override;
    int Describe(int index, int reserved, CvString& description, CvString& pattern, CvString& name) override;
    int Read(CvImage* image, Progress* progress) override;
    int Write(CvImage* image, Progress* progress) override;
};

/// Creates the format and appends it to the image registry. Returns 1.
int RegisterImageJPEG();
