// Keys for played motions (KeyPoses) and the check of keys a file already has (PosesFollow):
// turns that come round again within a span, straight motions over long spans, the cap, scales,
// and the frames beside keys that fall between frames.
#include "pose_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "ox_api.h"
#include "plugin_test_engine.h"
#include "scratch_dir.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kBound = 5e-5;

class PoseKeys : public ::testing::Test {
protected:
    void SetUp() override {
        api_ = plugintest::StartEngine(dir_, "Software\\Corvane Ltd\\PoseKeysTest");
        ASSERT_NE(api_, nullptr);
    }
    void TearDown() override { plugintest::StopEngine(); }

    PoseKeying Keying() const {
        PoseKeying how;
        how.api = api_;
        how.bound = kBound;
        return how;
    }
    // A motion that turns about z by angle(frame) radians and stands at (frame / 100, 0, 0) with a
    // scale of scale(frame) on every axis; counts the frames it is asked for.
    std::function<PoseSample(int)> Spin(std::function<double(int)> angle,
                                        std::function<double(int)> scale = [](int) { return 1.0; }) {
        return [this, angle, scale](int frame) {
            ++asked_;
            PoseSample pose;
            pose.valid = true;
            const float turn[3] = {0, 0, static_cast<float>(angle(frame))};
            EulerMatrixXYZ(api_, &pose.turn, turn);
            pose.at[0] = frame / 100.0;
            pose.scale[0] = pose.scale[1] = pose.scale[2] = scale(frame);
            return pose;
        };
    }
    // How many frames in [first, last] the straight lines between the keys place more than the
    // bound (and a little rounding) away from the motion.
    int FramesOff(const std::vector<PoseKey>& keys, const std::function<PoseSample(int)>& motion, int first,
                  int last) const {
        int off = 0;
        for (int frame = first; frame <= last; ++frame) {
            const auto after = std::lower_bound(keys.begin(), keys.end(), frame,
                                                [](const PoseKey& key, int f) { return key.frame < f; });
            if (after == keys.end() || (after == keys.begin() && after->frame != frame))
                return -1;
            const PoseKey& to = *after;
            const PoseKey& from = after->frame == frame ? to : *(after - 1);
            const double f = to.frame == from.frame ? 0 : double(frame - from.frame) / (to.frame - from.frame);
            float angles[3];
            for (int a = 0; a < 3; ++a)
                angles[a] = static_cast<float>(from.angles[a] + f * (to.angles[a] - from.angles[a]));
            ox_MATRIX played;
            EulerMatrixXYZ(api_, &played, angles);
            const PoseSample want = motion(frame);
            double worst = 0;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::fabs(played.m[r][c] - want.turn.m[r][c]));
            for (int a = 0; a < 3; ++a) {
                worst = std::max(worst, std::fabs(from.at[a] + f * (to.at[a] - from.at[a]) - want.at[a]));
                worst = std::max(worst, std::fabs(from.scale[a] + f * (to.scale[a] - from.scale[a]) - want.scale[a]));
            }
            off += worst > 2 * kBound;
        }
        return off;
    }

    ScratchDir dir_;
    OX_API* api_ = nullptr;
    int asked_ = 0;
};

// A spin of whole turns between the two frames given, steady or speeding up. Measured at a
// quarter, half and three quarters of the span, a steady spin of 4 or 8 turns looks still: keys at
// the span's ends alone would lose every turn. With the turn measured, the keys follow the spin at
// every frame, a few keys each quarter turn, and keys a file has that stand still are found out.
TEST_F(PoseKeys, WholeTurnsBetweenTwoKeysAreKeyedThrough) {
    const struct {
        const char* what;
        std::function<double(int)> angle;  // over frames 0 to 240
        double turns;
        bool steady;
    } kSpins[] = {
        {"4 turns", [](int f) { return 4 * 2 * kPi * f / 240; }, 4, true},
        {"8 turns", [](int f) { return 8 * 2 * kPi * f / 240; }, 8, true},
        {"speeding up to 8 turns", [](int f) { return 8 * 2 * kPi * (f / 240.0) * (f / 240.0); }, 8, false},
    };
    for (const auto& s : kSpins) {
        SCOPED_TRACE(s.what);
        const auto motion = Spin(s.angle);
        PoseKeying how = Keying();
        bool thinned = false;
        if (s.steady) {
            EXPECT_EQ(KeyPoses(how, {0, 240}, motion, &thinned).size(), 2u) << "the checks see the spin unmeasured";
        }
        how.turning = [&](int from, int to) { return std::fabs(s.angle(to) - s.angle(from)); };
        asked_ = 0;
        const std::vector<PoseKey> keys = KeyPoses(how, {0, 240}, motion, &thinned);
        EXPECT_FALSE(thinned);
        EXPECT_LE(asked_, 6 * static_cast<int>(keys.size()));
        EXPECT_LE(keys.size(), static_cast<size_t>(8 * 4 * s.turns));
        EXPECT_EQ(FramesOff(keys, motion, 0, 240), 0);
        // The file's keys of the spin as its own angles give them: a steady spin follows their
        // line, one that speeds up does not. Keys that stand still fail the measured checks.
        PoseKey first, last;
        last.frame = 240;
        last.angles[2] = static_cast<float>(s.angle(240));
        last.at[0] = 2.4;
        EXPECT_EQ(PosesFollow(how, {first, last}, motion), s.steady);
        PoseKey still = last;
        still.angles[2] = 0;
        EXPECT_FALSE(PosesFollow(how, {first, still}, motion));
    }
}

// A motion along a straight line over a million frames costs its two keys and a few checks, with
// its turn measured or not; checking keys that follow it costs as few.
TEST_F(PoseKeys, AStraightSpanOfAMillionFramesCostsAFewChecks) {
    constexpr int kLast = 1000000;
    const auto motion = Spin([](int f) { return 0.5 * f / kLast; });
    PoseKeying how = Keying();
    how.turning = [](int from, int to) { return 0.5 * std::fabs(to - from) / kLast; };
    bool thinned = false;
    const std::vector<PoseKey> keys = KeyPoses(how, {0, kLast}, motion, &thinned);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_LE(asked_, 8);
    asked_ = 0;
    EXPECT_TRUE(PosesFollow(how, keys, motion));
    EXPECT_LE(asked_, 8);
}

// Thousands of turns between two keys: the keys stop at the cap, which says so, and the check of
// keys a file has gives up past four caps of pieces rather than look at them all.
TEST_F(PoseKeys, ThousandsOfTurnsStopAtTheCap) {
    const auto angle = [](int f) { return 5000 * 2 * kPi * f / 1000000; };
    const auto motion = Spin(angle);
    PoseKeying how = Keying();
    how.cap = 1000;
    how.turning = [&](int from, int to) { return std::fabs(angle(to) - angle(from)); };
    bool thinned = false;
    const std::vector<PoseKey> keys = KeyPoses(how, {0, 1000000}, motion, &thinned);
    EXPECT_TRUE(thinned);
    EXPECT_LE(keys.size(), how.cap);
    asked_ = 0;
    PoseKey first, last;
    last.frame = 1000000;
    last.angles[2] = static_cast<float>(angle(1000000));
    last.at[0] = 10000;
    EXPECT_FALSE(PosesFollow(how, {first, last}, motion));
    EXPECT_LE(asked_, 5 * static_cast<int>(how.cap) + 8);
}

// Scales are held to the bound as places are: one that grows along a line keeps the ends' keys,
// one that grows along a curve is keyed between them.
TEST_F(PoseKeys, ScalesThatLeaveTheirLineAreKeyed) {
    const auto still = [](int) { return 0.0; };
    bool thinned = false;
    const auto line = Spin(still, [](int f) { return 1 + f / 100.0; });
    EXPECT_EQ(KeyPoses(Keying(), {0, 100}, line, &thinned).size(), 2u);
    const auto curve = Spin(still, [](int f) { return 1 + (f / 100.0) * (f / 100.0); });
    const std::vector<PoseKey> keys = KeyPoses(Keying(), {0, 100}, curve, &thinned);
    EXPECT_GT(keys.size(), 2u);
    EXPECT_EQ(FramesOff(keys, curve, 0, 100), 0);
    PoseKey first, last;
    last.frame = 100;
    last.at[0] = 1;
    last.scale[0] = last.scale[1] = last.scale[2] = 2;
    EXPECT_TRUE(PosesFollow(Keying(), {first, last}, line));
    EXPECT_FALSE(PosesFollow(Keying(), {first, last}, curve));
}

// A rig far out along one axis, a small coordinate swaying on another, a third keyed 2.5, 0.46,
// 1.28, turning: at every frame the straight lines between the keys hold each coordinate within two
// float steps of its own size and the bound (the small one compared as itself: far out its sway is
// within two float steps of the far one, which must not let it go). A coordinate that is only the
// rounding of the matrices about zero (1e-9 and less beside a place of 10 or 1e6) is still keyed
// 0, so that it cannot change from save to save.
TEST_F(PoseKeys, SmallCoordinatesOfRigsFarOutKeepTheirValues) {
    constexpr double kSmall = 0.047;
    const double kFar[] = {0, 1e4, 1e5, -1e5, 1e6, 1e7};
    const auto steps = [](double value, double count) {
        const float v = static_cast<float>(std::fabs(value));
        return count * (static_cast<double>(std::nextafter(v, HUGE_VALF)) - v);
    };
    for (const double far : kFar)
        for (int axis = 0; axis < 3; ++axis) {
            SCOPED_TRACE(testing::Message() << far << " along " << axis);
            const int small = (axis + 1) % 3, keyed = (axis + 2) % 3;
            const auto motion = [&](int frame) {
                PoseSample pose;
                pose.valid = true;
                const float turn[3] = {0.01f * static_cast<float>(frame), 0.3f, 0.02f * static_cast<float>(frame)};
                EulerMatrixXYZ(api_, &pose.turn, turn);
                pose.at[axis] = far;
                pose.at[small] = kSmall + 0.02 * std::sin(0.15 * frame);
                // 2.5 at frame 0, 0.46 at 20, 1.28 at 40, along straight lines.
                pose.at[keyed] = frame <= 20 ? 2.5 + (0.46 - 2.5) * frame / 20 : 0.46 + (1.28 - 0.46) * (frame - 20) / 20;
                return pose;
            };
            bool thinned = false;
            const std::vector<PoseKey> keys = KeyPoses(Keying(), {0, 20, 40}, motion, &thinned);
            ASSERT_GE(keys.size(), 3u);
            for (int frame = 0; frame <= 40; ++frame) {
                const PoseKey played = PoseKeyAt(keys, frame);
                const PoseSample want = motion(frame);
                // The places' extent is about 2: the bound counts that many times.
                for (int c = 0; c < 3; ++c)
                    EXPECT_LE(std::fabs(played.at[c] - want.at[c]), steps(want.at[c], 2) + 3 * kBound)
                        << "frame " << frame << ", coordinate " << c << ": " << played.at[c] << " for " << want.at[c];
            }
        }
    for (const double far : {10.0, 1e6}) {
        SCOPED_TRACE(far);
        const auto rounded = [far](int frame) {
            PoseSample pose;
            pose.valid = true;
            pose.turn.SetIdentity();
            pose.at[0] = far;
            pose.at[1] = frame % 2 ? 1e-9 : -3e-10;
            pose.at[2] = 5;
            return pose;
        };
        bool thinned = false;
        for (const PoseKey& key : KeyPoses(Keying(), {0, 1, 2, 3}, rounded, &thinned))
            EXPECT_EQ(key.at[1], 0.0) << "frame " << key.frame;
    }
}

// A key's time gives its own frame, or the frames on either side when it falls between two, at
// whole and at drop-frame rates; times past the frames an int counts are left out. Taken to the
// nearest frame, each gives that one.
TEST(PoseKeyFrames, AKeyBetweenFramesGivesTheFramesBesideIt) {
    const struct {
        double rate;
        std::vector<float> times;
        std::vector<int> frames;
        std::vector<int> nearest;
    } kCases[] = {
        {24, {0.0f, 0.5f, 1.0f}, {0, 12, 24}, {0, 12, 24}},
        {24, {0.51f}, {12, 13}, {12}},
        {29.97, {0.0f, 1.0f}, {0, 29, 30}, {0, 30}},
        {29.97, {10.01001f}, {300}, {300}},
        {30, {-0.05f, 1e12f}, {-2, -1}, {-2}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.rate << " fps");
        EXPECT_EQ(FramesBesideTimes(c.times, c.rate, 1e-3), c.frames);
        EXPECT_EQ(FramesOfTimes(c.times, c.rate), c.nearest);
    }
}

}  // namespace
