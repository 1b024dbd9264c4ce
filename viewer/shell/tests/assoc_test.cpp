// File associations in the stand-in's HKEY_CLASSES_ROOT: backups of an earlier owner, removal,
// the owner's program name, and extensions the registry layout cannot hold.
#include "ox_assoc.h"

#include <gtest/gtest.h>

#include <string>

#include "ox_filetypes.h"
#include "ox_icons.h"
#include "ox_settings.h"
#include "ox_text.h"
#include "shell_test_env.h"
#include "testfmt_types.h"

namespace {

std::string Value(const std::string& key, const char* name = "") {
    char buffer[512] = {};
    return RegReadValue(HKEY_CLASSES_ROOT, key.c_str(), name, buffer, sizeof buffer) ? buffer : "<none>";
}
// Reads the key's own value as UTF-16 and converts it with OxToAnsi. This is used for the values
// the viewer writes as wide text, such as the description and DefaultIcon. Here sizeof buffer is
// 1024 bytes, not 512 characters.
std::string WideValue(const std::string& key) {
    char16_t buffer[512] = {};
    return RegReadStringW(HKEY_CLASSES_ROOT, key.c_str(), "", buffer, sizeof buffer) ? OxToAnsi(buffer) : "<none>";
}
// ASSERT_TRUE in a void helper returns only from this helper on failure. The calling test goes on
// and fails at its later checks.
void Set(const std::string& key, const char* name, const std::string& text) {
    ASSERT_TRUE(RegWriteString(HKEY_CLASSES_ROOT, key.c_str(), name, text.c_str()));
}
// Returns the program name that OxIsAssociated writes into buffer, and optionally its return
// value. The "missing" case expects an empty string with result 0, so the tests rely on the buffer
// being written even when nothing is associated.
std::string Program(const char16_t* extension, int* result = nullptr) {
    char16_t buffer[260];
    int r = OxIsAssociated(extension, buffer);
    if (result)
        *result = r;
    return OxToAnsi(buffer);
}

using Associations = shelltest::PluginFolderTest;

// The extension key's default value is pointed at "Vistara.xyz". The previous value is kept in
// "OXV-bak", and the class key gets the description, the class id and DefaultIcon as "path,index",
// here "/opt/v/lib.so,3".
TEST_F(Associations, EarlierOwnerIsKeptAndRestored) {
    Set(".xyz", "", "Other.Class");
    ASSERT_EQ(OxSetAssociation(u"xyz", u"XYZ scene", u"/opt/v/lib.so", 3, 0), 1);
    EXPECT_EQ(Value(".xyz"), "Vistara.xyz");
    EXPECT_EQ(Value(".xyz", "OXV-bak"), "Other.Class");
    EXPECT_EQ(WideValue("Vistara.xyz"), "XYZ scene");
    EXPECT_EQ(Value("Vistara.xyz\\CLSID"), kOxAssociationClassId);
    EXPECT_EQ(WideValue("Vistara.xyz\\DefaultIcon"), "/opt/v/lib.so,3");
    EXPECT_EQ(OxIsAssociated(u"xyz", nullptr), 1);

    // Someone else took the extension in between: the first backup stays.
    Set(".xyz", "", "Third.Class");
    // Taking the extension again while Third.Class owns it leaves the backup as Other.Class. The
    // backup records the owner from before the viewer first took the extension, not the latest
    // one.
    ASSERT_EQ(OxSetAssociation(u"xyz", u"XYZ scene", u"/opt/v/lib.so", 3, 0), 1);
    EXPECT_EQ(Value(".xyz", "OXV-bak"), "Other.Class");

    // Removal copies "OXV-bak" back into the default value, then deletes the backup and the class
    // key.
    OxRemoveAssociation(u"xyz");
    EXPECT_EQ(Value(".xyz"), "Other.Class");
    EXPECT_EQ(Value(".xyz", "OXV-bak"), "<none>");
    EXPECT_EQ(Value("Vistara.xyz"), "<none>");  // the class key went: it had no open command
    EXPECT_EQ(OxIsAssociated(u"xyz", nullptr), 0);
}

TEST_F(Associations, RemovalTakesOnlyWhatTheViewerMade) {
    // Never associated: nothing changes.
    Set(".abc", "", "Abc.File");
    OxRemoveAssociation(u"abc");
    // An extension with no key at all must not gain one through removal.
    OxRemoveAssociation(u"none");
    EXPECT_EQ(Value(".abc"), "Abc.File");
    EXPECT_EQ(Value(".none"), "<none>");

    // Taken without an earlier owner: extension and class keys both go.
    ASSERT_EQ(OxSetAssociation(u"new", u"New", u"lib.so", 0, 0), 1);
    // With no earlier owner, no backup value is written.
    EXPECT_EQ(Value(".new", "OXV-bak"), "<none>");
    OxRemoveAssociation(u"new");
    EXPECT_EQ(Value(".new"), "<none>");
    EXPECT_EQ(Value("Vistara.new"), "<none>");

    // A class the user gave an open command keeps its keys; only the class id goes.
    ASSERT_EQ(OxSetAssociation(u"cmd", u"Cmd", u"lib.so", 0, 0), 1);
    Set("Vistara.cmd\\Shell\\Open\\command", "", "view %1");
    // The open command is added after association, so removal keeps the class key and the
    // extension's pointer to it.
    OxRemoveAssociation(u"cmd");
    EXPECT_EQ(Value(".cmd"), "Vistara.cmd");
    EXPECT_EQ(Value("Vistara.cmd\\CLSID"), "<none>");
    EXPECT_EQ(Value("Vistara.cmd\\Shell\\Open\\command"), "view %1");
}

TEST_F(Associations, ProgramNameOfTheOpenCommand) {
    ASSERT_EQ(OxSetAssociation(u"xyz", u"XYZ", u"lib.so", 0, 0), 1);
    ASSERT_NE(Start(), nullptr);  // "Unknown" is a language text
    int result = 0;
    // With no open command, the viewer's own class reports the language text and result 1.
    EXPECT_EQ(Program(u"xyz", &result), "Unknown");
    EXPECT_EQ(result, 1);
    // The expected name is the file name of the program path only. In the third case the last
    // backslash of the whole line sits in the argument, so taking the text after it would give
    // "%1\"" instead of "view.exe".
    const struct {
        const char* command;
        const char* program;
    } kCases[] = {
        {"\"C:\\Tools\\view.exe\" \"%1\"", "view.exe"},
        {"C:\\Tools\\view.exe %1", "view.exe"},
        {"\"C:\\Program Files\\v\\view.exe\" \"C:\\docs\\%1\"", "view.exe"},  // a backslash in the argument
        {"view.exe", "view.exe"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.command);
        Set("Vistara.xyz\\Shell\\Open\\Command", "", c.command);
        EXPECT_EQ(Program(u"xyz", &result), c.program);
        EXPECT_EQ(result, 1);
    }
    // Another program's class: its name, and not the viewer's.
    Set(".oth", "", "Other.Class");
    Set("Other.Class\\Shell\\Open\\Command", "", "\"C:\\Other\\other.exe\" \"%1\"");
    // Another program's class still yields its program name, but the result is 0 because the
    // viewer is not the owner.
    EXPECT_EQ(Program(u"oth", &result), "other.exe");
    EXPECT_EQ(result, 0);
    // An extension with no key gives an empty name and 0.
    EXPECT_EQ(Program(u"missing", &result), "");
    EXPECT_EQ(result, 0);
}

TEST_F(Associations, ExtensionsTheKeysCannotHoldAreRefused) {
    // Sixty-three characters is the longest extension accepted and 64 the first refused. With the
    // dot, the extension key is then 64 characters long.
    const std::u16string longest(63, u'e'), tooLong(64, u'e');
    EXPECT_EQ(OxSetAssociation(longest.c_str(), u"", u"lib.so", 0, 0), 1);
    EXPECT_EQ(Value("." + std::string(63, 'e')), "Vistara." + std::string(63, 'e'));
    // The empty and null extensions are refused. So is one containing a backslash, which would
    // otherwise split the registry path into a subkey.
    const char16_t* kRefused[] = {tooLong.c_str(), u"", nullptr, u"a\\b"};
    for (const char16_t* ext : kRefused) {
        SCOPED_TRACE(ext ? OxToAnsi(ext) : "null");
        EXPECT_EQ(OxSetAssociation(ext, u"", u"lib.so", 0, 0), 0);
        // OxIsAssociated also takes a null extension and answers 0.
        EXPECT_EQ(OxIsAssociated(ext, nullptr), 0);
    }
    EXPECT_EQ(Value(".a\\b"), "<none>");
    EXPECT_EQ(Value("." + std::string(64, 'e')), "<none>");
    // The accepted 63-character extension had no earlier owner, so no backup was written for it.
    EXPECT_EQ(Value("." + std::string(63, 'e'), "OXV-bak"), "<none>");
}

TEST_F(Associations, DefaultIconFromTheTypesIconLocation) {
    AddPlugin(TESTFMT_PLUGIN, "t", "icon GB 201\ntype GB 801 gb Grouped format\ntypeicon GB GB\n");
    ASSERT_NE(Start(), nullptr);
    ox_FILETYPE_RECORD* type = OxFindFileType(testfmt::IdOf("GB"), 0);
    ASSERT_NE(type, nullptr);
    std::u16string path;
    int position = -1;
    ASSERT_EQ(OxTypeIconLocation(*type, &path, &position), 1);
    ASSERT_EQ(OxSetAssociation(u"gb", type->formatName.c_str(), path.c_str(), position, 0), 1);
    // DefaultIcon is the path and position from OxTypeIconLocation joined by a comma. The
    // description comes from the type's formatName.
    EXPECT_EQ(WideValue("Vistara.gb\\DefaultIcon"), OxToAnsi(path) + "," + std::to_string(position));
    EXPECT_EQ(WideValue("Vistara.gb"), "Grouped format");
}

}  // namespace
