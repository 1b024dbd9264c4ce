/*
 * Checks ox_MEMPOOL, which hands out memory from blocks, and the ox_TRIPLEINDEX and ox_PAIRINDEX
 * lookups. These store three- and two-word keys in nodes taken from a pool and give ids in order
 * of first insertion. The pool tests cover empty and oversized requests, opening new blocks, zero
 * filling in mode 1, Reset and text copies. The index tests compare ids and CopyTo output with
 * std::map over random keys, nearly equal floats and signed zeros.
 */
#include "ox_mempool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace {

TEST(OxMemPool, LargeRequestsNeverGetATruncatedBlock) {
    ox_MEMPOOL pool(0, ox_MEMPOOL::kEngineBlockSize);
    // A zero-length request gives null.
    EXPECT_EQ(pool.Alloc(0), nullptr);
    auto* small = static_cast<unsigned char*>(pool.Alloc(100));
    ASSERT_NE(small, nullptr);
    // Larger than a block and larger than 16 bits: the whole length must be usable (ASan checks).
    for (size_t big : {size_t{64000}, size_t{65536}, size_t{70000}}) {
        auto* p = static_cast<unsigned char*>(pool.Alloc(big));
        ASSERT_NE(p, nullptr) << big;
        std::memset(p, 0x5A, big);
    }
    // The current block still serves small requests right after the first one.
    auto* next = static_cast<unsigned char*>(pool.Alloc(8));
    // The 100-byte request was rounded up to 104, a multiple of 8. The large requests did not use
    // the current block, so the next small one follows directly.
    EXPECT_EQ(next, small + 104);
}

TEST(OxMemPool, OpensANewBlockWhenTheRestDoesNotFit) {
    // Mode 1 selects zero-filled blocks.
    ox_MEMPOOL pool(1, ox_MEMPOOL::kEngineBlockSize);
    std::set<uintptr_t> starts;
    for (int i = 0; i < 4; ++i) {
        auto* p = static_cast<unsigned char*>(pool.Alloc(40000));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], 0);  // mode 1 blocks are zero-filled
        EXPECT_EQ(p[39999], 0);
        std::memset(p, 1, 40000);
        // Every returned address is 8-byte aligned.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        starts.insert(reinterpret_cast<uintptr_t>(p));
    }
    EXPECT_EQ(starts.size(), 4u);
    // TotalAllocated sums the requested sizes, 4 * 40000.
    EXPECT_EQ(pool.TotalAllocated(), 160000u);
    // Reset returns 1 and brings the total back to 0, and the pool keeps serving requests
    // afterwards.
    EXPECT_EQ(pool.Reset(), 1);
    EXPECT_EQ(pool.TotalAllocated(), 0u);
    EXPECT_NE(pool.AllocZeroed(10), nullptr);
}

TEST(OxMemPool, DuplicatesTexts) {
    ox_MEMPOOL pool(0, 256);
    // An empty narrow text and a null wide text both give null rather than a copy.
    EXPECT_EQ(pool.DupString(""), nullptr);
    EXPECT_EQ(pool.DupStringW(nullptr), nullptr);
    EXPECT_STREQ(pool.DupString("Größe"), "Größe");
    EXPECT_EQ(std::u16string(pool.DupStringW(u"模型")), u"模型");
}

TEST(OxIndex, TripleIdsFollowFirstInsertion) {
    const int32_t keys[][3] = {{1, 2, 3}, {4, 5, 6}, {1, 2, 3}};
    for (bool dedup : {true, false}) {
        SCOPED_TRACE(dedup);
        ox_MEMPOOL pool(0, ox_MEMPOOL::kEngineBlockSize);
        ox_TRIPLEINDEX index(&pool);
        // SetDeduplicate chooses whether equal keys share one id, and it succeeds only before the
        // first node is added.
        EXPECT_EQ(index.SetDeduplicate(dedup), 1);
        std::vector<int> ids;
        for (const auto& k : keys) {
            int id = -1;
            ASSERT_NE(index.FindOrAdd(k, &id), nullptr);
            ids.push_back(id);
        }
        // With deduplication the repeated key returns id 0 again; without it, every call adds a
        // node.
        EXPECT_EQ(ids, dedup ? (std::vector<int>{0, 1, 0}) : (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(index.Count(), dedup ? 2 : 3);
        // Once a node exists the node size may no longer change.
        EXPECT_EQ(index.SetDeduplicate(!dedup), 0);
        EXPECT_EQ(index.Deduplicating(), dedup);
    }
}

TEST(OxIndex, ManyPointsAgreeWithAPlainMap) {
    ox_MEMPOOL pool(0, ox_MEMPOOL::kEngineBlockSize);
    ox_TRIPLEINDEX points(&pool);
    ox_PAIRINDEX pairs(&pool);
    std::map<std::tuple<int, int, int>, int> seen3;
    std::map<std::pair<uint32_t, uint32_t>, int> seen2;
    uint32_t state = 12345;
    // A small linear congruential generator yielding -4..4, so keys repeat often.
    auto next = [&] { return state = state * 1103515245u + 12345u, static_cast<int>((state >> 16) % 9) - 4; };
    for (int i = 0; i < 3000; ++i) {
        int32_t t[3] = {next(), next(), next()};
        int id = -1;
        points.FindOrAdd(t, &id);
        // try_emplace assigns the next id only to a new key, mirroring first-insertion ids.
        auto [it, added] = seen3.try_emplace({t[0], t[1], t[2]}, static_cast<int>(seen3.size()));
        EXPECT_EQ(id, it->second);
        // The wrapping multiply, done the same way for the map key, pushes pair keys beyond small
        // values.
        uint32_t p[2] = {static_cast<uint32_t>(t[0]), static_cast<uint32_t>(t[1]) * 0x80000001u};
        pairs.FindOrAdd(p, &id);
        auto [it2, added2] = seen2.try_emplace({p[0], p[1]}, static_cast<int>(seen2.size()));
        EXPECT_EQ(id, it2->second);
    }
    ASSERT_EQ(points.Count(), static_cast<int>(seen3.size()));
    std::vector<int32_t> out(3 * points.Count());
    // CopyTo writes each node's key at position id.
    points.CopyTo(out.data());
    for (const auto& [key, id] : seen3)
        EXPECT_EQ(std::make_tuple(out[3 * id], out[3 * id + 1], out[3 * id + 2]), key);
    // The insertion-order chain can be walked from the first node.
    int walked = 0;
    for (auto* n = points.First(); n; n = n->next)
        ++walked;
    EXPECT_EQ(walked, points.Count());
    std::vector<uint32_t> out2(2 * pairs.Count());
    pairs.CopyTo(out2.data());
    for (const auto& [key, id] : seen2)
        EXPECT_EQ(std::make_pair(out2[2 * id], out2[2 * id + 1]), key);
}

// Keys that differ only in a few bits (a flat grid of whole numbers, neighbours one step of the
// last mantissa bit apart) must still be told apart, and ids follow first insertion.
TEST(OxIndex, NearlyEqualKeysKeepTheirOwnIds) {
    ox_MEMPOOL pool(0, ox_MEMPOOL::kEngineBlockSize);
    ox_TRIPLEINDEX points(&pool);
    ox_PAIRINDEX pairs(&pool);
    std::map<std::tuple<float, float, float>, int> seen3;
    std::map<std::pair<float, float>, int> seen2;
    auto add = [&](float x, float y, float z) {
        const float p[3] = {x, y, z};
        int id = -1;
        ASSERT_NE(points.FindOrAdd(p, &id), nullptr);
        auto [it, fresh] = seen3.try_emplace({x, y, z}, static_cast<int>(seen3.size()));
        ASSERT_EQ(id, it->second) << x << " " << y << " " << z;
        const float uv[2] = {x, z};
        ASSERT_NE(pairs.FindOrAdd(uv, &id), nullptr);
        auto [it2, fresh2] = seen2.try_emplace({x, z}, static_cast<int>(seen2.size()));
        ASSERT_EQ(id, it2->second) << x << " " << z;
    };
    // Neighbouring cells share corners, so most points are added several times and must keep their
    // first id.
    for (int z = 0; z < 90; ++z)
        for (int x = 0; x < 90; ++x)
            for (int corner = 0; corner < 4; ++corner)
                add(static_cast<float>(x + (corner & 1)), 0.0f, static_cast<float>(z + (corner >> 1)));
    for (int i = 1; i < 300; ++i) {
        const float f = static_cast<float>(i);
        // Values one float step away from a grid value must each get their own id.
        add(std::nextafter(f, 1e9f), 0.0f, f);
        add(f, 0.0f, std::nextafter(f, 0.0f));
    }
    ASSERT_EQ(points.Count(), static_cast<int>(seen3.size()));
    ASSERT_EQ(pairs.Count(), static_cast<int>(seen2.size()));
    std::vector<float> out(3 * static_cast<size_t>(points.Count()));
    points.CopyTo(out.data());
    for (const auto& [key, id] : seen3)
        ASSERT_EQ(std::make_tuple(out[3 * id], out[3 * id + 1], out[3 * id + 2]), key);
    std::vector<float> out2(2 * static_cast<size_t>(pairs.Count()));
    pairs.CopyTo(out2.data());
    for (const auto& [key, id] : seen2)
        ASSERT_EQ(std::make_pair(out2[2 * id], out2[2 * id + 1]), key);
}

TEST(OxIndex, FloatPointsAreKeyedByTheirBits) {
    ox_MEMPOOL pool(0, ox_MEMPOOL::kEngineBlockSize);
    ox_TRIPLEINDEX points(&pool);
    // b equals a, while c and d differ only in the sign of zero.
    const float a[3] = {0.5f, -1.0f, 2.0f}, b[3] = {0.5f, -1.0f, 2.0f}, c[3] = {-0.0f, 0.0f, 0.0f}, d[3] = {0, 0, 0};
    int ia, ib, ic, id;
    points.FindOrAdd(a, &ia);
    points.FindOrAdd(b, &ib);
    points.FindOrAdd(c, &ic);
    points.FindOrAdd(d, &id);
    EXPECT_EQ(ia, ib);
    EXPECT_NE(ic, id);  // exact equality: -0 and +0 differ
    float out[12];
    points.CopyTo(out);
    // a received id 0, so its y sits at out[1].
    EXPECT_EQ(out[1], -1.0f);
}

}  // namespace
