#include "Courier.h"

#include "Connection.h"
#include "CvChunkStream.h"
#include "CvAppMode.h"
#include "CvCommon.h"
#include "CvInstallPaths.h"
#include "CvScene.h"
#include "CvString.h"
#include "CvTransferEngine.h"
#include "MediaProject.h"
#include "NameService.h"
#include "SceneCV3.h"
#include "SceneIO.h"
#include "Transfer_internal.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

static std::atomic<CvCourier*> g_courier{nullptr};
static std::atomic<int> g_launch_wait_ms{kCvLaunchWaitMs};

CvCourier::CvCourier(const char* application_name) {
    CvCourier* expected = nullptr;
    if (!g_courier.compare_exchange_strong(expected, this))
        CvFatalError("Can only have one courier!\n");
    CvCreateCourierServices();
    engine_ = std::make_unique<CvTransferEngine>(this, application_name);
}

CvCourier::~CvCourier() {
    StopEngine();
    CvCourier* self = this;
    g_courier.compare_exchange_strong(self, nullptr);
}

int CvCourier::Open() {
    return engine_ ? engine_->Open() : 0;
}

void CvCourier::StopEngine() {
    engine_.reset();
}

CvCourier* CvCourier::Instance() {
    return g_courier.load();
}

int CvCourier::SetLaunchWaitLimit(int ms) {
    return g_launch_wait_ms.exchange(ms);
}

MediaProject* CvCourier::GetMediaProject(const UIString&, int32_t, int, int32_t) {
    CvFatalError("CvCourier::GetMediaProject() needs to be overridden in CvCourier-enabled builds");
}

int CvCourier::ApplyDocumentChange(MediaProject*, const UIString&, int32_t, int32_t) {
    return 0;
}

int CvCourier::DocumentChanged(std::unique_ptr<MediaProject> project, const UIString& document, int32_t items,
                               int32_t extra) {
    return ApplyDocumentChange(project.get(), document, items, extra);
}

int CvCourier::ImportReceived(std::unique_ptr<MediaProject>, const UIString&) {
    return 0;
}

int CvCourier::ImportFile(const UIString& path, const UIString& document) {
    std::unique_ptr<MediaProject> project = CvLoadTransferFile(path, "Importing...");
    if (!project)
        return 0;
    return ImportReceived(std::move(project), document);
}

void CvCourier::ChangedFileNotLoaded(const UIString&, const UIString&, const std::string&) {}

int CvCourier::PeerAppeared(const NameServiceEntry&) {
    return 1;
}

int CvCourier::PeerGone(const NameServiceEntry&) {
    return 1;
}

int CvCourier::AcceptUpdate(const UIString&, int32_t&, int32_t&) {
    return 1;
}

int CvCourier::WindowToFront() {
    return 0;
}

int CvCourier::LoadReceivedFile(const UIString&) {
    return 0;
}

int CvCourier::ForwardLoadReceivedFile(const UIString& path) {
    return LoadReceivedFile(path);
}

int CvCourier::SendCommand(const char* application, const char* command) {
    return engine_ ? engine_->SendAPCM(application, command) : 0;
}

// Why the last Export sent nothing, for the user (see CvLastExportProblem). Not thread_local: a
// thread-local object with a destructor keeps its module loaded for as long as the thread lives,
// and a host unloads the plug-in from the thread that exported.
static std::mutex g_exportProblemLock;
static std::string g_exportProblem;

static void SetExportProblem(std::string why) {
    std::lock_guard<std::mutex> lock(g_exportProblemLock);
    g_exportProblem = std::move(why);
}

std::string CvLastExportProblem() {
    std::lock_guard<std::mutex> lock(g_exportProblemLock);
    return g_exportProblem;
}

const char* CvCourier::ShaderWord() const {
    return "shader";
}

int CvCourier::Export(const char* application, const UIString& document, int32_t items, int selected_only,
                      int32_t request) {
    SetExportProblem({});
    const std::string to = application ? application : "the application";
    // Every export that sends nothing says why, in words the user can act on, once: the host's
    // command shows CvLastExportProblem, so the debug output does not say it again.
    const auto refuse = [&to](const std::string& why) {
        SetExportProblem("The export to " + to + " sent nothing: " + why + ".");
        return 0;
    };
    if (!engine_)
        return refuse("the bridge's link is closed");
    // The messages carry the document's name (the scene's path) and the transfer file's path whole:
    // one that does not fit is refused before the host gathers or saves anything.
    if (document.Length() > kCvCourierMaxText)
        return refuse("the scene's path has " + std::to_string(document.Length()) + " bytes, more than the " +
                      std::to_string(kCvCourierMaxText) + " a message carries");
    MediaProject* project = GetMediaProject(document, items, selected_only, request);
    if (!project)
        return refuse("the host gave nothing to export");
    UIString path;
    if (!CvGetTransferPath(path)) {
        const std::string why = CvLastRefusal();
        return refuse("the private folder for the transfer file cannot be used" +
                      (why.empty() ? std::string() : " (" + why + ")"));
    }
    if (path.Length() > kCvCourierMaxText)
        return refuse("the transfer file's path (" + std::string(path.Text()) + ") has more than the " +
                      std::to_string(kCvCourierMaxText) + " bytes a message carries");
    CvScene* scene = project->GetNextScene(nullptr);
    if (!scene) {
        // Telling the application to load the file would hand it whatever an earlier export left.
        return refuse("the host gave no scene to export");
    }
    UIString native;
    scene->GetNativeFileName(native);
    if (native.Length() == 0)
        scene->SetNativeFileName(document);
    const char* native_application = scene->GetNativeApplication();
    if (!native_application || !*native_application)
        scene->SetNativeApplication(CvGetApplicationName());
    // A name cut to what the file holds would not be found again when the scene comes back, so a
    // scene with a longer one is not sent; the user is told every name to shorten at once.
    const std::vector<Cv3LongText> tooLong = CvCv3LongTexts(*scene);
    if (!tooLong.empty()) {
        SetExportProblem("The export to " + to + " was refused: the transfer file holds texts of at most " +
                         std::to_string(kCv3MaxNameChars) + " characters, and these are longer: " +
                         CvCv3DescribeLongTexts(tooLong, ShaderWord()) + ". Shorten them and export again.");
        return 0;
    }
    if (CvSaveTransferFile(scene, path, "AbsolutePaths=1", "Saving export data...") != 1) {
        SetExportProblem("The export data could not be saved: " + SceneIOGetLastError());
        return 0;
    }
    std::string launchProblem;
    // A failed launch shows in the send below; an application there that did not take the raise
    // would not take the document either.
    if (LaunchApplication(application, 1, &launchProblem) == 1 && !launchProblem.empty())
        return refuse(launchProblem);
    std::string sendProblem;
    if (engine_->SendEXPT(application, document.Text(), path.Text(), &sendProblem) == 1)
        return 1;
    if (!launchProblem.empty())
        return refuse(launchProblem);
    return refuse(sendProblem.empty() ? to + " could not be reached" : sendProblem);
}

int CvCourier::LaunchApplication(const char* application, int wait) {
    return LaunchApplication(application, wait, nullptr);
}

int CvCourier::LaunchApplication(const char* application, int wait, std::string* why) {
    const std::string name = application ? application : "";
    const auto fail = [&](std::string reason) {
        if (why)
            *why = std::move(reason);
        return 0;
    };
    std::string raise_problem;
    bool reached = false;
    if (engine_ && engine_->SendAPCM(application, "::WindowToFront()", &raise_problem, &reached) == 1)
        return 1;
    // Its listener was reached but did not take the raise: the application is there, stopped or
    // busy, and a second one would only take its documents away from it.
    if (reached) {
        fail(raise_problem);
        return 1;
    }
    if (CvIsApplicationRegistered(application))
        return 1;
    UIString executable;
    CvFileNameForMeta(executable, ("App:" + name).c_str());
    if (executable.Length() == 0)
        return fail(name + " is not running, and no installed " + name + " was found to start");
    if (CvLaunchProcess(executable) != 1)
        return fail(name + " could not be started (" + executable.Text() + ")");
    if (!wait)
        return 1;
    const uint32_t start = CvMilliseconds();
    const uint32_t limit = static_cast<uint32_t>(g_launch_wait_ms.load());
    for (;;) {
        if (CvIsApplicationRegistered(application))
            return 1;
        if (CvMilliseconds() - start > limit)
            return fail(name + " was started (" + executable.Text() + ") but did not answer within " +
                        std::to_string(limit) + " ms");
        CvSleep(100);
    }
}

// ---------------------------------------------------------------------------------------------
// Singleton and services

// Left undefined here: a build without a host adapter has none, and its address is then null.
__attribute__((weak)) CvCourier* CvCreateHostCourier(const char*);

int CvCreateCourier() {
    if (CvCourier::Instance())
        return 1;
    // A courier becomes CvCourier::Instance() as it is made, and CvDestroyCourier deletes it.
    const char* name = CvGetApplicationName();
    CvCourier* courier = &CvCreateHostCourier ? CvCreateHostCourier(name) : nullptr;
    if (!courier)
        courier = new CvCourier(name);
    courier->Open();
    CvRegisterShutdownCallback(&CvDestroyCourier, "Courier2");
    return 1;
}

int CvDestroyCourier() {
    CvCourier* courier = g_courier.exchange(nullptr);
    if (courier) {
        courier->StopEngine();
        delete courier;
    }
    return 1;
}

namespace {

struct CourierServices {
    std::mutex mutex;
    bool created = false;
    std::unique_ptr<NameService> names;
    std::unique_ptr<Connection> connection;
};

CourierServices& Services() {
    static CourierServices services;
    return services;
}

}  // namespace

int CvCreateCourierServices() {
    CourierServices& s = Services();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.created)
        return 1;
    s.created = true;
    if (!NameService::Instance()) {
        s.names = std::make_unique<NameService>();
        NameService::SetInstance(s.names.get());
    }
    if (!Connection::Instance()) {
        s.connection = std::make_unique<Connection>(NameService::Instance());
        Connection::SetInstance(s.connection.get());
    }
    CvRegisterShutdownCallback(&CvDestroyCourierServices, "Courier1");
    return 1;
}

int CvDestroyCourierServices() {
    CourierServices& s = Services();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.connection) {
        Connection::SetInstance(nullptr);
        s.connection.reset();
    }
    if (s.names) {
        NameService::SetInstance(nullptr);
        s.names.reset();
    }
    s.created = false;
    return 1;
}

int CvExportToApplication(const char* application, const UIString& document, int selected_only, int32_t request) {
    CvCourier* courier = CvCourier::Instance();
    return courier ? courier->Export(application, document, -1, selected_only, request) : 0;
}

int CvExportToTessara(const UIString& document, int selected_only, int32_t request) {
    return CvExportToApplication("Tessara", document, selected_only, request);
}

int CvExportToFlatmap(const UIString& document, int selected_only, int32_t request) {
    return CvExportToApplication("Flatmap", document, selected_only, request);
}

int CvGetTransferDirectory(UIString& out) {
    std::string folder;
    if (!CvPrivateFolder(&folder)) {
        out.Clear();
        return 0;
    }
    out.Assign(folder.c_str());
    return 1;
}

int CvGetTransferPath(UIString& out) {
    if (!CvGetTransferDirectory(out))
        return 0;
    out = UIStringConcat(out, UIString(kCvTransferFileName));
    return 1;
}
