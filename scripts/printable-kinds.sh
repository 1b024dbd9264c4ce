#!/bin/sh
# Writes the character kinds the escaper of platform/printable needs (character_kinds.cpp) from the
# Unicode character database that ICU holds: the format characters (class Cf), and which characters
# are letters or symbols (classes L and S) and which combining marks (class M). Needs g++, pkg-config
# and ICU's development files.
#
#     scripts/printable-kinds.sh > platform/printable/character_kinds.cpp
#
# The file names the Unicode version it was made from; the escaper's test compares it with ICU's
# where the two versions agree.
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/kinds.cpp" <<'PROGRAM'
#include <unicode/uchar.h>

#include <cstdio>
#include <string>
#include <vector>

// 0 other, 1 letter or symbol, 2 combining mark; format characters are listed on their own.
static int KindOf(UChar32 c) {
    switch (u_charType(c)) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER: case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: case U_MATH_SYMBOL: case U_CURRENCY_SYMBOL: case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
        return 1;
    case U_NON_SPACING_MARK: case U_ENCLOSING_MARK: case U_COMBINING_SPACING_MARK:
        return 2;
    default:
        return 0;
    }
}

static std::string Name(UChar32 c) {
    char name[128];
    UErrorCode error = U_ZERO_ERROR;
    u_charName(c, U_UNICODE_CHAR_NAME, name, sizeof name, &error);
    return U_SUCCESS(error) ? name : "?";
}

int main() {
    UVersionInfo v;
    u_getUnicodeVersion(v);
    std::printf("// Made by scripts/printable-kinds.sh from the Unicode character database, version %d.%d; do not\n"
                "// edit. The escaper's test compares it with ICU's where ICU holds the same version.\n"
                "#include \"printable_internal.h\"\n\n"
                "#include <algorithm>\n#include <iterator>\n\n"
                "namespace printable {\n\n"
                "const char kUnicodeVersion[] = \"%d.%d\";\n\n"
                "namespace {\n\n",
                v[0], v[1], v[0], v[1]);
    std::printf("// Every format character (class Cf): [first, last] of each run.\n"
                "constexpr CodeRange kFormats[] = {\n");
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (u_charType(c) != U_FORMAT_CHAR)
            continue;
        UChar32 last = c;
        while (last < 0x10FFFF && u_charType(last + 1) == U_FORMAT_CHAR)
            ++last;
        std::printf("    {0x%04X, 0x%04X},  // %s%s%s\n", c, last, Name(c).c_str(), last > c ? " .. " : "",
                    last > c ? Name(last).c_str() : "");
        c = last;
    }
    std::printf("};\n\n");
    // Where a run of one kind starts; it lasts until the next entry.
    std::vector<std::pair<UChar32, int>> runs;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c)
        if (runs.empty() || runs.back().second != KindOf(c))
            runs.emplace_back(c, KindOf(c));
    std::printf("// The kind of every code point, as runs: each entry's kind holds from its code point up to the\n"
                "// next entry's (O other, L a letter or symbol, M a combining mark).\n"
                "constexpr Kind O = Kind::kOther, L = Kind::kLetterOrSymbol, M = Kind::kMark;\n"
                "constexpr KindRun kRuns[] = {\n");
    for (size_t i = 0; i < runs.size(); ++i) {
        const char* kinds = "OLM";
        std::printf("%s{0x%05X, %c},%s", i % 6 == 0 ? "    " : "", runs[i].first, kinds[runs[i].second],
                    i % 6 == 5 || i + 1 == runs.size() ? "\n" : " ");
    }
    std::printf("};\n\n"
                "}  // namespace\n\n"
                "bool IsFormat(uint32_t cp) {\n"
                "    const auto* run = std::upper_bound(std::begin(kFormats), std::end(kFormats), cp,\n"
                "                                       [](uint32_t c, const CodeRange& r) { return c < r.first; });\n"
                "    return run != std::begin(kFormats) && cp <= std::prev(run)->last;\n"
                "}\n\n"
                "Kind KindOf(uint32_t cp) {\n"
                "    const auto* run = std::upper_bound(std::begin(kRuns), std::end(kRuns), cp,\n"
                "                                       [](uint32_t c, const KindRun& r) { return c < r.first; });\n"
                "    return run == std::begin(kRuns) ? Kind::kOther : std::prev(run)->kind;\n"
                "}\n\n"
                "}  // namespace printable\n");
    return 0;
}
PROGRAM
g++ -std=c++20 -O1 -o "$work/kinds" "$work/kinds.cpp" $(pkg-config --cflags --libs icu-uc)
"$work/kinds"
