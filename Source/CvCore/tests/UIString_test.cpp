/*
 * Tests UIString, the byte-string type used for paths. It has two empty forms: a null text with
 * Count 0, and a lone terminator with Count 1. Count includes the terminator. The tests cover
 * setters that are handed their own text, path comparison, queries and split helpers that accept
 * both separators, conversion to CvString, widening to 16-bit units with sign extension, and
 * UTF-16 little-endian bytes in both directions. CvMakeDirectories is tested last.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/stat.h>

#include "CvString.h"
#include "UIString.h"
#include "scratch_dir.h"

// Prints a null text as "<null>", so a cleared string cannot pass as an empty one.
static std::string Str(const UIString& s) {
    return s.Text() ? std::string(s.Text()) : std::string("<null>");
}

// The text of a helper's output, either empty form as "".
static std::string Out(const UIString& s) {
    return s.Text() ? std::string(s.Text()) : std::string();
}

// FromText("") keeps a terminator-only buffer, while ConstructEmpty and the "" constructor keep
// none. The two forms compare equal as paths, and copies keep their source's form.
TEST(UIString, TheTwoEmptyForms) {
    UIString fromText = UIString::FromText("");
    UIString constructed = UIString::ConstructEmpty();
    UIString set("");
    EXPECT_EQ(1, fromText.Count());
    EXPECT_EQ(0, constructed.Count());
    EXPECT_EQ(0, set.Count());
    EXPECT_EQ(nullptr, constructed.Text());
    EXPECT_EQ(0, fromText.Length());
    EXPECT_EQ(0, constructed.Length());
    EXPECT_EQ(1, UIString::PathEquals(fromText, constructed));
    UIString copyOfEmpty(constructed);
    EXPECT_EQ(0, copyOfEmpty.Count());
    UIString copyOfTerminator(fromText);
    EXPECT_EQ(1, copyOfTerminator.Count());
    UIString a;
    // Assign("") gives the terminator form, unlike the "" constructor; SetText(nullptr) returns 0
    // and leaves the null form.
    EXPECT_EQ(1, a.Assign(""));
    EXPECT_EQ(1, a.Count());
    EXPECT_EQ(0, a.SetText(nullptr));
    EXPECT_EQ(0, a.Count());
}

TEST(UIString, CountIncludesTerminator) {
    UIString s("abc");
    EXPECT_EQ(4, s.Count());
    EXPECT_EQ(3, s.Length());
    EXPECT_STREQ("abc", s.Text());
    UIString copy;
    copy = s;
    // The copy owns its own buffer.
    EXPECT_NE(s.Text(), copy.Text());
    EXPECT_STREQ("abc", copy.Text());
    UIString joined = UIStringConcat(s, UIString("de"));
    EXPECT_STREQ("abcde", joined.Text());
    // Worked: "abc" + "de" is 5 characters plus the terminator, so Count is 6. Joining two null
    // strings still gives the terminator form.
    EXPECT_EQ(6, joined.Count());
    EXPECT_EQ(1, UIStringConcat(UIString(), UIString()).Count());
}

// Each setter receives a pointer into its own buffer, so it must read the source before it frees
// or regrows that buffer. The offsets add up: 7, then 1 more, so the text is whole.substr(8).
TEST(UIString, SettersAcceptTheirOwnText) {
    UIString s("a path long enough to need more than one grow step/file.txt");
    std::string whole = s.Text();
    s.SetText(s.Text());
    EXPECT_EQ(whole, Str(s));
    s.Set(s.Text() + 7);
    EXPECT_EQ(whole.substr(7), Str(s));
    s.Assign(s.Text() + 1);
    EXPECT_EQ(whole.substr(8), Str(s));
    s.FileName(s);
    EXPECT_EQ("file.txt", Str(s));
    s.BaseName(s);
    EXPECT_EQ("file", Str(s));
}

// '/' and '\\' compare equal, ASCII letters fold, a prefix is not equal, and a null string does
// not equal "a".
TEST(UIString, PathEquality) {
    const struct { const char* a; const char* b; int equal; } kCases[] = {
        {"C:/Temp/A.CV3", "c:\\temp\\a.cv3", 1},
        {"a/b", "a/bc", 0},
        {"a/b", "a/c", 0},
        {"x\xC9", "x\xE9", 0},  // only ASCII letters fold
        {"/", "\\", 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(c.equal, UIString::PathEquals(UIString(c.a), UIString(c.b)));
    }
    EXPECT_EQ(0, UIString::PathEquals(UIString(), UIString("a")));
}

TEST(UIString, PathQueries) {
    // A leading separator, or a letter followed by a colon even with no separator after it, counts
    // as absolute.
    EXPECT_EQ(1, UIString("/usr").IsAbsolutePath());
    EXPECT_EQ(1, UIString("\\share").IsAbsolutePath());
    EXPECT_EQ(1, UIString("c:dir").IsAbsolutePath());
    EXPECT_EQ(0, UIString("dir/file").IsAbsolutePath());
    EXPECT_EQ(0, UIString().IsAbsolutePath());
    EXPECT_EQ(1, UIString("a/").EndsWithSeparator());
    EXPECT_EQ(1, UIString("a\\").EndsWithSeparator());
    EXPECT_EQ(0, UIString("a").EndsWithSeparator());
    // The terminator form reports a trailing separator, but the null form does not.
    EXPECT_EQ(1, UIString::FromText("").EndsWithSeparator());
    EXPECT_EQ(0, UIString().EndsWithSeparator());
    EXPECT_EQ(1, UIStringLess(UIString("a"), UIString("b")));
    // Bytes compare as unsigned, so a high byte sorts after 'z'.
    EXPECT_EQ(1, UIStringCompare("z", "\xE9") < 0);
}

// Extension takes the text after the last dot even across separators, which is how
// "c:/my.dir/file" gives "dir/file". DirectoryWithSlash always appends '/', which gives "/" when
// the directory is empty. An empty path, or one ending in a separator, has no file name. "a/"
// yields an empty directory with 1, while "/file.x" yields an empty directory with 0.
TEST(UIString, PathHelpers) {
    // Each helper's expected result and return value; "=" means the output kept its old text.
    const struct {
        const char* path;
        const char* fileName; int fileNameOk;
        const char* baseName;
        const char* extension; int extensionOk;
        const char* directory; int directoryOk;
        const char* withSlash;
    } kCases[] = {
        {"c:/dir/file.tar.gz", "file.tar.gz", 1, "file.tar", "gz", 1, "c:/dir", 1, "c:/dir/"},
        {"c:/my.dir/file", "file", 1, "file", "dir/file", 1, "c:/my.dir", 1, "c:/my.dir/"},
        {".cv3", ".cv3", 1, "", "=", 0, "", 0, "/"},
        {"c:/a/b/", "=", 0, "", "=", 0, "c:/a", 1, "c:/a/"},
        {"file", "file", 1, "file", "=", 0, "", 0, "/"},
        {"/file.x", "file.x", 1, "file", "x", 1, "", 0, "/"},
        {"a\\b\\c.d", "c.d", 1, "c", "d", 1, "a\\b", 1, "a\\b/"},
        {"a/", "=", 0, "", "=", 0, "", 1, "/"},
        {"", "=", 0, "", "=", 0, "", 0, "/"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        UIString path(c.path);
        // The output starts as "=" so that a helper which leaves it untouched shows up in the
        // table.
        UIString out("=");
        EXPECT_EQ(c.fileNameOk, path.FileName(out));
        EXPECT_EQ(c.fileName, Out(out));
        out.Set("=");
        EXPECT_EQ(1, path.BaseName(out));
        EXPECT_EQ(c.baseName, Out(out));
        out.Set("=");
        EXPECT_EQ(c.extensionOk, path.Extension(out));
        EXPECT_EQ(c.extension, Out(out));
        out.Set("=");
        EXPECT_EQ(c.directoryOk, path.Directory(out));
        EXPECT_EQ(c.directory, Out(out));
        out.Set("=");
        EXPECT_EQ(1, path.DirectoryWithSlash(out));
        EXPECT_EQ(c.withSlash, Out(out));
    }
}

TEST(UIString, ToCvString) {
    CvString out("old");
    // A null string converts to an empty CvString and still returns 1.
    EXPECT_EQ(1, UIString().ToCvString(out));
    EXPECT_STREQ("", out.Text());
    EXPECT_EQ(1, UIString("name").ToCvStringAscii(out));
    EXPECT_STREQ("name", out.Text());
    // A non-ASCII name makes the ASCII conversion return 0 and leaves the output empty.
    EXPECT_EQ(0, UIString("caf\xC3\xA9").ToCvStringAscii(out));
    EXPECT_STREQ("", out.Text());
}

TEST(UIString, WideningIsSignedAndRoundTrips) {
    UIString s("a\xE9");
    char16_t wide[8];
    // Each byte is widened as a signed char, so a high byte becomes 0xFF.. in the 16-bit unit.
    ASSERT_EQ(1, s.GetWideText(wide, 8));
    EXPECT_EQ(u'a', wide[0]);
    EXPECT_EQ(0xFFE9, wide[1]);
    EXPECT_EQ(0, wide[2]);
    // With room for 2 units, one character and the terminator are written.
    EXPECT_EQ(1, s.GetWideText(wide, 2));
    EXPECT_EQ(u'a', wide[0]);
    EXPECT_EQ(0, wide[1]);
    EXPECT_EQ(0, s.GetWideText(nullptr, 8));

    const char* utf8 = "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC.cv3";
    UIString name(utf8);
    char16_t buffer[64];
    name.GetWideText(buffer, 64);
    UIString back;
    // The sign-extended units narrow back to the original bytes, so the round trip reproduces the
    // input exactly.
    EXPECT_EQ(1, back.SetWideText(buffer));
    EXPECT_STREQ(utf8, back.Text());
    EXPECT_EQ(0, back.SetWideText(nullptr));
    EXPECT_EQ(0, back.Count());
}

// Each character takes two little-endian bytes, followed by a two-byte terminator. With size 4,
// "AB" fits only 'A' and the terminator, so n is 4.
TEST(UIString, ToUnicodeBytes) {
    uint8_t buf[16];
    int n = -1;
    ASSERT_EQ(1, UIString("AB").ToUnicodeBytes(buf, &n, 4));
    EXPECT_EQ(4, n);
    EXPECT_EQ((std::vector<uint8_t>{0x41, 0, 0, 0}), std::vector<uint8_t>(buf, buf + 4));
    ASSERT_EQ(1, UIString("A\xE9").ToUnicodeBytes(buf, &n, 16));
    EXPECT_EQ(6, n);
    EXPECT_EQ((std::vector<uint8_t>{0x41, 0, 0xE9, 0xFF, 0, 0}), std::vector<uint8_t>(buf, buf + 6));
    // An odd size never lets the terminator run past the buffer.
    uint8_t guard[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    // Size 5 is rounded down to 4, so guard[4] keeps its 0xAA.
    ASSERT_EQ(1, UIString("ABC").ToUnicodeBytes(guard, &n, 5));
    EXPECT_EQ(4, n);
    EXPECT_EQ(0xAA, guard[4]);
    // One byte cannot hold even the terminator, so the call returns 0.
    EXPECT_EQ(0, UIString("A").ToUnicodeBytes(buf, &n, 1));
}

TEST(UIString, SerializeUnicode) {
    const uint8_t ab[] = {0x41, 0, 0x42, 0, 0, 0};
    UIString s("old");
    // Worked: the six bytes are 'A', 'B' and the terminator, giving "AB" with Count 3.
    EXPECT_EQ(1, CvSerializeUnicode(ab, 6, s));
    EXPECT_EQ(3, s.Count());
    EXPECT_STREQ("AB", s.Text());
    EXPECT_EQ(1, CvSerializeUnicode(ab, 5, s));  // odd: unchanged
    EXPECT_STREQ("AB", s.Text());
    EXPECT_EQ(1, CvSerializeUnicode(ab, 4, s));  // no terminator in the source: one is added
    EXPECT_STREQ("AB", s.Text());
    EXPECT_EQ(3, s.Count());
    const uint8_t high[] = {0xE9, 0xFF, 0, 0};
    // A unit above 0xFF narrows to its low byte.
    EXPECT_EQ(1, CvSerializeUnicode(high, 4, s));
    EXPECT_STREQ("\xE9", s.Text());
    // A zero length gives the null form with Count 0, while a null source returns 0.
    EXPECT_EQ(1, CvSerializeUnicode(ab, 0, s));
    EXPECT_EQ(0, s.Count());
    EXPECT_EQ(0, CvSerializeUnicode(nullptr, 4, s));
}

// Only the part before the last separator is created. "/p/q" has no trailing separator, so q is
// treated as a file name; that call returns 0 and creates nothing, not even p. Backslashes also
// act as separators, a tree that already exists returns 1, and a null path returns 0.
TEST(CvMakeDirectories, CreatesEveryMissingLevel) {
    ScratchDir scratch;
    std::string top = scratch.Path() + "/x/";
    std::string leaf = top + "y/";
    EXPECT_EQ(0, CvFileExists(UIString(top.c_str())));
    EXPECT_EQ(1, CvMakeDirectories(UIString(leaf.c_str())));
    struct stat st;
    ASSERT_EQ(0, stat(leaf.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(1, CvFileExists(UIString(top.c_str())));
    EXPECT_EQ(1, CvMakeDirectories(UIString(leaf.c_str())));  // exists already
    std::string noSlash = scratch.Path() + "/p/q";
    EXPECT_EQ(0, CvMakeDirectories(UIString(noSlash.c_str())));
    EXPECT_EQ(0, CvFileExists(UIString((scratch.Path() + "/p").c_str())));
    std::string backslashed = scratch.Path() + "\\m\\n\\";
    EXPECT_EQ(1, CvMakeDirectories(UIString(backslashed.c_str())));
    EXPECT_EQ(0, stat((scratch.Path() + "/m/n").c_str(), &st));
    EXPECT_EQ(0, CvMakeDirectories(UIString()));
}
