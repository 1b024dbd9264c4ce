/*
 * Checks that a README section's shell lines and terminal sessions behave as an entry of steps
 * describes. ReadSection splits the section into setup lines, one command per numbered terminal,
 * and unlabeled blocks. Validate checks the entry against that, and Run rewrites /tmp paths and
 * hands both to a Session. The Session runs the setup in bash and saves its exported environment
 * to a file that every terminal and shell step sources. It then starts each terminal as a piped
 * bash and plays the steps in order, and the first error returns as a report with each terminal's
 * output tail. Each Process is a bash in its own process group, read through Pump and killed with
 * its group when it goes.
 */
#include "readme_steps.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

extern char** environ;

namespace readme {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Splits on '\n' with getline, so a trailing newline adds no empty last line; a '\r' before it
// stays in the line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// compare clamps the length to the text, so a text shorter than the prefix never matches, while an
// empty prefix always does.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Strips spaces and tabs at both ends only; an all-blank text gives "", and "  sh " gives "sh".
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Runs of white space (line ends included) as one space: a code span may wrap.
std::string Squeeze(const std::string& text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            space = true;
            continue;
        }
        // A space is written only between two non-blank characters, so leading and trailing runs
        // vanish: "  a\n  b " gives "a b".
        if (space && !out.empty())
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// Text for a shell between single quotes.
std::string ShellQuoted(const std::string& text) {
    // Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Keeps only the last most characters, with "..." before them, so reports show where output ended;
// a text of exactly 6000 characters comes back whole.
std::string Tail(const std::string& text, size_t most = 6000) {
    return text.size() <= most ? text : "..." + text.substr(text.size() - most);
}

// A file that cannot be opened reads as an empty text, with no error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Negative once the deadline has passed; callers treat zero or less as timed out.
int64_t MsLeft(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

// ---- processes

// A shell started in a process group of its own, so that it and whatever it starts end together.
// Its exit is seen without reaping it: the group's id stays its own until the group was ended.
class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // Destruction kills the whole group, so a Process going out of scope leaves none of its
    // programs running.
    ~Process() { End(); }

    /// Runs bash with the script. Standard input and output go to pipes held here when piped,
    /// else from /dev/null and into the file log.
    bool Start(const std::string& script, const std::vector<std::string>& env, bool piped, const std::string& log) {
        // Ends stay -1 when not piped, which the closing loop and the fd fields below rely on.
        int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (piped) {
            // O_CLOEXEC keeps this side's pipe ends out of every spawned shell; dup2 onto 0, 1 and
            // 2 clears the flag on the copies the child uses.
            if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
                return false;
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            // Standard error goes into the log through standard output, so both streams interleave
            // in one file, appended to rather than truncated.
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // Process group 0 makes the child the leader of a new group whose id is its pid, which
        // End's kill on the negative pid relies on.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        // argv and envp point into these local strings, which must outlive the posix_spawn call.
        std::vector<std::string> args = {"/bin/bash", "-c", script};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText(env);
        std::vector<char*> envp;
        for (std::string& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int rc = posix_spawn(&pid_, "/bin/bash", &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        // The child's ends are closed here so that reading the output pipes gets end of file once
        // the shell and its programs exit, and the shell sees end of input when in_ closes.
        for (int fd : {in[0], out[1], err[1]})
            if (fd >= 0)
                close(fd);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        // Non-blocking reads let Drain stop at an empty pipe instead of waiting on it.
        for (int fd : {out_, err_})
            if (fd >= 0)
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        // On a spawn failure the pipe ends already stored in the fields are closed later by End.
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    bool Send(const std::string& text) {
        // A short write counts as failure; with no input pipe (not piped, or input closed) it
        // fails at once.
        return in_ >= 0 && write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    void CloseInput() {
        if (in_ >= 0)
            close(in_);
        in_ = -1;
    }

    /// Whether the shell has ended, with its exit code kept (-1 when a signal ended it).
    bool Ended() {
        // A process never started, or already ended by End, counts as ended.
        if (ended_ || pid_ <= 0)
            return true;
        siginfo_t info{};
        // WNOWAIT leaves the child unreaped, so its pid and group id are not reused before End
        // kills the group; WNOHANG returns at once, with si_pid 0 while it still runs.
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_)
            return false;
        ended_ = true;
        exitCode_ = info.si_code == CLD_EXITED ? info.si_status : -1;
        return true;
    }
    /// Waits for the end up to the deadline; true when it came.
    bool WaitUntil(Clock::time_point deadline) {
        while (!Ended()) {
            if (Clock::now() >= deadline)
                return false;
            // Polls every 2 ms because waitid itself cannot wait with a timeout.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    int ExitCode() const { return exitCode_; }

    /// Ends the whole group (the shell, its programs and what they started) and reaps the shell.
    void End() {
        CloseInput();
        if (pid_ > 0) {
            // SIGKILL to the negative pid reaches every process in the group; waitpid then reaps
            // only the shell.
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        for (int* fd : {&out_, &err_})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
    }

    /// Reads what the pipes hold now.
    void Drain() {
        // Reads each pipe until it is empty; end of file closes it and sets its fd to -1, which
        // Pump and TypeLine take as that stream being done.
        for (auto [fd, sink] : {std::pair<int*, std::string*>{&out_, &out}, {&err_, &err}}) {
            if (*fd < 0)
                continue;
            char buffer[4096];
            for (;;) {
                const ssize_t n = read(*fd, buffer, sizeof buffer);
                if (n > 0) {
                    sink->append(buffer, static_cast<size_t>(n));
                    continue;
                }
                if (n == 0) {
                    close(*fd);
                    *fd = -1;
                }
                // A negative result, as when the non-blocking pipe is empty, leaves the fd open
                // for later reads.
                break;
            }
        }
    }
    int OutFd() const { return out_; }
    int ErrFd() const { return err_; }

    std::string out, err;  // everything read so far

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool ended_ = false;
    int exitCode_ = -1;
};

// Waits up to ms for output of any of the processes, then reads what there is.
void Pump(const std::vector<Process*>& all, int ms) {
    // One poll covers every process's open pipes, so output from any terminal ends the wait; then
    // all are drained, whichever fired.
    std::vector<pollfd> fds;
    for (Process* p : all)
        for (int fd : {p->OutFd(), p->ErrFd()})
            if (fd >= 0)
                fds.push_back({fd, POLLIN, 0});
    // With no open pipes there is nothing to poll, and it returns without waiting.
    if (!fds.empty())
        poll(fds.data(), fds.size(), ms);
    for (Process* p : all)
        p->Drain();
}

// ---- a running section

struct Terminal {
    int number = 0;
    Program program = Program::kHost;
    std::string command;
    Process process;
    size_t framed = 0;   // output up to here belongs to lines already answered
    size_t awaited = 0;  // output up to here was looked through by waits
};

// Runs one section: Run calls Prepare, then StartTerminals, then RunStep for each of the entry's
// steps in order, and turns the first error into a Report. Each of these returns "" on success and
// an error text otherwise.
class Session {
public:
    Session(const Entry& entry, const Section& section, const Options& options)
        : entry_(entry), section_(section), options_(options) {}

    std::string Run();

private:
    std::string Prepare();
    std::string CheckBuild(const std::string& line);
    std::string StartTerminals();
    std::string RunStep(const Step& step);
    std::string TypeLine(Terminal& t, const std::string& line, std::string* answer);
    std::string Report(const std::string& what);
    // Every terminal's process, so that waiting on one terminal keeps reading the others' output
    // too.
    std::vector<Process*> All() {
        std::vector<Process*> all;
        for (auto& [n, t] : terminals_)
            all.push_back(&t->process);
        return all;
    }
    std::vector<std::string> Environment() const;

    // Held by reference: the caller's entry, section and options must outlive the session.
    const Entry& entry_;
    const Section& section_;
    const Options& options_;
    std::string harness_;  // the harness's files: the setup script, its log, the environment
    // A member, so its destructor kills the setup's process group, with any background programs it
    // left, only when the session ends.
    Process setup_;
    std::map<int, std::unique_ptr<Terminal>> terminals_;
    // Shell steps' processes are kept for the same reason, so background programs they start live
    // on through later steps.
    std::vector<std::unique_ptr<Process>> shells_;
    Transcript transcript_;
    // Counts echo marks, so each host line waits for a mark no earlier line used.
    int marks_ = 0;
};

std::vector<std::string> Session::Environment() const {
    // The terminals share a private TMPDIR and registry, as the section asks of a person's two
    // terminals; the rest is this process's environment.
    std::vector<std::string> env = {
        "TMPDIR=" + options_.scratch + "/tmp",
        "XDG_RUNTIME_DIR=",
        "CORVANE_REGISTRY_FILE=" + options_.scratch + "/registry",
    };
    // Copies the rest after the three set above, leaving those names out so none appears twice;
    // the namespace variable is dropped here and set per run in StartTerminals.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "TMPDIR" && name != "XDG_RUNTIME_DIR" && name != "CORVANE_REGISTRY_FILE" &&
            name != "CORVANE_SHM_NAMESPACE")
            env.push_back(entry);
    }
    return env;
}

std::string Session::Prepare() {
    std::error_code ec;
    harness_ = options_.scratch + "/harness";
    // Errors of these calls land in ec and are not checked; a missing root is caught by the test
    // below.
    fs::create_directories(harness_, ec);
    fs::create_directories(options_.scratch + "/tmp", ec);
    fs::permissions(options_.scratch + "/tmp", fs::perms::owner_all, ec);
    if (!fs::is_directory(options_.root, ec))
        return "no folder " + options_.root;
    if (!options_.build.empty()) {
        // The section's build/release is this build.
        fs::create_directories(options_.root + "/build", ec);
        // fs::remove deletes a link itself, not what it points to; a non-empty real folder stays,
        // and the link below then fails.
        fs::remove(options_.root + "/build/release", ec);
        fs::create_directory_symlink(options_.build, options_.root + "/build/release", ec);
        if (ec)
            return "cannot link " + options_.root + "/build/release to " + options_.build + ": " + ec.message();
        // The checkout's folders, as a clone has them (files a person's run left at the top, such
        // as a registry file, stay out of reach).
        for (const fs::directory_entry& entry : fs::directory_iterator(options_.source, ec)) {
            const std::string name = entry.path().filename().string();
            // Skips build, dot folders, plain files and any name the root already has, link or
            // not, so existing entries are never replaced.
            if (name == "build" || name[0] == '.' || !entry.is_directory(ec) ||
                fs::exists(fs::symlink_status(options_.root + "/" + name, ec)))
                continue;
            fs::create_symlink(entry.path(), options_.root + "/" + name, ec);
            if (ec)
                return "cannot link " + options_.root + "/" + name + " to " + entry.path().string() + ": " + ec.message();
        }
    }
    std::ostringstream script;
    // set -e ends the script at the first failing line, whose exit code is reported below.
    script << "set -e\ncd " << ShellQuoted(options_.root) << "\n";
    for (const std::string& line : section_.setup) {
        // Unless asWritten, cmake lines are dropped, and each ninja line is checked against the
        // given build instead of run.
        if (!options_.asWritten && StartsWith(line, "cmake "))
            continue;  // the build is there already
        if (!options_.asWritten && StartsWith(line, "ninja ")) {
            const std::string wrong = CheckBuild(line);
            if (!wrong.empty())
                return wrong;
            continue;
        }
        script << line << "\n";
    }
    // Saves the setup's exported variables, which every terminal and shell step sources later;
    // under set -e it is written only when all lines passed.
    script << "export -p > " << ShellQuoted(harness_ + "/env.sh") << "\n";
    if (!setup_.Start(script.str(), Environment(), /*piped=*/false, harness_ + "/setup.log"))
        return "the setup shell did not start";
    // Builds from a fresh clone take long; lines a person types take seconds.
    const auto deadline = Clock::now() + (options_.asWritten ? std::chrono::hours(3) : std::chrono::milliseconds(options_.waitMs));
    if (!setup_.WaitUntil(deadline))
        return "the section's shell lines did not end in time:\n" + Tail(ReadFile(harness_ + "/setup.log"));
    if (setup_.ExitCode() != 0)
        return "a shell line of the section failed (exit code " + std::to_string(setup_.ExitCode()) + "):\n" +
               Tail(ReadFile(harness_ + "/setup.log"));
    return "";
}

// The section's ninja line against the build that stands for build/release: its targets exist, and
// what they make covers every file of build/release that the section's commands run.
std::string Session::CheckBuild(const std::string& line) {
    // Expects ninja -C build/release followed by at least one target: "ninja -C build/release
    // server client" gives the targets server and client.
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;)
        w.push_back(word);
    if (w.size() < 4 || w[1] != "-C" || w[2] != "build/release")
        return "a ninja line that does not build in build/release: " + line;
    const std::vector<std::string> targets(w.begin() + 3, w.end());
    std::string list;
    for (const std::string& t : targets)
        list += " " + ShellQuoted(t);
    const std::string out = harness_ + "/ninja.log";
    Process ninja;
    // ninja -t commands prints the commands that would build the targets without building them,
    // and fails for an unknown target.
    const std::string script = "cd " + ShellQuoted(options_.root) + " && ninja -C build/release -t commands" + list;
    if (!ninja.Start(script, Environment(), /*piped=*/false, out) ||
        !ninja.WaitUntil(Clock::now() + std::chrono::milliseconds(options_.waitMs)) || ninja.ExitCode() != 0)
        return "the section builds targets the build does not have: " + line + "\n" + Tail(ReadFile(out));
    const std::string commands = ReadFile(out);
    std::vector<std::string> used = section_.setup;
    for (const auto& [n, command] : section_.terminals)
        used.push_back(command);
    // Every build/release/ path in the section's other lines must appear in that output as a
    // substring: "build/release/server --port 1" asks for "server".
    for (const std::string& u : used) {
        if (StartsWith(u, "cmake ") || StartsWith(u, "ninja "))
            continue;
        for (size_t at = u.find("build/release/"); at != std::string::npos; at = u.find("build/release/", at + 1)) {
            const size_t from = at + std::strlen("build/release/");
            // The name runs to the next space, tab or quote, or to the line's end; a path ending
            // right after the slash gives "" and is skipped.
            const std::string file = u.substr(from, u.find_first_of(" \t\"'", from) - from);
            std::error_code ec;
            if (file.empty() || fs::is_directory(options_.root + "/build/release/" + file, ec))
                continue;
            if (commands.find(file) == std::string::npos)
                return "the section runs build/release/" + file + ", which its ninja line (" + line + ") does not make";
        }
    }
    return "";
}

std::string Session::StartTerminals() {
    // Beneath the test's own namespace (tools/testkit/test_state_guard.cpp), which the test's end
    // clears of whatever the section's programs left.
    const char* test_namespace = std::getenv("CORVANE_SHM_NAMESPACE");
    // With no namespace in the environment, the pid keeps runs apart: pid 42 gives "readme-42",
    // and the script below makes it "readme-42-demo" if the setup exported demo, else
    // "readme-42-".
    const std::string run = test_namespace && *test_namespace ? test_namespace : "readme-" + std::to_string(getpid());
    for (const auto& [number, command] : section_.terminals) {
        auto t = std::make_unique<Terminal>();
        t->number = number;
        auto kind = entry_.programs.find(number);
        if (kind == entry_.programs.end())
            return "the entry does not say what terminal " + std::to_string(number) + " runs";
        t->program = kind->second;
        t->command = command;
        // Whatever namespace the section gives, this run's pair gets one of its own: runs of the
        // same section at once (several checkouts of one user) must not meet.
        const std::string script = "cd " + ShellQuoted(options_.root) + "\n. " + ShellQuoted(harness_ + "/env.sh") +
                                   "\nexport CORVANE_SHM_NAMESPACE=" + ShellQuoted(run) + "-\"${CORVANE_SHM_NAMESPACE}\"\n" +
                                   command + "\n";
        // Piped, so TypeLine writes the terminal's input and reads its output; the log name is not
        // used.
        if (!t->process.Start(script, Environment(), /*piped=*/true, ""))
            return "terminal " + std::to_string(number) + " did not start";
        // Only a started terminal is stored; after an error the map holds those started so far,
        // which Report shows and the session's end kills.
        terminals_[number] = std::move(t);
    }
    return "";
}

// Types one line and sets answer to the output between the previous answer's end and the first
// line that ends this one.
std::string Session::TypeLine(Terminal& t, const std::string& line, std::string* answer) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(options_.waitMs);
    std::string end;        // the line that ends the answer
    std::string failedEnd;  // a line that ends it as refused
    if (t.program == Program::kHost) {
        // A host shell marks no end of an answer, so an echo of a fresh mark follows the line: the
        // third mark is the line readme-mark-3.
        end = "readme-mark-" + std::to_string(++marks_);
        if (!t.process.Send(line + "\necho " + end + "\n"))
            return "terminal " + std::to_string(t.number) + " takes no input";
    } else {
        // Other programs end an answer with ok or failed and the line's first word: typing "put a
        // 1" waits for the line "ok put" or a line starting "failed put".
        const std::string verb = line.substr(0, line.find(' '));
        end = "ok " + verb;
        failedEnd = "failed " + verb;
        if (!t.process.Send(line + "\n"))
            return "terminal " + std::to_string(t.number) + " takes no input";
    }
    for (;;) {
        std::string& out = t.process.out;
        // Scans only complete lines after framed; a partial last line waits for more output.
        for (size_t at = t.framed, next; (next = out.find('\n', at)) != std::string::npos; at = next + 1) {
            const std::string l = out.substr(at, next - at);
            const bool refused = !failedEnd.empty() && StartsWith(l, failedEnd);
            if (l != end && !refused)
                continue;
            *answer = out.substr(t.framed, at - t.framed);
            if (!answer->empty() && answer->back() == '\n')
                answer->pop_back();
            // Moves framed past the end line, so it belongs to no answer and the next answer
            // starts after it.
            t.framed = next + 1;
            if (refused)
                return "terminal " + std::to_string(t.number) + " refused \"" + line + "\": " + l;
            return "";
        }
        if (MsLeft(deadline) <= 0)
            return "terminal " + std::to_string(t.number) + " did not answer \"" + line + "\" within " +
                   std::to_string(options_.waitMs / 1000) + " s";
        // Ended alone is not enough: output still in the pipe is read until end of file closes it.
        if (t.process.Ended() && t.process.OutFd() < 0)
            return "terminal " + std::to_string(t.number) + " ended before it answered \"" + line + "\"";
        // Waits at most 200 ms at a time, so the deadline and the process's end are checked often.
        Pump(All(), static_cast<int>(std::min<int64_t>(MsLeft(deadline), 200)));
    }
}

std::string Session::RunStep(const Step& step) {
    Terminal* t = nullptr;
    // Shell steps use no terminal; every other kind needs one the section started.
    if (step.kind != Step::kShell) {
        auto it = terminals_.find(step.terminal);
        if (it == terminals_.end())
            return "the section starts no terminal " + std::to_string(step.terminal);
        t = it->second.get();
    }
    switch (step.kind) {
    case Step::kTypeBlock: {
        if (step.block < 1 || step.block > static_cast<int>(section_.blocks.size()))
            return "the section has no block " + std::to_string(step.block);
        // Blocks are numbered from 1, in the order the section shows them.
        for (const std::string& line : section_.blocks[static_cast<size_t>(step.block) - 1]) {
            std::string answer;
            const std::string wrong = TypeLine(*t, line, &answer);
            if (!wrong.empty())
                return wrong;
            transcript_.typed[t->number].emplace_back(line, answer);
        }
        return "";
    }
    case Step::kType:
    case Step::kUntil: {
        const auto deadline = Clock::now() + std::chrono::milliseconds(options_.waitMs);
        for (;;) {
            std::string answer;
            const std::string wrong = TypeLine(*t, step.text.text, &answer);
            if (!wrong.empty())
                return wrong;
            std::string unlike;
            // Only the first failing check gives the message; checks see the transcript before
            // this answer is added.
            for (const Check& check : step.checks)
                if (unlike.empty() && check.test)
                    unlike = check.test(transcript_, answer);
            if (unlike.empty()) {
                transcript_.typed[t->number].emplace_back(step.text.text, answer);
                return "";
            }
            // Type fails at the first mismatch; Until types the line again after a 100 ms pump
            // until the checks pass or its own deadline passes, each try also bound by TypeLine's
            // timeout.
            if (step.kind == Step::kType || MsLeft(deadline) <= 0)
                return "\"" + step.text.text + "\" answered\n" + answer + "\n" + unlike;
            Pump(All(), 100);
        }
    }
    case Step::kAwait: {
        const auto deadline = Clock::now() + std::chrono::milliseconds(options_.waitMs);
        for (;;) {
            std::string& out = t->process.out;
            // awaited moves past every line looked at, matched or not, so a later Await looks only
            // at newer output.
            for (size_t next; (next = out.find('\n', t->awaited)) != std::string::npos;) {
                const std::string line = out.substr(t->awaited, next - t->awaited);
                t->awaited = next + 1;
                if (Matches(line, step.text.text))
                    return "";
            }
            if (MsLeft(deadline) <= 0)
                return "terminal " + std::to_string(t->number) + " showed no line like \"" + step.text.text +
                       "\" within " + std::to_string(options_.waitMs / 1000) + " s";
            Pump(All(), static_cast<int>(std::min<int64_t>(MsLeft(deadline), 200)));
        }
    }
    case Step::kShell: {
        auto shell = std::make_unique<Process>();
        // Each shell step gets its own log, numbered by how many shell steps ran before it.
        const std::string log = harness_ + "/shell" + std::to_string(shells_.size()) + ".log";
        const std::string script =
            "cd " + ShellQuoted(options_.root) + "\n. " + ShellQuoted(harness_ + "/env.sh") + "\n" + step.text.text + "\n";
        if (!shell->Start(script, Environment(), /*piped=*/false, log))
            return "no shell for \"" + step.text.text + "\"";
        const bool ended = shell->WaitUntil(Clock::now() + std::chrono::milliseconds(options_.waitMs));
        const int code = shell->ExitCode();
        // Stored even when it failed or still runs, so the session's end kills its group.
        shells_.push_back(std::move(shell));
        if (!ended || code != 0)
            return "\"" + step.text.text + "\" failed:\n" + Tail(ReadFile(log));
        return "";
    }
    case Step::kQuit: {
        // quit is sent whatever the program, and closing input also gives a host shell end of
        // input.
        t->process.Send("quit\n");
        t->process.CloseInput();
        const auto deadline = Clock::now() + std::chrono::milliseconds(options_.waitMs);
        while (!t->process.Ended() && MsLeft(deadline) > 0)
            Pump(All(), 50);
        // A last pump collects output written just before the end.
        Pump(All(), 0);
        if (!t->process.Ended())
            return "terminal " + std::to_string(t->number) + " did not end after \"quit\"";
        // An exit code of -1 means a signal ended it.
        if (t->process.ExitCode() != 0)
            return "terminal " + std::to_string(t->number) + " ended with exit code " +
                   std::to_string(t->process.ExitCode()) + " (a line it refused is on its standard error)";
        return "";
    }
    }
    return "";
}

std::string Session::Report(const std::string& what) {
    // Reads any output left in the pipes first, so the report shows the latest.
    Pump(All(), 0);
    std::ostringstream r;
    r << "README section \"" << section_.title << "\": " << what << "\n";
    for (auto& [n, t] : terminals_) {
        r << "---- terminal " << n << ": " << t->command << "\n"
          << Tail(t->process.out) << "\n---- its standard error\n"
          << Tail(t->process.err) << "\n";
    }
    return r.str();
}

std::string Session::Run() {
    std::string wrong = Prepare();
    if (!wrong.empty())
        return Report(wrong);
    wrong = StartTerminals();
    if (!wrong.empty())
        return Report(wrong);
    // Steps run in order and the first error stops the rest; the report numbers them from 1.
    for (size_t i = 0; i < entry_.steps.size(); ++i) {
        wrong = RunStep(entry_.steps[i]);
        if (!wrong.empty())
            return Report("step " + std::to_string(i + 1) + ": " + wrong);
    }
    return "";
}

}  // namespace

// ---- the README's text

int ReadSection(const std::string& readme, const std::string& title, Section* out, std::string* error) {
    // Parses the section headed exactly "## title" up to the next "## " heading, returning 1, or 0
    // with error set when error is given. out->text keeps every line, fences included, for Quotes.
    auto fail = [&](const std::string& why) {
        if (error)
            *error = "section \"" + title + "\": " + why;
        return 0;
    };
    *out = Section{};
    out->title = title;
    const std::vector<std::string> lines = Lines(readme);
    size_t at = 0;
    while (at < lines.size() && lines[at] != "## " + title)
        ++at;
    if (at == lines.size())
        return fail("not in the README");
    bool shellRead = false;
    for (size_t i = at; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (i > at && StartsWith(line, "## "))
            break;
        out->text += line + "\n";
        if (!StartsWith(line, "```"))
            continue;
        // The fence's info word: empty marks a block to type, "sh" the shell block.
        const std::string language = Trim(line.substr(3));
        std::vector<std::string> body;
        for (++i; i < lines.size() && !StartsWith(lines[i], "```"); ++i) {
            out->text += lines[i] + "\n";
            body.push_back(lines[i]);
        }
        // An unclosed fence at the README's end fails the whole read.
        if (i == lines.size())
            return fail("a block is not closed");
        out->text += lines[i] + "\n";
        if (language.empty()) {
            out->blocks.push_back(body);
            continue;
        }
        // Only the first sh block is parsed; other languages and later sh blocks are kept as text
        // only.
        if (language != "sh" || shellRead)
            continue;
        shellRead = true;
        int terminal = 0;  // the terminal whose command comes next
        for (const std::string& raw : body) {
            const std::string l = Trim(raw);
            if (l.empty())
                continue;
            int number = 0;
            // A comment like "# terminal 2:" makes the next command line terminal 2's; sscanf
            // counts only the number, so what follows it is not checked.
            if (std::sscanf(l.c_str(), "# terminal %d:", &number) == 1) {
                terminal = number;
                continue;
            }
            if (l[0] == '#')
                continue;
            // Each terminal takes one command; a second marker for the same number followed by a
            // command fails.
            if (terminal) {
                if (out->terminals.count(terminal))
                    return fail("terminal " + std::to_string(terminal) + " has two commands");
                out->terminals[terminal] = l;
                terminal = 0;
                continue;
            }
            // Setup lines must all come before the first terminal command.
            if (!out->terminals.empty())
                return fail("a shell line after the terminals: " + l);
            out->setup.push_back(l);
        }
    }
    if (out->terminals.empty())
        return fail("its shell block starts no terminal");
    return 1;
}

// Both sides are squeezed, so a code span the README wraps over lines still matches: `make` and
// `run` on two lines of one span match "make run".
bool Quotes(const Section& section, const std::string& text) {
    return Squeeze(section.text).find("`" + Squeeze(text) + "`") != std::string::npos;
}

// "..." stands for any text: the first piece must start the line, later pieces are found in order,
// and the line must end at the last piece unless the pattern ends in "...". With "ok ...done" and
// "ok 3 done", "ok " is the prefix, and "done" is found at 5 and ends at 9, the line's length.
bool Matches(const std::string& line, const std::string& pattern) {
    size_t at = 0, from = 0;
    bool first = true;
    for (;;) {
        const size_t dots = pattern.find("...", from);
        const std::string piece = pattern.substr(from, dots == std::string::npos ? std::string::npos : dots - from);
        if (first) {
            if (!StartsWith(line, piece))
                return false;
            at = piece.size();
            first = false;
        } else if (!piece.empty()) {
            const size_t found = line.find(piece, at);
            if (found == std::string::npos)
                return false;
            at = found + piece.size();
        }
        if (dots == std::string::npos)
            return at == line.size() || (pattern.size() >= 3 && pattern.compare(pattern.size() - 3, 3, "...") == 0);
        from = dots + 3;
    }
}

// Quoted texts must appear as a code span in the section, which Validate checks; literal ones need
// not.
Text Quote(std::string text) {
    return Text{std::move(text), true};
}

Text Literal(std::string text) {
    return Text{std::move(text), false};
}

// Every answer given to exactly this line on this terminal, oldest first; empty for a terminal
// with none.
std::vector<std::string> Transcript::Answers(int terminal, const std::string& line) const {
    std::vector<std::string> out;
    auto it = typed.find(terminal);
    if (it == typed.end())
        return out;
    for (const auto& [typedLine, answer] : it->second)
        if (typedLine == line)
            out.push_back(answer);
    return out;
}

// Passes when any line of the answer matches; an empty answer has no lines and fails. The pattern
// also goes into texts for Validate.
Check Shows(Text pattern) {
    const std::string text = pattern.text;
    return Check{[text](const Transcript&, const std::string& answer) -> std::string {
                     for (const std::string& line : Lines(answer))
                         if (Matches(line, text))
                             return "";
                     return "no line of it is like \"" + text + "\"";
                 },
                 {pattern}};
}

Check FirstLine(Text pattern) {
    const std::string text = pattern.text;
    return Check{[text](const Transcript&, const std::string& answer) -> std::string {
                     // Tests only the text before the first newline; an empty answer gives an
                     // empty first line.
                     const std::string first = answer.substr(0, answer.find('\n'));
                     return Matches(first, text) ? "" : "its first line is not like \"" + text + "\"";
                 },
                 {pattern}};
}

// Each builder fills only the fields its kind uses.
Step TypeBlock(int terminal, int block) {
    Step s;
    s.kind = Step::kTypeBlock;
    s.terminal = terminal;
    s.block = block;
    return s;
}

Step Type(int terminal, Text line, std::vector<Check> checks) {
    Step s;
    s.kind = Step::kType;
    s.terminal = terminal;
    s.text = std::move(line);
    s.checks = std::move(checks);
    return s;
}

Step Await(int terminal, Text pattern) {
    Step s;
    s.kind = Step::kAwait;
    s.terminal = terminal;
    s.text = std::move(pattern);
    return s;
}

Step Until(int terminal, Text line, std::vector<Check> checks) {
    // Differs from Type only in its kind, which makes RunStep retry.
    Step s = Type(terminal, std::move(line), std::move(checks));
    s.kind = Step::kUntil;
    return s;
}

Step Shell(Text command) {
    Step s;
    s.kind = Step::kShell;
    s.text = std::move(command);
    return s;
}

Step Quit(int terminal) {
    Step s;
    s.kind = Step::kQuit;
    s.terminal = terminal;
    return s;
}

// Checks the entry against the section without running anything. Each terminal given a program
// must be started by the section, blocks must exist, and typing and waiting steps need a program.
// Every quoted text of a step or its checks must appear in the section.
std::string Validate(const Entry& entry, const std::string& readme) {
    Section section;
    std::string error;
    if (!ReadSection(readme, entry.title, &section, &error))
        return error;
    for (const auto& [number, program] : entry.programs)
        if (!section.terminals.count(number))
            return "section \"" + section.title + "\" starts no terminal " + std::to_string(number);
    for (const Step& step : entry.steps) {
        if (step.kind == Step::kTypeBlock && (step.block < 1 || step.block > static_cast<int>(section.blocks.size())))
            return "section \"" + section.title + "\" has no block " + std::to_string(step.block);
        if (step.kind != Step::kShell && step.kind != Step::kTypeBlock && step.kind != Step::kQuit &&
            !entry.programs.count(step.terminal))
            return "the entry does not say what terminal " + std::to_string(step.terminal) + " runs";
        // A step's own text is always listed, but only quoted texts are looked up in the section.
        std::vector<Text> texts = {step.text};
        for (const Check& check : step.checks)
            texts.insert(texts.end(), check.texts.begin(), check.texts.end());
        for (const Text& text : texts)
            if (text.quoted && !Quotes(section, text.text))
                return "section \"" + section.title + "\" does not say `" + text.text + "`";
    }
    return "";
}

// Replaces /tmp only as the start of a path: after the line's start or a space, tab, quote, = or
// :, and before the end or /, space, tab, quote or ;. With folder F, "cp x /tmp/y" gives "cp x
// F/y", while "/tmpdir" and "a/tmp" stay.
std::string MoveTmpPaths(const std::string& line, const std::string& folder) {
    std::string out;
    for (size_t at = 0; at < line.size();) {
        const bool wordStart = at == 0 || std::strchr(" \t\"'=:", line[at - 1]) != nullptr;
        const size_t end = at + 4;
        if (wordStart && line.compare(at, 4, "/tmp") == 0 &&
            (end == line.size() || std::strchr("/ \t\"';", line[end]) != nullptr)) {
            out += folder;
            at = end;
            continue;
        }
        out += line[at++];
    }
    return out;
}

std::string Run(const Entry& entry, const Options& options) {
    const std::string invalid = Validate(entry, options.readme);
    if (!invalid.empty())
        return invalid;
    // Validate has just read this section from the same text, so this read succeeds and its result
    // goes unchecked.
    Section section;
    std::string error;
    ReadSection(options.readme, entry.title, &section, &error);
    // The section's /tmp is a folder of this run's.
    const std::string tmp = options.scratch + "/system-tmp";
    std::error_code ec;
    fs::create_directories(tmp, ec);
    // Rewrites setup lines, terminal commands, block lines and the texts of typed and shell steps;
    // Await patterns and check texts keep /tmp as written.
    for (std::string& line : section.setup)
        line = MoveTmpPaths(line, tmp);
    for (auto& [number, command] : section.terminals)
        command = MoveTmpPaths(command, tmp);
    for (auto& block : section.blocks)
        for (std::string& line : block)
            line = MoveTmpPaths(line, tmp);
    // A copy, so the caller's entry keeps its texts; the session refers to this copy, the section
    // and options, all living until session.Run returns.
    Entry moved = entry;
    for (Step& step : moved.steps)
        if (step.kind == Step::kType || step.kind == Step::kUntil || step.kind == Step::kShell)
            step.text.text = MoveTmpPaths(step.text.text, tmp);
    Session session(moved, section, options);
    return session.Run();
}

}  // namespace readme
