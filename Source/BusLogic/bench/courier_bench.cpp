// Courier latency with a running stand-in application on loopback.
//
//   BM_MessageSend      one APCM from the bridge: look-up, connect, write, close (the sender's cost)
//   BM_CommandRoundTrip APCM "::WindowToFront()" until the application reports it: the message,
//                       accepted as it arrives, and the report on the application's output
// Round trips between two processes beside plain loopback sockets: Source/Service/bench.
//   BM_ExportRoundTrip  a whole export: cv3 save, raise, EXPT, and the application's load and report
//   BM_MessageEncode    HOST + DCRQ with items written and read back in memory, no socket
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/mman.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Connection.h"
#include "Courier.h"
#include "CvChunkStream.h"
#include "CvCommon.h"
#include "CvIOMemory.h"
#include "CvTransferEngine.h"
#include "MediaProject.h"
#include "NameService.h"
#include "PaintScene.h"
#include "SceneCV3.h"
#include "SceneIO.h"
#include "../tests/byte_stream.h"
#include "PaintAppProcess.h"
#include "wait.h"

namespace {

class BenchCourier : public CvCourier {
public:
    BenchCourier() : CvCourier("ExporterMaya"), project_(MakeSampleProject()) {}
    MediaProject* GetMediaProject(const UIString&, int32_t, int, int32_t) override { return project_.get(); }

private:
    std::unique_ptr<MediaProject> project_;
};

// One bridge and one stand-in for the whole run, in a shared-memory namespace and folder of their
// own.
struct Setup {
    Setup() {
        const std::string tag = "bench" + std::to_string(getpid());
        const char* tmp = std::getenv("TMPDIR");
        folder = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / tag;
        std::filesystem::create_directories(folder);
        setenv("TMPDIR", folder.c_str(), 1);
        setenv(kCvSharedMemoryNamespaceVariable, tag.c_str(), 1);
        (void)CvSharedMemoryName(kNameServiceURL, &shm_name);
        signal(SIGPIPE, SIG_IGN);
        RegisterSceneCV3();
        SceneIOInitialize();
        courier = new BenchCourier();  // CvDestroyCourier deletes it
        courier->Open();
    CvRegisterShutdownCallback(&CvDestroyCourier, "Courier2");
        ready = stand_in.Start(CORVANE_PAINTAPP) && WaitFor([] {
                    int slot = 0;
                    return Connection::Instance()->GetOwnIndex(&slot) && slot > 0;
                }, 5000);
    }
    ~Setup() {
        stand_in.Quit();
        CvRunShutdownCallbacks();
        shm_unlink(shm_name.c_str());
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    std::filesystem::path folder;
    std::string shm_name;
    BenchCourier* courier = nullptr;
    PaintAppProcess stand_in;
    bool ready = false;
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

int Rounds(int full) {
    return std::getenv("CORVANE_BENCH_SMALL") ? 3 : full;
}

void BM_MessageSend(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ready)
        return state.SkipWithError("no stand-in");
    for (auto _ : state) {
        if (!s.courier->SendCommand("Tessara", "::Ping()"))  // ignored by the application
            return state.SkipWithError("send failed");
    }
}
BENCHMARK(BM_MessageSend)->Iterations(Rounds(2000))->Unit(benchmark::kMicrosecond);

void BM_CommandRoundTrip(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ready)
        return state.SkipWithError("no stand-in");
    for (auto _ : state) {
        s.courier->SendCommand("Tessara", "::WindowToFront()");
        if (s.stand_in.Expect("front", 5000).empty())
            return state.SkipWithError("no answer");
    }
}
BENCHMARK(BM_CommandRoundTrip)->Iterations(Rounds(40))->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportRoundTrip(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ready)
        return state.SkipWithError("no stand-in");
    for (auto _ : state) {
        if (!s.courier->Export("Tessara", UIString("bench"), CV_ITEMS_ALL, 0, 0) ||
            s.stand_in.Expect("document", 5000).empty())
            return state.SkipWithError("export failed");
    }
}
BENCHMARK(BM_ExportRoundTrip)->Iterations(Rounds(40))->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MessageEncode(benchmark::State& state) {
    for (auto _ : state) {
        ByteStream out;
        CvChunkWriter writer(&out);
        CvTransferEngine::WriteHOST(writer, "ExporterMaya", 3);
        CvTransferEngine::WriteDCRQ(writer, "C:/scenes/robot.mb", "/tmp/corvane-1000/cvscene.cv3", CV_ITEMS_ALL, 7);
        ByteStream in(out.Written());
        CvChunkReader reader(&in);
        int32_t items = 0;
        while (reader.NextChunk(0)) {
            benchmark::DoNotOptimize(reader.ReadWideText());
            items |= reader.ReadItemFlags();
        }
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(BM_MessageEncode)->Iterations(Rounds(20000));

}  // namespace

BENCHMARK_MAIN();
