// Portable bitmaps, greymaps and pixmaps: reads the text forms P1, P2, P3 and the binary bitmap P4.
// There is no writer and no name to save under.
#pragma once

#include "ImageIO.h"

class CvImageFormatPNM : public CvImageFormat {
public:
    CvImageFormatPNM();
    /// Probe: 'P' and one of '1' to '4' at the start offset.
    int Probe() override;
    int Read(CvImage* image, Progress* progress) override;
};

/// Creates the format and appends it to the image registry. Returns 1.
int RegisterImagePNM();
