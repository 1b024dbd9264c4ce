// The MEL interpreter: statements, values, the command table and the host state it runs in.
// MEL text is only ever parsed here; nothing is handed to a shell.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "maya/MFnPlugin.h"
#include "maya_host.h"

namespace mayaimpl {

struct MelValue {
    enum class Kind { None, Int, Double, String, IntArray, DoubleArray, StringArray };
    Kind kind = Kind::None;
    long long i = 0;
    double d = 0.0;
    std::string s;
    std::vector<long long> ints;
    std::vector<double> doubles;
    std::vector<std::string> strings;

    static MelValue Int(long long v);
    static MelValue Double(double v);
    static MelValue Str(std::string v);
    static MelValue Strings(std::vector<std::string> v);
    static MelValue Doubles(std::vector<double> v);
    /// Text form: numbers in the shortest exact form, arrays joined by blanks.
    std::string text() const;
};

/// Formats a double in its shortest round-trip form, independent of the locale.
std::string FormatNumber(double v);

struct MelArg {
    enum class Kind { Word, String, Number, Flag };
    Kind kind = Kind::Word;
    std::string text;  // a string's contents, a flag with its '-', a number as written
    double number = 0.0;
    bool integer = false;
};

struct MelStatement {
    std::string name;
    std::vector<MelArg> args;
    bool call = false;  // written as name(args)
    std::string text;   // the statement as written, with its ';'
};

/// Parses MEL text into statements; 0 and a message on a syntax error (nothing is kept then).
int MelParse(std::string_view text, std::vector<MelStatement>& out, std::string& error);
/// Takes every complete statement (ending in ';' outside strings and comments) from the front
/// of the buffer; what follows the last ';' stays.
std::vector<std::string> MelTakeStatements(std::string& buffer);

/// One running command: its statement, its result and its error message.
struct MelCall {
    const MelStatement& st;
    MelValue result;
    std::string error;
    /// Records a message and answers 0.
    int fail(std::string message);
};

using MelCommand = int (*)(MelCall& call);

struct FlagSpec {
    const char* longName;
    const char* shortName;
    int args;  // values taken outside query mode
};

/// Flags and positional arguments of a command statement. "-query"/"-q" is recognised when the
/// command lists it, and then no flag takes values.
class Flags {
public:
    int parse(MelCall& call, std::initializer_list<FlagSpec> specs);
    bool has(std::string_view longName) const;
    /// The values of the flag's last occurrence, null when absent.
    const std::vector<MelArg>* values(std::string_view longName) const;
    std::vector<std::vector<MelArg>> all(std::string_view longName) const;
    std::string text(std::string_view longName, std::string fallback = {}) const;
    double number(std::string_view longName, double fallback) const;
    /// Reads a flag's first value as on/off (true/false, on/off, yes/no, 1/0).
    int boolean(MelCall& call, std::string_view longName, bool fallback, bool& out) const;

    std::vector<MelArg> positional;
    bool query = false;

private:
    std::vector<std::pair<std::string, std::vector<MelArg>>> seen_;
};

/// Reads on/off words and numbers; 0 for anything else.
int ParseBool(const MelArg& arg, bool& out);

// ---- host state ---------------------------------------------------------------------------------

struct PluginRecord {
    std::string name, path, apiVersion, vendor, version, requiredApi;
    void* handle = nullptr;
    std::shared_ptr<struct PluginBody> object;
    std::vector<std::string> commands, translators;
};

struct CommandEntry {
    MCreatorFunction creator = nullptr;
    PluginRecord* owner = nullptr;
};

struct TranslatorEntry {
    MCreatorFunction creator = nullptr;
    std::string pixmap, optionsScript, defaultOptions;
    bool requiresFullMel = false;
    PluginRecord* owner = nullptr;
};

struct NurbsPrefs {
    int format = 1, polyCount = 200, uNumber = 3, vNumber = 3, uType = 2, vType = 2;
    int useChordHeightRatio = 0, useChordHeight = 0, edgeSwap = 0, polyType = 0;
    double chordHeightRatio = 0.1, fraction = 0.01, minEdgeLength = 0.0001, delta = 0.2;
};

struct HostState {
    std::map<std::string, MelCommand> builtins;
    std::map<std::string, MelCommand> scriptProcs;  // procedures of scripts the host carries
    std::map<std::string, CommandEntry> commands;   // registered by plug-ins
    std::map<std::string, TranslatorEntry> translators;
    std::set<std::string> failing;                   // commands made to fail (SetCommandFails)
    std::vector<std::unique_ptr<PluginRecord>> plugins;
    std::vector<mayahost::CommandRecord> log;
    std::vector<std::string> sourcedScripts;
    std::vector<mayahost::Menu> menus;
    std::vector<MelValue*> results;  // results of the running commands, innermost last
    NurbsPrefs prefs;
    bool waitCursor = false;
    bool quit = false;
    bool echoPort = false;  // the host program prints port statements as they run
    std::string workspace;
};

HostState& Host();

/// Runs MEL text. Each statement is logged when a source is given (the text as a whole is
/// logged by the caller otherwise). Stops at the first failing statement.
int RunMel(std::string_view text, MelValue& result, std::string& error,
           const mayahost::CommandSource* logEach = nullptr);
/// Runs one parsed statement.
int RunStatement(const MelStatement& st, MelValue& result, std::string& error);
/// Adds a record to the command log; answers its index.
std::size_t LogCommand(std::string text, mayahost::CommandSource source, bool display, bool undo);
void ReportError(const std::string& error);

// Command tables, filled once.
void RegisterSceneCommands(std::map<std::string, MelCommand>& table);
void RegisterHostCommands(std::map<std::string, MelCommand>& table);
void RegisterPortCommands(std::map<std::string, MelCommand>& table);
void RegisterCorvaneScript(std::map<std::string, MelCommand>& table);

/// Runs a file translator on a file (mode: MPxFileTranslator::FileAccessMode).
int RunTranslator(MelCall& call, const std::string& name, const std::string& path, const std::string* options, int mode);
/// Closes every command port (at shutdown).
void CloseAllPorts();

}  // namespace mayaimpl
