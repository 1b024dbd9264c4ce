// CvLaunchProcess and the background reaping of the children it starts.
#include "CvInstallPaths.h"

#include "CvCommon.h"
#include "CvThread.h"

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The launcher does not wait for the programs it starts, but a child that ends must still be
// waited for, or it stays a zombie for as long as the host runs. One thread waits for all of them:
// it sleeps in poll() on a process descriptor per child (and an event descriptor that wakes it for
// a new child or for shut-down) and reaps each child as it ends. The thread ends when no child is
// left, and the shut-down registry stops it before the library goes away; children still running
// then are left to the system.
class ChildReaper {
public:
    static ChildReaper& Instance() {
        static ChildReaper reaper;
        return reaper;
    }

    ~ChildReaper() {
        Stop();
        if (wake_ >= 0)
            ::close(wake_);
    }

    void Add(pid_t pid) {
        bool register_stop = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A process descriptor of our own, unreaped child exists even when the child has
            // already ended; without one (an old kernel) the thread looks every 100 ms.
            children_.push_back({pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))});
            if (wake_ < 0)
                wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (!running_) {
                if (thread_.joinable())
                    thread_.join();  // it has left its loop already
                running_ = true;
                const CvBlockQuitSignals blocked;  // the reaper never takes a host's signals
                thread_ = std::thread([this] { Run(); });
                register_stop = !stop_registered_;
                stop_registered_ = true;
            }
        }
        Wake();
        if (register_stop)
            CvRegisterShutdownCallback(&StopReaping, "Launched processes");
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        Wake();
        if (thread_.joinable())
            thread_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Child& c : children_)
            if (c.pidfd >= 0)
                ::close(c.pidfd);
        children_.clear();
        stop_ = false;
        running_ = false;
        stop_registered_ = false;
    }

private:
    struct Child {
        pid_t pid;
        int pidfd;  // -1 when the kernel gave none
    };

    ChildReaper() = default;

    static int StopReaping() {
        Instance().Stop();
        return 1;
    }

    void Wake() {
        if (wake_ >= 0) {
            const uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
        }
    }

    void Run() {
        for (;;) {
            std::vector<pollfd> fds;
            bool slow = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ReapEnded();
                if (stop_ || children_.empty()) {
                    running_ = false;
                    return;
                }
                fds.push_back({wake_, POLLIN, 0});
                for (const Child& c : children_) {
                    if (c.pidfd >= 0)
                        fds.push_back({c.pidfd, POLLIN, 0});
                    else
                        slow = true;
                }
            }
            ::poll(fds.data(), fds.size(), slow ? 100 : -1);
            uint64_t count;
            (void)!::read(wake_, &count, sizeof count);
        }
    }

    // Under the mutex.
    void ReapEnded() {
        for (size_t i = 0; i < children_.size();) {
            int status = 0;
            const pid_t r = ::waitpid(children_[i].pid, &status, WNOHANG);
            // ECHILD: someone else in the process has waited for it already.
            if (r == children_[i].pid || (r < 0 && errno == ECHILD)) {
                if (children_[i].pidfd >= 0)
                    ::close(children_[i].pidfd);
                children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            ++i;
        }
    }

    std::mutex mutex_;
    std::vector<Child> children_;
    int wake_ = -1;
    std::thread thread_;
    bool running_ = false;
    bool stop_ = false;
    bool stop_registered_ = false;
};

// Owners of the spawn records, so every return path releases them.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// Where a started program's output goes: "<name>.log" in the private folder, the name without its
// extension ("Tessara.exe" writes to Tessara.log), made anew for each start and readable by this
// user only. -1 when it cannot be made (the output is then dropped).
int OpenOutputLog(const std::string& executable, std::string* path) {
    std::string folder;
    if (!CvPrivateFolder(&folder))
        return -1;
    std::string stem = std::filesystem::path(executable).stem().string();
    if (stem.empty())
        stem = "launched";
    *path = folder + stem + ".log";
    return ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

int CvLaunchProcess(const UIString& path) {
    if (path.Length() == 0)
        return 0;
    // The child starts in its own folder; a relative path is made absolute first so that it still
    // names the same file from there.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path.Text(), ec);
    if (ec)
        return 0;
    std::string executable = absolute.string();
    UIString folder;
    UIString(executable.c_str()).DirectoryWithSlash(folder);

    // No shell and no descriptor of the host: standard input is /dev/null (a program that shared
    // the host's terminal would take the keys typed there, and be stopped for reading it from
    // another process group), and its output goes to a log of its own, named in our debug log.
    std::string logPath;
    const int log = OpenOutputLog(executable, &logPath);
    SpawnActions actions;
    const bool arranged =
        posix_spawn_file_actions_addchdir_np(&actions.actions, folder.Text()) == 0 &&
        posix_spawn_file_actions_addopen(&actions.actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
        (log >= 0 ? posix_spawn_file_actions_adddup2(&actions.actions, log, 1) == 0 &&
                        posix_spawn_file_actions_adddup2(&actions.actions, log, 2) == 0
                  : posix_spawn_file_actions_addopen(&actions.actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
                        posix_spawn_file_actions_adddup2(&actions.actions, 1, 2) == 0) &&
        posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3) == 0;
    if (!arranged) {
        if (log >= 0)
            ::close(log);
        return 0;
    }
    // A process group of its own (the host's terminal signals are not the application's), no
    // blocked signals and default handling of every signal, whatever the host had set up.
    SpawnAttributes attributes;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (posix_spawnattr_setflags(&attributes.attributes,
                                 POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0 ||
        posix_spawnattr_setpgroup(&attributes.attributes, 0) != 0 ||
        posix_spawnattr_setsigmask(&attributes.attributes, &none) != 0 ||
        posix_spawnattr_setsigdefault(&attributes.attributes, &all) != 0)
        return 0;

    char* argv[] = {executable.data(), nullptr};
    pid_t pid = 0;
    const int started = posix_spawn(&pid, executable.c_str(), &actions.actions, &attributes.attributes, argv, environ);
    if (log >= 0)
        ::close(log);
    if (started != 0)
        return 0;
    ChildReaper::Instance().Add(pid);
    CvDebugLog(("CvLaunchProcess: started " + executable + " (process " + std::to_string(pid) + "); its output goes to " +
                (log >= 0 ? logPath : std::string("/dev/null")) + "\n")
                   .c_str());
    return 1;
}
