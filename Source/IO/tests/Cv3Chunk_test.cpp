/*
 * Tests the cv3 chunk layer through real scratch files: Cv3Writer's varints, chunk headers, tags
 * and text form, the walk Cv3ReadChunks makes over a chunk tree, and Cv3Cursor's bounded reads.
 * Writes go through WriteWith, which runs a lambda on a writer and returns the file's bytes. Reads
 * go through ReadBytes, which stores bytes and walks them with a RecordingHandler whose event list
 * shows which chunks were entered, passed over and left. In the binary form a chunk is a four-byte
 * tag, a varint depth and a four-byte varint length that counts its own field and the content, but
 * not the tag or the depth.
 */
#include "Cv3Chunk_internal.h"

#include "CvIO.h"
#include "UIString.h"
#include "cv3_test_util.h"
#include "io_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs fn on a writer of the given form over a new file and returns the file's bytes.
template <class Fn>
Bytes WriteWith(const ScratchDir& dir, int binary, Fn&& fn, std::string* error = nullptr) {
    // Every call writes the same out.bin, so each case of a test overwrites the previous one and
    // only its own bytes come back.
    const std::string path = dir.File("out.bin");
    CvIO io(UIString(path.c_str()), CVIO_CREATE);
    EXPECT_TRUE(io.IsOpen());
    Cv3Output out(&io);
    Cv3Writer w(out, binary);
    fn(w);
    // Finish runs before the error is taken, so a failure to finish is reported as well as one the
    // writer recorded; the error stays empty only when both succeeded.
    const int finished = out.Finish();
    if (error)
        *error = w.Ok() && finished ? std::string() : w.Error();
    // Closed before ReadFileBytes, so the bytes are read from the finished file.
    io.Close();
    return ReadFileBytes(path);
}

// Records the chunks the loop hands over; enters the ones named in `enter`.
struct RecordingHandler : Cv3ChunkHandler {
    // Tags of the chunks OnChunk asks the loop to enter; any other chunk is passed over.
    std::vector<uint32_t> enter;
    std::vector<std::string> events;
    bool OnChunk(const Cv3ChunkHeader& chunk, Cv3Cursor&) override {
        // The tag's high byte is its first character, so kCv3TagModel prints as MODL.
        char name[5] = {char(chunk.tag >> 24), char(chunk.tag >> 16), char(chunk.tag >> 8), char(chunk.tag), 0};
        events.push_back(std::string("+") + name);
        for (uint32_t t : enter) {
            if (t == chunk.tag)
                return true;
        }
        // Returning false passes the chunk over: the expected events show no '-' entry for such
        // chunks, so OnLeave comes only for entered ones.
        return false;
    }
    void OnLeave(uint32_t tag) override {
        char name[5] = {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag), 0};
        events.push_back(std::string("-") + name);
    }
};

// Returns what Cv3ReadChunks returns, 1 for a tree that was read and 0 for a failure, with the
// reason left in error.
int ReadBytes(const ScratchDir& dir, const Bytes& bytes, Cv3ChunkHandler& handler, std::string* error) {
    const std::string path = dir.File("in.bin");
    WriteFileBytes(path, bytes);
    CvIO io(UIString(path.c_str()), CVIO_READ);
    Cv3Input in(&io);
    Cv3Progress progress(nullptr);
    return Cv3ReadChunks(in, handler, progress, error);
}

}  // namespace

// The varint holds seven bits a byte, most significant group first, with the high bit set on every
// byte but the last; minBytes pads with leading 0x80 bytes. For example 300 = 2 * 128 + 44 gives
// 0x82 0x2C, and with minBytes 4 gives 0x80 0x80 0x82 0x2C. WriteVarint returns the bytes written,
// and a full 32-bit value takes five.
TEST(Cv3Writer, VarintsInMinimalAndFourByteForms) {
    ScratchDir dir;
    const struct {
        uint32_t value;
        int minBytes;
        Bytes expected;
    } kCases[] = {
        {0, 1, {0x00}},
        {127, 1, {0x7F}},
        {128, 1, {0x81, 0x00}},
        {300, 1, {0x82, 0x2C}},
        {16384, 1, {0x81, 0x80, 0x00}},
        {1u << 28, 1, {0x81, 0x80, 0x80, 0x80, 0x00}},
        {0xFFFFFFFFu, 1, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
        {0, 4, {0x80, 0x80, 0x80, 0x00}},
        {5, 4, {0x80, 0x80, 0x80, 0x05}},
        {300, 4, {0x80, 0x80, 0x82, 0x2C}},
        {(1u << 28) - 1, 4, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        int n = 0;
        Bytes got = WriteWith(dir, 1, [&](Cv3Writer& w) { n = w.WriteVarint(c.value, c.minBytes); });
        EXPECT_EQ(c.expected, got);
        EXPECT_EQ(static_cast<int>(c.expected.size()), n);
    }
}

TEST(Cv3Writer, ChunkLengthsArePatchedAfterTheContent) {
    ScratchDir dir;
    // Empty root: tag, depth 0, length 4.
    EXPECT_EQ(Bytes({0x43, 0x56, 0x33, 0x46, 0x00, 0x80, 0x80, 0x80, 0x04}),
              WriteWith(dir, 1, [](Cv3Writer& w) {
                  w.OpenChunk("CV3File");
                  w.CloseBracket();
              }));
    // 300 content bytes: length 304.
    Bytes got = WriteWith(dir, 1, [](Cv3Writer& w) {
        w.OpenChunk("Model");
        for (int i = 0; i < 300; ++i)
            w.WriteVarint(1, 1);
        w.CloseBracket();
    });
    // 4 tag bytes, 1 depth byte, 4 length bytes and 300 one-byte varints; 304 is 2 * 128 + 48,
    // hence 0x82 0x30 in the last two length bytes.
    ASSERT_EQ(309u, got.size());
    EXPECT_EQ(Bytes({0x80, 0x80, 0x82, 0x30}), Bytes(got.begin() + 5, got.begin() + 9));
    // Nested chunks record their depth; the outer length covers the inner chunk. A chunk larger
    // than the write buffer is patched in the file itself.
    got = WriteWith(dir, 1, [](Cv3Writer& w) {
        w.OpenChunk("CV3File");
        w.OpenChunk("Bucket");
        for (int i = 0; i < 100000; ++i)
            w.Int32(i);
        w.CloseBracket();
        w.CloseBracket();
    });
    ASSERT_EQ(9u + 9u + 400000u, got.size());
    // Each Int32 takes four bytes; the outer length adds the inner chunk's 9 header bytes to its
    // own 4-byte field: 4 + 9 + 400000 = 400013.
    const uint32_t outer = 4 + 9 + 400000, inner = 4 + 400000;
    // Builds the four-byte varint by hand: three 7-bit groups with the high bit set, then the low
    // seven bits.
    EXPECT_EQ(Bytes({uint8_t(0x80 | (outer >> 21)), uint8_t(0x80 | (outer >> 14 & 0x7F)), uint8_t(0x80 | (outer >> 7 & 0x7F)),
                     uint8_t(outer & 0x7F)}),
              Bytes(got.begin() + 5, got.begin() + 9));
    EXPECT_EQ(0x01, got[13]);  // the inner chunk's depth
    // The inner chunk starts at offset 9, so its tag fills 9 to 12, its depth 13 and its length 14
    // to 17.
    EXPECT_EQ(Bytes({uint8_t(0x80 | (inner >> 21)), uint8_t(0x80 | (inner >> 14 & 0x7F)), uint8_t(0x80 | (inner >> 7 & 0x7F)),
                     uint8_t(inner & 0x7F)}),
              Bytes(got.begin() + 14, got.begin() + 18));
}

TEST(Cv3Writer, TagsComeFromTheTableByteForByte) {
    ScratchDir dir;
    const struct {
        const char* name;
        Bytes tag;
    } kCases[] = {
        {"CodeTable", {0x43, 0x44, 0x54, 0xAB}},
        {"ShaderAttribute", {'S', 'A', 'T', 'R'}},
        {"ModelInfo", {'M', 'I', 'F', 'O'}},
        {"Something", {'?', '?', '?', '?'}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.tag, WriteWith(dir, 1, [&](Cv3Writer& w) { w.BeginChunk(c.name); }));
    }
}

// The text form writes the chunk name, then '(' with the depth as a comment, and indents each line
// by one tab a level; the close bracket repeats the depth. Real prints enough digits for 0.1f to
// read back as the same float, hence 0.100000001 rather than 0.1.
TEST(Cv3Writer, TextFormWritesNameAndBracketLines) {
    ScratchDir dir;
    Bytes got = WriteWith(dir, 0, [](Cv3Writer& w) {
        w.OpenChunk("CV3File");
        w.OpenChunk("Model");
        w.WriteIndent();
        w.Raw("Key=");
        w.Real(0.1f);
        w.Raw("r\n");
        w.CloseBracket();
        w.CloseBracket();
    });
    EXPECT_EQ("CV3File\n( // 0\n\tModel\n\t( // 1\n\t\tKey=0.100000001r\n\t) // 1\n) // 0\n",
              std::string(got.begin(), got.end()));
}

// Each byte of the text becomes one 16-bit unit, sign-extended, so 0xE9 becomes 0xFFE9, and a zero
// unit ends the text; LE and BE differ only in the order of each unit's two bytes. The limit is
// 124 characters: 124 gives 124 * 2 + 2 = 250 bytes, while 125 sets an error naming the label
// passed as the second argument.
TEST(Cv3Writer, SixteenBitTextsAreSignExtendedAndNeverCut) {
    ScratchDir dir;
    EXPECT_EQ(Bytes({'A', 0, 0xE9, 0xFF, 0, 0}),
              WriteWith(dir, 1, [](Cv3Writer& w) { w.Text16LE(UIString("A\xE9"), "name"); }));
    EXPECT_EQ(Bytes({0, 'A', 0xFF, 0xE9, 0, 0}),
              WriteWith(dir, 1, [](Cv3Writer& w) { w.Text16BE(UIString("A\xE9"), "name"); }));

    const std::string fits(124, 'x'), tooLong(125, 'x');
    std::string error;
    Bytes got = WriteWith(dir, 1, [&](Cv3Writer& w) { w.Text16LE(UIString(fits.c_str()), "model name 'M'"); }, &error);
    EXPECT_EQ(250u, got.size());
    EXPECT_EQ("", error);
    WriteWith(dir, 1, [&](Cv3Writer& w) { w.Text16LE(UIString(tooLong.c_str()), "model name 'M'"); }, &error);
    EXPECT_NE(std::string::npos, error.find("model name 'M'")) << error;
    const std::string longPath(1024, 'p');
    WriteWith(dir, 1, [&](Cv3Writer& w) { w.Text16BE(UIString(longPath.c_str()), "NativeFileName"); }, &error);
    EXPECT_NE(std::string::npos, error.find("NativeFileName")) << error;
}

// Only CV3F and MODL are entered: SIFO, the unknown XYZW and the BCKT inside a model are reported
// and then passed over by their lengths, and only entered chunks get a '-' event when they end.
TEST(Cv3ReadChunks, EntersSkipsAndLeavesByLength) {
    ScratchDir dir;
    const Bytes file = Chunk(kCv3TagFile, Cat({Chunk(kCv3TagSceneInfo, {1, 2, 3}, 1),
                                               Chunk(Cv3Tag('X', 'Y', 'Z', 'W'), {9, 9}, 1),
                                               Chunk(kCv3TagModel, Chunk(kCv3TagBucket, {0, 0}, 2), 1),
                                               Chunk(kCv3TagModel, {}, 7)}));  // any depth value is accepted
    RecordingHandler h;
    h.enter = {kCv3TagFile, kCv3TagModel};
    std::string error;
    ASSERT_EQ(1, ReadBytes(dir, file, h, &error)) << error;
    EXPECT_EQ((std::vector<std::string>{"+CV3F", "+SIFO", "+XYZW", "+MODL", "+BCKT", "-MODL", "+MODL", "-MODL", "-CV3F"}),
              h.events);
}

// Each case must return 0 with a non-empty error, compared word for word where the case names one.
TEST(Cv3ReadChunks, DamagedFilesFailWithoutReadingOutside) {
    ScratchDir dir;
    const Bytes model = Chunk(kCv3TagModel, {0, 0, 0, 0}, 1);
    Bytes lengthPastParent =
        Chunk(kCv3TagFile, Cat({Chunk(kCv3TagModel, model, 1), Chunk(Cv3Tag('P', 'A', 'D', '!'), Bytes(16, 0), 1)}));
    // Offset 26 is the last byte of the innermost model's length (root header 9, outer model
    // header 9, then tag 4, depth 1, length to 26): 0x10 makes that length 16 where it was 8,
    // running past the outer model's 13 content bytes but staying inside the padding chunk, so
    // only the parent bound can catch it.
    lengthPastParent[9 + 9 + 8] = 0x10;  // the inner model ends past its parent, inside the file
    Bytes pastEof = Chunk(kCv3TagFile, model);
    // Offset 8 is the last byte of the root's length: 0x7F makes it 127 while the whole file is 22
    // bytes.
    pastEof[8] = 0x7F;                   // the root claims more than the file holds
    Bytes truncated = Chunk(kCv3TagFile, model);
    truncated.resize(truncated.size() - 2);
    Bytes deep;
    for (int i = 0; i < 300; ++i)
        deep = Chunk(kCv3TagModel, deep);
    Bytes shortLength = Chunk(kCv3TagFile, {});
    shortLength[8] = 0x02;               // ends inside its own length field
    // A zero tag ends the tree, so the root is still open when the walk stops and the read fails
    // as 'Not popped'.
    Bytes zeroTagInside = Chunk(kCv3TagFile, {0, 0, 0, 0, 0, 0, 0, 0});
    // Root tag and depth, then a six-byte varint whose value needs more than 32 bits.
    Bytes hugeVarint = {0x43, 0x56, 0x33, 0x46, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};

    const struct {
        const char* what;
        Bytes bytes;
        const char* error;
    } kCases[] = {
        {"chunk past its parent", lengthPastParent, "Overrun"},
        {"chunk past the end of the file", pastEof, "Chunk past EOF"},
        {"truncated file", truncated, "Chunk past EOF"},
        {"nesting deeper than 256", deep, nullptr},
        {"length shorter than its field", shortLength, "Overrun"},
        {"zero tag inside the root", zeroTagInside, "Not popped"},
        {"length beyond 32 bits", hugeVarint, nullptr},
        {"partial tag inside the root", Chunk(kCv3TagFile, {0x43, 0x56}), "Overrun"},
        {"five bytes after the root", Cat({Chunk(kCv3TagFile, {}), {1, 2, 3, 4, 5}}), nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        RecordingHandler h;
        h.enter = {kCv3TagFile, kCv3TagModel};
        std::string error;
        EXPECT_EQ(0, ReadBytes(dir, c.bytes, h, &error));
        if (c.error)
            EXPECT_EQ(c.error, error);
        else
            EXPECT_NE("", error);
    }
    // Nothing at all, or only zero bytes, is an empty tree.
    for (const Bytes& empty : {Bytes{}, Bytes(8, 0)}) {
        RecordingHandler h;
        std::string error;
        EXPECT_EQ(1, ReadBytes(dir, empty, h, &error));
        EXPECT_TRUE(h.events.empty());
    }
}

// Peers pad their files or end them with a line feed: up to 3 bytes after the root cannot hold a
// tag and end the tree like a zero tag does.
TEST(Cv3ReadChunks, IgnoresUpToThreeBytesAfterTheRoot) {
    ScratchDir dir;
    const Bytes root = Chunk(kCv3TagFile, Chunk(kCv3TagModel, {}, 1));
    // Tails of one to three bytes of any kind, even the first three bytes of the root tag, and
    // four zero bytes, which read as a zero tag.
    const Bytes kTails[] = {{'\n'}, {0, 0}, {'\r', '\n', ' '}, {0x43, 0x56, 0x33}, {0, 0, 0, 0}};
    for (const Bytes& tail : kTails) {
        SCOPED_TRACE(tail.size());
        RecordingHandler h;
        h.enter = {kCv3TagFile};
        std::string error;
        EXPECT_EQ(1, ReadBytes(dir, Cat({root, tail}), h, &error)) << error;
        EXPECT_EQ((std::vector<std::string>{"+CV3F", "+MODL", "-CV3F"}), h.events);
    }
    RecordingHandler h;
    std::string error;
    EXPECT_EQ(1, ReadBytes(dir, {0x43, 0x56}, h, &error)) << "a file of a partial tag is an empty tree";
}

// The bytes are a varint (300), an 8-bit text 'ab' with its terminator, a 16-bit text, then the
// big-endian float 1.0 (0x3F800000): 2 + 3 + 6 + 4 = 15 bytes, the first cursor's range, followed
// by two spare 'z' bytes.
TEST(Cv3Cursor, ReadsStopAtTheEndOfTheirRange) {
    ScratchDir dir;
    const std::string path = dir.File("c.bin");
    WriteFileBytes(path, {0x82, 0x2C, 'a', 'b', 0, 'A', 0, 'B', 0, 0, 0, 0x3F, 0x80, 0x00, 0x00, 'z', 'z'});
    CvIO io(UIString(path.c_str()), CVIO_READ);
    Cv3Input in(&io);
    Cv3Cursor c(in, 15);
    EXPECT_EQ(300u, c.Varint());
    std::string text;
    EXPECT_EQ(1, c.Text8(text));
    EXPECT_EQ("ab", text);
    // With 1, each pair of a zero and a letter reads as that letter, so the units are taken high
    // byte first.
    EXPECT_EQ(1, c.Text16(text, 1));
    EXPECT_EQ("AB", text);
    EXPECT_EQ(1.0f, c.Float());
    EXPECT_EQ(0u, c.Left());
    EXPECT_TRUE(c.Ok());
    // A text without its terminator inside the range fails rather than reading on.
    EXPECT_EQ(0, c.Text8(text));
    EXPECT_FALSE(c.Ok());
    Cv3Cursor unterminated(in, 17);
    in.Seek(15);
    EXPECT_EQ(0, unterminated.Text8(text));
    // The failed read stops at 17, the end of the file's bytes, rather than going on.
    EXPECT_EQ(17u, in.Tell());
}
