// The dotXSI writer's materials and pictures: the material library in both forms, the pictures the
// engine's texture export writes beside the file (checked by an outside reader), the names the file
// gives them, and the materials read back through the plug-in's own reader.
#include <cstdlib>

#include "command_output.h"
#include "ox_api_object.h"
#include "ox_picture.h"
#include "ox_pictures.h"
#include "xsi_import_fixture.h"
#include "ox_scenelink.h"
#include "ox_stubs.h"
#include "xsi_writer.h"

namespace xsitest {
namespace {

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string Trim(const std::string& line) {
    const size_t a = line.find_first_not_of(" \t");
    return a == std::string::npos ? std::string() : line.substr(a);
}

// count trimmed lines from the first whose trimmed text is first; fewer at the end, none when absent.
std::vector<std::string> Block(const std::vector<std::string>& lines, const std::string& first, size_t count) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (Trim(lines[i]) != first)
            continue;
        std::vector<std::string> block;
        for (size_t j = i; j < lines.size() && block.size() < count; ++j)
            block.push_back(Trim(lines[j]));
        return block;
    }
    return {};
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

template <typename T>
struct Releaser {
    void operator()(T* p) const {
        if (p)
            p->Release();
    }
};

class XsiMaterialExport : public XsiImport {
protected:
    void SetUp() override {
        fs::create_directories(dir_.File("plugins"));
        fs::copy_file(OXEXT_PLUGIN, dir_.File("plugins/oxext.oxd"));
        // testfmt reads BMP files for the engine's BMP type (which the engine writes itself) and writes
        // binary PPM files for its "ppm" type.
        fs::copy_file(TESTFMT_PLUGIN, dir_.File("plugins/t.oxd"));
        std::ofstream(dir_.File("plugins/t.txt")) << "type {A14F5ADB-2B47-4741-66B2-6234D7D93CB1} C02 bmp BMP picture\n"
                                                  << "type PPM1 402 ppm PPM picture\n"
                                                  << "ppm PPM1\n";
        // The engine's pictures, as the viewer installs them at start; given back in TearDown.
        heldFromDib_ = OxSetPictureFromDibHook(nullptr);
        heldLoad_ = OxSetLoadPictureFileHook(nullptr);
        heldCreate_ = OxSetCreatePictureHook(nullptr);
        OxInstallPictureHooks();
        XsiImport::SetUp();
        scene_ = NewScene();
        ASSERT_NE(scene_, nullptr);
        fs::create_directories(dir_.File("out"));
        fs::create_directories(dir_.File("elsewhere"));
    }

    void TearDown() override {
        XsiImport::TearDown();
        OxSetPictureFromDibHook(heldFromDib_);
        OxSetLoadPictureFileHook(heldLoad_);
        OxSetCreatePictureHook(heldCreate_);
    }

    void SetOption(const char* name, int value) { ASSERT_EQ(api_->SetOptionInt(&kXsiTypeId, name, value), 1); }

    // A one-triangle mesh showing the material.
    void MeshWith(MATERIAL3D* material, const char* name = "tri") {
        ox_MESH* mesh = scene_->CreateMesh();
        mesh->SetName(name);
        ASSERT_EQ(mesh->SetVertexCount(3, 0), 1);
        ASSERT_EQ(mesh->SetFaceCount(1, 3, 0), 1);
        const ox_VECTOR corners[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        std::copy(corners, corners + 3, mesh->vertices);
        for (int c = 0; c < 3; ++c)
            mesh->faces[0][c] = c;
        mesh->material = material;
    }
    MATERIAL3D* Material(const char* name, float r, float g, float b) {
        MATERIAL3D* m = scene_->CreateMaterial();
        m->SetName(name);
        const float diffuse[3] = {r, g, b}, ambient[3] = {r * 0.5f, g * 0.5f, b * 0.5f};
        const float specular[3] = {0.25f, 0.5f, 0.75f}, emissive[3] = {0.125f, 0, 0.5f};
        m->SetProperty(201, reinterpret_cast<intptr_t>(diffuse));
        m->SetProperty(200, reinterpret_cast<intptr_t>(ambient));
        m->SetProperty(202, reinterpret_cast<intptr_t>(specular));
        m->SetProperty(215, reinterpret_cast<intptr_t>(emissive));
        const float alpha = 0.75f, power = 224, shininess = 2.5f;
        m->SetProperty(210, reinterpret_cast<intptr_t>(&alpha));
        m->SetProperty(224, reinterpret_cast<intptr_t>(&power));
        m->SetProperty(220, reinterpret_cast<intptr_t>(&shininess));
        return m;
    }
    // A BMP file of the size, written by the engine.
    void SaveBmp(const std::string& path, int width, int height) {
        std::unique_ptr<TPicture, Releaser<TPicture>> p(OxNewPicture());
        ASSERT_EQ(p->Create(24, width, height), 1);
        for (int y = 0; y < height; ++y)
            std::memset(p->GetRow(y), (y * 7) & 0xFF, static_cast<size_t>(width) * 3);
        const std::u16string wide = OxToWide(path);
        ASSERT_EQ(p->SaveFileW(wide.c_str(), &kOxBmpType, 1.0f), 1);
    }
    // Channel c of the material shows the picture of the file (loaded), or a picture of the size
    // without a file when path is empty.
    void Picture(MATERIAL3D* m, int channel, const std::string& path, int width = 8, int height = 4) {
        std::unique_ptr<TPicture, Releaser<TPicture>> p(OxNewPicture());
        if (path.empty()) {
            ASSERT_EQ(p->Create(24, width, height), 1);
        } else {
            const std::u16string wide = OxToWide(path);
            ASSERT_EQ(p->LoadFileW(wide.c_str()), 1) << path;
            m->SetProperty(0x4008 + 256 * channel, reinterpret_cast<intptr_t>(path.c_str()));
        }
        ASSERT_EQ(m->SetProperty(0x400B + 256 * channel, reinterpret_cast<intptr_t>(p.get())), 1);
    }

    // Exports the scene (the test's own when none is given) through the engine's save to path
    // (default out/scene.xsi): the file's text.
    std::string Export(const std::string& path = "", ox_SCENE* scene = nullptr) {
        const std::string target = path.empty() ? dir_.File("out/scene.xsi") : path;
        ox_SCENE* saved = scene ? scene : scene_;
        saved->Commit(0);  // the materials' derived values, as the viewer has them
        EXPECT_EQ(saved->SaveFileA(target.c_str(), &kXsiTypeId, 0), 1);
        return FileBytes(target);
    }
    std::vector<std::string> ExportLines() { return SplitLines(Export()); }

    static std::string Identify(const std::string& path) {
        return CommandOutput("identify -format '%m %wx%h' '" + path + "' 2>/dev/null");
    }

    ox_SCENE* scene_ = nullptr;
    OxPictureFromDibFn heldFromDib_ = nullptr;
    OxLoadPictureFileFn heldLoad_ = nullptr;
    OxCreatePictureFn heldCreate_ = nullptr;
};

TEST_F(XsiMaterialExport, SiMaterialBlocksWithAndWithoutTextures) {
    SaveBmp(dir_.File("out/wood.bmp"), 16, 8);
    MATERIAL3D* named = Material("red paint", 1, 0, 0);
    Picture(named, 0, dir_.File("out/wood.bmp"));
    const float offset = 0.25f;
    named->SetProperty(0x4004, reinterpret_cast<intptr_t>(&offset));
    named->SetProperty(0x4001, 3);  // clamped in U and V
    MATERIAL3D* unnamed = Material("", 0, 1, 0);
    MeshWith(named, "a");
    MeshWith(unnamed, "b");
    SetOption("SaveAsVersion", 1);

    // The power goes through the engine's glossiness: its last digits are not ours.
    const std::vector<std::string> material = {
        "SI_Material red_paint {",
        "1.000000,0.000000,0.000000,0.750000,",
        "224.0000",
        "0.250000,0.500000,0.750000,",
        "0.125000,0.000000,0.500000,",
        "1,",
        "0.500000,0.000000,0.000000,",
    };
    // The power line compared by its leading digits.
    const auto powerCut = [](std::vector<std::string> block) {
        if (block.size() > 2)
            block[2] = block[2].substr(0, 8);
        return block;
    };
    std::vector<std::string> lines = ExportLines();
    EXPECT_EQ(Block(lines, "SI_MaterialLibrary MATLIB-scene {", 2), (std::vector<std::string>{"SI_MaterialLibrary MATLIB-scene {", "2,"}));
    std::vector<std::string> withTexture = material;
    const std::vector<std::string> texture = {
        "SI_Texture2D {", "\"wood.bmp\",", "4,", "16,8,", "0,15,0,7,", "0,", "1, 2,", "0,0,", "1.00000,1.00000,",
        "0.25000,0.00000,", "1.000000,0.000000,0.000000,0.000000,", "0.000000,1.000000,0.000000,0.000000,",
        "0.000000,0.000000,1.000000,0.000000,", "0.000000,0.000000,0.000000,1.000000,", "3,", "1.000000,",
        "0.000000,", "1.000000,", "0.000000,", "0.000000,", "0.000000,", "0.000000,", "}", "}"};
    withTexture.insert(withTexture.end(), texture.begin(), texture.end());
    EXPECT_EQ(powerCut(Block(lines, "SI_Material red_paint {", withTexture.size())), withTexture);
    // Material 1 has no name: it is named by its place.
    EXPECT_EQ(Block(lines, "SI_Material MAT1 {", 2).size(), 2u);

    SetOption("Textures", 0);
    lines = ExportLines();
    std::vector<std::string> bare = material;
    bare.push_back("}");
    EXPECT_EQ(powerCut(Block(lines, "SI_Material red_paint {", bare.size())), bare);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("SI_Texture2D"), std::string::npos);
}

TEST_F(XsiMaterialExport, ShaderChainsByPicturesAndOptions) {
    SaveBmp(dir_.File("out/d.bmp"), 8, 8);
    SaveBmp(dir_.File("out/b.bmp"), 8, 8);
    SaveBmp(dir_.File("out/r.bmp"), 8, 8);
    struct Case {
        const char* what;
        bool diffuse, bump, reflection, transform, transformsOn;
        std::vector<std::string> programs;  // of Shader0, Shader1, ...
    };
    const Case cases[] = {
        {"diffuse only", true, false, false, false, true,
         {"Softimage.OGLDraw.1", "Softimage.OGLT2D.1", "Softimage.OGLShade.1"}},
        {"diffuse with an offset", true, false, false, true, true,
         {"Softimage.OGLDraw.1", "Softimage.OGLTCTrans.1", "Softimage.OGLTCTrans.1", "Softimage.OGLTCTrans.1",
          "Softimage.OGLT2D.1", "Softimage.OGLShade.1"}},
        {"transforms off", true, false, false, true, false,
         {"Softimage.OGLDraw.1", "Softimage.OGLT2D.1", "Softimage.OGLShade.1"}},
        {"no picture", false, false, false, false, true, {"Softimage.OGLDraw.1", "Softimage.OGLShade.1"}},
        {"bump and reflection", true, true, true, false, true,
         {"Softimage.nVBumpDraw.1", "Softimage.OGLDraw.1", "Softimage.OGLT2D.1", "Softimage.OGLShade.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ox_SCENE* scene = NewScene();
        ASSERT_NE(scene, nullptr);
        scene_ = scene;
        MATERIAL3D* m = Material("m", 0.5f, 0.5f, 0.5f);
        if (c.diffuse)
            Picture(m, 0, dir_.File("out/d.bmp"));
        if (c.bump)
            Picture(m, 1, dir_.File("out/b.bmp"));
        if (c.reflection)
            Picture(m, 3, dir_.File("out/r.bmp"));
        {
            const float u = c.transform ? 0.5f : 0, angle = c.transform ? 0.5f : 0, scale = c.transform ? 2 : 0;
            m->SetProperty(0x4004, reinterpret_cast<intptr_t>(&u));
            m->SetProperty(0x4006, reinterpret_cast<intptr_t>(&angle));
            m->SetProperty(0x4002, reinterpret_cast<intptr_t>(&scale));
            m->SetProperty(0x4003, reinterpret_cast<intptr_t>(&scale));
        }
        MeshWith(m);
        SetOption("TextureTransformations", c.transformsOn ? 1 : 0);
        const std::vector<std::string> lines = ExportLines();
        std::vector<std::string> programs;
        for (size_t i = 0; i < c.programs.size() + 1; ++i) {
            const std::vector<std::string> head = Block(lines, "XSI_Shader Shader" + std::to_string(i) + " {", 2);
            if (head.size() == 2)
                programs.push_back(head[1].substr(1, head[1].size() - 3));
        }
        EXPECT_EQ(programs, c.programs);
        // Each node's "previous" names the next; the lighting node's names none.
        const std::string text = [&] {
            std::string all;
            for (const std::string& line : lines)
                all += Trim(line) + "\n";
            return all;
        }();
        for (size_t i = 0; i + 1 < c.programs.size(); ++i)
            EXPECT_NE(text.find("\"previous\",\"Shader" + std::to_string(i + 1) + "\",\"SHADER\","), std::string::npos) << i;
        EXPECT_EQ(Count(text, "\"previous\",\"\",\"\","), 1u);
        EXPECT_NE(text.find("\"RealTime\",\"Shader0\","), std::string::npos);
        if (c.diffuse) {
            const char* image = c.bump ? "\"Texture\",\"d.bmp\",\"IMAGE\"," : "\"Texture_1\",\"d.bmp\",\"IMAGE\",";
            EXPECT_NE(text.find(image), std::string::npos);
        }
    }
}

TEST_F(XsiMaterialExport, PicturesAreCopiedBesideTheFileAndNamedRelativeToIt) {
    SaveBmp(dir_.File("out/beside.bmp"), 32, 16);
    SaveBmp(dir_.File("elsewhere/far.bmp"), 20, 10);
    MATERIAL3D* m = Material("m", 1, 1, 1);
    Picture(m, 0, dir_.File("out/beside.bmp"));
    Picture(m, 1, dir_.File("elsewhere/far.bmp"));
    Picture(m, 3, "", 12, 6);
    MeshWith(m);
    SetOption("SaveAsVersion", 1);
    const std::string text = Export();
    // Used as it is, copied under its own name, written under the output's name.
    const std::string far = dir_.File("out/far.bmp"), made = dir_.File("out/scene0.bmp");
    ASSERT_TRUE(fs::exists(far));
    ASSERT_TRUE(fs::exists(made));
    EXPECT_EQ(Count(text, "\"beside.bmp\","), 1u);
    EXPECT_EQ(Count(text, "\"far.bmp\","), 1u);
    EXPECT_EQ(Count(text, "\"scene0.bmp\","), 1u);
    if (std::system("identify -version >/dev/null 2>&1") == 0) {
        EXPECT_EQ(Identify(far), "BMP3 20x10");
        EXPECT_EQ(Identify(made), "BMP3 12x6");
    }

    // Copies into a folder of their own: the file names them by their full paths.
    const std::string folder = dir_.File("maps");
    fs::create_directories(folder);
    SetOption("txt\\docopy", 1);
    const std::u16string wideFolder = OxToWide(folder);
    ASSERT_EQ(api_->SetOptionString(&kXsiTypeId, "txt\\folder", wideFolder.c_str()), 1);
    const std::string copied = Export();
    for (const char* name : {"beside.bmp", "far.bmp", "scene0.bmp"}) {
        EXPECT_TRUE(fs::exists(folder + "/" + name)) << name;
        EXPECT_EQ(Count(copied, "\"" + folder + "/" + name + "\","), 1u) << name;
    }
}

TEST_F(XsiMaterialExport, PictureTypesNamesAndRescaling) {
    if (std::system("identify -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick's identify is not installed";
    MATERIAL3D* m = Material("m", 1, 1, 1);
    Picture(m, 0, "", 600, 300);
    MeshWith(m);
    SetOption("SaveAsVersion", 1);

    // A '%' in the output name is only text.
    const std::string percent = Export(dir_.File("out/50%off.xsi"));
    EXPECT_EQ(Count(percent, "\"50%off0.bmp\","), 1u);
    EXPECT_EQ(Identify(dir_.File("out/50%off0.bmp")), "BMP3 600x300");

    SetOption("TxtMaps", 3);
    const std::string ppm = Export(dir_.File("out/p.xsi"));
    EXPECT_EQ(Count(ppm, "\"p0.ppm\","), 1u);
    std::ifstream in(dir_.File("out/p0.ppm"), std::ios::binary);
    char magic[2] = {};
    in.read(magic, 2);
    EXPECT_EQ(std::string(magic, 2), "P6");
    EXPECT_EQ(Identify(dir_.File("out/p0.ppm")), "PPM 600x300");

    SetOption("TxtMaps", 1);
    SetOption("Rescale2d", 1);
    SetOption("MaxDimension", 64);
    Export(dir_.File("out/small.xsi"));
    EXPECT_EQ(Identify(dir_.File("out/small0.bmp")), "BMP3 64x64");
}

TEST_F(XsiMaterialExport, NoPictureKeepsAnEntryOnceTheWriterEnds) {
    SaveBmp(dir_.File("elsewhere/far.bmp"), 4, 4);
    MATERIAL3D* m = Material("m", 1, 1, 1);
    Picture(m, 0, dir_.File("elsewhere/far.bmp"));
    MeshWith(m);
    Export();
    TPicture* picture = m->GetChannelPicture(0);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->ExportEntry(), nullptr);
}

// A stream whose file name is the given text; it takes whatever is written.
class NamedStream final : public StubStream {
public:
    explicit NamedStream(std::u16string name) : StubStream(std::move(name)) {}
    int Write(const void*, int count) override { return count; }
    int WriteLineA(const char*) override { return 1; }
};

// Output names past the 260 characters of a short path buffer are taken whole; one too long for any
// path is refused with a message and nothing is exported. The writer is driven directly, on streams
// of the test's own.
TEST_F(XsiMaterialExport, LongOutputNamesAreTakenWholeOrRefused) {
    MATERIAL3D* m = Material("m", 1, 1, 1);
    Picture(m, 0, "", 4, 2);
    MeshWith(m);
    const std::string folder = dir_.File("out/" + std::string(200, 'f'));
    fs::create_directories(folder);
    const std::string target = folder + "/" + std::string(100, 'n') + ".xsi";
    ASSERT_GT(target.size(), 300u);
    const std::string copy = std::string(100, 'n') + "0.bmp";

    OX_API* const heldApi = XsiApi();
    const HMODULE heldModule = XsiModule();
    XsiSetApi(api_, nullptr);
    {
        NamedStream stream(OxToWide(target));
        TXSIWriter writer(&stream, scene_);
        writer.ExportTextures();
        EXPECT_TRUE(fs::exists(folder + "/" + copy));
        EXPECT_EQ(writer.TextureName(m, 0), copy);
    }
    EXPECT_EQ(m->GetChannelPicture(0)->ExportEntry(), nullptr);
    {
        NamedStream stream(OxToWide(dir_.File("out/")) + std::u16string(5000, u'x') + u".xsi");
        TXSIWriter writer(&stream, scene_);
        writer.ExportTextures();
        EXPECT_EQ(writer.TextureRecord().pictures, nullptr);
        EXPECT_EQ(writer.TextureRecord().first, nullptr);
        EXPECT_EQ(writer.TextureName(m, 0), "");
    }
    XsiSetApi(heldApi, heldModule);
    const std::vector<LogLine> log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().kind, 2);
    EXPECT_NE(log.back().text.find("too long"), std::string::npos);
}

// What the reader makes of the library, in each form: the materials of the mesh's polygons.
// Texture file names go between quotes whole, blanks and punctuation kept, so that they still
// name their files; a name holding a double quote cannot be written and is left out, with a
// warning.
TEST_F(XsiMaterialExport, TextureFileNamesAreWrittenWholeOrRefused) {
    const std::string plain = "my wall, {1}; <a>.bmp", quoted = "say \"cheese\".bmp";
    SaveBmp(dir_.File("out/" + plain), 8, 8);
    SaveBmp(dir_.File("out/" + quoted), 8, 8);
    MATERIAL3D* wall = Material("wall", 0.25f, 0.5f, 1);
    Picture(wall, 0, dir_.File("out/" + plain));
    MeshWith(wall, "first");
    MATERIAL3D* smile = Material("smile", 1, 0.5f, 0.25f);
    Picture(smile, 0, dir_.File("out/" + quoted));
    MeshWith(smile, "second");
    const std::string warning = "dotXSI export: the texture file name " + quoted +
                                " holds a double quote, which the file cannot carry; the texture is left out";
    for (int version : {0, 1, 2}) {
        SCOPED_TRACE(version);
        SetOption("SaveAsVersion", version);
        OxClearMessageLog();
        const std::string text = Export();
        EXPECT_EQ(Log(), (std::vector<LogLine>{{2, warning}}));
        EXPECT_EQ(Count(text, "\"" + plain + "\""), 1u) << text;
        EXPECT_EQ(Count(text, "cheese"), 0u);
        ox_SCENE* back = nullptr;
        ASSERT_EQ(Import(text, &back), 1) << text;
        char file[kOxPathChars] = {};
        auto* read = static_cast<MATERIAL3D*>(back->View(ox_SCENE::kViewMaterials)->FindByName("wall"));
        ASSERT_NE(read, nullptr);
        read->GetProperty(0x4008, file);
        EXPECT_EQ(fs::path(file).filename(), plain);
        read = static_cast<MATERIAL3D*>(back->View(ox_SCENE::kViewMaterials)->FindByName("smile"));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->GetProperty(0x4008, file), 0);
    }
}

// Without materials nothing in the file names a picture, and none is written beside it.
TEST_F(XsiMaterialExport, WithoutMaterialsNoPictureIsWritten) {
    MATERIAL3D* m = Material("m", 1, 1, 1);
    Picture(m, 0, "", 12, 6);
    MeshWith(m);
    SetOption("Materials", 0);
    const std::string text = Export();
    EXPECT_EQ(Count(text, "scene0"), 0u);
    EXPECT_FALSE(fs::exists(dir_.File("out/scene0.bmp")));
    SetOption("Materials", 1);
    EXPECT_EQ(Count(Export(), "\"scene0.bmp\""), 1u);
    EXPECT_TRUE(fs::exists(dir_.File("out/scene0.bmp")));
}

// Each version's file, read back and saved again three times, keeps the colours, the picture, the
// specular power and the opacity of the material (version 0 the shininess as well).
TEST_F(XsiMaterialExport, MaterialsReadBackInEveryVersion) {
    SaveBmp(dir_.File("out/wood.bmp"), 8, 8);
    MATERIAL3D* m = Material("wood", 0.25f, 0.5f, 1);
    const float half = 0.5f;
    m->SetProperty(210, reinterpret_cast<intptr_t>(&half));
    Picture(m, 0, dir_.File("out/wood.bmp"));
    MeshWith(m);
    for (int version : {0, 1, 2}) {
        SetOption("SaveAsVersion", version);
        ox_SCENE* saved = scene_;
        for (int cycle = 1; cycle <= 3; ++cycle) {
            SCOPED_TRACE(testing::Message() << "version " << version << " cycle " << cycle);
            Export("", saved);
            ox_SCENE* back = nullptr;
            ASSERT_EQ(ImportFile(dir_.File("out/scene.xsi"), &back), 1);
            back->Commit(0);
            saved = back;
            auto* read = static_cast<MATERIAL3D*>(back->View(ox_SCENE::kViewMaterials)->FindByName("wood"));
            ASSERT_NE(read, nullptr);
            for (int id : {200, 201, 202, 215}) {
                float want[3] = {}, got[3] = {};
                m->GetProperty(id, want);
                read->GetProperty(id, got);
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(got[k], want[k], 1e-5f) << id;
            }
            char file[260] = {};
            read->GetProperty(0x4008, file);
            EXPECT_EQ(fs::path(file).filename(), "wood.bmp") << file;
            std::vector<int> kept = {210, 224};
            if (version == 0)
                kept.push_back(220);
            for (const int id : kept) {
                float want = 0, got = 0;
                m->GetProperty(id, &want);
                read->GetProperty(id, &got);
                EXPECT_NEAR(got, want, 1e-3f * want) << id;
            }
        }
    }
}

// A picture that did not load is named by the rule loaded ones follow, so that the saved file
// still finds it: a name relative to the file the scene was read from is taken from that file's
// folder and written whole, or by its name alone when the output lies beside it.
TEST_F(XsiMaterialExport, TexturesThatDidNotLoadKeepTheirFolder) {
    MATERIAL3D* m = Material("oak", 1, 1, 1);
    m->SetProperty(0x4008, reinterpret_cast<intptr_t>("textures/wood/oak.bmp"));
    MeshWith(m);
    const std::string folder = dir_.File("src/textures/wood");
    for (int version : {0, 1, 2}) {
        SCOPED_TRACE(version);
        SetOption("SaveAsVersion", version);
        fs::remove_all(dir_.File("src"));
        fs::create_directories(dir_.File("src"));
        // Written by a scene that was read from nowhere, the name stays as it is.
        EXPECT_EQ(Count(Export(dir_.File("src/scene.xsi")), "\"textures/wood/oak.bmp\""), 1u);
        // Opened from there while the picture is missing, then saved elsewhere and beside it.
        ox_SCENE* opened = Open(dir_.File("src/scene.xsi"));
        ASSERT_NE(opened, nullptr);
        fs::create_directories(folder);
        ASSERT_EQ(opened->SaveFileA(dir_.File("out/moved.xsi").c_str(), &kXsiTypeId, 0), 1);
        ASSERT_EQ(opened->SaveFileA((folder + "/beside.xsi").c_str(), &kXsiTypeId, 0), 1);
        EXPECT_EQ(Count(FileBytes(dir_.File("out/moved.xsi")), "\"" + folder + "/oak.bmp\""), 1u);
        EXPECT_EQ(Count(FileBytes(folder + "/beside.xsi"), "\"oak.bmp\""), 1u);
        // With the picture in place, the moved file finds it.
        SaveBmp(folder + "/oak.bmp", 8, 8);
        ox_SCENE* moved = Open(dir_.File("out/moved.xsi"));
        ASSERT_NE(moved, nullptr);
        auto* read = static_cast<MATERIAL3D*>(moved->View(ox_SCENE::kViewMaterials)->FindByName("oak"));
        ASSERT_NE(read, nullptr);
        char file[kOxPathChars] = {};
        read->GetProperty(0x4008, file);
        EXPECT_EQ(std::string(file), folder + "/oak.bmp");
        moved->ReloadTextures(0);
        EXPECT_NE(read->GetChannelPicture(0), nullptr);
    }
}

}  // namespace
}  // namespace xsitest
