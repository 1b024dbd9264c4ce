/*
 * Exercises the image format registry through two stub formats that log every call: loading probes
 * the formats in the order they were registered and falls through to the next one when a read
 * fails, saving picks a writer by name in any case and leaves the old target whole when the write
 * fails, and names are matched against the disk across letter case and backslashes. The fixture
 * empties the registry before and after each test and registers AAA, then BBB, so the order of
 * calls in `g_calls` is known. The last test loads the textures that a project's shaders name,
 * under an app mode.
 */
#include "ImageIO.h"

#include "CvCommon.h"
#include "CvIO.h"
#include "CvImage.h"
#include "CvString.h"
#include "MediaProject.h"
#include "Shader.h"
#include "ShaderImage.h"
#include "ShaderNode.h"
#include "app_mode_override.h"
#include "UIString.h"
#include "io_test_util.h"
#include "win32_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each stub method appends "<short name>.<method>" here. SetUp clears it, and tests clear it
// between steps, so each expectation sees only one load or save.
std::vector<std::string> g_calls;

// Test format: files start with "TI", then one byte of width. A width byte of 'X' makes the read
// fail; an image of width 3 makes the write fail after it wrote some bytes.
class TestFormat : public CvImageFormat {
public:
    // `readWidth` is the width of the one-row image that Read allocates, so a test can tell which
    // format read a file. `failingReader` makes Read refuse a file whose third byte is 'X'.
    TestFormat(const char* name, int readWidth, bool failingReader)
        : CvImageFormat(name, name, "*.ti"), readWidth_(readWidth), failingReader_(failingReader) {}

    // The buffer starts zeroed, so a stream shorter than two bytes is not taken for "TI".
    int Probe() override {
        char head[2] = {};
        GetStream()->Read(head, 2);
        g_calls.push_back(std::string(GetShortName()) + ".Probe");
        return head[0] == 'T' && head[1] == 'I';
    }
    // Both stubs answer to "JPG" as well as their own names, so a save to "jpg" matches both, and
    // the one registered first writes.
    int IsName(const char* name) override { return CvStrICmp(name, "JPG") == 0 || CvStrICmp(name, GetShortName()) == 0; }
    // Reads all three bytes again from "TI" onward. It succeeds only if the registry rewinds the
    // stream after Probe, and a two-byte file fails here even though Probe accepted it.
    int Read(CvImage* image, Progress*) override {
        g_calls.push_back(std::string(GetShortName()) + ".Read");
        char head[3] = {};
        if (GetStream()->Read(head, 3) != 3 || (failingReader_ && head[2] == 'X'))
            return 0;
        return image->Allocate(readWidth_, 1, CVECOL_ARGB32);
    }
    // Writes "TI" plus '0' + width (width 2 gives "TI2"). It fails for width 3 only after writing,
    // so a test can check that a failed save leaves the earlier file intact.
    int Write(CvImage* image, Progress*) override {
        g_calls.push_back(std::string(GetShortName()) + ".Write");
        const char bytes[3] = {'T', 'I', static_cast<char>('0' + image->GetWidth())};
        GetStream()->Write(bytes, 3);
        return image->GetWidth() == 3 ? 0 : 1;
    }

private:
    int readWidth_;
    bool failingReader_;
};

class ImageIORegistry : public testing::Test {
protected:
    // Running the shutdown callbacks first drops whatever formats an earlier test registered, so
    // probing order is exactly AAA, then BBB.
    void SetUp() override {
        CvRunShutdownCallbacks();
        g_calls.clear();
        ImageIORegisterFormat(new TestFormat("AAA", 1, true));
        ImageIORegisterFormat(new TestFormat("BBB", 2, false));
    }
    void TearDown() override { CvRunShutdownCallbacks(); }
    ScratchDir dir_;
};

}  // namespace

TEST_F(ImageIORegistry, ProbesInOrderAndFallsThroughAFailingRead) {
    const std::string good = dir_.File("good.ti"), bad = dir_.File("bad.ti"), other = dir_.File("other.ti");
    WriteFileText(good, "TI1");
    WriteFileText(bad, "TIX");
    WriteFileText(other, "PNG");

    CvImage image;
    EXPECT_EQ(1, ImageIOLoad(&image, UIString(good.c_str()), UIString(), nullptr));
    EXPECT_EQ(1, image.GetWidth());  // the first registered format read it
    EXPECT_EQ((std::vector<std::string>{"AAA.Probe", "AAA.Read"}), g_calls);

    g_calls.clear();
    // For "TIX", AAA accepts the probe but fails the read, so BBB probes and reads the same file
    // from its start.
    EXPECT_EQ(1, ImageIOLoad(&image, UIString(bad.c_str()), UIString(), nullptr));
    EXPECT_EQ(2, image.GetWidth());  // the second format got the same data from the start
    EXPECT_EQ((std::vector<std::string>{"AAA.Probe", "AAA.Read", "BBB.Probe", "BBB.Read"}), g_calls);

    // A file no reader recognises is refused naming the readers tried, in the log as well.
    win32test::CaptureDebugOutput(true);
    win32test::TakeDebugOutput();
    EXPECT_EQ(0, ImageIOLoad(&image, UIString(other.c_str()), UIString(), nullptr));
    win32test::CaptureDebugOutput(false);
    EXPECT_EQ(other + ": no reader recognises the file (tried AAA, BBB)", ImageIOGetLastError());
    EXPECT_EQ("Image " + ImageIOGetLastError() + "\n", win32test::TakeDebugOutput());
    // The failed load did not touch the image, which still holds BBB's width of 2.
    EXPECT_EQ(2, image.GetWidth());  // left as it was
    EXPECT_EQ(nullptr, ImageIOCreateImage(UIString(other.c_str()), UIString()));

    // Readers that refuse without a reason get one from the registry, naming the last of them.
    const std::string cut = dir_.File("cut.ti");
    // "TI" passes both probes, but both reads fail for lack of a third byte. The registry's own
    // reason names BBB, the last reader it tried.
    WriteFileText(cut, "TI");
    EXPECT_EQ(0, ImageIOLoad(&image, UIString(cut.c_str()), UIString(), nullptr));
    EXPECT_EQ(cut + ": not a BBB picture this reader takes", ImageIOGetLastError());
}

TEST_F(ImageIORegistry, LoadJoinsTheDirectoryAndMatchesNamesFromOtherSystems) {
    WriteFileText(dir_.File("Tex.ti"), "TI1");
    std::filesystem::create_directories(dir_.File("maps"));
    WriteFileText(dir_.File("maps/Wood.ti"), "TI1");
    const UIString folder((dir_.Path() + "/").c_str());
    const struct {
        const char* what;
        std::string path;
        UIString directory;
        int expected;
    } kCases[] = {
        {"relative name and folder", "Tex.ti", folder, 1},
        {"folder without separator is joined as is", "Tex.ti", UIString(dir_.Path().c_str()), 0},
        {"other letter case", dir_.File("TEX.TI"), UIString(), 1},
        {"other case after the folder", "tex.TI", folder, 1},
        {"backslashes and other case", "MAPS\\wood.ti", folder, 1},
        {"missing", "none.ti", folder, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        auto image = ImageIOCreateImage(UIString(c.path.c_str()), c.directory);
        EXPECT_EQ(c.expected, image != nullptr);
    }
}

TEST_F(ImageIORegistry, SaveChoosesByNameInAnyCaseAndKeepsTheTargetOnFailure) {
    const std::string target = dir_.File("out.jpg");
    CvImage image;
    ASSERT_EQ(1, image.Allocate(2, 1, CVECOL_ARGB32));
    EXPECT_EQ(1, ImageIOSave(&image, UIString(target.c_str()), "jpg", nullptr));
    EXPECT_EQ((std::vector<std::string>{"AAA.Write"}), g_calls);
    Bytes saved = ReadFileBytes(target);
    EXPECT_EQ("TI2", std::string(saved.begin(), saved.end()));

    g_calls.clear();
    EXPECT_EQ(1, ImageIOSave(&image, UIString(target.c_str()), "bbb", nullptr));
    EXPECT_EQ((std::vector<std::string>{"BBB.Write"}), g_calls);

    // Both writers fail on a width of 3: the file written before stays whole.
    g_calls.clear();
    ASSERT_EQ(1, image.Allocate(3, 1, CVECOL_ARGB32));
    // Both writers match "JPG" and both fail on width 3. The target still reads "TI2", and no
    // other file is left in the folder.
    EXPECT_EQ(0, ImageIOSave(&image, UIString(target.c_str()), "JPG", nullptr));
    saved = ReadFileBytes(target);
    EXPECT_EQ("TI2", std::string(saved.begin(), saved.end()));
    EXPECT_EQ(std::vector<std::string>{"out.jpg"}, FilesIn(dir_.Path()));

    // No format answers to "PNM", so the save is refused.
    EXPECT_EQ(0, ImageIOSave(&image, UIString(target.c_str()), "PNM", nullptr));
}

// Runs without the fixture. With no formats registered, walking finds none and a save fails;
// registering one format makes the count 1; shutdown resets the list to null.
TEST(ImageIORegistryLife, WalkAndShutdown) {
    CvRunShutdownCallbacks();
    EXPECT_EQ(0, ImageIOWalkFormats());
    CvImage image;
    EXPECT_EQ(0, ImageIOSave(&image, UIString("/nonexistent/x.jpg"), "jpg", nullptr));
    ImageIORegisterFormat(new CvImageFormat);
    EXPECT_EQ(1, ImageIOWalkFormats());
    EXPECT_EQ(1, ImageIOFormats()->Count());
    CvRunShutdownCallbacks();
    EXPECT_EQ(nullptr, ImageIOFormats());
}

TEST_F(ImageIORegistry, ProjectsOutsideAHostLoadTheTexturesTheirShadersName) {
    WriteFileText(dir_.File("wood.ti"), "TI1");
    const UIString folder((dir_.Path() + "/").c_str());
    auto shaderNaming = [&](const char* file) {
        auto shader = std::make_unique<Shader>("s");
        ShaderNode* node = shader->AddNode();
        node->SetUIString("FileName", UIString(file));
        node->SetUIString("BasePathName", folder);
        return shader;
    };
    // Takes the node after the root and reads its "ShaderImage" pointer; null means no texture was
    // linked.
    auto linked = [](const Shader* shader) {
        ShaderImage* image = nullptr;
        shader->GetNextNode(shader->GetRootNode()->GetId())->GetPointer("ShaderImage", &image);
        return image;
    };
    {
        // Inside a host nothing is loaded.
        MediaProject project;
        project.AddShader(shaderNaming("wood.ti"));
        EXPECT_EQ(nullptr, linked(project.GetNextShader(nullptr)));
        EXPECT_EQ(nullptr, project.GetNextShaderImage(nullptr));
    }
    // Until this mode is set the process counts as inside a host, so the block above loads
    // nothing.
    ScopedAppMode mode("Flatmap");
    MediaProject project;
    project.AddShader(shaderNaming("wood.ti"));
    project.AddShader(shaderNaming("WOOD.TI"));
    project.AddShader(shaderNaming("missing.ti"));
    Shader* first = project.GetNextShader(nullptr);
    Shader* second = project.GetNextShader(first);
    Shader* third = project.GetNextShader(second);
    ShaderImage* image = linked(first);
    ASSERT_NE(nullptr, image);
    // "WOOD.TI" resolves to the same file, so both shaders share one ShaderImage. The project
    // holds only that one image, and the missing file links none.
    EXPECT_EQ(image, linked(second));
    EXPECT_EQ(nullptr, linked(third));
    EXPECT_EQ(image, project.GetNextShaderImage(nullptr));
    EXPECT_EQ(nullptr, project.GetNextShaderImage(image));
    ASSERT_NE(nullptr, image->GetImage());
    EXPECT_EQ(1, image->GetImage()->GetWidth());
    UIString file, base;
    image->GetFileName(file);
    image->GetBasePathName(base);
    EXPECT_STREQ("wood.ti", file.Text());
    EXPECT_STREQ(folder.Text(), base.Text());
    // A stamp equal to the change count shows that loading did not leave the image marked as
    // changed.
    EXPECT_EQ(image->GetCleanStamp(), image->GetOracle()->GetChangeCount());
}
