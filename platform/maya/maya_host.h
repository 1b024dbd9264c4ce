// The host side of the Maya stand-in: what the host program (tools/mayahost) and tests use to
// run MEL, load plug-ins, serve command ports and run the main loop. Plug-ins never include this;
// they see only the maya/ headers.
#pragma once

#include <string>
#include <vector>

namespace mayahost {

enum class CommandSource {
    Api,     // MGlobal::executeCommand
    Port,    // a statement that arrived on a command port
    Script,  // a statement of a sourced script file
    Host,    // the host program or a test (RunMel)
};

struct CommandRecord {
    std::string text;
    CommandSource source = CommandSource::Host;
    bool display = false;
    bool undo = false;
    bool ok = false;
};

/// Every MEL text executed since the last clear, oldest first: executeCommand texts whole,
/// port and script statements one by one.
const std::vector<CommandRecord>& CommandLog();
void ClearCommandLog();

/// Runs MEL text on the calling (main) thread and logs it with the source Host. Answers 1 on
/// success; the last statement's result as text and the error message go to the outputs.
int RunMel(const std::string& text, std::string* result = nullptr, std::string* error = nullptr);
/// Runs a MEL script file, statement by statement (logged as Script).
int SourceFile(const std::string& path, std::string* error = nullptr);
/// Empties the scene and makes the default nodes ("file -new").
void NewScene();
/// Makes every later run of the named MEL command or procedure fail (fail false undoes it), so
/// tests can drive callers down their failure paths. Reset clears it.
void SetCommandFails(const std::string& name, bool fail = true);

struct PluginInfo {
    std::string name, path, apiVersion, vendor, version, requiredApi;
    std::vector<std::string> commands, translators;
};

/// Loads a plug-in library: reads its MApiVersion and calls initializePlugin. On failure the
/// library is unloaded again and the message goes to error.
int LoadPlugin(const std::string& path, std::string* error = nullptr);
/// Calls uninitializePlugin, drops what the plug-in left registered and unloads the library.
/// When uninitializePlugin fails the plug-in stays loaded.
int UnloadPlugin(const std::string& name, std::string* error = nullptr);
std::vector<PluginInfo> Plugins();

struct MenuItem {
    std::string label, command;
};
struct Menu {
    std::string name;
    std::vector<MenuItem> items;
};
/// Menus that scripts created.
std::vector<Menu> Menus();
bool WaitCursorOn();

/// The shared-memory name of the command-port table for this user (and namespace).
std::string PortTableShmName();
/// The TCP port a command port of this host listens on, 0 when none is open by that name.
int CommandPortNumber(const std::string& name);

/// Runs the MEL statements that arrived on command ports, waiting up to timeoutMs for the
/// first. Answers the number of statements run.
int ProcessEvents(int timeoutMs);
void RequestQuit();
bool QuitRequested();
/// Unloads every plug-in and closes every command port.
void Shutdown();
/// Shutdown, then the host as it started: no sourced scripts, menus or changed preferences, an
/// empty command log, the wait cursor off and a new scene. Tests start from here.
void Reset();

/// Calls into the interface (MEL through MGlobal::executeCommand and the MGlobal selection calls)
/// made on another thread than the host's main thread: they fail and are counted here.
int OffThreadCalls();

/// The host program: loads plug-ins, runs scripts and commands, then reads MEL from standard
/// input or serves command ports until "quit". See tools/mayahost.
int RunHostProgram(int argc, char** argv);

}  // namespace mayahost
