// Test helper: starts a helper program with posix_spawn and talks to it over its stdin and stdout, with
// time-outs on every wait.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        CloseStdin();
        if (pid_ > 0 && !Wait(5000))
            Kill();
        KillGroup();
        if (stdout_ >= 0)
            close(stdout_);
    }

    /// Starts argv[0] with the given arguments and this process's environment; its standard error
    /// goes to the file errorFile (made afresh) when one is named, else to ours. With own_group the
    /// child leads a process group of its own, which Kill and the destructor end whole: whatever it
    /// started goes with it, however the test ends.
    bool Start(const std::vector<std::string>& argv, const std::string& errorFile = {}, bool own_group = false) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return false;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (!errorFile.empty())
            posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (own_group) {
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attributes, 0);
        }
        int rc = posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        group_ = own_group ? pid_ : -1;
        return true;
    }

    /// Reads one line of the child's output, waiting at most timeout_ms; "" on time-out or end.
    std::string ReadLine(int timeout_ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::string line;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return "";
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char c;
            if (read(stdout_, &c, 1) != 1)
                return "";
            if (c == '\n')
                return line;
            line.push_back(c);
        }
    }

    /// Writes text to the child's stdin; false when it cannot be written whole.
    bool Send(const std::string& text) {
        return stdin_ >= 0 && write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    /// Closing the child's stdin tells it to finish.
    void CloseStdin() {
        if (stdin_ >= 0)
            close(stdin_);
        stdin_ = -1;
    }

    /// Waits up to timeout_ms for the child to end; true when it did, with its status kept.
    bool Wait(int timeout_ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (pid_ > 0) {
            pid_t r = waitpid(pid_, &status_, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    void Kill() {
        KillGroup();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
    }

    pid_t Pid() const { return pid_; }
    int ExitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    /// The signal that ended the child, once Wait saw it end; 0 when it exited.
    int EndingSignal() const { return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }

private:
    // Ends every process left in the child's own group (none when it has none).
    void KillGroup() {
        if (group_ > 0)
            kill(-group_, SIGKILL);
        group_ = -1;
    }

    pid_t pid_ = -1;
    pid_t group_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int status_ = 0;
};
