/*
 * Tests the paint-project reader and the exchange-file helpers. Project bytes come from
 * SampleProject and MakeProject, are sometimes changed and resealed, and then go to
 * ReadPaintProject. Files on disk are written inside a fresh ScratchDir for each test, then read
 * back through ReadForeignFile or checked by the helper under test. Every call is expected to
 * return 1 on success, or 0 with an error text and its outputs left as they were.
 */
#include "ExchangeFiles.h"

#include "project_bytes.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace {

// Stores v as four little-endian bytes; a negative value goes in as its two's-complement bits, so
// -1 becomes ff ff ff ff.
void Patch32(std::vector<uint8_t>& b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// Reads a little-endian word and reuses its bits as a float, so a stored float compares exactly
// with EXPECT_EQ.
float FloatAt(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Binary mode writes the text byte for byte, so the "\r\n" case reaches the file unchanged.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

// The sample has one part with three triangles over four vertices and two materials, and its third
// triangle uses material 1; every value read must equal the spec it was built from.
TEST(PaintProjectRead, ReadsWhatTheBridgeWrites) {
    const ProjectSpec spec = SampleProject();
    PaintProject project;
    std::string error;
    ASSERT_EQ(1, ReadPaintProject(MakeProject(spec).bytes, &project, &error)) << error;
    ASSERT_EQ(1u, project.parts.size());
    EXPECT_EQ("Layer0", project.parts[0].name);
    EXPECT_EQ(3u, project.TriangleCount());
    EXPECT_EQ(4u, project.VertexCount());
    EXPECT_EQ((std::vector<std::string>{"Skin", "Cloth"}), project.materials);
    EXPECT_EQ(spec.vertices, project.parts[0].vertices);
    EXPECT_EQ(spec.triangles[2].vertex, project.parts[0].triangles[2].vertex);
    EXPECT_EQ(spec.triangles[2].uv, project.parts[0].triangles[2].uv);
    EXPECT_EQ(1, project.parts[0].triangles[2].material);
    EXPECT_EQ(spec.paths, project.paths);
}

TEST(PaintProjectRead, RefusesBrokenFilesWithOneLine) {
    // Each change but the first keeps a valid checksum, so the structural check must catch it.
    const size_t tri = kFirstTriangleAt;
    // Offsets of the count fields the cases patch: the part and material counts in the header, the
    // triangle count inside the part record, and the vertex count 132 bytes past the sample's
    // three 104-byte triangle records.
    const size_t part_count = 48, material_count = 52, triangle_count = kPartRecordAt + 76;
    const size_t vertex_count = kFirstTriangleAt + 3 * 104 + 132;
    const struct {
        const char* what;
        std::function<void(ProjectBytes&)> change;
        const char* message;
    } kCases[] = {
        {"flipped byte", [](ProjectBytes& b) { b.bytes[400] ^= 0x10; }, "checksum"},
        {"title", [](ProjectBytes& b) { b.bytes[0] = 'X'; b.Reseal(); }, "title"},
        {"negative part count", [&](ProjectBytes& b) { Patch32(b.bytes, part_count, -1); b.Reseal(); }, "negative"},
        {"huge part count", [&](ProjectBytes& b) { Patch32(b.bytes, part_count, 0x7fffffff); b.Reseal(); }, "fit"},
        {"huge triangle count", [&](ProjectBytes& b) { Patch32(b.bytes, triangle_count, 0x01000000); b.Reseal(); },
         "triangle records"},
        {"huge vertex count", [&](ProjectBytes& b) { Patch32(b.bytes, vertex_count, 0x10000000); b.Reseal(); },
         "vertices"},
        {"vertex index past table", [&](ProjectBytes& b) { Patch32(b.bytes, tri + 4, 4); b.Reseal(); }, "vertex 4"},
        {"negative vertex index", [&](ProjectBytes& b) { Patch32(b.bytes, tri, -1); b.Reseal(); }, "vertex -1"},
        {"material index past list", [&](ProjectBytes& b) { Patch32(b.bytes, tri + 52, 2); b.Reseal(); },
         "material 2"},
        {"more materials than records", [&](ProjectBytes& b) { Patch32(b.bytes, material_count, 40); b.Reseal(); },
         "material"},
        {"path entry longer than the file",
         [](ProjectBytes& b) {
             b.bytes.resize(b.bytes.size() - 12);  // drop the closing int 0 and the trailer
             // Appends a path entry whose length claims 400 bytes while only 3 follow, then seals
             // again so the checksum holds and only the length can fail.
             b.I32(400);
             b.Text("x", 3);
             b.Seal();
         },
         "path list"},
        {"file cut before the tail",
         [](ProjectBytes& b) {
             // Cuts the file short of its tail, then seals again so the reader reaches the
             // structural check and runs out of bytes there.
             b.bytes.resize(kFirstTriangleAt + 3 * 104 + 136 + 48 + 348);
             b.Seal();
         },
         "past the end"},
    };
    // Each case starts from fresh sample bytes. The materials list is preset so the test can show
    // that a refused file leaves the output untouched. The error must name the case's cause and
    // fit on one line.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ProjectBytes b = MakeProject(SampleProject());
        c.change(b);
        PaintProject project;
        project.materials = {"untouched"};
        std::string error;
        EXPECT_EQ(0, ReadPaintProject(b.bytes, &project, &error));
        EXPECT_NE(std::string::npos, error.find(c.message)) << error;
        EXPECT_EQ(std::string::npos, error.find('\n'));
        EXPECT_EQ(std::vector<std::string>{"untouched"}, project.materials);
    }
}

// Words 1 and 2 give sum 1 + 2 = 3 and xor 1 ^ 2 = 3. The 8 zero bytes added after them make room
// for the trailer. If the three 9s were read as a word, both results would change.
TEST(PaintProjectRead, ChecksumCountsWholeWordsOnly) {
    // Three stray bytes before the trailer are not part of any counted word.
    std::vector<uint8_t> bytes = {1, 0, 0, 0, 2, 0, 0, 0, 9, 9, 9};
    uint32_t sum, xr;
    bytes.resize(bytes.size() + 8);
    ProjectChecksum(bytes.data(), bytes.size(), &sum, &xr);
    EXPECT_EQ(3u, sum);
    EXPECT_EQ(3u, xr);
}

TEST(ExchangeFiles, CorrespondenceFileCarriesStoredPositionsAndMovedUVs) {
    ScratchDir dir;
    PaintProject project;
    std::string error;
    ASSERT_EQ(1, ReadPaintProject(MakeProject(SampleProject()).bytes, &project, &error)) << error;
    const std::string path = dir.File("lightwave.cor");
    ASSERT_EQ(1, WriteCorrespondence(path, project, 0.25f, 0.0f, &error)) << error;
    std::vector<uint8_t> cor;
    ASSERT_EQ(1, ReadForeignFile(path, 1 << 20, &cor, &error)) << error;
    // 188 = an 8-byte header + 3 triangles × 3 corners × 20 bytes.
    ASSERT_EQ(188u, cor.size());
    EXPECT_EQ(0, std::memcmp(cor.data(), "CORR\3\0\0\0", 8));
    const ProjectSpec spec = SampleProject();
    for (size_t k = 0; k < 3; ++k)
        for (size_t c = 0; c < 3; ++c) {
            // Each corner holds x, y, z, u, v as floats; for example triangle 1, corner 2 starts
            // at 8 + 60 + 40 = 108.
            const size_t at = 8 + 60 * k + 20 * c;
            const auto& vertex = spec.vertices[static_cast<size_t>(spec.triangles[k].vertex[c])];
            EXPECT_EQ(vertex[0], FloatAt(cor, at));
            EXPECT_EQ(vertex[1], FloatAt(cor, at + 4));
            EXPECT_EQ(vertex[2], FloatAt(cor, at + 8));
            // u is the stored 16-bit fraction over 65536 plus the 0.25 shift passed in; v gets the
            // 0.0 shift.
            EXPECT_FLOAT_EQ(spec.triangles[k].uv[2 * c] / 65536.0f + 0.25f, FloatAt(cor, at + 12));
            EXPECT_FLOAT_EQ(spec.triangles[k].uv[2 * c + 1] / 65536.0f, FloatAt(cor, at + 16));
        }
}

// The path is the rest of the line starting three characters after the second blank, so blanks
// inside it survive. A path holding a newline is refused, because it would read back as an extra
// entry line.
TEST(ExchangeFiles, PathListPutsThePathThreeCharactersAfterTheSecondBlank) {
    ScratchDir dir;
    std::string error;
    const std::string path = dir.File("lightwave.tsrpaths");
    ASSERT_EQ(1, WritePathList(path, {{1, 0, "/x/a b.tga"}, {0, 4, "/y.tga"}}, &error)) << error;
    std::vector<uint8_t> text;
    ASSERT_EQ(1, ReadForeignFile(path, 4096, &text, &error));
    EXPECT_EQ(">exportpaths\nm=1 c=0 p=/x/a b.tga\nm=0 c=4 p=/y.tga\n", std::string(text.begin(), text.end()));
    EXPECT_EQ(0, WritePathList(path, {{0, 0, "/bad\nm=9 c=9 p=x"}}, &error));
}

// The name comes from TSRALOG/<id>.log, with its line end (\n or \r\n) removed. Empty names,
// missing logs and names with a slash, a backslash or a parent reference are refused. On refusal
// the name keeps "before".
TEST(ExchangeFiles, LogNamesOnlyAPlainFileOfOurFolder) {
    ScratchDir dir;
    ASSERT_EQ(0, ::mkdir(dir.File("TSRALOG").c_str(), 0700));
    const struct {
        const char* what;
        const char* content;  // null: no log file
        const char* name;     // null: refused
    } kCases[] = {
        {"plain name", "lightwave.tsr\n", "lightwave.tsr"},
        {"carriage return", "lightwave.tsr\r\n", "lightwave.tsr"},
        {"no log file", nullptr, nullptr},
        {"parent folder", "../x\n", nullptr},
        {"sub folder", "a/b.tsr\n", nullptr},
        {"backslash", "..\\x\n", nullptr},
        {"empty line", "\n", nullptr},
    };
    uint32_t id = 100;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // A new id for each case gives each case its own log file.
        ++id;
        if (c.content)
            WriteText(dir.File("TSRALOG/" + std::to_string(id) + ".log"), c.content);
        std::string name = "before", error;
        EXPECT_EQ(c.name ? 1 : 0, ExchangeNameFromLog(dir.Path(), id, &name, &error)) << error;
        EXPECT_EQ(c.name ? c.name : "before", name);
    }
    // A log that is a link is not followed.
    WriteText(dir.File("elsewhere"), "lightwave.tsr\n");
    // The target holds a name that would be accepted, so only the link check can make this call
    // return 0.
    ASSERT_EQ(0, ::symlink(dir.File("elsewhere").c_str(), dir.File("TSRALOG/7.log").c_str()));
    std::string name, error;
    EXPECT_EQ(0, ExchangeNameFromLog(dir.Path(), 7, &name, &error));
}

TEST(ExchangeFiles, ForeignFilesAndFoldersAreChecked) {
    ScratchDir dir;
    std::string error;
    std::vector<uint8_t> bytes;
    WriteText(dir.File("big"), std::string(100, 'x'));
    // The size limit is inclusive: a 100-byte file passes with 100 and fails with 99.
    EXPECT_EQ(1, ReadForeignFile(dir.File("big"), 100, &bytes, &error));
    EXPECT_EQ(0, ReadForeignFile(dir.File("big"), 99, &bytes, &error));
    ASSERT_EQ(0, ::mkfifo(dir.File("fifo").c_str(), 0600));
    // A FIFO and a folder are both refused, just as an oversized file is.
    EXPECT_EQ(0, ReadForeignFile(dir.File("fifo"), 100, &bytes, &error));
    EXPECT_EQ(0, ReadForeignFile(dir.Path(), 100, &bytes, &error));

    ASSERT_EQ(0, ::mkdir(dir.File("private").c_str(), 0700));
    // mkdir's mode passes through the umask, so chmod sets exactly 0700 before the check.
    ASSERT_EQ(0, ::chmod(dir.File("private").c_str(), 0700));
    EXPECT_EQ(1, CheckPrivateFolder(dir.File("private"), &error)) << error;
    ASSERT_EQ(0, ::symlink(dir.File("private").c_str(), dir.File("link").c_str()));
    // A link to the private folder is refused, and so is the real folder once others can read it.
    EXPECT_EQ(0, CheckPrivateFolder(dir.File("link"), &error));
    ASSERT_EQ(0, ::chmod(dir.File("private").c_str(), 0755));
    EXPECT_EQ(0, CheckPrivateFolder(dir.File("private"), &error));
}
