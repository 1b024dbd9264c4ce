// A test's own registry file, exchange folder (mode 0700, named in the registry) and shared-memory
// namespace, for the peer and for the program started from the test.
#pragma once

#include "scratch_dir.h"
#include "winreg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

class PeerFixture : public testing::Test {
protected:
    // The registry and exchange folder live in the scratch directory. Setting
    // CORVANE_REGISTRY_FILE sends the Reg* calls below, and the peer's own calls, to this test's
    // file.
    void SetUp() override {
        registry_ = dir_.File("registry");
        folder_ = dir_.File("exchange");
        // The test's own shared-memory namespace (tools/testkit/test_state_guard.cpp).
        const char* ns = std::getenv("CORVANE_SHM_NAMESPACE");
        ns_ = ns ? ns : "";
        setenv("CORVANE_REGISTRY_FILE", registry_.c_str(), 1);
        // 0700 matters: the peer refuses a folder others may enter, and a test widens it to check
        // that.
        ASSERT_EQ(0, ::mkdir(folder_.c_str(), 0700));
        // WriteLog puts each log here as TSRALOG/<id>.log.
        ASSERT_EQ(0, ::mkdir((folder_ + "/TSRALOG").c_str(), 0700));
        // The value ends in two backslashes and a newline after the folder; tests that load from
        // folder_ expect the peer to read past that tail.
        SetTempDirectory(folder_ + "\\\\\n");
    }
    void TearDown() override {
        unsetenv("CORVANE_REGISTRY_FILE");
    }
    // ASSERT_* inside this void helper returns only from the helper, not from the calling test.
    // The byte count includes the terminator.
    static void SetTempDirectory(const std::string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Corvane\\Tessara\\Directories", 0,
                                                 nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Temp Directory", 0, REG_SZ,
                                                reinterpret_cast<const BYTE*>(value.c_str()),
                                                static_cast<DWORD>(value.size() + 1)));
        RegCloseKey(key);
    }
    void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream(folder_ + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void WriteLog(uint32_t id, const std::string& line) const {
        WriteFile("TSRALOG/" + std::to_string(id) + ".log", std::vector<uint8_t>(line.begin(), line.end()));
    }
    // An unset namespace passes as an empty value rather than being left out.
    std::vector<std::string> Environment() const {
        return {"CORVANE_REGISTRY_FILE=" + registry_, "CORVANE_SHM_NAMESPACE=" + ns_};
    }

    ScratchDir dir_;
    std::string registry_, folder_, ns_;
};
