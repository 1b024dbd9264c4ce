// Test helpers: a folder of the running test's own, and an engine set-up over a registry file in it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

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
