/*
 * Tests the Atropos flag word, its bit setter under concurrent calls, and the report its
 * destructor makes through the assertion hook.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Atropos.h"
#include "CvCommon.h"

// Each report is stored as "outcome/level/message" so that a whole sequence compares in one
// expectation.
static std::vector<std::string> g_reports;
static void Record(int, const char*, int outcome, int level, const char* message, const char*) {
    g_reports.push_back(std::to_string(outcome) + "/" + std::to_string(level) + "/" + message);
}

TEST(Atropos, FlagWordAndFlag29) {
    Atropos a;
    // SetFlag29 adds 0x20000000 to the initial 0x54000000. A second call changes nothing.
    EXPECT_EQ(0x54000000u, a.FlagWord());
    EXPECT_EQ(1, a.SetFlag29());
    EXPECT_EQ(0x74000000u, a.FlagWord());
    a.SetFlag29();
    EXPECT_EQ(0x74000000u, a.FlagWord());
}

TEST(Atropos, Flag29FromTwoThreadsAtOnce) {
    // Two hundred rounds give the two setters many chances to overlap. The count bits must stay
    // zero whichever thread wins.
    for (int round = 0; round < 200; ++round) {
        Atropos a;
        std::thread t1([&] { a.SetFlag29(); });
        std::thread t2([&] { a.SetFlag29(); });
        t1.join();
        t2.join();
        ASSERT_EQ(0x74000000u, a.FlagWord());
        ASSERT_EQ(0u, a.FlagWord() & Atropos::kCountMask);
    }
}

// A derived object that fills the owned list: destruction frees the strings (the leak checker
// would see them otherwise) and checks the reference count through the assertion hook.
class Actor : public Atropos {
public:
    void Note(const char* text) { OwnedStrings().Add(new CvString(text)); }
};

TEST(Atropos, DestructionChecksTheCountAndFreesStrings) {
    g_reports.clear();
    CvSetAssertHandler(Record);
    {
        Actor actor;
        actor.Note("one");
        actor.Note("two");
    }
    // The handler is removed before checking, so reports made after this point are not recorded.
    CvSetAssertHandler(nullptr);
    EXPECT_EQ((std::vector<std::string>{"1/5/Reference count nonzero when Atropos destroyed!\n"}), g_reports);
}
