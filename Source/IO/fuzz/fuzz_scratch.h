// Scratch files of the reader fuzz targets: the readers read files, so every input goes through one.
#pragma once

#include "CvCommon.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

/// "<private folder><name>" with this process's id in it, so that parallel fuzzers never meet.
inline std::string FuzzScratchPath(const std::string& name) {
    std::string folder;
    if (!CvPrivateFolder(&folder))
        folder = "/tmp/";
    return folder + "fuzz-" + std::to_string(getpid()) + "-" + name;
}

/// Writes the input to path, replacing what was there.
inline void FuzzWriteInput(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}
