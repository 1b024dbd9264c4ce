// Test helper: ending the programs a test had others start (a bridge's or a host's launch of the
// paint application), which are not the test's own children to kill. They are told apart by what
// they inherited: the shared-memory namespace each test has of its own (test_state_guard.cpp), which
// a started program must share to reach the test at all.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

/// The processes running `program` (any link to it) whose environment holds this process's
/// CORVANE_SHM_NAMESPACE; none when this process has none.
inline std::vector<pid_t> ProgramsStartedHere(const std::string& program) {
    std::vector<pid_t> found;
    const char* ours = std::getenv("CORVANE_SHM_NAMESPACE");
    std::error_code ec;
    const std::filesystem::path binary = std::filesystem::canonical(program, ec);
    if (!ours || !*ours || ec)
        return found;
    const std::string marker = std::string("CORVANE_SHM_NAMESPACE=") + ours;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code exe_ec;
        if (std::filesystem::read_symlink(entry.path() / "exe", exe_ec) != binary)
            continue;
        std::ifstream environ_file(entry.path() / "environ", std::ios::binary);
        const std::string environment((std::istreambuf_iterator<char>(environ_file)), std::istreambuf_iterator<char>());
        // Entries end with a null each: the marker must be one whole.
        const std::string whole = std::string(1, '\0') + marker + '\0';
        if (('\0' + environment).find(whole) != std::string::npos)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

/// Ends every `program` started for this test that still runs, and collects those that are this
/// process's children (another's is its parent's to collect).
inline void EndProgramsStartedHere(const std::string& program) {
    for (const pid_t pid : ProgramsStartedHere(program)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

/// EndProgramsStartedHere at the end of its scope, however the test ended: a failed test leaves
/// none running.
class EndsProgramsStartedHere {
public:
    explicit EndsProgramsStartedHere(std::string program) : program_(std::move(program)) {}
    ~EndsProgramsStartedHere() { EndProgramsStartedHere(program_); }
    EndsProgramsStartedHere(const EndsProgramsStartedHere&) = delete;
    EndsProgramsStartedHere& operator=(const EndsProgramsStartedHere&) = delete;

private:
    std::string program_;
};
