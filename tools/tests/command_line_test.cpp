// The command lines of the programs under tools/: --help, an unknown option and a failing command,
// each checked for its exit code and its message.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "PaintAppProcess.h"
#include "hostile_name.h"
#include "printable.h"
#include "scratch_dir.h"

extern char** environ;

namespace {

// The test's own shared-memory namespace (tools/testkit/test_state_guard.cpp): the programs a test
// starts share it, and what they leave there is removed after the test.
std::string TestNamespace() {
    const char* ns = std::getenv("CORVANE_SHM_NAMESPACE");
    return ns ? ns : "";
}

struct Outcome {
    int exit_code = -1;  // -1: did not end in time, or was killed
    std::string out, err;
};

/// Runs the program with standard input from /dev/null and the given environment additions;
/// waits up to 60 s for both output streams to end.
Outcome RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra) {
    Outcome o;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return o;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_text(env_extra);
    for (char** e = environ; *e; ++e)
        env_text.emplace_back(*e);
    std::vector<char*> env;
    for (std::string& e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        return o;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&o.out, &o.err};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || poll(fds, 2, static_cast<int>(left)) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
                continue;
            }
            close(fds[i].fd);
            fds[i].fd = -1;
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0)
            close(p.fd);
    if (fds[0].fd >= 0 || fds[1].fd >= 0)
        kill(pid, SIGKILL);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        o.exit_code = WEXITSTATUS(status);
    return o;
}

// The host programs that share the line loop (tools/hostloop), with the option that loads a library.
struct LineHost {
    const char* name;
    const char* program;
    const char* library_flag;
};
const std::vector<LineHost> kLineHosts = {
#ifdef LWHOST_PROGRAM
    {"lwhost", LWHOST_PROGRAM, "-m"},
#endif
#ifdef SIHOST_PROGRAM
    {"sihost", SIHOST_PROGRAM, "-l"},
#endif
#ifdef MAXHOST_PROGRAM
    {"maxhost", MAXHOST_PROGRAM, "-p"},
#endif
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

}  // namespace

TEST(ToolCommandLines, HelpUnknownOptionsAndFailedCommands) {
    ScratchDir dir;
    // The paint application joins the courier network: a name service and folders of its own.
    const std::vector<std::string> env = {
        "TMPDIR=" + dir.Path(),
        "CORVANE_REGISTRY_FILE=" + dir.File("registry"),
        "CORVANE_SHM_NAMESPACE=" + TestNamespace(),
        "XDG_RUNTIME_DIR=",
    };
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        int exit_code;
        const char* out;  // a text standard output holds, or ""
        const char* err;  // a text standard error holds, or ""
    };
    const Case kCases[] = {
        {"regedit help", {REGEDIT_PROGRAM, "--help"}, 0, "usage: regedit", ""},
        {"regedit unknown option", {REGEDIT_PROGRAM, "--frobnicate"}, 2, "", "unknown option --frobnicate"},
        {"regedit unknown data kind", {REGEDIT_PROGRAM, "set", "--qword", "HKEY_CURRENT_USER\\A", "n", "1"}, 2, "",
         "unknown option --qword"},
        {"regedit failing command", {REGEDIT_PROGRAM, "get", "HKEY_CURRENT_USER\\Nowhere", "v"}, 1, "",
         "regedit: open HKEY_CURRENT_USER\\Nowhere"},
        {"paint application help", {PAINTAPP_PROGRAM, "--help"}, 0, "usage: Tessara", ""},
        {"paint application help names its channel", {PAINTAPP_PROGRAM, "--help"}, 0,
         "  echo 'lw-paint 0 0' > ", ""},
        {"paint application unknown option", {PAINTAPP_PROGRAM, "--frobnicate"}, 2, "", "unknown option --frobnicate"},
        {"paint application failing command", {PAINTAPP_PROGRAM, "print", "quit"}, 1, "failed print", ""},
        {"paint application unknown command", {PAINTAPP_PROGRAM, "frobnicate", "quit"}, 1,
         "failed frobnicate: unknown command", ""},
        {"demo help", {DEMO_PROGRAM, "--help"}, 0, "usage: corvane-demo", ""},
        {"demo unknown option", {DEMO_PROGRAM, "--frobnicate"}, 2, "", "unknown option --frobnicate"},
        {"demo step that fails", {DEMO_PROGRAM, dir.File("missing.mel")}, 1, "Failed: the Maya host did not answer",
         ""},
        {"Maya host help", {MAYAHOST_PROGRAM, "--help"}, 0, "usage: mayahost", ""},
        {"Maya host unknown option", {MAYAHOST_PROGRAM, "--frobnicate"}, 2, "", "--frobnicate is not an option"},
        {"Maya host option without its value", {MAYAHOST_PROGRAM, "-c"}, 2, "", "-c needs a value"},
        {"Maya host failing command", {MAYAHOST_PROGRAM, "-c", "frobnicate"}, 1, "", "frobnicate"},
    };
    std::vector<Case> cases(std::begin(kCases), std::end(kCases));
#ifdef VIEWERAPP_PROGRAM
    cases.push_back({"viewer application help", {VIEWERAPP_PROGRAM, "--help"}, 0, "usage: viewerapp", ""});
    cases.push_back({"viewer application unknown option", {VIEWERAPP_PROGRAM, "--frobnicate"}, 2, "",
                     "unknown option --frobnicate"});
#endif
    // The host programs that share the line loop: each names what it refused.
    std::deque<std::string> texts;  // the cases point into it: a deque never moves what it holds
    for (const LineHost& h : kLineHosts) {
        const std::string name = h.name;
        const auto text = [&](const std::string& t) { return texts.emplace_back(t).c_str(); };
        cases.push_back({text(name + " help"), {h.program, "--help"}, 0, text("usage: " + name), ""});
        cases.push_back({text(name + " unknown option"), {h.program, "--frobnicate"}, 2, "",
                         text(name + ": --frobnicate is not an option")});
        cases.push_back({text(name + " option without its value"), {h.program, h.library_flag}, 2, "",
                         text(name + ": " + h.library_flag + " needs a value")});
        cases.push_back({text(name + " failing command"), {h.program, "-c", "frobnicate"}, 1, "", "frobnicate"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = RunProgram(c.argv, env);
        EXPECT_EQ(c.exit_code, o.exit_code) << o.out << o.err;
        EXPECT_NE(std::string::npos, o.out.find(c.out)) << o.out;
        EXPECT_NE(std::string::npos, o.err.find(c.err)) << o.err;
        if (c.exit_code == 0) {
            EXPECT_EQ("", o.err);  // help is an answer, not a complaint
        }
    }
#ifdef VIEWERAPP_PROGRAM
    // Paths as a person types them, relative to the current folder: the program's own (its engine
    // is found beside it) and the engine's.
    const std::string viewer = std::filesystem::relative(VIEWERAPP_PROGRAM).string();
    const std::string engine = std::filesystem::relative(ORBIX3D_LIBRARY).string();
    for (const auto& argv : {std::vector<std::string>{viewer}, std::vector<std::string>{viewer, "--engine", engine}}) {
        SCOPED_TRACE(argv.back());
        const Outcome o = RunProgram(argv, env);
        EXPECT_EQ(0, o.exit_code) << o.out << o.err;
        EXPECT_EQ(0u, o.out.rfind("loaded ", 0)) << o.out << o.err;
    }
#endif
    // A failing MEL command is reported once.
    const Outcome maya = RunProgram({MAYAHOST_PROGRAM, "-c", "frobnicate"}, env);
    EXPECT_EQ(1u, Count(maya.err, "// Error:")) << maya.err;
}

// An option a program does not know is named back escaped, on its one line: a launcher or a script
// may pass on whatever it was given. So is a name given before it that the usage then shows, and
// the viewer application's engine that cannot be loaded.
TEST(ToolCommandLines, AnUnknownOptionOrAPathIsNamedEscaped) {
    ScratchDir dir;
    const std::vector<std::string> env = {"TMPDIR=" + dir.Path(), "CORVANE_REGISTRY_FILE=" + dir.File("registry"),
                                          "CORVANE_SHM_NAMESPACE=" + TestNamespace(), "XDG_RUNTIME_DIR="};
    struct Program {
        std::string program, said;  // what standard error holds before the option
        const char* after;          // and after it
        bool named = false;         // the hostile name goes first as the paint application's --name
    };
    std::vector<Program> programs = {
        {REGEDIT_PROGRAM, "regedit: unknown option ", "\n"},
        {PAINTAPP_PROGRAM, "paintapp: unknown option ", " (or it lacks its value)\n"},
        {PAINTAPP_PROGRAM, "paintapp: unknown option ", " (or it lacks its value)\n", /*named=*/true},
        {DEMO_PROGRAM, "corvane-demo: unknown option ", "\n"},
    };
#ifdef VIEWERAPP_PROGRAM
    programs.push_back({VIEWERAPP_PROGRAM, "viewerapp: unknown option ", " (or it lacks its value)\n"});
#endif
    for (const LineHost& host : kLineHosts)
        programs.push_back({host.program, std::string(host.name) + ": ", " is not an option\n"});
    for (const Program& p : programs) {
        for (const HostileName& h : kHostileNames) {
            SCOPED_TRACE(p.program + ": " + h.what);
            const std::string option = "--" + h.name;
            const Outcome o = RunProgram(p.named ? std::vector<std::string>{p.program, "--name", h.name, option}
                                                 : std::vector<std::string>{p.program, option},
                                         env);
            EXPECT_EQ(2, o.exit_code) << o.out << o.err;
            EXPECT_NE(std::string::npos, o.err.find(p.said + printable::Line(option) + p.after)) << o.err;
            EXPECT_EQ("", ForgedLineIn(o.err));
        }
    }
#ifdef VIEWERAPP_PROGRAM
    for (const HostileName& h : kHostileNames) {
        SCOPED_TRACE(h.what);
        const std::string engine = dir.File(h.name);
        const Outcome o = RunProgram({VIEWERAPP_PROGRAM, "--engine", engine}, env);
        EXPECT_EQ(1, o.exit_code) << o.out << o.err;
        EXPECT_NE(std::string::npos, o.out.find("error cannot load " + printable::Line(engine) + "\n")) << o.out;
        EXPECT_EQ("", ForgedLineIn(o.out));
    }
#endif
}

// What the line hosts print names what a script, a file, a scene or the command line held: an echo,
// a refused line and a script that cannot be read each show it escaped on their one line; an answer of many lines (the texture layers of a LightWave object's surfaces) shows
// each of its lines escaped. The host builds those lines itself, so a line feed in a surface's name
// still ends one there, with no byte of the name left for the terminal to act on.
TEST(ToolCommandLines, LineHostsShowTheNamesTheyPrintEscaped) {
    ScratchDir dir;
    const std::vector<std::string> env = {"TMPDIR=" + dir.Path(), "CORVANE_REGISTRY_FILE=" + dir.File("registry"),
                                          "CORVANE_SHM_NAMESPACE=" + TestNamespace(), "XDG_RUNTIME_DIR="};
    for (const LineHost& host : kLineHosts) {
        for (const HostileName& h : kHostileNames) {
            SCOPED_TRACE(std::string(host.name) + ": " + h.what);
            const std::string shown = printable::Line(h.name);
            const Outcome o = RunProgram({host.program, "-c", "echo " + h.name, "-c", "frobnicate " + h.name, "-s",
                                          dir.File(h.name)},
                                         env);
            EXPECT_EQ(1, o.exit_code) << o.out << o.err;
            EXPECT_EQ(shown + "\n", o.out);
            EXPECT_NE(std::string::npos, o.err.find("cannot read " + printable::Line(dir.File(h.name)) + "\n")) << o.err;
            EXPECT_EQ("", ForgedLineIn(o.err));
        }
    }
#ifdef LWHOST_PROGRAM
    for (const HostileName& h : kHostileNames) {
        SCOPED_TRACE(h.what);
        const Outcome o = RunProgram({LWHOST_PROGRAM, "-c", "object o", "-c", "surface \"" + h.name + "\"", "-c",
                                      "surface plain", "-c", "texture \"" + h.name + "\" COLR", "-c",
                                      "texture plain COLR", "-c", "layers"},
                                     env);
        EXPECT_EQ(0, o.exit_code) << o.out << o.err;
        // The name is one field of its line, whatever it holds: no part of it starts a line of its own.
        EXPECT_EQ(0u, o.out.find("layer " + printable::Line(h.name) + " COLR ")) << o.out;
        EXPECT_NE(std::string::npos, o.out.find("\nlayer plain COLR ")) << o.out;
        EXPECT_EQ("", RawByteIn(o.out));
        EXPECT_EQ("", ForgedLineIn(o.out));
    }
#endif
}

// Key names, value names and data come from whoever wrote the registry, and regedit's messages echo
// its command line: whatever it prints is one escaped line each, so nothing of a name or an argument
// reaches the terminal as a command (ESC, BEL, bytes of no valid UTF-8), and a quote inside a quoted
// name and a backslash read back without doubt.
TEST(ToolCommandLines, RegeditPrintsNamesDataAndArgumentsEscaped) {
    ScratchDir dir;
    const std::vector<std::string> env = {"CORVANE_REGISTRY_FILE=" + dir.File("registry")};
    const std::string key = "HKCU\\Odd\x1B[2J";
    const std::string shownKey = "HKEY_CURRENT_USER\\\\Odd\\x1B[2J";
    const struct {
        const char* what;
        std::vector<std::string> argv;
        int exit_code;
        std::string out;  // the whole of standard output
        std::string err;  // what standard error starts with ("": nothing on it)
    } kCases[] = {
        {"set", {"set", key, "n\x07\"q", "d\x1B]0;t\x07\\x\xFF"}, 0, "", ""},
        {"list", {"list", key}, 0,
         "[" + shownKey + "]\n\"n\\x07\\\"q\" = REG_SZ d\\x1B]0;t\\x07\\\\x\\xFF\n", ""},
        {"get", {"get", key, "n\x07\"q"}, 0, "d\\x1B]0;t\\x07\\\\x\\xFF\n", ""},
        {"get of a missing value", {"get", key, "m\x1B[2J"}, 1, "", "regedit: get " + shownKey + ": error 2"},
        {"open of a missing key", {"get", key + "\\\x9B" + "1m", "n"}, 1, "",
         "regedit: open " + shownKey + "\\\\\\x9B1m: error 2"},
        {"unknown root", {"get", "HK\x1B[2J\\x", "n"}, 2, "", "regedit: HK\\x1B[2J: unknown root"},
        {"unknown option", {"--\x1B[2J"}, 2, "", "regedit: unknown option --\\x1B[2J"},
        {"unknown data kind", {"set", "--\x07", key, "n", "1"}, 2, "", "regedit: unknown option --\\x07"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {REGEDIT_PROGRAM};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        const Outcome o = RunProgram(argv, env);
        EXPECT_EQ(c.exit_code, o.exit_code) << o.out << o.err;
        EXPECT_EQ(c.out, o.out);
        if (c.err.empty()) {
            EXPECT_EQ("", o.err);
        } else {
            EXPECT_EQ(0u, o.err.rfind(c.err, 0)) << o.err;
        }
        EXPECT_EQ(std::string::npos, (o.out + o.err).find_first_of("\x1B\x07\xFF\x9B")) << o.out << o.err;
    }
}

// A key's name holds no backslash: list prints a key's path with one backslash between its parts,
// as it is typed, so that a path it printed can be pasted back into a command; a value's name and
// data, which may hold a backslash, stay escaped. Where a part holds a byte printed \xNN, the path
// keeps its separators doubled, so that it cannot print as another path would.
TEST(ToolCommandLines, RegeditKeyPathsPrintedByListCanBePastedBack) {
    ScratchDir dir;
    const std::vector<std::string> env = {"CORVANE_REGISTRY_FILE=" + dir.File("registry")};
    const std::string top = "HKCU\\Software\\Paste Back";
    for (const std::string& key : {top + "\\Child one", top + "\\Gr\xC3\xBC\xC3\x9F\\x41", top + "\\Odd\x1B"}) {
        const Outcome o = RunProgram({REGEDIT_PROGRAM, "set", key, "a\\b", "c\\d"}, env);
        ASSERT_EQ(0, o.exit_code) << o.out << o.err;
    }
    const Outcome listed = RunProgram({REGEDIT_PROGRAM, "list", top}, env);
    ASSERT_EQ(0, listed.exit_code) << listed.out << listed.err;
    std::vector<std::string> paths;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 2 && line.front() == '[' && line.back() == ']')
            paths.push_back(line.substr(1, line.size() - 2));
    std::sort(paths.begin(), paths.end());
    const std::string root = "HKEY_CURRENT_USER\\Software\\Paste Back";
    EXPECT_EQ((std::vector<std::string>{root, root + "\\Child one", root + "\\Gr\xC3\xBC\xC3\x9F",
                                        root + "\\Gr\xC3\xBC\xC3\x9F\\x41",
                                        "HKEY_CURRENT_USER\\\\Software\\\\Paste Back\\\\Odd\\x1B"}),
              paths)
        << listed.out;
    EXPECT_NE(std::string::npos, listed.out.find("\"a\\\\b\" = REG_SZ c\\\\d\n")) << listed.out;
    for (const std::string& path : paths) {
        if (path.find("\\\\") != std::string::npos)
            continue;  // a path holding an escaped byte: not one to type
        SCOPED_TRACE(path);
        const Outcome again = RunProgram({REGEDIT_PROGRAM, "list", path}, env);
        EXPECT_EQ(0, again.exit_code) << again.err;
        EXPECT_EQ(0u, again.out.rfind("[" + path + "]\n", 0)) << again.out;
    }
    const Outcome missing = RunProgram({REGEDIT_PROGRAM, "get", top + "\\Nowhere", "n"}, env);
    EXPECT_EQ(0u, missing.err.rfind("regedit: open " + root + "\\Nowhere: error 2\n", 0)) << missing.err;
}

namespace {

// The numbers of the demo's line that starts with prefix.
std::vector<double> NumbersAfter(const std::string& out, const std::string& prefix) {
    std::vector<double> numbers;
    const size_t at = out.find(prefix);
    if (at == std::string::npos)
        return numbers;
    const size_t end = out.find('\n', at);
    std::istringstream in(out.substr(at + prefix.size(), end - at - prefix.size()));
    for (double value; in >> value;)
        numbers.push_back(value);
    return numbers;
}

}  // namespace

// What ./run.sh shows: the Maya host with the plug-in sends the box to the paint application
// stand-in, which moves the UVs and recolours the shader; the host gets both changes back.
TEST(Demo, RoundTripThroughTheMayaHost) {
    ScratchDir dir;
    const Outcome o = RunProgram({DEMO_PROGRAM}, {"TMPDIR=" + dir.Path(), "CORVANE_REGISTRY_FILE=" + dir.File("registry"),
                                                  "CORVANE_SHM_NAMESPACE=" + TestNamespace(), "XDG_RUNTIME_DIR="});
    ASSERT_EQ(0, o.exit_code) << o.out << o.err;
    const size_t uvs = o.out.find("Maya ran from the command port: CvUpdateUVs;");
    const size_t materials = o.out.find("Maya ran from the command port: CvUpdateMaterials;");
    EXPECT_NE(std::string::npos, uvs) << o.out;
    EXPECT_NE(std::string::npos, materials) << o.out;
    EXPECT_LT(uvs, materials) << o.out;

    const std::vector<double> before = NumbersAfter(o.out, "Before: box UVs (u v per face corner): ");
    const std::vector<double> after = NumbersAfter(o.out, "After:  box UVs (u v per face corner): ");
    ASSERT_EQ(48u, before.size()) << o.out;
    ASSERT_EQ(before.size(), after.size()) << o.out;
    for (size_t i = 0; i < after.size(); i += 2) {
        EXPECT_NEAR(before[i] + 0.25, after[i], 1e-5) << i;
        EXPECT_NEAR(before[i + 1] - 0.1, after[i + 1], 1e-5) << i;
    }
    EXPECT_EQ((std::vector<double>{0.5, 0.5, 0.5}), NumbersAfter(o.out, "Before: boxPaint colour: "));
    EXPECT_EQ((std::vector<double>{0.9, 0.3, 0.1}), NumbersAfter(o.out, "After:  boxPaint colour: "));
    EXPECT_NE(std::string::npos, o.out.find("After:  boxPaintSG holds: boxShape")) << o.out;
}

// Every key the registry reads is listed once, each path it prints pasted back reaches its key, and a
// separator at the end of the path asked for is taken as none (two are refused: the paths printed
// would not paste back). A key the file names with a backslash in a part is no key anyone can reach:
// the registry leaves it out, naming it on standard error with its parts quoted as its key line
// quotes them, so that it prints as no other key (not as a -> b, listed as ever); a set of another
// key writes its lines back as they stand.
TEST(ToolCommandLines, RegeditListsEveryKeyOnceAndEachPathPastesBack) {
    ScratchDir dir;
    const std::string file = dir.File("registry");
    const std::vector<std::string> env = {"CORVANE_REGISTRY_FILE=" + file};
    {
        std::ofstream out(file, std::ios::binary);
        out << "corvane-registry 1\n"
               "key \"HKEY_CURRENT_USER\" \"Software\" \"T\" \"a\" \"b\"\nvalue \"v\" 1 \"two keys\\x00\"\n"
               "key \"HKEY_CURRENT_USER\" \"Software\" \"T\" \"a\\\\b\"\nvalue \"v\" 1 \"one key\\x00\"\n"
               "key \"HKEY_CURRENT_USER\" \"Software\" \"T\" \"Case\"\n"
               "key \"HKEY_CURRENT_USER\" \"Software\" \"T\" \"CASE\" \"below\"\n";
    }
    ASSERT_EQ(0, chmod(file.c_str(), 0600));
    const std::string left_out = "registry: " + file +
                                 ": line 4: the key \"HKEY_CURRENT_USER\" \"Software\" \"T\" \"a\\\\b\" is left out, "
                                 "with its values and the keys below it: a key's name holds no backslash; its lines "
                                 "are kept as they stand and written back unchanged\n";
    const std::string top = "HKEY_CURRENT_USER\\Software\\T";
    for (const std::string& asked : {std::string("HKCU\\Software\\T"), std::string("HKCU\\Software\\T\\")}) {
        SCOPED_TRACE(asked);
        const Outcome listed = RunProgram({REGEDIT_PROGRAM, "list", asked}, env);
        ASSERT_EQ(0, listed.exit_code) << listed.out << listed.err;
        EXPECT_EQ(left_out, listed.err);
        std::vector<std::string> paths;
        std::istringstream lines(listed.out);
        for (std::string line; std::getline(lines, line);)
            if (line.size() > 2 && line.front() == '[' && line.back() == ']')
                paths.push_back(line.substr(1, line.size() - 2));
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ((std::vector<std::string>{top, top + "\\Case", top + "\\Case\\below", top + "\\a",
                                            top + "\\a\\b"}),
                  paths)
            << listed.out;
        for (const std::string& path : paths) {
            SCOPED_TRACE(path);
            const Outcome again = RunProgram({REGEDIT_PROGRAM, "list", path}, env);
            EXPECT_EQ(0, again.exit_code) << again.err;
            EXPECT_EQ(0u, again.out.rfind("[" + path + "]\n", 0)) << again.out;
        }
    }
    const Outcome value = RunProgram({REGEDIT_PROGRAM, "get", "HKCU\\Software\\T\\a\\b\\", "v"}, env);
    EXPECT_EQ("two keys\n", value.out) << value.err;
    const Outcome twice = RunProgram({REGEDIT_PROGRAM, "list", "HKCU\\Software\\T\\\\"}, env);
    EXPECT_EQ(2, twice.exit_code) << twice.out;
    EXPECT_EQ("", twice.out);

    const Outcome set = RunProgram({REGEDIT_PROGRAM, "set", "HKCU\\Software\\Other", "n", "x"}, env);
    ASSERT_EQ(0, set.exit_code) << set.err;
    std::ifstream in(file, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos,
              written.find("key \"HKEY_CURRENT_USER\" \"Software\" \"T\" \"a\\\\b\"\nvalue \"v\" 1 \"one key\\x00\"\n"))
        << written;
    // Read back, the key is left out again, its line now after its parent's.
    const Outcome again = RunProgram({REGEDIT_PROGRAM, "get", "HKCU\\Software\\T\\a\\b", "v"}, env);
    EXPECT_EQ("two keys\n", again.out) << again.err;
    std::string moved = left_out;
    moved.replace(moved.find(": line 4:"), 9, ": line 6:");
    EXPECT_EQ(moved, again.err);
}

// A scene whose file name a peer chose (a scene opened from a peer's folder): the name travels as
// the document's, and the demo shows the stand-in's lines about it escaped, on their one line;
// nothing the demo or the programs it runs print acts on the terminal or forges a line.
TEST(Demo, ShowsNoNameAPeerChoseRaw) {
    std::string scene;
    {
        std::ifstream in(CORVANE_DEMO_SCRIPT_FOR_TESTS);
        scene.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(scene.empty());
    for (const HostileName& h : kHostileNames) {
        SCOPED_TRACE(h.what);
        ScratchDir dir;
        std::string quoted;  // the name as a MEL string holds it
        for (const char c : h.name) {
            if (c == '\n' || c == '\r')
                quoted += c == '\n' ? "\\n" : "\\r";
            else
                quoted += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        }
        {
            std::ofstream out(dir.File("scene.mel"), std::ios::binary);
            out << scene << "file -rename \"" << quoted << "\";\n";
        }
        const Outcome o = RunProgram({DEMO_PROGRAM, dir.File("scene.mel")},
                                     {"TMPDIR=" + dir.Path(), "CORVANE_REGISTRY_FILE=" + dir.File("registry"),
                                      "CORVANE_SHM_NAMESPACE=" + TestNamespace(), "XDG_RUNTIME_DIR="});
        EXPECT_EQ(0, o.exit_code) << o.out << o.err;
        EXPECT_NE(std::string::npos, o.out.find("  Tessara: document " + printable::Line(h.name) + " models 1 "))
            << o.out;
        EXPECT_EQ("", ForgedLineIn(o.out));
        EXPECT_EQ("", ForgedLineIn(o.err));
    }
}

// What others planted under the paint application's names is named with its owner and what to do;
// without a name-service slot the program ends with 1 instead of running unseen.
TEST(ToolCommandLines, PaintApplicationNamesWhatOthersPlanted) {
    if (geteuid() != 0)
        GTEST_SKIP() << "planting as another user needs root";
    ScratchDir dir;
    const std::string tag = TestNamespace();
    const std::vector<std::string> env = {
        "TMPDIR=" + dir.Path(),
        "CORVANE_REGISTRY_FILE=" + dir.File("registry"),
        "CORVANE_SHM_NAMESPACE=" + tag,
        "XDG_RUNTIME_DIR=",
    };
    // Runs what as uid 65534 in a child process; true when it succeeded.
    const auto as_nobody = [](const std::function<bool()>& what) {
        const pid_t child = fork();
        if (child == 0)
            _exit(setgid(65534) == 0 && setuid(65534) == 0 && what() ? 0 : 1);
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };

    // The private folder, where the window messages' names live.
    const std::string folder = dir.Path() + "/corvane-" + std::to_string(getuid());
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    ASSERT_EQ(0, chown(folder.c_str(), 65534, 65534));
    const Outcome window = RunProgram({PAINTAPP_PROGRAM, "--name", "Tessara", "quit"}, env);
    EXPECT_NE(std::string::npos, window.out.find("failed window: cannot register the bridge messages: " + folder +
                                                 ": refused as the private folder: it belongs to user nobody "
                                                 "(uid 65534)"))
        << window.out << window.err;
    ASSERT_EQ(0, rmdir(folder.c_str()));

    // The name service's shared memory, made by another user before the program starts.
    const std::string object = "/cv-" + std::to_string(geteuid()) + "-" + tag + "-NameServiceFile";
    shm_unlink(object.c_str());
    ASSERT_TRUE(as_nobody([&] { return shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600) >= 0; }));
    const Outcome slot = RunProgram({PAINTAPP_PROGRAM, "--name", "Tessara", "quit"}, env);
    shm_unlink(object.c_str());
    EXPECT_EQ(1, slot.exit_code) << slot.out << slot.err;
    EXPECT_NE(std::string::npos,
              slot.out.find("failed ready: no name-service slot: /dev/shm" + object +
                            ": refused as a shared-memory object of this user: it belongs to user nobody (uid 65534)"))
        << slot.out;
    EXPECT_NE(std::string::npos, slot.out.find("rm /dev/shm" + object)) << slot.out;
}

// Sets environment variables for the life of the object and puts the old values back.
class EnvScope {
public:
    explicit EnvScope(const std::vector<std::pair<std::string, std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_.push_back({name, old != nullptr, old ? old : ""});
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~EnvScope() {
        for (const Saved& s : saved_) {
            if (s.set)
                setenv(s.name.c_str(), s.value.c_str(), 1);
            else
                unsetenv(s.name.c_str());
        }
    }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    struct Saved {
        std::string name;
        bool set;
        std::string value;
    };
    std::vector<Saved> saved_;
};

// A paint application runs already when the demo starts: the demo names the process it found,
// sends the scene there and waits for the person, played here by the test, to send the update.
TEST(Demo, NamesThePaintApplicationThatRunsAlready) {
    ScratchDir dir;
    // The demo and the application it is to find share folders and a name service: both take this
    // process's environment.
    const EnvScope env({{"TMPDIR", dir.Path()},
                        {"CORVANE_REGISTRY_FILE", dir.File("registry")},
                        {"CORVANE_SHM_NAMESPACE", TestNamespace()},
                        {"XDG_RUNTIME_DIR", ""}});
    PaintAppProcess app;
    ASSERT_TRUE(app.Start(PAINTAPP_PROGRAM));
    PaintAppProcess demo;
    ASSERT_TRUE(demo.Spawn({DEMO_PROGRAM}));
    const std::string found = demo.Expect("A paint application", 20000);
    EXPECT_EQ(0u, found.find("A paint application \"Tessara\" is running already (process " +
                             std::to_string(app.Pid()) + ", listening at tcp://"))
        << found;
    ASSERT_FALSE(app.Expect("document", 20000).empty());
    for (const char* command : {"move-uvs 0.25 0.1", "recolour 0.9 0.3 0.1", "send-update 5"})
        EXPECT_TRUE(app.Command(command)) << command;
    EXPECT_FALSE(demo.Expect("After:  boxPaint colour: 0.9 0.3 0.1", 30000).empty());
    EXPECT_TRUE(demo.Quit(""));  // the demo ends by itself once it has shown the result
    EXPECT_TRUE(app.Quit());
}
