/*
 * Backs the render tables with zero-filled, 64-byte-aligned memory and splits index ranges over
 * threads. OxRayTableAlloc reports through *mapped which allocator it used, so OxRayTableFree can
 * release the block the same way. OxRayParallel runs consecutive ranges, with part 0 on the
 * caller.
 */
#include "ox_raytable.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Requests of 1 MiB (1048576 bytes) and more are mapped on their own; smaller ones come from the
// heap.
constexpr size_t kMapFrom = size_t{1} << 20;

}  // namespace

void* OxRayTableAlloc(size_t bytes, bool* mapped) {
    *mapped = false;
    if (bytes == 0)
        return nullptr;
    if (bytes >= kMapFrom) {
        void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return nullptr;
        (void)::madvise(memory, bytes, MADV_HUGEPAGE);  // a hint: without it the table still works
        *mapped = true;
        return memory;  // the system hands out zeroed pages
    }
    // aligned_alloc needs a size that is a multiple of the alignment, so 100 bytes becomes 128.
    const size_t rounded = (bytes + 63) / 64 * 64;
    void* memory = std::aligned_alloc(64, rounded);
    if (memory)
        std::memset(memory, 0, rounded);
    return memory;
}

void OxRayTableFree(void* memory, size_t bytes, bool mapped) {
    if (!memory)
        return;
    if (mapped)
        ::munmap(memory, bytes);
    else
        std::free(memory);
}

int OxRayParts(size_t count, size_t grain) {
    const size_t cores = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
    // For example, 100000 items with grain 16384 give 100000 / 16384 = 6 parts, or fewer on a
    // machine with fewer cores.
    return static_cast<int>(std::clamp<size_t>(count / std::max<size_t>(grain, 1), 1, cores));
}

void OxRayParallel(size_t count, int parts, const std::function<void(size_t, size_t, int)>& work) {
    parts = std::max(parts, 1);
    auto run = [&](int part) { work(OxRayPartBegin(count, parts, part), OxRayPartBegin(count, parts, part + 1), part); };
    std::vector<std::thread> threads;
    std::vector<int> leftOver;
    threads.reserve(static_cast<size_t>(parts));
    for (int part = 1; part < parts; ++part) {
        try {
            threads.emplace_back(run, part);
        } catch (const std::system_error&) {
            // A part whose thread fails to start is remembered and run after the joins, so every
            // range is still covered.
            leftOver.push_back(part);
        }
    }
    run(0);
    for (std::thread& t : threads)
        t.join();
    for (int part : leftOver)
        run(part);
}
