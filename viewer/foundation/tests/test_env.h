// Test helpers: a folder of the running test's own, and an engine set-up over a registry file in it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ox_engine.h"
#include "ox_settings.h"
#include "ox_stream.h"
#include "ox_text.h"

namespace oxtest {

namespace fs = std::filesystem;

/// A folder named after the running test under the private temporary folder, removed at the end.
class TestFolder {
public:
    TestFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = fs::path(OxPrivateTempFolder()) /
                (std::string("ox_") + info->test_suite_name() + "_" + info->name() + "_" + std::to_string(getpid()));
        std::error_code ec;
        fs::remove_all(path_, ec);
        fs::create_directories(path_, ec);
    }
    ~TestFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::u16string Wide(const std::string& name) const { return OxToWide((path_ / name).string()); }

private:
    fs::path path_;
};

inline std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

/// Switches LC_NUMERIC to a locale whose decimal mark is a comma, made in folder for the test (the
/// other categories are those of POSIX, which keeps localedef quick). false when it cannot be made.
inline bool UseCommaLocale(const fs::path& folder) {
    std::string locales = (folder / "locales").string();
    std::string source = locales + "/comma.def";
    std::error_code ec;
    fs::create_directories(locales, ec);
    std::string def;
    for (const char* category : {"LC_CTYPE", "LC_COLLATE", "LC_MONETARY", "LC_TIME", "LC_MESSAGES"})
        def += std::string(category) + "\ncopy \"POSIX\"\nEND " + category + "\n";
    def += "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3\nEND LC_NUMERIC\n";
    WriteAll(source, def);
    std::string cmd = "localedef -c -i '" + source + "' -f ANSI_X3.4-1968 '" + locales + "/comma' >/dev/null 2>&1";
    [[maybe_unused]] int rc = std::system(cmd.c_str());  // warns (and answers 1) for the categories left out
    setenv("LOCPATH", locales.c_str(), 1);
    return std::setlocale(LC_NUMERIC, "comma") != nullptr;
}

/// English texts by number until the language table exists.
inline const char16_t* EnglishTexts(int id) {
    switch (id) {
    case 1483: return u"Commentary";
    case 1484: return u"Normal";
    case 1485: return u"Fatal";
    case 1486: return u"Warning";
    default: return nullptr;
    }
}

/// What the engine's start-up sets: a registry of the test's own, the settings key, the main
/// thread, the language texts; the state folder (log file) in the test's folder too.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("CORVANE_REGISTRY_FILE", (folder_.path() / "registry").c_str(), 1);
        setenv("XDG_STATE_HOME", (folder_.path() / "state").c_str(), 1);
        OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\FoliosetTest");
        OxSetMainThread();
        OxSetLanguageTextSource(EnglishTexts);
    }
    TestFolder folder_;
};

}  // namespace oxtest
