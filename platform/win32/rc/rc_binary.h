// Binary pieces the resource compiler writes: little-endian fields, and the icon and cursor files
// split into their images and group directory as the system stores them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rc {

/// Little-endian output, aligned relative to the start of the resource.
struct Bytes {
    std::string data;
    void U8(unsigned v) { data += static_cast<char>(v & 0xFF); }
    void U16(unsigned v) {
        U8(v);
        U8(v >> 8);
    }
    void U32(uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    /// A terminated UTF-16 text.
    void Text(const std::u16string& s) {
        for (char16_t c : s)
            U16(c);
        U16(0);
    }
    /// An ordinal (0xFFFF, id) or a terminated text; nothing given writes a single 0.
    void NameOrId(bool present, bool is_id, unsigned id, const std::u16string& text) {
        if (!present) {
            U16(0);
        } else if (is_id) {
            U16(0xFFFF);
            U16(id);
        } else {
            Text(text);
        }
    }
    void Align4() {
        while (data.size() % 4)
            U8(0);
    }
};

/// The value of a style or id name that scripts may use without a header; false for others.
bool LookUpConstant(const std::string& name, uint32_t& value);

}  // namespace rc
