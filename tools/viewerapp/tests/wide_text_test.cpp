// Command-line text to the engine's UTF-16: valid UTF-8 converts, anything else is refused whole.
#include "wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Widen, TakesValidUtf8AndRefusesEveryMalformedSequence) {
    // Each case pairs input bytes with whether Widen takes them and the UTF-16 they give; refused
    // cases expect an empty result, because Widen clears its output even when it fails.
    const struct {
        const char* what;
        std::string utf8;
        bool valid;
        std::u16string wide;
    } kCases[] = {
        {"empty", "", true, u""},
        {"ASCII", "arm.lws", true, u"arm.lws"},
        {"two bytes", "sc\xC3\xA8ne", true, u"sc\u00E8ne"},
        {"three bytes", "\xE2\x82\xAC", true, u"\u20AC"},
        {"four bytes, a surrogate pair", "\xF0\x9F\x98\x80", true, u"\U0001F600"},
        {"the last code point", "\xF4\x8F\xBF\xBF", true, u"\U0010FFFF"},
        {"a lead byte followed by a letter", "sc\xE9ne3.xsi", false, u""},
        {"a continuation byte alone", "a\x80", false, u""},
        {"a lead byte at the end", "a\xC3", false, u""},
        {"a four-byte lead short of one byte", "\xF0\x9F\x98", false, u""},
        {"an overlong slash", "\xC0\xAF", false, u""},
        {"an overlong three-byte form", "\xE0\x80\xAF", false, u""},
        {"a surrogate", "\xED\xA0\x80", false, u""},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, u""},
        {"a lead byte no sequence has", "\xF8\x88\x80\x80\x80", false, u""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Seeded with text so that a refused case shows Widen cleared the output rather than
        // leaving it as it was.
        std::u16string out = u"left over";
        EXPECT_EQ(c.valid, viewerapp::Widen(c.utf8, &out));
        EXPECT_TRUE(out == c.wide);
        if (c.valid) {
            // Narrow must give back the very bytes for valid input, e.g. the pair D83D DE00 back
            // to F0 9F 98 80.
            EXPECT_EQ(c.utf8, viewerapp::Narrow(out.c_str())) << "reads back";
        }
    }
}

}  // namespace
