// The whole road with the plug-in loaded in the host: the selection goes to the paint
// application, its changes come back and land in a "Flatmap" modifier and the material, all on
// the host's main thread.
#include "PaintAppProcess.h"
#include "max_fixture.h"
#include "scratch_dir.h"

#include <chrono>

namespace {

// The class name of the modifier on top of the node's stack, "" when there is none.
std::string TopModifier(INode* node) {
    Object* obj = node->GetObjectRef();
    if (!obj || obj->SuperClassID() != GEN_DERIVOB_CLASS_ID)
        return "";
    auto* derived = static_cast<IDerivedObject*>(obj);
    if (derived->NumModifiers() == 0)
        return "";
    const char* name = nullptr;
    derived->GetModifier(0)->GetClassName(name);
    return name ? name : "";
}

class RoundTrip : public MaxAdapterTest {
protected:
    void SetUp() override {
        MaxAdapterTest::SetUp();
        setenv("TMPDIR", dir_.Path().c_str(), 1);
        std::string error;
        ASSERT_EQ(1, maxhost::LoadPlugin(std::string(CORVANE_DELIVERABLES) + "/Corvane50.dlu", &error)) << error;
        ASSERT_EQ(1, maxhost::OpenUtility("Corvane"));
        box_ = EditableBox("box");
        paint_ = Standard("boxPaint");
        Library(1, {{0, paint_}});
        box_->SetMtl(paint_);
        maxhost::Select({box_});
        ASSERT_TRUE(app_.Spawn({CORVANE_PAINTAPP, "--name", "Tessara", "--bridge", "ExporterMax"}) &&
                    app_.Ready("Tessara"));
    }
    void TearDown() override {
        app_.Quit();
        MaxAdapterTest::TearDown();
        unsetenv("TMPDIR");
    }
    ScratchDir dir_;
    PaintAppProcess app_;
    INode* box_ = nullptr;
    StdMat2* paint_ = nullptr;
};

TEST_F(RoundTrip, PaintedChangesComeBackIntoTheScene) {
    const int offThread = maxhost::OffThreadCalls();
    const auto before = EvaluatedUVs(box_);
    ASSERT_EQ(36u, before.size());

    ASSERT_EQ(1, maxhost::Click("Corvane", 1006));
    const std::string document = app_.Expect("document", 20000);
    ASSERT_EQ(0u, document.rfind("document MaxUnsaveFile0 models 1 faces 12 ", 0)) << document;
    EXPECT_NE(std::string::npos, document.find(" shader boxPaint ")) << document;

    ASSERT_TRUE(app_.Command("move-uvs 0.25 0.1"));
    ASSERT_TRUE(app_.Command("recolour 0.9 0.3 0.1"));
    ASSERT_TRUE(app_.Command("send-update 5"));
    const bool arrived = maxhost::PumpUntil(
        [&] { return TopModifier(box_) == "Flatmap" && paint_->GetDiffuse(0) == Color(0.9, 0.3, 0.1); }, 30000);
    ASSERT_TRUE(arrived) << "the change did not arrive within 30 s; the application said:\n"
                         << [&] {
                                std::string all;
                                for (const auto& line : app_.Seen())
                                    all += line + "\n";
                                return all;
                            }();
    const auto after = EvaluatedUVs(box_);
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_NEAR(before[i].first + 0.25f, after[i].first, 1e-6) << i;
        EXPECT_NEAR(before[i].second - 0.1f, after[i].second, 1e-6) << i;
    }
    EXPECT_EQ(0, maxhost::OffThreadCalls() - offThread);

    // The modifier keeps its UVs through a saved scene.
    std::string error;
    ASSERT_EQ(1, maxhost::SaveScene(dir_.File("box.max"), &error)) << error;
    maxhost::NewScene();
    ASSERT_EQ(1, maxhost::LoadScene(dir_.File("box.max"), &error)) << error;
    INode* loaded = maxhost::FindNode("box");
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ("Flatmap", TopModifier(loaded));
    EXPECT_EQ(after, EvaluatedUVs(loaded));
}

}  // namespace
