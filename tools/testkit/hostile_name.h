// Test helper: a name as a hostile peer may write it (a document, a path, a folder), and what a
// line that shows it must hold: the name escaped, on the one line, and no byte a terminal would act
// on or read otherwise.
#pragma once

#include <string>

/// A terminal's title sequence (ESC ] ... BEL), a control sequence (ESC [ 2 J clears the screen), a
/// raw 0xFF byte, a newline that would start a forged second line, and U+202E, which would turn
/// what follows it around. 17 bytes, so that it fits the shortest name field a peer fills (a
/// material's name in the Softimage bridge's returned block); usable as a file name.
inline const std::string kHostileName = "\x1B]0;t\x07\x1B[2J\xFF\nb\xE2\x80\xAE" "c";

/// kHostileName as every line shows it, escaped.
inline const std::string kHostileNameShown = "\\x1B]0;t\\x07\\x1B[2J\\xFF\\x0Ab\\xE2\\x80\\xAEc";

/// text with each byte written \xNN, as a stand-in's command takes a name of any bytes.
inline std::string HexEscaped(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out;
}

/// The first byte of text that is neither printable ASCII nor, where lines_end_in_newlines, the
/// newline that ends a line, described with its offset; "" when there is none.
inline std::string RawByteIn(const std::string& text, bool lines_end_in_newlines = true) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 || byte >= 0x7F) && !(byte == '\n' && lines_end_in_newlines))
            return "raw byte " + std::to_string(byte) + " at " + std::to_string(i) + " of: " + text;
    }
    return "";
}
