// A second process on the courier network for the link tests: runs a name service and a
// Connection under the given name and reports on stdout, one line each:
//   "slot <index>"                       once it owns a slot
//   "appeared <name>" / "gone <name>"    peer events
//   "received <text>"                    what arrived on an accepted connection
//   "sent <name>" / "unsent <name>"      result of a send command
//   "threads left <count>"               after a clean shutdown: threads beyond those at start
// Commands on stdin, one a line: "send <name> <text>" opens a stream to the named peer and writes
// the text; "quit" (or the end of stdin) shuts down cleanly.
//
//     link_peer NAME [--read-deadline MS] [--quit-wait MS] [--signals handled|ignored|blocked]
//
// --read-deadline replaces the time an accepted connection has to be read whole, --quit-wait the
// time a quit waits for the messages taken. --signals makes it a host that owns the signals a user
// ends a process with: "handled" installs its own SIGTERM handler, which says "handled SIGTERM";
// "ignored" ignores SIGTERM and SIGINT (as a launcher's `trap '' INT TERM` leaves them); "blocked"
// blocks both in every thread and takes them on a thread of its own with sigwait, saying "took
// SIGTERM" or "took SIGINT". SIGUSR1 always says "alive", the signals sent before it having been
// dealt with. A message that begins "stop-in-read" stops this process
// (SIGSTOP) while it is read, once its first bytes came; one that begins "stop-in-turn" stops it in
// its turn, before its "received" line; one that begins "hold-in-turn" says "holding <text>" in its
// turn and never returns.
#include "Connection.h"
#include "Connection_internal.h"
#include "CvIO.h"
#include "Janitor.h"
#include "NameService.h"
#include "wait.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

static std::mutex g_out;

static void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_out);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

static int OnPeer(int appeared, NameServiceEntry* peer, void*) {
    Say(std::string(appeared ? "appeared " : "gone ") + peer->name);
    return 1;
}

static bool Begins(const uint8_t* bytes, size_t size, const std::string& word) {
    return size >= word.size() && std::equal(word.begin(), word.end(), bytes);
}

static int OnReceive(CvIO* stream, void*) {
    stream->SetTimeout(4000);
    char buffer[256] = {};
    const int n = stream->Read(buffer, sizeof buffer - 1);
    const std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    if (text.rfind("stop-in-turn", 0) == 0)
        raise(SIGSTOP);
    if (text.rfind("hold-in-turn", 0) == 0) {
        Say("holding " + text);
        std::mutex never;
        std::condition_variable comes;
        std::unique_lock<std::mutex> lock(never);
        comes.wait(lock, [] { return false; });
    }
    Say("received " + text);
    return 0;
}

// Takes every message; stops the process once while a "stop-in-read" message is being read.
static void StopInRead(const uint8_t* bytes, size_t size, bool ended, ConnectionMessageVerdict* out) {
    if (!ended && out->parts == 0 && Begins(bytes, size, "stop-in-read")) {
        out->parts = 1;
        raise(SIGSTOP);
    }
}

// Async-signal-safe: a line straight to standard output.
static void SayFromHandler(const char* line) {
    const ssize_t n = write(STDOUT_FILENO, line, std::strlen(line));
    (void)n;
}

static void OnTerm(int) {
    SayFromHandler("handled SIGTERM\n");
}

static void OnUsr1(int) {
    SayFromHandler("alive\n");
}

// Makes this process a host that owns SIGTERM and SIGINT the way `mode` says; false for an unknown
// mode. "blocked" starts the thread that takes them, before any other thread is started.
static bool OwnSignals(const std::string& mode) {
    struct sigaction alive {};
    alive.sa_handler = OnUsr1;
    sigaction(SIGUSR1, &alive, nullptr);
    if (mode.empty())
        return true;
    if (mode == "handled") {
        struct sigaction term {};
        term.sa_handler = OnTerm;
        return sigaction(SIGTERM, &term, nullptr) == 0;
    }
    if (mode == "ignored")
        return signal(SIGTERM, SIG_IGN) != SIG_ERR && signal(SIGINT, SIG_IGN) != SIG_ERR;
    if (mode != "blocked")
        return false;
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGTERM);
    sigaddset(&both, SIGINT);
    pthread_sigmask(SIG_BLOCK, &both, nullptr);
    std::thread([both] {
        for (int signal = 0;;)
            if (sigwait(&both, &signal) == 0)
                Say(signal == SIGTERM ? "took SIGTERM" : "took SIGINT");
    }).detach();
    return true;
}

static bool Send(NameService& names, const Connection& connection, const std::string& to, const std::string& text) {
    NameServiceEntry entry;
    const int index = names.FindByName(to.c_str(), 0);
    if (index < 0 || !names.ReadEntry(&entry, index))
        return false;
    std::unique_ptr<CvIO> stream = connection.OpenStreamToPeer(entry);
    if (!stream)
        return false;
    const int n = static_cast<int>(text.size());
    return stream->Write(text.data(), n) == n && stream->Flush();
}

int main(int argc, char** argv) {
    bool usage = argc < 2 || argc % 2 != 0;
    std::string signals;
    for (int i = 2; !usage && i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--read-deadline") == 0)
            ConnectionSetReadDeadlineForTesting(std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--quit-wait") == 0)
            ConnectionSetQuitWaitForTesting(std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--signals") == 0)
            signals = argv[i + 1];
        else
            usage = true;
    }
    if (usage || !OwnSignals(signals)) {
        std::fprintf(stderr, "usage: link_peer NAME [--read-deadline MS] [--quit-wait MS] "
                             "[--signals handled|ignored|blocked]\n");
        return 1;
    }
    const int baseline = BaselineThreadCount();
    auto names = std::make_unique<NameService>();
    auto connection = std::make_unique<Connection>(names.get());
    connection->SetPeerCallback(OnPeer, nullptr);
    connection->SetMessageCheck(StopInRead);
    connection->SetReceiveCallback(OnReceive, nullptr);
    connection->Start(argv[1]);

    std::thread reporter([&] {
        int index = 0;
        if (WaitFor([&] { return connection->GetOwnIndex(&index) && index > 0; }, 10000))
            Say("slot " + std::to_string(index));
    });

    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        std::istringstream words(line);
        std::string command, to, text;
        words >> command >> to;
        std::getline(words >> std::ws, text);
        if (command == "send")
            Say((Send(*names, *connection, to, text) ? "sent " : "unsent ") + to);
    }
    reporter.join();
    connection.reset();
    names.reset();
    CvShutdownJanitorThread();
    ThreadsBackTo(baseline, 5000);
    Say("threads left " + std::to_string(std::max(0, ThreadCount() - baseline)));
    return 0;
}
