// The road of one request, for a person to watch: this program plays the host bridge
// ("ExporterMaya"), exports a small built-in scene to the paint application through the courier,
// has the application change it and send it back, and prints what came back.
//
// When no paint application is registered, it starts the stand-in application and scripts it;
// when one is running already, it exports to that one and waits for the person to change the
// document there (the stand-in takes "move-uvs DU DV", "recolour R G B" and "send-update" on its
// standard input).
#include "Connection.h"
#include "Courier.h"
#include "CvChunkStream.h"
#include "CvCommon.h"
#include "MediaProject.h"
#include "NameService.h"
#include "PaintAppProcess.h"
#include "PaintScene.h"
#include "SceneCV3.h"
#include "SceneIO.h"

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex g_print;

void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_print);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class DemoCourier : public CvCourier {
public:
    DemoCourier() : CvCourier("ExporterMaya"), project_(MakeSampleProject()) {}

    MediaProject* GetMediaProject(const UIString&, int32_t, int, int32_t) override { return project_.get(); }

    int AcceptUpdate(const UIString& document, int32_t& items, int32_t&) override {
        Say("  the application announced changed items " + std::to_string(items) + " of \"" + Text(document) +
            "\"; the bridge asks for them");
        return 1;
    }

    int DocumentChanged(std::unique_ptr<MediaProject> project, const UIString& document, int32_t items,
                        int32_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        returned_ = std::move(project);
        returned_items_ = items;
        returned_name_ = Text(document);
        arrived_.notify_all();
        return 1;
    }

    bool WaitForChange(int ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return returned_ != nullptr; });
    }

    std::string Summary() { return SummariseProject(*project_); }
    std::string ReturnedSummary() {
        std::lock_guard<std::mutex> lock(mutex_);
        return "\"" + returned_name_ + "\" (items " + std::to_string(returned_items_) +
               "): " + SummariseProject(*returned_);
    }

private:
    static std::string Text(const UIString& s) { return s.Text() ? s.Text() : ""; }

    std::unique_ptr<MediaProject> project_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::unique_ptr<MediaProject> returned_;
    int32_t returned_items_ = 0;
    std::string returned_name_;
};

// Prints the application's report lines that arrived since `from`.
void Echo(PaintAppProcess& app, size_t from) {
    for (size_t i = from; i < app.Seen().size(); ++i)
        Say("  Tessara: " + app.Seen()[i]);
}

// Waits for the report line that starts with prefix, printing every line on the way.
bool Follow(PaintAppProcess& app, const std::string& prefix, int ms = 10000) {
    const size_t before = app.Seen().size();
    const bool ok = !app.Expect(prefix, ms).empty();
    Echo(app, before);
    return ok;
}

bool Script(PaintAppProcess& app, const std::string& command) {
    Say("  > " + command);
    const size_t before = app.Seen().size();
    const bool ok = app.Command(command);
    Echo(app, before);
    return ok;
}

int Run(bool timing) {
    const auto started = std::chrono::steady_clock::now();
    auto ms_since = [](std::chrono::steady_clock::time_point from) {
        return std::to_string(
                   std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - from)
                       .count() /
                   1000.0) +
               " ms";
    };
    RegisterSceneCV3();
    SceneIOInitialize();
    auto* courier = new DemoCourier();  // CvDestroyCourier deletes it
    courier->Open();
    CvRegisterShutdownCallback(&CvDestroyCourier, "Courier2");

    int slot = 0;
    for (int waited = 0; waited < 5000 && !(Connection::Instance()->GetOwnIndex(&slot) && slot > 0); waited += 5)
        CvSleep(5);
    if (slot <= 0) {
        const std::string why = CvLastRefusal();
        Say("The bridge found no free name-service slot." + (why.empty() ? "" : " " + why));
        return 1;
    }
    Say("Bridge \"ExporterMaya\" is on the courier network (name-service slot " + std::to_string(slot) + ").");

    PaintAppProcess app;
    const bool ours = !CvIsApplicationRegistered("Tessara");
    if (ours) {
        Say("No paint application runs: starting the stand-in " + std::string(CORVANE_PAINTAPP));
        if (!app.Start(CORVANE_PAINTAPP)) {
            Say("The stand-in did not start.");
            return 1;
        }
        Say("  Tessara: " + app.Seen().back());
    } else {
        Say("A paint application \"Tessara\" is running already: exporting to it.");
    }

    const std::string document = "demo-card.mb";
    const auto round_trip = std::chrono::steady_clock::now();
    Say("");
    Say("Exporting \"" + document + "\": " + courier->Summary());
    if (!CvExportToTessara(UIString(document.c_str()), 0, 0)) {
        const std::string why = CvLastRefusal();
        Say("The export failed." + (why.empty() ? "" : " " + why));
        return 1;
    }
    UIString path;
    CvGetTransferPath(path);
    Say("  saved as cv3 to " + std::string(path.Text()) + ", and Tessara was told to load it (EXPT)");

    if (ours) {
        if (!Follow(app, "document")) {
            Say("Tessara did not load the document.");
            return 1;
        }
        Say("");
        Say("Changing the document in Tessara:");
        if (!Script(app, "move-uvs 0.25 0.1") || !Script(app, "recolour 0.9 0.3 0.1") ||
            !Script(app, "send-update " + std::to_string(CV_ITEMS_UVS | CV_ITEMS_SHADERS))) {
            Say("Tessara could not change the document.");
            return 1;
        }
    } else {
        Say("");
        Say("Change the document in Tessara and send the update (for the stand-in: move-uvs 0.25 0, "
            "recolour 1 0 0, send-update); waiting up to 60 s.");
    }
    if (!courier->WaitForChange(ours ? 10000 : 60000)) {
        Say("Nothing came back.");
        return 1;
    }
    if (ours)
        Follow(app, "request", 1000);
    Say("");
    Say("Came back from Tessara " + courier->ReturnedSummary());
    if (timing)
        Say("Timing: export and update round trip " + ms_since(round_trip) + ", whole demo so far " +
            ms_since(started));
    if (ours)
        app.Quit();
    return 0;
}

void Usage(FILE* out) {
    std::fputs("usage: corvane-demo [--timing]\n"
               "Plays a host bridge: exports a small scene to the paint application (starting the\n"
               "stand-in when none runs), has it changed and sent back, and prints what came back.\n"
               "  --timing  print the wall time of the round trip\n"
               "The exit code is 1 when a step failed, 2 for a bad command line.\n",
               out);
}

}  // namespace

int main(int argc, char** argv) {
    bool timing = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
        if (arg != "--timing") {
            std::fprintf(stderr, "corvane-demo: unknown option %s\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
        timing = true;
    }
    std::signal(SIGPIPE, SIG_IGN);  // a stand-in that went away is reported, not fatal
    const int result = Run(timing);
    CvRunShutdownCallbacks();
    return result;
}
