// Maya IFF images: reads 8-bit RGB and RGBA of raw or run-length tiles, writes one raw tile.
#pragma once

#include "ImageIO.h"

class CvImageFormatIFF : public CvImageFormat {
public:
    CvImageFormatIFF();
    /// Probe: "FOR4" at the start offset. Saved under "IFF". Read takes the image only from the start
    /// of the stream.
    int Probe() override;
    int IsName(const char* name) override;
    int Describe(int index, int reserved, CvString& description, CvString& pattern, CvString& name) override;
    int Read(CvImage* image, Progress* progress) override;
    int Write(CvImage* image, Progress* progress) override;
};

/// Creates the format and appends it to the image registry. Returns 1.
int RegisterImageIFF();
