/*
 * Checks the stream classes against each other and against files. Typed values are written and
 * read back against a 24-byte fixture in file and memory streams. String reads handle counts and
 * undersized buffers, and line reading handles every kind of line end. A buffered window over a
 * file stream is checked, as are zero-filled short reads, growth of memory blocks and who owns a
 * caller's block or global handle. The error state, which a seek clears, is kept apart from the
 * sticky failed-write mark that makes save commits and Close fail. A random mix of operations
 * keeps the write-buffered file stream in step with a memory stream. The rest covers temporary
 * files, directory scans and path helpers.
 */
#include "ox_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ox_text.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

using oxtest::ReadAll;
using oxtest::WriteAll;

// Each test gets its own TestFolder; Path makes a wide name inside it for the stream APIs. dir_
// binds to folder_.path(), so it must stay declared after folder_: members are initialised in
// declaration order.
class StreamTest : public ::testing::Test {
protected:
    std::u16string Path(const std::string& name) const { return folder_.Wide(name); }
    oxtest::TestFolder folder_;
    const fs::path& dir_ = folder_.path();
};

// These values make the fixture's 24 bytes. A narrow string is written as a 2-byte count followed
// by its bytes, as the 2 + 32767 + 2 size in the next test shows.
void WriteTypedValues(ox_STREAM& s) {
    EXPECT_EQ(s.WriteInt16(-2), 1);
    EXPECT_EQ(s.WriteInt32(0x12345678), 1);
    EXPECT_EQ(s.WriteString("abc"), 1);
    EXPECT_EQ(s.WriteStringW(u"abc"), 1);
    EXPECT_EQ(s.WriteLine("end"), 1);
}

// Seeks to the start first, so it can follow WriteTypedValues on the same stream. ReadString and
// ReadStringW hand back arrays the caller frees with delete[], hence unique_ptr<T[]>. ReadLine
// returns the character count without the line end.
void ReadTypedValues(ox_STREAM& s) {
    EXPECT_EQ(s.Seek(0, 0), 0);
    EXPECT_EQ(s.ReadInt16(), -2);
    EXPECT_EQ(s.ReadInt32(), 0x12345678);
    std::unique_ptr<char[]> a(s.ReadString());
    EXPECT_STREQ(a.get(), "abc");
    std::unique_ptr<char16_t[]> w(s.ReadStringW());
    EXPECT_EQ(std::u16string(w.get()), u"abc");
    char line[64];
    EXPECT_EQ(s.ReadLine(line, sizeof line), 3);
    EXPECT_STREQ(line, "end");
    EXPECT_EQ(s.ErrorState(), kOxStreamOk);
}

TEST_F(StreamTest, TypedValuesMatchTheFixtureInFileAndMemory) {
    const std::string fixture = ReadAll(CORVANE_TEST_DATA "/typed_values.bin");
    ASSERT_EQ(fixture.size(), 24u);
    {
        ox_FILE_STREAM f(Path("typed.bin").c_str(), kOxOpenCreate);
        ASSERT_TRUE(f.IsOpen());
        WriteTypedValues(f);
        ReadTypedValues(f);
    }
    EXPECT_EQ(ReadAll(dir_ / "typed.bin"), fixture);

    ox_MEMORY_STREAM m;
    WriteTypedValues(m);
    ASSERT_EQ(m.GetSize(), 24);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Data()), 24), fixture);
    ReadTypedValues(m);

    // Reopening the file written above checks that the bytes reached the disk through the file
    // stream's own path.
    ox_FILE_STREAM in(Path("typed.bin").c_str(), kOxOpenRead);
    ReadTypedValues(in);
    EXPECT_EQ(in.ReadInt16(), 0);  // past the end: short read, then typed reads give 0
    EXPECT_EQ(in.ErrorState(), kOxStreamShort);
}

TEST_F(StreamTest, OverlongStringsAreRefusedWhole) {
    const std::string longText(40000, 'x');
    const std::u16string longWide(40000, u'y');
    ox_MEMORY_STREAM m;
    // 40000 characters exceed the 32767 a count may hold, so the string is refused whole: nothing
    // is written and the stream goes into error.
    EXPECT_EQ(m.WriteString(longText.c_str()), 0);
    EXPECT_EQ(m.ErrorState(), kOxStreamError);
    EXPECT_EQ(m.GetSize(), 0);
    // The error must be cleared by hand, because a stream in error drops later writes.
    m.SetErrorState(kOxStreamOk);
    EXPECT_EQ(m.WriteStringW(longWide.c_str()), 0);
    EXPECT_EQ(m.GetSize(), 0);
    m.SetErrorState(kOxStreamOk);
    const std::string limit(32767, 'z');
    EXPECT_EQ(m.WriteString(limit.c_str()), 1);
    EXPECT_EQ(m.WriteString(nullptr), 1);  // an empty string is a zero count
    // 2 + 32767 for the string at the limit, and 2 for the zero count that null writes.
    EXPECT_EQ(m.GetSize(), 2 + 32767 + 2);
}

TEST_F(StreamTest, ReadingIntoASmallBufferSkipsTheRestOfTheString) {
    ox_MEMORY_STREAM m;
    m.WriteString("abcdefgh");
    m.WriteInt16(7);
    m.WriteStringW(u"模型模型");
    m.WriteInt16(8);
    m.WriteString("Größe");
    m.WriteInt16(9);
    m.Seek(0, 0);
    char buf[4];
    // The return value is the stored length, 8, although only "abc" and its terminator fit; the
    // other 5 bytes are skipped, so the next Int16 is read correctly.
    EXPECT_EQ(m.ReadStringToBuffer(buf, sizeof buf), 8);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(m.ReadInt16(), 7);
    // A wide string read into an ANSI buffer is converted and cut at a character boundary.
    EXPECT_EQ(m.ReadStringToBuffer(buf, sizeof buf), -4);
    // '模' takes 3 UTF-8 bytes, which fill the 4-byte buffer with its terminator; a second
    // character would not fit.
    EXPECT_STREQ(buf, "模");
    EXPECT_EQ(m.ReadInt16(), 8);
    char16_t wbuf[3];
    // A three-unit wide buffer holds "Gr" and the terminator; the result still reports the 7
    // stored bytes.
    EXPECT_EQ(m.ReadStringToBufferW(wbuf, 3), 7);  // seven UTF-8 bytes stored
    EXPECT_EQ(std::u16string(wbuf), u"Gr");
    EXPECT_EQ(m.ReadInt16(), 9);
    // A buffer of size 0 or 1 reads nothing into it but still skips.
    m.Seek(0, 0);
    EXPECT_EQ(m.ReadStringToBuffer(nullptr, 0), 8);
    EXPECT_EQ(m.ReadInt16(), 7);
}

// At most 10 reads, so a stream that never reports EOF cannot hang the test. A line is recorded
// even when ReadLine read nothing.
std::vector<std::string> Lines(ox_STREAM& s) {
    std::vector<std::string> lines;
    char buf[64];
    for (int guard = 0; guard < 10 && !s.IsEOF(); ++guard) {
        s.ReadLine(buf, sizeof buf);
        lines.push_back(buf);
    }
    return lines;
}

// A line end is one end character together with an immediately following one of either kind. So
// "\n\n" and "\n\r" are single ends, while "\r\n\r\n" is two and leaves an empty line; a trailing
// "\r", or no end at all, still ends the last line.
TEST_F(StreamTest, LineEndsCountAsOneForEveryKind) {
    const struct {
        std::string bytes;
        std::vector<std::string> lines;
    } kCases[] = {
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\nb", {"a", "b"}},
        {"a\n\rb\r", {"a", "b"}},
        {"abc", {"abc"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.bytes);
        WriteAll(dir_ / "lines.txt", c.bytes);
        ox_MEMORY_STREAM m;
        m.Write(c.bytes.data(), c.bytes.size());
        m.Seek(0, 0);
        EXPECT_EQ(Lines(m), c.lines);
        ox_FILE_STREAM f(Path("lines.txt").c_str(), kOxOpenRead);
        EXPECT_EQ(Lines(f), c.lines);
        ox_FILE_STREAM inner(Path("lines.txt").c_str(), kOxOpenRead);
        // A 4-byte window makes line-end pairs fall across refills, which must not change the
        // lines.
        ox_BUFFERED_STREAM b(&inner, 4);
        EXPECT_EQ(Lines(b), c.lines);
    }
    ox_MEMORY_STREAM m;
    m.Write("abc", 3);
    m.Seek(0, 0);
    char buf[16];
    EXPECT_EQ(m.ReadLine(buf, sizeof buf), 3);
    // A read at the end returns 0 and sets the error state.
    EXPECT_EQ(m.ReadLine(buf, sizeof buf), 0);
    EXPECT_EQ(m.ErrorState(), kOxStreamError);
    // A line longer than the buffer comes in pieces.
    m.Seek(0, 0);
    // With a 3-byte buffer only "a" comes back; the rest of the line is left for later reads.
    EXPECT_EQ(m.ReadLine(buf, 3), 1);
    EXPECT_STREQ(buf, "a");
    m.SetLineEnd('\n');
    m.Seek(0, 2);
    m.WriteLine("x");
    // After "abc", WriteLine adds "x" and the single '\n' set above: 3 + 2 = 5.
    EXPECT_EQ(m.GetSize(), 5);
}

// Returns the 64 hex digits that sha256sum prints first.
std::string Sha256Of(const fs::path& p) {
    std::string cmd = "sha256sum '" + p.string() + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    char out[65] = {};
    if (pipe) {
        EXPECT_EQ(fread(out, 1, 64, pipe), 64u);
        pclose(pipe);
    }
    return out;
}

TEST_F(StreamTest, BufferedWindowReadsAMegabyteExactly) {
    std::mt19937 rng(99);
    std::string data(1 << 20, '\0');
    for (char& c : data)
        c = static_cast<char>(rng());
    WriteAll(dir_ / "big.bin", data);
    ox_FILE_STREAM inner(Path("big.bin").c_str(), kOxOpenRead);
    // The 4096-byte window is smaller than most of the chunks asked for below (1 to 9000), so
    // reads span several refills.
    ox_BUFFERED_STREAM b(&inner, 4096);
    ASSERT_EQ(b.GetSize(), 1 << 20);

    std::string collected;
    std::uniform_int_distribution<size_t> chunk(1, 9000);
    std::vector<char> buf(9000);
    while (collected.size() < data.size()) {
        size_t got = b.Read(buf.data(), chunk(rng));
        // Read may return less than asked, but it must return something until the end is reached.
        ASSERT_GT(got, 0u) << collected.size();
        collected.append(buf.data(), got);
    }
    EXPECT_EQ(b.Read(buf.data(), 10), 0u);
    WriteAll(dir_ / "collected.bin", collected);
    EXPECT_EQ(Sha256Of(dir_ / "collected.bin"), Sha256Of(dir_ / "big.bin"));

    std::uniform_int_distribution<int64_t> where(0, (1 << 20) - 1);
    // 2000 random seeks, each followed by a read compared with the source at that offset.
    for (int n = 0; n < 2000; ++n) {
        int64_t p = where(rng);
        ASSERT_EQ(b.Seek(p, 0), p);
        size_t want = chunk(rng);
        size_t got = b.Read(buf.data(), want);
        ASSERT_GT(got, 0u);
        ASSERT_EQ(std::string(buf.data(), got), data.substr(static_cast<size_t>(p), got)) << p;
    }
    // A seek to exactly the end keeps the position and sets the error state.
    b.Seek(100, 0);
    // The seek reports the kept position, 100, rather than the end.
    EXPECT_EQ(b.Seek(0, 2), 100);
    EXPECT_EQ(b.ErrorState(), kOxStreamError);
    // A seek that lands inside the data clears the error state again.
    EXPECT_EQ(b.Seek(-10, 2), (1 << 20) - 10);
    EXPECT_EQ(b.ErrorState(), kOxStreamOk);
}

TEST_F(StreamTest, ShortReadsZeroFillAndMemoryGrowsInSteps) {
    std::string hundred(100, 'h');
    WriteAll(dir_ / "hundred.bin", hundred);
    ox_MEMORY_STREAM m;
    m.Write(hundred.data(), hundred.size());
    ox_FILE_STREAM f(Path("hundred.bin").c_str(), kOxOpenRead);
    // File and memory streams must behave alike here.
    for (ox_STREAM* s : {static_cast<ox_STREAM*>(&m), static_cast<ox_STREAM*>(&f)}) {
        SCOPED_TRACE(s == &m ? "memory" : "file");
        s->Seek(95, 0);
        char buf[10];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(s->Read(buf, 10), 5u);
        // The 5 missing bytes are zeroed rather than left as 'x'.
        EXPECT_EQ(std::string(buf, 10), std::string("hhhhh") + std::string(5, '\0'));
        // Both kinds mark a read that ran past the end.
        EXPECT_EQ(s->ErrorState(), kOxStreamShort);
        // A value cut by the end reads as 0, not as the two bytes that were there.
        EXPECT_EQ(s->Seek(98, 0), 98);
        // Only 2 of the 4 bytes remain, so the value is 0 and the state is short; the same 2 bytes
        // read as an Int16 give 0x6868 and the state is Ok.
        EXPECT_EQ(s->ReadInt32(), 0);
        EXPECT_EQ(s->ErrorState(), kOxStreamShort);
        EXPECT_EQ(s->Seek(98, 0), 98);
        EXPECT_EQ(s->ReadInt16(), 0x6868);
        EXPECT_EQ(s->ErrorState(), kOxStreamOk);
    }

    ox_MEMORY_STREAM grow;
    // The initial capacity is exactly filled without growing; the next 136 bytes, which bring the
    // size to 65536, grow the block to 131072.
    EXPECT_EQ(grow.Capacity(), 65400u);
    std::string block(65400, 'g');
    EXPECT_EQ(grow.Write(block.data(), block.size()), block.size());
    EXPECT_EQ(grow.Capacity(), 65400u);
    EXPECT_EQ(grow.Write(block.data(), 136), 136u);  // to exactly 65536
    EXPECT_EQ(grow.Capacity(), 131072u);
    EXPECT_EQ(grow.Seek(10, 0), 10);
    // SetEnd cuts the size at the position; a seek past the new end then fails with -1.
    EXPECT_EQ(grow.SetEnd(), 1);
    EXPECT_EQ(grow.GetSize(), 10);
    EXPECT_EQ(grow.Seek(11, 0), -1);
}

TEST_F(StreamTest, AnErrorNeverFreesACallersBlock) {
    std::vector<unsigned char> caller(64, 7);
    {
        // A view over the caller's vector is read-only. ReportError empties the view (size 0,
        // reads give nothing) but leaves the vector in place.
        ox_MEMORY_STREAM view(caller.data(), caller.size());
        unsigned char b[4];
        EXPECT_EQ(view.Read(b, 4), 4u);
        EXPECT_EQ(view.Write(b, 4), 0u);  // read-only
        view.ReportError(13);
        EXPECT_EQ(view.ErrorState(), kOxStreamError);
        EXPECT_EQ(view.GetSize(), 0);
        EXPECT_EQ(view.Read(b, 4), 0u);
    }
    EXPECT_EQ(caller[63], 7);  // still ours, still alive (ASan would catch a free)

    // A caller's global memory block: used in place, grown when needed, never freed by the stream.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 100);
    ASSERT_NE(block, nullptr);
    std::memset(GlobalLock(block), 'c', 100);
    GlobalUnlock(block);
    {
        // FromHandle uses the caller's block in place; growing it to 65536 may change the handle,
        // so Handle() is read again before the stream is destroyed.
        auto stream = ox_MEMORY_STREAM::FromHandle(block);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->GetSize(), 100);
        unsigned char b[4];
        EXPECT_EQ(stream->Read(b, 4), 4u);
        EXPECT_EQ(b[3], 'c');
        stream->Seek(0, 2);
        EXPECT_EQ(stream->Write("tail", 4), 4u);
        EXPECT_EQ(stream->Capacity(), 65536u);
        block = stream->Handle();
        stream->ReportError(13);  // an error drops the view, never the caller's block
    }
    EXPECT_EQ(GlobalSize(block), 65536u);
    auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes) + 100, 4), "tail");
    GlobalUnlock(block);
    // GlobalFree returns null on success, so the block is still valid and owned by the test.
    EXPECT_EQ(GlobalFree(block), nullptr);

    // A growable stream's block handed to its creator (as for the clipboard).
    HGLOBAL taken;
    {
        ox_MEMORY_STREAM grow;
        grow.Write("hand over", 9);
        // TakeHandle gives the block to the caller; the stream then takes no more writes.
        taken = grow.TakeHandle();
        EXPECT_EQ(grow.Write("x", 1), 0u);
    }
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(std::memcmp(GlobalLock(taken), "hand over", 9), 0);
    GlobalUnlock(taken);
    GlobalFree(taken);
    ox_MEMORY_STREAM owned;
    owned.Write("abc", 3);
    // After ReportError an owned stream has dropped its data.
    owned.ReportError(13);
    EXPECT_EQ(owned.Write("d", 1), 0u);
    EXPECT_EQ(owned.Seek(0, 0), 0);  // the state clears, but the dropped view stays empty
    EXPECT_EQ(owned.Write("d", 1), 0u);
}

TEST_F(StreamTest, FileOpenSeekAndCopy) {
    // A missing file opened with kOxOpenQuiet is simply not open and in error; Read zero-fills the
    // caller's buffer.
    ox_FILE_STREAM missing(Path("missing.bin").c_str(), kOxOpenRead | kOxOpenQuiet);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.ErrorState(), kOxStreamError);
    char buf[4] = {1, 2, 3, 4};
    EXPECT_EQ(missing.Read(buf, 4), 0u);
    EXPECT_EQ(buf[3], 0);

    // A FIFO named by a scene must not block the caller: it is no regular file.
    ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    // OxFileExists answers 0 for the FIFO, and opening it fails instead of waiting for a writer.
    EXPECT_EQ(OxFileExists(Path("pipe").c_str()), 0);
    ox_FILE_STREAM pipe(Path("pipe").c_str(), kOxOpenRead | kOxOpenQuiet);
    EXPECT_FALSE(pipe.IsOpen());

    WriteAll(dir_ / "src.bin", std::string(50000, 's') + "tail");
    EXPECT_EQ(OxFileExists(Path("src.bin").c_str()), 1);
    ox_FILE_STREAM f(Path("src.bin").c_str(), kOxOpenReadWrite);
    // The file has 50004 bytes: 4 before the end is 50000, and 2 further is 50002. A negative
    // absolute position fails with -1 and sets the error; seeking to 0 clears it.
    EXPECT_EQ(f.Seek(-4, 2), 50000);
    EXPECT_EQ(f.Seek(2, 1), 50002);
    EXPECT_EQ(f.Seek(-1, 0), -1);
    EXPECT_EQ(f.ErrorState(), kOxStreamError);
    EXPECT_EQ(f.Seek(0, 0), 0);
    EXPECT_EQ(f.ErrorState(), kOxStreamOk);

    ox_MEMORY_STREAM target;
    // CopyRange copies 6 bytes from 49998, "ss" then "tail", and puts the source position back.
    EXPECT_EQ(f.CopyRange(&target, 49998, 6), 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Data()), 6), "sstail");
    EXPECT_EQ(f.Tell(), 0);  // back where it was

    EXPECT_EQ(OxCopyFile(Path("src.bin").c_str(), Path("copy.bin").c_str()), 1);
    EXPECT_EQ(ReadAll(dir_ / "copy.bin"), ReadAll(dir_ / "src.bin"));
    // A failed copy leaves no target file behind.
    EXPECT_EQ(OxCopyFile(Path("missing.bin").c_str(), Path("never.bin").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir_ / "never.bin"));
    FILETIME t{};
    EXPECT_EQ(GetFileWriteTime(Path("copy.bin").c_str(), &t), 1);
    EXPECT_GT(uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime, 116444736000000000ull);  // after 1970
    EXPECT_EQ(OxDeleteFile(Path("copy.bin").c_str()), 1);
    // After the delete, GetFileWriteTime answers 0 for the missing file.
    EXPECT_EQ(GetFileWriteTime(Path("copy.bin").c_str(), &t), 0);

    // Backslashes from files are separators.
    std::u16string backslashed = Path("src.bin");
    for (auto& c : backslashed)
        if (c == u'/')
            c = u'\\';
    EXPECT_EQ(OxFileExists(backslashed.c_str()), 1);
}

// Seeks clear the error state so that readers can go on; a failed write is remembered apart, so a
// save that lost bytes is never committed.
TEST_F(StreamTest, AFailedWriteOutlivesEverySeek) {
    const char bytes[] = "data";
    ox_MEMORY_STREAM view(bytes, sizeof bytes);  // read-only
    EXPECT_EQ(view.Write("x", 1), 0u);
    // The refused write sets the failed-write mark, which the seek below does not clear.
    EXPECT_TRUE(view.WriteFailed());
    EXPECT_EQ(view.Seek(0, 0), 0);
    EXPECT_EQ(view.ErrorState(), kOxStreamOk);
    EXPECT_TRUE(view.WriteFailed());

    // A write dropped because the stream was already in error counts too.
    ox_SAVE_FILE save(Path("saved.bin").c_str());
    ASSERT_NE(save.Stream(), nullptr);
    char past[8];
    // The short read puts the stream in a failed state, so the next write is dropped and marked
    // failed. A later good write does not undo the mark, Commit answers 0, and neither the target
    // nor the temporary file is left.
    save.Stream()->Read(past, sizeof past);  // nothing there yet: a short read
    EXPECT_EQ(save.Stream()->Write("lost", 4), 0u);
    EXPECT_EQ(save.Stream()->Seek(0, 0), 0);
    EXPECT_EQ(save.Stream()->Write("kept", 4), 4u);
    EXPECT_EQ(save.Stream()->ErrorState(), kOxStreamOk);
    EXPECT_EQ(save.Commit(), 0);
    EXPECT_FALSE(fs::exists(dir_ / "saved.bin"));
    EXPECT_TRUE(fs::is_empty(dir_));
}

// The file stream collects writes in a buffer; whatever mix of writes, seeks, reads, cuts and size
// questions comes, it must answer as an unbuffered stream would: here as a memory stream does.
TEST_F(StreamTest, BufferedFileWritesAgreeWithAMemoryStream) {
    std::mt19937 rng(117);
    // 3 * kWriteBuffer random bytes to take slices from; large writes run from just under one
    // buffer to two buffers.
    std::string bytes(3 * ox_FILE_STREAM::kWriteBuffer, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng());
    ox_MEMORY_STREAM memory;
    {
        ox_FILE_STREAM file(Path("mixed.bin").c_str(), kOxOpenCreate);
        ASSERT_TRUE(file.IsOpen());
        std::uniform_int_distribution<int> op(0, 9);
        std::uniform_int_distribution<size_t> small(1, 700);
        std::uniform_int_distribution<size_t> large(ox_FILE_STREAM::kWriteBuffer - 100, 2 * ox_FILE_STREAM::kWriteBuffer);
        std::vector<char> a, b;
        for (int step = 0; step < 3000; ++step) {
            SCOPED_TRACE(step);
            const int what = op(rng);
            const int64_t size = memory.GetSize();
            // Operations 0 to 4 are small writes. 5 is a large write on every 50th step, 6 a seek,
            // 7 a read, and 8 a SetEnd on every 40th step; 9 and every skipped case do nothing.
            if (what <= 4 || (what == 5 && step % 50 == 0)) {
                const size_t n = what == 5 ? large(rng) : small(rng);
                // Because n is at most 2 * kWriteBuffer, from + n stays inside bytes.
                const size_t from = rng() % (bytes.size() - n);
                ASSERT_EQ(file.Write(bytes.data() + from, n), memory.Write(bytes.data() + from, n));
            } else if (what == 6 && size > 0) {
                const int64_t to = static_cast<int64_t>(rng() % static_cast<uint64_t>(size + 1));
                const int origin = static_cast<int>(rng() % 3);
                // Turns the absolute target into an offset for start, current or end. For example,
                // with size 100, Tell 40 and target 70, this gives 70, 30 or -30.
                const int64_t offset = origin == 0 ? to : origin == 1 ? to - memory.Tell() : to - size;
                ASSERT_EQ(file.Seek(offset, origin), memory.Seek(offset, origin));
            } else if (what == 7 && memory.Tell() < size) {
                // The read is kept within the data, so a short read cannot set the error state
                // checked below.
                const size_t n = std::min<size_t>(small(rng), static_cast<size_t>(size - memory.Tell()));
                a.assign(n, 0);
                b.assign(n, 0);
                ASSERT_EQ(file.Read(a.data(), n), memory.Read(b.data(), n));
                ASSERT_EQ(a, b);
            } else if (what == 8 && step % 40 == 0) {
                ASSERT_EQ(file.SetEnd(), memory.SetEnd());
            }
            // Tell, GetSize and the state must match after every step, not only at the end.
            ASSERT_EQ(file.Tell(), memory.Tell());
            ASSERT_EQ(file.GetSize(), memory.GetSize());
            ASSERT_EQ(file.ErrorState(), kOxStreamOk);
        }
        EXPECT_FALSE(file.WriteFailed());
    }
    const auto* data = reinterpret_cast<const char*>(memory.Data());
    EXPECT_EQ(ReadAll(dir_ / "mixed.bin"), std::string(data, static_cast<size_t>(memory.GetSize())));
}

// A refusal met when the buffer goes to the file counts as the failed write it is, though the
// write itself was taken.
TEST_F(StreamTest, AWriteRefusedWhenTheBufferGoesOutIsAFailedWrite) {
    // On /dev/full every write fails, but opening it for writing succeeds.
    const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ox_FILE_STREAM full(fd, u"/dev/full", kOxOpenReadWrite | kOxOpenQuiet);
    // The 3 bytes only go into the buffer, so the write is reported as taken and nothing has
    // failed yet.
    EXPECT_EQ(full.Write("abc", 3), 3u);
    EXPECT_FALSE(full.WriteFailed());
    // Handing the buffer to the file meets the refusal: FlushWrites answers 0, the write is marked
    // failed, the state is short and further writes are dropped.
    EXPECT_EQ(full.FlushWrites(), 0);
    EXPECT_TRUE(full.WriteFailed());
    EXPECT_EQ(full.ErrorState(), kOxStreamShort);
    EXPECT_EQ(full.Write("d", 1), 0u);
}

// Close tells whether everything written reached the file: the last buffered bytes it hands over
// itself, and any write refused before. A stream that wrote nothing, or wrote whole, answers 1,
// also when closed twice.
TEST_F(StreamTest, CloseAnswersWhetherEveryWriteReachedTheFile) {
    const struct {
        const char* what;
        const char* path;  // null: a file of the test's own
        const char* bytes;
        bool flushFirst;   // the refusal met before Close, then a seek from the start
        int closed;
    } kCases[] = {
        {"written whole", nullptr, "abc", false, 1},
        {"nothing written", nullptr, "", false, 1},
        {"full disk met by Close", "/dev/full", "abc", false, 0},
        {"full disk met earlier, state cleared by a seek", "/dev/full", "abc", true, 0},
        {"nothing written to a full disk", "/dev/full", "", false, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.path ? c.path : (dir_ / "closed.bin").string();
        // There is no O_TRUNC, so the "nothing written" case opens closed.bin without emptying the
        // "abc" the first case wrote; the check after the loop depends on that.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ox_FILE_STREAM stream(fd, OxToWide(path).c_str(), kOxOpenReadWrite | kOxOpenQuiet);
        EXPECT_EQ(stream.Write(c.bytes, std::strlen(c.bytes)), std::strlen(c.bytes));
        if (c.flushFirst) {
            EXPECT_EQ(stream.FlushWrites(), 0);
            // The seek clears the state, but Close still answers 0 because the failed write is
            // remembered.
            stream.Seek(0, 0);
            EXPECT_EQ(stream.ErrorState(), kOxStreamOk);
        }
        EXPECT_EQ(stream.Close(), c.closed);
        EXPECT_EQ(stream.Close(), c.closed) << "a second Close answers the same";
        EXPECT_FALSE(stream.IsOpen());
    }
    EXPECT_EQ(ReadAll(dir_ / "closed.bin"), "abc");
}

// A read window over a save stream takes no bytes; they must not be lost without the save failing.
TEST_F(StreamTest, AReadWindowOverASaveFailsTheSaveItDrops) {
    oxtest::WriteAll(dir_ / "kept.bin", "old");
    ox_SAVE_FILE save(Path("kept.bin").c_str());
    ASSERT_NE(save.Stream(), nullptr);
    EXPECT_EQ(save.Stream()->Write("head", 4), 4u);
    {
        ox_BUFFERED_STREAM window(save.Stream(), 4096);
        // The window takes no bytes. Its refusal marks both the window and the save stream beneath
        // it as failed, so Commit answers 0, the old content stays, and the temporary file is
        // gone, leaving one entry.
        EXPECT_EQ(window.Write("lost", 4), 0u);
        EXPECT_TRUE(window.WriteFailed());
        EXPECT_NE(window.ErrorState(), kOxStreamOk);
        // A zero-length write also answers 0.
        EXPECT_EQ(window.Write("", 0), 0u);
    }
    EXPECT_TRUE(save.Stream()->WriteFailed());
    EXPECT_EQ(save.Commit(), 0);
    EXPECT_EQ(ReadAll(dir_ / "kept.bin"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Writing a large stream in small pieces reallocates its block a few times, not once per 64 KB.
TEST_F(StreamTest, MemoryStreamsGrowByHalfAtLeast) {
    // 3000 writes of 10000 bytes make 30,000,000. The capacities seen along the way must number at
    // most 12, each either the initial size or a multiple of kGrowStep.
    ox_MEMORY_STREAM grow;
    std::set<size_t> capacities{grow.Capacity()};
    const std::string piece(10000, 'p');
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(grow.Write(piece.data(), piece.size()), piece.size());
        capacities.insert(grow.Capacity());
    }
    EXPECT_EQ(grow.GetSize(), 30000000);
    EXPECT_LE(capacities.size(), 12u);
    for (size_t c : capacities)
        EXPECT_TRUE(c == ox_MEMORY_STREAM::kInitialSize || c % ox_MEMORY_STREAM::kGrowStep == 0) << c;
    // The last piece must still be intact after all the moves of the block.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(grow.Data()) + 29990000, 10000), piece);
}

TEST_F(StreamTest, TemporaryFilesArePrivateAndGoAway) {
    // TMPDIR points at the test folder so temporary files land there unless the system picks
    // XDG_RUNTIME_DIR.
    setenv("TMPDIR", dir_.c_str(), 1);
    std::u16string name;
    {
        ox_FILE_STREAM temp(nullptr, kOxOpenRead);
        ASSERT_TRUE(temp.IsOpen());
        EXPECT_TRUE(temp.IsTemporary());
        name = temp.GetFileName();
        fs::path p(OxToAnsi(name));
        // In the private folder, wherever the system puts it (under TMPDIR, or under
        // XDG_RUNTIME_DIR on a desktop login).
        EXPECT_EQ(p.parent_path(), fs::path(OxPrivateTempFolder()).parent_path());
        EXPECT_EQ(p.filename().string().rfind("oxd", 0), 0u);
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        // The file is private to the user, 0600, in a folder that is 0700.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        struct stat folder;
        ASSERT_EQ(stat(p.parent_path().c_str(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
        EXPECT_EQ(temp.Write("abc", 3), 3u);
    }
    // The temporary file is removed when its stream is destroyed.
    EXPECT_FALSE(fs::exists(OxToAnsi(name)));
    {
        // kOxOpenKeepTemp leaves the file in place after the stream goes.
        ox_FILE_STREAM kept(nullptr, kOxOpenRead | kOxOpenKeepTemp);
        name = kept.GetFileName();
    }
    EXPECT_TRUE(fs::exists(OxToAnsi(name)));
    char16_t tmp[kOxPathChars];
    // OxGetTempPath fills in a folder that exists.
    EXPECT_GT(OxGetTempPath(kOxPathChars, tmp), 0);
    EXPECT_EQ(IsExistingFolder(tmp), 1);
    unsetenv("TMPDIR");
}

// A writer is told the file it saves (it names neighbours after it), while the bytes go to the
// temporary file beside it until the save is committed.
TEST_F(StreamTest, SaveStreamIsShownUnderItsTarget) {
    const std::u16string target = Path("out.chk");
    ox_SAVE_FILE save(target.c_str());
    ASSERT_NE(save.Stream(), nullptr);
    // GetShownName gives the target, while GetFileName names the temporary file that receives the
    // bytes; the target appears only when Commit answers 1.
    EXPECT_EQ(std::u16string(save.Stream()->GetShownName()), target);
    ASSERT_NE(save.Stream()->GetFileName(), nullptr);
    EXPECT_NE(std::u16string(save.Stream()->GetFileName()), target);
    EXPECT_EQ(save.Stream()->Write("abc", 3), 3u);
    EXPECT_FALSE(fs::exists(dir_ / "out.chk"));
    ASSERT_EQ(save.Commit(), 1);
    EXPECT_EQ(ReadAll(dir_ / "out.chk"), "abc");
    // Any other stream shows its own name.
    ox_FILE_STREAM plain(target.c_str(), kOxOpenRead);
    EXPECT_EQ(std::u16string(plain.GetShownName()), target);
}

TEST_F(StreamTest, DirectoryScanFiltersByMaskAndKind) {
    for (const char* f : {"a.oxd", "b.Oxd", "c.txt", ".hidden.oxd"})
        WriteAll(dir_ / f, "x");
    fs::create_directories(dir_ / "sub.oxd");
    fs::create_directories(dir_ / ".dotdir");
    auto scan = [&](const char16_t* mask, int options) {
        std::set<std::string> names;
        std::u16string folder = OxToWide(dir_.string());
        ox_DIRSCAN s(folder.c_str(), mask, options);
        while (s.Next())
            names.insert(OxToAnsi(s.GetName()));
        // After the last entry Next keeps answering 0.
        EXPECT_EQ(s.Next(), 0);
        return names;
    };
    // Masks match without regard to case, and names starting with a dot are never listed. Option 0
    // lists files only, 1 folders only and 2 both; a null mask matches every name.
    EXPECT_EQ(scan(u"*.OXD", 0), (std::set<std::string>{"a.oxd", "b.Oxd"}));
    EXPECT_EQ(scan(u"*.OXD", 1), (std::set<std::string>{"sub.oxd"}));
    EXPECT_EQ(scan(u"*.OXD", 2), (std::set<std::string>{"a.oxd", "b.Oxd", "sub.oxd"}));
    EXPECT_EQ(scan(nullptr, 2), (std::set<std::string>{"a.oxd", "b.Oxd", "c.txt", "sub.oxd"}));
    EXPECT_EQ(scan(u"?.t*", 0), (std::set<std::string>{"c.txt"}));

    std::u16string folder = OxToWide(dir_.string());
    ox_DIRSCAN s(folder.c_str(), u"c.txt", 0);
    ASSERT_EQ(s.Next(), 1);
    char16_t full[kOxPathChars];
    s.GetFullPath(full, kOxPathChars);
    EXPECT_EQ(OxToAnsi(full), (dir_ / "c.txt").string());
    // The single "x" written above gives a size of 1.
    EXPECT_EQ(s.GetSize(), 1u);
    // A folder that does not exist gives no entries and an empty name.
    ox_DIRSCAN none(u"/nonexistent-folder-for-test", nullptr, 0);
    EXPECT_EQ(none.Next(), 0);
    EXPECT_EQ(std::u16string(none.GetName()), u"");
}

TEST(OxPath, KindsFoldersAndRelativePaths) {
    const struct {
        const char16_t* path;
        int kind;
    } kKinds[] = {{u"C:\\x", 1}, {u"C:x", 0}, {u"\\\\server\\share", 1}, {u"x\\y", 2}, {u"ab", 2},
                  {u"/usr/x", 1}, {u"  C:/x", 1}, {u"", 0}, {nullptr, 0}};
    // Kind 1: a drive with a separator, a UNC name, a leading '/', or any of these after leading
    // spaces. Kind 0: "C:x", empty and null. Kind 2: everything else.
    for (const auto& c : kKinds)
        EXPECT_EQ(OxPathKind(c.path), c.kind) << (c.path ? OxToAnsi(c.path) : "null");

    const struct {
        const char16_t *base, *rel, *out;
    } kResolve[] = {
        {u"C:\\a\\b", u"..\\c/d", u"C:/a/c/d"},
        {u"/home/u/a/", u"../../x", u"/home/x"},
        {u"C:\\", u"..\\x", u"C:/x"},
        {u"/a", u"../../b", u"/b"},
        {u"base", u"file.txt", u"base/file.txt"},
    };
    // Results use '/' whatever the input used, and ".." cannot climb above the root: "C:\" +
    // "..\x" gives "C:/x", and "/a" + "../../b" gives "/b".
    for (const auto& c : kResolve) {
        char16_t out[kOxPathChars];
        EXPECT_EQ(ResolveRelativePath(c.base, c.rel, out, kOxPathChars), 1);
        EXPECT_EQ(std::u16string(out), c.out) << OxToAnsi(c.base) << " + " << OxToAnsi(c.rel);
    }
    char16_t out[8] = {u'x', 0};
    // An empty relative path fails and leaves an empty output.
    EXPECT_EQ(ResolveRelativePath(u"/a", u"", out, 8), 0);
    EXPECT_EQ(out[0], 0);

    char folder[32];
    // The folder keeps the separators it was given; "\b.txt" answers 0 with an empty folder.
    EXPECT_EQ(GetFolderOfPath("C:\\a\\b.txt", folder, sizeof folder), 1);
    EXPECT_STREQ(folder, "C:\\a");
    EXPECT_EQ(GetFolderOfPath("\\b.txt", folder, sizeof folder), 0);
    EXPECT_STREQ(folder, "");
    char16_t wfolder[32];
    EXPECT_EQ(GetFolderOfPathW(u"/a/b/c.oxd", wfolder, 32), 1);
    EXPECT_EQ(std::u16string(wfolder), u"/a/b");
    char path[8] = "abc";
    // A '/' is appended only when one is missing, so a second call changes nothing.
    AppendBackslash(path, sizeof path);
    EXPECT_STREQ(path, "abc/");
    AppendBackslash(path, sizeof path);
    EXPECT_STREQ(path, "abc/");
}

}  // namespace
