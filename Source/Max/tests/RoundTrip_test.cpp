// The whole road with the plug-in loaded in the host: the selection goes to the paint
// application, its changes come back and land in a "Flatmap" modifier and the material, all on
// the host's main thread.
#include "PaintAppProcess.h"
#include "max_fixture.h"
#include "scratch_dir.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

namespace {

// How long the application's line about the exported document is awaited: a loaded machine takes
// many times what the plug-in and the application take alone.
constexpr int kDocumentWaitMs = 60000;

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
    const std::string document = app_.Expect("document", kDocumentWaitMs);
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

// The top-level chunks of a saved scene with that id, each whole (id, length, content).
std::vector<std::string> SavedChunks(const std::string& path, int id) {
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    for (size_t at = 0; at + 6 <= data.size();) {
        auto byte = [&](size_t i) { return uint32_t(static_cast<unsigned char>(data[i])); };
        const uint32_t chunk = byte(at) | byte(at + 1) << 8;
        const uint32_t length = byte(at + 2) | byte(at + 3) << 8 | byte(at + 4) << 16 | byte(at + 5) << 24;
        if (length > data.size() - at - 6)
            break;
        if (chunk == uint32_t(id))
            out.push_back(data.substr(at, 6 + length));
        at += 6 + length;
    }
    return out;
}

// Sent and sent back with nothing moved or recoloured: every material and every map channel of
// the scene stays as it was. Materials are compared as the scene file saves them, byte for byte;
// UVs as the evaluated meshes give them, to single precision, as the flip (u, 1 - v) each way
// allows. A channel made on the way (Auto Create Map) comes back at 3ds max's (0, 0).
TEST_F(RoundTrip, AnUneditedRoundTripLeavesTheSceneAsItWas) {
    // The box's material in amount mode; a second box's in colour mode with a colour that is no
    // grey, and a bitmap; a light; a third box sent on channel 3, which it lacks.
    paint_->SetSelfIllum(0.5f, 0);
    StdMat2* glow = Standard("glow");
    glow->SetSelfIllumColorOn(TRUE);
    glow->SetSelfIllumColor(Color(0.3f, 0.4f, 0.0f), 0);
    glow->SetSelfIllum(0.7f, 0);
    glow->SetOpacity(0.25f, 0);
    BitmapTex* wood = NewDefaultBitmapTex();
    wood->SetMapName((dir_.Path() + "/maps/wood.tga").c_str());
    glow->SetSubTexmap(ID_DI, wood);
    Library(2, {{0, paint_}, {1, glow}});
    INode* lit = EditableBox("lit");
    lit->SetMtl(glow);
    INode* sun = maxhost::AddObjectNode("sun", "light");
    INode* made = EditableBox("made");
    made->SetMtl(paint_);
    maxhost::Select({made});
    ASSERT_EQ(1, maxhost::Spin("Mapping Options", 1019, 3));
    ASSERT_EQ(1, maxhost::Check("Mapping Options", 1497, true));
    ASSERT_EQ(1, maxhost::Click("Mapping Options", 1020));
    maxhost::Select({box_, lit, sun, made});

    std::string error;
    ASSERT_EQ(1, maxhost::SaveScene(dir_.File("before.max"), &error)) << error;
    const std::vector<INode*> meshes = {box_, lit, made};
    std::vector<std::vector<std::pair<float, float>>> before;
    for (INode* node : meshes)
        before.push_back(EvaluatedUVs(node));
    ASSERT_TRUE(EvaluatedUVs(made, 3).empty());

    ASSERT_EQ(1, maxhost::Click("Corvane", 1006));
    ASSERT_NE("", app_.Expect("document", kDocumentWaitMs));
    ASSERT_TRUE(app_.Command("send-update 5"));
    const bool arrived = maxhost::PumpUntil(
        [&] {
            return std::all_of(meshes.begin(), meshes.end(), [](INode* n) { return TopModifier(n) == "Flatmap"; });
        },
        30000);
    ASSERT_TRUE(arrived) << "the change did not arrive within 30 s";
    ASSERT_EQ(1, maxhost::SaveScene(dir_.File("after.max"), &error)) << error;

    for (int id : {0x1100, 0x1200}) {  // the materials, the library
        SCOPED_TRACE(id);
        const auto was = SavedChunks(dir_.File("before.max"), id);
        ASSERT_EQ(1u, was.size());
        EXPECT_EQ(was, SavedChunks(dir_.File("after.max"), id));
    }
    for (size_t n = 0; n < meshes.size(); ++n) {
        SCOPED_TRACE(meshes[n]->GetName());
        const auto after = EvaluatedUVs(meshes[n]);
        ASSERT_EQ(before[n].size(), after.size());
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_NEAR(before[n][i].first, after[i].first, 1e-6) << i;
            EXPECT_NEAR(before[n][i].second, after[i].second, 1e-6) << i;
        }
    }
    const auto channel3 = EvaluatedUVs(made, 3);
    ASSERT_EQ(36u, channel3.size());
    for (const auto& uv : channel3)
        EXPECT_EQ(std::make_pair(0.0f, 0.0f), uv);
    EXPECT_EQ(0, maxhost::OffThreadCalls());
}

}  // namespace
