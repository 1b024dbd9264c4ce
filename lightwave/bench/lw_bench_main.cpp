// The benchmarks' grid, folder and entry.
#include "lw_bench.h"

#include "CvLWPaths.h"
#include "CvLWPlugin.h"
#include "lw_host.h"
#include "windows.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

// Set means non-empty and not starting with '0': "1" or "yes" give true, while "" or "0" give
// false, and so does "01".
bool BenchSmall() {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    return small && *small && *small != '0';
}

std::string BenchFolder() {
    // The static local runs its lambda once per process, so every caller gets the same pid-named
    // folder, readable only by its owner.
    static const std::string folder = [] {
        const std::string f = std::filesystem::temp_directory_path() / ("lw-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(f);
        std::filesystem::permissions(f, std::filesystem::perms::owner_all);
        return f;
    }();
    return folder;
}

// The host is reset before each grid, so a benchmark starts from an empty object.
void BenchGrid(int side, int surfaces, bool triangles) {
    lwhost::Reset();
    const std::string file = BenchFolder() + "/grid.lwo";
    std::ofstream(file) << "LWO2";
    lwhost::NewObject(file);
    std::vector<int> points;
    // A side x side grid needs (side + 1)^2 points, stored row by row, which is the order the at
    // lambda indexes.
    points.reserve(static_cast<size_t>(side + 1) * (side + 1));
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x)
            points.push_back(lwhost::AddPoint(x, y, 0.01 * ((x * y) % 7)));
    auto at = [&](int x, int y) { return points[static_cast<size_t>(y) * (side + 1) + x]; };
    for (int y = 0; y < side; ++y) {
        // Surfaces come in bands of rows: with side 300 and 20 surfaces, rows 0 to 14 use Surface0
        // and row 299 uses Surface19.
        const std::string surface = "Surface" + std::to_string(y * surfaces / side);
        for (int x = 0; x < side; ++x) {
            if (triangles) {
                lwhost::AddPolygon({at(x, y), at(x + 1, y), at(x + 1, y + 1)}, surface);
                lwhost::AddPolygon({at(x, y), at(x + 1, y + 1), at(x, y + 1)}, surface);
            } else {
                lwhost::AddPolygon({at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)}, surface);
            }
        }
    }
    for (int s = 0; s < surfaces; ++s) {
        const std::string name = "Surface" + std::to_string(s);
        lwhost::AddSurface(name, 0.1 * (s % 10), 0.5, 0.2);
        const uintptr_t layer = lwhost::AddTextureLayer(name, "BaseColor");
        const double size[3] = {static_cast<double>(side), static_cast<double>(side), 1};
        lwhost::SetLayerParam(layer, 1, size);
    }
    // The exchange folder of the run.
    HKEY key = nullptr;
    // The bridge's temp directory is pointed at this run's folder before activation. The value's
    // size counts the terminating zero.
    RegCreateKeyExA(HKEY_CURRENT_USER, kCvLWDirectoriesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    const std::string folder = BenchFolder();
    RegSetValueExA(key, "Temp Directory", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>(folder.size() + 1));
    RegCloseKey(key);
    CvLWActivate(3, reinterpret_cast<LWGlobalFunc>(lwhost::GlobalFunction()), lwhost::CommandLocal(), nullptr);
}

int main(int argc, char** argv) {
    // A child read returns at once, before the registry, benchmarks or cleanup below.
    if (const int child = LWFormatsChild(argc, argv); child >= 0)
        return child;
    // The stand-in registry of the run, not the user's.
    setenv("CORVANE_REGISTRY_FILE", (BenchFolder() + "/registry").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    LWFormatsSummary();
    lwhost::Reset();
    // The error_code overload keeps a failed removal from throwing at exit.
    std::error_code ec;
    std::filesystem::remove_all(BenchFolder(), ec);
    return 0;
}
