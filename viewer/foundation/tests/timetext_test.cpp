/*
 * Checks conversion between seconds and display text both ways, in the modes 0 (frame number), 1
 * (seconds), 2 (minutes:seconds,hundredths) and 3 (minutes:seconds:frame). It also checks the
 * UTF-16 formatter, and how a scene takes its mode from the Animate/DisplayTime setting and its
 * frame rate from its animation. The last test shows that the decimal marks do not follow
 * LC_NUMERIC.
 */
#include "ox_timetext.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "ox_animation.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "scene_doubles.h"
#include "test_env.h"

namespace {

std::string Format(float seconds, int mode, float fps) {
    char buffer[64];
    FormatTimeText(seconds, buffer, sizeof buffer, mode, fps);
    return buffer;
}

// Traced: 75.5 s in mode 2 is 1 minute, 15 s and 50 hundredths. 59.996 s rounds to 100 hundredths
// without carrying into the seconds. Mode 3 gives 61.2 s as 1:1 and 0.2 × 25 = 5 frames. Modes
// outside 0 to 3 show frames, and a frame number past int's range is clamped to its largest value.
const struct FormatCase {
    const char* what;
    float seconds;
    int mode;
    float fps;
    const char* text;
} kFormats[] = {
    {"minutes, seconds and hundredths", 75.5f, 2, 25, "1:15,50"},
    {"whole minute: no hundredths", 60.0f, 2, 25, "1:0"},
    {"seconds are not padded", 59.99f, 2, 25, "0:59,99"},
    {"hundredths of 100 are not carried", 119.996f, 2, 25, "1:59,100"},
    {"seconds rounded to hundredths", 0.304f, 1, 25, "0.3"},
    {"whole seconds", 2.0f, 1, 25, "2"},
    {"frame number", 0.1f, 0, 30, "3"},
    {"frame number rounds up 2.996", 2.996f / 30.0f, 0, 30, "3"},
    {"frame number keeps 2.994", 2.994f / 30.0f, 0, 30, "2"},
    {"frame within the second", 61.2f, 3, 25, "1:1:5"},
    {"frame rate below one: frame part 0", 61.2f, 3, 0.5f, "1:1:0"},
    {"no frame rate: frame part 0", 61.2f, 3, -1, "1:1:0"},
    {"unknown mode shows frames", 0.1f, 7, 30, "3"},
    {"negative mode shows frames", 0.1f, -1, 30, "3"},
    {"a huge frame number is clamped", 1e30f, 0, 1e10f, "2147483647"},
};

TEST(TimeText, FormatsEveryMode) {
    for (const auto& c : kFormats) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Format(c.seconds, c.mode, c.fps), c.text);
    }
}

TEST(TimeText, ParsesWhatItFormatsAndRefusesTheRest) {
    const struct {
        const char* what;
        const char* text;
        int mode;
        float fps;
        int ok;
        double seconds;
    } kParses[] = {
        {"frames", "3", 0, 30, 1, 0.1},
        {"frames need a rate", "3", 0, -1, 0, 0},
        {"seconds", "2.5", 1, -1, 1, 2.5},
        {"seconds with a sign and blanks", "  +2.5x", 1, -1, 1, 2.5},
        {"minutes and seconds", "1:15", 2, 25, 1, 75},
        {"digits after the comma are hundredths", "1:15,5", 2, 25, 1, 75.05},
        {"mode 2 needs both values", "15", 2, 25, 0, 0},
        {"minutes, seconds and frame", "1:1:5", 3, 25, 1, 61.2},
        {"a rate below one still parses", "1:1:5", 3, 0.5f, 1, 71},
        {"mode 3 without a rate", "1:1:5", 3, -1, 0, 0},
        {"mode 3 needs a whole frame", "1:1:x", 3, 25, 0, 0},
        {"not a number", "abc", 1, 25, 0, 0},
        {"unknown mode", "3", 4, 30, 0, 0},
        {"negative mode", "3", -1, 30, 0, 0},
    };
    for (const auto& c : kParses) {
        SCOPED_TRACE(c.what);
        // The -99 sentinel shows that a refused parse leaves the output untouched.
        double seconds = -99;
        ASSERT_EQ(ParseTimeText(c.text, c.mode, c.fps, &seconds), c.ok);
        if (c.ok)
            EXPECT_NEAR(seconds, c.seconds, 1e-5);
        else
            EXPECT_EQ(seconds, -99);
    }
}

TEST(TimeText, WideTextMatchesNarrow) {
    char16_t wide[8];
    // The count excludes the terminator; with capacity 4 only 3 units fit.
    EXPECT_EQ(FormatTimeTextW(75.5f, wide, 8, 2, 25), 7);
    EXPECT_EQ(std::u16string(wide), u"1:15,50");
    EXPECT_EQ(FormatTimeTextW(75.5f, wide, 4, 2, 25), 3);  // cut to the buffer, terminated
    EXPECT_EQ(std::u16string(wide), u"1:1");
}

class SceneTimeText : public oxtest::SceneTest {};

TEST_F(SceneTimeText, FollowsTheDisplaySettingAndTheAnimationRate) {
    ox_SCENE* scene = ox_SCENE::Create();
    ASSERT_NE(scene, nullptr);
    char text[32];
    double seconds = 0;
    // Without a host callback there is no rate: frames show 0 or below and do not parse.
    scene->FormatTime(1.0, text, sizeof text);
    EXPECT_STREQ(text, "0");
    EXPECT_EQ(scene->ParseTime("3", &seconds), 0);

    auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
    ASSERT_NE(animation, nullptr);
    animation->SetRate(25);
    animation->Prepare(0);  // answers the rate queries from now on
    // DisplayTime 3 selects minutes:seconds:frame at the animation's rate of 25, so 61.2 s
    // round-trips.
    SettingsWriteInt("Animate", "DisplayTime", 3);
    scene->FormatTime(61.2, text, sizeof text);
    EXPECT_STREQ(text, "1:1:5");
    ASSERT_EQ(scene->ParseTimeW(u"1:1:5", &seconds), 1);
    EXPECT_NEAR(seconds, 61.2, 1e-5);

    // Mode 9 formats as frames, 2.0 × 25 = 50, but the parser refuses any mode outside 0 to 3, so
    // that text does not read back.
    SettingsWriteInt("Animate", "DisplayTime", 9);
    char16_t wide[32];
    scene->FormatTimeW(2.0, wide, 32);
    EXPECT_EQ(std::u16string(wide), u"50");
    EXPECT_EQ(scene->ParseTimeW(u"50", &seconds), 0);
    scene->Release();
}

TEST_F(SceneTimeText, TextsIgnoreTheLocale) {
    // The test locale needs localedef at run time; without it the test is skipped, not failed.
    if (!oxtest::UseCommaLocale(folder_.path()))
        GTEST_SKIP() << "localedef could not make a test locale";
    char check[16];
    std::snprintf(check, sizeof check, "%g", 0.5);
    // Confirms the comma locale took effect, so the checks below prove that formatting and parsing
    // ignore it.
    ASSERT_STREQ(check, "0,5");
    EXPECT_EQ(Format(0.304f, 1, 25), "0.3");
    EXPECT_EQ(Format(75.5f, 2, 25), "1:15,50");
    double seconds = 0;
    EXPECT_EQ(ParseTimeText("2.5", 1, 25, &seconds), 1);
    EXPECT_DOUBLE_EQ(seconds, 2.5);
    // Restores the C numeric locale so later tests in the process format as usual.
    std::setlocale(LC_NUMERIC, "C");
}

}  // namespace
