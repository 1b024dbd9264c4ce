#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "CvCommon.h"
#include "ScopedPointer.h"
#include "ScopedPointerArray.h"

// Records the order in which objects are deleted.
struct Tracked {
    explicit Tracked(int id, std::vector<int>* deaths) : id(id), deaths(deaths) {}
    ~Tracked() { deaths->push_back(id); }
    int id;
    std::vector<int>* deaths;
};

TEST(ScopedPointer, ResetDeletesTheOldObjectOnly) {
    std::vector<int> deaths;
    ScopedPointer<Tracked> p(new Tracked(1, &deaths));
    p.Reset(p.Get());  // the same object: kept
    EXPECT_TRUE(deaths.empty());
    p.Reset(new Tracked(2, &deaths));
    EXPECT_EQ((std::vector<int>{1}), deaths);
    Tracked* taken = p.Take();
    EXPECT_FALSE(p);
    delete taken;
    ScopedPointer<Tracked> q(new Tracked(3, &deaths));
    ScopedPointer<Tracked> r(std::move(q));
    EXPECT_EQ(3, r->id);
    r.Reset();
    EXPECT_EQ((std::vector<int>{1, 2, 3}), deaths);
}

TEST(ScopedPointerArray, RemovingLeavesAHoleTheNextAddFills) {
    std::vector<int> deaths;
    ScopedPointerArray<Tracked> a;
    Tracked* objects[4];
    for (int i = 0; i < 4; ++i) {
        objects[i] = new Tracked(i, &deaths);
        EXPECT_EQ(1, a.Add(objects[i]));
    }
    EXPECT_EQ(1, a.Remove(objects[2]));
    EXPECT_EQ((std::vector<int>{2}), deaths);
    EXPECT_EQ(4, a.Count());
    EXPECT_EQ(nullptr, a.Get(2));
    EXPECT_EQ(objects[3], a.Get(3));  // the others keep their index
    Tracked* next = new Tracked(9, &deaths);
    a.Add(next);
    EXPECT_EQ(next, a.Get(2));
    EXPECT_EQ(4, a.Count());
    EXPECT_EQ(1, a.Add(nullptr));
    EXPECT_EQ(4, a.Count());
}

TEST(ScopedPointerArray, GrowsByTheGrowStep) {
    std::vector<int> deaths;
    ScopedPointerArray<Tracked> a(5);
    a.Add(new Tracked(0, &deaths));
    EXPECT_EQ(5, a.Capacity());
    for (int i = 1; i < 6; ++i)
        a.Add(new Tracked(i, &deaths));
    EXPECT_EQ(10, a.Capacity());
    EXPECT_EQ(6, a.Count());
    a.Clear();
    EXPECT_EQ((std::vector<int>{5, 4, 3, 2, 1, 0}), deaths);  // last slot first
    EXPECT_EQ(0, a.Count());
    EXPECT_EQ(0, a.Capacity());
}

TEST(ScopedPointerArray, AppendGoesLastPastHolesAndGrowsByHalves) {
    std::vector<int> deaths;
    ScopedPointerArray<Tracked> a(5);
    Tracked* first = new Tracked(0, &deaths);
    a.Add(first);
    a.Add(new Tracked(1, &deaths));
    a.Remove(first);
    EXPECT_EQ(2, a.Append(new Tracked(2, &deaths))) << "the hole is left for Add";
    EXPECT_EQ(nullptr, a.Get(0));
    EXPECT_EQ(-1, a.Append(nullptr));
    EXPECT_EQ(3, a.Count());
    // Capacities seen while appending: few, each at least half again the one before.
    std::vector<int> capacities = {a.Capacity()};
    for (int i = 3; i < 10000; ++i) {
        EXPECT_EQ(i, a.Append(new Tracked(i, &deaths)));
        if (a.Capacity() != capacities.back())
            capacities.push_back(a.Capacity());
    }
    EXPECT_LT(capacities.size(), 25u);
    for (size_t i = 1; i < capacities.size(); ++i)
        EXPECT_GE(capacities[i], capacities[i - 1] + capacities[i - 1] / 2);
    EXPECT_EQ(10000, a.Count());
    a.Clear();
    EXPECT_EQ(10000u, deaths.size());
}

TEST(ScopedPointerArray, SetAt) {
    std::vector<int> deaths;
    ScopedPointerArray<Tracked> a;
    Tracked* seven = new Tracked(7, &deaths);
    EXPECT_EQ(1, a.SetAt(seven, 7));
    EXPECT_EQ(8, a.Count());
    EXPECT_EQ(8, a.Capacity());
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(nullptr, a.Get(i));
    EXPECT_EQ(seven, a.Get(7));

    // Setting the object the slot already holds keeps it alive and held.
    EXPECT_EQ(1, a.SetAt(seven, 7));
    EXPECT_TRUE(deaths.empty());
    EXPECT_EQ(7, a.Get(7)->id);

    EXPECT_EQ(1, a.SetAt(new Tracked(70, &deaths), 7));  // replaces: the old one is deleted
    EXPECT_EQ((std::vector<int>{7}), deaths);
    EXPECT_EQ(0, a.SetAt(new Tracked(-1, &deaths), -1));  // a negative index deletes the argument
    EXPECT_EQ((std::vector<int>{7, -1}), deaths);
    EXPECT_EQ(0, a.SetAt(nullptr, 3));
}

TEST(ScopedPointerArray, RemoveTakeAndForeignObjects) {
    std::vector<int> deaths;
    ScopedPointerArray<Tracked> a, b;
    Tracked* mine = new Tracked(1, &deaths);
    Tracked* theirs = new Tracked(2, &deaths);
    a.Add(mine);
    b.Add(theirs);
    EXPECT_EQ(0, a.Remove(theirs));  // another array owns it: not deleted
    EXPECT_EQ(0, a.Remove(nullptr));
    EXPECT_TRUE(deaths.empty());
    EXPECT_EQ(0, a.RemoveAt(5));
    EXPECT_EQ(1, a.RemoveAt(0));
    EXPECT_EQ(0, a.RemoveAt(0));  // already empty
    EXPECT_EQ((std::vector<int>{1}), deaths);
    Tracked* moved = b.Take(0);
    EXPECT_EQ(theirs, moved);
    EXPECT_EQ(nullptr, b.Get(0));
    EXPECT_EQ(nullptr, b.Take(3));
    a.Add(moved);  // moves from one owner to another
    EXPECT_EQ(moved, a.Get(0));
}

TEST(ScopedPointerArrayDeathTest, ConsistencyFailuresAreFatal) {
    std::vector<int> deaths;
    ScopedPointerArray<Tracked> a;
    Tracked* one = new Tracked(1, &deaths);
    a.Add(one);
    EXPECT_EXIT(a.Get(1), testing::ExitedWithCode(kCvFatalErrorExitCode), "Crash");
    EXPECT_EXIT(a.Add(one), testing::ExitedWithCode(kCvFatalErrorExitCode), "Crash");
    EXPECT_EXIT(a.SetAt(one, 3), testing::ExitedWithCode(kCvFatalErrorExitCode), "Crash");
}

// Random adds, appends, sets, removals and takes over a few hundred slots (past the length from
// which the array keeps a table of its objects and runs of its empty slots) agree with a plain list
// of slots searched from the start, as the array's rules say: add fills the first empty slot.
TEST(ScopedPointerArray, LongArraysAgreeWithAPlainSearchedList) {
    std::vector<int> deaths;
    ScopedPointerArray<Tracked> a(5);
    std::vector<Tracked*> plain;
    std::vector<Tracked*> taken;
    uint32_t seed = 2024;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % n);
    };
    int made = 0;
    for (int step = 0; step < 5000; ++step) {
        const int count = static_cast<int>(plain.size());
        switch (next(6)) {
        case 0: {  // add: the first empty slot, else a new last one
            Tracked* t = new Tracked(made++, &deaths);
            ASSERT_EQ(1, a.Add(t));
            auto hole = std::find(plain.begin(), plain.end(), nullptr);
            if (hole != plain.end())
                *hole = t;
            else
                plain.push_back(t);
            break;
        }
        case 1: {  // append
            Tracked* t = new Tracked(made++, &deaths);
            ASSERT_EQ(count, a.Append(t));
            plain.push_back(t);
            break;
        }
        case 2: {  // set at a slot up to a few past the end
            const int i = next(static_cast<uint32_t>(count + 4));
            Tracked* t = new Tracked(made++, &deaths);
            ASSERT_EQ(1, a.SetAt(t, i));
            if (i >= count)
                plain.resize(static_cast<size_t>(i) + 1, nullptr);
            plain[static_cast<size_t>(i)] = t;
            break;
        }
        case 3:  // remove the object of a slot; an empty slot gives null, which is refused
            if (count) {
                const int i = next(static_cast<uint32_t>(count));
                ASSERT_EQ(plain[static_cast<size_t>(i)] ? 1 : 0, a.Remove(plain[static_cast<size_t>(i)]));
                plain[static_cast<size_t>(i)] = nullptr;
            }
            break;
        case 4:
            if (count) {
                const int i = next(static_cast<uint32_t>(count));
                ASSERT_EQ(plain[static_cast<size_t>(i)] ? 1 : 0, a.RemoveAt(i));
                plain[static_cast<size_t>(i)] = nullptr;
            }
            break;
        case 5:  // take, and sometimes give back through add
            if (count) {
                const int i = next(static_cast<uint32_t>(count));
                Tracked* t = a.Take(i);
                ASSERT_EQ(plain[static_cast<size_t>(i)], t);
                plain[static_cast<size_t>(i)] = nullptr;
                if (t)
                    taken.push_back(t);
            }
            break;
        }
        ASSERT_EQ(static_cast<int>(plain.size()), a.Count());
        for (size_t i = 0; i < plain.size(); ++i)
            ASSERT_EQ(plain[i], a.Get(static_cast<int>(i))) << "slot " << i << " after step " << step;
        if (count > 300)  // keep the array within a few hundred slots
            a.Clear(), plain.clear();
    }
    for (Tracked* t : taken)
        delete t;
    a.Clear();
    EXPECT_EQ(static_cast<size_t>(made), deaths.size()) << "every object deleted once";
}
