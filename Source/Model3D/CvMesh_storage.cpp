#include "CvMesh_storage_internal.h"

#include "CvCommon.h"
#include "CvMesh_internal.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <utility>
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
// is touched again; a small one is copied into a new block.
static void* GrowBlock(void* block, size_t kept, size_t bytes) {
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
    void* grown = CvMeshNewBlock(bytes);
    if (block) {
        std::memcpy(grown, block, kept);
        ReleaseBlock(block);
    }
    return grown;
}

void CvMesh::FaceList::reserve(size_t n) {
    if (n <= capacity_)
        return;
    data_ = static_cast<Face**>(GrowBlock(data_, size_ * sizeof(Face*), n * sizeof(Face*)));
    capacity_ = n;
}

void CvMesh::FaceList::emplace_back() {
    if (size_ == capacity_)
        reserve(capacity_ < 16 ? 16 : 2 * capacity_);
    data_[size_++] = nullptr;
}

void CvMesh::FaceList::clear() {
    FreeBlock()(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}


// Where a mesh's first faces go: areas of one large page each, shared by the meshes built on one
// thread and filled from the front. A model of many small and mid-size parts would otherwise fault
// in each part's blocks a small page at a time. A mesh takes up to kMostAreaBytes from them, then
// grows blocks of its own. An area goes back to the system once no mesh holds faces in it and no
// thread fills it any more, and its small pages that no mesh holds once no thread fills it; the open
// area of a thread is filled afresh when every mesh that had faces in it is gone.
// For the tests.
static std::atomic<size_t> gFaceAreasAlive{0};
static std::atomic<size_t> gFaceAreasMade{0};

CvMeshFaceAreas CvMeshFaceAreasForTesting() {
    return {gFaceAreasAlive.load(std::memory_order_relaxed), gFaceAreasMade.load(std::memory_order_relaxed)};
}

struct CvMesh::FaceArea {
    static constexpr size_t kBytes = kLargePage;
    static constexpr size_t kPages = kBytes / kSmallPage;
    static constexpr size_t kMostAreaBytes = size_t{1} << 20;

    std::atomic<size_t> holders;  // runs of faces meshes hold here, plus one while a thread fills it
    std::atomic<bool> filling;    // a thread carves faces from the area
    size_t used;                  // bytes handed out from the area's start, this header's included
    // Bytes of the faces meshes hold on each small page. Once no thread fills the area, a page that
    // holds none goes back to the system: a mesh kept from a load holds the pages of its own faces,
    // not the whole area that the load's other meshes shared with it. Kept beside the area: in it,
    // the counts would leave two meshes that take the most from the areas no room to share one.
    std::unique_ptr<std::atomic<uint16_t>[]> live;
    static_assert(kSmallPage <= UINT16_MAX, "a page's count fits");

    // Where the faces start: past this header, on 16 bytes.
    static constexpr size_t Start() { return (sizeof(FaceArea) + 15) & ~size_t{15}; }

    // The area the thread fills; let go of when the thread ends.
    static thread_local FaceArea* open;
    // Lets go of the open area when its thread ends, through a thread key rather than a thread_local
    // object with a destructor: such an object keeps the library that holds this code loaded for as
    // long as its thread lives, so a plug-in that made one mesh on the host's main thread could
    // never be unloaded. The key goes with the library; the areas of threads still running then stay.
    struct ThreadEnd {
        pthread_key_t key{};
        bool made = false;
        ThreadEnd() { made = pthread_key_create(&key, &ThreadEnded) == 0; }
        ~ThreadEnd() {
            if (!made)
                return;
            if (FaceArea* area = std::exchange(open, nullptr))
                Close(area);
            pthread_key_delete(key);
            made = false;
        }
        ThreadEnd(const ThreadEnd&) = delete;
        ThreadEnd& operator=(const ThreadEnd&) = delete;
    };
    static ThreadEnd threadEnd;
    static void ThreadEnded(void* area) {
        open = nullptr;
        Close(static_cast<FaceArea*>(area));
    }
    // Makes area the thread's open one (null: none).
    static void SetOpen(FaceArea* area) {
        open = area;
        if (threadEnd.made)
            (void)pthread_setspecific(threadEnd.key, area);
    }

    unsigned char* Base() { return reinterpret_cast<unsigned char*>(this); }

    // Gives the pages [first, end) back to the system; they read as zeros if touched again.
    void GiveBack(size_t first, size_t end) {
        if (first < end)
            (void)madvise(Base() + first * kSmallPage, (end - first) * kSmallPage, MADV_DONTNEED);
    }

    // Counts the bytes [begin, end) on the pages they lie on as held (sign +1) or let go of (-1).
    // A page let go of altogether goes back when no thread fills the area; the first page, which
    // holds this header, stays.
    void Count(size_t begin, size_t end, int sign) {
        for (size_t at = begin; at < end;) {
            const size_t page = at / kSmallPage;
            const size_t next = std::min(end, (page + 1) * kSmallPage);
            const auto bytes = static_cast<uint16_t>(next - at);
            if (sign > 0)
                live[page].fetch_add(bytes, std::memory_order_relaxed);
            // Sequentially consistent with Close: either this thread sees the area closed, or the
            // closing thread sees the page empty.
            else if (live[page].fetch_sub(bytes) == bytes && page > 0 && !filling.load())
                GiveBack(page, page + 1);
            at = next;
        }
    }

    static void Drop(FaceArea* area) {
        if (area->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            area->~FaceArea();
            ReleaseBlock(area);
            gFaceAreasAlive.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    // The thread stops filling the area: the pages no mesh holds go back, and the thread lets go.
    // The area is no longer asked for in large pages, or the system would fill the pages given back
    // again to make one (a large page already there stays).
    static void Close(FaceArea* area) {
        // No mesh holds faces here (and none can take any): the whole area goes.
        if (area->holders.load(std::memory_order_acquire) == 1) {
            Drop(area);
            return;
        }
        (void)madvise(area->Base(), kBytes, MADV_NOHUGEPAGE);
        area->filling.store(false);
        const size_t pages = (area->used + kSmallPage - 1) / kSmallPage;
        size_t empty = 1;  // the first page of a run of empty ones
        for (size_t page = 1; page < pages; ++page) {
            if (area->live[page].load() == 0)
                continue;
            area->GiveBack(empty, page);
            empty = page + 1;
        }
        area->GiveBack(empty, pages);
        Drop(area);
    }

    // bytes for a face of the mesh whose runs of faces in the areas held lists: a run grows while
    // the mesh's faces follow one another in an area.
    static void* Carve(size_t bytes, std::vector<FaceRun>& held) {
        static_assert(Start() % alignof(Face) == 0);
        FaceArea* area = open;
        if (area && area->holders.load(std::memory_order_acquire) == 1)
            area->used = Start();  // the meshes that had faces here are gone (on other threads)
        if (!area || area->used + bytes > kBytes) {
            if (area)
                Close(area);
            area = new (CvMeshNewBlock(kBytes)) FaceArea;
            area->live.reset(new (std::nothrow) std::atomic<uint16_t>[kPages]);
            if (!area->live)
                CvFatalError("Futility\n");
            gFaceAreasAlive.fetch_add(1, std::memory_order_relaxed);
            gFaceAreasMade.fetch_add(1, std::memory_order_relaxed);
            area->holders.store(1, std::memory_order_relaxed);
            area->filling.store(true, std::memory_order_relaxed);
            area->used = Start();
            for (size_t page = 0; page < kPages; ++page)
                area->live[page].store(0, std::memory_order_relaxed);
            SetOpen(area);
        }
        const auto at = static_cast<uint32_t>(area->used);
        if (held.empty() || held.back().area != area || held.back().end != at) {
            held.reserve(held.size() + 1);  // listed before it counts: a failure leaves no count behind
            area->holders.fetch_add(1, std::memory_order_relaxed);
            held.push_back(FaceRun{area, at, at});
        }
        held.back().end = static_cast<uint32_t>(at + bytes);
        area->Count(at, at + bytes, +1);
        area->used += bytes;
        return area->Base() + at;
    }

    // Lets go of a mesh's runs of faces; the thread's open area goes too when no mesh holds faces
    // in it.
    static void Release(std::vector<FaceRun>& held) {
        for (const FaceRun& run : held) {
            run.area->Count(run.begin, run.end, -1);
            Drop(run.area);
        }
        held.clear();
        if (FaceArea* area = open; area && area->holders.load(std::memory_order_acquire) == 1) {
            SetOpen(nullptr);
            Drop(area);
        }
    }
};

thread_local CvMesh::FaceArea* CvMesh::FaceArea::open = nullptr;
CvMesh::FaceArea::ThreadEnd CvMesh::FaceArea::threadEnd;

CvMesh::Face* CvMesh::NewFace(int cornerCount) {
    static_assert(sizeof(Face) % alignof(Corner) == 0, "corners follow the face header");
    // Faces packed into a block stay aligned: each takes a whole number of header alignments.
    const size_t bytes = (sizeof(Face) + static_cast<size_t>(cornerCount) * sizeof(Corner) + alignof(Face) - 1) &
                         ~(alignof(Face) - 1);
    if (cornerCount > kCvMeshPooledCorners) {
        void* block = ::operator new(bytes, std::nothrow);
        if (!block)
            CvFatalError("Futility\n");
        return static_cast<Face*>(block);
    }
    if (freeFaces_.size() > static_cast<size_t>(cornerCount) && freeFaces_[static_cast<size_t>(cornerCount)]) {
        Face* face = freeFaces_[static_cast<size_t>(cornerCount)];
        // The link may sit off a pointer's alignment: faces are packed on four bytes.
        std::memcpy(&freeFaces_[static_cast<size_t>(cornerCount)], static_cast<void*>(face), sizeof(Face*));
        return face;
    }
    if (faceBlocks_.empty() || faceBlockUsed_ + bytes > faceBlockSize_) {
        if (faceBlocks_.empty() && faceAreaBytes_ + bytes <= FaceArea::kMostAreaBytes) {
            faceAreaBytes_ += bytes;
            return static_cast<Face*>(FaceArea::Carve(bytes, faceRuns_));
        }
        // The first block of a mesh's own is in small pages, touched only as far as it is filled: a
        // mesh just past what it takes from the areas would otherwise hold a large page for a few
        // faces. A mesh that fills it gets its next blocks in large pages.
        const size_t size = faceBlocks_.empty() ? kLargePage : std::min(faceBlockSize_ * 2, kLargestFaceBlock);
        void* block = faceBlocks_.empty() ? MapBlock(size, kSmallPage, /*largePages=*/false) : CvMeshNewBlock(size);
        if (!block)
            CvFatalError("Futility\n");
        faceBlocks_.push_back(Block(static_cast<unsigned char*>(block)));
        faceBlockSize_ = size;
        faceBlockUsed_ = 0;
    }
    void* at = faceBlocks_.back().get() + faceBlockUsed_;
    faceBlockUsed_ += bytes;
    return static_cast<Face*>(at);
}

void CvMesh::FreeFace(Face* face) {
    const int n = face->cornerCount;
    face->~Face();
    if (n > kCvMeshPooledCorners) {
        ::operator delete(face);
        return;
    }
    if (freeFaces_.size() <= static_cast<size_t>(n))
        freeFaces_.resize(static_cast<size_t>(n) + 1, nullptr);
    // The freed block holds the link to the next free face of its size.
    std::memcpy(static_cast<void*>(face), &freeFaces_[static_cast<size_t>(n)], sizeof(Face*));
    freeFaces_[static_cast<size_t>(n)] = face;
}


void CvMesh::ReleaseFaceStorage() {
    for (Face* face : faces_) {
        if (face && face->cornerCount > kCvMeshPooledCorners)
            FreeFace(face);
    }
    faces_.clear();
    faceBlocks_.clear();
    FaceArea::Release(faceRuns_);
    faceAreaBytes_ = 0;
    faceBlockUsed_ = 0;
    faceBlockSize_ = 0;
    freeFaces_.clear();
}
