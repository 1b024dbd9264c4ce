// The file type "Corvane" through the host's file command, and the texture-file command.
#include "CvActor.h"
#include "CvMayaImportScene.h"
#include "CvScene.h"
#include "SceneCV3.h"
#include "SceneIO.h"
#include "Shader.h"
#include "UIString.h"
#include "maya/MFnMesh.h"
#include "maya/MIntArray.h"
#include "maya/MObjectArray.h"
#include "maya/MFnSet.h"
#include "maya/MFnSingleIndexedComponent.h"
#include "maya_fixture.h"
#include "model_edit.h"
#include "scratch_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Translator : public MayaAdapterTest {
protected:
    void SetUp() override {
        MayaAdapterTest::SetUp();
        // TMPDIR points at the scratch folder before the plugin loads, so temporary files the
        // commands make land there; TearDown unsets it.
        setenv("TMPDIR", dir_.Path().c_str(), 1);
        std::string error;
        // The plugin comes from the built deliverables, and the CV3 format is registered so
        // SceneIOLoad and SceneIOSave can handle the files these tests read and write.
        ASSERT_EQ(1, mayahost::LoadPlugin(std::string(CORVANE_DELIVERABLES) + "/Corvane4.so", &error)) << error;
        RegisterSceneCV3();
    }
    void TearDown() override {
        MayaAdapterTest::TearDown();
        unsetenv("TMPDIR");
    }
    ScratchDir dir_;
};

TEST_F(Translator, ExportWritesTheChosenFormAndOnlyTheSelection) {
    Mel("polyCube -ch false -n first");
    Mel("polyCube -ch false -n second");
    std::string text = dir_.File("out.cv3"), binary = dir_.File("bin.cv3"), selected = dir_.File("sel.cv3");
    // ascii=1 chooses the text form, recognised by its marker text; without options the file is
    // binary and must start with the fixed eight-byte header checked next.
    Mel("file -exportAll -type Corvane -options \"ascii=1;groups=0\" \"" + text + "\"");
    EXPECT_NE(std::string::npos, ReadFile(text).find("Corvane Temporary FileFormat!"));
    Mel("file -exportAll -type Corvane \"" + binary + "\"");
    EXPECT_EQ(std::string("\x43\x56\xAB\x00\x0D\x0A\x83\x0A", 8), ReadFile(binary).substr(0, 8));

    Mel("select second");
    Mel("file -exportSelected -type Corvane \"" + selected + "\"");
    CvScene scene;
    // Exporting only the selection must leave a scene with exactly one model, the selected cube's
    // shape.
    ASSERT_EQ(1, SceneIOLoad(&scene, UIString::FromText(selected.c_str()), nullptr, nullptr));
    ASSERT_NE(nullptr, scene.GetModel(0));
    EXPECT_STREQ("secondShape", scene.GetModel(0)->GetASCIIName().Text());
    EXPECT_EQ(nullptr, scene.GetModel(1));
}

// A workspace deep in the user's folders names an images folder longer than the text form holds:
// the export goes through with that folder cut, says so in one warning, and the file reads back.
TEST_F(Translator, TheTextFormCutsALongWorkspaceFolderAndSaysSoOnce) {
    // The workspace is only named, never opened: under a scratch folder too deep for the case it
    // is named in /tmp instead.
    std::string workspace = (dir_.Path().size() < 170 ? dir_.Path() : std::string("/tmp")) + "/";
    // The workspace path is padded with 'w' to exactly 180 characters; e.g. a 40-character scratch
    // path plus its slash takes 139 of them. The 170 bound keeps 180 - size() from going below
    // zero.
    workspace += std::string(180 - workspace.size(), 'w');
    Mel("workspace -openWorkspace \"" + workspace + "\"");
    const std::string images = SourceImages();
    // The images folder is 193 bytes, 13 more than the 180-byte workspace path, and so longer than
    // the 124 bytes the text form keeps.
    ASSERT_EQ(193u, images.size()) << images;
    Mel("polyCube -ch false -n first");
    const std::string path = dir_.File("deep.cv3");
    testing::internal::CaptureStderr();
    // RunMel's 1 means the command succeeded despite the cut.
    EXPECT_EQ(1, mayahost::RunMel("file -exportAll -type Corvane -options \"ascii=1\" \"" + path + "\""));
    const std::string err = testing::internal::GetCapturedStderr();
    // Exactly one newline: the cut is reported in a single line.
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    EXPECT_NE(std::string::npos, err.find("Warning: " + path + ": ")) << err;
    EXPECT_NE(std::string::npos, err.find("first 124 bytes of the scene's NativeImageDirectory (193 bytes)"))
        << err;

    CvScene scene;
    ASSERT_EQ(1, SceneIOLoad(&scene, UIString::FromText(path.c_str()), nullptr, nullptr)) << SceneIOGetLastError();
    UIString folder;
    scene.GetNativeImageDirectory(folder);
    // The folder read back is the first 124 bytes of the original, cut but not otherwise changed.
    EXPECT_STREQ(images.substr(0, 124).c_str(), folder.Text());
    ASSERT_NE(nullptr, scene.GetModel(0));
    EXPECT_STREQ("firstShape", scene.GetModel(0)->GetASCIIName().Text());

    // The binary form holds the whole folder, and says nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, mayahost::RunMel("file -exportAll -type Corvane \"" + path + "\""));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    CvScene binary;
    ASSERT_EQ(1, SceneIOLoad(&binary, UIString::FromText(path.c_str()), nullptr, nullptr)) << SceneIOGetLastError();
    binary.GetNativeImageDirectory(folder);
    EXPECT_STREQ(images.c_str(), folder.Text());
}

TEST_F(Translator, ImportMakesAMeshWithItsUVsAndGroups) {
    // Six faces, each with its own UV square; the first one without a shader (a file gives such
    // faces a shader of their own, so the importer is also called directly below).
    auto shader = std::make_unique<Shader>("tile");
    shader->GetRootNode()->SetString("Specialization", "Lambert");
    shader->GetRootNode()->SetString("MayaName", "tile");
    Shader* tile = shader.get();
    std::vector<FaceSpec> faces;
    const CvVector3 corners[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int quads[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 2, 6, 5}};
    for (int f = 0; f < 6; ++f) {
        FaceSpec spec;
        for (int k = 0; k < 4; ++k) {
            spec.corners.push_back(corners[quads[f][k]]);
            // Each face gets its own UV square, 0.05 wide and 0.25 tall, moved 0.1 along u per
            // face; e.g. face 2's second corner is (0.25, 0.25). No two faces share a UV.
            spec.uvs.push_back({0.1f * f + (k == 1 || k == 2 ? 0.05f : 0.0f), k >= 2 ? 0.5f : 0.25f});
        }
        faces.push_back(spec);
    }
    auto model = ModelOf("cube", faces);
    // Face 0 gets no shader and the rest the tile shader, which the model's shader list then owns.
    EditFaces(model.get(), [&](CvPolygon& f, int i) { f.shader = i > 0 ? tile : nullptr; });
    model->GetShaderList().Add(shader.release());
    auto scene = SceneOf(std::move(model));
    // The light and camera are there for the "Importing a Light" and "Importing a Camera" lines
    // checked further down.
    scene->AddActor(std::make_unique<CvLight>());
    scene->AddActor(std::make_unique<CvCamera>());
    std::string path = dir_.File("in.cv3");
    ASSERT_EQ(1, SceneIOSave(scene.get(), UIString::FromText(path.c_str()), "CV3", "", nullptr));
    testing::internal::CaptureStdout();
    Mel("file -import -type Corvane \"" + path + "\"");
    std::string out = testing::internal::GetCapturedStdout();
    MDagPath imported = PathNamed("pPrimitive1");
    ASSERT_TRUE(imported.isValid());
    // 24 vertices are 6 faces times 4 corners: corners that share one of the 8 positions are not
    // merged.
    EXPECT_EQ(24, MFnMesh(imported).numVertices());
    EXPECT_EQ(24, MFnMesh(imported).numUVs());
    // The file import's mesh is deleted so the direct import below can use the name pPrimitive1
    // again.
    Mel("delete pPrimitive1");

    // The scene itself, as read, with its shaderless face.
    testing::internal::CaptureStdout();
    CvMayaImportScene(scene.get());
    out += testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Importing a Light\n"));
    EXPECT_NE(std::string::npos, out.find("Importing a Camera\n"));
    MDagPath transform = PathNamed("pPrimitive1");
    ASSERT_TRUE(transform.isValid());
    MDagPath mesh;
    ASSERT_TRUE(MDagPath::getAPathTo(transform.child(0), mesh));
    MFnMesh fn(mesh);
    EXPECT_EQ(24, fn.numVertices());
    EXPECT_EQ(24, fn.numUVs());
    MObjectArray groups;
    MIntArray groupOfFace;
    ASSERT_TRUE(fn.getConnectedShaders(0, groups, groupOfFace));
    ASSERT_EQ(1u, groups.length());
    // Face 0, without a shader, is in no group (-1); the other five share the one group made for
    // the tile shader.
    EXPECT_EQ((std::vector<int>{-1, 0, 0, 0, 0, 0}), groupOfFace.items());
    EXPECT_STRNE("initialShadingGroup", MFnDependencyNode(groups[0]).name().asChar());
}

TEST_F(Translator, FailuresSayWhyAndChangeNothing) {
    std::string notCv3 = dir_.File("note.txt");
    std::ofstream(notCv3) << "not a scene";
    // The node list before the import shows, by comparison afterwards, that a failed import adds
    // no nodes.
    std::string nodes = Mel("ls");
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, mayahost::RunMel("file -import -type Corvane \"" + notCv3 + "\""));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("could not be read as a cv3 scene")) << err;
    EXPECT_EQ(nodes, Mel("ls"));

    // The folder does not exist, so the export cannot open the file, and no file may be left
    // behind.
    std::string unwritable = dir_.File("missing/folder/out.cv3");
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, mayahost::RunMel("file -exportAll -type Corvane \"" + unwritable + "\""));
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("could not be written")) << err;
    EXPECT_FALSE(std::filesystem::exists(unwritable));
}

TEST_F(Translator, CreateFileTexturesWritesAZeroImageOrNothing) {
    Mel("CvCreateFileTextures \"" + dir_.Path() + "\" t.bmp 64 32");
    std::string bmp = ReadFile(dir_.File("t.bmp"));
    ASSERT_GE(bmp.size(), 54u);
    // Reads a little-endian 32-bit value; in the bitmap header the pixel offset is at byte 10, the
    // width at 18 and the height at 22.
    auto le32 = [&](size_t at) {
        return static_cast<int>(static_cast<uint8_t>(bmp[at]) | static_cast<uint8_t>(bmp[at + 1]) << 8 |
                                static_cast<uint8_t>(bmp[at + 2]) << 16 | static_cast<uint8_t>(bmp[at + 3]) << 24);
    };
    EXPECT_EQ(64, le32(18));
    EXPECT_EQ(32, le32(22));
    size_t pixels = static_cast<size_t>(le32(10));
    ASSERT_LT(pixels, bmp.size());
    EXPECT_EQ(std::string::npos, bmp.find_first_not_of('\0', pixels));

    // Each of these must make the command fail: the name t, a width of 0 and a width of -1.
    const char* kBad[] = {"t 64 32", "u.bmp 0 32", "v.bmp -1 32"};
    for (const char* args : kBad) {
        SCOPED_TRACE(args);
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, mayahost::RunMel("CvCreateFileTextures \"" + dir_.Path() + "\" " + args));
        std::string err = testing::internal::GetCapturedStderr();
        // One line of ours; the host adds its own error line for the failed command.
        int ours = 0;
        // Counts lines that do not begin with "// Error", the host's own line. The break matters:
        // with no newline left, find gives npos and npos + 1 wraps to 0, which would restart the
        // scan forever.
        for (size_t at = 0; at < err.size(); at = err.find('\n', at) + 1) {
            ours += err.compare(at, 8, "// Error") != 0;
            if (err.find('\n', at) == std::string::npos)
                break;
        }
        EXPECT_EQ(1, ours) << err;
    }
    // None of the refused commands may leave a file.
    for (const char* name : {"t", "u.bmp", "v.bmp"})
        EXPECT_FALSE(std::filesystem::exists(dir_.File(name))) << name;
}

}  // namespace
