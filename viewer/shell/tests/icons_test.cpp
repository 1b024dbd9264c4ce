// File-type icons: the engine's image lists, icon groups registered by a real plug-in library from
// its own ICON resources, the image a type shows and where its icon lives.
#include "ox_icons.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ox_filetypes.h"
#include "ox_list.h"
#include "ox_message.h"
#include "ox_plugins.h"
#include "ox_text.h"
#include "shell_test_env.h"
#include "testfmt_types.h"

namespace {

class Icons : public shelltest::PluginFolderTest {
protected:
    // The answers testfmt logged for its "icon GROUP RESOURCE" lines, in order.
    std::vector<int> IconAnswers(const std::string& name) {
        std::vector<int> answers;
        std::ifstream in(plugins_ + "/" + name + ".calls");
        std::string word, group;
        int value;
        while (in >> word >> group >> value)
            if (word == "icon")
                answers.push_back(value);
        return answers;
    }
    static uint32_t FirstPixel(int size, int index) {
        OxIconImage image;
        if (!OxReadListImage(size, index, &image))
            return 0xFFFFFFFF;
        return image.colours[0] | image.colours[1] << 8 | image.colours[2] << 16;  // blue in the low byte
    }
};

TEST_F(Icons, EngineListsHoldTheEngineIconsInIdOrder) {
    OX_API* api = Start();
    ASSERT_NE(api, nullptr);
    for (int size : {16, 32}) {
        SCOPED_TRACE(size);
        auto* list = static_cast<HIMAGELIST>(api->GetImageList(size));
        ASSERT_EQ(list, OxImageList(size));
        EXPECT_EQ(ImageList_GetImageCount(list), kOxEngineIconLast - kOxEngineIconFirst + 1);
        int cx = 0, cy = 0;
        ImageList_GetIconSize(list, &cx, &cy);
        EXPECT_EQ(cx, size);
    }
    EXPECT_EQ(api->GetImageList(24), nullptr);
    // The icons differ by the colour of their band; image i is icon 100 + i.
    OxIconImage first, last;
    ASSERT_TRUE(OxReadListImage(16, 0, &first));
    ASSERT_TRUE(OxReadListImage(16, 10, &last));
    EXPECT_NE(first.colours, last.colours);
    EXPECT_EQ(OxFolderFileType()->imageIndex, kOxImageFolder);
    DoneVistara3D();
    EXPECT_EQ(OxImageList(16), nullptr);
}

TEST_F(Icons, RegisteringGroups) {
    AddPlugin(TESTFMT_PLUGIN, "t",
              "icon G1 ALPHA\n"  // red
              "icon G1 201\n"    // the same group again: blue replaces red
              "icon G2 beta\n"   // names in any case
              "icon null ALPHA\n"
              "icon GM 999\n");
    ASSERT_NE(Start(), nullptr);
    std::vector<int> answers = IconAnswers("t");
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0], kOxEngineIconLast - kOxEngineIconFirst + 1);
    EXPECT_EQ(answers[1], answers[0]);
    EXPECT_EQ(answers[2], answers[0] + 1);
    EXPECT_EQ(answers[3], -1);  // loaded, but no group to record it under
    EXPECT_EQ(answers[4], 0);
    EXPECT_EQ(FirstPixel(16, answers[0]), 0x0000FFu);
    EXPECT_EQ(FirstPixel(32, answers[0]), 0x0000FFu);
    EXPECT_EQ(FirstPixel(16, answers[2]), 0x00FF00u);
    EXPECT_EQ(OxFirstPluginImageIndex(), answers[0]);
    EXPECT_EQ(OxIconGroups().size(), 2u);

    std::vector<std::string> warnings;
    if (const ox_PTRLIST* log = OxMessageLog())
        for (int i = 0; i < log->Count(); ++i)
            if (auto* m = static_cast<const ox_MESSAGE*>(log->Get(i)); m->kind == kOxMessageWarning)
                warnings.push_back(OxToAnsi(m->text));
    EXPECT_EQ(warnings, (std::vector<std::string>{"RegisterICON: not found t.oxd [999 ]"}));
}

TEST_F(Icons, ImageOfATypeAndWhereItsIconLives) {
    AddPlugin(TESTFMT_PLUGIN, "t",
              "icon GB 201\n"
              "type SC 801 sc Scene format\n"
              "type PC 802 pc Picture format\n"
              "type OT 810 ot Other format\n"
              "type UG 801 ug Unknown group\ntypeicon UG ZZ\n"
              "type GB 801 gb Grouped format\ntypeicon GB GB\n");
    AddPlugin(TESTFMT_PLUGIN, "lazy", "start 5\nicon GL beta\ntype LZ 801 lz Lazy format\ntypeicon LZ GL\n");
    ASSERT_NE(Start(), nullptr);
    auto type = [](const char* tag) { return OxFindFileType(testfmt::IdOf(tag), 0); };
    EXPECT_EQ(type("SC")->imageIndex, kOxImageScene);
    EXPECT_EQ(type("PC")->imageIndex, kOxImagePicture);
    EXPECT_EQ(type("OT")->imageIndex, kOxImageGeneric);
    EXPECT_EQ(type("UG")->imageIndex, kOxImageScene);
    int grouped = type("GB")->imageIndex;
    EXPECT_GT(grouped, kOxImagePicture);

    // Resource order puts the named ALPHA and BETA before 201: the third icon group.
    std::u16string path;
    int position = -1;
    ASSERT_EQ(OxTypeIconLocation(*type("GB"), &path, &position), 1);
    EXPECT_EQ(position, 2);
    EXPECT_EQ(path, OxPluginOfFile(u"t.oxd")->path);
    // An engine icon lies in the engine's resources: image 7 is icon 107, after the engine's own
    // icons 1 and 7 and the file icons 100 to 106.
    ASSERT_EQ(OxTypeIconLocation(*type("SC"), &path, &position), 1);
    EXPECT_EQ(position, kOxImageScene + 2);

    // A group known only from the cache is found in its plug-in's library, opened as a data file.
    DoneVistara3D();
    ASSERT_NE(Start(), nullptr);
    ox_PLUGIN* lazy = OxPluginOfFile(u"lazy.oxd");
    ASSERT_EQ(lazy->module, nullptr);
    ASSERT_EQ(OxTypeIconLocation(*type("LZ"), &path, &position), 1);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(path, lazy->path);
    EXPECT_EQ(lazy->module, nullptr);
    EXPECT_EQ(FirstPixel(16, type("LZ")->imageIndex), 0x00FF00u);
}

}  // namespace
