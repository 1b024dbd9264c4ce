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
