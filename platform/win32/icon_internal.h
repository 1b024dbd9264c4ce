// Icon and cursor files and resources: their directories and images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace win32 {

/// One entry of an icon or cursor file's directory, with the image it points at.
struct IconFileImage {
    unsigned width = 0, height = 0, colors = 0;  // a width or height of 0 stands for 256
    unsigned planes = 0, bits = 0;               // icons
    unsigned hot_x = 0, hot_y = 0;               // cursors
    std::string data;                            // the image as stored in the file
};

/// Splits an .ico (cursor false) or .cur (cursor true) file: a 6-byte header (0, type 1 or 2,
/// count) and 16-byte entries (width, height, colours, 0, planes or hot spot x, bit count or hot
/// spot y, size, offset). False with a reason when the header is wrong or an entry or image lies
/// outside the file.
bool SplitIconFile(const std::string& file, bool cursor, std::vector<IconFileImage>& images, std::string& why);

}  // namespace win32
