// Picture throughput on a generated 24-bit picture (fixed seed): box resampling to 1024 x 1024 and
// to 1000 x 700, the gray conversion and the BMP save, in MB of source pixels per second. Beside
// the resampling, ImageMagick's box filter ("convert -filter Box -resize") runs on the same BMP file
// in the same run, and the speed (ImageMagick's time over ours) is printed: once with its whole run,
// once with the time it takes to read the file taken off it (ours is the resampling alone).
// CORVANE_BENCH_SMALL=1 runs a small size once.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "ox_pictures.h"
#include "ox_stream.h"
#include "ox_text.h"

#include "bench_timing.h"

namespace {

using oxbench::Best;
using oxbench::Seconds;
using oxbench::Small;

// ImageMagick on the file; with w = 0 it reads the file and writes one pixel (its reading alone).
double ConvertSeconds(const std::string& in, const std::string& out, int w, int h) {
    const char* convert = "/usr/bin/convert";
    if (!std::filesystem::exists(convert))
        return 0;
    std::string resize =
        w ? " -filter Box -resize " + std::to_string(w) + "x" + std::to_string(h) + "!" : " -crop 1x1+0+0";
    std::string command = std::string(convert) + " " + in + resize + " " + out + " 2>/dev/null";
    return Best(3, [&] {
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "convert failed\n");
    });
}

}  // namespace

int main() {
    const bool small = Small();
    const int side = small ? 256 : 4096;
    const int runs = small ? 1 : 3;
    TPicture* picture = OxNewPictureSized(side, side, false);
    if (!picture)
        return 1;
    std::mt19937 random(42);
    for (int y = 0; y < side; ++y) {
        uint8_t* row = picture->GetRow(y);
        for (int x = 0; x < 3 * side; ++x)
            row[x] = static_cast<uint8_t>(random() & 0xFF);
    }
    const double megabytes = 3.0 * side * side / (1024.0 * 1024.0);
    std::string folder = OxPrivateTempFolder() + "picture_bench/";
    std::filesystem::create_directories(folder);
    std::string source = folder + "source.bmp";

    double save = Best(runs, [&] { picture->SaveFileW(OxToWide(source).c_str(), &kOxBmpType, -1); });
    std::printf("BMP save %dx%d: %.1f MB/s\n", side, side, megabytes / save);
    double gray = Best(runs, [&] {
        if (TPicture* g = picture->MakeGray())
            g->Release();
    });
    std::printf("MakeGray %dx%d: %.1f MB/s\n", side, side, megabytes / gray);

    const struct {
        int w, h;
    } kTargets[] = {{side / 4, side / 4}, {side * 1000 / 4096, side * 700 / 4096}};
    // ImageMagick's reading of the file, taken off its resize times below.
    double copy = small ? 0 : ConvertSeconds(source, folder + "pixel.bmp", 0, 0);
    for (const auto& t : kTargets) {
        double ours = Best(runs, [&] {
            if (TPicture* r = picture->Resample(t.w, t.h, 0))
                r->Release();
        });
        double theirs = small ? 0 : ConvertSeconds(source, folder + "out.bmp", t.w, t.h);
        std::printf("Resample %dx%d -> %dx%d: %.1f MB/s", side, side, t.w, t.h, megabytes / ours);
        if (theirs > 0) {
            std::printf("; ImageMagick %.1f MB/s; speed %.2f (ImageMagick time / ours)", megabytes / theirs, theirs / ours);
            if (theirs > copy && copy > 0)
                std::printf("; without its reading of the file %.2f", (theirs - copy) / ours);
        }
        std::printf("\n");
    }
    picture->Release();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
