// The paint project file: its records as the application reads them, a round trip, the trailer,
// images saved beside the project, and hostile files.
#include "ProjectFile.h"

#include "CvImage.h"
#include "CvMaterial.h"
#include "ImageIOMisc.h"
#include "lw_test_util.h"

#include <cstdio>
#include <functional>

namespace {

// One corner of a test face: its position and its (u, v).
struct Corner {
    float x, y, z, u, v;
};

// Adds a face with the material (its group) to the current part.
void AddFace(CvModel& model, std::initializer_list<Corner> corners, int material) {
    CvPolygon p;
    p.SetCornerCount(static_cast<int>(corners.size()));
    int i = 0;
    for (const Corner& c : corners) {
        p.Positions()[i] = CvVector3(c.x, c.y, c.z);
        // Every corner gets the normal (0, 0, 1); only positions and uvs vary between the faces
        // built here.
        p.Normals()[i] = CvVector3(0, 0, 1);
        p.U()[i] = c.u;
        p.V()[i] = c.v;
        ++i;
    }
    p.groupId = material;
    model.AddFace(&p);
}

// Reads a little-endian word, lowest byte first; for example, bytes 03 00 00 00 read as 3.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
float LeF(const std::vector<uint8_t>& b, size_t at) {
    // The float's bits are copied with memcpy rather than through a cast of the pointer.
    const uint32_t u = Le32(b, at);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
// Sets the trailer to the sum and xor of the whole words before it.
void Reseal(std::vector<uint8_t>& b) {
    // Only whole words before the 8-byte trailer are summed: with 4n + 2 bytes before it, the loop
    // stops after n words and the last two bytes count in neither value. The vector must hold at
    // least the 8 trailer bytes.
    uint32_t sum = 0, xr = 0;
    for (size_t i = 0; i + 4 <= b.size() - 8; i += 4) {
        sum += Le32(b, i);
        xr ^= Le32(b, i);
    }
    // Sum first, then xor, as the last two words of the file.
    Put32(b, b.size() - 8, sum);
    Put32(b, b.size() - 4, xr);
}
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Offsets of the one-part files below.
constexpr size_t kPart = kCvProjectHeaderBytes + 8;
// The first part's triangle records start right after its fixed-size part header.
constexpr size_t kTriangles = kPart + kCvProjectPartBytes;

// Every helper opens the project file for the length of its own call and reattaches format_ to it
// at offset 0, so writes and reads never share a stream.
class ProjectFile : public testing::Test {
protected:
    int Write(CvModel& model, const char* options = "", const std::string* target = nullptr) {
        CvIO out(UIString(path_.c_str()), CVIO_CREATE);
        format_.Attach(&out, 0, 0);
        // Declared outside the conditional so that the pointer passed to Write stays valid for the
        // whole call.
        UIString named(target ? target->c_str() : "");
        // When no target is given, the path written at byte 68 is path_ itself (first test); when
        // one is given, it is the target (last test).
        return format_.Write(&model, options, nullptr, target ? &named : nullptr);
    }
    int Read(CvModel& model) {
        CvIO in(UIString(path_.c_str()), CVIO_READ);
        format_.Attach(&in, 0, 0);
        return format_.Read(&model, "", nullptr, nullptr);
    }
    int Check() {
        CvIO in(UIString(path_.c_str()), CVIO_READ);
        format_.Attach(&in, 0, 0);
        return format_.CheckTrailer();
    }
    // One part of three triangles over four points; "Red" with flags and colour, "Wood" with a
    // diffuse file.
    void SentModel(CvModel& model) {
        model.SetPartName(0, "Layer0");
        model.SetCurrentPart(0);
        // The first face is in group 0 (Red) and the other two are in group 1 (Wood), so the
        // part's last two faces share material 1.
        AddFace(model, {{0, 0, 0, 0.25f, 0.75f}, {1, 0, 0, 0.5f, 0.75f}, {1, 1, -2, 0.5f, 0.5f}}, 0);
        AddFace(model, {{0, 0, 0, 0.1f, 0.2f}, {1, 1, -2, 0.3f, 0.4f}, {0, 1, 0, 0.5f, 0.6f}}, 1);
        AddFace(model, {{1, 0, 0, 0, 0}, {1, 1, -2, 1, 1}, {0, 1, 0, 0, 1}}, 1);
        CvMaterial* red = model.GetMaterial(0, 1);
        red->SetName("Red");
        red->SetDiffuseColour(0x00FF7F00);
        red->SetFlags(3);
        CvMaterial* wood = model.GetMaterial(1, 1);
        wood->SetName("Wood");
        wood->SetChannelFile("DiffuseColor", UIString("/maps/wood.tga"));
    }

    ScratchDir dir_;
    // Built from dir_, which is declared just above and so is constructed first.
    std::string path_ = dir_.File("lightwave.tsr");
    CvProjectFileFormat format_;
};

TEST_F(ProjectFile, QuadIsAFanOfTwoRecordsWithFlippedPositions) {
    CvModel model;
    model.SetPartName(0, "Layer0");
    model.SetCurrentPart(0);
    AddFace(model, {{0, 0, 0, 0, 0}, {2, 0, 0, 1, 0}, {2, 3, 1, 1, 1}, {0, 3, 1, 0.5f, 0.25f}}, 0);
    model.GetMaterial(0, 1);
    ASSERT_EQ(1, Write(model));
    const auto b = ReadBytes(path_);
    // The header opens with a 21-byte text line and has a version line at byte 32.
    EXPECT_EQ(0, std::memcmp(b.data(), "Tessara Project File\n", 21));
    EXPECT_EQ(0, std::memcmp(b.data() + 32, "V01.01\n\0", 8));
    EXPECT_EQ(path_, std::string(reinterpret_cast<const char*>(b.data() + 68)));
    // Word 48 is the part count, the one the hostile "2^30 parts" case overwrites.
    EXPECT_EQ(1u, Le32(b, 48));
    EXPECT_EQ(1u, Le32(b, 52));
    EXPECT_EQ(3u, Le32(b, 64));
    // Word 76 of the part header is its triangle record count, so the quad fan gives 2.
    EXPECT_EQ(2u, Le32(b, kPart + 76));
    const struct {
        uint32_t v[3];
        uint32_t first, last;
    } kRecords[] = {{{0, 1, 2}, 1, 0}, {{0, 2, 3}, 0, 1}};
    for (size_t r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        const size_t at = kTriangles + r * kCvProjectTriangleBytes;
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(kRecords[r].v[c], Le32(b, at + 4 * c));
        EXPECT_EQ(kRecords[r].first, Le32(b, at + 36));
        EXPECT_EQ(1u, Le32(b, at + 40));
        EXPECT_EQ(kRecords[r].last, Le32(b, at + 44));
    }
    // Corner 3 (0, 3, 1) with (u, v) = (0.5, 0.25): words 32768 and 65536 - 0.25 * 65536.
    const size_t second = kTriangles + kCvProjectTriangleBytes;
    EXPECT_EQ(32768u, Le32(b, second + 28));
    EXPECT_EQ(49152u, Le32(b, second + 32));
    // Bounding box (minX, -maxY, -minZ, maxX, -minY, -maxZ) and the vertex table (x, -y, -z).
    EXPECT_EQ(-3.0f, LeF(b, kPart + 16));
    EXPECT_EQ(-1.0f, LeF(b, kPart + 32));
    // The part's tail comes right after its two triangle records.
    const size_t tail = kTriangles + 2 * kCvProjectTriangleBytes;
    EXPECT_EQ(0u, Le32(b, tail + 128)) << "material of the part's last face";
    // The vertex count of 4 is followed at tail + 136 by 12-byte vertices; vertex 3 (0, 3, 1)
    // stores y at +4 as -3 and z at +8 as -1.
    EXPECT_EQ(4u, Le32(b, tail + 132));
    EXPECT_EQ(-3.0f, LeF(b, tail + 136 + 3 * 12 + 4));
    EXPECT_EQ(-1.0f, LeF(b, tail + 136 + 3 * 12 + 8));
    EXPECT_EQ(1, Check());
}

TEST_F(ProjectFile, ReadsBackWhatItWrote) {
    CvModel sent;
    SentModel(sent);
    ASSERT_EQ(1, Write(sent));
    const auto b = ReadBytes(path_);
    const size_t tail = kTriangles + 3 * kCvProjectTriangleBytes;
    EXPECT_EQ(1u, Le32(b, tail + 128)) << "the material of the part's last two faces";

    CvModel back;
    ASSERT_EQ(1, Read(back));
    const auto faces = FacesOf(back);
    ASSERT_EQ(3u, faces.size());
    // Positions as stored (x, -y, -z); v as stored, so the sent (u, 1 - v) comes back.
    ExpectNear(faces[0].positions[2], 1, -1, 2);
    EXPECT_NEAR(0.25f, faces[0].uvs[0].first, 1.0 / 65536);
    // The sent v of 0.75 is stored as 65536 - 0.75 * 65536 and read back as 0.25; the tolerance is
    // one step of that 16-bit fraction.
    EXPECT_NEAR(0.25f, faces[0].uvs[0].second, 1.0 / 65536);
    // Face 1's first corner was sent with v 0.2 and comes back as 0.8.
    EXPECT_NEAR(0.8f, faces[1].uvs[0].second, 1.0 / 65536);
    ASSERT_EQ(2, back.GetMaterialCount());
    EXPECT_STREQ("Red", back.GetMaterial(0, 0)->GetName());
    EXPECT_EQ(3, back.GetMaterial(0, 0)->GetFlags());
    EXPECT_STREQ("Wood", back.GetMaterial(1, 0)->GetName());
    UIString file;
    back.GetMaterial(1, 0)->GetChannelFile(file, "DiffuseColor");
    EXPECT_STREQ("/maps/wood.tga", file.Text());
    back.GetMaterial(0, 0)->GetChannelFile(file, "DiffuseColor");
    // Red was given no diffuse file, so its channel reads back empty.
    EXPECT_EQ(0, file.Length());
    EXPECT_EQ(64.0, back.GetMaterial(0, 0)->GetValue0());

    // When the part's last two faces differ, the part's material is -2.
    AddFace(sent, {{5, 5, 5, 0, 0}, {6, 5, 5, 0, 0}, {6, 6, 5, 0, 0}}, 0);
    ASSERT_EQ(1, Write(sent));
    const auto four = ReadBytes(path_);
    // With four faces there are four records, so the tail moves one record further.
    EXPECT_EQ(static_cast<uint32_t>(-2), Le32(four, tail + kCvProjectTriangleBytes + 128));
}

TEST_F(ProjectFile, TrailerGuardsEveryWord) {
    CvModel sent;
    SentModel(sent);
    ASSERT_EQ(1, Write(sent));
    const auto good = ReadBytes(path_);
    const struct {
        const char* what;
        std::function<std::vector<uint8_t>()> bytes;
        int checks;
    } kCases[] = {
        {"as written", [&] { return good; }, 1},
        {"one flipped byte", [&] { auto b = good; b[500] ^= 0x10; return b; }, 0},
        {"seven bytes", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 7); }, 0},
        {"length not a multiple of 4",
         [&] {
             auto b = good;
             // Two bytes go in just before the trailer; Reseal leaves them out of its sums, and
             // the check still accepts the file.
             b.insert(b.end() - 8, {0xAB, 0xCD});
             Reseal(b);
             return b;
         },
         1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        WriteFile(path_, c.bytes());
        EXPECT_EQ(c.checks, Check());
        // A file that fails the checksum must also fail Read.
        if (!c.checks) {
            CvModel model;
            EXPECT_EQ(0, Read(model));
        }
    }
}

// Each file passes the checksum but lies about what it holds: refused without a crash or a large
// allocation, and the model is left empty.
TEST_F(ProjectFile, RefusesHostileFiles) {
    CvModel sent;
    SentModel(sent);
    ASSERT_EQ(1, Write(sent));
    const auto good = ReadBytes(path_);
    const size_t tail = kTriangles + 3 * kCvProjectTriangleBytes;
    // The first material record follows the part tail and its vertex table; SentModel has 4
    // vertices, so it starts 4 * kCvProjectVertexBytes past the tail's fixed bytes.
    const size_t material = tail + kCvProjectPartTailBytes + Le32(good, tail + 132) * kCvProjectVertexBytes;
    const std::string wood = "/maps/wood.tga";
    // Offset of the diffuse path text in the file; one case overwrites the word just before it
    // with 100000, another overwrites the bytes right after the text.
    const size_t woodAt = std::search(good.begin(), good.end(), wood.begin(), wood.end()) - good.begin();
    const struct {
        const char* what;
        size_t at;
        uint32_t value;
    } kCases[] = {
        {"vertex index past the table", kTriangles + 4, 4},
        {"material index of a billion", kTriangles + 52, 1000000000},
        {"negative material index", kTriangles + 52, static_cast<uint32_t>(-1)},
        {"channel count of 50", material + 8, 50},
        {"2^30 triangle records", kPart + 76, 1u << 30},
        {"2^30 vertices", tail + 132, 1u << 30},
        {"no layers per channel", material + 344, 0},
        {"2^30 parts", 48, 1u << 30},
        {"2^30 tail records", 56, 1u << 30},
        {"path text without its zero byte", woodAt + wood.size(), 0x41414141},
        {"path text longer than the file", woodAt - 4, 100000},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        auto b = good;
        // Exactly one word changes, and resealing makes the checksum pass (Check is asserted to be
        // 1), so the refusal has to come from Read itself.
        Put32(b, c.at, c.value);
        Reseal(b);
        WriteFile(path_, b);
        ASSERT_EQ(1, Check());
        CvModel model;
        EXPECT_EQ(0, Read(model));
        // A refused read leaves neither a part nor a material in the model.
        EXPECT_EQ(0, model.GetPartCount());
        EXPECT_EQ(0, model.GetMaterialCount());
    }
}

TEST_F(ProjectFile, WithoutPathListImagesGoBesideTheProject) {
    // Registers the TGA format that the "TGA" save below uses.
    RegisterImageTGA();
    CvImage image;
    ASSERT_EQ(1, image.Allocate(64, 32, CVECOL_ARGB32));
    const std::string picture = dir_.File("painted.tga");
    ASSERT_EQ(1, ImageIOSave(&image, UIString(picture.c_str()), "TGA", nullptr));
    CvModel model;
    model.SetCurrentPart(0);
    AddFace(model, {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}}, 0);
    CvMaterial* m = model.GetMaterial(0, 1);
    m->SetChannelFile("DiffuseColor", UIString(picture.c_str()));
    // Loads the channel's image so that the material has one in memory when it is written.
    m->LoadChannelImages();
    ASSERT_NE(nullptr, m->GetChannelImage("DiffuseColor"));

    // Option "p" is the case without the path list, in which the image is saved in the project's
    // folder.
    ASSERT_EQ(1, Write(model, "p"));
    const std::string saved = dir_.File("M0CM0.tga");
    // Uses the external identify command to read back the saved image's size into a file; the test
    // needs that command installed.
    EXPECT_EQ(0, std::system(("identify -format %wx%h '" + saved + "' > '" + dir_.File("size") + "' 2>&1").c_str()));
    EXPECT_EQ("64x32", std::string(std::istreambuf_iterator<char>(std::ifstream(dir_.File("size")).rdbuf()), {}));
    const auto b = ReadBytes(path_);
    // The two words before the trailer: the path-list flag is 0, then the word that ends the list,
    // with no entries before it.
    EXPECT_EQ(0u, Le32(b, b.size() - 16)) << "path-list flag";
    EXPECT_EQ(0u, Le32(b, b.size() - 12)) << "no list, only its end";

    // With the path list the image is saved under the project's name and listed.
    m->LoadChannelImages();
    // Clears the diffuse file and gives the image to Bump instead, then reloads the channel images
    // before the write without "p".
    m->SetChannelFile("DiffuseColor", UIString(""));
    m->SetChannelFile("Bump", UIString(picture.c_str()));
    m->LoadChannelImages();
    ASSERT_EQ(1, Write(model, ""));
    UIString file;
    m->GetChannelFile(file, "Bump");
    // The write must leave a channel's existing file path unchanged.
    EXPECT_EQ(picture, file.Text()) << "a channel with a file keeps it";
}

TEST_F(ProjectFile, AProjectPathTooLongForItsFieldFailsTheWrite) {
    CvModel sent;
    SentModel(sent);
    // More than 300 characters, too long for the header's path field, so the write returns 0.
    const std::string longPath = "/" + std::string(300, 'x') + "/lightwave.tsr";
    EXPECT_EQ(0, Write(sent, "", &longPath));
    const std::string fits = dir_.File("named.tsr");
    EXPECT_EQ(1, Write(sent, "", &fits));
    const auto b = ReadBytes(path_);
    // The shorter target is the path recorded at byte 68, not path_.
    EXPECT_EQ(fits, std::string(reinterpret_cast<const char*>(b.data() + 68)));
}

}  // namespace
