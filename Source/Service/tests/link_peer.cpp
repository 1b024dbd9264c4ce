// A second process on the courier network for the link tests: runs a name service and a
// Connection under the given name and reports on stdout, one line each:
//   "slot <index>"                       once it owns a slot
//   "appeared <name>" / "gone <name>"    peer events
//   "received <text>"                    what arrived on an accepted connection
//   "sent <name>" / "unsent <name>"      result of a send command
//   "threads left <count>"               after a clean shutdown: threads beyond those at start
// Commands on stdin, one a line: "send <name> <text>" opens a stream to the named peer and writes
// the text; "quit" (or the end of stdin) shuts down cleanly.
#include "Connection.h"
#include "CvIO.h"
#include "Janitor.h"
#include "NameService.h"
#include "wait.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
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

static int OnReceive(CvIO* stream, void*) {
    stream->SetTimeout(4000);
    char buffer[256] = {};
    const int n = stream->Read(buffer, sizeof buffer - 1);
    Say("received " + std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0));
    return 0;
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
    if (argc < 2) {
        std::fprintf(stderr, "usage: link_peer NAME\n");
        return 1;
    }
    const int baseline = BaselineThreadCount();
    auto names = std::make_unique<NameService>();
    auto connection = std::make_unique<Connection>(names.get());
    connection->SetPeerCallback(OnPeer, nullptr);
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
