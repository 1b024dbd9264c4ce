// The angle helpers on the engine's own matrix operations, as the plug-in uses them.
#include "euler_continuity.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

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

TEST_F(EulerContinuity, TurnsOnFromTheTwinOfTheKeyBeforeTheWayItsAnglesTurn) {
    // The key before was written as its own angles or as their twin (a0 + pi, pi - a1, a2 + pi):
    // the middle angle turning 2.5 on from it turns the twin's middle angle 2.5 the other way, not
    // a whole turn round, in both conventions.
    constexpr float kPi = 3.14159265f;
    const float before[3] = {0.3f, 0.4f, -0.2f}, now[3] = {0.3f, 2.9f, -0.2f};
    const float twin[3] = {before[0] + kPi, kPi - before[1], before[2] + kPi};
    const struct {
        const char* what;
        const float* written;
        int order;
        EulerTripleMatrix convention;
        float want[3];
    } kCases[] = {
        {"own angles, XYZ", before, 0, EulerMatrixXYZ, {now[0], now[1], now[2]}},
        {"twin, XYZ", twin, 0, EulerMatrixXYZ, {twin[0], twin[1] - 2.5f, twin[2]}},
        {"own angles, ZXY", before, 8, EulerMatrixZXY, {now[0], now[1], now[2]}},
        {"twin, ZXY", twin, 8, EulerMatrixZXY, {twin[0], twin[1] - 2.5f, twin[2]}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ox_MATRIX m;
        c.convention(api_, &m, now);
        float previous[3] = {c.written[0], c.written[1], c.written[2]};
        NextEulerTripleTurning(api_, &m, /*first=*/false, previous, now, before, c.order, c.convention);
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(previous[a], c.want[a], 1e-5) << a;
    }
}

// The turn matrix of a triple made at once and made as the engine's three turns make it (one about
// each axis, multiplied onto the identity) hold the same numbers, to the bit, for angles of every
// size and sign: zero, a float step off zero, quarter and half turns, angles past many turns and
// random ones. A triple holding a value that is no number gives no number where the engine's does.
TEST_F(EulerContinuity, ATurnMatrixMadeAtOnceIsTheEnginesToTheBit) {
    const float kAngles[] = {0.0f, -0.0f, 1e-30f, -1e-7f, 0.5f, -1.5707964f, 1.5707964f, 3.1415927f,
                             -3.1415927f, 6.2831855f, 100.25f, -7000.5f, 2.5e6f};
    std::vector<std::array<float, 3>> triples;
    for (const float x : kAngles)
        for (const float y : kAngles)
            for (const float z : {kAngles[0], kAngles[2], kAngles[4], kAngles[7], kAngles[11]})
                triples.push_back({x, y, z});
    uint64_t state = 12345;
    const auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>(static_cast<double>(state >> 11) * 0x1p-53 * 20.0 - 10.0);
    };
    for (int i = 0; i < 2000; ++i)
        triples.push_back({next(), next(), next()});
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    triples.push_back({nan, 0.5f, 0.25f});
    triples.push_back({0.5f, -inf, 0.25f});
    for (const auto& t : triples) {
        SCOPED_TRACE(testing::Message() << t[0] << ", " << t[1] << ", " << t[2]);
        ox_MATRIX engine;
        api_->MatrixIdentity(&engine);
        for (int axis = 0; axis < 3; ++axis) {
            float one[3] = {0, 0, 0};
            one[axis] = t[static_cast<size_t>(axis)];
            api_->MatrixRotateXYZ(&engine, one);
        }
        ox_MATRIX made;
        EulerMatrixXYZ(api_, &made, t.data());
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                const double a = made.m[r][c], b = engine.m[r][c];
                ASSERT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << r << ", " << c << ": " << a << " for " << b;
            }
    }
}
