// TIFF files through libtiff on our own streams: reads any layout the library decodes to RGBA,
// writes uncompressed 8-bit RGB.
#pragma once

#include "ImageIO.h"

class CvImageFormatTIFF : public CvImageFormat {
public:
    CvImageFormatTIFF();
    /// Probe: "II" and 42 little-endian, or "MM" and 42 big-endian, at the start offset. Saved under
    /// "TIFF" or "TIF". Read gives straight colours (premultiplied ones are divided by alpha). It
    /// refuses, with a reason for the user (ImageIOGetLastError), a picture above the pixel ceiling,
    /// a file whose strips or tiles lie outside it or whose bytes (each counted once) are fewer than
    /// its scheme needs for the picture, and a strip or tile that fails or decodes short.
    int Probe() override;
    int IsName(const char* name) override;
    int Describe(int index, int reserved, CvString& description, CvString& pattern, CvString& name) override;
    int Read(CvImage* image, Progress* progress) override;
    int Write(CvImage* image, Progress* progress) override;
};

/// Creates the format and appends it to the image registry. Returns 1.
int RegisterImageTIFF();
