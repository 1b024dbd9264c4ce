// Helpers shared by the bridge's sources.
#pragma once

#include "mfc/afxwin.h"
#include "softimage/saa.h"

#include <new>
#include <stdexcept>
#include <vector>

namespace bridge {

/// Element kinds of a sent-material entry: the third word is -1 for a model with global textures,
/// whose index in the selection is the fourth word.
inline constexpr uint32_t kModelEntry = 0xFFFFFFFFu;

/// Resizes a buffer; false (nothing thrown) when memory runs out.
template <class T>
[[nodiscard]] bool Resize(std::vector<T>& buffer, size_t n) {
    try {
        buffer.assign(n, T{});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

/// The element's name; false after the SDK refused (the code in *code).
[[nodiscard]] inline bool ElementName(const SAA_Scene* scene, const SAA_Elem* element, CString* name, int* code,
                                      bool* lengthFailed) {
    int length = 0;
    *lengthFailed = false;
    if (SAA_elementGetNameLength(scene, element, &length) != SAA_SUCCESS || length < 0) {
        *lengthFailed = true;
        return false;
    }
    std::vector<char> text;
    if (!Resize(text, static_cast<size_t>(length) + 1))
        return false;
    *code = SAA_elementGetName(scene, element, length + 1, text.data());
    if (*code != SAA_SUCCESS)
        return false;
    *name = text.data();
    return true;
}

}  // namespace bridge
