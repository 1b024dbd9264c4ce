/*
 * Exercises the settings store, which keeps ints, floats, strings, wide strings and binary blobs
 * as named values in sections under a registry key. Numbers are stored as text, so the tests check
 * how reads parse hand-edited text, how floats format under a comma locale, and how reads behave
 * when the caller's buffer is too small. They also cover deleting values, deleting sections with
 * and without sub-keys, the default root key and path, and a worker thread reading while the main
 * thread writes.
 */
#include "ox_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <thread>

#include "test_env.h"

namespace {

// Fixture from the shared test environment; its folder_ gives the locale test a place to build a
// locale.
class Settings : public oxtest::EngineTest {};

// Reads a value as its raw stored text and fails the test if the read is refused; a value that
// exactly fills the buffer is refused (see the 2D test), so only up to 62 characters fit here.
std::string StoredText(const char* section, const char* name) {
    char buf[64] = {};
    EXPECT_EQ(SettingsReadString(section, name, buf, sizeof buf), 1);
    return buf;
}

TEST_F(Settings, NumbersAsText) {
    // A missing value yields the caller's default, and an int is stored as its decimal text, so
    // the string read sees "-17".
    EXPECT_EQ(SettingsReadInt("Render", "Missing", 42), 42);
    EXPECT_EQ(SettingsWriteInt("Render", "Depth", -17), 1);
    EXPECT_EQ(StoredText("Render", "Depth"), "-17");
    EXPECT_EQ(SettingsReadInt("Render", "Depth", 0), -17);

    // Hand-stored texts with the int and float each read should give, using 7 as the default.
    // "12abc" reads its leading 12, "  +5" skips blanks and takes the sign, and "abc" and "" fall
    // back to 7. "2.75" gives int 2 because the int read stops at the point, and "-0.5e1x" gives
    // int 0 (from "-0") but float -5.
    const struct {
        const char* text;
        int asInt;
        float asFloat;
    } kTexts[] = {
        {"12abc", 12, 12.0f}, {"abc", 7, 7.0f}, {"  +5", 5, 5.0f}, {"", 7, 7.0f}, {"2.75", 2, 2.75f}, {"-0.5e1x", 0, -5.0f},
    };
    for (const auto& c : kTexts) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(SettingsWriteString("Animate", "Value", c.text), 1);
        EXPECT_EQ(SettingsReadInt("Animate", "Value", 7), c.asInt);
        EXPECT_EQ(SettingsReadFloat("Animate", "Value", 7.0f), c.asFloat);
    }
}

TEST_F(Settings, FloatTextIgnoresTheLocale) {
    // Under a locale whose decimal mark is a comma, a written float must still use a point with
    // six decimals and read back unchanged; the test is skipped when no such locale can be made.
    if (!oxtest::UseCommaLocale(folder_.path()))
        GTEST_SKIP() << "localedef could not make a test locale";
    char check[16];
    std::snprintf(check, sizeof check, "%f", 0.5);
    ASSERT_STREQ(check, "0,500000");  // the locale is really in force

    EXPECT_EQ(SettingsWriteFloat("Render", "Gamma", 0.5), 1);
    EXPECT_EQ(StoredText("Render", "Gamma"), "0.500000");
    EXPECT_EQ(SettingsReadFloat("Render", "Gamma", 9.0f), 0.5f);
    SettingsWriteFloat("Render", "Big", -1234567.25);
    EXPECT_EQ(StoredText("Render", "Big"), "-1234567.250000");
    // Restores the C numeric locale so later tests format numbers as usual.
    std::setlocale(LC_NUMERIC, "C");
}

TEST_F(Settings, StringsMustFitTheirBufferAndAlwaysEnd) {
    SettingsWriteString("2D", "Seven", "1234567");  // 8 bytes with the terminator
    SettingsWriteString("2D", "Six", "123456");
    char buf[8];
    // Filling with 'x' shows that the read writes its own terminator rather than relying on zeroed
    // memory.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(SettingsReadString("2D", "Seven", buf, sizeof buf), 0);  // exactly fills: not read
    EXPECT_EQ(SettingsReadString("2d", "Six", buf, sizeof buf), 1);   // sections compare without case
    EXPECT_STREQ(buf, "123456");

    // A value stored without its terminator (the store can be edited by hand).
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, OxSettingsSectionKey("2D").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The length 4 leaves out the terminator, so the stored bytes end at 'd' and the read has to
    // end the string itself.
    ASSERT_EQ(RegSetValueExA(key, "Raw", 0, REG_SZ, reinterpret_cast<const BYTE*>("abcd"), 4), ERROR_SUCCESS);
    RegCloseKey(key);
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(SettingsReadString("2D", "Raw", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "abcd");

    EXPECT_EQ(SettingsWriteStringW("Textures", "Folder", u"/data/模型"), 1);
    char16_t wide[16];
    // The size argument counts bytes: sizeof wide is 32, room for 15 characters plus the
    // terminator.
    EXPECT_EQ(SettingsReadStringW("Textures", "Folder", wide, sizeof wide), 1);
    EXPECT_EQ(std::u16string(wide), u"/data/模型");
    char16_t small[4];
    // small holds 8 bytes, but the 8-character path needs 18 with its terminator, so the read
    // fails and leaves an empty string.
    EXPECT_EQ(SettingsReadStringW("Textures", "Folder", small, sizeof small), 0);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(SettingsReadStringW("Textures", "None", wide, sizeof wide), 0);
}

TEST_F(Settings, BinaryValuesAndDeletion) {
    const unsigned char blob[5] = {1, 0, 2, 0, 3};
    EXPECT_EQ(SettingsWriteBinary("Layout", "Panes", blob, sizeof blob), 1);
    // A null buffer of size 0 asks only for the stored length.
    EXPECT_EQ(SettingsReadBinary("Layout", "Panes", nullptr, 0), 5u);
    EXPECT_EQ(SettingsValueSize("Layout", "Panes"), 5u);
    unsigned char out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(SettingsReadBinary("Layout", "Panes", out, sizeof out), 5u);
    EXPECT_EQ(std::memcmp(out, blob, 5), 0);
    unsigned char tiny[2] = {9, 9};
    // Two bytes cannot hold five, so nothing is copied and 0 is returned.
    EXPECT_EQ(SettingsReadBinary("Layout", "Panes", tiny, sizeof tiny), 0u);
    EXPECT_EQ(tiny[0], 0);  // the first byte is cleared whatever happens
    EXPECT_EQ(SettingsReadBinary("Layout", "Missing", out, sizeof out), 0u);

    EXPECT_EQ(SettingsDeleteValue("Layout", "Panes"), 1);
    EXPECT_EQ(SettingsValueSize("Layout", "Panes"), 0u);
    EXPECT_EQ(SettingsDeleteValue("Layout", "Panes"), 0);
    // A null first argument makes the lower-level delete report failure.
    EXPECT_EQ(RegDeleteValueIn(nullptr, "x", "y"), 0);

    // A section with sub-keys is not removed by a plain delete, only by the tree delete.
    SettingsWriteInt("Render\\OpenGL\\Deep", "A", 1);
    SettingsWriteInt("Render\\VistaraRay", "B", 2);
    SettingsWriteInt("Render", "C", 3);
    // Render still has sub-keys, so the plain section delete refuses with 0 and every level stays
    // readable.
    EXPECT_EQ(SettingsDeleteSection("Render"), 0);
    EXPECT_EQ(SettingsReadInt("Render\\OpenGL\\Deep", "A", 0), 1);
    EXPECT_EQ(RegDeleteKeyTree(OxSettingsRoot(), OxSettingsSectionKey("Render").c_str()), 1);
    EXPECT_EQ(SettingsReadInt("Render\\OpenGL\\Deep", "A", 0), 0);
    EXPECT_EQ(SettingsReadInt("Render", "C", 0), 0);
    // Once the tree is gone, deleting the section again reports 0.
    EXPECT_EQ(SettingsDeleteSection("Render"), 0);
    SettingsWriteInt("Empty", "X", 1);
    // A section holding only values and no sub-keys is removed by the plain delete.
    EXPECT_EQ(SettingsDeleteSection("Empty"), 1);
}

TEST_F(Settings, DefaultKeyAndReadsDuringWrites) {
    // Null root and path restore the default; a section key is the path joined with a backslash,
    // and an empty section names the path itself.
    OxSetSettingsKey(nullptr, nullptr);
    EXPECT_EQ(OxSettingsRoot(), HKEY_CURRENT_USER);
    EXPECT_EQ(OxSettingsPath(), "Software\\Corvane Ltd\\Folioset");
    EXPECT_EQ(OxSettingsSectionKey(""), "Software\\Corvane Ltd\\Folioset");
    EXPECT_EQ(OxSettingsSectionKey("edit3d"), "Software\\Corvane Ltd\\Folioset\\edit3d");

    // A render worker reads while the main thread writes (run under ThreadSanitizer by hand).
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    // Counts any value that was never stored: Counter is either its default 0 or one of 1..60, and
    // Scale is its default 1 or one of 2..61, so a torn or half-written read shows up as bad.
    std::thread reader([&] {
        while (!done.load()) {
            int v = SettingsReadInt("Render", "Counter", 0);
            if (v < 0 || v > 60)
                ++bad;
            float f = SettingsReadFloat("Render", "Scale", 1.0f);
            if (f < 1.0f)
                ++bad;
        }
    });
    for (int i = 1; i <= 60; ++i) {
        SettingsWriteInt("Render", "Counter", i);
        SettingsWriteFloat("Render", "Scale", 1.0 + i);
    }
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    // After the loop the last write, 60, is what remains.
    EXPECT_EQ(SettingsReadInt("Render", "Counter", 0), 60);
}

}  // namespace
