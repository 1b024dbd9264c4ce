// The angle helpers on the engine's own matrix operations, as the plug-in uses them.
#include "euler_continuity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "optimised_bound.h"
#include "ox_api.h"
#include "ox_math.h"
#include "xsi_module.h"
#include "xsi_test_engine.h"
#include "xsi_writer.h"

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

namespace {

// The search the writer made before it was made quick: of the angles and the kSettleSteps float
// steps either side of each, every combination's matrix read back and the nearest taken, the first
// of equals.
void SettleByEveryCombination(const ox_MATRIX& matrix, const float scale[3], float degrees[3],
                              const float translation[3]) {
    const auto miss = [&](const float angles[3]) {
        const ox_MATRIX m = TXSIWriter::ReadBackMatrix(scale, angles, translation);
        double worst = 0;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::fabs(m.m[r][c] - matrix.m[r][c]));
        return std::isnan(worst) ? HUGE_VAL : worst;
    };
    double nearest = miss(degrees);
    if (nearest == 0 || !std::isfinite(nearest))
        return;
    constexpr int kSteps = TXSIWriter::kSettleSteps;
    float candidates[3][2 * kSteps + 1];
    for (int a = 0; a < 3; ++a) {
        float below = degrees[a], above = degrees[a];
        candidates[a][0] = degrees[a];
        for (int step = 1; step <= kSteps; ++step) {
            below = std::nextafter(below, -HUGE_VALF);
            above = std::nextafter(above, HUGE_VALF);
            candidates[a][2 * step - 1] = below;
            candidates[a][2 * step] = above;
        }
    }
    float best[3] = {degrees[0], degrees[1], degrees[2]};
    for (const float x : candidates[0])
        for (const float y : candidates[1])
            for (const float z : candidates[2]) {
                const float angles[3] = {x, y, z};
                if (const double m = miss(angles); m < nearest) {
                    nearest = m;
                    std::copy_n(angles, 3, best);
                }
            }
    std::copy_n(best, 3, degrees);
}

class SettledDegrees : public EulerContinuity {};

}  // namespace

TEST_F(SettledDegrees, PicksWhatEveryCombinationTriedPicks) {
    // Seeded angles anywhere, near a quarter turn about y (where x and z trade off), on and a step
    // or so off the axes, and of no number; scales whole, uneven and mirrored; matrices a reader
    // made of float angles (what settling is for) and turns worked out in doubles, the angles as the
    // writer takes them apart or a few float steps off. The quick search must land on the same
    // three floats, bit for bit, as the one that read back every combination.
    uint64_t state = 192;
    const auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) * 0x1p-53;
    };
    const auto steps = [](float value, int count) {
        for (; count > 0; --count)
            value = std::nextafter(value, HUGE_VALF);
        for (; count < 0; ++count)
            value = std::nextafter(value, -HUGE_VALF);
        return value;
    };
    const auto randomSteps = [&] { return static_cast<int>(next() * 7) - 3; };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float kFixedScales[][3] = {{1, 1, 1}, {2, 0.5f, 1.25f}, {-1, 1, 1}, {1, -3, 0.001f}, {1e5f, 1, 1e-5f}};
    // A hundred thousand where the build is optimised, a fifth of them under the sanitizers.
    constexpr int kTriples = kOptimisedBuild ? 100000 : 20000;
    int settled = 0;
    for (int i = 0; i < kTriples; ++i) {
        float degrees[3];
        switch (i % 4) {
        case 0:  // anywhere
            for (float& d : degrees)
                d = static_cast<float>(next() * 360 - 180);
            break;
        case 1:  // near gimbal: y a quarter turn either way, or a float step or so off it
            for (float& d : degrees)
                d = static_cast<float>(next() * 360 - 180);
            degrees[1] = steps(next() < 0.5 ? 90.0f : -90.0f, randomSteps());
            break;
        case 2:  // on and beside the axes: whole quarter turns a few steps off, and 0 exactly
            for (float& d : degrees)
                d = steps(static_cast<float>(90 * (static_cast<int>(next() * 9) - 4)), randomSteps());
            break;
        default:  // small turns, some of them rounding-sized
            for (float& d : degrees)
                d = static_cast<float>((next() - 0.5) * std::pow(10.0, -8 + 10 * next()));
            break;
        }
        float scale[3];
        if (next() < 0.5)
            std::copy_n(kFixedScales[static_cast<size_t>(next() * 5)], 3, scale);
        else
            for (float& s : scale)
                s = static_cast<float>((next() < 0.2 ? -1 : 1) * (0.01 + next() * 10));
        const float translation[3] = {static_cast<float>(next() * 100), 0, -5};
        ox_MATRIX matrix;
        if (next() < 0.5) {
            matrix = TXSIWriter::ReadBackMatrix(scale, degrees, translation);
        } else {
            // The turn in doubles, of angles no float holds.
            double radians[3];
            for (int a = 0; a < 3; ++a)
                radians[a] = (degrees[a] + (next() - 0.5) * 1e-4) / kXsiDegreesPerRadian;
            api_->MatrixIdentity(&matrix);
            ox_MATRIX turn;
            const ox_MATRIX axes[3] = {turn.SetRotationX(radians[0]), turn.SetRotationY(radians[1]),
                                       turn.SetRotationZ(radians[2])};
            for (int a = 0; a < 3; ++a)
                matrix.m[a][a] = scale[a];
            for (const ox_MATRIX& axis : axes)
                matrix.PostMultiply(axis);
        }
        float given[3];
        if (next() < 0.5) {
            float placed[3], angles[3], scaled[3];
            if (api_->MatrixDecompose(&matrix, placed, angles, scaled, nullptr, nullptr))
                for (int a = 0; a < 3; ++a)
                    given[a] = static_cast<float>(angles[a] * kXsiDegreesPerRadian);
            else
                std::copy_n(degrees, 3, given);
        } else {
            for (int a = 0; a < 3; ++a)
                given[a] = steps(degrees[a], randomSteps());
        }
        // A few with an angle or a scale of no number, or at the end of the floats.
        if (i % 997 == 0)
            given[i % 3] = (i / 997) % 3 == 0 ? nan : (i / 997) % 3 == 1 ? inf : std::numeric_limits<float>::max();
        if (i % 1999 == 0)
            scale[i % 3] = i % 2 ? nan : -inf;
        float quick[3], every[3];
        std::copy_n(given, 3, quick);
        std::copy_n(given, 3, every);
        TXSIWriter::SettleDegrees(matrix, scale, quick, translation);
        SettleByEveryCombination(matrix, scale, every, translation);
        for (int a = 0; a < 3; ++a)
            ASSERT_EQ(std::bit_cast<uint32_t>(quick[a]), std::bit_cast<uint32_t>(every[a]))
                << "triple " << i << ", axis " << a << ": " << quick[a] << " for " << every[a] << " (given "
                << given[0] << ", " << given[1] << ", " << given[2] << ")";
        settled += !std::equal(given, given + 3, every);
    }
    // Most of them moved: the search is looked at, not passed by.
    EXPECT_GT(settled, kTriples / 10);
}
