/*
 * Drives the host against a test plug-in module: loading and activation, the globals it hands out,
 * panels, the mesh edit, Modeler commands and UNDO, vertex maps, surfaces, texture layers, images,
 * messages, monitors, main-thread checks, the script language, and the host program run as a child
 * process. The fixture resets the host and loads the module around each test. Helpers reach the
 * module's own test exports through the copy the host already loaded. Most tests first activate
 * the module to get its command record, then build a small object and drive it through that
 * record.
 */
#include "lw_host.h"

#include "lightwave/lwglobals.h"
#include "lightwave/lwmeshedit.h"
#include "lightwave/lwmodule.h"
#include "lightwave/lwpanel.h"
#include "child_process.h"
#include "scratch_dir.h"

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The test module's exports, found in the copy the host loaded.
template <class Fn>
Fn Export(const char* name) {
    // RTLD_NOLOAD only finds a module that is already loaded, so a null here means the host did
    // not load it; the dlclose then just drops the reference this lookup added.
    void* handle = dlopen(LW_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(nullptr, handle) << "module not loaded";
    Fn fn = handle ? reinterpret_cast<Fn>(dlsym(handle, name)) : nullptr;
    if (handle)
        dlclose(handle);
    return fn;
}

template <class T>
T* Global(const char* name) {
    // TestGlobal returns what the module received from the host for that global name.
    return static_cast<T*>(Export<void* (*)(const char*)>("TestGlobal")(name));
}

class LwHostTest : public testing::Test {
protected:
    // Each test starts from an empty host with the module loaded, and TearDown resets again so
    // nothing carries over to the next test.
    void SetUp() override {
        lwhost::Reset();
        ASSERT_EQ(1, lwhost::LoadModule(LW_TEST_MODULE));
    }
    void TearDown() override { lwhost::Reset(); }

    const LWModCommand* Activated() {
        // Activation must answer 0; the module then hands back the command record it was given.
        EXPECT_EQ(0, lwhost::Activate("CommandSequence", "Tessara"));
        return Export<const LWModCommand* (*)()>("TestLocal")();
    }

    // Two selected triangles, a selected quad, an unselected triangle and a selected patch.
    void BuildObject(const std::string& file = "/objects/ball.lwo") {
        // Point i sits at (i, i % 2, 0.5 i), so p_[3] is at (3, 1, 1.5); the polygons are added in
        // the order the scan reports them.
        lwhost::NewObject(file);
        lwhost::AddSurface("Red", 1.0, 0.5, 0.0);
        lwhost::AddSurface("My Surf");
        for (int i = 0; i < 6; ++i)
            p_.push_back(lwhost::AddPoint(i, i % 2, 0.5 * i));
        polys_.push_back(lwhost::AddPolygon({p_[0], p_[1], p_[2]}, "Red"));
        polys_.push_back(lwhost::AddPolygon({p_[1], p_[2], p_[3]}, "Red"));
        polys_.push_back(lwhost::AddPolygon({p_[0], p_[1], p_[2], p_[3]}, "Red"));
        polys_.push_back(lwhost::AddPolygon({p_[3], p_[4], p_[5]}, "My Surf", false));
        polys_.push_back(lwhost::AddPolygon({p_[2], p_[3], p_[4], p_[5]}, "My Surf", true, "PTCH"));
    }

    // Ids as AddPoint and AddPolygon return them, in creation order.
    std::vector<int> p_;
    std::vector<int> polys_;
};

struct Scanned {
    int flags;
    uint32_t type;
    int points;
};

// Scan callback: records each polygon's flags, type and point count, and returns 0 so the scan
// goes on.
int Collect(void* data, const LWPolygonInfo* info) {
    static_cast<std::vector<Scanned>*>(data)->push_back({info->flags, info->type, info->numPnts});
    return 0;
}

// Opens an edit, scans the foreground, optionally counts the selected polygons, and ends the edit
// with success. Nothing is changed, so done adds no undo entry and UNDO still reaches the last
// command's snapshot.
std::vector<Scanned> Scan(const LWModCommand* local, int* selected = nullptr) {
    LWMeshEditOp* edit = local->editBegin(local->data, 0, 0, kLWSelectionUser);
    EXPECT_NE(nullptr, edit);
    std::vector<Scanned> out;
    if (!edit)
        return out;
    edit->polyScan(edit->state, Collect, &out, kLWLayersForeground);
    if (selected)
        *selected = edit->polyCount(edit->state, kLWLayersForeground, kLWCountSelected);
    edit->done(edit->state, kLWErrNone, kLWSelectionNone);
    return out;
}

}  // namespace

TEST_F(LwHostTest, ModulesAreCheckedStartedAndActivated) {
    EXPECT_EQ(1, Export<int (*)()>("TestStartups")());
    std::string error;
    // The foreign module is refused, and the error text must contain that number.
    EXPECT_EQ(0, lwhost::LoadModule(LW_TEST_MODULE_FOREIGN, &error));
    EXPECT_NE(std::string::npos, error.find("0x12345678")) << error;
    EXPECT_EQ(0, lwhost::LoadModule("/no/such/module.so"));
    // An unknown server name is reported as -1.
    EXPECT_EQ(-1, lwhost::Activate("CommandSequence", "Other"));

    ASSERT_NE(nullptr, Activated());
    // Global values come back as pointers, so the version parts are compared as integers.
    EXPECT_EQ(7u, reinterpret_cast<uintptr_t>(Global<void>("major")));
    EXPECT_EQ(1u, reinterpret_cast<uintptr_t>(Global<void>("minor")));
    EXPECT_EQ(4u, reinterpret_cast<uintptr_t>(Global<void>("build")));
    // Every global the module asked for, in the order of its requests.
    const std::vector<std::string> requested = lwhost::GlobalRequests();
    const std::vector<std::string> expected = {
        "Product Info",       "Surface Functions 2", "Scene Objects 4", "Channel Info 2",
        "Texture Functions 2", "LWM: State Query 3", "LW Image List 3", "LWPanelServices",
        "Info Messages 2",    "LWM: Dynamic Monitor", "SurfaceEditor Functions"};
    EXPECT_EQ(expected, requested);
    // The loop starts at 1, so Product Info is not checked for a non-null value.
    for (size_t i = 1; i < expected.size(); ++i)
        EXPECT_NE(nullptr, Global<void>(expected[i].c_str())) << expected[i];

    // Asking for version 2 gets result 1, and the second activation is recorded with that version.
    EXPECT_EQ(1, lwhost::Activate("CommandSequence", "Tessara", 2));
    ASSERT_EQ(2u, lwhost::Activations().size());
    EXPECT_EQ(1, lwhost::Activations()[1].result);
    EXPECT_EQ(2, lwhost::Activations()[1].version);

    lwhost::UnloadModules();
    // After unloading, a no-load dlopen must find nothing.
    EXPECT_EQ(nullptr, dlopen(LW_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD)) << "unloaded after shut-down";
}

TEST_F(LwHostTest, PanelsButtonsAndDrawing) {
    Activated();
    auto panels = lwhost::Panels();
    ASSERT_EQ(1u, panels.size());
    const lwhost::PanelState& main = panels[0];
    EXPECT_EQ("  version 1.0", main.title);
    EXPECT_EQ(296, main.width);
    EXPECT_EQ(232, main.height);
    EXPECT_TRUE(main.open);
    EXPECT_EQ(kLWPanOpenStay, main.openFlags);
    ASSERT_EQ(5u, main.controls.size());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(166, main.controls[i].x);
        // The controls stack in one column 35 units apart: y = 20, 55, 90, 125, 160.
        EXPECT_EQ(20 + 35 * i, main.controls[i].y);
        EXPECT_EQ(150, main.controls[i].width);
    }
    // The module's drawing leaves the pixel at (0, 199) red and the one at (1, 199) zero.
    EXPECT_EQ(0xFF0000u, lwhost::PanelPixel(main.id, 0, 199));
    EXPECT_EQ(0u, lwhost::PanelPixel(main.id, 1, 199));

    EXPECT_EQ(1, lwhost::PressButton("Textures"));
    EXPECT_EQ(2, Export<int (*)()>("TestPressed")());
    EXPECT_EQ(0, lwhost::PressButton("Nothing"));
    // A throwing callback still counts as a press; the host logs the failure instead.
    EXPECT_EQ(1, lwhost::PressButton("Help")) << "the callback throws";
    ASSERT_FALSE(lwhost::HostLog().empty());
    EXPECT_NE(std::string::npos, lwhost::HostLog().back().find("help button failed"));

    EXPECT_EQ(1, Export<int (*)()>("TestHelpPanel")());
    panels = lwhost::Panels();
    ASSERT_EQ(2u, panels.size());
    EXPECT_EQ("Tessara Help", panels[1].title);
    EXPECT_EQ(kLWPanOpenWait, panels[1].openFlags);
    // A panel opened to wait is closed at once when no scripted step is queued.
    EXPECT_FALSE(panels[1].open) << "closed at once without a scripted step";
    ASSERT_EQ(1u, panels[1].controls.size());
    EXPECT_EQ(8u, panels[1].controls[0].items.size());

    int seen = 0;
    // The step runs while the help panel is open, once for this opening.
    lwhost::ScriptPanelSteps({[&](uintptr_t panel) {
        ++seen;
        EXPECT_EQ("Tessara Help", lwhost::Panels().back().title);
        EXPECT_TRUE(lwhost::Panels().back().open) << panel;
    }});
    Export<int (*)()>("TestHelpPanel")();
    EXPECT_EQ(1, seen);
}

TEST_F(LwHostTest, ScanCommandsAndUndo) {
    const LWModCommand* local = Activated();
    BuildObject();
    int selected = 0;
    auto polys = Scan(local, &selected);
    ASSERT_EQ(5u, polys.size());
    // Four are selected: both triangles, the quad and the patch.
    EXPECT_EQ(4, selected);
    const Scanned expected[] = {{1, kLWPolyFace, 3}, {1, kLWPolyFace, 3}, {1, kLWPolyFace, 4},
                                {0, kLWPolyFace, 3}, {1, kLWPolyPatch, 4}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(expected[i].flags, polys[i].flags) << i;
        EXPECT_EQ(expected[i].type, polys[i].type) << i;
        EXPECT_EQ(expected[i].points, polys[i].points) << i;
    }

    EXPECT_EQ(kLWErrNone, local->evaluate(local->data, "TRIPLE"));
    polys = Scan(local);
    // Each of the two selected four-point polygons becomes two triangles: 5 - 2 + 4 = 7.
    ASSERT_EQ(7u, polys.size()) << "the quad and the patch are split";
    EXPECT_EQ(kLWErrNone, local->evaluate(local->data, "UNDO"));
    ASSERT_EQ(5u, Scan(local).size());

    EXPECT_EQ(kLWErrNone, local->evaluate(local->data, "FREEZECURVES"));
    // The patch, fifth in creation order, is now a face.
    EXPECT_EQ(kLWPolyFace, Scan(local)[4].type);
    EXPECT_EQ(kLWErrNone, local->evaluate(local->data, "UNDO"));
    EXPECT_EQ(kLWPolyPatch, Scan(local)[4].type);
    // The Scans in between pushed nothing, so the two commands' snapshots were all the stack held.
    EXPECT_EQ(kLWErrFailed, local->evaluate(local->data, "UNDO")) << "nothing left to undo";

    const struct {
        const char* command;
        int result;
    } kCommands[] = {
        {"FORMAT c:", kLWErrUnknownCommand},
        {"TRIPLE extra", kLWErrBadArguments},
        {"Surf_SetSurf \"My Surf", kLWErrBadArguments},
        {"Surf_SetSurf \"My\\x\" obj", kLWErrBadArguments},
        {"", kLWErrBadArguments},
    };
    for (const auto& c : kCommands)
        EXPECT_EQ(c.result, local->evaluate(local->data, c.command)) << c.command;
    // The five earlier commands plus these five, failures included.
    EXPECT_EQ(5u + std::size(kCommands), lwhost::Commands().size()) << "every command is logged";
}

TEST_F(LwHostTest, EditsAreOneAtATimeAndCheckIds) {
    const LWModCommand* local = Activated();
    BuildObject();
    LWMeshEditOp* edit = local->editBegin(local->data, 0, 0, kLWSelectionUser);
    ASSERT_NE(nullptr, edit);
    // A second begin while one edit is open is refused.
    EXPECT_EQ(nullptr, local->editBegin(local->data, 0, 0, kLWSelectionUser)) << "one edit at a time";
    EXPECT_EQ(nullptr, edit->polyInfo(edit->state, reinterpret_cast<LWPolID>(99999)));
    // A polygon id is not a point id.
    EXPECT_EQ(nullptr, edit->pointInfo(edit->state, reinterpret_cast<LWPntID>(polys_[0])));
    const LWPointInfo* point = edit->pointInfo(edit->state, reinterpret_cast<LWPntID>(p_[3]));
    ASSERT_NE(nullptr, point);
    // p_[3] is at (3, 1, 1.5).
    EXPECT_EQ(3.0, point->position[0]);
    EXPECT_EQ(1.5, point->position[2]);
    const LWPolygonInfo* info = edit->polyInfo(edit->state, reinterpret_cast<LWPolID>(polys_[1]));
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ("Red", info->surface);
    // polys_[1] is (p_[1], p_[2], p_[3]), so its third point is p_[3].
    EXPECT_EQ(reinterpret_cast<LWPntID>(p_[3]), info->points[2]);

    // A vertex-map value set in an edit that fails is discarded.
    const float uv[2] = {0.5f, 0.5f};
    EXPECT_EQ(1, edit->pointVPSet(edit->state, reinterpret_cast<LWPntID>(p_[1]), reinterpret_cast<LWPolID>(polys_[0]),
                                  kLWVMapTexture, "Lost", 2, uv));
    // Ending with an error restores the snapshot, so the Lost map disappears.
    edit->done(edit->state, kLWErrFailed, kLWSelectionNone);
    edit->done(edit->state, kLWErrNone, kLWSelectionNone);  // a second done is harmless
    EXPECT_EQ(0, edit->polyCount(edit->state, kLWLayersForeground, kLWCountAll)) << "an ended edit answers nothing";
    LWMeshEditOp* next = local->editBegin(local->data, 0, 0, kLWSelectionUser);
    ASSERT_NE(nullptr, next);
    // The old record's token no longer matches, so this call is ignored and the new edit still
    // counts all five polygons.
    edit->done(edit->state, kLWErrFailed, kLWSelectionNone);  // the old record cannot end the new edit
    EXPECT_EQ(5, next->polyCount(next->state, kLWLayersForeground, kLWCountAll));
    next->done(next->state, kLWErrNone, kLWSelectionNone);
    EXPECT_TRUE(lwhost::VMapNames().empty());
    // The failed edit restored the object and the second edit changed nothing, so neither left an
    // undo entry.
    EXPECT_EQ(kLWErrFailed, local->evaluate(local->data, "UNDO"));
}

TEST_F(LwHostTest, VertexMapsAndSurfaceCommands) {
    const LWModCommand* local = Activated();
    BuildObject("obj");
    LWMeshEditOp* edit = local->editBegin(local->data, 0, 0, kLWSelectionUser);
    ASSERT_NE(nullptr, edit);
    const LWPntID point2 = reinterpret_cast<LWPntID>(p_[2]);
    const LWPolID poly1 = reinterpret_cast<LWPolID>(polys_[1]);
    const float uv[2] = {0.25f, 0.75f};
    // No map of that name exists yet, so nothing is selected.
    EXPECT_EQ(nullptr, edit->pointVSelect(edit->state, kLWVMapTexture, "RedUV"));
    EXPECT_EQ(0, edit->pointVPSet(edit->state, point2, poly1, kLWVMapTexture, "RedUV", 3, uv)) << "dimension 2 only";
    // The first set creates the map.
    EXPECT_EQ(1, edit->pointVPSet(edit->state, point2, poly1, kLWVMapTexture, "RedUV", 2, uv));
    EXPECT_NE(nullptr, edit->pointVSelect(edit->state, kLWVMapTexture, "RedUV"));
    float back[2] = {-1, -1};
    EXPECT_EQ(1, edit->pointVPGet(edit->state, point2, poly1, back));
    EXPECT_EQ(0.25f, back[0]);
    EXPECT_EQ(0.75f, back[1]);
    // polys_[0] shares point 2 but has no value of its own, so the get fails and leaves the zeroed
    // output.
    EXPECT_EQ(0, edit->pointVPGet(edit->state, point2, reinterpret_cast<LWPolID>(polys_[0]), back));
    EXPECT_EQ(0.0f, back[0]) << "unset reads as zero";
    edit->done(edit->state, kLWErrNone, kLWSelectionNone);

    auto* scene = Global<LWSceneObjectFuncs>("Scene Objects 4");
    EXPECT_EQ(1, scene->numVMaps(kLWVMapTexture));
    EXPECT_STREQ("RedUV", scene->vmapName(kLWVMapTexture, 0));
    EXPECT_EQ(nullptr, scene->vmapName(kLWVMapTexture, 1));
    LWMeshEditOp* again = local->editBegin(local->data, 0, 0, kLWSelectionUser);
    // The map's id is the value pointVSelect returns.
    void* mapId = again->pointVSelect(again->state, kLWVMapTexture, "RedUV");
    again->done(again->state, kLWErrNone, kLWSelectionNone);
    EXPECT_STREQ("RedUV", scene->vmapNameOf(mapId)) << "a layer's map id leads back to the name";
    EXPECT_EQ(nullptr, scene->vmapNameOf(reinterpret_cast<void*>(polys_[0])));

    auto* query = Global<LWStateQueryFuncs>("LWM: State Query 3");
    // The object name is the file name BuildObject passed.
    EXPECT_STREQ("obj", query->object());
    EXPECT_EQ(nullptr, query->vmap(1));
    EXPECT_EQ(kLWErrNone, local->evaluate(local->data, "SELECTVMAP TXUV RedUV"));
    EXPECT_STREQ("RedUV", query->vmap(1));
    EXPECT_EQ(kLWErrBadArguments, local->evaluate(local->data, "SELECTVMAP TXUV Missing"));

    // Surf_SetSurf needs the object name as its last word, and the quotes keep My Surf one word.
    EXPECT_EQ(kLWErrNone, local->evaluate(local->data, "Surf_SetSurf \"My Surf\" obj"));
    EXPECT_EQ(kLWErrNone, local->evaluate(local->data, "Surf_SetInt Bump 2"));
    EXPECT_TRUE(lwhost::HasTexture("My Surf", "Bump"));
    EXPECT_TRUE(lwhost::TextureLayers("My Surf", "Bump").empty()) << "a texture without layers";
    EXPECT_EQ(kLWErrNone, local->evaluate(local->data, "UNDO"));
    EXPECT_FALSE(lwhost::HasTexture("My Surf", "Bump"));

    EXPECT_EQ(kLWErrNone, local->evaluate(local->data, "Surf_SetSurf Red obj"));
    // Unquoted, My Surf splits into four words and is refused.
    EXPECT_EQ(kLWErrBadArguments, local->evaluate(local->data, "Surf_SetSurf My Surf obj"));
    EXPECT_EQ(kLWErrNone, local->evaluate(local->data, "Surf_SetInt Luminosity 2"));
    EXPECT_TRUE(lwhost::HasTexture("Red", "Luminosity")) << "the failed command left Red current";
    EXPECT_FALSE(lwhost::HasTexture("My Surf", "Luminosity"));

    auto* surfaces = Global<LWSurfaceFuncs>("Surface Functions 2");
    // A null-terminated list in the order the surfaces were added.
    LWSurfaceID* list = surfaces->byObject("obj");
    ASSERT_NE(nullptr, list[0]);
    EXPECT_STREQ("Red", surfaces->name(list[0]));
    const double* colour = surfaces->getColour(list[0], "BaseColor");
    ASSERT_NE(nullptr, colour);
    // Red was made with colour (1.0, 0.5, 0.0).
    EXPECT_EQ(0.5, colour[1]);
    EXPECT_STREQ("My Surf", surfaces->name(list[1]));
    EXPECT_EQ(nullptr, list[2]);
    EXPECT_EQ(nullptr, surfaces->name(reinterpret_cast<LWSurfaceID>(polys_[0]))) << "a foreign id";
    // A surface name looked up under another object finds nothing.
    EXPECT_EQ(nullptr, surfaces->byName("Red", "other")[0]);
}

TEST_F(LwHostTest, LayersImagesMessagesAndMonitors) {
    Activated();
    BuildObject();
    ScratchDir dir;
    const std::string file = dir.File("skin.tga");
    // A five-byte file; the load event below records that size.
    std::ofstream(file) << "12345";

    auto* textures = Global<LWTextureFuncs>("Texture Functions 2");
    // Returns the id of the layer it creates, which must be the texture's first layer.
    const uintptr_t layerId = lwhost::AddTextureLayer("Red", "BaseColor");
    auto* surfaces = Global<LWSurfaceFuncs>("Surface Functions 2");
    LWTextureID texture = surfaces->getTexture(surfaces->byObject("/objects/ball.lwo")[0], "BaseColor");
    LWTLayerID layer = textures->firstLayer(texture);
    ASSERT_EQ(reinterpret_cast<LWTLayerID>(layerId), layer);
    EXPECT_EQ(kLWLayerImage, textures->layerType(layer));

    // Every tag round-trips with a value of its type; 18 is refused and writes nothing.
    for (int tag = 0; tag < kLWTxtParamCount; ++tag) {
        SCOPED_TRACE(tag);
        unsigned char in[24], out[24];
        for (int i = 0; i < 24; ++i) {
            // Distinct bytes for each tag, so a value copied from the wrong field shows up.
            in[i] = static_cast<unsigned char>(tag * 7 + i + 1);
            out[i] = 0;
        }
        if (tag == kLWTxtImage || tag == kLWTxtVMap)
            std::memset(in, 0, sizeof in);  // ids must be real: null clears
        ASSERT_EQ(1, textures->setParam(layer, tag, in));
        ASSERT_EQ(1, textures->getParam(layer, tag, out));
        // Bytes each tag carries: three doubles for tags 0 to 3, four bytes for tags 4, 5, 8, 13
        // and 15, and eight for the rest.
        const size_t size = tag <= 3 ? 24 : (tag == 4 || tag == 5 || tag == 8 || tag == 13 || tag == 15) ? 4 : 8;
        EXPECT_EQ(0, std::memcmp(in, out, size));
    }
    int untouched = 42;
    EXPECT_EQ(0, textures->getParam(layer, 18, &untouched));
    EXPECT_EQ(0, textures->setParam(layer, -1, &untouched));
    // Refused calls leave the buffer untouched.
    EXPECT_EQ(42, untouched);
    // An unknown layer id is refused.
    EXPECT_EQ(0, textures->getParam(reinterpret_cast<LWTLayerID>(12345678), 4, &untouched));

    const double centre[3] = {0, 0, 0}, size[3] = {2, 2, 2};
    const int planar = kLWProjPlanar, axisZ = 2;
    textures->setParam(layer, kLWTxtCentre, centre);
    textures->setParam(layer, kLWTxtSize, size);
    textures->setParam(layer, kLWTxtProjection, &planar);
    textures->setParam(layer, kLWTxtAxis, &axisZ);
    // The object and world positions passed below are the same, so the coordinate system chosen
    // does not change the result.
    textures->setParam(layer, kLWTxtCoordSys, &planar);
    const double pos[3] = {0.5, -0.5, 0};
    double uv[2] = {};
    ASSERT_EQ(1, textures->evaluateUV(layer, 2, 2, pos, pos, uv));
    // Planar on axis 2 with centre 0 and size 2: u = 0.5 / 2 + 0.5 = 0.75 and v = -0.5 / 2 + 0.5 =
    // 0.25.
    EXPECT_EQ(0.75, uv[0]);
    EXPECT_EQ(0.25, uv[1]);

    auto* images = Global<LWImageListFuncs>("LW Image List 3");
    LWImageID image = images->load(file.c_str());
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(file, images->filename(image, 0));
    // A missing file fails and is logged as load-failed.
    EXPECT_EQ(nullptr, images->load(dir.File("missing.tga").c_str()));
    EXPECT_EQ(1, textures->setParam(layer, kLWTxtImage, &image));
    images->clear(image);
    EXPECT_EQ(nullptr, images->filename(image, 0)) << "a cleared image is stale";
    // The cleared image is gone from the list, so setting it is refused.
    EXPECT_EQ(0, textures->setParam(layer, kLWTxtImage, &image));
    const auto events = lwhost::ImageEvents();
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ("load", events[0].what);
    EXPECT_EQ(5u, events[0].size);
    EXPECT_EQ("load-failed", events[1].what);
    EXPECT_EQ("clear", events[2].what);

    auto* messages = Global<LWMessageFuncs>("Info Messages 2");
    // One scripted answer: the first question gets 0, and the second finds none left and gets 1.
    lwhost::ScriptAnswers({0});
    EXPECT_EQ(0, messages->okCancel("Title", "a", "b"));
    EXPECT_EQ(1, messages->okCancel("Title", "c", "d"));
    messages->info("done", "");
    ASSERT_EQ(3u, lwhost::Messages().size());
    EXPECT_EQ("question", lwhost::Messages()[0].kind);
    // Info messages are recorded too, with both texts kept even when one is empty.
    EXPECT_EQ((std::vector<std::string>{"done", ""}), lwhost::Messages()[2].texts);

    auto* monitors = Global<LWMonitorFuncs>("LWM: Dynamic Monitor");
    LWMonitor* m = monitors->create("Sending", "Geometry");
    m->init(m->data, 3);
    for (int i = 0; i < 3; ++i)
        m->step(m->data, 1);
    m->done(m->data);
    monitors->destroy(m);
    // The record outlives destroy and holds the final counts.
    ASSERT_EQ(1u, lwhost::Monitors().size());
    const lwhost::MonitorRecord r = lwhost::Monitors()[0];
    EXPECT_EQ("Sending", r.title);
    EXPECT_EQ("Geometry", r.caption);
    EXPECT_EQ(3u, r.total);
    EXPECT_EQ(3u, r.steps);
    EXPECT_TRUE(r.done);

    Global<LWSurfEdFuncs>("SurfaceEditor Functions")->open(0);
    EXPECT_EQ(1, lwhost::SurfaceEditorOpens());
}

TEST_F(LwHostTest, CallsFromAnotherThreadAreRefusedAndCounted) {
    const LWModCommand* local = Activated();
    BuildObject();
    auto* query = Global<LWStateQueryFuncs>("LWM: State Query 3");
    const char* name = "x";
    // Starts non-null, so a null afterwards proves the call wrote it.
    LWMeshEditOp* edit = reinterpret_cast<LWMeshEditOp*>(1);
    std::thread([&] {
        name = query->object();
        edit = local->editBegin(local->data, 0, 0, kLWSelectionUser);
    }).join();
    EXPECT_EQ(nullptr, name);
    EXPECT_EQ(nullptr, edit);
    // Both refused calls are counted.
    EXPECT_EQ(2, lwhost::OffThreadCalls());
}

TEST(LwHostScript, LinesBuildTheObjectAndRefuseBadInput) {
    lwhost::Reset();
    std::string out;
    std::string points;
    // The quoted object path keeps its space inside one word.
    for (const char* line : {"object \"/o/a b.lwo\"", "surface Red 1 0 0", "point 0 0 0", "point 1 0 0",
                             "point 0 1 0"}) {
        ASSERT_EQ(1, lwhost::RunScriptLine(line, &out)) << line << ": " << out;
        if (std::string(line).starts_with("point"))
            points += " " + out;
    }
    ASSERT_EQ(1, lwhost::RunScriptLine("polygon FACE Red 1" + points, &out)) << out;
    EXPECT_EQ(1u, lwhost::Polygons().size());
    ASSERT_EQ(1, lwhost::RunScriptLine("command TRIPLE", &out));
    // A triangle has nothing to split, so TRIPLE succeeds with result 0.
    EXPECT_EQ("0", out);
    // One point id the object does not hold refuses the whole polygon.
    EXPECT_EQ(0, lwhost::RunScriptLine("polygon FACE Red 1" + points + " 999999", &out));
    EXPECT_EQ(0, lwhost::RunScriptLine("point 1 x 0", &out));
    EXPECT_EQ(0, lwhost::RunScriptLine("object \"unterminated", &out));
    // Unknown verbs are refused, not run.
    EXPECT_EQ(0, lwhost::RunScriptLine("rm -rf /", &out));
    ASSERT_EQ(1, lwhost::RunScriptLine("print", &out));
    // print lists the Modeler command with its result.
    EXPECT_NE(std::string::npos, out.find("command TRIPLE -> 0"));
    lwhost::Reset();
}

TEST(LwHostProgram, RunsCommandsThenLinesFromStandardInput) {
    ChildProcess host;
    // The -c lines run before -i starts reading standard input, so the point line's answer is
    // printed first.
    ASSERT_TRUE(host.Start({LWHOST_PROGRAM, "-m", LW_TEST_MODULE, "-c", "object obj", "-c", "point 0 0 0", "-i"}));
    EXPECT_EQ("1", host.ReadLine(10000)) << "the point's id";
    ASSERT_TRUE(host.Send("activate CommandSequence Tessara\n"));
    EXPECT_EQ("0", host.ReadLine(10000));
    ASSERT_TRUE(host.Send("press UV\nprint\n"));
    bool sawPanel = false;
    // Reads print's lines until the Help button's control line and notes whether the main panel
    // line appeared; an empty read ends the loop.
    for (std::string line = host.ReadLine(10000); !line.empty(); line = host.ReadLine(10000)) {
        sawPanel = sawPanel || line.find("panel \"  version 1.0\" 296x232 open 1") != std::string::npos;
        if (line.find("ButtonControl \"Help\"") != std::string::npos)
            break;
    }
    EXPECT_TRUE(sawPanel);
    // quit ends the program, which must exit with code 0.
    ASSERT_TRUE(host.Send("quit\n"));
    ASSERT_TRUE(host.Wait(10000));
    EXPECT_EQ(0, host.ExitCode());
}
