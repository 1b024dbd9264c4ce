// Test helper: a name as a hostile peer may write it (a document, a path, a folder), and what a
// line that shows it must hold: the name escaped, on the one line, and no byte a terminal would act
// on or read otherwise.
#pragma once

#include <string>
#include <vector>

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

/// Names a hostile peer may write, each meant to act on a terminal or forge a line where it is
/// printed as it came: every one carries a line feed, a carriage return or a next-line control
/// before "FORGED model", so that ForgedLineIn finds what got through.
struct HostileName {
    const char* what;
    std::string name;
};
inline const std::vector<HostileName> kHostileNames = {
    {"a title sequence and a new line", "\x1B]0;X\x07\nFORGED model"},
    {"a carriage return and a clear screen", "m\x1B[2J\rFORGED model"},
    // U+009B starts a control sequence as ESC [ does; U+0085 is the next-line control.
    {"C1 controls", "m\xC2\x9B" "2J\xC2\x85" "FORGED model"},
    // A stray byte, a sequence cut short, an overlong '/' and a cut-short end.
    {"broken UTF-8", "m\xFF\xC3\n" "FORGED\xC0\xAF model\xE2\x80"},
    // Right-to-left override, left-to-right isolate, right-to-left mark, and a line separator.
    {"bidirectional controls", "m\xE2\x80\xAE" "a\xE2\x81\xA6" "b\xE2\x80\x8F\xE2\x80\xA8" "FORGED model"},
    {"a part of 1,023 characters", std::string(1000, 'w') + "\x1B]0;X\x07\nFORGED model" + std::string(1023 - 1000 - 19, 'w')},
};

/// The first line of text that begins with the forged "FORGED", or a raw byte (RawByteIn); ""
/// when text has neither.
inline std::string ForgedLineIn(const std::string& text, bool lines_end_in_newlines = true) {
    const std::string raw = RawByteIn(text, lines_end_in_newlines);
    if (!raw.empty())
        return raw;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, 6, "FORGED") == 0)
            return "a forged line at " + std::to_string(at) + " of: " + text;
        const size_t end = text.find('\n', at);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return "";
}
