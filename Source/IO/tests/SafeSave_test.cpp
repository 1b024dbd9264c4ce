#include "SafeSave_internal.h"

#include "CvIO.h"
#include "UIString.h"
#include "io_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

TEST(CvSaveThroughTemporary, ReplacesTheTargetOnlyWhenTheWriterSucceeds) {
    ScratchDir dir;
    const std::string target = dir.File("scene.cv3");
    WriteFileText(target, "old contents");
    chmod(target.c_str(), 0640);
    std::string error;

    // A failing writer: the old file stays, no temporary file is left behind.
    EXPECT_EQ(0, CvSaveThroughTemporary(
                     UIString(target.c_str()),
                     [](CvIO& io) {
                         io.Write("partial", 7);
                         return 0;
                     },
                     &error));
    Bytes old = ReadFileBytes(target);
    EXPECT_EQ("old contents", std::string(old.begin(), old.end()));
    EXPECT_EQ(std::vector<std::string>{"scene.cv3"}, FilesIn(dir.Path()));

    // A succeeding writer replaces the file and keeps its permissions.
    EXPECT_EQ(1, CvSaveThroughTemporary(
                     UIString(target.c_str()),
                     [](CvIO& io) { return io.Write("new", 3) == 3 ? 1 : 0; }, &error));
    Bytes now = ReadFileBytes(target);
    EXPECT_EQ("new", std::string(now.begin(), now.end()));
    struct stat st;
    ASSERT_EQ(0, stat(target.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>{"scene.cv3"}, FilesIn(dir.Path()));
}

TEST(CvSaveThroughTemporary, ReportsAFolderThatCannotBeWritten) {
    ScratchDir dir;
    std::string error;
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
                         return ok;
                     },
                     nullptr));
    EXPECT_EQ(target, seen);
    EXPECT_EQ(dir.File("model.mtl"), nested);
    // Outside a save, and for other names, the URL answers for itself.
    EXPECT_EQ("/elsewhere/x.obj", CvSaveTargetOf("/elsewhere/x.obj"));
}

TEST(CvSaveThroughTemporary, ANextSaveRemovesWhatAKilledSaveOfItsTargetLeft) {
    ScratchDir dir;
    const std::string target = dir.File("scene.cv3");
    // The pid of a process that has ended.
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(gone, waitpid(gone, nullptr, 0));
    const std::string stale = "." + std::string("scene.cv3.") + std::to_string(gone) + ".3.tmp";
    const std::string live = ".scene.cv3." + std::to_string(getpid()) + ".999.tmp";  // a save of ours
    const std::string other = ".other.cv3." + std::to_string(gone) + ".3.tmp";        // another target's
    for (const std::string& name : {stale, live, other, std::string("scene.cv3.tmp")})
        WriteFileText(dir.File(name), "half a file");

    ASSERT_EQ(1, CvSaveThroughTemporary(UIString(target.c_str()),
                                        [](CvIO& io) { return io.Write("new", 3) == 3 ? 1 : 0; }, nullptr));
    std::vector<std::string> files = FilesIn(dir.Path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected = {live, other, "scene.cv3", "scene.cv3.tmp"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, files);
}

TEST(CvSaveThroughTemporary, ASaveInsideASaveTakesItsNameOnlyWithTheOuterOne) {
    ScratchDir dir;
    const std::string model = dir.File("m.obj");
    const std::string library = dir.File("m.mtl");
    WriteFileText(model, "old model");
    WriteFileText(library, "old library");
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
                return io.Write("new model", 9) == 9 && outer_succeeds ? 1 : 0;
            },
            nullptr);
    };
    EXPECT_EQ(0, save(false));
    Bytes m = ReadFileBytes(model), l = ReadFileBytes(library);
    EXPECT_EQ("old model", std::string(m.begin(), m.end()));
    EXPECT_EQ("old library", std::string(l.begin(), l.end()));
    EXPECT_EQ(2u, FilesIn(dir.Path()).size());

    EXPECT_EQ(1, save(true));
    m = ReadFileBytes(model);
    l = ReadFileBytes(library);
    EXPECT_EQ("new model", std::string(m.begin(), m.end()));
    EXPECT_EQ("new library", std::string(l.begin(), l.end()));
    EXPECT_EQ(2u, FilesIn(dir.Path()).size());
}
