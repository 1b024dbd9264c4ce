// Growth of the engine's containers: each is filled at four sizes (x1, x2, x4, x8) and the time per
// item printed beside the ratio of the largest size's to the smallest's (goal: within 1.5, so
// that filling grows in proportion to the items). Times are processor time of this process (the
// machine is shared), the best of a few runs. Freed memory is kept by the C library for the next
// run (no trimming, large blocks from the heap), so that the runs after the first measure the
// containers rather than the system's page faults, which on a busy virtual machine cost more, and
// vary more, than the work itself. The file stream's 40-byte writes are timed beside
// the C library's buffered stream writing the same bytes in the same run.
// CORVANE_BENCH_SMALL=1 runs small sizes once. An argument runs only the rows whose name holds it.
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_grid.h"
#include "ox_keylist.h"
#include "ox_list.h"
#include "ox_material.h"
#include "ox_mempool.h"
#include "ox_mesh.h"
#include "ox_nameindex.h"
#include "ox_scene.h"
#include "ox_stream.h"
#include "ox_string.h"

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

int Runs() { return Small() ? 1 : 7; }

// The checksums of the work, so that the optimiser keeps it.
volatile long long g_sink = 0;
const char* g_only = nullptr;  // the rows to run: those whose name holds it, or all

// One row at the sizes given: timed(n) does the work of size n and answers the processor seconds
// of the part that counts; the best of a few rounds, each round running every size once (so that
// a change in the machine's load touches all sizes alike), divided by the number of items (unit
// names them).
void TimedRow(const char* name, const char* unit, const std::vector<long long>& sizes,
              const std::function<double(long long)>& timed, long long (*items)(long long) = nullptr) {
    if (g_only && !std::strstr(name, g_only))
        return;
    std::vector<double> best(sizes.size(), 0.0);
    for (int round = 0; round < Runs(); ++round)
        for (size_t i = 0; i < sizes.size(); ++i) {
            const double t = timed(sizes[i]) / static_cast<double>(items ? items(sizes[i]) : sizes[i]);
            best[i] = round == 0 ? t : std::min(best[i], t);
        }
    std::printf("%-44s", name);
    for (size_t i = 0; i < sizes.size(); ++i)
        std::printf("  %9lld: %8.1f ns", sizes[i], best[i] * 1e9);
    std::printf("  per %s, x8/x1 %.2f\n", unit, best.back() / best.front());
}

// The same where all of fill(n) counts; fill answers a checksum.
void Row(const char* name, const char* unit, const std::vector<long long>& sizes,
         const std::function<long long(long long)>& fill, long long (*items)(long long) = nullptr) {
    TimedRow(name, unit, sizes, [&](long long n) {
        const double start = CpuSeconds();
        g_sink = g_sink + fill(n);
        return CpuSeconds() - start;
    }, items);
}

std::vector<long long> Sizes(long long base) {
    if (Small())
        base = std::max<long long>(base / 64, 16);
    return {base, 2 * base, 4 * base, 8 * base};
}

long long FillList(long long n) {
    ox_PTRLIST list(10, 10);  // the plug-ins' list object's capacity and step
    for (long long i = 0; i < n; ++i)
        list.Add(reinterpret_cast<void*>(static_cast<intptr_t>(i + 1)));
    return list.Count();
}

long long FillKeys(long long n) {
    ox_KEYLIST keys(kOxKeyPosition, nullptr, nullptr);
    for (long long i = 0; i < n; ++i)
        keys.CreateKeyAt(static_cast<float>(i) / 30.0f);
    return keys.Count();
}

long long FillMemory(long long megabytes) {
    std::vector<unsigned char> piece(1 << 20, 0x5A);
    ox_MEMORY_STREAM memory;
    for (long long i = 0; i < megabytes; ++i)
        memory.Write(piece.data(), piece.size());
    return memory.GetSize();
}

// The points of a flat side x side grid (y = 0, whole-number spacing) as an object export adds
// them: the four corners of every cell, most of them met before.
long long FillPoints(long long side) {
    ox_MEMPOOL pool(0, ox_MEMPOOL::kEngineBlockSize);
    ox_TRIPLEINDEX points(&pool);
    int id = 0;
    for (long long z = 0; z < side; ++z)
        for (long long x = 0; x < side; ++x)
            for (int corner = 0; corner < 4; ++corner) {
                const float p[3] = {static_cast<float>(x + (corner & 1)), 0.0f, static_cast<float>(z + (corner >> 1))};
                points.FindOrAdd(p, &id);
            }
    return points.Count();
}

long long CornersOfGrid(long long side) { return 4 * side * side; }

// The same grid's texture coordinates in [0, 1], as a UV-heavy object gives them.
long long FillPairs(long long side) {
    ox_MEMPOOL pool(0, ox_MEMPOOL::kEngineBlockSize);
    ox_PAIRINDEX pairs(&pool);
    int id = 0;
    const float step = 1.0f / static_cast<float>(side);
    for (long long v = 0; v < side; ++v)
        for (long long u = 0; u < side; ++u)
            for (int corner = 0; corner < 4; ++corner) {
                const float p[2] = {static_cast<float>(u + (corner & 1)) * step, static_cast<float>(v + (corner >> 1)) * step};
                pairs.FindOrAdd(p, &id);
            }
    return pairs.Count();
}

std::u16string MaterialName(const char* format, long long i) {
    char name[32];
    std::snprintf(name, sizeof name, format, i);
    return std::u16string(name, name + std::strlen(name));
}

// n materials, each looked up by its name before it is made, as an importer does (timed whole,
// the making of the materials included).
long long LookUpThenMake(long long n) {
    ox_SCENE* scene = ox_SCENE::Create();
    for (long long i = 0; i < n; ++i) {
        const std::u16string name = MaterialName("Material_%lld", i);
        if (!OxFindNamed(scene->Materials(), name.c_str()))
            scene->CreateMaterial()->SetNameW(name.c_str());
    }
    const long long count = scene->Materials()->Count();
    scene->Release();
    return count;
}

// n materials named by n meshes: the look-ups alone are timed.
double NamedByMeshes(long long n) {
    ox_SCENE* scene = ox_SCENE::Create();
    std::vector<std::u16string> names;
    for (long long i = 0; i < n; ++i) {
        names.push_back(MaterialName("Material_%lld", i));
        scene->CreateMaterial()->SetNameW(names.back().c_str());
        names.back()[0] = u'm';  // looked up in another case
    }
    long long found = 0;
    const double start = CpuSeconds();
    for (const std::u16string& name : names)
        found += OxFindNamed(scene->Materials(), name.c_str()) != nullptr;
    const double seconds = CpuSeconds() - start;
    g_sink = g_sink + found;
    scene->Release();
    return seconds;
}

// Comment lines of a dotXSI file collected in a node's description, 60 bytes each.
long long AppendLines(long long lines) {
    ox_STRING text;
    const std::string line(59, 'c');
    for (long long i = 0; i < lines; ++i) {
        text.AppendAnsi(line.c_str());
        text.AppendAnsi("\n");
    }
    return text.Length();
}

std::string BenchFile(const char* what) {
    return OxPrivateTempFolder() + "containers_bench_" + what + "_" + std::to_string(getpid());
}

constexpr char kRecord[40] = "forty bytes of a record, as writers do.";

// n writes of 40 bytes through the engine's file stream, and through the C library's.
long long WriteFile(long long n) {
    const std::string path = BenchFile("ours");
    const std::u16string wide(path.begin(), path.end());
    long long size = 0;
    {
        ox_FILE_STREAM file(wide.c_str(), kOxOpenCreate);
        for (long long i = 0; i < n; ++i)
            file.Write(kRecord, sizeof kRecord);
        size = file.GetSize();
    }
    unlink(path.c_str());
    return size;
}

long long WriteStdio(long long n) {
    const std::string path = BenchFile("stdio");
    long long size = 0;
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        for (long long i = 0; i < n; ++i)
            std::fwrite(kRecord, sizeof kRecord, 1, file);
        size = std::ftell(file);
        std::fclose(file);
    }
    unlink(path.c_str());
    return size;
}

}  // namespace

int main(int argc, char** argv) {
    g_only = argc > 1 ? argv[1] : nullptr;
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_MAX, 0);  // large blocks from the heap too, kept for the next run
    std::printf("Time per item at x1, x2, x4, x8 (processor time, best of %d rounds)\n", Runs());
    Row("ox_PTRLIST::Add (capacity 10, step 10)", "item", Sizes(25000), FillList);
    Row("ox_KEYLIST::CreateKeyAt (one track)", "key", Sizes(25000), FillKeys);
    Row("memory stream, 1 MB writes", "MB", Small() ? std::vector<long long>{1, 2, 4, 8} : Sizes(8), FillMemory);
    Row("ox_TRIPLEINDEX, flat grid points", "point added",
        Small() ? std::vector<long long>{8, 16, 23, 32} : std::vector<long long>{64, 128, 181, 256}, FillPoints,
        CornersOfGrid);
    Row("ox_PAIRINDEX, grid texture coordinates", "pair added",
        Small() ? std::vector<long long>{8, 11, 16, 23} : std::vector<long long>{256, 362, 512, 724}, FillPairs,
        CornersOfGrid);
    TimedRow("material look-up by name (n named by n meshes)", "look-up", Sizes(1250), NamedByMeshes);
    Row("material look-up, then made when missing", "material", Sizes(1250), LookUpThenMake);
    Row("ox_STRING::AppendAnsi, 60-byte lines", "line", Sizes(12000), AppendLines);
    Row("file stream, 40-byte writes", "write", Sizes(250000), WriteFile);
    Row("C library stream, 40-byte writes (peer)", "write", Sizes(250000), WriteStdio);
    // The ratio of the two at the largest size.
    if (g_only && !std::strstr("file stream", g_only))
        return 0;
    const long long n = Sizes(250000).back();
    double ours = 0, peer = 0;
    for (int round = 0; round < Runs(); ++round)
        for (auto [write, best] : {std::pair{&WriteFile, &ours}, std::pair{&WriteStdio, &peer}}) {
            const double start = CpuSeconds();
            g_sink = g_sink + write(n);
            const double t = CpuSeconds() - start;
            *best = round == 0 ? t : std::min(*best, t);
        }
    std::printf("file stream / C library stream, %lld writes of 40 bytes: %.2f (time ratio, ours / peer)\n", n,
                ours / peer);
    return 0;
}
