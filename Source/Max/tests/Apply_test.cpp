// What comes back from an application: UVs onto the selected nodes they were exported from, as
// "Flatmap" modifiers, and shader channels onto the materials they were exported from.
#include "CvMaxApply.h"
#include "CvMaxExport.h"
#include "CvScene.h"
#include "Mercator.h"
#include "SceneCV3.h"
#include "Shader.h"
#include "ShaderNode.h"
#include "core_fixture.h"
#include "hostile_name.h"
#include "model_corners.h"
#include "printable.h"

namespace {

// The modifiers of a node's stack, top first (every wrapper's in turn).
std::vector<Modifier*> Stack(INode* node, int* wrappers = nullptr) {
    std::vector<Modifier*> out;
    int count = 0;
    for (Object* obj = node->GetObjectRef(); obj && obj->SuperClassID() == GEN_DERIVOB_CLASS_ID;) {
        auto* d = static_cast<IDerivedObject*>(obj);
        for (int i = 0; i < d->NumModifiers(); ++i)
            out.push_back(d->GetModifier(i));
        obj = d->GetObjRef();
        ++count;
    }
    if (wrappers)
        *wrappers = count;
    return out;
}

class Apply : public MaxCoreTest {
protected:
    // The selection as the export sends it, its UVs moved by (du, dv) in the scene's terms.
    std::unique_ptr<CvScene> Returned(float du, float dv) {
        auto scene = std::make_unique<CvScene>();
        CvMaxExportSelection(scene.get());
        for (int i = 0; CvModel* model = scene->GetModel(i); ++i) {
            for (int p = 0; p < model->GetPartCount(); ++p) {
                CvMesh* mesh = model->GetPart(p);
                CvPolygon face;
                for (int f = 0; mesh && f < mesh->GetFaceCount(); ++f) {
                    mesh->GetPolygon(f, &face);
                    for (int k = 0; k < face.GetCornerCount(); ++k) {
                        face.U()[k] += du;
                        face.V()[k] += dv;
                    }
                    mesh->SetPolygon(f, &face);
                }
            }
        }
        return scene;
    }
};

TEST_F(Apply, ReturnedUVsGoOntoTheSelectedNodeInAModifier) {
    INode* box = EditableBox("box");
    INode* other = EditableBox("other");
    box->SetMtl(Standard("m"));
    other->SetMtl(Standard("n"));
    const auto before = EvaluatedUVs(box);
    maxhost::Select({box, other});
    auto scene = Returned(0.25f, 0.1f);
    Object* otherBase = other->GetObjectRef();
    maxhost::Select({box});

    ASSERT_EQ(1, CvMaxApplyUVs(scene.get()));
    int wrappers = 0;
    auto stack = Stack(box, &wrappers);
    ASSERT_EQ(1u, stack.size());
    EXPECT_EQ(1, wrappers);
    const char* name = nullptr;
    stack[0]->GetClassName(name);
    EXPECT_STREQ("Flatmap", name);
    const auto after = EvaluatedUVs(box);
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_NEAR(before[i].first + 0.25f, after[i].first, 1e-6);
        EXPECT_NEAR(before[i].second - 0.1f, after[i].second, 1e-6);
    }
    // The node that is no longer selected keeps what it had.
    EXPECT_EQ(otherBase, other->GetObjectRef());

    // Sent again: a second modifier, on top, in the same wrapper.
    ASSERT_EQ(1, CvMaxApplyUVs(scene.get()));
    EXPECT_EQ(2u, Stack(box, &wrappers).size());
    EXPECT_EQ(1, wrappers);
    EXPECT_EQ(0, OffThreadCalls());
}

TEST_F(Apply, ModelsWhoseNameIsNoHandleMatchNothing) {
    INode* box = EditableBox("box");
    box->SetMtl(Standard("m"));
    maxhost::Select({box});
    auto scene = Returned(0, 0);
    const std::string handle = std::to_string(box->GetHandle());
    for (const std::string& name : {handle + "x", "x" + handle, std::string(), "-" + handle, handle + "0000000000"}) {
        SCOPED_TRACE(name);
        scene->GetModel(0)->GetASCIIName().SetText(name.c_str());
        EXPECT_EQ(1, CvMaxApplyUVs(scene.get()));
        EXPECT_TRUE(Stack(box).empty());
    }
}

class ApplyMaterials : public MaxCoreTest {
protected:
    // A shader as an application returns it: identity attributes on the root.
    Shader* Returned(int masterIndex, const char* name = "Wood") {
        Shader* s = scene_.FindShader(std::to_string(next_++).c_str(), 1);
        ShaderNode* root = s->GetRootNode();
        root->SetInt("MasterIndex", masterIndex);
        root->SetUIText("Name", UIString::FromText(name));
        return s;
    }
    static void Image(Shader* s, const char* attribute, const std::string& base, const std::string& file) {
        ShaderNode* image = s->AddNode();
        image->SetString("BaseType", "Image");
        image->SetUIString("BasePathName", UIString::FromText(base.c_str()));
        image->SetUIString("FileName", UIString::FromText(file.c_str()));
        s->GetRootNode()->SetNodeRef(attribute, image, "OutColor");
    }
    CvScene scene_;
    int next_ = 0;
};

TEST_F(ApplyMaterials, AnImageBecomesAnEnabledBitmapInItsSlot) {
    StdMat2* wood = Standard("Wood");
    wood->EnableMap(ID_DI, FALSE);
    Library(1, {{0, wood}});
    Shader* s = Returned(0);
    Image(s, "DiffuseColor", "/maps/", "wood.tga");
    EXPECT_EQ(1, CvMaxFindMaterial(s));
    auto* map = wood->GetSubTexmap(ID_DI);
    ASSERT_NE(nullptr, map);
    EXPECT_EQ(Class_ID(BMTEX_CLASS_ID, 0), map->ClassID());
    EXPECT_STREQ("/maps/wood.tga", static_cast<BitmapTex*>(map)->GetMapName());
    EXPECT_TRUE(wood->MapEnabled(ID_DI));

    // A path of any length comes through whole; a slot holding a procedural map keeps it.
    const std::string longName(3000, 'w');
    Image(s, "AmbientColor", "/maps/", longName + ".tga");
    Texmap* noise = maxhost::NewProceduralMap("Noise");
    wood->SetSubTexmap(ID_BU, noise);
    wood->EnableMap(ID_BU, FALSE);
    Image(s, "Bump", "/maps/", "bump.tga");
    EXPECT_EQ(1, CvMaxFindMaterial(s));
    EXPECT_EQ("/maps/" + longName + ".tga", static_cast<BitmapTex*>(wood->GetSubTexmap(ID_AM))->GetMapName());
    EXPECT_EQ(noise, wood->GetSubTexmap(ID_BU));
    EXPECT_TRUE(wood->MapEnabled(ID_BU));
}

// A returned image sets its bitmap to its base path and file name joined: each part fits the
// transfer file, the two together may be too long for the next export to send. The box that
// says so shows the peer's path escaped, on its one line, whatever bytes the peer wrote.
TEST_F(ApplyMaterials, ABitmapPathTooLongToSendBackIsShownEscaped) {
    INode* box = EditableBox("box");
    const std::string base = "/" + std::string(kCv3MaxNameChars, 'm') + "/";
    for (const HostileName& h : kHostileNames) {
        SCOPED_TRACE(h.what);
        StdMat2* wood = Standard("Wood");
        Library(1, {{0, wood}});
        box->SetMtl(wood);
        maxhost::Select({box});
        Shader* returned = Returned(0);
        Image(returned, "DiffuseColor", base, h.name);
        ASSERT_EQ(1, CvMaxFindMaterial(returned));
        ASSERT_EQ(base + h.name, static_cast<BitmapTex*>(wood->GetSubTexmap(ID_DI))->GetMapName());

        win32test::ClearMessageBoxLog();
        CvScene sent;
        ASSERT_EQ(1, CvMaxExportSelection(&sent));
        const auto boxes = win32test::MessageBoxLog();
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ("Bitmap path too long", boxes[0].caption);
        EXPECT_NE(std::string::npos,
                  boxes[0].text.find("\"" + printable::Line(base + h.name, printable::Quotes::kEscaped) + "\""))
            << boxes[0].text;
        EXPECT_EQ("", ForgedLineIn(boxes[0].text, /*lines_end_in_newlines=*/false));
    }
}

TEST_F(ApplyMaterials, ColoursSetTheMaterialsValues) {
    // Every material starts with opacity 0.25 and self-illumination amount 0.3, in colour mode
    // where the case says so.
    const struct {
        const char* what;
        const char* attribute;
        std::array<double, 4> colour;
        std::function<bool(StdMat2*)> check;
        bool colourMode = false;
    } kCases[] = {
        {"grey self-illumination sets the amount", "Incandescence", {0.2, 0.2, 0.2, 1},
         [](StdMat2* m) { return !m->GetSelfIllumColorOn() && std::abs(m->GetSelfIllum(0) - 0.2f) < 1e-6; }},
        {"the grey sent for the amount keeps it whole", "Incandescence", {76 / 255.0, 76 / 255.0, 76 / 255.0, 1},
         [](StdMat2* m) { return !m->GetSelfIllumColorOn() && m->GetSelfIllum(0) == 0.3f; }},
        {"grey self-illumination colour", "Incandescence", {0.2, 0.2, 0.2, 1},
         [](StdMat2* m) {
             return m->GetSelfIllumColorOn() && m->GetSelfIllumColor(0) == Color(0.2, 0.2, 0.2) &&
                    m->GetSelfIllum(0) == 0.3f;
         },
         true},
        {"coloured self-illumination colour", "Incandescence", {0.3, 0.4, 0.0, 1},
         [](StdMat2* m) {
             return m->GetSelfIllumColorOn() && m->GetSelfIllumColor(0) == Color(0.3, 0.4, 0.0) &&
                    m->GetSelfIllum(0) == 0.3f;
         },
         true},
        {"coloured self-illumination amount", "Incandescence", {0.3, 0.4, 0.0, 1},
         [](StdMat2* m) { return !m->GetSelfIllumColorOn() && std::abs(m->GetSelfIllum(0) - 0.5f) < 1e-6; }},
        {"white self-illumination stays within 1", "Incandescence", {1, 1, 0.9, 1},
         [](StdMat2* m) { return m->GetSelfIllum(0) == 1.0f; }},
        {"white opacity", "Opacity", {1, 1, 1, 1}, [](StdMat2* m) { return m->GetOpacity(0) == 1.0f; }},
        {"red opacity", "Opacity", {1, 0, 0, 1}, [](StdMat2* m) { return m->GetOpacity(0) == 1.0f; }},
        {"diffuse", "DiffuseColor", {0.9, 0.3, 0.1, 1},
         [](StdMat2* m) { return m->GetDiffuse(0) == Color(0.9, 0.3, 0.1); }},
        {"specular", "SpecularColor", {0.1, 0.2, 0.3, 1},
         [](StdMat2* m) { return m->GetSpecular(0) == Color(0.1, 0.2, 0.3); }},
        {"ambient", "AmbientColor", {0.4, 0.5, 0.6, 1},
         [](StdMat2* m) { return m->GetAmbient(0) == Color(0.4, 0.5, 0.6); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        StdMat2* m = Standard("m");
        m->SetOpacity(0.25f, 0);
        m->SetSelfIllum(0.3f, 0);
        m->SetSelfIllumColorOn(c.colourMode);
        Library(1, {{0, m}});
        Shader* s = Returned(0);
        s->GetRootNode()->SetColor(c.attribute, c.colour[0], c.colour[1], c.colour[2], c.colour[3]);
        EXPECT_EQ(1, CvMaxFindMaterial(s));
        EXPECT_TRUE(c.check(m));
    }
    // The opacity the export writes (a double) is not a colour: nothing changes.
    StdMat2* m = Standard("m");
    m->SetOpacity(0.25f, 0);
    Library(1, {{0, m}});
    Shader* s = Returned(0);
    s->GetRootNode()->SetDouble("Opacity", 1.0);
    CvMaxFindMaterial(s);
    EXPECT_EQ(0.25f, m->GetOpacity(0));
}

TEST_F(ApplyMaterials, SubMaterialsAreFoundByTheirIndex) {
    StdMat2* first = Standard("first");
    StdMat2* second = Standard("second");
    Mtl* multi = Composite(MULTI_CLASS_ID, "multi", 2);
    multi->SetSubMtl(0, first);
    multi->SetSubMtl(1, second);
    Library(1, {{0, multi}});
    Shader* s = Returned(0);
    s->GetRootNode()->SetInt("IsMaxMultiSubObject", 1);
    s->GetRootNode()->SetInt("SubMaterialIndex", 1);
    s->GetRootNode()->SetColor("DiffuseColor", 0.9, 0.3, 0.1, 1);
    EXPECT_EQ(1, CvMaxFindMaterial(s));
    EXPECT_EQ(Color(0.9, 0.3, 0.1), second->GetDiffuse(0));
    EXPECT_NE(Color(0.9, 0.3, 0.1), first->GetDiffuse(0));
    // The multi/sub-object material itself takes nothing.
    EXPECT_EQ(0, CvMaxCopyMaterialChannels(multi, s->GetRootNode()));
}

TEST_F(ApplyMaterials, CompositesGiveTheSubMaterialTheShaderNames) {
    // Every composite of the library at index 0, with standard materials in its slots; the
    // shader names a slot. A slot out of range, or marks that do not fit the entry, change nothing.
    const struct {
        const char* what;
        unsigned long classA;
        const char* mark;
        int sub;
        int changed;  // the slot that takes the colour, -1 for none
    } kCases[] = {
        {"blend, second slot", BLEND_CLASS_ID, "IsBlend", 1, 1},
        {"top/bottom", TOPBOTTOM_CLASS_ID, "IsTopBottom", 0, 0},
        {"double-sided", DOUBLESIDED_CLASS_ID, "IsDoubleSided", 0, 0},
        {"multi/sub-object, second slot", MULTI_CLASS_ID, "IsMaxMultiSubObject", 1, 1},
        {"slot past the end", MULTI_CLASS_ID, "IsMaxMultiSubObject", 2, -1},
        {"slot below 0", BLEND_CLASS_ID, "IsBlend", -1, -1},
        {"multi/sub-object mark on a blend", BLEND_CLASS_ID, "IsMaxMultiSubObject", 1, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Mtl* composite = Composite(c.classA, "composite", 2);
        StdMat2* slots[2] = {Standard("slot0"), Standard("slot1")};
        composite->SetSubMtl(0, slots[0]);
        composite->SetSubMtl(1, slots[1]);
        Library(1, {{0, composite}});
        const int live = maxhost::LiveObjects();
        Shader* s = Returned(0);
        s->GetRootNode()->SetInt(c.mark, 1);
        s->GetRootNode()->SetInt("SubMaterialIndex", c.sub);
        s->GetRootNode()->SetColor("DiffuseColor", 0.9, 0.3, 0.1, 1);
        EXPECT_EQ(1, CvMaxFindMaterial(s));
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(i == c.changed, slots[i]->GetDiffuse(0) == Color(0.9, 0.3, 0.1)) << i;
        EXPECT_EQ(live, maxhost::LiveObjects());
    }
}

// A sub-material that has a library entry of its own, used by one node through a multi/sub-object
// material and by another directly: the application's change to it arrives whichever node the
// export converted first.
TEST_F(ApplyMaterials, AChangeToASharedSubMaterialArrivesWhicheverNodeWentFirst) {
    for (const bool multiFirst : {true, false}) {
        SCOPED_TRACE(multiFirst ? "multi/sub-object node first" : "sub-material's own node first");
        StdMat2* shared = Standard("shared");
        StdMat2* other = Standard("other");
        Mtl* multi = Composite(MULTI_CLASS_ID, "multi", 2);
        multi->SetSubMtl(0, other);
        multi->SetSubMtl(1, shared);
        Library(2, {{0, multi}, {1, shared}});
        INode* viaMulti = EditableBox(multiFirst ? "a" : "d");
        INode* direct = EditableBox(multiFirst ? "b" : "c");
        viaMulti->SetMtl(multi);
        direct->SetMtl(shared);
        maxhost::Select(multiFirst ? std::vector<INode*>{viaMulti, direct} : std::vector<INode*>{direct, viaMulti});
        CvScene sent;
        ASSERT_EQ(1, CvMaxExportSelection(&sent));
        Shader* s = sent.FindShader("1", 0);
        ASSERT_NE(nullptr, s);
        const Color otherBefore = other->GetDiffuse(0);
        s->GetRootNode()->SetColor("DiffuseColor", 0.9, 0.3, 0.1, 1);
        EXPECT_EQ(1, CvMaxUpdateMaterials(&sent));
        EXPECT_EQ(Color(0.9, 0.3, 0.1), shared->GetDiffuse(0));
        EXPECT_EQ(otherBefore, other->GetDiffuse(0));
    }
}

TEST_F(ApplyMaterials, AShaderThatFitsNoMaterialChangesNothingInTheScene) {
    StdMat2* a = Standard("a");
    Library(3, {{0, a}});
    const Color diffuse = a->GetDiffuse(0);
    const int live = maxhost::LiveObjects();
    Shader* s = Returned(5, "Brick");
    s->GetRootNode()->SetColor("DiffuseColor", 0.9, 0.3, 0.1, 1);
    Image(s, "AmbientColor", "/maps/", "brick.tga");
    EXPECT_EQ(1, CvMaxFindMaterial(s));
    EXPECT_EQ(diffuse, a->GetDiffuse(0));
    EXPECT_EQ(live, maxhost::LiveObjects());
    EXPECT_EQ(3, GetCOREInterface()->GetSceneMtls()->Count());
    EXPECT_EQ(0, CvMaxFindMaterial(nullptr));
}

}  // namespace
