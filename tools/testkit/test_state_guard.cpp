// Every test program carries this file (cmake/TestPrograms.cmake): after each test, and again after
// each suite, it puts back the process's environment, current folder and file-creation mask as they
// were when the test (the suite) began. A test that points HOME or TMPDIR at its own folder, or
// moves into one, would otherwise hand that to every later test of the program, which then nests
// its folders in a folder already removed or runs somewhere else than it thinks.
//
// Each test also gets a runtime folder of its own (XDG_RUNTIME_DIR, mode 0700, removed after the
// test): the private folder of the code under test lies beneath it when the variable names a sound
// folder, as on a desktop login, and must neither outlive the test nor be the user's own. With
// CORVANE_TEST_NO_RUNTIME_FOLDER set (and not 0) the test runs as on a machine that offers no
// runtime folder (servers, containers, remote logins): XDG_RUNTIME_DIR is unset and TMPDIR, where
// the private folder then lies, names the test's own folder, so that tests run side by side never
// share a private folder.
//
// Each test also gets a shared-memory namespace of its own (CORVANE_SHM_NAMESPACE, beneath the one
// the program was given, if any): at the test's end every object made under it, by the test or by
// the programs it started, is removed, whoever ended without removing it. So are the window
// channels that ended processes left in the short channel folders in /tmp.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

// A folder made for one test and removed with everything in it when the test is over.
class RuntimeFolder {
public:
    /// Makes "<temporary folder>/corvane-runtime-<pid>-XXXXXX" (short: sockets are made beneath it)
    /// and points XDG_RUNTIME_DIR at it, or, without a runtime folder, unsets XDG_RUNTIME_DIR and
    /// points TMPDIR at it.
    void Begin() {
        // A death test's child started anew runs the test again: it keeps the folder of the test
        // that started it (in its environment), which removes it.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty())
            return;
        std::string base = testing::TempDir();
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        std::string pattern = base + "/corvane-runtime-" + std::to_string(getpid()) + "-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) {
            // Without a folder of its own the test must not share the user's: the private folder
            // then lies under TMPDIR, as on a machine without a runtime folder.
            unsetenv("XDG_RUNTIME_DIR");
            return;
        }
        path_ = buffer.data();
        if (WithoutRuntimeFolder()) {
            unsetenv("XDG_RUNTIME_DIR");
            setenv("TMPDIR", path_.c_str(), 1);
            return;
        }
        setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    /// Removes the folder; the environment is put back by the state guard.
    void End() {
        if (path_.empty())
            return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        path_.clear();
    }

private:
    static bool WithoutRuntimeFolder() {
        const char* value = std::getenv("CORVANE_TEST_NO_RUNTIME_FOLDER");
        return value && *value && std::strcmp(value, "0") != 0;
    }

    std::string path_;
};

// A shared-memory namespace made for one test, and at its end every object left under it removed.
class SharedMemoryNamespace {
public:
    /// Points CORVANE_SHM_NAMESPACE at "<outer>-t<pid>-<suite>-<test>" ("<outer>-" only when the
    /// program was given one), so that a run given a namespace of its own finds every object its
    /// tests made beneath it.
    void Begin(const testing::TestInfo& test) {
        const char* outer = std::getenv(kVariable);
        std::string name = outer && *outer ? std::string(outer) + "-" : std::string();
        name += "t" + std::to_string(getpid()) + "-" + test.test_suite_name() + "-" + test.name();
        setenv(kVariable, name.c_str(), 1);
        // The object names carry the namespace with every character outside [A-Za-z0-9._-] as '_'.
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
                c = '_';
        prefix_ = "cv-" + std::to_string(geteuid()) + "-" + name + "-";
    }
    /// Removes the objects; the environment is put back by the state guard.
    void End() {
        if (prefix_.empty())
            return;
        if (DIR* dir = opendir("/dev/shm")) {
            std::vector<std::string> left;
            while (const dirent* entry = readdir(dir))
                if (std::strncmp(entry->d_name, prefix_.c_str(), prefix_.size()) == 0)
                    left.push_back(std::string("/") + entry->d_name);
            closedir(dir);
            for (const std::string& object : left)
                shm_unlink(object.c_str());
        }
        prefix_.clear();
    }

private:
    static constexpr const char* kVariable = "CORVANE_SHM_NAMESPACE";
    std::string prefix_;
};

// The window channels of processes that ended without closing them (a peer the test killed) are
// sockets named by their process id; in the user's short channel folders in /tmp nobody looks for
// them again once the test is over. A test's end does what the next look would: it removes those
// sockets, and each short folder left empty.
void RemoveEndedChannels() {
    const std::string prefix = "corvane-windows-" + std::to_string(geteuid()) + "-";
    DIR* tmp = opendir("/tmp");
    if (!tmp)
        return;
    std::vector<std::string> folders;
    while (const dirent* entry = readdir(tmp))
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
            folders.push_back(std::string("/tmp/") + entry->d_name);
    closedir(tmp);
    for (const std::string& folder : folders) {
        struct stat st {};
        if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            continue;
        if (DIR* dir = opendir(folder.c_str())) {
            std::vector<std::string> ended;
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                struct stat process {};
                if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
                    stat(("/proc/" + name).c_str(), &process) != 0)
                    ended.push_back(folder + "/" + name);
            }
            closedir(dir);
            for (const std::string& channel : ended)
                if (lstat(channel.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid())
                    unlink(channel.c_str());
        }
        rmdir(folder.c_str());  // stays while it holds a live channel
    }
}

class StateGuard : public testing::EmptyTestEventListener {
    void OnTestSuiteStart(const testing::TestSuite&) override { suite_ = ProcessState::Now(); }
    void OnTestStart(const testing::TestInfo& test) override {
        test_ = ProcessState::Now();
        runtime_.Begin();
        shared_memory_.Begin(test);
    }
    void OnTestEnd(const testing::TestInfo&) override {
        test_.Restore();
        runtime_.End();
        shared_memory_.End();
        RemoveEndedChannels();
    }
    void OnTestSuiteEnd(const testing::TestSuite&) override { suite_.Restore(); }

    ProcessState suite_;
    ProcessState test_;
    RuntimeFolder runtime_;
    SharedMemoryNamespace shared_memory_;
};

// Registered before main runs; GoogleTest owns the listener from here on.
[[maybe_unused]] const bool kInstalled = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new StateGuard);
    return true;
}();

}  // namespace
