// The entry points and the main dialog's link with the paint application: finding or starting it,
// the broadcast and its time-out, the replies, and the shared block's name and lifetime.
#include "bridge_fixture.h"

#include "PaintAppProcess.h"
#include "SharedMeshBlock.h"
#include "resource.h"
#include "skipped_cases.h"
#include "started_programs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// The main dialog's caption. BridgeDialogsRun counts logged dialogs by this text, so the texture
// dialog and the file dialogs never add to the count.
constexpr const char* kCaption = "SoftImage/Tessara Interface";
// The exact text of the time-out box. Shown compares whole texts, so any change to the dialog's
// wording must be matched here.
constexpr const char* kTimeOut = "Time Out error.  Tessara didn't respond.  Trying again may help.";
// The answer time of the tests whose application does not answer: what they show is the time-out.
constexpr UINT kShortAnswerMs = 300;
// The box shown in two cases: when the chosen file fails to start at once, and when a started
// program is given up on after the polls.
constexpr const char* kCannotStart = "Unable to start Tessara. Your Registry settings may be incorrect";

// Counts the runs of the main dialog since the dialog log was last cleared, by matching each
// entry's caption. For example, two main-dialog entries and one texture dialog give 2.
int BridgeDialogsRun() {
    int n = 0;
    for (const auto& d : win32test::DialogLog())
        n += d.caption == kCaption ? 1 : 0;
    return n;
}

// Presses Paint as a user would. The tests read the button right after: "Loading..." means busy,
// "Paint!" means idle again, and the template's "PAINT!" means it was never touched.
void ClickPaint(HWND dialog) {
    win32test::Click(GetDlgItem(dialog, IDC_PAINT));
}

// The system gives the same number for the same name in every process. That is how the tests build
// replies the dialog recognises as its own.
UINT Message(const char* name) {
    return RegisterWindowMessageA(name);
}

// Waits until the process is gone and collected (by us or by the bridge), giving a loaded machine
// the time an application's start is given.
bool Reaped(pid_t pid) {
    return WaitFor(
        [pid] {
            // Polls without blocking: 0 means the child still runs, so the wait continues.
            const pid_t r = waitpid(pid, nullptr, WNOHANG);
            // The process counts as reaped in two cases: it was collected now (r == pid), or it is
            // no longer a child to collect (ECHILD), for example because the bridge already
            // collected it.
            return r == pid || (r < 0 && errno == ECHILD);
        },
        kPaintAppWaitMs);
}

// Waits for the application's report line while handling our own messages (timers, replies).
void AwaitLine(PaintAppProcess& app, const std::string& prefix, std::string* line) {
    // Each round asks for a line only while none has been found, waiting up to 20 ms. A found line
    // is therefore never overwritten, and the pump handles the dialog's messages between tries.
    PumpUntil([&] {
        if (line->empty())
            *line = app.Expect(prefix, 20);
        return !line->empty();
    });
}

using EntryTest = BridgeFixture;
using LinkTest = BridgeFixture;

}  // namespace

// Runs the entry point once per case, with a scripted init result and an optional one-time failing
// host call. The logs are cleared each round, so a case sees only its own boxes and dialogs.
TEST_F(EntryTest, OpensTheDialogOnlyWhenTheInterfaceAndTheSceneAreThere) {
    SelectedModel();
    const struct {
        const char* what;
        // What the host's scene init returns for the case. 0 and 3 both open the dialog; 5 is
        // reported with its number.
        int init;
        // A host call made to fail once, or null for none.
        const char* fail;
        std::vector<std::string> messages;
        int dialogs;
    } kCases[] = {
        {"ready", 0, nullptr, {}, 1},
        {"ready, older interface", 3, nullptr, {}, 1},
        {"interface error", 5, nullptr, {"SceneInit error: 5\n"}, 0},
        {"no current scene", 0, "SAA_sceneGetCurrent", {"Scene Get Failed"}, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        win32test::ClearMessageBoxLog();
        win32test::ClearDialogLog();
        sihost::ScriptInitResult(c.init);
        if (c.fail)
            sihost::FailNextCall(c.fail);
        // The entry point returns 0 in every case, so only the boxes and the dialog count tell the
        // cases apart.
        EXPECT_EQ(0, TSRAUpdate());
        EXPECT_EQ(c.messages, Messages());
        EXPECT_EQ(c.dialogs, BridgeDialogsRun());
    }
}

TEST_F(EntryTest, AnEmptySelectionIsReportedAndTheDialogStillOpens) {
    // The model is added but not selected, so the selection is empty.
    sihost::AddModel("unselected");
    EXPECT_EQ(0, TSRAUpdate());
    EXPECT_EQ(std::vector<std::string>{"Number of Elements less than 1"}, Messages());
    EXPECT_EQ(1, BridgeDialogsRun());

    // Pressing the button with nothing selected says so again and starts nothing.
    win32test::ClearMessageBoxLog();
    std::string text;
    win32test::ScriptDialogs({[&](HWND d) {
        ClickPaint(d);
        // Read after the click. The text is still the template's "PAINT!", so the button neither
        // went busy nor was set idle.
        text = Text(d, IDC_PAINT);
    }});
    EXPECT_EQ(0, TSRAUpdate());
    // One box comes from opening the dialog and the second from the click.
    EXPECT_EQ((std::vector<std::string>{"Number of Elements less than 1", "Number of Elements less than 1"}), Messages());
    EXPECT_EQ("PAINT!", text);
}

TEST_F(EntryTest, DialogItemOpensTheDialogOnEventThreeOnceTheSceneCanBeHad) {
    SelectedModel();
    // FireEvent is later given the same number to reach the callbacks registered for this item.
    void* const item = reinterpret_cast<void*>(uintptr_t{0x5150});
    // Setup reports the failed scene call but still registers its callbacks, as the events below
    // show.
    sihost::FailNextCall("SAA_sceneGetCurrent");
    EXPECT_EQ(0, TSRADialogSetup(item));
    EXPECT_EQ(std::vector<std::string>{"Scene Get Failed"}, Messages());
    EXPECT_EQ(0, BridgeDialogsRun()) << "setting up opens nothing";

    // Event 2 is handled (returns 1) but opens nothing.
    EXPECT_EQ(1, sihost::FireEvent(0x5150, 2));
    EXPECT_EQ(0, BridgeDialogsRun());
    sihost::FailNextCall("SAA_sceneGetCurrent");
    // Event 3 asks for the scene each time. With the call failing once, nothing opens; each later
    // event 3 opens the dialog again.
    EXPECT_EQ(1, sihost::FireEvent(0x5150, 3));
    EXPECT_EQ(0, BridgeDialogsRun()) << "still no scene";
    EXPECT_EQ(1, sihost::FireEvent(0x5150, 3));
    EXPECT_EQ(1, BridgeDialogsRun());
    EXPECT_EQ(1, sihost::FireEvent(0x5150, 3));
    EXPECT_EQ(2, BridgeDialogsRun()) << "the same dialog opens again";
}

TEST_F(EntryTest, EachFailedRegistrationIsReported) {
    SelectedModel();
    // Only the first registration is made to fail.
    sihost::FailNextCall("SAA_dialogitemAddCallback");
    EXPECT_EQ(0, TSRADialogSetup(reinterpret_cast<void*>(uintptr_t{0x5151})));
    EXPECT_EQ(std::vector<std::string>{"Callback Registration Failed"}, Messages());
    // The failed one is the open callback: event 3 finds no handler (0), while event 2's handler
    // is still registered (1).
    EXPECT_EQ(0, sihost::FireEvent(0x5151, 3)) << "the open callback was not registered";
    EXPECT_EQ(1, sihost::FireEvent(0x5151, 2));

    win32test::ClearMessageBoxLog();
    // With a null item both registrations fail, and each failure shows its own box.
    EXPECT_EQ(0, TSRADialogSetup(nullptr));
    EXPECT_EQ((std::vector<std::string>{"Callback Registration Failed", "Callback Registration Failed"}), Messages());
}

TEST_F(LinkTest, BroadcastToARunningApplicationTimesOutWhenItDoesNotAnswer) {
    // A short answer time, so the time-out falls within the pumping below.
    g_paintLinkTiming.answerMs = kShortAnswerMs;
    SelectedModel();
    PaintAppProcess app;
    ASSERT_TRUE(app.Spawn({TESSARA_EXE}) && app.Ready("Tessara"));

    // After "si-hold" the application reports the broadcast as "si-calling held" and, as this test
    // expects, never answers.
    ASSERT_TRUE(app.Command("si-hold"));
    ASSERT_NE(0, GlobalFindAtomA("MarrowV2:Running"));
    // With two references, a single delete would leave the atom findable. The check after the
    // time-out expects every reference removed.
    GlobalAddAtomA("MarrowV2:Running");  // a second reference, as a crashed run may leave
    std::string busy_text, idle_text, calling;
    bool busy_enabled = true, idle_enabled = false, timed_out = false;
    ATOM atom_after = 1;
    win32test::ScriptDialogs({[&](HWND d) {
        ClickPaint(d);
        // Read before any pumping. The click alone has already made the button busy and disabled.
        busy_text = Text(d, IDC_PAINT);
        busy_enabled = Enabled(d, IDC_PAINT);
        AwaitLine(app, "si-calling", &calling);
        // The dialog's timer only fires while messages are handled, so the test pumps until the
        // time-out box appears.
        timed_out = PumpUntil([] { return Shown(kTimeOut); });
        atom_after = GlobalFindAtomA("MarrowV2:Running");
        idle_text = Text(d, IDC_PAINT);
        idle_enabled = Enabled(d, IDC_PAINT);
    }});
    EXPECT_EQ(0, TSRAUpdate());
    EXPECT_EQ("si-calling held", calling) << "the broadcast reached the application";

    EXPECT_EQ("Loading...", busy_text);
    EXPECT_FALSE(busy_enabled);
    EXPECT_TRUE(timed_out);
    // GlobalFindAtomA returning 0 means no reference is left, the test's extra one included.
    EXPECT_EQ(0, atom_after) << "every reference of the atom is gone";
    EXPECT_EQ("Paint!", idle_text);
    EXPECT_TRUE(idle_enabled);
    EXPECT_EQ(std::vector<std::string>{kTimeOut}, Messages());
    EXPECT_TRUE(app.Quit());
}

TEST_F(LinkTest, RefusedRepliesWhileTheAnswerIsPendingLeaveTheTimeOutRunning) {
    g_paintLinkTiming.answerMs = kShortAnswerMs;
    SelectedModel();
    // The atom says an application runs; none answers the broadcast.
    const ATOM atom = GlobalAddAtomA("MarrowV2:Running");
    ASSERT_NE(0, atom);
    const UINT replying = Message("MarrowV2:MarrowReplying");
    bool timed_out = false;
    std::string busy_after_forgery;
    win32test::ScriptDialogs({[&](HWND d) {
        ClickPaint(d);
        // "Ready" from a window of nobody's, and a reply the dialog does not know.
        PostMessageA(d, replying, WPARAM{0x7FFF1234}, 0);
        // A reply code the dialog does not handle.
        PostMessageA(d, replying, 0, 7);
        // Pumps for 50 ms with a never-true condition, so both posted replies are handled before
        // the button is read.
        PumpUntil([] { return false; }, 50);
        busy_after_forgery = Text(d, IDC_PAINT);
        timed_out = PumpUntil([] { return Shown(kTimeOut); });
    }});
    EXPECT_EQ(0, TSRAUpdate());
    EXPECT_EQ("Loading...", busy_after_forgery);
    EXPECT_TRUE(timed_out) << "the refused replies stopped the time-out";
    EXPECT_EQ(std::vector<std::string>{kTimeOut}, Messages());
    // The time-out also removes the atom the test added, even though no application ever held it.
    EXPECT_EQ(0, GlobalFindAtomA("MarrowV2:Running"));
}

TEST_F(LinkTest, StartsTheInstalledApplicationAndCallsItOnceItRuns) {
    // Declared first so it is destroyed last. It ends the started program even when an assertion
    // leaves the test early.
    const EndsProgramsStartedHere ends(TESSARA_EXE);  // whatever the test's outcome
    SelectedModel();
    const std::string install = dir_.File("Tessara install");
    std::filesystem::create_directories(install);
    // The program sits under a folder whose name contains a space, as Tessara.exe below the base
    // directory.
    std::filesystem::create_symlink(TESSARA_EXE, install + "/Tessara.exe");
    // The drive-prefixed path is what is stored. The expectation on cwd shows the bridge maps it
    // back to install.
    SetRegistryText("Base Directory", "C:" + install);

    PaintAppProcess app;
    char temp[MAX_PATH + 1] = {};
    // The log is expected at folder + "Tessara.log", which relies on the temp path ending with its
    // separator.
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    const std::string folder = temp;
    bool answered = false;
    std::string calling, cwd, input, output;
    win32test::ScriptDialogs({[&](HWND d) {
        ClickPaint(d);
        // Started with nothing of ours: it is reached through its log and its command channel.
        if (!app.AttachLaunched(folder) || !app.Ready("Tessara")) {
            calling = "not ready";
            return;
        }
        // The atom is looked for on a timer: messages are handled while we wait.
        AwaitLine(app, "si-calling", &calling);
        // The application answers (ready to receive); with nothing gathered yet the button
        // comes back.
        answered = PumpUntil([&] { return Text(d, IDC_PAINT) == "Paint!"; });
        const auto link = [&](const std::string& what) {
            char target[1024] = {};
            // Reads the started process's links under /proc (working folder and standard input and
            // output). One byte is left free so the zeroed buffer ends the text.
            return readlink(("/proc/" + std::to_string(app.Pid()) + "/" + what).c_str(), target, sizeof target - 1) > 0
                       ? std::string(target)
                       : std::string();
        };
        cwd = link("cwd");
        input = link("fd/0");
        output = link("fd/1");
    }});
    EXPECT_EQ(0, TSRAUpdate());
    EXPECT_EQ("si-calling", calling);
    EXPECT_TRUE(answered);
    EXPECT_EQ(install, cwd) << "started in its own folder";
    EXPECT_EQ("/dev/null", input) << "the host's standard input is not the application's";
    EXPECT_EQ(folder + "Tessara.log", output);
    EXPECT_TRUE(win32test::FileDialogLog().empty()) << "the installed program needs no question";
    // Only reading is expected: neither "Directories" nor "EXE Path" may appear as values.
    EXPECT_EQ("<none>", RegistryText("Directories")) << "reading the settings writes nothing";
    EXPECT_EQ("<none>", RegistryText("EXE Path"));
    EXPECT_TRUE(Messages().empty());
    const pid_t pid = app.Pid();
    // Asks the application to quit, then checks it exits and is collected within the start time.
    app.Send("quit");
    EXPECT_TRUE(Reaped(pid));
}

TEST_F(LinkTest, AsksForTheProgramUntilAReadableFileIsChosenAndRemembersIt) {
    SelectedModel();
    // A readable file that cannot be run, and a program that runs but never says it is there.
    const std::string unrunnable = dir_.File("notes.exe"), silent = dir_.File("silent.exe");
    // A readable file that is not a program.
    std::ofstream(unrunnable) << "not a program\n";
    // A program that exits at once without ever making the running atom.
    std::filesystem::copy_file("/bin/true", silent);
    // Makes sure the copy may be run by its owner whatever permissions the copy kept.
    std::filesystem::permissions(silent, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);

    // Cancelled: nothing starts, the button comes back.
    std::string after_cancel;
    // The first script drives the main dialog. The second answers the file dialog the click opens,
    // cancelling it.
    win32test::ScriptDialogs({[&](HWND d) { ClickPaint(d); after_cancel = Text(d, IDC_PAINT); },
                              [&](HWND f) { SendMessageA(f, WM_COMMAND, IDCANCEL, 0); }});
    EXPECT_EQ(0, TSRAUpdate());
    EXPECT_EQ("Paint!", after_cancel);
    HKEY key = nullptr;
    // Cancelling must leave the settings' key uncreated. The streamed text is printed only if the
    // check fails.
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Corvane\\Tessara\\Directories", 0, KEY_READ, &key))
        << "looking for the program made the settings' key";
    ASSERT_EQ(1u, win32test::FileDialogLog().size());
    const auto asked = win32test::FileDialogLog()[0];
    EXPECT_EQ("Location of Tessara", asked.title);
    EXPECT_EQ("exe", asked.default_extension);
    // Only these two flags are checked; others may also be set.
    EXPECT_EQ(DWORD{OFN_LONGNAMES | OFN_PATHMUSTEXIST}, asked.flags & (OFN_LONGNAMES | OFN_PATHMUSTEXIST));
    ASSERT_EQ(1u, asked.filters.size());
    EXPECT_EQ("Programs (*.exe)", asked.filters[0].first);
    EXPECT_EQ("*.exe", asked.filters[0].second);
    // Filter indices start at 1, so this picks the only filter.
    EXPECT_EQ(1u, asked.filter_index);

    // A missing file and a folder are asked about again; the file that cannot run fails at once.
    win32test::ClearFileDialogLog();
    // Four scripts in order: the click, then three file dialogs answered with a missing file, a
    // folder, and the unrunnable file.
    win32test::ScriptDialogs({ClickPaint,
                              [&](HWND f) { win32test::ChooseFilePath(f, dir_.File("missing.exe")); },
                              [&](HWND f) { win32test::ChooseFilePath(f, dir_.Path()); },
                              [&](HWND f) { win32test::ChooseFilePath(f, unrunnable); }});
    EXPECT_EQ(0, TSRAUpdate());
    // Only the third answer is accepted, since it is an existing readable file. It is remembered
    // as "EXE Path" even though starting it then fails.
    EXPECT_EQ(3u, win32test::FileDialogLog().size());
    EXPECT_EQ(unrunnable, RegistryText("EXE Path"));
    EXPECT_EQ(std::vector<std::string>{kCannotStart}, Messages());

    // The remembered path is used without asking; a program that never makes the atom is given
    // up after the polls.
    SetRegistryText("EXE Path", silent);
    win32test::ClearMessageBoxLog();
    win32test::ClearFileDialogLog();
    bool gave_up = false;
    std::string idle;
    win32test::ScriptDialogs({[&](HWND d) {
        ClickPaint(d);
        // The box appears only after the bridge's polls for the atom run out, so the test pumps
        // until then.
        gave_up = PumpUntil([] { return Shown(kCannotStart); });
        idle = Text(d, IDC_PAINT);
    }});
    EXPECT_EQ(0, TSRAUpdate());
    EXPECT_TRUE(gave_up);
    EXPECT_EQ("Paint!", idle);
    EXPECT_TRUE(win32test::FileDialogLog().empty());
    EXPECT_EQ(std::vector<std::string>{kCannotStart}, Messages());
}

TEST_F(LinkTest, RepliesFromOtherWindowsOrWithoutABlockChangeNothing) {
    SelectedModel();
    const UINT replying = Message("MarrowV2:MarrowReplying");
    std::string after_foreign, after_missing_block, after_collected;
    win32test::ScriptDialogs({[&](HWND d) {
        // A made-up window is nobody's: the reply is ignored (the button never went busy, so its
        // text stays as the template has it).
        SendMessageA(d, replying, WPARAM{0x7FFF1234}, 0);
        after_foreign = Text(d, IDC_PAINT);
        // Reply code 2 with no block under the shared name is reported as error 5, and the button
        // stays untouched.
        SendMessageA(d, replying, 0, 2);
        after_missing_block = Text(d, IDC_PAINT);
        // Reply code 1 sets the button idle ("Paint!") even though it was never busy.
        SendMessageA(d, replying, 0, 1);
        after_collected = Text(d, IDC_PAINT);
    }});
    EXPECT_EQ(0, TSRAUpdate());
    EXPECT_EQ("PAINT!", after_foreign);
    EXPECT_EQ("PAINT!", after_missing_block);
    EXPECT_EQ("Paint!", after_collected);
    EXPECT_EQ(std::vector<std::string>{"Error 5 creating Memory share"}, Messages());
}

TEST_F(LinkTest, ReturnedBlockMustBeThisUsersAndPrivate) {
    SelectedModel();
    const std::string name = SharedMeshBlock::SystemName();
    ASSERT_FALSE(name.empty());
    const UINT replying = Message("MarrowV2:MarrowReplying");
    // A block readable by others (0644) must be refused. A private one (0600) is taken and ends
    // the dialog.
    for (const mode_t mode : {mode_t{0644}, mode_t{0600}}) {
        SCOPED_TRACE(mode);
        win32test::ClearMessageBoxLog();
        win32test::ClearDialogLog();
        // O_EXCL makes the test fail rather than reuse a block of this name left by something
        // else.
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, fchmod(fd, mode));
        ASSERT_EQ(0, ftruncate(fd, 4096));
        win32test::ScriptDialogs({[&](HWND d) { SendMessageA(d, replying, 0, 2); }});
        EXPECT_EQ(0, TSRAUpdate());
        // The dialog does not remove this block, so the test closes and unlinks it before the next
        // mode.
        close(fd);
        shm_unlink(name.c_str());
        ASSERT_EQ(1u, win32test::DialogLog().size());
        if (mode == 0600) {
            EXPECT_FALSE(Shown("Error 5 creating Memory share"));
            EXPECT_EQ(0, win32test::DialogLog()[0].result) << "the dialog ends once the block was taken";
        } else {
            EXPECT_EQ(std::vector<std::string>{"Error 5 creating Memory share"}, Messages());
            // When the block is refused, the dialog is left by cancelling rather than ending with
            // 0.
            EXPECT_EQ(IDCANCEL, win32test::DialogLog()[0].result);
        }
    }
}

TEST(SharedMeshBlock, IsCreatedOnceForThisUserOnlyAndLosesItsNameWhenClosed) {
    const std::string name = SharedMeshBlock::SystemName();
    // The name joins the effective uid and the namespace from the environment, so users and test
    // namespaces never share a block.
    EXPECT_EQ("/cv-" + std::to_string(geteuid()) + "-" + std::getenv("CORVANE_SHM_NAMESPACE") + "-MarrowMMF_MaxMesh", name);
    SharedMeshBlock block;
    // Creating makes a new block of exactly the size asked.
    ASSERT_EQ(SharedMeshBlock::kCreated, block.Create(1000));
    struct stat st {};
    const int fd = shm_open(name.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, fstat(fd, &st));
    close(fd);
    // Only the permission bits are compared: owner read and write, nothing for group or others.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(1000, st.st_size);
    ASSERT_EQ(1, block.Map());
    // The mapped view starts zeroed over its whole 1000 bytes.
    EXPECT_TRUE(std::all_of(block.View(), block.View() + 1000, [](uint8_t b) { return b == 0; }));

    SharedMeshBlock second;
    // A second Create on a taken name returns kExists. Closing that refused block must not unlink
    // the first one's name.
    EXPECT_EQ(SharedMeshBlock::kExists, second.Create(1000));
    second.Close();
    EXPECT_TRUE(block.IsOpen()) << "the refused second block removed nothing";

    block.Close();
    EXPECT_LT(shm_open(name.c_str(), O_RDONLY, 0), 0) << "closing removes the name";
    // Closing an already closed block again is exercised; no expectation follows.
    block.Close();

    // A block removed and made anew by someone else is not ours to remove.
    ASSERT_EQ(SharedMeshBlock::kCreated, block.Create(10));
    shm_unlink(name.c_str());
    const int other = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(other, 0);
    // Close must leave the newcomer's name alone, so it removes only the object it made itself.
    block.Close();
    const int still = shm_open(name.c_str(), O_RDONLY, 0);
    EXPECT_GE(still, 0);
    close(still);
    close(other);
    shm_unlink(name.c_str());
}

// A block of our name planted by another user, or one of ours a live transfer holds, stops the
// send; the message names the object, its owner and what to do, and the block is left alone.
TEST_F(LinkTest, ABlockOfTheSameNameAlreadyThereStopsTheSend) {
    SelectedModel();
    const std::string name = SharedMeshBlock::SystemName();
    const std::string path = "/dev/shm" + name;
    // Makes the block as uid (in a child process for another user); its descriptor, or -1.
    const auto plant = [&](uid_t uid) {
        // For our own uid the block is made here and locked, as a running transfer holds it.
        if (uid == ::geteuid()) {
            // Held as its creator holds it while the transfer runs.
            const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            // The exclusive, non-blocking lock is what marks the block as still held. A failed
            // create or lock gives -1.
            return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? fd : -1;
        }
        // Another user's block is made in a child that drops to uid, since setuid cannot be undone
        // in the test process.
        const pid_t child = fork();
        if (child == 0)
            _exit(setgid(uid) == 0 && setuid(uid) == 0 && shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600) >= 0
                      ? 0
                      : 1);
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return -1;
        // O_NOFOLLOW opens the file itself. The descriptor is used below to check that its size
        // and owner are unchanged.
        return open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    };
    const struct {
        const char* what;
        uid_t owner;
        std::string says;
    } kCases[] = {
        {"our own, still held", ::geteuid(),
         " is yours and still held by a transfer that has not ended.\nSoftImage may need to be restarted, or "
         "remove it (rm " +
             path + ") and try again."},
        {"another user's", 65534,
         " belongs to user nobody (uid 65534), not to you.\nRemove it (rm " + path +
             ") or ask its owner to, then try again."},
    };
    SkippedCases skipped;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Only root can plant a block as another user, so otherwise the case is recorded as
        // skipped.
        if (c.owner != ::geteuid() && ::geteuid() != 0) {
            skipped.Add(c.what, "planting a block as another user needs root");
            continue;
        }
        win32test::ClearMessageBoxLog();
        const int fd = plant(c.owner);
        ASSERT_GE(fd, 0);
        PaintAppProcess app;
        ASSERT_TRUE(app.Spawn({TESSARA_EXE}) && app.Ready("Tessara"));
        // The expected box names the block's path, then the case's owner text and what to do.
        const std::string error1 = "Error 1 creating Memory share.\nThe shared block " + path + c.says;
        std::string calling, idle;
        bool reported = false;
        win32test::ScriptDialogs({[&](HWND d) {
            ClickPaint(d);
            AwaitLine(app, "si-calling", &calling);
            reported = PumpUntil([&] { return Shown(error1); });
            idle = Text(d, IDC_PAINT);
        }, [](HWND) {}});  // the texture dialog of the untextured model: cancelled
        EXPECT_EQ(0, TSRAUpdate());
        EXPECT_EQ("si-calling", calling);
        EXPECT_TRUE(reported) << ::testing::PrintToString(Messages());
        EXPECT_EQ("Paint!", idle);
        // Waits 300 ms for a block report from the application and expects none.
        EXPECT_EQ("", app.Expect("si-block", 300)) << "nothing was posted";
        struct stat st {};
        ASSERT_EQ(0, fstat(fd, &st));
        // Size 0 shows the bridge neither truncated nor wrote the existing block.
        EXPECT_EQ(0, st.st_size) << "the other block is left alone";
        EXPECT_EQ(c.owner, st.st_uid);
        close(fd);
        EXPECT_EQ(0, shm_unlink(name.c_str()));
        EXPECT_TRUE(app.Quit());
    }
    // Reports the test as skipped if any case was left out.
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

// A block made by another process, which keeps it until killed: as a bridge that is still
// sending, or one that crashed while its block was open.
class BlockHolder {
public:
    // Forks a child that makes the block, reports one byte through a pipe, then sleeps until
    // killed. Reading that byte tells the constructor whether the block exists before it returns.
    BlockHolder() {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            SharedMeshBlock block;
            // '1' only when this child made the block itself.
            const char made = block.Create(1000) == SharedMeshBlock::kCreated ? '1' : '0';
            (void)!write(ready[1], &made, 1);
            // The child never returns to the test's code, so the block stays open in a live
            // process.
            for (;;)
                pause();
        }
        close(ready[1]);
        char made = '0';
        // A failed fork, or a pipe closed without a byte, leaves created_ false.
        created_ = pid_ > 0 && read(ready[0], &made, 1) == 1 && made == '1';
        close(ready[0]);
    }
    ~BlockHolder() { Kill(); }
    bool Created() const { return created_; }
    // Kills and collects the child. pid_ is then reset, so the destructor after an explicit Kill
    // does nothing.
    void Kill() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool created_ = false;
};

TEST_F(LinkTest, ALiveBlockOfTheSameNameStopsTheSendOneWhoseMakerDiedDoesNot) {
    SelectedModel();
    const std::string name = SharedMeshBlock::SystemName();
    const std::string error1 = "Error 1 creating Memory share.\nThe shared block /dev/shm" + name +
                               " is yours and still held by a transfer that has not ended.\nSoftImage may need to be "
                               "restarted, or remove it (rm /dev/shm" + name + ") and try again.";
    PaintAppProcess app;
    ASSERT_TRUE(app.Spawn({TESSARA_EXE}) && app.Ready("Tessara"));
    // The same running application serves both rounds; only the holder's state differs.
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "its maker was killed" : "its maker runs");
        win32test::ClearMessageBoxLog();
        BlockHolder holder;
        ASSERT_TRUE(holder.Created());
        if (killed)
            holder.Kill();
        std::string calling, idle, block;
        bool reported = false;
        win32test::ScriptDialogs({[&](HWND d) {
            ClickPaint(d);
            AwaitLine(app, "si-calling", &calling);
            if (killed)
                AwaitLine(app, "si-block", &block);
            else
                reported = PumpUntil([&] { return Shown(error1); });
            PumpUntil([&] { return Text(d, IDC_PAINT) == "Paint!"; });
            idle = Text(d, IDC_PAINT);
        }, [](HWND) {}});  // the texture dialog of the untextured model: cancelled
        EXPECT_EQ(0, TSRAUpdate());
        EXPECT_EQ("si-calling", calling);
        EXPECT_EQ("Paint!", idle);
        if (killed) {
            // rfind at position 0 returns 0 only when the line starts with the prefix.
            EXPECT_EQ(0u, block.rfind("si-block 1 3 1 1", 0)) << block;
            EXPECT_FALSE(Shown(error1));
            const int fd = shm_open(name.c_str(), O_RDONLY, 0);
            EXPECT_LT(fd, 0) << "the collected block lost its name";
            if (fd >= 0)
                close(fd);
        } else {
            EXPECT_TRUE(reported);
            EXPECT_EQ("", app.Expect("si-block", 300)) << "nothing was posted";
            struct stat st {};
            const int fd = shm_open(name.c_str(), O_RDONLY, 0);
            ASSERT_GE(fd, 0) << "the live block is left alone";
            EXPECT_EQ(0, fstat(fd, &st));
            EXPECT_EQ(1000, st.st_size);
            close(fd);
            // Kills the holder first, then removes the name it left behind.
            holder.Kill();
            EXPECT_EQ(0, shm_unlink(name.c_str()));
        }
    }
    EXPECT_TRUE(app.Quit());
}

TEST_F(LinkTest, ABlockNotCollectedIsReportedAndReplacedByTheNextSend) {
    SelectedModel();
    // The test's own window plays the application (a window of this user's process).
    static std::vector<LPARAM> posted;
    posted.clear();
    static UINT mesh = 0;
    mesh = Message("MarrowV2:MarrowSIMesh");
    WNDCLASSA cls = {};
    cls.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) -> LRESULT {
        if (msg == mesh)
            posted.push_back(lparam);
        return DefWindowProcA(hwnd, msg, wparam, lparam);
    };
    cls.lpszClassName = "test application window";
    RegisterClassA(&cls);
    // A tiny window of this process, owned by this user, so the dialog accepts replies naming it.
    HWND app = CreateWindowExA(0, cls.lpszClassName, "app", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(app);
    const UINT replying = Message("MarrowV2:MarrowReplying");
    const std::string name = SharedMeshBlock::SystemName();
    bool open_after_first = false, open_after_second = false, gone_after_collect = false;
    const auto exists = [&] {
        const int fd = shm_open(name.c_str(), O_RDONLY, 0);
        if (fd >= 0)
            close(fd);
        return fd >= 0;
    };
    const auto cancel = [](HWND d) { SendMessageA(d, WM_COMMAND, IDCANCEL, 0); };
    win32test::ScriptDialogs({[&](HWND d) {
                                  // A reply naming the window: the bridge creates the block and
                                  // posts the mesh message to it.
                                  SendMessageA(d, replying, reinterpret_cast<WPARAM>(app), 0);
                                  open_after_first = exists();
                                  // A second send before collection reports the old block and
                                  // replaces it, so a block still exists afterwards.
                                  SendMessageA(d, replying, reinterpret_cast<WPARAM>(app), 0);
                                  open_after_second = exists();
                                  // Reply code 1 means the block was collected, and its name is
                                  // removed.
                                  SendMessageA(d, replying, 0, 1);
                                  gone_after_collect = !exists();
                                  // Waits until both posted mesh messages have reached the window
                                  // procedure.
                                  PumpUntil([] { return posted.size() >= 2; });
                              },
                              cancel, cancel});
    EXPECT_EQ(0, TSRAUpdate());
    EXPECT_TRUE(open_after_first);
    EXPECT_TRUE(open_after_second);
    EXPECT_TRUE(gone_after_collect);
    EXPECT_EQ(2u, posted.size()) << "each send tells the application";
    // Only the second send finds an uncollected block, so exactly one box appears.
    EXPECT_EQ(std::vector<std::string>{"Tessara didn't collect last mesh.\nAttempting to recover."}, Messages());
    DestroyWindow(app);
}
