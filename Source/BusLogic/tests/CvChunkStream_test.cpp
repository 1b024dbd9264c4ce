/*
 * Tests a chunk writer and reader against hand-built wire bytes. A chunk is a four-byte tag with
 * the high byte first, a varint level, a varint payload length and then the payload. The helpers
 * below build the expected bytes, so writer output can be compared byte for byte and readers can
 * be fed well-formed or broken streams. Writers fill a ByteStream whose Written() bytes are fed to
 * a fresh ByteStream for a CvChunkReader, which is driven by NextChunk followed by typed reads.
 * Messages sit at level 0, and their item chunks follow at level 1.
 */
#include "CvChunkStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CvCommon.h"
#include "CvTransferEngine.h"
#include "byte_stream.h"

using Bytes = std::vector<uint8_t>;

static Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A chunk as the wire carries it, with a minimal-length header.
static Bytes Chunk(uint32_t tag, uint32_t level, const Bytes& payload = {}) {
    // The tag goes out high byte first, and the level and length use the shortest varint. An empty
    // level-1 item therefore takes 4 + 1 + 1 = 6 bytes.
    Bytes out = {uint8_t(tag >> 24), uint8_t(tag >> 16), uint8_t(tag >> 8), uint8_t(tag)};
    CvAppendVarint(out, level);
    CvAppendVarint(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Each input byte becomes a two-byte unit whose first byte is zero, followed by a two-zero-byte
// terminator, so "d" yields 00 'd' 00 00. Bytes are widened one at a time, so this matches the
// writer only for ASCII texts.
static Bytes Wide(const std::string& text) {
    Bytes out;
    for (unsigned char c : text) {
        out.push_back(0);
        out.push_back(c);
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Two's complement with the high byte first, so -5 becomes FF FF FF FB.
static Bytes Int32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
}

// Seven bits per byte, most significant group first, with the high bit set on every byte but the
// last. For example, 300 = 2*128 + 44 gives 0x82 then 0x2C, and 0xFFFFFFFF needs five bytes
// because 32 bits exceed 4*7.
TEST(CvChunkStream, VarintsEncodeAsTabled) {
    const struct {
        uint32_t value;
        Bytes bytes;
    } kCases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {300, {0x82, 0x2C}},
        {16384, {0x81, 0x80, 0x00}},
        {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        Bytes out;
        CvAppendVarint(out, c.value);
        EXPECT_EQ(c.bytes, out);
        // The same number read back as a chunk's level.
        ByteStream in(Cat({{'T', 'E', 'S', 'T'}, c.bytes, {0x00}}));
        CvChunkReader reader(&in);
        ASSERT_EQ(1, reader.NextChunk(c.value));
        EXPECT_EQ(c.value, reader.GetLevel());
    }
}

// The 23 bytes are a 4-byte tag, a 1-byte level, a 1-byte length of 0x11 = 17, and then a 17-byte
// payload: a 4-byte slot value plus the 12-character name and its zero. The write count checks
// that the writer sends the whole chunk in one call rather than piece by piece.
TEST(CvChunkStream, HostFromSlotTwoIsTheTwentyThreeBytesOfTheProtocol) {
    ByteStream out;
    CvChunkWriter writer(&out);
    ASSERT_EQ(1, CvTransferEngine::WriteHOST(writer, "ExporterMaya", 2));
    const Bytes expected = {0x48, 0x4F, 0x53, 0x54, 0x00, 0x11, 0x00, 0x00, 0x00, 0x02, 0x45, 0x78,
                            0x70, 0x6F, 0x72, 0x74, 0x65, 0x72, 0x4D, 0x61, 0x79, 0x61, 0x00};
    EXPECT_EQ(expected, out.Written());
    EXPECT_EQ(1, out.Writes()) << "a chunk goes out in one write";
}

// Item flags expand to empty level-1 chunks after the message. CV_ITEMS_ALL yields four of them, a
// subset yields only its own, and 0 yields none.
TEST(CvChunkStream, MessagesAndItemsAreWrittenAsSpecified) {
    const struct {
        const char* what;
        int (*write)(CvChunkWriter&);
        Bytes bytes;
    } kCases[] = {
        {"APCM", [](CvChunkWriter& w) { return CvTransferEngine::WriteAPCM(w, "::WindowToFront()"); },
         Chunk(CV_MSG_APCM, 0, Cat({Bytes{':', ':', 'W', 'i', 'n', 'd', 'o', 'w', 'T', 'o', 'F', 'r', 'o', 'n', 't', '(', ')', 0}}))},
        {"EXPT", [](CvChunkWriter& w) { return CvTransferEngine::WriteEXPT(w, "doc", "/t/cvscene.cv3"); },
         Chunk(CV_MSG_EXPT, 0, Cat({Wide("doc"), Wide("/t/cvscene.cv3")}))},
        {"DCRQ with all items",
         [](CvChunkWriter& w) { return CvTransferEngine::WriteDCRQ(w, "d", "p", CV_ITEMS_ALL, 77); },
         Cat({Chunk(CV_MSG_DCRQ, 0, Cat({Wide("d"), Wide("p"), Int32(77)})), Chunk(CV_ITEM_GEOM, 1),
              Chunk(CV_ITEM_UV, 1), Chunk(CV_ITEM_SHDR, 1), Chunk(CV_ITEM_IMAG, 1)})},
        {"DCCH with UVs and images",
         [](CvChunkWriter& w) { return CvTransferEngine::WriteDCCH(w, "d", "p", CV_ITEMS_UVS | CV_ITEMS_IMAGES); },
         Cat({Chunk(CV_MSG_DCCH, 0, Cat({Wide("d"), Wide("p")})), Chunk(CV_ITEM_UV, 1), Chunk(CV_ITEM_IMAG, 1)})},
        {"DCUP without items", [](CvChunkWriter& w) { return CvTransferEngine::WriteDCUP(w, "d", -5, 0); },
         Chunk(CV_MSG_DCUP, 0, Cat({Wide("d"), Int32(-5)}))},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ByteStream out;
        CvChunkWriter writer(&out);
        EXPECT_EQ(1, c.write(writer));
        EXPECT_EQ(c.bytes, out.Written());
    }
    // The UV item is the bytes 00 00 55 56 and an empty item chunk takes 6 bytes.
    EXPECT_EQ((Bytes{0x00, 0x00, 0x55, 0x56, 0x01, 0x00}), Chunk(CV_ITEM_UV, 1));
}

// The payload stays buffered until the chunk ends. A second BeginChunk is a fatal error, which
// CvInterceptFatalError catches, reporting 0 and the message text.
TEST(CvChunkStream, WriterSendsNothingBeforeTheChunkEndsAndRefusesNesting) {
    ByteStream out;
    CvChunkWriter writer(&out);
    writer.BeginChunk(CV_MSG_APCM, 0);
    writer.WriteInt32(1);
    EXPECT_TRUE(out.Written().empty());
    std::string message;
    EXPECT_EQ(0, CvInterceptFatalError([&] { return writer.BeginChunk(CV_MSG_HOST, 0); }, &message));
    EXPECT_EQ("CvCourier:  BeginChunk() nested within BeginChunk()", message);
}

// Code 0 is left out of the ASCII text because it would end the string early. The UTF-8 text and a
// text of exactly kCvCourierMaxText characters must survive the wide encoding unchanged.
TEST(CvChunkStream, WideTextsRoundTripUpToTheLimitAndLongerOnesAreRefused) {
    std::string ascii;
    for (int c = 1; c < 128; ++c)
        ascii.push_back(static_cast<char>(c));
    const std::string utf8 = "caf\xC3\xA9 \xE2\x82\xAC";
    const std::string longest(kCvCourierMaxText, 'n');
    for (const std::string& text : {ascii, utf8, longest}) {
        ByteStream out;
        CvChunkWriter writer(&out);
        ASSERT_EQ(1, CvTransferEngine::WriteEXPT(writer, text.c_str(), "p"));
        ByteStream in(out.Written());
        CvChunkReader reader(&in);
        ASSERT_EQ(1, reader.NextChunk(0));
        EXPECT_EQ(text, reader.ReadWideText().Text());
        EXPECT_STREQ("p", reader.ReadWideText().Text());
    }
    // One character more is refused whole: nothing goes out, and the writer is not left mid-chunk.
    ByteStream out;
    CvChunkWriter writer(&out);
    const std::string too_long(kCvCourierMaxText + 1, 'n');
    EXPECT_EQ(0, CvTransferEngine::WriteDCCH(writer, "doc", too_long.c_str(), CV_ITEMS_ALL));
    EXPECT_EQ(0, CvTransferEngine::WriteEXPT(writer, too_long.c_str(), "p"));
    EXPECT_TRUE(out.Written().empty());
    // Had a refused write left a chunk open, this BeginChunk would hit the nesting error instead
    // of returning 1.
    EXPECT_EQ(1, CvTransferEngine::WriteAPCM(writer, "x"));
}

// ReadItemFlags ORs together the known level-1 items that follow a message. It skips unknown tags
// and deeper chunks, including the ones between messages, and stops at the next level-0 chunk,
// which stays pending for NextChunk. The test runs once each for the ByteStream second argument 0
// and 1.
TEST(CvChunkStream, ReaderOrsItemFlagsSkipsDeeperChunksAndKeepsTheNextMessage) {
    const Bytes wire = Cat({
        Chunk(CV_MSG_DCCH, 0, Cat({Wide("doc"), Wide("/p.cv3")})),
        Chunk(CV_ITEM_IMAG, 1),
        Chunk(0x4A554E4Bu, 2, {1, 2, 3}),
        Chunk(CV_ITEM_UV, 1),
        Chunk(0x4F544852u, 1),
        Chunk(CV_ITEM_UV, 1),
        Chunk(0x44454550u, 3),
        Chunk(0x4A554E4Bu, 2),  // between two messages
        Chunk(CV_MSG_APCM, 0, {'x', 0}),
    });
    for (int piece : {0, 1}) {
        SCOPED_TRACE(piece);
        ByteStream in(wire, piece);
        CvChunkReader reader(&in);
        ASSERT_EQ(1, reader.NextChunk(0));
        EXPECT_EQ(uint32_t(CV_MSG_DCCH), reader.GetTag());
        EXPECT_STREQ("doc", reader.ReadWideText().Text());
        EXPECT_STREQ("/p.cv3", reader.ReadWideText().Text());
        EXPECT_EQ(CV_ITEMS_IMAGES | CV_ITEMS_UVS, reader.ReadItemFlags());
        EXPECT_EQ(1, reader.IsPending());
        ASSERT_EQ(1, reader.NextChunk(0));
        EXPECT_EQ(uint32_t(CV_MSG_APCM), reader.GetTag());
        EXPECT_STREQ("x", reader.ReadText8().Text());
        // At the end of input, no item chunks follow, so the flags are 0 and NextChunk then
        // reports nothing left.
        EXPECT_EQ(0, reader.ReadItemFlags()) << "no items and the end of the connection";
        EXPECT_EQ(0, reader.NextChunk(0));
    }
}

// Reads past the payload give zeros instead of failing. The cut path drops its odd trailing byte
// and reads as "ab". Once the payload is used up, ReadWideText yields a null text while ReadText8
// yields an empty one.
TEST(CvChunkStream, ShortPayloadsReadAsZerosAndEmptyTexts) {
    // DCRQ whose path has no terminator and whose request value is missing; HOST with a name
    // running to the payload's end.
    const Bytes path_cut = {0, 'a', 0, 'b', 0};  // two units and half of a third
    ByteStream in(Cat({Chunk(CV_MSG_DCRQ, 0, Cat({Wide("d"), path_cut})), Chunk(CV_MSG_HOST, 0, {0, 0, 0, 3, 'T', 'e'})}));
    CvChunkReader reader(&in);
    ASSERT_EQ(1, reader.NextChunk(0));
    EXPECT_STREQ("d", reader.ReadWideText().Text());
    EXPECT_STREQ("ab", reader.ReadWideText().Text());
    EXPECT_EQ(0, reader.ReadInt32());
    EXPECT_EQ(nullptr, reader.ReadWideText().Text());
    ASSERT_EQ(1, reader.NextChunk(0));
    EXPECT_EQ(3, reader.ReadInt32());
    EXPECT_STREQ("Te", reader.ReadText8().Text());
    EXPECT_STREQ("", reader.ReadText8().Text());
}

// The length bytes 0x80 0x80 0x80 0x80 0x03 carry four zero groups before the 3, which is the
// longest varint form the reader allows.
TEST(CvChunkStream, ReaderAcceptsFiveByteLengths) {
    // Length 3 written with the most bytes a varint may take.
    ByteStream in(Cat({{'A', 'P', 'C', 'M', 0x00, 0x80, 0x80, 0x80, 0x80, 0x03, 'h', 'i', 0}, Chunk(CV_MSG_HOST, 0)}));
    CvChunkReader reader(&in);
    ASSERT_EQ(1, reader.NextChunk(0));
    EXPECT_STREQ("hi", reader.ReadText8().Text());
    ASSERT_EQ(1, reader.NextChunk(0));
    EXPECT_EQ(uint32_t(CV_MSG_HOST), reader.GetTag());
}

// Each case fails while reading the header and closes the stream. The lengths decode to 0x7FFFFFFF
// and to 4*16384 + 1 = 65537, and the last level is 16 * 2^28 = 2^32. The check of at most 11
// bytes read shows that none of the 64 trailing bytes were touched.
TEST(CvChunkStream, BrokenChunksDropTheConnection) {
    const struct {
        const char* what;
        Bytes wire;
    } kCases[] = {
        {"length 0x7FFFFFFF", Cat({{'E', 'X', 'P', 'T', 0x00, 0x87, 0xFF, 0xFF, 0xFF, 0x7F}, Bytes(64, 0)})},
        {"length one past the cap", Cat({{'E', 'X', 'P', 'T', 0x00, 0x84, 0x80, 0x01}, Bytes(64, 0)})},
        {"six-byte level", Cat({{'E', 'X', 'P', 'T', 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00}, Bytes(64, 0)})},
        {"level above 32 bits", Cat({{'E', 'X', 'P', 'T', 0x90, 0x80, 0x80, 0x80, 0x00, 0x00}, Bytes(64, 0)})},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ByteStream in(c.wire);
        CvChunkReader reader(&in);
        EXPECT_EQ(0, reader.NextChunk(0));
        EXPECT_EQ(0, in.IsOpen());
        EXPECT_LE(in.BytesRead(), 11u) << "the payload is never read";
    }
    // A chunk one short of its length is dropped without closing (the peer simply stopped).
    Bytes cut = Chunk(CV_MSG_APCM, 0, {'a', 'b', 0});
    // Dropping the last byte leaves the chunk one byte short of its stated length of 3. NextChunk
    // then fails, and later reads return zero.
    cut.pop_back();
    ByteStream in(cut);
    CvChunkReader reader(&in);
    EXPECT_EQ(0, reader.NextChunk(0));
    EXPECT_EQ(0, reader.ReadInt32());
    // Wires that end inside the tag: nothing to read, and nothing copied from an empty input.
    for (const Bytes& wire : {Bytes{}, Bytes{0x03}}) {
        // An empty wire and a one-byte wire both end before a full four-byte tag.
        ByteStream short_in(wire);
        CvChunkReader short_reader(&short_in);
        EXPECT_EQ(0, short_reader.NextChunk(0));
    }
}

// The writer and reader wrap the same inner stream and answer from it, so closing through the
// reader also makes the writer report closed.
TEST(CvChunkStream, ChunkStreamsForwardToTheirInnerStream) {
    ByteStream inner;
    CvChunkWriter writer(&inner);
    CvChunkReader reader(&inner);
    EXPECT_EQ(1, writer.CanWrite());
    EXPECT_EQ(0, writer.CanRead());
    EXPECT_EQ(0, reader.CanWrite());
    EXPECT_EQ(0, writer.Flush());
    EXPECT_EQ(0, reader.IsSeekable());
    EXPECT_EQ(inner.GetByteOrder(), writer.GetByteOrder());
    reader.Close();
    EXPECT_EQ(0, writer.IsOpen());
    EXPECT_EQ(0, reader.NextChunk(0));
}
