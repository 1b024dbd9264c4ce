// The host: plug-in loading and registration, file translators, scripts, the main loop and the
// host program.
#include "maya_host.h"

#include "hostkit.h"
#include "printable.h"
#include "maya/MArgList.h"
#include "maya/MFileObject.h"
#include "maya/MFnPlugin.h"
#include "maya/MPxFileTranslator.h"

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <atomic>

#include "mel_internal.h"
#include "port_internal.h"
#include "scene_internal.h"

namespace fs = std::filesystem;
using mayaimpl::Access;
using mayaimpl::Host;
using mayaimpl::HostState;
using mayaimpl::MelArg;
using mayaimpl::MelCall;
using mayaimpl::MelValue;
using mayaimpl::PluginRecord;

// ---- MArgList, MFileObject, MPxFileTranslator --------------------------------------------------

unsigned int MArgList::length(MStatus* status) const {
    mayaimpl::Report(status, MStatus::kSuccess);
    return static_cast<unsigned int>(args_.size());
}

// An index past the end or an argument that is not an integer returns 0 with kInvalidParameter, so
// only the status tells a stored 0 from a failure.
int MArgList::asInt(unsigned int index, MStatus* status) const {
    if (index >= args_.size() || !args_[index].isInt()) {
        mayaimpl::Report(status, MStatus::kInvalidParameter);
        return 0;
    }
    mayaimpl::Report(status, MStatus::kSuccess);
    return args_[index].asInt();
}

double MArgList::asDouble(unsigned int index, MStatus* status) const {
    if (index >= args_.size() || !args_[index].isDouble()) {
        mayaimpl::Report(status, MStatus::kInvalidParameter);
        return 0.0;
    }
    mayaimpl::Report(status, MStatus::kSuccess);
    return args_[index].asDouble();
}

// The stored string is wrapped in a MelArg so that the same ParseBool that reads MEL flag values
// decides it; an argument that reads as a double is passed as a Number with that value, any other
// as a Word.
bool MArgList::asBool(unsigned int index, MStatus* status) const {
    bool value = false;
    MelArg arg;
    if (index < args_.size()) {
        arg.text = args_[index].str();
        arg.kind = args_[index].isDouble() ? MelArg::Kind::Number : MelArg::Kind::Word;
        arg.number = args_[index].asDouble();
    }
    // The index check comes first, so the default-built MelArg of an out-of-range index is never
    // parsed; on failure the result is false whatever value holds.
    bool ok = index < args_.size() && mayaimpl::ParseBool(arg, value);
    mayaimpl::Report(status, ok ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return ok && value;
}

MString MArgList::asString(unsigned int index, MStatus* status) const {
    // An out-of-range index gives an empty MString and kInvalidParameter rather than touching
    // args_.
    mayaimpl::Report(status, index < args_.size() ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return index < args_.size() ? args_[index] : MString();
}

MStatus MArgList::addArg(const MString& arg) {
    args_.push_back(arg);
    return MStatus::kSuccess;
}

// Backslashes become forward slashes, so name() and path() only ever split on '/':
// "C:\scenes\a.ma" is stored as "C:/scenes/a.ma".
MStatus MFileObject::setFullName(const MString& fullName) {
    std::string name = fullName.str();
    for (char& c : name)
        if (c == '\\')
            c = '/';
    full_ = MString(name);
    return MStatus::kSuccess;
}

MString MFileObject::fullName(MStatus* status) const {
    mayaimpl::Report(status, MStatus::kSuccess);
    return full_;
}

MString MFileObject::name(MStatus* status) const {
    mayaimpl::Report(status, MStatus::kSuccess);
    int slash = full_.rindex('/');
    // Everything after the last '/' is returned; the end index length()-1 marks the last
    // character.
    return full_.substring(slash + 1, static_cast<int>(full_.length()) - 1);
}

MString MFileObject::path(MStatus* status) const {
    mayaimpl::Report(status, MStatus::kSuccess);
    return full_.substring(0, full_.rindex('/'));
}

bool MFileObject::exists(MStatus* status) const {
    mayaimpl::Report(status, MStatus::kSuccess);
    std::error_code ec;
    // An empty name is false without touching the file system, and the error_code overload turns a
    // file-system error into false instead of an exception.
    return !full_.isEmpty() && fs::exists(full_.str(), ec);
}

// Defaults for a translator that overrides nothing: it can neither read nor write and claims no
// file; RunTranslator asks haveReadMethod or haveWriteMethod before it calls reader or writer.
MStatus MPxFileTranslator::reader(const MFileObject&, const MString&, FileAccessMode) { return MStatus::kNotImplemented; }
MStatus MPxFileTranslator::writer(const MFileObject&, const MString&, FileAccessMode) { return MStatus::kNotImplemented; }
bool MPxFileTranslator::haveReadMethod() const { return false; }
bool MPxFileTranslator::haveWriteMethod() const { return false; }
MString MPxFileTranslator::defaultExtension() const { return MString(); }
bool MPxFileTranslator::canBeOpened() const { return false; }
MPxFileTranslator::MFileKind MPxFileTranslator::identifyFile(const MFileObject&, const char*, short) const {
    return kNotMyFileType;
}

// ---- MFnPlugin ---------------------------------------------------------------------------------

namespace {

// Yields the record only when the object's body is a plug-in body; after an unload or a failed
// load the body's record is set to null, so an MObject a plug-in kept makes every MFnPlugin call
// fail with kInvalidParameter.
PluginRecord* RecordOf(const MObject& o) {
    const auto& body = Access::body(o);
    if (!body || body->kind != mayaimpl::BodyKind::Plugin)
        return nullptr;
    return static_cast<const mayaimpl::PluginBody&>(*body).record;
}

// A name is taken by a builtin, a sourced script procedure, a plug-in command, or a procedure of
// the Corvane script even when it was never sourced; that last table is built afresh on each call.
bool NameTaken(const std::string& name) {
    HostState& h = Host();
    std::map<std::string, mayaimpl::MelCommand> script;
    mayaimpl::RegisterCorvaneScript(script);
    return h.builtins.count(name) || h.scriptProcs.count(name) || h.commands.count(name) || script.count(name);
}

// Identifier rule: letters, digits and '_' only, not starting with a digit; "poly_2" passes,
// "2poly" and "my-cmd" fail.
bool ValidCommandName(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// Removes a plug-in's own registration from a table and from the plug-in's list.
template <typename Table>
MStatus Deregister(Table& table, PluginRecord* owner, std::vector<std::string>& owned, const std::string& name) {
    auto it = table.find(name);
    // The owner check keeps one plug-in from removing another's registration; an unknown name
    // gives the same kInvalidParameter.
    if (it == table.end() || it->second.owner != owner)
        return MStatus::kInvalidParameter;
    table.erase(it);
    // std::erase drops every copy of the name from the plug-in's own list.
    std::erase(owned, name);
    return MStatus::kSuccess;
}

}  // namespace

MFnPlugin::MFnPlugin(const MObject& plugin, const char* vendor, const char* version, const char* requiredApiVersion,
                     MStatus* status) {
    mayaimpl::Report(status, setObject(plugin));
    // Plug-in fields are filled only while vendor is still empty, so an MFnPlugin built later with
    // other arguments, for instance in uninitializePlugin, leaves the first values; null pointers
    // are stored as empty strings.
    if (PluginRecord* r = RecordOf(object_); r && r->vendor.empty()) {
        r->vendor = vendor ? vendor : "";
        r->version = version ? version : "";
        r->requiredApi = requiredApiVersion ? requiredApiVersion : "";
    }
}

bool MFnPlugin::accepts(const MObject& object) const {
    return RecordOf(object) != nullptr;
}

// The pointer to member picks which string of the record to return, so each accessor below is one
// line with the same failure rule.
static MString RecordField(const MObject& o, MStatus* status, std::string PluginRecord::*field) {
    PluginRecord* r = RecordOf(o);
    mayaimpl::Report(status, r ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return r ? MString(r->*field) : MString();
}

MString MFnPlugin::vendor(MStatus* status) const { return RecordField(object_, status, &PluginRecord::vendor); }
MString MFnPlugin::version(MStatus* status) const { return RecordField(object_, status, &PluginRecord::version); }
// apiVersion is the MApiVersion string read from the library at load, not the requiredApiVersion
// passed to the constructor.
MString MFnPlugin::apiVersion(MStatus* status) const { return RecordField(object_, status, &PluginRecord::apiVersion); }
MString MFnPlugin::name(MStatus* status) const { return RecordField(object_, status, &PluginRecord::name); }
MString MFnPlugin::loadPath(MStatus* status) const { return RecordField(object_, status, &PluginRecord::path); }

MStatus MFnPlugin::registerCommand(const MString& commandName, MCreatorFunction creator) {
    PluginRecord* r = RecordOf(object_);
    std::string name = commandName.str();
    // Bad arguments are rejected before the name is looked up, so an invalid name gives
    // kInvalidParameter and never the "exists" message.
    if (!r || !creator || !ValidCommandName(name))
        return MStatus::kInvalidParameter;
    if (NameTaken(name))
        return MStatus(MStatus::kFailure, "a command or procedure \"" + name + "\" exists");
    // The name goes into both the host table and the plug-in's list; DropRegistrations later walks
    // that list to undo it.
    Host().commands[name] = {creator, r};
    r->commands.push_back(name);
    return MStatus::kSuccess;
}

MStatus MFnPlugin::deregisterCommand(const MString& commandName) {
    PluginRecord* r = RecordOf(object_);
    return r ? Deregister(Host().commands, r, r->commands, commandName.str()) : MStatus::kInvalidParameter;
}

MStatus MFnPlugin::registerFileTranslator(const MString& translatorName, const char* pixmapName, MCreatorFunction creator,
                                          const char* optionsScriptName, const char* defaultOptionsString,
                                          bool requiresFullMel) {
    PluginRecord* r = RecordOf(object_);
    std::string name = translatorName.str();
    // Unlike commands, a translator name is only checked to be non-empty and unique among
    // translators; null strings are stored as empty.
    if (!r || !creator || name.empty())
        return MStatus::kInvalidParameter;
    auto& translators = Host().translators;
    if (translators.count(name))
        return MStatus(MStatus::kFailure, "a file translator \"" + name + "\" exists");
    translators[name] = {creator, pixmapName ? pixmapName : "", optionsScriptName ? optionsScriptName : "",
                         defaultOptionsString ? defaultOptionsString : "", requiresFullMel, r};
    r->translators.push_back(name);
    return MStatus::kSuccess;
}

MStatus MFnPlugin::deregisterFileTranslator(const MString& translatorName) {
    PluginRecord* r = RecordOf(object_);
    return r ? Deregister(Host().translators, r, r->translators, translatorName.str()) : MStatus::kInvalidParameter;
}

// ---- the main thread ---------------------------------------------------------------------------

namespace mayaimpl {

namespace {
// The thread that loaded this library: the host's main thread.
const std::thread::id g_mainThread = std::this_thread::get_id();
std::atomic<int> g_offThreadCalls{0};
}  // namespace

// Each check made from another thread counts once in g_offThreadCalls, which OffThreadCount
// reports.
bool OnMainThread() {
    if (std::this_thread::get_id() == g_mainThread)
        return true;
    ++g_offThreadCalls;
    return false;
}

int OffThreadCount() {
    return g_offThreadCalls.load();
}

}  // namespace mayaimpl

// ---- plug-ins, translators and scripts ---------------------------------------------------------

namespace mayaimpl {

namespace {

using EntryFn = MStatus (*)(MObject);

// The file name up to its first dot: "/opt/p/poly.tools.so" gives "poly"; a name without a dot, or
// starting with one such as ".hidden.so", is kept whole.
std::string PluginName(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    std::size_t dot = name.find('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A bare name is looked for in the folders of MAYA_PLUG_IN_PATH, as given and with ".so".
std::string FindInPath(const std::string& name, const char* variable, const char* extension) {
    // Any slash makes the name a path, used as given without searching.
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv(variable);
    std::stringstream folders(path ? path : "");
    std::string folder;
    std::error_code ec;
    // Folders are ':'-separated and empty ones skipped; in each, the bare name is tried before
    // name+extension, and the first regular file wins. With "/a::/b" and "poly": /a/poly,
    // /a/poly.so, /b/poly, /b/poly.so.
    while (std::getline(folders, folder, ':')) {
        if (folder.empty())
            continue;
        for (const std::string& candidate : {folder + "/" + name, folder + "/" + name + extension})
            if (fs::is_regular_file(candidate, ec))
                return candidate;
    }
    // When nothing is found the name comes back unchanged, so the caller's own open fails with its
    // own message.
    return name;
}

// Removes what a plug-in still has registered (it must not outlive the library).
void DropRegistrations(PluginRecord& r) {
    // Erases by name with no owner check; the names come from this plug-in's own lists, which
    // registerCommand and registerFileTranslator filled.
    HostState& h = Host();
    for (const std::string& c : r.commands)
        h.commands.erase(c);
    for (const std::string& t : r.translators)
        h.translators.erase(t);
    r.commands.clear();
    r.translators.clear();
}

PluginRecord* FindPlugin(const std::string& nameOrPath) {
    // The first record whose name or full path matches is returned.
    for (const auto& p : Host().plugins)
        if (p->name == nameOrPath || p->path == nameOrPath)
            return p.get();
    return nullptr;
}

int LoadPluginFile(const std::string& requested, std::string& name, std::string& error) {
    std::string path = FindInPath(requested, "MAYA_PLUG_IN_PATH", ".so");
    name = PluginName(path);
    // The duplicate test is on the name taken from the path, so "/x/poly.so" and "/y/poly.so" both
    // count as "poly" and the second is refused.
    if (FindPlugin(name)) {
        error = "plug-in " + name + " is already loaded";
        return 0;
    }
    // Clears any earlier message so the dlerror read after a failed dlopen belongs to this call.
    dlerror();
    // RTLD_NOW resolves every symbol now, so an unresolved one fails the load here rather than at
    // a later call; RTLD_LOCAL keeps this library's symbols from resolving other libraries'
    // references.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = "cannot load " + path + ": " + (why ? why : "unknown error");
        return 0;
    }
    const auto* version = static_cast<const char*>(dlsym(handle, "MApiVersion"));
    auto init = reinterpret_cast<EntryFn>(dlsym(handle, "initializePlugin"));
    auto uninit = reinterpret_cast<EntryFn>(dlsym(handle, "uninitializePlugin"));
    if (!version || !init || !uninit) {
        dlclose(handle);
        error = path + " is not a plug-in: it lacks MApiVersion, initializePlugin or uninitializePlugin";
        return 0;
    }
    auto record = std::make_unique<PluginRecord>();
    record->name = name;
    record->path = path;
    // MApiVersion is read as character data; strnlen stops at 64 bytes so an unterminated value is
    // not read past that.
    record->apiVersion.assign(version, strnlen(version, 64));
    record->handle = handle;
    record->object = std::make_shared<PluginBody>();
    record->object->record = record.get();
    PluginRecord* r = record.get();
    // The record is in Host().plugins before initializePlugin runs, so MFnPlugin calls made inside
    // it find the record through RecordOf and their registrations attach to it.
    Host().plugins.push_back(std::move(record));
    MStatus status = init(Access::object(r->object));
    // On failure the partial registrations are dropped, the body's back pointer is cleared so a
    // kept MObject no longer reaches the record, the record is destroyed, and only then is the
    // library closed.
    if (!status) {
        error = "initializePlugin of " + name + " failed: " + status.errorString().str();
        DropRegistrations(*r);
        r->object->record = nullptr;
        std::erase_if(Host().plugins, [r](const auto& p) { return p.get() == r; });
        dlclose(handle);
        return 0;
    }
    return 1;
}

int UnloadPluginRecord(const std::string& nameOrPath, std::string& error) {
    PluginRecord* r = FindPlugin(nameOrPath);
    if (!r) {
        error = "no plug-in " + nameOrPath + " is loaded";
        return 0;
    }
    // The symbol was checked at load, so it is taken again without a null test.
    auto uninit = reinterpret_cast<EntryFn>(dlsym(r->handle, "uninitializePlugin"));
    MStatus status = uninit(Access::object(r->object));
    // A failed uninitializePlugin leaves the plug-in loaded with all its registrations, and
    // returns 0.
    if (!status) {
        error = "uninitializePlugin of " + r->name + " failed: " + status.errorString().str();
        return 0;
    }
    DropRegistrations(*r);
    r->object->record = nullptr;
    // The handle is saved first because erasing the record destroys it.
    void* handle = r->handle;
    std::erase_if(Host().plugins, [r](const auto& p) { return p.get() == r; });
    hostkit::CheckLeaksBeforeUnload();
    dlclose(handle);
    return 1;
}

// 16 << 20 is 16,777,216 bytes, the largest script that is read.
constexpr std::uintmax_t kMaxScriptBytes = 16u << 20;
// sourceDepth is shared by every nested SourceScript call; the depth test runs before reading, so
// a 17th nested source fails.
constexpr int kMaxSourceDepth = 16;
int sourceDepth = 0;

int SourceScript(const std::string& requested, std::string& error) {
    HostState& h = Host();
    std::string name = requested;
    // The Corvane script is built in: its procedures are registered without reading a file and
    // "Corvane" is recorded instead of a path.
    if (name == "Corvane" || name == "Corvane.mel") {
        RegisterCorvaneScript(h.scriptProcs);
        h.sourcedScripts.push_back("Corvane");
        return 1;
    }
    std::string path = FindInPath(name, "MAYA_SCRIPT_PATH", ".mel");
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    // A file_size error or a path that is not a regular file are reported alike as not found.
    if (ec || !fs::is_regular_file(path, ec)) {
        error = "cannot find the script " + requested;
        return 0;
    }
    if (size > kMaxScriptBytes) {
        error = "the script " + path + " is too large";
        return 0;
    }
    if (sourceDepth >= kMaxSourceDepth) {
        error = "scripts source each other too deeply: " + path;
        return 0;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only a stream that failed without reaching end of file counts as a read error.
    if (!in && !in.eof()) {
        error = "cannot read " + path;
        return 0;
    }
    // The depth is raised around RunMel so source commands run by this script see it, and lowered
    // whether or not the script succeeds; statements run with the Script source.
    ++sourceDepth;
    MelValue result;
    const mayahost::CommandSource source = mayahost::CommandSource::Script;
    int ok = RunMel(text, result, error, &source);
    --sourceDepth;
    // Only scripts that ran through are recorded; a failure wraps the inner error, so each nesting
    // level adds its own "the script ... failed:" prefix.
    if (ok)
        h.sourcedScripts.push_back(path);
    else
        error = "the script " + path + " failed: " + error;
    return ok;
}

int OneArg(MelCall& call, std::string& out) {
    Flags f;
    // No flags are accepted, and exactly one positional is: "source a b" fails with "needs one
    // argument".
    if (!f.parse(call, {}))
        return 0;
    if (f.positional.size() != 1)
        return call.fail("needs one argument");
    out = f.positional[0].text;
    return 1;
}

int SourceCmd(MelCall& call) {
    std::string name, error;
    if (!OneArg(call, name))
        return 0;
    return SourceScript(name, error) ? 1 : call.fail(error);
}

int LoadPluginCmd(MelCall& call) {
    std::string path, name, error;
    if (!OneArg(call, path))
        return 0;
    if (!LoadPluginFile(path, name, error))
        return call.fail(error);
    // The result is the derived plug-in name: loadPlugin "/opt/p/poly.so" returns {"poly"}.
    call.result = MelValue::Strings({name});
    return 1;
}

int UnloadPluginCmd(MelCall& call) {
    std::string name, error;
    if (!OneArg(call, name))
        return 0;
    return UnloadPluginRecord(name, error) ? 1 : call.fail(error);
}

int QuitCmd(MelCall& call) {
    Flags f;
    // -force/-f is accepted, and the quit is flagged either way; the loops see the flag and stop.
    if (!f.parse(call, {{"force", "f", 0}}))
        return 0;
    Host().quit = true;
    return 1;
}

}  // namespace

// The creator makes a new translator for each call, which is deleted before the status is checked.
// A null options pointer uses the registered defaults. Only kImportAccessMode counts as reading;
// every other mode goes to writer.
int RunTranslator(MelCall& call, const std::string& name, const std::string& path, const std::string* options, int mode) {
    auto it = Host().translators.find(name);
    if (it == Host().translators.end())
        return call.fail("no file type " + name);
    TranslatorEntry entry = it->second;
    auto* translator = static_cast<MPxFileTranslator*>(entry.creator());
    if (!translator)
        return call.fail("the file type " + name + " made no translator");
    MFileObject file;
    file.setFullName(MString(path));
    MString text(options ? *options : entry.defaultOptions);
    auto access = static_cast<MPxFileTranslator::FileAccessMode>(mode);
    MStatus status;
    bool reading = access == MPxFileTranslator::kImportAccessMode;
    if (reading ? !translator->haveReadMethod() : !translator->haveWriteMethod())
        status = MStatus(MStatus::kNotImplemented, name + (reading ? " cannot read" : " cannot write"));
    else
        status = reading ? translator->reader(file, text, access) : translator->writer(file, text, access);
    delete translator;
    if (!status)
        return call.fail(status.errorString().str());
    // The result is the path as MFileObject stored it, with backslashes turned to slashes.
    call.result = MelValue::Str(file.fullName().str());
    return 1;
}

void RegisterHostCommands(std::map<std::string, MelCommand>& table) {
    // These four are the only commands registered here; each fails by name when it is in the
    // host's failing set.
    table["source"] = SourceCmd;
    table["loadPlugin"] = LoadPluginCmd;
    table["unloadPlugin"] = UnloadPluginCmd;
    table["quit"] = QuitCmd;
}

}  // namespace mayaimpl

// ---- the host interface ------------------------------------------------------------------------

namespace mayahost {

const std::vector<CommandRecord>& CommandLog() {
    return Host().log;
}

void ClearCommandLog() {
    Host().log.clear();
}

int RunMel(const std::string& text, std::string* result, std::string* error) {
    // The record is written first as not ok and updated afterwards; it is kept as an index because
    // a reference into the vector would not survive records added while the text runs.
    std::size_t entry = mayaimpl::LogCommand(text, CommandSource::Host, false, false);
    MelValue value;
    std::string message;
    int ok = mayaimpl::RunMel(text, value, message);
    Host().log[entry].ok = ok;
    // Result and error are written whether or not the text succeeded.
    if (result)
        *result = value.text();
    if (error)
        *error = message;
    return ok;
}

int SourceFile(const std::string& path, std::string* error) {
    std::string message;
    int ok = mayaimpl::SourceScript(path, message);
    if (error)
        *error = message;
    return ok;
}

void NewScene() {
    mayaimpl::ResetScene();
}

int LoadPlugin(const std::string& path, std::string* error) {
    std::string name, message;
    int ok = mayaimpl::LoadPluginFile(path, name, message);
    if (error)
        *error = message;
    return ok;
}

int UnloadPlugin(const std::string& name, std::string* error) {
    std::string message;
    int ok = mayaimpl::UnloadPluginRecord(name, message);
    if (error)
        *error = message;
    return ok;
}

std::vector<PluginInfo> Plugins() {
    std::vector<PluginInfo> out;
    for (const auto& p : Host().plugins)
        out.push_back({p->name, p->path, p->apiVersion, p->vendor, p->version, p->requiredApi, p->commands, p->translators});
    return out;
}

std::vector<Menu> Menus() {
    return Host().menus;
}

bool WaitCursorOn() {
    return Host().waitCursor;
}

// Waits up to timeoutMs for the port wake descriptor, without waiting when there is none, then
// runs every queued port statement. A poll error other than EINTR returns 0 without running any;
// the count includes statements that failed.
int ProcessEvents(int timeoutMs) {
    pollfd p{mayaimpl::PortWakeFd(), POLLIN, 0};
    if (p.fd >= 0 && poll(&p, 1, timeoutMs) < 0 && errno != EINTR)
        return 0;
    int count = 0;
    for (const std::string& statement : mayaimpl::TakePortStatements()) {
        MelValue result;
        std::string error;
        const CommandSource source = CommandSource::Port;
        if (Host().echoPort) {
            std::printf("// Port: %s //\n", printable::Line(statement).c_str());
            std::fflush(stdout);
        }
        mayaimpl::RunMel(statement, result, error, &source);
        ++count;
    }
    return count;
}

void RequestQuit() {
    Host().quit = true;
}

bool QuitRequested() {
    return Host().quit;
}

void Shutdown() {
    HostState& h = Host();
    // Unloads newest first; when a plug-in refuses, its registrations and record are still
    // dropped, and its library is not closed here. pop_back makes sure the loop always shrinks the
    // list.
    while (!h.plugins.empty()) {
        std::string error;
        std::string name = h.plugins.back()->name;
        if (!mayaimpl::UnloadPluginRecord(name, error)) {
            // A plug-in that refuses to go is dropped anyway: the host is ending.
            mayaimpl::ReportError(error);
            PluginRecord* r = h.plugins.back().get();
            mayaimpl::DropRegistrations(*r);
            r->object->record = nullptr;
            h.plugins.pop_back();
        }
    }
    mayaimpl::CloseAllPorts();
}

int OffThreadCalls() {
    return mayaimpl::OffThreadCount();
}

void SetCommandFails(const std::string& name, bool fail) {
    // Adding a name to Host().failing makes the command of that name fail; false takes it back
    // out.
    if (fail)
        Host().failing.insert(name);
    else
        Host().failing.erase(name);
}

// Plug-ins are unloaded before the tables are cleared; if current_path fails, the error_code
// overload leaves the workspace empty.
void Reset() {
    Shutdown();
    HostState& h = Host();
    h.scriptProcs.clear();
    h.sourcedScripts.clear();
    h.menus.clear();
    h.log.clear();
    h.prefs = mayaimpl::NurbsPrefs();
    h.waitCursor = false;
    h.quit = false;
    h.failing.clear();
    std::error_code ec;
    h.workspace = fs::current_path(ec).string();
    mayaimpl::ResetScene();
}

// ---- the host program --------------------------------------------------------------------------

namespace {

// A self-pipe: the signal handler writes a byte to [1] and MainLoop polls [0]; both stay -1 when
// pipe() fails.
int signalPipe[2] = {-1, -1};

// The handler only calls write, which may be used inside a signal handler; a failed write is
// ignored.
void OnSignal(int) {
    if (signalPipe[1] >= 0) {
        char c = 1;
        ssize_t n = write(signalPipe[1], &c, 1);
        (void)n;
    }
}

constexpr int kQuitSignals[2] = {SIGINT, SIGTERM};
// What each did before the host took it: one the host was started with ignored stays ignored.
struct sigaction startedWith[2];
bool signalTaken[2] = {};

void TakeQuitSignals() {
    for (int i = 0; i < 2; ++i) {
        // A signal the host was started with ignored, or whose disposition cannot be read, is left
        // alone; signalTaken records only the ones replaced, so HandBackQuitSignals restores just
        // those.
        if (sigaction(kQuitSignals[i], nullptr, &startedWith[i]) != 0 ||
            (!(startedWith[i].sa_flags & SA_SIGINFO) && startedWith[i].sa_handler == SIG_IGN))
            continue;
        struct sigaction ours {};
        ours.sa_handler = OnSignal;
        // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
        // EINTR.
        ours.sa_flags = SA_RESTART;
        signalTaken[i] = sigaction(kQuitSignals[i], &ours, nullptr) == 0;
    }
}

// Once the quit has begun they do what they did before: a plug-in's quit stuck on a handler that
// does not return then ends at one of them (its link takes it while it waits), not at a second.
void HandBackQuitSignals() {
    for (int i = 0; i < 2; ++i)
        if (signalTaken[i])
            sigaction(kQuitSignals[i], &startedWith[i], nullptr);
}

void Usage(FILE* out = stderr) {
    std::fputs("usage: mayahost [-p plugin]... [-s script.mel]... [-c \"mel\"]... [-i] [-e]\n"
               "  -p  load a plug-in library      -s  source a MEL script\n"
               "  -c  run MEL text                -i  then read MEL from standard input\n"
               "  -e  print each command-port statement as it runs (\"// Port: ... //\")\n"
               "Without -s or -c MEL is read from standard input. Otherwise the host serves its\n"
               "command ports until \"quit\" (or SIGINT/SIGTERM).\n",
               out);
}

void PrintResult(const std::string& text) {
    // An empty result prints nothing, but stdout is still flushed.
    if (!text.empty())
        std::printf("// Result: %s //\n", printable::Line(text).c_str());
    std::fflush(stdout);
}

// The main loop: command-port statements and, when reading it, standard input.
void MainLoop(bool readStdin) {
    // pending keeps a partial statement across reads until MelTakeStatements finds its end.
    std::string pending;
    bool stdinOpen = readStdin;
    while (!QuitRequested()) {
        // poll skips entries with a negative descriptor, so standard input is left out when it is
        // not read and the signal pipe when pipe() failed.
        pollfd fds[3] = {{mayaimpl::PortWakeFd(), POLLIN, 0}, {signalPipe[0], POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        // A signal ends the loop at once, before any port statement waiting in that wake is run.
        if (fds[1].revents & POLLIN)
            break;
        // Port statements run on every wake, standard input wakes included.
        ProcessEvents(0);
        // POLLHUP is counted so a closed standard input still reaches read, which then returns 0.
        if (!(fds[2].revents & (POLLIN | POLLHUP)))
            continue;
        char buf[4096];
        ssize_t n = read(0, buf, sizeof buf);
        if (n > 0)
            pending.append(buf, static_cast<std::size_t>(n));
        for (const std::string& statement : mayaimpl::MelTakeStatements(pending)) {
            std::string result;
            if (RunMel(statement, &result))
                PrintResult(result);
            // A quit ends the loop at once; statements after it in the same read are not run.
            if (QuitRequested())
                return;
        }
        // A read error is treated like end of input.
        if (n <= 0) {
            // End of input: a last statement may lack its ';'.
            if (pending.find_first_not_of(" \t\r\n") != std::string::npos) {
                std::string result;
                if (RunMel(pending, &result))
                    PrintResult(result);
            }
            return;
        }
    }
}

}  // namespace

// Options run in the order given; -p, -s and -c act as they are parsed. Exit is 0 after help or a
// normal end, 2 on a usage error, and 1 after the first failing -p, -s or -c, once Shutdown has
// run.
int RunHostProgram(int argc, char** argv) {
    bool interactive = false, scripted = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            Usage(stdout);
            return 0;
        }
        if (a == "-i") {
            interactive = true;
            continue;
        }
        if (a == "-e") {
            Host().echoPort = true;
            continue;
        }
        // Reached by an unknown option, or by -p, -s or -c given as the last argument with no
        // value.
        if ((a != "-p" && a != "-s" && a != "-c") || i + 1 >= argc) {
            std::fprintf(stderr, "mayahost: %s %s\n", printable::Line(a).c_str(),
                         a == "-p" || a == "-s" || a == "-c" ? "needs a value" : "is not an option");
            Usage();
            return 2;
        }
        std::string value = argv[++i], error;
        int ok = 0;
        if (a == "-p") {
            ok = LoadPlugin(value, &error);
        } else if (a == "-s") {
            scripted = true;
            ok = SourceFile(value, &error);
        } else {
            scripted = true;
            std::string result;
            ok = RunMel(value, &result, &error);
            if (ok)
                PrintResult(result);
        }
        if (!ok) {
            // MEL run by -c reported its own error already.
            if (!error.empty() && a != "-c")
                mayaimpl::ReportError(error);
            Shutdown();
            return 1;
        }
        if (QuitRequested())
            break;
    }
    // Standard input is read with -i or when no -s or -c was given: "mayahost -p poly" reads it,
    // "mayahost -c ls" only serves ports. A quit from the options skips the loop entirely.
    if (!QuitRequested()) {
        if (pipe(signalPipe) == 0)
            TakeQuitSignals();
        MainLoop(interactive || !scripted);
        // The signals are handed back before Shutdown, so plug-in unloading runs under the
        // dispositions the host was started with.
        HandBackQuitSignals();
    }
    Shutdown();
    return 0;
}

}  // namespace mayahost
