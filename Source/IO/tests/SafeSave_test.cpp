#include "SafeSave_internal.h"

#include "CvIO.h"
#include "UIString.h"
#include "io_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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
