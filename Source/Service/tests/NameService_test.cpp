/*
 * Checks the name-service slot format and the shared block through NameServiceEntry and
 * NameService, with the LinkTest fixture giving a raw view of the same block. Entry tests encode
 * and decode one slot buffer and probe the liveness rule directly. Block tests plant slots through
 * a separate writer instance, then read them back through a fresh NameService and compare with the
 * raw bytes. The last test runs a writer thread and a reader on one slot at once, to show that a
 * live slot being rewritten never decodes as dead.
 */
#include "NameService.h"
#include "NameService_internal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "link_fixture.h"

namespace {

// Reads four bytes as a little-endian word, so 44 33 22 11 gives 0x11223344; the top byte is
// widened to uint32_t before the 24-bit shift so that a set high bit does not land in a signed
// int.
uint32_t LE32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Inverse of LE32: stores v low byte first, which lets the tests overwrite header words in place.
void SetLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TEST(NameServiceEntry, SlotBytesFollowTheSharedLayout) {
    NameServiceEntry e;
    e.SetName("Tessara");
    e.SetURL("tcp://127.0.0.1:53764");
    e.heartbeat = 0x11223344;
    uint8_t slot[kNameServiceSlotSize];
    // Filling with 0xEE makes any byte that Encode leaves alone show up in the checks below.
    std::memset(slot, 0xEE, sizeof slot);
    e.Encode(slot);

    // Layout traced here: the name as 8-bit text at 0 in a 512-byte field; the URL as 16-bit
    // little-endian units from 512, so the 21-character URL ends with a zero unit at 512 + 42;
    // then at 1536 the magic, a zero word, the heartbeat at 1544, the state at 1548, and zeros
    // from 1552 to 2048.
    EXPECT_EQ(0, std::memcmp(slot, "Tessara\0", 8));
    EXPECT_EQ(0, slot[511]);
    const uint8_t url_start[] = {'t', 0, 'c', 0, 'p', 0, ':', 0};
    EXPECT_EQ(0, std::memcmp(slot + 512, url_start, sizeof url_start));
    EXPECT_EQ(0, slot[512 + 2 * 21]);
    EXPECT_EQ(0, std::memcmp(slot + 1536, "gMsN", 4));
    EXPECT_EQ(0u, LE32(slot + 1540));
    EXPECT_EQ(0x11223344u, LE32(slot + 1544));
    // The state reads 2 although this test never sets it.
    EXPECT_EQ(2u, LE32(slot + 1548));
    EXPECT_TRUE(std::all_of(slot + 1552, slot + 2048, [](uint8_t b) { return b == 0; }));

    NameServiceEntry back;
    back.Decode(slot);
    EXPECT_STREQ("Tessara", back.name);
    EXPECT_STREQ("Tessara", back.GetName().Text());
    EXPECT_EQ("tcp://127.0.0.1:53764", back.GetURLText());
    EXPECT_EQ(kNameServiceMagic, back.magic);
    EXPECT_EQ(0x11223344u, back.heartbeat);
    EXPECT_EQ(2, back.state);
}

TEST(NameServiceEntry, UnterminatedFieldsAreCutAndTerminated) {
    uint8_t slot[kNameServiceSlotSize];
    std::memset(slot, 'A', sizeof slot);  // no terminator anywhere
    NameServiceEntry e;
    e.Decode(slot);
    // Decode cuts each field at 511 characters and terminates it; every URL unit is made of two
    // 'A' bytes, hence 0x4141, and the last unit of the 512-unit field is zeroed.
    EXPECT_EQ(511u, std::strlen(e.name));
    EXPECT_EQ(511u, e.GetURLText().size());
    EXPECT_EQ(char16_t(0x4141), e.url[0]);
    EXPECT_EQ(0, e.url[511]);

    const std::string long_text(700, 'x');
    // The setters cut overlong input the same way, so 700 characters become 511.
    e.SetName(long_text.c_str());
    e.SetURL(long_text.c_str());
    EXPECT_EQ(511u, std::strlen(e.name));
    EXPECT_EQ(511u, e.GetURLText().size());
}

// Live means the magic matches and now minus heartbeat, taken modulo 2^32, is at most 10000. So
// 0x100 - 0xFFFFFF00 is 0x200, which is live, and 0x10000 - 0xFFFF0000 is 0x20000, which is dead.
// A heartbeat 5 ahead of now still counts as live; one 0x7FFFFFFB ahead does not.
TEST(NameServiceEntry, LivenessIsWrapSafeAndAllowsAHeartbeatJustAhead) {
    const struct {
        const char* what;
        uint32_t magic;
        uint32_t heartbeat;
        uint32_t now;
        int live;
    } kCases[] = {
        {"fresh", kNameServiceMagic, 1000, 1500, 1},
        {"exactly 10000 old", kNameServiceMagic, 1000, 11000, 1},
        {"10001 old", kNameServiceMagic, 1000, 11001, 0},
        {"across the wrap", kNameServiceMagic, 0xFFFFFF00u, 0x00000100u, 1},
        {"old across the wrap", kNameServiceMagic, 0xFFFF0000u, 0x00010000u, 0},
        {"refreshed after the reader's clock", kNameServiceMagic, 2005, 2000, 1},
        {"far in the future", kNameServiceMagic, 0x80000000u, 5, 0},
        {"wrong magic", 0x4E734D68, 1000, 1000, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.live, NameServiceIsLive(c.magic, c.heartbeat, c.now));
    }
}

class NameServiceTest : public LinkTest {};

// The block lives under /dev/shm with mode 0600 and is owned by the effective user, whose id is
// part of its name. Its header holds version 2 and count 256 as little-endian words, followed by
// 512 zero bytes.
TEST_F(NameServiceTest, CreatesAPrivateBlockWithVersionTwoAndTwoHundredFiftySixSlots) {
    NameService names;
    ASSERT_EQ(kNameServiceSlotCount, names.SlotCount());
    struct stat st {};
    ASSERT_EQ(0, stat(("/dev/shm" + posix_name_).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(geteuid(), st.st_uid);
    EXPECT_NE(std::string::npos, posix_name_.find(std::to_string(geteuid())));
    EXPECT_EQ(2u, LE32(Block()));
    EXPECT_EQ(256u, LE32(Block() + 4));
    EXPECT_TRUE(std::all_of(Block() + 8, Block() + 520, [](uint8_t b) { return b == 0; }));

    // A second process (here: a second instance) opens the same block and sees what the first wrote.
    Plant(7, "Flatmap", 0);
    // A fresh instance opens the existing block rather than making a new one, so it finds the slot
    // planted through the fixture's writer.
    NameService second;
    EXPECT_EQ(7, second.FindByName("Flatmap", 0));
}

TEST_F(NameServiceTest, SlotCountComesFromTheHeaderWithinBounds) {
    { NameService make; }
    NameService keep_block_alive;
    // As the cases show: version 2 takes the header count but caps it at 511; versions 0 and 1
    // read as 500 unless both words are zero, which gives 256; a count of 0xFFFFFFFF gives 0.
    const struct {
        const char* what;
        uint32_t version;
        uint32_t count;
        int expected;
    } kHeaders[] = {
        {"current", 2, 256, 256},       {"older version", 1, 256, 500},        {"version 0", 0, 7, 500},
        {"huge count", 2, 100000, 511}, {"negative count", 3, 0xFFFFFFFFu, 0}, {"not yet written", 0, 0, 256},
    };
    for (const auto& h : kHeaders) {
        SCOPED_TRACE(h.what);
        SetLE32(Block(), h.version);
        SetLE32(Block() + 4, h.count);
        NameService names;
        EXPECT_EQ(h.expected, names.SlotCount());
        uint8_t slot[kNameServiceSlotSize];
        // The last slot below the count is readable and the one at the count is not; with a count
        // of 0, both reads fail, index -1 included.
        EXPECT_EQ(h.expected > 0 ? 1 : 0, names.ReadSlot(slot, h.expected - 1));
        EXPECT_EQ(0, names.ReadSlot(slot, h.expected));
    }
}

// FindByName(name, start) returns the first slot at or after start that holds a live entry whose
// name matches in full and in case, or -1 otherwise. A negative or past-the-end start, a null name
// and a prefix all give -1.
TEST_F(NameServiceTest, FindByNameSeesOnlyLiveSlotsWithTheExactName) {
    NameService names;
    Plant(3, "Tessara", 10001);  // aged out
    Plant(4, "tessara", 0);      // other case
    Plant(5, "Tessara", 50);
    Plant(6, "Tessara", 0);
    Plant(9, "Flatmap", 0);
    // Byte 1536 starts the magic, so changing it makes slot 9 dead even though its heartbeat is
    // fresh.
    Slot(9)[1536] = 'x';  // wrong magic

    EXPECT_EQ(5, names.FindByName("Tessara", 0));
    EXPECT_EQ(6, names.FindByName("Tessara", 6));
    EXPECT_EQ(4, names.FindByName("tessara", 1));
    EXPECT_EQ(-1, names.FindByName("Flatmap", 0));
    EXPECT_EQ(-1, names.FindByName("Tessara", -1));
    EXPECT_EQ(-1, names.FindByName("Tessara", names.SlotCount()));
    EXPECT_EQ(-1, names.FindByName(nullptr, 0));
    EXPECT_EQ(-1, names.FindByName("Tess", 0));
    // CvIsApplicationRegistered answers through the instance given to SetInstance, and gives 0
    // while none is set.
    EXPECT_EQ(0, CvIsApplicationRegistered("Tessara")) << "no process-wide name service yet";
    NameService::SetInstance(&names);
    EXPECT_EQ(1, CvIsApplicationRegistered("Tessara"));
    EXPECT_EQ(0, CvIsApplicationRegistered("Flatmap"));
    // Cleared so that no later test reaches this stack object through the process-wide instance.
    NameService::SetInstance(nullptr);
}

TEST_F(NameServiceTest, ReadWriteAndClearKeepToTheSlots) {
    NameService names;
    Plant(2, "ExporterMaya", 0);
    NameServiceEntry e;
    EXPECT_EQ(1, names.ReadEntry(&e, 2));
    EXPECT_EQ(2, e.index);
    EXPECT_STREQ("ExporterMaya", e.name);

    // Out of range: the entry stays as it was, its valid flag is the answer.
    EXPECT_EQ(1, names.ReadEntry(&e, names.SlotCount()));
    EXPECT_EQ(1, names.ReadEntry(&e, -1));
    EXPECT_EQ(2, e.index);
    Plant(3, "Old", 20000);
    // A slot past the live window gives 0, yet its fields are still decoded into the entry.
    EXPECT_EQ(0, names.ReadEntry(&e, 3));
    EXPECT_STREQ("Old", e.name);

    uint8_t slot[kNameServiceSlotSize];
    EXPECT_EQ(1, names.ReadSlot(slot, 2));
    EXPECT_EQ(0, std::memcmp(slot, Slot(2), sizeof slot));
    // ReadSlot with a null buffer returns 0.
    EXPECT_EQ(0, names.ReadSlot(nullptr, 2));
    // WriteEntry copies a whole raw slot to another index; a null source or an index at the count
    // returns 0.
    EXPECT_EQ(1, names.WriteEntry(slot, 8));
    EXPECT_EQ(0, std::memcmp(Slot(8), Slot(2), sizeof slot));
    EXPECT_EQ(0, names.WriteEntry(nullptr, 8));
    EXPECT_EQ(0, names.WriteEntry(slot, names.SlotCount()));

    Plant(0, "Zero", 0);
    // The copy taken before ClearSlot shows that clearing slot 0 or a negative index reports 1 yet
    // leaves slot 0's bytes unchanged.
    std::vector<uint8_t> slot0(Slot(0), Slot(0) + kNameServiceSlotSize);
    EXPECT_EQ(1, names.ClearSlot(0));
    EXPECT_EQ(1, names.ClearSlot(-4));
    EXPECT_EQ(0, std::memcmp(slot0.data(), Slot(0), kNameServiceSlotSize));
    EXPECT_EQ(1, names.ClearSlot(8));
    // Slot(8) to Slot(9) spans exactly one slot, and ClearSlot(8) zeroed all of it.
    EXPECT_TRUE(std::all_of(Slot(8), Slot(9), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(1, names.Flush());
}

TEST_F(NameServiceTest, LiveWindowCanBeShortenedForTests) {
    NameService names;
    Plant(2, "Tessara", 400);
    EXPECT_EQ(2, names.FindByName("Tessara", 0));
    // A 300 ms window puts the 400 ms old heartbeat outside it; 0 restores the normal window, in
    // which the slot is live again.
    NameServiceSetLiveWindowForTesting(300);
    EXPECT_EQ(-1, names.FindByName("Tessara", 0));
    NameServiceSetLiveWindowForTesting(0);
    EXPECT_EQ(2, names.FindByName("Tessara", 0));
}

// A live slot its owner keeps rewriting (a heartbeat each time) never reads as free to a process
// looking for one: the slot is written and read a word at a time, and every word of the owner's
// name, magic and heartbeat is whole in each. A slot encoded in place (cleared, then filled) reads
// free now and then, and a connection looking for a free slot then takes one whose owner stays.
TEST_F(NameServiceTest, ASlotRewrittenWhileOthersReadItNeverReadsAsFree) {
    NameService names;
    // Planted before the owner thread starts, so the slot is live from the reader's first look.
    Plant(5, "Busy", 0);
    std::atomic<bool> done{false};
    std::atomic<long> writes{0};
    // The owner keeps encoding aside and writing the whole slot with a new heartbeat, the same way
    // Plant does.
    std::thread owner([&] {
        NameServiceEntry e;
        e.SetName("Busy");
        e.SetURL("tcp://127.0.0.1:256");
        uint8_t slot[kNameServiceSlotSize];
        while (!done) {
            e.heartbeat = CvTickCount();
            e.Encode(slot);
            names.WriteEntry(slot, 5);
            ++writes;
        }
    });
    long reads = 0, free = 0;
    // Until the owner has written many times over, whatever the machine's load.
    while (writes < 20000 || reads < 20000) {
        uint8_t slot[kNameServiceSlotSize];
        ASSERT_EQ(1, names.ReadSlot(slot, 5));
        NameServiceEntry seen;
        seen.Decode(slot);
        // A decoded slot that fails the liveness check at this moment would read as free to a
        // process looking for one.
        free += NameServiceIsLive(seen.magic, seen.heartbeat, CvTickCount()) ? 0 : 1;
        ++reads;
    }
    // writes is atomic because the reader polls it while the owner thread counts; done ends the
    // owner's loop before the join.
    done = true;
    owner.join();
    EXPECT_EQ(0, free) << "of " << reads << " reads beside " << writes << " writes";
}
