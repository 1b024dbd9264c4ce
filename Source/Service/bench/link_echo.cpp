// The second process of the link benchmark. It joins the courier network as "LinkEcho" and answers
// every message on a new connection to "LinkBench" with the same bytes; beside it, the same
// pattern on plain loopback sockets: every connection accepted on its plain port is read to its
// end and answered on a new connection to the port given on the command line.
//     link_echo <bench's plain port>
// Prints "ready <plain port>" once its slot is claimed; ends when standard input ends.
#include "Connection.h"
#include "CvIO.h"
#include "Janitor.h"
#include "NameService.h"
#include "link_bench_plain.h"
#include "wait.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

NameService* g_names = nullptr;
Connection* g_connection = nullptr;

// A message arrives: read it whole (the sender closes after it), then answer with the same bytes.
int Echo(CvIO* stream, void*) {
    stream->SetTimeout(4000);
    std::vector<char> message = ReadToEnd([&](char* buffer, size_t n) { return stream->Read(buffer, static_cast<int>(n)); });
    const int index = g_names->FindByName("LinkBench", 0);
    NameServiceEntry entry;
    if (index < 0 || !g_names->ReadEntry(&entry, index))
        return 0;
    std::unique_ptr<CvIO> answer = g_connection->OpenStreamToPeer(entry);
    if (!answer)
        return 0;
    answer->Write(message.data(), static_cast<int>(message.size()));
    answer->Flush();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: link_echo <plain port>\n");
        return 2;
    }
    const int bench_port = std::atoi(argv[1]);
    auto names = std::make_unique<NameService>();
    auto connection = std::make_unique<Connection>(names.get());
    g_names = names.get();
    g_connection = connection.get();
    connection->SetReceiveCallback(Echo, nullptr);
    connection->Start("LinkEcho");

    PlainListener plain;
    std::thread plain_echo([&] {
        plain.Serve([&](std::vector<char> message) { (void)PlainSend(bench_port, message.data(), message.size()); });
    });
    int index = 0;
    if (!WaitFor([&] { return connection->GetOwnIndex(&index) && index > 0; }, 10000))
        return 1;
    std::printf("ready %d\n", plain.Port());
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
    }
    plain.Stop();
    plain_echo.join();
    connection.reset();
    names.reset();
    CvShutdownJanitorThread();
    return 0;
}
