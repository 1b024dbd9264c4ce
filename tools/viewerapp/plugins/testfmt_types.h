// The identifiers testfmt.oxd gives the file types its text file lists; tests use the same rule.
#pragma once

#include <cstdint>
#include <string>

#include "ox_api.h"

namespace testfmt {

/// The first word is the tag's first four bytes in little-endian order, the second 0x7E57.
inline GUID IdOf(const std::string& tag) {
    GUID id{};
    for (size_t i = 0; i < 4 && i < tag.size(); ++i)
        id.Data1 |= static_cast<uint32_t>(static_cast<uint8_t>(tag[i])) << (8 * i);
    id.Data2 = 0x7E57;
    return id;
}

}  // namespace testfmt
