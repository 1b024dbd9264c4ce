#include "savefile.h"

#include "access_list.h"
#include "captured_errors.h"
#include "open_files_limit.h"
#include "printable.h"
#include "scratch_dir.h"
#include "skipped_cases.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <poll.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Where a test's child process kills itself: at a save's sync (fsync, or a group's syncfs), or as
// a folder of the save's own is made, before or after the call.
enum class KillAt { kNowhere, kSync, kBeforeOwnFolder, kAfterOwnFolder };
KillAt g_killAt = KillAt::kNowhere;
// Where a test sets it, called as a folder of the save's own was just made (in fd, as path).
std::function<void(int fd, const char* path)> g_ownFolderMade;

// Every syncfs of the process passes through here, so that a test can have it answer as a disk
// that failed a write would: the errno to answer, or 0 for the system's call.
int g_syncfsError = 0;

extern "C" int syncfs(int fd) noexcept {
    using Sync = int (*)(int);
    static const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "syncfs"));
    if (g_killAt == KillAt::kSync)
        raise(SIGKILL);
    if (g_syncfsError != 0) {
        errno = g_syncfsError;
        return -1;
    }
    return real(fd);
}


extern "C" int fsync(int fd) {
    using Sync = int (*)(int);
    static const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
    if (g_killAt == KillAt::kSync)
        raise(SIGKILL);
    return real(fd);
}

// Where a test sets it, setting an access list on a descriptor answers this errno, as a file system
// out of room for it would.
int g_fsetxattrError = 0;

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) noexcept {
    using Set = int (*)(int, const char*, const void*, size_t, int);
    static const auto real = reinterpret_cast<Set>(dlsym(RTLD_NEXT, "fsetxattr"));
    if (g_fsetxattrError != 0 && std::strcmp(name, "system.posix_acl_access") == 0) {
        errno = g_fsetxattrError;
        return -1;
    }
    return real(fd, name, value, size, flags);
}

// Where a test sets it, removing an access list from a descriptor answers this errno.
int g_fremovexattrError = 0;

extern "C" int fremovexattr(int fd, const char* name) noexcept {
    using Remove = int (*)(int, const char*);
    static const auto real = reinterpret_cast<Remove>(dlsym(RTLD_NEXT, "fremovexattr"));
    if (g_fremovexattrError != 0 && std::strcmp(name, "system.posix_acl_access") == 0) {
        errno = g_fremovexattrError;
        return -1;
    }
    return real(fd, name);
}

extern "C" int mkdirat(int fd, const char* path, mode_t mode) noexcept {
    using Make = int (*)(int, const char*, mode_t);
    static const auto real = reinterpret_cast<Make>(dlsym(RTLD_NEXT, "mkdirat"));
    const bool own = std::strncmp(path, ".~sv.out.", 9) == 0;
    if (own && g_killAt == KillAt::kBeforeOwnFolder)
        raise(SIGKILL);
    const int made = real(fd, path, mode);
    if (own && g_killAt == KillAt::kAfterOwnFolder)
        raise(SIGKILL);
    if (own && made == 0 && g_ownFolderMade)
        g_ownFolderMade(fd, path);
    return made;
}

namespace {

constexpr uid_t kOtherUser = 65534;
constexpr uid_t kSaver = static_cast<uid_t>(-1);  // in a table of owners: the user the test runs as
constexpr gid_t kNoGroup = static_cast<gid_t>(-1);  // in a table of groups: the saver's own

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dir) {
        const dirent* e = readdir(dir);
        if (!e)
            break;
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    if (dir)
        closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

int Save(const std::string& path, const std::string& text, const savefile::Options& options = {}) {
    std::string error;
    return savefile::SaveBytes(path, text.data(), text.size(), &error, options);
}

// A pid that belonged to a process of ours that has ended.
pid_t DeadPid() {
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

// Runs fn in a child process; returns its exit code (or 128 + signal).
template <class Fn>
int InChild(Fn&& fn) {
    const pid_t child = fork();
    if (child == 0)
        _exit(fn());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Writes all of text to fd: false when it could not.
bool WriteAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Everything read from fd until its end.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Runs fn in a child process and gives back the text it answered (its exit code 0). The answer is
// read while the child runs: one longer than a pipe holds would otherwise never end.
std::string AnswerOfChild(const std::function<std::string()>& fn) {
    int ends[2];
    if (pipe(ends) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        _exit(WriteAll(ends[1], fn()) ? 0 : 1);
    }
    close(ends[1]);
    const std::string text = child > 0 ? ReadAll(ends[0]) : std::string();
    close(ends[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return "no child";
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code == 0 ? text : "the child ended with " + std::to_string(code);
}

class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : old_(umask(mask)) {}
    ~UmaskScope() { umask(old_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t old_;
};

}  // namespace

TEST(SaveFile, KeepsTheReplacedFilesModeAndGivesANewFileTheUmasksMode) {
    ScratchDir dir;
    const struct {
        const char* what;
        mode_t existing;  // 0: no file yet
        mode_t mask;
        mode_t expected;
        mode_t without = 0;  // Options::withoutBits
    } kCases[] = {
        {"new file, umask 022", 0, 022, 0644},
        {"new file, umask 077", 0, 077, 0600},
        {"0644 file", 0644, 077, 0644},
        {"0600 file", 0600, 022, 0600},
        {"0755 file", 0755, 022, 0755},
        {"0660 file", 0660, 0, 0660},
        {"0666 file, nobody else to write it", 0666, 0, 0644, S_IWGRP | S_IWOTH},
        {"0772 file, nobody else to write it", 0772, 0, 0750, S_IWGRP | S_IWOTH},
        {"new file, umask 0, nobody else to write it", 0, 0, 0644, S_IWGRP | S_IWOTH},
    };
    int n = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("file" + std::to_string(n++));
        if (c.existing) {
            WriteText(path, "old");
            ASSERT_EQ(0, chmod(path.c_str(), c.existing));
        }
        UmaskScope mask(c.mask);
        savefile::Options options;
        options.withoutBits = c.without;
        ASSERT_EQ(1, Save(path, "new contents", options));
        EXPECT_EQ("new contents", ReadText(path));
        EXPECT_EQ(c.expected, ModeOf(path) & 07777);
        EXPECT_TRUE(S_ISREG(ModeOf(path)));
    }
    EXPECT_EQ(std::size(kCases), Entries(dir.Path()).size()) << "no temporary left";
}

TEST(SaveFile, RefusesATargetTheUserMayNotWriteAndChangesNothing) {
    ScratchDir dir;
    const std::string locked = dir.File("locked.txt");
    WriteText(locked, "keep me");
    ASSERT_EQ(0, chmod(locked.c_str(), 0444));
    savefile::PendingSave save;
    EXPECT_EQ(0, save.Begin(locked));
    EXPECT_EQ(EACCES, errno);
    EXPECT_NE(std::string::npos, save.Error().find("locked.txt"));
    EXPECT_EQ("keep me", ReadText(locked));
    EXPECT_EQ(std::vector<std::string>{"locked.txt"}, Entries(dir.Path()));

    // Another user in a folder everybody may write: the folder would let the rename through, the
    // file's permission must not.
    if (geteuid() != 0)
        GTEST_SKIP() << "the other-user case needs root to take uid 65534";
    ASSERT_EQ(0, chmod(dir.Path().c_str(), 01777));
    const std::string mine = dir.File("mine.txt");
    WriteText(mine, "root's");
    ASSERT_EQ(0, chmod(mine.c_str(), 0644));
    const int code = InChild([&] {
        if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)
            return 10;
        savefile::PendingSave other;
        if (other.Begin(mine))
            return 11;
        return errno == EACCES ? 0 : 12;
    });
    EXPECT_EQ(0, code);
    EXPECT_EQ("root's", ReadText(mine));
    EXPECT_EQ((std::vector<std::string>{"locked.txt", "mine.txt"}), Entries(dir.Path()));
}

TEST(SaveFile, WritesThroughASymlinkedTarget) {
    ScratchDir dir;
    ASSERT_EQ(0, mkdir(dir.File("real").c_str(), 0755));
    const std::string real = dir.File("real/scene.dat");
    WriteText(real, "old");
    ASSERT_EQ(0, chmod(real.c_str(), 0640));
    ASSERT_EQ(0, symlink("real/scene.dat", dir.File("link1").c_str()));           // relative
    ASSERT_EQ(0, symlink(dir.File("link1").c_str(), dir.File("link2").c_str()));  // a chain
    ASSERT_EQ(0, symlink("real/new.dat", dir.File("dangling").c_str()));

    ASSERT_EQ(1, Save(dir.File("link2"), "through two links"));
    EXPECT_TRUE(S_ISLNK(ModeOf(dir.File("link1"))));
    EXPECT_TRUE(S_ISLNK(ModeOf(dir.File("link2"))));
    EXPECT_EQ("through two links", ReadText(real));
    EXPECT_EQ(0640u, ModeOf(real) & 07777);

    ASSERT_EQ(1, Save(dir.File("dangling"), "made"));
    EXPECT_TRUE(S_ISLNK(ModeOf(dir.File("dangling"))));
    EXPECT_EQ("made", ReadText(dir.File("real/new.dat")));

    // Shared folders ask for links to be refused, never followed.
    savefile::Options noLinks;
    noLinks.followLinks = false;
    EXPECT_EQ(0, Save(dir.File("link1"), "refused", noLinks));
    EXPECT_EQ("through two links", ReadText(real));
    EXPECT_EQ((std::vector<std::string>{"dangling", "link1", "link2", "real"}), Entries(dir.Path()));
    EXPECT_EQ((std::vector<std::string>{"new.dat", "scene.dat"}), Entries(dir.File("real")));
}

// A save follows a link only where it is the saver's own or root's, whatever folder holds it: a link
// of another user, at the target or at a folder on the way, is neither followed nor replaced, by a
// single save or a group, and the refusal is one line naming the link and its owner. The links
// belong to their users through lchown, as if those users had made them; the saves run as root and,
// in a child, as uid 65534, from the test's folder (the folders above may be private).
TEST(SaveFile, FollowsOnlyLinksOfTheSaverOrRoot) {
    if (geteuid() != 0)
        GTEST_SKIP() << "links and folders of other users (uid 65534, 65533) need root to make";
    constexpr uid_t kThirdUser = 65533;
    const struct {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        uid_t saver;
        bool followed;
    } kCases[] = {
        {"another user's link in a sticky folder everybody may write", 01777, 0, kOtherUser, 0, false},
        {"our own link there", 01777, 0, 0, 0, true},
        {"another user's link in a folder without the sticky bit", 0777, 0, kOtherUser, 0, false},
        {"another user's link in a sticky folder of that user's", 01777, kOtherUser, kOtherUser, 0, false},
        {"another user's link in a sticky folder only its owner may write", 01755, 0, kOtherUser, 0, false},
        {"another user's link in a folder only that user may write", 0755, kOtherUser, kOtherUser, 0, false},
        {"another user's link in a folder of that user's everybody may write", 0777, kOtherUser, kOtherUser, 0, false},
        {"our own link in a folder of another user's", 0755, kOtherUser, 0, 0, true},
        {"our own link in a sticky folder of another user's", 01777, kOtherUser, 0, 0, true},
        {"uid 65534 following its own link in root's sticky folder", 01777, 0, kOtherUser, kOtherUser, true},
        {"uid 65534 following root's link in a folder of its own", 0755, kOtherUser, 0, kOtherUser, true},
        {"uid 65534 and a link of uid 65533 in uid 65534's sticky folder", 01777, kOtherUser, kThirdUser, kOtherUser,
         false},
        {"uid 65534 and a link of uid 65533 in a folder of uid 65533's", 0777, kThirdUser, kThirdUser, kOtherUser,
         false},
    };
    // The ways a link may stand between the save and the file it names.
    const struct {
        const char* what;
        const char* target;   // from the folder that holds the link
        const char* link;     // the link on the way
        const char* reaches;  // the file of the victim's folder the save writes when it follows it
        bool group;
    } kSaves[] = {
        {"a link at the target, a single save", "q.lwo", "q.lwo", "precious", false},
        {"a link at the target, a group", "q.lwo", "q.lwo", "precious", true},
        {"a link to a folder on the way, a single save", "scenes/precious", "scenes", "precious", false},
        {"a link to a folder on the way, a group", "scenes/new.lwo", "scenes", "new.lwo", true},
    };
    ScratchDir dir;
    ASSERT_EQ(0, chmod(dir.Path().c_str(), 0755));
    int n = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string name = "case" + std::to_string(n++);
        const std::string folder = dir.File(name);
        const std::string victim = dir.File(name + "-victim");
        // The file the links name: the saver's own, private, in a private folder of the saver.
        ASSERT_EQ(0, mkdir(victim.c_str(), 0700));
        ASSERT_EQ(0, chown(victim.c_str(), c.saver, c.saver));
        WriteText(victim + "/precious", "precious");
        ASSERT_EQ(0, chown((victim + "/precious").c_str(), c.saver, c.saver));
        ASSERT_EQ(0, chmod((victim + "/precious").c_str(), 0600));
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        for (const auto& [link, to] : {std::pair<const char*, std::string>{"q.lwo", "../" + name + "-victim/precious"},
                                       {"scenes", "../" + name + "-victim"}}) {
            ASSERT_EQ(0, symlink(to.c_str(), (folder + "/" + link).c_str()));
            ASSERT_EQ(0, lchown((folder + "/" + link).c_str(), c.linkOwner, c.linkOwner));
        }
        ASSERT_EQ(0, chown(folder.c_str(), c.folderOwner, c.folderOwner));
        ASSERT_EQ(0, chmod(folder.c_str(), c.folderMode));
        for (const auto& save : kSaves) {
            SCOPED_TRACE(save.what);
            WriteText(victim + "/precious", "precious");
            const std::string target = name + "/" + save.target;
            const std::string linkPath = name + "/" + save.link;
            // The save's answer and message, as the saver: "1" or "0: <message>".
            const std::string said = AnswerOfChild([&] {
                if (chdir(dir.Path().c_str()) != 0 || setgid(c.saver) != 0 || setuid(c.saver) != 0)
                    return std::string("cannot become the saver");
                std::string error;
                if (!save.group)
                    return savefile::SaveBytes(target, "scene", 5, &error) ? std::string("1") : "0: " + error;
                savefile::SaveGroup group;
                const int saved = group.Add(target, "scene", 5) && group.Commit();
                return saved ? std::string("1") : "0: " + group.Error();
            });
            if (c.followed) {
                EXPECT_EQ("1", said);
                EXPECT_EQ("scene", ReadText(victim + "/" + save.reaches));
            } else {
                ASSERT_EQ(0u, said.rfind("0: ", 0)) << said;
                EXPECT_NE(std::string::npos, said.find(linkPath + ": a link of ")) << said;
                // Named where it leads, so that the saver may save to that place itself.
                EXPECT_NE(std::string::npos, said.find("; it leads to " + name + "/../" + name + "-victim")) << said;
                EXPECT_NE(std::string::npos, said.find("uid " + std::to_string(c.linkOwner))) << said;
                EXPECT_EQ(std::string::npos, said.find('\n')) << said;
                EXPECT_EQ("precious", ReadText(victim + "/precious"));
            }
            EXPECT_EQ((std::vector<std::string>{"q.lwo", "scenes"}), Entries(folder)) << "the links stay, nothing is left";
            EXPECT_TRUE(S_ISLNK(ModeOf(folder + "/q.lwo")));
            std::filesystem::remove(victim + "/new.lwo");
            EXPECT_EQ(std::vector<std::string>{"precious"}, Entries(victim));
        }
    }

    // Chains, loops and devices: a chain is followed only while every link of it may be; a loop
    // and a device are refused as they are.
    const std::string chains = dir.File("chains");
    ASSERT_EQ(0, mkdir(chains.c_str(), 0777));
    ASSERT_EQ(0, chmod(chains.c_str(), 0777));
    ASSERT_EQ(0, mkdir(dir.File("chains-victim").c_str(), 0700));
    WriteText(dir.File("chains-victim/precious"), "precious");
    const auto link = [&](const std::string& at, const std::string& to, uid_t owner) {
        ASSERT_EQ(0, symlink(to.c_str(), (chains + "/" + at).c_str()));
        ASSERT_EQ(0, lchown((chains + "/" + at).c_str(), owner, owner));
    };
    link("theirs", "../chains-victim/precious", kOtherUser);
    link("mine-to-theirs", "theirs", 0);
    link("theirs-to-mine", "mine", kOtherUser);
    link("mine", "../chains-victim/precious", 0);
    link("loop", "loop", 0);
    link("zero", "/dev/zero", 0);
    link("dir-theirs", "../chains-victim", kOtherUser);
    link("dir-mine-to-theirs", "dir-theirs", 0);
    link("ping", "pong", 0);
    link("pong", "ping", 0);
    link("dir-loop", "dir-loop", 0);
    link("their-loop", "their-loop", kOtherUser);
    link("dev", "/dev", 0);
    link("odd", "../chains-victim/pre\ncious", kOtherUser);
    const struct {
        const char* path;
        bool saved;
        const char* said;  // part of the refusal
    } kChains[] = {
        {"mine", true, ""},
        {"mine-to-theirs", false, "chains/theirs: a link of user nobody (uid 65534)"},
        {"theirs-to-mine", false, "chains/theirs-to-mine: a link of user nobody (uid 65534)"},
        {"dir-mine-to-theirs/precious", false, "chains/dir-theirs: a link of user nobody (uid 65534)"},
        {"loop", false, "too many links"},
        {"ping", false, "too many links"},
        {"dir-loop/precious", false, "too many links"},
        {"their-loop", false, "chains/their-loop: a link of user nobody (uid 65534)"},
        {"zero", false, "not a regular file"},
        {"dev/zero", false, "not a regular file"},
        {"odd", false, "chains/odd: a link of user nobody (uid 65534) is not followed (a save follows only links of "
                       "its own user or of root); it leads to " },
    };
    for (const auto& c : kChains) {
        for (const bool group : {false, true}) {
            SCOPED_TRACE(std::string(c.path) + (group ? ", a group" : ", a single save"));
            WriteText(dir.File("chains-victim/precious"), "precious");
            const std::string target = chains + "/" + c.path;
            std::string error;
            if (group) {
                savefile::SaveGroup saves;
                EXPECT_EQ(c.saved ? 1 : 0, saves.Add(target, "scene", 5) && saves.Commit()) << saves.Error();
                error = saves.Error();
            } else {
                EXPECT_EQ(c.saved ? 1 : 0, savefile::SaveBytes(target, "scene", 5, &error)) << error;
            }
            EXPECT_EQ(c.saved ? "scene" : "precious", ReadText(dir.File("chains-victim/precious")));
            EXPECT_NE(std::string::npos, error.find(c.said)) << error;
            if (std::string(c.path) != "odd") {  // its link's text holds a newline, given as it is (below)
                EXPECT_EQ(std::string::npos, error.find('\n')) << error;
            }
        }
    }
    // Where a link leads is anyone's text, given as it is: the line that prints the reason escapes it
    // once, and it stays one line.
    std::string error;
    EXPECT_EQ(0, savefile::SaveBytes(chains + "/odd", "scene", 5, &error));
    EXPECT_NE(std::string::npos, error.find("it leads to " + chains + "/../chains-victim/pre\ncious")) << error;
    const std::string line = printable::Line(error);
    EXPECT_NE(std::string::npos, line.find("/../chains-victim/pre\\x0Acious")) << line;
    EXPECT_EQ(std::string::npos, line.find("\\\\x0A")) << "escaped once: " << line;
    EXPECT_EQ(std::string::npos, line.find('\n')) << line;
    EXPECT_EQ(std::vector<std::string>{"precious"}, Entries(dir.File("chains-victim")));
    EXPECT_EQ(14u, Entries(chains).size()) << "nothing made beside the links";
}

TEST(SaveFile, ARelativeTargetIsFoundFromTheFolderGiven) {
    ScratchDir dir;
    ASSERT_EQ(0, mkdir(dir.File("before").c_str(), 0755));
    const int folder = open(dir.File("before").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // The folder moves after it was opened: the save follows the descriptor, not the name.
    ASSERT_EQ(0, rename(dir.File("before").c_str(), dir.File("after").c_str()));
    ASSERT_EQ(0, mkdir(dir.File("before").c_str(), 0755));
    savefile::Options at;
    at.folder = folder;
    EXPECT_EQ(1, Save("cache.bin", "cached", at));
    EXPECT_EQ(1, Save(dir.File("after/absolute.bin"), "absolute", at));
    close(folder);
    EXPECT_EQ("cached", ReadText(dir.File("after/cache.bin")));
    EXPECT_EQ("absolute", ReadText(dir.File("after/absolute.bin")));
    EXPECT_TRUE(Entries(dir.File("before")).empty());
}

// "/proc/self/fd/N/x" saves into the folder open on N, not into whatever its old name now names:
// the link's text of a removed folder reads "<name> (deleted)", a name anyone may make beside it.
TEST(SaveFile, ThroughAnOpenFolderTheFolderItselfIsWritten) {
    ScratchDir dir;
    auto openFolder = [&](const std::string& name) {
        EXPECT_EQ(0, mkdir(dir.File(name).c_str(), 0700));
        return open(dir.File(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    auto through = [](int fd, const std::string& rest) { return "/proc/self/fd/" + std::to_string(fd) + rest; };

    const int removed = openFolder("exchange");
    ASSERT_GE(removed, 0);
    ASSERT_EQ(0, rmdir(dir.File("exchange").c_str()));
    const std::string decoy = dir.File("exchange (deleted)");
    ASSERT_EQ(0, mkdir(decoy.c_str(), 0777));
    char text[4096];
    const ssize_t n = readlink(through(removed, "").c_str(), text, sizeof text);
    ASSERT_EQ(decoy, std::string(text, static_cast<size_t>(std::max<ssize_t>(n, 0)))) << "the link's text names the decoy";
    EXPECT_EQ(0, Save(through(removed, "/exchange.tsr"), "scene"));
    EXPECT_TRUE(Entries(decoy).empty());

    const int renamed = openFolder("before");
    ASSERT_GE(renamed, 0);
    ASSERT_EQ(0, rename(dir.File("before").c_str(), dir.File("after").c_str()));
    ASSERT_EQ(0, mkdir(dir.File("before").c_str(), 0777));
    EXPECT_EQ(1, Save(through(renamed, "/exchange.tsr"), "scene"));
    EXPECT_EQ("scene", ReadText(dir.File("after/exchange.tsr")));
    EXPECT_TRUE(Entries(dir.File("before")).empty());
    // Further down and back up again, still from the open folder.
    ASSERT_EQ(0, mkdir(dir.File("after/logs").c_str(), 0700));
    EXPECT_EQ(1, Save(through(renamed, "/logs/../logs/1.log"), "log"));
    EXPECT_EQ("log", ReadText(dir.File("after/logs/1.log")));

    // A walk that ends in such a link (the plug-in folder's) holds the open folder, under the name
    // it was given.
    savefile::WalkedPath walked;
    std::string why;
    ASSERT_EQ(1, savefile::WalkPath(AT_FDCWD, through(renamed, ""), /*followLast=*/true, {}, &walked, &why)) << why;
    EXPECT_EQ("", walked.name);
    EXPECT_EQ(through(renamed, ""), walked.folderPath);
    struct stat held {}, original {};
    ASSERT_EQ(0, fstat(walked.folder, &held));
    ASSERT_EQ(0, fstat(renamed, &original));
    EXPECT_TRUE(held.st_dev == original.st_dev && held.st_ino == original.st_ino);

    // Such a link names no file to replace: a file's descriptor and the folder itself are refused.
    WriteText(dir.File("file"), "kept");
    const int file = open(dir.File("file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    for (const std::string& path : {through(file, ""), through(renamed, ""), through(renamed, "/")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(0, Save(path, "replaced"));
    }
    EXPECT_EQ("kept", ReadText(dir.File("file")));
    EXPECT_EQ((std::vector<std::string>{"exchange.tsr", "logs"}), Entries(dir.File("after")));
    close(file);
    close(renamed);
    close(removed);
}

// Who besides its owner may write a file: where it has an access list with entries beyond its mode,
// the list says (the mode's group bits are then its mask, and no group is exempt), named users and
// groups included and a mask without write shutting them all out; the answer is the same through a
// descriptor opened only for the path.
TEST(SaveFile, OtherWritersReadsTheAccessListWhereAFileHasOne) {
    using access_list::Entry;
    constexpr uint16_t kRW = access_list::kRead | access_list::kWrite;
    const struct {
        const char* what;
        mode_t mode;
        bool list;
        std::vector<Entry> named;
        uint16_t mask;
        const char* writers;  // part of the answer; "" for none
        gid_t group = kNoGroup;  // the file's group, where not the saver's
    } kCases[] = {
        {"no list, only the owner writes", 0644, false, {}, 0, ""},
        {"no list, everybody writes", 0646, false, {}, 0, "anyone may write it"},
        {"a named user who writes", 0644, true, {{access_list::kUser, kRW, 65533}}, kRW, "its access list lets "},
        {"a named user who writes, by number", 0644, true, {{access_list::kUser, kRW, 65533}}, kRW, "uid 65533"},
        {"the owner named as a user", 0644, true, {{access_list::kUser, kRW, geteuid()}}, kRW, ""},
        {"a named group that writes", 0644, true, {{access_list::kGroup, kRW, 65533}}, kRW, "gid 65533"},
        {"its group through the list", 0664, true, {{access_list::kUser, access_list::kRead, kOtherUser}}, kRW,
         "its access list lets its ", 65533},
        {"a mask without write", 0644, true, {{access_list::kUser, kRW, kOtherUser}}, access_list::kRead, ""},
        {"a mask with write that no entry uses", 0644, true, {{access_list::kUser, access_list::kRead, kOtherUser}},
         kRW, ""},
    };
    ScratchDir dir;
    const std::string file = dir.File("f");
    SkippedCases skipped;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file);
        WriteText(file, "x");
        if (c.group != kNoGroup && (geteuid() != 0 || chown(file.c_str(), geteuid(), c.group) != 0)) {
            skipped.Add(c.what, "a file of gid " + std::to_string(c.group) + " needs root to make");
            continue;
        }
        ASSERT_EQ(0, chmod(file.c_str(), c.mode));
        if (c.list) {
            const int set = access_list::Set(file, c.named, c.mask);
            if (set == EOPNOTSUPP) {
                skipped.Add(c.what, "the file system of " + dir.Path() + " takes no access lists");
                continue;
            }
            ASSERT_EQ(0, set) << std::strerror(set);
        }
        for (const int flags : {O_RDONLY, O_PATH}) {
            const int fd = open(file.c_str(), flags | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            struct stat st {};
            ASSERT_EQ(0, fstat(fd, &st));
            const std::string writers = savefile::OtherWriters(fd, st);
            close(fd);
            if (*c.writers == '\0') {
                EXPECT_EQ("", writers) << (flags == O_PATH ? "O_PATH" : "O_RDONLY");
            } else {
                EXPECT_NE(std::string::npos, writers.find(c.writers)) << writers;
            }
        }
    }
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

namespace {

// The access list of path as the kernel keeps it, "" where it has none (or errno's text).
std::string AccessListOf(const std::string& path) {
    std::string bytes(4096, '\0');
    const ssize_t n = lgetxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size());
    if (n < 0)
        return errno == ENODATA ? std::string() : std::string("unreadable: ") + std::strerror(errno);
    bytes.resize(static_cast<size_t>(n));
    return bytes;
}

}  // namespace

// A save keeps who may read and write its target: the access list read back equal (a named user, a
// named group and an owning group narrower than the mask), none where the target had none though
// the folder's default list would give one, the caller's withoutBits taken from the list's mask and
// owning group as from the mode; and where the list cannot be set, none with the group bits of the
// owning group's entry, said in one line once the file is in place. Single saves and groups alike;
// as root, uid 65533 (named in the lists) tries to write each target afterwards.
TEST(SaveFile, KeepsTheReplacedFilesAccessList) {
    using access_list::Entry;
    constexpr uint16_t kR = access_list::kRead, kRW = access_list::kRead | access_list::kWrite;
    constexpr uid_t kNamed = 65533;
    const struct {
        const char* what;
        mode_t mode;               // before the list
        std::vector<Entry> named;  // none: no list
        uint16_t mask;
        bool folderDefault;        // the folder gives new files a list naming kNamed with write
        mode_t without;            // Options::withoutBits
        int setError;              // setting a list fails with this errno
        mode_t expectedMode;
        uint16_t expectedMask;     // of the expected list, the same named entries; 0: no list
        bool namedWrites;          // kNamed may write the saved file
    } kCases[] = {
        {"a named user and an owning group narrower than the mask", 0640, {{access_list::kUser, kRW, kNamed}}, kRW,
         false, 0, 0, 0660, kRW, true},
        {"a named user and a named group", 0640, {{access_list::kUser, kRW, kNamed}, {access_list::kGroup, kR, kNamed}},
         kRW, false, 0, 0, 0660, kRW, true},
        {"a list in a folder whose default list names the user", 0640, {{access_list::kUser, kR, kNamed}}, kRW, true, 0,
         0, 0660, kRW, false},
        {"no list in a folder whose default list names the user", 0644, {}, 0, true, 0, 0, 0644, 0, false},
        {"nobody else to write it", 0660, {{access_list::kUser, kRW, kNamed}}, kRW, false, S_IWGRP | S_IWOTH, 0,
         0640, kR, false},
        {"a list the file system will not take", 0640, {{access_list::kUser, kRW, kNamed}}, kRW, false, 0, EDQUOT,
         0640, 0, false},
    };
    SkippedCases skipped;
    for (const bool group : {false, true}) {
        for (const auto& c : kCases) {
            const std::string what = std::string(c.what) + (group ? ", in a group" : ", alone");
            SCOPED_TRACE(what);
            ScratchDir dir;
            const std::string folder = dir.File("in");
            ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
            if (c.folderDefault) {
                const int set = access_list::SetDefault(folder, {{access_list::kUser, access_list::kRead | access_list::kWrite |
                                                                                  access_list::kExecute,
                                                         kNamed}},
                                               7);
                if (set == EOPNOTSUPP) {
                    skipped.Add(what, "the file system of " + dir.Path() + " takes no access lists");
                    continue;
                }
                ASSERT_EQ(0, set) << std::strerror(set);
            }
            const std::string target = folder + "/a.lwo";
            WriteText(target, "old");
            (void)removexattr(target.c_str(), "system.posix_acl_access");  // what the folder's default gave it
            ASSERT_EQ(0, chmod(target.c_str(), c.mode));
            if (!c.named.empty()) {
                const int set = access_list::Set(target, c.named, c.mask);
                if (set == EOPNOTSUPP) {
                    skipped.Add(what, "the file system of " + dir.Path() + " takes no access lists");
                    continue;
                }
                ASSERT_EQ(0, set) << std::strerror(set);
            }
            ASSERT_EQ(c.named.empty(), AccessListOf(target).empty());
            // The list expected, as the kernel keeps it for a file of the expected mode.
            const std::string reference = dir.File("expected");
            WriteText(reference, "");
            ASSERT_EQ(0, chmod(reference.c_str(), c.mode & ~c.without));
            if (c.expectedMask != 0) {
                ASSERT_EQ(0, access_list::Set(reference, c.named, c.expectedMask));
            }
            const std::string expected = AccessListOf(reference);

            savefile::Options options;
            options.withoutBits = c.without;
            std::string said;
            {
                CapturedErrors errors(dir.File("stderr.txt"));
                g_fsetxattrError = c.setError;
                if (group) {
                    savefile::SaveGroup save;
                    ASSERT_EQ(1, save.Add(target, "new", 3, options)) << save.Error();
                    ASSERT_EQ(1, save.Add(folder + "/b.lwo", "b", 1, options)) << save.Error();
                    ASSERT_EQ(1, save.Commit()) << save.Error();
                } else {
                    ASSERT_EQ(1, Save(target, "new", options));
                }
                g_fsetxattrError = 0;
                said = errors.Text();
            }
            EXPECT_EQ("new", ReadText(target));
            EXPECT_EQ(c.expectedMode, ModeOf(target) & 07777);
            EXPECT_EQ(printable::Line(expected), printable::Line(AccessListOf(target)));
            if (c.setError == 0) {
                EXPECT_EQ("", said);
            } else {
                EXPECT_EQ(target + ": its access list was not kept (" + std::strerror(c.setError) +
                              "): the saved file has none, and mode 0640, which gives its group what the list gave "
                              "its owning group (r--) and no named user or group anything\n",
                          said);
            }
            if (geteuid() == 0) {
                const int wrote = InChild([&] {
                    if (chdir(folder.c_str()) != 0 || setgid(kNamed) != 0 || setuid(kNamed) != 0)
                        return 10;
                    const int fd = open("a.lwo", O_WRONLY | O_CLOEXEC);
                    if (fd >= 0)
                        close(fd);
                    return fd >= 0 ? 0 : errno == EACCES ? 1 : 11;
                });
                EXPECT_EQ(c.namedWrites ? 0 : 1, wrote) << "uid 65533 writing the saved file";
            }
        }
    }
    // A list the folder's default gave the file written, which cannot be taken off again: the save
    // is refused, and the target stays as it was.
    {
        ScratchDir dir;
        const std::string folder = dir.File("in");
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        if (access_list::SetDefault(folder, {{access_list::kUser, 7, kNamed}}, 7) == 0) {
            const std::string target = folder + "/a.lwo";
            WriteText(target, "old");
            ASSERT_EQ(0, removexattr(target.c_str(), "system.posix_acl_access"));
            g_fremovexattrError = EIO;
            g_fsetxattrError = EIO;
            savefile::PendingSave save;
            EXPECT_EQ(0, save.Begin(target));
            EXPECT_EQ(EIO, errno);
            g_fremovexattrError = 0;
            g_fsetxattrError = 0;
            EXPECT_EQ(target + ": the file written for it took its folder's default access list, which cannot be "
                               "taken off again: " + std::strerror(EIO),
                      save.Error());
            EXPECT_EQ("old", ReadText(target));
            EXPECT_EQ(std::vector<std::string>{"a.lwo"}, Entries(folder));
        }
    }
    if (geteuid() != 0)
        skipped.Add("uid 65533 writing the saved files", "taking uid 65533 needs root");
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

TEST(SaveFile, RefusesWhatIsNotARegularFile) {
    ScratchDir dir;
    ASSERT_EQ(0, mkdir(dir.File("folder").c_str(), 0755));
    ASSERT_EQ(0, mkfifo(dir.File("fifo").c_str(), 0644));
    for (const char* name : {"folder", "fifo", "missing/x"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(0, Save(dir.File(name), "x"));
    }
    EXPECT_TRUE(S_ISDIR(ModeOf(dir.File("folder"))));
    EXPECT_TRUE(S_ISFIFO(ModeOf(dir.File("fifo"))));
}

TEST(SaveFile, TheTemporaryIsNewUnpredictableAndLockedWhileTheSaveRuns) {
    ScratchDir dir;
    const std::string target = dir.File("a.bin");
    savefile::PendingSave first, second;
    ASSERT_EQ(1, first.Begin(target));
    ASSERT_EQ(1, second.Begin(target));
    EXPECT_NE(first.TemporaryPath(), second.TemporaryPath());
    for (const savefile::PendingSave* s : {&first, &second}) {
        const std::string name = s->TemporaryPath().substr(dir.Path().size() + 1);
        long pid = 0;
        EXPECT_TRUE(savefile::IsTemporaryName(name, "a.bin", &pid)) << name;
        EXPECT_EQ(getpid(), pid);
        EXPECT_FALSE(savefile::IsTemporaryName(name, "b.bin", &pid));
        const int fd = open(s->TemporaryPath().c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_NE(0, flock(fd, LOCK_EX | LOCK_NB)) << "a running save's temporary is locked";
        close(fd);
    }
    // Nothing of the target exists before a commit; the last commit wins.
    EXPECT_NE(0, access(target.c_str(), F_OK));
    ASSERT_EQ(1, first.WriteAll("one", 3));
    ASSERT_EQ(1, second.WriteAll("two", 3));
    ASSERT_EQ(1, first.Commit());
    ASSERT_EQ(1, second.Commit());
    EXPECT_EQ("two", ReadText(target));
    EXPECT_EQ(std::vector<std::string>{"a.bin"}, Entries(dir.Path()));
}

TEST(SaveFile, ANameLikeOneOfOurTemporariesIsNotTakenForOne) {
    const struct {
        const char* name;
        bool temporary;
    } kCases[] = {
        {".~sv.a.bin.123.0123abcd", true},
        {".~sv.a.b.c.bin.1.ffffffff", true},
        {".~sv.a.bin.123.0123abc", false},     // random part too short
        {".~sv.a.bin.123.0123ABCD", false},    // not our digits
        {".~sv.a.bin..0123abcd", false},       // no pid
        {".~sv..123.0123abcd", false},         // no target name
        {".~sv.a.bin.12x.0123abcd", false},
        {"~sv.a.bin.123.0123abcd", false},
        {"a.bin.tmp", false},
        {".~sv.a.bin.99999999999.0123abcd", false},  // no such pid
        {".~sv.a.1.0123abcd", true},
        {".~sv.a.bin.123.0123abcd.00ff0a", true},    // a group's, with a part drawn afresh
        {".~sv.a.bin.123.0123abcd.00ff0", false},    // that part too short
        {".~sv.a.bin.123.0123abc.00ff0a", false},    // the group's part too short
        {".~sv.123.0123abcd", false},                // a group's lock, no temporary
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        long pid = 0;
        EXPECT_EQ(c.temporary, savefile::IsTemporaryName(c.name, "", &pid));
    }
    long pid = 0;
    EXPECT_TRUE(savefile::IsTemporaryName(".~sv.a.b.c.bin.1.ffffffff", "a.b.c.bin", &pid));
    EXPECT_FALSE(savefile::IsTemporaryName(".~sv.a.b.c.bin.1.ffffffff", "c.bin", &pid));
    EXPECT_TRUE(savefile::IsTemporaryName(".~sv.a.b.1.ffffffff.abcdef", "a.b", &pid));
    EXPECT_EQ(1, pid);
    // A name too long to take a prefix and a suffix still gets temporaries, and they are found.
    ScratchDir dir;
    const std::string longName(250, 'x');
    ASSERT_EQ(1, Save(dir.File(longName), "long"));
    EXPECT_EQ("long", ReadText(dir.File(longName)));
}

TEST(SaveFile, TheNextSaveRemovesWhatAKilledSaveLeft) {
    ScratchDir dir;
    const std::string target = dir.File("scene.cv3");
    WriteText(target, "old");
    // A save killed half-way, as SIGKILL or a file-size signal would stop it.
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    const int code = InChild([&] {
        close(ends[0]);
        savefile::PendingSave save;
        if (!save.Begin(target) || !save.WriteAll("half", 4))
            return 1;
        const std::string path = save.TemporaryPath();
        if (write(ends[1], path.data(), path.size()) != static_cast<ssize_t>(path.size()))
            return 2;
        raise(SIGKILL);
        return 3;
    });
    close(ends[1]);
    char buffer[4096];
    const ssize_t n = read(ends[0], buffer, sizeof buffer);
    close(ends[0]);
    ASSERT_EQ(128 + SIGKILL, code);
    ASSERT_GT(n, 0);
    const std::string left(buffer, static_cast<size_t>(n));
    ASSERT_EQ(0, access(left.c_str(), F_OK)) << "the killed save left its temporary";
    EXPECT_EQ("old", ReadText(target));

    // Leftovers that must stay: a live process's, another user's. Another target's goes too: the next
    // save in the folder, whatever its target, takes what any killed save of the user left there.
    const std::string live = dir.File(".~sv.scene.cv3." + std::to_string(getpid()) + ".00000001");
    const std::string other = dir.File(".~sv.other.cv3." + std::to_string(DeadPid()) + ".00000002");
    const std::string foreign = dir.File(".~sv.scene.cv3." + std::to_string(DeadPid()) + ".00000003");
    for (const std::string& p : {live, other, foreign})
        WriteText(p, "x");
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(0, chown(foreign.c_str(), kOtherUser, kOtherUser));
    }

    ASSERT_EQ(1, Save(target, "new"));
    EXPECT_EQ("new", ReadText(target));
    EXPECT_NE(0, access(left.c_str(), F_OK));
    EXPECT_EQ(0, access(live.c_str(), F_OK));
    EXPECT_NE(0, access(other.c_str(), F_OK));
    EXPECT_EQ(root ? 0 : -1, access(foreign.c_str(), F_OK));
}

TEST(SaveFile, AFailedWriteLeavesTheTargetAsItWas) {
    ScratchDir dir;
    const std::string target = dir.File("big.dat");
    const std::string old(100000, 'o');
    WriteText(target, old);
    // A file-size limit stands in for a full disk.
    const int code = InChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        savefile::PendingSave save;
        if (!save.Begin(target))
            return 11;
        const std::string text(50000, 'n');
        if (save.WriteAll(text.data(), text.size()))
            return 12;
        return errno == EFBIG ? 0 : 13;  // the destructor removes the temporary
    });
    EXPECT_EQ(0, code);
    EXPECT_EQ(old, ReadText(target));
    EXPECT_EQ(std::vector<std::string>{"big.dat"}, Entries(dir.Path()));
}

// ---- many files as one ---------------------------------------------------------------------------

namespace {

// Fails the rename numbered gFailAt (from 1); counts every rename.
int gRenames = 0;
int gFailAt = 0;
int FailingRename(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
    if (++gRenames == gFailAt) {
        errno = EIO;
        return -1;
    }
    return renameat2(fromFolder, from, toFolder, to, flags);
}

}  // namespace

// What a group holds open grows with its folders, not with its files: in a folder others may change
// names in, its closed temporaries' second names and the old files it removes go through one folder
// of the save's own, whatever their number.
TEST(SaveGroup, SavesMoreFilesThanTheOpenFilesLimitAllows) {
    const struct {
        const char* what;
        mode_t mode;
        bool theirs;  // uid 65534's, else the saver's
    } kFolders[] = {
        {"a folder of the saver's own", 0700, false},
        {"a folder of the saver's own everybody may write", 0777, false},
        {"a folder of another user's", 0755, true},
    };
    constexpr int kFiles = 200;
    SkippedCases skipped;
    for (const auto& f : kFolders) {
        SCOPED_TRACE(f.what);
        if (f.theirs && geteuid() != 0) {
            skipped.Add(f.what, "a folder of another user (uid 65534) needs root to make");
            continue;
        }
        ScratchDir dir;
        ASSERT_EQ(0, chmod(dir.Path().c_str(), 0755));
        const std::string folder = dir.File("f");
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        for (int i = 0; i < kFiles; i += 7)
            WriteText(folder + "/f" + std::to_string(i) + ".lwo", "old");
        if (f.theirs) {
            ASSERT_EQ(0, chown(folder.c_str(), kOtherUser, kOtherUser));
        }
        ASSERT_EQ(0, chmod(folder.c_str(), f.mode));
        savefile::SaveGroup group;
        {
            const OpenFilesLimit limit(64);
            for (int i = 0; i < kFiles; ++i) {
                const std::string text = "file " + std::to_string(i);
                ASSERT_EQ(1, group.Add(folder + "/f" + std::to_string(i) + ".lwo", text.data(), text.size()))
                    << group.Error();
            }
            // Where others may change names, every closed temporary has its second name by now.
            size_t secondNames = 0;
            for (const std::string& name : Entries(folder))
                if (S_ISDIR(ModeOf(folder + "/" + name)))
                    secondNames += Entries(folder + "/" + name).size();
            EXPECT_EQ(f.mode == 0700 ? 0u : static_cast<size_t>(kFiles), secondNames);
            ASSERT_EQ(1, group.Commit()) << group.Error();
        }
        for (int i = 0; i < kFiles; ++i)
            EXPECT_EQ("file " + std::to_string(i), ReadText(folder + "/f" + std::to_string(i) + ".lwo"));
        // Nothing else is left: no temporary, no replaced file, no lock, no folder of the save's own.
        EXPECT_EQ(static_cast<size_t>(kFiles), Entries(folder).size());
    }
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

TEST(SaveGroup, AFileWrittenInPiecesIsSavedAndOneWhoseWriterFailsLeavesNothing) {
    ScratchDir dir;
    WriteText(dir.File("b.lwo"), "old b");
    savefile::SaveGroup group;
    ASSERT_EQ(1, group.Add(dir.File("a.lwo"), [](savefile::PendingSave& save) {
        return save.WriteAll("new ", 4) && save.WriteAll("a.lwo", 5) ? 1 : 0;
    })) << group.Error();
    // A writer that gives up part-way: its temporary goes, the file added before stays.
    EXPECT_EQ(0, group.Add(dir.File("b.lwo"), [](savefile::PendingSave& save) {
        (void)save.WriteAll("half", 4);
        return 0;
    }));
    EXPECT_EQ("", group.Error());
    EXPECT_EQ(1u, group.Count());
    ASSERT_EQ(1, group.Commit()) << group.Error();
    EXPECT_EQ("new a.lwo", ReadText(dir.File("a.lwo")));
    EXPECT_EQ("old b", ReadText(dir.File("b.lwo")));
    EXPECT_EQ((std::vector<std::string>{"a.lwo", "b.lwo"}), Entries(dir.Path()));
}

TEST(SaveGroup, ARenameThatFailsPartWayPutsBackEveryFile) {
    // Two files that exist and one new, renamed in that order; each rename in turn fails.
    for (int failAt = 1; failAt <= 3; ++failAt) {
        SCOPED_TRACE(failAt);
        ScratchDir dir;
        WriteText(dir.File("a.lwo"), "old a");
        WriteText(dir.File("b.lwo"), "old b");
        savefile::SaveGroup group;
        for (const char* name : {"a.lwo", "b.lwo", "c.lwo"}) {
            const std::string text = std::string("new ") + name;
            ASSERT_EQ(1, group.Add(dir.File(name), text.data(), text.size()));
        }
        gRenames = 0;
        gFailAt = failAt;
        savefile::SetRenameCall(FailingRename);
        const int result = group.Commit();
        savefile::SetRenameCall(nullptr);
        EXPECT_EQ(0, result);
        const char* failed[] = {"a.lwo", "b.lwo", "c.lwo"};
        EXPECT_NE(std::string::npos, group.Error().find(failed[failAt - 1])) << group.Error();
        EXPECT_NE(std::string::npos, group.Error().find(std::strerror(EIO))) << group.Error();
        EXPECT_EQ("old a", ReadText(dir.File("a.lwo")));
        EXPECT_EQ("old b", ReadText(dir.File("b.lwo")));
        EXPECT_EQ((std::vector<std::string>{"a.lwo", "b.lwo"}), Entries(dir.Path()));
    }
}

TEST(SaveGroup, AKilledGroupsTemporariesGoAndALiveGroupsStay) {
    ScratchDir dir;
    const std::string target = dir.File("scene.lwo");
    WriteText(target, "old");
    // A group whose process ended while a child of it still holds the group's lock (so the pid
    // says nothing), then one killed outright.
    int ready[2], release[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(release));
    const int code = InChild([&] {
        savefile::SaveGroup group;
        if (!group.Add(target, "half", 4))
            return 1;
        if (fork() == 0) {
            // Holds the lock it inherited, and the pipe end whose closing says it has ended,
            // until told to go.
            close(ready[0]);
            char c;
            (void)!read(release[0], &c, 1);
            _exit(0);
        }
        _exit(0);  // ends without a destructor: the group's temporary stays
    });
    close(ready[1]);
    ASSERT_EQ(0, code);
    const auto temporaries = [&] {
        std::vector<std::string> found;
        for (const std::string& name : Entries(dir.Path()))
            if (savefile::IsTemporaryName(name, "scene.lwo", nullptr))
                found.push_back(name);
        return found;
    };
    ASSERT_EQ(1u, temporaries().size());
    ASSERT_EQ(1, Save(target, "new"));
    EXPECT_EQ(1u, temporaries().size()) << "the live group's temporary stays";

    close(release[0]);
    ASSERT_EQ(1, write(release[1], "x", 1));
    close(release[1]);
    // The holder has ended when its end of the pipe is closed.
    char c;
    EXPECT_EQ(0, read(ready[0], &c, 1));
    close(ready[0]);
    bool gone = false;
    for (int attempt = 0; attempt < 1000 && !gone; ++attempt) {
        ASSERT_EQ(1, Save(target, "newer"));
        gone = temporaries().empty();
    }
    EXPECT_TRUE(gone) << "the ended group's temporary goes";
    EXPECT_EQ("newer", ReadText(target));
    EXPECT_EQ((std::vector<std::string>{"scene.lwo"}), Entries(dir.Path()));
}

namespace {

// A rename call scripted per call (numbered from 1): errno to answer, or 0 to do the rename; and,
// standing for a file system without the exchange, EINVAL for any rename that asks for flags.
struct RenameScript {
    std::vector<int> answers;  // answers[n - 1] for rename n; past the end: done
    bool noFlags = false;
    int calls = 0;
};
RenameScript gScript;

int ScriptedRename(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
    const size_t call = static_cast<size_t>(gScript.calls++);
    if (gScript.noFlags && flags != 0) {
        errno = EINVAL;
        return -1;
    }
    if (call < gScript.answers.size() && gScript.answers[call] != 0) {
        errno = gScript.answers[call];
        return -1;
    }
    return renameat2(fromFolder, from, toFolder, to, flags);
}

// Commits group with the script in place.
int CommitScripted(savefile::SaveGroup& group, RenameScript script) {
    gScript = std::move(script);
    savefile::SetRenameCall(ScriptedRename);
    const int result = group.Commit();
    savefile::SetRenameCall(nullptr);
    return result;
}

// Adds each name of the folder with the text "new <name>".
void AddAll(savefile::SaveGroup& group, const ScratchDir& dir, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const std::string text = "new " + name;
        ASSERT_EQ(1, group.Add(dir.File(name), text.data(), text.size())) << group.Error();
    }
}

std::vector<std::string> Temporaries(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : Entries(folder))
        if (name.compare(0, 5, ".~sv.") == 0)
            found.push_back(name);
    return found;
}

}  // namespace

TEST(SaveGroup, AnOldFileThatCannotBePutBackIsKeptWhereTheMessageSaysThroughLaterSaves) {
    const struct {
        const char* what;
        std::vector<int> renames;  // a goes in, b fails, a cannot be swapped back; then the rename to a name of its own
        bool ownName;              // the old file has a name of its own that later saves leave
    } kCases[] = {
        {"kept under a name of its own", {0, EIO, EIO}, true},
        {"that rename failing too, kept until a later save puts it back", {0, EIO, EIO, EIO}, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        WriteText(dir.File("a.lwo"), "old a");
        WriteText(dir.File("b.lwo"), "old b");
        // In a process that has ended by the time the later saves run, as a user's next try would be.
        const std::string error = AnswerOfChild([&] {
            savefile::SaveGroup group;
            AddAll(group, dir, {"a.lwo", "b.lwo"});
            RenameScript script;
            script.answers = c.renames;
            return CommitScripted(group, script) == 0 ? group.Error() : std::string("committed");
        });
        EXPECT_NE(std::string::npos, error.find(dir.File("b.lwo") + ": cannot replace the file")) << error;
        const std::string marker = dir.File("a.lwo") + " holds the new file, its old one is kept as ";
        const size_t at = error.find(marker);
        ASSERT_NE(std::string::npos, at) << error;
        const size_t end = error.find(' ', at + marker.size());
        const std::string kept = error.substr(at + marker.size(), end - at - marker.size());
        const std::string keptName = std::filesystem::path(kept).filename().string();
        EXPECT_EQ("old a", ReadText(kept));
        EXPECT_EQ("new a.lwo", ReadText(dir.File("a.lwo")));
        EXPECT_EQ("old b", ReadText(dir.File("b.lwo")));
        EXPECT_EQ(c.ownName, keptName.compare(0, 5, ".~sv.") != 0) << keptName;

        // A group of another name and a single save of b, in that folder.
        savefile::SaveGroup later;
        AddAll(later, dir, {"x.lwo"});
        ASSERT_EQ(1, later.Commit()) << later.Error();
        ASSERT_EQ(1, Save(dir.File("b.lwo"), "newer b"));
        if (c.ownName) {
            EXPECT_EQ("old a", ReadText(kept)) << "what the message promised is still there";
            EXPECT_EQ("new a.lwo", ReadText(dir.File("a.lwo")));
            EXPECT_EQ((std::vector<std::string>{"a.kept-" + keptName.substr(7, 8) + ".lwo", "a.lwo", "b.lwo", "x.lwo"}),
                      Entries(dir.Path()));
        } else {
            EXPECT_EQ("old a", ReadText(dir.File("a.lwo"))) << "put back by the later save";
            EXPECT_EQ((std::vector<std::string>{"a.lwo", "b.lwo", "x.lwo"}), Entries(dir.Path()));
        }
    }
}

TEST(SaveGroup, WithoutTheExchangeAFailureRemovesCreatedFilesAndNamesReplacedOnes) {
    // Renamed in this order: an existing file, a new one, an existing one, a new one; each of
    // the renames in turn fails on a file system that cannot exchange two names.
    const std::vector<std::string> names = {"a.lwo", "n.lwo", "c.lwo", "m.lwo"};
    for (size_t failAt = 1; failAt <= names.size(); ++failAt) {
        SCOPED_TRACE(failAt);
        ScratchDir dir;
        WriteText(dir.File("a.lwo"), "old a");
        WriteText(dir.File("c.lwo"), "old c");
        savefile::SaveGroup group;
        AddAll(group, dir, names);
        RenameScript script;
        script.noFlags = true;
        // Each file takes a refused rename with flags, then the plain one, which fails here.
        script.answers.assign(2 * failAt, 0);
        script.answers.back() = EIO;
        EXPECT_EQ(0, CommitScripted(group, script));
        const std::string& error = group.Error();
        EXPECT_NE(std::string::npos, error.find(dir.File(names[failAt - 1]) + ": cannot replace the file")) << error;
        const bool aReplaced = failAt > 1, cReplaced = failAt > 3;
        EXPECT_EQ(aReplaced ? "new a.lwo" : "old a", ReadText(dir.File("a.lwo")));
        EXPECT_EQ(cReplaced ? "new c.lwo" : "old c", ReadText(dir.File("c.lwo")));
        const size_t list = error.find("not put back");
        EXPECT_EQ(aReplaced, list != std::string::npos) << error;
        const std::string replaced = list == std::string::npos ? std::string() : error.substr(list);
        EXPECT_EQ(aReplaced, replaced.find(dir.File("a.lwo")) != std::string::npos) << error;
        EXPECT_EQ(cReplaced, replaced.find(dir.File("c.lwo")) != std::string::npos) << error;
        // The new files are gone again, and so is every temporary and the lock.
        EXPECT_EQ((std::vector<std::string>{"a.lwo", "c.lwo"}), Entries(dir.Path()));
    }
    // Without a failure the same file system gets every file.
    ScratchDir dir;
    WriteText(dir.File("a.lwo"), "old a");
    savefile::SaveGroup group;
    AddAll(group, dir, names);
    RenameScript script;
    script.noFlags = true;
    ASSERT_EQ(1, CommitScripted(group, script)) << group.Error();
    for (const std::string& name : names)
        EXPECT_EQ("new " + name, ReadText(dir.File(name)));
    EXPECT_EQ(names.size(), Entries(dir.Path()).size());
}

TEST(SaveGroup, ASmallerSaveRemovesEveryLeftoverOfAKilledGroupAndItsLock) {
    ScratchDir dir;
    constexpr int kKilledFiles = 30;
    std::vector<std::string> killed;
    for (int i = 0; i < kKilledFiles; ++i)
        killed.push_back("m" + std::to_string(i) + ".lwo");
    // A group killed before its Commit: every temporary and its lock stay. One name of it was
    // taken when the group came to it, so that temporary carries a part drawn afresh.
    const int code = InChild([&] {
        savefile::SaveGroup group;
        for (size_t i = 0; i < killed.size(); ++i) {
            const std::string text = "half";
            if (i == 2) {
                // The name the group would take next, made by someone who saw its first.
                for (const std::string& made : Temporaries(dir.Path()))
                    if (made.compare(0, 12, ".~sv.m0.lwo.") == 0)
                        WriteText(dir.File(".~sv.m2.lwo." + made.substr(12)), "planted");
            }
            if (!group.Add(dir.File(killed[i]), text.data(), text.size()))
                return 1;
        }
        raise(SIGKILL);
        return 2;
    });
    ASSERT_EQ(128 + SIGKILL, code);
    // kKilledFiles temporaries, the planted name and the lock.
    ASSERT_EQ(static_cast<size_t>(kKilledFiles + 2), Temporaries(dir.Path()).size());
    std::vector<std::string> m2;
    for (const std::string& name : Temporaries(dir.Path()))
        if (savefile::IsTemporaryName(name, "m2.lwo", nullptr))
            m2.push_back(name);
    ASSERT_EQ(2u, m2.size()) << "the planted name and the group's own, with a part drawn afresh";
    EXPECT_EQ(m2[0].size() + 7, m2[1].size()) << m2[1];

    // A later group of other, fewer files: every leftover of the killed group goes (the planted
    // name bears the group's pid and key, so it goes with them).
    savefile::SaveGroup group;
    AddAll(group, dir, {"x.lwo", "y.lwo"});
    ASSERT_EQ(1, group.Commit()) << group.Error();
    EXPECT_EQ((std::vector<std::string>{"x.lwo", "y.lwo"}), Entries(dir.Path()));
    EXPECT_EQ("new x.lwo", ReadText(dir.File("x.lwo")));

    // A lock left alone (a group killed after its renames) goes with a single save too.
    const std::string lock = dir.File(".~sv." + std::to_string(DeadPid()) + ".0123abcd");
    WriteText(lock, "");
    ASSERT_EQ(1, Save(dir.File("x.lwo"), "again"));
    EXPECT_NE(0, access(lock.c_str(), F_OK));
}

namespace {

// Renames as the system does, and ends the process with SIGKILL right after rename gKillAfter
// (from 1) went through, as a crash or a power cut there would.
int gRenamesDone = 0;
int gKillAfter = 0;
int KillingRename(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
    const int result = renameat2(fromFolder, from, toFolder, to, flags);
    if (result == 0 && ++gRenamesDone == gKillAfter)
        raise(SIGKILL);
    return result;
}

// Adds each target with the text "new <i>" and commits in a child process killed after the given
// rename. The child's exit code (128 + SIGKILL when it was killed).
int CommitKilledAfter(const std::vector<std::string>& targets, int killAfter) {
    return InChild([&] {
        savefile::SaveGroup group;
        for (size_t i = 0; i < targets.size(); ++i) {
            const std::string text = "new " + std::to_string(i);
            if (!group.Add(targets[i], text.data(), text.size()))
                return 1;
        }
        gRenamesDone = 0;
        gKillAfter = killAfter;
        savefile::SetRenameCall(KillingRename);
        (void)group.Commit();
        return 2;
    });
}

// The names of a folder's group lock files (".~sv.<pid>.<key>..."), not its temporaries.
std::vector<std::string> Locks(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : Temporaries(folder))
        if (!savefile::IsTemporaryName(name, "", nullptr))
            found.push_back(name);
    return found;
}

}  // namespace

TEST(SaveGroup, AGroupKilledInItsRenamesLeavesTheOldFilesOrTheNewOnesNeverAMix) {
    const struct {
        const char* what;
        int files;
        int folders;
        int killAfter;
        bool newSet;             // the later saves leave the new files, else the old ones
        bool openedLock = false;  // the killed group's lock files given mode 0644: their record is not read
    } kCases[] = {
        {"30 files in one folder, killed after rename 10", 30, 1, 10, false},
        {"20 files in two folders, killed after rename 10", 20, 2, 10, false},
        {"30 files in one folder, killed after its last rename", 30, 1, 30, true},
        {"20 files in two folders, killed after its last rename", 20, 2, 20, true},
        {"killed after rename 10, its lock no longer mode 0600", 30, 1, 10, false, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::vector<std::string> folders, targets;
        for (int f = 0; f < c.folders; ++f) {
            folders.push_back(dir.File("f" + std::to_string(f)));
            std::filesystem::create_directories(folders.back());
        }
        // The files alternate between the folders; every other one exists already.
        for (int i = 0; i < c.files; ++i) {
            targets.push_back(folders[static_cast<size_t>(i % c.folders)] + "/m" + std::to_string(i) + ".lwo");
            if (i % 2 == 0)
                WriteText(targets.back(), "old " + std::to_string(i));
        }
        ASSERT_EQ(128 + SIGKILL, CommitKilledAfter(targets, c.killAfter));
        if (c.openedLock) {
            for (const std::string& lock : Locks(folders[0]))
                ASSERT_EQ(0, chmod((folders[0] + "/" + lock).c_str(), 0644));
        }

        // A save of another name in the first folder undoes the group in every folder; a save in each
        // other folder then removes what is left there.
        ASSERT_EQ(1, Save(folders[0] + "/other.lwo", "other"));
        for (size_t f = 1; f < folders.size(); ++f)
            ASSERT_EQ(1, Save(folders[f] + "/other.lwo", "other"));
        for (int i = 0; i < c.files; ++i) {
            SCOPED_TRACE(targets[static_cast<size_t>(i)]);
            const std::string target = targets[static_cast<size_t>(i)];
            const bool renamed = c.newSet || (c.openedLock && i < c.killAfter);
            if (renamed)
                EXPECT_EQ("new " + std::to_string(i), ReadText(target));
            else if (i % 2 == 0)
                EXPECT_EQ("old " + std::to_string(i), ReadText(target));
            else
                EXPECT_NE(0, access(target.c_str(), F_OK)) << "it did not exist before";
        }
        for (const std::string& folder : folders)
            EXPECT_EQ(std::vector<std::string>{}, Temporaries(folder));
    }
}

TEST(SaveGroup, AKilledGroupsFileThatCannotBeSwappedBackIsLeftAndNamedUntilALaterSave) {
    ScratchDir dir;
    std::vector<std::string> targets;
    for (const char* name : {"a.lwo", "b.lwo", "c.lwo"}) {
        targets.push_back(dir.File(name));
        WriteText(targets.back(), std::string("old ") + name);
    }
    ASSERT_EQ(128 + SIGKILL, CommitKilledAfter(targets, 2));
    // The next save cannot swap a and b back: both stay as they are, their old files kept, and
    // standard error names them.
    std::string said;
    {
        CapturedErrors errors(dir.File("stderr.txt"));
        RenameScript script;
        script.answers.assign(8, EIO);
        gScript = script;
        savefile::SetRenameCall(ScriptedRename);
        const int saved = Save(dir.File("other.lwo"), "other");
        savefile::SetRenameCall(nullptr);
        ASSERT_EQ(1, saved);
        said = errors.Text();
        ASSERT_EQ(0, unlink(dir.File("stderr.txt").c_str()));
    }
    EXPECT_EQ("new 0", ReadText(targets[0]));
    EXPECT_EQ("new 1", ReadText(targets[1]));
    EXPECT_EQ("old c.lwo", ReadText(targets[2]));
    for (const char* name : {"a.lwo", "b.lwo"}) {
        const std::string line = dir.File(name) + " holds the new file of a save that was killed";
        EXPECT_NE(std::string::npos, said.find(line)) << said;
    }
    size_t oldOnes = 0;
    for (const std::string& name : Temporaries(dir.Path()))
        oldOnes += ReadText(dir.File(name)).rfind("old ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(2u, oldOnes) << "the old files wait under their temporaries' names";

    ASSERT_EQ(1, Save(dir.File("other.lwo"), "again"));
    EXPECT_EQ("old a.lwo", ReadText(targets[0]));
    EXPECT_EQ("old b.lwo", ReadText(targets[1]));
    EXPECT_EQ((std::vector<std::string>{"a.lwo", "b.lwo", "c.lwo", "other.lwo"}), Entries(dir.Path()));
}

namespace {

// The group key ("<pid>.<key>") of a killed group's temporaries of targets named m<i>.lwo in folder.
std::string KilledGroupKey(const std::string& folder) {
    for (const std::string& name : Temporaries(folder))
        if (savefile::IsTemporaryName(name, "", nullptr))
            return name.substr(name.find(".lwo.") + 5);
    return std::string();
}

// A save of other.lwo in dir's folder (which undoes a killed group there), and what it said on
// standard error.
std::string SaveOtherSaying(const ScratchDir& dir) {
    const std::string file = dir.File("../" + std::filesystem::path(dir.Path()).filename().string() + ".stderr");
    CapturedErrors errors(file);
    const int saved = Save(dir.File("other.lwo"), "other");
    std::string said = errors.Text();
    (void)unlink(file.c_str());
    return saved == 1 ? said : "the save failed: " + said;
}

// Rewrites the record in every lock file of folder in the first head's form ("savefile group record
// 1", file lines without the new file's size and time and the old file's device and inode), as a
// save built before the second head left it.
void RecordInTheFirstForm(const std::string& folder) {
    for (const std::string& lock : Locks(folder)) {
        std::istringstream in(ReadText(folder + "/" + lock));
        std::string out, line;
        while (std::getline(in, line)) {
            if (line == "savefile group record 2") {
                line = "savefile group record 1";
            } else if (line.rfind("file ", 0) == 0) {
                // file <folder> <device> <inode> <size> <s> <ns> <existed> <old device> <old inode>
                //      <old birth s> <old birth ns> <names>
                std::vector<size_t> spaces;
                for (size_t at = 0; spaces.size() < 12 && (at = line.find(' ', at)) != std::string::npos; ++at)
                    spaces.push_back(at);
                ASSERT_EQ(12u, spaces.size()) << line;
                line = line.substr(0, spaces[3]) + line.substr(spaces[6], spaces[7] - spaces[6]) +
                       line.substr(spaces[11]);
            }
            out += line + "\n";
        }
        WriteText(folder + "/" + lock, out);
    }
}

}  // namespace

TEST(SaveGroup, ARollBackPutsNothingInPlaceButTheVeryOldFileTheGroupMoved) {
    // The group renames e0, n1, e2, n3 (the e files existed, the n ones are new) and is killed; n1's
    // and n3's temporaries' names are free then, and e0's old file, waiting under its temporary's
    // name, is replaced. What is planted there is never put in place: the new n files go and their
    // names stay free; e0 keeps its new file.
    const struct {
        const char* what;
        uid_t planter;
        bool firstForm;  // the record as a save of the first head wrote it
    } kCases[] = {
        {"the saver's own files", geteuid(), false},
        {"files of uid 65534 in a sticky shared folder", kOtherUser, false},
        {"the saver's own files, a record of the first head", geteuid(), true},
        {"files of uid 65534 in a sticky shared folder, a record of the first head", kOtherUser, true},
    };
    SkippedCases skipped;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const bool other = c.planter != geteuid();
        if (other && geteuid() != 0) {
            skipped.Add(c.what, "files of uid 65534 need root to make");
            continue;
        }
        ScratchDir dir;
        if (other) {
            ASSERT_EQ(0, chmod(dir.Path().c_str(), 01777));
        }
        std::vector<std::string> targets;
        for (int i = 0; i < 6; ++i) {
            targets.push_back(dir.File((i % 2 == 0 ? "e" : "n") + std::to_string(i) + ".lwo"));
            if (i % 2 == 0)
                WriteText(targets.back(), "old " + std::to_string(i));
        }
        ASSERT_EQ(128 + SIGKILL, CommitKilledAfter(targets, 4));
        const std::string key = KilledGroupKey(dir.Path());
        ASSERT_FALSE(key.empty());
        if (c.firstForm)
            RecordInTheFirstForm(dir.Path());
        const auto plant = [&](const std::string& name) {
            const std::string path = dir.File(".~sv." + name + "." + key);
            WriteText(path, "planted " + name);
            EXPECT_EQ(0, chown(path.c_str(), c.planter, c.planter));
            return path;
        };
        ASSERT_EQ(0, unlink(dir.File(".~sv.e0.lwo." + key).c_str()));
        const std::vector<std::string> planted = {plant("e0.lwo"), plant("n1.lwo"), plant("n3.lwo")};

        const std::string said = SaveOtherSaying(dir);
        // A record of the first head names no old file: any file of the saver's own under the
        // temporary's name is taken for it, and only those.
        if (c.firstForm && !other) {
            EXPECT_EQ("planted e0.lwo", ReadText(targets[0]));
        } else {
            EXPECT_EQ("new 0", ReadText(targets[0])) << "its old file is gone: the new one stays";
            EXPECT_NE(std::string::npos, said.find(targets[0] + " holds the new file")) << said;
        }
        EXPECT_EQ("old 2", ReadText(targets[2])) << "its very old file comes back";
        EXPECT_EQ("old 4", ReadText(targets[4]));
        for (size_t i : {1, 3, 5})
            EXPECT_NE(0, access(targets[i].c_str(), F_OK)) << targets[i] << " did not exist before";
        // Another user's files stay as they were, where they were.
        for (const std::string& path : planted) {
            if (!other)
                continue;
            struct stat st {};
            ASSERT_EQ(0, lstat(path.c_str(), &st)) << path;
            EXPECT_EQ(kOtherUser, st.st_uid);
            EXPECT_EQ("planted " + path.substr(path.find(".~sv.") + 5, 6), ReadText(path));
        }
    }
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

TEST(SaveGroup, ARollBackLeavesANewFileChangedSinceTheCrashAndKeepsItsOldOneBesideIt) {
    const struct {
        const char* what;
        std::function<void(const std::string&)> change;
    } kCases[] = {
        {"appended to", [](const std::string& path) { std::ofstream(path, std::ios::app) << " edited"; }},
        {"rewritten at the same size, later",
         [](const std::string& path) {
             const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(5, pwrite(fd, "NEW 0", 5, 0));
             struct stat st {};
             ASSERT_EQ(0, fstat(fd, &st));
             const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 2, st.st_mtim.tv_nsec}};
             ASSERT_EQ(0, futimens(fd, times));
             close(fd);
         }},
        {"replaced by another file",
         [](const std::string& path) {
             WriteText(path + ".editor", "replaced");
             ASSERT_EQ(0, rename((path + ".editor").c_str(), path.c_str()));
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::vector<std::string> targets;
        for (const char* name : {"a.lwo", "b.lwo", "c.lwo", "d.lwo"}) {
            targets.push_back(dir.File(name));
            WriteText(targets.back(), std::string("old ") + name);
        }
        ASSERT_EQ(128 + SIGKILL, CommitKilledAfter(targets, 2));
        c.change(targets[0]);
        const std::string changed = ReadText(targets[0]);
        ASSERT_NE("new 0", changed);

        const std::string said = SaveOtherSaying(dir);
        EXPECT_EQ(changed, ReadText(targets[0])) << "the changed file stays";
        EXPECT_EQ("old b.lwo", ReadText(targets[1]));
        EXPECT_EQ("old c.lwo", ReadText(targets[2]));
        EXPECT_EQ("old d.lwo", ReadText(targets[3]));
        std::string kept;
        for (const std::string& name : Entries(dir.Path()))
            if (name.rfind("a.kept-", 0) == 0)
                kept = name;
        ASSERT_EQ(19u, kept.size()) << "a.kept-<8 digits>.lwo";
        EXPECT_EQ("old a.lwo", ReadText(dir.File(kept)));
        EXPECT_EQ((std::vector<std::string>{kept, "a.lwo", "b.lwo", "c.lwo", "d.lwo", "other.lwo"}), Entries(dir.Path()));
        // Both named once, on one line.
        const size_t line = said.find(targets[0] + " was changed since");
        ASSERT_NE(std::string::npos, line) << said;
        EXPECT_EQ(std::string::npos, said.find(targets[0] + " ", line + 1)) << said;
        EXPECT_LT(said.find(dir.File(kept), line), said.find('\n', line)) << said;
        EXPECT_EQ(said.find(dir.File(kept)), said.rfind(dir.File(kept))) << said;
    }
}

// A roll-back's note names folders and files that anyone may have named: it prints as one line,
// with what a terminal would take for a command, bytes of no valid UTF-8 and the backslash escaped.
TEST(SaveGroup, ARollBacksNoteIsOneLineWithItsNamesEscaped) {
    ScratchDir dir;
    const std::string folder = dir.File("d\x1B[31mRED\nX\\\xFF\xC2\x9B");
    std::filesystem::create_directories(folder);
    std::vector<std::string> targets;
    for (const char* name : {"a.lwo", "b.lwo", "c.lwo"}) {
        targets.push_back(folder + "/" + name);
        WriteText(targets.back(), std::string("old ") + name);
    }
    ASSERT_EQ(128 + SIGKILL, CommitKilledAfter(targets, 2));
    std::ofstream(targets[0], std::ios::app) << " edited";
    const std::string file = dir.File("stderr.txt");
    std::string said;
    {
        CapturedErrors errors(file);
        ASSERT_EQ(1, Save(folder + "/other.lwo", "other"));
        said = errors.Text();
    }
    EXPECT_EQ("old b.lwo", ReadText(targets[1])) << "rolled back";
    EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
    EXPECT_EQ(std::string::npos, said.find('\x1B')) << said;
    const std::string escaped = dir.File("d\\x1B[31mRED\\x0AX\\\\\\xFF\\xC2\\x9B") + "/a.lwo was changed since";
    EXPECT_EQ(0u, said.find(escaped)) << said;
}

namespace {

// What a test has happen at a chosen rename of a save, and at the close of a group's temporary.
std::function<int(int, const char*, int, const char*, unsigned int)> gRenameHook;
std::function<void()> gCloseHook;

int HookedRename(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
    return gRenameHook ? gRenameHook(fromFolder, from, toFolder, to, flags)
                       : renameat2(fromFolder, from, toFolder, to, flags);
}

int HookedClose(int fd) {
    close(fd);
    if (gCloseHook)
        gCloseHook();
    errno = EIO;
    return -1;
}

// The names and contents of the files of uid 65534 in folder.
std::vector<std::string> FilesOfOtherUser(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : Entries(folder)) {
        struct stat st {};
        if (lstat((folder + "/" + name).c_str(), &st) == 0 && st.st_uid == kOtherUser)
            found.push_back(ReadText(folder + "/" + name));
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The folders in folder, whatever their names now.
std::vector<std::string> FoldersIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : Entries(folder))
        if (S_ISDIR(ModeOf(folder + "/" + name)))
            found.push_back(name);
    return found;
}

}  // namespace

// In a folder of another user, who may swap any two names in it between the scan's check and its
// removal, what a killed save of ours left (a single save's temporary, a group's lock and
// temporaries) is never removed by name: the next save moves each into a folder of its own and
// removes it there, silently. A killed group is rolled back first (once), and the saves go on.
TEST(SaveGroup, LeftoversInAnotherUsersFolderGoThroughTheSavesOwnFolderAndTheSaveGoesOn) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a folder of another user (uid 65534) needs root to make";
    ScratchDir dir;
    ASSERT_EQ(0, chmod(dir.Path().c_str(), 0755));
    const std::string folder = dir.File("theirs");
    std::filesystem::create_directories(folder);
    ASSERT_EQ(0, chown(folder.c_str(), kOtherUser, kOtherUser));
    ASSERT_EQ(0, chmod(folder.c_str(), 01777));
    const std::string pid = std::to_string(DeadPid());
    const std::vector<std::string> names = {".~sv." + pid + ".89abcdef", ".~sv.other.lws." + pid + ".89abcdef",
                                            ".~sv.scene.lws." + pid + ".0123abcd"};
    for (const std::string& name : names)
        WriteText(folder + "/" + name, "left by a killed save");
    // Removed by name, they would be found gone at once: the remover moves them out first.
    int movedOut = 0;
    gRenameHook = [&](int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
        movedOut += fromFolder != toFolder;
        return renameat2(fromFolder, from, toFolder, to, flags);
    };
    savefile::SetRenameCall(HookedRename);
    std::string said;
    {
        CapturedErrors errors(dir.File("stderr.txt"));
        ASSERT_EQ(1, Save(folder + "/scene.lws", "new"));
        said = errors.Text();
    }
    savefile::SetRenameCall(nullptr);
    gRenameHook = nullptr;
    EXPECT_EQ("", said);
    EXPECT_EQ(3, movedOut);
    EXPECT_EQ("new", ReadText(folder + "/scene.lws"));
    EXPECT_EQ(std::vector<std::string>{"scene.lws"}, Entries(folder));

    std::vector<std::string> targets;
    for (const char* name : {"a.lwo", "b.lwo", "c.lwo"}) {
        targets.push_back(folder + "/" + name);
        WriteText(targets.back(), std::string("old ") + name);
    }
    ASSERT_EQ(128 + SIGKILL, CommitKilledAfter(targets, 2));
    const std::string file = dir.File("stderr.txt");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CapturedErrors errors(file);
        ASSERT_EQ(1, Save(folder + "/scene.lws", "again"));
        said = errors.Text();
        EXPECT_EQ("", said);
        for (const std::string& target : targets)
            EXPECT_EQ("old " + target.substr(target.size() - 5), ReadText(target));
        EXPECT_EQ(std::vector<std::string>{}, Temporaries(folder)) << "the killed group's lock, files and folder went";
    }
    std::filesystem::remove(file);
}

TEST(SaveGroup, ALockNameTakenInALaterFolderDoesNotFailTheSave) {
    // Planted as another user would plant it, once the group's first folder shows its key: as uid
    // 65534 where the test may make such a file, else as the test's own user.
    const bool root = geteuid() == 0;
    ScratchDir dir;
    const std::string a = dir.File("a"), b = dir.File("b");
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    const auto plant = [&](const std::string& firstName) {
        std::string lock;
        for (const std::string& name : Temporaries(a))
            if (name.compare(0, 5 + firstName.size() + 1, ".~sv." + firstName + ".") == 0)
                lock = ".~sv." + name.substr(5 + firstName.size() + 1);
        EXPECT_FALSE(lock.empty());
        WriteText(b + "/" + lock, "");
        if (root) {
            EXPECT_EQ(0, chown((b + "/" + lock).c_str(), kOtherUser, kOtherUser));
        }
        return lock;
    };
    savefile::SaveGroup group;
    ASSERT_EQ(1, group.Add(a + "/m0.lwo", "new m0", 6)) << group.Error();
    const std::string planted = plant("m0.lwo");
    ASSERT_EQ(1, group.Add(b + "/m1.lwo", "new m1", 6)) << group.Error();
    ASSERT_EQ(1, group.Add(a + "/m2.lwo", "new m2", 6)) << group.Error();
    ASSERT_EQ(1, group.Commit()) << group.Error();
    EXPECT_EQ("new m0", ReadText(a + "/m0.lwo"));
    EXPECT_EQ("new m1", ReadText(b + "/m1.lwo"));
    EXPECT_EQ((std::vector<std::string>{"m0.lwo", "m2.lwo"}), Entries(a));
    EXPECT_EQ((std::vector<std::string>{planted, "m1.lwo"}), Entries(b)) << "the planted file is not the group's";

    // A group killed after its files were written: the next save in the later folder finds the lock
    // with its fresh part, and removes it with the group's temporaries.
    std::string plantedByKilled;
    const std::string answer = AnswerOfChild([&] {
        savefile::SaveGroup killed;
        if (!killed.Add(a + "/k0.lwo", "k0", 2))
            return killed.Error();
        plantedByKilled = plant("k0.lwo");
        if (!killed.Add(b + "/k1.lwo", "k1", 2) || Locks(b).size() != 3)
            return "no lock of the group's own beside the planted ones: " + killed.Error();
        raise(SIGKILL);
        return std::string("not killed");
    });
    EXPECT_EQ("the child ended with " + std::to_string(128 + SIGKILL), answer);
    ASSERT_EQ(1, Save(b + "/other.lwo", "other"));
    for (const std::string& name : Temporaries(b)) {
        struct stat st {};
        ASSERT_EQ(0, lstat((b + "/" + name).c_str(), &st));
        EXPECT_TRUE(name == planted || st.st_uid != geteuid()) << name << " is a leftover of ours";
    }
}

namespace {

// The temporaries' syncs and closes a group makes, counted from 1, with the one numbered gFailSyncAt
// or gFailCloseAt answering EIO (the close closes all the same, as the kernel's does).
int gSyncs = 0, gCloses = 0, gFailSyncAt = 0, gFailCloseAt = 0;
int CountedSync(int fd) {
    if (++gSyncs == gFailSyncAt) {
        errno = EIO;
        return -1;
    }
    return fsync(fd);
}
int CountedClose(int fd) {
    const int closed = close(fd);
    if (++gCloses == gFailCloseAt) {
        errno = EIO;
        return -1;
    }
    return closed;
}

// Puts the seams in place for a scope, counting afresh.
class SyncSeamsScope {
public:
    SyncSeamsScope(const char* release, long fileSystemType, int failSyncAt = 0, int failCloseAt = 0) {
        gSyncs = gCloses = 0;
        gFailSyncAt = failSyncAt;
        gFailCloseAt = failCloseAt;
        savefile::SyncSeams seams;
        seams.kernelRelease = release;
        seams.fileSystemType = fileSystemType;
        seams.fsync = CountedSync;
        seams.close = CountedClose;
        savefile::SetSyncSeams(seams);
    }
    ~SyncSeamsScope() { savefile::SetSyncSeams(savefile::SyncSeams()); }
    SyncSeamsScope(const SyncSeamsScope&) = delete;
    SyncSeamsScope& operator=(const SyncSeamsScope&) = delete;
};

constexpr long kExt4 = 0xEF53, kXfs = 0x58465342, kFuse = 0x65735546, kNfs = 0x6969, kUnknown = 0x12345678;

}  // namespace

TEST(SaveGroup, OnlyATrustedKernelAndFileSystemSkipEachFilesSync) {
    const struct {
        const char* release;
        long type;
        bool wholeSync;  // the one sync at the Commit is trusted: Add syncs nothing
    } kCases[] = {
        {"5.4.0-150-generic", kExt4, false}, {"5.7.19", kExt4, false},  {"5.8.0", kExt4, true},
        {"6.1.0-13-amd64", kXfs, true},      {"6.1.0", kFuse, false},   {"6.1.0", kNfs, false},
        {"6.1.0", kUnknown, false},          {"not a release", kExt4, false}, {"10.2", kExt4, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.release) + ", file system " + std::to_string(c.type));
        ScratchDir dir;
        WriteText(dir.File("a.lwo"), "old a");
        const SyncSeamsScope seams(c.release, c.type);
        savefile::SaveGroup group;
        AddAll(group, dir, {"a.lwo", "b.lwo", "c.lwo"});
        EXPECT_EQ(c.wholeSync ? 0 : 3, gSyncs);
        EXPECT_EQ(3, gCloses) << "every temporary's close is looked at";
        ASSERT_EQ(1, group.Commit()) << group.Error();
        for (const char* name : {"a.lwo", "b.lwo", "c.lwo"})
            EXPECT_EQ(std::string("new ") + name, ReadText(dir.File(name)));
        EXPECT_EQ((std::vector<std::string>{"a.lwo", "b.lwo", "c.lwo"}), Entries(dir.Path()));
    }
}

TEST(SaveGroup, AWriteErrorAtAFilesSyncOrCloseFailsItsAddAndTheGroupReplacesNothing) {
    const struct {
        const char* what;
        const char* release;
        long type;
        int failSyncAt;
        int failCloseAt;
    } kCases[] = {
        {"kernel 5.4, the third file's sync", "5.4.0", kExt4, 3, 0},
        {"FUSE, the third file's sync", "6.1.0", kFuse, 3, 0},
        {"kernel 5.4, the third file's close", "5.4.0", kExt4, 0, 3},
        {"FUSE, the third file's close", "6.1.0", kFuse, 0, 3},
        {"a trusted file system, the third file's close", "6.1.0", kExt4, 0, 3},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::vector<std::string> names = {"a.lwo", "b.lwo", "c.lwo", "d.lwo"};
        for (const std::string& name : names)
            WriteText(dir.File(name), "old " + name);
        {
            const SyncSeamsScope seams(c.release, c.type, c.failSyncAt, c.failCloseAt);
            savefile::SaveGroup group;
            AddAll(group, dir, {"a.lwo", "b.lwo"});
            EXPECT_EQ(0, group.Add(dir.File("c.lwo"), "new c", 5));
            EXPECT_NE(std::string::npos, group.Error().find(dir.File("c.lwo"))) << group.Error();
            EXPECT_NE(std::string::npos, group.Error().find(std::strerror(EIO))) << group.Error();
            EXPECT_EQ(2u, group.Count());
            // The caller gives the group up, as the writers do on a failed Add.
        }
        for (const std::string& name : names)
            EXPECT_EQ("old " + name, ReadText(dir.File(name)));
        EXPECT_EQ(names, Entries(dir.Path())) << "no temporary and no lock left";
    }
}

TEST(SaveGroup, ALockThatCannotBeMadeIsNamedWithItsFolderAfterTheTarget) {
    ScratchDir dir;
    ASSERT_EQ(0, chmod(dir.Path().c_str(), 0755));
    const std::string folder = dir.File("sealed");
    std::filesystem::create_directories(folder);
    // A folder nobody but the superuser may add a name to; the superuser's test tries as uid 65534,
    // in a child process that sends back its pid and the group's error. The child enters the folder
    // before it changes user and names the file from there: the folders above may be private.
    ASSERT_EQ(0, chmod(folder.c_str(), 0555));
    int pipeEnds[2];
    ASSERT_EQ(0, pipe(pipeEnds));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeEnds[0]);
        if (chdir(folder.c_str()) != 0 || (geteuid() == 0 && (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)))
            _exit(10);
        savefile::SaveGroup group;
        const int added = group.Add("scene.lws", "new", 3);
        const std::string said = std::to_string(getpid()) + "\n" + group.Error();
        _exit(WriteAll(pipeEnds[1], said) ? added : 11);
    }
    close(pipeEnds[1]);
    const std::string said = ReadAll(pipeEnds[0]);
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_EQ(0, chmod(folder.c_str(), 0755));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the Add answers 0 (10, 11: the child could not run it)";
    const std::string error = said.substr(said.find('\n') + 1);
    const std::string start = "scene.lws: the save's lock " + folder + "/.~sv." + std::to_string(child) + ".";
    EXPECT_EQ(0u, error.rfind(start, 0)) << error;
    EXPECT_NE(std::string::npos, error.find(" cannot be made: " + std::string(std::strerror(EACCES)))) << error;
    EXPECT_EQ(std::vector<std::string>{}, Entries(folder));
}

TEST(SaveGroup, AWriteErrorThatOnlyTheDiskReportsFailsTheCommitAndReplacesNothing) {
    ScratchDir dir;
    WriteText(dir.File("a.lwo"), "old a");
    savefile::SaveGroup group;
    int result = 0;
    {
        // A file system whose one sync is trusted: each Add answers 1, the files go to the disk at the
        // Commit.
        const SyncSeamsScope seams("6.1.0", kExt4);
        AddAll(group, dir, {"a.lwo", "b.lwo"});
        EXPECT_EQ(0, gSyncs);
        g_syncfsError = EIO;
        result = group.Commit();
        g_syncfsError = 0;
    }
    EXPECT_EQ(0, result);
    EXPECT_NE(std::string::npos, group.Error().find(std::strerror(EIO))) << group.Error();
    EXPECT_NE(std::string::npos, group.Error().find("may come from another file on that file system")) << group.Error();
    EXPECT_NE(std::string::npos, group.Error().find(dir.File("a.lwo"))) << group.Error();
    EXPECT_TRUE(group.Untouched());
    EXPECT_EQ("old a", ReadText(dir.File("a.lwo")));
    EXPECT_EQ((std::vector<std::string>{"a.lwo"}), Entries(dir.Path()));
}

TEST(SaveGroup, InAStickySharedFolderAnotherUsersFileIsRefusedAndTakenNamesDoNotFailTheSave) {
    if (geteuid() != 0)
        GTEST_SKIP() << "files of another user (uid 65534) in a shared folder need root to make";
    ScratchDir dir;
    ASSERT_EQ(0, chmod(dir.Path().c_str(), 01777));
    // Made as uid 65534 would make them: an empty file at a single save's target and at a group's
    // later target, and a file of the folder's owner (root) that uid 65534 may write.
    const auto plant = [&](const std::string& name) {
        WriteText(dir.File(name), "");
        return chown(dir.File(name).c_str(), kOtherUser, kOtherUser) == 0;
    };
    ASSERT_TRUE(plant("q.xsi"));
    ASSERT_TRUE(plant("m2.lwo"));

    savefile::PendingSave single;
    EXPECT_EQ(0, single.Begin(dir.File("q.xsi")));
    EXPECT_NE(std::string::npos, single.Error().find("uid 65534")) << single.Error();
    EXPECT_NE(std::string::npos, single.Error().find("q.xsi")) << single.Error();

    savefile::SaveGroup group;
    AddAll(group, dir, {"m1.lwo"});
    // The names the group would take next, planted by uid 65534 once its first shows.
    for (const std::string& made : Temporaries(dir.Path())) {
        if (made.compare(0, 12, ".~sv.m1.lwo.") != 0)
            continue;
        for (const char* next : {"m3.lwo", "m4.lwo"})
            ASSERT_TRUE(plant(std::string(".~sv.") + next + "." + made.substr(12)));
    }
    EXPECT_EQ(0, group.Add(dir.File("m2.lwo"), "x", 1));
    EXPECT_NE(std::string::npos, group.Error().find("uid 65534")) << group.Error();
    EXPECT_NE(std::string::npos, group.Error().find("m2.lwo")) << group.Error();
    AddAll(group, dir, {"m3.lwo", "m4.lwo"});
    // A file planted after its Add is no more replaced at the Commit.
    WriteText(dir.File("m1.lwo"), "");
    ASSERT_EQ(0, chown(dir.File("m1.lwo").c_str(), kOtherUser, kOtherUser));
    EXPECT_EQ(0, group.Commit());
    EXPECT_NE(std::string::npos, group.Error().find("m1.lwo")) << group.Error();
    EXPECT_EQ("", ReadText(dir.File("m1.lwo")));
    EXPECT_NE(0, access(dir.File("m3.lwo").c_str(), F_OK));
    ASSERT_EQ(0, unlink(dir.File("m1.lwo").c_str()));

    AddAll(group, dir, {"m1.lwo", "m3.lwo"});
    ASSERT_EQ(1, group.Commit()) << group.Error();
    for (const char* name : {"m1.lwo", "m3.lwo"}) {
        struct stat st {};
        ASSERT_EQ(0, stat(dir.File(name).c_str(), &st));
        EXPECT_EQ(0u, st.st_uid) << name;
    }

    // A single save whose target another user makes after it began is refused at its rename: the
    // file they made stays as it was, and nothing of the save is left.
    savefile::PendingSave late;
    ASSERT_EQ(1, late.Begin(dir.File("late.xsi"))) << late.Error();
    ASSERT_EQ(1, late.WriteAll("root's", 6));
    ASSERT_TRUE(plant("late.xsi"));
    EXPECT_EQ(0, late.Commit());
    EXPECT_NE(std::string::npos, late.Error().find("uid 65534")) << late.Error();
    EXPECT_NE(std::string::npos, late.Error().find("late.xsi")) << late.Error();
    EXPECT_EQ("", ReadText(dir.File("late.xsi")));
    for (const std::string& name : Entries(dir.Path()))
        EXPECT_FALSE(savefile::IsTemporaryName(name, "late.xsi", nullptr)) << name;

    // A file of the folder's owner is replaced, and the new one stays the saver's even where the
    // owner is another user.
    ASSERT_EQ(0, chown(dir.Path().c_str(), kOtherUser, kOtherUser));
    ASSERT_EQ(1, Save(dir.File("q.xsi"), "root's"));
    struct stat st {};
    ASSERT_EQ(0, stat(dir.File("q.xsi").c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ("root's", ReadText(dir.File("q.xsi")));
}


// In a folder of another user, who may swap any two names in it at any moment, a save never removes
// a file by name: what it removes (a temporary of a save or a group, a group's lock, an old file
// swapped out, a file a failed group made) is first moved into a folder of the saver's own and
// removed there only when it is the save's; a file of that user swapped in under the name just
// before goes back. The save fails or succeeds as it would, every target holds its old file or its
// new one, and nothing of the save's own folder stays beside the other user's. The same holds in a
// folder of the saver's own that everybody may write, which runs as any user.
TEST(SaveGroup, InAnotherUsersFolderAFileSwappedInUnderASavesNameIsNeverRemoved) {
    const bool root = geteuid() == 0;
    ScratchDir dir;
    const std::string folder = dir.File("theirs");
    const std::string theirs = "uid 65534's own";  // their file's text, wherever it is
    const auto in = [&](const std::string& name) { return folder + "/" + name; };
    // The other user's move: their file takes the name, and what the name held takes theirs.
    const auto swap = [&](const std::string& name) {
        EXPECT_EQ(0, renameat2(AT_FDCWD, in(name).c_str(), AT_FDCWD, in("mine").c_str(), RENAME_EXCHANGE)) << name;
    };
    const auto temporaryOf = [&](const std::string& target) {
        for (const std::string& name : Entries(folder))
            if (savefile::IsTemporaryName(name, target, nullptr))
                return name;
        return std::string();
    };
    const auto lockName = [&] {
        for (const std::string& name : Temporaries(folder))
            if (!savefile::IsTemporaryName(name, "", nullptr))
                return name;
        return std::string();
    };
    // The exchange that puts target in place runs, then then() happens.
    const auto afterPlacing = [](const std::string& target, std::function<void()> then) {
        gRenameHook = [target, then](int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
            const int done = renameat2(fromFolder, from, toFolder, to, flags);
            if (done == 0 && flags == RENAME_EXCHANGE && target == to)
                then();
            return done;
        };
    };
    // The first rename that would put target in place fails, once then() happened.
    const auto failingAt = [](const std::string& target, std::function<void()> then) {
        gRenameHook = [target, then, failed = false](int fromFolder, const char* from, int toFolder, const char* to,
                                                     unsigned int flags) mutable {
            if (!failed && target == to) {
                failed = true;
                then();
                errno = EIO;
                return -1;
            }
            return renameat2(fromFolder, from, toFolder, to, flags);
        };
    };
    // A group of the names given; then() runs once they are added, and the group is committed (or
    // discarded): its answer, or -1 when an Add failed.
    const auto group = [&](std::initializer_list<const char*> names, const std::function<void()>& then, bool commit,
                           std::string* error) {
        savefile::SaveGroup saving;
        for (const char* name : names) {
            const std::string text = std::string("new ") + name;
            if (!saving.Add(in(name), text.data(), text.size()))
                return *error = saving.Error(), -1;
        }
        then();
        if (!commit) {
            saving.Discard();
            *error = "discarded";
            return 0;
        }
        const int done = saving.Commit();
        *error = saving.Error();
        return done;
    };
    const struct {
        const char* what;
        bool saved;  // the save as a whole succeeds
        std::function<int(std::string* error)> save;
    } kCases[] = {
        {"a single save discarded", false,
         [&](std::string* error) {
             savefile::PendingSave save;
             if (!save.Begin(in("a.lwo")) || !save.WriteAll("new a.lwo", 9))
                 return *error = save.Error(), -1;
             swap(temporaryOf("a.lwo"));
             save.Discard();
             *error = "discarded";
             return 0;
         }},
        {"a single save whose temporary is swapped before its commit", false,
         [&](std::string* error) {
             savefile::PendingSave save;
             if (!save.Begin(in("a.lwo")) || !save.WriteAll("new a.lwo", 9))
                 return *error = save.Error(), -1;
             swap(temporaryOf("a.lwo"));
             const int done = save.Commit();
             *error = save.Error();
             return done;
         }},
        {"a single save whose replaced file is swapped once it came out", true,
         [&](std::string* error) {
             afterPlacing("a.lwo", [&] { swap(temporaryOf("a.lwo")); });
             return savefile::SaveBytes(in("a.lwo"), "new a.lwo", 9, error);
         }},
        {"a group discarded", false,
         [&](std::string* error) { return group({"a.lwo", "b.lwo", "c.lwo"}, [&] { swap(temporaryOf("b.lwo")); }, false, error); }},
        {"a group whose lock is swapped", false,
         [&](std::string* error) { return group({"a.lwo"}, [&] { swap(lockName()); }, false, error); }},
        {"a group whose replaced file is swapped once it came out", true,
         [&](std::string* error) {
             return group({"a.lwo", "b.lwo", "c.lwo"},
                          [&] { afterPlacing("b.lwo", [&] { swap(temporaryOf("b.lwo")); }); }, true, error);
         }},
        {"a failed group's temporary not yet placed", false,
         [&](std::string* error) {
             return group({"a.lwo", "b.lwo", "c.lwo"},
                          [&] { failingAt("b.lwo", [&] { swap(temporaryOf("c.lwo")); }); }, true, error);
         }},
        {"a failed group's old file waiting to go back", false,
         [&](std::string* error) {
             return group({"a.lwo", "b.lwo", "c.lwo"},
                          [&] { failingAt("c.lwo", [&] { swap(temporaryOf("a.lwo")); }); }, true, error);
         }},
        {"a failed group's file made where none was", false,
         [&](std::string* error) {
             return group({"new.lwo", "c.lwo"}, [&] { failingAt("c.lwo", [&] { swap("new.lwo"); }); }, true, error);
         }},
        {"a group's temporary whose close fails", false,
         [&](std::string* error) {
             gCloseHook = [&] { swap(temporaryOf("a.lwo")); };
             savefile::SyncSeams seams;
             seams.close = HookedClose;
             savefile::SetSyncSeams(seams);
             savefile::SaveGroup saving;
             const int done = saving.Add(in("a.lwo"), "new a.lwo", 9);
             savefile::SetSyncSeams(savefile::SyncSeams());
             *error = saving.Error();
             return done;
         }},
    };
    const struct {
        const char* what;
        uid_t owner;  // kSaver: the saver's own
        mode_t mode;
    } kFolders[] = {
        {"uid 65534's sticky folder", kOtherUser, 01777},
        {"the saver's own folder everybody may write", kSaver, 0777},
    };
    SkippedCases skipped;
    for (const auto& f : kFolders) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(f.what) + ", " + c.what);
            if (!root && f.owner != kSaver) {
                skipped.Add(f.what, "a folder and files of another user (uid 65534) need root to make");
                break;
            }
            std::filesystem::create_directories(folder);
            for (const char* name : {"a.lwo", "b.lwo", "c.lwo"})
                WriteText(in(name), std::string("old ") + name);
            WriteText(in("mine"), theirs);
            if (f.owner != kSaver) {
                ASSERT_EQ(0, chown(in("mine").c_str(), kOtherUser, kOtherUser));
                ASSERT_EQ(0, chown(folder.c_str(), kOtherUser, kOtherUser));
            }
            ASSERT_EQ(0, chmod(folder.c_str(), f.mode));
            std::string error;
            savefile::SetRenameCall(HookedRename);
            const int saved = c.save(&error);
            savefile::SetRenameCall(nullptr);
            gRenameHook = nullptr;
            gCloseHook = nullptr;
            ASSERT_NE(-1, saved) << error;
            EXPECT_EQ(c.saved ? 1 : 0, saved) << error;
            EXPECT_NE(saved == 1, !error.empty()) << "a failure says why: " << error;
            size_t found = 0;
            for (const std::string& name : Entries(folder))
                found += ReadText(in(name)) == theirs;
            EXPECT_EQ(1u, found) << "their file is not removed";
            if (f.owner != kSaver) {
                EXPECT_EQ(std::vector<std::string>{theirs}, FilesOfOtherUser(folder)) << "theirs still";
            }
            for (const char* name : {"a.lwo", "b.lwo", "c.lwo"}) {
                struct stat st {};
                ASSERT_EQ(0, stat(in(name).c_str(), &st)) << name;
                EXPECT_EQ(geteuid(), st.st_uid) << name;
                const std::string text = ReadText(in(name));
                EXPECT_TRUE(text == std::string("old ") + name || text == std::string("new ") + name) << name << ": " << text;
            }
            EXPECT_EQ(std::vector<std::string>{"theirs"}, Entries(dir.Path()));
            EXPECT_EQ(std::vector<std::string>{}, FoldersIn(folder)) << "the save's own folder went";
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    }
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

// Wherever others may change names in the folder, a single save puts its file in place as a group
// does: swapped in, and the name looked at afterwards. A file moved under the temporary's name just
// before it takes the target's is swapped back out, the save fails in one line, and the target keeps
// its old file (or stays missing). Others may change names through the folder's owner, its mode or
// its access list (a list's mask shows in the mode's group bits, and then no group is exempt). Their
// file, swapped back out under the temporary's name, is moved out to be removed, looked at, put back
// and named in one line. The saver's own folder everybody may write runs as any user; the others
// need root.
TEST(SaveFile, InAFolderOthersMayRenameInASaveSaysDoneOnlyWithItsOwnFileInPlace) {
    const bool root = geteuid() == 0;
    const struct {
        const char* what;
        uid_t owner;  // kSaver: the saver's own
        mode_t mode;
        bool accessList;  // besides the mode, a list that lets uid 65534 read, write and enter
    } kFolders[] = {
        {"uid 65534's folder, not sticky", kOtherUser, 0777, false},
        {"uid 65534's folder only it may write", kOtherUser, 0755, false},
        {"uid 65534's sticky folder", kOtherUser, 01777, false},
        {"root's folder everybody may write, not sticky", 0, 0777, false},
        {"root's folder only root may write by its mode, uid 65534 by its access list", 0, 0755, true},
        {"the saver's own folder everybody may write, not sticky", kSaver, 0777, false},
    };
    ScratchDir dir;
    const std::string folder = dir.File("shared");
    const auto in = [&](const std::string& name) { return folder + "/" + name; };
    const auto temporaryOf = [&](const std::string& target) {
        for (const std::string& name : Entries(folder))
            if (savefile::IsTemporaryName(name, target, nullptr))
                return name;
        return std::string();
    };
    const std::string theirs = "uid 65534's own";
    // Their file, wherever it is: its name and owner stay theirs (as root it is uid 65534's).
    const auto theirFiles = [&] {
        std::vector<std::string> found;
        for (const std::string& name : Entries(folder))
            if (ReadText(in(name)) == theirs)
                found.push_back(name);
        return found;
    };
    SkippedCases skipped;
    for (const auto& f : kFolders) {
        if (!root && f.owner != kSaver) {
            skipped.Add(f.what, "a folder and files of another user (uid 65534) need root to make");
            continue;
        }
        for (const char* target : {"a.lwo", "new.lwo"}) {
            SCOPED_TRACE(std::string(f.what) + ", " + target);
            std::filesystem::create_directories(folder);
            WriteText(in("a.lwo"), "old a.lwo");
            WriteText(in("mine"), theirs);
            if (root) {
                ASSERT_EQ(0, chown(in("mine").c_str(), kOtherUser, kOtherUser));
            }
            if (f.owner != kSaver) {
                ASSERT_EQ(0, chown(folder.c_str(), f.owner, f.owner));
            }
            ASSERT_EQ(0, chmod(folder.c_str(), f.mode));
            if (f.accessList) {
                const int set = access_list::Set(folder, {{access_list::kUser, 7, kOtherUser}}, 7);
                if (set == EOPNOTSUPP) {
                    skipped.Add(f.what, "the file system of " + folder + " takes no access lists");
                    std::error_code ec;
                    std::filesystem::remove_all(folder, ec);
                    break;
                }
                ASSERT_EQ(0, set) << std::strerror(set);
                ASSERT_EQ(0775u, ModeOf(folder) & 07777) << "the list's mask shows in the group bits";
            }
            // Their move, just before the file takes the target's name: their file under the
            // temporary's name, the file written under theirs.
            gRenameHook = [&, swapped = false](int fromFolder, const char* from, int toFolder, const char* to,
                                                unsigned int flags) mutable {
                if (!swapped && std::string(to) == target) {
                    swapped = true;
                    EXPECT_EQ(0, renameat2(AT_FDCWD, in(temporaryOf(target)).c_str(), AT_FDCWD, in("mine").c_str(),
                                           RENAME_EXCHANGE));
                }
                return renameat2(fromFolder, from, toFolder, to, flags);
            };
            savefile::SetRenameCall(HookedRename);
            std::string error;
            std::string said;
            int saved = 0;
            {
                CapturedErrors errors(dir.File("stderr.txt"));
                saved = savefile::SaveBytes(in(target), "new", 3, &error);
                said = errors.Text();
            }
            std::filesystem::remove(dir.File("stderr.txt"));
            savefile::SetRenameCall(nullptr);
            gRenameHook = nullptr;
            EXPECT_NE(std::string::npos, said.find(" (not this save's file: put back)\n")) << said;
            EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
            EXPECT_EQ(0, saved) << "the target holds their file";
            EXPECT_NE(std::string::npos, error.find(in(target) + ": the file written for it was changed")) << error;
            EXPECT_EQ(std::string::npos, error.find('\n')) << error;
            EXPECT_EQ(std::string(target) == "a.lwo" ? "old a.lwo" : "", ReadText(in(target)));
            EXPECT_EQ(1u, theirFiles().size()) << "kept";
            if (root) {
                EXPECT_EQ(std::vector<std::string>{theirs}, FilesOfOtherUser(folder)) << "kept, theirs";
            }
            EXPECT_EQ(std::vector<std::string>{}, FoldersIn(folder)) << "the save's own folder went";

            // Nobody moving: the save puts its file in place, and the old one goes.
            ASSERT_EQ(1, savefile::SaveBytes(in(target), "new", 3, &error)) << error;
            EXPECT_EQ("new", ReadText(in(target)));
            std::vector<std::string> left;
            for (const std::string& name : Entries(folder))
                if (name != target && name != "a.lwo" && name != "mine" && ReadText(in(name)) != theirs)
                    left.push_back(name + ": " + ReadText(in(name)));
            EXPECT_EQ((std::vector<std::string>{}), left) << "nothing of the save's beside what the swap left";
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    }
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

// Where others may change names in the folder, what a save removes (here the old file a single save
// swapped out, under its temporary's name) is never removed by name: it is moved into the save's own
// folder first and looked at there. A file of theirs swapped under that name just before the move
// is put back under it, or beside it ("<name>.back-<random>") where they took the name again
// meanwhile; the save says done with its own file in place, names what it put back in one line, and
// every file of theirs stays. The saver's own folder everybody may write runs as any user.
TEST(SaveFile, ANameThatChangesHandsAsItIsMovedOutToBeRemovedIsPutBackAndNamed) {
    const bool root = geteuid() == 0;
    const struct {
        const char* what;
        uid_t owner;  // kSaver: the saver's own
        mode_t mode;
        bool accessList;  // besides the mode, a list that lets uid 65534 read, write and enter
    } kFolders[] = {
        {"the saver's own folder everybody may write", kSaver, 0777, false},
        {"root's folder everybody may write", 0, 0777, false},
        {"root's folder uid 65534 may write through its access list", 0, 0755, true},
        {"uid 65534's folder", kOtherUser, 0755, false},
    };
    ScratchDir dir;
    const std::string folder = dir.File("shared");
    const auto in = [&](const std::string& name) { return folder + "/" + name; };
    const auto named = [&](const std::string& text) {
        std::vector<std::string> found;
        for (const std::string& name : Entries(folder))
            if (ReadText(in(name)) == text)
                found.push_back(name);
        return found;
    };
    SkippedCases skipped;
    for (const auto& f : kFolders) {
        if (!root && f.owner != kSaver) {
            skipped.Add(f.what, "a folder of another user or of root needs root to make");
            continue;
        }
        for (const bool takenAgain : {false, true}) {
            SCOPED_TRACE(std::string(f.what) + (takenAgain ? ", the name taken again" : ""));
            std::filesystem::create_directories(folder);
            WriteText(in("a.lwo"), "old a.lwo");
            WriteText(in("mine"), "theirs");
            if (f.owner != kSaver) {
                ASSERT_EQ(0, chown(folder.c_str(), f.owner, f.owner));
            }
            ASSERT_EQ(0, chmod(folder.c_str(), f.mode));
            if (f.accessList) {
                const int set = access_list::Set(folder, {{access_list::kUser, 7, kOtherUser}}, 7);
                if (set == EOPNOTSUPP) {
                    skipped.Add(f.what, "the file system of " + folder + " takes no access lists");
                    std::error_code ec;
                    std::filesystem::remove_all(folder, ec);
                    break;
                }
                ASSERT_EQ(0, set) << std::strerror(set);
            }
            // Their move as the name leaves for the save's own folder: their file takes it first,
            // and where takenAgain, a second file of theirs takes it once it left.
            bool moved = false;
            gRenameHook = [&](int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
                if (moved || fromFolder == toFolder || !savefile::IsTemporaryName(from, "a.lwo", nullptr))
                    return renameat2(fromFolder, from, toFolder, to, flags);
                moved = true;
                EXPECT_EQ(0, renameat2(AT_FDCWD, in("mine").c_str(), fromFolder, from, RENAME_EXCHANGE));
                const int done = renameat2(fromFolder, from, toFolder, to, flags);
                if (takenAgain)
                    WriteText(in(from), "theirs again");
                return done;
            };
            savefile::SetRenameCall(HookedRename);
            std::string error, said;
            int saved = 0;
            {
                CapturedErrors errors(dir.File("stderr.txt"));
                saved = savefile::SaveBytes(in("a.lwo"), "new", 3, &error);
                said = errors.Text();
            }
            std::filesystem::remove(dir.File("stderr.txt"));
            savefile::SetRenameCall(nullptr);
            gRenameHook = nullptr;
            EXPECT_TRUE(moved) << "the old file is moved out before it is removed";
            EXPECT_EQ(1, saved) << error;
            EXPECT_EQ("new", ReadText(in("a.lwo")));
            const std::vector<std::string> theirs = named("theirs");
            ASSERT_EQ(1u, theirs.size()) << "their file is kept";
            EXPECT_TRUE(savefile::IsTemporaryName(theirs[0], "a.lwo", nullptr) ||
                        (takenAgain && theirs[0].find(".back-") != std::string::npos))
                << theirs[0];
            EXPECT_EQ(takenAgain ? 1u : 0u, named("theirs again").size());
            EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
            EXPECT_NE(std::string::npos, said.find(takenAgain ? "(not this save's file: put back as " + theirs[0] + ")"
                                                              : "(not this save's file: put back)"))
                << said;
            EXPECT_EQ(std::vector<std::string>{}, FoldersIn(folder)) << "the save's own folder went";
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    }
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

// A folder's access list that names only its owner (u::rwx u:<owner>:rwx g::rwx m::rwx o::r-x)
// changes nobody's way in: its owning group writes through the list where it writes through the mode
// alone, so the answer is the same with the list and without it, for the saver's own private group
// (nobody else writes: names are removed as they are) and for any other group (others write: names
// are moved out first). A named group with write is another writer whatever group it names.
TEST(SaveFile, AFolderWhoseListNamesOnlyItsOwnerIsJudgedAsWithoutIt) {
    using access_list::Entry;
    const bool privateGroup = savefile::IsOwnPrivateGroup(getegid());
    const struct {
        const char* what;
        gid_t group;        // kNoGroup: the saver's own
        bool namedGroup;    // the list also names the folder's group with write
        bool othersWrite;   // expected with the list and without it
    } kCases[] = {
        {"the saver's own private group", kNoGroup, false, false},
        {"another group", 65533, false, true},
        {"the saver's own private group, named in the list too", kNoGroup, true, true},
    };
    ScratchDir dir;
    const std::string folder = dir.File("in");
    SkippedCases skipped;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.group == kNoGroup && !privateGroup) {
            skipped.Add(c.what, "the group gid " + std::to_string(getegid()) + " the test runs with is not its "
                                "user's private group");
            continue;
        }
        if (c.group != kNoGroup && geteuid() != 0) {
            skipped.Add(c.what, "a folder of gid " + std::to_string(c.group) + " needs root to make");
            continue;
        }
        const gid_t group = c.group == kNoGroup ? getegid() : c.group;
        for (const bool list : {false, true}) {
            SCOPED_TRACE(list ? "with the list" : "without a list");
            ASSERT_EQ(0, mkdir(folder.c_str(), 0775));
            ASSERT_EQ(0, chown(folder.c_str(), geteuid(), group));
            ASSERT_EQ(0, chmod(folder.c_str(), 0775));
            if (list) {
                std::vector<Entry> named = {{access_list::kUser, 7, geteuid()}};
                if (c.namedGroup)
                    named.push_back({access_list::kGroup, 7, group});
                const int set = access_list::Set(folder, named, 7);
                if (set == EOPNOTSUPP) {
                    skipped.Add(c.what, "the file system of " + dir.Path() + " takes no access lists");
                    std::filesystem::remove(folder);
                    break;
                }
                ASSERT_EQ(0, set) << std::strerror(set);
            }
            const bool expected = list || !c.namedGroup ? c.othersWrite : false;
            const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            struct stat st {};
            ASSERT_EQ(0, fstat(fd, &st));
            const std::string writers = savefile::OtherWriters(fd, st);
            close(fd);
            EXPECT_EQ(expected, !writers.empty()) << writers;
            // A save there replaced a file: by name where nobody else writes, else through a folder of
            // its own (which it made, and removed again).
            WriteText(folder + "/a.lwo", "old");
            int movedOut = 0;
            gRenameHook = [&](int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
                movedOut += fromFolder != toFolder && std::strncmp(to, "gone.", 5) == 0;
                return renameat2(fromFolder, from, toFolder, to, flags);
            };
            savefile::SetRenameCall(HookedRename);
            std::string said;
            {
                CapturedErrors errors(dir.File("stderr.txt"));
                EXPECT_EQ(1, Save(folder + "/a.lwo", "new"));
                said = errors.Text();
            }
            savefile::SetRenameCall(nullptr);
            gRenameHook = nullptr;
            EXPECT_EQ("", said);
            EXPECT_EQ(expected ? 1 : 0, movedOut);
            EXPECT_EQ(std::vector<std::string>{"a.lwo"}, Entries(folder));
            std::filesystem::remove(dir.File("stderr.txt"));
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    }
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

// Where others may remove names, they may remove the save's own folder while it is still empty (as
// it is made, or as the replaced file is about to move into it): the file still standing under the
// temporary's name is moved into a new folder of the save's own and removed there, silently; where
// every such folder is removed as it is used, the file stays and one line names it. The saver's own
// folder everybody may write runs as any user.
TEST(SaveFile, AnOwnFolderRemovedBeforeTheReplacedFileMovedInIsMadeAgainOrWhatStaysIsNamed) {
    const bool root = geteuid() == 0;
    const struct {
        const char* what;
        uid_t owner;  // kSaver: the saver's own
        mode_t mode;
    } kFolders[] = {
        {"the saver's own folder everybody may write", kSaver, 0777},
        {"root's folder everybody may write", 0, 0777},
        {"uid 65534's folder", kOtherUser, 0755},
    };
    ScratchDir dir;
    const std::string folder = dir.File("shared");
    const auto in = [&](const std::string& name) { return folder + "/" + name; };
    SkippedCases skipped;
    for (const auto& f : kFolders) {
        if (!root && f.owner != kSaver) {
            skipped.Add(f.what, "a folder of another user or of root needs root to make");
            continue;
        }
        enum Removal { kAsMade, kOnce, kEveryTime };
        for (const Removal removal : {kAsMade, kOnce, kEveryTime}) {
            const bool everyTime = removal == kEveryTime;
            SCOPED_TRACE(std::string(f.what) + (removal == kAsMade ? ", removed as it was made"
                                                : everyTime        ? ", removed every time"
                                                                   : ", removed once"));
            std::filesystem::create_directories(folder);
            WriteText(in("a.lwo"), "old a.lwo");
            if (f.owner != kSaver) {
                ASSERT_EQ(0, chown(folder.c_str(), f.owner, f.owner));
            }
            ASSERT_EQ(0, chmod(folder.c_str(), f.mode));
            // Their removal of the save's own folder, empty, just before the replaced file moves in.
            int removed = 0;
            if (removal == kAsMade)
                g_ownFolderMade = [&](int fd, const char* path) {
                    if (removed++ == 0) {
                        EXPECT_EQ(0, unlinkat(fd, path, AT_REMOVEDIR)) << path;
                    }
                };
            gRenameHook = [&](int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
                if (removal != kAsMade && fromFolder != toFolder && std::strncmp(to, "gone.", 5) == 0 &&
                    (everyTime || removed == 0)) {
                    char self[64];
                    std::snprintf(self, sizeof self, "/proc/self/fd/%d", toFolder);
                    std::string path(4096, '\0');
                    const ssize_t n = readlink(self, path.data(), path.size());
                    path.resize(n > 0 ? static_cast<size_t>(n) : 0);
                    EXPECT_EQ(0, rmdir(path.c_str())) << path;
                    ++removed;
                }
                return renameat2(fromFolder, from, toFolder, to, flags);
            };
            savefile::SetRenameCall(HookedRename);
            std::string error, said;
            int saved = 0;
            {
                CapturedErrors errors(dir.File("stderr.txt"));
                saved = savefile::SaveBytes(in("a.lwo"), "new", 3, &error);
                said = errors.Text();
            }
            std::filesystem::remove(dir.File("stderr.txt"));
            savefile::SetRenameCall(nullptr);
            gRenameHook = nullptr;
            g_ownFolderMade = nullptr;
            EXPECT_EQ(1, saved) << error;
            EXPECT_EQ("new", ReadText(in("a.lwo")));
            EXPECT_EQ(std::vector<std::string>{}, FoldersIn(folder)) << "the save's own folders went";
            const std::vector<std::string> names = Entries(folder);
            if (!everyTime) {
                EXPECT_EQ(removal == kAsMade ? 2 : 1, removed) << "folders made";
                EXPECT_EQ(std::vector<std::string>{"a.lwo"}, names);
                EXPECT_EQ("", said);
            } else {
                EXPECT_EQ(4, removed);
                ASSERT_EQ(2u, names.size());
                EXPECT_EQ("old a.lwo", ReadText(in(names[0])));
                EXPECT_TRUE(savefile::IsTemporaryName(names[0], "a.lwo", nullptr)) << names[0];
                EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
                EXPECT_NE(std::string::npos,
                          said.find(names[0] + " (it cannot be moved out to be removed: the save's own folder for it "
                                               "was removed each time it was made, 4 times)"))
                    << said;
            }
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    }
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

// A killed save's temporary that cannot be removed (immutable) stays, and every later save in its
// folder names it in the remover's words, whether it removes names as they are or moves them out
// first; once it may go, the next save removes it silently.
TEST(SaveFile, ALeftoverThatCannotBeRemovedIsNamedByEveryLaterSave) {
    if (geteuid() != 0)
        GTEST_SKIP() << "making a file immutable needs root";
    const struct {
        const char* what;
        mode_t mode;
        const char* reason;
    } kFolders[] = {
        {"the saver's own folder only it may write, names removed as they are", 0755, "it cannot be removed"},
        {"the saver's own folder everybody may write, names moved out first", 0777,
         "it cannot be moved out to be removed"},
    };
    ScratchDir dir;
    const std::string folder = dir.File("in");
    for (const auto& f : kFolders) {
        SCOPED_TRACE(f.what);
        ASSERT_EQ(0, mkdir(folder.c_str(), f.mode));
        ASSERT_EQ(0, chmod(folder.c_str(), f.mode));
        WriteText(folder + "/a.lwo", "old");
        const std::string leftover = ".~sv.a.lwo." + std::to_string(DeadPid()) + ".00000001";
        WriteText(folder + "/" + leftover, "half");
        const int fd = open((folder + "/" + leftover).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        int flags = 0;
        if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || ioctl(fd, FS_IOC_SETFLAGS, &(flags |= FS_IMMUTABLE_FL)) != 0) {
            close(fd);
            GTEST_SKIP() << "the file system of " << dir.Path() << " makes no file immutable: " << std::strerror(errno);
        }
        for (int save = 0; save < 2; ++save) {
            std::string said;
            {
                CapturedErrors errors(dir.File("stderr.txt"));
                EXPECT_EQ(1, Save(folder + "/a.lwo", "new " + std::to_string(save)));
                said = errors.Text();
            }
            EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
            EXPECT_NE(std::string::npos, said.find(leftover + " (" + f.reason + ": " + std::strerror(EPERM) + ")"))
                << said;
        }
        EXPECT_EQ((std::vector<std::string>{leftover, "a.lwo"}), Entries(folder));
        flags &= ~FS_IMMUTABLE_FL;
        EXPECT_EQ(0, ioctl(fd, FS_IOC_SETFLAGS, &flags));
        close(fd);
        std::string said;
        {
            CapturedErrors errors(dir.File("stderr.txt"));
            EXPECT_EQ(1, Save(folder + "/a.lwo", "new"));
            said = errors.Text();
        }
        EXPECT_EQ("", said);
        EXPECT_EQ(std::vector<std::string>{"a.lwo"}, Entries(folder));
        std::filesystem::remove(dir.File("stderr.txt"));
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
}

// A save killed before it made its own folder (at its file's sync, at the exchange that puts its
// file in place, as it makes that folder) leaves temporaries, a group's lock or an empty folder of its
// own beside its targets. The next save there finds what that dead process of the same user left
// and removes it, in a folder of another user too, never by name where others may change names: each
// is moved into a folder of its own and looked at there. Where nothing can be moved out, what stays
// is named in one line, and a later save clears it. Every target holds its old file or its new one.
// The saver's own folder everybody may write runs as any user.
TEST(SaveFile, WhatASaveKilledAtAnyCallLeftGoesWithTheNextSaveOrIsNamed) {
    const bool root = geteuid() == 0;
    const struct {
        const char* what;
        uid_t owner;  // kSaver: the saver's own
        mode_t mode;
    } kFolders[] = {
        {"the saver's own folder everybody may write", kSaver, 0777},
        {"uid 65534's folder", kOtherUser, 0755},
        {"uid 65534's sticky folder", kOtherUser, 01777},
    };
    enum class Exchange { kNone, kBefore, kAfter };
    const struct {
        const char* what;
        bool group;
        KillAt at;
        Exchange exchange;
    } kKills[] = {
        {"a single save at its file's sync", false, KillAt::kSync, Exchange::kNone},
        {"a single save before the exchange", false, KillAt::kNowhere, Exchange::kBefore},
        {"a single save after the exchange", false, KillAt::kNowhere, Exchange::kAfter},
        {"a single save as it makes its own folder", false, KillAt::kBeforeOwnFolder, Exchange::kNone},
        {"a single save once it made its own folder", false, KillAt::kAfterOwnFolder, Exchange::kNone},
        {"a group as it makes its own folder", true, KillAt::kBeforeOwnFolder, Exchange::kNone},
        {"a group once it made its own folder", true, KillAt::kAfterOwnFolder, Exchange::kNone},
        {"a group at its files' sync", true, KillAt::kSync, Exchange::kNone},
        {"a group before its first exchange", true, KillAt::kNowhere, Exchange::kBefore},
        {"a group after its first exchange", true, KillAt::kNowhere, Exchange::kAfter},
    };
    ScratchDir dir;
    ASSERT_EQ(0, chmod(dir.Path().c_str(), 0755));
    const std::string folder = dir.File("f");
    const auto in = [&](const std::string& name) { return folder + "/" + name; };
    SkippedCases skipped;
    for (const auto& f : kFolders) {
        if (!root && f.owner != kSaver) {
            skipped.Add(f.what, "a folder of another user (uid 65534) needs root to make");
            continue;
        }
        for (const auto& k : kKills) {
            for (const bool movesFail : {false, true}) {
                SCOPED_TRACE(std::string(f.what) + ", " + k.what + (movesFail ? ", nothing can be moved out" : ""));
                ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
                WriteText(in("a.lwo"), "old a");
                if (f.owner != kSaver) {
                    ASSERT_EQ(0, chown(folder.c_str(), f.owner, f.owner));
                }
                ASSERT_EQ(0, chmod(folder.c_str(), f.mode));
                const int code = InChild([&] {
                    g_killAt = k.at;
                    if (k.exchange != Exchange::kNone) {
                        gRenameHook = [&](int fromFolder, const char* from, int toFolder, const char* to,
                                          unsigned int flags) {
                            if (flags != RENAME_EXCHANGE || std::string(to) != "a.lwo")
                                return renameat2(fromFolder, from, toFolder, to, flags);
                            if (k.exchange == Exchange::kBefore)
                                raise(SIGKILL);
                            (void)renameat2(fromFolder, from, toFolder, to, flags);
                            raise(SIGKILL);
                            return -1;
                        };
                        savefile::SetRenameCall(HookedRename);
                    }
                    if (!k.group)
                        return Save(in("a.lwo"), "new a") == 1 ? 0 : 1;
                    savefile::SaveGroup group;
                    return group.Add(in("a.lwo"), "new a", 5) && group.Add(in("b.lwo"), "new b", 5) &&
                                   group.Commit()
                               ? 0
                               : 1;
                });
                ASSERT_EQ(128 + SIGKILL, code) << "killed there";
                const std::vector<std::string> left = Temporaries(folder);
                ASSERT_FALSE(left.empty()) << "the killed save left something";

                // The next save, once with every move out of the folder failing (as across mounts).
                if (movesFail) {
                    gRenameHook = [](int fromFolder, const char* from, int toFolder, const char* to,
                                     unsigned int flags) {
                        if (fromFolder != toFolder) {
                            errno = EXDEV;
                            return -1;
                        }
                        return renameat2(fromFolder, from, toFolder, to, flags);
                    };
                    savefile::SetRenameCall(HookedRename);
                }
                std::string said, error;
                {
                    CapturedErrors errors(dir.File("stderr.txt"));
                    EXPECT_EQ(1, savefile::SaveBytes(in("c.lwo"), "c", 1, &error)) << error;
                    said = errors.Text();
                }
                savefile::SetRenameCall(nullptr);
                gRenameHook = nullptr;
                const std::string a = ReadText(in("a.lwo"));
                EXPECT_TRUE(a == "old a" || a == "new a") << a;
                EXPECT_TRUE(access(in("b.lwo").c_str(), F_OK) != 0 || ReadText(in("b.lwo")) == "new b");
                if (movesFail) {
                    EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
                    for (const std::string& name : Temporaries(folder))
                        EXPECT_NE(std::string::npos, said.find(name)) << said;
                    {
                        CapturedErrors errors(dir.File("stderr.txt"));
                        EXPECT_EQ(1, savefile::SaveBytes(in("c.lwo"), "c", 1, &error)) << error;
                        said = errors.Text();
                    }
                }
                std::filesystem::remove(dir.File("stderr.txt"));
                EXPECT_EQ("", said);
                EXPECT_EQ(std::vector<std::string>{}, Temporaries(folder)) << "nothing of the saves is left";
                EXPECT_EQ(std::vector<std::string>{}, FoldersIn(folder));
                std::error_code ec;
                std::filesystem::remove_all(folder, ec);
            }
        }
    }
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

// What the Remover cannot remove where it removes by name (a folder only the saver writes) is named
// with the reason, not passed over: here a save's temporary the file system refuses to remove (made
// immutable, which needs root and a file system that keeps the flag).
TEST(SaveFile, ATemporaryThatCannotBeRemovedIsNamedWithTheReason) {
    if (geteuid() != 0)
        GTEST_SKIP() << "making a file immutable needs root";
    ScratchDir dir;
    const std::string target = dir.File("a.lwo");
    savefile::PendingSave save;
    ASSERT_EQ(1, save.Begin(target)) << save.Error();
    int flags = 0;
    if (ioctl(save.Descriptor(), FS_IOC_GETFLAGS, &flags) != 0)
        GTEST_SKIP() << "the file system of " << dir.Path() << " keeps no file flags: " << std::strerror(errno);
    flags |= FS_IMMUTABLE_FL;
    if (ioctl(save.Descriptor(), FS_IOC_SETFLAGS, &flags) != 0)
        GTEST_SKIP() << "the file system of " << dir.Path() << " makes no file immutable: " << std::strerror(errno);
    const std::string temporary = save.TemporaryPath();
    const int kept = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);  // to undo the flag once the save let go
    ASSERT_GE(kept, 0);
    std::string said;
    {
        CapturedErrors errors(dir.File("stderr.txt"));
        save.Discard();
        said = errors.Text();
    }
    std::filesystem::remove(dir.File("stderr.txt"));
    flags &= ~FS_IMMUTABLE_FL;
    EXPECT_EQ(0, ioctl(kept, FS_IOC_SETFLAGS, &flags));
    close(kept);
    EXPECT_EQ(dir.Path() + ": left: " + temporary.substr(dir.Path().size() + 1) + " (it cannot be removed: " +
                  std::strerror(EPERM) + ")\n",
              said);
    EXPECT_EQ(0, unlink(temporary.c_str()));
}

// A user who may rename anything in their own folder (sticky, and not) swaps every temporary and
// lock of the saves there, as it shows, with a new file of their own, while 20 saves run beside
// them (single saves and groups): none of their files is removed, every save succeeds or says why
// it failed, and every target holds its old file or one a save wrote, whole, and never one of theirs.
namespace {
void SwapTheirNamesBesideTwentySaves(mode_t mode, bool accessList, SkippedCases* skipped);
}  // namespace

TEST(SaveGroup, TwentySavesBesideAUserSwappingTheirNamesRemoveNoneOfTheirFiles) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a folder of another user (uid 65534) and that user's process need root";
    SkippedCases skipped;
    for (const mode_t mode : {01777, 0777})
        SwapTheirNamesBesideTwentySaves(mode, /*accessList=*/false, &skipped);
    // A folder of root's that the user may write only through its access list (its mode 0775 then,
    // the list's mask in the group bits).
    SwapTheirNamesBesideTwentySaves(0755, /*accessList=*/true, &skipped);
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

namespace {

// Their folder (mode), or where accessList a folder of root's that its access list lets them write.
void SwapTheirNamesBesideTwentySaves(mode_t mode, bool accessList, SkippedCases* skipped) {
    SCOPED_TRACE(accessList ? "root's folder they may write through its access list"
                 : mode == 01777 ? "a sticky folder"
                                 : "a folder that is not sticky");
    ScratchDir dir;
    const std::string folder = dir.File("theirs");
    std::filesystem::create_directories(folder);
    constexpr int kTargets = 4;
    std::vector<std::vector<std::string>> written(kTargets);  // each target's texts: the old, then every one saved
    const auto text = [](int target, const std::string& what) {
        std::string body = "t" + std::to_string(target) + " " + what + "\n";
        return body + std::string(64 * 1024, static_cast<char>('a' + target));
    };
    for (int t = 0; t < kTargets; ++t) {
        written[t].push_back(text(t, "old"));
        WriteText(folder + "/t" + std::to_string(t), written[t].back());
    }
    if (!accessList) {
        ASSERT_EQ(0, chown(folder.c_str(), kOtherUser, kOtherUser));
    }
    ASSERT_EQ(0, chmod(folder.c_str(), mode));
    if (accessList) {
        const int set = access_list::Set(folder, {{access_list::kUser, 7, kOtherUser}}, 7);
        if (set == EOPNOTSUPP) {
            skipped->Add("root's folder they may write through its access list",
                         "the file system of " + folder + " takes no access lists");
            return;
        }
        ASSERT_EQ(0, set) << std::strerror(set);
    }

    int stop[2], report[2];
    ASSERT_EQ(0, pipe(stop));
    ASSERT_EQ(0, pipe(report));
    const pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        // Enters its folder before it becomes uid 65534: the folders above may be private.
        close(stop[1]);
        close(report[0]);
        if (chdir(folder.c_str()) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0 ||
            write(report[1], "r", 1) != 1)
            _exit(10);
        std::vector<std::string> swapped;
        int made = 0;
        for (;;) {
            pollfd stopped{stop[0], POLLIN, 0};
            if (poll(&stopped, 1, 0) != 0)
                break;
            DIR* here = opendir(".");
            while (const dirent* entry = here ? readdir(here) : nullptr) {
                const std::string name = entry->d_name;
                if (name.compare(0, 5, ".~sv.") != 0 ||
                    std::find(swapped.begin(), swapped.end(), name) != swapped.end())
                    continue;
                const std::string mine = "mine-" + std::to_string(made);
                const int fd = open(mine.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0 || !WriteAll(fd, "uid 65534's " + std::to_string(made)))
                    _exit(11);
                close(fd);
                ++made;
                if (renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, mine.c_str(), RENAME_EXCHANGE) == 0)
                    swapped.push_back(name);
            }
            if (here)
                closedir(here);
        }
        const std::string said = std::to_string(made) + " " + std::to_string(swapped.size());
        _exit(WriteAll(report[1], said) ? 0 : 12);
    }
    close(stop[0]);
    close(report[1]);
    char ready = 0;
    ASSERT_EQ(1, read(report[0], &ready, 1)) << "the swapper did not start";

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::string error;
        int saved = 0;
        if (round % 2 == 0) {
            const int t = round / 2 % kTargets;
            const std::string body = text(t, "save " + std::to_string(round));
            written[t].push_back(body);
            saved = savefile::SaveBytes(folder + "/t" + std::to_string(t), body.data(), body.size(), &error);
            // They swap only the saves' own names: a save that says done has its own file in place.
            if (saved == 1) {
                EXPECT_EQ(body.substr(0, 20), ReadText(folder + "/t" + std::to_string(t)).substr(0, 20));
            }
        } else {
            savefile::SaveGroup group;
            saved = 1;
            for (int t = 0; t < kTargets && saved; ++t) {
                written[t].push_back(text(t, "group " + std::to_string(round)));
                saved = group.Add(folder + "/t" + std::to_string(t), written[t].back().data(), written[t].back().size());
            }
            saved = saved && group.Commit();
            error = group.Error();
        }
        EXPECT_TRUE(saved == 1 || !error.empty()) << "a failed save says why";
    }
    close(stop[1]);
    const std::string said = ReadAll(report[0]);
    close(report[0]);
    int status = 0;
    ASSERT_EQ(swapper, waitpid(swapper, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the swapper failed: " << status;
    const int made = std::stoi(said);
    testing::Test::RecordProperty("swapped", said);

    std::vector<std::string> theirs;
    for (int i = 0; i < made; ++i)
        theirs.push_back("uid 65534's " + std::to_string(i));
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(theirs, FilesOfOtherUser(folder)) << "none of their files removed (made, swapped: " << said << ")";
    for (int t = 0; t < kTargets; ++t) {
        const std::string target = folder + "/t" + std::to_string(t);
        struct stat st {};
        ASSERT_EQ(0, stat(target.c_str(), &st)) << target;
        EXPECT_EQ(0u, st.st_uid) << target;
        const std::string now = ReadText(target);
        EXPECT_NE(written[t].end(), std::find(written[t].begin(), written[t].end(), now))
            << target << " holds " << now.substr(0, now.find('\n'));
    }
    EXPECT_EQ(std::vector<std::string>{"theirs"}, Entries(dir.Path()));
    EXPECT_EQ(std::vector<std::string>{}, FoldersIn(folder)) << "the saves' own folders went, whatever their names";
}

}  // namespace

// Where no folder of the saver's own can take what a save would remove from a folder others may
// change names in (here: every move out of it fails, as it would across mounts), those files stay,
// and one line on standard error names them all and says why, as it is there: for the owner of
// another user's folder; in the saver's own folder everybody may write (which runs as any user),
// because others may change the names in it.
TEST(SaveGroup, WhereNothingCanBeMovedOutOfAnotherUsersFolderTheFilesStayNamedInOneLine) {
    const struct {
        const char* what;
        uid_t owner;  // kSaver: the saver's own
        mode_t mode;
        const char* says;  // how the line begins after the folder
    } kFolders[] = {
        {"uid 65534's sticky folder", kOtherUser, 01777, ": left for the folder's owner (user nobody (uid 65534))"},
        {"the saver's own folder everybody may write", kSaver, 0777,
         ": left and not removed by name, since others may change the names in the folder (anyone may write it): "},
    };
    SkippedCases skipped;
    for (const auto& f : kFolders) {
        SCOPED_TRACE(f.what);
        if (f.owner != kSaver && geteuid() != 0) {
            skipped.Add(f.what, "a folder of another user (uid 65534) needs root to make");
            continue;
        }
        ScratchDir dir;
        const std::string folder = dir.File("theirs");
        std::filesystem::create_directories(folder);
        WriteText(folder + "/a.lwo", "old a.lwo");
        if (f.owner != kSaver) {
            ASSERT_EQ(0, chown(folder.c_str(), f.owner, f.owner));
        }
        ASSERT_EQ(0, chmod(folder.c_str(), f.mode));
        savefile::SaveGroup group;
        for (const char* name : {"a.lwo", "b.lwo"})
            ASSERT_EQ(1, group.Add(folder + "/" + name, "new", 3)) << group.Error();
        std::vector<std::string> made = Temporaries(folder);
        ASSERT_EQ(4u, made.size()) << "two temporaries, the group's lock and the folder that holds their second names";
        made.erase(std::remove_if(made.begin(), made.end(), [](const std::string& name) { return name.find(".out.") == 4; }),
                   made.end());
        gRenameHook = [](int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
            if (fromFolder != toFolder) {
                errno = EXDEV;
                return -1;
            }
            return renameat2(fromFolder, from, toFolder, to, flags);
        };
        savefile::SetRenameCall(HookedRename);
        std::string said;
        {
            CapturedErrors errors(dir.File("stderr.txt"));
            group.Discard();
            said = errors.Text();
        }
        savefile::SetRenameCall(nullptr);
        gRenameHook = nullptr;
        EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
        EXPECT_EQ(0u, said.find(folder + f.says)) << said;
        for (const std::string& name : made)
            EXPECT_NE(std::string::npos, said.find(name)) << said;
        EXPECT_EQ(made, Temporaries(folder));
        EXPECT_EQ("old a.lwo", ReadText(folder + "/a.lwo"));
        std::filesystem::remove(dir.File("stderr.txt"));
        EXPECT_EQ(std::vector<std::string>{"theirs"}, Entries(dir.Path()));
        EXPECT_EQ(std::vector<std::string>{}, FoldersIn(folder)) << "the save's own folder went";
    }
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

// A user saving into folders of another user, on a file system whose top belongs to that user too,
// has no folder above of its own or root's to move what it removes into: the save makes its own in
// the target's folder. Three rounds of single saves and of groups, into that user's sticky folder and
// into its open one, leave the targets with the last round's files and nothing else, and say nothing.
// The file system is a tmpfs mounted in a private mount namespace of a child process, gone with it.
TEST(SaveGroup, InAnotherUsersFoldersOnTheirOwnMountRepeatedSavesLeaveNothingBehind) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a mount and folders of another user (uid 65533), and a save as uid 65534, need root";
    ScratchDir dir;
    ASSERT_EQ(0, chmod(dir.Path().c_str(), 0755));
    const std::string top = dir.File("mount");
    ASSERT_EQ(0, mkdir(top.c_str(), 0755));
    const std::string said = dir.File("stderr.txt");
    const std::string answer = AnswerOfChild([&]() -> std::string {
        if (unshare(CLONE_NEWNS) != 0)
            return std::string("skip: no private mount namespace: ") + std::strerror(errno);
        // Without this the tmpfs would show in the parent's namespace too; under a chroot "/" is no
        // mount of its own and cannot be made private.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("skip: the mounts under / cannot be made private (a chroot?): ") + std::strerror(errno);
        if (mount("tmpfs", top.c_str(), "tmpfs", 0, "mode=0755,uid=65533,gid=65533") != 0)
            return std::string("skip: no tmpfs mounted in the private namespace: ") + std::strerror(errno);
        const struct {
            const char* name;
            mode_t mode;
        } kFolders[] = {{"sticky", 01777}, {"open", 0777}};
        for (const auto& f : kFolders) {
            const std::string folder = top + "/" + f.name;
            if (mkdir(folder.c_str(), 0700) != 0 || chown(folder.c_str(), 65533, 65533) != 0 ||
                chmod(folder.c_str(), f.mode) != 0)
                return std::string("cannot make the folder ") + f.name;
        }
        const int errors = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (errors < 0 || dup2(errors, 2) < 0 || chdir(top.c_str()) != 0 || setgid(kOtherUser) != 0 ||
            setuid(kOtherUser) != 0)
            return std::string("cannot become uid 65534");
        std::string wrong;
        for (const auto& f : kFolders) {
            const std::string folder = f.name;
            for (int round = 0; round < 3; ++round) {
                const std::string text = "round " + std::to_string(round);
                std::string error;
                if (!savefile::SaveBytes(folder + "/a.xsi", text.data(), text.size(), &error))
                    wrong += folder + ": single save " + text + ": " + error + "\n";
                savefile::SaveGroup group;
                for (const char* name : {"a.lws", "o1.lwo", "o2.lwo"})
                    if (!group.Add(folder + "/" + name, text.data(), text.size()))
                        wrong += folder + ": " + name + " " + text + ": " + group.Error() + "\n";
                if (!group.Commit())
                    wrong += folder + ": group " + text + ": " + group.Error() + "\n";
            }
            const std::vector<std::string> names = {"a.lws", "a.xsi", "o1.lwo", "o2.lwo"};
            if (Entries(folder) != names) {
                wrong += folder + " holds:";
                for (const std::string& name : Entries(folder))
                    wrong += " " + name;
                wrong += "\n";
            }
            for (const std::string& name : names)
                if (ReadText(folder + "/" + name) != "round 2")
                    wrong += folder + "/" + name + " holds " + ReadText(folder + "/" + name) + "\n";
        }
        return wrong;
    });
    if (answer.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << answer.substr(6);
    EXPECT_EQ("", answer);
    EXPECT_EQ("", ReadText(said)) << "nothing said";
}

// A killed save's own folder beside its targets is emptied by the next save in a folder of the saver's
// own of what the killed save had put there: the second names it gave its files, and a file moved
// there to be removed where it is the very file the save meant. Anything else stays, and so does the
// folder, named in one line. A live save's folder, a locked one, one not private to the saver and one
// of another user are left alone; a file of that form is a temporary of a target named "out", and goes
// as one.
TEST(SaveFile, TheNextSaveEmptiesAKilledSavesOwnFolderOfWhatItMeantToRemoveOnly) {
    ScratchDir dir;
    const std::string dead = std::to_string(DeadPid());
    const auto out = [&](const std::string& pid, const char* key) { return dir.File(".~sv.out." + pid + "." + key); };
    const auto made = [&](const std::string& folder, mode_t mode) {
        EXPECT_EQ(0, mkdir(folder.c_str(), 0700));
        EXPECT_EQ(0, chmod(folder.c_str(), mode));
        return folder;
    };
    // The file a killed save meant to remove, moved there under a name that says which it is.
    const auto gone = [](const std::string& folder, const std::string& number) {
        WriteText(folder + "/held.0", "a second name");
        struct stat st {};
        EXPECT_EQ(0, stat((folder + "/held.0").c_str(), &st));
        EXPECT_EQ(0, link((folder + "/held.0").c_str(), (folder + "/" + number).c_str()));
        WriteText(folder + "/x", "old file");
        EXPECT_EQ(0, stat((folder + "/x").c_str(), &st));
        const std::string meant = "gone.1." + std::to_string(st.st_dev) + "." + std::to_string(st.st_ino);
        EXPECT_EQ(0, rename((folder + "/x").c_str(), (folder + "/" + meant).c_str()));
    };
    const std::string emptied = made(out(dead, "0000000a"), 0700);
    gone(emptied, "held.1");
    const std::string kept = made(out(dead, "0000000b"), 0700);
    gone(kept, "held.1");
    WriteText(kept + "/gone.2.1.1", "not the file meant");
    const std::string live = made(out(std::to_string(getpid()), "0000000c"), 0700);
    gone(live, "held.1");
    const std::string locked = made(out(dead, "0000000d"), 0700);
    gone(locked, "held.1");
    const int lock = open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(0, flock(lock, LOCK_EX));
    const std::string notPrivate = made(out(dead, "0000000e"), 0755);
    gone(notPrivate, "held.1");
    const std::string file = out(dead, "0000000f");
    WriteText(file, "a temporary of out");
    // One of that form that another user made, private to them, with what they put in it.
    std::vector<std::string> alone = {live, locked, notPrivate};
    if (geteuid() == 0) {
        alone.push_back(made(out(dead, "00000010"), 0700));
        gone(alone.back(), "held.1");
        for (const std::string& name : Entries(alone.back()))
            ASSERT_EQ(0, lchown((alone.back() + "/" + name).c_str(), kOtherUser, kOtherUser));
        ASSERT_EQ(0, chown(alone.back().c_str(), kOtherUser, kOtherUser));
    }

    std::string said;
    {
        CapturedErrors errors(dir.File("stderr.txt"));
        ASSERT_EQ(1, Save(dir.File("out"), "saved"));
        said = errors.Text();
        std::filesystem::remove(dir.File("stderr.txt"));
    }
    close(lock);
    EXPECT_NE(0, access(emptied.c_str(), F_OK)) << "emptied and removed";
    EXPECT_NE(0, access(file.c_str(), F_OK)) << "a temporary of out, removed as one";
    EXPECT_EQ(std::vector<std::string>{"gone.2.1.1"}, Entries(kept));
    for (const std::string& folder : alone)
        EXPECT_EQ(3u, Entries(folder).size()) << folder;
    EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
    EXPECT_EQ(0u, said.find(kept + ": a killed save's own folder holds what it could not tell for its own, and is "
                                   "left: gone.2.1.1"))
        << said;

    // In a folder of another user, who may change names in it but not inside the saver's own folder
    // there, the same goes; the killed save's temporary beside it goes through the new save's own
    // folder, and only what stays in the killed save's is named.
    if (geteuid() != 0)
        return;
    const std::string theirs = made(dir.File("theirs"), 01777);
    const std::string there = made(theirs + "/.~sv.out." + dead + ".00000011", 0700);
    gone(there, "held.1");
    WriteText(there + "/gone.2.1.1", "not the file meant");
    WriteText(theirs + "/.~sv.x.lwo." + dead + ".00000012", "a killed save's temporary");
    ASSERT_EQ(0, chown(theirs.c_str(), kOtherUser, kOtherUser));
    {
        CapturedErrors errors(dir.File("stderr.txt"));
        ASSERT_EQ(1, Save(theirs + "/x.lwo", "saved"));
        said = errors.Text();
        std::filesystem::remove(dir.File("stderr.txt"));
    }
    EXPECT_EQ(std::vector<std::string>{"gone.2.1.1"}, Entries(there));
    EXPECT_EQ((std::vector<std::string>{".~sv.out." + dead + ".00000011", "x.lwo"}), Entries(theirs));
    EXPECT_EQ(there + ": a killed save's own folder holds what it could not tell for its own, and is left: gone.2.1.1\n",
              said);
}

// A group in a folder others may change names in (the saver's own that everybody may write, and
// another user's) keeps second names of its files in a folder of its own beside them, and moves there
// what it removes. Killed after any of its renames, the group leaves its old files or its new ones,
// whole; the next save undoes it, empties that folder of the killed save and removes it with the
// rest, moving each name out into a folder of its own before it removes it, and says nothing.
TEST(SaveGroup, AGroupKilledAtAnyRenameBesideItsOwnFolderLeavesAWholeSetAndTheNextSaveClearsIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a folder of another user (uid 65534) needs root to make";
    const struct {
        const char* what;
        uid_t owner;
        mode_t mode;
    } kFolders[] = {
        {"the saver's own folder that everybody may write", 0, 0777},
        {"another user's folder", kOtherUser, 0755},
    };
    for (const auto& f : kFolders) {
        bool finished = false;
        for (int killAfter = 1; !finished; ++killAfter) {
            SCOPED_TRACE(std::string(f.what) + ", killed after rename " + std::to_string(killAfter));
            ScratchDir dir;
            ASSERT_EQ(0, chmod(dir.Path().c_str(), 0755));
            const std::string folder = dir.File("f");
            ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
            std::vector<std::string> targets;
            for (int i = 0; i < 3; ++i) {
                targets.push_back(folder + "/m" + std::to_string(i) + ".lwo");
                if (i != 1)
                    WriteText(targets.back(), "old " + std::to_string(i));
            }
            ASSERT_EQ(0, chown(folder.c_str(), f.owner, f.owner));
            ASSERT_EQ(0, chmod(folder.c_str(), f.mode));
            const int code = CommitKilledAfter(targets, killAfter);
            finished = code != 128 + SIGKILL;
            ASSERT_TRUE(code == 128 + SIGKILL || code == 2) << code;
            if (!finished) {
                EXPECT_EQ(1u, FoldersIn(folder).size()) << "the killed save's own folder is there";
            }
            const std::vector<std::string> left = Temporaries(folder);
            std::string said;
            {
                CapturedErrors errors(dir.File("stderr.txt"));
                ASSERT_EQ(1, Save(folder + "/other.lwo", "other"));
                said = errors.Text();
            }
            // Renamed in order, each file swapped in: after the third, the new set stands.
            const bool newSet = killAfter >= 3;
            for (int i = 0; i < 3; ++i) {
                const std::string& target = targets[static_cast<size_t>(i)];
                if (newSet)
                    EXPECT_EQ("new " + std::to_string(i), ReadText(target)) << target;
                else if (i != 1)
                    EXPECT_EQ("old " + std::to_string(i), ReadText(target)) << target;
                else
                    EXPECT_NE(0, access(target.c_str(), F_OK)) << target << " did not exist before";
            }
            EXPECT_EQ(std::vector<std::string>{}, Temporaries(folder)) << "nothing of the saves is left";
            EXPECT_EQ(std::vector<std::string>{}, FoldersIn(folder)) << "no folder of the saves is left";
            EXPECT_EQ("", said);
            ASSERT_LT(killAfter, 20) << "the group's renames never end";
        }
    }
}

// The owner of a folder may remove a group's temporaries there once they are written and closed, and
// make a file of their own under the same name: a file system gives a new file the inode number of
// one just removed (ext4 at once, unless another process took it first). Each temporary keeps a
// second name in the save's own folder, so its number stays taken and the commit finds another file
// under the name: it fails saying so, every target keeps its old file and the other user's file stays
// where they made it. Where the file system gives no second name, the birth time tells the files
// apart; where it keeps none either, the group is refused in that folder at its Add, saying why.
TEST(SaveGroup, AFileMadeInPlaceOfAClosedTemporaryIsNeverPutInPlace) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a folder and files of another user (uid 65534) need root to make";
    const struct {
        const char* what;
        bool noHardLinks;
        bool noBirthTime;
    } kCases[] = {
        {"second names keep the numbers taken", false, false},
        {"no second names: the birth time tells", true, false},
        {"neither: the group is refused", true, true},
    };
    SkippedCases skipped;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Another process may take the number first: a few tries, where it could be taken at all.
        bool reused = false;
        for (int attempt = 0; attempt < (c.noHardLinks ? 8 : 1) && !reused; ++attempt) {
            ScratchDir dir;
            ASSERT_EQ(0, chmod(dir.Path().c_str(), 0755));
            const std::string folder = dir.File("theirs");
            ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
            const std::vector<std::string> names = {"a.lwo", "b.lwo"};
            for (const std::string& name : names)
                WriteText(folder + "/" + name, "old " + name);
            ASSERT_EQ(0, chown(folder.c_str(), kOtherUser, kOtherUser));
            savefile::SyncSeams seams;
            seams.noHardLinks = c.noHardLinks;
            seams.noBirthTime = c.noBirthTime;
            savefile::SetSyncSeams(seams);
            std::string answer, error;
            int committed = -1;
            {
                savefile::SaveGroup group;
                bool added = true;
                for (const std::string& name : names) {
                    const std::string text = "new " + name;
                    added = added && group.Add(folder + "/" + name, text.data(), text.size()) == 1;
                }
                if (!added) {
                    error = group.Error();
                } else {
                    // The folder's owner removes the first file's temporary and makes a file at its
                    // name, again and again until one takes its inode number: "1" when one did.
                    answer = AnswerOfChild([&] {
                        if (chdir(folder.c_str()) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)
                            return std::string("cannot become uid 65534");
                        for (const std::string& name : Entries(".")) {
                            struct stat was {};
                            if (!savefile::IsTemporaryName(name, "a.lwo", nullptr) || lstat(name.c_str(), &was) != 0)
                                continue;
                            for (int made = 0; made < 64; ++made) {
                                struct stat now {};
                                if (unlink(name.c_str()) != 0)
                                    return "cannot remove " + name;
                                WriteText(name, "uid 65534's " + name);
                                if (lstat(name.c_str(), &now) == 0 && now.st_ino == was.st_ino)
                                    return std::string("1");
                            }
                            return std::string("0");
                        }
                        return std::string("no temporary");
                    });
                    committed = group.Commit();
                    error = group.Error();
                }
            }
            savefile::SetSyncSeams(savefile::SyncSeams());
            for (const std::string& name : names)
                EXPECT_EQ("old " + name, ReadText(folder + "/" + name)) << "the old file stays";
            if (c.noBirthTime) {
                EXPECT_EQ(-1, committed);
                EXPECT_NE(std::string::npos, error.find(folder + "/a.lwo: not saved: others may replace")) << error;
                EXPECT_EQ(std::string::npos, error.find('\n')) << error;
                EXPECT_EQ(names, Entries(folder)) << "nothing of the group is left";
                reused = true;
                continue;
            }
            EXPECT_EQ(0, committed);
            EXPECT_NE(std::string::npos, error.find(folder + "/a.lwo: the file written for it was changed before it "
                                                             "took its name"))
                << error;
            const std::vector<std::string> theirs = FilesOfOtherUser(folder);
            ASSERT_EQ(1u, theirs.size()) << "the file they made stays";
            EXPECT_EQ(0u, theirs[0].rfind("uid 65534's .~sv.a.lwo.", 0)) << theirs[0];
            if (!c.noHardLinks) {
                EXPECT_EQ("0", answer) << "no file made in the temporary's place took its inode number";
            } else {
                ASSERT_TRUE(answer == "0" || answer == "1") << answer;
            }
            reused = answer == "1";
            RecordProperty(std::string("reused: ") + c.what, answer);
        }
        if (c.noHardLinks && !reused)
            skipped.Add(c.what, "the file system gave no removed file's inode number to a new file in 8 tries (tmpfs "
                                "never does; a busy ext4 may give it to another process first)");
    }
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

// A group is refused only where others may change names in a folder of it and its file system can
// neither give a file a second name nor tell one by its birth time. Every other group commits and
// leaves nothing: in folders nobody else may change names in on such a file system too, and in any
// folder where one of the two is left.
TEST(SaveGroup, AGroupIsRefusedOnlyWhereNeitherASecondNameNorABirthTimeTellsItsFiles) {
    const struct {
        const char* what;
        mode_t mode;
        bool theirs;  // uid 65534's, else the saver's
        bool othersChangeNames;
    } kFolders[] = {
        {"a folder of the saver's own", 0755, false, false},
        {"a sticky folder of the saver's own everybody may write", 01777, false, false},
        {"a folder of the saver's own everybody may write", 0777, false, true},
        {"a folder of another user's", 0755, true, true},
    };
    const struct {
        const char* what;
        bool noHardLinks;
        bool noBirthTime;
    } kSystems[] = {
        {"second names and birth times", false, false},
        {"birth times only", true, false},
        {"second names only", false, true},
        {"neither", true, true},
    };
    SkippedCases skipped;
    for (const auto& f : kFolders) {
        if (f.theirs && geteuid() != 0) {
            skipped.Add(f.what, "a folder of another user (uid 65534) needs root to make");
            continue;
        }
        for (const auto& s : kSystems) {
            SCOPED_TRACE(std::string(f.what) + ", " + s.what);
            ScratchDir dir;
            ASSERT_EQ(0, chmod(dir.Path().c_str(), 0755));
            const std::string folder = dir.File("f");
            ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
            WriteText(folder + "/a.lwo", "old a.lwo");
            if (f.theirs) {
                ASSERT_EQ(0, chown(folder.c_str(), kOtherUser, kOtherUser));
            }
            ASSERT_EQ(0, chmod(folder.c_str(), f.mode));
            savefile::SyncSeams seams;
            seams.noHardLinks = s.noHardLinks;
            seams.noBirthTime = s.noBirthTime;
            savefile::SetSyncSeams(seams);
            int added = 1, committed = -1;
            std::string error;
            {
                savefile::SaveGroup group;
                for (const char* name : {"a.lwo", "b.lwo"}) {
                    const std::string text = std::string("new ") + name;
                    added = added && group.Add(folder + "/" + name, text.data(), text.size());
                }
                if (added)
                    committed = group.Commit();
                error = group.Error();
            }
            savefile::SetSyncSeams(savefile::SyncSeams());
            const bool refused = f.othersChangeNames && s.noHardLinks && s.noBirthTime;
            if (refused) {
                EXPECT_EQ(0, added);
                EXPECT_EQ(0u, error.rfind(folder + "/a.lwo: not saved: others may replace", 0)) << error;
                EXPECT_EQ(std::string::npos, error.find('\n')) << error;
                EXPECT_EQ("old a.lwo", ReadText(folder + "/a.lwo"));
                EXPECT_EQ(std::vector<std::string>{"a.lwo"}, Entries(folder)) << "nothing of the group is left";
            } else {
                EXPECT_EQ(1, committed) << error;
                EXPECT_EQ("new a.lwo", ReadText(folder + "/a.lwo"));
                EXPECT_EQ("new b.lwo", ReadText(folder + "/b.lwo"));
                EXPECT_EQ((std::vector<std::string>{"a.lwo", "b.lwo"}), Entries(folder)) << "nothing else is left";
            }
        }
    }
    SKIP_IF_CASES_LEFT_OUT(skipped);
}
