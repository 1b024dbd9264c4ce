// The scene's numbered information, view colours, host queries and render to image.
#include "ox_scene.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "ox_animation.h"
#include "ox_keys.h"
#include "ox_render.h"
#include "ox_scenelink.h"
#include "ox_text.h"
#include "scene_doubles.h"

namespace {

// Fixture: each test gets a newly created scene whose settings are its own copy, and the scene is
// released after the test.
class SceneInfo : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
        // A fatal failure here skips the test body, so no test runs against a scene that shares
        // its settings.
        ASSERT_EQ(scene_->MakePrivateSettings(), 1);  // the defaults of other tests stay as they are
    }
    void TearDown() override { scene_->Release(); }
    ox_SCENE* scene_ = nullptr;
};

// Id 5 keeps only part of what it is given: 0x104 answers 0x104 from SetInfo, but GetInfo then
// reads 4.
TEST_F(SceneInfo, SetAnswersAsTheTableSays) {
    EXPECT_EQ(scene_->SetInfo(5, 0x104), 0x104);
    EXPECT_EQ(scene_->GetInfo(5, nullptr), 4);
    EXPECT_EQ(scene_->SetInfo(0, 10), 10);
    // Id 2 adds to the value of id 0 and answers the new total: 10 + 5 = 15, which id 0 then
    // reads.
    EXPECT_EQ(scene_->SetInfo(2, 5), 15);
    EXPECT_EQ(scene_->GetInfo(0, nullptr), 15);
    float radians = 0;
    // Id 21 writes a float through out and answers 1. The value checked is about 0.5236, in
    // radians.
    EXPECT_EQ(scene_->GetInfo(21, &radians), 1);
    EXPECT_NEAR(radians, 0.5236f, 1e-4f);
    // Id 3 answers 1 rather than the value it is given, yet reads back 2.
    EXPECT_EQ(scene_->SetInfo(3, 2), 1);
    EXPECT_EQ(scene_->GetInfo(3, nullptr), 2);
    // Id 19 is refused with 0 and stores nothing, so it still reads 0.
    EXPECT_EQ(scene_->SetInfo(19, 1), 0);
    EXPECT_EQ(scene_->GetInfo(19, nullptr), 0);
}

// Ids 6 and 7 take a pointer to three floats and id 16 a pointer to one. GetInfo copies them back
// through out, and memcmp checks that the bits match exactly.
TEST_F(SceneInfo, FloatsAndColoursRoundTrip) {
    const float angles[3] = {0.1f, 0.2f, 0.3f};
    const float ambient[3] = {0.5f, 0.25f, 0.125f};
    const float glossiness = 0.75f;
    EXPECT_EQ(scene_->SetInfo(6, reinterpret_cast<intptr_t>(angles)), 1);
    EXPECT_EQ(scene_->SetInfo(7, reinterpret_cast<intptr_t>(ambient)), 1);
    EXPECT_EQ(scene_->SetInfo(16, reinterpret_cast<intptr_t>(&glossiness)), 1);
    float out[3] = {};
    EXPECT_EQ(scene_->GetInfo(6, out), 1);
    EXPECT_EQ(std::memcmp(out, angles, sizeof out), 0);
    EXPECT_EQ(scene_->GetInfo(7, out), 1);
    EXPECT_EQ(std::memcmp(out, ambient, sizeof out), 0);
    float g = 0;
    EXPECT_EQ(scene_->GetInfo(16, &g), 1);
    EXPECT_EQ(g, 0.75f);
}

// Id 15 takes a narrow string, and GetInfo writes it back as UTF-16 into a 260-unit buffer.
TEST_F(SceneInfo, RendererTextStandsInForAMissingBackground) {
    EXPECT_EQ(scene_->SetInfo(15, reinterpret_cast<intptr_t>("studio.bmp")), 1);
    char16_t text[260] = {};
    scene_->GetInfo(15, text);
    EXPECT_EQ(std::u16string(text), u"studio.bmp");
}

// A null out is never written: copying ids answer 0, 28 and 33 answer 1, direct ids their value.
TEST_F(SceneInfo, NullOutIsNeverWritten) {
    // These values give ids 0 and 5 known answers that need no out pointer.
    scene_->SetInfo(0, 7);
    scene_->SetInfo(5, 2);
    // The loop runs from -1 to 40 and so covers ids outside the table too. Ids that fall to
    // default only have to answer without writing, because any write through the null out would
    // crash.
    for (int id = -1; id <= 40; ++id) {
        SCOPED_TRACE(id);
        const intptr_t answer = scene_->GetInfo(id, nullptr);
        switch (id) {
        case 0: EXPECT_EQ(answer, 7); break;
        case 5: EXPECT_EQ(answer, 2); break;
        case 28:
        case 33: EXPECT_EQ(answer, 1); break;
        case 1:
        case 6:
        case 7:
        case 15:
        case 16:
        case 17:
        case 18:
        case 20:
        case 21:
        case 24:
        case 32:
        case 35: EXPECT_EQ(answer, 0); break;
        default: break;
        }
    }
}

// The 600-character name must come back cut to 259 characters plus a terminator, both narrow (id
// 1) and wide (id 24). The guard arrays just past each 260-unit buffer show any write beyond it.
TEST_F(SceneInfo, FileNameCopiesAreBounded) {
    const std::string longName(600, 'n');
    EXPECT_EQ(scene_->SetInfo(1, reinterpret_cast<intptr_t>(longName.c_str())), 1);
    struct {
        char text[260];
        char guard[16];
    } ansi;
    // The text is filled with 0x5A too, so strlen stops at 259 only if the copy wrote its own
    // terminator there.
    std::memset(&ansi, 0x5A, sizeof ansi);
    scene_->GetInfo(1, ansi.text);
    EXPECT_EQ(std::strlen(ansi.text), 259u);
    EXPECT_EQ(ansi.guard[0], 0x5A);
    struct {
        char16_t text[260];
        char16_t guard[8];
    } wide;
    std::fill(std::begin(wide.guard), std::end(wide.guard), u'#');
    scene_->GetInfo(24, wide.text);
    EXPECT_EQ(std::u16string(wide.text).size(), 259u);
    EXPECT_EQ(wide.guard[0], u'#');
}

// While kOxSceneMerging is set, id 5 answers the value it is given and id 3 answers 1, but neither
// stores it. Id 1 answers 1 without storing the name, and id 11 is refused with 0.
TEST_F(SceneInfo, GuardedIdsStoreNothingDuringAMerge) {
    scene_->SetInfo(5, 1);
    scene_->SetInfo(3, 1);
    scene_->AddFlags(kOxSceneMerging);
    EXPECT_EQ(scene_->SetInfo(5, 3), 3);
    EXPECT_EQ(scene_->SetInfo(3, 2), 1);
    EXPECT_EQ(scene_->SetInfo(1, reinterpret_cast<intptr_t>("other")), 1);
    EXPECT_EQ(scene_->SetInfo(11, reinterpret_cast<intptr_t>("comment")), 0);
    EXPECT_EQ(scene_->GetInfo(5, nullptr), 1);
    EXPECT_EQ(scene_->GetInfo(3, nullptr), 1);
    EXPECT_TRUE(scene_->File().fileName.empty());
    EXPECT_TRUE(scene_->CommentText().IsEmpty());
    scene_->ClearFlags(kOxSceneMerging);
    // Once the flag is cleared, id 11 sets the comment and id 12 appends to it, giving "comment
    // more".
    EXPECT_EQ(scene_->SetInfo(11, reinterpret_cast<intptr_t>("comment")), 1);
    EXPECT_EQ(scene_->SetInfo(12, reinterpret_cast<intptr_t>(" more")), 1);
    EXPECT_EQ(scene_->CommentText().Ansi(), "comment more");
}

// The range a file names for itself lives beside the played range until that is set again: by the
// host, by a build from the keys (a merged file's reader), never by a merged file's own range.
TEST_F(SceneInfo, AKeptFrameRangeLastsUntilThePlayedRangeIsSet) {
    const float range[2] = {1.0f / 30, 2.0f};
    float out[2] = {-1, -1};
    // With no animation yet, setting and reading the kept range both answer 0.
    EXPECT_EQ(scene_->SetInfo(kOxInfoKeptFrameRange, reinterpret_cast<intptr_t>(range)), 0) << "no animation";
    EXPECT_EQ(scene_->GetInfo(kOxInfoKeptFrameRange, out), 0);
    // One position key gives the animation something, so the kept range can be set from here on.
    auto* animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
    ASSERT_NE(animation, nullptr);
    ox_DUMMY* mover = scene_->CreateDummy();
    const ox_VECTOR at = {1, 2, 3};
    animation->GetNodeAnimation(mover)->AddPositionKey(0.5f)->SetValue(&at);

    // keep stores the range. kept resets out to -1 first, so stale values cannot pass, and it asks
    // for an exact match of both ends.
    const auto keep = [&] { return scene_->SetInfo(kOxInfoKeptFrameRange, reinterpret_cast<intptr_t>(range)); };
    const auto kept = [&] {
        out[0] = out[1] = -1;
        return scene_->GetInfo(kOxInfoKeptFrameRange, out) == 1 && out[0] == range[0] && out[1] == range[1];
    };
    // A NaN start and an infinite end are both refused, nothing is kept, and asking with a null
    // out then answers 0.
    const float notANumber[2] = {NAN, 1}, endless[2] = {0, INFINITY};
    EXPECT_EQ(scene_->SetInfo(kOxInfoKeptFrameRange, reinterpret_cast<intptr_t>(notANumber)), 0);
    EXPECT_EQ(scene_->SetInfo(kOxInfoKeptFrameRange, reinterpret_cast<intptr_t>(endless)), 0);
    EXPECT_FALSE(kept());
    EXPECT_EQ(scene_->GetInfo(kOxInfoKeptFrameRange, nullptr), 0);

    // Each case first keeps the range, then makes one change and checks whether the range
    // survives. Time, rate and Prepare(1) leave it; start, length, Prepare(3) and a null value
    // drop it.
    const struct {
        const char* what;
        std::function<void()> set;
        bool stays;
    } kCases[] = {
        {"the time set", [&] { animation->SetTime(1.0f); }, true},
        {"the rate set", [&] { animation->SetRate(25); }, true},
        {"a build that keeps the range", [&] { animation->Prepare(1); }, true},
        {"the start set", [&] { animation->SetStart(0); }, false},
        {"the length set", [&] { animation->SetLength(2); }, false},
        {"a build from the keys", [&] { animation->Prepare(3); }, false},
        {"dropped by a null value", [&] { EXPECT_EQ(scene_->SetInfo(kOxInfoKeptFrameRange, 0), 1); }, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(keep(), 1);
        ASSERT_TRUE(kept());
        c.set();
        EXPECT_EQ(kept(), c.stays);
    }

    // While merging, both a new range and a null value are refused with 0. After the flag is
    // cleared, the range kept before the merge still reads back.
    ASSERT_EQ(keep(), 1);
    scene_->AddFlags(kOxSceneMerging);
    const float merged[2] = {5, 6};
    EXPECT_EQ(scene_->SetInfo(kOxInfoKeptFrameRange, reinterpret_cast<intptr_t>(merged)), 0);
    EXPECT_EQ(scene_->SetInfo(kOxInfoKeptFrameRange, 0), 0);
    scene_->ClearFlags(kOxSceneMerging);
    EXPECT_TRUE(kept()) << "the merged file's range stores nothing";
}

// Readers name their format through id 35; the file name (ids 1 and 24) is the loader's.
TEST_F(SceneInfo, FormatNameIsApartFromTheFileName) {
    ASSERT_EQ(scene_->SetInfo(1, reinterpret_cast<intptr_t>("/maps/a.xsi")), 1);
    EXPECT_EQ(scene_->SetInfo(35, reinterpret_cast<intptr_t>("Softimage dotXSI 3.0")), 1);
    EXPECT_EQ(OxToAnsi(scene_->FormatName()), "Softimage dotXSI 3.0");
    char ansi[260] = {};
    // For ids 35 and 1, GetInfo answers the length of the text it copied: 20 and 11.
    EXPECT_EQ(scene_->GetInfo(35, ansi), 20);
    EXPECT_STREQ(ansi, "Softimage dotXSI 3.0");
    EXPECT_EQ(scene_->GetInfo(1, ansi), 11);
    EXPECT_STREQ(ansi, "/maps/a.xsi");
    char16_t wide[260] = {};
    // Id 24 gives the same file name as id 1, as UTF-16.
    scene_->GetInfo(24, wide);
    EXPECT_EQ(OxToAnsi(wide), "/maps/a.xsi");
    // Cut to 259 characters like the file name; refused while a file is merged in.
    const std::string longName(600, 'f');
    EXPECT_EQ(scene_->SetInfo(35, reinterpret_cast<intptr_t>(longName.c_str())), 1);
    EXPECT_EQ(scene_->FormatName().size(), 259u);
    scene_->AddFlags(kOxSceneMerging);
    EXPECT_EQ(scene_->SetInfo(35, reinterpret_cast<intptr_t>("merged")), 1);
    EXPECT_EQ(scene_->FormatName().size(), 259u);
    scene_->ClearFlags(kOxSceneMerging);
}

TEST_F(SceneInfo, ViewColourIndexesOutsideTheTableAreRefused) {
    // Reading index 26 answers all bits set, and setting index -1 answers 0. Index 25 is accepted
    // and reads back.
    EXPECT_EQ(scene_->GetViewColor(26), static_cast<COLORREF>(-1));
    EXPECT_EQ(scene_->SetViewColor(-1, 0x123456), 0);
    EXPECT_EQ(scene_->SetViewColor(25, 0x123456), 1);
    EXPECT_EQ(scene_->GetViewColor(25), 0x123456u);
}

TEST_F(SceneInfo, HostQueriesFallBackWhenUnanswered) {
    // With no host callback, frames per second falls back to -1 and host value 4 to 0.
    EXPECT_EQ(scene_->GetFramesPerSecond(), -1.0f);
    EXPECT_EQ(scene_->GetHostValue4(), 0.0f);
    // Id 4 installs the host callback. The unary plus turns the captureless lambda into a function
    // pointer, so it can be cast to intptr_t.
    scene_->SetInfo(4, reinterpret_cast<intptr_t>(+[](ox_SCENE*, int query, intptr_t, intptr_t, float* out) {
        if (query != 6)
            return 0;
        *out = 25.0f;
        return 1;
    }));
    EXPECT_EQ(scene_->GetFramesPerSecond(), 25.0f);
    // The callback answers only query 6, so host value 3 still falls back to 0.
    EXPECT_EQ(scene_->GetHostValue3(), 0.0f);
}

// ---- Render to image ---------------------------------------------------------------------------------

struct RenderSeen {
    // Filled in by RecordRender; -1 means the settings were never seen.
    int calls = 0;
    int ground = -1;
    int bothSides = -1;
};
// Global, because RecordRender ignores its user pointer.
RenderSeen g_render;

// Installed as the render hook. It counts calls, notes two settings as they are at render time,
// and answers 1.
int RecordRender(ox_SCENE* scene, void*) {
    ++g_render.calls;
    g_render.ground = scene->Settings().ground;
    g_render.bothSides = scene->Settings().bothSides;
    return 1;
}

// All fields other than the four given stay zero.
ox_RENDERREQUEST Request(int32_t size, int32_t width, int32_t height, uint32_t flags) {
    ox_RENDERREQUEST r{};
    r.size = size;
    r.width = width;
    r.height = height;
    r.flags = flags;
    return r;
}

// Requests whose size field differs from this are foreign and refused.
constexpr int32_t kSize = sizeof(ox_RENDERREQUEST);

// Sizes 40 and 56, a zero width and a zero height all answer 0 without ever reaching the hook.
TEST_F(SceneInfo, RenderToImageRefusesForeignAndEmptyRequests) {
    g_render = {};
    OxRenderToImageFn previous = OxSetRenderToImageHook(RecordRender);
    const struct {
        const char* what;
        ox_RENDERREQUEST request;
    } kRefused[] = {
        {"size 40", Request(40, 10, 10, 0)},
        {"size 56", Request(56, 10, 10, 0)},
        {"no width", Request(kSize, 0, 10, 0)},
        {"no height", Request(kSize, 10, 0, 0)},
    };
    for (auto c : kRefused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(scene_->RenderToImage(&c.request), 0);
    }
    EXPECT_EQ(g_render.calls, 0);
    OxSetRenderToImageHook(previous);
    // With the previous hook put back, even a well-formed request answers 0.
    auto request = Request(kSize, 10, 10, 0);
    EXPECT_EQ(scene_->RenderToImage(&request), 0) << "no renderer installed";
}

TEST_F(SceneInfo, RenderToImageRestoresTheSettings) {
    g_render = {};
    OxRenderToImageFn previous = OxSetRenderToImageHook(RecordRender);
    scene_->MutableSettings().ground = 3;
    scene_->MutableSettings().drawSceneBox = 1;
    const ox_SCENESETTINGS before = scene_->Settings();
    // The flags are passed through as they are. During the render the hook sees ground 0 and
    // bothSides 1, so the render uses settings of its own. Afterwards every field checked equals
    // the copy taken before.
    auto request = Request(kSize, 16, 8, 0x4 | 0x100);
    EXPECT_EQ(scene_->RenderToImage(&request), 1);
    OxSetRenderToImageHook(previous);
    EXPECT_EQ(g_render.ground, 0);
    EXPECT_EQ(g_render.bothSides, 1);
    const ox_SCENESETTINGS& after = scene_->Settings();
    EXPECT_EQ(after.ground, before.ground);
    EXPECT_EQ(after.drawSceneBox, before.drawSceneBox);
    EXPECT_EQ(after.groundTripod, before.groundTripod);
    EXPECT_EQ(after.nodeAxes, before.nodeAxes);
    EXPECT_EQ(after.depthFog, before.depthFog);
    EXPECT_EQ(after.drawLights, before.drawLights);
    EXPECT_EQ(after.bothSides, before.bothSides);
}

}  // namespace
