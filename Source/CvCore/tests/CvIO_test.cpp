/*
 * Tests CvIO's file side: open modes, URL kinds, byte order of the integer and float readers and
 * writers, seeks and sizes, including beyond 32 bits. They also cover line and C-string reads,
 * scrambled resource files, paths with other separators and case, and flush errors. Each fixture
 * test runs in a temporary directory from TempDirTest. Path names a file there, and WriteFile and
 * ReadFile set up and check raw bytes. Writing streams are closed, by Close or by leaving a scope,
 * before ReadFile inspects the result.
 */
#include "CvIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir_internal.h"

using Bytes = std::vector<uint8_t>;

// Fixture that supplies dir_, Path, WriteFile and ReadFile from TempDirTest.
class CvIOFile : public TempDirTest {};

TEST_F(CvIOFile, MissingFileForReadFailsAndCreateMakesEmptyFile) {
    CvIO io;
    const std::string path = Path("missing.bin");
    EXPECT_EQ(0, io.Open(path.c_str(), CVIO_READ));
    EXPECT_EQ(0, io.IsOpen());
    // A failed open leaves the stream without a URL.
    EXPECT_EQ(nullptr, io.GetURL().Text());
    // CVIO_UPDATE needs an existing file. 1234 is refused because it is not a mode.
    EXPECT_EQ(0, io.Open(path.c_str(), CVIO_UPDATE));
    EXPECT_EQ(0, io.Open(path.c_str(), 1234));  // not a mode

    ASSERT_EQ(1, io.Open(path.c_str(), CVIO_CREATE));
    EXPECT_EQ(CVIO_KIND_FILE, io.GetURLKind());
    EXPECT_STREQ(path.c_str(), io.GetURL().Text());
    // GetURLDirectory gives the directory part of the path, here the test's temporary directory.
    EXPECT_STREQ(dir_.string().c_str(), io.GetURLDirectory().Text());
    EXPECT_EQ(0, io.Size());
    EXPECT_EQ(1, io.Close());
    // Close drops the URL as well.
    EXPECT_EQ(nullptr, io.GetURL().Text());
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(0, io.Open("", CVIO_READ));
}

TEST_F(CvIOFile, ByteOrdersAreFixed) {
    const struct {
        int order;
        Bytes want;
    } kCases[] = {
        {CVIO_BIG_ENDIAN, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x3F, 0x80, 0x00, 0x00}},
        {1, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x3F, 0x80, 0x00, 0x00}},  // every order but 2 is big-endian
        {CVIO_LITTLE_ENDIAN, {0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x00, 0x00, 0x80, 0x3F}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.order);
        const std::string name = "order" + std::to_string(c.order);
        {
            CvIO io(UIString(Path(name).c_str()), CVIO_CREATE);
            // A new stream starts big-endian, whatever order it is given next.
            EXPECT_EQ(CVIO_BIG_ENDIAN, io.GetByteOrder());  // a new stream
            io.SetByteOrder(c.order);
            EXPECT_EQ(1, io.WriteInt32(0x01020304));
            EXPECT_EQ(1, io.WriteInt16(0x0506));
            const int32_t one = 0x3F800000;  // 1.0f
            EXPECT_EQ(1, io.WriteInt32Array(&one, 1));
        }
        EXPECT_EQ(c.want, ReadFile(name));
        CvIO in(UIString(Path(name).c_str()), CVIO_READ);
        in.SetByteOrder(c.order);
        EXPECT_EQ(0x01020304, in.ReadInt32());
        EXPECT_EQ(0x0506, in.ReadInt16());
        EXPECT_EQ(1.0f, in.ReadFloat());
        // At end of file ReadInt32 returns 0.
        EXPECT_EQ(0, in.ReadInt32());  // short read gives 0
    }
}

TEST_F(CvIOFile, WritingNeedsAWritableMode) {
    WriteFile("ro.bin", {1, 2, 3});
    CvIO io(UIString(Path("ro.bin").c_str()), CVIO_READ);
    ASSERT_EQ(1, io.IsOpen());
    EXPECT_EQ(0, io.CanWrite());
    EXPECT_EQ(0, io.WriteInt8(9));
    EXPECT_EQ(0, io.Write("x", 1));
    EXPECT_EQ(0, io.WriteText("x"));
    // The refused writes left the file unchanged.
    EXPECT_EQ(Bytes({1, 2, 3}), ReadFile("ro.bin"));

    // A default CvIO is closed, and every operation on it returns 0.
    CvIO closed;
    uint8_t b = 7;
    EXPECT_EQ(0, closed.Read(&b, 1));
    EXPECT_EQ(0, closed.Write(&b, 1));
    EXPECT_EQ(0, closed.Seek(0, CVIO_SEEK_ABSOLUTE));
    EXPECT_EQ(0, closed.ReadInt32());
    EXPECT_EQ(0, closed.Size());
}

// Writes land in the stdio buffer; a device that refuses them (a full disk) fails at the flush,
// and a save relies on Flush saying so.
TEST_F(CvIOFile, FlushReportsWritesTheDeviceRefused) {
    // Opening /dev/full succeeds, but every write to it fails for lack of space. The failure
    // surfaces only when Flush pushes the buffer.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full on this machine";
    CvIO io;
    ASSERT_EQ(1, io.Open("/dev/full", CVIO_CREATE));
    // Write reports 3 because the bytes are only buffered.
    EXPECT_EQ(3, io.Write("abc", 3));
    EXPECT_EQ(0, io.Flush());

    CvIO good;
    ASSERT_EQ(1, good.Open(Path("ok.bin").c_str(), CVIO_CREATE));
    EXPECT_EQ(3, good.Write("abc", 3));
    EXPECT_EQ(1, good.Flush());
}

// A created file is written through a write-only FILE that turns read-write at the first read,
// and the stream keeps its own position and size: reading back, writing after it, seeking from
// every origin (also past the end) and asking the size must all agree with the file.
TEST_F(CvIOFile, CreatedFilesReadBackAroundSeeks) {
    struct Opener {
        const char* name;
        bool (*open)(CvIO& io, const std::string& path);
    };
    // The descriptor opener writes two bytes of 7 first, so that stream starts at position 2
    // instead of 0.
    const Opener openers[] = {
        {"by name", [](CvIO& io, const std::string& path) { return io.Open(path.c_str(), CVIO_CREATE) == 1; }},
        {"over a descriptor starting at 2",
         [](CvIO& io, const std::string& path) {
             const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
             const bool ok = fd >= 0 && ::write(fd, "\x07\x07", 2) == 2 && io.OpenDescriptor(fd, UIString(path.c_str())) == 1;
             if (fd >= 0)
                 ::close(fd);
             return ok;
         }},
    };
    for (const Opener& opener : openers) {
        SCOPED_TRACE(opener.name);
        const std::string path = Path("made.bin");
        CvIO io;
        ASSERT_TRUE(opener.open(io, path));
        // base is 0 for the first opener and 2 for the second, and every position below is
        // relative to it.
        const int64_t base = io.Tell();
        ASSERT_EQ(1, io.Seek(0, CVIO_SEEK_END));
        EXPECT_EQ(base, io.Tell());
        const uint8_t head[4] = {1, 2, 3, 4};
        EXPECT_EQ(4, io.Write(head, 4));
        EXPECT_EQ(base + 4, io.Size64());
        // From base+4, stepping back 3 lands on base+1, which holds 2.
        ASSERT_EQ(1, io.Seek(-3, CVIO_SEEK_RELATIVE));
        EXPECT_EQ(2, io.ReadUInt8());   // the first read of a created file
        // The read moved to base+2, so 9 replaces 3 there and the position becomes base+3.
        EXPECT_EQ(1, io.WriteInt8(9));  // writing again after it
        EXPECT_EQ(base + 3, io.Tell());
        // The end is base+4, so the seek goes to base+6. Writing 5 there leaves zeros at base+4
        // and base+5 and makes the size base+7.
        ASSERT_EQ(1, io.Seek(2, CVIO_SEEK_END));  // past the end: the gap reads as zeros
        EXPECT_EQ(1, io.WriteInt8(5));
        EXPECT_EQ(base + 7, io.Size64());
        EXPECT_EQ(base + 7, io.Tell());  // Size keeps the position
        ASSERT_EQ(1, io.Seek(base + 1, CVIO_SEEK_ABSOLUTE));
        EXPECT_EQ(2, io.ReadUInt8());
        ASSERT_EQ(1, io.Seek(-1, CVIO_SEEK_END));
        EXPECT_EQ(5, io.ReadUInt8());
        // Seeking -(base+8) from base+7 would land at -1.
        EXPECT_EQ(0, io.Seek(-(base + 8), CVIO_SEEK_END));  // before the start: refused, no move
        EXPECT_EQ(base + 7, io.Tell());
        EXPECT_EQ(1, io.Write(head, 1));
        io.Close();
        // Expected content: base bytes of 7, then 1, 2, 9, 4, 0, 0, 5 and the final 1 written at
        // base+7.
        Bytes expected(static_cast<size_t>(base), 7);
        expected.insert(expected.end(), {1, 2, 9, 4, 0, 0, 5, 1});
        EXPECT_EQ(expected, ReadFile("made.bin"));
    }
}

// The FILE handed out of a created stream still carries a write the device refused, also when
// the refused bytes are no longer in its buffer.
TEST_F(CvIOFile, AHandedOutFileKeepsTheWriteError) {
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full on this machine";
    CvIO io;
    ASSERT_EQ(1, io.Open("/dev/full", CVIO_CREATE));
    // 128 KiB of data, so some of it leaves the buffer during Write itself rather than only at a
    // flush.
    const std::vector<uint8_t> many(1 << 17, 1);
    io.Write(many.data(), static_cast<int>(many.size()));
    FILE* file = nullptr;
    io.GetFile(&file);
    ASSERT_NE(nullptr, file);
    // The refusal shows either as the error flag already set or as a flush that fails again.
    EXPECT_TRUE(std::ferror(file) || std::fflush(file) != 0);
}

TEST_F(CvIOFile, ArraysStopAtTheFirstIncompleteValue) {
    WriteFile("five.bin", {0x00, 0x01, 0x00, 0x02, 0x00});
    CvIO io(UIString(Path("five.bin").c_str()), CVIO_READ);
    uint16_t v[4] = {9, 9, 9, 9};
    // Five bytes hold two whole 16-bit values. The fifth byte is incomplete, so 2 is returned and
    // the slots not filled are zeroed.
    EXPECT_EQ(2, io.ReadUInt16Array(v, 4));
    EXPECT_EQ(1, v[0]);
    EXPECT_EQ(2, v[1]);
    EXPECT_EQ(0, v[2]);
    EXPECT_EQ(0, v[3]);

    io.Seek(0, CVIO_SEEK_ABSOLUTE);
    int32_t w[2] = {9, 9};
    // In the default big-endian order, 00 01 00 02 reads as 0x00010002, and the unfilled second
    // slot is zeroed.
    EXPECT_EQ(1, io.ReadInt32Array(w, 2));
    EXPECT_EQ(0x00010002, w[0]);
    EXPECT_EQ(0, w[1]);

    // Larger than the internal chunk, in little-endian.
    std::vector<int16_t> many(5000);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<int16_t>(i * 7 - 3000);
    {
        CvIO out(UIString(Path("many.bin").c_str()), CVIO_CREATE);
        out.SetByteOrder(CVIO_LITTLE_ENDIAN);
        EXPECT_EQ(1, out.WriteInt16Array(many.data(), static_cast<int>(many.size())));
    }
    CvIO in(UIString(Path("many.bin").c_str()), CVIO_READ);
    in.SetByteOrder(CVIO_LITTLE_ENDIAN);
    std::vector<uint16_t> back(many.size() + 1, 1);
    // Asking for 5001 returns 5000, and the extra slot, preset to 1, comes back zeroed.
    EXPECT_EQ(5000, in.ReadUInt16Array(back.data(), static_cast<int>(back.size())));
    for (size_t i = 0; i < many.size(); ++i)
        ASSERT_EQ(static_cast<uint16_t>(many[i]), back[i]) << i;
    EXPECT_EQ(0, back[5000]);
}

TEST_F(CvIOFile, ReadSwappedAndPadded) {
    WriteFile("sw.bin", {0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    CvIO io(UIString(Path("sw.bin").c_str()), CVIO_READ);
    uint32_t v = 0;
    EXPECT_EQ(4, io.ReadSwapped(&v, 4, CVIO_BIG_ENDIAN));
    EXPECT_EQ(0x01020304u, v);
    uint8_t rest[4] = {9, 9, 9, 9};
    // Only 2 bytes remain. The whole 4-byte buffer is zeroed while the count still reports the 2
    // read.
    EXPECT_EQ(2, io.ReadSwapped(rest, 4, CVIO_BIG_ENDIAN));  // short: zero-filled whole
    EXPECT_EQ(0, rest[0] | rest[1] | rest[2] | rest[3]);

    io.Seek(0, CVIO_SEEK_ABSOLUTE);
    EXPECT_EQ(4, io.ReadSwapped(&v, 4, CVIO_LITTLE_ENDIAN));
    EXPECT_EQ(0x04030201u, v);
    uint8_t padded[4] = {9, 9, 9, 9};
    // ReadPadded keeps the bytes it got and zeroes the rest of the buffer.
    EXPECT_EQ(2, io.ReadPadded(padded, 4));
    EXPECT_EQ(Bytes({5, 6, 0, 0}), Bytes(padded, padded + 4));
}

TEST_F(CvIOFile, SeekOrigins) {
    WriteFile("ten.bin", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    CvIO io(UIString(Path("ten.bin").c_str()), CVIO_READ);
    EXPECT_EQ(10, io.Size());
    EXPECT_EQ(1, io.Seek(4, CVIO_SEEK_ABSOLUTE));
    EXPECT_EQ(1, io.Seek(2, CVIO_SEEK_RELATIVE));
    EXPECT_EQ(6, io.Tell());
    EXPECT_EQ(6, io.ReadUInt8());
    // 10 - 3 = 7, so the next byte read is 7.
    EXPECT_EQ(1, io.Seek(-3, CVIO_SEEK_END));
    EXPECT_EQ(7, io.ReadUInt8());
    EXPECT_EQ(1, io.Seek(0, CVIO_SEEK_RELATIVE));
    // An unknown origin reports success but leaves the position at 8.
    EXPECT_EQ(1, io.Seek(100, 7));  // unknown origin: no move
    EXPECT_EQ(8, io.Tell());
    EXPECT_EQ(0, io.Seek(-1, CVIO_SEEK_ABSOLUTE));
    EXPECT_EQ(8, io.Tell());
    EXPECT_EQ(10, io.Size());
    EXPECT_EQ(8, io.Tell());  // Size keeps the position
}

TEST_F(CvIOFile, ReadAfterWriteOnUpdateStream) {
    WriteFile("upd.bin", {1, 2, 3, 4});
    CvIO io(UIString(Path("upd.bin").c_str()), CVIO_UPDATE);
    // Reading and writing alternate without a seek in between. Standard C requires a flush or seek
    // between them on one FILE, so the stream must handle that itself.
    EXPECT_EQ(1, io.ReadUInt8());
    EXPECT_EQ(1, io.WriteInt8(9));
    EXPECT_EQ(3, io.ReadUInt8());
    EXPECT_EQ(1, io.WriteInt8(8));
    io.Close();
    EXPECT_EQ(Bytes({1, 9, 3, 8}), ReadFile("upd.bin"));
}

TEST_F(CvIOFile, ReadLine) {
    WriteFile("lines.txt", {'a', 'b', '\r', '\n', 'c'});
    CvIO io(UIString(Path("lines.txt").c_str()), CVIO_READ);
    char buf[16];
    // CR LF ends the line. Both bytes are consumed and counted (4), but only the CR is stored.
    EXPECT_EQ(4, io.ReadLine(buf, sizeof buf));
    EXPECT_STREQ("ab\r", buf);
    EXPECT_EQ(4, io.Tell());
    EXPECT_EQ(1, io.ReadLine(buf, sizeof buf));
    EXPECT_STREQ("c", buf);
    // At end of file ReadLine returns 0 and an empty string.
    EXPECT_EQ(0, io.ReadLine(buf, sizeof buf));
    EXPECT_STREQ("", buf);

    WriteFile("mixed.txt", {'x', '\r', 'y', '\n', 'l', 'o', 'n', 'g', 'e', 'r', '\n'});
    CvIO m(UIString(Path("mixed.txt").c_str()), CVIO_READ);
    EXPECT_EQ(2, m.ReadLine(buf, sizeof buf));
    EXPECT_STREQ("x\r", buf);  // a lone CR ends the line; the next byte is kept
    EXPECT_EQ(2, m.ReadLine(buf, sizeof buf));
    EXPECT_STREQ("y\n", buf);
    char small[4];
    // A 4-byte buffer holds three characters plus the terminator, so "longer\n" comes back as
    // "lon", "ger" and "\n".
    EXPECT_EQ(3, m.ReadLine(small, sizeof small));
    EXPECT_STREQ("lon", small);
    EXPECT_EQ(3, m.ReadLine(small, sizeof small));
    EXPECT_STREQ("ger", small);
    EXPECT_EQ(1, m.ReadLine(small, sizeof small));
    EXPECT_STREQ("\n", small);
    EXPECT_EQ(0, m.ReadLine(small, 1));  // no room for a character: nothing consumed
}

TEST_F(CvIOFile, ReadCStringAndTexts) {
    WriteFile("cs.bin", {'a', 'b', 0, 'c'});
    CvIO io(UIString(Path("cs.bin").c_str()), CVIO_READ);
    char buf[8];
    // The count includes the terminating zero it consumed, so the next read starts at 'c'.
    EXPECT_EQ(3, io.ReadCString(buf, sizeof buf));
    EXPECT_STREQ("ab", buf);
    EXPECT_EQ(3, io.Tell());
    // A last string ended by end of file, not by a zero, gives a count of 1 for "c".
    EXPECT_EQ(1, io.ReadCString(buf, sizeof buf));
    EXPECT_STREQ("c", buf);

    {
        CvIO out(UIString(Path("t.txt").c_str()), CVIO_CREATE);
        EXPECT_EQ(6, out.WriteText("hello"));
        // "%d" is written as is, not used as a format.
        EXPECT_EQ(3, out.WriteRawText("%d!"));
        EXPECT_EQ(0, out.WriteText(nullptr));
        EXPECT_EQ(8, out.Tell());
    }
    EXPECT_EQ(Bytes({'h', 'e', 'l', 'l', 'o', '%', 'd', '!'}), ReadFile("t.txt"));
    CvIO closed;
    EXPECT_EQ(0, closed.WriteText("x"));
    EXPECT_EQ(0, closed.ReadLine(buf, sizeof buf));
}

TEST_F(CvIOFile, ScrambledResourceFile) {
    Bytes file(100);
    // 0xAA fills the header, and letters from 'A' upward follow it.
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<uint8_t>(i < kCvResourceHeaderSize ? 0xAA : 'A' + (i - kCvResourceHeaderSize));
    // The content is scrambled at its offset in the file, as the reader expects it.
    CvResourceScramble(kCvResourceHeaderSize, file.data() + kCvResourceHeaderSize, file.size() - kCvResourceHeaderSize);
    EXPECT_NE('A', file[kCvResourceHeaderSize]);
    WriteFile("res.bin", file);

    // A leading '%' opens the file as a resource. The header is skipped, the content is
    // unscrambled as it is read, and the URL drops the '%'.
    const std::string url = "%" + Path("res.bin");
    CvIO io(UIString(url.c_str()), CVIO_READ);
    ASSERT_EQ(1, io.IsOpen());
    EXPECT_STREQ(Path("res.bin").c_str(), io.GetURL().Text());
    // Size and Tell count only content after the header, 18 bytes here, while RawTell gives the
    // position in the file.
    EXPECT_EQ(18, io.Size());
    EXPECT_EQ(0, io.Tell());
    EXPECT_EQ(kCvResourceHeaderSize, io.RawTell());
    char text[19] = {};
    EXPECT_EQ(18, io.Read(text, 18));
    EXPECT_STREQ("ABCDEFGHIJKLMNOPQR", text);
    EXPECT_EQ(1, io.Seek(5, CVIO_SEEK_ABSOLUTE));
    EXPECT_EQ('F', io.ReadUInt8());
    io.Close();

    // The same file without '%' is plain bytes; a file shorter than the header has size 0.
    CvIO plain(UIString(Path("res.bin").c_str()), CVIO_READ);
    EXPECT_EQ(100, plain.Size());
    WriteFile("tiny.bin", {1, 2, 3});
    // A resource file shorter than its header still opens, with size 0.
    CvIO tiny(UIString(("%" + Path("tiny.bin")).c_str()), CVIO_READ);
    EXPECT_EQ(1, tiny.IsOpen());
    EXPECT_EQ(0, tiny.Size());
}

TEST(CvResourceScramble, IsItsOwnInverseAndDependsOnOffset) {
    Bytes data(3000, 0x41);
    Bytes copy = data;
    CvResourceScramble(12345, copy.data(), copy.size());
    EXPECT_NE(data, copy);
    // Identical input bytes at positions 0 and 1024 scramble differently, so the result depends on
    // position as well as value.
    EXPECT_NE(copy[0], copy[1024]);
    // A second pass with the same offset restores the original bytes.
    CvResourceScramble(12345, copy.data(), copy.size());
    EXPECT_EQ(data, copy);
}

TEST_F(CvIOFile, FilesOverFourGigabytes) {
    const std::string path = Path("big.bin");
    const int64_t big = (int64_t(5) << 30) + 17;  // 5 GiB + 17, sparse
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate makes a 5 GiB + 17 file without writing its blocks.
    ASSERT_EQ(0, ::ftruncate(fd, big));
    ::close(fd);

    CvIO io(UIString(path.c_str()), CVIO_UPDATE);
    ASSERT_EQ(1, io.IsOpen());
    EXPECT_EQ(big, io.Size64());
    EXPECT_EQ(-1, io.Size());  // does not fit an int: refused, not wrapped
    // 4 GiB + 3 lies beyond any 32-bit offset.
    const int64_t at = (int64_t(4) << 30) + 3;
    ASSERT_EQ(1, io.Seek(at, CVIO_SEEK_ABSOLUTE));
    EXPECT_EQ(at, io.Tell());
    EXPECT_EQ(1, io.WriteInt32(0x0A0B0C0D));
    EXPECT_EQ(at + 4, io.Tell());
    // From at+4, going back 8 and forward 4 returns to at, where the int was written.
    ASSERT_EQ(1, io.Seek(-8, CVIO_SEEK_RELATIVE));
    EXPECT_EQ(1, io.Seek(4, CVIO_SEEK_RELATIVE));
    EXPECT_EQ(0x0A0B0C0D, io.ReadInt32());
    ASSERT_EQ(1, io.Seek(-1, CVIO_SEEK_END));
    EXPECT_EQ(big - 1, io.Tell());
}

TEST_F(CvIOFile, PathsFromOtherSystems) {
    std::filesystem::create_directories(dir_ / "Textures");
    WriteFile("Textures/Wood.BMP", {7});
    const struct {
        const char* what;
        std::string url;
        int opens;
    } kCases[] = {
        {"exact", Path("Textures/Wood.BMP"), 1},
        {"backslashes", dir_.string() + "\\Textures\\Wood.BMP", 1},
        {"other case", Path("textures/wood.bmp"), 1},
        {"missing", Path("textures/oak.bmp"), 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CvIO io(UIString(c.url.c_str()), CVIO_READ);
        EXPECT_EQ(c.opens, io.IsOpen());
        if (c.opens) {
            EXPECT_EQ(7, io.ReadUInt8());
            // GetURL keeps the text as given, not the path actually opened.
            EXPECT_STREQ(c.url.c_str(), io.GetURL().Text());  // the URL stays as given
        }
    }
}

TEST(CvIOURL, PrefixesPickTheKind) {
    const struct {
        const char* url;
        CvIOURLKind kind;
    } kCases[] = {
        {"memory:/x", CVIO_KIND_MEMORY},    {"socket://5", CVIO_KIND_SOCKET},
        {"tcp://h:1", CVIO_KIND_TCP},       {"udp://h:1", CVIO_KIND_UDP},
        {"connection:peer", CVIO_KIND_CONNECTION},
        {"Memory:/x", CVIO_KIND_FILE},      // prefixes are case-sensitive
        {"memory", CVIO_KIND_FILE},         // no colon: a file path
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.url);
        CvIO io;
        io.Open(c.url, CVIO_READ);
        EXPECT_EQ(c.kind, io.GetURLKind());
    }
}
