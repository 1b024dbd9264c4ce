/*
 * Checks the model IO helpers: reading an integer option from an options string, the weld table
 * that numbers vertex records in merge and keep-all modes, record equality with NaN, the format
 * registry's lifecycle, saving through registered formats, and the planar, cylindrical and
 * spherical texture projections. The format registry is global state. Tests that touch it call
 * CvRunShutdownCallbacks first, to drop what earlier tests registered, and again at the end.
 * Registering after a shutdown starts a new list. A bucket-scanning model of the weld table is the
 * reference the real table must match index for index. A format that logs its calls and writes a
 * tag shows which formats ModelIOSave tries and what reaches the file.
 */
#include "ModelIO.h"

#include "Cv3D.h"
#include "CvCommon.h"
#include "CvIO.h"
#include "CvModel.h"
#include "UIString.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <limits>
#include <random>
#include <vector>

TEST(ModelIOUtilGetIntOption, ReadsTheLastMatchOfTheKey) {
    const struct {
        const char* text;
        int expected;
    } kCases[] = {
        {"ascii=1", 1},
        {"ascii=0 ascii=1", 1},
        {"ascii=1 ascii=0", 0},
        {"xascii=1", 1},               // the key need not start a token
        {"ascii = 1", 7},              // blanks before '=' hide the key
        {"ascii= 12", 12},             // blanks after '=' are skipped
        {"ascii=", 7},                 // '=' in the last character is never read
        {"ascii=abc", 7},
        {"ascii=-3", -3},
        {"ascii=3 ascii=x", 3},        // an unreadable later value keeps the earlier one
        {"ASCII=1", 7},                // case-sensitive
        {"ascii=99999999999", 7},      // does not fit an int
        {"", 7},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        // The default 7 comes back whenever no match yields a readable int. Among readable matches
        // the last one wins: "ascii=1 ascii=0" gives 0.
        EXPECT_EQ(c.expected, ModelIOUtilGetIntOption(c.text, "ascii", 7));
    }
    EXPECT_EQ(7, ModelIOUtilGetIntOption(nullptr, "ascii", 7));
}

TEST(CvWeldTable, MergeModeStoresEqualRecordsOnce) {
    // Mode 0 merges records that compare equal.
    CvWeldTable table(0);
    table.Insert(CvWeldRecord(1.0, 2.0, 3.0));
    table.Insert(CvWeldRecord(0.0, 0.0, 0.0));
    // Taken before the duplicate insert, so the check below shows that a duplicate does not
    // renumber the first record.
    const int first = table.Find(CvWeldRecord(1.0, 2.0, 3.0));
    table.Insert(CvWeldRecord(1.0, 2.0, 3.0));
    table.Insert(CvWeldRecord(-0.0, 0.0, 0.0));  // equal to +0 as a number, same bucket
    // Two records remain, (1,2,3) and the zero record, because -0.0 was merged into +0.0.
    EXPECT_EQ(2, table.GetCount());
    EXPECT_EQ(first, table.Find(CvWeldRecord(1.0, 2.0, 3.0)));
    EXPECT_EQ(table.Find(CvWeldRecord(0.0, 0.0, 0.0)), table.Find(CvWeldRecord(-0.0, 0.0, 0.0)));
    EXPECT_EQ(CvWeldRecord(0.0, 0.0, 0.0).Hash(), CvWeldRecord(-0.0, -0.0, -0.0).Hash());
    EXPECT_EQ(-1, table.Find(CvWeldRecord(3.0, 2.0, 1.0)));
}

TEST(CvWeldTable, IndicesFollowBucketOrderAndGetRecordRoundTrips) {
    CvWeldTable table(0);
    // The terms i*0.25 and -i make all 1000 records distinct, so none of them merge.
    for (int i = 0; i < 1000; ++i)
        table.Insert(CvWeldRecord(i * 0.25, i % 7, -i));
    ASSERT_EQ(1000, table.GetCount());
    bool seen[1000] = {};
    // seen checks that the found indices cover 0..999 with no repeats, whatever order the buckets
    // give them.
    for (int i = 0; i < 1000; ++i) {
        CvWeldRecord r(i * 0.25, i % 7, -i);
        int index = table.Find(r);
        ASSERT_GE(index, 0);
        ASSERT_LT(index, 1000);
        EXPECT_FALSE(seen[index]);
        seen[index] = true;
        EXPECT_TRUE(table.GetRecord(index).Equals(r));
    }
    // Past the end and below 0: eight zeros.
    for (int index : {-1, 1000}) {
        CvWeldRecord r = table.GetRecord(index);
        for (float f : r.v)
            EXPECT_EQ(0.0f, f);
    }
}

TEST(CvWeldTable, KeepAllModeStoresDuplicatesInInsertionOrder) {
    CvWeldTable table(1);
    table.Insert(CvWeldRecord(5.0, 0.0, 0.0));
    table.Insert(CvWeldRecord(1.0, 0.0, 0.0));
    table.Insert(CvWeldRecord(5.0, 0.0, 0.0));
    EXPECT_EQ(3, table.GetCount());
    // Find returns the earliest equal record, index 0, even though index 2 holds the same values.
    EXPECT_EQ(0, table.Find(CvWeldRecord(5.0, 0.0, 0.0)));
    EXPECT_EQ(1, table.Find(CvWeldRecord(1.0, 0.0, 0.0)));
    EXPECT_EQ(1.0f, table.GetRecord(1).v[0]);
}

TEST(CvWeldRecord, NaNComparesEqualToAnything) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    CvWeldRecord a(1.0, 2.0, 3.0);
    CvWeldRecord b(nan, 2.0, 3.0);
    // Equals answers 1 or 0. A NaN component matches 1.0 here, but the other components must still
    // agree, as the 2.5 case shows.
    EXPECT_EQ(1, a.Equals(b));
    EXPECT_EQ(0, a.Equals(CvWeldRecord(nan, 2.5, 3.0)));
    // A record built from a vector has the same first three components as one built from three
    // numbers.
    CvWeldRecord fromVector(CvVector3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(1, a.Equals(fromVector));
}

TEST(ModelIORegistry, ShutdownDeletesTheListAndALaterStartCreatesANewOne) {
    // Clears whatever earlier tests registered, so the counts below start from an empty registry.
    CvRunShutdownCallbacks();
    ASSERT_EQ(1, ModelIOInitialize());
    ASSERT_NE(nullptr, ModelIOFormats());
    EXPECT_EQ(0, ModelIOFormats()->Count());
    CvRunShutdownCallbacks();
    EXPECT_EQ(nullptr, ModelIOFormats());
    // EnsureRegistry builds a new list on demand after a shutdown.
    ASSERT_EQ(1, ModelIOEnsureRegistry());
    EXPECT_NE(nullptr, ModelIOFormats());
    CvRunShutdownCallbacks();
    EXPECT_EQ(nullptr, ModelIOFormats());
}

// The weld table as a plain scan of its buckets: the numbering and the answers the table must give.
namespace {
// A record's index is the number of records in all lower buckets plus its place in its own bucket.
// With bucket sizes 3, 0, 2, the second record of bucket 2 is index 4. Mode 1 puts every record in
// bucket 0, so its indices follow insertion order. Indexing buckets by Hash() relies on the hash
// lying in 0..kBuckets-1.
struct ScannedWeldTable {
    int mode;
    std::vector<CvWeldRecord> buckets[CvWeldTable::kBuckets];

    int Bucket(const CvWeldRecord& r) const { return mode == 0 ? r.Hash() : 0; }
    int Find(const CvWeldRecord& r) const {
        int base = 0;
        for (int b = 0; b < Bucket(r); ++b)
            base += static_cast<int>(buckets[b].size());
        const std::vector<CvWeldRecord>& bucket = buckets[Bucket(r)];
        for (size_t i = 0; i < bucket.size(); ++i) {
            if (bucket[i].Equals(r))
                return base + static_cast<int>(i);
        }
        return -1;
    }
    void Insert(const CvWeldRecord& r) {
        // Merge mode drops a record if any stored record is Equal to it, so a record with NaN can
        // be absorbed by an earlier one.
        if (mode == 0 && Find(r) >= 0)
            return;
        buckets[Bucket(r)].push_back(r);
    }
};
}  // namespace

TEST(CvWeldTable, AgreesWithAScanOfItsBuckets) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        // Reseeded for each mode, so both modes see the same 3000 records.
        std::mt19937 random(7);
        // Few distinct values, so that records repeat; -0.0 and NaN among them.
        const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 1e-3f, nan, 3.0f};
        auto pick = [&] { return values[random() % (sizeof values / sizeof values[0])]; };
        std::vector<CvWeldRecord> records;
        for (int i = 0; i < 3000; ++i) {
            CvWeldRecord r(pick(), pick(), pick());
            // Fifteen in sixteen records have their NaNs replaced by 4.0; the rest keep them.
            if (random() % 16 != 0) {
                // Mostly records without NaN, as files have them.
                for (int k = 0; k < 3; ++k) {
                    if (std::isnan(r.v[k]))
                        r.v[k] = 4.0f;
                }
            }
            records.push_back(r);
        }
        CvWeldTable table(mode);
        ScannedWeldTable scanned{mode, {}};
        for (const CvWeldRecord& r : records) {
            table.Insert(r);
            scanned.Insert(r);
        }
        int total = 0;
        for (const auto& b : scanned.buckets)
            total += static_cast<int>(b.size());
        ASSERT_EQ(total, table.GetCount());
        // Every inserted record, merged duplicates included, must get the same index from the
        // table as from the scan.
        for (const CvWeldRecord& r : records)
            ASSERT_EQ(scanned.Find(r), table.Find(r));
        int index = 0;
        for (const auto& bucket : scanned.buckets) {
            for (const CvWeldRecord& r : bucket) {
                const CvWeldRecord got = table.GetRecord(index++);
                // memcmp compares bytes, so the stored record must be exactly the first one
                // inserted: a -0.0 must not become +0.0, nor a NaN the value it matched.
                ASSERT_EQ(0, std::memcmp(&r, &got, sizeof r)) << index - 1;
            }
        }
        EXPECT_EQ(-1, table.Find(CvWeldRecord(9.0, 9.0, 9.0)));
    }
}

namespace {

// A model format that writes its tag and then answers as told.
class TaggedFormat : public CvModelFormat {
public:
    TaggedFormat(const char* name, std::string tag, int answer, std::vector<std::string>* calls)
        : CvModelFormat(name), tag_(std::move(tag)), answer_(answer), calls_(calls) {}
    // Logs each call as tag:options, plus :model and :extra when those pointers are set. It then
    // writes its tag and returns answer_ only if every byte went out.
    int Write(CvModel* model, const char* options, Progress*, void* extra) override {
        calls_->push_back(tag_ + ":" + (options ? options : "") + (model ? ":model" : "") +
                          (extra ? ":extra" : ""));
        CvIO* io = GetStream();
        // Refuses a stream that already holds bytes. The save below returning 1 after the first
        // format wrote its tag shows that the next format got a stream at offset 0.
        if (!io || GetOffset() != 0)
            return 0;
        return io->WriteBytes(tag_.data(), static_cast<int>(tag_.size())) == static_cast<int>(tag_.size()) ? answer_ : 0;
    }

private:
    std::string tag_;
    int answer_;
    // Not owned; it points at the test's vector.
    std::vector<std::string>* calls_;
};

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(ModelIOSave, TriesEachFormatOfTheNameAndKeepsTheOldFileOnFailure) {
    CvRunShutdownCallbacks();
    std::vector<std::string> calls;
    // Formats are tried in registration order. OTHER is passed over because its name differs, and
    // the failing "first" is followed by "second".
    ModelIORegisterFormat(new TaggedFormat("TST", "first", 0, &calls));
    ModelIORegisterFormat(new TaggedFormat("OTHER", "other", 1, &calls));
    ModelIORegisterFormat(new TaggedFormat("TST", "second", 1, &calls));
    ScratchDir dir;
    const std::string path = dir.File("model.tsr");
    CvModel model;
    int extra = 0;
    ASSERT_EQ(1, ModelIOSave(&model, UIString(path.c_str()), "TST", "opt", nullptr, &extra));
    EXPECT_EQ((std::vector<std::string>{"first:opt:model:extra", "second:opt:model:extra"}), calls);
    EXPECT_EQ("second", Contents(path)) << "the failed format's bytes never reach the file";

    EXPECT_EQ(0, ModelIOSave(&model, UIString(path.c_str()), "tst", nullptr, nullptr, nullptr))
        << "names compare exactly";
    EXPECT_EQ(0, ModelIOSave(&model, UIString(path.c_str()), "NONE", nullptr, nullptr, nullptr));

    CvRunShutdownCallbacks();
    calls.clear();
    ModelIORegisterFormat(new TaggedFormat("TST", "broken", 0, &calls));
    // After the shutdown, registering created a new list that holds only the failing format, so
    // this save fails after one call.
    EXPECT_EQ(0, ModelIOSave(&model, UIString(path.c_str()), "TST", nullptr, nullptr, nullptr));
    EXPECT_EQ(1u, calls.size());
    EXPECT_EQ("second", Contents(path)) << "a failed save leaves the old file byte for byte";
    // Only model.tsr may be left in the directory: a failed save leaves no other file behind.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(1, files) << "no temporary file remains";

    CvRunShutdownCallbacks();
    EXPECT_EQ(0, ModelIOSave(&model, UIString(path.c_str()), "TST", nullptr, nullptr, nullptr)) << "no registry";
    // A null format is refused.
    EXPECT_EQ(0, ModelIORegisterFormat(nullptr));
    // Leaves no formats behind for later tests.
    CvRunShutdownCallbacks();
}

TEST(ModelIOProjections, PlanarCylindricalAndSpherical) {
    const CvVector3 centre;
    const CvVector3 size(2, 2, 2);
    // With the box centred at the origin and 2 wide on every axis, a planar coordinate c maps to
    // c/2 + 0.5: 1 gives 1, 0.5 gives 0.75 and -0.5 gives 0.25. The results are read from v[3] and
    // v[4].
    auto planar = [&](float x, float y, float z, int axis) {
        CvWeldRecord r(x, y, z);
        EXPECT_EQ(1, ModelIOUtilPlanarUV(r, centre, size, axis));
        return std::pair{r.v[3], r.v[4]};
    };
    EXPECT_EQ((std::pair{1.0f, 1.0f}), planar(1, 1, 0, 2));
    EXPECT_EQ((std::pair{0.75f, 0.25f}), planar(0.5f, -0.5f, 0, 2));
    EXPECT_EQ((std::pair{0.75f, 1.0f}), planar(9, 1, 0.5f, 0));   // X: (z, y)
    EXPECT_EQ((std::pair{0.0f, 1.0f}), planar(-1, 9, 1, 1));      // Y: (x, z)

    auto cylindrical = [&](float x, float y, float z, int axis) {
        CvWeldRecord r(x, y, z);
        EXPECT_EQ(1, ModelIOUtilCylindricalUV(r, centre, size, axis));
        return std::pair{r.v[3], r.v[4]};
    };
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        // Two points on opposite sides of the axis, at the same height.
        float p[3] = {0.3f, 0.3f, 0.3f}, q[3] = {0.3f, 0.3f, 0.3f};
        // The two off-axis coordinates of p and q are negatives of each other, so their angles
        // around the axis differ by half a turn and u by 0.5. The axis coordinate stays 0.3, which
        // maps to 0.3/2 + 0.5 = 0.65.
        p[(axis + 1) % 3] = 1.0f;
        q[(axis + 1) % 3] = -1.0f;
        p[(axis + 2) % 3] = 0.5f;
        q[(axis + 2) % 3] = -0.5f;
        const auto a = cylindrical(p[0], p[1], p[2], axis);
        const auto b = cylindrical(q[0], q[1], q[2], axis);
        EXPECT_NEAR(0.5, std::fabs(a.first - b.first), 1e-6);
        EXPECT_FLOAT_EQ(0.65f, a.second);
        EXPECT_FLOAT_EQ(a.second, b.second);
    }

    // v follows the latitude about the Y axis: 0 at -Y, 0.5 on the equator and 1 at +Y. The point
    // (1,1,0) is 45 degrees up, giving 0.5 + 45/180 = 0.75, and the distance from the centre does
    // not matter.
    auto spherical = [&](float x, float y, float z) {
        CvWeldRecord r(x, y, z);
        EXPECT_EQ(1, ModelIOUtilSphericalUV(r, centre, 1));
        return r.v[4];
    };
    EXPECT_FLOAT_EQ(1.0f, spherical(0, 3, 0));
    EXPECT_FLOAT_EQ(0.0f, spherical(0, -3, 0));
    EXPECT_FLOAT_EQ(0.5f, spherical(2, 0, 1));
    EXPECT_FLOAT_EQ(0.75f, spherical(1, 1, 0));

    CvWeldRecord moved(5, 6, 7);
    // (5,6,7) minus the centre is (0,1,0), which points straight up, so v is 1.
    ModelIOUtilSphericalUV(moved, CvVector3(5, 5, 7), 1);
    EXPECT_FLOAT_EQ(1.0f, moved.v[4]) << "the centre is taken off first";
}
