// Windows bitmap files: reads uncompressed 8-bit palette and 24-bit images, writes 1-, 4- and 8-bit
// palette images and 24-bit images.
#pragma once

#include "ImageIO.h"

class CvImageFormatBMP : public CvImageFormat {
public:
    CvImageFormatBMP();
    /// Probe: the two bytes "BM" at the start offset. Saved under the name "BMP". Read refuses, with
    /// a reason for the user (ImageIOGetLastError), a picture above the pixel ceiling, a file that
    /// cannot hold the rows its header claims (uncompressed), and run-length data that end (run
    /// out, or an end-of-bitmap code) before the first of several rows is done.
    int Probe() override;
    int IsName(const char* name) override;
    int Describe(int index, int reserved, CvString& description, CvString& pattern, CvString& name) override;
    int Read(CvImage* image, Progress* progress) override;
    int Write(CvImage* image, Progress* progress) override;
};

/// Creates the format and appends it to the image registry. Returns 1.
int RegisterImageBMP();
