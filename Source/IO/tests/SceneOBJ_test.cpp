#include "SceneOBJ.h"

#include "CvString.h"
#include "SceneOBJRead_internal.h"
#include "ShaderNode.h"
#include "large_pages.h"
#include "obj_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

static void ExpectVector(const CvVector3& got, float x, float y, float z) {
    EXPECT_FLOAT_EQ(x, got.x);
    EXPECT_FLOAT_EQ(y, got.y);
    EXPECT_FLOAT_EQ(z, got.z);
}

TEST(ObjRead, ATriangleGivesOneUnnamedModelWithTheDefaultShaderAndComputedNormals) {
    ScratchDir dir;
    ObjRead r = ReadObjText(dir, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    ASSERT_EQ(1, r.result) << r.error;
    ASSERT_EQ(1, r.scene->GetActorCount());
    EXPECT_EQ(kCvActorModel, r.scene->GetActor(0)->GetType());
    std::vector<CvModel*> models = ModelsOf(*r.scene);
    ASSERT_EQ(1u, models.size());
    EXPECT_EQ("", UINameOf(*models[0]));
    std::vector<FaceCorners> faces = FacesOf(*models[0]);
    ASSERT_EQ(1u, faces.size());
    EXPECT_EQ("DefaultShader", ShaderNameOf(faces[0].shader));
    ExpectVector(faces[0].positions[1], 1, 0, 0);
    // No vn records: the corner normals were computed, facing the viewer of the counter-clockwise
    // corners.
    for (const CvVector3& n : faces[0].normals)
        ExpectVector(n, 0, 0, 1);
}

// The benchmark measures loads without the repair of normals: leaving it out leaves the normals
// the file gave (here none: zeros) and changes nothing else a read gives.
TEST(ObjRead, ReadsWithoutTheRepairOfNormalsDifferOnlyInTheNormals) {
    ScratchDir dir;
    const std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0.5 0.25\n"
                             "g a\nf 1/1 2/1 3/1\ng b\nf 2/1 4/1 3/1\n";
    ObjRead repaired = ReadObjText(dir, text);
    const int before = CvOBJSetNormalRepair(0);
    ObjRead bare = ReadObjText(dir, text);
    CvOBJSetNormalRepair(before);
    EXPECT_EQ(1, before) << "reads repair normals unless told otherwise";
    ASSERT_EQ(1, repaired.result) << repaired.error;
    ASSERT_EQ(1, bare.result) << bare.error;
    const std::vector<CvModel*> ours = ModelsOf(*repaired.scene), theirs = ModelsOf(*bare.scene);
    ASSERT_EQ(2u, ours.size());
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t m = 0; m < ours.size(); ++m) {
        EXPECT_EQ(UINameOf(*ours[m]), UINameOf(*theirs[m]));
        const std::vector<FaceCorners> a = FacesOf(*ours[m]), b = FacesOf(*theirs[m]);
        ASSERT_EQ(1u, a.size());
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(ShaderNameOf(a[0].shader), ShaderNameOf(b[0].shader));
        ASSERT_EQ(a[0].positions.size(), b[0].positions.size());
        for (size_t k = 0; k < a[0].positions.size(); ++k) {
            ExpectVector(b[0].positions[k], a[0].positions[k].x, a[0].positions[k].y, a[0].positions[k].z);
            EXPECT_EQ(a[0].u[k], b[0].u[k]);
            EXPECT_EQ(a[0].v[k], b[0].v[k]);
            ExpectVector(a[0].normals[k], 0, 0, 1);
            ExpectVector(b[0].normals[k], 0, 0, 0);
        }
    }
}

// Three positions, texture coordinates and normals that tell apart which record a corner got:
// position i is (i, 10 i, 100 i), texture coordinate i is (i / 10, i / 5), normal i is axis i.
static const char kRecords[] =
    "v 1 10 100\nv 2 20 200\nv 3 30 300\n"
    "vt 0.1 0.2\nvt 0.2 0.4\nvt 0.3 0.6\n"
    "vn 1 0 0\nvn 0 1 0\nvn 0 0 1\n";

TEST(ObjRead, FaceCornersTakeTheRecordsTheirIndicesName) {
    const struct {
        const char* face;
        int position[3];  // record per corner, 0 = none
        int uv[3];
        int normal[3];
    } kCases[] = {
        {"f 1/1/1 2/2/2 3/3/3", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
        {"f 1//1 2//2 3//3", {1, 2, 3}, {0, 0, 0}, {1, 2, 3}},
        {"f 1/1 2 3", {1, 2, 3}, {1, 1, 1}, {0, 0, 0}},
        {"f 1 2/2 3/3", {1, 2, 3}, {0, 0, 0}, {0, 0, 0}},
        {"f -3/-3/-3 -2/-2/-2 -1/-1/-1", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
        {"f 3/2/1 1/3/2 2/1/3", {3, 1, 2}, {2, 3, 1}, {1, 2, 3}},
        {"F\t1/1/1\t2/2/2\t3/3/3", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
        {"fo 1 2 3", {1, 2, 3}, {0, 0, 0}, {0, 0, 0}},
        // Records not read (yet) give zeros.
        {"f 1/1/1 2/2/2 9/9/3", {1, 2, 0}, {1, 2, 0}, {1, 2, 3}},
        {"f -5 -2 -1", {0, 2, 3}, {0, 0, 0}, {0, 0, 0}},
        // Blanks around the corners, and corners spelled otherwise than writers spell them.
        {"f  1/1/1 \t2/2/2  3/3/3 \t", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
        {"f 1/1/1/3 2/2/2/1 3/3/3/2", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},  // a fourth index is passed over
        {"f 1-3 2 3", {1, 2, 3}, {0, 0, 0}, {0, 0, 0}},                  // so is what follows a number
        {"f 1x/2 2 3", {1, 2, 3}, {2, 2, 2}, {0, 0, 0}},
        {"f +1 +2 +3", {1, 2, 3}, {0, 0, 0}, {0, 0, 0}},
        {"f 1 /2 3", {1, 2, 3}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.face);
        ScratchDir dir;
        ObjRead r = ReadObjText(dir, std::string(kRecords) + c.face + "\n");
        ASSERT_EQ(1, r.result) << r.error;
        std::vector<CvModel*> models = ModelsOf(*r.scene);
        ASSERT_EQ(1u, models.size());
        std::vector<FaceCorners> faces = FacesOf(*models[0]);
        ASSERT_EQ(1u, faces.size());
        const FaceCorners& f = faces[0];
        ASSERT_EQ(3u, f.positions.size());
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const float p = static_cast<float>(c.position[i]);
            ExpectVector(f.positions[i], p, 10 * p, 100 * p);
            const float t = static_cast<float>(c.uv[i]);
            EXPECT_FLOAT_EQ(0.1f * t, f.u[i]);
            EXPECT_FLOAT_EQ(c.uv[i] ? 1.0f - 0.2f * t : 0.0f, f.v[i]);
            // Normals the file gives are kept when every face names its normals.
            if (c.normal[0] && c.position[0] && c.position[2]) {
                const int axis = c.normal[i] - 1;
                ExpectVector(f.normals[i], axis == 0, axis == 1, axis == 2);
            }
        }
    }
}

TEST(ObjRead, FaceLinesOfTheWrongShapeFailTheRead) {
    const struct {
        const char* face;
        const char* reason;
    } kCases[] = {
        {"f 1 2 0", "index 0"},
        {"f 1 2", "fewer than three corners"},
        {"f", "without an index"},
        {"f a b c", "without an index"},
        {"f 1 - 3", "index 0"},
        {"f /1 2 3", "without a position"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.face);
        ScratchDir dir;
        ObjRead r = ReadObjText(dir, std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\n") + c.face + "\n");
        EXPECT_EQ(0, r.result);
        EXPECT_NE(std::string::npos, r.error.find(c.reason)) << r.error;
        EXPECT_NE(std::string::npos, r.error.find("line 4")) << r.error;
    }
}

TEST(ObjRead, LongFacesAndNumbersInTrailingCommentsAddCorners) {
    ScratchDir dir;
    std::string text;
    for (int i = 0; i < 8; ++i)
        text += "v " + std::to_string(i) + " 0 0\n";
    text += "f 1 2 3 4 5 6 7\n";  // more corners than a record holds inline
    text += "f 1 2 3 # 4\n";      // the number in the comment is a fourth corner
    ObjRead r = ReadObjText(dir, text);
    ASSERT_EQ(1, r.result) << r.error;
    std::vector<FaceCorners> faces = FacesOf(*ModelsOf(*r.scene)[0]);
    ASSERT_EQ(2u, faces.size());
    ASSERT_EQ(7u, faces[0].positions.size());
    ExpectVector(faces[0].positions[6], 6, 0, 0);
    ASSERT_EQ(4u, faces[1].positions.size());
    ExpectVector(faces[1].positions[3], 3, 0, 0);
}

TEST(ObjRead, RecordLinesReadTheirNumbersWhateverTheirSpelling) {
    const struct {
        const char* line;
        float x, y, z;
    } kCases[] = {
        {"v 1", 1, 0, 0},
        {"V 1 2 3", 1, 2, 3},
        {"   \tv 1 2 3", 1, 2, 3},
        {"v 1.5E-3 1.5E3 1.5e+2", 0.0015f, 1500, 150},
        {"v +1 -2. .5", 1, -2, 0.5f},
        {"v 1,5 2 3", 105, 2, 3},  // a comma is no decimal mark in OBJ
        {"v 1 2 3 4 5 6", 1, 2, 3},
        {"v 1 2 \\\n 3", 1, 2, 3},  // a backslash continues the line
        {"v 1 2 3 # a comment", 1, 2, 3},
        {"v 1e39 -1e39 1e-50", INFINITY, -INFINITY, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        ScratchDir dir;
        ObjRead r = ReadObjText(dir, std::string(c.line) + "\nf 1 1 1\n");
        ASSERT_EQ(1, r.result) << r.error;
        std::vector<FaceCorners> faces = FacesOf(*ModelsOf(*r.scene)[0]);
        ASSERT_EQ(1u, faces.size());
        ExpectVector(faces[0].positions[0], c.x, c.y, c.z);
    }
}

TEST(ObjRead, TextureCoordinatesAndNormals) {
    ScratchDir dir;
    ObjRead r = ReadObjText(dir, "v 0 0 0\nvt 0.25 0.75\nvt 0.5\nvn 0 0 1\nf 1/1/1 1/2/1 1/1/1\n");
    ASSERT_EQ(1, r.result) << r.error;
    std::vector<FaceCorners> faces = FacesOf(*ModelsOf(*r.scene)[0]);
    ASSERT_EQ(1u, faces.size());
    // v is kept flipped; a missing v reads as 0.
    EXPECT_FLOAT_EQ(0.25f, faces[0].u[0]);
    EXPECT_FLOAT_EQ(0.25f, faces[0].v[0]);
    EXPECT_FLOAT_EQ(0.5f, faces[0].u[1]);
    EXPECT_FLOAT_EQ(1.0f, faces[0].v[1]);

    for (const char* bad : {"vt\n", "vt -\n", "vn 0 1\n"}) {
        SCOPED_TRACE(bad);
        ScratchDir d;
        ObjRead b = ReadObjText(d, std::string("v 0 0 0\n") + bad);
        EXPECT_EQ(0, b.result);
        EXPECT_NE(std::string::npos, b.error.find("line 2")) << b.error;
    }
}

TEST(ObjRead, NormalsAreRecomputedWhenAFaceNamesOneNotRead) {
    ScratchDir dir;
    // The first model's normals are all given but wrong; the second model's face names normal 5,
    // which the file does not have. Then every part of every model gets computed normals.
    ObjRead r = ReadObjText(dir,
                            "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 1 0 0\n"
                            "g a\nf 1//1 2//1 3//1\n"
                            "g b\nf 1//5 2//5 3//5\n");
    ASSERT_EQ(1, r.result) << r.error;
    for (CvModel* model : ModelsOf(*r.scene)) {
        SCOPED_TRACE(UINameOf(*model));
        const std::vector<FaceCorners> faces = FacesOf(*model);
        ASSERT_EQ(1u, faces.size());
        for (const CvVector3& n : faces[0].normals)
            ExpectVector(n, 0, 0, 1);
    }

    // All normals there: they stay as the file gives them.
    ScratchDir other;
    ObjRead kept = ReadObjText(other, "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 1 0 0\nf 1//1 2//1 3//1\n");
    ASSERT_EQ(1, kept.result) << kept.error;
    ExpectVector(FacesOf(*ModelsOf(*kept.scene)[0])[0].normals[0], 1, 0, 0);
}

// A model's normals are repaired when more than 10 of its corners, or more than one per ten faces,
// have a bad normal: the corners of a group are counted across every stretch of the file it is
// open in, and only in that group's model.
TEST(ObjRead, BadNormalsAreCountedForTheModelTheirFacesGoTo) {
    // A stretch of faces: "<group line>\n" (empty: none) and faces whose first corner has the bad
    // normal 2, the others the good normal 1, which is not the one the faces' plane gives.
    const auto stretch = [](const char* group, int faces, int bad) {
        std::string text = *group ? std::string(group) + "\n" : std::string();
        for (int f = 0; f < faces; ++f)
            text += f < bad ? "f 1//2 2//1 3//1\n" : "f 1//1 2//1 3//1\n";
        return text;
    };
    const struct {
        const char* what;
        std::string body;
        std::vector<bool> repaired;  // per model, in the scene's order
    } kCases[] = {
        {"a group opened again adds to its count (3 bad corners in 24 faces)",
         stretch("g a", 12, 2) + stretch("g b", 12, 0) + stretch("g a", 12, 1), {true, false}},
        {"a group's bad corners are not another's",
         stretch("g a", 24, 0) + stretch("g b", 24, 3) + stretch("g a", 6, 0), {false, true}},
        {"the faces before the first group are a model of their own",
         stretch("", 24, 3) + stretch("g a", 24, 0), {true, false}},
        {"two bad corners in 24 faces are not enough", stretch("g a", 24, 2), {false}},
        {"eleven are, however many the faces", stretch("g a", 200, 11), {true}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ObjRead r = ReadObjText(dir, "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 1 0 0\nvn 0 0 0.1\n" + c.body);
        ASSERT_EQ(1, r.result) << r.error;
        const std::vector<CvModel*> models = ModelsOf(*r.scene);
        ASSERT_EQ(c.repaired.size(), models.size());
        for (size_t m = 0; m < models.size(); ++m) {
            SCOPED_TRACE(m);
            const std::vector<FaceCorners> faces = FacesOf(*models[m]);
            ASSERT_FALSE(faces.empty());
            const CvVector3& given = faces.back().normals[1];  // a good normal the file gives
            if (c.repaired[m])  // smoothed: across the faces' plane
                ExpectVector(given, 0, 0, std::copysign(1.0f, given.z));
            else
                ExpectVector(given, 1, 0, 0);
        }
    }
}

TEST(ObjRead, GroupsMapToModelsByTheirLastName) {
    ScratchDir dir;
    ObjRead r = ReadObjText(dir,
                            "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
                            "f 1 2 3\n"         // before any group: an unnamed model
                            "g a b\nf 1 2 3\n"  // display name "ab", key "b"
                            "g c\nf 1 2 3\n"
                            "g b\nf 1 2 3\n"    // back to "ab"
                            "g x b\nf 1 2 3\n"  // key "b" again
                            "g\nf 1 2 3\n");    // no name: a group of its own
    ASSERT_EQ(1, r.result) << r.error;
    std::vector<CvModel*> models = ModelsOf(*r.scene);
    ASSERT_EQ(4u, models.size());
    EXPECT_EQ(4, r.scene->GetActorCount());
    const struct {
        const char* name;
        size_t faces;
    } kExpected[] = {{"", 1}, {"ab", 3}, {"c", 1}, {"", 1}};
    for (size_t i = 0; i < models.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kExpected[i].name, UINameOf(*models[i]));
        EXPECT_EQ(kExpected[i].faces, FacesOf(*models[i]).size());
    }
}

TEST(ObjRead, MaterialsBecomeShadersOfTheScene) {
    ScratchDir dir;
    WriteFileText(dir.File("my lib.mtl"), "newmtl red\nKd 1 0 0\nnewmtl my mat\nKd 0 0 1\n");
    ObjRead r = ReadObjText(dir,
                            "mtllib my lib.mtl\n"
                            "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
                            "usemtl red\nf 1 2 3\n"
                            "usemtl my mat\nf 1 2 3\n"
                            "usemtl red\nf 1 2 3\n"
                            "usemtl undefined\nf 1 2 3\n"
                            "usemtl   \nf 1 2 3\n");  // no name: the shader stays
    ASSERT_EQ(1, r.result) << r.error;
    std::vector<FaceCorners> faces = FacesOf(*ModelsOf(*r.scene)[0]);
    ASSERT_EQ(5u, faces.size());
    EXPECT_EQ("red", ShaderNameOf(faces[0].shader));
    EXPECT_EQ("my_mat", ShaderNameOf(faces[1].shader));
    EXPECT_EQ(faces[0].shader, faces[2].shader);
    EXPECT_EQ("undefined", ShaderNameOf(faces[3].shader));
    EXPECT_EQ(faces[3].shader, faces[4].shader);
    // The library's colours reached the shaders, each made once.
    EXPECT_EQ(3, r.scene->GetShaderList().Count());
    double red = 0, green = 0, blue = 0, alpha = 0;
    ASSERT_EQ(1, faces[1].shader->GetRootNode()->GetColor("DiffuseColor", &red, &green, &blue, &alpha));
    EXPECT_EQ(1.0, blue);
}

TEST(ObjRead, ALibraryNamedWithBackslashesAndAnotherCaseIsFound) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.File("Mats"));
    WriteFileText(dir.File("Mats/Wood.mtl"), "newmtl wood\nKd 0 1 0\n");
    ObjRead r = ReadObjText(dir, "mtllib mats\\wood.MTL\nv 0 0 0\nusemtl wood\nf 1 1 1\n");
    ASSERT_EQ(1, r.result) << r.error;
    double red = 0, green = 0, blue = 0, alpha = 0;
    Shader* wood = r.scene->FindShader("wood", 0);
    ASSERT_NE(nullptr, wood);
    EXPECT_EQ(1, wood->GetRootNode()->GetColor("DiffuseColor", &red, &green, &blue, &alpha));
    EXPECT_EQ(1.0, green);
}

// "mtllib" names one library, spaces and all; when no file has the whole name, each blank-separated
// name is a library.
TEST(ObjRead, ALibraryLineMayListSeveralLibraries) {
    ScratchDir dir;
    WriteFileText(dir.File("a.mtl"), "newmtl red\nKd 1 0 0\n");
    WriteFileText(dir.File("b.mtl"), "newmtl blue\nKd 0 0 1\n");
    WriteFileText(dir.File("a.mtl b.mtl"), "newmtl green\nKd 0 1 0\n");
    const std::string faces = "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\nusemtl blue\nf 1 2 3\n";
    const struct {
        const char* line;
        std::vector<std::string> defined;
    } kCases[] = {
        {"mtllib a.mtl  \tb.mtl missing.mtl\n", {"red", "blue"}},
        {"mtllib a.mtl b.mtl\n", {"green"}},  // a file of the whole name comes first
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        ObjRead r = ReadObjText(dir, c.line + faces);
        ASSERT_EQ(1, r.result) << r.error;
        for (const char* name : {"red", "blue", "green"}) {
            Shader* shader = r.scene->FindShader(name, 0);
            double red = 0, green = 0, blue = 0, alpha = 0;
            const bool defined = shader && shader->GetRootNode()->GetColor("DiffuseColor", &red, &green, &blue, &alpha);
            EXPECT_EQ(std::count(c.defined.begin(), c.defined.end(), name) == 1, defined) << name;
        }
    }
}

TEST(ObjRead, OnlyTextWithRecordsEarlyIsRead) {
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    const std::string comments = [] {
        std::string c;
        while (c.size() < 2100)
            c += "# a comment line that says nothing about the geometry at all\n";
        return c;
    }();
    // Lines that are neither comments nor OBJ records: text that merely carries the extension.
    const std::string prose = [] {
        std::string c;
        while (c.size() < 2100)
            c += "Dear reader, this file only carries the name of a model file.\n\n";
        return c;
    }();
    // Records the reader knows may come first in any number: 60 object names.
    const std::string names = [] {
        std::string c;
        for (int i = 0; i < 60; ++i)
            c += "o an_object_name_of_some_length_" + std::to_string(i) + "\n";
        return c;
    }();
    // The free-form curve and surface records are records too: 300 parameter vertices and the
    // header of a curve.
    const std::string freeForm = [] {
        std::string c = "cstype bspline\ndeg 3\n";
        for (int i = 0; i < 300; ++i)
            c += "vp 0." + std::to_string(i) + " 0.5\n";
        return c;
    }();
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        const char* what;
        std::string text;
        int result;
        const char* reason;
    } kCases[] = {
        {"a byte-order mark at the start", mark + "# exported\n" + triangle + comments, 1, ""},
        {"a byte-order mark at the start of a short file", mark + triangle, 1, ""},
        {"a byte-order mark after the start", "#" + mark + "\n" + triangle + comments, 0, "0xef at offset 1"},
        {"2600 bytes of object names before the data", names + triangle, 1, ""},
        {"groups, libraries and names before the data", names + "g a\nmtllib a.mtl\nusemtl m\ns 1\n" + names + triangle, 1,
         ""},
        {"300 vp lines and a curve header before the data", freeForm + triangle, 1, ""},
        {"a 0x00 byte in the first block", "# ok\n" + std::string("\0\n", 2) + triangle + comments, 0,
         "0x00 at offset 5"},
        {"a 0x01 byte in the first block", "# \x01\n" + triangle + comments, 0, "0x01 at offset 2"},
        {"a short file is not checked", "# \x01\n" + triangle, 1, ""},
        {"a 0xC0 byte in the first block", "# \xC0\n" + triangle + comments, 0, "0xc0"},
        {"a 0xC0 byte after 512 bytes", triangle + comments + "# \xC0\n", 1, ""},
        // Exporters open files with kilobytes of comments: only other lines count towards the
        // 2048 bytes in which a file must give its first vertex record.
        {"2100 bytes of comments before the data", comments + triangle, 1, ""},
        {"3000 bytes of comments and blank lines", comments + "\n \t\r\n" + comments + triangle, 1, ""},
        {"2100 bytes of other lines before the data", prose + triangle, 0, "no v, vt or vn"},
        {"object names, then 2100 bytes of other lines", names + prose + triangle, 0, "no v, vt or vn"},
        {"comments only", "# nothing\n", 0, "no other OBJ record"},
        {"an empty file", "", 0, "no other OBJ record"},
        {"records only", "v 1 2 3\n", 1, ""},
        // What the writer makes of a scene without faces reads back.
        {"a library and a group", "# OBJ\nmtllib a.mtl\n\n# model:\ng box\n\n# end of file\n", 1, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ObjRead r = ReadObjText(dir, c.text);
        EXPECT_EQ(c.result, r.result);
        EXPECT_NE(std::string::npos, r.error.find(c.reason)) << r.error;
        if (c.result && c.text.find("f 1 2 3") != std::string::npos) {
            // The triangle is there, its first vertex unharmed by a mark before it.
            const std::vector<CvModel*> models = ModelsOf(*r.scene);
            ASSERT_EQ(1u, models.size());
            const std::vector<FaceCorners> faces = FacesOf(*models[0]);
            ASSERT_EQ(1u, faces.size());
            EXPECT_EQ(0.0f, faces[0].positions[0].x);
        }
    }
}

// Lines longer than any fixed buffer are read whole: a face over 700 vertices keeps its last
// corner instead of reading "539" cut to "5".
TEST(ObjRead, LongLinesAreReadWhole) {
    ScratchDir dir;
    const std::string spaces(3000, ' ');
    std::string text = "v 0 0 0\n"
                       "v 1 2 3" + spaces + "9\n" +
                       "v 7 \\\n" + spaces + "8 \\\n" + "9\n";
    for (int i = 3; i <= 700; ++i)
        text += "v " + std::to_string(i) + " 0 0\n";
    text += "f 2 3";
    for (int i = 4; i <= 700; ++i)
        text += " " + std::to_string(i);
    text += "\n";
    ObjRead r = ReadObjText(dir, text);
    ASSERT_EQ(1, r.result) << r.error;
    std::vector<FaceCorners> faces = FacesOf(*ModelsOf(*r.scene)[0]);
    ASSERT_EQ(1u, faces.size());
    ASSERT_EQ(699u, faces[0].positions.size());
    ExpectVector(faces[0].positions[0], 1, 2, 3);
    ExpectVector(faces[0].positions[1], 7, 8, 9);
    ExpectVector(faces[0].positions[538], 539, 0, 0);
    ExpectVector(faces[0].positions[698], 699, 0, 0);
}

// A face of more corners than its scratch holds in small memory: the corners read before the
// scratch moved into a mapping of its own keep their indices.
TEST(ObjRead, AFaceOfFortyThousandCornersKeepsEveryCornersRecords) {
    constexpr int kCorners = 40000;
    ScratchDir dir;
    // Record k is position (k, 2k, 3k), texture coordinate (k, k + 2) and normal (k, 1, 0).
    std::string text;
    for (int k = 1; k <= kCorners; ++k)
        text += "v " + std::to_string(k) + " " + std::to_string(2 * k) + " " + std::to_string(3 * k) + "\n";
    for (int k = 1; k <= kCorners; ++k)
        text += "vt " + std::to_string(k) + " " + std::to_string(k + 2) + "\n";
    for (int k = 1; k <= kCorners; ++k)
        text += "vn " + std::to_string(k) + " 1 0\n";
    // Each kind of index walks the records in an order of its own (steps coprime with the count).
    const auto record = [](int corner, int step) { return corner * step % kCorners + 1; };
    text += "f";
    for (int i = 0; i < kCorners; ++i)
        text += " " + std::to_string(record(i, 7)) + "/" + std::to_string(record(i, 11)) + "/" +
                std::to_string(record(i, 13));
    text += "\n";
    ObjRead r = ReadObjText(dir, text);
    ASSERT_EQ(1, r.result) << r.error;
    std::vector<FaceCorners> faces = FacesOf(*ModelsOf(*r.scene)[0]);
    ASSERT_EQ(1u, faces.size());
    const FaceCorners& f = faces[0];
    ASSERT_EQ(static_cast<size_t>(kCorners), f.positions.size());
    for (int i = 0; i < kCorners; ++i) {
        const float p = static_cast<float>(record(i, 7));
        const float t = static_cast<float>(record(i, 11));
        const float n = static_cast<float>(record(i, 13));
        const CvVector3& got = f.positions[i];
        ASSERT_TRUE(got.x == p && got.y == 2 * p && got.z == 3 * p) << "corner " << i;
        ASSERT_TRUE(f.u[i] == t && f.v[i] == 1 - (t + 2)) << "corner " << i;  // v is kept flipped
        ASSERT_TRUE(f.normals[i].x == n && f.normals[i].y == 1 && f.normals[i].z == 0) << "corner " << i;
    }
}

TEST(ObjRead, LineEndsOfEveryKindAndAFileWithoutOne) {
    for (const char* end : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(end)));
        ScratchDir dir;
        std::string text;
        for (const char* line : {"g x", "v 0 0 0", "v 1 0 0", "v 0 1 0", "f 1 2 3"})
            text += std::string(line) + end;
        text.resize(text.size() - std::string(end).size());  // the last line ends with the file
        ObjRead r = ReadObjText(dir, text);
        ASSERT_EQ(1, r.result) << r.error;
        std::vector<CvModel*> models = ModelsOf(*r.scene);
        ASSERT_EQ(1u, models.size());
        EXPECT_EQ("x", UINameOf(*models[0]));
        EXPECT_EQ(1u, FacesOf(*models[0]).size());
    }
}

TEST(ObjRead, NumbersIgnoreTheProcessLocale) {
    ScratchDir dir;
    CommaLocale comma(dir.Path());
    if (!comma.Ready())
        GTEST_SKIP() << "localedef could not make a test locale";
    char check[16];
    std::snprintf(check, sizeof check, "%.1f", 0.5);
    ASSERT_STREQ("0,5", check);
    ObjRead r = ReadObjText(dir, "v 0.5 1.25 -2.75e-1\nf 1 1 1\n");
    ASSERT_EQ(1, r.result) << r.error;
    ExpectVector(FacesOf(*ModelsOf(*r.scene)[0])[0].positions[0], 0.5f, 1.25f, -0.275f);
}

// A grid model for the loads below: faces of three (two a square), four (one a square) or eight
// corners (one round each square of 2 x 2), after the grid's corner positions; the faces go into
// runs of named groups in turn, the last taking the rest (none named: no group line). Faces are
// written as `keyword` lines, each broken onto a second line by a backslash where `continued` says.
struct GridModel {
    int corners = 3;
    int side = 0;  // squares along each side of the grid
    const char* keyword = "f";
    bool continued = false;
    std::vector<std::pair<std::string, int>> groups;  // name and faces; the last takes the rest
};

static int GridFaces(const GridModel& m) {
    return m.corners == 3 ? 2 * m.side * m.side : m.corners == 4 ? m.side * m.side : (m.side / 2) * (m.side / 2);
}

static std::string GridText(const GridModel& m) {
    std::string text;
    char line[160];
    const int side = m.side;
    for (int y = 0; y <= side; ++y) {
        for (int x = 0; x <= side; ++x) {
            std::snprintf(line, sizeof line, "v %d %d %d\n", x, y, (x * y) % 5);
            text += line;
        }
    }
    size_t next = 0;    // the next group to open
    int made = 0;       // faces written
    int nextStart = 0;  // the face that opens the next group; -1: none
    auto face = [&](std::initializer_list<int> corners) {
        if (next < m.groups.size() && made == nextStart) {
            text += "g " + m.groups[next].first + "\n";
            nextStart = next + 1 < m.groups.size() ? nextStart + m.groups[next].second : -1;
            ++next;
        }
        ++made;
        text += m.keyword;
        int k = 0;
        for (int c : corners) {
            if (m.continued && k++ == 2)
                text += " \\\n ";
            text += " " + std::to_string(c);
        }
        text += "\n";
    };
    auto at = [side](int x, int y) { return y * (side + 1) + x + 1; };
    const int step = m.corners == 8 ? 2 : 1;
    for (int y = 0; y + step <= side; y += step) {
        for (int x = 0; x + step <= side; x += step) {
            if (m.corners == 3) {
                face({at(x, y), at(x + 1, y), at(x + 1, y + 1)});
                face({at(x, y), at(x + 1, y + 1), at(x, y + 1)});
            } else if (m.corners == 4) {
                face({at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
            } else {
                face({at(x, y), at(x + 1, y), at(x + 2, y), at(x + 2, y + 1), at(x + 2, y + 2), at(x + 1, y + 2),
                      at(x, y + 2), at(x, y + 1)});
            }
        }
    }
    return text;
}

static int TotalFaces(CvScene& scene) {
    int faces = 0;
    for (const CvModel* model : ModelsOf(scene))
        for (int part = 0; part < model->GetPartCount(); ++part)
            faces += model->GetPart(part)->GetFaceCount();
    return faces;
}

static long MinorFaults() {
    rusage usage{};
    return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_minflt : 0;
}

// A model of one group is read into one mesh, whose faces the reader counts before it reads them:
// they are stored in large pages where the system offers them, not faulted a small page at a time,
// whatever their corners, and whether their lines are f or fo lines, go on in the next line or come
// back to a group opened before. Each model is about 17 MB of faces, 4,150 small pages: the load of
// its faces in one group is held to that of the same faces in 64 groups (whose meshes take their
// faces from memory the thread keeps, so the difference is the one mesh's faces) plus the 2 MiB its
// last faces may fill in part in small pages, and some room. Read without them, the faces of a
// group opened again faulted 3,960 pages more than in 64 groups, fo lines 4,140, faces of eight
// corners 3,900, quads counted as triangles 850. The repair of normals is left out: it builds the
// same edges in both forms and only makes the loads slower.
TEST(ObjRead, AModelOfOneGroupIsNotFaultedASmallPageAtATime) {
    const std::string mode = LargePageMode();
    if (mode.empty()) {
        const char* ci = std::getenv("CI");
        const std::string why = "the system's large-page mode could not be read "
                                "(/sys/kernel/mm/transparent_hugepage/enabled is missing or hidden)";
        if (ci && std::string(ci) == "true")
            FAIL() << why << ": where CI runs, the system must let the test see it";
        GTEST_SKIP() << why;
    }
    if (mode == "never")
        GTEST_SKIP() << "the system offers no large pages (mode \"never\"): every page is faulted alone";
    constexpr long kMostMore = 512 + 128;  // small pages: 2 MiB, and room
    const auto groups = [](std::vector<std::pair<std::string, int>> g) { return g; };
    const struct {
        const char* what;
        GridModel model;
    } kCases[] = {
        {"triangles", {3, 247, "f", false, groups({{"large", 0}})}},
        {"triangles after small groups", {3, 247, "f", false, groups({{"s0", 10}, {"s1", 10}, {"s2", 10}, {"large", 0}})}},
        {"triangles in no group", {3, 247, "f", false, {}}},
        {"quads", {4, 312, "f", false, groups({{"large", 0}})}},
        {"faces of eight corners", {8, 462, "f", false, groups({{"large", 0}})}},
        {"a group opened again", {3, 247, "f", false, groups({{"a", 10}, {"b", 5000}, {"a", 0}})}},
        {"fo lines", {3, 247, "fo", false, groups({{"large", 0}})}},
        {"quads, each on two lines", {4, 312, "f", true, groups({{"large", 0}})}},
    };
    ScratchDir dir;
    const int repair = CvOBJSetNormalRepair(0);
    // The least faults of two loads of the file in which the system made every large page asked
    // for (on a busy machine it may have none to offer for a while: such a load is tried again, up
    // to 12 loads); a first load of all makes what later loads find made. -1 where no load found
    // the large pages it asked for.
    const auto leastFaults = [&dir](const std::string& text, int faces) {
        WriteFileText(dir.File("model.obj"), text);
        long least = -1;
        for (int load = 0, offered = 0; load < 12 && offered < 2; ++load) {
            const long long fallbacks = LargePageFallbacks();
            const long start = MinorFaults();
            ObjRead r = ReadObjFile(dir.File("model.obj"));
            const long faults = MinorFaults() - start;
            EXPECT_EQ(1, r.result) << r.error;
            EXPECT_EQ(faces, TotalFaces(*r.scene));
            if (fallbacks >= 0 && LargePageFallbacks() != fallbacks)
                continue;
            ++offered;
            least = least < 0 ? faults : std::min(least, faults);
        }
        return least;
    };
    (void)leastFaults(GridText(kCases[0].model), GridFaces(kCases[0].model));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        GridModel spread = c.model;
        spread.groups.clear();
        for (int g = 0; g < 64; ++g)
            spread.groups.push_back({"part" + std::to_string(g), GridFaces(c.model) / 64 + 1});
        const long one = leastFaults(GridText(c.model), GridFaces(c.model));
        const long many = leastFaults(GridText(spread), GridFaces(c.model));
        if (one < 0 || many < 0) {
            std::printf("%s: not judged, the system had no large page to offer in 12 loads\n", c.what);
            continue;
        }
        EXPECT_LE(one - many, kMostMore) << "page faults of a load in one group (" << one << ") beyond those of the same "
                                         << "faces in 64 groups (" << many << ")";
    }
    CvOBJSetNormalRepair(repair);
}

TEST(ObjFormat, NamesItselfAndProbesByExtension) {
    CvSceneFormatOBJ format;
    EXPECT_STREQ("OBJ", format.GetName());
    CvString description, pattern, name;
    ASSERT_EQ(1, format.Describe(0, 0, description, pattern, name));
    EXPECT_STREQ("Wavefront OBJ File", description.Text());
    EXPECT_STREQ("*.obj", pattern.Text());
    EXPECT_STREQ("OBJ", name.Text());
    CvString untouched("same");
    EXPECT_EQ(0, format.Describe(1, 0, untouched, untouched, untouched));
    EXPECT_STREQ("same", untouched.Text());
    EXPECT_EQ(1, format.IsName("OBJ"));
    EXPECT_EQ(0, format.IsName("obj"));
    EXPECT_EQ(0, format.IsName(nullptr));

    ScratchDir dir;
    for (const auto& [file, expected] : std::vector<std::pair<std::string, int>>{
             {"a.obj", 1}, {"a.OBJ", 1}, {"a.Obj", 1}, {"a.objx", 0}, {"obj", 0}, {"a.cv3", 0}}) {
        SCOPED_TRACE(file);
        WriteFileText(dir.File(file), "v 1 2 3\n");
        CvIO io;
        ASSERT_EQ(1, io.Open(dir.File(file).c_str(), CVIO_READ));
        format.Attach(&io, 0);
        EXPECT_EQ(expected, format.Probe());
    }
}
