/*
 * Checks that a DirtyOracle starts with no recorded changes and only its root node in use. It also
 * checks that releasing the root's subtree keeps the root with every child null, and that the node
 * capacity depends on the constructor's depth.
 */
#include "DirtyOracle.h"

#include <gtest/gtest.h>

TEST(DirtyOracle, NewOracleHoldsOnlyItsRoot) {
    DirtyOracle oracle;
    EXPECT_EQ(0, oracle.GetChangeCount());
    EXPECT_EQ(21845, oracle.GetNodeCapacity());
    EXPECT_EQ(1, oracle.GetNodesInUse());
    ASSERT_NE(nullptr, oracle.GetRoot());
    oracle.ReleaseSubtree(oracle.GetRoot());
    EXPECT_EQ(1, oracle.GetNodesInUse());
    for (DirtyOracle::Node* child : oracle.GetRoot()->children)
        EXPECT_EQ(nullptr, child);
}

TEST(DirtyOracle, CapacityFollowsTheDepth) {
    // Depth 0 and depth 1 both expect a single node, the root alone.
    const struct { int depth, nodes; } kCases[] = {{7, 5461}, {8, 21845}, {1, 1}, {0, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.depth);
        DirtyOracle oracle(c.depth);
        EXPECT_EQ(c.nodes, oracle.GetNodeCapacity());
        EXPECT_EQ(1, oracle.GetNodesInUse());
    }
}
