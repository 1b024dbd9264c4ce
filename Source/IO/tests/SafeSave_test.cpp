/*
 * These tests check how CvSaveThroughTemporary writes a target. The writer callback writes through
 * a CvIO open on a temporary file, and the target is replaced only when the writer returns
 * nonzero. On failure the target keeps its old contents and the temporary is removed. Saves nested
 * inside a writer take their names only when the outer save succeeds, and CvSaveTargetOf maps a
 * temporary's URL back to its target. Forked children, paused or killed inside their writers,
 * leave temporaries that show which leftovers a later save removes.
 */
#include "SafeSave_internal.h"

#include "CvIO.h"
#include "UIString.h"
#include "io_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

TEST(CvSaveThroughTemporary, ReplacesTheTargetOnlyWhenTheWriterSucceeds) {
    ScratchDir dir;
    const std::string target = dir.File("scene.cv3");
    WriteFileText(target, "old contents");
    // The unusual mode 0640 lets the later stat tell kept permissions apart from a newly created
    // file's defaults.
    chmod(target.c_str(), 0640);
    std::string error;

    // A failing writer: the old file stays, no temporary file is left behind.
    EXPECT_EQ(0, CvSaveThroughTemporary(
                     UIString(target.c_str()),
                     [](CvIO& io) {
                         // The writer writes and then reports failure, so these partial bytes must
                         // never reach the target.
                         io.Write("partial", 7);
                         return 0;
                     },
                     &error));
    Bytes old = ReadFileBytes(target);
    EXPECT_EQ("old contents", std::string(old.begin(), old.end()));
    // Only the target is left, so the failed save removed its temporary.
    EXPECT_EQ(std::vector<std::string>{"scene.cv3"}, FilesIn(dir.Path()));

    // A succeeding writer replaces the file and keeps its permissions.
    EXPECT_EQ(1, CvSaveThroughTemporary(
                     UIString(target.c_str()),
                     [](CvIO& io) { return io.Write("new", 3) == 3 ? 1 : 0; }, &error));
    Bytes now = ReadFileBytes(target);
    EXPECT_EQ("new", std::string(now.begin(), now.end()));
    struct stat st;
    ASSERT_EQ(0, stat(target.c_str(), &st));
    // The mask keeps the permission bits (with setuid, setgid and sticky) and drops the file-type
    // bits.
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>{"scene.cv3"}, FilesIn(dir.Path()));
}

TEST(CvSaveThroughTemporary, ReportsAFolderThatCannotBeWritten) {
    ScratchDir dir;
    std::string error;
    // The parent folder does not exist, and the error must name the path, ending in missing/a.cv3.
    EXPECT_EQ(0, CvSaveThroughTemporary(UIString((dir.Path() + "/missing/a.cv3").c_str()),
                                        [](CvIO&) { return 1; }, &error));
    EXPECT_NE(std::string::npos, error.find("missing/a.cv3")) << error;
}

TEST(CvSaveThroughTemporary, TellsWritersTheTargetBehindTheirTemporaryFile) {
    ScratchDir dir;
    const std::string target = dir.File("model.obj");
    std::string seen, nested;
    EXPECT_EQ(1, CvSaveThroughTemporary(
                     UIString(target.c_str()),
                     [&](CvIO& io) {
                         UIString url = io.GetURL();
                         // Inside the writer, the URL belongs to the temporary, and CvSaveTargetOf
                         // gives back the path the caller asked to save.
                         seen = CvSaveTargetOf(url.Text());
                         // A save inside the save answers for its own temporary file.
                         std::string inner;
                         int ok = CvSaveThroughTemporary(
                             UIString(dir.File("model.mtl").c_str()),
                             [&](CvIO& lib) {
                                 UIString libUrl = lib.GetURL();
                                 nested = CvSaveTargetOf(libUrl.Text());
                                 return 1;
                             },
                             &inner);
                         // The outer writer returns the inner result, so a failed inner save fails
                         // the outer one.
                         return ok;
                     },
                     nullptr));
    EXPECT_EQ(target, seen);
    EXPECT_EQ(dir.File("model.mtl"), nested);
    // Outside a save, and for other names, the URL answers for itself.
    EXPECT_EQ("/elsewhere/x.obj", CvSaveTargetOf("/elsewhere/x.obj"));
}

// A save of target in a child process that stops inside its writer, once it has written: killed
// there, or held there until *release is closed. Returns the child's pid once its temporary exists.
static pid_t SaveInAChild(const std::string& target, bool killed, int* release) {
    // The ready pipe lets the child tell the parent that its temporary holds data. The hold pipe
    // keeps the child waiting until the parent closes the write end.
    int ready[2], hold[2];
    if (pipe(ready) != 0)
        return -1;
    if (pipe(hold) != 0) {
        close(ready[0]);
        close(ready[1]);
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        close(hold[1]);
        (void)CvSaveThroughTemporary(UIString(target.c_str()),
                                     [&](CvIO& io) {
                                         io.Write("half a file", 11);
                                         // Flushing puts the bytes in the temporary before the
                                         // kill, so a non-empty leftover stays behind.
                                         io.Flush();
                                         // SIGKILL cannot be caught, so the save's own cleanup
                                         // never runs and its temporary stays in the folder.
                                         if (killed)
                                             raise(SIGKILL);
                                         (void)write(ready[1], "r", 1);
                                         char c;
                                         (void)read(hold[0], &c, 1);
                                         // Returning 0 makes the save fail, so once released it
                                         // removes its own temporary.
                                         return 0;
                                     },
                                     nullptr);
        // _exit skips the atexit handlers and static destructors the child inherited from the test
        // process.
        _exit(0);
    }
    // The parent closes its copy of the write end; otherwise a killed child's death would never
    // give end-of-file on ready[0], and the read would hang.
    close(ready[1]);
    close(hold[0]);
    char c;
    (void)read(ready[0], &c, 1);  // a byte, or the end when the child was killed
    close(ready[0]);
    // When release is given, the caller owns hold[1] and closing it lets the child go on;
    // otherwise it is closed now and the child ends at once.
    if (release)
        *release = hold[1];
    else
        close(hold[1]);
    return child;
}

TEST(CvSaveThroughTemporary, ANextSaveRemovesWhatKilledSavesOfAnyTargetLeftButNotALiveSavesTemporary) {
    ScratchDir dir;
    const std::string target = dir.File("scene.cv3");
    WriteFileText(target, "old");
    // A save that still runs, stopped in its writer until we let it go; then a save of the same
    // target killed in its writer, and one of another target killed so. Each save, as it begins,
    // takes what the saves killed before it left in the folder, whatever their target.
    int release = -1;
    const pid_t running = SaveInAChild(target, /*killed=*/false, &release);
    ASSERT_GT(running, 0);
    int status = 0;
    const pid_t killed = SaveInAChild(target, /*killed=*/true, nullptr);
    ASSERT_EQ(killed, waitpid(killed, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    const pid_t other = SaveInAChild(dir.File("other.cv3"), /*killed=*/true, nullptr);
    ASSERT_EQ(other, waitpid(other, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    // When the other target's save began, it removed the temporary of the killed scene.cv3 save,
    // leaving the target, the running save's temporary, and its own temporary.
    ASSERT_EQ(3u, FilesIn(dir.Path()).size())
        << "scene.cv3, the running save's temporary and the other target's killed save's";

    ASSERT_EQ(1, CvSaveThroughTemporary(UIString(target.c_str()),
                                        [](CvIO& io) { return io.Write("new", 3) == 3 ? 1 : 0; }, nullptr));
    std::vector<std::string> after = FilesIn(dir.Path());
    std::sort(after.begin(), after.end());
    // This new save removed the other target's leftover but kept the live save's temporary.
    ASSERT_EQ(2u, after.size()) << "the other target's killed save's temporary is gone, the running save's stays";
    // The check relies on the temporary's name sorting before "scene.cv3".
    EXPECT_EQ("scene.cv3", after.back());
    Bytes now = ReadFileBytes(target);
    EXPECT_EQ("new", std::string(now.begin(), now.end()));

    // Closing release gives the child end-of-file, so its writer returns 0 and the running save
    // fails.
    close(release);
    ASSERT_EQ(running, waitpid(running, &status, 0));
    after = FilesIn(dir.Path());
    EXPECT_EQ(std::vector<std::string>{"scene.cv3"}, after) << "the running save took its own temporary when it failed";
}

// The user's file stays what it was: its mode, its being write-protected, its being a link.
TEST(CvSaveThroughTemporary, KeepsWhatTheUserMadeOfTheFile) {
    ScratchDir dir;
    const auto save = [](const std::string& path) {
        std::string error;
        return CvSaveThroughTemporary(UIString(path.c_str()),
                                      [](CvIO& io) { return io.Write("new", 3) == 3 ? 1 : 0; }, &error);
    };
    const auto text = [](const std::string& path) {
        Bytes b = ReadFileBytes(path);
        return std::string(b.begin(), b.end());
    };
    WriteFileText(dir.File("shared.cv3"), "old");
    // 0644 is checked after the save to show the mode of an ordinary file is kept.
    ASSERT_EQ(0, chmod(dir.File("shared.cv3").c_str(), 0644));
    WriteFileText(dir.File("locked.cv3"), "keep");
    // A read-only target must be refused before the writer is ever called.
    ASSERT_EQ(0, chmod(dir.File("locked.cv3").c_str(), 0444));
    ASSERT_EQ(0, mkdir(dir.File("real").c_str(), 0755));
    WriteFileText(dir.File("real/named.cv3"), "old");
    ASSERT_EQ(0, chmod(dir.File("real/named.cv3").c_str(), 0600));
    // The link is relative to its own folder; the save must write through it to real/named.cv3 and
    // leave link.cv3 a link.
    ASSERT_EQ(0, symlink("real/named.cv3", dir.File("link.cv3").c_str()));

    EXPECT_EQ(1, save(dir.File("shared.cv3")));
    struct stat st;
    ASSERT_EQ(0, stat(dir.File("shared.cv3").c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ("new", text(dir.File("shared.cv3")));

    int called = 0;
    std::string error;
    EXPECT_EQ(0, CvSaveThroughTemporary(UIString(dir.File("locked.cv3").c_str()),
                                        [&](CvIO&) { return ++called; }, &error));
    EXPECT_EQ(0, called) << "a refused target is refused before anything is written";
    EXPECT_NE(std::string::npos, error.find("locked.cv3")) << error;
    EXPECT_EQ("keep", text(dir.File("locked.cv3")));

    EXPECT_EQ(1, save(dir.File("link.cv3")));
    struct stat link;
    ASSERT_EQ(0, lstat(dir.File("link.cv3").c_str(), &link));
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ("new", text(dir.File("real/named.cv3")));
    ASSERT_EQ(0, stat(dir.File("real/named.cv3").c_str(), &st));
    // The mode of the file behind the link, 0600, is kept as well.
    EXPECT_EQ(0600u, st.st_mode & 07777);

    std::vector<std::string> files = FilesIn(dir.Path());
    std::sort(files.begin(), files.end());
    // The top folder holds only the four entries made above, so no temporary is left there.
    EXPECT_EQ((std::vector<std::string>{"link.cv3", "locked.cv3", "real", "shared.cv3"}), files);
}

TEST(CvSaveThroughTemporary, ASaveInsideASaveTakesItsNameOnlyWithTheOuterOne) {
    ScratchDir dir;
    const std::string model = dir.File("m.obj");
    const std::string library = dir.File("m.mtl");
    WriteFileText(model, "old model");
    WriteFileText(library, "old library");
    // The inner library save reports success but stays out of place until the outer save ends.
    auto save = [&](bool outer_succeeds) {
        return CvSaveThroughTemporary(
            UIString(model.c_str()),
            [&](CvIO& io) {
                EXPECT_EQ(1, CvSaveThroughTemporary(
                                 UIString(library.c_str()),
                                 [](CvIO& lib) { return lib.Write("new library", 11) == 11 ? 1 : 0; }, nullptr));
                // Written, but not yet in place.
                Bytes now = ReadFileBytes(library);
                EXPECT_EQ("old library", std::string(now.begin(), now.end()));
                // The outer save succeeds only when the model was written and outer_succeeds is
                // true.
                return io.Write("new model", 9) == 9 && outer_succeeds ? 1 : 0;
            },
            nullptr);
    };
    EXPECT_EQ(0, save(false));
    Bytes m = ReadFileBytes(model), l = ReadFileBytes(library);
    EXPECT_EQ("old model", std::string(m.begin(), m.end()));
    EXPECT_EQ("old library", std::string(l.begin(), l.end()));
    // Only the two originals remain after the failure, so the inner save's temporary was removed
    // along with the outer one's.
    EXPECT_EQ(2u, FilesIn(dir.Path()).size());

    EXPECT_EQ(1, save(true));
    m = ReadFileBytes(model);
    l = ReadFileBytes(library);
    EXPECT_EQ("new model", std::string(m.begin(), m.end()));
    EXPECT_EQ("new library", std::string(l.begin(), l.end()));
    // After the successful save, both files are replaced and no temporary is left.
    EXPECT_EQ(2u, FilesIn(dir.Path()).size());
}
