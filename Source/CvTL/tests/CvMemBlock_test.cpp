/*
 * Tests of CvMemBlock: the capacity chosen for each requested size, how shrinking, growing and
 * setting an exact capacity treat size, capacity and stored bytes, and that a byte size past 32
 * bits ends the process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "CvCommon.h"
#include "CvMemBlock.h"

TEST(CvMemBlock, CapacityFollowsRoundingTable) {
    // Each requested size maps to the capacity beside it. For example, 129 bytes get 160 and 513
    // get 640, while 512 and 4096 keep their own value.
    const struct { uint32_t size, capacity; } kCases[] = {
        {1, 128},      {100, 128},    {128, 128},    {129, 160},     {512, 512},    {513, 640},
        {4096, 4096},  {4097, 8192},  {32000, 32768}, {32768, 32768}, {32769, 65536}, {70000, 98304},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.size);
        std::unique_ptr<CvMemBlock> block(CvMemBlock::Create(c.size, __FILE__, __LINE__));
        EXPECT_EQ(c.size, block->GetSize());
        EXPECT_EQ(c.capacity, block->GetCapacity());
        EXPECT_NE(nullptr, block->GetData());
    }
}

TEST(CvMemBlock, ShrinkingKeepsCapacityAndZeroFrees) {
    CvMemBlock block;
    block.Init(513);
    EXPECT_EQ(640u, block.GetCapacity());
    block.Resize(200, 1);
    EXPECT_EQ(640u, block.GetCapacity());
    EXPECT_EQ(200u, block.GetSize());
    // A size of zero releases the storage, unlike the shrink to 200, which kept all 640 bytes.
    block.Resize(0, 4);
    EXPECT_EQ(0u, block.GetCapacity());
    EXPECT_EQ(0u, block.GetSize());
    EXPECT_EQ(nullptr, block.GetData());
}

TEST(CvMemBlock, GrowingKeepsBytesAndCountsElements) {
    CvMemBlock block;
    block.Resize(10, 1);
    std::memcpy(block.GetData(), "0123456789", 10);
    // Resize takes a count and an element size. 1000 eight-byte elements make 8000 bytes, which
    // land on 8192, and the first ten bytes survive the move.
    block.Resize(1000, 8);  // 8000 bytes
    EXPECT_EQ(8000u, block.GetSize());
    EXPECT_EQ(8192u, block.GetCapacity());
    EXPECT_EQ(0, std::memcmp(block.GetData(), "0123456789", 10));
}

TEST(CvMemBlock, SetCapacityIsExactAndCutsSize) {
    CvMemBlock block;
    block.Resize(300, 1);
    block.SetCapacity(1000);
    EXPECT_EQ(1000u, block.GetCapacity());
    EXPECT_EQ(300u, block.GetSize());
    // A capacity below the size cuts the size to it.
    block.SetCapacity(50);
    EXPECT_EQ(50u, block.GetCapacity());
    EXPECT_EQ(50u, block.GetSize());
    block.SetCapacity(0);
    EXPECT_EQ(nullptr, block.GetData());
}

TEST(CvMemBlockDeathTest, SizeBeyond32BitsIsFatal) {
    // 0x10000 elements of 0x10000 bytes make 2^32 bytes, one more than 32 bits hold.
    EXPECT_EXIT(
        {
            CvMemBlock block;
            block.Resize(0x10000, 0x10000);
        },
        testing::ExitedWithCode(kCvFatalErrorExitCode), "Futility");
}
