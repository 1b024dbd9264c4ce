// Encodes and decodes a 2048 x 2048 colour picture (256 x 256 when CORVANE_BENCH_SMALL is set) in
// every image format. Where another library does the same job on the same picture, each round runs
// ours and that peer one after the other on the same input, and the benchmark reports both times
// and "speed", the peer's time over ours (above 1: ours is faster), by wall-clock time and by the
// thread's processor time ("speed_cpu"). Peers run as a user who wants
// them fast would run them: libjpeg-turbo's TurboJPEG API for JPEG (same quality 75 and 4:2:0
// subsampling; its handles and its output buffer made once), a plain libtiff loop for TIFF
// (writing the same strips as ours and writing its default single strip; reading the same strips
// with TIFFReadEncodedStrip and widening them to 4-byte rows as ours does, with its file mapping
// and without it; goal for the uncompressed read: speed >= 1.0), stb_image and stb_image_write for BMP and Targa. Formats without a
// peer (PIX, raw, IFF, PNM) report our time alone. JPEG also decodes a picture of twice the side
// (the largest read without a pass over its coded data first) and of three times the side (read
// after that pass), and refuses a tiny arithmetic-coded file whose header claims 8000 x 8000
// pixels, which the peer decodes as the header says; cut tiny JPEG files of several shapes claiming
// pictures up to 7090 x 7090 are loaded in processes of their own, which report their peak memory.
// Built into the folder's benchmark program, whose main is in cv3_bench.cpp.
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
#include "bounded_run.h"
#include "../tests/jpeg_encode.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>
#ifdef CORVANE_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif
#ifdef CORVANE_HAVE_STB
#include <stb_image.h>
#include <stb_image_write.h>
#endif

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

int Side() {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    return small && *small && *small != '0' ? 256 : 2048;
}

// The files the benchmarks write, removed when the program ends.
struct BenchFiles {
    std::vector<std::string> paths;
    ~BenchFiles() {
        for (const std::string& p : paths)
            std::remove(p.c_str());
    }
};

std::string BenchFile(const std::string& name) {
    static BenchFiles files;
    std::string folder;
    if (!CvPrivateFolder(&folder))
        folder = "/tmp/";
    files.paths.push_back(folder + "image-bench-" + std::to_string(getpid()) + "-" + name);
    return files.paths.back();
}

// Smooth gradients with a little noise and flat patches: something for both the run-length and
// the transform coders. Fixed seed. Its pixels are packed red, green, blue bytes, the peers' input.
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

// One decoded image per benchmark: its pixels are allocated once, so the figures show the decoder
// and not the page faults of fresh memory. The checksum keeps the work alive.
struct Decoded {
    CvImage image;
    uint64_t checksum = 0;
    int Keep() {
        checksum += image.GetPixel(image.GetWidth() / 2, image.GetHeight() / 2);
        return 1;
    }
};

template <class Format>
std::function<int()> OurEncode(const std::string& path) {
    return [path] { return WriteWith<Format>(Picture(), path); };
}

template <class Format>
std::function<int()> OurDecode(const std::string& path, std::shared_ptr<Decoded> decoded) {
    return [path, decoded] { return ReadWith<Format>(&decoded->image, path) && decoded->Keep(); };
}

using Clock = std::chrono::steady_clock;

// Processor seconds of the calling thread (every codec here decodes on it).
double ThreadProcessorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs ours and the peer alternately (which goes first swaps every round, so neither always finds
// the caches warm), after prepare has written the input file both read.
void BM_Pair(benchmark::State& state, std::function<int()> prepare, std::function<int()> ours,
             std::function<int()> peer) {
    if (prepare && !prepare()) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    double oursSeconds = 0, peerSeconds = 0, oursProcessor = 0, peerProcessor = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool runOurs = (turn == 0) == oursFirst;
            const Clock::time_point start = Clock::now();
            const double processorStart = ThreadProcessorSeconds();
            if (!(runOurs ? ours() : peer())) {
                state.SkipWithError(runOurs ? "ours failed" : "the peer failed");
                return;
            }
            const std::chrono::duration<double> took = Clock::now() - start;
            (runOurs ? oursSeconds : peerSeconds) += took.count();
            (runOurs ? oursProcessor : peerProcessor) += ThreadProcessorSeconds() - processorStart;
        }
        oursFirst = !oursFirst;
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = 1e3 * oursSeconds / rounds;
    state.counters["peer_ms"] = 1e3 * peerSeconds / rounds;
    state.counters["speed"] = oursSeconds > 0 ? peerSeconds / oursSeconds : 0;  // peer time / ours
    // On a loaded machine the processor time of the thread is the steadier figure.
    state.counters["ours_cpu_ms"] = 1e3 * oursProcessor / rounds;
    state.counters["peer_cpu_ms"] = 1e3 * peerProcessor / rounds;
    state.counters["speed_cpu"] = oursProcessor > 0 ? peerProcessor / oursProcessor : 0;
}

// Our time alone, for formats no peer reads or writes.
void BM_Alone(benchmark::State& state, std::function<int()> prepare, std::function<int()> ours) {
    if (prepare && !prepare()) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    for (auto _ : state) {
        if (!ours()) {
            state.SkipWithError("ours failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PictureBytes()));
}

// ---------------------------------------------------------------------------------------------
// Peers.

// How a libtiff loop cuts the picture into strips.
enum class TiffStrips {
    kOurs,         // the rows of about 64 KB our writer puts in a strip
    kOneStrip,     // ROWSPERSTRIP left out: the whole picture in one strip, libtiff's default
    kSuggested,    // TIFFDefaultStripSize: about 8 KB
};

// A plain libtiff loop: 8-bit RGB, uncompressed or LZW.
int PeerTiffWrite(const std::string& path, int compression, TiffStrips strips) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return 0;
    const CvImage& image = Picture();
    const uint32_t width = static_cast<uint32_t>(image.GetWidth()), height = static_cast<uint32_t>(image.GetHeight());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (strips == TiffStrips::kOurs)
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::clamp<uint32_t>(65536 / (3 * width), 1, height));
    else if (strips == TiffStrips::kSuggested)
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    int ok = 1;
    for (uint32_t y = 0; ok && y < height; ++y)
        ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(image.GetData()) + size_t{y} * image.GetRowBytes(), y, 0) == 1;
    TIFFClose(tif);
    return ok;
}

// Reads an 8-bit RGB file strip by strip (TIFFReadEncodedStrip into one strip buffer) and widens
// each strip's pixels into 4-byte rows, as ours gives them (opaque words, blue in the low byte);
// mapped: through libtiff's file mapping (its default), else with plain reads.
int PeerTiffRead(const std::string& path, bool mapped, std::vector<uint32_t>* argb) {
    TIFF* tif = TIFFOpen(path.c_str(), mapped ? "r" : "rm");
    if (!tif)
        return 0;
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::min(rowsPerStrip, height);
    const size_t rowBytes = size_t{width} * 3;
    std::vector<uint8_t> strip(rowBytes * rowsPerStrip);
    argb->resize(size_t{width} * height);
    int ok = 1;
    for (uint32_t y = 0; ok && y < height; y += rowsPerStrip) {
        const uint32_t rows = std::min(rowsPerStrip, height - y);
        ok = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), strip.data(), static_cast<tmsize_t>(rows * rowBytes)) >= 0;
        const uint8_t* in = strip.data();
        uint32_t* out = argb->data() + size_t{y} * width;
        for (size_t i = 0, n = size_t{rows} * width; i < n; ++i, in += 3)
            out[i] = 0xFF000000u | uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
    }
    TIFFClose(tif);
    return ok;
}

#ifdef CORVANE_HAVE_TURBOJPEG
int WriteAll(const std::string& path, const unsigned char* bytes, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    const bool ok = std::fwrite(bytes, 1, size, f) == size;
    return std::fclose(f) == 0 && ok ? 1 : 0;
}

int ReadAll(const std::string& path, std::vector<unsigned char>* bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    std::fseek(f, 0, SEEK_END);
    bytes->resize(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    const bool ok = std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
    std::fclose(f);
    return ok ? 1 : 0;
}

// The TurboJPEG handles and the compressed-output buffer, made once for every round as a program
// that codes many pictures keeps them.
struct TurboJpeg {
    tjhandle compress = tjInitCompress();
    tjhandle decompress = tjInitDecompress();
    unsigned char* out = nullptr;
    unsigned long capacity = 0;
    std::vector<unsigned char> bytes;  // the file read back
    ~TurboJpeg() {
        tjFree(out);
        if (compress)
            tjDestroy(compress);
        if (decompress)
            tjDestroy(decompress);
    }
};

TurboJpeg& Turbo() {
    static TurboJpeg turbo;
    return turbo;
}

// tjCompress2 into memory and the bytes to the file, as our writer puts them in a file.
int PeerJpegWrite(const std::string& path) {
    const CvImage& image = Picture();
    TurboJpeg& tj = Turbo();
    if (!tj.out) {
        tj.capacity = tjBufSize(image.GetWidth(), image.GetHeight(), TJSAMP_420);
        tj.out = tjAlloc(static_cast<int>(tj.capacity));
    }
    unsigned long size = tj.capacity;
    int ok = tj.compress && tj.out &&
             tjCompress2(tj.compress, image.GetData(), image.GetWidth(), 0, image.GetHeight(), TJPF_RGB, &tj.out, &size,
                         TJSAMP_420, 75, TJFLAG_NOREALLOC) == 0;
    return ok && WriteAll(path, tj.out, size);
}

int PeerJpegRead(const std::string& path, std::vector<uint8_t>* rgb) {
    TurboJpeg& tj = Turbo();
    if (!tj.decompress || !ReadAll(path, &tj.bytes))
        return 0;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(tj.decompress, tj.bytes.data(), tj.bytes.size(), &width, &height, &subsampling,
                            &colourspace) != 0)
        return 0;
    rgb->resize(size_t(width) * size_t(height) * 3);
    return tjDecompress2(tj.decompress, tj.bytes.data(), tj.bytes.size(), rgb->data(), width, 0, height, TJPF_RGB, 0) == 0;
}
#endif

// The usual picture repeated times x times. At full size, twice the side (4096 x 4096, 48 MiB) is
// the largest picture the JPEG reader allocates at once; three times the side is allocated only
// after a pass over the coded data found every row there.
int WriteLargeJpeg(const std::string& path, int times) {
    const CvImage& picture = Picture();
    const int side = picture.GetWidth();
    CvImage large;
    if (!large.Allocate(times * side, times * side, CVECOL_RGB24))
        return 0;
    const size_t row = static_cast<size_t>(side) * 3;
    for (int y = 0; y < times * side; ++y)
        for (int part = 0; part < times; ++part)
            std::memcpy(large.GetData() + static_cast<size_t>(y) * large.GetRowBytes() + part * row,
                        picture.GetData() + static_cast<size_t>(y % side) * picture.GetRowBytes(), row);
    return WriteWith<CvImageFormatJPEG>(large, path);
}

// A JPEG bomb below the pixel ceiling: a 16 x 16 arithmetic-coded picture whose frame header claims
// 8000 x 8000. Ours refuses it; a decoder that believes the header makes a blank picture of 192 MB.
int WriteArithmeticBomb(const std::string& path) {
    const CvImage& picture = Picture();
    std::vector<uint8_t> bytes = codectest::EncodeJpeg(
        {16, 16, 3, /*arithmetic=*/true, /*progressive=*/false},
        [&picture](int x, int y, int c) { return picture.GetData()[static_cast<size_t>(y) * picture.GetRowBytes() + 3 * x + c]; });
    if (!codectest::SetJpegFrameSize(bytes, 8000, 8000))
        return 0;
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return f && std::fclose(f) == 0 && written ? 1 : 0;
}

#ifdef CORVANE_HAVE_STB
// stb_image_write takes packed RGB bytes, as the picture holds them.
int PeerStbWrite(const std::string& path, bool tga, bool runLength) {
    const CvImage& image = Picture();
    stbi_write_tga_with_rle = runLength ? 1 : 0;
    return tga ? stbi_write_tga(path.c_str(), image.GetWidth(), image.GetHeight(), 3, image.GetData())
               : stbi_write_bmp(path.c_str(), image.GetWidth(), image.GetHeight(), 3, image.GetData());
}

int PeerStbRead(const std::string& path, uint64_t* checksum) {
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load(path.c_str(), &width, &height, &channels, 0);
    if (!pixels)
        return 0;
    *checksum += pixels[(size_t(height / 2) * width + width / 2) * channels];
    stbi_image_free(pixels);
    return 1;
}
#endif

// PNM has no writer: the text pixmap (P3) and a binary bitmap (P4) of the picture are made here.
int WritePnm(const std::string& path, bool bitmap) {
    const CvImage& image = Picture();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    const int width = image.GetWidth(), height = image.GetHeight();
    std::fprintf(f, "%s\n%d %d\n%s", bitmap ? "P4" : "P3", width, height, bitmap ? "" : "255\n");
    const uint8_t* p = image.GetData();
    if (bitmap) {
        std::vector<uint8_t> row(static_cast<size_t>((width + 7) / 8));
        for (int y = 0; y < height; ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (int x = 0; x < width; ++x, p += 3)
                if (p[0] + p[1] + p[2] < 384)
                    row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
            std::fwrite(row.data(), 1, row.size(), f);
        }
    } else {
        for (int i = 0; i < width * height; ++i, p += 3)
            std::fprintf(f, "%d %d %d\n", p[0], p[1], p[2]);
    }
    return std::fclose(f) == 0 ? 1 : 0;
}

// Tiny JPEG files of several shapes whose headers claim a picture of side x side, cut in their
// first scan and closed: each is loaded in a process of its own, and the benchmark reports the
// most memory that process came to hold beyond its start (peak_MiB), beside a 1 x 1 file's. Loads
// that go on without the pass over the coded data hold at most 48 MiB of picture and coefficients.
void BM_JpegCutTinyFilePeak(benchmark::State& state, codectest::JpegShape shape, int side) {
    const std::string path = BenchFile("cut-" + std::to_string(side) + ".jpg");
    std::vector<uint8_t> bytes = codectest::EncodeJpeg(shape, [](int x, int y, int c) {
        return static_cast<uint8_t>((x * 37 + y * 11 + c * 5) % 251);
    });
    if (!codectest::SetJpegFrameSize(bytes, side, side)) {
        state.SkipWithError("no frame header");
        return;
    }
    if (side > 1) {
        // Cut a few bytes into the first scan's coded data and closed with an end marker.
        bytes.resize(codectest::JpegScanData(bytes, 0).first + 6);
        bytes.insert(bytes.end(), {0xFF, 0xD9});
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (!f || std::fclose(f) != 0 || !written) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    BoundedRun run;
    int loaded = 0;
    for (auto _ : state) {
        run = RunBounded(
            [&path] {
                CvImage image;
                (void)ReadWith<CvImageFormatJPEG>(&image, path);
            },
            /*cpuSeconds=*/60, uint64_t{1} << 32);
        loaded += run.finished ? 1 : 0;
    }
    if (!loaded) {
        state.SkipWithError(("the load did not finish: " + run.why).c_str());
        return;
    }
    state.counters["peak_MiB"] = static_cast<double>(run.peakHeap) / (1 << 20);
}

// ---------------------------------------------------------------------------------------------
// Registration.

void Pair(const std::string& name, std::function<int()> prepare, std::function<int()> ours, std::function<int()> peer) {
    auto* b = benchmark::RegisterBenchmark(("BM_Image/" + name).c_str(), BM_Pair, prepare, ours, peer);
    b->Unit(benchmark::kMillisecond);
    if (Side() > 1000)
        b->MinTime(2.0);  // enough rounds that the two sides' noise evens out
}

void Alone(const std::string& name, std::function<int()> prepare, std::function<int()> ours) {
    benchmark::RegisterBenchmark(("BM_Image/" + name).c_str(), BM_Alone, prepare, ours)->Unit(benchmark::kMillisecond);
}

template <class Format>
void AloneBothWays(const char* name, const char* extension) {
    const std::string encoded = BenchFile(std::string("alone-encode.") + extension);
    const std::string decoded = BenchFile(std::string("alone-decode.") + extension);
    Alone(std::string(name) + " encode", nullptr, OurEncode<Format>(encoded));
    Alone(std::string(name) + " decode", OurEncode<Format>(decoded), OurDecode<Format>(decoded, std::make_shared<Decoded>()));
}

const bool kRegistered = [] {
    // TIFF: ours writes uncompressed only; the LZW file comes from the libtiff loop.
    {
        const std::string ours = BenchFile("ours.tif"), theirs = BenchFile("theirs.tif"), lzw = BenchFile("lzw.tif");
        auto argb = std::make_shared<std::vector<uint32_t>>();
        Pair("TIFF encode vs libtiff same strips", nullptr, OurEncode<CvImageFormatTIFF>(ours),
             [theirs] { return PeerTiffWrite(theirs, COMPRESSION_NONE, TiffStrips::kOurs); });
        Pair("TIFF encode vs libtiff one strip", nullptr, OurEncode<CvImageFormatTIFF>(ours),
             [theirs] { return PeerTiffWrite(theirs, COMPRESSION_NONE, TiffStrips::kOneStrip); });
        for (const bool mapped : {true, false}) {
            const std::string peer = mapped ? " vs libtiff mapped" : " vs libtiff reads";
            Pair("TIFF decode" + peer, OurEncode<CvImageFormatTIFF>(ours),
                 OurDecode<CvImageFormatTIFF>(ours, std::make_shared<Decoded>()),
                 [ours, mapped, argb] { return PeerTiffRead(ours, mapped, argb.get()); });
            Pair("TIFF decode LZW" + peer, [lzw] { return PeerTiffWrite(lzw, COMPRESSION_LZW, TiffStrips::kSuggested); },
                 OurDecode<CvImageFormatTIFF>(lzw, std::make_shared<Decoded>()),
                 [lzw, mapped, argb] { return PeerTiffRead(lzw, mapped, argb.get()); });
        }
    }
#ifdef CORVANE_HAVE_TURBOJPEG
    {
        const std::string ours = BenchFile("ours.jpg"), theirs = BenchFile("theirs.jpg");
        auto rgb = std::make_shared<std::vector<uint8_t>>();
        Pair("JPEG encode", nullptr, OurEncode<CvImageFormatJPEG>(ours), [theirs] { return PeerJpegWrite(theirs); });
        Pair("JPEG decode", OurEncode<CvImageFormatJPEG>(ours),
             OurDecode<CvImageFormatJPEG>(ours, std::make_shared<Decoded>()), [ours, rgb] { return PeerJpegRead(ours, rgb.get()); });
        const std::string bomb = BenchFile("bomb.jpg");
        for (int times : {2, 3}) {
            const std::string large = BenchFile("large" + std::to_string(times) + ".jpg");
            Pair(times == 2 ? "JPEG decode twice the side" : "JPEG decode three times the side (checked first)",
                 [large, times] { return WriteLargeJpeg(large, times); },
                 OurDecode<CvImageFormatJPEG>(large, std::make_shared<Decoded>()),
                 [large, rgb] { return PeerJpegRead(large, rgb.get()); });
        }
        // Ours succeeds by refusing the file.
        Pair("JPEG refuse 16 x 16 claiming 8000 x 8000 vs decoding it", [bomb] { return WriteArithmeticBomb(bomb); },
             [bomb] {
                 CvImage image;
                 return ReadWith<CvImageFormatJPEG>(&image, bomb) == 0 ? 1 : 0;
             },
             [bomb, rgb] {
                 // The peer decodes the whole blank picture and then reports the data's warnings
                 // as a failure: its time is what the file cost it.
                 (void)PeerJpegRead(bomb, rgb.get());
                 return 1;
             });
    }
#else
    AloneBothWays<CvImageFormatJPEG>("JPEG", "jpg");
#endif
#ifdef CORVANE_HAVE_STB
    {
        auto checksum = std::make_shared<uint64_t>(0);
        const std::string bmp = BenchFile("ours.bmp"), theirsBmp = BenchFile("theirs.bmp");
        const std::string tga = BenchFile("ours.tga"), theirsTga = BenchFile("theirs.tga"), rawTga = BenchFile("raw.tga");
        Pair("BMP encode", nullptr, OurEncode<CvImageFormatBMP>(bmp), [theirsBmp] { return PeerStbWrite(theirsBmp, false, false); });
        Pair("BMP decode", OurEncode<CvImageFormatBMP>(bmp), OurDecode<CvImageFormatBMP>(bmp, std::make_shared<Decoded>()),
             [bmp, checksum] { return PeerStbRead(bmp, checksum.get()); });
        Pair("Targa RLE encode", nullptr, OurEncode<CvImageFormatTGA>(tga), [theirsTga] { return PeerStbWrite(theirsTga, true, true); });
        Pair("Targa RLE decode", OurEncode<CvImageFormatTGA>(tga), OurDecode<CvImageFormatTGA>(tga, std::make_shared<Decoded>()),
             [tga, checksum] { return PeerStbRead(tga, checksum.get()); });
        // Our writer makes run-length files only: the uncompressed one comes from stb_image_write.
        Pair("Targa raw decode", [rawTga] { return PeerStbWrite(rawTga, true, false); },
             OurDecode<CvImageFormatTGA>(rawTga, std::make_shared<Decoded>()), [rawTga, checksum] { return PeerStbRead(rawTga, checksum.get()); });
    }
#else
    AloneBothWays<CvImageFormatBMP>("BMP", "bmp");
    AloneBothWays<CvImageFormatTGA>("Targa", "tga");
#endif
    {
        benchmark::RegisterBenchmark("BM_JpegCutTinyFilePeak/1 x 1 file", BM_JpegCutTinyFilePeak,
                                     codectest::JpegShape{1, 1, 1, false, false, false}, 1)
            ->Iterations(1);
        const std::vector<int> sides = Side() > 1000 ? std::vector<int>{2364, 4000, 7090} : std::vector<int>{300};
        for (const auto& k : codectest::EveryJpegLayout())
            for (int side : sides)
                benchmark::RegisterBenchmark(("BM_JpegCutTinyFilePeak/" + std::string(k.name) + " claiming " +
                                              std::to_string(side))
                                                 .c_str(),
                                             BM_JpegCutTinyFilePeak, k.shape, side)
                    ->Iterations(1);
    }
    AloneBothWays<CvImageFormatPIX>("PIX", "pix");
    AloneBothWays<CvImageFormatRaw>("RAW", "raw");
    AloneBothWays<CvImageFormatIFF>("IFF", "iff");
    for (bool bitmap : {false, true}) {
        const std::string file = BenchFile(bitmap ? "bitmap.pbm" : "text.ppm");
        Alone(bitmap ? "PNM decode P4" : "PNM decode P3", [file, bitmap] { return WritePnm(file, bitmap); },
              OurDecode<CvImageFormatPNM>(file, std::make_shared<Decoded>()));
    }
    return true;
}();

}  // namespace
