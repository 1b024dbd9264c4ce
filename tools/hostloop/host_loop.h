// The line loop the host programs (lwhost, sihost, maxhost) share:
//
//   <program> [-<m> library]... [-s script]... [-c "command"]... [-i] [-h|--help]
//
// Libraries are loaded (as the line "load <path>"), script files and commands run in order, then,
// with -i or when no script or command was given, lines are read from standard input until "quit"
// or its end; "echo <text>" prints the text in any host. A reader thread posts each line to a
// hidden host window and the main thread pumps the message loop, so a line also reaches the host
// while a plug-in runs a modal loop of its own (the modal loops wait for messages instead of
// ending their dialogs). Answers go to standard output, refused lines to standard error; the exit
// code is 1 when a line was refused. --help prints the usage on standard output (exit code 0); an
// unknown option, or one without its value, is named on standard error with the usage (exit code 2).
#pragma once

#include "printable.h"
#include "win32_ui_testing.h"
#include "windows.h"

#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace hostloop {

/// Runs one line: 1 with its answer in *out, 0 with the reason.
using LineRunner = std::function<int(const std::string& line, std::string* out)>;

class LineHost {
public:
    explicit LineHost(LineRunner run) : run_(std::move(run)) {}

    void RunLine(const std::string& line) {
        if (line == "quit") {
            quit_ = true;
            return;
        }
        // "echo <text>" prints the text: a script (or a test typing lines) marks where the
        // answers to the lines before it end.
        if (line == "echo" || line.rfind("echo ", 0) == 0) {
            std::cout << printable::Line(line.size() > 5 ? line.substr(5) : std::string()) << std::endl;
            return;
        }
        std::string out;
        if (!run_(line, &out)) {
            ++failures_;
            std::cerr << printable::LineOnce(out) << std::endl;  // one refusal, one line
            return;
        }
        if (!out.empty())
            std::cout << Shown(out.back() == '\n' ? out.substr(0, out.size() - 1) : out) << std::endl;
    }

    int Main(int argc, char** argv, char libraryFlag, const char* usage) {
        std::vector<std::pair<char, std::string>> steps;
        bool interactive = false, scripted = false;
        const std::string program = ProgramName(argv[0]);
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            const bool takesValue = a.size() == 2 && a[0] == '-' && (a[1] == libraryFlag || a[1] == 's' || a[1] == 'c');
            if (a == "-h" || a == "--help") {
                std::cout << usage << std::endl;  // asked for: an answer, not a complaint
                return 0;
            }
            if (a == "-i") {
                interactive = true;
            } else if (takesValue && i + 1 < argc) {
                steps.emplace_back(a[1], argv[++i]);
                scripted = scripted || a[1] != libraryFlag;
            } else {
                std::cerr << printable::Line(program) << ": " << printable::Line(a) << (takesValue ? " needs a value" : " is not an option") << "\n"
                          << usage << std::endl;
                return 2;
            }
        }
        for (const auto& [kind, value] : steps) {
            if (quit_)
                break;
            if (kind == libraryFlag) {
                RunLine("load \"" + value + "\"");
            } else if (kind == 'c') {
                RunLine(value);
            } else {
                std::ifstream script(value);
                if (!script) {
                    std::cerr << "cannot read " << printable::Line(value) << std::endl;
                    ++failures_;
                }
                for (std::string line; !quit_ && std::getline(script, line);)
                    RunLine(line);
            }
        }
        if (!quit_ && (interactive || !scripted))
            ReadStandardInput();
        return failures_ ? 1 : 0;
    }

private:
    // An answer names what the scene, a plug-in or a file holds, the plug-in's texts escaped by it
    // already: each of its lines is shown as LineOnce shows it, and the line feeds between them,
    // which the host put there, stay.
    static std::string Shown(const std::string& text) {
        std::string shown;
        for (size_t at = 0;;) {
            const size_t end = text.find('\n', at);
            shown += printable::LineOnce(std::string_view(text).substr(at, end == std::string::npos ? end : end - at));
            if (end == std::string::npos)
                return shown;
            shown += '\n';
            at = end + 1;
        }
    }

    static std::string ProgramName(const char* argv0) {
        const std::string path = argv0 ? argv0 : "";
        const size_t slash = path.find_last_of('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    static constexpr UINT kLineMessage = WM_USER + 1;  // lParam: a std::string* the window takes
    static constexpr UINT kEndMessage = WM_USER + 2;   // standard input ended

    static LineHost*& Current() {
        static LineHost* current = nullptr;
        return current;
    }

    static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
        if (msg == kLineMessage) {
            std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lparam));
            Current()->RunLine(*line);
            if (Current()->quit_)
                PostQuitMessage(0);
            return 0;
        }
        if (msg == kEndMessage) {
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wparam, lparam);
    }

    // A modal loop with nothing to do waits for the next message (a line, a timer) and asks again.
    static void WaitInModalLoops() {
        static const win32test::DialogStep wait = [](HWND) {
            WaitMessage();
            win32test::ScriptDialogs({wait});
        };
        win32test::ScriptDialogs({wait});
    }

    void ReadStandardInput() {
        Current() = this;
        WNDCLASSA cls{};
        cls.lpfnWndProc = WindowProc;
        cls.lpszClassName = "CorvaneLineHost";
        RegisterClassA(&cls);
        HWND host = CreateWindowExA(0, "CorvaneLineHost", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        WaitInModalLoops();
        std::thread reader([host] {
            for (std::string line; std::getline(std::cin, line);) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                PostMessageA(host, kLineMessage, 0, reinterpret_cast<LPARAM>(new std::string(line)));
                if (line == "quit")
                    return;
            }
            PostMessageA(host, kEndMessage, 0, 0);
        });
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0)
            DispatchMessageA(&msg);
        reader.join();
        // Lines posted after "quit" are dropped with the window.
        for (MSG left; PeekMessageA(&left, host, kLineMessage, kLineMessage, PM_REMOVE);)
            delete reinterpret_cast<std::string*>(left.lParam);
        DestroyWindow(host);
        win32test::ScriptDialogs({});
        Current() = nullptr;
    }

    LineRunner run_;
    bool quit_ = false;
    int failures_ = 0;
};

}  // namespace hostloop
