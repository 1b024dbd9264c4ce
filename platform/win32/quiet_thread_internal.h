// Threads of the stand-in layer (a channel's accept and serving threads, the shell's reaper) never
// take SIGTERM or SIGINT: those reach the threads of the program that runs on the layer, as it set
// them, and a quit stuck on a handler that does not return ends at one of them.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace win32 {

/// A std::thread running f(args...) that begins with SIGTERM and SIGINT blocked; the calling
/// thread's mask is as it was when it returns. Throws what std::thread throws.
template <class F, class... Args>
std::thread QuietThread(F&& f, Args&&... args) {
    sigset_t quit, before;
    sigemptyset(&quit);
    sigaddset(&quit, SIGTERM);
    sigaddset(&quit, SIGINT);
    pthread_sigmask(SIG_BLOCK, &quit, &before);
    struct Restore {
        const sigset_t& mask;
        ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{before};
    return std::thread(std::forward<F>(f), std::forward<Args>(args)...);
}

}  // namespace win32
