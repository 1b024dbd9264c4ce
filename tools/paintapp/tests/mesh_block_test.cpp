/*
 * Tests the shared mesh block against the cube block built by MakeTestBlock. MeshBlockLayout's
 * offsets are pinned with worked numbers. ParseMeshBlock must read the bridge's values and refuse
 * damaged blocks with an error. A block from BuildReturnBlock must parse back to the same picture
 * with its rows and channels reordered. SharedBlock must create its named block exclusively and
 * open it only while its mode is 0600.
 */
#include "MeshBlock.h"

#include "CvIOMemory.h"
#include "block_bytes.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

// One model, 8 vertices, 12 triangles and 1 material: a 168-byte header, a 36-byte model record
// and a 10496-byte material put the triangle arrays at 10700. Six 48-byte corner UV slots come
// before vertex X, and three 32-byte vertex slots before the face normals. The block ends at 168 +
// 36 + 10496 + 1104 + 96 = 11900.
TEST(MeshBlock, RegionsFollowEachOtherInSlotOrder) {
    uint64_t end = 0;
    const auto at = MeshBlockLayout(1, 8, 12, 1, &end);
    EXPECT_EQ(168u, at[0]);
    EXPECT_EQ(204u, at[1]);
    EXPECT_EQ(10700u, at[2]);                  // U of corner 0
    EXPECT_EQ(10700u + 6 * 48, at[8]);         // vertex X
    EXPECT_EQ(10700u + 6 * 48 + 3 * 32, at[11]);  // face normal X
    EXPECT_EQ(at[28] + 24, end);
    EXPECT_EQ(168u + 36 + 10496 + 12 * 92 + 8 * 12, end);
}

TEST(MeshBlock, ReadsTheBridgesBlock) {
    const std::vector<uint8_t> b = MakeTestBlock();
    MeshBlockContents contents;
    std::string error;
    ASSERT_EQ(1, ParseMeshBlock(b.data(), b.size(), &contents, &error)) << error;
    EXPECT_EQ(1, contents.models);
    EXPECT_EQ(8, contents.vertices);
    EXPECT_EQ(12, contents.triangles);
    ASSERT_EQ(1u, contents.materials.size());
    EXPECT_EQ(1, contents.maps);
    EXPECT_EQ("Paint", contents.materials[0].name);
    EXPECT_EQ(0x00A0B0C0u, contents.materials[0].colour);
    EXPECT_EQ(TestPicture(), contents.materials[0].maps[0].pixels);
    // Vertex 0 has all index bits clear, so each coordinate is -1.
    EXPECT_EQ((std::array<float, 3>{-1, -1, -1}), contents.first_vertex);
    // Both raw values are 16384; u reads 16384 / 65536 = 0.25, and the expected 0.75 shows that v
    // is read as 1 minus its fraction.
    EXPECT_EQ((std::array<float, 2>{0.25f, 0.75f}), contents.first_uv);
}

TEST(MeshBlock, RefusesBlocksThatReachPastTheirEnd) {
    uint64_t end = 0;
    const auto at = MeshBlockLayout(1, 8, 12, 1, &end);
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
    } kCases[] = {
        {"shorter than the header", [](std::vector<uint8_t>& b) { b.resize(100); }},
        {"material region past the end", [](std::vector<uint8_t>& b) { BlockPut32(b, 12, 2); }},
        {"huge material count", [](std::vector<uint8_t>& b) { BlockPut32(b, 12, 0x7fffffff); }},
        {"negative triangle count", [](std::vector<uint8_t>& b) { BlockPut32(b, 8, 0xffffffff); }},
        {"slot inside the header", [](std::vector<uint8_t>& b) { BlockPut32(b, 20, 16); }},
        {"slot past the end", [](std::vector<uint8_t>& b) { BlockPut32(b, 24, 0xfffffff0); }},
        {"width x height overflows",
         [](std::vector<uint8_t>& b) {
             BlockPut32(b, kTestMap0At + 2080, 0x40000000);
             BlockPut32(b, kTestMap0At + 2084, 0x40000000);
         }},
        {"negative width", [](std::vector<uint8_t>& b) { BlockPut32(b, kTestMap0At + 2084, 0xfffffffc); }},
        {"pixels past the end", [&](std::vector<uint8_t>& b) { BlockPut32(b, kTestMap0At + 2076, static_cast<uint32_t>(b.size() - 8)); }},
        {"odd bits per pixel", [](std::vector<uint8_t>& b) { BlockPut32(b, kTestMap0At + 2088, 32); }},
        {"corner names a vertex past the table", [&](std::vector<uint8_t>& b) { BlockPut32(b, at[15] + 8, 8); }},
        {"model past the arrays", [&](std::vector<uint8_t>& b) { BlockPut32(b, at[0] + 8, 1); }},
    };
    // Each case damages one field of a good block, such as two materials where only one record
    // fits, a slot at 16 inside the header, a width of -4 or a corner naming vertex 8 of 8. The
    // parse must return 0 and say why.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b = MakeTestBlock();
        c.change(b);
        // An exact-size copy, so that ASan sees any read past the block.
        std::vector<uint8_t> exact(b);
        MeshBlockContents contents;
        std::string error;
        EXPECT_EQ(0, ParseMeshBlock(exact.data(), exact.size(), &contents, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(MeshBlock, ReturnBlockCarriesEachMaterialsPictureBottomUpInBlueGreenRed) {
    std::vector<uint8_t> sent = MakeTestBlock();
    MeshBlockContents received;
    std::string error;
    ASSERT_EQ(1, ParseMeshBlock(sent.data(), sent.size(), &received, &error)) << error;
    // The true flag and "paint" show up in the result as byte 132 set to 1 and the text at 133.
    const std::vector<uint8_t> back = BuildReturnBlock(received.materials, true, "paint");
    MeshBlockContents returned;
    ASSERT_EQ(1, ParseMeshBlock(back.data(), back.size(), &returned, &error)) << error;
    ASSERT_EQ(1u, returned.materials.size());
    EXPECT_EQ(1, back[132]);
    EXPECT_STREQ("paint", reinterpret_cast<const char*>(back.data() + 133));
    const MeshBlockPicture& map = returned.materials[0].maps[0];
    ASSERT_EQ(4, map.width);
    ASSERT_EQ(2, map.height);
    const std::vector<uint8_t> picture = TestPicture();
    for (size_t y = 0; y < 2; ++y)
        for (size_t x = 0; x < 4; ++x)
            for (size_t k = 0; k < 3; ++k)
                EXPECT_EQ(picture[(1 - y) * 12 + x * 3 + (2 - k)], map.pixels[y * 12 + x * 3 + k]);
}

TEST(SharedBlock, CreatesPrivatelyAndOpensOnlyPrivateBlocks) {
    const std::vector<uint8_t> bytes = MakeTestBlock();
    std::string error;
    SharedBlock created;
    ASSERT_EQ(1, created.Create(kMeshBlockName, bytes, &error)) << error;
    SharedBlock again;
    // A second Create under the same name must fail while the first block exists.
    EXPECT_EQ(0, again.Create(kMeshBlockName, bytes, &error));  // exclusive

    std::string name;
    // The platform name is needed to reach the object directly with shm_open and widen its mode.
    ASSERT_EQ(1, CvSharedMemoryName(kMeshBlockName, &name));
    SharedBlock opened;
    ASSERT_EQ(1, opened.OpenReadOnly(kMeshBlockName, &error)) << error;
    EXPECT_EQ(bytes.size(), opened.Size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), opened.Data(), bytes.size()));
    opened.Close();

    const int fd = shm_open(name.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, fchmod(fd, 0644));
    close(fd);
    // Once others can read it, the block is refused and the error names the 0600 it needs.
    EXPECT_EQ(0, opened.OpenReadOnly(kMeshBlockName, &error));
    EXPECT_NE(std::string::npos, error.find("0600"));

    created.Remove();
    // After Remove the name no longer opens.
    EXPECT_EQ(0, opened.OpenReadOnly(kMeshBlockName, &error));
}
