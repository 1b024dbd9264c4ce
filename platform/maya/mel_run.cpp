// Running MEL: the command table, executeCommand with its result forms, command results.
#include "maya/MDoubleArray.h"
#include "maya/MGlobal.h"
#include "maya/MIntArray.h"
#include "maya/MPxCommand.h"
#include "maya/MStringArray.h"
#include "printable.h"

#include <charconv>
#include <cstdio>
#include <filesystem>

#include "mel_internal.h"
#include "scene_internal.h"

namespace mayaimpl {

HostState& Host() {
    static HostState* host = [] {
        auto* h = new HostState;  // lives for the process: plug-ins may call in at exit
        // The builtin table is filled once, here, before any statement can run, so every lookup in
        // RunResolved sees all registered commands.
        RegisterSceneCommands(h->builtins);
        RegisterHostCommands(h->builtins);
        RegisterPortCommands(h->builtins);
        std::error_code ec;
        // With the error_code overload a failing current_path returns an empty path instead of
        // throwing, which leaves workspace empty.
        h->workspace = std::filesystem::current_path(ec).string();
        return h;
    }();
    return *host;
}

// Appends an entry marked not yet successful and returns its index, so the caller can set ok on
// that entry once the command has run without error.
std::size_t LogCommand(std::string text, mayahost::CommandSource source, bool display, bool undo) {
    auto& log = Host().log;
    log.push_back({std::move(text), source, display, undo, false});
    return log.size() - 1;
}

void ReportError(const std::string& error) {
    // Errors go to stderr between "// Error:" and "//"; the flush keeps them in order with
    // anything printed to stdout before the next command runs.
    std::fprintf(stderr, "// Error: %s //\n", printable::Line(error).c_str());
    std::fflush(stderr);
}

// Runs a registered plug-in command: the statement's argument texts become an MArgList, the
// creator makes a fresh command object, and doIt runs while a pointer to result sits on top of
// h.results, where the MPxCommand::setResult calls write.
static int RunPluginCommand(const MelStatement& st, MCreatorFunction creator, MelValue& result, std::string& error) {
    MArgList args;
    for (const MelArg& a : st.args)
        args.addArg(MString(a.text));
    // A null creator is handled the same way as a creator that returns null: both fail with the
    // same message and nothing runs.
    auto* command = static_cast<MPxCommand*>(creator ? creator() : nullptr);
    if (!command) {
        error = st.name + ": the plug-in made no command object";
        return 0;
    }
    HostState& h = Host();
    // Clearing result before pushing it means a command that never calls setResult leaves the None
    // value.
    result = MelValue();
    h.results.push_back(&result);
    MStatus status = command->doIt(args);
    // The pointer is popped right after doIt, so a nested plug-in command pushes and pops its own
    // slot and cannot overwrite its caller's result.
    h.results.pop_back();
    delete command;
    if (!status) {
        error = st.name + ": " + status.errorString().str();
        return 0;
    }
    return 1;
}

// Commands that run MEL that runs commands... stop here instead of exhausting the stack.
constexpr int kMaxNesting = 64;
// Shared by every call to RunStatement in the process, so depth counts builtins, script procedures
// and plug-in commands together; with 64 as the limit, the 65th level fails before it runs.
static int nesting = 0;

static int RunResolved(const MelStatement& st, MelValue& result, std::string& error);

int RunStatement(const MelStatement& st, MelValue& result, std::string& error) {
    if (nesting >= kMaxNesting) {
        error = st.name + ": commands nest more than " + std::to_string(kMaxNesting) + " deep";
        return 0;
    }
    // The count is raised only after the check and lowered once RunResolved returns, whether it
    // succeeded or failed, so a failure does not leave the depth raised.
    ++nesting;
    int ok = RunResolved(st, result, error);
    --nesting;
    return ok;
}

// Names resolve in a fixed order: the failing set first, then builtins, then script procedures,
// then plug-in commands. A builtin therefore hides a script procedure or plug-in command with the
// same name.
static int RunResolved(const MelStatement& st, MelValue& result, std::string& error) {
    HostState& h = Host();
    result = MelValue();
    // Any name listed in failing fails at once with a fixed message, before any lookup, so it
    // fails even if no command of that name exists.
    if (h.failing.count(st.name)) {
        error = st.name + ": made to fail";
        return 0;
    }
    MelCommand fn = nullptr;
    if (auto it = h.builtins.find(st.name); it != h.builtins.end())
        fn = it->second;
    else if (auto p = h.scriptProcs.find(st.name); p != h.scriptProcs.end())
        fn = p->second;
    if (fn) {
        MelCall call{st, {}, {}};
        int ok = fn(call);
        // Result and error are copied out of the call whatever the command returned, so a failing
        // builtin can still pass back a message and a partial result.
        result = std::move(call.result);
        error = std::move(call.error);
        return ok;
    }
    if (auto c = h.commands.find(st.name); c != h.commands.end())
        return RunPluginCommand(st, c->second.creator, result, error);
    error = "Cannot find procedure \"" + st.name + "\"";
    return 0;
}

int RunMel(std::string_view text, MelValue& result, std::string& error, const mayahost::CommandSource* logEach) {
    std::vector<MelStatement> statements;
    result = MelValue();
    // The whole text is parsed before anything runs, so a syntax error anywhere means no statement
    // runs at all.
    if (!MelParse(text, statements, error)) {
        ReportError("Syntax error: " + error);
        return 0;
    }
    // Statements run in order and stop at the first failure. Each one overwrites result, so on
    // success result holds the value of the last statement.
    for (const MelStatement& st : statements) {
        // When logEach is null, 0 is only a placeholder and is never used as an index.
        std::size_t entry = logEach ? LogCommand(st.text, *logEach, false, false) : 0;
        // A failing statement's entry keeps ok false. Entries logged for earlier statements stay
        // marked ok.
        if (!RunStatement(st, result, error)) {
            ReportError(error);
            return 0;
        }
        if (logEach)
            Host().log[entry].ok = true;
    }
    return 1;
}

}  // namespace mayaimpl

using mayaimpl::MelValue;

// ---- MGlobal::executeCommand -------------------------------------------------------------------

namespace {

// Used by every executeCommand overload. The thread check comes before logging, so off-thread
// calls leave no log entry. The whole command text is logged as one Api entry and RunMel gets no
// logEach, so its statements are not logged one by one. The undo flag is only stored in the log.
MStatus Execute(const MString& command, bool display, bool undo, MelValue& result) {
    if (!mayaimpl::OnMainThread())
        return MStatus(MStatus::kFailure, "called off the main thread");
    std::size_t entry = mayaimpl::LogCommand(command.str(), mayahost::CommandSource::Api, display, undo);
    if (display) {
        std::printf("%s\n", printable::Line(command.str()).c_str());
        std::fflush(stdout);
    }
    std::string error;
    if (!mayaimpl::RunMel(command.str(), result, error))
        return MStatus(MStatus::kFailure, error);
    // Marked ok only after every statement in the command has succeeded.
    mayaimpl::Host().log[entry].ok = true;
    return MStatus::kSuccess;
}

// Succeeds only when the whole string is one integer: "12" gives 12, while "12a", " 12" and "+12"
// fail, because from_chars neither skips spaces nor accepts a plus sign. A value out of range also
// fails.
bool ParseWhole(const std::string& s, long long& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

bool ParseWhole(const std::string& s, double& out) {
    // Same whole-string rule for doubles: "2.5" and "1e3" parse, "2.5x" fails.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

// A one-element array stands for its element.
MelValue Single(const MelValue& v) {
    // For example, an IntArray holding {7} becomes Int 7. An array of two elements is returned
    // unchanged, so scalar conversions of it fail.
    if (v.kind == MelValue::Kind::IntArray && v.ints.size() == 1)
        return MelValue::Int(v.ints[0]);
    if (v.kind == MelValue::Kind::DoubleArray && v.doubles.size() == 1)
        return MelValue::Double(v.doubles[0]);
    if (v.kind == MelValue::Kind::StringArray && v.strings.size() == 1)
        return MelValue::Str(v.strings[0]);
    return v;
}

// Int and Double convert directly, and a String must parse whole, so "2.5" gives 2.5. None and
// arrays of more than one element fail.
bool Convert(const MelValue& value, double& out) {
    MelValue v = Single(value);
    switch (v.kind) {
    case MelValue::Kind::Int:
        out = static_cast<double>(v.i);
        return true;
    case MelValue::Kind::Double:
        out = v.d;
        return true;
    case MelValue::Kind::String:
        return ParseWhole(v.s, out);
    case MelValue::Kind::None:
    case MelValue::Kind::IntArray:
    case MelValue::Kind::DoubleArray:
    case MelValue::Kind::StringArray:
        return false;
    }
    return false;
}

bool Convert(const MelValue& value, int& out) {
    MelValue v = Single(value);
    long long i = 0;
    double d = 0.0;
    // Integer text is tried first, so "42" gives 42. Text like "2.5" fails here and is then
    // rejected by the String test below, so a string result must be an integer.
    if (v.kind == MelValue::Kind::String && ParseWhole(v.s, i)) {
        out = static_cast<int>(i);
        return true;
    }
    if (v.kind == MelValue::Kind::String || !Convert(v, d))
        return false;
    // Int is taken directly, while a Double is cast and so truncates toward zero: 2.9 gives 2 and
    // -2.9 gives -2.
    out = v.kind == MelValue::Kind::Int ? static_cast<int>(v.i) : static_cast<int>(d);
    return true;
}

// Turns any result into a list of texts: None gives none, arrays give one text per element, and
// scalars give their single text.
std::vector<std::string> Texts(const MelValue& v) {
    switch (v.kind) {
    case MelValue::Kind::None:
        return {};
    case MelValue::Kind::StringArray:
        return v.strings;
    case MelValue::Kind::IntArray: {
        std::vector<std::string> out;
        for (long long x : v.ints)
            out.push_back(std::to_string(x));
        return out;
    }
    case MelValue::Kind::DoubleArray: {
        std::vector<std::string> out;
        for (double x : v.doubles)
            out.push_back(mayaimpl::FormatNumber(x));
        return out;
    }
    case MelValue::Kind::Int:
    case MelValue::Kind::Double:
    case MelValue::Kind::String:
        return {v.text()};
    }
    return {};
}

// Every text must parse as a double. A failure returns false with out partly filled, which
// ExecuteAs hides by converting into a copy. For MIntArray each value is cast, so "2.7" gives 2. A
// String "3" becomes the one-element array [3].
template <typename Array>
bool ConvertNumbers(const MelValue& v, Array& out) {
    out.clear();
    for (const std::string& t : Texts(v)) {
        double d = 0.0;
        if (!ParseWhole(t, d))
            return false;
        out.append(static_cast<std::remove_reference_t<decltype(out[0])>>(d));
    }
    return true;
}

bool Convert(const MelValue& v, MIntArray& out) { return ConvertNumbers(v, out); }
bool Convert(const MelValue& v, MDoubleArray& out) { return ConvertNumbers(v, out); }

// None gives an empty string, a one-element array gives its element, and Int 5 gives "5". Anything
// with more than one text fails.
bool Convert(const MelValue& v, MString& out) {
    std::vector<std::string> texts = Texts(v);
    if (texts.size() > 1)
        return false;
    out = MString(texts.empty() ? std::string() : texts[0]);
    return true;
}

// Never fails: scalars become one element and None becomes an empty array.
bool Convert(const MelValue& v, MStringArray& out) {
    out.clear();
    for (const std::string& t : Texts(v))
        out.append(MString(t));
    return true;
}

// Runs the command and converts its result; a failed conversion leaves the output as it was.
template <typename T>
MStatus ExecuteAs(const MString& command, T& result, bool display, bool undo) {
    MelValue value;
    // When the command fails, its status is returned and result is left as it was.
    MStatus s = Execute(command, display, undo, value);
    if (!s)
        return s;
    // Converting into a copy that starts as result means a partial or failed conversion never
    // reaches the caller. A failed conversion still follows a command that ran and was logged ok.
    T converted = result;
    if (!Convert(value, converted))
        return MStatus::kInvalidParameter;
    result = converted;
    return s;
}

}  // namespace

MStatus MGlobal::executeCommand(const MString& command, bool displayEnabled, bool undoEnabled) {
    MelValue result;
    // The command's value is dropped; only the status is returned.
    return Execute(command, displayEnabled, undoEnabled, result);
}

MStatus MGlobal::executeCommand(const MString& command, int& result, bool displayEnabled, bool undoEnabled) {
    return ExecuteAs(command, result, displayEnabled, undoEnabled);
}

MStatus MGlobal::executeCommand(const MString& command, double& result, bool displayEnabled, bool undoEnabled) {
    return ExecuteAs(command, result, displayEnabled, undoEnabled);
}

MStatus MGlobal::executeCommand(const MString& command, MString& result, bool displayEnabled, bool undoEnabled) {
    return ExecuteAs(command, result, displayEnabled, undoEnabled);
}

MStatus MGlobal::executeCommand(const MString& command, MStringArray& result, bool displayEnabled, bool undoEnabled) {
    return ExecuteAs(command, result, displayEnabled, undoEnabled);
}

MStatus MGlobal::executeCommand(const MString& command, MIntArray& result, bool displayEnabled, bool undoEnabled) {
    return ExecuteAs(command, result, displayEnabled, undoEnabled);
}

MStatus MGlobal::executeCommand(const MString& command, MDoubleArray& result, bool displayEnabled, bool undoEnabled) {
    return ExecuteAs(command, result, displayEnabled, undoEnabled);
}

// ---- MPxCommand --------------------------------------------------------------------------------

namespace {

// Returns the slot RunPluginCommand pushed for the innermost running plug-in command, or null
// outside any doIt, in which case every setResult and appendToResult call does nothing.
MelValue* CurrentResult() {
    auto& results = mayaimpl::Host().results;
    return results.empty() ? nullptr : results.back();
}

}  // namespace

// Base defaults: undo and redo always fail, and commands report that they are neither undoable nor
// have a syntax.
MStatus MPxCommand::undoIt() { return MStatus::kFailure; }
MStatus MPxCommand::redoIt() { return MStatus::kFailure; }
bool MPxCommand::isUndoable() const { return false; }
bool MPxCommand::hasSyntax() const { return false; }

void MPxCommand::setResult(int value) {
    if (MelValue* r = CurrentResult())
        *r = MelValue::Int(value);
}

void MPxCommand::setResult(double value) {
    if (MelValue* r = CurrentResult())
        *r = MelValue::Double(value);
}

void MPxCommand::setResult(const MString& value) {
    if (MelValue* r = CurrentResult())
        *r = MelValue::Str(value.str());
}

void MPxCommand::setResult(const char* value) {
    // Routes through the MString overload, so the result kind is String.
    setResult(MString(value));
}

void MPxCommand::setResult(const MStringArray& value) {
    if (MelValue* r = CurrentResult()) {
        std::vector<std::string> items;
        for (unsigned int i = 0; i < value.length(); ++i)
            items.push_back(value[i].str());
        *r = MelValue::Strings(std::move(items));
    }
}

void MPxCommand::setResult(const MIntArray& value) {
    if (MelValue* r = CurrentResult()) {
        *r = MelValue();
        r->kind = MelValue::Kind::IntArray;
        for (unsigned int i = 0; i < value.length(); ++i)
            r->ints.push_back(value[i]);
    }
}

void MPxCommand::setResult(const MDoubleArray& value) {
    if (MelValue* r = CurrentResult())
        *r = MelValue::Doubles(value.items());
}

// An existing result of another kind is first turned into a string array of its texts: Int 3
// followed by appending "a" gives ["3", "a"], and None followed by "a" gives ["a"].
void MPxCommand::appendToResult(const MString& value) {
    MelValue* r = CurrentResult();
    if (!r)
        return;
    if (r->kind != MelValue::Kind::StringArray)
        *r = MelValue::Strings(Texts(*r));
    r->strings.push_back(value.str());
}

void MPxCommand::clearResult() {
    // Resets the slot to None, the same state RunPluginCommand starts it in.
    if (MelValue* r = CurrentResult())
        *r = MelValue();
}
