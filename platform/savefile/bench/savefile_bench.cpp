// Saving a scene's worth of files as one group into an empty folder and into one crowded with other
// files, as a scene export into a busy project folder does. The goal: the crowded folder costs
// under 1.3 times the empty one, that is, the group reads the folder once, not once per file. And
// the same group with each file put on the disk as it is added, as the group did before it synced
// them all in one sweep at its commit: both figures are printed. And the group on the path it takes
// where one sync of the file system is not trusted to report write errors (a kernel before 5.8, a
// network or FUSE file system): each file synced by Add, the record and the folder by Commit. Every
// save runs under an open-files limit of 1,024, below the group's number of files.
#include "savefile.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

bool Small() { return std::getenv("CORVANE_BENCH_SMALL") != nullptr; }
int Objects() { return Small() ? 60 : 1500; }
int Crowd() { return Small() ? 1200 : 30000; }
constexpr size_t kObjectBytes = 4096;

// A folder of the benchmark's own, with crowd files of other names in it; removed at the end.
class BenchFolder {
public:
    BenchFolder(const std::string& name, int crowd) {
        path_ = std::filesystem::temp_directory_path() / ("corvane-savefile-bench-" + name + "-" + std::to_string(getpid()));
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        std::filesystem::create_directories(path_, ec);
        for (int i = 0; i < crowd; ++i) {
            const int fd = open((path_ / ("other" + std::to_string(i) + ".dat")).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0)
                close(fd);
        }
        // The crowd was there before the save: on the disk already, not part of what a save syncs.
        const int folder = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            (void)syncfs(folder);
            close(folder);
        }
    }
    ~BenchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::map<std::string, double>& Figures() {
    static std::map<std::string, double> figures;
    return figures;
}

// One group of Objects() files of kObjectBytes, the first save creating them, later ones replacing;
// syncedAsAdded puts each on the disk as it is written.
void GroupSave(benchmark::State& state, int crowd, const char* name, bool syncedAsAdded = false) {
    BenchFolder folder(name, crowd);
    const std::vector<char> bytes(kObjectBytes, 'o');
    std::vector<std::string> targets;
    for (int i = 0; i < Objects(); ++i)
        targets.push_back(folder.File("object" + std::to_string(i) + ".lwo"));
    for (auto _ : state) {
        savefile::SaveGroup group;
        for (const std::string& target : targets)
            if (!group.Add(target, [&](savefile::PendingSave& save) {
                    return save.WriteAll(bytes.data(), bytes.size()) && (!syncedAsAdded || save.Sync()) ? 1 : 0;
                })) {
                state.SkipWithError(group.Error().c_str());
                return;
            }
        if (!group.Commit()) {
            state.SkipWithError(group.Error().c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * Objects());
}

void BM_GroupIntoEmptyFolder(benchmark::State& state) { GroupSave(state, 0, "empty"); }
void BM_GroupIntoCrowdedFolder(benchmark::State& state) { GroupSave(state, Crowd(), "crowded"); }
void BM_GroupSyncedAsAdded(benchmark::State& state) { GroupSave(state, 0, "synced", /*syncedAsAdded=*/true); }
void BM_GroupPerFilePath(benchmark::State& state) {
    savefile::SyncSeams seams;
    seams.kernelRelease = "5.4.0";  // a kernel whose one sync of the file system misses write errors
    savefile::SetSyncSeams(seams);
    GroupSave(state, 0, "perfile");
    savefile::SetSyncSeams(savefile::SyncSeams());
}
// One save of 4 KiB into a folder of the saver's own of each kind: one only the saver writes, one
// everybody writes (the file swapped in and the name looked at again, the old file moved out to be
// removed) and a sticky one everybody writes (swapped in, and another user's file there refused).
void BM_SingleSave(benchmark::State& state) {
    const mode_t mode = static_cast<mode_t>(state.range(0));
    BenchFolder folder("single-" + std::to_string(mode), 0);
    chmod(folder.File("").c_str(), mode);
    const std::string target = folder.File("scene.lws");
    const std::string bytes(kObjectBytes, 's');
    for (auto _ : state) {
        std::string error;
        if (!savefile::SaveBytes(target, bytes.data(), bytes.size(), &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.SetLabel(mode == 0755 ? "0755" : mode == 0777 ? "0777" : "01777");
}
BENCHMARK(BM_SingleSave)->Arg(0755)->Arg(0777)->Arg(01777)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each save syncs every file: on a shared disk the times wander, so each side is run a few times and
// its median kept.
BENCHMARK(BM_GroupIntoEmptyFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_GroupIntoCrowdedFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_GroupSyncedAsAdded)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_GroupPerFilePath)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                Figures()[run.run_name.function_name] = run.GetAdjustedRealTime();
                Figures()[run.run_name.function_name + " cpu"] = run.GetAdjustedCPUTime();
            }
    }
};

}  // namespace

int main(int argc, char** argv) {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_max >= 1024) {
        files.rlim_cur = 1024;
        (void)setrlimit(RLIMIT_NOFILE, &files);
    }
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::map<std::string, double>& f = Figures();
    const char* kEmpty = "BM_GroupIntoEmptyFolder";
    const char* kCrowded = "BM_GroupIntoCrowdedFolder";
    if (f.count(kEmpty) && f.count(kCrowded) && f[kEmpty] > 0 && f[std::string(kEmpty) + " cpu"] > 0)
        std::printf("%d files as one group, medians: %.1f ms (cpu %.1f) into an empty folder, %.1f ms (cpu %.1f) "
                    "into one of %d files: ratio %.2f, cpu %.2f (goal under 1.30)\n",
                    Objects(), f[kEmpty], f[std::string(kEmpty) + " cpu"], f[kCrowded], f[std::string(kCrowded) + " cpu"],
                    Crowd(), f[kCrowded] / f[kEmpty], f[std::string(kCrowded) + " cpu"] / f[std::string(kEmpty) + " cpu"]);
    const char* kBefore = "BM_GroupSyncedAsAdded";
    if (f.count(kEmpty) && f.count(kBefore) && f[kBefore] > 0)
        std::printf("%d files of %zu bytes as one group, medians: each synced as added (before) %.1f ms, one sync of "
                    "the file system at the commit (after) %.1f ms: after/before %.2f\n",
                    Objects(), kObjectBytes, f[kBefore], f[kEmpty], f[kEmpty] / f[kBefore]);
    const char* kPerFile = "BM_GroupPerFilePath";
    if (f.count(kEmpty) && f.count(kPerFile) && f[kPerFile] > 0)
        std::printf("%d files of %zu bytes as one group, medians: the per-file path (each file synced by Add, where "
                    "one sync of the file system is not trusted) %.1f ms, one sync of the file system %.1f ms: "
                    "one sync/per-file %.2f\n",
                    Objects(), kObjectBytes, f[kPerFile], f[kEmpty], f[kEmpty] / f[kPerFile]);
    return 0;
}
