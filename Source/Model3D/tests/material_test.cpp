/*
 * Tests CvMaterial's default colours and values and its channel names. Each settable name has its
 * own file slot, but only "Ambient" sets the ambient file, while reads accept both "Ambient" and
 * "AmbientColor". Image loading goes through a replaceable global loader and the material's base
 * folder, and only indexed channels load. The loader test installs a fake loader and removes it at
 * the end.
 */
#include "CvMaterial.h"

#include <string>

#include <gtest/gtest.h>

// GetChannelFile is expected to succeed even for unset, unknown or null names. A null Text()
// becomes "", so an empty slot compares equal to "".
static std::string File(const CvMaterial& m, const char* channel) {
    UIString out;
    EXPECT_EQ(1, m.GetChannelFile(out, channel));
    return out.Text() ? out.Text() : "";
}

TEST(CvMaterial, NewMaterial) {
    CvMaterial m(5);
    EXPECT_EQ(5, m.GetIndex());
    EXPECT_STREQ("Unknown", m.GetName());
    EXPECT_EQ(0x404040, m.GetAmbientColour());
    EXPECT_EQ(0x404040, m.GetDiffuseColour());
    EXPECT_EQ(0x4040C0, m.GetSpecularColour());
    EXPECT_EQ(0xFFFFFF, m.GetOpacityColour());
    EXPECT_EQ(64.0, m.GetValue0());
    EXPECT_EQ(0, m.GetFlags());
    ASSERT_NE(nullptr, m.GetOracle());
    EXPECT_EQ(5461, m.GetOracle()->GetNodeCapacity());
    EXPECT_EQ(20, CvMaterial::GetIndexedChannelCount());
}

TEST(CvMaterial, ChannelNames) {
    CvMaterial m;
    // Writes accept only the short name "Ambient", while reads answer to both "Ambient" and
    // "AmbientColor".
    EXPECT_EQ(0, m.SetChannelFile("AmbientColor", UIString("x.tga"))) << "the indexed name does not set";
    EXPECT_EQ("", File(m, "Ambient"));
    EXPECT_EQ(1, m.SetChannelFile("Ambient", UIString("amb.tga")));
    EXPECT_EQ("amb.tga", File(m, "Ambient"));
    EXPECT_EQ("amb.tga", File(m, "AmbientColor"));
    EXPECT_EQ(0, m.SetChannelFile("Colour", UIString("x.tga")));
    EXPECT_EQ("", File(m, "Colour"));
    EXPECT_EQ("", File(m, nullptr));

    const char* kNames[] = {"DiffuseColor", "Bump", "Opacity", "SpecularColor", "Ambient",
                            "Reflect", "Selection", "SpecularExponent", "Displacement"};
    for (const char* name : kNames)
        EXPECT_EQ(1, m.SetChannelFile(name, UIString((std::string(name) + ".tga").c_str()))) << name;
    for (const char* name : kNames)
        EXPECT_EQ(std::string(name) + ".tga", File(m, name)) << "each name has a slot of its own";

    // Only the four colour channels report a colour. Every other name gives 0, "AmbientColor"
    // included, although it names the ambient file.
    const struct {
        const char* channel;
        int colour;
    } kColours[] = {
        {"DiffuseColor", 0x123456}, {"Ambient", 0x404040}, {"SpecularColor", 0x4040C0},
        {"Opacity", 0x00FF00}, {"Bump", 0}, {"AmbientColor", 0}, {"Reflect", 0},
    };
    m.SetDiffuseColour(0x123456);
    m.SetOpacityColour(0x00FF00);
    for (const auto& c : kColours)
        EXPECT_EQ(c.colour, m.GetChannelColour(c.channel)) << c.channel;

    // The indexed names sit at indexes 0 to 4 in this order. Out-of-range indexes give nullptr,
    // and "Ambient", which is not indexed, gives -1.
    const char* kIndexed[] = {"AmbientColor", "SpecularColor", "DiffuseColor", "Bump", "Opacity"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(kIndexed[i], CvMaterial::GetIndexedChannelName(i));
        EXPECT_EQ(i, CvMaterial::GetIndexOfName(kIndexed[i]));
    }
    EXPECT_EQ(nullptr, CvMaterial::GetIndexedChannelName(5));
    EXPECT_EQ(nullptr, CvMaterial::GetIndexedChannelName(-1));
    EXPECT_EQ(-1, CvMaterial::GetIndexOfName("Ambient"));
}

namespace {

// Loads only "base/a.tga" (and "a.tga" from the folder "base/"), as a 2 x 1 image.
int FakeLoader(CvImage* image, const UIString& path, const UIString& folder) {
    // Folder and path are joined with null text treated as empty, so "base/" plus "a.tga" is the
    // one match.
    const std::string full = std::string(folder.Text() ? folder.Text() : "") + (path.Text() ? path.Text() : "");
    if (full != "base/a.tga")
        return 0;
    // The allocation's result becomes the load's result, so a successful load yields a 2 x 1
    // image.
    return image->Allocate(2, 1, CVECOL_ARGB32);
}

}  // namespace

TEST(CvMaterial, LoadChannelImagesThroughTheBaseFolder) {
    CvMaterialSetImageLoader(FakeLoader);
    CvMaterial m;
    m.SetBaseFolder(UIString("base/"));
    m.SetChannelFile("DiffuseColor", UIString("a.tga"));
    m.SetChannelFile("Bump", UIString("missing.tga"));
    m.SetChannelFile("Reflect", UIString("a.tga"));  // not an indexed channel: never loaded
    // The missing Bump file does not make the whole load fail: it still returns 1, and Bump simply
    // has no image.
    EXPECT_EQ(1, m.LoadChannelImages());
    ASSERT_NE(nullptr, m.GetChannelImage("DiffuseColor"));
    EXPECT_EQ(2, m.GetChannelImage("DiffuseColor")->GetWidth());
    EXPECT_EQ(nullptr, m.GetChannelImage("Bump"));
    EXPECT_EQ(nullptr, m.GetChannelImage("Reflect"));
    EXPECT_EQ(nullptr, m.GetChannelImage("AmbientColor"));

    // A new file name drops the image already loaded for that channel rather than keeping the
    // stale one.
    m.SetChannelFile("DiffuseColor", UIString("b.tga"));
    EXPECT_EQ(nullptr, m.GetChannelImage("DiffuseColor")) << "a new file name drops the old image";
    // The loader is a global setting, so it is cleared here so that later tests do not load
    // through the fake.
    CvMaterialSetImageLoader(nullptr);
}
