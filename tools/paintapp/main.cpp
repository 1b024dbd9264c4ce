// Stand-in for the paint application "Tessara" and the UV application "Flatmap": a process that
// keeps a name-service slot under its application name, listens on loopback and speaks the courier
// protocol, as the real applications do.
//
//     Tessara [--name Tessara|Flatmap] [--bridge NAME] [command ...]
//
// The name defaults to the program's own file name when that is "Tessara" or "Flatmap" (the
// bridge starts the executable it finds through the registry without arguments), else "Tessara".
// The bridge is the name-service name the application reports to ("ExporterMaya" unless given).
//
// Commands come from the command line, one per argument, then one per line from standard input
// when the program was started by hand (standard input a terminal, a pipe or a file), and from its
// command channel: the FIFO "<name>.commands" in the private per-user folder, which a bridge's
// launch (standard input /dev/null, output in "<name>.log" there) leaves as the only way in
// ("echo 'lw-paint 0 0' > .../Tessara.commands"; --help names both files). One program of a name
// holds the channel at a time. When standard input is a pipe and reaches its end, the program
// ends (whoever drove it is gone); otherwise it keeps running until "quit", SIGTERM or SIGINT (which
// it leaves ignored when it was started with them ignored). Once it quits they do what they did
// before it took them: one ends a quit stuck on a handler that does not return.
//
// As "Tessara" (also when started as "Tessara.exe") it opens the window "Tessara Paint" for the
// LightWave and Softimage bridges, which talk to it by registered window messages, and holds the
// global atom "MarrowV2:Running" until it ends. Their commands:
//
//     lw-move-uvs DU DV                   moves the texture coordinates the next save writes back
//     lw-paint M C                        paints a small picture for channel C of material M
//     lw-silent                           leaves the LightWave bridge's discovery unanswered
//     si-hold                             leaves the Softimage bridge's call unanswered
//     si-return OVERWRITE BASENAME        hands the Softimage bridge its painted maps back
//
//     wait document|change|request [ms]   waits for the next document to arrive by EXPT, for the
//                                         next changed document (DCCH) to be applied, or for the
//                                         next document request (DCRQ) to be answered
//     move-uvs DU DV                      moves every texture coordinate of the document
//     recolour R G B                      sets the first shader's diffuse colour
//     send-update [ITEMS]                 HOST + DCUP for the document to the bridge
//     request [ITEMS]                     HOST + DCRQ for the document to the bridge; its answer
//                                         (DCCH) replaces the document
//     send-file ITEMS PATH                HOST + DCCH for the document naming PATH as its file,
//                                         whatever that holds (a damaged transfer file)
//     rename NAME                         the document's name in the messages sent from now on
//     print                               reports the document
//     quit
//
// ITEMS is the item-flag number (1 UVs, 2 images, 4 shaders, 8 geometry, -1 all; UVs and shaders
// unless given). In PATH and NAME, \xNN stands for the byte NN and \\ for a backslash, so that a
// name of any bytes (a newline, controls) fits on a command line. Every event and answer is one
// line on standard output:
//
// Names that came from a peer (a document's, a shader's) and the lines of the bridges' messages are
// printed escaped (printable::Line), so that none acts on a terminal or forges a line of its own.
//
//     ready <name> <slot> <pid>           the slot is claimed: peers can find the application
//     front                               APCM "::WindowToFront()" arrived
//     document <name> <summary>           a document arrived by EXPT and loaded
//     request <name> <value> <items>      the bridge asked for the document (DCRQ)
//     changed <name> <items> <summary>    a changed document (DCCH) was applied
//     lw-hello / lw-load ... / lw-saved ... / si-calling / si-block ... / si-ack / refused <message>
//                                         a bridge's message and what came of it (PaintPeer.h)
//     ok <command> / failed <command>     the outcome of a command
//     failed ready: <why>                 no name-service slot (the program then ends with 1)
#include "Connection.h"
#include "Courier.h"
#include "CvChunkStream.h"
#include "CvCommon.h"
#include "CvThread.h"
#include "CvTransferEngine.h"
#include "MediaProject.h"
#include "NameService.h"
#include "SceneCV3.h"
#include "SceneIO.h"
#include "PaintScene.h"
#include "PeerWindow.h"
#include "printable.h"
#include "windows.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_output;
// While a command sends a message, the lines of what arrives meanwhile wait (see HeldEvents).
int g_holding = 0;
std::vector<std::string> g_held;

void Print(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void Report(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_output);
    Print(line);
}

// A line about a message that arrived.
void ReportEvent(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_output);
    if (g_holding > 0)
        g_held.push_back(line);
    else
        Print(line);
}

// The answer to a message we send can arrive, and be handled, before the send returns: its line
// is held until the command's outcome line is out, so whoever drives us reads "ok request" before
// the "changed" it brought.
class HeldEvents {
public:
    HeldEvents() {
        std::lock_guard<std::mutex> lock(g_output);
        ++g_holding;
    }
    ~HeldEvents() { Release(); }
    HeldEvents(const HeldEvents&) = delete;
    HeldEvents& operator=(const HeldEvents&) = delete;
    /// Prints the outcome line, then every event line held meanwhile.
    void Release(const std::string& outcome = {}) {
        std::lock_guard<std::mutex> lock(g_output);
        if (released_)
            return;
        released_ = true;
        if (!outcome.empty())
            Print(outcome);
        if (--g_holding == 0) {
            for (const std::string& line : g_held)
                Print(line);
            g_held.clear();
        }
    }

private:
    bool released_ = false;
};

std::string Text(const UIString& s) {
    return s.Text() ? s.Text() : "";
}

// A name a peer gave, as the lines print it.
std::string Shown(const UIString& s) {
    return printable::Line(Text(s));
}

// A line about a bridge's window message: what it names came from the bridge.
void ReportPeer(const std::string& line) {
    Report(printable::Line(line));
}

// A command's PATH or NAME: \xNN (two hexadecimal digits) is the byte NN, \\ a backslash.
std::string Unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned byte = 0;
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += text[++i];
        } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
                   std::from_chars(text.data() + i + 2, text.data() + i + 4, byte, 16).ptr == text.data() + i + 4) {
            out += static_cast<char>(byte);
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The events the "wait" command waits for: each wait takes one event, old or new.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived[3] = {};
    int taken[3] = {};
};
enum EventKind { kDocument = 0, kChange = 1, kRequest = 2 };

class PaintApp : public CvCourier {
public:
    PaintApp(const char* name, std::string bridge) : CvCourier(name), name_(name), bridge_(std::move(bridge)) {}

    // A document arrives by EXPT; the engine holds its mutex around this call.
    int ImportReceived(std::unique_ptr<MediaProject> project, const UIString& document) override {
        document_ = std::move(project);
        document_name_ = document;
        ReportEvent("document " + Shown(document) + " " + SummariseProject(*document_));
        Signal(kDocument);
        return 1;
    }

    int WindowToFront() override {
        ReportEvent("front");
        return 1;
    }

    // The bridge's DCRQ (engine mutex held): the engine saves what we return and answers DCCH.
    MediaProject* GetMediaProject(const UIString& document, int32_t items, int, int32_t request) override {
        if (!document_ || !UIString::PathEquals(document, document_name_)) {
            ReportEvent("request-unknown " + Shown(document));
            return nullptr;
        }
        ReportEvent("request " + Shown(document) + " " + std::to_string(request) + " " + std::to_string(items));
        Signal(kRequest);
        return document_.get();
    }

    // The answer to our own DCRQ (engine mutex held).
    int DocumentChanged(std::unique_ptr<MediaProject> project, const UIString& document, int32_t items,
                        int32_t) override {
        document_ = std::move(project);
        document_name_ = document;
        ReportEvent("changed " + Shown(document) + " " + std::to_string(items) + " " + SummariseProject(*document_));
        Signal(kChange);
        return 1;
    }

    // One command line; false ends the program.
    bool Run(const std::string& line) {
        std::istringstream in(line);
        std::string command;
        if (!(in >> command))
            return true;
        if (command == "quit")
            return false;
        bool ok = false;
        if (command == "wait")
            ok = Wait(in);
        else if (command == "move-uvs" || command == "recolour" || command == "print" || command == "rename")
            ok = Edit(command, in);
        else if (command == "send-update" || command == "request" || command == "send-file") {
            HeldEvents held;
            ok = Send(command, in);
            held.Release((ok ? "ok " : "failed ") + command);
            failures_ += ok ? 0 : 1;
            return true;
        } else {
            Report(printable::Line("failed " + command + ": unknown command"));
            ++failures_;
            return true;
        }
        Report((ok ? "ok " : "failed ") + command);
        failures_ += ok ? 0 : 1;
        return true;
    }

    /// How many commands failed so far.
    int Failures() const { return failures_; }

private:
    void Signal(EventKind kind) {
        std::lock_guard<std::mutex> lock(events_.mutex);
        ++events_.arrived[kind];
        events_.changed.notify_all();
    }

    bool Wait(std::istringstream& in) {
        std::string what;
        int ms = 10000;
        in >> what >> ms;
        const EventKind kind = what == "document" ? kDocument : what == "change" ? kChange : kRequest;
        if (what != "document" && what != "change" && what != "request")
            return false;
        std::unique_lock<std::mutex> lock(events_.mutex);
        if (!events_.changed.wait_for(lock, std::chrono::milliseconds(ms),
                                      [&] { return events_.arrived[kind] > events_.taken[kind]; }))
            return false;
        ++events_.taken[kind];
        return true;
    }

    bool Edit(const std::string& command, std::istringstream& in) {
        CvMutexLocker lock(GetEngine()->GetMutex());  // no request saves the document meanwhile
        if (!document_)
            return false;
        if (command == "move-uvs") {
            float du = 0, dv = 0;
            return (in >> du >> dv) && MoveUVs(*document_, du, dv) > 0;
        }
        if (command == "recolour") {
            double r = 0, g = 0, b = 0;
            return (in >> r >> g >> b) && RecolourFirstShader(*document_, r, g, b);
        }
        if (command == "rename") {
            std::string name;
            if (!(in >> name))
                return false;
            document_name_ = UIString::FromText(Unescaped(name).c_str());
            return true;
        }
        Report("document " + Shown(document_name_) + " " + SummariseProject(*document_));
        return true;
    }

    bool Send(const std::string& command, std::istringstream& in) {
        int32_t items = CV_ITEMS_UVS | CV_ITEMS_SHADERS;
        in >> items;
        UIString document;
        {
            CvMutexLocker lock(GetEngine()->GetMutex());
            if (!document_)
                return false;
            document = document_name_;
        }
        const int32_t request = ++request_value_;
        if (command == "send-update")
            return GetEngine()->SendDCUP(bridge_.c_str(), document.Text(), request, items);
        NameService* names = NameService::Instance();
        const int slot = names ? names->FindByName(bridge_.c_str(), 0) : -1;
        if (command == "send-file") {
            // The document's changes as though they were in the file named, whatever it holds: how
            // a bridge meets a transfer file that does not load.
            std::string file;
            return slot >= 0 && (in >> file) &&
                   GetEngine()->SendDCCH(slot, document.Text(), Unescaped(file).c_str(), items);
        }
        // Our own request: the bridge saves its current document where we say and answers DCCH.
        std::string path;
        if (slot < 0 || !CvPrivateFolder(&path))
            return false;
        path += name_ + "-request.cv3";
        return GetEngine()->SendDCRQ(slot, document.Text(), path.c_str(), items, request);
    }

    std::string name_;
    std::string bridge_;
    std::unique_ptr<MediaProject> document_;  // under the engine's mutex
    UIString document_name_;
    int32_t request_value_ = 0;
    Events events_;
    int failures_ = 0;
};

// SIGTERM and SIGINT end the command loop through this pipe, so the program shuts down cleanly and
// frees its slot and its atom at once. The main thread writes to it as well to stop the reader.
int g_signal_pipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    (void)!::write(g_signal_pipe[1], &byte, 1);
}

constexpr int kQuitSignals[2] = {SIGTERM, SIGINT};
// What each of them did before the program took it; a launcher may have left them ignored (a
// shell's background job, `trap '' INT TERM`), and then the program leaves them so.
struct sigaction g_started_with[2];
bool g_taken[2] = {};

void TakeQuitSignals() {
    for (int i = 0; i < 2; ++i) {
        if (::sigaction(kQuitSignals[i], nullptr, &g_started_with[i]) != 0 ||
            (!(g_started_with[i].sa_flags & SA_SIGINFO) && g_started_with[i].sa_handler == SIG_IGN))
            continue;
        struct sigaction ours {};
        ours.sa_handler = OnSignal;
        ours.sa_flags = SA_RESTART;
        g_taken[i] = ::sigaction(kQuitSignals[i], &ours, nullptr) == 0;
    }
}

// Once the quit has begun the signals do what they did before: a quit stuck on a handler that does
// not return then ends at one of them (the link takes it while the quit waits), not at a second.
void HandBackQuitSignals() {
    for (int i = 0; i < 2; ++i)
        if (g_taken[i])
            ::sigaction(kQuitSignals[i], &g_started_with[i], nullptr);
}

// Standard input is read on a thread of its own: each line, and the end of the input or a signal,
// reach the main thread as thread messages, so one message loop serves the bridges' window
// messages and the commands.
constexpr UINT kLineMessage = WM_APP + 1;  // lParam: a std::string* the loop takes over
constexpr UINT kEndMessage = WM_APP + 2;

// Whether standard input is one a person or a driving program gives: a terminal, a pipe, a socket
// or a file. A bridge starts the program with /dev/null, and a program started in the background
// of a shell that shares its terminal must not read it either.
bool StartedByHand() {
    struct stat st;
    if (::fstat(0, &st) != 0)
        return false;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISREG(st.st_mode))
        return true;
    return S_ISCHR(st.st_mode) && ::isatty(0);
}

// The command channel: a FIFO of this user in the private folder, opened for reading and writing
// (so that it never reads as ended when a writer leaves) and locked while the program runs.
class CommandChannel {
public:
    ~CommandChannel() { Close(); }
    /// Claims "<name>.commands" in the private folder; false with the reason when another program
    /// holds it or it cannot be made.
    bool Open(const std::string& name, std::string* why) {
        std::string folder;
        if (!CvPrivateFolder(&folder)) {
            *why = "no private folder";
            return false;
        }
        path_ = folder + name + ".commands";
        if (::mkfifo(path_.c_str(), 0600) != 0 && errno != EEXIST) {
            *why = path_ + ": " + std::strerror(errno);
            return false;
        }
        fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & 077) != 0) {
            *why = path_ + " is not a FIFO of this user's alone";
            Close();
            return false;
        }
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            *why = path_ + " is read by another " + name;
            Close();
            return false;
        }
        owned_ = true;
        return true;
    }
    void Close() {
        if (owned_)
            ::unlink(path_.c_str());
        owned_ = false;
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    bool owned_ = false;
};

// Takes the whole lines out of pending and hands each to the main thread.
void PostLines(std::string* pending, DWORD main_thread) {
    for (size_t end; (end = pending->find('\n')) != std::string::npos;) {
        auto line = std::make_unique<std::string>(pending->substr(0, end));
        pending->erase(0, end + 1);
        if (PostThreadMessageA(main_thread, kLineMessage, 0, reinterpret_cast<LPARAM>(line.get())))
            line.release();
    }
}

// Reads standard input (when started by hand) and the command channel (when there is one).
void ReadInput(DWORD main_thread, bool read_stdin, int channel) {
    struct stat st;
    const bool stdin_is_pipe = ::fstat(0, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    bool stdin_open = read_stdin;
    std::string pending, from_channel;
    for (;;) {
        pollfd fds[3] = {{g_signal_pipe[0], POLLIN, 0}, {stdin_open ? 0 : -1, POLLIN, 0}, {channel, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0)
            continue;
        if (fds[0].revents)
            break;
        char buffer[4096];
        if (fds[2].revents) {
            const ssize_t n = ::read(channel, buffer, sizeof buffer);
            if (n > 0) {
                from_channel.append(buffer, static_cast<size_t>(n));
                PostLines(&from_channel, main_thread);
            }
        }
        if (!stdin_open || !fds[1].revents)
            continue;
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) {
            stdin_open = false;
            if (stdin_is_pipe)
                break;
            continue;
        }
        pending.append(buffer, static_cast<size_t>(n));
        PostLines(&pending, main_thread);
    }
    PostThreadMessageA(main_thread, kEndMessage, 0, 0);
}

std::string ProgramName(const char* argv0) {
    const char* slash = std::strrchr(argv0, '/');
    const std::string base = slash ? slash + 1 : argv0;
    return base == "Flatmap" ? "Flatmap" : "Tessara";
}

// Waits until the connection has claimed a slot, so peers can find us. False when it cannot: the
// line then says why (a name-service object someone else planted is named with its owner).
bool ReportWhenReady(const std::string& name) {
    Connection* connection = Connection::Instance();
    const NameService* names = NameService::Instance();
    // Without the name service's block no slot will ever come.
    const bool possible = connection && names && names->SlotCount() > 0;
    for (int waited = 0; possible && waited < 10000; waited += 5) {
        int slot = 0;
        connection->GetOwnIndex(&slot);
        if (slot > 0) {
            Report("ready " + name + " " + std::to_string(slot) + " " + std::to_string(::getpid()));
            return true;
        }
        CvSleep(5);
    }
    const std::string why = CvLastRefusal();
    Report(printable::Line("failed ready: no name-service slot" + (why.empty() ? std::string() : ": " + why)));
    return false;
}

// A whole decimal number above 0.
bool PositiveNumber(const char* text, int* out) {
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, *out);
    return error == std::errc() && stop == end && *out > 0;
}

void Usage(FILE* out, const std::string& name) {
    std::fputs("usage: Tessara [--name Tessara|Flatmap] [--bridge NAME] [--quit-wait MS] [command ...]\n"
               "Commands come from the arguments, one each, then from standard input (when it is a\n"
               "terminal, a pipe or a file) and from the command channel, one a line:\n"
               "  wait document|change|request [ms]   move-uvs DU DV   recolour R G B\n"
               "  send-update [ITEMS]   request [ITEMS]   send-file ITEMS PATH   rename NAME   print   quit\n"
               "As Tessara, for the LightWave and Softimage bridges:\n"
               "  lw-move-uvs DU DV   lw-paint M C   lw-silent   si-hold   si-return OVERWRITE BASENAME\n"
               "--quit-wait: how long a quit handles the documents already taken (10000 ms).\n"
               "The exit code is 1 when a command failed or no name-service slot could be had (the\n"
               "reason follows \"failed ready:\"), 2 for a bad command line.\n",
               out);
    std::string folder;
    if (!CvPrivateFolder(&folder)) {
        std::fputs("The command channel lives in the private folder, which is not usable now.\n", out);
        return;
    }
    // The folder comes from the environment and the name from the command line: shown escaped.
    const std::string where = printable::Line(folder + name);
    std::fprintf(out,
                 "A bridge starts the program with no standard input and its output in %s.log;\n"
                 "its commands then come through the command channel, a FIFO:\n"
                 "  echo 'lw-paint 0 0' > %s.commands\n",
                 where.c_str(), where.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = ProgramName(argv[0]);
    std::string bridge = "ExporterMaya";
    std::vector<std::string> commands;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout, name);
            return 0;
        }
        if ((arg == "--name" || arg == "--bridge") && i + 1 < argc) {
            (arg == "--name" ? name : bridge) = argv[++i];
        } else if (int ms = 0; arg == "--quit-wait" && i + 1 < argc && PositiveNumber(argv[i + 1], &ms)) {
            (void)ConnectionSetQuitWait(ms);
            ++i;
        } else if (arg[0] == '-') {
            std::fprintf(stderr, "paintapp: unknown option %s (or it lacks its value)\n", printable::Line(arg).c_str());
            Usage(stderr, name);
            return 2;
        } else {
            commands.push_back(arg);
        }
    }
    if (name != "Tessara" && name != "Flatmap") {
        std::fprintf(stderr, "paintapp: the name must be Tessara or Flatmap\n");
        return 2;
    }
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0)
        return 1;
    TakeQuitSignals();
    std::signal(SIGPIPE, SIG_IGN);

    // The window and the atom come first: a bridge may look for them as soon as we are ready, and
    // the ready line follows the courier's claim at once (a document may arrive right after it).
    std::unique_ptr<PeerWindow> window;
    if (name == "Tessara") {
        window = std::make_unique<PeerWindow>(&ReportPeer);
        std::string error;
        if (!window->Open(&error)) {
            Report(printable::Line("failed window: " + error));
            window.reset();
        }
    }
    // Started by a bridge, the channel is the only way in; started by hand it is a second one. It
    // is there before the ready line, so whoever waits for that line can use it.
    CommandChannel channel;
    std::string why;
    if (!channel.Open(name, &why))
        Report(printable::Line("no command channel: " + why));
    RegisterSceneCV3();
    SceneIOInitialize();
    auto* app = new PaintApp(name.c_str(), bridge);  // CvDestroyCourier deletes it
    app->Open();
    CvRegisterShutdownCallback(&CvDestroyCourier, "Courier2");
    if (!ReportWhenReady(name)) {
        // Nobody can find an application without a slot: end rather than run unseen.
        HandBackQuitSignals();
        if (window)
            window->Close();
        CvRunShutdownCallbacks();
        return 1;
    }

    int peer_failures = 0;
    // One command line; false ends the program.
    const auto run = [&](const std::string& line) {
        bool ok = false;
        std::string error;
        if (!window || !window->Peer()->Command(line, &ok, &error))
            return app->Run(line);
        const std::string command = line.substr(0, line.find(' '));
        Report(printable::Line(ok ? "ok " + command : "failed " + command + (error.empty() ? "" : ": " + error)));
        peer_failures += ok ? 0 : 1;
        return true;
    };
    bool running = true;
    for (size_t i = 0; running && i < commands.size(); ++i)
        running = run(commands[i]);

    std::thread reader;
    if (running) {
        const CvBlockQuitSignals blocked;  // the signals reach the main thread's handler, never the reader
        reader = std::thread(ReadInput, GetCurrentThreadId(), StartedByHand(), channel.Fd());
    }
    MSG msg;
    while (running && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == nullptr && msg.message == kLineMessage) {
            const std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(msg.lParam));
            running = run(*line);
        } else if (msg.hwnd == nullptr && msg.message == kEndMessage) {
            running = false;
        } else {
            DispatchMessageA(&msg);
        }
    }
    HandBackQuitSignals();
    if (reader.joinable()) {
        OnSignal(0);
        reader.join();
    }
    // Lines the reader posted after the end are dropped with their strings.
    while (PeekMessageA(&msg, nullptr, kLineMessage, kLineMessage, PM_REMOVE))
        delete reinterpret_cast<std::string*>(msg.lParam);
    if (window)
        window->Close();  // the atom goes before anything else can fail
    const int failures = app->Failures();  // the courier is gone after the shut-down
    CvRunShutdownCallbacks();
    return failures + peer_failures > 0 ? 1 : 0;
}
