// Talon as LightWave loads it: the deliverable is loaded by the Modeler stand-in's module host,
// activated, and its panels read back.
#include "talon_fixture.h"

#include <dlfcn.h>

#include <set>

namespace {

TEST_F(TalonTest, DescriptorNamesOneCommandServer) {
    Load();
    // RTLD_NOLOAD succeeds only because Load() already has the library in the process; the dlclose
    // drops just this extra reference.
    void* handle = dlopen(kTalon.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, handle);
    const auto* d = static_cast<const LWModuleDescriptor*>(dlsym(handle, "_mod_descrip"));
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(0x04121994u, d->sysSync);
    EXPECT_EQ(3u, d->sysVersion);
    EXPECT_EQ(0x300u, d->sysMachine);
    ASSERT_NE(nullptr, d->serverDefs);
    EXPECT_STREQ("CommandSequence", d->serverDefs[0].className);
    EXPECT_STREQ("Tessara", d->serverDefs[0].name);
    // The server list ends with an entry whose class name and activate function are null, so
    // exactly one server is declared.
    EXPECT_EQ(nullptr, d->serverDefs[1].className);
    EXPECT_EQ(nullptr, d->serverDefs[1].activate);
    dlclose(handle);
}

TEST_F(TalonTest, ActivationAcquiresTheServicesInOrderAndOpensTheMainPanel) {
    Load();
    ASSERT_EQ(0, lwhost::Activate("CommandSequence", "Tessara"));
    // Compared as an ordered list, so a service requested earlier, later or twice fails the test.
    const std::vector<std::string> expected = {
        "Product Info",       "Surface Functions 2", "Scene Objects 4", "Channel Info 2",
        "Texture Functions 2", "LWM: State Query 3", "LW Image List 3", "LWPanelServices",
        "Info Messages 2",    "LWM: Dynamic Monitor", "SurfaceEditor Functions"};
    EXPECT_EQ(expected, lwhost::GlobalRequests());

    // The main panel's title starts with two spaces.
    const auto panels = PanelsTitled("  version 1.0");
    ASSERT_EQ(1u, panels.size());
    const lwhost::PanelState& main = panels[0];
    EXPECT_EQ(296, main.width);
    EXPECT_EQ(232, main.height);
    EXPECT_EQ(kLWPanOpenStay, main.openFlags);
    const char* labels[] = {"Paint in Tessara", "Retrieve UVs", "Retrieve textures", "Surface editor", "Help"};
    ASSERT_EQ(5u, main.controls.size());
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ("ButtonControl", main.controls[i].type);
        EXPECT_EQ(labels[i], main.controls[i].label) << "from the language file";
        EXPECT_EQ(150, main.controls[i].width);
        EXPECT_EQ(166, main.controls[i].x);
        // Buttons are stacked 35 apart from y = 20, so Help, the fifth, sits at y = 160.
        EXPECT_EQ(20 + 35 * static_cast<int>(i), main.controls[i].y);
    }
    // The picture's first stored row is at the bottom.
    const uint8_t* picture = CvLWPanelPicture();
    // Pixels are 3 bytes each, row-major with kCvLWPictureWidth per row, packed as 0xRRGGBB.
    // Stored row r appears at panel y = 199 - r: row 0 at y 199, row 199 at y 0, row 100 at y 99.
    auto pixel = [&](int row, int x) {
        const uint8_t* p = picture + (row * kCvLWPictureWidth + x) * 3;
        return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(pixel(0, 0), lwhost::PanelPixel(main.id, 0, 199));
    EXPECT_EQ(pixel(0, 155), lwhost::PanelPixel(main.id, 155, 199));
    EXPECT_EQ(pixel(199, 77), lwhost::PanelPixel(main.id, 77, 0));
    EXPECT_EQ(pixel(100, 30), lwhost::PanelPixel(main.id, 30, 99));
}

TEST_F(TalonTest, EachActivationOpensAPanelAndOtherVersionsNone) {
    Load();
    EXPECT_EQ(0, lwhost::Activate("CommandSequence", "Tessara"));
    EXPECT_EQ(0, lwhost::Activate("CommandSequence", "Tessara"));
    EXPECT_EQ(2u, PanelsTitled("  version 1.0").size());
    // Activation with version 2 returns 1 and opens nothing. After the product info change,
    // activation returns 0 but still adds no panel.
    EXPECT_EQ(1, lwhost::Activate("CommandSequence", "Tessara", 2));
    EXPECT_EQ(2u, PanelsTitled("  version 1.0").size());
    lwhost::SetProductInfo(0x00510042);  // major 5
    EXPECT_EQ(0, lwhost::Activate("CommandSequence", "Tessara"));
    EXPECT_EQ(2u, PanelsTitled("  version 1.0").size());
}

// The scripted step runs once while the help panel, opened with the wait flag, is up. A line that
// is empty or starts with '[' would be a missing string shown as its key.
TEST_F(TalonTest, HelpButtonWaitsOnEightLines) {
    Load();
    ASSERT_EQ(0, lwhost::Activate("CommandSequence", "Tessara"));
    int stepped = 0;
    lwhost::ScriptPanelSteps({[&](uintptr_t) { ++stepped; }});
    ASSERT_EQ(1, lwhost::PressButton("Help"));
    EXPECT_EQ(1, stepped) << "the panel waited";
    const auto help = PanelsTitled("Tessara Help");
    ASSERT_EQ(1u, help.size());
    EXPECT_EQ(kLWPanOpenWait, help[0].openFlags);
    ASSERT_EQ(1u, help[0].controls.size());
    EXPECT_EQ("TextControl", help[0].controls[0].type);
    ASSERT_EQ(8u, help[0].controls[0].items.size());
    for (const std::string& line : help[0].controls[0].items)
        EXPECT_FALSE(line.empty() || line[0] == '[') << line;

    ASSERT_EQ(1, lwhost::PressButton("Surface editor"));
    EXPECT_EQ(1, lwhost::SurfaceEditorOpens());
}

// ZZ_Old_Key is not a key Talon uses, yet it must survive the rewrite alongside the keys Talon
// adds.
TEST_F(TalonTest, UnloadRewritesTheKeyListWithEveryKeyOnce) {
    const std::string list = resources_ + "/Scripts/AuthoritativeStringList.txt";
    Write(list, "LW_TSRA_HelpLabel\r\nZZ_Old_Key\r\n");
    Load();
    ASSERT_EQ(0, lwhost::Activate("CommandSequence", "Tessara"));
    lwhost::UnloadModules();
    // Writing the list ran a save inside Talon; nothing of it may keep the library loaded.
    EXPECT_EQ(nullptr, dlopen(kTalon.c_str(), RTLD_LAZY | RTLD_NOLOAD)) << "Talon stays loaded after its unload";
    const std::string text = Read(list);
    std::vector<std::string> keys;
    // Splits on CR LF only, so text after the last CR LF is not taken as a key.
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        keys.push_back(text.substr(at, end - at));
    // The keys plus 2 bytes each must add up to the file size. A stray LF-only line or an
    // unterminated tail makes the sums differ.
    EXPECT_EQ(text.size(), [&] {
        size_t n = 0;
        for (const auto& k : keys)
            n += k.size() + 2;
        return n;
    }()) << "every line ends in CR LF";
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // Equal counts between the list and its set means no key appears twice.
    EXPECT_EQ(keys.size(), std::set<std::string>(keys.begin(), keys.end()).size());
    for (const char* key : {"LW_TSRA_HelpLabel", "LW_TSRA_PaintLabel", "LW_TSRA_SurfEditor", "ZZ_Old_Key"})
        EXPECT_NE(keys.end(), std::find(keys.begin(), keys.end(), key)) << key;
}

TEST_F(TalonTest, WithoutResourceDirectoryEveryLabelIsBracketed) {
    DeleteKey();
    SetValue("Temp Directory", temp_);
    // Without the registry key there is no resource directory, so each label falls back to its key
    // in brackets.
    LoadOwnCopy();  // no string table an earlier test gave Talon
    ASSERT_EQ(0, lwhost::Activate("CommandSequence", "Tessara"));
    const auto panels = PanelsTitled("  version 1.0");
    ASSERT_EQ(1u, panels.size());
    ASSERT_EQ(5u, panels[0].controls.size());
    EXPECT_EQ("[LW_TSRA_PaintLabel]", panels[0].controls[0].label);
    EXPECT_EQ("[LW_TSRA_HelpLabel]", panels[0].controls[4].label);
}

}  // namespace
