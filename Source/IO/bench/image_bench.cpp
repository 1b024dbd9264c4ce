// Encodes and decodes a 4096 x 4096 colour image (256 x 256 when CORVANE_BENCH_SMALL is set) in
// every image format and reports the image bytes per second. For JPEG, libjpeg-turbo's own
// benchmark program runs on the same picture with the same settings (quality 75, 4:2:0), and its
// figures are reported beside ours. Built into the folder's benchmark program, whose main is in
// cv3_bench.cpp.
#include "CvCommon.h"
#include "CvIO.h"
#include "CvImage.h"
#include "ImageBMP.h"
#include "ImageIFF.h"
#include "ImageIOMisc.h"
#include "ImageJPEG.h"
#include "ImagePNM.h"
#include "ImageTIFF.h"
#include "UIString.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

int Side() {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    return small && *small && *small != '0' ? 256 : 4096;
}

std::string BenchFile(const std::string& name) {
    std::string folder;
    if (!CvPrivateFolder(&folder))
        folder = "/tmp/";
    return folder + "image-bench-" + std::to_string(getpid()) + "-" + name;
}

// Smooth gradients with a little noise and flat patches: something for both the run-length and
// the transform coders. Fixed seed.
const CvImage& Picture() {
    static CvImage image;
    if (image.GetData())
        return image;
    const int side = Side();
    image.Allocate(side, side, CVECOL_RGB24);
    uint32_t seed = 12345;
    uint8_t* p = image.GetData();
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x, p += 3) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 29);
            const bool flat = ((x / 64) + (y / 64)) % 4 == 0;
            p[0] = static_cast<uint8_t>(flat ? 200 : (x * 255 / side + noise) & 0xFF);
            p[1] = static_cast<uint8_t>(flat ? 40 : (y * 255 / side + noise) & 0xFF);
            p[2] = static_cast<uint8_t>(flat ? 90 : ((x + y) * 127 / side) & 0xFF);
        }
    }
    return image;
}

double PictureBytes() { return 3.0 * Side() * Side(); }

template <class Format>
int WriteWith(const CvImage& image, const std::string& path) {
    Format format;
    CvIO io;
    if (!io.Open(path.c_str(), CVIO_CREATE))
        return 0;
    format.Attach(&io, 0);
    return format.Write(const_cast<CvImage*>(&image), nullptr);
}

template <class Format>
int ReadWith(CvImage* image, const std::string& path) {
    Format format;
    CvIO io;
    if (!io.Open(path.c_str(), CVIO_READ))
        return 0;
    format.Attach(&io, 0);
    if (!format.Probe())
        return 0;
    io.Seek(0, CVIO_SEEK_ABSOLUTE);
    return format.Read(image, nullptr);
}

template <class Format>
void BM_Encode(benchmark::State& state, const char* extension) {
    const CvImage& image = Picture();
    const std::string path = BenchFile(std::string("encode.") + extension);
    for (auto _ : state) {
        if (!WriteWith<Format>(image, path)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PictureBytes()));
    std::remove(path.c_str());
}

// Writes the picture as a netpbm pixmap, text ("P3") or binary ("P6"). 1 on success.
int WritePixmap(const std::string& path, bool text) {
    const CvImage& image = Picture();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fprintf(f, "%s\n%d %d\n255\n", text ? "P3" : "P6", image.GetWidth(), image.GetHeight());
    const uint8_t* p = image.GetData();
    if (text) {
        for (int i = 0; i < image.GetWidth() * image.GetHeight(); ++i, p += 3)
            std::fprintf(f, "%d %d %d\n", p[0], p[1], p[2]);
    } else {
        std::fwrite(p, 1, static_cast<size_t>(image.GetRowBytes()) * image.GetHeight(), f);
    }
    return std::fclose(f) == 0 ? 1 : 0;
}

template <class Format>
int WritePictureWith(const std::string& path) {
    return WriteWith<Format>(Picture(), path);
}

// PNM has no writer: its text pixmap is made here.
int WriteTextPixmap(const std::string& path) { return WritePixmap(path, true); }

// Decodes the file that prepare wrote.
template <class Format>
void BM_Decode(benchmark::State& state, const char* extension, int (*prepare)(const std::string&)) {
    const std::string path = BenchFile(std::string("decode.") + extension);
    if (!prepare(path)) {
        state.SkipWithError("cannot write the file to decode");
        return;
    }
    // One image for every round: its pixels are allocated once, so the figures show the decoder
    // and not the page faults of fresh memory.
    CvImage image;
    uint64_t checksum = 0;
    for (auto _ : state) {
        if (!ReadWith<Format>(&image, path)) {
            state.SkipWithError("read failed");
            break;
        }
        checksum += image.GetPixel(image.GetWidth() / 2, image.GetHeight() / 2);
    }
    benchmark::DoNotOptimize(checksum);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PictureBytes()));
    std::remove(path.c_str());
}

// Runs tjbench on the picture with our settings and reports its compression and decompression
// speeds in the same unit (image bytes per second). Skipped when the program is not installed.
void BM_TjbenchJPEG(benchmark::State& state) {
    const std::string ppm = BenchFile("tjbench.ppm"), out = BenchFile("tjbench.txt");
    if (!WritePixmap(ppm, false)) {
        state.SkipWithError("cannot write the picture");
        return;
    }
    double compress = 0, decompress = 0;
    for (auto _ : state) {
        std::vector<std::string> args = {"tjbench", ppm,     "75",    "-rgb",       "-subsamp", "420", "-quiet",
                                         "-nowrite", "-warmup", "0", "-benchtime", Side() > 1000 ? "1" : "0.05"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, "tjbench", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("tjbench is not installed or failed");
            break;
        }
        // The result row: format, "(TD)", subsampling, quality, width, height, compression
        // Mpixels/s, ratio, decompression Mpixels/s.
        FILE* f = std::fopen(out.c_str(), "r");
        char line[512];
        while (f && std::fgets(line, sizeof line, f)) {
            char format[16], td[16], subsamp[16];
            int quality, width, height;
            double comp, ratio, decomp;
            if (std::sscanf(line, "%15s %15s %15s %d %d %d %lf %lf %lf", format, td, subsamp, &quality, &width, &height,
                            &comp, &ratio, &decomp) == 9) {
                compress = comp;
                decompress = decomp;
            }
        }
        if (f)
            std::fclose(f);
    }
    // Mpixels of 3 bytes each.
    state.counters["tjbench_compress_bytes_per_second"] = compress * 3e6;
    state.counters["tjbench_decompress_bytes_per_second"] = decompress * 3e6;
    std::remove(ppm.c_str());
    std::remove(out.c_str());
}

template <class Format>
void RegisterFormat(const char* name, const char* extension) {
    benchmark::RegisterBenchmark((std::string("BM_ImageEncode/") + name).c_str(), BM_Encode<Format>, extension)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_ImageDecode/") + name).c_str(), BM_Decode<Format>, extension,
                                 WritePictureWith<Format>)
        ->Unit(benchmark::kMillisecond);
}

const bool kRegistered = [] {
    RegisterFormat<CvImageFormatBMP>("BMP", "bmp");
    RegisterFormat<CvImageFormatTGA>("TGA", "tga");
    RegisterFormat<CvImageFormatPIX>("PIX", "pix");
    RegisterFormat<CvImageFormatRaw>("RAW", "raw");
    RegisterFormat<CvImageFormatIFF>("IFF", "iff");
    RegisterFormat<CvImageFormatTIFF>("TIFF", "tif");
    RegisterFormat<CvImageFormatJPEG>("JPEG", "jpg");
    benchmark::RegisterBenchmark("BM_ImageDecode/PNM", BM_Decode<CvImageFormatPNM>, "pnm", WriteTextPixmap)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ImageTjbench/JPEG", BM_TjbenchJPEG)->Iterations(1)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
