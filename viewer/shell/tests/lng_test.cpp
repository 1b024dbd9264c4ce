/*
 * Exercises TLngTable, which parses numbered "id=\"text\"" lines from 8-bit or UTF-16 sources,
 * reports syntax errors in a message box, and loads from files or module resources in a fixed
 * order of languages. The tests also cover the global lookups built on it: fallbacks, formats
 * checked against the English entry, and the translation of window and menu texts written as
 * "#id". The global table and preferred language are process-wide state, so the fixture resets
 * both after every test.
 */
#include "ox_lng.h"

#include <gtest/gtest.h>

#include <memory>

#include "ox_text.h"
#include "shell_test_env.h"

namespace {

using shelltest::WriteFile;

class LngTable : public shelltest::ShellTest {
protected:
    // Tables handed to LngSetGlobalTable are created with new and never deleted in the tests.
    // LngFree is what clears that global state, and the preferred language is reset so it does not
    // leak into the next test.
    void TearDown() override {
        LngFree();
        LngSetPreferredLanguage(nullptr);
        shelltest::ShellTest::TearDown();
    }
    // Maps a missing entry to "(none)" so absent ids can be compared as strings like present ones.
    static std::string Text(const TLngTable& table, int id) {
        const char16_t* t = table.Text(id);
        return t ? OxToAnsi(t) : "(none)";
    }
    // The test program's own module; its resources supply the "resource ger" text and English
    // entries such as 34.
    static HMODULE Program() { return GetModuleHandleA(nullptr); }
};

// One body, two encodings: comments use ';' since '#' is a comment only in 8-bit text.
constexpr char kBody[] =
    "; a comment with digits 99=\"no\"\n"
    "1=\"one\"\n"
    "2 =\t\"a\\\\\\\"b\"\r\n"
    "3= \"x\\ny\"\n"
    "4=\"tab\\there\"\n"
    "  ; an indented comment 5=\"no\"\n"
    "6=\"Größe модель\"\n"
    "1=\"one again\"\n";

TEST_F(LngTable, EightBitAndUtf16SourcesGiveTheSameTexts) {
    // A leading '#' line marks the 8-bit form, and a leading '$' marks the Unicode form of the
    // same body.
    std::string plain = std::string("#English,English,Main Language\n") + kBody;
    std::string utf8 = std::string("$Unicode table\n") + kBody;
    WriteFile(dir_.File("t.utf8"), utf8);
    // The UTF-8 text is converted to UTF-16LE by iconv, so both tables come from the same
    // characters in different encodings.
    std::string cmd = "iconv -f UTF-8 -t UTF-16LE '" + dir_.File("t.utf8") + "' > '" + dir_.File("t.utf16") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string utf16;
    {
        std::ifstream in(dir_.File("t.utf16"), std::ios::binary);
        utf16.assign(std::istreambuf_iterator<char>(in), {});
    }
    // In UTF-16LE, '$' is stored as its own byte followed by zero. A first byte of '$' therefore
    // shows the file starts directly with the marker, with no byte-order mark in front.
    ASSERT_EQ(utf16[0], '$');

    TLngTable narrow, wide;
    // Parse counts every accepted assignment: ids 1, 2, 3, 4, 6 and the second 1 make 6. The 99
    // and 5 inside comment lines are not counted.
    EXPECT_EQ(narrow.Parse(plain.data(), plain.size()), 6);
    EXPECT_EQ(wide.Parse(utf16.data(), utf16.size()), 6);
    for (const TLngTable* t : {&narrow, &wide}) {
        EXPECT_TRUE(t->IsLoaded());
        EXPECT_EQ(Text(*t, 1), "one again");  // the later entry wins
        EXPECT_EQ(Text(*t, 2), "a\\\"b");
        // The escape \n is stored as a carriage return and line feed.
        EXPECT_EQ(Text(*t, 3), "x\r\ny");
        EXPECT_EQ(Text(*t, 4), "tab\there");
        EXPECT_EQ(Text(*t, 5), "(none)");
        EXPECT_EQ(Text(*t, 6), "Größe модель");
        EXPECT_EQ(Text(*t, 99), "(none)");
        EXPECT_EQ(t->LowestId(), 1);
        EXPECT_EQ(t->HighestId(), 6);
    }
    // A clean parse shows no message box.
    EXPECT_TRUE(win32test::MessageBoxLog().empty());
}

TEST_F(LngTable, SyntaxErrorShowsOneBoxAndKeepsEarlierEntries) {
    const struct {
        const char* what;
        std::string source;
        const char* message;
    } kCases[] = {
        {"missing equals", "1=\"one\"\n2 = \"two\"\n15 \"abc\"\n16=\"late\"\n", "'=' - expected "},
        {"missing quote", "1=\"one\"\n2=\"two\"\n15= abc\n", "'\"' - expected "},
        {"line ends in text", "1=\"one\"\n2=\"two\"\n15=\"abc\n16=\"x\"\n", "unexpected end of line"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        win32test::ClearMessageBoxLog();
        TLngTable table;
        // Each source breaks on its third line. Parse stops there and returns 2, keeping ids 1 and
        // 2 and never reaching id 16 after the error.
        EXPECT_EQ(table.Parse(c.source.data(), c.source.size()), 2);
        EXPECT_EQ(Text(table, 1), "one");
        EXPECT_EQ(Text(table, 2), "two");
        EXPECT_EQ(Text(table, 16), "(none)");
        auto boxes = win32test::MessageBoxLog();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Language file error");
        // The box text is the parser's message followed by a blank line and the line number where
        // parsing stopped.
        EXPECT_EQ(boxes[0].text, std::string(c.message) + "\n\nat line:3");
        EXPECT_TRUE(boxes[0].style & MB_ICONERROR);
    }
}

TEST_F(LngTable, IdsBeyondSixteenBitsAreSkippedNotWrapped) {
    std::string source = "4464=\"kept\"\n70000=\"too big\"\n";  // 70000 would wrap to 4464
    TLngTable table;
    // Only 4464 counts. The 70000 entry is dropped rather than stored under its 16-bit remainder,
    // so "kept" survives.
    EXPECT_EQ(table.Parse(source.data(), source.size()), 1);
    EXPECT_EQ(Text(table, 4464), "kept");
    // The "no lowest id" marker lies above every valid id, so it cannot be mistaken for a real
    // one.
    EXPECT_GT(TLngTable::kNoLowestId, TLngTable::kMaxId);
    TLngTable empty;
    EXPECT_EQ(empty.LowestId(), TLngTable::kNoLowestId);
    EXPECT_EQ(empty.Text(0), nullptr);
}

TEST_F(LngTable, SourcesAreTriedInOrder) {
    // The code goes through the settings store and back, the way a saved language choice would
    // reach LngSetPreferredLanguage.
    ASSERT_EQ(SettingsWriteString("", "Language", "ger"), 1);
    char code[9] = {};
    ASSERT_EQ(SettingsReadString("", "Language", code, sizeof code), 1);
    LngSetPreferredLanguage(OxToWide(code).c_str());
    const std::u16string base = OxToWide(dir_.File("abc.oxd"));
    WriteFile(dir_.File("abc.ger"), "1=\"file ger\"\n");
    WriteFile(dir_.File("abc.eng"), "1=\"file eng\"\n");
    HMODULE none = GetModuleHandleA("libc.so.6");  // a module without resources

    // Load returns a table the caller owns, or null when no source gives a non-empty table.
    std::unique_ptr<TLngTable> t(TLngTable::Load(base.c_str(), Program()));
    ASSERT_TRUE(t);
    EXPECT_EQ(Text(*t, 1), "file ger");
    std::remove(dir_.File("abc.ger").c_str());
    t.reset(TLngTable::Load(base.c_str(), Program()));
    ASSERT_TRUE(t);
    // With the preferred-language file gone, the preferred-language resource of the given module
    // is used next.
    EXPECT_EQ(Text(*t, 1), "resource ger");
    t.reset(TLngTable::Load(base.c_str(), none));
    ASSERT_TRUE(t);
    // A module without resources skips the resource step, so the English file beside the base path
    // is used.
    EXPECT_EQ(Text(*t, 1), "file eng");
    std::remove(dir_.File("abc.eng").c_str());
    t.reset(TLngTable::Load(base.c_str(), none));
    // No preferred file, no resources and no English file leave nothing to load.
    EXPECT_FALSE(t);
    LngSetPreferredLanguage(u"xyz");
    t.reset(TLngTable::Load(base.c_str(), Program()));
    ASSERT_TRUE(t);
    // An unknown language has neither file nor resource, so the program's English resource is the
    // last source used.
    EXPECT_EQ(Text(*t, 34), "Module %s aborting loading");  // the English resource
    // English preferred: nothing beyond the first two sources, whatever the case.
    WriteFile(dir_.File("abc.eng"), "1=\"file eng\"\n");
    LngSetPreferredLanguage(u"ENG");
    t.reset(TLngTable::Load(base.c_str(), none));
    ASSERT_TRUE(t);
    EXPECT_EQ(Text(*t, 1), "file eng");
    WriteFile(dir_.File("abc.eng"), "; only a comment\n");
    t.reset(TLngTable::Load(base.c_str(), none));
    EXPECT_FALSE(t);  // an empty table is skipped
}

TEST_F(LngTable, TextLookupsFallBack) {
    // With no global table set, a lookup yields the "$$$$$$" placeholder instead of null.
    EXPECT_EQ(OxToAnsi(LngText(1)), "$$$$$$");
    auto* table = new TLngTable;
    std::string source = "5=\"five\"\n";
    table->Parse(source.data(), source.size());
    LngSetGlobalTable(table);
    EXPECT_EQ(OxToAnsi(LngText(5)), "five");
    // Ids above and below the table's only entry both fall back to the placeholder.
    EXPECT_EQ(OxToAnsi(LngText(6)), "$$$$$$");
    EXPECT_EQ(OxToAnsi(LngText(4)), "$$$$$$");
    EXPECT_EQ(OxToAnsi(LngTextDef(6, u"fallback")), "fallback");
    TLngTable own;
    source = "6=\"six\"\n";
    own.Parse(source.data(), source.size());
    EXPECT_EQ(OxToAnsi(LngTextFrom(&own, 6)), "six");
    // A null table sends LngTextFrom to the global table.
    EXPECT_EQ(OxToAnsi(LngTextFrom(nullptr, 5)), "five");
}

TEST_F(LngTable, FormatsAreCheckedAgainstTheEnglishEntry) {
    // English entries, and the argument kinds their formats read, are taken from the program's
    // resources.
    LngSetEnglishModule(Program());
    auto* table = new TLngTable;
    // 34 in English reads one wide text; 1 has no English entry.
    std::string source = "34=\"Modul %d bricht ab\"\n1=\"no args\"\n2=\"%s unchecked\"\n";
    table->Parse(source.data(), source.size());
    LngSetGlobalTable(table);
    char16_t buffer[64];
    // The translated 34 reads %d where the English reads %s. Because the signatures differ, the
    // English text is formatted instead of the translation.
    EXPECT_GT(LngFormatW(buffer, 64, 34, u"x.oxd"), 0u);
    EXPECT_EQ(OxToAnsi(buffer), "Module x.oxd aborting loading");
    // A text with no conversions needs no English entry to be used.
    EXPECT_GT(LngFormatW(buffer, 64, 1), 0u);
    EXPECT_EQ(OxToAnsi(buffer), "no args");
    buffer[0] = u'#';
    // Id 2 has conversions but no English entry, so nothing is formatted, 0 is returned and the
    // buffer keeps its '#'.
    EXPECT_EQ(LngFormatW(buffer, 64, 2, u"x"), 0u);  // no English entry to trust its arguments by
    EXPECT_EQ(LngFormatW(buffer, 64, 3), 0u);
    EXPECT_EQ(buffer[0], u'#');

    source = "34=\"Modul %s lädt nicht\"\n";
    table = new TLngTable;
    table->Parse(source.data(), source.size());
    LngSetGlobalTable(table);
    char16_t small[10];
    // Ten units hold nine characters: "Modul abc" and the terminator.
    EXPECT_EQ(LngFormatW(small, 10, 34, u"abc"), 9u);
    EXPECT_EQ(OxToAnsi(small), "Modul abc");
    char narrow[64];
    // LngFormatA takes char arguments and writes char output from the same table.
    EXPECT_GT(LngFormatA(narrow, 64, 34, "abc"), 0u);
    EXPECT_STREQ(narrow, "Modul abc lädt nicht");
    char cut[8];
    // Eight bytes hold seven characters and the terminator: "Modul a".
    EXPECT_EQ(LngFormatA(cut, 8, 34, "abc"), 7u);
    EXPECT_STREQ(cut, "Modul a");
}

// Uses only default message handling, so window texts change only through LngTranslateWindow.
LRESULT PlainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

TEST_F(LngTable, WindowsAndMenusAreTranslatedByNumber) {
    auto* table = new TLngTable;
    std::string source = "40=\"Forty\"\n41=\"Forty-one\"\n42=\"Forty-two\"\n";
    table->Parse(source.data(), source.size());
    LngSetGlobalTable(table);

    WNDCLASSW wc{};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = u"LngTranslate";
    RegisterClassW(&wc);
    HWND top = CreateWindowExW(0, u"LngTranslate", u"#40", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                               nullptr, nullptr);
    HWND child = CreateWindowExW(0, u"LngTranslate", u"keep me", WS_CHILD, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
    HWND grandchild =
        CreateWindowExW(0, u"LngTranslate", u"#41", WS_CHILD, 0, 0, 5, 5, child, nullptr, nullptr, nullptr);
    HWND missing = CreateWindowExW(0, u"LngTranslate", u"#999", WS_CHILD, 0, 0, 5, 5, top, nullptr, nullptr, nullptr);
    // The walk reaches every descendant, including a "#41" grandchild under a child whose own text
    // is left alone.
    LngTranslateWindow(top, nullptr);
    auto textOf = [](HWND w) {
        char16_t t[64];
        GetWindowTextW(w, t, 64);
        return OxToAnsi(t);
    };
    EXPECT_EQ(textOf(top), "Forty");
    EXPECT_EQ(textOf(child), "keep me");
    EXPECT_EQ(textOf(grandchild), "Forty-one");
    // An id the table lacks becomes the placeholder instead of keeping "#999".
    EXPECT_EQ(textOf(missing), "$$$$$$");
    DestroyWindow(top);

    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    HMENU recent = CreatePopupMenu();
    AppendMenuW(recent, MF_STRING, 3, u"#42");
    AppendMenuW(file, MF_STRING, 1, u"#41");
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(file, MF_POPUP, reinterpret_cast<UINT_PTR>(recent), u"plain");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"#40");
    // Popups are followed into their items. Separators are passed over, and texts without '#' stay
    // unchanged.
    LngTranslateMenu(bar, nullptr);
    auto itemText = [](HMENU m, int pos) {
        char16_t t[64] = {};
        GetMenuStringW(m, static_cast<UINT>(pos), t, 64, MF_BYPOSITION);
        return OxToAnsi(t);
    };
    EXPECT_EQ(itemText(bar, 0), "Forty");
    EXPECT_EQ(itemText(file, 0), "Forty-one");
    EXPECT_EQ(itemText(file, 2), "plain");
    EXPECT_EQ(itemText(recent, 0), "Forty-two");
    DestroyMenu(bar);
}

}  // namespace
