// PIC pictures: the bytes we write, reading them back, the run-length rows other programs write,
// and files we refuse.
#include "PicImage.h"
#include "hostile_name.h"
#include "printable.h"

#include "scratch_dir.h"
#include "win32_testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the whole file as bytes; a file that cannot be opened yields an empty vector.
Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Writes the bytes over the file, truncating it. The stream is a temporary, so the file is flushed
// and closed before the next statement reads it.
void WriteAll(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Appends v big-endian, high byte first: 0x1234 gives 0x12 then 0x34.
void Be16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// Appends v big-endian as two 16-bit halves, high half first. 0x5380F634 lands as 53 80 F6 34, the
// same four bytes the written file is checked to start with.
void Be32(Bytes& b, uint32_t v) {
    Be16(b, static_cast<uint16_t>(v >> 16));
    Be16(b, static_cast<uint16_t>(v));
}

// The defaults describe a readable 3 x 2 header. Each refusal case below changes one field through
// a designated initializer and keeps the rest.
struct HeaderFields {
    uint32_t magic = 0x5380F634;
    const char* id = "PICT";
    uint16_t width = 3;
    uint16_t height = 2;
    // The field count the writer's own header carries; a file with zero here is refused as "No
    // image in this file".
    uint16_t fields = 3;
};

// A header and packets ({chained, size, type, mask} each), followed by body.
Bytes PicFile(const HeaderFields& h, const std::vector<std::array<uint8_t, 4>>& packets, const Bytes& body) {
    // Lays the header out as the writer does: 4-byte magic, a 4-byte word, an 80-byte comment
    // area, the 4-byte id, width, height, 4 zero bytes, fields and 2 padding bytes. That is 4 + 4
    // + 80 + 4 + 2 + 2 + 4 + 2 + 2 = 104 bytes, the offset where packets begin in a written file.
    Bytes b;
    Be32(b, h.magic);
    Be32(b, 3);
    // The comment area is left all zeros; the reads below succeed with it empty.
    b.resize(b.size() + 80, 0);
    b.insert(b.end(), h.id, h.id + 4);
    Be16(b, h.width);
    Be16(b, h.height);
    Be32(b, 0);
    Be16(b, h.fields);
    Be16(b, 0);
    // Each packet is four raw bytes: the chained flag (1 while another packet follows), bits per
    // channel, the packing type and the channel mask.
    for (const auto& p : packets)
        b.insert(b.end(), p.begin(), p.end());
    // The body follows the packets with no framing, so its rows must agree with the packets and
    // with the header's width and height.
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

class PicTest : public testing::Test {
protected:
    // The message log is shared, so clearing it first keeps boxes from earlier tests out of
    // Messages().
    void SetUp() override { win32test::ClearMessageBoxLog(); }
    // Only the texts are compared; each box's caption is dropped.
    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        for (const auto& m : win32test::MessageBoxLog())
            texts.push_back(m.text);
        return texts;
    }
    ScratchDir dir_;
};

// 3 x 2, B, G, R rows bottom-up as the paint application hands them over.
const Bytes kBottomUpBgr = {
    1, 2, 3, 4, 5, 6, 7, 8, 9,              // last picture row: pixels (B, G, R) = (1, 2, 3) ...
    10, 20, 30, 40, 50, 60, 70, 80, 90,     // first picture row
};

}  // namespace

TEST_F(PicTest, WritesHeaderPacketsAndRowsTopRowFirstAsRgbWithOpaqueAlpha) {
    const std::string path = dir_.File("map.pic");
    Bytes data = kBottomUpBgr;
    ASSERT_EQ(1, WritePicImage(path.c_str(), 3, 2, data.data(), 1));
    EXPECT_EQ(kBottomUpBgr, data) << "the caller's data (the shared block) is not touched";

    const Bytes file = ReadAll(path);
    // A 104-byte header and two 4-byte packets come first. Each row then holds 3 pixels of 3
    // colour bytes plus 3 alpha bytes: 104 + 8 + 2 × 12 = 136.
    ASSERT_EQ(104u + 8u + 2u * (9u + 3u), file.size());
    const Bytes head(file.begin(), file.begin() + 8);
    EXPECT_EQ((Bytes{0x53, 0x80, 0xF6, 0x34, 0, 0, 0, 3}), head);
    EXPECT_EQ("TESSARA / SOFTIMAGE SAVED IMAGE", std::string(reinterpret_cast<const char*>(&file[8])));
    // The description is 31 characters long, so everything from byte 39 to the end of the comment
    // area at 88 is its terminator and zero fill.
    EXPECT_TRUE(std::all_of(file.begin() + 8 + 31, file.begin() + 88, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ((Bytes{'P', 'I', 'C', 'T', 0, 3, 0, 2, 0, 0, 0, 0, 0, 3, 0, 0}), Bytes(file.begin() + 88, file.begin() + 104));
    // A chained packet with mask 0xE0 comes first, then the last packet with mask 0x10 for alpha.
    // Both are 8 bits and type 0, the uncompressed kind the reader accepts.
    EXPECT_EQ((Bytes{1, 8, 0, 0xE0, 0, 8, 0, 0x10}), Bytes(file.begin() + 104, file.begin() + 112));
    const Bytes rows(file.begin() + 112, file.end());
    // The input's last row comes out first, and each pixel's bytes are reversed, so input (10, 20,
    // 30) is written as (30, 20, 10). Each row's colour is followed by its three alpha bytes, all
    // 255.
    EXPECT_EQ((Bytes{30, 20, 10, 60, 50, 40, 90, 80, 70, 255, 255, 255,  //
                     3, 2, 1, 6, 5, 4, 9, 8, 7, 255, 255, 255}),
              rows);
}

TEST_F(PicTest, GreyMapsAreWrittenAsThreeEqualChannels) {
    const std::string path = dir_.File("grey.pic");
    const Bytes grey = {1, 2, 3, 4};  // 2 x 2, bottom-up
    ASSERT_EQ(1, WritePicImage(path.c_str(), 2, 2, grey.data(), 0));
    const Bytes file = ReadAll(path);
    // Grey rows are written top first as well. Row {3, 4} becomes 3,3,3,4,4,4 followed by its
    // alpha 255,255, then row {1, 2} follows.
    EXPECT_EQ((Bytes{3, 3, 3, 4, 4, 4, 255, 255, 1, 1, 1, 2, 2, 2, 255, 255}), Bytes(file.begin() + 112, file.end()));
}

TEST_F(PicTest, WrittenPictureReadsBackRowsReversedAsRgbOrGrey) {
    const std::string path = dir_.File("round.pic");
    ASSERT_EQ(1, WritePicImage(path.c_str(), 3, 2, kBottomUpBgr.data(), 1));

    // Filled with 0xEE so that any byte the read leaves alone would show in the comparison.
    Bytes colour(18, 0xEE);
    // Returns the number of bytes stored, 3 × 2 × 3. Rows come back in file order, top first, as
    // R, G, B.
    ASSERT_EQ(18u, ReadPicImage(path.c_str(), colour.data(), 1, colour.size()));
    EXPECT_EQ((Bytes{30, 20, 10, 60, 50, 40, 90, 80, 70, 3, 2, 1, 6, 5, 4, 9, 8, 7}), colour);

    Bytes grey(6, 0xEE);
    // A grey read stores each pixel's integer mean: (30 + 20 + 10) / 3 = 20 and (3 + 2 + 1) / 3 =
    // 2.
    ASSERT_EQ(6u, ReadPicImage(path.c_str(), grey.data(), 0, grey.size()));
    EXPECT_EQ((Bytes{20, 50, 80, 2, 5, 8}), grey);

    int width = 0, height = 0, bits = 0;
    ASSERT_EQ(1, ReadPicHeader(path.c_str(), &width, &height, &bits));
    EXPECT_EQ(3, width);
    EXPECT_EQ(2, height);
    // 24 bits means three 8-bit colour channels; the alpha packet is not counted here.
    EXPECT_EQ(24, bits);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(PicTest, OtherProgramsReadTheWrittenPicture) {
    const std::string path = dir_.File("shared.pic");
    ASSERT_EQ(1, WritePicImage(path.c_str(), 3, 2, kBottomUpBgr.data(), 1));
    // The write was asserted before this skip, so that part runs even without oiiotool.
    if (std::system("command -v oiiotool > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "oiiotool (openimageio-tools) is not installed";
    const std::string info = dir_.File("info.txt");
    ASSERT_EQ(0, std::system(("oiiotool --info \"" + path + "\" > \"" + info + "\" 2>&1").c_str()));
    const Bytes text = ReadAll(info);
    const std::string line(text.begin(), text.end());
    // oiiotool counts the alpha packet as well, hence "4 channel".
    EXPECT_NE(std::string::npos, line.find("3 x    2, 4 channel, uint8 softimage")) << line;
    // oiiotool 2.4 reads the pixels of uncompressed PIC packets as zeros (also in files other
    // programs write), so the pixels are compared through a run-length copy of the same picture,
    // which it reads right, and which our reader must read the same as the original.
    const Bytes rle = PicFile({}, {{1, 8, 2, 0xE0}, {0, 8, 2, 0x10}},
                              {2, 30, 20, 10, 60, 50, 40, 90, 80, 70, 130, 255,  //
                               2, 3, 2, 1, 6, 5, 4, 9, 8, 7, 130, 255});
    // In the run-length copy, byte 2 starts a literal run of three pixels, and 130 repeats the
    // following alpha 255 three times. That makes the same picture as the one written above.
    const std::string copy = dir_.File("copy.pic"), ppm = dir_.File("copy.ppm");
    WriteAll(copy, rle);
    ASSERT_EQ(0, std::system(("oiiotool \"" + copy + "\" --ch R,G,B -o \"" + ppm + "\" > /dev/null 2>&1").c_str()));
    const Bytes p6 = ReadAll(ppm);
    ASSERT_GE(p6.size(), 18u);
    // A P6 file ends with its raw pixels, so its last 18 bytes are the 3 × 2 × 3 RGB values,
    // whatever the length of its header.
    Bytes ours(18), theirs(p6.end() - 18, p6.end()), original(18);
    ASSERT_EQ(18u, ReadPicImage(copy.c_str(), ours.data(), 1, ours.size()));
    ASSERT_EQ(18u, ReadPicImage(path.c_str(), original.data(), 1, original.size()));
    EXPECT_EQ(theirs, ours);
    EXPECT_EQ(original, ours);
}

TEST_F(PicTest, ReadsMixedRunLengthRowsAndPicturesWithoutAlpha) {
    // In the second case, 128 is followed by a big-endian 16-bit length (0, 3) and then one pixel.
    // 129 repeats the next pixel twice, and the 0 after it is a literal run of one pixel. The
    // alpha packet there is type 0, so its bytes are raw.
    const struct {
        const char* what;
        Bytes file;
        Bytes rgb;  // what a colour read stores
    } kCases[] = {
        {"one literal run a row, run-length alpha",
         PicFile({}, {{1, 8, 2, 0xE0}, {0, 8, 2, 0x10}},
                 {2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 130, 255,  // literal 3, alpha repeat 3
                  2, 9, 8, 7, 6, 5, 4, 3, 2, 1, 1, 9, 9, 128, 0, 1, 7}),  // alpha literal 2, long repeat 1
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"a long run (code 128) with its 16-bit length, and short repeats",
         PicFile({}, {{1, 8, 2, 0xE0}, {0, 8, 0, 0x10}},
                 {128, 0, 3, 10, 20, 30, 255, 255, 255,       // 3 x (10, 20, 30), alpha raw
                  129, 40, 50, 60, 0, 70, 80, 90, 1, 1, 1}),  // 2 x (40, 50, 60), literal 1
         {10, 20, 30, 10, 20, 30, 10, 20, 30, 40, 50, 60, 40, 50, 60, 70, 80, 90}},
        {"one uncompressed packet, no alpha",
         PicFile({}, {{0, 8, 0, 0xE0}}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 8, 7, 6, 5, 4, 3, 2, 1}),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
    };
    // One file serves every case; each WriteAll truncates the previous contents.
    const std::string path = dir_.File("in.pic");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        WriteAll(path, c.file);
        Bytes rgb(18), grey(6);
        // Each case is read twice, in colour and in grey; 18 and 6 bytes are the full sizes for 3
        // × 2.
        ASSERT_EQ(18u, ReadPicImage(path.c_str(), rgb.data(), 1, rgb.size()));
        EXPECT_EQ(c.rgb, rgb);
        ASSERT_EQ(6u, ReadPicImage(path.c_str(), grey.data(), 0, grey.size()));
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ((c.rgb[3 * i] + c.rgb[3 * i + 1] + c.rgb[3 * i + 2]) / 3, grey[i]) << "pixel " << i;
        EXPECT_TRUE(Messages().empty());
    }
}

TEST_F(PicTest, RefusesFilesItCannotReadSafelyWithAMessage) {
    // These 24 bytes hold both rows' colour plus alpha, so the uncompressed cases fail on their
    // header or packets rather than on length.
    const Bytes raw = {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 8, 7, 6, 5, 4, 3, 2, 1, 255, 255, 255, 255, 255, 255};
    // Each run case overruns a 3-pixel row: 131 asks for four repeats, the long run for 0xFFFF
    // pixels, the literal 3 for four pixels and the alpha 140 for thirteen.
    const struct {
        const char* what;
        Bytes file;
        const char* message;  // after the file's name and "  - "
    } kCases[] = {
        {"another id", PicFile({.id = "PICS"}, {{0, 8, 0, 0xE0}}, raw), "Not a .pic file"},
        {"another magic", PicFile({.magic = 0x5380F635}, {{0, 8, 0, 0xE0}}, raw), "Not a .pic file"},
        {"shorter than a header", Bytes(50, 0), "Not a .pic file"},
        {"no fields", PicFile({.fields = 0}, {{0, 8, 0, 0xE0}}, raw), "No image in this file"},
        {"a repeat run past the row's end", PicFile({}, {{0, 8, 2, 0xE0}}, {131, 1, 2, 3}),
         "a run passes the end of its row"},
        {"a long run past the row's end", PicFile({}, {{0, 8, 2, 0xE0}}, {128, 0xFF, 0xFF, 1, 2, 3}),
         "a run passes the end of its row"},
        {"a literal run past the row's end", PicFile({}, {{0, 8, 2, 0xE0}}, Bytes{3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 1, 1}),
         "a run passes the end of its row"},
        {"an alpha run past the row's end", PicFile({}, {{1, 8, 0, 0xE0}, {0, 8, 2, 0x10}}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 140, 0}),
         "a run passes the end of its row"},
        {"pure run-length packets", PicFile({}, {{0, 8, 1, 0xE0}}, raw), "unsupported channel packets"},
        {"red, green, blue and alpha in one packet", PicFile({}, {{0, 8, 0, 0xF0}}, raw), "unsupported channel packets"},
        {"16 bits a channel", PicFile({}, {{0, 16, 0, 0xE0}}, raw), "unsupported channel packets"},
        {"a third packet", PicFile({}, {{1, 8, 0, 0xE0}, {1, 8, 0, 0x10}, {0, 8, 0, 0x10}}, raw),
         "unsupported channel packets"},
        {"rows cut short", PicFile({}, {{1, 8, 0, 0xE0}, {0, 8, 0, 0x10}}, Bytes(raw.begin(), raw.begin() + 14)),
         "truncated picture data"},
        {"no packet", PicFile({}, {}, {}), "truncated picture data"},
    };
    const std::string path = dir_.File("bad.pic");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        WriteAll(path, c.file);
        win32test::ClearMessageBoxLog();
        Bytes out(18);
        EXPECT_EQ(0u, ReadPicImage(path.c_str(), out.data(), 1, out.size()));
        // A refused file stores nothing and returns 0. Exactly one box reports it: the path first,
        // then two spaces, a dash and the reason.
        EXPECT_EQ(std::vector<std::string>{path + "  - " + c.message}, Messages());
    }
    // The header alone is judged by its header.
    WriteAll(path, PicFile({.fields = 0}, {}, {}));
    win32test::ClearMessageBoxLog();
    int width = -1, height = -1, bits = -1;
    // The header reader's box carries only the reason, without the file name, and width keeps its
    // -1.
    EXPECT_EQ(0, ReadPicHeader(path.c_str(), &width, &height, &bits));
    EXPECT_EQ(std::vector<std::string>{"No image in this file"}, Messages());
    EXPECT_EQ(-1, width);
}

TEST_F(PicTest, MissingFilesAndShortBuffersAreReportedNotRead) {
    const std::string missing = dir_.File("gone.pic");
    int width = 0, height = 0, bits = 0;
    Bytes out(18);
    EXPECT_EQ(0, ReadPicHeader(missing.c_str(), &width, &height, &bits));
    // A missing file gives 0 and a box from each reader; the first box names the file.
    EXPECT_EQ(0u, ReadPicImage(missing.c_str(), out.data(), 1, out.size()));
    ASSERT_EQ(2u, Messages().size());
    EXPECT_NE(std::string::npos, Messages()[0].find("gone.pic")) << Messages()[0];

    const std::string path = dir_.File("big.pic");
    ASSERT_EQ(1, WritePicImage(path.c_str(), 3, 2, kBottomUpBgr.data(), 1));
    win32test::ClearMessageBoxLog();
    // One byte short of 3 × 2 × 3. The read refuses before storing anything, so all 17 bytes keep
    // their 0xEE.
    Bytes small(17, 0xEE);
    EXPECT_EQ(0u, ReadPicImage(path.c_str(), small.data(), 1, small.size()));
    EXPECT_EQ(Bytes(17, 0xEE), small);
    EXPECT_EQ(1u, Messages().size());
    // An empty path is refused by the reader and by the writer alike.
    EXPECT_EQ(0u, ReadPicImage("", out.data(), 1, out.size()));
    EXPECT_EQ(0, WritePicImage("", 3, 2, kBottomUpBgr.data(), 1));
}

// A picture's name may come from the paint application (its proposal in the save dialog, kept as
// the texture's picture): every box that names the picture shows the name escaped, on one line.
TEST_F(PicTest, EveryBoxThatNamesAPictureShowsTheNameEscaped) {
    // This folder does not exist, so every open and create below fails, each with a box naming the
    // hostile path.
    const std::string folder = dir_.File("no-such-folder") + "/";
    for (const HostileName& h : kHostileNames) {
        SCOPED_TRACE(h.what);
        win32test::ClearMessageBoxLog();
        const std::string missing = folder + h.name;
        int width = 0, height = 0, bits = 0;
        Bytes out(18);
        EXPECT_EQ(0, ReadPicHeader(missing.c_str(), &width, &height, &bits));
        EXPECT_EQ(0u, ReadPicImage(missing.c_str(), out.data(), 1, out.size()));
        EXPECT_EQ(0, WritePicImage(missing.c_str(), 3, 2, kBottomUpBgr.data(), 1));
        // A 0 × 0 picture is refused as well, and its box still names the file; with the two reads
        // that makes four boxes.
        EXPECT_EQ(0, WritePicImage(missing.c_str(), 0, 0, kBottomUpBgr.data(), 1));
        size_t boxes = 4;
        // A file of that name that is no picture, where the name fits a file name.
        const std::string there = dir_.File(h.name);
        if (h.name.size() <= 255) {
            // Fifty zero bytes are shorter than a header, so this read fails as "Not a .pic file"
            // and adds a fifth box.
            WriteAll(there, Bytes(50, 0));
            EXPECT_EQ(0u, ReadPicImage(there.c_str(), out.data(), 1, out.size()));
            ++boxes;
        }
        const auto messages = Messages();
        EXPECT_EQ(boxes, messages.size());
        for (const std::string& m : messages) {
            // Each box shows printable::Line's escaped form of the name, and ForgedLineIn finds no
            // extra line in it.
            EXPECT_NE(std::string::npos, m.find(printable::Line(h.name))) << m;
            EXPECT_EQ("", ForgedLineIn(m, /*lines_end_in_newlines=*/false));
        }
    }
}

TEST_F(PicTest, AFailedWriteLeavesTheOldPictureWhole) {
    const std::string path = dir_.File("keep.pic");
    ASSERT_EQ(1, WritePicImage(path.c_str(), 3, 2, kBottomUpBgr.data(), 1));
    const Bytes before = ReadAll(path);
    win32test::ClearMessageBoxLog();
    // The header holds the width in 16 bits, so 70000 cannot be written, and the existing file
    // must stay as it was.
    EXPECT_EQ(0, WritePicImage(path.c_str(), 70000, 1, kBottomUpBgr.data(), 1)) << "wider than a PIC file holds";
    EXPECT_EQ(1u, Messages().size());
    const std::string folderless = dir_.File("no-such-folder/x.pic");
    // A path inside a missing folder fails too and adds a second box.
    EXPECT_EQ(0, WritePicImage(folderless.c_str(), 3, 2, kBottomUpBgr.data(), 1));
    EXPECT_EQ(2u, Messages().size());
    EXPECT_EQ(before, ReadAll(path));
    // After both failures, keep.pic is the only entry left in the folder.
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir_.Path()), {})) << "no temporary file is left";
}

// A link planted where a save might put its temporary (the names earlier saves used) never lets
// the save write into the file it names; the picture's mode stays the user's.
TEST_F(PicTest, ASaveNeverWritesThroughALinkPlantedBesideTheTarget) {
    const std::string path = dir_.File("map.pic");
    const std::string victim = dir_.File("victim");
    WriteAll(victim, Bytes{'s', 'e', 'c', 'r', 'e', 't'});
    ASSERT_EQ(0, chmod(victim.c_str(), 0600));
    // Each planted name is a link to the victim, a file with mode 0600 and known contents.
    for (const std::string& planted : {path + ".~" + std::to_string(getpid()), path + ".tmp", path + ".~tmp"})
        ASSERT_EQ(0, symlink(victim.c_str(), planted.c_str())) << planted;
    // The first save creates the picture. The second replaces it with a grey version after the
    // user has set its mode to 0644.
    ASSERT_EQ(1, WritePicImage(path.c_str(), 3, 2, kBottomUpBgr.data(), 1));
    ASSERT_EQ(0, chmod(path.c_str(), 0644));
    ASSERT_EQ(1, WritePicImage(path.c_str(), 3, 2, kBottomUpBgr.data(), 0));
    EXPECT_EQ((Bytes{'s', 'e', 'c', 'r', 'e', 't'}), ReadAll(victim));
    // 104 + 8 + 2 × 12 = 136: the grey picture was written into the target itself.
    EXPECT_EQ(104u + 8u + 2u * 12u, ReadAll(path).size());
    struct stat st {};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // The replaced picture keeps the 0644 mode the user set.
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ(5, std::distance(std::filesystem::directory_iterator(dir_.Path()), {}))
        << "the picture, the victim and the three links, no temporary";
}

TEST(PicSwap, ReversesBytesInPlace) {
    uint16_t a = 0x1234;
    uint32_t b = 0x12345678;
    // Each call reverses the byte order of its value in place.
    SwapBytes16(&a);
    SwapBytes32(&b);
    EXPECT_EQ(0x3412, a);
    EXPECT_EQ(0x78563412u, b);
}
