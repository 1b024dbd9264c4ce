// Export of 3ds max materials: shader keys, identity attributes, colours and maps, composites.
#include "CvMaxMaterials.h"
#include "CvCommon.h"
#include "CvScene.h"
#include "CvStartup.h"
#include "SceneCV3.h"
#include "SceneIO.h"
#include "Shader.h"
#include "max_fixture.h"
#include "scratch_dir.h"

#include <map>

namespace {

// Every attribute of a node as "name=value" texts, node references by their target's attributes.
std::map<std::string, std::string> Attributes(const ShaderNode* node) {
    // Each value is written as its type number, a colon, and its text. This lets two values of
    // different types with the same text compare unequal. A node reference recurses, and because
    // std::map orders keys, the child appears as its sorted "key=value;" pairs.
    std::map<std::string, std::string> out;
    for (int i = 0; i < node->GetCount(); ++i) {
        CvString name;
        node->GetNameAt(i, name);
        const ShaderValue* v = node->GetValueAt(i);
        std::string text = std::to_string(v->GetType()) + ":";
        switch (v->GetType()) {
        case kShaderInt: {
            int n = 0;
            node->GetInt(name.Text(), &n);
            text += std::to_string(n);
            break;
        }
        case kShaderDouble: {
            double d = 0;
            node->GetDouble(name.Text(), &d);
            text += std::to_string(d);
            break;
        }
        case kShaderColor: {
            // All four channels are printed, each followed by a space. That is why every expected
            // colour string ends in "1.000000 " with a trailing space.
            double c[4] = {};
            node->GetColor(name.Text(), &c[0], &c[1], &c[2], &c[3]);
            for (double x : c)
                text += std::to_string(x) + " ";
            break;
        }
        case kShaderNodeRef: {
            for (const auto& [k, value] : Attributes(node->GetChildNode(name.Text())))
                text += k + "=" + value + ";";
            break;
        }
        // Any other type is tried first as a plain string, then as a UI string, then as UI text. A
        // UI value with null text adds nothing after the colon.
        default: {
            CvString s;
            UIString u;
            if (node->GetString(name.Text(), s))
                text += s.Text();
            else if (node->GetUIString(name.Text(), u) || node->GetUIText(name.Text(), u))
                text += u.Text() ? u.Text() : "";
            break;
        }
        }
        out[name.Text()] = text;
    }
    return out;
}

// v starts at absent, so the result is absent (-99 by default) whenever GetInt leaves it
// untouched. Tests use this to tell a missing attribute from a written one.
int Int(Shader* s, const char* name, int absent = -99) {
    int v = absent;
    s->GetRootNode()->GetInt(name, &v);
    return v;
}

std::string Name(Shader* s) {
    // A null shader gives "(none)", so SCOPED_TRACE and name comparisons never dereference null.
    return s ? s->GetNameText() : "(none)";
}

class Materials : public MaxAdapterTest {
protected:
    void SetUp() override {
        MaxAdapterTest::SetUp();
        // Every test starts a fresh material export. Messages shown once per export, such as the
        // nested multi/subobject warning, can then be counted from zero.
        CvMaxBeginMaterialExport();
    }
    // All conversions in a test share the fixture's scene and cache, so converting the same key
    // twice returns the same shader.
    Shader* Convert(Mtl* m, int id) { return CvMaxConvertMaterial(m, id, &scene_, cache_); }
    // A standard "Wood" with a diffuse bitmap, tiled twice in U and turned 0.5 about W.
    StdMat2* Wood(bool mapOn) {
        StdMat2* wood = Standard("Wood");
        wood->SetDiffuse(Color(0.25f, 0.5f, 0.75f), 0);
        BitmapTex* map = NewDefaultBitmapTex();
        map->SetName("woodMap");
        map->SetMapName("maps/wood.tga");
        maxhost::SetBitmapPlacement(map, {2.0f, 1.0f, 0, 0, 0, 0, 0, 0.5f});
        wood->SetSubTexmap(ID_DI, map);
        wood->EnableMap(ID_DI, mapOn ? TRUE : FALSE);
        return wood;
    }
    CvScene scene_;
    CvMaxShaderCache cache_;
};

TEST_F(Materials, StandardMaterialInTheLibrary) {
    for (bool mapOn : {true, false}) {
        SCOPED_TRACE(mapOn ? "diffuse map on" : "diffuse map off");
        // Each pass builds its own Wood and scene, so the cache is emptied to keep the first
        // pass's shader from answering the second.
        cache_.clear();
        CvScene scene;
        StdMat2* wood = Wood(mapOn);
        wood->SetFaceMap(TRUE);
        // This makes a library of three entries with wood at index 2. That index becomes both the
        // shader's name "2" and its MasterIndex.
        Library(3, {{2, wood}});
        // Id 0 is passed, because a standard material ignores the face's material id.
        Shader* s = CvMaxConvertMaterial(wood, 0, &scene, cache_);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ("2", Name(s));
        auto a = Attributes(s->GetRootNode());
        EXPECT_EQ("40:BRDF", a["BaseType"]);
        EXPECT_EQ("60:Wood", a["Name"]);
        EXPECT_EQ("10:2", a["MasterIndex"]);
        EXPECT_EQ("10:1", a["CvSBPFaceMapOn"]);
        EXPECT_EQ("10:0", a["CvSBPTwoSided"]);
        EXPECT_EQ("10:0", a["CvSBPWire"]);
        EXPECT_EQ(0u, a.count("IsMaxMultiSubObject"));
        EXPECT_EQ(0u, a.count("SubMaterialIndex"));
        EXPECT_EQ("30:0.588000 0.588000 0.588000 1.000000 ", a["AmbientColor"]);
        EXPECT_EQ("30:0.900000 0.900000 0.900000 1.000000 ", a["SpecularColor"]);
        EXPECT_EQ("20:1.000000", a["Opacity"]);
        // No map in the other slots that only write a map.
        for (const char* absent : {"SpecularExponent", "Transparency", "Bump", "Reflectivity", "Refraction",
                                   "Displacement"})
            EXPECT_EQ(0u, a.count(absent)) << absent;
        // With the diffuse map off, DiffuseColor is the material's own colour. With it on,
        // DiffuseColor is a node reference to an Image node, checked below.
        if (!mapOn) {
            EXPECT_EQ("30:0.250000 0.500000 0.750000 1.000000 ", a["DiffuseColor"]);
            continue;
        }
        ShaderNode* image = s->GetRootNode()->GetChildNode("DiffuseColor");
        ASSERT_NE(nullptr, image);
        EXPECT_EQ(kShaderNodeRef, s->GetRootNode()->FindValue("DiffuseColor")->GetType());
        auto i = Attributes(image);
        EXPECT_EQ("40:Image", i["BaseType"]);
        EXPECT_EQ("40:woodMap", i["Name"]);
        EXPECT_EQ("50:maps/wood.tga", i["FileName"]);
        double tile = 0, w = 0, v = -1;
        image->GetDouble("UTileMBTP", &tile);
        image->GetDouble("RotateWRadsMBTP", &w);
        image->GetDouble("VTileMBTP", &v);
        EXPECT_DOUBLE_EQ(2.0, tile);
        EXPECT_DOUBLE_EQ(1.0, v);
        // The 0.5 set about W comes out multiplied by 180/π: 0.5 × 57.29578 ≈ 28.64789.
        EXPECT_NEAR(28.64789, w, 1e-4);
        for (const char* placement : {"UOffsetMBTP", "VOffsetMBTP", "AngleMBTP", "RotateURadsMBTP", "RotateVRadsMBTP"})
            EXPECT_EQ("20:0.000000", i[placement]) << placement;
    }
}

TEST_F(Materials, CompositesGiveTheSubMaterialTheFaceUses) {
    Mtl* multi = Composite(MULTI_CLASS_ID, "multi", 3);
    for (int i = 0; i < 3; ++i)
        multi->SetSubMtl(i, Standard(("sub" + std::to_string(i)).c_str()));
    Mtl* blend = Composite(BLEND_CLASS_ID, "blend", 2);
    blend->SetSubMtl(0, Standard("blend0"));
    blend->SetSubMtl(1, Standard("blend1"));
    // The blend exports only the sub-material shown in the viewport, here slot 1.
    maxhost::SetViewportSubMaterial(blend, 1);
    Mtl* topBottom = Composite(TOPBOTTOM_CLASS_ID, "tb", 2);
    topBottom->SetSubMtl(0, Standard("top"));
    Mtl* doubleSided = Composite(DOUBLESIDED_CLASS_ID, "ds", 2);
    doubleSided->SetSubMtl(0, Standard("front"));
    // No sub-material is set on this blend, so its viewport slot 1 holds nothing and no shader
    // results.
    Mtl* emptyBlend = Composite(BLEND_CLASS_ID, "emptyBlend", 2);
    maxhost::SetViewportSubMaterial(emptyBlend, 1);
    // A library of seven entries: multi at 0, blend at 4, top/bottom at 5, double-sided at 6. The
    // keys below join the class word, that index and the sub-material. For example, multi at 0
    // with face id 1 gives "MultiSubObject0-1", and the blend at 4 with slot 1 gives "Blend41"
    // with no dash.
    Library(7, {{0, multi}, {4, blend}, {5, topBottom}, {6, doubleSided}});

    const struct {
        const char* what;
        Mtl* material;
        int id;
        const char* key;  // null: no shader
        const char* flag;
        int sub;
        const char* name;
    } kCases[] = {
        {"multi, face id 1", multi, 1, "MultiSubObject0-1", "IsMaxMultiSubObject", 1, "60:sub1"},
        {"multi, face id 3", multi, 3, nullptr, nullptr, 0, nullptr},
        {"multi, negative id", multi, -1, nullptr, nullptr, 0, nullptr},
        {"blend, viewport sub-material 1", blend, 0, "Blend41", "IsBlend", 1, "60:blend1"},
        {"top/bottom", topBottom, 7, "TopBottom5-0", "IsTopBottom", 0, "60:top"},
        {"double-sided", doubleSided, 0, "DoubleSided6-0", "IsDoubleSided", 0, "60:front"},
        {"blend with an empty slot", emptyBlend, 0, nullptr, nullptr, 0, nullptr},
        {"another class", Composite(0x7777, "other", 1), 0, nullptr, nullptr, 0, nullptr},
    };
    // For the multi-material, the face id picks the slot, so ids 3 and -1 fall outside its three
    // slots. Top/bottom and double-sided always give slot 0, whatever the id. The class 0x7777 is
    // none of the handled ones.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Shader* s = Convert(c.material, c.id);
        if (!c.key) {
            EXPECT_EQ(nullptr, s);
            continue;
        }
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(c.key, Name(s));
        auto a = Attributes(s->GetRootNode());
        EXPECT_EQ(1, Int(s, c.flag));
        EXPECT_EQ(c.sub, Int(s, "SubMaterialIndex"));
        EXPECT_EQ(c.name, a["Name"]);
        // MasterIndex holds the composite's own library index as FindMtl reports it, not an index
        // of the sub-material.
        EXPECT_EQ("10:" + std::to_string(GetCOREInterface()->GetSceneMtls()->FindMtl(c.material)), a["MasterIndex"]);
    }
    // None of these cases, not even the refused ones, shows a message box.
    EXPECT_EQ(0u, win32test::MessageBoxLog().size());
    // A second face of the same key comes from the mesh's cache.
    EXPECT_EQ(Convert(multi, 1), Convert(multi, 1));
}

TEST_F(Materials, ASubMaterialInTheLibraryGoesUnderItsOwnIndex) {
    StdMat2* listed = Standard("listed");
    Mtl* multi = Composite(MULTI_CLASS_ID, "multi", 2);
    multi->SetSubMtl(1, listed);
    // The sub-material is itself entry 3 of the library, so the shader is named and indexed as
    // that entry.
    Library(4, {{0, multi}, {3, listed}});
    Shader* s = Convert(multi, 1);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ("3", Name(s));
    // Written as the library entry it is: the material is found again by that index alone.
    EXPECT_EQ(3, Int(s, "MasterIndex"));
    for (const char* mark : {"IsMaxMultiSubObject", "SubMaterialIndex"})
        EXPECT_EQ(nullptr, s->GetRootNode()->FindValue(mark)) << mark;
}

TEST_F(Materials, NestedMultiSubObjectsWarnOncePerExport) {
    Mtl* inner = Composite(MULTI_CLASS_ID, "inner", 1);
    inner->SetSubMtl(0, Standard("deep"));
    Mtl* outer = Composite(MULTI_CLASS_ID, "outer", 2);
    outer->SetSubMtl(0, inner);
    outer->SetSubMtl(1, Standard("flat"));
    Library(1, {{0, outer}});
    // Slot 0 of outer is itself a multi-material, so face id 0 gives no shader. Asking twice still
    // shows the warning only once.
    EXPECT_EQ(nullptr, Convert(outer, 0));
    EXPECT_EQ(nullptr, Convert(outer, 0));
    // Slot 1 is a plain standard material and converts as usual.
    EXPECT_NE(nullptr, Convert(outer, 1));
    auto boxes = win32test::MessageBoxLog();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Nested multi/subobjects", boxes[0].caption);
    EXPECT_EQ("Tessara does not support nested multi/subobject materials. These will not be sent through to Tessara.",
              boxes[0].text);
    EXPECT_EQ(maxhost::MainWindow(), boxes[0].owner);
    EXPECT_EQ(UINT(MB_OK), boxes[0].style);
    // A new export clears the once-per-export mark, so the same nested slot warns a second time.
    CvMaxBeginMaterialExport();
    EXPECT_EQ(nullptr, Convert(outer, 0));
    EXPECT_EQ(2u, win32test::MessageBoxLog().size());
}

TEST_F(Materials, ProceduralMapsGoByName) {
    StdMat2* m = Standard("bumpy");
    Texmap* noise = maxhost::NewProceduralMap("Noise01");
    m->SetSubTexmap(ID_BU, noise);
    Shader* s = Convert(m, 0);
    ASSERT_NE(nullptr, s);
    ShaderNode* image = s->GetRootNode()->GetChildNode("Bump");
    ASSERT_NE(nullptr, image);
    auto i = Attributes(image);
    EXPECT_EQ((std::map<std::string, std::string>{{"BaseType", "40:Image"}, {"Name", "40:Noise01"},
                                                  {"FileName", "50:3dsmaxProcedural://Noise01"}}),
              i);
    // A long name comes back whole.
    const std::string longName(600, 'n');
    // A 600-character name checks that the procedural name is returned at full length and is not
    // cut short.
    noise->SetName(longName.c_str());
    EXPECT_EQ("3dsmaxProcedural://" + longName, CvMaxProceduralMapName(noise).value_or(""));
    // A null map gives an empty optional instead of a name.
    EXPECT_FALSE(CvMaxProceduralMapName(nullptr).has_value());
}

TEST_F(Materials, SelfIlluminationAndShininessColours) {
    StdMat2* m = Standard("glow");
    m->SetSelfIllum(0.5f, 0);
    m->SetShininess(0.25f, 0);
    Shader* s = Convert(m, 0);
    ASSERT_NE(nullptr, s);
    auto a = Attributes(s->GetRootNode());
    const std::string grey = std::to_string(0x7F / 255.0);
    // Self-illumination 0.5 comes out as 0x7F/255 ≈ 0.498039, because 0.5 × 255 = 127.5 is kept as
    // level 127. Shininess 0.25 is written unchanged as a grey ReflectedColor.
    EXPECT_EQ("30:" + grey + " " + grey + " " + grey + " 1.000000 ", a["Incandescence"]);
    EXPECT_EQ("30:0.250000 0.250000 0.250000 1.000000 ", a["ReflectedColor"]);

    StdMat2* lit = Standard("lit");
    // With the self-illumination colour switched on, Incandescence takes that colour as given
    // instead of a grey level.
    lit->SetSelfIllumColorOn(TRUE);
    lit->SetSelfIllumColor(Color(0.5f, 0.25f, 0.0f), 0);
    auto b = Attributes(Convert(lit, 0)->GetRootNode());
    EXPECT_EQ("30:0.500000 0.250000 0.000000 1.000000 ", b["Incandescence"]);
}

TEST_F(Materials, StandardMaterialsOutsideTheLibraryStayApart) {
    StdMat2* a = Standard("first");
    StdMat2* b = Standard("second");
    Shader* sa = Convert(a, 0);
    Shader* sb = Convert(b, 0);
    ASSERT_NE(nullptr, sa);
    ASSERT_NE(nullptr, sb);
    EXPECT_NE(sa, sb);
    // Materials outside the library have MasterIndex -1, yet they still get separate shaders. The
    // cache therefore cannot key them by that index alone.
    EXPECT_EQ(-1, Int(sa, "MasterIndex"));
    EXPECT_EQ(-1, Int(sb, "MasterIndex"));
    EXPECT_EQ("60:first", Attributes(sa->GetRootNode())["Name"]);
    EXPECT_EQ("60:second", Attributes(sb->GetRootNode())["Name"]);
    // Another mesh of the same export finds the same shaders.
    CvMaxShaderCache other;
    // A fresh cache on the same scene returns the same shader objects, so shaders are found again
    // through the scene, not only through one cache.
    EXPECT_EQ(sa, CvMaxConvertMaterial(a, 0, &scene_, other));
    EXPECT_EQ(sb, CvMaxConvertMaterial(b, 0, &scene_, other));
}

class MaterialsInAFile : public Materials {
protected:
    void SetUp() override {
        Materials::SetUp();
        // Formats are started after the base setup, and the shutdown callbacks run before the base
        // teardown, so every save and load in these tests falls inside that span.
        CvStartupFormats();
    }
    void TearDown() override {
        CvRunShutdownCallbacks();
        Materials::TearDown();
    }
    // One face per shader in a model of the scene, saved as a transfer file and read into back.
    void SaveAndReadBack(const std::vector<Shader*>& shaders, CvScene& back) {
        auto model = std::make_unique<CvModel>();
        CvPolygon face;
        for (Shader* s : shaders) {
            // An ASSERT inside this void helper only returns from it. Callers wrap it in
            // ASSERT_NO_FATAL_FAILURE so the test stops too.
            ASSERT_NE(nullptr, s);
            // One CvPolygon is reused for every face. Each pass resets it to three corners and
            // sets two of its positions before it is added.
            face.SetCornerCount(3);
            face.Positions()[1] = CvVector3{1, 0, 0};
            face.Positions()[2] = CvVector3{0, 1, 0};
            // Faces follow the list's order, and the test then compares back.GetShader(i) with
            // shaders[i].
            face.shader = s;
            model->AddFace(&face);
        }
        auto actor = std::make_unique<CvActor>(/*type=*/1);
        actor->SetModel(model.get());
        // The actor keeps a raw pointer to the model, and the model is moved into the scene, which
        // then owns it.
        scene_.AddModel(std::move(model));
        scene_.AddActor(std::move(actor));
        ScratchDir dir;
        const UIString path = UIString::FromText(dir.File("materials.cv3").c_str());
        // Save and load each return 1 on success. On failure, SceneIOGetLastError's text is added
        // to the assertion message.
        ASSERT_EQ(1, SceneIOSave(&scene_, path, "CV3", "", nullptr)) << SceneIOGetLastError();
        ASSERT_EQ(1, SceneIOLoad(&back, path, nullptr, nullptr)) << SceneIOGetLastError();
    }
};

TEST_F(MaterialsInAFile, ShadersSurviveATransferFile) {
    StdMat2* wood = Wood(true);
    Mtl* multi = Composite(MULTI_CLASS_ID, "multi", 2);
    multi->SetSubMtl(1, Standard("sub"));
    Library(3, {{2, wood}, {0, multi}});
    // The three shaders cover a library entry with a bitmap, a multi-material's sub-material, and
    // a standard material outside the library.
    std::vector<Shader*> shaders = {Convert(wood, 0), Convert(multi, 1), Convert(Standard("loose"), 0)};
    CvScene back;
    ASSERT_NO_FATAL_FAILURE(SaveAndReadBack(shaders, back));
    for (size_t i = 0; i < shaders.size(); ++i) {
        SCOPED_TRACE(Name(shaders[i]));
        Shader* loaded = back.GetShader(static_cast<int>(i));
        ASSERT_NE(nullptr, loaded);
        auto expected = Attributes(shaders[i]->GetRootNode());
        auto got = Attributes(loaded->GetRootNode());
        // "Magic" is left out of the comparison on both sides; every other attribute must survive
        // the file exactly.
        expected.erase("Magic");
        got.erase("Magic");
        EXPECT_EQ(expected, got);
    }
}

// The transfer file holds paths of up to 124 characters and refuses a longer one whole. A bitmap
// whose path is longer is shown to the user, naming material and path, and left out of its
// channel; the export saves with everything else.
TEST_F(MaterialsInAFile, ABitmapPathTooLongForTheFileIsShownAndLeftOut) {
    // "maps/" plus ".tga" add 9 characters. With kCv3MaxNameChars at 124, fits is 5 + 115 + 4 =
    // 124 characters, the most the file holds, and tooLong is one more, 125.
    const std::string fits = "maps/" + std::string(kCv3MaxNameChars - 9, 'w') + ".tga";
    const std::string tooLong = "maps/" + std::string(kCv3MaxNameChars - 8, 'w') + ".tga";
    ASSERT_EQ(static_cast<size_t>(kCv3MaxNameChars), fits.size());
    StdMat2* fitting = Wood(true);
    fitting->SetName("Fitting");
    static_cast<BitmapTex*>(fitting->GetSubTexmap(ID_DI))->SetMapName(fits.c_str());
    StdMat2* overLong = Wood(true);
    overLong->SetName("Over long");
    static_cast<BitmapTex*>(overLong->GetSubTexmap(ID_DI))->SetMapName(tooLong.c_str());
    // A second map of the same material with the same path: one message for both.
    BitmapTex* bump = NewDefaultBitmapTex();
    bump->SetMapName(tooLong.c_str());
    overLong->SetSubTexmap(ID_BU, bump);
    overLong->EnableMap(ID_BU, TRUE);
    Library(2, {{0, fitting}, {1, overLong}});
    std::vector<Shader*> shaders = {Convert(fitting, 0), Convert(overLong, 0)};

    const auto boxes = win32test::MessageBoxLog();
    // Only the over-long material raises a box, and that box names both the material and the path
    // in quotes.
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Bitmap path too long", boxes[0].caption);
    EXPECT_NE(std::string::npos, boxes[0].text.find("\"Over long\"")) << boxes[0].text;
    EXPECT_NE(std::string::npos, boxes[0].text.find("\"" + tooLong + "\"")) << boxes[0].text;
    EXPECT_EQ(maxhost::MainWindow(), boxes[0].owner);
    EXPECT_EQ(UINT(MB_OK | MB_ICONWARNING), boxes[0].style);

    CvScene back;
    ASSERT_NO_FATAL_FAILURE(SaveAndReadBack(shaders, back));
    ASSERT_NE(nullptr, back.GetShader(1));
    const auto fitted = Attributes(back.GetShader(0)->GetRootNode());
    EXPECT_NE(std::string::npos, fitted.at("DiffuseColor").find("FileName=50:" + fits + ";"))
        << "the fitting path goes as a map: " << fitted.at("DiffuseColor");
    // The over-long one goes as with its maps off: its own colour, and nothing for the bump.
    const auto left = Attributes(back.GetShader(1)->GetRootNode());
    // The over-long material's diffuse slot falls back to its own colour, as it would with the map
    // off.
    EXPECT_EQ("30:0.250000 0.500000 0.750000 1.000000 ", left.at("DiffuseColor"));
    EXPECT_EQ(0u, left.count("Bump"));
    EXPECT_EQ("60:Over long", left.at("Name"));

    // The next export tells the user again.
    CvMaxBeginMaterialExport();
    // The cache is emptied so the material is converted again rather than returned from the
    // earlier export's cache.
    cache_.clear();
    CvScene again;
    EXPECT_NE(nullptr, CvMaxConvertMaterial(overLong, 0, &again, cache_));
    EXPECT_EQ(2u, win32test::MessageBoxLog().size());
}

}  // namespace
