/*
 * Checks how save option strings are parsed. SceneIOParseSaveOptions reads a list of
 * blank-separated Key=Value words into the absolutePaths and saveImages flags. SceneIOSplitOption
 * splits a single word into its key and value.
 */
#include "SceneIO.h"

#include "CvString.h"

#include <gtest/gtest.h>

// Each row gives an input and the flags expected from it. The null and empty rows show the
// defaults: absolutePaths 0 and saveImages 1. Only the values 1 and TRUE turn a flag on; any other
// value, including an empty one, turns it off.
TEST(SceneIOParseSaveOptions, ReadsAbsolutePathsAndSaveImages) {
    const struct {
        const char* text;
        int absolutePaths;
        int saveImages;
    } kCases[] = {
        {nullptr, 0, 1},
        {"", 0, 1},
        {"AbsolutePaths=1", 1, 1},
        {"SaveImages=0 AbsolutePaths=TRUE", 1, 0},
        {"absolutepaths=1", 0, 1},             // keys are case-sensitive
        {"AbsolutePaths=yes", 0, 1},
        {"AbsolutePaths=true", 0, 1},
        {"SaveImages=TRUE", 0, 1},
        {"AbsolutePaths=1 AbsolutePaths=0", 0, 1},  // a later token wins
        {"  AbsolutePaths = 1  ", 0, 1},       // tokens end at blanks: "=" and "1" set nothing
        {"AbsolutePaths= 1", 0, 1},            // "AbsolutePaths=" (off), then "1"
        {"ascii=1\tSaveImages=0", 0, 0},
        {"=1 SaveImages=0 junk", 0, 0},
        {"\t\t", 0, 1},
        {"\"AbsolutePaths=1", 1, 1},            // a quoted word loses its quote
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        SceneIOSaveOptions o = SceneIOParseSaveOptions(c.text);
        EXPECT_EQ(c.absolutePaths, o.absolutePaths);
        EXPECT_EQ(c.saveImages, o.saveImages);
    }
}

// A word with no '=' keeps the earlier key, and a word that starts with '=' keeps the earlier
// value. Otherwise the split is at the first '=', so the value keeps any later '=' signs.
TEST(SceneIOSplitOption, KeepsTheEarlierKeyForTokensWithoutEquals) {
    CvString key("k"), value("v");
    SceneIOSplitOption(CvString("noequals"), key, value);
    EXPECT_EQ(key, "k");
    SceneIOSplitOption(CvString("=x"), key, value);
    EXPECT_EQ(value, "v");
    SceneIOSplitOption(CvString("a=b=c"), key, value);
    EXPECT_EQ(key, "a");
    EXPECT_EQ(value, "b=c");
}
