// The 3ds max courier: the selection sent to the paint application, the applications' requests
// served on the main thread whatever thread they arrive on, and the courier's other answers.
#include "CvChunkStream.h"
#include "CvMutex.h"
#include "CvScene.h"
#include "CvTransferEngine.h"
#include "PaintAppProcess.h"
#include "SceneIO.h"
#include "core_fixture.h"
#include "model_corners.h"
#include "wait.h"
#include "win32_testing.h"

#include <atomic>
#include <fstream>
#include <thread>

namespace {

class Courier : public MaxCoreTest {
protected:
    void SetUp() override {
        MaxCoreTest::SetUp();
        box_ = EditableBox("box");
        StdMat2* paint = Standard("boxPaint");
        Library(1, {{0, paint}});
        box_->SetMtl(paint);
        Matrix3 tm(1);
        tm.SetTrans(Point3(0.0f, 0.0f, 10.0f));
        maxhost::SetNodeTM(box_, tm);
        maxhost::SetObjectOffset(box_, Point3(0.0f, 0.0f, 5.0f));
        maxhost::Select({box_});
    }
    void TearDown() override {
        app_.Quit();
        MaxCoreTest::TearDown();
    }
    bool StartApp() {
        return app_.Spawn({CORVANE_PAINTAPP, "--name", "Tessara", "--bridge", "ExporterMax"}) && app_.Ready("Tessara");
    }
    // Waits for the application's line while the main thread handles its messages.
    std::string AppLine(const std::string& prefix, int ms = 20000) {
        std::string line;
        Serve([&] { return !(line = app_.Expect(prefix, 5)).empty(); }, ms);
        return line;
    }
    // Runs GetMediaProject on a thread of its own, as the connection does (holding the transfer
    // engine's mutex, which serves requests one at a time); the main thread serves meanwhile. Returns the number of models of the project's scene, -1 for a project without
    // scene, -2 for none.
    int RequestModels(const char* document, int serveMs = 20000) {
        std::atomic<int> models{-3};
        std::thread connection([&] {
            CvMutexLocker lock(courier_->GetEngine()->GetMutex());
            MediaProject* project = courier_->GetMediaProject(UIString::FromText(document), CV_ITEMS_ALL, 0, 0);
            CvScene* scene = project ? project->GetNextScene(nullptr) : nullptr;
            models = !project ? -2 : !scene ? -1 : scene->GetActorCount();
        });
        Serve([&] { return models.load() != -3; }, serveMs);
        connection.join();
        return models;
    }

    INode* box_ = nullptr;
    PaintAppProcess app_;
};

TEST_F(Courier, TheSelectionReachesThePaintApplication) {
    ASSERT_TRUE(StartApp());
    ASSERT_EQ(1, CvExportToTessara(UIString::FromText("box.max"), 1, 0));
    const std::string document = app_.Expect("document");
    EXPECT_EQ(0u, document.rfind("document box.max models 1 faces 12 ", 0)) << document;
    EXPECT_NE(std::string::npos, document.find(" shader boxPaint ")) << document;

    UIString path;
    ASSERT_EQ(1, CvGetTransferPath(path));
    CvScene sent;
    ASSERT_EQ(1, SceneIOLoad(&sent, path, nullptr, nullptr)) << SceneIOGetLastError();
    EXPECT_STREQ("ExporterMax", sent.GetNativeApplication());
    EXPECT_STREQ("max", sent.GetNativeFileType());
    UIString native;
    sent.GetNativeFileName(native);
    EXPECT_STREQ("box.max", native.Text());
    CvModel* model = sent.GetModel(0);
    ASSERT_NE(nullptr, model);
    EXPECT_EQ(std::to_string(box_->GetHandle()), model->GetASCIIName().Text());
    EXPECT_STREQ("1", model->GetUVSetName().Text());
    UIString name;
    model->GetUIName(name);
    EXPECT_STREQ("box", name.Text());
    auto corners = ModelCorners(model);
    ASSERT_EQ(36u, corners.size());
    bool origin = false;
    for (const ModelCorner& c : corners) {
        const CvVector3& p = c.p;
        const int vertex = (p.x > 5 ? 1 : 0) | (-p.z > 5 ? 2 : 0) | (p.y - 15 > 5 ? 4 : 0);
        EXPECT_NEAR(BoxUV(vertex).x, c.u, 1e-6);
        EXPECT_NEAR(1.0f - BoxUV(vertex).y, c.v, 1e-6);
        origin = origin || (p.x == 0 && p.y == 15 && p.z == 0);
    }
    EXPECT_TRUE(origin);
    EXPECT_EQ(0, OffThreadCalls());
}

// The application sends changes back in a file that does not load (damaged, or no file at all):
// the user is shown a message naming the file and why, and the scene is left as it was.
TEST_F(Courier, ChangesInAFileThatDoesNotLoadAreShownAndChangeNothing) {
    ASSERT_TRUE(StartApp());
    ASSERT_EQ(1, CvExportToTessara(UIString::FromText("box.max"), 1, 0));
    ASSERT_FALSE(app_.Expect("document").empty());
    const std::string damaged = dir_.File("damaged.cv3");
    {
        // The binary form's magic, then a chunk whose length runs past the end of the file.
        const unsigned char bytes[] = {0x43, 0x56, 0xAB, 0x00, 0x0D, 0x0A, 0x83, 0x0A, 'C', 'V', '3', 'F', 0x81, 0xFF, 0xFF, 0xFF};
        std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    const struct {
        const char* what;
        std::string path;
        const char* reason;
    } kCases[] = {
        {"a damaged file", damaged, "did not load"},
        {"a folder", dir_.Path(), "is not a regular file"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        win32test::ClearMessageBoxLog();
        const int reloads = maxhost::BitmapReloads(), redraws = maxhost::CompleteRedraws();
        ASSERT_TRUE(app_.Command("send-file 7 " + c.path));
        ASSERT_TRUE(Serve([] { return !win32test::MessageBoxLog().empty(); }));
        const auto boxes = win32test::MessageBoxLog();
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ("Changes not applied", boxes[0].caption);
        EXPECT_NE(std::string::npos, boxes[0].text.find("\"" + c.path + "\" " + c.reason)) << boxes[0].text;
        EXPECT_EQ(reloads, maxhost::BitmapReloads());
        EXPECT_EQ(redraws, maxhost::CompleteRedraws());
    }
    EXPECT_EQ(0, OffThreadCalls());
}

// The "Changes not applied" box waits for the user on the main thread, never on the connection
// thread: a change arriving while it is open is applied, and unloading the plug-in with the box
// open returns.
TEST_F(Courier, TheChangesNotAppliedBoxHoldsUpNoChangeAndNoUnload) {
    ASSERT_TRUE(StartApp());
    ASSERT_EQ(1, CvExportToTessara(UIString::FromText("box.max"), 1, 0));
    ASSERT_FALSE(app_.Expect("document").empty());
    CvScene returned;
    ASSERT_EQ(1, CvMaxExportSelection(&returned));
    const std::string good = dir_.File("good.cv3");
    ASSERT_EQ(1, SceneIOSave(&returned, UIString::FromText(good.c_str()), "CV3", "", nullptr)) << SceneIOGetLastError();

    bool appliedWhileOpen = false, unloaded = false;
    std::atomic<bool> offMain{false};
    win32test::ClearMessageBoxLog();
    win32test::ScriptMessageBoxHandlers({[&](const win32test::MessageBoxRecord& box) {
        if (!CvMaxOnMainThread()) {
            offMain = true;  // the connection thread waits for the user, holding up what follows
            return IDOK;
        }
        EXPECT_EQ("Changes not applied", box.caption);
        // The box is modal: the main thread handles messages while it is open.
        EXPECT_TRUE(app_.Command("send-file 1 " + good));
        appliedWhileOpen =
            Serve([&] { return box_->GetObjectRef()->SuperClassID() == GEN_DERIVOB_CLASS_ID; }, 20000);
        CvMaxPluginShutdown();
        unloaded = true;
        return IDOK;
    }});
    ASSERT_TRUE(app_.Command("send-file 1 " + dir_.File("missing.cv3")));
    ASSERT_TRUE(Serve([&] { return unloaded || offMain.load(); }));
    ASSERT_FALSE(offMain.load()) << "the box was shown on the connection thread";
    EXPECT_TRUE(appliedWhileOpen);
    EXPECT_EQ(1u, win32test::MessageBoxLog().size());
}

// A box the main thread has not shown yet when the plug-in stops is dropped with it.
TEST_F(Courier, AChangesNotAppliedBoxStillQueuedAtTheStopIsDropped) {
    win32test::ClearMessageBoxLog();
    std::thread connection([&] {
        courier_->ChangedFileNotLoaded(UIString::FromText("box.max"), UIString::FromText("/nowhere/x.cv3"), "did not load");
    });
    connection.join();  // returned without the main thread having run anything
    CvMaxStopMainThread();
    Serve([] { return false; }, 50);
    EXPECT_TRUE(win32test::MessageBoxLog().empty());
}

// Posted work that meets an export in progress (whose own boxes handle messages) runs once the
// export has ended, not inside it, and not never.
TEST_F(Courier, PostedWorkWaitsForTheExportInProgress) {
    std::atomic<int> ran{0};
    {
        CvMaxExportGuard exporting;
        ASSERT_TRUE(exporting.Entered());
        std::thread connection([&] { EXPECT_EQ(1, CvMaxPostToMainThread("test work", [&] { ++ran; })); });
        connection.join();
        Serve([] { return false; }, 100);
        EXPECT_EQ(0, ran.load()) << "ran inside the export";
    }
    EXPECT_TRUE(Serve([&] { return ran.load() > 0; }));
    Serve([] { return false; }, 50);
    EXPECT_EQ(1, ran.load());
}

TEST_F(Courier, RequestsAreServedOnTheMainThread) {
    ASSERT_TRUE(StartApp());
    ASSERT_EQ(1, CvExportToTessara(UIString::FromText("box.max"), 1, 0));
    ASSERT_NE("", app_.Expect("document"));
    // The application asks for its document; 3ds max calls the scene by another letter case.
    CvMaxSceneName.SetText("BOX.MAX");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(app_.Command("request 1"));
        const std::string changed = AppLine("changed");
        EXPECT_EQ(0u, changed.rfind("changed box.max 1 models 1 faces 12 ", 0)) << changed;
    }
    EXPECT_EQ(1, RequestModels("box.max"));
    CvMaxSceneName.SetText("a\\b.max");
    EXPECT_EQ(1, RequestModels("a/b.max"));
    CvMaxSceneName.SetText("other.max");
    EXPECT_EQ(-1, RequestModels("box.max"));
    EXPECT_EQ(0, OffThreadCalls());
}

TEST_F(Courier, ARequestDuringAPanelExportCompletesAfterIt) {
    ASSERT_TRUE(StartApp());
    std::atomic<int> models{-3};
    std::thread connection([&] {
        CvMutexLocker lock(courier_->GetEngine()->GetMutex());
        MediaProject* project = courier_->GetMediaProject(UIString::FromText("box.max"), CV_ITEMS_ALL, 0, 0);
        CvScene* scene = project ? project->GetNextScene(nullptr) : nullptr;
        models = scene ? scene->GetActorCount() : -1;
    });
    // The panel's export runs on the main thread while the request waits for it.
    EXPECT_EQ(1, CvExportToTessara(UIString::FromText("box.max"), 1, 0));
    EXPECT_NE("", app_.Expect("document"));
    Serve([&] { return models.load() != -3; });
    connection.join();
    EXPECT_EQ(1, models.load());
    EXPECT_EQ(0, OffThreadCalls());
}

TEST_F(Courier, TheDefaultMaterialQuestionIsAskedOnTheMainThreadOnce) {
    INode* bare = EditableBox("bare");
    maxhost::Select({box_, bare});
    win32test::ScriptMessageBoxAnswers({IDOK});
    EXPECT_EQ(2, RequestModels("box.max"));
    EXPECT_EQ(2, RequestModels("box.max"));
    auto boxes = win32test::MessageBoxLog();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("No Material on object", boxes[0].caption);
    EXPECT_NE(nullptr, bare->GetMtl());
    EXPECT_EQ(0, OffThreadCalls());
}

TEST_F(Courier, ABusyMainThreadGetsTheRequestAnsweredEmptyAtTheBound) {
    CvMaxSetMainThreadWait(300);
    win32test::CaptureDebugOutput(true);
    std::atomic<int> models{-3};
    std::atomic<int64_t> tookMs{-1};
    std::thread connection([&] {
        CvMutexLocker lock(courier_->GetEngine()->GetMutex());
        const auto start = std::chrono::steady_clock::now();
        MediaProject* project = courier_->GetMediaProject(UIString::FromText("box.max"), CV_ITEMS_ALL, 0, 0);
        tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        models = !project ? -2 : project->GetNextScene(nullptr) ? 1 : -1;
    });
    EXPECT_TRUE(maxhost::BlockMainThread(2000));
    connection.join();
    EXPECT_EQ(-1, models.load());
    EXPECT_GE(tookMs.load(), 300);
    EXPECT_LT(tookMs.load(), 1500);
    // The late message finds nothing left to run.
    Serve([] { return false; }, 50);
    const std::string log = win32test::TakeDebugOutput();
    win32test::CaptureDebugOutput(false);
    EXPECT_NE(std::string::npos, log.find("document request not run: the main thread did not take it within 300 ms"))
        << log;
    EXPECT_EQ(0, OffThreadCalls());
}

TEST_F(Courier, DocumentChangesAskForWhatTheirItemsNeed) {
    const struct {
        int32_t items;
        int reloads, redraws;
    } kCases[] = {{0, 0, 0}, {8, 0, 0}, {1, 0, 1}, {2, 1, 1}, {4, 1, 1}, {7, 1, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.items);
        auto project = MediaProject::Create();
        project->AddScene(std::make_unique<CvScene>());
        const int reloads = maxhost::BitmapReloads(), redraws = maxhost::CompleteRedraws();
        std::atomic<int> result{-1};
        std::thread connection([&] {
            CvMutexLocker lock(courier_->GetEngine()->GetMutex());
            result = courier_->DocumentChanged(std::move(project), UIString::FromText("box.max"), c.items, 0);
        });
        Serve([&] { return result.load() != -1; });
        connection.join();
        EXPECT_EQ(1, result.load());
        EXPECT_EQ(c.reloads, maxhost::BitmapReloads() - reloads);
        EXPECT_EQ(c.redraws, maxhost::CompleteRedraws() - redraws);
    }
    const int redraws = maxhost::CompleteRedraws();
    auto empty = MediaProject::Create();
    EXPECT_EQ(0, courier_->ApplyDocumentChange(empty.get(), UIString::FromText("box.max"), 7, 0));
    EXPECT_EQ(redraws, maxhost::CompleteRedraws());
    EXPECT_EQ(0, OffThreadCalls());
}

TEST_F(Courier, WindowToFrontRestoresAndRaisesThe3dsMaxWindow) {
    HWND main = maxhost::MainWindow();
    ShowWindow(main, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(main));
    const size_t before = maxhost::MainWindowPosCalls().size();
    EXPECT_EQ(1, courier_->WindowToFront());
    EXPECT_FALSE(IsIconic(main));
    auto calls = maxhost::MainWindowPosCalls();
    ASSERT_EQ(before + 2, calls.size());
    EXPECT_EQ(HWND_TOPMOST, calls[before].insertAfter);
    EXPECT_EQ(HWND_NOTOPMOST, calls[before + 1].insertAfter);
    EXPECT_EQ(UINT(SWP_NOMOVE | SWP_NOSIZE), calls[before].flags & (SWP_NOMOVE | SWP_NOSIZE));
}

// Once the library's shut-down has stopped the main thread's window, the courier and its threads
// are still there for a moment: a request or a change arriving then runs nothing, on no thread.
TEST_F(Courier, AfterTheStopOtherThreadsRunNothing) {
    auto change = MediaProject::Create();
    auto returned = std::make_unique<CvScene>();
    ASSERT_EQ(1, CvMaxExportSelection(returned.get()));
    change->AddScene(std::move(returned));
    Object* base = box_->GetObjectRef();
    const int redraws = maxhost::CompleteRedraws();

    CvMaxStopMainThread();
    EXPECT_EQ(1, CvMaxOnMainThread());
    std::atomic<int> onMain{-1}, models{-3}, applied{-1};
    std::thread connection([&] {
        onMain = CvMaxOnMainThread();
        CvMutexLocker lock(courier_->GetEngine()->GetMutex());
        MediaProject* project = courier_->GetMediaProject(UIString::FromText("box.max"), CV_ITEMS_ALL, 0, 0);
        models = !project ? -2 : project->GetNextScene(nullptr) ? 1 : -1;
        applied = courier_->DocumentChanged(std::move(change), UIString::FromText("box.max"), CV_ITEMS_ALL, 0);
    });
    connection.join();
    EXPECT_EQ(0, onMain.load());
    EXPECT_EQ(-1, models.load());  // an empty answer
    EXPECT_EQ(0, applied.load());
    EXPECT_EQ(base, box_->GetObjectRef());
    EXPECT_EQ(redraws, maxhost::CompleteRedraws());
    EXPECT_EQ(0, OffThreadCalls());
}

// The export's "No Material on object" box handles messages while it is up, as a modal box does:
// an application's request arriving then waits until the export has ended, and an export asked
// for on the main thread inside it (the panel's button) is answered empty. The question is asked
// once and one default material is made.
TEST_F(Courier, WorkArrivingDuringAnExportsQuestionWaitsForTheExport) {
    INode* bare = EditableBox("bare");
    maxhost::Select({box_, bare});
    const int live = maxhost::LiveObjects();
    win32test::CaptureDebugOutput(true);
    std::atomic<int> requested{-3};
    std::thread connection;
    int nested = -3;
    std::string log;
    win32test::ScriptMessageBoxHandlers({[&](const win32test::MessageBoxRecord&) {
        connection = std::thread([&] {
            CvMutexLocker lock(courier_->GetEngine()->GetMutex());
            MediaProject* project = courier_->GetMediaProject(UIString::FromText("box.max"), CV_ITEMS_ALL, 0, 0);
            CvScene* scene = project ? project->GetNextScene(nullptr) : nullptr;
            requested = scene ? scene->GetActorCount() : -1;
        });
        Serve([&] {
            log += win32test::TakeDebugOutput();
            return log.find("document request waits for the export in progress") != std::string::npos ||
                   requested.load() != -3;
        });
        MediaProject* inner = courier_->GetMediaProject(UIString::FromText("box.max"), CV_ITEMS_ALL, 0, 0);
        nested = !inner ? -2 : inner->GetNextScene(nullptr) ? inner->GetNextScene(nullptr)->GetActorCount() : -1;
        return IDOK;
    }});
    MediaProject* outer = courier_->GetMediaProject(UIString::FromText("box.max"), CV_ITEMS_ALL, 0, 0);
    ASSERT_NE(nullptr, outer);
    ASSERT_NE(nullptr, outer->GetNextScene(nullptr));
    EXPECT_EQ(2, outer->GetNextScene(nullptr)->GetActorCount());
    EXPECT_EQ(-1, nested);
    Serve([&] { return requested.load() != -3; });
    if (connection.joinable())
        connection.join();
    win32test::CaptureDebugOutput(false);
    log += win32test::TakeDebugOutput();
    EXPECT_NE(std::string::npos, log.find("document request waits for the export in progress")) << log;
    EXPECT_EQ(2, requested.load());
    ASSERT_EQ(1u, win32test::MessageBoxLog().size());
    EXPECT_EQ(CvMaxDefaultMaterial, bare->GetMtl());
    // The default material is the only new object the two exports left in the scene.
    EXPECT_EQ(live + 1, maxhost::LiveObjects());
    EXPECT_EQ(0, OffThreadCalls());
}

// A "Flatmap" descriptor that runs a hook on the main thread before it makes each modifier.
class HookedModifierDesc : public MercatorClassDesc {
public:
    void* Create(BOOL loading) override {
        if (hook)
            hook();
        return MercatorClassDesc::Create(loading);
    }
    std::function<void()> hook;
};

class CourierSlowChange : public Courier {
protected:
    ClassDesc* ModifierDescriptor() override { return &modifiers_; }
    HookedModifierDesc modifiers_;
};

// A change the caller lends (ApplyDocumentChange) that the main thread started runs past the
// caller's bound: the caller gets its project back only once the change has ended.
TEST_F(CourierSlowChange, ALentProjectIsUsedUntilTheChangeEnds) {
    auto change = MediaProject::Create();
    auto returned = std::make_unique<CvScene>();
    ASSERT_EQ(1, CvMaxExportSelection(returned.get()));
    change->AddScene(std::move(returned));
    CvMaxSetMainThreadWait(200);
    win32test::CaptureDebugOutput(true);
    std::atomic<bool> back{false};
    std::atomic<int> result{-1};
    bool backDuringTheChange = true;
    std::string log;
    modifiers_.hook = [&] {
        // The main thread holds on inside the change until the caller either waits on past its
        // bound (as it should) or has its project back.
        WaitFor(
            [&] {
                log += win32test::TakeDebugOutput();
                return back.load() || log.find("document change outlasts the wait of 200 ms") != std::string::npos;
            },
            20000);
        backDuringTheChange = back.load();
    };
    std::thread connection([&] {
        CvMutexLocker lock(courier_->GetEngine()->GetMutex());
        result = courier_->ApplyDocumentChange(change.get(), UIString::FromText("box.max"), CV_ITEMS_UVS, 0);
        back = true;
    });
    Serve([&] { return back.load(); });
    connection.join();
    win32test::CaptureDebugOutput(false);
    EXPECT_FALSE(backDuringTheChange) << log;
    EXPECT_EQ(1, result.load());
    EXPECT_EQ(GEN_DERIVOB_CLASS_ID, box_->GetObjectRef()->SuperClassID());
    EXPECT_EQ(0, OffThreadCalls());
}

TEST_F(Courier, NamesItsHostAndAppliesAReceivedFile) {
    CvString host;
    courier_->GetHostName(host);
    EXPECT_STREQ("Max", host.Text());
    int applied = 7;
    EXPECT_EQ(1, courier_->ApplyReceivedFile(UIString::FromText(dir_.File("missing.cv3").c_str()), &applied));
    EXPECT_EQ(0, applied);
    EXPECT_NE(GEN_DERIVOB_CLASS_ID, box_->GetObjectRef()->SuperClassID());

    // A file that loads: its UVs go onto the node in a modifier, on the main thread.
    CvScene sent;
    ASSERT_EQ(1, CvMaxExportSelection(&sent));
    const std::string path = dir_.File("received.cv3");
    ASSERT_EQ(1, SceneIOSave(&sent, UIString::FromText(path.c_str()), "CV3", "", nullptr)) << SceneIOGetLastError();
    const auto before = EvaluatedUVs(box_);
    applied = 7;
    std::atomic<int> result{-1};
    std::thread connection([&] { result = courier_->ApplyReceivedFile(UIString::FromText(path.c_str()), &applied); });
    Serve([&] { return result.load() != -1; });
    connection.join();
    EXPECT_EQ(1, result.load());
    EXPECT_EQ(0, applied);
    ASSERT_EQ(GEN_DERIVOB_CLASS_ID, box_->GetObjectRef()->SuperClassID());
    EXPECT_EQ(1, static_cast<IDerivedObject*>(box_->GetObjectRef())->NumModifiers());
    const auto after = EvaluatedUVs(box_);
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_NEAR(before[i].first, after[i].first, 1e-6) << i;
        EXPECT_NEAR(before[i].second, after[i].second, 1e-6) << i;
    }
    EXPECT_EQ(0, OffThreadCalls());
}

}  // namespace
