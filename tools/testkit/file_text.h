// Test helper: a file's bytes, text taken apart at its CR LF line ends, and the words of text that
// read as numbers that are not finite.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

/// The file's bytes; "" when it cannot be read.
inline std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

/// The lines of text ended by CR LF (or by the ending given), without their ends; a last line
/// without one is kept.
inline std::vector<std::string> SplitLines(const std::string& text, const std::string& ending = "\r\n") {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find(ending, at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + ending.size();
    }
    return lines;
}

/// The words of the text (apart at blanks and commas) that read as a number that is not finite
/// ("nan", "-inf", "1e999"), in order.
inline std::vector<std::string> NonFiniteWords(const std::string& text) {
    std::vector<std::string> found;
    std::string spaced = text;
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::istringstream words(spaced);
    for (std::string word; words >> word;) {
        char* end = nullptr;
        const double v = std::strtod(word.c_str(), &end);
        if (end != word.c_str() && !std::isfinite(v))
            found.push_back(word);
    }
    return found;
}
