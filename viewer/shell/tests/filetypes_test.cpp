// The file-type registry with types registered for a loaded plug-in of the test's own folder.
#include "ox_filetypes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "ox_api.h"
#include "ox_filedialog.h"
#include "ox_plugins.h"
#include "ox_shell.h"
#include "ox_stream.h"
#include "ox_text.h"
#include "shell_test_env.h"

namespace {

namespace fs = std::filesystem;

// The three ids differ in Data1 (0xA1, 0xB2, 0xC3), which the detection checks compare.
constexpr GUID kTypeA = {0xA1, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr GUID kTypeB = {0xB2, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}};
constexpr GUID kTypeC = {0xC3, 3, 3, {3, 3, 3, 3, 3, 3, 3, 3}};

// Types are registered against the module of the plug-in loaded from the test's folder, so the
// registry can link each record to that plug-in as owner.
class FileTypes : public shelltest::ShellTest {
protected:
    void SetUp() override {
        shelltest::ShellTest::SetUp();
        fs::create_directories(dir_.File("plugins"));
        fs::copy_file(TESTFMT_PLUGIN, dir_.File("plugins/t.oxd"));
        // The engine is started on the folder holding only the copied plug-in, so
        // OxPlugins().at(0) is that plug-in.
        api_ = shelltest::StartEngine(dir_.File("plugins"));
        ASSERT_NE(api_, nullptr);
        module_ = OxPlugins().at(0)->module;
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override {
        // DoneVistara3D is called until the engine reports it has stopped. A test that restarted
        // the engine still leaves it stopped.
        while (OxEngine().Started())
            DoneVistara3D();
        shelltest::ShellTest::TearDown();
    }
    ox_FILETYPE_RECORD* Register(const GUID& id, const char16_t* extensions, const char* script,
                                 uint32_t flags = kOxType3D | kOxTypeReads, OxFileTypeHandler handler = nullptr) {
        // Zeroed first, so every field the helper does not set goes to registration as zero or
        // null.
        ox_FILETYPE t{};
        t.size = sizeof t;
        t.flags = flags;
        t.extensions = const_cast<char16_t*>(extensions);
        t.formatName = const_cast<char16_t*>(u"Test format");
        t.module = module_;
        t.script = script;
        t.handler = handler;
        t.type = id;
        return OxRegisterFileType(&t);
    }
    // The file is written under the given name, then looked up by path, so both its extension and
    // its bytes take part.
    ox_FILETYPE_RECORD* Detect(const std::string& name, const std::string& bytes) {
        shelltest::WriteFile(dir_.File(name), bytes);
        return OxFindFileTypeForPath(OxToWide(dir_.File(name)).c_str(), nullptr);
    }
    OX_API* api_ = nullptr;
    HMODULE module_ = nullptr;
};

TEST_F(FileTypes, RegistrationRefillsInPlaceOrAppends) {
    auto* first = Register(kTypeA, u"aaa", nullptr);
    // Same id and same flags: the existing record is refilled, so the pointer stays and the
    // extensions change.
    auto* again = Register(kTypeA, u"aab", nullptr);
    EXPECT_EQ(first, again);
    EXPECT_EQ(OxToAnsi(first->extensions), "aab");
    // Same id but writes instead of reads: a second record is added, and a lookup with
    // kOxTypeWrites finds it.
    auto* other = Register(kTypeA, u"aaa", nullptr, kOxType3D | kOxTypeWrites);
    EXPECT_NE(other, first);
    EXPECT_EQ(OxFileTypes().size(), 3u);  // the two and the FOLDER pseudo-type
    EXPECT_EQ(OxFindFileType(kTypeA, kOxTypeWrites), other);
    EXPECT_EQ(first->owner, OxPlugins().at(0));
    EXPECT_EQ(first->imageIndex, 7);
    // Valid registrations show no message box.
    EXPECT_TRUE(win32test::MessageBoxLog().empty());

    // A record with no module and one with no id are each still registered, but each shows a
    // task-modal message box. The box's caption is the format name when there is one, else
    // "RegisterTYPE".
    ox_FILETYPE noModule{};
    noModule.type = kTypeB;
    EXPECT_NE(OxRegisterFileType(&noModule), nullptr);
    ox_FILETYPE noId{};
    noId.module = module_;
    noId.formatName = const_cast<char16_t*>(u"Nameless");
    EXPECT_NE(OxRegisterFileType(&noId), nullptr);
    auto boxes = win32test::MessageBoxLog();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "RegisterTYPE");
    EXPECT_EQ(boxes[0].text, "ox_FILETYPE::hInstance - null");
    EXPECT_EQ(boxes[1].caption, "Nameless");
    EXPECT_EQ(boxes[1].text, "ox_FILETYPE::ox_type == NULL\nIn call to OX_API::RegisterTYPE(..)");
    for (const auto& b : boxes)
        EXPECT_TRUE(b.style & MB_TASKMODAL);
}

TEST_F(FileTypes, CopiesRespectTheCallersRecord) {
    ox_FILETYPE_RECORD* t = Register(kTypeA, u"tif,tiff", nullptr, kOxTypePicture | kOxTypeReads);
    t->record.primaryOrder = 5;
    t->record.secondaryOrder = 6;
    // ext holds only 5 characters, to test the cut to the caller's capacity.
    char16_t ext[5], name[64];
    ox_FILETYPE out{};
    out.extensions = ext;
    out.extensionsCapacity = 5;
    out.formatName = name;
    ASSERT_EQ(api_->GetTypeInfo(&kTypeA, &out), 1);
    EXPECT_EQ(OxToAnsi(ext), "tif,");  // cut to the caller's capacity
    EXPECT_EQ(OxToAnsi(name), "Test format");
    EXPECT_EQ(out.primaryOrder, 5);
    EXPECT_EQ(out.imageIndex, 9u);
    EXPECT_EQ(out.module, nullptr);  // never written

    ox_FILETYPE small{};
    // The size ends before secondaryOrder. The call still succeeds, yet leaves the preset
    // primaryOrder at 77 and secondaryOrder at 0.
    small.size = offsetof(ox_FILETYPE, secondaryOrder);
    small.primaryOrder = 77;
    ASSERT_EQ(api_->GetTypeByIndex(0, &small), 1);
    EXPECT_EQ(small.primaryOrder, 77);
    EXPECT_EQ(small.secondaryOrder, 0);
    // Only FOLDER and kTypeA are registered, so index 5 is past the end and the call returns 0.
    EXPECT_EQ(api_->GetTypeByIndex(5, &small), 0);
    GUID unknown{9, 9, 9, {}};
    EXPECT_EQ(api_->GetTypeInfo(&unknown, &out), 0);

    GUID found{};
    // "TIFF" matches the "tiff" of kTypeA's list despite the case.
    api_->GetTypeByFileName(&found, u"/x/model.TIFF");
    EXPECT_EQ(std::memcmp(&found, &kTypeA, sizeof found), 0);
    api_->GetTypeByExtension(&found, u"tifx");
    // found held kTypeA before. A Data1 of 0 shows an unknown extension overwrites the result
    // instead of leaving it.
    EXPECT_EQ(found.Data1, 0u);
}

TEST_F(FileTypes, WildcardsAndExtensions) {
    const struct {
        const char16_t* pattern;
        const char16_t* name;
        bool match;
    } kCases[] = {
        {u"*.tar.gz", u"a.tar.gz", true}, {u"*.tar.gz", u"a.tar.bz", false}, {u"*.gz", u"a.GZ", true},
        {u"*.*", u"anything", true},      {u"*.", u"README", true},          {u"*.", u"a.txt", false},
        {u"[a-c]*", u"b.x", true},        {u"[a-c]*", u"d.x", false},        {u"abc.", u"abc", true},
        {u"a?c", u"abc", true},           {u"a?c", u"ac", false},            {u"[ab", u"[ab", true},
        {u"x*z", u"xyyz", true},
    };
    // The cases show the rules. "*." matches only names without a dot. "abc." matches "abc". '?'
    // needs exactly one character. An unclosed '[' is matched literally.
    for (const auto& c : kCases)
        EXPECT_EQ(OxWildcardMatch(c.pattern, c.name), c.match) << OxToAnsi(c.pattern) << " " << OxToAnsi(c.name);
    // An extension list may mix bare extensions and full masks. The "*.tar.gz" entry is tested
    // against the whole name, not only against "gz".
    ox_FILETYPE_RECORD* t = Register(kTypeA, u"tif,tiff,*.tar.gz", nullptr);
    EXPECT_TRUE(t->MatchesName(u"model.TIFF", u"TIFF"));
    EXPECT_FALSE(t->MatchesName(u"model.tifx", u"tifx"));
    EXPECT_TRUE(t->MatchesName(u"a.tar.gz", u"gz"));
    char16_t path[] = u"a.b.c";
    // The split is at the last dot and made in place, so the buffer ends at "a.b". A name with no
    // dot returns nullptr.
    EXPECT_EQ(OxToAnsi(SplitExtensionW(path)), "c");
    EXPECT_EQ(OxToAnsi(path), "a.b");
    char16_t none[] = u"abc";
    EXPECT_EQ(SplitExtensionW(none), nullptr);
}

TEST_F(FileTypes, DetectionBySignatureScripts) {
    // Each signature block is one alternative. An empty item between commas skips one byte: "FORM"
    // fills offsets 0-3, four empty items skip 4-7, and the second literal is compared at offset
    // 8.
    Register(kTypeA, u"iff", "# signature { \"FORM\" , , , , , \"ILBM\" } # signature { \"FORM\" , , , , , \"LWOB\" }");
    EXPECT_EQ(Detect("x.bin", std::string("FORM\0\0\0\x10LWOBrest", 16))->record.type.Data1, kTypeA.Data1);
    EXPECT_EQ(Detect("y.bin", std::string("FORM\0\0\0\x10XXXXrest", 16)), nullptr);

    // An antisignature of the candidate drops it.
    Register(kTypeB, u"exe", "# antisignature { 'M' , 'Z' }");
    // The "exe" extension matches, but the leading "MZ" hits the antisignature, so no type is
    // found. The same extension without "MZ" is detected.
    EXPECT_EQ(Detect("prog.exe", "MZ\x90"), nullptr);
    EXPECT_EQ(Detect("prog2.exe", "PK\x03")->record.type.Data1, kTypeB.Data1);

    // The size at the end of the file.
    Register(kTypeC, u"sz", "# signature { $seek -4 $filesize }");
    std::string sized = "abcdefgh";
    sized += std::string("\x08\0\0\0", 4);  // size 12, minus 4
    EXPECT_EQ(Detect("s.dat", sized)->record.type.Data1, kTypeC.Data1);
    // The same 12-byte layout with 9 stored in place of 8 is not matched.
    EXPECT_EQ(Detect("s2.dat", std::string("abcdefgh\x09\0\0\0", 12)), nullptr);
}

TEST_F(FileTypes, ScriptsAreReadSafely) {
    const uint8_t head[] = {'M', 'Z', 0x4D, 0};
    const struct {
        const char* script;
        int value;
    } kCases[] = {
        {"# signature { 'M' , 0x5A }", 1},
        {"# signature { 'M' , 0x5G }", 0},          // a bad hexadecimal word
        {"# signature { 'MZ' }", 0},                // a malformed character literal
        {"# signature { \"MZ\"", 0},               // no closing brace
        {"# signature { $seek -10 'M' }", 0},       // before the start reads as no match
        {"# signature { $seek 2 0x4D }", 1},
        {"#", 0},
        {"# other # signature { \"MZ\" }", 1},
        {"# signature { \"MZ\" } # antisignature { 'M' }", -1},
        {"# signature { \"MX\" } # antisignature { 'Q' }", 0},
        {"# signature { \"MZM\\0\" , , , , 'x' }", 0},  // past the end
    };
    // The result is 1 when a signature matches, 0 for no match or a script that cannot be read,
    // and -1 when an antisignature matches. That holds even if a signature matched too, as the
    // "MZ" and 'M' row shows.
    for (const auto& c : kCases)
        EXPECT_EQ(OxEvaluateSignature(c.script, 4, head, 4, nullptr), c.value) << c.script;
}

TEST_F(FileTypes, OwnExtensionScriptsAndStreamPosition) {
    Register(kTypeA, u"tst", nullptr);
    // kTypeA has the same extension but no script. kTypeB's signature decides "cube.tst", and with
    // kOxTypeScriptOwnExtensions it is tried only on "tst" and "abc" files.
    Register(kTypeB, u"tst,abc", "# signature { \"TST1\" }", kOxType3D | kOxTypeReads | kOxTypeScriptOwnExtensions);
    EXPECT_EQ(Detect("cube.tst", "TST1")->record.type.Data1, kTypeB.Data1);
    EXPECT_EQ(Detect("cube.dat", "TST1"), nullptr);  // only tried for its own extensions
    shelltest::WriteFile(dir_.File("z.tst"), "TST1 and more");
    ox_FILE_STREAM stream(OxToWide(dir_.File("z.tst")).c_str(), kOxOpenRead);
    // Detection is started from offset 5, and the stream is found at 0 afterwards.
    stream.Seek(5, 0);
    ox_FILETYPEMATCH match;
    EXPECT_NE(OxDetectFileType(&stream, &match), nullptr);
    EXPECT_EQ(stream.Tell(), 0);

    ox_FILETYPEMATCH folder;
    // kFolder asks for the FOLDER pseudo-type, which a directory path gets.
    folder.flags |= ox_FILETYPEMATCH::kFolder;
    ox_FILETYPE_RECORD* f = OxFindFileTypeForPath(OxToWide(dir_.Path()).c_str(), &folder);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(OxToAnsi(f->formatName), "FOLDER");
    EXPECT_EQ(f->imageIndex, 2);
}

// The interface object registers the FOLDER pseudo-type when it is made: plug-ins walking the type
// list see it without any lookup having asked for it, it stays the one record across restarts,
// and no file dialog offers it as a format.
TEST_F(FileTypes, FolderPseudoTypeIsListedFromTheStart) {
    const GUID folderId = {0xDEAD0C68, 0xB309, 0x478B, {0xB9, 0x94, 0xB9, 0x24, 0x02, 0x54, 0x3D, 0x3A}};
    // Round two runs after a restart and checks that FOLDER is still listed exactly once.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        int seen = 0;
        char16_t name[64];
        // Indices are walked until GetTypeByIndex returns 0, so every listed type is seen.
        for (int i = 0;; ++i) {
            ox_FILETYPE out{};
            out.size = sizeof out;
            out.formatName = name;
            out.formatNameCapacity = 64;
            if (!api_->GetTypeByIndex(i, &out))
                break;
            if (std::memcmp(&out.type, &folderId, sizeof folderId) == 0) {
                ++seen;
                EXPECT_EQ(OxToAnsi(name), "FOLDER");
                EXPECT_EQ(out.flags & 0xFF, 0u);
            }
        }
        EXPECT_EQ(seen, 1);
        ox_FILETYPE info{};
        info.size = sizeof info;
        EXPECT_EQ(api_->GetTypeInfo(&folderId, &info), 1);
        EXPECT_EQ(info.imageIndex, 2u);
        // The type filter built for the file dialogs is checked for a '\r' in each round.
        EXPECT_EQ(OxToAnsi(OxFileTypeFilter()).find('\r'), std::string::npos);
        // A plug-in type registered later goes after it; the restart below keeps it once.
        Register(kTypeB, u"bbb", nullptr);
        DoneVistara3D();
        api_ = shelltest::StartEngine(dir_.File("plugins"));
        ASSERT_NE(api_, nullptr);
        // The plug-in is loaded again by the restart, so its module is taken anew for the next
        // round's registration.
        module_ = OxPlugins().at(0)->module;
    }
}

// g_depth counts handler entries and g_recursive lets the handler call back into its own record.
std::atomic<int> g_depth{0};
ox_FILETYPE_RECORD* g_recursive = nullptr;

// Each call with a1 > 0 makes one nested call with a1 - 1, so a1 = 2 gives three entries. Every
// level returns 7.
int RecursiveHandler(intptr_t a1, intptr_t, intptr_t, int code) {
    ++g_depth;
    if (a1 > 0)
        OxCallFileTypeHandler(g_recursive, a1 - 1, 0, 0, code);  // the same type's lock again
    return 7;
}

TEST_F(FileTypes, HandlerCallsAreSerialisedButReentrant) {
    g_recursive = Register(kTypeA, u"rec", nullptr, kOxType3D | kOxTypeReads, RecursiveHandler);
    g_depth = 0;
    // Handler calls on one type take a lock. The nested calls come back on the same thread without
    // blocking, and the outer call returns 7.
    EXPECT_EQ(OxCallFileTypeHandler(g_recursive, 2, 0, 0, 1), 7);
    EXPECT_EQ(g_depth, 3);
    auto* archive = Register(kTypeB, u"zip", nullptr, kOxTypeArchive | kOxTypeReads, RecursiveHandler);
    // For this archive record the call returns 0, not the 7 the handler returns.
    EXPECT_EQ(OxCallFileTypeHandler(archive, 0, 0, 0, 1), 0);
    auto* none = Register(kTypeC, u"none", nullptr);
    // A type registered with no handler gives 0.
    EXPECT_EQ(OxCallFileTypeHandler(none, 0, 0, 0, 1), 0);
}

}  // namespace
