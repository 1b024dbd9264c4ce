// A second process for the tests of windows shared between processes. It plays the paint
// application's main window, adds a global atom, or records how an opener was started.
//   window_peer serve   window "Tessara 2.0" of class "TessaraFrame"; prints
//                       "ready <window> <discovery message>" and runs until the window closes
//   window_peer atom    adds the global atom "MarrowV2:Running", prints "ready" and ends
// With CORVANE_OPENER_RECORD set it writes its arguments to that file, one a line, and ends (the
// tests make it the shell's opener).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "windows.h"

namespace {

UINT g_discovery, g_reply, g_broadcast, g_sleep, g_echo, g_relay;

LRESULT FrameProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto caller = reinterpret_cast<HWND>(wparam);
    if (msg == g_discovery) {
        // The reply reaches the caller while it still waits for this send.
        SendMessageA(caller, g_reply, reinterpret_cast<WPARAM>(hwnd), 0);
        return 5;
    }
    if (msg == g_broadcast) {
        PostMessageA(caller, g_reply, reinterpret_cast<WPARAM>(hwnd), 7);
        return 0;
    }
    if (msg == g_relay) {
        PostMessageA(caller, g_reply, reinterpret_cast<WPARAM>(hwnd), lparam);
        return 0;
    }
    if (msg == g_sleep) {
        PostMessageA(caller, g_reply, reinterpret_cast<WPARAM>(hwnd), 2);
        for (;;)
            ::pause();  // until the test ends the process
    }
    if (msg == g_echo)
        return static_cast<LRESULT>(wparam + static_cast<WPARAM>(lparam));
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

int Serve() {
    g_discovery = RegisterWindowMessageA("MarrowV2:HostCallingMax3");
    g_reply = RegisterWindowMessageA("MarrowV2:MarrowReplying");
    g_broadcast = RegisterWindowMessageA("MarrowV2:SICalling");
    g_sleep = RegisterWindowMessageA("Peer:Sleep");
    g_echo = RegisterWindowMessageA("Peer:Echo");
    g_relay = RegisterWindowMessageA("Peer:Relay");
    WNDCLASSA wc{};
    wc.lpfnWndProc = FrameProc;
    wc.lpszClassName = "TessaraFrame";
    if (!RegisterClassA(&wc))
        return 2;
    HWND hwnd = CreateWindowExA(0, "TessaraFrame", "Tessara 2.0", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                                nullptr, nullptr, nullptr);
    if (!hwnd)
        return 3;
    std::printf("ready %" PRIxPTR " %x\n", reinterpret_cast<uintptr_t>(hwnd), g_discovery);
    std::fflush(stdout);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    return 0;
}

int Record(const char* file, int argc, char** argv) {
    FILE* out = std::fopen(file, "w");
    if (!out)
        return 4;
    for (int i = 0; i < argc; ++i)
        std::fprintf(out, "%s\n", argv[i]);
    return std::fclose(out) == 0 ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* record = std::getenv("CORVANE_OPENER_RECORD"))
        return Record(record, argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "serve") == 0)
        return Serve();
    if (argc == 2 && std::strcmp(argv[1], "atom") == 0) {
        if (!GlobalAddAtomA("MarrowV2:Running"))
            return 6;
        std::printf("ready\n");
        return 0;
    }
    return 1;
}
