// Helpers of the image format tests: test pictures, streams on scratch files, reference files in
// the netpbm forms and the outside tools (ImageMagick, netpbm, libtiff and libjpeg programs).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CvIO.h"
#include "CvImage.h"
#include "ImageCodec_internal.h"
#include "UIString.h"
#include "find_tool.h"
#include "io_test_util.h"

extern char** environ;

inline uint32_t TestHash(int x, int y, uint32_t seed) {
    uint32_t v = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    v ^= v >> 12;
    return v;
}

/// A picture of varied colours and alpha, the same for the same size and seed, with runs of five
/// equal pixels along a third of each row so that run-length coders have something to do.
inline uint32_t TestPixel(int x, int y, uint32_t seed) {
    return (x / 5 + y) % 3 == 0 ? TestHash(x - x % 5, y, seed) : TestHash(x, y, seed);
}

/// Fills an image of the code with TestPixel through SetPixelARGB.
inline void FillTestImage(CvImage& image, int width, int height, CvEColorSpace code, uint32_t seed = 1) {
    ASSERT_EQ(1, image.Allocate(width, height, code));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.SetPixelARGB(x, y, TestPixel(x, y, seed));
}

/// Every pixel of the image as an ARGB32 word, row 0 first.
inline std::vector<uint32_t> PixelsOf(const CvImage& image) {
    std::vector<uint32_t> out;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            out.push_back(image.GetPixel(x, y));
    return out;
}

/// The same with the alpha byte cleared, for formats without alpha.
inline std::vector<uint32_t> ColoursOf(const CvImage& image) {
    std::vector<uint32_t> out = PixelsOf(image);
    for (uint32_t& p : out)
        p &= 0xFFFFFFu;
    return out;
}

/// A stream on an existing file, opened for reading.
inline std::unique_ptr<CvIO> OpenRead(const std::string& path) {
    auto io = std::make_unique<CvIO>();
    EXPECT_EQ(1, io->Open(path.c_str(), CVIO_READ)) << path;
    return io;
}

/// Writes bytes to a file of the scratch folder and opens it for reading.
inline std::unique_ptr<CvIO> StreamOver(const ScratchDir& dir, const std::string& name, const Bytes& bytes) {
    const std::string path = dir.File(name);
    WriteFileBytes(path, bytes);
    return OpenRead(path);
}

/// Runs a writer codec into a new file; returns its result and leaves the bytes in *bytes.
template <class Write>
int WriteToFile(const std::string& path, Write&& write, Bytes* bytes = nullptr) {
    int ok = 0;
    {
        CvIO io;
        if (!io.Open(path.c_str(), CVIO_CREATE))
            return -1;
        ok = write(io);
    }
    if (bytes)
        *bytes = ReadFileBytes(path);
    return ok;
}

/// A binary netpbm reference of the image's colours ("P6"), or with alpha ("P7" RGB_ALPHA).
inline void WriteReferencePNM(const std::string& path, const CvImage& image, bool alpha) {
    std::string text;
    const int w = image.GetWidth(), h = image.GetHeight();
    if (alpha)
        text = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    else
        text = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes bytes(text.begin(), text.end());
    for (uint32_t p : PixelsOf(image)) {
        bytes.push_back(static_cast<uint8_t>(p >> 16));
        bytes.push_back(static_cast<uint8_t>(p >> 8));
        bytes.push_back(static_cast<uint8_t>(p));
        if (alpha)
            bytes.push_back(static_cast<uint8_t>(p >> 24));
    }
    WriteFileBytes(path, bytes);
}

// ---------------------------------------------------------------------------------------------
// Outside tools.


/// An ImageMagick program, taken from the folder that holds ImageMagick's identify so that
/// another program of the same name earlier on PATH is not picked up.
inline std::string ImageMagickTool(const std::string& name) {
    const std::string identify = FindTool("identify");
    if (identify.empty())
        return {};
    const std::string tool = identify.substr(0, identify.rfind('/') + 1) + name;
    return access(tool.c_str(), X_OK) == 0 ? tool : std::string();
}

struct ToolResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

/// Runs the program with the arguments (no shell), standard input from inputFile when given.
inline ToolResult RunTool(const std::string& program, const std::vector<std::string>& args,
                          const std::string& inputFile = {}) {
    ToolResult result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    if (!inputFile.empty())
        posix_spawn_file_actions_addopen(&actions, 0, inputFile.c_str(), O_RDONLY, 0);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<size_t>(got));
    close(pipeFds[0]);
    if (spawned != 0)
        return result;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

/// Runs a shell script whose $0, $1, ... are the arguments, for programs that write their file to
/// standard output.
inline ToolResult RunShell(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> all{"-c", script};
    all.insert(all.end(), args.begin(), args.end());
    return RunTool("/bin/sh", all);
}

/// Skips the test when the program is not installed; else its path.
#define REQUIRE_TOOL(var, path_expression, name)                          \
    const std::string var = (path_expression);                            \
    if (var.empty())                                                      \
        GTEST_SKIP() << name << " is not installed";

/// ImageMagick's pixel difference count of two files ("compare -metric AE"); -1 when it failed.
inline long ImageMagickDifference(const std::string& compare, const std::string& a, const std::string& b) {
    const ToolResult r = RunTool(compare, {"-metric", "AE", a, b, "null:"});
    if (r.exitCode != 0 && r.exitCode != 1)
        return -1;
    char* end = nullptr;
    const long n = std::strtol(r.output.c_str(), &end, 10);
    return end == r.output.c_str() ? -1 : n;
}

/// Reads image files with OpenImageIO's oiiotool in one run (it takes a second to start) and
/// gives each one's pixels as ARGB32 words, row 0 first: the colours as stored, and the alpha
/// channel as stored where alpha is set, else alpha 0. Each channel goes out on its own into a
/// binary pixmap, so that oiiotool's handling of premultiplied alpha changes nothing.
struct OiioRead {
    std::string file;
    int width = 0, height = 0;
    bool alpha = false;
};
inline ::testing::AssertionResult OiioPixels(const std::string& oiiotool, const std::string& scratch,
                                             const std::vector<OiioRead>& reads,
                                             std::vector<std::vector<uint32_t>>* pixels) {
    std::vector<std::string> args;
    auto outName = [&](size_t i, bool alpha) { return scratch + "/oiio-" + std::to_string(i) + (alpha ? "-a" : "") + ".ppm"; };
    for (size_t i = 0; i < reads.size(); ++i)
        for (bool alpha : {false, true})
            if (!alpha || reads[i].alpha)
                args.insert(args.end(), {reads[i].file, "--ch", alpha ? "A,A,A" : "R,G,B", "-o", outName(i, alpha)});
    const ToolResult r = RunTool(oiiotool, args);
    if (r.exitCode != 0)
        return ::testing::AssertionFailure() << "oiiotool failed: " << r.output;
    pixels->clear();
    for (size_t i = 0; i < reads.size(); ++i) {
        const OiioRead& read = reads[i];
        std::vector<uint32_t> seen(static_cast<size_t>(read.width) * static_cast<size_t>(read.height));
        for (bool alpha : {false, true}) {
            if (alpha && !read.alpha)
                continue;
            const Bytes ppm = ReadFileBytes(outName(i, alpha));
            const std::string header =
                "P6\n" + std::to_string(read.width) + " " + std::to_string(read.height) + "\n255\n";
            if (ppm.size() != header.size() + seen.size() * 3 ||
                std::string(ppm.begin(), ppm.begin() + static_cast<long>(header.size())) != header)
                return ::testing::AssertionFailure() << read.file << ": oiiotool gave another size";
            for (size_t k = 0; k < seen.size(); ++k) {
                const uint8_t* p = &ppm[header.size() + 3 * k];
                seen[k] |= alpha ? uint32_t{p[0]} << 24 : (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
            }
        }
        pixels->push_back(std::move(seen));
    }
    return ::testing::AssertionSuccess();
}
