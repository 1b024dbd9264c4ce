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
// At start it answers "loaded <hex handle>" or "error <text>".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ox_api.h"
#include "ox_init.h"
#include "windows.h"

namespace {

std::u16string Widen(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = c;
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (n > 1) {
            cp = c & (0x7F >> n);
            for (size_t k = 1; k < n && i + k < utf8.size(); ++k)
                cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string DefaultEngine(const char* program) {
    std::string p = program;
    size_t slash = p.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : p.substr(0, slash);
    return folder + "/../../deliverables/Orbix3d.so";
}

struct Session {
    HMODULE engine = nullptr;
    OxInitAFn initA = nullptr;
    OxInitWFn initW = nullptr;
    OxDoneFn done = nullptr;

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
                wide[k] = Widen(v);
            ox_INITW init{};
            fill(init, [&](const char* name) { return text(name) ? wide[name].c_str() : nullptr; });
            api = initW(&init);
            module = init.module;
        }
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
            enginePath = argv[++i];
            continue;
        }
        std::fprintf(stderr, "viewerapp: unknown option %s (or it lacks its value)\n", arg.c_str());
        Usage(stderr);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Session s;
    s.engine = LoadLibraryA(enginePath.c_str());
    if (s.engine) {
        s.initA = reinterpret_cast<OxInitAFn>(GetProcAddress(s.engine, "InitVistara3DA"));
        s.initW = reinterpret_cast<OxInitWFn>(GetProcAddress(s.engine, "InitVistara3DW"));
        s.done = reinterpret_cast<OxDoneFn>(GetProcAddress(s.engine, "DoneVistara3D"));
    }
    if (!s.engine || !s.initA || !s.initW || !s.done) {
        std::printf("error cannot load %s\n", enginePath.c_str());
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
            std::printf("stopped %u\n", s.done());
        } else if (command == "quit") {
            break;
        } else if (!command.empty()) {
            std::printf("error unknown command %s\n", command.c_str());
            ++failures;
        }
    }
    std::printf("bye\n");
    FreeLibrary(s.engine);
    return failures > 0 ? 1 : 0;
}
