// The LWO2 writer: chunk order and framing of a two-part model, and the object read back.
#include "SceneLWO.h"

#include "Progress.h"
#include "ShaderNode.h"
#include "lwo_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

namespace {

// One top-level chunk of the form: its four-character id and its body without the 8-byte header.
struct FileChunk {
    std::string id;
    std::vector<uint8_t> body;
};

// Reads a big-endian word, highest byte first; for example, bytes 00 00 00 0C read as 12.
uint32_t BE32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

std::vector<uint8_t> Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The form's top-level chunks; fails the test when the framing is off.
std::vector<FileChunk> ChunksOf(const std::vector<uint8_t>& file) {
    std::vector<FileChunk> chunks;
    EXPECT_GE(file.size(), 12u);
    EXPECT_EQ("FORM", std::string(file.begin(), file.begin() + 4));
    // The FORM size counts everything after its own 8-byte header.
    EXPECT_EQ(file.size() - 8, BE32(&file[4]));
    EXPECT_EQ("LWO2", std::string(file.begin() + 8, file.begin() + 12));
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint32_t size = BE32(&file[at + 4]);
        EXPECT_LE(at + 8 + size, file.size());
        chunks.push_back({std::string(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at) + 4),
                          std::vector<uint8_t>(file.begin() + static_cast<long>(at) + 8,
                                               file.begin() + static_cast<long>(at + 8 + size))});
        // A chunk with an odd size is followed by one pad byte; for example, size 5 moves the
        // cursor 8 + 5 + 1 = 14 bytes.
        at += 8 + size + size % 2;
    }
    // Ending exactly at the file's end means no chunk runs past it and no bytes are left over.
    EXPECT_EQ(file.size(), at);
    return chunks;
}

// The uv list is read along with the corners and should have one pair per corner; the shader
// pointer is stored as given.
void AddFace(CvModel* model, std::initializer_list<CvVector3> corners, std::initializer_list<std::pair<float, float>> uvs,
             Shader* shader) {
    CvPolygon p;
    p.SetCornerCount(static_cast<int>(corners.size()));
    int k = 0;
    for (const CvVector3& c : corners)
        p.Positions()[k++] = c;
    k = 0;
    for (const auto& t : uvs) {
        p.U()[k] = t.first;
        p.V()[k++] = t.second;
    }
    p.shader = shader;
    model->AddFace(&p);
}

class WriteLWO : public testing::Test {
protected:
    void SetUp() override {
        auto owned = std::make_unique<CvModel>();
        // The raw pointer is kept before the model's ownership moves into the scene.
        model_ = owned.get();
        auto actor = std::make_unique<CvActor>(kCvActorModel);
        actor->SetModel(model_);
        scene_.AddModel(std::move(owned));
        scene_.AddActor(std::move(actor));
        Shader* red = model_->FindShader("red", 1);
        red->GetRootNode()->SetColor("DiffuseColor", 1, 0, 0, 1);
        model_->SetPartName(0, "a");
        model_->SetCurrentPart(0);
        // The quad and the triangle share corners (0, 0, 0) and (1, 1, 0), so part "a" has 5
        // distinct points.
        AddFace(model_, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, red);
        AddFace(model_, {{0, 0, 0}, {1, 1, 0}, {0, 0, 2}}, {{0, 0}, {1, 1}, {0.25f, 0.75f}}, red);
        model_->SetCurrentPart(1);
        model_->SetPartName(1, "");     // an unnamed part is written as "g" and its number
        AddFace(model_, {{5, 6, 7}, {8, 9, 10}, {5, 9, 7}}, {{0.5f, 0.5f}, {0.125f, 1}, {0, 0}}, red);
    }

    ScratchDir dir_;
    CvScene scene_;
    CvModel* model_ = nullptr;
};

TEST_F(WriteLWO, TwoPartsGiveTagsThenALayerWithItsChunksPerPart) {
    const std::string path = dir_.File("out.lwo");
    std::string error;
    ASSERT_EQ(1, SceneLWOSave(&scene_, UIString(path.c_str()), "", nullptr, &error)) << error;
    const std::vector<FileChunk> chunks = ChunksOf(Slurp(path));
    std::vector<std::string> ids;
    for (const FileChunk& c : chunks)
        ids.push_back(c.id);
    // One TAGS chunk first, then each of the two parts gives the same run of six chunks, starting
    // with its LAYR.
    const std::vector<std::string> expected = {"TAGS", "LAYR", "PNTS", "VMAP", "BBOX", "POLS", "SURF",
                                               "LAYR", "PNTS", "VMAP", "BBOX", "POLS", "SURF"};
    ASSERT_EQ(expected, ids);
    // Two tags, "reda" and "redg1", each ending in a zero byte and padded to an even length:
    // "reda" plus its zero is 5 bytes, padded to 6.
    EXPECT_EQ(std::string("reda\0\0redg1\0", 12), std::string(chunks[0].body.begin(), chunks[0].body.end()));
    // The top 16 bits of each LAYR body hold the layer number: 0 for the first part and 1 for the
    // second.
    EXPECT_EQ(0u, BE32(&chunks[1].body[0]) >> 16);
    EXPECT_EQ(1u, BE32(&chunks[7].body[0]) >> 16);
    EXPECT_EQ(5u * 12, chunks[2].body.size());     // the two faces share two corners
    EXPECT_EQ("TXUVxx", std::string(chunks[3].body.begin(), chunks[3].body.begin() + 4) + "xx");
    // The map's name starts at byte 6, after the 4-byte type and the 2-byte dimension.
    EXPECT_EQ("txuv_a", std::string(reinterpret_cast<const char*>(&chunks[3].body[6])));

    // GLOS holds a finite glossiness.
    const std::vector<uint8_t>& surf = chunks[6].body;
    const std::string text(surf.begin(), surf.end());
    const size_t glos = text.find("GLOS");
    ASSERT_NE(std::string::npos, glos);
    // The value starts after GLOS's 4-byte id and its 2-byte sub-chunk length; the big-endian word
    // is turned into its float bits with memcpy.
    const uint32_t bits = BE32(&surf[glos + 6]);
    float value;
    std::memcpy(&value, &bits, 4);
    EXPECT_TRUE(std::isfinite(value));
    EXPECT_FLOAT_EQ(0.4f, value);
}

TEST_F(WriteLWO, TheObjectReadsBackWithTheSamePositionsAndUVs) {
    const std::string path = dir_.File("round.lwo");
    ASSERT_EQ(1, SceneLWOSave(&scene_, UIString(path.c_str()), "", nullptr, nullptr));
    CvSceneFormatLWO format;
    CvScene back;
    ASSERT_EQ(1, ReadFileWith(format, path, back)) << format.GetError();
    const auto before = FacesOf(*model_);
    const auto after = FacesOf(*back.GetModel(0));
    ASSERT_EQ(before.size(), after.size());
    for (size_t f = 0; f < before.size(); ++f) {
        SCOPED_TRACE(f);
        // Each face must come back in the same part it was written from.
        EXPECT_EQ(before[f].part, after[f].part);
        ASSERT_EQ(before[f].positions.size(), after[f].positions.size());
        for (size_t k = 0; k < before[f].positions.size(); ++k) {
            const CvVector3& p = before[f].positions[k];
            ExpectNear(after[f].positions[k], p.x, p.y, p.z);
            EXPECT_FLOAT_EQ(before[f].uvs[k].first, after[f].uvs[k].first);
            EXPECT_FLOAT_EQ(before[f].uvs[k].second, after[f].uvs[k].second);
        }
    }
}

TEST_F(WriteLWO, ProgressAdvancesTwicePerPartUpToItsLimit) {
    Progress progress("writing");
    ASSERT_EQ(1, SceneLWOSave(&scene_, UIString(dir_.File("p.lwo").c_str()), "", &progress, nullptr));
    // Two parts advanced twice each give a limit and a final value of 4.
    EXPECT_EQ(4.0, progress.Limit());
    EXPECT_EQ(4.0, progress.Value());
}

TEST_F(WriteLWO, ASceneWithoutAModelWritesNothing) {
    CvScene empty;
    const std::string path = dir_.File("none.lwo");
    std::string error;
    EXPECT_EQ(0, SceneLWOSave(&empty, UIString(path.c_str()), "", nullptr, &error));
    EXPECT_FALSE(error.empty());
    // The failed save must not create the file at all.
    EXPECT_FALSE(std::ifstream(path).good());
}

// A corner at a position that is not a number has no point of its own (the point table takes a
// NaN for any value, so it would be written as another point). The save fails and the file stays.
TEST_F(WriteLWO, ACornerWithoutPointFailsTheSaveAndLeavesTheFile) {
    model_->SetCurrentPart(1);
    // A face with a NaN coordinate is added to part 1, the unnamed part that is written as "g1".
    AddFace(model_, {{5, 6, 7}, {NAN, 9, 10}, {5, 9, 7}}, {{0, 0}, {0, 0}, {0, 0}}, nullptr);
    const std::string path = dir_.File("nan.lwo");
    // The file already holds old content, so the test can show that the failed save leaves it as
    // it was.
    std::ofstream(path) << "the old object";
    std::string error;
    EXPECT_EQ(0, SceneLWOSave(&scene_, UIString(path.c_str()), "", nullptr, &error));
    // The error names the part by the name it would have been written with.
    EXPECT_NE(std::string::npos, error.find("part \"g1\"")) << error;
    EXPECT_NE(std::string::npos, error.find("matches no point")) << error;
    const std::vector<uint8_t> kept = Slurp(path);
    EXPECT_EQ("the old object", std::string(kept.begin(), kept.end()));
}

}  // namespace
