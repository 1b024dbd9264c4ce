// UTF-8 text of the command lines to and from the engine's UTF-16 text.
#pragma once

#include <string>

namespace viewerapp {

std::u16string Widen(const std::string& utf8);
/// Null gives "".
std::string Narrow(const char16_t* text);

}  // namespace viewerapp
