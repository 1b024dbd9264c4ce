// libFuzzer target of the PIC reader: every input is a PIC file, read as colour and as grey as the
// bridge reads maps, and what was read is written back. Built only with CORVANE_FUZZ=ON under
// clang; scripts/fuzz-hosts.sh runs it.
#include "PicImage.h"

#include "win32_testing.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Pictures larger than this are read no further than their header: what matters is reached on
// small ones, and libFuzzer's memory stays bounded.
constexpr uint64_t kMostPixels = uint64_t{1} << 20;

std::string Scratch(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/pic-fuzz-" + std::to_string(getpid()) + "-" + name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string input = Scratch("in.pic");
    static const std::string output = Scratch("out.pic");
    if (FILE* f = std::fopen(input.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    int width = 0, height = 0, bits = 0;
    if (ReadPicHeader(input.c_str(), &width, &height, &bits) && width > 0 && height > 0 &&
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kMostPixels) {
        const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
        std::vector<uint8_t> colour(pixels * 3), grey(pixels);
        if (ReadPicImage(input.c_str(), colour.data(), /*colour=*/1, colour.size()))
            (void)WritePicImage(output.c_str(), width, height, colour.data(), /*colour=*/1);
        if (ReadPicImage(input.c_str(), grey.data(), /*colour=*/0, grey.size()))
            (void)WritePicImage(output.c_str(), width, height, grey.data(), /*colour=*/0);
        // A buffer one byte short is refused before anything is stored.
        (void)ReadPicImage(input.c_str(), colour.data(), /*colour=*/1, colour.size() - 1);
    }
    win32test::ClearMessageBoxLog();  // every refusal is shown in a box the stand-in keeps
    return 0;
}
