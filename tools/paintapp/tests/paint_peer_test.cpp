/*
 * Drives one PaintPeer inside the test process, with no bridge or second program. The peer gets an
 * own-window handle and a post callback that records each post in posts_; Run feeds it text
 * commands, while LoadMe, SaveMe, SICalling and SIMesh stand for the bridges' messages. LightWave
 * loads find their file through a log in the exchange folder's TSRALOG folder, and saves write the
 * UV and path files back beside it. Softimage exchanges go through a shared block, with the
 * replies checked in posts_ by their lparam: 0 on calling, 1 once the block is read, 2 once maps
 * are handed back.
 */
#include "PaintPeer.h"

#include "CvIOMemory.h"
#include "CvImage.h"
#include "ImageIO.h"
#include "UIString.h"
#include "block_bytes.h"
#include "peer_fixture.h"
#include "project_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <thread>

namespace {

// One post the peer asked for, kept as passed to the callback: target window, message name, wparam
// and lparam.
struct Post {
    uintptr_t window;
    std::string message;
    uintptr_t wparam;
    intptr_t lparam;
};

class PaintPeerTest : public PeerFixture {
protected:
    static constexpr uintptr_t kOwn = 0x5000, kDialog = 0x7000;
    // posts_ is declared after peer_, so it is built later; the callback touches it only when the
    // peer posts, which happens from test bodies after construction.
    PaintPeer peer_{kOwn, [this](uintptr_t w, const char* m, uintptr_t wp, intptr_t lp) {
                        posts_.push_back({w, m, wp, lp});
                        return true;
                    }};
    std::vector<Post> posts_;

    // Command itself must return true for each line run here; its outcome comes from ok and error,
    // folded into one string so a test compares it whole, e.g. "failed: no block received to
    // answer".
    std::string Run(const std::string& line) {
        bool ok = false;
        std::string error;
        EXPECT_TRUE(peer_.Command(line, &ok, &error));
        return ok ? "ok" : "failed: " + error;
    }
};

}  // namespace

TEST_F(PaintPeerTest, LoadsTheProjectTheLogNamesAndSavesUVsAndPaintedMaps) {
    WriteFile("lightwave.tsr", MakeProject(SampleProject()).bytes);
    WriteLog(832080928, "lightwave.tsr\n");
    // The counts come from SampleProject: one part, three triangles, four vertices and the
    // materials "Skin" and "Cloth".
    EXPECT_EQ("lw-load 832080928 lightwave.tsr parts 1 triangles 3 vertices 4 materials 2", peer_.LoadMe(832080928));
    EXPECT_EQ("ok", Run("lw-move-uvs 0.25 0"));
    EXPECT_EQ("ok", Run("lw-paint 1 0"));
    EXPECT_EQ("ok", Run("lw-paint 1 0"));  // painting the same map again lists it once
    EXPECT_EQ("lw-saved 3 1", peer_.SaveMe(832080928));

    std::vector<uint8_t> cor, paths;
    std::string error;
    ASSERT_EQ(1, ReadForeignFile(folder_ + "/lightwave.cor", 1 << 20, &cor, &error)) << error;
    EXPECT_EQ(188u, cor.size());
    ASSERT_EQ(1, ReadForeignFile(folder_ + "/lightwave.tsrpaths", 1 << 20, &paths, &error)) << error;
    const std::string text(paths.begin(), paths.end());
    // The picture's name carries the map and material numbers given to lw-paint 1 0, and it is
    // written into the exchange folder.
    const std::string picture = folder_ + "/tessara-m1-c0.tga";
    EXPECT_EQ(">exportpaths\nm=1 c=0 p=" + picture + "\n", text);
    const std::unique_ptr<CvImage> image = ImageIOCreateImage(UIString(picture.c_str()), UIString());
    ASSERT_TRUE(image);
    EXPECT_EQ(8, image->GetWidth());
}

// Every refusal is one line that starts "lw-load-failed <id>: ". Case 1 breaks the checksum by
// flipping one byte after Seal. Case 2 names a path outside the folder. Case 3's log names a
// missing file, and case 4 has no log at all.
TEST_F(PaintPeerTest, RefusesLoadsWithOneLine) {
    ProjectBytes flipped = MakeProject(SampleProject());
    flipped.bytes[500] ^= 1;
    WriteFile("flipped.tsr", flipped.bytes);
    WriteLog(1, "flipped.tsr\n");
    WriteLog(2, "../x\n");
    WriteLog(3, "missing.tsr\n");
    const struct {
        uint32_t id;
        const char* message;
    } kCases[] = {{1, "checksum"}, {2, "no plain file"}, {3, "cannot open"}, {4, "cannot open"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.id);
        const std::string line = peer_.LoadMe(c.id);
        EXPECT_EQ(0u, line.rfind("lw-load-failed " + std::to_string(c.id) + ": ", 0)) << line;
        EXPECT_NE(std::string::npos, line.find(c.message)) << line;
        EXPECT_EQ(std::string::npos, line.find('\n'));
    }
    EXPECT_EQ(0u, peer_.SaveMe(4).rfind("lw-save-failed: ", 0));

    // A folder others may enter is not used.
    ASSERT_EQ(0, ::chmod(folder_.c_str(), 0755));
    // The fixture made the folder 0700; widening it to 0755 makes the same load fail on the
    // folder's mode.
    EXPECT_NE(std::string::npos, peer_.LoadMe(1).find("others may enter or write it (mode 0755"));
}

// The block sent stays after the peer reads it. si-return then has to wait until the bridge's
// thread removes it, and only then does it create its own block under that name.
TEST_F(PaintPeerTest, SoftimageExchangeReadsTheBlockAndReturnsPaintedMaps) {
    EXPECT_EQ("si-calling", peer_.SICalling(kDialog));
    ASSERT_EQ(1u, posts_.size());
    EXPECT_EQ(kDialog, posts_[0].window);
    EXPECT_EQ("MarrowV2:MarrowReplying", posts_[0].message);
    EXPECT_EQ(kOwn, posts_[0].wparam);
    EXPECT_EQ(0, posts_[0].lparam);

    std::string error;
    SharedBlock sent;
    ASSERT_EQ(1, sent.Create(kMeshBlockName, MakeTestBlock(), &error)) << error;
    EXPECT_EQ("si-block 1 8 12 1 maps 1 first -1.000,-1.000,-1.000 uv 0.250,0.750", peer_.SIMesh(kDialog, 0x1234));
    ASSERT_EQ(2u, posts_.size());
    EXPECT_EQ(1, posts_[1].lparam);
    SharedBlock still;
    EXPECT_EQ(1, still.OpenReadOnly(kMeshBlockName, &error)) << "the bridge removes its block, not the peer";
    still.Close();
    // Maps handed back before the bridge has taken its block away wait for the name.
    std::thread bridge([&] { sent.Remove(); });
    EXPECT_EQ("ok", Run("si-return 1 paint"));
    bridge.join();
    ASSERT_EQ(3u, posts_.size());
    EXPECT_EQ(2, posts_[2].lparam);
    EXPECT_NE(0u, posts_[2].wparam);
    SharedBlock returned;
    ASSERT_EQ(1, returned.OpenReadOnly(kMeshBlockName, &error)) << error;  // 0600 and ours
    MeshBlockContents contents;
    ASSERT_EQ(1, ParseMeshBlock(returned.Data(), returned.Size(), &contents, &error)) << error;
    EXPECT_EQ(1u, contents.materials.size());
    EXPECT_EQ(4, contents.materials[0].maps[0].width);
    EXPECT_EQ(2, contents.materials[0].maps[0].height);
    returned.Close();

    // After the ack the returned block is gone, so a second ack has nothing to answer.
    EXPECT_EQ("si-ack", peer_.SIMesh(0, 0));
    EXPECT_EQ(0, returned.OpenReadOnly(kMeshBlockName, &error));
    EXPECT_EQ("si-ack-unexpected", peer_.SIMesh(0, 0));
}

// si-return fails with no block received. si-hold makes the calling answer "held", and a block
// others can read (0644) is refused, so none of these posts.
TEST_F(PaintPeerTest, HeldOrRefusedExchangesPostNothing) {
    EXPECT_EQ("failed: no block received to answer", Run("si-return 0 x"));
    EXPECT_EQ("ok", Run("si-hold"));
    EXPECT_EQ("si-calling held", peer_.SICalling(kDialog));
    std::string error;
    SharedBlock sent;
    ASSERT_EQ(1, sent.Create(kMeshBlockName, MakeTestBlock(), &error)) << error;
    std::string name;
    ASSERT_EQ(1, CvSharedMemoryName(kMeshBlockName, &name));
    const int fd = shm_open(name.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, fchmod(fd, 0644));
    close(fd);
    EXPECT_EQ(0u, peer_.SIMesh(kDialog, 0x1234).rfind("si-block-failed: ", 0));
    sent.Remove();
    EXPECT_TRUE(posts_.empty());
}
