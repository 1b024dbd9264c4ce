// What the viewer application writes and prints besides its answers: the render and clipboard
// outputs go through the save rule, the engine's messages print escaped, and a path or value that is
// no UTF-8 is refused before anything is opened or written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "hostile_name.h"
#include "lwo_bytes.h"
#include "printable.h"
#include "viewer_app_scene.h"

namespace {

using namespace viewerapptest;

constexpr uid_t kOtherUser = 65534;

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// text with each U+FFFD, which the wide text puts for a byte that is no part of UTF-8 and which
// prints as itself, written '?': what is left is to hold no byte outside printable ASCII.
std::string Replaced(std::string text) {
    for (size_t at; (at = text.find("\xEF\xBF\xBD")) != std::string::npos;)
        text.replace(at, 3, "?");
    return text;
}

class ViewerAppOutputs : public ViewerAppScene {
protected:
    // The answer to command, and what standard error gained meanwhile.
    std::pair<std::string, std::string> AskAndErrors(const std::string& command) {
        const std::string before = Errors();
        const std::string answer = Ask(command);
        return {answer, Errors().substr(before.size())};
    }
};

TEST_F(ViewerAppOutputs, RenderAndClipboardReplaceAFileAndRefuseWhatIsNoFile) {
    ASSERT_EQ(Ask("open " + Arm()), "result 1");
    // An existing file is replaced, not written in place: another name for it keeps what it held.
    const std::string picture = File("out/pic.bmp", "old picture");
    ASSERT_EQ(0, link(picture.c_str(), dir_.File("out/kept.bmp").c_str()));
    const std::string rendered = Ask("render 32 24 2 0 " + picture);
    ASSERT_EQ(rendered.rfind("render 1 ", 0), 0u);
    EXPECT_NE(rendered, "render 1 0");
    EXPECT_EQ(ReadText(picture).substr(0, 2), "BM");
    EXPECT_EQ(ReadText(dir_.File("out/kept.bmp")), "old picture");

    // A pipe and the application's own standard output are refused, the reason on standard error.
    const std::string pipe = dir_.File("out/pipe");
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    for (const std::string& target : {pipe, std::string("/dev/stdout")}) {
        SCOPED_TRACE(target);
        const auto [answer, said] = AskAndErrors("render 32 24 2 0 " + target);
        EXPECT_EQ(answer, "render 1 0");
        EXPECT_EQ(said.rfind("viewerapp: render: ", 0), 0u) << said;
        EXPECT_NE(said.find(target == pipe ? pipe : "/dev/stdout"), std::string::npos) << said;
    }
    ASSERT_EQ(Ask("copy"), "result 1");
    const auto [answer, said] = AskAndErrors("clipboard " + pipe);
    EXPECT_EQ(answer, "clipboard none");
    EXPECT_EQ(said.rfind("viewerapp: clipboard: ", 0), 0u) << said;
    EXPECT_EQ(Names(dir_.File("out")), (std::vector<std::string>{"kept.bmp", "pic.bmp", "pipe"})) << "no temporary left";
}

TEST_F(ViewerAppOutputs, RenderInASharedStickyFolderLeavesAnotherUsersFileAndLinkAlone) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a file and a link of another user (uid 65534) need root to make";
    ASSERT_EQ(Ask("open " + Arm()), "result 1");
    const std::string shared = dir_.File("shared");
    fs::create_directories(shared);
    ASSERT_EQ(0, chmod(shared.c_str(), 01777));
    // A private file of root's, with a link to it that uid 65534 planted, and a file of uid 65534
    // that anyone may write.
    const std::string secret = File("secret", "root's own");
    ASSERT_EQ(0, chmod(secret.c_str(), 0600));
    ASSERT_EQ(0, symlink(secret.c_str(), (shared + "/pic.bmp").c_str()));
    ASSERT_EQ(0, lchown((shared + "/pic.bmp").c_str(), kOtherUser, kOtherUser));
    const std::string theirs = File("shared/theirs.bmp", "theirs");
    ASSERT_EQ(0, chmod(theirs.c_str(), 0666));
    ASSERT_EQ(0, chown(theirs.c_str(), kOtherUser, kOtherUser));
    for (const char* name : {"pic.bmp", "theirs.bmp"}) {
        SCOPED_TRACE(name);
        const auto [answer, said] = AskAndErrors("render 32 24 2 0 " + shared + "/" + name);
        EXPECT_EQ(answer, "render 1 0");
        EXPECT_NE(said.find("uid 65534"), std::string::npos) << said;
    }
    EXPECT_EQ(ReadText(secret), "root's own");
    EXPECT_EQ(ReadText(theirs), "theirs");
    struct stat st {};
    ASSERT_EQ(0, stat(theirs.c_str(), &st));
    EXPECT_EQ(st.st_uid, kOtherUser);
    EXPECT_EQ(Names(shared), (std::vector<std::string>{"pic.bmp", "theirs.bmp"}));
}

// A null whose name holds the terminal's escapes (set the title, clear the screen), with a motion
// long enough that the reader samples it only every few frames and names it in a warning.
TEST_F(ViewerAppOutputs, EngineMessagesPrintEscapedOnStandardErrorAndInTheLog) {
    const std::string name = "Evil\x1B]0;pwned\x07\x1B[2J";
    const std::vector<EnvelopeKey> x = {{0, 0}, {10, 5e5}, {0, 1e6}}, still = {{0, 0}}, one = {{1, 0}};
    const std::string scene = File("evil.lws", "LWSC\n3\n\nFramesPerSecond 30\n\nAddNullObject " + name + "\n" +
                                                   Motion("ObjectMotion", {x, still, still, still, still, still, one, one, one}));
    const auto [answer, said] = AskAndErrors("open " + scene);
    ASSERT_EQ(answer, "result 1");
    const std::string escaped = "Evil\\x1B]0;pwned\\x07\\x1B[2J";
    EXPECT_NE(said.find("viewerapp: warning: "), std::string::npos) << said;
    EXPECT_NE(said.find(escaped), std::string::npos) << said;
    EXPECT_EQ(said.find_first_of("\x1B\x07"), std::string::npos) << "no control character reaches the terminal";
    bool logged = false;
    for (const std::string& line : List("log")) {
        EXPECT_EQ(line.find_first_of("\x1B\x07"), std::string::npos) << line;
        logged = logged || (line.rfind("log engine warning ", 0) == 0 && line.find(escaped) != std::string::npos);
    }
    EXPECT_TRUE(logged);
}

// An object whose surface and picture a peer named: "materials" lists both escaped, as "nodes"
// escapes a node's name, and a save's warning that names the picture (dotXSI cannot carry its
// double quote) stays on its one line, a line feed in it printed \x0A.
TEST_F(ViewerAppOutputs, MaterialsAndSaveWarningsShowPeerNamesEscaped) {
    using namespace lwotest::bytes;
    int opened = 0;  // a file of its own each time: opening the file that is open reads nothing
    for (const HostileName& h : kHostileNames) {
        SCOPED_TRACE(h.what);
        const std::string picture = h.name + "\"q";
        const std::string points = F4(0) + F4(0) + F4(0) + F4(1) + F4(0) + F4(0) + F4(1) + F4(1) + F4(0);
        const std::string block = Sub("BLOK", Sub("IMAP", S0("\x80") + Sub("CHAN", "COLR")) + Sub("IMAG", VX(1)));
        const std::string object =
            Form(Chunk("TAGS", S0(h.name)) + Chunk("CLIP", U4(1) + Sub("STIL", S0(picture))) +
                 Chunk("SURF", S0(h.name) + S0("") + Sub("COLR", F4(1) + F4(1) + F4(1) + VX(0)) + block) +
                 Layer(1, "l") + Chunk("PNTS", points) + Chunk("POLS", "FACE" + U2(3) + U2(0) + U2(1) + U2(2)) +
                 Chunk("PTAG", "SURF" + U2(0) + U2(0)));
        ASSERT_EQ(Ask("open " + File("peer" + std::to_string(++opened) + ".lwo", object)), "result 1");
        std::string listed;
        for (const std::string& line : List("materials"))
            listed += line + "\n";
        EXPECT_EQ("", ForgedLineIn(Replaced(listed)));
        const auto [answer, said] = AskAndErrors("save " + dir_.File("peer.xsi"));
        EXPECT_EQ(answer, "result 1");
        EXPECT_EQ("", ForgedLineIn(Replaced(said)));
        // A name the engine keeps whole (no broken byte, which the wide text replaces, and shorter
        // than a material's name or a picture's may be) shows whole.
        if (h.name.find('\xFF') != std::string::npos || h.name.size() > 255)
            continue;
        EXPECT_NE(listed.find("material \"" + printable::Line(h.name, printable::Quotes::kEscaped) + "\" "),
                  std::string::npos)
            << listed;
        EXPECT_NE(listed.find(":\"" + printable::Line(picture, printable::Quotes::kEscaped) + "\""), std::string::npos)
            << listed;
        EXPECT_NE(said.find("viewerapp: warning: dotXSI export: the texture file name " + printable::Line(picture) +
                            " holds a double quote"),
                  std::string::npos)
            << said;
    }
}

// A message quotes its names as it likes: its quotes print as they are, while a name printed as a
// field of a listing still escapes its own.
TEST_F(ViewerAppOutputs, AMessagesQuotesPrintAsTheyAreAndANameFieldStillEscapesItsQuote) {
    const std::vector<EnvelopeKey> x = {{0, 0}, {10, 5e5}, {0, 1e6}}, still = {{0, 0}}, one = {{1, 0}};
    const std::string motion = Motion("ObjectMotion", {x, still, still, still, still, still, one, one, one});
    const std::string scene = File("thinned.lws", "LWSC\n3\n\nFramesPerSecond 30\n\nAddNullObject H00\n" + motion +
                                                      "\nAddNullObject H01\n" + motion + "\nAddNullObject Q\"uote\n");
    const auto [answer, said] = AskAndErrors("open " + scene);
    ASSERT_EQ(answer, "result 1");
    EXPECT_NE(said.find("viewerapp: warning: lws: "), std::string::npos) << said;
    EXPECT_NE(said.find(": \"H00\", \"H01\""), std::string::npos) << said;
    EXPECT_EQ(said.find("\\\""), std::string::npos) << said;
    bool listed = false;
    for (const std::string& line : List("nodes"))
        listed = listed || line.find(" \"Q\\\"uote\" parent ") != std::string::npos;
    EXPECT_TRUE(listed);
    bool logged = false;
    for (const std::string& line : List("log"))
        logged = logged || (line.rfind("log engine warning ", 0) == 0 && line.find("\"H00\", \"H01\"") != std::string::npos);
    EXPECT_TRUE(logged);
}

// A word the user typed comes back on standard error only escaped: the save's flags and
// extension, setopt's extension.
TEST_F(ViewerAppOutputs, TypedWordsEchoedOnStandardErrorPrintEscaped) {
    ASSERT_EQ(Ask("open " + Arm()), "result 1");
    const struct {
        std::string command, said;
    } kCases[] = {
        {"save " + dir_.File("a.lws") + " 8\x1B[2J",
         "viewerapp: save: the flags \"8\\x1B[2J\" are not a number (a path with blanks goes in double quotes)\n"},
        {"save " + dir_.File("a.l\x1B[2Jws"), "viewerapp: no registered file type writes \"l\\x1B[2Jws\" files\n"},
        {"setopt l\x07s\" SaveVersion 2", "viewerapp: no registered file type has the extension \"l\\x07s\\\"\"\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.said);
        const auto [answer, said] = AskAndErrors(c.command);
        EXPECT_EQ(answer, "result 0");
        EXPECT_EQ(said, c.said);
    }
}

TEST_F(ViewerAppOutputs, PathsAndValuesThatAreNoUtf8AreRefusedAndNothingIsWritten) {
    ASSERT_EQ(Ask("open " + Arm()), "result 1");
    fs::create_directories(dir_.File("out"));
    // A byte of another code page in a name: the engine's text would be another name.
    for (const char* extension : {"xsi", "lws"}) {
        SCOPED_TRACE(extension);
        EXPECT_EQ(Ask(std::string("setopt lws SaveVersion 2")), "result 1");
        const auto [answer, said] = AskAndErrors("save " + dir_.File(std::string("out/sc\xE9ne3.") + extension));
        EXPECT_EQ(answer, "result 0");
        EXPECT_EQ(said, "viewerapp: save: the path \"" + dir_.File(std::string("out/sc\\xE9ne3.") + extension) +
                            "\" is not valid UTF-8; nothing is written\n");
    }
    EXPECT_EQ(Names(dir_.File("out")), std::vector<std::string>{});
    // The same name in UTF-8 is saved under that very name.
    const std::string scene = dir_.File("out/sc\xC3\xA9ne3.xsi");
    EXPECT_EQ(Ask("save " + scene), "result 1");
    EXPECT_EQ(Names(dir_.File("out")), std::vector<std::string>{"sc\xC3\xA9ne3.xsi"});
    // A file of that name that exists is not opened either.
    const std::string bad = File("b\xE9" "d.lws", ReadText(dir_.File("arm.lws")));
    const auto [opened, openSaid] = AskAndErrors("open " + bad);
    EXPECT_EQ(opened, "result 0");
    EXPECT_EQ(openSaid.rfind("viewerapp: open: the path \"", 0), 0u) << openSaid;
    EXPECT_NE(openSaid.find("b\\xE9d.lws"), std::string::npos) << openSaid;
    const auto [stored, storeSaid] = AskAndErrors("setopt lws Comment caf\xE9");
    EXPECT_EQ(stored, "result 0");
    EXPECT_EQ(storeSaid, "viewerapp: setopt: the value \"caf\\xE9\" is not valid UTF-8; nothing is stored\n");
    const auto [keyed, keySaid] = AskAndErrors("setopt lws Comm\xE9nt 2");
    EXPECT_EQ(keyed, "result 0");
    EXPECT_EQ(keySaid, "viewerapp: setopt: the key \"Comm\\xE9nt\" is not valid UTF-8; nothing is stored\n");
    // loadscene hands the engine the path's bytes: refused as open refuses them, and the same file
    // under a name in UTF-8 loads.
    const auto [loaded, loadSaid] = AskAndErrors("loadscene " + bad);
    EXPECT_EQ(loaded, "loadscene 0 camera 0 default 0 silent 0 meshes 0");
    EXPECT_EQ(loadSaid, "viewerapp: loadscene: the path \"" + dir_.File("b\\xE9" "d.lws") +
                            "\" is not valid UTF-8; nothing is loaded\n");
    const std::string good = File("b\xC3\xA9" "d.lws", ReadText(dir_.File("arm.lws")));
    EXPECT_EQ(Ask("loadscene " + good).rfind("loadscene 1 ", 0), 0u);
}

}  // namespace
