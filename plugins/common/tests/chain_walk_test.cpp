// Values made once an item down a chain (ChainValue), as the writers make each item's key times,
// frames, targets and depth from the one above it: a forest asked for in any order makes each
// item's value once, from the value above it, and a walk stops where the item above says it stops
// or where a loop would never end.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "chain_walk.h"

namespace {

struct Node {
    Node* parent = nullptr;
    std::string name;
    bool stops = false;  // nothing above counts for its value
};

// An item's value: the names down its chain from the top (or from where it stops), with how many
// values were made for each item.
struct Chains {
    std::unordered_map<const Node*, std::string> memo;
    std::unordered_map<const Node*, int> made;

    const std::string* At(Node* node, size_t most = 1000) {
        const auto up = [](Node* n) { return n->stops ? nullptr : n->parent; };
        const auto make = [this](Node* n, const std::string* above) {
            ++made[n];
            return (above ? *above + "/" : std::string()) + n->name;
        };
        return ChainValue(node, memo, up, make, most);
    }
};

TEST(ChainValue, MakesEachItemOnceFromTheOneAboveInAnyOrder) {
    // a - b - c - d, and b - e - f; e stops the walk (its value takes nothing from above).
    Node a{nullptr, "a"}, b{&a, "b"}, c{&b, "c"}, d{&c, "d"}, e{&b, "e", true}, f{&e, "f"};
    const struct {
        const char* what;
        std::vector<Node*> order;
    } kOrders[] = {
        {"top first", {&a, &b, &c, &d, &e, &f}},
        {"leaves first", {&d, &f, &c, &e, &b, &a}},
        {"again and again", {&d, &d, &f, &a, &f, &c}},
    };
    for (const auto& order : kOrders) {
        SCOPED_TRACE(order.what);
        Chains chains;
        for (Node* node : order.order)
            ASSERT_NE(chains.At(node), nullptr);
        EXPECT_EQ(*chains.At(&d), "a/b/c/d");
        EXPECT_EQ(*chains.At(&f), "e/f");
        for (const auto& [node, times] : chains.made)
            EXPECT_EQ(times, 1) << node->name;
    }
    Chains none;
    EXPECT_EQ(none.At(nullptr), nullptr);
}

TEST(ChainValue, ALoopEndsAfterAsManyItemsAsAllowed) {
    Node a{nullptr, "a"}, b{&a, "b"}, c{&b, "c"};
    a.parent = &c;  // no tree: a loop
    Chains chains;
    const std::string* value = chains.At(&c, 3);
    ASSERT_NE(value, nullptr);
    // The walk took c, b and a; a, the last walked, is made as if at the top.
    EXPECT_EQ(*value, "a/b/c");
    EXPECT_EQ(chains.made.size(), 3u);
}

}  // namespace
