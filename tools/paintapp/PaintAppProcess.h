// The stand-in application driven as a second process, for tests, benchmarks and the demo: its
// standard input and output on pipes, commands sent as lines, report lines awaited with a
// time-out. The stand-in's lines carry the names its peers gave escaped (printable::Line): a
// driver compares them in that form, and no name can forge a line it reads.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

/// How long a report line is awaited unless the caller says otherwise: the stand-in starts in well
/// under a second alone, and takes many times that on a machine loaded several times over (the
/// sanitizers' start-up is most of its work).
inline constexpr int kPaintAppWaitMs = 30000;

/// The stand-in application with its standard input and output on pipes, started by the test; or
/// one a bridge started, reached through its log and its command channel (AttachLaunched).
class PaintAppProcess {
public:
    PaintAppProcess() = default;
    PaintAppProcess(const PaintAppProcess&) = delete;
    PaintAppProcess& operator=(const PaintAppProcess&) = delete;
    ~PaintAppProcess() {
        if (to_ >= 0)
            close(to_);
        if (from_ >= 0)
            close(from_);
        if (own_child_ && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    /// Starts the stand-in program under `name` (with `more` arguments) and waits for its "ready" line.
    bool Start(const std::string& program, const std::string& name = "Tessara", std::vector<std::string> more = {}) {
        more.insert(more.begin(), {program, "--name", name});
        return Spawn(std::move(more)) && Ready(name);
    }
    /// Starts any program (argv[0] is its path) with its standard input and output on the pipes.
    bool Spawn(std::vector<std::string> args) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        Attach(in[1], out[0]);
        own_child_ = rc == 0;
        return own_child_;
    }
    /// Talks to a stand-in that reads `to` and writes `from` (this object closes both).
    void Attach(int to, int from) {
        to_ = to;
        from_ = from;
    }
    /// Talks to a stand-in a bridge started: its reports are read from its log "<name>.log" in
    /// the private folder `folder` (with its trailing '/') as they are written, and commands go
    /// through its command channel "<name>.commands" there. Waits up to timeout_ms for both; false
    /// when they did not appear.
    bool AttachLaunched(const std::string& folder, const std::string& name = "Tessara", int timeout_ms = kPaintAppWaitMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (to_ < 0 || from_ < 0) {
            if (from_ < 0)
                from_ = open((folder + name + ".log").c_str(), O_RDONLY | O_CLOEXEC);
            if (to_ < 0)
                to_ = open((folder + name + ".commands").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (to_ >= 0 && from_ >= 0)
                break;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            usleep(2000);
        }
        following_ = true;
        return true;
    }
    /// Waits for the "ready" line and takes the process id from it.
    /// Lines printed before it (a document can arrive as soon as the slot is claimed, before the
    /// line is printed) stay for the next Expect.
    bool Ready(const std::string& name = "Tessara") {
        const size_t before = seen_.size();
        const std::string line = Expect("ready " + name + " ");
        if (line.empty())
            return false;
        std::string early;
        for (size_t i = before; i + 1 < seen_.size(); ++i)
            early += seen_[i] + "\n";
        seen_.resize(before);
        seen_.push_back(line);
        buffer_.insert(0, early);
        pid_ = std::atoi(line.substr(line.rfind(' ') + 1).c_str());
        return true;
    }

    bool Send(const std::string& command) {
        if (to_ < 0)
            return false;
        const std::string text = command + "\n";
        return write(to_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    /// Reads lines until one starts with prefix; returns it ("" after the time-out or at the end).
    /// Every line read is kept in Seen().
    std::string Expect(const std::string& prefix, int timeout_ms = kPaintAppWaitMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            for (size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                seen_.push_back(line);
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{from_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return "";
            char chunk[1024];
            const ssize_t n = read(from_, chunk, sizeof chunk);
            if (n == 0 && following_) {
                usleep(2000);  // the end of the log so far: more comes as the stand-in writes it
                continue;
            }
            if (n <= 0)
                return "";
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    /// Runs a command and waits for its outcome line: true for "ok".
    bool Command(const std::string& command, int timeout_ms = kPaintAppWaitMs) {
        const std::string word = command.substr(0, command.find(' '));
        Send(command);
        for (;;) {
            const std::string line = Expect("", timeout_ms);
            if (line.empty() || line.rfind("failed " + word, 0) == 0)
                return false;
            if (line == "ok " + word)
                return true;
        }
    }
    /// Closes the stand-in's standard input (it ends when that is a pipe).
    void CloseInput() {
        if (to_ >= 0)
            close(to_);
        to_ = -1;
    }
    /// Asks the stand-in to quit (by `command`; an empty one sends nothing, for a stand-in that is
    /// ending anyway) and waits up to 5 s until its process is gone (reaped here when Start or
    /// Spawn made it, else by whoever started it).
    bool Quit(const std::string& command = "quit") {
        if (!command.empty())
            Send(command);
        const std::string proc = "/proc/" + std::to_string(pid_);
        for (int waited = 0; waited < 5000; waited += 2) {
            if (own_child_ ? waitpid(pid_, nullptr, WNOHANG) == pid_ : !std::filesystem::exists(proc)) {
                pid_ = -1;
                return true;
            }
            usleep(2000);
        }
        return false;
    }
    pid_t Pid() const { return pid_; }
    const std::vector<std::string>& Seen() const { return seen_; }

private:
    int to_ = -1;
    int from_ = -1;
    pid_t pid_ = -1;
    bool own_child_ = false;
    bool following_ = false;  // from_ is a log read as it grows
    std::string buffer_;
    std::vector<std::string> seen_;
};
