#include "CvMesh_storage_internal.h"

#include "CvCommon.h"
#include "CvMesh_internal.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <type_traits>
#include <vector>

// A mesh takes its first faces from the shared areas (FaceArea); past them its own blocks grow from
// 2 MiB to 16 MiB.
static constexpr size_t kLargestFaceBlock = size_t{1} << 24;
// Blocks of at least this size are asked for in large pages.
static constexpr size_t kLargePage = size_t{2} << 20;
// Blocks of at least this size are mapped from the system on their own and unmapped when freed, so
// that a freed mesh hands its memory back at once: from the allocator's heap it would stay with the
// process, which grows with every scene a long-running program loads.
static constexpr size_t kMappedBlock = size_t{1} << 20;
static constexpr size_t kSmallPage = 4096;
// A block from malloc starts with this header; a mapped block keeps it at the end of a page of its
// own just below the storage, so that the storage starts on a large page.
struct BlockHeader {
    size_t mapped;          // bytes of the whole mapping, header page included; 0 from malloc
    size_t pad;             // keeps the storage after a malloc header on 16 bytes
};
static_assert(sizeof(BlockHeader) % alignof(std::max_align_t) == 0);

static BlockHeader* HeaderOf(void* block) {
    return static_cast<BlockHeader*>(block) - 1;
}

// A mapped block's header page holds nothing but the header at its end: the room below it, from
// the page's start, is free for what the block's owner keeps beside the block.
static constexpr size_t kSpareRoom = kSmallPage - sizeof(BlockHeader);
static void* SpareRoomOf(void* mappedBlock) {
    return static_cast<unsigned char*>(mappedBlock) - kSmallPage;
}

static void ReleaseBlock(void* block) {
    if (!block)
        return;
    BlockHeader* header = HeaderOf(block);
    if (header->mapped) {
        unsigned char* page = static_cast<unsigned char*>(block) - kSmallPage;
        (void)munmap(page, header->mapped);
    } else {
        std::free(header);
    }
}

void CvMesh::FreeBlock::operator()(void* block) const {
    ReleaseBlock(block);
}

// A mapping of at least bytes, started on a large page when align says so and asked for in large
// pages when largePages says so, with its header page below it; null when the system refuses.
static void* MapBlock(size_t bytes, size_t align, bool largePages) {
    const size_t size = (bytes + align - 1) & ~(align - 1);
    // Room to slide the storage onto the alignment, trimmed off again below.
    const size_t asked = size + kSmallPage + (align > kSmallPage ? align : 0);
    void* mapping = mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(mapping);
    const uintptr_t start = (base + kSmallPage + align - 1) & ~(uintptr_t{align} - 1);
    const uintptr_t first = start - kSmallPage;
    if (first > base)
        (void)munmap(mapping, first - base);
    if (base + asked > start + size)
        (void)munmap(reinterpret_cast<void*>(start + size), base + asked - (start + size));
    void* block = reinterpret_cast<void*>(start);
    // Only a hint: the block serves without. The header page is asked too, so that the mapping stays
    // one piece the system can move whole (GrowBlock).
    if (largePages)
        (void)madvise(reinterpret_cast<void*>(first), size + kSmallPage, MADV_HUGEPAGE);
    HeaderOf(block)->mapped = size + kSmallPage;
    return block;
}

// A block of a mesh's own faces. A large page is faulted in whole by the first face written to it,
// so a mesh one face past the start of a large page would hold 2 MiB for that face. A block's
// pages are small, touched only as far as the mesh fills them, and each 2 MiB of it is asked for
// in a large page once the mesh has filled it (NewFace), which the system makes later when it
// finds the time. The small pages are marked as such, so that a system that makes large pages
// wherever it can does not make them there either. Only past its first kSmallPageBlocks blocks
// (30 MiB of faces and what it took from the areas) are a mesh's blocks in large pages from their
// start: a large page it then starts with one face is at most a fifteenth of it, and the largest
// meshes do not fault every page of theirs one by one.
static constexpr size_t kSmallPageBlocks = 4;  // of 2, 4, 8 and 16 MiB
// The largest block a reservation sizes (what 4 million quads take); past it blocks grow as they fill.
static constexpr size_t kMostReservedBlock = size_t{704} << 20;

// A block of bytes, the whole of it in large pages when largeFromStart says so, else in small
// ones (NewFace asks for large pages 2 MiB at a time).
static void* MapFaceBlock(size_t bytes, bool largeFromStart) {
    if (largeFromStart)
        return CvMeshNewBlock(bytes);
    unsigned char* block = static_cast<unsigned char*>(MapBlock(bytes, kLargePage, /*largePages=*/false));
    if (!block)
        CvFatalError("Futility\n");
    (void)madvise(block - kSmallPage, kSmallPage + bytes, MADV_NOHUGEPAGE);
    return block;
}

// Large blocks are asked for in 2 MiB pages where the system offers them: millions of look-ups all
// over the edge table otherwise miss the address cache nearly every time, and the kernel hands over
// the memory of a large mesh 4 KiB at a time. Mapped pages are touched only as they are written, so
// a block sized for the most a mesh may need costs only what the mesh uses.
void* CvMeshNewBlock(size_t bytes) {
    void* block = nullptr;
    if (bytes >= kMappedBlock) {
        block = MapBlock(bytes, bytes >= kLargePage ? kLargePage : kSmallPage, bytes >= kLargePage);
    } else if (void* raw = std::malloc(sizeof(BlockHeader) + bytes)) {
        static_cast<BlockHeader*>(raw)->mapped = 0;
        block = static_cast<BlockHeader*>(raw) + 1;
    }
    if (!block)
        CvFatalError("Futility\n");
    return block;
}

// The block grown to bytes, its first kept bytes kept; the old block is given up. A mapped block
// moves its pages to a larger mapping (the system may move it), so nothing is copied and no page
// is touched again; a small one is copied into a new block, which a mapped one takes in large pages
// only when largePages says so (a mapping moved keeps what its pages were asked for in).
static void* GrowBlock(void* block, size_t kept, size_t bytes, bool largePages) {
    if (block && HeaderOf(block)->mapped && bytes >= kMappedBlock) {
        const size_t size = (bytes + kSmallPage - 1) & ~(kSmallPage - 1);
        unsigned char* page = static_cast<unsigned char*>(block) - kSmallPage;
        void* moved = mremap(page, HeaderOf(block)->mapped, size + kSmallPage, MREMAP_MAYMOVE);
        if (moved != MAP_FAILED) {
            void* grown = static_cast<unsigned char*>(moved) + kSmallPage;
            HeaderOf(grown)->mapped = size + kSmallPage;
            return grown;
        }
    }
    void* grown = nullptr;
    if (bytes >= kMappedBlock && !largePages) {
        grown = MapBlock(bytes, kSmallPage, /*largePages=*/false);
        if (!grown)
            CvFatalError("Futility\n");
        (void)madvise(static_cast<unsigned char*>(grown) - kSmallPage, HeaderOf(grown)->mapped, MADV_NOHUGEPAGE);
    } else {
        grown = CvMeshNewBlock(bytes);
    }
    if (block) {
        std::memcpy(grown, block, kept);
        ReleaseBlock(block);
    }
    return grown;
}

// For the tests (CvMeshListGrowthsForTesting).
static std::atomic<uint64_t> gListMoves{0};
static std::atomic<uint64_t> gListEntriesMoved{0};

static void CountListMove(size_t entries) {
    gListMoves.fetch_add(1, std::memory_order_relaxed);
    gListEntriesMoved.fetch_add(entries, std::memory_order_relaxed);
}

CvMeshListGrowths CvMeshListGrowthsForTesting() {
    return {gListMoves.load(std::memory_order_relaxed), gListEntriesMoved.load(std::memory_order_relaxed)};
}

// A list is sized for the faces a reservation names, which may be a hundred times those that come:
// it takes small pages until its entries fill 2 MiB of it, as a mesh's first blocks of faces do.
// Asked for in large pages from its start, its first entry would fault in 2 MiB, kept for good by a
// mesh of a few thousand faces. Past that, a large page it starts holds no more than it has filled.
static constexpr size_t kLargeListEntries = kLargePage / sizeof(void*);

// Asks for the list's mapped block in large pages, or in small ones while its entries fill less
// than 2 MiB of it (a system that makes large pages wherever it can would make them there too).
static void AdviseListPages(void* block, bool large) {
    if (!block || !HeaderOf(block)->mapped)
        return;
    (void)madvise(static_cast<unsigned char*>(block) - kSmallPage, HeaderOf(block)->mapped,
                  large ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
}

void CvMesh::FaceList::reserve(size_t n) {
    if (n <= capacity_)
        return;
    if (data_)
        CountListMove(size_);
    const bool large = size_ >= kLargeListEntries;
    data_ = static_cast<Face**>(GrowBlock(data_, size_ * sizeof(Face*), n * sizeof(Face*), large));
    capacity_ = n;
    AdviseListPages(data_, large);
}

void CvMesh::FaceList::emplace_back() {
    if (size_ == capacity_)
        reserve(capacity_ < 16 ? 16 : 2 * capacity_);
    data_[size_++] = nullptr;
    if (size_ == kLargeListEntries)
        AdviseListPages(data_, /*large=*/true);
}

void CvMesh::FaceList::clear() {
    FreeBlock()(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}


// Where a mesh's first faces go: areas of one large page each, shared by the meshes built on one
// thread and filled from the front. A model of many small and mid-size parts would otherwise fault
// in each part's blocks a small page at a time. A mesh takes up to kMostAreaBytes from them, then
// grows blocks of its own. An area goes back to the system whole once no mesh holds faces in it
// and no thread fills it any more; the open area of a thread is filled afresh when every mesh that
// had faces in it is gone, and kept emptied for the thread's next meshes: a program that loads and
// closes small models again and again would otherwise map and unmap an area for each (an unmap
// interrupts every processor that runs the program). A thread's emptied area goes back when the
// thread ends, when the library goes, once the thread has filled no area afresh for kKeptIdle and
// any thread next builds or frees a mesh (LookForIdle), or when any thread asks
// (CvMesh::TrimFaceAreas). A release only counts what it lets go of; the area is looked at when the
// batch of releases it is part of ends (CvMesh::ReleaseBatch; a mesh freed outside one is a batch
// of its own), so that a model's close drops each area whole without touching its pages. Where
// some meshes stay, the small pages none of them holds go back, a pass over the area at a time,
// once what no mesh holds has grown since the last pass by kGiveBackBytes, or by half of what the
// meshes hold. Between passes an area keeps at most 16 KiB, and at most half, beyond the faces
// held (and the pages they share); an area whose meshes go one by one is passed over at most 128
// times by the first rule and 14 more by the second (which comes first only below 32 KiB held,
// and each time takes a third of what is held). The second rule alone would leave a third of the
// area's pages with the meshes that keep every other one. Never a page at a time as meshes go:
// each give-back splits the large page and interrupts every processor that runs the program.
// For the tests.
static std::atomic<size_t> gFaceAreasAlive{0};
static std::atomic<size_t> gFaceAreasMade{0};
static std::atomic<size_t> gFaceAreaGiveBacks{0};
// Nanoseconds a thread keeps its emptied area after it last began to fill one (see the areas'
// comment); a test makes it 0.
static constexpr uint64_t kKeptIdle = 1000000000;
static std::atomic<uint64_t> gKeptIdle{kKeptIdle};
// CoarseNow() from which a thread looks for kept areas gone idle (LookForIdle), and the looks made.
static std::atomic<uint64_t> gNextIdleLook{0};
static std::atomic<size_t> gIdleLooks{0};

uint64_t CvMeshSetKeptAreaIdleForTesting(uint64_t nanoseconds) {
    const uint64_t before = gKeptIdle.exchange(nanoseconds);
    gNextIdleLook.store(0, std::memory_order_relaxed);
    return before;
}

// A coarse monotonic clock, in nanoseconds: read once an area, and once a batch of releases that
// empties one, it need not be finer than the system's tick.
static uint64_t CoarseNow() {
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000 + static_cast<uint64_t>(now.tv_nsec);
}

CvMeshFaceAreas CvMeshFaceAreasForTesting() {
    return {gFaceAreasAlive.load(std::memory_order_relaxed), gFaceAreasMade.load(std::memory_order_relaxed),
            gFaceAreaGiveBacks.load(std::memory_order_relaxed), gIdleLooks.load(std::memory_order_relaxed)};
}

struct CvMesh::FaceArea {
    static constexpr size_t kBytes = kLargePage;
    static constexpr size_t kPages = kBytes / kSmallPage;
    static constexpr size_t kMostAreaBytes = size_t{1} << 20;

    // The faces on each small page. Kept on the page below the area, beside the block's header: in
    // the area, the counts would leave two meshes that take the most from the areas no room to
    // share one.
    struct Pages {
        uint16_t carved[kPages] = {};               // bytes of faces handed out, by the filling thread
        std::atomic<uint16_t> letGo[kPages] = {};   // of those, bytes of meshes gone, by any thread
        uint64_t given[kPages / 64] = {};           // bits of the pages given back (under trimming)
        static_assert(kSmallPage <= UINT16_MAX, "a page's count fits");
    };
    static_assert(sizeof(Pages) <= kSpareRoom && std::is_trivially_destructible_v<Pages>);

    std::atomic<size_t> holders;  // runs of faces meshes hold here, plus one while a thread fills it
    // A thread carves faces from the area. While it does, nothing goes back: the counts of the pages
    // and the bytes handed out (used) are its own, and read by others only once it has stopped.
    std::atomic<bool> filling;
    size_t used;                      // bytes handed out from the area's start, this header's included
    std::atomic<size_t> letGo{0};     // bytes of faces of meshes gone
    std::atomic<size_t> unheldAtPass{0};  // Unheld() at the last pass (under trimming)
    std::atomic_flag trimming;        // a thread gives pages back
    bool small = false;               // no longer asked for in large pages (under trimming)
    Pages* pages;

    // A pass gives back the pages no mesh holds once what no mesh holds grew by this much since
    // the last pass (or by half of what the meshes hold).
    static constexpr size_t kGiveBackBytes = size_t{16} << 10;
    // The areas one batch of releases keeps until it ends; past them its first area settles early.
    static constexpr size_t kBatchAreas = 32;

    // Where the faces start: past this header, on 16 bytes.
    static constexpr size_t Start() { return (sizeof(FaceArea) + 15) & ~size_t{15}; }

    unsigned char* Base() { return reinterpret_cast<unsigned char*>(this); }

    // A thread's open area, in the thread's own storage. The thread takes the area out while it
    // carves from it and puts it back after, so that the library, when it goes, closes only the
    // areas no thread is using at that moment; a thread whose area it closed finds none next time.
    // Trivially destroyed: an object with a destructor in thread storage would keep the library
    // that holds this code loaded for as long as its thread lives, and a plug-in that made one mesh
    // on a host's thread could never be unloaded.
    struct Filler {
        std::atomic<FaceArea*> area{nullptr};
        // CoarseNow() when the thread last began to fill an area: written by the thread while the
        // area is out of the filler, read by others that take the area out (LookForIdle).
        std::atomic<uint64_t> filledSince{0};
        // The list of the threads' fillers (under fillersLock).
        Filler* prev = nullptr;
        Filler* next = nullptr;
        bool listed = false;
    };
    static thread_local Filler filler;
    // Every thread's filler that opened an area, so that the library closes them all when it goes
    // (unloaded, or at the program's end). Trivially destroyed too: a thread may still carve while
    // the program ends.
    static pthread_mutex_t fillersLock;
    static Filler* fillers;
    static bool finished;  // the library has gone: nothing more is listed (under fillersLock)
    // Closes a thread's open area when the thread ends, and every open area when the library goes.
    struct ThreadEnd {
        pthread_key_t key{};
        bool made = false;  // (under fillersLock once threads may list themselves)
        ThreadEnd() { made = pthread_key_create(&key, &ThreadEnded) == 0; }
        ~ThreadEnd() {
            (void)pthread_mutex_lock(&fillersLock);
            finished = true;
            while (Filler* f = fillers) {
                Unlist(f);
                // Null while its thread carves from it (only as the program ends: a library is not
                // unloaded while a thread runs its code): the thread keeps it.
                if (FaceArea* area = f->area.exchange(nullptr, std::memory_order_acquire))
                    Close(area);
            }
            if (made)
                (void)pthread_key_delete(key);
            made = false;
            (void)pthread_mutex_unlock(&fillersLock);
        }
        ThreadEnd(const ThreadEnd&) = delete;
        ThreadEnd& operator=(const ThreadEnd&) = delete;
    };
    static ThreadEnd threadEnd;

    static void Unlist(Filler* f) {
        (f->prev ? f->prev->next : fillers) = f->next;
        if (f->next)
            f->next->prev = f->prev;
        f->prev = f->next = nullptr;
        f->listed = false;
    }

    // Lists the thread's filler, once, so that its area is closed when the thread ends or the
    // library goes.
    static void List(Filler& f) {
        (void)pthread_mutex_lock(&fillersLock);
        if (!f.listed && !finished) {
            f.next = fillers;
            if (fillers)
                fillers->prev = &f;
            fillers = &f;
            f.listed = true;
            if (threadEnd.made)
                (void)pthread_setspecific(threadEnd.key, &f);
        }
        (void)pthread_mutex_unlock(&fillersLock);
    }

    static void ThreadEnded(void* listed) {
        auto* f = static_cast<Filler*>(listed);
        (void)pthread_mutex_lock(&fillersLock);
        if (f->listed)
            Unlist(f);
        FaceArea* area = f->area.exchange(nullptr, std::memory_order_acquire);
        (void)pthread_mutex_unlock(&fillersLock);
        if (area)
            Close(area);
    }

    static void Drop(FaceArea* area) {
        if (area->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            area->~FaceArea();
            ReleaseBlock(area);
            gFaceAreasAlive.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    // Gives every page that no mesh holds back to the system, in one call for each run of them;
    // the first page, which holds this header, stays. The caller holds trimming.
    void GiveBackEmptyPages() {
        size_t first = 0;  // of a run of empty pages; 0: none
        for (size_t page = 1; page <= kPages; ++page) {
            const uint64_t bit = uint64_t{1} << (page % 64);
            const bool empty = page < kPages && !(pages->given[page / 64] & bit) &&
                               pages->letGo[page].load() == pages->carved[page];
            if (empty) {
                pages->given[page / 64] |= bit;
                if (!first)
                    first = page;
                continue;
            }
            if (!first)
                continue;
            // The area is no longer asked for in large pages, or the system would fill the pages
            // given back again to make one.
            if (!small)
                (void)madvise(Base(), kBytes, MADV_NOHUGEPAGE);
            small = true;
            (void)madvise(Base() + first * kSmallPage, (page - first) * kSmallPage, MADV_DONTNEED);
            gFaceAreaGiveBacks.fetch_add(1, std::memory_order_relaxed);
            first = 0;
        }
    }

    // Bytes of the area no mesh holds: of meshes gone, and past what was handed out. Read once the
    // area is no longer filled.
    size_t Unheld() const { return kBytes - used + letGo.load(); }

    // Whether the pages no mesh holds are due to go back (see the areas' comment above).
    bool PassDue() const {
        const size_t unheld = Unheld();
        const size_t held = kBytes - Start() - unheld;
        const size_t grown = unheld - unheldAtPass.load();
        return held > 0 && grown > 0 && (grown >= kGiveBackBytes || 2 * grown >= held);
    }

    // Gives the pages no mesh holds back when a pass is due. Runs once the area is no longer
    // filled, by a thread that holds it. An area no mesh holds faces in goes whole as soon as the
    // last holder drops it.
    void Trim() {
        while (PassDue()) {
            // Another thread gives pages back: it looks again when it is done. Both sequentially
            // consistent with the counts: a thread that finds the flag taken has let go before the
            // giving thread clears it, and so before that thread looks again.
            if (trimming.test_and_set())
                return;
            unheldAtPass.store(Unheld());
            GiveBackEmptyPages();
            trimming.clear();
        }
    }

    // The faces [begin, end) are let go of; the area is held by the caller until it drops it.
    void LetGo(size_t begin, size_t end) {
        for (size_t at = begin; at < end;) {
            const size_t page = at / kSmallPage;
            const size_t next = std::min(end, (page + 1) * kSmallPage);
            // Sequentially consistent with the closing thread's store and read of the counts:
            // either this thread sees the area closed, or the closing thread sees these bytes gone.
            pages->letGo[page].fetch_add(static_cast<uint16_t>(next - at));
            at = next;
        }
        letGo.fetch_add(end - begin);
    }

    // The thread stops filling the area: the pages no mesh holds go back when due, and the thread
    // lets go.
    static void Close(FaceArea* area) {
        // No mesh holds faces here (and none can take any): the whole area goes.
        if (area->holders.load(std::memory_order_acquire) == 1) {
            Drop(area);
            return;
        }
        area->filling.store(false);
        area->Trim();
        Drop(area);
    }

    static FaceArea* Make() {
        static_assert(kBytes >= kMappedBlock, "an area is a mapped block");
        void* block = CvMeshNewBlock(kBytes);
        auto* area = new (block) FaceArea;
        area->pages = new (SpareRoomOf(block)) Pages;
        gFaceAreasAlive.fetch_add(1, std::memory_order_relaxed);
        gFaceAreasMade.fetch_add(1, std::memory_order_relaxed);
        area->holders.store(1, std::memory_order_relaxed);
        area->filling.store(true, std::memory_order_relaxed);
        area->used = Start();
        return area;
    }

    // The meshes that had faces in the open area are gone (on this thread or others, whose
    // releases came before their drops): it is filled again from the front.
    void Restart() {
        const size_t pagesUsed = (used + kSmallPage - 1) / kSmallPage;
        std::fill(pages->carved, pages->carved + pagesUsed, uint16_t{0});
        for (size_t page = 0; page < pagesUsed; ++page)
            pages->letGo[page].store(0, std::memory_order_relaxed);
        letGo.store(0, std::memory_order_relaxed);
        used = Start();
    }

    // bytes for a face of the mesh whose runs of faces in the areas held lists: a run grows while
    // the mesh's faces follow one another in an area.
    static void* Carve(size_t bytes, std::vector<FaceRun>& held) {
        static_assert(Start() % alignof(Face) == 0);
        // Room for a run first: a failure leaves no count behind.
        if (held.size() == held.capacity())
            held.reserve(held.empty() ? 1 : 2 * held.size());
        Filler& f = filler;
        FaceArea* area = f.area.exchange(nullptr, std::memory_order_acquire);
        if (!area) {
            // A trim may hold the area for a moment (TrimKept): once it is done, the area is back
            // or gone. Rare: the thread's first face, and the first after its area went.
            (void)pthread_mutex_lock(&fillersLock);
            area = f.area.exchange(nullptr, std::memory_order_acquire);
            (void)pthread_mutex_unlock(&fillersLock);
        }
        if (area && area->holders.load(std::memory_order_acquire) == 1) {
            area->Restart();
            f.filledSince.store(CoarseNow(), std::memory_order_relaxed);
        }
        if (!area || area->used + bytes > kBytes) {
            if (area)
                Close(area);
            area = Make();
            List(f);
            f.filledSince.store(CoarseNow(), std::memory_order_relaxed);
        }
        const bool first = held.empty();
        const auto at = static_cast<uint32_t>(area->used);
        if (held.empty() || held.back().area != area || held.back().end != at) {
            area->holders.fetch_add(1, std::memory_order_relaxed);
            held.push_back(FaceRun{area, at, at});
        }
        held.back().end = static_cast<uint32_t>(at + bytes);
        for (size_t from = at, end = at + bytes; from < end;) {
            const size_t page = from / kSmallPage;
            const size_t next = std::min(end, (page + 1) * kSmallPage);
            area->pages->carved[page] = static_cast<uint16_t>(area->pages->carved[page] + (next - from));
            from = next;
        }
        area->used += bytes;
        f.area.store(area, std::memory_order_release);
        // A mesh's first face: the areas other threads keep idle may be due to go.
        if (first)
            LookForIdle(CoarseNow());
        return area->Base() + at;
    }

    // The areas a thread's releases let go of faces in since its outermost batch began, each held
    // once by the batch until it ends. Trivially destroyed, as the filler: a batch never outlives
    // the call that began it.
    struct Batch {
        size_t depth = 0;
        size_t count = 0;
        FaceArea* areas[kBatchAreas] = {};
    };
    static thread_local Batch batch;

    // A batch is done with the area: the pages no mesh holds go back when due (unless a thread
    // still fills it), and the batch lets go; the last holder frees the area whole, untouched.
    static void Settle(FaceArea* area) {
        if (area->holders.load(std::memory_order_acquire) > 1 && !area->filling.load())
            area->Trim();
        Drop(area);
    }

    // The batch keeps the area until it ends, with the hold of a run of faces the caller hands over.
    static void Keep(Batch& b, FaceArea* area) {
        for (size_t i = b.count; i-- > 0;) {
            if (b.areas[i] == area) {
                Drop(area);  // the batch holds it already
                return;
            }
        }
        if (b.count == kBatchAreas) {
            // The oldest settles early: models are let go of in the order their meshes were built,
            // so it is the likeliest to be free of faces already.
            Settle(b.areas[0]);
            std::copy(b.areas + 1, b.areas + b.count, b.areas);
            --b.count;
        }
        b.areas[b.count++] = area;
    }

    static void BatchBegins() { ++batch.depth; }

    // The outermost batch settles every area it kept; the thread's open area, when no mesh holds
    // faces in it, is kept for the thread's next meshes unless the thread has filled no area afresh
    // for a while.
    static void BatchEnds() {
        Batch& b = batch;
        if (--b.depth > 0)
            return;
        for (size_t i = 0; i < b.count; ++i)
            Settle(b.areas[i]);
        b.count = 0;
        Filler& f = filler;
        FaceArea* area = f.area.exchange(nullptr, std::memory_order_acquire);
        const uint64_t now = CoarseNow();
        if (area) {
            if (area->holders.load(std::memory_order_acquire) == 1 &&
                IdleFor(now, f.filledSince.load(std::memory_order_relaxed), gKeptIdle.load(std::memory_order_relaxed)))
                Drop(area);
            else
                f.area.store(area, std::memory_order_release);
        }
        LookForIdle(now);
    }

    // Whether an area a thread began to fill at since has been idle for idle nanoseconds at now
    // (since may be a little later than now, read on another thread).
    static bool IdleFor(uint64_t now, uint64_t since, uint64_t idle) {
        return now >= since && now - since >= idle;
    }

    // Takes every thread's open area in which no mesh holds faces and that its thread began to fill
    // at least idle nanoseconds before now, and lets it go. The others are put back for their
    // threads, which in the meantime wait for the lock rather than open another.
    static void DropKept(uint64_t now, uint64_t idle) {
        (void)pthread_mutex_lock(&fillersLock);
        for (Filler* f = fillers; f; f = f->next) {
            // Null while its thread carves from it or looks at it: the thread keeps it this time.
            FaceArea* area = f->area.exchange(nullptr, std::memory_order_acquire);
            if (!area)
                continue;
            // Only the filling thread adds holders, and it cannot while the area is out of its
            // filler: one holder is the filler's alone.
            if (area->holders.load(std::memory_order_acquire) == 1 &&
                IdleFor(now, f->filledSince.load(std::memory_order_relaxed), idle))
                Drop(area);
            else
                f->area.store(area, std::memory_order_release);
        }
        (void)pthread_mutex_unlock(&fillersLock);
    }

    static void TrimKept() { DropKept(UINT64_MAX, 0); }

    // Lets go of the areas threads keep emptied and have not begun to fill for kKeptIdle, from
    // whichever thread next builds or frees a mesh: a thread that built meshes once would otherwise
    // keep its area until it frees meshes again. One thread looks, at most once each idle period:
    // the others pass by with a clock read, without the fillers' lock.
    static void LookForIdle(uint64_t now) {
        uint64_t due = gNextIdleLook.load(std::memory_order_relaxed);
        if (now < due)
            return;
        const uint64_t idle = gKeptIdle.load(std::memory_order_relaxed);
        if (!gNextIdleLook.compare_exchange_strong(due, now + idle, std::memory_order_relaxed))
            return;
        gIdleLooks.fetch_add(1, std::memory_order_relaxed);
        DropKept(now, idle);
    }

    // Lets go of a mesh's runs of faces, as a batch of its own within any the thread began.
    static void Release(std::vector<FaceRun>& held) {
        BatchBegins();
        Batch& b = batch;
        for (const FaceRun& run : held) {
            run.area->LetGo(run.begin, run.end);
            Keep(b, run.area);
        }
        held.clear();
        BatchEnds();
    }
};

thread_local CvMesh::FaceArea::Filler CvMesh::FaceArea::filler;
thread_local CvMesh::FaceArea::Batch CvMesh::FaceArea::batch;
pthread_mutex_t CvMesh::FaceArea::fillersLock = PTHREAD_MUTEX_INITIALIZER;
CvMesh::FaceArea::Filler* CvMesh::FaceArea::fillers = nullptr;
bool CvMesh::FaceArea::finished = false;
CvMesh::FaceArea::ThreadEnd CvMesh::FaceArea::threadEnd;

void CvMesh::TrimFaceAreas() {
    FaceArea::TrimKept();
}

CvMesh::ReleaseBatch::ReleaseBatch() {
    FaceArea::BatchBegins();
}

CvMesh::ReleaseBatch::~ReleaseBatch() {
    FaceArea::BatchEnds();
}

// A face of many corners is allocated on its own, after its place in the mesh's list of them.
struct LooseSlot {
    size_t index;
};

static LooseSlot* LooseSlotOf(void* face) {
    return static_cast<LooseSlot*>(face) - 1;
}

CvMesh::Face* CvMesh::NewFace(int cornerCount) {
    static_assert(sizeof(Face) % alignof(Corner) == 0, "corners follow the face header");
    static_assert(sizeof(LooseSlot) % alignof(Face) == 0, "a face after its slot stays aligned");
    // Faces packed into a block stay aligned: each takes a whole number of header alignments.
    const size_t bytes = (sizeof(Face) + static_cast<size_t>(cornerCount) * sizeof(Corner) + alignof(Face) - 1) &
                         ~(alignof(Face) - 1);
    if (cornerCount > kCvMeshPooledCorners) {
        // Room in the list first: a failure leaves no face unlisted. The list doubles, as a vector
        // does: room for one more each time copied the whole list for every such face.
        if (looseFaces_.size() == looseFaces_.capacity()) {
            if (looseFaces_.capacity())
                CountListMove(looseFaces_.size());
            looseFaces_.reserve(std::max(size_t{16}, 2 * looseFaces_.size()));
        }
        void* room = ::operator new(sizeof(LooseSlot) + bytes, std::nothrow);
        if (!room)
            CvFatalError("Futility\n");
        auto* face = static_cast<Face*>(static_cast<void*>(static_cast<LooseSlot*>(room) + 1));
        LooseSlotOf(face)->index = looseFaces_.size();
        looseFaces_.push_back(face);
        return face;
    }
    if (freeFaces_.size() > static_cast<size_t>(cornerCount) && freeFaces_[static_cast<size_t>(cornerCount)]) {
        Face* face = freeFaces_[static_cast<size_t>(cornerCount)];
        // The link may sit off a pointer's alignment: faces are packed on four bytes.
        std::memcpy(&freeFaces_[static_cast<size_t>(cornerCount)], static_cast<void*>(face), sizeof(Face*));
        return face;
    }
    // Whether the mesh's block of this index fills its small pages before they may make large ones.
    auto filledFirst = [](size_t index) { return index < kSmallPageBlocks; };
    if (faceBlocks_.empty() || faceBlockUsed_ + bytes > faceBlockSize_) {
        if (faceBlocks_.empty() && faceAreaBytes_ + bytes <= FaceArea::kMostAreaBytes) {
            faceAreaBytes_ += bytes;
            return static_cast<Face*>(FaceArea::Carve(bytes, faceRuns_));
        }
        if (!faceBlocks_.empty()) {
            // The block's last 2 MiB are as full as they get.
            if (filledFirst(faceBlocks_.size() - 1) && faceBlockLargeEnd_ < faceBlockSize_)
                (void)madvise(faceBlocks_.back().get() + faceBlockLargeEnd_, faceBlockSize_ - faceBlockLargeEnd_,
                              MADV_HUGEPAGE);
            faceBlocksBefore_ += faceBlockUsed_;
        }
        size_t size = faceBlocks_.empty() ? kLargePage : std::min(faceBlockSize_ * 2, kLargestFaceBlock);
        // A mesh whose faces to come were reserved takes them in one block, sized for them, up to
        // kMostReservedBlock: reservations add up, and counts read from a file may lie.
        const size_t before = faceAreaBytes_ + faceBlocksBefore_;
        if (faceBytesReserved_ > before + bytes) {
            const size_t expected = std::min(faceBytesReserved_ - before, kMostReservedBlock);
            size = std::max(size, (expected + kLargePage - 1) / kLargePage * kLargePage);
        }
        const bool largeFromStart = !filledFirst(faceBlocks_.size());
        faceBlocks_.push_back(Block(static_cast<unsigned char*>(MapFaceBlock(size, largeFromStart))));
        faceBlockSize_ = size;
        faceBlockUsed_ = 0;
        faceBlockLargeEnd_ = largeFromStart ? size : 0;
        faceTailReserved_ = false;
    }
    unsigned char* block = faceBlocks_.back().get();
    const size_t at = faceBlockUsed_;
    faceBlockUsed_ += bytes;
    // Each 2 MiB of the block is asked for in a large page when the faces reach it where the
    // reservation says they fill it (so that they are not faulted a small page at a time), and
    // else once they have filled it (the system makes the large page later, when it finds the
    // time). Only what the faces reached is asked for: the large page of the last face on a
    // reservation's word is given back past it when the faces are built (GiveBackReservedTail).
    const size_t reservedEnd =
        faceBytesReserved_ > faceAreaBytes_ + faceBlocksBefore_ ? faceBytesReserved_ - faceAreaBytes_ - faceBlocksBefore_ : 0;
    for (size_t next = faceBlockLargeEnd_ + kLargePage; next <= faceBlockSize_; next = faceBlockLargeEnd_ + kLargePage) {
        const bool filled = next < faceBlockUsed_;
        if (!filled && (faceBlockUsed_ <= faceBlockLargeEnd_ || reservedEnd < next))
            break;
        (void)madvise(block + faceBlockLargeEnd_, kLargePage, MADV_HUGEPAGE);
        faceBlockLargeEnd_ = next;
        faceTailReserved_ = !filled;
    }
    return static_cast<Face*>(static_cast<void*>(block + at));
}

void CvMesh::ReserveFaceStorage(size_t faces, size_t edges, size_t corners) {
    // Each edge has a corner on either side where the mesh is closed: a mesh of quads has two
    // edges for each face, one of triangles one and a half. Told no corners, faces are taken for
    // triangles at least and quads at most. A reservation adds to the faces made and to those
    // reserved before that they have not reached yet.
    if (!corners)
        corners = std::clamp(2 * edges, 3 * faces, 4 * faces);
    const size_t made = faceAreaBytes_ + faceBlocksBefore_ + faceBlockUsed_;
    faceBytesReserved_ = std::max(faceBytesReserved_, made) + faces * sizeof(Face) + corners * sizeof(Corner);
}

void CvMesh::GiveBackReservedTail() {
    if (!faceTailReserved_)
        return;
    faceTailReserved_ = false;
    const size_t kept = (faceBlockUsed_ + kSmallPage - 1) / kSmallPage * kSmallPage;
    if (kept >= faceBlockLargeEnd_)
        return;
    unsigned char* range = faceBlocks_.back().get() + faceBlockLargeEnd_ - kLargePage;
    // No longer asked for in a large page, or the system would fill the pages given back again to
    // make one. Faces that come later take small pages there.
    (void)madvise(range, kLargePage, MADV_NOHUGEPAGE);
    (void)madvise(faceBlocks_.back().get() + kept, faceBlockLargeEnd_ - kept, MADV_DONTNEED);
}

void CvMesh::FreeFace(Face* face) {
    const int n = face->cornerCount;
    face->~Face();
    if (n > kCvMeshPooledCorners) {
        // The last listed face takes the freed one's place in the list.
        const size_t index = LooseSlotOf(face)->index;
        Face* last = looseFaces_.back();
        looseFaces_[index] = last;
        LooseSlotOf(last)->index = index;
        looseFaces_.pop_back();
        ::operator delete(LooseSlotOf(face));
        return;
    }
    if (freeFaces_.size() <= static_cast<size_t>(n))
        freeFaces_.resize(static_cast<size_t>(n) + 1, nullptr);
    // The freed block holds the link to the next free face of its size.
    std::memcpy(static_cast<void*>(face), &freeFaces_[static_cast<size_t>(n)], sizeof(Face*));
    freeFaces_[static_cast<size_t>(n)] = face;
}


void CvMesh::ReleaseFaceStorage() {
    for (Face* face : looseFaces_) {
        face->~Face();
        ::operator delete(LooseSlotOf(face));
    }
    looseFaces_.clear();
    faces_.clear();
    faceBlocks_.clear();
    FaceArea::Release(faceRuns_);
    faceAreaBytes_ = 0;
    faceBlocksBefore_ = 0;
    faceBlockUsed_ = 0;
    faceBlockSize_ = 0;
    faceBlockLargeEnd_ = 0;
    faceTailReserved_ = false;
    faceBytesReserved_ = 0;
    freeFaces_.clear();
}
