// The road of one request, for a person to watch: the Maya host stand-in (tools/mayahost) loads the
// Maya plug-in Corvane4 and sources a small scene, the plug-in sends the scene to the paint
// application "Tessara", the application moves the UVs and recolours the shader and announces the
// change, and the plug-in applies it in the host through the command port. The box's UVs and the
// shader's colour are printed before and after.
//
// When no paint application runs, the stand-in (tools/paintapp) is started and scripted; when one
// runs already, the demo names the process it found (the one listening where its name-service
// slot says), the scene goes to that one and the demo waits for the person to send the update
// there. Every step waits with a time-out; one that times out says why and the program ends with 1.
#include "CvIOSocket.h"
#include "NameService.h"
#include "PaintAppProcess.h"
#include "printable.h"

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A line from another process as the terminal may show it: the stand-ins' lines (the paint
// stand-in's reports, the Maya host's results) carry what they name escaped already and are shown
// as they are; a line with anything more to escape (a stand-in that does not escape) is shown
// escaped whole.
std::string Shown(const std::string& line) {
    return printable::LineOnce(line);
}

// Prints the application's report lines that arrived since `from`.
void Echo(const PaintAppProcess& app, size_t from) {
    for (size_t i = from; i < app.Seen().size(); ++i)
        Say("  Tessara: " + Shown(app.Seen()[i]));
}

// Runs MEL in the host and answers its "// Result: ... //" text ("" when none came).
std::string Query(PaintAppProcess& host, const std::string& mel) {
    const std::string prefix = "// Result: ", suffix = " //";
    host.Send(mel);
    const std::string line = host.Expect(prefix, 10000);
    if (line.size() < prefix.size() + suffix.size())
        return "";
    return line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
}

// The host prints the float values it keeps with every digit of a double; a person reads six.
std::string Rounded(const std::string& numbers) {
    std::istringstream in(numbers);
    std::string word, out;
    while (in >> word) {
        double value = 0;
        char text[32];
        const auto parsed = std::from_chars(word.data(), word.data() + word.size(), value);
        if (parsed.ec == std::errc() && parsed.ptr == word.data() + word.size()) {
            const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
            word.assign(text, written.ptr);
        }
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

// The box's corner UVs and the shader's colour, as the host prints them; false when it did not.
bool Show(PaintAppProcess& host, const char* when) {
    const std::string uvs = Query(host, "polyUVSet -q -faceUVs box;");
    const std::string colour = Query(host, "getAttr boxPaint.color;");
    const std::string members = Query(host, "sets -q boxPaintSG;");
    if (uvs.empty() || colour.empty() || members.empty())
        return false;
    Say(std::string(when) + " box UVs (u v per face corner): " + Shown(Rounded(uvs)));
    Say(std::string(when) + " boxPaint colour: " + Shown(Rounded(colour)));
    Say(std::string(when) + " boxPaintSG holds: " + Shown(members));
    return true;
}

// The listener URL of a paint application's live name-service slot; "" when none runs.
std::string RunningTessara() {
    NameService names;
    NameServiceEntry entry;
    const int index = names.FindByName("Tessara", 0);
    if (index < 0 || !names.ReadEntry(&entry, index))
        return "";
    const std::string url = entry.GetURLText();
    return url.empty() ? "?" : url;
}

// The inodes of the listening TCP sockets on the port, from the kernel's socket tables.
std::vector<std::string> ListeningInodes(unsigned port) {
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
                continue;
            const size_t colon = local.rfind(':');
            unsigned local_port = 0;
            if (colon == std::string::npos || state != "0A" ||
                std::from_chars(local.data() + colon + 1, local.data() + local.size(), local_port, 16).ec != std::errc() ||
                local_port != port)
                continue;
            inodes.push_back(inode);
        }
    }
    return inodes;
}

// The process that listens at the URL a name-service slot gives: the one holding the listening
// socket of that port (the URL writes the port with its two bytes exchanged; CvURLPort reads it).
// 0 when it cannot be seen (another user's, say).
long ListenerProcess(const std::string& url) {
    const unsigned port = CvURLPort(url.c_str());
    if (port == 0)
        return 0;
    const std::vector<std::string> inodes = ListeningInodes(port);
    if (inodes.empty())
        return 0;
    std::error_code ec;
    for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = process.path().filename().string();
        long pid = 0;
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc())
            continue;
        std::error_code fd_ec;
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fd_ec)) {
            std::error_code link_ec;
            const std::string target = std::filesystem::read_symlink(fd.path(), link_ec).string();
            for (const std::string& inode : inodes)
                if (!link_ec && target == "socket:[" + inode + "]")
                    return pid;
        }
    }
    return 0;
}

int Fail(const std::string& why) {
    Say("Failed: " + why);
    return 1;
}

std::string Milliseconds(std::chrono::steady_clock::time_point from) {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - from).count();
    return std::to_string(us / 1000.0) + " ms";
}

int Run(const std::string& script, bool timing) {
    const auto started = std::chrono::steady_clock::now();
    PaintAppProcess app;
    const std::string running = RunningTessara();
    const bool ours = running.empty();
    if (ours) {
        Say("Starting the paint application stand-in as Tessara: " + std::string(CORVANE_PAINTAPP));
        if (!app.Start(CORVANE_PAINTAPP))
            return Fail("Tessara did not start within 10 s");
        Say("  Tessara: " + Shown(app.Seen().back()));
    } else {
        const long pid = ListenerProcess(running);
        Say("A paint application \"Tessara\" is running already (" +
            (pid > 0 ? "process " + std::to_string(pid) : std::string("its process is not to be seen")) +
            ", listening at " + printable::Line(running) + "): the scene goes to it.");
    }

    PaintAppProcess host;
    Say("Starting the Maya host with the plug-in " + std::string(CORVANE_MAYA_PLUGIN) + " and the scene " + printable::Line(script));
    if (!host.Spawn({CORVANE_MAYAHOST, "-e", "-p", CORVANE_MAYA_PLUGIN, "-s", script, "-i"}))
        return Fail("the Maya host did not start");
    if (!Show(host, "Before:"))
        return Fail("the Maya host did not answer within 10 s (plug-in or scene not loaded)");

    const auto round_trip = std::chrono::steady_clock::now();
    Say("");
    Say("Maya> CvExportToMoraine 1");
    host.Send("CvExportToMoraine 1;");
    if (ours) {
        const size_t before = app.Seen().size();
        const bool arrived = !app.Expect("document", 15000).empty();
        Echo(app, before);
        if (!arrived)
            return Fail("Tessara did not receive the scene within 15 s");
        for (const char* command : {"move-uvs 0.25 0.1", "recolour 0.9 0.3 0.1", "send-update 5"}) {
            Say("Tessara> " + std::string(command));
            const size_t from = app.Seen().size();
            const bool ok = app.Command(command);
            Echo(app, from);
            if (!ok)
                return Fail(std::string("Tessara did not do \"") + command + "\"");
        }
    } else {
        Say("Change the document in Tessara and send the update of UVs and shaders (for the stand-in: "
            "move-uvs 0.25 0.1, recolour 0.9 0.3 0.1, send-update 5); waiting up to 60 s.");
    }
    const int wait_ms = ours ? 15000 : 60000;
    for (const char* statement : {"CvUpdateUVs;", "CvUpdateMaterials;"}) {
        const std::string line = host.Expect("// Port: " + std::string(statement), wait_ms);
        if (line.empty())
            return Fail("the plug-in did not run " + std::string(statement) + " from the command port within " +
                        std::to_string(wait_ms / 1000) + " s");
        Say("  Maya ran from the command port: " + std::string(statement));
    }
    Say("");
    if (!Show(host, "After: "))
        return Fail("the Maya host did not answer within 10 s");
    if (timing)
        Say("Timing: export and update round trip " + Milliseconds(round_trip) + ", whole demo " +
            Milliseconds(started));
    if (!host.Quit("quit;"))
        return Fail("the Maya host did not end within 5 s");
    if (ours && !app.Quit())
        return Fail("Tessara did not end within 5 s");
    return 0;
}

void Usage(FILE* out) {
    std::fputs("usage: corvane-demo [--timing] [scene.mel]\n"
               "Runs the Maya host stand-in with the Maya plug-in and a small scene (a grey box),\n"
               "sends the scene to the paint application (starting its stand-in when none runs),\n"
               "has it move the UVs and recolour the shader, and prints UVs and colour before and\n"
               "after the plug-in applied the change.\n"
               "  --timing  print the wall time of the round trip\n"
               "The exit code is 1 when a step failed or timed out, 2 for a bad command line.\n",
               out);
}

}  // namespace

int main(int argc, char** argv) {
    bool timing = false;
    std::string script = CORVANE_DEMO_SCRIPT;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
        if (arg == "--timing") {
            timing = true;
        } else if (arg[0] == '-') {
            std::fprintf(stderr, "corvane-demo: unknown option %s\n", printable::Line(arg).c_str());
            Usage(stderr);
            return 2;
        } else {
            script = arg;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);  // a stand-in that went away is reported, not fatal
    return Run(script, timing);
}
