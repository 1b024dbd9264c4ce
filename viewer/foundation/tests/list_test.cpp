/*
 * Tests of the pointer list, its owning and sorted variants, and the user-data store.
 * ReportCapture installs a resource error handler that records each reported code in g_reported
 * and restores the previous handler when it goes out of scope. Tests that check error reporting
 * create one first and then compare g_reported. P and K turn integers into distinct fake pointers
 * that are only stored and compared, never dereferenced. RecordingList and RemovalWatch replace
 * freeing with recording, so batch and single deletions can be compared item by item.
 */
#include "ox_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "ox_report.h"

namespace {

// The handler lambda captures nothing, so it can only write to a global.
std::vector<int> g_reported;

class ReportCapture {
public:
    ReportCapture() {
        // Cleared first so each capture sees only the codes reported while it lives.
        g_reported.clear();
        previous_ = OxSetResourceErrorHandler([](int code, const char16_t*) { g_reported.push_back(code); });
    }
    ~ReportCapture() { OxSetResourceErrorHandler(previous_); }

private:
    OxResourceErrorHandler previous_;
};

// Multiples of 16, so every P(i) with i > 0 is non-null and distinct.
void* P(int i) { return reinterpret_cast<void*>(static_cast<intptr_t>(i) * 16); }

TEST(OxPtrList, GrowsByItsStepAndRefusesWithoutOne) {
    // Initial capacity 0 and step 4. The capacity rises 4, 8, 12 as items are added.
    ox_PTRLIST list(0, 4);
    std::vector<int> capacities;
    for (int i = 1; i <= 12; ++i) {
        EXPECT_EQ(list.Add(P(i)), i - 1);
        capacities.push_back(list.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int>{4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12}));

    ReportCapture capture;
    // No capacity and no step: Add refuses with -1, adds nothing and reports kOxErrTooManyItems
    // once.
    ox_PTRLIST fixed(0, 0);
    EXPECT_EQ(fixed.Add(P(1)), -1);
    EXPECT_EQ(fixed.Count(), 0);
    EXPECT_EQ(g_reported, std::vector<int>{kOxErrTooManyItems});

    ox_PTRLIST full(2, 0);
    EXPECT_EQ(full.Add(P(1)), 0);
    EXPECT_EQ(full.Add(P(2)), 1);
    EXPECT_EQ(full.Add(P(3)), -1);  // refused growth is not reported as a success
    EXPECT_EQ(full.Count(), 2);
}

// Growth is geometric past the step (few reallocations for many items), and inserting and removing
// anywhere keeps the items where a plain vector has them.
TEST(OxPtrList, GrowsByHalfItsCapacityAndKeepsOrderLikeAVector) {
    ox_PTRLIST list(0, 4);
    std::vector<void*> mirror;
    std::set<int> capacities;
    std::mt19937 rng(117);
    for (int i = 1; i <= 20000; ++i) {
        // Every third item goes to a random position in [0, Count()]. The others are appended.
        const int at = i % 3 == 0 ? static_cast<int>(rng() % static_cast<unsigned>(list.Count() + 1)) : list.Count();
        ASSERT_EQ(list.InsertAt(at, P(i)), 1);
        mirror.insert(mirror.begin() + at, P(i));
        // Every seventh step also removes a random item, and the mirror vector is updated the same
        // way.
        if (i % 7 == 0) {
            const int gone = static_cast<int>(rng() % static_cast<unsigned>(list.Count()));
            ASSERT_EQ(list.RemoveAt(gone), 1);
            mirror.erase(mirror.begin() + gone);
        }
        capacities.insert(list.Capacity());
    }
    EXPECT_EQ(std::vector<void*>(list.Items(), list.Items() + list.Count()), mirror);
    // 20000 insertions pass through at most 30 distinct capacities, and at the end the capacity is
    // at most twice the count.
    EXPECT_LE(capacities.size(), 30u);
    EXPECT_LE(list.Capacity(), 2 * list.Count());
}

TEST(OxPtrList, IndexedOperationsCheckTheirIndex) {
    ReportCapture capture;
    ox_PTRLIST list(2, 2);
    EXPECT_EQ(list.InsertAt(0, P(1)), 1);
    EXPECT_EQ(list.InsertAt(1, P(3)), 1);  // at count: appends
    EXPECT_EQ(list.InsertAt(1, P(2)), 1);
    EXPECT_EQ(list.InsertAt(4, P(9)), 0);  // count + 1
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Get(1), P(2));
    EXPECT_EQ(list.Get(3), nullptr);
    EXPECT_EQ(list.Get(-1), nullptr);
    EXPECT_EQ(list.Swap(0, 2), 1);
    EXPECT_EQ(list.Swap(0, 3), 0);
    EXPECT_EQ(list.Get(0), P(3));
    EXPECT_EQ(list.IndexOf(P(1)), 2);
    EXPECT_EQ(list.IndexOf(P(7)), -1);
    EXPECT_EQ(list.Remove(P(7)), 0);
    EXPECT_EQ(list.Remove(P(2)), 1);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.SetAt(5, P(1)), 0);
    // Each refused indexed call adds one kOxErrBadIndex report, six in all.
    EXPECT_EQ(g_reported, (std::vector<int>(6, kOxErrBadIndex)));
}

struct Counted {
    explicit Counted(int* deaths) : deaths(deaths) {}
    // Counts destructions, so the test can tell which calls free items.
    virtual ~Counted() { ++*deaths; }
    int* deaths;
};

TEST(OxPtrList, OwningListFreesWhatItDeletes) {
    int deaths = 0;
    {
        ox_OWNINGLIST<Counted> list(0, 8);
        auto* a = new Counted(&deaths);
        auto* b = new Counted(&deaths);
        list.Add(a);
        list.Add(b);
        list.Add(new Counted(&deaths));
        // A null entry is stored like any other item.
        list.Add(nullptr);
        EXPECT_EQ(list.DeleteAt(0), 1);
        EXPECT_EQ(deaths, 1);
        list.Remove(b);  // removed, not freed
        EXPECT_EQ(deaths, 1);
        list.Delete(b);  // absent: still freed
        EXPECT_EQ(deaths, 2);
        // The third Counted and the null entry remain.
        EXPECT_EQ(list.Count(), 2);
    }
    // Destroying the list frees the remaining Counted.
    EXPECT_EQ(deaths, 3);
    auto* plain = new ox_OWNINGLIST<Counted>(1, 1);
    plain->Add(new Counted(&deaths));
    // DeletePtrList frees the list together with its owned item, and it accepts nullptr.
    DeletePtrList(plain);
    DeletePtrList(nullptr);
    EXPECT_EQ(deaths, 4);
}

// A list that records what it frees, watched by a recorder of removals.
struct Removal {
    int index;
    void* item;
    bool operator==(const Removal&) const = default;
};
class RecordingList final : public ox_PTRLIST {
public:
    using ox_PTRLIST::ox_PTRLIST;
    // Records instead of freeing, because the items are fake P pointers.
    void FreeItem(void* item) override { freed.push_back(item); }
    std::vector<void*> freed;
};
class RemovalWatch final : public OxListWatch {
public:
    explicit RemovalWatch(std::vector<Removal>* out) : out_(out) {}
    void Inserted(const ox_PTRLIST&, int) override {}
    void Removed(const ox_PTRLIST&, int index, void* item) override { out_->push_back({index, item}); }
    void Replaced(const ox_PTRLIST&, int, void*) override {}
    void Swapped(const ox_PTRLIST&, int, int) override {}
    void Cleared() override {}

private:
    std::vector<Removal>* out_;
};

// Deleting the marked entries in one pass leaves, frees and tells what deleting them one by one
// from the last to the first does.
TEST(OxPtrList, DeletingMarkedEntriesAgreesWithDeletingThemOneByOne) {
    std::mt19937 random(5);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        const int count = static_cast<int>(random() % 40);
        // On every third round the mask matches the list length. Otherwise it is up to two entries
        // shorter, and items past its end must be kept.
        std::vector<uint8_t> drop(static_cast<size_t>(count + (round % 3 == 0 ? 0 : -std::min(count, 2))), 0);
        for (auto& d : drop)
            d = random() % 3 == 0;
        RecordingList batch(0, 8), single(0, 8);
        std::vector<Removal> batchTold, singleTold;
        batch.SetWatch(std::make_unique<RemovalWatch>(&batchTold));
        single.SetWatch(std::make_unique<RemovalWatch>(&singleTold));
        for (int i = 0; i < count; ++i) {
            batch.Add(P(i + 1));
            single.Add(P(i + 1));
        }
        int expected = 0;
        // Deleting from the last index to the first keeps the lower indices still to be deleted
        // valid.
        for (int i = static_cast<int>(drop.size()) - 1; i >= 0; --i)
            if (drop[static_cast<size_t>(i)]) {
                EXPECT_EQ(single.DeleteAt(i), 1);
                ++expected;
            }
        EXPECT_EQ(batch.DeleteMarked(drop), expected);
        EXPECT_EQ(std::vector<void*>(batch.Items(), batch.Items() + batch.Count()),
                  std::vector<void*>(single.Items(), single.Items() + single.Count()));
        EXPECT_EQ(batch.freed, single.freed);
        // The watch must see the same removals, with the same indices and items in the same order,
        // as the one-by-one deletions.
        EXPECT_EQ(batchTold, singleTold);
    }
}

int CompareInts(const void* item, const void* key) {
    auto a = static_cast<int>(reinterpret_cast<intptr_t>(item)), b = static_cast<int>(reinterpret_cast<intptr_t>(key));
    return (a >> 4) - (b >> 4);  // the low 4 bits tell equal keys apart
}

// The key goes in the bits above the low four and a tag in the low four, so K(5, 1) and K(5)
// compare equal but are different pointers.
void* K(int key, int tag = 0) { return reinterpret_cast<void*>(static_cast<intptr_t>(key * 16 + tag)); }

TEST(OxSortedList, KeepsOrderAndItsDuplicateRules) {
    ox_SORTEDLIST_CB list(0, 4, CompareInts);
    for (int k : {5, 1, 9, 3, 7})
        EXPECT_GE(list.Add(K(k)), 0);
    std::vector<void*> got(list.Items(), list.Items() + list.Count());
    EXPECT_EQ(got, (std::vector<void*>{K(1), K(3), K(5), K(7), K(9)}));
    // Duplicates are refused by default: -1 is returned and the count stays 5.
    EXPECT_EQ(list.Add(K(5, 1)), -1);
    EXPECT_EQ(list.Count(), 5);
    EXPECT_EQ(list.IndexOf(K(7)), 3);
    EXPECT_EQ(list.IndexOf(K(4)), -1);
    int pos = -1;
    // A missing key gives 0 and writes its insertion point: 4 falls between 3 and 5, at index 2.
    EXPECT_EQ(list.Find(K(4), &pos), 0);
    EXPECT_EQ(pos, 2);  // insertion point
    EXPECT_EQ(list.Find(K(10), &pos), 0);
    EXPECT_EQ(pos, 5);

    list.AllowDuplicates(true);
    // With duplicates allowed, a new equal item goes before the existing equal ones, so the latest
    // comes first: K(5, 2), K(5, 1), K(5).
    EXPECT_EQ(list.Add(K(5, 1)), 2);  // before the equal item already there
    EXPECT_EQ(list.Add(K(5, 2)), 2);
    EXPECT_EQ(list.Get(2), K(5, 2));
    EXPECT_EQ(list.Get(3), K(5, 1));
    EXPECT_EQ(list.Get(4), K(5));
    EXPECT_EQ(list.Find(K(5), &pos), 1);
    EXPECT_EQ(pos, 2);  // the first of the equal items
}

TEST(OxUserData, StoresBlobsPerOwnerAndKey) {
    ox_USERDATASTORE store;
    unsigned char buf[16] = {};
    EXPECT_EQ(store.Get(1, 1, buf, sizeof buf), 0u);
    // A null buffer or a zero size is refused with 0.
    EXPECT_EQ(store.Set(1, 1, nullptr, 4), 0);
    EXPECT_EQ(store.Set(1, 1, "abc", 0), 0);

    const unsigned char ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const unsigned char four[4] = {0xA, 0xB, 0xC, 0xD};
    EXPECT_EQ(store.Set(0xFFFFFFFF, 7, ten, 10), 1);
    EXPECT_EQ(store.Set(0xFFFFFFFF, 7, four, 4), 1);
    // The shorter value replaces the longer one whole: the old tail never comes back.
    EXPECT_EQ(store.Get(0xFFFFFFFF, 7, nullptr, 0), 4u);
    EXPECT_EQ(store.Get(0xFFFFFFFF, 7, buf, sizeof buf), 4u);
    EXPECT_EQ(std::memcmp(buf, four, 4), 0);
    // A buffer smaller than the value gets only its own length in bytes, and that count is
    // returned.
    EXPECT_EQ(store.Get(0xFFFFFFFF, 7, buf, 2), 2u);

    // Owners and keys compare as unsigned 32-bit values; many of them stay findable.
    for (uint32_t owner : {0u, 2u, 0x80000000u, 1u})
        for (uint32_t key = 0; key < 20; ++key)
            EXPECT_EQ(store.Set(owner, key * 0x10000001u, &key, sizeof key), 1);
    for (uint32_t owner : {0u, 1u, 2u, 0x80000000u})
        for (uint32_t key = 0; key < 20; ++key) {
            uint32_t v = 99;
            EXPECT_EQ(store.Get(owner, key * 0x10000001u, &v, sizeof v), 4u);
            EXPECT_EQ(v, key);
        }
    // RemoveOwner(2) returns 0. After it, owner 2 has no data and no group, while owner 1 keeps
    // its 4-byte values.
    EXPECT_EQ(store.RemoveOwner(2), 0);
    EXPECT_EQ(store.Get(2, 0, nullptr, 0), 0u);
    EXPECT_EQ(store.Get(1, 0, nullptr, 0), 4u);
    EXPECT_EQ(store.FindGroup(2, false), nullptr);
}

}  // namespace
