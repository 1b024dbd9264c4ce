#include "SafeSave_internal.h"
#include "SceneMTL.h"
#include "SceneOBJ.h"
#include "ShaderImage.h"
#include "ShaderNode.h"
#include "obj_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <csignal>

namespace {

// Writes the scene as path through a temporary file, as a scene save does.
int WriteObj(CvScene& scene, const std::string& path, std::string* error = nullptr) {
    CvSceneFormatOBJ format;
    std::string why;
    const int ok = CvSaveThroughTemporary(
        UIString(path.c_str()),
        [&](CvIO& io) {
            format.Attach(&io, 0);
            return format.Write(&scene, "", nullptr);
        },
        &why);
    if (error)
        *error = why.empty() ? format.GetError() : why;
    return ok;
}

std::string FileText(const std::string& path) {
    Bytes b = ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : LinesOf(text)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    }
    return out;
}

// The numbers of a face line "f a/b/c d/e/f ...", corner by corner.
std::vector<std::array<int, 3>> FaceIndices(const std::string& line) {
    std::vector<std::array<int, 3>> corners;
    std::istringstream in(line.substr(2));
    for (std::string corner; in >> corner;) {
        std::array<int, 3> c{};
        EXPECT_EQ(3, std::sscanf(corner.c_str(), "%d/%d/%d", &c[0], &c[1], &c[2])) << corner;
        corners.push_back(c);
    }
    return corners;
}

// A record line as the writer lays out its numbers: each right-aligned in 12 places.
std::string RecordLine(const char* keyword, std::vector<const char*> numbers) {
    std::string line = keyword;
    for (const char* n : numbers)
        line += " " + std::string(12 - std::strlen(n), ' ') + n;
    return line;
}

}  // namespace

TEST(ObjWrite, ATriangleGivesTheHeaderTheGroupTheSummaryAndOneFace) {
    ScratchDir dir;
    CvScene scene;
    CvModel* tri = AddNamedModel(scene, "tri");
    AddCornersFace(tri, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, nullptr, {{0.25f, 0.75f}, {0, 0}, {1, 1}});
    ASSERT_EQ(1, WriteObj(scene, dir.File("one.obj")));
    const std::string text = FileText(dir.File("one.obj"));
    const std::vector<std::string> lines = LinesOf(text);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ("# OBJ (Wavefront) file", lines[0]);
    EXPECT_EQ("# Output from Corvane's OBJ Saver.", lines[1]);
    EXPECT_EQ("# ", lines[2].substr(0, 2));
    EXPECT_EQ("", lines[3]);
    EXPECT_EQ("mtllib one.mtl", lines[4]);
    EXPECT_EQ("", lines[5]);
    EXPECT_EQ("# model:", lines[6]);
    EXPECT_EQ("g tri", lines[7]);
    EXPECT_NE(std::string::npos, text.find("# summary for object:\n"
                                           "#     vertices   (v)  = 3\n"
                                           "#     UV coords  (vt) = 3\n"
                                           "#     normals    (vn) = 1\n"
                                           "#     faces      (f)  = 1\n\n"));
    EXPECT_EQ(3u, LinesStartingWith(text, "v ").size());
    EXPECT_EQ(std::vector<std::string>{RecordLine("vn", {"0", "0", "1"})}, LinesStartingWith(text, "vn "));
    // v goes out flipped back: the stored (0.25, 0.75) is the file's (0.25, 0.25).
    const std::vector<std::string> vt = LinesStartingWith(text, "vt ");
    EXPECT_NE(vt.end(), std::find(vt.begin(), vt.end(), RecordLine("vt", {"0.25", "0.25"})));
    const std::vector<std::string> faces = LinesStartingWith(text, "f ");
    ASSERT_EQ(1u, faces.size());
    EXPECT_EQ(' ', faces[0].back());  // every corner, the last one too, is followed by a space
    ASSERT_EQ(3u, FaceIndices(faces[0]).size());
    for (const auto& c : FaceIndices(faces[0])) {
        EXPECT_TRUE(c[0] >= 1 && c[0] <= 3 && c[1] >= 1 && c[1] <= 3 && c[2] == 1);
    }
    EXPECT_EQ("\n# end of file\n\n", text.substr(text.size() - 16));
}

TEST(ObjWrite, EqualValuesAreWrittenOnceAndIndicesRunOnAcrossModels) {
    ScratchDir dir;
    CvScene scene;
    CvModel* quad = AddNamedModel(scene, "quad");
    AddCornersFace(quad, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    AddCornersFace(quad, {{0, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    scene.AddActor(std::make_unique<CvCamera>());  // a model-less actor does not end the models
    CvModel* other = AddNamedModel(scene, nullptr);
    AddCornersFace(other, {{5, 0, 0}, {6, 0, 0}, {5, 1, 0}});
    ASSERT_EQ(1, WriteObj(scene, dir.File("two.obj")));
    const std::string text = FileText(dir.File("two.obj"));
    EXPECT_EQ(7u, LinesStartingWith(text, "v ").size());  // 4 of the quad, 3 of the triangle
    EXPECT_EQ((std::vector<std::string>{"g quad", "g "}), LinesStartingWith(text, "g "));
    const std::vector<std::string> faces = LinesStartingWith(text, "f ");
    ASSERT_EQ(3u, faces.size());
    // The triangle's indices come after the quad's 4 positions, 1 texture coordinate, 1 normal.
    for (const auto& c : FaceIndices(faces[2])) {
        EXPECT_GE(c[0], 5);
        EXPECT_LE(c[0], 7);
        EXPECT_EQ(2, c[1]);
        EXPECT_EQ(2, c[2]);
    }
}

TEST(ObjWrite, ASceneWithoutModelsGivesHeaderAndEnd) {
    ScratchDir dir;
    CvScene scene;
    scene.AddActor(std::make_unique<CvCamera>());
    ASSERT_EQ(1, WriteObj(scene, dir.File("empty.obj")));
    const std::string text = FileText(dir.File("empty.obj"));
    EXPECT_EQ(std::string::npos, text.find("# model:"));
    EXPECT_NE(std::string::npos, text.find("mtllib empty.mtl\n\n\n# end of file\n\n"));
}

TEST(ObjWrite, MaterialChangesGiveUsemtlLines) {
    ScratchDir dir;
    CvScene scene;
    Shader* red = scene.FindShader("red", 1);
    Shader* blue = scene.FindShader("blue", 1);
    CvModel* m = AddNamedModel(scene, "m");
    for (Shader* s : {red, red, blue, red, static_cast<Shader*>(nullptr), red})
        AddCornersFace(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, s);
    ASSERT_EQ(1, WriteObj(scene, dir.File("mats.obj")));
    const std::string text = FileText(dir.File("mats.obj"));
    EXPECT_EQ((std::vector<std::string>{"usemtl red", "usemtl blue", "usemtl red"}),
              LinesStartingWith(text, "usemtl "));
    EXPECT_NE(std::string::npos, text.find("\nusemtl blue\n\nf "));
}

TEST(ObjWrite, TheLibraryHoldsColoursAndMapsAndLiesBesideTheTarget) {
    ScratchDir dir;
    CvScene scene;
    Shader* s = scene.FindShader("paint", 1);
    s->GetRootNode()->SetColor("DiffuseColor", 1, 0, 0, 1);
    s->GetRootNode()->SetColor("Opacity", 0.5, 0.25, 1, 1);
    ShaderImage image;
    image.SetFileName(UIString("bumps.tga"));
    image.SetBasePathName(UIString("/maps/"));
    ShaderNode* node = s->AddNode();
    node->SetPointer("ShaderImage", &image);
    s->GetRootNode()->SetNodeRef("Bump", node, "OutColor");
    AddCornersFace(AddNamedModel(scene, "m"), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, s);
    // The library is named after the target, not after the temporary file the save writes first.
    ASSERT_EQ(1, WriteObj(scene, dir.File("my model.obj")));
    std::vector<std::string> files = FilesIn(dir.Path());
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::string>{"my model.mtl", "my model.obj"}), files);
    EXPECT_NE(std::string::npos, FileText(dir.File("my model.obj")).find("\nmtllib my model.mtl\n"));
    const std::string mtl = FileText(dir.File("my model.mtl"));
    const std::string header = "# OBJ (Wavefront) MTL file\n# Output from Corvane's OBJ/MTL Saver.\n# ";
    EXPECT_EQ(header, mtl.substr(0, header.size()));
    EXPECT_NE(std::string::npos, mtl.find("\nnewmtl paint\n"
                                          "kd 1.0000 0.0000 0.0000\n"
                                          "d 0.5000 0.2500 1.0000\n"
                                          "map_bump /maps/bumps.tga\n"));
}

// A scene read from a file has image nodes with a file name but no loaded image: their maps must
// survive a save.
TEST(ObjWrite, MapsOfImageNodesWithoutALoadedImageAreKept) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.File("in"));
    WriteFileText(dir.File("in/m.mtl"), "newmtl skin\nmap_Kd skin.png\nmap_Bump -bm 2 /maps/bump.tga\n");
    WriteFileText(dir.File("in/m.obj"), "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl skin\nf 1 2 3\n");
    ObjRead r = ReadObjFile(dir.File("in/m.obj"));
    ASSERT_EQ(1, r.result) << r.error;
    ASSERT_EQ(1, WriteObj(*r.scene, dir.File("out.obj")));
    const std::string mtl = FileText(dir.File("out.mtl"));
    EXPECT_NE(std::string::npos, mtl.find("\nmap_kd " + dir.File("in/skin.png") + "\n")) << mtl;
    EXPECT_NE(std::string::npos, mtl.find("\nmap_bump /maps/bump.tga\n")) << mtl;
}

namespace {

// The current folder for one scope, given back after it.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& folder) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~CurrentFolder() {
        std::error_code ignored;
        std::filesystem::current_path(before_, ignored);
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::filesystem::path before_;
};

}  // namespace

// A scene opened by a relative path and saved into another folder names its maps from the new
// library's folder, not from the working folder: another reader, in another working folder, opens
// the saved scene with its textures.
TEST(ObjWrite, MapsOfASceneOpenedByARelativePathAreFoundFromTheNewLibrary) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.File("in/maps"));
    std::filesystem::create_directories(dir.File("out/deeper"));
    WriteFileText(dir.File("in/maps/skin.png"), "a picture");
    WriteFileText(dir.File("in/m.mtl"), "newmtl skin\nmap_Kd maps/skin.png\nmap_Ka .\\maps\\skin.png\n");
    WriteFileText(dir.File("in/m.obj"), "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl skin\nf 1 2 3\n");
    {
        CurrentFolder here(dir.Path());
        ObjRead r = ReadObjFile("in/m.obj");
        ASSERT_EQ(1, r.result) << r.error;
        ASSERT_EQ(1, WriteObj(*r.scene, dir.File("out/deeper/saved.obj")));
    }
    const std::string mtl = FileText(dir.File("out/deeper/saved.mtl"));
    EXPECT_NE(std::string::npos, mtl.find("\nmap_kd ../../in/maps/skin.png\n")) << mtl;
    EXPECT_NE(std::string::npos, mtl.find("\nmap_ka ../../in/maps/skin.png\n")) << mtl;
    ObjRead again = ReadObjFile(dir.File("out/deeper/saved.obj"));
    ASSERT_EQ(1, again.result) << again.error;
    const Shader* skin = again.scene->FindShader("skin", 0);
    ASSERT_NE(nullptr, skin);
    for (const char* attribute : {"DiffuseColor", "AmbientColor"}) {
        SCOPED_TRACE(attribute);
        const ShaderNode* image = skin->GetRootNode()->GetChildNodeViaCopy(attribute);
        ASSERT_NE(nullptr, image);
        UIString file, folder;
        image->GetUIString("FileName", file);
        image->GetUIString("BasePathName", folder);
        const std::string found = std::string(folder.Text() ? folder.Text() : "") + (file.Text() ? file.Text() : "");
        EXPECT_TRUE(std::filesystem::exists(found)) << found;
    }
}

// Colours and maps survive saving again and again: a "Kd" that came with a "map_Kd" (the reader
// keeps it as the image's multiplier) is written with the map, every colour reads back as the byte
// it was written from, and a map named relative to the library is written as it was read when the
// library goes to the same folder, and as one path without the "./" between folder and name when it
// goes elsewhere.
TEST(ObjWrite, ColoursAndMapsSurviveRepeatedSaves) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.File("in"));
    WriteFileText(dir.File("in/m.mtl"), "newmtl skin\nKd 0.9 0.5 0.7\nmap_Kd .\\tex.png\nKs 0.25 0.75 1\n");
    WriteFileText(dir.File("in/m.obj"), "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl skin\nf 1 2 3\n");
    auto colourBytes = [](const ShaderNode* node, const char* attribute) {
        uint32_t packed = 0;
        const ShaderValue* value = node ? node->FindValue(attribute) : nullptr;
        EXPECT_TRUE(value && value->GetColorARGB(&packed)) << attribute;
        return packed & 0xFFFFFFu;
    };
    std::string path = dir.File("in/m.obj");
    for (int round = 0; round <= 5; ++round) {
        SCOPED_TRACE(testing::Message() << "after " << round << " saves");
        ObjRead r = ReadObjFile(path);
        ASSERT_EQ(1, r.result) << r.error;
        const Shader* skin = r.scene->FindShader("skin", 0);
        ASSERT_NE(nullptr, skin);
        const ShaderNode* image = skin->GetRootNode()->GetChildNodeViaCopy("DiffuseColor");
        ASSERT_NE(nullptr, image);
        UIString file;
        image->GetUIString("FileName", file);
        EXPECT_STREQ(".\\tex.png", file.Text());
        EXPECT_EQ(0xE680B3u, colourBytes(image, "ColorMultiplier")) << "230, 128, 179";
        EXPECT_EQ(0x40BFFFu, colourBytes(skin->GetRootNode(), "SpecularColor")) << "64, 191, 255";
        path = dir.File("in/saved" + std::to_string(round) + ".obj");
        ASSERT_EQ(1, WriteObj(*r.scene, path));
        const std::string mtl = FileText(dir.File("in/saved" + std::to_string(round) + ".mtl"));
        EXPECT_NE(std::string::npos, mtl.find("\nkd 0.9020 0.5020 0.7020\n")) << mtl;
        EXPECT_NE(std::string::npos, mtl.find("\nmap_kd .\\tex.png\n")) << mtl;
    }
    ObjRead r = ReadObjFile(path);
    ASSERT_EQ(1, r.result) << r.error;
    ASSERT_EQ(1, WriteObj(*r.scene, dir.File("elsewhere.obj")));
    const std::string mtl = FileText(dir.File("elsewhere.mtl"));
    EXPECT_NE(std::string::npos, mtl.find("\nmap_kd " + dir.File("in/tex.png") + "\n")) << mtl;
}

// The model keeps faces only: a file of points and lines loads without faces, and what the writer
// makes of that scene (a library line and no vertices) loads again.
TEST(ObjWrite, AFileOfPointsAndLinesSavesAndLoadsAgain) {
    ScratchDir dir;
    WriteFileText(dir.File("wire.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\ng wire\np 1\nl 1 2 3\n");
    ObjRead first = ReadObjFile(dir.File("wire.obj"));
    ASSERT_EQ(1, first.result) << first.error;
    ASSERT_EQ(1, WriteObj(*first.scene, dir.File("again.obj")));
    ObjRead second = ReadObjFile(dir.File("again.obj"));
    ASSERT_EQ(1, second.result) << second.error;
    ASSERT_EQ(ModelsOf(*first.scene).size(), ModelsOf(*second.scene).size());
    for (CvModel* m : ModelsOf(*second.scene))
        EXPECT_EQ(0, m->GetPolygonCount());
    ASSERT_EQ(1, WriteObj(*second.scene, dir.File("third.obj")));
    EXPECT_EQ(1, ReadObjFile(dir.File("third.obj")).result);
}

TEST(ObjWrite, WhatIsWrittenReadsBackTheSame) {
    ScratchDir dir;
    CvScene scene;
    Shader* wood = scene.FindShader("wood", 1);
    wood->GetRootNode()->SetColor("DiffuseColor", 0.6, 0.4, 0.2, 1);
    CvModel* first = AddNamedModel(scene, "first");
    AddCornersFace(first, {{0.1f, 0.2f, 0.3f}, {1.5f, -2.25f, 3e-5f}, {-7, 8, 9}, {4, 4, 4}}, wood,
                          {{0.1f, 0.9f}, {0.5f, 0.5f}, {1, 0}, {0.3f, 0.7f}});
    CvModel* second = AddNamedModel(scene, "second");
    AddCornersFace(second, {{123456.7f, 0, 0}, {0, 1e-7f, 0}, {0, 0, -1}}, nullptr,
                          {{0.25f, 0.75f}, {0, 1}, {1, 1}});
    ASSERT_EQ(1, WriteObj(scene, dir.File("round.obj")));

    ObjRead r = ReadObjFile(dir.File("round.obj"));
    ASSERT_EQ(1, r.result) << r.error;
    std::vector<CvModel*> models = ModelsOf(*r.scene);
    ASSERT_EQ(2u, models.size());
    CvModel* written[] = {first, second};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(UINameOf(*written[i]), UINameOf(*models[i]));
        std::vector<FaceCorners> want = FacesOf(*written[i]);
        std::vector<FaceCorners> got = FacesOf(*models[i]);
        ASSERT_EQ(want.size(), got.size());
        for (size_t f = 0; f < want.size(); ++f) {
            ASSERT_EQ(want[f].positions.size(), got[f].positions.size());
            for (size_t c = 0; c < want[f].positions.size(); ++c) {
                // Every digit a float needs is written: the same floats come back.
                EXPECT_EQ(want[f].positions[c].x, got[f].positions[c].x);
                EXPECT_EQ(want[f].positions[c].y, got[f].positions[c].y);
                EXPECT_EQ(want[f].positions[c].z, got[f].positions[c].z);
                EXPECT_NEAR(want[f].u[c], got[f].u[c], 1e-7);
                EXPECT_NEAR(want[f].v[c], got[f].v[c], 1e-7);
            }
        }
    }
    // The material came back through the library.
    std::vector<FaceCorners> faces = FacesOf(*models[0]);
    EXPECT_EQ("wood", ShaderNameOf(faces[0].shader));
    double red = 0, green = 0, blue = 0, alpha = 0;
    ASSERT_EQ(1, faces[0].shader->GetRootNode()->GetColor("DiffuseColor", &red, &green, &blue, &alpha));
    EXPECT_NEAR(0.6, red, 1.0 / 255);
}

namespace {

uint32_t BitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

}  // namespace

// Saving keeps every float: positions, normals and u come back bit for bit, whatever digits they
// need, and v as the reader's flip of the written 1 - v gives it; from the second save on a save
// of what was read is the same file.
TEST(ObjWrite, EveryFloatSurvivesASaveAndTheSecondSaveIsTheLast) {
    ScratchDir dir;
    CvScene scene;
    std::mt19937 random(159);
    // Bit patterns reach every exponent, subnormals included; an infinity or a NaN has no digits.
    auto anyFloat = [&random] {
        for (;;) {
            const uint32_t bits = static_cast<uint32_t>(random());
            float value;
            std::memcpy(&value, &bits, 4);
            if (std::isfinite(value))
                return value;
        }
    };
    std::uniform_real_distribution<float> ordinary(-1000.0f, 1000.0f);
    // Two faces a model: the reader leaves the normals of so few faces as the file gives them.
    auto addFace = [](CvModel* model, int corners, const std::function<float()>& next) {
        CvPolygon p;
        p.SetCornerCount(corners);
        for (int i = 0; i < corners; ++i) {
            p.Positions()[i] = CvVector3(next(), next(), next());
            p.Normals()[i] = CvVector3(next(), next(), next());
            p.U()[i] = next();
            p.V()[i] = next();
        }
        model->AddFace(&p);
    };
    CvModel* patterns = AddNamedModel(scene, "patterns");
    addFace(patterns, 500, anyFloat);
    addFace(patterns, 500, [&] { return ordinary(random); });
    // -100000.375 needs nine digits: with eight it was written -100000.38 and read -100000.3828125.
    CvModel* nine = AddNamedModel(scene, "nine");
    addFace(nine, 3, [] { return -100000.375f; });

    ASSERT_EQ(1, WriteObj(scene, dir.File("first.obj")));
    EXPECT_NE(std::string::npos, FileText(dir.File("first.obj")).find("v  -100000.375  -100000.375  -100000.375\n"));
    ObjRead first = ReadObjFile(dir.File("first.obj"));
    ASSERT_EQ(1, first.result) << first.error;
    const std::vector<CvModel*> models = ModelsOf(*first.scene);
    ASSERT_EQ(2u, models.size());
    const CvModel* written[] = {patterns, nine};
    for (size_t m = 0; m < 2; ++m) {
        const std::vector<FaceCorners> want = FacesOf(*written[m]);
        const std::vector<FaceCorners> got = FacesOf(*models[m]);
        ASSERT_EQ(want.size(), got.size());
        for (size_t f = 0; f < want.size(); ++f) {
            ASSERT_EQ(want[f].positions.size(), got[f].positions.size());
            for (size_t c = 0; c < want[f].positions.size(); ++c) {
                SCOPED_TRACE(testing::Message() << "model " << m << " face " << f << " corner " << c);
                const CvVector3 wp = want[f].positions[c], gp = got[f].positions[c];
                const CvVector3 wn = want[f].normals[c], gn = got[f].normals[c];
                ASSERT_EQ((std::array{BitsOf(wp.x), BitsOf(wp.y), BitsOf(wp.z)}),
                          (std::array{BitsOf(gp.x), BitsOf(gp.y), BitsOf(gp.z)}));
                ASSERT_EQ((std::array{BitsOf(wn.x), BitsOf(wn.y), BitsOf(wn.z)}),
                          (std::array{BitsOf(gn.x), BitsOf(gn.y), BitsOf(gn.z)}));
                ASSERT_EQ(BitsOf(want[f].u[c]), BitsOf(got[f].u[c]));
                const float file = static_cast<float>(1.0 - want[f].v[c]);
                ASSERT_EQ(BitsOf(1.0f - file), BitsOf(got[f].v[c])) << want[f].v[c];
            }
        }
    }

    // The same name in two folders: the files differ in nothing but their values.
    std::filesystem::create_directories(dir.File("second"));
    std::filesystem::create_directories(dir.File("third"));
    ASSERT_EQ(1, WriteObj(*first.scene, dir.File("second/m.obj")));
    ObjRead second = ReadObjFile(dir.File("second/m.obj"));
    ASSERT_EQ(1, second.result) << second.error;
    ASSERT_EQ(1, WriteObj(*second.scene, dir.File("third/m.obj")));
    const std::string secondText = FileText(dir.File("second/m.obj"));
    EXPECT_EQ(secondText, FileText(dir.File("third/m.obj")));
    EXPECT_GT(LinesStartingWith(secondText, "vt ").size(), 1000u);
}

// Our writer puts a face on one line however many corners it has; the reader must take it whole.
TEST(ObjWrite, FacesWithThousandsOfCornersReadBackWhole) {
    ScratchDir dir;
    CvScene scene;
    CvModel* model = AddNamedModel(scene, "rings");
    // Around the corner count at which the reader's corner scratch leaves small memory (32,768).
    const std::vector<int> kCounts = {30000, 1000, 32769, 40000};
    for (int count : kCounts) {
        std::vector<CvVector3> ring;
        for (int i = 0; i < count; ++i) {
            const double angle = 2.0 * 3.14159265358979 * i / count;
            ring.emplace_back(static_cast<float>(count * std::cos(angle)), static_cast<float>(count * std::sin(angle)),
                              static_cast<float>(count));
        }
        AddCornersFace(model, ring);
    }
    ASSERT_EQ(1, WriteObj(scene, dir.File("rings.obj")));

    ObjRead r = ReadObjFile(dir.File("rings.obj"));
    ASSERT_EQ(1, r.result) << r.error;
    std::vector<FaceCorners> want = FacesOf(*model);
    std::vector<FaceCorners> got = FacesOf(*ModelsOf(*r.scene)[0]);
    ASSERT_EQ(kCounts.size(), got.size());
    for (size_t f = 0; f < kCounts.size(); ++f) {
        ASSERT_EQ(want[f].positions.size(), got[f].positions.size());
        for (size_t c = 0; c < want[f].positions.size(); ++c) {
            ASSERT_FLOAT_EQ(want[f].positions[c].x, got[f].positions[c].x) << "face " << f << " corner " << c;
            ASSERT_FLOAT_EQ(want[f].positions[c].y, got[f].positions[c].y) << "face " << f << " corner " << c;
        }
    }
}

TEST(ObjWrite, NamesCannotBreakTheLines) {
    ScratchDir dir;
    CvScene scene;
    Shader* s = scene.FindShader("two\nlines", 1);
    AddCornersFace(AddNamedModel(scene, "evil\nmtllib /etc/passwd"), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, s);
    ASSERT_EQ(1, WriteObj(scene, dir.File("names.obj")));
    const std::string text = FileText(dir.File("names.obj"));
    EXPECT_EQ(std::vector<std::string>{"mtllib names.mtl"}, LinesStartingWith(text, "mtllib"));
    EXPECT_EQ(std::vector<std::string>{"g evil_mtllib /etc/passwd"}, LinesStartingWith(text, "g "));
    EXPECT_EQ(std::vector<std::string>{"usemtl two_lines"}, LinesStartingWith(text, "usemtl"));
    EXPECT_EQ(std::vector<std::string>{"newmtl two_lines"}, LinesStartingWith(FileText(dir.File("names.mtl")), "newmtl"));
}

TEST(ObjWrite, NumbersIgnoreTheProcessLocale) {
    ScratchDir dir;
    CvScene scene;
    Shader* s = scene.FindShader("half", 1);
    s->GetRootNode()->SetColor("DiffuseColor", 0.5, 0.5, 0.5, 1);
    AddCornersFace(AddNamedModel(scene, "m"), {{0.5f, 1.25f, -2.75f}, {1, 0, 0}, {0, 1, 0}}, s);
    CommaLocale comma(dir.Path());
    if (!comma.Ready())
        GTEST_SKIP() << "localedef could not make a test locale";
    ASSERT_EQ(1, WriteObj(scene, dir.File("dots.obj")));
    const std::string text = FileText(dir.File("dots.obj"));
    const std::vector<std::string> v = LinesStartingWith(text, "v ");
    EXPECT_NE(v.end(), std::find(v.begin(), v.end(), RecordLine("v", {"0.5", "1.25", "-2.75"})));
    EXPECT_EQ(std::string::npos, text.find(','));
    EXPECT_NE(std::string::npos, FileText(dir.File("dots.mtl")).find("kd 0.5000 0.5000 0.5000\n"));
    ObjRead r = ReadObjFile(dir.File("dots.obj"));
    ASSERT_EQ(1, r.result) << r.error;
    EXPECT_FLOAT_EQ(-2.75f, FacesOf(*ModelsOf(*r.scene)[0])[0].positions[0].z);
}

TEST(ObjWrite, AStreamThatTakesNothingFailsTheWrite) {
    ScratchDir dir;
    CvScene scene;
    AddCornersFace(AddNamedModel(scene, "m"), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    WriteFileText(dir.File("ro.obj"), "");
    CvIO io;
    ASSERT_EQ(1, io.Open(dir.File("ro.obj").c_str(), CVIO_READ));  // open, but not for writing
    CvSceneFormatOBJ format;
    format.Attach(&io, 0);
    EXPECT_EQ(0, format.Write(&scene, "", nullptr));
    EXPECT_FALSE(format.GetError().empty());
}

TEST(ObjWrite, ASaveThatRunsOutOfRoomLeavesModelAndLibraryAsTheyWere) {
    ScratchDir dir;
    const std::string obj = dir.File("kept.obj");
    const std::string mtl = dir.File("kept.mtl");
    WriteFileText(obj, "# the user's model\n");
    WriteFileText(mtl, "# the user's library\n");
    CvScene scene;
    Shader* paint = scene.FindShader("paint", 1);
    CvModel* model = AddNamedModel(scene, "big");
    for (int i = 0; i < 6000; ++i) {
        const float x = static_cast<float>(i);
        AddCornersFace(model, {{x, 0, 0}, {x, 1, 0}, {x, 0, 1}}, paint);
    }
    // A file may grow to 64 KB only, as on a disk that is nearly full: the library fits, the
    // model does not. SIGXFSZ is ignored so that the write fails instead of ending the process.
    struct rlimit old_limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old_limit));
    struct rlimit small = old_limit;
    small.rlim_cur = 64 * 1024;
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    std::string error;
    const int ok = WriteObj(scene, obj, &error);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(0, ok);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ("# the user's model\n", FileText(obj));
    EXPECT_EQ("# the user's library\n", FileText(mtl));
    std::vector<std::string> files = FilesIn(dir.Path());
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::string>{"kept.mtl", "kept.obj"}), files);  // no temporary file left

    // With room again both are replaced.
    ASSERT_EQ(1, WriteObj(scene, obj));
    EXPECT_NE(std::string::npos, FileText(mtl).find("newmtl paint"));
    EXPECT_NE(std::string::npos, FileText(obj).find("mtllib kept.mtl"));
}
