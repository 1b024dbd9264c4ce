#include "quoted_names.h"

std::string QuotedNames(const std::vector<std::string>& names) {
    // A warning names this many; the rest are counted.
    constexpr size_t kNamed = 20;
    std::string text;
    for (size_t i = 0; i < names.size() && i < kNamed; ++i)
        text += (i ? ", \"" : "\"") + names[i] + '"';
    if (names.size() > kNamed)
        text += " and " + std::to_string(names.size() - kNamed) + " more";
    return text;
}
