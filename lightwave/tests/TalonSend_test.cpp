// The first button of Talon's panel: the object goes to the paint-application stand-in as a paint
// project, and every way the send can fail leaves the Modeler object as it was.
#include "CvIO.h"
#include "CvMaterial.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "ProjectFile.h"
#include "captured_errors.h"
#include "hostile_name.h"
#include "talon_fixture.h"

#include <dlfcn.h>
#include <fstream>

namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
float LeF(const std::vector<uint8_t>& b, size_t at) {
    const uint32_t u = Le32(b, at);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

class TalonSend : public TalonTest {
protected:
    void SetUp() override {
        TalonTest::SetUp();
        wood_ = ImageFile("wood.tga");
    }
    // A quad and a triangle selected, a triangle not; "Red" (1, 0.5, 0) and "Wood" with a
    // "BaseColor" image.
    void BuildObject(const std::string& file, bool withPatch = false) {
        lwhost::NewObject(file);
        lwhost::AddSurface("Red", 1.0, 0.5, 0.0);
        lwhost::AddSurface("Wood");
        ImageLayer("Wood", "BaseColor", wood_);
        points_.clear();
        const double p[6][3] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {1, 3, -1}, {4, 4, 4}};
        for (const auto& q : p)
            points_.push_back(lwhost::AddPoint(q[0], q[1], q[2]));
        lwhost::AddPolygon({points_[0], points_[1], points_[2], points_[3]}, "Red");
        lwhost::AddPolygon({points_[2], points_[4], points_[3]}, "Wood");
        lwhost::AddPolygon({points_[3], points_[4], points_[5]}, "Red", /*selected=*/false);
        if (withPatch)
            lwhost::AddPolygon({points_[1], points_[5], points_[4], points_[2]}, "Red", true, "PTCH");
    }
    std::vector<std::string> CommandTexts() {
        std::vector<std::string> out;
        for (const auto& c : lwhost::Commands())
            out.push_back(c.text);
        return out;
    }
    std::vector<std::string> LastMessage() {
        const auto messages = lwhost::Messages();
        return messages.empty() ? std::vector<std::string>{} : messages.back().texts;
    }
    std::vector<std::string> Lines(const char* key1, const char* key2) { return {Text(key1), Text(key2)}; }
    void Activate() { ASSERT_EQ(0, lwhost::Activate("CommandSequence", "Tessara")); }
    void Press() { ASSERT_EQ(1, lwhost::PressButton(Text("LW_TSRA_PaintLabel"))); }
    static bool SamePolygons(const std::vector<lwhost::PolygonState>& a, const std::vector<lwhost::PolygonState>& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].id != b[i].id || a[i].points != b[i].points || a[i].type != b[i].type ||
                a[i].selected != b[i].selected || a[i].surface != b[i].surface)
                return false;
        return true;
    }

    // What the stand-in reported and what the host showed, for a failure's message.
    std::string Story() {
        std::string out = "\nreported:";
        for (const std::string& l : app_.Seen())
            out += "\n  " + l;
        out += "\nshown:";
        for (const auto& m : lwhost::Messages())
            for (const std::string& t : m.texts)
                out += "\n  " + m.kind + ": " + t;
        for (const auto& p : lwhost::Panels())
            out += "\n  panel " + p.title;
        for (const auto& c : lwhost::Commands())
            out += "\n  command " + c.text;
        return out;
    }

    std::string wood_;
    std::vector<int> points_;
};

TEST_F(TalonSend, SendsTheSelectedTrianglesAndAsksTheApplicationToLoadThem) {
    ASSERT_TRUE(StartPaintApp());
    Load();
    BuildObject(objectFile_);
    Write(temp_ + "/lightwave.tsrpaths", ">exportpaths\nm=0 c=0 xx/stale.tga\n");
    Activate();
    const auto before = lwhost::Polygons();
    Press();

    EXPECT_EQ((std::vector<std::string>{"TRIPLE", "UNDO"}), CommandTexts());
    EXPECT_TRUE(SamePolygons(before, lwhost::Polygons())) << "polygons and selection as before";
    EXPECT_FALSE(Exists(temp_ + "/lightwave.tsrpaths")) << "the stale path list is gone";
    EXPECT_EQ("lightwave.tsr\n", Read(temp_ + "/TSRALOG/1268542540.log"));
    const std::string loaded = app_.Expect("lw-load");
    EXPECT_EQ(0u, loaded.find("lw-load 1268542540 lightwave.tsr parts 1 triangles 3 ")) << loaded << Story();
    EXPECT_NE(std::string::npos, loaded.find(" materials 2")) << loaded;

    const std::string path = temp_ + "/lightwave.tsr";
    EXPECT_EQ(0600u, Mode(path)) << "the model is for this user only";
    const std::string text = Read(path);
    const std::vector<uint8_t> b(text.begin(), text.end());
    ASSERT_GT(b.size(), 1000u);
    EXPECT_EQ(0, std::memcmp(b.data(), "Tessara Project File\n", 21));
    EXPECT_EQ(0, std::memcmp(b.data() + 32, "V01.01\n", 7));
    EXPECT_EQ(1u, Le32(b, 48));
    EXPECT_EQ(2u, Le32(b, 52));
    const size_t part = kCvProjectHeaderBytes + 8, triangles = part + kCvProjectPartBytes;
    ASSERT_EQ(3u, Le32(b, part + 76));
    const size_t tail = triangles + 3 * kCvProjectTriangleBytes;
    const size_t vertices = tail + kCvProjectPartTailBytes;
    // Each record is a whole triangle (TRIPLE split the quad first); its corners are the LightWave
    // points in reverse order, stored as (x, -y, z).
    for (size_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        const size_t at = triangles + r * kCvProjectTriangleBytes;
        EXPECT_EQ(1u, Le32(b, at + 36));
        EXPECT_EQ(1u, Le32(b, at + 44));
    }
    // The Wood triangle (points 2, 4, 3): corner 0 is point 3 (0, 1, 0), corner 2 point 2.
    size_t last = 0;
    for (size_t r = 0; r < 3; ++r)
        if (Le32(b, triangles + r * kCvProjectTriangleBytes + 52) == 1)
            last = triangles + r * kCvProjectTriangleBytes;
    ASSERT_NE(0u, last) << "a triangle of material Wood";
    // Its planar layer (size 1, centre 0, on z) gives point 3 (u, v) = (0.5, 1.5): the words carry
    // the LightWave v.
    EXPECT_EQ(32768u, Le32(b, last + 12));
    EXPECT_EQ(98304u, Le32(b, last + 16));
    const size_t v0 = vertices + Le32(b, last) * kCvProjectVertexBytes;
    EXPECT_EQ(0.0f, LeF(b, v0));
    EXPECT_EQ(-1.0f, LeF(b, v0 + 4));
    EXPECT_EQ(0.0f, LeF(b, v0 + 8));
    const size_t v2 = vertices + Le32(b, last + 8) * kCvProjectVertexBytes;
    EXPECT_EQ(2.0f, LeF(b, v2)) << "corner 2 is point 2 (2, 1, 0)";
    EXPECT_EQ(-1.0f, LeF(b, v2 + 4));

    const size_t red = vertices + Le32(b, tail + 132) * kCvProjectVertexBytes;
    const size_t wood = red + kCvProjectMaterialBytes + kCvProjectLayerBytes;
    EXPECT_EQ("Red", std::string(reinterpret_cast<const char*>(b.data() + red + 292)));
    EXPECT_EQ(0x00FF7F00u, Le32(b, red + 12 + 44)) << "diffuse colour";
    EXPECT_EQ(0u, Le32(b, red + 12)) << "no diffuse image";
    EXPECT_EQ("Wood", std::string(reinterpret_cast<const char*>(b.data() + wood + 292)));
    EXPECT_EQ(1u, Le32(b, wood + 12)) << "DiffuseColor active";
    EXPECT_NE(std::string::npos, text.find(wood_ + '\0')) << "the image in the path list";

    CvProjectFileFormat format;
    CvIO in(UIString(path.c_str()), CVIO_READ);
    format.Attach(&in, 0, 0);
    EXPECT_EQ(1, format.CheckTrailer());
    // Read back: the LightWave (u, v) within 1/65536, materials with their files.
    CvModel back;
    ASSERT_EQ(1, format.Read(&back, "", nullptr, nullptr));
    EXPECT_EQ(3, back.GetPolygonCount());
    CvPolygon face;
    bool found = false;
    CvFaceCursor c;
    for (back.FirstFace(&c); c.IsValid(); back.NextFace(c, &c)) {
        if (!back.GetFace(c, &face) || face.groupId != 1)
            continue;
        found = true;
        EXPECT_NEAR(0.5, face.U()[0], 1.0 / 65536);
        EXPECT_NEAR(1.5, face.V()[0], 1.0 / 65536);
    }
    EXPECT_TRUE(found);
    UIString file;
    ASSERT_NE(nullptr, back.GetMaterial(1, 0));
    back.GetMaterial(1, 0)->GetChannelFile(file, "DiffuseColor");
    EXPECT_EQ(wood_, file.Text());

    // The save inside Talon keeps nothing that would hold the library once it is unloaded.
    lwhost::UnloadModules();
    EXPECT_EQ(nullptr, dlopen(kTalon.c_str(), RTLD_LAZY | RTLD_NOLOAD)) << "Talon stays loaded after its unload";
}

TEST_F(TalonSend, PatchesAreFrozenAndBothChangesUndone) {
    ASSERT_TRUE(StartPaintApp());
    Load();
    BuildObject(objectFile_, /*withPatch=*/true);
    Activate();
    const auto before = lwhost::Polygons();
    Press();
    EXPECT_EQ((std::vector<std::string>{"FREEZECURVES", "TRIPLE", "UNDO", "UNDO"}), CommandTexts());
    EXPECT_TRUE(SamePolygons(before, lwhost::Polygons()));
    EXPECT_FALSE(app_.Expect("lw-load").empty());
}

TEST_F(TalonSend, EveryFailureLeavesTheObjectAsItWas) {
    // A folder whose path cannot fit the project's 256-byte path field: the save fails.
    std::string deep = temp_;
    for (int i = 0; i < 3; ++i)
        deep += "/" + std::string(100, 'd');
    std::filesystem::create_directories(deep);
    std::filesystem::permissions(deep, std::filesystem::perms::owner_all);
    const std::string victim = dir_.File("victim"), link = dir_.File("exchange-link");
    std::filesystem::create_directories(victim);
    const struct {
        const char* what;
        std::function<void()> setup;
        const char* object;
        std::vector<std::string> lines;
        std::vector<std::string> commands;
        std::string exchange;   // a project file that must (not) be there afterwards
        bool written;
    } kCases[] = {
        {"object never saved", [] {}, "", Lines("LW_TSRA_SaveObjNow_line1", "LW_TSRA_SaveObjNow_line2"), {},
         temp_ + "/lightwave.tsr", false},
        {"no Temp Directory", [&] { DeleteKey(), SetValue("Resource Directory", resources_); }, "saved", Lines("LW_TSRA_OpenErr_line1", "LW_TSRA_OpenErr_line2"),
         {"TRIPLE", "UNDO"}, temp_ + "/lightwave.tsr", false},
        {"save fails", [&] {
             SetValue("Temp Directory", deep);
             Write(deep + "/lightwave.tsr", "old project");
         },
         "saved", Lines("LW_TSRA_OpenErr_line1", "LW_TSRA_OpenErr_line2"), {"TRIPLE", "UNDO"},
         deep + "/lightwave.tsr", true},
        {"save fails, no file before",
         [&] {
             SetValue("Temp Directory", deep);
             std::filesystem::remove(deep + "/lightwave.tsr");
         },
         "saved",
         Lines("LW_TSRA_OpenErr_line1", "LW_TSRA_OpenErr_line2"), {"TRIPLE", "UNDO"}, deep + "/lightwave.tsr",
         false},
        // Another user's link (when the test runs as root) in place of the exchange folder, leading
        // to another folder of ours: nothing is written there.
        {"exchange folder is a link", [&] {
             std::filesystem::remove(link);
             ASSERT_EQ(0, ::symlink(victim.c_str(), link.c_str()));
             if (::geteuid() == 0) {
                 ASSERT_EQ(0, ::lchown(link.c_str(), 65534, 65534));
             }
             SetValue("Temp Directory", link);
         },
         "saved", Lines("LW_TSRA_OpenErr_line1", "LW_TSRA_OpenErr_line2"), {"TRIPLE", "UNDO"},
         victim + "/lightwave.tsr", false},
    };
    ASSERT_TRUE(StartPaintApp());
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        lwhost::Reset();
        SetValue("Temp Directory", temp_);
        std::filesystem::remove(temp_ + "/lightwave.tsr");
        c.setup();
        Load();
        BuildObject(std::string(c.object) == "saved" ? objectFile_ : "");
        Activate();
        const auto before = lwhost::Polygons();
        Press();
        EXPECT_EQ(c.lines, LastMessage());
        EXPECT_EQ(c.commands, CommandTexts());
        EXPECT_TRUE(SamePolygons(before, lwhost::Polygons()));
        if (c.written) {
            EXPECT_EQ("old project", Read(c.exchange)) << "the old file keeps its bytes";
        } else {
            EXPECT_FALSE(Exists(c.exchange));
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(victim)) << "nothing written through the link";
    // Nothing was asked of the application: a load request would have been reported before the
    // button returned, so before this command's answer.
    ASSERT_TRUE(app_.Command("lw-silent"));
    for (const std::string& line : app_.Seen())
        EXPECT_EQ(std::string::npos, line.find("lw-load")) << line;
}

// The exchange folder is what the paint application's installer wrote into the registry: a send
// that cannot use it names it in the debug log (standard error here) escaped, on its one line.
TEST_F(TalonSend, AnExchangeFolderItCannotUseIsNamedEscapedOnOneLine) {
    const std::string folder = dir_.File(kHostileName);
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    ASSERT_EQ(0, ::mkdir((folder + "/lightwave.tsr").c_str(), 0700));  // where the project goes
    SetValue("Temp Directory", folder);
    Load();
    BuildObject(objectFile_);
    Activate();
    CapturedErrors errors(dir_.File("stderr.txt"));
    Press();
    const std::string err = errors.Text();
    EXPECT_EQ(Lines("LW_TSRA_OpenErr_line1", "LW_TSRA_OpenErr_line2"), LastMessage());
    EXPECT_NE(std::string::npos,
              err.find("Talon: Unable to write " + dir_.File(kHostileNameShown) + "/lightwave.tsr: Is a directory\n"))
        << err;
    EXPECT_EQ("", RawByteIn(err));
}

TEST_F(TalonSend, ApplicationNeitherRunningNorStartableGivesTheErrorPanel) {
    SetValue("Base Directory", dir_.File("nowhere"));
    Load();
    BuildObject(objectFile_);
    Activate();
    int waited = 0;
    lwhost::ScriptPanelSteps({[&](uintptr_t) { ++waited; }});
    Press();
    const auto panels = PanelsTitled("Error");
    ASSERT_EQ(1u, panels.size());
    EXPECT_EQ(1, waited);
    ASSERT_EQ(1u, panels[0].controls.size());
    EXPECT_EQ(Lines("LW_TSRA_OpenErr1_line1", "LW_TSRA_OpenErr1_line2"), panels[0].controls[0].items);
    EXPECT_TRUE(Exists(temp_ + "/lightwave.tsr")) << "the file stays written";
}

// A fatal error of the core inside the send (a scan while the host holds the only edit) ends the
// action with the exception message; the host and the plug-in go on.
TEST_F(TalonSend, AFatalErrorEndsOnlyTheAction) {
    ASSERT_TRUE(StartPaintApp());
    Load();
    BuildObject(objectFile_);
    Activate();
    LWMeshEditOp* held = Local()->editBegin(Local()->data, 0, 0, kLWSelectionUser);
    ASSERT_NE(nullptr, held);
    Press();
    EXPECT_EQ(Lines("LW_TSRA_Exception_line1", "LW_TSRA_Exception_line2"), LastMessage());
    EXPECT_FALSE(Exists(temp_ + "/lightwave.tsr"));
    held->done(held->state, kLWErrNone, kLWSelectionNone);

    Press();
    EXPECT_FALSE(app_.Expect("lw-load").empty()) << "the next send works";
}

}  // namespace
