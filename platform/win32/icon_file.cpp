// Icon and cursor files (their layout is described in icon_internal.h).
#include "icon_internal.h"

namespace win32 {

namespace {

// Reads two bytes little-endian; the caller keeps at + 1 inside s.
unsigned U16At(const std::string& s, size_t at) {
    return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}

uint32_t U32At(const std::string& s, size_t at) {
    return U16At(s, at) | (static_cast<uint32_t>(U16At(s, at + 2)) << 16);
}

}  // namespace

// images is cleared first. On failure it keeps the entries read before the bad one, and why holds
// the reason.
bool SplitIconFile(const std::string& file, bool cursor, std::vector<IconFileImage>& images, std::string& why) {
    images.clear();
    if (file.size() < 6) {
        why = "shorter than its 6-byte header";
        return false;
    }
    unsigned type = U16At(file, 2), count = U16At(file, 4);
    if (U16At(file, 0) != 0 || type != (cursor ? 2u : 1u)) {
        why = cursor ? "not a cursor file" : "not an icon file";
        return false;
    }
    // The directory must fit after the header: a 38-byte file allows (38 - 6) / 16 = 2 entries.
    // Zero entries is rejected.
    if (count == 0 || count > (file.size() - 6) / 16) {
        why = "directory of " + std::to_string(count) + " entries does not fit the file";
        return false;
    }
    for (unsigned i = 0; i < count; ++i) {
        size_t e = 6 + 16 * static_cast<size_t>(i);
        IconFileImage image;
        image.width = static_cast<unsigned char>(file[e]);
        image.height = static_cast<unsigned char>(file[e + 1]);
        image.colors = static_cast<unsigned char>(file[e + 2]);
        if (cursor) {
            image.hot_x = U16At(file, e + 4);
            image.hot_y = U16At(file, e + 6);
        } else {
            image.planes = U16At(file, e + 4);
            image.bits = U16At(file, e + 6);
        }
        uint32_t size = U32At(file, e + 8), offset = U32At(file, e + 12);
        // offset is checked against the file first, so size is compared with the remaining bytes
        // and offset + size is never formed. An empty image is also rejected.
        if (offset > file.size() || size > file.size() - offset || size == 0) {
            why = "image " + std::to_string(i) + " lies outside the file";
            return false;
        }
        // Each image gets its own copy of its bytes.
        image.data = file.substr(offset, size);
        images.push_back(std::move(image));
    }
    return true;
}

}  // namespace win32
