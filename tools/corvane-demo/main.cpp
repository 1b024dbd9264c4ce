// The road of one request, for a person to watch: the Maya host stand-in (tools/mayahost) loads the
// Maya plug-in Corvane4, the stand-in paint application (tools/paintapp, as "Tessara") is started,
// a small scene is sent to it, the application moves the UVs and recolours the shader, and the
// plug-in applies the changes in the host. The UVs and the colour are printed before and after.
//
// Every step waits with a time-out; one that times out says so and the program ends with 1.
#include "PaintAppProcess.h"

#include <csignal>
#include <cstdio>
#include <string>

namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The host program on pipes: MEL goes to its standard input, its results and echoed port
// statements come back as lines.
bool StartHost(PaintAppProcess& host, const std::string& script) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = CORVANE_MAYAHOST, plugin = CORVANE_MAYA_PLUGIN;
    std::string e = "-e", p = "-p", s = "-s", i = "-i";
    char* argv[] = {program.data(), e.data(), p.data(), plugin.data(), s.data(), const_cast<char*>(script.c_str()),
                    i.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    host.Attach(in[1], out[0]);
    return rc == 0;
}

// Runs MEL in the host and answers its "// Result: ... //" text.
std::string Query(PaintAppProcess& host, const std::string& mel) {
    host.Send(mel);
    std::string line = host.Expect("// Result: ", 10000);
    if (line.size() < 14)
        return "";
    return line.substr(11, line.size() - 14);
}

bool Fail(const std::string& why) {
    Say("Timed out or failed: " + why);
    return false;
}

bool Run(const std::string& script) {
    PaintAppProcess app;
    Say("Starting the paint application stand-in as Tessara: " + std::string(CORVANE_PAINTAPP));
    if (!app.Start(CORVANE_PAINTAPP))
        return Fail("Tessara did not start");
    PaintAppProcess host;
    Say("Starting the Maya host with the plug-in " + std::string(CORVANE_MAYA_PLUGIN));
    if (!StartHost(host, script))
        return Fail("the host did not start");
    std::string uvs = Query(host, "polyUVSet -q -faceUVs box;");
    std::string colour = Query(host, "getAttr boxPaint.color;");
    if (uvs.empty() || colour.empty())
        return Fail("the host did not answer");
    Say("Before: box UVs (u v per corner) " + uvs);
    Say("Before: boxPaint colour " + colour);

    Say("> CvExportToMoraine 1");
    host.Send("CvExportToMoraine 1;");
    std::string document = app.Expect("document", 15000);
    if (document.empty())
        return Fail("Tessara did not receive the scene");
    Say("  Tessara: " + document);
    for (const char* command : {"move-uvs 0.25 0.1", "recolour 0.9 0.3 0.1", "send-update 5"}) {
        Say("  Tessara > " + std::string(command));
        if (!app.Command(command))
            return Fail(std::string("Tessara could not run ") + command);
    }
    for (const char* statement : {"// Port: CvUpdateUVs; //", "// Port: CvUpdateMaterials; //"}) {
        std::string line = host.Expect(statement, 15000);
        if (line.empty())
            return Fail(std::string("the host never ran ") + statement);
        Say("  Maya ran from the command port: " + line.substr(9, line.size() - 12));
    }
    uvs = Query(host, "polyUVSet -q -faceUVs box;");
    colour = Query(host, "getAttr boxPaint.color;");
    Say("After:  box UVs (u v per corner) " + uvs);
    Say("After:  boxPaint colour " + colour);
    std::string members = Query(host, "sets -q boxPaintSG;");
    Say("After:  boxPaintSG holds " + members);
    host.Send("quit;");
    app.Quit();
    return !uvs.empty() && !colour.empty();
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);  // a stand-in that went away is reported, not fatal
    std::string script = argc > 1 ? argv[1] : CORVANE_DEMO_SCRIPT;
    return Run(script) ? 0 : 1;
}
