// Every test program carries this file (cmake/TestPrograms.cmake): after each test, and again after
// each suite, it puts back the process's environment, current folder and file-creation mask as they
// were when the test (the suite) began. A test that points HOME or TMPDIR at its own folder, or
// moves into one, would otherwise hand that to every later test of the program, which then nests
// its folders in a folder already removed or runs somewhere else than it thinks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

extern char** environ;

namespace {

class ProcessState {
public:
    static ProcessState Now() {
        ProcessState s;
        s.env_ = Environment();
        char buffer[4096];
        if (getcwd(buffer, sizeof buffer))
            s.cwd_ = buffer;
        s.umask_ = umask(0);
        umask(s.umask_);
        return s;
    }

    // Only what differs is written back: a variable set again is a write a thread the test left
    // running might race with.
    void Restore() const {
        const std::map<std::string, std::string> now = Environment();
        for (const auto& [name, value] : now)
            if (!env_.count(name))
                unsetenv(name.c_str());
        for (const auto& [name, value] : env_) {
            auto it = now.find(name);
            if (it == now.end() || it->second != value)
                setenv(name.c_str(), value.c_str(), 1);
        }
        umask(umask_);
        char buffer[4096];
        if (!cwd_.empty() && (!getcwd(buffer, sizeof buffer) || cwd_ != buffer) && chdir(cwd_.c_str()) != 0)
            ADD_FAILURE() << "cannot go back to " << cwd_ << ": " << std::strerror(errno);
    }

private:
    static std::map<std::string, std::string> Environment() {
        std::map<std::string, std::string> env;
        for (char** entry = environ; entry && *entry; ++entry) {
            const char* equals = std::strchr(*entry, '=');
            if (equals)
                env.emplace(std::string(*entry, static_cast<size_t>(equals - *entry)), std::string(equals + 1));
        }
        return env;
    }

    std::map<std::string, std::string> env_;
    std::string cwd_;
    mode_t umask_ = 022;
};

class StateGuard : public testing::EmptyTestEventListener {
    void OnTestSuiteStart(const testing::TestSuite&) override { suite_ = ProcessState::Now(); }
    void OnTestStart(const testing::TestInfo&) override { test_ = ProcessState::Now(); }
    void OnTestEnd(const testing::TestInfo&) override { test_.Restore(); }
    void OnTestSuiteEnd(const testing::TestSuite&) override { suite_.Restore(); }

    ProcessState suite_;
    ProcessState test_;
};

// Registered before main runs; GoogleTest owns the listener from here on.
[[maybe_unused]] const bool kInstalled = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new StateGuard);
    return true;
}();

}  // namespace
