#include "CvMayaCourier.h"

#include "CvChunkStream.h"
#include "CvCommon.h"
#include "CvMayaCommandPort.h"
#include "CvMayaExport.h"
#include "CvScene.h"
#include "SceneIO.h"
#include "UIString.h"
#include "printable.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The held project and the current scene name: connection threads write them while commands read
// them on the main thread.
std::mutex g_state;
std::shared_ptr<MediaProject> g_held;
UIString g_sceneName;

std::mutex g_threadMutex;
std::thread::id g_mainThread;
bool g_mainThreadSet = false;

// The one document request waiting for the main thread (the transfer engine handles them one at
// a time), identified by a running number so that a late answer never reaches a request that gave
// up.
struct Request {
    uint64_t id = 0;
    UIString document;
    int selected = 0;
    int32_t value = 0;
    std::unique_ptr<MediaProject> result;
    bool done = false;
};
std::mutex g_requestMutex;
std::condition_variable g_requestChanged;
Request* g_pending = nullptr;
uint64_t g_nextRequest = 1;
uint64_t g_cancelled = 0;  // requests up to this number are cancelled
bool g_closing = false;    // the plug-in is unloading: no request waits any more
int g_waitMs = kCvMainThreadWaitMs;

// The project of the current scene, or an empty project when the document is another one.
std::unique_ptr<MediaProject> BuildProject(const UIString& document, int selected, int32_t value) {
    auto project = MediaProject::Create();
    UIString current = CvMayaCurrentSceneName();
    if (!project || !UIString::PathEquals(document, current))
        return project;
    auto scene = std::make_unique<CvScene>();
    scene->SetNativeFileName(current);
    CvMayaExportScene(scene.get(), selected & 1, value, 0);
    project->AddScene(std::move(scene));
    return project;
}

// A peer's name or path as a line shows it: quoted, and escaped so that it stays on its line and
// reads as it is.
std::string Shown(const UIString& s) {
    return "\"" + printable::Line(s.Text() ? s.Text() : "", printable::Quotes::kEscaped) + "\"";
}

// The update commands of a received change, by item, each its own statement so that Maya runs
// them one by one.
struct UpdateStatement {
    int32_t item;
    const char* command;
};
constexpr UpdateStatement kUpdateStatements[] = {
    {CV_ITEMS_UVS, "CvUpdateUVs"},
    {CV_ITEMS_SHADERS, "CvUpdateMaterials"},
    {CV_ITEMS_IMAGES, "CvUpdateTextures"},
};

// Sends the commands; those that could not be sent are named in one line on standard error and in
// the debug log. 1 when every command went out.
int SendUpdates(const std::vector<const char*>& commands, const std::string& what) {
    std::string lost;
    for (const char* command : commands)
        if (!CvSendToCommandPort((std::string(command) + ";\n").c_str()))
            lost += (lost.empty() ? "" : ", ") + std::string(command);
    if (lost.empty())
        return 1;
    const std::string line = what + " not applied: " + lost +
                             " could not be sent to Maya (its command port is closed; export again to reconnect)";
    std::fprintf(stderr, "%s\n", line.c_str());
    CvDebugLog(("CvMayaCourier: " + line + "\n").c_str());
    return 0;
}

}  // namespace

void CvMayaSetMainThread() {
    {
        std::lock_guard<std::mutex> lock(g_threadMutex);
        g_mainThread = std::this_thread::get_id();
        g_mainThreadSet = true;
    }
    std::lock_guard<std::mutex> lock(g_requestMutex);
    g_closing = false;
}

int CvMayaOnMainThread() {
    std::lock_guard<std::mutex> lock(g_threadMutex);
    return !g_mainThreadSet || g_mainThread == std::this_thread::get_id() ? 1 : 0;
}

std::shared_ptr<MediaProject> CvMayaHeldProject() {
    std::lock_guard<std::mutex> lock(g_state);
    return g_held;
}

void CvMayaSetHeldProject(std::shared_ptr<MediaProject> project) {
    std::shared_ptr<MediaProject> old;
    {
        std::lock_guard<std::mutex> lock(g_state);
        old = std::move(g_held);
        g_held = std::move(project);
    }
    // The old project goes when its last reader lets go, outside the lock.
}

UIString CvMayaCurrentSceneName() {
    std::lock_guard<std::mutex> lock(g_state);
    return g_sceneName;
}

void CvMayaSetCurrentSceneName(const UIString& name) {
    std::lock_guard<std::mutex> lock(g_state);
    g_sceneName.CopyFrom(name);
}

int CvMayaSetMainThreadWait(int ms) {
    std::lock_guard<std::mutex> lock(g_requestMutex);
    int old = g_waitMs;
    g_waitMs = ms;
    return old;
}

void CvMayaCancelDocumentRequests() {
    std::lock_guard<std::mutex> lock(g_requestMutex);
    g_cancelled = g_nextRequest - 1;
    g_closing = true;
    g_requestChanged.notify_all();
}

void CvMayaServeDocumentRequest() {
    uint64_t id = 0;
    UIString document;
    int selected = 0;
    int32_t value = 0;
    {
        std::lock_guard<std::mutex> lock(g_requestMutex);
        if (!g_pending)
            return;
        id = g_pending->id;
        document = g_pending->document;
        selected = g_pending->selected;
        value = g_pending->value;
    }
    std::unique_ptr<MediaProject> project = BuildProject(document, selected, value);
    std::lock_guard<std::mutex> lock(g_requestMutex);
    if (g_pending && g_pending->id == id) {
        g_pending->result = std::move(project);
        g_pending->done = true;
        g_requestChanged.notify_all();
    }
}

CvMayaCourier::CvMayaCourier(const char* application) : CvCourier(application) {}

CvMayaCourier::~CvMayaCourier() = default;

CvCourier* CvMayaCourier::Create(const char* application) {
    return new CvMayaCourier(application);
}

CvCourier* CvCreateHostCourier(const char* application) {
    return CvMayaCourier::Create(application);
}

MediaProject* CvMayaCourier::GetMediaProject(const UIString& document, int32_t, int selected_only, int32_t request) {
    if (CvMayaOnMainThread()) {
        exported_ = BuildProject(document, selected_only, request);
        return exported_.get();
    }
    // Another document needs no Maya call: its project is empty.
    if (!UIString::PathEquals(document, CvMayaCurrentSceneName())) {
        requested_ = MediaProject::Create();
        return requested_.get();
    }
    // Maya is called on its main thread only: the request goes there through the command port.
    Request r;
    r.document = document;
    r.selected = selected_only;
    r.value = request;
    std::unique_lock<std::mutex> lock(g_requestMutex);
    r.id = g_nextRequest++;
    if (g_closing)
        g_cancelled = r.id;
    g_pending = &r;
    const int waitMs = g_waitMs;
    lock.unlock();
    const bool sent = CvSendToCommandPort((std::string(kCvServeRequestCommand) + ";\n").c_str()) == 1;
    lock.lock();
    if (sent)
        g_requestChanged.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return r.done || r.id <= g_cancelled; });
    g_pending = nullptr;
    if (!r.done) {
        std::string why = !sent ? "the command port is not open"
                          : r.id <= g_cancelled ? "the plug-in is unloading"
                                                : "Maya's main thread did not answer within " + std::to_string(waitMs) + " ms";
        std::fprintf(stderr, "Document request for %s not answered: %s\n", Shown(document).c_str(), why.c_str());
        CvDebugLog(("CvMayaCourier: document request not answered: " + why + "\n").c_str());
        return nullptr;
    }
    requested_ = std::move(r.result);
    return requested_.get();
}

void CvMayaCourier::ChangedFileNotLoaded(const UIString& document, const UIString& path, const std::string& why) {
    std::fprintf(stderr, "The changes sent back for %s were not applied: the transfer file %s %s. The scene is as it was.\n",
                 Shown(document).c_str(), Shown(path).c_str(), printable::Line(why).c_str());
}

int CvMayaCourier::DocumentChanged(std::unique_ptr<MediaProject> project, const UIString& document, int32_t items,
                                   int32_t) {
    if (!project)
        return 0;
    if (!UIString::PathEquals(document, CvMayaCurrentSceneName())) {
        std::fprintf(stderr, "Changes for %s ignored: it is not the current scene\n", Shown(document).c_str());
        return 0;
    }
    CvMayaSetHeldProject(std::shared_ptr<MediaProject>(std::move(project)));
    std::vector<const char*> commands;
    for (const UpdateStatement& u : kUpdateStatements)
        if (items & u.item)
            commands.push_back(u.command);
    return SendUpdates(commands, "Changes to " + Shown(document));
}

int CvMayaCourier::LoadReceivedFile(const UIString& path) {
    auto scene = std::make_unique<CvScene>();
    if (SceneIOLoad(scene.get(), path, nullptr, nullptr) != 1)
        return 1;
    // The loaded scene goes into a project of its own that replaces the held one whole: an update
    // command may be reading the held project on the main thread meanwhile.
    std::shared_ptr<MediaProject> project = MediaProject::Create();
    if (!project)
        return 1;
    project->AddScene(std::move(scene));
    CvMayaSetHeldProject(std::move(project));
    SendUpdates({"CvUpdateUVs"}, "The UVs of " + Shown(path));
    return 1;
}
