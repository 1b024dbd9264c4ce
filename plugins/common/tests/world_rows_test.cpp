// Worlds kept in rows (WorldRows), as the writers keep them: each item's world at a time worked out
// from its parent's, items keyed one after another over all their times. Past the table's floor, a
// deep chain, a chain whose items each ask for scattered times of their own, many chains side by
// side and a chain whose items each carry a leaf keyed after the whole chain work out each world a
// few times at most, every world comes out as worked out from the top, and the table keeps within
// the bound it states, whatever the depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "scene_pose.h"

namespace {

// Items in chains (parents first: an item's parent comes before it, -1 at the top), each keyed at
// some of the times 0 .. times - 1, in the order given.
struct Scene {
    const char* what;
    std::vector<int> parents;
    std::vector<int> order;
    int times;
    // Whether the item is keyed at the time (each asks for its parent's world there too).
    bool (*keyedAt)(int item, int time);
};

// An item's world at a time: its parent's plus a term of its own, so that a world taken from the
// wrong row or time shows.
long long Own(int item, int time) { return (item + 1) * 1000003LL + time * 7919LL + item % 13; }

class Keying {
public:
    Keying(const Scene& scene, size_t floor) : scene_(scene), rows_(floor) {
        for (int parent : scene.parents)
            depths_.push_back(parent < 0 ? 1 : depths_[static_cast<size_t>(parent)] + 1);
    }

    // The world of the item at the time as the writers work it out: up to the first kept (or the
    // top), then down, each kept on the way.
    long long WorldAt(int item, int time) {
        const auto t = static_cast<uint32_t>(time);
        walk_.clear();
        long long above = 0;
        for (int a = item; a >= 0; a = scene_.parents[static_cast<size_t>(a)]) {
            if (const long long* kept = rows_.Find(Key(a), t)) {
                above = *kept;
                break;
            }
            walk_.push_back(a);
        }
        for (size_t i = walk_.size(); i-- > 0;) {
            const int a = walk_[i];
            ++workedOut_;
            above += Own(a, time);
            const int parent = scene_.parents[static_cast<size_t>(a)];
            rows_.Put(Key(a), t, depths_[static_cast<size_t>(a)], parent < 0 ? nullptr : Key(parent)) = above;
        }
        largest_ = std::max(largest_, rows_.size());
        return above;
    }
    // The world worked out from the top without the table.
    long long Plain(int item, int time) const {
        long long sum = 0;
        for (int a = item; a >= 0; a = scene_.parents[static_cast<size_t>(a)])
            sum += Own(a, time);
        return sum;
    }

    long long WorkedOut() const { return workedOut_; }
    size_t Largest() const { return largest_; }
    int Depth(int item) const { return depths_[static_cast<size_t>(item)]; }

private:
    const void* Key(int item) const { return &scene_.parents[static_cast<size_t>(item)]; }

    const Scene& scene_;
    WorldRows<long long> rows_;
    std::vector<int> depths_;
    std::vector<int> walk_;
    long long workedOut_ = 0;
    size_t largest_ = 0;
};

Scene Chain(int depth, int times, bool (*keyedAt)(int, int)) {
    Scene scene{"", {}, {}, times, keyedAt};
    for (int i = 0; i < depth; ++i) {
        scene.parents.push_back(i - 1);
        scene.order.push_back(i);
    }
    return scene;
}

TEST(WorldRows, ChainsPastTheFloorWorkOutEachWorldAFewTimes) {
    constexpr size_t kFloor = 1024;
    const auto everyTime = [](int, int) { return true; };
    // Each item skips every third time, a different third from its parent's: it asks for times its
    // parent was never keyed at.
    const auto shifting = [](int item, int time) { return (item + time) % 3 != 0; };
    // Each item at about one time in eight of its own, as pose keys split spans where each item's
    // motion bends: most times an item asks for are new to its parent, and to every row above.
    const auto scattered = [](int item, int time) {
        return ((static_cast<unsigned>(item) * 2654435761u) ^ (static_cast<unsigned>(time) * 40503u)) % 8 == 0;
    };
    std::vector<Scene> scenes;
    scenes.push_back(Chain(300, 100, everyTime));
    scenes.back().what = "a chain of 300 over 100 times";
    scenes.push_back(Chain(300, 100, shifting));
    scenes.back().what = "a chain of 300, each item at two times in three, its parent's others";
    scenes.push_back(Chain(400, 200, scattered));
    scenes.back().what = "a chain of 400, each item at scattered times of its own";
    {
        // 60 chains of 40, side by side, one after another.
        Scene forest{"60 chains of 40 side by side over 50 times", {}, {}, 50, everyTime};
        for (int c = 0; c < 60; ++c)
            for (int i = 0; i < 40; ++i) {
                forest.parents.push_back(i == 0 ? -1 : static_cast<int>(forest.parents.size()) - 1);
                forest.order.push_back(static_cast<int>(forest.parents.size()) - 1);
            }
        scenes.push_back(forest);
    }
    {
        // A chain of 150 whose items each carry a leaf, the leaves keyed after the whole chain.
        Scene comb{"a chain of 150 with a leaf on each item, the leaves last", {}, {}, 60, everyTime};
        for (int i = 0; i < 150; ++i)
            comb.parents.push_back(i - 1);
        for (int i = 0; i < 150; ++i)
            comb.parents.push_back(i);
        for (int i = 0; i < 300; ++i)
            comb.order.push_back(i);
        scenes.push_back(comb);
    }
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.what);
        Keying keying(scene, kFloor);
        long long itemTimes = 0, wrong = 0;
        int deepest = 0;
        for (const int item : scene.order) {
            deepest = std::max(deepest, keying.Depth(item));
            const int parent = scene.parents[static_cast<size_t>(item)];
            for (int time = 0; time < scene.times; ++time) {
                if (!scene.keyedAt(item, time))
                    continue;
                ++itemTimes;
                if (parent >= 0 && keying.WorldAt(parent, time) != keying.Plain(parent, time))
                    ++wrong;
                if (keying.WorldAt(item, time) != keying.Plain(item, time))
                    ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
        // Each world once, again for a time an item's parent never had, and for a time new to the
        // chain, the chain above once; a time some row above has walks no further than the
        // nearest row kept for the save. Dropping the rows above, each item would walk its whole
        // chain for those times: hundreds of times as many.
        const long long walks = static_cast<long long>(deepest) * scene.times;
        EXPECT_LE(keying.WorkedOut(), 2 * itemTimes + walks) << itemTimes << " item times";
        EXPECT_LE(keying.WorkedOut(), (WorldRows<long long>::kPinEvery + 2) * itemTimes + walks)
            << itemTimes << " item times";
        // Within the floor, the two rows in use and a row every kPinEvery levels, whatever the
        // depth.
        const size_t times = static_cast<size_t>(scene.times);
        const size_t bound = kFloor + 2 * times + static_cast<size_t>(deepest / WorldRows<long long>::kPinEvery) * times;
        EXPECT_LE(keying.Largest(), bound);
    }
}

// Many short chains side by side, far past the floor: rows go (the table holds far fewer worlds than
// were worked out), the rows used last stay, and a world found again after its row went comes out
// the same.
TEST(WorldRows, RowsUsedLongestAgoGoWhole) {
    WorldRows<int> rows(64);
    int keys[400];
    for (int i = 0; i < 400; ++i)
        for (uint32_t t = 0; t < 8; ++t)
            rows.Put(&keys[i], t, 1) = i * 10 + static_cast<int>(t);
    // Twice the deepest (1) times the longest row (8) is less than the floor: 64 kept, 8 rows.
    EXPECT_LE(rows.size(), 64u);
    EXPECT_EQ(rows.size() % 8, 0u);
    EXPECT_EQ(rows.Find(&keys[0], 0), nullptr);
    ASSERT_NE(rows.Find(&keys[399], 7), nullptr);
    EXPECT_EQ(*rows.Find(&keys[399], 7), 3997);
    // A row found is used: the next rows to go are others.
    ASSERT_NE(rows.Find(&keys[392], 3), nullptr);
    for (int i = 0; i < 7; ++i)
        for (uint32_t t = 0; t < 8; ++t)
            rows.Put(&keys[i], t, 1) = -1;
    ASSERT_NE(rows.Find(&keys[392], 3), nullptr);
    EXPECT_EQ(*rows.Find(&keys[392], 3), 3923);
    EXPECT_EQ(rows.Find(&keys[393], 3), nullptr);
    rows.clear();
    EXPECT_EQ(rows.size(), 0u);
    EXPECT_EQ(rows.Find(&keys[392], 3), nullptr);
}

// Rows far longer than their first block, and rows that go handing their blocks to the rows made
// after them (a floor below one row, near it and past many): every time put is found with its own
// world across every block, in the rows kept and in rows made again after theirs went.
TEST(WorldRows, LongRowsAndRowsMadeAgainKeepEveryWorldPut) {
    struct Case {
        size_t floor;
        uint32_t times;  // put in each row
        int rows;
    };
    for (const Case& c : {Case{16, 3000, 6}, Case{4000, 2500, 9}, Case{100000, 1200, 12}}) {
        SCOPED_TRACE(testing::Message() << "floor " << c.floor << ", " << c.times << " times a row");
        WorldRows<long long> rows(c.floor);
        std::vector<int> keys(static_cast<size_t>(c.rows));
        const auto world = [](int row, uint32_t time) { return row * 1000003LL + time * 7LL; };
        for (int pass = 0; pass < 2; ++pass)
            for (int r = 0; r < c.rows; ++r) {
                // Times in a scattered order, each once.
                for (uint32_t i = 0; i < c.times; ++i) {
                    const auto time = static_cast<uint32_t>(uint64_t{i} * 2654435761u % 1000003u);
                    long long& put = rows.Put(&keys[static_cast<size_t>(r)], time, 1);
                    if (pass == 0 || put == 0)
                        put = world(r, time);
                }
                for (uint32_t i = 0; i < c.times; ++i) {
                    const auto time = static_cast<uint32_t>(uint64_t{i} * 2654435761u % 1000003u);
                    const long long* found = rows.Find(&keys[static_cast<size_t>(r)], time);
                    ASSERT_NE(found, nullptr) << "row " << r << ", time " << time;
                    ASSERT_EQ(*found, world(r, time)) << "row " << r << ", time " << time;
                }
                EXPECT_EQ(rows.Find(&keys[static_cast<size_t>(r)], 1000003u), nullptr);
            }
        // The rows put last stay; the floor holds the others.
        EXPECT_LE(rows.size(), std::max<size_t>(c.floor, 2 * c.times) + 2 * c.times);
    }
}

}  // namespace
