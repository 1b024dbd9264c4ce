// The identifiers testfmt.oxd gives the file types its text file lists; tests use the same rule.
#pragma once

#include <cstdint>
#include <string>

#include "ox_api.h"

namespace testfmt {

/// A tag "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" is that identifier (fourth group: bytes 8, 9);
/// otherwise the first word is the tag's first four bytes in little-endian order, the second 0x7E57.
inline GUID IdOf(const std::string& tag) {
    GUID id{};
    if (tag.size() == 38 && tag[0] == '{') {
        auto hex = [&](size_t at, size_t digits) { return std::stoul(tag.substr(at, digits), nullptr, 16); };
        id.Data1 = static_cast<uint32_t>(hex(1, 8));
        id.Data2 = static_cast<uint16_t>(hex(10, 4));
        id.Data3 = static_cast<uint16_t>(hex(15, 4));
        unsigned long word = hex(20, 4);  // the little-endian word of bytes 8 and 9
        id.Data4[0] = static_cast<uint8_t>(word & 0xFF);
        id.Data4[1] = static_cast<uint8_t>(word >> 8);
        for (size_t i = 0; i < 6; ++i)
            id.Data4[2 + i] = static_cast<uint8_t>(hex(25 + 2 * i, 2));
        return id;
    }
    for (size_t i = 0; i < 4 && i < tag.size(); ++i)
        id.Data1 |= static_cast<uint32_t>(static_cast<uint8_t>(tag[i])) << (8 * i);
    id.Data2 = 0x7E57;
    return id;
}

}  // namespace testfmt
