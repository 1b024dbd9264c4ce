// The bridge's scene-format registry: its order, the signature probes, and the cv3 format that
// writes its text form.
#include "LWFormats.h"

#include "CvCommon.h"
#include "LWFormat_internal.h"
#include "Scene3DS.h"
#include "SceneLWO.h"
#include "SceneMDL.h"
#include "lw_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the shutdown callbacks both before and after each test, so whatever they tear down is
// already gone when a test starts and gone again when it ends; both tests that register the
// formats expect CvRegisterLWFormats to return 1, which relies on that.
class LWFormatsRegistry : public testing::Test {
protected:
    void SetUp() override { CvRunShutdownCallbacks(); }
    void TearDown() override { CvRunShutdownCallbacks(); }
    // Gives each test a folder of its own; dir_.File builds the paths the tests write into it.
    ScratchDir dir_;
};

TEST_F(LWFormatsRegistry, RegistersItsFiveFormatsOnceInOrder) {
    ASSERT_EQ(1, CvRegisterLWFormats());
    std::vector<std::string> names;
    // Walk visits the formats in the order they were registered; the callback returns false each
    // time, and all five names are still collected, so false lets the walk go on.
    SceneIOFormats()->Walk([&](CvSceneFormat* f) {
        names.push_back(f->GetName());
        return false;
    });
    const std::vector<std::string> expected = {"3DS", "LWO_DISABLED", "OBJ", "MDL", "CV3"};
    EXPECT_EQ(expected, names);
    // The three of the bridge are never chosen by a name.
    SceneIOFormats()->Walk([&](CvSceneFormat* f) {
        const std::string name = f->GetName();
        // OBJ and CV3 are left out of this check because they can be chosen by name; the CV3 save
        // below names its format.
        if (name != "OBJ" && name != "CV3") {
            EXPECT_EQ(0, f->IsName(name.c_str())) << name;
        }
        return false;
    });
}

TEST_F(LWFormatsRegistry, ProbesCompareTheSignatureAtTheStartOffset) {
    CvSceneFormat3DS tds;
    CvSceneFormatLWO lwo;
    CvSceneFormatMDL mdl;
    // One row per input; accepts holds the Probe result expected from each of the three formats,
    // in the order of the formats array built in the loop.
    const struct {
        const char* what;
        std::string bytes;
        uint64_t offset;
        int accepts[3];     // 3DS, LWO, MDL
    } kCases[] = {
        {"3DS signature and anything after it", "MM\xff\xff", 0, {1, 0, 0}},
        {"IFF form", "FORM\0\0\0\4LWO2", 0, {0, 1, 0}},
        {"studio model", "IDST", 0, {0, 0, 1}},
        {"signature after the start offset", "junkFORM", 4, {0, 1, 0}},
        {"signature before the start offset", "MMxx", 2, {0, 0, 0}},
        {"shorter than the signature", "FOR", 0, {0, 0, 0}},
        {"one byte of the 3DS signature", "M", 0, {0, 0, 0}},
        {"empty", "", 0, {0, 0, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir_.File("probe.bin");
        // Every case rewrites the same probe file, so a case never sees the bytes of the one
        // before it.
        WriteFile(path, std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
        CvIO in(UIString(path.c_str()), CVIO_READ);
        CvSceneFormat* formats[3] = {&tds, &lwo, &mdl};
        for (int i = 0; i < 3; ++i) {
            // The offset is where the signature must start: "junkFORM" at 4 is taken as LWO, while
            // "MMxx" at 2 is refused by 3DS because its signature sits before the offset.
            formats[i]->Attach(&in, c.offset);
            EXPECT_EQ(c.accepts[i], formats[i]->Probe()) << formats[i]->GetName();
        }
    }
    CvSceneFormatLWO unattached;
    // A format that was never attached refuses any probe and returns 0.
    EXPECT_EQ(0, unattached.Probe());
}

TEST_F(LWFormatsRegistry, TheTransferSceneIsWrittenInItsTextForm) {
    ASSERT_EQ(1, CvRegisterLWFormats());
    CvScene scene;
    auto model = std::make_unique<CvModel>();
    CvPolygon p;
    p.SetCornerCount(3);
    p.Positions()[1] = CvVector3(1, 0, 0);
    p.Positions()[2] = CvVector3(0, 1, 0);
    model->AddFace(&p);
    auto actor = std::make_unique<CvActor>(kCvActorModel);
    // The raw pointer is taken before ownership of the model moves into the scene on the next
    // line; after the move the unique_ptr is empty.
    actor->SetModel(model.get());
    scene.AddModel(std::move(model));
    scene.AddActor(std::move(actor));
    const std::string path = dir_.File("cvscene.cv3");
    ASSERT_EQ(1, SceneIOSave(&scene, UIString(path.c_str()), "CV3", "", nullptr)) << SceneIOGetLastError();
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(std::string::npos, text.str().find("CV3File"));

    CvScene back;
    // No format name is passed to the load, but the model comes back with its one polygon.
    ASSERT_EQ(1, SceneIOLoad(&back, UIString(path.c_str()), "", nullptr)) << SceneIOGetLastError();
    ASSERT_NE(nullptr, back.GetModel(0));
    EXPECT_EQ(1, back.GetModel(0)->GetPolygonCount());
}

}  // namespace

// The readers' name table against a map: many names (some longer than a block of names, some
// differing in one byte, the empty one), each kept with the value it was first stored with.
TEST(LWNameTable, AgreesWithAMapThroughGrowth) {
    LWNameTable<int> table;
    std::map<std::string, int> reference;
    EXPECT_EQ(nullptr, table.Find("absent"));
    std::vector<std::string> names = {"", "a", "A", std::string(70000, 'x'), std::string(70000, 'x') + "y"};
    for (int i = 0; i < 5000; ++i)
        names.push_back("surface" + std::to_string(i % 3000));  // each of the first 2000 twice
    for (size_t i = 0; i < names.size(); ++i) {
        // Insert returns a pointer to the stored value and whether the name was new; for a
        // duplicate it keeps the value first stored, as std::map::emplace does.
        const auto [value, fresh] = table.Insert(names[i], static_cast<int>(i));
        const auto [kept, added] = reference.emplace(names[i], static_cast<int>(i));
        ASSERT_EQ(added, fresh) << i;
        ASSERT_EQ(kept->second, *value) << i;
    }
    for (const auto& [name, value] : reference) {
        const int* found = table.Find(name);
        ASSERT_NE(nullptr, found) << name.size();
        EXPECT_EQ(value, *found);
    }
    // i % 3000 never reaches 3000, so this name was never inserted.
    EXPECT_EQ(nullptr, table.Find("surface3000"));
    // Differs from a stored 70000-byte name only in its last byte.
    EXPECT_EQ(nullptr, table.Find(std::string(70000, 'x') + "z"));
}
