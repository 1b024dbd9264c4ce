// Writing Alias|Wavefront PIX files.
#include "ImagePIX_records.h"

#include <vector>

#include "CvIO.h"
#include "CvImage.h"
#include "Progress.h"

// Returns 0 without writing when the stream is closed, the image has no pixels or a side exceeds
// 32767; otherwise it writes the big-endian header, then packets row by row from the top, and
// returns 1 only if the writer finishes and the stream is still open.
int CvPixWrite(CvIO& io, const CvImage& image, Progress* progress) {
    // Sides are signed 16-bit fields.
    if (!io.IsOpen() || !CvImageHasPixels(&image) || image.GetWidth() > INT16_MAX || image.GetHeight() > INT16_MAX)
        return 0;
    const int width = image.GetWidth(), height = image.GetHeight();
    io.SetByteOrder(CVIO_BIG_ENDIAN);
    PixHeader h;
    h.width = static_cast<int16_t>(width);
    h.height = static_cast<int16_t>(height);
    uint8_t raw[kPixHeaderBytes];
    PixPutHeader(h, raw);
    CvStreamWriter out(io);
    out.Bytes(raw, sizeof raw);

    ProgressSetLimit(progress, height);
    const CvPixelFetcher fetch(image);
    std::vector<uint32_t> row(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        fetch.Row(y, row.data());
        for (int x = 0; x < width;) {
            // Runs of equal colour; alpha plays no part.
            const uint32_t rgb = row[x] & 0xFFFFFFu;
            int n = 1;
            // Runs stop at the row's end and at 255 pixels so the count fits one byte: 300 equal
            // pixels give packets of 255 and 45.
            while (x + n < width && n < kPixMaxRun && (row[x + n] & 0xFFFFFFu) == rgb)
                ++n;
            const uint8_t packet[kPixPacketBytes] = {static_cast<uint8_t>(n), static_cast<uint8_t>(rgb),
                                                     static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16)};
            out.Bytes(packet, sizeof packet);
            x += n;
        }
        CvProgressAdd(progress, 1);
    }
    return out.Finish() && io.IsOpen() ? 1 : 0;
}
