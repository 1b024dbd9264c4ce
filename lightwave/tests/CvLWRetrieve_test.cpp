// Retrieving UVs from the correspondence file and painted pictures from the path list, on objects
// of the Modeler stand-in, with the shipped language file.
#include "CvLWRetrieve.h"

#include "CvI8N.h"
#include "CvInstallPaths.h"
#include "CvLWEdit.h"
#include "hostile_name.h"
#include "lw_object.h"

#include <cstring>
#include <filesystem>

namespace {

// One triangle's correspondence record: three corners of five floats each, namely x, the negated y
// and z of the point, then the new u and v.
struct Record {
    float a[5], b[5], c[5];
};

class Retrieve : public LWObjectTest {
protected:
    // The resource directory is the parent of LW_SCRIPTS, so the English string table loads from
    // the shipped files; TearDown empties it again so later fixtures start without one.
    void SetUp() override {
        LWObjectTest::SetUp();
        CvSetResourceDirectory(UIString(std::filesystem::path(LW_SCRIPTS).parent_path().c_str()));
        CvLoadLanguageStringtable("English");
    }
    void TearDown() override {
        CvSetResourceDirectory(UIString(""));
        LWObjectTest::TearDown();
    }
    // "Red" and "Wood", each with a planar "BaseColor" layer (size 2, centre 0, on z), one
    // selected triangle each.
    void BuildObject() {
        // Each case calls this after lwhost::Reset, so every build starts from an empty object
        // with no maps left over from an earlier case.
        lwhost::NewObject(objectFile_);
        for (const char* s : {"Red", "Wood"}) {
            lwhost::AddSurface(s);
            const uintptr_t layer = lwhost::AddTextureLayer(s, "BaseColor");
            // A size of 2 with centre 0 gives the planar mapping that Moved reproduces: u = x / 2
            // + 0.5, so x = 1 maps to u = 1.
            const double size[3] = {2, 2, 2};
            lwhost::SetLayerParam(layer, kLWTxtSize, size);
        }
        // p_[0..2] carry the coordinates of redPoints_ and p_[3..5] those of woodPoints_, so a
        // record built from those arrays names the same points the polygons use.
        p_ = {lwhost::AddPoint(0, 0, 0), lwhost::AddPoint(1, 0, 0), lwhost::AddPoint(0, 1, 0),
              lwhost::AddPoint(0, 0, 1), lwhost::AddPoint(1, 0, 1), lwhost::AddPoint(0, 1, 1)};
        red_ = lwhost::AddPolygon({p_[0], p_[1], p_[2]}, "Red");
        wood_ = lwhost::AddPolygon({p_[3], p_[4], p_[5]}, "Wood");
        // ASSERT inside a helper only leaves the helper, so a failed activation here does not stop
        // the calling test.
        ASSERT_EQ(0, Activate());
    }
    // The record of a triangle over the points (LightWave positions) with new UVs per point.
    static Record For(const double (*points)[3], const float (*uv)[2]) {
        Record r;
        // The first point fills c and the third fills a, while WriteCor writes a, b, c; the file
        // therefore lists a triangle's corners in reverse order.
        float* corners[3] = {r.c, r.b, r.a};  // C is the first point, A the third
        for (int i = 0; i < 3; ++i) {
            // Only y is negated in the record; x, z and the UVs are copied as given.
            const float v[5] = {static_cast<float>(points[i][0]), static_cast<float>(-points[i][1]),
                                static_cast<float>(points[i][2]), uv[i][0], uv[i][1]};
            std::memcpy(corners[i], v, sizeof v);
        }
        return r;
    }
    // Layout written: 4 magic bytes, a little-endian 32-bit record count, then per record the
    // corners a, b, c as five little-endian 32-bit floats each. One record gives 4 + 4 + 3 × 5 × 4
    // = 68 bytes. A count of -1 writes the real number of records, and any other value lets the
    // header disagree with the data.
    void WriteCor(const std::vector<Record>& records, const char* magic = "CORR", int count = -1) {
        // Exactly four characters are taken from magic, so it must point to at least four.
        std::string bytes(magic, 4);
        const uint32_t n = count < 0 ? static_cast<uint32_t>(records.size()) : static_cast<uint32_t>(count);
        // The count is split byte by byte, lowest first, so the file is little-endian whatever the
        // host's byte order.
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>(n >> (8 * i));
        for (const Record& r : records)
            for (const float* corner : {r.a, r.b, r.c})
                for (int k = 0; k < 5; ++k) {
                    uint32_t u;
                    // memcpy takes the float's bit pattern without reading a float through an
                    // integer pointer.
                    std::memcpy(&u, &corner[k], 4);
                    for (int i = 0; i < 4; ++i)
                        bytes += static_cast<char>(u >> (8 * i));
                }
        Write(temp_ + "/lightwave.cor", bytes);
    }
    // The planar UVs the object has now (u = x / 2 + 0.5, v = y / 2 + 0.5) moved by (du, dv).
    static void Moved(const double (*points)[3], float du, float dv, float (*out)[2]) {
        for (int i = 0; i < 3; ++i) {
            out[i][0] = static_cast<float>(points[i][0] / 2 + 0.5) + du;
            out[i][1] = static_cast<float>(points[i][1] / 2 + 0.5) + dv;
        }
    }
    // Returns the texts of the newest message, or an empty vector when none was shown; the
    // callers' at() then throws, and the test reports that as a failure.
    std::vector<std::string> LastMessage() {
        const auto m = lwhost::Messages();
        return m.empty() ? std::vector<std::string>{} : m.back().texts;
    }
    static std::string Text(const char* key) { return CvI8NText(key).Get(); }
    // Reads the projection of the surface's first BaseColor layer; the -1 stays only if the host
    // writes nothing back.
    static int Projection(const std::string& surface) {
        int projection = -1;
        lwhost::LayerParam(lwhost::TextureLayers(surface, "BaseColor")[0], kLWTxtProjection, &projection);
        return projection;
    }

    // Point ids in the order they were added in BuildObject, and the ids of the two selected
    // triangles.
    std::vector<int> p_;
    int red_ = 0, wood_ = 0;
    const double redPoints_[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const double woodPoints_[3][3] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
};

// Wood's shift of 0.00005 is expected to leave Wood without a map, so the retrieve step treats
// differences that small as unchanged.
TEST_F(Retrieve, ChangedSurfacesGetAMapOfTheirOwn) {
    const struct {
        const char* what;
        float redShift, woodShift;
        std::vector<std::string> maps;
        std::string message;
    } kCases[] = {
        {"one surface changed", 0.25f, 0.00005f, {"RedUV"}, "New UVs: 1 surface(s) was updated."},
        {"both changed", 0.25f, 0.5f, {"RedUV", "WoodUV"}, "New UVs: 2 surface(s) were updated."},
        {"none changed", 0.0f, 0.0f, {}, Text("LW_TSRA_NoUVmod")},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // A fresh host for each case, so maps, messages and projections from the previous case
        // cannot satisfy this one.
        lwhost::Reset();
        BuildObject();
        float red[3][2], wood[3][2];
        Moved(redPoints_, c.redShift, 0, red);
        Moved(woodPoints_, c.woodShift, 0, wood);
        WriteCor({For(redPoints_, red), For(woodPoints_, wood)});
        CvLWRetrieveUVsButton(nullptr, nullptr);
        EXPECT_EQ(c.maps, lwhost::VMapNames());
        // A successful retrieve shows two texts: the count sentence, whose verb follows the
        // number, and an empty second line.
        EXPECT_EQ(c.message, LastMessage().at(0));
        EXPECT_EQ("", LastMessage().at(1));
        // Only a surface that received a map is switched to UV projection; an unchanged surface
        // stays planar.
        EXPECT_EQ(c.redShift > 0 ? kLWProjUV : kLWProjPlanar, Projection("Red"));
        if (c.maps.empty())
            continue;
        for (int i = 0; i < 3; ++i) {
            float uv[2];
            // VMapValue returns 1 when the point has a value for this polygon; the floats are
            // compared exactly because they should come back as written.
            ASSERT_EQ(1, lwhost::VMapValue("RedUV", p_[static_cast<size_t>(i)], red_, uv)) << i;
            EXPECT_EQ(red[i][0], uv[0]);
            EXPECT_EQ(red[i][1], uv[1]);
        }
        void* map = nullptr;
        // The Red layer's kLWTxtVMap must point to a map once RedUV is made, not just have its
        // projection changed.
        lwhost::LayerParam(lwhost::TextureLayers("Red", "BaseColor")[0], kLWTxtVMap, &map);
        EXPECT_NE(nullptr, map) << "the layer uses the new map";
    }
}

TEST_F(Retrieve, QuestionsAndTheCurrentMap) {
    BuildObject();
    // OldUV is made current before the retrieve, so the test can check it is current again
    // afterwards.
    SetMapValue("OldUV", p_[0], red_, 0.5f, 0.5f);
    ASSERT_EQ(0, lwhost::RunCommand("SELECTVMAP TXUV OldUV"));
    float red[3][2];
    Moved(redPoints_, 0.25f, 0, red);
    WriteCor({For(redPoints_, red)});

    // Answering 0 to the first question stops the run: no map is added and the question is the
    // only message.
    lwhost::ScriptAnswers({0});  // Cancel on the morph-target question
    CvLWRetrieveUVsButton(nullptr, nullptr);
    EXPECT_EQ(std::vector<std::string>{"OldUV"}, lwhost::VMapNames());
    EXPECT_EQ(1u, lwhost::Messages().size()) << "only the question";

    // A quad is left alone after the second question.
    lwhost::AddPolygon({p_[0], p_[1], p_[4], p_[3]}, "Red");
    lwhost::ScriptAnswers({1, 1});
    CvLWRetrieveUVsButton(nullptr, nullptr);
    const auto messages = lwhost::Messages();
    // Four messages in all: the cancelled run's question, this run's first question, the warning
    // at index 2 and one after it.
    ASSERT_EQ(4u, messages.size());
    EXPECT_EQ("question", messages[2].kind);
    EXPECT_EQ(Text("LW_TSRA_UVWarning_line1"), messages[2].texts[0]);
    EXPECT_EQ("OldUV", lwhost::CurrentVMap()) << "the map current before is current again";
    // The earlier current map is restored through a quoted SELECTVMAP command as the last command
    // issued, and that command must succeed.
    EXPECT_EQ("SELECTVMAP TXUV \"OldUV\"", lwhost::Commands().back().text);
    EXPECT_EQ(0, lwhost::Commands().back().result);
}

TEST_F(Retrieve, FirstRecordWinsAndZeroRecordsChangeNothing) {
    BuildObject();
    // zero is all zeros; Wood's planar UVs are (0.5, 0.5), (1, 0.5) and (0.5, 1), so the absence
    // of WoodUV shows that a record with all-zero UVs is not applied.
    float first[3][2], second[3][2], zero[3][2] = {};
    Moved(redPoints_, 0.25f, 0, first);
    Moved(redPoints_, 0.5f, 0, second);
    WriteCor({For(redPoints_, first), For(redPoints_, second), For(woodPoints_, zero)});
    CvLWRetrieveUVsButton(nullptr, nullptr);
    EXPECT_EQ(std::vector<std::string>{"RedUV"}, lwhost::VMapNames());
    float uv[2];
    ASSERT_EQ(1, lwhost::VMapValue("RedUV", p_[0], red_, uv));
    // The first record's value is 0 / 2 + 0.5 + 0.25 = 0.75; the second record's 1.0 must not
    // replace it.
    EXPECT_EQ(first[0][0], uv[0]);
}

TEST_F(Retrieve, MissingForeignOrShortFilesChangeNothingAndSayWhy) {
    const struct {
        const char* what;
        std::function<void()> write;
        const char* why;
    } kCases[] = {
        {"missing", [] {}, "No such file or directory"},
        {"other magic", [this] { WriteCor({Record{}}, "CORX"); }, "not a correspondence file"},
        {"count beyond the file", [this] { WriteCor({Record{}}, "CORR", 0x7FFFFFFF); }, "not a correspondence file"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        lwhost::Reset();
        // Removing the file keeps the earlier cases' writes from leaking into the "missing" case.
        std::filesystem::remove(temp_ + "/lightwave.cor");
        BuildObject();
        c.write();
        CvLWCorrespondenceTable table;
        // A rejected file returns 0 and leaves the table empty, not partly filled.
        EXPECT_EQ(0, CvLWReadCorrespondenceFile(&table, (temp_ + "/lightwave.cor").c_str()));
        EXPECT_EQ(0u, table.Size());
        CvLWRetrieveUVsButton(nullptr, nullptr);
        EXPECT_TRUE(lwhost::VMapNames().empty());
        ASSERT_EQ(2u, lwhost::Messages().size()) << "the question, then what happened";
        EXPECT_EQ("info", lwhost::Messages()[1].kind);
        EXPECT_EQ(Text("LW_TSRA_NoUVmod"), LastMessage().at(0));
        // The reason line names the file followed by ": " and the cause, which differs between a
        // missing file and a wrong or short one.
        EXPECT_NE(std::string::npos, LastMessage().at(1).find("lightwave.cor: ")) << LastMessage().at(1);
        EXPECT_NE(std::string::npos, LastMessage().at(1).find(c.why)) << LastMessage().at(1);
    }
}

// The exchange folder is what the paint application's installer wrote into the registry: the message
// that says why nothing changed names it escaped, on its one line.
TEST_F(Retrieve, AnExchangeFolderOthersNamedIsShownEscapedOnOneLine) {
    const std::string folder = dir_.File(kHostileName);
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    // The Temp Directory value points at a folder holding no lightwave.cor, so the read fails and
    // the error names the folder.
    SetValue("Temp Directory", folder);
    BuildObject();
    CvLWRetrieveUVsButton(nullptr, nullptr);
    EXPECT_TRUE(lwhost::VMapNames().empty());
    ASSERT_EQ(2u, LastMessage().size());
    EXPECT_EQ(Text("LW_TSRA_NoUVmod"), LastMessage()[0]);
    // The folder name is expected in its kHostileNameShown form inside the message, with the rest
    // of the sentence unchanged.
    EXPECT_EQ("Unable to read " + dir_.File(kHostileNameShown) + "/lightwave.cor: No such file or directory",
              LastMessage()[1]);
    // RawByteIn must find nothing, so no raw byte of the folder name reaches the message.
    EXPECT_EQ("", RawByteIn(LastMessage()[1], /*lines_end_in_newlines=*/false));
}

// A language text is used as the format only when its conversions are one plain integer and one
// plain string, in that order in every accepted case; %% may appear. A width, a third conversion,
// %n, a lone % or a missing conversion all fall back to the built-in format.
TEST_F(Retrieve, LanguageTextsAreFormatsOnlyWhenTheyTakeACountAndAWord) {
    const struct {
        const char* text;
        const char* expected;
    } kCases[] = {
        {"%d %s done", "2 were done"},
        {"100%% of %i %s", "100% of 2 were"},
        {"%s %s %n", "fallback 2 were"},
        {"%d", "fallback 2 were"},
        {"%d %s %s", "fallback 2 were"},
        {"%5d %s", "fallback 2 were"},
        {"no directive", "fallback 2 were"},
        {"%d %s %", "fallback 2 were"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(c.expected, CvLWFormatCount(c.text, "fallback %d %s", 2, "were")) << c.text;
}

// ---- textures

class RetrieveTextures : public Retrieve {
protected:
    // The path list is read from lightwave.tsrpaths in the same temp folder as the correspondence
    // file.
    void WriteList(const std::string& text) { Write(temp_ + "/lightwave.tsrpaths", text); }
    // Returns the image handle of the channel's first layer as a number, or 0 when there is no
    // layer or no image.
    static uintptr_t LayerImage(const std::string& surface, const std::string& channel) {
        const auto layers = lwhost::TextureLayers(surface, channel);
        void* image = nullptr;
        if (!layers.empty())
            lwhost::LayerParam(layers[0], kLWTxtImage, &image);
        return reinterpret_cast<uintptr_t>(image);
    }
    // Takes the path of the newest load event; it stands for the image only when that load was the
    // last one, and an empty path is returned when the handle is 0.
    static std::string ImagePath(uintptr_t image) {
        std::string path;
        for (const auto& e : lwhost::ImageEvents())
            if (e.what == "load")
                path = e.path;  // the last load is the one given
        return image ? path : "";
    }
};

TEST_F(RetrieveTextures, AChannelWithoutTextureGetsOneWithAQuotedCommand) {
    lwhost::NewObject(objectFile_);
    lwhost::AddSurface("Red");
    lwhost::AddSurface("My Surf");
    const uintptr_t bump = lwhost::AddTextureLayer("My Surf", "Bump");
    const int cylindrical = kLWProjCylindrical, axis = 1;
    lwhost::SetLayerParam(bump, kLWTxtProjection, &cylindrical);
    lwhost::SetLayerParam(bump, kLWTxtAxis, &axis);
    ASSERT_EQ(0, Activate());
    const std::string painted = ImageFile("M1CM0.tga");
    // m=1 selects the second surface and c=0 the colour channel; the path starts right after the
    // two characters that follow the channel field. The \r\n endings are accepted as well.
    WriteList(">exportpaths\r\nm=1 c=0 xx" + painted + "\r\n");
    CvLWReadExchangeFile();

    const auto commands = lwhost::Commands();
    ASSERT_EQ(2u, commands.size());
    // The surface is selected first, with both its name and the object file quoted, so "My Surf"
    // survives its space.
    EXPECT_EQ("Surf_SetSurf \"My Surf\" " + CvLWQuote(objectFile_), commands[0].text);
    EXPECT_EQ(0, commands[0].result);
    EXPECT_EQ("Surf_SetInt \"BaseColor\" 2", commands[1].text);
    EXPECT_EQ(0, commands[1].result);
    ASSERT_TRUE(lwhost::HasTexture("My Surf", "BaseColor"));
    const uintptr_t layer = lwhost::TextureLayers("My Surf", "BaseColor")[0];
    int projection = -1, gotAxis = -1;
    lwhost::LayerParam(layer, kLWTxtProjection, &projection);
    lwhost::LayerParam(layer, kLWTxtAxis, &gotAxis);
    // The new BaseColor layer takes its projection and axis from the surface's existing Bump
    // layer, not from a default.
    EXPECT_EQ(kLWProjCylindrical, projection) << "remembered from the surface's other layer";
    EXPECT_EQ(1, gotAxis);
    EXPECT_EQ(painted, ImagePath(LayerImage("My Surf", "BaseColor")));
}

TEST_F(RetrieveTextures, ANewLayerTakesTheSurfacesUVMap) {
    lwhost::NewObject(objectFile_);
    lwhost::AddSurface("Red");
    lwhost::AddSurface("Wood");
    const int a = lwhost::AddPoint(0, 0, 0), b = lwhost::AddPoint(1, 0, 0), c = lwhost::AddPoint(0, 1, 0);
    const int tri = lwhost::AddPolygon({a, b, c}, "Wood");
    ASSERT_EQ(0, Activate());
    void* map = SetMapValue("WoodUV", a, tri, 0.5f, 0.5f);
    const std::string painted = ImageFile("M1CM0.tga");
    // Surface index 1 is Wood and channel 0 is the colour channel; a return of 1 means the
    // settings were applied.
    ASSERT_EQ(1, CvLWApplySurfaceSettings(1, 0, painted.c_str()));
    const uintptr_t layer = lwhost::TextureLayers("Wood", "BaseColor")[0];
    int projection = -1;
    void* used = nullptr;
    lwhost::LayerParam(layer, kLWTxtProjection, &projection);
    lwhost::LayerParam(layer, kLWTxtVMap, &used);
    EXPECT_EQ(kLWProjUV, projection);
    // The new layer uses the map already on the surface's polygons rather than a planar
    // projection.
    EXPECT_EQ(map, used);
}

TEST_F(RetrieveTextures, ListsThatSayNothingUsableChangeNothing) {
    lwhost::NewObject(objectFile_);
    lwhost::AddSurface("Red");
    lwhost::AddSurface("Wood");
    const std::string kept = ImageFile("kept.tga");
    // Red's colour channel already holds an image, which makes the "m=0 c=0" case a channel that
    // must be left alone.
    ImageLayer("Red", "BaseColor", kept);
    ASSERT_EQ(0, Activate());
    const std::string painted = ImageFile("painted.tga");
    const struct {
        const char* what;
        std::string list;
    } kCases[] = {
        {"channel 7", ">exportpaths\nm=1 c=7 xx" + painted + "\n"},
        {"negative channel", ">exportpaths\nm=1 c=-1 xx" + painted + "\n"},
        {"no path", ">exportpaths\nm=1 c=0\n"},
        {"path start past the line", ">exportpaths\nm=1 c=0 x\n"},
        {"first line not a section", "m=1 c=0 xx" + painted + "\n>exportpaths\n"},
        {"unknown section", ">other\nm=1 c=0 xx" + painted + "\n"},
        {"line too long", ">exportpaths\nm=1 c=0 xx" + painted + std::string(1100, 'x') + "\n"},
        {"channel that has an image", ">exportpaths\nm=0 c=0 xx" + painted + "\n"},
        {"surface past the list", ">exportpaths\nm=9 c=0 xx" + painted + "\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        WriteList(c.list);
        // The reader returns 1 even when no line was usable.
        ASSERT_EQ(1, CvLWReadExchangeFile());
        EXPECT_TRUE(lwhost::Commands().empty());
        EXPECT_FALSE(lwhost::HasTexture("Wood", "BaseColor"));
        for (const auto& e : lwhost::ImageEvents())
            EXPECT_NE(painted, e.path);
    }
    // Comment and host-name sections are passed over.
    WriteList(">comment\nanything\n>namefromhost\nobj\n>exportpaths\nm=1 c=0 xx" + painted + "\n");
    CvLWReadExchangeFile();
    EXPECT_TRUE(lwhost::HasTexture("Wood", "BaseColor"));
}

TEST_F(RetrieveTextures, ReloadCountsEachFileOnce) {
    lwhost::NewObject(objectFile_);
    lwhost::AddSurface("Red");
    lwhost::AddSurface("Wood");
    const std::string shared = ImageFile("shared.tga"), own = ImageFile("own.tga");
    ImageLayer("Red", "BaseColor", shared);
    ImageLayer("Wood", "Bump", shared);
    ImageLayer("Wood", "BaseColor", own);
    ASSERT_EQ(0, Activate());
    // Events already logged by ImageLayer during setup are left out of the counts below.
    const size_t before = lwhost::ImageEvents().size();
    CvLWApplyTextures();
    const auto events = lwhost::ImageEvents();
    int clears = 0, loads = 0;
    for (size_t i = before; i < events.size(); ++i) {
        clears += events[i].what == "clear";
        loads += events[i].what == "load";
    }
    // Three layers use two distinct files, so each file is cleared and loaded once, and the shared
    // file gives both layers one image.
    EXPECT_EQ(2, clears);
    EXPECT_EQ(2, loads);
    EXPECT_EQ("2 texture file(s) were retrieved.", LastMessage().at(0));
    EXPECT_EQ(LayerImage("Red", "BaseColor"), LayerImage("Wood", "Bump")) << "one image for one file";
    EXPECT_NE(0u, LayerImage("Red", "BaseColor"));

    // An object whose surfaces have no image layers gets the "no texture" message instead of a
    // count.
    lwhost::Reset();
    lwhost::NewObject(objectFile_);
    lwhost::AddSurface("Plain");
    ASSERT_EQ(0, Activate());
    CvLWApplyTextures();
    EXPECT_EQ(Text("LW_TSRA_NoTexture"), LastMessage().at(0));
}

TEST_F(RetrieveTextures, NothingHappensWithoutTheApplication) {
    lwhost::NewObject(objectFile_);
    lwhost::AddSurface("Red");
    ImageLayer("Red", "BaseColor", ImageFile("red.tga"));
    ASSERT_EQ(0, Activate());
    // No paint application is started in this test, so the button must neither read this list nor
    // show any message.
    WriteList(">exportpaths\nm=0 c=1 xx" + ImageFile("bump.tga") + "\n");
    const size_t events = lwhost::ImageEvents().size();
    CvLWRetrieveTexturesButton(nullptr, nullptr);
    EXPECT_TRUE(lwhost::Messages().empty());
    EXPECT_EQ(events, lwhost::ImageEvents().size());
    EXPECT_FALSE(lwhost::HasTexture("Red", "Bump"));
}

}  // namespace
