// Round trips of the application link between two processes: a message goes to the second process
// (bench/link_echo) on a connection of its own, which answers with the same bytes on a new
// connection back, as the courier's peers do. Beside it, the same pattern on plain loopback
// sockets, measured in the same run: fresh connection per message, no name service, no peer
// check, no janitor. Prints median and p99 of the round trip for a 64-byte message and the
// throughput of 1 MB messages, ours beside plain and the speed (plain time over ours; for the
// throughput ours over plain).
//     Service_bench            (CORVANE_BENCH_SMALL=1: a few rounds only)
#include "Connection.h"
#include "CvCommon.h"
#include "CvIO.h"
#include "CvIOMemory.h"
#include "Janitor.h"
#include "NameService.h"
#include "child_process.h"
#include "link_bench_plain.h"
#include "wait.h"

#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Answers that came back, by size; both patterns report here.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable came;
    std::vector<size_t> sizes;

    void Add(size_t size) {
        std::lock_guard<std::mutex> lock(mutex);
        sizes.push_back(size);
        came.notify_all();
    }
    bool Take(size_t size, int timeout_ms) {
        std::unique_lock<std::mutex> lock(mutex);
        const bool ok = came.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            return std::find(sizes.begin(), sizes.end(), size) != sizes.end();
        });
        if (ok)
            sizes.erase(std::find(sizes.begin(), sizes.end(), size));
        return ok;
    }
};

Arrivals g_arrivals;

int OnAnswer(CvIO* stream, void*) {
    stream->SetTimeout(4000);
    g_arrivals.Add(ReadToEnd([&](char* buffer, size_t n) { return stream->Read(buffer, static_cast<int>(n)); }).size());
    return 1;
}

struct Figures {
    double median_ms = 0, p99_ms = 0, mb_per_s = 0;
};

Figures Summarise(std::vector<double> ms, size_t bytes) {
    Figures f;
    if (ms.empty())
        return f;
    std::sort(ms.begin(), ms.end());
    f.median_ms = ms[ms.size() / 2];
    f.p99_ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    double total = 0;
    for (double m : ms)
        total += m;
    f.mb_per_s = static_cast<double>(bytes) * static_cast<double>(ms.size()) / (total / 1000.0) / 1e6;
    return f;
}

// Round trips of `rounds` messages of `bytes` each through send; the milliseconds of each.
std::vector<double> Measure(int rounds, size_t bytes, const std::function<bool(const std::vector<char>&)>& send) {
    const std::vector<char> message(bytes, 'm');
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        if (!send(message) || !g_arrivals.Take(bytes, 10000)) {
            std::fprintf(stderr, "link_bench: round %d of %zu bytes got no answer\n", i, bytes);
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return ms;
}

}  // namespace

int main() {
    const bool small = std::getenv("CORVANE_BENCH_SMALL") != nullptr;
    const std::string tag = "linkbench" + std::to_string(getpid());
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path folder = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / tag;
    std::filesystem::create_directories(folder);
    setenv("TMPDIR", folder.c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    setenv(kCvSharedMemoryNamespaceVariable, tag.c_str(), 1);
    std::string shm_name;
    (void)CvSharedMemoryName(kNameServiceURL, &shm_name);
    signal(SIGPIPE, SIG_IGN);

    int status = 1;
    {
        auto names = std::make_unique<NameService>();
        auto connection = std::make_unique<Connection>(names.get());
        connection->SetReceiveCallback(OnAnswer, nullptr);
        connection->Start("LinkBench");
        PlainListener plain;
        std::thread plain_answers([&] { plain.Serve([](std::vector<char> m) { g_arrivals.Add(m.size()); }); });

        ChildProcess echo;
        int echo_port = 0;
        NameServiceEntry echo_entry;
        const bool ready = echo.Start({LINK_ECHO, std::to_string(plain.Port())}) &&
                           std::sscanf(echo.ReadLine(10000).c_str(), "ready %d", &echo_port) == 1 &&
                           WaitFor([&] {
                               const int index = names->FindByName("LinkEcho", 0);
                               return index > 0 && names->ReadEntry(&echo_entry, index);
                           }, 10000);
        if (ready) {
            auto ours = [&](const std::vector<char>& m) {
                std::unique_ptr<CvIO> stream = connection->OpenStreamToPeer(echo_entry);
                return stream && stream->Write(m.data(), static_cast<int>(m.size())) == static_cast<int>(m.size()) &&
                       stream->Flush();  // the stream closes as it goes
            };
            auto theirs = [&](const std::vector<char>& m) { return PlainSend(echo_port, m.data(), m.size()); };
            const struct {
                const char* what;
                size_t bytes;
                int rounds;
            } kCases[] = {{"64-byte message", 64, small ? 3 : 500}, {"1 MB message", 1u << 20, small ? 2 : 50}};
            std::printf("%-16s %-6s %10s %10s %10s\n", "round trip", "link", "median ms", "p99 ms", "MB/s");
            bool all = true;
            for (const auto& c : kCases) {
                // Interleaved halves, so that a slow spell of the machine hits both alike.
                std::vector<double> a, b;
                for (int half = 0; half < 2; ++half) {
                    auto x = Measure(c.rounds / 2 + 1, c.bytes, ours);
                    auto y = Measure(c.rounds / 2 + 1, c.bytes, theirs);
                    a.insert(a.end(), x.begin(), x.end());
                    b.insert(b.end(), y.begin(), y.end());
                }
                const Figures f = Summarise(a, c.bytes), g = Summarise(b, c.bytes);
                std::printf("%-16s %-6s %10.3f %10.3f %10.1f\n", c.what, "ours", f.median_ms, f.p99_ms, f.mb_per_s);
                std::printf("%-16s %-6s %10.3f %10.3f %10.1f\n", c.what, "plain", g.median_ms, g.p99_ms, g.mb_per_s);
                std::printf("%-16s %-6s %10.2f %10.2f %10.2f\n", c.what, "speed", g.median_ms / f.median_ms,
                            g.p99_ms / f.p99_ms, f.mb_per_s / g.mb_per_s);
                all = all && a.size() > static_cast<size_t>(c.rounds / 2) && b.size() > static_cast<size_t>(c.rounds / 2);
            }
            status = all ? 0 : 1;
        } else {
            std::fprintf(stderr, "link_bench: the echo process did not come up\n");
        }
        echo.CloseStdin();
        if (!echo.Wait(10000))
            echo.Kill();
        plain.Stop();
        plain_answers.join();
        connection.reset();
        names.reset();
        CvShutdownJanitorThread();
    }
    shm_unlink(shm_name.c_str());
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return status;
}
