// The string table: language lines, bracketed keys, and the key list written back at shut-down.
#include "CvI8N.h"

#include "CvInstallPaths.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace {

class StringTable : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.File("Scripts"));
        CvSetResourceDirectory(UIString(dir_.Path().c_str()));
    }
    void TearDown() override {
        // Shut down first, while the scratch folder is still the resource directory, so the key
        // list it writes lands there; then clear the loaded language and the resource directory so
        // the next test starts with neither.
        CvShutdownStringtable();
        CvLoadLanguageStringtable("none");
        CvSetResourceDirectory(UIString(""));
    }
    void WriteScript(const std::string& name, const std::string& text) {
        // Binary mode keeps the "\r\n" endings the tests write exactly as given.
        std::ofstream(dir_.File("Scripts/" + name), std::ios::binary) << text;
    }
    std::string ReadScript(const std::string& name) {
        std::ifstream in(dir_.File("Scripts/" + name), std::ios::binary);
        // The whole file is read in binary, so a comparison sees every "\r\n" the shut-down wrote.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string Text(const char* key) { return CvI8NText(key).Get(); }

    ScratchDir dir_;
};

TEST_F(StringTable, LanguageLinesSplitAtTheLastBar) {
    WriteScript("ST_English.txt",
                "LW_TSRA_HelpLabel|Help\r\n"
                "A|b|c\n"
                "Twice|first\n"
                "Twice|second\n"
                "no bar on this line\n"
                "|no key\n"
                "Empty|\n"
                "Last|line without end");
    CvStartupI8N();
    CvLoadLanguageStringtable("English");
    // A line splits at its last bar, so "A|b|c" gives key "A|b" with text "c"; the first of two
    // equal keys wins; lines with no bar or an empty key add nothing; a trailing "\r" is dropped;
    // the last line counts without a newline; an unknown key comes back in brackets.
    const struct {
        const char* key;
        const char* text;
    } kCases[] = {
        {"LW_TSRA_HelpLabel", "Help"},
        {"A|b", "c"},
        {"Twice", "first"},
        {"Empty", ""},
        {"Last", "line without end"},
        {"Unknown", "[Unknown]"},
        {"", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.text, Text(c.key));
    }
    const char* text = nullptr;
    int size = -1;
    // A null key counts as found, with empty text and size 0; for a found key, size is the text's
    // length, 5 for "Help".
    ASSERT_EQ(1, CvI8NLookup(nullptr, &text, &size));
    EXPECT_STREQ("", text);
    EXPECT_EQ(0, size);
    ASSERT_EQ(1, CvI8NLookup("LW_TSRA_HelpLabel", &text, &size));
    EXPECT_EQ(5, size);
}

TEST_F(StringTable, ShutDownWritesEveryKeyOnceInOrder) {
    // The stored list has Beta twice, a blank line and mixed endings.
    WriteScript("AuthoritativeStringList.txt", "Beta\r\nAlpha\n\nBeta\n");
    CvStartupI8N();
    CvLoadLanguageStringtable("English");  // no language file: every key bracketed
    EXPECT_EQ("[Gamma]", Text("Gamma"));
    EXPECT_EQ("[Alpha]", Text("Alpha"));
    // Shut-down writes the stored keys and the keys asked for, sorted, each once, every line
    // ending in "\r\n": Beta, Alpha, Beta and the asked Gamma and Alpha become Alpha, Beta, Gamma.
    CvShutdownStringtable();
    EXPECT_EQ("Alpha\r\nBeta\r\nGamma\r\n", ReadScript("AuthoritativeStringList.txt"));
}

TEST_F(StringTable, WithoutResourceFolderNothingIsReadOrWritten) {
    CvSetResourceDirectory(UIString(""));
    const auto before = std::filesystem::current_path();
    CvStartupI8N();
    CvLoadLanguageStringtable("English");
    EXPECT_EQ("[LW_TSRA_HelpLabel]", Text("LW_TSRA_HelpLabel"));
    CvShutdownStringtable();
    // With no resource folder, the table must not fall back to the working directory: no Scripts
    // folder appears there.
    EXPECT_FALSE(std::filesystem::exists(before / "Scripts"));
}

// Every key the bridge's code asks for has a text in the shipped language file, and the shipped key
// list names them all.
TEST_F(StringTable, ShippedFilesCoverEveryKeyInTheCode) {
    std::set<std::string> used;
    const std::regex key("\"(LW_TSRA_[A-Za-z0-9_]+)\"");
    // Scans each .cpp file in the parent folder of LW_SCRIPTS for quoted keys starting LW_TSRA_;
    // keys ending in "_line" are stems that get a number appended, so they are skipped.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(LW_SCRIPTS).parent_path())) {
        if (entry.path().extension() != ".cpp")
            continue;
        std::ifstream in(entry.path());
        const std::string code((std::istreambuf_iterator<char>(in)), {});
        for (std::sregex_iterator it(code.begin(), code.end(), key), end; it != end; ++it)
            if (!std::regex_search((*it)[1].str(), std::regex("_line$")))  // a numbered key's stem
                used.insert((*it)[1]);
    }
    // The help lines are asked for by number.
    for (int i = 1; i <= 8; ++i)
        used.insert("LW_TSRA_HelpLWLite_line" + std::to_string(i));
    // At least 10 keys must be found, so a scan of the wrong folder cannot pass with nothing to
    // check.
    ASSERT_GE(used.size(), 10u) << "the scan found the code";

    std::filesystem::copy(LW_SCRIPTS, dir_.File("Scripts"), std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    const std::string list = ReadScript("AuthoritativeStringList.txt");
    CvStartupI8N();
    CvLoadLanguageStringtable("English");
    for (const std::string& k : used) {
        SCOPED_TRACE(k);
        const std::string text = Text(k.c_str());
        // A key has a shipped text when that text is neither empty nor bracketed, and it is listed
        // when the list holds it followed by "\r\n".
        EXPECT_FALSE(text.empty() || text[0] == '[') << text;
        EXPECT_NE(std::string::npos, list.find(k + "\r\n"));
    }
}

}  // namespace
