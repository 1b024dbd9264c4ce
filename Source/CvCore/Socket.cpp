/*
 * Keeps a process-wide started flag in an atomic int, and hands out the calling thread's errno as
 * the last socket error, resetting it to 0.
 */
#include "Socket.h"

#include <atomic>
#include <cerrno>

static std::atomic<int> g_started{0};

int CvSocketStartup() {
    if (g_started.load())
        return 1;
    g_started.store(1);
    return 1;
}

int CvSocketsStarted() {
    return g_started.load();
}

int CvSocketCleanup() {
    g_started.store(0);
    return 1;
}

int CvSocketLastError() {
    const int error = errno;
    errno = 0;
    return error;
}

int CvSocketReportError(int error) {
    return error != 0 ? 1 : 0;
}
