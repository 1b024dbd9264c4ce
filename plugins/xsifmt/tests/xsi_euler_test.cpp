// The angle helpers on the engine's own matrix operations, as the plug-in uses them.
#include "euler_continuity.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ox_api.h"
#include "ox_math.h"
#include "xsi_module.h"
#include "xsi_test_engine.h"

namespace {

class EulerContinuity : public ::testing::Test {
protected:
    void SetUp() override {
        api_ = xsitest::StartEngine(dir_);
        ASSERT_NE(api_, nullptr);
        XsiSetApi(api_, nullptr);
    }
    void TearDown() override {
        XsiSetApi(nullptr, nullptr);
        xsitest::StopEngine();
    }
    ox_MATRIX Rotation(float x, float y, float z) {
        ox_MATRIX m;
        api_->MatrixIdentity(&m);
        const float angles[3] = {x, y, z};
        api_->MatrixRotateXYZ(&m, angles);
        return m;
    }
    ScratchDir dir_;
    OX_API* api_ = nullptr;
};

}  // namespace

TEST(EulerHelpers, RoundAndNearestAngle) {
    // The nearest multiple on both sides of zero.
    const struct {
        double a, multiple;
    } kRounds[] = {
        {-5.0, -6.2831854820251465}, {5.0, 6.2831854820251465}, {-4.0, -3.1415927410125732},
        {4.0, 3.1415927410125732},   {-1.0, 0.0},              {1.0, 0.0},
    };
    for (const auto& c : kRounds)
        EXPECT_DOUBLE_EQ(RoundToMultiple(c.a, 3.1415927410125732), c.multiple) << c.a;
    EXPECT_FLOAT_EQ(NearestEquivalentAngle(0.1f, 6.2f), 0.1f + 6.2831855f);
    EXPECT_FLOAT_EQ(NearestEquivalentAngle(0.1f, -6.2f), 0.1f - 6.2831855f);
    EXPECT_FLOAT_EQ(NearestEquivalentAngle(1.0f, 1.2f), 1.0f);
    float out[8];
    int count = 0;
    EulerAxisCandidates(0.0f, 0.0f, out, &count);
    EXPECT_EQ(count, 1);  // 0 once: the duplicates and the far values are left out
    EXPECT_FLOAT_EQ(out[0], 0.0f);
}

TEST_F(EulerContinuity, FollowsThePreviousKeyAcrossTheWrap) {
    // Upward past a half turn and downward past minus a half turn: the short way both times.
    const struct {
        float previous, current, continued;
    } kWraps[] = {
        {3.1f, -3.1f, 3.1831853f},
        {-3.1f, 3.1f, -3.1831853f},
        {-2.9670597f, 2.9670597f, -3.3161256f},  // -170 degrees, then 170
    };
    float out[3];
    for (const auto& c : kWraps) {
        SCOPED_TRACE(c.previous);
        const float previous[3] = {0, 0, c.previous};
        const ox_MATRIX m = Rotation(0, 0, c.current);
        MakeEulerContinuous(api_, out, &m, previous);
        EXPECT_NEAR(out[0], 0.0f, 1e-6);
        EXPECT_NEAR(out[1], 0.0f, 1e-6);
        EXPECT_NEAR(out[2], c.continued, 1e-5);
    }

    // The previous key's own rotation comes back as it stands.
    const float same[3] = {0.5f, 0.25f, -0.75f};
    const ox_MATRIX again = Rotation(same[0], same[1], same[2]);
    MakeEulerContinuous(api_, out, &again, same);
    EXPECT_NEAR(out[0], same[0], 1e-5);
    EXPECT_NEAR(out[1], same[1], 1e-5);
    EXPECT_NEAR(out[2], same[2], 1e-5);
}
