// The utility's pages in the host: opening and closing, the mapping options, and the commands of
// the main page.
#include "CvMaxPanel.h"
#include "CvScene.h"
#include "CvStartup.h"
#include "PaintAppProcess.h"
#include "SceneIO.h"
#include "core_fixture.h"
#include "hostile_name.h"
#include "unstartable_install.h"

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

class Panel : public MaxCoreTest {
protected:
    void SetUp() override {
        MaxCoreTest::SetUp();
        // OpenUtility answers 1 when the utility opens; asserting it here means every test begins
        // with both pages of the utility already built in the host.
        ASSERT_EQ(1, maxhost::OpenUtility("Corvane"));
    }
    void TearDown() override {
        // The paint application is quit before the base fixture tears down, and this runs for
        // every test, including those that never spawned one.
        app_.Quit();
        MaxCoreTest::TearDown();
    }
    // Both the spawn and the wait for the named peer to report ready must succeed. The name
    // defaults to "Tessara", and the map test passes "Flatmap" instead. "ExporterMax" is the same
    // slot name that the plug-in tests look up in the name service.
    bool StartApp(const char* name = "Tessara") {
        return app_.Spawn({CORVANE_PAINTAPP, "--name", name, "--bridge", "ExporterMax"}) && app_.Ready(name);
    }
    // Clicks a button on the main "Corvane" page and returns the host's answer, which the tests
    // expect to be 1.
    static int Click(int id) { return maxhost::Click("Corvane", id); }
    // A command with no button of its own, as the page gets it.
    static void Command(int id) { SendMessageA(maxhost::RollupWindow("Corvane"), WM_COMMAND, WPARAM(id), 0); }
    PaintAppProcess app_;
};

// The main page comes first and the mapping page second. The plug-in's window fields follow the
// pages as they open and close, while the plug-in object itself lives on across the close.
TEST_F(Panel, OpensTwoPagesAndClosesThem) {
    auto pages = maxhost::Rollups();
    ASSERT_EQ(2u, pages.size());
    EXPECT_EQ("Corvane", pages[0].title);
    EXPECT_EQ("#101", pages[0].templateName);
    EXPECT_EQ("Mapping Options", pages[1].title);
    EXPECT_EQ("#106", pages[1].templateName);
    for (const auto& p : pages) {
        EXPECT_EQ(4000, p.category);
        EXPECT_NE(nullptr, p.window);
    }
    // The pointer is taken while the pages are open, so that after a close and a reopen the
    // instance can be compared for identity.
    CvMaxPlugin* plugin = CvMaxPluginInstance();
    EXPECT_EQ(pages[0].window, plugin->rollupMain);
    EXPECT_EQ(pages[1].window, plugin->rollupMappingOptions);
    EXPECT_EQ("Map Selection", maxhost::ControlText("Corvane", 1009));
    EXPECT_EQ("Set Export Channel", maxhost::ControlText("Mapping Options", 1020));

    maxhost::CloseUtility();
    EXPECT_TRUE(maxhost::Rollups().empty());
    EXPECT_EQ(nullptr, plugin->rollupMain);
    EXPECT_EQ(nullptr, plugin->hostInterface);
    // The utility outlives its pages and opens again.
    ASSERT_EQ(1, maxhost::OpenUtility("Corvane"));
    EXPECT_EQ(plugin, CvMaxPluginInstance());
    EXPECT_EQ(2u, maxhost::Rollups().size());
}

TEST_F(Panel, SetExportChannelStoresTheChannelForEachSelectedNode) {
    // Before any press, the text field reads "1" while the spinner reads 0: the field changes only
    // when the button is pressed, as the next press (which stores 0) shows.
    EXPECT_EQ("1", maxhost::ControlText("Mapping Options", 1002));
    EXPECT_EQ(0, maxhost::SpinnerValue("Mapping Options", 1019));
    INode* a = EditableBox("a");
    INode* b = EditableBox("b");
    maxhost::Select({a});
    ASSERT_EQ(1, maxhost::Click("Mapping Options", 1020));
    EXPECT_EQ("0", maxhost::ControlText("Mapping Options", 1002));
    // The channel table is keyed by node handle, so each node has one entry that later presses
    // overwrite.
    EXPECT_EQ(0, CvMaxExportChannelTable[a->GetHandle()].channel);

    const struct {
        int channel;
        bool autoCreate;
    } kPresses[] = {{3, true}, {5, false}};
    maxhost::Select({a, b});
    for (const auto& p : kPresses) {
        SCOPED_TRACE(p.channel);
        // The spinner value and the check box are read at the moment of the press; they are set
        // before each click.
        maxhost::Spin("Mapping Options", 1019, p.channel);
        maxhost::Check("Mapping Options", 1497, p.autoCreate);
        ASSERT_EQ(1, maxhost::Click("Mapping Options", 1020));
        for (INode* n : {a, b}) {
            EXPECT_EQ(p.channel, CvMaxExportChannelTable[n->GetHandle()].channel);
            EXPECT_EQ(p.autoCreate ? 1 : 0, CvMaxExportChannelTable[n->GetHandle()].autoCreate);
        }
        // The text field follows the last stored channel, for example "5" after the second press.
        EXPECT_EQ(std::to_string(p.channel), maxhost::ControlText("Mapping Options", 1002));
    }
    // Nothing selected: nothing stored, nothing said.
    maxhost::Select({});
    maxhost::Spin("Mapping Options", 1019, 9);
    ASSERT_EQ(1, maxhost::Click("Mapping Options", 1020));
    // Two entries means only a and b were ever stored; channel 9 went into no entry.
    EXPECT_EQ(2u, CvMaxExportChannelTable.size());
}

TEST_F(Panel, PaintSelectionNamesTheSceneAndSendsIt) {
    INode* box = EditableBox("box");
    box->SetMtl(Standard("boxPaint"));
    maxhost::Select({box});
    ASSERT_TRUE(StartApp());
    // Each export of an unsaved scene takes the next number. If first were 4, the three documents
    // would be named MaxUnsaveFile4, MaxUnsaveFile5 and MaxUnsaveFile6.
    const int first = CvMaxUnsavedCounter;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(1, Click(1006));
        const std::string document = app_.Expect("document");
        // rfind with a start position of 0 can only match at the front, so comparing its result
        // with 0 is a prefix check; one box gives 12 faces.
        EXPECT_EQ(0u, document.rfind("document MaxUnsaveFile" + std::to_string(first + i) + " models 1 faces 12", 0))
            << document;
    }
    std::string error;
    // Once the scene is saved, the document takes the file's bare name rather than the counter,
    // and the plug-in's scene name is updated to match.
    ASSERT_EQ(1, maxhost::SaveScene(dir_.File("box.max"), &error)) << error;
    ASSERT_EQ(1, Click(1006));
    EXPECT_EQ(0u, app_.Expect("document").rfind("document box.max ", 0));
    EXPECT_STREQ("box.max", CvMaxSceneName.Text());
    // Raising the running application.
    ASSERT_EQ(1, Click(1014));
    EXPECT_EQ("front", app_.Expect("front"));
    EXPECT_EQ(0, OffThreadCalls());
}

// The transfer file holds names of at most 124 characters, and a name cut to fit would not be
// found again when the scene comes back: an export with a longer material or node name shows one
// message naming each, and nothing reaches the application.
TEST_F(Panel, NamesTooLongForTheTransferFileAreShownAndNothingIsSent) {
    ASSERT_TRUE(StartApp());
    // Each name is 130 characters, six past the limit of 124.
    const std::string longMaterial(130, 'm'), longNode(130, 'n');
    const struct {
        const char* what;
        std::string material, node;
        std::vector<std::string> shown;
    } kCases[] = {
        {"a material name", longMaterial, "box", {"material \"" + longMaterial + "\" (130 characters, at most 124)"}},
        {"a node name", "boxPaint", longNode, {"node \"" + longNode + "\" (130 characters, at most 124)"}},
        {"both", longMaterial, longNode, {"material \"" + longMaterial + "\"", "node \"" + longNode + "\""}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // A fresh box is made for each case, and only it is selected, so boxes left from earlier
        // cases take no part.
        INode* box = EditableBox(c.node.c_str());
        box->SetMtl(Standard(c.material.c_str()));
        maxhost::Select({box});
        win32test::ClearMessageBoxLog();
        // The click's own answer is not checked here; what matters is the single message box that
        // results.
        Click(1006);
        const auto boxes = win32test::MessageBoxLog();
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ("Nothing was sent", boxes[0].caption);
        for (const std::string& part : c.shown)
            EXPECT_NE(std::string::npos, boxes[0].text.find(part)) << boxes[0].text;
        // Names that fit: the next document the application gets is this export's.
        INode* fits = EditableBox("fits");
        fits->SetMtl(Standard("fitsToo"));
        maxhost::Select({fits});
        win32test::ClearMessageBoxLog();
        Click(1006);
        EXPECT_TRUE(win32test::MessageBoxLog().empty());
        const std::string document = app_.Expect("document");
        EXPECT_NE(std::string::npos, document.find(" models 1 faces 12 ")) << document;
        EXPECT_NE(std::string::npos, document.find(" shader fitsToo ")) << document;
        // The selection is cleared so the next case exports only its own box.
        maxhost::Select({});
    }
}

// No paint application runs and none is installed: the user is told so, not left guessing.
TEST_F(Panel, PaintSelectionWithoutThePaintApplicationSaysWhy) {
    INode* box = EditableBox("box");
    box->SetMtl(Standard("boxPaint"));
    maxhost::Select({box});
    // A registry of the test's own, in which nothing is installed.
    const char* registry = std::getenv("CORVANE_REGISTRY_FILE");
    const std::string saved = registry ? registry : "";
    setenv("CORVANE_REGISTRY_FILE", dir_.File("registry").c_str(), 1);
    win32test::ForgetRegistry();
    win32test::ClearMessageBoxLog();
    // The result is held and asserted only after the variable is restored, because a failing
    // ASSERT returns at once and would otherwise leave the test's empty registry in force for the
    // tests that follow.
    const int clicked = Click(1006);
    if (registry)
        setenv("CORVANE_REGISTRY_FILE", saved.c_str(), 1);
    else
        unsetenv("CORVANE_REGISTRY_FILE");
    win32test::ForgetRegistry();
    ASSERT_EQ(1, clicked);
    const auto boxes = win32test::MessageBoxLog();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Nothing was sent", boxes[0].caption);
    EXPECT_EQ("The export to Tessara sent nothing: Tessara is not running, and no installed Tessara was found to "
              "start.",
              boxes[0].text);
}

// A peer names its documents and the files it sends back as it likes, and an application's install
// folder is what its installer wrote into the registry: every box that shows such a name shows it
// escaped, on one line (no control a window would act on, nothing turned around).
TEST_F(Panel, EveryBoxThatCarriesAPeersNameShowsItEscapedOnOneLine) {
    INode* box = EditableBox("box");
    box->SetMtl(Standard("boxPaint"));
    maxhost::Select({box});
    ASSERT_TRUE(StartApp());
    // The first export gives the peer a document, which the first case then renames.
    ASSERT_EQ(1, Click(1006));
    ASSERT_FALSE(app_.Expect("document").empty());
    // The install folder of a UV application that does not start, in a registry of the test's own.
    ASSERT_TRUE(InstallUnstartable(dir_.File("registry"), "Software\\Corvane Ltd\\Flatmap\\Directories",
                                   dir_.File(kHostileName), "Flatmap"));

    // Each case triggers one box; Serve then keeps the host running until a box has appeared,
    // since the box is not shown within the triggering call itself.
    const struct {
        const char* what;
        std::function<bool()> show;
        const char* caption;
        std::string text;
    } kCases[] = {
        {"a changed file that is not there",
         [&] {
             // The new name and the missing file's path both travel hex-escaped, so the hostile
             // bytes reach the plug-in unchanged.
             return app_.Command("rename " + HexEscaped(kHostileName)) &&
                    app_.Command("send-file 7 " + HexEscaped(dir_.File(kHostileName + ".missing")));
         },
         "Changes not applied",
         "The changes sent back for \"" + kHostileNameShown + "\" were not applied: the transfer file \"" +
             dir_.File(kHostileNameShown) + ".missing\" is not a regular file; not loaded. The scene is as it was."},
        {"an application that does not start from where its installer put it", [] { return Click(1009) == 1; },
         "Nothing was sent",
         "The export to Flatmap sent nothing: Flatmap could not be started (" + dir_.File(kHostileNameShown) +
             "/Flatmap)."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        win32test::ClearMessageBoxLog();
        ASSERT_TRUE(c.show());
        ASSERT_TRUE(Serve([] { return !win32test::MessageBoxLog().empty(); }));
        const auto boxes = win32test::MessageBoxLog();
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(c.caption, boxes[0].caption);
        EXPECT_EQ(c.text, boxes[0].text);
        // An empty result from RawByteIn, with newlines not allowed, means the shown text holds no
        // raw byte of that kind and stays on a single line.
        EXPECT_EQ("", RawByteIn(boxes[0].text, /*lines_end_in_newlines=*/false));
    }
    win32test::ForgetRegistry();
}

TEST_F(Panel, MapSelectionGoesToTheUVApplication) {
    INode* box = EditableBox("box");
    box->SetMtl(Standard("boxPaint"));
    maxhost::Select({box});
    // The peer is named "Flatmap" so that this button finds a running application of that name.
    ASSERT_TRUE(StartApp("Flatmap"));
    ASSERT_EQ(1, Click(1009));
    const std::string document = app_.Expect("document");
    EXPECT_NE(std::string::npos, document.find(" models 1 faces 12 ")) << document;
}

TEST_F(Panel, UpdateBitmapsReloadsAndRedrawsOnce) {
    // The counts are read first because the host's counters carry over, so only the difference of
    // one is checked.
    const int reloads = maxhost::BitmapReloads(), redraws = maxhost::CompleteRedraws();
    ASSERT_EQ(1, Click(1007));
    EXPECT_EQ(reloads + 1, maxhost::BitmapReloads());
    EXPECT_EQ(redraws + 1, maxhost::CompleteRedraws());
}

TEST_F(Panel, EmptyModifiersGoOnMeshesOnly) {
    INode* box = EditableBox("box");
    INode* light = maxhost::AddObjectNode("sun", "light");
    Object* lightObject = light->GetObjectRef();
    maxhost::Select({light, box});
    // The dialog procedure is called directly so that its TRUE answer can be checked. The light is
    // selected too, and it must keep its own object.
    EXPECT_EQ(TRUE, CvMaxPluginDlgProc(maxhost::RollupWindow("Corvane"), WM_COMMAND, 1002, 0));
    Object* wrapped = box->GetObjectRef();
    ASSERT_EQ(GEN_DERIVOB_CLASS_ID, wrapped->SuperClassID());
    // The superclass check above is what lets this cast treat the object as an IDerivedObject.
    auto* derived = static_cast<IDerivedObject*>(wrapped);
    ASSERT_EQ(1, derived->NumModifiers());
    EXPECT_EQ(Class_ID(kMercatorClassA, kMercatorClassB), derived->GetModifier(0)->ClassID());
    EXPECT_EQ(lightObject, light->GetObjectRef());
    // An empty modifier takes the texture channel away.
    ObjectState state = box->EvalWorldState(0, TRUE);
    // Evaluating the wrapped box gives a mesh with no texture vertices.
    EXPECT_EQ(0, static_cast<TriObject*>(state.obj)->GetMesh().numTVerts());
    // Again: always a new wrapper.
    Command(1002);
    // A second command wraps the box again, so its object reference changes.
    EXPECT_NE(wrapped, box->GetObjectRef());
}

// A host that makes no "Flatmap" modifiers.
class RefusingModifierDesc : public MercatorClassDesc {
public:
    // Returning null makes every attempt to create the modifier fail.
    void* Create(BOOL) override { return nullptr; }
};

class PanelWithoutModifiers : public Panel {
protected:
    // The fixture's descriptor hook is overridden so the plug-in receives the refusing descriptor.
    ClassDesc* ModifierDescriptor() override { return &refusing_; }
    RefusingModifierDesc refusing_;
};

TEST_F(PanelWithoutModifiers, EmptyModifiersAnswerFalseWhenNoneCanBeMade) {
    INode* box = EditableBox("box");
    maxhost::Select({box});
    Object* base = box->GetObjectRef();
    // When no modifier can be made, the command answers FALSE and the box keeps its original
    // object.
    EXPECT_EQ(FALSE, CvMaxPluginDlgProc(maxhost::RollupWindow("Corvane"), WM_COMMAND, 1002, 0));
    EXPECT_EQ(base, box->GetObjectRef());
}

TEST_F(Panel, TheTransferSceneAppliesItsUVs) {
    INode* box = EditableBox("box");
    box->SetMtl(Standard("boxPaint"));
    maxhost::Select({box});
    Object* base = box->GetObjectRef();
    UIString path;
    ASSERT_EQ(1, CvGetTransferPath(path));
    // Missing, then a folder in its place: nothing changes.
    Command(1003);
    EXPECT_EQ(base, box->GetObjectRef());
    std::filesystem::create_directories(path.Text());
    Command(1003);
    EXPECT_EQ(base, box->GetObjectRef());
    // The folder is removed so the scene can be saved as a file at that path.
    std::filesystem::remove(path.Text());

    CvStartupFormats();
    CvScene scene;
    // The selection is exported into a scene and saved as CV3 at the transfer path. The command
    // then reads it back, giving the box one modifier and exactly one full redraw.
    CvMaxExportSelection(&scene);
    ASSERT_EQ(1, SceneIOSave(&scene, path, "CV3", "", nullptr)) << SceneIOGetLastError();
    const int redraws = maxhost::CompleteRedraws();
    Command(1003);
    ASSERT_EQ(GEN_DERIVOB_CLASS_ID, box->GetObjectRef()->SuperClassID());
    EXPECT_EQ(1, static_cast<IDerivedObject*>(box->GetObjectRef())->NumModifiers());
    EXPECT_EQ(redraws + 1, maxhost::CompleteRedraws());
}

}  // namespace
