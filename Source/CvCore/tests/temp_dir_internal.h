// A fixture over a fresh folder per test (see ScratchDir), with whole-file reads and writes inside it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"

class TempDirTest : public ::testing::Test {
protected:
    // The test stops at setup when the scratch folder does not exist, naming the folder in the
    // failure.
    void SetUp() override { ASSERT_TRUE(std::filesystem::is_directory(dir_)) << dir_; }

    std::string Path(const std::string& name) const { return scratch_.File(name); }

    void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream out(Path(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::vector<uint8_t> ReadFile(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        // istreambuf_iterator reads raw bytes with no whitespace skipping, so the vector matches
        // the file byte for byte.
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    ScratchDir scratch_;
    // dir_ is declared after scratch_ so that it is initialised from an already constructed
    // ScratchDir.
    const std::filesystem::path dir_{scratch_.Path()};
};
