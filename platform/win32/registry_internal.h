// The registry's tree, its file and the process-wide store behind the Reg* calls.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "windows.h"

namespace win32::reg {

enum Root { kClassesRoot, kCurrentUser, kLocalMachine, kUsers, kRootCount };
/// "HKEY_CLASSES_ROOT" and so on, by Root.
extern const char* const kRootNames[kRootCount];

/// Limits of the system we stand in for: a key name holds at most 255 characters (16-bit units)
/// and a path reaches at most 512 levels below its root. Paths from callers and from the file
/// that break them are refused, so a hostile file cannot make a tree deep enough to exhaust the
/// stack or to blow up the file on the next save (each key line repeats its whole path).
constexpr size_t kMaxKeyNameUnits = 255;
constexpr size_t kMaxKeyDepth = 512;

/// True when a key name (UTF-8) is within kMaxKeyNameUnits.
bool KeyNameFits(std::string_view name);

struct Value {
    std::string name;   // as first written: 8-bit bytes, or UTF-8 of a 16-bit name
    DWORD type = 0;
    bool wide = false;  // string data held as UTF-16 units (native order), as it was written
    std::string data;   // the bytes as written
};

struct Key {
    std::string name;
    std::vector<Value> values;                            // in the order first written
    std::map<std::string, std::unique_ptr<Key>> children;  // by FoldName of the child's name
    /// The file's lines of the keys below this one that are left out (LeftOutKey): each such key's
    /// line and its value lines, as they stand (without their line ends), in the file's order.
    /// Written back unchanged after this key's values; they go only where the key itself goes.
    std::vector<std::string> kept_lines;

    Key* Child(std::string_view child_name) const;
    Value* FindValue(std::string_view value_name);
    const Value* FindValue(std::string_view value_name) const;
};

struct Tree {
    Key roots[kRootCount];
};

/// The form under which names compare (FoldCase of text_internal.h).
std::string FoldName(std::string_view name);

/// True for the types whose data is text and therefore converted between the two widths.
bool IsStringType(DWORD type);

/// The registry file's text for a tree: every key's line and values, then the lines it keeps.
std::string SerializeTree(const Tree& tree);
/// A key the file names that the tree leaves out: a part of its path holds a backslash, which no
/// key name may (no call could reach it: a backslash separates the parts of a path). Its values go
/// with it, and so does every key below it. Nothing of it is lost: its lines are kept, as they
/// stand, by the nearest key above it (Key::kept_lines), made where the file names it only there.
struct LeftOutKey {
    int line = 0;      // of its key line, counted from 1
    std::string path;  // its root and parts, each escaped (printable::Line, quotes escaped) between
                       // double quotes, one space between them: as the key line names them
};

/// Reads the file's text into an empty tree. Lines that cannot be read are skipped; the number of
/// the first one (counted from 1) goes to *bad_line, else 0. Keys left out (with their values) are
/// not lines that cannot be read: each goes to *left_out where given, and its lines are kept.
void ParseTree(std::string_view text, Tree& tree, int* bad_line, std::vector<LeftOutKey>* left_out = nullptr);

/// The registry file: CORVANE_REGISTRY_FILE, else "${XDG_CONFIG_HOME:-$HOME/.config}/corvane/registry".
/// Empty when neither the variables nor the user's home folder give one.
std::string RegistryFilePath();

/// Runs fn on the current tree under the store's lock, after reading the file again when it
/// changed since it was last read. Returns what fn returns. A file refused because another user may
/// have written it or its folder reads as an empty tree (the built-in defaults), said once on
/// standard error.
LONG ReadStore(const std::function<LONG(const Tree&)>& fn);
/// As ReadStore, holding the file's lock against other processes as well. When fn sets changed
/// and returns ERROR_SUCCESS the tree is saved; a save that fails gives ERROR_REGISTRY_IO_FAILED
/// and the change is dropped. A file that could not be read whole is never overwritten: the call
/// gives ERROR_REGISTRY_CORRUPT without running fn; one refused (another user may have written it
/// or its folder) gives ERROR_ACCESS_DENIED, and nothing is made beside it.
LONG WriteStore(const std::function<LONG(Tree&, bool& changed)>& fn);

}  // namespace win32::reg
