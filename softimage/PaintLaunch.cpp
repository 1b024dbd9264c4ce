#include "PaintLaunch.h"

#include "local_path.h"

#include "mfc/afxdlgs.h"
#include "mfc/afxwin.h"
#include "winreg.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

extern char** environ;

PaintLinkTiming g_paintLinkTiming;

namespace {

constexpr const char* kDirectoriesKey = "Software\\Corvane\\Tessara\\Directories";
// Room for a chosen path: the longest path the file dialog hands back.
constexpr size_t kChosenPathBytes = 32768;

// The applications started and not yet collected. Plain storage without a destructor: the main
// dialog, a static object itself, reaps from its destructor, which may run after every other
// static object of the library has gone. A launch that finds every slot taken (by programs still
// running) is not collected here.
constexpr size_t kLaunchSlots = 64;
pid_t g_launched[kLaunchSlots];
size_t g_launchedCount = 0;

// A text value of any length; empty when missing or not text.
std::string ReadText(HKEY key, const char* name) {
    if (!key)
        return {};
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0)
        return {};
    std::vector<char> text(size + 1, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
        return {};
    return std::string(text.data());
}

// A regular file we can open for reading.
bool Readable(const std::string& path) {
    if (path.empty())
        return false;
    const int fd = ::open(LocalPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

// The open-file dialog "Location of Tessara", starting at path; 1 with *path the choice.
int AskForExecutable(CWnd* owner, std::string* path) {
    CFileDialog dialog(TRUE, "exe", nullptr, OFN_LONGNAMES | OFN_PATHMUSTEXIST, "Programs (*.exe)|*.exe||", owner);
    std::vector<char> file(std::max(kChosenPathBytes, path->size() + 1), '\0');
    std::copy(path->begin(), path->end(), file.begin());
    dialog.m_ofn.lpstrFile = file.data();
    dialog.m_ofn.nMaxFile = static_cast<DWORD>(file.size());
    dialog.m_ofn.lpstrTitle = "Location of Tessara";
    dialog.m_ofn.nFilterIndex = 1;
    if (dialog.DoModal() != IDOK)
        return 0;
    *path = static_cast<const char*>(dialog.GetPathName());
    return 1;
}

// Stores the program the user chose; the key is made only now, when there is something to keep.
void RememberExecutable(const std::string& exe) {
    HKEY key = nullptr;
    char keyClass[] = "Base Directory";
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kDirectoriesKey, 0, keyClass, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        AfxMessageBox("Failed to open Registry Key");
        return;
    }
    RegSetValueExA(key, "EXE Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(exe.c_str()),
                   static_cast<DWORD>(exe.size() + 1));
    RegCloseKey(key);
}

}  // namespace

int FindPaintExecutable(CWnd* owner, std::string* path) {
    // Reading the settings changes nothing: the key is opened for reading, and a missing key
    // means no settings.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kDirectoriesKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        key = nullptr;
    // A path the user chose before wins; else the installation folder's program.
    std::string exe = ReadText(key, "EXE Path");
    if (exe.empty()) {
        const std::string folder = ReadText(key, "Base Directory");
        if (!folder.empty())
            exe = folder + "\\Tessara.exe";
    }
    if (key)
        RegCloseKey(key);
    while (!Readable(exe)) {
        if (!AskForExecutable(owner, &exe))
            return 0;
        RememberExecutable(exe);
    }
    *path = LocalPath(exe);
    return 1;
}

namespace {

// Where the started application's output goes: "<name>.log" in the temporary folder (this user's
// private one), the name without its extension, made anew for each start. -1 when it cannot be
// made (the output is then dropped).
int OpenOutputLog(const std::string& program, std::string* path) {
    char folder[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathA(sizeof folder, folder);
    if (n == 0 || n >= sizeof folder)
        return -1;
    std::string stem = std::filesystem::path(program).stem().string();
    if (stem.empty())
        stem = "Tessara";
    *path = LocalPath(folder);
    if (!path->empty() && path->back() != '/')
        *path += '/';
    *path += stem + ".log";
    return ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

int LaunchPaintApplication(const std::string& path, pid_t* pid) {
    ReapPaintApplications();
    // The program is named from its own folder once the child has moved there.
    std::error_code ec;
    std::string program = std::filesystem::absolute(path, ec).string();
    if (ec)
        return 0;
    const size_t slash = program.rfind('/');
    const std::string folder = slash == 0 ? "/" : program.substr(0, slash);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return 0;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return 0;
    }
    // Nothing of the host's but its environment: standard input is /dev/null (a program sharing
    // the host's terminal would take the keys typed there), the output goes to a log of its own
    // that our debug output names, and no other descriptor of the host reaches it.
    std::string logPath;
    const int log = OpenOutputLog(program, &logPath);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (log >= 0) {
        posix_spawn_file_actions_adddup2(&actions, log, 1);
        posix_spawn_file_actions_adddup2(&actions, log, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    char* argv[] = {program.data(), nullptr};
    pid_t child = -1;
    const int rc = posix_spawn(&child, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (log >= 0)
        ::close(log);
    if (rc != 0)
        return 0;
    OutputDebugStringA(("Tessara bridge: started " + program + " (process " + std::to_string(child) +
                        "); its output goes to " + (log >= 0 ? logPath : std::string("/dev/null")) + "\n")
                           .c_str());
    if (g_launchedCount < kLaunchSlots)
        g_launched[g_launchedCount++] = child;
    *pid = child;
    return 1;
}

void ReapPaintApplications() {
    const auto ended = [](pid_t pid) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    };
    g_launchedCount = static_cast<size_t>(std::remove_if(g_launched, g_launched + g_launchedCount, ended) - g_launched);
}

int IsOwnUsersWindow(HWND hwnd) {
    DWORD pid = 0;
    if (!hwnd || !IsWindow(hwnd) || !GetWindowThreadProcessId(hwnd, &pid) || pid == 0)
        return 0;
    if (pid == static_cast<DWORD>(::getpid()))
        return 1;
    struct stat st {};
    const std::string proc = "/proc/" + std::to_string(pid);
    return ::stat(proc.c_str(), &st) == 0 && st.st_uid == ::geteuid() ? 1 : 0;
}
