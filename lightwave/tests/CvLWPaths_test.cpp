// The exchange folder, the file names built in it and the log file that names a request's file.
#include "CvLWPaths.h"

#include "CvCommon.h"
#include "lw_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

namespace {

using ExchangePaths = LWFixture;

TEST_F(ExchangePaths, TempDirectoryValueIsTrimmedAndReadWhole) {
    std::string folder, error;
    // The value ends in two backslashes and a newline, and the folder read back is temp_, so both
    // are trimmed.
    SetValue("Temp Directory", temp_ + "\\\\\n");
    ASSERT_EQ(1, CvLWGetTempDirectory(&folder, &error)) << error;
    EXPECT_EQ(temp_, folder);

    // A value far longer than any fixed buffer comes back whole.
    const std::string longValue = "/" + std::string(4999, 'a');
    // The value is 5000 characters long.
    SetValue("Resource Directory", longValue);
    std::string read;
    ASSERT_EQ(1, CvLWReadDirectoryValue("Resource Directory", &read));
    EXPECT_EQ(longValue, read);
}

TEST_F(ExchangePaths, MissingValueNamesTheKeyAndGivesTheDefaultPath) {
    DeleteKey();
    std::string folder = "untouched", error;
    // With the key gone, the call returns 0, leaves the output untouched and names the root key
    // and the value in the error.
    EXPECT_EQ(0, CvLWGetTempDirectory(&folder, &error));
    EXPECT_EQ("untouched", folder);
    EXPECT_EQ("Unable to open temp directory key under <HKEY_CURRENT_USER> at <Temp Directory>", error);

    std::string mine, path;
    ASSERT_EQ(1, CvPrivateFolder(&mine));
    // The exchange path returns 0 yet still fills the path: the private folder plus "maya.tsr",
    // whatever name was asked for.
    EXPECT_EQ(0, CvLWGetExchangeFilePath("lightwave.tsr", &path, &error));
    EXPECT_EQ(mine + "maya.tsr", path);
    EXPECT_FALSE(KeyExists()) << "a read never creates the key";
}

TEST_F(ExchangePaths, LogIdsSignExtendEachByte) {
    // The empty name gives 0, and byte 0xE9 is taken as signed, so its high bits spread into the
    // id.
    EXPECT_EQ(0u, CvLWLogId(""));
    EXPECT_EQ(832080928u, CvLWLogId("abc"));
    EXPECT_EQ(0xF4FFFFFFu, CvLWLogId("\xE9"));
    EXPECT_EQ(1268542540u, CvLWLogId("lightwave.tsr"));
}

TEST_F(ExchangePaths, NamesBuiltInTheFolder) {
    std::string mine, path, error;
    ASSERT_EQ(1, CvPrivateFolder(&mine));
    const struct {
        const char* what;
        int (*build)(const char*, std::string*, std::string*);
        const char* name;
        std::string expected;
    } kCases[] = {
        {"exchange file", CvLWGetExchangeFilePath, "lightwave.tsr", temp_ + "/lightwave.tsr"},
        {"empty exchange name", CvLWGetExchangeFilePath, "", mine + "maya.tsr"},
        {"correspondence of a name with extension", CvLWGetCorrespondenceFilePath, "lightwave.tsr",
         temp_ + "/lightwave.cor"},
        {"correspondence of a name without one", CvLWGetCorrespondenceFilePath, "lightwave", temp_ + "/lightwave.cor"},
        {"empty correspondence name", CvLWGetCorrespondenceFilePath, "", mine + "maya.cor"},
    };
    // A correspondence name swaps the extension for ".cor" or appends it when there is none; an
    // empty name falls back to the private folder with "maya.tsr" or "maya.cor".
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(1, c.build(c.name, &path, &error)) << error;
        EXPECT_EQ(c.expected, path);
    }
    // The path list name appends "paths" to a ".tsr" name and ".tsrpaths" otherwise; the dot in
    // "/t.d" is not taken as the name's extension.
    EXPECT_EQ("/t/lightwave.tsrpaths", CvLWPathListFile("/t/lightwave.tsr"));
    EXPECT_EQ("/t.d/lightwave.tsrpaths", CvLWPathListFile("/t.d/lightwave"));
}

TEST_F(ExchangePaths, LogFileIsWrittenPrivatelyAndReplacedEachTime) {
    uint32_t id = 0;
    std::string error;
    // The id equals CvLWLogId of the name; the TSRALOG folder is made with mode 0700 and the log
    // file with 0600, holding the name and a newline.
    ASSERT_EQ(1, CvLWOpenLogFile(&id, "lightwave.tsr", &error)) << error;
    EXPECT_EQ(1268542540u, id);
    EXPECT_EQ(0700u, Mode(temp_ + "/TSRALOG"));
    const std::string log = temp_ + "/TSRALOG/1268542540.log";
    EXPECT_EQ("lightwave.tsr\n", Read(log));
    EXPECT_EQ(0600u, Mode(log));

    // An older, longer content is wholly replaced, so the file is truncated, not overwritten in
    // place.
    Write(log, "an older and longer line\n");
    ASSERT_EQ(1, CvLWOpenLogFile(&id, "lightwave.tsr", &error)) << error;
    EXPECT_EQ("lightwave.tsr\n", Read(log));
}

TEST_F(ExchangePaths, StalePathListIsRemovedAndAMissingOneIsFine) {
    std::string error;
    const std::string tsr = temp_ + "/lightwave.tsr";
    Write(temp_ + "/lightwave.tsrpaths", ">exportpaths\n");
    // Removing the ".tsr" also removes its ".tsrpaths" companion; a second call with the companion
    // gone still returns 1.
    EXPECT_EQ(1, CvLWRemoveFile(tsr, &error)) << error;
    EXPECT_FALSE(Exists(temp_ + "/lightwave.tsrpaths"));
    EXPECT_EQ(1, CvLWRemoveFile(tsr, &error)) << error;
}

// A folder shared with another program is trusted only when it is ours and closed to others; the
// log file is never written through a name someone planted.
TEST_F(ExchangePaths, RefusesFoldersAndFilesOthersCouldHavePlanted) {
    const std::string log = temp_ + "/TSRALOG/1268542540.log";
    const std::string target = dir_.File("target");
    // Each case plants one condition, after which opening the log must fail with an error holding
    // the case's text and write nothing.
    const struct {
        const char* what;
        std::function<void()> plant;
        const char* text;
    } kCases[] = {
        {"folder others may write", [&] { ::chmod(temp_.c_str(), 0777); }, "others may enter or write it (mode 0777"},
        {"folder others may enter", [&] { ::chmod(temp_.c_str(), 0755); }, "others may enter or write it (mode 0755"},
        {"folder that is a link",
         [&] {
             ::mkdir(target.c_str(), 0700);
             // The setting points at dir_/link, which is then made a symbolic link to target.
             SetValue("Temp Directory", dir_.File("link"));
             std::filesystem::remove(dir_.File("link"));
             ASSERT_EQ(0, ::symlink(target.c_str(), dir_.File("link").c_str()));
         },
         "refused as the exchange folder: it is a symbolic link of "},
        {"log folder others may write",
         [&] {
             ::mkdir((temp_ + "/TSRALOG").c_str(), 0700);
             ::chmod((temp_ + "/TSRALOG").c_str(), 0733);
         },
         "may be written by other users"},
        {"log folder that is a link",
         [&] {
             ::mkdir(target.c_str(), 0700);
             ASSERT_EQ(0, ::symlink(target.c_str(), (temp_ + "/TSRALOG").c_str()));
         },
         "not a folder"},
        {"link planted as the log file",
         [&] {
             ::mkdir((temp_ + "/TSRALOG").c_str(), 0700);
             ASSERT_EQ(0, ::symlink(target.c_str(), log.c_str()));
         },
         "not a regular file"},
        {"folder of another user",
         [&] {
             // As root the folder is given to uid 65534; otherwise the setting points at "/",
             // which belongs to root.
             if (::geteuid() == 0)
                 ASSERT_EQ(0, ::chown(temp_.c_str(), 65534, 65534));
             else
                 SetValue("Temp Directory", "/");
         },
         "refused as the exchange folder: it belongs to "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh mode-0700 folder and no target, so one case's plant cannot
        // leak into the next.
        std::filesystem::remove_all(temp_);
        std::filesystem::remove_all(target);
        ASSERT_EQ(0, ::mkdir(temp_.c_str(), 0700));
        SetValue("Temp Directory", temp_);
        c.plant();
        uint32_t id = 0;
        std::string error;
        EXPECT_EQ(0, CvLWOpenLogFile(&id, "lightwave.tsr", &error));
        EXPECT_NE(std::string::npos, error.find(c.text)) << error;
        EXPECT_FALSE(std::filesystem::is_regular_file(log)) << "nothing written";
        EXPECT_FALSE(Exists(target + "/1268542540.log"));
        // When target was never made a folder, the link must not have created it.
        if (!std::filesystem::is_directory(target)) {
            EXPECT_FALSE(Exists(target)) << "nothing written through the link";
        }
        // After the ownership case, the folder is handed back to root.
        if (::geteuid() == 0)
            ::chown(temp_.c_str(), 0, 0);
    }
}

// The folder is opened once: a link put in place of its name afterwards (another user's, when the
// test runs as root) reaches neither the files written nor the files read, and opening the name
// anew refuses the link, naming it and its owner.
TEST_F(ExchangePaths, FolderSwappedForALinkAfterOpeningIsNeverFollowed) {
    // The folder is opened once, and every later call goes through that opened folder rather than
    // its name.
    CvLWExchangeFolder folder;
    std::string error;
    ASSERT_EQ(1, folder.Open(&error)) << error;
    EXPECT_EQ(temp_, folder.Name());
    Write(temp_ + "/lightwave.cor", "ours");

    // The victim's other folder, with a file of the same name the attacker would serve.
    const std::string victim = dir_.File("victim");
    ASSERT_EQ(0, ::mkdir(victim.c_str(), 0700));
    Write(victim + "/lightwave.cor", "served");
    const std::string moved = dir_.File("moved");
    // The real folder is moved away and a symbolic link to the other folder takes its name.
    ASSERT_EQ(0, ::rename(temp_.c_str(), moved.c_str()));
    ASSERT_EQ(0, ::symlink(victim.c_str(), temp_.c_str()));
    const bool root = ::geteuid() == 0;
    if (root) {
        // lchown changes the owner of the link itself, not of the folder it points to.
        ASSERT_EQ(0, ::lchown(temp_.c_str(), 65534, 65534));
    }

    bool created = false;
    // PathOf gives a name that still reaches the opened folder: the write lands in the moved
    // folder, as checked below.
    ASSERT_EQ(1, folder.PrepareFile("lightwave.tsr", &created, &error)) << error;
    EXPECT_TRUE(created);
    Write(folder.PathOf("lightwave.tsr"), "model");
    uint32_t id = 0;
    ASSERT_EQ(1, folder.WriteLogFile(&id, "lightwave.tsr", &error)) << error;
    std::vector<uint8_t> read;
    // The read gets "ours" from the opened folder, not "served" through the link.
    ASSERT_EQ(1, folder.ReadFile("lightwave.cor", CvLWExchangeFolder::kMaxReadBytes, &read, &error)) << error;
    EXPECT_EQ("ours", std::string(read.begin(), read.end()));
    EXPECT_EQ(1, folder.RemoveFile("lightwave.tsrpaths", &error)) << error;

    // Every file written went into the moved folder, the new file with mode 0600.
    EXPECT_EQ("model", Read(moved + "/lightwave.tsr"));
    EXPECT_EQ(0600u, Mode(moved + "/lightwave.tsr"));
    EXPECT_EQ("lightwave.tsr\n", Read(moved + "/TSRALOG/1268542540.log"));
    std::vector<std::string> victims;
    for (const auto& entry : std::filesystem::directory_iterator(victim))
        victims.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"lightwave.cor"}, victims) << "nothing written into the victim's folder";
    EXPECT_EQ("served", Read(victim + "/lightwave.cor"));

    // A fresh Open looks the name up again and refuses the link; as root the error also names the
    // link's owner.
    CvLWExchangeFolder again;
    EXPECT_EQ(0, again.Open(&error));
    EXPECT_NE(std::string::npos, error.find(temp_ + ": refused as the exchange folder: it is a symbolic link of " +
                                            (root ? "user nobody (uid 65534)" : "")))
        << error;
}

// Files the application hands back are read as they are in the folder: never through a link and
// never beyond the limit.
TEST_F(ExchangePaths, FilesAreReadOnlyWhenTheyAreFilesOfBoundedSize) {
    CvLWExchangeFolder folder;
    std::string error;
    ASSERT_EQ(1, folder.Open(&error)) << error;
    Write(dir_.File("elsewhere"), "elsewhere");
    // A link, a 100-byte file, a folder and a missing name each must be refused by a read limited
    // to 99 bytes.
    ASSERT_EQ(0, ::symlink(dir_.File("elsewhere").c_str(), (temp_ + "/link.cor").c_str()));
    Write(temp_ + "/big.cor", std::string(100, 'x'));
    ASSERT_EQ(0, ::mkdir((temp_ + "/folder.cor").c_str(), 0700));
    const struct {
        const char* name;
        const char* says;
    } kCases[] = {
        {"link.cor", "Too many levels of symbolic links"},
        {"big.cor", "larger than 99 bytes"},
        {"folder.cor", "not a regular file"},
        {"missing.cor", "No such file"},
    };
    // The link case fails with the text for ELOOP, so the file is opened without following a final
    // link.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The output starts as {7} to show a failed read leaves it unchanged.
        std::vector<uint8_t> out = {7};
        EXPECT_EQ(0, folder.ReadFile(c.name, 99, &out, &error));
        EXPECT_NE(std::string::npos, error.find(temp_ + "/" + c.name)) << error;
        EXPECT_NE(std::string::npos, error.find(c.says)) << error;
        EXPECT_EQ(std::vector<uint8_t>{7}, out);
    }
    bool created = true;
    // PrepareFile refuses the link, reports nothing created and leaves the file the link points to
    // unchanged.
    EXPECT_EQ(0, folder.PrepareFile("link.cor", &created, &error));
    EXPECT_FALSE(created);
    EXPECT_EQ("elsewhere", Read(dir_.File("elsewhere")));
}

}  // namespace
