// viewerapp: plays the viewer application. It loads the engine library with LoadLibrary, starts and
// stops it with the records a test describes on standard input, and answers on standard output.
//
//   viewerapp [--engine <path of Orbix3d>] [--help]
// Commands, one a line:
//   start ansi|wide [size=<n>] [root=<hex>] [key=<text>] [plugins=<text>] [app=<text>] [lang=<text>]
//         [host=<32 hex digits>] [value=<n>]
//       a field left out is null; "key=" is an empty text. Answers
//       "started api=<hex> module=<hex> version=<n>" (the record's module field after the call, and
//       the OX_API object's interface version, 0 without one).
//   stop      answers "stopped <DoneVistara3D's answer>"
//   quit      answers "bye" and ends
// The host around the engine's top window (after start):
//   frame <w> <h>            a frame window holding an Ox_Top child of that size: "frame <hex top>"
//   send <msg> <w> <l>       any message to the top window with numbers: "result <n>"
//   open <path>              1025 (a relative path from the current folder): "result <n>"; a scene
//                            that opens gets the host callback below
//   filename                 1026: "filename <text>" or "filename null"
//   option <id> <value>      1029, get-option <id> 1030: "result <n>"
//   option-float <id> <f>    1031, get-option-float <id> 1032: "result <n> <float>"
//   scene                    1033: "scene <0|1> camera <0|1> default <0|1> silent <0|1> meshes <n>"
//   render <w> <h> <flags> <renderer> <path>  1034; the image goes to path: "render <n> <bytes>"
//                            (bytes 0 when it could not be saved there, the reason on standard error)
//   color <index> <hex>      1035, get-color <index> 1036: "result <n>"
//   merge <flags> <path>     1037: "result <0|1>" (whether a node or mesh came back)
//   mesh <msg> <index> [x y z]  1041 to 1044: "result <n>"
//   view <n>                 1047; background <path>|null 1049: "result <n>"
//   driver-info              1050: "result <n> <text>"
//   copy                     WM_COPY: "result <n>"
//   size <w> <h>             resizes the frame and the top window (WM_SIZE): "sized"
//   clipboard <path>         the clipboard's CF_DIB with a BMP file header in front: "clipboard <bytes>"
//                            or "clipboard none" (also when it could not be saved there, the reason
//                            on standard error). Both outputs are saved by the save rule (savefile.h):
//                            a pipe or a device is refused, an existing file replaced, not written in
//                            place
//   loadscene <path>|null    OX_API::LoadScene: as "scene", with "loadscene" first
//   host <time> <length> <fps> <start>  what the scene host callback answers: "host"
//   host-state               "host time <t> fps <f> queries <n>" (set-time and new-rate queries land here;
//                            a set time also plays the scene's own animation there)
//   pixel <x> <y>            the frame's screen at a client point: "pixel <hex COLORREF>"
//   pump                     dispatches the queued messages: "pumped"
//   animation, bar, tick, animation-state: the play bar below the top window (playbar.h)
//   save <path> [flags], setopt <ext> <key> <value>, time <seconds>, nodes, materials: the scene
//                            shown in the top window saved, its types' options, its animation time,
//                            its nodes and materials listed (scene_commands.h)
//   echo <text>              prints the text: a script marks where the answers to its lines end
//   log                      what the engine sent the frame since the last log, "log <line>" each,
//                            then "end": "command <id> <code> <lparam>", "message <msg> <w> <l>",
//                            "notify <id> <code>", "customdraw <id> <l> <t> <r> <b> <ox> <oy> <zx> <zy>",
//                            and the engine's messages again: "engine <level> <text>"
// A path or text a command hands the engine that is not valid UTF-8 is refused with a line on
// standard error naming it, and nothing is opened, saved or set.
// At start it answers "loaded <hex handle>" or "error <text>". The engine's errors and warnings go to
// standard error as they come, one line each: "viewerapp: error: <text>", "viewerapp: warning: <text>",
// their control characters printed as printable_text.h's EscapedLine prints them (as in "log").
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commctrl.h"
#include "engine_table.h"
#include "ox_api.h"
#include "ox_init.h"
#include "ox_render.h"
#include "ox_scene.h"
#include "playbar.h"
#include "printable_text.h"
#include "savefile.h"
#include "scene_commands.h"
#include "wide_text.h"
#include "win32_ui_testing.h"
#include "windows.h"

namespace {

using viewerapp::CallTable;
using viewerapp::Narrow;
using viewerapp::WidenOrSay;

// The rest of the line after the command word, without its leading blanks.
std::string Rest(std::istringstream& words) {
    std::string rest;
    std::getline(words >> std::ws, rest);
    return rest;
}

// ---- The frame the engine's top window lives in --------------------------------------------------

// What the engine sent the frame since the last "log".
std::vector<std::string> g_frameLog;

// The level a message kind is shown with; notes and commentary are logged but not shown.
const char* LevelOf(int kind) {
    switch (kind) {
    case 1: return "error";
    case 2: return "warning";
    case 3: return "commentary";
    default: return "note";
    }
}

// Each message of the engine's log as it comes: errors and warnings on standard error at once, every
// message kept for "log". A message of several lines is shown on one, its line ends printed \x0A
// (a line end inside a name it quotes then reads apart from a space); any other control character
// (a name from a file may hold the terminal's escapes) prints escaped, never raw.
void EngineMessage(int kind, const char16_t* text) {
    const std::string line = viewerapp::EscapedLine(viewerapp::Narrow(text));
    if (kind == 1 || kind == 2) {
        std::fprintf(stderr, "viewerapp: %s: %s\n", LevelOf(kind), line.c_str());
        std::fflush(stderr);
    }
    g_frameLog.push_back(std::string("engine ") + LevelOf(kind) + " " + line);
}
// The messages the frame logs besides WM_COMMAND and WM_NOTIFY.
constexpr UINT kContextMenuMessage = 32869;

LRESULT FrameProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
    char line[256];
    switch (msg) {
    case WM_COMMAND:
        std::snprintf(line, sizeof line, "command %u %u %lld", LOWORD(wparam), HIWORD(wparam),
                      static_cast<long long>(lparam));
        g_frameLog.push_back(line);
        return 0;
    case kContextMenuMessage:
        std::snprintf(line, sizeof line, "message %u %llu %lld", msg, static_cast<unsigned long long>(wparam),
                      static_cast<long long>(lparam));
        g_frameLog.push_back(line);
        return 0;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<const NMHDR*>(lparam);
        if (!header)
            return 0;
        if (static_cast<int>(header->code) == static_cast<int>(NM_CUSTOMDRAW)) {
            auto* draw = reinterpret_cast<const ox_VIEW2DDRAW*>(lparam);
            std::snprintf(line, sizeof line, "customdraw %llu %ld %ld %ld %ld %g %g %g %g",
                          static_cast<unsigned long long>(header->idFrom), static_cast<long>(draw->rect.left),
                          static_cast<long>(draw->rect.top), static_cast<long>(draw->rect.right),
                          static_cast<long>(draw->rect.bottom), draw->originX, draw->originY, draw->zoomX,
                          draw->zoomY);
        } else {
            std::snprintf(line, sizeof line, "notify %llu %d", static_cast<unsigned long long>(header->idFrom),
                          static_cast<int>(header->code));
        }
        g_frameLog.push_back(line);
        return 0;
    }
    default:
        return DefWindowProcW(window, msg, wparam, lparam);
    }
}

// The application's answers to the scene's time queries.
struct HostTimes {
    float time = 0, length = 0, fps = 25, start = 0;
    int queries = 0;
} g_host;

int HostCallback(ox_SCENE* scene, int query, intptr_t, intptr_t, float* out) {
    ++g_host.queries;
    switch (query) {
    case 2:
        // The time asked for is kept for "host-state", and the scene plays there, as a host moves
        // its scene when told a new time.
        if (out) {
            g_host.time = *out;
            viewerapp::PlaySceneAt(scene, *out);
        }
        return 1;
    case 5:
        if (out)
            g_host.fps = *out;
        return 1;
    case 3: if (out) *out = g_host.time; return out != nullptr;
    case 4: if (out) *out = g_host.length; return out != nullptr;
    case 6: if (out) *out = g_host.fps; return out != nullptr;
    case 20: if (out) *out = g_host.start; return out != nullptr;
    default: return 0;
    }
}

int CountNode(ox_NODE*, void* user) {
    ++*static_cast<int*>(user);
    return 1;
}

std::string DescribeScene(ox_SCENE* scene) {
    int meshes = 0;
    if (scene)
        CallTable(&ox_SCENE::EnumNodes, scene, nullptr, kOxEnumMeshes | kOxEnumRecursive, &CountNode, &meshes);
    auto* camera = scene ? CallTable(&ox_SCENE::GetActiveCamera, scene) : nullptr;
    char line[160];
    std::snprintf(line, sizeof line, "%d camera %d default %d silent %d meshes %d", scene ? 1 : 0, camera ? 1 : 0,
                  camera && camera == scene->DefaultCamera() ? 1 : 0,
                  scene && (scene->Flags() & kOxSceneSilent) ? 1 : 0, meshes);
    return line;
}

// Saves head and then bytes as the file at path by the save rule; false, with the reason on standard
// error after the command's name, when they could not be.
bool WriteBytes(const char* command, const std::string& path, const void* bytes, size_t size,
                const void* head = nullptr, size_t headSize = 0) {
    savefile::PendingSave save;
    if (save.Begin(path) && save.WriteAll(head, headSize) && save.WriteAll(bytes, size) && save.Commit())
        return true;
    std::fprintf(stderr, "viewerapp: %s: %s\n", command, viewerapp::EscapedLine(save.Error()).c_str());
    std::fflush(stderr);
    return false;
}

// The engine's full path: LoadLibrary searches no folder for a relative one. A path typed on the
// command line is taken from the current folder; the default sits in the build's deliverables,
// found from the program's own file (argv[0] has no folder when the program came from PATH).
std::string FullPath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    return ec ? path : full.lexically_normal().string();
}

std::string DefaultEngine(const char* program) {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        self = std::filesystem::absolute(program, ec);
    return FullPath((self.parent_path() / "../../deliverables/Orbix3d.so").string());
}

struct Session {
    HMODULE engine = nullptr;
    OxInitAFn initA = nullptr;
    OxInitWFn initW = nullptr;
    OxDoneFn done = nullptr;
    OX_API* api = nullptr;
    HWND frame = nullptr;
    HWND top = nullptr;

    LRESULT Send(UINT msg, WPARAM wparam, LPARAM lparam) { return top ? SendMessageW(top, msg, wparam, lparam) : 0; }
    ox_SCENE* Scene() { return reinterpret_cast<ox_SCENE*>(Send(1033, 0, 0)); }
    void Result(LRESULT r) { std::printf("result %lld\n", static_cast<long long>(r)); }

    void Frame(std::istringstream& words) {
        int width = 320, height = 240;
        words >> width >> height;
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof cls;
        cls.lpfnWndProc = FrameProc;
        cls.lpszClassName = u"ViewerFrame";
        RegisterClassExW(&cls);
        if (top)
            DestroyWindow(frame);
        frame = CreateWindowExW(0, u"ViewerFrame", u"Viewer", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, width, height,
                                nullptr, nullptr, nullptr, nullptr);
        top = CreateWindowExW(0, u"Ox_Top", u"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, width, height, frame,
                              nullptr, engine, nullptr);
        viewerapp::SetUpPlayBar(frame, top, engine);
        std::printf("frame %llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(top)));
    }

    void Open(const std::string& path) {
        std::u16string wide;
        if (!WidenOrSay(path, "open", "the path", "nothing is opened", &wide)) {
            Result(0);
            return;
        }
        LRESULT r = Send(1025, 0, reinterpret_cast<LPARAM>(wide.c_str()));
        if (ox_SCENE* scene = Scene())
            CallTable(&ox_SCENE::SetInfo, scene, 4, reinterpret_cast<intptr_t>(&HostCallback));
        viewerapp::SetUpPlayBar(frame, top, engine);
        Result(r);
    }

    void Render(std::istringstream& words) {
        ox_RENDERREQUEST request{};
        request.size = sizeof request;
        std::string path;
        words >> request.width >> request.height >> request.flags >> request.renderer >> path;
        LRESULT r = Send(1034, 0, reinterpret_cast<LPARAM>(&request));
        size_t bytes = 0;
        if (request.resultHandle) {
            bytes = static_cast<size_t>(request.resultSize);
            if (void* data = GlobalLock(request.resultHandle)) {
                if (!WriteBytes("render", path, data, bytes))
                    bytes = 0;
                GlobalUnlock(request.resultHandle);
            }
            GlobalFree(request.resultHandle);
        }
        std::printf("render %lld %zu\n", static_cast<long long>(r), bytes);
    }

    void Clipboard(const std::string& path) {
        size_t bytes = 0;
        if (OpenClipboard(nullptr)) {
            HANDLE block = GetClipboardData(CF_DIB);
            const auto* data = block ? static_cast<const uint8_t*>(GlobalLock(block)) : nullptr;
            size_t size = block ? GlobalSize(block) : 0;
            if (data && size >= sizeof(BITMAPINFOHEADER)) {
                // A file header in front turns the DIB into a BMP file: the pixels follow the
                // information header and its colour table.
                const auto* info = reinterpret_cast<const BITMAPINFOHEADER*>(data);
                uint32_t colours = info->biClrUsed ? info->biClrUsed : info->biBitCount <= 8 ? 1u << info->biBitCount : 0;
                uint32_t offset = 14 + info->biSize + 4 * colours;
                // The block may be larger than the image it holds.
                uint64_t rows = (static_cast<uint64_t>(info->biWidth) * info->biBitCount + 31) / 32 * 4 *
                                static_cast<uint64_t>(info->biHeight < 0 ? -info->biHeight : info->biHeight);
                size = static_cast<size_t>(std::min<uint64_t>(size, offset - 14 + rows));
                uint8_t head[14] = {'B', 'M'};
                uint32_t fileSize = static_cast<uint32_t>(14 + size);
                for (int i = 0; i < 4; ++i) {
                    head[2 + i] = static_cast<uint8_t>(fileSize >> (8 * i));
                    head[10 + i] = static_cast<uint8_t>(offset >> (8 * i));
                }
                if (WriteBytes("clipboard", path, data, size, head, sizeof head))
                    bytes = 14 + size;
            }
            if (data)
                GlobalUnlock(block);
            CloseClipboard();
        }
        if (bytes)
            std::printf("clipboard %zu\n", bytes);
        else
            std::printf("clipboard none\n");
    }

    // One host command; false when the word is not one of them.
    bool Host(const std::string& command, std::istringstream& words) {
        long long a = 0, b = 0;
        if (command == "frame") {
            Frame(words);
        } else if (command == "send") {
            unsigned msg = 0;
            words >> msg >> a >> b;
            Result(Send(msg, static_cast<WPARAM>(a), static_cast<LPARAM>(b)));
        } else if (command == "send3d") {
            // The same to the top window's 3D view, as its context menu does.
            unsigned msg = 0;
            words >> msg >> a >> b;
            HWND view = top ? GetWindow(top, GW_CHILD) : nullptr;
            for (char16_t name[32]; view; view = GetWindow(view, GW_HWNDNEXT))
                if (GetClassNameW(view, name, 32) && std::u16string(name) == u"Ox_View3d")
                    break;
            Result(view ? SendMessageW(view, msg, static_cast<WPARAM>(a), static_cast<LPARAM>(b)) : 0);
        } else if (command == "open") {
            const std::string path = Rest(words);
            Open(path.empty() ? path : FullPath(path));
        } else if (command == "filename") {
            auto* name = reinterpret_cast<const char16_t*>(Send(1026, 0, 0));
            std::printf("filename %s\n", name ? viewerapp::EscapedLine(Narrow(name)).c_str() : "null");
        } else if (command == "option" || command == "get-option") {
            words >> a >> b;
            Result(Send(command == "option" ? 1029 : 1030, static_cast<WPARAM>(a), static_cast<LPARAM>(b)));
        } else if (command == "option-float" || command == "get-option-float") {
            float value = 0;
            words >> a >> value;
            LRESULT r = Send(command == "option-float" ? 1031 : 1032, static_cast<WPARAM>(a),
                             reinterpret_cast<LPARAM>(&value));
            std::printf("result %lld %g\n", static_cast<long long>(r), value);
        } else if (command == "scene") {
            std::printf("scene %s\n", DescribeScene(Scene()).c_str());
        } else if (command == "render") {
            Render(words);
        } else if (command == "color") {
            std::string hex;
            words >> a >> hex;
            COLORREF colour = static_cast<COLORREF>(std::stoul(hex, nullptr, 16));
            Result(Send(1035, static_cast<WPARAM>(a), reinterpret_cast<LPARAM>(&colour)));
        } else if (command == "get-color") {
            words >> a;
            Result(Send(1036, static_cast<WPARAM>(a), 0));
        } else if (command == "merge") {
            words >> a;
            std::u16string wide;
            if (WidenOrSay(Rest(words), "merge", "the path", "nothing is merged", &wide))
                Result(Send(1037, static_cast<WPARAM>(a), reinterpret_cast<LPARAM>(wide.c_str())) != 0);
            else
                Result(0);
        } else if (command == "mesh") {
            unsigned msg = 0;
            float xyz[3] = {};
            words >> msg >> a >> xyz[0] >> xyz[1] >> xyz[2];
            Result(Send(msg, static_cast<WPARAM>(a), reinterpret_cast<LPARAM>(xyz)));
        } else if (command == "view") {
            words >> a;
            Result(Send(1047, static_cast<WPARAM>(a), 0));
        } else if (command == "background") {
            std::string path = Rest(words);
            std::u16string wide;
            if (WidenOrSay(path, "background", "the path", "nothing is shown", &wide))
                Result(Send(1049, 0, path == "null" ? 0 : reinterpret_cast<LPARAM>(wide.c_str())));
            else
                Result(0);
        } else if (command == "driver-info") {
            char16_t text[260] = {};
            LRESULT r = Send(1050, 0, reinterpret_cast<LPARAM>(text));
            std::printf("result %lld %s\n", static_cast<long long>(r), viewerapp::EscapedLine(Narrow(text)).c_str());
        } else if (command == "copy") {
            Result(Send(WM_COPY, 0, 0));
        } else if (command == "size") {
            words >> a >> b;
            MoveWindow(frame, 0, 0, static_cast<int>(a), static_cast<int>(b), TRUE);
            MoveWindow(top, 0, 0, static_cast<int>(a), static_cast<int>(b), TRUE);
            std::printf("sized\n");
        } else if (command == "clipboard") {
            Clipboard(Rest(words));
        } else if (command == "loadscene") {
            std::string path = Rest(words);
            // LoadSceneA takes the path's bytes as UTF-8, as every other path the engine is handed.
            std::u16string wide;
            const bool usable = path == "null" || WidenOrSay(path, "loadscene", "the path", "nothing is loaded", &wide);
            ox_SCENE* scene = api && usable ? api->LoadSceneA(path == "null" ? nullptr : path.c_str(), 0) : nullptr;
            std::printf("loadscene %s\n", DescribeScene(scene).c_str());
            if (scene)
                CallTable(&ox_SCENE::Release, scene);
        } else if (command == "host") {
            words >> g_host.time >> g_host.length >> g_host.fps >> g_host.start;
            std::printf("host\n");
        } else if (command == "host-state") {
            std::printf("host time %g fps %g queries %d\n", g_host.time, g_host.fps, g_host.queries);
        } else if (command == "pixel") {
            words >> a >> b;
            win32test::Pixels screen = win32test::Screenshot(frame);
            std::printf("pixel %06lx\n", static_cast<unsigned long>(screen.At(static_cast<int>(a), static_cast<int>(b))));
        } else if (command == "pump") {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
            std::printf("pumped\n");
        } else if (viewerapp::PlayBarCommand(command, words)) {
        } else if (viewerapp::SceneCommand(command, words, top, api)) {
        } else if (command == "echo") {
            std::printf("%s\n", viewerapp::EscapedLine(Rest(words)).c_str());
        } else if (command == "log") {
            for (const std::string& line : g_frameLog)
                std::printf("log %s\n", line.c_str());
            g_frameLog.clear();
            std::printf("end\n");
        } else {
            return false;
        }
        return true;
    }

    void Start(std::istringstream& words) {
        std::string kind;
        words >> kind;
        std::map<std::string, std::string> fields;
        for (std::string w; words >> w;) {
            size_t eq = w.find('=');
            if (eq != std::string::npos)
                fields[w.substr(0, eq)] = w.substr(eq + 1);
        }
        auto text = [&](const char* name) -> const std::string* {
            auto it = fields.find(name);
            return it == fields.end() ? nullptr : &it->second;
        };
        uint8_t host[16] = {};
        bool hasHost = false;
        if (const std::string* h = text("host"); h && h->size() == 32) {
            for (int i = 0; i < 16; ++i)
                host[i] = static_cast<uint8_t>(std::stoul(h->substr(2 * i, 2), nullptr, 16));
            hasHost = true;
        }
        HKEY root = text("root") ? reinterpret_cast<HKEY>(std::stoull(*text("root"), nullptr, 16)) : nullptr;
        uint32_t value = text("value") ? static_cast<uint32_t>(std::stoul(*text("value"))) : 0;
        uintptr_t api = 0;
        HMODULE module = nullptr;
        // Both records have the same fields; only the width of their texts differs.
        auto fill = [&](auto& init, auto textOf) {
            init.size = text("size") ? static_cast<uint32_t>(std::stoul(*text("size"))) : sizeof init;
            init.settingsRoot = root;
            init.settingsKey = textOf("key");
            init.pluginFolder = textOf("plugins");
            init.appFolder = textOf("app");
            init.language = textOf("lang");
            init.hostId = hasHost ? host : nullptr;
            init.hostValue = value;
        };
        if (kind == "ansi") {
            ox_INIT init{};
            fill(init, [&](const char* name) { return text(name) ? text(name)->c_str() : nullptr; });
            api = initA(&init);
            module = init.module;
        } else {
            std::map<std::string, std::u16string> wide;
            for (const auto& [k, v] : fields)
                if (!WidenOrSay(v, "start", ("the value of " + k).c_str(), "the engine is not started", &wide[k])) {
                    std::printf("started api=0 module=0 version=0\n");
                    return;
                }
            ox_INITW init{};
            fill(init, [&](const char* name) { return text(name) ? wide[name].c_str() : nullptr; });
            api = initW(&init);
            module = init.module;
        }
        this->api = reinterpret_cast<OX_API*>(api);
        std::printf("started api=%llx module=%llx version=%d\n", static_cast<unsigned long long>(api),
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(module)),
                    api ? reinterpret_cast<OX_API*>(api)->GetVersion() : 0);
    }
};

void Usage(FILE* out) {
    std::fputs("usage: viewerapp [--engine <path of Orbix3d>]\n"
               "Commands on standard input, one a line: start ansi|wide [field=value]..., stop, quit.\n"
               "The exit code is 1 when a command was not understood, 2 for a bad command line.\n",
               out);
}

}  // namespace

int main(int argc, char** argv) {
    std::string enginePath = DefaultEngine(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
        if (arg == "--engine" && i + 1 < argc) {
            enginePath = FullPath(argv[++i]);
            continue;
        }
        std::fprintf(stderr, "viewerapp: unknown option %s (or it lacks its value)\n", viewerapp::EscapedLine(arg).c_str());
        Usage(stderr);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Session s;
    s.engine = LoadLibraryA(enginePath.c_str());
    // The plug-ins the engine loads name the engine's classes (their typeinfo, and the operations of
    // final classes the compiler calls directly), which the dynamic loader finds only in the global
    // scope: the engine joins it, as a library the program was linked with would.
    void* global = s.engine ? dlopen(enginePath.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL) : nullptr;
    if (s.engine) {
        s.initA = reinterpret_cast<OxInitAFn>(GetProcAddress(s.engine, "InitVistara3DA"));
        s.initW = reinterpret_cast<OxInitWFn>(GetProcAddress(s.engine, "InitVistara3DW"));
        s.done = reinterpret_cast<OxDoneFn>(GetProcAddress(s.engine, "DoneVistara3D"));
        // An engine without it still runs; its messages then stay in its own log.
        if (auto observe = reinterpret_cast<decltype(&ObserveMessagesVistara3D)>(
                GetProcAddress(s.engine, "ObserveMessagesVistara3D")))
            observe(EngineMessage);
    }
    if (!s.engine || !s.initA || !s.initW || !s.done) {
        std::printf("error cannot load %s\n", viewerapp::EscapedLine(enginePath).c_str());
        return 1;
    }
    std::printf("loaded %llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(s.engine)));
    int failures = 0;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "start") {
            s.Start(words);
        } else if (command == "stop") {
            if (s.frame)
                DestroyWindow(s.frame);
            s.frame = s.top = nullptr;
            s.api = nullptr;
            std::printf("stopped %u\n", s.done());
        } else if (command == "quit") {
            break;
        } else if (s.Host(command, words)) {
        } else if (!command.empty()) {
            std::printf("error unknown command %s\n", viewerapp::EscapedLine(command).c_str());
            ++failures;
        }
    }
    if (s.frame)
        DestroyWindow(s.frame);
    // The application stops the engine before it lets the library go, so that the plug-ins are
    // unloaded while they are whole.
    for (int i = 0; i < 64 && s.done(); ++i) {
    }
    std::printf("bye\n");
    if (global)
        dlclose(global);
    FreeLibrary(s.engine);
    return failures > 0 ? 1 : 0;
}
