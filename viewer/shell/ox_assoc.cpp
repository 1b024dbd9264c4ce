/*
 * Registers, checks and removes the shell associations of file extensions under HKEY_CLASSES_ROOT.
 * KeysOf turns an extension into the name of its extension key and of the viewer's class key, and
 * refuses names the registry layout cannot hold. ReadValue and the registry write helpers then
 * work on those two keys. Setting backs up the earlier default class once. Removal restores that
 * backup or deletes what the viewer made. The check looks for the viewer's class id under the
 * class key.
 */
#include "ox_assoc.h"

#include <cctype>
#include <cstring>
#include <string>

#include "ox_lng.h"
#include "ox_settings.h"
#include "ox_text.h"
#include "windows.h"

namespace {

constexpr char kClassPrefix[] = "Vistara.";
constexpr char kBackupValue[] = "OXV-bak";
constexpr DWORD kValueBytes = 260;
constexpr int kProgramChars = 260;
constexpr int kUnknownText = 806;

// Compares ASCII letters without regard to case; the unsigned char cast keeps tolower defined for
// bytes above 127.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// An equal length plus a matching prefix means the whole strings match, ignoring case.
bool EqualNoCase(const std::string& a, const char* b) { return a.size() == std::strlen(b) && StartsWithNoCase(a, b); }

// The key names of an extension; false for one the registry layout cannot hold as it is.
bool KeysOf(const char16_t* extension, std::string* extensionKey, std::string* className) {
    if (!extension || !*extension)
        return false;
    // The length limit and the backslash test apply to the ANSI form, because that text becomes
    // the key name and a backslash would name a sub-key. Example: "jpg" gives ".jpg" and
    // kClassPrefix followed by "jpg".
    std::string ext = OxToAnsi(extension);
    if (ext.size() > static_cast<size_t>(kOxMaxAssociationExtension) || ext.find('\\') != std::string::npos)
        return false;
    *extensionKey = "." + ext;
    *className = kClassPrefix + ext;
    return true;
}

// A text value of HKEY_CLASSES_ROOT; false when missing or too long for `bytes`.
bool ReadValue(const std::string& key, const char* name, std::string* out, DWORD bytes = kValueBytes) {
    std::string buffer(bytes, '\0');
    if (!RegReadValue(HKEY_CLASSES_ROOT, key.c_str(), name, buffer.data(), bytes))
        return false;
    *out = buffer.c_str();
    return true;
}

bool HoldsViewerClassId(const std::string& classKey) {
    std::string id;
    return ReadValue(classKey + "\\CLSID", "", &id) && EqualNoCase(id, kOxAssociationClassId);
}

// The program of an open command: the first word (quoted or up to a blank), after its last
// backslash. The word is taken first so a backslash in an argument cannot stand for the program.
std::string ProgramOfCommand(const std::string& command) {
    std::string program;
    // Example: "\"C:\\P\\app.exe\" \"%1\"" gives "C:\\P\\app.exe" and then "app.exe";
    // "C:\\a\\b.exe %1" gives "C:\\a\\b.exe" and then "b.exe". A quote that is never closed takes
    // the rest of the command.
    if (!command.empty() && command[0] == '"') {
        size_t end = command.find('"', 1);
        program = command.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    } else {
        program = command.substr(0, command.find(' '));
    }
    size_t slash = program.find_last_of('\\');
    return slash == std::string::npos ? program : program.substr(slash + 1);
}

}  // namespace

// The last parameter is ignored.
int OxSetAssociation(const char16_t* extension, const char16_t* description, const char16_t* iconFile, int iconIndex,
                     int) {
    std::string extensionKey, className;
    if (!KeysOf(extension, &extensionKey, &className))
        return 0;
    std::string previous, backup;
    // A backup is written only when the extension has none yet and its old default does not start
    // with the viewer's prefix (the dot not required). Setting an extension twice therefore never
    // backs up the viewer's own class.
    if (!ReadValue(extensionKey, kBackupValue, &backup) && ReadValue(extensionKey, "", &previous) &&
        !StartsWithNoCase(previous, "Vistara"))
        RegWriteString(HKEY_CLASSES_ROOT, extensionKey.c_str(), kBackupValue, previous.c_str());
    RegWriteString(HKEY_CLASSES_ROOT, extensionKey.c_str(), "", className.c_str());
    RegWriteStringW(HKEY_CLASSES_ROOT, className.c_str(), "", description ? description : u"");
    RegWriteString(HKEY_CLASSES_ROOT, (className + "\\CLSID").c_str(), "", kOxAssociationClassId);
    // Example: iconFile "C:\\x.dll" with index 3 gives "C:\\x.dll,3"; a null iconFile gives ",3".
    std::u16string icon = std::u16string(iconFile ? iconFile : u"") + u"," + OxToWide(std::to_string(iconIndex));
    // Only this last write decides the return value; the results of the earlier writes are not
    // looked at.
    return RegWriteStringW(HKEY_CLASSES_ROOT, (className + "\\DefaultIcon").c_str(), "", icon.c_str());
}

void OxRemoveAssociation(const char16_t* extension) {
    std::string extensionKey, className;
    if (!KeysOf(extension, &extensionKey, &className))
        return;
    std::string current;
    if (!ReadValue(extensionKey, "", &current))
        return;
    bool ownClassWithoutCommand = false;
    // The viewer's class counts as disposable only when nobody has given it an open command. Its
    // CLSID sub-key goes only when it holds the viewer's id.
    if (StartsWithNoCase(current, kClassPrefix)) {
        std::string command;
        ownClassWithoutCommand = !ReadValue(current + "\\Shell\\Open\\command", "", &command);
        if (HoldsViewerClassId(current))
            RegDeleteKeyTree(HKEY_CLASSES_ROOT, (current + "\\CLSID").c_str());
    }
    std::string backup;
    // A backup always wins: it becomes the default again whether or not the current class is the
    // viewer's, and the backup value is then deleted.
    if (ReadValue(extensionKey, kBackupValue, &backup)) {
        RegWriteString(HKEY_CLASSES_ROOT, extensionKey.c_str(), "", backup.c_str());
        RegDeleteValueIn(HKEY_CLASSES_ROOT, extensionKey.c_str(), kBackupValue);
    } else if (ownClassWithoutCommand) {
        RegDeleteKeyTree(HKEY_CLASSES_ROOT, extensionKey.c_str());
    } else {
        // The class belongs to someone else, or has its own command, and there is no backup: the
        // extension is left as it is.
        return;
    }
    if (ownClassWithoutCommand)
        RegDeleteKeyTree(HKEY_CLASSES_ROOT, current.c_str());
}

int OxIsAssociated(const char16_t* extension, char16_t* buffer) {
    if (buffer)
        buffer[0] = 0;
    std::string extensionKey, className, current;
    // 256 bytes are read here, against the 260 that ReadValue reads by default.
    if (!KeysOf(extension, &extensionKey, &className) || !ReadValue(extensionKey, "", &current, 256))
        return 0;
    int result = StartsWithNoCase(current, kClassPrefix) && HoldsViewerClassId(current) ? 1 : 0;
    if (!buffer)
        return result;
    // The buffer is filled even when the result is 0. It gets "Unknown" first (text id
    // kUnknownText), which the command's program name replaces when there is one.
    OxCopyBounded(buffer, kProgramChars, LngTextDef(kUnknownText, u"Unknown"));
    std::string command;
    if (ReadValue(current + "\\Shell\\Open\\Command", "", &command))
        OxCopyBounded(buffer, kProgramChars, OxToWide(ProgramOfCommand(command)));
    return result;
}
