// The bridge's formats against files another program wrote and read: 3DS files assimp exports,
// the 3DS, LightWave and studio model files of Debian's assimp test models, and our LWO2 files
// read by assimp.
#include "Scene3DS.h"
#include "SceneLWO.h"
#include "SceneMDL.h"

#include "ShaderNode.h"
#include "child_process.h"
#include "lw_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

constexpr const char* kAssimp = "/usr/bin/assimp";
constexpr const char* kTestModels = "/usr/share/assimp/models";

// Runs assimp with the arguments and returns its output lines. A blank line reads like the end of
// the output, so the end counts only once the program has exited and two reads in a row came back
// empty.
std::vector<std::string> RunAssimp(const std::vector<std::string>& args) {
    ChildProcess child;
    std::vector<std::string> argv = {kAssimp};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> lines;
    if (!child.Start(argv))
        return lines;
    child.CloseStdin();
    int empties = 0;
    // Reading stops after two minutes even if assimp is still running, and the lines read so far
    // are returned.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string line = child.ReadLine(1000);
        if (!line.empty()) {
            lines.push_back(line);
            // A non-empty line resets the count, so only two empty reads in a row after the exit
            // end the loop.
            empties = 0;
            continue;
        }
        if (child.Wait(0) && ++empties >= 2)
            break;
    }
    return lines;
}

// "Faces:" of `assimp info -r` (no post-processing), -1 when assimp did not load the file.
int AssimpFaceCount(const std::string& path) {
    for (const std::string& line : RunAssimp({"info", path, "-r"})) {
        int n = 0;
        // The first line that matches decides. For example, "Faces: 12" gives 12. Without any
        // match the result stays -1, as it does when assimp could not be started.
        if (std::sscanf(line.c_str(), "Faces: %d", &n) == 1)
            return n;
    }
    return -1;
}

// Walks kTestModels/folder and all its subfolders. A missing folder sets ec and yields an empty
// list, which lets the caller skip the test.
std::vector<std::string> TestModels(const std::string& folder, std::initializer_list<const char*> extensions) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(std::string(kTestModels) + "/" + folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string ext = it->path().extension().string();
        // Extensions are lowercased so that "CUBE.3DS" matches ".3ds". The list is then sorted so
        // files are read in a fixed order.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const char* e : extensions) {
            if (it->is_regular_file() && ext == e)
                files.push_back(it->path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Reads the 32-bit big-endian size of an IFF chunk. The caller must keep at + 4 within d.
uint32_t BE32(const std::vector<uint8_t>& d, size_t at) {
    return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
}

// 1 when the file is an LWO2 object whose polygons are all faces of 3 corners or more, the
// objects on which our face count and assimp's raw one must agree.
bool PlainLwo2(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), {});
    // Bytes 0 to 8 hold the FORM id and size. Only the form type at 8 is checked, and chunks start
    // at 12.
    if (d.size() < 12 || std::string(d.begin() + 8, d.begin() + 12) != "LWO2")
        return false;
    size_t at = 12;
    while (at + 8 <= d.size()) {
        const std::string id(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at) + 4);
        const size_t size = BE32(d, at + 4);
        // A size reaching past the file is clipped to the file's end, so the polygon walk stays
        // inside d.
        const size_t end = std::min(d.size(), at + 8 + size);
        if (id == "POLS") {
            // A POLS chunk begins with its polygon type, so a chunk of curves, patches or any
            // other type makes the object not plain.
            if (std::string(d.begin() + static_cast<long>(at) + 8, d.begin() + static_cast<long>(at) + 12) != "FACE")
                return false;
            size_t p = at + 12;
            while (p + 2 <= end) {
                // The low 10 bits of each polygon's 16-bit word are its corner count and the top 6
                // are flags. For example, 0x8004 gives 4.
                const size_t n = ((d[p] << 8) | d[p + 1]) & 0x3FF;
                if (n < 3)
                    return false;
                p += 2;
                for (size_t k = 0; k < n && p < end; ++k)
                    p += d[p] == 0xFF ? 4 : 2;
            }
        }
        // IFF chunks are padded to an even length, so a chunk of size 5 is followed by the next
        // one 8 + 6 bytes later.
        at += 8 + size + size % 2;
    }
    return true;
}

class LWWithAssimp : public testing::Test {
protected:
    void SetUp() override {
        // Every test of this fixture needs the assimp binary, so without an executable one each
        // test is skipped rather than failed.
        if (access(kAssimp, X_OK) != 0)
            GTEST_SKIP() << "assimp (Debian assimp-utils) is not installed";
    }
    ScratchDir dir_;
};

TEST_F(LWWithAssimp, ACubeAssimpExportsAs3dsReadsWithItsFacesAndMaterials) {
    // The expected colours follow from these values: Ka 0.2 gives 0x33 and Kd 1 0.5 0.25 gives the
    // multiplier FF 80 40.
    std::ofstream(dir_.File("cube.mtl")) << "newmtl paint\nKd 1 0.5 0.25\nKa 0.2 0.2 0.2\nmap_Kd wood.tga\n";
    std::ofstream(dir_.File("cube.obj")) << "mtllib cube.mtl\nusemtl paint\n"
                                            "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                                            "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                            "f 1/1 4/4 3/3 2/2\nf 5/1 6/2 7/3 8/4\nf 1/1 2/2 6/3 5/4\n"
                                            "f 2/1 3/2 7/3 6/4\nf 3/1 4/2 8/3 7/4\nf 4/1 1/2 5/3 8/4\n";
    const std::string tds = dir_.File("cube.3ds");
    // The export's own output is not checked; the file's existence is asserted instead.
    RunAssimp({"export", dir_.File("cube.obj"), tds});
    ASSERT_TRUE(std::filesystem::exists(tds));
    const int theirs = AssimpFaceCount(tds);
    ASSERT_GT(theirs, 0);

    CvSceneFormat3DS format;
    CvScene scene;
    ASSERT_EQ(1, ReadFileWith(format, tds, scene));
    ASSERT_NE(nullptr, scene.GetModel(0));
    EXPECT_EQ(nullptr, scene.GetModel(1));
    // Both readers must count the same faces, with assimp's count taken without post-processing.
    EXPECT_EQ(theirs, scene.GetModel(0)->GetPolygonCount());
    const auto faces = FacesOf(*scene.GetModel(0));
    Shader* paint = nullptr;
    // Any shader whose name contains "paint" is accepted, so the exact name assimp writes does not
    // matter.
    for (const Face& f : faces) {
        if (f.shader && std::string(f.shader->GetNameText()).find("paint") != std::string::npos)
            paint = f.shader;
    }
    ASSERT_NE(nullptr, paint);
    CvString base;
    paint->GetRootNode()->GetString("BaseType", base);
    EXPECT_STREQ("BRDF", base.Text());
    uint32_t ambient = 0;
    ASSERT_NE(nullptr, paint->GetRootNode()->FindValue("AmbientColor"));
    paint->GetRootNode()->FindValue("AmbientColor")->GetColorARGB(&ambient);
    EXPECT_EQ(0xFF333333u, ambient);
    ShaderNode* image = paint->GetRootNode()->GetChildNode("DiffuseColor");
    ASSERT_NE(nullptr, image);
    UIString file;
    image->GetUIString("FileName", file);
    EXPECT_NE(nullptr, std::strstr(file.Text() ? file.Text() : "", "wood.tga"));
    uint32_t multiplier = 0;
    ASSERT_NE(nullptr, image->FindValue("ColorMultiplier"));
    image->FindValue("ColorMultiplier")->GetColorARGB(&multiplier);
    EXPECT_EQ(0xFFFF8040u, multiplier);
}

TEST_F(LWWithAssimp, EveryTestModelReadsAndPlainLwo2ObjectsCountAsAssimpDoes) {
    const auto tds = TestModels("3DS", {".3ds"});
    const auto lwo = TestModels("LWO", {".lwo"});
    const auto mdl = TestModels("MDL", {".mdl"});
    // Only the 3DS and LWO lists decide the skip, so an empty MDL list still lets the test run.
    if (tds.empty() || lwo.empty())
        GTEST_SKIP() << "Debian assimp-testmodels is not installed";
    int compared = 0;
    for (const std::string& path : tds) {
        SCOPED_TRACE(path);
        CvSceneFormat3DS format;
        CvScene scene;
        EXPECT_EQ(1, ReadFileWith(format, path, scene));
    }
    for (const std::string& path : lwo) {
        SCOPED_TRACE(path);
        CvSceneFormatLWO format;
        CvScene scene;
        EXPECT_EQ(1, ReadFileWith(format, path, scene)) << format.GetError();
        // Every LWO file must read, but only plain LWO2 objects have their face counts compared.
        if (!PlainLwo2(path))
            continue;
        EXPECT_EQ(AssimpFaceCount(path), scene.GetModel(0)->GetPolygonCount());
        ++compared;
    }
    // Fewer than 11 compared objects fails the test, so a model set that compares almost nothing
    // is not a silent pass.
    EXPECT_GT(compared, 10);
    for (const std::string& path : mdl) {
        SCOPED_TRACE(path);
        CvSceneFormatMDL format;
        CvScene scene;
        CvIO in(UIString(path.c_str()), CVIO_READ);
        format.Attach(&in, 0);
        // Only files the MDL format accepts on probing are read, and each must then return 1.
        if (format.Probe()) {
            EXPECT_EQ(1, format.Read(&scene, "", nullptr));
        }
    }
}

TEST_F(LWWithAssimp, AssimpReadsOurLwo2WithTheSameFaces) {
    CvScene scene;
    auto owned = std::make_unique<CvModel>();
    CvModel* model = owned.get();
    auto actor = std::make_unique<CvActor>(kCvActorModel);
    actor->SetModel(model);
    scene.AddModel(std::move(owned));
    scene.AddActor(std::move(actor));
    Shader* s = model->FindShader("", 1);
    CvPolygon p;
    // Each of the two parts gets three faces of 3, 4 and 5 corners, for six faces in all.
    for (int part = 0; part < 2; ++part) {
        model->SetCurrentPart(part);
        for (int f = 0; f < 3; ++f) {
            p.SetCornerCount(3 + f);
            for (int k = 0; k < 3 + f; ++k) {
                // The y values k * k % 3 are 0, 1, 1, 0, 1 for k = 0 to 4, and z = f + part gives
                // each face a plane of its own.
                p.Positions()[k] = CvVector3(static_cast<float>(k), static_cast<float>(k * k % 3), static_cast<float>(f + part));
                p.U()[k] = 0.125f * static_cast<float>(k);
                p.V()[k] = 0.5f;
            }
            p.shader = s;
            model->AddFace(&p);
        }
    }
    const std::string path = dir_.File("ours.lwo");
    std::string error;
    ASSERT_EQ(1, SceneLWOSave(&scene, UIString(path.c_str()), "", nullptr, &error)) << error;
    // The face count of the model written must equal the one assimp reports reading back.
    EXPECT_EQ(model->GetPolygonCount(), AssimpFaceCount(path));
}

}  // namespace
